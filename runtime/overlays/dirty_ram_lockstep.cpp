// Lockstep record and replay over one shared trace of guest memory accesses.
#include "dirty_ram_lockstep.h"

#include <cstring>
#include <iterator>

#include "dirty_ram_interp.h"
#include "dirty_ram_json.h"
#include "memory.h"
#include "psx_cycles.h"
#include "psx_interrupts.h"
#include "psx_memory.h"
#include "psx_ports.h"

// Checks compiled code against the interpreter by recording the guest memory accesses of a
// compiled run and replaying the interpreter over that list. Replayed reads get their values from
// the trace, and replayed writes are compared with it. Three users share the one trace and
// g_ls_mode (0 idle, 1 record, 2 replay): the shadow, the block check and the function check, so
// their entry points test each other's state before recording. The block check runs from leader to
// leader. The function check runs from ls_func_enter through the first leader to ls_func_exit, and
// also compares the final registers.
int g_ls_dirty_observe = 0;
// Address of the instruction being replayed. replay_step sets it before executing, and
// note_mismatch copies it as the place of the mismatch.
u32 g_ls_cur_pc = 0;

namespace {

LsTraceEntry s_ls_trace[LS_TRACE_ENTRIES];
u32 s_ls_trace_n = 0;
u32 s_ls_trace_idx = 0;
// Set when an access found the trace full. What is stored is then a mere prefix, so the checks
// refuse to judge a run by it.
bool s_ls_overflow = false;
bool s_ls_unreplayable = false;
bool s_ls_mismatch = false;
// Set when the replay asks for an access beyond the end of the trace. This is separate from
// s_ls_mismatch and leaves the s_ls_m_ fields at zero.
bool s_ls_replay_done = false;
s32 s_ls_m_kind = 0;
u32 s_ls_m_pc = 0, s_ls_m_addr = 0, s_ls_m_exp = 0, s_ls_m_act = 0;

int s_ls_shadow_owner = 0;  // 0 none, 1 recording, 2 replaying
bool s_ls_shadow_saw_exception = false;

// Block check.
u32 s_ls_frame_lo = 0, s_ls_frame_hi = 0;
int s_ls_record_only = 0;
CPUState s_ls_R0;
u32 s_ls_block = 0;
// True while a block recording is open, from the leader that started it until the next leader
// closes it or the frame window is left.
bool s_ls_prev_valid = false;
// Holds the first divergence. Once found is set, the block check stops until ls_reset_for_boot
// clears it.
LsBlockDivergence s_ls_div{};
LsTraceEntry s_ls_div_trace[LS_DIV_TRACE_ENTRIES];
u32 s_ls_div_trace_n = 0;
// Position in the whole trace where the replay stood, so it can lie beyond the copied excerpt.
u32 s_ls_div_idx = 0;

// Function check.
u32 s_lsf_frame_lo = 0, s_lsf_frame_hi = 0;
int s_lsf_record_only = 0;
// Active spans enter to exit. Recording starts later, at the first leader reached in between, so a
// segment can end without having recorded anything.
bool s_lsf_active = false;
bool s_lsf_recording = false;
bool s_lsf_saw_irq = false;
u32 s_lsf_entry = 0;
// The address given to ls_func_enter, kept to match the exit. s_lsf_entry is the leader where
// recording really began, and the replay starts there.
u32 s_lsf_dispatch_entry = 0;
u32 s_lsf_frame = 0;
CPUState s_lsf_R0;
LsFuncDivergence s_lsf_div{};
LsTraceEntry s_lsf_div_trace[LS_DIV_TRACE_ENTRIES];
u32 s_lsf_div_trace_n = 0;
u32 s_lsf_div_idx = 0;

// The position in each table is the kind number stored in the divergence record, so entries can't
// be reordered without changing the numbers in the code. The two tables number the same causes
// differently: a wrong write value is 4 for blocks and 5 for functions.
constexpr const char *k_block_kinds[] = {"none",       "reg",        "hi",          "lo",
                                         "write-val",  "read-addr",  "write-addr",  "trace-exhausted",
                                         "compiled-extra-ops", "path-cap"};
constexpr const char *k_func_kinds[] = {"none",      "gpr",        "hi",         "lo",
                                        "pc",        "write-val",  "read-addr",  "write-addr",
                                        "trace-exhausted", "trace-leftover", "path-cap", "unsupported"};

// Compares addresses without their top three bits, so segment aliases match: 0x80012340 ^
// 0xA0012340 is 0x20000000, which the mask clears.
inline bool low29_eq(u32 a, u32 b) { return ((a ^ b) & 0x1FFFFFFFu) == 0; }

// Keeps the first mismatch. After it the replay runs on made-up values, so later ones would be
// consequences and not causes. Expected is the replay's side, actual the recorded one.
void note_mismatch(s32 kind, u32 addr, u32 expected, u32 actual) {
    if (s_ls_mismatch) return;
    s_ls_mismatch = true;
    s_ls_m_kind = kind;
    s_ls_m_pc = g_ls_cur_pc;
    s_ls_m_addr = addr;
    s_ls_m_exp = expected;
    s_ls_m_act = actual;
}

void clear_trace() {
    s_ls_trace_n = 0;
    s_ls_trace_idx = 0;
    s_ls_overflow = false;
    s_ls_unreplayable = false;
}

// Also rewinds the read position, which makes it the step that prepares a replay. The recorded
// entries and their flags stay.
void clear_mismatch() {
    s_ls_mismatch = false;
    s_ls_replay_done = false;
    s_ls_m_kind = 0;
    s_ls_m_pc = s_ls_m_addr = s_ls_m_exp = s_ls_m_act = 0;
    s_ls_trace_idx = 0;
}

void append(u8 kind, u32 addr, u32 size, u32 value) {
    if (s_ls_trace_n >= LS_TRACE_ENTRIES) {
        s_ls_overflow = true;
        return;
    }
    s_ls_trace[s_ls_trace_n++] = {kind, u8(size), addr, value};
}

bool block_check_active() { return s_ls_prev_valid; }

// What a replay changes outside the scratch context, put back afterwards.
struct ReplayScope {
    int mode = g_ls_mode;
    int replay = g_ls_replay_active;
    u32 seen = g_unsupported_seen;
    const char *reason = g_unsupported_reason;
    u32 insn = g_unsupported_insn;
    u32 pc = g_unsupported_pc;
    u64 aborts = g_dirty_ram_aborts;
    u32 func = g_debug_current_func_addr;
    u32 store_pc = g_debug_last_store_pc;
    DirtyRamLdDelayRecord slot{};
    ReplayScope() {
        dirty_ram_ld_delay_save(&slot);
        dirty_ram_ld_delay_discard();
        g_ls_mode = 2;
        g_ls_replay_active = 1;
    }
    ~ReplayScope() {
        g_ls_mode = mode;
        g_ls_replay_active = replay;
        g_unsupported_seen = seen;
        g_unsupported_reason = reason;
        g_unsupported_insn = insn;
        g_unsupported_pc = pc;
        g_dirty_ram_aborts = aborts;
        g_debug_current_func_addr = func;
        g_debug_last_store_pc = store_pc;
        dirty_ram_ld_delay_restore(&slot);
    }
};

struct Step {
    u32 next;
    bool transfer;
    bool refused;
    u32 word;
};

// Runs one instruction on the scratch context. The refusal flag is cleared first because it is
// tested afterwards, and it is tested before r because a refusal leaves no address to continue at.
// Otherwise the next address comes from c->pc after a transfer and from next in a straight line.
Step replay_step(CPUState *c, u32 pc) {
    g_ls_cur_pc = pc;
    g_unsupported_seen = 0;
    const u32 word = fetch_word(pc);
    u32 next = pc + 4;
    const int r = exec_one_fetched(c, pc, word, &next);
    if (g_unsupported_seen) return {pc, false, true, word};
    return {r ? c->pc : next, r != 0, false, word};
}

// Turns the hooks' mismatch code into a position in k_block_kinds.
s32 block_kind_of_mismatch() {
    switch (s_ls_m_kind) {
        case LS_MISMATCH_READ_ADDR: return 5;
        case LS_MISMATCH_WRITE_ADDR: return 6;
        case LS_MISMATCH_WRITE_VAL: return 4;
        default: return 7;
    }
}

// Same mapping for k_func_kinds, whose numbers differ.
s32 func_kind_of_mismatch() {
    switch (s_ls_m_kind) {
        case LS_MISMATCH_READ_ADDR: return 6;
        case LS_MISMATCH_WRITE_ADDR: return 7;
        case LS_MISMATCH_WRITE_VAL: return 5;
        default: return 8;
    }
}

// Copies the start of the trace, since a later recording overwrites the shared buffer.
u32 copy_excerpt(LsTraceEntry *out) {
    const u32 n = s_ls_trace_n < LS_DIV_TRACE_ENTRIES ? s_ls_trace_n : LS_DIV_TRACE_ENTRIES;
    std::memcpy(out, s_ls_trace, n * sizeof(LsTraceEntry));
    return n;
}

// Replays the block recorded at s_ls_block up to the new leader.
void block_replay(u32 leader) {
    CPUState scratch = s_ls_R0;
    {
        const ReplayScope scope;
        clear_mismatch();
        // Sets the top address bit, so a leader given as 0x00012340 is replayed from 0x80012340.
        u32 pc = s_ls_block | 0x80000000u;
        for (u32 i = 0; i < LS_BLOCK_REPLAY_MAX; ++i) {
            const Step s = replay_step(&scratch, pc);
            // A refusal, a transfer or the step limit ends the replay without counting as a
            // divergence, and accesses left in the trace are not reported either. Registers are
            // not compared here, hence reg stays -1.
            if (s.refused || s_ls_mismatch || s_ls_replay_done || s.transfer) break;
            pc = s.next;
            if (low29_eq(pc, leader)) break;
        }
    }
    ++s_ls_div.blocks_checked;
    if ((s_ls_mismatch || s_ls_replay_done) && !s_ls_div.found) {
        s_ls_div.found = 1;
        // Running out of trace records no mismatch, so this kind 7 comes with pc, addr, expected
        // and actual all zero.
        s_ls_div.kind = s_ls_mismatch ? block_kind_of_mismatch() : 7;
        s_ls_div.frame = psx_host_frame();
        s_ls_div.block = s_ls_block;
        s_ls_div.pc = s_ls_m_pc;
        s_ls_div.addr = s_ls_m_addr;
        s_ls_div.expected = s_ls_m_exp;
        s_ls_div.actual = s_ls_m_act;
        s_ls_div.reg = -1;
        s_ls_div_trace_n = copy_excerpt(s_ls_div_trace);
        s_ls_div_idx = s_ls_trace_idx;
    }
}

void func_divergence(s32 kind, u32 frame, u32 entry, u32 pc, u32 addr, u32 expected, u32 actual, s32 reg, s32 steps) {
    if (s_lsf_div.found) return;
    s_lsf_div.found = 1;
    s_lsf_div.kind = kind;
    s_lsf_div.frame = frame;
    s_lsf_div.entry = entry;
    s_lsf_div.pc = pc;
    s_lsf_div.addr = addr;
    s_lsf_div.expected = expected;
    s_lsf_div.actual = actual;
    s_lsf_div.reg = reg;
    s_lsf_div.trace_ops = s_ls_trace_n;
    s_lsf_div.replay_ops = s_ls_trace_idx;
    s_lsf_div.steps = steps;
    s_lsf_div_trace_n = copy_excerpt(s_lsf_div_trace);
    s_lsf_div_idx = s_ls_trace_idx;
}

// ctx is the context after the compiled run.
void lsf_replay_and_compare(CPUState *ctx, u32 frame, u32 entry) {
    CPUState scratch = s_lsf_R0;
    // A normal return leaves the resume cell 0: the interpreter then ends at the return address.
    const u32 stop = ctx->pc ? ctx->pc : ctx->gpr[31];
    s32 steps = 0;
    bool refused = false, capped = false;
    u32 refused_pc = 0, refused_word = 0, end_pc = 0;
    {
        const ReplayScope scope;
        clear_mismatch();
        u32 pc = entry;
        for (;;) {
            // The stop address may be passed several times, as in a loop or recursion, so it ends
            // the replay only once all recorded accesses are used up. Requiring one step lets a
            // segment that stops at its own entry run at all.
            if (steps >= 1 && stop != 0 && low29_eq(pc, stop) && s_ls_trace_idx == s_ls_trace_n) break;
            if (steps >= LS_FUNC_REPLAY_MAX) {
                capped = true;
                break;
            }
            const Step s = replay_step(&scratch, pc);
            if (s.refused) {
                refused = true;
                refused_pc = pc;
                refused_word = s.word;
                break;
            }
            ++steps;
            pc = s.next;
            // Address 0 ends the run as well. It is the one way out of this loop that can lead to
            // the trace-leftover and pc verdicts below, because the normal stop already demands a
            // consumed trace and a matching address.
            if (s_ls_mismatch || s_ls_replay_done || pc == 0) break;
        }
        end_pc = pc;
    }
    ++s_lsf_div.segments_checked;
    // The verdicts go from cause to effect: a mismatched access feeds zero into the replay, so the
    // registers would differ too and hide where it started.
    if (s_ls_mismatch)
        return func_divergence(func_kind_of_mismatch(), frame, entry, s_ls_m_pc, s_ls_m_addr, s_ls_m_exp, s_ls_m_act, -1,
                               steps);
    if (refused) return func_divergence(11, frame, entry, refused_pc, 0, 0, refused_word, -1, steps);
    if (capped) return func_divergence(10, frame, entry, end_pc, 0, 0, 0, -1, steps);
    if (s_ls_replay_done) return func_divergence(8, frame, entry, end_pc, 0, s_ls_trace_idx, s_ls_trace_n, -1, steps);
    if (s_ls_trace_idx != s_ls_trace_n)
        return func_divergence(9, frame, entry, end_pc, 0, s_ls_trace_idx, s_ls_trace_n, -1, steps);
    if (!low29_eq(end_pc, stop)) return func_divergence(4, frame, entry, end_pc, 0, end_pc, stop, -1, steps);
    // Starts at 1 because register 0 is constant zero on MIPS. The lowest differing register is
    // the one reported.
    for (s32 r = 1; r < 32; ++r)
        if (scratch.gpr[r] != ctx->gpr[r])
            return func_divergence(1, frame, entry, end_pc, 0, scratch.gpr[r], ctx->gpr[r], r, steps);
    if (scratch.hi != ctx->hi) return func_divergence(2, frame, entry, end_pc, 0, scratch.hi, ctx->hi, -1, steps);
    if (scratch.lo != ctx->lo) return func_divergence(3, frame, entry, end_pc, 0, scratch.lo, ctx->lo, -1, steps);
}

void trace_json(DirtyRamJsonOut &out, const LsTraceEntry *trace, u32 n) {
    out.put(",\"trace\":[");
    // An element such as ,"W4:80010000=00000007" takes 23 characters, so a margin of 48 leaves
    // room for it and the closing text. That text closes both the list and the object the caller
    // opened.
    for (u32 i = 0; i < n && out.left() >= 48; ++i)
        out.put("%s\"%c%d:%08X=%08X\"", i ? "," : "", trace[i].kind ? 'W' : 'R', int(trace[i].size), trace[i].addr,
                trace[i].value);
    out.put("]}");
}

}  // namespace

// Recording passes the value through. Replay answers from the trace, so the interpreter sees what
// the compiled run saw even if memory has changed since. On a mismatch the position stays put. A
// wrong size or a write in this place is also reported as a read-address mismatch, so expected and
// actual can be equal.
u32 ls_read_hook(u32 addr, u32 size, u32 value) {
    if (g_ls_mode == 1) {
        append(0, addr, size, value);
        return value;
    }
    if (g_ls_mode != 2) return value;
    if (s_ls_trace_idx >= s_ls_trace_n) {
        s_ls_replay_done = true;
        return 0;
    }
    const LsTraceEntry &e = s_ls_trace[s_ls_trace_idx];
    if (e.kind == 0 && e.size == size && e.addr == addr) {
        ++s_ls_trace_idx;
        return e.value;
    }
    note_mismatch(LS_MISMATCH_READ_ADDR, addr, addr, e.addr);
    return 0;
}

void ls_write_hook(u32 addr, u32 size, u32 value) {
    if (g_ls_mode == 1) {
        append(1, addr, size, value);
        return;
    }
    if (g_ls_mode != 2) return;
    if (s_ls_trace_idx >= s_ls_trace_n) {
        s_ls_replay_done = true;
        return;
    }
    const LsTraceEntry &e = s_ls_trace[s_ls_trace_idx];
    if (e.kind == 1 && e.size == size && e.addr == addr) {
        // Advances before comparing the value, so after a wrong value the position is one past the
        // offending entry, while after a wrong address it is on it.
        ++s_ls_trace_idx;
        if (e.value != value) note_mismatch(LS_MISMATCH_WRITE_VAL, addr, value, e.value);
        return;
    }
    note_mismatch(LS_MISMATCH_WRITE_ADDR, addr, addr, e.addr);
}

// A counter rather than a flag, so begin and end pairs can nest. A surplus end is ignored.
void ls_suppress_begin() { ++g_ls_suppress_record; }

void ls_suppress_end() {
    if (g_ls_suppress_record > 0) --g_ls_suppress_record;
}

// Claims the shared trace, or returns false without touching it while any recording, replay or
// function segment is open.
bool ls_shadow_record_begin() {
    if (s_ls_shadow_owner != 0 || g_ls_mode != 0 || g_ls_replay_active || s_lsf_active || block_check_active())
        return false;
    clear_trace();
    clear_mismatch();
    s_ls_shadow_saw_exception = false;
    s_ls_shadow_owner = 1;
    g_ls_mode = 1;
    return true;
}

// True means the trace is complete and can be replayed. An exception during the recording doesn't
// make it false: it is handed out separately for the caller to weigh.
bool ls_shadow_record_end(u32 *n_out, int *saw_exception_out) {
    if (s_ls_shadow_owner != 1) return false;
    g_ls_mode = 0;
    s_ls_shadow_owner = 0;
    if (n_out) *n_out = s_ls_trace_n;
    if (saw_exception_out) *saw_exception_out = s_ls_shadow_saw_exception ? 1 : 0;
    return !s_ls_overflow && !s_ls_unreplayable;
}

void ls_shadow_record_unreplayable() {
    if (s_ls_shadow_owner == 1) s_ls_unreplayable = true;
}

void ls_note_exception_entry() {
    if (s_ls_shadow_owner == 1) s_ls_shadow_saw_exception = true;
    if (s_lsf_active) s_lsf_saw_irq = true;
}

// Replays whatever was recorded last, so it must come before another check records over the trace.
// Unlike ReplayScope it saves neither the refusal record nor the load-delay slot.
bool ls_shadow_replay_begin() {
    if (s_ls_shadow_owner != 0 || g_ls_mode != 0 || g_ls_replay_active || s_ls_overflow || s_ls_unreplayable) return false;
    clear_mismatch();
    s_ls_shadow_owner = 2;
    g_ls_replay_active = 1;
    g_ls_mode = 2;
    return true;
}

bool ls_shadow_replay_end(u32 *used_out, s32 *kind_out, u32 *pc_out, u32 *addr_out, u32 *exp_out, u32 *act_out) {
    if (s_ls_shadow_owner != 2) return false;
    // Success needs every recorded access to be consumed as well. With an exhausted or leftover
    // trace the result is false while the kind stays 0.
    const bool ok = !s_ls_mismatch && !s_ls_replay_done && s_ls_trace_idx == s_ls_trace_n;
    g_ls_mode = 0;
    g_ls_replay_active = 0;
    s_ls_shadow_owner = 0;
    if (used_out) *used_out = s_ls_trace_idx;
    if (kind_out) *kind_out = s_ls_m_kind;
    if (pc_out) *pc_out = s_ls_m_pc;
    if (addr_out) *addr_out = s_ls_m_addr;
    if (exp_out) *exp_out = s_ls_m_exp;
    if (act_out) *act_out = s_ls_m_act;
    return ok;
}

void ls_shadow_abort() {
    g_ls_mode = 0;
    g_ls_replay_active = 0;
    s_ls_shadow_owner = 0;
    s_ls_shadow_saw_exception = false;
}

u32 ls_trace_count() { return s_ls_trace_n; }
u32 ls_trace_consumed() { return s_ls_trace_idx; }
const LsTraceEntry *ls_trace_entries() { return s_ls_trace; }
bool ls_trace_overflowed() { return s_ls_overflow; }
bool ls_trace_unreplayable() { return s_ls_unreplayable; }

// Both ends are inside the window, and an upper end of 0 switches the check off. The function
// window works the same way.
void ls_set_window(u32 lo, u32 hi) {
    s_ls_frame_lo = lo;
    s_ls_frame_hi = hi;
}
void ls_set_record_only(int flag) { s_ls_record_only = flag ? 1 : 0; }
int ls_get_record_only() { return s_ls_record_only; }
void ls_func_set_window(u32 lo, u32 hi) {
    s_lsf_frame_lo = lo;
    s_lsf_frame_hi = hi;
}
void ls_func_set_record_only(int flag) { s_lsf_record_only = flag ? 1 : 0; }
int ls_func_get_record_only() { return s_lsf_record_only; }

// Called at block starts. During a function segment it just opens that recording, and the block
// check rests. Otherwise one call closes the block begun at the previous leader, replays it and
// opens the next.
void ls_at_leader(u32 pc, CPUState *ctx) {
    if (s_lsf_active) {
        if (!s_lsf_recording && !s_lsf_div.found && g_ls_mode == 0 && ctx) {
            s_lsf_R0 = *ctx;
            clear_trace();
            clear_mismatch();
            s_lsf_entry = pc | 0x80000000u;
            s_lsf_recording = true;
            g_ls_mode = 1;
        }
        return;
    }
    if (s_ls_frame_hi == 0 || s_ls_div.found || !ctx || g_ls_replay_active) return;
    if (s_ls_shadow_owner != 0) return;  // the shadow owns the trace
    const u32 frame = psx_host_frame();
    if (frame < s_ls_frame_lo || frame > s_ls_frame_hi) {
        // Leaving the window drops the open recording unchecked.
        if (s_ls_prev_valid) {
            g_ls_mode = 0;
            s_ls_prev_valid = false;
        }
        return;
    }
    if (s_ls_prev_valid) {
        // Recording must be off before the replay, because ReplayScope puts back the mode it
        // finds.
        g_ls_mode = 0;
        s_ls_prev_valid = false;
        if (s_ls_record_only) ++s_ls_div.blocks_checked;
        else if (!s_ls_overflow) block_replay(pc);
        if (s_ls_div.found) return;
    }
    // Tested after the pending block was settled, so observing stops new recordings without losing
    // the last one.
    if (g_ls_dirty_observe) return;
    const u32 phys = pc & PSX_PHYS_MASK;
    // Only blocks in main RAM from physical 0x10000 upward are recorded.
    if (phys <= 0xFFFFu || phys >= g_psx_ram_size) return;
    s_ls_R0 = *ctx;
    clear_trace();
    s_ls_block = pc;
    s_ls_prev_valid = true;
    // Switched on last, after the register snapshot and the empty trace are ready.
    g_ls_mode = 1;
}

// Arms a segment without recording yet. A dispatch met while one is active counts as a conflict,
// so segments don't nest. The skip counters show why a call wasn't checked, except for entries
// outside the RAM range, which are not counted.
void ls_func_enter(u32 entry, CPUState *ctx) {
    if (s_lsf_frame_hi == 0 || s_lsf_div.found || !ctx) return;
    if (g_ls_mode != 0 || g_ls_replay_active || s_lsf_active || s_ls_shadow_owner != 0) {
        ++s_lsf_div.skipped_conflict;
        return;
    }
    if (psx_get_in_exception()) {
        ++s_lsf_div.skipped_irq;
        return;
    }
    const u32 frame = psx_host_frame();
    if (frame < s_lsf_frame_lo || frame > s_lsf_frame_hi) {
        ++s_lsf_div.skipped_disabled;
        return;
    }
    const u32 phys = entry & PSX_PHYS_MASK;
    if (phys <= 0xFFFFu || phys >= g_psx_ram_size) return;
    s_lsf_active = true;
    s_lsf_recording = false;
    s_lsf_saw_irq = false;
    s_lsf_dispatch_entry = entry;
    s_lsf_frame = frame;
}

// Closes the segment before any test, so every early return leaves the check ready for the next
// enter. An exit for a different entry abandons the segment. One interrupted by an exception is
// skipped because the trace may hold the handler's accesses too.
void ls_func_exit(u32 entry, CPUState *ctx, int result) {
    if (!s_lsf_active) return;
    if (s_lsf_recording) g_ls_mode = 0;
    const bool recording = s_lsf_recording;
    s_lsf_active = false;
    s_lsf_recording = false;
    if (entry != s_lsf_dispatch_entry) {
        ++s_lsf_div.skipped_conflict;
        return;
    }
    if (!recording || result == 0 || !ctx) {
        ++s_lsf_div.skipped_unhandled;
        return;
    }
    if (s_lsf_saw_irq) {
        ++s_lsf_div.skipped_irq;
        return;
    }
    if (s_ls_overflow) {
        ++s_lsf_div.skipped_overflow;
        return;
    }
    if (s_lsf_record_only) {
        ++s_lsf_div.segments_checked;
        return;
    }
    lsf_replay_and_compare(ctx, s_lsf_frame, s_lsf_entry);
}

void ls_block_result(LsBlockDivergence *out) {
    if (out) *out = s_ls_div;
}
void ls_func_result(LsFuncDivergence *out) {
    if (out) *out = s_lsf_div;
}

const char *ls_block_kind_name(s32 kind) {
    return kind >= 0 && u32(kind) < std::size(k_block_kinds) ? k_block_kinds[kind] : "none";
}
const char *ls_func_kind_name(s32 kind) {
    return kind >= 0 && u32(kind) < std::size(k_func_kinds) ? k_func_kinds[kind] : "none";
}

// Returns the text length, or 0 with an empty buffer when the report doesn't fit. The fixed part
// leaves its object open for trace_json to close.
int ls_get_diverge_json(char *buf, std::size_t size) {
    DirtyRamJsonOut out(buf, size);
    const LsBlockDivergence &d = s_ls_div;
    out.put("{\"found\":%d,\"kind\":\"%s\",\"frame\":%u,\"block\":\"0x%08X\",\"pc\":\"0x%08X\",\"addr\":\"0x%08X\","
            "\"interp_expected\":\"0x%08X\",\"compiled_actual\":\"0x%08X\",\"reg\":%d,\"blocks_checked\":%llu,"
            "\"window\":[%u,%u],\"div_idx\":%u",
            d.found, ls_block_kind_name(d.kind), d.frame, d.block, d.pc, d.addr, d.expected, d.actual, d.reg,
            (unsigned long long)d.blocks_checked, s_ls_frame_lo, s_ls_frame_hi, s_ls_div_idx);
    trace_json(out, s_ls_div_trace, s_ls_div_trace_n);
    return out.finish();
}

int ls_get_func_json(char *buf, std::size_t size) {
    DirtyRamJsonOut out(buf, size);
    const LsFuncDivergence &d = s_lsf_div;
    out.put("{\"found\":%d,\"kind\":\"%s\",\"frame\":%u,\"entry\":\"0x%08X\",\"pc\":\"0x%08X\",\"addr\":\"0x%08X\","
            "\"interp_expected\":\"0x%08X\",\"compiled_actual\":\"0x%08X\",\"reg\":%d,\"segments_checked\":%llu,"
            "\"skipped_irq\":%llu,\"skipped_overflow\":%llu,\"skipped_unhandled\":%llu,\"skipped_conflict\":%llu,"
            "\"skipped_disabled\":%llu,\"window\":[%u,%u],\"trace_ops\":%u,\"replay_ops\":%u,\"steps\":%d,\"div_idx\":%u",
            d.found, ls_func_kind_name(d.kind), d.frame, d.entry, d.pc, d.addr, d.expected, d.actual, d.reg,
            (unsigned long long)d.segments_checked, (unsigned long long)d.skipped_irq,
            (unsigned long long)d.skipped_overflow, (unsigned long long)d.skipped_unhandled,
            (unsigned long long)d.skipped_conflict, (unsigned long long)d.skipped_disabled, s_lsf_frame_lo,
            s_lsf_frame_hi, d.trace_ops, d.replay_ops, d.steps, s_lsf_div_idx);
    trace_json(out, s_lsf_div_trace, s_lsf_div_trace_n);
    return out.finish();
}

void ls_reset_for_boot() {
    // Must be tested before the flags below are cleared. The mode is reset only when one of these
    // users had it open.
    if (s_ls_shadow_owner || s_lsf_recording || s_ls_prev_valid) {
        g_ls_mode = 0;
        g_ls_replay_active = 0;
    }
    clear_trace();
    clear_mismatch();
    s_ls_shadow_owner = 0;
    s_ls_shadow_saw_exception = false;
    s_ls_frame_lo = s_ls_frame_hi = 0;
    s_ls_record_only = 0;
    s_ls_block = 0;
    s_ls_prev_valid = false;
    s_ls_div = {};
    s_ls_div_trace_n = s_ls_div_idx = 0;
    s_lsf_frame_lo = s_lsf_frame_hi = 0;
    s_lsf_record_only = 0;
    s_lsf_active = s_lsf_recording = s_lsf_saw_irq = false;
    s_lsf_entry = s_lsf_dispatch_entry = s_lsf_frame = 0;
    s_lsf_div = {};
    s_lsf_div_trace_n = s_lsf_div_idx = 0;
    g_ls_dirty_observe = 0;
    g_ls_cur_pc = 0;
}

void ls_fill_core_hooks(PsxCoreHooks *hooks) {
    if (!hooks) return;
    hooks->ls_read_hook = ls_read_hook;
    hooks->ls_write_hook = ls_write_hook;
    hooks->ls_shadow_record_unreplayable = ls_shadow_record_unreplayable;
    hooks->ls_note_exception_entry = ls_note_exception_entry;
}
