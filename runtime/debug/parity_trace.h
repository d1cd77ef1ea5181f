// The parity trace: follows a guest thread through dispatches and yields,
// reads watched guest words at each event and remembers who last wrote each
// of them; a trigger address freezes it. Two runs compare event by event.
// Everything runs on the emulation thread.
#pragma once

#include "psx_types.h"

struct CPUState;

inline constexpr u32 PARITY_WATCH_SLOTS = 6;
inline constexpr u32 PARITY_TRACE_CAPACITY = 131072;

struct ParityTraceRecord {
    u64 seq;
    u32 frame;
    u32 kind;
    u64 cycle;
    u32 cur_tcb;
    u32 pc, ra, sp;
    u32 epc;     // read records: the address read
    u32 state;
    u32 target;  // read records: the value read
    u32 w[PARITY_WATCH_SLOTS];
    u32 wwpc[PARITY_WATCH_SLOTS];
    u64 wwcy[PARITY_WATCH_SLOTS];
    u32 wwf[PARITY_WATCH_SLOTS];
    u32 wwt[PARITY_WATCH_SLOTS];
};

enum ParityKind : u32 {
    PARITY_DISPATCH = 0,
    PARITY_CHANGETHREAD = 1,
    PARITY_RFE = 2,
    PARITY_YIELD = 3,
    PARITY_SAVE = 4,
    PARITY_RESTORE = 5,
    PARITY_TRIGGER = 6,
};

using ParityReadWord = u32 (*)(CPUState *context, u32 address);

// count is clamped to 0..6; a null watch gives none. Clears the last writers
// and the read ring's sequence.
void parity_trace_config(u32 tcb, u32 trigger, u32 epc_off, u32 state_off, const u32 *watch, int count);
// While armed and not frozen the core's dispatch, yield and store hooks point
// here; otherwise they are empty, so a store pays one test.
void parity_trace_arm(int on);
int parity_trace_is_armed();
int parity_trace_is_frozen();
u64 parity_trace_total();
u64 parity_trace_reads_total();
// Empties both rings, the frozen flag and the last writers; configuration and arming stay.
void parity_trace_reset();
void parity_trace_record(int kind, u32 pc, u32 ra, u32 sp, u32 target, ParityReadWord read_word, CPUState *context);
// Every guest store: size 1, 2 or 4 (0 counts as 1).
void parity_trace_note_write(u32 address, u32 size, u32 writer_pc);
void parity_trace_note_read(u32 address, u32 value, u32 pc);
// The newest min(max, total, capacity) records, oldest first; their number.
u32 parity_trace_get(ParityTraceRecord *out, u32 max);
u32 parity_trace_reads_get(ParityTraceRecord *out, u32 max);
const char *parity_kind_str(u32 kind);
