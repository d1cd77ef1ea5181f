// The movie decoder: run-length-coded DCT blocks in through the data port or
// DMA channel 0, pixels out through the data port or DMA channel 1. A command
// runs to completion when its last parameter arrives; its output waits in a
// buffer that reads drain.
#pragma once

#include "psx_types.h"

struct PsxDevicePorts;

// Guest side (memory map and DMA controller).
u32 mdec_read(u32 address);
void mdec_write(u32 address, u32 value);
int mdec_dma_write_ready();
int mdec_dma_read_ready();
void mdec_dma_write_word(u32 word);
u32 mdec_dma_write_words(const u32 *words, u32 count);
u32 mdec_dma_read_word();
u32 mdec_dma_read_words(u32 *destination, u32 count);
void mdec_debug_dma_in_start(u32 address);
void mdec_debug_dma_in_end(u32 address, u32 words);
void mdec_debug_dma_out_start(u32 address);
void mdec_debug_dma_out_end(u32 address, u32 words);

// Host side.
u32 mdec_get_decode_count();
// 1 when a colour decode ended at most units x 10 ms (plus half a unit) ago.
int mdec_recently_active(u32 units);
// Cycles since the last colour decode; -1 when none (or the clock went back).
s64 mdec_color_age_cycles();

// Start-up reset with the self-check of the fast decoding paths; a mismatch
// ends the run through the fatal halt.
void mdec_init();

// The savestate section (little-endian, version 2; version 1 is read too).
u32 mdec_snapshot_bytes();
void mdec_snapshot_write(u8 *destination);
int mdec_snapshot_validate(const u8 *data, u32 size);
int mdec_snapshot_read(const u8 *data, u32 size);

struct MdecDebugState {
    u32 command;
    u32 expected_halfwords;
    u32 input_count;
    u32 output_size;
    u32 output_pos;
    u32 output_depth;
    u32 output_signed;
    u32 output_bit15;
    u32 busy;
    u32 input_full;
    u32 enable_dma_in;
    u32 enable_dma_out;
    u32 last_status;
    u32 decode_macroblocks;
    u32 decode_blocks;
    u32 decode_stop_reason;
    u32 decode_input_pos;
    u32 decode_input_end;
    u32 dma_in_words;
    u32 dma_out_words;
    u32 dma_read_underflows;
};
static_assert(sizeof(MdecDebugState) == 21 * 4);

struct MdecTraceEvent {
    u64 seq;
    u32 frame;
    u32 kind;  // 1 reset ... 11 read underflow
    u32 value;
    u32 command;
    u32 input_count;
    u32 expected_halfwords;
    u32 output_size;
    u32 output_pos;
    u32 decode_macroblocks;
    u32 decode_blocks;
    u32 decode_stop_reason;
    u32 dma_read_underflows;
};

inline constexpr u32 MDEC_TRACE_CAPACITY = 4096;

void mdec_debug_get_state(MdecDebugState *out);
u64 mdec_debug_get_event_total();
u32 mdec_debug_copy_events(u64 first, u64 end, MdecTraceEvent *out, u32 capacity);
void mdec_debug_clear();

// The decoder's entries in the core's port table.
void mdec_fill_ports(PsxDevicePorts *ports);
