// What only the Windows build promises, as a user meets it under Wine: names
// in any script, read from the UTF-16 command line and printed as UTF-8;
// console text with the Linux build's bytes; outputs deeper than MAX_PATH;
// and the save through a new file beside the output, which a failure removes
// and which leaves the old output as it was.
#ifdef _WIN32

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "os/windows/Text.h"
#include "support/RunBinary.h"
#include "support/WadBuilder.h"

namespace lumpweld::test {
namespace {

namespace fs = std::filesystem;

// A name given as UTF-8, as the tests and the console carry it.
fs::path utf8Path(const std::string& name) {
    return fs::path(std::u8string(name.begin(), name.end()));
}

// The \\?\ form of a path, for the test's own calls beyond MAX_PATH.
fs::path longForm(const fs::path& path) {
    return fs::path(L"\\\\?\\" + fs::absolute(path).make_preferred().wstring());
}

// The names in a folder, by the system's own listing: the C runtime's stops
// at MAX_PATH.
std::vector<std::wstring> namesIn(const fs::path& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    const HANDLE find = ::FindFirstFileW((longForm(folder) / L"*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") names.push_back(name);
    } while (::FindNextFileW(find, &found));
    ::FindClose(find);
    return names;
}

bool underWine() {
    return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

const std::string kRunAB = "Loading a.wad\nLoading b.wad\n";

TEST(WindowsNames, NonAsciiNamesLoadSaveAndPrint) {
    // Cyrillic, CJK, and a letter beyond the 16-bit range (a surrogate pair).
    const std::vector<std::string> names = {"мод.wad", "地図.wad", "\xF0\x9F\x98\x80.wad"};
    for (const std::string& output : {std::string("итог-合併.wad"), std::string("папка/出力.wad")}) {
        SCOPED_TRACE(output);
        TempDir dir;
        wadA().write(dir.path() / utf8Path(names[0]));
        wadB().write(dir.path() / utf8Path(names[1]));
        WadBuilder().write(dir.path() / utf8Path(names[2]));
        fs::create_directory(dir.path() / utf8Path("папка"));
        const RunResult r =
            runBinary({"-i", names[0], "-i", names[1], "-i", names[2], "-o", output}, dir.path());
        expectStreams(r, loading(names) + writing(output) + summary(3, 1, 0, 66), 0);
        EXPECT_EQ(readFile(dir.path() / utf8Path(output)), mergedAB());
        // The folder holds the names as they were given, and nothing else new.
        const FolderTree tree = folderTree(dir.path());
        EXPECT_EQ(tree.size(), 5u);
        EXPECT_TRUE(tree.contains(output) && tree.contains(names[0]));
    }
}

// A wide name that is no valid UTF-16 (an unpaired surrogate, which Windows
// names may hold) comes back from the run's UTF-8 as it was; bytes that are
// no UTF-8 become U+FFFD.
TEST(WindowsNames, EveryWideNameComesBackFromUtf8) {
    const std::wstring wide[] = {L"plain",
                                 L"\u043c\u043e\u0434",
                                 L"\xD83D\xDE00",
                                 L"a\xD800"
                                 L"b",
                                 L"\xDC00",
                                 L"\xD800"};
    for (const std::wstring& w : wide) EXPECT_EQ(os::widen(os::narrow(w)), w);
    EXPECT_EQ(os::narrow(L"\xD83D\xDE00"), "\xF0\x9F\x98\x80");
    EXPECT_EQ(os::narrow(L"\xD800"), "\xED\xA0\x80");
    EXPECT_EQ(os::widen("a\xFF"
                        "b\xC0\xAF"),
              L"a\xFFFD"
              L"b\xFFFD\xFFFD");
}

TEST(WindowsNames, OutputDeeperThanMaxPathIsSaved) {
    TempDir dir;
    wadA().write(dir / "a.wad");
    wadB().write(dir / "b.wad");
    const std::string deep =
        std::string(100, 'd') + "/" + std::string(100, 'e') + "/" + std::string(100, 'f');
    fs::create_directories(longForm(dir / deep));
    // Relative, and whole from the drive; a new output, then one replaced.
    const std::string relative = deep + "/out.wad";
    const std::string whole = fs::absolute(dir.path()).string() + "/" + relative;
    ASSERT_GT(whole.size(), 260u);
    for (const std::string& output : {relative, whole, relative}) {
        SCOPED_TRACE(output.size());
        const RunResult r = runBinary({"-i", "a.wad", "-i", "b.wad", "-o", output}, dir.path());
        expectStreams(r, kRunAB + writing(output) + summary(3, 1, 0, 66), 0);
        EXPECT_EQ(readFile(longForm(dir / relative)), mergedAB());
        EXPECT_EQ(namesIn(dir / deep), std::vector<std::wstring>{L"out.wad"}) << "a new file was left behind";
    }
    // An input as deep loads.
    const RunResult r = runBinary({"-i", relative, "-o", "again.wad"}, dir.path());
    expectStreams(r, loading({relative}) + writing("again.wad") + summary(3, 0, 0, 66), 0);
    // The folder's own removal stops at MAX_PATH too.
    fs::remove(longForm(dir / relative));
    for (fs::path folder = deep; !folder.empty(); folder = folder.parent_path())
        fs::remove(longForm(dir.path() / folder));
}

// The WAD goes to standard output when that is the output file; every console
// line then goes to standard error, with its "\n" alone, as on Linux.
TEST(WindowsConsole, StandardOutputThatIsTheOutputTakesTheWad) {
    TempDir dir;
    // Bytes 0x0A and 0x0D in the data: no line end may be translated.
    WadBuilder().add("LINES", "a\nb\r\nc\n").write(dir / "a.wad");
    const Bytes input = readFile(dir / "a.wad");
    const RunResult r =
        runBinaryWithStandardOutput({"-i", "a.wad", "-o", "out.wad"}, dir.path(), dir / "out.wad");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.err, bannerText() + "Loading a.wad\n" + writing("out.wad") + summary(1, 0, 0, input.size()));
    EXPECT_EQ(readFile(dir / "out.wad"), input);
    EXPECT_EQ(folderTree(dir.path()).size(), 2u);
}

// Console text that cannot be written ends the run with status 1 and one line
// on standard error; the output file is saved whole all the same.
TEST(WindowsConsole, LostConsoleIsStatusOne) {
    TempDir dir;
    wadA().write(dir / "a.wad");
    const RunResult r = runBinaryWithStandardOutput({"-i", "a.wad", "-o", "out.wad"}, dir.path(), {});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.err, "Error writing the console text.\n");
    EXPECT_EQ(readFile(dir / "out.wad"), wadA().build());
}

// A failed save prints its line, ends with status 1, and leaves the folder as
// it was: the old output byte for byte, and no new file beside it.
struct FailedSaveCase {
    const char* label;
    std::string output;
};

void PrintTo(const FailedSaveCase& c, std::ostream* os) {
    *os << c.label;
}

class WindowsSave : public testing::TestWithParam<FailedSaveCase> {};

TEST_P(WindowsSave, FailedSaveLeavesTheFolderAsItWas) {
    const FailedSaveCase& c = GetParam();
    TempDir dir;
    wadA().write(dir / "a.wad");
    wadB().write(dir / "b.wad");
    writeFile(dir / "engine.wad", toBytes("held as an engine holds its IWAD"));
    writeFile(dir / "locked.wad", toBytes("held for reads alone"));
    writeFile(dir / "readonly.wad", toBytes("a read-only output"));
    ::SetFileAttributesW((dir / "readonly.wad").c_str(), FILE_ATTRIBUTE_READONLY);
    fs::create_directory(dir / "folder.wad");
    const HeldFile engine(dir / "engine.wad", HeldFile::Sharing::readsAndWrites);
    const HeldFile locked(dir / "locked.wad", HeldFile::Sharing::reads);
    ASSERT_TRUE(engine.isOpen() && locked.isOpen());
    const FolderTree before = folderTree(dir.path());

    const RunResult r = runBinary({"-i", "a.wad", "-i", "b.wad", "-o", c.output}, dir.path());
    expectStreams(r, kRunAB + writing(c.output) + "Error saving file. : " + c.output + "\n", 1);
    EXPECT_EQ(folderTree(dir.path()), before);
    ::SetFileAttributesW((dir / "readonly.wad").c_str(), FILE_ATTRIBUTE_NORMAL);
}

const FailedSaveCase kFailedSaves[] = {
    {"ReadOnlyOutput", "readonly.wad"},
    // The new file is written, and cannot take the name.
    {"OutputHeldOpenWithoutDeleteSharing", "engine.wad"},
    // Not even written: the output may not be opened for writing.
    {"OutputHeldOpenForReadsAlone", "locked.wad"},
    {"OutputThatIsAFolder", "folder.wad"},
    {"MissingFolder", "missing/out.wad"},
};

INSTANTIATE_TEST_SUITE_P(, WindowsSave, testing::ValuesIn(kFailedSaves),
                         [](const testing::TestParamInfo<FailedSaveCase>& info) { return info.param.label; });

// A full file system, which the build's fixture mounts where it may, with an
// old output in it (tests/windows_folders.sh).
TEST(WindowsSaveFull, FullFolderLeavesTheOldOutput) {
    const fs::path full = hostPath(LUMPWELD_FULL_FOLDER);
    if (!fs::exists(full / "ready"))
        GTEST_SKIP() << "no full file system is mounted at " << LUMPWELD_FULL_FOLDER;
    TempDir dir;
    WadBuilder().add("BIG", std::string(1 << 20, 'b')).write(dir / "big.wad");
    const FolderTree before = folderTree(full);
    ASSERT_EQ(before.at("out.wad"), "file the old output");
    for (const std::string name : {"out.wad", "new.wad"}) {
        const std::string output = hostPath(std::string(LUMPWELD_FULL_FOLDER) + "/" + name);
        SCOPED_TRACE(output);
        const RunResult r = runBinary({"-i", "big.wad", "-o", output}, dir.path());
        expectStreams(r, "Loading big.wad\n" + writing(output) + "Error saving file. : " + output + "\n", 1);
        EXPECT_EQ(folderTree(full), before);
    }
}

// A run killed while it writes (Task Manager, taskkill /f) leaves no new
// file: the system removes it with the process. Nothing is timed: the kill
// comes once the new file is there, and an entry of 1 GiB keeps the save
// going long after.
TEST(WindowsSaveKilled, LeavesNoNewFileAndTheOldOutput) {
    TempDir dir;
    constexpr std::uint32_t kSize = 1u << 30;
    Bytes head;
    appendHeader(head, "PWAD", 1, static_cast<std::int32_t>(12 + kSize));
    writeFile(dir / "big.wad", head);
    fs::resize_file(dir / "big.wad", 12 + std::uintmax_t{kSize});
    Bytes record;
    appendRecord(record, 12, static_cast<std::int32_t>(kSize), "BIG");
    {
        std::ofstream f(dir / "big.wad", std::ios::binary | std::ios::app);
        f.write(reinterpret_cast<const char*>(record.data()), static_cast<std::streamsize>(record.size()));
    }
    writeFile(dir / "out.wad", toBytes("the old output"));
    bool seen = false;
    const RunResult r = runBinary({"-i", "big.wad", "-o", "out.wad"}, dir.path(), {}, [&](pid_t pid) {
        const HANDLE process = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
        ASSERT_NE(process, nullptr);
        while (!seen && ::WaitForSingleObject(process, 1) == WAIT_TIMEOUT)
            for (const auto& e : fs::directory_iterator(dir.path()))
                seen = seen || e.path().filename().string().starts_with(".lumpweld-");
        ::TerminateProcess(process, 9);
        ::CloseHandle(process);
    });
    if (!seen && r.status == 0) GTEST_SKIP() << "the save ended before it could be killed";
    EXPECT_TRUE(seen);
    EXPECT_EQ(r.status, 9);
    EXPECT_EQ(readFile(dir / "out.wad"), toBytes("the old output"));
    EXPECT_EQ(folderTree(dir.path()).size(), 2u) << "a new file was left behind";
}

// Replacing keeps what ReplaceFileW keeps of the old file: its attributes.
TEST(WindowsSaveKeeps, AttributesOfTheReplacedOutput) {
    TempDir dir;
    wadA().write(dir / "a.wad");
    writeFile(dir / "out.wad", toBytes("old"));
    ASSERT_TRUE(
        ::SetFileAttributesW((dir / "out.wad").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
    if (!(::GetFileAttributesW((dir / "out.wad").c_str()) & FILE_ATTRIBUTE_HIDDEN))
        GTEST_SKIP() << "the file system here keeps no hidden attribute";
    const RunResult r = runBinary({"-i", "a.wad", "-o", "out.wad"}, dir.path());
    expectStreams(r, "Loading a.wad\n" + writing("out.wad") + summary(2, 0, 0, 48), 0);
    EXPECT_EQ(readFile(dir / "out.wad"), wadA().build());
    EXPECT_EQ(folderTree(dir.path()).size(), 2u);
    if (underWine()) GTEST_SKIP() << "Wine's ReplaceFileW carries no attribute over to the new file";
    EXPECT_TRUE(::GetFileAttributesW((dir / "out.wad").c_str()) & FILE_ATTRIBUTE_HIDDEN);
}

}  // namespace
}  // namespace lumpweld::test

#endif
