/*
 * Emulates the three root counters, both as registers from 0x1F801100 and as a source of timed
 * interrupts. Cycles arrive through timers_advance, which only adds them to a lag while no counter
 * can reach its target or wrap; otherwise it counts them and works out the next quiet span.
 * Register accesses and snapshot saves count the lag first, so they see exact values. Whatever
 * changes a counter outside that path also clears s_quiet_known, because the old span no longer
 * holds.
 */
#include "timers.h"

#include <cstdio>
#include <cstring>

#include <fmt/core.h>

#include "host_time.h"
#include "psx_interrupts.h"
#include "psx_ports.h"

u64 g_timer_irq_fired[3] = {};
int g_psx_timers_lag = 1;

namespace {

struct Timer {
    u16 count;
    u32 mode;
    u16 target;
    u32 toggle;
};

constexpr u32 MODE_RESET_ON_TARGET = 1u << 3;
constexpr u32 MODE_IRQ_TARGET = 1u << 4;
constexpr u32 MODE_IRQ_WRAP = 1u << 5;
constexpr u32 MODE_REPEAT = 1u << 6;
constexpr u32 MODE_TOGGLE = 1u << 7;
constexpr u32 MODE_CLOCK_8 = 1u << 8;
constexpr u32 MODE_CLOCK_9 = 1u << 9;
constexpr u32 MODE_IRQ_IDLE = 1u << 10;
constexpr u32 MODE_REACHED_TARGET = 1u << 11;
constexpr u32 MODE_REACHED_WRAP = 1u << 12;
constexpr u32 TIMER_IRQ[3] = {4, 5, 6};

Timer timers[3];
// Cycles left over below one tick of a divided clock, carried into the next advance.
u32 timer_frac[3];

// Never 0, because the result is used as a divisor.
u32 line_cycles() { return g_psx_hblank_cycles ? g_psx_hblank_cycles : 1u; }

// Guest cycles per tick of the counter's clock source.
u32 clock_divider(int i) {
    const u32 mode = timers[i].mode;
    if (i == 0 && (mode & MODE_CLOCK_8)) return 5u;
    if (i == 1 && (mode & MODE_CLOCK_8)) return line_cycles();
    if (i == 2 && (mode & MODE_CLOCK_9)) return 8u;
    return 1u;
}

void fire(int i) {
    Timer &t = timers[i];
    ++g_timer_irq_fired[i];
    bool raised = true;
    // In toggle mode every second event raises the interrupt. A mode write sets toggle to 0, so
    // the first event raises it and the second only sets the idle bit again.
    if (t.mode & MODE_TOGGLE) {
        t.toggle ^= 1u;
        raised = t.toggle != 0;
        if (raised) {
            t.mode &= ~MODE_IRQ_IDLE;
            psx_irq_raise(TIMER_IRQ[i], 0);
        } else {
            t.mode |= MODE_IRQ_IDLE;
        }
    } else {
        t.mode &= ~MODE_IRQ_IDLE;
        psx_irq_raise(TIMER_IRQ[i], 0);
        t.mode |= MODE_IRQ_IDLE;
    }
    psx_event_record(PSX_EVENT_ISTAT_RAISE, int(TIMER_IRQ[i]), raised ? 1u : 0u);
    // A one-shot counter stays silent until its mode is written again.
    if (!(t.mode & MODE_REPEAT)) t.mode &= ~(MODE_IRQ_TARGET | MODE_IRQ_WRAP);
}

// Cycles handed to the counters but not yet counted. They stay below
// s_quiet, the cycles before any counter would reach its target or wrap at
// the line length s_lag_line, so counting them in one go when something
// looks gives what counting each advance as it came gives.
u32 s_lag = 0;
u32 s_quiet = 0;
u32 s_lag_line = 0;
int s_quiet_known = 0;

// Moves to the nearest of target, wrap and the end of the ticks, so a long advance misses no
// event. From 0xFFFE with target 2 and 5 ticks, the steps are 2 to the wrap, 2 to the target and 1
// beyond it.
[[gnu::noinline]] void count_ticks_stepping(int i, u32 ticks) {
    Timer &t = timers[i];
    while (ticks > 0) {
        const u32 c = t.count;
        const u32 to_wrap = 0x10000u - c;
        // A counter standing on its target has a full lap to go. A distance of 0 would make a step
        // of 0, and the loop would not end.
        const u32 to_target = c == t.target ? 0x10000u : ((u32(t.target) - c) & 0xFFFFu);
        u32 step = ticks;
        if (to_target < step) step = to_target;
        if (to_wrap < step) step = to_wrap;
        t.count = u16(c + step);
        ticks -= step;
        if (step == to_target) {
            t.mode |= MODE_REACHED_TARGET;
            if (t.mode & MODE_IRQ_TARGET) fire(i);
            if (t.mode & MODE_RESET_ON_TARGET) t.count = 0;
        }
        if (step == to_wrap) {
            t.mode |= MODE_REACHED_WRAP;
            if (t.mode & MODE_IRQ_WRAP) fire(i);
        }
    }
}

// Most advances reach neither the target nor the wrap: those only count.
inline void count_ticks(int i, u32 ticks) {
    Timer &t = timers[i];
    const u32 c = t.count;
    const u32 to_target = c == t.target ? 0x10000u : ((u32(t.target) - c) & 0xFFFFu);
    // Both tests are strict, so landing exactly on the target or the wrap takes the stepping path,
    // which sets the flags.
    if (ticks < to_target && ticks < 0x10000u - c) [[likely]] {
        t.count = u16(c + ticks);
        return;
    }
    count_ticks_stepping(i, ticks);
}

// Register index 0 count, 1 mode, 2 target; -1 for unmapped addresses.
int decode(u32 address, int *which) {
    // For 0x1F801114 the offset is 0x14, which gives counter 1 and register 1, its mode. Unaligned
    // addresses and the fourth word of each block are refused, and then which is not written.
    if (address < 0x1F801100u || address > 0x1F80112Fu) return -1;
    const u32 off = address - 0x1F801100u;
    if (off & 3u) return -1;
    const u32 reg = (off & 0xFu) >> 2;
    if (reg > 2) return -1;
    *which = int(off >> 4);
    return int(reg);
}

void count_cycles(u32 n, u32 line) {
    // Counter 0: dot clock.
    if (timers[0].mode & MODE_CLOCK_8) {
        // The remainder carries over: 3 left from before plus 9 new cycles make 12, which is 2
        // ticks with 2 left. The 64-bit sum cannot overflow.
        const u64 r = u64(timer_frac[0]) + n;
        timer_frac[0] = u32(r % 5u);
        count_ticks(0, u32(r / 5u));
    } else {
        count_ticks(0, n);
    }
    // Counter 1: horizontal blank.
    if (timers[1].mode & MODE_CLOCK_8) {
        const u64 r = u64(timer_frac[1]) + n;
        timer_frac[1] = u32(r % line);
        count_ticks(1, u32(r / line));
    } else {
        count_ticks(1, n);
    }
    // Counter 2: system clock / 8.
    if (timers[2].mode & MODE_CLOCK_9) {
        const u64 r = u64(timer_frac[2]) + n;
        timer_frac[2] = u32(r & 7u);
        count_ticks(2, u32(r >> 3));
    } else {
        count_ticks(2, n);
    }
}

// Cycles from now before count_ticks would step any counter: its ticks reach
// the target or the wrap once frac + n reaches ticks * divider.
u32 quiet_cycles(u32 line) {
    u64 best = PSX_NO_EVENT;
    for (int i = 0; i < 3; ++i) {
        const Timer &t = timers[i];
        const u32 c = t.count;
        const u32 to_wrap = 0x10000u - c;
        const u32 to_target = c == t.target ? 0x10000u : ((u32(t.target) - c) & 0xFFFFu);
        const u32 m = to_target < to_wrap ? to_target : to_wrap;
        // With 10 ticks to go at 8 cycles each and 3 cycles already held, the event is 77 cycles
        // away.
        u64 cycles = m;
        if (i == 0 && (t.mode & MODE_CLOCK_8)) cycles = u64(m) * 5u - timer_frac[0];
        else if (i == 1 && (t.mode & MODE_CLOCK_8)) cycles = u64(m) * line - timer_frac[1];
        else if (i == 2 && (t.mode & MODE_CLOCK_9)) cycles = u64(m) * 8u - timer_frac[2];
        if (cycles < best) best = cycles;
    }
    // Counter 0 alone limits the result to 0x10000 * 5, so the narrowing loses nothing.
    return u32(best);
}

[[gnu::noinline]] void count_lag_now() {
    const u32 n = s_lag;
    s_lag = 0;
    // The span was measured before these cycles were counted, so it shrinks by the same amount and
    // s_lag stays below it.
    s_quiet -= n;
    count_cycles(n, s_lag_line);
}

inline void count_lag() {
    if (s_lag != 0) count_lag_now();
}

[[gnu::noinline]] void count_advance(u32 n, u32 line) {
    // The older cycles are counted first, with the line length they arrived under.
    count_lag();
    count_cycles(n, line);
    s_quiet = quiet_cycles(line);
    s_lag_line = line;
    s_quiet_known = 1;
}

// A nearer interrupt must not wait for a deadline computed before it existed.
void timers_reschedule() {
    if (psx_in_device_service || g_psx_guest_time_frozen) return;
    const u64 old = psx_next_service_cycle;
    psx_cycles_compute_deadline();
    // Keeps the earlier of the two deadlines, so a register write cannot postpone a service
    // already due sooner.
    if (old < psx_next_service_cycle) psx_next_service_cycle = old;
}

void put16(u8 *p, u16 v) { p[0] = u8(v); p[1] = u8(v >> 8); }
void put32(u8 *p, u32 v) { for (int k = 0; k < 4; ++k) p[k] = u8(v >> (8 * k)); }
u16 get16(const u8 *p) { return u16(p[0] | (p[1] << 8)); }
u32 get32(const u8 *p) { return u32(p[0]) | (u32(p[1]) << 8) | (u32(p[2]) << 16) | (u32(p[3]) << 24); }

}  // namespace

void timers_init() {
    s_lag = 0;
    s_quiet_known = 0;
    std::memset(timers, 0, sizeof timers);
    std::memset(timer_frac, 0, sizeof timer_frac);
    std::memset(g_timer_irq_fired, 0, sizeof g_timer_irq_fired);
}

u32 timers_read(u32 address) {
    count_lag();
    int i = 0;
    const int reg = decode(address, &i);
    if (reg < 0) return 0;
    Timer &t = timers[i];
    if (reg == 0) return t.count;
    if (reg == 2) return t.target;
    const u32 mode = t.mode;
    // Reading the mode clears the reached flags, but the caller still gets them in the copy taken
    // before.
    t.mode &= ~(MODE_REACHED_TARGET | MODE_REACHED_WRAP);
    return mode;
}

void timers_write(u32 address, u32 value) {
    count_lag();
    int i = 0;
    const int reg = decode(address, &i);
    if (reg < 0) return;
    s_quiet_known = 0;
    Timer &t = timers[i];
    if (reg == 0) {
        t.count = u16(value);
    } else if (reg == 2) {
        t.target = u16(value);
    } else {
        // Only the low ten bits can be written. This also clears the reached flags and sets the
        // interrupt enables of a one-shot counter again.
        t.mode = (value & 0x3FFu) | MODE_IRQ_IDLE;
        t.count = 0;
        t.toggle = 0;
        timer_frac[i] = 0;
        psx_event_record(PSX_EVENT_MODE, int(TIMER_IRQ[i]), t.mode);
    }
    timers_reschedule();
}

void timers_advance(u32 n) {
    if (n == 0) return;
    const u32 line = line_cycles();
    // s_lag stays below s_quiet, so the subtraction cannot wrap. With a span of 100 and a lag of
    // 60, 39 more cycles are held back, while 40 would reach the event and are counted.
    if (g_psx_timers_lag && s_quiet_known && line == s_lag_line && n < s_quiet - s_lag) [[likely]] {
        s_lag += n;
        return;
    }
    count_advance(n, line);
}

int timers_advance_lagging(u32 n) {
    if (n == 0) return 1;
    if (g_psx_timers_lag && s_quiet_known && line_cycles() == s_lag_line && n < s_quiet - s_lag) {
        s_lag += n;
        return 1;
    }
    // None of the cycles were taken, so they still have to go through timers_advance.
    return 0;
}

u32 timers_cycles_to_irq(u32 mask) {
    if (!((timers[0].mode | timers[1].mode | timers[2].mode) & (MODE_IRQ_TARGET | MODE_IRQ_WRAP))) return PSX_NO_EVENT;
    // The divider used below follows the present line length, so cycles held under another one are
    // counted first.
    if (s_lag != 0 && line_cycles() != s_lag_line) count_lag_now();
    u32 best = PSX_NO_EVENT;
    for (int i = 0; i < 3; ++i) {
        if (!(mask & (1u << TIMER_IRQ[i]))) continue;
        const Timer &t = timers[i];
        if (!(t.mode & (MODE_IRQ_TARGET | MODE_IRQ_WRAP))) continue;
        const u32 to_wrap = 0x10000u - t.count;
        u32 ticks = to_wrap;
        if (t.mode & MODE_IRQ_TARGET) {
            const u32 to_target = t.count == t.target ? 0x10000u : ((u32(t.target) - t.count) & 0xFFFFu);
            // With both interrupts enabled the nearer event wins; otherwise only the enabled one
            // matters.
            ticks = (t.mode & MODE_IRQ_WRAP) && to_wrap < to_target ? to_wrap : to_target;
        }
        // For example, 10 ticks at 8 cycles with 3 held in the fraction and a lag of 20 leave 57.
        const u64 cycles = u64(ticks) * clock_divider(i);
        // The lag is below every counter's next step, so below every event.
        const u64 left = (cycles > timer_frac[i] ? cycles - timer_frac[i] : 0) - s_lag;
        if (left > 0xFFFFFFFFull) continue;
        if (u32(left) < best) best = u32(left);
    }
    return best;
}

void timers_tick(u32 cycles) {
    count_lag();
    // The counts move here without a new span being worked out, so the next advance has to do
    // that.
    s_quiet_known = 0;
    if (timers[1].mode & MODE_CLOCK_8) count_ticks(1, g_psx_lines_per_frame);
    else count_ticks(1, cycles);
    count_ticks(0, cycles);
    count_ticks(2, (timers[2].mode & MODE_CLOCK_9) ? cycles / 8u : cycles);
}

void timers_get_debug(int index, u32 *count, u32 *target, u32 *mode, u64 *fired) {
    if (index < 0 || index > 2) return;
    count_lag();
    if (count) *count = timers[index].count;
    if (target) *target = timers[index].target;
    if (mode) *mode = timers[index].mode;
    if (fired) *fired = g_timer_irq_fired[index];
}

// For other threads: no catching up, which would race the emulation thread's
// own counting (the count read can lag by the cycles not yet applied).
void timers_peek_debug(int index, u32 *count, u32 *target, u32 *mode, u64 *fired) {
    if (index < 0 || index > 2) return;
    if (count) *count = timers[index].count;
    if (target) *target = timers[index].target;
    if (mode) *mode = timers[index].mode;
    if (fired) *fired = g_timer_irq_fired[index];
}

void timers_get_snapshot(u16 counts[3], u32 modes[3], u16 targets[3], u32 toggles[3], u32 fracs[3]) {
    count_lag();
    for (int i = 0; i < 3; ++i) {
        counts[i] = timers[i].count;
        modes[i] = timers[i].mode;
        targets[i] = timers[i].target;
        toggles[i] = timers[i].toggle;
        fracs[i] = timer_frac[i];
    }
}

void timers_set_snapshot(const u16 counts[3], const u32 modes[3], const u16 targets[3], const u32 toggles[3],
                         const u32 fracs[3]) {
    // Cycles not yet counted belonged to the state replaced.
    s_lag = 0;
    // The span is not part of a snapshot and is worked out again at the next advance.
    s_quiet_known = 0;
    for (int i = 0; i < 3; ++i) {
        timers[i].count = counts[i];
        timers[i].mode = modes[i];
        timers[i].target = targets[i];
        timers[i].toggle = toggles[i] & 1u;
        timer_frac[i] = fracs[i];
    }
}

// Fills 48 bytes, low byte first on any host: counts at 0, modes at 6, targets at 18, toggles at
// 24 and fractions at 36. timers_snapshot_read relies on the same offsets.
void timers_snapshot_write(u8 *buffer) {
    count_lag();
    for (int i = 0; i < 3; ++i) {
        put16(buffer + 2 * i, timers[i].count);
        put32(buffer + 6 + 4 * i, timers[i].mode);
        put16(buffer + 18 + 2 * i, timers[i].target);
        put32(buffer + 24 + 4 * i, timers[i].toggle);
        put32(buffer + 36 + 4 * i, timer_frac[i]);
    }
}

int timers_snapshot_read(const u8 *buffer, u32 size) {
    // A refused buffer leaves the running counters unchanged.
    if (buffer == nullptr || size != TIMERS_SNAPSHOT_BYTES) {
        fmt::print(stderr, "vexilcast: root counter state of {} bytes refused (expected {})\n", size,
                   TIMERS_SNAPSHOT_BYTES);
        return 0;
    }
    u16 counts[3], targets[3];
    u32 modes[3], toggles[3], fracs[3];
    for (int i = 0; i < 3; ++i) {
        counts[i] = get16(buffer + 2 * i);
        modes[i] = get32(buffer + 6 + 4 * i);
        targets[i] = get16(buffer + 18 + 2 * i);
        toggles[i] = get32(buffer + 24 + 4 * i);
        fracs[i] = get32(buffer + 36 + 4 * i);
    }
    timers_set_snapshot(counts, modes, targets, toggles, fracs);
    return 1;
}

void timers_fill_timed_devices(PsxTimedDevices *devices) {
    devices->timers_cycles_to_irq = timers_cycles_to_irq;
    devices->timers_advance = timers_advance;
    devices->timers_advance_lagging = timers_advance_lagging;
}
