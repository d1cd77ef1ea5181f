// The Vulkan backend's operations on lavapipe with the validation layer on:
// VRAM round trips, traces against the software rasteriser, batch and
// read-back counts, texel rules drawn and read back, the upload list, the
// 24-bit rule, netplay, copies and a savestate through the real container.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "boot_state_capture_jobs.h"
#include "gl_trace.h"
#include "gpu.h"
#include "gpu_render.h"
#include "gpu_services.h"
#include "state_test_util.h"
#include "test_temp_dir.h"
#include "vk_internal.h"
#include "vk_lavapipe.h"

namespace vk_draw_test {

using namespace vkr;

// Texture pages as the GPU encodes them: the low four bits are x in steps of 64, so 10 * 64 = 640,
// and bits 7 and 8 give the depth, 0 for 4-bit, 1 for 8-bit and 2 for 15-bit.
constexpr u16 PAGE4 = 10;              // x 640, 4-bit
constexpr u16 PAGE8 = 11 | 1 << 7;     // x 704, 8-bit
constexpr u16 PAGE15 = 12 | 2 << 7;    // x 768, 15-bit

// What the fake service answers. Tests set it after the start, so the backend has to ask again
// while it draws.
int s_netplay = 0;
int fake_netplay_active() { return s_netplay; }

// Sets up the same 320 by 240 picture either way and changes only the colour depth, so a test that
// switches it sees no other difference.
void display_24bit(bool on) {
    gpu_write_gp1(0x05000000);                                  // display start 0, 0
    // The range counts in video clocks, eight to a pixel in this mode: 0x260 + 320 * 8 = 0xC60,
    // placed from bit 12.
    gpu_write_gp1(0x06000000 | 0x260 | u32(0x260 + 320 * 8) << 12);  // 320 wide
    gpu_write_gp1(0x07000000 | 16 | u32(16 + 240) << 10);       // 240 lines
    // The low bits choose the 320 wide mode, and 0x10 is the flag for 24-bit colour.
    gpu_write_gp1(0x08000000 | 1 | (on ? 0x10 : 0));
}

// A backend on a real device, whose CPU side is the fixture's own vector. Tests can therefore look
// at both copies of VRAM: the vector directly, and the image through gpu_vram().
class VkDraw : public testing::Test {
protected:
    void SetUp() override {
        dir = vx_test_process_dir("vk_draw_test_");
        log_path = dir / "validation.log";
        vk_lavapipe::use_lavapipe(dir, log_path);
        s_netplay = 0;
        g_gpu_services.psx_netplay_active = fake_netplay_active;
        ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
        window = SDL_CreateWindow("vk draw", 320, 240, SDL_WINDOW_HIDDEN | SDL_WINDOW_VULKAN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        // Gives the backend its CPU side before any renderer exists. The upload list tests stop
        // here and never start one.
        VK_BACKEND.init(vram.data());
    }
    // The injected staging failure and the netplay service are globals and go back to their
    // defaults even when a test stopped early. The renderer goes before its window.
    void TearDown() override {
        vk_renderer_shutdown();
        s_staging_fail_next = 0;
        g_gpu_services.psx_netplay_active = nullptr;
        if (window) SDL_DestroyWindow(window);
        SDL_Quit();
        EXPECT_EQ(vk_lavapipe::read_file(log_path), "") << "validation messages";
    }
    // Starts the renderer on the fixture's VRAM at `scale`.
    bool start(int scale) {
        VK_BACKEND.set_scale(scale);
        VK_BACKEND.init(vram.data());
        testing::internal::CaptureStdout();
        const int ok = vk_renderer_init_context(window);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(ok, 1) << out;
        // Start-up uploads and draws as well. Clearing the record here lets a test compare the
        // counters with plain numbers.
        s_perf_cur = {};
        return ok == 1;
    }
    // What the GPU holds: the CPU side is wiped first, so only a read-back fills it.
    std::vector<u16> gpu_vram() {
        // Queued uploads still have their words in the CPU copy, so they must go out before the
        // wipe, or the GPU would receive 0xDEAD. The open batches follow, so that all drawing is
        // in the image.
        flush_cpu_upload();
        flush_tex_batch();
        flush_geometry();
        std::fill(vram.begin(), vram.end(), u16(0xDEAD));
        // Tells the backend that the GPU has newer content, which forces the read-back even if it
        // thought both sides were equal.
        s_gpu_dirty = 1;
        std::vector<u16> out(GL_VRAM_WORDS);
        VK_BACKEND.vram_transfer_out(0, 0, 1024, 512, out.data());
        return out;
    }
    u16 at(const std::vector<u16> &words, int x, int y) { return words[size_t(y) * 1024 + size_t(x)]; }

    std::filesystem::path dir, log_path;
    SDL_Window *window = nullptr;
    std::vector<u16> vram = std::vector<u16>(GL_VRAM_WORDS, 0);
};

TEST(VkBackendTable, NamesItselfAndLeavesTheUnkeptSlotsEmpty) {
    const GpuRenderBackend &t = *vk_backend_get();
    EXPECT_STREQ(t.name, "vulkan");
    // Slot addresses past the name, in the facade's order.
    const void *const *slots = reinterpret_cast<const void *const *>(&t.name) + 1;
    // This walk treats everything behind the name as an array of pointers, so it holds only while
    // the table has nothing but function pointers there.
    int filled = 0;
    for (int i = 0; i < 44; ++i) filled += slots[i] ? 1 : 0;
    // 44 slots less the six checked for null below. A slot added to the facade moves the count and
    // asks for a decision here.
    EXPECT_EQ(filled, 38);
    EXPECT_NE(t.render_wide_display, nullptr);
    EXPECT_EQ(t.set_dither, nullptr);
    EXPECT_EQ(t.wide_dump_full, nullptr);
    EXPECT_EQ(t.set_depth_triangle, nullptr);
    EXPECT_EQ(t.hd_texture_note, nullptr);
    EXPECT_EQ(t.vram_upload_open, nullptr);
    EXPECT_EQ(t.wide_feedback_rect, nullptr);
    EXPECT_NE(t.set_draw_offset, nullptr);
}

// Two ways into the GPU are checked at each scale: the whole upload at start-up and a transfer
// while running. The fixed seed gives the same words on every run.
TEST_F(VkDraw, RandomVramRoundTripsThroughBothGpuCopiesAtEveryScale) {
    std::mt19937 rng(11);
    for (int scale = 1; scale <= 4; ++scale) {
        // Copied into the existing vector, not assigned to it, as the backend keeps working on
        // that memory.
        const std::vector<u16> at_start = gl_trace_random_words(rng, GL_VRAM_WORDS, false);
        std::copy(at_start.begin(), at_start.end(), vram.begin());
        ASSERT_TRUE(start(scale));
        const std::vector<u16> first = gpu_vram();
        EXPECT_EQ(gl_vram_diff(at_start.data(), first.data()).count, 0) << "start-up uploads all of VRAM, scale " << scale;
        const std::vector<u16> words = gl_trace_random_words(rng, GL_VRAM_WORDS, false);
        // New words, so content left from the start-up upload would show as a difference.
        VK_BACKEND.vram_transfer_in(0, 0, 1024, 512, words.data());
        const std::vector<u16> back = gpu_vram();
        const GlVramDiff d = gl_vram_diff(words.data(), back.data());
        EXPECT_EQ(d.count, 0) << gl_conformance_line("round-trip", scale, d);
        vk_renderer_shutdown();
    }
}

// --- traces against the software rasteriser ---

// Opaque rectangles under the mask flags; with `semi`, single
// semi-transparent ones after them.
GlTrace flat_rects(u32 seed, bool semi) {
    // A trace is a list of backend calls by name with their arguments as doubles, which can be
    // replayed on either backend. The seed fixes all of it: braced lists are evaluated from left
    // to right, so the random numbers fall in the same places on every run.
    GlTrace t{semi ? "semi-rects" : "flat-rects", {}};
    std::mt19937 rng(seed);
    auto pick = [&](int lo, int hi) { return double(lo + int(rng() % u32(hi - lo + 1))); };
    t.calls.push_back({"set_draw_area", {0, 0, 639, 479}, {}});
    for (int i = 0; i < 60; ++i) {
        // Six times in the 60 rectangles, so runs drawn under the same flags meet what earlier
        // flags left behind.
        if (i % 11 == 0) t.calls.push_back({"set_mask_bits", {pick(0, 1), pick(0, 1)}, {}});
        // Both ends of the position range let rectangles cross the draw area: x starts as low as
        // -20 and reaches 600 + 120 = 720, beyond 639.
        t.calls.push_back({"draw_flat_rect", {pick(-20, 600), pick(-20, 440), pick(1, 120), pick(1, 90), pick(0, 0x7FFF)}, {}});
    }
    t.calls.push_back({"set_mask_bits", {0, 0}, {}});
    // One rectangle in each cell of an 8 by 8 grid of 80 by 60. At most 20 + 50 = 70 wide and 20 +
    // 30 = 50 high, it stays inside its cell, so each pixel is blended at most once and rounding
    // can't add up.
    for (int cell = 0; semi && cell < 64; ++cell) {
        t.calls.push_back({"set_semi_transparency", {1, double(cell & 3)}, {}});
        const double cx = (cell % 8) * 80, cy = (cell / 8) * 60;
        t.calls.push_back({"draw_flat_rect", {cx + pick(0, 20), cy + pick(0, 20), pick(1, 50), pick(1, 30), pick(0, 0x7FFF)}, {}});
    }
    return t;
}

// Copies whose source and destination never overlap, inside VRAM.
GlTrace copies(u32 seed) {
    // Sources lie in the upper left quarter of VRAM and destinations in the lower right one, so
    // the order in which a backend copies its rows can't matter.
    GlTrace t{"copies", {}};
    std::mt19937 rng(seed);
    t.calls.push_back({"vram_transfer_in", {0, 0, 512, 256}, gl_trace_random_words(rng, 512 * 256, false)});
    for (int i = 0; i < 40; ++i) {
        const int w = 1 + int(rng() % 200), h = 1 + int(rng() % 200);
        const int sx = int(rng() % u32(512 - w)), sy = int(rng() % u32(256 - h));
        const int dx = 512 + int(rng() % u32(512 - w)), dy = 256 + int(rng() % u32(256 - h));
        // The flags change at 0, 7, 14, 21, 28 and 35, and the two low bits of these numbers give
        // all four combinations.
        if (i % 7 == 0) t.calls.push_back({"set_mask_bits", {double(i & 1), double((i >> 1) & 1)}, {}});
        t.calls.push_back({"copy_rect", {double(sx), double(sy), double(dx), double(dy), double(w), double(h)}, {}});
    }
    return t;
}

// Flat, Gouraud and textured triangles.
GlTrace triangles(u32 seed) {
    // The texture data goes first, because the triangles sample it. The four kinds then take
    // turns, 50 of each, so batches of different kinds keep interrupting each other.
    GlTrace t{"triangles", {}};
    std::mt19937 rng(seed);
    gl_trace_add_textures(t, rng);
    auto pick = [&](int lo, int hi) { return double(lo + int(rng() % u32(hi - lo + 1))); };
    auto x = [&] { return pick(-16, 600); };
    auto y = [&] { return pick(-16, 460); };
    auto uv = [&] { return pick(0, 120); };
    for (int i = 0; i < 200; ++i) {
        // Blending changes eight times, each time staying for 25 triangles of all kinds.
        if (i % 25 == 0) t.calls.push_back({"set_semi_transparency", {pick(0, 1), pick(0, 3)}, {}});
        switch (i % 4) {
            case 0: t.calls.push_back({"draw_flat_triangle", {x(), y(), x(), y(), x(), y(), pick(0, 0x7FFF)}, {}}); break;
            case 1:
                t.calls.push_back({"draw_gouraud_triangle",
                                   {x(), y(), pick(0, 0x7FFF), x(), y(), pick(0, 0x7FFF), x(), y(), pick(0, 0x7FFF)}, {}});
                break;
            case 2:
                t.calls.push_back({"draw_textured_triangle",
                                   {x(), y(), uv(), uv(), x(), y(), uv(), uv(), x(), y(), uv(), uv(), 0, 500, gl_trace_pick_page(rng)},
                                   {}});
                break;
            default:
                t.calls.push_back({"draw_shaded_textured_triangle",
                                   {x(), y(), uv(), uv(), double(rng() & 0xFFFFFF), x(), y(), uv(), uv(),
                                    double(rng() & 0xFFFFFF), x(), y(), uv(), uv(), double(rng() & 0xFFFFFF), 256, 500,
                                    gl_trace_pick_page(rng), pick(0, 1)},
                                   {}});
        }
    }
    return t;
}

// Flat and shaded lines as quads, some of zero length.
GlTrace lines(u32 seed) {
    // The draw area is smaller than the range of the end points, so some lines are clipped.
    GlTrace t{"lines", {}};
    std::mt19937 rng(seed);
    t.calls.push_back({"set_draw_area", {0, 0, 511, 383}, {}});
    auto pick = [&](int lo, int hi) { return double(lo + int(rng() % u32(hi - lo + 1))); };
    for (int i = 0; i < 150; ++i) {
        const double x0 = pick(-16, 480), y0 = pick(-16, 400);
        // Every tenth line starts and ends at one point. The index is even there, so these are
        // always shaded lines.
        const double x1 = i % 10 == 0 ? x0 : pick(-16, 480), y1 = i % 10 == 0 ? y0 : pick(-16, 400);
        if (i & 1) t.calls.push_back({"draw_line", {x0, y0, x1, y1, pick(0, 0x7FFF)}, {}});
        else t.calls.push_back({"draw_shaded_line", {x0, y0, pick(0, 0x7FFF), x1, y1, pick(0, 0x7FFF)}, {}});
    }
    return t;
}

// Replays each trace on both backends and counts the words that differ. Exact equality is not
// asked for: each pair of trace and scale has a committed ceiling that the count may not pass.
TEST_F(VkDraw, TracesAgainstTheSoftwareRasteriser) {
    const std::string ceilings = gl_read_ceilings(VX_VK_CEILINGS);
    ASSERT_FALSE(ceilings.empty());
    struct TraceCase {
        GlTrace trace;
        std::vector<int> scales;
    };
    // Higher scales are listed where edges, slopes or lines are worth checking at another
    // resolution. The software result stays the measure for all of them.
    std::vector<TraceCase> cases = {
        {gl_trace_sprites(21), {1}}, {flat_rects(22, false), {1}}, {flat_rects(22, true), {1}}, {copies(23), {1}}, {triangles(24), {1, 2}}, {lines(25), {1, 2}},
        {gl_trace_random(1, 400), {1, 4}}};
#ifdef VX_DEMO_ROM
    GlTrace demo{"demo", {}};
    std::vector<u16> run_vram;
    ASSERT_TRUE(gl_trace_record_rom(VX_DEMO_ROM, VX_DEMO_DISC, 40, &demo, &run_vram));
    cases.push_back({demo, {1, 2}});
#endif
    for (const TraceCase &c : cases) {
        // Run once per trace, from zeroed VRAM, and compared with every scale. The GPU side starts
        // from zeros too.
        std::vector<u16> sw(GL_VRAM_WORDS, 0);
        gl_trace_replay(c.trace, SW_BACKEND, sw.data());
        for (int scale : c.scales) {
            std::fill(vram.begin(), vram.end(), u16(0));
            ASSERT_TRUE(start(scale));
            gl_trace_replay(c.trace, VK_BACKEND, vram.data());
            const std::vector<u16> vk = gpu_vram();
            const GlVramDiff d = gl_vram_diff(sw.data(), vk.data());
            const std::string line = gl_conformance_line(c.trace.name, scale, d);
            // Printed on success as well, so a count that has moved below its ceiling can be seen.
            std::printf("%s\n", line.c_str());
            const long ceiling = gl_conformance_ceiling(ceilings, c.trace.name, scale);
            // A negative value means that the list has no entry. The test stops there, so a new
            // trace can't pass without a ceiling.
            ASSERT_GE(ceiling, 0) << "no committed ceiling for " << c.trace.name << " at " << scale;
            EXPECT_LE(d.count, ceiling) << line;
            vk_renderer_shutdown();
        }
    }
}

// --- batches and read-backs ---

TEST_F(VkDraw, FrameCountersOfBatchesAndReadBacks) {
    ASSERT_TRUE(start(1));
    struct CounterCase {
        const char *what;
        void (*run)();
        // A pointer to the member lets each case name its own counter. The lambdas capture
        // nothing, as they have to convert to plain function pointers.
        u32 VkFrameRecord::*counter;
        u32 want;
    };
    const CounterCase cases[] = {
        {"two flat triangles of one key share a draw",
         [] {
             // Colour sits in the vertices and is no part of the key, so two colours still make
             // one draw.
             VK_BACKEND.draw_flat_triangle(0, 0, 10, 0, 0, 10, 0x1F);
             VK_BACKEND.draw_flat_triangle(20, 0, 30, 0, 20, 10, 0x3E0);
             flush_geometry();
         },
         &VkFrameRecord::geo, 1},
        {"a mask-check change between them breaks the batch",
         [] {
             VK_BACKEND.draw_flat_triangle(0, 0, 10, 0, 0, 10, 0x1F);
             // The first triangle has to be drawn with the old flag, so the change closes its
             // batch. The flags go back only after the flush, or the second triangle's batch would
             // be affected.
             VK_BACKEND.set_mask_bits(0, 1);
             VK_BACKEND.draw_flat_triangle(20, 0, 30, 0, 20, 10, 0x3E0);
             flush_geometry();
             VK_BACKEND.set_mask_bits(0, 0);
         },
         &VkFrameRecord::geo, 2},
        {"semi-transparent textured triangles are batches of their own",
         [] {
             // The second triangle covers the first and has to blend with its result, so the two
             // can't share one draw.
             VK_BACKEND.set_semi_transparency(1, 1);
             for (int i = 0; i < 2; ++i)
                 VK_BACKEND.draw_textured_triangle(0, 0, 0, 0, 10, 0, 10, 0, 0, 10, 0, 10, 0, 500, PAGE15);
             flush_tex_batch();
             VK_BACKEND.set_semi_transparency(0, 0);
         },
         &VkFrameRecord::tex, 2},
    };
    for (const CounterCase &c : cases) {
        // Each case counts from zero, whatever the one before it did.
        s_perf_cur = {};
        c.run();
        EXPECT_EQ(s_perf_cur.*c.counter, c.want) << c.what;
    }
    VK_BACKEND.draw_flat_rect(40, 40, 8, 8, 0x7C00);
    u32 before = s_readbacks;
    EXPECT_EQ(VK_BACKEND.vram_read(41, 41), 0x7C00);
    EXPECT_EQ(VK_BACKEND.vram_read(41, 41), 0x7C00);
    // The first read fetches VRAM from the GPU, and the second is answered by the CPU copy, as
    // nothing was drawn in between.
    EXPECT_EQ(s_readbacks - before, 1u) << "one pixel read twice after a draw";
    VK_BACKEND.draw_flat_rect(60, 40, 8, 8, 0x001F);
    before = s_readbacks;
    // The sync does the one read-back. The pixel in the vector and the read after it both rely on
    // that copy.
    vk_renderer_sync_cpu();
    EXPECT_EQ(vram[41 * 1024 + 61], 0x001F) << "the CPU side holds what was drawn";
    EXPECT_EQ(VK_BACKEND.vram_read(61, 41), 0x001F);
    EXPECT_EQ(s_readbacks - before, 1u) << "a sync, then a read of unchanged VRAM";
}

// --- texel rules, drawn and read back ---

// Rewrites a field of every vertex of the open textured batch.
void patch_tex_batch(int field, float value) {
    // Works on the vertices in mapped memory between a draw call and its flush, so limits can be
    // tested that the public calls would not produce. The batch starts at vertex s_tbase, and the
    // step is the number of floats in a vertex.
    float *v = static_cast<float *>(s_tbuf_map) + size_t(s_tbase) * (TEX_VERTEX_BYTES / 4);
    for (u32 i = 0; i < s_tcount; ++i) v[i * (TEX_VERTEX_BYTES / 4) + u32(field)] = value;
}
// Position of the upper u limit among the floats of a textured vertex.
constexpr int FIELD_U_MAX = 16;

TEST_F(VkDraw, TexelRulesDrawnAndReadBack) {
    ASSERT_TRUE(start(1));
    const u16 palette[5] = {0x0000, 0x8000, 0x001F, 0x7C00, 0x03E0};
    // At x 0, y 500, the palette position that the draw calls below pass.
    VK_BACKEND.vram_transfer_in(0, 500, 5, 1, palette);
    const u16 texels4[2] = {0x3210, 0x4444};
    VK_BACKEND.vram_transfer_in(640, 0, 2, 1, texels4);
    // Each texel holds its own position plus one, so the colour read back tells which texel was
    // sampled.
    const u16 texels15[8] = {0x0001, 0x0002, 0x0003, 0x0004, 0x0005, 0x0006, 0x0007, 0x0008};
    VK_BACKEND.vram_transfer_in(768, 0, 8, 1, texels15);
    // A block of 2 by 2 texels with one red corner. The other three are 0x0000, which counts as
    // transparent.
    const u16 filtered[4] = {0x001F, 0x0000, 0x0000, 0x0000};
    VK_BACKEND.vram_transfer_in(768, 10, 2, 1, filtered);
    VK_BACKEND.vram_transfer_in(768, 11, 2, 1, filtered + 2);
    // A background under all the rows used, so a pixel that a draw left out reads 0x1234 and not
    // zero.
    VK_BACKEND.fill_rect(96, 100, 32, 20, 0x1234);
    VK_BACKEND.set_color_modulation(128, 128, 128, 1);

    struct TexelCase {
        const char *what;
        int row;
        void (*draw)(int row);
        std::vector<u16> want;
    };
    const TexelCase cases[] = {
        {"4-bit: palette 0x0000 discarded, 0x8000 black with bit 15", 100,
         [](int row) { VK_BACKEND.draw_textured_rect(100, row, 4, 1, 0, 0, 0, 500, PAGE4); },
         {0x1234, 0x8000, 0x001F, 0x7C00}},
        {"window masks 0 clamp to the limits", 101,
         [](int row) {
             // Patched to the limit 1: u runs 0, 1, 2, 3 and is held at 0, 1, 1, 1, which reads as
             // words 1, 2, 2, 2.
             VK_BACKEND.draw_textured_rect(100, row, 4, 1, 0, 0, 0, 500, PAGE15);
             patch_tex_batch(FIELD_U_MAX, 1);
         },
         {0x0001, 0x0002, 0x0002, 0x0002}},
        {"a non-zero window mask clamps neither axis", 102,
         [](int row) {
             // Bit 5 belongs to the vertical mask. It alone is enough to switch off clamping in u
             // as well, so the limit patched in below has no effect.
             VK_BACKEND.set_texture_window(1 << 5);
             VK_BACKEND.draw_textured_rect(100, row, 4, 1, 0, 0, 0, 500, PAGE15);
             patch_tex_batch(FIELD_U_MAX, 1);
             // Drawn while the window is still set, before the next line takes it away.
             flush_tex_batch();
             VK_BACKEND.set_texture_window(0);
         },
         {0x0001, 0x0002, 0x0003, 0x0004}},
        {"a mirrored sprite samples start+1 down to end+1", 103,
         [](int row) { VK_BACKEND.draw_textured_rect_scaled(100, row, 4, 1, 4, 0, 0, 1, 0, 500, PAGE15); },
         {0x0005, 0x0004, 0x0003, 0x0002}},
        {"a drawn mask of exactly one half packs bit 15", 105,
         [](int row) {
             VK_BACKEND.draw_flat_rect(100, row, 1, 1, 0x0000);
             // Sets the sixth float of each vertex, the mask, to one half, a value that ordinary
             // draw calls are not used for here. It has to happen before the batch is flushed.
             float *v = static_cast<float *>(s_vbuf_map) + size_t(s_vbase) * (GEO_VERTEX_BYTES / 4);
             for (u32 i = 0; i < s_vcount; ++i) v[i * (GEO_VERTEX_BYTES / 4) + 5] = 0.5f;
             flush_geometry();
         },
         {0x8000}},
        {"filtering never takes a transparent neighbour's colour", 104,
         [](int row) {
             // The filter stays on until the batch is out. The second pixel checked lies outside
             // the one-pixel rectangle and must still show the background.
             VK_BACKEND.set_texture_filter(1);
             VK_BACKEND.draw_textured_rect(100, row, 1, 1, 0, 10, 0, 500, PAGE15);
             flush_tex_batch();
             VK_BACKEND.set_texture_filter(0);
         },
         {0x001F, 0x1234}},
    };
    for (const TexelCase &c : cases) {
        c.draw(c.row);
        // Some cases leave their batch open, so it is drawn here before the pixels are read.
        flush_tex_batch();
        for (size_t px = 0; px < c.want.size(); ++px)
            EXPECT_EQ(VK_BACKEND.vram_read(100 + int(px), c.row), c.want[px]) << c.what << ": pixel " << px;
    }
}

// Looks at the vertices in mapped memory and not at pixels, as the limits are worked out when the
// triangle is added.
TEST_F(VkDraw, TriangleLimitsFollowPagesAndGradients) {
    ASSERT_TRUE(start(1));
    struct LimitCase {
        const char *what;
        int u0, u1, u2;
        float u_min, u_max, u_first;
    };
    // 260 lies beyond the page's last texel 255, so the limits open to the whole page. From 10 to
    // 20 the ten pixels use 10 to 19. From 20 down to 10 they use 20 to 11, so both limits and the
    // start move up by one.
    const LimitCase cases[] = {
        {"u 250-260 spans two pages", 250, 260, 255, 0, 255, 250},
        {"rising u loses its last texel", 10, 20, 10, 10, 19, 10},
        {"falling u loses its first and moves up one", 20, 10, 20, 11, 20, 21},
    };
    for (const LimitCase &c : cases) {
        VK_BACKEND.draw_textured_triangle(0, 0, c.u0, 0, 10, 0, c.u1, 0, 0, 10, c.u2, 0, 0, 500, PAGE15);
        // The triangle just added is the last three vertices of the batch, and v points to the
        // first of them.
        const float *v = static_cast<const float *>(s_tbuf_map) + size_t(s_tbase + s_tcount - 3) * (TEX_VERTEX_BYTES / 4);
        EXPECT_EQ(v[14], c.u_min) << c.what;
        EXPECT_EQ(v[16], c.u_max) << c.what;
        EXPECT_EQ(v[2], c.u_first) << c.what;
        // Empties the batch, so the next case starts with vertices of its own.
        flush_tex_batch();
    }
}

// Textures are read from the raw mirror, but drawing goes into the VRAM image. A palette that was
// drawn has to be packed into the mirror before a texture uses it.
TEST_F(VkDraw, APaletteRowTheGpuChangedPacksBeforeItIsRead) {
    ASSERT_TRUE(start(1));
    // Every texel has the same index, 2 in the 4-bit page and 5 in the 8-bit one. Both lie in the
    // 16 palette entries drawn below.
    const u16 indices4 = 0x2222, indices8[2] = {0x0505, 0x0505};
    VK_BACKEND.vram_transfer_in(640, 0, 1, 1, &indices4);
    VK_BACKEND.vram_transfer_in(704, 0, 2, 1, indices8);
    VK_BACKEND.set_color_modulation(128, 128, 128, 1);
    struct PaletteCase {
        const char *what;
        u16 page;
        int clut_x, clut_y;
    };
    const PaletteCase cases[] = {{"4-bit", PAGE4, 0, 500}, {"8-bit", PAGE8, 256, 501}};
    for (const PaletteCase &c : cases) {
        // Earlier uploads and packs are finished first, so the counter shows only the pack that
        // the textured draw sets off.
        flush_cpu_upload();
        pack_flush();
        // Only the GPU knows the palette's new colour.
        VK_BACKEND.draw_flat_rect(c.clut_x, c.clut_y, 16, 1, 0x03E0);
        s_perf_cur = {};
        VK_BACKEND.draw_textured_rect(300, 300, 2, 1, 0, 0, u16(c.clut_x), u16(c.clut_y), c.page);
        // One pack, not several: the draw finds the palette row changed and brings the mirror up
        // to date once.
        EXPECT_EQ(s_perf_cur.pack, 1u) << c.what;
        EXPECT_EQ(VK_BACKEND.vram_read(300, 300), 0x03E0) << c.what;
        EXPECT_EQ(VK_BACKEND.vram_read(301, 300), 0x03E0) << c.what;
    }
}

// --- the upload list ---

struct Box {
    // A queued rectangle with both corners inclusive, so a single pixel has equal corners. The
    // comparison lets whole lists be checked at once.
    int x0, y0, x1, y1;
    bool operator==(const Box &o) const { return x0 == o.x0 && y0 == o.y0 && x1 == o.x1 && y1 == o.y1; }
};

std::vector<Box> queued() {
    std::vector<Box> boxes;
    for (int i = 0; i < s_up_nrects; ++i) boxes.push_back({s_up_rects[i].x0, s_up_rects[i].y0, s_up_rects[i].x1, s_up_rects[i].y1});
    return boxes;
}

// No renderer is started here, so nothing leaves the list and it can be read as the calls left it.
TEST_F(VkDraw, UploadListSplitsMergesAndCollapses) {
    struct UploadCase {
        const char *what;
        void (*queue)();
        std::vector<Box> want;
    };
    // VRAM wraps at both edges. 48 columns from 1000 become 1000 to 1023 and 0 to 23, and 20 rows
    // from 500 become 500 to 511 and 0 to 7, which gives four boxes.
    const UploadCase cases[] = {
        {"a transfer over both edges queues four parts", [] { up_add_transfer(1000, 500, 48, 20); },
         {{1000, 500, 1023, 511}, {0, 500, 23, 511}, {1000, 0, 1023, 7}, {0, 0, 23, 7}}},
        {"same columns touching end as one",
         [] {
             // Rows 10 to 14 and 15 to 19 touch and have the same columns, so the union covers
             // nothing that was not written.
             up_add_transfer(100, 10, 32, 5);
             up_add_transfer(100, 15, 32, 5);
         },
         {{100, 10, 131, 19}}},
        {"one empty row between stay two",
         [] {
             // Row 15 was not written. A joined box would upload it too, so the two stay apart.
             up_add_transfer(100, 10, 32, 5);
             up_add_transfer(100, 16, 32, 5);
         },
         {{100, 10, 131, 14}, {100, 16, 131, 20}}},
        {"the 65th before the GPU copies exist leaves one box",
         [] {
             // Single pixels on a slope, none of which can be joined. The list holds 64, and the
             // next one turns it into the box around them all, up to x 64 * 2 = 128 and y 64.
             for (int i = 0; i < 65; ++i) up_add(i * 2, i, i * 2, i);
         },
         {{0, 0, 128, 64}}},
        {"a fill over the edges queues its wrapped parts too", [] { VK_BACKEND.fill_rect(1008, 508, 32, 8, 0x1F); },
         {{1008, 508, 1023, 511}, {0, 508, 15, 511}, {1008, 0, 1023, 3}, {0, 0, 15, 3}}},
    };
    for (const UploadCase &c : cases) {
        s_up_nrects = 0;
        c.queue();
        EXPECT_EQ(queued(), c.want) << c.what;
    }
    s_up_nrects = 0;
}

// A 24-bit picture is shown from the CPU copy, so uploading its words to the GPU would be wasted
// work.
TEST_F(VkDraw, TwentyFourBitPicturesStayOnTheCpuSide) {
    gpu_init();
    display_24bit(true);
    VK_BACKEND.init(vram.data());
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    ASSERT_EQ(info.width, 320);
    ASSERT_EQ(info.height, 240);
    ASSERT_TRUE(gpu_display_is_depth24());
    const std::vector<u16> words(1024 * 512, 0x1111);
    s_up_nrects = 0;
    // 320 pixels of three bytes are 960 bytes or 480 words, so this transfer is exactly the
    // picture on display.
    VK_BACKEND.vram_transfer_in(0, 0, 480, 240, words.data());
    EXPECT_EQ(queued(), std::vector<Box>{}) << "the picture itself";
    // A transfer that covers all of VRAM holds more than the picture, so it is queued although the
    // display is still 24-bit.
    VK_BACKEND.vram_transfer_in(0, 0, 1024, 512, words.data());
    EXPECT_EQ(queued(), (std::vector<Box>{{0, 0, 1023, 511}})) << "all of VRAM";
    s_up_nrects = 0;
    // Resets the display, since its depth is global state and would change how later tests upload.
    gpu_write_gp1(0);
}

// --- faults mended ---

TEST_F(VkDraw, AStagingShortageKeepsTheUploadForTheNextFlush) {
    ASSERT_TRUE(start(1));
    std::mt19937 rng(5);
    const std::vector<u16> words = gl_trace_random_words(rng, 64 * 64, false);
    VK_BACKEND.vram_transfer_in(200, 200, 64, 64, words.data());
    // Makes the next staging request fail. The flush then has nowhere to put the words and must
    // leave the rectangle in the list, or the GPU would never get them.
    s_staging_fail_next = 1;
    flush_cpu_upload();
    EXPECT_EQ(queued(), (std::vector<Box>{{200, 200, 263, 263}}));
    // gpu_vram() flushes again, this time with staging memory, and the words have to arrive
    // unchanged.
    const std::vector<u16> back = gpu_vram();
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) ASSERT_EQ(at(back, 200 + x, 200 + y), words[size_t(y) * 64 + size_t(x)]);
}

// 32 columns from 1008 leave 16 on the right and 16 on the left, and 8 rows from 508 leave 4 below
// and 4 above. One pixel is tested in each part, and x 16 is the first column beyond the fill.
TEST_F(VkDraw, AWrappedFillReachesTheGpu) {
    ASSERT_TRUE(start(1));
    VK_BACKEND.fill_rect(1008, 508, 32, 8, 0x7C1F);
    const std::vector<u16> back = gpu_vram();
    for (const auto &[x, y] : {std::pair{1010, 510}, {5, 510}, {1010, 2}, {5, 2}}) EXPECT_EQ(at(back, x, y), 0x7C1F) << x << "," << y;
    EXPECT_EQ(at(back, 16, 2), 0);
}

// Uploads follow different rules in the two depths, so what was queued under one has to go out
// before the other applies. The backend notices a change at the next write.
TEST_F(VkDraw, SwitchingTheDisplayDepthFlushesQueuedUploads) {
    gpu_init();
    display_24bit(false);
    ASSERT_TRUE(start(1));
    VK_BACKEND.vram_write(10, 10, 0x1234);
    display_24bit(true);
    VK_BACKEND.vram_write(11, 10, 0x2345);
    // Only the first pixel has gone out by now. The flush happens before the second is handled.
    EXPECT_EQ(s_perf_cur.upload, 1u) << "entering 24-bit";
    display_24bit(false);
    VK_BACKEND.vram_write(12, 10, 0x3456);
    EXPECT_EQ(s_perf_cur.upload, 2u) << "leaving 24-bit";
    // The third write goes out with the flush in gpu_vram(), and all three have to be on the GPU,
    // including the one made in 24-bit mode.
    const std::vector<u16> back = gpu_vram();
    EXPECT_EQ(at(back, 10, 10), 0x1234);
    EXPECT_EQ(at(back, 11, 10), 0x2345);
    EXPECT_EQ(at(back, 12, 10), 0x3456);
    gpu_write_gp1(0);
}

// With netplay on, drawing and copying work on the CPU copy, so a read can be answered at once and
// does not depend on when the GPU finishes.
TEST_F(VkDraw, NetplayDrawsOnTheCpuSideAndReadsWithoutWaiting) {
    ASSERT_TRUE(start(1));
    s_netplay = 1;
    VK_BACKEND.draw_flat_rect(50, 60, 4, 4, 0x03E0);
    VK_BACKEND.draw_flat_triangle(100, 100, 110, 100, 100, 110, 0x7C00);
    VK_BACKEND.copy_rect(50, 60, 70, 60, 4, 4);
    // Taken after the drawing, so only the three reads are measured: one in the rectangle, one in
    // the triangle and one in the copy.
    const u32 syncs = s_perf_cur.sync, readbacks = s_readbacks;
    EXPECT_EQ(VK_BACKEND.vram_read(51, 61), 0x03E0);
    EXPECT_EQ(VK_BACKEND.vram_read(101, 101), 0x7C00);
    EXPECT_EQ(VK_BACKEND.vram_read(71, 61), 0x03E0);
    EXPECT_EQ(s_perf_cur.sync, syncs);
    EXPECT_EQ(s_readbacks, readbacks);
    s_netplay = 0;
}

// A copy is carried out on both sides, and the two have to agree word for word, also where source
// and destination overlap.
TEST_F(VkDraw, CopiesMirrorTheGpuOnTheCpuSide) {
    ASSERT_TRUE(start(1));
    std::mt19937 rng(9);
    const std::vector<u16> words = gl_trace_random_words(rng, GL_VRAM_WORDS, false);
    VK_BACKEND.vram_transfer_in(0, 0, 1024, 512, words.data());
    struct CopyCase {
        const char *what;
        int sx, sy, dx, dy, w, h;
    };
    // In the first case rows 110 to 163 are both source and destination, so a plain copy from top
    // to bottom would read rows it had already overwritten.
    const CopyCase cases[] = {
        {"destination overlapping below the source", 100, 100, 100, 110, 64, 64},
        {"16 wide at x 1020 copies 4 pixels", 1020, 0, 500, 300, 16, 2},
    };
    for (const CopyCase &c : cases) {
        VK_BACKEND.copy_rect(c.sx, c.sy, c.dx, c.dy, c.w, c.h);
        // Kept before gpu_vram() wipes the vector, as this is the CPU's own result.
        const std::vector<u16> cpu = vram;
        const std::vector<u16> gpu = gpu_vram();
        const GlVramDiff d = gl_vram_diff(gpu.data(), cpu.data());
        EXPECT_EQ(d.count, 0) << c.what << ": " << gl_conformance_line("copy", 1, d);
        std::copy(gpu.begin(), gpu.end(), vram.begin());
    }
    // Holds the result of the last case. Its source starts at x 1020 and ends at the edge after 4
    // columns without wrapping round, so column 504 keeps its old word.
    const std::vector<u16> now = vram;
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 4; ++x) EXPECT_EQ(at(now, 500 + x, 300 + y), at(words, 1020 + x, y));
        EXPECT_EQ(at(now, 504, 300 + y), at(words, 504, 300 + y)) << "column 5 untouched";
    }
}

// A savestate written while the GPU holds the drawing, then loaded over a
// changed picture and restaged.
TEST_F(VkDraw, ASavestateOfGpuDrawingLoadsAndReadsBackEqual) {
    // Goes through the gr_ calls and the emulator's own VRAM. The fixture's start() is not used,
    // since it would point the backend at the test's vector. The service has to be set before the
    // backend is selected.
    g_gpu_services.vk_backend_get = vk_backend_get;
    gr_set_backend(GPU_RENDERER_VULKAN);
    state_machine_reset();
    // Checks that the reset left the Vulkan backend selected, or the rest would test another one.
    ASSERT_EQ(gr_active_table(), &VK_BACKEND);
    VK_BACKEND.set_scale(2);
    testing::internal::CaptureStdout();
    ASSERT_EQ(vk_renderer_init_context(window), 1);
    testing::internal::GetCapturedStdout();
    gr_set_draw_area(0, 0, 1023, 511);
    gr_draw_flat_rect(10, 10, 40, 30, 0x7C00);
    gr_draw_flat_triangle(100, 100, 160, 100, 100, 150, 0x03E0);
    u8 *buf = nullptr;
    size_t len = 0;
    // Both shapes exist only on the GPU so far, so saving has to bring them back to the CPU first.
    ASSERT_EQ(boot_state_save_buffer(&g_state_cpu, TEST_BIOS_CHECKSUM, TEST_ENTRY_PC, &buf, &len), 1);
    const std::vector<u8> saved(buf, buf + len);
    std::free(buf);
    // Read straight from the CPU copy with no sync in between, so the check below shows that the
    // save itself fetched the drawing.
    const std::vector<u16> picture(gpu_get_vram(), gpu_get_vram() + GL_VRAM_WORDS);
    EXPECT_EQ(picture[20 * 1024 + 20], 0x7C00) << "the save holds what the GPU drew";

    // Covers both saved shapes, so a load that did not reach the GPU would leave this colour in
    // their place.
    gr_draw_flat_rect(0, 0, 300, 300, 0x001F);
    ASSERT_EQ(boot_state_load_buffer(saved.data(), saved.size(), TEST_BIOS_CHECKSUM, TEST_ENTRY_PC, &g_state_cpu), 1);
    // The load fills the CPU copy only, and this call sends it on to the GPU image.
    vk_renderer_restage_vram_after_savestate();
    u16 *cpu = gpu_get_vram();
    // Wiped and marked as outdated, so the words compared can only come from the GPU.
    std::fill(cpu, cpu + GL_VRAM_WORDS, u16(0xDEAD));
    s_gpu_dirty = 1;
    std::vector<u16> back(GL_VRAM_WORDS);
    gr_vram_transfer_out(0, 0, 1024, 512, back.data());
    const GlVramDiff d = gl_vram_diff(picture.data(), back.data());
    EXPECT_EQ(d.count, 0) << gl_conformance_line("savestate", 2, d);
    vk_renderer_shutdown();
    // The software backend is selected again before the service pointer goes, so nothing asks for
    // a table that can't be had.
    gr_set_backend(GPU_RENDERER_SOFTWARE);
    g_gpu_services.vk_backend_get = nullptr;
}

}  // namespace vk_draw_test
