// The per-draw lookup: which replacement image a textured draw shows, and
// the composition of several hash-named parts over the native texels.
#include <algorithm>
#include <cmath>
#include <exception>
#include <new>

#include "hd_textures_session.h"
#include "hd_textures_session_internal.h"

namespace {

using namespace hd_session;

// Answers which replacement image a textured draw shows. acquire describes the draw, offers it to
// the dump writer and then asks the one pack in use. A replacement-folder match, or a single
// hash-named part that covers the draw, goes out as decoded; several parts or a partial cover are
// painted over the native texels into a composition. Compositions are cached by a signature of
// their inputs and a mask of the parts that were ready, so a later draw gets a fuller one as more
// parts decode. The lease in owner keeps the pixels alive until release.
constexpr int kMaxParts = 64;

// Gives 4, 2 and 1 for modes 0, 1 and 2. Callers divide by the result, so the mode must not pass
// 2.
u32 texels_per_word(const HdTextureDrawQuery &q) { return 4u >> q.mode; }

// The decoded parts of one composition, released once it is in hand.
struct PartPixels {
    // Starts zeroed because the destructor releases the whole array, also the entries that no
    // decode filled.
    DuckTexturePixels pixels[kMaxParts] = {};
    ~PartPixels() {
        for (DuckTexturePixels &p : pixels) duck_texture_pixels_release(&p);
    }
};

// Requests the decode and tries to acquire it at once. An image that is not ready leaves this draw
// without a replacement, and a later draw asks again.
bool beetle_lookup(Session &s, const HdTextureDrawQuery &q, AcquiredImage &lease, GlHdTextureImage &image) {
    HdTextureMatch match;
    if (hd_texture_pack_match(s.hd_pack, &q, &match) != 1) return false;
    ++s.matched_draws;
    hd_texture_pack_request_decode(s.hd_pack, match.texture_crc, match.palette_hash);
    if (hd_texture_pack_acquire_decoded(s.hd_pack, match.texture_crc, match.palette_hash, &lease.hd) != 1) return false;
    const s32 t = s32(texels_per_word(q));
    image.rgba = lease.hd.pixels;
    image.width = lease.hd.width;
    image.height = lease.hd.height;
    image.stride = lease.hd.stride;
    // The offset counts VRAM words, so the origin is u_min rounded down to its word, less t texels
    // per word of offset. With t = 4, u_min = 10 and offset_x = 1 that is 10 - 4 - 2 = 4.
    image.source[0] = s32(q.u_min) - t * s32(match.offset_x) - s32(q.u_min) % t;
    image.source[1] = s32(q.v_min) - s32(match.offset_y);
    image.source[2] = t * s32(match.width);
    image.source[3] = s32(match.height);
    image.key[0] = u64(match.texture_crc) << 32 | match.palette_hash;
    image.mode = match.palette_hash == 0xFFFFFFFFu ? 5 : 1;
    return true;
}

// The draw's maxima are inclusive and the cover's end is exclusive: a cover of 64 from 0 holds
// u_max = 63 but not 64.
bool covers_draw(const DuckTextureMatch &part, const HdTextureDrawQuery &q) {
    return q.u_min >= part.cover_x && q.v_min >= part.cover_y && q.u_max < part.cover_x + part.cover_width &&
           q.v_max < part.cover_y + part.cover_height;
}

// Gathers what the composed pixels depend on. Texels and palette enter as hashes, so changed VRAM
// leads to a different signature and a new composition instead of a stale hit.
std::vector<u64> draw_signature(const Session &s, const HdTextureDrawQuery &q, const DuckTextureMatch *parts,
                                int count) {
    const u32 t = texels_per_word(q);
    std::vector<u64> sig;
    sig.reserve(5 + 10 * std::size_t(count));
    sig.push_back(u64(q.page_x) | u64(q.page_y) << 16 | u64(q.mode) << 32);
    sig.push_back(u64(q.u_min) | u64(q.v_min) << 8 | u64(q.u_max) << 16 | u64(q.v_max) << 24);
    // The width is in whole words, counting both ends: u 6 to 9 at 4 texels a word touches words 1
    // and 2, so 9 / 4 - 6 / 4 + 1 = 2.
    sig.push_back(duck_texture_hash_rect(q.vram, q.vram_words, q.page_x + q.u_min / t, q.page_y + q.v_min,
                                         q.u_max / t - q.u_min / t + 1, u32(q.v_max) - q.v_min + 1));
    const u32 entries = q.mode == 0 ? 16 : q.mode == 1 ? 256 : 0;
    u16 palette[256];
    const u16 *row = q.vram + std::size_t(q.clut_y & 0x1FF) * 1024;
    // Entries past column 1023 wrap to the start of the same row. paint_native does the same, and
    // the two must agree or the hash would cover other colours than those painted.
    for (u32 i = 0; i < entries; ++i) palette[i] = row[(q.clut_x + i) & 0x3FF];
    sig.push_back(duck_texture_hash_words_le(palette, entries));
    // Must stay the fifth word: build_composition reads it back as signature[4].
    sig.push_back(duck_texture_pack_linear_filter(s.duck_pack) ? 1 : 0);
    for (int i = 0; i < count; ++i) {
        const DuckTextureMatch &p = parts[i];
        for (s64 word : {s64(p.entry), s64(p.origin_x), s64(p.origin_y), s64(p.region_width), s64(p.region_height),
                         s64(p.cover_x), s64(p.cover_y), s64(p.cover_width), s64(p.cover_height), s64(p.key.st)})
            sig.push_back(u64(word));
    }
    return sig;
}

// The mask has to match as well, since the same draw may be cached once with some parts missing
// and again with more of them.
std::shared_ptr<Composition> find_composition(Session &s, const std::vector<u64> &sig, u64 mask) {
    for (const std::shared_ptr<Composition> &c : s.compositions) {
        if (c->mask != mask || c->signature != sig) continue;
        ++s.composition_hits;
        c->last_use = ++s.use_clock;
        return c;
    }
    return nullptr;
}

// The lease shares ownership of the composition, so evicting it from the cache does not free
// pixels the renderer still holds. The source rectangle is the draw's own, because a composition
// spans just that.
void use_composition(const std::shared_ptr<Composition> &c, const HdTextureDrawQuery &q, AcquiredImage &lease,
                     GlHdTextureImage &image) {
    image.rgba = c->pixels.data();
    image.width = u32(c->width);
    image.height = u32(c->height);
    image.stride = u32(c->width) * 4;
    image.source[0] = q.u_min;
    image.source[1] = q.v_min;
    image.source[2] = s32(q.u_max) - q.u_min + 1;
    image.source[3] = s32(q.v_max) - q.v_min + 1;
    image.key[0] = c->key;
    image.mode = 4;
    lease.composition = c;
}

// Scales 0..31 to 0..255 with rounding: 31 gives 255, and 16 gives 4095 / 31 = 132.
u8 expand5(u32 c) { return u8(((c & 0x1F) * 255 + 15) / 31); }

void rgba_of(u16 c, u8 *out) {
    out[0] = expand5(c);
    out[1] = expand5(c >> 5);
    out[2] = expand5(c >> 10);
    // Only the all-zero word is transparent; black with the top bit set (0x8000) keeps alpha 128.
    out[3] = c == 0 ? 0 : (c & 0x8000) ? 128 : 255;
}

// The native texels under the whole draw, as RGBA8 at the output size.
void paint_native(Composition &c, const HdTextureDrawQuery &q) {
    const u32 t = texels_per_word(q);
    const u32 srcw = u32(q.u_max) - q.u_min + 1, srch = u32(q.v_max) - q.v_min + 1;
    const u32 W = u32(c.width), H = u32(c.height);
    u16 palette[256] = {};
    const u32 entries = q.mode == 0 ? 16 : q.mode == 1 ? 256 : 0;
    const u16 *clut = q.vram + std::size_t(q.clut_y & 0x1FF) * 1024;
    for (u32 i = 0; i < entries; ++i) palette[i] = clut[(q.clut_x + i) & 0x3FF];
    std::vector<u32> columns(W);
    // Samples at the output pixel's centre in integer arithmetic. With 4 texels over 8 pixels, x =
    // 3 gives 4 * 7 / 16 = 1, so each texel fills two pixels.
    for (u32 x = 0; x < W; ++x) columns[x] = q.u_min + u32((u64(srcw) * (2 * x + 1)) / (2 * u64(W)));
    for (u32 y = 0; y < H; ++y) {
        const u32 v = q.v_min + u32((u64(srch) * (2 * y + 1)) / (2 * u64(H)));
        // Reads on from the page without wrapping, which is why compose turns away draws that
        // reach past column 1023.
        const u16 *row = q.vram + std::size_t(q.page_y + v) * 1024 + q.page_x;
        u8 *out = c.pixels.data() + std::size_t(y) * W * 4;
        for (u32 x = 0; x < W; ++x) {
            const u32 u = columns[x];
            const u16 word = row[u / t];
            u16 colour = word;
            // The lowest bits hold the leftmost texel: u = 6 reads word 1 and shifts it by (6 & 3)
            // * 4 = 8.
            if (q.mode == 0) colour = palette[(word >> ((u & 3) * 4)) & 0xF];
            if (q.mode == 1) colour = palette[(word >> ((u & 1) * 8)) & 0xFF];
            rgba_of(colour, out + std::size_t(x) * 4);
        }
    }
}

// 0 transparent, else the alpha the output pixel gets.
u8 alpha_class(const u8 *texel, bool st) {
    const bool black = texel[0] == 0 && texel[1] == 0 && texel[2] == 0;
    if (!st) return texel[3] >= 128 ? 255 : 0;
    // With st set, zero alpha alone does not hide a texel: a coloured one with alpha 0 still gets
    // 128. Black is hidden at alpha 0 and again above 242.
    if (black && texel[3] == 0) return 0;
    if (texel[3] <= 242) return 128;
    return black ? 0 : 255;
}

// Paints one part over the output. The cover rectangle limits which pixels are touched, while the
// origin and region place the whole image, so a part may show only a section of its image.
void overlay_part(Composition &c, const HdTextureDrawQuery &q, const DuckTextureMatch &part,
                  const DuckTexturePixels &img, bool linear) {
    const double srcw = double(u32(q.u_max) - q.u_min + 1), srch = double(u32(q.v_max) - q.v_min + 1);
    const double W = c.width, H = c.height;
    const bool st = part.key.st != 0;
    const int iw = int(img.width), ih = int(img.height);
    auto clamp_to = [](double value, double hi) { return int(std::clamp(value, 0.0, hi)); };
    // Floor and ceil may take in a border pixel too many; the centre tests in the loops drop it.
    const int x0 = clamp_to(std::floor((part.cover_x - q.u_min) * W / srcw), W);
    const int x1 = clamp_to(std::ceil((part.cover_x + part.cover_width - q.u_min) * W / srcw), W);
    const int y0 = clamp_to(std::floor((part.cover_y - q.v_min) * H / srch), H);
    const int y1 = clamp_to(std::ceil((part.cover_y + part.cover_height - q.v_min) * H / srch), H);
    auto texel = [&](int x, int y) {
        return img.pixels + std::size_t(std::clamp(y, 0, ih - 1)) * img.stride + std::size_t(std::clamp(x, 0, iw - 1)) * 4;
    };
    for (int y = y0; y < y1; ++y) {
        const double sv = (y + 0.5) * srch / H + q.v_min;
        if (sv < part.cover_y || sv >= part.cover_y + part.cover_height) continue;
        // Maps page texels to image pixels. Across, with origin 16, region 32 and an image 128
        // wide, su = 20.5 gives 4.5 * 128 / 32 = 18.
        const double ry = (sv - part.origin_y) * ih / part.region_height;
        u8 *out_row = c.pixels.data() + std::size_t(y) * std::size_t(c.width) * 4;
        for (int x = x0; x < x1; ++x) {
            const double su = (x + 0.5) * srcw / W + q.u_min;
            if (su < part.cover_x || su >= part.cover_x + part.cover_width) continue;
            const double rx = (su - part.origin_x) * iw / part.region_width;
            const u8 *nearest = texel(int(std::floor(rx)), int(std::floor(ry)));
            u8 *out = out_row + std::size_t(x) * 4;
            const u8 cls = alpha_class(nearest, st);
            // A transparent replacement texel clears the pixel, so the native texel painted
            // earlier does not show through.
            if (cls == 0) {
                out[0] = out[1] = out[2] = out[3] = 0;
                continue;
            }
            out[0] = nearest[0];
            out[1] = nearest[1];
            out[2] = nearest[2];
            out[3] = cls;
            if (!linear) continue;
            // Pixel centres lie at half coordinates, so the shift by 0.5 finds the four neighbours
            // and their weights.
            const double fxr = rx - 0.5, fyr = ry - 0.5;
            const int cx = int(std::floor(fxr)), cy = int(std::floor(fyr));
            const double fx = fxr - cx, fy = fyr - cy;
            double sum[3] = {0, 0, 0}, weights = 0;
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    const u8 *p = texel(cx + dx, cy + dy);
                    // Leaves out neighbours of another alpha class, so the colour of hidden texels
                    // does not bleed into edges. Dividing by the summed weights makes up for those
                    // left out.
                    if (alpha_class(p, st) != cls) continue;
                    const double w = (dx ? fx : 1 - fx) * (dy ? fy : 1 - fy);
                    for (int k = 0; k < 3; ++k) sum[k] += w * p[k];
                    weights += w;
                }
            if (weights <= 0) continue;
            for (int k = 0; k < 3; ++k) out[k] = u8(std::clamp(sum[k] / weights + 0.5, 0.0, 255.0));
        }
    }
}

std::shared_ptr<Composition> build_composition(Session &s, std::vector<u64> sig, const HdTextureDrawQuery &q,
                                               const DuckTextureMatch *parts, int count, const PartPixels &px,
                                               u64 ready, s32 W, s32 H) {
    const u64 bytes = u64(W) * u64(H) * 4;
    // Makes room before allocating, dropping the least recently used until one more entry fits
    // both the count and the byte budget.
    while (!s.compositions.empty() &&
           (s.compositions.size() > kMaxCompositions - 1 || s.composition_bytes + bytes > kCompositionBudget)) {
        auto oldest = s.compositions.begin();
        for (auto it = s.compositions.begin(); it != s.compositions.end(); ++it)
            if ((*it)->last_use < (*oldest)->last_use) oldest = it;
        // The budget counts cached compositions only; one that a lease still holds lives on
        // outside it.
        s.composition_bytes -= (*oldest)->pixels.size();
        s.compositions.erase(oldest);
    }
    auto c = std::make_shared<Composition>();
    c->signature = std::move(sig);
    c->width = W;
    c->height = H;
    c->mask = ready;
    c->pixels.assign(std::size_t(bytes), 0);
    ++s.composition_builds;
    s.composition_pixels += u64(W) * u64(H);
    paint_native(*c, q);
    const bool linear = c->signature[4] != 0;
    // Runs in match order, so where covers overlap the later part wins.
    for (int i = 0; i < count; ++i)
        if (ready >> i & 1) overlay_part(*c, q, parts[i], px.pixels[i], linear);
    // Each build gets a fresh serial, so the renderer cannot take an earlier composition's texture
    // for this one.
    c->key = ++composition_serial | 1ull << 63;
    c->last_use = ++s.use_clock;
    s.compositions.push_back(c);
    s.composition_bytes += bytes;
    return c;
}

bool compose(Session &s, const HdTextureDrawQuery &q, const DuckTextureMatch *parts, int count, AcquiredImage &lease,
             GlHdTextureImage &image) {
    std::vector<u64> sig = draw_signature(s, q, parts, count);
    // Shifting a u64 by 64 is undefined, so a full set of 64 parts is spelled out. One bit per
    // part is also why kMaxParts cannot grow past 64.
    const u64 all = count == kMaxParts ? ~0ull : (1ull << count) - 1;
    // Looks for the complete composition first; a hit needs no part decoded again.
    if (auto hit = find_composition(s, sig, all)) {
        use_composition(hit, q, lease, image);
        return true;
    }
    PartPixels px;
    u64 ready = 0;
    for (int i = 0; i < count; ++i) {
        duck_texture_pack_request_decode(s.duck_pack, parts[i].entry);
        if (duck_texture_pack_acquire_decoded(s.duck_pack, parts[i].entry, &px.pixels[i]) == 1) ready |= 1ull << i;
    }
    // With no part ready the draw goes without an image, since a composition would hold native
    // texels alone.
    if (!ready) return false;
    const u32 t = texels_per_word(q);
    if (q.page_x + q.u_max / t > 1023) return false;
    double scale_x = 1.0, scale_y = 1.0;
    for (int i = 0; i < count; ++i) {
        if (!(ready >> i & 1)) continue;
        // The sharpest ready part sets the scale, never below 1. A 256-pixel image over a 64-texel
        // region gives 4, so a 32-texel draw becomes 128 wide.
        if (parts[i].region_width) scale_x = std::max(scale_x, double(px.pixels[i].width) / parts[i].region_width);
        if (parts[i].region_height) scale_y = std::max(scale_y, double(px.pixels[i].height) / parts[i].region_height);
    }
    // Finds a partial composition from an earlier draw with the same parts ready. It has to come
    // before sig is moved away.
    if (auto hit = find_composition(s, sig, ready)) {
        use_composition(hit, q, lease, image);
        return true;
    }
    const double W = std::ceil(scale_x * (u32(q.u_max) - q.u_min + 1));
    const double H = std::ceil(scale_y * (u32(q.v_max) - q.v_min + 1));
    // Checked as doubles, before the casts to s32. 4096 by 4096 is exactly the 64 MiB budget and
    // still passes.
    if (W > kMaxCompositionSide || H > kMaxCompositionSide || W * H * 4 > double(kCompositionBudget)) return false;
    use_composition(build_composition(s, std::move(sig), q, parts, count, px, ready, s32(W), s32(H)), q, lease, image);
    return true;
}

bool duck_lookup(Session &s, const HdTextureDrawQuery &q, int semi, bool from_gl, AcquiredImage &lease,
                 GlHdTextureImage &image) {
    DuckTextureMatch parts[kMaxParts];
    u64 count = 0;
    if (duck_texture_pack_match_parts(s.duck_pack, &q, semi, parts, kMaxParts, &count) != 1 || count == 0)
        return false;
    ++s.matched_draws;
    count = std::min<u64>(count, kMaxParts);
    // A lone part that leaves some of the draw uncovered is composed too, so that native texels
    // fill the rest.
    if (count > 1 || !covers_draw(parts[0], q)) return compose(s, q, parts, int(count), lease, image);
    const DuckTextureMatch &part = parts[0];
    int width = 0, height = 0;
    // When the renderer already has this entry for the current generation, rgba stays null and
    // only the size is filled in, which saves the decode.
    if (from_gl && gl().hd_texture_cached(part.entry, generation, &width, &height) == 1) {
        image.width = u32(width);
        image.height = u32(height);
        image.stride = u32(width) * 4;
    } else {
        duck_texture_pack_request_decode(s.duck_pack, part.entry);
        if (duck_texture_pack_acquire_decoded(s.duck_pack, part.entry, &lease.duck) != 1) return false;
        image.rgba = lease.duck.pixels;
        image.width = lease.duck.width;
        image.height = lease.duck.height;
        image.stride = lease.duck.stride;
    }
    image.source[0] = part.origin_x;
    image.source[1] = part.origin_y;
    image.source[2] = part.region_width;
    image.source[3] = part.region_height;
    image.key[0] = part.entry;
    image.mode = part.key.st ? 3 : 2;
    return true;
}

int acquire(u16 texpage, u16 clut_x, u16 clut_y, const int uv[4], u32 texture_window, int semi,
            GlHdTextureImage *image, bool from_gl) {
    if (!image) return 0;
    *image = {};
    if (!session) return 0;
    Session &s = *session;
    ++s.draw_queries;
    HdTextureDrawQuery query;
    if (!build_query(texpage, clut_x, clut_y, uv, texture_window, query)) return 0;
    // Comes before the replacements test so that dumps also work with replacements off.
    dump_query(s, query, semi);
    if (!s.replacements) return 0;
    // Holds what the lookup acquires, so a failed or throwing lookup gives it back on return.
    std::unique_ptr<AcquiredImage> lease(new (std::nothrow) AcquiredImage());
    if (!lease) return 0;
    bool found = false;
    try {
        found = s.hd_pack ? beetle_lookup(s, query, *lease, *image)
                          : duck_lookup(s, query, semi, from_gl, *lease, *image);
    } catch (const std::exception &) {
        found = false;
    }
    // A lookup may fail or throw with fields already set, so the image is cleared before its lease
    // goes.
    if (!found) {
        *image = {};
        return 0;
    }
    image->owner = lease.release();
    // The same generation is passed to hd_texture_cached, so textures from before a reconfigure do
    // not match.
    image->key[1] = generation;
    ++s.ready_draws;
    return 1;
}

}  // namespace

int gpu_hd_textures_acquire_gl_draw(u16 texpage, u16 clut_x, u16 clut_y, const int uv[4], u32 texture_window,
                                    int semi, GlHdTextureImage *image) {
    return acquire(texpage, clut_x, clut_y, uv, texture_window, semi, image, true);
}

int gpu_hd_textures_acquire_draw(u16 texpage, u16 clut_x, u16 clut_y, const int uv[4], u32 texture_window, int semi,
                                 GlHdTextureImage *image) {
    return acquire(texpage, clut_x, clut_y, uv, texture_window, semi, image, false);
}

void gpu_hd_textures_release_image(GlHdTextureImage *image) {
    if (!image) return;
    // Deleting a null owner does nothing, and clearing the image afterwards is what keeps a second
    // release from freeing the lease again.
    delete static_cast<AcquiredImage *>(image->owner);
    *image = {};
}
