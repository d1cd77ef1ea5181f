// The renderer's side of the present thread: the shared present context, the
// slot framebuffers the drawing context renders into, the present callback
// that copies a slot to the window and swaps, and the hand-over at the swap.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>

#include "gl_internal.h"

// Shares textures and sync objects with s_ctx, which is what lets a slot drawn in one context be
// read in the other. Null unless gl_present_thread_start has succeeded.
SDL_GLContext s_pt_ctx = nullptr;
// s_pt_want is the request and s_pt_on whether the thread really runs; a new slot count is picked
// up at the next start.
int s_pt_on = 0, s_pt_want = 0, s_pt_slots = 3;
GLenum s_pt_format = GL_RGBA8;
GLuint s_pts_tex[PT_MAX_SLOTS] = {}, s_pts_rb[PT_MAX_SLOTS] = {}, s_pts_fbo[PT_MAX_SLOTS] = {};
// s_pts_gen counts how often a slot was built and goes on counting after its objects are freed, so
// a rebuilt slot cannot match an old s_ptp_gen.
int s_pts_w[PT_MAX_SLOTS] = {}, s_pts_h[PT_MAX_SLOTS] = {}, s_pts_gen[PT_MAX_SLOTS] = {};
// These framebuffers belong to the present context, so pt_cb_ctx deletes them while that context
// is still current.
GLuint s_ptp_fbo[PT_MAX_SLOTS] = {};
int s_ptp_gen[PT_MAX_SLOTS] = {};

namespace {

// Written by whoever holds the drawing context, read by the present thread.
std::atomic<int> s_pt_interval_gen{0};
std::atomic<int> s_pt_interval{1};
int s_ptp_interval_gen = -1;  // present thread only

void window_pixels(int *w, int *h) {
    *w = *h = 0;
    if (s_win) SDL_GetWindowSizeInPixels(s_win, w, h);
}

// A fence travels back through the generic queue as a plain u64; 0 stands for no fence.
GLsync as_fence(u64 value) { return reinterpret_cast<GLsync>(static_cast<std::uintptr_t>(value)); }

// Needs the drawing context current, since the framebuffer exists only there. A slot that was not
// built holds zeros and is skipped.
void free_slot_objects(int slot) {
    if (s_pts_fbo[slot]) p_glDeleteFramebuffers(1, &s_pts_fbo[slot]);
    if (s_pts_rb[slot]) p_glDeleteRenderbuffers(1, &s_pts_rb[slot]);
    if (s_pts_tex[slot]) p_glDeleteTextures(1, &s_pts_tex[slot]);
    s_pts_fbo[slot] = s_pts_rb[slot] = s_pts_tex[slot] = 0;
    s_pts_w[slot] = s_pts_h[slot] = 0;
}

// A binding that named the slot's old framebuffer names its new one.
GLuint rebound(GLint saved, GLuint old_fbo, GLuint new_fbo) {
    // With old 7 and new 9, a saved 7 becomes 9 while a saved 12 stays. On a slot's first build
    // old is 0, so a binding to the window is left alone.
    return old_fbo && GLuint(saved) == old_fbo ? new_fbo : GLuint(saved);
}

}  // namespace

// Only records the request. The slot count is clamped: 1 becomes 2 and 9 becomes 4.
void gl_renderer_set_present_thread(int on, int slots) {
    s_pt_want = on != 0;
    s_pt_slots = std::clamp(slots, 2, PT_MAX_SLOTS);
}

int gl_renderer_present_thread_active() { return s_pt_on; }

// Writes one member without enclosing braces, so the caller supplies the object around it. The
// return is snprintf's: the length needed, which can exceed size when the text was cut. Times go
// from ns to ms; 3 presents taking 30000000 ns average 10.000.
int gl_renderer_present_thread_json(char *buffer, std::size_t size) {
    PtStats st{};
    pt_get_stats(&st);
    const double avg = st.presents ? double(st.present_ns_total) / double(st.presents) / 1e6 : 0.0;
    return std::snprintf(buffer, size,
                         "\"present_thread\":{\"active\":%d,\"slots\":%d,\"submits\":%llu,\"presents\":%llu,"
                         "\"waits\":%llu,\"wait_ms\":%.3f,\"swap_ms_avg\":%.3f,\"swap_ms_max\":%.3f,"
                         "\"queued_high\":%d}",
                         s_pt_on, st.slots, static_cast<unsigned long long>(st.submits),
                         static_cast<unsigned long long>(st.presents),
                         static_cast<unsigned long long>(st.producer_waits), double(st.producer_wait_ns) / 1e6, avg,
                         double(st.present_ns_max) / 1e6, st.queued_high);
}

// The value is stored before the generation moves. The present thread reads them the other way
// round, so at worst it applies a new interval twice and does not miss one.
void pt_note_swap_interval(int interval) {
    s_pt_interval.store(interval);
    s_pt_interval_gen.fetch_add(1);
}

int pt_cb_ctx(void *, int on) {
    if (on) {
        if (!s_pt_ctx || !SDL_GL_MakeCurrent(s_win, s_pt_ctx)) return 0;
        // No generation counted up from 0 equals -1, so the first present on this context sets the
        // interval.
        s_ptp_interval_gen = -1;
        return 1;
    }
    for (int i = 0; i < PT_MAX_SLOTS; ++i) {
        if (s_ptp_fbo[i]) p_glDeleteFramebuffers(1, &s_ptp_fbo[i]);
        s_ptp_fbo[i] = 0;
        s_ptp_gen[i] = 0;
    }
    // Lets the GPU finish what this context submitted before the thread gives it up.
    p_glFinish();
    SDL_GL_MakeCurrent(s_win, nullptr);
    return 1;
}

u64 pt_cb_present(void *, int slot, void *fence) {
    const int gen = s_pt_interval_gen.load();
    if (gen != s_ptp_interval_gen) {
        s_ptp_interval_gen = gen;
        const int interval = s_pt_interval.load();
        // A driver may refuse a negative (adaptive) interval; plain vsync is used then.
        if (!SDL_GL_SetSwapInterval(interval) && interval < 0) SDL_GL_SetSwapInterval(1);
    }
    if (fence) {
        // The GPU waits here, not this thread, until the drawing context's commands for the slot
        // are done. The fence is used up by this call, so it is deleted at once.
        p_glWaitSync(static_cast<GLsync>(fence), 0, GL_TIMEOUT_IGNORED);
        p_glDeleteSync(static_cast<GLsync>(fence));
    }
    // Framebuffers are not shared between contexts: this one keeps its own per slot.
    if (!s_ptp_fbo[slot]) p_glGenFramebuffers(1, &s_ptp_fbo[slot]);
    p_glBindFramebuffer_raw(GL_READ_FRAMEBUFFER, s_ptp_fbo[slot]);
    // A rebuilt slot has a new texture. The generation is compared because GL may hand out a freed
    // texture name again: 0 against 1 attaches the first one, 1 against 2 its successor.
    if (s_ptp_gen[slot] != s_pts_gen[slot]) {
        p_glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_pts_tex[slot], 0);
        s_ptp_gen[slot] = s_pts_gen[slot];
    }
    int W = 0, H = 0;
    window_pixels(&W, &H);
    p_glBindFramebuffer_raw(GL_DRAW_FRAMEBUFFER, 0);
    // The scissor box would clip both the clear and the blit.
    p_glDisable(GL_SCISSOR_TEST);
    const int sw = s_pts_w[slot], sh = s_pts_h[slot];
    // Sizes differ when the window was resized after the slot was drawn. The picture is then
    // stretched: a 640x480 slot fills an 800x600 window at 1.25 times.
    if (sw == W && sh == H) {
        p_glBlitFramebuffer(0, 0, sw, sh, 0, 0, W, H, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    } else {
        p_glViewport(0, 0, W, H);
        p_glClearColor(0, 0, 0, 1);
        p_glClear(GL_COLOR_BUFFER_BIT);
        p_glBlitFramebuffer(0, 0, sw, sh, 0, 0, W, H, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    }
    // Placed after the blit, so once it signals the slot's texture is no longer being read. The
    // producer gets it back with the slot.
    const GLsync done = p_glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    gl_window_swap();
    return static_cast<u64>(reinterpret_cast<std::uintptr_t>(done));
}

void pt_cb_dispose(void *, u64 fence) {
    if (fence) p_glDeleteSync(as_fence(fence));
}

// Gives the framebuffer of the slot to draw into, building it on first use and again when the
// window's pixel size changes. 0 means the window's own framebuffer.
GLuint pt_target_fbo() {
    if (!pt_running()) return 0;
    const int slot = pt_current();
    if (slot < 0) return 0;
    int W = 0, H = 0;
    window_pixels(&W, &H);
    // A window of 0x0 pixels still gets a 1x1 slot, because attachments without a size make a
    // framebuffer incomplete.
    W = std::max(W, 1);
    H = std::max(H, 1);
    if (s_pts_fbo[slot] && s_pts_w[slot] == W && s_pts_h[slot] == H) return s_pts_fbo[slot];

    // The caller may be in the middle of drawing, so its bindings are put back below. They must be
    // read before the deletes, which reset a binding to the deleted object to 0.
    GLint texture = 0, renderbuffer = 0, draw = 0, read = 0;
    p_glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
    p_glGetIntegerv(GL_RENDERBUFFER_BINDING, &renderbuffer);
    p_glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
    p_glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
    const GLuint old_fbo = s_pts_fbo[slot], old_tex = s_pts_tex[slot], old_rb = s_pts_rb[slot];
    free_slot_objects(slot);

    p_glGenTextures(1, &s_pts_tex[slot]);
    p_glBindTexture(GL_TEXTURE_2D, s_pts_tex[slot]);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    p_glTexImage2D(GL_TEXTURE_2D, 0, GLint(s_pt_format), W, H, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    p_glGenRenderbuffers(1, &s_pts_rb[slot]);
    p_glBindRenderbuffer(GL_RENDERBUFFER, s_pts_rb[slot]);
    p_glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, W, H);
    p_glGenFramebuffers(1, &s_pts_fbo[slot]);
    p_glBindFramebuffer_raw(GL_FRAMEBUFFER, s_pts_fbo[slot]);
    p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_pts_tex[slot], 0);
    p_glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, s_pts_rb[slot]);
    if (p_glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        say("vexilcast: present thread: slot FBO incomplete\n");

    const GLuint fbo = s_pts_fbo[slot];
    // A deleted name must not be bound again, so a binding to the slot's old texture or
    // renderbuffer becomes 0.
    p_glBindTexture(GL_TEXTURE_2D, GLuint(texture) == old_tex ? 0 : GLuint(texture));
    p_glBindRenderbuffer(GL_RENDERBUFFER, GLuint(renderbuffer) == old_rb ? 0 : GLuint(renderbuffer));
    p_glBindFramebuffer_raw(GL_DRAW_FRAMEBUFFER, rebound(draw, old_fbo, fbo));
    p_glBindFramebuffer_raw(GL_READ_FRAMEBUFFER, rebound(read, old_fbo, fbo));
    s_pts_w[slot] = W;
    s_pts_h[slot] = H;
    ++s_pts_gen[slot];
    return fbo;
}

// The order matters: the flush lets queued fences signal, pt_stop presents what is left, and only
// then may the slot textures and the shared context go.
void pt_end() {
    if (!s_pt_on && !s_pt_ctx) return;
    if (p_glFlush) p_glFlush();
    pt_stop();
    s_pt_on = 0;
    for (int i = 0; i < PT_MAX_SLOTS; ++i) free_slot_objects(i);
    if (s_pt_ctx) SDL_GL_DestroyContext(s_pt_ctx);
    s_pt_ctx = nullptr;
    if (s_win && s_ctx) SDL_GL_MakeCurrent(s_win, s_ctx);
    if (p_glBindFramebuffer) p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Returns 1 when the thread runs, also if it already did. Each failure returns 0 with s_ctx
// current, and gl_present_swap then swaps directly.
int gl_present_thread_start() {
    if (!s_pt_want || s_pt_on || !s_win || !s_ctx) return s_pt_on;
    if (!p_glFenceSync || !p_glWaitSync || !p_glDeleteSync) {
        say("vexilcast: present thread: no sync objects; swaps stay on the render thread\n");
        return 0;
    }
    // The slot format follows the window's alpha channel.
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // Old errors are dropped so that the check below reports on the query alone.
    gl_discard_errors();
    GLint alpha = 8;
    using AttachmentQuery = void(APIENTRY *)(GLenum, GLenum, GLenum, GLint *);
    const auto query =
        reinterpret_cast<AttachmentQuery>(SDL_GL_GetProcAddress("glGetFramebufferAttachmentParameteriv"));
    if (query) query(GL_FRAMEBUFFER, GL_BACK_LEFT, GL_FRAMEBUFFER_ATTACHMENT_ALPHA_SIZE, &alpha);
    // A missing query leaves alpha at 8 and a failed one is caught by the error, so both give
    // RGBA8; only a reported size of 0 selects RGB8.
    s_pt_format = p_glGetError() != GL_NO_ERROR ? GL_RGBA8 : alpha <= 0 ? GL_RGB8 : GL_RGBA8;

    // Sharing is taken from the context current at creation, here s_ctx. The attribute is cleared
    // afterwards so that later contexts do not share by accident.
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 1);
    s_pt_ctx = SDL_GL_CreateContext(s_win);
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
    if (!s_pt_ctx) {
        say("vexilcast: present thread: shared context failed ({}); swaps stay on the render thread\n", SDL_GetError());
        SDL_GL_MakeCurrent(s_win, s_ctx);
        return 0;
    }
    // Creating a context makes it current here. It must be released first, as a context can be
    // current on one thread only.
    SDL_GL_MakeCurrent(s_win, nullptr);
    SDL_GL_MakeCurrent(s_win, s_ctx);
    // Names from an earlier present context mean nothing in this one.
    for (int i = 0; i < PT_MAX_SLOTS; ++i) s_ptp_fbo[i] = 0, s_ptp_gen[i] = 0;
    const PtConfig config{s_pt_slots, pt_cb_ctx, pt_cb_present, pt_cb_dispose, nullptr};
    if (pt_start(&config)) {
        s_pt_on = 1;
        say("vexilcast: present thread on ({} slots)\n", s_pt_slots);
        return 1;
    }
    say("vexilcast: present thread: start failed; swaps stay on the render thread\n");
    SDL_GL_DestroyContext(s_pt_ctx);
    s_pt_ctx = nullptr;
    SDL_GL_MakeCurrent(s_win, s_ctx);
    return 0;
}

void gl_present_swap() {
    if (!s_pt_on) {
        gl_window_swap();
        return;
    }
    // Makes sure the slot has a texture of the window's size even if nothing asked for its
    // framebuffer during this frame.
    pt_target_fbo();
    const GLsync fence = p_glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    // Without a flush the fence might not reach the GPU, and the present context could wait on it
    // for ever.
    p_glFlush();
    u64 back = 0;
    pt_submit(fence, &back, nullptr);
    // The slot handed back may still be read by the present context.
    if (back) {
        p_glWaitSync(as_fence(back), 0, GL_TIMEOUT_IGNORED);
        p_glDeleteSync(as_fence(back));
    }
    // A slot framebuffer still bound belongs to a picture already handed over. Falling back to 0
    // keeps later drawing out of it until pt_target_fbo is asked again.
    GLint draw = 0, read = 0;
    p_glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
    p_glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
    for (const GLuint fbo : s_pts_fbo) {
        if (!fbo) continue;
        if (GLuint(draw) == fbo) p_glBindFramebuffer_raw(GL_DRAW_FRAMEBUFFER, 0);
        if (GLuint(read) == fbo) p_glBindFramebuffer_raw(GL_READ_FRAMEBUFFER, 0);
    }
}
