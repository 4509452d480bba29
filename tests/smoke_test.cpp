/*
 * Runs the merge program on two small WADs that share one lump name, then checks exit status,
 * exact printed report and the output's entry order.
 */
#include <gtest/gtest.h>

#include "support/RunBinary.h"
#include "support/WadBuilder.h"

namespace lumpweld::test {
namespace {

TEST(Smoke, MergesTwoFiles) {
    TempDir dir;
    WadBuilder().add("PLAYPAL", "abc").add("A", "1").write(dir / "a.wad");
    WadBuilder().add("PLAYPAL", "xyz").add("B", "2").write(dir / "b.wad");
    RunResult r = runBinary({"-i", "a.wad", "-i", "b.wad", "-o", "out.wad"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.out;
    // The 65 bytes are a 12-byte header, three 16-byte directory entries and 3 + 1 + 1 data bytes;
    // either PLAYPAL gives this size.
    EXPECT_EQ(r.out, bannerText() +
                         "Loading a.wad\nLoading b.wad\nMerging...\nWriting out.wad...\n"
                         "Number of lumps : 3\nDuplicates entries discarded : 1\n"
                         "Output WAD file size 65 bytes\n");
    WadFile out = loadBytes(readFile(dir / "out.wad"));
    EXPECT_EQ(entryNames(out), (std::vector<std::string>{"PLAYPAL", "A", "B"}));
}

}  // namespace
}  // namespace lumpweld::test
