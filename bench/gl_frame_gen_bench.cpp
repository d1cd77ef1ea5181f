// Generated frames on the test display (Mesa llvmpipe under Xvfb: a
// baseline only): one frame by depth reprojection at 320x240 and 640x480
// native with internal scales 1 and 2, against the full redraw of the same
// frame list; "gen_ms" is set against 0.85 of a two-vblank frame period.
#include <SDL3/SDL.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench_gl_util.h"
#include "gl_internal.h"

namespace {

// Compares two ways to make an in-between frame from the same synthetic scene: warping a captured
// frame by its depth, and drawing the list again. scene writes the renderer's frame lists and
// camera fit directly, in place of a running game, and up provides a context that is kept while
// the scale stays the same. up must come before scene, because the lists record the current scale.
// Both loops take their own wall time around p_glFinish and report the mean.
std::vector<u16> g_vram(1024 * 512);
constexpr int kCells = 16;  // triangles per row and column: 2 x 16 x 16 per frame
// Two vblanks at 59.94 Hz last 33.37 ms, and 0.85 of that is about 28.4 ms.
constexpr double kBudgetMs = 0.85 * 2 / 59.94 * 1000;

// Appends one record: an 8-byte head with kind and length, then the words. With 7 words it takes
// 36 bytes. The offsets and prim_of arrays run in parallel, one entry for each record. The arrays
// grow on demand, and realloc on a null pointer allocates, so an empty list works too.
void push(FgList &l, u32 kind, const s32 *words, u32 count, s32 prim) {
    const u32 len = count * 4, need = l.used + 8 + len;
    if (need > l.capacity) {
        l.capacity = need * 2;
        l.stream = static_cast<u8 *>(std::realloc(l.stream, l.capacity));
    }
    if (l.offset_count + 1 > l.offset_capacity) {
        l.offset_capacity = l.offset_capacity * 2 + 64;
        l.offsets = static_cast<u32 *>(std::realloc(l.offsets, l.offset_capacity * 4));
    }
    if (l.offset_count + 1 > l.prim_of_capacity) {
        l.prim_of_capacity = l.prim_of_capacity * 2 + 64;
        l.prim_of = static_cast<s32 *>(std::realloc(l.prim_of, l.prim_of_capacity * 4));
    }
    const u32 head[2] = {kind | (1u << 16), len};
    std::memcpy(l.stream + l.used, head, 8);
    std::memcpy(l.stream + l.used + 8, words, len);
    l.prim_of[l.offset_count] = prim;
    // Stores where the record begins, so it must come before l.used moves on to its end.
    l.offsets[l.offset_count++] = l.used;
    l.used = need;
}

// Lists 0 (older) and 1 (newer, at y 0) of a w x h display tiled with
// world triangles of one camera view; the camera turns a little between them.
void scene(int w, int h) {
    for (int i = 0; i < 2; ++i) {
        FgList &l = s_fg_list[i];
        // Only the counts go back to zero; the buffers keep their capacity for the next scene.
        l.used = l.offset_count = 0;
        fg_prims_reset(&l.prims);
        s_fg_l[i] = FgListInfo{1, 0, 0, 0, w, h, 0, 0, std::max(1, s_hr_scale), 0, 0};
        l.start = FgListState{};
        l.start.area_x2 = w - 1, l.start.area_y2 = h - 1;
    }
    s_fg_places.clear();
    FgList &a = s_fg_list[1];
    const float cw = float(w) / kCells, ch = float(h) / kCells;
    for (int r = 0; r < kCells; ++r)
        for (int c = 0; c < kCells; ++c)
            for (int half = 0; half < 2; ++half) {
                const float x0 = c * cw, y0 = r * ch, x1 = x0 + cw, y1 = y0 + ch;
                // The two halves of a cell share its diagonal: the first has corners top left, top
                // right and bottom left, the second top right, bottom right and bottom left. At
                // 320x240 a cell is 20 x 15.
                const float xs[3] = {half ? x1 : x0, x1, x0}, ys[3] = {half ? y0 : y0, half ? y1 : y0, y1};
                FgPrim p{};
                p.view_key = 1;
                for (int k = 0; k < 3; ++k) {
                    // Keys start at 1 and none repeats: the first triangle has 1, 2, 3, the next
                    // 4, 5, 6. The count must be read before fg_prims_add raises it.
                    p.keys[k] = u32(1 + a.prims.count * 3 + k);
                    p.sx[k] = xs[k], p.sy[k] = ys[k];
                    // Depth rises with x, from 400 at the left edge to 1040 at x 320, so the
                    // camera move shifts the columns by different amounts.
                    const float z = 400 + 2 * xs[k];
                    // Undoes the perspective projection with distance 300, so that projecting the
                    // point again gives the same screen position. At x 320 of 320 the result is
                    // 160 * 1040 / 300 = 554.7, and 554.7 * 300 / 1040 is 160 again.
                    p.cam[3 * k] = (xs[k] - w / 2) * z / 300, p.cam[3 * k + 1] = (ys[k] - h / 2) * z / 300;
                    p.cam[3 * k + 2] = z;
                    p.h[k] = 300;
                    s_fg_places.push_back(FgVertPlace{FG_PLACE_CAMERA, 0, 1, p.cam[3 * k], p.cam[3 * k + 1], z});
                }
                fg_prims_add(&a.prims, &p);
                const s32 words[7] = {s32(xs[0]), s32(ys[0]), s32(xs[1]), s32(ys[1]), s32(xs[2]), s32(ys[2]),
                                      s32(0x1F + (r << 5) + c)};
                // The index is count - 1 because the primitive was added just above; pushing first
                // would tie the record to the one before.
                push(a, 9, words, 7, s32(a.prims.count - 1));
            }
    s_fg_fit = FgCamFit{};
    s_fg_fit.ok = 1;
    s_fg_fit.view_count = 1;
    FgViewFit &v = s_fg_fit.views[0];
    v.ok = 1;
    // Has to equal the view_key given to the triangles, which is what ties them to this camera.
    v.view_key = 1;
    v.area[2] = float(w), v.area[3] = float(h);
    // A quaternion holds half the angle: the cosine of 0.5 degrees is 0.99996 and its sine 0.0087.
    v.q[0] = 0.99996, v.q[2] = 0.0087;  // one degree about y
    v.t[0] = 4;
}

SDL_Window *up(int scale) {
    static int current = 0;
    SDL_Window *w = bench_gl_window();
    if (!w) return nullptr;
    // Reuses the live context when the scale is unchanged, so the library's repeated calls do not
    // pay for a new one.
    if (current == scale && s_ctx) return w;
    if (s_ctx) gl_renderer_shutdown();
    GL_BACKEND.init(g_vram.data());
    GL_BACKEND.set_scale(scale);
    int ok = 0;
    {
        QuietStdout quiet;
        ok = gl_renderer_init_context(w);
    }
    if (!ok) return nullptr;
    s_fg_on = 1;
    s_fg_method = 1;
    current = scale;
    return rp_resources() ? w : nullptr;
}

void BM_Reproject(benchmark::State &state) {
    const int w = int(state.range(0)), h = w * 3 / 4, scale = int(state.range(1));
    if (!up(scale)) return state.SkipWithError("no OpenGL display");
    scene(w, h);
    // Both lists need a captured picture before fg_reproject can work from them, so this follows
    // scene.
    fg_capture_live(0);
    fg_capture_live(1);
    const int S = std::max(1, s_hr_scale);
    // The first pass builds the tag buffers and lets the driver compile.
    if (!fg_reproject(1, 0, 0.5, s_hr_fbo, 0, 0, w, h, 0, S)) return state.SkipWithError("fell back");
    p_glFinish();
    double t = 0.25, total_ms = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        if (!fg_reproject(1, 0, t, s_hr_fbo, 0, 0, w, h, 0, S)) return state.SkipWithError("fell back");
        p_glFinish();
        total_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        // Steps through 0.25, 0.5 and 0.75 and starts over, so the mean covers positions near
        // either frame and midway.
        t = t < 0.7 ? t + 0.25 : 0.25;
    }
    state.counters["gen_ms"] = total_ms / double(state.iterations());
    state.counters["budget_ms"] = kBudgetMs;
}

void BM_FullRedraw(benchmark::State &state) {
    const int w = int(state.range(0)), h = w * 3 / 4, scale = int(state.range(1));
    if (!up(scale)) return state.SkipWithError("no OpenGL display");
    scene(w, h);
    // Makes the replay draw the whole list, not only the objects.
    s_fg_replay_objects_only = 0;
    fg_replay(0, 1, 0.5, 0);
    p_glFinish();
    double total_ms = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        // The flag is raised only around the replay and is down again before the wait.
        s_fg_drawing = 1;
        fg_replay(0, 1, 0.5, 0);
        s_fg_drawing = 0;
        p_glFinish();
        total_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    }
    state.counters["gen_ms"] = total_ms / double(state.iterations());
    state.counters["budget_ms"] = kBudgetMs;
}

}  // namespace

// ArgsProduct runs every pairing, here four: widths 320 and 640, each at scales 1 and 2. The
// height follows from the width as 3/4 of it.
BENCHMARK(BM_Reproject)->ArgNames({"width", "scale"})->ArgsProduct({{320, 640}, {1, 2}})
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FullRedraw)->ArgNames({"width", "scale"})->ArgsProduct({{320, 640}, {1, 2}})
    ->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
