// The BIOS and discs chosen in the setup wizard, written where the rebuilt
// executable looks for them: the project root, the current folder and the
// build folder.
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "vexilcast_codegen_host.h"

namespace vx_codegen {

namespace {

constexpr std::size_t kMaxDiscListText = 8238;

void write_three_places(const char *name, std::string_view text) {
    std::string target;
    if (!g_project_root.empty() && join_path(&target, g_project_root.text, name)) write_line_file(target, text);
    std::error_code ec;
    const std::string current = std::filesystem::current_path(ec).string();
    if (!ec && join_path(&target, current, name)) write_line_file(target, text);
    write_sidecar_near_exe(g_exe_path.text, name, text);
}

void persist_bios(const char *bios) {
    if (!bios) return;
    g_wizard_bios_explicit = true;
    std::string absolute;
    if (*bios && absolutize_existing_file(&absolute, bios) && g_wizard_bios.set(absolute)) {
        write_three_places("bios.cfg", absolute);
        return;
    }
    g_wizard_bios.clear();
    write_three_places("bios.cfg", {});
}

}  // namespace

int32_t host_persist_setup(void *, const char *disc, const char *bios) {
    persist_bios(bios);
    if (disc && *disc) write_three_places("disc.cfg", disc);
    return 0;
}

int32_t host_persist_setup_discs(void *, const char *const *discs, int32_t count, const char *bios) {
    persist_bios(bios);
    const int kept = std::clamp(count, 0, kMaxDiscs);
    g_wizard_disc_count = 0;
    for (int i = 0; i < kMaxDiscs; ++i) {
        g_wizard_discs[i].clear();
        if (i < kept && discs && discs[i]) g_wizard_discs[i].set(discs[i]);
        if (!g_wizard_discs[i].empty()) g_wizard_disc_count = i + 1;
    }
    if (g_wizard_disc_count == 0) return 0;
    std::string text;
    for (int i = 0; i < g_wizard_disc_count; ++i) {
        if (i) text.push_back('\n');
        text += g_wizard_discs[i].text;
    }
    if (text.size() <= kMaxDiscListText) write_three_places("disc.cfg", text);
    return 0;
}

}  // namespace vx_codegen
