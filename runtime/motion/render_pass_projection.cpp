/*
 * Records the projection commands of each real frame and, while a render pass draws, swaps in
 * matrices blended between that frame and the one before. A capture runs from begin through the
 * hook calls to end: begin swaps the two stored frames, the hook appends records, and end pairs
 * each record with an earlier one and then indexes the new frame. A replay looks its commands up
 * in that index and writes the blend into the GTE control registers. One history at a time is
 * active behind the shared global hook, and g_psx_render_pass_active decides whether capture or
 * replay may run.
 */
#include "render_pass_projection.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "gte.h"
#include "psx_ports.h"

namespace {

constexpr u64 kKeyStart = 0x14650FB0739D0383ull;
constexpr u64 kKeyPrime = 0x100000001B3ull;
constexpr u32 kNone = 0xFFFFFFFFu;
// Used both for the trial blend in match_frames and for the real blend in replay. The replay does
// not look at the blend's result, so the two calls must keep the same limit.
constexpr double kReplayTurnLimit = 1.2;

// Compares the two arrays rather than the whole struct, so padding bytes cannot make equal
// matrices differ.
bool same_matrix(const PsxGuestMatrix &a, const PsxGuestMatrix &b) {
    return std::memcmp(a.rotation, b.rotation, sizeof a.rotation) == 0 &&
           std::memcmp(a.translation, b.translation, sizeof a.translation) == 0;
}

// The key only narrows the search. This comparison settles it, so two commands with colliding keys
// are never paired.
bool same_command(const Projection &a, const Projection &b) {
    return a.call_site == b.call_site && a.command == b.command &&
           std::memcmp(a.vertex, b.vertex, sizeof a.vertex) == 0;
}

bool is_projection_command(u32 command) {
    const u32 number = command & 0x3Fu;
    return number == 0x01 || number == 0x30;
}

}  // namespace

// Key -> record indices in recording order: chained buckets, at least as
// many as records, over arrays sized once at creation.
struct ProjectionKeyIndex {
    // Entry i of next belongs to record i of the indexed frame. Head and tail hold one record
    // index per bucket, or kNone when the bucket is empty.
    std::vector<u32> head, tail, next;
    u32 mask = 0;

    // The bucket count is rounded up to a power of two so that a mask can replace a division:
    // capacity 1000 gives 1024 buckets and mask 1023.
    void reserve(u32 capacity) {
        u32 buckets = 1;
        while (buckets < capacity) buckets <<= 1;
        head.assign(buckets, kNone);
        tail.assign(buckets, kNone);
        next.assign(capacity, kNone);
        mask = buckets - 1;
    }
    void clear() {
        std::fill(head.begin(), head.end(), kNone);
        std::fill(tail.begin(), tail.end(), kNone);
    }
    // The frame may hold no more records than the reserved capacity, since next is not resized
    // here. Appending at the tail makes identical commands come up in the order the guest issued
    // them.
    void rebuild(const std::vector<Projection> &frame) {
        clear();
        for (u32 i = 0; i < u32(frame.size()); ++i) {
            const u32 b = bucket(frame[i].key);
            next[i] = kNone;
            if (tail[b] == kNone)
                head[b] = i;
            else
                next[tail[b]] = i;
            tail[b] = i;
        }
    }
    // The mask keeps only low bits, so higher bits of the key are folded down first.
    u32 bucket(u64 key) const { return u32(key ^ (key >> 29) ^ (key >> 47)) & mask; }
};

struct ProjectionHistory {
    ProjectionHistory *next;
    u32 capacity;
    std::vector<Projection> current, previous;
    // Covers the previous frame while match_frames runs and the current frame once the capture has
    // ended. The used flags follow the same switch.
    ProjectionKeyIndex index;
    std::vector<u8> used;
    VAVEreProjectionStats stats;
    // Despite its name, previous_valid is set when a capture ends and tells whether that frame may
    // serve as the base for the next one.
    u8 capturing, replaying, previous_valid;
    double phase;
};

namespace {

ProjectionHistory *histories = nullptr;
ProjectionHistory *active = nullptr;

int gte_hook(CPUState *cpu, u32 command, int) { return psx_projection_command(cpu, command); }

void make_active(ProjectionHistory *h) {
    active = h;
    g_psx_projection_command = gte_hook;
}

// The global hook is cleared only while it is still this one, so a hook installed by someone else
// stays in place.
void unhook() {
    active = nullptr;
    if (g_psx_projection_command == gte_hook) g_psx_projection_command = nullptr;
}

void forget(ProjectionHistory *h) {
    h->current.clear();
    h->previous.clear();
    h->index.clear();
    h->used.clear();
    h->stats = {};
    h->capturing = h->replaying = h->previous_valid = 0;
}

void clear_used(ProjectionHistory *h, size_t records) {
    h->used.assign(records, 0);
}

// Reads the inputs from the GTE registers before the command runs. A single-vertex command leaves
// the last four vertex words zero and hashes four words instead of eight, so stale vertex
// registers cannot spoil a match.
Projection record_from(const CPUState *ctx, u32 command) {
    Projection p{};
    const bool triple = (command & 0x3Fu) == 0x30;
    for (u32 v = 0; v < (triple ? 3u : 1u); ++v) {
        p.vertex[2 * v] = ctx->cop2_data[2 * v];
        p.vertex[2 * v + 1] = ctx->cop2_data[2 * v + 1] & 0xFFFFu;
    }
    p.call_site = ctx->gpr[31] & 0x1FFFFFFFu;
    p.command = command;
    for (int i = 0; i < 4; ++i) {
        p.current.rotation[2 * i] = s16(ctx->cop2_ctrl[i]);
        p.current.rotation[2 * i + 1] = s16(ctx->cop2_ctrl[i] >> 16);
    }
    p.current.rotation[8] = s16(ctx->cop2_ctrl[4]);
    for (int i = 0; i < 3; ++i) p.current.translation[i] = s32(ctx->cop2_ctrl[5 + i]);
    u64 h = kKeyStart;
    const u32 words[] = {p.call_site, p.command, p.vertex[0], p.vertex[1],
                         p.vertex[2], p.vertex[3], p.vertex[4], p.vertex[5]};
    for (u32 i = 0; i < (triple ? 8u : 4u); ++i) h = (h ^ u64(words[i])) * kKeyPrime;
    p.key = h;
    return p;
}

// The inverse of the unpacking in record_from: two rotation elements per register, low half first,
// with the ninth sign-extended on its own.
void write_matrix_registers(CPUState *ctx, const PsxGuestMatrix &m) {
    const auto pack = [](s16 lo, s16 hi) { return u32(u16(lo)) | u32(u16(hi)) << 16; };
    for (int i = 0; i < 4; ++i) ctx->cop2_ctrl[i] = pack(m.rotation[2 * i], m.rotation[2 * i + 1]);
    ctx->cop2_ctrl[4] = u32(s32(m.rotation[8]));
    for (int i = 0; i < 3; ++i) ctx->cop2_ctrl[5 + i] = u32(m.translation[i]);
}

// Squared distance used to rank candidates. Rotation counts for a sixteenth: an element that
// differs by 160 adds 100, as much as a translation that differs by 10.
double matrix_distance(const PsxGuestMatrix &a, const PsxGuestMatrix &b) {
    double sum = 0;
    for (int i = 0; i < 3; ++i) {
        const double d = double(a.translation[i]) - double(b.translation[i]);
        sum += d * d;
    }
    for (int i = 0; i < 9; ++i) {
        const double d = (double(a.rotation[i]) - double(b.rotation[i])) / 16.0;
        sum += d * d;
    }
    return sum;
}

// Pairs greedily in recording order, each earlier record serving at most once. The translation
// limit grows with the gap: 2 frames at limit 100 allow a change of 200 per axis.
void match_frames(ProjectionHistory *h, int frames, double limit) {
    h->index.rebuild(h->previous);
    clear_used(h, h->previous.size());
    const double allowed = double(frames) * limit;
    for (Projection &rec : h->current) {
        u32 best = kNone;
        double best_distance = std::numeric_limits<double>::infinity();
        for (u32 i = h->index.head[h->index.bucket(rec.key)]; i != kNone; i = h->index.next[i]) {
            const Projection &cand = h->previous[i];
            if (cand.key != rec.key || h->used[i] || !same_command(cand, rec)) continue;
            const double d = matrix_distance(rec.current, cand.current);
            // The strict comparison keeps the earliest record on a tie, which pairs repeated
            // identical commands in order.
            if (best == kNone || d < best_distance) {
                best = i;
                best_distance = d;
            }
        }
        if (best == kNone) {
            ++h->stats.unmatched;
            continue;
        }
        // The candidate is spent even if the pair is rejected below, so a later record cannot take
        // it.
        h->used[best] = 1;
        rec.previous = h->previous[best].current;
        bool within = true;
        for (int i = 0; i < 3; ++i)
            within &= std::abs(double(rec.current.translation[i]) - double(rec.previous.translation[i])) <= allowed;
        PsxGuestMatrix mid;
        // The halfway blend is only a trial, and its matrix is dropped. A pair that fails it keeps
        // the guest's own matrix in replay.
        rec.blendable = within && psx_motion_blend_matrix(&rec.previous, &rec.current, 0.5, kReplayTurnLimit, &mid);
        if (rec.blendable) {
            ++h->stats.matched;
            if (!same_matrix(rec.previous, rec.current)) ++h->stats.moved;
        } else {
            ++h->stats.rejected;
        }
    }
    h->previous_valid = !h->current.empty();
}

}  // namespace

ProjectionHistory *psx_projection_create(u32 capacity) {
    if (capacity < 1 || capacity > kProjectionMaxCapacity) return nullptr;
    ProjectionHistory *h = new (std::nothrow) ProjectionHistory{};
    if (!h) return nullptr;
    // All storage is reserved here, so appending records up to the capacity never allocates during
    // a frame.
    try {
        h->capacity = capacity;
        h->current.reserve(capacity);
        h->previous.reserve(capacity);
        h->index.reserve(capacity);
        h->used.reserve(capacity);
    } catch (const std::bad_alloc &) {
        delete h;
        return nullptr;
    }
    h->phase = 1.0;
    h->next = histories;
    histories = h;
    return h;
}

void psx_projection_destroy(ProjectionHistory *history) {
    if (!history) return;
    // Unhooks first, so the global hook cannot reach the history once it is freed.
    psx_projection_invalidate(history);
    for (ProjectionHistory **link = &histories; *link; link = &(*link)->next) {
        if (*link == history) {
            *link = history->next;
            break;
        }
    }
    delete history;
}

void psx_projection_invalidate(ProjectionHistory *history) {
    if (!history) return;
    if (active == history) unhook();
    forget(history);
}

void psx_projection_capture_begin(ProjectionHistory *h) {
    if (!h || g_psx_render_pass_active) return;
    std::swap(h->current, h->previous);
    h->current.clear();
    h->capturing = 1;
    h->replaying = 0;
    h->stats = {};
    make_active(h);
}

void psx_projection_capture_end(ProjectionHistory *h, int frames, double limit) {
    if (!h) return;
    h->capturing = 0;
    if (active == h) unhook();
    h->stats.records = u32(h->current.size());
    h->index.clear();
    // Without a usable base or with a gap outside 1 to 8 frames nothing is paired, but a complete,
    // non-empty frame still becomes the base for the next capture. An overflowed one never does.
    if (!h->previous_valid || frames < 1 || frames > 8) {
        h->stats.unmatched = h->stats.records;
        h->previous_valid = h->stats.overflow == 0 && !h->current.empty();
    } else if (h->stats.overflow != 0) {
        h->stats.unmatched = h->stats.records;
        h->previous_valid = 0;
    } else {
        match_frames(h, frames, limit);
    }
    // Replay searches the current frame, so the index has to leave the previous one that
    // match_frames put in it.
    h->index.rebuild(h->current);
}

void psx_projection_replay_begin(ProjectionHistory *h, u32 phase) {
    if (!h || !g_psx_render_pass_active) return;
    h->capturing = 0;
    h->replaying = 1;
    // Every pass starts with all records unused, so the same frame can be replayed several times
    // at different phases.
    clear_used(h, h->current.size());
    h->stats.replaced = 0;
    make_active(h);
    // Phases past the real frame are clamped to 1.0; 32768 gives 0.5.
    h->phase = double(std::min<u32>(phase, 65536u)) / 65536.0;
}

void psx_projection_replay_end(ProjectionHistory *h) {
    if (!h) return;
    h->replaying = 0;
    if (active == h) unhook();
}

void psx_projection_stats(const ProjectionHistory *history, VAVEreProjectionStats *out) {
    if (!out) return;
    *out = history ? history->stats : VAVEreProjectionStats{};
}

void psx_projection_reset_session() {
    for (ProjectionHistory *h = histories; h; h = h->next) forget(h);
    unhook();
}

int psx_projection_command(CPUState *ctx, u32 command) {
    ProjectionHistory *h = active;
    if (!h || !ctx || !is_projection_command(command)) return 0;
    // A replay still marked as running after its pass has ended is switched off here, before it
    // can alter a real frame.
    if (h->replaying && !g_psx_render_pass_active) {
        h->replaying = 0;
        unhook();
        return 0;
    }
    const Projection rec = record_from(ctx, command);
    if (h->capturing && !g_psx_render_pass_active) {
        if (h->current.size() >= h->capacity)
            ++h->stats.overflow;
        else
            h->current.push_back(rec);
        return 0;
    }
    if (!h->replaying || !g_psx_render_pass_active) return 0;
    // The matrix must match as well as the command, and each record answers once, so the nth
    // identical command gets the nth record.
    for (u32 i = h->index.head[h->index.bucket(rec.key)]; i != kNone; i = h->index.next[i]) {
        Projection &recorded = h->current[i];
        if (recorded.key != rec.key || h->used[i] || !same_command(recorded, rec) ||
            !same_matrix(recorded.current, rec.current))
            continue;
        h->used[i] = 1;
        // An unpaired or motionless record is still marked used, and returning 0 leaves the
        // guest's matrix in the registers.
        if (!recorded.blendable || same_matrix(recorded.previous, recorded.current)) return 0;
        PsxGuestMatrix out;
        psx_motion_blend_matrix(&recorded.previous, &recorded.current, h->phase, kReplayTurnLimit, &out);
        write_matrix_registers(ctx, out);
        ++h->stats.replaced;
        return 1;
    }
    return 0;
}
