// The motion decoder as a tool sees it: its registers and decode counters,
// its event ring (which nothing records into yet, so it answers empty), and
// the movie-skip state around it.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "debug_reply_text.h"
#include "debug_server.h"
#include "debug_server_commands.h"
#include "cdrom.h"
#include "mdec.h"
#include "sio_pad.h"

namespace {

// Turns the decoder's state and events into JSON replies, with event kinds outside the table shown
// as "unknown". The trace command clamps the requested sequence range to what the ring can still
// hold, copies the events into a buffer of its own and formats from that copy. The plain state
// command and the movie-skip command each take a fresh decoder snapshot, and the latter adds host
// settings, CD counters and pad buttons. Only the clear command changes anything.
const char *mdec_kind_name(u32 kind) {
    static const char *const names[] = {"unknown",      "reset",       "ctrl_write",    "cmd_begin",
                                        "cmd_done",     "decode_done", "dma_in_start",  "dma_in_end",
                                        "dma_out_start", "dma_out_end", "output_drained", "read_underflow"};
    return kind <= 11 ? names[kind] : "unknown";
}

// A request field's text read as an unsigned number with base detection.
bool mdec_seq_field(const char *request, const char *key, u64 *value) {
    char text[32];
    // An absent field leaves the value untouched, which is how the caller's default survives.
    if (!json_get_str(request, key, text, sizeof text)) return false;
    *value = std::strtoull(text, nullptr, 0);
    // Base 0 reads "0x10" as 16 and "010" as 8; text that is no number becomes 0, and the result
    // is still true.
    return true;
}

}  // namespace

// The decoder fills one structure for all the fields except trace_total, which comes from the
// event counter.
void debug_cmd_mdec_state(int id, const char *) {
    MdecDebugState s{};
    mdec_debug_get_state(&s);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"command\":\"0x%08X\",\"expected_halfwords\":%u,\"input_count\":%u,\"output_size\":%u,"
        "\"output_pos\":%u,\"output_depth\":%u,\"output_signed\":%u,\"output_bit15\":%u,\"busy\":%u,\"input_full\":%u,"
        "\"enable_dma_in\":%u,\"enable_dma_out\":%u,\"last_status\":\"0x%08X\",\"decode_macroblocks\":%u,"
        "\"decode_blocks\":%u,\"decode_stop_reason\":%u,\"decode_input_pos\":%u,\"decode_input_end\":%u,"
        "\"dma_in_words\":%u,\"dma_out_words\":%u,\"dma_read_underflows\":%u,\"trace_total\":%llu}",
        id, s.command, s.expected_halfwords, s.input_count, s.output_size, s.output_pos, s.output_depth,
        s.output_signed, s.output_bit15, s.busy, s.input_full, s.enable_dma_in, s.enable_dma_out, s.last_status,
        s.decode_macroblocks, s.decode_blocks, s.decode_stop_reason, s.decode_input_pos, s.decode_input_end,
        s.dma_in_words, s.dma_out_words, s.dma_read_underflows,
        static_cast<unsigned long long>(mdec_debug_get_event_total()));
}

// Two limits act independently: the sequence range selects the events and the count caps how many
// are copied.
void debug_cmd_mdec_trace(int id, const char *request) {
    const u32 count = static_cast<u32>(std::clamp(json_get_int(request, "count", 256), 1, int(MDEC_TRACE_CAPACITY)));
    const u64 total = mdec_debug_get_event_total();
    const u64 oldest = total > MDEC_TRACE_CAPACITY ? total - MDEC_TRACE_CAPACITY : 0;
    // The default range is the last 256 events: a total of 1000 gives 744 to 1000.
    u64 lo = total > 256 ? total - 256 : 0, hi = total;
    mdec_seq_field(request, "seq_lo", &lo);
    mdec_seq_field(request, "seq_hi", &hi);
    // Clamping comes after the request is read, so a client cannot ask for events already
    // overwritten or not yet recorded. The reply echoes the clamped bounds, which shows what was
    // really searched.
    lo = std::max(lo, oldest);
    hi = std::min(hi, total);
    std::vector<MdecTraceEvent> events;
    try {
        // Sized to the whole count before copying, since the copy writes through a raw pointer.
        // Failure to allocate becomes an error reply instead of an exception leaving the command.
        events.resize(count);
    } catch (...) {
        return debug_reply_error(id, "oom");
    }
    const u32 copied = mdec_debug_copy_events(lo, hi, events.data(), count);
    std::string reply = debug_format("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,\"entries\":[",
                                     id, static_cast<unsigned long long>(total), static_cast<unsigned long long>(oldest),
                                     static_cast<unsigned long long>(lo), static_cast<unsigned long long>(hi));
    for (u32 i = 0; i < copied; ++i) {
        const MdecTraceEvent &e = events[i];
        reply += debug_format("%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"value\":%u,\"command\":\"0x%08X\","
                              "\"input_count\":%u,\"expected_halfwords\":%u,\"output_size\":%u,\"output_pos\":%u,"
                              "\"macroblocks\":%u,\"blocks\":%u,\"stop_reason\":%u,\"underruns\":%u}",
                              i ? "," : "", static_cast<unsigned long long>(e.seq), e.frame, mdec_kind_name(e.kind),
                              e.value, e.command, e.input_count, e.expected_halfwords, e.output_size, e.output_pos,
                              e.decode_macroblocks, e.decode_blocks, e.decode_stop_reason, e.dma_read_underflows);
    }
    // Emitted is the number copied, which can be smaller than the width of the range.
    debug_server_send_line((reply + "],\"emitted\":" + std::to_string(copied) + "}").c_str());
}

void debug_cmd_mdec_trace_clear(int id, const char *) {
    mdec_debug_clear();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

void debug_cmd_fmv_state(int id, const char *) {
    // These defaults are reported as they are when the host offers no fmv_config, so an
    // auto_skip_fmv of -1 can mean that nothing was configured.
    int auto_skip = -1, no_xa_hold = 0;
    u32 total_table = 0, movie_id = 0;
    const char *path = nullptr;
    if (const auto config = debug_state_host().fmv_config) config(&auto_skip, &total_table, &movie_id, &no_xa_hold, &path);
    // A path may hold backslashes or quotes that would break the JSON string. The escaped copy is
    // kept in a local so that its characters stay valid until the reply is sent.
    const std::string escaped = debug_json_escaped(path ? path : "(null)");
    MdecDebugState mdec{};
    mdec_debug_get_state(&mdec);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"config_path\":\"%s\",\"auto_skip_fmv\":%d,\"fmv_skip_no_xa_hold\":%d,"
        "\"fmv_skip_total_table\":%u,\"fmv_skip_movie_id\":\"0x%08X\",\"mdec_decode_count\":%u,"
        "\"mdec_decode_macroblocks\":%u,\"mdec_dma_out_words\":%u,\"xa_stream_active\":%d,\"cd_dataready_fires\":%llu,"
        "\"cd_irq_delivered\":%llu,\"pad1\":\"0x%04X\"}",
        id, escaped.c_str(), auto_skip, no_xa_hold, total_table, movie_id, mdec_get_decode_count(), mdec.decode_macroblocks,
        mdec.dma_out_words, cdrom_xa_stream_active(), static_cast<unsigned long long>(cdrom_get_dataready_fires()),
        static_cast<unsigned long long>(g_cdrom_deliver_count), unsigned(sio_get_pad_buttons()));
}
