/*
 * Tests how a settings record is written to TOML and read back, and what becomes of the old file
 * when that goes wrong. Small helpers save a record into a scratch folder and hand back the text,
 * so that tests can compare exact bytes. Each field has a value and a presence flag, and the flag
 * decides whether the value counts. The first tests cover formats, paths and keys carried over
 * from an older text. Later ones check that reader and writer refuse the same texts, that a failed
 * save leaves the old bytes, and that a broken file is moved aside.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <optional>

#include <fmt/format.h>

#include "config_loader.h"
#include "config_test_util.h"
#include "config_toml.h"

using VexilCastV4::load_user_settings;
using VexilCastV4::relative_to_folder;
using VexilCastV4::save_user_settings;
using VexilCastV4::UserSettings;

namespace {

// The exact preamble of a saved file, blank line included. Byte offsets are worked out from its
// length further down, so a change of wording in the writer has to be repeated here.
const std::string HEAD = "# vexilcast user settings - written by the launcher. Safe to hand-edit.\n"
                         "# Overrides the bundled game.toml; the command line overrides this file.\n\n";

// Uses EXPECT since gtest's ASSERT macros work only in functions that return void; a failed save
// is recorded and the read still goes ahead.
std::string saved_text(const UserSettings &s) {
    ScratchDir dir;
    EXPECT_TRUE(save_user_settings(dir / "settings.toml", s));
    return read_file(dir / "settings.toml");
}

// The part of the file after "[video]\n".
std::string body(const UserSettings &s) {
    // The [video] header is written even when the record holds no video value, so it can be
    // checked and cut off for any record, and the tests compare just what follows.
    const std::string text = saved_text(s);
    const std::string head = HEAD + "[video]\n";
    EXPECT_EQ(text.compare(0, head.size(), head), 0) << text;
    return text.substr(head.size());
}

// A record with values in each section of the file. Paths are built from the folder that the
// record will be saved in, so they come out relative and the golden text does not depend on where
// the scratch folder lies.
UserSettings representative(const std::filesystem::path &folder) {
    UserSettings s;
    s.has_renderer = true, s.renderer = 2;
    s.has_window_width = true, s.window_width = 1920;
    s.has_fov_scale = true, s.fov_scale = 1.25;
    s.has_auto_skip_fmv = true, s.auto_skip_fmv = true;
    s.has_fast_boot = true, s.fast_boot = false;
    s.has_bios_hle = true, s.bios_hle = true;
    s.has_fullscreen = true, s.fullscreen = 2;
    s.has_low_latency_input = true, s.low_latency_input = false;
    s.has_render_thread = true, s.render_thread = true;
    s.has_present_thread = true, s.present_thread = false;
    s.has_frame_generation = true, s.frame_generation = true;
    s.has_vsync = true, s.vsync = -1;
    s.has_frame_interpolation = true, s.frame_interpolation = true;
    s.has_frame_interpolation_fps = true, s.frame_interpolation_fps = 120;
    s.has_aspect_ratio = true, s.aspect_ratio_w = 16, s.aspect_ratio_h = 9;
    s.has_adaptive_view = true, s.adaptive_view = true;
    s.has_turbo_loads = true, s.turbo_loads = true;
    // A flag set with no value beside it, here and below, makes the writer put out the field's
    // default, so the golden file pins those defaults too.
    s.has_rewind_pad = true;
    s.has_save_state_menu_pad = true;
    s.has_fast_forward_speed = true, s.fast_forward_speed = 2.5;
    s.has_fast_forward_mode = true, s.fast_forward_toggle = true;
    s.has_fast_forward_pad = true;
    s.has_fast_forward_toggle_pad = true, s.fast_forward_toggle_pad = 1300;
    s.has_skip_launcher = true, s.skip_launcher = true;
    // Holds double quotes, which must be escaped in a TOML basic string, and an apostrophe, which
    // need not be.
    s.has_player_name = true, s.player_name = "Ann \"Ace\" O'Neil";
    s.has_lobby_url = true, s.lobby_url = "https://lobby.example/vx";
    s.has_bios_path = true, s.bios_path = folder / "bios" / "scph1001.bin";
    s.has_disc_path = true, s.disc_path = "/games/My Game/disc.cue";
    s.has_disc_selected = true, s.disc_selected = 2;
    s.has_memcard_dir = true, s.memcard_dir = folder / "cards";
    s.has_card1 = true, s.card1 = "cards/one.mcd";
    s.has_card2 = true, s.card2 = "/media/usb/card2.mcd";
    s.has_enable1 = true;
    s.has_enable2 = true, s.enable2 = false;
    s.has_port_device[0] = true;
    s.has_port_device[1] = true, s.port_device[1] = "gamepad:0";
    s.has_port_mode[0] = true;
    s.has_port_mode[1] = true, s.port_mode[1] = 2;
    s.has_port_deadzone.fill(true);
    s.port_deadzone = {4000, 100, 4000, 4000, 4000};
    // Same number as the first entry of port_deadzone: with both present the writer takes this
    // line from port one, so a different value here would not survive a save.
    s.has_deadzone = true, s.deadzone = 4000;
    s.has_multitap = true, s.multitap = false;
    s.has_multitap_analog = true;
    s.has_jogcon_force_feedback = true, s.jogcon_force_feedback = true;
    s.has_language = true, s.language = "fr";
    s.has_kelvo_mode = true, s.kelvo_mode = "medium";
    s.has_kelvo_extra_early = true, s.kelvo_extra_early = 12;
    s.has_kelvo_extra_late = true;
    return s;
}

const std::filesystem::path GOLDEN = std::filesystem::path(VX_CONFIG_FIXTURES) / "settings_golden.toml";

// Compares whole files, so key order, column alignment and blank lines count as much as the
// values. A deliberate change of layout or of a default needs a new golden file.
TEST(SettingsWriter, RepresentativeRecordMatchesGoldenFile) {
    ScratchDir dir;
    ASSERT_TRUE(save_user_settings(dir / "settings.toml", representative(dir.path())));
    EXPECT_EQ(read_file(dir / "settings.toml"), read_file(GOLDEN));
}

// Works on a copy in the scratch folder, since the save overwrites its target. Bytes and record
// are both compared: equal bytes alone would not show that the second load gives the same fields.
TEST(SettingsWriter, LoadSaveLoadKeepsRecordAndBytes) {
    ScratchDir dir;
    write_file(dir / "settings.toml", read_file(GOLDEN));
    const UserSettings first = load_user_settings(dir / "settings.toml");
    ASSERT_FALSE(first.parse_failed);
    // Keys the reader does not know land in kept_keys, so an empty list proves that it knows each
    // key the writer put into the golden file.
    EXPECT_TRUE(first.kept_keys.empty());
    ASSERT_TRUE(save_user_settings(dir / "settings.toml", first));
    EXPECT_EQ(read_file(dir / "settings.toml"), read_file(GOLDEN));
    EXPECT_EQ(load_user_settings(dir / "settings.toml"), first);
}

TEST(SettingsWriter, OnlyPresentValuesAreWritten) {
    EXPECT_EQ(saved_text(UserSettings{}), HEAD + "[video]\n");
    UserSettings rewind;
    rewind.has_rewind_pad = true;
    // The number was never set above; it is the default of rewind_pad, written because its flag is
    // on.
    EXPECT_EQ(body(rewind), "\n[hotkeys]\nrewind_pad = 1272\n");

    // An empty name is left out in spite of its flag, and no header is written for the section
    // that would have held it.
    UserSettings empty_name;
    empty_name.has_player_name = true;
    EXPECT_EQ(body(empty_name), "");
    UserSettings lobby;
    lobby.has_lobby_url = true, lobby.lobby_url = "tcp://x";
    EXPECT_EQ(body(lobby), "\n[netplay]\nlobby_url = \"tcp://x\"\n");
}

// Feeds values outside the normal range straight into the record, past any test the reader makes,
// to show what the writer turns them into.
TEST(SettingsWriter, ValueFormats) {
    const struct {
        double speed;
        const char *text;
    } speeds[] = {{2.25, "2.3"}, {0.2, "1"}, {7, "5"}, {NAN, "4"}, {INFINITY, "4"}, {1.04, "1"}};
    for (const auto &c : speeds) {
        UserSettings s;
        s.has_fast_forward_speed = true, s.fast_forward_speed = c.speed;
        EXPECT_EQ(body(s), std::string("\n[hotkeys]\nfast_forward_speed = ") + c.text + "\n") << c.speed;
    }
    const struct {
        s32 vsync;
        const char *text;
    } syncs[] = {{0, "immediate"}, {-1, "adaptive"}, {-7, "adaptive"}, {2, "vrr"}, {1, "on"}, {3, "on"}};
    for (const auto &c : syncs) {
        UserSettings s;
        s.has_vsync = true, s.vsync = c.vsync;
        EXPECT_EQ(body(s), std::string("vsync             = \"") + c.text + "\"\n") << c.vsync;
    }
    UserSettings s;
    // Renderer 5 falls back to "software", and a third is cut to six digits, so such a scale does
    // not come back bit for bit.
    s.has_renderer = true, s.renderer = 5;
    s.has_fov_scale = true, s.fov_scale = 1.0 / 3.0;
    EXPECT_EQ(body(s), "renderer          = \"software\"\nfov_scale         = 0.333333\n");
}

// When both values are present, 5000 from port one replaces the 3000 in deadzone; without a port
// value, 3000 is written as it stands.
TEST(SettingsWriter, ControllerDeadzoneLineFollowsPortOne) {
    UserSettings both;
    both.has_deadzone = true, both.deadzone = 3000;
    both.has_port_deadzone[0] = true, both.port_deadzone[0] = 5000;
    EXPECT_EQ(body(both), "\n[controller]\np1_deadzone = 5000\ndeadzone  = 5000\n");
    UserSettings only;
    only.has_deadzone = true, only.deadzone = 3000;
    EXPECT_EQ(body(only), "\n[controller]\ndeadzone  = 3000\n");
}

TEST(SettingsWriter, TextRoundTripsThroughEscapes) {
    UserSettings s;
    // The literal is split after \x01 because a hex escape takes in as many hex digits as follow,
    // and the "e" would become part of it. The last two bytes are one UTF-8 character.
    s.has_player_name = true, s.player_name = "a\"b\\c\td\x01" "e\xC3\xA9";
    s.has_language = true, s.language = "line\nbreak";
    ScratchDir dir;
    ASSERT_TRUE(save_user_settings(dir / "settings.toml", s));
    const UserSettings back = load_user_settings(dir / "settings.toml");
    EXPECT_EQ(back.player_name, s.player_name);
    EXPECT_EQ(back.language, s.language);
}

// Covers a path inside the folder, one that climbs out of it, one with backslashes and the folder
// itself.
TEST(SettingsWriter, PathsInsideTheFolderAreWrittenRelative) {
    ScratchDir dir;
    std::filesystem::create_directories(dir / "sub");
    UserSettings s;
    s.has_bios_path = true, s.bios_path = dir / "bios" / "scph.bin";
    // Two steps up from sub end beside the scratch folder, so although the text begins with the
    // folder's own path it must not be made relative. It is written in full with its dots left in.
    s.has_disc_path = true, s.disc_path = dir / "sub" / ".." / ".." / "elsewhere" / "d.cue";
    s.has_memcard_dir = true, s.memcard_dir = "cards\\slot";
    s.has_card1 = true, s.card1 = dir.path();
    ASSERT_TRUE(save_user_settings(dir / "settings.toml", s));
    const std::string text = read_file(dir / "settings.toml");
    EXPECT_NE(text.find("\n[bios]\npath = \"bios/scph.bin\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n[disc]\npath = \"" + (dir / "sub/../../elsewhere/d.cue").string() + "\"\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("dir     = \"cards/slot\"\ncard1   = \".\"\n"), std::string::npos) << text;
}

// A path comes back unchanged when it is empty, already relative, outside the folder, or when the
// folder is empty. Dots are resolved before the comparison, so a/../c gives c.
TEST(RelativeToFolder, OnlyPathsInsideTheFolder) {
    ScratchDir dir;
    const std::filesystem::path folder = dir.path();
    EXPECT_EQ(relative_to_folder("", folder), "");
    EXPECT_EQ(relative_to_folder("/x/y", ""), "/x/y");
    EXPECT_EQ(relative_to_folder("rel/x", folder), "rel/x");
    EXPECT_EQ(relative_to_folder(folder / "a" / "b.bin", folder), "a/b.bin");
    EXPECT_EQ(relative_to_folder(folder, folder), ".");
    EXPECT_EQ(relative_to_folder(folder / "a" / ".." / "c", folder), "c");
    EXPECT_EQ(relative_to_folder(folder.parent_path() / "other", folder), folder.parent_path() / "other");
    EXPECT_EQ(relative_to_folder("/", folder), "/");
}

// Keys this version does not read go back into the file; a known key whose
// value fails its test, and the stale turbo_loads, are dropped by a save.
TEST(SettingsWriter, UnknownKeysSurviveASaveAndRefusedOnesGo) {
    // The input mixes unknown keys at the top level, inside a known table and in tables of their
    // own with known keys whose values are refused.
    ScratchDir dir;
    write_file(dir / "settings.toml",
               "# hand notes\nschema = 3\n[video]\nwindow_width = 100\nshader = \"crt\"\nrenderer = \"opengl\"\n"
               "turbo_loads = true\nvsync = true\n"
               "[hotkeys]\nrewind_pad = -1\n[mods]\nlist = [\"a\", \"b\"]\nopts = { speed = 1.5, on = true }\n"
               "[[history]]\nrun = 1\n[empty]\n");
    UserSettings s = load_user_settings(dir / "settings.toml");
    ASSERT_FALSE(s.parse_failed);
    ASSERT_TRUE(save_user_settings(dir / "settings.toml", s));
    // Top-level keys come first, because after a table header they would belong to that table. For
    // the same reason [[history]] is respelled as an inline array. The [hotkeys] header goes with
    // its only key, while the unknown [empty] stays though it holds nothing. Hand-written comments
    // are lost.
    EXPECT_EQ(read_file(dir / "settings.toml"),
              HEAD + "schema = 3\nhistory = [{ run = 1 }]\n\n[video]\nrenderer          = \"opengl\"\n"
                     "shader = \"crt\"\n\n[mods]\n"
                     "list = [\"a\", \"b\"]\nopts = { speed = 1.5, on = true }\n\n[empty]\n");
    // Saving the result again must change nothing, or a file would drift a little with each start
    // and save.
    const std::string once = read_file(dir / "settings.toml");
    UserSettings back = load_user_settings(dir / "settings.toml");
    ASSERT_TRUE(save_user_settings(dir / "settings.toml", back));
    EXPECT_EQ(read_file(dir / "settings.toml"), once);
    // The width dropped earlier can be set anew; comparing the whole record shows that the kept
    // keys come through beside a changed known value.
    back.has_window_width = true, back.window_width = 1920;
    ASSERT_TRUE(save_user_settings(dir / "settings.toml", back));
    EXPECT_EQ(load_user_settings(dir / "settings.toml"), back);
}

TEST(SettingsWriter, CreatesMissingFolders) {
    ScratchDir dir;
    UserSettings s;
    s.has_language = true, s.language = "de";
    ASSERT_TRUE(save_user_settings(dir / "a" / "b" / "settings.toml", s));
    EXPECT_EQ(load_user_settings(dir / "a" / "b" / "settings.toml").language, "de");
}

// A write that fails part-way (the file-size limit cuts the temporary short)
// must leave the live file as it was and no temporary behind.
TEST(SettingsWriter, FailedWriteLeavesOldFileIntact) {
    ScratchDir dir;
    const std::string old_text = HEAD + "[video]\nrenderer          = \"software\"\n";
    write_file(dir / "settings.toml", old_text);
    // Built before the limit is set; its text runs well past 200 bytes, of which the preamble
    // alone takes 146.
    const UserSettings big = representative(dir.path());

    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets the
    // write fail with an error that the writer can report.
    void (*old_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tight = saved;
    // Lowers just the soft limit; the hard one stays, so an ordinary process may raise the soft
    // one again.
    tight.rlim_cur = 200;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
    const bool saved_ok = save_user_settings(dir / "settings.toml", big);
    // Limit and handler are put back before the first EXPECT below, since they hold for the whole
    // process and gtest's own output may go to a file.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_FALSE(saved_ok);
    EXPECT_EQ(read_file(dir / "settings.toml"), old_text);
    for (const auto &entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
}

// A file of `bytes` bytes that the reader loads: one unknown table holding a
// string that fills it up.
std::string settings_of_size(std::size_t bytes) {
    const std::string head = "[pad]\nfill = \"", tail = "\"\n";
    return head + std::string(bytes - head.size() - tail.size(), 'x') + tail;
}

// One unknown table of `keys` keys written as an inline table.
std::string wide_table(std::size_t keys) {
    std::string text = "[pad]\nt = { ";
    for (std::size_t i = 0; i < keys; ++i) text += fmt::format("k{} = {}, ", i, i);
    return text + "end = 0 }\n";
}

// `count` numbers inside 999 arrays.
std::string deep_values(std::size_t count) {
    std::string text = "[pad]\nk = " + std::string(999, '[') + "\n";
    for (std::size_t i = 0; i < count; ++i) text += std::to_string(i) + ",\n";
    return text + "0" + std::string(999, ']') + "\n";
}

// The table counts as one level and the arrays give the rest: 1000 levels are [deep] and 999
// brackets. `levels` must be at least 2, or the key has no value.
std::string nested(std::size_t levels) {
    return "[deep]\nk = " + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "\n";
}

// The reader and the writer hold a text to the same checks with the same
// bound: what one refuses, the other does.
TEST(SettingsBounds, TheWriterRefusesExactlyWhatTheReaderRefuses) {
    ScratchDir dir;
    const std::size_t bound = VexilCastV4::TOML_SETTINGS_MAX_BYTES;
    // \xE9 opens a three-byte UTF-8 sequence but a plain "t" follows. The table line has 7 bytes
    // and the text up to the bad byte 15, hence offset 22.
    const std::string not_utf8 = "[bios]\npath = \"/games/\xE9t\xE9.bin\"\n";
    const struct {
        const char *what;
        std::string text;
        std::string refusal;  // the reason both give; empty: both take it
    } cases[] = {
        {"a long string the reader takes", settings_of_size(1 << 20), ""},
        {"a string of 4 MiB, once too long to read at once", settings_of_size(4 << 20), ""},
        {"an inline table of many keys", wide_table(1000), ""},
        {"an inline table of too many keys", wide_table(100000),
         "is too large for the TOML reader to read at once: line 2 holds "},
        {"values deep in lists", deep_values(20000),
         "is too large for the TOML reader to read at once: it holds 20999 values in arrays and inline tables "},
        {"one byte over", settings_of_size(bound + 1), "is larger than 16777216 bytes"},
        {"not UTF-8", not_utf8, "has invalid UTF-8 at byte offset 22 (TOML files must be UTF-8)"},
        {"nested as deep as read", nested(VexilCastV4::TOML_MAX_NESTING), ""},
        {"nested one deeper", nested(VexilCastV4::TOML_MAX_NESTING + 1), "is nested deeper than 1000 levels"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(dir / "settings.toml", c.text);
        // Catches what the load prints, to show it with a failure. The capture must be ended by
        // GetCapturedStderr in the same round, as gtest allows one at a time.
        testing::internal::CaptureStderr();
        const UserSettings read = load_user_settings(dir / "settings.toml");
        const std::string said = testing::internal::GetCapturedStderr();
        const std::optional<std::string> written = VexilCastV4::toml_text_refusal(c.text, bound);
        EXPECT_EQ(read.parse_failed, written.has_value()) << said;
        // The expected text is only the start of a reason; the full wording is compared between
        // reader and writer on the next line.
        EXPECT_EQ(written.value_or("").substr(0, c.refusal.size()), c.refusal);
        EXPECT_EQ(read.parse_refusal, written.value_or("")) << said;
    }
}

// A record whose text the next start would refuse is not written: the old
// file stays byte for byte and the reason says why. One such record comes
// from a file that loads: a table this version does not know, of thousands
// of keys one a line, which the writer spells as one inline table, a line
// the reader would read again for every key.
TEST(SettingsBounds, ARecordTheNextStartWouldRefuseLeavesTheOldFile) {
    ScratchDir dir;
    const auto path = dir / "settings.toml";
    const std::size_t bound = VexilCastV4::TOML_SETTINGS_MAX_BYTES;
    // One key a line keeps each line short enough to load. The same 8000 keys spelled as one
    // inline table make a single long line, which is refused.
    std::string compact = "[video]\nrenderer = \"software\"\n[my_tools.wide]\n";
    for (int i = 0; i < 8000; ++i) compact += fmt::format("k{:07} = {}\n", i, i);
    ASSERT_LT(compact.size(), bound);
    write_file(path, compact);
    const UserSettings loaded = load_user_settings(path);
    ASSERT_FALSE(loaded.parse_failed);
    ASSERT_EQ(loaded.renderer, 0);

    UserSettings over;
    // The third part of a kept key is TOML source, not a plain string, so it carries its own
    // quotes. The string alone fills the bound and the text around it goes over.
    over.kept_keys.push_back({"pad", "fill", "\"" + std::string(bound, 'x') + "\""});
    UserSettings not_utf8;
    not_utf8.has_bios_path = true;
    not_utf8.bios_path = "/games/\xE9t\xE9.bin";
    UserSettings deep;
    // 1000 arrays inside the table [deep] make 1001 levels, one more than allowed.
    deep.kept_keys.push_back({"deep", "k", std::string(1000, '[') + std::string(1000, ']')});
    UserSettings unread;
    // A record with read_failure set stands for a file whose content is unknown, so saving it
    // could wipe settings nobody has seen. It is refused before its text matters.
    unread.read_failure = "settings.toml: not read: no thread";
    unread.has_language = true;
    const std::string kept = "; the old file is kept";
    // The 146 bytes of the preamble and 31 up to the bad byte give offset 177.
    const std::size_t first_bad = HEAD.size() + std::string("[video]\n\n[bios]\npath = \"/games/").size();
    const struct {
        const char *what;
        // A reference, so the large records are not copied; they are locals declared above and
        // outlive the array.
        const UserSettings &record;
        std::string why;
    } cases[] = {
        {"a wide table spelled out", loaded, "the new text is too large for the TOML reader to read at once: line "},
        {"a kept value past the bound", over,
         "the new text is larger than 16777216 bytes, which the next start would refuse" + kept},
        {"a path that is not UTF-8", not_utf8,
         "the new text has invalid UTF-8 at byte offset " + std::to_string(first_bad) +
             " (TOML files must be UTF-8), which the next start would refuse" + kept},
        {"a kept value nested too deep", deep,
         "the new text is nested deeper than 1000 levels, which the next start would refuse" + kept},
        {"a record made without the file", unread,
         "the file was not read (settings.toml: not read: no thread); it is kept as it is"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string why;
        EXPECT_FALSE(save_user_settings(path, c.record, &why));
        // A trailing space marks an expected reason as a beginning only. The end is then looked
        // for separately, and the figures between are left open.
        if (c.why.back() == ' ') {  // the start of a reason whose figures the writer's spelling gives
            EXPECT_EQ(why.substr(0, c.why.size()), c.why);
            EXPECT_NE(why.find(", which the next start would refuse" + kept), std::string::npos) << why;
        } else {
            EXPECT_EQ(why, c.why);
        }
        EXPECT_EQ(read_file(path), compact);
    }
    // One entry means that no refused save left a temporary or a .bad copy. The empty braces
    // become a default directory_iterator, which is the end iterator.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// On POSIX a rename over a file asks for write permission on the folder, not on the file, so a
// save that replaces by rename has to heed the file's own mode to fail here.
TEST(SettingsWriter, AReadOnlyFileIsLeftIntact) {
    ScratchDir dir;
    write_file(dir / "settings.toml", "[video]\n");
    std::filesystem::permissions(dir / "settings.toml", std::filesystem::perms::owner_read);
    UserSettings s;
    s.has_language = true;
    EXPECT_FALSE(save_user_settings(dir / "settings.toml", s));
    EXPECT_EQ(read_file(dir / "settings.toml"), "[video]\n");
}

// Opening and closing words of the message shown for a broken file. The sentence between them
// differs by whether the file was moved or had to stay.
const std::string IGNORED_HEAD = "settings.toml has a TOML syntax error, so ALL settings in it were ignored this run "
                                 "(renderer, BIOS/disc paths, everything).\n\n";
const std::string IGNORED_TAIL = "\n\nFix the syntax error and restore the file, or set your options again from the "
                                 "launcher (a fresh settings.toml will be written).";

// The rounds share one folder, so from the second on a .bad file is already there and must be
// replaced. The single entry counted at the end shows that copies do not pile up under other
// names.
TEST(BrokenSettings, SetAsideReplacesAnOlderCopy) {
    ScratchDir dir;
    const auto path = dir / "settings.toml";
    const auto bad = dir / "settings.toml.bad";
    const char *const broken[] = {"[video\n", "renderer = = 1\n", "[[x]\n"};
    for (const char *text : broken) {
        write_file(path, text);
        ASSERT_TRUE(load_user_settings(path).parse_failed);
        const VexilCastV4::SettingsSetAside aside = VexilCastV4::set_aside_broken_settings(path);
        EXPECT_TRUE(aside.moved);
        EXPECT_EQ(aside.kept_at, bad);
        EXPECT_EQ(aside.message, IGNORED_HEAD + "The broken file was preserved as:\n" + bad.string() + IGNORED_TAIL);
        EXPECT_FALSE(std::filesystem::exists(path));
        EXPECT_EQ(read_file(bad), text);
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    EXPECT_STREQ(VexilCastV4::SETTINGS_IGNORED_TITLE, "Settings file ignored");
}

TEST(BrokenSettings, FileStaysWhenItCannotMove) {
    ScratchDir dir;
    const auto path = dir / "settings.toml";
    write_file(path, "[video\n");
    // A directory with something in it takes the .bad name: a file cannot be renamed over it, and
    // a plain remove would fail too.
    std::filesystem::create_directories(dir / "settings.toml.bad" / "full");
    const VexilCastV4::SettingsSetAside aside = VexilCastV4::set_aside_broken_settings(path);
    EXPECT_FALSE(aside.moved);
    EXPECT_EQ(aside.message, IGNORED_HEAD + "The broken file was left at:\n" + path.string() + IGNORED_TAIL);
    EXPECT_EQ(read_file(path), "[video\n");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "settings.toml.bad" / "full"));
}

// The record was not loaded from this file and carries no sign that it is broken, so the save
// itself has to notice. It moves the old text aside byte for byte before the new file takes its
// place.
TEST(BrokenSettings, SaveOverABrokenFileKeepsItAside) {
    ScratchDir dir;
    const auto path = dir / "settings.toml";
    write_file(path, "[video]\nrenderer = \"vulkan\"\n[oops\n");
    UserSettings s;
    s.has_language = true, s.language = "ja";
    ASSERT_TRUE(save_user_settings(path, s));
    EXPECT_EQ(read_file(dir / "settings.toml.bad"), "[video]\nrenderer = \"vulkan\"\n[oops\n");
    EXPECT_EQ(load_user_settings(path).language, "ja");
}

}  // namespace
