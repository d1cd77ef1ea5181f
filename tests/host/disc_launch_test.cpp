/*
 * Follows a disc image from its selection to the session: matching it to a roster and a serial,
 * checking its header, layout and digest, searching the places a disc may come from, and arming
 * the text image guard from its boot file. The images are small ones built in a scratch folder,
 * and most outcomes are checked through the text on standard output or standard error as well as
 * the return value. The serial table, the required digests, the mod disc hook and disc.cfg outlast
 * a single test, so each test that changes one puts it back or clears it.
 */
#include "disc_launch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "cached_path.h"
#include "dirty_ram.h"
#include "disc/disc_test_util.h"
#include "disc_digest.h"
#include "disc_identity.h"
#include "host_services.h"
#include "host_state.h"
#include "iso_reader.h"
#include "runtime_paths.h"

// Its own namespace: the program's sources also compile as one unit.
namespace disc_launch_test {

namespace {

namespace fs = std::filesystem;

// Refusals are said on standard error here: no box waits for an answer under the test's display.
const bool kDiscNoBoxes = ::setenv("SDL_VIDEO_DRIVER", "dummy", 1) == 0;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

std::vector<u8> bytes_of(const std::string &text) { return std::vector<u8>(text.begin(), text.end()); }

// A 2048-byte image whose SYSTEM.CNF boots `serial`, which is also a file.
std::vector<u8> game_iso(const std::string &serial, std::size_t exe_size = 6000) {
    // The boot line names the file in the root directory by its serial, with the ISO 9660 version
    // suffix ";1", so the image can be identified both from SYSTEM.CNF and from the file name.
    std::vector<u8> iso = disc_test::build_iso9660(
        {{"", "SYSTEM.CNF", bytes_of("BOOT = cdrom:\\" + serial + ";1\r\nTCB = 4\r\n")},
         {"", serial, disc_test::pattern_bytes(exe_size, 9)}},
        "GAME");
    // Pads with zeros to at least 40 sectors, 81920 bytes; an image that is already larger keeps
    // its size.
    if (iso.size() < 40 * 2048) iso.resize(40 * 2048, 0);
    return iso;
}

TEST(DiscLaunchTest, RosterHelpers) {
    const std::vector<fs::path> roster = {"/games/set/DISC 1.bin", "/games/set/DISC 2.bin", "/games/set/Disc 3.chd"};
    const struct {
        fs::path disc;
        // Zero-based, with -1 for no match. Folder, extension and letter case do not count:
        // "/elsewhere/disc 2.CUE" finds "DISC 2.bin" at index 1, and "DISC 1" without an extension
        // finds index 0.
        int index;
    } index_cases[] = {
        {"", -1}, {"/elsewhere/disc 2.CUE", 1}, {"disc 3.cue", 2}, {"/games/set/DISC 4.bin", -1}, {"DISC 1", 0}};
    for (const auto &c : index_cases) EXPECT_EQ(roster_index_for_disc(roster, c.disc), c.index) << c.disc;

    const struct {
        std::vector<fs::path> roster;
        // Counts from 1, unlike the index above, so 2 stands for roster[1]. With a single-disc
        // roster, or a number outside it such as 0 or 4, the current path is kept.
        int number;
        fs::path current;
        fs::path chosen;
    } select_cases[] = {
        {{roster[0]}, 1, "/cur/x.cue", "/cur/x.cue"},
        {roster, 0, "/cur/x.cue", "/cur/x.cue"},
        {roster, 4, "/cur/x.cue", "/cur/x.cue"},
        {roster, 2, "/mods/cache/disc 2.cue", "/mods/cache/disc 2.cue"},
        {roster, 2, "/cur/x.cue", roster[1]},
        {roster, 3, "", roster[2]},
    };
    // A current path whose name already matches the chosen entry also stays: number 2 keeps
    // "/mods/cache/disc 2.cue", a copy in another folder, instead of going back to roster[1].
    for (const auto &c : select_cases)
        EXPECT_EQ(resolve_selected_disc(c.roster, c.number, c.current), c.chosen) << c.number << " " << c.current;
}

TEST(DiscLaunchTest, ExpectedSerialsAndRegionLabels) {
    g_disc_serials.clear();
    // With an empty table every disc falls back to the serial passed in.
    EXPECT_EQ(expected_serial_for_disc("/g/Disc 1.cue", "ABCD_123.45"), "ABCD_123.45");
    g_disc_serials = {{"DISC 1", "ABCD_111.11"}, {"DISC 2", "ABCD_222.22"}};
    EXPECT_EQ(expected_serial_for_disc("/other/disc 2.chd", "ABCD_123.45"), "ABCD_222.22");
    // Once the table has entries, a disc that is not among them gets an empty serial, not the
    // fallback.
    EXPECT_EQ(expected_serial_for_disc("/g/Bonus.cue", "ABCD_123.45"), "");
    g_disc_serials.clear();

    // Only the leading letters decide, in either case and with whatever follows them. "LSP" alone
    // is enough for a label, while "SL" is too short and "SCED" has none, and both give an empty
    // string.
    const struct {
        const char *serial;
        const char *label;
    } cases[] = {{"slus_088.20", "(USA)"}, {"SCUS-94900", "(USA)"}, {"LSP12345", "(USA)"}, {"LSP", "(USA)"},
                 {"SCES-00001", "(Europe)"}, {"sles", "(Europe)"}, {"SLPM", "(Japan)"}, {"SCPS-1", "(Japan)"},
                 {"SLPS", "(Japan)"}, {"SL", ""}, {"SCED-00001", ""}, {"ABCD_123.45", ""}};
    for (const auto &c : cases) EXPECT_EQ(region_label_from_serial(c.serial), c.label) << c.serial;
}

TEST(DiscLaunchTest, LauncherSourceFromDevice) {
    // Surrounding blanks and letter case are ignored. Empty, blank and "none" give 0, "keyboard"
    // gives 1, and any other name in the table gives 2.
    const struct {
        const char *device;
        int source;
    } cases[] = {{" Keyboard \t", 1}, {"keyboard", 1}, {"NONE", 0}, {"", 0}, {"  ", 0}, {"gamepad", 2}, {"pad 1", 2}};
    for (const auto &c : cases) EXPECT_EQ(VexilCastV4::launcher_source_from_device(c.device), c.source) << c.device;
}

// GoogleTest builds a new fixture object for each test, so each gets its own ScratchDir member.
class DiscLaunchFiles : public testing::Test {
protected:
    disc_test::ScratchDir dir{"launch"};

    fs::path write(const std::string &name, const std::vector<u8> &bytes) {
        disc_test::write_file(dir / name, bytes);
        return dir / name;
    }
};

TEST_F(DiscLaunchFiles, ValidationWarnsOrRefuses) {
    const fs::path good = write("good.iso", game_iso("ABCD_123.45"));
    const fs::path other = write("other.iso", game_iso("WXYZ_987.65"));

    // The expected id is written ABCD-12345 and the image holds ABCD_123.45; they match because
    // the punctuation is not compared.
    const DiscImageCheck ok = validate_disc_image(good, "ABCD-12345");
    EXPECT_TRUE(ok.opened && ok.header_found && ok.serial_ok);
    EXPECT_EQ(ok.message, "");
    const DiscImageCheck wrong = validate_disc_image(other, "abcd-12345");
    EXPECT_TRUE(wrong.opened && wrong.header_found);
    EXPECT_FALSE(wrong.serial_ok);
    // The id was passed in lower case and comes back in upper case in the message.
    EXPECT_EQ(wrong.message, "The disc header is readable, but it does not contain the expected game ID ABCD-12345 "
                             "in the early disc metadata.");

    // A sheet cut after its TRACK line and an image cut short are refused, not "verified".
    std::vector<u8> cut = game_iso("ABCD_123.45");
    // The header and the serial sit in the first half and are still found, so only layout_problem
    // shows that the image is short.
    cut.resize(cut.size() / 2);
    const fs::path short_iso = write("short.iso", cut);
    write("cut.iso", game_iso("ABCD_123.45"));
    // The image behind this sheet is whole; the refusal comes from the missing INDEX 01 alone.
    disc_test::write_text(dir / "cut.cue", "FILE \"cut.iso\" BINARY\n  TRACK 01 MODE1/2048\n");
    const DiscImageCheck incomplete = validate_disc_image(short_iso, "ABCD-12345");
    EXPECT_TRUE(incomplete.opened && incomplete.header_found && incomplete.serial_ok);
    EXPECT_TRUE(has(incomplete.layout_problem, short_iso.string() + ": the data track holds ")) << incomplete.layout_problem;
    EXPECT_EQ(ok.layout_problem, "");

    CaptureStderr();
    EXPECT_FALSE(validate_disc_for_launch(short_iso, "ABCD-12345"));
    EXPECT_FALSE(validate_disc_for_launch(dir / "cut.cue", "ABCD-12345"));
    const std::string refusals = GetCapturedStderr();
    EXPECT_TRUE(has(refusals, "Disc Image Incomplete: " + incomplete.layout_problem + "\n\nSelected path:\n" +
                                  short_iso.string() + "\n"))
        << refusals;
    EXPECT_TRUE(has(refusals, "Disc Image Incomplete: " + (dir / "cut.cue").string() +
                                  ": TRACK 01 has no INDEX 01; the cue sheet is cut short or broken.\n"))
        << refusals;

    CaptureStderr();
    EXPECT_FALSE(validate_disc_for_launch(dir / "gone.cue", "ABCD-12345"));
    // A wrong serial only warns and the launch goes on, unlike a missing file or a broken layout,
    // which return false.
    EXPECT_TRUE(validate_disc_for_launch(other, "ABCD-12345"));
    EXPECT_TRUE(validate_disc_for_launch(good, "ABCD-12345"));
    const std::string err = GetCapturedStderr();
    EXPECT_TRUE(has(err, "Disc Image Not Found: " + (dir / "gone.cue").string() +
                             ": no such file; a disc image is a file: a .cue with its tracks, a .bin, .iso, .img, "
                             ".car or .chd.\n"))
        << err;
    EXPECT_TRUE(has(err, "Disc Image Warning: The disc header is readable, but it does not contain the expected game "
                         "ID ABCD-12345 in the early disc metadata.\n\nThis may be the wrong game or a corrupt image. "
                         "The runtime will try to run it anyway.\n"))
        << err;
    // The second search starts one character past the first hit. Finding nothing shows that the
    // warning came once, for the other disc, and that the good one caused none.
    EXPECT_EQ(err.find("Disc Image Warning", err.find("Disc Image Warning") + 1), std::string::npos) << err;
}

TEST_F(DiscLaunchFiles, RequiredDigestsAndFingerprintsRefuseOtherDiscs) {
    const fs::path good = write("good.iso", game_iso("ABCD_123.45"));
    std::string digest;
    // The expected digest and fingerprint are computed from the image just written, so the table
    // below does not depend on stored values.
    ASSERT_TRUE(VexilCastV4::disc_content_sha256(good, digest, nullptr));
    PS1::ISOReader reader;
    ASSERT_TRUE(reader.Open(good.string()));
    const std::string fingerprint = VexilCastV4::disc_toc_fingerprint(reader);
    // The right digest comes second in its list, so the "both match" case also shows that one
    // matching entry anywhere is enough.
    const std::vector<std::string> none, digests = {std::string(64, '0'), digest},
                                         fps = {fingerprint}, other = {std::string(64, 'f')};

    const std::string unverified = "Cannot verify the required original disc. ";
    const struct {
        const char *what;
        fs::path disc;
        const std::vector<std::string> *digests;
        const std::vector<std::string> *fps;
        std::string error;  // empty: accepted
    } cases[] = {
        {"no lists, no disc", "", &none, &none, ""},
        {"both match", good, &digests, &fps, ""},
        {"layout without a disc", "", &none, &fps,
         "Cannot verify the required original disc layout. Select the original supported disc image."},
        {"layout without a header", write("noise.bin", disc_test::pattern_bytes(50 * 2048, 1)), &none, &fps,
         "Cannot verify the required original disc layout. Select the original supported disc image."},
        {"other layout", good, &digests, &other,
         "Unsupported disc layout. Use the original disc and track layout; apply changes through Mods."},
        {"content without a disc", "", &digests, &none, unverified + "Select the original supported disc image."},
        {"content of a missing file", dir / "gone.iso", &digests, &none,
         unverified + (dir / "gone.iso").string() + ": no such file"},
        {"other content", good, &other, &fps,
         "Unsupported disc image. Use the verified original disc; apply changes through Mods. Disc SHA-256: " +
             digest},
    };
    for (const auto &c : cases) {
        // An accepted disc leaves the caller's text alone, so "stale" must survive; a refusal
        // replaces it.
        std::string error = "stale";
        EXPECT_EQ(VexilCastV4::required_disc_content_matches(c.disc, *c.digests, &error, *c.fps), c.error.empty())
            << c.what;
        EXPECT_EQ(error, c.error.empty() ? "stale" : c.error) << c.what;
        // The same answer is expected when the caller passes no place for the error text.
        EXPECT_EQ(VexilCastV4::required_disc_content_matches(c.disc, *c.digests, nullptr, *c.fps), c.error.empty());
    }

    // A build that requires another disc refuses this one, titled so.
    EXPECT_TRUE(VexilCastV4::required_original_disc_matches("", nullptr));
    // This list is shared by the whole process. It is emptied again before the result is checked,
    // or discs in later tests would be refused as well.
    VexilCastV4::required_disc_sha256() = other;
    CaptureStderr();
    EXPECT_FALSE(validate_disc_for_launch(good, ""));
    const std::string err = GetCapturedStderr();
    VexilCastV4::required_disc_sha256().clear();
    EXPECT_EQ(err, "Disc Image Not Supported: Unsupported disc image. Use the verified original disc; apply changes "
                   "through Mods. Disc SHA-256: " + digest + "\n\nSelected path:\n" + good.string() + "\n");
}

// disc.cfg lives beside the test program; only this test touches it. Each
// disc found is judged once; a refused one ends the search without the picker,
// and so does one that is gone when no other is left.
TEST_F(DiscLaunchFiles, SourcesAreTriedInOrder) {
    // True when setenv succeeded, which happened during static initialisation, before any test
    // ran. Otherwise a refusal could open a box and wait for an answer.
    ASSERT_TRUE(kDiscNoBoxes);
    const fs::path cfg = sidecar_cfg_path(nullptr, "disc.cfg");
    const fs::path first = write("first.iso", game_iso("ABCD_123.45"));
    const fs::path second = write("second.iso", game_iso("ABCD_123.45"));
    // A directory with an image's name exists but cannot be used as a disc, which gives "Not
    // Usable" where a missing path gives "Not Found".
    const fs::path folder = dir / "folder.iso";
    fs::create_directories(folder);

    // The order is explicit, configured, remembered. An explicit disc that fails ends the search
    // at once. A configured one that fails lets the remembered one be tried: with the folder
    // configured and second remembered, the folder is reported and second is returned.
    const struct {
        const char *what;
        fs::path configured;
        fs::path explicit_disc;
        fs::path remembered;  // empty: no disc.cfg
        fs::path chosen;
        const char *message;  // expected on standard error, once; null for none
        // Set when a disc was named but none could be used, in which case the path comes back
        // through the last argument. It stays false for the picker case, where no disc was named
        // at all.
        bool refused;
    } cases[] = {
        {"explicit first", second, first, second, first, nullptr, false},
        {"a failing explicit disc ends the search", second, dir / "gone.iso", second, {}, "Disc Image Not Found", true},
        {"configured before remembered", first, {}, second, first, nullptr, false},
        {"a missing configured disc is skipped silently", dir / "gone.iso", {}, second, second, nullptr, false},
        {"a configured disc that is a folder is refused", folder, {}, second, second, "Disc Image Not Usable", false},
        {"the disc configured and remembered is judged once", folder, {}, folder, {}, "Disc Image Not Usable", true},
        {"a refused remembered disc leads out, not to the picker", {}, {}, folder, {}, "Disc Image Not Usable", true},
        {"a remembered disc that is gone is said and refused, not picked", {}, {}, dir / "gone.iso", {},
         "Disc Image Not Found", true},
        {"a configured disc that is gone, nothing remembered: said and refused", dir / "gone.iso", {}, {}, {},
         "Disc Image Not Found", true},
        {"the picker names --disc", {}, {}, {}, {}, "Supply it on the command line:  --disc <path>", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Removes what the previous case left, so a case with no remembered path really starts
        // without disc.cfg.
        fs::remove(cfg);
        if (!c.remembered.empty()) write_cached_path(nullptr, "disc.cfg", c.remembered);
        CaptureStderr();
        // Starts non-empty, so the cases that are not refused also prove that the function clears
        // it.
        fs::path refused = "stale";
        EXPECT_EQ(resolve_disc_for_runtime(c.configured, c.explicit_disc, "ABCD-12345", nullptr, &refused), c.chosen);
        const std::string err = GetCapturedStderr();
        EXPECT_EQ(!refused.empty(), c.refused) << refused;
        if (c.message) {
            const std::size_t at = err.find(c.message);
            EXPECT_NE(at, std::string::npos) << err;
            // Searching on from just after the first hit makes sure the same disc is not reported
            // a second time.
            EXPECT_EQ(err.find(c.message, at + 1), std::string::npos) << "said once\n" << err;
        } else {
            EXPECT_EQ(err, "");
        }
        if (c.refused) EXPECT_FALSE(has(err, "Supply it on the command line")) << err;
    }
    fs::remove(cfg);
}

TEST_F(DiscLaunchFiles, SessionMountsTheModDiscWhenThereIsOne) {
    EXPECT_EQ(session_disc_path("/games/Game.cue"), "/games/Game.cue");
    // While no hook is set, the path passed in is mounted unchanged; with one, the path it returns
    // takes its place and the change is announced on standard output.
    host_services().mod_runtime_effective_disc_path = [] { return std::string("/cache/derived.cue"); };
    CaptureStdout();
    EXPECT_EQ(session_disc_path("/games/Game.cue"), "/cache/derived.cue");
    const std::string out = GetCapturedStdout();
    host_services().mod_runtime_effective_disc_path = nullptr;
    EXPECT_EQ(out, "vexilcast: stock disc remains /games/Game.cue; mounting private mod cache /cache/derived.cue\n");
}

TEST_F(DiscLaunchFiles, TextImageGuardIsArmedFromTheExecutableOrTheDisc) {
    // The guarded range leaves out the 2048-byte header: the remaining 4096 bytes give 0x80010000
    // to 0x80011000.
    const fs::path exe = write("MAIN.EXE", disc_test::pattern_bytes(2048 + 4096, 3));
    // The boot file has the default 6000 bytes. Less the header that is 3952, or 0xF70, so the
    // range ends at 0x80010F70.
    const fs::path disc = write("game.iso", game_iso("SLUS_088.20"));
    // The directory gives the boot file's size; more than RAM plus the header is never read.
    const fs::path big = write("big.iso", game_iso("SLUS_088.21", (3u << 20)));
    // An executable that is not one: refused by name, never waited on, and the disc's copy is used.
    const fs::path pipe = dir / "PIPE.EXE", over = write("OVER.EXE", {0});
    fs::remove(pipe);
    // Opening a pipe for reading normally blocks until a writer appears, and none does here, so
    // the file type has to be checked before any such open.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // One byte over the limit of 2 MiB plus the 2048-byte header: 2099201 against the 2099200
    // named in the message.
    fs::resize_file(over, (2u << 20) + 2048 + 1);
    const struct {
        const char *what;
        fs::path exe;
        fs::path disc;
        const char *line;
        std::string refusal;  // on standard error
    } cases[] = {
        {"local executable", exe, disc, "vexilcast: text image guard armed (0x80010000..0x80011000, local EXE)\n", ""},
        {"boot file named by SYSTEM.CNF", dir / "absent.exe", disc,
         "vexilcast: text image guard armed (0x80010000..0x80010F70, disc SLUS_088.20)\n", ""},
        {"boot file larger than RAM", {}, big,
         "vexilcast: text image guard armed (0x80010000..0x80210000, disc SLUS_088.21)\n", ""},
        {"a named pipe for the executable", pipe, disc,
         "vexilcast: text image guard armed (0x80010000..0x80010F70, disc SLUS_088.20)\n",
         "vexilcast: " + pipe.string() + ": is a named pipe, not a regular file; not used for the text image guard\n"},
        {"an executable larger than RAM and its header", over, disc,
         "vexilcast: text image guard armed (0x80010000..0x80010F70, disc SLUS_088.20)\n",
         "vexilcast: " + over.string() + ": is larger than 2099200 bytes; not used for the text image guard\n"},
        {"neither", {}, {},
         "vexilcast: WARNING: text image guard NOT armed (no local EXE, no disc boot EXE) \u2014 native text dispatch "
         "will be conservative\n",
         ""},
    };
    for (const auto &c : cases) {
        CaptureStdout();
        CaptureStderr();
        // An absent executable is passed over silently, while one that exists but cannot be used
        // is named on standard error. Both fall back to the disc's boot file.
        arm_text_image_guard(c.exe, 0x80010000u, c.disc);
        EXPECT_EQ(GetCapturedStderr(), c.refusal) << c.what;
        EXPECT_EQ(GetCapturedStdout(), c.line) << c.what;
    }
    // The last case armed nothing, yet a text image is still registered: a call that finds no
    // executable leaves the earlier registration in place.
    EXPECT_EQ(dirty_ram_text_image_registered(), 1);
}

}  // namespace

}  // namespace disc_launch_test
