// Bad --disc and --bios arguments given to the whole executable, headless and
// with the launcher window: each is reported on standard error, ends the run
// with its status, never hangs, and leaves the remembered disc and BIOS and
// the memory cards as they were. Each run uses a copy of the program in a
// scratch folder, so nothing is written beside the build's own executable.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "child_run.h"
#include "disc/disc_test_util.h"

namespace fs = std::filesystem;

namespace {

// SetUp lays out a folder with good remembered files and a set of broken ones, and cases() lists
// one command line per row with the messages it should cause. Both tests run every row as a child
// process, one headless and one with the launcher, and each reads its own columns of the table.
// The remembered files are read once before the loop and compared after each run, so a change made
// by one row also fails the rows after it.
constexpr int kTimeoutSeconds = 60;
// A BIOS whose reset code returns at once ("jr $zero"), so a boot ends the run.
constexpr int kGuestReturned = 0;

std::vector<u8> bytes_of(const std::string &text) { return std::vector<u8>(text.begin(), text.end()); }

// A 2048-byte ISO9660 image with a file large enough that 100 KB of it is
// far short of its volume.
std::vector<u8> game_iso() {
    const std::string cnf = "BOOT = cdrom:\\SLUS_000.01;1\r\nTCB = 4\r\n";
    // The 300,000-byte file alone takes 147 sectors of 2048 bytes, while the cut image made in
    // SetUp holds 43.
    return disc_test::build_iso9660(
        {{"", "SYSTEM.CNF", bytes_of(cnf)}, {"", "SLUS_000.01", disc_test::pattern_bytes(300000, 9)}}, "GAME");
}

// Every test gets its own tree: `root` holds the bad files and is the folder the child runs in,
// and `bin` below it holds the program with its remembered files.
class BadArguments : public testing::Test {
protected:
    void SetUp() override {
        const auto *info = testing::UnitTest::GetInstance()->current_test_info();
        // The process id and the test's name keep runs in parallel from sharing a folder.
        root = fs::temp_directory_path() / ("vx_bad_args_" + std::to_string(::getpid())) / info->name();
        fs::remove_all(root);
        bin = root / "bin";
        exe = copy_program(VX_VEXILCAST_EXE, bin);

        // What an earlier run left: a good disc and BIOS remembered, two cards.
        const std::vector<u8> iso = game_iso();
        disc_test::write_file(bin / "good.iso", iso);
        std::string bios(512 * 1024, '\0');
        // The first word in little-endian order is 0x00000008, the jump to address zero, and the
        // zeros after it are no-ops. The file has the full 512 KiB, so it passes the size check
        // that the bad ones fail.
        bios[0] = 0x08;
        disc_test::write_text(bin / "good_bios.bin", bios);
        disc_test::write_text(bin / "disc.cfg", "good.iso\n");
        disc_test::write_text(bin / "bios.cfg", "good_bios.bin\n");
        // The two cards get different patterns, so swapping them would count as a change too.
        disc_test::write_file(bin / "card1.mcd", disc_test::pattern_bytes(128 * 1024, 1));
        disc_test::write_file(bin / "card2.mcd", disc_test::pattern_bytes(128 * 1024, 2));

        // The bad arguments.
        disc_test::write_text(root / "notes.txt", "hello\n");
        short_bios = std::string(1000, 'Z');
        disc_test::write_text(root / "short_bios.bin", short_bios);
        disc_test::write_text(root / "empty_bios.bin", "");
        // A well-formed sheet whose gone.bin is never written, so the missing data is the one
        // thing to report.
        disc_test::write_text(root / "gone.cue",
                              "FILE \"gone.bin\" BINARY\n  TRACK 01 MODE2/2352\n"
                              "    INDEX 01 00:00:00\n");
        // Raw sectors of 2352 bytes, as the MODE2/2352 sheets declare.
        const std::vector<u8> raw = disc_test::wrap_mode2(iso);
        disc_test::write_file(root / "whole.bin", raw);
        // The data file is there and complete; the sheet just stops before the track's INDEX line.
        disc_test::write_text(root / "cut.cue", "FILE \"whole.bin\" BINARY\n  TRACK 01 MODE2/2352\n");
        // 102,400 bytes are 43 whole sectors of 2352 bytes and a part of one, which is where the
        // 43 in the expected message comes from.
        disc_test::write_file(root / "short.bin", std::vector<u8>(raw.begin(), raw.begin() + 100 * 1024));
        std::string many = "FILE \"whole.bin\" BINARY\n";
        for (int track = 1; track <= 100; ++track) {
            char lines[96];
            // The remainders keep the fields valid: the hundredth track is written as 00, and the
            // seconds stay below 60.
            std::snprintf(lines, sizeof lines, "  TRACK %02d MODE2/2352\n    INDEX 01 00:%02d:00\n", track % 100,
                          track % 60);
            many += lines;
        }
        disc_test::write_text(root / "many.cue", many);
    }
    // Removes the folder of the whole process, one level above this test's own.
    void TearDown() override { fs::remove_all(root.parent_path()); }

    std::map<std::string, std::string> kept_files() {
        std::map<std::string, std::string> files;
        for (const char *name : {"disc.cfg", "bios.cfg", "card1.mcd", "card2.mcd"})
            files[name] = child_read_file(bin / name);
        return files;
    }

    // The expected lines are searched for as substrings, so they may stop before a part that
    // varies. In a row with status 1 the first headless line has to begin with a title and a
    // colon, and the last has to be the exact end of standard error, because the headless test
    // takes them apart that way.
    struct Case {
        const char *what;
        std::vector<std::string> args;
        std::vector<std::string> headless_lines;  // on standard error, headless
        std::string launcher_line;                // on standard error, with the launcher
        int headless_code;
    };

    // Needs `root`, so it can only be called after SetUp. The arguments are relative names, while
    // most messages are expected to give the full path. The unknown option is the one row that is
    // not refused: it is ignored, and the run goes on with the remembered disc and BIOS.
    std::vector<Case> cases() {
        const std::string r = root.string() + "/";
        // The last line: the refusal said what is wrong with the file named.
        const std::string no_disc = "vexilcast: exiting: the disc image named was refused\n";
        const std::string no_bios = "vexilcast: exiting: the BIOS image named was refused\n";
        const std::string bios_size = "; a PlayStation BIOS image is a file of 524288 bytes (512 KiB).";
        return {
            {"missing disc",
             {"--disc", "missing.cue"},
             {"Disc Image Not Found: " + r + "missing.cue: no such file; a disc image is a file", no_disc},
             "vexilcast: --disc " + r + "missing.cue: no such file\n",
             1},
            {"text file as disc",
             {"--disc", "notes.txt"},
             {"Disc Image Incomplete: " + r + "notes.txt: 0 sectors are too few for a disc image", no_disc},
             "vexilcast: --disc " + r + "notes.txt: 0 sectors are too few for a disc image",
             1},
            {"cue whose bin is missing",
             {"--disc", "gone.cue"},
             {"Disc Image Not Found: The cue sheet \"gone.cue\" references files that are not next to it: "
              "\"gone.bin\".",
              no_disc},
             "vexilcast: --disc " + r + "gone.cue: The cue sheet \"gone.cue\" references files",
             1},
            {"cue cut after its TRACK line",
             {"--disc", "cut.cue"},
             {"Disc Image Incomplete: " + r +
                  "cut.cue: TRACK 01 has no INDEX 01; the cue sheet is cut short or "
                  "broken.",
              no_disc},
             "vexilcast: --disc " + r + "cut.cue: TRACK 01 has no INDEX 01",
             1},
            {"bin cut to 100 KB",
             {"--disc", "short.bin"},
             {"Disc Image Incomplete: " + r +
                  "short.bin: the data track holds 43 sectors, but its ISO9660 volume "
                  "needs ",
              no_disc},
             "vexilcast: --disc " + r + "short.bin: the data track holds 43 sectors",
             1},
            {"cue of more than 99 tracks",
             {"--disc", "many.cue"},
             {"Disc Image Not Usable: " + r +
                  "many.cue: line 200: more than 99 tracks; a disc holds at most 99 tracks\n\nSelected path:\n" + r +
                  "many.cue\n",
              no_disc},
             "vexilcast: --disc " + r + "many.cue: line 200: more than 99 tracks",
             1},
            {"missing BIOS",
             {"--bios", "missing.bin"},
             {"BIOS Not Found: " + r +
                  "missing.bin: no such file; a PlayStation BIOS image is a file of 524288 "
                  "bytes (512 KiB).",
              no_bios},
             "vexilcast: --bios " + r + "missing.bin: no such file",
             1},
            {"empty BIOS",
             {"--bios", "empty_bios.bin"},
             {"BIOS File Empty: " + r + "empty_bios.bin: is empty (0 bytes)" + bios_size, no_bios},
             "vexilcast: --bios " + r + "empty_bios.bin: is empty (0 bytes)" + bios_size,
             1},
            {"BIOS of the wrong size",
             {"--bios", "short_bios.bin"},
             {"BIOS Wrong Size: " + r + "short_bios.bin: is 1000 bytes" + bios_size, no_bios},
             "vexilcast: --bios " + r + "short_bios.bin: is 1000 bytes" + bios_size,
             1},
            {"text file as BIOS",
             {"--bios", "notes.txt"},
             {"BIOS Wrong Size: " + r + "notes.txt: is 6 bytes" + bios_size, no_bios},
             "vexilcast: --bios " + r + "notes.txt: is 6 bytes",
             1},
            {"unknown option",
             {"--frobnicate"},
             {"vexilcast: unknown option --frobnicate (ignored)\n"},
             "vexilcast: unknown option --frobnicate (ignored)\n",
             kGuestReturned},
        };
    }

    static bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

    std::string short_bios;
    fs::path root, bin, exe;
};

TEST_F(BadArguments, HeadlessRunsReportAndEndWithTheirStatus) {
    const std::map<std::string, std::string> before = kept_files();
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "--headless");
        const ChildResult r =
            run_child(exe, args, {"SDL_VIDEO_DRIVER=dummy", "SDL_AUDIO_DRIVER=dummy"}, root, kTimeoutSeconds);
        // Stops the test at once, since the output of a child that had to be ended says little
        // about the remaining checks.
        ASSERT_FALSE(r.timed_out) << r.err;
        EXPECT_EQ(r.code, c.headless_code) << r.err;
        for (const std::string &line : c.headless_lines) EXPECT_TRUE(has(r.err, line)) << line << "\n" << r.err;
        // Only the refused files are held to these rules; the row with the unknown option boots
        // and ends with the guest's status.
        if (c.headless_code == 1) {
            EXPECT_FALSE(has(r.out, "loading BIOS from")) << "nothing is put in place of the named file\n" << r.out;
            // The refusal once, and after it only the line that ends the run.
            const std::string &refusal = c.headless_lines.front(), &last = c.headless_lines.back();
            // The title up to and including the first colon and space, such as "Disc Image Not
            // Found: ".
            const std::string title = refusal.substr(0, refusal.find(": ") + 2);
            // Equal first and last positions mean the title occurs once. The loop above has
            // already checked that it is there, so two failed searches cannot pass unnoticed.
            EXPECT_EQ(r.err.find(title), r.err.rfind(title)) << r.err;
            // The size is compared first because the unsigned subtraction would wrap if the output
            // were shorter than the line.
            const bool ends_so =
                r.err.size() >= last.size() && r.err.compare(r.err.size() - last.size(), last.size(), last) == 0;
            EXPECT_TRUE(ends_so) << r.err;
            // Those two messages are for a run where no file was given, and would hide the real
            // reason here.
            for (const char *none : {"no disc image selected", "no BIOS selected"})
                EXPECT_FALSE(has(r.err, none)) << "a file was named\n" << r.err;
        }
        EXPECT_EQ(kept_files(), before);
    }
}

// The window opens on the display the tests run under and closes itself.
TEST_F(BadArguments, LauncherRunsReportAndKeepTheRememberedFiles) {
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no display";
    const std::map<std::string, std::string> before = kept_files();
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.what);
        // Each row starts without saved settings, so what is read afterwards was written by its
        // own run.
        fs::remove(bin / "settings.toml");
        const ChildResult r =
            run_child(exe, c.args, {std::string("DISPLAY=") + display, "SDL_AUDIO_DRIVER=dummy", "LNG_SMOKE_FRAMES=5"},
                      root, kTimeoutSeconds);
        ASSERT_FALSE(r.timed_out) << r.err;
        // The status is 0 for every row, even a refused file: the launcher reports it and stays
        // open until it closes normally, so headless_code does not apply.
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_TRUE(has(r.out, "vexilcast: launcher closed; exiting.\n")) << r.out;
        EXPECT_TRUE(has(r.err, c.launcher_line)) << c.launcher_line << "\n" << r.err;
        EXPECT_EQ(kept_files(), before);
        // The launcher's save on closing keeps no refused file as the user's choice.
        const std::string settings = child_read_file(bin / "settings.toml");
        // Parts of names are enough: "missing" covers the disc and the BIOS of that name, and
        // "short" covers short.bin and short_bios.bin.
        for (const char *bad : {"missing", "notes.txt", "gone.cue", "cut.cue", "short", "many.cue"})
            EXPECT_FALSE(has(settings, bad)) << settings;
    }
}

}  // namespace
