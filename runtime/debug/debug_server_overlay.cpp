// Code outside the compiled set over the debug server: the native overlay
// loader (status, candidates, blocklist, interrupt suppression, shadow diff,
// call records, candidate-search probe), the capture store, dirty page runs
// dumped for offline compilation, the automatic compile and data shards; and
// the host's savestate menu, rewind browser and loading transitions.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "autocompile.h"
#include "code_provider.h"
#include "crc32.h"
#include "data_shards.h"
#include "debug_output.h"
#include "debug_png.h"
#include "debug_reply_text.h"
#include "debug_server.h"
#include "debug_server_commands.h"
#include "dirty_ram.h"
#include "interrupt_delivery_diag.h"
#include "overlay_capture.h"
#include "overlay_loader.h"
#include "psx_cycles.h"
#include "psx_memory.h"

namespace {

// One bit of the dirty bitmap stands for one page of this size in debug_cmd_overlay_dump.
constexpr u32 OV_PAGE_BYTES = 4096;

// Reused by every call, so the large dumps cost no allocation.
char s_shadow_buffer[262144];
// Like its neighbours, this holds one dump at a time. The handler copies the text into its reply
// before it returns, so two dumps that use the same buffer must not overlap.
char s_detail_buffer[8192];
char s_fragment_buffer[65536];

// Null until a host registers. Handlers test both this pointer and the callback they want, since a
// host may leave some callbacks unset.
const DebugOverlayHost *s_overlay_host = nullptr;

// Adds a line feed to the text before it is sent. Several replies built by format carry the same
// "\n" in their own text.
void ov_send_with_empty_line(std::string line) {
    line += '\n';
    debug_server_send_line(line.c_str());
}

// Ends in a comma, so the caller must add at least one member and the closing brace.
std::string ov_head(int id) { return "{\"id\":" + std::to_string(id) + ",\"ok\":true,"; }

// The reply carries the value the loader returns, not the one asked for.
void ov_diff_mode(int id, int on) {
    ov_send_with_empty_line(ov_head(id) + "\"diff_mode\":" + std::to_string(overlay_loader_set_diff_mode(on)) + "}");
}

// The client names the file or folder; only a plain relative name below the
// working folder is used, checked before anything opens, so a request cannot
// place or replace files elsewhere. The writes themselves follow no link.
bool ov_plain_relative_name(const char *path) {
    if (!path[0] || path[0] == '/') return false;
    // Walks the name piece by piece between slashes: "shots/a.png" passes, while "a//b", "./a" and
    // "a/../b" fail on an empty, "." or ".." piece.
    for (const char *p = path; *p;) {
        const char *end = std::strchr(p, '/');
        const std::size_t length = end ? std::size_t(end - p) : std::strlen(p);
        if (length == 0 || (length == 1 && p[0] == '.') || (length == 2 && p[0] == '.' && p[1] == '.')) return false;
        for (std::size_t i = 0; i < length; ++i) {
            const unsigned char c = static_cast<unsigned char>(p[i]);
            // Printable ASCII without quote and backslash is all that passes, so names with
            // accented or other non-ASCII letters are refused too.
            if (c < 0x20 || c == '"' || c == '\\' || c >= 0x7F) return false;
        }
        p += length + (end ? 1 : 0);
        // A trailing slash would otherwise end the loop quietly and let "dir/" through as a name.
        if (end && !*p) return false;
    }
    return true;
}

// A client path that breaks the rule: answered, and true.
bool ov_refuse_client_path(int id, const char *path) {
    // True means that the error reply has gone out, so the caller must return without sending
    // another.
    if (ov_plain_relative_name(path)) return false;
    debug_reply_error(id, "path must be a plain relative name below the working folder");
    return true;
}

std::filesystem::path ov_working_folder() {
    std::error_code ignored;
    // The error_code form does not throw on failure; the result is then an empty path.
    return std::filesystem::current_path(ignored);
}

// The tail goes in right after a number, so it must be empty or begin with a comma.
void ov_irq_suppress(int id, int on, u32 rate, const char *tail) {
    overlay_loader_set_irq_suppress(on, rate);
    ov_send_with_empty_line(ov_head(id) + "\"irq_suppress\":" + std::to_string(on) + tail + "}");
}

}  // namespace

// The pointer is kept and the structure is not copied, so the host must keep it alive until
// another pointer or null is set.
void debug_server_set_overlay_host(const DebugOverlayHost *host) { s_overlay_host = host; }

// ---- Host overlays ----

void debug_cmd_overlay_status(int id, const char *) {
    // These zeros are the answer when no host is set or it lacks the callback, so the command
    // still replies ok with everything closed.
    int open = 0, slot = 0, unavailable = 0;
    const DebugOverlayHost *host = s_overlay_host;
    if (host && host->save_menu_state) host->save_menu_state(&open, &slot, &unavailable);
    const int rewind_open = host && host->rewind_open ? host->rewind_open() : 0;
    const int rewind_blocked = host && host->rewind_blocked ? host->rewind_blocked() : 0;
    const auto flag = [](int value) { return value ? "true" : "false"; };
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"save_menu_open\":%s,\"save_slot\":%d,\"save_unavailable\":%s,"
                          "\"rewind_open\":%s,\"rewind_blocked\":%s}",
                          id, flag(open), slot, flag(unavailable), flag(rewind_open), flag(rewind_blocked));
}

void debug_cmd_overlay_image(int id, const char *request) {
    char panel[32];
    std::string path;
    if (!json_get_str(request, "panel", panel, sizeof panel) || !json_get_text(request, "path", &path))
        return debug_reply_error(id, "panel and path required");
    const bool save = std::strcmp(panel, "save_states") == 0;
    if (!save && std::strcmp(panel, "rewind") != 0) return debug_reply_error(id, "panel must be save_states or rewind");
    if (ov_refuse_client_path(id, path.c_str())) return;
    const DebugOverlayHost *host = s_overlay_host;
    // A missing host and a missing callback both end as null here, and then in the same "overlay
    // is not open" reply as a closed panel.
    int (*image)(const u32 **, int *, int *) = host ? (save ? host->save_menu_image : host->rewind_image) : nullptr;
    const u32 *pixels = nullptr;
    int width = 0, height = 0;
    const int got = image ? image(&pixels, &width, &height) : 0;
    // The limits are checked before the size is multiplied out, so the RGB buffer takes at most
    // 2048 * 2048 * 3 = 12582912 bytes.
    if (!got || !pixels || width < 1 || width > 2048 || height < 1 || height > 2048)
        return debug_reply_error(id, "overlay is not open");
    std::vector<u8> rgb;
    try {
        rgb.resize(std::size_t(width) * std::size_t(height) * 3);
    } catch (const std::bad_alloc &) {
        return debug_reply_error(id, "overlay allocation failed");
    }
    for (std::size_t i = 0; i < std::size_t(width) * std::size_t(height); ++i) {
        // Red sits in bits 16 to 23 and the top byte is dropped: 0x00FF8000 becomes FF, 80, 00.
        rgb[i * 3] = u8(pixels[i] >> 16);
        rgb[i * 3 + 1] = u8(pixels[i] >> 8);
        rgb[i * 3 + 2] = u8(pixels[i]);
    }
    // Encoded in memory, then written by the client-file rule.
    char *encoded = nullptr;
    std::size_t encoded_size = 0;
    std::FILE *memory = open_memstream(&encoded, &encoded_size);
    const bool written = memory && png_write_channels(memory, rgb.data(), u32(width), u32(height), 3) != 0;
    // The stream is closed even when the encoding failed. open_memstream gives a valid pointer and
    // size only after a flush or close, so this must come before encoded is used.
    const bool closed = memory && std::fclose(memory) == 0;
    std::string error;
    const bool saved = written && closed && debug_write_client_file(ov_working_folder(), path, encoded, encoded_size, &error);
    // The caller owns the buffer of open_memstream. It can go once the write has returned, and
    // free accepts the null left when no stream was opened.
    std::free(encoded);
    // A refused or failed write names the file and the writer's reason.
    if (!saved)
        return debug_reply_error(
            id, debug_json_escaped(error.empty() ? "overlay PNG write failed" : "overlay PNG write failed: " + error).c_str());
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"width\":%d,\"height\":%d}", id, width, height);
}

// ---- Native overlay loader ----

void debug_cmd_overlay_loader_status(int id, const char *) {
    int active = 0, checked_count = 0, file_found = 0;
    u32 registered = 0, last_crc = 0, checked[8] = {};
    char game_id[64] = {};
    overlay_loader_get_status(&active, &registered, &checked_count, game_id, sizeof game_id, checked, 8, &last_crc,
                              &file_found);
    // The cache folder and the last message are shown whole, so the reply is sized for them.
    const char *root = overlay_loader_cache_root();
    // The lengths are taken after escaping, because escaping can make the text longer and the
    // reply buffer is sized from them.
    const std::string cache_dir = debug_json_escaped(root ? root : "");
    const std::string last_msg = debug_json_escaped(overlay_loader_last_msg());
    DebugHeapText reply(4096 + cache_dir.size() + last_msg.size());
    if (!debug_reply_ready(id, reply)) return;
    DebugText &out = reply.text;
    // The object stays open here. Each block below adds members that begin with a comma, and only
    // the last one closes it, so a new block must keep that form and stand before the final put.
    out.put("{\"id\":%d,\"ok\":true,\"active\":%d,\"registered\":%d,\"regions_checked\":%d,\"last_crc\":\"0x%08X\","
            "\"file_found\":%d,\"cache_dir\":\"%s\",\"game_id\":\"%s\",\"last_msg\":\"%s\"",
            id, active, int(registered), checked_count, last_crc, file_found, cache_dir.c_str(), game_id,
            last_msg.c_str());
    if (checked_count > 0) {
        out.put(",\"checked\":[");
        // The count is held to the eight entries the array has, even if the loader reports more
        // checked regions.
        for (int i = 0; i < std::min(checked_count, 8); ++i) out.put("%s\"0x%08X\"", i ? "," : "", checked[i]);
        out.put("]");
    }
    u32 libraries = 0, invalidations = 0, unregistered = 0, write_pc = 0, write_addr = 0, write_size = 0, loads = 0,
        revalidations = 0;
    u64 native = 0, fallback = 0, stale = 0;
    // The getter's order is not the order of the reply: loads and revalidations come last here but
    // near the front in the text. Match arguments by name when adding a counter.
    overlay_loader_get_counters(&libraries, &invalidations, &unregistered, &native, &fallback, &stale, &write_pc,
                                &write_addr, &write_size, &loads, &revalidations);
    out.put(",\"regions\":%d,\"loads\":%u,\"invalidations\":%u,\"revalidations\":%u,\"unregistered_funcs\":%u,"
            "\"dispatch_native\":%llu,\"dispatch_interp_fallback\":%llu,\"stale_blocked\":%llu,\"last_write_pc\":\"0x%08X\","
            "\"last_write_addr\":\"0x%08X\",\"last_write_size\":%u",
            int(libraries), loads, invalidations, revalidations, unregistered, debug_ull(native), debug_ull(fallback), debug_ull(stale),
            write_pc, write_addr, write_size);
    u32 valid = 0, writes = 0, fn_lo = 0, fn_hi = 0, crc_live = 0, attempts = 0, misses = 0, reval_crc = 0;
    overlay_loader_get_reload_debug(&valid, &writes, &fn_lo, &fn_hi, &crc_live, &attempts, &misses, &reval_crc);
    out.put(",\"r0_valid\":%d,\"r0_writes_since_invalid\":%u,\"r0_fn_lo\":\"0x%08X\",\"r0_fn_hi\":\"0x%08X\","
            "\"r0_crc_live\":\"0x%08X\",\"reval_attempts\":%u,\"reval_crc_miss\":%u,\"last_reval_crc\":\"0x%08X\","
            "\"gen_fastpath\":%llu,\"range_links\":%d,\"range_index_overflow\":%d,\"lazy_manifests\":%d,"
            "\"lazy_manifest_overflow\":%d,\"candidate_overflow\":%llu,\"pair_aliases\":%llu,"
            "\"segment_alias_interp\":%llu,\"segment_native\":%llu",
            int(valid), writes, fn_lo, fn_hi, crc_live, attempts, misses, reval_crc, debug_ull(overlay_loader_gen_fastpath()),
            int(overlay_loader_range_link_count()), overlay_loader_range_index_overflow(),
            overlay_loader_lazy_manifest_count(), overlay_loader_lazy_manifest_overflow(),
            debug_ull(overlay_loader_candidate_overflow()), debug_ull(overlay_loader_pair_aliases()),
            debug_ull(overlay_loader_segment_alias_interp()), debug_ull(overlay_loader_segment_native()));
    // Cleared first, so a field that the call does not fill shows as 0 instead of stray memory.
    PsxInterruptDeliveryDiag irq{};
    psx_interrupt_delivery_diag(&irq);
    out.put(",\"irq_need_defer\":%llu,\"irq_need_delivery\":%llu,\"irq_skip_none\":%llu,\"irq_skip_sr\":%llu,"
            "\"irq_skip_cooldown\":%llu,\"irq_skip_nested\":%llu",
            debug_ull(irq.need_defer), debug_ull(irq.need_delivery), debug_ull(irq.skip_none), debug_ull(irq.skip_sr), debug_ull(irq.skip_cooldown),
            debug_ull(irq.skip_nested));
    u64 unit = 0, supp = 0, none = 0, sr = 0, deliv = 0, enter = 0;
    overlay_loader_get_ci_skip_diag(&unit, &supp, &none, &sr, &deliv, &enter);
    out.put(",\"ci_skip_unit\":%llu,\"ci_skip_supp\":%llu,\"ci_skip_none\":%llu,\"ci_skip_sr\":%llu,"
            "\"ci_skip_deliv\":%llu,\"ci_enter\":%llu,\"call_unit_depth\":%d",
            debug_ull(unit), debug_ull(supp), debug_ull(none), debug_ull(sr), debug_ull(deliv), debug_ull(enter), int(overlay_loader_call_unit_depth()));
    out.put(",\"image_warm_loaded\":%ld,\"image_warm_pending\":%ld}\n", long(overlay_image_warm_loaded()),
            long(overlay_image_warm_pending()));
    debug_server_send_line(out.data);
}

void debug_cmd_overlay_candidates(int id, const char *request) {
    u32 pc = 0;
    const bool has_pc = json_get_hex(request, "pc", &pc) != 0;
    const bool lazy = json_get_int(request, "lazy", 0) != 0;
    // Without an address the general dump is made and "lazy" has no effect; with one, "lazy"
    // chooses between the two lookups at that address.
    const int n = !has_pc  ? overlay_loader_dump_candidates(s_fragment_buffer, sizeof s_fragment_buffer)
                  : lazy   ? overlay_loader_dump_lazy_at(pc, s_fragment_buffer, sizeof s_fragment_buffer)
                           : overlay_loader_dump_candidates_at(pc, s_fragment_buffer, sizeof s_fragment_buffer);
    // When nothing was dumped the reply says null, so text left in the shared buffer by an earlier
    // call is not sent.
    ov_send_with_empty_line(ov_head(id) + "\"candidates\":" + (n > 0 ? s_fragment_buffer : "null") + "}");
}

void debug_cmd_overlay_static_entries(int id, const char *) {
    debug_reply_error(id, "no static overlay dispatcher linked (GAME_OVERLAY_STATIC_C unset)");
}

void debug_cmd_overlay_native_ring(int id, const char *) {
    // 2u << 20 is 2097152 bytes, taken from the heap because it is too large for a stack frame.
    // The dump call below must be given the same size.
    DebugHeapText ring(2u << 20);
    if (!ring.buffer) return ov_send_with_empty_line("{\"id\":" + std::to_string(id) + ",\"ok\":false,\"error\":\"oom\"}");
    const int n = overlay_loader_dump_native_ring(ring.buffer, 2u << 20);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"ring\":%s}", id, n > 0 ? ring.buffer : "null");
}

void debug_cmd_overlay_native_on(int id, const char *) {
    // As with the off command, the reply shows what the loader returned from the switch.
    ov_send_with_empty_line(ov_head(id) + "\"native_exec\":" + std::to_string(overlay_loader_set_native_exec(1)) + "}");
}

void debug_cmd_overlay_native_off(int id, const char *) {
    ov_send_with_empty_line(ov_head(id) + "\"native_exec\":" + std::to_string(overlay_loader_set_native_exec(0)) + "}");
}

void debug_cmd_overlay_native_block(int id, const char *request) {
    // Clearing comes before adding, so a request with both "clear" and "addr" starts a fresh list
    // with that one address. A request with neither just shows the current list.
    if (json_get_int(request, "clear", 0) != 0) overlay_loader_native_block_clear();
    u32 address = 0;
    if (json_get_hex(request, "addr", &address)) overlay_loader_native_block_add(address);
    u32 blocked[OVERLAY_NATIVE_BLOCK_CAP];
    const int count = overlay_loader_native_block_list(blocked, OVERLAY_NATIVE_BLOCK_CAP);
    // One entry needs at most 13 characters: a comma, two quotes, "0x" and eight digits. The extra
    // 8 leave room for the terminator.
    char list[OVERLAY_NATIVE_BLOCK_CAP * 13 + 8];
    DebugText out(list, sizeof list);
    for (int i = 0; i < count; ++i) out.put("%s\"0x%08X\"", i ? "," : "", blocked[i]);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d,\"hits\":%llu,\"blocked\":[%s]}\n", id, count,
                          debug_ull(overlay_loader_native_block_hits()), list);
}

void debug_cmd_overlay_native_event_granularity(int id, const char *request) {
    char mode[32];
    if (!json_get_str(request, "mode", mode, sizeof mode)) return debug_reply_error(id, "missing mode (conservative|normal)");
    // Every word other than "conservative" selects normal, a misspelt one included; the reply
    // names the mode that resulted.
    g_event_step_conservative = std::strcmp(mode, "conservative") == 0 ? 1 : 0;
    ov_send_with_empty_line(ov_head(id) + "\"event_granularity\":\"" +
                         (g_event_step_conservative ? "conservative" : "normal") + "\"}");
}

void debug_cmd_overlay_irq_suppress_on(int id, const char *) { ov_irq_suppress(id, 1, 0, ""); }

void debug_cmd_overlay_irq_suppress_off(int id, const char *) {
    int on = 0;
    u32 rate = 0;
    u64 suppressed = 0;
    // The count is read before suppression is switched off, so the reply reports the run that is
    // ending, whatever the switch does to the counter.
    overlay_loader_get_irq_suppress(&on, &rate, &suppressed);
    ov_irq_suppress(id, 0, 0, (",\"was_suppressed\":" + std::to_string(suppressed)).c_str());
}

void debug_cmd_overlay_irq_ratelimit(int id, const char *request) {
    // Raising the value to at least 1 also keeps a negative one from turning into a huge rate: -1
    // as u32 would be 4294967295.
    const int n = std::max(1, json_get_int(request, "n", 1));
    ov_irq_suppress(id, 1, u32(n), (",\"ratelimit\":" + std::to_string(n)).c_str());
}

void debug_cmd_overlay_diff_on(int id, const char *) { ov_diff_mode(id, 1); }
void debug_cmd_overlay_diff_off(int id, const char *) { ov_diff_mode(id, 0); }

void debug_cmd_overlay_shadow_dump(int id, const char *) {
    const int n = overlay_loader_dump_shadow(s_shadow_buffer, sizeof s_shadow_buffer);
    // The dump is placed in the reply as JSON, not as a quoted string, so an empty result has to
    // be written as null.
    ov_send_with_empty_line(ov_head(id) + "\"shadow\":" + std::string(n > 0 ? s_shadow_buffer : "null") + "}");
}

void debug_cmd_overlay_shadow_detail(int id, const char *) {
    const int n = overlay_loader_dump_shadow_detail(s_detail_buffer, sizeof s_detail_buffer);
    ov_send_with_empty_line(ov_head(id) + "\"detail\":" + std::string(n > 0 ? s_detail_buffer : "null") + "}");
}

void debug_cmd_overlay_fp_dump(int id, const char *request) {
    std::string path;
    // The default goes through the same path check as a client's name.
    if (!json_get_text(request, "path", &path)) path = "overlay_fp.json";
    if (ov_refuse_client_path(id, path.c_str())) return;
    // Made in memory, then written by the client-file rule: no link on the
    // way is followed and the file arrives through a temporary.
    char *text = nullptr;
    std::size_t size = 0;
    std::FILE *memory = open_memstream(&text, &size);
    int entries = memory ? overlay_loader_write_fp(memory) : -1;
    // Closing completes the text and its size, so it must come before the write. A failed close
    // turns the count into -1, and the incomplete text is then not written.
    if (memory && std::fclose(memory) != 0) entries = -1;
    // Stands as the reason when gathering failed; the writer gets the same string to put its own
    // reason in.
    std::string error = path + ": the call records could not be gathered";
    // Zero entries still count as success and produce a file; only a negative count skips the
    // write.
    if (entries >= 0 && !debug_write_client_file(ov_working_folder(), path, text, size, &error)) entries = -1;
    std::free(text);
    // Both replies end with this text, so a failure names the same file and count fields as a
    // success.
    const std::string tail = "\"file\":\"" + debug_json_escaped(path) + "\",\"entries\":" + std::to_string(entries) + "}";
    if (entries >= 0) return ov_send_with_empty_line(ov_head(id) + tail);
    // Not written: a failure with the writer's reason, keeping entries -1 for tools that read it.
    debug_server_send_line(("{\"id\":" + std::to_string(id) + ",\"ok\":false,\"error\":\"" +
                            debug_json_escaped("overlay_fp_dump: " + error) + "\"," + tail).c_str());
}

void debug_cmd_overlay_cps_probe(int id, const char *request) {
    u32 address = 0;
    // The probe is set only when an address is given, so a request without one reads the results
    // of the running probe and leaves it as it is.
    if (json_get_hex(request, "addr", &address)) overlay_loader_cps_probe_set(address);
    u32 probe_pc = 0, chosen = 0;
    u64 count = 0;
    s32 ci = 0, ranges = 0, matched = 0, outcome = 0, covering = 0;
    // covering comes last in this call but is printed as "cands_in_range" before matched, so the
    // two orders must not be mixed up.
    overlay_loader_cps_probe_get(&probe_pc, &count, &chosen, &ci, &ranges, &matched, &outcome, &covering);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"probe_pc\":\"0x%08X\",\"count\":%llu,\"chosen_addr\":\"0x%08X\","
                          "\"ci\":%d,\"chosen_nranges\":%d,\"cands_in_range\":%d,\"crc_matched\":%d,\"outcome\":%d}\n",
                          id, probe_pc, debug_ull(count), chosen, ci, ranges, covering, matched, outcome);
}

void debug_cmd_overlay_capture_dump(int id, const char *) {
    // Written first, so the count in the reply is read after the capture store has been put out.
    overlay_capture_write_json();
    ov_send_with_empty_line(ov_head(id) + "\"capture_entries\":" + std::to_string(overlay_capture_count()) + "}");
}

void debug_cmd_overlay_rescan(int id, const char *) {
    overlay_loader_rescan();
    ov_send_with_empty_line("{\"id\":" + std::to_string(id) + ",\"ok\":true}");
}

void debug_cmd_overlay_dump(int id, const char *request) {
    char lo_text[32];
    std::string dir;
    // The default start is page 152, since 0x98000 / 4096 = 0x98.
    u32 lo = 0x98000;
    if (json_get_str(request, "lo", lo_text, sizeof lo_text) && lo_text[0])
        lo = static_cast<u32>(std::strtoul(lo_text, nullptr, 0));
    if (!json_get_text(request, "dir", &dir)) dir = "overlays";
    if (ov_refuse_client_path(id, dir.c_str())) return;
    const std::filesystem::path folder = ov_working_folder();
    std::string ignored;
    // A failure here is not answered by itself; the first region file that cannot be written
    // reports its own reason below.
    debug_make_client_folder(folder, dir, &ignored);
    const u8 *ram = memory_get_ram_ptr();
    // The mask is the RAM size less one, so a mask of 0x1FFFFF gives 0x200000 / 4096 = 512 pages.
    const u32 ram_pages = (g_psx_ram_mask + 1) / OV_PAGE_BYTES;
    // Each bitmap word covers 32 pages. The smaller count keeps the scan within both the bitmap
    // and the RAM.
    const u32 pages = std::min(dirty_ram_get_bitmap_word_count() * 32, ram_pages);
    // Page 152 is bit 24 of word 4, as 4 * 32 + 24 = 152.
    const auto dirty = [](u32 page) { return (dirty_ram_get_bitmap_word(page / 32) >> (page % 32)) & 1u; };
    char buffer[65536];
    DebugText out(buffer, sizeof buffer);
    out.put("{\"id\":%d,\"ok\":true,\"regions\":[", id);
    int regions = 0;
    // The start is rounded down to a whole page, so 0x98800 also begins at 0x98000. A dirty run
    // that begins below it is reported from this page on, without its earlier part.
    for (u32 page = lo / OV_PAGE_BYTES; page < pages;) {
        if (!dirty(page)) {
            ++page;
            continue;
        }
        // The end is exclusive: with pages 152 to 154 dirty it stops at 155, which gives offset
        // 0x98000 and size 0x3000.
        u32 end = page;
        while (end < pages && dirty(end)) ++end;
        const u32 offset = page * OV_PAGE_BYTES, size = (end - page) * OV_PAGE_BYTES;
        // The checksum of the contents becomes the file name, so unchanged memory gives the same
        // name on each dump, and two runs with equal bytes share one name in the reply.
        const u32 crc = crc32_compute(ram + offset, size);
        char name[16];
        std::snprintf(name, sizeof name, "%08X.bin", crc);
        // A region file that is not written fails the command, naming the file and why.
        std::string error;
        // The reply built so far is dropped on failure, but region files written before this one
        // stay in the folder.
        if (!debug_write_client_file(folder, dir + "/" + name, ram + offset, size, &error))
            return debug_reply_error(id, debug_json_escaped("overlay_dump: " + error).c_str());
        out.put("%s{\"addr\":\"0x%08X\",\"size\":%u,\"crc32\":\"0x%08X\",\"file\":\"%s\"}", regions++ ? "," : "", offset,
                size, crc, name);
        // The page at end is clean or past the limit, so the scan goes on there without testing
        // the run again.
        page = end;
    }
    out.put("]}\n");
    debug_server_send_line(out.data);
}

// ---- Automatic compile and data shards ----

void debug_cmd_autocompile_status(int id, const char *) {
    int enabled = 0, capture_active = 0, write_state = 0, job_pending = 0;
    u32 triggers = 0, backoff = 0, futile = 0, job_attempts = 0, provider_attempts = 0;
    u64 pressure = 0, provider_pending = 0;
    overlay_autocapture_get_status(&enabled, &triggers, &pressure);
    overlay_autocapture_get_futility(&backoff, &futile);
    overlay_autocapture_get_gates(&capture_active, &write_state, &job_pending, &job_attempts, &provider_pending,
                                  &provider_attempts);
    const u64 since = overlay_autocapture_ms_since_sample();
    // Starts as an empty object, so the reply stays valid JSON if the status call writes nothing.
    char compile[4096] = "{}";
    autocompile_status_json(compile, sizeof compile);
    // "wedged" is 1 when automatic capture is enabled and its last sample is more than 30000 ms
    // old, so a disabled one never shows as wedged. The pending amount of the provider is cut down
    // to 0 or 1.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"autocapture_enabled\":%d,\"triggers\":%u,\"futile_skips\":%u,"
                          "\"backoff_mult\":%u,\"last_pressure\":%llu,\"last_insns_pressure\":%llu,\"autocapture\":{"
                          "\"wedged\":%d,\"gate\":\"%s\",\"ms_since_sample\":%llu,\"capture_active\":%d,"
                          "\"write_state\":%d,\"write_job_pending\":%d,\"write_job_attempts\":%u,"
                          "\"provider_pending\":%d,\"provider_attempts\":%u},\"compile\":%s}\n",
                          id, enabled, triggers, futile, backoff, debug_ull(pressure),
                          debug_ull(overlay_autocapture_last_insns_delta()), enabled && since > 30000 ? 1 : 0,
                          overlay_autocapture_gate_name(), debug_ull(since), capture_active, write_state, job_pending,
                          job_attempts, provider_pending ? 1 : 0, provider_attempts, compile);
}

void debug_cmd_autocompile_run(int id, const char *) {
    const CodeProvider *provider = code_provider_active();
    // No active provider, or one without a request function, answers "started" 0 and is not
    // treated as an error.
    const int started = provider && provider->request ? provider->request() : 0;
    char name[128];
    // Escaped because the name goes between quotes in the reply; without a provider name it is an
    // empty string.
    json_escape_string(name, sizeof name, provider && provider->name ? provider->name : "");
    ov_send_with_empty_line(ov_head(id) + "\"started\":" + std::to_string(started) + ",\"backend\":\"" + name + "\"}");
}

void debug_cmd_data_shards(int id, const char *request) {
    // The default of -1 means not given. Values other than 0 and 1 change nothing and just return
    // the statistics.
    const int enable = json_get_int(request, "enable", -1);
    if (enable == 0 || enable == 1) ds_set_enabled(enable);
    char stats[1024] = {};
    const int n = ds_stats_json(stats, sizeof stats);
    // The statistics go straight into the open object after a comma, so ds_stats_json has to
    // supply bare members without outer braces.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true%s%s}", id, n > 0 ? "," : "", n > 0 ? stats : "");
}

// ---- Host loading transitions ----

void debug_cmd_load_transitions(int id, const char *request) {
    const int count = std::clamp(json_get_int(request, "count", 128), 1, 512);
    const DebugOverlayHost *host = s_overlay_host;
    const u64 total = host && host->load_transition_total ? host->load_transition_total() : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"edges\":[", id, debug_ull(total));
    int written = 0;
    // Starts at the newest count entries: a total of 1000 with 128 asked for begins at 872. With a
    // total of 50 it begins at 0, since the unsigned subtraction would wrap round.
    for (u64 seq = total > u64(count) ? total - u64(count) : 0; seq < total; ++seq) {
        DebugLoadTransition e{};
        // The host needs no test here, because without one the total is 0 and the loop does not
        // run. An entry the host cannot supply is skipped, so fewer edges than asked for may come
        // back.
        if (!host->load_transition_get || !host->load_transition_get(seq, &e)) continue;
        // The reply goes out in pieces, and from the opening call to the closing one there must be
        // no early return, or the client is left with broken JSON. The comma depends on entries
        // sent, not on seq, so a skipped first entry leaves no stray comma.
        debug_server_send_fmt("%s{\"seq\":%llu,\"frame\":%u,\"host_ms\":%u,\"read\":%u,\"load\":%u,\"turbo\":%u,"
                              "\"load_run\":%u}",
                              written++ ? "," : "", debug_ull(seq), e.frame, e.host_ms, e.read, e.load, e.turbo, e.load_run);
    }
    debug_server_send_line("]}\n");
}
