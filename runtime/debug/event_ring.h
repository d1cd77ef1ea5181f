// The device event ring: interrupt, DMA and queue events of the devices with
// the interrupt registers and where the guest stood. Always on; written and
// read on the emulation thread.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "psx_types.h"

struct EventRingRecord {
    u64 seq;
    u64 cycle;
    u32 pc;    // last guest store PC
    u32 func;  // compiled function being run
    u32 ovl;   // native overlay load in progress, 0 for none
    u32 istat, imask;
    u32 aux;
    u16 kind;
    u8 mode;  // 1 static, 2 native overlay load, 3 interpreter
    u8 detail;
};
static_assert(sizeof(EventRingRecord) == 48);

inline constexpr u32 EVENT_RING_CAPACITY = 65536;

void event_ring_record(int kind, int detail);
void event_ring_record_aux(int kind, int detail, s32 aux);
void event_ring_clear();
u64 event_ring_total();
// The newest count records (256 when count <= 0) as {"total":N,"events":[...]};
// a record is added only while the text is shorter than size - 600. Returns the length.
int event_ring_dump_json(char *buffer, std::size_t size, int count);
// The newest 65536 records (all when fewer) as a JSON array, one record a
// line, handed to `sink` as it is made, so the text is never held whole; it
// stops once the sink answers false. The number of records.
int event_ring_write_text(const std::function<bool(std::string_view)> &sink);
const char *event_ring_kind_name(u32 kind);
const char *event_ring_mode_name(u32 mode);
