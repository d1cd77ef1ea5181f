/*
 * Answers debug commands sent as single lines over a loopback TCP port. An I/O thread accepts one
 * client at a time, reads its line and hands it over under s_io_mutex; debug_server_poll picks it
 * up on the emulation thread, runs the matching handler from s_commands and marks the collected
 * reply as answered, after which the I/O thread sends it and closes the connection. Replies gather
 * in s_resp_buf, which belongs to the running command until that mark and to the I/O thread after
 * it. A request number keeps the answer to a timed-out request away from the next client.
 * debug_server_init must have succeeded once before polling does anything, while
 * debug_server_run_request runs the same handlers without a socket.
 */
#include "debug_server.h"

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "cpu_state.h"
#include "crash_trace.h"
#include "debug_dispatch_rings.h"
#include "debug_recorders.h"
#include "debug_server_commands.h"
#include "debug_server_options.h"
#include "dirty_ram_lockstep.h"
#include "net.h"
#include "plat_thread.h"
#include "platform.h"
#include "psx_ports.h"

// Borrowed, not owned; null until debug_server_set_cpu supplies a CPU, so readers test it first.
CPUState *debug_cpu_ptr = nullptr;

namespace {

constexpr int DEFAULT_PORT = 4370;
constexpr std::size_t REQUEST_BYTES = 8192;  // 8191 characters and a NUL
// The reply buffer starts at this size and doubles when a line does not fit.
constexpr std::size_t REPLY_INITIAL = 65536;
// Ten doublings of REPLY_INITIAL land exactly on this limit: 65536 * 1024 is 64 MiB.
constexpr std::size_t REPLY_LIMIT = 64u << 20;
// The I/O thread sleeps no longer than this in one accept or receive, so it notices a shutdown
// soon after s_io_running drops.
constexpr int ACCEPT_POLL_MS = 200;
// A client that has not sent a complete line by then is dropped, so one idle
// connection cannot hold the server.
constexpr int READ_DEADLINE_MS = 5000;
constexpr int SEND_DEADLINE_MS = 15000;
// Carries no id. It goes out when the wait for an answer ends without one, through a timeout or a
// shutdown.
constexpr char BUSY[] = "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n";

// The hand-over goes round in one direction: the I/O thread sets PENDING with a new request, the
// emulation thread turns that into ANSWERED, and the I/O thread returns it to IDLE once it has
// taken the reply or given up.
enum IoState { IO_IDLE = 0, IO_PENDING = 1, IO_ANSWERED = 2 };

int s_port = DEFAULT_PORT;
// Doubles as the running flag: a value of zero or more means the server is up.
int s_listen = -1;
int s_client = -1;  // no persistent client in this design
int s_listen_err = 0;
// Destroying a std::thread that is still joinable ends the process through std::terminate, so
// debug_server_shutdown must join it before static objects go away.
std::thread s_io_thread;
std::atomic<int> s_io_running{0};
// Set after the first successful start and not cleared by a shutdown; until then debug_server_poll
// returns without touching the mutex.
std::atomic<int> s_ever_started{0};
// Guards s_io_state, s_io_request_number and s_io_req, and the moments when the reply buffers
// change hands. It is not held while a command runs or while a socket is read or written.
std::mutex s_io_mutex;
std::condition_variable s_io_req_cv;
std::condition_variable s_io_resp_cv;
int s_io_state = IO_IDLE;
u64 s_io_request_number = 0;  // bumped at each hand-over; a late answer to an older one is dropped
char s_io_req[REQUEST_BYTES];
// The running command fills this without the lock. That works because the I/O thread takes it only
// in state ANSWERED, which is set after the handler has returned or, for quit, has written its
// reply.
std::vector<char> s_resp_buf;
std::vector<char> s_spare_buf;  // a sent reply's buffer, taken back for the next command
std::size_t s_resp_len = 0;
bool s_reply_short = false;  // a line of the running command found no memory
// Set only around run_request. It keeps commands from nesting, and reply lines sent while it is 0
// are ignored.
int s_in_command = 0;
// The request the emulation thread is working on, so that cmd_quit can tell whether its client is
// still the one waiting.
u64 s_command_request_number = 0;
// Atomic because the I/O thread adds to it while other threads may read the total.
std::atomic<u64> s_tcp_send_stall_ms{0};
int s_requested = 0;
int s_reply_timeout_ms = 30000;
// Points at the caller's counter; while it is null, debug_server_frame reports 0.
u64 *s_frame_counter = nullptr;
void (*s_exit_process)(int) = nullptr;
void (*s_field_probe)(const char *key) = nullptr;

// ---- Replies ----

void append_reply(const char *text, std::size_t length) {
    // The two extra bytes are the newline and the NUL. With 60000 bytes held and a line of 10000,
    // 70002 are needed, so 65536 doubles once to 131072.
    const std::size_t needed = s_resp_len + length + 2;
    if (needed > s_resp_buf.size()) {
        std::size_t capacity = s_resp_buf.empty() ? REPLY_INITIAL : s_resp_buf.size();
        while (capacity < needed) {
            capacity *= 2;
            if (capacity > REPLY_LIMIT) return;  // the line is dropped whole
        }
        try {
            // A failed resize leaves the vector as it was, so the lines already held stay valid.
            // The flag then makes run_request replace them with a refusal, since a reply with a
            // line missing would mislead.
            s_resp_buf.resize(capacity);
        } catch (const std::bad_alloc &) {
            s_reply_short = true;
            return;
        }
    }
    std::memcpy(s_resp_buf.data() + s_resp_len, text, length);
    s_resp_len += length;
    s_resp_buf[s_resp_len++] = '\n';
    // The NUL is not counted in s_resp_len, so the next line overwrites it and it is not sent.
    s_resp_buf[s_resp_len] = '\0';
}

// The whole duration of the send is added to the stall figure, including time spent on a client
// that reads slowly.
void send_reply(int client, const char *data, std::size_t size) {
    const u64 start = plat_mono_ms();
    plat_net_send_all(client, data, size, SEND_DEADLINE_MS);
    s_tcp_send_stall_ms += plat_mono_ms() - start;
}

// ---- I/O thread ----

// Reads one request line into `line`; false when the client closed, failed
// or took too long.
bool read_line(int client, char *line) {
    std::size_t length = 0;
    // One deadline for the whole line, so a client sending a byte at a time does not gain time
    // with each byte.
    const u64 deadline = plat_mono_ms() + READ_DEADLINE_MS;
    line[0] = '\0';
    while (s_io_running.load()) {
        const u64 now = plat_mono_ms();
        if (now >= deadline) return false;
        // The last slice shrinks to the time left: with 50 ms to go it waits 50, not 200.
        const int wait = static_cast<int>(std::min<u64>(ACCEPT_POLL_MS, deadline - now));
        // Asks for one byte less than the free space, which keeps room for the NUL written below.
        const long got = plat_net_recv(client, line + length, REQUEST_BYTES - 1 - length, wait);
        // -2 is taken as nothing received in this slice; going round again rechecks the running
        // flag and the deadline. Zero and the other negative results end the connection.
        if (got == -2) continue;
        if (got <= 0) return false;
        length += static_cast<std::size_t>(got);
        line[length] = '\0';
        // Only the first line counts. Whatever arrived behind the newline is dropped, because a
        // connection carries one request.
        if (char *feed = static_cast<char *>(std::memchr(line, '\n', length))) {
            if (feed > line && feed[-1] == '\r') --feed;
            *feed = '\0';
            return true;
        }
        // A full buffer without a newline is passed on as it stands. If that cuts a JSON object
        // short, the syntax check reports the unexpected end.
        if (length == REQUEST_BYTES - 1) {
            if (line[length - 1] == '\r') line[length - 1] = '\0';
            return true;
        }
    }
    return false;
}

// A well-formed {"cmd":"ping"}; a line whose check finds no memory is left to
// the emulation thread, which refuses it with the reason.
bool quoted_ping(const char *line) {
    char name[64];
    // The bare word ping does not qualify: it goes through the emulation thread to cmd_ping and so
    // also shows whether that thread is polling.
    if (line[0] != '{' || !json_get_str(line, "cmd", name, sizeof name) || std::strcmp(name, "ping") != 0) return false;
    try {
        // A malformed ping counts as no ping here, so it is handed over and run_request answers
        // with the syntax error.
        return debug_request_syntax_error(line).empty();
    } catch (const std::bad_alloc &) {
        return false;
    }
}

// Handles one connection from reading to reply and leaves closing the socket to io_thread_main, so
// each return path here can simply leave.
void serve_client(int client) {
    char line[REQUEST_BYTES];
    if (!read_line(client, line)) return;
    // A quoted ping is answered here, so it works while emulation is stalled.
    if (quoted_ping(line)) {
        char pong[96];
        // At most 58 characters with an 11-character id, so the text is not cut and n is the true
        // length to send.
        const int n = std::snprintf(pong, sizeof pong, "{\"id\":%d,\"ok\":true,\"pong\":true,\"io_thread\":true}\n",
                                    json_get_int(line, "id", 0));
        send_reply(client, pong, static_cast<std::size_t>(n));
        return;
    }
    std::unique_lock lock(s_io_mutex);
    // Copies the whole array; the text ends at its NUL and the bytes behind that carry no meaning.
    std::memcpy(s_io_req, line, REQUEST_BYTES);
    s_io_state = IO_PENDING;
    // Raised in the same lock hold as the state change, so debug_server_poll sees a request
    // together with its own number.
    ++s_io_request_number;
    s_io_req_cv.notify_all();
    int waited_ms = 0;
    while (s_io_state != IO_ANSWERED && s_io_running.load()) {
        // Waiting goes in slices of at most a second, the last one cut to the rest of the timeout:
        // 2500 ms becomes 1000, 1000 and 500. A wake-up other than a timeout adds nothing to the
        // count.
        const int slice = std::min(1000, s_reply_timeout_ms - waited_ms);
        if (slice <= 0) break;
        if (s_io_resp_cv.wait_for(lock, std::chrono::milliseconds(slice)) == std::cv_status::timeout)
            waited_ms += slice;
    }
    // The reply is taken out and sent without the lock: the emulation thread
    // never waits on a client's socket, and only one request is in flight, so
    // it leaves the buffer alone until the next hand-over.
    std::vector<char> reply;
    std::size_t reply_len = 0;
    // Read before the state goes back to IDLE, since the choice between reply and BUSY below
    // happens after the lock is gone.
    const bool answered = s_io_state == IO_ANSWERED;
    if (answered) {
        // Swapping with an empty vector takes the buffer without copying. It leaves s_resp_buf
        // empty, which debug_server_poll makes up for from the spare.
        reply.swap(s_resp_buf);
        reply_len = s_resp_len;
        s_resp_len = 0;
    }
    // After a timeout this withdraws a request that was not yet picked up, so it does not run
    // later. One already running finishes, but its answer fails the state and number test in
    // debug_server_poll and is dropped. An answered request with no text, such as an empty line,
    // gets a closed connection and no bytes.
    s_io_state = IO_IDLE;
    lock.unlock();
    if (!answered)
        send_reply(client, BUSY, sizeof BUSY - 1);
    else if (reply_len)
        send_reply(client, reply.data(), reply_len);
    // The buffer is kept for the next command, so a refusal for want of
    // memory still has room to be written.
    if (!reply.empty()) {
        // The lock is taken again because debug_server_poll may be swapping the spare at this
        // moment. If a spare is already there, this buffer is simply freed.
        std::lock_guard back(s_io_mutex);
        if (s_spare_buf.empty()) s_spare_buf.swap(reply);
    }
}

void io_thread_main() {
    pthread_setname_np(pthread_self(), "psx-dbg-io");
    while (s_io_running.load()) {
        const int client = plat_net_accept(s_listen, ACCEPT_POLL_MS);
        // A negative result covers the ordinary poll timeout, so the loop just rechecks the
        // running flag.
        if (client < 0) continue;
        serve_client(client);
        plat_net_close(client);
    }
}

// ---- Core commands ----

void cmd_ping(int id, const char *) {
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"frame\":%llu,\"dispatch_miss_total\":%llu,\"dispatch_miss_unique\":%u,"
        "\"segment_miss_total\":%llu}",
        id, static_cast<unsigned long long>(debug_server_frame()),
        static_cast<unsigned long long>(crash_trace_unknown_seq_get()), crash_trace_unknown_unique_count(),
        static_cast<unsigned long long>(psx_segment_miss_total()));
}

// This and the three handlers below keep their rows so that a client asking for them is pointed to
// the ring buffers instead of getting "unknown command". None of them touches the emulation.
void cmd_pause(int id, const char *) {
    debug_reply_error(id, "pause is removed; query a ring buffer (fn_entry_tail, wtrace_dump, gpu_frame_dump, etc.) "
                          "instead of synthesizing a snapshot");
}
void cmd_continue(int id, const char *) { debug_reply_error(id, "continue is removed (pause is removed; nothing to resume)"); }
void cmd_step(int id, const char *) {
    debug_reply_error(id, "step is removed; query a ring buffer over the window of interest instead of advancing N "
                          "frames synchronously");
}
void cmd_run_to_frame(int id, const char *) {
    debug_reply_error(id, "run_to_frame is removed; use frame_range / read_frame_ram against the live frame ring "
                          "buffer instead");
}

// Runs on the emulation thread inside a command and does not return. It therefore has to do the
// hand-over that debug_server_poll would otherwise do after the handler.
void cmd_quit(int id, const char *) {
    psx_crash_trace_set_exit_origin("tcp_quit");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
    {
        std::lock_guard lock(s_io_mutex);
        // The answer is released only if the waiting client is the one that sent quit. After a
        // timeout, or when quit came through debug_server_run_request, another request may be
        // pending and must not receive this reply.
        if (s_io_state == IO_PENDING && s_io_request_number == s_command_request_number) {
            s_io_state = IO_ANSWERED;
            s_io_resp_cv.notify_all();
        }
    }
    // Joining the I/O thread lets it send the reply first.
    debug_server_shutdown();
    // Flushes all output streams before the exit handler gets control. Should the handler be
    // absent or return, std::exit ends the process, and the shutdown registered with atexit finds
    // no thread left to join.
    std::fflush(nullptr);
    if (s_exit_process) s_exit_process(0);
    std::exit(0);
}

// One row of the command table. run_request takes the first row whose name matches exactly,
// several names may share a handler, and a row with a null name ends the table.
struct DebugCommand {
    const char *name;
    DebugCommandHandler handler;
};

// In table order; the other families add their rows where they belong.
const DebugCommand s_commands[] = {
    {"ping", cmd_ping},
    {"read_ram", debug_cmd_read_ram},
    {"dump_ram", debug_cmd_read_ram},
    {"frame", debug_cmd_frame},
    {"record_frame", debug_cmd_record_frame},
    {"record_frame_dump", debug_cmd_record_frame_dump},
    {"record_reads_dump", debug_cmd_record_reads_dump},
    {"get_registers", debug_cmd_get_registers},
    {"write_ram", debug_cmd_write_ram},
    {"write_bulk", debug_cmd_write_bulk},
    {"mem_words", debug_cmd_mem_words},
    {"watch", debug_cmd_watch},
    {"unwatch", debug_cmd_unwatch},
    {"bios_info", debug_cmd_bios_info},
    {"hle_dump", debug_cmd_hle_dump},
    {"bioscall_dump", debug_cmd_bioscall_dump},
    {"guest_tty_dump", debug_cmd_guest_tty_dump},
    {"kernel_bless", debug_cmd_kernel_bless},
    {"func_override", debug_cmd_func_override},
    {"unknown_dispatch_log", debug_cmd_unknown_dispatch_log},
    {"segment_misses", debug_cmd_segment_misses},
    {"dispatch_stats", debug_cmd_dispatch_stats},
    {"dispatch_check", debug_cmd_dispatch_check},
    {"dispatch_tail", debug_cmd_dispatch_tail},
    {"evcb_snapshot", debug_cmd_evcb_snapshot},
    {"evcb_walk_dump", debug_cmd_evcb_walk_dump},
    {"evcb_walk_stats", debug_cmd_evcb_walk_stats},
    {"lockstep", debug_cmd_lockstep},
    {"lockstep_func", debug_cmd_lockstep_func},
    {"stack_profile", debug_cmd_stack_profile},
    {"vk_perf", debug_cmd_vk_perf},
    {"ce_profile", debug_cmd_ce_profile},
    {"synth_recurse", debug_cmd_synth_recurse},
    {"fn_filter", debug_cmd_fn_filter},
    {"fn_disable", debug_cmd_fn_disable},
    {"fn_clear", debug_cmd_fn_clear},
    {"fn_stats", debug_cmd_fn_stats},
    {"fn_entry_dump", debug_cmd_fn_entry_dump},
    {"fn_entry_tail", debug_cmd_fn_entry_tail},
    {"fn_exit_dump", debug_cmd_fn_exit_dump},
    {"fntrace_arm", debug_cmd_fntrace_arm},
    {"fntrace_arm_clear", debug_cmd_fntrace_arm_clear},
    {"fntrace_armed", debug_cmd_fntrace_armed},
    {"fntrace_clear", debug_cmd_fntrace_clear},
    {"fntrace_dump", debug_cmd_fntrace_dump},
    {"wtrace_arm", debug_cmd_wtrace_arm},
    {"wtrace_add", debug_cmd_wtrace_arm},
    {"wtrace_disarm", debug_cmd_wtrace_disarm},
    {"wtrace_del", debug_cmd_wtrace_disarm},
    {"wtrace_disarm_all", debug_cmd_wtrace_disarm_all},
    {"wtrace_range", debug_cmd_wtrace_range},
    {"wtrace_ranges", debug_cmd_wtrace_ranges},
    {"wtrace_reset", debug_cmd_wtrace_reset},
    {"wtrace_clear", debug_cmd_wtrace_reset},
    {"wtrace_stats", debug_cmd_wtrace_stats},
    {"wtrace_dump", debug_cmd_wtrace_dump},
    {"wtrace_boot_reset", debug_cmd_wtrace_boot_reset},
    {"wtrace_boot_stats", debug_cmd_wtrace_boot_stats},
    {"wtrace_boot_dump", debug_cmd_wtrace_boot_dump},
    {"wtrace_boot_summary", debug_cmd_wtrace_boot_summary},
    {"wtrace_all_reset", debug_cmd_wtrace_all_reset},
    {"wtrace_all_stats", debug_cmd_wtrace_all_stats},
    {"wtrace_all_dump", debug_cmd_wtrace_all_dump},
    {"wtrace_trans_reset", debug_cmd_wtrace_trans_reset},
    {"wtrace_trans_stats", debug_cmd_wtrace_trans_stats},
    {"wtrace_trans_dump", debug_cmd_wtrace_trans_dump},
    {"thread_trace", debug_cmd_thread_trace},
    {"thread_trace_clear", debug_cmd_thread_trace_clear},
    {"thread_ctx_ring", debug_cmd_thread_ctx_ring},
    {"sreg_trace_dump", debug_cmd_sreg_trace_dump},
    {"sreg_trace_find", debug_cmd_sreg_trace_find},
    {"sreg_trace_stats", debug_cmd_sreg_trace_stats},
    {"sreg_trace_clear", debug_cmd_sreg_trace_clear},
    {"restore_trace", debug_cmd_restore_trace},
    {"restore_trace_window", debug_cmd_restore_trace_window},
    {"restore_trace_clear", debug_cmd_restore_trace_clear},
    {"sp_ring", debug_cmd_sp_ring},
    {"irqctx_ring", debug_cmd_irqctx_ring},
    {"irq_exc_stats", debug_cmd_irq_exc_stats},
    {"d44_ring", debug_cmd_d44_ring},
    {"freeze_check", debug_cmd_freeze_check},
    {"capture_freeze", debug_cmd_capture_freeze},
    {"dirty_ram_stats", debug_cmd_dirty_ram_stats},
    {"dirty_ram_unsupported", debug_cmd_dirty_ram_unsupported},
    {"dirty_block_log", debug_cmd_dirty_block_log},
    {"dirty_flow_log", debug_cmd_dirty_flow_log},
    {"dirty_insn_log", debug_cmd_dirty_insn_log},
    {"dirty_insn_dump_file", debug_cmd_dirty_insn_dump_file},
    {"dirty_block_dump_file", debug_cmd_dirty_block_dump_file},
    {"dirty_insn_gate", debug_cmd_dirty_insn_gate},
    {"insn_freeze", debug_cmd_insn_freeze},
    {"insn_freeze_status", debug_cmd_insn_freeze_status},
    {"insn_freeze_target", debug_cmd_insn_freeze_target},
    {"insn_freeze_snapshot", debug_cmd_insn_freeze_snapshot},
    {"pause", cmd_pause},
    {"continue", cmd_continue},
    {"step", cmd_step},
    {"run_to_frame", cmd_run_to_frame},
    {"dirty_break_range", debug_cmd_dirty_break_range},
    {"dirty_break_clear", debug_cmd_dirty_break_clear},
    {"dirty_break_state", debug_cmd_dirty_break_state},
    {"history", debug_cmd_history},
    {"get_frame", debug_cmd_get_frame},
    {"frame_range", debug_cmd_frame_range},
    {"frame_timeseries", debug_cmd_frame_timeseries},
    {"first_failure", debug_cmd_first_failure},
    {"read_frame_ram", debug_cmd_read_frame_ram},
    {"set_snapshot", debug_cmd_set_snapshot},
    {"get_snapshots", debug_cmd_get_snapshots},
    {"video_set", debug_cmd_video_set},
    {"host_key", debug_cmd_host_key},
    {"host_button", debug_cmd_host_button},
    {"host_mouse", debug_cmd_host_mouse},
    {"host_pause", debug_cmd_host_pause},
    {"menu_host", debug_cmd_menu_host},
    {"debug_key", debug_cmd_debug_key},
    {"press", debug_cmd_press},
    {"set_input", debug_cmd_set_input},
    {"clear_input", debug_cmd_clear_input},
    {"input_route_clear", debug_cmd_input_route_clear},
    {"input_route_append", debug_cmd_input_route_append},
    {"input_route_start", debug_cmd_input_route_start},
    {"input_route_stop", debug_cmd_input_route_stop},
    {"input_route_status", debug_cmd_input_route_status},
    {"pad_status", debug_cmd_pad_status},
    {"sio_state", debug_cmd_sio_state},
    {"pace_state", debug_cmd_pace_state},
    {"sio_burst_stats", debug_cmd_sio_burst_stats},
    {"sio_arm_audit", debug_cmd_sio_arm_audit},
    {"sio_trace", debug_cmd_sio_trace},
    {"sio_trace_window", debug_cmd_sio_trace_window},
    {"sio_irq_dump", debug_cmd_sio_irq_dump},
    {"sio_irq_window", debug_cmd_sio_irq_window},
    {"sio_ctrl_reg_trace", debug_cmd_sio_ctrl_reg_trace},
    {"sio_ctrl_reg_window", debug_cmd_sio_ctrl_reg_window},
    {"sio_ctrl_reg_clear", debug_cmd_sio_ctrl_reg_clear},
    {"sio_pc_trace", debug_cmd_sio_pc_trace},
    {"sio_pc_window", debug_cmd_sio_pc_window},
    {"mc_status", debug_cmd_mc_status},
    {"card_buffer_dump", debug_cmd_card_buffer_dump},
    {"card_txn_dump", debug_cmd_card_txn_dump},
    {"card_handoff", debug_cmd_card_handoff},
    {"card_trace_dump", debug_cmd_card_trace_dump},
    {"card_read_summary", debug_cmd_card_read_summary},
    {"card_read_summary_reset", debug_cmd_card_read_summary_reset},
    {"card_data_writes", debug_cmd_card_data_writes},
    {"card_data_writes_reset", debug_cmd_card_data_writes_reset},
    {"rtrace_arm", debug_cmd_rtrace_arm},
    {"rtrace_ranges", debug_cmd_rtrace_ranges},
    {"rtrace_stats", debug_cmd_rtrace_stats},
    {"rtrace_clear", debug_cmd_rtrace_clear},
    {"rtrace_dump", debug_cmd_rtrace_dump},
    {"mmio_clear", debug_cmd_mmio_clear},
    {"mmio_dump", debug_cmd_mmio_dump},
    {"call_focus_stats", debug_cmd_call_focus_stats},
    {"call_focus_reset", debug_cmd_call_focus_reset},
    {"call_focus_dump", debug_cmd_call_focus_dump},
    {"pc_probe_arm", debug_cmd_pc_probe_arm},
    {"pc_probe_dump", debug_cmd_pc_probe_dump},
    {"pc_probe_clear", debug_cmd_pc_probe_clear},
    {"cyc_watch", debug_cmd_cyc_watch},
    {"cyc_watch_dump", debug_cmd_cyc_watch_dump},
    {"cyc_watch_clear", debug_cmd_cyc_watch_clear},
    {"probe_trace", debug_cmd_probe_trace},
    {"probe_clear", debug_cmd_probe_clear},
    {"chain_trace", debug_cmd_chain_trace},
    {"callret_watch", debug_cmd_callret_watch},
    {"ra_load_watch", debug_cmd_ra_load_watch},
    {"s3_smear_watch", debug_cmd_s3_smear_watch},
    {"xprobe", debug_cmd_xprobe},
    {"xprobe_arm", debug_cmd_xprobe_arm},
    {"xprobe_watch", debug_cmd_xprobe_watch},
    {"overlay_status", debug_cmd_overlay_status},
    {"overlay_image", debug_cmd_overlay_image},
    {"overlay_loader_status", debug_cmd_overlay_loader_status},
    {"overlay_candidates", debug_cmd_overlay_candidates},
    {"overlay_static_entries", debug_cmd_overlay_static_entries},
    {"overlay_native_ring", debug_cmd_overlay_native_ring},
    {"overlay_native_on", debug_cmd_overlay_native_on},
    {"overlay_native_off", debug_cmd_overlay_native_off},
    {"overlay_native_block", debug_cmd_overlay_native_block},
    {"overlay_native_event_granularity", debug_cmd_overlay_native_event_granularity},
    {"overlay_irq_suppress_on", debug_cmd_overlay_irq_suppress_on},
    {"overlay_irq_suppress_off", debug_cmd_overlay_irq_suppress_off},
    {"overlay_irq_ratelimit", debug_cmd_overlay_irq_ratelimit},
    {"overlay_diff_on", debug_cmd_overlay_diff_on},
    {"overlay_diff_off", debug_cmd_overlay_diff_off},
    {"overlay_shadow_dump", debug_cmd_overlay_shadow_dump},
    {"overlay_shadow_detail", debug_cmd_overlay_shadow_detail},
    {"overlay_fp_dump", debug_cmd_overlay_fp_dump},
    {"overlay_cps_probe", debug_cmd_overlay_cps_probe},
    {"overlay_capture_dump", debug_cmd_overlay_capture_dump},
    {"overlay_rescan", debug_cmd_overlay_rescan},
    {"overlay_dump", debug_cmd_overlay_dump},
    {"autocompile_status", debug_cmd_autocompile_status},
    {"autocompile_run", debug_cmd_autocompile_run},
    {"data_shards", debug_cmd_data_shards},
    {"load_transitions", debug_cmd_load_transitions},
    {"devtrace_ctl", debug_cmd_devtrace_ctl},
    {"devtrace_dump", debug_cmd_devtrace_dump},
    {"parity_ctl", debug_cmd_parity_ctl},
    {"parity_dump", debug_cmd_parity_dump},
    {"savestate", debug_cmd_savestate},
    {"savestate_status", debug_cmd_savestate_status},
    {"snapshot_status", debug_cmd_snapshot_status},
    {"rewind_status", debug_cmd_rewind_status},
    {"netplay_status", debug_cmd_netplay_status},
    {"mod_cmd", debug_cmd_mod_cmd},
    {"mod_counters", debug_cmd_mod_counters},
    {"resident_status", debug_cmd_resident_status},
    {"resident_events", debug_cmd_resident_events},
    {"card_mgr_trace", debug_cmd_card_mgr_trace},
    {"card_mgr_clear", debug_cmd_card_mgr_clear},
    {"runtime_menu", debug_cmd_runtime_menu},
    {"game_options", debug_cmd_game_options},
    {"xlate", debug_cmd_xlate},
    {"phase_profile", debug_cmd_phase_profile},
    {"phase_hot", debug_cmd_phase_hot},
    {"cdrom_instant_rate", debug_cmd_cdrom_instant_rate},
    {"warm_cd_route", debug_cmd_warm_cd_route},
    {"cd_reinsert", debug_cmd_cd_reinsert},
    {"disc_select", debug_cmd_disc_select},
    {"cdrom_timing", debug_cmd_cdrom_timing},
    {"cdrom_trace_clear", debug_cmd_cdrom_trace_clear},
    {"cdrom_command_history_clear", debug_cmd_cdrom_command_history_clear},
    {"cdrom_sector_history_clear", debug_cmd_cdrom_sector_history_clear},
    {"cdrom_state", debug_cmd_cdrom_state},
    {"cd_overwrite", debug_cmd_cd_overwrite},
    {"cdrom_bursts", debug_cmd_cdrom_bursts},
    {"cdrom_timing_dump", debug_cmd_cdrom_timing_dump},
    {"cdrom_sector_dump", debug_cmd_cdrom_sector_dump},
    {"cdrom_sector_history", debug_cmd_cdrom_sector_history},
    {"cdrom_command_history", debug_cmd_cdrom_command_history},
    {"cdrom_trace_dump", debug_cmd_cdrom_trace_dump},
    {"disc_tray_log", debug_cmd_disc_tray_log},
    {"cd_read_log", debug_cmd_cd_read_log},
    {"dma_state", debug_cmd_dma_state},
    {"dma_trace_dump", debug_cmd_dma_trace_dump},
    {"dma_cdrom_history", debug_cmd_dma_cdrom_history},
    {"dma_hold_stats", debug_cmd_dma_hold_stats},
    {"dma_hold_ring", debug_cmd_dma_hold_ring},
    {"dma_trace_clear", debug_cmd_dma_trace_clear},
    {"turbo_audio_sink", debug_cmd_turbo_audio_sink},
    {"spu_status", debug_cmd_spu_status},
    {"spu_voices", debug_cmd_spu_voices},
    {"spu_ram", debug_cmd_spu_ram},
    {"spu_events", debug_cmd_spu_events},
    {"spu_events_reset", debug_cmd_spu_events_reset},
    {"audio_stats", debug_cmd_audio_stats},
    {"audio_events", debug_cmd_audio_events},
    {"audio_wav", debug_cmd_audio_wav},
    {"mdec_state", debug_cmd_mdec_state},
    {"mdec_trace", debug_cmd_mdec_trace},
    {"mdec_trace_clear", debug_cmd_mdec_trace_clear},
    {"fmv_state", debug_cmd_fmv_state},
    {"host_profile", debug_cmd_host_profile},
    {"host_span_ring", debug_cmd_host_span_ring},
    {"host_launch_timings", debug_cmd_host_launch_timings},
    {"gcp_ring", debug_cmd_gcp_ring},
    {"starv_ring", debug_cmd_starv_ring},
    {"irq_state", debug_cmd_irq_state},
    {"cycles_to_next_event", debug_cmd_cycles_to_next_event},
    {"vblank_rate", debug_cmd_vblank_rate},
    {"imask_trace", debug_cmd_imask_trace},
    {"timers_state", debug_cmd_timers_state},
    {"event_ring_dump", debug_cmd_event_ring_dump},
    {"event_ring_tail", debug_cmd_event_ring_tail},
    {"event_ring_clear", debug_cmd_event_ring_clear},
    {"disp_ring", debug_cmd_disp_ring},
    {"idle_skip", debug_cmd_idle_skip},
    {"vsync_query_hle", debug_cmd_vsync_query_hle},
    {"turbo", debug_cmd_turbo},
    {"turbo_state", debug_cmd_turbo_state},
    {"turbo_loads", debug_cmd_turbo_loads},
    {"pgxp", debug_cmd_pgxp},
    {"geom_correction", debug_cmd_geom_correction},
    {"nclip_stats", debug_cmd_nclip_stats},
    {"pgxp_shadow", debug_cmd_pgxp_shadow},
    {"pgxp_tri_ring", debug_cmd_pgxp_tri_ring},
    {"pgxp_store_ring", debug_cmd_pgxp_store_ring},
    {"pgxp_miss_ring", debug_cmd_pgxp_miss_ring},
    {"gte_state", debug_cmd_gte_state},
    {"gte_ring_dump", debug_cmd_gte_ring_dump},
    {"gte_intpl_dump", debug_cmd_gte_intpl_dump},
    {"gte_latch_dump", debug_cmd_gte_latch_dump},
    {"gte_frame_stats", debug_cmd_gte_frame_stats},
    {"gpu_state", debug_cmd_gpu_state},
    {"gpu_opcodes", debug_cmd_gpu_opcodes},
    {"gpu_ring_stats", debug_cmd_gpu_ring_stats},
    {"gp1_dump", debug_cmd_gp1_dump},
    {"gpu_frame_dump", debug_cmd_gpu_frame_dump},
    {"gpu_timeline", debug_cmd_gpu_timeline},
    {"capture_quads", debug_cmd_capture_quads},
    {"get_quads", debug_cmd_get_quads},
    {"batch_sites", debug_cmd_batch_sites},
    {"vram_peek", debug_cmd_vram_peek},
    {"dump_buffer", debug_cmd_dump_buffer},
    {"screenshot", debug_cmd_screenshot},
    {"screenshot_file", debug_cmd_screenshot_file},
    {"screenshot_hires", debug_cmd_screenshot_hires},
    {"wide_shot", debug_cmd_wide_shot},
    {"screenshot_wide_hires", debug_cmd_screenshot_wide_hires},
    {"wide_full", debug_cmd_wide_full},
    {"ws_aspect", debug_cmd_ws_aspect},
    {"ws_margin", debug_cmd_ws_margin},
    {"ws_hud_mode", debug_cmd_ws_hud_mode},
    {"ws_nw", debug_cmd_ws_nw},
    {"ws_tag_stats", debug_cmd_ws_tag_stats},
    {"ws_aspect_cone_site", debug_cmd_ws_aspect_cone_site},
    {"ws_backdrop_ring", debug_cmd_ws_backdrop_ring},
    {"ws_ui_groups", debug_cmd_ws_ui_groups},
    {"ws_backdrop_margin", debug_cmd_ws_backdrop_margin},
    {"ws_backdrop_stretch", debug_cmd_ws_backdrop_stretch},
    {"ws_dbg_stretch", debug_cmd_ws_dbg_stretch},
    {"ws_far_threshold", debug_cmd_ws_far_threshold},
    {"ws_dome", debug_cmd_ws_dome},
    {"ws_dome_probe", debug_cmd_ws_dome_probe},
    {"ws_census", debug_cmd_ws_census},
    {"qzr4_freshfix", debug_cmd_qzr4_freshfix},
    {"video_info", debug_cmd_video_info},
    {"display_timing", debug_cmd_display_timing},
    {"display_aspect", debug_cmd_display_aspect},
    {"window_size", debug_cmd_window_size},
    {"display_ring_stats", debug_cmd_display_ring_stats},
    {"display_ring_get", debug_cmd_display_ring_get},
    {"display_ring_aux", debug_cmd_display_ring_aux},
    {"present_ring", debug_cmd_present_ring},
    {"present_image_ring_stats", debug_cmd_present_image_ring_stats},
    {"present_image_ring_get", debug_cmd_present_image_ring_get},
    {"present_shot", debug_cmd_present_shot},
    {"present_shot_seq", debug_cmd_present_shot_seq},
    {"host_osd_shot", debug_cmd_host_osd_shot},
    {"render_thread", debug_cmd_render_thread},
    {"quit", cmd_quit},
    {"dithering", debug_cmd_dithering},
    {"texture_filter", debug_cmd_texture_filter},
    {"texture_lod", debug_cmd_texture_lod},
    {"accurate_blending", debug_cmd_accurate_blending},
    {"gl_texwin_batch", debug_cmd_gl_texwin_batch},
    {"gl_wide_fast", debug_cmd_gl_wide_fast},
    {"gl_ws_ablate", debug_cmd_gl_ws_ablate},
    {"fmv_chroma", debug_cmd_fmv_chroma},
    {"post_aa", debug_cmd_post_aa},
    {"bloom", debug_cmd_bloom},
    {"scanline", debug_cmd_scanline},
    {"post_shader", debug_cmd_post_shader},
    {"gl_interp", debug_cmd_gl_interp},
    {"gl_coh_ring", debug_cmd_gl_coh_ring},
    {"gl_present_ring", debug_cmd_gl_present_ring},
    {"gl_fbo_peek", debug_cmd_gl_fbo_peek},
    {"gl_vram_diff", debug_cmd_gl_vram_diff},
    {"frame_perf", debug_cmd_frame_perf},
    {"frame_trace", debug_cmd_frame_trace},
    {"frame_fingerprint", debug_cmd_frame_fingerprint},
    {"frame_wall_ring", debug_cmd_frame_wall_ring},
    {"latency", debug_cmd_latency},
    {"capture_mark", debug_cmd_capture_mark},
    {"perf", debug_cmd_perf},
    {"a0_history", debug_cmd_a0_history},
    {"c0_history", debug_cmd_c0_history},
    {"frame_gen", debug_cmd_frame_gen},
    {"dynres", debug_cmd_dynres},
    {"dynres_force", debug_cmd_dynres_force},
    {"dynres_check", debug_cmd_dynres_check},
    {"hd_textures", debug_cmd_hd_textures},
    {"hd_uploads", debug_cmd_hd_uploads},
    {"fmv_hd", debug_cmd_fmv_hd},
    {"render_pass_stats", debug_cmd_render_pass_stats},
    {"render_pass_dump", debug_cmd_render_pass_dump},
    {"render_pass_refuse", debug_cmd_render_pass_refuse},
    {"stereo_stats", debug_cmd_stereo_stats},
    {"stereo_dump", debug_cmd_stereo_dump},
    {"openxr_stats", debug_cmd_openxr_stats},
    {"openxr_control", debug_cmd_openxr_control},
    {"openxr_views", debug_cmd_openxr_views},
    {"openxr_input", debug_cmd_openxr_input},
    {"openxr_hands", debug_cmd_openxr_hands},
    {nullptr, nullptr},
};

// Runs one request and leaves its reply in s_resp_buf. The caller must have set s_in_command and
// emptied s_resp_len, or the reply lines would be ignored or added to old ones.
void run_request(const char *request) {
    if (!request[0]) return;
    char name[64];
    // The name is taken before the syntax check so that a refusal can quote it. Without a "cmd"
    // field the line itself serves as the name, cut to 63 characters, which is how a bare word
    // such as ping works.
    if (!json_get_str(request, "cmd", name, sizeof name)) {
        std::size_t length = std::min<std::size_t>(std::strlen(request), sizeof name - 1);
        std::memcpy(name, request, length);
        while (length && (name[length - 1] == '\r' || name[length - 1] == ' ')) --length;
        name[length] = '\0';
    }
    // Read by text search even from a malformed line, so that the error reply can still carry the
    // client's id; 0 when there is none.
    const int id = json_get_int(request, "id", 0);
    s_reply_short = false;
    // A command that cannot get the memory it needs, or fails otherwise, is
    // refused with the reason in place of what it said so far; the game goes on.
    const auto refuse = [&](const char *reason) {
        // Drops the partial reply, and clearing the flag lets the refusal count as a complete
        // answer.
        s_resp_len = 0;
        s_reply_short = false;
        // Escaping turns a character into at most six, so the 63 of a name need 378 bytes and fit.
        char command[400], escaped[512];
        json_escape_string(command, sizeof command, name);
        json_escape_string(escaped, sizeof escaped, reason);
        debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s: %s\"}", id, command, escaped);
    };
    try {
        const std::string bad = debug_request_syntax_error(request);
        if (!bad.empty()) {
            // The message needs no escaping: the checker writes quotes and backslashes as hex
            // bytes.
            debug_reply_error(id, bad.c_str());
            return;
        }
        const DebugCommand *row = s_commands;
        while (row->name && std::strcmp(row->name, name) != 0) ++row;
        // The search stopped at the null row, so no command has this name.
        if (!row->name) {
            debug_reply_error(id, "unknown command");
            return;
        }
        // Guest memory the command reads is not the guest's own access.
        struct Suppressed {
            // Tied to an object's lifetime so that the suppression also ends when the handler
            // throws.
            Suppressed() { ls_suppress_begin(); }
            ~Suppressed() { ls_suppress_end(); }
        } suppressed;
        row->handler(id, request);
    } catch (const std::bad_alloc &) {
        // bad_alloc derives from std::exception, so its handler has to stand first. It only sets
        // the flag, and the test after the try block writes the one refusal for both kinds of
        // memory failure.
        s_reply_short = true;
    } catch (const std::exception &failure) {
        refuse(failure.what());
    }
    // Also covers a handler that returned normally although one of its lines found no memory.
    if (s_reply_short) refuse("not enough memory; not answered");
}

// Environment switches are read once.
const char *debug_server_env() {
    // A function-local static, so a change to the variable after the first call is not seen.
    static const char *value = std::getenv("PSX_DEBUG_SERVER");
    return value;
}

}  // namespace

// The text goes into the JSON string as it is, so callers must pass text without quotes,
// backslashes or control characters, or escape it first.
void debug_reply_error(int id, const char *text) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, text);
}

// ---- Lifecycle ----

void debug_server_init(int port) {
    // Calling this while the server runs changes nothing, not even the port.
    if (s_listen >= 0) return;
    // Zero or a negative port keeps the one in use, which is 4370 unless an earlier call set
    // another.
    if (port > 0) s_port = port;
    // These three steps come before the listener, so watchpoints, startup options and debug input
    // are set up even when the port cannot be opened.
    debug_watchpoints_clear();
    debug_server_apply_startup_options();
    debug_input_start();

    int error = 0;
    const char *step = "";
    // On failure `step` names the call that failed. The message gives the port only for bind and
    // listen, where it matters.
    s_listen = plat_net_listen_loopback(s_port, 16, &error, &step);
    if (s_listen < 0) {
        // Stored before the cleanup, which leaves it alone, so debug_server_get_status can still
        // report it.
        s_listen_err = error;
        const char *reason = std::strerror(error);
        if (std::strcmp(step, "bind") == 0 || std::strcmp(step, "listen") == 0)
            std::printf("vexilcast: debug server %s(%d) FAILED: %s; the game goes on without it\n", step, s_port, reason);
        else std::printf("vexilcast: debug server %s FAILED: %s; the game goes on without it\n", step, reason);
        std::fflush(stdout);
        debug_server_shutdown();
        return;
    }

    // The I/O thread comes before the recorders: under an address-space
    // limit their rings take what is left, and the listener keeps its stack.
    // LISTENING is said only once a connection can be accepted.
    std::string thread_failure;
    try {
        // Allocated before the thread exists: a lack of memory then fails the start instead of the
        // first command.
        s_resp_buf.assign(REPLY_INITIAL, '\0');
        s_resp_len = 0;
        s_io_state = IO_IDLE;
        // Must be set before the thread starts, because io_thread_main leaves its loop as soon as
        // it reads 0.
        s_io_running = 1;
        s_io_thread = std::thread(io_thread_main);
    } catch (const std::system_error &failure) {
        // std::thread reports a failed start by throwing system_error. s_io_thread then stays
        // unjoinable and the shutdown below skips the join.
        thread_failure = plat_thread_start_failure(failure);
        s_listen_err = failure.code().value();
    } catch (const std::bad_alloc &failure) {
        thread_failure = plat_thread_start_failure(failure);
        s_listen_err = ENOMEM;
    }
    // The failure is handled out here so that both exceptions share one message and one cleanup,
    // which also closes the socket already listening.
    if (!thread_failure.empty()) {
        s_io_running = 0;
        std::printf("vexilcast: debug server I/O thread FAILED: %s; the game goes on without it\n",
                    thread_failure.c_str());
        std::fflush(stdout);
        debug_server_shutdown();
        return;
    }
    // Clears the error of an earlier failed start.
    s_listen_err = 0;
    // A process that ends with the server running still joins the I/O thread.
    static const bool joined_at_exit = std::atexit(debug_server_shutdown) == 0;
    (void)joined_at_exit;
    debug_phase_sampler_start();
    debug_wtrace_start();
    debug_gp1_trace_start();
    debug_frames_start();
    debug_frame_history_start();
    debug_fn_trace_start();
    debug_iotrace_start();
    debug_dirty_break_start();
    debug_probes_start();
    std::printf("vexilcast: debug server LISTENING on 127.0.0.1:%d\n", s_port);
    // Standard output may be fully buffered when it goes to a pipe; without the flush a program
    // waiting for this line might not see it.
    std::fflush(stdout);
    // Set last, so polling begins to serve requests only after the recorders above have been
    // started.
    s_ever_started = 1;
}

// Stops the thread first and releases what it uses afterwards. It may be called repeatedly or
// after a failed start, but not from the I/O thread, which would then join itself.
void debug_server_shutdown() {
    s_io_running = 0;
    if (s_io_thread.joinable()) {
        {
            // The lock closes the gap between the waiter's test of s_io_running and its sleep. A
            // notification falling into that gap would be lost and the join held up for the rest
            // of the slice, up to a second.
            std::lock_guard lock(s_io_mutex);
            s_io_resp_cv.notify_all();
        }
        // Can take as long as the send in progress; a client waiting for an answer that has not
        // come gets BUSY first.
        s_io_thread.join();
    }
    // Only after the join, since the thread passes s_listen to accept until it ends.
    plat_net_close(s_listen);
    plat_net_close(s_client);
    s_listen = -1;
    s_client = -1;
    // Swapping with an empty temporary gives the memory back, whereas clear() would keep the
    // capacity. No lock is needed with the thread gone.
    std::vector<char>().swap(s_resp_buf);
    std::vector<char>().swap(s_spare_buf);
    s_resp_len = 0;
    s_io_state = IO_IDLE;
}

// Null pointers are skipped. The error is that of the last start attempt: 0 after a success, and
// kept across a shutdown.
void debug_server_get_status(int *running, int *port, int *error) {
    if (running) *running = s_listen >= 0 ? 1 : 0;
    if (port) *port = s_port;
    if (error) *error = s_listen_err;
}

int debug_server_request(int flag) { return s_requested = flag ? 1 : 0; }

// An environment value of exactly 0 or 1 overrides the stored request; any other value is ignored
// and the stored one decides.
int debug_server_requested() {
    const char *env = debug_server_env();
    if (env && std::strcmp(env, "0") == 0) return 0;
    if (env && std::strcmp(env, "1") == 0) return 1;
    return s_requested;
}

// Brings the server into line with the request and does nothing when it already is. The port
// counts only for a start, so a running server is not moved to another one.
void debug_server_apply_request(u16 port) {
    const bool running = s_listen >= 0;
    const bool wanted = debug_server_requested() != 0;
    if (wanted && !running) debug_server_init(port);
    else if (!wanted && running) debug_server_shutdown();
}

// ---- Emulation thread ----

void debug_server_poll() {
    // The relaxed load is enough for a gate, because the mutex orders the request data. The second
    // test keeps a poll reached from inside a handler from starting another command over the same
    // reply buffer.
    if (!s_ever_started.load(std::memory_order_relaxed) || s_in_command) return;
    char request[REQUEST_BYTES];
    u64 number = 0;
    {
        std::lock_guard lock(s_io_mutex);
        if (s_io_state != IO_PENDING) return;
        // The last reply was sent from the buffer the I/O thread took away. Taking the spare back
        // here avoids a new allocation, which matters most when memory is short.
        if (s_resp_buf.empty()) s_resp_buf.swap(s_spare_buf);
        // Works on a copy, because a client that times out makes room for the next one, whose
        // request overwrites s_io_req while this command still runs.
        std::memcpy(request, s_io_req, REQUEST_BYTES);
        request[REQUEST_BYTES - 1] = '\0';
        number = s_io_request_number;
    }
    s_resp_len = 0;
    if (!s_resp_buf.empty()) s_resp_buf[0] = '\0';
    s_in_command = 1;
    s_command_request_number = number;
    run_request(request);
    s_in_command = 0;
    std::lock_guard lock(s_io_mutex);
    // The number matters as well as the state: if request 7 timed out while running and request 8
    // is now pending, the reply to 7 is dropped, the state stays PENDING and the next poll runs 8.
    if (s_io_state == IO_PENDING && s_io_request_number == number) {
        s_io_state = IO_ANSWERED;
        s_io_resp_cv.notify_all();
    }
}

// Null detaches the CPU: the register getters then return 0, and the cycle profile is not
// installed.
void debug_server_set_cpu(CPUState *cpu) {
    debug_cpu_ptr = cpu;
    // The core's GPU histories, store rules and serial trace read it too.
    g_psx_debug_cpu = cpu;
    if (cpu) guest_cycle_profile_install();
}

int debug_server_ever_started() { return s_ever_started.load(std::memory_order_relaxed); }

// Runs a command in-process and returns its text, with no I/O thread involved. A null request or a
// call from inside a command does nothing and leaves `out` as it was.
void debug_server_run_request(const char *request, std::string *out) {
    if (s_in_command || !request) return;
    s_resp_len = 0;
    if (!s_resp_buf.empty()) s_resp_buf[0] = '\0';
    s_in_command = 1;
    run_request(request);
    s_in_command = 0;
    // data() of an empty vector may be null, hence the empty string in its place.
    if (out) out->assign(s_resp_buf.data() ? s_resp_buf.data() : "", s_resp_len);
    s_resp_len = 0;
}
// Register 31 is ra and 29 is sp, by the MIPS numbering.
u32 debug_guest_ra() { return debug_cpu_ptr ? debug_cpu_ptr->gpr[31] : 0; }
u32 debug_guest_sp() { return debug_cpu_ptr ? debug_cpu_ptr->gpr[29] : 0; }
void debug_server_wait_if_paused() {}
void debug_server_trace_dispatch(u32) {}

void debug_server_set_frame_counter(u64 *frame_counter) { s_frame_counter = frame_counter; }
void debug_server_set_field_probe(void (*probe)(const char *key)) { s_field_probe = probe; }
// Lets a caller list the commands by counting up from 0 until it gets null; the closing null row
// is not counted.
const char *debug_server_command_name(int index) {
    constexpr int rows = int(sizeof s_commands / sizeof s_commands[0]) - 1;
    return index >= 0 && index < rows ? s_commands[index].name : nullptr;
}
void debug_frame_counter_set(u64 value) {
    if (s_frame_counter) *s_frame_counter = value;
}
void debug_server_set_exit_handler(void (*exit_process)(int code)) { s_exit_process = exit_process; }
u64 debug_server_frame() { return s_frame_counter ? *s_frame_counter : 0; }
// Zero or a negative value restores the default of 30 seconds.
void debug_server_set_reply_timeout_ms(int milliseconds) { s_reply_timeout_ms = milliseconds > 0 ? milliseconds : 30000; }

// ---- Replies ----

void debug_server_send_line(const char *text) {
    // Outside a command there is no reply to add to, so the line is ignored.
    if (!s_in_command || !text) return;
    append_reply(text, std::strlen(text));
}

// Formats one line of any length and appends it. Lines up to 65535 characters use the stack;
// longer ones are formatted a second time into a heap block of the exact size.
void debug_server_send_fmt(const char *format, ...) {
    if (!s_in_command) return;
    char stack[65536];
    va_list args;
    va_start(args, format);
    va_list again;
    // The first vsnprintf uses up `args`, so the second pass needs its own copy. Once made, the
    // copy must be ended on each way out.
    va_copy(again, args);
    const int length = std::vsnprintf(stack, sizeof stack, format, args);
    va_end(args);
    if (length < 0) {
        va_end(again);
        return;
    }
    // The returned length leaves out the NUL, so 65535 still fits whole while 65536 would have
    // been cut.
    if (static_cast<std::size_t>(length) < sizeof stack) {
        va_end(again);
        append_reply(stack, static_cast<std::size_t>(length));
        return;
    }
    char *heap = static_cast<char *>(std::malloc(static_cast<std::size_t>(length) + 1));
    if (!heap) {
        va_end(again);
        // Turns the whole reply into a refusal in run_request, as a failed growth of the buffer
        // does.
        s_reply_short = true;
        return;
    }
    std::vsnprintf(heap, static_cast<std::size_t>(length) + 1, format, again);
    va_end(again);
    append_reply(heap, static_cast<std::size_t>(length));
    std::free(heap);
}

u64 debug_server_get_tcp_stall_ms() { return s_tcp_send_stall_ms.load(); }
u64 debug_server_get_tcp_drops() { return 0; }
int debug_server_is_connected() { return s_client >= 0 ? 1 : 0; }

// ---- Request fields ----

namespace {

// The text after the first occurrence of the quoted key and the spaces and
// colons behind it; null when the key does not occur.
const char *field_value(const char *text, const char *key) {
    if (!text || !key) return nullptr;
    // Called before the search, so the probe also learns of keys the request does not contain.
    if (s_field_probe) s_field_probe(key);
    // Searching with both quotes keeps a key from matching the end of a longer one: "id" is not
    // found in "pid".
    char quoted[128];
    const int n = std::snprintf(quoted, sizeof quoted, "\"%s\"", key);
    // A key too long for the buffer counts as absent, since its cut form could match some other
    // field.
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof quoted) return nullptr;
    const char *at = std::strstr(text, quoted);
    if (!at) return nullptr;
    at += n;
    while (*at == ' ' || *at == ':') ++at;
    return at;
}

}  // namespace

// Accepts the number bare or in quotes. A missing field, or a value that starts with neither a
// digit nor a minus sign, gives the fallback.
int json_get_int(const char *text, const char *key, int fallback) {
    const char *at = field_value(text, key);
    if (!at) return fallback;
    if (*at == '"') ++at;
    if (!((*at >= '0' && *at <= '9') || *at == '-')) return fallback;
    errno = 0;
    // Base 0 follows the C prefixes: 16 and 0x10 both give 16, and 010 gives 8.
    const long long value = std::strtoll(at, nullptr, 0);
    // Out-of-range values stick to the nearest limit: 4294967295 becomes 2147483647. strtoll
    // itself stops at the limits of long long, so longer digit strings end up here too.
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

namespace {

// Where a field's value text begins and how long it is, by the lookup rules
// (quoted: up to the next quote; bare: up to a brace, space or comma); null
// when the key is absent. `bare` says which.
const char *field_text(const char *text, const char *key, std::size_t *length, bool *bare) {
    const char *at = field_value(text, key);
    if (!at) return nullptr;
    *length = 0;
    *bare = false;
    // A key with nothing behind it is present but empty, which callers can tell from the null of
    // an absent key.
    if (*at == '\0' || *at == ',') return at;
    if (*at == '"') {
        ++at;
        while (at[*length] && at[*length] != '"') ++*length;
        return at;
    }
    *bare = true;
    while (at[*length] && at[*length] != '}' && at[*length] != ' ' && at[*length] != ',') ++*length;
    return at;
}

// A bare value of decimal digits reads as the same number in hexadecimal.
bool all_decimal(const char *text, std::size_t length) {
    // An empty value is not a number, so it stays empty instead of turning into 0x0.
    bool digits = length > 0;
    for (std::size_t i = 0; i < length; ++i) digits = digits && text[i] >= '0' && text[i] <= '9';
    return digits;
}

}  // namespace

// Returns `out`, or null with `out` untouched when the key is absent. A value too long for the
// buffer is cut to fit, with its NUL.
char *json_get_str(const char *text, const char *key, char *out, std::size_t capacity) {
    if (!out || capacity == 0) return nullptr;
    std::size_t length = 0;
    bool bare = false;
    const char *at = field_text(text, key, &length, &bare);
    if (!at) return nullptr;
    length = std::min(length, capacity - 1);
    std::memcpy(out, at, length);
    out[length] = '\0';
    // Makes a bare number keep its value when it is later read as hex: bare 16 becomes "0x10",
    // which json_get_hex reads as 16. A quoted "16" is left as text and reads as 0x16, that is 22.
    if (bare && all_decimal(out, length)) std::snprintf(out, capacity, "0x%llX", std::strtoull(out, nullptr, 10));
    return out;
}

// Follows the rules of json_get_str without a length limit, for values such as paths. Returns 0
// and an empty string when the key is absent.
int json_get_text(const char *text, const char *key, std::string *out) {
    out->clear();
    std::size_t length = 0;
    bool bare = false;
    const char *at = field_text(text, key, &length, &bare);
    if (!at) return 0;
    out->assign(at, length);
    if (bare && all_decimal(at, length)) {
        // Sixteen hex digits, the prefix and the NUL take 19 bytes.
        char hex[24];
        std::snprintf(hex, sizeof hex, "0x%llX", std::strtoull(out->c_str(), nullptr, 10));
        *out = hex;
    }
    return 1;
}

// The lenient reader: text behind the hex digits is ignored, text without any gives 0 and still
// counts as found, and values past 32 bits become 0xFFFFFFFF. Only an absent key returns 0 and
// leaves `value` alone.
int json_get_hex(const char *text, const char *key, u32 *value) {
    char buffer[32];
    if (!json_get_str(text, key, buffer, sizeof buffer)) return 0;
    const char *digits = buffer;
    if (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits += 2;
    errno = 0;
    const unsigned long long parsed = std::strtoull(digits, nullptr, 16);
    *value = parsed > 0xFFFFFFFFull || errno == ERANGE ? 0xFFFFFFFFu : static_cast<u32>(parsed);
    return 1;
}

// Tells three outcomes apart: 1 for a good value, 0 for an absent key and -1 for one that is
// present but malformed or too large. `value` is written only with 1.
int json_get_u32_strict(const char *text, const char *key, int base, u32 *value) {
    char field[40];
    if (!json_get_str(text, key, field, sizeof field)) return 0;
    const char *digits = field;
    if (base == 16) {
        if (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits += 2;
        const std::size_t length = std::strlen(digits);
        // strtoull would accept a sign, leading blanks or a second 0x, so the digits are checked
        // beforehand. Eight hex digits are as many as 32 bits hold.
        if (length == 0 || length > 8 || std::strspn(digits, "0123456789abcdefABCDEF") != length) return -1;
    } else if (!(digits[0] >= '0' && digits[0] <= '9')) {
        // Refuses signs and leading blanks for the other bases; strtoull would turn -1 into a huge
        // number.
        return -1;
    }
    char *end = nullptr;
    errno = 0;
    const unsigned long long parsed = std::strtoull(digits, &end, base);
    // The whole text must have been used up, so 12abc is refused instead of being read as 12.
    if (end == digits || *end != '\0' || errno == ERANGE || parsed > 0xFFFFFFFFull) return -1;
    *value = static_cast<u32>(parsed);
    return 1;
}

// Writes as much of the text as fits, always ending in a NUL; null text gives an empty string.
// Bytes from 0x80 up are copied unchanged, which keeps UTF-8 intact.
void json_escape_string(char *out, std::size_t capacity, const char *text) {
    if (!out || capacity == 0) return;
    std::size_t length = 0;
    out[0] = '\0';
    if (!text) return;
    for (; *text; ++text) {
        const unsigned char c = static_cast<unsigned char>(*text);
        char piece[8];
        int size = 0;
        if (c == '"' || c == '\\') size = std::snprintf(piece, sizeof piece, "\\%c", c);
        else if (c < 0x20) size = std::snprintf(piece, sizeof piece, "\\u00%02X", c);
        else piece[0] = static_cast<char>(c), size = 1;
        // Comparing with >= keeps the last byte for the NUL.
        if (length + static_cast<std::size_t>(size) >= capacity) break;  // an escape is never cut
        std::memcpy(out + length, piece, static_cast<std::size_t>(size));
        length += static_cast<std::size_t>(size);
    }
    out[length] = '\0';
}

// Appends the words as a JSON array of hex strings at *position and moves the position to the new
// NUL, so calls can follow one another in one buffer.
void append_word_array(char *buffer, std::size_t capacity, std::size_t *position, const u32 *words, std::size_t count) {
    // Both brackets and the NUL must fit, or nothing is written and the position stays.
    if (!buffer || !position || *position + 2 >= capacity) return;
    std::size_t at = *position;
    buffer[at++] = '[';
    // A piece with its comma takes 13 characters. In a buffer of 64 the last one starts at 47 at
    // the latest and ends by 60, which leaves room for the bracket and the NUL. Words that no
    // longer fit are left out and the array is still closed.
    for (std::size_t i = 0; i < count && at < capacity - 16; ++i)
        at += static_cast<std::size_t>(
            std::snprintf(buffer + at, capacity - at, "%s\"0x%08X\"", i ? "," : "", static_cast<unsigned>(words[i])));
    buffer[at++] = ']';
    buffer[at] = '\0';
    *position = at;
}
