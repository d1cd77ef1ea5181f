/*
 * Gathers the debug settings given in the process environment into one file-local record that
 * callers read through a const reference. debug_server_apply_startup_options runs one reader after
 * another in a fixed order and arms the function-entry trace between them. A reader whose variable
 * is unset leaves the record disarmed at its defaults, so a plain start changes nothing. The probe
 * helpers and the range parser take the caller's storage instead of the record, so they can also
 * serve lists held elsewhere.
 */
#include "debug_server_options.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "fntrace.h"

namespace {

DebugStartupOptions s_options;

const u32 PROBE_SET_1[] = {0x80044580, 0x80044C80, 0x80044CB0, 0x80044CDC, 0x80044D10,
                           0x80044D18, 0x80044DA4, 0x80044E58, 0x80044EC8};
const u32 PROBE_SET_2[] = {0x80044580, 0x800440A0, 0x80044120, 0x80044154,
                           0x800441A8, 0x800441C0, 0x80044268, 0x80044DA4};
const u32 PROBE_SET_3[] = {0x8006A52C, 0x8006A564, 0x8006A57C, 0x8006A590,
                           0x8006A5B4, 0x8006A610, 0x8006A69C, 0x8006A6B8};
const u32 PROBE_SET_4[] = {0x8006A608, 0x80023094, 0x80053E10, 0x800440A0, 0x80044580,
                           0x800441A8, 0x80052F98, 0x800444EC, 0x80044DA4};
const u32 PROBE_SET_5[] = {0x8006AAF0, 0x8006AB58, 0x8006ACE0, 0x8006A52C,
                           0x8006A608, 0x8006AE90, 0x8006AD20, 0x80044580};

const char *env(const char *name) { return std::getenv(name); }

void read_pad_type() {
    const char *text = env("PSX_DEBUG_INITIAL_PAD_TYPE");
    if (!text) return;
    char *end = nullptr;
    const long type = std::strtol(text, &end, 0);
    // An empty or non-numeric text leaves end at text, and trailing characters leave *end set, so
    // "1x" is refused like "3". Base 0 lets "0x1" pass as 1. A refusal keeps initial_pad_type at
    // its default of -1.
    if (end == text || *end || type < 0 || type > 2) {
        std::fprintf(stderr, "vexilcast: invalid PSX_DEBUG_INITIAL_PAD_TYPE='%s' (expected 0, 1, or 2)\n", text);
        return;
    }
    s_options.initial_pad_type = static_cast<int>(type);
    std::printf("vexilcast: debug cold-boot pad type=%ld\n", type);
}

void read_watch_range() {
    const char *text = env("PSX_READ_WATCH");
    if (!text) return;
    // The text is cut at the comma below, and the string from getenv must not be written to, hence
    // the copy. Anything after 63 characters is dropped.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s", text);
    char *comma = std::strchr(buffer, ',');
    if (!comma) return;
    *comma = '\0';
    const u32 lo = static_cast<u32>(std::strtoul(buffer, nullptr, 0));
    const u32 hi = static_cast<u32>(std::strtoul(comma + 1, nullptr, 0));
    s_options.read_watch_lo = lo;
    s_options.read_watch_hi = hi;
    // The bounds are stored even when they are equal or reversed, but then the watch stays
    // inactive: "0x200,0x100" gives 0 here.
    s_options.read_watch_active = lo < hi;
}

void read_probes() {
    const char *intro = env("PSX_ND_INTRO_PROBE");
    const char *list = env("PSX_PC_PROBE");
    // Judged by the first character alone: "3" picks set 3, while "", "0" and also "0x3" count as
    // off.
    const bool intro_on = intro && intro[0] && intro[0] != '0';
    // This asks whether the variables exist, not whether they are on, so an intro value of "0"
    // without a list still resets the count and sets the sample limit, yet arms nothing.
    if (!intro && !list) return;
    s_options.pc_probe_count = 0;
    s_options.pc_probe_sample_limit = 48;
    // The built-in set goes in first and the list gets the slots left over: after set 1 with its
    // nine addresses, seven of the 16 remain.
    if (intro_on)
        debug_pc_probe_add_set(s_options.pc_probe_pcs, &s_options.pc_probe_count,
                               static_cast<int>(std::strtol(intro, nullptr, 0)));
    if (list) debug_pc_probe_add_list(s_options.pc_probe_pcs, &s_options.pc_probe_count, list);
    if (s_options.pc_probe_count > 0) {
        s_options.pc_probe_armed = 1;
        std::printf("vexilcast: pc_probe armed (%d pcs)\n", s_options.pc_probe_count);
    }
}

void read_cycle_watch() {
    const char *text = env("PSX_CYC_WATCH");
    if (!text) return;
    char *end = nullptr;
    s_options.cyc_watch_pc = static_cast<u32>(std::strtoul(text, &end, 0));
    // The dash must follow the first number directly: "0x80010000-0x80010040" fills both fields,
    // and a lone address leaves the end at 0.
    s_options.cyc_watch_end = end && *end == '-' ? static_cast<u32>(std::strtoul(end + 1, nullptr, 0)) : 0;
    long hits = 16;
    if (const char *n = env("PSX_CYC_WATCH_N")) hits = std::strtol(n, nullptr, 0);
    // Text that is no number reads as 0 and so becomes 1 hit, and 5000 becomes 1024.
    s_options.cyc_watch_max_hits = static_cast<u32>(hits < 1 ? 1 : hits > 1024 ? 1024 : hits);
    s_options.cyc_watch_armed = 1;
    std::printf("vexilcast: cyc_watch armed from boot pc=0x%08X end=0x%08X n=%u\n", s_options.cyc_watch_pc,
                s_options.cyc_watch_end, s_options.cyc_watch_max_hits);
}

void read_fn_filter() {
    // The open range is set first, so each early return below leaves the filter off with full
    // bounds and never half a range.
    s_options.fn_filter_on = 0;
    s_options.fn_filter_lo = 0;
    s_options.fn_filter_hi = 0xFFFFFFFFu;
    const char *text = env("PSX_FN_FILTER");
    if (!text) return;
    char *end = nullptr;
    const u32 lo = static_cast<u32>(std::strtoul(text, &end, 0));
    if (end == text) return;
    while (*end == ' ' || *end == '\t') ++end;
    // strchr also finds the terminating zero of its set, so the end of the text needs its own
    // test; without it, ++end would step past the string.
    if (!std::strchr(":;,-", *end) || !*end) return;
    ++end;
    char *after = nullptr;
    const u32 hi = static_cast<u32>(std::strtoul(end, &after, 0));
    if (after == end || lo >= hi) return;
    s_options.fn_filter_lo = lo;
    s_options.fn_filter_hi = hi;
    s_options.fn_filter_on = 1;
}

void read_wtrace_boot_ranges() {
    s_options.wtrace_env_ranges = 0;
    s_options.wtrace_env_error[0] = '\0';
    const char *text = env("PSX_WTRACE_BOOT_RANGES");
    if (!text) return;
    char error[96];
    const int count = debug_parse_wtrace_boot_ranges(text, error, sizeof error);
    // The reason goes to the output and into the record, where it can still be read later. The
    // error buffer holds text only after a refusal, so it must not be read on the success path.
    if (count < 0) {
        std::printf("vexilcast: PSX_WTRACE_BOOT_RANGES refused (%s); no extra write-ring ranges armed\n", error);
        std::snprintf(s_options.wtrace_env_error, sizeof s_options.wtrace_env_error, "%s", error);
        return;
    }
    s_options.wtrace_env_ranges = count;
}

}  // namespace

void debug_pc_probe_add(u32 *pcs, int *count, u32 pc) {
    // Dropping the top three bits makes 0x80044580, 0xA0044580 and 0x00044580 the same entry,
    // 0x00044580, so the duplicate test below works on one form.
    pc &= 0x1FFFFFFFu;
    if (pc == 0) return;
    for (int i = 0; i < *count; ++i)
        if (pcs[i] == pc) return;
    if (*count >= DEBUG_PC_PROBE_SLOTS) return;
    pcs[(*count)++] = pc;
}

void debug_pc_probe_add_list(u32 *pcs, int *count, const char *text) {
    // strtok_r writes into the text it splits, so it works on a copy. Text past 511 characters is
    // lost, which can shorten the last address.
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, "%s", text);
    char *rest = nullptr;
    // A piece that is not a number reads as 0, which debug_pc_probe_add drops.
    for (char *piece = strtok_r(buffer, ", \t\n", &rest); piece; piece = strtok_r(nullptr, ", \t\n", &rest))
        debug_pc_probe_add(pcs, count, static_cast<u32>(std::strtoul(piece, nullptr, 0)));
}

void debug_pc_probe_add_set(u32 *pcs, int *count, int choice) {
    const u32 *set = PROBE_SET_1;
    std::size_t size = std::size(PROBE_SET_1);
    if (choice == 2) set = PROBE_SET_2, size = std::size(PROBE_SET_2);
    if (choice == 3) set = PROBE_SET_3, size = std::size(PROBE_SET_3);
    if (choice == 4) set = PROBE_SET_4, size = std::size(PROBE_SET_4);
    if (choice == 5) set = PROBE_SET_5, size = std::size(PROBE_SET_5);
    // Going through debug_pc_probe_add lets a set join addresses already held without taking a
    // slot twice.
    for (std::size_t i = 0; i < size; ++i) debug_pc_probe_add(pcs, count, set[i]);
}

int debug_parse_wtrace_boot_ranges(const char *text, char *error, int error_capacity) {
    constexpr int MAX_RANGES = 8;
    int count = 0;
    const char *at = text;
    auto blanks = [&] {
        while (*at == ' ' || *at == '\t') ++at;
    };
    auto hex = [&](u32 *value) {
        blanks();
        // Without this test strtoul would also accept a sign or a line feed, or report no digits
        // as 0. A "0x" prefix still passes, since base 16 allows it.
        if (!std::isxdigit(static_cast<unsigned char>(*at))) return false;
        char *end = nullptr;
        *value = static_cast<u32>(std::strtoul(at, &end, 16));
        at = end;
        blanks();
        return true;
    };
    blanks();
    while (*at) {
        // Tested only when more text follows, so eight ranges with a trailing comma still pass and
        // a ninth is refused.
        if (count == MAX_RANGES) {
            std::snprintf(error, static_cast<std::size_t>(error_capacity), "more than %d ranges", MAX_RANGES);
            return -1;
        }
        u32 lo = 0, hi = 0;
        // Each part runs only if the one before succeeded. The step past a character that is not
        // '-' does no harm, because the cursor is not read again before the return.
        const bool shaped = hex(&lo) && *at++ == '-' && hex(&hi);
        if (!shaped) {
            std::snprintf(error, static_cast<std::size_t>(error_capacity), "range %d: expected hex lo-hi", count + 1);
            return -1;
        }
        // Compared without the segment bits: 80010000-A0020000 passes as 0x10000 below 0x20000,
        // while 80010000-A0010000 is refused as empty.
        if ((lo & 0x1FFFFFFFu) >= (hi & 0x1FFFFFFFu)) {
            std::snprintf(error, static_cast<std::size_t>(error_capacity), "range %d: hi must exceed lo (physical)",
                          count + 1);
            return -1;
        }
        ++count;
        if (*at == ',') ++at;
        else if (*at) {
            std::snprintf(error, static_cast<std::size_t>(error_capacity), "range %d: expected hex lo-hi", count + 1);
            return -1;
        }
        blanks();
    }
    return count;
}

void debug_server_apply_startup_options() {
    read_pad_type();
    if (const char *frame = env("PSX_RECORD_FRAME")) {
        // has_record_frame tells a requested frame 0 from no request. Text that is no number also
        // reads as frame 0.
        s_options.record_frame = std::strtoull(frame, nullptr, 0);
        s_options.has_record_frame = 1;
    }
    read_watch_range();
    read_probes();
    read_cycle_watch();
    // Trace storage order: the function-entry trace is armed after the write traces.
    fntrace_arm_from_env("PSX_FNTRACE_ARM");
    read_fn_filter();
    read_wtrace_boot_ranges();
    // Output to a pipe or file is buffered, so the flush makes the lines visible even if the
    // program stops early.
    std::fflush(stdout);
}

const DebugStartupOptions &debug_server_startup_options() { return s_options; }
