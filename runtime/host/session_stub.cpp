// The session start is not built yet: the BIOS image is loaded into guest
// memory and the run ends cleanly.
#include <fmt/core.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "config_paths.h"
#include "host_state.h"
#include "memory.h"
#include "runtime_paths.h"
#include "session.h"

int host_session_start(HostStartup &startup) {
    const std::filesystem::path bios = startup.options.bios_given
                                           ? std::filesystem::path(startup.options.bios_path)
                                           : anchor_on_exe_dir(startup.argv0, HOST_REPLACEMENT_BIOS);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(bios, ec)) {
        fmt::print(stderr, "vexilcast: {}: BIOS image not found\n", VexilCastV4::path_to_utf8(bios));
        return 1;
    }
    const std::string bios_text = VexilCastV4::path_to_utf8(bios);
    memory_init(bios_text.c_str());
    fmt::print("vexilcast: BIOS {} loaded (word sum {:08X})\n", bios_text, memory_get_bios_checksum());
    return 0;
}
