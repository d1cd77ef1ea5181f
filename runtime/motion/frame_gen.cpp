// Frame generation's camera fit and placement, and its planning, pacing and
// protection. Pure: everything lives in the caller's records; temporary
// arrays are freed before each call returns.
#include "frame_gen.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

// Fits how the camera moved between two lists of triangles and draws the later list at a moment in
// between. The fit groups the later frame's keyed vertices by view, pairs them by key with the
// earlier frame, finds one rigid motion per view and gives each vertex a place class. Placement
// needs that fit, its places and the same later list, and its phase runs from 0 at the earlier
// frame towards 1 at the later. Triangles without keys go through the fg_hud functions, whose
// fraction runs the other way. The rest is timing arithmetic and small records that decide how
// many frames to generate and when; each record must be fed one consistent clock.
void *fg_realloc(void *p, size_t bytes);

namespace {

// A temporary array whose allocation may fail.
template <class T>
struct FgBuf {
    // Owned by the buffer and released with std::free, so fg_realloc has to return memory that
    // free accepts. The elements are not initialised, and the buffer must be tested before it is
    // indexed.
    T *p = nullptr;
    explicit FgBuf(size_t n) { p = static_cast<T *>(fg_realloc(nullptr, n * sizeof(T))); }
    ~FgBuf() { std::free(p); }
    FgBuf(const FgBuf &) = delete;
    FgBuf &operator=(const FgBuf &) = delete;
    explicit operator bool() const { return p != nullptr; }
    T &operator[](size_t i) { return p[i]; }
};

// One nonzero key is enough to put the whole triangle on the camera path; the fg_hud functions
// then leave it alone.
bool keyed(const FgPrim &p) { return p.keys[0] || p.keys[1] || p.keys[2]; }

// The key is compared first so that all points of one key lie together, which fit_view relies on
// when it scans candidates. h takes no part, so points that differ only in h count as the same.
inline bool src_cmp(const FgPairPoint &a, const FgPairPoint &b) {
    if (a.key != b.key) return a.key < b.key;
    if (a.x != b.x) return a.x < b.x;
    if (a.y != b.y) return a.y < b.y;
    return a.z < b.z;
}
// As a type, so sorting and searching inline the comparison.
struct SrcLess {
    bool operator()(const FgPairPoint &a, const FgPairPoint &b) const { return src_cmp(a, b); }
};

bool same_point(const FgPairPoint &a, const FgPairPoint &b) {
    return a.key == b.key && a.x == b.x && a.y == b.y && a.z == b.z;
}

// The keyed vertices of one view, sorted and without repeats; -1 on failure.
long gather(const FgPrimList *list, u32 view_key, FgPairPoint **out) {
    *out = nullptr;
    size_t n = 0;
    for (u32 i = 0; i < list->count; ++i)
        if (list->items[i].view_key == view_key)
            for (int k = 0; k < 3; ++k) n += list->items[i].keys[k] != 0;
    auto *pts = static_cast<FgPairPoint *>(fg_realloc(nullptr, n * sizeof(FgPairPoint)));
    if (!pts) return -1;
    size_t m = 0;
    for (u32 i = 0; i < list->count; ++i) {
        const FgPrim &p = list->items[i];
        if (p.view_key != view_key) continue;
        for (int k = 0; k < 3; ++k)
            if (p.keys[k]) pts[m++] = FgPairPoint{p.keys[k], p.cam[3 * k], p.cam[3 * k + 1], p.cam[3 * k + 2], p.h[k]};
    }
    // Sorting puts equal points side by side so that one pass drops the repeats. Without that, a
    // vertex shared by several triangles would be its own rival in the ambiguity test of fit_view.
    // The stable sort makes the h that survives the first one in list order.
    std::stable_sort(pts, pts + m, SrcLess{});
    size_t u = 0;
    for (size_t i = 0; i < m; ++i)
        if (u == 0 || !same_point(pts[u - 1], pts[i])) pts[u++] = pts[i];
    *out = pts;
    return long(u);
}

// A vertex seen in both frames: a is its camera-space position in the earlier one, b in the later
// one. b_index leads back to the sorted later points for classify_view.
struct Pair {
    double a[3], b[3];
    double tau2;  // squared tolerance at the vertex's depth, fixed per fit
    u32 b_index;
};

// Maps earlier points to later ones as b = r * a + t. r is row-major and q is the same rotation as
// a quaternion with w first.
struct Motion {
    double r[9], t[3], q[4];
};

inline void rotate(const double r[9], const double v[3], double out[3]) {
    for (int i = 0; i < 3; ++i) out[i] = r[3 * i] * v[0] + r[3 * i + 1] * v[1] + r[3 * i + 2] * v[2];
}

// Eigenvectors of a symmetric 4x4 by cyclic Jacobi rotations; v gets them as columns.
void jacobi4(double a[4][4], double v[4][4]) {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) v[i][j] = i == j;
    for (int sweep = 0; sweep < 50; ++sweep) {
        double off = 0;
        for (int p = 0; p < 4; ++p)
            for (int q = p + 1; q < 4; ++q) off += a[p][q] * a[p][q];
        // Stops once the off-diagonal part has vanished; the eigenvalues then stand on the
        // diagonal of a, which the caller reads, so the input matrix is overwritten.
        if (off < 1e-30) return;
        for (int p = 0; p < 4; ++p)
            for (int q = p + 1; q < 4; ++q) {
                // An entry this small needs no rotation, and dividing by it below could overflow.
                if (std::fabs(a[p][q]) < 1e-300) continue;
                const double theta = (a[q][q] - a[p][p]) / (2 * a[p][q]);
                // Takes the smaller of the two possible tangents, which keeps each rotation within
                // 45 degrees and the iteration stable. Zero theta must count as positive, or t
                // would be 0 and the entry would never be cleared.
                const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
                const double c = 1 / std::sqrt(t * t + 1), s = t * c;
                // The columns are rotated first and the rows after; both halves are needed to keep
                // a symmetric with the same eigenvalues. The same rotation is then gathered into
                // v.
                for (int k = 0; k < 4; ++k) {
                    const double kp = a[k][p], kq = a[k][q];
                    a[k][p] = c * kp - s * kq;
                    a[k][q] = s * kp + c * kq;
                }
                for (int k = 0; k < 4; ++k) {
                    const double pk = a[p][k], qk = a[q][k];
                    a[p][k] = c * pk - s * qk;
                    a[q][k] = s * pk + c * qk;
                }
                for (int k = 0; k < 4; ++k) {
                    const double kp = v[k][p], kq = v[k][q];
                    v[k][p] = c * kp - s * kq;
                    v[k][q] = s * kp + c * kq;
                }
            }
    }
}

// Horn's closed-form absolute orientation over the pairs picked by `use`
// (or the `count` indices in `idx`); 0 when the points give no rotation.
int horn(const Pair *pairs, const u32 *idx, u32 count, Motion *m) {
    // Serves both the three-pair samples and the refits over all inliers. It fails only for an
    // empty selection or a quaternion without a positive length, so a poor sample is weeded out by
    // its inlier count instead.
    if (count == 0) return 0;
    double ca[3] = {}, cb[3] = {};
    for (u32 i = 0; i < count; ++i)
        for (int k = 0; k < 3; ++k) {
            ca[k] += pairs[idx[i]].a[k];
            cb[k] += pairs[idx[i]].b[k];
        }
    // Removing the centroids separates the rotation from the translation, which is recovered at
    // the end.
    for (int k = 0; k < 3; ++k) {
        ca[k] /= count;
        cb[k] /= count;
    }
    double s[3][3] = {};
    for (u32 i = 0; i < count; ++i) {
        const Pair &p = pairs[idx[i]];
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) s[r][c] += (p.a[r] - ca[r]) * (p.b[c] - cb[c]);
    }
    const double sxx = s[0][0], sxy = s[0][1], sxz = s[0][2], syx = s[1][0], syy = s[1][1], syz = s[1][2],
                 szx = s[2][0], szy = s[2][1], szz = s[2][2];
    // The unit quaternion that best turns the a points onto the b points is the eigenvector of
    // this matrix with the largest eigenvalue.
    double n[4][4] = {{sxx + syy + szz, syz - szy, szx - sxz, sxy - syx},
                      {syz - szy, sxx - syy - szz, sxy + syx, szx + sxz},
                      {szx - sxz, sxy + syx, -sxx + syy - szz, syz + szy},
                      {sxy - syx, szx + sxz, syz + szy, -sxx - syy + szz}};
    double v[4][4];
    jacobi4(n, v);
    int best = 0;
    for (int i = 1; i < 4; ++i)
        if (n[i][i] > n[best][best]) best = i;
    double q[4] = {v[0][best], v[1][best], v[2][best], v[3][best]};
    const double len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    if (!(len > 0)) return 0;
    // q and -q are the same rotation; keeping w at 0 or above gives one fixed form, the one with
    // the shorter turn.
    const double sign = q[0] < 0 ? -1.0 : 1.0;
    for (double &c : q) c = c / len * sign;
    std::memcpy(m->q, q, sizeof q);
    q_to_m(q, m->r);
    double rc[3];
    rotate(m->r, ca, rc);
    // The translation carries the rotated earlier centroid onto the later one, so it depends on r
    // being set already.
    for (int k = 0; k < 3; ++k) m->t[k] = cb[k] - rc[k];
    return 1;
}

// The pixel tolerance turned into camera-space units at the vertex's depth.
double tolerance2(float tol, double bz, float h) {
    // One pixel covers more space the farther away it is: a tolerance of 1 at depth 1000 with h
    // 500 is 2 units, returned as 4. Depth and h are held at 1 or more so that the result stays
    // finite and above zero for a positive tolerance.
    const double tau = double(tol) * std::max(std::fabs(bz), 1.0) / std::max(double(h), 1.0);
    return tau * tau;
}

inline bool is_inlier(const Motion &m, const Pair &p) {
    double e[3];
    rotate(m.r, p.a, e);
    double e2 = 0;
    for (int k = 0; k < 3; ++k) {
        e[k] += m.t[k] - p.b[k];
        e2 += e[k] * e[k];
    }
    // The comparison is strict and written so that a NaN error counts as an outlier.
    return p.tau2 > e2;
}

u32 count_inliers(const Motion &m, const Pair *pairs, u32 n, u8 *flags) {
    u32 c = 0;
    for (u32 i = 0; i < n; ++i) {
        const bool in = is_inlier(m, pairs[i]);
        if (flags) flags[i] = in;
        c += in;
    }
    return c;
}

// An approximate median from a 64-bin histogram, which avoids sorting by depth. For depths from 0
// to 640 the bins are 10 wide and the answer is a bin centre such as 105. Equal depths return that
// depth, and no points return 0.
double median_depth(const FgPairPoint *pts, long n) {
    if (n <= 0) return 0;
    double lo = pts[0].z, hi = pts[0].z;
    for (long i = 1; i < n; ++i) {
        lo = std::min(lo, double(pts[i].z));
        hi = std::max(hi, double(pts[i].z));
    }
    if (!(hi > lo)) return lo;
    long bins[64] = {};
    // Scaling by slightly less than 64 keeps the deepest point in bin 63 instead of one past the
    // end.
    for (long i = 0; i < n; ++i) ++bins[int((pts[i].z - lo) / (hi - lo) * 63.999)];
    long run = 0;
    for (int b = 0; b < 64; ++b) {
        run += bins[b];
        if (2 * run >= n) return lo + (b + 0.5) * (hi - lo) / 64;
    }
    return hi;
}

// One view's fit; keeps what classification needs.
struct ViewWork {
    FgPairPoint *b_pts = nullptr;
    Pair *pairs = nullptr;
    u8 *inlier = nullptr;
    u32 pair_count = 0;
    // Frees whatever fit_view had allocated, whichever way it returned; fg_cam_fit makes a new
    // record for each view.
    ~ViewWork() {
        std::free(b_pts);
        std::free(pairs);
        std::free(inlier);
    }
};

int fit_view(const FgPrimList *from, const FgPrimList *to, const FgCamParams &prm, FgViewFit *view,
             ViewWork *work) {
    FgPairPoint *a_pts = nullptr;
    const long na = gather(from, view->view_key, &a_pts);
    // Hands a_pts to a buffer so that every return below frees it. The allocation the buffer was
    // built with has to be freed first.
    FgBuf<FgPairPoint> a_hold(0);
    std::free(a_hold.p);
    a_hold.p = a_pts;
    const long nb = na < 0 ? -1 : gather(to, view->view_key, &work->b_pts);
    if (na < 0 || nb < 0) {
        view->message = "out of memory";
        return 0;
    }
    view->gathered = u32(nb);
    work->pairs = static_cast<Pair *>(fg_realloc(nullptr, size_t(nb) * sizeof(Pair)));
    if (!work->pairs) {
        view->message = "out of memory";
        return 0;
    }
    u32 np = 0;
    for (long i = 0; i < nb; ++i) {
        const FgPairPoint &b = work->b_pts[i];
        // Minus infinity in each coordinate sorts before any finite point of the same key, so the
        // search lands on the first candidate for that key.
        const FgPairPoint probe{b.key, -INFINITY, -INFINITY, -INFINITY, 0};
        long j = std::lower_bound(a_pts, a_pts + na, probe, SrcLess{}) - a_pts;
        long best = -1;
        double best_d = -1, second_d = -1;
        for (; j < na && a_pts[j].key == b.key; ++j) {
            const double dx = a_pts[j].x - b.x, dy = a_pts[j].y - b.y, dz = a_pts[j].z - b.z;
            const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
            // Tracks the nearest and second nearest candidates; -1 means there is none yet.
            // Distances 5, 3, 4 end with best 3 and second 4.
            if (best < 0 || d < best_d) {
                second_d = best_d;
                best_d = d;
                best = j;
            } else {
                second_d = second_d < 0 ? d : std::min(second_d, d);
            }
        }
        // A key can occur at several positions, so the nearest is trusted only when it is at most
        // half as far as the runner-up: 2 against 5 is kept, 3 against 5 is dropped. A lone
        // candidate is kept at any distance.
        if (best < 0 || !(second_d < 0 || best_d <= 0.5 * second_d)) continue;
        Pair &p = work->pairs[np++];
        p.a[0] = a_pts[best].x, p.a[1] = a_pts[best].y, p.a[2] = a_pts[best].z;
        p.b[0] = b.x, p.b[1] = b.y, p.b[2] = b.z;
        p.tau2 = tolerance2(prm.inlier_tol, b.z, b.h);
        // Pairs are appended in rising b_index, the order that the binary search in classify_view
        // depends on.
        p.b_index = u32(i);
    }
    view->pairs = np;
    work->pair_count = np;
    if (np < u32(std::max(prm.min_pairs, 0))) {
        view->message = "few pairs";
        return 0;
    }
    work->inlier = static_cast<u8 *>(fg_realloc(nullptr, np));
    FgBuf<u32> idx(np);
    if (!work->inlier || !idx) {
        view->message = "out of memory";
        return 0;
    }
    // The seed depends only on the number of pairs, so the same input gives the same fit each
    // time. The draw drops the low 8 bits, which repeat with short periods in this kind of
    // generator.
    u32 s = np ^ 0x9E3779B9u;
    auto draw = [&] {
        s = s * 0x19660Du + 0x3C6EF35Fu;
        return (s >> 8) % np;
    };
    Motion best{};
    u32 best_score = 0;
    for (int it = 0; it < prm.iterations; ++it) {
        const u32 pick[3] = {draw(), draw(), draw()};
        // A repeated index would leave fewer than three points, too few to settle a rotation. The
        // draw still uses up an iteration.
        if (pick[0] == pick[1] || pick[1] == pick[2] || pick[0] == pick[2]) continue;
        Motion m;
        if (!horn(work->pairs, pick, 3, &m)) continue;
        const u32 score = count_inliers(m, work->pairs, np, nullptr);
        if (score > best_score) {
            best_score = score;
            best = m;
        }
    }
    // At least three pairs must agree with the best sample; below that there is nothing to refit
    // from.
    if (best_score <= 2) {
        view->message = "no consistent camera";
        return 0;
    }
    // The winning sample rests on three pairs only, so the motion is solved again over all its
    // inliers, and once more because the better motion changes which pairs those are.
    for (int round = 0; round < 2; ++round) {
        count_inliers(best, work->pairs, np, work->inlier);
        u32 n = 0;
        for (u32 i = 0; i < np; ++i)
            if (work->inlier[i]) idx[n++] = i;
        Motion m;
        if (n > 2 && horn(work->pairs, idx.p, n, &m)) best = m;
    }
    // Counted again after the last refit so that the flags classify_view reads belong to the
    // motion that is stored.
    view->inliers = count_inliers(best, work->pairs, np, work->inlier);
    std::memcpy(view->q, best.q, sizeof best.q);
    std::memcpy(view->t, best.t, sizeof best.t);
    const double median = median_depth(work->b_pts, nb);
    const double tlen = std::sqrt(best.t[0] * best.t[0] + best.t[1] * best.t[1] + best.t[2] * best.t[2]);
    if (float(view->inliers) < float(np) * prm.min_inlier_frac || view->inliers < u32(std::max(prm.min_pairs, 0))) {
        view->message = "few inliers";
        return 0;
    }
    // The turn is twice the arc cosine of w. The absolute value treats q and -q alike, and the cap
    // at 1 keeps rounding from producing NaN.
    if (2 * std::acos(std::min(std::fabs(best.q[0]), 1.0)) > prm.max_turn) {
        view->message = "camera turned too far";
        return 0;
    }
    // The allowed move scales with the scene: at a median depth of 1000 and max_move 0.5 it is 500
    // units. Without a positive median there is no scale, so the check is passed over.
    if (median > 0 && tlen > median * prm.max_move) {
        view->message = "camera moved too far";
        return 0;
    }
    view->ok = 1;
    return 1;
}

void classify_view(const FgPrimList *to, const FgCamParams &prm, int v, const FgViewFit &view,
                   const ViewWork &work, FgVertPlace *places) {
    for (u32 i = 0; i < to->count; ++i) {
        const FgPrim &p = to->items[i];
        if (p.view_key != view.view_key) continue;
        for (int k = 0; k < 3; ++k) {
            if (!p.keys[k]) continue;
            FgVertPlace &pl = places[3 * i + k];
            pl.cls = FG_PLACE_CAMERA;
            pl.view = s8(v);
            // The comparisons ignore h, so 0 will do here. The coordinates must be the same floats
            // that gather read, because the match is exact.
            const FgPairPoint me{p.keys[k], p.cam[3 * k], p.cam[3 * k + 1], p.cam[3 * k + 2], 0};
            // The pairs are in the order of their B points.
            u32 lo = 0, hi = work.pair_count;
            while (lo < hi) {
                const u32 mid = (lo + hi) / 2;
                if (src_cmp(work.b_pts[work.pairs[mid].b_index], me))
                    lo = mid + 1;
                else
                    hi = mid;
            }
            if (lo < work.pair_count && same_point(work.b_pts[work.pairs[lo].b_index], me)) {
                pl.paired = 1;
                const Pair &pr = work.pairs[lo];
                const double dx = pr.a[0] - pr.b[0], dy = pr.a[1] - pr.b[1], dz = pr.a[2] - pr.b[2];
                // A paired vertex that disagrees with the camera but moved only a little is taken
                // as part of a moving object, and its earlier position is kept for interpolation.
                // With object_tol 0.25 at depth 400 the limit is 101 units. Beyond it the pairing
                // is doubted and the vertex stays with the camera, still marked as paired.
                if (!work.inlier[lo] && std::sqrt(dx * dx + dy * dy + dz * dz) < std::fabs(me.z) * prm.object_tol + 1) {
                    pl.cls = FG_PLACE_OBJECT;
                    pl.ax = float(pr.a[0]), pl.ay = float(pr.a[1]), pl.az = float(pr.a[2]);
                }
            } else {
                pl.paired = 0;
            }
        }
    }
}

// R(phase): the slerp from identity towards the view's rotation.
void partial_rotation(const FgViewFit &v, double phase, double r[9]) {
    // The quaternion holds half the turn angle, so scaling theta by the phase scales the whole
    // turn: 20 degrees at phase 0.5 becomes 10. The clamps absorb rounding just past 1.
    const double m = std::min(std::fabs(v.q[0]), 1.0);
    const double theta = std::acos(m), s = std::sqrt(std::max(1 - m * m, 0.0));
    double q[4] = {1, 0, 0, 0};
    // A vanishing sine means there is no turn and no axis to divide by, so the identity stands.
    if (s > 1e-9) {
        // Flips the axis when w is negative, to match the absolute value used for the angle.
        const double sigma = v.q[0] >= 0 ? 1.0 : -1.0, sn = std::sin(theta * phase);
        q[0] = std::cos(theta * phase);
        for (int k = 1; k < 4; ++k) q[k] = sigma * v.q[k] / s * sn;
    }
    q_to_m(q, r);
}

// A slot of an open-addressed table keyed by quantised screen position, summing n offsets in sx
// and sy. A separate used mark is needed because 0, 0 is a valid key.
struct Cell {
    s32 kx, ky;
    float sx, sy;
    u32 n;
    int used;
};

u32 pow2_at_least(u64 n) {
    // A power of two lets cell_find wrap with a mask. Callers ask for twice their possible
    // entries, so a free slot always ends the probing; 100 gives 128.
    u32 size = 64;
    while (size < n) size *= 2;
    return size;
}

// Finds the slot for a key or claims an empty one, so a lookup also inserts and a caller must
// check n before dividing. The unsigned products wrap, which makes negative keys usable.
Cell *cell_find(Cell *table, u32 mask, s32 kx, s32 ky) {
    u32 i = (u32(kx) * 73856093u ^ u32(ky) * 19349663u) & mask;
    while (table[i].used && (table[i].kx != kx || table[i].ky != ky)) i = (i + 1) & mask;
    if (!table[i].used) table[i] = Cell{kx, ky, 0, 0, 0, 1};
    return &table[i];
}

// Positions are rounded to a sixteenth of a pixel, so 10.00 and 10.02 both become 160 and count as
// one corner.
s32 key_of(float v) { return s32(std::lround(16.0 * double(v))); }

}  // namespace

// Row-major and valid for a unit quaternion only; no normalising is done here. {1, 0, 0, 0} gives
// the identity.
void q_to_m(const double q[4], double m[9]) {
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    m[0] = 1 - 2 * (y * y + z * z), m[1] = 2 * (x * y - w * z), m[2] = 2 * (x * z + w * y);
    m[3] = 2 * (x * y + w * z), m[4] = 1 - 2 * (x * x + z * z), m[5] = 2 * (y * z - w * x);
    m[6] = 2 * (x * z - w * y), m[7] = 2 * (y * z + w * x), m[8] = 1 - 2 * (x * x + y * y);
}

void fg_cam_defaults(FgCamParams *params) {
    if (params) *params = FgCamParams{64, 1.0f, 0.5f, 24, 0.35f, 0.5f, 0.25f, 0, 0};
}

int fg_cam_fit(const FgPrimList *from, const FgPrimList *to, const FgCamParams *params, FgCamFit *fit,
               FgVertPlace *places) {
    if (!fit) return 0;
    *fit = FgCamFit{};
    if (!from || !to || !params) return 0;
    const FgCamParams &prm = *params;
    fit->method_tag = prm.method_tag;
    fit->prim_count = to->count;
    // places must hold three entries for each later triangle. Clearing them first means that a
    // failure from here on leaves no vertex with a motion.
    for (u32 i = 0; i < 3 * to->count; ++i) places[i] = FgVertPlace{0, -1, 0, 0, 0, 0};
    u32 keys[4] = {}, prims[4] = {};
    u32 nviews = 0;
    for (u32 i = 0; i < to->count; ++i) {
        const FgPrim &p = to->items[i];
        if (!keyed(p)) continue;
        u32 v = 0;
        while (v < nviews && keys[v] != p.view_key) ++v;
        if (v == nviews) {
            // There is room for four views. A fifth fails the whole fit before view_count is set;
            // the index of a view is its order of first appearance, and places refer to it.
            if (nviews == 4) {
                fit->message = "too many views";
                return 0;
            }
            keys[nviews] = p.view_key;
            FgViewFit &vf = fit->views[nviews++];
            vf.view_key = p.view_key;
            std::memcpy(vf.area, p.area, sizeof vf.area);
        }
        ++prims[v];
    }
    if (nviews == 0) {
        fit->message = "no projections";
        return 0;
    }
    fit->view_count = nviews;
    int ok = 1, any_ok = 0;
    for (u32 v = 0; v < nviews; ++v) {
        ViewWork work;
        if (fit_view(from, to, prm, &fit->views[v], &work)) {
            any_ok = 1;
            classify_view(to, prm, int(v), fit->views[v], work, places);
        } else if (prims[v] >= u32(std::max(prm.min_pairs, 0))) {
            if (ok) fit->message = fit->views[v].message;
            ok = 0;
        }
    }
    // With partial_ok one good view is enough, and the failed ones keep their vertices unplaced.
    if (!ok && prm.partial_ok && any_ok) {
        ok = 1;
        fit->message = nullptr;
    }
    if (!ok) {
        // Views fitted before the failure have already written their classes, so these are wiped
        // again.
        for (u32 i = 0; i < 3 * to->count; ++i) places[i] = FgVertPlace{0, -1, 0, 0, 0, 0};
        return 0;
    }
    fit->ok = 1;
    for (u32 i = 0; i < to->count; ++i) {
        FgVertPlace *pl = places + 3 * i;
        const bool has_object = pl[0].cls == FG_PLACE_OBJECT || pl[1].cls == FG_PLACE_OBJECT || pl[2].cls == FG_PLACE_OBJECT;
        // An unpaired vertex in a triangle that also has an object vertex probably belongs to the
        // object. Moving it with the camera would stretch the triangle, so it follows its
        // surroundings instead.
        if (has_object)
            for (int k = 0; k < 3; ++k)
                if (pl[k].cls == FG_PLACE_CAMERA && !pl[k].paired) pl[k].cls = FG_PLACE_NEIGHBOUR;
        // When only some corners are classified, those without a key become neighbours and take
        // over the view of the others. Triangles with no classified corner are left alone.
        const int classified = (pl[0].cls != 0) + (pl[1].cls != 0) + (pl[2].cls != 0);
        if (classified == 1 || classified == 2) {
            const s8 view = pl[2].view >= 0 ? pl[2].view : pl[1].view >= 0 ? pl[1].view : pl[0].view;
            for (int k = 0; k < 3; ++k)
                if (pl[k].cls == 0 && to->items[i].keys[k] == 0) {
                    pl[k].cls = FG_PLACE_NEIGHBOUR;
                    pl[k].view = view;
                }
        }
    }
    for (u32 i = 0; i < 3 * to->count; ++i) {
        switch (places[i].cls) {
            case FG_PLACE_CAMERA: ++fit->n_camera; break;
            case FG_PLACE_OBJECT: ++fit->n_object; break;
            case FG_PLACE_NEIGHBOUR: ++fit->n_neighbour; break;
            default: ++fit->n_unchanged; break;
        }
    }
    return 1;
}

void fg_cam_place(const FgPrimList *list, FgCamFit *fit, const FgVertPlace *places, float phase, float *px,
                  float *py, FgMargins *margins) {
    if (margins) *margins = FgMargins{};
    if (!list || !px || !py) return;
    const u32 nv = 3 * list->count;
    // The outputs start as the later frame's own positions, so each return below leaves a
    // complete, unmoved picture.
    for (u32 i = 0; i < list->count; ++i)
        for (int k = 0; k < 3; ++k) {
            px[3 * i + k] = list->items[i].sx[k];
            py[3 * i + k] = list->items[i].sy[k];
        }
    // At phase 1 the later frame is already right; the negated test also sends NaN this way.
    if (!fit || !fit->ok || !places || !(phase < 1)) return;
    const double ph = phase < 0 ? 0 : phase;
    const u32 nviews = std::min<u32>(fit->view_count, 4);
    double rp[4][9], rt[4][9];
    for (u32 v = 0; v < nviews; ++v) {
        partial_rotation(fit->views[v], ph, rp[v]);
        double r[9];
        q_to_m(fit->views[v].q, r);
        // For a rotation the transpose is the inverse, which takes later points back to the
        // earlier camera.
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b) rt[v][3 * a + b] = r[3 * b + a];
    }
    FgBuf<float> ox(nv), oy(nv);
    if (!ox || !oy) return;
    u32 clamped = 0, guessed = 0, n3 = 0;
    for (u32 i = 0; i < nv; ++i) {
        ox[i] = oy[i] = 0;
        const FgVertPlace &pl = places[i];
        if (pl.cls == FG_PLACE_NEIGHBOUR) {
            // NaN marks a neighbour that has no motion yet. The steps below replace it where they
            // can, and whatever remains stays unmoved at the end.
            ox[i] = oy[i] = NAN;
            ++n3;
            continue;
        }
        if ((pl.cls != FG_PLACE_CAMERA && pl.cls != FG_PLACE_OBJECT) || pl.view < 0 || u32(pl.view) >= nviews) continue;
        const FgPrim &p = list->items[i / 3];
        const int k = int(i % 3);
        const double b[3] = {p.cam[3 * k], p.cam[3 * k + 1], p.cam[3 * k + 2]};
        // Points this near to or behind the camera cannot be projected sensibly, so they keep a
        // zero offset.
        if (b[2] < 1) continue;
        double pp[3];
        // A camera vertex is taken back to the earlier frame and then carried forward by part of
        // the motion, so phase 0 gives the earlier position and phase 1 the later one. It needs no
        // pair of its own.
        if (pl.cls == FG_PLACE_CAMERA) {
            const FgViewFit &vf = fit->views[pl.view];
            const double d[3] = {b[0] - vf.t[0], b[1] - vf.t[1], b[2] - vf.t[2]};
            double a[3];
            rotate(rt[pl.view], d, a);
            rotate(rp[pl.view], a, pp);
            for (int c = 0; c < 3; ++c) pp[c] += ph * vf.t[c];
        } else {
            const double a[3] = {pl.ax, pl.ay, pl.az};
            for (int c = 0; c < 3; ++c) pp[c] = a[c] + (b[c] - a[c]) * ph;
        }
        // Keeps the divisor from getting small and flinging the vertex across the screen: depth
        // 100 has a floor of 25, depth 40 a floor of 16.
        const double floor_z = std::max(0.25 * b[2], 16.0);
        double pz = pp[2];
        if (pz < floor_z) {
            ++clamped;
            pz = floor_z;
        }
        const double h = p.h[k];
        // Stores the difference of two projections with the same h, so any fixed screen centre
        // cancels out and is not needed.
        ox[i] = float(pp[0] * h / pz - b[0] * h / b[2]);
        oy[i] = float(pp[1] * h / pz - b[1] * h / b[2]);
    }
    auto placed = [&](u32 i) { return places[i].cls == FG_PLACE_CAMERA || places[i].cls == FG_PLACE_OBJECT; };
    FgBuf<u8> resolved(nv);
    if (n3 && resolved) {
        for (u32 i = 0; i < nv; ++i) resolved[i] = 0;
        // T-junctions: a neighbour vertex on an edge between placed vertices follows the edge.
        s32 lo[2] = {INT32_MAX, INT32_MAX}, hi[2] = {INT32_MIN, INT32_MIN};
        for (u32 i = 0; i < nv; ++i) {
            const s32 c[2] = {s32(std::floor(px[i] / 16.0f)), s32(std::floor(py[i] / 16.0f))};
            for (int a = 0; a < 2; ++a) {
                lo[a] = std::min(lo[a], c[a]);
                hi[a] = std::max(hi[a], c[a]);
            }
        }
        // Limits the grid to cells -64 to 128 of 16 pixels each, so stray coordinates cannot
        // inflate the allocation. Vertices outside it skip the edge search and fall to the
        // averaging step.
        for (int a = 0; a < 2; ++a) {
            lo[a] = std::max(lo[a], -64);
            hi[a] = std::min(hi[a], 128);
        }
        const s32 gw = hi[0] - lo[0] + 1, gh = hi[1] - lo[1] + 1;
        if (gw > 0 && gh > 0) {
            const u32 cells = u32(gw) * u32(gh);
            FgBuf<u32> head(cells), next(nv);
            FgBuf<float> best(nv);
            if (head && next && best) {
                for (u32 c = 0; c < cells; ++c) head[c] = UINT32_MAX;
                for (u32 i = 0; i < nv; ++i) {
                    // The starting value doubles as the search radius: an edge must pass within
                    // 0.75 pixels, and after that only a nearer edge replaces the result.
                    best[i] = 0.75f;
                    if (places[i].cls != FG_PLACE_NEIGHBOUR) continue;
                    const s32 cx = s32(std::floor(px[i] / 16.0f)) - lo[0], cy = s32(std::floor(py[i] / 16.0f)) - lo[1];
                    if (cx < 0 || cy < 0 || cx >= gw || cy >= gh) continue;
                    const u32 c = u32(cy) * u32(gw) + u32(cx);
                    next[i] = head[c];
                    head[c] = i;
                }
                for (u32 t = 0; t < list->count; ++t)
                    for (int e = 0; e < 3; ++e) {
                        const u32 ia = 3 * t + u32(e), ib = 3 * t + u32((e + 1) % 3);
                        if (!placed(ia) || !placed(ib)) continue;
                        const double ex = px[ib] - px[ia], ey = py[ib] - py[ia], len2 = ex * ex + ey * ey;
                        if (len2 < 1) continue;
                        const s32 x0 = std::max(s32(std::floor(std::min(px[ia], px[ib]) / 16.0f)) - lo[0], 0);
                        const s32 x1 = std::min(s32(std::floor(std::max(px[ia], px[ib]) / 16.0f)) - lo[0], gw - 1);
                        const s32 y0 = std::max(s32(std::floor(std::min(py[ia], py[ib]) / 16.0f)) - lo[1], 0);
                        const s32 y1 = std::min(s32(std::floor(std::max(py[ia], py[ib]) / 16.0f)) - lo[1], gh - 1);
                        // Skips an edge whose box covers more than 4096 cells, which bounds the
                        // work spent on one long diagonal.
                        if (x1 < x0 || y1 < y0 || s64(x1 - x0 + 1) * s64(y1 - y0 + 1) > 4096) continue;
                        for (s32 cy = y0; cy <= y1; ++cy)
                            for (s32 cx = x0; cx <= x1; ++cx)
                                for (u32 j = head[u32(cy) * u32(gw) + u32(cx)]; j != UINT32_MAX; j = next[j]) {
                                    const double s = ((px[j] - px[ia]) * ex + (py[j] - py[ia]) * ey) / len2;
                                    // Only points strictly between the ends count; this also
                                    // rejects a vertex that lies on a corner.
                                    if (!(s > 0 && s < 1)) continue;
                                    const double dx = px[ia] + s * ex - px[j], dy = py[ia] + s * ey - py[j];
                                    const double d = std::sqrt(dx * dx + dy * dy);
                                    if (!(d < best[j])) continue;
                                    best[j] = float(d);
                                    resolved[j] = 1;
                                    // The offset is interpolated along the edge, so the vertex
                                    // stays on it after the move: at s 0.25 between offsets 4 and
                                    // 8 it gets 5.
                                    ox[j] = float(ox[ia] + s * (ox[ib] - ox[ia]));
                                    oy[j] = float(oy[ia] + s * (oy[ib] - oy[ia]));
                                }
                    }
            }
        }
        // The rest take the mean motion of the triangles around them.
        const u32 size = pow2_at_least(2 * u64(n3));
        FgBuf<Cell> table(size);
        if (table) {
            std::memset(table.p, 0, size * sizeof(Cell));
            for (u32 t = 0; t < list->count; ++t) {
                double mx = 0, my = 0;
                int n = 0;
                for (u32 k = 3 * t; k < 3 * t + 3; ++k)
                    if (placed(k) && !std::isnan(ox[k])) mx += ox[k], my += oy[k], ++n;
                if (!n) continue;
                mx /= n, my /= n;
                double spread = 0;
                for (u32 k = 3 * t; k < 3 * t + 3; ++k)
                    if (placed(k) && !std::isnan(ox[k]))
                        spread = std::max(spread, (ox[k] - mx) * (ox[k] - mx) + (oy[k] - my) * (oy[k] - my));
                for (u32 k = 3 * t; k < 3 * t + 3; ++k) {
                    if (places[k].cls != FG_PLACE_NEIGHBOUR || resolved[k]) continue;
                    // Sums are kept by position and not by vertex, so triangles meeting at a
                    // corner all contribute: means of 2 and 4 give 3 to each neighbour there.
                    Cell *c = cell_find(table.p, size - 1, key_of(px[k]), key_of(py[k]));
                    c->sx += float(mx), c->sy += float(my), ++c->n;
                    // The placed corners differ by more than a pixel from their mean, so the
                    // average is a rough one. This is counted once per triangle and neighbour.
                    if (spread > 1) ++guessed;
                }
            }
            for (u32 k = 0; k < nv; ++k) {
                if (places[k].cls != FG_PLACE_NEIGHBOUR || resolved[k]) continue;
                Cell *c = cell_find(table.p, size - 1, key_of(px[k]), key_of(py[k]));
                if (c->n) ox[k] = c->sx / float(c->n), oy[k] = c->sy / float(c->n);
            }
        }
    }
    // Weld: vertices sharing a screen position in a view move together.
    const u32 wsize = pow2_at_least(6 * u64(list->count));
    FgBuf<Cell> weld(wsize);
    if (weld) {
        std::memset(weld.p, 0, wsize * sizeof(Cell));
        // The sums must be complete before any offset is replaced, hence two passes: offsets 2 and
        // 4 at one position both become 3. The view is mixed into the key so that views are
        // averaged apart.
        for (int pass = 0; pass < 2; ++pass)
            for (u32 i = 0; i < nv; ++i) {
                // A neighbour nothing placed keeps no motion and takes none.
                if (places[i].cls == 0 || std::isnan(ox[i])) continue;
                Cell *c = cell_find(weld.p, wsize - 1, key_of(px[i]) ^ s32(u32(s32(places[i].view)) << 24), key_of(py[i]));
                if (pass == 0)
                    c->sx += ox[i], c->sy += oy[i], ++c->n;
                else
                    ox[i] = c->sx / float(c->n), oy[i] = c->sy / float(c->n);
            }
    }
    if (fit->method_tag) {
        double widest = 0;
        for (u32 v = 0; v < nviews; ++v) {
            const float *a = fit->views[v].area;
            widest = std::max(widest, double(a[2] - a[0]) * double(a[3] - a[1]));
        }
        // With a method_tag, views below 15 percent of the largest area stand still. Next to 320
        // by 240 the limit is 11520 square pixels, so a 100 by 100 view does not move.
        for (u32 i = 0; i < nv; ++i) {
            const int v = places[i].view;
            if (v < 0 || u32(v) >= nviews) continue;
            const float *a = fit->views[v].area;
            if (double(a[2] - a[0]) * double(a[3] - a[1]) < 0.15 * widest) ox[i] = oy[i] = 0;
        }
    }
    for (u32 i = 0; i < nv; ++i) {
        // The old position is kept because the margin tests ask where the vertex was before the
        // move.
        const float x = px[i], y = py[i];
        const bool moved = !std::isnan(ox[i]) && !std::isnan(oy[i]);
        if (moved) {
            px[i] += ox[i];
            py[i] += oy[i];
        }
        const int v = places[i].view;
        if (!margins || !moved || v < 0 || v > 3 || u32(v) >= nviews || places[i].cls == 0) continue;
        const float *a = fit->views[v].area;
        float *m = margins->w[v];
        // Records how far a vertex that was on or outside the view's border has been pulled
        // inside, in the order left, top, right, bottom. A corner going from 0 to 6 at a left edge
        // of 0 gives 6, the width of the strip it may uncover.
        if (x <= a[0] + 1) m[0] = std::max(m[0], px[i] - a[0]);
        if (y <= a[1] + 1) m[1] = std::max(m[1], py[i] - a[1]);
        if (x >= a[2] - 1) m[2] = std::max(m[2], a[2] - px[i]);
        if (y >= a[3] - 1) m[3] = std::max(m[3], a[3] - py[i]);
    }
    fit->clamped = clamped;
    fit->guessed = guessed;
}

namespace {

// Gives the motion of a camera vertex as a matrix and an offset in camera space. The later form
// undoes the full motion before applying the partial one, so phase 1 is the identity; the older
// form starts from earlier points, so phase 0 is. The phase is not clamped.
int view_affine(const FgCamFit *fit, int view, float phase, float matrix[9], float offset[3], bool older) {
    if (!fit || view < 0 || u32(view) >= std::min<u32>(fit->view_count, 4)) return 0;
    const FgViewFit &vf = fit->views[view];
    const double ph = phase;
    double rp[9], r[9], m[9];
    partial_rotation(vf, ph, rp);
    q_to_m(vf.q, r);
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) {
            double s = 0;
            for (int k = 0; k < 3; ++k) s += rp[3 * a + k] * r[3 * b + k];  // rp * r^T
            m[3 * a + b] = older ? rp[3 * a + b] : s;
        }
    double mt[3];
    rotate(m, vf.t, mt);
    for (int i = 0; i < 9; ++i) matrix[i] = float(m[i]);
    // The later form must subtract t before rotating; multiplied out, that becomes the mt term.
    for (int c = 0; c < 3; ++c) offset[c] = float(ph * vf.t[c] - (older ? 0 : mt[c]));
    return 1;
}

}  // namespace

int fg_view_affine(const FgCamFit *fit, int view, float phase, float matrix[9], float offset[3]) {
    return view_affine(fit, view, phase, matrix, offset, false);
}

int fg_view_affine_older(const FgCamFit *fit, int view, float phase, float matrix[9], float offset[3]) {
    return view_affine(fit, view, phase, matrix, offset, true);
}

void fg_hud_lerp(const FgPrimList *later, const FgPrimList *earlier, float fraction, float *px, float *py,
                 float tolerance) {
    // Fraction 0 would be the later frame and 1 the earlier; both ends are refused along with NaN.
    // px and py must already hold positions, since only triangles that move are written.
    if (!later || !earlier || !px || !py || !(fraction > 0 && fraction < 1)) return;
    u32 cursor = 0;
    for (u32 i = 0; i < later->count; ++i) {
        const FgPrim &p = later->items[i];
        if (keyed(p)) continue;
        int misses = 0;
        for (u32 j = cursor; j < earlier->count; ++j) {
            const FgPrim &e = earlier->items[j];
            if (keyed(e)) continue;
            if (e.hash != p.hash || e.view_key != p.view_key) {
                // Gives up after eight keyless triangles that do not match and leaves the cursor
                // where it was, so a newly added triangle does not use up the partners of those
                // after it.
                if (++misses >= 8) break;
                continue;
            }
            // Moving past the match uses each earlier triangle at most once and keeps both lists
            // in step, which sorts out repeated hashes by draw order.
            cursor = j + 1;
            float d[6];
            bool near = true, moved = false;
            for (int k = 0; k < 3; ++k) {
                d[k] = e.sx[k] - p.sx[k];
                d[3 + k] = e.sy[k] - p.sy[k];
            }
            for (float v : d) {
                // One coordinate beyond the tolerance holds back the whole triangle, so it never
                // deforms. The match is used up all the same.
                near = near && std::fabs(v) <= tolerance;
                moved = moved || v != 0;
            }
            if (near && moved)
                for (int k = 0; k < 3; ++k) {
                    px[3 * i + k] = p.sx[k] + d[k] * fraction;
                    py[3 * i + k] = p.sy[k] + d[3 + k] * fraction;
                }
            break;
        }
    }
}

// Flags the triangles that fg_hud_lerp would move by running it on scratch positions and looking
// for a change. A match that stood still is therefore not flagged, and failed allocations leave
// the flags at 0.
void fg_hud_match(const FgPrimList *later, const FgPrimList *earlier, float tolerance, u8 *flags) {
    if (!later || !flags) return;
    std::memset(flags, 0, later->count);
    if (!earlier) return;
    FgBuf<float> px(3 * size_t(later->count)), py(3 * size_t(later->count));
    if (!px || !py) return;
    for (u32 i = 0; i < later->count; ++i)
        for (int k = 0; k < 3; ++k) px[3 * i + k] = later->items[i].sx[k], py[3 * i + k] = later->items[i].sy[k];
    fg_hud_lerp(later, earlier, 0.5f, px.p, py.p, tolerance);
    for (u32 i = 0; i < later->count; ++i) {
        const FgPrim &p = later->items[i];
        const float w = std::max({p.sx[0], p.sx[1], p.sx[2]}) - std::min({p.sx[0], p.sx[1], p.sx[2]});
        const float h = std::max({p.sy[0], p.sy[1], p.sy[2]}) - std::min({p.sy[0], p.sy[1], p.sy[2]});
        // Triangles wider or taller than 48 pixels are never flagged, even if they would move.
        if (w > 48 || h > 48) continue;
        for (int k = 0; k < 3; ++k)
            if (px[3 * i + k] != p.sx[k] || py[3 * i + k] != p.sy[k]) flags[i] = 1;
    }
}

// ---- Planning, pacing and protection

int fg_slots(double period, double refresh_hz) {
    if (period <= 0 || refresh_hz <= 0) return 0;
    // Counts display refreshes per frame with 1.5 percent of slack, up to 64. A 1/60 s frame at
    // 60.5 Hz spans 1.008 refreshes and still counts as one slot, not two.
    int i = 1;
    while (i < 64 && double(i) / (period * refresh_hz) < 0.985) ++i;
    return i;
}

// The rate at which a whole number of slots fills the period exactly: 1/30 s at 60.5 Hz has 2
// slots and plans for 60 Hz.
double fg_plan_hz(double period, double refresh_hz) {
    if (period <= 0 || refresh_hz <= 0) return refresh_hz;
    return fg_slots(period, refresh_hz) / period;
}

int fg_plan(double period, double plan_hz, double real_cost, double generated_cost, double budget_frac, int ceiling) {
    if (period <= 0 || plan_hz <= 0 || ceiling <= 0) return 0;
    const int slots = int(std::floor(period * plan_hz + 0.5));
    if (slots <= 1) return 0;
    // What remains of the budget once the real frame is paid for. With 30 ms of budget, 10 ms real
    // and 8 ms per generated frame, 20 / 8 allows 2, still limited by the free slots and the
    // ceiling.
    const double room = period * budget_frac - std::max(real_cost, 0.0);
    if (room <= 0) return 0;
    // Without a known cost a single frame is tried, provided a third of the budget is free.
    if (generated_cost <= 0) return room >= period * budget_frac / 3 ? 1 : 0;
    const double n = std::floor(room / generated_cost);
    return int(std::clamp(n, 0.0, double(std::min(slots - 1, ceiling))));
}

// A known refresh rate fixes the step at one refresh. Otherwise the period is split evenly among
// the real frame and n generated ones: 40 ms with n 1 gives 20 ms.
double fg_step_s(double period, double refresh_hz, int n) {
    if (refresh_hz > 0) return 1 / refresh_hz;
    if (n <= 0) return std::max(period, 0.0);
    return period > 0 ? period / (n + 1) : 0;
}

u64 fg_next_due(u64 due_ns, u64 now_ns, u64 step_ns) {
    // Testing for a due time in the future first also keeps the unsigned subtraction below from
    // wrapping.
    if (due_ns == 0 || due_ns > now_ns) return now_ns + step_ns;
    // A small delay keeps the original grid so that lateness does not add up; half a step or more
    // starts afresh. With step 10 and due 100, now 104 gives 110 but 105 gives 115.
    if (now_ns - due_ns < step_ns / 2) return due_ns + step_ns;
    return now_ns + step_ns;
}

// The phase is taken one step ahead, at the time the next picture is due. With steps of 8 in a
// frame of 32, elapsed 8 gives 0.5; elapsed 24 reaches the real frame and gives 0, meaning no
// phase in between.
double fg_clock_phase(u64 elapsed_ns, u64 step_ns, u64 frame_ns) {
    if (frame_ns == 0) return 0;
    const double x = double(elapsed_ns + step_ns) / double(frame_ns);
    return x < 0.985 ? x : 0;
}

void fg_breaker_init(FgBreaker *breaker, double base, double maximum, double window) {
    // The start times lie so far back that no hold is running, and a backoff of 0 makes the first
    // trip use the base.
    if (breaker) *breaker = FgBreaker{-1e30, 0, -1e30, base, maximum, window, 0, nullptr};
}

double fg_breaker_trip(FgBreaker *breaker, double now, const char *reason) {
    if (!breaker) return 0;
    ++breaker->trips;
    breaker->reason = reason;
    // A trip during a hold is counted but does not lengthen it.
    if (now < breaker->open_at) return breaker->backoff;
    // Trouble that returns within the window after the last hold doubles the hold, up to the
    // maximum. With base 2 and window 30, a trip at 100 holds until 102 and one at 110 holds for
    // 4; after a longer quiet spell it is 2 again.
    const double hold = breaker->backoff > 0 && now - breaker->last_end <= breaker->window
                            ? std::min(2 * breaker->backoff, breaker->maximum)
                            : breaker->base;
    breaker->backoff = hold;
    breaker->open_at = breaker->last_end = now + hold;
    return hold;
}

// Open means that work may pass: 1 when no hold is running, and also without a breaker.
int fg_breaker_open(const FgBreaker *breaker, double now) { return !breaker || now >= breaker->open_at ? 1 : 0; }

void fg_cost_init(FgCostEstimator *cost, double interval, double max_interval) {
    if (!cost) return;
    *cost = FgCostEstimator{};
    // A negative over_since means the cost is not over budget, so the clock passed in must not be
    // negative.
    cost->over_since = -1;
    cost->probe_interval = cost->base_interval = interval;
    cost->max_interval = max_interval;
}

void fg_cost_cold(FgCostEstimator *cost, int n) {
    // Takes the larger count, so overlapping cold starts do not add up.
    if (cost) cost->cold_remaining = std::max(cost->cold_remaining, n);
}

void fg_cost_add(FgCostEstimator *cost, double sample, double budget) {
    if (!cost || sample <= 0) return;
    if (cost->cold_remaining > 0) {
        ++cost->cold_skipped;
        --cost->cold_remaining;
        return;
    }
    ++cost->samples;
    if (cost->probing) {
        // The sample that answers a probe replaces the average outright, since the old one may be
        // long out of date. If it is still over budget, the wait before the next probe doubles up
        // to the maximum; otherwise it falls back to the base.
        cost->probing = 0;
        cost->average = sample;
        if (budget <= 0) {
            cost->probe_interval = cost->base_interval;
            cost->over_since = -1;
        } else if (sample > budget) {
            cost->probe_interval = std::min(2 * cost->probe_interval, cost->max_interval);
        } else {
            cost->probe_interval = cost->base_interval;
            if (budget >= cost->average) cost->over_since = -1;
        }
        return;
    }
    if (cost->average <= 0) {
        cost->average = sample;
    } else {
        // With spike_clamp one outlier counts as at most four times the average: average 10 and
        // sample 100 give 16 instead of 28.
        const double s = cost->spike_clamp ? std::min(sample, 4 * cost->average) : sample;
        cost->average = 0.8 * cost->average + 0.2 * s;
    }
    if (budget <= 0 || budget >= cost->average) cost->over_since = -1;
}

// An average over budget could stop generation and with it the samples that would correct it.
// After probe_interval over budget, this returns 0 once, which fg_plan reads as an unknown cost
// and may answer with one trial frame.
double fg_cost_estimate(FgCostEstimator *cost, double now, double budget) {
    if (!cost || cost->average <= 0) return 0;
    if (cost->probing) {
        // While the probe is out the average is returned, so 0 is not handed out again. If no
        // sample arrives within the interval, the probe is dropped and the wait starts over.
        if (now - cost->probe_start < cost->probe_interval) return cost->average;
        cost->probing = 0;
        cost->over_since = now;
    }
    if (budget > 0 && cost->average > budget) {
        if (cost->over_since < 0) {
            cost->over_since = now;
            return cost->average;
        }
        if (now - cost->over_since >= cost->probe_interval) {
            ++cost->probes;
            cost->probing = 1;
            cost->over_since = cost->probe_start = now;
            return 0;
        }
        return cost->average;
    }
    cost->over_since = -1;
    return cost->average;
}

void fg_ceiling_init(FgCeiling *ceiling, int value, double interval) {
    if (ceiling) *ceiling = FgCeiling{value, value, -1e30, interval};
}

void fg_ceiling_trip(FgCeiling *ceiling, int n, double now) {
    if (!ceiling || n <= 0) return;
    // Allows one frame fewer than the count that failed but never less than 1: a trip at 3 leaves
    // 2, a trip at 1 leaves 1. The minimum keeps a trip from raising the ceiling.
    ceiling->current = std::min(ceiling->current, std::max(n, 2) - 1);
    ceiling->last_change = now;
}

int fg_ceiling_get(FgCeiling *ceiling, double now) {
    if (!ceiling) return 0;
    // Wins back one step per interval and catches up when it is called rarely: after a trip at 100
    // with interval 10, a call at 125 may add two steps and leaves the clock at 120, so the
    // remaining 5 still count.
    while (ceiling->current < ceiling->maximum && now - ceiling->last_change >= ceiling->interval) {
        ++ceiling->current;
        // The starting value of -1e30 is too large for an added interval to change it, so the
        // clock is set to now instead.
        ceiling->last_change = ceiling->last_change <= -1e30 ? now : ceiling->last_change + ceiling->interval;
    }
    return ceiling->current;
}

int fg_pace_note(FgPace *pace, double now, double period, double tolerance) {
    if (!pace || period <= 0) return 0;
    if (!pace->started) {
        // The first call only sets the expectation, since there is nothing yet to be late against.
        pace->started = 1;
        pace->expected = now + period;
        return 0;
    }
    const int late = now > pace->expected + tolerance;
    // A call on time advances the schedule by whole periods, so jitter does not shift it; a late
    // one, or one more than a period early, restarts it from now. With period 16, expected 100 and
    // tolerance 4, 103 leads to 116, while 105 is late and leads to 121.
    pace->expected = late || now < pace->expected - period ? now + period : pace->expected + period;
    return late;
}
