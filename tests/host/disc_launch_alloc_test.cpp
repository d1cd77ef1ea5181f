// The disc checks of the start and of the launcher when memory runs out
// (fail_allocation.h). Failing each of their allocations in turn, neither
// check throws: each accepts the disc as with memory enough, or refuses it
// saying it had no memory to check it.
#include <gtest/gtest.h>

#include <string>

#include "disc/disc_test_util.h"
#include "disc_launch.h"
#include "fail_allocation.h"
#include "launcher_callbacks.h"

namespace disc_launch_alloc_test {

namespace fs = std::filesystem;

using fail_allocation::failing;

TEST(DiscLaunchAlloc, EachCheckThatRunsOutOfMemoryAcceptsTheDiscOrSaysSo) {
    disc_test::ScratchDir dir{"launch_alloc"};
    std::vector<u8> iso = disc_test::build_iso9660({{"", "SYSTEM.CNF", {'T', 'C', 'B', '=', '4'}}}, "ALLOC");
    iso.resize(64 * 2048, 0);
    disc_test::write_file(dir / "game.bin", disc_test::wrap_mode2(iso));
    disc_test::write_text(dir / "game.cue", "FILE game.bin BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n");
    const fs::path disc = dir / "game.cue";
    const std::string no_memory = disc.string() + ": not enough memory to check the disc image.";

    ASSERT_EQ(disc_launch_refusal(disc, "").title, "");
    int refused = 0;
    for (long n = 0;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
        DiscRefusal refusal;
        if (!failing(n, [&] { refusal = disc_launch_refusal(disc, ""); })) break;
        if (refusal.title.empty()) continue;
        ++refused;
        EXPECT_EQ(refusal.title, "Disc Image Not Checked");
        EXPECT_EQ(refusal.text, no_memory + "\n\nSelected path:\n" + disc.string());
    }
    EXPECT_GT(refused, 0);

    LodrenLauncherCDiscVerify whole{};
    ASSERT_EQ(ae_disc_verify(disc.c_str(), &whole), 1);
    ASSERT_EQ(whole.verdict, 1) << whole.note;
    int rejected = 0;
    for (long n = 0;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
        LodrenLauncherCDiscVerify verify{};
        if (!failing(n, [&] { EXPECT_EQ(ae_disc_verify(disc.c_str(), &verify), 1); })) break;
        if (verify.verdict == whole.verdict) continue;
        ++rejected;
        EXPECT_EQ(verify.verdict, 3);
        EXPECT_EQ(std::string(verify.note), no_memory);
    }
    EXPECT_GT(rejected, 0);
}

}  // namespace disc_launch_alloc_test
