// Generations of in-between images: the real frame's image and one image per
// mono render pass, kept in phase order, promoted when the next real frame
// is the one they were drawn for and shown blended by the frame blending's
// present loop; dumps of promoted generations to PNG files.
#include <fmt/core.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "atomic_file.h"
#include "debug_png.h"
#include "gl_internal.h"
#include "host_time.h"
#include "plat_path.h"
#include "render_pass_plan.h"

// A generation is valid once filled and promoted once its real frame has come. pgen_match_frame
// picks a waiting slot, pgen_promote makes it current and starts its clock, and pass_gen_present
// shows it until the phases run out. Releasing a slot clears the two flags only, so its textures
// can be used again.
GlPassGeneration s_pgen[GL_PGEN_SLOTS] = {};
// s_pgen_promote carries the slot chosen by pgen_match_frame to pgen_promote; -1 means nothing is
// waiting for promotion.
int s_pgen_cur = 0, s_pgen_write = 1, s_pgen_promote = -1, s_pass_flip_shown = 0;
u64 s_pgen_order = 0, s_pgen_promotions = 0, s_pgen_presents = 0, s_pgen_blends = 0, s_pgen_expired = 0,
    s_pgen_late = 0, s_pgen_unmatched = 0, s_pgen_early = 0;

namespace {

GLuint s_pgen_tex[GL_PGEN_SLOTS * GL_PGEN_IMAGES] = {};
// The size and number of textures a slot owns. The number can exceed the generation's image count,
// because textures outlive the images shown from them.
int s_pgen_alloc_w[GL_PGEN_SLOTS] = {}, s_pgen_alloc_h[GL_PGEN_SLOTS] = {}, s_pgen_alloc_n[GL_PGEN_SLOTS] = {};
std::string s_pdump_dir;
int s_pdump_left = 0;
u64 s_pdump_gen = 0;

GLuint &texture_of(int generation, int image) { return s_pgen_tex[generation * GL_PGEN_IMAGES + image]; }

// Walks the whole row and zeroes each name. Without a context the names are only forgotten, not
// deleted. The stored width and height stay, so callers set them.
void drop_textures(int generation) {
    for (int i = 0; i < GL_PGEN_IMAGES; ++i) {
        GLuint &t = texture_of(generation, i);
        if (t && s_ctx) p_glDeleteTextures(1, &t);
        t = 0;
    }
    s_pgen_alloc_n[generation] = 0;
}

}  // namespace

bool gl_dump_folder_accept(const char *dir, std::size_t limit, const char *what, std::string *out) {
    const std::string folder = dir ? dir : "";
    // Used whole or not at all: a folder named by its first characters is one nobody asked for.
    if (const std::string problem = plat_path_problem(folder, limit + 1); !problem.empty()) {
        std::fputs(fmt::format("vexilcast: {}: {} refused: {}\n", folder, what, problem).c_str(), stderr);
        return false;
    }
    // A plain relative folder below dumps/: no absolute path, no "..", no empty part.
    bool ok = folder.rfind("dumps/", 0) == 0 && folder.size() > 6 && folder.find('\\') == std::string::npos;
    // Checks one part between slashes at a time. "dumps/a//b" has an empty part in the middle and
    // is refused; "dumps/a/" ends in an empty part that reaches the end of the string and is
    // accepted.
    for (std::size_t start = 0; ok && start <= folder.size();) {
        const std::size_t end = std::min(folder.find('/', start), folder.size());
        const std::string part = folder.substr(start, end - start);
        if ((part.empty() && end != folder.size()) || part == "." || part == "..") ok = false;
        start = end + 1;
    }
    if (!ok) {
        std::fputs(fmt::format("vexilcast: {}: {} go to a relative folder below dumps/ only\n", folder, what).c_str(),
                   stderr);
        return false;
    }
    *out = folder;
    return true;
}

bool gl_dump_file_write(const std::string &path, const void *data, std::size_t size) {
    std::string reason;
    if (psx::write_debug_output({}, path, data, size, &reason)) return true;
    std::fputs(fmt::format("vexilcast: dump not written: {}: {}\n", path, reason).c_str(), stderr);
    return false;
}

bool gl_dump_png_write(const std::string &path, const u8 *rgb, int width, int height) {
    std::vector<u8> png;
    // Running out of memory while encoding becomes an ordinary false, so a dump that does not fit
    // does not unwind into the renderer.
    try {
        if (!png_encode_rgb(rgb, width, height, &png)) return false;
    } catch (const std::bad_alloc &) {
        return false;
    }
    return gl_dump_file_write(path, png.data(), png.size());
}

int gl_pass_image_limit(int w, int h) {
    if (w <= 0 || h <= 0) return GL_PGEN_IMAGES;
    // The budget is divided by the pixel count times 12. 1024x512 gives 268435456 / 6291456 = 42
    // images, before the cap at GL_PGEN_IMAGES. 8192x4096 gives 0, and pass_gen_reserve then
    // refuses any count.
    const u64 limit = (u64(1) << 28) / (u64(w) * u64(h) * 12u);
    return int(std::min<u64>(limit, GL_PGEN_IMAGES));
}

// Returns 1 once the slot owns at least count textures of exactly this size. A change of size
// drops the old ones first; a larger count only adds the difference. After a failure the textures
// already made stay counted, so a later call continues from there.
int pass_gen_reserve(int generation, int count, int w, int h) {
    if (generation < 0 || generation >= GL_PGEN_SLOTS || count < 1) return 0;
    if (w > 0 && h > 0 && count > gl_pass_image_limit(w, h)) {
        gl_pass_note_resource("generation_slot_cap");
        return 0;
    }
    if (s_pgen_alloc_w[generation] == w && s_pgen_alloc_h[generation] == h && s_pgen_alloc_n[generation] >= count)
        return 1;
    if (s_pgen_alloc_w[generation] != w || s_pgen_alloc_h[generation] != h) {
        drop_textures(generation);
        s_pgen_alloc_w[generation] = w;
        s_pgen_alloc_h[generation] = h;
    }
    while (s_pgen_alloc_n[generation] < count) {
        // Errors left by earlier calls are taken out first, so that the one read after the
        // allocation can be put down to it.
        const GLenum before = p_glGetError();
        gl_discard_errors();
        gl_pass_note_resource("generation_texture");
        GLuint &t = texture_of(generation, s_pgen_alloc_n[generation]);
        t = gl_make_texture(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE);
        const GLenum error = p_glGetError();
        gl_pass_note_gl_error(before, error);
        if (!t) return 0;
        // A name can exist although its storage failed. It is deleted and zeroed before the count
        // moves on, so counted entries are usable textures.
        if (error != GL_NO_ERROR) {
            p_glDeleteTextures(1, &t);
            t = 0;
            return 0;
        }
        gl_pass_note_alloc();
        ++s_pgen_alloc_n[generation];
    }
    return 1;
}

GLuint gl_pass_gen_texture(int generation, int image) { return texture_of(generation, image); }

// Image `count` of the write slot at the given phase, kept in phase order.
void pass_gen_insert(int generation, GLuint texture, u32 phase) {
    GlPassGeneration &g = s_pgen[generation];
    int at = int(g.count);
    // Phases and texture names shift together. Inserting 200 into 100, 300 moves 300 to index 2
    // and puts 200 at index 1; equal phases keep their order of insertion. The shift overwrites
    // the entry at index count, so the texture passed in has to be the one held there, or that
    // name is lost from the table.
    while (at > 0 && g.phases[at - 1] > phase) {
        g.phases[at] = g.phases[at - 1];
        texture_of(generation, at) = texture_of(generation, at - 1);
        --at;
    }
    g.phases[at] = phase;
    texture_of(generation, at) = texture;
    ++g.count;
}

void pgen_release(int generation) {
    if (generation < 0 || generation >= GL_PGEN_SLOTS) return;
    s_pgen[generation].valid = 0;
    s_pgen[generation].promoted = 0;
}

void pgen_release_all() {
    for (int g = 0; g < GL_PGEN_SLOTS; ++g) pgen_release(g);
    s_pgen_promote = -1;
}

// Looks only at generations still waiting, drops the stale ones and chooses the oldest by serial
// among those whose geometry matches this flip. The choice takes effect in pgen_promote.
void pgen_match_frame(int origin_x, int origin_y, int wide, int w, int h, u64 cycle, u64 vblank_cycles) {
    u32 mask = 0;
    u64 serials[GL_PGEN_SLOTS] = {};
    for (int g = 0; g < GL_PGEN_SLOTS; ++g) {
        GlPassGeneration &r = s_pgen[g];
        serials[g] = r.serial;
        if (!r.valid || r.promoted) continue;
        // The first test keeps the unsigned subtraction from wrapping. A generation with period 2
        // may wait 8 vblanks; a period of 0 counts as 1.
        if (r.cycle > cycle || cycle - r.cycle > u64(4) * u64(std::max(1, r.period)) * vblank_cycles) {
            pgen_release(g);
            continue;
        }
        if (render_pass_gen_flip_matches(r.flip_shown, r.cap_x, r.cap_y, r.wide, r.cap_w, r.cap_h, origin_x, origin_y,
                                         wide, w, h))
            mask |= 1u << g;
    }
    s_pgen_promote = render_pass_generation_oldest(mask, serials, GL_PGEN_SLOTS);
    // With no match the current generation must go too, since its images belong to an earlier
    // frame. It counts as unmatched only if it was still valid.
    if (s_pgen_promote < 0) {
        if (s_pgen[s_pgen_cur].valid) ++s_pgen_unmatched;
        pgen_release(s_pgen_cur);
    }
}

void pgen_promote(double start, double length) {
    if (s_pgen_promote < 0) return;
    const int g = s_pgen_promote;
    // Consumed at once, so a second call without a new match does nothing.
    s_pgen_promote = -1;
    // The chosen slot may already be the current one; releasing it then would clear the valid flag
    // it needs.
    if (g != s_pgen_cur) pgen_release(s_pgen_cur);
    s_pgen_cur = g;
    GlPassGeneration &r = s_pgen[g];
    r.promoted = 1;
    r.start = start;
    r.duration = double(std::max(1, r.period)) * length;
    // Image 0 belongs to the real frame. Unless the flip was already shown when the generation was
    // made, it is filled here, before the dump below reads it.
    if (!r.flip_shown) pass_capture_into(texture_of(g, 0), r);
    ++s_pgen_promotions;
    if (s_pdump_left > 0) pass_dump_generation(g);
}

// Returns 1 only when a pair was presented. On 0 nothing was drawn here and the caller has to show
// the frame another way.
int pass_gen_present(u64 now, int source_path, int capture_w, int capture_h, int hold) {
    GlPassGeneration &r = s_pgen[s_pgen_cur];
    // Writing the duration test as a negated comparison also turns away NaN, and it guards the
    // division below.
    if (!r.valid || !r.promoted || !(r.duration > 0) || r.wide != (source_path == 1) || r.out_w != capture_w ||
        r.out_h != capture_h)
        return 0;
    // Position within the generation: with start 1000 and duration 400, now 1100 gives 0.25. Both
    // operands are doubles, so a time before start gives a negative value instead of wrapping.
    const double x = (double(now) - r.start) / r.duration;
    s32 phases[GL_PGEN_IMAGES];
    for (u32 i = 0; i < r.count; ++i) phases[i] = s32(r.phases[i]);
    int lo = 0, hi = 0;
    double f = 0;
    // No pair for this position means the generation is used up. Releasing it makes later calls
    // leave at the first check.
    if (!render_pass_gen_select_mode(phases, int(r.count), x, hold, &lo, &hi, &f)) {
        ++s_pgen_expired;
        pgen_release(s_pgen_cur);
        return 0;
    }
    // Asked only when there is a pair to show; a refusal leaves the generation valid for the next
    // call.
    if (!gl_interp_present_gate()) return 0;
    interp_present_pair(texture_of(s_pgen_cur, lo), texture_of(s_pgen_cur, hi), float(f), 0);
    ++s_pgen_presents;
    if (lo != hi) ++s_pgen_blends;
    // Late means more than 1/64 of the duration past its end.
    if (x > 1.015625) ++s_pgen_late;
    return 1;
}

void pass_dump_generation(int generation) {
    const GlPassGeneration &r = s_pgen[generation];
    std::vector<u8> rgb;
    try {
        rgb.resize(std::size_t(r.out_w) * std::size_t(r.out_h) * 3);
    } catch (...) {
        return;
    }
    if (rgb.empty()) return;
    std::vector<u8> flipped(rgb.size());
    // The buffer holds rows without padding. At width 321 a row is 963 bytes, which the default
    // alignment of 4 would stretch to 964.
    p_glPixelStorei(GL_PACK_ALIGNMENT, 1);
    for (u32 i = 0; i < r.count; ++i) {
        // The first number counts dumped generations, not slots. It is not reset on arming, so a
        // later series in the same run does not reuse names. Dump 3, image 1, phase 128 becomes
        // g003_01_a00128.png.
        const std::string path = fmt::format("{}/g{:03}_{:02}_a{:05}.png", s_pdump_dir, s_pdump_gen, i, r.phases[i]);
        p_glBindTexture(GL_TEXTURE_2D, texture_of(generation, int(i)));
        // No texture read-back in the loaded entry points: go through a framebuffer.
        GLuint fbo = 0;
        p_glGenFramebuffers(1, &fbo);
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
        p_glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                                 texture_of(generation, int(i)), 0);
        gl_read_client_pixels(fbo, 0, 0, r.out_w, r.out_h, GL_RGB, GL_UNSIGNED_BYTE, 1, 0, rgb.data());
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        p_glDeleteFramebuffers(1, &fbo);
        // Texture rows run top-down already (captures copy VRAM rows in order).
        gl_dump_png_write(path, rgb.data(), r.out_w, r.out_h);
    }
    ++s_pdump_gen;
    --s_pdump_left;
}

// A null or empty folder or a count below 1 disarms and still returns 1. A refused folder returns
// 0 and leaves an earlier arming as it was.
int gl_renderer_pass_dump_arm(const char *dir, int count) {
    gl_direct_access("pass_dump_arm");
    if (!dir || !dir[0] || count <= 0) {
        s_pdump_dir.clear();
        s_pdump_left = 0;
        return 1;
    }
    if (!gl_dump_folder_accept(dir, 400, "generation dumps", &s_pdump_dir)) return 0;
    s_pdump_left = count;
    return 1;
}

int gl_renderer_pass_set_flip_shown(int flag) {
    gl_direct_access("pass_set_flip_shown");
    s_pass_flip_shown = flag != 0;
    return s_pass_flip_shown;
}

u32 gl_renderer_pass_image_textures(u64 *bytes) {
    gl_direct_access("pass_image_textures");
    u32 textures = 0;
    u64 total = 0;
    for (int g = 0; g < GL_PGEN_SLOTS; ++g) {
        textures += u32(s_pgen_alloc_n[g]);
        // Four bytes per RGBA8 pixel: three 640x480 textures make 3686400 bytes. Reserved textures
        // count even when no image uses them.
        total += u64(s_pgen_alloc_n[g]) * u64(std::max(0, s_pgen_alloc_w[g])) * u64(std::max(0, s_pgen_alloc_h[g])) * 4;
    }
    if (bytes) *bytes = total;
    return textures;
}

void gl_renderer_pass_diag(PassDiag *out) {
    gl_direct_access("pass_diag");
    if (!out) return;
    *out = PassDiag{};
    out->promotions = s_pgen_promotions;
    out->pass_presents = s_pgen_presents;
    out->blended_presents = s_pgen_blends;
    out->expired = s_pgen_expired;
    out->unmatched_flips = s_pgen_unmatched;
    out->early_presents = s_pgen_early;
    out->frame_images = s_pgen[s_pgen_cur].valid ? s_pgen[s_pgen_cur].count : 0;
    out->late_presents = s_pgen_late;
    out->cost_rewarms = gl_pass_cost_rewarms();
    // The estimate is in performance counter ticks. With a frequency of 0 it cannot be converted
    // and cost_us stays 0.
    const u64 frequency = psx_host_perf_frequency();
    if (frequency) out->cost_us = u64(gl_renderer_pass_cost_estimate() * 1e6 / double(frequency));
}

// Needs the context still set, since drop_textures otherwise only forgets the names. Clearing the
// sizes makes the next reservation start afresh; the diagnostic counters keep running.
void gl_pass_gen_release() {
    for (int g = 0; g < GL_PGEN_SLOTS; ++g) {
        drop_textures(g);
        s_pgen_alloc_w[g] = s_pgen_alloc_h[g] = 0;
    }
    pgen_release_all();
    s_pgen_cur = 0;
    s_pgen_write = 1;
    s_pdump_left = 0;
}
