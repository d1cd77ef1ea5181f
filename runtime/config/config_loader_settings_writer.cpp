// settings.toml writer: a fixed layout for people, only the values the user
// chose, paths inside the settings folder written relative to it.
#include <cmath>
#include <cstdio>
#include <optional>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "atomic_file.h"
#include "bounded_file.h"
#include "config_loader.h"
#include "config_paths.h"
#include "config_settings_internal.h"
#include "config_toml.h"

namespace VexilCastV4 {

namespace {

using settings_detail::toml_quoted;

// Forms the text of settings.toml from a UserSettings record and puts it on disk without losing
// what the user had there. settings_text builds one Section per table in a fixed order; each holds
// Lines for the values that are set and adds the kept keys of the same table when written, and
// unknown tables follow at the end. save_user_settings then tests the text, gives up if the record
// was made without the file's values, stops early if nothing changed, moves a broken file aside
// and only then writes. Those steps depend on their order, since each guards the old file against
// the next.
struct Line {
    std::string key;
    std::string text;
};

// One table of the file as the writer forms it; `wanted` is the table's own
// condition, kept keys also bring it out.
class Section {
public:
    // The header brings its own line ends: all but [video], which comes first, start with a blank
    // line to part the tables. The name is the bare one that kept entries are matched against.
    Section(std::string header, std::string name) : header_(std::move(header)), name_(std::move(name)) {}

    // `prefix` is the whole left side, key, padding and equals sign, so alignment is up to the
    // caller. `key` is passed again for the duplicate test in write(), and `value` must already be
    // valid TOML, with strings quoted.
    void add(const char *key, const std::string &prefix, const std::string &value) {
        lines_.push_back({key, prefix + value});
    }
    void want() { wanted_ = true; }

    void write(std::string &out, const std::vector<UserSettingsKey> &kept, bool always = false) const {
        std::set<std::string> written;
        // A key may appear only once in a TOML table, so a kept key is left out when this writer
        // has a line for the same name; the record's value wins.
        for (const Line &line : lines_) written.insert(line.key);
        std::vector<std::string> extra;
        for (const UserSettingsKey &entry : kept)
            if (entry.section == name_ && !entry.key.empty() && !written.count(entry.key))
                extra.push_back(toml::format_key(entry.key) + " = " + entry.value);
        // A table with nothing to say is left out, header included, unless the caller or want()
        // asks for it.
        if (!always && !wanted_ && lines_.empty() && extra.empty()) return;
        out += header_;
        for (const Line &line : lines_) out += line.text + "\n";
        for (const std::string &line : extra) out += line + "\n";
    }

private:
    std::string header_;
    std::string name_;
    std::vector<Line> lines_;
    bool wanted_ = false;
};

std::string yes_no(bool value) { return value ? "true" : "false"; }
std::string decimal(s64 value) { return fmt::format("{}", s32(value)); }

// %g drops trailing zeros, so 1.5 gives "1.5" but 2.0 gives "2", which TOML reads as an integer.
// That is why the loader takes integers for fov_scale and fast_forward_speed.
std::string general(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// Brings a speed into the range the loader accepts, so a saved value is not ignored at the next
// start: 0.5 gives 1.0, 7 gives 5.0, 2.26 gives 2.3, and nan or an infinity gives 4.0.
double normalised_speed(double speed) {
    if (!std::isfinite(speed)) return 4.0;
    if (speed < 1.0) return 1.0;
    if (speed > 5.0) speed = 5.0;
    return std::floor(speed * 10.0 + 0.5) / 10.0;
}

// Shortens the path where it can and then uses forward slashes throughout. Replacing single bytes
// is sound in UTF-8, where no part of a longer character equals a backslash.
std::string path_text(const std::filesystem::path &path, const std::filesystem::path &folder) {
    std::string text = path_to_utf8(relative_to_folder(path, folder));
    for (char &c : text)
        if (c == '\\') c = '/';
    return toml_quoted(text);
}

// The reason goes to the caller's string if there is one and otherwise to stderr, not to both.
// Returning false lets a caller end with `return not_saved(...)`.
bool not_saved(const std::filesystem::path &path, const std::string &why, std::string *error) {
    if (error) *error = why;
    else fmt::print(stderr, "vexilcast: {}: {}\n", path_to_utf8(path), why);
    return false;
}

// `path` serves only to find the folder that paths are made relative to; the file itself is not
// written here. A value without its has_ flag gets no line, so the choice stays with game.toml.
std::string settings_text(const std::filesystem::path &path, const UserSettings &s) {
    const std::filesystem::path folder = path.parent_path();
    const std::vector<UserSettingsKey> &kept = s.kept_keys;
    std::string out = "# vexilcast user settings - written by the launcher. Safe to hand-edit.\n"
                      "# Overrides the bundled game.toml; the command line overrides this file.\n\n";
    bool any_top = false;
    // Top-level keys have to stand before the first header, because TOML would count them as part
    // of whatever table came above them.
    for (const UserSettingsKey &entry : kept) {
        if (!entry.section.empty()) continue;
        out += toml::format_key(entry.key) + " = " + entry.value + "\n";
        any_top = true;
    }
    if (any_top) out += "\n";

    // This table's header is written even when no value is set, through the `always` argument of
    // write(); the other known tables appear only when they have a line.
    Section video("[video]\n", "video");
    if (s.has_renderer)
        video.add("renderer", "renderer          = ",
                  toml_quoted(s.renderer == 2 ? "vulkan" : s.renderer == 1 ? "opengl" : "software"));
    if (s.has_window_width) video.add("window_width", "window_width      = ", decimal(s.window_width));
    if (s.has_fov_scale) video.add("fov_scale", "fov_scale         = ", general(s.fov_scale));
    if (s.has_auto_skip_fmv) video.add("auto_skip_fmv", "auto_skip_fmv     = ", yes_no(s.auto_skip_fmv));
    if (s.has_fast_boot) video.add("fast_boot", "fast_boot         = ", yes_no(s.fast_boot));
    if (s.has_bios_hle) video.add("bios_hle", "bios_hle          = ", yes_no(s.bios_hle));
    if (s.has_fullscreen) video.add("fullscreen", "fullscreen        = ", decimal(s.fullscreen));
    if (s.has_low_latency_input)
        video.add("low_latency_input", "low_latency_input = ", yes_no(s.low_latency_input));
    if (s.has_render_thread) video.add("render_thread", "render_thread = ", yes_no(s.render_thread));
    if (s.has_present_thread) video.add("present_thread", "present_thread = ", yes_no(s.present_thread));
    if (s.has_frame_generation) video.add("frame_generation", "frame_generation = ", yes_no(s.frame_generation));
    // The tests run in order: 0, then anything negative, then 2, and the rest is "on". These words
    // are ones the loader reads back to the same number.
    if (s.has_vsync)
        video.add("vsync", "vsync             = ",
                  toml_quoted(s.vsync == 0 ? "immediate" : s.vsync < 0 ? "adaptive" : s.vsync == 2 ? "vrr" : "on"));
    if (s.has_frame_interpolation)
        video.add("frame_interpolation", "frame_interpolation = ", yes_no(s.frame_interpolation));
    if (s.has_frame_interpolation_fps)
        video.add("frame_interpolation_fps", "frame_interpolation_fps = ", decimal(s.frame_interpolation_fps));
    if (s.has_aspect_ratio)
        video.add("aspect_ratio", "aspect_ratio      = ",
                  toml_quoted(fmt::format("{}:{}", s32(s.aspect_ratio_w), s32(s.aspect_ratio_h))));
    if (s.has_adaptive_view) video.add("adaptive_view", "adaptive_view     = ", yes_no(s.adaptive_view));
    // turbo_loads is read only to warn about it: a save drops it.
    video.write(out, kept, true);

    Section hotkeys("\n[hotkeys]\n", "hotkeys");
    if (s.has_rewind_pad) hotkeys.add("rewind_pad", "rewind_pad = ", decimal(s.rewind_pad));
    if (s.has_save_state_menu_pad)
        hotkeys.add("save_state_menu_pad", "save_state_menu_pad = ", decimal(s.save_state_menu_pad));
    if (s.has_fast_forward_speed)
        hotkeys.add("fast_forward_speed", "fast_forward_speed = ", general(normalised_speed(s.fast_forward_speed)));
    if (s.has_fast_forward_mode)
        hotkeys.add("fast_forward_mode", "fast_forward_mode = ", toml_quoted(s.fast_forward_toggle ? "toggle" : "hold"));
    if (s.has_fast_forward_pad) hotkeys.add("fast_forward_pad", "fast_forward_pad = ", decimal(s.fast_forward_pad));
    if (s.has_fast_forward_toggle_pad)
        hotkeys.add("fast_forward_toggle_pad", "fast_forward_toggle_pad = ", decimal(s.fast_forward_toggle_pad));
    hotkeys.write(out, kept);

    Section launcher("\n[launcher]\n", "launcher");
    if (s.has_skip_launcher) launcher.add("skip_launcher", "skip_launcher = ", yes_no(s.skip_launcher));
    launcher.write(out, kept);

    Section netplay("\n[netplay]\n", "netplay");
    // The flag alone is not enough: the loader ignores an empty string, so such a line would have
    // no effect.
    if (s.has_player_name && !s.player_name.empty())
        netplay.add("player_name", "player_name = ", toml_quoted(s.player_name));
    if (s.has_lobby_url && !s.lobby_url.empty()) netplay.add("lobby_url", "lobby_url = ", toml_quoted(s.lobby_url));
    netplay.write(out, kept);

    Section bios("\n[bios]\n", "bios");
    if (s.has_bios_path) bios.add("path", "path = ", path_text(s.bios_path, folder));
    bios.write(out, kept);

    Section disc("\n[disc]\n", "disc");
    if (s.has_disc_path) disc.add("path", "path = ", path_text(s.disc_path, folder));
    if (s.has_disc_selected) disc.add("selected", "selected = ", decimal(s.disc_selected));
    disc.write(out, kept);

    Section memcard("\n[memcard]\n", "memcard");
    if (s.has_memcard_dir) memcard.add("dir", "dir     = ", path_text(s.memcard_dir, folder));
    if (s.has_card1) memcard.add("card1", "card1   = ", path_text(s.card1, folder));
    if (s.has_card2) memcard.add("card2", "card2   = ", path_text(s.card2, folder));
    if (s.has_enable1) memcard.add("enable1", "enable1 = ", yes_no(s.enable1));
    if (s.has_enable2) memcard.add("enable2", "enable2 = ", yes_no(s.enable2));
    memcard.write(out, kept);

    Section controller("\n[controller]\n", "controller");
    for (int port = 0; port < USER_SETTINGS_PORTS; ++port) {
        if (s.has_port_device[port])
            controller.add(kDevKeys[port], std::string(kDevKeys[port]) + " = ", toml_quoted(s.port_device[port]));
        // Only the mode key is written, also when the value came from the older analog key of that
        // port; the loader gives the mode key the last word.
        if (s.has_port_mode[port])
            controller.add(kModeKeys[port], std::string(kModeKeys[port]) + "   = ",
                           toml_quoted(pad_mode_to_string(s.port_mode[port])));
        if (s.has_port_deadzone[port])
            controller.add(kDzKeys[port], std::string(kDzKeys[port]) + " = ", decimal(s.port_deadzone[port]));
    }
    if (s.has_multitap) controller.add("multitap", "multitap  = ", yes_no(s.multitap));
    if (s.has_multitap_analog) controller.add("multitap_analog", "multitap_analog = ", yes_no(s.multitap_analog));
    if (s.has_jogcon_force_feedback)
        controller.add("jogcon_force_feedback", "jogcon_force_feedback = ", yes_no(s.jogcon_force_feedback));
    // Port 1 has the first say in the shared value. Loading deadzone = 4000 with p1_deadzone =
    // 6000 sets all five ports, so the save writes five port lines and deadzone = 6000; on reload
    // each port finds its own line and the shared value overrides none.
    if (s.has_deadzone || s.has_port_deadzone[0])
        controller.add("deadzone", "deadzone  = ", decimal(s.has_port_deadzone[0] ? s.port_deadzone[0] : s.deadzone));
    controller.write(out, kept);

    Section localization("\n[localization]\n", "localization");
    if (s.has_language) localization.add("language", "language = ", toml_quoted(s.language));
    localization.write(out, kept);

    Section kelvo("\n[kelvo_timing]\n", "kelvo_timing");
    if (s.has_kelvo_mode) kelvo.add("mode", "mode = ", toml_quoted(s.kelvo_mode));
    if (s.has_kelvo_extra_early) kelvo.add("extra_early", "extra_early = ", decimal(s.kelvo_extra_early));
    if (s.has_kelvo_extra_late) kelvo.add("extra_late", "extra_late = ", decimal(s.kelvo_extra_late));
    kelvo.write(out, kept);

    // Tables this version does not know, in the order the file had them.
    std::vector<std::string> unknown;
    // Entries of one table share its name, so names are gathered once each. A vector with a linear
    // search keeps the order of first appearance, which a sorted set would lose.
    for (const UserSettingsKey &entry : kept) {
        if (entry.section.empty()) continue;
        bool seen = false;
        for (const std::string &name : unknown) seen = seen || name == entry.section;
        // Must match the tables written above. A name left out here whose table has kept keys
        // would be written a second time, and a repeated [name] header is an error in TOML, so the
        // save would refuse its own text.
        static const char *const known[] = {"video",   "hotkeys", "launcher",     "netplay",      "bios",
                                            "disc",    "memcard", "localization", "kelvo_timing", "controller"};
        for (const char *name : known) seen = seen || entry.section == name;
        if (!seen) unknown.push_back(entry.section);
    }
    for (const std::string &name : unknown) {
        // The header gets the key in TOML form, quoted where needed, while matching against the
        // kept entries uses the raw name.
        Section table("\n[" + toml::format_key(name) + "]\n", name);
        // An empty table is kept as a single entry with an empty key, which write() skips; without
        // this call its header would not come out.
        table.want();
        table.write(out, kept);
    }
    return out;
}

}  // namespace

// Gives a relative path only when `path` lies inside `folder`, and in any doubtful case returns it
// unchanged. With the folder /data/cfg, /data/cfg/bios/a.bin becomes bios/a.bin, while
// /data/roms/b.cue stays absolute. A path that is already relative is passed through.
std::filesystem::path relative_to_folder(const std::filesystem::path &path, const std::filesystem::path &folder) {
    if (path.empty() || folder.empty()) return path;
    if (!path_is_absolute(path)) return path;
    std::error_code ec;
    // Both sides are resolved the same way, so links and ".." parts do not hide that one contains
    // the other. The weak form also works when the end of the path does not exist yet.
    const std::filesystem::path canonical_folder = std::filesystem::weakly_canonical(make_absolute_path(folder), ec);
    if (ec) return path;
    const std::filesystem::path canonical_path = std::filesystem::weakly_canonical(path, ec);
    if (ec) return path;
    const std::filesystem::path relative = canonical_path.lexically_relative(canonical_folder);
    // An empty result means there is no relative form, as between two drives on Windows.
    if (relative.empty() || path_is_absolute(relative)) return path;
    // Compares the whole first component, so a file inside the folder whose name merely begins
    // with two dots is not taken for one outside.
    if (*relative.begin() == "..") return path;
    return relative;
}

// Returns true when the file holds the new text, whether written now or already there. On false
// the reason is in `error`, or on stderr when `error` is null.
bool save_user_settings(const std::filesystem::path &path, const UserSettings &settings, std::string *error) {
    std::error_code ec;
    // The error code is not looked at: if the folder is still missing, the write at the end
    // reports it.
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    const std::string text = settings_text(path, settings);
    // What the next start would refuse, and so ignore every setting in, is
    // never written: the reader's own checks with the reader's bound.
    if (const std::optional<std::string> refusal = toml_text_refusal(text, TOML_SETTINGS_MAX_BYTES))
        return not_saved(path, "the new text " + *refusal + ", which the next start would refuse; the old file is kept",
                         error);
    // A record made without the file's values would replace them.
    if (!settings.read_failure.empty())
        return not_saved(path, "the file was not read (" + settings.read_failure + "); it is kept as it is", error);
    // Unchanged: a folder the program may not write loses nothing.
    std::string held;
    // One byte more than the new text is enough to compare, as a longer file cannot be equal. An
    // equal file needs no parse check, since this same text has just passed the reader's tests.
    if (psx::read_bounded_file(path, text.size() + 1, held) == psx::FileRead::ok && held == text) return true;

    // Replacing a file that does not parse would lose whatever the user had
    // in it; it goes aside as ".bad" first, and the save fails if it cannot.
    // One that could not be read at all is not replaced.
    std::optional<std::string> problem;
    // With no regular file at the path there is nothing to preserve, and the write goes ahead. The
    // `held` inside this block is the parsed result and hides the string of the same name above.
    if (std::filesystem::is_regular_file(path, ec)) {
        const settings_detail::SettingsFileRead held = settings_detail::read_settings_file(path);
        if (held.outcome == settings_detail::SettingsFileRead::Outcome::unread)
            return not_saved(path,
                             "the file there could not be read to keep what it holds (" + held.failure +
                                 "); it is kept as it is",
                             error);
        // The refusal may be an empty string, for a syntax error. The optional tells that apart
        // from no problem at all, so test `problem` itself and not its text.
        if (held.outcome == settings_detail::SettingsFileRead::Outcome::refused) problem = held.refusal;
    }
    if (problem) {
        // Has to come before the write, which would otherwise replace the only copy of the user's
        // text. If the move fails, nothing is written and the broken file stays where it is.
        const SettingsSetAside aside = set_aside_broken_settings(path, *problem);
        if (!aside.moved) {
            fmt::print(stderr, "vexilcast: {}: does not parse and could not be set aside; settings not saved\n",
                       path_to_utf8(path));
            if (error) *error = "does not parse and could not be set aside";
            return false;
        }
        fmt::print(stderr, "vexilcast: {}: did not parse; kept as {}\n", path_to_utf8(path),
                   path_to_utf8(aside.kept_at));
    }
    std::string why;
    // The only step that puts new content at the path; the returns of false above it leave the old
    // file in place.
    if (psx::atomic_write_file(path, text, &why)) return true;
    return not_saved(path, why, error);
}

// `refusal` is a phrase that reads on from "settings.toml ", and an empty one stands for a syntax
// error; both the opening and the closing advice depend on it. Nothing is printed here: the
// message is handed back for the caller to show.
SettingsSetAside set_aside_broken_settings(const std::filesystem::path &path, std::string_view refusal) {
    SettingsSetAside result;
    std::filesystem::path bad = path;
    // Appends to the file name without a separator, so settings.toml becomes settings.toml.bad in
    // the same folder.
    bad += ".bad";

    // The rename replaces an older ".bad" file in one step.
    std::error_code ec;
    std::filesystem::rename(path, bad, ec);
    result.moved = !ec;
    // Names the place where the file is now, so the message below stays true when the rename
    // fails.
    result.kept_at = result.moved ? bad : path;
    result.message = refusal.empty() ? std::string("settings.toml has a TOML syntax error")
                                     : "settings.toml " + std::string(refusal);
    result.message += ", so ALL settings in it were ignored this run (renderer, BIOS/disc paths, everything).\n\n";
    result.message += result.moved ? "The broken file was preserved as:\n" : "The broken file was left at:\n";
    result.message += path_to_utf8(result.kept_at);
    result.message += refusal.empty() ? "\n\nFix the syntax error" : "\n\nFix it";
    result.message +=
        " and restore the file, or set your options again from the launcher "
        "(a fresh settings.toml will be written).";
    return result;
}

}  // namespace VexilCastV4
