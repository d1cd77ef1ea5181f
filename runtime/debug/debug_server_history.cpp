// The frame history: one record per frame of the CPU registers, interrupt,
// display, pad and serial state and four client-chosen 128-byte RAM windows,
// written by the per-frame recorder at each vblank while the server runs,
// together with the display and fingerprint rings; and the commands over it.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "cpu_state.h"
#include "debug_frame_rings.h"
#include "debug_reply_text.h"
#include "debug_server.h"
#include "debug_server_commands.h"
#include "gpu.h"
#include "memory.h"
#include "psx_cycles.h"
#include "psx_memory.h"
#include "psx_ports.h"
#include "sio.h"
#include "sio_pad.h"

namespace {

// At 60 vblanks a second this is ten minutes. Frame f lives in slot f % HISTORY_SLOTS.
constexpr u32 HISTORY_SLOTS = 36000;
constexpr int SNAPSHOT_SLOTS = 4;
constexpr u32 SNAPSHOT_BYTES = 128;
// Also sizes the reply buffer of the list commands. The error text in frame_window spells the
// number out and has to change with it.
constexpr int FRAMES_PER_REQUEST = 200;
constexpr u32 NO_FRAME = 0xFFFFFFFFu;  // a slot never written
constexpr u64 FP_SEED = 0x14650FB0739D0383ull;
// The full 1024 by 512 VRAM in 16-bit words, so one picture in the display ring takes 1 MiB.
constexpr std::size_t VRAM_WORDS = 1024 * 512;

// Plain data, because the ring comes from calloc and no constructor runs. With usual alignment a
// record is 760 bytes, 512 of them RAM windows, so a new field costs its size 36000 times.
struct FrameRecord {
    u32 frame;
    // A value of 0 is what debug_cmd_first_failure looks for; -1 means nothing was checked.
    s32 verify_pass;
    s32 diff_count;
    u32 gpr[32];
    u32 hi, lo;
    u32 cop0_sr, cop0_cause, cop0_epc;
    u32 i_stat, i_mask;
    u16 disp_x, disp_y, disp_w, disp_h;
    u8 disp_disabled;
    u16 pad_buttons;
    u16 sio_stat, sio_ctrl;
    u32 dispatch_count;
    u64 total_dispatches;
    char last_func[32];
    // Kept in each record, so moving a window later does not relabel the bytes of older frames.
    u32 snapshot_addr[SNAPSHOT_SLOTS];
    u8 snapshot[SNAPSHOT_SLOTS][SNAPSHOT_BYTES];
};

FrameRecord *s_frame_history = nullptr;
// One past the newest recorded frame number, not a tally of records. After a jump in the frame
// counter it can be larger than the number of records written.
u64 s_history_count = 0;
u32 s_snapshot_addrs[SNAPSHOT_SLOTS];
int s_snapshot_active[SNAPSHOT_SLOTS];
// Zero means no freeze is set, so frame 0 itself cannot be chosen.
u64 g_capture_freeze_frame = 0;

DebugDisplaySlot s_disp_ring[DEBUG_DISPLAY_RING_SLOTS];
// One block shared by all slots, each pointing at its own part. A non-null pointer is also how the
// other functions tell that the ring has started.
u16 *s_disp_ring_px = nullptr;
// Optional reader of the renderer's surface. A non-zero result means that it filled the picture.
int (*s_vram_peek)(int x, int y, int w, int h, u16 *out) = nullptr;

DebugFingerprint *s_fp_ring = nullptr;
u64 s_fp_total = 0;
// Advances and resets together with s_fp_total, so it equals s_fp_total % DEBUG_FP_RING_SLOTS.
// debug_fingerprint_at relies on this to find an entry from its number.
u32 s_fp_head = 0;
// Nothing accumulates into these yet, so every entry carries the seeds.
DebugFingerprint s_fp = {0, FP_SEED, FP_SEED, 0, 0, FP_SEED, 0, FP_SEED, 0, 0, 0};

// With a count of 36010 the frames 0 to 9 have been overwritten and the answer is 10.
u64 oldest_retained() { return s_history_count < HISTORY_SLOTS ? 0 : s_history_count - HISTORY_SLOTS; }

// The record of frame while the history holds it, else null. A slot left
// by an earlier run or a counter jump holds another frame and is not it.
const FrameRecord *retained(s64 frame) {
    // The parameter is signed so that a negative frame is turned away here, before the cast would
    // make it a huge one.
    if (!s_frame_history || frame < 0) return nullptr;
    const u64 f = static_cast<u64>(frame);
    if (f < oldest_retained() || f >= s_history_count) return nullptr;
    const FrameRecord &record = s_frame_history[f % HISTORY_SLOTS];
    return record.frame == static_cast<u32>(f) ? &record : nullptr;
}

bool display_ring_wanted() {
    // Read once, on first use, so later changes to the variable have no effect. Only a value
    // starting with 0 turns the ring off; an unset or empty one leaves it on.
    static const bool on = [] {
        const char *text = std::getenv("PSX_DISPLAY_RING");
        return !(text && text[0] == '0');
    }();
    return on;
}

// Stores the whole VRAM with the display area of the moment, so a reader can cut out the visible
// part later. The memory is taken at the first recorded frame, not at start.
void record_display(u64 frame) {
    if (!display_ring_wanted()) return;
    if (!s_disp_ring_px) {
        s_disp_ring_px = static_cast<u16 *>(std::malloc(DEBUG_DISPLAY_RING_SLOTS * VRAM_WORDS * sizeof(u16)));
        if (!s_disp_ring_px) return;  // tried again next frame
        for (int i = 0; i < DEBUG_DISPLAY_RING_SLOTS; ++i) s_disp_ring[i].pixels = s_disp_ring_px + i * VRAM_WORDS;
    }
    DebugDisplaySlot &slot = s_disp_ring[frame % DEBUG_DISPLAY_RING_SLOTS];
    slot.frame = frame;
    // Cleared first and set again at the end. A frame with the display off thus leaves an invalid
    // slot, not an old picture under a new frame number.
    slot.valid = 0;
    GpuDisplayInfo display{};
    gpu_get_display_info(&display);
    if (display.disabled || display.width == 0 || display.height == 0) return;
    // Packs y into the high half and x into the low half: x 320 and y 240 give 0x00F00140. Frames
    // that returned above leave no note.
    if (g_psx_hooks.gpu_timeline_note) g_psx_hooks.gpu_timeline_note(8, 0, u32(display.y) << 16 | u32(display.x));
    slot.display = display;
    // The renderer's surface when it has one; 24-bit pictures and the
    // software renderer read the CPU-side VRAM.
    const bool peeked = !display.depth24 && s_vram_peek && s_vram_peek(0, 0, 1024, 512, slot.pixels);
    // Without any VRAM to copy, the picture is cleared to zero and the slot still becomes valid.
    if (!peeked) {
        if (const u16 *vram = gpu_get_vram()) std::memcpy(slot.pixels, vram, VRAM_WORDS * sizeof(u16));
        else std::memset(slot.pixels, 0, VRAM_WORDS * sizeof(u16));
    }
    slot.valid = 1;
}

// Copies the running values and then stamps the frame and cycle on the copy, leaving s_fp
// unchanged. The stored frame is frame + 1, the value the frame counter takes once this frame is
// recorded.
void record_fingerprint(u64 frame) {
    if (!s_fp_ring) return;
    DebugFingerprint &entry = s_fp_ring[s_fp_head];
    entry = s_fp;
    entry.frame = frame + 1;
    entry.cyc = psx_get_cycle_count();
    ++s_fp_total;
    s_fp_head = (s_fp_head + 1) % DEBUG_FP_RING_SLOTS;
}

void fill_record(FrameRecord &r, u64 frame, const CPUState &cpu) {
    // Cut to 32 bits, so the checks that compare a slot with a frame number cut their side the
    // same way.
    r.frame = static_cast<u32>(frame);
    r.verify_pass = -1;
    r.diff_count = 0;
    std::memcpy(r.gpr, cpu.gpr, sizeof r.gpr);
    r.hi = cpu.hi;
    r.lo = cpu.lo;
    r.cop0_sr = cpu.cop0[PSX_COP0_SR];
    r.cop0_cause = cpu.cop0[PSX_COP0_CAUSE];
    r.cop0_epc = cpu.cop0[PSX_COP0_EPC];
    r.i_stat = g_i_stat;
    r.i_mask = g_i_mask;
    GpuDisplayInfo display{};
    gpu_get_display_info(&display);
    r.disp_x = static_cast<u16>(display.x);
    r.disp_y = static_cast<u16>(display.y);
    r.disp_w = static_cast<u16>(display.width);
    r.disp_h = static_cast<u16>(display.height);
    r.disp_disabled = display.disabled ? 1 : 0;
    r.pad_buttons = sio_get_pad_buttons();
    r.sio_stat = sio_peek_stat();
    r.sio_ctrl = sio_peek_ctrl();
    r.dispatch_count = 0;
    r.total_dispatches = frame;
    std::snprintf(r.last_func, sizeof r.last_func, "(no tracking)");
    for (int s = 0; s < SNAPSHOT_SLOTS; ++s) {
        const u32 address = s_snapshot_addrs[s];
        r.snapshot_addr[s] = address;
        // A window that is off is stored as zeros. The slot is reused, so skipping the write would
        // leave bytes of an older frame in it.
        const bool live = s_snapshot_active[s] && address != 0;
        for (u32 i = 0; i < SNAPSHOT_BYTES; ++i) r.snapshot[s][i] = live ? static_cast<u8>(psx_read_byte(address + i)) : 0;
    }
}

// "start" and "end" of the two list commands: false after answering an error.
bool frame_window(int id, const char *request, int *start, int *end) {
    *start = json_get_int(request, "start", -1);
    *end = json_get_int(request, "end", -1);
    if (*start < 0 || *end < 0) {
        debug_reply_error(id, "missing start/end");
        return false;
    }
    // Both ends count, so 0 to 199 is 200 frames and passes while 0 to 200 is refused. The
    // subtraction is done in 64 bits. An end before the start passes as well and gives an empty
    // list.
    if (static_cast<long long>(*end) - *start >= FRAMES_PER_REQUEST) {
        debug_reply_error(id, "max 200 frames per request");
        return false;
    }
    return true;
}

// The reply of the two list commands: under key, one item per frame from
// "start" to "end", written by item with the record when it is retained.
using FrameItem = void (*)(DebugText &text, const char *comma, int frame, const FrameRecord *record);
// item_bytes must cover the longest item the callback can write, comma included, because the
// buffer is sized once as 200 items plus 128 bytes. The callback is a plain function pointer, so a
// lambda passed here cannot capture anything.
void frame_list(int id, const char *request, const char *key, std::size_t item_bytes, FrameItem item) {
    int start = 0, end = 0;
    if (!frame_window(id, request, &start, &end)) return;
    DebugHeapText reply(FRAMES_PER_REQUEST * item_bytes + 128);
    if (!reply.buffer) return debug_reply_error(id, "alloc failed");
    reply.text.put("{\"id\":%d,\"ok\":true,\"%s\":[", id, key);
    // 64-bit, so an end at the largest frame number still ends the walk.
    for (long long f = start; f <= end; ++f) item(reply.text, f > start ? "," : "", int(f), retained(int(f)));
    reply.text.put("]}");
    debug_server_send_line(reply.buffer);
}

}  // namespace

// Later calls keep both rings and only empty the history and the windows. The rings are separate
// allocations, so either can be missing while the other works.
void debug_frame_history_start() {
    if (!s_frame_history) {
        s_frame_history = static_cast<FrameRecord *>(std::calloc(HISTORY_SLOTS, sizeof(FrameRecord)));
        // calloc leaves every frame field at 0, which would make the untouched slot 0 pass for a
        // record of frame 0 if counting began at a later frame.
        if (s_frame_history)
            for (u32 i = 0; i < HISTORY_SLOTS; ++i) s_frame_history[i].frame = NO_FRAME;
    }
    if (!s_fp_ring) s_fp_ring = static_cast<DebugFingerprint *>(std::calloc(DEBUG_FP_RING_SLOTS, sizeof(DebugFingerprint)));
    s_history_count = 0;
    std::memset(s_snapshot_addrs, 0, sizeof s_snapshot_addrs);
    std::memset(s_snapshot_active, 0, sizeof s_snapshot_active);
}

// Passing null goes back to copying the CPU-side VRAM.
void debug_server_set_vram_peek(int (*peek)(int x, int y, int w, int h, u16 *out)) { s_vram_peek = peek; }

void debug_server_record_frame() {
    const u64 frame = debug_server_frame();
    // Without a history or a CPU there is nothing to record, but the frame counter still moves on.
    if (!s_frame_history || !debug_cpu_ptr) return debug_frame_counter_set(frame + 1);
    fill_record(s_frame_history[frame % HISTORY_SLOTS], frame, *debug_cpu_ptr);
    record_display(frame);
    record_fingerprint(frame);
    // Raised only after the record is complete, since this count is what makes the frame visible
    // to retained and the commands.
    s_history_count = frame + 1;
    debug_frame_counter_set(frame + 1);
}

// "newest" is 0 for an empty history as well as for one that holds just frame 0; "count" tells the
// two apart.
void debug_cmd_history(int id, const char *) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%llu,\"oldest\":%llu,\"newest\":%llu}", id,
                          static_cast<unsigned long long>(s_history_count),
                          static_cast<unsigned long long>(oldest_retained()),
                          static_cast<unsigned long long>(s_history_count ? s_history_count - 1 : 0));
}

// No verification runs, so every record says -1 and none is a failure.
void debug_cmd_first_failure(int id, const char *) {
    for (u64 f = oldest_retained(); f < s_history_count; ++f) {
        const FrameRecord *r = retained(static_cast<s64>(f));
        if (r && r->verify_pass == 0)
            return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%u,\"diff_count\":%d}", id, r->frame,
                                         r->diff_count);
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":-1,\"message\":\"no failures found\"}", id);
}

int debug_display_ring_started() { return s_disp_ring_px ? 1 : 0; }

// The frame is compared because a slot can hold any frame with the same remainder. The pointer is
// to the live slot, whose content changes once the ring comes round to it.
const DebugDisplaySlot *debug_display_ring_find(u64 frame) {
    if (!s_disp_ring_px) return nullptr;
    const DebugDisplaySlot &slot = s_disp_ring[frame % DEBUG_DISPLAY_RING_SLOTS];
    return slot.valid && slot.frame == frame ? &slot : nullptr;
}

u64 debug_fingerprint_total() { return s_fp_total; }

// The entries stay in memory, but a total of 0 puts them out of reach of debug_fingerprint_at.
// Head and total have to go back together.
void debug_fingerprint_reset() {
    s_fp = {0, FP_SEED, FP_SEED, 0, 0, FP_SEED, 0, FP_SEED, 0, 0, 0};
    s_fp_head = 0;
    s_fp_total = 0;
}

// Returns the number of valid pictures, with both ends 0 when there are none. Frames between the
// ends can be missing: valid pictures of 7 and 9 give a span of 7 to 9 and a result of 2.
int debug_display_ring_span(u64 *lo, u64 *hi) {
    int valid = 0;
    *lo = *hi = 0;
    for (const DebugDisplaySlot &slot : s_disp_ring) {
        if (!slot.valid) continue;
        *lo = valid ? std::min(*lo, slot.frame) : slot.frame;
        *hi = valid ? std::max(*hi, slot.frame) : slot.frame;
        ++valid;
    }
    return valid;
}

// Null for a number not yet reached or already overwritten. The first test also keeps the
// subtraction from wrapping.
const DebugFingerprint *debug_fingerprint_at(u64 seq) {
    if (!s_fp_ring || seq >= s_fp_total || s_fp_total - seq > DEBUG_FP_RING_SLOTS) return nullptr;
    return &s_fp_ring[seq % DEBUG_FP_RING_SLOTS];
}

void debug_cmd_get_frame(int id, const char *request) {
    const int frame = json_get_int(request, "frame", -1);
    if (frame < 0) return debug_reply_error(id, "missing frame");
    const u64 f = static_cast<u64>(frame);
    // Repeats the checks of retained step by step, because a frame outside the range and a slot
    // holding another frame get different answers.
    if (!s_frame_history || f < oldest_retained() || f >= s_history_count)
        return debug_reply_error(id, "frame not in buffer");
    const FrameRecord &r = s_frame_history[f % HISTORY_SLOTS];
    if (r.frame != static_cast<u32>(f)) return debug_reply_error(id, "frame record mismatch");
    // A fixed size for one record; the 32 registers alone take 415 characters. New fields have to
    // fit in what is left.
    DebugHeapText reply(2048);
    if (!reply.buffer) return debug_reply_error(id, "alloc failed");
    DebugText &text = reply.text;
    // Twice the size of the stored name, so 31 characters that each gain a backslash still fit
    // with the terminator.
    char last_func[64];
    json_escape_string(last_func, sizeof last_func, r.last_func);
    text.put("{\"id\":%d,\"ok\":true,\"frame\":%u,\"verify_pass\":%d,\"diff_count\":%d,\"cop0_sr\":\"0x%08X\","
             "\"cop0_cause\":\"0x%08X\",\"cop0_epc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\","
             "\"display\":{\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"disabled\":%d},\"pad_buttons\":\"0x%04X\","
             "\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"dispatch_count\":%u,\"total_dispatches\":%llu,"
             "\"last_func\":\"%s\",\"gpr\":[",
             id, r.frame, r.verify_pass, r.diff_count, r.cop0_sr, r.cop0_cause, r.cop0_epc, r.i_stat, r.i_mask, r.disp_x,
             r.disp_y, r.disp_w, r.disp_h, r.disp_disabled, r.pad_buttons, r.sio_stat, r.sio_ctrl, r.dispatch_count,
             static_cast<unsigned long long>(r.total_dispatches), last_func);
    for (int i = 0; i < 32; ++i) text.put("%s\"0x%08X\"", i ? "," : "", r.gpr[i]);
    text.put("]}");
    debug_server_send_line(reply.buffer);
}

void debug_cmd_frame_range(int id, const char *request) {
    // The longest item here is 88 characters, within the 96 allowed. A frame that is not held
    // still gets an item, so the list has one for each frame asked.
    frame_list(id, request, "frames", 96, [](DebugText &text, const char *comma, int frame, const FrameRecord *r) {
        if (r)
            text.put("%s{\"frame\":%u,\"verify\":%d,\"sr\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"pad\":\"0x%04X\"}", comma,
                     r->frame, r->verify_pass, r->cop0_sr, r->i_stat, r->pad_buttons);
        else
            text.put("%s{\"frame\":%d,\"available\":false}", comma, frame);
    });
}

void debug_cmd_frame_timeseries(int id, const char *request) {
    // The longest item is 111 characters against the 112 allowed, so another field needs a larger
    // number here. A missing frame is null, which keeps item i at frame start + i.
    frame_list(id, request, "ts", 112, [](DebugText &text, const char *comma, int, const FrameRecord *r) {
        if (r)
            text.put("%s{\"f\":%u,\"v\":%d,\"sr\":\"0x%08X\",\"ist\":\"0x%08X\",\"imk\":\"0x%08X\",\"pad\":\"0x%04X\","
                     "\"dc\":%u}",
                     comma, r->frame, r->verify_pass, r->cop0_sr, r->i_stat, r->i_mask, r->pad_buttons, r->dispatch_count);
        else
            text.put("%snull", comma);
    });
}

void debug_cmd_read_frame_ram(int id, const char *request) {
    const int frame = json_get_int(request, "frame", -1);
    if (frame < 0) return debug_reply_error(id, "missing frame");
    if (!s_frame_history) return debug_reply_error(id, "ring buffer not allocated");
    u32 address = 0;
    if (!json_get_hex(request, "addr", &address)) return debug_reply_error(id, "missing addr");
    const u32 length = static_cast<u32>(std::clamp(json_get_int(request, "len", 1), 1, int(SNAPSHOT_BYTES)));
    const FrameRecord *r = retained(frame);
    if (!r) return debug_reply_error(id, "frame not in buffer");
    // In 64 bits, so a window near the top of the address space cannot wrap.
    for (int s = 0; s < SNAPSHOT_SLOTS; ++s) {
        const u64 window = r->snapshot_addr[s];
        // The range has to lie wholly inside one window. For a window at 0x80010000, address
        // 0x80010070 with length 16 ends exactly at its edge and passes, while length 17 does not.
        // Addresses are compared as numbers, so 0x00010070 does not match that window although it
        // is the same RAM.
        if (window == 0 || window > address || u64(address) + length > window + SNAPSHOT_BYTES) continue;
        char hex[2 * SNAPSHOT_BYTES + 1];
        // Each call writes two digits and a terminator, and the next call overwrites that
        // terminator.
        for (u32 i = 0; i < length; ++i) std::snprintf(hex + 2 * i, 3, "%02x", r->snapshot[s][address - window + i]);
        hex[2 * length] = '\0';
        return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%d,\"addr\":\"0x%08X\",\"len\":%u,\"hex\":\"%s\"}",
                                     id, frame, address, length, hex);
    }
    debug_reply_error(id, "address not in any snapshot region for this frame");
}

// Takes effect from the next recorded frame; records already written keep their own address and
// bytes. Address 0 turns the slot off.
void debug_cmd_set_snapshot(int id, const char *request) {
    const int slot = json_get_int(request, "slot", -1);
    if (slot < 0 || slot >= SNAPSHOT_SLOTS) return debug_reply_error(id, "invalid slot (0-3)");
    u32 address = 0;
    if (!json_get_hex(request, "addr", &address)) return debug_reply_error(id, "missing addr");
    s_snapshot_addrs[slot] = address;
    s_snapshot_active[slot] = address != 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"addr\":\"0x%08X\"}", id, slot, address);
}

void debug_cmd_get_snapshots(int id, const char *) {
    DebugText text(static_cast<char *>(std::malloc(512)), 512);
    if (!text.data) return debug_reply_error(id, "oom");
    text.put("{\"id\":%d,\"ok\":true,\"snapshots\":[", id);
    for (int s = 0; s < SNAPSHOT_SLOTS; ++s)
        text.put("%s{\"slot\":%d,\"addr\":\"0x%08X\",\"active\":%d}", s ? "," : "", s, s_snapshot_addrs[s],
                 s_snapshot_active[s]);
    text.put("]}");
    debug_server_send_line(text.data);
    // The text only borrows its buffer here, so it is freed by hand once the line has been sent.
    std::free(text.data);
}

void debug_cmd_capture_freeze(int id, const char *request) {
    const int frame = json_get_int(request, "frame", -1);
    // A missing or negative frame changes nothing and makes the command a plain query, while frame
    // 0 clears the freeze.
    if (frame >= 0) g_capture_freeze_frame = static_cast<u64>(frame);
    const u64 now = debug_server_frame();
    // With the freeze at 100 the answer is 0 at frame 99 and 1 from frame 100 on.
    const int frozen = g_capture_freeze_frame != 0 && g_capture_freeze_frame <= now;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_frame\":%llu,\"cur_frame\":%llu,\"frozen\":%d}", id,
                          static_cast<unsigned long long>(g_capture_freeze_frame), static_cast<unsigned long long>(now),
                          frozen);
}

// Writes a complete JSON array, oldest frame first, and an empty one when there is nothing to
// give. The file stays open and belongs to the caller.
void debug_server_freeze_dump_frame_history_json(std::FILE *file, int max) {
    if (!file) return;
    if (!s_frame_history || s_history_count == 0 || max <= 0) {
        std::fputs("[]", file);
        return;
    }
    // The last max frames, but none already overwritten. With a count of 40000, a max of 100
    // starts at 39900 and a max of 50000 starts at 4000.
    const u64 from = std::max(s_history_count > u64(max) ? s_history_count - u64(max) : 0, oldest_retained());
    std::fputc('[', file);
    bool first = true;
    for (u64 f = from; f < s_history_count; ++f) {
        const FrameRecord &r = s_frame_history[f % HISTORY_SLOTS];
        // Slots holding another frame are left out, so the comma follows the first flag and not
        // the frame number.
        if (r.frame != static_cast<u32>(f)) continue;
        char last_func[64];
        json_escape_string(last_func, sizeof last_func, r.last_func);
        std::fprintf(file,
                     "%s{\"frame\":%u,\"verify\":%d,\"sr\":\"0x%08X\",\"cause\":\"0x%08X\",\"epc\":\"0x%08X\","
                     "\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pad\":\"0x%04X\",\"sio_stat\":\"0x%04X\","
                     "\"sio_ctrl\":\"0x%04X\",\"dispatch_count\":%u,\"total_dispatches\":%llu,"
                     "\"disp\":{\"x\":%u,\"y\":%u,\"w\":%u,\"h\":%u,\"off\":%u},\"last_func\":\"%s\"}",
                     first ? "" : ",", r.frame, r.verify_pass, r.cop0_sr, r.cop0_cause, r.cop0_epc, r.i_stat, r.i_mask,
                     r.pad_buttons, r.sio_stat, r.sio_ctrl, r.dispatch_count,
                     static_cast<unsigned long long>(r.total_dispatches), r.disp_x, r.disp_y, r.disp_w, r.disp_h,
                     r.disp_disabled, last_func);
        first = false;
    }
    std::fputc(']', file);
}
