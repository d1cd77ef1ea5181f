// Texture banks (mod pages of PS1 texels sampled instead of VRAM), the GL
// cache of HD replacement images and the switch into HD native authority.
#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "gl_internal.h"

// Supplies the draw code with GL textures built from mod banks or replacement images, uploading on
// first use and keeping the result. Banks live in a table indexed by id and are chosen through the
// selected-bank pair; replacement images go through a least-recently-used cache, keyed by two
// 64-bit values and bounded by slots and by bytes. Eviction, forgetting and clearing break the
// pending batches before they delete anything. A replacement draw acquires an image, finds or
// uploads its texture, then releases the image. The authority switch settles uploads and
// read-backs before the flag changes, and banks are refused while it is on.
GLuint s_bank_tex[65536] = {};
GLuint s_selected_bank_tex = 0;
int s_selected_bank_live_clut = 0;
GlHdCacheEntry s_hd_gl_cache[GL_HD_CACHE] = {};
// Holds slot + 1, so the zero fill means no hint; GL_HD_CACHE has to stay below 32768 for the
// value to fit.
s16 s_hd_gl_hint[8192] = {};
u64 s_hd_gl_cache_clock = 0, s_hd_gl_cache_bytes = 0;

namespace {

u64 g_budget_bytes = 0;  // 0 until the first insertion

bool gl_ready() { return s_raster_ok && s_ctx; }

// Under dual CPU authority banks are allowed just for an active netplay session that requires
// them, and a null service pointer counts as no.
bool banks_allowed() {
    if (!gl_ready() || s_hd_native_authority) return false;
    if (!s_cpu_auth_dual) return true;
    const GlServices &sv = gl_services();
    return sv.psx_mod_netplay_is_active && sv.psx_mod_netplay_is_active() &&
           sv.psx_mod_netplay_requires_texture_banks && sv.psx_mod_netplay_requires_texture_banks();
}

// Returns 0 when the service has no pixels for the bank or GL reports an error; select_bank stores
// that 0, so the next selection tries again.
GLuint make_bank_texture(u32 id) {
    const GlServices &sv = gl_services();
    int w = 0, h = 0;
    const u16 *pixels = sv.mod_texture_bank_pixels ? sv.mod_texture_bank_pixels(id, &w, &h) : nullptr;
    if (!pixels || w <= 0 || h <= 0) return 0;
    GLint alignment = 4, row_length = 0;
    p_glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    p_glGetIntegerv(GL_UNPACK_ROW_LENGTH, &row_length);
    gl_discard_errors();
    GLuint texture = 0;
    p_glActiveTexture(GL_TEXTURE0);
    p_glGenTextures(1, &texture);
    p_glBindTexture(GL_TEXTURE_2D, texture);
    // Integer textures cannot be filtered, and any filter other than nearest would leave this one
    // incomplete.
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Rows are tightly packed 16-bit words. With an alignment of 4, a bank of odd width, say 3
    // texels or 6 bytes, would be read as 8 bytes per row and shear. Both settings are put back
    // below for uploads that rely on them.
    p_glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    p_glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    p_glTexImage2D(GL_TEXTURE_2D, 0, GL_R16UI, w, h, 0, GL_RED_INTEGER, GL_UNSIGNED_SHORT, pixels);
    p_glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    p_glPixelStorei(GL_UNPACK_ROW_LENGTH, row_length);
    if (p_glGetError() != GL_NO_ERROR) {
        p_glDeleteTextures(1, &texture);
        gl_discard_errors();
        return 0;
    }
    return texture;
}

// Bank 0 means no bank and succeeds even where banks are not allowed. Just the low 16 bits of id
// count, so 0x10000 also selects none. The texture is created on the first selection and reused
// until it is forgotten or released.
int select_bank(u32 id, int live_clut) {
    s_selected_bank_live_clut = 0;
    const u32 bank = id & 0xFFFF;
    if (bank == 0) {
        s_selected_bank_tex = 0;
        return 1;
    }
    if (!banks_allowed()) return 0;
    if (!s_bank_tex[bank]) {
        s_bank_tex[bank] = make_bank_texture(bank);
        if (!s_bank_tex[bank]) return 0;
    }
    s_selected_bank_tex = s_bank_tex[bank];
    s_selected_bank_live_clut = live_clut;
    return 1;
}

// The handle is zeroed even without a context, because the GL object cannot be reached then and
// the name must not be used again.
void delete_bank_texture(GLuint &texture) {
    if (texture && s_ctx) p_glDeleteTextures(1, &texture);
    texture = 0;
}

// Frees one entry; the pending batch may sample it, so it is drawn first.
void evict(int index) {
    gl_break_batches(3651);
    GlHdCacheEntry &e = s_hd_gl_cache[index];
    // GL may hand a deleted name out again, so a batch state still holding it could take a new
    // texture for the old one.
    if (s_tb_hd_tex == e.texture) s_tb_hd_tex = 0;
    GLuint texture = e.texture;
    delete_bank_texture(texture);
    s_hd_gl_cache_bytes -= e.bytes;
    e = {};
    if (gl_services().gpu_hd_textures_note_gl_cache) gl_services().gpu_hd_textures_note_gl_cache(1);
}

// Scans every slot for the lowest last_use among those in use; -1 means the cache is empty.
int least_recent() {
    int best = -1;
    for (int i = 0; i < GL_HD_CACHE; ++i)
        if (s_hd_gl_cache[i].texture && (best < 0 || s_hd_gl_cache[i].last_use < s_hd_gl_cache[best].last_use))
            best = i;
    return best;
}

GLuint upload_hd(const GlHdTextureImage &image) {
    gl_discard_errors();
    GLuint texture = 0;
    // The upload binds on unit 2 and then returns to unit 0, so the texture bound on unit 0 is
    // left alone.
    p_glActiveTexture(GL_TEXTURE2);
    p_glGenTextures(1, &texture);
    p_glBindTexture(GL_TEXTURE_2D, texture);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    constexpr GLenum max_anisotropy = 0x84FE;
    if (s_tex_aniso > 1) p_glTexParameteri(GL_TEXTURE_2D, max_anisotropy, s_tex_aniso);
    p_glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, GLsizei(image.width), GLsizei(image.height), 0, GL_RGBA,
                   GL_UNSIGNED_BYTE, image.rgba);
    p_glGenerateMipmap(GL_TEXTURE_2D);
    p_glActiveTexture(GL_TEXTURE0);
    if (p_glGetError() != GL_NO_ERROR) {
        p_glDeleteTextures(1, &texture);
        gl_discard_errors();
        return 0;
    }
    return texture;
}

}  // namespace

// Without the service the answer is 0, not batchable.
int mod_texture_bank_batchable(int bank_selected, int mask_check, int semi) {
    const GlServices &sv = gl_services();
    return sv.mod_texture_bank_batchable ? sv.mod_texture_bank_batchable(bank_selected, mask_check, semi) : 0;
}

// ---- Texture banks

int gl_renderer_texture_banks_supported() { return banks_allowed() ? 1 : 0; }

int gl_renderer_select_texture_bank(u32 id) {
    gl_direct_access("select_texture_bank");
    return select_bank(id, 0);
}

int gl_renderer_select_texture_bank_live_clut(u32 id) {
    gl_direct_access("select_texture_bank");
    return select_bank(id, (id & 0xFFFF) ? 1 : 0);
}

void gl_renderer_forget_texture_bank_range(u32 first, u32 count) {
    gl_direct_access("forget_texture_bank_range");
    // Bank 0 has no texture to forget. Testing count against 65536 - first avoids a wrapped sum:
    // first 65535 with count 1 passes, with count 2 the whole call is ignored.
    if ((first & 0xFFFF) == 0 || count == 0 || first > 65535 || count > 65536 - first) return;
    if (s_ctx) gl_break_batches(6565);
    for (u32 id = first; id < first + count; ++id) {
        GLuint &texture = s_bank_tex[id];
        if (!texture) continue;
        // The selection and the batch state keep bare GL names, so both are cleared before the
        // name is deleted and possibly reused.
        if (texture == s_selected_bank_tex) {
            s_selected_bank_tex = 0;
            s_selected_bank_live_clut = 0;
        }
        if (texture == s_tb_bank_tex) {
            s_tb_bank_tex = 0;
            s_tb_bank_live_clut = 0;
        }
        delete_bank_texture(texture);
    }
}

void gl_texture_banks_release() {
    for (GLuint &texture : s_bank_tex) delete_bank_texture(texture);
    s_selected_bank_tex = 0;
    s_selected_bank_live_clut = 0;
    s_tb_bank_tex = 0;
    s_tb_bank_live_clut = 0;
}

// ---- The HD-texture GL cache

int hd_gl_hint_index(u64 a, u64 b) { return int(((a ^ (b * 0x9E3779B97F4A7C15ull)) * 0xD6E8FEB86659FD93ull) >> 51); }

// Tries the hinted slot first and falls back to a full scan that repairs the hint. The keys are
// compared again on the hint path, so eviction can leave stale hints behind. Returns 0xFFFFFFFF
// when nothing matches.
u32 hd_gl_find(u64 a, u64 b) {
    s16 &hint = s_hd_gl_hint[hd_gl_hint_index(a, b)];
    if (hint > 0) {
        const GlHdCacheEntry &e = s_hd_gl_cache[hint - 1];
        if (e.texture && e.key_a == a && e.key_b == b) return u32(hint - 1);
    }
    for (int i = 0; i < GL_HD_CACHE; ++i) {
        const GlHdCacheEntry &e = s_hd_gl_cache[i];
        if (e.texture && e.key_a == a && e.key_b == b) {
            hint = s16(i + 1);
            return u32(i);
        }
    }
    return 0xFFFFFFFFu;
}

// Unset gives 2048. Other text is read as decimal and clamped, so "100" stays 100, "8" becomes 64,
// and text without a leading number reads as 0 and also becomes 64.
u64 hd_gl_budget_mib(const char *text) {
    if (!text) return 2048;
    return u64(std::clamp(std::strtoll(text, nullptr, 10), 64ll, 16384ll));
}

GLuint hd_gl_texture_for(const GlHdTextureImage &image) {
    const u64 a = image.key[0], b = image.key[1];
    const u32 found = hd_gl_find(a, b);
    if (found != 0xFFFFFFFFu) {
        GlHdCacheEntry &e = s_hd_gl_cache[found];
        e.last_use = ++s_hd_gl_cache_clock;
        return e.texture;
    }
    // upload_hd passes a row length of 0, so rows must be tightly packed: a width of 256 needs a
    // stride of 1024.
    if (!image.rgba || image.width == 0 || image.height == 0 || image.stride != image.width * 4) return 0;
    if (s_gl_max_dim > 0 && (image.width > u32(s_gl_max_dim) || image.height > u32(s_gl_max_dim))) return 0;
    if (!g_budget_bytes) g_budget_bytes = hd_gl_budget_mib(std::getenv("PSX_HD_GL_CACHE_MIB")) << 20;
    // Counts the base level alone: 1024 by 1024 is charged as 4 MiB, and the generated mip levels
    // are not included.
    const u64 bytes = u64(image.width) * image.height * 4;
    // An image larger than the whole budget is refused here, before the loop below could empty the
    // cache for it.
    if (bytes > g_budget_bytes) return 0;
    int slot = -1;
    for (int i = 0; i < GL_HD_CACHE && slot < 0; ++i)
        if (!s_hd_gl_cache[i].texture) slot = i;
    // Evicts for either shortage, no free slot or too few free bytes. Several small entries may go
    // for one large image, and the last slot emptied is the one used.
    while (slot < 0 || s_hd_gl_cache_bytes + bytes > g_budget_bytes) {
        const int victim = least_recent();
        if (victim < 0) return 0;
        evict(victim);
        slot = victim;
    }
    const GLuint texture = upload_hd(image);
    if (!texture) return 0;
    s_hd_gl_cache[slot] = {b, a, ++s_hd_gl_cache_clock, texture, bytes, image.width, image.height};
    s_hd_gl_hint[hd_gl_hint_index(a, b)] = s16(slot + 1);
    s_hd_gl_cache_bytes += bytes;
    if (gl_services().gpu_hd_textures_note_gl_cache) gl_services().gpu_hd_textures_note_gl_cache(0);
    return texture;
}

// Returns 0 when no replacement applies, and hd_fields is written just when a texture was
// obtained. The image is released only after the lookup, since a first use uploads from
// image.rgba, and it is released on failure too.
GLuint gl_hd_draw_texture(u16 page, u16 clut_x, u16 clut_y, const int limits[4], u32 window, int semi,
                          float hd_fields[5]) {
    const GlServices &sv = gl_services();
    if (!sv.gpu_hd_textures_acquire_gl_draw) return 0;
    GlHdTextureImage image{};
    if (!sv.gpu_hd_textures_acquire_gl_draw(page, clut_x, clut_y, limits, window, semi, &image)) return 0;
    const GLuint texture = hd_gl_texture_for(image);
    if (texture) {
        for (int k = 0; k < 4; ++k) hd_fields[k] = float(image.source[k]);
        hd_fields[4] = float(image.mode);
        if (sv.gpu_hd_textures_note_applied) sv.gpu_hd_textures_note_applied();
    }
    if (sv.gpu_hd_textures_release_image) sv.gpu_hd_textures_release_image(&image);
    return texture;
}

// Leaves last_use alone, so asking about an image does not protect it from eviction.
int gl_renderer_hd_texture_cached(u64 a, u64 b, int *out_w, int *out_h) {
    const u32 found = hd_gl_find(a, b);
    if (found == 0xFFFFFFFFu) return 0;
    if (out_w) *out_w = int(s_hd_gl_cache[found].width);
    if (out_h) *out_h = int(s_hd_gl_cache[found].height);
    return 1;
}

void gl_hd_texture_cache_clear() {
    if (s_ctx) gl_break_batches(3616);
    for (GlHdCacheEntry &e : s_hd_gl_cache) {
        GLuint texture = e.texture;
        delete_bank_texture(texture);
        e = {};
    }
    std::fill(std::begin(s_hd_gl_hint), std::end(s_hd_gl_hint), s16(0));
    s_hd_gl_cache_bytes = 0;
    s_tb_hd_tex = 0;
}

void gl_renderer_clear_hd_texture_cache() {
    gl_direct_access("clear_hd_texture_cache");
    gl_hd_texture_cache_clear();
}

// ---- HD native authority

void gl_renderer_set_hd_texture_mode(int on) {
    gl_direct_access("set_hd_texture_mode");
    // Cleared before the equality test, so asking for the mode already in force cancels a switch
    // that was still waiting.
    s_hd_authority_pending = 0;
    on = on != 0;
    if (on == s_hd_native_authority) return;
    const bool ready = gl_ready();
    if (on && ready && s_rth_a0_open) {
        // A guest transfer into VRAM is open: the recorder switches when it closes.
        s_hd_authority_pending = 1;
        return;
    }
    if (ready) {
        // All of this runs under the old flag. Going on, ensure_cpu may reach pack_flush, which
        // packs from the scaled image only while s_hd_native_authority is 0; with the flag already
        // set it would copy CPU words over the drawing instead.
        gl_break_batches(7008);
        if (s_up_nrects > 0) flush_cpu_upload();
        if (s_hiw_queue_count > 0) hiw_flush_queue();
        if (on) {
            ensure_cpu();
        } else {
            gl_renderer_restage_vram_after_savestate();
        }
    }
    s_hd_native_authority = on;
    // The recorded frames were drawn under the other authority.
    s_fg_broken = 1;
    s_gpu_dirty = 0;
    s_cpu_dirty.valid = 0;
    // banks_allowed refuses banks in this mode, so an earlier selection must not carry over into
    // it.
    if (on) s_selected_bank_tex = 0;
}
