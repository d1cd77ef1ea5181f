/*
 * Connects the OpenGL and Vulkan renderers with the GPU core and the host through tables of
 * function pointers. host_attach_renderers fills the GPU core's and the host's tables in place,
 * then builds each renderer's own table and hands it over once filled. It stores the entry points
 * of both backends and neither picks one nor opens a context. Separately, one function installs
 * the render-pass hooks and sources for a session, and another pushes the current video settings
 * into the OpenGL renderer by direct calls.
 */
#include "host_renderers.h"

#include <algorithm>

#include "color_lut.h"
#include "gpu_fmv_hd.h"
#include "gpu_gl_renderer.h"
#include "hd_textures_session.h"
#include "gpu_vk_renderer.h"
#include "host_dynres.h"
#include "host_env.h"
#include "host_frame.h"
#include "host_osd.h"
#include "host_pause.h"
#include "host_pacing.h"
#include "host_present.h"
#include "psx_rewind.h"
#include "runtime_menu.h"
#include "host_state.h"
#include "psx_netplay.h"
#include "psx_netplay_rb.h"
#include "psx_ports.h"
#include "psx_selfcheck.h"
#include "render_pass.h"
#include "render_pass_plan.h"
#include "session_control.h"
#include "sio.h"
#include "video_telemetry.h"
#include "gpu.h"
#include "gpu_services.h"
#include "gte_projection.h"
#include "host_services.h"
#include "psx_openxr.h"
#include "mod_netplay.h"
#include "mod_texture_banks.h"
#include "widescreen.h"

void host_attach_renderers() {
    gpu_hd_textures_set_dump_notice(host_frame_note_dump_notice);
    g_gpu_services.gl_backend_get = gl_backend_get;
    g_gpu_services.gl_renderer_pgxp_render_wanted = gl_renderer_pgxp_render_wanted;
    g_gpu_services.gl_renderer_select_texture_bank = gl_renderer_select_texture_bank;
    g_gpu_services.gl_renderer_select_texture_bank_live_clut = gl_renderer_select_texture_bank_live_clut;
    g_gpu_services.gl_renderer_texture_banks_supported = gl_renderer_texture_banks_supported;
    g_gpu_services.gl_renderer_frame_generation = gl_renderer_frame_generation;
    g_gpu_services.gl_renderer_fg_source = gl_renderer_fg_source;
    g_gpu_services.gl_renderer_note_wide_triangle_recovery = gl_renderer_note_wide_triangle_recovery;
    g_gpu_services.psx_netplay_active = psx_netplay_active;
    g_gpu_services.psx_netplay_rb_sticky_bb_pc = psx_netplay_rb_sticky_bb_pc;
    g_gpu_services.sio_hold_present_for_card = sio_hold_present_for_card;
    // This entry is the address of a variable, not a function, so a read through it sees the phase
    // at that moment rather than the one at attach time.
    g_gpu_services.g_exec_phase = &g_exec_phase;
    // Takes the table by address, so whatever entries it sets do not show up in the list here.
    color_lut_attach(&g_gpu_services);
    g_gpu_services.gpu_hd_textures_active = gpu_hd_textures_active;
    g_gpu_services.gpu_hd_textures_dump_enabled = gpu_hd_textures_dump_enabled;
    g_gpu_services.gpu_hd_textures_set_vram = gpu_hd_textures_set_vram;
    g_gpu_services.gpu_hd_textures_invalidate = gpu_hd_textures_invalidate;
    g_gpu_services.gpu_hd_textures_begin_upload = gpu_hd_textures_begin_upload;
    g_gpu_services.gpu_hd_textures_track_upload = gpu_hd_textures_track_upload;
    g_gpu_services.gpu_hd_textures_begin_copy = gpu_hd_textures_begin_copy;
    g_gpu_services.gpu_hd_textures_end_copy = gpu_hd_textures_end_copy;
    g_gpu_services.gpu_hd_textures_observe_draw = gpu_hd_textures_observe_draw;
    g_gpu_services.gpu_hd_textures_residency_save = gpu_hd_textures_residency_save;
    g_gpu_services.gpu_hd_textures_residency_load = gpu_hd_textures_residency_load;
    // Guards the copy below, which moves a triangle between two separately declared types. It
    // compares total size only, so a reordering of fields in one type would still compile.
    static_assert(sizeof(WsProjectedTriangle) == sizeof(GpuProjectedTriangle));
    gpu_ws_set_projective_renderer(gl_renderer_projective_supported, [](const WsProjectedTriangle *t, int page,
                                                                         int clut_x, int clut_y, int raw, int semi,
                                                                         int perspective) {
        GpuProjectedTriangle triangle;
        // Copies 24 consecutive values starting at the first component of the first vertex,
        // running across the vertex rows. The count must change together with the layout of v in
        // both types.
        std::copy_n(&t->v[0][0], 24, &triangle.v[0][0]);
        gl_renderer_draw_projected_triangle(&triangle, page, clut_x, clut_y, raw, semi, perspective);
    });
    // A reference to the host's shared table, so each assignment below takes effect at once; there
    // is no later hand-over step as there is for the gl and vk tables.
    HostServices &services = host_services();
    services.gl_renderer_init_context = gl_renderer_init_context;
    services.gl_renderer_set_dynamic_resolution = gl_renderer_set_dynamic_resolution;
    services.gl_renderer_shutdown = gl_renderer_shutdown;
    services.projection_session_reset = psx_projection_reset_session;
    services.gl_renderer_fit_wide_aspect = [](int width, int *num, int *den) {
        gl_renderer_fit_wide_aspect(width, num, den);
    };
    services.gl_renderer_present = [](const u32 *pixels, int width, int height, int aa, int pillarbox,
                                      int visible_width, u64 cycles, u64 stamp, u32 epoch, u32 generation,
                                      u32 start_lba, u32 delivered_lba, u32 decodes) {
        // The host's entry takes the movie position as separate numbers, which are packed here by
        // position. The last five are all u32, so swapping two of them would compile and mix up,
        // for example, the start and the delivered LBA.
        const GlMoviePosition at{cycles, stamp, epoch, generation, start_lba, delivered_lba, decodes};
        gl_renderer_present(pixels, width, height, aa, pillarbox, visible_width, at);
    };
    services.gl_renderer_present_blank = gl_renderer_present_blank;
    services.gl_renderer_present_vram = gl_renderer_present_vram;
    services.gl_renderer_present_wide_fbo = gl_renderer_present_wide_fbo;
    services.gl_renderer_sync_cpu = gl_renderer_sync_cpu;
    services.vk_renderer_restage_vram_after_savestate = vk_renderer_restage_vram_after_savestate;
    g_gpu_services.vk_backend_get = vk_backend_get;
    services.vk_renderer_init_context = vk_renderer_init_context;
    services.vk_renderer_shutdown = vk_renderer_shutdown;
    services.vk_renderer_set_present_mode = vk_renderer_set_present_mode;
    services.vk_renderer_set_display_aspect = vk_renderer_set_display_aspect;
    services.vk_renderer_present_cpu = vk_renderer_present_cpu;
    services.vk_renderer_present_blank = vk_renderer_present_blank;
    services.vk_renderer_present_vram = vk_renderer_present_vram;
    services.vk_renderer_present_wide = vk_renderer_present_wide;
    services.vk_renderer_sync_cpu = vk_renderer_sync_cpu;
    services.vk_perf_json = vk_perf_json;
    services.gl_renderer_flush_cpu_uploads = gl_renderer_flush_cpu_uploads;
    services.gl_renderer_set_fmv_filter = gl_renderer_set_fmv_filter;
    services.gl_renderer_note_present_depth24 = gl_renderer_note_present_depth24;
    services.gl_renderer_set_interpolation_suspended = gl_renderer_set_interpolation_suspended;
    services.gl_renderer_set_interpolation = gl_renderer_set_interpolation;
    services.gl_renderer_set_swap_interval = gl_renderer_set_swap_interval;
    services.gl_renderer_set_present_thread = gl_renderer_set_present_thread;
    // The names differ on the two sides: the table entry lacks the "renderer" part that the
    // function behind it carries.
    services.gl_interpolation_owns_cadence = gl_renderer_interpolation_owns_cadence;
    services.gl_renderer_render_thread_start = gl_renderer_render_thread_start;
    services.gl_renderer_render_thread_frame_boundary = gl_renderer_render_thread_frame_boundary;
    // These three wrappers take one int and return nothing, so the table entry does not depend on
    // the exact signature of the renderer's function.
    services.gl_renderer_set_texture_window_batching = [](int on) { gl_renderer_set_texture_window_batching(on); };
    services.gl_renderer_set_wide_fast = [](int on) { gl_renderer_set_wide_fast(on); };
    services.gl_renderer_set_post_aa = [](int mode) { gl_renderer_set_post_aa(mode); };
    services.gl_renderer_set_bloom = gl_renderer_set_bloom;
    services.gl_renderer_set_frame_generation = gl_renderer_set_frame_generation;
    services.gl_renderer_set_frame_generation_method = gl_renderer_set_frame_generation_method;
    services.gl_renderer_frame_gen_configure = gl_renderer_frame_gen_configure;
    services.gl_renderer_set_post_shader = gl_renderer_set_post_shader;
    services.dynres_tick = dynres_tick;
    services.dynres_hold_pending = dynres_hold_pending;
    // Another entry whose name differs from its function: a host call to represent_last ends up in
    // gl_renderer_present_hold_last.
    services.gl_renderer_represent_last = gl_renderer_present_hold_last;
    services.gl_renderer_set_scanlines = gl_renderer_set_scanlines;
    // Gives 1 only if the render thread is active and the vendor check also passes; with the
    // thread inactive the vendor is not asked at all.
    services.gl_render_thread_on_nvidia = [] {
        return gl_renderer_render_thread_active() && gl_renderer_vendor_is_nvidia() ? 1 : 0;
    };
    services.gpu_depth24_on_savestate_loaded = gpu_depth24_on_savestate_loaded;
    // Value-initialised, so an entry that is neither set below nor filled by the two helpers near
    // the end stays null.
    GlServices gl{};
    // Reads the counter on each call, so the renderer gets the current frame number and not the
    // one at attach time.
    gl.frame_count = [] { return s_frame_count; };
    // These three form one sequence: the renderer takes the pending request, writes its files,
    // then reports the outcome through done.
    gl.present_shot_take = present_shot_take;
    gl.present_shot_write = present_shot_write;
    gl.present_shot_done = present_shot_done;
    gl.psx_video_telemetry_present = psx_video_telemetry_present;
    gl.psx_video_telemetry_compose = psx_video_telemetry_compose;
    gl.psx_present_vsync_owns_cadence = psx_present_vsync_owns_cadence;
    gl.psx_netplay_active = psx_netplay_active;
    gl.psx_mod_netplay_is_active = psx_mod_netplay_is_active;
    gl.psx_mod_netplay_requires_texture_banks = psx_mod_netplay_requires_texture_banks;
    gl.mod_texture_bank_pixels = VexilCastV4::mod_texture_bank_pixels;
    gl.mod_texture_bank_batchable = VexilCastV4::mod_texture_bank_batchable;
    gl.psx_rewind_overlay_image = psx_rewind_overlay_image;
    gl.psx_rewind_slide = psx_rewind_slide;
    gl.psx_host_menu_overlay_image = psx_host_menu_overlay_image;
    gl.host_osd_fit = host_osd_fit;
    gl.host_osd_place = host_osd_place;
    gl.host_osd_image = host_osd_image;
    gl.host_osd_volume_image = host_osd_volume_image;
    gl.host_osd_needs_present = host_osd_needs_present;
    gl.host_osd_present_done = [] { host_osd_present_done(); };
    gl.psx_host_hud_draw = psx_host_hud_draw;
    gl.psx_host_overlay_draw = psx_host_overlay_draw;
    // The renderer only ever clears the HUD callback.
    gl.psx_host_set_hud_draw_cb = [](void (*fn)(void *, int, int), void *user) {
        // A non-null fn is dropped and the installed callback stays as it was. A null fn clears
        // it, with user passed through.
        if (!fn) psx_host_set_hud_draw_cb(nullptr, user);
    };
    gl.latency_ring_mark = [](int point) {
        // Looks the entry up in the host's table on every call, because this function does not set
        // it and it may be null now and installed later. While it is null the mark is skipped.
        if (auto mark = host_services().latency_ring_mark) mark(point);
    };
    gl.gte_postfx_projection_enable = gte_postfx_projection_enable;
    gl.gte_postfx_projection_read = gte_postfx_projection_read;
    gl.gpu_fmv_hd_lookup = gpu_fmv_hd_lookup;
    gl.gpu_fmv_hd_reset_tracking = gpu_fmv_hd_reset_tracking;
    gl.gpu_fmv_hd_shutdown = gpu_fmv_hd_shutdown;
    gl.gpu_fmv_hd_debug_json = gpu_fmv_hd_debug_json;
    gl.gpu_hd_textures_bind_vram = gpu_hd_textures_bind_vram;
    gl.gpu_hd_textures_restage = gpu_hd_textures_restage;
    gl.gpu_hd_textures_acquire_gl_draw = gpu_hd_textures_acquire_gl_draw;
    gl.gpu_hd_textures_note_applied = gpu_hd_textures_note_applied;
    gl.gpu_hd_textures_release_image = gpu_hd_textures_release_image;
    gl.gpu_hd_textures_note_gl_cache = gpu_hd_textures_note_gl_cache;
    gl.gpu_hd_textures_suppress_dumps = gpu_hd_textures_suppress_dumps;
    // Gets the gl table to fill in its own entries, so it has to run before gl_set_services; the
    // pass journal call below follows the same rule.
    psx_openxr_fill_gl_services(&gl);
    // Each headset frame's predicted period becomes the stereo pair budget.
    static const PsxOpenXrBudgetHooks budget = {psx_mod_stereo_set_budget_ms, psx_mod_stereo_reset_budget};
    // Passes an address, which stays valid after this function returns only because budget is
    // static.
    psx_openxr_set_budget_hooks(&budget);
    gl_renderer_pass_journal_services(&gl);
    gl_set_services(&gl);
    // A much shorter table than the OpenGL one: OSD, rewind, menu and telemetry entries. It has no
    // screenshot entries, which matches present_shot_request_at giving 0 for a Vulkan run.
    VkServices vk{};
    vk.host_osd_fit = host_osd_fit;
    vk.host_osd_place = host_osd_place;
    vk.host_osd_image = host_osd_image;
    vk.host_osd_volume_image = host_osd_volume_image;
    vk.psx_rewind_overlay_image = psx_rewind_overlay_image;
    vk.psx_rewind_slide = psx_rewind_slide;
    vk.psx_host_menu_overlay_image = psx_host_menu_overlay_image;
    vk.host_osd_present_done = [] { host_osd_present_done(); };
    vk.psx_video_telemetry_compose = psx_video_telemetry_compose;
    vk.psx_video_telemetry_present = psx_video_telemetry_present;
    vk_set_services(&vk);
    // The render passes get the OpenGL renderer's implementation; no Vulkan counterpart is
    // registered here.
    render_pass_set_renderer(gl_renderer_render_passes());
}

// The render-pass state was reset at session start, before the plug-ins
// activated; only the session's hooks and sources are installed here.
void host_render_pass_session_start() {
    g_psx_hooks.render_pass_store_to = render_pass_store_to;
    g_psx_hooks.render_pass_mmio_read_allowed = render_pass_mmio_read_allowed;
    // Filled by position, so the order must match the fields of RenderPassHostSources; several
    // entries look alike and a swap could go unnoticed. It is static because its address is handed
    // over below.
    static const RenderPassHostSources sources = {
        psx_netplay_active,
        [] {
            // Fetched on each call, so a netplay entry installed after session start is still
            // picked up. With none installed the answer is 0, meaning no resimulation.
            const auto resimulating = host_services().netplay_resimulating;
            return resimulating ? resimulating() : 0;
        },
        psx_selfcheck_resim_active,
        psx_rewind_is_open,
        psx_presentation_fast_forward,
        psx_netplay_local_view_clear,
    };
    render_pass_set_host_sources(&sources);
}

void host_apply_renderer_switches() {
    // Keeps the environment's choice for texture-window batching until the end of the function. A
    // negative value means no override, while 0 is a real choice and is passed on like any other.
    const int texwin_batching = host_env_apply_session();
    gl_renderer_set_scanlines(g_video_scanlines, float(g_video_scanline_strength));
    gl_renderer_set_pgxp_depth(g_video_pgxp_depth_buffer);
    gl_renderer_set_fmv_chroma_smoothing(g_video_fmv_chroma);
    gl_renderer_set_texture_lod(g_video_texture_lod, g_video_aniso);
    gl_renderer_set_accurate_blending(g_video_accurate_blending);
    gl_renderer_set_dithering(g_video_dithering);
    gl_renderer_set_pgxp_color_perspective(g_video_pgxp_color_correction);
    gl_renderer_set_pgxp_seam(g_video_pgxp_seam);
    gl_renderer_set_pgxp_depth_threshold(float(g_video_pgxp_depth_threshold));
    // The configured value came with the game configuration; only the
    // variable overrides it here.
    if (texwin_batching >= 0) gl_renderer_set_texture_window_batching(texwin_batching);
}
