// The environment options read when the debug server starts, so traces and
// overrides can be armed from the very first frame. Traces not in this build
// keep the parsed values here and arm nothing.
#pragma once

#include "psx_types.h"

inline constexpr int DEBUG_PC_PROBE_SLOTS = 16;

struct DebugStartupOptions {
    int initial_pad_type = -1;  // 0..2, -1 automatic
    int has_record_frame = 0;
    u64 record_frame = 0;
    int read_watch_active = 0;
    u32 read_watch_lo = 0, read_watch_hi = 0;
    u32 pc_probe_pcs[DEBUG_PC_PROBE_SLOTS] = {};
    int pc_probe_count = 0;
    int pc_probe_armed = 0;
    int pc_probe_sample_limit = 0;
    int cyc_watch_armed = 0;
    u32 cyc_watch_pc = 0, cyc_watch_end = 0, cyc_watch_max_hits = 16;
    int fn_filter_on = 0;
    u32 fn_filter_lo = 0, fn_filter_hi = 0xFFFFFFFFu;
    int wtrace_env_ranges = 0;
    char wtrace_env_error[96] = {};  // why PSX_WTRACE_BOOT_RANGES was refused
};

// Reads every option in order and prints its lines; called by debug_server_init.
void debug_server_apply_startup_options();
const DebugStartupOptions &debug_server_startup_options();

// PSX_WTRACE_BOOT_RANGES: up to 8 hexadecimal lo-hi ranges. The count, or -1
// with the refusal text in `error`.
int debug_parse_wtrace_boot_ranges(const char *text, char *error, int error_capacity);

// PC-probe address lists: each address masked to its physical form; 0 and
// addresses already held are skipped, and at most DEBUG_PC_PROBE_SLOTS kept.
void debug_pc_probe_add(u32 *pcs, int *count, u32 pc);
// Pieces split at commas, blanks, tabs and line feeds, read with base detection.
void debug_pc_probe_add_list(u32 *pcs, int *count, const char *text);
// The built-in set: 2..5 choose those sets, anything else set 1.
void debug_pc_probe_add_set(u32 *pcs, int *count, int choice);
