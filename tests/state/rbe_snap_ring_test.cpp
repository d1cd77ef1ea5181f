// The snapshot ring: where snapshots go, what lookups and drops see, and
// captures that reuse the buffers they displace.
#include "rbe_snap_ring.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "capture_ring.h"
#include "psx_memory.h"
#include "state_test_util.h"

namespace {

// Exercises the snapshot ring with a fake capture that fills its buffer with the tick, then with
// captures of the whole machine. A capture writes into the ring's spare buffer, and on success
// that buffer trades places with the one it displaces, which becomes the new spare. Once the ring
// is full, the same buffers therefore keep circulating. Tests look directly at the slots, spare
// and cursor to follow this.
struct FakeCapture {
    size_t size = 100;
    bool fail_after_growing = false;
    int growths = 0;
};

// Works as a capture callback must: it may grow the buffer it is given, and updates pointer and
// capacity together. On failure it returns 0 with the grown buffer left in place, so the ring has
// to keep that new pointer.
int fake_capture(void *user, u32 tick, u8 **buf, size_t *cap, size_t *len) {
    auto *f = static_cast<FakeCapture *>(user);
    if (*cap < f->size) {
        *buf = static_cast<u8 *>(std::realloc(*buf, f->size));
        *cap = f->size;
        ++f->growths;
    }
    if (f->fail_after_growing) return 0;
    std::memset(*buf, int(tick & 0xFF), f->size);
    *len = f->size;
    return 1;
}

// The ring takes the buffer over and may pass it to a capture that calls realloc, so it has to
// come from malloc.
u8 *owned(size_t len, u8 fill) {
    u8 *p = static_cast<u8 *>(std::malloc(len));
    std::memset(p, fill, len);
    return p;
}

// Lists the used slots by position, not by age, so tests can see which slot a snapshot went to.
std::vector<u32> ticks(const RbeSnapRing *ring) {
    std::vector<u32> out;
    for (u32 i = 0; i < ring->capacity; ++i)
        if (ring->slots[i].used) out.push_back(ring->slots[i].tick);
    return out;
}

// In the third row 5, 2 and 9 fill slots 0 to 2, and 10 replaces the oldest tick, 2, in slot 1. In
// the last row a signed comparison would take 0xFFFFFFFF for -1 and evict it in place of 3.
TEST(RbeSnapRing, PlacementLookupsAndDrops) {
    const struct {
        const char *what;
        u32 capacity;
        std::vector<u32> stored;
        std::vector<u32> want;  // slot order
    } rows[] = {
        {"same tick replaced in place", 4, {7, 7}, {7}},
        {"free slots in turn", 4, {5, 2, 9}, {5, 2, 9}},
        {"the oldest evicted when full", 3, {5, 2, 9, 10}, {5, 10, 9}},
        {"unsigned order: 0xFFFFFFFF is newest", 2, {0xFFFFFFFFu, 3, 4}, {0xFFFFFFFFu, 4}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        RbeSnapRing *ring = rbe_snap_ring_create(row.capacity);
        FakeCapture f;
        for (u32 t : row.stored) ASSERT_EQ(rbe_snap_ring_capture(ring, t, fake_capture, &f), 1);
        EXPECT_EQ(ticks(ring), row.want);
        EXPECT_EQ(rbe_snap_ring_count(ring), row.want.size());
        rbe_snap_ring_destroy(ring);
    }

    EXPECT_EQ(rbe_snap_ring_depth(nullptr), 0u);
    // A capacity of 0 selects the default of 40, and the 1000 tried next is cut to 512.
    RbeSnapRing *ring = rbe_snap_ring_create(0);
    EXPECT_EQ(rbe_snap_ring_depth(ring), 40u);
    rbe_snap_ring_destroy(ring);
    ring = rbe_snap_ring_create(1000);
    EXPECT_EQ(rbe_snap_ring_depth(ring), 512u);
    // An empty ring reports tick 0 for both ends, so the count is needed to tell it from a ring
    // holding tick 0.
    EXPECT_EQ(rbe_snap_ring_oldest_tick(ring), 0u);
    EXPECT_EQ(rbe_snap_ring_newest_tick(ring), 0u);
    for (u32 t : {3u, 5u, 6u, 9u, 0xFFFFFFFFu}) ASSERT_EQ(rbe_snap_ring_store(ring, t, owned(8, u8(t)), 8), 1);
    size_t len = 0;
    const u8 *peek = rbe_snap_ring_peek(ring, 6, &len);
    ASSERT_NE(peek, nullptr);
    EXPECT_EQ(len, 8u);
    EXPECT_EQ(peek[0], 6);
    // Lookups need the exact tick. A miss between 3 and 5 also sets the length back to 0.
    EXPECT_EQ(rbe_snap_ring_peek(ring, 4, &len), nullptr);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(rbe_snap_ring_oldest_tick(ring), 3u);
    EXPECT_EQ(rbe_snap_ring_newest_tick(ring), 0xFFFFFFFFu);
    // Drops ticks strictly newer than 5, which are 6, 9 and 0xFFFFFFFF; 5 itself stays.
    EXPECT_EQ(rbe_snap_ring_drop_after(ring, 5), 3u);
    EXPECT_EQ(ticks(ring), (std::vector<u32>{3, 5}));
    EXPECT_EQ(rbe_snap_ring_drop_tick(ring, 3), 1);
    EXPECT_EQ(rbe_snap_ring_drop_tick(ring, 3), 0);
    EXPECT_EQ(rbe_snap_ring_has(ring, 5), 1);
    EXPECT_EQ(rbe_snap_ring_store(ring, 1, nullptr, 4), 0);
    rbe_snap_ring_clear(ring);
    EXPECT_EQ(rbe_snap_ring_count(ring), 0u);
    EXPECT_EQ(rbe_snap_ring_has(nullptr, 1), 0);
    EXPECT_EQ(rbe_snap_ring_capture(nullptr, 1, fake_capture, nullptr), 0);
    rbe_snap_ring_destroy(ring);
    rbe_snap_ring_destroy(nullptr);
}

TEST(RbeSnapRing, CapturesSwapBuffersAndKeepAGrownSpare) {
    RbeSnapRing *ring = rbe_snap_ring_create(3);
    FakeCapture f;
    for (u32 t : {5u, 2u, 9u}) rbe_snap_ring_capture(ring, t, fake_capture, &f);
    u8 *evicted = ring->slots[1].data;  // tick 2
    // Evicts tick 2. Its buffer becomes the spare with length 0, keeping its memory for the next
    // capture.
    ASSERT_EQ(rbe_snap_ring_capture(ring, 10, fake_capture, &f), 1);
    EXPECT_EQ(ring->spare.data, evicted);
    EXPECT_EQ(ring->spare.len, 0u);
    const u32 cursor = ring->cursor;
    ASSERT_EQ(rbe_snap_ring_capture(ring, 10, fake_capture, &f), 1);
    EXPECT_EQ(ring->cursor, cursor) << "replacing in place leaves the cursor";
    EXPECT_EQ(rbe_snap_ring_count(ring), 3u);

    f.size = 500;
    f.fail_after_growing = true;
    // The callback grows the spare to 500 bytes and then fails. The slots must be unchanged,
    // because nothing is evicted before a capture succeeds.
    EXPECT_EQ(rbe_snap_ring_capture(ring, 11, fake_capture, &f), 0);
    EXPECT_EQ(ring->spare.capacity, 500u);
    EXPECT_EQ(ticks(ring), (std::vector<u32>{5, 10, 9}));
    f.fail_after_growing = false;
    const int growths = f.growths;
    ASSERT_EQ(rbe_snap_ring_capture(ring, 11, fake_capture, &f), 1);
    EXPECT_EQ(f.growths, growths) << "the grown spare is used";

    // The load callback returns a sum of what it was given, so 20 + 171 + 16 = 207 proves that
    // tick, bytes and length all arrived.
    RbeSnapCodec codec{&f, [](void *, u32, u8 **buf, size_t *len) {
                           *buf = owned(16, 0xAB);
                           *len = 16;
                           return 1;
                       },
                       [](void *, u32 tick, const u8 *buf, size_t len) { return int(tick + buf[0] + len); }};
    ASSERT_EQ(rbe_snap_ring_save(ring, 20, &codec), 1);
    EXPECT_EQ(rbe_snap_ring_load(ring, 20, &codec), int(20 + 0xAB + 16));
    EXPECT_EQ(rbe_snap_ring_load(ring, 21, &codec), 0);
    rbe_snap_ring_destroy(ring);
}

TEST(RbeSnapRing, MachineCapturesOnceFullAllocateNothing) {
    state_machine_reset();
    state_machine_stir(1);
    RbeSnapRing *ring = rbe_snap_ring_create(4);
    // Four captures fill the slots and the fifth leaves a displaced buffer as the spare. The RAM
    // byte changed before each one makes the snapshots differ.
    for (u32 t = 1; t <= 5; ++t) {
        memory_get_ram_ptr()[t] = u8(t);
        ASSERT_EQ(psx_capture_ring_save(ring, t, &g_state_cpu, TEST_BIOS_CHECKSUM, TEST_ENTRY_PC), 1);
    }
    const auto buffers = [ring] {
        std::set<const u8 *> out{ring->spare.data};
        for (u32 i = 0; i < ring->capacity; ++i) out.insert(ring->slots[i].data);
        return out;
    };
    // Five distinct pointers, four slots and the spare, show that no buffer is shared. Later
    // captures may reorder them, but a new address would mean an allocation.
    const std::set<const u8 *> pool = buffers();
    EXPECT_EQ(pool.size(), 5u);
    for (u32 t = 6; t <= 12; ++t) {
        memory_get_ram_ptr()[t] = u8(t);
        ASSERT_EQ(psx_capture_ring_save(ring, t, &g_state_cpu, TEST_BIOS_CHECKSUM, TEST_ENTRY_PC), 1);
        EXPECT_EQ(buffers(), pool) << t;
    }
    EXPECT_EQ(ticks(ring).size(), 4u);
    // Ticks 9 to 12 remain, the last four of twelve.
    EXPECT_EQ(rbe_snap_ring_oldest_tick(ring), 9u);
    size_t len = 0;
    const u8 *snap = rbe_snap_ring_peek(ring, 12, &len);
    // The machine has not changed since tick 12 was saved, so a fresh capture must match that
    // snapshot byte for byte.
    const Bytes now = state_raw_capture();
    EXPECT_EQ(Bytes(snap, snap + len), now);
    rbe_snap_ring_destroy(ring);
}

}  // namespace
