/*
 * Keeps snapshots in a fixed array of slots, found by scanning for their tick. Storing and
 * capturing both go through choose_slot, which also advances the cursor and the used count, so
 * whoever calls it must then fill the slot it returns. Saving and loading run through a codec the
 * caller supplies, while capturing writes into the spare buffer and swaps it in only on success.
 * Dropping and clearing release buffers and bring the count back in line.
 */
#include "rbe_snap_ring.h"

#include <cstdlib>

namespace {

RbeSnapSlot *find_tick(const RbeSnapRing *ring, u32 tick) {
    for (u32 i = 0; i < ring->capacity; ++i)
        if (ring->slots[i].used && ring->slots[i].tick == tick) return &ring->slots[i];
    return nullptr;
}

// Same tick in place, else the first free slot from the cursor, else the oldest tick.
RbeSnapSlot *choose_slot(RbeSnapRing *ring, u32 tick) {
    // The same tick reuses its slot, so a tick occurs at most once and neither the cursor nor the
    // count moves.
    if (RbeSnapSlot *same = find_tick(ring, tick)) return same;
    int chosen = -1;
    if (ring->used < ring->capacity)
        for (u32 step = 0; step < ring->capacity; ++step) {
            const u32 i = (ring->cursor + step) % ring->capacity;
            if (!ring->slots[i].used) {
                chosen = int(i);
                break;
            }
        }
    if (chosen < 0) {
        // With every slot taken, the smallest tick goes, even if the new tick is smaller still. In
        // a ring of 3 holding ticks 5, 6 and 7 in slots 0 to 2, tick 8 replaces slot 0 and the
        // cursor becomes 1.
        for (u32 i = 0; i < ring->capacity; ++i)
            if (ring->slots[i].used && (chosen < 0 || ring->slots[i].tick < ring->slots[chosen].tick)) chosen = int(i);
    }
    if (chosen < 0) return nullptr;
    RbeSnapSlot *slot = &ring->slots[chosen];
    ring->cursor = (u32(chosen) + 1) % ring->capacity;
    if (!slot->used) ++ring->used;
    return slot;
}

// Leaves the slot zeroed but does not touch the ring's used count; callers adjust that themselves.
void free_slot(RbeSnapSlot *slot) {
    std::free(slot->data);
    *slot = RbeSnapSlot{};
}

}  // namespace

RbeSnapRing *rbe_snap_ring_create(u32 capacity) {
    // 0 becomes 40 and 1000 becomes 512. The zeroed allocations below make every slot start unused
    // with a null buffer.
    if (capacity == 0) capacity = RBE_SNAP_RING_DEFAULT_DEPTH;
    if (capacity > RBE_SNAP_RING_MAX_DEPTH) capacity = RBE_SNAP_RING_MAX_DEPTH;
    auto *ring = static_cast<RbeSnapRing *>(std::calloc(1, sizeof(RbeSnapRing)));
    if (!ring) return nullptr;
    ring->slots = static_cast<RbeSnapSlot *>(std::calloc(capacity, sizeof(RbeSnapSlot)));
    if (!ring->slots) {
        std::free(ring);
        return nullptr;
    }
    ring->capacity = capacity;
    return ring;
}

void rbe_snap_ring_destroy(RbeSnapRing *ring) {
    if (!ring) return;
    rbe_snap_ring_clear(ring);
    std::free(ring->slots);
    std::free(ring);
}

void rbe_snap_ring_clear(RbeSnapRing *ring) {
    if (!ring) return;
    for (u32 i = 0; i < ring->capacity; ++i) free_slot(&ring->slots[i]);
    free_slot(&ring->spare);
    ring->used = 0;
    ring->cursor = 0;
}

u32 rbe_snap_ring_depth(const RbeSnapRing *ring) { return ring ? ring->capacity : 0; }

u32 rbe_snap_ring_count(const RbeSnapRing *ring) { return ring ? ring->used : 0; }

int rbe_snap_ring_has(const RbeSnapRing *ring, u32 tick) { return ring && find_tick(ring, tick) ? 1 : 0; }

int rbe_snap_ring_store(RbeSnapRing *ring, u32 tick, u8 *buf, size_t len) {
    if (!ring || !buf || len == 0) return 0;
    if (ring->capacity == 0) {
        std::free(buf);
        return 0;
    }
    RbeSnapSlot *slot = choose_slot(ring, tick);
    if (!slot) {
        std::free(buf);
        return 0;
    }
    std::free(slot->data);
    *slot = {1, tick, buf, len, len};
    return 1;
}

// The pointer is borrowed: replacing, dropping or clearing the tick ends its use, and after a
// capture the same memory may be the spare that gets overwritten.
const u8 *rbe_snap_ring_peek(const RbeSnapRing *ring, u32 tick, size_t *len) {
    const RbeSnapSlot *slot = ring ? find_tick(ring, tick) : nullptr;
    if (len) *len = slot ? slot->len : 0;
    return slot ? slot->data : nullptr;
}

int rbe_snap_ring_save(RbeSnapRing *ring, u32 tick, const RbeSnapCodec *codec) {
    if (!ring || !codec || !codec->save) return 0;
    u8 *buf = nullptr;
    size_t len = 0;
    if (!codec->save(codec->user, tick, &buf, &len)) return 0;
    // Store returns before taking ownership of an empty buffer, so it has to be freed here.
    if (!buf || len == 0) {
        std::free(buf);
        return 0;
    }
    return rbe_snap_ring_store(ring, tick, buf, len);
}

int rbe_snap_ring_load(RbeSnapRing *ring, u32 tick, const RbeSnapCodec *codec) {
    if (!ring || !codec || !codec->load) return 0;
    const RbeSnapSlot *slot = find_tick(ring, tick);
    if (!slot || !slot->data || slot->len == 0) return 0;
    return codec->load(codec->user, tick, slot->data, slot->len);
}

int rbe_snap_ring_capture(RbeSnapRing *ring, u32 tick, RbeSnapCaptureFn capture, void *user) {
    if (!ring || !capture) return 0;
    RbeSnapSlot &spare = ring->spare;
    size_t len = 0;
    // A failed capture leaves every stored snapshot as it was, because only the spare has been
    // written. Its memory is kept for the next attempt.
    if (!capture(user, tick, &spare.data, &spare.capacity, &len)) {
        spare.len = 0;
        if (!spare.data) spare.capacity = 0;
        return 0;
    }
    if (!spare.data) {
        spare.len = 0;
        spare.capacity = 0;
        return 0;
    }
    if (len == 0 || len > spare.capacity) {
        spare.len = 0;
        return 0;
    }
    if (ring->capacity == 0) return 0;
    RbeSnapSlot *slot = choose_slot(ring, tick);
    if (!slot) return 0;
    // Copied before the slot is overwritten, since its buffer becomes the new spare; a slot never
    // filled hands over null and capacity 0.
    const RbeSnapSlot previous = *slot;
    *slot = {1, tick, spare.data, len, spare.capacity};
    // The displaced snapshot's memory is what the next capture writes into.
    spare = {0, 0, previous.data, 0, previous.data ? previous.capacity : 0};
    return 1;
}

int rbe_snap_ring_drop_tick(RbeSnapRing *ring, u32 tick) {
    RbeSnapSlot *slot = ring ? find_tick(ring, tick) : nullptr;
    if (!slot) return 0;
    free_slot(slot);
    --ring->used;
    return 1;
}

u32 rbe_snap_ring_drop_after(RbeSnapRing *ring, u32 tick) {
    if (!ring) return 0;
    u32 dropped = 0;
    for (u32 i = 0; i < ring->capacity; ++i)
        if (ring->slots[i].used && ring->slots[i].tick > tick) {
            free_slot(&ring->slots[i]);
            --ring->used;
            ++dropped;
        }
    return dropped;
}

u32 rbe_snap_ring_oldest_tick(const RbeSnapRing *ring) {
    if (!ring) return 0;
    // Needed because 0 is also a valid tick: without it the starting value would win every
    // comparison. The newest search needs no such flag, as nothing is below 0. Both return 0 for
    // an empty ring.
    bool any = false;
    u32 oldest = 0;
    for (u32 i = 0; i < ring->capacity; ++i)
        if (ring->slots[i].used && (!any || ring->slots[i].tick < oldest)) {
            oldest = ring->slots[i].tick;
            any = true;
        }
    return oldest;
}

u32 rbe_snap_ring_newest_tick(const RbeSnapRing *ring) {
    if (!ring) return 0;
    u32 newest = 0;
    for (u32 i = 0; i < ring->capacity; ++i)
        if (ring->slots[i].used && ring->slots[i].tick > newest) newest = ring->slots[i].tick;
    return newest;
}
