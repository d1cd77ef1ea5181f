// When a generation last succeeded here, and what to tell the user when the
// launcher still finds no sources soon after one: running it again would only
// loop.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "vexilcast_codegen_host.h"

namespace vx_codegen {

namespace {

constexpr const char *kGenerateStamp = ".vexilcast_last_generate";
constexpr std::size_t kMaxStampLine = 63;
constexpr long long kLoopWindowSeconds = 21600;
constexpr std::size_t kMaxDispatchList = 511;

std::string stamp_path() {
    std::string path;
    if (g_project_root.empty() || !join_path(&path, g_project_root.text, kGenerateStamp)) path.clear();
    return path;
}

// The "*_dispatch.c" files the generator left in the root's generated folder.
std::string dispatch_file_list() {
    std::string folder;
    if (!join_path(&folder, g_project_root.text, "generated")) return {};
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        constexpr std::string_view suffix = "_dispatch.c";
        if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    std::string list;
    for (const std::string &name : names) {
        const std::size_t grown = list.size() + (list.empty() ? 0 : 2) + name.size();
        if (grown > kMaxDispatchList) break;
        if (!list.empty()) list += ", ";
        list += name;
    }
    return list;
}

}  // namespace

int host_write_generate_stamp(long long now) {
    const std::string path = stamp_path();
    return path.empty() ? 0 : write_line_file(path, fmt::format("{}", now));
}

void host_clear_generate_stamp() {
    const std::string path = stamp_path();
    if (path.empty()) return;
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

const char *host_loop_breaker_note() {
    g_loop_breaker_note.clear();
    const std::string path = stamp_path();
    std::string line;
    if (path.empty() || !read_line_file(path, &line, kMaxStampLine + 1)) return nullptr;
    long long stamp = 0;
    const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), stamp);
    const long long now = static_cast<long long>(std::time(nullptr));
    if (error != std::errc() || end == line.data() || stamp <= 0 || stamp > now || now - stamp > kLoopWindowSeconds)
        return nullptr;

    const char *marker = codegen_cfg(&PsxCodegenConfig::dispatch_marker, kDefaultDispatchMarker);
    std::string dispatch;
    const bool game_missing = !join_path(&dispatch, g_project_root.text, marker) || !is_existing_file(dispatch);
    const bool backend_missing = bios_backends_missing() != 0;
    if (!game_missing && !backend_missing) return nullptr;

    const std::string list = dispatch_file_list();
    const std::string note = fmt::format(
        "A Generate completed here recently, yet the launcher still cannot find {}{}{}. generated/ contains: {}. "
        "Running Generate again will very likely loop — {}.",
        game_missing ? marker : "", game_missing && backend_missing ? " and " : "",
        backend_missing ? "the BIOS backends under vexilcast/generated/" : "",
        list.empty() ? "no *_dispatch.c at all" : list,
        game_missing ? "please report this to the port maintainer: the project's boot-EXE names disagree"
                     : "Generate produced the game code but no BIOS backend, which normally means it had no retail "
                       "BIOS to work from. Select the PlayStation BIOS dump this port requires (named in the "
                       "README; it must be exactly 512 KB) in the launcher, then run Generate again");
    g_loop_breaker_note.set(std::string_view(note).substr(0, decltype(g_loop_breaker_note)::capacity));
    fmt::print(stderr, "vexilcast-codegen: {}\n", g_loop_breaker_note.text);
    return g_loop_breaker_note.c_str();
}

}  // namespace vx_codegen
