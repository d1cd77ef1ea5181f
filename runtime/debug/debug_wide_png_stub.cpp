// Stand-in for the native-wide screenshot writer until the screenshot
// commands land: there is no wide picture to write.
#include "debug_server_commands.h"

const char *debug_write_wide_png(const char *, int *width, int *height) {
    if (width) *width = 0;
    if (height) *height = 0;
    return "no wide surface for displayed buffer";
}
