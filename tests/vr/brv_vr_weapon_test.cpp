// The weapon hooks on a synthetic weapon model: the draw filter checks the
// model, drops the faces that are not the weapon and runs the routine, whose
// vertex routine the vertex filter moves into the tracked hand. Guest calls
// go to a backend that stands in for the game's two routines.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "brv_vr_aim.h"
#include "psx_bios.h"
#include "psx_ports.h"
#include "vr_aim_world.h"
#include "vr_tree_world.h"

namespace brv_vr_weapon_test {

using namespace vr_aim_world;
using namespace vr_tree_world;

// The camera, player, model, face and group blocks lie far apart in guest RAM, and the weapon
// instance sits inside the player block at 0x80100310.
constexpr u32 kCamera = 0x80120000u, kPlayer = 0x80100000u, kInstance = kPlayer + 0x310;
constexpr u32 kModel = 0x80140000u, kFaces = 0x80141000u, kGroupsRecord = 0x80150000u, kGroups = 0x80150100u;
constexpr u32 kDraw = 0x80080DD4u, kVertices = 0x80084718u, kBuffer = 0x800AB148u;
// The values are picked for the edge cases: 32760 is close enough to the signed 16-bit limit that
// a shift of 16 would overflow, and the third vertex has a negative and two different positive
// parts.
constexpr s16 kModelVertices[3][3] = {{10, 0, 0}, {32760, 0, 0}, {-5, 7, 9}};

// The pass's journal stands aside: guest writes land in RAM at once.
int store_in_ram(const PsxRenderPassMemory *memory, u32 address, u32 value, u32 width) {
    // The low 21 bits give the RAM offset. The second test looks at the whole physical address, so
    // a port such as 0x1F801810 is refused with 0 instead of landing at offset 0x1810. Bytes are
    // stored lowest first.
    const u32 at = address & 0x1FFFFFu;
    if (at + width > memory->ram_size || (address & 0x1FFFFFFFu) >= 0x00800000u) return 0;
    for (u32 i = 0; i < width; ++i) memory->ram[at + i] = static_cast<u8>(value >> (8 * i));
    return -1;
}

int g_draw_calls = 0;
// The model's face count as the draw routine finds it. It is taken during the call because that is
// the moment at which the filter's shortened list matters.
u32 g_faces_seen = 0;

// A vertex takes 8 bytes, of which the first three halfwords are written. The word at 0x8009EABC
// then points just past the third vertex, at kBuffer + 24.
void write_vertices() {
    for (int v = 0; v < 3; ++v)
        for (int i = 0; i < 3; ++i) w16(kBuffer + 8u * v + 2u * i, static_cast<u16>(kModelVertices[v][i]));
    w32(0x8009EABCu, kBuffer + 24);
}

// The game's draw routine calls its vertex routine from 0x80080F2C; the
// dispatcher would pass that call through the vertex filter first.
void routines(CPUState *ctx, u32 address, u32) {
    // The return address is set to the game's call site so the vertex filter recognises the call
    // as coming from the draw, and is put back afterwards. If the filter takes the call, it has
    // the vertex routine run through the same backend, which arrives in the second branch. If it
    // declines, the vertices are written here unmoved.
    if (address == kDraw) {
        ++g_draw_calls;
        g_faces_seen = r32(kModel + 4);
        const u32 ra = ctx->gpr[31];
        ctx->gpr[31] = 0x80080F2Cu;
        if (!vr_weapon_vertices_filter(ctx, kVertices)) write_vertices();
        ctx->gpr[31] = ra;
    } else if (address == kVertices) {
        write_vertices();
    }
}

constexpr WeaponModel kWeapon = {kInstance, kModel, kFaces, kGroupsRecord, kGroups};
void face(u32 f, int group, int i0, int i1, int i2) { weapon_face(kWeapon, f, group, i0, i1, i2); }
void place_model(int weapon, int extra_faces = 0) { place_weapon_model(kWeapon, weapon, extra_faces); }

class BrvVrWeapon : public ::testing::Test {
public:
    void SetUp() override {
        std::memset(g_psx_ram, 0, 0x200000);
        install_services();
        reset_hands();
        // 0.001 m at 16000 units per metre is the 16 units that the vertex checks add to x. The
        // identity quaternion keeps rotation out of the expected numbers.
        const float grip[3] = {0.001f, 0, 0}, q[4] = {0, 0, 0, 1};
        set_pose(g_hands.pose[1][0], grip, q);  // 16 units to the right in the weapon view
        VrStereoOptions o = aim_options();
        o.weapon_model_units_per_meter = 16000.0;  // weapon scale 1
        vr_stereo_reset_for_test(o);
        VrStereoState &s = vr_stereo_state_for_test();
        s.in_pass = 1;
        // Both views get the identity rotation, where 4096 stands for 1.0 in the console's
        // fixed-point format. The z translation of 5 shows up again in the laser's origin.
        for (VAVEreRenderView &v : s.views) {
            v = VAVEreRenderView{};
            v.struct_size = sizeof(v);
            v.rotation[0] = v.rotation[4] = v.rotation[8] = 4096;
            v.translation[2] = 5;
        }
        brv_vr_aim_reset_for_test();
        // The filter finds the weapon through guest memory: a global points to the camera, and the
        // camera block points to the player and the weapon instance. The instance also goes into
        // register 4, the first call argument, and the two have to agree.
        w32(0x8009D654u, kCamera);
        w32(kCamera + 8, 1);
        w32(kCamera + 0x388, kPlayer);
        w32(kCamera + 0x100, kInstance);
        set_weapon(0);
        place_model(0);
        ctx_ = CPUState{};
        gte_camera(&ctx_);
        // Control register 26 is the projection distance. The filter accepts only 133 for the
        // weapon view.
        ctx_.cop2_ctrl[26] = 133;
        ctx_.gpr[4] = kInstance;
        ctx_.gpr[31] = 0x80012340u;
        saved_backend_ = psx_bios_active;
        backend_ = PsxBiosBackend{};
        // Guest calls made by the filters end up in routines(), so the counters record whether the
        // game's draw was run.
        backend_.dispatch_call = routines;
        psx_bios_active = &backend_;
        g_psx_render_pass_active = 1;
        saved_store_ = g_psx_hooks.render_pass_store_to;
        g_psx_hooks.render_pass_store_to = store_in_ram;
        g_draw_calls = 0;
        g_faces_seen = 0;
    }
    void TearDown() override {
        psx_bios_active = saved_backend_;
        g_psx_render_pass_active = 0;
        g_psx_hooks.render_pass_store_to = saved_store_;
    }
    // The weapon's index is one byte of the player block. A test changes it together with
    // place_model(), because the model is checked against the index.
    void set_weapon(int weapon) { g_psx_ram[(kPlayer + 0x55) & 0x1FFFFF] = static_cast<u8>(weapon); }
    // Returns 1 when the filter has drawn the weapon itself and 0 when the game is to draw it
    // unchanged.
    s32 draw() { return vr_weapon_geometry_filter(&ctx_, kDraw); }
    s16 vertex(int v, int i) { return r16s(kBuffer + 8u * v + 2u * i); }

    CPUState ctx_{};
    PsxBiosBackend backend_{};
    PsxBiosBackend *saved_backend_ = nullptr;
    int (*saved_store_)(const PsxRenderPassMemory *, u32, u32, u32) = nullptr;
};

TEST_F(BrvVrWeapon, TheWeaponMovesIntoTheHandAndLosesTheOtherFaces) {
    ASSERT_EQ(draw(), 1);
    EXPECT_EQ(g_draw_calls, 1);
    EXPECT_EQ(g_faces_seen, 89u) << "only the weapon's faces are drawn";
    // A face record is 28 bytes. The last of the 89 kept faces is still number 88, so this model
    // has its weapon faces at the front.
    EXPECT_EQ(r32(kFaces + 28u * 88), 0xF0000000u | 88u);
    EXPECT_EQ(vertex(0, 0), 10 + 16);
    EXPECT_EQ(vertex(2, 0), -5 + 16);
    EXPECT_EQ(vertex(2, 1), 7);
    // 32760 + 16 = 32776 doesn't fit a signed 16-bit coordinate. Wrapping would throw the vertex
    // to the far negative side.
    EXPECT_EQ(vertex(1, 0), 32760) << "a vertex that would pass 32767 keeps its place";
    // The same draw also leaves the frame in which the laser is drawn, with origin z = 5 * 16 =
    // 80. The x value is compared with a tolerance since it starts from a float.
    const VrLaserFrame &laser = brv_vr_laser_frame();
    EXPECT_EQ(laser.valid, 1);
    EXPECT_DOUBLE_EQ(laser.scale, 1.0);
    EXPECT_NEAR(laser.origin[0], 16.0, 1e-5);
    EXPECT_DOUBLE_EQ(laser.origin[2], 5.0 * 16) << "the weapon view's translation is scaled";
    EXPECT_EQ(laser.h, 133u);
    // The filter leaves the routine alone while it runs it.
    EXPECT_EQ(vr_weapon_vertices_filter(&ctx_, kVertices), 0) << "not from inside the draw";
}

TEST_F(BrvVrWeapon, WeaponSevenIsThreeTimesLarger) {
    set_weapon(7);
    place_model(7);
    ASSERT_EQ(draw(), 1);
    // The scale applies to the model only: 10 * 3 + 16 = 46, not (10 + 16) * 3.
    EXPECT_EQ(vertex(0, 0), 30 + 16);
    EXPECT_EQ(vertex(2, 2), 27);
    EXPECT_DOUBLE_EQ(brv_vr_laser_frame().scale, 3.0);
}

TEST_F(BrvVrWeapon, WeaponNineKeepsOnlyItsGripIndices) {
    set_weapon(9);
    place_model(9);
    // Replace one weapon face with a group-11 face of index 20, and a
    // group-0 face with a weapon face: the counts still match.
    face(0, 11, 7, 20, 8);
    // For weapon 9 an index in group 11 decides whether a face belongs to the weapon: 20 doesn't,
    // 120 does. The kept faces move down to close the gap, so face 1 comes first and face 200
    // lands at position 93, the last of 94.
    face(200, 11, 7, 120, 8);
    ASSERT_EQ(draw(), 1);
    EXPECT_EQ(g_faces_seen, 94u);
    EXPECT_EQ(r32(kFaces), 0xF0000001u) << "the face with index 20 is gone";
    EXPECT_EQ(r32(kFaces + 28u * 93), 0xF0000000u | 200u) << "the index-120 face is kept";
}

TEST_F(BrvVrWeapon, AnythingUnexpectedLeavesTheGamesWeapon) {
    struct Case {
        const char *what;
        void (*change)(BrvVrWeapon &);
    };
    // Every row breaks one precondition and leaves the others intact. They fall into three kinds:
    // a model that doesn't match its index, hand data that is too old or lacks a position, and a
    // camera or pass state the filter doesn't take.
    const Case cases[] = {
        {"one face more than the row", [](BrvVrWeapon &) { place_model(0, 1); }},
        {"a group with another vertex count", [](BrvVrWeapon &) { w32(kGroups + 8u * 13 + 4, 66); }},
        {"an index beyond its group", [](BrvVrWeapon &) { face(5, 13, 0, 1, 65); }},
        {"a weapon face fewer", [](BrvVrWeapon &) { face(5, 0, 0, 1, 2); }},
        {"hands 151 ms old", [](BrvVrWeapon &) { g_hands.age_ms = 151; }},
        {"hands of unknown age", [](BrvVrWeapon &) { g_hands.age_ms = 0xFFFFFFFFu; }},
        {"grip without position", [](BrvVrWeapon &) { g_hands.pose[1][0].flags = 1; }},
        {"projection distance not 133", [](BrvVrWeapon &t) { t.ctx_.cop2_ctrl[26] = 134; }},
        {"camera translation", [](BrvVrWeapon &t) { t.ctx_.cop2_ctrl[7] = 1; }},
        {"another instance", [](BrvVrWeapon &t) { t.ctx_.gpr[4] = kInstance + 4; }},
        {"weapon index 13", [](BrvVrWeapon &t) { t.set_weapon(13); }},
        {"no pass", [](BrvVrWeapon &) { vr_stereo_state_for_test().in_pass = 0; }},
        {"menu", [](BrvVrWeapon &) { vr_stereo_state_for_test().menu_flat = 1; }},
        {"weapon pose off", [](BrvVrWeapon &) { vr_stereo_state_for_test().opt.weapon_pose = 0; }},
        {"view refused", [](BrvVrWeapon &) { g_psx_render_pass_active = 0; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        // Read before the change, so a count altered by the filter shows up against the original.
        const u32 count = r32(kModel + 4);
        c.change(*this);
        EXPECT_EQ(draw(), 0);
        EXPECT_EQ(g_draw_calls, 0);
        // Only the first row's name starts with 'o', and that row adds a face itself. A new or
        // renamed row starting with that letter would get the wrong expected count.
        EXPECT_EQ(r32(kModel + 4), c.what[0] == 'o' ? count + 1 : count) << "the model is left alone";
        EXPECT_EQ(brv_vr_laser_frame().valid, 0);
    }
}

std::vector<u32> g_gp0;
void capture_gp0(u32 address, u32 value) {
    // Writes to other ports are dropped, so the vector's length is the number of words in the
    // laser's GPU packet.
    if (address == kVrGpuPort) g_gp0.push_back(value);
}

TEST_F(BrvVrWeapon, LaserNeedsTheGripAndAnAimedWeapon) {
    brv_vr_laser_set_writer_for_test(capture_gp0);
    struct Case {
        const char *what;
        int weapon, grip;
        std::size_t words;
    };
    // A shaded line takes four words: two colours, each followed by a position. Weapon 7 gives
    // none even with the grip held, and a released grip gives none for a weapon that is otherwise
    // aimed.
    const Case cases[] = {{"grip held", 0, 1, 4}, {"grip released", 0, 0, 0}, {"weapon 7", 7, 1, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        // The options are set after SetUp(), which replaces them all.
        VrStereoOptions &o = vr_stereo_state_for_test().opt;
        o.laser = 1;
        o.laser_axis = 2;
        o.laser_sign = 1;
        o.laser_range_m = 150;
        o.laser_origin_m = 0.35;
        o.laser_bright = 160;
        set_weapon(c.weapon);
        place_model(c.weapon);
        ASSERT_EQ(draw(), 1);
        // The laser needs the frame left by the draw above, so the order is draw, grip, then
        // laser.
        brv_vr_aim_set_laser_grip(c.grip);
        g_gp0.clear();
        vr_laser_draw();
        ASSERT_EQ(g_gp0.size(), c.words);
        // The top byte 0x50 starts a shaded line and the low byte 0xA0 is the brightness 160 set
        // above, in the red channel.
        if (c.words) EXPECT_EQ(g_gp0[0], 0x500000A0u);
    }
    brv_vr_aim_eye_begin();
    g_gp0.clear();
    vr_laser_draw();
    EXPECT_TRUE(g_gp0.empty()) << "a new eye has no laser frame until its weapon is drawn";
    // Takes the capture function out again, so later tests don't write into g_gp0.
    brv_vr_laser_set_writer_for_test(nullptr);
}

}  // namespace brv_vr_weapon_test
