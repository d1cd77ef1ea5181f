// The eye's visibility walk and the camera cache on synthetic box trees.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "brv_vr_aim.h"
#include "psx_vr_stereo_internal.h"
#include "vr_head_frustum.h"
#include "vr_tree_world.h"

namespace vr_head_frustum_test {

using namespace vr_tree_world;

// Offset 0x100000 in the 2 MiB of guest RAM. The trees are laid out upwards from here, clear of
// the culling words at their own addresses.
constexpr u32 kRoot = 0x80100000u;
// Planted in the count and cleared words so that "wrote zero" can be told from "did not write".
constexpr u32 kSentinel = 0xDEADBEEFu;
// The first words of the game's culling routine.
constexpr u32 kRoutineWords[4] = {0x27BDFEE0u, 0x3C02800Au, 0x3C03800Au, 0x8C42D638u};

// Gives each test an empty guest RAM, a camera in the GTE registers and an eye with unit rotation
// and no offset. Tests only add nodes and change single words.
class VrHeadFrustum : public ::testing::Test {
protected:
    // Also called by hand at the top of table loops, so each row starts from the same world.
    // Anything a row plants in RAM has to come after this call.
    void SetUp() override {
        std::memset(g_psx_ram, 0, 0x200000);
        // Leaves GTE control register 26, the projection distance H, at 0, which expect_untouched
        // relies on.
        ctx_ = CPUState{};
        gte_camera(&ctx_);
        VAVEreRenderView view{};
        view.struct_size = sizeof(view);
        // 4096 is 1.0 in the GTE's 4.12 fixed point, so this is the unit rotation.
        view.rotation[0] = view.rotation[4] = view.rotation[8] = 4096;
        VrGteCamera camera;
        vr_gte_camera(&ctx_, &camera);
        camera_ = camera;
        // Needs the screen offsets just read from the GTE, so it must follow vr_gte_camera.
        vr_cull_eye(&view, camera.offset_x, camera.offset_y, &eye_);
        w32(kVrCullMaskA, 1);
        w32(kVrCullMaskB, 2);
        w32(kVrCullCount, kSentinel);
        w32(kVrCullCleared, kSentinel);
        // An arbitrary H that a successful walk has to copy into control register 26.
        w32(kVrCullH, 333);
    }
    // Returns 1 when the walk produced the result itself and 0 when the guest routine has to run
    // instead.
    int cull(int keep_all = 0) { return vr_head_frustum_cull(&ctx_, kRoot, &camera_, &eye_, keep_all); }
    // A refused walk must leave no trace, because the guest routine then does the same job. The
    // first list word and H are compared with 0, their value after SetUp.
    void expect_untouched() {
        EXPECT_EQ(r32(kVrCullCount), kSentinel);
        EXPECT_EQ(r32(kVrCullCleared), kSentinel);
        EXPECT_EQ(r32(kVrCullList), 0u);
        EXPECT_EQ(ctx_.cop2_ctrl[26], 0u);
    }
    CPUState ctx_{};
    VrGteCamera camera_{};
    VrCullEye eye_{};
};

TEST_F(VrHeadFrustum, KeepsWhatTheEyeMaySeeAndWritesTheGuestResult) {
    constexpr u32 front = kRoot + 0x40, masked = kRoot + 0x80, half = kRoot + 0xC0;
    struct Case {
        const char *what;
        int keep_all;
        // Goes into the guest's keep word. When set, leaves are listed without regard to the
        // masks.
        u32 keep_flag;
        u32 mask_a;
        // Expected list in walk order. The child pushed last is popped first, so the leaf at +0x1C
        // leads and the one at +0x18 comes last.
        std::vector<u32> leaves;
    };
    // Children pushed from +0x18, +0x20, +0x1C: popped +0x1C first.
    const Case cases[] = {
        {"frustum and masks", 0, 0, 1, {half, front}},
        {"keep flag ignores the masks", 0, 1, 1, {masked, half, front}},
        {"keep-all lists every leaf", 2, 0, 0, {masked, half, front}},
        {"mask A shares no bit", 0, 0, 8, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        node(kRoot, kAll, 0, front, masked, half);
        node(front, kFront, 1);
        // Reaches from 500 behind the eye to 500 ahead, so part of it may be in view and it must
        // be kept.
        node(half, Box{{-50, -50, -500}, {50, 50, 500}}, 1);
        // Its box is in front like the first leaf's, but the 4 shares no bit with mask A (1) or
        // mask B (2). Only the keep flag or keep-all brings it into the list.
        node(masked, kFront, 1, 0, 0, 0, 4, 2);
        w32(kVrCullKeep, c.keep_flag);
        w32(kVrCullMaskA, c.mask_a);
        // 1 & 8 = 0, so the tree yields nothing. The walk still returns 1: an empty list is a
        // valid result, not a refusal.
        if (c.mask_a == 8) w32(kRoot + 0x10, 1);
        ASSERT_EQ(cull(c.keep_all), 1);
        ASSERT_EQ(r32(kVrCullCount), c.leaves.size());
        for (std::size_t i = 0; i < c.leaves.size(); ++i) EXPECT_EQ(r32(kVrCullList + 4 * i), c.leaves[i]);
        // The sentinel has to be overwritten with 0 even when the list is empty.
        EXPECT_EQ(r32(kVrCullCleared), 0u);
        EXPECT_EQ(ctx_.cop2_ctrl[26], 333u);
    }
}

TEST_F(VrHeadFrustum, BehindTheEyeIsDroppedUnlessKeepAll) {
    node(kRoot, kAll, 0, kRoot + 0x40);
    node(kRoot + 0x40, kBehind, 1);
    ASSERT_EQ(cull(), 1);
    EXPECT_EQ(r32(kVrCullCount), 0u);
    // Walks again over the result of the first call, so the count must be replaced and not added
    // to.
    ASSERT_EQ(cull(2), 1);
    EXPECT_EQ(r32(kVrCullCount), 1u);
}

// A chain through +0x1C with a leaf hanging at +0x18 of every node: the
// stack grows by one per level, the visits by two.
void comb(int levels) {
    // Each level takes 0x60 bytes: the inner node first, its leaf at +0x30. The chain child is
    // popped before the leaf, so one leaf per level stays waiting on the stack.
    for (int i = 0; i < levels; ++i) {
        const u32 at = kRoot + 0x60u * i;
        node(at, kAll, 0, at + 0x30, i + 1 < levels ? at + 0x60 : 0);
        node(at + 0x30, kFront, 1);
    }
}

// A chain through +0x18 with a leaf at +0x1C of every node: the leaf is
// popped first, so the stack stays shallow while the leaves add up.
void fan(int leaves) {
    // fan(1001) needs about 2002 visits and a stack of two, so of the three limits only the one on
    // leaves can stop it.
    for (int i = 0; i < leaves; ++i) {
        const u32 at = kRoot + 0x60u * i;
        node(at, kAll, 0, i + 1 < leaves ? at + 0x60 : 0, at + 0x30);
        node(at + 0x30, kFront, 1);
    }
}

// A chain of inner nodes through +0x18 ending in a leaf: one visit each.
void chain(int nodes) {
    // Nodes sit 0x24 bytes apart, just enough to include the child word at +0x20. Even 8193 of
    // them take under 0x49000 bytes and stay inside RAM.
    for (int i = 0; i < nodes; ++i) {
        const u32 at = kRoot + 0x24u * i;
        node(at, kAll, i + 1 < nodes ? 0 : 1, i + 1 < nodes ? at + 0x24 : 0);
    }
}

TEST_F(VrHeadFrustum, MalformedTreesLetTheGuestRoutineRun) {
    struct Case {
        const char *what;
        // A lambda without captures converts to this plain function pointer. It runs after SetUp,
        // which would otherwise wipe the tree.
        void (*build)();
        int result;
    };
    // The counted limits on visits and leaves are tested on both sides: the last allowed value
    // works, one more is refused. comb(300) makes only 600 visits and 300 leaves, so it fails on
    // the stack alone. The child at 0x801FFFE0 starts inside RAM, but a node of 0x24 bytes would
    // run past its end at 0x80200000.
    const Case cases[] = {
        {"8192 visits", [] { chain(8192); }, 1},
        {"8193rd visit", [] { chain(8193); }, 0},
        {"stack of 256", [] { comb(250); }, 1},
        {"deeper than the stack", [] { comb(300); }, 0},
        {"1000 leaves", [] { fan(1000); }, 1},
        {"1001 leaves", [] { fan(1001); }, 0},
        {"inverted box", [] {
             node(kRoot, kAll, 0, kRoot + 0x40);
             // The y maximum -10 lies below the minimum 0. One bad leaf voids the whole walk; it
             // isn't just skipped.
             node(kRoot + 0x40, Box{{0, 0, 1000}, {10, -10, 1100}}, 1);
         }, 0},
        {"unaligned child", [] { node(kRoot, kAll, 0, kRoot + 0x42); }, 0},
        {"child beyond RAM", [] { node(kRoot, kAll, 0, 0x801FFFE0u); }, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        c.build();
        ASSERT_EQ(cull(), c.result);
        // Matters most for fan(1001), which passes a thousand good leaves before it is refused:
        // none of them may have reached the guest's list.
        if (c.result == 0) expect_untouched();
    }
}

TEST_F(VrHeadFrustum, RoutineWordsAndLevelRoot) {
    EXPECT_EQ(vr_cull_routine_matches(), 0);
    for (int i = 0; i < 4; ++i) w32(kVrCullRoutine + 4u * i, kRoutineWords[i]);
    EXPECT_EQ(vr_cull_routine_matches(), 1);
    // Differs from the expected word in its low byte only, so the last of the four words counts in
    // full.
    w32(kVrCullRoutine + 12, 0x8C42D63Cu);
    EXPECT_EQ(vr_cull_routine_matches(), 0);

    node(kRoot, Box{{0, 0, 0}, {-1, 0, 0}}, 0);
    node(kRoot + 0x40, kFront, 0);
    node(kRoot + 0x80, kFront, 0);
    // One record is used for all the calls below, so a refused candidate must not take the place
    // of the first good one.
    VrLevelRoot root{};
    vr_level_root_note(&root, kRoot);
    EXPECT_EQ(root.seen, 0) << "an inverted box is no root";
    // Not a multiple of 4, so it can't be the address of a node.
    vr_level_root_note(&root, kRoot + 0x42);
    EXPECT_EQ(root.seen, 0);
    vr_level_root_note(&root, kRoot + 0x40);
    vr_level_root_note(&root, kRoot + 0x80);
    EXPECT_EQ(root.address, kRoot + 0x40) << "the first root box of the frame wins";
}

TEST_F(VrHeadFrustum, CameraCacheTakesTheGteTransform) {
    gte_camera(&ctx_, 10, -20, 300);
    // 0x2000 is 8192, and 8192 / 4096 = 2.0. The inverse element checked below is therefore 0.5.
    ctx_.cop2_ctrl[0] = 0x2000;  // RT11 = 2
    VrCameraCache cache{};
    vr_cache_camera(&ctx_, 0x80123450u, 777, &cache);
    EXPECT_EQ(cache.valid, 1);
    EXPECT_DOUBLE_EQ(cache.rotation[0], 2.0);
    EXPECT_DOUBLE_EQ(cache.inverse[0], 0.5);
    EXPECT_DOUBLE_EQ(cache.translation[1], -20.0);
    EXPECT_EQ(cache.owner, 0x80123450u);
    EXPECT_EQ(cache.cycle, 777u);
    // RT11 becomes 0, which leaves a matrix without an inverse. The cache was valid a moment ago,
    // so this also shows that a failed update clears the flag and doesn't keep the old camera.
    ctx_.cop2_ctrl[0] = 0;  // singular
    vr_cache_camera(&ctx_, 1, 1, &cache);
    EXPECT_EQ(cache.valid, 0);
}

TEST_F(VrHeadFrustum, TheFilterCullsOnlyInsideEyePasses) {
    VrStereoOptions o{};
    struct Case {
        const char *what;
        int in_pass, eye, head_frustum;
        // Whether the expected routine words are in guest RAM.
        bool code;
        // 1 when the filter did the culling itself, 0 when it left the work to the guest.
        s32 result;
    };
    const Case cases[] = {
        {"eye pass", 1, 0, 1, true, 1},
        {"right eye", 1, 1, 1, true, 1},
        {"outside passes", 0, 0, 1, true, 0},
        {"culling off", 1, 0, 0, true, 0},
        {"no such eye", 1, 2, 1, true, 0},
        {"changed routine", 1, 0, 1, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        node(kRoot, kAll, 0, kRoot + 0x40);
        node(kRoot + 0x40, kFront, 1);
        for (int i = 0; i < 4; ++i) w32(kVrCullRoutine + 4u * i, c.code ? kRoutineWords[i] : 0);
        o.head_frustum = c.head_frustum;
        // Replaces the whole state, so the pass, eye and views must be set after it.
        vr_stereo_reset_for_test(o);
        VrStereoState &s = vr_stereo_state_for_test();
        s.in_pass = c.in_pass;
        s.current_eye = c.eye;
        s.views[0].rotation[0] = s.views[0].rotation[4] = s.views[0].rotation[8] = 4096;
        s.views[1] = s.views[0];
        // Drops the root noted by the previous row. Without this the root check at the end of the
        // loop would pass on old data.
        brv_vr_aim_reset_for_test();
        // Register 4 is a0, the first argument in the MIPS calling convention; the filter takes
        // the tree root from it.
        ctx_.gpr[4] = kRoot;
        EXPECT_EQ(vr_head_frustum_filter(&ctx_, kVrCullRoutine), c.result);
        if (c.result) EXPECT_EQ(r32(kVrCullList), kRoot + 0x40);
        else expect_untouched();
        EXPECT_EQ(brv_vr_level_root(), kRoot) << "the root is noted either way";
    }
    // A new frame forgets the root; the first root box of that frame wins.
    brv_vr_aim_frame_begin();
    EXPECT_EQ(brv_vr_level_root(), 0u);
    // Offered before kRoot below. kRoot was the root up to now, so seeing this one win shows both
    // that the old root was forgotten and that the first box counts.
    node(kRoot + 0x100, kFront, 0);
    ctx_.gpr[4] = kRoot + 0x100;
    vr_head_frustum_filter(&ctx_, kVrCullRoutine);
    ctx_.gpr[4] = kRoot;
    vr_head_frustum_filter(&ctx_, kVrCullRoutine);
    EXPECT_EQ(brv_vr_level_root(), kRoot + 0x100);
    // Outside passes with aiming on, the camera is cached for its owner.
    vr_stereo_state_for_test().opt.weapon_aim = 1;
    vr_stereo_state_for_test().in_pass = 0;
    // The guest word from which the filter takes the owner of the cached camera.
    w32(0x8009D654u, 0x80120000u);
    // The last table row left the routine words at 0, so the camera is cached even when the
    // culling routine isn't recognised.
    vr_head_frustum_filter(&ctx_, kVrCullRoutine);
    EXPECT_EQ(brv_vr_camera_cache().owner, 0x80120000u);
    EXPECT_EQ(brv_vr_camera_cache().valid, 1);
}

TEST_F(VrHeadFrustum, MultiplayerLevelHookCachesTheActiveCamera) {
    constexpr u32 camera = 0x80120000u;
    struct Case {
        const char *what;
        int mp_control, in_pass, resident;
        // Compared with the active camera. Equal addresses allow caching; camera + 4 does not.
        u32 level_camera;
        bool cached;
    };
    const Case cases[] = {
        {"multiplayer level", 1, 0, 1, camera, true},
        {"multiplayer control off", 0, 0, 1, camera, false},
        {"code not resident", 1, 0, 0, camera, false},
        {"another camera", 1, 0, 1, camera + 4, false},
        {"in a pass", 1, 1, 1, camera, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        VrStereoOptions o{};
        o.weapon_aim = 1;
        o.mp_control = c.mp_control;
        vr_stereo_reset_for_test(o);
        vr_stereo_state_for_test().in_pass = c.in_pass;
        brv_vr_aim_reset_for_test();
        // Stands for the level code being loaded; 0 here is the "not resident" case.
        w32(0x8008CE50u, c.resident ? 0x27BDFFE0u : 0);
        // The same in every row, so it can't be what makes a row fail.
        w32(0x80045908u, 0x0C019647u);
        w32(0x8009943Cu, camera);
        w32(0x8009942Cu, c.level_camera);
        vr_mp_level_entry(&ctx_);
        EXPECT_EQ(brv_vr_camera_cache().valid, c.cached ? 1 : 0);
        // Without caching the owner stays 0 from the reset above, so a refused call must not fill
        // in part of the cache.
        EXPECT_EQ(brv_vr_camera_cache().owner, c.cached ? camera : 0u);
    }
}

}  // namespace vr_head_frustum_test
