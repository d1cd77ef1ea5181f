// Presenting a guest frame: the path choice, the software presenter on SDL's
// 2-D renderer, 24-bit movie cut-over blanking, the present-record ring and the
// screenshot request shared with the OpenGL presenter.
#pragma once

#include <SDL3/SDL.h>

#include <cstddef>
#include <filesystem>
#include <string>

#include "psx_types.h"

struct GpuDisplayInfo;

struct PresentRingEntry {
    u32 frame;
    u16 display_width;
    u16 present_height;
    u16 present_width;
    u16 nw_extra;
    u8 kind;  // 0 display off, 1 native 4:3 or 24-bit, 2 wide surface, 3 other
    u8 wide_fallback;
    u8 ws_game_mode;
    u8 ws_native_43;
    s32 frames_since_ws_tag;
    u16 ws_gte_vertices;
    u16 ws_overlay_prims;
    u8 ws_backdrop_veto;
};
static_assert(sizeof(PresentRingEntry) == 28);

inline constexpr u32 PRESENT_RING_SIZE = 4096;
inline constexpr std::size_t PRESENT_SHOT_PATH_MAX = 511;

extern PresentRingEntry s_pres_ring[PRESENT_RING_SIZE];
extern u64 s_pres_ring_total;
extern int s_force_present_after_load;
extern int g_present_slow_count;
// Vulkan frames skipped because no swapchain image could be had.
extern u32 g_present_dropped_count;
extern SDL_FRect s_sw_hold_src;
extern SDL_FRect s_sw_hold_dst;
extern int s_sw_hold_valid;

// The present step of the host frame; 1 when something reached the screen.
int host_present_frame();
void present_session_reset();

int ensure_sw_sdl_present();
int ensure_sdl_present_texture(int width, int height);
int ensure_sdl_pixel_buf_capacity(std::size_t pixels);
int depth24_stage_scanout(const GpuDisplayInfo *info, u32 *pixels, int width);
bool software_present_with_telemetry(SDL_Renderer *renderer);
void software_present_capture(SDL_Renderer *renderer);
void present_ring_commit(int kind, int display_width, int height, int width);
// Rewrites the last record as a wide picture drawn without its surface.
void present_ring_mark_wide_fallback();

// Where a picture of width x height lands in the logical output of the
// software presenter at scale L.
SDL_Rect present_sw_destination(int width, int height, int scale, int logical_w, bool pillarbox);
// The software presenter draws in the window's own pixels: its logical
// output (g_logical_w x g_logical_h) as large as fits an output of
// out_w x out_h, centred with bars beside or above it; a rectangle of the
// logical output as it lands there; and a texture drawn to such a rectangle.
SDL_FRect present_sw_picture_area(int out_w, int out_h);
SDL_FRect present_sw_in_area(const SDL_FRect &logical, const SDL_FRect &area);
void present_sw_draw_picture(SDL_Renderer *renderer, SDL_Texture *texture, const SDL_FRect &source,
                             const SDL_FRect &logical_dst);

// 24-bit movie cut-over: feeds one 24-bit (or not) frame; returns the frames still to blank.
int present_depth24_track(int depth24, u32 frames_since_decode);

// Screenshots. A requested path is relative to the screenshots folder and may
// not leave it; the OpenGL presenter takes requests at its swap.
bool present_shot_request(const char *path);
// The same, saying where the shot will land (the file, on success) or why
// it was refused: 1 queued, 0 no present-time screenshots in this run
// (headless or Vulkan), -1 a path that names no file inside the folder.
int present_shot_request_at(const char *path, std::string *where);
// Hands over the pending request's name, relative to its folder.
bool present_shot_take(char *buffer, std::size_t size);
// Writes one file of the taken request: `name` below the request's folder, no
// link on the way followed, through a temporary renamed into place. A failure
// is logged with the file and the reason, and kept for present_shot_error.
bool present_shot_write(const char *name, const void *data, std::size_t size);
void present_shot_done(bool ok);
u32 present_shot_seq();
bool present_shot_ok();
// Why the last finished shot was not written ("<file>: <reason>"); empty after a success.
std::string present_shot_error();
// The folder screenshots land in; empty restores "screenshots" beside the executable.
void present_shot_set_folder(const std::filesystem::path &folder);
