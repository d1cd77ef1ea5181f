// Stand-in until live resolution changes land: nothing changes live, so the
// applied record stays and the video settings report that a relaunch is needed.
#include "host_resolution.h"

unsigned char g_video_res_live_capable = 0;

int psx_host_apply_live_resolution(int, int, int) { return 0; }
