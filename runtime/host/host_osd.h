// The on-screen display: short messages and status drawn over the picture.
#pragma once

struct SDL_Renderer;

// Shows a message for the given time (2000 ms when 0 or less); null or empty is ignored.
void host_osd_push(const char *text, int milliseconds);
// Draws the overlays with the SDL 2-D renderer.
void host_osd_draw_sdl(SDL_Renderer *renderer);
