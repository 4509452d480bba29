// The Freedoom game data merged by the built binary: the output must reload,
// agree with its own summary, carry every entry's bytes unchanged from the
// input it came from (the texture directories and their patch list draw what
// the inputs drew instead), and be readable by DeuTex. Skipped where the data or
// DeuTex is not installed.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>
#else
#include <unistd.h>
#endif

#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "support/Platform.h"
#include "support/RunBinary.h"
#include "support/Textures.h"
#include "support/WadBuilder.h"

namespace lumpweld::test {
namespace {

namespace fs = std::filesystem;

const char* const kGameFiles[] = {"freedoom1.wad", "freedoom2.wad", "freedm.wad"};
const char* const kDeutex = "/usr/games/deutex";
const char* const kSha256sum = "/usr/bin/sha256sum";

// Map data repeats for every map, so it is traced through its map marker
// rather than through its name.
bool isMapData(const LumpName& name) {
    for (std::string_view n : kMapDataNames)
        if (std::memcmp(name.data(), n.data(), n.size()) == 0) return true;
    return false;
}

std::string nameKey(const LumpName& name) {
    return std::string(name.begin(), name.end());
}

// The entries that the later inputs' texture directories join.
bool isJoined(const LumpEntry& e) {
    return e.name == makeLumpName("PNAMES") || e.name == makeLumpName("TEXTURE1") ||
           e.name == makeLumpName("TEXTURE2");
}

bool sameData(const LumpEntry& a, const LumpEntry& b) {
    return a.size == b.size && bytesOf(a) == bytesOf(b);
}

struct Summary {
    unsigned lumps = 0;
    int discarded = 0;
    int deduplicated = 0;
    unsigned fileSize = 0;
};

// Takes a decimal number that follows prefix at the start of text and ends
// with suffix; moves text past it.
bool takeNumber(std::string_view& text, std::string_view prefix, std::string_view suffix,
                unsigned long& value) {
    if (!text.starts_with(prefix)) return false;
    text.remove_prefix(prefix.size());
    std::size_t digits = 0;
    value = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
        value = value * 10 + static_cast<unsigned long>(text[digits++] - '0');
    if (digits == 0 || !text.substr(digits).starts_with(suffix)) return false;
    text.remove_prefix(digits + suffix.size());
    return true;
}

// The summary lines at the end of a successful run, in their fixed order.
bool parseSummary(std::string_view text, Summary& s) {
    unsigned long n = 0;
    if (!takeNumber(text, "Number of lumps : ", "\n", n)) return false;
    s.lumps = static_cast<unsigned>(n);
    if (takeNumber(text, "Duplicates entries discarded : ", "\n", n)) s.discarded = static_cast<int>(n);
    if (takeNumber(text, "Entries deduplicated : ", "\n", n)) s.deduplicated = static_cast<int>(n);
    if (!takeNumber(text, "Output WAD file size ", " bytes\n", n)) return false;
    s.fileSize = static_cast<unsigned>(n);
    return text.empty();
}

class RealDataMerge : public testing::TestWithParam<bool> {
   protected:
    static void SetUpTestSuite() {
        for (const char* f : kGameFiles)
            if (gameDataPath(f).empty()) return;
        inputs_ = std::make_unique<std::vector<WadFile>>();
        resetMarkerState();
        for (const char* f : kGameFiles) inputs_->emplace_back(gameDataPath(f));
    }
    static void TearDownTestSuite() { inputs_.reset(); }

    void SetUp() override {
        if (!inputs_) GTEST_SKIP() << "Freedoom game data is not installed in /usr/share/games/doom";
    }

    static std::unique_ptr<std::vector<WadFile>> inputs_;
};

std::unique_ptr<std::vector<WadFile>> RealDataMerge::inputs_;

TEST_P(RealDataMerge, OutputAgreesWithSummaryInputsAndDeutex) {
    const bool compact = GetParam();
    const std::vector<WadFile>& inputs = *inputs_;
    TempDir dir;
    std::vector<std::string> args;
    std::string head = bannerText();
    for (const char* f : kGameFiles) {
        args.insert(args.end(), {"-i", gameDataPath(f)});
        head += "Loading " + gameDataPath(f) + "\n";
    }
    args.insert(args.end(), {"-o", "out.wad"});
    if (compact) args.push_back("-c");
    head += "Merging...\nWriting out.wad...\n";
    if (compact) head += "Deduplicating...\n";

    RunResult r = runBinary(args, dir.path());
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.err, "");
    ASSERT_TRUE(r.out.starts_with(head)) << r.out;
    Summary s;
    ASSERT_TRUE(parseSummary(std::string_view(r.out).substr(head.size()), s)) << r.out;

    EXPECT_EQ(fs::file_size(dir / "out.wad"), s.fileSize);
    resetMarkerState();
    WadFile out((dir / "out.wad").string());
    ASSERT_EQ(static_cast<unsigned>(out.entryCount()), s.lumps);
    EXPECT_EQ(out.lumpCount, s.lumps);
    EXPECT_EQ(out.directoryOffset + 16u * s.lumps, s.fileSize);
    EXPECT_EQ(out.wadType(), kWadTypeIwad);  // freedoom1.wad is an IWAD
    EXPECT_GT(s.discarded, 0);

    // Where each name is met first: that entry is the one the output holds.
    std::map<std::string, std::pair<std::size_t, std::size_t>> firstHolder;
    for (std::size_t k = 0; k < inputs.size(); ++k)
        for (std::size_t j = 0; j < inputs[k].lumps().size(); ++j)
            if (!isMapData(inputs[k].lumps()[j].name))
                firstHolder.emplace(nameKey(inputs[k].lumps()[j].name), std::pair{k, j});

    // Each non-map name once; map data follows its marker from the same input.
    std::map<std::string, int> seen;
    const LumpEntry* anchor = nullptr;
    std::size_t anchorInput = 0, anchorIndex = 0, anchorOut = 0;
    const std::vector<LumpEntry>& outLumps = out.lumps();
    for (std::size_t i = 0; i < outLumps.size(); ++i) {
        const LumpEntry& e = outLumps[i];
        const LumpEntry* source = nullptr;
        if (!isMapData(e.name)) {
            auto it = firstHolder.find(nameKey(e.name));
            ASSERT_NE(it, firstHolder.end()) << "entry " << i << " " << nameText(e.name) << " is in no input";
            ++seen[it->first];
            std::tie(anchorInput, anchorIndex) = it->second;
            anchorOut = i;
            source = anchor = &inputs[anchorInput].lumps()[anchorIndex];
        } else {
            ASSERT_NE(anchor, nullptr) << "map data before any marker at " << i;
            const std::size_t j = anchorIndex + (i - anchorOut);
            ASSERT_LT(j, inputs[anchorInput].lumps().size()) << "entry " << i;
            source = &inputs[anchorInput].lumps()[j];
            ASSERT_EQ(source->name, e.name) << "entry " << i << " " << nameText(e.name);
        }
        // The kept patch list and texture directories take what later
        // inputs add; the decoder below checks them.
        if (!isJoined(e)) {
            EXPECT_TRUE(sameData(e, *source)) << "entry " << i << " " << nameText(e.name);
        }
    }
    std::vector<const WadFile*> sources;
    for (const WadFile& input : inputs) sources.push_back(&input);
    expectTexturesDrawTheirSources(out, sources);
    EXPECT_EQ(seen.size(), firstHolder.size()) << "some names of the inputs are missing";
    for (const auto& [name, count] : seen) EXPECT_EQ(count, 1) << nameText(makeLumpName(name));

    // Compaction: each entry whose bytes repeat an earlier entry's points at them.
    std::map<std::pair<std::int32_t, std::string>, const LumpEntry*> firstCopy;
    int repeats = 0;
    for (const LumpEntry& e : outLumps) {
        if (e.size <= 0) continue;
        auto [it, inserted] = firstCopy.emplace(std::pair{e.size, textOf(e)}, &e);
        if (inserted) continue;
        ++repeats;
        if (compact) {
            EXPECT_EQ(e.filePos, it->second->filePos) << nameText(e.name);
        }
    }
    EXPECT_GT(repeats, 0);
    EXPECT_EQ(s.deduplicated, compact ? repeats : 0);

    if (kWindows) {
        std::cout << "[          ] the DeuTex check is left out: " << kLinuxClients << "\n";
        return;
    }
#ifndef _WIN32
    if (::access(kDeutex, X_OK) != 0) {
        std::cout << "[          ] " << kDeutex << " is not installed; the DeuTex check is left out\n";
        return;
    }
    const RunResult deutex = runProgram(kDeutex, {"-wadir", "out.wad"}, dir.path(), [] { ::dup2(1, 2); });
    const std::string& log = deutex.out;
    EXPECT_EQ(deutex.status, 0) << log;
    EXPECT_NE(log.find("out.wad:\t(" + std::to_string(s.lumps) + " entries)"), std::string::npos) << log;
#endif
}

INSTANTIATE_TEST_SUITE_P(, RealDataMerge, testing::Bool(), [](const testing::TestParamInfo<bool>& info) {
    return info.param ? "Compacted" : "Plain";
});

// The SHA-256 of a file as sha256sum gives it, or empty when it cannot. On
// Windows, from the system's own hash (BCrypt).
std::string sha256Of(const std::string& path) {
#ifdef _WIN32
    Bytes bytes = readFile(path);
    std::uint8_t digest[32];
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    const bool hashed =
        BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) &&
        BCRYPT_SUCCESS(::BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0)) &&
        BCRYPT_SUCCESS(::BCryptHashData(hash, bytes.data(), static_cast<ULONG>(bytes.size()), 0)) &&
        BCRYPT_SUCCESS(::BCryptFinishHash(hash, digest, sizeof digest, 0));
    if (hash != nullptr) ::BCryptDestroyHash(hash);
    if (algorithm != nullptr) ::BCryptCloseAlgorithmProvider(algorithm, 0);
    if (!hashed) return {};
    std::string hex;
    for (const std::uint8_t b : digest) hex += {"0123456789abcdef"[b >> 4], "0123456789abcdef"[b & 15]};
    return hex;
#else
    const RunResult r = runProgram(kSha256sum, {path}, ".");
    return r.status == 0 && r.out.size() >= 64 ? r.out.substr(0, 64) : std::string();
#endif
}

TEST(RealDataTextures, Freedoom2ThenFreedoom1DrawTheirInputsPatches) {
    const std::string doom2 = gameDataPath("freedoom2.wad"), doom1 = gameDataPath("freedoom1.wad");
    if (doom2.empty() || doom1.empty()) GTEST_SKIP() << "Freedoom game data is not installed";
    TempDir dir;
    RunResult r = runBinary({"-i", doom2, "-i", doom1, "-o", "out.wad"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.out;
    // TEXTURE1 and PNAMES come from freedoom2, TEXTURE2 from freedoom1, whose
    // numbers index freedoom1's own PNAMES.
    resetMarkerState();
    const WadFile first(doom2), second(doom1), out((dir / "out.wad").string());
    expectTexturesDrawTheirSources(out, {&first, &second});
}

// Outputs of the set made by the build from before texture lumps were
// renumbered and joined and before the other marker spellings and the GL
// blocks of discarded maps were handled. With freedoom1 first only its
// TEXTURE1 and PNAMES change, as freedm's TEXTURE1 joins them: with
// freedoom1's own put back, the bytes must be as they were.
struct EarlierOutput {
    const char* label;
    std::vector<const char*> files;
    bool compact;
    const char* sha256;
};

const EarlierOutput kEarlierOutputs[] = {
    {"Doom1Doom2Dm",
     {"freedoom1.wad", "freedoom2.wad", "freedm.wad"},
     false,
     "25d1225835d9d061b58214e3cfa6fe035d27a9f3664ae0290958e6b2aa3c6a00"},
    {"Doom1Doom2DmCompacted",
     {"freedoom1.wad", "freedoom2.wad", "freedm.wad"},
     true,
     "858267bf6c015c14c152551a24ba9639fd3f3a5cd13f3279160d6f8aaf520606"},
    {"Doom1DmDoom2",
     {"freedoom1.wad", "freedm.wad", "freedoom2.wad"},
     false,
     "129f073985459b16d9b68da6d794869f8b6740f2995c8d1832373b598319f75f"},
    {"Doom1DmDoom2Compacted",
     {"freedoom1.wad", "freedm.wad", "freedoom2.wad"},
     true,
     "2c8699914a714ea50af06559d58e386ec3a28c33ba6275fb619be313c01b5e37"},
};

// The inputs those outputs were made from: Debian's freedoom 0.12.1 and
// freedm 0.12.1.
const std::map<std::string, std::string> kEarlierInputs = {
    {"freedoom1.wad", "84c3a912f2973892a8025d09d65f5053b1ee2304968a5a172526d683a185b885"},
    {"freedoom2.wad", "c72de2af7e2d0c17f6213e751a167e2f1913278aaf37ae6957854fe3cd6588ca"},
    {"freedm.wad", "f8fddaa129c03d6898eca9111ce139310335952b7b133090a369b153b8f92efe"},
};

class RealDataEarlierOutput : public testing::TestWithParam<EarlierOutput> {};

TEST_P(RealDataEarlierOutput, HasTheSameBytes) {
#ifndef _WIN32
    if (::access(kSha256sum, X_OK) != 0) GTEST_SKIP() << kSha256sum << " is not installed";
#endif
    const EarlierOutput& c = GetParam();
    std::vector<std::string> args;
    for (const char* f : c.files) {
        const std::string path = gameDataPath(f);
        if (path.empty()) GTEST_SKIP() << "Freedoom game data is not installed";
        if (sha256Of(path) != kEarlierInputs.at(f))
            GTEST_SKIP() << path << " is not the file the recorded outputs were made from";
        args.insert(args.end(), {"-i", path});
    }
    if (c.compact) args.push_back("-c");
    args.insert(args.end(), {"-o", "out.wad"});
    TempDir dir;
    RunResult r = runBinary(args, dir.path());
    ASSERT_EQ(r.status, 0) << r.out;
    resetMarkerState();
    const WadFile doom1(gameDataPath("freedoom1.wad"));
    WadFile out((dir / "out.wad").string());
    const auto firstNamed = [](const WadFile& wad, const char* name) {
        std::uint32_t at = 0;
        while (at < wad.lumps().size() && wad.lumps()[at].name != makeLumpName(name)) ++at;
        return at;
    };
    for (const char* name : {"PNAMES", "TEXTURE1"}) {
        const std::uint32_t at = firstNamed(out, name);
        ASSERT_LT(at, out.lumps().size()) << name;
        out.setLumpData(at, bytesOf(doom1.lumps()[firstNamed(doom1, name)]));
    }
    if (c.compact) out.deduplicate();
    out.save((dir / "before.wad").string());
    EXPECT_EQ(sha256Of((dir / "before.wad").string()), c.sha256);
}

INSTANTIATE_TEST_SUITE_P(, RealDataEarlierOutput, testing::ValuesIn(kEarlierOutputs),
                         [](const testing::TestParamInfo<EarlierOutput>& info) { return info.param.label; });

}  // namespace
}  // namespace lumpweld::test
