// Depth reprojection of generated frames: the image of a real frame warped
// per view to the camera placed at the in-between phase, over a tag buffer
// drawn from the frame's triangles (inverse depth, tag, view per texel);
// a resolve pass picks per pixel between the warp, the source and the other
// real frame's image.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "gl_internal.h"

// Copies a list's finished image into one of two slots, then builds an in-between picture from one
// or both of them. fg_capture_live fills the slots; fg_reproject finds them by list number, sorts
// the lists' triangles into tag buffers, warps the images cell by cell and resolves the pixels the
// warp must not own. Both lists push their tag geometry through the one array s_rp_v, so a's has
// to be drawn before b's walk starts it over. The classifiers read view centres, the largest view
// area and a depth scale from shared state, which is therefore computed first. rp_resources has to
// succeed before fg_reproject can draw.
int s_rp_ls_li[2] = {-1, -1}, s_rp_ls_S[2] = {}, s_rp_ls_w[2] = {}, s_rp_ls_h[2] = {}, s_rp_ls_new = 1;
GLuint s_rp_zprog = 0, s_rp_wprog = 0, s_rp_rprog = 0;
u64 s_rp_frames = 0, s_rp_fallback = 0, s_rp_older_frames = 0;
u32 s_rp_zn = 0;
double s_rp_t_z = 0, s_rp_t_w = 0;
// Factor from a stored depth to camera Z for list a. It is kept here because rp_classify_a reads
// it while the tags of a are being built.
float s_rp_pzs_last = 1;
// One byte per triangle of list a, cleared and then handed to fg_hud_match; a nonzero byte turns a
// flat triangle into RP_HUD. s_rp_needle_n is the triangle count it was built for.
u8 *s_rp_needle = nullptr;
u32 s_rp_needle_n = 0;

namespace {

// The values are written into the tag texels and compared as plain numbers in the shaders, so both
// sides must change together. Tags 1 and 4 are warped, 0 takes the source pixel, 2 keeps what the
// target already holds, and 3 takes the other frame's pixel when there is one.
enum { RP_FLAT = 0, RP_WORLD = 1, RP_OBJECT = 2, RP_HUD = 3, RP_FAR = 4 };

GLuint s_rp_ls_fbo[2] = {}, s_rp_ls_tex[2] = {};
GLuint s_rp_zfbo = 0, s_rp_ztex = 0, s_rp_zrb = 0, s_rp_zfbo2 = 0, s_rp_ztex2 = 0, s_rp_zrb2 = 0;
int s_rp_zw = 0, s_rp_zh = 0, s_rp_zw2 = 0, s_rp_zh2 = 0;
// Identify what the two tag buffers currently hold. While key and size match, further phases
// between the same two frames reuse the buffers instead of drawing them again.
u32 s_rp_key = 0, s_rp_key2 = 0;
float *s_rp_v = nullptr;
u32 s_rp_vcap = 0, s_rp_vn = 0;  // floats
// A keyed vertex of list a with the placement class and view it had there. An array of these,
// sorted by key, lets rp_classify_b carry a's verdict over to the same vertex in b.
struct RpKey {
    u32 key;
    u8 cls;
    s8 view;
};
RpKey *s_rp_vm = nullptr;
u32 s_rp_vmcap = 0, s_rp_vmn = 0;
float *s_rp_pzr = nullptr;
u32 s_rp_pzr_cap = 0;
u32 s_rp_needle_cap = 0;
// s_rp_evao has no attributes. The warp and resolve shaders make their vertices from gl_VertexID,
// but a core profile still needs a vertex array bound to draw.
GLuint s_rp_vao = 0, s_rp_vbo = 0, s_rp_evao = 0;
int s_rp_dbg = 0, s_rp_noprev = 0;
GLint s_rpz_size = -1;
GLint s_rpw_src = -1, s_rpw_z = -1, s_rpw_zsize = -1, s_rpw_zs = -1, s_rpw_grid = -1, s_rpw_size = -1, s_rpw_ox = -1,
      s_rpw_view = -1, s_rpw_M = -1, s_rpw_srcorg = -1, s_rpw_S = -1, s_rpw_dbias = -1, s_rpw_dbg = -1;
GLint s_rpr_src = -1, s_rpr_z = -1, s_rpr_prev = -1, s_rpr_has_prev = -1, s_rpr_org = -1, s_rpr_srcorg = -1,
      s_rpr_S = -1, s_rpr_zsize = -1, s_rpr_dbg = -1;

// Per-frame view facts.
float s_rp_views[16];  // centre x, y, H, has samples
// Yardstick for rp_view_small, recomputed by fg_reproject before any triangle is classified.
float s_rp_largest = 0;

// Positions arrive in tag texels. With w fixed at 1 the inverse depth is interpolated linearly
// across the screen, which is exactly how 1/Z behaves on a plane, so a texel's Z can be recovered
// as 1/iz. An iz of 0 gives depth 0. A tiny iz such as 0.000001 means Z = 1000000, which clamps to
// 0.99999: behind nearer geometry, yet still in front of the cleared depth of 1.
const char *RP_Z_VS = R"(#version 330 core
layout(location = 0) in vec4 a_pos;
layout(location = 1) in float a_view;
uniform vec2 u_size;
out float v_iz;
flat out float v_tag;
flat out float v_view;
void main() {
    float iz = a_pos.z;
    float d = iz > 0.0 ? clamp((1.0 / iz) / 262144.0, 0.0, 0.99999) : 0.0;
    gl_Position = vec4(a_pos.xy / u_size * 2.0 - 1.0, d * 2.0 - 1.0, 1.0);
    v_iz = iz;
    v_tag = a_pos.w;
    v_view = a_view;
})";
// Alpha 1 marks a texel that some triangle covered; the clear leaves 0 there, which the resolve
// shader reads as tag 0.
const char *RP_Z_FS = R"(#version 330 core
in float v_iz;
flat in float v_tag;
flat in float v_view;
out vec4 o;
void main() { o = vec4(v_iz, v_tag, v_view, 1.0); })";

// Draws one two-triangle cell per display pixel. Each corner reads its tag texel, is unprojected
// with the view's centre and H, moved by that view's 3x4 matrix and projected again. The new Z
// never drops below 16 or a quarter of the old one (Z 100 gives 25, Z 40 gives 16), so points
// passing the camera cannot divide by zero or flip. A cell is bad if a corner is not tag 1 or 4,
// has no depth or belongs to another view, and also if an edge grows beyond 1.5 pixels, which
// tears the mesh at depth edges instead of smearing it.
const char *RP_W_VS = R"(#version 330 core
uniform sampler2D u_z;
uniform vec2 u_zsize;
uniform float u_zs;
uniform vec2 u_grid;
uniform vec2 u_size;
uniform vec2 u_ox;
uniform vec4 u_view[4];
uniform vec4 u_M[12];
uniform float u_S;
uniform float u_dbias;
out vec2 v_grid;
flat out int v_bad;
vec4 tagat(vec2 g) {
    ivec2 t = ivec2(clamp(g * u_zs, vec2(0.0), u_zsize - 1.0));
    return texelFetch(u_z, t, 0);
}
vec3 warp(vec2 g, vec4 z) {
    int vi = int(z.z + 0.5);
    vec4 V = u_view[vi];
    float Z = 1.0 / z.x;
    vec2 rel = g - u_ox;
    vec4 P = vec4((rel.x - V.x) * Z / V.z, (rel.y - V.y) * Z / V.z, Z, 1.0);
    vec3 Q = vec3(dot(u_M[vi * 3], P), dot(u_M[vi * 3 + 1], P), dot(u_M[vi * 3 + 2], P));
    Q.z = max(Q.z, max(16.0, 0.25 * Z));
    return vec3(V.z * Q.x / Q.z + V.x + u_ox.x, V.z * Q.y / Q.z + V.y + u_ox.y, Q.z);
}
void main() {
    int cell = gl_VertexID / 6, c = gl_VertexID % 6;
    int cols = int(u_grid.x) - 1;
    vec2 base = vec2(float(cell % cols), float(cell / cols));
    const vec2 offs[6] = vec2[6](vec2(0, 0), vec2(1, 0), vec2(0, 1), vec2(1, 0), vec2(1, 1), vec2(0, 1));
    const int corner[6] = int[6](0, 1, 2, 1, 3, 2);
    vec2 g[4] = vec2[4](base, base + vec2(1, 0), base + vec2(0, 1), base + vec2(1, 1));
    vec4 z[4];
    bool bad = false;
    for (int i = 0; i < 4; ++i) {
        z[i] = tagat(g[i]);
        int tag = int(z[i].y + 0.5);
        if ((tag != 1 && tag != 4) || z[i].x <= 0.0 || abs(z[i].z - z[0].z) > 0.5) bad = true;
    }
    vec2 mine = base + offs[c];
    v_grid = mine;
    if (bad) {
        v_bad = 1;
        gl_Position = vec4(mine / u_size * 2.0 - 1.0, 1.0, 1.0);
        return;
    }
    vec3 w[4];
    for (int i = 0; i < 4; ++i) w[i] = warp(g[i], z[i]);
    float stretch = max(max(distance(w[0].xy, w[1].xy), distance(w[0].xy, w[2].xy)),
                        max(distance(w[1].xy, w[3].xy), distance(w[2].xy, w[3].xy)));
    v_bad = stretch > 1.5 ? 1 : 0;
    vec3 at = w[corner[c]];
    float d = clamp(at.z * (1.0 + u_dbias) / 262144.0, 0.0, 0.99999);
    gl_Position = vec4(at.xy / u_size * 2.0 - 1.0, d * 2.0 - 1.0, 1.0);
})";
// Discarding a bad cell leaves the stencil untouched, so the hole stays open for the second warp
// or the baseline image. The source is read without filtering at the unwarped grid position times
// S, so at S = 2 a cell still carries 2x2 source pixels.
const char *RP_W_FS = R"(#version 330 core
uniform sampler2D u_src;
uniform vec2 u_srcorg;
uniform float u_S;
uniform int u_dbg;
in vec2 v_grid;
flat in int v_bad;
out vec4 o;
void main() {
    if (v_bad != 0) discard;
    if (u_dbg == 1) { o = vec4(fract(gl_FragCoord.xy / 32.0), 0.5, 1.0); return; }
    ivec2 s = ivec2((u_srcorg + v_grid) * u_S);
    o = texelFetch(u_src, clamp(s, ivec2(0), textureSize(u_src, 0) - 1), 0);
})";

// Vertices 0, 1 and 2 become (-1,-1), (3,-1) and (-1,3), a single triangle that covers the whole
// viewport. Its depth lands at 0.5, so the depth buffer has to be cleared beforehand for it to
// pass.
const char *RP_R_VS = R"(#version 330 core
void main() {
    vec2 p = vec2(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0);
    gl_Position = vec4(p, 0.0, 1.0);
})";
// Maps the target pixel back to display units, doubles it to find the tag texel, and either
// discards, keeping the pixel drawn earlier, or writes an unwarped pixel. Texels no triangle
// covered count as tag 0 and take the source. Debug mode 2 paints the tags instead: black for
// world, red for far, yellow for object, magenta for HUD.
const char *RP_R_FS = R"(#version 330 core
uniform sampler2D u_src;
uniform sampler2D u_z;
uniform sampler2D u_prev;
uniform int u_has_prev;
uniform vec2 u_org;
uniform vec2 u_srcorg;
uniform float u_S;
uniform vec2 u_zsize;
uniform int u_dbg;
out vec4 o;
void main() {
    vec2 p = (gl_FragCoord.xy - u_org) / u_S;
    ivec2 zt = ivec2(clamp(p * 2.0, vec2(0.0), u_zsize - 1.0));
    vec4 z = texelFetch(u_z, zt, 0);
    int tag = int(z.y + 0.5);
    if (z.w == 0.0) tag = 0;
    ivec2 s = ivec2(gl_FragCoord.xy - u_org + u_srcorg * u_S);
    s = clamp(s, ivec2(0), textureSize(u_src, 0) - 1);
    if (u_dbg == 2) {
        o = vec4(tag == 1 ? 0.0 : 1.0, tag == 2 ? 1.0 : 0.0, tag == 3 ? 1.0 : (tag == 0 ? 0.5 : 0.0), 1.0);
        return;
    }
    if (tag == 3) {
        o = u_has_prev == 1 ? texelFetch(u_prev, clamp(s, ivec2(0), textureSize(u_prev, 0) - 1), 0)
                            : texelFetch(u_src, s, 0);
        return;
    }
    if (tag == 1 || tag == 2 || tag == 4) discard;
    o = texelFetch(u_src, s, 0);
})";

// Makes room for at least need elements, doubling from the old capacity or from first; with first
// 1024 and need 3000 the result is 4096. Elements are moved by realloc, so T has to be plain data,
// and new space is uninitialised.
template <class T>
bool rp_grow(T **items, u32 *capacity, u64 need, u32 first) {
    if (need <= *capacity) return true;
    u64 grown = *capacity ? *capacity : first;
    while (grown < need) grown *= 2;
    // The 64-bit count keeps the doubling from wrapping before this limit is tested.
    if (grown > 0x7FFFFFFFu) return false;
    void *p = std::realloc(*items, size_t(grown) * sizeof(T));
    // A failed realloc leaves the old block alive, and pointer and capacity still describe it, so
    // the caller can go on using or freeing it.
    if (!p) return false;
    *items = static_cast<T *>(p);
    *capacity = u32(grown);
    return true;
}

// Appends one vertex of five floats; the 20-byte stride set up in rp_resources and the index
// arithmetic in rp_draw_tags depend on this layout.
bool rp_push(float x, float y, float iz, int tag, int view) {
    if (!rp_grow(&s_rp_v, &s_rp_vcap, u64(s_rp_vn) + 5, 327680)) return false;
    float *v = s_rp_v + s_rp_vn;
    v[0] = x, v[1] = y, v[2] = iz, v[3] = float(tag), v[4] = float(view);
    s_rp_vn += 5;
    return true;
}

int rp_float_cmp(const void *a, const void *b) {
    const float x = *static_cast<const float *>(a), y = *static_cast<const float *>(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

// Compares instead of subtracting because a difference of unsigned keys would not fit an int. The
// sort and the binary search must share this order.
int rp_vm_cmp(const void *a, const void *b) {
    const u32 x = static_cast<const RpKey *>(a)->key, y = static_cast<const RpKey *>(b)->key;
    return x < y ? -1 : (x > y ? 1 : 0);
}

// rb may be null for targets without a depth buffer. Handles are zeroed, so a second call does
// nothing.
void rp_delete_target(GLuint *fbo, GLuint *tex, GLuint *rb) {
    if (*fbo) p_glDeleteFramebuffers(1, fbo);
    if (*tex) p_glDeleteTextures(1, tex);
    if (rb && *rb) p_glDeleteRenderbuffers(1, rb);
    *fbo = *tex = 0;
    if (rb) *rb = 0;
}

// Replaces a tag target with a new one. Float texels are needed because inverse depth, tag and
// view share one texel. After a failure all three handles are 0.
bool rp_make_tags(GLuint *fbo, GLuint *tex, GLuint *rb, int w, int h) {
    rp_delete_target(fbo, tex, rb);
    *tex = fg_texture(w, h, GL_RGBA32F, GL_RGBA, GL_FLOAT);
    p_glGenRenderbuffers(1, rb);
    p_glBindRenderbuffer(GL_RENDERBUFFER, *rb);
    p_glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
    p_glBindRenderbuffer(GL_RENDERBUFFER, 0);
    if (make_fbo(fbo, *tex, *rb)) return true;
    rp_delete_target(fbo, tex, rb);
    return false;
}

// Returns the slot that holds the list's image, or -1 when it was never captured or has been
// overwritten since.
int rp_slot_of(int list) {
    for (int i = 0; i < 2; ++i)
        if (s_rp_ls_li[i] == list) return i;
    return -1;
}

// True for a view covering less than 15 percent of the largest one: against 64000 the limit is
// 9600, so an 80x100 inset counts as small. Triangles of such a view are not warped. An empty area
// is not small.
bool rp_view_small(const FgViewFit &v) {
    const float area = (v.area[2] - v.area[0]) * (v.area[3] - v.area[1]);
    return area > 0 && area < 0.15f * s_rp_largest;
}

// Besides a good fit, a view needs at least one centre sample, because the warp unprojects with
// the averaged centre and H. Only four views fit the shader arrays.
bool rp_view_usable(u32 view) {
    return view < 4 && view < s_fg_fit.view_count && s_fg_fit.views[view].ok && s_rp_views[view * 4 + 3] > 0;
}

// The fitted view whose id is the triangle's, or -1.
int rp_view_by_key(u32 key) {
    for (u32 v = 0; v < std::min<u32>(s_fg_fit.view_count, 4); ++v)
        if (s_fg_fit.views[v].view_key == key) return int(v);
    return -1;
}

float rp_extent(const float *v) { return std::max({v[0], v[1], v[2]}) - std::min({v[0], v[1], v[2]}); }

// Either extent is enough: a triangle 97 wide and 10 high is large. Large pieces without a full
// set of usable depths may be treated as far background instead of as objects.
bool rp_large(const FgPrim &p) { return rp_extent(p.sx) > 96 || rp_extent(p.sy) > 64; }

bool rp_keyed(const FgPrim &p) { return p.keys[0] || p.keys[1] || p.keys[2]; }

// Classifies a triangle of list a: tag, view and the inverse depth per vertex.
int rp_classify_a(const FgPrimList &prims, u32 index, int *view, float iz[3]) {
    // s_fg_places is parallel to the triangle list, three entries per triangle, so vertex k of
    // this one sits at index * 3 + k.
    const FgPrim &p = prims.items[index];
    iz[0] = iz[1] = iz[2] = 0;
    *view = 0;
    const bool car = rp_is_car(&prims, index) != 0;
    int running = -1, qualifying = 0, same = 1;
    for (int k = 0; k < 3; ++k) {
        const FgVertPlace &pl = s_fg_places[index * 3 + k];
        // A vertex placed on an object still counts as world geometry as long as rp_is_car finds
        // that the object did not move. Camera Z below 1 is refused because its inverse is used as
        // depth.
        const bool q = (pl.cls == FG_PLACE_CAMERA || (pl.cls == FG_PLACE_OBJECT && !car)) && p.cam[3 * k + 2] >= 1;
        if (!q) continue;
        if (running < 0) running = pl.view;
        else if (pl.view != running) same = 0;
        ++qualifying;
    }
    // All three vertices must qualify in the same view, since a texel names one view and is moved
    // by that view's matrix alone.
    if (qualifying == 3 && same && running >= 0 && rp_view_usable(u32(running))) {
        *view = running;
        if (rp_view_small(s_fg_fit.views[running])) return RP_FLAT;
        for (int k = 0; k < 3; ++k) iz[k] = 1.0f / p.cam[3 * k + 2];
        return RP_WORLD;
    }
    // Without vertex keys there is no camera position to rely on, so the stored depth is scaled to
    // camera Z and the view is taken from the triangle's view key. If either is missing the
    // triangle stays flat.
    if (!rp_keyed(p)) {
        const int v = rp_view_by_key(p.view_key);
        if (p.depth[0] >= 1 && p.depth[1] >= 1 && p.depth[2] >= 1 && v >= 0 && rp_view_usable(u32(v)) &&
            !rp_view_small(s_fg_fit.views[v])) {
            *view = v;
            for (int k = 0; k < 3; ++k) iz[k] = 1.0f / (p.depth[k] * s_rp_pzs_last);
            return RP_WORLD;
        }
        return RP_FLAT;
    }
    // Only some vertices qualified, or they disagree on the view. A large piece goes to the far
    // plane so it still turns with the camera; a smaller one becomes an object and is not warped.
    if (running >= 0 && running < 4) {
        *view = running;
        if (u32(running) < s_fg_fit.view_count && rp_view_small(s_fg_fit.views[running])) return RP_FLAT;
        if (rp_large(p)) {
            if (rp_view_usable(u32(running))) {
                // The same tiny inverse depth at all corners puts the triangle at Z = 1000000,
                // where the camera's translation hardly shows and its rotation remains.
                iz[0] = iz[1] = iz[2] = 0.000001f;
                return RP_FAR;
            }
            return RP_OBJECT;
        }
        return RP_OBJECT;
    }
    // No vertex qualified, as with a moving object. The first vertex that has a view decides
    // whether a large piece can go to the far plane; later vertices are not tried.
    if (rp_large(p)) {
        for (int k = 0; k < 3; ++k) {
            const s8 v = s_fg_places[index * 3 + k].view;
            if (v < 0) continue;
            *view = v;
            if (rp_view_usable(u32(v))) {
                iz[0] = iz[1] = iz[2] = 0.000001f;
                return RP_FAR;
            }
            break;
        }
    }
    return RP_OBJECT;
}

// Classifies a triangle of list b with the classes a's vertices carried.
int rp_classify_b(const FgPrim &p, float pzs, int *view, float iz[3]) {
    iz[0] = iz[1] = iz[2] = 0;
    *view = 0;
    // List b has no placements of its own in this code, so its view comes from the view key or
    // from the matching vertex of a.
    const int by_key = rp_view_by_key(p.view_key);
    if (!rp_keyed(p) && p.depth[0] >= 1 && p.depth[1] >= 1 && p.depth[2] >= 1 && by_key >= 0 &&
        s_fg_fit.views[by_key].ok) {
        if (rp_view_small(s_fg_fit.views[by_key])) return RP_FLAT;
        *view = by_key;
        for (int k = 0; k < 3; ++k) iz[k] = 1.0f / (p.depth[k] * pzs);
        return RP_WORLD;
    }
    int agreed = -1;
    for (int k = 0; k < 3; ++k) {
        // A triangle without keys that missed the depth path above ends here as flat on its first
        // vertex.
        if (!p.keys[k] || p.cam[3 * k + 2] < 1) return RP_FLAT;
        const RpKey needle{p.keys[k], 0, 0};
        const auto *found =
            static_cast<const RpKey *>(std::bsearch(&needle, s_rp_vm, s_rp_vmn, sizeof(RpKey), rp_vm_cmp));
        int v;
        // The first vertex that a placed on an object settles the whole triangle. Unlike
        // rp_classify_a, no movement test is made here.
        if (found && found->cls == FG_PLACE_OBJECT) {
            if (rp_large(p)) {
                if (by_key >= 0 && s_fg_fit.views[by_key].ok) {
                    *view = by_key;
                    iz[0] = iz[1] = iz[2] = 0.000001f;
                    return RP_FAR;
                }
                return RP_OBJECT;
            }
            return RP_OBJECT;
        }
        // A vertex unknown to a falls back on the view key. So with vertices found in view 1,
        // found in view 1 and not found, the triangle stays world only if its key also names view
        // 1.
        if (found)
            v = found->view;
        else
            v = by_key;
        if (v < 0) return RP_FLAT;
        if (agreed >= 0 && v != agreed) return RP_FLAT;
        agreed = v;
    }
    if (agreed < 0 || agreed >= 4 || u32(agreed) >= s_fg_fit.view_count || !s_fg_fit.views[agreed].ok ||
        rp_view_small(s_fg_fit.views[agreed]))
        return RP_FLAT;
    *view = agreed;
    for (int k = 0; k < 3; ++k) iz[k] = 1.0f / p.cam[3 * k + 2];
    return RP_WORLD;
}

// Copied bytewise because the payload is a byte stream with no promised alignment for s32.
s32 rp_word(const u8 *p, int i) {
    s32 v;
    std::memcpy(&v, p + 4 * i, 4);
    return v;
}

// Rectangle commands: x, y, width, height of the drawn area.
bool rp_rect_of(u32 kind, const u8 *p, u32 len, int r[4]) {
    // The length test guards the four words read below.
    if (kind < 13 || kind > 15 || len < 16) return false;
    r[0] = rp_word(p, 0), r[1] = rp_word(p, 1), r[2] = rp_word(p, 2), r[3] = rp_word(p, 3);
    return true;
}

bool rp_is_triangle(u32 kind) { return (kind >= 9 && kind <= 12) || kind == 28; }

// Visits a list's rectangle draws and its triangles with a primitive
// record in order; stops with false as soon as a visitor does.
template <class OnRect, class OnTriangle>
bool rp_each_draw(int li, OnRect on_rect, OnTriangle on_triangle) {
    // Each command starts with two words: the kind in the low 16 bits of the first and the payload
    // length in the second, with the payload at byte 8. Keeping the command order matters because
    // flat tags simply overwrite what came before.
    const FgList &list = s_fg_list[li];
    for (u32 c = 0; c < list.offset_count; ++c) {
        const u8 *entry = list.stream + list.offsets[c];
        u32 head[2];
        std::memcpy(head, entry, 8);
        const u32 kind = head[0] & 0xFFFF;
        int r[4];
        if (rp_rect_of(kind, entry + 8, head[1], r)) {
            if (!on_rect(r)) return false;
            continue;
        }
        // prim_of maps a command to its triangle record; a negative entry means there is none, and
        // such commands are skipped without stopping the walk.
        if (!rp_is_triangle(kind) || !list.prim_of || c >= list.prim_of_capacity || list.prim_of[c] < 0) continue;
        const u32 index = u32(list.prim_of[c]);
        if (index < list.prims.count && !on_triangle(index, list.prims.items[index])) return false;
    }
    return true;
}

// The rectangle in tag texels, as two flat triangles.
bool rp_push_rect(const int r[4], const FgListInfo &d, float ox) {
    // Rectangles need the list's origin subtracted, while triangle positions are used as they are.
    // The factor 2 is the tag buffer's resolution: x = 10 with ox = 4 and origin 0 becomes texel
    // 28.
    return rp_push_quad((r[0] - d.x + ox) * 2, float(r[1] - d.y) * 2, (r[0] + r[2] - d.x + ox) * 2,
                        float(r[1] + r[3] - d.y) * 2) != 0;
}

// Pushes a list's tag geometry; false when the vertex array cannot grow.
template <class Classify>
bool rp_walk(int li, float ox, Classify classify) {
    // Classifies every triangle before pushing its three vertices, so all three carry the same tag
    // and view, as the flat shader inputs and the run test in rp_draw_tags expect.
    const FgListInfo &d = s_fg_l[li];
    return rp_each_draw(
        li, [&](const int r[4]) { return rp_push_rect(r, d, ox); },
        [&](u32 index, const FgPrim &p) {
            int view = 0;
            float iz[3];
            const int tag = classify(index, &view, iz);
            for (int k = 0; k < 3; ++k)
                if (!rp_push((p.sx[k] + ox) * 2, p.sy[k] * 2, iz[k], tag, view)) return false;
            return true;
        });
}

// The HUD pass: small flat pieces are drawn again on top as flat.
bool rp_hud_walk(int li, float ox, bool is_a) {
    // Runs after the full walk and appends to the same array, so its pieces land on top of world
    // tags drawn later in the list. Tag 0 there makes the resolve pass put the unwarped source
    // pixel over the warp.
    const FgListInfo &d = s_fg_l[li];
    // Rectangles wider than 160 or higher than 120 are passed over; returning true for them keeps
    // the walk going.
    return rp_each_draw(
        li, [&](const int r[4]) { return r[2] > 160 || r[3] > 120 || rp_push_rect(r, d, ox); },
        [&](u32 index, const FgPrim &p) {
            // Keyed triangles are repeated only when their view is small, otherwise ordinary small
            // world triangles would turn flat. Unkeyed ones also qualify by size, except those
            // marked in s_rp_needle, which must keep the HUD tag from the first walk.
            const int v = rp_view_by_key(p.view_key);
            const bool small_view = s_fg_fit.view_count && v >= 0 && rp_view_small(s_fg_fit.views[v]);
            bool again;
            if (rp_keyed(p))
                again = small_view;
            else
                again = (small_view || (rp_extent(p.sx) <= 160 && rp_extent(p.sy) <= 120)) &&
                        !(is_a && s_rp_needle && index < s_rp_needle_n && s_rp_needle[index]);
            if (!again) return true;
            for (int k = 0; k < 3; ++k)
                if (!rp_push((p.sx[k] + ox) * 2, p.sy[k] * 2, 0, RP_FLAT, 0)) return false;
            return true;
        });
}

// Draws the pushed tag geometry into a tag framebuffer of 2w x 2h.
void rp_draw_tags(GLuint fbo, int w2, int h2) {
    p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    p_glViewport(0, 0, w2, h2);
    p_glClearColor(0, 0, 0, 0);
    p_glClearDepth(1.0);
    // The clear below would leave old depths in place if depth writes were masked.
    p_glDepthMask(GL_TRUE);
    p_glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    const u32 count = s_rp_vn / 5;
    if (count) {
        p_glUseProgram(s_rp_zprog);
        p_glUniform2f(s_rpz_size, float(w2), float(h2));
        p_glBindVertexArray(s_rp_vao);
        p_glBindBuffer(GL_ARRAY_BUFFER, s_rp_vbo);
        p_glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(s_rp_vn * sizeof(float)), s_rp_v, GL_STREAM_DRAW);
        p_glEnable(GL_DEPTH_TEST);
        u32 run = 0;
        // Groups neighbouring triangles that need the same depth state into one draw call without
        // changing their order. Tags world, world, flat, world give three runs, at vertices 0, 6
        // and 9.
        while (run + 3 <= count) {
            const auto deep = [](u32 tri) {
                // Three vertices of five floats make 15 per triangle, and the tag is the fourth
                // float of the first vertex.
                const int tag = int(s_rp_v[tri * 15 + 3]);
                return tag == RP_WORLD || tag == RP_FAR;
            };
            const bool d = deep(run / 3);
            u32 end = run + 3;
            while (end + 3 <= count && deep(end / 3) == d) end += 3;
            // World and far triangles compete by depth. The others paint over whatever is there
            // but write no depth; their depth of 0 would otherwise shut out every world triangle
            // drawn after them.
            p_glDepthFunc(d ? GL_LESS : GL_ALWAYS);
            p_glDepthMask(d ? GL_TRUE : GL_FALSE);
            p_glDrawArrays(GL_TRIANGLES, GLint(run), GLsizei(end - run));
            run = end;
        }
        p_glDepthMask(GL_TRUE);
        p_glDepthFunc(GL_LESS);
        p_glDisable(GL_DEPTH_TEST);
        p_glBindVertexArray(0);
        p_glUseProgram(0);
    }
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void rp_warp_matrices(float M[48], bool older, double t) {
    // A view whose matrix cannot be had keeps zero rows. The warp then sends all its corners to
    // one point, the cells have no area and nothing is drawn for it.
    std::fill(M, M + 48, 0.0f);
    for (u32 k = 0; k < std::min<u32>(s_fg_fit.view_count, 4); ++k) {
        float R[9], T[3];
        const int ok = older ? fg_view_affine_older(&s_fg_fit, int(k), float(t), R, T)
                             : fg_view_affine(&s_fg_fit, int(k), float(t), R, T);
        if (!ok) continue;
        for (int r = 0; r < 3; ++r) {
            // View k owns rows 3k to 3k+2 of four floats each, the layout the shader reads as
            // u_M[vi * 3 + row].
            float *row = M + (k * 3 + r) * 4;
            row[0] = R[3 * r], row[1] = R[3 * r + 1], row[2] = R[3 * r + 2], row[3] = T[r];
        }
    }
}

// Issues one warp with the caller's depth and stencil state. Unit 0 holds the image and unit 1 the
// tags; program and vertex array stay bound afterwards.
void rp_warp_pass(GLuint src_tex, GLuint z_tex, const float M[48], int w, int h, float ox, int S) {
    p_glUseProgram(s_rp_wprog);
    p_glUniform1i(s_rpw_src, 0);
    p_glUniform1i(s_rpw_z, 1);
    p_glUniform2f(s_rpw_zsize, float(2 * w), float(2 * h));
    p_glUniform1f(s_rpw_zs, 2.0f);
    // The grid counts corners, so w pixels need w + 1. The shader subtracts 1 again to get the
    // columns, which must agree with the w * h * 6 vertices drawn below.
    p_glUniform2f(s_rpw_grid, float(w + 1), float(h + 1));
    p_glUniform2f(s_rpw_size, float(w), float(h));
    p_glUniform2f(s_rpw_ox, ox, 0);
    p_glUniform4fv(s_rpw_view, 4, s_rp_views);
    p_glUniform4fv(s_rpw_M, 12, M);
    p_glUniform2f(s_rpw_srcorg, 0, 0);
    p_glUniform1f(s_rpw_S, float(S));
    p_glUniform1f(s_rpw_dbias, 0);
    p_glUniform1i(s_rpw_dbg, s_rp_dbg);
    p_glActiveTexture(GL_TEXTURE1);
    p_glBindTexture(GL_TEXTURE_2D, z_tex);
    p_glActiveTexture(GL_TEXTURE0);
    p_glBindTexture(GL_TEXTURE_2D, src_tex);
    p_glBindVertexArray(s_rp_evao);
    p_glDrawArrays(GL_TRIANGLES, 0, GLsizei(w) * h * 6);
}

GLint rp_loc(GLuint program, const char *name) { return p_glGetUniformLocation(program, name); }

}  // namespace

int rp_push_quad(float x0, float y0, float x1, float y1) {
    const float xy[6][2] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y0}, {x1, y1}, {x0, y1}};
    for (const auto &v : xy)
        if (!rp_push(v[0], v[1], 0, RP_FLAT, 0)) return 0;
    return 1;
}

// Estimates how stored depth relates to camera Z, using vertices that have both. A camera Z of 8
// at depth 2 gives 4, so an unkeyed vertex at depth 3 is taken to be at Z 12.
float rp_pz_scale(const FgPrimList *list) {
    if (!list || !rp_grow(&s_rp_pzr, &s_rp_pzr_cap, u64(list->count) * 3 + 1, 1024)) return 1;
    u32 n = 0;
    for (u32 i = 0; i < list->count; ++i) {
        const FgPrim &p = list->items[i];
        for (int k = 0; k < 3; ++k)
            if (p.keys[k] && p.cam[3 * k + 2] >= 1 && p.depth[k] >= 1) s_rp_pzr[n++] = p.cam[3 * k + 2] / p.depth[k];
    }
    // With 15 samples or fewer the estimate is not used and depths are taken unscaled.
    if (n <= 15) return 1;
    std::qsort(s_rp_pzr, n, sizeof(float), rp_float_cmp);
    // The median keeps a few odd vertices from pulling the scale; with 16 samples it is the ninth
    // smallest.
    return s_rp_pzr[n / 2];
}

// Tells whether an object-placed triangle moved by itself. Each vertex is carried through its
// view's matrix at phase 0 and compared with the position stored in its placement. Any vertex of
// another class, or a view without a matrix, gives 0.
int rp_is_car(const FgPrimList *prims, u32 index) {
    if (!prims || index >= prims->count || s_fg_places.size() < size_t(index) * 3 + 3) return 0;
    const FgPrim &p = prims->items[index];
    bool moved = false;
    for (int k = 0; k < 3; ++k) {
        const FgVertPlace &pl = s_fg_places[index * 3 + k];
        if (pl.cls != FG_PLACE_OBJECT || pl.view < 0) return 0;
        float R[9], T[3];
        if (!fg_view_affine(&s_fg_fit, pl.view, 0.0f, R, T)) return 0;
        const float *c = p.cam + 3 * k;
        const float x = R[0] * c[0] + R[1] * c[1] + R[2] * c[2] + T[0];
        const float y = R[3] * c[0] + R[4] * c[1] + R[5] * c[2] + T[1];
        const float z = R[6] * c[0] + R[7] * c[1] + R[8] * c[2] + T[2];
        const float d = std::sqrt((x - pl.ax) * (x - pl.ax) + (y - pl.ay) * (y - pl.ay) + (z - pl.az) * (z - pl.az));
        // The tolerance grows with distance: at camera Z 499 a vertex may be off by 20 units
        // before it counts as moved. One such vertex is enough.
        if (d > 0.04f * (std::fabs(c[2]) + 1)) moved = true;
    }
    return moved ? 1 : 0;
}

// May be called repeatedly: programs and vertex arrays are created once, while uniform locations
// and the two environment settings are read again each time.
int rp_resources() {
    if (!s_fg_cost_init) {
        fg_cost_init(&s_fg_cost, 2, 16);
        s_fg_cost_init = 1;
    }
    fg_cost_cold(&s_fg_cost, 4);
    if (!s_rp_zprog) s_rp_zprog = build_program(RP_Z_VS, RP_Z_FS);
    if (!s_rp_wprog) s_rp_wprog = build_program(RP_W_VS, RP_W_FS);
    if (!s_rp_rprog) s_rp_rprog = build_program(RP_R_VS, RP_R_FS);
    // Clearing s_fg_method turns the method off when a program or the uniform call is missing.
    // Programs that did build are kept until rp_free.
    if (!s_rp_zprog || !s_rp_wprog || !s_rp_rprog || !p_glUniform4fv) {
        s_fg_method = 0;
        return 0;
    }
    s_rpz_size = rp_loc(s_rp_zprog, "u_size");
    const struct {
        GLint *cell;
        const char *name;
    } warp[] = {{&s_rpw_src, "u_src"},   {&s_rpw_z, "u_z"},       {&s_rpw_zsize, "u_zsize"}, {&s_rpw_zs, "u_zs"},
                {&s_rpw_grid, "u_grid"}, {&s_rpw_size, "u_size"}, {&s_rpw_ox, "u_ox"},       {&s_rpw_view, "u_view"},
                {&s_rpw_M, "u_M"},       {&s_rpw_srcorg, "u_srcorg"}, {&s_rpw_S, "u_S"},     {&s_rpw_dbias, "u_dbias"},
                {&s_rpw_dbg, "u_dbg"}},
      resolve[] = {{&s_rpr_src, "u_src"},       {&s_rpr_z, "u_z"},     {&s_rpr_prev, "u_prev"},
                   {&s_rpr_has_prev, "u_has_prev"}, {&s_rpr_org, "u_org"}, {&s_rpr_srcorg, "u_srcorg"},
                   {&s_rpr_S, "u_S"},           {&s_rpr_zsize, "u_zsize"}, {&s_rpr_dbg, "u_dbg"}};
    for (const auto &u : warp) *u.cell = rp_loc(s_rp_wprog, u.name);
    for (const auto &u : resolve) *u.cell = rp_loc(s_rp_rprog, u.name);
    if (!s_rp_vao) {
        p_glGenVertexArrays(1, &s_rp_vao);
        p_glGenBuffers(1, &s_rp_vbo);
        p_glBindVertexArray(s_rp_vao);
        // The attribute pointers take the buffer bound at that moment, so s_rp_vbo has to be bound
        // before they are set.
        p_glBindBuffer(GL_ARRAY_BUFFER, s_rp_vbo);
        p_glEnableVertexAttribArray(0);
        p_glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 20, nullptr);
        p_glEnableVertexAttribArray(1);
        p_glVertexAttribPointer(1, 1, GL_FLOAT, GL_FALSE, 20, reinterpret_cast<const void *>(16));
        p_glBindVertexArray(0);
        p_glBindBuffer(GL_ARRAY_BUFFER, 0);
        p_glGenVertexArrays(1, &s_rp_evao);
    }
    const char *dbg = std::getenv("PSX_RP_DEBUG");
    s_rp_dbg = dbg ? std::atoi(dbg) : 0;
    s_rp_noprev = env_on("PSX_RP_NOPREV");
    return 1;
}

// Leaves pointers null and capacities 0, from which rp_grow starts afresh, and clears the keys and
// sizes so that no deleted tag buffer is taken for a current one.
void rp_free() {
    for (int i = 0; i < 2; ++i) {
        rp_delete_target(&s_rp_ls_fbo[i], &s_rp_ls_tex[i], nullptr);
        s_rp_ls_li[i] = -1;
        s_rp_ls_S[i] = s_rp_ls_w[i] = s_rp_ls_h[i] = 0;
    }
    rp_delete_target(&s_rp_zfbo, &s_rp_ztex, &s_rp_zrb);
    rp_delete_target(&s_rp_zfbo2, &s_rp_ztex2, &s_rp_zrb2);
    for (GLuint *prog : {&s_rp_zprog, &s_rp_wprog, &s_rp_rprog}) {
        if (*prog) p_glDeleteProgram(*prog);
        *prog = 0;
    }
    if (s_rp_vao) p_glDeleteVertexArrays(1, &s_rp_vao);
    if (s_rp_evao) p_glDeleteVertexArrays(1, &s_rp_evao);
    if (s_rp_vbo) p_glDeleteBuffers(1, &s_rp_vbo);
    s_rp_vao = s_rp_evao = s_rp_vbo = 0;
    std::free(s_rp_vm), std::free(s_rp_pzr), std::free(s_rp_v), std::free(s_rp_needle);
    s_rp_vm = nullptr, s_rp_pzr = nullptr, s_rp_v = nullptr, s_rp_needle = nullptr;
    s_rp_vmcap = s_rp_vmn = s_rp_pzr_cap = s_rp_vcap = s_rp_vn = s_rp_needle_cap = s_rp_needle_n = 0;
    s_rp_zw = s_rp_zh = s_rp_zw2 = s_rp_zh2 = 0;
    s_rp_key = s_rp_key2 = 0;
}

void fg_capture_live(int list) {
    if (!s_ctx || !s_raster_ok || list < 0 || list > 3) return;
    const FgListInfo &d = s_fg_l[list];
    // A wide frame is captured from the surface of its display start, whole.
    const int wide_slot = d.wide && g_wide_w > 0 ? wide_slot_of_base(d.x) : -1;
    // Rows outside VRAM are cut off: a display at y = -8 with height 240 is stored from row 0 with
    // 232 rows. fg_reproject compares sizes exactly, so it has to be asked for the same height.
    const int S = std::max(1, s_hr_scale), y0 = std::max(d.y, 0);
    const int w = (wide_slot >= 0 ? g_wide_w : d.w) * S, h = (std::min(d.y + d.h, VRAM_H) - y0) * S;
    if (w <= 0 || h <= 0) return;
    // A list recorded again makes its older image stale.
    for (int i = 0; i < 2; ++i)
        if (s_rp_ls_li[i] == list) s_rp_ls_li[i] = -1;
    // Overwrites the older of the two slots, so the image captured last survives as the other
    // frame.
    const int slot = 1 - s_rp_ls_new;
    // The slot counts as empty until the copy is done; an early return then cannot leave it
    // claiming an image it does not hold.
    s_rp_ls_li[slot] = -1;
    if (!s_rp_ls_tex[slot] || s_rp_ls_w[slot] != w || s_rp_ls_h[slot] != h) {
        rp_delete_target(&s_rp_ls_fbo[slot], &s_rp_ls_tex[slot], nullptr);
        s_rp_ls_tex[slot] = fg_texture(w, h, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE);
        if (!make_fbo(&s_rp_ls_fbo[slot], s_rp_ls_tex[slot], 0)) {
            rp_delete_target(&s_rp_ls_fbo[slot], &s_rp_ls_tex[slot], nullptr);
            s_rp_ls_w[slot] = s_rp_ls_h[slot] = 0;
            return;
        }
        s_rp_ls_w[slot] = w, s_rp_ls_h[slot] = h;
        if (s_fg_cost_init) fg_cost_cold(&s_fg_cost, 3);
    }
    gl_break_flat(10746);
    gl_break_textured(10747);
    if (wide_slot >= 0) {
        // The surface as the present composes it: queued draws in, the centre copied.
        if (s_up_nrects > 0) flush_cpu_upload();
        gl_draw_queue_replay();
        wide_blit_center(s_wide_fbo[wide_slot], d.x);
        // The wide surface is copied from its own column 0, whereas the normal path below starts
        // at the display's x inside the shared surface.
        fg_blit2(s_wide_fbo[wide_slot], s_rp_ls_fbo[slot], 0, y0 * S, 0, 0, w, h);
    } else {
        fg_blit2(s_hr_fbo, s_rp_ls_fbo[slot], d.x * S, y0 * S, 0, 0, w, h);
    }
    s_rp_ls_S[slot] = S;
    s_rp_ls_li[slot] = list;
    s_rp_ls_new = slot;
}

// Draws the picture for phase t into the given rectangle and returns 1, or returns 0 when it
// cannot. Phase 1 corresponds to list a and phase 0 to list b; b may be negative when there is no
// second frame. Failures after step 5 leave the unwarped baseline in the target.
int fg_reproject(int a, int b, double t, GLuint dst_fbo, int x0, int y0, int w, int h, float ox, int S) {
    const FgList &la = s_fg_list[a];
    const FgPrimList &pa = la.prims;
    // 1. Projection centres per view.
    double sums[4][4] = {};
    // Without three placements per triangle the loop does not run, and every view ends up without
    // samples.
    for (u32 i = 0; i < pa.count && s_fg_places.size() >= size_t(pa.count) * 3; ++i) {
        const FgPrim &p = pa.items[i];
        for (int k = 0; k < 3; ++k) {
            const FgVertPlace &pl = s_fg_places[i * 3 + k];
            const double X = p.cam[3 * k], Y = p.cam[3 * k + 1], Z = p.cam[3 * k + 2], H = p.h[k];
            if (pl.cls != FG_PLACE_CAMERA || pl.view < 0 || pl.view > 3 || Z < 1 || H <= 0) continue;
            double *s = sums[pl.view];
            // Solves the projection for its centre: with X = 100, Z = 512, H = 256 and a screen x
            // of 210 the centre is 210 - 50 = 160. Averaging over many vertices evens out rounded
            // screen positions.
            s[0] += p.sx[k] - X * H / Z, s[1] += p.sy[k] - Y * H / Z, s[2] += H, s[3] += 1;
        }
    }
    for (int v = 0; v < 4; ++v) {
        float *c = s_rp_views + 4 * v;
        if (sums[v][3] > 0) {
            c[0] = float(sums[v][0] / sums[v][3]), c[1] = float(sums[v][1] / sums[v][3]);
            c[2] = float(sums[v][2] / sums[v][3]), c[3] = 1;
        } else {
            // H is set to 1 because the shader divides by it; the last value, 0, is what marks the
            // view as having no samples.
            c[0] = c[1] = 0, c[2] = 1, c[3] = 0;
        }
    }
    // 2. The largest view.
    s_rp_largest = 0;
    for (u32 v = 0; v < std::min<u32>(s_fg_fit.view_count, 4); ++v) {
        const float *r = s_fg_fit.views[v].area;
        s_rp_largest = std::max(s_rp_largest, (r[2] - r[0]) * (r[3] - r[1]));
    }
    // 3. GL state.
    GLint viewport[4];
    p_glGetIntegerv(GL_VIEWPORT, viewport);
    const GLboolean scissor = p_glIsEnabled(GL_SCISSOR_TEST), blend = p_glIsEnabled(GL_BLEND),
                    stencil = p_glIsEnabled(GL_STENCIL_TEST);
    // Clears and framebuffer blits obey the scissor rectangle, so a leftover one would cut the tag
    // buffers and the baseline.
    p_glDisable(GL_SCISSOR_TEST);
    p_glDisable(GL_BLEND);
    p_glDisable(GL_STENCIL_TEST);
    const auto restore = [&] {
        p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
        p_glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
        if (scissor) p_glEnable(GL_SCISSOR_TEST);
        if (blend) p_glEnable(GL_BLEND);
        if (stencil) p_glEnable(GL_STENCIL_TEST);
    };
    const auto fail = [&] {
        restore();
        ++s_rp_fallback;
        return 0;
    };
    // 4. Source slots.
    const int sa = rp_slot_of(a);
    // The image must have exactly the requested scale and size, since the shaders address it from
    // its corner without any rescaling.
    if (sa < 0 || s_rp_ls_S[sa] != S || s_rp_ls_w[sa] != w * S || s_rp_ls_h[sa] != h * S) return fail();
    const int sb_found = b >= 0 ? rp_slot_of(b) : -1;
    // A missing or differently sized image of b is no failure; the picture is then built from a
    // alone.
    const int sb = sb_found >= 0 && s_rp_ls_w[sb_found] == w * S && s_rp_ls_h[sb_found] == h * S ? sb_found : -1;
    // Combines list, flip count and width: list 2 at flip 5 and width 320 gives 22 * 1024 + 320 =
    // 22848. Height is compared separately.
    const u32 key = (u32(a) + 4 * u32(s_fg_flips)) * 1024 + u32(w);
    // 5. Baseline.
    const int base_slot = sb >= 0 && t < 0.5 ? sb : sa;
    fg_blit2(s_rp_ls_fbo[base_slot], dst_fbo, 0, 0, x0 * S, y0 * S, w * S, h * S);
    // 6. a's tags.
    const u64 tz0 = rt_now_ns();
    if (!(key == s_rp_key && s_rp_zw == 2 * w && s_rp_zh == 2 * h)) {
        if (s_rp_zw != 2 * w || s_rp_zh != 2 * h || !s_rp_zfbo) {
            if (!rp_make_tags(&s_rp_zfbo, &s_rp_ztex, &s_rp_zrb, 2 * w, 2 * h)) {
                s_rp_zw = s_rp_zh = 0;
                return fail();
            }
            s_rp_zw = 2 * w, s_rp_zh = 2 * h;
            fg_cost_cold(&s_fg_cost, 3);
        }
        // The extra element keeps the request above zero for an empty list, so the array exists
        // even then.
        if (!rp_grow(&s_rp_needle, &s_rp_needle_cap, u64(pa.count) + 1, 1024)) return fail();
        std::memset(s_rp_needle, 0, pa.count);
        if (b >= 0) fg_hud_match(&pa, &s_fg_list[b].prims, 24, s_rp_needle);
        s_rp_needle_n = pa.count;
        // Has to precede the walk, because rp_classify_a scales unkeyed depths with it.
        s_rp_pzs_last = rp_pz_scale(&pa);
        s_rp_vn = 0;
        const bool walked = rp_walk(a, ox, [&](u32 i, int *view, float iz[3]) {
            int tag = rp_classify_a(pa, i, view, iz);
            // Only flat triangles become HUD, so a match never takes world geometry out of the
            // warp.
            if (tag == RP_FLAT && s_rp_needle[i]) tag = RP_HUD;
            return tag;
        });
        if (!walked) return fail();
        if (s_fg_l[a].valid && !rp_hud_walk(a, ox, true)) return fail();
        // The HUD of b is marked in a's buffer too, shifted by the difference of the wide offsets
        // to land in a's coordinates.
        if (b >= 0 && s_fg_l[b].valid && !rp_hud_walk(b, ox + float(s_fg_l[b].wide_off - s_fg_l[a].wide_off), false))
            return fail();
        rp_draw_tags(s_rp_zfbo, 2 * w, 2 * h);
        s_rp_zn = s_rp_vn / 5;
        s_rp_key = key;
        s_rp_t_z = double(rt_now_ns() - tz0) * 1e-6;
    }
    // 7. b's tags.
    bool use_b = false;
    // Near phase 1 the second warp is skipped. Equal wide offsets are required because one ox
    // serves both lists.
    if (t < 0.999 && sb >= 0 && s_fg_l[b].valid && s_fg_l[b].wide_off == s_fg_l[a].wide_off) {
        // Adding 1 keeps small inputs away from 0, the value that stands for no contents; the
        // factor 8 leaves room for the list number below a's key.
        const u32 key2 = u32(b) + 8 * key + 1;
        if (key2 == s_rp_key2 && s_rp_zw2 == 2 * w && s_rp_zh2 == 2 * h) {
            use_b = true;
        } else if (s_fg_list[b].prim_of && rp_grow(&s_rp_vm, &s_rp_vmcap, u64(pa.count) * 3 + 1, 1024)) {
            s_rp_vmn = 0;
            for (u32 i = 0; i < pa.count; ++i)
                for (int k = 0; k < 3; ++k)
                    if (pa.items[i].keys[k])
                        s_rp_vm[s_rp_vmn++] = RpKey{pa.items[i].keys[k], s_fg_places[i * 3 + k].cls,
                                                    s_fg_places[i * 3 + k].view};
            // The sort is required by the binary search in rp_classify_b.
            std::qsort(s_rp_vm, s_rp_vmn, sizeof(RpKey), rp_vm_cmp);
            bool ready = s_rp_zw2 == 2 * w && s_rp_zh2 == 2 * h && s_rp_zfbo2;
            if (!ready) {
                ready = rp_make_tags(&s_rp_zfbo2, &s_rp_ztex2, &s_rp_zrb2, 2 * w, 2 * h);
                s_rp_zw2 = ready ? 2 * w : 0, s_rp_zh2 = ready ? 2 * h : 0;
                if (!ready) s_rp_key2 = 0;
            }
            if (ready) {
                const FgPrimList &pb = s_fg_list[b].prims;
                // Kept local: s_rp_pzs_last belongs to a.
                const float pzs = rp_pz_scale(&pb);
                s_rp_vn = 0;
                // If the walk fails, use_b stays false and the frame goes on with a's warp only.
                if (rp_walk(b, ox, [&](u32 i, int *view, float iz[3]) {
                        return rp_classify_b(pb.items[i], pzs, view, iz);
                    })) {
                    rp_draw_tags(s_rp_zfbo2, 2 * w, 2 * h);
                    s_rp_key2 = key2;
                    use_b = true;
                }
            }
        }
    }
    // 8. Warp matrices.
    const u64 tw0 = rt_now_ns();
    float Ma[48], Mb[48];
    rp_warp_matrices(Ma, false, t);
    if (use_b) {
        rp_warp_matrices(Mb, true, t);
        ++s_rp_older_frames;
    }
    // 9. Warp.
    GLint unit_tex[2];
    // The texture bindings of units 1 and 2 are read before the passes replace them and put back
    // in step 11.
    p_glActiveTexture(GL_TEXTURE1);
    p_glGetIntegerv(GL_TEXTURE_BINDING_2D, &unit_tex[0]);
    p_glActiveTexture(GL_TEXTURE2);
    p_glGetIntegerv(GL_TEXTURE_BINDING_2D, &unit_tex[1]);
    p_glBindFramebuffer(GL_FRAMEBUFFER, dst_fbo);
    p_glViewport(x0 * S, y0 * S, w * S, h * S);
    p_glScissor(x0 * S, y0 * S, w * S, h * S);
    // The clear affects only the target rectangle this way, leaving the rest of dst_fbo alone.
    p_glEnable(GL_SCISSOR_TEST);
    p_glClearDepth(1.0);
    p_glClearStencil(0);
    p_glDepthMask(GL_TRUE);
    p_glStencilMask(0xFF);
    p_glClear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    p_glEnable(GL_DEPTH_TEST);
    p_glDepthFunc(GL_LESS);
    p_glEnable(GL_STENCIL_TEST);
    // Sets the stencil to 1 wherever a warped pixel lands, so the remaining zeros are exactly the
    // holes. dst_fbo needs depth and stencil buffers for this.
    const auto first = [&](GLuint src, GLuint z, const float *M) {
        p_glStencilFunc(GL_ALWAYS, 1, 0xFF);
        p_glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
        rp_warp_pass(src, z, M, w, h, ox, S);
    };
    // Fills only the holes the first warp left. Depth is cleared so this image sorts against
    // itself, and the stencil is kept unchanged.
    const auto second = [&](GLuint src, GLuint z, const float *M) {
        p_glClear(GL_DEPTH_BUFFER_BIT);
        p_glStencilFunc(GL_EQUAL, 0, 0xFF);
        p_glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
        rp_warp_pass(src, z, M, w, h, ox, S);
    };
    // The frame nearer in time is warped first and the other fills in. With both available and t
    // at or below 0.001 nothing is warped, and the baseline image of b serves as the warp result.
    if (!use_b) {
        first(s_rp_ls_tex[sa], s_rp_ztex, Ma);
    } else if (t >= 0.5) {
        first(s_rp_ls_tex[sa], s_rp_ztex, Ma);
        second(s_rp_ls_tex[sb], s_rp_ztex2, Mb);
    } else if (t > 0.001) {
        first(s_rp_ls_tex[sb], s_rp_ztex2, Mb);
        second(s_rp_ls_tex[sa], s_rp_ztex, Ma);
    }
    // 10. Resolve.
    p_glDisable(GL_STENCIL_TEST);
    p_glClear(GL_DEPTH_BUFFER_BIT);
    p_glDepthFunc(GL_LEQUAL);
    // In the first half image and tags switch to b together, so flat pixels come from the nearer
    // frame. The other-frame input is then off, because the source already is b.
    const bool resolve_b = use_b && t < 0.5;
    p_glUseProgram(s_rp_rprog);
    p_glUniform1i(s_rpr_src, 0);
    p_glUniform1i(s_rpr_z, 1);
    p_glUniform1i(s_rpr_prev, 2);
    p_glUniform1i(s_rpr_has_prev, sb >= 0 && !resolve_b && !s_rp_noprev ? 1 : 0);
    p_glUniform2f(s_rpr_org, float(x0 * S), float(y0 * S));
    p_glUniform2f(s_rpr_srcorg, 0, 0);
    p_glUniform1f(s_rpr_S, float(S));
    p_glUniform2f(s_rpr_zsize, float(2 * w), float(2 * h));
    p_glUniform1i(s_rpr_dbg, s_rp_dbg);
    p_glActiveTexture(GL_TEXTURE2);
    // Without an image of b the unit gets a's, so the sampler still has a valid texture; the flag
    // above keeps it from being read.
    p_glBindTexture(GL_TEXTURE_2D, sb >= 0 ? s_rp_ls_tex[sb] : s_rp_ls_tex[sa]);
    p_glActiveTexture(GL_TEXTURE1);
    p_glBindTexture(GL_TEXTURE_2D, resolve_b ? s_rp_ztex2 : s_rp_ztex);
    p_glActiveTexture(GL_TEXTURE0);
    p_glBindTexture(GL_TEXTURE_2D, resolve_b ? s_rp_ls_tex[sb] : s_rp_ls_tex[sa]);
    p_glBindVertexArray(s_rp_evao);
    p_glDrawArrays(GL_TRIANGLES, 0, 3);
    // Measures the time spent issuing steps 8 to 10, in milliseconds; the GPU may still be working
    // on them.
    s_rp_t_w = double(rt_now_ns() - tw0) * 1e-6;
    // 11. Restore.
    p_glDisable(GL_DEPTH_TEST);
    p_glDepthFunc(GL_LESS);
    p_glActiveTexture(GL_TEXTURE1);
    p_glBindTexture(GL_TEXTURE_2D, GLuint(unit_tex[0]));
    p_glActiveTexture(GL_TEXTURE2);
    p_glBindTexture(GL_TEXTURE_2D, GLuint(unit_tex[1]));
    p_glActiveTexture(GL_TEXTURE0);
    p_glBindVertexArray(0);
    p_glUseProgram(0);
    // restore only switches tests on again, so the scissor test has to be off here or it would
    // stay on for a caller that had it off.
    p_glDisable(GL_SCISSOR_TEST);
    restore();
    ++s_rp_frames;
    return 1;
}

// Reads back one tag texel as inverse depth, tag, view and coverage. Coordinates are tag texels,
// twice the display resolution: display pixel (10, 5) starts at (20, 10). Returns 0 and leaves out
// untouched when the buffer does not exist or the point lies outside it. Reading into memory waits
// for pending drawing.
int rp_tag_texel(int list_b, int x, int y, float out[4]) {
    const GLuint fbo = list_b ? s_rp_zfbo2 : s_rp_zfbo;
    const int w = list_b ? s_rp_zw2 : s_rp_zw, h = list_b ? s_rp_zh2 : s_rp_zh;
    if (!fbo || x < 0 || y < 0 || x >= w || y >= h) return 0;
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    p_glReadPixels(x, y, 1, 1, GL_RGBA, GL_FLOAT, out);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return 1;
}
