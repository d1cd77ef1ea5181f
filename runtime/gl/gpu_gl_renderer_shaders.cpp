// The renderer's GLSL 3.30 programs and their uniform cells.
#include "gl_internal.h"

namespace {

// ---- Source fragments several programs share

#define VX_GLSL_HEADER "#version 330 core\n"

// Offsets from -4 to 3 in four rows of four, picked by p.y * 4 + p.x once both coordinates are
// masked to 0 to 3. GEO_FS and TEX_FS add one to a colour on the 0 to 255 scale before cutting it
// to five bits: 102 gives 12 with -4 (98 / 8) and 13 with 3 (105 / 8). The clamp after the
// division is needed at both ends, since 0 - 4 would floor to -1 and 255 + 3 to 32.
#define VX_GLSL_DITHER \
    "const int DITHER[16] = int[16](-4, 0, -3, 1, 2, -2, 3, -1, -3, 1, -4, 0, 3, -1, 2, -2);\n"

// Vertex placement shared by the geometry and textured programs.
#define VX_GLSL_PLACE                                                                      \
    "uniform float u_shift, u_xoff, u_xhalf, u_xscale, u_xcenter, u_zbias;\n"                \
    "float stretch_x(float x) {\n"                                                         \
    "    if (u_xscale < 0.0) {\n"                                                          \
    "        float s = -u_xscale, h = u_xhalf / s, l = u_xcenter - h, r = u_xcenter + h;\n" \
    "        if (x < l) return l + (x - l) * s;\n"                                           \
    "        if (x > r) return r + (x - r) * s;\n"                                           \
    "        return x;\n"                                                                  \
    "    }\n"                                                                              \
    "    return (x - u_xcenter) * u_xscale + u_xcenter;\n"                                 \
    "}\n"                                                                                  \
    "float pgxp_depth(float sz) {\n"                                                       \
    "    float d = max(sz * (1.0 - u_zbias) - (u_zbias > 0.0 ? 48.0 : 0.0), 1.0);\n"         \
    "    return 1.0 - 512.0 / (d + 256.0);\n"                                              \
    "}\n"                                                                                  \
    "vec4 place(vec2 p, float zn, float w) {\n"                                            \
    "    float x = stretch_x(p.x);\n"                                                      \
    "    return vec4((x + u_shift + u_xoff) / u_xhalf - 1.0, (p.y + u_shift) / 256.0 - 1.0, zn, 1.0) * w;\n" \
    "}\n"

// ---- Geometry (untextured)

const char *GEO_VS = VX_GLSL_HEADER
    "layout(location = 0) in vec2 a_pos;\n"
    "layout(location = 1) in vec4 a_col;\n"
    VX_GLSL_PLACE
    "smooth out vec3 v_col_p;\n"
    "noperspective out vec3 v_col_l;\n"
    "flat out float v_mask;\n"
    "flat out int v_cp;\n"
    "flat out int v_bloom;\n"
    "flat out int v_dith;\n"
    "noperspective out vec2 v_native;\n"
    "void main() {\n"
    "    float a = a_col.a, m = 0.0, sz = 0.0;\n"
    "    int cp = 0, dith = 0;\n"
    "    bool depth_clear = false;\n"
    "    if (a >= 0.0) {\n"
    "        float code = floor(a * 0.5);\n"
    "        m = a - 2.0 * code;\n"
    "        if (code >= 131072.0) { dith = 1; code -= 131072.0; }\n"
    "        if (code >= 65536.0) { cp = 1; code -= 65536.0; }\n"
    "        sz = code;\n"
    "    } else if (a >= -1.5) {\n"
    "        depth_clear = true;\n"
    "    } else {\n"
    "        uint bits = floatBitsToUint(-a);\n"
    "        m = float(bits & 1u);\n"
    "        cp = int((bits >> 1) & 1u);\n"
    "        dith = int((bits >> 2) & 1u);\n"
    "        sz = uintBitsToFloat(bits & ~7u) - 2.0;\n"
    "    }\n"
    "    float zn = 0.0, w = 1.0;\n"
    "    if (depth_clear) {\n"
    "        zn = 1.0;\n"
    "    } else if (sz > 0.5) {\n"
    "        zn = pgxp_depth(sz);\n"
    "        if (cp != 0) w = sz / 1024.0;\n"
    "    }\n"
    "    gl_Position = place(a_pos, zn, w);\n"
    "    v_col_p = a_col.rgb;\n"
    "    v_col_l = a_col.rgb;\n"
    "    v_mask = m;\n"
    "    v_cp = cp;\n"
    "    v_bloom = (sz > 0.5 && !depth_clear) ? 1 : 0;\n"
    "    v_dith = dith;\n"
    "    v_native = a_pos;\n"
    "}\n";

// A nonzero u_bcls turns the draw into a classification pass: black with alpha 0 is written and
// the colour code is passed by, and with u_bcls 1 a fragment lacking both v_bloom and u_badd is
// discarded. Otherwise v_cp picks the perspective-correct or the screen-linear colour, both of
// which GEO_VS fills with the same vertex value. Dither mode 1 indexes the table by v_native, so
// the pattern keeps the size of guest pixels at higher scales; other nonzero modes use output
// pixels. Alpha carries v_mask, which PACK_FS turns into bit 15.
const char *GEO_FS = VX_GLSL_HEADER VX_GLSL_DITHER
    "smooth in vec3 v_col_p;\n"
    "noperspective in vec3 v_col_l;\n"
    "flat in float v_mask;\n"
    "flat in int v_cp;\n"
    "flat in int v_bloom;\n"
    "flat in int v_dith;\n"
    "noperspective in vec2 v_native;\n"
    "uniform int u_bcls, u_badd, u_dither, u_accurate;\n"
    "out vec4 frag;\n"
    "void main() {\n"
    "    if (u_bcls != 0) {\n"
    "        if (u_bcls == 1 && v_bloom == 0 && u_badd == 0) discard;\n"
    "        frag = vec4(0.0);\n"
    "        return;\n"
    "    }\n"
    "    vec3 c = v_cp != 0 ? v_col_p : v_col_l;\n"
    "    if (u_dither != 0 && v_dith != 0) {\n"
    "        ivec2 p = (u_dither == 1 ? ivec2(floor(v_native)) : ivec2(gl_FragCoord.xy)) & 3;\n"
    "        vec3 k = clamp(floor((c * 255.0 + float(DITHER[p.y * 4 + p.x])) / 8.0), 0.0, 31.0);\n"
    "        c = u_accurate != 0 ? k * 8.0 / 255.0 : k / 31.0;\n"
    "    }\n"
    "    frag = vec4(c, v_mask);\n"
    "}\n";

// ---- Textured

const char *TEX_VS = VX_GLSL_HEADER
    "layout(location = 0) in vec2 a_pos;\n"
    "layout(location = 1) in vec2 a_uv;\n"
    "layout(location = 2) in vec4 a_col;\n"
    "layout(location = 3) in vec2 a_tpage;\n"
    "layout(location = 4) in vec2 a_clut;\n"
    "layout(location = 5) in float a_depth;\n"
    "layout(location = 6) in float a_raw;\n"
    "layout(location = 7) in vec4 a_limits;\n"
    "layout(location = 8) in float a_semi;\n"
    "layout(location = 9) in float a_q;\n"
    "layout(location = 10) in float a_twin;\n"
    "layout(location = 11) in vec4 a_hd_source;\n"
    "layout(location = 12) in float a_hd_mode;\n"
    "layout(location = 13) in float a_filter;\n"
    VX_GLSL_PLACE
    "smooth out vec2 v_uv_p;\n"
    "noperspective out vec2 v_uv_l;\n"
    "smooth out vec3 v_col_p;\n"
    "noperspective out vec3 v_col_l;\n"
    "noperspective out vec2 v_native;\n"
    "flat out ivec2 v_page;\n"
    "flat out ivec2 v_clut;\n"
    "flat out ivec4 v_lim;\n"
    "flat out vec4 v_hdsrc;\n"
    "flat out int v_depth, v_raw, v_semi, v_dith, v_twin, v_filter, v_hdmode, v_persp, v_cp, v_pgxp;\n"
    "int rint_(float f) { return int(floor(f + 0.5)); }\n"
    "void main() {\n"
    "    float a = a_col.a, sz = 0.0;\n"
    "    int cp = 0;\n"
    "    if (a < 0.0) {\n"
    "        float v = -a;\n"
    "        if (v >= 65536.0) { cp = 1; v -= 65536.0; }\n"
    "        sz = v;\n"
    "    } else if (a > 1.5) {\n"
    "        uint bits = floatBitsToUint(a);\n"
    "        cp = int((bits >> 1) & 1u);\n"
    "        sz = uintBitsToFloat(bits & ~7u) - 2.0;\n"
    "    }\n"
    "    float w = 1.0, zn = 0.0;\n"
    "    if (sz > 0.5) zn = pgxp_depth(sz);\n"
    "    if (a_q > 0.0) w = 1.0 / a_q;\n"
    "    else if (cp != 0 && sz > 0.5) w = sz / 1024.0;\n"
    "    gl_Position = place(a_pos, zn, w);\n"
    "    v_uv_p = a_uv;\n"
    "    v_uv_l = a_uv;\n"
    "    v_col_p = a_col.rgb;\n"
    "    v_col_l = a_col.rgb;\n"
    "    v_native = a_pos;\n"
    "    v_page = ivec2(rint_(a_tpage.x), rint_(a_tpage.y));\n"
    "    v_clut = ivec2(rint_(a_clut.x), rint_(a_clut.y));\n"
    "    v_lim = ivec4(rint_(a_limits.x), rint_(a_limits.y), rint_(a_limits.z), rint_(a_limits.w));\n"
    "    v_hdsrc = a_hd_source;\n"
    "    v_depth = rint_(a_depth);\n"
    "    v_raw = rint_(a_raw);\n"
    "    int semi = rint_(a_semi);\n"
    "    v_dith = semi >> 3;\n"
    "    v_semi = semi & 7;\n"
    "    v_twin = rint_(a_twin);\n"
    "    v_filter = rint_(a_filter);\n"
    "    v_hdmode = rint_(a_hd_mode);\n"
    "    v_persp = a_q > 0.0 ? 1 : 0;\n"
    "    v_cp = cp;\n"
    "    v_pgxp = sz > 0.5 ? 1 : 0;\n"
    "}\n";

// Finds a texel colour and its STP flag, then runs the shared tail. v_hdmode chooses replacement
// sampling first, else the low bits of v_filter choose between nearest and the three filters, and
// bit 16 then averages minified texels. The derivatives are taken at the top, before a discard or
// branch can make them undefined. A palette or VRAM word of 0 counts as transparent, so filters
// give it no weight. The class pass and the semipass test sit after sampling because both need
// stp. A vertex colour of 128 / 255 leaves the texel unchanged.
const char *TEX_FS = VX_GLSL_HEADER VX_GLSL_DITHER
    "smooth in vec2 v_uv_p;\n"
    "noperspective in vec2 v_uv_l;\n"
    "smooth in vec3 v_col_p;\n"
    "noperspective in vec3 v_col_l;\n"
    "noperspective in vec2 v_native;\n"
    "flat in ivec2 v_page;\n"
    "flat in ivec2 v_clut;\n"
    "flat in ivec4 v_lim;\n"
    "flat in vec4 v_hdsrc;\n"
    "flat in int v_depth, v_raw, v_semi, v_dith, v_twin, v_filter, v_hdmode, v_persp, v_cp, v_pgxp;\n"
    "uniform usampler2D u_vram;\n"
    "uniform usampler2D u_palette;\n"
    "uniform sampler2D u_hd_texture;\n"
    "uniform int u_semipass, u_semimode, u_maskset, u_aniso, u_dither, u_accurate, u_bcls;\n"
    "uniform float u_shift;\n"
    "out vec4 frag;\n"
    "out vec4 blend_factor;\n"
    "uint vram_word(ivec2 p) {\n"
    "    p = ivec2(p.x & 1023, p.y & 511);\n"
    "    ivec2 s = textureSize(u_vram, 0);\n"
    "    return (p.x < s.x && p.y < s.y) ? texelFetch(u_vram, p, 0).r : 0u;\n"
    "}\n"
    "uint palette_word(ivec2 p) {\n"
    "    p = ivec2(p.x & 1023, p.y & 511);\n"
    "    ivec2 s = textureSize(u_palette, 0);\n"
    "    return (p.x < s.x && p.y < s.y) ? texelFetch(u_palette, p, 0).r : 0u;\n"
    "}\n"
    "bool window_on() { return (v_twin & 0x3FF) != 0; }\n"
    "ivec2 window_uv(ivec2 t) {\n"
    "    t &= 255;\n"
    "    if (window_on()) {\n"
    "        ivec2 mask = ivec2(v_twin & 31, (v_twin >> 5) & 31);\n"
    "        ivec2 off = ivec2((v_twin >> 10) & 31, (v_twin >> 15) & 31);\n"
    "        return (t & ~(mask * 8)) | ((off & mask) * 8);\n"
    "    }\n"
    "    return clamp(t, v_lim.xy, v_lim.zw);\n"
    "}\n"
    "uint fetch(ivec2 t) {\n"
    "    t = window_uv(t);\n"
    "    if (v_depth == 0) {\n"
    "        uint w = vram_word(v_page + ivec2(t.x >> 2, t.y));\n"
    "        return palette_word(v_clut + ivec2(int((w >> uint((t.x & 3) * 4)) & 15u), 0));\n"
    "    }\n"
    "    if (v_depth == 1) {\n"
    "        uint w = vram_word(v_page + ivec2(t.x >> 1, t.y));\n"
    "        return palette_word(v_clut + ivec2(int((w >> uint((t.x & 1) * 8)) & 255u), 0));\n"
    "    }\n"
    "    return vram_word(v_page + t);\n"
    "}\n"
    // Clamped before the wrap, so a footprint left of u = 0 never reads u = 255.
    "uint fetch_stable(ivec2 t) {\n"
    "    if (!window_on()) t = clamp(t, v_lim.xy, v_lim.zw);\n"
    "    return fetch(t);\n"
    "}\n"
    "vec3 colour(uint w) {\n"
    "    vec3 k = vec3(float(w & 31u), float((w >> 5) & 31u), float((w >> 10) & 31u));\n"
    "    return u_accurate != 0 ? k * 8.0 / 255.0 : k / 31.0;\n"
    "}\n"
    "bool stp_of(uint w) { return (w & 0x8000u) != 0u; }\n"
    "float luma_dist(vec3 a, vec3 b, bool ta, bool tb) {\n"
    "    vec3 d = a - b;\n"
    "    float y = dot(d, vec3(0.299, 0.587, 0.114));\n"
    "    float u = dot(d, vec3(-0.169, -0.331, 0.5));\n"
    "    float v = dot(d, vec3(0.5, -0.419, -0.081));\n"
    "    return 48.0 * abs(y) + 7.0 * abs(u) + 6.0 * abs(v) + ((ta != tb) ? 64.0 : 0.0);\n"
    "}\n"
    "float dist(uint a, uint b) { return luma_dist(colour(a), colour(b), a == 0u, b == 0u); }\n"
    // Bilinear average of the four stable texels around p that match the base's STP.
    "vec4 stable_tap(vec2 p, bool base_stp) {\n"
    "    vec2 q = p - 0.5;\n"
    "    ivec2 b = ivec2(floor(q));\n"
    "    vec2 f = q - floor(q);\n"
    "    vec4 sum = vec4(0.0);\n"
    "    for (int j = 0; j < 2; ++j)\n"
    "        for (int i = 0; i < 2; ++i) {\n"
    "            uint w = fetch_stable(b + ivec2(i, j));\n"
    "            if (w == 0u || stp_of(w) != base_stp) continue;\n"
    "            float wt = (i == 0 ? 1.0 - f.x : f.x) * (j == 0 ? 1.0 - f.y : f.y);\n"
    "            sum += vec4(colour(w) * wt, wt);\n"
    "        }\n"
    "    return sum;\n"
    "}\n"
    "vec2 hd_position(vec2 uv, out bool inside) {\n"
    "    ivec2 p = ivec2(floor(uv)) & 255;\n"
    "    vec2 f = fract(uv);\n"
    "    if (window_on()) {\n"
    "        p = window_uv(p);\n"
    "    } else {\n"
    "        ivec2 c = clamp(p, v_lim.xy, v_lim.zw);\n"
    "        f = mix(f, vec2(0.0), bvec2(c.x > p.x, c.y > p.y));\n"
    "        f = mix(f, vec2(0.999), bvec2(c.x < p.x, c.y < p.y));\n"
    "        p = c;\n"
    "    }\n"
    "    inside = !window_on() && all(greaterThanEqual(uv, vec2(0.0))) && all(lessThanEqual(uv, vec2(256.0)));\n"
    "    return (vec2(p) + f - v_hdsrc.xy) / max(v_hdsrc.zw, vec2(1.0));\n"
    "}\n"
    "vec4 hd_texel(vec2 t) {\n"
    "    ivec2 size = textureSize(u_hd_texture, 0);\n"
    "    return texelFetch(u_hd_texture, clamp(ivec2(floor(t * vec2(size))), ivec2(0), size - 1), 0);\n"
    "}\n"
    "vec4 hd_filtered(vec2 uv, vec2 dx, vec2 dy) {\n"
    "    bool inside;\n"
    "    vec2 t = hd_position(uv, inside);\n"
    "    if (!inside) return hd_texel(t);\n"
    "    vec2 half_texel = 0.5 / vec2(textureSize(u_hd_texture, 0));\n"
    "    vec2 lo = (vec2(v_lim.xy) - v_hdsrc.xy) / max(v_hdsrc.zw, vec2(1.0)) + half_texel;\n"
    "    vec2 hi = (vec2(v_lim.zw) + 1.0 - v_hdsrc.xy) / max(v_hdsrc.zw, vec2(1.0)) - half_texel;\n"
    "    t = clamp(t, lo, max(lo, hi));\n"
    "    vec2 ext = max(v_hdsrc.zw, vec2(1.0));\n"
    "    return textureGrad(u_hd_texture, t, dx / ext, dy / ext);\n"
    "}\n"
    "void main() {\n"
    "    vec2 uv = v_persp != 0 ? v_uv_p : v_uv_l;\n"
    "    vec2 dx = dFdx(uv), dy = dFdy(uv);\n"
    "    vec2 ps_uv = uv, ps_dx = dx, ps_dy = dy;\n"
    "    int filter_mode = v_filter & 15;\n"
    "    vec3 c = vec3(0.0);\n"
    "    bool stp = false;\n"
    "    if (v_hdmode == 5) {\n"
    "        vec2 ext = max(v_hdsrc.zw, vec2(1.0));\n"
    "        vec2 size = vec2(textureSize(u_hd_texture, 0));\n"
    "        vec2 foot = max(abs(dx) + abs(dy), vec2(0.0)) * size / ext;\n"
    "        ivec2 n = clamp(ivec2(ceil(max(foot, vec2(1.0)))), ivec2(1), ivec2(4));\n"
    "        int opaque = 0;\n"
    "        vec3 sum = vec3(0.0);\n"
    "        for (int j = 0; j < 4; ++j) {\n"
    "            if (j >= n.y) break;\n"
    "            for (int i = 0; i < 4; ++i) {\n"
    "                if (i >= n.x) break;\n"
    "                vec2 o = (vec2(i, j) + 0.5) / vec2(n) - 0.5;\n"
    "                bool inside;\n"
    "                vec4 r = hd_texel(hd_position(uv + o.x * dx + o.y * dy, inside));\n"
    "                if (r.a < 0.5) continue;\n"
    "                uint w = palette_word(v_clut + ivec2(int(floor(r.r * 255.0 + 0.5)), 0));\n"
    "                if (w == 0u) continue;\n"
    "                if (opaque == 0) stp = stp_of(w);\n"
    "                sum += colour(w);\n"
    "                ++opaque;\n"
    "            }\n"
    "        }\n"
    "        if (opaque * 2 < n.x * n.y || opaque == 0) discard;\n"
    "        c = sum / float(opaque);\n"
    "    } else if (v_hdmode >= 1 && v_hdmode <= 4) {\n"
    "        bool inside;\n"
    "        vec4 r = filter_mode != 0 ? hd_filtered(uv, dx, dy) : hd_texel(hd_position(uv, inside));\n"
    "        c = r.rgb;\n"
    "        if (v_hdmode == 1) {\n"
    "            uint n = fetch(ivec2(floor(uv)));\n"
    "            if (r.a == 0.0 || n == 0u) discard;\n"
    "            stp = stp_of(n);\n"
    "        } else if (v_hdmode == 2) {\n"
    "            if (r.a < 128.0 / 255.0) discard;\n"
    "        } else if (v_hdmode == 4) {\n"
    "            if (r.a == 0.0) discard;\n"
    "            stp = r.a < 1.0;\n"
    "        } else {\n"
    "            stp = r.a <= 242.0 / 255.0;\n"
    "            if (r == vec4(0.0) || (!stp && c == vec3(0.0))) discard;\n"
    "        }\n"
    "    } else if (filter_mode == 3) {\n"
    "        ivec2 b = ivec2(floor(uv));\n"
    "        uint e = fetch_stable(b);\n"
    "        if (e == 0u) discard;\n"
    "        stp = stp_of(e);\n"
    "        c = colour(e);\n"
    "        vec2 fw = abs(dx) + abs(dy);\n"
    "        if (fw.x + fw.y < 0.5) {\n"
    "            vec2 f = fract(uv);\n"
    "            ivec2 s = ivec2(f.x < 0.5 ? -1 : 1, f.y < 0.5 ? -1 : 1);\n"
    "            uint F = fetch_stable(b + ivec2(s.x, 0)), H = fetch_stable(b + ivec2(0, s.y));\n"
    "            if (e != F && e != H) {\n"
    "                uint I = fetch_stable(b + s), B = fetch_stable(b + ivec2(0, -s.y));\n"
    "                uint C = fetch_stable(b + ivec2(s.x, -s.y)), D = fetch_stable(b + ivec2(-s.x, 0));\n"
    "                uint G = fetch_stable(b + ivec2(-s.x, s.y)), F4 = fetch_stable(b + ivec2(2 * s.x, 0));\n"
    "                uint I4 = fetch_stable(b + ivec2(2 * s.x, s.y)), H5 = fetch_stable(b + ivec2(0, 2 * s.y));\n"
    "                uint I5 = fetch_stable(b + ivec2(s.x, 2 * s.y));\n"
    "                float we = dist(e, C) + dist(e, G) + dist(I, H5) + dist(I, F4) + 4.0 * dist(H, F);\n"
    "                float wi = dist(H, D) + dist(H, I5) + dist(F, I4) + dist(F, B) + 4.0 * dist(e, I);\n"
    "                if (we < wi) {\n"
    "                    uint cand = dist(e, F) <= dist(e, H) ? F : H;\n"
    "                    if (cand != 0u) {\n"
    "                        vec2 l = mix(1.0 - f, f, vec2(s.x > 0 ? 1.0 : 0.0, s.y > 0 ? 1.0 : 0.0));\n"
    "                        float wsum = max(fw.x + fw.y, 0.001);\n"
    "                        float t = clamp((l.x + l.y - 1.5) / wsum + 0.5, 0.0, 1.0);\n"
    "                        c = mix(c, colour(cand), t);\n"
    "                    }\n"
    "                }\n"
    "            }\n"
    "        }\n"
    "    } else if (filter_mode == 2) {\n"
    "        uv += u_shift;\n"
    "        uint base = fetch_stable(ivec2(floor(uv)));\n"
    "        if (base == 0u) discard;\n"
    "        stp = stp_of(base);\n"
    "        vec2 sdx = dx * min(1.0, 8.0 / max(length(dx), 1e-6));\n"
    "        vec2 sdy = dy * min(1.0, 8.0 / max(length(dy), 1e-6));\n"
    "        int nx = clamp(int(ceil(length(sdx))), 1, 4), ny = clamp(int(ceil(length(sdy))), 1, 4);\n"
    "        vec4 sum = vec4(0.0);\n"
    "        for (int j = 0; j < 4; ++j) {\n"
    "            if (j >= ny) break;\n"
    "            for (int i = 0; i < 4; ++i) {\n"
    "                if (i >= nx) break;\n"
    "                vec2 o = vec2((float(i) + 0.5) / float(nx) - 0.5, (float(j) + 0.5) / float(ny) - 0.5);\n"
    "                sum += stable_tap(uv + o.x * sdx + o.y * sdy, stp);\n"
    "            }\n"
    "        }\n"
    "        c = sum.a > 0.00001 ? sum.rgb / sum.a : colour(base);\n"
    "    } else if (filter_mode == 1) {\n"
    "        uv += u_shift;\n"
    "        ivec2 b = ivec2(floor(uv));\n"
    "        uint c00 = fetch(b);\n"
    "        if (c00 == 0u) discard;\n"
    "        vec2 d = fract(uv) - 0.5;\n"
    "        ivec2 s = ivec2(d.x < 0.0 ? -1 : 1, d.y < 0.0 ? -1 : 1);\n"
    "        vec2 a = abs(d);\n"
    "        uint t[4] = uint[4](c00, fetch(b + ivec2(s.x, 0)), fetch(b + ivec2(0, s.y)), fetch(b + s));\n"
    "        float w[4] = float[4]((1.0 - a.x) * (1.0 - a.y), a.x * (1.0 - a.y), (1.0 - a.x) * a.y, a.x * a.y);\n"
    "        vec3 sum = vec3(0.0);\n"
    "        float ws = 0.0, wstp = 0.0;\n"
    "        for (int i = 0; i < 4; ++i) {\n"
    "            if (t[i] == 0u) continue;\n"
    "            sum += colour(t[i]) * w[i];\n"
    "            ws += w[i];\n"
    "            if (stp_of(t[i])) wstp += w[i];\n"
    "        }\n"
    "        c = sum / ws;\n"
    "        stp = wstp / ws >= 0.5;\n"
    "    } else {\n"
    "        uint w = fetch(ivec2(floor(uv)));\n"
    "        if (w == 0u) discard;\n"
    "        c = colour(w);\n"
    "        stp = stp_of(w);\n"
    "    }\n"
    "    if ((v_filter & 16) != 0 && v_hdmode == 0) {\n"
    "        float lx = length(ps_dx), ly = length(ps_dy);\n"
    "        float major = max(lx, ly), minor = max(min(lx, ly), 1.0);\n"
    "        if (major > 1.0) {\n"
    "            vec2 axis = lx >= ly ? ps_dx : ps_dy;\n"
    "            int n = clamp(int(ceil(major / minor)), 1, max(u_aniso, 1));\n"
    "            float box = max(minor, major / float(n));\n"
    "            int k = clamp(int(ceil(box)), 1, 8);\n"
    "            while (k > 1 && n * k * k > 64) --k;\n"
    "            vec3 sum = vec3(0.0);\n"
    "            float count = 0.0;\n"
    "            for (int s = 0; s < 16; ++s) {\n"
    "                if (s >= n) break;\n"
    "                vec2 centre = ps_uv + axis * ((float(s) + 0.5) / float(n) - 0.5);\n"
    "                for (int j = 0; j < 8; ++j) {\n"
    "                    if (j >= k) break;\n"
    "                    for (int i = 0; i < 8; ++i) {\n"
    "                        if (i >= k) break;\n"
    "                        vec2 o = (vec2(i, j) + 0.5) / float(k) - 0.5;\n"
    "                        uint w = fetch_stable(ivec2(floor(centre + o * box)));\n"
    "                        if (w == 0u || stp_of(w) != stp) continue;\n"
    "                        sum += colour(w);\n"
    "                        count += 1.0;\n"
    "                    }\n"
    "                }\n"
    "            }\n"
    "            if (count > 0.0) c = sum / count;\n"
    "        }\n"
    "    }\n"
    "    if (u_bcls != 0) {\n"
    "        if (u_bcls == 1 && !(v_pgxp != 0 || ((v_semi == 2 || v_semi == 4) && stp))) discard;\n"
    "        if (u_bcls == 2 && v_semi != 0 && stp) discard;\n"
    "        frag = vec4(0.0);\n"
    "        blend_factor = vec4(0.0);\n"
    "        return;\n"
    "    }\n"
    "    if (u_semipass == 1 && stp) discard;\n"
    "    if (u_semipass == 2 && !stp) discard;\n"
    "    if (v_raw == 0) {\n"
    "        vec3 vc = v_cp != 0 ? v_col_p : v_col_l;\n"
    "        c = clamp(c * vc * (255.0 / 128.0), 0.0, 1.0);\n"
    "    }\n"
    "    if (u_dither != 0 && v_dith != 0) {\n"
    "        ivec2 p = (u_dither == 1 ? ivec2(floor(v_native)) : ivec2(gl_FragCoord.xy)) & 3;\n"
    "        vec3 k = clamp(floor((c * 255.0 + float(DITHER[p.y * 4 + p.x])) / 8.0), 0.0, 31.0);\n"
    "        c = u_accurate != 0 ? k * 8.0 / 255.0 : k / 31.0;\n"
    "    }\n"
    "    float factor = 0.0;\n"
    "    if (u_semimode == 4 && v_semi != 0 && stp) {\n"
    "        if (v_semi == 1) { c *= 0.5; factor = 0.5; }\n"
    "        else if (v_semi == 4) { c *= 0.25; factor = 1.0; }\n"
    "        else factor = 1.0;\n"
    "    }\n"
    "    frag = vec4(c, (stp || u_maskset == 1) ? 1.0 : 0.0);\n"
    "    blend_factor = vec4(0.0, 0.0, 0.0, factor);\n"
    "}\n";

// ---- Blits, pack and stencil

const char *BLIT_VS = VX_GLSL_HEADER
    "layout(location = 0) in vec2 a_pos;\n"
    "uniform float u_shift;\n"
    "void main() { gl_Position = vec4((a_pos.x + u_shift) / 512.0 - 1.0, (a_pos.y + u_shift) / 256.0 - 1.0, 0.0, 1.0); }\n";

// Does the job of BLIT_VS for a target that covers part of the width, so x uses u_xoff and u_xhalf
// in place of the fixed 512. With u_shift 0, u_xoff -512 and u_xhalf 256, x 512 lands on -1 and x
// 1024 on 1. With u_xoff 0 and u_xhalf 512 it gives the same result as BLIT_VS. Height still spans
// 512 rows.
const char *BLIT_HI_VS = VX_GLSL_HEADER
    "layout(location = 0) in vec2 a_pos;\n"
    "uniform float u_shift, u_xoff, u_xhalf;\n"
    "void main() {\n"
    "    gl_Position = vec4((a_pos.x + u_shift + u_xoff) / u_xhalf - 1.0, (a_pos.y + u_shift) / 256.0 - 1.0, 0.0, 1.0);\n"
    "}\n";

// texelFetch copies whole texels, so the STP flag in alpha is not averaged with neighbours.
// u_src_div enlarges the source by repetition: with 4, output columns 4 to 7 read source column 1
// before u_src_off is added. The max makes an unset divisor of 0 act as 1. Pass 1 keeps texels
// without STP, pass 2 keeps those with it and other values keep both, so two passes can blend the
// two kinds differently. A u_maskset of 1 writes alpha 1 whatever the source holds.
const char *BLIT_FS = VX_GLSL_HEADER
    "uniform sampler2D u_src;\n"
    "uniform int u_stp_pass, u_maskset, u_src_div;\n"
    "uniform ivec2 u_src_off;\n"
    "out vec4 frag;\n"
    "void main() {\n"
    "    vec4 t = texelFetch(u_src, ivec2(gl_FragCoord.xy) / max(u_src_div, 1) + u_src_off, 0);\n"
    "    bool stp = t.a >= 0.5;\n"
    "    if (u_stp_pass == 1 && stp) discard;\n"
    "    if (u_stp_pass == 2 && !stp) discard;\n"
    "    frag = vec4(t.rgb, (stp || u_maskset == 1) ? 1.0 : 0.0);\n"
    "}\n";

// One attribute-less full-screen triangle.
const char *FULL_VS = VX_GLSL_HEADER
    "void main() {\n"
    "    int i = gl_VertexID;\n"
    "    gl_Position = vec4(vec2(float((i * 2) & 2), float(i & 2)) * 2.0 - 1.0, 0.0, 1.0);\n"
    "}\n";

// Reads one texel per u_scale block, so fragment (10, 3) at scale 4 takes texel (40, 12). Rounding
// to 0 to 255 and shifting right by 3 recovers the five-bit value from both encodings the colour
// shaders use: 31 is stored as 248 or 255, and both shift to 31. Red goes to the low bits, then
// green and blue, and alpha of at least 0.5 sets bit 15, the bit that stp_of tests when a word is
// sampled as a texture.
const char *PACK_FS = VX_GLSL_HEADER
    "uniform sampler2D u_hr;\n"
    "uniform int u_scale;\n"
    "out uvec4 frag;\n"
    "void main() {\n"
    "    vec4 c = texelFetch(u_hr, ivec2(gl_FragCoord.xy) * u_scale, 0);\n"
    "    uvec3 k = uvec3(floor(c.rgb * 255.0 + 0.5)) >> 3u;\n"
    "    frag = uvec4(k.r | (k.g << 5u) | (k.b << 10u) | (c.a >= 0.5 ? 0x8000u : 0u), 0u, 0u, 0u);\n"
    "}\n";

// The colour written here is a constant; what counts is which fragments survive. Those over a
// source alpha below 0.5 are discarded and so leave the stencil untouched. u_off is the target
// position of the source's texel (0, 0), which is why it is subtracted: with an offset of (100,
// 20), fragment (110, 25) reads texel (10, 5).
const char *STENCIL_FS = VX_GLSL_HEADER
    "uniform sampler2D u_src;\n"
    "uniform ivec2 u_off;\n"
    "out vec4 frag;\n"
    "void main() {\n"
    "    if (texelFetch(u_src, ivec2(gl_FragCoord.xy) - u_off, 0).a < 0.5) discard;\n"
    "    frag = vec4(0.0);\n"
    "}\n";

// ---- Presentation

const char *PRESENT_VS = VX_GLSL_HEADER
    "uniform vec4 u_uv_rect;\n"
    "out vec2 v_uv;\n"
    "void main() {\n"
    "    int i = gl_VertexID;\n"
    "    vec2 p = vec2(float((i * 2) & 2), float(i & 2));\n"
    "    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);\n"
    "    v_uv = vec2(mix(u_uv_rect.x, u_uv_rect.z, p.x), mix(u_uv_rect.y, u_uv_rect.w, 1.0 - p.y));\n"
    "}\n";

// Pasted into PRESENT_FS and INTERP_FS so both finish a picture alike. The beam is 0 at the edge
// of a scanline and 1 in its middle, and the gate rises from 0 at scale 1 to 1 at scale 2, so
// unscaled pictures are not darkened. At strength 0.5 and scale 2 an edge is multiplied by 0.5 and
// a middle by 1. Gamma comes last; values of 0 and 1 skip it. The max is needed because the
// bicubic path can give slightly negative colours, for which pow is undefined.
#define VX_GLSL_SCREEN                                                                     \
    "uniform float u_gamma;\n"                                                             \
    "uniform int u_scanline;\n"                                                            \
    "uniform float u_scanline_strength, u_scanline_lines, u_scanline_scale;\n"             \
    "vec3 screen(vec3 c, float v) {\n"                                                     \
    "    if (u_scanline != 0) {\n"                                                         \
    "        float gate = clamp(u_scanline_scale - 1.0, 0.0, 1.0);\n"                      \
    "        if (gate > 0.0) {\n"                                                          \
    "            float beam = sin(3.14159265 * fract(v * u_scanline_lines));\n"            \
    "            c *= 1.0 - u_scanline_strength * gate * (1.0 - beam);\n"                  \
    "        }\n"                                                                          \
    "    }\n"                                                                              \
    "    if (u_gamma > 0.0 && u_gamma != 1.0) c = pow(max(c, vec3(0.0)), vec3(1.0 / u_gamma));\n" \
    "    return c;\n"                                                                      \
    "}\n"

// u_sharp chooses how sample_picture reads the texture; scanlines and gamma come after it. Mode 1
// blends only near texel borders: at scale 4 the band is 0.375, so offsets up to that sit on the
// texel centre, and an offset of 0.5 reaches the border. Mode 2 is a bicubic in nine reads: the
// two middle weights share one read placed between their texels, which relies on linear filtering.
// Mode 3 averages a grid for reduction. keep_in holds these reads inside u_uv_rect and accepts a
// rectangle whose corners are swapped.
const char *PRESENT_FS = VX_GLSL_HEADER VX_GLSL_SCREEN
    "in vec2 v_uv;\n"
    "uniform sampler2D u_tex;\n"
    "uniform vec4 u_uv_rect;\n"
    "uniform vec2 u_tex_size;\n"
    "uniform float u_sharp_scale;\n"
    "uniform int u_sharp, u_chroma;\n"
    "out vec4 frag;\n"
    "vec2 keep_in(vec2 uv) { return clamp(uv, min(u_uv_rect.xy, u_uv_rect.zw), max(u_uv_rect.xy, u_uv_rect.zw)); }\n"
    "vec4 cubic_w(float t) {\n"
    "    float t2 = t * t, t3 = t2 * t;\n"
    "    return vec4(-0.5 * t3 + t2 - 0.5 * t, 1.5 * t3 - 2.5 * t2 + 1.0, -1.5 * t3 + 2.0 * t2 + 0.5 * t, 0.5 * t3 - 0.5 * t2);\n"
    "}\n"
    "vec3 sample_picture(vec2 uv) {\n"
    "    vec2 size = max(u_tex_size, vec2(1.0));\n"
    "    if (u_sharp == 1) {\n"
    "        float scale = max(u_sharp_scale, 1.0);\n"
    "        vec2 texel = uv * size;\n"
    "        vec2 base = floor(texel);\n"
    "        vec2 d = texel - base - 0.5;\n"
    "        float band = 0.5 - 0.5 / scale;\n"
    "        vec2 f = (d - clamp(d, -band, band)) * scale + 0.5;\n"
    "        return texture(u_tex, keep_in((base + f) / size)).rgb;\n"
    "    }\n"
    "    if (u_sharp == 2) {\n"
    "        vec2 texel = uv * size - 0.5;\n"
    "        vec2 base = floor(texel), f = texel - base;\n"
    "        vec4 wx = cubic_w(f.x), wy = cubic_w(f.y);\n"
    "        vec2 w0 = vec2(wx.x, wy.x), w1 = vec2(wx.y + wx.z, wy.y + wy.z), w2 = vec2(wx.w, wy.w);\n"
    "        vec2 p0 = (base - 0.5) / size, p2 = (base + 2.5) / size;\n"
    "        vec2 p1 = (base + 0.5 + vec2(wx.z, wy.z) / max(w1, vec2(1e-6))) / size;\n"
    "        vec3 c = vec3(0.0);\n"
    "        vec2 ps[3] = vec2[3](p0, p1, p2);\n"
    "        vec2 ws[3] = vec2[3](w0, w1, w2);\n"
    "        for (int j = 0; j < 3; ++j)\n"
    "            for (int i = 0; i < 3; ++i)\n"
    "                c += texture(u_tex, keep_in(vec2(ps[i].x, ps[j].y))).rgb * ws[i].x * ws[j].y;\n"
    "        return c;\n"
    "    }\n"
    "    if (u_sharp == 3) {\n"
    "        float fp = 1.0 / max(u_sharp_scale, 0.000001);\n"
    "        int n = clamp(int(ceil(fp / 2.0)), 1, 8);\n"
    "        vec3 c = vec3(0.0);\n"
    "        for (int j = 0; j < 8; ++j) {\n"
    "            if (j >= n) break;\n"
    "            for (int i = 0; i < 8; ++i) {\n"
    "                if (i >= n) break;\n"
    "                vec2 o = ((vec2(i, j) + 0.5) / float(n) - 0.5) * fp / size;\n"
    "                c += texture(u_tex, keep_in(uv + o)).rgb;\n"
    "            }\n"
    "        }\n"
    "        return c / float(n * n);\n"
    "    }\n"
    "    return texture(u_tex, uv).rgb;\n"
    "}\n"
    "vec2 chroma_of(vec3 c) {\n"
    "    return vec2(dot(c, vec3(-0.168736, -0.331264, 0.5)), dot(c, vec3(0.5, -0.418688, -0.081312)));\n"
    "}\n"
    "void main() {\n"
    "    vec3 c = sample_picture(v_uv);\n"
    "    if (u_chroma != 0) {\n"
    "        vec2 size = max(u_tex_size, vec2(1.0));\n"
    "        vec2 centre = (floor(v_uv * size) + 0.5) / size;\n"
    "        vec2 ch = vec2(0.0);\n"
    "        for (int j = -1; j <= 1; ++j)\n"
    "            for (int i = -1; i <= 1; ++i)\n"
    "                ch += chroma_of(texture(u_tex, centre + vec2(i, j) / size).rgb) *\n"
    "                      float((2 - abs(i)) * (2 - abs(j))) / 16.0;\n"
    "        float y = dot(c, vec3(0.299, 0.587, 0.114));\n"
    "        c = clamp(vec3(y + 1.402 * ch.y, y - 0.344136 * ch.x - 0.714136 * ch.y, y + 1.772 * ch.x), 0.0, 1.0);\n"
    "    }\n"
    "    frag = vec4(screen(c, v_uv.y), 1.0);\n"
    "}\n";

const char *INTERP_FS = VX_GLSL_HEADER VX_GLSL_SCREEN
    "in vec2 v_uv;\n"
    "uniform sampler2D u_prev, u_curr;\n"
    "uniform float u_alpha;\n"
    "uniform int u_blend_mode;\n"
    "out vec4 frag;\n"
    "void main() {\n"
    "    vec3 p = texture(u_prev, v_uv).rgb, c = texture(u_curr, v_uv).rgb;\n"
    "    float a = u_alpha;\n"
    "    if (u_blend_mode == 1) {\n"
    "        vec3 d = abs(c - p);\n"
    "        float change = max(d.r, max(d.g, d.b));\n"
    "        float safe = 1.0 - smoothstep(0.08, 0.20, change);\n"
    "        a = mix(step(0.5, u_alpha), u_alpha, safe);\n"
    "    }\n"
    "    frag = vec4(screen(mix(p, c, a), v_uv.y), 1.0);\n"
    "}\n";

struct ProgramSpec {
    const char *vs;
    const char *fs;
    // Set for the textured program alone, whose fragment shader has the second output
    // blend_factor; the flag is handed to build_program_ex along with the texts.
    int dual_source;
    GLuint *cell;
};

// The row order is the program number: gl_build_program, the two source getters and
// gl_test_fail_program work on this index, so a new or moved row has to match the numbers the
// callers use. PRESENT_VS, BLIT_FS and FULL_VS serve two programs each, and an edit to one of them
// changes both.
const ProgramSpec PROGRAMS[GL_PROG_COUNT] = {
    {PRESENT_VS, PRESENT_FS, 0, &s_present_prog}, {PRESENT_VS, INTERP_FS, 0, &s_interp_prog},
    {GEO_VS, GEO_FS, 0, &s_geo_prog},             {TEX_VS, TEX_FS, 1, &s_tex_prog},
    {BLIT_VS, BLIT_FS, 0, &s_blit_prog},          {BLIT_HI_VS, BLIT_FS, 0, &s_blit_hi_prog},
    {FULL_VS, PACK_FS, 0, &s_pack_prog},          {FULL_VS, STENCIL_FS, 0, &s_stencil_prog},
};

int g_fail_program = -1;

// Reads an undeclared name, so it cannot compile. It takes the place of the fragment text alone,
// and the vertex text stays as it was.
const char *BROKEN_FS = VX_GLSL_HEADER "out vec4 frag;\nvoid main() { frag = undefined_value; }\n";

}  // namespace

const char *gl_present_vs_text() { return PRESENT_VS; }
// The program number must lie from 0 to GL_PROG_COUNT - 1, as the table is indexed directly; the
// returned literal must not be freed.
const char *gl_program_vertex_source(int program) { return PROGRAMS[program].vs; }
const char *gl_program_fragment_source(int program) { return PROGRAMS[program].fs; }

void gl_test_fail_program(int program) { g_fail_program = program; }

int gl_build_program(int program) {
    const ProgramSpec &spec = PROGRAMS[program];
    const char *fs = program == g_fail_program ? BROKEN_FS : spec.fs;
    *spec.cell = build_program_ex(spec.vs, fs, spec.dual_source);
    // The cell is written on failure too, so a 0 there is what other code sees, such as the
    // setters that test s_tex_prog before pushing uniforms.
    return *spec.cell != 0;
}

// Locations belong to one linked program, so this has to run after the programs are built and
// again after a rebuild. A name that the linked program does not use gives -1, which glUniform
// calls ignore. That lets a uniform drop out of a shader without changes at the places that set
// it. Names shared by two programs are asked for twice because their locations can differ.
void gl_lookup_uniforms() {
    auto at = [](GLuint program, const char *name) { return p_glGetUniformLocation(program, name); };
    s_uVram = at(s_tex_prog, "u_vram");
    // Index words come from u_vram and their colours from u_palette. For v_depth 0 four indices
    // share a word: t.x 6 reads word 1 and shifts by 8, and the four bits left give the entry
    // beside v_clut.
    s_uPalette = at(s_tex_prog, "u_palette");
    s_uHdTexture = at(s_tex_prog, "u_hd_texture");
    // 1 drops texels with STP and 2 drops those without, so a textured batch can be drawn in two
    // passes with different blending. Other values keep both kinds in one pass.
    s_uSemipass = at(s_tex_prog, "u_semipass");
    // 4 is the single-pass path: c and blend_factor carry the blend for each pixel. v_semi 1
    // halves the colour with factor 0.5, v_semi 4 quarters it with factor 1, and the other nonzero
    // values keep it whole with factor 1. Texels without STP get factor 0, so they can cover
    // opaquely in the same draw.
    s_uSemimode = at(s_tex_prog, "u_semimode");
    s_uMaskset = at(s_tex_prog, "u_maskset");
    // Caps the probes along the longer axis of the footprint. With axes of 8 and 1 texels and a
    // cap of 4, there are 4 probes with a box of 2, each a 2 by 2 grid, so 16 reads. With a cap of
    // 1 the one box is 8 wide and takes 64, the limit that the while loop enforces.
    s_uAniso = at(s_tex_prog, "u_aniso");
    s_uAccurate = at(s_tex_prog, "u_accurate");
    s_tex_uDither = at(s_tex_prog, "u_dither");
    s_tex_uBcls = at(s_tex_prog, "u_bcls");
    // One location serves both stages: the vertex shader shifts positions by it, and the fragment
    // shader adds it to uv in filter modes 1 and 2. At one texel per pixel the second cancels the
    // effect of the first on the sample point.
    s_tex_uShift = at(s_tex_prog, "u_shift");
    s_tex_uXoff = at(s_tex_prog, "u_xoff");
    s_tex_uXhalf = at(s_tex_prog, "u_xhalf");
    // The sign selects the mapping. With 0.75 and a centre of 160, x 40 moves to 70. A negative
    // value leaves the middle alone and stretches the sides: with -2, u_xhalf 160 and centre 160
    // the middle runs from 80 to 240, so x 40 goes to 0, x 160 stays and x 280 goes to 320.
    s_tex_uXscale = at(s_tex_prog, "u_xscale");
    s_tex_uXcenter = at(s_tex_prog, "u_xcenter");
    // Pulls depth nearer before it is mapped. At 0 a depth of 768 gives 1 - 512 / 1024 = 0.5; a
    // positive bias scales the depth down and takes off 48 more. The floor of 1 keeps the divisor
    // at 257 or more, so the result stays between about -0.99 and 1.
    s_tex_uZbias = at(s_tex_prog, "u_zbias");
    // Both vertex shaders paste VX_GLSL_PLACE, so these cells have twins in the textured program.
    // The two sets need the same values for one surface, or flat and textured triangles that share
    // an edge come apart.
    s_geo_uShift = at(s_geo_prog, "u_shift");
    s_geo_uXoff = at(s_geo_prog, "u_xoff");
    s_geo_uXhalf = at(s_geo_prog, "u_xhalf");
    s_geo_uXscale = at(s_geo_prog, "u_xscale");
    s_geo_uXcenter = at(s_geo_prog, "u_xcenter");
    // The depth this bias acts on is unpacked from the vertex alpha. An alpha of 2001 gives code
    // 1000 and mask 1, so the depth is 1000. An alpha from -1.5 to just below 0 puts the vertex on
    // the far plane instead, and anything lower holds float bits with three flags in the lowest
    // places.
    s_geo_uZbias = at(s_geo_prog, "u_zbias");
    s_geo_uBcls = at(s_geo_prog, "u_bcls");
    s_geo_uBadd = at(s_geo_prog, "u_badd");
    s_geo_uDither = at(s_geo_prog, "u_dither");
    s_geo_uAccurate = at(s_geo_prog, "u_accurate");
    s_uBlitSrc = at(s_blit_prog, "u_src");
    s_uBlitPass = at(s_blit_prog, "u_stp_pass");
    s_uBlitMaskset = at(s_blit_prog, "u_maskset");
    s_uBlitSrcDiv = at(s_blit_prog, "u_src_div");
    s_uBlitSrcOff = at(s_blit_prog, "u_src_off");
    s_uBhSrc = at(s_blit_hi_prog, "u_src");
    s_uBhPass = at(s_blit_hi_prog, "u_stp_pass");
    s_uBhMaskset = at(s_blit_hi_prog, "u_maskset");
    s_uBhSrcDiv = at(s_blit_hi_prog, "u_src_div");
    s_uBhSrcOff = at(s_blit_hi_prog, "u_src_off");
    s_uBhShift = at(s_blit_hi_prog, "u_shift");
    s_uBhXoff = at(s_blit_hi_prog, "u_xoff");
    s_uBhXhalf = at(s_blit_hi_prog, "u_xhalf");
    s_uPackHr = at(s_pack_prog, "u_hr");
    s_uPackScale = at(s_pack_prog, "u_scale");
    s_uStencilSrc = at(s_stencil_prog, "u_src");
    s_uStencilOff = at(s_stencil_prog, "u_off");
    s_present_uTex = at(s_present_prog, "u_tex");
    // Read in both stages: PRESENT_VS turns it into v_uv and PRESENT_FS clamps with it. The
    // vertical mix uses 1 - p.y, so the top of the screen shows the y component and the bottom the
    // w component.
    s_present_uUvRect = at(s_present_prog, "u_uv_rect");
    s_present_uTexSize = at(s_present_prog, "u_tex_size");
    // Output pixels per texel in mode 1, floored at 1. Mode 3 uses its inverse as the footprint: a
    // scale of 0.25 spans 4 texels, giving a 2 by 2 grid of reads one texel to each side of the
    // centre.
    s_present_uSharpScale = at(s_present_prog, "u_sharp_scale");
    s_present_uSharp = at(s_present_prog, "u_sharp");
    s_present_uGamma = at(s_present_prog, "u_gamma");
    // Smooths colour while keeping the sharpness of brightness. Luma comes from the picture
    // already sampled, and chroma from nine texels weighted 4 in the centre, 2 at the sides and 1
    // at the corners, which add up to the divisor 16.
    s_present_uChroma = at(s_present_prog, "u_chroma");
    s_present_uScanline = at(s_present_prog, "u_scanline");
    s_present_uScanStrength = at(s_present_prog, "u_scanline_strength");
    // Counts scanlines over the whole 0 to 1 range of v, not over u_uv_rect, so a picture that
    // uses part of the texture needs the line count of the full texture.
    s_present_uScanLines = at(s_present_prog, "u_scanline_lines");
    s_present_uScanScale = at(s_present_prog, "u_scanline_scale");
    s_interp_uPrev = at(s_interp_prog, "u_prev");
    s_interp_uCurr = at(s_interp_prog, "u_curr");
    s_interp_uAlpha = at(s_interp_prog, "u_alpha");
    s_interp_uBlendMode = at(s_interp_prog, "u_blend_mode");
    s_interp_uUvRect = at(s_interp_prog, "u_uv_rect");
    // The screen controls are separate cells here, so a blended frame matches a plain one only if
    // both programs receive the same gamma and scanline values.
    s_interp_uGamma = at(s_interp_prog, "u_gamma");
    s_interp_uScanline = at(s_interp_prog, "u_scanline");
    s_interp_uScanStrength = at(s_interp_prog, "u_scanline_strength");
    s_interp_uScanLines = at(s_interp_prog, "u_scanline_lines");
    s_interp_uScanScale = at(s_interp_prog, "u_scanline_scale");
}
