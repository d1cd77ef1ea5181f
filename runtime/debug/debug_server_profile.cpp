// The host-side profiling rings as a tool reads them: host CPU samples, host
// timing spans, launch timings, the guest cycle profile and the starvation ring.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "debug_output.h"
#include "debug_recorders.h"
#include "debug_reply_text.h"
#include "debug_server.h"
#include "debug_server_commands.h"
#include "host_launch_timing.h"
#include "host_sampler.h"
#include "host_span_ring.h"

namespace {

// How far back a profile looks, in sample numbers counted from the newest one.
constexpr u64 PROFILE_SAMPLES = 1048576;
// Limits the distinct pcs of one profile, and with them the length of the linear search made for
// each sample.
constexpr u32 PROFILE_BINS = 4096;
constexpr u32 GCP_SLOTS = 16384;
// How many neighbouring slots are tried for an address before its weight is given up as dropped.
constexpr u32 GCP_PROBES = 64;

// Picks the address by which samples are grouped. One letter decides, and any letter without a
// case of its own groups by fn.
u32 gcp_address(const GcpSample &s, char key) {
    switch (key) {
    case 'b': return s.block;
    case 'r': return s.ra;
    case 'n': return s.native;
    case 'd': return s.disp;
    default: return s.fn;
    }
}

// The CSV is streamed to the client-path writer as it is made, which keeps
// it below the working folder; false with the writer's reason, also when
// there is no memory for it.
bool gcp_export(const std::string &path, u32 lo, u32 hi, u64 *rows, u64 *weight, std::string *error) {
    // Turns just a failed allocation into an error text; any other exception passes on to the
    // caller.
    try {
        return debug_write_client_stream_here(
            path,
            [&](const std::function<bool(std::string_view)> &sink) {
                guest_cycle_profile_write_csv(sink, lo, hi, rows, weight);
            },
            error);
    } catch (const std::bad_alloc &) {
        *error = path + ": not enough memory; not written";
        return false;
    }
}

}  // namespace

// Filters the recent samples, counts them by pc and lists the most frequent ones. The filter
// fields default to -1, which means no filter, so 0 remains a usable value for each of them.
void debug_cmd_host_profile(int id, const char *request) {
    const int since = json_get_int(request, "since", -1), frames = json_get_int(request, "frames", -1);
    const int lo = json_get_int(request, "frame_lo", -1), hi = json_get_int(request, "frame_hi", -1);
    const int pass = json_get_int(request, "pass", -1);
    const int top = std::clamp(json_get_int(request, "top", 60), 1, 400);
    // Fixes the end of the walk, so samples that arrive while the reply is made are left out.
    const u64 seq = host_sampler_seq();
    // At 1100000 samples the walk starts at 51424; below 1048576 it starts at 0, and the
    // comparison keeps the unsigned difference from wrapping.
    u64 from = seq > PROFILE_SAMPLES ? seq - PROFILE_SAMPLES : 0;
    // since can only move the start forward, so an old value doesn't widen the walk.
    if (since >= 0) from = std::max(from, static_cast<u64>(since));
    const u64 now = debug_server_frame();
    std::vector<std::pair<u64, u64>> bins;  // pc, count, in order first binned
    u64 samples = 0, unbinned = 0;
    for (u64 s = from; s < seq; ++s) {
        HostSample sample{};
        // A sample that can't be fetched is passed over without being counted.
        if (!host_sampler_get(s, &sample)) continue;
        // With frames 10 at frame 500, a sample of frame 490 stays and one of 489 goes. Adding on
        // the left avoids now - frames, which would wrap during the first frames.
        if (frames >= 0 && sample.frame + static_cast<u64>(frames) < now) continue;
        // Both bounds are inclusive, and each works without the other.
        if ((lo >= 0 && sample.frame < static_cast<u32>(lo)) || (hi >= 0 && sample.frame > static_cast<u32>(hi))) continue;
        if (pass >= 0 && sample.pass != static_cast<u32>(pass)) continue;
        ++samples;
        auto bin = std::find_if(bins.begin(), bins.end(), [&](const auto &b) { return b.first == sample.pc_offset; });
        // When all bins are taken, a known pc still counts in its bin and a new one goes to
        // unbinned. So samples equals the sum of the bins plus unbinned.
        if (bin != bins.end()) ++bin->second;
        else if (bins.size() < PROFILE_BINS) bins.emplace_back(sample.pc_offset, 1);
        else ++unbinned;
    }
    std::string reply = debug_format("{\"id\":%d,\"ok\":true,\"supported\":%d,\"seq\":%llu,\"image_base\":\"0x%llX\","
                                     "\"samples\":%llu,\"unbinned\":%llu,\"top\":[",
                                     id, host_sampler_supported(), debug_ull(seq),
                                     debug_ull(reinterpret_cast<std::uintptr_t>(host_sampler_image_base())),
                                     debug_ull(samples), debug_ull(unbinned));
    // This build attributes every pc to the executable.
    u64 in_image = 0, outside = 0;
    // Offset 0 stands for a pc outside the image. These sums must be taken before the loop below,
    // which removes bins as it lists them, and they cover binned samples only.
    for (const auto &b : bins) (b.first ? in_image : outside) += b.second;
    for (int k = 0; k < top && !bins.empty(); ++k) {
        // Takes the largest bin, lists it and erases it, which sorts only as far as top needs.
        // Among equal counts the one binned first wins.
        auto best = std::max_element(bins.begin(), bins.end(), [](const auto &a, const auto &b) { return a.second < b.second; });
        reply += debug_format("%s[\"0x%llX\",%llu]", k ? "," : "", debug_ull(best->first), debug_ull(best->second));
        bins.erase(best);
    }
    reply += "],\"modules\":[";
    bool first = true;
    // Clears the flag so that the executable's entry gets a comma only when this one stands in
    // front of it.
    if (outside) reply += debug_format("[\"(non-image pc)\",%llu]", debug_ull(outside)), first = false;
    if (in_image) reply += debug_format("%s[\"(exe)\",%llu]", first ? "" : ",", debug_ull(in_image));
    debug_server_send_line((reply + "]}").c_str());
}

// Lets a tool read the ring in steps: it passes the number after the last one it received as from
// and gets up to n further spans.
void debug_cmd_host_span_ring(int id, const char *request) {
    const int from_field = json_get_int(request, "from", -1);
    const u64 n = static_cast<u64>(std::clamp(json_get_int(request, "n", 4096), 1, 65536));
    const u64 total = host_span_total();
    const u64 oldest = total > HOST_SPAN_SLOTS ? total - HOST_SPAN_SLOTS : 0;
    // A start that is missing or already overwritten falls back to the oldest span held; comparing
    // it with oldest in the reply shows a tool whether it lost some. A start at or beyond the
    // total gives an empty list.
    const u64 from = from_field >= 0 && static_cast<u64>(from_field) >= oldest ? static_cast<u64>(from_field) : oldest;
    std::string reply = debug_format("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"now_us\":%llu,\"events\":[", id,
                                     debug_ull(total), debug_ull(oldest), debug_ull(host_clock_us()));
    u64 listed = 0;
    // Only delivered spans count towards n, so numbers that can't be fetched don't use up the
    // request.
    for (u64 seq = from; seq < total && listed < n; ++seq) {
        HostSpan span{};
        if (!host_span_get(seq, &span)) continue;
        // Each span is a bare array to keep the reply small, so the order of the values is what a
        // reader depends on and must not change.
        reply += debug_format("%s[%llu,\"%s\",%llu,%u,%u,%u,%u]", listed ? "," : "", debug_ull(seq),
                              host_span_kind_name(span.kind), debug_ull(span.start_us), span.duration_us, span.frame,
                              u32(span.emu_thread), span.detail);
        ++listed;
    }
    debug_server_send_line((reply + "]}").c_str());
}

void debug_cmd_host_launch_timings(int id, const char *request) {
    using namespace VexilCastV4;
    const u32 count = static_cast<u32>(std::clamp(json_get_int(request, "count", 256), 1, 256));
    std::vector<HostLaunchTimingRecord> records(count);
    std::uint64_t total = 0, overwritten = 0;
    const u32 got = host_launch_timing_snapshot(records.data(), count, &total, &overwritten);
    // Timings nest through parent_id and their durations overlap, so adding up all entries would
    // count the inner stages more than once.
    std::string reply = debug_format("{\"id\":%d,\"ok\":true,\"clock\":\"steady_us\",\"nested_durations_overlap\":true,"
                                     "\"capacity\":256,\"total\":%llu,\"overwritten\":%llu,\"entries\":[",
                                     id, debug_ull(total), debug_ull(overwritten));
    char package[385], feature[385];
    for (u32 i = 0; i < got; ++i) {
        const HostLaunchTimingRecord &r = records[i];
        // The length is bounded by the field, so a label that fills it without a terminator isn't
        // read past its end; the temporary string supplies the terminator that the escaping needs.
        json_escape_string(package, sizeof package, std::string(r.package, strnlen(r.package, sizeof r.package)).c_str());
        json_escape_string(feature, sizeof feature, std::string(r.feature, strnlen(r.feature, sizeof r.feature)).c_str());
        reply += debug_format("%s{\"seq\":%llu,\"scope_id\":%llu,\"parent_id\":%llu,\"stage\":\"%s\",\"start_us\":%llu,"
                              "\"duration_us\":%llu,\"ok\":%u,\"package\":\"%s\",\"feature\":\"%s\",\"labels_truncated\":%u}",
                              i ? "," : "", debug_ull(r.seq), debug_ull(r.scope_id), debug_ull(r.parent_id),
                              host_launch_timing_stage_name(r.stage), debug_ull(r.start_us), debug_ull(r.duration_us),
                              r.ok, package, feature, r.labels_truncated);
    }
    debug_server_send_line((reply + "]}").c_str());
}

// The ring's summary is part of every successful reply. A path adds an export of the chosen frames
// as CSV, and a key adds a ranking by address; when both are given, the path wins and the key is
// ignored.
void debug_cmd_gcp_ring(int id, const char *request) {
    const u32 lo = static_cast<u32>(std::max(json_get_int(request, "frame_lo", 0), 0));
    const int hi_field = json_get_int(request, "frame_hi", -1);
    // A missing or negative upper bound becomes the largest frame number, which is no limit at
    // all.
    const u32 hi = hi_field < 0 ? 0xFFFFFFFFu : static_cast<u32>(hi_field);
    const int top = std::clamp(json_get_int(request, "top", 32), 1, 256);
    const u64 total = guest_cycle_profile_total(), oldest = guest_cycle_profile_oldest();
    GcpSample first{}, last{};
    // The first test guards total - 1 against an empty ring. If either end can't be fetched, all
    // four range values are reported as 0.
    const bool any = total > oldest && guest_cycle_profile_get(oldest, &first) && guest_cycle_profile_get(total - 1, &last);
    std::string reply = debug_format("{\"id\":%d,\"ok\":true,\"period\":%llu,\"total\":%llu,\"capacity\":%llu,"
                                     "\"oldest_frame\":%u,\"newest_frame\":%u,\"oldest_cycle\":%llu,\"newest_cycle\":%llu",
                                     id, debug_ull(guest_cycle_profile_period()), debug_ull(total),
                                     debug_ull(guest_cycle_profile_capacity()), any ? first.frame : 0u,
                                     any ? last.frame : 0u, debug_ull(any ? first.cycle : 0), debug_ull(any ? last.cycle : 0));
    std::string path;
    char key[16] = "";
    json_get_text(request, "path", &path);
    json_get_str(request, "key", key, sizeof key);
    if (!path.empty()) {
        u64 rows = 0, weight = 0;
        std::string error;
        if (!gcp_export(path, lo, hi, &rows, &weight, &error))
            return debug_reply_error(id, debug_json_escaped("cannot open path: " + error).c_str());
        reply += debug_format(",\"rows\":%llu,\"weight\":%llu", debug_ull(rows), debug_ull(weight));
    } else if (key[0]) {
        // An open-addressed hash table in two arrays, where a weight of 0 marks a free slot, so
        // address 0 can be a key like any other.
        std::vector<u32> addresses(GCP_SLOTS, 0);
        std::vector<u64> weights(GCP_SLOTS, 0);
        u64 rows = 0, weight = 0, drops = 0;
        for (u64 seq = oldest; seq < total; ++seq) {
            GcpSample s{};
            if (!guest_cycle_profile_get(seq, &s) || s.frame < lo || s.frame > hi) continue;
            ++rows;
            weight += s.weight;
            const u32 address = gcp_address(s, key[0]);
            // Dividing by 4 drops the two low bits, which are the same for all aligned instruction
            // addresses. The product wraps at 32 bits, and neighbouring instructions land 14769
            // slots apart, which keeps runs of code from crowding one place.
            const u32 start = ((address / 4) * 0x9E3779B1u) % GCP_SLOTS;
            bool placed = false;
            for (u32 i = 0; i < GCP_PROBES && !placed; ++i) {
                const u32 slot = (start + i) % GCP_SLOTS;
                // Nothing is removed while the table fills, so a free slot on the way proves that
                // the address isn't stored further along.
                if (weights[slot] == 0 || addresses[slot] == address) {
                    addresses[slot] = address, weights[slot] += s.weight, placed = true;
                }
            }
            // Adds the weight, not the number of samples, so the table's sum and drops together
            // make up the reported weight.
            if (!placed) drops += s.weight;
        }
        char escaped[64];
        json_escape_string(escaped, sizeof escaped, key);
        reply += debug_format(",\"key\":\"%s\",\"rows\":%llu,\"weight\":%llu,\"drops\":%llu,\"top\":[", escaped,
                              debug_ull(rows), debug_ull(weight), debug_ull(drops));
        // Takes the heaviest slot and then zeroes it, so the next round finds the runner-up. A
        // maximum of 0 means that the table is used up before top was reached.
        for (int k = 0; k < top; ++k) {
            const auto best = std::max_element(weights.begin(), weights.end());
            if (*best == 0) break;
            const std::size_t slot = static_cast<std::size_t>(best - weights.begin());
            // The share is of the whole weight, dropped part included: 250 of 1000 prints 0.2500.
            reply += debug_format("%s{\"addr\":\"0x%08X\",\"weight\":%llu,\"share\":%.4f}", k ? "," : "", addresses[slot],
                                  debug_ull(*best), weight ? double(*best) / double(weight) : 0.0);
            *best = 0;
        }
        reply += "]";
    }
    debug_server_send_line((reply + "}").c_str());
}

// Walks from the newest record back so that the latest matches win, then reverses them into time
// order. With matches at 9, 6 and 2 and a count of 3, out ends as 2, 6, 9. It must have room for
// count records.
int debug_starv_collect(u64 total, int (*get)(u64 seq, StarvationRecord *out), int count, int kind,
                        StarvationRecord *out) {
    int taken = 0;
    for (u64 seq = total; seq > 0 && taken < count;) {
        StarvationRecord record{};
        // Ends the walk instead of skipping, on the footing that records older than an unreadable
        // one are gone as well.
        if (!get(--seq, &record)) break;
        // A negative kind accepts all records; those of another kind don't use up the count.
        if (kind < 0 || record.kind == static_cast<u32>(kind)) out[taken++] = record;
    }
    std::reverse(out, out + taken);
    return taken;
}

void debug_cmd_starv_ring(int id, const char *request) {
    const int count = std::clamp(json_get_int(request, "count", 128), 1, 2048);
    const int kind = json_get_int(request, "kind", -1);
    std::vector<StarvationRecord> records(static_cast<std::size_t>(count));
    const int taken = debug_starv_collect(starvation_ring_total(), starvation_ring_get, count, kind, records.data());
    // Bounds the text of the reply: 160 bytes per requested record and 320 more, which is 20800
    // for the default of 128.
    const std::size_t room = 160 * std::size_t(count) + 320;
    std::string entries;
    int returned = 0;
    // Stops when fewer than 192 bytes are left after 64 set aside for the frame around the
    // entries. The inner min turns an overrun into 0, where a plain unsigned difference would wrap
    // to a huge number.
    for (int i = 0; i < taken && room - std::min(room, entries.size() + 64) >= 192; ++i, ++returned) {
        const StarvationRecord &r = records[std::size_t(i)];
        entries += debug_format("%s{\"seq\":%llu,\"kind\":%u,\"cyc\":%llu,\"us\":%llu,\"func\":\"0x%08X\","
                                "\"store_pc\":\"0x%08X\",\"in_exc\":%u}",
                                i ? "," : "", debug_ull(r.seq), r.kind, debug_ull(r.cycle), debug_ull(r.host_us), r.func,
                                r.store_pc, r.in_exception);
    }
    // Put together after the entries because it states how many were listed, which can be fewer
    // than were collected.
    debug_server_send_line(debug_format("{\"id\":%d,\"ok\":true,\"total\":%llu,\"returned\":%d,\"entries\":[", id,
                                        debug_ull(starvation_ring_total()), returned)
                               .append(entries)
                               .append("]}")
                               .c_str());
}
