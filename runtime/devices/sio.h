// The first serial port (SIO0): the five guest registers at 0x1F801040-4E,
// the paced byte exchange with the controller ports and memory-card slots,
// the device acknowledge and IRQ7, and the port's diagnostic records.
#pragma once

#include "psx_types.h"

inline constexpr u32 SIO_BYTE_CYCLES = 1088;
inline constexpr u32 SIO_ACK_CYCLES = 170;
inline constexpr u32 SIO_SYNC_ACK_CYCLES = SIO_BYTE_CYCLES + SIO_ACK_CYCLES;
inline constexpr u32 SIO_ACK_VISIBLE_READS = 2;
inline constexpr u32 SIO_TICK_QUANTUM = 64;
inline constexpr u64 SIO_CARD_HOLD_LIMIT_CYCLES = 5644800;
inline constexpr u32 SIO_RING_ENTRIES = 1u << 20;
inline constexpr u32 SIO_DEBUG_POLL_PERIOD = 1024;

inline constexpr u32 SIO_ADDR_DATA = 0x1F801040u;
inline constexpr u32 SIO_ADDR_STAT = 0x1F801044u;
inline constexpr u32 SIO_ADDR_MODE = 0x1F801048u;
inline constexpr u32 SIO_ADDR_CTRL = 0x1F80104Au;
inline constexpr u32 SIO_ADDR_BAUD = 0x1F80104Eu;

// Which device takes the bytes of the current exchange.
enum SioDevice : int { SIO_DEVICE_NONE = 0, SIO_DEVICE_PAD = 1, SIO_DEVICE_CARD = 2 };

struct SioTraceEntry {
    u32 seq;
    u8 byte;
    u8 reply;
    u8 mc_state_before;
    u8 mc_state_after;
    u8 device_before;
    u8 device_after;
    u16 ctrl;
    u32 func_addr;
    u8 card_abort;
    u8 irq_countdown;
    u8 in_exception;
    u8 ram_7514;
    u32 cop0_status;
    u8 slot0_state;
    u8 slot1_state;
};
static_assert(sizeof(SioTraceEntry) == 28);

struct SioIrqEntry {
    u32 seq;
    u32 byte_seq;
    u32 i_stat_before;
    u32 i_stat_after;
    u32 mc_state;
    u32 active_device;
    u32 ctrl;
    u32 func_addr;
    u32 ram_7514;
    u8 source;  // 1 card, 2 pad or other
    u8 slot;
    u8 delay;
};
static_assert(sizeof(SioIrqEntry) == 40);

struct SioPaceState {
    u64 words[16];
};
static_assert(sizeof(SioPaceState) == 128);

// Burst statistics are not kept; the record reads as zeros.
struct SioBurstStats {
    u64 calls;
    u64 iterations;
    u64 max_iterations;
    u64 breaks_by_reason[8];
    u64 last_iterations;
    u64 last_break_reason;
};

// Diagnostics the port reports to (debug server, event ring); empty = off.
// `state` of the traffic hook: shift active, byte buffered, ACK pending, ACK
// remaining, bus owner, bus byte index, active device, card state, pad state,
// selected slot, timing active.
struct SioDebugHooks {
    void (*debug_server_poll)();
    void (*starvation_ring_record)(u32 kind, u32 byte, u32 value, u32 ctrl, u32 stat, const u32 state[11]);
    void (*event_ring_record_aux)(int kind, int sub, s32 value);
    // The card side's watches: stores of a sector byte just read, completed reads.
    void (*card_data_writes_arm)(u32 byte, u32 card_state, u32 data_index, u32 slot);
    void (*card_read_summary_record)(u32 slot, u32 command, u32 sector, u32 checksum, u32 data_index,
                                     const u8 *data);
    // Every guest register write (width 4).
    void (*log_register_write)(u32 address, u32 value, u32 width);
};
void sio_set_debug_hooks(const SioDebugHooks *hooks);
const SioDebugHooks &sio_debug_hooks();

// A timed transfer or acknowledge is outstanding.
extern int g_sio_timing_active;

void sio_init();

// Guest register access.
u32 sio_read(u32 address);
void sio_write(u32 address, u32 value);

// Time.
void sio_pace_walk(u32 cycles);
void sio_advance(u32 cycles);
void sio_tick(u32 cycles);
void sio_tick_quantum();
u32 sio_cycles_to_irq(u32 i_mask);

// The machine core's, GPU core's and debug server's questions.
int sio_hold_present_for_card();
u32 sio_get_seq();

// Routes one exchanged byte to the pad or card and traces it.
void sio_process_byte(u8 byte);

// What a device handler answers to the byte just exchanged.
void sio_device_reply(u8 reply, int acknowledge);
int sio_selected_slot();
int sio_active_device();
// Port 1 selected and the pad no longer the active device (netplay start).
void sio_pad_bus_release();
u16 sio_peek_stat();
u16 sio_peek_ctrl();
u8 sio_peek_rx_data();
u32 sio_peek_ack_visible_reads();

// Diagnostics.
u32 sio_get_trace(const SioTraceEntry **ring, u32 *index);
u32 sio_get_irq_ring(const SioIrqEntry **ring, u32 *index);
void sio_get_pace_state(SioPaceState *state);
void sio_get_freeze_diag(int *pending, u32 *countdown, u16 *stat, u16 *ctrl, int *card_active);
void sio_get_burst_stats(SioBurstStats *record);
u64 sio_get_advance_called();
u64 sio_get_advance_with_work();
u32 sio_get_tx_writes();
u32 sio_get_tx_gated();
u16 sio_get_last_ctrl_on_tx();

// A restored interrupt countdown, counted in register accesses and ticks;
// only a savestate brings one back.
void sio_restore_irq_countdown(int pending, u32 countdown);

// No multitap is modelled.
void sio_set_multitap(int on);
void sio_set_multitap_port(int on);
int sio_get_multitap();
int sio_get_multitap_port();
int sio_pad_on_multitap(int port);
void sio_set_multitap_analog(int on);
int sio_get_multitap_analog();
