// The display aspect: fixed, or adaptive to the window's shape up to a limit.
#pragma once

extern int g_ws_adaptive_view;
extern int g_ws_adaptive_max_num;
extern int g_ws_adaptive_max_den;

// The aspect for a window of w x h: its own reduced shape when wider than
// 4:3 (the limit instead once the window reaches it; 0:0 is no limit), else 4:3.
void adaptive_display_aspect(int w, int h, int limit_num, int limit_den, int *num, int *den);
// The display-aspect request of mods and the debug server: 1 accepted, 0 rejected.
int psx_debug_display_aspect(unsigned num, unsigned den, int adaptive);
// At session start, after the plug-ins chose: the aspect reaches both GPU
// presenters, and a wide one is announced (it engages at game entry).
void host_aspect_session_start();
// Each host frame while the adaptive view is on: the aspect follows the
// window's shape; a change reaches the presenters and the projection.
void host_adaptive_aspect_tick();
