// The runtime block of game.toml: [localization], [runtime], [kelvo_timing],
// [timing], [video], [launcher], [audio] and [controller], in that order.
// Ranges are tested on the 64-bit integer as written, so nothing passes by
// wrapping; messages carry no file path.
#include <cmath>
#include <cstdio>
#include <limits>

#include "config_loader_internal.h"
#include "config_paths.h"
#include "psx_ir_presets.h"

namespace VexilCastV4 {

namespace {

using config_detail::ascii_lower;
using config_detail::check_config_path;
using config_detail::fail;
using config_detail::has_key;

// Upper limit for the LBA keys. It equals the largest s32, so after the range test the casts to
// s32 (arm_lba) and u32 (lbas) cannot change the number.
constexpr toml::integer LBA_MAX = 2147483647;

// Points into doc rather than copying the table, so the pointer is good only while doc lives. A
// null result means the table is absent, and the caller then leaves its members at their defaults.
const toml::value *table_of(const toml::value &doc, const char *name) {
    return has_key(doc, name) ? &toml::find(doc, name) : nullptr;
}

toml::integer read_int(const toml::value &table, const char *key) { return toml::find<toml::integer>(table, key); }

// Both ends are inclusive. The comparison runs on 64-bit values, so call it before narrowing:
// 4294967297 would already have become 1 after a cast to u32.
bool in_range(toml::integer value, toml::integer low, toml::integer high) { return value >= low && value <= high; }

// T lets the same helper fill members that are not declared bool; they receive 0 or 1. An absent
// key leaves the member's default untouched.
template <typename T>
void read_bool(const toml::value &table, const char *key, T &member) {
    if (has_key(table, key)) member = toml::find<bool>(table, key);
}

// Overload for settings where "set to false" must stay distinct from "not mentioned". present is
// raised only after the value has been read, and it is never cleared here.
void read_bool(const toml::value &table, const char *key, bool &member, bool &present) {
    if (!has_key(table, key)) return;
    member = toml::find<bool>(table, key);
    present = true;
}

// An integer key checked against [low, high]; the message gets the value as written.
template <typename T>
bool read_ranged(const toml::value &table, const char *key, toml::integer low, toml::integer high, const char *message,
                 T &member) {
    // The result says whether the key was present, not whether the value differs from the default.
    // Callers OR it into their has_ flags.
    if (!has_key(table, key)) return false;
    const toml::integer value = read_int(table, key);
    // message is a format string with one {} for the value. It arrives as a plain pointer, which
    // fmt cannot check at compile time, hence fmt::runtime.
    if (!in_range(value, low, high)) fail(fmt::runtime(message), value);
    // Nothing compares high with the limits of T. Each caller must pass a range that its member
    // type can hold, or this cast would change the number.
    member = T(value);
    return true;
}

// An integer or float key, with the number shown as written in messages.
struct Number {
    double value;
    std::string text;
};

// Lets users write 2 as well as 2.0 for a fractional setting. Integers are formatted before their
// conversion to double, so a huge one appears in the message with all its digits.
Number read_number(const toml::value &table, const char *key) {
    const toml::value &v = toml::find(table, key);
    if (v.is_integer()) return {double(v.as_integer()), fmt::format("{}", v.as_integer())};
    // Anything that is neither integer nor float, such as a quoted number, makes toml::get throw
    // here.
    const double value = toml::get<double>(v);
    return {value, fmt::format("{}", value)};
}

// One of the listed words, compared exactly; its index picks the code.
template <std::size_t N>
bool read_word(const toml::value &table, const char *key, const char *const (&words)[N], const u32 (&codes)[N],
               const char *message, u32 &member) {
    // N is deduced from both arrays, so a word added without its code does not compile. Codes need
    // not be distinct or consecutive: two words may share one, and gaps are allowed, as with
    // texture_filtering, where "xbr" is 3.
    if (!has_key(table, key)) return false;
    const std::string text = toml::find<std::string>(table, key);
    for (std::size_t i = 0; i < N; ++i) {
        if (text == words[i]) {
            member = codes[i];
            return true;
        }
    }
    // There is no return after this call, so the function depends on fail never coming back.
    fail(fmt::runtime(message), text);
}

// ---- [localization] and [runtime] ----

void read_localization(const toml::value &loc, RuntimeConfig &cfg) {
    // Three keys write cfg.language and the last one present wins: localization.language, then
    // localization.default, then runtime.language in read_runtime. With "en", "fr" and "de" in
    // that order the result is "de"; without the last it is "fr".
    if (has_key(loc, "language")) cfg.language = toml::find<std::string>(loc, "language");
    if (has_key(loc, "default")) cfg.language = toml::find<std::string>(loc, "default");
    if (!has_key(loc, "languages")) return;
    const toml::value &list = toml::find(loc, "languages");
    // The language list is read leniently. A value that is not an array, or an entry that is not a
    // table or lacks code, is passed over without an error, while a code or label of the wrong
    // type still throws.
    if (!list.is_array()) return;
    for (const toml::value &entry : list.as_array()) {
        if (!entry.is_table() || !has_key(entry, "code")) continue;
        RuntimeConfig::LanguageOption option;
        option.code = toml::find<std::string>(entry, "code");
        // The label falls back to the code, so an entry holding only code = "fr" is listed as
        // "fr". The fallback tests for the key, so an explicitly empty label stays empty.
        option.label = has_key(entry, "label") ? toml::find<std::string>(entry, "label") : option.code;
        if (!option.code.empty()) cfg.languages.push_back(std::move(option));
    }
}

// Builds one route in a local and appends it only after every check has passed. context names the
// entry in messages, which lets the single-table and the array spelling share this code.
void read_warm_cd_route(const toml::value &route, const std::string &context, RuntimeConfig &cfg) {
    if (!has_key(route, "arm_lba") || !has_key(route, "lbas")) fail("{} arm_lba and lbas are required", context);
    const toml::integer arm = read_int(route, "arm_lba");
    if (!in_range(arm, 0, LBA_MAX)) fail("{} arm_lba out of range: {}", context, arm);
    const auto lbas = toml::find<std::vector<toml::integer>>(route, "lbas");
    // The lower limit of one entry is also what makes the front() calls in the duplicate test
    // valid.
    if (lbas.empty() || lbas.size() > 64) fail("{} lbas must contain 1..64 entries", context);
    RuntimeConfig::WarmCdRoute out;
    out.arm_lba = s32(arm);
    for (const toml::integer lba : lbas) {
        if (!in_range(lba, 0, LBA_MAX)) fail("{} LBA out of range: {}", context, lba);
        out.lbas.push_back(u32(lba));
    }
    // Without this key the route keeps the default from WarmCdRoute; the [runtime] key of the same
    // name is not copied in here.
    if (has_key(route, "instant_max_per_frame")) {
        const toml::integer budget = read_int(route, "instant_max_per_frame");
        if (!in_range(budget, 1, 4096)) fail("{} instant_max_per_frame out of range (1..4096): {}", context, budget);
        out.instant_max_per_frame = u32(budget);
    }
    // Two routes are duplicates when both the arm LBA and the first LBA match; the rest of the
    // list is ignored. Arm 100 with [200, 201] clashes with arm 100 with [200, 300], but not with
    // arm 100 with [201].
    for (const RuntimeConfig::WarmCdRoute &known : cfg.warm_cd_routes)
        if (known.arm_lba == out.arm_lba && known.lbas.front() == out.lbas.front())
            fail("{} duplicates route arm {} / first LBA {}", context, out.arm_lba, out.lbas.front());
    cfg.warm_cd_routes.push_back(std::move(out));
}

void read_warm_cd_routes(const toml::value &runtime, RuntimeConfig &cfg) {
    // The older single table is still honoured and is read first, so an array entry that repeats
    // it is reported as the duplicate.
    if (has_key(runtime, "warm_cd_route")) {
        std::fputs("vexilcast: warning: [runtime.warm_cd_route] is deprecated; use [[runtime.warm_cd_routes]]\n",
                   stderr);
        read_warm_cd_route(toml::find(runtime, "warm_cd_route"), "[runtime.warm_cd_route]", cfg);
    }
    if (!has_key(runtime, "warm_cd_routes")) return;
    const toml::value &routes = toml::find(runtime, "warm_cd_routes");
    // An empty array is an error, not a way of saying "no routes"; for that, leave the key out.
    if (!routes.is_array() || routes.as_array().empty() || routes.as_array().size() > 16)
        fail("[[runtime.warm_cd_routes]] must contain 1..16 routes");
    const toml::array &entries = routes.as_array();
    // All entries are checked for being tables before the first is parsed. The parsing loop can
    // then use has_key and find on each one, and its messages count entries from 0.
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (!entries[i].is_table()) fail("[[runtime.warm_cd_routes]] entries must be tables");
    for (std::size_t i = 0; i < entries.size(); ++i)
        read_warm_cd_route(entries[i], fmt::format("[[runtime.warm_cd_routes]] entry {}", i), cfg);
}

// Works on the text alone and never touches the disk. An empty string passes every test.
void check_persist_dir(const std::string &text) {
    constexpr const char *field = "runtime.overlay_capture_persist_dir";
    // A TOML string can carry a NUL through an escape. C file functions would stop reading there
    // and see a shorter path than the one checked below.
    if (text.find('\0') != std::string::npos) fail("{} must not contain a NUL byte", field);
    // A drive letter is refused even without a slash after it, because "C:saves" is relative to
    // the current directory of that drive and not to the project.
    const bool drive = text.size() >= 2 && text[1] == ':' &&
                       ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
    if ((!text.empty() && (text[0] == '/' || text[0] == '\\')) || drive) fail("{} must be project-relative", field);
    std::size_t start = 0;
    // Walks the components, splitting on both slash kinds. For "a/../b" it sees "a" at 0..1, then
    // ".." at 2..4 and fails. Names that merely contain dots, such as "..a" or "a..b", pass. With
    // no separator left, end becomes the text size, so the last component is tested before start
    // moves past the end and stops the loop.
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find_first_of("/\\", start), text.size());
        if (text.compare(start, end - start, "..") == 0 && end - start == 2) fail("{} must stay inside the project", field);
        start = end + 1;
    }
}

void read_region_floor(const toml::value &runtime, RuntimeConfig &cfg) {
    // Accepts an integer or a hex string. Both end up in floor and then go through the same
    // physical range test.
    if (!has_key(runtime, "overlay_region_floor")) return;
    constexpr const char *message =
        "[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 prefix allowed): ";
    const toml::value &v = toml::find(runtime, "overlay_region_floor");
    u32 floor = 0;
    if (v.is_integer()) {
        // message is passed as an argument and not as the format string, because it holds no
        // placeholder and is shared with the second check.
        if (!in_range(v.as_integer(), 0, 0xFFFFFFFFll)) fail("{}{}", message, v.as_integer());
        floor = u32(v.as_integer());
    } else {
        floor = parse_hex(toml::get<std::string>(v), "runtime.overlay_region_floor");
    }
    // Clears the top three bits, which hold the segment. 0x80010000 becomes 0x00010000 and is
    // accepted, while 0xBFC00000 becomes 0x1FC00000 and is refused.
    const u32 physical = floor & 0x1FFFFFFFu;
    if (physical < 0x10000u || physical > 0x7FFFFFu) fail("{}0x{:08X}", message, floor);
    // The value is stored as written, prefix included; physical serves only the check. Code that
    // compares this member with physical addresses must mask it first.
    cfg.overlay_region_floor = floor;
    cfg.has_overlay_region_floor = true;
}

// The two optional flags differ for an empty string. present_when_set becomes true, as for
// window_title = "", while present_when_not_empty becomes false, so an empty
// overlay_autocompile_cmd counts as no command. If the key is absent, neither flag is written.
void read_string(const toml::value &table, const char *key, std::string &member, bool *present_when_set = nullptr,
                 bool *present_when_not_empty = nullptr) {
    if (!has_key(table, key)) return;
    member = toml::find<std::string>(table, key);
    if (present_when_set) *present_when_set = true;
    if (present_when_not_empty) *present_when_not_empty = !member.empty();
}

void read_runtime(const toml::value &runtime, const std::filesystem::path &project_root, RuntimeConfig &cfg) {
    if (has_key(runtime, "language")) cfg.language = toml::find<std::string>(runtime, "language");
    // The OR only ever raises the flag; an absent key leaves it as it was. The same pattern is
    // used for the other ranged settings that have a has_ flag.
    cfg.has_debug_port |= read_ranged(runtime, "debug_port", 0, 65535,
                                      "[runtime] debug_port out of range (0..65535): {}", cfg.debug_port);
    read_string(runtime, "window_title", cfg.window_title, &cfg.has_window_title);
    if (has_key(runtime, "controller")) {
        // Lower-cased before the comparison, so "DualShock" is accepted. The lower-case form is
        // what gets stored and what the error message shows.
        const std::string controller = ascii_lower(toml::find<std::string>(runtime, "controller"));
        if (controller != "digital" && controller != "dualshock")
            fail("[runtime] controller must be 'digital' or 'dualshock', got '{}'", controller);
        cfg.controller = controller;
        cfg.has_controller = true;
    }
    if (has_key(runtime, "memcard_dir")) {
        // A relative directory is taken from the project root, not from the process's working
        // directory. The resolved path is what gets checked and stored.
        cfg.memcard_dir = resolve_path(project_root, path_from_utf8(toml::find<std::string>(runtime, "memcard_dir")));
        check_config_path({}, "[runtime] memcard_dir", cfg.memcard_dir);
        cfg.has_memcard_dir = true;
    }
    read_string(runtime, "disc_speed", cfg.disc_speed, &cfg.has_disc_speed);
    cfg.has_instant_max_per_frame |=
        read_ranged(runtime, "instant_max_per_frame", 1, 4096, "[runtime] instant_max_per_frame out of range (1..4096): {}",
                    cfg.instant_max_per_frame);
    read_warm_cd_routes(runtime, cfg);
    read_bool(runtime, "fast_boot", cfg.fast_boot);
    read_bool(runtime, "openbios", cfg.openbios);
    read_bool(runtime, "bios_hle", cfg.bios_hle);
    read_bool(runtime, "bios_hle_keep_intro", cfg.bios_hle_keep_intro);
    read_bool(runtime, "hide_hidden_mod_features", cfg.hide_hidden_mod_features);
    read_bool(runtime, "hle_scheduler", cfg.hle_scheduler);
    read_bool(runtime, "overlay_cache", cfg.overlay_cache);
    read_bool(runtime, "overlay_capture_history", cfg.overlay_capture_history);
    // Unlike memcard_dir, this stays as the project-relative text that was checked; it is not
    // joined to project_root here, so whoever uses it has to do that.
    if (has_key(runtime, "overlay_capture_persist_dir")) {
        const std::string dir = toml::find<std::string>(runtime, "overlay_capture_persist_dir");
        check_persist_dir(dir);
        cfg.overlay_capture_persist_dir = dir;
    }
    read_bool(runtime, "turbo_loads", cfg.turbo_loads, cfg.has_turbo_loads);
    read_bool(runtime, "offer_turbo_loads", cfg.offer_turbo_loads, cfg.has_offer_turbo_loads);
    read_bool(runtime, "turbo_audio_sink", cfg.turbo_audio_sink);
    read_bool(runtime, "idle_skip_store_counters", cfg.idle_skip_store_counters);
    // Called without a has_key test: the key name goes to read_hex_list, whose result replaces the
    // member whether or not the key is present. overlay_native_block below works the same way.
    cfg.idle_skip_store_counter_sites = config_detail::read_hex_list(runtime, "idle_skip_store_counter_sites",
                                                                     "runtime.idle_skip_store_counter_sites");
    read_bool(runtime, "idle_skip", cfg.idle_skip);
    read_string(runtime, "overlay_autocompile_cmd", cfg.overlay_autocompile_cmd, nullptr,
                &cfg.has_overlay_autocompile_cmd);
    read_string(runtime, "overlay_autocompile_cmd_tcc", cfg.overlay_autocompile_cmd_tcc, nullptr,
                &cfg.has_overlay_autocompile_cmd_tcc);
    read_string(runtime, "overlay_backend", cfg.overlay_backend);
    read_region_floor(runtime, cfg);
    cfg.overlay_native_block =
        config_detail::read_hex_list(runtime, "overlay_native_block", "runtime.overlay_native_block");
}

// ---- [kelvo_timing] and [timing] ----

u32 read_kelvo_offset(const toml::value &kelvo, const char *key) {
    // The message includes the key name, so extra_early and extra_late can share this reader.
    const toml::integer value = read_int(kelvo, key);
    if (!in_range(value, 0, 60)) fail("[kelvo_timing] {} out of range (0..60): {}", key, value);
    return u32(value);
}

void read_kelvo_timing(const toml::value &kelvo, RuntimeConfig &cfg) {
    // Set by the table's mere presence: an empty [kelvo_timing] already raises the flag, with mode
    // and offsets left at their defaults.
    cfg.has_kelvo_timing = true;
    if (has_key(kelvo, "mode")) cfg.kelvo_mode = ascii_lower(toml::find<std::string>(kelvo, "mode"));
    if (has_key(kelvo, "extra_early")) cfg.kelvo_extra_early = read_kelvo_offset(kelvo, "extra_early");
    if (has_key(kelvo, "extra_late")) cfg.kelvo_extra_late = read_kelvo_offset(kelvo, "extra_late");
}

u32 read_gate_word(const toml::value &gate, const char *key) {
    // Takes the full unsigned 32-bit range, so a mask of 0xFFFFFFFF is valid while -1 is refused
    // and not read as the same bit pattern.
    const toml::integer value = read_int(gate, key);
    if (!in_range(value, 0, 0xFFFFFFFFll))
        fail("[timing] guest_cycle_scale_gate: {} must be 0..0xFFFFFFFF", key);
    return u32(value);
}

void read_gate(const toml::value &gate, RuntimeConfig &cfg) {
    GuestCycleScaleGate out;
    // addr and value are mandatory, since toml::find throws if either is missing. size and mask
    // are optional and keep the defaults of GuestCycleScaleGate.
    out.addr = read_gate_word(gate, "addr");
    out.value = read_gate_word(gate, "value");
    if (has_key(gate, "size")) out.size = read_gate_word(gate, "size");
    if (has_key(gate, "mask")) out.mask = read_gate_word(gate, "mask");
    // Each permitted size is a power of two, which is what allows size - 1 to act as the alignment
    // mask on the next line.
    const bool size_ok = out.size == 1 || out.size == 2 || out.size == 4;
    // With size 4, address 0x80012346 leaves 2 under the mask 3 and fails, while 0x80012344
    // passes. The last test wants bits 23 to 28 clear, so the offset within the segment must lie
    // below 8 MB: the scratchpad at 0x1F800000 is refused. The top three bits are not tested and
    // stay in the stored address.
    if (!size_ok || (out.addr & (out.size - 1)) != 0 || (out.addr & 0x1F800000u) != 0)
        fail("[timing] guest_cycle_scale_gate: addr must be an aligned main-RAM address and size 1, 2 or 4");
    cfg.guest_cycle_scale_gates.push_back(out);
}

void read_timing(const toml::value &timing, RuntimeConfig &cfg) {
    if (has_key(timing, "guest_cycle_scale")) {
        const toml::integer scale = read_int(timing, "guest_cycle_scale");
        if (!in_range(scale, 1, 64)) fail("[timing] guest_cycle_scale must be 1..64");
        cfg.guest_cycle_scale = u32(scale);
    }
    read_bool(timing, "guest_cycle_scale_gated", cfg.guest_cycle_scale_gated);
    read_bool(timing, "guest_cycle_scale_batch", cfg.guest_cycle_scale_batch);
    // Returning early is fine only because the gates are the last thing read; put new [timing]
    // keys above this line.
    if (!has_key(timing, "guest_cycle_scale_gate")) return;
    const toml::value &gates = toml::find(timing, "guest_cycle_scale_gate");
    // A single [timing.guest_cycle_scale_gate] table counts as a list of one. In the array form
    // the entries are appended in file order, and an empty array adds none.
    if (!gates.is_array()) {
        read_gate(gates, cfg);
        return;
    }
    if (gates.as_array().size() > 8) fail("[timing] guest_cycle_scale_gate: at most 8 predicates");
    for (const toml::value &gate : gates.as_array()) read_gate(gate, cfg);
}

// ---- [video] ----

// A resolution value: a preset spelling (any letter case), decimal lines or
// an integer, 2..8640 lines; -2 (auto) only where allowed.
s32 read_resolution(const toml::value &video, const char *key, bool allow_auto, const char *message) {
    const toml::value &v = toml::find(video, key);
    // Bare integers are always line counts, so 4 means 4 lines; the multiple is written as the
    // string "4x".
    if (v.is_integer()) {
        if (!in_range(v.as_integer(), 2, 8640)) fail(fmt::runtime(message));
        return s32(v.as_integer());
    }
    if (!v.is_string() || v.as_string().str.empty()) fail(fmt::runtime(message));
    const std::string text = ascii_lower(v.as_string().str);
    // Presets are tried before digits because spellings such as "4k" begin with a digit and would
    // fail the number loop. The text is already lower case, so a preset whose spelling contains a
    // capital could never match.
    for (const PsxIrPreset &preset : k_psx_ir_presets) {
        if (text != preset.spelling) continue;
        // -2 is the code for auto. dynamic_resolution_min passes allow_auto as false, so there the
        // word is rejected although the table knows it.
        if (!allow_auto && preset.code == -2) fail(fmt::runtime(message));
        return preset.code;
    }
    s32 lines = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') fail(fmt::runtime(message));
        lines = lines * 10 + (c - '0');
        // Testing inside the loop also prevents overflow: lines is at most 8640 before each step,
        // so it cannot exceed 86409 whatever the length of the text. "1080" runs through 1, 10,
        // 108 and 1080.
        if (lines > 8640) fail(fmt::runtime(message));
    }
    // The upper limit was enforced digit by digit, so only the lower one remains. "0" and "1" end
    // here, matching the integer branch.
    if (lines < 2) fail(fmt::runtime(message));
    return lines;
}

// "0 or low..high" line counts.
void read_lines_or_zero(const toml::value &video, const char *key, const char *message, u32 &member) {
    if (!has_key(video, key)) return;
    const toml::integer value = read_int(video, key);
    // Zero is let through as a special value and the gap above it is refused: 0 and 240 pass, 120
    // fails.
    if (value != 0 && !in_range(value, 240, 8640)) fail(fmt::runtime(message), value);
    member = u32(value);
}

// The keys are read one by one and the first bad value ends the load, so a file with several
// mistakes reports only the earliest in the order of these calls. Absent keys keep the defaults of
// RuntimeConfig.
void read_video(const toml::value &video, const std::filesystem::path &project_root, RuntimeConfig &cfg) {
    read_ranged(video, "supersampling", 1, 32, "[video] supersampling out of range (1..32): {}", cfg.supersampling);
    read_ranged(video, "depth24_trailing_margin", 0, 64, "[video] depth24_trailing_margin out of range (0..64): {}",
                cfg.depth24_trailing_margin);
    if (has_key(video, "internal_resolution"))
        cfg.internal_resolution = read_resolution(video, "internal_resolution", true,
                                                  "[video] internal_resolution must be 1x..32x, native, 720p, 1080p, "
                                                  "1440p, 4k, 5k, 8k, display, auto, or a number of lines");
    read_bool(video, "dynamic_resolution", cfg.dynamic_resolution);
    if (has_key(video, "dynamic_resolution_min"))
        cfg.dynamic_resolution_min = read_resolution(video, "dynamic_resolution_min", false,
                                                     "[video] dynamic_resolution_min must be 1x..32x, native, 720p, "
                                                     "1080p, 1440p, 4k, 5k, 8k, display, or a number of lines");
    read_ranged(video, "resolution_reference_lines", 120, 1024,
                "[video] resolution_reference_lines out of range (120..1024): {}", cfg.resolution_reference_lines);
    read_lines_or_zero(video, "match_display_max_lines", "[video] match_display_max_lines must be 0 (no cap) or 240..8640: {}",
                       cfg.match_display_max_lines);
    read_lines_or_zero(video, "supersample_disable_at_lines",
                       "[video] supersample_disable_at_lines must be 0 or 240..8640: {}",
                       cfg.supersample_disable_at_lines);
    read_ranged(video, "window_width", 640, 7680, "[video] window_width out of range (640..7680): {}", cfg.window_width);
    read_bool(video, "antialiasing", cfg.antialiasing);
    read_word(video, "antialiasing_mode", {"off", "fxaa", "fxaa_hq"}, {0, 1, 2},
              "[video] antialiasing_mode must be \"off\", \"fxaa\" or \"fxaa_hq\": {}", cfg.antialiasing_mode);
    if (has_key(video, "bloom")) {
        const Number bloom = read_number(video, "bloom");
        // Written as a negated "inside the range" test on purpose: TOML allows nan, every
        // comparison with it is false, and so it is rejected. Testing for below 0 or above 2 would
        // let it through.
        if (!(bloom.value >= 0.0 && bloom.value <= 2.0)) fail("[video] bloom out of range (0.0..2.0): {}", bloom.text);
        cfg.bloom = float(bloom.value);
    }
    if (has_key(video, "post_shader")) {
        const std::string shader = toml::find<std::string>(video, "post_shader");
        // An empty string acts like a missing key: the default stays and no path is resolved or
        // checked.
        if (!shader.empty()) {
            cfg.post_shader = resolve_path(project_root, path_from_utf8(shader));
            check_config_path({}, "[video] post_shader", cfg.post_shader);
        }
    }
    // A separate setting from the whole-number supersampling above; it takes fractions and is
    // stored in thousandths.
    if (has_key(video, "supersample")) {
        const Number factor = read_number(video, "supersample");
        if (!(factor.value >= 1.0 && factor.value <= 4.0))
            fail("[video] supersample out of range (1.0..4.0): {}", factor.text);
        // Adding 0.5 rounds to the nearest thousandth, where the cast alone would cut off: 1.2346
        // gives 1234.6 + 0.5 = 1235.1 and is stored as 1235.
        cfg.supersample_milli = u32(factor.value * 1000.0 + 0.5);
    }
    read_word(video, "texture_filtering", {"nearest", "bilinear", "xbr"}, {0, 1, 3},
              "[video] texture_filtering must be \"nearest\", \"bilinear\" or \"xbr\": {}", cfg.texture_filtering);
    read_word(video, "fmv_filter", {"nearest", "bilinear", "sharp", "bicubic"}, {0, 1, 2, 3},
              "[video] fmv_filter must be \"nearest\", \"bilinear\", \"sharp\" or \"bicubic\": {}", cfg.fmv_filter);
    read_word(video, "renderer", {"software", "opengl", "vulkan"}, {0, 1, 2},
              "[video] renderer must be \"software\", \"opengl\" or \"vulkan\": {}", cfg.renderer);
    read_bool(video, "offer_vulkan", cfg.offer_vulkan);
    read_bool(video, "geometry_correction", cfg.geometry_correction);
    read_bool(video, "perspective_texturing", cfg.perspective_texturing);
    read_bool(video, "pgxp_cpu_mode", cfg.pgxp_cpu_mode);
    if (has_key(video, "pgxp_tolerance")) {
        cfg.pgxp_tolerance = toml_number(video, "pgxp_tolerance");
        cfg.has_pgxp_tolerance = true;
    }
    read_bool(video, "pgxp_position_fallback", cfg.pgxp_position_fallback, cfg.has_pgxp_position_fallback);
    read_bool(video, "pgxp_preserve_projection", cfg.pgxp_preserve_projection);
    read_bool(video, "fmv_chroma_smoothing", cfg.fmv_chroma_smoothing);
    read_word(video, "texture_lod", {"off", "mipmap"}, {0, 1}, "[video] texture_lod must be \"off\" or \"mipmap\": {}",
              cfg.texture_lod);
    read_ranged(video, "anisotropic_filtering", 1, 16, "[video] anisotropic_filtering must be 1..16: {}",
                cfg.anisotropic_filtering);
    read_bool(video, "accurate_blending", cfg.accurate_blending);
    // "on" and "scaled" are two spellings of code 1, so the stored value does not tell which one
    // was written.
    read_word(video, "dithering", {"off", "on", "scaled", "fine"}, {0, 1, 1, 2},
              "[video] dithering must be \"on\", \"fine\" or \"off\": {}", cfg.dithering);
    read_bool(video, "pgxp_depth_buffer", cfg.pgxp_depth_buffer);
    read_bool(video, "pgxp_color_correction", cfg.pgxp_color_correction);
    if (has_key(video, "pgxp_depth_threshold")) cfg.pgxp_depth_threshold = toml_number(video, "pgxp_depth_threshold");
    if (has_key(video, "pgxp_seam")) {
        const std::string seam = toml::find<std::string>(video, "pgxp_seam");
        if (seam == "off") cfg.pgxp_seam = 0;
        else if (seam == "fine") cfg.pgxp_seam = 1;
        else if (seam == "wide") cfg.pgxp_seam = 2;
        else fail("[video] pgxp_seam must be \"off\", \"fine\" or \"wide\"");
    }
    read_bool(video, "pgxp_mod_only", cfg.pgxp_mod_only);
    read_word(video, "crt_filter", {"raw", "crt", "composite", "trinitron"}, {0, 1, 2, 3},
              "[video] crt_filter must be \"raw\"|\"crt\"|\"composite\"|\"trinitron\": {}", cfg.crt_filter);
    read_bool(video, "scanlines", cfg.scanlines);
    if (has_key(video, "scanline_strength")) {
        const double strength = toml_number(video, "scanline_strength");
        // Out-of-range strengths are clamped here, not rejected as bloom is: 1.7 becomes 1.0 and
        // -0.2 becomes 0.0.
        cfg.scanline_strength = strength < 0.0 ? 0.0 : strength > 1.0 ? 1.0 : strength;
    }
    read_bool(video, "auto_skip_fmv", cfg.auto_skip_fmv);
    read_bool(video, "offer_skip_fmv", cfg.offer_skip_fmv);
    if (has_key(video, "fmv_skip_total_table")) cfg.fmv_skip_total_table = u32(read_int(video, "fmv_skip_total_table"));
    if (has_key(video, "fmv_skip_movie_id")) cfg.fmv_skip_movie_id = u32(read_int(video, "fmv_skip_movie_id"));
    if (has_key(video, "fmv_skip_end_total")) cfg.fmv_skip_end_total = u32(read_int(video, "fmv_skip_end_total"));
    read_bool(video, "fmv_skip_no_xa", cfg.fmv_skip_no_xa);
    if (has_key(video, "fmv_skip_no_xa_hold")) {
        const toml::integer hold = read_int(video, "fmv_skip_no_xa_hold");
        if (!in_range(hold, 4, 3600)) fail("[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks");
        cfg.fmv_skip_no_xa_hold = u32(hold);
    }
    read_bool(video, "low_latency_input", cfg.low_latency_input);
    read_bool(video, "texture_window_batching", cfg.texture_window_batching);
    read_bool(video, "render_thread", cfg.render_thread);
    read_bool(video, "offer_render_pipeline", cfg.offer_render_pipeline);
    read_bool(video, "present_thread", cfg.present_thread);
    read_bool(video, "frame_generation", cfg.frame_generation);
    read_word(video, "frame_generation_method", {"redraw", "reprojection"}, {0, 1},
              "[video] frame_generation_method must be \"redraw\"|\"reprojection\": {}", cfg.frame_generation_method);
    if (has_key(video, "vsync")) {
        // read_word writes a u32, but adaptive needs the code -1. It travels as 0xFFFFFFFF in this
        // temporary, and the cast to s32 below turns it back into -1.
        u32 code = 0;
        read_word(video, "vsync", {"on", "vsync", "off", "immediate", "adaptive", "vrr"},
                  {1, 1, 0, 0, u32(-1), 2}, "[video] vsync must be \"on\"|\"off\"|\"immediate\"|\"adaptive\"|\"vrr\": {}",
                  code);
        cfg.vsync = s32(code);
    }
    read_bool(video, "frame_interpolation", cfg.frame_interpolation);
    if (has_key(video, "frame_interpolation_fps")) {
        const toml::integer fps = read_int(video, "frame_interpolation_fps");
        // 0 stands for the display's own rate, and 1 to 89 are refused. The upper limit is there
        // only so that the cast to s32 keeps the value.
        if (fps != 0 && !in_range(fps, 90, std::numeric_limits<s32>::max()))
            fail("[video] frame_interpolation_fps must be 0 (display) or >= 90");
        cfg.frame_interpolation_fps = s32(fps);
    }
    read_bool(video, "offer_frame_interpolation", cfg.offer_frame_interpolation);
    if (has_key(video, "aspect_ratio")) {
        const std::string text = toml::find<std::string>(video, "aspect_ratio");
        s32 w = 0, h = 0;
        // parse_aspect_ratio makes the whole decision; the 4:3 and 32:9 limits appear here only as
        // message text, so keep the two in step when the limits change.
        if (!parse_aspect_ratio(text, w, h))
            fail("[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no wider than 32:9 (e.g. \"4:3\", "
                 "\"16:9\"): {}",
                 text);
        cfg.aspect_ratio_w = u32(w);
        cfg.aspect_ratio_h = u32(h);
    }
}

// ---- [launcher], [audio] and [controller] ----

void read_audio(const toml::value &audio, RuntimeConfig &cfg) {
    read_ranged(audio, "buffer_ms", 30, 500, "[audio] buffer_ms out of range (30..500): {}", cfg.buffer_ms);
    read_bool(audio, "spu_hq", cfg.spu_hq);
}

void read_controller(const toml::value &ctl, RuntimeConfig &cfg) {
    // Turns a bool into a pad mode: true gives 1, false gives 2. second is null for the per-player
    // keys, so that only one pad is changed.
    auto analog_flag = [&](const char *key, s32 *first, s32 *second) {
        if (!has_key(ctl, key)) return;
        const s32 mode = toml::find<bool>(ctl, key) ? 1 : 2;
        *first = mode;
        if (second) *second = mode;
        cfg.has_pad_modes = true;
    };
    auto mode_word = [&](const char *key, s32 *first, s32 *second) {
        if (!has_key(ctl, key)) return;
        const s32 mode = pad_mode_from_string(toml::find<std::string>(ctl, key), 1);
        *first = mode;
        if (second) *second = mode;
        cfg.has_pad_modes = true;
    };
    // Later calls overwrite earlier ones, so their order sets the priority: _analog keys come
    // before _mode keys, and within each group the default comes before the player keys. With
    // default_analog = true and p2_analog = false the modes are 1 and 2; adding default_mode then
    // replaces both, and only p1_mode or p2_mode can change them after that.
    analog_flag("default_analog", &cfg.p1_mode, &cfg.p2_mode);
    analog_flag("p1_analog", &cfg.p1_mode, nullptr);
    analog_flag("p2_analog", &cfg.p2_mode, nullptr);
    mode_word("default_mode", &cfg.p1_mode, &cfg.p2_mode);
    mode_word("p1_mode", &cfg.p1_mode, nullptr);
    mode_word("p2_mode", &cfg.p2_mode, nullptr);
    // An empty device string is stored but leaves has_p1_device false, so it reads as "no device
    // chosen".
    read_string(ctl, "p1_device", cfg.p1_device, nullptr, &cfg.has_p1_device);
    read_string(ctl, "p2_device", cfg.p2_device, nullptr, &cfg.has_p2_device);
    read_bool(ctl, "lock_mode", cfg.lock_mode);
    read_bool(ctl, "lock_device", cfg.lock_device);
    cfg.has_deadzone |=
        read_ranged(ctl, "deadzone", 0, 32767, "[controller] deadzone out of range (0..32767): {}", cfg.deadzone);
    cfg.has_multitap_port |=
        read_ranged(ctl, "multitap_port", 1, 2, "[controller] multitap_port must be 1 or 2, got {}", cfg.multitap_port);
    read_bool(ctl, "multitap", cfg.multitap, cfg.has_multitap);
    read_bool(ctl, "multitap_analog", cfg.multitap_analog, cfg.has_multitap_analog);
    read_bool(ctl, "legacy_pad_config", cfg.legacy_pad_config);
    if (has_key(ctl, "direct_shortcut")) {
        cfg.direct_shortcut = toml::find<std::string>(ctl, "direct_shortcut");
        // A reference to the member just assigned, so the checks and the message use the stored
        // text. The comparison is exact, including letter case.
        const std::string &action = cfg.direct_shortcut;
        if (action != "rewind" && action != "save_state_menu" && action != "fast_forward" &&
            action != "fast_forward_toggle")
            fail("[controller] direct_shortcut must be rewind, save_state_menu, fast_forward or fast_forward_toggle, "
                 "got '{}'",
                 action);
        // The two keys go together: an action without a button is an error, while a button without
        // an action is never read.
        if (!has_key(ctl, "direct_shortcut_button")) fail("[controller] direct_shortcut needs direct_shortcut_button");
        cfg.direct_shortcut_button = toml::find<std::string>(ctl, "direct_shortcut_button");
    }
    read_bool(ctl, "select_shortcuts", cfg.select_shortcuts);
    read_bool(ctl, "experimental_jogcon_force_feedback", cfg.experimental_jogcon_force_feedback);
    read_bool(ctl, "experimental_jogcon_force_feedback_invert", cfg.experimental_jogcon_force_feedback_invert);
    cfg.has_anti_deadzone |= read_ranged(ctl, "anti_deadzone", 0, 32767,
                                         "[controller] anti_deadzone out of range (0..32767): {}", cfg.anti_deadzone);
}

}  // namespace

// Fills one RuntimeConfig table by table; a missing table leaves its members at their defaults.
// The tables write separate members except for cfg.language, which both [localization] and
// [runtime] set, so swapping those two would change which language wins. A bad value stops the
// parse inside a reader, so the caller never receives a half-filled config.
RuntimeConfig parse_runtime_block(const toml::value &document, const std::filesystem::path &project_root) {
    RuntimeConfig cfg;
    if (const toml::value *t = table_of(document, "localization")) read_localization(*t, cfg);
    if (const toml::value *t = table_of(document, "runtime")) read_runtime(*t, project_root, cfg);
    if (const toml::value *t = table_of(document, "kelvo_timing")) read_kelvo_timing(*t, cfg);
    if (const toml::value *t = table_of(document, "timing")) read_timing(*t, cfg);
    if (const toml::value *t = table_of(document, "video")) read_video(*t, project_root, cfg);
    if (const toml::value *t = table_of(document, "launcher")) read_bool(*t, "quick_controls", cfg.quick_controls);
    if (const toml::value *t = table_of(document, "audio")) read_audio(*t, cfg);
    if (const toml::value *t = table_of(document, "controller")) read_controller(*t, cfg);
    return cfg;
}

}  // namespace VexilCastV4
