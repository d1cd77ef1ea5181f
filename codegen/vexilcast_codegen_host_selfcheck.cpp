// Whether the generated sources are in place, and the setup self-check that
// packaging tools run without a window: one JSON object and an exit code.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "vexilcast_codegen_host.h"

namespace vx_codegen {

namespace {

// Checks that the generated sources are in place and, when asked on the command line, prints a
// JSON report and ends the process. The check gathers its facts in order: project root, generated
// files, the overlay setting in game.toml, then the toolchain. The same functions that report
// missing sources to other callers supply the report, so both agree. Exit codes are 0 for
// complete, 2 for missing sources and 1 when no report could be made.
constexpr std::size_t kMaxBackendLine = 4095;
constexpr std::size_t kMaxTomlScanLine = 511;
constexpr const char *kBackendFull = "vexilcast/generated/OpenBIOS_full.c";
constexpr const char *kBackendDispatch = "vexilcast/generated/OpenBIOS_dispatch.c";
constexpr const char *kBackendSymbol = "OpenBIOS_psx_bios_backend";

std::string_view skip_spaces_tabs(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    return text;
}

// Follows links and takes anything that exists except a folder; an error while looking counts as
// absent.
bool dispatch_file_present(const std::string &root, const char *marker) {
    std::string path;
    if (!join_path(&path, root, marker)) return false;
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    return !ec && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

// An empty file is a success with empty text; false means it could not be opened.
bool read_whole(const std::string &path, std::string *out) {
    out->clear();
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    char buffer[8192];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) out->append(buffer, got);
    std::fclose(file);
    return true;
}

const char *json_bool(bool value) { return value ? "true" : "false"; }

}  // namespace

// Returns 1 for missing and 0 for present. The full source only has to exist, while the dispatch
// source must also contain the backend symbol, so a file generated without that backend counts as
// missing.
int bios_backends_missing() {
    if (g_project_root.empty()) return 1;
    std::string full, dispatch;
    if (!join_path(&full, g_project_root.text, kBackendFull) || !is_existing_file(full) ||
        !join_path(&dispatch, g_project_root.text, kBackendDispatch))
        return 1;
    std::FILE *file = std::fopen(dispatch.c_str(), "rb");
    if (!file) return 1;
    char line[kMaxBackendLine + 1];
    bool found = false;
    while (!found && std::fgets(line, sizeof line, file)) found = std::strstr(line, kBackendSymbol) != nullptr;
    std::fclose(file);
    return found ? 0 : 1;
}

int vexilcast_codegen_host_sources_missing(const char *dispatch_marker) {
    std::string path;
    // A null or empty marker falls back to the default one.
    const char *marker = dispatch_marker && *dispatch_marker ? dispatch_marker : kDefaultDispatchMarker;
    // An unknown root counts as missing, so a caller never takes an unset project for a complete
    // one.
    if (g_project_root.empty() || !join_path(&path, g_project_root.text, marker) || !is_existing_file(path)) return 1;
    return bios_backends_missing();
}

// Looks for a line of the form overlay_cache = true without regard to TOML sections. Each match
// replaces the answer, so the last one decides.
bool selfcheck_overlay_cache_scan(std::string_view text) {
    constexpr std::string_view key = "overlay_cache";
    bool answer = false;
    while (!text.empty()) {
        // Lines are taken in pieces of at most 511 characters.
        std::size_t end = text.find('\n');
        // A 600-character line is taken as 511 and then 89 characters, and each piece is tested as
        // a line of its own.
        const bool long_line = end == std::string_view::npos ? text.size() > kMaxTomlScanLine : end > kMaxTomlScanLine;
        if (long_line) end = kMaxTomlScanLine;
        std::string_view line = text.substr(0, std::min(end, text.size()));
        // Only a line that ended in a newline drops one extra character. Every pass removes at
        // least one, so the loop ends.
        text.remove_prefix(long_line || end == std::string_view::npos ? line.size() : end + 1);
        line = skip_spaces_tabs(line);
        if (line.substr(0, key.size()) != key) continue;
        line = skip_spaces_tabs(line.substr(key.size()));
        // The next character must be "=", which rules out longer keys: in "overlay_cache_dir =
        // true" an underscore follows the key.
        if (line.empty() || line.front() != '=') continue;
        answer = skip_spaces_tabs(line.substr(1)).substr(0, 4) == "true";
    }
    return answer;
}

// Adds the surrounding quotes and puts a backslash before each quote and backslash, so a\b becomes
// "a\\b".
std::string selfcheck_json_string(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '\\' || c == '"') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// Returns only when the option is absent; otherwise each path ends the process, so nothing after
// the call in the caller runs.
void host_selfcheck_or_return(const PsxCodegenConfig *config, int argc, char **argv) {
    bool asked = false;
    // Starts at 1 because argv[0] is the program's name.
    for (int i = 1; i < argc && !asked; ++i) asked = argv[i] && std::strcmp(argv[i], "--setup-selfcheck") == 0;
    if (!asked) return;
    if (!codegen_config_usable(config)) {
        std::fputs("{\"error\": \"no codegen host config linked\"}\n", stdout);
        std::fflush(stdout);
        std::exit(1);
    }
    if (g_cfg != config) codegen_host_reset(config);
    // A root already known is kept; discovery runs only without one.
    if (g_project_root.empty() && !discover_project_root()) {
        std::fputs("{\"error\": \"project root not found\"}\n", stdout);
        std::fflush(stdout);
        std::exit(1);
    }
    const std::string &root = g_project_root.text;
    const char *marker = codegen_cfg(&PsxCodegenConfig::dispatch_marker, kDefaultDispatchMarker);
    const bool dispatch_present = dispatch_file_present(root, marker);
    const bool backends_present = !bios_backends_missing();
    const bool sources_missing = vexilcast_codegen_host_sources_missing(marker) != 0;
    std::string toml_path, toml;
    const bool overlay_cache = join_path(&toml_path, root, "game.toml") && read_whole(toml_path, &toml) &&
                               selfcheck_overlay_cache_scan(toml);
    // Cleared so that the toolchain_note reported below does not repeat one from before this
    // check.
    g_tc_repair_note.clear();
    g_toolchain_bin.clear();
    std::string bin;
    if (resolve_toolchain_bin(&bin, kMaxToolchainPath + 1)) activate_toolchain_path();
    // Asked after the path is activated, so the answer reflects the toolchain just resolved.
    const bool toolchain_ready = host_portable_cmake_ready() != 0;
    // The main thread, before anything else runs: the process may follow.
    codegen_env_publish();

    // The second half of each pair is finished JSON, printed as it stands: text must be quoted by
    // selfcheck_json_string first, while true, false and null go in bare.
    const std::pair<const char *, std::string> members[] = {
        {"display_name", selfcheck_json_string(g_display.text)},
        {"project_root", selfcheck_json_string(root)},
        {"expected_bios_stem", "\"\""},
        {"expected_bios_id", "\"\""},
        {"expected_bios_crc32", "null"},
        {"game_dispatch", selfcheck_json_string(marker)},
        {"game_dispatch_present", json_bool(dispatch_present)},
        {"bios_backends_present", json_bool(backends_present)},
        {"sources_missing", json_bool(sources_missing)},
        {"overlay_cache_configured", json_bool(overlay_cache)},
        {"toolchain_ready", json_bool(toolchain_ready)},
        {"toolchain_note", selfcheck_json_string(g_tc_repair_note.text)},
    };
    std::string report = "{\n";
    // Each member but the last gets a comma, since JSON allows none before the closing brace.
    for (std::size_t i = 0; i < std::size(members); ++i)
        report += fmt::format("  \"{}\": {}{}\n", members[i].first, members[i].second,
                              i + 1 < std::size(members) ? "," : "");
    report += "}\n";
    std::fputs(report.c_str(), stdout);
    std::fflush(stdout);
    // Only missing sources change the exit code; a toolchain that is not ready shows in the report
    // alone.
    std::exit(sources_missing ? 2 : 0);
}

// Does nothing beyond the self-check, so without that option control comes straight back to the
// caller.
void vexilcast_codegen_host_forward_if_built(const PsxCodegenConfig *config, int argc, char **argv) {
    host_selfcheck_or_return(config, argc, argv);
}

}  // namespace vx_codegen
