// settings.toml loader and the small text parsers shared with game.toml.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <new>
#include <set>
#include <stdexcept>
#include <system_error>

#include "bounded_file.h"
#include "config_loader.h"
#include "config_loader_internal.h"
#include "config_paths.h"
#include "config_settings_internal.h"
#include "config_toml.h"

namespace VexilCastV4 {

// Turns settings.toml into a UserSettings record without letting one bad value spoil the rest.
// load_user_settings has read_settings_file fetch and parse the file, then hands each known table,
// wrapped in a SectionReader, to its function in k_sections, which sets a value and its has_ flag
// together. Keys and tables that nothing here reads are gathered as text in kept_keys, so that a
// later save can write them back. A file whose content is refused ends in parse_failed, one that
// could not be read ends in read_failure, and both come back without any values. The pad mode and
// aspect ratio parsers at the end take plain text and know nothing of TOML.
const char *const kDevKeys[USER_SETTINGS_PORTS] = {"p1_device", "p2_device", "p3_device", "p4_device", "p5_device"};
const char *const kAnalogKeys[USER_SETTINGS_PORTS] = {"p1_analog", "p2_analog", "p3_analog", "p4_analog",
                                                       "p5_analog"};
const char *const kModeKeys[USER_SETTINGS_PORTS] = {"p1_mode", "p2_mode", "p3_mode", "p4_mode", "p5_mode"};
const char *const kDzKeys[USER_SETTINGS_PORTS] = {"p1_deadzone", "p2_deadzone", "p3_deadzone", "p4_deadzone",
                                                   "p5_deadzone"};

namespace {

using config_detail::ascii_lower;

// Inclusive upper bound for the pad codes of [hotkeys]: 1 << 21 is 2097152, so the largest code
// accepted is 1000 + 2097152 - 1 = 2098151.
constexpr s64 PAD_CODE_MAX = 1000 + (1 << 21) - 1;
constexpr s64 DEADZONE_MAX = 32767;

// One known table of the file: each key is tried on its own, and the keys it
// does not know are kept for the writer. A known key that fails its test is
// not kept, so a save drops it.
class SectionReader {
public:
    // The name is taken over but the table is only referenced, so a reader must not outlive the
    // parsed document. load_user_settings makes a new one for each table it visits.
    SectionReader(std::string name, const toml::table &table) : name_(std::move(name)), table_(table) {}

    // The pointer leads into the table itself and is null when the key is absent.
    const toml::value *find(const char *key) const {
        const auto it = table_.find(key);
        return it == table_.end() ? nullptr : &it->second;
    }

    // The result of `accept` is not looked at: the callback itself must set both the field and its
    // has_ flag, and must touch neither when it turns the value down.
    template <typename Accept>
    void read(const char *key, Accept accept) {
        // Noted before the lookup and whatever the test says; keep_rest relies on this to tell a
        // rejected value from a key that nobody asked for.
        known_.insert(key);
        if (const toml::value *value = find(key)) accept(*value);
    }

    // Strict about the type: `key = 1` is an integer, not a boolean, and leaves `has` and `out` as
    // they were. `return has = true` sets the flag and reports success in one go.
    void read_bool(const char *key, bool &has, bool &out) {
        read(key, [&](const toml::value &v) {
            if (!v.is_boolean()) return false;
            out = v.as_boolean();
            return has = true;
        });
    }

    // An empty string counts as not set, so the default stays in force; the writer leaves out an
    // empty player name and lobby address to match.
    void read_text(const char *key, bool &has, std::string &out) {
        read(key, [&](const toml::value &v) {
            if (!v.is_string() || v.as_string().str.empty()) return false;
            out = v.as_string().str;
            return has = true;
        });
    }

    // Goes through a local string and flag because the text must be converted from UTF-8 before it
    // becomes a path; `has` is set only after that conversion.
    void read_path(const char *key, bool &has, std::filesystem::path &out) {
        std::string text;
        bool got = false;
        read_text(key, got, text);
        if (!got) return;
        out = path_from_utf8(text);
        has = true;
    }

    // Both ends are allowed, and the test is made on the full 64-bit value before the cast to T,
    // so a huge number is ignored instead of wrapping into range. For window_width, 639 is ignored
    // while 640 and 7680 are taken; 1280.0 is a float and is ignored too.
    template <typename T>
    void read_range(const char *key, s64 low, s64 high, bool &has, T &out) {
        read(key, [&](const toml::value &v) {
            if (!v.is_integer() || v.as_integer() < low || v.as_integer() > high) return false;
            out = T(v.as_integer());
            return has = true;
        });
    }

    // The keys this version does not read.
    void keep_rest(std::vector<UserSettingsKey> &kept) const {
        // Must run after the section's own function, because known_ is filled by its reads; before
        // them every key would look unknown. The value is turned back into TOML text, so its type
        // does not matter to the writer.
        for (const auto &[key, value] : table_)
            if (!known_.count(key)) kept.push_back({name_, key, settings_detail::toml_value_text(value)});
    }

private:
    std::string name_;
    const toml::table &table_;
    std::set<std::string> known_;
};

// A value that fails its test leaves its has_ flag alone, so the caller's default applies and the
// keys after it are still read.
void read_video(SectionReader &s, UserSettings &out) {
    s.read("renderer", [&](const toml::value &v) {
        if (!v.is_string()) return false;
        const std::string &text = v.as_string().str;
        // Exact, case-sensitive match: "Vulkan" is ignored. The writer maps the same numbers back
        // to these words, so both sides must change together.
        if (text == "software") out.renderer = 0;
        else if (text == "opengl") out.renderer = 1;
        else if (text == "vulkan") out.renderer = 2;
        else return false;
        return out.has_renderer = true;
    });
    s.read_range("window_width", 640, 7680, out.has_window_width, out.window_width);
    // TOML keeps 1 and 1.0 apart as integer and float. Both are accepted, also because the writer
    // prints a whole scale without a decimal point.
    s.read("fov_scale", [&](const toml::value &v) {
        if (v.is_integer()) out.fov_scale = double(v.as_integer());
        else if (v.is_floating()) out.fov_scale = v.as_floating();
        else return false;
        return out.has_fov_scale = true;
    });
    s.read_bool("auto_skip_fmv", out.has_auto_skip_fmv, out.auto_skip_fmv);
    // Asking for the key here makes it known, which keeps it out of kept_keys; with no line for it
    // in the writer either, it disappears at the next save.
    s.read_bool("turbo_loads", out.has_turbo_loads, out.turbo_loads);
    s.read_bool("fast_boot", out.has_fast_boot, out.fast_boot);
    s.read_bool("bios_hle", out.has_bios_hle, out.bios_hle);
    // Takes a number or a boolean. A number outside 0 to 2 becomes 0 but still counts as set, so 7
    // gives 0 with the flag raised, while a string is ignored. The writer puts the number back, so
    // `true` returns as 1.
    s.read("fullscreen", [&](const toml::value &v) {
        if (v.is_integer()) {
            const toml::integer mode = v.as_integer();
            out.fullscreen = (mode >= 0 && mode <= 2) ? u32(mode) : 0;
        } else if (v.is_boolean()) {
            out.fullscreen = v.as_boolean() ? 1 : 0;
        } else {
            return false;
        }
        return out.has_fullscreen = true;
    });
    s.read_bool("low_latency_input", out.has_low_latency_input, out.low_latency_input);
    s.read_bool("render_thread", out.has_render_thread, out.render_thread);
    s.read_bool("present_thread", out.has_present_thread, out.present_thread);
    s.read_bool("frame_generation", out.has_frame_generation, out.frame_generation);
    // Two spellings lead to 1 and two to 0, and the writer knows one of each: a file that says
    // "off" says "immediate" after a save.
    s.read("vsync", [&](const toml::value &v) {
        if (!v.is_string()) return false;
        const std::string &text = v.as_string().str;
        if (text == "on" || text == "vsync") out.vsync = 1;
        else if (text == "off" || text == "immediate") out.vsync = 0;
        else if (text == "adaptive") out.vsync = -1;
        else if (text == "vrr") out.vsync = 2;
        else return false;
        return out.has_vsync = true;
    });
    s.read_bool("frame_interpolation", out.has_frame_interpolation, out.frame_interpolation);
    // Either 0 or at least 90: 60 is ignored, 120 is taken. The upper limit is the largest s32,
    // which keeps the cast below exact.
    s.read("frame_interpolation_fps", [&](const toml::value &v) {
        if (!v.is_integer()) return false;
        const toml::integer fps = v.as_integer();
        if (fps != 0 && (fps < 90 || fps > 0x7FFFFFFF)) return false;
        out.frame_interpolation_fps = s32(fps);
        return out.has_frame_interpolation_fps = true;
    });
    // Parsed into signed locals since the fields are unsigned; on success both terms lie in 1 to
    // 99, so the casts change nothing.
    s.read("aspect_ratio", [&](const toml::value &v) {
        s32 w = 0, h = 0;
        if (!v.is_string() || !parse_aspect_ratio(v.as_string().str, w, h)) return false;
        out.aspect_ratio_w = u32(w);
        out.aspect_ratio_h = u32(h);
        return out.has_aspect_ratio = true;
    });
    s.read_bool("adaptive_view", out.has_adaptive_view, out.adaptive_view);
}

void read_hotkeys(SectionReader &s, UserSettings &out) {
    s.read_range("rewind_pad", 0, PAD_CODE_MAX, out.has_rewind_pad, out.rewind_pad);
    s.read_range("save_state_menu_pad", 0, PAD_CODE_MAX, out.has_save_state_menu_pad, out.save_state_menu_pad);
    // As with fov_scale, a whole number may arrive as a TOML integer, so 3 and 3.0 mean the same.
    s.read("fast_forward_speed", [&](const toml::value &v) {
        double speed = 0;
        if (v.is_integer()) speed = double(v.as_integer());
        else if (v.is_floating()) speed = v.as_floating();
        else return false;
        // TOML can spell nan and inf. A NaN would slip past both comparisons, as each is false for
        // it, hence the separate test for a finite value.
        if (!std::isfinite(speed) || speed < 1.0 || speed > 5.0) return false;
        // Rounds to one decimal: 2.26 gives floor(22.6 + 0.5) = 23 and so 2.3. The range was
        // checked first, so 0.99 is refused and not rounded up to 1.0.
        out.fast_forward_speed = std::floor(speed * 10.0 + 0.5) / 10.0;
        return out.has_fast_forward_speed = true;
    });
    s.read("fast_forward_mode", [&](const toml::value &v) {
        if (!v.is_string()) return false;
        const std::string &text = v.as_string().str;
        if (text == "hold") out.fast_forward_toggle = false;
        else if (text == "toggle") out.fast_forward_toggle = true;
        else return false;
        return out.has_fast_forward_mode = true;
    });
    s.read_range("fast_forward_pad", 0, PAD_CODE_MAX, out.has_fast_forward_pad, out.fast_forward_pad);
    s.read_range("fast_forward_toggle_pad", 0, PAD_CODE_MAX, out.has_fast_forward_toggle_pad,
                 out.fast_forward_toggle_pad);
}

void read_disc(SectionReader &s, UserSettings &out) {
    s.read_path("path", out.has_disc_path, out.disc_path);
    s.read("selected", [&](const toml::value &v) {
        if (!v.is_integer()) return false;
        const toml::integer disc = v.as_integer();
        // Clamped where other settings would be refused: 0 and -3 become 1, and 5000000000 becomes
        // 2147483647. The minimum is taken in 64 bits, before the cast to s32.
        out.disc_selected = disc < 1 ? 1 : s32(std::min<toml::integer>(disc, 0x7FFFFFFF));
        return out.has_disc_selected = true;
    });
}

void read_memcard(SectionReader &s, UserSettings &out) {
    s.read_path("dir", out.has_memcard_dir, out.memcard_dir);
    s.read_path("card1", out.has_card1, out.card1);
    s.read_path("card2", out.has_card2, out.card2);
    s.read_bool("enable1", out.has_enable1, out.enable1);
    s.read_bool("enable2", out.has_enable2, out.enable2);
}

void read_kelvo(SectionReader &s, UserSettings &out) {
    // Lowercased before the comparison, and the lowercase form is what gets stored: "Easy" is kept
    // and later saved as "easy". A word outside the list leaves the mode unset.
    s.read("mode", [&](const toml::value &v) {
        if (!v.is_string()) return false;
        const std::string mode = ascii_lower(v.as_string().str);
        static const char *const modes[] = {"stock", "off", "medium", "permissive", "easy", "custom"};
        if (std::none_of(std::begin(modes), std::end(modes), [&](const char *m) { return mode == m; })) return false;
        out.kelvo_mode = mode;
        return out.has_kelvo_mode = true;
    });
    s.read_range("extra_early", 0, 60, out.has_kelvo_extra_early, out.kelvo_extra_early);
    s.read_range("extra_late", 0, 60, out.has_kelvo_extra_late, out.kelvo_extra_late);
}

// Order matters twice here: within a port the analog key comes before the mode key, and the shared
// deadzone comes after all the ports.
void read_controller(SectionReader &s, UserSettings &out) {
    for (int port = 0; port < USER_SETTINGS_PORTS; ++port) {
        s.read_text(kDevKeys[port], out.has_port_device[port], out.port_device[port]);
        // Writes the same port_mode as the mode key below, true as 1 and false as 2. Being read
        // first, it loses when a port has both keys. The writer has no line for it, so a save
        // turns it into the mode key.
        s.read(kAnalogKeys[port], [&](const toml::value &v) {
            if (!v.is_boolean()) return false;
            out.port_mode[port] = v.as_boolean() ? 1 : 2;
            return out.has_port_mode[port] = true;
        });
        s.read(kModeKeys[port], [&](const toml::value &v) {
            if (!v.is_string()) return false;
            // With a fallback of 1, a misspelt word still counts as set and means analog; only a
            // value that is not a string is passed over.
            out.port_mode[port] = pad_mode_from_settings_string(v.as_string().str, 1);
            return out.has_port_mode[port] = true;
        });
        s.read_range(kDzKeys[port], 0, DEADZONE_MAX, out.has_port_deadzone[port], out.port_deadzone[port]);
    }
    s.read_bool("multitap", out.has_multitap, out.multitap);
    s.read_bool("multitap_analog", out.has_multitap_analog, out.multitap_analog);
    s.read_bool("jogcon_force_feedback", out.has_jogcon_force_feedback, out.jogcon_force_feedback);
    s.read_range("deadzone", 0, DEADZONE_MAX, out.has_deadzone, out.deadzone);
    // The shared deadzone fills in just the ports without their own. With deadzone = 4000 and
    // p2_deadzone = 8000, port 2 stays at 8000 and the other four get 4000. Without a shared value
    // the unset ports stay unset.
    if (!out.has_deadzone) return;
    for (int port = 0; port < USER_SETTINGS_PORTS; ++port) {
        if (out.has_port_deadzone[port]) continue;
        out.port_deadzone[port] = out.deadzone;
        out.has_port_deadzone[port] = true;
    }
}

using SectionFn = void (*)(SectionReader &, UserSettings &);

// The tables the loader knows. The writer holds its own list of the same names and a block for
// each, so an entry added here needs both there as well: without the block, a save would drop the
// values read through the new entry.
const struct {
    const char *name;
    SectionFn read;
} k_sections[] = {
    {"video", read_video},
    {"hotkeys", read_hotkeys},
    {"launcher", [](SectionReader &s, UserSettings &out) { s.read_bool("skip_launcher", out.has_skip_launcher, out.skip_launcher); }},
    {"netplay",
     [](SectionReader &s, UserSettings &out) {
         s.read_text("player_name", out.has_player_name, out.player_name);
         s.read_text("lobby_url", out.has_lobby_url, out.lobby_url);
     }},
    {"bios", [](SectionReader &s, UserSettings &out) { s.read_path("path", out.has_bios_path, out.bios_path); }},
    {"disc", read_disc},
    {"memcard", read_memcard},
    {"localization", [](SectionReader &s, UserSettings &out) { s.read_text("language", out.has_language, out.language); }},
    {"kelvo_timing", read_kelvo},
    {"controller", read_controller},
};

bool is_known_section(const std::string &name) {
    return std::any_of(std::begin(k_sections), std::end(k_sections), [&](const auto &s) { return name == s.name; });
}

void keep_unknown(const toml::table &doc, std::vector<UserSettingsKey> &kept) {
    for (const auto &[name, value] : doc) {
        // A known name bound to a non-table cannot be written back beside its
        // own [name] header, so it is dropped with the section it shadows.
        if (is_known_section(name)) continue;
        // A bare top-level key is stored with an empty section name, by which the writer knows to
        // place it ahead of the first table header.
        if (!value.is_table()) {
            kept.push_back({"", name, settings_detail::toml_value_text(value)});
            continue;
        }
        // An empty table has no key to carry its name, so an entry with an empty key stands for
        // it; otherwise its header would be lost at the next save.
        if (value.as_table().empty()) kept.push_back({name, "", ""});
        for (const auto &[key, inner] : value.as_table())
            kept.push_back({name, key, settings_detail::toml_value_text(inner)});
    }
}

}  // namespace

namespace settings_detail {

// Shared by the loader and by the save, which uses it to decide whether the old file may be
// replaced. `refused` blames the content and `unread` blames the system or the program; callers
// treat the two differently, so a new failure has to be put on the right side.
SettingsFileRead read_settings_file(const std::filesystem::path &path) {
    using Outcome = SettingsFileRead::Outcome;
    SettingsFileRead result;
    // This helper and the next move `result` out, so a call must be the last thing the function
    // does, as in `return unread(...)`. The document is cleared so that a failure carries no part
    // of a tree.
    const auto unread = [&](std::string failure) {
        result.outcome = Outcome::unread;
        result.doc = toml::value();
        result.failure = std::move(failure);
        return std::move(result);
    };
    const auto refused = [&](std::string refusal, std::string said) {
        result.outcome = Outcome::refused;
        result.doc = toml::value();
        result.refusal = std::move(refusal);
        result.said = std::move(said);
        return std::move(result);
    };
    const std::string name = path_to_utf8(path);
    try {
        std::string text, reason;
        const psx::FileRead read = psx::read_bounded_file(path, TOML_SETTINGS_MAX_BYTES, text, &reason);
        // No file is not a failure: it yields an empty table, in which no section is found. The
        // loader tests for existence first, so for it this covers a file that vanishes in between.
        if (read == psx::FileRead::missing) {
            result.doc = toml::table{};
            return result;
        }
        // "cannot open it", "cannot read it" (out of memory among them): the
        // system's or the program's failure, not what the file holds.
        if (read != psx::FileRead::ok)
            return reason.rfind("cannot ", 0) == 0 ? unread(name + ": " + reason)
                                                   : refused(reason, name + ": " + reason);
        // The inner handlers deal with what the file holds. Running out of memory or failing to
        // get a thread during the parse is no fault of the text, and is left to the outer
        // handlers, which answer `unread`.
        try {
            result.doc = parse_toml_text(text, name);
        } catch (const TomlRefusedError &error) {
            return refused(error.reason(), error.what());
        } catch (const TomlEncodingError &error) {
            // "has " makes the reason read on from the file's name, since the set-aside message is
            // built as "settings.toml " plus this text.
            return refused("has " + error.reason(), error.what());
        } catch (const toml::exception &) {
            // Both texts stay empty for a plain syntax error: the loader then prints nothing of
            // its own, and set_aside_broken_settings uses its syntax error wording.
            return refused("", "");
        }
        if (!result.doc.is_table()) return refused("", "");
        return result;
    } catch (const TomlNoThreadError &error) {
        return unread(error.what());
    } catch (const std::bad_alloc &) {
        return unread(name + ": not read: out of memory");
    } catch (const std::exception &error) {
        return unread(name + ": not read: " + error.what());
    } catch (...) {
        return unread(name + ": not read");
    }
}

}  // namespace settings_detail

namespace {

// Starts from a new record, so values read before the failure do not leak out. The failure text in
// it also makes save_user_settings refuse to write this record over the file.
UserSettings settings_unread(const std::string &failure) {
    fmt::print(stderr, "vexilcast: {}; its settings are not used this run and the file is left as it is\n", failure);
    UserSettings out;
    out.read_failure = failure;
    return out;
}

}  // namespace

// An empty path or an absent file gives a plain default record with neither failure noted, so a
// later save from it is free to create the file.
UserSettings load_user_settings(const std::filesystem::path &path) {
    UserSettings out;
    if (path.empty()) return out;
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status)) return out;

    settings_detail::SettingsFileRead read = settings_detail::read_settings_file(path);
    switch (read.outcome) {
        case settings_detail::SettingsFileRead::Outcome::refused:
            if (!read.said.empty()) fmt::print(stderr, "vexilcast: {}\n", read.said);
            // The flag is what tells a refusal, not the text beside it, which is empty for a
            // syntax error.
            out.parse_failed = true;
            out.parse_refusal = std::move(read.refusal);
            return out;
        case settings_detail::SettingsFileRead::Outcome::unread: return settings_unread(read.failure);
        case settings_detail::SettingsFileRead::Outcome::read: break;
    }

    // What the values need may be had no more than the parse had: the run
    // goes on without them, and the file is not blamed.
    try {
        const toml::value &doc = read.doc;
        const toml::table &top = doc.as_table();
        std::vector<UserSettingsKey> kept;
        for (const auto &section : k_sections) {
            const auto it = top.find(section.name);
            // A known name bound to something other than a table is skipped here, as as_table() is
            // only valid on a table.
            if (it == top.end() || !it->second.is_table()) continue;
            SectionReader reader(section.name, it->second.as_table());
            section.read(reader, out);
            reader.keep_rest(kept);
        }
        keep_unknown(top, kept);
        // `kept` was gathered in the order of k_sections with the unknown tables last; this puts
        // it in the order of the file, which the writer then follows.
        out.kept_keys = settings_detail::in_file_order(doc, std::move(kept));
    } catch (const std::bad_alloc &) {
        // Gives back the memory of the parsed document before the message strings are built, as
        // memory has just run out.
        read.doc = toml::value();
        return settings_unread(path_to_utf8(path) + ": not read: out of memory");
    }
    return out;
}

// For game.toml: letter case does not matter and an unknown word gives the fallback, but "hybrid"
// throws, so a caller must be ready for std::runtime_error.
s32 pad_mode_from_string(std::string_view text, s32 fallback) {
    const std::string word = ascii_lower(std::string(text));
    if (word == "hybrid")
        throw std::runtime_error("[controller] pad mode \"hybrid\" is not selectable. Hybrid is a game-owned mod "
                                 "policy, not a game.toml value. Use \"analog\" or \"digital\" here.");
    if (word == "analog") return 1;
    if (word == "digital") return 2;
    return fallback;
}

// The lenient counterpart for settings.toml: "hybrid" is taken as analog, so an old choice in a
// user's file does not stop the load.
s32 pad_mode_from_settings_string(std::string_view text, s32 fallback) {
    const std::string word = ascii_lower(std::string(text));
    if (word == "hybrid" || word == "analog") return 1;
    if (word == "digital") return 2;
    return fallback;
}

// Only 2 is digital; any other number is written as "analog", which reads back as 1.
const char *pad_mode_to_string(s32 mode) { return mode == 2 ? "digital" : "analog"; }

namespace {

// Decimal in the manner of std::stoi: leading blanks and a sign allowed, and
// here the whole text must be the number.
bool parse_term(std::string_view text, s32 &value) {
    // std::from_chars accepts neither leading blanks nor a plus sign, so both are stepped over by
    // hand. The range from '\t' to '\r' covers tab, line feed, vertical tab, form feed and
    // carriage return.
    std::size_t pos = 0;
    while (pos < text.size() && (text[pos] == ' ' || (text[pos] >= '\t' && text[pos] <= '\r'))) ++pos;
    if (pos < text.size() && text[pos] == '+') {
        ++pos;
        // from_chars does take a minus, so without this test "+-5" would be read as -5.
        if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) return false;
    }
    const char *begin = text.data() + pos;
    const char *end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(begin, end, value);
    // `stop == end` turns down trailing text, such as "16x" or "16 " with a blank after it. An
    // empty term and a number too large for s32 come back as an error.
    return error == std::errc() && stop == end;
}

}  // namespace

// The outputs are written only on success, so a caller's values survive a bad text.
bool parse_aspect_ratio(std::string_view text, s32 &width, s32 &height) {
    const std::size_t colon = text.find(':');
    // Both sides need at least one character, which rules out ":9" and "16:". With "16:9:1" the
    // split is at the first colon, and the second term "9:1" then fails in parse_term.
    if (colon == std::string_view::npos || colon == 0 || colon + 1 >= text.size()) return false;
    s32 w = 0, h = 0;
    if (!parse_term(text.substr(0, colon), w) || !parse_term(text.substr(colon + 1), h)) return false;
    if (w < 1 || w > 99 || h < 1 || h > 99) return false;
    // Cross-multiplied to stay in integers: the ratio must lie from 4:3 to 32:9, both included.
    // 16:9 passes, as 48 is not below 36 and 288 is not below 144; 5:4 fails, as 15 is below 16.
    // The limit of 99 above keeps the products small.
    if (3 * w < 4 * h || 32 * h < 9 * w) return false;
    width = w;
    height = h;
    return true;
}

}  // namespace VexilCastV4
