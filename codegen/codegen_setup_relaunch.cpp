// Relaunch-or-exit asks the launcher which path it chose, so this object
// alone needs the launcher library: programs without the launcher (the
// regeneration host's tests, the fuzz targets) never pull it in.
#include <cstdio>
#include <cstdlib>

#include "codegen_setup.h"
#include "lodren_launcher.h"
#include "vexilcast_codegen_host.h"

namespace vx_codegen {

void vexilcast_codegen_host_relaunch_or_exit(const char *disc) {
    char path[LODREN_LAUNCHER_PATH_BYTES] = {};
    const bool chosen = lodren_launcher_relaunch_exe(path, sizeof path) != 0;
    const int code = vexilcast_codegen_host_relaunch(chosen ? path : nullptr, disc);
    std::fflush(stdout);
    std::fflush(stderr);
    std::exit(code);
}

void psx_game_codegen_relaunch_or_exit(const char *disc) { vexilcast_codegen_host_relaunch_or_exit(disc); }

}  // namespace vx_codegen
