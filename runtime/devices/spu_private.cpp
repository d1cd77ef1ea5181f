// What mods add to the SPU: 24 private voices the guest cannot see, sample
// banks outside sound RAM that a guest voice's next key-on can play, and one
// PCM overlay over every rendered chunk.
#include <cstdlib>
#include <cstring>

#include "spu_internal.h"

namespace {

// The bank owns its data, allocated with malloc; a null pointer marks a free entry.
struct SampleBank {
    u8 *data;
    u32 length;
};

SampleBank s_banks[SPU_SAMPLE_BANKS];
u32 s_bank_epoch = 1;
SpuPcmOverlay s_pcm_overlay;

bool bank_registered(u32 bank) { return bank >= 1 && bank < SPU_SAMPLE_BANKS && s_banks[bank].data; }

}  // namespace

namespace spu_internal {

const u8 *spu_bank_block(u32 bank, u32 addr) {
    // The length is tested first because length - 16 would wrap for a shorter bank. A bank of 32
    // bytes accepts addresses up to 16, so a full 16-byte block always lies behind the returned
    // pointer.
    if (!bank_registered(bank) || s_banks[bank].length < 16 || addr > s_banks[bank].length - 16) return nullptr;
    return s_banks[bank].data + addr;
}

void spu_banks_reset() {
    // The epoch skips 0 when it wraps, so callers never see 0.
    if (++s_bank_epoch == 0) s_bank_epoch = 1;
    for (SampleBank &bank : s_banks) {
        // Pointers obtained from spu_bank_block are dead after this. A voice that still names the
        // bank gets null until the index is registered again.
        std::free(bank.data);
        bank = SampleBank{};
    }
}

// Clears the parameters and modes only; the running voices in s_spu.voices are not touched.
void spu_private_reset() {
    std::memset(s_spu.private_regs, 0, sizeof s_spu.private_regs);
    std::memset(s_spu.private_modes, 0, sizeof s_spu.private_modes);
    s_spu.private_enabled = 0;
}

void spu_run_pcm_overlay(s16 *frames, u32 count) {
    if (s_pcm_overlay) s_pcm_overlay(frames, count);
}

}  // namespace spu_internal

using namespace spu_internal;

int spu_private_voice_play(int slot, u32 bank, const SpuPrivateVoiceParams *params, u32 mode) {
    // Every refusal comes before the catch-up, so a refused call changes nothing.
    if (slot < 0 || slot >= int(SPU_GUEST_VOICES) || !bank_registered(bank) || !params || mode > 3) return 0;
    // Frames already due must still be rendered with the slot's previous voice.
    spu_catch_up();
    s_spu.private_enabled = 1;
    s_spu.private_regs[slot] = *params;
    s_spu.private_modes[slot] = u8(mode);
    const u32 v = SPU_GUEST_VOICES + u32(slot);
    SpuVoice &voice = s_spu.voices[v];
    // Replaces whatever the slot was playing at once, with no release and no key-off event.
    voice = SpuVoice{};
    voice.bank = bank;
    voice.active = 1;
    voice.sample_idx = 28;
    // The start counts 8-byte units and is rounded down to a 16-byte block: 0x0203 gives 0x1018,
    // then 0x1010.
    voice.cur_addr = (u32(params->start) * 8u) & 0x7FFF0u;
    voice.repeat_addr = (u32(params->repeat) * 8u) & 0x7FFF0u;
    volume_write(params->vol_l, &s_spu.sweep_voice[v][0]);
    volume_write(params->vol_r, &s_spu.sweep_voice[v][1]);
    ++s_spu.key_on_count;
    spu_event_record(SPU_EV_KEYON, v, voice.cur_addr);
    return 1;
}

void spu_private_voice_stop(u32 mask) {
    spu_catch_up();
    for (u32 slot = 0; slot < SPU_GUEST_VOICES; ++slot) {
        SpuVoice &voice = s_spu.voices[SPU_GUEST_VOICES + slot];
        if (!(mask & (1u << slot)) || !voice.active) continue;
        spu_event_record(SPU_EV_KEYOFF, SPU_GUEST_VOICES + slot, voice.cur_addr);
        // The voice only enters its release here and stays active, so spu_private_voice_active may
        // still report it. Clearing the counter keeps the previous phase's count out of the
        // release.
        voice.env_phase = ENV_RELEASE;
        voice.env_counter = 0;
    }
}

int spu_private_voice_volume(int slot, u16 left, u16 right) {
    if (slot < 0 || slot >= int(SPU_GUEST_VOICES)) return 0;
    spu_catch_up();
    // The halfword and the sweep must change together: bit 15 of the halfword decides whether
    // effective_volume uses the sweep level.
    s_spu.private_regs[slot].vol_l = left;
    s_spu.private_regs[slot].vol_r = right;
    volume_write(left, &s_spu.sweep_voice[SPU_GUEST_VOICES + slot][0]);
    volume_write(right, &s_spu.sweep_voice[SPU_GUEST_VOICES + slot][1]);
    return 1;
}

u32 spu_private_voice_active() {
    u32 mask = 0;
    for (u32 slot = 0; slot < SPU_GUEST_VOICES; ++slot)
        if (s_spu.voices[SPU_GUEST_VOICES + slot].active) mask |= 1u << slot;
    return mask;
}

int spu_register_sample_bank(u32 index, const void *data, u32 length) {
    // A bank is made of whole 16-byte blocks and is no larger than sound RAM.
    if (index < 1 || index >= SPU_SAMPLE_BANKS || !data || length == 0 || length > SPU_RAM_BYTES || length % 16)
        return 0;
    SampleBank &bank = s_banks[index];
    // A bank is never replaced: a second registration must match the first.
    if (bank.data) return bank.length == length && std::memcmp(bank.data, data, length) == 0;
    // The bank keeps its own copy, so the caller may release its buffer after the call.
    u8 *copy = static_cast<u8 *>(std::malloc(length));
    if (!copy) return 0;
    std::memcpy(copy, data, length);
    bank = SampleBank{copy, length};
    return 1;
}

// Bank 0 is accepted and withdraws a pending binding. Registration is checked only now, not again
// if the banks are reset later.
int spu_bind_next_voice_bank(int voice, u32 bank) {
    if (voice < 0 || voice >= int(SPU_GUEST_VOICES)) return 0;
    if (bank != 0 && !bank_registered(bank)) return 0;
    s_spu.voices[voice].next_bank = bank;
    return 1;
}

u32 spu_sample_bank_epoch() { return s_bank_epoch; }

void spu_set_pcm_overlay(SpuPcmOverlay overlay) { s_pcm_overlay = overlay; }
