// The phase sampler: a thread that looks at the emulation thread's execution
// phase once a millisecond, counting per wall-clock second in a 64-second
// ring and the addresses it finds running in two hot tables; and the
// commands that report it. One writer (the sampler); counters are relaxed
// atomics, so a reply may mix counts of the second that is still filling.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "debug_server.h"
#include "debug_server_commands.h"
#include "overlay_loader.h"
#include "plat_thread.h"
#include "psx_dispatch.h"
#include "psx_interrupts.h"
#include "psx_ports.h"

namespace {

// Must stay larger than the longest report window plus the second being filled. With a window of
// 62 at second 100, the report reads seconds 38 to 99, while 100 fills slot 36 and 101 will take
// slot 37, so even a sampler that moves on during the reply does not overwrite a second being
// read.
constexpr int RING_SECONDS = 64;
constexpr u32 HOT_SLOTS = 4096;
// Bounds the work for one sample. An address that finds no place within 16 slots is counted as a
// drop.
constexpr u32 HOT_PROBES = 16;

// sec is the tag that tells which second the counters belong to. The all-ones start value matches
// no real second, so an unused slot is not reported.
struct PhaseSecond {
    std::atomic<u64> sec{~0ull};
    std::atomic<u32> total{0}, interp{0}, native{0}, statics{0}, gpu{0}, exc{0};
};

// An open-addressing table in two parallel arrays, where address 0 marks a free slot. Addresses
// are not removed or replaced once stored, so a search can stop at the first free slot.
struct HotTable {
    std::atomic<u32> addr[HOT_SLOTS];
    std::atomic<u64> count[HOT_SLOTS];
    std::atomic<u64> drops{0};
};

PhaseSecond s_phase[RING_SECONDS];
std::atomic<u64> s_phase_samples_all{0}, s_phase_interp_all{0}, s_phot_native_total{0}, s_phot_static_total{0};
HotTable s_phot;   // native overlay addresses
HotTable s_phots;  // static function entries
// Null means the system clock. It moves only the time the report works from; the sampler thread
// stamps its samples with wall_ms(), so a caller that sets a clock has to supply samples with
// matching seconds.
u64 (*s_clock_ms)() = nullptr;

u64 wall_ms() {
    return static_cast<u64>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count());
}

u64 now_ms() { return s_clock_ms ? s_clock_ms() : wall_ms(); }

// A separate load and store, cheaper than an atomic add but correct with a single writer only. A
// second thread counting here would lose increments.
void bump(std::atomic<u32> &counter) { counter.store(counter.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed); }
void bump(std::atomic<u64> &counter, u64 by = 1) {
    counter.store(counter.load(std::memory_order_relaxed) + by, std::memory_order_relaxed);
}

void hot_count(HotTable &table, u32 address) {
    // Dividing by 4 removes the two alignment bits, and the multiplication spreads neighbouring
    // words apart: 0x80010000 starts at slot 0, 0x80010004 at 2481 and 0x80010008 at 866.
    const u32 start = ((address / 4) * 0x9E3779B1u) % HOT_SLOTS;
    for (u32 i = 0; i < HOT_PROBES; ++i) {
        const u32 slot = (start + i) % HOT_SLOTS;
        const u32 held = table.addr[slot].load(std::memory_order_relaxed);
        if (held == address) return bump(table.count[slot]);
        if (held == 0) {
            table.count[slot].store(1, std::memory_order_relaxed);
            table.addr[slot].store(address, std::memory_order_relaxed);
            return;
        }
    }
    // All 16 slots belong to other addresses. Those that came first keep their places, so a high
    // drop count means the hot list may lack busy addresses.
    bump(table.drops);
}

// Reads the emulation thread's phase without a lock: a moment old at worst.
int load_int(int &value) { return std::atomic_ref<int>(value).load(std::memory_order_relaxed); }

[[noreturn]] void phase_sampler_main() {
    for (;;) {
        // The sleep lasts at least a millisecond, so a second holds somewhat fewer than 1000
        // samples. Shares are therefore a better measure than raw counts.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Phase, entry and native address are read one after another without a lock, so one sample
        // can pair a phase with an address from a moment later.
        const u32 entry = std::atomic_ref<u32>(g_psx_last_fn_entry).load(std::memory_order_relaxed);
        debug_phase_sample(load_int(g_exec_phase), overlay_loader_native_inprogress(), entry, psx_get_in_exception(),
                           wall_ms() / 1000);
    }
}

// An empty whole gives 0 instead of a division by zero, whose NaN would not be valid JSON.
double share(u64 part, u64 whole) { return whole ? static_cast<double>(part) / static_cast<double>(whole) : 0.0; }

}  // namespace

// Files one sample under its second and phase. A phase outside 1 to 4 raises the totals alone and
// shows up later as "other". Calls must come from one thread, because the counters are not added
// to atomically.
void debug_phase_sample(int phase, u32 native_address, u32 fn_entry, int in_exception, u64 second) {
    PhaseSecond &slot = s_phase[second % RING_SECONDS];
    // The slot still holds an older second, so it is emptied before it is given the new tag.
    // Second 130, for example, takes slot 2 over from second 66.
    if (slot.sec.load(std::memory_order_relaxed) != second) {
        for (std::atomic<u32> *c : {&slot.total, &slot.interp, &slot.native, &slot.statics, &slot.gpu, &slot.exc})
            c->store(0, std::memory_order_relaxed);
        slot.sec.store(second, std::memory_order_relaxed);
    }
    bump(slot.total);
    bump(s_phase_samples_all);
    if (phase == 1) {
        bump(slot.interp);
        bump(s_phase_interp_all);
    } else if (phase == 2) {
        bump(slot.native);
        bump(s_phot_native_total);
        // A zero address cannot be stored, since it marks a free slot. The sample still counts for
        // the phase, so the shares in the hot list can add up to less than 1.
        if (native_address) hot_count(s_phot, native_address);
    } else if (phase == 3) {
        bump(slot.statics);
        bump(s_phot_static_total);
        if (fn_entry) hot_count(s_phots, fn_entry);
    } else if (phase == 4) {
        bump(slot.gpu);
    }
    // Counted beside the phase, not instead of it, so the exception share overlaps the others and
    // must not be added to them.
    if (in_exception) bump(slot.exc);
}

void debug_phase_set_clock(u64 (*clock_ms)()) { s_clock_ms = clock_ms; }

void debug_phase_sampler_start() {
    static std::once_flag started;
    // A sampler that cannot start leaves the profile empty; the server runs on.
    std::call_once(started, [] {
        try {
            std::thread(phase_sampler_main).detach();
        } catch (const std::exception &failure) {
            plat_thread_say_not_started("the debug server's phase sampler", plat_thread_start_failure(failure),
                                        "phase_profile stays empty; the game goes on");
        }
    });
}

void debug_cmd_phase_profile(int id, const char *request) {
    const int window = std::clamp(json_get_int(request, "window", 10), 1, 62);
    const u64 current = now_ms() / 1000;
    u64 total = 0, interp = 0, native = 0, statics = 0, gpu = 0, exc = 0;
    // Starts one second back because the current one is still filling. The second condition keeps
    // the subtraction from wrapping when the clock reads less than the window.
    for (int back = 1; back <= window && static_cast<u64>(back) <= current; ++back) {
        const u64 second = current - static_cast<u64>(back);
        const PhaseSecond &slot = s_phase[second % RING_SECONDS];
        // A second without samples leaves an older tag in its slot. It is skipped, so the totals
        // cover the seconds that were really sampled.
        if (slot.sec.load(std::memory_order_relaxed) != second) continue;
        total += slot.total.load(std::memory_order_relaxed);
        interp += slot.interp.load(std::memory_order_relaxed);
        native += slot.native.load(std::memory_order_relaxed);
        statics += slot.statics.load(std::memory_order_relaxed);
        gpu += slot.gpu.load(std::memory_order_relaxed);
        exc += slot.exc.load(std::memory_order_relaxed);
    }
    // The counters of one slot may be read mid-sample.
    const u64 named = interp + native + statics + gpu;
    // Tested before subtracting, since the unsigned difference would wrap to a huge number if the
    // parts were read ahead of the total.
    const u64 other = total > named ? total - named : 0;
    const auto n = [](u64 v) { return static_cast<unsigned long long>(v); };
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"window_s\":%d,\"samples\":%llu,\"interp_samples\":%llu,"
                          "\"interp_share\":%.4f,\"native_samples\":%llu,\"native_share\":%.4f,\"static_samples\":%llu,"
                          "\"static_share\":%.4f,\"gpu_samples\":%llu,\"gpu_share\":%.4f,\"other_samples\":%llu,"
                          "\"other_share\":%.4f,\"exc_samples\":%llu,\"exc_share\":%.4f,\"samples_total\":%llu,"
                          "\"interp_total\":%llu}",
                          id, window, n(total), n(interp), share(interp, total), n(native), share(native, total),
                          n(statics), share(statics, total), n(gpu), share(gpu, total), n(other), share(other, total),
                          n(exc), share(exc, total), n(s_phase_samples_all.load(std::memory_order_relaxed)),
                          n(s_phase_interp_all.load(std::memory_order_relaxed)));
}

void debug_cmd_phase_hot(int id, const char *request) {
    const int top = std::clamp(json_get_int(request, "top", 20), 1, 64);
    char set[16] = "native";
    json_get_str(request, "set", set, sizeof set);
    // Only the first letter decides: anything starting with 's' selects the static table, anything
    // else the native one.
    const bool statics = set[0] == 's';
    const HotTable &table = statics ? s_phots : s_phot;
    const u64 phase_total = (statics ? s_phot_static_total : s_phot_native_total).load(std::memory_order_relaxed);
    char reply[4096];
    int at = std::snprintf(reply, sizeof reply,
                           "{\"id\":%d,\"ok\":true,\"set\":\"%s\",\"phase_samples_total\":%llu,\"hash_drops\":%llu,\"top\":[",
                           id, statics ? "static" : "native", static_cast<unsigned long long>(phase_total),
                           static_cast<unsigned long long>(table.drops.load(std::memory_order_relaxed)));
    // Marks the slots already listed in this reply. It is static, which keeps 4096 bytes off the
    // stack, so two calls must not run at the same time.
    static bool taken[HOT_SLOTS];
    std::fill(std::begin(taken), std::end(taken), false);
    // Each round scans the whole table for the largest count not yet taken, at most 64 * 4096 =
    // 262144 visits. An entry takes about 68 characters at most, so stopping beyond 3999 leaves
    // room for it and the closing brackets.
    for (int k = 0; k < top && at <= 3999; ++k) {
        int best = -1;
        u64 best_count = 0;
        for (u32 slot = 0; slot < HOT_SLOTS; ++slot) {
            const u64 count = table.count[slot].load(std::memory_order_relaxed);
            // Strictly greater, so the lower slot wins a tie and a count of zero is not listed.
            if (!taken[slot] && table.addr[slot].load(std::memory_order_relaxed) && count > best_count)
                best = int(slot), best_count = count;
        }
        if (best < 0) break;
        taken[best] = true;
        // The share is taken of the phase's whole sample count, which includes drops and samples
        // without an address.
        at += std::snprintf(reply + at, sizeof reply - at, "%s{\"addr\":\"0x%08X\",\"samples\":%llu,\"share\":%.4f}",
                            k ? "," : "", table.addr[best].load(std::memory_order_relaxed),
                            static_cast<unsigned long long>(best_count), share(best_count, phase_total));
        // snprintf returns the length it wanted, not what it wrote, so the position is held inside
        // the buffer before it is used again.
        at = std::min(at, int(sizeof reply) - 1);
    }
    std::snprintf(reply + at, sizeof reply - at, "]}");
    debug_server_send_line(reply);
}
