// Post effects on a real context: chain order, bloom and FXAA against CPU
// references, generated frames, history, small rectangles, failed builds and
// the mask source.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gl_internal.h"
#include "gl_test_window.h"

namespace {

namespace fs = std::filesystem;

using Rgb = std::array<float, 3>;

// A picture with row 0 at the bottom, as the window holds it.
struct Picture {
    int w = 0, h = 0;
    // Holds w * h colours row after row, channels from 0 to 1; both accessors below rely on that
    // length.
    std::vector<Rgb> px;
    // Coordinates outside the picture are moved to the nearest edge pixel, so (-1, 5) reads (0,
    // 5). The picture must have at least one pixel.
    Rgb at(int x, int y) const { return px[std::size_t(std::clamp(y, 0, h - 1) * w + std::clamp(x, 0, w - 1))]; }
    // Writable and unchecked: the caller keeps x and y inside the picture.
    Rgb &cell(int x, int y) { return px[std::size_t(y * w + x)]; }
    // Linear filtering, clamped to the edge, at texture coordinates.
    Rgb sample(float u, float v) const {
        // Texel centres sit at half steps, hence the half taken off: in a picture 4 wide, u = 0.5
        // gives fx = 1.5, so x0 = 1 and ax = 0.5, an even mix of columns 1 and 2.
        const float fx = u * float(w) - 0.5f, fy = v * float(h) - 0.5f;
        // The floor matters left of the first centre: u = 0 gives fx = -0.5, which must become
        // column -1. A plain cast would give 0 and a negative weight.
        const int x0 = int(std::floor(fx)), y0 = int(std::floor(fy));
        const float ax = fx - float(x0), ay = fy - float(y0);
        Rgb out{};
        for (int c = 0; c < 3; ++c) {
            const float top = at(x0, y0 + 1)[c] * (1 - ax) + at(x0 + 1, y0 + 1)[c] * ax;
            const float bottom = at(x0, y0)[c] * (1 - ax) + at(x0 + 1, y0)[c] * ax;
            out[c] = bottom * (1 - ay) + top * ay;
        }
        return out;
    }
};

Picture blank(int w, int h, Rgb fill = {}) { return Picture{w, h, std::vector<Rgb>(std::size_t(w * h), fill)}; }

// The weights add up to 1, so a grey keeps its value.
float luma(const Rgb &c) { return 0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2]; }

// FXAA as the built-in shader describes it, over the 8-bit copy of the picture.
Picture fxaa_reference(const Picture &in, bool hq) {
    Picture out = blank(in.w, in.h);
    const float rx = 1.0f / float(in.w), ry = 1.0f / float(in.h);
    // Luma of a filtered read. Between two texels it returns their blend, which the search along
    // the edge depends on.
    auto l = [&](float u, float v) { return luma(in.sample(u, v)); };
    for (int y = 0; y < in.h; ++y)
        for (int x = 0; x < in.w; ++x) {
            const float u = (float(x) + 0.5f) * rx, v = (float(y) + 0.5f) * ry;
            const Rgb cM = in.sample(u, v);
            // North is +v because rows run upwards.
            const float lM = luma(cM), lN = l(u, v + ry), lS = l(u, v - ry), lE = l(u + rx, v), lW = l(u - rx, v);
            const float lMax = std::max({lM, lN, lS, lE, lW}), lMin = std::min({lM, lN, lS, lE, lW});
            const float range = lMax - lMin;
            // Low contrast is left alone. With lMax = 1 the limit is 0.125; with lMax = 0.2 the
            // relative part is 0.025 and the fixed floor decides. Past this test the range is
            // above zero, so it can be divided by later.
            if (range < std::max(hq ? 0.0417f : 0.0625f, 0.125f * lMax)) {
                out.cell(x, y) = cM;
                continue;
            }
            const float lNW = l(u - rx, v + ry), lNE = l(u + rx, v + ry), lSW = l(u - rx, v - ry),
                        lSE = l(u + rx, v - ry);
            // Second differences across rows, the middle column counting double. With a white row
            // above two black ones this sum is 1 + 2 + 1 = 4 while edge_v is 0, so the edge is
            // horizontal.
            const float edge_h = std::fabs(lNW + lSW - 2 * lW) + 2 * std::fabs(lN + lS - 2 * lM) +
                                 std::fabs(lNE + lSE - 2 * lE);
            const float edge_v = std::fabs(lNW + lNE - 2 * lN) + 2 * std::fabs(lW + lE - 2 * lM) +
                                 std::fabs(lSW + lSE - 2 * lS);
            const bool horizontal = edge_h >= edge_v;
            // Side 1 is the lower or left neighbour, side 2 the upper or right one.
            const float l1 = horizontal ? lS : lW, l2 = horizontal ? lN : lE;
            const float g1 = l1 - lM, g2 = l2 - lM;
            const bool side1 = std::fabs(g1) >= std::fabs(g2);
            // A quarter of the steeper contrast; the search takes a larger departure from the
            // edge's mean luma as the end of the edge.
            const float grad = 0.25f * std::max(std::fabs(g1), std::fabs(g2));
            float step = horizontal ? ry : rx;
            float avg = 0.5f * (l2 + lM);
            // The comma keeps both assignments under the condition: the step turns towards side 1
            // and the mean is taken with that side.
            if (side1) step = -step, avg = 0.5f * (l1 + lM);
            // The search line is moved half a texel across the edge, so each read blends both
            // sides equally and stays near avg for as long as the edge runs straight.
            float cu = u, cv = v;
            (horizontal ? cv : cu) += step * 0.5f;
            const float au = horizontal ? rx : 0.0f, av = horizontal ? 0.0f : ry;
            float p1u = cu - au, p1v = cv - av, p2u = cu + au, p2v = cv + av;
            float e1 = l(p1u, p1v) - avg, e2 = l(p2u, p2v) - avg;
            bool done1 = std::fabs(e1) >= grad, done2 = std::fabs(e2) >= grad;
            for (int i = 1; i <= (hq ? 11 : 7) && !(done1 && done2); ++i) {
                // The stride grows with distance. From 1 texel out the steps add 1, three times
                // 1.5 and three times 2, reaching 12.5 texels; the four further steps of high
                // quality add 4 each and reach 28.5.
                const float m = i == 1 ? 1.0f : i <= 4 ? 1.5f : i <= 7 ? 2.0f : 4.0f;
                // An end that has been found stays where it is while the other side goes on
                // searching.
                if (!done1) p1u -= au * m, p1v -= av * m, e1 = l(p1u, p1v) - avg, done1 = std::fabs(e1) >= grad;
                if (!done2) p2u += au * m, p2v += av * m, e2 = l(p2u, p2v) - avg, done2 = std::fabs(e2) >= grad;
            }
            // Distances from the pixel to both ends. Each is at least one texel, so their sum can
            // be divided by.
            const float d1 = horizontal ? u - p1u : v - p1v, d2 = horizontal ? p2u - u : p2v - v;
            const bool near1 = d1 < d2;
            // The pixel shifts when the nearer end bends to the other side of the mean than the
            // pixel itself. For d1 = 2 and d2 = 6 the shift is 0.5 - 2/8 = 0.25 texel; halfway
            // along the edge it is 0.
            const bool opposite = ((near1 ? e1 : e2) < 0.0f) != (lM < avg);
            const float edge_off = opposite ? 0.5f - std::min(d1, d2) / (d1 + d2) : 0.0f;
            // Direct neighbours count twice and diagonal ones once, 12 in total. Comparing this
            // mean with the centre finds single pixels that the edge search misses.
            const float mean = (2 * (lN + lS + lE + lW) + lNW + lNE + lSW + lSE) / 12.0f;
            float s = std::clamp(std::fabs(mean - lM) / range, 0.0f, 1.0f);
            s = (3 - 2 * s) * s * s;
            // The larger shift wins and they are not added. The second one grows smoothly up to
            // 0.75 texel: a ratio of 0.5 gives 0.5 squared times 0.75, about 0.19.
            const float off = std::max(edge_off, s * s * 0.75f);
            // The sign of step already points across the edge, so one filtered read does the
            // blending.
            out.cell(x, y) = horizontal ? in.sample(u, v + off * step) : in.sample(u + off * step, v);
        }
    return out;
}

// Bloom over a picture and mask built of 4x4 blocks, so that the quarter-size
// read-out and the mask taps need no filtering rule.
Picture bloom_reference(const Picture &in, const std::vector<float> &mask, float strength, float thr) {
    // Both sides must be multiples of 4 and each 4x4 block uniform, since one pixel stands for its
    // block.
    const int w = in.w / 4, h = in.h / 4;
    Picture bright = blank(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float m = mask[std::size_t(4 * y * in.w + 4 * x)];
            Rgb c = in.at(4 * x, 4 * y);
            for (float &v : c) v *= m;
            const float lum = std::max({c[0], c[1], c[2]});
            // Half-width of the soft threshold. With thr = 0.55 a brightness of 0.40 or less gives
            // nothing, 0.55 gives about 0.0375, and from about 0.70 on the result is simply lum -
            // thr.
            const float k = 0.15f;
            float s = std::clamp(lum - thr + k, 0.0f, 2 * k);
            s = s * s / (4 * k + 0.00001f);
            // The lower bound keeps a black pixel from being divided by zero.
            const float weight = std::max(s, lum - thr) / std::max(lum, 0.0001f);
            for (float &v : c) v *= weight;
            bright.cell(x, y) = c;
        }
    // Three pairs of horizontal and vertical passes with spacing 1, 2 and 3, each reading the
    // result of the one before.
    const float dirs[6][2] = {{1, 0}, {0, 1}, {2, 0}, {0, 2}, {3, 0}, {0, 3}};
    Picture cur = bright;
    for (const auto &d : dirs) {
        Picture next = blank(w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const float u = (float(x) + 0.5f) / float(w), v = (float(y) + 0.5f) / float(h);
                const float du = d[0] / float(w), dv = d[1] / float(h);
                Rgb c{};
                auto add = [&](float k, float weight) {
                    const Rgb a = cur.sample(u + du * k, v + dv * k), b = cur.sample(u - du * k, v - dv * k);
                    for (int i = 0; i < 3; ++i) c[i] += (a[i] + b[i]) * weight;
                };
                const Rgb centre = cur.sample(u, v);
                // The centre weight plus twice the two side weights is 1, so an even area keeps
                // its brightness. The fractional offsets fall between texels, letting one filtered
                // read stand for two.
                for (int i = 0; i < 3; ++i) c[i] = centre[i] * 0.2270270f;
                add(1.3846154f, 0.3162162f);
                add(3.2307692f, 0.0702703f);
                next.cell(x, y) = c;
            }
        // Replaced after the whole pass, because a pass must not read its own output.
        cur = next;
    }
    Picture out = in;
    for (int y = 0; y < in.h; ++y)
        for (int x = 0; x < in.w; ++x) {
            // The mask also limits the composite, so glow does not spill onto unmarked pixels.
            if (mask[std::size_t(y * in.w + x)] < 0.5f) continue;
            const Rgb b = cur.sample((float(x) + 0.5f) / float(in.w), (float(y) + 0.5f) / float(in.h));
            for (int c = 0; c < 3; ++c) {
                const float src = std::clamp(b[c] * strength, 0.0f, 1.0f);
                // Screen blend, which cannot exceed 1: a glow of 0.5 over 0.6 gives 0.5 + 0.6 *
                // 0.5 = 0.8.
                out.cell(x, y)[c] = src + in.at(x, y)[c] * (1 - src);
            }
        }
    return out;
}

// Gives each test a 320x240 window with its own context. A test draws a picture into the window,
// runs postfx_present over a rectangle of it and reads the pixels back. Pass counters are compared
// with a count saved earlier in the test, not with fixed numbers.
class GlPostfx : public testing::Test {
protected:
    void SetUp() override {
        window = gl_test_window();
        // TearDown runs after a skip too, which is why it checks the context, window and directory
        // before using them.
        if (!window) GTEST_SKIP() << "no OpenGL display: " << SDL_GetError();
        SDL_SetWindowSize(window, 320, 240);
        // Waits for the new size to take effect before the context is set up on the window.
        SDL_SyncWindow(window);
        vram.assign(1024 * 512, 0);
        GL_BACKEND.init(vram.data());
        GL_BACKEND.set_scale(1);
        testing::internal::CaptureStdout();
        const int ok = gl_renderer_init_context(window);
        testing::internal::GetCapturedStdout();
        // Asserted after the capture has ended, since a failed assertion leaves the function and
        // would keep the capture open.
        ASSERT_EQ(ok, 1);
        dir = fs::temp_directory_path() / ("gl_postfx_" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override {
        // Effects are switched off and their slots reset while the context still exists, because
        // their GL objects can only be deleted in it. The window goes after the context that draws
        // to it.
        gl_renderer_set_bloom(0);
        gl_renderer_set_post_aa(0);
        gl_renderer_set_post_shader(nullptr);
        for (int stage = 0; stage < PFX_STAGES; ++stage) pfx_slot_reset(stage);
        if (s_ctx) gl_renderer_shutdown();
        if (window) SDL_DestroyWindow(window);
        if (!dir.empty()) fs::remove_all(dir);
    }

    std::string preset(const std::string &name, const std::string &text) {
        // The temporary stream closes at the end of this statement, so the file is complete when
        // its path is returned.
        std::ofstream(dir / name, std::ios::binary) << text;
        return (dir / name).string();
    }
    // Loads a user preset quietly; returns what it printed.
    std::string use_preset(const std::string &path) {
        testing::internal::CaptureStdout();
        // Loading parses the preset; its shaders compile at the first present. A shader with
        // errors therefore still gives a success line here.
        gl_renderer_set_post_shader(path.c_str());
        return testing::internal::GetCapturedStdout();
    }

    // Draws the picture into the window at (x, y) (bottom-left origin).
    void draw(const Picture &p, int x, int y) {
        std::vector<u8> bytes(std::size_t(p.w * p.h * 4));
        // Rounded to the nearest step, so values of the form n/255 survive the trip through the
        // window unchanged. Alpha stays 0.
        for (std::size_t i = 0; i < p.px.size(); ++i)
            for (int c = 0; c < 3; ++c) bytes[i * 4 + std::size_t(c)] = u8(std::lround(p.px[i][std::size_t(c)] * 255));
        GLuint tex = 0, fbo = 0;
        p_glGenTextures(1, &tex);
        p_glBindTexture(GL_TEXTURE_2D, tex);
        p_glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, p.w, p.h, 0, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
        p_glGenFramebuffers(1, &fbo);
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
        p_glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
        p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        // Source and target have the same size, so pixels are copied one to one, with picture row
        // 0 at window row y.
        p_glBlitFramebuffer(0, 0, p.w, p.h, x, y, x + p.w, y + p.h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
        p_glDeleteFramebuffers(1, &fbo);
        p_glDeleteTextures(1, &tex);
    }
    Picture read(int x, int y, int w, int h) {
        std::vector<u8> bytes(std::size_t(w * h * 4));
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        p_glPixelStorei(GL_PACK_ALIGNMENT, 1);
        p_glReadPixels(x, y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
        Picture p = blank(w, h);
        for (std::size_t i = 0; i < p.px.size(); ++i)
            for (int c = 0; c < 3; ++c) p.px[i][std::size_t(c)] = float(bytes[i * 4 + std::size_t(c)]) / 255.0f;
        return p;
    }
    // Stencil bit 1 of the scaled surface where `mark` holds, then the note
    // of that surface as the present path gives it (VRAM rows top-down).
    void mark_and_note(int w, int h, const std::vector<float> &mark) {
        p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
        p_glEnable(GL_SCISSOR_TEST);
        // A clear obeys the stencil mask and the scissor box. The mask opens all bits, and a box
        // of one pixel then turns the clear into a single-pixel write.
        p_glStencilMask(0xFF);
        p_glClearStencil(0);
        p_glScissor(0, 0, 1024, 512);
        p_glClear(GL_STENCIL_BUFFER_BIT);
        p_glClearStencil(2);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (mark[std::size_t(y * w + x)] > 0.5f) {
                    // The mark counts rows from the bottom and the surface from the top: with h =
                    // 48, mark row 0 goes to surface row 47.
                    p_glScissor(x, h - 1 - y, 1, 1);
                    p_glClear(GL_STENCIL_BUFFER_BIT);
                }
        // The clear value and scissor test are reset, or later clears and draws would be cut to
        // the last one-pixel box.
        p_glClearStencil(0);
        p_glDisable(GL_SCISSOR_TEST);
        p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
        postfx_note_source(s_hr_fbo, s_hr_tex, 1024, 512, 0, 0, w, h);
    }
    // Largest difference in a single channel; both pictures must have the same size.
    static float worst(const Picture &a, const Picture &b) {
        float d = 0;
        for (std::size_t i = 0; i < a.px.size(); ++i)
            for (int c = 0; c < 3; ++c) d = std::max(d, std::fabs(a.px[i][std::size_t(c)] - b.px[i][std::size_t(c)]));
        return d;
    }

    SDL_Window *window = nullptr;
    // The backend holds a pointer into this storage, so it must not be resized while the context
    // lives.
    std::vector<u16> vram;
    fs::path dir;
};

// A staircase edge of white on dark blue, in 8-bit steps.
Picture staircase(int w, int h) {
    // The edge moves one column every three rows: white starts at column 14 in rows 0 and 1, at 15
    // in rows 2 to 4 and at 16 from row 5. Such long steps give the edge search something to
    // follow.
    Picture p = blank(w, h, {0.0f, 0.0f, 0.2f});
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (3 * x > y + 40) p.cell(x, y) = {1.0f, 1.0f, 1.0f};
    for (Rgb &c : p.px)
        for (float &v : c) v = std::round(v * 255) / 255;
    return p;
}

TEST_F(GlPostfx, FxaaMatchesTheReference) {
    for (const bool hq : {false, true}) {
        const Picture in = staircase(64, 48);
        // Drawn again for each mode because the effect overwrites the window. The offset (16, 8)
        // exposes a pass that ignores the rectangle's origin.
        draw(in, 16, 8);
        gl_renderer_set_post_aa(hq ? 2 : 1);
        postfx_present(1, 1, 16, 8, 64, 48);
        const Picture got = read(16, 8, 64, 48);
        const Picture want = fxaa_reference(in, hq);
        // Leaves a few 8-bit steps for the GPU's filtering precision and rounding. The next check
        // makes sure that an effect which does nothing cannot pass.
        EXPECT_LT(worst(got, want), 6.0f / 255) << (hq ? "high quality" : "fxaa");
        EXPECT_GT(worst(got, in), 0.1f) << "the edge is smoothed";
    }
}

TEST_F(GlPostfx, BloomMatchesTheReference) {
    const int w = 64, h = 48;
    Picture in = blank(w, h, {0.1f, 0.1f, 0.1f});
    std::vector<float> mask(std::size_t(w * h), 0.0f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Shapes and mask follow 4-pixel blocks as bloom_reference requires. The second patch
            // spans blocks 10 to 12 while the mask ends at 11, so its last column is bright but
            // must add no glow.
            const int bx = x / 4, by = y / 4;
            if (bx >= 4 && bx < 9 && by >= 3 && by < 8) in.cell(x, y) = {1.0f, 0.8f, 0.2f};
            if (bx >= 10 && bx < 13 && by >= 5 && by < 9) in.cell(x, y) = {0.2f, 0.6f, 0.9f};
            if (bx >= 2 && bx < 12 && by >= 2 && by < 10) mask[std::size_t(y * w + x)] = 1.0f;
        }
    for (Rgb &c : in.px)
        for (float &v : c) v = std::round(v * 255) / 255;
    draw(in, 40, 20);
    gl_renderer_set_bloom(1.5f);
    mark_and_note(w, h, mask);
    postfx_present(1, 1, 40, 20, w, h);
    const Picture got = read(40, 20, w, h);
    // The threshold is passed by hand and has to equal the one the renderer is using.
    const Picture want = bloom_reference(in, mask, 1.5f, 0.55f);
    EXPECT_LT(worst(got, want), 6.0f / 255);
    EXPECT_GT(worst(got, in), 0.05f) << "the glow shows";
    // Exact equality holds because the composite leaves unmarked pixels untouched.
    EXPECT_EQ(got.at(0, 0), in.at(0, 0)) << "outside the mask nothing changes";
}

TEST_F(GlPostfx, ChainsRunInOrderEachReadingTheWindow) {
    // Uniform grey under a full mask: bloom adds a quarter by screen blend
    // (0.85), the preset inverts (0.15) and draws a diagonal white half
    // whose edge FXAA then softens.
    const int w = 64, h = 64;
    draw(blank(w, h, {0.8f, 0.8f, 0.8f}), 0, 0);
    const std::string path = preset("invert.pfx",
                                    "pfx 1\npass inv\nshader invert.glsl\ninput u_tex source\n");
    std::ofstream(dir / "invert.glsl") << "void main() {\n"
                                          "    vec3 c = 1.0 - texture(u_tex, v_uv).rgb;\n"
                                          "    o = vec4(v_uv.x + v_uv.y > 1.0 ? vec3(1.0) : c, 1.0);\n"
                                          "}\n";
    use_preset(path);
    // Brightness 0.8 lies 0.25 above the threshold of 0.55, and strength 1 keeps that glow: 0.25 +
    // 0.8 * 0.75 = 0.85.
    gl_renderer_set_bloom(1.0f);
    gl_renderer_set_post_aa(1);
    mark_and_note(w, h, std::vector<float>(std::size_t(w * h), 1.0f));
    const u64 bloom_runs = s_bloom_passes, aa_runs = s_paa_passes;
    postfx_present(1, 1, 0, 0, w, h);
    EXPECT_EQ(s_bloom_passes, bloom_runs + 1);
    EXPECT_EQ(s_paa_passes, aa_runs + 1);
    const Picture got = read(0, 0, w, h);
    EXPECT_NEAR(got.at(8, 8)[0], 0.15f, 2.0f / 255);
    EXPECT_NEAR(got.at(60, 60)[0], 1.0f, 1.0f / 255);
    int softened = 0;
    // Walks the diagonal where v_uv.x + v_uv.y is 1, right at the border of the white half.
    // Without smoothing these pixels would be 0.15 or 1, both outside the counted range.
    for (int x = 0; x < w; ++x) {
        const float v = got.at(x, w - 1 - x)[0];
        softened += v > 0.2f && v < 0.95f;
    }
    EXPECT_GT(softened, 8) << "FXAA read the preset's edge";
}

TEST_F(GlPostfx, GeneratedFramesReuseBloomAndSkipFxaa) {
    const int w = 64, h = 48;
    draw(blank(w, h, {0.9f, 0.9f, 0.9f}), 0, 0);
    gl_renderer_set_bloom(1.0f);
    gl_renderer_set_post_aa(1);
    mark_and_note(w, h, std::vector<float>(std::size_t(w * h), 1.0f));
    postfx_present(1, 1, 0, 0, w, h);
    const u64 reused = s_pfx_reused, aa_runs = s_paa_passes, bloom_runs = s_bloom_passes;
    // The first present left its glow in the window. Drawing the plain grey again makes the last
    // check depend on the second composite.
    draw(blank(w, h, {0.9f, 0.9f, 0.9f}), 0, 0);
    postfx_present(0, 0, 0, 0, w, h);
    // Seven matches the bright pass and six blur passes in bloom_reference; the composite is not
    // among the reused ones.
    EXPECT_EQ(s_pfx_reused, reused + 7);
    EXPECT_EQ(s_paa_passes, aa_runs);
    EXPECT_EQ(s_bloom_passes, bloom_runs + 1);
    // The composite still ran from the real frame's blur over the map kept from it.
    EXPECT_GT(read(10, 10, 1, 1).at(0, 0)[0], 0.92f);
}

TEST_F(GlPostfx, HistoryStartsTransparentBlackAndAfterResize) {
    const std::string path = preset("trail.pfx", "pfx 1\npass t\nshader trail.glsl\ninput u_h history\n");
    std::ofstream(dir / "trail.glsl") << "void main() { o = vec4(texture(u_h, v_uv).rgb + vec3(0.25), 1.0); }\n";
    use_preset(path);
    auto frame = [&](int w, int h) {
        // The window is cleared to black each time, so growth in the result can come from the
        // history alone.
        draw(blank(w, h), 0, 0);
        postfx_present(1, 1, 0, 0, w, h);
        return read(w / 2, h / 2, 1, 1).at(0, 0)[1];
    };
    EXPECT_NEAR(frame(32, 32), 0.25f, 1.0f / 255);
    EXPECT_NEAR(frame(32, 32), 0.50f, 1.0f / 255);
    EXPECT_NEAR(frame(32, 32), 0.75f, 1.0f / 255);
    // A new size starts again at 0.25. History kept from the old size would have given 1.0.
    EXPECT_NEAR(frame(40, 32), 0.25f, 1.0f / 255);
}

TEST_F(GlPostfx, SmallOrClippedRectanglesRunNothing) {
    gl_renderer_set_post_aa(1);
    const u64 runs = s_paa_passes;
    // A side of 7 is too short and 8 is enough, measured after clipping to the 320x240 window: x =
    // -10 with width 17 leaves 7, x = 315 leaves 5, and -10 with 18 leaves 8.
    postfx_present(1, 1, 0, 0, 7, 100);
    postfx_present(1, 1, 10, 10, 100, 7);
    postfx_present(1, 1, -10, 0, 17, 100);
    postfx_present(1, 1, 315, 0, 100, 100);
    EXPECT_EQ(s_paa_passes, runs);
    postfx_present(1, 1, -10, -10, 18, 18);
    EXPECT_EQ(s_paa_passes, runs + 1);
}

TEST_F(GlPostfx, APassThatDoesNotCompileLogsOnceAndStaysOff) {
    const std::string path = preset("broken.pfx", "pfx 1\npass bad\nshader bad.glsl\n");
    std::ofstream(dir / "bad.glsl") << "void main() { o = not glsl; }\n";
    EXPECT_NE(use_preset(path).find("(1 passes)"), std::string::npos);
    draw(blank(32, 32, {0.5f, 0.5f, 0.5f}), 0, 0);
    testing::internal::CaptureStdout();
    postfx_present(1, 1, 0, 0, 32, 32);
    // The second present must neither try nor report the failed pass again.
    postfx_present(1, 1, 0, 0, 32, 32);
    const std::string log = testing::internal::GetCapturedStdout();
    const std::string line = "pass 'bad' did not compile; effect off";
    const std::size_t first = log.find(line);
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(line, first + 1), std::string::npos) << log;
    EXPECT_EQ(gl_renderer_post_shader_loaded(), 0);
    EXPECT_STREQ(s_pfx_user_status, "pass 'bad' did not compile");
    // The picture passes through unchanged when its effect is off.
    EXPECT_NEAR(read(5, 5, 1, 1).at(0, 0)[0], 0.5f, 1.0f / 255);
}

TEST_F(GlPostfx, AMaskChainWaitsForANotedSource) {
    const std::string path = preset("glow.pfx", "pfx 1\npass g\nshader g.glsl\ninput u_m mask\n");
    std::ofstream(dir / "g.glsl") << "void main() { o = vec4(texture(u_m, v_uv).r); }\n";
    EXPECT_NE(use_preset(path).find("(1 passes, mask)"), std::string::npos);
    EXPECT_EQ(s_bcls_on, 1);
    draw(blank(32, 32, {0.2f, 0.2f, 0.2f}), 0, 0);
    postfx_present(1, 1, 0, 0, 32, 32);
    EXPECT_NEAR(read(5, 5, 1, 1).at(0, 0)[0], 0.2f, 1.0f / 255) << "nothing drawn without a source";
    mark_and_note(32, 32, std::vector<float>(32 * 32, 1.0f));
    // The same arguments succeed at the end of this test, once an accepted present has built a
    // map. Here none exists yet, so the chain still draws nothing.
    postfx_present(0, 1, 0, 0, 32, 32);
    EXPECT_NEAR(read(5, 5, 1, 1).at(0, 0)[0], 0.2f, 1.0f / 255) << "a note for another picture is not used";
    mark_and_note(32, 32, std::vector<float>(32 * 32, 1.0f));
    postfx_present(1, 1, 0, 0, 32, 32);
    EXPECT_NEAR(read(5, 5, 1, 1).at(0, 0)[0], 1.0f, 1.0f / 255);
    // The window already holds 1.0 from the last present, so it is reset to show that the chain
    // runs again.
    draw(blank(32, 32, {0.2f, 0.2f, 0.2f}), 0, 0);
    postfx_present(0, 1, 0, 0, 32, 32);
    EXPECT_NEAR(read(5, 5, 1, 1).at(0, 0)[0], 1.0f, 1.0f / 255) << "the last fresh map stays valid";
}

TEST_F(GlPostfx, ClearingThePresetFreesItsObjects) {
    const std::string path = preset("copy.pfx", "pfx 1\npass a\nshader builtin:blur\ninput u_tex source\n"
                                                "uniform u_dir 1 0\nscale 0.5\ninput u_h history\n"
                                                "pass b\nshader builtin:blur\ninput u_tex a\nuniform u_dir 0 1\n");
    use_preset(path);
    draw(blank(32, 32), 0, 0);
    postfx_present(1, 1, 0, 0, 32, 32);
    // A copy taken by value: it shows that the objects existed before the slot is cleared. Half
    // scale and a history input give the first pass an output texture and a history of its own.
    const PfxPassGl first = s_pfx[PFX_STAGE_USER].gl[0];
    ASSERT_NE(first.prog, 0u);
    ASSERT_NE(first.out_tex, 0u);
    ASSERT_NE(first.hist_fbo, 0u);
    EXPECT_EQ(gl_renderer_post_shader_loaded(), 1);
    gl_renderer_set_post_shader("");
    EXPECT_EQ(gl_renderer_post_shader_loaded(), 0);
    for (const PfxPassGl &gl : s_pfx[PFX_STAGE_USER].gl) {
        EXPECT_EQ(gl.prog, 0u);
        // Object names combined with OR are zero only if each of them is zero.
        EXPECT_EQ(gl.out_tex | gl.out_fbo | gl.down_tex | gl.down_fbo | gl.hist_tex | gl.hist_fbo, 0u);
    }
}

}  // namespace

namespace {

// Stencil of the scaled surface at VRAM (x, y), scale 1.
int surface_stencil(int x, int y) {
    u32 value = 0;
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
    p_glPixelStorei(GL_PACK_ALIGNMENT, 4);
    p_glReadPixels(x, y, 1, 1, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, &value);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    // The packed format keeps depth in the upper 24 bits and stencil in the lower 8.
    return int(value & 0xFF);
}

TEST_F(GlPostfx, GeometryMarksBloomClassPixels) {
    gl_renderer_set_bloom(1.0f);
    ASSERT_EQ(s_bcls_on, 1);
    // A 3D triangle, a 2D one drawn over part of it, and an additive rectangle.
    GL_BACKEND.set_precise_triangle(1, 10 << 16, 10 << 16, 60 << 16, 10 << 16, 10 << 16, 60 << 16);
    // Positions with 16 fraction bits and depths are handed over ahead of the draw they belong to.
    // The second triangle gets none and so counts as 2D.
    GL_BACKEND.set_depth_triangle(1, 300, 300, 300);
    GL_BACKEND.draw_flat_triangle(10, 10, 60, 10, 10, 60, 0x7FFF);
    // Covers (12, 12) but not (40, 15), so it must remove the mark from the first point and leave
    // the second.
    GL_BACKEND.draw_flat_triangle(10, 10, 30, 10, 10, 30, 0x001F);
    GL_BACKEND.set_semi_transparency(1, 1);
    GL_BACKEND.draw_flat_rect(100, 100, 20, 20, 0x03E0);
    GL_BACKEND.set_semi_transparency(1, 0);
    GL_BACKEND.draw_flat_rect(140, 100, 20, 20, 0x03E0);
    GL_BACKEND.set_semi_transparency(0, 0);
    // Draws are collected in batches, so they are flushed before the stencil is read.
    gl_renderer_flush_cpu_uploads();
    const struct {
        int x, y, bit;
        const char *what;
    } cases[] = {{40, 15, 2, "3D triangle"}, {12, 12, 0, "2D triangle over it"}, {110, 110, 2, "additive"},
                 {150, 110, 0, "average blend"}, {300, 300, 0, "nothing drawn"}};
    for (const auto &c : cases) EXPECT_EQ(surface_stencil(c.x, c.y) & 2, c.bit) << c.what;
}

TEST_F(GlPostfx, TexturedGeometryMarksBloomClassPixels) {
    gl_renderer_set_bloom(1.0f);
    GL_BACKEND.set_color_modulation(128, 128, 128, 1);
    // Non-zero texels, because the console's GPU treats a texel of 0 as transparent and would draw
    // and mark nothing.
    const std::vector<u16> texels(16 * 16, 0x7FFF);
    GL_BACKEND.vram_transfer_in(640, 0, 16, 16, texels.data());
    // The low bits count steps of 64 columns, 10 * 64 = 640, and the 2 from bit 7 up selects
    // direct colour.
    constexpr u16 page15 = 10 | (2 << 7);  // 15-bit page at x 640
    GL_BACKEND.set_precise_triangle(1, 20 << 16, 20 << 16, 60 << 16, 20 << 16, 20 << 16, 60 << 16);
    GL_BACKEND.set_depth_triangle(1, 300, 300, 300);
    GL_BACKEND.draw_textured_triangle(20, 20, 0, 0, 60, 20, 15, 0, 20, 60, 0, 15, 0, 480, page15);
    // A batch takes its class from its first primitive: flush before the 2D one.
    gl_renderer_flush_cpu_uploads();
    GL_BACKEND.draw_textured_triangle(20, 20, 0, 0, 35, 20, 15, 0, 20, 35, 0, 15, 0, 480, page15);
    gl_renderer_flush_cpu_uploads();
    // In the large triangle x + y stays below 80 and in the small one below 55: (45, 25) lies in
    // the first alone, (22, 22) in both.
    EXPECT_EQ(surface_stencil(45, 25) & 2, 2) << "3D triangle";
    EXPECT_EQ(surface_stencil(22, 22) & 2, 0) << "2D triangle over it";
}

TEST_F(GlPostfx, PicturePresentsRunTheChains) {
    gl_renderer_set_post_aa(1);
    const u64 runs = s_paa_passes;
    GL_BACKEND.fill_rect(0, 0, 320, 240, 0x001F);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    EXPECT_EQ(s_paa_passes, runs + 1);
    const u32 frame[4] = {};
    gl_renderer_present(frame, 2, 2, 0, 0, 0, GlMoviePosition{});
    gl_renderer_present_blank();
    EXPECT_EQ(s_paa_passes, runs + 1) << "CPU frames and blank presents run no effects";
}

}  // namespace

namespace {

TEST_F(GlPostfx, TheDepthMapLinearisesThePresentedSurface) {
    const std::string path = preset("depth.pfx", "pfx 1\npass d\nshader d.glsl\ninput u_d depth\n");
    // Divided by 1000 to fit an 8-bit channel, so Z = 768 reads as 0.768.
    std::ofstream(dir / "d.glsl") << "void main() { o = vec4(vec3(texture(u_d, v_uv).r / 1000.0), 1.0); }\n";
    use_preset(path);
    ASSERT_EQ(s_pfx_depth_on, 1);
    // VRAM rows 0-15 cleared (far), rows 16-31 at d = 0.75, i.e. Z = 768.
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
    p_glEnable(GL_SCISSOR_TEST);
    // Depth clears obey the depth mask, so writing has to be on.
    p_glDepthMask(GL_TRUE);
    p_glScissor(0, 0, 32, 16);
    p_glClearDepth(1.0);
    p_glClear(GL_DEPTH_BUFFER_BIT);
    p_glScissor(0, 16, 32, 16);
    p_glClearDepth(0.75);
    p_glClear(GL_DEPTH_BUFFER_BIT);
    p_glClearDepth(1.0);
    p_glDisable(GL_SCISSOR_TEST);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    postfx_note_source(s_hr_fbo, s_hr_tex, 1024, 512, 0, 0, 32, 32);
    postfx_present(1, 1, 0, 0, 32, 32);
    // Window rows run bottom-up: the top half shows VRAM rows 0-15.
    EXPECT_NEAR(read(5, 28, 1, 1).at(0, 0)[0], 0.0f, 1.0f / 255);
    // Window row 4 is VRAM row 31 - 4 = 27, in the nearer half. Row 28 is VRAM row 3, where
    // cleared depth must read as 0 and not as a large distance.
    EXPECT_NEAR(read(5, 4, 1, 1).at(0, 0)[0], 0.768f, 2.0f / 255);
}

}  // namespace

namespace {

// The red channel of column 100 of the held window copy, rows top-down.
std::vector<int> held_column(int h) {
    std::vector<u8> rgba(std::size_t(h) * 4);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, gl_hold_framebuffer());
    p_glPixelStorei(GL_PACK_ALIGNMENT, 1);
    p_glReadPixels(100, 0, 1, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    std::vector<int> red;
    // GL returns rows from the bottom, so walking backwards gives them top-down.
    for (int y = h - 1; y >= 0; --y) red.push_back(rgba[std::size_t(y) * 4]);
    return red;
}

TEST_F(GlPostfx, ScanlinesDarkenRowsOnlyWhenTheOutputIsTaller) {
    GL_BACKEND.fill_rect(0, 0, 320, 240, 0x7FFF);
    auto spread = [&](int on, int vram_h) {
        gl_renderer_set_scanlines(on, 1.0f);
        // VRAM does not change between calls, so the present is invalidated to have the new
        // setting drawn.
        gl_renderer_invalidate_present();
        gl_renderer_present_vram(0, 0, 320, vram_h, 1, 0);
        const std::vector<int> red = held_column(240);
        // The picture is plain white, so any spread between rows comes from scanlines. The outer
        // 40 rows at each end are left out, which keeps the borders of the picture from counting.
        const auto [lo, hi] = std::minmax_element(red.begin() + 40, red.end() - 40);
        return *hi - *lo;
    };
    EXPECT_EQ(spread(0, 120), 0);
    EXPECT_GT(spread(1, 120), 100) << "twice the source height: full strength";
    EXPECT_EQ(spread(1, 240), 0) << "no taller than the source: no scanlines";
    gl_renderer_set_scanlines(0, 0.5f);
}

}  // namespace
