/*
 * Builds the pointer line in the weapon view, finds where it meets the level, and writes it to the
 * GPU port as a line and an optional square. vr_laser_draw_frame takes the line back through the
 * eye and the cached game camera into level space, casts a ray there against boxes or triangles,
 * and brings the hit forward again as the line's far end. Both ray casts share one tree walk, in
 * which each hit shortens the ray for the boxes still to come. The camera cache must be valid for
 * the ray to be cast; without it the line is drawn at full range and without a dot.
 */
#include "vr_laser.h"

#include <cmath>

#include "mod_services.h"
#include "vr_geometry_math.h"

namespace vr_laser_impl {

void mul(const double m[9], const double v[3], double out[3]) {
    for (int i = 0; i < 3; ++i) out[i] = m[3 * i] * v[0] + m[3 * i + 1] * v[1] + m[3 * i + 2] * v[2];
}
// Multiplies by the transpose, which undoes mul when m is a pure rotation.
void mul_t(const double m[9], const double v[3], double out[3]) {
    for (int i = 0; i < 3; ++i) out[i] = m[i] * v[0] + m[3 + i] * v[1] + m[6 + i] * v[2];
}
double dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
void cross(const double a[3], const double b[3], double out[3]) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

// One tree walk; at a leaf entered beyond 0.001, leaf(n, t_enter, &max) may lower max.
template <typename Leaf>
int walk(u32 root, const double o[3], const double u[3], double max_t, Leaf leaf, double *out_t) {
    if (!(max_t > 0)) return 0;
    int hit = 0;
    const int walked = vr_walk_tree(root, [&](u32 n) {
        s16 box[6];
        if (!vr_read_node_box(n, box)) return -1;
        double t;
        // max_t is the nearest hit so far, so boxes that begin beyond it are skipped with their
        // subtrees.
        if (!psx_vr_ray_box(o, u, box, 0.0, max_t, &t)) return 0;
        if (vr_node_is_inner(n)) return 1;
        if (t > 0.001) {
            const int r = leaf(n, t, &max_t);
            if (r < 0) return -1;
            hit |= r;
        }
        return 0;
    });
    // An abandoned walk reports no hit, even if a leaf had already been struck.
    if (!walked) return 0;
    if (hit) *out_t = max_t;
    return hit;
}

bool read_vertex(u32 array, u32 index, double out[3]) {
    const u32 at = array + 8u * index;
    // The first comparison catches an address that wrapped past 32 bits.
    if (at < array || !vr_ram_below(at, kVrObjectLimit - 4u)) return false;  // its last byte at most the limit
    for (int i = 0; i < 3; ++i) out[i] = static_cast<s16>(psx_mod_read_half(at + 2u * i));
    return true;
}

}  // namespace vr_laser_impl
using namespace vr_laser_impl;

int vr_laser_project(const VrLaserFrame *frame, const double p[3], double *out_x, double *out_y) {
    // Points at or behind depth 1 have no usable projection; the negated comparison also refuses
    // NaN.
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]) || !(p[2] > 1.0)) return 0;
    // Adding in double keeps the sum of two large 16.16 values from overflowing 32 bits.
    double x = frame->ofx + static_cast<double>(frame->offset_x) + frame->scale_x * p[0] / p[2];
    double y = frame->ofy + static_cast<double>(frame->offset_y) + frame->scale_y * p[1] / p[2];
    // A nonzero view_h rescales the whole position, offsets included, by h / view_h: h 200 with
    // view_h 400 halves x and y.
    if (frame->view_h != 0) {
        if (frame->h == 0) return 0;
        x *= static_cast<double>(frame->h) / frame->view_h;
        y *= static_cast<double>(frame->h) / frame->view_h;
    }
    *out_x = x / 65536.0;
    *out_y = y / 65536.0;
    return 1;
}

int vr_laser_clip(double x0, double y0, double x1, double y1, double out[4]) {
    // lo and hi are fractions along the segment that each bound narrows. From x = 0 to 2046 the
    // bound 1023 gives t = 0.5 on the way out, so hi becomes 0.5 and the line ends at x = 1023.
    double lo = 0.0, hi = 1.0;
    const double d[2] = {x1 - x0, y1 - y0}, s[2] = {x0, y0};
    for (int axis = 0; axis < 2; ++axis) {
        for (double bound : {-1023.0, 1023.0}) {
            if (d[axis] == 0) {
                if ((bound < 0 && s[axis] < bound) || (bound > 0 && s[axis] > bound)) return 0;
                continue;
            }
            const double t = (bound - s[axis]) / d[axis];
            // A rising coordinate enters at the lower bound and leaves at the upper one; a falling
            // coordinate does the reverse.
            const bool entering = (bound < 0) == (d[axis] > 0);
            if (entering) lo = std::fmax(lo, t);
            else hi = std::fmin(hi, t);
        }
    }
    if (!(hi > lo)) return 0;
    out[0] = x0 + lo * d[0];
    out[1] = y0 + lo * d[1];
    out[2] = x0 + hi * d[0];
    out[3] = y0 + hi * d[1];
    return 1;
}

int vr_laser_triangle(const double o[3], const double u[3], const double c0[3], const double c1[3],
                      const double c2[3], double max_t, double *out_t) {
    double e1[3], e2[3], p[3], s[3], q[3];
    for (int i = 0; i < 3; ++i) {
        e1[i] = c1[i] - c0[i];
        e2[i] = c2[i] - c0[i];
        s[i] = o[i] - c0[i];
    }
    cross(u, e2, p);
    const double det = dot(e1, p);
    // A determinant near zero means a ray parallel to the triangle's plane or a triangle without
    // area. Its sign is not tested, so both faces can be hit.
    if (std::fabs(det) < 1e-9) return 0;
    // a and b are the hit's weights along the two edges; the point is inside when neither is
    // negative and their sum is at most 1.
    const double a = dot(s, p) / det;
    if (!(a >= 0 && a <= 1)) return 0;
    cross(s, e1, q);
    const double b = dot(u, q) / det;
    if (!(b >= 0 && a + b <= 1)) return 0;
    const double t = dot(e2, q) / det;
    if (!(t > 0.001 && t <= max_t)) return 0;
    *out_t = t;
    return 1;
}

int vr_laser_ray_boxes(u32 root, const double o[3], const double u[3], double max_t, double *out_t) {
    return walk(
        root, o, u, max_t,
        [](u32, double t, double *max) {
            *max = t;
            return 1;
        },
        out_t);
}

int vr_laser_ray_triangles(const double o[3], const double u[3], double max_t, double *out_t) {
    const u32 objects = psx_mod_read_word(kVrCollisionCount);
    if (objects < 1 || objects > 8) return 0;
    int hit = 0;
    double best = max_t;
    for (u32 k = 0; k < objects; ++k) {
        const u32 slot = kVrCollisionSlots + 176u * k;
        const u32 model = psx_mod_read_word(slot);
        const u32 vertices = psx_mod_read_word(slot + 0x24);
        if (!vr_ram_below(model, kVrObjectLimit) || !vr_ram_below(vertices, kVrObjectLimit)) continue;
        const u32 root = psx_mod_read_word(model + 0x14);
        if (root == 0 || (root & 3u) != 0) continue;
        auto leaf = [&](u32 n, double, double *max) {
            // The word that marks a node as a leaf when above 0 is also its triangle count.
            const u32 count = psx_mod_read_word(n + 0x0C);
            const u32 triangles = psx_mod_read_word(n + 0x18);
            // The count is limited first, so 16 * count is at most 65536 and the end address
            // cannot wrap.
            if (count > 4096 || !vr_ram_below(triangles, kVrObjectLimit) || triangles + 16u * count > kVrObjectLimit)
                return -1;
            int found = 0;
            for (u32 i = 0; i < count; ++i) {
                // Each triangle takes 16 bytes and names its vertices by 16-bit index: two in the
                // first word, the third in the low half of the second. A first word of 0x00050002
                // means vertex 2, then vertex 5.
                const u32 w0 = psx_mod_read_word(triangles + 16u * i);
                const u32 w1 = psx_mod_read_word(triangles + 16u * i + 4u);
                double c[3][3];
                if (!read_vertex(vertices, w0 & 0xFFFFu, c[0]) || !read_vertex(vertices, w0 >> 16, c[1]) ||
                    !read_vertex(vertices, w1 & 0xFFFFu, c[2]))
                    return -1;
                double t;
                if (vr_laser_triangle(o, u, c[0], c[1], c[2], *max, &t)) {
                    *max = t;
                    found = 1;
                }
            }
            return found;
        };
        double t;
        // A walk that gives up loses only this object's hit; the other objects still compete for
        // the nearest.
        if (walk(root, o, u, max_t, leaf, &t) && t < best) {
            best = t;
            hit = 1;
        }
    }
    if (hit) *out_t = best;
    return hit;
}

int vr_laser_draw_frame(const VrLaserFrame *frame, const VrLaserOptions *options, const VrLaserScene *scene) {
    if (!options->on || !frame->valid) return 0;
    double axis[3] = {0, 0, 0};
    if (options->axis < 0 || options->axis > 2) return 0;
    axis[options->axis] = options->sign;
    double d[3], base[3], muzzle[3];
    mul(frame->matrix, axis, d);
    for (int i = 0; i < 3; ++i) muzzle[i] = options->muzzle[i] * frame->scale;
    mul(frame->matrix, muzzle, base);
    // Converts meters to weapon-view units. The far end is measured from the near end, so it lies
    // gap plus range from the muzzle.
    const double k = scene->units_per_meter * scene->weapon_projection_scale;
    double near_p[3], far_p[3];
    for (int i = 0; i < 3; ++i) {
        base[i] += frame->origin[i];
        near_p[i] = base[i] + options->gap_m * k * d[i];
        far_p[i] = near_p[i] + options->range_m * k * d[i];
    }
    bool dot_on = false;
    if (options->ray_test && scene->level_root != 0 && scene->camera && scene->camera->valid &&
        scene->weapon_projection_scale != 0) {
        double a[3], b[3], o[3], u[3];
        // Undoes the drawing transforms in reverse order: projection scale, eye translation, eye
        // rotation, camera translation, camera rotation. The direction passes through the
        // rotations alone, since translations do not affect it.
        for (int i = 0; i < 3; ++i) a[i] = near_p[i] / scene->weapon_projection_scale - scene->eye_translation[i];
        mul_t(scene->eye_rotation, a, b);
        for (int i = 0; i < 3; ++i) b[i] -= scene->camera->translation[i];
        mul(scene->camera->inverse, b, o);
        mul_t(scene->eye_rotation, d, a);
        mul(scene->camera->inverse, a, u);
        const double len = std::sqrt(dot(u, u));
        if (std::isfinite(len) && len > 1e-6) {
            // With a unit direction t is a distance in level units, so the range below carries no
            // weapon projection scale.
            for (double &c : u) c /= len;
            const double max_t = scene->units_per_meter * options->range_m;
            double t;
            const int hit = options->triangle_test ? vr_laser_ray_triangles(o, u, max_t, &t)
                                                   : vr_laser_ray_boxes(scene->level_root, o, u, max_t, &t);
            if (hit) {
                double p[3], pc[3], pe[3];
                for (int i = 0; i < 3; ++i) p[i] = o[i] + t * u[i];
                mul(scene->camera->rotation, p, pc);
                for (int i = 0; i < 3; ++i) pc[i] += scene->camera->translation[i];
                mul(scene->eye_rotation, pc, pe);
                // The line now ends at the hit, taken back through the same transforms in forward
                // order.
                for (int i = 0; i < 3; ++i) far_p[i] = (pe[i] + scene->eye_translation[i]) * scene->weapon_projection_scale;
                dot_on = true;
            }
        }
    }
    double nx, ny, fx, fy, seg[4];
    // Both ends must project before anything is written, so no partial command reaches the port.
    if (!vr_laser_project(frame, near_p, &nx, &ny) || !vr_laser_project(frame, far_p, &fx, &fy)) return 0;
    if (!vr_laser_clip(nx, ny, fx, fy, seg)) return 0;
    const u32 bright = options->brightness & 0xFFu;
    void (*const write)(u32, u32) = scene->write_word ? scene->write_word : psx_mod_write_word;
    auto xy = [](double x, double y) {
        // y fills the upper half and x is masked to the lower, so a negative x cannot spill into
        // y: x = -1, y = 2 packs to 0x0002FFFF.
        return (static_cast<u32>(std::lround(y)) << 16) | (static_cast<u32>(std::lround(x)) & 0xFFFFu);
    };
    // A shaded line takes four words in this order: command with first colour, first point, second
    // colour, second point. The brightness sits in the low byte, which is red.
    write(kVrGpuPort, 0x50000000u | bright);
    write(kVrGpuPort, xy(seg[0], seg[1]));
    write(kVrGpuPort, bright);
    write(kVrGpuPort, xy(seg[2], seg[3]));
    // Tests the projected hit before clipping, so no dot appears where the line was merely cut at
    // the square's edge.
    if (dot_on && options->dot >= 1 && std::fabs(fx) <= 1023 && std::fabs(fy) <= 1023) {
        const long r = std::lround(options->dot);
        const long x = std::lround(fx), y = std::lround(fy);
        // Clamps to the signed 11-bit range before masking, so a corner at 1022 + 2 stays at 1023
        // instead of wrapping to -1024.
        auto c = [](long v) { return static_cast<u32>(v < -1024 ? -1024 : v > 1023 ? 1023 : v) & 0x7FFu; };
        write(kVrGpuPort, 0x28000000u | bright);
        // The four-point polygon expects its corners in a zigzag: top left, top right, bottom
        // left, bottom right.
        write(kVrGpuPort, c(y - r) << 16 | c(x - r));
        write(kVrGpuPort, c(y - r) << 16 | c(x + r));
        write(kVrGpuPort, c(y + r) << 16 | c(x - r));
        write(kVrGpuPort, c(y + r) << 16 | c(x + r));
    }
    return 1;
}
