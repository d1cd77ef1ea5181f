/*
 * Records function dispatches and notices when the game itself begins to run. fntrace_record is
 * the centre: it calls the installed hooks, writes the short rings, tests for the game's entry
 * and, if the address is armed, adds an entry to the large ring. The rings share one scheme: a
 * sequence number that keeps growing, taken modulo the ring size to find the slot. The arm
 * functions decide what the large ring takes, and the game-start functions keep the started flag
 * and its watch bit in agreement.
 */
#include "fntrace.h"

#include <cstdlib>

#include "dirty_ram.h"
#include "memory.h"
#include "psx_cycles.h"
#include "psx_dispatch.h"
#include "psx_ports.h"
#include "traps.h"

PsxDispTailEntry g_disp_tail[PSX_DISP_TAIL_ENTRIES];
u64 g_disp_tail_seq = 0;
PsxSpdomEntry g_spdom_ring[PSX_SPDOM_ENTRIES];
u64 g_spdom_seq = 0;
int g_insn_log_frozen = 0;
PsxFntraceEntry *g_fntrace_ring = nullptr;
u64 g_fntrace_seq = 0;

int g_fntrace_game_started = 0;
u32 g_fntrace_transfer_watch = 0;

namespace {

u32 s_game_entry_phys = 0;
u32 s_spdom_prev_sp = 0;
bool s_spdom_have_prev = false;
u64 s_last_flat = 0;
u32 s_arm_targets[PSX_FNTRACE_ARM_MAX];
u32 s_arm_count = 0;
int s_arm_record_all = 0;

// Allocated when tracing is first wanted, never on the dispatch path.
void ensure_entry_ring() {
    // calloc may fail and leave the pointer null; fntrace_record tests it before storing. The full
    // size is 4194304 entries of 36 bytes, 144 MiB.
    if (!g_fntrace_ring)
        g_fntrace_ring = static_cast<PsxFntraceEntry *>(std::calloc(PSX_FNTRACE_ENTRIES, sizeof(PsxFntraceEntry)));
}

// The variable is read once, at the first call. Unset, empty or starting with 0 means off, so 01
// is off too.
bool trace_all_env() {
    static const bool on = [] {
        const char *v = std::getenv("PSX_FNTRACE_ALL");
        const bool set = v && *v && v[0] != '0';
        if (set) ensure_entry_ring();
        return set;
    }();
    return on;
}

bool armed_for(u32 address) {
    for (u32 i = 0; i < s_arm_count; ++i)
        if (s_arm_targets[i] == address) return true;
    return false;
}

u32 parity_read_word(CPUState *ctx, u32 address) { return ctx->read_word(address); }

bool is_separator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == ';'; }

}  // namespace

void fntrace_record(CPUState *ctx, u32 address) {
    if (g_psx_hooks.dirty_break_dispatch) [[unlikely]]
        g_psx_hooks.dirty_break_dispatch(address, ctx);
    if (g_psx_hooks.mod_runtime_on_dispatch) g_psx_hooks.mod_runtime_on_dispatch(address);
    const u32 r29 = ctx->gpr[29];
    PsxDispTailEntry &tail = g_disp_tail[g_disp_tail_seq++ % PSX_DISP_TAIL_ENTRIES];
    tail = {psx_get_cycle_count(), address, ctx->gpr[31], r29};
    // Logs a stack pointer whose upper 16 bits changed: 0x801FFF00 to 0x801FFE00 is ignored,
    // 0x801FFF00 to 0x80200000 is logged. The first dispatch has nothing to compare with.
    if (s_spdom_have_prev && ((r29 ^ s_spdom_prev_sp) >> 16) != 0) {
        PsxSpdomEntry &e = g_spdom_ring[g_spdom_seq % PSX_SPDOM_ENTRIES];
        const u32 pcb = psx_peek_word_untraced(0x80000108u);
        e = {g_spdom_seq,
             psx_get_cycle_count(),
             s_spdom_prev_sp,
             r29,
             address,
             ctx->gpr[31],
             pcb ? psx_peek_word_untraced(pcb) : 0,
             psx_host_frame()};
        ++g_spdom_seq;
    }
    s_spdom_prev_sp = r29;
    s_spdom_have_prev = true;
    if (g_psx_hooks.text_xlate_on_dispatch) g_psx_hooks.text_xlate_on_dispatch(ctx, address);
    if (g_psx_hooks.parity_trace_is_armed && g_psx_hooks.parity_trace_record && g_psx_hooks.parity_trace_is_armed())
        g_psx_hooks.parity_trace_record(0, address, ctx->gpr[31], r29, address, parity_read_word, ctx);
    if (g_psx_bail_flattened != s_last_flat) {
        s_last_flat = g_psx_bail_flattened;
        psx_bail_record(g_debug_current_func_addr, r29, address, ctx->gpr[31]);
    }
    fntrace_maybe_mark_game_started(ctx, address);
    // The old value is kept so that the dispatch which sets the freeze can still be traced; the
    // large ring takes nothing from the next one on. The hooks and short rings above go on
    // regardless.
    const int was_frozen = g_insn_log_frozen;
    if ((address & 0x1FFFFFC0u) == 0) g_insn_log_frozen = 1;
    if (was_frozen) return;
    if (!(s_arm_record_all || trace_all_env() || (s_arm_count && armed_for(address))) || !g_fntrace_ring) return;
    g_fntrace_ring[g_fntrace_seq++ % PSX_FNTRACE_ENTRIES] = {
        psx_host_frame(), address, ctx->gpr[31], ctx->gpr[4], ctx->gpr[5], ctx->gpr[6], ctx->gpr[7], ctx->gpr[19], r29};
}

void fntrace_set_game_range(u32 entry) {
    g_fntrace_game_started = 0;
    s_game_entry_phys = entry & 0x1FFFFFFFu;
    fntrace_watch_set(FNTRACE_WATCH_GAME_START, s_game_entry_phys != 0);
}

// Restores only the flag and the watch bit; the clearing and hooks of fntrace_mark_game_started do
// not run.
void fntrace_restore_game_started(int started) {
    g_fntrace_game_started = started ? 1 : 0;
    fntrace_watch_set(FNTRACE_WATCH_GAME_START, !started && s_game_entry_phys != 0);
}

void fntrace_mark_game_started(CPUState *ctx) {
    g_fntrace_game_started = 1;
    fntrace_watch_set(FNTRACE_WATCH_GAME_START, false);
    dirty_ram_clear_image_baseline();
    memory_clear_low_boot_scratch();
    if (g_psx_hooks.cdrom_notify_game_started) g_psx_hooks.cdrom_notify_game_started();
    if (g_psx_hooks.boot_state_trigger_capture) g_psx_hooks.boot_state_trigger_capture(ctx);
}

// The exact entry is compared without its segment bits; failing that, a dispatch into registered
// game text that passes the native check counts as the start too.
void fntrace_maybe_mark_game_started(CPUState *ctx, u32 address) {
    if (g_fntrace_game_started || s_game_entry_phys == 0) return;
    if ((address & 0x1FFFFFFFu) == s_game_entry_phys ||
        (dirty_ram_text_image_registered() && psx_game_address_in_text(address) && psx_game_text_native_ok(address)))
        fntrace_mark_game_started(ctx);
}

void fntrace_arm(u32 address) {
    if (address == 0) {
        fntrace_arm_clear();
        return;
    }
    ensure_entry_ring();
    if (address == 0xFFFFFFFFu) {
        s_arm_record_all = 1;
        return;
    }
    if (armed_for(address) || s_arm_count >= PSX_FNTRACE_ARM_MAX) return;
    s_arm_targets[s_arm_count++] = address;
}

void fntrace_arm_clear() {
    s_arm_count = 0;
    s_arm_record_all = 0;
}

u32 fntrace_arm_count() { return s_arm_count; }

u32 fntrace_arm_get(u32 index) { return index < s_arm_count ? s_arm_targets[index] : 0; }

int fntrace_record_all() { return s_arm_record_all; }

void fntrace_arm_from_env(const char *name) {
    const char *text = name ? std::getenv(name) : nullptr;
    if (!text) return;
    const char *p = text;
    while (*p) {
        if (is_separator(*p)) {
            ++p;
            continue;
        }
        // Setting 0x20 folds letters to lower case. A terminator becomes a space, which matches no
        // letter, so the test stops before reading past the end.
        if ((p[0] | 0x20) == 'a' && (p[1] | 0x20) == 'l' && (p[2] | 0x20) == 'l') {
            if (p[3] == '\0' || is_separator(p[3])) {
                fntrace_arm(0xFFFFFFFFu);
                p += 3;
                continue;
            }
        }
        char *end = nullptr;
        // Base 0 accepts 0x80010000, decimal, and octal after a leading 0. A value of 0 reaches
        // fntrace_arm as a clear and drops what the text armed before it.
        const unsigned long long value = std::strtoull(p, &end, 0);
        if (end != p && (*end == '\0' || is_separator(*end))) {
            fntrace_arm(u32(value));
            p = end;
            continue;
        }
        while (*p && !is_separator(*p)) ++p;
    }
}

void fntrace_clear() { g_fntrace_seq = 0; }

u32 fntrace_dispatch_tail(u32 *addresses, u32 max, u64 *total) {
    if (total) *total = g_disp_tail_seq;
    const u64 available = g_disp_tail_seq < PSX_DISP_TAIL_ENTRIES ? g_disp_tail_seq : PSX_DISP_TAIL_ENTRIES;
    const u32 n = u32(available < max ? available : max);
    // With g_disp_tail_seq at 130, i = 0 reads slot 129 % 128 = 1 and i = 1 reads slot 0.
    for (u32 i = 0; i < n; ++i) addresses[i] = g_disp_tail[(g_disp_tail_seq - 1 - i) % PSX_DISP_TAIL_ENTRIES].address;
    return n;
}

u32 parity_host_frame() { return psx_host_frame(); }

u64 parity_host_cycle() { return psx_get_cycle_count(); }
