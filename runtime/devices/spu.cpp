/*
 * Serves the sound processor's registers and DMA port, and turns elapsed CPU cycles into stereo
 * frames. Register accesses and DMA words first run spu_catch_up, so audio up to that moment is
 * rendered with the old values before the access takes effect. Rendered chunks pass the overlay
 * and any diagnostic hooks, then enter a ring that the host drains with spu_output_pop. The
 * voices, registers and sound RAM are shared with the renderer through spu_internal, and spu_init
 * brings them to a known start.
 */
#include "spu.h"

#include <algorithm>
#include <cstring>

#include "psx_cycles.h"
#include "psx_interrupts.h"
#include "spu_gauss_table.h"
#include "spu_internal.h"

namespace spu_internal {

SpuState s_spu;
u8 s_ram[SPU_RAM_BYTES];
SpuDiagHooks s_diag;

}  // namespace spu_internal

using namespace spu_internal;

namespace {

constexpr u32 WINDOW_START = 0x1F801C00u;
constexpr u32 WINDOW_END = 0x1F801DFFu;
constexpr u32 CURVOL_START = 0x1F801E00u;
constexpr u32 CURVOL_END = 0x1F801E5Fu;

// Cycle count up to which audio has been rendered. It moves in whole frames, so a leftover part of
// a frame is counted at the next catch-up.
u64 s_clock;
int s_clock_valid;
// Set while rendering, so that a call coming back into spu_catch_up cannot start a second render
// over s_chunk.
int s_catching_up;
SpuOutputGate s_output_suppressed;

// Ring of stereo frames, left sample then right; s_out_head is the oldest frame and s_out_count
// the number held.
s16 s_out[SPU_OUT_FRAMES * 2];
u32 s_out_head;
u32 s_out_count;
u64 s_out_drops;

s16 s_chunk[SPU_CHUNK_FRAMES * 2];

void fifo_enter(const s16 *frames, u32 count) {
    for (u32 i = 0; i < count; ++i) {
        u32 slot;
        if (s_out_count < SPU_OUT_FRAMES) {
            slot = (s_out_head + s_out_count) % SPU_OUT_FRAMES;
            ++s_out_count;
        } else {
            // Full: the newest audio wins over the oldest.
            slot = s_out_head;
            s_out_head = (s_out_head + 1) % SPU_OUT_FRAMES;
            ++s_out_drops;
        }
        s_out[slot * 2] = frames[i * 2];
        s_out[slot * 2 + 1] = frames[i * 2 + 1];
    }
}

// Restarts each selected voice from a blank state. Only next_bank is carried over, and it becomes
// the current bank. Bits above the last guest voice are ignored.
void key_on(u32 mask) {
    for (u32 v = 0; v < SPU_GUEST_VOICES; ++v) {
        if (!(mask & (1u << v))) continue;
        SpuVoice &voice = s_spu.voices[v];
        const u32 bank = voice.next_bank;
        voice = SpuVoice{};
        voice.bank = bank;
        voice.active = 1;
        // An ADPCM block holds 28 samples, so the index starts past the end of a block, with no
        // decoded sample left to play.
        voice.sample_idx = 28;
        // Address registers count units of 8 bytes. The mask keeps the result inside sound RAM and
        // on a 16-byte block: 0x0203 gives 0x1018, then 0x1010.
        voice.cur_addr = (u32(s_spu.regs[v * 8 + 3]) * 8u) & 0x7FFF0u;
        voice.repeat_addr = (u32(s_spu.regs[v * 8 + 7]) * 8u) & 0x7FFF0u;
        s_spu.endx_latch &= ~(1u << v);
        ++s_spu.key_on_count;
        spu_event_record(SPU_EV_KEYON, v, voice.cur_addr);
    }
}

// A released voice stays active and moves to the release phase with a fresh envelope counter.
// Inactive voices are skipped and record no event.
void key_off(u32 mask) {
    for (u32 v = 0; v < SPU_GUEST_VOICES; ++v) {
        SpuVoice &voice = s_spu.voices[v];
        if (!(mask & (1u << v)) || !voice.active) continue;
        spu_event_record(SPU_EV_KEYOFF, v, voice.cur_addr);
        voice.env_phase = ENV_RELEASE;
        voice.env_counter = 0;
    }
}

// Applies only the side effects. spu_write has already stored the value in regs, and key_on and
// spu_irq_check depend on finding the new value there.
void write_register(u32 index, u16 value) {
    if (index < SPU_GUEST_VOICES * 8) {
        const u32 v = index / 8;
        switch (index % 8) {
            case 0: volume_write(value, &s_spu.sweep_voice[v][0]); break;
            case 1: volume_write(value, &s_spu.sweep_voice[v][1]); break;
            // Changes the voice at once, even while it plays; the start address, by contrast, is
            // read only at key-on.
            case 7: s_spu.voices[v].repeat_addr = (u32(value) * 8u) & 0x7FFF0u; break;
            default: break;
        }
        return;
    }
    switch (index) {
        case R_MAIN_L: volume_write(value, &s_spu.sweep_main[0]); break;
        case R_MAIN_R: volume_write(value, &s_spu.sweep_main[1]); break;
        case R_KON_LO:
            s_spu.kon_latch = (s_spu.kon_latch & 0xFFFF0000u) | value;
            key_on(value);
            break;
        case R_KON_HI:
            s_spu.kon_latch = (s_spu.kon_latch & 0xFFFFu) | (u32(value) << 16);
            key_on(u32(value) << 16);
            break;
        case R_KOFF_LO:
            s_spu.koff_latch = (s_spu.koff_latch & 0xFFFF0000u) | value;
            key_off(value);
            break;
        case R_KOFF_HI:
            s_spu.koff_latch = (s_spu.koff_latch & 0xFFFFu) | (u32(value) << 16);
            key_off(u32(value) << 16);
            break;
        case R_REV_BASE: s_spu.rev_cur = u32(value) * 8u; break;
        case R_TRANSFER_ADDR:
            s_spu.transfer_addr = (u32(value) * 8u) & 0x7FFFFu;
            spu_irq_check(s_spu.transfer_addr, 2);
            break;
        case R_FIFO:
            spu_irq_check(s_spu.transfer_addr, 2);
            if (s_spu.transfer_addr + 1 <= 0x7FFFFu) ram_write16(s_spu.transfer_addr, value);
            s_spu.transfer_addr = (s_spu.transfer_addr + 2) & 0x7FFFFu;
            break;
        case R_CTRL:
            // Clearing bit 6 acknowledges the interrupt. Setting it tests the current transfer
            // address immediately, without waiting for the next transfer.
            if (!(value & 0x40u))
                s_spu.irq_flag = 0;
            else
                spu_irq_check(s_spu.transfer_addr, 2);
            break;
        case R_IRQ_ADDR: spu_irq_check(s_spu.transfer_addr, 2); break;
        default: break;
    }
}

u16 read_register(u32 index) {
    if (index < SPU_GUEST_VOICES * 8) {
        const u32 v = index / 8;
        const u16 stored = s_spu.regs[index];
        switch (index % 8) {
            // With bit 15 set the register holds sweep settings, so the guest reads the level the
            // sweep has reached instead.
            case 0: return (stored & 0x8000u) ? u16(s_spu.sweep_voice[v][0].level) : stored;
            case 1: return (stored & 0x8000u) ? u16(s_spu.sweep_voice[v][1].level) : stored;
            case 6: return u16(s_spu.voices[v].env);
            default: return stored;
        }
    }
    switch (index) {
        case R_MAIN_L:
        case R_MAIN_R: {
            const u16 stored = s_spu.regs[index];
            return (stored & 0x8000u) ? u16(s_spu.sweep_main[index - R_MAIN_L].level) : stored;
        }
        case R_ENDX_LO: return u16(s_spu.endx_latch);
        case R_ENDX_HI: return u16((s_spu.endx_latch >> 16) & 0xFFu);
        case R_STATUS: {
            const u16 ctrl = s_spu.regs[R_CTRL];
            // Bits 0 to 5 mirror control, bit 6 is the interrupt flag, bit 7 repeats control bit 5
            // and bit 11 is bit 9 of the capture position. Control 0x8061 with the flag set and
            // capture position 0x200 reads as 0x08E1.
            return u16((ctrl & 0x3Fu) | (s_spu.irq_flag ? 0x40u : 0u) | ((ctrl & 0x20u) << 2) |
                       ((s_spu.capture_pos & 0x200u) << 2));
        }
        case R_CUR_MAIN_L:
        case R_CUR_MAIN_R: {
            const u32 side = index - R_CUR_MAIN_L;
            return u16(effective_volume(s_spu.regs[R_MAIN_L + side], s_spu.sweep_main[side]));
        }
        default: return s_spu.regs[index];
    }
}

}  // namespace

namespace spu_internal {

// Needs control bits 15 and 6, and fires once: the flag blocks further interrupts until a control
// write clears bit 6. Addresses are compared in 8-byte units, so 4 bytes at 0x0FFE touch units
// 0x1FF and 0x200, and a target of either one fires. The length must be at least 1.
void spu_irq_check(u32 address, u32 length) {
    if ((s_spu.regs[R_CTRL] & 0x8040u) != 0x8040u || s_spu.irq_flag) return;
    address &= 0x7FFFFu;
    const u32 target = s_spu.regs[R_IRQ_ADDR];
    const u32 first = address / 8, last = (address + length - 1) / 8;
    if (target < first || target > last) return;
    s_spu.irq_flag = 1;
    psx_irq_raise(9, target * 8);
    spu_event_record(SPU_EV_IRQ, 0xFF, target * 8);
}

}  // namespace spu_internal

const s16 *spu_gauss_weights() { return spu_gauss_table; }

u32 spu_read(u32 address) {
    spu_catch_up();
    if (address >= WINDOW_START && address <= WINDOW_END) return read_register((address - WINDOW_START) / 2);
    if (address >= CURVOL_START && address <= CURVOL_END) {
        // Each voice has four bytes, left then right: offset 6 is the right side of voice 1.
        const u32 v = (address - CURVOL_START) / 4, side = ((address - CURVOL_START) / 2) & 1;
        return u16(effective_volume(s_spu.regs[v * 8 + side], s_spu.sweep_voice[v][side]));
    }
    return 0;
}

void spu_write(u32 address, u32 value) {
    spu_catch_up();
    if (address < WINDOW_START || address > WINDOW_END) return;
    const u32 index = (address - WINDOW_START) / 2;
    const u16 half = u16(value);
    s_spu.regs[index] = half;
    if (s_diag.audio_trace_event) s_diag.audio_trace_event(1, address, half);
    write_register(index, half);
}

// The low half goes to the lower address. A word that would run past the end of sound RAM is not
// stored, but the address still advances and wraps, from 0x7FFFC to 0.
void spu_dma_write(u32 word) {
    spu_catch_up();
    const u32 addr = s_spu.transfer_addr;
    spu_irq_check(addr, 4);
    if (addr + 3 <= 0x7FFFFu) {
        ram_write16(addr, u16(word));
        ram_write16(addr + 2, u16(word >> 16));
    }
    s_spu.transfer_addr = (addr + 4) & 0x7FFFFu;
}

u32 spu_dma_read() {
    spu_catch_up();
    const u32 addr = s_spu.transfer_addr;
    spu_irq_check(addr, 4);
    u32 word = 0;
    if (addr + 3 <= 0x7FFFFu) word = u16(ram_read16(addr)) | (u32(u16(ram_read16(addr + 2))) << 16);
    s_spu.transfer_addr = (addr + 4) & 0x7FFFFu;
    return word;
}

int spu_dma_ready() { return 1; }

u32 spu_ctrl_read() { return s_spu.regs[R_CTRL]; }

// The clock starts at the present cycle, so earlier time is not rendered. The hooks, the output
// gate and the overflow count are kept.
void spu_init() {
    spu_banks_reset();
    std::memset(s_ram, 0, sizeof s_ram);
    s_spu = SpuState{};
    spu_private_reset();
    spu_event_reset();
    spu_reverb_reset();
    spu_cd_clear();
    if (s_diag.shadow_reset) s_diag.shadow_reset();
    s_clock = psx_get_cycle_count();
    s_clock_valid = 1;
    s_catching_up = 0;
    spu_output_flush();
}

void spu_catch_up() {
    const u64 now = psx_get_cycle_count();
    // On the first call, or when the cycle count has gone back, adopt the new time and render
    // nothing; the unsigned difference would otherwise be huge.
    if (!s_clock_valid || now < s_clock) {
        s_clock = now;
        s_clock_valid = 1;
        return;
    }
    const u64 elapsed = now - s_clock;
    if (elapsed < SPU_CYCLES_PER_FRAME || s_catching_up) return;
    s_catching_up = 1;
    u64 frames = elapsed / SPU_CYCLES_PER_FRAME;
    const u64 first = s_clock;
    // Only whole frames are taken. If a frame lasts 768 cycles, 2000 elapsed cycles give 2 frames
    // and leave 464 for the next call.
    s_clock += frames * SPU_CYCLES_PER_FRAME;
    const int gated = s_output_suppressed && s_output_suppressed(first, u32(std::min<u64>(frames, 0xFFFFFFFFu)));
    while (frames) {
        const u32 n = u32(std::min<u64>(frames, SPU_CHUNK_FRAMES));
        spu_render_chunk(s_chunk, n);
        if (s_diag.shadow_process) s_diag.shadow_process(s_chunk, n, s_spu.regs[R_CTRL]);
        spu_run_pcm_overlay(s_chunk, n);
        if (s_diag.audio_trace_pcm) s_diag.audio_trace_pcm(0, s_chunk, n);
        // Gated frames are still rendered, so the sound state advances the same way whether or not
        // the host hears them.
        if (!gated) fifo_enter(s_chunk, n);
        frames -= n;
    }
    s_catching_up = 0;
}

namespace spu_internal {

u32 spu_clock_phase() {
    const u64 now = psx_get_cycle_count();
    return s_clock_valid && now >= s_clock ? u32((now - s_clock) % SPU_CYCLES_PER_FRAME) : 0;
}

// Counterpart of spu_clock_phase: a phase of 100 puts s_clock 100 cycles before now, so the next
// frame falls due at the same point as before. Near cycle zero it stops at now, since the
// subtraction would wrap. Queued audio from the old timeline is discarded.
void spu_clock_rebase(u32 phase) {
    const u64 now = psx_get_cycle_count();
    const u32 within = phase % SPU_CYCLES_PER_FRAME;
    s_clock = now < within ? now : now - within;
    s_clock_valid = 1;
    spu_output_flush();
}

}  // namespace spu_internal

void spu_set_output_gate(SpuOutputGate gate) { s_output_suppressed = gate; }

u32 spu_output_available() { return s_out_count; }

// Counts are in frames, so dst needs room for twice max samples.
u32 spu_output_pop(s16 *dst, u32 max) {
    const u32 n = std::min(max, s_out_count);
    for (u32 i = 0; i < n; ++i) {
        const u32 slot = (s_out_head + i) % SPU_OUT_FRAMES;
        dst[i * 2] = s_out[slot * 2];
        dst[i * 2 + 1] = s_out[slot * 2 + 1];
    }
    s_out_head = (s_out_head + n) % SPU_OUT_FRAMES;
    s_out_count -= n;
    return n;
}

void spu_output_drop(u32 n) {
    n = std::min(n, s_out_count);
    s_out_head = (s_out_head + n) % SPU_OUT_FRAMES;
    s_out_count -= n;
}

void spu_output_flush() {
    s_out_head = 0;
    s_out_count = 0;
}

u64 spu_output_overflow_drops() { return s_out_drops; }

u8 *spu_get_ram() { return s_ram; }
u8 *spu_get_ram_ptr() { return s_ram; }
u32 spu_get_ram_bytes() { return SPU_RAM_BYTES; }

// Stops at the end of sound RAM instead of wrapping: 64 bytes from 0x7FFF0 yield 16. Pending
// frames are not rendered first.
u32 spu_ram_peek(u32 pos, u8 *dst, u32 len) {
    if (!dst || pos > 0x7FFFFu) return 0;
    const u32 n = std::min(len, SPU_RAM_BYTES - pos);
    std::memcpy(dst, s_ram + pos, n);
    return n;
}

// The hooks are copied, so the caller's struct need not outlive the call; null removes them all.
void spu_set_diag_hooks(const SpuDiagHooks *hooks) { s_diag = hooks ? *hooks : SpuDiagHooks{}; }
const SpuDiagHooks &spu_diag_hooks() { return s_diag; }
