// A bounded set of whole-machine snapshots keyed by a caller's 32-bit tick:
// the same tick is replaced, else a free slot is taken, else the oldest tick
// evicted. Captures swap buffers with the slot they displace, so once the ring
// has filled, capturing allocates only when a snapshot outgrows its
// predecessor. Main thread only; every operation accepts a null ring.
#pragma once

#include <cstddef>

#include "psx_types.h"

inline constexpr u32 RBE_SNAP_RING_DEFAULT_DEPTH = 40;
inline constexpr u32 RBE_SNAP_RING_MAX_DEPTH = 512;

struct RbeSnapSlot {
    u32 used;
    u32 tick;
    u8 *data;  // malloc'd, owned by the ring
    size_t len;
    size_t capacity;
};

struct RbeSnapRing {
    RbeSnapSlot *slots;
    u32 capacity;
    u32 used;
    u32 cursor;
    RbeSnapSlot spare;  // the buffer the next capture writes into
};

struct RbeSnapCodec {
    void *user;
    // Non-zero with a new malloc'd buffer that the ring takes over.
    int (*save)(void *user, u32 tick, u8 **buf, size_t *len);
    int (*load)(void *user, u32 tick, const u8 *buf, size_t len);
};

// Writes a snapshot into buf (growing it and buf_capacity as needed); non-zero with len set.
using RbeSnapCaptureFn = int (*)(void *user, u32 tick, u8 **buf, size_t *buf_capacity, size_t *len);

RbeSnapRing *rbe_snap_ring_create(u32 capacity);
void rbe_snap_ring_destroy(RbeSnapRing *ring);
void rbe_snap_ring_clear(RbeSnapRing *ring);
u32 rbe_snap_ring_depth(const RbeSnapRing *ring);
u32 rbe_snap_ring_count(const RbeSnapRing *ring);
int rbe_snap_ring_has(const RbeSnapRing *ring, u32 tick);
// Ownership of buf passes to the ring (freed at once by a ring of no slots).
int rbe_snap_ring_store(RbeSnapRing *ring, u32 tick, u8 *buf, size_t len);
const u8 *rbe_snap_ring_peek(const RbeSnapRing *ring, u32 tick, size_t *len);
int rbe_snap_ring_save(RbeSnapRing *ring, u32 tick, const RbeSnapCodec *codec);
int rbe_snap_ring_load(RbeSnapRing *ring, u32 tick, const RbeSnapCodec *codec);
int rbe_snap_ring_capture(RbeSnapRing *ring, u32 tick, RbeSnapCaptureFn capture, void *user);
int rbe_snap_ring_drop_tick(RbeSnapRing *ring, u32 tick);
u32 rbe_snap_ring_drop_after(RbeSnapRing *ring, u32 tick);
u32 rbe_snap_ring_oldest_tick(const RbeSnapRing *ring);
u32 rbe_snap_ring_newest_tick(const RbeSnapRing *ring);
