// The serial port (pads and memory cards) as a tool sees it: registers and
// pacing, the byte trace and interrupt ring, card transactions and hand-off
// events, the card images and the card watches. Read-only but for the resets.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "debug_recorders.h"
#include "debug_reply_text.h"
#include "debug_server.h"
#include "debug_server_commands.h"
#include "memcard.h"
#include "sio.h"
#include "sio_card.h"
#include "sio_pad.h"

namespace {

// Typed u64 so it mixes directly with the 64-bit record totals in std::min and the modulo
// arithmetic. It is the size of both the byte trace and the interrupt ring, and the largest count
// their dump commands accept.
constexpr u64 SIO_RING = SIO_RING_ENTRIES;
// Slots in the control-register table and the largest count its dump accepts. Record s lives in
// slot s % 65536, so record 65536 would reuse slot 0.
constexpr u32 CTRL_REG_RING = 65536;
// One card image is 0x20000 bytes (131072, or 128 KiB). The buffer dump checks its offset and cuts
// its length against this limit.
constexpr u32 CARD_BYTES = 0x20000;

// The control-register trace: its readers and clear exist, but the serial
// port's write hook records nothing, so it stays empty.
struct SioCtrlRegRecord {
    u64 seq;
    // The window command selects on byte_seq rather than on seq, so a record is found by the
    // serial byte it belongs to.
    u32 pc, func, value, byte_seq, cpu_pc, ra, sp, v0, v1, a0, a1, a2, a3, sr, epc, istat, imask;
    u8 width, in_exc, ctr;
};
SioCtrlRegRecord s_sio_ctrl_reg_trace[CTRL_REG_RING];
// Counts the records ever logged, not those held. The readers derive everything from it: the held
// count is the smaller of this and the ring size, and the slot is the number modulo the ring size.
// Setting it to 0 is enough to make both readers report an empty trace.
u64 s_sio_ctrl_reg_trace_seq = 0;

// These numbers are also what the "src" request argument expects: 1 keeps card interrupts and 2
// keeps pad interrupts.
const char *irq_source_name(u32 source) { return source == 1 ? "card" : source == 2 ? "pad" : "unknown"; }

// Kind 0 and anything above 5 both come out as "?". The bound must move together with the table,
// or a new kind would stay unnamed or the index would run past the end.
const char *handoff_kind_name(u32 kind) {
    static const char *const names[] = {"?", "probe_abort", "b7_set", "b7_clear", "tx", "card_ack"};
    return kind <= 5 ? names[kind] : "?";
}

// Reason 0 reads "open", meaning that no end has been recorded. The table holds seven names for
// reasons 0 to 6, and a larger number gives "unknown" instead of indexing past the array.
const char *end_reason_name(u32 reason) {
    static const char *const names[] = {"open",          "success",       "abort_reselect", "abort_reset",
                                        "abort_slot",    "abort_bad_cmd", "abort_other"};
    return reason <= 6 ? names[reason] : "unknown";
}

// The same numbers index breaks_by_reason in the burst statistics, so reason 1 here matches the
// break_idle counter there. Reason 0 and unlisted values give "n/a".
const char *burst_reason_name(u64 reason) {
    return reason == 1 ? "idle" : reason == 2 ? "mode_clear" : reason == 3 ? "capped" : "n/a";
}

const char *bus_owner_name(u64 owner) {
    return owner == 0 ? "none" : owner == 1 ? "card" : owner == 2 ? "pad" : "unknown";
}

// Pulls an out-of-range request value to the nearest limit instead of refusing it; the fallback is
// used when the key gives no value. With limits 1 and 65536, a request for 0 becomes 1 and one for
// 100000 becomes 65536.
int clamped(const char *request, const char *key, int fallback, int lo, int hi) {
    return std::clamp(json_get_int(request, key, fallback), lo, hi);
}

// The newest n of total records held in a ring of capacity, oldest first.
u64 newest(u64 total, u64 capacity, u64 count) { return std::min({total, capacity, count}); }

// A window's bounds around anchor; a negative after ends it at the anchor.
void window_bounds(u64 anchor, int before, int after, u64 *lo, u64 *hi) {
    // A negative before counts as 0. Without the max, the cast to u64 would turn -1 into a huge
    // distance. The next line then stops at 0 instead of wrapping: anchor 100 with before 8 gives
    // 92, while anchor 5 with before 8 gives 0.
    const u64 back = static_cast<u64>(std::max(before, 0));
    *lo = anchor > back ? anchor - back : 0;
    *hi = after < 0 ? anchor : anchor + static_cast<u64>(after);
}

// Sends one object with no comma or newline, so the caller must place the separator first through
// EntryList. The value sent as "ctr" here is the same ram_7514 field that the interrupt entries
// send as "counter_7514".
void send_trace_entry(const SioTraceEntry &e) {
    debug_server_send_fmt("{\"seq\":%u,\"tx\":\"0x%02X\",\"rx\":\"0x%02X\",\"mc_pre\":%u,\"mc_post\":%u,\"dev_pre\":%u,"
                          "\"dev_post\":%u,\"ctrl\":\"0x%04X\",\"func\":\"0x%08X\",\"abort\":%u,\"irq_cd\":%u,"
                          "\"in_exc\":%u,\"ctr\":%u,\"sr\":\"0x%08X\",\"slot0\":%u,\"slot1\":%u}",
                          e.seq, e.byte, e.reply, e.mc_state_before, e.mc_state_after, e.device_before, e.device_after,
                          e.ctrl, e.func_addr, e.card_abort, e.irq_countdown, e.in_exception, e.ram_7514,
                          e.cop0_status, e.slot0_state, e.slot1_state);
}

// The source goes out as a name although the request filter takes its number. The two i_stat
// values show the register on either side of the event, so their difference is what the interrupt
// changed.
void send_irq_entry(const SioIrqEntry &e) {
    debug_server_send_fmt("{\"seq\":%u,\"src\":\"%s\",\"slot\":%u,\"delay\":%u,\"byte_seq\":%u,\"mc_state\":%u,"
                          "\"active_device\":%u,\"ctrl\":\"0x%04X\",\"func\":\"0x%08X\",\"counter_7514\":%u,"
                          "\"i_stat_before\":\"0x%08X\",\"i_stat_after\":\"0x%08X\"}",
                          e.seq, irq_source_name(e.source), e.slot, e.delay, e.byte_seq, e.mc_state, e.active_device,
                          e.ctrl, e.func_addr, e.ram_7514, e.i_stat_before, e.i_stat_after);
}

void send_ctrl_reg_entry(const SioCtrlRegRecord &r) {
    debug_server_send_fmt("{\"seq\":%llu,\"pc\":\"0x%08X\",\"func\":\"0x%08X\",\"value\":\"0x%08X\",\"byte_seq\":%u,"
                          "\"cpu_pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"v0\":\"0x%08X\",\"v1\":\"0x%08X\","
                          "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sr\":\"0x%08X\","
                          "\"epc\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"width\":%u,\"in_exc\":%u,"
                          "\"ctr\":%u}",
                          static_cast<unsigned long long>(r.seq), r.pc, r.func, r.value, r.byte_seq, r.cpu_pc, r.ra,
                          r.sp, r.v0, r.v1, r.a0, r.a1, r.a2, r.a3, r.sr, r.epc, r.istat, r.imask, r.width, r.in_exc,
                          r.ctr);
}

// Pieces of an entry list: a "," piece before every entry but the first.
struct EntryList {
    // Doubles as the separator test and as the "emitted" figure that filtered commands report
    // after the list.
    int emitted = 0;
    // Call this once directly before each entry and only after the filters have passed. Calling it
    // for a skipped record would leave a stray comma in the JSON and raise the emitted count.
    void next() {
        if (emitted++) debug_server_send_line(",");
    }
};

// Sends the transaction's fields and then its sent and received bytes as two arrays. The live flag
// tells a tool that the record is still being filled, so its byte count and end fields may differ
// on the next request.
void emit_card_txn_json(const SioCardTxn &t, bool live) {
    debug_server_send_fmt("{\"txn_seq\":%u,\"slot\":%u,\"cmd\":\"0x%02X\",\"sector\":\"0x%04X\",\"bytes\":%u,\"acks\":%u,"
                          "\"start_byte_seq\":%u,\"end_byte_seq\":%u,\"start_func\":\"0x%08X\",\"end_func\":\"0x%08X\","
                          "\"end_reason\":\"%s\",\"terminal_state\":%u,\"live\":%s,\"tx\":[",
                          t.seq, t.slot, t.command, t.sector, t.bytes, t.acks, t.trace_seq_open, t.trace_seq_last,
                          t.func_open, t.func_close, end_reason_name(t.outcome), t.state, debug_bool_text(live));
    // Each array lists at most 256 bytes, while the "bytes" field keeps the full number. A
    // transaction of 300 bytes would report 300 and list the first 256.
    const int count = std::min<int>(t.bytes, 256);
    // One loop serves both arrays, which have equal length because each byte sent has a byte
    // received at the same index.
    for (const u8 *bytes : {t.tx, t.rx}) {
        for (int i = 0; i < count; ++i) {
            if (i) debug_server_send_line(",");
            debug_server_send_fmt("\"0x%02X\"", bytes[i]);
        }
        // The pointer tells which array has just ended: after tx it closes that array and opens
        // "rx", and after rx it closes the array and the object.
        debug_server_send_line(bytes == t.tx ? "],\"rx\":[" : "]}");
    }
}

}  // namespace

// ---- Hooks ----

void debug_server_log_sio_write(u32, u32, u32) {}

// Writes an empty JSON array so that a dump placing this text after a key stays parseable. A null
// file is left alone.
void debug_server_freeze_dump_sio_pc_json(std::FILE *file, int) {
    if (file) std::fputs("[]", file);
}

// ---- State ----

void debug_cmd_sio_state(int id, const char *) {
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"sio_stat\":%u,\"sio_ctrl\":\"0x%04X\",\"sio_rx\":\"0x%02X\",\"pad_buttons\":\"0x%04X\","
        "\"mc_probes\":%u,\"mc_acks\":%u,\"mc_cmds\":%u,\"mc_reads\":%u,\"mc_read_done\":%u,\"mc_last_caller\":\"0x%08X\","
        "\"mc_aborts\":%u,\"mc_abort_state\":%u,\"mc_abort_ctrl\":\"0x%04X\",\"mc_max_state\":%u,\"tx_writes\":%u,"
        "\"tx_gated\":%u,\"last_ctrl_on_tx\":\"0x%04X\"}",
        id, sio_peek_stat(), sio_peek_ctrl(), sio_peek_rx_data(), sio_get_pad_buttons(), sio_get_mc_probe_count(),
        sio_get_mc_ack_count(), sio_get_mc_cmd_count(), sio_get_mc_read_count(), sio_get_mc_read_done(),
        sio_get_mc_last_caller(), sio_get_mc_abort_count(), sio_get_mc_abort_state(), sio_get_mc_abort_ctrl(),
        sio_get_mc_max_state(), sio_get_tx_writes(), sio_get_tx_gated(), sio_get_last_ctrl_on_tx());
}

// Takes one snapshot of the pacing words and sends each under a name. The meaning of a word is
// fixed by its index alone, so the order here must follow the order in which sio_get_pace_state
// fills them. Word 0 selects the model name and word 7 the bus owner; timing_active comes from a
// global instead of the snapshot.
void debug_cmd_pace_state(int id, const char *) {
    SioPaceState pace{};
    sio_get_pace_state(&pace);
    const u64 *w = pace.words;
    // The cast makes each word match the %llu in the format, whatever type u64 is on the platform.
    const auto n = [&](int i) { return static_cast<unsigned long long>(w[i]); };
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"sio_model\":\"%s\",\"sio_quantum_cycles\":%llu,\"timing_active\":%d,"
        "\"shift_active\":%llu,\"shift_remaining\":%llu,\"tx_buffered\":%llu,\"ack_active\":%llu,\"ack_remaining\":%llu,"
        "\"bus_owner\":\"%s\",\"bus_byte_index\":%llu,\"tx_writes_buffered\":%llu,\"tx_writes_dropped_busy\":%llu,"
        "\"tx_writes_dropped_cross_device\":%llu,\"tx_buffer_promoted\":%llu,\"tx_buffer_promoted_during_card\":%llu,"
        "\"pad_byte_processed_in_card_data\":%llu,\"cross_device_pad_during_card\":%llu}\n",
        id, w[0] ? "cycle_paced" : "access_legacy", n(1), g_sio_timing_active, n(2), n(3), n(4), n(5), n(6),
        bus_owner_name(w[7]), n(8), n(9), n(10), n(11), n(12), n(13), n(14), n(15));
}

// Entries 1 to 3 of breaks_by_reason are counts per break reason, in the numbering of
// burst_reason_name. Entry 4 of the same array is sent as fires_in_burst and is not a break
// reason.
void debug_cmd_sio_burst_stats(int id, const char *) {
    SioBurstStats b{};
    sio_get_burst_stats(&b);
    const auto n = [](u64 v) { return static_cast<unsigned long long>(v); };
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"calls\":%llu,\"iters_total\":%llu,\"iter_max\":%llu,\"break_idle\":%llu,"
                          "\"break_mode_clear\":%llu,\"break_capped\":%llu,\"fires_in_burst\":%llu,\"last_iters\":%llu,"
                          "\"last_break_reason\":\"%s\"}\n",
                          id, n(b.calls), n(b.iterations), n(b.max_iterations), n(b.breaks_by_reason[1]),
                          n(b.breaks_by_reason[2]), n(b.breaks_by_reason[3]), n(b.breaks_by_reason[4]),
                          n(b.last_iterations), burst_reason_name(b.last_break_reason));
}

void debug_cmd_sio_arm_audit(int id, const char *) {
    SioCardArmAudit audit[3] = {};
    sio_get_card_arm_audit(audit);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"countdown_after_last_card\":%u,\"by_device\":{", id,
                          sio_get_card_arm_countdown_after());
    // The names pair with the audit array by index: 0 card, 1 pad, 2 none. This order differs from
    // bus_owner_name, where 0 is none, so the two numberings cannot be exchanged.
    static const char *const devices[3] = {"card", "pad", "none"};
    for (int i = 0; i < 3; ++i) {
        const SioCardArmAudit &a = audit[i];
        debug_server_send_fmt("%s\"%s\":{\"tx_total\":%u,\"armed\":%u,\"no_ack\":%u,\"no_ackirqen\":%u,"
                              "\"ctrl_last\":\"0x%04X\",\"stat_pre_last\":\"0x%04X\",\"stat_post_last\":\"0x%04X\"}",
                              i ? "," : "", devices[i], a.audited, a.armed, a.no_device_ack, a.ack_irq_disabled, a.ctrl,
                              a.stat_before, a.stat_after);
    }
    debug_server_send_line("}}\n");
}

// ---- Traces ----

void debug_cmd_sio_trace(int id, const char *request) {
    const SioTraceEntry *ring = nullptr;
    u32 head = 0;
    const u64 total = sio_get_trace(&ring, &head);
    // The count is limited by the request, the ring size and what has been recorded, so an empty
    // trace gives 0 even though the request is raised to at least 1.
    const u64 n = newest(total, SIO_RING, static_cast<u64>(clamped(request, "count", 64, 1, int(SIO_RING))));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%llu,\"entries\":[", id,
                          static_cast<unsigned long long>(total), static_cast<unsigned long long>(n));
    EntryList list;
    for (u64 k = 0; k < n; ++k) {
        list.next();
        // Treats head as the slot after the newest record and steps back n from it. Adding the
        // ring size first keeps the unsigned subtraction from going below zero. With head 2 and n
        // 4, the slots read are the last two of the ring, then 0 and 1, which is oldest first.
        send_trace_entry(ring[(head + SIO_RING - n + k) % SIO_RING]);
    }
    debug_server_send_line("]}\n");
}

// Finds records by their sequence number, so the ring position follows from the number itself and
// head is not asked for. The window is cut to what the ring still holds; a seq that has been
// overwritten or not yet reached can therefore give a short or empty list, which is still an ok
// reply.
void debug_cmd_sio_trace_window(int id, const char *request) {
    const int seq = json_get_int(request, "seq", -1);
    // Arguments are checked before the first send, because the reply goes out in pieces and an
    // error could not replace one already begun.
    if (seq < 0) return debug_reply_error(id, "missing seq");
    const SioTraceEntry *ring = nullptr;
    const u64 total = sio_get_trace(&ring, nullptr);
    // Once the ring has wrapped, the earliest record left is total minus the ring size. Ten
    // records past a full ring make record 10 the oldest.
    const u64 oldest = total > SIO_RING ? total - SIO_RING : 0;
    u64 lo = 0, hi = 0;
    window_bounds(static_cast<u64>(seq), json_get_int(request, "before", 8), json_get_int(request, "after", 16), &lo, &hi);
    lo = std::max(lo, oldest);
    // Keeps a large "after" from looping far beyond the newest record. The test for total is
    // needed because total - 1 would wrap to the largest u64 on an empty trace.
    if (total) hi = std::min(hi, total - 1);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"seq\":%d,\"entries\":[", id,
                          static_cast<unsigned long long>(total), static_cast<unsigned long long>(oldest), seq);
    EntryList list;
    // The total test keeps an empty trace from reading slots, as lo and hi are then not bounded by
    // any record.
    for (u64 s = lo; total && s <= hi; ++s) {
        const SioTraceEntry &e = ring[s % SIO_RING];
        // A slot counts only if it carries the number looked for, so an entry with another number
        // in the same slot is skipped rather than shown as the wrong byte.
        if (e.seq != static_cast<u32>(s)) continue;
        list.next();
        send_trace_entry(e);
    }
    debug_server_send_fmt("],\"emitted\":%d}\n", list.emitted);
}

// The count is applied before the source filter. Asking for 64 with src 2 looks at the newest 64
// interrupts and lists the pad ones among them, so "emitted" can be lower than "shown".
void debug_cmd_sio_irq_dump(int id, const char *request) {
    const SioIrqEntry *ring = nullptr;
    u32 head = 0;
    const u64 total = sio_get_irq_ring(&ring, &head);
    const u64 n = newest(total, SIO_RING, static_cast<u64>(clamped(request, "count", 64, 1, int(SIO_RING))));
    const int src = json_get_int(request, "src", -1);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"shown\":%llu,\"src_filter\":%d,\"entries\":[", id,
                          static_cast<unsigned long long>(total), static_cast<unsigned long long>(n), src);
    EntryList list;
    for (u64 k = 0; k < n; ++k) {
        const SioIrqEntry &e = ring[(head + SIO_RING - n + k) % SIO_RING];
        // A negative src, which is the default, turns the filter off.
        if (src >= 0 && e.source != static_cast<u32>(src)) continue;
        list.next();
        send_irq_entry(e);
    }
    debug_server_send_fmt("],\"emitted\":%d}\n", list.emitted);
}

// The anchor is a serial byte number, not an interrupt number. Several interrupts or none may
// carry a given byte number, so the slot cannot be computed from it and each held record is
// compared with the window. By default that runs from 8 bytes before the anchor to 16 after, both
// ends included.
void debug_cmd_sio_irq_window(int id, const char *request) {
    const int anchor = json_get_int(request, "byte_seq", -1);
    if (anchor < 0) return debug_reply_error(id, "missing byte_seq");
    const int src = json_get_int(request, "src", -1);
    const SioIrqEntry *ring = nullptr;
    u32 head = 0;
    const u64 total = sio_get_irq_ring(&ring, &head);
    const u64 available = std::min(total, SIO_RING);
    u64 lo = 0, hi = 0;
    window_bounds(static_cast<u64>(anchor), json_get_int(request, "before", 8), json_get_int(request, "after", 16), &lo, &hi);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"byte_seq\":%d,\"src_filter\":%d,"
                          "\"entries\":[",
                          id, static_cast<unsigned long long>(total), static_cast<unsigned long long>(available), anchor, src);
    EntryList list;
    for (u64 k = 0; k < available; ++k) {
        const SioIrqEntry &e = ring[(head + SIO_RING - available + k) % SIO_RING];
        if (e.byte_seq < lo || e.byte_seq > hi || (src >= 0 && e.source != static_cast<u32>(src))) continue;
        list.next();
        send_irq_entry(e);
    }
    debug_server_send_fmt("],\"emitted\":%d}\n", list.emitted);
}

// Unlike the byte trace dump, this accepts a count of 0, which returns the totals with no entries.
void debug_cmd_sio_ctrl_reg_trace(int id, const char *request) {
    const u64 total = s_sio_ctrl_reg_trace_seq;
    const u64 available = std::min<u64>(total, CTRL_REG_RING);
    const u64 n = std::min<u64>(available, static_cast<u64>(clamped(request, "count", 200, 0, int(CTRL_REG_RING))));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id,
                          static_cast<unsigned long long>(total), static_cast<unsigned long long>(available));
    EntryList list;
    // n never exceeds the held count, which never exceeds total, so the subtraction cannot wrap.
    // With total 70000 and n 200 it would cover records 69800 to 69999.
    for (u64 s = total - n; s < total; ++s) {
        list.next();
        send_ctrl_reg_entry(s_sio_ctrl_reg_trace[s % CTRL_REG_RING]);
    }
    debug_server_send_line("]}\n");
}

// Scans the held records from oldest to newest and keeps those whose byte_seq falls in the window,
// since the table is indexed by its own sequence number and not by the byte number.
void debug_cmd_sio_ctrl_reg_window(int id, const char *request) {
    const int anchor = json_get_int(request, "byte_seq", -1);
    if (anchor < 0) return debug_reply_error(id, "missing byte_seq");
    const u64 total = s_sio_ctrl_reg_trace_seq;
    const u64 available = std::min<u64>(total, CTRL_REG_RING);
    u64 lo = 0, hi = 0;
    window_bounds(static_cast<u64>(anchor), json_get_int(request, "before", 8), json_get_int(request, "after", 16), &lo, &hi);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"byte_seq\":%d,\"entries\":[", id,
                          static_cast<unsigned long long>(total), static_cast<unsigned long long>(available), anchor);
    EntryList list;
    for (u64 s = total - available; s < total; ++s) {
        const SioCtrlRegRecord &r = s_sio_ctrl_reg_trace[s % CTRL_REG_RING];
        if (r.byte_seq < lo || r.byte_seq > hi) continue;
        list.next();
        send_ctrl_reg_entry(r);
    }
    debug_server_send_fmt("],\"emitted\":%d}\n", list.emitted);
}

void debug_cmd_sio_ctrl_reg_clear(int id, const char *) {
    std::memset(s_sio_ctrl_reg_trace, 0, sizeof s_sio_ctrl_reg_trace);
    s_sio_ctrl_reg_trace_seq = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

// The serial PC ring is not kept: the arguments are read and nothing is listed.
void debug_cmd_sio_pc_trace(int id, const char *) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}\n", id);
}

// Still requires byte_seq and echoes it, so a tool gets the same error and reply shape as from the
// other window commands.
void debug_cmd_sio_pc_window(int id, const char *request) {
    const int anchor = json_get_int(request, "byte_seq", -1);
    if (anchor < 0) return debug_reply_error(id, "missing byte_seq");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"byte_seq\":%d,\"entries\":[],\"emitted\":0}\n",
                          id, anchor);
}

// ---- Memory cards ----

void debug_cmd_mc_status(int id, const char *) {
    // Each slot's object is built as a string first, because a path has no fixed length, and both
    // are then sent in a single reply.
    std::string slots[2];
    for (int slot = 0; slot < 2; ++slot) {
        const char *path = nullptr;
        u8 magic[2] = {};
        int loaded = 0, dirty = 0;
        memcard_debug_info(slot, &path, magic, &loaded, &dirty);
        // Anything outside printable ASCII, and also the quote and backslash, becomes "?", so raw
        // card bytes cannot break the JSON string. The exact values are still available in
        // magic_hex.
        const auto shown = [](u8 c) { return c >= 32 && c <= 126 && c != '"' && c != '\\' ? char(c) : '?'; };
        // The card's path whole, never cut to a buffer.
        slots[slot] = debug_format("{\"present\":%d,\"dirty\":%s,\"path\":\"", loaded, debug_bool_text(dirty)) +
                      debug_json_escaped(path ? path : "") +
                      debug_format("\",\"magic\":\"%c%c\",\"magic_hex\":\"%02X%02X\",\"flush_result\":%d}",
                                   shown(magic[0]), shown(magic[1]), magic[0], magic[1], memcard_last_flush_result(slot));
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot0\":%s,\"slot1\":%s}", id, slots[0].c_str(), slots[1].c_str());
}

// Validates the request, copies the range out of the card image and sends it as one hex string.
// Errors are possible up to the end of the read because the reply is assembled in memory and sent
// whole. The "len" reported is the number of bytes read, which may be less than was asked for.
void debug_cmd_card_buffer_dump(int id, const char *request) {
    const int slot = json_get_int(request, "slot", 0);
    const u32 offset = static_cast<u32>(json_get_int(request, "offset", 0));
    const int asked = json_get_int(request, "len", 256);
    if (slot != 0 && slot != 1) return debug_reply_error(id, "bad slot");
    // A negative offset became a large unsigned value in the cast and is refused here too. An
    // offset equal to the card size passes, but leaves a length of 0 and ends in the read error
    // below.
    if (offset > CARD_BYTES) return debug_reply_error(id, "bad offset");
    if (asked <= 0) return debug_reply_error(id, "bad len");
    // Cuts the length at the end of the card: offset 0x1FFF0 with len 256 leaves 16 bytes. The
    // subtraction cannot wrap because the offset was checked above.
    const u32 length = std::min(std::min(static_cast<u32>(asked), CARD_BYTES), CARD_BYTES - offset);
    std::vector<u8> bytes;
    // Two hex digits per byte, plus 128 for the JSON around them.
    DebugHeapText reply(static_cast<std::size_t>(length) * 2 + 128);
    try {
        bytes.resize(length ? length : 1);
    } catch (const std::bad_alloc &) {
        return debug_reply_error(id, "alloc failed");
    }
    if (!reply.buffer) return debug_reply_error(id, "alloc failed");
    const u32 read = length ? memcard_debug_read_buffer(slot, offset, length, bytes.data()) : 0;
    if (read == 0) return debug_reply_error(id, "slot empty or read failed");
    DebugText &out = reply.text;
    out.put("{\"id\":%d,\"ok\":true,\"slot\":%d,\"offset\":%u,\"len\":%u,\"hex\":\"", id, slot, offset, read);
    static const char digits[] = "0123456789abcdef";
    // The digits are written straight into the buffer rather than formatted, so this loop has to
    // watch the capacity itself; the strict comparison leaves room for the terminator written
    // after it.
    for (u32 i = 0; i < read && out.length + 2 < out.capacity; ++i) {
        out.data[out.length++] = digits[bytes[i] >> 4];
        out.data[out.length++] = digits[bytes[i] & 15];
    }
    // The direct writes above did not terminate the text, so this is done before the closing piece
    // is appended.
    out.data[out.length] = '\0';
    out.put("\"}");
    debug_server_send_line(out.data);
}

// Lists the newest closed transactions from oldest to newest, then the one in progress if there is
// one. The slot filter is applied after the count, so filtering can shorten the list but does not
// search further back.
void debug_cmd_card_txn_dump(int id, const char *request) {
    const SioCardTxn *log = nullptr;
    u32 head = 0;
    int open = 0;
    const u64 total = sio_get_card_txns(&log, &head, &open);
    const SioCardTxn *live = sio_get_card_txn_live();
    const int slot = json_get_int(request, "slot", -1);
    const u64 n = newest(total, SIO_CARD_TXN_ENTRIES,
                         static_cast<u64>(clamped(request, "count", 16, 1, int(SIO_CARD_TXN_ENTRIES))));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total_closed\":%llu,\"open\":%s,\"slot_filter\":%d,\"count\":%llu,"
                          "\"entries\":[",
                          id, static_cast<unsigned long long>(total), debug_bool_text(open), slot,
                          static_cast<unsigned long long>(n));
    EntryList list;
    for (u64 k = 0; k < n; ++k) {
        const SioCardTxn &t = log[(head + SIO_CARD_TXN_ENTRIES - n + k) % SIO_CARD_TXN_ENTRIES];
        if (slot >= 0 && t.slot != slot) continue;
        list.next();
        emit_card_txn_json(t, false);
    }
    // The live transaction is separate from the closed log and outside "count". With count 16 and
    // one transaction open, up to 17 entries are emitted.
    if (live && (slot < 0 || live->slot == slot)) {
        list.next();
        emit_card_txn_json(*live, true);
    }
    debug_server_send_fmt("],\"emitted\":%d}\n", list.emitted);
}

void debug_cmd_card_handoff(int id, const char *request) {
    u32 index = 0, total = 0;
    const SioCardHandoffEvent *ring = sio_get_card_handoff(&index, &total);
    const u32 capacity = sio_card_handoff_cap();
    const int count = json_get_int(request, "count", 64);
    // A count of zero or less gives an empty list here, where the other dumps raise it to 1. With
    // no ring or a capacity of 0, n is also 0, so the loop does not run and the modulo by capacity
    // is never reached.
    const u64 n = count <= 0 || !ring ? 0 : newest(total, capacity, static_cast<u64>(count));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"total\":%u,\"count\":%llu,\"entries\":[", id,
                          sio_card_handoff_armed(), total, static_cast<unsigned long long>(n));
    EntryList list;
    for (u64 k = 0; k < n; ++k) {
        const SioCardHandoffEvent &e = ring[(index + capacity - n + k) % capacity];
        list.next();
        debug_server_send_fmt("{\"kind\":\"%s\",\"byte\":\"0x%02X\",\"imask\":\"0x%03X\",\"pc\":\"0x%08X\","
                              "\"func\":\"0x%08X\",\"ctrl\":\"0x%04X\",\"stat\":\"0x%04X\",\"card_state\":%u,\"cyc\":%llu}",
                              handoff_kind_name(e.kind), e.byte, e.i_mask, e.store_pc, e.func_addr, e.ctrl, e.stat,
                              e.card_state, static_cast<unsigned long long>(e.cycle));
    }
    debug_server_send_line("]}\n");
}

// The card-byte trace is not kept: the selection is read and nothing listed.
void debug_cmd_card_trace_dump(int id, const char *request) {
    const int count = std::min(json_get_int(request, "count", 200), 65536);
    char field[32];
    // Reports whether either address bound was given; the text read into field is not used
    // further.
    const bool filtered = json_get_str(request, "addr_lo", field, sizeof field) || json_get_str(request, "addr_hi", field, sizeof field);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"count\":%d,\"filtered\":%d,\"entries\":[]}\n", id, count,
                          filtered ? 1 : 0);
}

void debug_cmd_card_read_summary(int id, const char *) {
    const CardReadSummaryEntry *entries = nullptr;
    const u32 count = card_read_summary_get(&entries);
    // The reply is built in one fixed buffer, so the loop below stops by size as well as by count.
    DebugHeapText reply(16384);
    if (!debug_reply_ready(id, reply)) return;
    DebugText &out = reply.text;
    out.put("{\"id\":%d,\"ok\":true,\"count\":%u,\"cap\":%u,\"entries\":[", id, count, CARD_READ_SUMMARY_CAPACITY);
    // No entry is started past 15871 characters, which keeps over 500 of the 16384 free for one
    // more entry and the closing brackets. The "count" in the header is the table's own figure, so
    // a list cut short here shows fewer entries than it says.
    for (u32 i = 0; i < count && out.length <= 15871; ++i) {
        const CardReadSummaryEntry &e = entries[i];
        char peek[33];
        // Each call writes two digits and a terminator that the next call overwrites. The
        // sixteenth leaves its terminator in peek[32], which is why the array has 33 characters.
        for (int b = 0; b < 16; ++b) std::snprintf(peek + 2 * b, 3, "%02X", e.data_peek[b]);
        out.put("%s{\"seq\":%llu,\"cyc\":%llu,\"slot\":%u,\"cmd\":%u,\"sector\":%u,\"checksum\":\"0x%02X\",\"data_idx\":%u,"
                "\"current_func\":\"0x%08X\",\"last_store_pc\":\"0x%08X\",\"dest_ram\":\"0x%08X\",\"data_peek\":\"%s\"}",
                i ? "," : "", static_cast<unsigned long long>(e.seq), static_cast<unsigned long long>(e.cycle), e.slot,
                e.cmd, e.sector, e.checksum, e.data_idx, e.current_func, e.last_store_pc, e.dest_ram, peek);
    }
    out.put("]}");
    debug_server_send_line(out.data);
}

void debug_cmd_card_read_summary_reset(int id, const char *) {
    card_read_summary_reset();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}\n", id);
}

// Sends the newest n held writes, oldest first. "total_seq" comes from the recorder's running
// total and "avail" from what it still holds, so a difference between them shows that earlier
// writes are no longer listed.
void debug_cmd_card_data_writes(int id, const char *request) {
    const CardDataWriteRecord *ring = nullptr;
    u64 total = 0;
    u32 head = 0;
    const u64 available = card_data_writes_get(&ring, &total, &head);
    const u64 n = std::min<u64>(available, static_cast<u64>(clamped(request, "count", 256, 1, int(CARD_DATA_WRITES_RING))));
    DebugHeapText reply(65536);
    if (!debug_reply_ready(id, reply)) return;
    DebugText &out = reply.text;
    out.put("{\"id\":%d,\"ok\":true,\"total_seq\":%llu,\"avail\":%llu,\"count\":%llu,\"entries\":[", id,
            static_cast<unsigned long long>(total), static_cast<unsigned long long>(available),
            static_cast<unsigned long long>(n));
    // Starts no entry within the last 512 characters of the 65536 buffer, leaving room to finish
    // one and close the JSON. As the walk goes from old to new, it is the newest of the n records
    // that are left out when space runs short; a smaller count brings them back.
    for (u64 k = 0; k < n && out.length < 65024; ++k) {
        const CardDataWriteRecord &r = ring[(head + CARD_DATA_WRITES_RING - n + k) % CARD_DATA_WRITES_RING];
        out.put("%s{\"seq\":%llu,\"cyc\":%llu,\"addr\":\"0x%08X\",\"value\":\"0x%08X\",\"width\":%u,\"mc_state\":%u,"
                "\"mc_idx\":%u,\"slot\":%u,\"store_pc\":\"0x%08X\",\"func\":\"0x%08X\"}",
                k ? "," : "", static_cast<unsigned long long>(r.seq), static_cast<unsigned long long>(r.cycle), r.addr,
                r.value, r.width, r.mc_state, r.mc_idx, r.slot, r.store_pc, r.func);
    }
    out.put("]}");
    debug_server_send_line(out.data);
}

void debug_cmd_card_data_writes_reset(int id, const char *) {
    card_data_writes_reset();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}\n", id);
}
