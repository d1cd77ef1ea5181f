/*
 * Watches the emulation thread from a detached thread and leaves evidence on disk when the game
 * stops moving. Each beat reads the machine into a sample, pushes it into a ring, classifies the
 * newest window of that ring and asks the dump policy whether this wedge deserves a dump. The same
 * reading then feeds the heartbeat file, which is rewritten far less often than samples are taken.
 * Stack samples come from a signal that makes the emulation thread unwind itself while the asking
 * thread waits on a semaphore. The start function has to run on the emulation thread, because the
 * thread that calls it is the one sampled later.
 */
#include "freeze_heartbeat.h"

#define UNW_LOCAL_ONLY
#include <dlfcn.h>
#include <fcntl.h>
#include <libunwind.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

#include "atomic_file.h"
#include "cpu_state.h"
#include "crash_trace.h"
#include "debug_recorders.h"
#include "debug_server.h"
#include "dirty_ram_dispatch.h"
#include "dirty_ram_interp.h"
#include "mdec.h"
#include "memory.h"
#include "plat_thread.h"
#include "psx_cycles.h"
#include "psx_dispatch.h"
#include "psx_interrupts.h"
#include "psx_memory.h"
#include "sio.h"
#include "sio_card.h"
#include "timers.h"
#include "traps.h"

namespace {

// Entry i is the limit handed to the writer of section i in freeze_dump_write and is also printed
// in the dump's "caps" object. The order here, the sections table and the caps format string have
// to change together.
constexpr u32 kCaps[8] = {262144, 65536, 3600, 65536, 65536, 65536, 65536, 262144};
constexpr int kMaxFrames = 128;
constexpr std::size_t kHeartbeatBytes = 65536;
constexpr int kDumpNameAttempts = 16;

// Becomes 1 once the watchdog thread has been created. Stack sampling refuses to run while it is
// 0, since the signal would have no recorded target thread.
int s_started = 0;
char s_backend[32] = "psx-runtime";
pthread_t s_main_thread{};
pid_t s_main_tid = 0;
FreezeRing s_ring{};
volatile int s_wedge_classification_paused = 0;
int s_last_wedge_kind = 0;
FreezeDumpPolicy s_dump_policy{};
std::atomic<u32> s_dump_sequence{0};
// Owner flag for everything a dump shares: the stdio buffer, the stack text, the CPU text and the
// static head and ring buffers. Whoever swaps it from 0 to 1 must put it back to 0 on every way
// out, or no later dump can be written.
std::atomic<int> s_dump_in_progress{0};
std::atomic<int> s_fatal_dumped{0};
char s_heartbeat[kHeartbeatBytes];
char s_cpu_text[6144];
char s_file_buffer[65536];
std::atomic<void (*)()> s_dump_hook{nullptr};
const int *s_present_slow = nullptr;
const int *s_present_vsync_disabled = nullptr;

// The heartbeat file: when it was last written, and whether it is due at once.
long long s_file_written_ms = 0;
// Starts true so that the first beat writes the file at once. After that it stays true through
// failed writes and is cleared by a successful one.
bool s_file_due = true;
int s_file_kind = 0;
bool s_file_fatal = false;

// The renderer's warm-up: waiting for the first frame out, then a grace from it.
enum WarmupPhase : int { WARMUP_NONE, WARMUP_WAITING, WARMUP_GRACE };
// Its release store publishes the two first-frame values below, which are written with relaxed
// order. A reader must load the phase with acquire before it looks at them.
std::atomic<int> s_warmup_phase{WARMUP_NONE};
std::atomic<long long> s_first_frame_out_ms{0};
std::atomic<u64> s_first_frame_out_frame{0};

// ---- Stack samples: a real-time signal unwinds the emulation thread in place ----
int s_sample_signal = 0;
sem_t s_sample_done;
// Requests are numbered so that an answer can be matched to its question. The handler copies the
// current number into s_sample_answer after the frames are stored.
std::atomic<u32> s_sample_request{0};
std::atomic<u32> s_sample_answer{0};
std::atomic<int> s_handler_busy{0};
u64 s_stack_frames[kMaxFrames];
int s_stack_frame_count = 0;

// Runs on the emulation thread, wherever the signal caught it. The frames and their count are
// stored before the answer number, and the semaphore is posted last, so a waiter that sees its own
// number also sees a complete list.
void sample_handler(int, siginfo_t *, void *context) {
    // The interrupted code may be between a failed call and its look at errno, so the value is put
    // back before returning.
    const int saved_errno = errno;
    s_handler_busy.store(1);
    int n = 0;
    unw_cursor_t cursor;
    // The context comes from a signal, so its instruction pointer is the exact interrupted
    // instruction and not a return address; the flag tells libunwind to treat the first frame that
    // way.
    if (unw_init_local2(&cursor, static_cast<unw_context_t *>(context), UNW_INIT_SIGNAL_FRAME) == 0) {
        do {
            unw_word_t ip = 0;
            // A zero or unreadable instruction pointer ends the walk, and the frames taken so far
            // are kept. A failed start leaves n at 0, which is a valid but empty answer.
            if (unw_get_reg(&cursor, UNW_REG_IP, &ip) != 0 || ip == 0) break;
            s_stack_frames[n++] = u64(ip);
        } while (n < kMaxFrames && unw_step(&cursor) > 0);
    }
    s_stack_frame_count = n;
    s_sample_answer.store(s_sample_request.load());
    s_handler_busy.store(0);
    sem_post(&s_sample_done);
    errno = saved_errno;
}

// A second call does nothing once a signal is installed. If sigaction fails, s_sample_signal stays
// 0 and capture_frames answers -1, so the dumps carry empty stacks while the rest works.
void install_sample_handler() {
    if (s_sample_signal) return;
    sem_init(&s_sample_done, 0, 0);
    // Each thread keeps its own unwind cache: no lock taken inside the handler.
    unw_set_caching_policy(unw_local_addr_space, UNW_CACHE_PER_THREAD);
    struct sigaction action{};
    action.sa_sigaction = sample_handler;
    // SA_RESTART lets the system calls that support it resume after the signal, so sampling
    // disturbs the emulation thread's blocking calls as little as possible.
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    const int signal = SIGRTMIN + 3;
    if (sigaction(signal, &action, nullptr) == 0) s_sample_signal = signal;
}

// Frames of the emulation thread into s_stack_frames; -1 when none could be taken.
int capture_frames() {
    // The emulation thread cannot ask for its own stack here: the request is meant for another
    // thread that waits while this one is interrupted.
    if (!s_started || !s_sample_signal || ::syscall(SYS_gettid) == s_main_tid) return -1;
    // A late answer to an earlier request may still be running.
    if (s_handler_busy.load()) return -1;
    // Drains posts left by answers that came after their request had timed out. Without this the
    // wait below could wake at once for an old post.
    while (sem_trywait(&s_sample_done) == 0) {
    }
    const u32 request = s_sample_request.fetch_add(1) + 1;
    if (pthread_kill(s_main_thread, s_sample_signal) != 0) return -1;
    // sem_timedwait takes an absolute CLOCK_REALTIME time, so the 50 ms limit covers the whole
    // loop however often it is interrupted. The nanoseconds must stay below one second:
    // 980,000,000 + 50,000,000 gives 1,030,000,000, which becomes one more second and 30,000,000.
    timespec until{};
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_nsec += 50 * 1000000L;
    if (until.tv_nsec >= 1000000000L) until.tv_sec += 1, until.tv_nsec -= 1000000000L;
    for (;;) {
        if (sem_timedwait(&s_sample_done, &until) != 0) {
            if (errno == EINTR) continue;
            return -1;  // no answer: the thread is stopped or blocks the signal
        }
        // A post with another number belongs to an earlier request, so the loop goes on waiting
        // until the same deadline.
        if (s_sample_answer.load() == request) return s_stack_frame_count;
    }
}

// Appends formatted text to a fixed buffer, piece by piece. A piece goes in whole or not at all,
// and the first one that does not fit sets overflow, after which further additions are ignored.
// Callers can therefore add freely and test overflow once at the end.
struct Text {
    char *at;
    std::size_t size, length = 0;
    bool overflow = false;
    void add(const char *format, ...) __attribute__((format(printf, 2, 3))) {
        if (overflow) return;
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(at + length, size - length, format, args);
        va_end(args);
        // vsnprintf returns the length it wanted without the terminator, so equality already means
        // truncation. With size 10 and length 7 there is room for two characters and the
        // terminator; a piece of three is refused and the text is cut back to its old end.
        if (n < 0 || std::size_t(n) >= size - length) {
            overflow = true;
            at[length] = '\0';
            return;
        }
        length += std::size_t(n);
    }
    // A name as a JSON string body: quotes, backslashes and control characters become '_'.
    void name(const char *text, std::size_t limit) {
        for (std::size_t i = 0; text[i] && i < limit && !overflow; ++i) {
            const unsigned char c = static_cast<unsigned char>(text[i]);
            if (length + 1 >= size) {
                overflow = true;
                break;
            }
            at[length++] = (c == '"' || c == '\\' || c < 0x20) ? '_' : char(c);
            at[length] = '\0';
        }
    }
};

// Turns the first n entries of s_stack_frames into a JSON array and returns its length. The symbol
// and module parts are left out where dladdr knows nothing. If the list outgrows the buffer the
// result is an empty array, so the surrounding document stays well formed.
std::size_t frames_json(char *buffer, std::size_t size, int n) {
    Text t{buffer, size};
    t.add("[");
    for (int i = 0; i < n; ++i) {
        t.add("%s{\"depth\":%u,\"addr\":\"0x%016llX\"", i ? "," : "", unsigned(i), static_cast<unsigned long long>(s_stack_frames[i]));
        Dl_info info{};
        if (dladdr(reinterpret_cast<void *>(s_stack_frames[i]), &info)) {
            if (info.dli_sname && info.dli_saddr) {
                t.add(",\"symbol\":\"");
                t.name(info.dli_sname, 511);
                t.add("\",\"displacement\":%llu",
                      static_cast<unsigned long long>(s_stack_frames[i] - reinterpret_cast<u64>(info.dli_saddr)));
            }
            if (info.dli_fname && info.dli_fname[0]) {
                t.add(",\"module\":\"");
                t.name(info.dli_fname, 511);
                // The offset from the module's load address stays the same when the module is
                // loaded elsewhere in another run, unlike the raw address above.
                t.add("\",\"rva\":\"0x%llX\"", static_cast<unsigned long long>(s_stack_frames[i] - reinterpret_cast<u64>(info.dli_fbase)));
            }
        }
        t.add("}");
    }
    t.add("]");
    if (t.overflow) {
        std::snprintf(buffer, size, "[]");
        return 2;
    }
    return t.length;
}

// 128 frames at an average of 700 bytes make 89,600. Single frames with long names may take more
// than their share as long as the total fits. Each sample overwrites it, so it has to reach the
// file before the next one is taken.
char s_stack_text[kMaxFrames * 700];

// ---- One reading of the machine ----
struct Reading {
    FreezeSample sample;
    u64 total_checks, cooldown, entries;
    s32 dispatch_count;
    int in_exception;
    int sio_pending, sio_card_active;
    u32 sio_countdown;
    u32 i_mask, mc_max, tx_writes;
    u32 t1_target, t1_mode;
    DirtyRamDispatchStats dirty;
    PsxInterruptStats irq;
    PsxBailRecord bail_top;
    u32 bail_unique;
    int bail_known;
};

// Gathers the state through getters and globals while the emulation thread may be running, so the
// values are close in time but not one atomic snapshot. It leaves sample.warming at 0; heartbeat
// fills that in before the sample is pushed.
void read_machine(Reading *r) {
    std::memset(r, 0, sizeof *r);
    FreezeSample &s = r->sample;
    s.cycles = psx_get_cycle_count();
    s.frame = debug_server_frame();
    s.cur_fn = g_debug_current_func_addr;
    s.store_pc = g_debug_last_store_pc;
    psx_get_freeze_diag(&r->total_checks, &r->dispatch_count, &r->in_exception, &r->cooldown, &r->entries, &s.exc_re);
    u16 stat = 0, ctrl = 0;
    sio_get_freeze_diag(&r->sio_pending, &r->sio_countdown, &stat, &ctrl, &r->sio_card_active);
    s.sio_stat = stat, s.sio_ctrl = ctrl;
    r->mc_max = sio_get_mc_max_state();
    s.mc_max = u8(r->mc_max);
    // Calendar seconds, used in the output and in the dump's file name. Intervals are measured
    // with the steady clock of freeze_heartbeat_now_ms instead, so a changed system clock does not
    // disturb them.
    s.wall = static_cast<s64>(std::time(nullptr));
    s.dirty_insns = g_dirty_ram_insns_run;
    s.i_stat = g_i_stat;
    r->i_mask = g_i_mask;
    s.in_exc = u8(r->in_exception != 0);
    s.tcp_ms = debug_server_get_tcp_stall_ms();
    u32 count = 0;
    u64 fired = 0;
    // The watchdog thread only looks: the getter that catches the timers up
    // would count cycles on this thread while the emulation thread counts them too.
    timers_peek_debug(1, &count, &r->t1_target, &r->t1_mode, &fired);
    s.t1_count = u16(count), s.t1_irq_fired = fired;
    s.gcp_total = guest_cycle_profile_total();
    dirty_ram_dispatch_stats(&r->dirty);
    psx_interrupt_stats(&r->irq);
    r->tx_writes = sio_get_tx_writes();
    r->bail_known = psx_bail_ledger_top(&r->bail_top, &r->bail_unique);
}

void sample_line(Text &t, const FreezeSample &s, bool comma) {
    t.add("    {\"wall\":%lld,\"frame\":%llu,\"cyc\":%llu,\"exc_re\":%llu,\"dirty_insns\":%llu,\"cur_fn\":\"0x%08X\","
          "\"store_pc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"in_exc\":%u,"
          "\"mc_max\":%u,\"t1_count\":%u,\"t1_irq_fired\":%llu,\"tcp_ms\":%llu}%s\n",
          static_cast<long long>(s.wall), static_cast<unsigned long long>(s.frame), static_cast<unsigned long long>(s.cycles),
          static_cast<unsigned long long>(s.exc_re), static_cast<unsigned long long>(s.dirty_insns), s.cur_fn, s.store_pc,
          s.i_stat, s.sio_stat, s.sio_ctrl, s.in_exc, s.mc_max, s.t1_count, static_cast<unsigned long long>(s.t1_irq_fired),
          static_cast<unsigned long long>(s.tcp_ms), comma ? "," : "");
}

// Ring samples oldest first; a sample that does not fit ends the list.
void ring_lines(Text &t, const FreezeRing &ring) {
    const u32 n = ring.count < FREEZE_RING_SLOTS ? ring.count : FREEZE_RING_SLOTS;
    // head is the slot the next push will fill, so the oldest of n samples lies n slots behind it.
    // Adding the slot count first keeps the unsigned subtraction from wrapping: with head 3 and n
    // 3 the start is slot 0.
    const u32 start = (ring.head + FREEZE_RING_SLOTS - n) % FREEZE_RING_SLOTS;
    for (u32 i = 0; i < n; ++i) {
        const std::size_t before = t.length;
        sample_line(t, ring.slots[(start + i) % FREEZE_RING_SLOTS], i + 1 < n);
        if (t.overflow) {
            // Clears the overflow and cuts the text back to before this sample, so the caller can
            // still append what follows the ring.
            t.overflow = false;
            t.length = before;
            t.at[before] = '\0';
            break;
        }
    }
}

// Prints up to length bytes of guest memory as hex. The local buffer limits length to 64. Address
// 0 stands for no address and gives an empty entry, and "len" reports how many bytes were actually
// read.
void peek(Text &t, const char *name, u32 address, int length, bool first) {
    u8 bytes[64];
    const int got = address ? crash_peek_guest(address, bytes, length) : 0;
    t.add("%s\"%s\":{\"addr\":\"0x%08X\",\"len\":%d,\"hex\":\"", first ? "" : ",", name, address, got);
    for (int i = 0; i < got && t.length + 4 < t.size; ++i) t.add("%02x", bytes[i]);
    t.add("\"}");
}

// The three CPU lines; the last has no line break of its own. Into the
// caller's text: the heartbeat and a dump may be written at once, from
// different threads.
void cpu_text(Text &t) {
    const CPUState *cpu = debug_cpu_ptr;
    // With no CPU state yet, every register reads as 0, which also makes the peeks below come out
    // empty.
    auto reg = [&](int i) { return cpu ? cpu->gpr[i] : 0u; };
    const u32 sr = cpu ? cpu->cop0[12] : 0;
    // In the MIPS coprocessor 0, registers 12, 13 and 14 are status, cause and exception PC. Bit 0
    // of the status is the current interrupt enable and bit 10 is the mask for the hardware
    // interrupt line the console uses.
    t.add("  \"cpu\":{\"pc\":\"0x%08X\",\"hi\":\"0x%08X\",\"lo\":\"0x%08X\",\"sr\":\"0x%08X\",\"cause\":\"0x%08X\",\"epc\":\"0x%08X\","
          "\"iec\":%u,\"im2\":%u,\"gpr\":[",
          cpu ? cpu->pc : 0, cpu ? cpu->hi : 0, cpu ? cpu->lo : 0, sr, cpu ? cpu->cop0[13] : 0, cpu ? cpu->cop0[14] : 0,
          sr & 1, (sr >> 10) & 1);
    for (int i = 0; i < 32; ++i) t.add("%s\"0x%08X\"", i ? "," : "", reg(i));
    t.add("]},\n  \"scratchpad\":\"");
    if (const u8 *pad = memory_get_scratchpad_ptr())
        for (int i = 0; i < 1024; ++i) t.add("%02x", pad[i]);
    t.add("\",\n  \"ram_peeks\":{");
    const u32 ra = reg(31) & ~3u, s0 = reg(16) & ~3u;
    // Starts 32 bytes before the return address, so the 64 bytes show the call and the code it
    // returns to. The comparison keeps a tiny address from wrapping below zero.
    peek(t, "ra", ra >= 32 ? ra - 32 : ra, 64, true);
    peek(t, "s0", s0 >= 16 ? s0 - 16 : s0, 48, false);
    u32 target = 0;
    u8 w[4];
    // A MIPS call returns past its delay slot, so the jump itself sits 8 bytes before ra. Opcodes
    // 2 and 3 are j and jal, whose low 26 bits are a word address inside the current 256 MB
    // region. With ra 0x80020010 and the word 0x0C008000 at 0x80020008, the opcode is 3 and the
    // target is 0x80020000.
    if (ra >= 8 && crash_peek_guest(ra - 8, w, 4) == 4) {
        const u32 word = u32(w[0]) | u32(w[1]) << 8 | u32(w[2]) << 16 | u32(w[3]) << 24;
        if ((word >> 26) == 2 || (word >> 26) == 3) target = ((ra - 8) & 0xF0000000u) | ((word << 2) & 0x0FFFFFFCu);
    }
    if (target) peek(t, "jal_target", target, 64, false);
    else t.add(",\"jal_target\":{\"addr\":\"0x00000000\",\"len\":0,\"hex\":\"\"}");
    peek(t, "overlay_80165000", cpu ? 0x80165000u : 0, 64, false);
    t.add("}");
}

void fatal_member(Text &t) {
    const char *reason = g_psx_fatal_reason;
    if (!reason) {
        t.add("  \"fatal\":null");
        return;
    }
    t.add("  \"fatal\":\"");
    // Quotes and backslashes are escaped and control characters become spaces, so that the reason
    // stays readable inside a JSON string. At most 383 characters of it are taken.
    for (std::size_t i = 0; reason[i] && i < 383; ++i) {
        const unsigned char c = static_cast<unsigned char>(reason[i]);
        if (c == '"' || c == '\\') t.add("\\%c", c);
        else t.add("%c", c < 0x20 ? ' ' : char(c));
    }
    t.add("\"");
}

using ull = unsigned long long;

void common_head(Text &t, const Reading &r) {
    const FreezeSample &s = r.sample;
    t.add("{\n  \"backend\":\"%s\",\n  \"wall_clock_epoch\":%lld,\n  \"frame_count\":%llu,\n  \"psx_cycle_count\":%llu,\n"
          "  \"current_func\":\"0x%08X\",\n  \"last_store_pc\":\"0x%08X\",\n  \"total_checks\":%llu,\n  \"dispatch_count\":%u,\n"
          "  \"in_exception\":%d,\n",
          s_backend, static_cast<long long>(s.wall), ull(s.frame), ull(s.cycles), s.cur_fn, s.store_pc, ull(r.total_checks),
          unsigned(r.dispatch_count), r.in_exception);
}

// Builds the whole heartbeat in s_heartbeat and returns its length, or 0 if a fixed part did not
// fit. The caller writes nothing for 0, so the previous file stays in place instead of being
// replaced by a cut one.
std::size_t heartbeat_text(const Reading &r) {
    const FreezeSample &s = r.sample;
    Text t{s_heartbeat, sizeof s_heartbeat};
    common_head(t, r);
    const u32 mode = r.t1_mode;
    const PsxBailRecord &b = r.bail_top;
    t.add("  \"post_exception_cooldown\":%d,\n  \"exception_entries\":%llu,\n  \"exception_reentry_blocks\":%llu,\n"
          "  \"sio_irq_pending\":%d,\n  \"sio_irq_countdown\":%d,\n  \"sio_stat\":\"0x%04X\",\n  \"sio_ctrl\":\"0x%04X\",\n"
          "  \"sio_card_active\":%d,\n  \"i_stat\":\"0x%08X\",\n  \"i_mask\":\"0x%08X\",\n  \"mc_max_state\":%d,\n  \"tx_writes\":%d,\n",
          int(r.cooldown), ull(r.entries), ull(s.exc_re), r.sio_pending, int(r.sio_countdown), s.sio_stat, s.sio_ctrl,
          r.sio_card_active, s.i_stat, r.i_mask, int(r.mc_max), int(r.tx_writes));
    t.add("  \"dirty_ram_blocks\":%llu,\n  \"dirty_ram_insns\":%llu,\n  \"dirty_pump_max_gap_insns\":%llu,\n  \"dirty_pump_count\":%llu,\n"
          "  \"t1_count\":%u,\n  \"t1_target\":%u,\n  \"t1_mode\":\"0x%04X\",\n  \"t1_clock_src\":%u,\n  \"t1_irq_on_target\":%u,\n"
          "  \"t1_irq_fired\":%llu,\n",
          ull(r.dirty.blocks_run), ull(s.dirty_insns), ull(r.dirty.pump_max_gap_insns), ull(r.dirty.pump_count), s.t1_count,
          r.t1_target, mode & 0xFFFF, (mode >> 8) & 3, (mode >> 4) & 1, ull(s.t1_irq_fired));
    t.add("  \"bail_top_site_ra\":\"0x%08X\",\n  \"bail_top_wild_pc\":\"0x%08X\",\n  \"bail_top_site_sp\":\"0x%08X\",\n"
          "  \"bail_top_guest_sp\":\"0x%08X\",\n  \"bail_top_count\":%llu,\n  \"bail_unique_keys\":%u,\n"
          "  \"bail_first_site_ra\":\"0x%08X\",\n  \"bail_first_wild_pc\":\"0x%08X\",\n  \"bail_first_frame\":%u,\n"
          "  \"bail_first_in_exc\":%u,\n",
          b.site_ra, b.wild_pc, b.site_sp, b.guest_sp, ull(b.hits), r.bail_unique, g_bail_first_site_ra, g_bail_first_wild_pc,
          g_bail_first_frame, unsigned(g_bail_first_in_exc));
    const PsxRaTripwire &w = g_ra_tripwire;
    t.add("  \"ra_tw_latched\":%u,\n  \"ra_tw_site\":%u,\n  \"ra_tw_pc\":\"0x%08X\",\n  \"ra_tw_prev_ra\":\"0x%08X\",\n"
          "  \"ra_tw_frame\":%u,\n  \"ra_tw_in_exc\":%u,\n  \"ra_tw_sp\":\"0x%08X\",\n",
          unsigned(w.latched), w.site, w.pc, w.previous_ra, w.frame, w.in_exception, w.r29);
    t.add("  \"vblank_raise_count\":%llu,\n  \"vblank_deliver_count\":%llu,\n  \"vblank_ack_count\":%llu,\n"
          "  \"irq_deliver_count\":%llu,\n  \"tcp_send_stall_ms\":%llu,\n  \"tcp_clients_dropped\":%u,\n",
          ull(r.irq.vblank_raises), ull(r.irq.vblank_deliveries), ull(g_vblank_ack_count), ull(r.irq.deliveries), ull(s.tcp_ms), 0u);
    t.add("  \"bail_first\":%llu,\n  \"bail_resolved\":%llu,\n  \"bail_flattened\":%llu,\n  \"bail_anomaly\":%llu,\n"
          "  \"automatic_freeze_dumps\":%u,\n  \"failed_freeze_dumps\":%u,\n  \"suppressed_freeze_events\":%u,\n"
          "  \"automatic_freeze_dump_limit\":%u,\n",
          ull(g_psx_bail_first), ull(g_psx_bail_resolved), ull(g_psx_bail_flattened), ull(r.irq.bail_anomalies),
          s_dump_policy.dumps_written, s_dump_policy.dumps_failed, s_dump_policy.suppressed, 2u);
    fatal_member(t);
    if (t.overflow || t.length == 0) return 0;
    // The head's closing brace gives way to the ring.
    t.add(",\n  \"ring\":[\n");
    ring_lines(t, s_ring);
    t.add("  ],\n");
    if (t.length < 65473) cpu_text(t);
    t.add("\n}\n");
    return t.overflow ? 0 : t.length;
}

// The heartbeat file as the last write left it, while `s_heartbeat_checked`.
struct stat s_heartbeat_entry {};
bool s_heartbeat_checked = false;

// Through a fresh temporary of a unique name, created exclusively and renamed
// over the file: a link or a pipe at any name of ours is never followed or
// waited on. The name is checked against the running program and the kept
// files once; while the file there is still the one written last, nobody
// put another in its place and the check holds.
bool write_heartbeat(std::size_t length) {
    struct stat found {};
    const bool unchanged =
        s_heartbeat_checked && ::fstatat(AT_FDCWD, FREEZE_HEARTBEAT_FILE, &found, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(found.st_mode) && found.st_dev == s_heartbeat_entry.st_dev && found.st_ino == s_heartbeat_entry.st_ino;
    const PlatFilePart part{s_heartbeat, length};
    const bool written = unchanged ? psx::publish_in_folder(AT_FDCWD, FREEZE_HEARTBEAT_FILE, &part, 1).ok()
                                   : psx::write_confined_file({}, FREEZE_HEARTBEAT_FILE, s_heartbeat, length);
    // Each write puts a new file under the name, so device and inode have to be read again
    // afterwards. If the write or this look fails, the next beat takes the full check again.
    s_heartbeat_checked =
        written && ::fstatat(AT_FDCWD, FREEZE_HEARTBEAT_FILE, &s_heartbeat_entry, AT_SYMLINK_NOFOLLOW) == 0;
    return written;
}

// A new dump file under the first free name from `sequence` on, created
// exclusively: an old file, a link or a pipe at a name is passed over, never
// opened. The stream, or null.
std::FILE *create_dump_file(const Reading &r, u32 sequence, char *path, std::size_t size) {
    // The first try uses the number the caller drew; each further try draws a new one from the
    // shared counter, so two names in one run do not collide even within the same second.
    for (int attempt = 0; attempt < kDumpNameAttempts; ++attempt, sequence = s_dump_sequence.fetch_add(1)) {
        if (!freeze_dump_format_path(path, size, s_backend, r.sample.wall, sequence)) return nullptr;
        const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) {
            std::FILE *file = ::fdopen(fd, "wb");
            if (!file) {
                ::close(fd);
                ::unlink(path);
            }
            return file;
        }
        // Only a name already taken is worth another try. Errors such as a missing permission or a
        // full disk would meet the next name as well.
        if (errno != EEXIST) return nullptr;
    }
    return nullptr;
}

// Writes one dump from a reading; 0 on failure or while another dump runs.
int freeze_dump_write(const Reading &r, int kind) {
    int expected = 0;
    if (!s_dump_in_progress.compare_exchange_strong(expected, 1)) return 0;
    // The longest name needs 16 characters of prefix, 31 of backend, 20 for the time, 10 for the
    // sequence, two separators and 5 for the extension: 84, plus the terminator.
    char path[128];
    std::FILE *file = create_dump_file(r, s_dump_sequence.fetch_add(1), path, sizeof path);
    if (!file) {
        s_dump_in_progress.exchange(0);
        return 0;
    }
    // Has to come before the first output to the stream. The static buffer also spares an
    // allocation while the process may be in a bad state.
    std::setvbuf(file, s_file_buffer, _IOFBF, sizeof s_file_buffer);
    const FreezeSample &s = r.sample;
    {
        static char head[8192];
        Text t{head, sizeof head};
        common_head(t, r);
        t.add("  \"exception_entries\":%llu,\n  \"exception_reentry_blocks\":%llu,\n  \"sio_stat\":\"0x%04X\",\n"
              "  \"sio_ctrl\":\"0x%04X\",\n  \"sio_card_active\":%d,\n  \"i_stat\":\"0x%08X\",\n  \"i_mask\":\"0x%08X\",\n"
              "  \"mc_max_state\":%d,\n  \"tx_writes\":%d,\n  \"dirty_ram_blocks\":%llu,\n  \"dirty_ram_insns\":%llu,\n"
              "  \"dirty_pump_max_gap_insns\":%llu,\n  \"dirty_pump_count\":%llu,\n  \"tcp_send_stall_ms\":%llu,\n"
              "  \"tcp_clients_dropped\":%u,\n  \"bail_first\":%llu,\n  \"bail_resolved\":%llu,\n  \"bail_flattened\":%llu,\n"
              "  \"bail_anomaly\":%llu,\n  \"present_slow_count\":%u,\n  \"present_vsync_disabled\":%d,\n  \"wedge_kind\":%u,\n"
              "  \"wedge_kind_name\":\"%s\",\n",
              ull(r.entries), ull(s.exc_re), s.sio_stat, s.sio_ctrl, r.sio_card_active, s.i_stat, r.i_mask, int(r.mc_max),
              int(r.tx_writes), ull(r.dirty.blocks_run), ull(s.dirty_insns), ull(r.dirty.pump_max_gap_insns),
              ull(r.dirty.pump_count), ull(s.tcp_ms), 0u, ull(g_psx_bail_first), ull(g_psx_bail_resolved),
              ull(g_psx_bail_flattened), ull(r.irq.bail_anomalies), unsigned(s_present_slow ? *s_present_slow : 0),
              s_present_vsync_disabled ? *s_present_vsync_disabled : 0, unsigned(kind), freeze_wedge_kind_name(kind));
        t.add("  \"caps\":{\"wtrace_all\":%u,\"wtrace\":%u,\"frames\":%u,\"sio_pc\":%u,\"thread\":%u,\"restore\":%u,"
              "\"fn_entry\":%u,\"dirty_block\":%u},\n",
              kCaps[0], kCaps[1], kCaps[2], kCaps[3], kCaps[4], kCaps[5], kCaps[6], kCaps[7]);
        t.add("  \"heartbeat_ring\":[\n");
        std::fwrite(head, 1, t.length, file);
    }
    {
        static char ring[FREEZE_RING_SLOTS * 512];
        Text t{ring, sizeof ring};
        ring_lines(t, s_ring);
        t.add("  ],\n");
        std::fwrite(ring, 1, t.length, file);
    }
    struct Section {
        const char *name;
        void (*write)(std::FILE *, int);
    };
    static const Section sections[8] = {
        {"wtrace_all", debug_server_freeze_dump_wtrace_all_json},
        {"wtrace", debug_server_freeze_dump_wtrace_json},
        {"frame_history", debug_server_freeze_dump_frame_history_json},
        {"sio_pc_trace", debug_server_freeze_dump_sio_pc_json},
        {"thread_trace", debug_server_freeze_dump_thread_trace_json},
        {"restore_trace", debug_server_freeze_dump_restore_trace_json},
        {"fn_entry", debug_server_freeze_dump_fn_entry_json},
        {"dirty_block", debug_server_freeze_dump_dirty_block_json},
    };
    for (int i = 0; i < 8; ++i) {
        std::fprintf(file, "  \"%s\":", sections[i].name);
        // Each writer supplies the value for the key just printed and gets its own limit. The
        // comma after it is always right, because "main_stack" follows the last section.
        sections[i].write(file, int(kCaps[i]));
        std::fputs(",\n", file);
    }
    std::fputs("  \"main_stack\":", file);
    // A hard freeze gets one stack. Re-entry storms, slow frames and spins still have frames
    // coming, so eight stacks about 2 ms apart show where the time goes. Both keys are written in
    // either case, so readers find the same layout for each kind.
    if (kind == FREEZE_HARD) {
        const std::size_t n = freeze_stack_sample_json(s_stack_text, sizeof s_stack_text, nullptr);
        std::fwrite(s_stack_text, 1, n, file);
        std::fputs(",\n  \"main_stack_samples\":[]", file);
    } else {
        std::fputs("[],\n  \"main_stack_samples\":", file);
        const bool samples = (kind == FREEZE_REENTRY_STORM || kind == FREEZE_SLOW_FRAMES || kind == FREEZE_SPIN) && s_started &&
                             ::syscall(SYS_gettid) != s_main_tid;
        if (samples) {
            std::fputc('[', file);
            for (int i = 0; i < 8; ++i) {
                const std::size_t n = freeze_stack_sample_json(s_stack_text, sizeof s_stack_text, nullptr);
                if (i) std::fputc(',', file);
                std::fwrite(s_stack_text, 1, n, file);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            std::fputc(']', file);
        } else {
            std::fputs("[]", file);
        }
    }
    Text cpu{s_cpu_text, sizeof s_cpu_text};
    cpu_text(cpu);
    // The hook runs after the CPU text has been taken, so nothing it does can change the registers
    // and memory this dump reports.
    if (const auto hook = s_dump_hook.load()) hook();
    std::fprintf(file, "\n,\n%s\n}\n", s_cpu_text);
    // fflush hands the buffer to the system, and only then can fsync push it to the disk. fclose
    // stands first in its condition so that the stream is closed even when an earlier step failed.
    // A dump with any error is deleted rather than left half written.
    bool ok = std::fflush(file) == 0 && !std::ferror(file);
    ok = ok && ::fsync(fileno(file)) == 0;
    ok = std::fclose(file) == 0 && ok;
    if (!ok) std::remove(path);
    s_dump_in_progress.exchange(0);
    return ok ? 1 : 0;
}

// Counts the different guest functions seen in the profile between two sequence numbers, starting
// no earlier than the oldest entry the profile still holds.
int diversity_now(u64 first, u64 end) {
    return freeze_window_fn_diversity(first, end, guest_cycle_profile_oldest(), gcp_sample_fn);
}

// One beat: read, push, classify, perhaps dump, perhaps rewrite the file. The push must come
// before the classification, which counts the new sample. Ring, policy, text buffer and the static
// reading are shared between beats without a lock, so two beats must not overlap.
void heartbeat(long long now_ms) {
    static Reading r;
    read_machine(&r);
    r.sample.warming = u8(freeze_heartbeat_warming(now_ms, r.sample.frame));
    freeze_ring_push(&s_ring, r.sample);
    const int paused = s_wedge_classification_paused;
    const int kind = freeze_ring_kind(&s_ring, paused, diversity_now, mdec_recently_active);
    if (paused) s_last_wedge_kind = 0;
    else if (freeze_dump_policy_observe(&s_dump_policy, kind, g_psx_fatal_reason != nullptr)) {
        s_last_wedge_kind = kind;
        freeze_dump_policy_record_result(&s_dump_policy, freeze_dump_write(r, kind));
    }
    // Sampling stays at 100 ms, but ten rewrites a second of a file few read
    // keep the disk busy: once a second, and at once for a new wedge kind or fatal stop.
    const bool fatal = g_psx_fatal_reason != nullptr;
    // A change back to no wedge does not hurry the file. For the kinds none, slow, slow, hard on
    // four beats, the second and the fourth make it due at once.
    if ((kind != FREEZE_NONE && kind != s_file_kind) || (fatal && !s_file_fatal)) s_file_due = true;
    s_file_kind = kind;
    s_file_fatal = fatal;
    if (!s_file_due && now_ms - s_file_written_ms < FREEZE_HEARTBEAT_FILE_PERIOD_MS) return;
    const std::size_t length = heartbeat_text(r);
    // A beat that writes nothing leaves the file due: the next one tries again.
    if (length && write_heartbeat(length)) s_file_written_ms = now_ms, s_file_due = false;
}

void watchdog_main() {
    for (;;) {
        // A beat that finds no memory for its file is skipped like one that cannot be written.
        try {
            heartbeat(freeze_heartbeat_now_ms());
        } catch (const std::exception &) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace

const char *freeze_wedge_kind_name(int kind) {
    switch (kind) {
        case FREEZE_NONE: return "none";
        case FREEZE_HARD: return "hard_freeze";
        case FREEZE_REENTRY_STORM: return "reentry_storm";
        case FREEZE_SLOW_FRAMES: return "slow_frames";
        case FREEZE_FATAL: return "fatal";
        case FREEZE_SPIN: return "spin_freeze";
        default: return "unknown";
    }
}

// Judges a window of samples, oldest first, by going from the plainest sign to the weakest: no
// frame progress, too many exception re-entries per frame, too few frames, and last a machine that
// shows frames but repeats itself. A diversity of -1 means unknown and does not rule a spin out.
int freeze_wedge_classify(const FreezeSample *samples, u32 n, int diversity, int (*recent_decode)(u32)) {
    if (!samples || n <= 1) return FREEZE_NONE;
    const FreezeSample &first = samples[0], &last = samples[n - 1];
    // A frame counter that went backwards counts as hard too. Past this line the distance is at
    // least 1, so the division below cannot be by zero.
    if (last.frame < first.frame || last.frame == first.frame) return FREEZE_HARD;
    const u64 d = last.frame - first.frame;
    // The first comparison keeps a counter that was reset from wrapping into a huge difference.
    // Over 4 frames, 90,000 re-entries give 22,500 per frame and make a storm, while 80,000 give
    // exactly 20,000 and do not.
    if (last.exc_re >= first.exc_re && (last.exc_re - first.exc_re) / d > 20000) return FREEZE_REENTRY_STORM;
    if (d < 10) {
        // Shaders compiling in the renderer's first seconds make no wedge.
        for (u32 i = 0; i < n; ++i)
            if (samples[i].warming) return FREEZE_NONE;
        // Frames that stopped coming in the newer half are a hard freeze on its
        // way in, not slow frames: wait for the window to say which.
        return last.frame > samples[n / 2].frame ? FREEZE_SLOW_FRAMES : FREEZE_NONE;
    }
    // A spin needs every sample to show the same function, the same last store and no newly
    // interpreted instructions. One difference is enough to call the game alive.
    for (u32 i = 1; i < n; ++i)
        if (samples[i].cur_fn != first.cur_fn || samples[i].store_pc != first.store_pc ||
            samples[i].dirty_insns != first.dirty_insns)
            return FREEZE_NONE;
    // Samples may hit the same function by chance while the game does real work in between. More
    // than 8 different functions in the profile over the same window show that it does.
    if (diversity != -1 && diversity > 8) return FREEZE_NONE;
    if (!recent_decode) return FREEZE_SPIN;
    // The window's frame distance plus one is the span in which a video decode counts as recent; a
    // game playing a movie may look like a spin. The value is clamped because a plain cast would
    // wrap a large distance to a small one.
    const u32 units = d + 1 > 0xFFFFFFFFull ? 0xFFFFFFFFu : u32(d + 1);
    return recent_decode(units) ? FREEZE_NONE : FREEZE_SPIN;
}

// Adds a value if it is new and returns 1 once nine different values are held. The callers need to
// know just whether there are more than 8, so the set stops growing there.
int freeze_distinct_add(FreezeDistinctSet *set, u32 value) {
    if (set->count >= 9) return 1;
    for (u32 i = 0; i < set->count; ++i)
        if (set->values[i] == value) return 0;
    set->values[set->count++] = value;
    return set->count == 9 ? 1 : 0;
}

// Scans the half-open range from first to end, skipping unreadable samples and those taken inside
// an exception. With first 100, oldest 120 and end 200 it reads 120 to 199. It returns 9 for nine
// or more functions, and -1 when no sample was usable, which the classifier takes as unknown.
int freeze_window_fn_diversity(u64 first, u64 end, u64 oldest, int (*read_sample)(u64, u32 *, int *)) {
    FreezeDistinctSet set{};
    for (u64 seq = first > oldest ? first : oldest; seq < end; ++seq) {
        u32 fn = 0;
        int in_exc = 0;
        if (!read_sample(seq, &fn, &in_exc) || in_exc) continue;
        if (freeze_distinct_add(&set, fn)) return 9;
    }
    return set.count ? int(set.count) : -1;
}

namespace {
void close_episode(FreezeDumpPolicy *p) { p->in_episode = 0, p->episode_kind = 0, p->clear_streak = 0; }
// Hard freezes and all other kinds each have their own done mark, so one run gets at most one
// successful automatic dump of each sort. Later episodes are merely counted as suppressed.
int open_or_suppress(FreezeDumpPolicy *p, int kind) {
    const bool done = kind == FREEZE_HARD ? p->hard_done : p->other_done;
    if (done) {
        ++p->suppressed;
        return 0;
    }
    p->pending_kind = u32(kind);
    return 1;
}
}  // namespace

// Returns 1 when the caller should write a dump now. An episode starts with the first wedge beat
// and asks once; later beats of it stay quiet, except that a milder wedge turning into a hard
// freeze asks again. A hard freeze easing into a milder kind does not.
int freeze_dump_policy_observe(FreezeDumpPolicy *p, int kind, int fatal) {
    if (!p || fatal) return 0;
    if (kind == FREEZE_HARD || kind == FREEZE_REENTRY_STORM || kind == FREEZE_SLOW_FRAMES || kind == FREEZE_SPIN) {
        p->clear_streak = 0;
        if (!p->in_episode) {
            p->in_episode = 1, p->episode_kind = u32(kind);
            return open_or_suppress(p, kind);
        }
        if (kind == FREEZE_HARD && p->episode_kind != FREEZE_HARD) {
            p->episode_kind = FREEZE_HARD;
            return open_or_suppress(p, FREEZE_HARD);
        }
        return 0;
    }
    if (kind != FREEZE_NONE) return 0;
    // The twentieth clear beat in a row ends the episode, about two seconds at ten beats a second.
    // A wedge that flickers resets the streak and remains one episode.
    if (p->in_episode && ++p->clear_streak > 19) close_episode(p);
    return 0;
}

// Settles the request opened by freeze_dump_policy_observe and does nothing when none is pending.
void freeze_dump_policy_record_result(FreezeDumpPolicy *p, int ok) {
    if (!p || !p->pending_kind) return;
    const bool hard = p->pending_kind == FREEZE_HARD;
    if (ok) {
        (hard ? p->hard_done : p->other_done) = 1;
        ++p->dumps_written;
    } else {
        ++p->dumps_failed;
        u32 &failures = hard ? p->failures_hard : p->failures_other;
        if (++failures > 2) (hard ? p->hard_done : p->other_done) = 1;
        // Closing the episode lets the next wedged beat open a new one and so try the dump again.
        // The third failure of a sort marks it done, which stops a full disk from causing a try on
        // every beat.
        close_episode(p);
    }
    p->pending_kind = 0;
}

// Returns 0 for a name that would be cut short, since a shortened name could lose its sequence
// number and match another dump.
int freeze_dump_format_path(char *buffer, std::size_t size, const char *backend, long long wall_clock, u32 sequence) {
    if (!buffer || !backend || !size) return 0;
    const int n = std::snprintf(buffer, size, "psx_freeze_dump_%s_%lld_%u.json", backend, wall_clock, sequence);
    return n >= 0 && std::size_t(n) < size ? 1 : 0;
}

// Overwrites the oldest slot once the ring is full. It leaves count alone: freeze_ring_kind counts
// the sample, so each push must be followed by one call to that function.
void freeze_ring_push(FreezeRing *ring, const FreezeSample &sample) {
    ring->slots[ring->head] = sample;
    ring->head = (ring->head + 1) % FREEZE_RING_SLOTS;
}

int freeze_ring_kind(FreezeRing *ring, int paused, int (*diversity)(u64, u64), int (*recent_decode)(u32)) {
    if (paused) {
        // Pausing forgets the samples gathered so far. After it ends, a full window of new samples
        // is needed before anything is classified, so the standstill during the pause is not taken
        // for a freeze.
        ring->count = 0;
        return FREEZE_NONE;
    }
    if (ring->count < FREEZE_RING_SLOTS) ++ring->count;
    if (ring->count < FREEZE_WINDOW) return FREEZE_NONE;
    FreezeSample window[FREEZE_WINDOW];
    for (u32 i = 0; i < FREEZE_WINDOW; ++i)
        window[i] = ring->slots[(ring->head + FREEZE_RING_SLOTS - FREEZE_WINDOW + i) % FREEZE_RING_SLOTS];
    // The first pass leaves the function diversity unknown, because counting it walks the profile.
    // Only a suspected spin pays for the count and is judged a second time with it.
    int kind = freeze_wedge_classify(window, FREEZE_WINDOW, -1, recent_decode);
    if (kind == FREEZE_SPIN && diversity)
        kind = freeze_wedge_classify(window, FREEZE_WINDOW, diversity(window[0].gcp_total, window[FREEZE_WINDOW - 1].gcp_total),
                                     recent_decode);
    return kind;
}

// The thread identity and the signal handler are in place before the watchdog starts, because its
// first beat may already want a stack. If the thread cannot be created, s_started stays 0 and the
// game continues without the watch.
void freeze_heartbeat_start(const char *name) {
    if (s_started) return;
    freeze_heartbeat_set_backend(name);
    s_main_thread = pthread_self();
    s_main_tid = pid_t(::syscall(SYS_gettid));
    install_sample_handler();
    try {
        std::thread(watchdog_main).detach();
        s_started = 1;
    } catch (const std::exception &failure) {
        plat_thread_say_not_started("the freeze watchdog", plat_thread_start_failure(failure),
                                    "no heartbeat file and no freeze dumps this run; the game goes on");
    }
}

int freeze_heartbeat_set_paused(int paused) {
    s_wedge_classification_paused = paused ? 1 : 0;
    return s_wedge_classification_paused;
}

void freeze_heartbeat_fatal_dump(const char *) {
    // Set after a successful write alone, so a fatal dump that failed can be tried again by a
    // later call, while one success ends them.
    if (s_fatal_dumped.load()) return;
    // An automatic dump may be running: wait for it (briefly) rather than lose this one.
    for (int i = 0; i < 2000 && s_dump_in_progress.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    static Reading r;
    read_machine(&r);
    s_last_wedge_kind = FREEZE_FATAL;
    if (freeze_dump_write(r, FREEZE_FATAL)) s_fatal_dumped.store(1);
}

// Keeps the pointers and reads through them when a dump is written, so the counters must outlive
// that use. A null pointer prints as 0.
void freeze_heartbeat_set_present_counters(const int *slow_count, const int *vsync_disabled) {
    s_present_slow = slow_count;
    s_present_vsync_disabled = vsync_disabled;
}

void freeze_heartbeat_beat_once(long long now_ms) { heartbeat(now_ms); }

long long freeze_heartbeat_now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Setting the renderer up again starts a new warm-up, which lasts at least until the next frame
// goes out.
void freeze_heartbeat_renderer_set_up() { s_warmup_phase.store(WARMUP_WAITING, std::memory_order_release); }

void freeze_heartbeat_frame_out() {
    // Once per set-up; every later frame costs one load.
    if (s_warmup_phase.load(std::memory_order_relaxed) != WARMUP_WAITING) return;
    s_first_frame_out_ms.store(freeze_heartbeat_now_ms(), std::memory_order_relaxed);
    s_first_frame_out_frame.store(debug_server_frame(), std::memory_order_relaxed);
    s_warmup_phase.store(WARMUP_GRACE, std::memory_order_release);
}

int freeze_heartbeat_warming(long long now_ms, u64 frame) {
    const int phase = s_warmup_phase.load(std::memory_order_acquire);
    if (phase == WARMUP_WAITING) return 1;
    if (phase != WARMUP_GRACE) return 0;
    // Wall time alone would end it on a machine too busy to give the start its frames.
    return now_ms - s_first_frame_out_ms.load(std::memory_order_relaxed) < FREEZE_WARMUP_MS ||
           frame < s_first_frame_out_frame.load(std::memory_order_relaxed) + FREEZE_WARMUP_FRAMES;
}

void freeze_heartbeat_set_dump_hook(void (*hook)()) { s_dump_hook = hook; }

void freeze_heartbeat_set_backend(const char *name) {
    if (!name || !name[0]) return;
    // Names longer than 31 characters are cut, and an empty or null name keeps the present one.
    // The name appears in the JSON and in the dump's file name.
    std::strncpy(s_backend, name, sizeof s_backend - 1);
    s_backend[sizeof s_backend - 1] = '\0';
}

// Writes one stack of the emulation thread as a JSON array and returns its length; "[]" stands for
// no sample. The optional time covers the whole request with its waiting, not just the handler,
// and is set on failure as well.
std::size_t freeze_stack_sample_json(char *text, std::size_t size, double *paused_us) {
    const auto begin = std::chrono::steady_clock::now();
    const int n = capture_frames();
    if (paused_us) paused_us[0] = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count();
    if (n < 0) {
        std::snprintf(text, size, "[]");
        return 2;
    }
    return frames_json(text, size, n);
}
