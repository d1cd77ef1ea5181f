/*
 * Gathers the timings and counters of one frame in a pending record and commits it to a ring,
 * which can be read back as structs, JSON, CSV or Chrome trace events. Each frame goes through
 * open, the filling calls and commit; the filling calls do nothing while no record is open.
 * Records are numbered from 1 and the number picks the slot, so an unused slot holds 0. The
 * exporters share one record walk and one writer, and a null buffer of size 0 only measures the
 * text.
 */
#include "frame_trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The position is the stage number, the index into stages_us. The names are also the JSON keys and
// CSV columns, so reordering them relabels the data.
constexpr const char *FT_STAGE_NAMES[PSX_FRAME_TRACE_STAGES] = {
    "guest_sim",     "pair_total",    "eye_begin_l",   "eye_guest_l",   "eye_end_l",        "eye_restore_l",
    "eye_begin_r",   "eye_guest_r",   "eye_end_r",     "eye_restore_r", "xr_wait_frame",    "xr_begin_frame",
    "xr_acquire",    "xr_wait_image", "xr_copy",       "xr_release",    "xr_end_frame",     "pose_age",
    "hud_capture",   "hud_draw",      "hud_readback",  "game_env",      "game_world",       "game_text",
    "game_traverse", "game_icon",     "game_submit",   "game_laser",    "game_select",      "snapshot_extract",
    "snapshot_publish", "xr_locate",  "host_prep"};
// The position is the bit number: flags 0x5 reads "published|shed".
constexpr const char *FT_FLAG_NAMES[] = {"published", "stale", "shed",         "failed",          "xr_empty",
                                          "scene",     "io",    "no_telemetry", "baseline_reused", "xr_repeat"};

int s_ft_configured = 0;
std::atomic<int> s_ft_enabled{0};
// Must stay a power of two, because ft_slot_of masks with s_ft_cap - 1.
u32 s_ft_cap = 2048;
PsxFrameTraceRecord s_ft_ring[PSX_FRAME_TRACE_MAX_CAP];
PsxFrameTraceRecord s_ft_pending;
int s_ft_have_open = 0;
u64 s_ft_opened = 0;
u64 s_ft_committed = 0;
u64 s_ft_last_seq = 0;  // seq of the newest committed record
u64 s_ft_missing = 0;
// The latest open_ms handed out, which keeps open times from running backwards.
u64 s_ft_mono_high = 0;
int s_ft_have_publish = 0;
u64 s_ft_last_publish_ms = 0;
u64 (*s_ft_clock)() = nullptr;
char s_ft_runtime[128] = "";
u32 s_ft_target_period_us = 0;

void ft_configure_once() {
    if (!s_ft_configured) psx_frame_trace_configure_from_env();
}

void ft_copy_text(char (&to)[24], const char *text) {
    // At most 23 characters are kept; strncpy does not terminate a longer text, so the last byte
    // is set by hand.
    std::strncpy(to, text ? text : "", sizeof to - 1);
    to[sizeof to - 1] = '\0';
}

// The test comes before the addition, which would wrap: 0xFFFFFFF0 and 0x20 give 0xFFFFFFFF, not
// 0x10.
u32 ft_add_saturating(u32 a, u32 b) { return a > 0xFFFFFFFFu - b ? 0xFFFFFFFFu : a + b; }

// Numbers start at 1, so record 1 lies in slot 0; with 2048 slots record 2049 replaces it.
PsxFrameTraceRecord &ft_slot_of(u64 seq) { return s_ft_ring[(seq - 1) & (s_ft_cap - 1)]; }

u64 ft_held() { return s_ft_committed < s_ft_cap ? s_ft_committed : s_ft_cap; }

// Appends formatted text while it fits and counts the whole length either way.
struct FtWriter {
    char *out;
    std::size_t size;
    std::size_t length = 0;

    void put(const char *format, ...) __attribute__((format(printf, 2, 3))) {
        va_list args;
        va_start(args, format);
        // Once the buffer is full, or when there is none, vsnprintf gets a null target of size 0
        // and only measures, so length goes on counting.
        char *at = out && length < size ? out + length : nullptr;
        const int n = std::vsnprintf(at, at ? size - length : 0, format, args);
        va_end(args);
        if (n > 0) length += std::size_t(n);
    }
    long finish() const {
        // A result of size or more tells the caller that the text was cut; the terminator then
        // takes the last byte.
        if (out && size) out[length < size ? length : size - 1] = '\0';
        return long(length);
    }
};

// JSON text escaping, cut (never inside an ft_escape) to fit limit characters.
void ft_escape(char *to, std::size_t limit, const char *text) {
    // The limit leaves out the terminator, so the target needs limit + 1 bytes.
    std::size_t n = 0;
    for (const char *p = text; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        char piece[8];
        int size;
        if (c == '"' || c == '\\') size = std::snprintf(piece, sizeof piece, "\\%c", c);
        else if (c == '\n') size = std::snprintf(piece, sizeof piece, "\\n");
        else if (c < 0x20) size = std::snprintf(piece, sizeof piece, "\\u%04x", c);
        else piece[0] = char(c), size = 1;
        // With limit 5, "abcd" followed by a quote stops after 4 characters, since the
        // two-character escape would end at 6.
        if (n + std::size_t(size) > limit) break;
        std::memcpy(to + n, piece, std::size_t(size));
        n += std::size_t(size);
    }
    to[n] = '\0';
}

// The newest count records ft_held, as [first, s_ft_last_seq].
u64 ft_first_seq(u32 count) {
    // With 5000 records committed and 2048 slots, count 0 starts at 5000 - 2048 + 1 = 2953. With
    // none committed the result is 1, above s_ft_last_seq, and the walk ends at once.
    const u64 n = count == 0 || count >= ft_held() ? ft_held() : count;
    return s_ft_last_seq - n + 1;
}

template <typename Each>
void ft_for_each_record(u32 count, Each each) {
    bool first = true;
    for (u64 seq = ft_first_seq(count); seq <= s_ft_last_seq && seq > 0; ++seq) {
        const PsxFrameTraceRecord &r = ft_slot_of(seq);
        // The slot may hold another record, for example when the capacity was configured anew
        // while records were held. Because of such skips, first marks the first record handed over
        // and not the first number walked.
        if (r.seq != seq) continue;
        each(r, first);
        first = false;
    }
}

// A null buffer with size 0 is the measuring call and is allowed; a real buffer of size 0 or a
// negative size is not.
bool ft_bad_size(char *out, long size) { return size < 0 || (size == 0 && out); }

}  // namespace

void psx_frame_trace_configure_from_env() {
    s_ft_configured = 1;
    const char *on = std::getenv("PSX_FRAME_TRACE");
    // Only the first character counts: unset, empty or starting with '0' means off, anything else
    // means on.
    s_ft_enabled.store(on && on[0] && on[0] != '0' ? 1 : 0);
    const char *cap = std::getenv("PSX_FRAME_TRACE_CAP");
    if (cap && cap[0]) {
        const long long value = std::strtoll(cap, nullptr, 0);
        // A value below 64, or text that is no number, leaves the capacity as it was.
        if (value >= 64) {
            // Rounds up to a power of two for the slot mask: 100 becomes 128, and 64 stays 64.
            u32 size = 64;
            while (size < PSX_FRAME_TRACE_MAX_CAP && size < value) size <<= 1;
            s_ft_cap = size;
        }
    }
}

int psx_frame_trace_enabled() {
    ft_configure_once();
    return s_ft_enabled.load();
}

void psx_frame_trace_set_enabled(int on) {
    // The environment is read first, so that a later first use cannot overwrite the switch set
    // here.
    ft_configure_once();
    s_ft_enabled.store(on ? 1 : 0);
}

void psx_frame_trace_set_clock(u64 (*clock_ms)()) { s_ft_clock = clock_ms; }

// Numbering starts again at 1 and a record still open is discarded. The switch, the capacity and
// the clock are kept.
void psx_frame_trace_reset() {
    std::memset(s_ft_ring, 0, sizeof s_ft_ring);
    s_ft_runtime[0] = '\0';
    s_ft_opened = s_ft_committed = s_ft_last_seq = s_ft_missing = s_ft_mono_high = 0;
    s_ft_have_publish = 0;
    s_ft_last_publish_ms = 0;
    s_ft_have_open = 0;
    s_ft_target_period_us = 0;
}

void psx_frame_trace_session(const char *runtime, u32 target_period_us) {
    // This call does not read the environment, so before the trace is configured it is ignored.
    if (!s_ft_enabled.load()) return;
    s_ft_target_period_us = target_period_us;
    // Only the 127 characters that can be stored are compared; otherwise a longer name would look
    // new at each call. A null name keeps the earlier one.
    if (runtime && std::strncmp(runtime, s_ft_runtime, sizeof s_ft_runtime - 1) != 0)
        std::snprintf(s_ft_runtime, sizeof s_ft_runtime, "%s", runtime);
}

int psx_frame_trace_open() {
    ft_configure_once();
    // A second open before the commit returns 0 and leaves the open record untouched.
    if (!s_ft_enabled.load() || s_ft_have_open) return 0;
    s_ft_pending = PsxFrameTraceRecord{};
    s_ft_pending.seq = ++s_ft_opened;
    // Zero would be an eye number, so -1 stands for no failed eye.
    s_ft_pending.eye_failed = -1;
    const u64 now = s_ft_clock ? s_ft_clock() : 0;
    // If the clock reads 480 after an open at 500, this record also gets 500. The unsigned age
    // subtraction in the commit depends on open times that never fall.
    s_ft_pending.open_ms = now > s_ft_mono_high ? now : s_ft_mono_high;
    s_ft_mono_high = s_ft_pending.open_ms;
    s_ft_have_open = 1;
    return 1;
}

void psx_frame_trace_add(int stage, u32 us) {
    if (!s_ft_have_open || stage < 0 || stage >= PSX_FRAME_TRACE_STAGES) return;
    // A stage reported several times in one frame adds up.
    s_ft_pending.stages_us[stage] = ft_add_saturating(s_ft_pending.stages_us[stage], us);
}

void psx_frame_trace_ids(u64 guest_frame, u64 guest_cycle) {
    if (!s_ft_have_open) return;
    s_ft_pending.guest_frame = guest_frame;
    s_ft_pending.guest_cycle = guest_cycle;
}

void psx_frame_trace_attempt(u64 attempt, u32 shed, u32 shed_ms) {
    if (!s_ft_have_open) return;
    s_ft_pending.attempt = attempt;
    s_ft_pending.shed = shed;
    s_ft_pending.shed_ms = shed_ms;
    // Besides marking the record, the flag keeps a frame without stage times from counting as
    // missing at commit.
    if (shed) s_ft_pending.flags |= PSX_FT_SHED;
}

void psx_frame_trace_result(int published, s64 pair_id, int eye_failed, const char *failure) {
    if (!s_ft_have_open) return;
    // A negative id is stored as its unsigned 64-bit pattern: -1 is exported as
    // 18446744073709551615.
    s_ft_pending.pair_id = u64(pair_id);
    s_ft_pending.eye_failed = eye_failed < 0 ? -1 : eye_failed;
    if (published) {
        s_ft_pending.source = 1;
        s_ft_pending.flags |= PSX_FT_PUBLISHED;
        // A published frame ends here, so a failure text passed along with it is ignored.
        return;
    }
    // Without publication the frame is stale; it counts as failed only if a non-empty reason is
    // given.
    s_ft_pending.flags |= PSX_FT_STALE;
    if (failure && failure[0]) {
        s_ft_pending.flags |= PSX_FT_FAILED;
        ft_copy_text(s_ft_pending.failure, failure);
    }
}

void psx_frame_trace_source(u32 source) {
    // The first non-zero source stays, so this cannot replace the 1 set by a published result. A
    // published result, however, does overwrite an earlier source.
    if (s_ft_have_open && s_ft_pending.source == 0) s_ft_pending.source = u8(source);
}

void psx_frame_trace_draw(int eye, u32 prims, u32 tex_prims) {
    if (!s_ft_have_open || (eye != 0 && eye != 1)) return;
    // These two hold the latest eye's numbers, not a sum: 300 for eye 0 and then 280 for eye 1
    // leave prims 280, prims_l 300 and prims_r 280.
    s_ft_pending.prims = prims;
    s_ft_pending.tex_prims = tex_prims;
    (eye ? s_ft_pending.prims_r : s_ft_pending.prims_l) = prims;
    (eye ? s_ft_pending.tex_prims_r : s_ft_pending.tex_prims_l) = tex_prims;
}

void psx_frame_trace_eye_cycles(int eye, u32 cycles) {
    if (!s_ft_have_open || (eye != 0 && eye != 1)) return;
    (eye ? s_ft_pending.cycles_r : s_ft_pending.cycles_l) = cycles;
}

void psx_frame_trace_gpu(u64 tex_bytes, u32 vram_leaks) {
    if (!s_ft_have_open) return;
    // Both values accumulate over the calls of a frame, whereas a GPU time sample replaces the one
    // before it.
    s_ft_pending.tex_bytes += tex_bytes;
    s_ft_pending.vram_leaks = ft_add_saturating(s_ft_pending.vram_leaks, vram_leaks);
}

void psx_frame_trace_gpu_sample(u32 scene_us, u32 present_us, u32 age_frames) {
    if (!s_ft_have_open) return;
    s_ft_pending.gpu_scene_us = scene_us;
    s_ft_pending.gpu_present_us = present_us;
    s_ft_pending.gpu_sample_age_frames = age_frames;
}

void psx_frame_trace_xr_cadence(u32 display_delta_us, int fresh) {
    if (!s_ft_have_open) return;
    s_ft_pending.xr_display_delta_us = display_delta_us;
    s_ft_pending.xr_submit_fresh = fresh ? 1 : 0;
    if (!fresh) s_ft_pending.flags |= PSX_FT_XR_REPEAT;
}

void psx_frame_trace_flag(u32 bits) {
    if (s_ft_have_open) s_ft_pending.flags |= bits;
}

void psx_frame_trace_note(const char *text) {
    if (s_ft_have_open) ft_copy_text(s_ft_pending.note, text);
}

void psx_frame_trace_io(const char *text) {
    if (!s_ft_have_open) return;
    s_ft_pending.flags |= PSX_FT_IO;
    // A null text keeps the note already there, whereas psx_frame_trace_note clears it on null.
    if (text) ft_copy_text(s_ft_pending.note, text);
}

void psx_frame_trace_commit() {
    if (!s_ft_have_open) return;
    bool timed = false;
    for (u32 us : s_ft_pending.stages_us) timed = timed || us != 0;
    // A frame with no stage time that was not shed counts as missing, but it is still stored, with
    // its flag.
    if (!timed && !(s_ft_pending.flags & PSX_FT_SHED)) {
        ++s_ft_missing;
        s_ft_pending.flags |= PSX_FT_NO_TELEMETRY;
    }
    if (s_ft_pending.flags & PSX_FT_PUBLISHED) {
        s_ft_pending.pair_age_ms = 0;
        s_ft_have_publish = 1;
        // Ages are measured from the open time of the published frame, not from its commit.
        s_ft_last_publish_ms = s_ft_pending.open_ms;
    } else if (s_ft_have_publish) {
        // If the last published frame opened at 1000 and this one at 1033, the age is 33. Before
        // the first publication it stays 0.
        s_ft_pending.pair_age_ms = s_ft_pending.open_ms - s_ft_last_publish_ms;
    }
    // The record reaches the ring complete and only then becomes the newest, so the exporters do
    // not show the pending one.
    ft_slot_of(s_ft_pending.seq) = s_ft_pending;
    s_ft_last_seq = s_ft_pending.seq;
    ++s_ft_committed;
    s_ft_have_open = 0;
}

u32 psx_frame_trace_capacity() { return s_ft_cap; }
u64 psx_frame_trace_committed() { return s_ft_committed; }
u64 psx_frame_trace_missing() { return s_ft_missing; }
// The records overwritten so far: 5000 committed with 2048 slots gives 2952.
u64 psx_frame_trace_dropped() { return s_ft_committed > s_ft_cap ? s_ft_committed - s_ft_cap : 0; }

u32 psx_frame_trace_read(PsxFrameTraceRecord *buffer, u32 max) {
    // A max of 0 has to stop here, because the record walk takes count 0 as all records and would
    // write past the buffer.
    if (!buffer || max == 0) return 0;
    u32 copied = 0;
    ft_for_each_record(max, [&](const PsxFrameTraceRecord &r, bool) { buffer[copied++] = r; });
    return copied;
}

const char *psx_frame_trace_stage_name(int stage) {
    return stage >= 0 && stage < PSX_FRAME_TRACE_STAGES ? FT_STAGE_NAMES[stage] : "?";
}

void psx_frame_trace_flag_names(u32 flags, char *out, std::size_t size) {
    if (!out || size == 0) return;
    FtWriter w{out, size};
    // Bits beyond the table are left out. A non-zero length shows that a name was already written
    // and a separator is due.
    for (u32 bit = 0; bit < sizeof FT_FLAG_NAMES / sizeof FT_FLAG_NAMES[0]; ++bit)
        if (flags & (1u << bit)) w.put("%s%s", w.length ? "|" : "", FT_FLAG_NAMES[bit]);
    w.finish();
}

// Returns the full length even when the buffer was too small, so a caller can measure with a null
// buffer and size 0, then allocate one byte more for the terminator.
long psx_frame_trace_to_json(char *out, long size, u32 count) {
    if (ft_bad_size(out, size)) return 0;
    FtWriter w{out, std::size_t(size)};
    char runtime[256];
    ft_escape(runtime, 255, s_ft_runtime);
    w.put("{\"enabled\":%d,\"capacity\":%u,\"count\":%llu,\"dropped\":%llu,\"missing\":%llu,\"runtime\":\"%s\","
          "\"target_period_us\":%u,\"records\":[",
          s_ft_enabled.load(), s_ft_cap, static_cast<unsigned long long>(s_ft_committed),
          static_cast<unsigned long long>(psx_frame_trace_dropped()), static_cast<unsigned long long>(s_ft_missing), runtime,
          s_ft_target_period_us);
    ft_for_each_record(count, [&](const PsxFrameTraceRecord &r, bool first) {
        char failure[56], note[56];
        // The extra byte terminates the copy even if a 24-byte field is full, since ft_escape
        // reads up to a terminator.
        char failure_raw[25], note_raw[25];
        std::memcpy(failure_raw, r.failure, 24);
        std::memcpy(note_raw, r.note, 24);
        failure_raw[24] = note_raw[24] = '\0';
        // An escape can take six characters, so 55 hold nine control characters and longer text is
        // cut.
        ft_escape(failure, 55, failure_raw);
        ft_escape(note, 55, note_raw);
        w.put("%s{\"seq\":%llu,\"open_ms\":%llu,\"guest_frame\":%llu,\"guest_cycle\":%llu,\"attempt\":%llu,"
              "\"pair_id\":%llu,\"pair_age_ms\":%llu,\"source\":%u,\"eye_failed\":%d,\"shed\":%u,\"shed_ms\":%u,"
              "\"prims\":%u,\"tex_prims\":%u,\"prims_l\":%u,\"prims_r\":%u,\"tex_prims_l\":%u,\"tex_prims_r\":%u,"
              "\"cycles_l\":%u,\"cycles_r\":%u,\"vram_leaks\":%u,\"tex_bytes\":%llu,\"flags\":%u,\"gpu_scene_us\":%u,"
              "\"gpu_present_us\":%u,\"gpu_sample_age_frames\":%u,\"xr_display_delta_us\":%u,\"xr_submit_fresh\":%u,"
              "\"failure\":\"%s\",\"note\":\"%s\",\"stages_us\":{",
              first ? "" : ",", static_cast<unsigned long long>(r.seq), static_cast<unsigned long long>(r.open_ms),
              static_cast<unsigned long long>(r.guest_frame), static_cast<unsigned long long>(r.guest_cycle),
              static_cast<unsigned long long>(r.attempt), static_cast<unsigned long long>(r.pair_id),
              static_cast<unsigned long long>(r.pair_age_ms), unsigned(r.source), r.eye_failed, r.shed, r.shed_ms,
              r.prims, r.tex_prims, r.prims_l, r.prims_r, r.tex_prims_l, r.tex_prims_r, r.cycles_l, r.cycles_r,
              r.vram_leaks, static_cast<unsigned long long>(r.tex_bytes), r.flags, r.gpu_scene_us, r.gpu_present_us,
              r.gpu_sample_age_frames, r.xr_display_delta_us, unsigned(r.xr_submit_fresh), failure, note);
        // Stages with zero time are written too, so each record has the same keys.
        for (int s = 0; s < PSX_FRAME_TRACE_STAGES; ++s) w.put("%s\"%s\":%u", s ? "," : "", FT_STAGE_NAMES[s], r.stages_us[s]);
        w.put("}}");
    });
    w.put("]}");
    return w.finish();
}

long psx_frame_trace_to_csv(char *out, long size, u32 count) {
    if (ft_bad_size(out, size)) return 0;
    FtWriter w{out, std::size_t(size)};
    // The column order must match the format and arguments of the rows below; the streak_ms column
    // carries shed_ms.
    w.put("seq,open_ms,guest_frame,guest_cycle,attempt,pair_id,pair_age_ms,source,eye_failed,flags,shed,streak_ms,prims,"
          "tex_prims,prims_l,prims_r,tex_prims_l,tex_prims_r,cycles_l,cycles_r,vram_leaks,tex_bytes,xr_display_delta_us,"
          "xr_submit_fresh,gpu_scene_us,gpu_present_us,gpu_sample_age_frames");
    for (const char *name : FT_STAGE_NAMES) w.put(",%s", name);
    w.put(",failure,note\n");
    ft_for_each_record(count, [&](const PsxFrameTraceRecord &r, bool) {
        // All ten names with their separators take 84 characters, so 96 bytes are enough.
        char flags[96];
        psx_frame_trace_flag_names(r.flags, flags, sizeof flags);
        w.put("%llu,%llu,%llu,%llu,%llu,%llu,%llu,%u,%d,\"%s\",%u,%u,%u,%u,%u,%u,%u,%u,%u,%u,%u,%llu,%u,%u,%u,%u,%u",
              static_cast<unsigned long long>(r.seq), static_cast<unsigned long long>(r.open_ms),
              static_cast<unsigned long long>(r.guest_frame), static_cast<unsigned long long>(r.guest_cycle),
              static_cast<unsigned long long>(r.attempt), static_cast<unsigned long long>(r.pair_id),
              static_cast<unsigned long long>(r.pair_age_ms), unsigned(r.source), r.eye_failed, flags, r.shed,
              r.shed_ms, r.prims, r.tex_prims, r.prims_l, r.prims_r, r.tex_prims_l, r.tex_prims_r, r.cycles_l,
              r.cycles_r, r.vram_leaks, static_cast<unsigned long long>(r.tex_bytes), r.xr_display_delta_us,
              unsigned(r.xr_submit_fresh), r.gpu_scene_us, r.gpu_present_us, r.gpu_sample_age_frames);
        for (u32 us : r.stages_us) w.put(",%u", us);
        // The precision keeps printf within the 24-byte fields.
        w.put(",\"%.24s\",\"%.24s\"\n", r.failure, r.note);
    });
    return w.finish();
}

long psx_frame_trace_to_chrome_json(char *out, long size, u32 count) {
    if (ft_bad_size(out, size)) return 0;
    FtWriter w{out, std::size_t(size)};
    w.put("{\"traceEvents\":[");
    // Kept apart from the walk's own first mark, because a record without stage times writes no
    // event and must not cause a comma.
    bool first_event = true;
    ft_for_each_record(count, [&](const PsxFrameTraceRecord &r, bool) {
        char flags[96];
        psx_frame_trace_flag_names(r.flags, flags, sizeof flags);
        // Chrome trace times are in microseconds. A record holds durations but no start times, so
        // its stages are laid end to end in table order: open_ms 5 with stages of 200 and 300
        // gives events at 5000 and 5200. The positions do not show when a stage really ran.
        u64 ts = r.open_ms * 1000;
        for (int s = 0; s < PSX_FRAME_TRACE_STAGES; ++s) {
            const u32 dur = r.stages_us[s];
            if (dur) {
                w.put("%s{\"name\":\"%s\",\"ph\":\"X\",\"ts\":%llu,\"dur\":%llu,\"pid\":1,\"tid\":1,\"args\":{\"seq\":%llu,"
                      "\"attempt\":%llu,\"pair_id\":%llu,\"flags\":\"%s\"}}",
                      first_event ? "" : ",", FT_STAGE_NAMES[s], static_cast<unsigned long long>(ts),
                      static_cast<unsigned long long>(dur), static_cast<unsigned long long>(r.seq),
                      static_cast<unsigned long long>(r.attempt), static_cast<unsigned long long>(r.pair_id), flags);
                first_event = false;
            }
            ts += dur;
        }
    });
    w.put("]}");
    return w.finish();
}
