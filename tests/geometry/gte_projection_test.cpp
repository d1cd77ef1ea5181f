// Projection controls inside RTPS/RTPT: field of view, squeeze, dome
// expansion, render poses, the dome probe, the post-effect capture and the
// field-of-view file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "gpu.h"
#include "gpu_services.h"
#include "gte.h"
#include "gte_fakes.h"
#include "gte_projection.h"
#include "pgxp.h"
#include "projection_scale_config.h"
#include "psx_ports.h"
#include "test_temp_dir.h"

namespace {

// Sets projection controls, runs RTPS or RTPT on a plain camera, and checks the unrounded X handed
// to precise geometry or the registers left behind. At depth 1000 the quotient with H 1000 is
// exactly 1.0, so vertex X 100 gives 100 pixels and a control's factor can be read straight off
// the result. The controls are process-wide, so the fixture returns them to neutral before and
// after each test. The last test stands apart: it feeds small files to the field-of-view loader
// and checks the scale and the warning.
constexpr u32 RTPS = 0x00080001;  // sf set
constexpr u32 RTPT = 0x00080030;

// Identity rotation, H = 1000, V0 = (x, y, z); OFX = OFY = 0.
CPUState vertex_cpu(s16 x, s16 y, s16 z) {
    CPUState cpu;
    std::memset(&cpu, 0, sizeof cpu);
    cpu.cop2_ctrl[0] = 0x1000;
    cpu.cop2_ctrl[2] = 0x1000;
    cpu.cop2_ctrl[4] = 0x1000;
    cpu.cop2_ctrl[26] = 1000;
    // The u16 casts keep a negative X from spilling into the Y half.
    cpu.cop2_data[0] = u32(u16(x)) | u32(u16(y)) << 16;
    cpu.cop2_data[1] = u32(s32(z));
    return cpu;
}

// The console's quotient H / SZ3 (16.16) for H = 1000.
s64 q(u32 sz3) {
    u32 flag = 0;
    return VexilCast::GTE::gte_divide(1000, sz3, &flag);
}

void reset_controls() {
    gte_set_fov_scale(1, 1);
    gte_set_display_aspect(4, 3);
    gte_ws_set_dome_expand(0, 1, 1);
    gte_ws_set_suppress(0);
    // Depths in these tests are chosen around 900: 500 and 800 count as near, 1000 and 1200 as
    // far.
    gte_ws_set_far_threshold(900);
    gte_ws_configure_dome_sites(nullptr, 0);
    gte_dome_probe(0, 4000);
    // Reading the statistics restarts them, so counts do not carry over between tests.
    gte_ws_get_sz_stats(nullptr, nullptr, nullptr, nullptr);
    // An all-zero view means that no pose is applied.
    const VAVEreRenderView none{};
    gte_render_pose_set(&none);
    gte_postfx_projection_enable(0);
}

class GteProjection : public ::testing::Test {
protected:
    void SetUp() override {
        gte_fakes_reset();
        g_pgxp_active = 1;  // the precise push shows the unrounded 16.16 position
        reset_controls();
    }
    void TearDown() override {
        reset_controls();
        gte_fakes_reset();
    }
    // RTPS of (x, y, z): the 16.16 screen X pushed to precise geometry.
    s32 projected_x(s16 x, s16 y, s16 z, u32 ra = 0) {
        CPUState cpu = vertex_cpu(x, y, z);
        cpu.gpr[31] = ra;
        psx_hle_gte_execute(&cpu, RTPS);
        // The fake keeps the last push, and RTPS makes one per call.
        return g_fakes.push_x;
    }
};

TEST_F(GteProjection, DisplayAspectSqueezesProjectedX) {
    u32 flag = 0;
    ASSERT_EQ(VexilCast::GTE::gte_divide(1000, 1000, &flag), 0x10000u);  // IR1·q = 1000·65536 below
    const struct {
        // At 16:9 the factor is 4·9 / (3·16) = 36/48, so 1000 becomes 750. A zero or negative term
        // leaves X unsqueezed.
        s32 num, den, expected;
    } cases[] = {{16, 9, 750 * 65536}, {4, 3, 1000 * 65536}, {0, 9, 1000 * 65536}, {16, -1, 1000 * 65536}};
    for (const auto &c : cases) {
        gte_set_display_aspect(c.num, c.den);
        EXPECT_EQ(projected_x(1000, 0, 1000), c.expected) << c.num << ":" << c.den;
    }
    // A frame presented at native 4:3 is never squeezed.
    gte_set_display_aspect(16, 9);
    g_fakes.present_native_43 = 1;
    EXPECT_EQ(projected_x(1000, 0, 1000), 1000 * 65536);
}

TEST_F(GteProjection, FieldOfViewScaleShortensH) {
    // 500·1000/1250 is 400. Results are cut, not rounded (65535/1000 gives 65), but a nonzero H
    // stays at least 1, as 1 at 1:2 shows. H 0 stays 0, a ratio with a zero term is ignored, and
    // 0x8000·4 saturates at 0xFFFF.
    const struct {
        s32 num, den;
        u32 h, expected;
    } cases[] = {{1000, 1250, 500, 400}, {1000, 1250, 0, 0}, {1, 2, 1, 1}, {1, 1, 500, 500}, {0, 5, 500, 500},
                 {1, 1000, 0xFFFF, 65}, {4, 1, 0x8000, 0xFFFF}};
    for (const auto &c : cases) {
        gte_set_fov_scale(c.num, c.den);
        EXPECT_EQ(gte_h_scaled(c.h), c.expected) << c.num << ":" << c.den << " H " << c.h;
    }
    // The transform divides with H': H 1000 at 1000:1250 projects like H 800.
    gte_set_fov_scale(1000, 1250);
    CPUState scaled = vertex_cpu(100, 50, 1000);
    psx_hle_gte_execute(&scaled, RTPS);
    gte_set_fov_scale(1, 1);
    CPUState reference = vertex_cpu(100, 50, 1000);
    reference.cop2_ctrl[26] = 800;
    psx_hle_gte_execute(&reference, RTPS);
    EXPECT_EQ(scaled.cop2_data[14], reference.cop2_data[14]);
    EXPECT_EQ(scaled.cop2_data[24], reference.cop2_data[24]);  // MAC0 = DQA·q + DQB
}

TEST_F(GteProjection, DomeExpansionWidensFarGeometryOnly) {
    gte_ws_set_dome_expand(1, 4, 3);  // 4·3 is not below 3·4: factor 1:1
    EXPECT_EQ(projected_x(100, 0, 1000), 100 * 65536);
    // The factor is 16·3 over 9·4, or 4/3, so 100 pixels become about 133.3.
    gte_ws_set_dome_expand(1, 16, 9);  // 48:36
    EXPECT_EQ(projected_x(100, 0, 1000), s32(s64(100) * 65536 * 48 / 36));
    EXPECT_EQ(projected_x(100, 0, 800), s32(100 * q(800)));  // SZ3 800 < 900: near
    s32 min, max;
    u32 count, far;
    gte_ws_get_sz_stats(&min, &max, &count, &far);
    EXPECT_EQ(min, 800);
    EXPECT_EQ(max, 1000);
    // Three projections ran but two are counted: the one made at 4:3, with no expansion in force,
    // is not among them.
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(far, 1u);
}

TEST_F(GteProjection, SuppressExemptsFarGeometryFromTheSqueeze) {
    gte_set_display_aspect(16, 9);
    // Suppress clear: near and far squeezed alike, no statistics.
    EXPECT_EQ(projected_x(100, 0, 1000), 75 * 65536);
    // Depth 500 gives a quotient of 2.0, so 100 becomes 200 and the squeeze brings it to 150.
    EXPECT_EQ(projected_x(100, 0, 500), s32(100 * q(500) * 3 / 4));
    // Starts at 9 so that the 0 expected below must come from the call.
    u32 count = 9;
    gte_ws_get_sz_stats(nullptr, nullptr, &count, nullptr);
    EXPECT_EQ(count, 0u);

    // Any nonzero argument would do to switch it on; 5 reads back as 1.
    EXPECT_EQ(gte_ws_set_suppress(5), 1);
    EXPECT_EQ(projected_x(100, 0, 500), s32(100 * q(500) * 3 / 4));  // near: squeezed
    EXPECT_EQ(projected_x(100, 0, 1000), 100 * 65536);                        // far: exempt
    u32 far = 0;
    gte_ws_get_sz_stats(nullptr, nullptr, &count, &far);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(far, 1u);
    // Far geometry with dome expansion on goes on to the dome factor.
    gte_ws_set_dome_expand(1, 16, 9);
    EXPECT_EQ(projected_x(100, 0, 1000), s32(s64(100) * 65536 * 48 / 36));
}

TEST_F(GteProjection, DomeSiteMatchesTheCallerAndTheProbeRecordsIt) {
    const u32 site = 0x80012340u;
    gte_set_display_aspect(16, 9);
    gte_ws_set_dome_expand(1, 16, 9);
    gte_ws_configure_dome_sites(&site, 1);
    gte_dome_probe(1, 900);
    // Called from the dome site (ra = site + 8): not squeezed, dome factor for far geometry.
    EXPECT_EQ(projected_x(100, 0, 1000, site + 8), s32(s64(100) * 65536 * 48 / 36));
    EXPECT_EQ(projected_x(100, 0, 1200, site + 8), s32(100 * q(1200) * 48 / 36));
    // From elsewhere: squeezed.
    EXPECT_EQ(projected_x(100, 0, 1000, 0x80020000u), 75 * 65536);
    // With no room the dump returns 0 and keeps its records, as the next call shows.
    EXPECT_EQ(gte_dome_probe_dump(nullptr, nullptr, nullptr, 0), 0);
    u32 ra[48], n[48];
    s32 max_sz[48];
    // Records are grouped by return address: two projections from the dome site share one entry,
    // which keeps the deeper SZ3 of 1000 and 1200.
    ASSERT_EQ(gte_dome_probe_dump(ra, n, max_sz, 48), 2);
    EXPECT_EQ(ra[0], site + 8);
    EXPECT_EQ(n[0], 2u);
    EXPECT_EQ(max_sz[0], 1200);
    EXPECT_EQ(ra[1], 0x80020000u);
    EXPECT_EQ(n[1], 1u);
    // The caller's return address is the guest's r31 at each projection.
    EXPECT_EQ(VexilCast::GTE::gte_caller_ra(), 0x80020000u);
}

TEST_F(GteProjection, RenderPoseShiftsAndRotatesTheCamera) {
    VAVEreRenderView pose{};
    pose.struct_size = sizeof pose;
    // 4096 is 1.0 in the rotation matrix.
    const s32 identity[9] = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096};
    std::memcpy(pose.rotation, identity, sizeof identity);
    pose.translation[0] = 10;
    gte_render_pose_set(&pose);
    CPUState shifted = vertex_cpu(100, 50, 1000);
    psx_hle_gte_execute(&shifted, RTPT);
    const VAVEreRenderView none{};
    gte_render_pose_set(&none);
    CPUState reference = vertex_cpu(100, 50, 1000);
    reference.cop2_ctrl[5] = 10;  // TRX + 10
    psx_hle_gte_execute(&reference, RTPT);
    // With an identity rotation, a pose shift of 10 must match adding 10 to TRX in the whole data
    // register file, not just on screen.
    EXPECT_EQ(std::memcmp(shifted.cop2_data, reference.cop2_data, sizeof reference.cop2_data), 0);

    // A 90-degree turn about Z: X' = -V + 10·4096, Y' = U.
    const s32 turn[9] = {0, -4096, 0, 4096, 0, 0, 0, 0, 4096};
    std::memcpy(pose.rotation, turn, sizeof turn);
    gte_render_pose_set(&pose);
    CPUState turned = vertex_cpu(100, 50, 1000);
    psx_hle_gte_execute(&turned, RTPS);
    // Registers 25 to 27 hold the camera-space vector. Vertex (100, 50, 1000) turns to (-50, 100,
    // 1000), and the shift is added after the turn, giving X -40.
    EXPECT_EQ(s32(turned.cop2_data[25]), -50 + 10);
    EXPECT_EQ(s32(turned.cop2_data[26]), 100);
    EXPECT_EQ(s32(turned.cop2_data[27]), 1000);
    s32 view[3];
    gte_render_view_get(view);
    EXPECT_EQ(view[0], 10);
    VAVEreRenderView back{};
    gte_render_pose_get(&back);
    EXPECT_EQ(std::memcmp(&back, &pose, sizeof pose), 0);
}

TEST_F(GteProjection, ProjectivePoseReplacesTheScreenPosition) {
    VAVEreRenderView pose{};
    pose.struct_size = sizeof pose;
    const s32 identity[9] = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096};
    std::memcpy(pose.rotation, identity, sizeof identity);
    pose.view_mode = 1;
    // Scales and offsets are 16.16 pixels. The focal length here is 500, so X is 3 + 100·500/1000
    // = 53 pixels.
    pose.scale_x = 500 << 16;
    pose.scale_y = 400 << 16;
    pose.offset_x = 3 << 16;
    gte_render_pose_set(&pose);
    // Integer form: OFX + centre + IR1·focal / SZ3 (the GPU does not render projectively).
    EXPECT_EQ(projected_x(100, 50, 1000), (3 << 16) + s32(s64(100) * (500 << 16) / 1000));
    // With a reference distance R the term becomes H'·term / R.
    pose.view_h = 2000;
    gte_render_pose_set(&pose);
    EXPECT_EQ(projected_x(100, 50, 1000), (3 << 16) + s32(s64(1000) * (s64(100) * (500 << 16) / 1000) / 2000));

    // Floating form while the GPU renders projectively: focal · X'/Z' · H'/R.
    GpuServices services{};
    // The projective scope opens only with a service that grants it, the mod switch on and a
    // render pass active, so these are set up before the begin call.
    services.pgxp_projective_scope_begin = [](void *) { return 1; };
    gpu_set_services(&services);
    psx_mod_set_render_projective(1);
    g_psx_render_pass_active = 1;
    ASSERT_EQ(gpu_render_projective_begin(), 1);
    ASSERT_EQ(gpu_render_projective_enabled(), 1);
    // A zero reference distance removes the H'/R factor again.
    pose.view_h = 0;
    pose.projective = 0;
    gte_render_pose_set(&pose);
    // 500·101/1000 is 50.5, so X is 53.5 pixels with the offset.
    EXPECT_EQ(projected_x(101, 50, 1000), (3 << 16) + s32(std::lround((500 << 16) * (101.0 / 1000.0))));
    gpu_render_projective_end();
    psx_mod_set_render_projective(0);
    g_psx_render_pass_active = 0;
    gpu_set_services(nullptr);
}

TEST_F(GteProjection, PostEffectCaptureVersionsEverySwitch) {
    gte_postfx_projection_enable(1);
    const u32 on = gte_postfx_projection_control();
    EXPECT_EQ(on & 1u, 1u);
    gte_postfx_projection_enable(1);
    // Enabling again while already on is not a switch, so the control word stays the same.
    EXPECT_EQ(gte_postfx_projection_control(), on);
    gte_postfx_projection_enable(0);
    gte_postfx_projection_enable(1);
    // Bit 0 is back to 1 but the word has moved by 4, so a reader holding the old word can tell
    // that the capture was off in between.
    EXPECT_EQ(gte_postfx_projection_control(), on + 4);

    s32 out[3] = {};
    // A null output is refused even while the capture is on.
    EXPECT_EQ(gte_postfx_projection_read(nullptr), 0);
    CPUState cpu = vertex_cpu(100, 50, 1000);
    cpu.cop2_ctrl[24] = 160 << 16;
    cpu.cop2_ctrl[25] = 120 << 16;
    psx_hle_gte_execute(&cpu, RTPS);
    ASSERT_EQ(gte_postfx_projection_read(out), 1);
    EXPECT_EQ(out[0], 1000);  // raw H, not H'
    EXPECT_EQ(out[1], 160 << 16);
    EXPECT_EQ(out[2], 120 << 16);
    gte_postfx_projection_enable(0);
    EXPECT_EQ(gte_postfx_projection_read(out), 0);
}

TEST(GteFovFile, AcceptsScalesUpToEightAndWarnsOtherwise) {
    const std::filesystem::path dir = vx_test_fresh_dir("vx_gte_fov_", "fov");
    // An empty reason still demands a warning but leaves its wording open. In the UTF-8 case the
    // bad byte follows 8 + 14 + 10 bytes, hence offset 32.
    const struct {
        const char *text;  // null: no file
        double expected;
        const char *reason;  // null: no warning
    } cases[] = {
        {"[video]\nfov_scale = 8\n", 8.0, nullptr},
        {"[video]\nfov_scale = 0.25\n", 0.25, nullptr},
        {"[video]\nfov_scale = 2\n", 2.0, nullptr},
        {"[video]\nscale = 3\n", 1.0, nullptr},
        {"[video]\nfov_scale = 0\n", 1.0, "must be > 0 and <= 8"},
        {"[video]\nfov_scale = 8.5\n", 1.0, "must be > 0 and <= 8"},
        {"[video]\nfov_scale = \"wide\"\n", 1.0, "must be a number"},
        {"video = 3\n", 1.0, "[video] is not a table"},
        {"[video\n", 1.0, ""},
        // Not read past its buffer: refused as not UTF-8.
        {"[video]\nfov_scale = 2\nname = 'ab\xC3'\n", 1.0, "invalid UTF-8 at byte offset 32 (TOML files must be UTF-8)"},
        {nullptr, 1.0, ""},
    };
    int i = 0;
    for (const auto &c : cases) {
        const std::filesystem::path path = dir / ("game" + std::to_string(i++) + ".toml");
        // Clears any leftover file, so the case without text really finds none.
        std::filesystem::remove(path);
        if (c.text) std::ofstream(path) << c.text;
        testing::internal::CaptureStderr();
        EXPECT_DOUBLE_EQ(psx_projection_scale_load_config(path.string().c_str()), c.expected) << path;
        const std::string err = testing::internal::GetCapturedStderr();
        if (!c.reason) {
            EXPECT_EQ(err, "") << path;
            continue;
        }
        // rfind with position 0 tests for a prefix.
        EXPECT_EQ(err.rfind("vexilcast: [video] fov_scale ignored (", 0), 0u) << err;
        EXPECT_NE(err.find(std::string(c.reason) + "); using 1.0 (faithful)\n"), std::string::npos) << err;
        EXPECT_EQ(err.find('\n'), err.size() - 1) << err;  // one line
    }
}

}  // namespace
