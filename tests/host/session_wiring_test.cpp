// What session start hands to the drive, the GPU, the savestates and the disc
// tray, seen through a real run: the executable (or the probe
// around the same start-up) boots a guest program that measures what it was
// given, headless, in a folder of its own.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "child_run.h"
#include "config_loader.h"
#include "disc_identity.h"
#include "guest_abi.h"
#include "mkdisc.h"
#include "psx_types.h"
#include "session_wiring.h"

namespace fs = std::filesystem;

namespace {

// Boots a guest program headless in a child process and checks what session start gave it, by the
// child's output and by the result words the guest leaves in the exit trace. The fixture copies
// the executables into a folder for the test, builds discs and a game.toml there, runs the child
// and reads the trace back from the same folder. Settings, translations and mods have to be in
// place before the run, because start-up loads them. The netplay fixture builds on it: its runs
// are mostly expected to end before guest code starts, with the user's cards and settings
// untouched.
constexpr int GUEST_RETURNED = 0;

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

class SessionWiring : public testing::Test {
protected:
    void SetUp() override {
        const auto *info = testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "_" + info->name();
        // A parameterised test has slashes in its name, which would turn the one folder into
        // nested ones.
        for (char &c : name)
            if (c == '/') c = '_';
        root = fs::temp_directory_path() / ("vx_wiring_" + std::to_string(::getpid())) / name;
        fs::remove_all(root);
        fs::create_directories(root / "bin");
        // Both programs are copied into bin, so whichever one a test runs finds the same
        // settings.toml beside it.
        for (const char *exe : {VX_VEXILCAST_EXE, VX_SESSION_PROBE}) {
            const fs::path copy = root / "bin" / fs::path(exe).filename();
            fs::copy_file(exe, copy);
            fs::permissions(copy, fs::perms::owner_all);
        }
    }
    void TearDown() override { fs::remove_all(root.parent_path()); }

    // A disc whose SYSTEM.CNF boots `serial`, with enough sectors to read.
    fs::path disc(const std::string &name, const std::string &serial) {
        // The serial given here is what start-up reports for the disc: SLES_123.45 is printed as
        // SLES-12345. Calling this again with the same name writes the same cue path.
        const std::string cnf = "BOOT = cdrom:\\" + serial + ";1\r\nTCB = 4\r\n";
        std::string message;
        const fs::path cue = root / (name + ".cue");
        // This has to be an EXPECT, since gtest's ASSERT macros cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(mkdisc::write_disc(cue, "WIRING",
                                       {{"SYSTEM.CNF", std::vector<std::uint8_t>(cnf.begin(), cnf.end())},
                                        {"DATA.BIN", std::vector<std::uint8_t>(96 * 1024, 0x5A)}},
                                       message))
            << message;
        return cue;
    }
    // A game.toml for the guest program with the given discs and extra sections.
    fs::path game(const std::vector<fs::path> &discs, const std::string &extra) {
        // Writes the one game.toml in the test's folder, replacing an earlier one. The extra text
        // follows the [recompiler] table, so it has to begin with its own table header.
        std::string list;
        // The first path opens with a quote and later ones with a comma and a quote, so two discs
        // become "a.cue", "b.cue".
        for (const fs::path &d : discs) list += (list.empty() ? "\"" : ", \"") + d.string() + "\"";
        std::ofstream(root / "game.toml") << "[game]\nname = \"Wiring\"\nexe = \"DATA.BIN\"\n"
                                             "load_address = \"0x80010000\"\nentry_pc = \"0x"
                                          << std::hex << WIRING_GAME_ENTRY << std::dec
                                          << "\"\ntext_size = \"0x1000\"\nstack_base = \"0x801FFF00\"\ndiscs = ["
                                          << list << "]\n[recompiler]\nseeds = \"seeds.toml\"\n"
                                          << extra;
        return root / "game.toml";
    }
    // The environment is taken by value because the dummy audio driver is added to it. The child
    // is given the test's folder, where results() looks for the trace.
    ChildResult run(const char *program, const std::vector<std::string> &args, std::vector<std::string> env = {}) {
        env.push_back("SDL_AUDIO_DRIVER=dummy");
        std::vector<std::string> all = {"--headless", "--bios", VX_GUEST_SESSION_WIRING_ROM};
        all.insert(all.end(), args.begin(), args.end());
        return run_child(root / "bin" / program, all, env, root);
    }
    // The guest program's results from the exit trace.
    std::vector<u32> results(const ChildResult &r) {
        // Expects a normal exit and a finished status word, then returns the result words so that
        // the WIRING_R_ constants index them directly. Without a trace file the vector is empty,
        // so callers check its size before they index it.
        EXPECT_EQ(r.code, GUEST_RETURNED) << r.out << r.err;
        std::vector<u32> out;
        std::ifstream in(root / "psx_cps_exit_trace.json");
        if (!in) return out;
        const nlohmann::json trace = nlohmann::json::parse(in);
        const auto word = [&](int i) {
            // The trace stores a word as hexadecimal text, hence base 16; stoul throws if the text
            // is not a number.
            return u32(std::stoul(trace["stack"][i]["val"].get<std::string>(), nullptr, 16));
        };
        EXPECT_EQ(word(GUEST_RESULT_STATUS), u32(GUEST_RESULT_DONE));
        for (int i = 0; i < WIRING_R_COUNT; ++i) out.push_back(word(GUEST_RESULT_FIRST + i));
        return out;
    }
    fs::path root;
};

#ifdef VX_GUEST_SESSION_WIRING_ROM

TEST_F(SessionWiring, TheDiscsRegionChoosesThePowerOnVideoStandard) {
    struct Case {
        const char *serial;
        bool pal;
        u32 lines;
        const char *region_line;
    };
    // A PAL field is counted as 314 lines and an NTSC field as 263. Both NTSC regions are listed
    // because they differ in the reported region but must give the same timing.
    const Case cases[] = {
        {"SLES_123.45", true, 314, "vexilcast: disc region PAL (serial SLES-12345)\n"},
        {"SLUS_123.45", false, 263, "vexilcast: disc region NTSC-U (serial SLUS-12345)\n"},
        {"SLPS_123.45", false, 263, "vexilcast: disc region NTSC-J (serial SLPS-12345)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.serial);
        const ChildResult r = run("vexilcast", {"--disc", disc(c.serial, c.serial).string()});
        EXPECT_TRUE(has(r.out, c.region_line)) << r.out;
        // Comparing with the flag checks both ways: the PAL pacing line must be there for the PAL
        // disc and absent for the others.
        EXPECT_EQ(has(r.out, "vexilcast: guest video standard PAL: pacing 50.00 Hz\n"), c.pal) << r.out;
        const std::vector<u32> got = results(r);
        ASSERT_EQ(got.size(), size_t(WIRING_R_COUNT));
        // Bit 20 of GPUSTAT is the video mode, 1 for PAL and 0 for NTSC.
        EXPECT_EQ((got[WIRING_R_GPUSTAT] >> 20) & 1, c.pal ? 1u : 0u) << std::hex << got[WIRING_R_GPUSTAT];
        EXPECT_EQ(got[WIRING_R_LINES], c.lines) << "lines in one field";
    }
}

TEST_F(SessionWiring, DiscSpeedAndWarmRoutesPaceTheReads) {
    // Timer 2 ticks at the system clock / 8: a double-speed sector is 225,792 cycles.
    struct Range {
        u32 lo, hi;  // ticks between sectors
    };
    // 225792 / 8 is 28224 ticks, so the accepted range is 28024 to 28424.
    constexpr Range native = {225792 / 8 - 200, 225792 / 8 + 200};
    // 32 sectors a frame, plus the time the program takes over each sector.
    constexpr Range warm = {564480 / 32 / 8, 225792 / 8 / 4};
    struct Case {
        const char *name;
        std::string runtime;
        Range before, after;  // the reads before and after the game's entry is called
        const char *line;     // empty: none of the two lines
    };
    // At 2x the exact half would be 14112 ticks; the 45 and 55 percent bounds allow 12700 to
    // 15523, which stays well clear of the native range. The warm route has the same range in both
    // columns, so it must already be fast before the game's entry is called.
    const Case cases[] = {
        {"native", "", native, native, ""},
        // The divisor waits for the game's entry; the reads before it keep the native pace.
        // In the game about half: some 5,000 cycles of the program's own over each sector stay.
        {"disc speed 2x", "[runtime]\ndisc_speed = \"2x\"\n", native, {225792 / 8 * 45 / 100, 225792 / 8 * 55 / 100},
         "vexilcast: disc speed divisor=2 (applied post-BIOS, instant budget "},
        {"warm route", "[runtime]\n[[runtime.warm_cd_routes]]\narm_lba = 19\nlbas = [20]\ninstant_max_per_frame = 32\n",
         warm, warm, "vexilcast: warm CD route armed at LBA 19 (1 entries, 32 sectors/frame)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path cue = disc("speed", "SLUS_123.45");
        const ChildResult r = run("vexilcast", {"--game", game({cue}, c.runtime).string(), "--disc", cue.string()});
        // Holds in both directions: a case that names a line needs one of the two messages, and a
        // case that names none must show neither.
        EXPECT_EQ(*c.line != '\0', has(r.out, "vexilcast: disc speed divisor=") || has(r.out, "warm CD route armed"))
            << r.out;
        if (*c.line) {
            EXPECT_TRUE(has(r.out, c.line)) << r.out;
        }
        const std::vector<u32> got = results(r);
        ASSERT_EQ(got.size(), size_t(WIRING_R_COUNT));
        EXPECT_EQ(got[WIRING_R_UNEXPECTED], 0u);
        // Ticks are measured between sectors, so WIRING_SECTORS sectors give one interval fewer.
        // The two series are checked at the same index, before and after the game's entry.
        for (int i = 0; i < WIRING_SECTORS - 1; ++i) {
            const u32 before = got[WIRING_R_SECTOR_TICKS + i], after = got[WIRING_R_GAME_SECTOR_TICKS + i];
            EXPECT_GE(before, c.before.lo) << "sector " << i + 1 << " before the game";
            EXPECT_LE(before, c.before.hi) << "sector " << i + 1 << " before the game";
            EXPECT_GE(after, c.after.lo) << "sector " << i + 1 << " in the game";
            EXPECT_LE(after, c.after.hi) << "sector " << i + 1 << " in the game";
        }
    }
}

// The tables load from the project root at start-up and again when session
// start brings another language; the dispatch hook writes a glyph label into
// an unused word of the result block before the program runs.
TEST_F(SessionWiring, TranslationFollowsTheSessionLanguage) {
    // The word lies 4 * 30 = 120 bytes into the result block. The assertion fails the build if the
    // result list grows up to it, where the label would overwrite a result.
    constexpr int LABEL_WORD = 30;  // below the stack dump's end, past every result
    static_assert(GUEST_RESULT_FIRST + WIRING_R_COUNT < LABEL_WORD && LABEL_WORD < 40);
    fs::create_directories(root / "translations");
    // std::hex stays set on the stream until std::dec, so the address is written in hexadecimal to
    // match its 0x prefix.
    std::ofstream(root / "translations" / "labels.toml")
        << "[[glyph_label]]\naddr = 0x" << std::hex << GUEST_RESULT_ADDR + 4 * LABEL_WORD << std::dec
        << "\nsrc_hex = \"00000000\"\nen = \"AB\"\nde = \"CD\"\n";
    struct Case {
        const char *settings;
        std::vector<std::string> langs;  // one load line each, in order
        u32 label;
    };
    // The first letter sits in the low halfword: AB gives 0x8260 and then 0x8261, CD gives 0x8262
    // and then 0x8263. The German case expects the English load first, as the tables are loaded
    // before the session's language is known.
    const Case cases[] = {
        {"", {"en"}, 0x82618260u},
        {"[localization]\nlanguage = \"de\"\n", {"en", "de"}, 0x82638262u},
    };
    const std::string folder = (root / "translations").string();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.settings);
        std::ofstream(root / "bin" / "settings.toml") << c.settings;
        const fs::path cue = disc("xlate", "SLUS_123.45");
        const ChildResult r = run("vexilcast", {"--game", game({cue}, "").string(), "--disc", cue.string()});
        std::string expected;
        for (const std::string &lang : c.langs)
            expected += "[xlate] loaded 0 entries + 1 glyph-labels + 0 vram-patches + 0 msg-inplace from 1 file(s) in " +
                        folder + " (lang=" + lang + " apply=on)\n";
        std::string lines;
        // Gathers the tagged lines in their order of output. Comparing the whole text then also
        // catches an extra load or a wrong order, which a search for single lines would miss.
        for (size_t at = r.err.find("[xlate] "); at != std::string::npos; at = r.err.find("[xlate] ", at + 1))
            lines += r.err.substr(at, r.err.find('\n', at) - at + 1);
        EXPECT_EQ(lines, expected) << r.err;
        // Called for its checks on the exit code and status; the label is outside the range it
        // returns, so the trace is parsed again below.
        results(r);
        std::ifstream in(root / "psx_cps_exit_trace.json");
        ASSERT_TRUE(in);
        const nlohmann::json trace = nlohmann::json::parse(in);
        EXPECT_EQ(std::stoul(trace["stack"][LABEL_WORD]["val"].get<std::string>(), nullptr, 16), c.label);
    }
}

TEST_F(SessionWiring, ASwappedDiscNamesTheSavesAndIsRemembered) {
    const fs::path d1 = disc("d1", "SLUS_123.45");
    const fs::path d2 = disc("d2", "SLUS_123.46");
    // The renderer key stands for a user's own choice: it must still be there after the session
    // has written the new disc into the same file.
    std::ofstream(root / "bin" / "settings.toml") << "[video]\nrenderer = \"software\"\n";
    const ChildResult r =
        run("session_probe", {"--game", game({d1, d2}, "").string(), "--disc", d1.string()}, {"VX_PROBE=swap=60"});
    results(r);
    EXPECT_TRUE(has(r.out, "probe swap result=0\n")) << r.out;
    // Returns the probe's slot line from before or after the swap, or an empty string if it is
    // missing, so the search for the file name then fails.
    const auto slot_line = [&](const char *when) {
        const std::string key = std::string("probe slot ") + when + " ";
        const size_t at = r.out.find(key);
        return at == std::string::npos ? std::string() : r.out.substr(at, r.out.find('\n', at) - at);
    };
    EXPECT_TRUE(has(slot_line("before"), "_disc1_slot00.pst")) << r.out;
    EXPECT_TRUE(has(slot_line("after"), "_disc2_slot00.pst")) << r.out;
    EXPECT_TRUE(has(r.out, "probe osd Disc 2 inserted\n")) << r.out;
    // Reading the file with the program's own loader shows that what was saved can be loaded
    // again. The selected disc counts from 1, in line with the _disc2 in the slot name.
    const VexilCastV4::UserSettings settings = VexilCastV4::load_user_settings(root / "bin" / "settings.toml");
    EXPECT_FALSE(settings.parse_failed);
    EXPECT_TRUE(settings.has_disc_selected);
    EXPECT_EQ(settings.disc_selected, 2);
    EXPECT_EQ(fs::path(settings.disc_path).filename(), "d2.cue");
    EXPECT_TRUE(settings.has_renderer) << "the user's keys stay";
    // A leftover temporary file would mean that the settings were not put in place completely.
    EXPECT_FALSE(fs::exists(root / "bin" / "settings.toml.tmp"));
}

// A mod's load acceleration over the guest's reads in the game, headless with
// the turbo audio sink: turbo from the 4th loading frame to 6 frames past the
// load, the audio discarded meanwhile and resumed after.
TEST_F(SessionWiring, TurboLoadingEngagesOnTheFourthLoadingFrameAndDiscardsAudio) {
    const fs::path cue = disc("turbo", "SLUS_123.45");
    const ChildResult r =
        run("session_probe", {"--game", game({cue}, "[runtime]\nturbo_audio_sink = true\n").string(), "--disc",
                              cue.string()},
            {"VX_PROBE=turbo"});
    results(r);
    EXPECT_TRUE(has(r.out, "vexilcast: mod selected 2x load acceleration (6 release frames)\n")) << r.out;
    struct Frame {
        int frame, loading, turbo, gate;
    };
    std::vector<Frame> frames;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        Frame f{};
        // sscanf must fill all four fields, so other output and incomplete lines are left out.
        if (std::sscanf(line.c_str(), "probe accel frame=%d loading=%d turbo=%d gate=%d", &f.frame, &f.loading,
                        &f.turbo, &f.gate) == 4)
            frames.push_back(f);
    }
    ASSERT_FALSE(frames.empty()) << r.out;
    // Finds the first loading frame; the loop after the next one extends to the end of that
    // unbroken run. The expectations below are built on this one load.
    size_t first = 0;
    while (first < frames.size() && !frames[first].loading) ++first;
    ASSERT_LT(first + 3, frames.size()) << "the game's reads are a load";
    size_t last = first;
    while (last + 1 < frames.size() && frames[last + 1].loading) ++last;
    // Index last + 7 is the first frame after the release, so it has to exist for the end of turbo
    // to be seen.
    ASSERT_LT(last + 7, frames.size()) << "the program runs past the release";
    for (size_t i = 0; i < frames.size(); ++i) {
        // For a load at indices 10 to 20, turbo is expected from 13, the fourth loading frame, to
        // 26, six frames past the load, and is off again at 27.
        const bool want = i >= first + 3 && i <= last + 6;
        EXPECT_EQ(frames[i].turbo, want ? 1 : 0) << "frame " << frames[i].frame << " (load " << frames[first].frame
                                                 << ".." << frames[last].frame << ")";
        // The audio gate must change on the same frames as turbo: 2 while it is engaged and 0
        // outside it.
        EXPECT_EQ(frames[i].gate, want ? 2 : 0) << "frame " << frames[i].frame;
    }
}

// A netplay run: through the real start-up, refused before the guest runs.
class NetplayStart : public SessionWiring {
protected:
    // Cards and settings a user already has beside the executable.
    void SetUp() override {
        // The base SetUp comes first because it empties the folder and creates bin, where these
        // files go.
        SessionWiring::SetUp();
        keep(root / "bin" / "card1.mcd", std::string(128 * 1024, '\x5A'));
        keep(root / "bin" / "card2.mcd", std::string(128 * 1024, '\xA5'));
        keep(root / "bin" / "settings.toml", "[video]\nvsync = \"on\"\n");
    }
    // Writes a file and records its bytes and time, so that expect_refused can tell later whether
    // the child touched it.
    void keep(const fs::path &path, const std::string &bytes) {
        // The temporary stream closes here, before the time is set; a later flush would replace
        // the stamp with the current time.
        std::ofstream(path, std::ios::binary) << bytes;
        // A stamp a day in the past reveals a rewrite with identical bytes, and does so on file
        // systems with coarse times too.
        const fs::file_time_type stamp = fs::file_time_type::clock::now() - std::chrono::hours(24);
        fs::last_write_time(path, stamp);
        kept[path] = {bytes, stamp};
    }
    // Runs the real executable with a limit on its time, so a start that waits for a peer shows up
    // as timed_out instead of holding up the tests.
    ChildResult netplay(const std::vector<std::string> &args, std::vector<std::string> env = {}) {
        env.push_back("SDL_AUDIO_DRIVER=dummy");
        std::vector<std::string> all = {"--headless", "--bios", VX_GUEST_SESSION_WIRING_ROM};
        all.insert(all.end(), args.begin(), args.end());
        return run_child_guarded(root / "bin" / "vexilcast", all, env, root, 120);
    }
    // Status 1, the line, no guest code run and nothing the user keeps written.
    void expect_refused(const ChildResult &r, const std::string &line) {
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.code, 1) << r.out << r.err;
        EXPECT_TRUE(has(r.err, line)) << r.err;
        // This text marks the start of guest execution, so its absence shows that the refusal came
        // first.
        EXPECT_FALSE(has(r.out, "executing from PC")) << r.out;
        // Bytes and time are both compared, since a file saved again with the same content would
        // pass a check of the bytes alone.
        for (const auto &[path, file] : kept) {
            EXPECT_EQ(child_read_file(path), file.bytes) << path;
            EXPECT_EQ(fs::last_write_time(path), file.stamp) << path;
        }
        // Looks directly in bin, beside the kept files, for temporaries of a save that was begun.
        for (const fs::directory_entry &entry : fs::directory_iterator(root / "bin"))
            EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
    }
    struct Kept {
        std::string bytes;
        fs::file_time_type stamp;
    };
    std::map<fs::path, Kept> kept;
};

// Start-up gets to this refusal after the disc and mod checks, so the tests below also use it as
// the sign that those checks passed.
const std::string kNoNetplay = "This build has no netplay: it was built without the netplay library.";

TEST_F(NetplayStart, ARefusedStartEndsWithItsTextAndStatusOne) {
    const std::string cue = disc("game", "SLUS_123.45").string();
    struct Case {
        const char *what;
        std::vector<std::string> args, env;
        std::string line;
    };
    // The second and last cases leave out --netplay: a peer or bind option is enough to ask for a
    // netplay session. The first and third show the default slot and bind address in the message,
    // and the fourth stops at the disc check, before a start is attempted.
    const Case cases[] = {
        {"peer on the command line",
         {"--disc", cue, "--netplay", "--net-peer", "127.0.0.1:7778"},
         {},
         "vexilcast: netplay start failed (-1) \xE2\x80\x94 " + kNoNetplay +
             " (slot=0 bind=0.0.0.0:7777 peer=127.0.0.1:7778)\n"},
        {"every peer option",
         {"--disc", cue, "--net-slot", "1", "--net-input-player", "1", "--net-delay", "4", "--net-session-id", "9",
          "--net-bind", "127.0.0.1:9000", "--net-peer", "10.0.0.2:9001"},
         {},
         "vexilcast: netplay start failed (-1) \xE2\x80\x94 " + kNoNetplay +
             " (slot=1 bind=127.0.0.1:9000 peer=10.0.0.2:9001)\n"},
        {"netplay from the environment",
         {"--disc", cue},
         {"PSX_NETPLAY=1", "PSX_NET_PEER=10.0.0.3:7000"},
         "vexilcast: netplay start failed (-1) \xE2\x80\x94 " + kNoNetplay +
             " (slot=0 bind=0.0.0.0:7777 peer=10.0.0.3:7000)\n"},
        {"no disc",
         {"--netplay", "--net-peer", "127.0.0.1:7778"},
         {},
         "vexilcast: netplay refused \xE2\x80\x94 no verified disc TOC fingerprint (mount the supported .cue dump)\n"},
        {"empty bind",
         {"--disc", cue, "--net-bind", "", "--net-session-id", "5"},
         {},
         "vexilcast: netplay refused \xE2\x80\x94 empty bind (bind='' peer='' session=5)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        expect_refused(netplay(c.args, c.env), c.line);
    }
    // The control run: the same disc and helper without netplay options reach the guest, so the
    // refusals above come from those options and not from the setup.
    const ChildResult offline = netplay({"--disc", cue});
    EXPECT_EQ(offline.code, GUEST_RETURNED) << "the same run without netplay plays offline\n" << offline.err;
    EXPECT_FALSE(has(offline.err, "netplay")) << offline.err;
}

// The netplay fingerprint game.toml names for a disc replaces the game's own.
TEST_F(NetplayStart, APerDiscFingerprintDecidesWhetherTheDiscQualifies) {
    const fs::path cue = disc("game", "SLUS_123.45");
    // The fingerprint is computed from the disc just written, so the test does not depend on a
    // stored value that a change in the disc writer would outdate.
    const std::string own = VexilCastV4::identify_disc(cue, "", 0, false, false, nullptr).toc_fingerprint;
    ASSERT_EQ(own.size(), 64u);
    // As long as a real fingerprint, so it differs in content and not in form.
    const std::string other(64, 'b');
    const std::string mismatch =
        "vexilcast: netplay refused \xE2\x80\x94 disc mount not valid for online (Disc TOC fingerprint does not match "
        "this build's required dump.)\n";
    struct Case {
        const char *what;
        std::string game_fp, disc_fp, line;
    };
    // A disc that qualifies is still refused, but later and with the missing library's text; a
    // disc that does not qualify gets the mismatch text. The line therefore tells which of the two
    // fingerprints was used.
    const Case cases[] = {
        {"the disc's own fingerprint wins over the game's", other, own, kNoNetplay},
        {"another disc's fingerprint", own, other, mismatch},
        {"no entry for the disc: the game's applies", other, "", mismatch},
        {"the game's matches", own, "", kNoNetplay},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path config = game({cue}, "[netplay]\nrequired_disc_fp = \"" + c.game_fp +
                                                "\"\nrequired_disc_fps = [\"" + c.disc_fp + "\"]\n");
        // No --disc is passed, so the disc comes from the list in game.toml, as does the matching
        // list of fingerprints.
        expect_refused(netplay({"--game", config.string(), "--netplay"}), c.line);
    }
}

// With netplay the selection goes through the netplay commit: a vanilla
// session without content negotiation, the session's own plan with it.
TEST_F(NetplayStart, TheModsGoThroughTheNetplayCommit) {
    const fs::path cue = disc("game", "SLUS_123.45");
    const fs::path package = root / "bin" / "mods" / "installed" / "other.game" / "1.0.0";
    fs::create_directories(package);
    // The package is enabled by default but targets SLUS-99999, while the disc is SLUS-12345, so
    // applying it has to fail. That makes it visible whether a path applies the selection or drops
    // it.
    std::ofstream(package / "manifest.toml") << "format_version = 5\nid = \"other.game\"\nversion = \"1.0.0\"\n"
                                                "name = \"Other\"\n[[target]]\ngame_id = \"SLUS-99999\"\n"
                                                "[[feature]]\nid = \"main\"\nname = \"Main\"\ndefault_enabled = true\n";
    const std::string refusal = "package does not target this game/image: other.game\n";
    struct Case {
        const char *what;
        std::string netplay_section;
        std::vector<std::string> args;
        std::string out_line, err_line;
    };
    // The vanilla session clears the selection and so gets as far as the missing library. Offline
    // and negotiated sessions both apply it and stop at the same package error, and the words
    // before that error tell the two paths apart.
    const Case cases[] = {
        {"offline", "", {}, "", "vexilcast: cannot launch with selected mods: " + refusal},
        {"netplay, vanilla",
         "",
         {"--netplay"},
         "vexilcast: mods cleared for netplay (vanilla session)\n",
         "vexilcast: netplay start failed (-1) \xE2\x80\x94 " + kNoNetplay},
        {"netplay, negotiated",
         "[netplay]\ncontent_negotiation = true\n",
         {"--netplay"},
         "",
         "vexilcast: cannot apply netplay mods: " + refusal},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"--game", game({cue}, c.netplay_section).string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ChildResult r = netplay(args);
        expect_refused(r, c.err_line);
        EXPECT_TRUE(has(r.out, c.out_line)) << r.out;
        // The offline wording must appear in the run without --netplay and stay away from the
        // other two, which shows that netplay does not go through the offline path first.
        EXPECT_EQ(has(r.err, "cannot launch with selected mods"), c.args.empty()) << r.err;
    }
}

#endif

}  // namespace
