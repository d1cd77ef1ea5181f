// The eye's own visibility walk over the guest's box tree, which replaces the
// game's culling routine inside eye passes, and the cache of the game
// camera's transform taken where that routine runs. Every malformed input
// aborts the walk before anything is written, so the guest routine runs.
#pragma once

#include "gte_projection.h"
#include "psx_types.h"

struct CPUState;

inline constexpr u32 kVrCullRoutine = 0x8008B3E8u;
inline constexpr u32 kVrCullMaskA = 0x800AA178u;
inline constexpr u32 kVrCullMaskB = 0x800AA17Cu;
inline constexpr u32 kVrCullKeep = 0x800AA180u;
inline constexpr u32 kVrCullCount = 0x800AA19Cu;
inline constexpr u32 kVrCullList = 0x800AA1A0u;
inline constexpr u32 kVrCullCleared = 0x800AB140u;
inline constexpr u32 kVrCullH = 0x8009A628u;
inline constexpr int kVrCullStack = 256;
inline constexpr int kVrCullLeaves = 1000;
inline constexpr int kVrCullVisits = 8192;

struct VrCameraCache {
    double rotation[9];
    double inverse[9];
    double translation[3];
    u32 owner;
    u64 cycle;
    int valid;
};

// The game camera's world-to-view transform as the GTE holds it.
struct VrGteCamera {
    double rotation[9];     // RT ÷ 4096, row-major
    double translation[3];  // TRX, TRY, TRZ
    double offset_x, offset_y;  // OFX, OFY ÷ 65536
};
void vr_gte_camera(const CPUState *ctx, VrGteCamera *out);

// The node's box from guest RAM; 0 when the maximum is below the minimum on an axis.
int vr_read_node_box(u32 node, s16 box[6]);
// The game's objects (cameras, players, models, collision data) lie in RAM below this.
inline constexpr u32 kVrObjectLimit = 0x801FF000u;
// A KSEG0 RAM pointer below limit.
inline bool vr_ram_below(u32 p, u32 limit) { return p >= 0x80000000u && p < limit; }

// A pointer the walk may follow: nonzero, 4-aligned, its node inside RAM.
inline bool vr_node_pointer_ok(u32 n) { return n != 0 && (n & 3u) == 0 && (n & 0x1FFFFFFFu) <= 0x1FFFDCu; }

// Kind at +0x0C: 0 or below an inner node, above 0 a leaf.
bool vr_node_is_inner(u32 node);
// Pushes the nonzero children from +0x18, +0x20, +0x1C in that order onto a
// stack of kVrCullStack entries; 0 when it is full.
int vr_push_children(u32 node, u32 *stack, int *depth);

// Depth first from root. visit(node) returns 1 to push an inner node's
// children, 0 to go on without them, -1 to give up. 1 when the walk ended,
// 0 when visit gave up or a pointer, the visit count or the stack failed.
template <typename Visit>
int vr_walk_tree(u32 root, Visit visit) {
    u32 stack[kVrCullStack];
    int depth = 0, visits = 0;
    stack[depth++] = root;
    while (depth > 0) {
        const u32 n = stack[--depth];
        if (!vr_node_pointer_ok(n) || ++visits > kVrCullVisits) return 0;
        const int r = visit(n);
        if (r < 0) return 0;
        if (r > 0 && !vr_push_children(n, stack, &depth)) return 0;
    }
    return 1;
}

// The level root of this frame (the first well-formed root box), 0 when none.
struct VrLevelRoot {
    u32 address;
    int seen;  // cleared when a new frame starts
};
void vr_level_root_note(VrLevelRoot *root, u32 a0);

// The camera cache from the context's GTE registers.
void vr_cache_camera(const CPUState *ctx, u32 owner, u64 cycle, VrCameraCache *out);

// The view's rotation and translation as doubles: its double-precision pose
// when projective, else the 4.12 rotation and integer translation.
void vr_view_transform(const VAVEreRenderView *view, double rotation[9], double translation[3]);

// The eye's projection for the walk: focal lengths and centre from the view
// (400 with the GTE offsets when the view overrides nothing).
struct VrCullEye {
    double rotation[9];
    double translation[3];
    double focal_x, focal_y, centre_x, centre_y;
};
void vr_cull_eye(const VAVEreRenderView *view, double offset_x, double offset_y, VrCullEye *out);

// 1 when the routine's first words are those the walk stands in for.
int vr_cull_routine_matches();

// The walk from root; keep_all lists every well-formed leaf. 1 with the
// visible-leaf list, its count and the cleared word written and the GTE H set
// from the game's word, or 0 with nothing written.
int vr_head_frustum_cull(CPUState *ctx, u32 root, const VrGteCamera *camera, const VrCullEye *eye, int keep_all);
