// The programs' contracts, drawn into the scaled surface (1x) and the VRAM
// texture of a real context and read back pixel by pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "gl_internal.h"
#include "gl_test_window.h"

namespace {

using Rgba = std::array<int, 4>;

// One vertex of the textured program, uploaded as raw bytes. Field order and sizes must match the
// attribute layout that s_tex_vao describes.
struct TexVertex {
    float pos[2], uv[2], col[4], tpage[2], clut[2], depth, raw, limits[4], semi, q, twin, hd_source[4], hd_mode,
        filter;
};
// 27 floats of 4 bytes make 108. A field added here alone would shift every later attribute, and
// this stops the build first.
static_assert(sizeof(TexVertex) == 108);

// Draws with the renderer's own programs and reads single pixels back. SetUp leaves the scaled
// surface bound with a viewport of one pixel per VRAM word. The helpers draw to whatever is bound,
// so a test that binds another framebuffer has to bind this one again.
class GlPrograms : public testing::Test {
protected:
    void SetUp() override {
        window = gl_test_window();
        if (!window) GTEST_SKIP() << "no OpenGL display: " << SDL_GetError();
        vram.assign(1024 * 512, 0);
        GL_BACKEND.init(vram.data());
        GL_BACKEND.set_scale(1);
        testing::internal::CaptureStdout();
        const int ok = gl_renderer_init_context(window);
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_EQ(ok, 1) << out;
        p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
        p_glViewport(0, 0, 1024, 512);
        // Alpha holds the mask bit, so a zero clear also starts every pixel unmasked.
        p_glClearColor(0, 0, 0, 0);
        p_glClear(GL_COLOR_BUFFER_BIT);
    }
    void TearDown() override {
        gl_renderer_shutdown();
        if (window) SDL_DestroyWindow(window);
    }

    // Changes the read binding only, so a test can look at a pixel between two draws without
    // binding its target again.
    static Rgba hr_pixel(int x, int y) {
        u8 p[4] = {};
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
        p_glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
        return {p[0], p[1], p[2], p[3]};
    }
    static float hr_depth(int x, int y) {
        // Depth lies between 0 and 1, so a read that fails leaves a value that no check accepts.
        float d = -1.0f;
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
        p_glReadPixels(x, y, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &d);
        return d;
    }
    static void upload_words(int x, int y, int w, int h, const u16 *words) {
        p_glActiveTexture(GL_TEXTURE0);
        p_glBindTexture(GL_TEXTURE_2D, s_raw_tex);
        // Rows of an odd number of 16-bit words are not multiples of four bytes, and the default
        // alignment would expect padding after them.
        p_glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        // The texture holds integers, so the words arrive unchanged, without conversion to the
        // range 0 to 1.
        p_glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, words);
    }
    // Six geometry vertices of the rectangle [x0, x1) x [y0, y1), one colour and code.
    static void draw_geo_rect(int x0, int y0, int x1, int y1, float r, float g, float b, float code) {
        // Two triangles share the diagonal from the top right to the bottom left corner.
        const float xs[6] = {float(x0), float(x1), float(x0), float(x1), float(x1), float(x0)};
        const float ys[6] = {float(y0), float(y0), float(y1), float(y0), float(y1), float(y1)};
        std::vector<float> v;
        // Six floats per vertex: position, colour and the code that the program takes apart.
        for (int i = 0; i < 6; ++i) v.insert(v.end(), {xs[i], ys[i], r, g, b, code});
        // Uniforms are not touched here. They stay with the program, so a test sets them before it
        // calls this.
        p_glUseProgram(s_geo_prog);
        p_glBindVertexArray(s_geo_vao);
        p_glBindBuffer(GL_ARRAY_BUFFER, s_geo_vbo);
        p_glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(v.size() * sizeof(float)), v.data(), GL_STREAM_DRAW);
        p_glDrawArrays(GL_TRIANGLES, 0, 6);
    }
    // Leaves the new texture bound on the active unit, which one test uses to place a picture on
    // unit 1. The caller deletes it.
    static GLuint rgba_texture(int w, int h, const u8 *pixels) {
        GLuint texture = 0;
        p_glGenTextures(1, &texture);
        p_glBindTexture(GL_TEXTURE_2D, texture);
        // The default minifying filter needs mipmaps, and without them the texture would be
        // incomplete. Nearest also keeps texels exact.
        p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
        return texture;
    }
    static TexVertex tex_vertex(float x, float y, float u, float v, float colour, float page_x, float clut_y,
                                float depth, float raw) {
        // Zeroing switches off what the tests do not set, such as the texture window and the
        // replacement picture.
        TexVertex t{};
        t.pos[0] = x;
        t.pos[1] = y;
        t.uv[0] = u;
        t.uv[1] = v;
        t.col[0] = t.col[1] = t.col[2] = colour;
        t.col[3] = 1.0f;
        t.tpage[0] = page_x;
        t.clut[1] = clut_y;
        t.depth = depth;
        t.raw = raw;
        // The upper limits are the largest 8-bit coordinates, so nothing is clamped unless a test
        // passes its own limits.
        t.limits[2] = t.limits[3] = 255.0f;
        return t;
    }
    // A textured rectangle whose texels map one to one onto its pixels.
    static void draw_tex_rect(int w, int h, float colour, float page_x, float clut_y, float depth, float raw,
                              const float *limits = nullptr, float twin = 0) {
        const float xs[6] = {0, float(w), 0, float(w), float(w), 0};
        const float ys[6] = {0, 0, float(h), 0, float(h), float(h)};
        std::vector<TexVertex> v;
        for (int i = 0; i < 6; ++i) {
            // The texture coordinate equals the position, so pixel x samples texel x of the page.
            v.push_back(tex_vertex(xs[i], ys[i], xs[i], ys[i], colour, page_x, clut_y, depth, raw));
            if (limits) std::copy(limits, limits + 4, v.back().limits);
            v.back().twin = twin;
        }
        p_glUseProgram(s_tex_prog);
        // The VRAM words go on both units, and unit 0 is left active for the uploads that follow.
        p_glActiveTexture(GL_TEXTURE1);
        p_glBindTexture(GL_TEXTURE_2D, s_raw_tex);
        p_glActiveTexture(GL_TEXTURE0);
        p_glBindTexture(GL_TEXTURE_2D, s_raw_tex);
        p_glBindVertexArray(s_tex_vao);
        p_glBindBuffer(GL_ARRAY_BUFFER, s_tex_vbo);
        p_glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(v.size() * sizeof(TexVertex)), v.data(), GL_STREAM_DRAW);
        p_glDrawArrays(GL_TRIANGLES, 0, 6);
    }
    SDL_Window *window = nullptr;
    std::vector<u16> vram;
};

TEST_F(GlPrograms, PackTurnsAScaledPixelIntoItsVramWord) {
    // Each channel keeps its upper five bits: 255 gives 31, 128 gives 16 and 0 gives 0. Alpha 0.6
    // sets bit 15, so the word is 0x8000 + (16 << 5) + 31 = 0x821F.
    const u8 pixel[4] = {255, 128, 0, 153};  // (1.0, 0.5, 0.0, 0.6)
    p_glActiveTexture(GL_TEXTURE0);
    p_glBindTexture(GL_TEXTURE_2D, s_hr_tex);
    p_glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    // Values on either side of the first step, with alpha just below one half: 127 / 255 is about
    // 0.498.
    const u8 dark[4] = {7, 8, 255, 127};
    p_glTexSubImage2D(GL_TEXTURE_2D, 0, 1, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, dark);
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_raw_fbo);
    p_glUseProgram(s_pack_prog);
    p_glUniform1i(s_uPackHr, 0);
    p_glUniform1i(s_uPackScale, 1);
    // The program makes its own triangle and reads no attributes, but a core profile still needs a
    // bound vertex array.
    p_glBindVertexArray(s_empty_vao);
    p_glDrawArrays(GL_TRIANGLES, 0, 3);
    // Integer targets are read as four integers per pixel, so the second pixel's word is at index
    // 4.
    GLuint words[8] = {};
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_raw_fbo);
    p_glReadPixels(0, 0, 2, 1, GL_RGBA_INTEGER, GL_UNSIGNED_INT, words);
    EXPECT_EQ(words[0], 0x821Fu);
    EXPECT_EQ(words[4], 0u | 1u << 5 | 31u << 10);  // 7 rounds to 0, 8 to 1; alpha below half
    EXPECT_EQ(p_glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(GlPrograms, GeometryDithersByTheMatrix) {
    const int matrix[4][4] = {{-4, 0, -3, 1}, {2, -2, 3, -1}, {-3, 1, -4, 0}, {3, -1, 2, -2}};
    p_glUseProgram(s_geo_prog);
    p_glUniform1i(s_geo_uDither, 1);
    p_glUniform1i(s_geo_uAccurate, 1);
    const float c = 100.5f / 255.0f;
    // The code 2 * 131072 makes the vertices eligible for dithering.
    draw_geo_rect(0, 0, 4, 4, c, c, c, 2.0f * 131072.0f);
    // Same colour with code 0, eight pixels to the right, to show that the uniform alone does not
    // dither.
    draw_geo_rect(8, 0, 12, 4, c, c, c, 0.0f);  // not dither-eligible
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            // At (0, 0) the offset is -4: 96.5 / 8 rounds down to 12, and 12 * 8 = 96 is stored.
            // The clamp keeps the result within five bits.
            const int k = std::clamp(int(std::floor((100.5 + matrix[y][x]) / 8.0)), 0, 31);
            EXPECT_EQ(hr_pixel(x, y)[0], k * 8) << x << "," << y;
            EXPECT_EQ(hr_pixel(x, y)[3], 0);
            EXPECT_EQ(hr_pixel(8 + x, y)[0], 100) << x << "," << y;  // 100.5 stored as RGBA8
        }
}

TEST_F(GlPrograms, GeometryAlphaCodeCarriesMaskDepthAndDither) {
    p_glUseProgram(s_geo_prog);
    p_glUniform1i(s_geo_uDither, 1);
    p_glUniform1i(s_geo_uAccurate, 1);
    p_glEnable(GL_DEPTH_TEST);
    // Depth is written only while the test is enabled, and GL_ALWAYS lets every fragment through.
    p_glDepthFunc(GL_ALWAYS);
    p_glDepthMask(GL_TRUE);
    // Differs from both depths expected below, so a draw that wrote no depth is noticed.
    p_glClearDepth(0.25);
    p_glClear(GL_DEPTH_BUFFER_BIT);
    const float c = 100.5f / 255.0f;
    // The code adds up to 393817. That is below 2^24, so a float holds it exactly and no flag is
    // lost to rounding.
    draw_geo_rect(0, 0, 4, 4, c, c, c, 2.0f * (131072.0f + 65536.0f + 300.0f) + 1.0f);
    draw_geo_rect(16, 0, 20, 4, c, c, c, -1.0f);
    p_glDisable(GL_DEPTH_TEST);
    EXPECT_EQ(hr_pixel(0, 0)[3], 255);  // mask bit
    EXPECT_EQ(hr_pixel(0, 0)[0], 96);   // dithered: floor((100.5 - 4) / 8) * 8
    // For the depth value 300 this is 1 - 512 / 556, about 0.079. Mapping -1..1 to 0..1 gives a
    // stored depth of about 0.540.
    const double zn = 1.0 - 512.0 / (300.0 + 256.0);
    EXPECT_NEAR(hr_depth(1, 1), (zn + 1.0) / 2.0, 1e-4);
    EXPECT_EQ(hr_pixel(16, 0)[3], 0);
    EXPECT_NEAR(hr_depth(17, 1), 1.0, 1e-6);  // far plane
    EXPECT_EQ(hr_pixel(16, 0)[0], 100);       // no dither for a depth-clear vertex
}

TEST_F(GlPrograms, BlitPassesSplitByStp) {
    std::vector<u8> source(4 * 4 * 4);
    for (int i = 0; i < 16; ++i) {
        // Red is ten times the texel's number, so a swapped row or column shows as a wrong value.
        source[std::size_t(i) * 4 + 0] = u8(10 * i);
        source[std::size_t(i) * 4 + 1] = 20;
        source[std::size_t(i) * 4 + 2] = 30;
        source[std::size_t(i) * 4 + 3] = 255;  // every texel has STP
    }
    GLuint texture = 0;
    p_glGenTextures(1, &texture);
    p_glActiveTexture(GL_TEXTURE0);
    p_glBindTexture(GL_TEXTURE_2D, texture);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, source.data());
    // Two triangles over the 4 x 4 target, given as x, y pairs.
    const float rect[12] = {0, 0, 4, 0, 0, 4, 4, 0, 4, 4, 0, 4};
    p_glUseProgram(s_blit_prog);
    p_glUniform1i(s_uBlitSrc, 0);
    p_glUniform1i(s_uBlitMaskset, 0);
    p_glUniform1i(s_uBlitSrcDiv, 1);
    p_glUniform2i(s_uBlitSrcOff, 0, 0);
    p_glBindVertexArray(s_blit_vao);
    p_glBindBuffer(GL_ARRAY_BUFFER, s_blit_vbo);
    p_glBufferData(GL_ARRAY_BUFFER, sizeof rect, rect, GL_STREAM_DRAW);
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
    // Pass 1 draws texels without STP. All of them have it here, so the target must stay
    // untouched.
    p_glUniform1i(s_uBlitPass, 1);
    p_glDrawArrays(GL_TRIANGLES, 0, 6);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(hr_pixel(i & 3, i >> 2), (Rgba{0, 0, 0, 0})) << i;
    // Pass 2 draws the texels with STP, so the whole picture appears: texel 6 lands at (2, 1) with
    // red 60.
    p_glUniform1i(s_uBlitPass, 2);
    p_glDrawArrays(GL_TRIANGLES, 0, 6);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(hr_pixel(i & 3, i >> 2), (Rgba{10 * i, 20, 30, 255})) << i;
    p_glDeleteTextures(1, &texture);
}

TEST_F(GlPrograms, ClutEntriesZeroDiscardAndStpBlack) {
    // Two 8-bit indices share one word, and the low byte is the left texel.
    const u16 indices = 0x0100;  // texel 0 -> entry 0, texel 1 -> entry 1
    upload_words(64, 0, 1, 1, &indices);
    // Both entries have no colour and differ in bit 15 alone: 0x0000 is transparent, and 0x8000 is
    // drawn as black with the mask bit set.
    const u16 clut[2] = {0x0000, 0x8000};
    upload_words(0, 256, 2, 1, clut);
    // A grey background tells a discarded pixel from one drawn black; 0.2 * 255 is 51.
    p_glClearColor(0.2f, 0.2f, 0.2f, 0.0f);
    p_glClear(GL_COLOR_BUFFER_BIT);
    // Depth 1 looks the texel up in the colour table at row 256, while depth 2 in the later tests
    // takes the word as the colour.
    draw_tex_rect(2, 1, 1.0f, 64, 256, 1, 1);
    EXPECT_EQ(hr_pixel(0, 0), (Rgba{51, 51, 51, 0}));  // discarded: the clear colour stays
    EXPECT_EQ(hr_pixel(1, 0), (Rgba{0, 0, 0, 255}));
}

TEST_F(GlPrograms, ModulationBy128KeepsAndBy255Doubles) {
    // 16 in each channel, which appears as 16 * 8 = 128.
    const u16 texel = 16 | 16 << 5 | 16 << 10;
    const u16 row[2] = {texel, texel};
    upload_words(128, 0, 2, 1, row);
    p_glUseProgram(s_tex_prog);
    p_glUniform1i(s_uAccurate, 1);
    // A vertex colour of 128 counts as one: 128 * 128 / 128 stays 128, and 128 * 255 / 128 ends at
    // 255.
    const struct {
        float colour;
        int expect;
    } cases[] = {{128.0f / 255.0f, 128}, {1.0f, 255}};
    for (const auto &c : cases) {
        draw_tex_rect(2, 1, c.colour, 128, 0, 2, 0);
        EXPECT_EQ(hr_pixel(0, 0), (Rgba{c.expect, c.expect, c.expect, 0})) << c.colour;
    }
    draw_tex_rect(2, 1, 1.0f, 128, 0, 2, 1);  // raw: no modulation
    EXPECT_EQ(hr_pixel(1, 0)[0], 128);
}

TEST_F(GlPrograms, SemipassKeepsOnlyItsHalf) {
    // Equal colours that differ in the STP bit, so a missing pixel can be explained only by the
    // pass.
    const u16 row[2] = {0x4210, 0x4210 | 0x8000};  // STP clear, STP set
    upload_words(128, 0, 2, 1, row);
    // Pass 0 keeps both texels, pass 1 the one with STP clear and pass 2 the one with STP set.
    const struct {
        int pass;
        bool first, second;
    } cases[] = {{0, true, true}, {1, true, false}, {2, false, true}};
    for (const auto &c : cases) {
        // Removes the previous pass's pixels. The reads in between changed only the read binding,
        // so this still clears the scaled surface.
        p_glClear(GL_COLOR_BUFFER_BIT);
        p_glUseProgram(s_tex_prog);
        p_glUniform1i(s_uSemipass, c.pass);
        draw_tex_rect(2, 1, 1.0f, 128, 0, 2, 1);
        EXPECT_EQ(hr_pixel(0, 0)[0] != 0, c.first) << c.pass;
        EXPECT_EQ(hr_pixel(1, 0)[0] != 0, c.second) << c.pass;
        // A kept STP texel sets the mask in alpha, and a dropped one leaves the cleared 0.
        EXPECT_EQ(hr_pixel(1, 0)[3], c.second ? 255 : 0) << c.pass;
    }
    p_glUniform1i(s_uSemipass, 0);
}

// The word's value tells which texel was sampled, since texel i has red i + 1 and is read back as
// (i + 1) * 8.
TEST_F(GlPrograms, TextureWindowWrapsAndLimitsClampWithoutIt) {
    std::vector<u16> row(16);
    for (int i = 0; i < 16; ++i) row[std::size_t(i)] = u16(i + 1);  // red = texel index + 1
    upload_words(192, 0, 16, 1, row.data());
    // Coordinate limits, the packed texture window and the red expected at u 0 and u 1. In the
    // last row the window replaces bit 3 of u with 1, so 0 and 1 become 8 and 9 and find red 9 and
    // 10. The zero limits, which would clamp both to texel 0, do not apply there.
    const struct {
        float limits[4];
        float twin;
        int red0, red1;
    } cases[] = {
        {{0, 0, 255, 255}, 0, 1, 2},  // nothing applies
        {{0, 0, 0, 0}, 0, 1, 1},      // window off: u beyond the limit clamps
        {{0, 0, 0, 0}, 1 | 1 << 10, 9, 10},  // mask x 8 texels, offset 8: u 0 reads 8
    };
    for (const auto &c : cases) {
        p_glClear(GL_COLOR_BUFFER_BIT);
        draw_tex_rect(2, 1, 1.0f, 192, 0, 2, 1, c.limits, c.twin);
        EXPECT_EQ(hr_pixel(0, 0)[0], c.red0 * 8) << c.twin;
        EXPECT_EQ(hr_pixel(1, 0)[0], c.red1 * 8) << c.twin;
    }
}

TEST_F(GlPrograms, StencilMarksExactlyTheMaskedTexels) {
    // Two texels, the first with the mask bit in alpha and the second without.
    const u8 source[8] = {10, 10, 10, 255, 20, 20, 20, 0};
    const GLuint texture = rgba_texture(2, 1, source);
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
    // The stencil is cleared before the scissor is enabled, so the whole surface starts at 0.
    p_glClearStencil(0);
    p_glClear(GL_STENCIL_BUFFER_BIT);
    p_glEnable(GL_SCISSOR_TEST);
    // The program covers the full viewport, so the scissor confines it to the two pixels that have
    // source texels.
    p_glScissor(0, 0, 2, 1);
    p_glEnable(GL_STENCIL_TEST);
    p_glStencilMask(0xFF);
    // Every fragment that survives writes 1. The selection is made by the program, which drops
    // fragments of unmasked texels.
    p_glStencilFunc(GL_ALWAYS, 1, 0xFF);
    p_glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    p_glUseProgram(s_stencil_prog);
    p_glUniform1i(s_uStencilSrc, 0);
    p_glUniform2i(s_uStencilOff, 0, 0);
    p_glBindVertexArray(s_empty_vao);
    p_glDrawArrays(GL_TRIANGLES, 0, 3);
    p_glDisable(GL_STENCIL_TEST);
    p_glDisable(GL_SCISSOR_TEST);
    // 9 is neither of the expected values, so a read that fails cannot pass.
    u8 stencil[2] = {9, 9};
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
    p_glReadPixels(0, 0, 2, 1, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, stencil);
    EXPECT_EQ(stencil[0], 1);
    EXPECT_EQ(stencil[1], 0);
    EXPECT_EQ(hr_pixel(0, 0), (Rgba{0, 0, 0, 0}));  // zero colour
    p_glDeleteTextures(1, &texture);
}

TEST_F(GlPrograms, PresentGammaAndInterpolationBlend) {
    const u8 grey[4] = {64, 128, 192, 255};
    const GLuint picture = rgba_texture(1, 1, grey);
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
    // A small viewport is enough, since the triangle fills whatever the viewport is.
    p_glViewport(0, 0, 4, 4);
    p_glUseProgram(s_present_prog);
    p_glUniform1i(s_present_uTex, 0);
    p_glUniform4f(s_present_uUvRect, 0, 0, 1, 1);
    p_glUniform2f(s_present_uTexSize, 1, 1);
    p_glBindVertexArray(s_present_vao);
    // The exponent is 1 / gamma: at 2.0 the value 64 becomes 255 * sqrt(64 / 255), about 128, and
    // alpha is unchanged. Gamma 0 gives the same picture as 1, with no division by zero.
    const struct {
        float gamma;
        Rgba expect;
    } gammas[] = {{1.0f, {64, 128, 192, 255}}, {0.0f, {64, 128, 192, 255}}, {2.0f, {128, 181, 221, 255}}};
    for (const auto &g : gammas) {
        p_glUniform1f(s_present_uGamma, g.gamma);
        p_glDrawArrays(GL_TRIANGLES, 0, 3);
        const Rgba got = hr_pixel(1, 1);
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[std::size_t(i)], g.expect[std::size_t(i)], 1) << g.gamma;
    }

    const u8 black[4] = {0, 0, 0, 255}, bright[4] = {200, 200, 200, 255};
    const GLuint prev = rgba_texture(1, 1, black);
    // The helper binds on the active unit, so switching first puts the current picture on unit 1,
    // where uCurr looks for it.
    p_glActiveTexture(GL_TEXTURE1);
    const GLuint curr = rgba_texture(1, 1, bright);
    p_glActiveTexture(GL_TEXTURE0);
    p_glBindTexture(GL_TEXTURE_2D, prev);
    p_glUseProgram(s_interp_prog);
    p_glUniform1i(s_interp_uPrev, 0);
    p_glUniform1i(s_interp_uCurr, 1);
    p_glUniform4f(s_interp_uUvRect, 0, 0, 1, 1);
    // Mode 0 mixes: 200 * 0.25 = 50 and 200 * 0.75 = 150. Mode 1 shows the previous picture at
    // 0.25 and the current one at 0.75 for a change this large.
    const struct {
        int mode;
        float alpha;
        int expect;
    } blends[] = {{0, 0.25f, 50}, {0, 0.75f, 150}, {1, 0.25f, 0}, {1, 0.75f, 200}};  // mode 1 snaps a big change
    for (const auto &b : blends) {
        p_glUniform1i(s_interp_uBlendMode, b.mode);
        p_glUniform1f(s_interp_uAlpha, b.alpha);
        p_glDrawArrays(GL_TRIANGLES, 0, 3);
        EXPECT_NEAR(hr_pixel(2, 2)[0], b.expect, 1) << b.mode << " " << b.alpha;
    }
    // The textures live until here because both halves of the test draw from them.
    const GLuint textures[3] = {picture, prev, curr};
    p_glDeleteTextures(3, textures);
}

}  // namespace
