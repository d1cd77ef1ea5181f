/*
 * Checks disc_content_sha256 by building small disc images in a scratch directory and comparing
 * its result with the SHA-256 of the one file whose bytes it should cover. A fixture writes the
 * images, and its digest helper also checks that the return value and the output string agree. The
 * tests that need a CHD make it with chdman and are skipped without that tool.
 */
#include "disc_digest.h"

#include <gtest/gtest.h>

#include "disc_test_util.h"
#include "identity_test_util.h"
#include "iso_reader.h"

namespace {

namespace fs = std::filesystem;
using identity_test::sha256sum;
using VexilCastV4::disc_content_sha256;

class DiscDigestTest : public testing::Test {
protected:
    disc_test::ScratchDir dir{"digest"};

    // data.bin (raw data track), audio.bin, game.cue.
    fs::path write_set() {
        disc_test::write_file(dir / "data.bin", disc_test::wrap_mode2(identity_test::game_iso("BOOT=cdrom:\\X;1\n", 40)));
        disc_test::write_file(dir / "audio.bin", disc_test::pattern_bytes(20 * 2352, 7));
        disc_test::write_text(dir / "game.cue",
                              "FILE data.bin BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n"
                              "FILE audio.bin BINARY\n TRACK 02 AUDIO\n  INDEX 01 00:00:00\n");
        return dir / "game.cue";
    }

    // The output starts as "stale", so a failing call that leaves it alone breaks the expectation
    // below. Success must give a digest and failure must clear it; the empty path is the one input
    // that may succeed without a digest.
    static std::string digest_of(const fs::path &path, std::string *err = nullptr) {
        std::string out = "stale";
        std::string error;
        const bool ok = disc_content_sha256(path, out, &error);
        if (err) *err = error;
        EXPECT_EQ(ok, !out.empty() || path.empty()) << path;
        return out;
    }
};

TEST_F(DiscDigestTest, CueSetHashesOnlyItsDataTrackFile) {
    const fs::path cue = write_set();
    const std::string expected = sha256sum(dir / "data.bin");
    ASSERT_EQ(expected.size(), 64u);
    EXPECT_EQ(digest_of(cue), expected);
    EXPECT_EQ(digest_of(dir / "data.bin"), expected);
    EXPECT_EQ(digest_of(dir / "audio.bin"), expected);  // through its owning sheet

    // A new seed changes the audio bytes and nothing else, so an unchanged digest shows that the
    // second track is left out.
    disc_test::write_file(dir / "audio.bin", disc_test::pattern_bytes(20 * 2352, 8));
    EXPECT_EQ(digest_of(cue), expected);

    // A sheet that falls back to one image hashes that image.
    disc_test::write_text(dir / "broken.cue", "FILE gone.bin BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n");
    // The image is found because it shares its stem with broken.cue, whose own FILE does not
    // exist.
    disc_test::write_file(dir / "broken.img", {9, 9, 9});
    EXPECT_EQ(digest_of(dir / "broken.cue"), sha256sum(dir / "broken.img"));
}

TEST_F(DiscDigestTest, OneTrackChdHashesTheRawSectorsOfItsBin) {
    if (!disc_test::tool_available("chdman")) GTEST_SKIP() << "chdman is not installed";
    disc_test::write_file(dir / "data.bin", disc_test::wrap_mode2(identity_test::game_iso("BOOT=cdrom:\\X;1\n", 60)));
    disc_test::write_text(dir / "one.cue", "FILE data.bin BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n");
    ASSERT_TRUE(identity_test::make_chd(dir / "one.cue", dir / "one.chd"));
    // The expected value is that of the uncompressed bin, so the digest has to come from decoded
    // sectors and not from the stored bytes of the CHD file.
    const std::string digest = digest_of(dir / "one.chd");
    EXPECT_EQ(digest, sha256sum(dir / "data.bin"));
    EXPECT_EQ(digest.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST_F(DiscDigestTest, EmptyPathSucceedsWithoutDigest) {
    std::string out = "stale";
    EXPECT_TRUE(disc_content_sha256("", out, nullptr));
    EXPECT_TRUE(out.empty());
}

TEST_F(DiscDigestTest, FailuresNameTheFullPath) {
    if (!disc_test::tool_available("chdman")) GTEST_SKIP() << "chdman is not installed";
    disc_test::write_text(dir / "text.chd", std::string(4096, 'x'));

    // A CHD whose later hunks no longer decode while its first ones do.
    disc_test::write_file(dir / "data.bin",
                          disc_test::wrap_mode2(identity_test::game_iso("BOOT=cdrom:\\X;1\n", 400)));
    disc_test::write_text(dir / "one.cue", "FILE data.bin BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n");
    ASSERT_TRUE(identity_test::make_chd(dir / "one.cue", dir / "bad.chd"));
    std::vector<u8> chd = disc_test::read_file(dir / "bad.chd");
    for (std::size_t i = chd.size() / 2; i < chd.size() * 3 / 4; ++i) chd[i] = 0xFF;
    disc_test::write_file(dir / "bad.chd", chd);
    {
        // The damaged file must still open and give sector 0. Otherwise the digest would fail at
        // its start, with the "cannot decode" message that text.chd gets, and the "cannot finish
        // decoding" case below would test nothing new.
        PS1::ISOReader reader;
        ASSERT_TRUE(reader.Open((dir / "bad.chd").string()));
        u8 sector[2352];
        ASSERT_TRUE(reader.ReadRawSector(0, sector));
    }

    const struct {
        fs::path path;
        std::string error;
    } cases[] = {
        {dir / "none.bin", (dir / "none.bin").string() + ": no such file"},
        {dir / "text.chd", "cannot decode image fingerprint: " + (dir / "text.chd").string()},
        {dir / "bad.chd", "cannot finish decoding image fingerprint: " + (dir / "bad.chd").string()},
        // Opens as a regular file, but reading its first bytes fails.
        {"/proc/self/mem", "cannot finish fingerprinting image: /proc/self/mem"},
    };
    for (const auto &c : cases) {
        std::string out = "stale", err;
        EXPECT_FALSE(disc_content_sha256(c.path, out, &err)) << c.path;
        EXPECT_TRUE(out.empty()) << c.path;
        EXPECT_EQ(err, c.error);
        // The error pointer may be null on failure too; writing the message without a check would
        // crash here.
        EXPECT_FALSE(disc_content_sha256(c.path, out, nullptr));
    }
}

}  // namespace
