/*
 * Emulates the serial port as a small timed machine: guest register accesses start byte transfers,
 * and passing cycles finish them. A data write starts a shift or fills a one-byte buffer;
 * sio_pace_walk counts the shift down, byte_complete hands the byte to the pad or card, and the
 * device answers through sio_device_reply. If it acknowledged, a second countdown ends in ack_due,
 * which sets the ACK status and may raise the interrupt. The methods share the file-level
 * variables below, so the order of status changes inside a step matters. A deselect or reset
 * through the control register drops a transfer in progress.
 */
#include "sio.h"

#include <cstdlib>
#include <cstring>

#include "cpu_state.h"
#include "memory.h"
#include "psx_cycles.h"
#include "psx_interrupts.h"
#include "psx_memory.h"
#include "psx_ports.h"
#include "sio_card.h"
#include "sio_pad.h"
#include "sio_state.h"

// Gate for sio_advance, which returns at once while this is 0. Code that starts a shift or an
// acknowledge countdown must set it, or sio_advance would not move that countdown.
int g_sio_timing_active = 0;

namespace {

constexpr u16 STAT_TX_READY = 0x0001;
constexpr u16 STAT_RX_READY = 0x0002;
constexpr u16 STAT_TX_IDLE = 0x0004;
constexpr u16 STAT_ACK = 0x0080;
constexpr u16 STAT_IRQ = 0x0200;
constexpr u16 CTRL_TX_ENABLE = 0x0001;
constexpr u16 CTRL_SELECT = 0x0002;
constexpr u16 CTRL_ACKNOWLEDGE = 0x0010;
constexpr u16 CTRL_RESET = 0x0040;
constexpr u16 CTRL_ACK_IRQ_ENABLE = 0x1000;
constexpr u32 SIO_IRQ_BIT = 7;
constexpr int EVENT_DEVICE_SIO = 28;

// Who the first byte after a select was addressed to. It is decided when the byte is written,
// while active_device changes only when a byte has been exchanged, so the two can differ for the
// length of a shift.
enum BusOwner : int { BUS_NONE = 0, BUS_CARD = 1, BUS_PAD = 2, BUS_OTHER = 3 };

// What the traffic hook is told about.
enum Traffic : u32 {
    TRAFFIC_DATA_WRITE = 1,
    TRAFFIC_DATA_READ = 2,
    TRAFFIC_STAT_CHANGE = 3,
    TRAFFIC_CTRL_WRITE = 4,
    TRAFFIC_MODE_WRITE = 5,
    TRAFFIC_BAUD_WRITE = 6,
    TRAFFIC_SHIFT_STARTED = 7,
    TRAFFIC_BUFFERED = 8,
    TRAFFIC_DROPPED_BUSY = 9,
    TRAFFIC_BYTE_COMPLETE = 10,
    TRAFFIC_ACK_DELIVERED = 11,
    TRAFFIC_SELECT = 12,
    TRAFFIC_DESELECT = 13,
    TRAFFIC_RESET = 14,
};

// A copy of the caller's table. A null member means that diagnostic is off, so each use tests its
// pointer first.
SioDebugHooks s_sio_hooks{};

// Registers.
u8 sio_tx_data = 0;
u8 sio_rx_data = 0xFF;
// 0x0005 is STAT_TX_READY | STAT_TX_IDLE: nothing being sent, nothing received. Reset and sio_init
// return to the same value.
u16 sio_stat = 0x0005;
u16 sio_ctrl = 0;
u16 sio_mode = 0;
u16 sio_baud = 0;

// Routing.
int active_device = SIO_DEVICE_NONE;
int selected_slot = 0;
// Answer channel from sio_device_reply back to the exchange code: cleared by sio_process_byte
// before routing, and read right after it to decide whether an acknowledge is due.
int s_byte_acked = 0;

// Pacing.
int sio_shift_active = 0;
u32 sio_shift_remaining = 0;
u8 sio_shift_byte = 0;
int sio_shift_ack_irq_en = 0;
// The one waiting byte behind the shifting one. Its acknowledge-interrupt setting is kept with it,
// because the control register may change before its turn comes.
int sio_tx_buffered = 0;
u8 sio_tx_buffer = 0;
int sio_tx_buffer_ack_irq_en = 0;
int sio_pending_ack = 0;
u32 sio_ack_remaining = 0;
int sio_pending_ack_irq_en = 0;
// Status reads left before STAT_ACK drops by itself.
u32 sio_ack_visible_reads = 0;
int sio_bus_owner = BUS_NONE;
u32 sio_bus_byte_index = 0;

// A countdown apart from the paced acknowledge. The byte exchange does not arm it; it is set by
// sio_restore_irq_countdown or sio_core_snap_put and lowered by step_countdown.
int sio_irq_pending = 0;
u32 sio_irq_countdown = 0;
// This and the next four fields are the context of the last exchanged byte. They are latched when
// the byte completes, because the interrupt follows later and the live state may have moved on by
// then.
u8 sio_irq_pending_source = 0;
u8 sio_irq_pending_delay = 0;
u8 sio_irq_pending_slot = 0;
u32 sio_irq_pending_mc_state = 0;
u32 sio_irq_pending_byte_seq = 0;

// The synchronous pad mode: -1 until the environment has been read.
int s_pad_sync_rx = -1;

u64 s_pace_ack_fires = 0;
u64 s_pace_shift_completes = 0;
u64 s_pace_tx_writes_buffered = 0;
u64 s_pace_tx_writes_dropped_busy = 0;
u64 s_pace_tx_buffer_promoted = 0;
u64 s_pace_tx_buffer_promoted_during_card = 0;
u64 s_pace_pad_byte_processed_in_card_data = 0;
u64 s_sio_advance_called = 0;
u64 s_sio_advance_with_work = 0;
u32 sio_tx_writes = 0;
u32 sio_tx_gated = 0;
u32 sio_debug_poll_counter = 0;
u16 sio_last_ctrl_on_tx = 0;
// 0xFFFF differs from the initial status 0x0005, so the first status read is reported as a change.
u16 s_last_stat_observed = 0xFFFF;

// Diagnostic rings: static, never allocated.
SioTraceEntry sio_trace_buf[SIO_RING_ENTRIES];
u32 sio_trace_idx = 0;
u32 sio_trace_seq = 0;
SioIrqEntry sio_irq_buf[SIO_RING_ENTRIES];
u32 sio_irq_idx = 0;
u32 sio_irq_seq = 0;

int s_multitap_analog_hack = 0;

// Presentation hold while a card command is in progress.
int s_hold_armed = 0;
// The byte sequence number and the cycle at which the card was last seen to make progress; see
// sio_hold_present_for_card.
u32 s_hold_seq = 0;
u64 s_hold_cycle = 0;

u8 guest_ram_7514() {
    const u8 *ram = memory_get_ram_ptr();
    return ram ? ram[0x7514] : 0;
}

void log_traffic(u32 kind, u32 byte, u32 value) {
    if (!s_sio_hooks.starvation_ring_record) [[likely]]
        return;
    // The order is the contract with the hook, listed at SioDebugHooks; a change here must be made
    // there and in the hook's reader too.
    const u32 state[11] = {u32(sio_shift_active),     u32(sio_tx_buffered),          u32(sio_pending_ack),
                           sio_ack_remaining,         u32(sio_bus_owner),            sio_bus_byte_index,
                           u32(active_device),        sio_card_live_state(),         sio_pad_exchange_state(),
                           u32(selected_slot),        u32(g_sio_timing_active)};
    s_sio_hooks.starvation_ring_record(kind, byte, value, sio_ctrl, sio_stat, state);
}

void record_event(int kind, s32 value) {
    if (s_sio_hooks.event_ring_record_aux) s_sio_hooks.event_ring_record_aux(kind, EVENT_DEVICE_SIO, value);
}

// Runs on each guest register access, so a guest spinning on the port still lets the debug server
// work. The counter moves even without a hook; with the period of 1024 the first poll falls on
// access 1024.
void note_access() {
    if (++sio_debug_poll_counter % SIO_DEBUG_POLL_PERIOD == 0 && s_sio_hooks.debug_server_poll) s_sio_hooks.debug_server_poll();
}

// Reads the interrupt status on both sides of the raise, so the ring entry shows whether the bit
// was already pending. The byte details come from the latched context, while ctrl and
// active_device are the live values.
void raise_irq7(u32 source_flag, u8 source) {
    const u32 before = g_i_stat;
    psx_irq_raise(SIO_IRQ_BIT, source_flag);
    SioIrqEntry &e = sio_irq_buf[sio_irq_idx];
    e.seq = sio_irq_seq;
    e.byte_seq = sio_irq_pending_byte_seq;
    e.i_stat_before = before;
    e.i_stat_after = g_i_stat;
    e.mc_state = sio_irq_pending_mc_state;
    e.active_device = u32(active_device);
    e.ctrl = sio_ctrl;
    e.func_addr = g_debug_current_func_addr;
    e.ram_7514 = guest_ram_7514();
    e.source = source;
    e.slot = sio_irq_pending_slot;
    e.delay = sio_irq_pending_delay;
    // The mask wraps the index because the ring size is a power of two: 0xFFFFF + 1 = 0x100000,
    // and masked with 0xFFFFF that is 0.
    sio_irq_idx = (sio_irq_idx + 1) & (SIO_RING_ENTRIES - 1);
    ++sio_irq_seq;
}

// Delivers acknowledge and interrupt together and does not look at CTRL_ACK_IRQ_ENABLE, unlike
// ack_due. The flag value 1 marks this path, where ack_due passes 0.
void fire_restored_countdown() {
    sio_stat |= STAT_TX_READY | STAT_TX_IDLE | STAT_ACK | STAT_IRQ;
    sio_irq_pending = 0;
    sio_ack_visible_reads = SIO_ACK_VISIBLE_READS;
    record_event(10, 1);
    raise_irq7(1, sio_irq_pending_source);
}

// One step per call, whatever the number of cycles: sio_tick(500) lowers the count by 1, not by
// 500.
void step_countdown() {
    if (sio_irq_pending && sio_irq_countdown > 0) [[unlikely]] {
        if (--sio_irq_countdown == 0) fire_restored_countdown();
    }
}

// Must run after sio_process_byte, which advances sio_trace_seq; only then is the sequence number
// minus one the byte that caused the interrupt.
void latch_irq_context(u8 source) {
    sio_irq_pending_source = source;
    sio_irq_pending_delay = u8(SIO_ACK_CYCLES);
    sio_irq_pending_slot = u8(selected_slot);
    sio_irq_pending_mc_state = sio_card_live_state();
    sio_irq_pending_byte_seq = sio_trace_seq - 1;  // the byte just routed
}

// Drops the shift, the waiting byte and the acknowledge. The byte values may stay stale because
// they are read only while their flags are set. Status bits, bus owner and g_sio_timing_active are
// left to the caller.
void clear_pacing() {
    sio_shift_active = 0;
    sio_shift_remaining = 0;
    sio_tx_buffered = 0;
    sio_pending_ack = 0;
    sio_ack_remaining = 0;
    sio_pending_ack_irq_en = 0;
}

// An empty bus reads as 0xFF. s_byte_acked stays 0, so no acknowledge countdown and no interrupt
// follow.
void no_device_answers() {
    sio_stat |= STAT_TX_READY | STAT_TX_IDLE;
    sio_rx_data = 0xFF;
}

// The first byte of an exchange (or of one handed back by a finished card command).
void route_first_byte(u8 byte) {
    // Bit 13 of the control register picks the port: 0x1003 gives slot 0, 0x3003 gives slot 1. It
    // is sampled here only, so changing the bit in the middle of an exchange does not move it to
    // the other slot.
    selected_slot = (sio_ctrl >> 13) & 1;
    if (byte == 0x01) {
        sio_card_pad_takes_bus();
        active_device = SIO_DEVICE_PAD;
        pad_process_byte(byte);
        return;
    }
    // A zero result means the card side did not take the byte. active_device is already
    // SIO_DEVICE_NONE on entry, so the next byte is again treated as a first byte.
    if (sio_card_route_first(byte, selected_slot)) {
        active_device = SIO_DEVICE_CARD;
        return;
    }
    no_device_answers();
}

// End of a shift. The device is asked first, then the acknowledge is scheduled, and only then does
// a waiting byte start, so the next shift and this byte's acknowledge run side by side.
void byte_complete() {
    const u8 byte = sio_shift_byte;
    log_traffic(TRAFFIC_BYTE_COMPLETE, byte, sio_rx_data);
    if (byte == 0x01 && sio_card_in_sector_data()) ++s_pace_pad_byte_processed_in_card_data;
    sio_process_byte(byte);
    ++s_pace_shift_completes;
    sio_shift_active = 0;
    latch_irq_context(active_device == SIO_DEVICE_CARD ? 1 : 2);
    // sio_device_reply has set STAT_ACK at once. It is taken back here so that the guest sees it
    // only when ack_due runs, SIO_ACK_CYCLES later.
    sio_stat &= u16(~STAT_ACK);
    if (s_byte_acked) {
        sio_pending_ack = 1;
        sio_ack_remaining = SIO_ACK_CYCLES;
        sio_pending_ack_irq_en = sio_shift_ack_irq_en;
    }
    // The waiting byte moves into the shifter with a full byte time and its own interrupt setting.
    // The return keeps g_sio_timing_active set, since a shift is running again.
    if (sio_tx_buffered) {
        sio_shift_byte = sio_tx_buffer;
        sio_shift_remaining = SIO_BYTE_CYCLES;
        sio_shift_ack_irq_en = sio_tx_buffer_ack_irq_en;
        sio_shift_active = 1;
        sio_tx_buffered = 0;
        sio_stat |= STAT_RX_READY | STAT_TX_IDLE;
        ++sio_bus_byte_index;
        ++s_pace_tx_buffer_promoted;
        if (sio_bus_owner == BUS_CARD) ++s_pace_tx_buffer_promoted_during_card;
        return;
    }
    sio_stat |= STAT_TX_READY | STAT_RX_READY | STAT_TX_IDLE;
    // With an acknowledge still outstanding the gate stays open, or sio_advance would never reach
    // ack_due.
    if (!sio_pending_ack) g_sio_timing_active = 0;
}

// Sets the acknowledge at the end of its delay and raises the interrupt if it is wanted.
void ack_due() {
    sio_stat |= STAT_ACK;
    sio_pending_ack = 0;
    sio_ack_visible_reads = SIO_ACK_VISIBLE_READS;
    log_traffic(TRAFFIC_ACK_DELIVERED, 0, sio_stat);
    // The interrupt is raised if it was enabled when the byte was written or is enabled now, so a
    // guest may set the bit between writing the byte and the acknowledge.
    if (!sio_pending_ack_irq_en && !(sio_ctrl & CTRL_ACK_IRQ_ENABLE)) return;
    sio_stat |= STAT_IRQ;
    sio_pending_ack_irq_en = 0;
    record_event(10, 0);
    sio_card_note_irq(sio_irq_pending_source == 1 || active_device == SIO_DEVICE_CARD);
    raise_irq7(0, sio_irq_pending_source);
    ++s_pace_ack_fires;
    // A byte promoted from the buffer may still be shifting here; the gate closes only when
    // nothing is left to time.
    if (!sio_shift_active && !sio_tx_buffered && !sio_pending_ack) g_sio_timing_active = 0;
}

bool sync_mode_takes(u8 byte) {
    // The environment is read on the first call and the answer kept, so later changes to the
    // variable have no effect. Only the first character counts.
    if (s_pad_sync_rx < 0) {
        const char *v = std::getenv("PSX_SIO_PAD_SYNC_RX");
        s_pad_sync_rx = (v && v[0] == '1') ? 1 : 0;
    }
    // An exchange that already belongs to the card stays on the paced path, even with the
    // synchronous mode on.
    if (!s_pad_sync_rx || active_device == SIO_DEVICE_CARD) return false;
    return active_device == SIO_DEVICE_PAD || byte == 0x01 || sio_bus_owner == BUS_PAD;
}

// The pad answers at once; only the acknowledge keeps a delay.
void sync_exchange(u8 byte) {
    ++sio_bus_byte_index;
    // Any paced transfer is dropped first, so its byte cannot complete in the middle of the
    // immediate exchange.
    clear_pacing();
    sio_bus_owner = BUS_PAD;
    const u16 stat_before = sio_stat;
    sio_process_byte(byte);
    int armed = 0;
    if (s_byte_acked && (sio_ctrl & CTRL_ACK_IRQ_ENABLE)) {
        // Undoes the transmit and acknowledge bits the reply has just set. STAT_RX_READY is not
        // touched, so the answer can be read at once while the acknowledge is still pending.
        sio_stat &= u16(~(STAT_TX_READY | STAT_TX_IDLE | STAT_ACK));
        sio_pending_ack = 1;
        // A byte time plus the acknowledge delay, 1088 + 170 = 1258 cycles, so the interrupt
        // arrives as late as it would after a paced byte.
        sio_ack_remaining = SIO_SYNC_ACK_CYCLES;
        sio_pending_ack_irq_en = 1;
        g_sio_timing_active = 1;
        record_event(9, s32(SIO_SYNC_ACK_CYCLES));
        latch_irq_context(2);
        armed = 1;
    } else {
        sio_stat |= STAT_TX_READY | STAT_TX_IDLE;
    }
    sio_card_arm_audit_record(active_device, sio_ctrl, stat_before, sio_stat, armed, sio_irq_countdown);
}

void data_write(u8 byte) {
    ++sio_tx_writes;
    sio_tx_data = byte;
    sio_last_ctrl_on_tx = sio_ctrl;
    sio_card_note_data_write(byte, sio_ctrl);
    log_traffic(TRAFFIC_DATA_WRITE, byte, 0);
    // With the transmitter off the byte is recorded and counted but goes no further; it is not
    // kept for a later enable.
    if (!(sio_ctrl & CTRL_TX_ENABLE)) {
        ++sio_tx_gated;
        return;
    }
    if (sync_mode_takes(byte)) [[unlikely]] {
        sync_exchange(byte);
        return;
    }
    // The first byte after a select is the address: 0x81 for the card, 0x01 for the pad.
    if (sio_bus_byte_index == 0) sio_bus_owner = byte == 0x81 ? BUS_CARD : byte == 0x01 ? BUS_PAD : BUS_OTHER;
    ++sio_bus_byte_index;
    const int ack_irq_en = (sio_ctrl & CTRL_ACK_IRQ_ENABLE) ? 1 : 0;
    // One byte shifts and one may wait. Three writes in quick succession therefore start the
    // first, buffer the second and drop the third.
    if (sio_shift_active) {
        if (sio_tx_buffered) {
            ++s_pace_tx_writes_dropped_busy;
            log_traffic(TRAFFIC_DROPPED_BUSY, byte, 0);
            return;
        }
        sio_tx_buffer = byte;
        sio_tx_buffered = 1;
        sio_tx_buffer_ack_irq_en = ack_irq_en;
        sio_stat &= u16(~STAT_TX_IDLE);
        ++s_pace_tx_writes_buffered;
        log_traffic(TRAFFIC_BUFFERED, byte, 0);
        return;
    }
    sio_shift_byte = byte;
    sio_stat &= u16(~(STAT_TX_READY | STAT_TX_IDLE));
    sio_shift_ack_irq_en = ack_irq_en;
    sio_shift_remaining = SIO_BYTE_CYCLES;
    sio_shift_active = 1;
    g_sio_timing_active = 1;
    log_traffic(TRAFFIC_SHIFT_STARTED, byte, SIO_BYTE_CYCLES);
}

// Back to the idle port. sio_ctrl ends as 0, so the value that carried the reset bit does not read
// back. The last received byte and selected_slot are left as they were.
void port_reset() {
    sio_card_on_reset();
    sio_mode = 0;
    sio_ctrl = 0;
    sio_baud = 0;
    sio_stat = 0x0005;
    sio_pad_exchange_idle();
    active_device = SIO_DEVICE_NONE;
    sio_irq_pending = 0;
    sio_irq_countdown = 0;
    sio_ack_visible_reads = 0;
    clear_pacing();
    sio_bus_owner = BUS_NONE;
    sio_bus_byte_index = 0;
    g_sio_timing_active = 0;
    log_traffic(TRAFFIC_RESET, 0, 0);
}

// Compares the old and new values to act on edges: losing the transmit enable, gaining the select,
// losing the select. Rewriting the same value triggers none of these.
void ctrl_write(u16 value) {
    const u16 old = sio_ctrl;
    sio_ctrl = value;
    log_traffic(TRAFFIC_CTRL_WRITE, 0, value);
    // Clears what has already been delivered. An acknowledge still counting down is not cancelled
    // and sets the bits again when it is due.
    if (value & CTRL_ACKNOWLEDGE) {
        sio_stat &= u16(~(STAT_ACK | STAT_IRQ));
        sio_ack_visible_reads = 0;
    }
    // Reset wins over the rest of the value: port_reset has cleared the registers, and the edge
    // checks below are skipped.
    if (value & CTRL_RESET) {
        port_reset();
        return;
    }
    // Turning the transmitter off cuts a running transfer, but active_device stays, so the device
    // can go on with the next byte. The bus owner and byte index survive only if select is held in
    // both values, as in 0x1003 to 0x1002.
    if ((old & CTRL_TX_ENABLE) && !(value & CTRL_TX_ENABLE) && (sio_shift_active || sio_tx_buffered || sio_pending_ack)) {
        clear_pacing();
        sio_stat |= STAT_TX_READY | STAT_TX_IDLE;
        g_sio_timing_active = 0;
        if (!((old & CTRL_SELECT) && (value & CTRL_SELECT))) {
            sio_bus_owner = BUS_NONE;
            sio_bus_byte_index = 0;
        }
    }
    // A new select starts the byte index at 0, which makes the next written byte name the bus
    // owner.
    if (!(old & CTRL_SELECT) && (value & CTRL_SELECT)) {
        sio_bus_owner = BUS_NONE;
        sio_bus_byte_index = 0;
        log_traffic(TRAFFIC_SELECT, 0, value);
    }
    // The card side is told while active_device still shows whether a card was being addressed, so
    // that call must stay ahead of the switch to SIO_DEVICE_NONE.
    if ((old & CTRL_SELECT) && !(value & CTRL_SELECT)) {
        // An unfinished card command does not survive a deselect.
        sio_card_on_deselect(active_device == SIO_DEVICE_CARD);
        sio_stat |= STAT_TX_READY | STAT_TX_IDLE;
        sio_pad_exchange_idle();
        active_device = SIO_DEVICE_NONE;
        clear_pacing();
        sio_bus_owner = BUS_NONE;
        sio_bus_byte_index = 0;
        g_sio_timing_active = 0;
        log_traffic(TRAFFIC_DESELECT, 0, value);
    }
}

// Logs only a status that differs from the last one read, which keeps polling loops from flooding
// the hook.
u16 stat_read() {
    const u16 value = sio_stat;
    if (value != s_last_stat_observed) {
        log_traffic(TRAFFIC_STAT_CHANGE, 0, value);
        s_last_stat_observed = value;
    }
    // The value was copied before this, so with a count of 2 the first and second reads both show
    // STAT_ACK and the third does not.
    if (sio_ack_visible_reads > 0 && --sio_ack_visible_reads == 0) sio_stat &= u16(~STAT_ACK);
    return value;
}

// Reading clears STAT_RX_READY but not the byte: there is no receive queue, and a second read
// returns the same value until another reply replaces it.
u8 data_read() {
    const u8 value = sio_rx_data;
    sio_stat &= u16(~STAT_RX_READY);
    if (active_device == SIO_DEVICE_CARD && sio_card_in_sector_data()) sio_card_note_data_read(value);
    log_traffic(TRAFFIC_DATA_READ, value, 0);
    return value;
}

}  // namespace

void sio_set_debug_hooks(const SioDebugHooks *hooks) { s_sio_hooks = hooks ? *hooks : SioDebugHooks{}; }

const SioDebugHooks &sio_debug_hooks() { return s_sio_hooks; }

// Resets the port and both device sides. The diagnostic rings, their sequence numbers, the
// counters and the cached synchronous-mode choice carry on across it.
void sio_init() {
    sio_tx_data = 0;
    sio_rx_data = 0xFF;
    sio_stat = 0x0005;
    sio_mode = 0;
    sio_ctrl = 0;
    sio_baud = 0;
    sio_pad_power_on();
    sio_card_init();
    active_device = SIO_DEVICE_NONE;
    selected_slot = 0;
    sio_irq_pending = 0;
    sio_irq_countdown = 0;
    sio_ack_visible_reads = 0;
    clear_pacing();
    sio_bus_owner = BUS_NONE;
    sio_bus_byte_index = 0;
    g_sio_timing_active = 0;
    s_hold_armed = 0;
}

u32 sio_read(u32 address) {
    note_access();
    // Stepped before the register is read, so a countdown that ends on this access already shows
    // in the status it returns.
    step_countdown();
    switch (address) {
        case SIO_ADDR_DATA: return data_read();
        case SIO_ADDR_STAT: return stat_read();
        case SIO_ADDR_MODE: return sio_mode;
        case SIO_ADDR_CTRL: return sio_ctrl;
        case SIO_ADDR_BAUD: return sio_baud;
        default: return 0;
    }
}

void sio_write(u32 address, u32 value) {
    note_access();
    if (s_sio_hooks.log_register_write) [[unlikely]] s_sio_hooks.log_register_write(address, value, 4);
    switch (address) {
        case SIO_ADDR_DATA: data_write(u8(value)); break;
        case SIO_ADDR_MODE:
            sio_mode = u16(value);
            log_traffic(TRAFFIC_MODE_WRITE, 0, sio_mode);
            break;
        case SIO_ADDR_CTRL: ctrl_write(u16(value)); break;
        case SIO_ADDR_BAUD:
            sio_baud = u16(value);
            log_traffic(TRAFFIC_BAUD_WRITE, 0, sio_baud);
            break;
        default: break;
    }
    // Stepped after the write has taken effect, so a control reset cancels a restored countdown
    // before it could fire on the same access.
    step_countdown();
}

// Chooses the device, lets it answer, then traces the state on both sides of the exchange. An
// active device gets the byte directly; otherwise the byte is treated as an address.
void sio_process_byte(u8 byte) {
    const u8 mc_before = sio_card_live_state();
    const u8 device_before = u8(active_device);
    const u32 aborts_before = sio_get_mc_abort_count();
    s_byte_acked = 0;
    if (active_device == SIO_DEVICE_PAD) {
        pad_process_byte(byte);
    } else if (active_device == SIO_DEVICE_CARD) {
        // Zero means the card command is over and the byte was not consumed. It is routed again as
        // a first byte, so 0x01 can reach the pad without a deselect in between.
        if (!sio_card_route_active(byte)) {
            active_device = SIO_DEVICE_NONE;
            route_first_byte(byte);
        }
    } else {
        route_first_byte(byte);
    }
    SioTraceEntry &e = sio_trace_buf[sio_trace_idx];
    e.seq = sio_trace_seq;
    e.byte = byte;
    e.reply = sio_rx_data;
    e.mc_state_before = mc_before;
    e.mc_state_after = sio_card_live_state();
    e.device_before = device_before;
    e.device_after = u8(active_device);
    e.ctrl = sio_ctrl;
    e.func_addr = g_debug_current_func_addr;
    e.card_abort = sio_get_mc_abort_count() != aborts_before ? 1 : 0;
    // The field is 8 bits wide, so the countdown is capped: 300 is stored as 255, not as 44.
    e.irq_countdown = u8(sio_irq_countdown > 255 ? 255 : sio_irq_countdown);
    e.in_exception = psx_get_in_exception() ? 1 : 0;
    e.ram_7514 = guest_ram_7514();
    e.cop0_status = g_psx_debug_cpu ? g_psx_debug_cpu->cop0[PSX_COP0_SR] : 0;
    e.slot0_state = sio_card_saved_state(0);
    e.slot1_state = sio_card_saved_state(1);
    sio_trace_idx = (sio_trace_idx + 1) & (SIO_RING_ENTRIES - 1);
    ++sio_trace_seq;
}

// Called by a device while sio_process_byte is routing to it. The reply is placed at once; the
// paced path then withdraws the ACK bit and delivers it after its delay.
void sio_device_reply(u8 reply, int acknowledge) {
    sio_rx_data = reply;
    sio_stat |= STAT_TX_READY | STAT_RX_READY | STAT_TX_IDLE;
    if (acknowledge) {
        sio_stat |= STAT_ACK;
        s_byte_acked = 1;
    }
}

int sio_selected_slot() { return selected_slot; }
int sio_active_device() { return active_device; }

void sio_pad_bus_release() {
    selected_slot = 0;
    // Only the pad is let go; a card that is the active device remains so.
    if (active_device == SIO_DEVICE_PAD) active_device = SIO_DEVICE_NONE;
}

// Runs the time span event by event, since a finished byte can start an acknowledge or another
// shift inside the same span. With 1300 cycles and one acknowledged byte just started, the byte
// ends at 1088, the acknowledge comes 170 later, and the remaining 42 cycles find nothing to time.
void sio_pace_walk(u32 cycles) {
    for (;;) {
        const u32 to_shift = sio_shift_active ? sio_shift_remaining : PSX_NO_EVENT;
        const u32 to_ack = sio_pending_ack ? sio_ack_remaining : PSX_NO_EVENT;
        const u32 next = to_shift < to_ack ? to_shift : to_ack;
        if (next == PSX_NO_EVENT) return;
        // Strictly greater, so an event due exactly at the end of the span still fires in this
        // call.
        if (next > cycles) {
            if (sio_shift_active) sio_shift_remaining -= cycles;
            if (sio_pending_ack) sio_ack_remaining -= cycles;
            return;
        }
        cycles -= next;
        if (sio_shift_active) sio_shift_remaining -= next;
        if (sio_pending_ack) sio_ack_remaining -= next;
        // On the same cycle the byte completes before the acknowledge.
        if (sio_shift_active && sio_shift_remaining == 0) byte_complete();
        else ack_due();
    }
}

// The gated way to pass time: it does nothing while the port is idle, and it does not step the
// restored countdown as sio_tick does.
void sio_advance(u32 cycles) {
    if (cycles == 0) return;
    ++s_sio_advance_called;
    if (!g_sio_timing_active) return;
    ++s_sio_advance_with_work;
    sio_pace_walk(cycles);
}

void sio_tick(u32 cycles) {
    if (cycles > 0) sio_pace_walk(cycles);
    step_countdown();
}

void sio_tick_quantum() {
    sio_pace_walk(SIO_TICK_QUANTUM);
    step_countdown();
}

// Cycles until the port may next need attention, or PSX_NO_EVENT while its interrupt is masked. A
// running shift counts too, although its end raises no interrupt itself: whether an acknowledge
// follows is known only once the byte completes. With 500 cycles of shift and 170 of acknowledge
// left, the result is 170.
u32 sio_cycles_to_irq(u32 i_mask) {
    if (!(i_mask & (1u << SIO_IRQ_BIT))) return PSX_NO_EVENT;
    u32 best = PSX_NO_EVENT;
    if (sio_irq_pending && sio_irq_countdown > 0) best = sio_irq_countdown;
    if (g_sio_timing_active) {
        if (sio_pending_ack && sio_ack_remaining > 0 && sio_ack_remaining < best) best = sio_ack_remaining;
        if (sio_shift_active && sio_shift_remaining > 0 && sio_shift_remaining < best) best = sio_shift_remaining;
    }
    return best;
}

// Answers 1 while a card command is making progress. A new byte restarts the time limit, and the
// end of the command disarms it.
int sio_hold_present_for_card() {
    if (!sio_card_protocol_active()) {
        s_hold_armed = 0;
        return 0;
    }
    const u32 seq = sio_trace_seq;
    const u64 now = psx_get_cycle_count();
    // No byte has moved since the last mark. The mark is not renewed here, so once the limit has
    // passed the answer stays 0 until the sequence number changes.
    if (s_hold_armed && seq == s_hold_seq) return now - s_hold_cycle < SIO_CARD_HOLD_LIMIT_CYCLES ? 1 : 0;
    s_hold_armed = 1;
    s_hold_seq = seq;
    s_hold_cycle = now;
    return 1;
}

u32 sio_get_seq() { return sio_trace_seq; }

u16 sio_peek_stat() { return sio_stat; }
u16 sio_peek_ctrl() { return sio_ctrl; }
u8 sio_peek_rx_data() { return sio_rx_data; }
u32 sio_peek_ack_visible_reads() { return sio_ack_visible_reads; }

// Returns the running sequence number; the index is the slot to be written next. The newest entry
// is therefore one before it, wrapping at the ring size. Either pointer may be null.
u32 sio_get_trace(const SioTraceEntry **ring, u32 *index) {
    if (ring) *ring = sio_trace_buf;
    if (index) *index = sio_trace_idx;
    return sio_trace_seq;
}

u32 sio_get_irq_ring(const SioIrqEntry **ring, u32 *index) {
    if (ring) *ring = sio_irq_buf;
    if (index) *index = sio_irq_idx;
    return sio_irq_seq;
}

void sio_get_pace_state(SioPaceState *state) {
    if (!state) return;
    // The words are told apart by position alone, so readers depend on this order; words 11 and 15
    // are fixed at 0.
    const u64 words[16] = {1,
                           SIO_TICK_QUANTUM,
                           u64(sio_shift_active),
                           sio_shift_remaining,
                           u64(sio_tx_buffered),
                           u64(sio_pending_ack),
                           sio_ack_remaining,
                           u64(sio_bus_owner),
                           sio_bus_byte_index,
                           s_pace_tx_writes_buffered,
                           s_pace_tx_writes_dropped_busy,
                           0,
                           s_pace_tx_buffer_promoted,
                           s_pace_tx_buffer_promoted_during_card,
                           s_pace_pad_byte_processed_in_card_data,
                           0};
    std::memcpy(state->words, words, sizeof words);
}

void sio_get_freeze_diag(int *pending, u32 *countdown, u16 *stat, u16 *ctrl, int *card_active) {
    if (pending) *pending = sio_irq_pending;
    if (countdown) *countdown = sio_irq_countdown;
    if (stat) *stat = sio_stat;
    if (ctrl) *ctrl = sio_ctrl;
    if (card_active) *card_active = sio_card_protocol_active();
}

void sio_get_burst_stats(SioBurstStats *record) {
    if (record) *record = SioBurstStats{};
}

u64 sio_get_advance_called() { return s_sio_advance_called; }
u64 sio_get_advance_with_work() { return s_sio_advance_with_work; }
u32 sio_get_tx_writes() { return sio_tx_writes; }
u32 sio_get_tx_gated() { return sio_tx_gated; }
u16 sio_get_last_ctrl_on_tx() { return sio_last_ctrl_on_tx; }

// A pending flag with a countdown of 0 does not fire, because step_countdown acts only on a
// positive count.
void sio_restore_irq_countdown(int pending, u32 countdown) {
    sio_irq_pending = pending ? 1 : 0;
    sio_irq_countdown = countdown;
}

void sio_set_multitap(int) {}
void sio_set_multitap_port(int) {}
int sio_get_multitap() { return 0; }
int sio_get_multitap_port() { return 0; }
int sio_pad_on_multitap(int) { return 0; }
void sio_set_multitap_analog(int on) { s_multitap_analog_hack = on ? 1 : 0; }
int sio_get_multitap_analog() { return s_multitap_analog_hack; }

// The values are matched to the fields of SioCoreSnap by position, so this list must follow the
// order of its declaration. The rings, counters and presentation hold are not part of the
// snapshot.
void sio_core_snap_get(SioCoreSnap *o) {
    *o = SioCoreSnap{sio_tx_data,
                     sio_rx_data,
                     sio_stat,
                     sio_mode,
                     sio_ctrl,
                     sio_baud,
                     selected_slot,
                     active_device,
                     g_sio_timing_active,
                     sio_shift_active,
                     sio_shift_byte,
                     sio_shift_remaining,
                     sio_tx_buffered,
                     sio_tx_buffer,
                     sio_shift_ack_irq_en,
                     sio_tx_buffer_ack_irq_en,
                     sio_pending_ack,
                     sio_ack_remaining,
                     sio_pending_ack_irq_en,
                     sio_bus_owner,
                     sio_bus_byte_index,
                     sio_irq_pending,
                     sio_irq_countdown,
                     sio_ack_visible_reads,
                     sio_irq_pending_source,
                     sio_irq_pending_slot,
                     sio_irq_pending_delay,
                     u8(sio_irq_pending_mc_state),
                     sio_irq_pending_byte_seq};
}

// Overwrites the port state field by field and does not check the values. The snapshot must supply
// a consistent set, such as g_sio_timing_active set whenever a shift or acknowledge is
// outstanding.
void sio_core_snap_put(const SioCoreSnap *i) {
    sio_tx_data = i->tx_data;
    sio_rx_data = i->rx_data;
    sio_stat = i->stat;
    sio_mode = i->mode;
    sio_ctrl = i->ctrl;
    sio_baud = i->baud;
    selected_slot = i->selected_slot;
    active_device = i->active_device;
    g_sio_timing_active = i->timing_active;
    sio_shift_active = i->shift_active;
    sio_shift_byte = i->shift_byte;
    sio_shift_remaining = i->shift_remaining;
    sio_tx_buffered = i->tx_buffered;
    sio_tx_buffer = i->tx_buffer;
    sio_shift_ack_irq_en = i->shift_ack_irq_en;
    sio_tx_buffer_ack_irq_en = i->tx_buffer_ack_irq_en;
    sio_pending_ack = i->pending_ack;
    sio_ack_remaining = i->ack_remaining;
    sio_pending_ack_irq_en = i->pending_ack_irq_en;
    sio_bus_owner = i->bus_owner;
    sio_bus_byte_index = i->bus_byte_index;
    sio_irq_pending = i->irq_pending;
    sio_irq_countdown = i->irq_countdown;
    sio_ack_visible_reads = i->ack_visible_reads;
    sio_irq_pending_source = i->irq_source;
    sio_irq_pending_slot = i->irq_slot;
    sio_irq_pending_delay = i->irq_delay;
    sio_irq_pending_mc_state = i->irq_mc_state;
    sio_irq_pending_byte_seq = i->irq_byte_seq;
    sio_trace_seq = i->irq_byte_seq;
    // The restored countdowns change when the port next needs service, so the deadline is computed
    // last, from the complete state.
    psx_cycles_compute_deadline();
}
