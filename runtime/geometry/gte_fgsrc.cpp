// Frame-generation sources: each projected vertex leaves a record in a ring,
// and each integer screen position keeps up to two candidate records per
// frame. Records are found again by sequence number, so an overwritten ring
// slot simply stops answering.
#include "gte_fgsrc.h"

#include <cstdlib>
#include <initializer_list>

#include "gte_projection.h"
#include "psx_ports.h"

namespace {

// Remembers which model vertices were projected to each screen position, so that a later query can
// get them back with their camera-space position. gte_fg_source_note() writes a record into the
// ring under a fresh sequence number and files that number in the cell of its position.
// gte_fg_source_lookup() goes from cell to ring and copies out what is still there. Both do
// nothing until gte_fg_source_set() has allocated the two tables.
constexpr u32 CELLS = 2048u * 2048u;
constexpr u32 RING = 131072;
constexpr u32 RING_MASK = RING - 1;

struct Cell {
    // Both are sequence numbers, not ring slots; 0 means no record.
    u32 primary;
    u32 secondary;
    u32 tag;  // (frame + 1) << 1, bit 0 ambiguous
};
static_assert(sizeof(Cell) == 12);

struct SourceRecord {
    u32 sequence;
    u32 hash;
    u32 site;
    s32 x, y, z;
    u32 projection_distance;
};
static_assert(sizeof(SourceRecord) == 28);

Cell *s_fgsrc = nullptr;
SourceRecord *s_fgsrc_ring = nullptr;
u32 s_fgsrc_seq = 0;

// X is the low half of the word and y the high half. (-1024, -1024) gives 0 and (1023, 1023) gives
// 4194303, the last cell; anything outside gives -1.
s64 cell_index(u32 sxy) {
    const s32 sx = s16(sxy), sy = s16(sxy >> 16);
    if (sx < -1024 || sx > 1023 || sy < -1024 || sy > 1023) return -1;
    return s64(sy + 1024) * 2048 + (sx + 1024);
}

u32 fnv1a_word(u32 hash, u32 word) {
    for (int i = 0; i < 4; ++i) hash = (hash ^ ((word >> (8 * i)) & 0xFFu)) * 0x01000193u;
    return hash;
}

// Sequence 131073 falls on slot 1 and replaces sequence 1, which from then on yields null. The
// ring must be allocated.
const SourceRecord *held(u32 sequence) {
    if (sequence == 0) return nullptr;
    const SourceRecord &r = s_fgsrc_ring[sequence & RING_MASK];
    return r.sequence == sequence ? &r : nullptr;
}

bool near(const SourceRecord &a, const SourceRecord &b) {
    // Widened to 64 bits so that the difference of two extreme s32 values cannot overflow.
    auto close = [](s32 p, s32 q) { return s64(p) - q <= 2 && q - s64(p) <= 2; };
    return close(a.x, b.x) && close(a.y, b.y) && close(a.z, b.z);
}

void release() {
    std::free(s_fgsrc);
    std::free(s_fgsrc_ring);
    s_fgsrc = nullptr;
    s_fgsrc_ring = nullptr;
}

}  // namespace

void gte_fg_source_set(int on) {
    if (!on) {
        release();
        return;
    }
    if (s_fgsrc) return;
    s_fgsrc = static_cast<Cell *>(std::calloc(CELLS, sizeof(Cell)));
    s_fgsrc_ring = static_cast<SourceRecord *>(std::calloc(RING, sizeof(SourceRecord)));
    // Other code tests only s_fgsrc, so the two tables must exist together or not at all.
    if (!s_fgsrc || !s_fgsrc_ring) release();
}

int gte_fg_source_enabled() { return s_fgsrc != nullptr; }

int gte_fg_source_lookup(u32 sxy, GteFgSource records[2]) {
    if (!s_fgsrc || !records) return 0;
    const s64 index = cell_index(sxy);
    if (index < 0) return 0;
    const Cell &cell = s_fgsrc[index];
    if (cell.primary == 0 || (cell.tag & 1u)) return 0;
    // The tag holds frame + 1, so this is the age in frames: a cell noted in frame 10 answers up
    // to frame 14.
    if (((psx_host_frame() - (cell.tag >> 1) + 1u) & 0x7FFFFFFFu) > 4) return 0;
    int n = 0;
    for (u32 sequence : {cell.primary, cell.secondary})
        if (const SourceRecord *r = held(sequence))
            records[n++] = GteFgSource{r->hash, r->site, r->x, r->y, r->z, r->projection_distance};
    return n;
}

u32 gte_rtp_ring_total() { return 0; }
u32 gte_latch_total() { return 0; }
u32 gte_intpl_ring_total() { return 0; }

namespace {
int empty_json(char *buffer, u32 size) {
    if (buffer && size != 0) buffer[0] = '\0';
    return 0;
}
}  // namespace

int gte_rtp_ring_dump_json(char *buffer, u32 size) { return empty_json(buffer, size); }
int gte_latch_dump_json(char *buffer, u32 size) { return empty_json(buffer, size); }
int gte_intpl_ring_dump_json(char *buffer, u32 size) { return empty_json(buffer, size); }
int gte_fstat_dump_json(char *buffer, u32 size, int) { return empty_json(buffer, size); }

namespace VexilCast::GTE {

void gte_fg_source_note(const GTEState &s, u32 sxy, u32 site, int vector) {
    if (!s_fgsrc) return;
    const s64 index = cell_index(sxy);
    if (index < 0) return;
    const Vector &v = s.v[vector];

    u32 sequence = s_fgsrc_seq + 1;
    // After 0xFFFFFFFF the counter skips 0, which marks an empty cell.
    if (sequence == 0) sequence = 1;
    s_fgsrc_seq = sequence;
    SourceRecord &r = s_fgsrc_ring[sequence & RING_MASK];
    r.sequence = sequence;
    r.site = site;
    u32 hash = 0x811C9DC5u;
    hash = fnv1a_word(hash, site);
    hash = fnv1a_word(hash, u16(v.x));
    hash = fnv1a_word(hash, u16(v.y));
    hash = fnv1a_word(hash, u16(v.z));
    r.hash = hash == 0 ? 1u : hash;
    s32 *position[3] = {&r.x, &r.y, &r.z};
    // The translation is scaled by 4096 to match the matrix: with row (4096, 0, 0), x 100 and
    // translation 50 the result is 150.
    for (int i = 0; i < 3; ++i) {
        const s16 *row = s.rt + 3 * i;
        *position[i] = s32((s64(s.tr[i]) * 4096 + s64(row[0]) * v.x + s64(row[1]) * v.y + s64(row[2]) * v.z) >> 12);
    }
    r.projection_distance = gte_h_scaled(s.h);

    Cell &cell = s_fgsrc[index];
    const u32 frame_tag = (psx_host_frame() + 1u) & 0x7FFFFFFFu;
    // The first note of a new frame replaces the whole cell, including its ambiguous bit.
    if ((cell.tag >> 1) != frame_tag) {
        cell = Cell{sequence, 0, frame_tag << 1};
        return;
    }
    // Among matching sources the smaller hash wins, whatever the order of arrival.
    if (const SourceRecord *p = held(cell.primary); p && near(*p, r)) {
        if (r.hash < p->hash) cell.primary = sequence;
        return;
    }
    if (cell.secondary != 0) {
        if (const SourceRecord *q = held(cell.secondary); q && near(*q, r)) {
            if (r.hash < q->hash) cell.secondary = sequence;
        } else {
            // A third distinct source, or a secondary whose record was overwritten, silences the
            // cell for the rest of the frame.
            cell.tag |= 1u;
        }
        return;
    }
    cell.secondary = sequence;
}

}  // namespace VexilCast::GTE
