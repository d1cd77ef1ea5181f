// What the overlay loader reports: counters, status, the candidate-search
// probe and the JSON dumps the debug server and crash report read. Nothing
// here changes what the loader does.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "dirty_ram_json.h"
#include "overlay_loader.h"

namespace {

constexpr u32 kDiagPhys = 0x1FFFFFFFu;
constexpr const char *kRegNames[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                       "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                       "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};

// One formatted list element; false once the list has stopped.
__attribute__((format(printf, 4, 5))) bool element(DirtyRamJsonOut &out, std::size_t margin, bool first,
                                                   const char *format, ...) {
    char text[768];
    text[0] = first ? '\0' : ',';
    va_list args;
    va_start(args, format);
    const int w = std::vsnprintf(text + (first ? 0 : 1), sizeof text - 1, format, args);
    va_end(args);
    if (w < 0 || std::size_t(w) >= sizeof text - 2) return false;
    return out.element(margin, text, std::size_t(w) + (first ? 0 : 1));
}

}  // namespace

void overlay_loader_get_counters(u32 *libraries, u32 *invalidations, u32 *no_manifest_exports, u64 *native_dispatches,
                                 u64 *interpreted_dispatches, u64 *stale_blocks, u32 *write_pc, u32 *write_address,
                                 u32 *write_size, u32 *libraries_again, u32 *revalidations) {
    const OverlayLoaderStats &s = overlay_loader_stats();
    const u32 loaded = u32(overlay_loader_library_count());
    if (libraries) *libraries = loaded;
    if (invalidations) *invalidations = s.invalidations;
    if (no_manifest_exports) *no_manifest_exports = overlay_loader_no_manifest_exports();
    if (native_dispatches) *native_dispatches = s.native_dispatches;
    if (interpreted_dispatches) *interpreted_dispatches = s.interpreted_dispatches;
    if (stale_blocks) *stale_blocks = s.stale_blocks;
    if (write_pc) *write_pc = s.last_write_pc;
    if (write_address) *write_address = s.last_write_address;
    if (write_size) *write_size = s.last_write_size;
    if (libraries_again) *libraries_again = loaded;
    if (revalidations) *revalidations = s.revalidations;
}

void overlay_loader_get_load_timing(u64 *total_us, u64 *max_us, u64 *last_us) {
    u64 last = 0, max = 0, total = 0;
    overlay_loader_load_times(&last, &max, &total);
    if (total_us) *total_us = total;
    if (max_us) *max_us = max;
    if (last_us) *last_us = last;
}

void overlay_loader_get_reload_debug(u32 *valid, u32 *selfmod, u32 *registered, u32 *libraries, u32 *last_crc,
                                     u32 *rehashes, u32 *rehash_misses, u32 *last_crc_again) {
    const OverlayLoaderStats &s = overlay_loader_stats();
    if (valid) *valid = s.valid_candidates;
    if (selfmod) *selfmod = s.selfmod_entries;
    if (registered) *registered = u32(overlay_loader_registered_count());
    if (libraries) *libraries = u32(overlay_loader_library_count());
    if (last_crc) *last_crc = s.last_crc;
    if (rehashes) *rehashes = s.rehashes;
    if (rehash_misses) *rehash_misses = s.rehash_misses;
    if (last_crc_again) *last_crc_again = s.last_crc;
}

u64 overlay_loader_gen_fastpath() { return overlay_loader_stats().fast_validations; }
u64 overlay_loader_segment_alias_interp() { return overlay_loader_stats().seg_interpreted; }
u64 overlay_loader_segment_native() { return overlay_loader_stats().seg_native; }

void overlay_loader_get_shadow_summary(u64 *calls, u64 *divergences, u32 *detail_addr) {
    const OverlayShadowCounters &c = overlay_loader_shadow_counters();
    if (calls) *calls = c.calls;
    if (divergences) *divergences = c.divergences;
    if (detail_addr) *detail_addr = overlay_loader_shadow_detail().captured ? overlay_loader_shadow_detail().addr : 0;
}

void overlay_loader_get_status(int *active, u32 *valid, int *checked_count, char *game_id, std::size_t game_id_size,
                               u32 *checked, int checked_capacity, u32 *last_crc, int *last_file_found) {
    if (active) *active = overlay_loader_is_active();
    if (valid) *valid = overlay_loader_stats().valid_candidates;
    const int count = overlay_lazy_checked_regions(checked, checked ? checked_capacity : 0);
    if (checked_count) *checked_count = count;
    if (game_id && game_id_size) std::snprintf(game_id, game_id_size, "%s", overlay_loader_game_id());
    if (last_crc) *last_crc = overlay_loader_stats().last_crc;
    if (last_file_found) *last_file_found = overlay_lazy_last_file_found();
}

u32 psx_overlay_resident_crc_at(u32, u32 *out) {
    if (out) *out = 0;
    return overlay_loader_stats().last_crc;
}

void overlay_loader_cps_probe_get(u32 *address, u64 *count, u32 *found, s32 *index, s32 *range_count, s32 *matched,
                                  s32 *outcome, s32 *covering) {
    const OverlayCpsProbe &p = overlay_loader_cps_probe();
    if (address) *address = p.address;
    if (count) *count = p.count;
    if (found) *found = p.found;
    if (index) *index = p.index;
    if (range_count) *range_count = p.range_count;
    if (matched) *matched = p.matched;
    if (outcome) *outcome = p.outcome;
    if (covering) *covering = p.covering;
}

int overlay_loader_dump_candidates(char *buf, std::size_t size) {
    DirtyRamJsonOut out(buf, size);
    out.put("[");
    bool first = true;
    for (int i = 0; i < overlay_loader_registered_count(); ++i) {
        const OverlayCandidate &c = *overlay_loader_candidate(i);
        const u32 live = overlay_loader_candidate_live_crc(i);
        if (!element(out, 160, first,
                     "{\"addr\":\"0x%08X\",\"state\":%d,\"nranges\":%d,\"crc\":\"0x%08X\",\"live\":\"0x%08X\","
                     "\"match\":%d,\"val_gen\":%u,\"gen\":%u,\"dll\":%d,\"diff_passes\":%u}",
                     c.entry, c.state, c.range_count, c.crc, live, live == c.crc ? 1 : 0, c.validated_gen,
                     overlay_loader_candidate_gen_now(i), c.library, c.diff_passes))
            break;
        first = false;
    }
    out.put("]");
    return out.finish();
}

int overlay_loader_dump_candidates_at(u32 address, char *buf, std::size_t size) {
    DirtyRamJsonOut out(buf, size);
    const u32 physical = address & kDiagPhys;
    out.put("[");
    bool first = true;
    for (int i = 0; i < overlay_loader_registered_count(); ++i) {
        const OverlayCandidate &c = *overlay_loader_candidate(i);
        if (c.entry != physical) continue;
        const u32 live = overlay_loader_candidate_live_crc(i);
        if (!element(out, 180, first,
                     "{\"index\":%d,\"addr\":\"0x%08X\",\"seg\":\"0x%08X\",\"state\":%d,\"nranges\":%d,"
                     "\"crc\":\"0x%08X\",\"live\":\"0x%08X\",\"match\":%d,\"val_gen\":%u,\"gen\":%u,\"dll\":%d,"
                     "\"diff_passes\":%u,\"device_touch\":%d}",
                     i, c.entry, c.segment, c.state, c.range_count, c.crc, live, live == c.crc ? 1 : 0,
                     c.validated_gen, overlay_loader_candidate_gen_now(i), c.library, c.diff_passes, c.interpret_only))
            break;
        first = false;
    }
    out.put("]");
    return out.finish();
}

int overlay_loader_dump_native_ring(char *buf, std::size_t size) {
    DirtyRamJsonOut out(buf, size);
    const OverlayLoaderStats &s = overlay_loader_stats();
    out.put("{\"native_exec\":%d,\"calls_total\":%llu,\"would_run\":%llu,\"in_progress\":\"0x%08X\",\"recent\":[",
            overlay_loader_get_native_exec(), (unsigned long long)s.native_calls,
            (unsigned long long)s.would_run_native, overlay_loader_get_inprogress());
    bool first = true;
    const u64 total = overlay_loader_native_ring_count();
    for (u64 n = 0; n < total; ++n) {
        const OverlayNativeRingRecord *r = overlay_loader_native_ring_at(total - 1 - n);
        if (!r) break;
        if (!element(out, 140, first, "{\"addr\":\"0x%08X\",\"crc\":\"0x%08X\",\"frame\":%u,\"seq\":%llu,\"returned\":%u}",
                     r->address, r->crc, r->frame, (unsigned long long)r->sequence, r->returned))
            break;
        first = false;
    }
    out.put("]}");
    return out.finish();
}

int overlay_loader_dump_shadow(char *buf, std::size_t size) {
    DirtyRamJsonOut out(buf, size);
    const OverlayShadowCounters &c = overlay_loader_shadow_counters();
    out.put("{\"diff_mode\":%d,\"shadow_calls\":%llu,\"divergences\":%llu,\"skipped_device\":%llu,"
            "\"interior_gated\":%llu,\"in_shadow\":%d,\"native_exec\":%d,\"escapes\":%llu,\"escapes_native\":%llu,"
            "\"records\":[",
            overlay_loader_diff_mode(), (unsigned long long)c.calls, (unsigned long long)c.divergences,
            (unsigned long long)c.skipped, (unsigned long long)overlay_loader_stats().diff_gated,
            psx_overlay_shadow_diff_active(), overlay_loader_get_native_exec(), (unsigned long long)c.escapes,
            (unsigned long long)c.escapes_native);
    bool first = true;
    for (int i = 0; i < overlay_loader_divergence_count(); ++i) {
        const OverlayDivergenceRecord &r = *overlay_loader_divergence(i);
        if (!element(out, 200, first,
                     "{\"seq\":%llu,\"addr\":\"0x%08X\",\"kind\":%d,\"index\":%d,\"reg\":%d,\"reg_native\":\"0x%08X\","
                     "\"reg_interp\":\"0x%08X\",\"hi\":%d,\"lo\":%d,\"ram_off\":%lld,\"ram_native\":%u,"
                     "\"ram_interp\":%u,\"cycle_native\":%llu,\"cycle_interp\":%llu,\"trace_ops\":%u,"
                     "\"replay_ops\":%u,\"trace_kind\":%d,\"trace_pc\":\"0x%08X\",\"trace_addr\":\"0x%08X\","
                     "\"trace_expected\":\"0x%08X\",\"trace_actual\":\"0x%08X\"}",
                     (unsigned long long)r.seq, r.addr, r.kind, r.index, r.reg, r.reg_native, r.reg_interp, r.hi,
                     r.lo, (long long)r.ram_off, r.ram_native, r.ram_interp, (unsigned long long)r.cycle_native,
                     (unsigned long long)r.cycle_interp, r.trace_ops, r.replay_ops, r.trace_kind, r.trace_pc,
                     r.trace_addr, r.trace_expected, r.trace_actual))
            break;
        first = false;
    }
    out.put("]}");
    return out.finish();
}

int overlay_loader_dump_shadow_detail(char *buf, std::size_t size) {
    DirtyRamJsonOut out(buf, size);
    const OverlayShadowDetail &d = overlay_loader_shadow_detail();
    out.put("{\"captured\":%d,\"addr\":\"0x%08X\",\"regs\":[", d.captured, d.addr);
    bool first = true;
    for (int r = 0; r < 32 && d.captured; ++r) {
        if (d.native_gpr[r] == d.interp_gpr[r]) continue;
        if (!element(out, 200, first, "{\"r\":%d,\"name\":\"%s\",\"native\":\"0x%08X\",\"interp\":\"0x%08X\"}", r,
                     kRegNames[r], d.native_gpr[r], d.interp_gpr[r]))
            break;
        first = false;
    }
    out.put("],\"hi\":{\"native\":\"0x%08X\",\"interp\":\"0x%08X\"},\"lo\":{\"native\":\"0x%08X\",\"interp\":\"0x%08X\"}}",
            d.native_hi, d.interp_hi, d.native_lo, d.interp_lo);
    return out.finish();
}
