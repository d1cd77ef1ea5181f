/*
 * Checks the C-style disc interface, first answering straight from the reader and then with a set
 * of fake hooks that add sectors and tracks and alter data. The hooks capture nothing and share
 * one global state object: a test sets its inputs there, calls the interface, and then reads the
 * counters the hooks left behind. The fixture resets that state and opens a fresh 40-sector raw
 * image before each test, and removes the hooks afterwards.
 */
#include "iso.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "disc_test_util.h"
#include "iso_reader.h"

namespace {

// A stand-in mod runtime: appended extents from `extent_start` to
// `extent_end`, and `cdda_tracks` appended CD-DA tracks of 100 sectors each
// starting at 1000, the first held in memory and the rest mapped onto the image.
struct FakeMods {
    u32 extent_start = 0;
    u32 extent_end = 0;
    int cdda_tracks = 0;
    // This and the fields below are records that the hooks write and the tests read. The three
    // fields above are inputs, and zero in them means that nothing is appended.
    int extent_reads = 0;
    int patches = 0;
    u32 last_patch_length = 0;
    int spans_begun = 0;
    std::vector<std::pair<int, u32>> spans_ended;
};
FakeMods g_mods;

// The hooks are given by position, so their order must follow the members of IsoHooks.
const IsoHooks kFakeHooks = {
    [] { return g_mods.extent_start; },
    [](u32 count) { return (g_mods.extent_start != 0 && g_mods.extent_end > count) ? g_mods.extent_end : count; },
    [](u32 lba, int raw, u8 *dst, u32 length) -> int {
        // Counted before any check, so a zero here proves that the hook was not called at all, not
        // merely that it declined.
        ++g_mods.extent_reads;
        // The range is half open: with 40 and 60, LBA 40 is served and 60 is not. Returning 0
        // leaves the sector to the reader.
        if (g_mods.extent_start == 0 || lba < g_mods.extent_start || lba >= g_mods.extent_end) return 0;
        if (length < (raw ? 2352u : 2048u)) return 0;
        std::memset(dst, 0xE7, raw ? 2352 : 2048);
        return 1;
    },
    [](u32, int, u8 *data, u32 length) {
        ++g_mods.patches;
        g_mods.last_patch_length = length;
        // Flipping the first byte makes a patch visible, and a second patch of the same buffer
        // would undo it.
        data[0] ^= 0xFF;
    },
    [] { return g_mods.cdda_tracks == 0 ? 0 : g_mods.cdda_tracks + 1; },
    [](int track) -> u32 {
        if (g_mods.cdda_tracks == 0) return 0;
        // Track 0 asks for the end of the last track: 1300 with three tracks. Appended tracks are
        // numbered from 2, as track 1 belongs to the image.
        if (track == 0) return 1000u + 100u * u32(g_mods.cdda_tracks);
        if (track == 1) return 0;
        if (track - 2 >= g_mods.cdda_tracks) return 0;
        return 1000u + 100u * u32(track - 2);
    },
    [](u32 lba, u8 *dst, u32 length, u32 *source) -> int {
        if (length < 2352 || lba < 1000 || lba >= 1000u + 100u * u32(g_mods.cdda_tracks)) return 0;
        if (lba < 1100) {
            std::memset(dst, 0xA5, 2352);
            return 1;
        }
        *source = lba - 1100;
        // The result says who supplies the sector: 0 for nobody, 1 when `dst` is already filled, 2
        // when the caller must read image sector `*source`. LBA 1105 gives source 5.
        return 2;
    },
    [] {
        ++g_mods.spans_begun;
        return u64(1234);
    },
    [](int kind, u64 start, u32 lba) {
        // The token handed out at the start of a span must come back unchanged at its end.
        EXPECT_EQ(start, 1234u);
        g_mods.spans_ended.push_back({kind, lba});
    },
};

class IsoInterfaceTest : public testing::Test {
protected:
    disc_test::ScratchDir dir{"iso_if"};
    std::vector<u8> raw_image;
    void *handle = nullptr;

    void SetUp() override {
        g_mods = FakeMods{};
        raw_image = disc_test::wrap_mode2(disc_test::pattern_bytes(40 * 2048, 4));
        disc_test::write_file(dir / "game.bin", raw_image);
        handle = iso_open((dir / "game.bin").c_str());
        ASSERT_NE(handle, nullptr);
    }
    // The hook setting outlives the fixture, so it is cleared here. TearDown also runs when SetUp
    // fails, in which case the handle closed is null.
    void TearDown() override {
        iso_close(handle);
        iso_set_hooks(nullptr);
    }
};

TEST_F(IsoInterfaceTest, WithoutModsAnswersAsTheReader) {
    iso_set_hooks(nullptr);
    EXPECT_EQ(iso_track_count(handle), 1);
    EXPECT_EQ(iso_sector_count(handle), 40);
    EXPECT_EQ(iso_track_start_lba(handle, 1), 0);
    EXPECT_EQ(iso_track_is_audio(handle, 1), 0);
    EXPECT_EQ(iso_cdda_track_count(handle), 1);
    EXPECT_EQ(iso_cdda_sector_count(handle), 40);
    u8 buf[2352];
    ASSERT_EQ(iso_read_raw_sector(handle, 7, buf, sizeof(buf)), 1);
    EXPECT_EQ(std::memcmp(buf, &raw_image[7 * 2352], 2352), 0);
    ASSERT_EQ(iso_read_cdda_sector(handle, 8, buf, sizeof(buf)), 1);
    EXPECT_EQ(std::memcmp(buf, &raw_image[8 * 2352], 2352), 0);
    ASSERT_EQ(iso_read_sector(handle, 7, buf, 2048), 1);
    EXPECT_EQ(std::memcmp(buf, &raw_image[7 * 2352 + 24], 2048), 0);
    // The image ends at LBA 39, so 40 is the first one refused.
    EXPECT_EQ(iso_read_sector(handle, 40, buf, 2048), 0);
    int valid = 0;
    u8 q[12];
    ASSERT_EQ(iso_read_subq(handle, 0, q, 12, &valid), 1);
    EXPECT_EQ(valid, 1);
    EXPECT_EQ(q[10], 0x20);
    EXPECT_EQ(q[11], 0x30);
}

TEST_F(IsoInterfaceTest, NullHandlesAndShortBuffersNeverReachTheMods) {
    iso_set_hooks(&kFakeHooks);
    u8 buf[2352];
    // 7 is a value the interface has no reason to write, so finding it unchanged shows that the
    // refused calls left `valid` alone.
    int valid = 7;
    u8 q[12];
    // Each buffer is one byte short of what its call needs: 2048, 2352 and 12 bytes.
    EXPECT_EQ(iso_read_sector(handle, 0, buf, 2047), 0);
    EXPECT_EQ(iso_read_raw_sector(handle, 0, buf, 2351), 0);
    EXPECT_EQ(iso_read_sector(nullptr, 0, buf, 2048), 0);
    EXPECT_EQ(iso_read_raw_sector(handle, 0, nullptr, 2352), 0);
    EXPECT_EQ(iso_read_subq(handle, 0, q, 11, &valid), 0);
    EXPECT_EQ(iso_read_subq(handle, 0, q, 12, nullptr), 0);
    EXPECT_EQ(iso_read_subq(nullptr, 0, q, 12, &valid), 0);
    EXPECT_EQ(valid, 7);
    // Arguments are checked before any hook runs, so a refused call is neither timed nor offered
    // to the mods.
    EXPECT_EQ(g_mods.extent_reads, 0);
    EXPECT_EQ(g_mods.spans_begun, 0);

    EXPECT_EQ(iso_sector_count(nullptr), 0);
    // A null handle still reports one data track at LBA 0, but with no sectors.
    EXPECT_EQ(iso_track_count(nullptr), 1);
    EXPECT_EQ(iso_track_start_lba(nullptr, 1), 0);
    EXPECT_EQ(iso_track_is_audio(nullptr, 1), 0);
    EXPECT_EQ(iso_cdda_track_count(nullptr), 1);
    EXPECT_EQ(iso_cdda_sector_count(nullptr), 0);
    iso_close(nullptr);
    EXPECT_EQ(iso_open((dir / "none.bin").c_str()), nullptr);
}

TEST_F(IsoInterfaceTest, ReadsAreTimedThenPatched) {
    iso_set_hooks(&kFakeHooks);
    u8 buf[2352];
    ASSERT_EQ(iso_read_sector(handle, 3, buf, 2048), 1);
    // User data starts 24 bytes into the raw sector, and the patch is applied to the 2048 bytes
    // returned, not to the raw form.
    EXPECT_EQ(buf[0], u8(raw_image[3 * 2352 + 24] ^ 0xFF));
    EXPECT_EQ(g_mods.last_patch_length, 2048u);
    ASSERT_EQ(iso_read_raw_sector(handle, 4, buf, 2352), 1);
    EXPECT_EQ(g_mods.last_patch_length, 2352u);
    EXPECT_EQ(iso_read_raw_sector(handle, 99, buf, 2352), 0);  // failed: timed, not patched
    EXPECT_EQ(g_mods.patches, 2);
    // Three reads give three spans but only two patches, because a read that fails has no data to
    // patch.
    ASSERT_EQ(g_mods.spans_ended.size(), 3u);
    EXPECT_EQ(g_mods.spans_ended[0], (std::pair<int, u32>{kIsoSpanDiscRead, 3}));
    EXPECT_EQ(g_mods.spans_ended[2], (std::pair<int, u32>{kIsoSpanDiscRead, 99}));
}

TEST_F(IsoInterfaceTest, AppendedExtentsFormAnExtraDataTrack) {
    // The extents start right after the 40 image sectors and bring the total to 60. The new track
    // has no gap, so its pregap and start are both 40.
    g_mods.extent_start = 40;
    g_mods.extent_end = 60;
    iso_set_hooks(&kFakeHooks);
    EXPECT_EQ(iso_track_count(handle), 2);
    EXPECT_EQ(iso_track_start_lba(handle, 2), 40);
    EXPECT_EQ(iso_track_pregap_lba(handle, 2), 40);
    EXPECT_EQ(iso_track_is_audio(handle, 2), 0);
    EXPECT_EQ(iso_sector_count(handle), 60);
    EXPECT_EQ(iso_cdda_track_count(handle), 2);
    EXPECT_EQ(iso_cdda_sector_count(handle), 60);

    u8 buf[2352];
    ASSERT_EQ(iso_read_raw_sector(handle, 45, buf, 2352), 1);
    EXPECT_EQ(buf[0], 0xE7 ^ 0xFF);  // patched after the extent read
    EXPECT_EQ(buf[1], 0xE7);

    u8 q[12];
    int valid = 0;
    ASSERT_EQ(iso_read_subq(handle, 40, q, 12, &valid), 1);
    EXPECT_EQ(valid, 1);
    // Absolute time is 40 + 150 = 190 sectors, or 00:02:40. The comparison stops before the two
    // CRC bytes.
    const u8 expected_head[10] = {0x41, 0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0x02, 0x40, 0x00};
    EXPECT_EQ(std::memcmp(q, expected_head, 10), 0);
    // Beyond the extents the reader answers for its own (last) track.
    ASSERT_EQ(iso_read_subq(handle, 60, q, 12, &valid), 1);
    EXPECT_EQ(q[1], 0x01);
}

TEST_F(IsoInterfaceTest, AppendedCddaTracksFormTheirOwnView) {
    g_mods.cdda_tracks = 3;
    iso_set_hooks(&kFakeHooks);
    // One image track plus three appended ones.
    EXPECT_EQ(iso_cdda_track_count(handle), 4);
    EXPECT_EQ(iso_cdda_track_start_lba(handle, 1), 0);
    EXPECT_EQ(iso_cdda_track_is_audio(handle, 1), 0);
    for (int t = 2; t <= 4; ++t) {
        EXPECT_EQ(iso_cdda_track_is_audio(handle, t), 1) << t;
        EXPECT_EQ(iso_cdda_track_start_lba(handle, t), 1000 + 100 * (t - 2)) << t;
        EXPECT_EQ(iso_cdda_track_pregap_lba(handle, t), 1000 + 100 * (t - 2)) << t;
    }
    EXPECT_EQ(iso_cdda_track_is_audio(handle, 5), 0);
    EXPECT_EQ(iso_cdda_track_start_lba(handle, 5), 0);
    EXPECT_EQ(iso_cdda_sector_count(handle), 1300);
    EXPECT_EQ(iso_track_count(handle), 1);  // the data view is unchanged

    u8 buf[2352];
    ASSERT_EQ(iso_read_cdda_sector(handle, 1050, buf, 2352), 1);
    EXPECT_EQ(buf[0], 0xA5);
    ASSERT_EQ(iso_read_cdda_sector(handle, 1105, buf, 2352), 1);  // mapped to image LBA 5, unpatched
    EXPECT_EQ(std::memcmp(buf, &raw_image[5 * 2352], 2352), 0);
    // LBA 500 lies past the 40 image sectors and before the first appended track at 1000, so
    // neither side has it.
    EXPECT_EQ(iso_read_cdda_sector(handle, 500, buf, 2352), 0);
    EXPECT_EQ(iso_read_cdda_sector(handle, 1050, buf, 2351), 0);
    EXPECT_EQ(g_mods.patches, 0);
    // CD-DA reads skip both the timing and the patch hooks, unlike the data reads above.
    EXPECT_TRUE(g_mods.spans_ended.empty());
}

}  // namespace
