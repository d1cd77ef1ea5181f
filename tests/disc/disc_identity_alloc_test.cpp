// The disc check when memory runs out (fail_allocation.h). Failing each of the
// check's allocations in turn, the check never throws: it gives either the
// same identity as with memory enough or one that says it had no memory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "disc_identity.h"
#include "disc_test_util.h"
#include "fail_allocation.h"
#include "identity_test_util.h"
#include "iso.h"

namespace {

namespace fs = std::filesystem;
using VexilCastV4::DiscIdentity;

const std::string kSystemCnf = "BOOT = cdrom:\\SLUS_987.65;1\r\nTCB = 4\r\n";

// The identity with the allocation after `allocations` others failing.
DiscIdentity identify_failing(const fs::path &path, long allocations, bool *failed) {
    DiscIdentity id;
    *failed = fail_allocation::failing(
        allocations, [&] { id = VexilCastV4::identify_disc(path, "SLUS-98765", 0, false, true, nullptr); });
    return id;
}

TEST(DiscIdentityAlloc, EveryAllocationThatFailsGivesTheSameIdentityOrSaysSo) {
    disc_test::ScratchDir dir{"identity_alloc"};
    const std::vector<u8> iso = identity_test::game_iso(kSystemCnf, 200, "ALLOC");
    disc_test::write_file(dir / "data.bin", disc_test::wrap_mode2(iso));
    disc_test::write_text(dir / "game.cue", "FILE data.bin BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n");
    disc_test::write_file(dir / "game.iso", iso);
    std::vector<fs::path> images = {dir / "game.cue", dir / "game.iso"};
    if (disc_test::tool_available("chdman") && identity_test::make_chd(dir / "game.cue", dir / "game.chd"))
        images.push_back(dir / "game.chd");
    for (const fs::path &image : images) {
        SCOPED_TRACE(image.filename().string());
        bool failed = false;
        const DiscIdentity whole = identify_failing(image, -1, &failed);
        ASSERT_TRUE(whole.iso9660 && whole.serial_match && whole.crc_computed) << whole.error;
        int said = 0;
        for (long n = 0;; ++n) {
            const DiscIdentity id = identify_failing(image, n, &failed);
            if (!failed) break;
            SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
            if (id.no_memory) {
                ++said;
                EXPECT_EQ(id.error, image.string() + ": not enough memory to check the disc image.");
                EXPECT_FALSE(id.opened || id.iso9660 || id.serial_match || id.crc_computed);
                EXPECT_FALSE(id.netplay_ok);
                continue;
            }
            EXPECT_EQ(id.error, whole.error);
            EXPECT_EQ(id.layout_problem, whole.layout_problem);
            EXPECT_EQ(id.boot_serial, whole.boot_serial);
            EXPECT_EQ(id.serial_match, whole.serial_match);
            EXPECT_EQ(id.toc_fingerprint, whole.toc_fingerprint);
            EXPECT_EQ(id.image_crc32, whole.image_crc32);
        }
        EXPECT_GT(said, 0);
    }
}

// Mounting the disc: each allocation failing in turn, the open never throws
// (a throw ends the program from the CD-ROM's plain functions); it mounts the
// whole disc or none, and with memory enough it mounts.
TEST(DiscIdentityAlloc, AMountWithAnAllocationFailingMountsTheDiscOrNone) {
    disc_test::ScratchDir dir{"mount_alloc"};
    const std::vector<u8> iso = identity_test::game_iso(kSystemCnf, 200, "ALLOC");
    disc_test::write_file(dir / "data.bin", disc_test::wrap_mode2(iso));
    disc_test::write_text(dir / "game.cue", "FILE data.bin BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n");
    const std::string cue = (dir / "game.cue").string();
    void *whole = iso_open(cue.c_str());
    ASSERT_NE(whole, nullptr);
    const int sectors = iso_sector_count(whole);
    iso_close(whole);
    for (long n = 0;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
        void *handle = nullptr;
        bool threw = false;
        const bool failed = fail_allocation::failing(n, [&] {
            try {
                handle = iso_open(cue.c_str());
            } catch (...) {
                threw = true;
            }
        });
        EXPECT_FALSE(threw);
        if (handle) EXPECT_EQ(iso_sector_count(handle), sectors);
        iso_close(handle);
        if (!failed) break;
    }
    void *again = iso_open(cue.c_str());
    EXPECT_NE(again, nullptr);
    iso_close(again);
}

}  // namespace
