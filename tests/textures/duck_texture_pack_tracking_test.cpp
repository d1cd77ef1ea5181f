// Uploads followed over a synthetic VRAM: snapshots under their budgets,
// cuts by later writes, copies, and the carry-over to a reloaded pack.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "duck_pack_test_util.h"
#include "duck_texture_pack.h"
#include "test_temp_dir.h"

namespace duck_texture_pack_tracking_test {

using namespace duck_pack_test;
using duck_pack::Rect;

// Drives texture upload tracking against a generated VRAM image and checks what the pack holds
// after each step. A tracked upload adds a rectangle to the pack's uploads and a snapshot of its
// words to the sources. Later writes drop or cut the rectangles, and a snapshot stays only while
// some rectangle still points at it. The copy, savestate and reload tests pass that state through
// a VRAM copy, a blob or a second pack, and expect_consistent recounts the totals along the way.
// The image is the same on each run, since its words come from a fixed multiplicative hash of the
// index.
std::vector<u16> make_vram(u32 seed = 1) {
    std::vector<u16> vram(HD_TEXTURE_VRAM_WORDS);
    for (u32 i = 0; i < vram.size(); ++i) vram[i] = u16((i + seed) * 2654435761u >> 13);
    return vram;
}

// The same name gives the same folder for the whole run and nothing empties it here, so the cases
// of one loop share a folder on disk while each creates its own pack.
fs::path pack_dir(const std::string &name) {
    const fs::path dir = vx_test_process_dir("duck_tracking_") / name;
    fs::create_directories(dir);
    return dir;
}

// The image length is passed in 16-bit words, not bytes. The tests read 1 as tracked and 0 as
// refused.
int track(DuckTexturePack *pack, const std::vector<u16> &vram, u16 x, u16 y, u16 w, u16 h) {
    return duck_texture_pack_track_upload(pack, x, y, w, h, vram.data(), vram.size());
}

// The counters equal a walk of the sources, and every upload's source is live.
void expect_consistent(const DuckTexturePack &pack) {
    // Bytes are counted per snapshot, two for each VRAM word, and not per upload: a 64x8 snapshot
    // cut into four bands still counts 1024 bytes once.
    u64 bytes = 0, usages = 0;
    for (const auto &source : pack.sources) {
        bytes += 2ull * source->rect.w * source->rect.h;
        usages += source->usages.size();
    }
    EXPECT_EQ(pack.snapshot_bytes, bytes);
    EXPECT_EQ(pack.usage_count, usages);
    for (const auto &upload : pack.uploads)
        EXPECT_NE(std::find(pack.sources.begin(), pack.sources.end(), upload.source), pack.sources.end());
}

// Keeps the order of the uploads, which the band test relies on when it compares index by index.
std::vector<Rect> upload_rects(const DuckTexturePack &pack) {
    std::vector<Rect> rects;
    for (const auto &upload : pack.uploads) rects.push_back(upload.rect);
    return rects;
}

bool same(const Rect &a, const Rect &b) { return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h; }

// Tracking accepts only a rectangle that is not empty and lies inside the 1024x512 words, yet a
// refused write still invalidates what it reaches after wrapping. Columns 1000 to 1029 come back
// as 0 to 5, and rows 510 to 513 come back as 0 and 1, so both touch the 8x8 upload at the origin.
TEST(DuckTracking, TracksInsideVramAndInvalidatesEitherWay) {
    struct Case {
        u16 x, y, w, h;
        int tracked;
        bool drops_corner;  // the write also reaches the upload at (0, 0)
    };
    const Case cases[] = {
        {10, 10, 1, 1, 1, false},
        {10, 10, 0, 5, 0, false},
        {1000, 0, 30, 4, 0, true},  // wraps onto column 0 when invalidating
        {0, 510, 4, 4, 0, true},
    };
    const std::vector<u16> vram = make_vram();
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.w << "x" << c.h);
        Pack pack = create(pack_dir("basics"));
        ASSERT_EQ(track(pack.get(), vram, 0, 0, 8, 8), 1);
        EXPECT_EQ(track(pack.get(), vram, c.x, c.y, c.w, c.h), c.tracked);
        // The upload at the origin counts as one. The 1x1 case gives 2, the zero-width case 1, and
        // the two wrapping cases 1 + 0 - 1 = 0, because an upload is dropped whole when it is hit
        // under the default split limit.
        const std::size_t expected = 1 + c.tracked - (c.drops_corner ? 1 : 0);
        ASSERT_EQ(pack->uploads.size(), expected);
        if (c.tracked)
            EXPECT_EQ(pack->uploads.back().source->hash,
                      duck_texture_hash_rect(vram.data(), vram.size(), c.x, c.y, c.w, c.h));
        expect_consistent(*pack);
    }
}

// Two 64x8 strips, one right below the other, may merge into a single 64x16 upload. That needs a
// height limit that admits all 16 rows and a first strip that no draw has matched and no write has
// cut.
TEST(DuckTracking, CoalescesStripsOnlyWithinTheLimitIntoFreshUntouchedUploads) {
    struct Case {
        const char *name;
        u16 height_limit;
        int touch;  // 0 none, 1 a draw used the first strip, 2 a write cut it
        std::size_t uploads;
    };
    const Case cases[] = {
        {"limits at 0", 0, 0, 2},
        {"height 16", 16, 0, 1},
        {"touched", 16, 1, 2},
        {"cut", 16, 2, 5},  // four bands of the first strip, then the second
    };
    const std::vector<u16> vram = make_vram();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Pack pack = create(pack_dir("coalesce"));
        pack->config.MaxVRAMWriteCoalesceHeight = c.height_limit;
        // Without one allowed split, the write in the last case would remove the first strip
        // instead of leaving four bands of it.
        pack->config.MaxVRAMWriteSplits = 1;
        ASSERT_EQ(track(pack.get(), vram, 0, 0, 64, 8), 1);
        if (c.touch == 1) {
            const HdTextureDrawQuery query{0, 0, DUCK_TEXTURE_C16, 0, 3, 0, 3, 0, 0, vram.data(), vram.size()};
            u64 count = 0;
            // Called only for its effect on the strip: no room for parts is passed and the result
            // is not read.
            duck_texture_pack_match_parts(pack.get(), &query, 0, nullptr, 0, &count);
        } else if (c.touch == 2) {
            // The hole at (30, 4) leaves rows 0 to 3, rows 5 to 7, and the pieces left and right
            // of it in row 4.
            duck_texture_pack_invalidate(pack.get(), 30, 4, 1, 1);
        }
        ASSERT_EQ(track(pack.get(), vram, 0, 8, 64, 8), 1);
        ASSERT_EQ(pack->uploads.size(), c.uploads);
        // A merge must leave one snapshot hashed over all 16 rows. A hash of either strip alone
        // would not describe the merged rectangle.
        if (c.uploads == 1) {
            EXPECT_TRUE(same(pack->uploads[0].rect, Rect{0, 0, 64, 16}));
            EXPECT_EQ(pack->sources.size(), 1u);
            EXPECT_EQ(pack->uploads[0].source->hash, duck_texture_hash_rect(vram.data(), vram.size(), 0, 0, 64, 16));
        }
        expect_consistent(*pack);
    }
}

TEST(DuckTracking, CaptureOverTheBudgetEvictsTheOldestAndWhatRefersToIt) {
    const std::vector<u16> vram = make_vram();
    Pack pack = create(pack_dir("budget"));
    // Room for exactly three 64x8 snapshots of 1024 bytes, 3072 in all. Reaching the limit is
    // allowed; only the fourth snapshot forces an eviction.
    pack->snapshot_budget_bytes = 3 * 2 * 64 * 8;
    pack->config.MaxVRAMWriteSplits = 1;
    ASSERT_EQ(track(pack.get(), vram, 0, 0, 64, 8), 1);
    duck_texture_pack_invalidate(pack.get(), 10, 2, 1, 1);  // the oldest now lies in four bands
    ASSERT_EQ(pack->uploads.size(), 4u);
    ASSERT_EQ(track(pack.get(), vram, 0, 100, 64, 8), 1);
    ASSERT_EQ(track(pack.get(), vram, 0, 200, 64, 8), 1);
    expect_consistent(*pack);
    ASSERT_EQ(track(pack.get(), vram, 0, 300, 64, 8), 1);
    // Before the fourth upload there were 4 + 1 + 1 = 6 rectangles. Evicting the oldest snapshot
    // takes all four of its bands along, since a band left behind would point at a source that is
    // gone, and the new upload makes three.
    ASSERT_EQ(pack->uploads.size(), 3u);
    EXPECT_EQ(pack->uploads[0].rect.y, 100u);
    EXPECT_EQ(pack->sources.size(), 3u);
    expect_consistent(*pack);

    // More than the whole budget: refused, nothing evicted.
    EXPECT_EQ(track(pack.get(), vram, 512, 0, 64, 32), 0);
    EXPECT_EQ(pack->last_error, "upload snapshot exceeds bounded authoring budget");
    EXPECT_EQ(pack->uploads.size(), 3u);
    EXPECT_EQ(pack->sources.size(), 3u);
    expect_consistent(*pack);
}

// The number of snapshots has its own limit of 8192, apart from the byte budget: these one-word
// snapshots come to only 16384 bytes.
TEST(DuckTracking, LiveSourcesAreBoundedByCount) {
    const std::vector<u16> vram = make_vram();
    Pack pack = create(pack_dir("count"));
    // Fills rows 0 to 7 with one-word uploads, none overlapping another, so nothing is lost to
    // invalidation while the count grows.
    for (u32 i = 0; i < 8192; ++i) ASSERT_EQ(track(pack.get(), vram, u16(i % 1024), u16(i / 1024), 1, 1), 1);
    ASSERT_EQ(pack->sources.size(), 8192u);
    // Row 100 is still untouched, so the upload at (0, 0) can only disappear through the count
    // limit, which leaves (1, 0) as the oldest.
    ASSERT_EQ(track(pack.get(), vram, 0, 100, 1, 1), 1);
    EXPECT_EQ(pack->sources.size(), 8192u);
    EXPECT_EQ(pack->uploads.size(), 8192u);
    EXPECT_TRUE(same(pack->uploads.front().rect, Rect{1, 0, 1, 1}));
    expect_consistent(*pack);
}

TEST(DuckTracking, TheSameRectangleAgainReplacesItsSource) {
    std::vector<u16> vram = make_vram();
    Pack pack = create(pack_dir("again"));
    ASSERT_EQ(track(pack.get(), vram, 64, 64, 16, 16), 1);
    // The word at column 70, row 65 lies inside the 16x16 rectangle, so a snapshot kept from the
    // first upload would fail the hash check below.
    vram[65 * 1024 + 70] ^= 0x1234;
    ASSERT_EQ(track(pack.get(), vram, 64, 64, 16, 16), 1);
    ASSERT_EQ(pack->uploads.size(), 1u);
    ASSERT_EQ(pack->sources.size(), 1u);
    EXPECT_EQ(pack->sources[0]->hash, duck_texture_hash_rect(vram.data(), vram.size(), 64, 64, 16, 16));
    expect_consistent(*pack);
}

// Copying the tracking gives the target snapshots of its own, owned by the target. Whether the
// dump history is shared and the usages become pending again depends on whether both packs have
// the same root folder.
TEST(DuckTracking, CarriesTrackingOverToAReloadedPack) {
    const std::vector<u16> vram = make_vram();
    const fs::path root = pack_dir("carry_a"), other = pack_dir("carry_b");
    Pack src = create(root);
    ASSERT_EQ(track(src.get(), vram, 0, 0, 32, 32), 1);
    ASSERT_EQ(track(src.get(), vram, 100, 0, 16, 16), 1);
    // The usage is added by hand, so the counter has to be raised with it; expect_consistent
    // compares the two in the copies.
    src->sources[0]->usages.push_back(duck_pack::SourceUsage{});
    ++src->usage_count;

    Pack same_root = create(root);
    ASSERT_EQ(duck_texture_pack_copy_tracking(same_root.get(), src.get()), 1);
    EXPECT_EQ(same_root->dump_history, src->dump_history);
    ASSERT_EQ(same_root->uploads.size(), 2u);
    // The snapshots must be separate objects, because each names the pack that owns it and the two
    // packs are destroyed independently.
    EXPECT_NE(same_root->uploads[0].source, src->uploads[0].source);
    EXPECT_EQ(same_root->uploads[0].source->owner, same_root.get());
    EXPECT_EQ(same_root->uploads[0].source->dirty, 0);
    EXPECT_EQ(same_root->revision, 2u);
    expect_consistent(*same_root);

    Pack moved = create(other);
    ASSERT_EQ(duck_texture_pack_copy_tracking(moved.get(), src.get()), 1);
    EXPECT_NE(moved->dump_history, src->dump_history);
    EXPECT_EQ(moved->uploads[0].source->dirty, 1);  // its usages are owed to the new folder
    // The second source has no usages, so even a new folder is owed nothing for it.
    EXPECT_EQ(moved->uploads[1].source->dirty, 0);
    DuckTexturePackInfo info{};
    duck_texture_pack_get_info(moved.get(), &info);
    EXPECT_EQ(info.pending_sources, 1u);
    EXPECT_EQ(info.pending_usages, 1u);
    // The snapshots take 2 * (1024 + 256) = 2560 bytes, and the copy has to count them again in
    // the target.
    EXPECT_EQ(info.snapshot_bytes, 2u * (32 * 32 + 16 * 16));
    expect_consistent(*moved);

    Pack small = create(other);
    ASSERT_EQ(track(small.get(), vram, 500, 300, 4, 4), 1);
    // 2048 bytes hold the 32x32 snapshot but not the 16x16 one as well. The copy must fail as a
    // whole and leave the target's own upload and revision as they were.
    small->snapshot_budget_bytes = 2 * 32 * 32;
    const u64 revision = small->revision;
    EXPECT_EQ(duck_texture_pack_copy_tracking(small.get(), src.get()), 0);
    EXPECT_EQ(small->revision, revision);
    ASSERT_EQ(small->uploads.size(), 1u);
    EXPECT_EQ(small->uploads[0].rect.x, 500u);

    // Copying a pack onto itself succeeds and keeps its two uploads, which clearing the target
    // before reading the source would lose.
    EXPECT_EQ(duck_texture_pack_copy_tracking(src.get(), src.get()), 1);
    EXPECT_EQ(duck_texture_pack_copy_tracking(nullptr, src.get()), 0);
    EXPECT_EQ(duck_texture_pack_copy_tracking(src.get(), nullptr), 0);
    EXPECT_EQ(src->uploads.size(), 2u);
}

// The blob a savestate keeps: bands that cuts left share their one snapshot
// and come back with it, whatever no upload uses is left out, and every
// field that does not fit the pack or itself refuses the whole blob.
TEST(DuckTracking, TrackingStateRoundTripsBandsAndRefusesWhatDoesNotFit) {
    const std::vector<u16> vram = make_vram();
    Pack pack = create(pack_dir("state"));
    pack->config.MaxVRAMWriteSplits = 2;
    ASSERT_EQ(track(pack.get(), vram, 64, 0, 64, 64), 1);
    ASSERT_EQ(track(pack.get(), vram, 300, 200, 16, 1), 1);
    // Cuts the 64x64 upload into four bands that share one snapshot; with the 16x1 upload that
    // makes five rectangles over two sources.
    duck_texture_pack_invalidate(pack.get(), 96, 32, 1, 1);
    ASSERT_EQ(pack->uploads.size(), 5u);
    u8 *saved = nullptr;
    u64 length = 0;
    ASSERT_EQ(duck_texture_pack_tracking_state_save(pack.get(), &saved, &length), 1);
    // The save hands over a buffer that the caller releases with free, so the bytes are copied out
    // first and the later checks work on the copy.
    const std::vector<u8> blob(saved, saved + length);
    std::free(saved);
    // A 16-byte header, each snapshot as 16 bytes plus its words, and 16 bytes per upload: 16 +
    // 8208 + 48 + 80 = 8352. Storing the words once per band would add 3 * 8192.
    EXPECT_EQ(blob.size(), 16u + (16 + 2 * 64 * 64) + (16 + 2 * 16) + 16 * 5);
    EXPECT_EQ(duck_texture_pack_tracking_state_check(blob.data(), blob.size()), 1);

    Pack loaded = create(pack_dir("state_loaded"));
    // Gives the target something of its own, to show that a load replaces the tracking and does
    // not add to it.
    ASSERT_EQ(track(loaded.get(), vram, 0, 300, 8, 8), 1);
    const u64 revision = loaded->revision;
    ASSERT_EQ(duck_texture_pack_tracking_state_load(loaded.get(), blob.data(), blob.size()), 1);
    EXPECT_EQ(loaded->revision, revision + 1);
    ASSERT_EQ(loaded->uploads.size(), pack->uploads.size());
    for (std::size_t i = 0; i < loaded->uploads.size(); ++i) {
        EXPECT_TRUE(same(loaded->uploads[i].rect, pack->uploads[i].rect)) << i;
        EXPECT_EQ(loaded->uploads[i].splits, pack->uploads[i].splits) << i;
        EXPECT_EQ(loaded->uploads[i].source->hash, pack->uploads[i].source->hash) << i;
        EXPECT_EQ(loaded->uploads[i].source->owner, loaded.get());
    }
    EXPECT_EQ(loaded->uploads[0].source, loaded->uploads[3].source) << "bands share their snapshot";
    EXPECT_EQ(loaded->sources.size(), 2u) << "the upload it had is gone";
    expect_consistent(*loaded);
    // Saving what was loaded must give identical bytes, so the order of snapshots and uploads has
    // to survive the round trip.
    ASSERT_EQ(duck_texture_pack_tracking_state_save(loaded.get(), &saved, &length), 1);
    EXPECT_EQ(std::vector<u8>(saved, saved + length), blob);
    std::free(saved);

    // Each entry flips bits in one byte of a valid blob, so a refusal can be put down to that
    // field. The second snapshot count goes from 2 to 3, and a snapshot reference of 0 or 1
    // becomes 6 or 7, past the two that exist.
    const struct {
        const char *what;
        std::size_t at;
        u8 flip;
    } spoils[] = {
        {"magic", 0, 0x01},
        {"version", 4, 0x03},
        {"more snapshots than the blob holds", 8, 0x01},
        {"a snapshot outside VRAM", 16 + 1, 0x04},  // x = 64 + 1024
        {"a snapshot word", 16 + 16, 0xFF},
        {"an upload of no snapshot", blob.size() - 16, 0x06},
        {"an upload outside its snapshot", blob.size() - 16 + 4, 0xF0},
    };
    for (const auto &c : spoils) {
        std::vector<u8> bad = blob;
        bad[c.at] ^= c.flip;
        EXPECT_EQ(duck_texture_pack_tracking_state_check(bad.data(), bad.size()), 0) << c.what;
        // Loads into a pack that already has tracking, so that the count after the loop shows
        // whether a refused blob disturbed it.
        EXPECT_EQ(duck_texture_pack_tracking_state_load(loaded.get(), bad.data(), bad.size()), 0) << c.what;
    }
    std::vector<u8> cut = blob;
    cut.pop_back();
    EXPECT_EQ(duck_texture_pack_tracking_state_check(cut.data(), cut.size()), 0);
    EXPECT_EQ(loaded->uploads.size(), pack->uploads.size()) << "a refused blob changes nothing";

    // The blob needs 8192 + 32 bytes of snapshots, 32 more than this budget. The blob itself is
    // still valid; it is the pack's limit that refuses it.
    loaded->snapshot_budget_bytes = 2 * 64 * 64;
    EXPECT_EQ(duck_texture_pack_tracking_state_load(loaded.get(), blob.data(), blob.size()), 0) << "over the budget";
    EXPECT_EQ(duck_texture_pack_tracking_state_save(nullptr, &saved, &length), 0);
    // The pointer still held the buffer freed above, so a failed save must reset it or a caller
    // could free it twice.
    EXPECT_EQ(saved, nullptr);
}

// A write across the right and bottom edges becomes four rectangles: columns 1000 to 1023 and 0 to
// 23, each with rows 500 to 511 and 0 to 7. One upload lies in each.
TEST(DuckInvalidation, AWrappedWriteReachesAllFourPieces) {
    const std::vector<u16> vram = make_vram();
    Pack pack = create(pack_dir("pieces"));
    const Rect corners[] = {{1010, 505, 4, 4}, {4, 505, 4, 4}, {1010, 2, 4, 4}, {4, 2, 4, 4}};
    for (const Rect &r : corners) ASSERT_EQ(track(pack.get(), vram, u16(r.x), u16(r.y), u16(r.w), u16(r.h)), 1);
    ASSERT_EQ(track(pack.get(), vram, 30, 2, 4, 4), 1);  // right of the (0, 0, 24, 8) piece
    const u64 revision = pack->revision;
    duck_texture_pack_invalidate(pack.get(), 1000, 500, 48, 20);
    ASSERT_EQ(pack->uploads.size(), 1u);
    EXPECT_EQ(pack->uploads[0].rect.x, 30u);
    // The four pieces count as one write, so the revision rises by one and not by four.
    EXPECT_EQ(pack->revision, revision + 1);
    EXPECT_EQ(pack->sources.size(), 1u);
    expect_consistent(*pack);
}

// The limit counts how often an upload's rectangle has been cut. A hit below the limit leaves the
// parts around the hole; a hit at the limit drops the rectangle.
TEST(DuckInvalidation, CutsIntoBandsUpToTheSplitLimit) {
    const std::vector<u16> vram = make_vram();
    {
        Pack pack = create(pack_dir("splits0"));
        ASSERT_EQ(track(pack.get(), vram, 64, 0, 64, 64), 1);
        duck_texture_pack_invalidate(pack.get(), 96, 32, 1, 1);
        EXPECT_TRUE(pack->uploads.empty());
        EXPECT_TRUE(pack->sources.empty());
        expect_consistent(*pack);
    }
    Pack pack = create(pack_dir("splits1"));
    pack->config.MaxVRAMWriteSplits = 1;
    ASSERT_EQ(track(pack.get(), vram, 64, 0, 64, 64), 1);
    duck_texture_pack_invalidate(pack.get(), 96, 32, 1, 1);
    // The order is above, below, left, right. The upload spans columns 64 to 127 and rows 0 to 63,
    // so a hole at (96, 32) leaves 32 rows above, 31 below, 32 columns to the left and 31 to the
    // right.
    const std::vector<Rect> expected = {{64, 0, 64, 32}, {64, 33, 64, 31}, {64, 32, 32, 1}, {97, 32, 31, 1}};
    const std::vector<Rect> bands = upload_rects(*pack);
    ASSERT_EQ(bands.size(), expected.size());
    for (std::size_t i = 0; i < bands.size(); ++i) {
        EXPECT_TRUE(same(bands[i], expected[i])) << i;
        EXPECT_EQ(pack->uploads[i].splits, 1u);
        EXPECT_EQ(pack->uploads[i].source, pack->uploads[0].source);
    }
    duck_texture_pack_invalidate(pack.get(), 70, 10, 1, 1);  // into the top band, already cut once
    EXPECT_EQ(pack->uploads.size(), 3u);
    // The three remaining bands still use the snapshot, so losing the top one must not release it.
    EXPECT_EQ(pack->sources.size(), 1u);
    expect_consistent(*pack);

    // The high limit shows that the 8x8 upload goes because no part of it lies outside the write,
    // not because its splits ran out.
    pack->config.MaxVRAMWriteSplits = 9;
    ASSERT_EQ(track(pack.get(), vram, 512, 0, 8, 8), 1);
    duck_texture_pack_invalidate(pack.get(), 500, 0, 40, 40);  // covers it whole
    EXPECT_EQ(pack->uploads.size(), 3u);
    expect_consistent(*pack);
}

// A write wider than 1024 or taller than 512 clears all tracking. Row 300 and column 600 both miss
// the upload at the origin, so only a full reset explains its loss.
TEST(DuckInvalidation, OversizedWritesResetAndUntrackedWritesChangeNothing) {
    const std::vector<u16> vram = make_vram();
    const u32 sizes[][2] = {{1025, 1}, {1, 513}};
    for (const auto &size : sizes) {
        Pack pack = create(pack_dir("reset"));
        ASSERT_EQ(track(pack.get(), vram, 0, 0, 8, 8), 1);
        const u64 revision = pack->revision;
        duck_texture_pack_invalidate(pack.get(), 600, 300, size[0], size[1]);
        EXPECT_TRUE(pack->uploads.empty());
        EXPECT_TRUE(pack->sources.empty());
        EXPECT_EQ(pack->revision, revision + 1);
        expect_consistent(*pack);
    }
    Pack pack = create(pack_dir("untracked"));
    ASSERT_EQ(track(pack.get(), vram, 0, 0, 8, 8), 1);
    const u64 revision = pack->revision;
    // Covers columns 320 to 639, clear of the upload, and the revision must stay put so that
    // nothing is taken as changed.
    duck_texture_pack_invalidate(pack.get(), 320, 0, 320, 240);
    EXPECT_EQ(pack->revision, revision);
    EXPECT_EQ(pack->uploads.size(), 1u);
}

TEST(DuckInvalidation, APaletteRowWriteDropsOnlyTheCachedAnswer) {
    const std::vector<u16> vram = make_vram();
    Pack pack = create(pack_dir("palette"));
    ASSERT_EQ(track(pack.get(), vram, 700, 100, 8, 8), 1);
    // A 4-bit texture has 16 palette entries, here columns 512 to 527 of row 300, far from the
    // tracked upload.
    const HdTextureDrawQuery query{0, 0, DUCK_TEXTURE_P4, 0, 15, 0, 15, 512, 300, vram.data(), vram.size()};
    u64 count = 0;
    // Nothing matches, but that answer is cached too, which gives the writes below an entry to
    // keep or drop.
    EXPECT_EQ(duck_texture_pack_match_parts(pack.get(), &query, 0, nullptr, 0, &count), 0);
    ASSERT_EQ(pack->match_cache.size(), 1u);
    duck_texture_pack_invalidate(pack.get(), 530, 300, 4, 1);  // past the 16 entries: not the palette
    EXPECT_EQ(pack->match_cache.size(), 1u);
    duck_texture_pack_invalidate(pack.get(), 520, 300, 1, 1);
    EXPECT_TRUE(pack->match_cache.empty());
    EXPECT_EQ(pack->uploads.size(), 1u);
}

// The copy is announced before VRAM changes and finished with the image after it. With conversion
// on, the upload it lands in keeps its rectangle and gets a new snapshot; otherwise the copy acts
// as a plain write and, with no splits allowed, drops the upload.
TEST(DuckCopies, ConvertedCopiesRecaptureTheTextureTheyLandIn) {
    std::vector<u16> vram = make_vram();
    for (bool convert : {true, false}) {
        SCOPED_TRACE(convert ? "converted" : "cut");
        Pack pack = create(pack_dir("copies"));
        pack->config.ConvertCopiesToWrites = convert;
        ASSERT_EQ(track(pack.get(), vram, 0, 0, 64, 64), 1);
        const u64 old_hash = pack->uploads[0].source->hash;
        ASSERT_EQ(duck_texture_pack_begin_copy(pack.get(), 512, 0, 16, 16, 8, 8, vram.data(), vram.size()), 1);
        std::vector<u16> after = vram;
        // Performs the copy by hand, 8x8 words from (512, 0) to (16, 16), inside the 64x64 upload.
        // The original image stays unchanged for the second round.
        for (u32 row = 0; row < 8; ++row)
            std::copy_n(&vram[row * 1024 + 512], 8, &after[(16 + row) * 1024 + 16]);
        EXPECT_EQ(duck_texture_pack_end_copy(pack.get(), after.data(), after.size()), 1);
        if (convert) {
            ASSERT_EQ(pack->uploads.size(), 1u);
            EXPECT_TRUE(same(pack->uploads[0].rect, Rect{0, 0, 64, 64}));
            EXPECT_NE(pack->uploads[0].source->hash, old_hash);
            EXPECT_EQ(pack->uploads[0].source->hash, duck_texture_hash_rect(after.data(), after.size(), 0, 0, 64, 64));
        } else {
            EXPECT_TRUE(pack->uploads.empty());
        }
        EXPECT_EQ(duck_texture_pack_end_copy(pack.get(), after.data(), after.size()), 0);  // no begin before
    }
}

TEST(DuckCopies, AnOutOfRangeCopyIsNotTrackedButInvalidatesItsDestination) {
    const std::vector<u16> vram = make_vram();
    Pack pack = create(pack_dir("copy_range"));
    pack->config.ConvertCopiesToWrites = 1;
    ASSERT_EQ(track(pack.get(), vram, 1000, 0, 24, 8), 1);
    ASSERT_EQ(track(pack.get(), vram, 0, 0, 4, 4), 1);
    // The destination covers columns 1010 to 1029, so it hits the upload at 1000 and wraps onto
    // columns 0 to 5. Both uploads go at the begin call, and the end call then finds no copy
    // pending.
    EXPECT_EQ(duck_texture_pack_begin_copy(pack.get(), 0, 100, 1010, 0, 20, 4, vram.data(), vram.size()), 0);
    EXPECT_TRUE(pack->uploads.empty());  // the destination wraps onto column 0 as well
    EXPECT_EQ(duck_texture_pack_end_copy(pack.get(), vram.data(), vram.size()), 0);
    expect_consistent(*pack);
}

}  // namespace duck_texture_pack_tracking_test
