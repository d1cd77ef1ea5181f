// The laser's ray against a collision leaf of 4,096 triangles, and the eye's
// culling walk over 8,192 nodes, both on synthetic guest RAM.
#include <benchmark/benchmark.h>

#include <cstring>

#include "vr_head_frustum.h"
#include "vr_laser.h"
#include "vr_tree_world.h"

namespace {

using namespace vr_tree_world;

// One object whose root leaf holds 4096 triangles on a grid in front of the ray.
void place_leaf() {
    // Both benchmarks build their data in the same guest RAM from 0x80100000 up, so what the other
    // one left is cleared first.
    std::memset(g_psx_ram, 0, 0x200000);
    // The blocks must not overlap: 65 * 65 vertices of 8 bytes end at 0x80118408, below the
    // triangles, and 4,096 triangles of 16 bytes end at 0x80130000.
    const u32 model = 0x80100000u, vertices = 0x80110000u, root = 0x80100100u, triangles = 0x80120000u;
    w32(kVrCollisionCount, 1);
    w32(kVrCollisionSlots, model);
    w32(kVrCollisionSlots + 0x24, vertices);
    w32(model + 0x14, root);
    // The box encloses the whole grid, which spans -3200 to 3200 across and 1000 to 4840 in depth.
    node(root, Box{{-4000, -4000, 900}, {4000, 4000, 5100}}, 4096, triangles);
    // 65 x 65 vertices at depths that step with the row.
    for (u32 y = 0; y < 65; ++y)
        for (u32 x = 0; x < 65; ++x) {
            const u32 at = vertices + 8u * (65u * y + x);
            // The casts keep the two's complement bits: -3200 is stored as 0xF380.
            w16(at, static_cast<u16>(static_cast<s16>(-3200 + 100 * static_cast<int>(x))));
            w16(at + 2, static_cast<u16>(static_cast<s16>(-3200 + 100 * static_cast<int>(y))));
            w16(at + 4, static_cast<u16>(1000 + 60 * y));
        }
    for (u32 t = 0; t < 4096; ++t) {
        // One triangle for each of the 64 x 64 cells; rows step by 65 because 64 cells need 65
        // vertices. Triangle 65 is cell 1, 1 with corners 66, 67 and 131.
        const u32 x = t % 64, y = t / 64, v = 65u * y + x;
        w32(triangles + 16u * t, (v + 1) << 16 | v);
        w32(triangles + 16u * t + 4, v + 65);
    }
}

void BM_LaserRayAgainstALeafOf4096Triangles(benchmark::State &state) {
    place_leaf();
    // The ray meets the grid at column 32.3, row 32.4. The fractions add up to 0.7, less than 1,
    // so it falls in the half of the cell that has a triangle, at depth 1000 + 60 * 32.4 = 2944.
    const double o[3] = {30, 40, 0}, u[3] = {0, 0, 1};
    double t = 0;
    if (!vr_laser_ray_triangles(o, u, 1e5, &t)) {
        state.SkipWithError("the ray misses the leaf");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(vr_laser_ray_triangles(o, u, 1e5, &t));
    state.counters["triangles"] = 4096;
}
BENCHMARK(BM_LaserRayAgainstALeafOf4096Triangles);

void BM_CullingWalkOf8192Nodes(benchmark::State &state) {
    std::memset(g_psx_ram, 0, 0x200000);
    const u32 root = 0x80100000u;
    for (int i = 0; i < 8192; ++i) {
        const u32 at = root + 0x24u * i;
        // A single chain: the first 8,191 nodes have count 0 and link to the next, and the last
        // has count 1 and no link. The walk must pass through them all to reach it.
        node(at, Box{{-100, -100, 500}, {100, 100, 600}}, i + 1 < 8192 ? 0 : 1, i + 1 < 8192 ? at + 0x24 : 0);
    }
    w32(kVrCullMaskA, 1);
    w32(kVrCullMaskB, 1);
    CPUState ctx{};
    gte_camera(&ctx);
    VrGteCamera camera;
    vr_gte_camera(&ctx, &camera);
    VAVEreRenderView view{};
    view.struct_size = sizeof(view);
    // The diagonal of an identity rotation, with 4096 standing for 1.0 in the GTE's fixed point.
    view.rotation[0] = view.rotation[4] = view.rotation[8] = 4096;
    VrCullEye eye;
    vr_cull_eye(&view, camera.offset_x, camera.offset_y, &eye);
    // A count of 1 shows that the walk got to the end of the chain and accepted its last node. It
    // is read after the walk, as the operands run left to right.
    if (vr_head_frustum_cull(&ctx, root, &camera, &eye, 0) != 1 || r32(kVrCullCount) != 1) {
        state.SkipWithError("the walk did not finish");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(vr_head_frustum_cull(&ctx, root, &camera, &eye, 0));
    state.counters["nodes"] = 8192;
}
BENCHMARK(BM_CullingWalkOf8192Nodes)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
