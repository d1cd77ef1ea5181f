// The launcher round trip: the settings record's codings in process, and the
// five outcomes through a test build of the executable whose launcher is
// scripted (launcher_script.cpp), run as a child in a scratch folder.
#include "launcher_session.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "cached_path.h"
#include "child_run.h"
#include "config_toml.h"
#include "disc/disc_test_util.h"
#include "host_keymap.h"
#include "host_osd.h"
#include "host_output.h"
#include "host_pacing.h"
#include "host_state.h"
#include "launcher_binds.h"
#include "launcher_callbacks.h"
#include "launcher_model.h"
#include "mod_packages.h"
#include "other_user_files.h"
#include "pad_sampling.h"
#include "runtime_paths.h"
#include "session_control.h"

namespace {

namespace fs = std::filesystem;
using VexilCastV4::UserSettings;

// An empty `part` is found at position 0, so a table row that expects no particular output passes
// this check.
bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// In-process fixture for the value codings. A test sets host globals or `startup`, calls fill() to
// turn them into the launcher's block, edits the block as a user would, calls read_back() to turn
// it into a record, and lets host_launcher_apply() push that record into the host again. No child
// process and no launcher window take part.
class LauncherCodings : public testing::Test {
protected:
    // The g_video_ values are globals of the test process, so they are set before each test;
    // otherwise a test would start from what the one before it left behind.
    void SetUp() override {
        // The name is split into two literals because a hex escape takes every hex digit that
        // follows it: written in one piece, the "a" of "ais" would become part of the escape after
        // \xC3.
        startup.languages = {{"en", "English"}, {"fr", "Fran\xC3\xA7" "ais"}};
        startup.language = "fr";
        startup.writable_dir = "/state";
        g_video_win_w = 1280;
        g_video_vsync = 1;
        g_video_renderer = 1;
        g_video_aspect_num = 4;
        g_video_aspect_den = 3;
    }
    void TearDown() override {
        // The override outlives the fixture object, so it goes back to -1, the value the pad mode
        // test uses for "no override".
        g_mod_controller_mode_override[0] = -1;
        // Applying a record can leave a bios.cfg at the sidecar path of the test program itself;
        // left there, it would be read as a remembered BIOS by a later test.
        fs::remove(sidecar_cfg_path(nullptr, "bios.cfg"));
    }
    // Fills both the block and the record from the live state, with no BIOS path named. Call it
    // again after changing a global or `startup`, since the block is a snapshot.
    void fill() { host_launcher_fill_settings(startup, "", &block, &record); }
    // Works from the block as it stands and writes into the same `record` that fill() used.
    // Nothing reaches the globals until host_launcher_apply() is called with that record.
    void read_back() { host_launcher_read_back(startup, block, true, "", &record); }

    HostStartup startup;
    // Value-initialised, so fields a test never fills start as zero.
    LodrenLauncherCSettings block{};
    UserSettings record;
};

TEST_F(LauncherCodings, WindowDeadZoneAndFastForward) {
    // The rows fit width / 320 held between 1 and 4: 1000 gives 3, 200 is raised to 1, 2560 would
    // be 8 and stops at 4. The width itself goes through unrounded, so the scale is a second view
    // of it and not its replacement.
    const struct {
        int width, scale;
    } widths[] = {{1000, 3}, {200, 1}, {2560, 4}, {320, 1}};
    for (const auto &w : widths) {
        g_video_win_w = w.width;
        fill();
        EXPECT_EQ(block.window_scale, w.scale) << w.width;
        EXPECT_EQ(block.window_width, w.width);
    }
    EXPECT_EQ(block.output_method, 2);
    EXPECT_EQ(block.audio_rate, 44100);
    EXPECT_EQ(std::string(block.memcard_path[0]), "/state/card1.mcd");
    EXPECT_EQ(block.memcard_enabled[1], 1);

    // The host keeps a dead zone in stick units, the launcher in percent. 3277 of 32767 shows as
    // 10; on the way back 10 percent is 3276.7, cut to 3276, so one round trip may lose a unit
    // without changing the percentage shown.
    startup.deadzone[0] = 3277;
    // The launcher counts fast-forward speed in tenths: 2.5 times is shown as 25, and the 30 set
    // further down comes back as 3.0.
    g_fast_forward_preference = 2.5;
    g_fast_forward_toggle_mode = 1;
    fill();
    EXPECT_EQ(block.deadzone_pct[0], 10);
    EXPECT_EQ(block.fast_forward_speed, 25);
    EXPECT_EQ(block.host_flag, 1);
    // An index into startup.languages: "fr" from SetUp is the second entry, hence 1.
    EXPECT_EQ(block.language, 1);
    EXPECT_EQ(block.volume, host_volume_get());
    // From here the block plays the user's edits. Each value differs from what fill() stored, so a
    // field that read_back() or the apply step dropped would show up as the old value.
    block.volume = 45;
    block.fast_forward_speed = 30;
    block.host_flag = 0;
    block.window_width = 1600;
    block.memcard_enabled[1] = 0;
    read_back();
    host_launcher_apply(startup, record);
    EXPECT_EQ(startup.deadzone[0], 3276);
    EXPECT_EQ(g_fast_forward_preference, 3.0);
    EXPECT_EQ(g_fast_forward_toggle_mode, 0);
    EXPECT_EQ(host_volume_get(), 45) << "the launcher's volume is the game's";
    // The volume is process-wide and neither SetUp nor TearDown touches it, so the test leaves it
    // at 100 itself.
    host_volume_set(100);
    EXPECT_EQ(g_video_win_w, 1600);
    EXPECT_FALSE(startup.card2_enabled);
    EXPECT_EQ(read_cached_path(nullptr, "bios.cfg"), fs::path()) << "no BIOS in the record: the replacement BIOS";
    EXPECT_EQ(startup.options.bios_path, "bios/openbios.bin");
}

// The launcher's record holds a path as long as the system takes; a longer
// BIOS or card is never cut to fit: its field stays empty, the refusal names
// it, and the choice comes back from the launcher as it was.
TEST_F(LauncherCodings, PathsTheLauncherFieldsCannotHoldAreNotCutAndStayChosen) {
    // One length well inside the launcher's 4,095-byte limit and one well beyond it. Neither is
    // near the edge, so the file names added to the folder cannot move a path across the limit.
    for (const std::size_t length : {600, 4200}) {
        SCOPED_TRACE(length);
        // Each pass adds 201 characters to the 6 of "/state": for 600 it stops at 609, for 4200 at
        // 4227. The path is built from 200-character names because one name of that total length
        // would exceed what file systems accept for a single component.
        std::string folder = "/state";
        while (folder.size() < length) folder += "/" + std::string(200, 'f');
        startup.writable_dir = folder;
        const std::string bios = folder + "/retail.bin";
        const bool fits = length < 4095;
        // The refusals go to standard error while the block is being filled, so the capture has to
        // surround exactly that call. It calls host_launcher_fill_settings directly because fill()
        // always passes an empty BIOS path.
        testing::internal::CaptureStderr();
        host_launcher_fill_settings(startup, bios, &block, &record);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(block.bios_path, fits ? bios : "");
        EXPECT_EQ(block.memcard_path[0], fits ? folder + "/card1.mcd" : "");
        EXPECT_EQ(block.memcard_path[1], fits ? folder + "/card2.mcd" : "");
        // A refusal starts with the full path and ": ". The check runs both ways: for the short
        // folder none of the three paths may be mentioned, for the long one each of them must be.
        for (const std::string &path : {bios, folder + "/card1.mcd", folder + "/card2.mcd"})
            EXPECT_EQ(said.find(path + ": ") != std::string::npos, !fits) << "said by name: " << said.substr(0, 120);
        EXPECT_EQ(said.find("longer than 4,095 bytes") != std::string::npos, !fits);
        // The block is read back untouched. For the long folder its path fields are empty, which
        // would otherwise mean "cleared"; the record must still come out with the full paths.
        read_back();
        EXPECT_TRUE(record.has_bios_path);
        EXPECT_EQ(record.bios_path, fs::path(bios)) << "an empty field that could not show it keeps it";
        EXPECT_EQ(record.card1, fs::path(folder) / "card1.mcd");
        EXPECT_EQ(record.card2, fs::path(folder) / "card2.mcd");
    }
}

TEST_F(LauncherCodings, VsyncRendererAspectAndLanguageBothWays) {
    // Host and launcher number the modes differently: the launcher's 1, 2, 3 and 4 stand for the
    // host's 1, 0, -1 and 2. A launcher 0 keeps the live value, so 7, which has no code of its own
    // and is shown as 1, survives as 7 when the launcher answers 0.
    const struct {
        int live, shown, launcher, back;
    } vsyncs[] = {{2, 4, 4, 2}, {1, 1, 2, 0}, {0, 2, 3, -1}, {-1, 3, 1, 1}, {7, 1, 0, 7}, {2, 4, 0, 2}};
    for (const auto &v : vsyncs) {
        g_video_vsync = v.live;
        fill();
        EXPECT_EQ(block.vsync, v.shown) << v.live;
        // Replaces the shown code with the launcher's answer, so one row tests both directions:
        // live 1 is shown as 1, the answer 2 then makes it 0.
        block.vsync = v.launcher;
        read_back();
        host_launcher_apply(startup, record);
        EXPECT_EQ(g_video_vsync, v.back) << v.live << " " << v.launcher;
    }

    // Renderer 0 is shown as 0 only when the settings file chose it; a bare live 0 is shown as 1.
    // Renderer 2 is shown as 2 only when Vulkan is offered and as 1 otherwise, as is the unknown
    // 5.
    const struct {
        int live;
        bool file_chose_software, vulkan;
        int shown;
    } renderers[] = {{0, false, false, 1}, {0, true, false, 0}, {2, false, false, 1}, {2, false, true, 2}, {5, false, true, 1}};
    for (const auto &r : renderers) {
        g_video_renderer = r.live;
        // Each row sets has_renderer and offer_vulkan again because `startup` lives through the
        // whole loop; a flag left from the row before would change what is shown.
        startup.settings.has_renderer = r.file_chose_software;
        startup.settings.renderer = 0;
        startup.offer_vulkan = r.vulkan;
        fill();
        EXPECT_EQ(block.renderer, r.shown) << r.live;
    }
    // The other direction needs no sign from the file: 0 chosen in the launcher is an explicit
    // choice and reaches the global as 0.
    block.renderer = 0;
    read_back();
    host_launcher_apply(startup, record);
    EXPECT_EQ(g_video_renderer, 0);

    // `shown` is the code of the aspect list, `widescreen` a separate flag that is on for 16:9
    // alone: 21:9 has code 2 and the flag off. A ratio without a code, such as 5:4, is shown as 0,
    // the code of 4:3.
    const struct {
        int num, den, shown, widescreen;
    } aspects[] = {{16, 9, 1, 1}, {21, 9, 2, 0}, {4, 3, 0, 0}, {5, 4, 0, 0}};
    for (const auto &a : aspects) {
        g_video_aspect_num = a.num;
        g_video_aspect_den = a.den;
        fill();
        EXPECT_EQ(block.display_aspect, a.shown) << a.num;
        EXPECT_EQ(block.widescreen, a.widescreen);
        EXPECT_EQ(block.widescreen_alt, a.widescreen);
    }
    // Code 7 is outside the list and must give 4:3 and not the 4:3 left by luck from before: the
    // rows run 16:9, 21:9, then the two 4:3 ones, so the change from 21:9 is seen at code 0.
    const struct {
        int code, num, den;
    } back[] = {{1, 16, 9}, {2, 21, 9}, {0, 4, 3}, {7, 4, 3}};
    for (const auto &b : back) {
        block.display_aspect = b.code;
        read_back();
        host_launcher_apply(startup, record);
        EXPECT_EQ(g_video_aspect_num, b.num) << b.code;
        EXPECT_EQ(g_video_aspect_den, b.den);
    }

    // The order of the rows matters. An index outside the list (9, -1) is expected to leave the
    // language of the row before it: "en" after index 0, "fr" after index 1.
    const struct {
        int index;
        const char *language;
    } languages[] = {{0, "en"}, {9, "en"}, {1, "fr"}, {-1, "fr"}};
    for (const auto &l : languages) {
        block.language = l.index;
        read_back();
        host_launcher_apply(startup, record);
        EXPECT_EQ(startup.language, l.language) << l.index;
    }
}

TEST_F(LauncherCodings, PadModesDevicesAndSkippedFeatures) {
    // Pad mode 2 is the value the locked row below must fall back to. It differs from that row's
    // launcher choice of 1, so the test can tell which one was taken.
    startup.pad_mode[0] = 2;
    startup.player_device[0] = "Arcade Stick";
    startup.player_device[1] = "gamepad";
    g_auto_skip_fmv = 1;
    fill();
    // A device called by its name is source 2 in the block, with the name in pad_device; the
    // devices table below shows 0 as none and 1 as the keyboard.
    EXPECT_EQ(block.input_source[0], 2);
    EXPECT_EQ(std::string(block.pad_device[0]), "Arcade Stick");
    EXPECT_EQ(std::string(block.pad_device[1]), "") << "a generic controller text is not a name";
    EXPECT_EQ(block.skip_fmv, 1);

    // Who decides the mode: unlocked, the launcher's choice (1). Locked, the host's own
    // startup.pad_mode (2) in spite of the launcher's 1. A mod override beats both: 1 although the
    // launcher says 2 and startup says 2.
    const struct {
        bool locked;
        int mod_override, launcher, taken;
    } modes[] = {{false, -1, 1, 1}, {true, -1, 1, 2}, {true, 1, 2, 1}};
    for (const auto &m : modes) {
        startup.lock_mode = m.locked;
        g_mod_controller_mode_override[0] = m.mod_override;
        block.pad_mode[0] = m.launcher;
        read_back();
        EXPECT_EQ(record.port_mode[0], m.taken) << m.locked << " " << m.mod_override;
    }

    // Source 2 with a name takes that name. With an empty name it keeps a current device that is a
    // named controller ("Arcade Stick"), and falls back to the generic "gamepad" when the current
    // device is the keyboard.
    const struct {
        int source;
        const char *name, *current, *device;
    } devices[] = {{0, "", "keyboard", "none"},
                   {1, "", "none", "keyboard"},
                   {2, "Pad X", "keyboard", "Pad X"},
                   {2, "", "Arcade Stick", "Arcade Stick"},
                   {2, "", "keyboard", "gamepad"}};
    for (const auto &d : devices) {
        startup.player_device[0] = d.current;
        block.input_source[0] = d.source;
        // The block holds fixed character arrays, so the name is written with the array's own size
        // as the bound, always ending in a zero byte.
        std::snprintf(block.pad_device[0], sizeof block.pad_device[0], "%s", d.name);
        read_back();
        EXPECT_EQ(record.port_device[0], d.device) << d.source << " " << d.current;
    }
    // The global was set to 1 above and the block still carries skip_fmv 1, yet after the apply it
    // is 0 and the record has neither flag: these two features belong to mods and must not be
    // stored or revived through the launcher.
    host_launcher_apply(startup, record);
    EXPECT_EQ(g_auto_skip_fmv, 0);
    EXPECT_FALSE(record.has_auto_skip_fmv);
    EXPECT_FALSE(record.has_turbo_loads);
}

// The shortcut table's keyboard column shows the keys that work in the game:
// config.ini's KeyMap over the built-in keys, and a row without a plain key
// unbound.
TEST_F(LauncherCodings, ShortcutKeysAreTheKeysInForce) {
    // The process id keeps test programs that run side by side from writing the same file in the
    // shared temporary folder.
    const fs::path ini = fs::temp_directory_path() / ("vx_shortcut_keys_" + std::to_string(::getpid()) + ".ini");
    // One plain key and one with a modifier. A launcher row can hold a bare key only, so Shift+Tab
    // has to leave the Turbo row empty and not show "Tab".
    disc_test::write_text(ini, "[KeyMap]\nRewind = F3\nTurbo = Shift+Tab\n");
    // `shown` lists the four rows in table order: Rewind is row 0 (F8 becomes F3) and Turbo row 2
    // (Tab becomes unbound), while rows 1 and 3 have no line in the file and keep F7 and F9.
    const struct {
        const char *what;
        const char *config;
        int select_shortcuts;  // off: the launcher gets default tables, the built-in keys among them
        std::vector<std::string> shown;
    } cases[] = {
        {"built-in keys", nullptr, 1, {"F8", "F7", "Tab", "F9"}},
        {"config.ini", ini.c_str(), 1, {"F3", "F7", "", "F9"}},
        {"config.ini with default tables", ini.c_str(), 0, {"F3", "F7", "", "F9"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Loaded before fill(), since the block takes the keys in force at that moment. A null
        // path gives the built-in keys, which is what the first case expects.
        host_keymap_load(c.config);
        g_title_select_shortcuts = c.select_shortcuts;
        fill();
        // Built afresh for each case, so that nothing the previous case filled in stays in the
        // game info.
        LodrenLauncherCGameInfo info{};
        ae_fill_psx_launcher_game_info(&info, "Demo", "", 1, 0, 0, 0, 0, nullptr, 0, nullptr, 0);
        auto model = std::make_unique<LauncherModel>();
        launcher_model_init(model.get(), &block, &info, nullptr);
        // An assertion that ends the test, because the loop below indexes four rows of both the
        // model and `shown`.
        ASSERT_EQ(model->host_shortcut_count, 4);
        for (int row = 0; row < 4; ++row) {
            // A code of 0 or less is an unbound row and is compared as an empty name; other codes
            // are SDL scancodes, compared by name so that a failure is readable.
            const int code = model->settings.shortcut_key_binds[row];
            EXPECT_EQ(code > 0 ? SDL_GetScancodeName(SDL_Scancode(code)) : "", c.shown[std::size_t(row)]) << row;
        }
    }
    // The flag and the keymap are process-wide. Both are put back to the values of the built-in
    // case, so later tests see the default keys.
    g_title_select_shortcuts = 1;
    host_keymap_load(nullptr);
    fs::remove(ini);
}

// Each host shortcut names the launcher hotkey whose KeyMap line is the key
// the game takes for that shortcut: a key written under that hotkey's name
// is that row's key in force, and no other row's.
TEST_F(LauncherCodings, EachShortcutIsTheHotkeyWhoseKeyTheGameReads) {
    LodrenLauncherCGameInfo info{};
    ae_fill_psx_launcher_game_info(&info, "Demo", "", 1, 0, 0, 0, 0, nullptr, 0, nullptr, 0);
    auto model = std::make_unique<LauncherModel>();
    // No settings block is given: this test needs just the pairing of rows with hotkeys, which
    // does not depend on a user's settings.
    launcher_model_init(model.get(), nullptr, &info, nullptr);
    ASSERT_EQ(model->host_shortcut_count, 4);
    const fs::path ini = fs::temp_directory_path() / ("vx_shortcut_hotkeys_" + std::to_string(::getpid()) + ".ini");
    std::set<int> hotkeys;
    for (int row = 0; row < 4; ++row) {
        SCOPED_TRACE(info.host_shortcut_labels[row]);
        // The answer is used as an index into kHotkeyKey below, hence the assertion that it is not
        // negative before it is used.
        const int hotkey = launcher_model_shortcut_hotkey(model.get(), row);
        ASSERT_GE(hotkey, 0);
        hotkeys.insert(hotkey);
        // The file is rewritten with this row's line alone. F12 from the row before must be gone
        // after the reload, or the check of the other rows would fail.
        disc_test::write_text(ini, std::string("[KeyMap]\n") + kHotkeyKey[hotkey] + " = F12\n");
        host_keymap_load(ini.c_str());
        // Looks at all four rows and not only at the one written: the key must be F12 for `row`
        // and something else for the other three, which catches two rows being swapped or sharing
        // a key.
        for (int other = 0; other < 4; ++other)
            EXPECT_EQ(ae_host_shortcut_key(other, 0) == SDL_SCANCODE_F12, other == row) << other;
    }
    // A set drops duplicates, so four entries mean that the four rows name four different hotkeys.
    EXPECT_EQ(hotkeys.size(), 4u);
    host_keymap_load(nullptr);
    fs::remove(ini);
}

// The executable with the scripted launcher, in <root>/bin with the game, its
// disc, the replacement BIOS and a retail one.
class LauncherOutcomes : public testing::Test {
protected:
    // Builds a complete small installation per test. The executable is copied into it because
    // settings.toml, bios.cfg, disc.cfg and the mods folder are looked for beside the executable;
    // run from its build folder it would mix with files of other runs.
    void SetUp() override {
        const auto *info = testing::UnitTest::GetInstance()->current_test_info();
        root = vx_test_process_dir("vx_launcher_") / info->name();
        // Clears what a broken-off run may have left under the same name, since a stale settings
        // file would change what the launcher is given.
        fs::remove_all(root);
        bin = root / "bin";
        fs::create_directories(bin / "bios");
        exe = bin / "vexilcast";
        fs::copy_file(VX_SCRIPTED_EXE, exe);
        fs::permissions(exe, fs::perms::owner_all);
        // Both images are of valid size and start alike, and differ in the last byte. The tests
        // tell them apart by the path the host reports when loading.
        write_bios(bin / "bios" / "openbios.bin", 0);
        write_bios(bin / "retail.bin", 1);
        // A PlayStation disc names its boot program in SYSTEM.CNF; the name here has to match the
        // file added to the image below.
        const std::string cnf = "BOOT = cdrom:\\SLUS_000.01;1\r\n";
        std::vector<u8> iso = disc_test::build_iso9660(
            {{"", "SYSTEM.CNF", std::vector<u8>(cnf.begin(), cnf.end())},
             {"", "SLUS_000.01", disc_test::pattern_bytes(6000, 9)}},
            "GAME");
        // Brings the image to 40 sectors of 2048 bytes, 81920 bytes in total, with zeros after the
        // built content.
        iso.resize(40 * 2048, 0);
        disc_test::write_file(bin / "game.iso", iso);
        // The same text as game_toml(true) returns. The disc is named without a folder, so it is
        // found beside game.toml.
        disc_test::write_text(bin / "game.toml",
                              "[game]\nname = \"Demo\"\nid = \"SLUS-00001\"\nexe = \"MAIN.EXE\"\n"
                              "load_address = \"0x80010000\"\nentry_pc = \"80010000\"\ntext_size = \"0x1000\"\n"
                              "stack_base = \"0x801FFF00\"\ndiscs = [\"game.iso\"]\n"
                              "[recompiler]\nseeds = \"seeds.toml\"\n");
    }
    // Deletes the folder above `root`, the one shared by the whole test process. That works
    // because the tests of one process run one after another and SetUp makes the tree again.
    void TearDown() override { fs::remove_all(root.parent_path()); }

    // A BIOS whose reset code returns at once, so a boot ends the run.
    static void write_bios(const fs::path &path, char tag) {
        // 512 * 1024 is 524288 bytes, the size the host demands of a BIOS image;
        // NamedUnusableFilesAreShownNotReplaced shows the refusal for another size.
        std::string image(512 * 1024, '\0');
        image[0] = 0x08;
        image.back() = tag;
        std::ofstream(path, std::ios::binary) << image;
    }

    // A run ends by itself within moments; one still going after a minute is killed.
    ChildResult run(const std::string &script, const std::vector<std::string> &args = {}) {
        disc_test::write_text(root / "script.txt", script);
        return run_child_guarded(exe, args,
                                 {"SDL_VIDEO_DRIVER=dummy", "SDL_AUDIO_DRIVER=dummy",
                                  "VX_LAUNCHER_SCRIPT=" + (root / "script.txt").string(),
                                  "VX_LAUNCHER_RECORD=" + (root / "record.txt").string()},
                                 root, 60);
    }
    // Reads the last opening of the window, since the scripted launcher truncates the file each
    // time it opens. Lines split at the first "=", so values may contain more of them; a repeated
    // key keeps its last value. Looking up a missing key in the result gives an empty string, so
    // an absent field and an empty one compare alike.
    std::map<std::string, std::string> record() {
        std::map<std::string, std::string> fields;
        std::istringstream in(child_read_file(root / "record.txt"));
        for (std::string line; std::getline(in, line);) {
            const std::size_t eq = line.find('=');
            if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
        }
        return fields;
    }
    // Returns the path the host said it loads, or nothing when no BIOS was loaded. The tests use
    // it as the sign that a game really started.
    std::string loaded_bios(const ChildResult &r) {
        const std::string tag = "vexilcast runtime: loading BIOS from ";
        const std::size_t at = r.out.find(tag);
        // Takes the text between the tag and the end of its line. If the output ends without a
        // line feed, find gives npos, and the count left after the subtraction is still larger
        // than the rest, which substr then returns whole.
        return at == std::string::npos ? "" : r.out.substr(at + tag.size(), r.out.find('\n', at) - at - tag.size());
    }

    // The same value as the exit code after closing the launcher. The code alone therefore cannot
    // tell a played session from a closed launcher; the tests also look at loaded_bios().
    static constexpr int GUEST_RETURNED = 0;
    fs::path root, bin, exe;
};

// One image that replaces a 32 x 16 region at twice its size.
void write_replacement(const fs::path &folder) {
    fs::create_directories(folder);
    std::vector<unsigned char> rgba(64 * 32 * 4, 0x80);
    ASSERT_TRUE(stbi_write_png((folder / "texupload-C16-0000000000000001-32x16-0-0-32x16.png").c_str(), 64, 32, 4,
                               rgba.data(), 64 * 4));
}

// Without an id the game is unidentified, which is the case where the generated pack folder is
// called "game".
std::string game_toml(bool with_id) {
    return std::string("[game]\nname = \"Demo\"\n") + (with_id ? "id = \"SLUS-00001\"\n" : "") +
           "exe = \"MAIN.EXE\"\nload_address = \"0x80010000\"\nentry_pc = \"80010000\"\ntext_size = \"0x1000\"\n"
           "stack_base = \"0x801FFF00\"\ndiscs = [\"game.iso\"]\n[recompiler]\nseeds = \"seeds.toml\"\n";
}

// Runs one case for each launcher result and checks three things that vary between them: the exit
// code, whether settings.toml was saved and whether a game booted.
TEST_F(LauncherOutcomes, EachResultEndsTheRunAsItSays) {
    struct Case {
        const char *what;
        std::string script;
        int code;
        const char *out;  // expected on standard output
        bool saves, boots;
    };
    // Closing (1) saves without booting, a launcher that could not run (2) boots without saving,
    // and PLAY (0) does both. Results 3 and 4 do neither and end with status 1; for 3 that is
    // because this script names no program to relaunch.
    const Case cases[] = {
        {"play", "result 0\nset renderer 0\nset vsync 3\nset bios_path " + (bin / "retail.bin").string() + "\n",
         GUEST_RETURNED, "", true, true},
        {"closed", "result 1\nset multitap_analog 0\nset renderer 0\n", 0, "vexilcast: launcher closed; exiting.\n",
         true, false},
        {"could not run", "result 2\n", GUEST_RETURNED, "", false, true},
        {"relaunch", "result 3\n", 1, "vexilcast: relaunch after generate/rebuild\n", false, false},
        {"regional hand-off", "result 4\n", 1, "", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Without this, the settings.toml saved by the "play" case would still exist in the later
        // cases and `saves` would be judged wrongly. game.toml is not put back, so the multitap
        // flag written by the "closed" case stays in it.
        for (const char *name : {"settings.toml", "bios.cfg", "disc.cfg"}) fs::remove(bin / name);
        const ChildResult r = run(c.script);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_TRUE(has(r.out, c.out)) << r.out;
        EXPECT_EQ(fs::exists(bin / "settings.toml"), c.saves);
        EXPECT_EQ(!loaded_bios(r).empty(), c.boots) << r.out;
        // The record is written as the window opens, before the script's lines are carried out.
        // That is why `renderer` is expected as 1 even in the cases whose script sets it to 0.
        std::map<std::string, std::string> got = record();
        EXPECT_EQ(got["title"], "Demo - Launcher");
        EXPECT_EQ(got["preserve_sdl"], "1") << "SDL stays up for the game";
        EXPECT_EQ(got["disc_path"], (bin / "game.iso").string());
        EXPECT_EQ(got["info.title"], "Demo");
        EXPECT_EQ(got["info.subtitle"], "(USA)");
        EXPECT_EQ(got["info.setup_required"], "0");
        EXPECT_EQ(got["info.renderer_count"], "2");
        EXPECT_EQ(got["output_method"], "2");
        EXPECT_EQ(got["renderer"], "1");
    }

    // Play committed the choices and wrote both remembered paths.
    for (const char *name : {"settings.toml", "bios.cfg", "disc.cfg"}) fs::remove(bin / name);
    // The loop ended with a case that saves nothing, so PLAY is run once more from a clean state
    // to look at the files it writes.
    const ChildResult played = run(cases[0].script);
    EXPECT_EQ(loaded_bios(played), (bin / "retail.bin").string());
    const UserSettings saved = VexilCastV4::load_user_settings(bin / "settings.toml");
    EXPECT_EQ(saved.renderer, 0);
    // The script chose vsync 3, which is the launcher's code for the host's -1.
    EXPECT_EQ(saved.vsync, -1);
    // The script gave the full path, but a file inside the executable's own folder is remembered
    // by its bare name. disc.cfg below follows the same pattern.
    EXPECT_EQ(child_read_file(bin / "bios.cfg"), "retail.bin\n");
    EXPECT_EQ(child_read_file(bin / "disc.cfg"), "game.iso\n");
    EXPECT_TRUE(has(played.out, "vexilcast: renderer backend requested: software")) << played.out;
}

// Started inside a project (a generator beside game.toml), the launcher is
// offered regeneration, and a relaunch starts the program the launcher chose
// beside the executable, detached, with --launcher in the project root.
TEST_F(LauncherOutcomes, InsideAProjectRegenerationIsOfferedAndARelaunchStartsTheChosenProgram) {
    // A copy of game.toml with the generator script beside it is what makes `root` a project; the
    // executable itself stays one level below in bin.
    fs::copy_file(bin / "game.toml", root / "game.toml");
    fs::create_directories(root / "vexilcast");
    disc_test::write_text(root / "vexilcast/vexilcast_cli.py", "# generator\n");
    const fs::path next = bin / "next";
    disc_test::write_text(next, "#!/bin/sh\n{ pwd; printf '%s\\n' \"$@\"; } >\"$(dirname \"$0\")/launched.txt\"\n");
    fs::permissions(next, fs::perms::owner_all);
    const ChildResult r = run("result 3\nrelaunch " + next.string() + "\n");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(has(r.err, "vexilcast-codegen: relaunching " + next.string() + "\n")) << r.err;
    std::map<std::string, std::string> got = record();
    EXPECT_EQ(got["info.codegen_host_present"], "1");
    EXPECT_EQ(got["info.generate_offered"], "1");
    EXPECT_EQ(got["info.rebuild"], "1");
    std::string launched;
    // The program is detached, so the run may end before it has written anything. The loop polls
    // for up to 1000 times 10 ms, about ten seconds, and waits for the last expected line so that
    // a half-written file is not taken for the result.
    for (int i = 0; i < 1000 && (launched = child_read_file(bin / "launched.txt")).find("--launcher\n") ==
                                    std::string::npos;
         ++i)
        ::usleep(10000);
    // The exact text: the project root as the working folder, then --launcher as the single
    // argument.
    EXPECT_EQ(launched, root.string() + "\n--launcher\n");
    EXPECT_EQ(child_read_file(root / "disc.cfg"), (bin / "game.iso").string() + "\n") << "the disc goes along";

    // Without a chosen path nothing starts.
    const ChildResult none = run("result 3\n");
    EXPECT_EQ(none.code, 1);
    EXPECT_TRUE(has(none.err, "vexilcast-codegen: relaunch requested but no path\n")) << none.err;
}

TEST_F(LauncherOutcomes, ClosingSavesWithoutLosingWhatTheRecordDoesNotCarry) {
    // A mix of three kinds of keys: one the host does not know, several it knows but the
    // launcher's block has no field for, and two that belong to mods. Each kind is treated
    // differently when the file is saved again.
    disc_test::write_text(bin / "settings.toml",
                          "mystery = 7\n[video]\nfov_scale = 1.5\nlow_latency_input = false\nadaptive_view = true\n"
                          "auto_skip_fmv = true\nturbo_loads = true\n[controller]\njogcon_force_feedback = true\n"
                          "[kelvo_timing]\nextra_early = 5\n");
    const ChildResult r = run("result 1\nset multitap_analog 0\nset renderer 0\n");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_FALSE(has(r.out, "loading BIOS")) << r.out;
    // The multitap choice is also written into game.toml, not just into settings.toml, where it is
    // checked at the end of this test.
    EXPECT_TRUE(has(child_read_file(bin / "game.toml"), "[controller]\nmultitap_analog = false\n"));

    const UserSettings saved = VexilCastV4::load_user_settings(bin / "settings.toml");
    EXPECT_TRUE(saved.has_fov_scale);
    EXPECT_EQ(saved.fov_scale, 1.5);
    EXPECT_TRUE(saved.has_low_latency_input);
    EXPECT_FALSE(saved.low_latency_input);
    EXPECT_TRUE(saved.has_adaptive_view && saved.adaptive_view);
    EXPECT_TRUE(saved.has_jogcon_force_feedback && saved.jogcon_force_feedback);
    EXPECT_TRUE(saved.has_kelvo_extra_early);
    EXPECT_EQ(saved.kelvo_extra_early, 5u);
    // An unknown key is kept as table, name and value text. `mystery` stood before the first table
    // header, so its table is empty.
    EXPECT_EQ(saved.kept_keys, (std::vector<VexilCastV4::UserSettingsKey>{{"", "mystery", "7"}}));
    EXPECT_FALSE(saved.has_auto_skip_fmv) << "mod-owned: dropped on purpose";
    EXPECT_FALSE(saved.has_turbo_loads) << "mod-owned: dropped on purpose";
    EXPECT_TRUE(saved.has_renderer);
    EXPECT_EQ(saved.renderer, 0);
    EXPECT_TRUE(saved.has_multitap_analog);
    EXPECT_FALSE(saved.multitap_analog);
}

// A game.toml whose controller table is written inline, with dotted keys or
// under a quoted header: closing the launcher records the multitap flag in
// that table, and the game still starts.
TEST_F(LauncherOutcomes, EachWayOfWritingTheControllerTableKeepsTheGameStarting) {
    const std::string game = child_read_file(bin / "game.toml");
    // The inline and dotted forms go in front of the game's text because a key written after it
    // would fall into its last table, [recompiler]. The quoted header opens a table of its own and
    // can go at the end.
    const std::string forms[] = {
        "controller = { deadzone = 1000 }\n" + game,
        "controller.deadzone = 1000\n" + game,
        game + "[\"controller\"]\ndeadzone = 1000\n",
    };
    for (const std::string &form : forms) {
        SCOPED_TRACE(form);
        disc_test::write_text(bin / "game.toml", form);
        const ChildResult closed = run("result 1\nset multitap_analog 0\n");
        EXPECT_EQ(closed.code, 0) << closed.err;
        EXPECT_FALSE(has(closed.err, "could not record multitap_analog")) << closed.err;
        // The file is parsed and not searched as text, since the flag lands in a different place
        // for each form. The old dead zone must still be in the same table, which also shows that
        // no second controller table was added.
        const toml::value doc = VexilCastV4::parse_toml_file(bin / "game.toml", VexilCastV4::TOML_GAME_MAX_BYTES);
        EXPECT_EQ(toml::find<int>(doc, "controller", "deadzone"), 1000);
        EXPECT_FALSE(toml::find<bool>(doc, "controller", "multitap_analog"));

        // A second start reads the rewritten file. A table defined twice is an error in TOML and
        // would surface here as a game that fails to load.
        const ChildResult started = run("result 0\n");
        EXPECT_EQ(started.code, GUEST_RETURNED) << started.err;
        EXPECT_FALSE(has(started.err, "failed to load --game")) << started.err;
        EXPECT_FALSE(loaded_bios(started).empty()) << started.out;
    }
}

// Run as an ordinary user: a read-only settings.toml and game.toml are left
// as they are, each with its line; a settings.toml, game.toml and game
// options file that are links stay links, and what they point at gets the
// new text.
TEST_F(LauncherOutcomes, AnOrdinaryUsersReadOnlyFilesStayAndLinksStayLinks) {
    constexpr ChildUser kNobody{kOtherUserId, kOtherGroupId};
    // Gives the whole tree to the other user, which needs the test itself to run with the right to
    // change owners. It has to be called again after the test adds or moves files.
    const auto hand_over = [&] {
        // lchown changes a link itself and not what it points at, so each entry is handled once
        // whether or not it is a link.
        for (const fs::directory_entry &entry : fs::recursive_directory_iterator(root))
            ASSERT_EQ(::lchown(entry.path().c_str(), kNobody.uid, kNobody.gid), 0) << entry.path();
        // The recursive iterator visits what is below `root` but not `root`, and the child must be
        // able to create record.txt there.
        ASSERT_EQ(::chown(root.c_str(), kNobody.uid, kNobody.gid), 0);
    };
    // Like run(), with the same script and record files, but the child is started under the other
    // user's ids.
    const auto run_as_nobody = [&](const std::string &script) {
        disc_test::write_text(root / "script.txt", script);
        return run_child_guarded(
            exe, {},
            {"SDL_VIDEO_DRIVER=dummy", "SDL_AUDIO_DRIVER=dummy", "VX_LAUNCHER_SCRIPT=" + (root / "script.txt").string(),
             "VX_LAUNCHER_RECORD=" + (root / "record.txt").string()},
            root, 60, kNobody);
    };
    const std::string settings = "[video]\nrenderer = \"opengl\"\n";
    const std::string game = child_read_file(bin / "game.toml");

    disc_test::write_text(bin / "settings.toml", settings);
    // Mode 0444 takes away the owner's write permission too, so owning the file after hand_over()
    // does not make it writable.
    fs::permissions(bin / "settings.toml", fs::perms(0444));
    fs::permissions(bin / "game.toml", fs::perms(0444));
    hand_over();
    const ChildResult read_only = run_as_nobody("result 1\nset renderer 0\nset multitap_analog 0\n");
    EXPECT_EQ(read_only.code, 0) << read_only.err;
    // Compared with the full earlier text: a refused save may neither change nor shorten the file.
    EXPECT_EQ(child_read_file(bin / "settings.toml"), settings);
    EXPECT_EQ(child_read_file(bin / "game.toml"), game);
    EXPECT_TRUE(
        has(read_only.err, "vexilcast: " + (bin / "settings.toml").string() + ": is read-only (mode 0444): not saved\n"))
        << read_only.err;
    EXPECT_TRUE(has(read_only.err, "could not save the launcher's settings")) << read_only.err;
    EXPECT_TRUE(has(read_only.err, "vexilcast: " + (bin / "game.toml").string() +
                                       ": could not record multitap_analog (is read-only (mode 0444)): not saved\n"))
        << read_only.err;

    // The same files kept elsewhere, each reached through a link.
    fs::create_directories(root / "kept");
    // The links are relative and resolved from the folder that holds them, so "../kept" is seen
    // from bin. The options file further down gets an absolute link, which covers the other kind.
    for (const char *name : {"settings.toml", "game.toml"}) {
        fs::rename(bin / name, root / "kept" / name);
        fs::permissions(root / "kept" / name, fs::perms(0644));
        fs::create_symlink(fs::path("../kept") / name, bin / name);
    }
    disc_test::write_text(bin / "game_options.toml", "[[option]]\nname = \"level\"\naddr = \"80100000\"\nsize = 1\n");
    // Starts with level=1, while the check after the run expects level=0. The changed value proves
    // that the file behind the link was really written.
    disc_test::write_text(root / "kept" / "SLUS-00001.options", "format_version=1\nlevel=1\n");
    fs::create_symlink(root / "kept" / "SLUS-00001.options", bin / "SLUS-00001.options");
    // Repeated because the kept folder, the links and the options files were created after the
    // first call and still belong to the test's own user.
    hand_over();
    const ChildResult linked = run_as_nobody("result 0\nset renderer 0\nset multitap_analog 0\n");
    EXPECT_EQ(linked.code, GUEST_RETURNED) << linked.err;
    for (const char *name : {"settings.toml", "game.toml", "SLUS-00001.options"})
        EXPECT_TRUE(fs::is_symlink(bin / name)) << name;
    EXPECT_EQ(VexilCastV4::load_user_settings(root / "kept" / "settings.toml").renderer, 0);
    EXPECT_TRUE(has(child_read_file(root / "kept" / "game.toml"), "[controller]\nmultitap_analog = false\n"));
    EXPECT_TRUE(has(child_read_file(root / "kept" / "SLUS-00001.options"), "\nlevel=0\n"))
        << child_read_file(root / "kept" / "SLUS-00001.options") << linked.err;
    // Three entries are the three targets. A fourth would be a temporary file left over from
    // replacing one of them.
    EXPECT_EQ(std::distance(fs::directory_iterator(root / "kept"), {}), 3) << "nothing left beside the targets";
}

// What PLAY saves while the launcher is open, and what closing saves, when
// the files are read-only: each file and its reason is said (to the launcher
// at PLAY, in a box and on standard error at close), the files keep what
// they held, and the run goes on with the choices.
TEST_F(LauncherOutcomes, FilesPlayAndCloseCannotWriteAreSaidAndKept) {
    disc_test::write_text(bin / "settings.toml", "[video]\nrenderer = \"opengl\"\n");
    // Names a disc other than the one the launcher shows, so PLAY has a reason to rewrite the file
    // and runs into its mode.
    disc_test::write_text(bin / "disc.cfg", "old.iso\n");
    const std::string game = child_read_file(bin / "game.toml");
    for (const char *name : {"settings.toml", "disc.cfg", "game.toml"})
        fs::permissions(bin / name, fs::perms::owner_read);
    // owner_read alone is mode 0400, the number the host's message has to quote.
    const std::string read_only = ": is read-only (mode 0400)";
    const std::string settings = (bin / "settings.toml").string(), disc = (bin / "disc.cfg").string(),
                      game_toml_path = (bin / "game.toml").string();

    // "save" calls the game's save_choices while the window is still open, so it has to come after
    // the "set" lines whose choices it saves.
    const ChildResult played = run("set renderer 0\nset multitap_analog 0\nsave\nresult 0\n");
    EXPECT_EQ(played.code, GUEST_RETURNED) << played.err;
    EXPECT_EQ(record()["saved"], "0");
    const std::string game_toml_refused = game_toml_path + ": could not record multitap_analog (is read-only (mode 0400))";
    // One line per refused file in this order: disc.cfg, game.toml, settings.toml. The scripted
    // launcher turns the line feeds between them into "|" to keep the answer on one line of the
    // record.
    EXPECT_EQ(record()["save_error"], disc + read_only + "|" + game_toml_refused + "|" + settings + read_only);
    EXPECT_FALSE(has(played.err, "Settings Not Saved")) << "the launcher said it: no box after it";
    EXPECT_TRUE(has(played.err, "vexilcast: " + settings + read_only + ": not saved\n")) << played.err;
    EXPECT_TRUE(has(loaded_bios(played), "openbios.bin")) << "the session plays with the choices";

    // Closing names two files and not three, since it does not store a disc. game.toml is among
    // them although this script leaves the multitap flag alone.
    const ChildResult closed = run("set renderer 0\nresult 1\n");
    EXPECT_EQ(closed.code, 0) << closed.err;
    EXPECT_TRUE(has(closed.err,
                    "Settings Not Saved: These choices could not be saved and apply to this session "
                    "only:\n" +
                        game_toml_refused + "\n" + settings + read_only + "\n"))
        << closed.err;

    EXPECT_EQ(child_read_file(bin / "settings.toml"), "[video]\nrenderer = \"opengl\"\n");
    EXPECT_EQ(child_read_file(bin / "disc.cfg"), "old.iso\n");
    EXPECT_EQ(child_read_file(bin / "game.toml"), game);
    // A save that is refused must not leave a half-made replacement beside the file it could not
    // replace.
    for (const auto &entry : fs::directory_iterator(bin)) EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
}

TEST_F(LauncherOutcomes, ClearedBiosFieldBootsTheReplacementBios) {
    disc_test::write_text(bin / "bios.cfg", "retail.bin\n");
    const ChildResult r = run("result 0\nset bios_path\n");
    EXPECT_EQ(r.code, GUEST_RETURNED) << r.err;
    // The record shows the block as the host filled it, before the script cleared the field, so it
    // still has the remembered path.
    EXPECT_EQ(record()["bios_path"], (bin / "retail.bin").string()) << "the remembered BIOS is shown";
    // The file is kept with an empty line instead of being deleted: the cleared choice is itself
    // remembered.
    EXPECT_EQ(child_read_file(bin / "bios.cfg"), "\n");
    EXPECT_EQ(loaded_bios(r), (bin / "bios" / "openbios.bin").string());
    EXPECT_FALSE(VexilCastV4::load_user_settings(bin / "settings.toml").has_bios_path);
}

// A named disc or BIOS that cannot be used is what the launcher shows, with
// the host's verdict, not the remembered one.
TEST_F(LauncherOutcomes, NamedUnusableFilesAreShownNotReplaced) {
    // Both remembered files are good, so if the host fell back to them the record would show
    // usable paths and the checks below would fail.
    disc_test::write_text(bin / "bios.cfg", "retail.bin\n");
    disc_test::write_text(bin / "disc.cfg", "game.iso\n");
    disc_test::write_text(root / "short.bin", std::string(1000, 'Z'));
    // The names are relative and come back as paths in `root`, the child's working folder, not in
    // the executable's folder.
    const ChildResult r = run("result 1\n", {"--disc", "missing.cue", "--bios", "short.bin"});
    EXPECT_EQ(r.code, 0) << r.err;
    std::map<std::string, std::string> got = record();
    EXPECT_EQ(got["disc_path"], (root / "missing.cue").string());
    EXPECT_EQ(got["bios_path"], (root / "short.bin").string());
    EXPECT_EQ(got["info.setup_required"], "1");
    EXPECT_TRUE(has(r.err, "vexilcast: --disc " + (root / "missing.cue").string() + ": no such file\n")) << r.err;
    EXPECT_TRUE(has(r.err, "vexilcast: --bios " + (root / "short.bin").string() + ": is 1000 bytes; a PlayStation BIOS image is a file of 524288 bytes")) << r.err;
    // What was named for one run is shown but not remembered: closing leaves both sidecar files as
    // they were.
    EXPECT_EQ(child_read_file(bin / "bios.cfg"), "retail.bin\n");
    EXPECT_EQ(child_read_file(bin / "disc.cfg"), "game.iso\n");
    EXPECT_FALSE(VexilCastV4::load_user_settings(bin / "settings.toml").has_bios_path);
}

// First-run setup records the disc it chose in disc.cfg (beside bios.cfg);
// closing the launcher without PLAY saves no disc in the settings. While
// that disc is good the next starts open the launcher showing it, without
// the setup; one gone or no disc image brings the setup back.
TEST_F(LauncherOutcomes, TheDiscTheSetupRecordedKeepsItClosedWhileTheDiscIsGood) {
    const fs::path mine = root / "mine" / "game.iso";
    fs::create_directories(mine.parent_path());
    // Moved out of bin because game.toml names game.iso there. With the disc elsewhere, disc.cfg
    // is the one thing that leads to it.
    fs::rename(bin / "game.iso", mine);
    // As large as the real image, 81920 bytes, but filled with one letter, so it is refused for
    // its content and not for its size.
    disc_test::write_text(root / "mine" / "notes.iso", std::string(40 * 2048, 'n'));
    const struct {
        const char *what;
        fs::path disc;
        const char *setup_required;
        std::string shown;
    } cases[] = {
        {"good", mine, "0", mine.string()},
        {"gone", root / "mine" / "absent.iso", "1", ""},
        {"no disc image", root / "mine" / "notes.iso", "1", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        for (const char *name : {"settings.toml", "bios.cfg", "disc.cfg"}) fs::remove(bin / name);
        disc_test::write_text(bin / "bios.cfg", "retail.bin\n");
        disc_test::write_text(bin / "disc.cfg", c.disc.string() + "\n");
        // The second start begins with the settings.toml written by the first close, and has to
        // come to the same answer. This is where a close that stored an empty disc would show.
        for (const char *start : {"first close", "next start"}) {
            SCOPED_TRACE(start);
            const ChildResult r = run("result 1\n");
            EXPECT_EQ(r.code, 0) << r.err;
            std::map<std::string, std::string> got = record();
            EXPECT_EQ(got["info.setup_required"], c.setup_required);
            EXPECT_EQ(got["disc_path"], c.shown);
            EXPECT_EQ(got["bios_path"], (bin / "retail.bin").string());
        }
        // The remembered path stays in the file even when the disc is gone or refused, so it works
        // again once the disc is back.
        EXPECT_EQ(child_read_file(bin / "disc.cfg"), c.disc.string() + "\n");
    }
}

// Counts matches that do not overlap by going on behind each one. `part` must not be empty: the
// search would then find the same position forever.
std::size_t times(const std::string &text, const std::string &part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// A disc that is refused where the session starts is said once and leads
// back to the launcher, which shows it with its verdict: after the launcher
// was skipped by its setting, and after PLAY chose it. No game starts
// without its disc.
TEST_F(LauncherOutcomes, ARefusedDiscIsSaidOnceAndLeadsToTheLauncher) {
    // A sheet whose track file is gone: found, read, and refused.
    const fs::path bad = bin / "bad.cue";
    disc_test::write_text(bad, "FILE \"gone.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    const std::string refusal = "Disc Image Not Found: ";
    // The first case opens the launcher once, after the refusal. The second opens it twice in one
    // process, and the "run" lines give each opening its own answers: PLAY with the bad sheet
    // first, then close.
    const struct {
        const char *what;
        std::string settings;
        std::string script;
    } cases[] = {
        {"the launcher skipped by its setting, the remembered disc refused",
         "[launcher]\nskip_launcher = true\n[disc]\npath = \"bad.cue\"\n", "result 1\n"},
        {"a disc refused after PLAY", "", "run 1\nresult 0\nout " + bad.string() + "\nrun 2\nresult 1\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        for (const char *name : {"settings.toml", "bios.cfg", "disc.cfg", "record.txt"}) fs::remove(bin / name);
        // The launcher may be skipped in these cases. With an old record still there, the checks
        // would read the previous case's opening and pass for the wrong reason.
        fs::remove(root / "record.txt");
        if (!c.settings.empty()) disc_test::write_text(bin / "settings.toml", c.settings);
        const ChildResult r = run(c.script);
        EXPECT_EQ(r.code, 0) << r.err;
        // The disc is looked at both when the session starts and when the launcher is filled
        // again, yet the user must be told a single time.
        EXPECT_EQ(times(r.err, refusal), 1u) << "said once\n" << r.err;
        EXPECT_TRUE(has(r.err, refusal + "The cue sheet \"bad.cue\"")) << r.err;
        std::map<std::string, std::string> got = record();
        // The number counts openings within the process. The record is truncated at each opening,
        // so the disc path and the setup flag below belong to the last one.
        EXPECT_EQ(got["run"], c.settings.empty() ? "2" : "1") << "the launcher opened after the refusal";
        EXPECT_EQ(got["disc_path"], bad.string()) << "the refused disc is shown with its verdict";
        EXPECT_EQ(got["info.setup_required"], "1");
        EXPECT_TRUE(has(r.out, "vexilcast: launcher closed; exiting.\n")) << r.out;
        EXPECT_TRUE(loaded_bios(r).empty()) << "no game starts without its disc\n" << r.out;
    }
}

// "Skip launcher on boot" with the remembered disc deleted: the disc is said
// once as gone, never replaced by a picker, and the launcher opens showing
// it. Asked for no launcher, or on a display nobody watches, the run ends
// with status 1 instead.
TEST_F(LauncherOutcomes, ASkippedLauncherWhoseRememberedDiscIsGoneSaysSoAndOpens) {
    const fs::path mine = root / "mine.iso";
    // The copy is remembered and then deleted, while game.iso stays usable in bin. This lets the
    // test show that the good disc is not quietly put in the place of the missing one.
    fs::copy_file(bin / "game.iso", mine);
    disc_test::write_text(bin / "settings.toml",
                          "[launcher]\nskip_launcher = true\n[disc]\npath = \"" + mine.string() + "\"\n");
    disc_test::write_text(bin / "disc.cfg", mine.string() + "\n");
    disc_test::write_text(bin / "bios.cfg", "retail.bin\n");
    fs::remove(mine);
    const std::string refusal = "Disc Image Not Found: " + mine.string() + ": no such file";
    const struct {
        const char *what;
        std::vector<std::string> args;
        std::string env;
        bool launcher;
    } cases[] = {
        {"the launcher follows", {}, "", true},
        {"--no-launcher", {"--no-launcher"}, "", false},
        {"a display nobody watches", {}, "PSX_UNWATCHED_DISPLAY=1", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(root / "record.txt");
        disc_test::write_text(root / "script.txt", "result 1\n");
        // The environment is built here and not by run() because one case needs an additional
        // variable.
        std::vector<std::string> env = {"SDL_VIDEO_DRIVER=dummy", "SDL_AUDIO_DRIVER=dummy",
                                        "VX_LAUNCHER_SCRIPT=" + (root / "script.txt").string(),
                                        "VX_LAUNCHER_RECORD=" + (root / "record.txt").string()};
        if (!c.env.empty()) env.push_back(c.env);
        const ChildResult r = run_child_guarded(exe, c.args, env, root, 60);
        EXPECT_EQ(times(r.err, refusal), 1u) << "said once\n" << r.err;
        EXPECT_FALSE(has(r.err, "cannot prompt")) << "no picker\n" << r.err;
        EXPECT_TRUE(loaded_bios(r).empty()) << "no game starts without its disc\n" << r.out;
        // record.txt was deleted before the run, so its existence tells whether the launcher
        // window opened.
        EXPECT_EQ(fs::exists(root / "record.txt"), c.launcher);
        if (!c.launcher) {
            EXPECT_EQ(r.code, 1) << r.err;
            EXPECT_TRUE(has(r.err, "vexilcast: exiting: the disc image named was refused\n")) << r.err;
            // Without an opening there is no record to read, so the remaining checks apply just to
            // the case that shows the launcher.
            continue;
        }
        EXPECT_EQ(r.code, 0) << r.err;
        std::map<std::string, std::string> got = record();
        EXPECT_EQ(got["run"], "1");
        EXPECT_EQ(got["disc_path"], mine.string()) << "the gone disc is shown";
        EXPECT_EQ(got["info.setup_required"], "1");
        EXPECT_TRUE(has(r.out, "vexilcast: launcher closed; exiting.\n")) << r.out;
    }
    EXPECT_EQ(child_read_file(bin / "disc.cfg"), mine.string() + "\n") << "the remembered disc is kept";
}

// A regional package: the launcher is told the disc choice is locked and where
// the package keeps its covers; with or without one, dead zones are never
// stepped, so each player's own comes back as it went (70 % stays 70 %).
TEST_F(LauncherOutcomes, RegionalLockArtworkAndEachPlayersDeadZoneReachTheLauncher) {
    // 64 characters is the length of a SHA-256 digest written in hex.
    const std::string profile = "[[profile]]\nid = \"SLUS_000.01\"\nsha256 = \"" + std::string(64, 'a') +
                                "\"\nsize = 1\nbackend = \"vexilcast\"\n";
    struct Case {
        const char *name;
        std::string catalog;  // regional-launch.toml beside the executable, none when empty
        const char *locked;
        std::string artwork;
    };
    // The lock is a top-level key, so it has to stand before the [[profile]] header; behind it, it
    // would become a key of the profile. The artwork path is expected although the test never
    // creates that folder.
    const Case cases[] = {
        {"no package", "", "0", ""},
        {"locked package", "disc_selection_locked = true\n" + profile, "1", (bin / "artwork").string()},
        {"open package", profile, "0", (bin / "artwork").string()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(bin / "regional-launch.toml");
        if (!c.catalog.empty()) disc_test::write_text(bin / "regional-launch.toml", c.catalog);
        // In percent of 32767 these are 19.998 and 70.0003. The launcher gets them rounded as 20
        // and 70, not moved to a coarser step.
        disc_test::write_text(bin / "settings.toml", "[controller]\np1_deadzone = 6553\np2_deadzone = 22937\n");
        const ChildResult r = run("result 1\n");
        EXPECT_EQ(r.code, 0) << r.err;
        std::map<std::string, std::string> got = record();
        EXPECT_EQ(got["info.disc_selection_locked"], c.locked);
        EXPECT_EQ(got["info.regional_artwork"], c.artwork);
        EXPECT_EQ(got["info.deadzone_stepped"], "0");
        EXPECT_EQ(got["deadzone_pct0"], "20");
        EXPECT_EQ(got["deadzone_pct1"], "70");
        const UserSettings saved = VexilCastV4::load_user_settings(bin / "settings.toml");
        // 70 percent of 32767 is 22936.9, stored as 22936. That is one less than before but still
        // rounds to 70 when shown again, so the value does not drift with each close.
        EXPECT_EQ(saved.port_deadzone[1], 22936u) << "70 percent read back";
    }
}

// A file of a pack, its folders made.
void pack_text(const fs::path &path, const std::string &text) {
    fs::create_directories(path.parent_path());
    disc_test::write_text(path, text);
}

// One image of `width` x `height` at `path`.
void write_png(const fs::path &path, int width, int height) {
    fs::create_directories(path.parent_path());
    std::vector<unsigned char> rgba(std::size_t(width) * height * 4, 0x80);
    ASSERT_TRUE(stbi_write_png(path.c_str(), width, height, 4, rgba.data(), width * 4)) << path;
}

// The shipped HD Textures package targets every game: its pack folder is
// checked for the running game's id ("game" without one, as its generated
// folder is named), in either pack format and each layout a user picks.
// The launcher's table shows the verdict; PLAY's commit stores the pack
// folder the check settled on, and the session loads its replacements from
// there, making folders nowhere else.
TEST_F(LauncherOutcomes, TheShippedTexturePackageChecksItsPackForTheRunningGame) {
    // The real package from the source tree is used, so a change to its manifest is tested here as
    // well.
    const fs::path shipped = fs::path(VX_SOURCE_DIR) / "mods" / "bundled" / "psx.enhancement.hd-textures";
    const std::string key = "mod.psx.enhancement.hd-textures/hd-textures/pack";
    const std::string no_target = "Not installed - Incompatible or unidentified pack: no target for SLUS-00001. Select "
                                  "a matching game-ID folder or a pack declaring game_ids in texture-pack.toml.";
    // Builds the expected status text. It counts image files, which can be fewer than the
    // replacements a session loads: with an alias, one image serves two names.
    const auto installed = [](int images, const char *game) {
        return "Installed - " + std::to_string(images) + " validated images; target " + game +
               ". Asset coverage depends on the pack.";
    };
    const fs::path packs = root / "packs";
    const std::string duck = "texupload-C16-0000000000000001-32x16-0-0-32x16.png";
    const std::string alias = "texupload-C16-0000000000000002-32x16-0-0-32x16";
    // One pack layout with the folder the user picked, the folder the check should settle on, the
    // status shown and the number of replacements loaded. `lay` is given the generated folder and
    // writes either there or under `packs`.
    struct Case {
        const char *what;
        bool game_id;
        std::function<void(const fs::path &generated)> lay;
        std::string chosen;  // the user's folder; empty: the generated one
        std::string settled;  // the pack folder stored and loaded; empty: the chosen one
        std::string status;
        int replacements;  // loaded by the session; -1: refused
    };
    const Case cases[] = {
        {"empty generated folder", true, [](const fs::path &) {}, "", "", "No texture pack installed", -1},
        {"wrongly named folder", true,
         [&](const fs::path &) { write_replacement(packs / "SLUS-00002" / "replacements"); },
         (packs / "SLUS-00002").string(), "", no_target, -1},
        {"hash-named pack", true, [](const fs::path &g) { write_replacement(g / "replacements"); }, "", "",
         installed(1, "SLUS-00001"), 1},
        {"game without an id", false, [](const fs::path &g) { write_replacement(g / "replacements"); }, "", "",
         installed(1, "game"), 1},
        {"hash-named, config.yaml with an alias and a note",
         true,
         [&](const fs::path &g) {
             write_replacement(g / "replacements");
             // The alias gives the existing image a second name, so one validated image yields two
             // replacements. The key "Foo" is unknown to the pack format and must not make the
             // pack fail.
             pack_text(g / "config.yaml", "Aliases:\n  " + alias + ": " + duck + "\nFoo: 1\n");
         },
         "", "", installed(1, "SLUS-00001"), 2},
        {"hash-named, two levels below the chosen folder", true,
         [&](const fs::path &) { write_replacement(packs / "a" / "b" / "SLUS-00001" / "replacements"); },
         packs.string(), (packs / "a" / "b" / "SLUS-00001").string(), installed(1, "SLUS-00001"), 1},
        {"replacement-folder, game-id folder with Hashes.ini",
         true,
         [](const fs::path &g) {
             // In this format the images are found by their key-like names; Hashes.ini just adds a
             // readable label to one.
             pack_text(g / "Hashes.ini", "490a5f89-8d2280ce = a sky\n");
             write_png(g / "replacements" / "490a5f89-8d2280ce.png", 64, 64);
         },
         "", "", installed(1, "SLUS-00001"), 1},
        {"replacement-folder, its replacements folder chosen",
         true,
         [&](const fs::path &) {
             pack_text(packs / "SLUS-00001" / "Hashes.ini", "");
             write_png(packs / "SLUS-00001" / "replacements" / "490a5f89-8d2280ce.png", 64, 64);
             // A second image with another form of key name, which brings the expected count to
             // two. The user picked the replacements folder itself, so the stored folder has to be
             // its parent.
             write_png(packs / "SLUS-00001" / "replacements" / "1234-index.png", 16, 16);
         },
         (packs / "SLUS-00001" / "replacements").string(), (packs / "SLUS-00001").string(),
         installed(2, "SLUS-00001"), 2},
        {"replacement-folder, images in the chosen folder",
         true, [&](const fs::path &) { write_png(packs / "My Pack" / "490a5f89-8d2280ce.png", 64, 64); },
         (packs / "My Pack").string(), "", installed(1, "SLUS-00001"), 1},
        {"replacement-folder, one -texture-replacements folder",
         true,
         [&](const fs::path &) {
             pack_text(packs / "My Pack" / "Hashes.ini", "# made by hand\n");
             write_png(packs / "My Pack" / "Game-texture-replacements" / "490a5f89-8d2280ce.png", 64, 64);
         },
         (packs / "My Pack").string(), "", installed(1, "SLUS-00001"), 1},
        {"replacement-folder, no key-named file",
         true,
         [&](const fs::path &) {
             // The folder layout is right but "sky.png" is no key name, so the pack is found and
             // still refused for having no usable image.
             pack_text(packs / "My Pack" / "Hashes.ini", "");
             write_png(packs / "My Pack" / "Game-texture-replacements" / "sky.png", 64, 64);
         },
         (packs / "My Pack").string(), "", "Not installed - replacement directory has no numeric PNGs", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the stored selection and the generated pack along with the package, so that no
        // case inherits the pack of the one before.
        fs::remove_all(bin / "mods");
        fs::remove_all(packs);
        fs::create_directories(packs);
        fs::create_directories(bin / "mods" / "bundled");
        fs::copy(shipped, bin / "mods" / "bundled" / shipped.filename(), fs::copy_options::recursive);
        disc_test::write_text(bin / "game.toml", game_toml(c.game_id));
        // The generated folder carries the game's id, or "game" when game.toml has none.
        const fs::path generated = bin / "mods" / "texture-packs" / (c.game_id ? "SLUS-00001" : "game");
        fs::create_directories(generated / "replacements");
        c.lay(generated);
        const fs::path folder = c.chosen.empty() ? generated : fs::path(c.chosen);
        // Works out the folder that should be stored: the case's own answer if it gives one, else
        // the parent when the picked folder is called "replacements", else the picked folder.
        const fs::path settled = !c.settled.empty()                   ? fs::path(c.settled)
                                 : folder.filename() == "replacements" ? folder.parent_path()
                                                                       : folder;
        // Writes the selection by hand, as if the user had enabled the feature in an earlier
        // session. A resource line is added only when a folder was picked; without it the package
        // falls back to the generated folder.
        std::string selection = "format_version = 2\n\n[[feature]]\npackage_id = \"psx.enhancement.hd-textures\"\n"
                                "id = \"hd-textures\"\nenabled = true\n";
        if (!c.chosen.empty()) selection += "[feature.resources]\npack = \"" + c.chosen + "\"\n";
        disc_test::write_text(bin / "mods" / "state.toml", selection);

        // "record" comes after the commit and stores the table again under "now.", so the folder
        // before and after the commit can be compared in one run.
        const ChildResult r = run("mod-commit\nrecord\nresult 0\n");
        std::map<std::string, std::string> got = record();
        EXPECT_EQ(got[key + ".path"], folder.string());
        EXPECT_EQ(got[key + ".status"], c.status);
        EXPECT_EQ(got[key + ".ok"], c.replacements >= 0 ? "1" : "0");
        // The record has the result, a space and the error text. A success therefore reads "1 "
        // with nothing behind the space.
        EXPECT_EQ(got["call1"], c.replacements >= 0 ? "1 " : "0 " + c.status) << "PLAY's commit";
        if (c.replacements >= 0) {
            EXPECT_EQ(got["now." + key + ".path"], settled.string()) << "the pack folder is stored";
            EXPECT_EQ(r.code, GUEST_RETURNED) << r.err;
            EXPECT_TRUE(has(r.out, "vexilcast: texture pack '" + settled.string() + "': " +
                                       std::to_string(c.replacements) + " replacements"))
                << r.out << r.err;
            EXPECT_TRUE(has(r.out, "vexilcast: HD textures: " + settled.string() + " (replacements on, dumping off)\n"))
                << r.out << r.err;
            // Loading may create "dumps" and "replacements" folders in the settled pack folder,
            // but not in a folder that merely leads to it. The generated folder is left out
            // because the test itself made its replacements folder.
            for (const fs::path &above : {folder, packs})
                if (above != settled && above != generated)
                    EXPECT_FALSE(fs::exists(above / "dumps") || fs::exists(above / "replacements")) << above;
        } else {
            // The script answers PLAY even though the commit failed, so this also shows that the
            // session start makes its own check and refuses.
            EXPECT_EQ(r.code, 1) << r.out;
            EXPECT_TRUE(has(r.err, "vexilcast: cannot launch with selected mods: " + c.status + "\n")) << r.err;
            EXPECT_EQ(loaded_bios(r), "") << "no guest ran";
        }
    }
}

// A package whose savestates must stay apart needs a verified plan: without
// one the session does not start.
TEST_F(LauncherOutcomes, ASaveStateScopeThatCannotBeEstablishedEndsTheSession) {
    const std::string notes = "kept apart\n";
    struct Case {
        const char *what;
        std::string identity;  // the resource's size and digest keys
        bool plays;
    };
    // The two cases differ only in the size and digest of the resource. With both, its content can
    // be verified and a plan established; without them, isolated savestates have nothing to be
    // tied to.
    const Case cases[] = {
        {"unverified resource", "", false},
        {"verified resource",
         "size = " + std::to_string(notes.size()) + "\nsha256 = \"" + VexilCastV4::fingerprint_text(notes) + "\"\n",
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path package = bin / "mods" / "installed" / "test.isolated" / "1.0.0";
        fs::remove_all(bin / "mods");
        fs::create_directories(package);
        disc_test::write_text(package / "notes.txt", notes);
        // The identity keys are added at the very end because the manifest closes with the
        // [[resource]] table, and that is the table they belong to.
        disc_test::write_text(package / "manifest.toml",
                              "format_version = 11\nid = \"test.isolated\"\nversion = \"1.0.0\"\nname = \"Isolated\"\n"
                              "save_compatibility = \"isolated\"\n[[target]]\ngame_id = \"SLUS-00001\"\n"
                              "[[feature]]\nid = \"main\"\nname = \"Main\"\ndefault_enabled = true\n"
                              "[[resource]]\nfeature = \"main\"\nid = \"notes\"\nlabel = \"Notes\"\n"
                              "default = \"notes.txt\"\n" + c.identity);
        const std::string why = "Isolated save states require a verified content plan";
        // PLAY without a commit: the refusal has to come from the session start, not from the
        // launcher's table.
        const ChildResult r = run("result 0\n");
        const std::string refusal = "vexilcast: cannot establish save-state scope: " + why + "\n";
        EXPECT_EQ(has(r.err, refusal), !c.plays) << r.err;
        EXPECT_EQ(r.code, c.plays ? GUEST_RETURNED : 1) << r.err;
        EXPECT_EQ(loaded_bios(r).empty(), !c.plays) << r.out;

        // PLAY's commit already says it, so the launcher stays open on it.
        const ChildResult play = run("mod-commit\nresult 1\n");
        EXPECT_EQ(record()["call1"], c.plays ? "1 " : "0 cannot establish save-state scope: " + why);
        EXPECT_EQ(play.code, 0) << play.err;
        // Without the launcher the session start says it in a message box.
        const ChildResult direct = run("", {"--no-launcher"});
        EXPECT_EQ(direct.code, c.plays ? GUEST_RETURNED : 1) << direct.err;
        EXPECT_EQ(has(direct.err, "Save States Cannot Be Kept Apart: The game cannot start: the save-state scope of "
                                  "the selected mods cannot be established (" + why + ")."),
                  !c.plays)
            << direct.err;
    }
}

// A damaged state.toml: the game starts without mods, the file is kept
// aside byte for byte (an older copy too), the user is told naming it, and
// the launcher's Mods page carries the notice.
TEST_F(LauncherOutcomes, ADamagedModSelectionIsKeptAsideAndTheGameStartsWithoutMods) {
    const fs::path mods = bin / "mods";
    fs::create_directories(mods / "bundled");
    fs::copy(fs::path(VX_SOURCE_DIR) / "mods" / "bundled" / "psx.enhancement.hd-textures",
             mods / "bundled" / "psx.enhancement.hd-textures", fs::copy_options::recursive);
    // The feature header lacks its second closing bracket, so the text cannot be parsed as TOML.
    const std::string damaged = "format_version = 2\n[[feature]\npackage_id = \"psx.enhancement.hd-textures\"\n";
    // The order matters: the second pass relies on the state.toml.bad left by the first, so the
    // new copy has to be named state.toml.bad-2 and must not overwrite it.
    for (const bool older : {false, true}) {
        SCOPED_TRACE(older ? "an older copy kept" : "the first damage");
        const fs::path kept = mods / (older ? "state.toml.bad-2" : "state.toml.bad");
        // Written again in each pass because the host moved the earlier one aside.
        disc_test::write_text(mods / "state.toml", damaged);
        const ChildResult r = run("result 0\n");
        EXPECT_EQ(r.code, GUEST_RETURNED) << r.err;
        EXPECT_FALSE(loaded_bios(r).empty()) << "the game started";
        EXPECT_EQ(child_read_file(kept), damaged) << "kept byte for byte";
        if (older) EXPECT_EQ(child_read_file(mods / "state.toml.bad"), damaged) << "the older copy stays";
        EXPECT_FALSE(fs::exists(mods / "state.toml")) << "no selection written in its place";
        const std::string told = "The mod selection in " + (mods / "state.toml").string() +
                                 " could not be read, so the game runs without mods this time. The file was kept as " +
                                 kept.string();
        EXPECT_TRUE(has(r.err, "Mod Selection Ignored: " + told)) << r.err;
        std::map<std::string, std::string> got = record();
        // rfind with position 0 matches at the start alone, so this tests that the notice begins
        // with `told` and allows further text behind it.
        EXPECT_EQ(got["mod.notice.0"].rfind(told, 0), 0u) << got["mod.notice.0"];
        EXPECT_EQ(got["mod.notice.0.resource"], kept.string());
        EXPECT_FALSE(has(r.err, "save-state scope")) << "the game without mods keeps its own savestates";
    }
}

// The Mods page's edits of the texture pack: a folder picked while
// replacements are off is stored as picked when it fails, switching them on
// refuses it until the pack on disk is mended, then stores the pack folder
// the check settled on; "Clear selection" goes back to the generated
// folder; PLAY loads the pack folder picked again.
TEST_F(LauncherOutcomes, TheTexturePackEditsOfTheModsPageKeepToThePackFolder) {
    fs::create_directories(bin / "mods" / "bundled");
    fs::copy(fs::path(VX_SOURCE_DIR) / "mods" / "bundled" / "psx.enhancement.hd-textures",
             bin / "mods" / "bundled" / "psx.enhancement.hd-textures", fs::copy_options::recursive);
    // The pack lies two levels below the folder the user picks, so the check has to search for it,
    // and the stored path then differs from the picked one.
    const fs::path packs = root / "packs", pack = packs / "a" / "SLUS-00001";
    const std::string image = "texupload-C16-0000000000000001-32x16-0-0-32x16.png";
    write_replacement(root / "good");
    // The right name with unreadable content: the pack is found and then refused for this file,
    // until the script copies a real image over it.
    pack_text(pack / "replacements" / image, "not an image");
    const std::string edit = "psx.enhancement.hd-textures hd-textures";
    // Eight calls of the mod table: replacements off (1), feature on (2), folder picked (3),
    // replacements on and refused (4), then on again after the copy (5), selection cleared (6),
    // folder picked again (7), commit (8). The "record" lines between them keep the stored path at
    // three moments. The copied paths are split at blanks, so they must contain none.
    const ChildResult r = run("mod-option " + edit + " replacements false\nmod-enable " + edit + " 1\n" +
                              "mod-path " + edit + " pack " + packs.string() + "\nrecord picked\n" +
                              "mod-option " + edit + " replacements true\n" +
                              "copy " + (root / "good" / image).string() + " " +
                              (pack / "replacements" / image).string() + "\nmod-option " + edit +
                              " replacements true\nrecord mended\n" +
                              "mod-path " + edit + " pack\nrecord cleared\n" +
                              "mod-path " + edit + " pack " + packs.string() + "\nmod-commit\nresult 0\n");
    std::map<std::string, std::string> got = record();
    const std::string key = ".mod.psx.enhancement.hd-textures/hd-textures/pack";
    EXPECT_EQ(got["call1"], "1 ");
    EXPECT_EQ(got["call2"], "1 ");
    EXPECT_EQ(got["call3"], "1 ") << "picked while replacements are off";
    EXPECT_EQ(got["picked" + key + ".path"], packs.string());
    // Only the beginning is compared, because the decoder's own reason follows the colon.
    EXPECT_EQ(got["call4"].rfind("0 Not installed - Invalid image " + image + ": ", 0), 0u) << got["call4"];
    EXPECT_EQ(got["call5"], "1 ") << "the mended pack, without a restart";
    // Before the mending the picked folder was stored as it was; the successful check replaces it
    // by the folder of the pack itself.
    EXPECT_EQ(got["mended" + key + ".path"], pack.string());
    EXPECT_EQ(got["mended" + key + ".ok"], "1");
    EXPECT_EQ(got["call6"], "1 ") << "Clear selection";
    EXPECT_EQ(got["cleared" + key + ".path"], (bin / "mods" / "texture-packs" / "SLUS-00001").string());
    EXPECT_EQ(got["call7"], "1 ");
    EXPECT_EQ(got["call8"], "1 ") << "PLAY's commit";
    EXPECT_EQ(r.code, GUEST_RETURNED) << r.err;
    EXPECT_TRUE(has(r.out, "vexilcast: texture pack '" + pack.string() + "': 1 replacements")) << r.out;
    EXPECT_FALSE(fs::exists(packs / "dumps") || fs::exists(packs / "replacements"))
        << "the picked folder stays as it was";
}

}  // namespace
