// Dirty-RAM interpreter inspection: its counters, per-address table and page
// bitmaps, its one-entry logs (which nothing fills yet) and the files they are
// dumped to, and the instruction-log freeze switches.
#include <cstring>
#include <filesystem>
#include <string>

#include "debug_output.h"
#include "debug_reply_text.h"
#include "debug_server.h"
#include "debug_server_commands.h"
#include "dirty_ram.h"
#include "dirty_ram_dispatch.h"
#include "dirty_ram_interp.h"
#include "dirty_ram_probes.h"
#include "fntrace.h"

namespace {

u32 s_insn_gate_lo = 0, s_insn_gate_hi = 0;
u32 s_insn_freeze_on_target = 0;
// Nothing takes the freeze snapshot yet, so it stays invalid.
struct FreezeSnapshot {
    int valid;
    u32 pc, insn, tcb;
    u32 gpr[32];
} s_freeze_snap{};

char s_stats_text[72 * 1024];

// The instruction log's one entry in the commands' shape; only the fields
// the interpreter's record keeps are filled.
struct InsnEntry {
    u64 seq;
    u32 pc, insn, next_pc, target, before_s0, after_s0, sp, ra, v0, v1, a0, a1, a2, a3, t0, t1, t2, at, k0, k1;
    u32 current_tcb, task_ptr, task_mode, task_submode, frame, transferred;
};

u64 insn_log_total() { return g_dirty_insn_log.seq; }

InsnEntry insn_entry() {
    const DirtyRamInsnLogRecord &r = g_dirty_insn_log;
    InsnEntry e{};
    e.seq = r.seq ? r.seq - 1 : 0;
    e.pc = r.pc;
    e.insn = r.insn;
    e.v0 = r.r2;
    e.a0 = r.r4;
    e.sp = r.r29;
    e.ra = r.r31;
    e.frame = r.frame;
    return e;
}

void put_insn_common(DebugText &out, const InsnEntry &e, const char *separator) {
    out.put("%s{\"seq\":%llu,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"next_pc\":\"0x%08X\",\"target\":\"0x%08X\","
            "\"before_s0\":\"0x%08X\",\"after_s0\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"v0\":\"0x%08X\","
            "\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t0\":\"0x%08X\","
            "\"t1\":\"0x%08X\",\"t2\":\"0x%08X\",",
            separator, static_cast<unsigned long long>(e.seq), e.pc, e.insn, e.next_pc, e.target, e.before_s0,
            e.after_s0, e.sp, e.ra, e.v0, e.v1, e.a0, e.a1, e.a2, e.a3, e.t0, e.t1, e.t2);
}

void put_block(DebugText &out, const DirtyRamBlockLogRecord &r, const char *separator) {
    out.put("%s{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
            "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sp\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"t2\":\"0x%08X\","
            "\"frame\":%u}",
            separator, static_cast<unsigned long long>(r.seq), r.target, r.ra, r.a0, r.a1, r.a2, r.a3, r.sp, r.t0, r.t1,
            r.t2, r.frame);
}

// The shared head of the three log replies.
void put_log_head(DebugText &out, int id, u64 total, const char *lo_key, u32 lo, const char *hi_key, u32 hi) {
    out.put("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%d,\"%s\":\"0x%08X\",\"%s\":\"0x%08X\",", id,
            static_cast<unsigned long long>(total), total ? 1 : 0, lo_key, lo, hi_key, hi);
}

// The block and flow logs' reply: their entry when the log holds one whose
// target lies in [target_lo, target_hi).
template <typename Record, typename Put>
void target_log(int id, const char *request, u64 total, const Record &record, Put put) {
    u32 lo = 0, hi = 0xFFFFFFFFu;
    json_get_hex(request, "target_lo", &lo);
    json_get_hex(request, "target_hi", &hi);
    char buffer[1024];
    DebugText out(buffer, sizeof buffer);
    put_log_head(out, id, total, "target_lo", lo, "target_hi", hi);
    out.put("\"entries\":[");
    const int emitted = total && record.target >= lo && record.target < hi ? 1 : 0;
    if (emitted) put(out, record);
    out.put("],\"emitted\":%d}", emitted);
    debug_server_send_line(out.data);
    debug_server_send_line("");
}

// Writes a log dump file inside the working folder and answers for it.
void dump_file(int id, const char *request, const char *fallback, const std::string &body, int entries) {
    std::string name;
    if (!json_get_text(request, "path", &name) || name.empty()) name = fallback;
    std::string error;
    std::error_code ignored;
    const std::filesystem::path folder = std::filesystem::current_path(ignored);
    if (!debug_write_client_file(folder, name, body.data(), body.size(), &error)) {
        debug_reply_error(id, debug_json_escaped(error).c_str());
        debug_server_send_line("");
        return;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}", id,
                          debug_json_escaped(name).c_str(), entries);
    debug_server_send_line("");
}

}  // namespace

void debug_cmd_dirty_ram_stats(int id, const char *request) {
    u32 lo = 0, hi = 0xFFFFFFFFu;
    if (json_get_hex(request, "lo", &lo)) lo &= 0x1FFFFFFFu;
    if (json_get_hex(request, "hi", &hi)) hi &= 0x1FFFFFFFu;
    const int skip = json_get_int(request, "skip", 0);
    DirtyRamDispatchStats stats{};
    dirty_ram_dispatch_stats(&stats);
    DebugText out(s_stats_text, sizeof s_stats_text);
    // The bitmap's host address is not shown: it would tell where the process is mapped.
    out.put("{\"id\":%d,\"ok\":true,\"blocks_run\":%llu,\"insns_run\":%llu,\"aborts\":%llu,\"guard_yields\":%llu,"
            "\"native_handoffs\":%llu,\"dirty_bitmap\":\"0x00000000\",\"per_pc\":[",
            id, static_cast<unsigned long long>(stats.blocks_run), static_cast<unsigned long long>(g_dirty_ram_insns_run),
            static_cast<unsigned long long>(g_dirty_ram_aborts), static_cast<unsigned long long>(stats.guard_yields),
            static_cast<unsigned long long>(stats.native_handoffs));
    int matching = 0, emitted = 0;
    for (u32 slot = 0; slot < DIRTY_RAM_PC_TABLE_SLOTS; ++slot) {
        u32 pc = 0;
        DirtyRamPcStats e{};
        if (!dirty_ram_pc_table_slot(slot, &pc, &e) || e.entries == 0) continue;
        const u32 phys = pc & 0x1FFFFFFFu;
        if (phys < lo || phys >= hi) continue;
        if (matching++ < skip || out.length > 63487) continue;
        out.put("%s{\"pc\":\"0x%08X\",\"hits\":%llu,\"insns\":%llu,\"entries\":%llu,\"occ_crc\":\"0x%08X\","
                "\"occ_ok\":%u,\"ext_ra\":\"0x%08X\"}",
                emitted ? "," : "", pc, static_cast<unsigned long long>(e.entries),
                static_cast<unsigned long long>(e.instructions), static_cast<unsigned long long>(e.new_entries),
                e.resident_crc, unsigned(e.crc_known), e.last_ra);
        ++emitted;
    }
    const int skipped = skip < 0 ? 0 : skip < matching ? skip : matching;
    out.put("],\"per_pc_matching\":%d,\"per_pc_skipped\":%d,\"per_pc_emitted\":%d,\"dirty_bitmap_words\":[", matching,
            skipped, emitted);
    const u32 words = dirty_ram_get_bitmap_word_count();
    for (u32 i = 0; i < words && out.length <= 65471; ++i)
        out.put("%s\"0x%08X\"", i ? "," : "", dirty_ram_get_bitmap_word(i));
    u64 mismatches = 0;
    DirtyRamTextMismatch last{};
    dirty_ram_text_exact_mismatch_stats(&mismatches, &last);
    out.put("],\"text_native_blocked\":%llu,\"text_diverged_pages\":%u,\"text_exact_mismatches\":%llu,"
            "\"text_exact_last_range\":\"0x%08X\",\"text_exact_last_len\":%u,\"text_exact_last_mismatch\":\"0x%08X\","
            "\"text_exact_last_live\":%u,\"text_exact_last_ref\":%u,\"text_modified_bitmap_words\":[",
            static_cast<unsigned long long>(dirty_ram_text_native_blocked()), dirty_ram_text_diverged_pages(),
            static_cast<unsigned long long>(mismatches), last.range_lo, last.range_len, last.mismatch_offset,
            last.live_byte, last.ref_byte);
    for (u32 i = 0; i < words && out.length < 65472; ++i)
        out.put("%s\"0x%08X\"", i ? "," : "", dirty_ram_text_modified_bitmap_word(i));
    out.put("],\"text_diverged_bitmap_words\":[");
    for (u32 i = 0; i < words && out.length < 65472; ++i)
        out.put("%s\"0x%08X\"", i ? "," : "", dirty_ram_text_diverged_bitmap_word(i));
    out.put("]}\n");
    debug_server_send_line(out.data);
}

void debug_cmd_dirty_ram_unsupported(int id, const char *) {
    DirtyRamDispatchStats stats{};
    dirty_ram_dispatch_stats(&stats);
    DirtyRamRefusal refusal{};
    dirty_ram_last_refusal(&refusal);
    char reason[256];
    json_escape_string(reason, sizeof reason, refusal.reason ? refusal.reason : "");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"aborts\":%llu,\"midblock\":%llu,\"entry\":\"0x%08X\","
                          "\"entry_ra\":\"0x%08X\",\"entry_sp\":\"0x%08X\",\"entry_insns\":%u,\"last_pc\":\"0x%08X\","
                          "\"last_insn\":\"0x%08X\",\"reason\":\"%s\"}",
                          id, static_cast<unsigned long long>(g_dirty_ram_aborts),
                          static_cast<unsigned long long>(stats.unsupported_midblock), refusal.entry, refusal.ra,
                          refusal.sp, static_cast<u32>(refusal.instructions), refusal.pc, refusal.insn, reason);
    debug_server_send_line("");
}

void debug_cmd_dirty_block_log(int id, const char *request) {
    target_log(id, request, g_dirty_ram_block_log_seq, g_dirty_ram_block_log,
               [](DebugText &out, const DirtyRamBlockLogRecord &r) { put_block(out, r, ""); });
}

void debug_cmd_dirty_flow_log(int id, const char *request) {
    target_log(id, request, g_dirty_ram_flow_log_seq, g_dirty_ram_flow_log, [](DebugText &out, const DirtyRamFlowLogRecord &r) {
        out.put("{\"seq\":%llu,\"pc\":\"0x%08X\",\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\","
                "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u}",
                static_cast<unsigned long long>(r.seq), r.pc, r.target, r.ra, r.a0, r.a1, r.a2, r.a3, r.sp, r.frame);
    });
}

void debug_cmd_dirty_insn_log(int id, const char *request) {
    u32 lo = 0, hi = 0xFFFFFFFFu;
    json_get_hex(request, "pc_lo", &lo);
    json_get_hex(request, "pc_hi", &hi);
    const int changed_only = json_get_int(request, "changed_only", 0) != 0 ? 1 : 0;
    char buffer[2048];
    DebugText out(buffer, sizeof buffer);
    const u64 total = insn_log_total();
    put_log_head(out, id, total, "pc_lo", lo, "pc_hi", hi);
    out.put("\"changed_only\":%d,\"entries\":[", changed_only);
    const InsnEntry e = insn_entry();
    const int emitted = total && e.pc >= lo && e.pc < hi && (!changed_only || e.after_s0 != e.before_s0) ? 1 : 0;
    if (emitted) {
        put_insn_common(out, e, "");
        out.put("\"at\":\"0x%08X\",\"k0\":\"0x%08X\",\"k1\":\"0x%08X\",\"current_tcb\":\"0x%08X\",\"task_ptr\":\"0x%08X\","
                "\"task_mode\":\"0x%08X\",\"task_submode\":\"0x%08X\",\"frame\":%u,\"transferred\":%u}",
                e.at, e.k0, e.k1, e.current_tcb, e.task_ptr, e.task_mode, e.task_submode, e.frame, e.transferred);
    }
    out.put("],\"emitted\":%d}", emitted);
    debug_server_send_line(out.data);
    debug_server_send_line("");
}

void debug_cmd_dirty_insn_dump_file(int id, const char *request) {
    char buffer[2048];
    DebugText out(buffer, sizeof buffer);
    out.put("[");
    const int entries = insn_log_total() ? 1 : 0;
    if (entries) {
        const InsnEntry e = insn_entry();
        put_insn_common(out, e, "");
        out.put("\"frame\":%u,\"transferred\":%u}", e.frame, e.transferred);
    }
    out.put("]\n");
    dump_file(id, request, "dirty_insn_log.json", std::string(out.data, out.length), entries);
}

void debug_cmd_dirty_block_dump_file(int id, const char *request) {
    char buffer[1024];
    DebugText out(buffer, sizeof buffer);
    out.put("[");
    const int entries = g_dirty_ram_block_log_seq ? 1 : 0;
    if (entries) {
        const DirtyRamBlockLogRecord &r = g_dirty_ram_block_log;
        out.put("{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"t2\":\"0x%08X\","
                "\"sp\":\"0x%08X\",\"frame\":%u}",
                static_cast<unsigned long long>(r.seq), r.target, r.ra, r.a0, r.a1, r.a2, r.a3, r.t0, r.t1, r.t2, r.sp,
                r.frame);
    }
    out.put("]\n");
    dump_file(id, request, "dirty_block_log.json", std::string(out.data, out.length), entries);
}

void debug_cmd_dirty_insn_gate(int id, const char *request) {
    json_get_hex(request, "lo", &s_insn_gate_lo);
    json_get_hex(request, "hi", &s_insn_gate_hi);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"gate_lo\":\"0x%08X\",\"gate_hi\":\"0x%08X\"}", id, s_insn_gate_lo,
                          s_insn_gate_hi);
    debug_server_send_line("");
}

void debug_cmd_insn_freeze(int id, const char *request) {
    u32 address = 0;
    if (json_get_hex(request, "addr", &address)) g_insn_freeze_addr = address & 0x1FFFFFFFu;
    g_insn_freeze_nth = static_cast<u32>(json_get_int(request, "nth", 1));
    g_insn_freeze_count = 0;
    g_insn_log_frozen = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_addr\":\"0x%08X\",\"nth\":%u}", id, g_insn_freeze_addr,
                          g_insn_freeze_nth);
    debug_server_send_line("");
}

void debug_cmd_insn_freeze_status(int id, const char *) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_addr\":\"0x%08X\",\"nth\":%u,\"count\":%u,\"frozen\":%d,"
                          "\"insn_log_seq\":%llu}",
                          id, g_insn_freeze_addr, g_insn_freeze_nth, g_insn_freeze_count, g_insn_log_frozen ? 1 : 0,
                          static_cast<unsigned long long>(insn_log_total()));
    debug_server_send_line("");
}

void debug_cmd_insn_freeze_target(int id, const char *request) {
    json_get_hex(request, "target", &s_insn_freeze_on_target);
    g_insn_log_frozen = 0;
    s_freeze_snap.valid = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_on_target\":\"0x%08X\"}", id, s_insn_freeze_on_target);
    debug_server_send_line("");
}

void debug_cmd_insn_freeze_snapshot(int id, const char *) {
    char buffer[2048];
    DebugText out(buffer, sizeof buffer);
    out.put("{\"id\":%d,\"ok\":true,\"valid\":%d,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"tcb\":\"0x%08X\","
            "\"target\":\"0x%08X\",\"regs\":{",
            id, s_freeze_snap.valid, s_freeze_snap.pc, s_freeze_snap.insn, s_freeze_snap.tcb, s_insn_freeze_on_target);
    for (int r = 0; r < 32; ++r) out.put("%s\"%s\":\"0x%08X\"", r ? "," : "", DEBUG_REGISTER_NAMES[r], s_freeze_snap.gpr[r]);
    out.put("}}");
    debug_server_send_line(out.data);
    debug_server_send_line("");
}

void debug_server_freeze_dump_dirty_block_json(std::FILE *file, int max) {
    if (!file) return;
    const u64 total = g_dirty_ram_block_log_seq;
    const DirtyRamBlockLogRecord &r = g_dirty_ram_block_log;
    std::fputc('[', file);
    if (total != 0 && max != 0 && r.seq == total - 1)
        std::fprintf(file,
                     "{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                     "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u}",
                     static_cast<unsigned long long>(r.seq), r.target, r.ra, r.a0, r.a1, r.a2, r.a3, r.t0, r.t1, r.sp,
                     r.frame);
    std::fputc(']', file);
}
