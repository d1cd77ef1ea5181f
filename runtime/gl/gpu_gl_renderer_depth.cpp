// PGXP depth buffering and seam widening. Precise triangles carry the GTE's
// SZ per vertex: opaque ones far enough away are drawn against a depth
// buffer so that surfaces the guest sorted wrongly stay hidden, and at high
// internal scale triangles can be widened a little so the hairline cracks
// between neighbours close.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include <fmt/core.h>

#include "gl_internal.h"
#include "plat_path.h"

// Average SZ of the previous depth-tested triangle, which depth_before_tri compares with the next
// one.
float s_depth_last_avg = 0.0f;
u64 s_depth_tris = 0, s_depth_clears = 0, s_seam_tris = 0, s_depth_clear_reason[5] = {};

namespace {

// Filled on first use by pgxp_env and again by each pgxp_env_reload.
GlPgxpEnv g_pgxp_env{};
bool g_pgxp_env_read = false;

std::FILE *g_log = nullptr;
// Name of the file whose presence turns the log on; empty when there is no log.
std::string g_log_switch;

// Unset and empty variables give the fallback. Text that does not start with a number gives 0, as
// atof does.
float env_float(const char *name, float fallback) {
    const char *text = std::getenv(name);
    if (!text || !*text) return fallback;
    return float(std::atof(text));
}

}  // namespace

// The reference stays valid, but a reload changes the values behind it.
const GlPgxpEnv &pgxp_env() {
    if (!g_pgxp_env_read) pgxp_env_reload();
    return g_pgxp_env;
}

void pgxp_env_reload() {
    g_pgxp_env_read = true;
    g_pgxp_env.near_z = env_float("PSX_PGXP_DEPTH_NEAR", 1024.0f);
    g_pgxp_env.tol = std::clamp(env_float("PSX_PGXP_DEPTH_TOL", 0.02f), 0.0f, 0.5f);
    g_pgxp_env.seam_px = std::max(env_float("PSX_PGXP_SEAM_PX", 1.0f), 0.0f);
    g_pgxp_env.log_path.clear();
    g_log_switch.clear();
    if (const char *path = std::getenv("PSX_PGXP_TRI_LOG"); path && *path) {
        // The log and its switch are used whole, or there is no log.
        const std::string on = std::string(path) + ".on";
        // The switch name is the longer of the two, so it is the one checked. If it is refused,
        // both names stay empty and pgxp_tri_log returns null.
        if (const std::string problem = plat_path_problem(on); !problem.empty()) {
            std::fputs(fmt::format("vexilcast: {}: no triangle log: {}\n", on, problem).c_str(), stderr);
        } else {
            g_pgxp_env.log_path = path;
            g_log_switch = on;
        }
    }
    // An open log may belong to the old path. Closing it makes pgxp_tri_log open the new one when
    // next asked.
    if (g_log) {
        std::fclose(g_log);
        g_log = nullptr;
    }
}

// ---- Depth judgement and the clear rule

int pgxp_tri_depth_mode(int semi) {
    // Mode 1 needs an opaque triangle (semi below 0) with valid precise positions and SZ. The
    // nearest corner decides: with the default limit of 1024, SZ values 1000, 2000 and 3000 give
    // 0.
    if (!s_pgxp_depth || semi >= 0 || !s_pc_valid || !s_pz_valid) return 0;
    return std::min({s_pz[0], s_pz[1], s_pz[2]}) >= pgxp_env().near_z ? 1 : 0;
}

// Nothing is drawn here. The request waits for the next depth_before_tri, and a later request
// replaces the reason of an earlier one.
void pgxp_depth_request_clear(int reason) {
    s_depth_need_clear = 1;
    s_depth_need_reason = reason;
}

namespace {

// The clear is drawn as an ordinary flat batch, so it stays in order with the triangles around it.
// Waiting batches are sent first, since they must be tested against the old depth and the
// rectangle reuses the flat vertex buffer.
void depth_clear(int reason) {
    s_depth_need_clear = 0;
    gl_break_flat(4533);
    gl_break_textured(4534);
    // A rectangle at the far plane over the drawing area and well beyond
    // it, so widescreen margins are cleared too.
    const float x0 = float(s_area_x1 - 1024), x1 = float(s_area_x2 + 1 + 1024);
    // For an area from 0 to 319 the rectangle runs from x -1024 to 1344, while y stays within the
    // area.
    const float y0 = float(s_area_y1), y1 = float(s_area_y2 + 1);
    const GlFlatVertex corners[6] = {{x0, y0, 0, 0, 0, -1.0f}, {x1, y0, 0, 0, 0, -1.0f}, {x0, y1, 0, 0, 0, -1.0f},
                                     {x1, y0, 0, 0, 0, -1.0f}, {x0, y1, 0, 0, 0, -1.0f}, {x1, y1, 0, 0, 0, -1.0f}};
    std::copy(corners, corners + 6, s_fb);
    s_fb_n = 6;
    s_fbl_n = 0;
    s_fb_mode = GL_FB_TRIANGLES;
    s_fb_semi = -1;
    s_fb_mask = s_mask_set;
    s_fb_gate = 0;
    // Mode 2, as in depth_apply_ex: depth is written without a comparison and colour is left
    // alone.
    s_fb_depth = 2;
    s_fb_b3d = 0;
    gl_break_flat(4545);
    ++s_depth_clears;
    // Reasons outside 0 to 4 are counted in the nearest slot, which keeps the index inside the
    // array.
    ++s_depth_clear_reason[std::clamp(reason, 0, 4)];
    if (std::FILE *log = pgxp_tri_log()) std::fputs("C\n", log);
}

}  // namespace

// To be called before a depth-tested triangle joins a batch, because it may clear the buffer. A
// jump away from the viewer of at least the threshold starts a new layer: with 5000, going from
// 2000 to 9000 clears, while 9000 to 2000 does not. Only neighbouring triangles are compared, so a
// slow drift does not trigger it. A clear for a jump also settles a waiting request.
float depth_before_tri() {
    const float avg = (s_pz[0] + s_pz[1] + s_pz[2]) * 0.33333334f;
    const float threshold = s_pgxp_depth_threshold;
    if (s_depth_used && threshold > 0.0f && avg - s_depth_last_avg >= threshold)
        depth_clear(3);
    else if (s_depth_need_clear)
        depth_clear(s_depth_need_reason);
    s_depth_last_avg = avg;
    ++s_depth_tris;
    s_depth_used = 1;
    return avg;
}

// ---- Depth codes

float tex_depth_code(float z, int cp) {
    // One float carries both the SZ and the cp flag, in ranges that do not meet. 1 means no usable
    // depth. Up to 65535 the code is negative: SZ 1000 gives -1000, or -66536 with cp.
    if (z <= 0.0f) return 1.0f;
    if (z <= 65535.0f) return -(z + (cp ? 65536.0f : 0.0f));
    // Larger values stay positive and hide the flag in the lowest three mantissa bits. SZ 100000
    // becomes 100002, or 100002.015625 with cp, so the depth loses very little.
    const float shifted = z + 2.0f;
    u32 bits = 0;
    std::memcpy(&bits, &shifted, sizeof bits);
    bits = (bits & ~7u) | (cp ? 2u : 0u);
    float code = 0.0f;
    std::memcpy(&code, &bits, sizeof code);
    return code;
}

// ---- GL state of the depth passes

void depth_apply_ex(int mode, int textured) {
    // Mode 1 tests with the tolerance as bias but writes no depth, so triangles of one batch do
    // not hide each other. The uniform goes to the current program, which must match the textured
    // argument. Mode 0 changes nothing.
    if (mode == 1) {
        p_glEnable(GL_DEPTH_TEST);
        p_glDepthMask(GL_FALSE);
        p_glDepthFunc(GL_LEQUAL);
        p_glUniform1f(textured ? s_tex_uZbias : s_geo_uZbias, pgxp_env().tol);
    } else if (mode == 2) {
        p_glEnable(GL_DEPTH_TEST);
        p_glDepthMask(GL_TRUE);
        p_glDepthFunc(GL_ALWAYS);
        p_glDisable(GL_STENCIL_TEST);
        p_glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    }
}

// Must follow the batch's draw with its program, vertex array and depth function still set,
// because mode 1 draws the same vertices again. Pass the mode given to depth_apply_ex.
void depth_restore_ex(int mode, int textured, int count) {
    if (mode == 1) {
        // The colour pass tested against earlier batches only; now the
        // batch's own exact depth is laid down.
        p_glUniform1f(textured ? s_tex_uZbias : s_geo_uZbias, 0.0f);
        GLboolean stencil = GL_FALSE, blend = GL_FALSE;
        GLint value = 0;
        // Stencil and blend differ between batches, so their state is read back and restored
        // rather than assumed.
        p_glGetIntegerv(GL_STENCIL_TEST, &value);
        stencil = value ? GL_TRUE : GL_FALSE;
        p_glGetIntegerv(GL_BLEND, &value);
        blend = value ? GL_TRUE : GL_FALSE;
        p_glDisable(GL_STENCIL_TEST);
        p_glDisable(GL_BLEND);
        p_glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        p_glDepthMask(GL_TRUE);
        if (textured) p_glUniform1i(s_uSemipass, 0);
        p_glDrawArrays(GL_TRIANGLES, 0, count);
        p_glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        if (stencil) p_glEnable(GL_STENCIL_TEST);
        if (blend) p_glEnable(GL_BLEND);
        // The depth mask stays open because glClear obeys it too.
        p_glDepthMask(GL_TRUE);
        p_glDisable(GL_DEPTH_TEST);
    } else if (mode == 2) {
        p_glDepthMask(GL_TRUE);
        p_glDisable(GL_DEPTH_TEST);
        p_glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    }
}

// ---- Seam widening

float pgxp_seam_width() {
    // The width is in native pixels. Setting 1 asks for a width in output pixels: the default 1 at
    // scale 4 gives 0.25. Setting 2 is half a native pixel at any scale above 1.
    if (s_out_scale <= 1) return 0.0f;
    if (s_pgxp_seam == 1) return pgxp_env().seam_px / float(s_out_scale);
    if (s_pgxp_seam == 2) return 0.5f;
    return 0.0f;
}

// Moves each edge outward by width and gives, for each new corner, its weights over the three old
// ones. Returns 0 for a triangle with almost no area or a tiny edge, leaving the corners and
// weights untouched.
int seam_expand(float xs[3], float ys[3], float width, float weights[9]) {
    const double area2 = double(xs[1] - xs[0]) * (ys[2] - ys[0]) - double(xs[2] - xs[0]) * (ys[1] - ys[0]);
    if (std::fabs(area2) < 0.0001) return 0;
    // The sign of the area tells the winding, so the normals point outward for either order of
    // corners.
    const double sign = area2 > 0 ? 1.0 : -1.0;
    double nx[3], ny[3];  // outward normal of the edge from corner i to i + 1
    for (int i = 0; i < 3; ++i) {
        const int j = (i + 1) % 3;
        const double dx = double(xs[j]) - xs[i], dy = double(ys[j]) - ys[i];
        const double length = std::sqrt(dx * dx + dy * dy);
        if (length < 0.00001) return 0;
        nx[i] = sign * dy / length;
        ny[i] = -sign * dx / length;
    }
    double out_x[3], out_y[3];
    for (int i = 0; i < 3; ++i) {
        const int a = (i + 2) % 3, b = i;  // the edges that meet at corner i
        // Dividing the sum of two unit normals by 1 + dot gives the point one unit outside both
        // edges. At a right angle dot is 0 and the corner moves by 1 along each normal. Below 0.25
        // that move would exceed about 2.83 widths.
        const double dot = nx[a] * nx[b] + ny[a] * ny[b];
        double ox = nx[a] + nx[b], oy = ny[a] + ny[b];
        if (1.0 + dot < 0.25) {
            // A sharp corner would shoot far out: move it at most twice the width.
            const double length = std::sqrt(ox * ox + oy * oy);
            if (length > 0.000001) {
                ox *= 2.0 / length;
                oy *= 2.0 / length;
            }
        } else {
            ox /= 1.0 + dot;
            oy /= 1.0 + dot;
        }
        out_x[i] = xs[i] + ox * width;
        out_y[i] = ys[i] + oy * width;
    }
    for (int i = 0; i < 3; ++i) {
        // Barycentric coordinates of the new corner in the old triangle.
        const double px = out_x[i], py = out_y[i];
        // The new corner lies outside the old triangle, so weights may be negative but add up to
        // 1. For (0,0), (4,0), (0,4) and width 1, corner 0 moves to (-1,-1) with weights 1.5,
        // -0.25 and -0.25.
        const double l1 = ((px - xs[0]) * (ys[2] - ys[0]) - (xs[2] - xs[0]) * (py - ys[0])) / area2;
        const double l2 = ((xs[1] - xs[0]) * (py - ys[0]) - (px - xs[0]) * (ys[1] - ys[0])) / area2;
        weights[3 * i] = float(1.0 - l1 - l2);
        weights[3 * i + 1] = float(l1);
        weights[3 * i + 2] = float(l2);
    }
    // Written back last, since the weights above need the old corners.
    for (int i = 0; i < 3; ++i) {
        xs[i] = float(out_x[i]);
        ys[i] = float(out_y[i]);
    }
    ++s_seam_tris;
    return 1;
}

// Extends three consecutive floats per vertex to the new corners; stride counts floats, not bytes.
// With q the weights are perspective-correct, without it they are linear.
void seam_attr(const float weights[9], float *attributes, int stride, const float *q) {
    float old[3][3];
    for (int k = 0; k < 3; ++k)
        for (int c = 0; c < 3; ++c) old[k][c] = attributes[k * stride + c];
    for (int i = 0; i < 3; ++i) {
        const float *l = weights + 3 * i;
        float sum_w = 0.0f;
        float acc[3] = {};
        for (int k = 0; k < 3; ++k) {
            const float w = q ? l[k] * q[k] : l[k];
            sum_w += w;
            for (int c = 0; c < 3; ++c) acc[c] += w * old[k][c];
        }
        for (int c = 0; c < 3; ++c) {
            float value = acc[c];
            if (q) {
                // Weights of mixed sign can nearly cancel. The linear result then stands in for a
                // division by almost zero.
                if (std::fabs(sum_w) > 1e-12f) {
                    value /= sum_w;
                } else {
                    value = 0.0f;
                    for (int k = 0; k < 3; ++k) value += l[k] * old[k][c];
                }
            }
            attributes[i * stride + c] = value;
        }
    }
}

void seam_sz(const float weights[9], float z[3]) {
    const float largest = std::max({z[0], z[1], z[2]});
    // A triangle within 65535 stays within it after widening, so tex_depth_code keeps using the
    // same kind of code for it.
    const float cap = largest > 65535.0f ? 2147483648.0f : 65535.0f;
    float out[3];
    for (int i = 0; i < 3; ++i) {
        double sum = 0.0;
        // 1/SZ is linear on the screen, SZ is not. Weights 1.5, -0.25 and -0.25 over 1000, 2000
        // and 2000 give 1/0.00125, which is 800. If the sum is not clearly positive, the old value
        // stays.
        for (int k = 0; k < 3; ++k) sum += double(weights[3 * i + k]) / z[k];
        const float value = sum > 1e-9 ? float(1.0 / sum) : z[i];
        out[i] = std::clamp(value, 1.0f, cap);
    }
    std::copy(out, out + 3, z);
}

namespace {

// Texel coordinates of the new corners, perspective-weighted when q is valid.
void seam_uv(const float weights[9], GlTexVertex v[3], const float *q) {
    // The old coordinates are saved because the loop below overwrites them corner by corner.
    float old_u[3], old_v[3];
    for (int k = 0; k < 3; ++k) {
        old_u[k] = v[k].u;
        old_v[k] = v[k].v;
    }
    for (int i = 0; i < 3; ++i) {
        const float *l = weights + 3 * i;
        double plain_u = 0, plain_v = 0, sum_q = 0, acc_u = 0, acc_v = 0;
        for (int k = 0; k < 3; ++k) {
            plain_u += l[k] * old_u[k];
            plain_v += l[k] * old_v[k];
            if (q) {
                sum_q += double(l[k]) * q[k];
                acc_u += double(l[k]) * q[k] * old_u[k];
                acc_v += double(l[k]) * q[k] * old_v[k];
            }
        }
        if (q && sum_q > 1e-12) {
            v[i].u = float(acc_u / sum_q);
            v[i].v = float(acc_v / sum_q);
        } else {
            v[i].u = float(plain_u);
            v[i].v = float(plain_v);
        }
    }
}

}  // namespace

// Takes a textured triangle after its vertices are filled in. Only depth-tested triangles are
// widened, and the depth code is stored afterwards so that it describes the moved corners.
void pgxp_finish_textured(GlTexVertex v[3], int depth_mode, int semi) {
    const int precise = s_pc_valid && !s_prim_rect;
    const int with_z = precise && s_pz_valid;
    float z[3] = {s_pz[0], s_pz[1], s_pz[2]};
    if (depth_mode == 1 && s_pgxp_seam) {
        const float width = pgxp_seam_width();
        float xs[3] = {v[0].x, v[1].x, v[2].x}, ys[3] = {v[0].y, v[1].y, v[2].y};
        float weights[9];
        if (width > 0.0f && seam_expand(xs, ys, width, weights)) {
            const bool persp = s_pq_valid && !s_prim_rect;
            const float q[3] = {v[0].q, v[1].q, v[2].q};
            seam_uv(weights, v, persp ? q : nullptr);
            const float inv_z[3] = {1.0f / z[0], 1.0f / z[1], 1.0f / z[2]};
            // Colours follow perspective only when that is switched on. Without a valid q, 1/SZ
            // takes its place.
            const float *colour_q = s_pgxp_cpersp ? (persp ? q : inv_z) : nullptr;
            seam_attr(weights, &v[0].r, int(sizeof(GlTexVertex) / sizeof(float)), colour_q);
            if (persp) {
                for (int i = 0; i < 3; ++i) {
                    float sum = 0.0f;
                    // q is itself linear on the screen, so the plain weighted sum is right. It is
                    // taken from the copy, because v[i].q changes during the loop.
                    for (int k = 0; k < 3; ++k) sum += weights[3 * i + k] * q[k];
                    if (sum > 1e-9f) v[i].q = sum;
                }
            }
            seam_sz(weights, z);
            for (int i = 0; i < 3; ++i) {
                v[i].x = xs[i];
                v[i].y = ys[i];
            }
        }
    }
    // From here the a field carries the depth code. Without valid SZ it keeps its earlier value.
    if (with_z)
        for (int i = 0; i < 3; ++i) v[i].a = tex_depth_code(z[i], s_pgxp_cpersp);
    if (pgxp_tri_log()) {
        const float xs[3] = {v[0].x, v[1].x, v[2].x}, ys[3] = {v[0].y, v[1].y, v[2].y};
        // The log shows the widened SZ the vertices carry.
        const float saved[3] = {s_pz[0], s_pz[1], s_pz[2]};
        // pgxp_log_triangle reads the shared s_pz, so the widened values are put there for the
        // call and the guest's are restored after it.
        std::copy(z, z + 3, s_pz);
        pgxp_log_triangle('T', depth_mode, semi, xs, ys);
        std::copy(saved, saved + 3, s_pz);
    }
}

// ---- The triangle log

std::FILE *pgxp_tri_log() {
    // The switch file is looked for on each call, so creating or removing it starts or stops the
    // log during play. The stream belongs to this file and callers must not close it. Null means
    // no logging, also when the open fails; the next call tries again.
    const GlPgxpEnv &env = pgxp_env();
    if (env.log_path.empty()) return nullptr;
    std::error_code error;
    if (!std::filesystem::exists(g_log_switch, error)) {
        if (g_log) {
            std::fclose(g_log);
            g_log = nullptr;
        }
        return nullptr;
    }
    // Append mode lets a log that was switched off and on continue in the same file.
    if (!g_log) g_log = std::fopen(env.log_path.c_str(), "a");
    return g_log;
}

// One line per triangle: letter, depth mode, semi, SZ validity, three corners as x y z, then the
// drawing area. Corners without valid SZ print 0.0 for z.
void pgxp_log_triangle(char letter, int depth_mode, int semi, const float xs[3], const float ys[3]) {
    std::FILE *log = pgxp_tri_log();
    if (!log) return;
    const int z_valid = s_pz_valid ? 1 : 0;
    std::fprintf(log, "%c %d %d %d", letter, depth_mode, semi, z_valid);
    for (int i = 0; i < 3; ++i) std::fprintf(log, " %.3f %.3f %.1f", xs[i], ys[i], z_valid ? s_pz[i] : 0.0f);
    std::fprintf(log, " area %d %d %d %d\n", s_area_x1, s_area_y1, s_area_x2, s_area_y2);
}
