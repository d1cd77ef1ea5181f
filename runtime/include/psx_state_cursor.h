// Little-endian savestate sections: a writer that stores or only counts, and a
// bounds-checked reader whose reads fail without moving when too few bytes
// remain. Every device section goes through these.
#pragma once

#include <cstring>

#include "psx_types.h"

// A word at a fixed offset, for checks made before decoding.
inline u32 pst_le32(const u8 *p) { return u32(p[0]) | (u32(p[1]) << 8) | (u32(p[2]) << 16) | (u32(p[3]) << 24); }

// With a null `p` the writer only counts.
struct PstWriter {
    u8 *p;
    u32 pos;
};

inline void pst_w_bytes(PstWriter *w, const void *source, u32 n) {
    if (w->p) {
        if (source)
            std::memcpy(w->p + w->pos, source, n);
        else
            std::memset(w->p + w->pos, 0, n);
    }
    w->pos += n;
}

inline void pst_w_uint(PstWriter *w, u64 value, u32 n) {
    if (w->p)
        for (u32 i = 0; i < n; ++i) w->p[w->pos + i] = u8(value >> (8 * i));
    w->pos += n;
}

inline void pst_w_u8(PstWriter *w, u32 v) { pst_w_uint(w, v, 1); }
inline void pst_w_u16(PstWriter *w, u32 v) { pst_w_uint(w, v, 2); }
inline void pst_w_u32(PstWriter *w, u32 v) { pst_w_uint(w, v, 4); }
inline void pst_w_s32(PstWriter *w, s32 v) { pst_w_uint(w, u32(v), 4); }
inline void pst_w_u64(PstWriter *w, u64 v) { pst_w_uint(w, v, 8); }

struct PstCursor {
    const u8 *p;
    u32 left;
};

// A null destination skips the bytes.
inline int pst_r_bytes(PstCursor *c, void *destination, u32 n) {
    if (c->left < n) return 0;
    if (destination) std::memcpy(destination, c->p, n);
    c->p += n;
    c->left -= n;
    return 1;
}

inline int pst_r_uint(PstCursor *c, u64 *value, u32 n) {
    if (c->left < n) return 0;
    u64 v = 0;
    for (u32 i = 0; i < n; ++i) v |= u64(c->p[i]) << (8 * i);
    *value = v;
    c->p += n;
    c->left -= n;
    return 1;
}

inline int pst_r_u8(PstCursor *c, u8 *value) {
    u64 v = 0;
    if (!pst_r_uint(c, &v, 1)) return 0;
    *value = u8(v);
    return 1;
}
inline int pst_r_u16(PstCursor *c, u16 *value) {
    u64 v = 0;
    if (!pst_r_uint(c, &v, 2)) return 0;
    *value = u16(v);
    return 1;
}
inline int pst_r_u32(PstCursor *c, u32 *value) {
    u64 v = 0;
    if (!pst_r_uint(c, &v, 4)) return 0;
    *value = u32(v);
    return 1;
}
inline int pst_r_s32(PstCursor *c, s32 *value) {
    u64 v = 0;
    if (!pst_r_uint(c, &v, 4)) return 0;
    *value = s32(u32(v));
    return 1;
}
inline int pst_r_u64(PstCursor *c, u64 *value) { return pst_r_uint(c, value, 8); }
