// The SPU's event ring and debug records for the debug server; none of it
// changes what the guest hears.
#include <algorithm>
#include <cstring>

#include "spu_internal.h"

namespace {

// s_event_idx is the slot the next event will take. s_event_seq counts events since the last reset
// and keeps growing after the ring has wrapped and old entries are overwritten.
SpuEvent s_spu_events_events[SPU_EVENT_RING];
u64 s_event_seq;
u32 s_event_idx;

u32 u32_pair(u32 lo_index) {
    return spu_internal::s_spu.regs[lo_index] | (u32(spu_internal::s_spu.regs[lo_index + 1]) << 16);
}

// Covers guest voices only; spu_private_voice_active reports the private ones.
u32 guest_active_mask() {
    u32 mask = 0;
    for (u32 v = 0; v < SPU_GUEST_VOICES; ++v)
        if (spu_internal::s_spu.voices[v].active) mask |= 1u << v;
    return mask;
}

}  // namespace

namespace spu_internal {

// Volumes, pitch and envelope settings are copied from the registers at the time of the call, so
// an event shows what was set then and not later changes.
void spu_event_record(u8 kind, u32 voice, u32 value) {
    SpuEvent &e = s_spu_events_events[s_event_idx % SPU_EVENT_RING];
    e = SpuEvent{};
    e.seq = s_event_seq;
    e.frame = s_diag.frame_count ? u32(s_diag.frame_count()) : 0;
    e.kind = kind;
    e.v = u8(voice);
    e.addr = value;
    // The private parameters are read as an array starting at vol_l, so the field order of
    // SpuPrivateVoiceParams must stay the same as a guest voice's eight registers. A voice number
    // of 48 or more leaves the pointer null and these event fields zero.
    const u16 *vr = nullptr;
    if (voice < SPU_GUEST_VOICES)
        vr = &s_spu.regs[voice * 8];
    else if (voice < SPU_VOICES)
        vr = &s_spu.private_regs[voice - SPU_GUEST_VOICES].vol_l;
    if (vr) {
        e.vol_l = vr[0];
        e.vol_r = vr[1];
        e.pitch = vr[2];
        e.adsr_lo = vr[4];
        e.adsr_hi = vr[5];
    }
    ++s_event_seq;
    s_event_idx = (s_event_idx + 1) % SPU_EVENT_RING;
}

}  // namespace spu_internal

using namespace spu_internal;

u64 spu_event_total() { return s_event_seq; }

u32 spu_event_get(SpuEvent *out, u32 count) {
    if (!out || count == 0 || s_event_seq == 0) return 0;
    // Limited by the request, by what was recorded and by what the ring still holds.
    const u32 n = u32(std::min<u64>({u64(count), s_event_seq, u64(SPU_EVENT_RING)}));
    // Finds the oldest of the newest n events, so the copy runs oldest first. With the index at 3
    // and n = 5 it starts at slot 1,048,574 and goes on through 1,048,575, 0, 1 and 2.
    const u32 first = (s_event_idx + SPU_EVENT_RING - n) % SPU_EVENT_RING;
    for (u32 i = 0; i < n; ++i) out[i] = s_spu_events_events[(first + i) % SPU_EVENT_RING];
    return n;
}

// Entries beyond the count are never read, so the ring itself needs no wipe.
void spu_event_reset() {
    s_event_seq = 0;
    s_event_idx = 0;
}

// Like the other readers below, this does not catch up with guest time first, so it shows the
// state as of the last rendering.
void spu_debug_info(SpuDebugInfo *out) {
    if (!out) return;
    *out = SpuDebugInfo{};
    out->ctrl = s_spu.regs[R_CTRL];
    out->active_mask = guest_active_mask();
    for (u32 side = 0; side < 2; ++side) {
        const u16 hw = s_spu.regs[R_MAIN_L + side];
        // The fixed volume has 15 bits: shifting left and back extends its sign from bit 14, so
        // 0x7FFF reads as -1. The sweep level is on the doubled scale and is halved to match.
        const s16 value = (hw & 0x8000u) ? s16(s_spu.sweep_main[side].level / 2) : s16(u16(hw << 1)) >> 1;
        (side ? out->main_r : out->main_l) = value;
    }
    out->cd_l = s16(s_spu.regs[R_CD_VOL_L]);
    out->cd_r = s16(s_spu.regs[R_CD_VOL_R]);
    out->key_on_count = s_spu.key_on_count;
    out->render_frames = s_spu.render_frames;
    out->nonzero_frames = s_spu.nonzero_frames;
    out->last_peak = s_spu.last_peak;
    out->peak = s_spu.peak;
    spu_cd_stats(&out->cd_frames, &out->cd_push_frames, &out->cd_overflow_frames, &out->cd_underflow_frames);
}

void spu_get_global_state(SpuGlobalInfo *out) {
    if (!out) return;
    *out = SpuGlobalInfo{};
    out->ctrl = s_spu.regs[R_CTRL];
    out->main_l = s_spu.regs[R_MAIN_L];
    out->main_r = s_spu.regs[R_MAIN_R];
    // Cut to the 24 guest voices. The register pairs below are passed on whole, so their bits
    // above 23 may be set.
    out->kon = s_spu.kon_latch & 0xFFFFFFu;
    out->koff = s_spu.koff_latch & 0xFFFFFFu;
    out->pmon = u32_pair(R_PMON_LO);
    out->non = u32_pair(R_NON_LO);
    out->eon = u32_pair(R_EON_LO);
    out->endx = s_spu.endx_latch & 0xFFFFFFu;
    out->active_mask = guest_active_mask();
    out->irq_flag = s_spu.irq_flag;
    out->reverb_on = (s_spu.regs[R_CTRL] >> 7) & 1u;
    // Address registers count units of 8 bytes: 0x1000 means byte 0x8000.
    out->irq_addr = u32(s_spu.regs[R_IRQ_ADDR]) * 8u;
    out->reverb_mbase = (u32(s_spu.regs[R_REV_BASE]) * 8u) & 0x7FFFFu;
    out->reverb_cur = s_spu.rev_cur;
    out->capture_pos = s_spu.capture_pos;
    out->noise_lfsr = u16(s_spu.noise_lfsr);
    for (u32 v = 0; v < SPU_GUEST_VOICES; ++v) {
        // Bit 15 of a volume halfword selects a sweep instead of a fixed volume.
        if (s_spu.regs[v * 8] & 0x8000u) out->sweep_l_mask |= 1u << v;
        if (s_spu.regs[v * 8 + 1] & 0x8000u) out->sweep_r_mask |= 1u << v;
    }
    out->sweep_main = ((s_spu.regs[R_MAIN_L] >> 15) & 1u) | (((s_spu.regs[R_MAIN_R] >> 15) & 1u) << 1);
}

SpuVoiceInfo *spu_get_voice_state(int voice, SpuVoiceInfo *out) {
    if (!out) return nullptr;
    *out = SpuVoiceInfo{};
    // A voice out of range still returns the record, all zero; only a null pointer returns null.
    if (voice < 0 || voice >= int(SPU_GUEST_VOICES)) return out;
    const SpuVoice &vc = s_spu.voices[voice];
    const u16 *vr = &s_spu.regs[voice * 8];
    out->active = vc.active;
    out->vol_l = vr[0];
    out->vol_r = vr[1];
    out->pitch = vr[2];
    out->start = vr[3];
    out->adsr_lo = vr[4];
    out->adsr_hi = vr[5];
    out->loop = vr[7];
    out->cur_addr = vc.cur_addr;
    out->repeat_addr = vc.repeat_addr;
    out->flags = vc.flags;
    out->sample_idx = u8(vc.sample_idx);
    out->phase = u16(vc.phase);
    out->env = u16(vc.env);
    out->env_phase = vc.env_phase;
    // These are on the doubled scale: a fixed volume of 0x3FFF shows as 0x7FFE.
    out->vol_cur_l = u16(effective_volume(vr[0], s_spu.sweep_voice[voice][0]));
    out->vol_cur_r = u16(effective_volume(vr[1], s_spu.sweep_voice[voice][1]));
    return out;
}
