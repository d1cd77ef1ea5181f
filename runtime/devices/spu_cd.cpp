// CD-audio input: a ring of eight seconds between the disc's sector cadence
// and the mix, which takes one frame per output frame. The newest audio wins.
#include <algorithm>
#include <cstring>

#include "psx_cycles.h"
#include "psx_state_cursor.h"
#include "spu_internal.h"

namespace {

// Frame i takes entries i * 2 (left) and i * 2 + 1 (right); both positions and the count are in
// frames. The write position is always the read position plus the count, modulo the ring. Equal
// positions mean empty or full, and only the count tells which.
s16 s_cd_ring[SPU_CD_RING_FRAMES * 2];
u32 s_cd_read_pos;
u32 s_cd_write_pos;
u32 s_cd_frame_count;
u64 s_cd_push_frames;
u64 s_cd_overflow_frames;
u64 s_cd_underflow_frames;

}  // namespace

namespace spu_internal {

// On an empty ring it returns 0 and leaves both outputs untouched.
int spu_cd_take(s16 *left, s16 *right) {
    if (s_cd_frame_count == 0) return 0;
    *left = s_cd_ring[s_cd_read_pos * 2];
    *right = s_cd_ring[s_cd_read_pos * 2 + 1];
    s_cd_read_pos = (s_cd_read_pos + 1) % SPU_CD_RING_FRAMES;
    --s_cd_frame_count;
    return 1;
}

// Stays true after the ring has drained, until spu_cd_clear. Restoring a snapshot does not change
// it, as the counters are not in the section.
int spu_cd_pushed_since_reset() { return s_cd_push_frames != 0; }

void spu_cd_note_underflow() { ++s_cd_underflow_frames; }

void spu_cd_clear() {
    std::memset(s_cd_ring, 0, sizeof s_cd_ring);
    s_cd_read_pos = s_cd_write_pos = s_cd_frame_count = 0;
    s_cd_push_frames = s_cd_overflow_frames = s_cd_underflow_frames = 0;
}

void spu_cd_stats(u32 *frames, u64 *pushed, u64 *overflow, u64 *underflow) {
    *frames = s_cd_frame_count;
    *pushed = s_cd_push_frames;
    *overflow = s_cd_overflow_frames;
    *underflow = s_cd_underflow_frames;
}

}  // namespace spu_internal

using namespace spu_internal;

void spu_cd_audio_push(const s16 *frames, int count) {
    // Frames already due must be mixed from the old queue before new audio joins it or pushes some
    // out.
    spu_catch_up();
    if (!frames || count <= 0) return;
    u32 n = u32(count);
    if (n > SPU_CD_RING_FRAMES) {
        // An oversized push keeps only its tail: of 352,810 frames the first 10 are skipped.
        s_cd_overflow_frames += n - SPU_CD_RING_FRAMES;
        frames += size_t(n - SPU_CD_RING_FRAMES) * 2;
        n = SPU_CD_RING_FRAMES;
    }
    if (s_cd_frame_count + n > SPU_CD_RING_FRAMES) {
        // Drops the oldest queued frames to make room. With 352,000 queued and 1,000 arriving, the
        // excess is 200: the read position moves on 200 and the count falls to 351,800, then ends
        // at 352,800.
        const u32 excess = s_cd_frame_count + n - SPU_CD_RING_FRAMES;
        s_cd_overflow_frames += excess;
        s_cd_read_pos = (s_cd_read_pos + excess) % SPU_CD_RING_FRAMES;
        s_cd_frame_count -= excess;
    }
    u32 done = 0;
    while (done < n) {
        // At most two copies are needed: one up to the end of the array and one from its start.
        const u32 run = std::min(n - done, SPU_CD_RING_FRAMES - s_cd_write_pos);
        std::memcpy(&s_cd_ring[s_cd_write_pos * 2], frames + size_t(done) * 2, size_t(run) * 4);
        s_cd_write_pos = (s_cd_write_pos + run) % SPU_CD_RING_FRAMES;
        done += run;
    }
    s_cd_frame_count += n;
    s_cd_push_frames += n;
    if (s_diag.audio_trace_pcm) s_diag.audio_trace_pcm(1, frames, n);
    if (s_diag.audio_trace_event) s_diag.audio_trace_event(7, u32(psx_get_cycle_count()), s_cd_frame_count);
}

void spu_cd_audio_reset() { spu_cd_clear(); }

// The size follows the live count, so nothing may push or take frames between this call and the
// write.
u32 spu_cd_snapshot_bytes() { return 4 + 4 * s_cd_frame_count; }

void spu_cd_snapshot_write(u8 *buffer) {
    if (!buffer) return;
    PstWriter w{buffer, 0};
    pst_w_u32(&w, s_cd_frame_count);
    for (u32 i = 0; i < s_cd_frame_count; ++i) {
        const u32 slot = (s_cd_read_pos + i) % SPU_CD_RING_FRAMES;
        pst_w_u16(&w, u16(s_cd_ring[slot * 2]));
        pst_w_u16(&w, u16(s_cd_ring[slot * 2 + 1]));
    }
}

int spu_cd_snapshot_read(const u8 *data, u32 length) {
    if (!data || length < 4) return 0;
    const u32 n = pst_le32(data);
    // Checked before anything is stored, so a refused section leaves the queue as it was.
    if (n > SPU_CD_RING_FRAMES || u64(length) != 4 + 4ull * n) return 0;
    PstCursor c{data + 4, length - 4};
    for (u32 i = 0; i < n; ++i) {
        u16 l = 0, r = 0;
        pst_r_u16(&c, &l);
        pst_r_u16(&c, &r);
        s_cd_ring[i * 2] = s16(l);
        s_cd_ring[i * 2 + 1] = s16(r);
    }
    s_cd_read_pos = 0;
    s_cd_frame_count = n;
    // A full ring gives 0 here, the same as the read position.
    s_cd_write_pos = n % SPU_CD_RING_FRAMES;
    return 1;
}
