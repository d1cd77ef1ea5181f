// The config.ini a console keeps its settings in: read into the settings
// block, then a changed block written back one key at a time.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_util.h"
#include "launcher_ng_capi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string path = fuzz::write_file("config.ini", data, size).string();
    LodrenLauncherCGameInfo info{};
    info.system_name = "SUPER NINTENDO";
    info.config_path = path.c_str();
    info.shader_offered = info.display_aspect_offered = info.frame_blend_offered = info.vsync_offered = 1;
    info.renderer_offered = info.msu1_offered = info.run_ahead_offered = info.rewind_offered = 1;
    static LodrenLauncherCSettings baseline, current;
    std::memset(&baseline, 0, sizeof baseline);
    launcher_settings_load(&baseline, &info);
    current = baseline;
    current.window_scale = baseline.window_scale == 4 ? 5 : 4;
    current.vsync = baseline.vsync == 3 ? 1 : 3;
    current.input_source[0] = baseline.input_source[0] == 2 ? 1 : 2;
    std::snprintf(current.renderer_id, sizeof current.renderer_id, "%s-x", baseline.renderer_id);
    launcher_settings_save(&current, &baseline, &info);
    return 0;
}
