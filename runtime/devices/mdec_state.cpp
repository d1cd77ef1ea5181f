// Start-up reset, the savestate section and the debug server's view of the decoder.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "mdec.h"
#include "mdec_internal.h"
#include "psx_cycles.h"
#include "psx_state_cursor.h"

using namespace mdec_internal;

namespace {

// Head layout in bytes: thirteen u32 fields at 0 to 51, eight reserved bytes, eight one-byte flags
// at 60, the two quantiser tables at 68 and 132, the scale table at 196, the two payload lengths
// at 324 and 328, and the 8-byte age at 332, ending at 340. The queued input halfwords and then
// the output bytes follow. Writer, reader and section_acceptable all rely on these offsets, so
// they must change together.
constexpr u32 SECTION_HEAD_BYTES = 340;
constexpr u32 SECTION_VERSION = 2;
constexpr u32 MAX_SAVED_HALFWORDS = 0x400000;
constexpr u32 MAX_SAVED_OUTPUT = 0x800000;

MdecTraceEvent mdec_trace[MDEC_TRACE_CAPACITY];
u64 mdec_trace_seq = 0;

// Lowest byte first whatever the host's order: 340 (0x154) is stored as 54 01 00 00.
void put_u32(u8 *p, u32 v) {
    for (int i = 0; i < 4; ++i) p[i] = u8(v >> (8 * i));
}

u32 get_u32(const u8 *p) { return u32(p[0]) | (u32(p[1]) << 8) | (u32(p[2]) << 16) | (u32(p[3]) << 24); }

// The 2ull widens the sum to 64 bits, so a huge count cannot wrap round to a small size.
u64 section_bytes(u32 halfwords, u32 output) { return SECTION_HEAD_BYTES + 2ull * halfwords + output; }

// Everything a section must satisfy before any field is taken from it.
bool section_acceptable(const u8 *data, u32 size) {
    if (!data || size < SECTION_HEAD_BYTES) return false;
    const u32 version = get_u32(data);
    if (version != 1 && version != 2) return false;
    const u32 n = get_u32(data + 324);
    const u32 m = get_u32(data + 328);
    if (n > MAX_SAVED_HALFWORDS || get_u32(data + 8) > MAX_SAVED_HALFWORDS) return false;
    // The read position may equal the output size, when everything has been taken, but may not
    // pass it.
    if (m > MAX_SAVED_OUTPUT || m < get_u32(data + 48)) return false;
    // The size is already known to cover the head, so the subtraction cannot wrap. Bytes beyond
    // the payloads are tolerated.
    if (u64(size) - SECTION_HEAD_BYTES < 2ull * n + m) return false;
    // Flags are 0 or 1; the depth and block fields have their own ranges.
    for (u32 offset : {60u, 61u, 64u, 65u, 66u, 67u})
        if (data[offset] > 1) return false;
    if (data[62] > 3 || data[63] > 7) return false;
    s64 age = 0;
    std::memcpy(&age, data + 332, 8);
    // An age of -1 stands for no colour decode yet; anything lower is refused.
    return age >= -1;
}

}  // namespace

// 0 means the section would not fit a 32-bit size; mdec_snapshot_write then writes nothing. The
// destination must hold the number of bytes returned here, with the state unchanged in between.
u32 mdec_snapshot_bytes() {
    const u64 size = section_bytes(mdec.input_count, mdec.output_size);
    return size > 0xFFFFFFFFu ? 0 : u32(size);
}

void mdec_snapshot_write(u8 *destination) {
    if (!destination || mdec_snapshot_bytes() == 0) return;
    u8 *p = destination;
    std::memset(p, 0, SECTION_HEAD_BYTES);
    // The order is the format: mdec_snapshot_read lists its fields in the same order, and
    // section_acceptable finds expected_halfwords at 8 and output_pos at 48 (4 * 12).
    const u32 head[] = {SECTION_VERSION,         mdec.command,       mdec.expected_halfwords, mdec.last_status,
                        mdec.decode_macroblocks, mdec.decode_blocks, mdec.decode_stop_reason, mdec.decode_input_pos,
                        mdec.decode_input_end,   mdec.dma_in_words,  mdec.dma_out_words,      mdec.dma_read_underflows,
                        mdec.output_pos};
    for (u32 i = 0; i < 13; ++i) put_u32(p + 4 * i, head[i]);
    const u8 flags[] = {mdec.output_bit15, mdec.output_signed, mdec.output_depth,  mdec.current_block,
                        mdec.busy,         mdec.input_full,    mdec.enable_dma_in, mdec.enable_dma_out};
    std::memcpy(p + 60, flags, 8);
    std::memcpy(p + 68, mdec.quant_luma, 64);
    std::memcpy(p + 132, mdec.quant_chroma, 64);
    for (int i = 0; i < 64; ++i) {
        const u16 v = u16(mdec.scale[i]);
        p[196 + 2 * i] = u8(v);
        p[197 + 2 * i] = u8(v >> 8);
    }
    put_u32(p + 324, mdec.input_count);
    put_u32(p + 328, mdec.output_size);
    const s64 age = mdec_color_age_cycles();
    std::memcpy(p + 332, &age, 8);
    // The buffer pointers are null after a reset, so empty payloads skip the copy.
    if (mdec.input_count) std::memcpy(p + SECTION_HEAD_BYTES, mdec.input, size_t(mdec.input_count) * 2);
    if (mdec.output_size) std::memcpy(p + SECTION_HEAD_BYTES + 2 * mdec.input_count, mdec.output, mdec.output_size);
}

int mdec_snapshot_validate(const u8 *data, u32 size) { return section_acceptable(data, size) ? 1 : 0; }

int mdec_snapshot_read(const u8 *data, u32 size) {
    if (!section_acceptable(data, size)) return 0;
    PstCursor c{data, size};
    // Everything is gathered in a copy, so a return before the final assignment leaves the live
    // registers and tables untouched.
    MdecState next = mdec;
    u32 version = 0, reserved = 0;
    u32 *head[] = {&version,
                   &next.command,
                   &next.expected_halfwords,
                   &next.last_status,
                   &next.decode_macroblocks,
                   &next.decode_blocks,
                   &next.decode_stop_reason,
                   &next.decode_input_pos,
                   &next.decode_input_end,
                   &next.dma_in_words,
                   &next.dma_out_words,
                   &next.dma_read_underflows,
                   &next.output_pos,
                   &reserved,
                   &reserved};
    for (u32 *field : head)
        if (!pst_r_u32(&c, field)) return 0;
    u8 flags[8];
    u8 scale_bytes[128];
    u32 n = 0, m = 0;
    s64 age = 0;
    if (!pst_r_bytes(&c, flags, 8) || !pst_r_bytes(&c, next.quant_luma, 64) ||
        !pst_r_bytes(&c, next.quant_chroma, 64) || !pst_r_bytes(&c, scale_bytes, 128) || !pst_r_u32(&c, &n) ||
        !pst_r_u32(&c, &m) || !pst_r_bytes(&c, &age, 8))
        return 0;
    // Only the payload's place is noted here; it is copied once the buffers are known to be large
    // enough.
    const u8 *queued = c.p;
    if (!pst_r_bytes(&c, nullptr, 2 * n)) return 0;
    const u8 *output = c.p;
    if (!pst_r_bytes(&c, nullptr, m)) return 0;

    // Room first, so a failed allocation leaves the device as it was.
    const u32 halfwords = next.expected_halfwords > n ? next.expected_halfwords : n;
    // Room is made for the whole expected input, not just what had arrived: with 32 halfwords
    // expected and 10 queued, 32 are reserved. An empty payload still reserves one element.
    if (!mdec_reserve_input(halfwords ? halfwords : 1) || !mdec_reserve_output(m ? m : 1)) return 0;
    // Growing may have moved the buffers, so the pointers and capacities copied into `next`
    // earlier could be stale and are taken again.
    next.input = mdec.input;
    next.input_capacity = mdec.input_capacity;
    next.output = mdec.output;
    next.output_capacity = mdec.output_capacity;

    next.output_bit15 = flags[0];
    next.output_signed = flags[1];
    next.output_depth = flags[2];
    next.current_block = flags[3];
    next.busy = flags[4];
    next.input_full = flags[5];
    next.enable_dma_in = flags[6];
    next.enable_dma_out = flags[7];
    // Bytes FE FF give 0xFFFE, which becomes -2 as a signed value.
    for (int i = 0; i < 64; ++i) next.scale[i] = s16(u16(scale_bytes[2 * i] | (scale_bytes[2 * i + 1] << 8)));
    next.input_count = n;
    next.output_size = m;
    if (n) std::memcpy(next.input, queued, size_t(n) * 2);
    if (m) std::memcpy(next.output, output, m);
    mdec = next;
    // The vector transform uses a table derived from `scale`, which would otherwise still belong
    // to the previous state.
    mdec_scale_changed();

    const u64 now = psx_cycle_count;
    // The age is turned back into a cycle on the current counter: at cycle 5000 an age of 1200
    // gives 3800. An age reaching back before cycle 0 counts as no decode, as does exactly 1000 in
    // a version 1 section.
    if (age == -1 || (version == 1 && age == 1000) || now < u64(age))
        mdec_last_color_decode_cycle = MDEC_NO_COLOR_DECODE;
    else
        mdec_last_color_decode_cycle = s64(now - u64(age));
    return 1;
}

void mdec_init() {
    // Both buffers must be freed before the record is cleared, which drops the only pointers to
    // them and zeroes their capacities.
    std::free(mdec.input);
    std::free(mdec.output);
    mdec = MdecState{};
    mdec_debug_clear();
    mdec.output_depth = 3;
    mdec.current_block = 4;
    std::memset(mdec.quant_luma, 1, 64);
    std::memset(mdec.quant_chroma, 1, 64);
    mdec_last_color_decode_cycle = MDEC_NO_COLOR_DECODE;
    // The fast paths are fixed for the process: once checked, a later reset
    // (tests reset thousands of times) need not check them again.
    static bool fast_paths_checked = false;
    if (!fast_paths_checked) {
        mdec_self_check(mdec_fast_paths());
        fast_paths_checked = true;
    }
    // Set after the self-check, so these values hold whether or not it ran on this reset.
    mdec.output_signed = 0;
    mdec.output_depth = 3;
    std::memset(mdec.scale, 0, sizeof mdec.scale);
    // Clearing the record does not touch the derived table, so it is rebuilt from the zeroed
    // scale.
    mdec_scale_changed();
}

void mdec_debug_get_state(MdecDebugState *out) {
    if (!out) return;
    *out = MdecDebugState{mdec.command,
                          mdec.expected_halfwords,
                          mdec.input_count,
                          mdec.output_size,
                          mdec.output_pos,
                          mdec.output_depth,
                          mdec.output_signed,
                          mdec.output_bit15,
                          mdec.busy,
                          mdec.input_full,
                          mdec.enable_dma_in,
                          mdec.enable_dma_out,
                          mdec.last_status,
                          mdec.decode_macroblocks,
                          mdec.decode_blocks,
                          mdec.decode_stop_reason,
                          mdec.decode_input_pos,
                          mdec.decode_input_end,
                          mdec.dma_in_words,
                          mdec.dma_out_words,
                          mdec.dma_read_underflows};
}

u64 mdec_debug_get_event_total() { return mdec_trace_seq; }

// Copies events numbered from `first` up to but not including `end`, oldest first, and returns how
// many. Numbers already overwritten are skipped: with a total ten past the ring's capacity,
// copying starts at 10 at the earliest. An empty or future range gives 0.
u32 mdec_debug_copy_events(u64 first, u64 end, MdecTraceEvent *out, u32 capacity) {
    if (!out || capacity == 0) return 0;
    const u64 total = mdec_trace_seq;
    const u64 oldest = total > MDEC_TRACE_CAPACITY ? total - MDEC_TRACE_CAPACITY : 0;
    u64 s = first > oldest ? first : oldest;
    const u64 stop = end < total ? end : total;
    u32 copied = 0;
    // Event s lives in slot s modulo the capacity, so a range may run over the ring's end.
    for (; s < stop && copied < capacity; ++s) out[copied++] = mdec_trace[s % MDEC_TRACE_CAPACITY];
    return copied;
}

void mdec_debug_clear() {
    std::memset(mdec_trace, 0, sizeof mdec_trace);
    mdec_trace_seq = 0;
}
