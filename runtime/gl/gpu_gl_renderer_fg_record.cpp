// Frame generation's recording: the switches, the frame sources the GPU
// core sends ahead of projected triangles, and the per-command recording of
// each real frame into one of four lists, closed when the guest moves to
// another buffer or shows the one it drew.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "gl_internal.h"

// Turns the command stream into lists that can be played again. fg_record_command appends each
// recorded kind to the list at s_fg_cur, and a triangle also leaves an FgRawPrim with its
// positions, camera data and hash in one array shared by the four lists. A command landing in
// another buffer calls fg_rotate, which makes those entries buffer-relative, ties commands to them
// through prim_of and picks the next free list. Source, precise-position and depth data arrive
// ahead of their triangle and wait in statics. fg_list_open clears these, so what must outlive a
// rotation is saved around it.
FgFrameSource s_fg_src{};
FgList s_fg_list[4] = {};
FgRawPrim *s_fg_raw = nullptr;
u32 s_fg_raw_count = 0, s_fg_raw_capacity = 0;
// Valid flags of two one-shot records: kind 5 fills s_fg_pc with three x, y pairs in 16.16 fixed
// point, and kind 39 fills s_fg_dz with three floats. The next triangle clears both.
int s_fg_pc_valid = 0, s_fg_dz_valid = 0;
s32 s_fg_pc[6] = {};
float s_fg_dz[3] = {};

namespace {

s32 fgr_word(const u8 *p, int i) {
    s32 v;
    std::memcpy(&v, p + 4 * i, 4);
    return v;
}

bool fgr_recorded(u32 kind) {
    return (kind >= 1 && kind <= 7) || (kind >= 9 && kind <= 17) || kind == 20 || kind == 21 ||
           (kind >= 23 && kind <= 28) || kind == 33 || kind == 39 || kind == 41;
}

bool fgr_triangle(u32 kind) { return (kind >= 9 && kind <= 12) || kind == 28; }

// Grows a buffer to hold `need` items, doubling from `first`; 0 on failure.
template <class T>
int fgr_reserve(T **items, u32 *capacity, u64 need, u32 first) {
    if (need <= *capacity) return 1;
    // Doubling from 8192, an empty buffer asked for 8193 items gets 16384. The sum is kept in 64
    // bits so that growth past the u32 range is refused instead of wrapping.
    u64 grown = *capacity ? *capacity : first;
    while (grown < need) grown *= 2;
    if (grown > 0xFFFFFFFFu) return 0;
    // realloc moves raw bytes, so T must be trivially copyable. On failure the old block and its
    // capacity stay in use.
    void *p = std::realloc(*items, size_t(grown) * sizeof(T));
    if (!p) return 0;
    *items = static_cast<T *>(p);
    *capacity = u32(grown);
    return 1;
}

int fgr_buffer_at(int x, int y) {
    for (int i = 0; i < s_fg_nbuf; ++i) {
        const FgBufRect &b = s_fg_buf[i];
        if (x >= b.x && y >= b.y && x < b.x + b.w && y < b.y + b.h) return i;
    }
    return -1;
}

// A record is an eight-byte head, the payload, and zeros up to a multiple of four. The head keeps
// the true length: a five-byte payload takes 16 bytes of stream but still reports 5. Both buffers
// are reserved before anything is written, so a failure leaves used and offset_count as they were.
int fgr_append(FgList &l, u32 kind, u32 flags, const u8 *payload, u32 len) {
    const u32 padded = (len + 3) & ~3u;
    const u64 need = u64(l.used) + 8 + padded;
    if (!fgr_reserve(&l.stream, &l.capacity, need, 1u << 20)) return 0;
    if (!fgr_reserve(&l.offsets, &l.offset_capacity, u64(l.offset_count) + 1, 8192)) return 0;
    const u32 head[2] = {(kind & 0xFFFF) | (flags << 16), len};
    u8 *dst = l.stream + l.used;
    std::memcpy(dst, head, 8);
    if (len) std::memcpy(dst + 8, payload, len);
    if (padded > len) std::memset(dst + 8 + len, 0, padded - len);
    l.offsets[l.offset_count++] = l.used;
    l.used = u32(need);
    return 1;
}

// The hash covers the kind, packed texture coordinates and trailing words but not the positions,
// so a triangle keeps its hash while it moves. A payload too short for its kind adds no entry; its
// command then keeps -1 in prim_of and is not drawn on replay.
void fgr_triangle_prim(u32 kind, const u8 *p, u32 len, u32 cmd_index) {
    FgRawPrim r{};
    r.cmd_index = cmd_index;
    u32 words[12];
    u32 n = 0;
    int xs[3] = {}, ys[3] = {};
    auto uv = [&](int u, int v) { return u32(fgr_word(p, u) & 0xFFFF) | u32(fgr_word(p, v)) << 16; };
    switch (kind) {
        case 9:
            if (len < 28) return;
            for (int k = 0; k < 3; ++k) xs[k] = fgr_word(p, 2 * k), ys[k] = fgr_word(p, 2 * k + 1);
            words[n++] = kind;
            words[n++] = u32(fgr_word(p, 6));
            break;
        case 10:
            if (len < 36) return;
            for (int k = 0; k < 3; ++k) xs[k] = fgr_word(p, 3 * k), ys[k] = fgr_word(p, 3 * k + 1);
            words[n++] = kind;
            break;
        case 11:
            if (len < 60) return;
            for (int k = 0; k < 3; ++k) {
                xs[k] = fgr_word(p, 4 * k), ys[k] = fgr_word(p, 4 * k + 1);
                words[n++] = uv(4 * k + 2, 4 * k + 3);
            }
            words[n++] = kind;
            for (int i = 12; i < 15; ++i) words[n++] = u32(fgr_word(p, i));
            break;
        case 12:
            if (len < 76) return;
            for (int k = 0; k < 3; ++k) {
                xs[k] = fgr_word(p, 5 * k), ys[k] = fgr_word(p, 5 * k + 1);
                words[n++] = uv(5 * k + 2, 5 * k + 3);
            }
            words[n++] = kind;
            for (int i = 15; i < 19; ++i) words[n++] = u32(fgr_word(p, i));
            break;
        default: {  // 28, projected
            GpuProjectedTriangle t;
            if (len < sizeof t + 16) return;
            std::memcpy(&t, p, sizeof t);
            for (int k = 0; k < 3; ++k) {
                xs[k] = int(std::lround(t.v[k][0]));
                ys[k] = int(std::lround(t.v[k][1]));
                // Texture coordinates are floats here, so they are hashed in sixteenths: 2.5
                // becomes 40.
                words[n++] = (u32(s32(std::floor(16 * t.v[k][3]))) & 0xFFFF) | u32(s32(std::floor(16 * t.v[k][4]))) << 16;
            }
            words[n++] = kind;
            const u8 *q = p + sizeof t;
            for (int i = 0; i < 4; ++i) words[n++] = u32(fgr_word(q, i));
            for (int k = 0; k < 3; ++k) {
                r.sx[k] = float(t.v[k][0]);
                r.sy[k] = float(t.v[k][1]);
            }
            break;
        }
    }
    r.vertex_hash = fg_hash(0x811C9DC5u, words, n);
    // A pending precise record replaces the whole-number payload positions: 98304 becomes 1.5.
    // Kind 28 carries fractional positions itself and skips this.
    if (kind != 28) {
        for (int k = 0; k < 3; ++k) {
            r.sx[k] = s_fg_pc_valid ? float(s_fg_pc[2 * k]) / 65536.0f : float(xs[k]);
            r.sy[k] = s_fg_pc_valid ? float(s_fg_pc[2 * k + 1]) / 65536.0f : float(ys[k]);
        }
    }
    // A source is taken over when all three vertices lie within 1.5 of its screen positions on
    // both axes. Against a vertex at x 100, a source at 101 matches and one at 102 does not.
    // Without a match, keys, cam and h stay zero.
    if (s_fg_src_valid) {
        bool near = true;
        for (int k = 0; k < 3; ++k)
            near = near && std::fabs(r.sx[k] - float(s_fg_src.screen[2 * k])) <= 1.5f &&
                   std::fabs(r.sy[k] - float(s_fg_src.screen[2 * k + 1])) <= 1.5f;
        if (near) {
            std::copy(s_fg_src.keys, s_fg_src.keys + 3, r.keys);
            for (int i = 0; i < 9; ++i) r.cam[i] = float(s_fg_src.cam[i]);
            for (int i = 0; i < 3; ++i) r.h[i] = float(s_fg_src.h[i]);
        }
    }
    if (s_fg_dz_valid)
        for (int k = 0; k < 3; ++k) r.depth[k] = s_fg_dz[k] >= 1 ? s_fg_dz[k] : 0;
    r.area[0] = s_area_x1, r.area[1] = s_area_y1, r.area[2] = s_area_x2, r.area[3] = s_area_y2;
    // If the array can't grow, the entry is dropped while its command stays in the stream, and
    // replay passes over it.
    if (fgr_reserve(&s_fg_raw, &s_fg_raw_capacity, u64(s_fg_raw_count) + 1, 4096)) s_fg_raw[s_fg_raw_count++] = r;
}

// Resets the lists as every switch does and opens the current one.
void fgr_reset_lists() {
    for (FgListInfo &l : s_fg_l) l.valid = 0;
    s_fg_have_last = 0;
    // With no current buffer, the next draw into a known one reopens the list instead of rotating
    // it.
    s_fg_cur_buf = -1;
    s_fg_partial = s_fg_broken = 0;
    fg_list_open();
}

}  // namespace

void fg_list_open() {
    // Also catches the -1 that fg_rotate stores when it finds no free slot.
    if (s_fg_cur < 0 || s_fg_cur > 3) s_fg_cur = 2;
    FgList &l = s_fg_list[s_fg_cur];
    l.used = 0;
    l.offset_count = 0;
    fg_prims_reset(&l.prims);
    s_fg_l[s_fg_cur].valid = 0;
    // Snapshot of the drawing state, which fg_replay restores first: the list holds later changes,
    // not the settings it began with.
    l.start = FgListState{s_semi_en, s_semi_mode, s_mask_set, s_mask_check, s_tw_mask_x, s_tw_mask_y, s_tw_off_x,
                          s_tw_off_y, s_mod_r, s_mod_g, s_mod_b, s_mod_raw, s_area_x1, s_area_y1, s_area_x2,
                          s_area_y2, s_off_x, s_off_y, g_wide_cur ? 1 : 0, g_wide_cur_base, s_view_enabled,
                          s_view_shift, s_view_pad_left, s_view_pad_right, s_rths_flat_bd, s_rths_vp_w,
                          s_rths_bg_full};
    s_fg_raw_count = 0;
    s_fg_pc_valid = s_fg_dz_valid = s_fg_src_valid = 0;
}

void fg_rotate() {
    const int cur = s_fg_cur;
    FgList &l = s_fg_list[cur];
    FgListInfo &info = s_fg_l[cur];
    info.valid = 1;
    // This reads the buffer being left, so s_fg_cur_buf may change only after the rotation.
    const FgBufRect b = s_fg_cur_buf >= 0 && s_fg_cur_buf < s_fg_nbuf ? s_fg_buf[s_fg_cur_buf] : FgBufRect{};
    info.x = b.x, info.y = b.y, info.w = b.w, info.h = b.h;
    info.wide_w = g_wide_w;
    info.wide_off = g_wide_off;
    info.scale = s_out_scale;
    fg_prims_reset(&l.prims);
    // At least one entry is asked for, so that prim_of is allocated even for a list without
    // commands.
    if (!fgr_reserve(&l.prim_of, &l.prim_of_capacity, std::max<u32>(l.offset_count, 1), 8192)) {
        info.valid = 0;
    } else {
        // -1 marks a command without a prim: one that is no triangle, or a triangle whose drawing
        // area misses this buffer.
        std::fill(l.prim_of, l.prim_of + l.offset_count, -1);
        for (u32 i = 0; i < s_fg_raw_count; ++i) {
            const FgRawPrim &r = s_fg_raw[i];
            if (!(r.area[2] >= b.x && r.area[0] < b.x + b.w && r.area[3] >= b.y && r.area[1] < b.y + b.h)) continue;
            // Areas are taken relative to the buffer, so the same view hashes alike in either one:
            // 0,240 to 319,479 in a buffer at y 240 gives 0,0 to 319,239, as it does for a buffer
            // at y 0. view_key covers the area alone, while hash continues from the vertex hash.
            const u32 rel[4] = {u32(r.area[0] - b.x), u32(r.area[1] - b.y), u32(r.area[2] - b.x), u32(r.area[3] - b.y)};
            FgPrim p{};
            p.cmd_index = r.cmd_index;
            p.view_key = fg_hash(0x811C9DC5u, rel, 4);
            p.hash = fg_hash(r.vertex_hash, rel, 4);
            for (int k = 0; k < 4; ++k) p.area[k] = float(s32(rel[k]));
            for (int k = 0; k < 3; ++k) {
                p.keys[k] = r.keys[k];
                p.sx[k] = r.sx[k] - float(b.x);
                p.sy[k] = r.sy[k] - float(b.y);
                p.h[k] = r.h[k];
                p.depth[k] = r.depth[k];
            }
            std::copy(r.cam, r.cam + 9, p.cam);
            if (!fg_prims_add(&l.prims, &p)) {
                info.valid = 0;
                break;
            }
            if (r.cmd_index < l.offset_count) l.prim_of[r.cmd_index] = s32(l.prims.count - 1);
        }
    }
    // The flag spoils just the list being closed; the next one starts without it.
    if (s_fg_partial) {
        s_fg_partial = 0;
        info.valid = 0;
    }
    s_fg_older = s_fg_newer;
    s_fg_newer = cur;
    // A slot is free when it is neither of the two newest lists nor in the pending pair. With 2
    // and 3 newest and 0 and 1 pending, none is left and the result is -1.
    auto free_list = [] {
        for (int i = 0; i < 4; ++i) {
            if (i == s_fg_older || i == s_fg_newer) continue;
            if (s_fg_pending && (i == s_fg_pa || i == s_fg_pb)) continue;
            return i;
        }
        return -1;
    };
    int next = free_list();
    // Giving up the pending pair releases its slots. The flag has to be cleared before the second
    // search, which otherwise would skip them again.
    if (next < 0) {
        if (s_fg_k <= s_fg_n) ++s_fg_flushed;
        s_fg_pending = 0;
        fg_present_real();
        next = free_list();
    }
    s_fg_cur = next;
    fg_list_open();
}

// Returns 1 for a frame source, which is used up here, and 0 for the rest, whether or not it was
// recorded.
int fg_record_command(u32 kind, u32 flags, const u8 *p, u32 len) {
    if (kind == RT_FG_SOURCE) {
        std::memset(&s_fg_src, 0, sizeof s_fg_src);
        std::memcpy(&s_fg_src, p, std::min<u32>(len, sizeof s_fg_src));
        s_fg_src_valid = 1;
        ++s_fg_src_seen;
        return 1;
    }
    if (kind == 7 || (kind >= 9 && kind <= 17) || kind == 28) {
        // Kind 7 carries its own rectangle in the payload; the drawing kinds go by the top left
        // corner of the current drawing area.
        const int x = kind == 7 ? fgr_word(p, 0) : s_area_x1, y = kind == 7 ? fgr_word(p, 1) : s_area_y1;
        const int region = fgr_buffer_at(x, y);
        if (region >= 0 && region != s_fg_cur_buf) {
            // What was sent for this triangle belongs to it, in the new list.
            const FgFrameSource src = s_fg_src;
            const int src_valid = s_fg_src_valid, pc_valid = s_fg_pc_valid, dz_valid = s_fg_dz_valid;
            s32 pc[6];
            float dz[3];
            std::memcpy(pc, s_fg_pc, sizeof pc);
            std::memcpy(dz, s_fg_dz, sizeof dz);
            if (s_fg_cur_buf >= 0) {
                fg_rotate();
            } else {
                // The first known buffer: earlier commands are dropped, and the fresh snapshot
                // takes in the state they left behind.
                fg_list_open();
                s_fg_partial = 0;
            }
            s_fg_cur_buf = region;
            s_fg_src = src;
            s_fg_src_valid = src_valid, s_fg_pc_valid = pc_valid, s_fg_dz_valid = dz_valid;
            std::memcpy(s_fg_pc, pc, sizeof pc);
            std::memcpy(s_fg_dz, dz, sizeof dz);
        }
    }
    if (!fgr_recorded(kind)) return 0;
    FgList &l = s_fg_list[s_fg_cur];
    // Taken before fgr_append raises offset_count, so it is this command's own slot and matches
    // its place in prim_of.
    const u32 index = l.offset_count;
    if (!fgr_append(l, kind, flags, p, len)) return 0;
    if (kind == 5 && len >= 28) {
        s_fg_pc_valid = fgr_word(p, 0) != 0;
        for (int i = 0; i < 6; ++i) s_fg_pc[i] = fgr_word(p, 1 + i);
    } else if (kind == 39 && len >= 16) {
        s_fg_dz_valid = fgr_word(p, 0) != 0;
        std::memcpy(s_fg_dz, p + 4, 12);
    }
    if (fgr_triangle(kind)) {
        fgr_triangle_prim(kind, p, len, index);
        // Cleared even when the triangle had no use for them, so stale data can't reach a later
        // one.
        s_fg_pc_valid = s_fg_dz_valid = s_fg_src_valid = 0;
    }
    return 0;
}

void gl_renderer_set_frame_generation(int on) {
    gl_direct_access("frame_generation");
    s_fg_on = on != 0;
    // GL objects are released here, which needs a context; without one this is skipped.
    if (!s_fg_on && s_ctx) {
        rp_free();
        fg_surfaces_free();
    }
    const char *force = std::getenv("PSX_FRAME_GEN_FORCE");
    s_fg_force = force && force[0] == '1';
    // Done for on and off alike, so that no list from before the switch still counts as valid.
    fgr_reset_lists();
}

int gl_renderer_frame_generation() { return s_fg_on; }

void gl_renderer_set_frame_generation_method(int method) {
    gl_direct_access("frame_generation_method");
    const int m = method == 1 ? 1 : 0;
    // Setting the same method again returns before the reset and keeps the recorded lists.
    if (m == s_fg_method) return;
    if (s_fg_method == 1 && s_ctx) rp_free();
    s_fg_method = m;
    fgr_reset_lists();
}

int gl_renderer_frame_generation_method() { return s_fg_method; }

// Must be called before the triangle it describes is queued, since the recorder gives the source
// to the next triangle. The arrays are copied, so the caller may reuse them at once.
void gl_renderer_fg_source(const u32 keys[3], const s32 cam[3][3], const s32 h[3], const s32 *xs, const s32 *ys) {
    if (!s_fg_on || !s_rth_on || rt_on_render_thread() || rt_held() || !rth_record_mode()) return;
    if (!keys || !cam || !h || !xs || !ys) return;
    FgFrameSource src{};
    for (int k = 0; k < 3; ++k) {
        src.keys[k] = keys[k];
        src.screen[2 * k] = xs[k];
        src.screen[2 * k + 1] = ys[k];
        for (int c = 0; c < 3; ++c) src.cam[3 * k + c] = cam[k][c];
        src.h[k] = h[k];
    }
    // When no command space is given, the source is dropped and the triangle is recorded without
    // camera data.
    if (void *p = rt_cmd_begin(RT_FG_SOURCE, 0, sizeof src)) {
        std::memcpy(p, &src, sizeof src);
        rt_cmd_commit();
    }
}
