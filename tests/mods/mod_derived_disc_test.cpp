// The stock disc's digests (whole disc, ranges of raw and plain images, cue
// sheets) and the derived disc: decoded by Debian's xdelta3 from a patch
// made at test time, cached and verified; fake decoders for its failures.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "disc_test_util.h"
#include "mod_content.h"
#include "mod_runtime.h"
#include "mod_services.h"
#include "psx_sha256.h"

using namespace VexilCastV4;

namespace mod_derived_disc_test {

namespace fs = std::filesystem;
using Bytes = std::vector<u8>;

std::string sha_of(const Bytes &bytes) {
    u8 digest[32];
    psx_sha256_compute(bytes.data(), bytes.size(), digest);
    return sha256_hex(digest);
}

// Returns 0 for a name that has not been counted yet. The counters run on through the whole
// process, so tests compare a value before and after. The loop is bounded by the capacity as well,
// in case the count reported is larger than the arrays.
u64 counter(const char *name) {
    const char *names[kModCounterCapacity];
    u64 values[kModCounterCapacity], vblanks[kModCounterCapacity], overflow = 0;
    const int count = psx_mod_counters_snapshot(names, values, vblanks, kModCounterCapacity, &overflow);
    for (int i = 0; i < count && i < kModCounterCapacity; ++i)
        if (std::string(names[i]) == name) return values[i];
    return 0;
}

// Without the execute bit the file exists but cannot be started, which is a different failure from
// a missing decoder.
void write_script(const fs::path &path, const std::string &body, bool executable = true) {
    disc_test::write_text(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), executable ? 0755 : 0644);
}

std::vector<fs::path> temporaries(const fs::path &cache) {
    std::vector<fs::path> found;
    // With an error code a missing cache folder gives an empty list instead of an exception, as
    // happens when a build fails early.
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(cache, ec))
        if (entry.path().filename().string().find(".tmp.") != std::string::npos) found.push_back(entry.path());
    return found;
}

// The variable is process-wide, so it is removed on a skip or a failed assertion too.
struct EnvGuard {
    ~EnvGuard() { ::unsetenv("VEXILCAST_XDELTA3"); }
};

// A stock image, a target that differs from it in a few places, and the
// plan deriving the target by a patch xdelta3 made.
class DerivedDisc : public testing::Test {
protected:
    disc_test::ScratchDir dir{"derived_disc"};
    EnvGuard env;
    // 40 raw sectors of 2352 bytes, 94,080 bytes in total.
    Bytes stock = disc_test::pattern_bytes(40 * 2352, 11);
    Bytes target;
    fs::path mods, cache, patch;
    ModResolution plan;

    void SetUp() override {
        // A skip or fatal failure in SetUp keeps the test body from running.
        if (!disc_test::tool_available("xdelta3")) GTEST_SKIP() << "no xdelta3";
        mods = dir / "mods";
        cache = mods / "cache";
        fs::create_directories(mods);
        ASSERT_TRUE(mod_runtime_initialize(mods, "SLUS-00001", 0x80010000u, {}));
        target = stock;
        // One sector longer than the stock image, 96,432 bytes, so the patch has to add data as
        // well as change it.
        target.resize(stock.size() + 2352, 0x44);
        // The three positions lie inside the first 94,080 bytes, so they alter stock data and not
        // the added sector.
        for (std::size_t at : {100u, 5000u, 60000u}) target[at] ^= 0x5A;
        disc_test::write_file(dir / "stock.bin", stock);
        disc_test::write_file(dir / "target.bin", target);
        patch = dir / "p.vcdiff";
        ASSERT_TRUE(disc_test::run_command("xdelta3 -e -s '" + (dir / "stock.bin").string() + "' '" +
                                           (dir / "target.bin").string() + "' '" + patch.string() + "'"));
        // The fixture runs no commit, so the disc the patch is applied to is set by hand.
        state().measured_disc_path = dir / "stock.bin";
        plan.ok = true;
        // 63 characters and one more make the 64 lower-case hex digits a plan fingerprint needs.
        // It also becomes the name of the cached image.
        plan.fingerprint = std::string(63, 'c') + "d";
        // The patch's digest and the target's size and digest come from the real files, so a test
        // gets a failure by changing one of them. The last value is the name that appears in
        // messages.
        plan.derived_discs.push_back({"vcdiff", patch, sha_of(disc_test::read_file(patch)), target.size(),
                                      sha_of(target), "pkg.derived"});
        ::setenv("VEXILCAST_XDELTA3", "/usr/bin/xdelta3", 1);
        // The limit is process-wide, so this replaces the 200 ms one the failure test sets.
        mod_runtime_set_decoder_time_limit_ms(0);
    }

    fs::path cached() const { return cache / (plan.fingerprint + ".bin"); }

    // Builds with stdout captured; the printed lines in `out`.
    bool build(fs::path &image, std::string &error, std::string &out) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // The result is kept in a variable so that both captures are closed before returning. Text
        // on stderr is dropped.
        const bool ok = materialize_derived_disc(state(), plan, image, &error);
        out = testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        return ok;
    }
};

}  // namespace mod_derived_disc_test

using namespace mod_derived_disc_test;

// ---- digests ----

TEST(DiscDigests, TheWholeDiscMatchesSha256sumAndIsCounted) {
    disc_test::ScratchDir dir("disc_digest");
    // 17 bytes more than three sectors, so the digest must also cover an end that is not a full
    // sector.
    const Bytes bytes = disc_test::pattern_bytes(3 * 2352 + 17, 5);
    disc_test::write_file(dir / "disc.bin", bytes);
    // The expected digest comes from a separate program, so the hash code is not checked against
    // itself.
    ASSERT_TRUE(disc_test::run_command("sha256sum '" + (dir / "disc.bin").string() + "' > '" +
                                       (dir / "sum.txt").string() + "'"));
    const u64 before = counter("startup.disc_hash");
    std::string digest, error;
    ASSERT_TRUE(measured_disc_digest(dir / "disc.bin", digest, &error)) << error;
    const Bytes sum = disc_test::read_file(dir / "sum.txt");
    // Guards the slice of 64 characters below. sha256sum prints the digest first and the file name
    // after it.
    ASSERT_GE(sum.size(), 64u);
    EXPECT_EQ(digest, std::string(sum.begin(), sum.begin() + 64));
    EXPECT_EQ(counter("startup.disc_hash"), before + 1);
    // An empty path succeeds with an empty digest and leaves the counter alone.
    ASSERT_TRUE(measured_disc_digest({}, digest, &error));
    EXPECT_EQ(digest, "");
    EXPECT_EQ(counter("startup.disc_hash"), before + 1) << "no disc, no measurement";
}

TEST(DiscDigests, RangesReadOnlyTheBytesTheyCover) {
    disc_test::ScratchDir dir("disc_range");
    const Bytes raw = disc_test::pattern_bytes(3 * 2352, 21);
    disc_test::write_file(dir / "raw.bin", raw);
    disc_test::write_text(dir / "raw.cue", "FILE \"raw.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    const Bytes plain = disc_test::pattern_bytes(4 * 2048, 22);
    disc_test::write_file(dir / "plain.iso", plain);
    // Two files: the second one's sectors lie past the first file.
    const Bytes second = disc_test::pattern_bytes(2 * 2352, 23);
    disc_test::write_file(dir / "two.bin", second);
    disc_test::write_text(dir / "two.cue", "FILE \"raw.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                                           "FILE \"two.bin\" BINARY\n  TRACK 02 MODE2/2352\n    INDEX 01 00:00:00\n");
    auto slice = [](const Bytes &from, std::size_t at, std::size_t size) {
        return Bytes(from.begin() + std::ptrdiff_t(at), from.begin() + std::ptrdiff_t(at + size));
    };
    // User byte 2000 for 100 bytes, worked out by hand. In a MODE2/2352 sector the user data
    // starts at byte 24 and holds 2048 bytes, so the range starts at 2024 and has 48 bytes left in
    // the first sector. The second sector's data starts at 2352 + 24 = 2376 and supplies the other
    // 52.
    Bytes split = slice(raw, 2024, 48);
    const Bytes tail = slice(raw, 2376, 52);
    split.insert(split.end(), tail.begin(), tail.end());
    struct Case {
        const char *name;
        fs::path image;
        ModPatchTarget target;
        u64 offset, length;
        std::string digest;  // empty: fails with `error`
        std::string error;
    };
    // The plain image has 8192 bytes, so 10 bytes from 8182 just fit and 11 do not. A length of
    // zero succeeds even at an offset far past the end. In the two-file sheet raw offset 7156 is 3
    // * 2352 + 100, byte 100 of the second file, and 11,760 is the first offset past both files.
    const Case cases[] = {
        {"user bytes across a raw sector boundary", dir / "raw.cue", ModPatchTarget::disc_user, 2000, 100,
         sha_of(split), ""},
        {"raw bytes at their file position", dir / "raw.cue", ModPatchTarget::disc_raw, 2340, 30,
         sha_of(slice(raw, 2340, 30)), ""},
        {"a plain image's last byte", dir / "plain.iso", ModPatchTarget::disc_user, 4 * 2048 - 10, 10,
         sha_of(slice(plain, 4 * 2048 - 10, 10)), ""},
        {"one byte past a plain image", dir / "plain.iso", ModPatchTarget::disc_user, 4 * 2048 - 10, 11, "",
         "overlay expected range exceeds stock image"},
        {"no bytes", dir / "plain.iso", ModPatchTarget::disc_user, 1 << 30, 0, sha_of({}), ""},
        {"a second file of a cue sheet, through the disc reader", dir / "two.cue", ModPatchTarget::disc_raw,
         3 * 2352 + 100, 2352, sha_of(slice(second, 100, 2352)), ""},
        {"past every file", dir / "two.cue", ModPatchTarget::disc_raw, 5 * 2352, 1, "",
         "overlay expected range exceeds stock image"},
        {"a missing image", dir / "none.iso", ModPatchTarget::disc_raw, 0, 1, "",
         "cannot open stock image range: " + (dir / "none.iso").string()},
    };
    // Copied into a vector so the CHD rows can be added when chdman is there. Without it the other
    // rows still run.
    std::vector<Case> all(std::begin(cases), std::end(cases));
    if (disc_test::tool_available("chdman") &&
        disc_test::run_command("chdman createcd -i '" + (dir / "raw.cue").string() + "' -o '" + (dir / "raw.chd").string() +
                               "' >/dev/null 2>&1")) {
        // 2300 plus 100 passes the sector end at 2352, so the reader has to join two sectors.
        all.push_back({"raw bytes of a CHD, across sectors", dir / "raw.chd", ModPatchTarget::disc_raw, 2300, 100,
                       sha_of(slice(raw, 2300, 100)), ""});
        // Starts at the last byte, 7055, and asks for one more than there is. A CHD has its own
        // error text.
        all.push_back({"past a CHD's sectors", dir / "raw.chd", ModPatchTarget::disc_raw, 3 * 2352 - 1, 2, "",
                       "overlay expected range exceeds stock CHD"});
    }
    for (const Case &c : all) {
        SCOPED_TRACE(c.name);
        // Starts as "x" so that a failing call must empty the digest and not merely leave it
        // alone.
        std::string digest = "x", error;
        EXPECT_EQ(sha256_disc_range(c.image, c.target, c.offset, c.length, digest, &error), c.error.empty());
        EXPECT_EQ(digest, c.digest);
        EXPECT_EQ(error, c.error);
    }
}

TEST(DiscDigests, ACueSheetNamesItsFirstFile) {
    disc_test::ScratchDir dir("disc_cue");
    struct Case {
        const char *name;
        std::string sheet;  // empty: no sheet written
        std::string file;   // expected, relative to the folder; empty: fails
        std::string error;
    };
    const fs::path cue = dir / "disc.cue";
    // The keyword matches in either case and after leading blanks, and the path is normalized, so
    // sub/../next.bin becomes next.bin. A FILE line that cannot be read is passed over and the
    // search goes on.
    const Case cases[] = {
        {"lower case, quoted", "\t file \"Disc 1.bin\" binary\nFILE \"other.bin\" BINARY\n", "Disc 1.bin", ""},
        {"unquoted, ends at a blank", "FILE track.bin BINARY\r\n", "track.bin", ""},
        {"an unclosed quote is skipped", "FILE \"broken.bin BINARY\nFILE sub/../next.bin BINARY\n", "next.bin", ""},
        {"no FILE line", "REM nothing\n  TRACK 01 MODE2/2352\n", "", "disc CUE has no source file: " + cue.string()},
        {"no sheet", "", "", "cannot open disc CUE: " + cue.string()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the previous row's sheet, so the row without a sheet really finds no file.
        fs::remove(cue);
        if (!c.sheet.empty()) disc_test::write_text(cue, c.sheet);
        std::string error;
        const fs::path got = raw_image_path(cue, &error);
        EXPECT_EQ(got, c.file.empty() ? fs::path() : dir / c.file);
        EXPECT_EQ(error, c.error);
    }
    // The file does not exist here: for an image that is not a cue sheet the path is returned as
    // given, and a null error pointer is accepted.
    EXPECT_EQ(raw_image_path(dir / "image.BIN", nullptr), dir / "image.BIN") << "any other image is its own file";
}

TEST(DiscDigests, WindowsArgumentsAreQuotedForItsParser) {
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"C:\\Program Files\\x\\", L"\"C:\\Program Files\\x\\\\\""},
        {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
        {L"a\\\\\"b", L"\"a\\\\\\\\\\\"b\""},
        {L"C:\\plain\\path.bin", L"C:\\plain\\path.bin"},
        {L"tab\there", L"\"tab\there\""},
    };
    for (const auto &[argument, quoted] : cases) EXPECT_EQ(quote_windows_argument(argument), quoted);
}

TEST(DiscDigests, TheCacheStampReadsBackWhatWasWritten) {
    // The time is negative and needs 64 bits, so a parser that reads it as unsigned or narrower
    // would fail.
    const DerivedDiscStamp stamp{94080, -6437000000123456789, std::string(64, 'e')};
    const std::optional<DerivedDiscStamp> back = parse_derived_disc_stamp(format_derived_disc_stamp(stamp));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->size, stamp.size);
    EXPECT_EQ(back->modified, stamp.modified);
    EXPECT_EQ(back->sha256, stamp.sha256);
    const std::string zeros(64, '0');
    // A stamp is refused as a whole when it is empty, lacks a field, has a negative size, repeats
    // a key or holds text for a number. Refusal means an empty optional, not an exception.
    for (const std::string &bad : {std::string(), std::string("size 1\nmodified 2\n"), "size -1\nmodified 2\nsha256 " + zeros,
                                   "size 1\nsize 1\nmodified 2\nsha256 " + zeros, "size 1\nmodified x\nsha256 " + zeros})
        EXPECT_FALSE(parse_derived_disc_stamp(bad)) << bad;
}

// ---- the derived disc ----

TEST_F(DerivedDisc, IsBuiltOnceThenTakenFromTheCache) {
    fs::path image;
    std::string error, out;
    ASSERT_TRUE(build(image, error, out)) << error;
    EXPECT_EQ(out, "vexilcast: building derived disc for pkg.derived...\nvexilcast: cached derived disc " +
                       cached().string() + "\n");
    EXPECT_EQ(image, cached());
    EXPECT_EQ(disc_test::read_file(image), target);
    EXPECT_TRUE(temporaries(cache).empty());

    // The same plan again: no output means that the decoder was not started.
    ASSERT_TRUE(build(image, error, out)) << error;
    EXPECT_EQ(out, "") << "the cache, silently";
    EXPECT_EQ(image, cached());
    const std::string stamp = [&] { const Bytes b = disc_test::read_file(cached().string() + ".verified"); return std::string(b.begin(), b.end()); }();
    const std::optional<DerivedDiscStamp> kept = parse_derived_disc_stamp(stamp);
    ASSERT_TRUE(kept) << stamp;
    EXPECT_EQ(kept->size, target.size());
    EXPECT_EQ(kept->sha256, sha_of(target));

    // Same size, other bytes, a later time: hashed again and rebuilt.
    Bytes tampered = target;
    // Flips one bit and keeps the length, so a comparison of sizes cannot notice the change.
    tampered[7] ^= 1;
    disc_test::write_file(cached(), tampered);
    // Moves the time on explicitly, since two writes close together could carry the same timestamp
    // and the file would then still match its stamp.
    fs::last_write_time(cached(), fs::last_write_time(cached()) + std::chrono::seconds(5));
    ASSERT_TRUE(build(image, error, out)) << error;
    EXPECT_NE(out.find("building derived disc"), std::string::npos);
    EXPECT_EQ(disc_test::read_file(image), target);

    // A lost stamp: the right bytes are hashed once and kept.
    fs::remove(cached().string() + ".verified");
    // The image is intact, so it is accepted by its digest without a rebuild and a new stamp is
    // written.
    ASSERT_TRUE(build(image, error, out)) << error;
    EXPECT_EQ(out, "");
    EXPECT_TRUE(fs::exists(cached().string() + ".verified"));

    fs::resize_file(cached(), target.size() - 1);
    ASSERT_TRUE(build(image, error, out)) << error;
    EXPECT_NE(out.find("building derived disc"), std::string::npos) << "one byte shorter: rebuilt";
    EXPECT_EQ(disc_test::read_file(image), target);
}

TEST_F(DerivedDisc, FailuresNameWhatWentWrongAndLeaveNoTemporary) {
    const fs::path args = dir / "args.txt";
    // The temporary's name ends in the process id. It is needed here to check the decoder's last
    // argument.
    const std::string temporary = (cache / (plan.fingerprint + ".tmp." + std::to_string(::getpid()))).string();
    // The decoder gets seven arguments, the output path last, so $7 is the file these scripts
    // write. This one records its arguments one per line and leaves partial output before failing,
    // so the clean-up has something to remove.
    write_script(dir / "exit3", "printf '%s\\n' \"$@\" > '" + args.string() + "'\nprintf partial > \"$7\"\nexit 3");
    write_script(dir / "short", "printf abc > \"$7\"");
    // Writes the right number of zero bytes, which passes the size check and fails at the digest.
    write_script(dir / "zeros", "head -c " + std::to_string(target.size()) + " /dev/zero > \"$7\"");
    // Writes some output first, so stopping it also leaves a temporary to remove.
    write_script(dir / "slow", "printf partial > \"$7\"\nsleep 30");
    write_script(dir / "plain", "exit 0", false);
    disc_test::write_text(dir / "two.cue", "FILE \"stock.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                                           "FILE \"target.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n");
    struct Case {
        const char *name;
        std::string decoder;
        std::function<void(ModResolution &)> edit;
        std::string error;
    };
    // Rows that name /usr/bin/xdelta3 change the plan or the disc instead, and must fail in a
    // check, since that decoder would succeed on the unchanged input. System error 13 is the
    // permission error on Linux.
    const Case cases[] = {
        {"exit code 3", (dir / "exit3").string(), {}, "trusted xdelta3 decoder failed with exit code 3"},
        {"wrong size", (dir / "short").string(), {}, "pkg.derived: derived disc has the wrong output size"},
        {"wrong content", (dir / "zeros").string(), {}, "pkg.derived: derived disc checksum failed"},
        {"missing decoder", (dir / "none").string(), {},
         "this mod needs the trusted xdelta3 decoder, but it is missing: " + (dir / "none").string()},
        {"an empty variable: beside the mods folder", "", {},
         "this mod needs the trusted xdelta3 decoder, but it is missing: " + (dir / "xdelta3").string()},
        {"not executable", (dir / "plain").string(), {}, "cannot start trusted xdelta3 decoder (system error 13)"},
        {"wrong patch digest", "/usr/bin/xdelta3", [](ModResolution &p) { p.derived_discs[0].patch_sha256[0] ^= 1; },
         "pkg.derived: derived-disc patch checksum failed"},
        {"a fingerprint that is no digest", "/usr/bin/xdelta3", [](ModResolution &p) { p.fingerprint = "../../x"; },
         "pkg.derived: derived disc needs a plan fingerprint of 64 lower-case hex digits"},
        {"a cue sheet of two files", "/usr/bin/xdelta3", [&](ModResolution &) { state().measured_disc_path = dir / "two.cue"; },
         (dir / "two.cue").string() + ": a derived disc needs a single-file image, but this cue sheet names 2 files"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ::setenv("VEXILCAST_XDELTA3", c.decoder.c_str(), 1);
        // An edit changes the fixture's own plan, so it is saved here and put back after the row.
        const ModResolution kept = plan;
        if (c.edit) c.edit(plan);
        // A failed build must empty the result, so a caller cannot go on with an old path.
        fs::path image = "stale";
        std::string error, out;
        EXPECT_FALSE(build(image, error, out));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(image, fs::path());
        EXPECT_TRUE(temporaries(cache).empty());
        EXPECT_FALSE(fs::exists(cached()));
        plan = kept;
        // The cue sheet row points this at two.cue, and later rows need the stock image again.
        state().measured_disc_path = dir / "stock.bin";
    }
    const std::vector<std::string> expected = {"-f", "-n", "-d", "-s", (dir / "stock.bin").string(), patch.string(),
                                               temporary};
    // Of the scripts only exit3 writes this file, so it holds the arguments of the first row.
    std::ifstream recorded(args);
    std::vector<std::string> got;
    for (std::string line; std::getline(recorded, line);) got.push_back(line);
    EXPECT_EQ(got, expected) << "one argument each, no shell between";

    // A decoder that does not end is stopped at the limit.
    ::setenv("VEXILCAST_XDELTA3", (dir / "slow").c_str(), 1);
    // 200 ms against a sleep of 30 seconds, so the result does not depend on how fast the machine
    // is.
    mod_runtime_set_decoder_time_limit_ms(200);
    fs::path image;
    std::string error, out;
    EXPECT_FALSE(build(image, error, out));
    EXPECT_EQ(error, "trusted xdelta3 decoder did not finish within 200 ms and was stopped");
    EXPECT_TRUE(temporaries(cache).empty());
}

TEST_F(DerivedDisc, PlanInstallationMountsTheDerivedImage) {
    std::string error;
    testing::internal::CaptureStdout();
    // Nothing has built the image beforehand, so installation itself must derive it. The capture
    // keeps the progress lines out of the test output.
    ASSERT_TRUE(install_plan(state(), plan, false, false, &error)) << error;
    testing::internal::GetCapturedStdout();
    // Two separate lookups have to agree on the cached image, the runtime's effective disc and the
    // path used for file reads.
    EXPECT_EQ(mod_runtime_effective_disc_path(), cached());
    EXPECT_EQ(mounted_disc_path(state()), cached()) << "mod file reads follow it";
}
