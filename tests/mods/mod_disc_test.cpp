// The modded disc through the disc view the CD-ROM reads (appended extents
// and audio tracks, the gate, guarded patches), and disc files as mod code
// reads them. Images are genisoimage volumes wrapped into raw Mode 2 Form 1
// sectors by mkdisc, made at test time.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <thread>

#include "disc_test_util.h"
#include "fntrace.h"
#include "iso.h"
#include "iso_reader.h"
#include "mkdisc.h"
#include "mod_host_services.h"
#include "mod_runtime.h"

using namespace VexilCastV4;

namespace mod_disc_test {

namespace fs = std::filesystem;
using Bytes = std::vector<u8>;

// A raw sector without its 16 bytes of sync and header: 8 subheader bytes, 2048 of user data and
// 280 of error codes.
constexpr std::size_t kBody = 2336;

// Reads four bytes without a bounds check, so `at + 3` must lie inside `b`.
u32 le32(const Bytes &b, std::size_t at) {
    return u32(b[at]) | u32(b[at + 1]) << 8 | u32(b[at + 2]) << 16 | u32(b[at + 3]) << 24;
}

// A genisoimage volume of `tree` (relative path -> bytes), padded to
// `sectors` when given, then `edit`ed and wrapped with a cue sheet.
fs::path make_volume(const disc_test::ScratchDir &dir, const std::string &name,
                     const std::vector<std::pair<std::string, Bytes>> &tree, std::size_t sectors = 0,
                     const std::function<void(Bytes &)> &edit = {}) {
    const fs::path root = dir / (name + "_tree");
    for (const auto &[path, bytes] : tree) {
        fs::create_directories((root / path).parent_path());
        disc_test::write_file(root / path, bytes);
    }
    const fs::path iso_path = dir / (name + ".iso");
    EXPECT_TRUE(disc_test::run_command("genisoimage -quiet -o '" + iso_path.string() + "' '" + root.string() + "'"));
    Bytes iso = disc_test::read_file(iso_path);
    // Only grows the volume. A `sectors` below the size genisoimage produced changes nothing, so
    // tests that rely on an exact end ask for more than the volume needs.
    if (sectors * 2048 > iso.size()) iso.resize(sectors * 2048, 0);
    // Runs on plain 2048-byte sectors, after padding and before wrapping, so an edit can compute
    // offsets as LBA * 2048.
    if (edit) edit(iso);
    const fs::path cue = dir / (name + ".cue");
    std::string message;
    EXPECT_TRUE(mkdisc::wrap_iso(cue, iso, message)) << message;
    return cue;
}

// Mode 2 bodies whose subheader copies agree, each filled with its index.
Bytes bodies(std::size_t count, u8 seed) {
    Bytes bytes(count * kBody);
    for (std::size_t i = 0; i < count; ++i) {
        u8 *body = &bytes[i * kBody];
        const u8 sub[4] = {1, 0, 0x08, 0};
        std::memcpy(body, sub, 4);
        std::memcpy(body + 4, sub, 4);
        // The fill wraps at 256 and also covers the 280 error-code bytes, which therefore hold no
        // computed values.
        std::memset(body + 8, u8(seed + i), kBody - 8);
    }
    return bytes;
}

// A CD audio sector is 2352 bytes of samples with no header, so 100 sectors make 235,200 bytes.
Bytes audio_sectors(std::size_t count) { return disc_test::pattern_bytes(count * 2352, 7); }

// The mod runtime with a plan of one plugin owning `resources`, plus the
// plan's disc writes and overlays, installed for `stock`. Hooks attached.
class ModDisc : public testing::Test {
protected:
    disc_test::ScratchDir dir{"mod_disc"};

    // A skip here also keeps the test body from running, while TearDown still runs.
    void SetUp() override {
        if (!disc_test::tool_available("genisoimage")) GTEST_SKIP() << "no genisoimage";
        fs::create_directories(dir / "mods");
        ASSERT_TRUE(mod_runtime_initialize(dir / "mods", "SLUS-00001", 0x80010000u, {}));
        mod_runtime_attach_disc_hooks();
        mod_runtime_set_mounted_disc_resolver(nullptr, nullptr);
    }
    // The runtime state belongs to the process, not to the fixture. A gate left open would spoil
    // the next test's checks of the closed gate.
    void TearDown() override {
        iso_set_hooks(nullptr);
        mod_runtime_set_mounted_disc_resolver(nullptr, nullptr);
        mod_runtime_set_progress_hook(nullptr);
        state().activating = false;
        state().disc_patches_enabled = false;
    }

    // Each resource takes the plugin's package and feature, and its bytes are copied into shared
    // storage. Tests add writes and overlays to the result before they install it.
    ModResolution plan(const std::vector<std::pair<std::string, Bytes>> &resources = {}) {
        ModResolution r;
        r.ok = true;
        r.fingerprint = "fp-test";
        r.plugins.push_back({"disc.plugin", "pkg", "main"});
        for (const auto &[id, bytes] : resources) {
            ModResolution::Resource res;
            res.package = "pkg";
            res.feature = "main";
            res.id = id;
            res.bytes = std::make_shared<const Bytes>(bytes);
            r.resources.push_back(res);
        }
        return r;
    }
    // The path is set first because the plan is installed for that image. Tests that plant rows in
    // the state do so after this call, since a new plan starts without the old one's additions.
    void install(const fs::path &stock, ModResolution r) {
        state().measured_disc_path = stock;
        std::string error;
        ASSERT_TRUE(install_plan(state(), std::move(r), false, false, &error)) << error;
    }
    // Runs `fn` as the plan's plugin during activation.
    template <typename Fn>
    void activating(Fn fn) {
        // Both the flag and a current plugin are needed for the calls made by `fn`. A failing
        // ASSERT in `fn` returns from the lambda only, so the flag is cleared either way.
        state().activating = true;
        {
            ModPluginCall call(&state().committed.plugins.at(0), nullptr, false);
            fn();
        }
        state().activating = false;
    }
};

// `offset` is a byte address in the target's own view, with 2048 bytes per sector for disc_user
// and 2352 for disc_raw. Byte 10 of LBA 30's user data is 61,450 in the first and 70,594 in the
// second, 24 bytes further into its sector.
ModResolution::Write write_at(ModPatchTarget target, u64 offset, Bytes expected, Bytes replace) {
    ModResolution::Write w;
    w.target = target;
    w.offset = offset;
    w.expected = std::move(expected);
    w.replace = std::move(replace);
    w.package = "pkg";
    w.feature = "main";
    return w;
}

// A failed read is reported with its LBA, but the buffer is still returned, so a comparison that
// follows can fail too.
Bytes raw_of(void *handle, int lba) {
    Bytes raw(2352);
    EXPECT_EQ(iso_read_raw_sector(handle, lba, raw.data(), int(raw.size())), 1) << lba;
    return raw;
}
Bytes user_of(void *handle, int lba) {
    Bytes user(2048);
    EXPECT_EQ(iso_read_sector(handle, lba, user.data(), int(user.size())), 1) << lba;
    return user;
}

// Opens the image with its own reader and not through iso_open, so the result serves as the
// unpatched reference for guards and comparisons.
Bytes stock_raw(const fs::path &cue, u32 lba) {
    PS1::ISOReader stock;
    Bytes raw(2352);
    EXPECT_TRUE(stock.Open(cue.string()) && stock.ReadRawSector(lba, raw.data())) << lba;
    return raw;
}

// Closes the disc on every way out of a test, including an early return from an ASSERT. Do not
// copy it, as both copies would close the same handle.
struct Handle {
    void *h;
    explicit Handle(const fs::path &cue) : h(iso_open(cue.string().c_str())) {}
    ~Handle() { iso_close(h); }
};

// Paths the resolver hands out.
std::string s_mounted;
// The resolver is a plain function without a context argument, hence the file-level string. The
// pointer holds only until s_mounted is assigned again.
const char *mounted_path() { return s_mounted.c_str(); }
int mounted_index() { return 2; }

}  // namespace mod_disc_test

using namespace mod_disc_test;

// ---- appended extents and audio tracks ----

TEST_F(ModDisc, AnExtentAppearsBehindTheImageOnlyOnceTheGateOpens) {
    // Padding to 1000 sectors fixes the first LBA behind the image.
    const fs::path cue = make_volume(dir, "thousand", {{"SYSTEM.CNF", Bytes(40, 'a')}}, 1000);
    const Bytes extent = bodies(3, 0x40);
    install(cue, plan({{"extent", extent}}));
    // Starts at a value that is not the answer, so a call that fails to write it is noticed.
    u32 first = 99;
    activating([&] { EXPECT_EQ(psx_mod_append_disc_extent("extent", 0, 3, &first), 1); });
    EXPECT_EQ(first, 1000u);

    // The handle is opened with the gate closed and used again after it opens, so the change must
    // show on a disc that is already open.
    Handle disc(cue);
    ASSERT_NE(disc.h, nullptr);
    Bytes raw(2352);
    EXPECT_EQ(iso_track_count(disc.h), 1);
    EXPECT_EQ(iso_sector_count(disc.h), 1000);
    EXPECT_EQ(iso_read_raw_sector(disc.h, 1000, raw.data(), 2352), 0) << "closed gate: nothing behind the image";

    mod_runtime_enable_disc_patches();
    EXPECT_EQ(iso_track_count(disc.h), 2);
    EXPECT_EQ(iso_track_start_lba(disc.h, 2), 1000);
    // Start and pregap are equal, so the appended track has no pregap.
    EXPECT_EQ(iso_track_pregap_lba(disc.h, 2), 1000);
    EXPECT_EQ(iso_sector_count(disc.h), 1003);
    raw = raw_of(disc.h, 1000);
    // The header is made, not stored in the resource. LBA 1000 plus 150 is frame 1150, which is 15
    // seconds and 25 frames, so the BCD address is 00:15:25, followed by mode 2.
    const u8 head[16] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                         0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x15, 0x25, 0x02};
    EXPECT_EQ(std::memcmp(raw.data(), head, 16), 0);
    EXPECT_EQ(std::memcmp(raw.data() + 16, extent.data(), kBody), 0);
    // LBA 1002 is the third body. Its user data starts after the 8 subheader bytes.
    EXPECT_EQ(user_of(disc.h, 1002), Bytes(extent.begin() + 2 * kBody + 8, extent.begin() + 2 * kBody + 8 + 2048));
    EXPECT_EQ(user_of(disc.h, 999), Bytes(2048, 0)) << "the image's own last sector";
}

TEST_F(ModDisc, AppendLimits) {
    const fs::path cue = make_volume(dir, "limits", {{"SYSTEM.CNF", Bytes(40, 'a')}}, 300);
    // 99 tracks on the same data: TRACK 01 data, 98 audio tracks behind it.
    const fs::path many = dir / "many.cue";
    {
        std::ofstream sheet(many);
        sheet << "FILE \"limits.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
        // Track t starts at frame t + 100: track 2 at 102, written 00:01:27, and track 99 at 199,
        // written 00:02:49. The seconds stay below 10, as the fixed "00:0" prefix requires.
        for (int t = 2; t <= 99; ++t)
            sheet << "  TRACK " << (t < 10 ? "0" : "") << t << " AUDIO\n    INDEX 01 00:0" << (t + 100) / 75 << ":"
                  << ((t + 100) % 75 < 10 ? "0" : "") << (t + 100) % 75 << "\n";
    }
    {
        PS1::ISOReader reader;
        ASSERT_TRUE(reader.Open(many.string()));
        // Makes sure the sheet parses to 99 tracks, the most a CD can number. Otherwise the
        // refusal below could have another cause.
        ASSERT_EQ(reader.TrackCount(), 99u);
    }
    // The first sector stays valid, so the refusal shows that the check goes beyond the start of
    // an extent.
    Bytes odd = bodies(2, 1);
    odd[kBody + 6] ^= 0xFF;  // the second sector's copy of the submode differs
    const Bytes audio = audio_sectors(100);
    const Bytes extent = bodies(51, 2);
    // CD addresses end before 100 minutes. That is 450,000 frames, less the 150 in front of LBA 0.
    const u32 kEnd = 449850;

    struct Case {
        const char *name;
        std::function<void()> seed;
        std::function<int()> append;
        int result;
    };
    // Shared by all cases and not reset between them. An accepted case leaves its results here, so
    // a later refusal has to write the zeros itself.
    u32 first = 0, firsts[3] = {}, counts[3] = {};
    // Extents and audio tracks already reaching close to the end of the disc.
    const auto near_end_extent = [&] {
        // The planted extent ends at 449,800, so 50 more sectors reach 449,850 exactly and 51 pass
        // it. The row claims 449,500 sectors over a buffer of 51, so it serves address arithmetic
        // only and must not be read.
        state().disc_extents = {{300, kEnd - 50 - 300, extent.data()}};
        state().extent_base_lba = 300;
    };
    // This row ends at 449,750. Another 99 sectors end at 449,849 and are accepted, while 100 end
    // at 449,850 and are refused, so the audio limit is one sector lower than the extent limit.
    const auto near_end_audio = [&] { state().audio_tracks = {{150, kEnd - 1 - 99 - 150, 0, nullptr}}; };
    const auto extent_of = [&](const char *resource, u64 offset, u32 count) {
        // Returns the call instead of making it, because it has to run inside activating(), after
        // the install and the seed. The arguments are captured by value for that reason.
        return
            [&first, resource, offset, count] { return psx_mod_append_disc_extent(resource, offset, count, &first); };
    };
    const auto audio_of = [&](u32 count, u32 stock_track = 0) {
        return [&firsts, &counts, count, stock_track] {
            // The last field is 0 when the samples come from a resource. Naming both a resource
            // and a stock track is refused.
            const VAVEreCddaTrack t{"audio", 0, count, stock_track};
            return psx_mod_append_cdda_tracks(&t, 1, firsts, counts);
        };
    };
    // In "resource too short", an offset of one body leaves 50 of the 51, one fewer than asked
    // for. The 99-track case changes the measured path after the install, which shows that the
    // append itself looks at the image.
    const Case cases[] = {
        {"extent ending at 449,850", near_end_extent, extent_of("extent", 0, 50), 1},
        {"one sector more", near_end_extent, extent_of("extent", 0, 51), 0},
        {"a 99-track image", [&] { state().measured_disc_path = many; }, extent_of("extent", 0, 1), 0},
        {"unequal subheader copies", {}, extent_of("odd", 0, 2), 0},
        {"resource too short", {}, extent_of("extent", kBody, 51), 0},
        {"audio ending at 449,849", near_end_audio, audio_of(99), 1},
        {"audio ending at 449,850", near_end_audio, audio_of(100), 0},
        {"a resource record naming a stock track", {}, audio_of(10, 2), 0},
        {"a third record naming a missing resource",
         {},
         [&] {
             // The first two records are valid, so the check that nothing was appended proves that
             // a batch goes in whole or not at all.
             const VAVEreCddaTrack t[3] = {{"audio", 0, 10, 0}, {"audio", 0, 20, 0}, {"absent", 0, 1, 0}};
             return psx_mod_append_cdda_tracks(t, 3, firsts, counts);
         },
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        install(cue, plan({{"extent", extent}, {"odd", odd}, {"audio", audio}}));
        // Seeds follow the install, and the row counts follow the seeds. A planted row thus counts
        // as already present.
        if (c.seed) c.seed();
        const auto extents = state().disc_extents.size();
        const auto tracks = state().audio_tracks.size();
        // Neither success nor refusal, so an append that never ran cannot pass.
        int result = -1;
        activating([&] { result = c.append(); });
        EXPECT_EQ(result, c.result);
        if (c.result == 0) {
            EXPECT_EQ(state().disc_extents.size(), extents) << "nothing appended";
            EXPECT_EQ(state().audio_tracks.size(), tracks) << "nothing appended";
            EXPECT_EQ(first, 0u);
            EXPECT_EQ(firsts[0] | firsts[1] | counts[0] | counts[1], 0u);
        }
    }
    install(cue, plan({{"extent", extent}}));
    // The same request would fit behind the image, so only the missing activation can refuse it.
    EXPECT_EQ(psx_mod_append_disc_extent("extent", 0, 1, &first), 0) << "only while the plugins activate";
}

TEST_F(ModDisc, AudioTracksFormTheirOwnView) {
    const fs::path cue = make_volume(dir, "audio", {{"SYSTEM.CNF", Bytes(40, 'a')}}, 200);
    const Bytes audio = audio_sectors(150);
    install(cue, plan({{"audio", audio}}));
    u32 firsts[2], counts[2];
    // The second record starts 235,200 bytes into the resource, right behind the 100 sectors of
    // the first.
    const VAVEreCddaTrack tracks[2] = {{"audio", 0, 100, 0}, {"audio", 100 * 2352, 50, 0}};
    activating([&] { ASSERT_EQ(psx_mod_append_cdda_tracks(tracks, 2, firsts, counts), 1); });
    // Audio starts at LBA 150 although the image has 200 sectors. The audio view has addresses of
    // its own, and an LBA there does not name the same sector as in the data view.
    EXPECT_EQ(firsts[0], 150u);
    EXPECT_EQ(firsts[1], 250u);
    EXPECT_EQ(counts[1], 50u);

    Handle disc(cue);
    EXPECT_EQ(iso_cdda_track_count(disc.h), 1) << "closed gate: the data view";
    mod_runtime_enable_disc_patches();
    EXPECT_EQ(iso_cdda_track_count(disc.h), 3);
    // Index 0 gives the end of the view: 150 + 100 + 50 = 300. Track 1 is the data track at 0, and
    // track 4, which does not exist, also gives 0.
    const int starts[][2] = {{0, 300}, {1, 0}, {2, 150}, {3, 250}, {4, 0}};
    for (const auto &[track, start] : starts) EXPECT_EQ(iso_cdda_track_start_lba(disc.h, track), start) << track;
    EXPECT_EQ(iso_cdda_track_is_audio(disc.h, 3), 1);
    EXPECT_EQ(iso_cdda_track_is_audio(disc.h, 1), 0);
    Bytes sector(2352);
    // LBA 100 lies before the first audio track, so there is nothing to play.
    EXPECT_EQ(iso_read_cdda_sector(disc.h, 100, sector.data(), 2352), 0);
    ASSERT_EQ(iso_read_cdda_sector(disc.h, 251, sector.data(), 2352), 1);
    // LBA 251 is the second sector of the track at 250. That track begins at resource sector 100,
    // so sector 101 is expected.
    EXPECT_EQ(std::memcmp(sector.data(), &audio[101 * 2352], 2352), 0);
    EXPECT_EQ(iso_track_count(disc.h), 1) << "the data view keeps the image's tracks";
}

TEST_F(ModDisc, AReusedStockTrackRunsToTheImageEnd) {
    std::string message;
    const fs::path cue = dir / "tone.cue";
    const Bytes tone = mkdisc::make_tone(440, 0.5);
    ASSERT_TRUE(mkdisc::write_disc(cue, "TONE", {{"SYSTEM.CNF", Bytes(40, 'a')}}, message, &tone)) << message;
    PS1::ISOReader stock;
    ASSERT_TRUE(stock.Open(cue.string()));
    // The expected length comes from the image itself: from the start of track 2 to the last
    // sector.
    const u32 start = stock.TrackStartLBA(2), end = stock.GetSectorCount();
    install(cue, plan());
    u32 first = 0, count = 0;
    // A record that reuses a stock track names no resource and leaves offset and count at 0. The
    // runtime works out the length and returns it in `count`.
    VAVEreCddaTrack track{nullptr, 0, 0, 1};
    activating([&] { EXPECT_EQ(psx_mod_append_cdda_tracks(&track, 1, &first, &count), 0) << "track 1 holds data"; });
    track.stock_track = 2;
    activating([&] { ASSERT_EQ(psx_mod_append_cdda_tracks(&track, 1, &first, &count), 1); });
    EXPECT_EQ(first, 150u);
    EXPECT_EQ(count, end - start);
    mod_runtime_enable_disc_patches();
    Bytes sector(2352);
    u32 source = 0;
    // Here the result is 2 and `source` names a sector of the image. LBA 151 is one past the
    // track's start at 150, so it maps to start + 1.
    EXPECT_EQ(mod_runtime_read_cdda_sector(151, sector.data(), 2352, &source), 2);
    EXPECT_EQ(source, start + 1);
    Handle disc(cue);
    // Through the disc handle the same LBA is an ordinary successful read that returns the image's
    // own samples.
    ASSERT_EQ(iso_read_cdda_sector(disc.h, 151, sector.data(), 2352), 1);
    Bytes own(2352);
    ASSERT_TRUE(stock.ReadRawSector(start + 1, own.data()));
    EXPECT_EQ(sector, own);
}

// ---- guarded disc patches ----

TEST_F(ModDisc, PatchesReachTheirViewsInLayers) {
    const fs::path cue = make_volume(dir, "patch", {{"SYSTEM.CNF", Bytes(40, 'a')}}, 40);
    // Guards are taken from the stock image, so they hold whatever genisoimage placed in these
    // sectors.
    const Bytes raw30 = stock_raw(cue, 30), raw31 = stock_raw(cue, 31);
    ModResolution r = plan();
    // LBA 30: a raw write inside the user data and a user write.
    r.writes.push_back(write_at(ModPatchTarget::disc_raw, 30 * 2352 + 1000, {raw30[1000]}, {0xA1}));
    // User byte 10 is raw byte 34, behind 12 sync, 4 header and 8 subheader bytes.
    r.writes.push_back(write_at(ModPatchTarget::disc_user, 30 * 2048 + 10, {raw30[34]}, {0xB2}));
    // LBA 31: file write < guarded write < overlay. The guard sees the file write.
    r.writes.push_back(write_at(ModPatchTarget::disc_user, 31 * 2048 + 4, Bytes(4, 0x11), Bytes(4, 0x22)));
    ModResolution::Overlay overlay;
    overlay.target = ModPatchTarget::disc_user;
    // Overlays carry no expected bytes. This one overlaps the last two bytes of the guarded write,
    // so the order of the two layers shows in the result.
    overlay.offset = 31 * 2048 + 6;
    overlay.bytes = Bytes(4, 0x33);
    r.overlays.push_back(overlay);
    install(cue, r);
    state().disc_file_writes.push_back({31 * 2048, Bytes(16, 0x11)});
    mod_runtime_enable_disc_patches();

    Handle disc(cue);
    const Bytes raw = raw_of(disc.h, 30);
    EXPECT_EQ(raw[1000], 0xA1) << "raw write";
    EXPECT_EQ(raw[34], 0xB2) << "user write on a raw read";
    const Bytes user = user_of(disc.h, 30);
    EXPECT_EQ(user[10], 0xB2);
    // Raw byte 1000 is user byte 976.
    EXPECT_EQ(user[1000 - 24], raw30[1000]) << "a user read sees no raw write";
    const Bytes layered = user_of(disc.h, 31);
    // Bytes 0 to 15 start as 0x11, the guarded write turns 4 to 7 into 0x22, and the overlay then
    // turns 6 to 9 into 0x33. That leaves 0x22 only at 4 and 5.
    const Bytes want = {0x11, 0x11, 0x11, 0x11, 0x22, 0x22, 0x33, 0x33, 0x33, 0x33, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11};
    EXPECT_EQ(Bytes(layered.begin(), layered.begin() + 16), want);
    // The first byte past the file write keeps its stock value.
    EXPECT_EQ(layered[16], raw31[24 + 16]);
}

TEST_F(ModDisc, OneGuardMismatchRejectsTheWholePlan) {
    const fs::path cue = make_volume(dir, "reject", {{"SYSTEM.CNF", Bytes(40, 'a')}}, 40);
    const Bytes raw30 = stock_raw(cue, 30), raw32 = stock_raw(cue, 32);
    ModResolution r = plan();
    r.writes.push_back(write_at(ModPatchTarget::disc_user, 30 * 2048, {raw30[24]}, {0x5A}));
    // LBA 32: the raw pass holds, the user pass that follows does not.
    r.writes.push_back(write_at(ModPatchTarget::disc_raw, 32 * 2352 + 2100, {raw32[2100]}, {0xA1}));
    // User byte 8 is raw byte 32. Flipping its lowest bit gives a guard that cannot match,
    // whatever the sector holds.
    r.writes.push_back(write_at(ModPatchTarget::disc_user, 32 * 2048 + 8, {u8(raw32[32] ^ 1)}, {0xB2}));
    install(cue, r);
    mod_runtime_enable_disc_patches();
    Handle disc(cue);
    // Guards are checked when a sector is read, not at install. The plan therefore still works for
    // LBA 30 until LBA 32 is touched.
    EXPECT_EQ(user_of(disc.h, 30)[0], 0x5A);

    testing::internal::CaptureStderr();
    EXPECT_EQ(raw_of(disc.h, 32), raw32) << "not half patched";
    // "32+8" is the LBA and the byte within its user data. The whole output is compared, so a
    // second message would fail the test.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vexilcast: disc mod plan fp-test rejected at LBA 32+8 (expected-byte guard failed; disc overlay "
              "disabled)\n");
    // The rejection lasts and is reported once: the next reads are silent, and LBA 30, patched a
    // moment ago, is back to its stock bytes.
    testing::internal::CaptureStderr();
    EXPECT_EQ(raw_of(disc.h, 32), raw32);
    EXPECT_EQ(user_of(disc.h, 30)[0], raw30[24]) << "nothing of the plan any more";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(ModDisc, InstallRefusesADiscWriteRunningPastItsSector) {
    const fs::path cue = make_volume(dir, "cross", {{"SYSTEM.CNF", Bytes(40, 'a')}});
    ModResolution r = plan();
    // Byte 2040 plus 10 is 2050, two bytes past the 2048 of a user sector. The message gives the
    // offset on the disc, 5 * 2048 + 2040 = 12,280.
    r.writes.push_back(write_at(ModPatchTarget::disc_user, 5 * 2048 + 2040, Bytes(10, 0), Bytes(10, 1)));
    state().measured_disc_path = cue;
    std::string error;
    EXPECT_FALSE(install_plan(state(), r, false, false, &error));
    EXPECT_EQ(error, "pkg/main: disc_user disc write at offset 12280 runs past the end of its sector");
    // Byte 2038 plus 10 is 2048, so the write fills the sector to its end and is accepted.
    r.writes[0].offset = 5 * 2048 + 2038;
    EXPECT_TRUE(install_plan(state(), r, false, false, &error)) << "ending on the sector's last byte: " << error;
}

// ---- disc files for mods ----

TEST_F(ModDisc, FilesAreFoundByPathAsTheGameSeesThem) {
    const Bytes cnf = disc_test::pattern_bytes(40, 3);
    const fs::path cue =
        make_volume(dir, "files", {{"SYSTEM.CNF", cnf}, {"DATA/LEVEL.BIN", disc_test::pattern_bytes(5000, 4)}});
    install(cue, plan());
    struct Case {
        const char *path;
        bool found;
    };
    // Letter case, leading, trailing and doubled separators and backslashes make no difference. A
    // file used as a directory, a directory itself and an empty path are all reported as not
    // found.
    const Case cases[] = {{"system.cnf", true},   {"/SYSTEM.CNF", true},     {"SYSTEM.CNF/", true},
                          {"\\SYSTEM.CNF", true}, {"data//level.bin", true}, {"SYSTEM.CNF/X", false},
                          {"DATA", false},        {"ABSENT.BIN", false},     {"", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        u32 size = 7, lba = 7;
        Bytes got(8192, 0);
        EXPECT_EQ(psx_mod_read_disc_file(c.path, got.data(), u32(got.size()), &size), c.found ? 1 : 0);
        EXPECT_EQ(psx_mod_disc_file_extent(c.path, &lba, &size), c.found ? 1 : 0);
        std::vector<u8> sectors;
        std::string error;
        // A limit of 0 bytes means no limit, as the 5000-byte file shows.
        EXPECT_EQ(mod_runtime_read_disc_file_sectors(c.path, 0, sectors, lba, size, &error), c.found) << error;
        if (!c.found) {
            EXPECT_EQ(error, std::string(c.path) + ": not found on the disc");
        }
    }
    u32 size = 0;
    // A null buffer with capacity 0 asks for the size only and succeeds, so a caller can allocate
    // before reading.
    EXPECT_EQ(psx_mod_read_disc_file("SYSTEM.CNF", nullptr, 0, &size), 1);
    EXPECT_EQ(size, 40u);
    Bytes got(39);
    // One byte too few fails the whole read and sets the size to 0. The file is not cut short.
    EXPECT_EQ(psx_mod_read_disc_file("SYSTEM.CNF", got.data(), 39, &size), 0);
    EXPECT_EQ(size, 0u);
    got.resize(40);
    ASSERT_EQ(psx_mod_read_disc_file("SYSTEM.CNF", got.data(), 40, &size), 1);
    EXPECT_EQ(got, cnf);
}

TEST_F(ModDisc, AShortDirectoryRecordFailsTheLookup) {
    // The ".." record of the root shrinks to 20 bytes; SYSTEM.CNF comes after it.
    const fs::path cue = make_volume(dir, "short", {{"SYSTEM.CNF", Bytes(40, 'a')}}, 0, [](Bytes &iso) {
        // The primary volume descriptor is sector 16, its root directory record starts at byte
        // 156, and the extent's LBA is at byte 2 of that record.
        const std::size_t root = std::size_t(le32(iso, 16 * 2048 + 156 + 2)) * 2048;
        // A record's first byte is its length, so adding the length of "." leads to the ".."
        // record. A length of 20 is less than the 33 fixed bytes of a record, and stepping by it
        // would land inside the same record.
        iso[root + iso[root]] = 20;
    });
    install(cue, plan());
    u32 lba = 0, size = 0;
    EXPECT_EQ(psx_mod_disc_file_extent("SYSTEM.CNF", &lba, &size), 0);
}

TEST_F(ModDisc, ALargeFileReportsProgressEveryTwoMebibytes) {
    const Bytes big = disc_test::pattern_bytes(5 << 20, 5);
    const fs::path cue = make_volume(dir, "big", {{"BIG.BIN", big}});
    install(cue, plan());
    // Static because the hook is a lambda without captures. It is reset on the next line so that a
    // repeated run in one process starts from zero.
    static int calls;
    calls = 0;
    mod_runtime_set_progress_hook([] { ++calls; });
    Bytes got(big.size());
    u32 size = 0;
    ASSERT_EQ(psx_mod_read_disc_file("BIG.BIN", got.data(), u32(got.size()), &size), 1);
    EXPECT_EQ(calls, 4) << "at 0, 2 and 4 MiB, then at the end";
    EXPECT_EQ(got, big);
}

TEST_F(ModDisc, ReadsFollowTheMountedAndDerivedImage) {
    // The two images differ in the fill of SYSTEM.CNF, so the bytes read tell which image was
    // opened.
    const fs::path stock = make_volume(dir, "stock", {{"SYSTEM.CNF", Bytes(40, 's')}});
    const fs::path derived = make_volume(dir, "derived", {{"SYSTEM.CNF", Bytes(40, 'd')}});
    install(stock, plan());
    // Set after the install. It takes effect because the mounted disc is the one the plan was
    // measured on.
    state().effective_disc_path = derived;
    s_mounted = stock.string();
    mod_runtime_set_mounted_disc_resolver(mounted_path, mounted_index);
    EXPECT_EQ(psx_mod_mounted_disc(), 2);
    Bytes got(40);
    u32 size = 0;
    ASSERT_EQ(psx_mod_read_disc_file("SYSTEM.CNF", got.data(), 40, &size), 1);
    EXPECT_EQ(got, Bytes(40, 'd')) << "the derived image stands in for the stock one";
    // The mounted path now differs from the measured one and there is no derived image, so the
    // mounted path is read as it stands.
    s_mounted = derived.string();
    state().effective_disc_path.clear();
    ASSERT_EQ(psx_mod_read_disc_file("SYSTEM.CNF", got.data(), 40, &size), 1);
    EXPECT_EQ(got, Bytes(40, 'd')) << "another roster disc as reported";

    // Nested sessions: one reader per image change, closed at the outer end.
    PS1::ISOReader fallback;
    {
        ModDiscReadSession outer;
        // Inside a session the reader belongs to the session, and the caller's `fallback` is left
        // alone.
        PS1::ISOReader *first = mod_disc_read_reader(stock.string(), fallback);
        ASSERT_NE(first, nullptr);
        EXPECT_NE(first, &fallback);
        EXPECT_EQ(mod_disc_read_reader(stock.string(), fallback), first) << "kept open";
        {
            // Nested sessions share one open reader. Asking for the derived image here replaces
            // the stock one, so `first` must not be used after this block.
            ModDiscReadSession inner;
            PS1::ISOReader *other = mod_disc_read_reader(derived.string(), fallback);
            ASSERT_NE(other, nullptr);
            EXPECT_EQ(other->GetBinPath(), (dir / "derived.bin").string());
        }
        PS1::ISOReader *again = mod_disc_read_reader(stock.string(), fallback);
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(again->GetBinPath(), (dir / "stock.bin").string()) << "reopened at the change";
        EXPECT_EQ(mod_disc_read_reader(stock.string(), fallback), again) << "the inner end kept it";
        // Sessions are kept per thread, so this thread gets its own reader back even though the
        // outer session is open. Joining at once keeps the captured references valid.
        std::thread([&] {
            PS1::ISOReader own;
            EXPECT_EQ(mod_disc_read_reader(stock.string(), own), &own) << "another thread has no session";
        }).join();
        // An image that cannot be opened gives null, not the fallback, so callers have to check
        // the result.
        EXPECT_EQ(mod_disc_read_reader((dir / "none.cue").string(), fallback), nullptr);
    }
    EXPECT_EQ(mod_disc_read_reader(stock.string(), fallback), &fallback) << "no session: the caller's reader";
}

TEST_F(ModDisc, SectorReadsNameWhatFailed) {
    // LEVEL.BIN's record points past the image's end.
    const fs::path cue = make_volume(dir, "errors", {{"SYSTEM.CNF", Bytes(40, 'a')}, {"LEVEL.BIN", Bytes(3000, 'b')}},
                                     0, [](Bytes &iso) {
                                         const std::size_t at = disc_test::find_record(iso, "LEVEL.BIN");
                                         ASSERT_NE(at, std::string::npos);
                                         // Writes 0x1388, or 5000, into the little-endian LBA at
                                         // bytes 2 to 5 of the record. The big-endian copy is left
                                         // as it was, and the error case below shows that the
                                         // lookup uses this one.
                                         iso[at + 2] = 0x88, iso[at + 3] = 0x13, iso[at + 4] = iso[at + 5] = 0;
                                     });
    install(cue, plan());
    s_mounted = cue.string();
    struct Case {
        const char *name;
        // An empty string stands for an empty drive. With null the resolver is removed, and the
        // measured disc is read instead.
        const char *mounted;  // null: no resolver
        const char *path;
        u32 max_bytes;
        const char *error;
    };
    const Case cases[] = {
        {"no disc", "", "SYSTEM.CNF", 0, "SYSTEM.CNF: no disc mounted"},
        {"no image", "/absent/disc.cue", "SYSTEM.CNF", 0, "SYSTEM.CNF: cannot open disc"},
        {"absent", nullptr, "NONE.BIN", 0, "NONE.BIN: not found on the disc"},
        {"too large", nullptr, "SYSTEM.CNF", 39, "SYSTEM.CNF: unsupported size 40"},
        {"beyond the image", nullptr, "LEVEL.BIN", 0, "LEVEL.BIN: unreadable sector 5000"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.mounted) s_mounted = c.mounted;
        mod_runtime_set_mounted_disc_resolver(c.mounted ? mounted_path : nullptr, nullptr);
        // Starts with one byte in it, so the check for an empty vector proves that a failed read
        // clears the output.
        Bytes out(1, 0);
        u32 lba = 1, size = 1;
        std::string error;
        EXPECT_FALSE(mod_runtime_read_disc_file_sectors(c.path, c.max_bytes, out, lba, size, &error));
        EXPECT_EQ(error, c.error);
        EXPECT_TRUE(out.empty());
    }
    mod_runtime_set_mounted_disc_resolver(nullptr, nullptr);
    Bytes out;
    u32 lba = 0, size = 0;
    std::string error;
    ASSERT_TRUE(mod_runtime_read_disc_file_sectors("SYSTEM.CNF", 0, out, lba, size, &error)) << error;
    // The output holds whole sectors, while `size` gives the file's exact 40 bytes.
    EXPECT_EQ(out.size(), 2048u);
    EXPECT_EQ(size, 40u);

    // A guard on SYSTEM.CNF's sector that fails: every read fails from then on.
    ModResolution r = plan();
    // The LBA comes from the successful read above. The file holds 'a', 0x61, and the guard
    // expects 0x60, so it fails on the first byte.
    r.writes.push_back(write_at(ModPatchTarget::disc_user, u64(lba) * 2048, {u8('a' ^ 1)}, {'z'}));
    install(cue, r);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(mod_runtime_read_disc_file_sectors("SYSTEM.CNF", 0, out, lba, size, &error));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("rejected at LBA"), std::string::npos);
    EXPECT_EQ(error, "SYSTEM.CNF: disc mod plan rejected");
    // With the plan rejected even a lookup fails, although it does not read the file's own data.
    EXPECT_EQ(psx_mod_disc_file_extent("SYSTEM.CNF", &lba, &size), 0);
}

// ---- file replacement and disc requests ----

namespace mod_disc_test {

u32 be32(const Bytes &b, std::size_t at) {
    return u32(b[at]) << 24 | u32(b[at + 1]) << 16 | u32(b[at + 2]) << 8 | u32(b[at + 3]);
}

// The user-data byte address of `path`'s directory record on the modded disc.
u64 record_of(const fs::path &cue, const char *path) {
    // The lookup goes through the effective view, so the record is found with any rewrites
    // applied. The result is LBA * 2048 plus the offset in the sector, or 0 when the lookup fails.
    PS1::ISOReader reader;
    u32 lba = 0, size = 0;
    bool is_dir = false;
    u64 record = 0;
    EXPECT_TRUE(reader.Open(cue.string()) && find_effective_file(reader, path, lba, size, is_dir, &record)) << path;
    return record;
}

// Providers and host services are plain function pointers, so what they return and record has to
// live at namespace scope.
int s_wanted = 0;
int s_provider_calls = 0;
const void *s_provider_saw = nullptr;
int request_disc(u32 *insert_now) {
    ++s_provider_calls;
    // Noted during the call, because the current plugin is cleared again once the provider
    // returns.
    s_provider_saw = state().current_plugin;
    *insert_now = 1;
    return s_wanted;
}
int s_netplay = 0;
int netplay_now() { return s_netplay; }

}  // namespace mod_disc_test

TEST_F(ModDisc, AReplacedFileIsReadUnderItsOldName) {
    const Bytes level = disc_test::pattern_bytes(3000, 8);
    const fs::path cue = make_volume(dir, "replace", {{"SYSTEM.CNF", Bytes(40, 'a')}, {"DATA/LEVEL.BIN", level}}, 200);
    install(cue, plan());
    // 5000 bytes need three sectors and 300 need one, so the second replacement has to start at
    // 200 + 3 = 203.
    const Bytes first = disc_test::pattern_bytes(5000, 9), second = disc_test::pattern_bytes(300, 10);
    u32 lba = 7, again = 7;
    activating([&] { ASSERT_EQ(psx_mod_replace_disc_file("data/level.bin", first.data(), 5000, &lba), 1); });
    EXPECT_EQ(lba, 200u);
    ASSERT_EQ(state().disc_extents.size(), 1u);
    EXPECT_EQ(state().disc_extents[0].sector_count, 3u);

    Bytes got(8192);
    u32 size = 0;
    // Mod code sees the replacement although the gate is still closed. The gate governs what the
    // CD-ROM reads.
    ASSERT_EQ(psx_mod_read_disc_file("DATA/LEVEL.BIN", got.data(), u32(got.size()), &size), 1);
    EXPECT_EQ(size, 5000u);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 5000), first);

    // The record's bytes 2 to 17, both byte orders; the sector's own code words.
    const u64 record = record_of(cue, "DATA/LEVEL.BIN");
    PS1::ISOReader reader;
    ASSERT_TRUE(reader.Open(cue.string()));
    Bytes sector(2048);
    ASSERT_TRUE(read_effective_user_sector(reader, u32(record / 2048), sector.data()));
    // The record's byte address splits into a sector, record / 2048, and the offset inside it.
    const std::size_t at = record % 2048;
    // ISO 9660 stores the LBA at byte 2 and the size at byte 10, each little-endian with a
    // big-endian copy 4 bytes later. All four must change together, since a reader may use either
    // order.
    EXPECT_EQ(le32(sector, at + 2), 200u);
    EXPECT_EQ(be32(sector, at + 6), 200u);
    EXPECT_EQ(le32(sector, at + 10), 5000u);
    EXPECT_EQ(be32(sector, at + 14), 5000u);
    const u8 *body = state().disc_extents[0].sectors + 2 * kBody;
    const u8 subheader[8] = {0, 0, 8, 0, 0, 0, 8, 0};
    EXPECT_EQ(std::memcmp(body, subheader, 8), 0);
    // The third sector holds file bytes 4096 to 4999, which is 904 bytes, so the first padding
    // byte follows them.
    EXPECT_EQ(body[8 + 5000 - 4096], 0) << "the last sector is padded";
    const Bytes body_bytes(body, body + kBody);
    // The EDC covers the 8 subheader bytes and 2048 user bytes, and is stored right behind them.
    // The parity fills the rest, from byte 2060.
    EXPECT_EQ(le32(body_bytes, 2056), disc_test::cd_edc(body, 2056));
    EXPECT_NE(Bytes(body + 2060, body + kBody), Bytes(kBody - 2060, 0)) << "the parity is computed";

    mod_runtime_enable_disc_patches();
    Handle disc(cue);
    EXPECT_EQ(stock_raw(cue, 0).size(), 2352u);
    // LBA 202 is the third sector of the extent at 200, the same body checked above.
    const Bytes raw = raw_of(disc.h, 202);
    EXPECT_EQ(Bytes(raw.begin() + 16, raw.end()), body_bytes) << "the CD-ROM reads the sealed sector";

    // Replaced again: another extent, the one rewrite overwritten.
    activating([&] { ASSERT_EQ(psx_mod_replace_disc_file("DATA/LEVEL.BIN", second.data(), 300, &again), 1); });
    EXPECT_EQ(again, 203u);
    // The second replacement updates the existing rewrite of this record. The first extent stays
    // on the disc, but nothing points to it any more.
    EXPECT_EQ(state().disc_file_writes.size(), 1u);
    ASSERT_EQ(psx_mod_read_disc_file("DATA/LEVEL.BIN", got.data(), u32(got.size()), &size), 1);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + size), second);
}

TEST_F(ModDisc, ReplacementRefusals) {
    const fs::path cue = make_volume(dir, "refuse", {{"SYSTEM.CNF", Bytes(40, 'a')}, {"DATA/LEVEL.BIN", Bytes(9, 'b')}});
    // The buffer has 4096 bytes while one case claims more than 737 million, so the size must be
    // refused before the data is touched.
    const Bytes bytes(4096, 1);
    struct Case {
        const char *name;
        const char *path;
        u32 size;
        std::function<void()> seed;
    };
    // 737,280,000 bytes are 360,000 sectors, or 80 minutes. The last case plants a rewrite of
    // bytes 10 to 13, which covers only part of the 16 bytes a replacement changes and so cannot
    // simply be overwritten.
    const Case cases[] = {
        {"a directory", "DATA", 10, {}},
        {"an empty path", "", 10, {}},
        {"a missing file", "NONE.BIN", 10, {}},
        {"zero bytes", "SYSTEM.CNF", 0, {}},
        {"over 737,280,000 bytes", "SYSTEM.CNF", 737280001, {}},
        {"a rewrite over part of the record",
         "SYSTEM.CNF",
         10,
         [&] { state().disc_file_writes.push_back({record_of(cue, "SYSTEM.CNF") + 10, Bytes(4, 0)}); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        install(cue, plan());
        if (c.seed) c.seed();
        // Counted after the seed, which may already have planted a rewrite.
        const auto writes = state().disc_file_writes.size();
        u32 lba = 9;
        activating([&] { EXPECT_EQ(psx_mod_replace_disc_file(c.path, bytes.data(), c.size, &lba), 0); });
        EXPECT_EQ(lba, 0u);
        EXPECT_TRUE(state().disc_extents.empty());
        EXPECT_EQ(state().disc_file_writes.size(), writes);
    }
    install(cue, plan());
    u32 lba = 9;
    // The same file and size would be accepted while a plugin activates, so this refusal comes
    // from the missing activation.
    EXPECT_EQ(psx_mod_replace_disc_file("SYSTEM.CNF", bytes.data(), 10, &lba), 0) << "only at activation";
    EXPECT_EQ(lba, 0u);
}

TEST_F(ModDisc, ADiscRequestIsAskedOnlyOnceTheGameRuns) {
    const fs::path cue = make_volume(dir, "request", {{"SYSTEM.CNF", Bytes(40, 'a')}});
    install(cue, plan());
    mod_host_services().psx_netplay_active = netplay_now;
    s_wanted = 2;
    s_provider_calls = 0;
    psx_mod_set_disc_request_provider(request_disc);
    u32 insert = 9;
    // With the game marked as started and netplay off, only the way the provider was installed can
    // explain the 0.
    g_fntrace_game_started = 1;
    EXPECT_EQ(mod_runtime_disc_request(&insert), 0) << "installed outside activation: ignored";
    EXPECT_EQ(insert, 0u);

    s_netplay = 1;
    // Installed with netplay on, so the provider is turned away at this point. That is why it is
    // installed again once netplay is off.
    activating([&] { psx_mod_set_disc_request_provider(request_disc); });
    EXPECT_EQ(mod_runtime_disc_request(&insert), 0) << "refused during netplay";
    s_netplay = 0;
    activating([&] { psx_mod_set_disc_request_provider(request_disc); });

    g_fntrace_game_started = 0;
    insert = 9;
    EXPECT_EQ(mod_runtime_disc_request(&insert), 0) << "before the game proper";
    EXPECT_EQ(insert, 0u);
    // None of the refusals so far reached the provider, so the 0 results did not come from it.
    EXPECT_EQ(s_provider_calls, 0);

    g_fntrace_game_started = 1;
    EXPECT_EQ(mod_runtime_disc_request(&insert), 2);
    EXPECT_EQ(insert, 1u);
    EXPECT_EQ(s_provider_saw, &state().committed.plugins[0]) << "its package runs it";
    EXPECT_EQ(state().current_plugin, nullptr) << "and nothing after";
    s_netplay = 1;
    // An installed provider is not asked during netplay either. The call count at the end confirms
    // it.
    EXPECT_EQ(mod_runtime_disc_request(&insert), 0);
    s_netplay = 0;
    EXPECT_EQ(mod_runtime_disc_request(nullptr), 0);

    install(cue, plan());
    EXPECT_EQ(mod_runtime_disc_request(&insert), 0) << "a new plan drops the provider";
    // Of all the requests above, only the one that returned 2 called the provider.
    EXPECT_EQ(s_provider_calls, 1);
    g_fntrace_game_started = 0;
    // The host service table outlives the test, so the pointer is removed again.
    mod_host_services().psx_netplay_active = nullptr;
}
