/*
 * Makes WAD images in memory, puts them on disk in temporary folders, loads them back, and renders
 * entries and folder trees as text that tests can compare. A WadBuilder collects lumps in order,
 * build lays them out through the append helpers, and write or loadBytes passes the image to
 * writeFile. The append helpers also work alone, so a test can compose headers and records whose
 * numbers do not fit the data. TempDir owns its folder and removes it with all it holds. Tree
 * listing, the append-only flag and the making of folders differ between Windows and Linux.
 */
#include "support/WadBuilder.h"

#ifndef _WIN32
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>

namespace lumpweld::test {

Bytes toBytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

void appendText(Bytes& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
}

WadBuilder& WadBuilder::add(std::string_view name, std::string_view data) {
    return add(name, toBytes(data));
}

// Lumps are kept in the order added, and a repeated name makes a second lump. Returning the
// builder lets calls be chained.
WadBuilder& WadBuilder::add(std::string_view name, const Bytes& data) {
    lumps.push_back({makeLumpName(name), data});
    return *this;
}

WadBuilder& WadBuilder::addAll(std::initializer_list<std::string_view> names) {
    for (std::string_view n : names) add(n);
    return *this;
}

// Lowest byte first: 0x01020304 is appended as 04 03 02 01.
void appendLe32(Bytes& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void appendLe16(Bytes& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// Always appends eight bytes: "MAP01" is followed by three zeros, and a longer name is cut after
// its eighth byte.
void appendName8(Bytes& out, std::string_view name) {
    for (std::size_t i = 0; i < 8; ++i)
        out.push_back(i < name.size() ? static_cast<std::uint8_t>(name[i]) : 0);
}

// The top byte is widened to unsigned before the shift, since as an int a value of 0x80 or more
// would reach the sign bit. The caller must make sure that four bytes can be read.
std::uint32_t le32At(const std::uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t{p[3]} << 24;
}

// Appends 12 bytes, the size build counts on for the header. The offset is signed so that a test
// can give a negative one: -1 is stored as FF FF FF FF.
void appendHeader(Bytes& out, std::string_view magic, std::uint32_t count, std::int32_t directoryOffset) {
    for (std::size_t i = 0; i < 4; ++i)
        out.push_back(i < magic.size() ? static_cast<std::uint8_t>(magic[i]) : 0);
    appendLe32(out, count);
    appendLe32(out, static_cast<std::uint32_t>(directoryOffset));
}

// Appends 4 + 4 + 8 = 16 bytes, which must match the record size build uses for the directory.
void appendRecord(Bytes& out, std::int32_t pos, std::int32_t size, std::string_view name) {
    appendLe32(out, static_cast<std::uint32_t>(pos));
    appendLe32(out, static_cast<std::uint32_t>(size));
    appendName8(out, name);
}

Bytes WadBuilder::build() const {
    std::size_t dataSize = 0;
    for (const Lump& l : lumps) dataSize += l.data.size();
    const std::size_t dirSize = lumps.size() * 16;
    // With two lumps of 3 and 1 bytes, data first puts the lumps at 12 and 15 and the directory at
    // 12 + 4 = 16. Directory first puts the directory at 12 and the lumps at 12 + 32 = 44 and 47.
    // The image has 48 bytes either way.
    const std::size_t dirOffset = directoryFirst ? 12 : 12 + dataSize;
    std::size_t pos = directoryFirst ? 12 + dirSize : 12;

    Bytes out;
    appendHeader(out, magic, static_cast<std::uint32_t>(lumps.size()), static_cast<std::int32_t>(dirOffset));
    Bytes directory, data;
    for (const Lump& l : lumps) {
        appendRecord(directory, static_cast<std::int32_t>(pos), static_cast<std::int32_t>(l.data.size()),
                     std::string_view(reinterpret_cast<const char*>(l.name.data()), l.name.size()));
        data.insert(data.end(), l.data.begin(), l.data.end());
        // An empty lump does not move the position on, so it shares its offset with the lump after
        // it.
        pos += l.data.size();
    }
    const Bytes& first = directoryFirst ? directory : data;
    const Bytes& second = directoryFirst ? data : directory;
    out.insert(out.end(), first.begin(), first.end());
    out.insert(out.end(), second.begin(), second.end());
    return out;
}

std::filesystem::path WadBuilder::write(const std::filesystem::path& path) const {
    writeFile(path, build());
    return path;
}

void writeFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A stream that could not be opened is still in a failed state here, so this check covers that
    // case too.
    if (!f) throw std::runtime_error("cannot write " + path.string());
}

Bytes readFile(const std::filesystem::path& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + path.string());
    // Stream buffer iterators take the bytes raw, whitespace included. An empty file gives empty
    // Bytes.
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

TempDir::TempDir() {
#ifdef _WIN32
    // Windows has no mkdtemp: a fresh name, made only when it is free.
    static std::uint64_t drawn = 0;
    for (int tries = 0; path_.empty(); ++tries) {
        if (tries == 100) throw std::runtime_error("no temporary folder can be made");
        // The counter changes the hashed value on each try, even when the clock has not moved on
        // between two of them.
        const std::uint64_t value = std::hash<std::uint64_t>{}(
            static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) +
            ++drawn);
        const auto candidate =
            std::filesystem::temp_directory_path() / ("lumpweld-test-" + std::to_string(value % 1000000007));
        // create_directory returns false when the folder already exists, so path_ stays empty and
        // the loop draws another name.
        if (std::filesystem::create_directory(candidate)) path_ = candidate;
    }
#else
    // mkdtemp replaces the six X in place and creates the folder, so the string must be writable
    // and holds the real path afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "lumpweld-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
#endif
}

TempDir::~TempDir() {
    // Errors go to ec rather than being thrown out of the destructor. A folder gets its
    // permissions before the increment that descends into it, and that increment sets ec anew, so
    // one failed change does not end the walk.
    std::error_code ec;
    // Tests may leave read-only folders behind; make them removable first.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->is_directory(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

#ifdef _WIN32
// Reports failure, just as the Linux version does where the flag cannot be set.
bool setAppendOnly(const std::filesystem::path&, AppendOnly) {
    return false;
}

namespace {
// A path as UTF-8 with forward slashes, as the Linux tree names it.
std::string utf8Text(const std::filesystem::path& path) {
    // u8string yields char8_t characters, which do not convert to std::string, so they are copied
    // one by one.
    const std::u8string text = path.generic_u8string();
    return std::string(text.begin(), text.end());
}
}  // namespace

FolderTree folderTree(const std::filesystem::path& root, TreeDetail detail) {
    if (detail == TreeDetail::withOwners) throw std::logic_error("Windows files have no POSIX owners");
    FolderTree tree;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        std::error_code ec;
        // The status is that of the entry itself, so a link is listed with its target and not as
        // what it points to.
        const std::filesystem::file_status status = e.symlink_status(ec);
        if (ec) continue;
        std::string what;
        if (std::filesystem::is_symlink(status)) {
            what = "-> " + utf8Text(std::filesystem::read_symlink(e.path()));
        } else if (std::filesystem::is_directory(status)) {
            what = "folder";
        } else if (const auto size = std::filesystem::file_size(e.path(), ec);
                   !ec && size > (std::uintmax_t{256} << 20)) {
            // Files over 268435456 bytes are listed by size alone. A failed file_size returns the
            // largest value, so ec is tested before the size is compared.
            what = "file of " + std::to_string(size) + " bytes";
        } else if (std::ifstream f(e.path(), std::ios::binary); f) {
            what = fileEntry(Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()));
        } else {
            what = "unreadable file";
        }
        tree[utf8Text(e.path().lexically_relative(root))] = what;
    }
    return tree;
}
#else
// Reads the folder's flags, changes the one bit and writes them back, which leaves the other flags
// as they were. Each step runs only if those before it succeeded, and false means that the flag
// was not changed, for instance for want of privilege.
bool setAppendOnly(const std::filesystem::path& folder, AppendOnly flag) {
    const bool on = flag == AppendOnly::set;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int flags = 0;
    bool done = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_APPEND_FL : flags & ~FS_APPEND_FL;
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    if (fd >= 0) ::close(fd);
    return done;
}

FolderTree folderTree(const std::filesystem::path& root, TreeDetail detail) {
    FolderTree tree;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        struct stat info {};
        // lstat describes a link itself, not its target. An entry that cannot be examined is left
        // out of the tree.
        if (::lstat(e.path().c_str(), &info) != 0) continue;
        std::string what;
        if (detail == TreeDetail::withOwners) {
            // Gives text such as "0755 1000:1000 ". The longest takes 4 + 1 + 10 + 1 + 10 + 1 = 27
            // characters and the final zero, so 48 bytes are enough.
            char owner[48];
            std::snprintf(owner, sizeof owner, "%04o %u:%u ", static_cast<unsigned>(info.st_mode & 07777),
                          static_cast<unsigned>(info.st_uid), static_cast<unsigned>(info.st_gid));
            what = owner;
        }
        if (S_ISLNK(info.st_mode)) {
            what += "-> " + std::filesystem::read_symlink(e.path()).string();
        } else if (S_ISDIR(info.st_mode)) {
            what += "folder";
        } else if (S_ISFIFO(info.st_mode)) {
            what += "fifo";  // never opened: that would wait for a writer
        } else if (info.st_size > (off_t{256} << 20)) {
            what += "file of " + std::to_string(info.st_size) + " bytes";  // a sparse input, never read whole
        } else if (std::ifstream f(e.path(), std::ios::binary); f) {
            what += fileEntry(Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()));
        } else {
            what += "unreadable file";
        }
        tree[e.path().lexically_relative(root).string()] = what;
    }
    return tree;
}

#endif

// Up to 256 bytes the content itself is shown, so a failed comparison can be read; from 257 on,
// size and hash stand in for it. std::hash promises equal results only within one run of a
// program, so these entries should be compared with each other and not with stored text.
std::string fileEntry(const Bytes& bytes) {
    if (bytes.size() <= 256) return "file " + std::string(bytes.begin(), bytes.end());
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return "file of " + std::to_string(bytes.size()) + " bytes, hash " +
           std::to_string(std::hash<std::string_view>{}(text));
}

WadBuilder wadA() {
    return WadBuilder().add("PLAYPAL", "abc").add("A", "1");
}
WadBuilder wadB() {
    return WadBuilder().add("PLAYPAL", "abc").add("B", "22");
}
// The lumps of wadA followed by B from wadB, with the PLAYPAL they share held once: 12 + 6 + 3 *
// 16 = 66 bytes.
Bytes mergedAB() {
    return WadBuilder().add("PLAYPAL", "abc").add("A", "1").add("B", "22").build();
}

WadFile loadBytes(const Bytes& bytes, MarkerState state) {
    if (state == MarkerState::reset) resetMarkerState();
#ifdef _WIN32
    // The loaded file stays open, and Windows removes an open file only once
    // it is closed: one folder for the process, its files removed at once,
    // the folder at the end.
    static const TempDir dir;
    static int loads = 0;
    // Each load gets a file name of its own, because an earlier file may still be open and so not
    // yet removed.
    const auto path = dir / ("in" + std::to_string(++loads) + ".wad");
    writeFile(path, bytes);
    WadFile wad(path.string());
    std::error_code ec;
    std::filesystem::remove(path, ec);
    return wad;
#else
    TempDir dir;
    const auto path = dir / "in.wad";
    writeFile(path, bytes);
    // The result is constructed before dir is destroyed. Linux lets an open file be read after its
    // name is gone, so the folder can be removed on return.
    return WadFile(path.string());
#endif
}

LumpEntry makeEntry(std::string_view name, std::string_view data, NamespaceTag tag) {
    LumpEntry e;
    e.name = makeLumpName(name);
    // Size and data come from the same text and must agree, because bytesOf asks the data for
    // entry.size bytes.
    e.size = static_cast<std::int32_t>(data.size());
    e.data = LumpData::ofBytes(Bytes(data.begin(), data.end()));
    e.namespaceTag = tag;
    return e;
}

Bytes bytesOf(const LumpEntry& entry) {
    return entry.data.bytes(entry.size);
}

std::string textOf(const LumpEntry& entry) {
    const Bytes bytes = bytesOf(entry);
    return std::string(bytes.begin(), bytes.end());
}

// Strips only the zeros at the end: a name with a zero in the middle keeps it and what follows,
// where lookupKey would cut it there.
std::string nameText(const LumpName& name) {
    std::string s(name.begin(), name.end());
    while (!s.empty() && s.back() == '\0') s.pop_back();
    return s;
}

std::vector<std::string> entryNames(const WadFile& wad) {
    std::vector<std::string> names;
    for (const LumpEntry& e : wad.lumps()) names.push_back(nameText(e.name));
    return names;
}

RunAndPlain mergeWithAndWithoutPasses(std::vector<WadFile>& inputs, RunFlags flags) {
    // The run lets go of each input as it merges it: a copy holds the same
    // entries for the merges without the passes.
    std::vector<WadFile> copies = inputs;
    RunAndPlain r;
    mergeInputs(r.output, inputs, flags);
    // The plain merge takes its duplicate rule from the same flags as the run, so that rule is not
    // what sets the two outputs apart.
    for (WadFile& in : copies) r.plain.merge(in, (flags & kAllowDuplicates) != 0);
    return r;
}

}  // namespace lumpweld::test
