/*
 * Defines the state the host's actions share and the small text helpers behind their launcher
 * callbacks. A reset chooses the record, empties what an earlier run left and refills the three
 * texts copied from that record. Later field lookups go through the record the last reset chose.
 */
#include "vexilcast_codegen_host.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace vx_codegen {

const PsxCodegenConfig *g_cfg = nullptr;
bool g_ready = false;
bool g_relaunch_is_helper = false;
HostText<127> g_display;
HostText<255> g_cmake_target;
HostText<255> g_exe_basename;
HostText<kMaxHostPath> g_project_root;
HostText<kMaxHostPath> g_cli_path;
HostText<kMaxHostPath> g_game_toml;
HostText<kMaxHostPath> g_python;
HostText<kMaxHostPath> g_cmake;
HostText<kMaxHostPath> g_build_dir;
HostText<kMaxHostPath> g_exe_path;
HostText<kMaxHostPath> g_helper_path;
HostText<kMaxHostPath> g_toolchain_bin;
HostText<kMaxHostPath> g_cli_toolchain_bin;
HostText<kMaxHostPath> g_wizard_bios;
bool g_wizard_bios_explicit = false;
std::array<HostText<kMaxHostPath>, kMaxDiscs> g_wizard_discs;
int g_wizard_disc_count = 0;
std::array<HostText<kMaxHostPath>, kMaxDiscs> g_disc_paths;
int g_num_discs = 0;
std::array<LodrenLauncherCDiscRosterEntry, kMaxDiscs> g_disc_roster{};
HostText<319> g_tc_repair_note;
HostText<1023> g_loop_breaker_note;

bool codegen_host_reset(const PsxCodegenConfig *config) {
    g_cfg = config ? config : &kCodegenConfig;
    g_ready = false;
    g_relaunch_is_helper = false;
    // HostText is a different type for each capacity, so the list takes the inner strings, which
    // share one type.
    for (auto *text : {&g_project_root.text, &g_cli_path.text, &g_game_toml.text, &g_python.text, &g_cmake.text,
                       &g_build_dir.text, &g_exe_path.text, &g_helper_path.text, &g_toolchain_bin.text,
                       &g_cli_toolchain_bin.text, &g_wizard_bios.text, &g_tc_repair_note.text,
                       &g_loop_breaker_note.text})
        text->clear();
    g_wizard_bios_explicit = false;
    for (auto &disc : g_wizard_discs) disc.clear();
    g_wizard_disc_count = 0;
    for (auto &disc : g_disc_paths) disc.clear();
    g_num_discs = 0;
    g_disc_roster = {};
    // codegen_cfg reads through g_cfg, so these copies must come after it is set above.
    g_display.set(codegen_cfg(&PsxCodegenConfig::display_name, kDefaultDisplayName));
    g_cmake_target.set(codegen_cfg(&PsxCodegenConfig::cmake_target, ""));
    g_exe_basename.set(codegen_cfg(&PsxCodegenConfig::exe_basename, ""));
    // The copies are tested too: a 256-byte target passes the record check, but set() refuses it
    // at capacity 255 and leaves it empty, so the host stays off.
    return codegen_config_usable(g_cfg) && !g_cmake_target.empty() && !g_exe_basename.empty();
}

const char *codegen_cfg(const char *PsxCodegenConfig::*field, const char *fallback) {
    // Before the first reset g_cfg is null and the game's own record answers.
    const PsxCodegenConfig *config = g_cfg ? g_cfg : &kCodegenConfig;
    return codegen_field(config->*field, fallback);
}

void codegen_copy_text(char *out, std::size_t size, std::string_view text) {
    // Size 0 must leave here, or size - 1 below would wrap to a huge length.
    if (!out || !size) return;
    // One byte is kept for the terminator: with size 4, "abcdef" becomes "abc".
    const std::size_t length = std::min(size - 1, text.size());
    std::memcpy(out, text.data(), length);
    out[length] = '\0';
}

int codegen_copy_result_path(char *out, std::size_t size, std::string_view path, char *message,
                             std::size_t message_size) {
    if (plat_path_copy(out, size, path)) return 1;
    // Only this explanation may be cut to its buffer; the path itself never is.
    return codegen_fail(message, message_size, std::string(path) + ": " + plat_path_problem(path, size));
}

// The constant 0 lets an action report and fail in one return statement.
int codegen_fail(char *message, std::size_t size, std::string_view text) {
    codegen_copy_text(message, size, text);
    return 0;
}

void codegen_report(LodrenLauncherProgressFn progress, void *user, float fraction, const char *text) {
    if (progress) progress(user, fraction, text);
}

}  // namespace vx_codegen
