// The launcher's generate action: interpreter, toolchain, BIOS and disc set
// made ready, the generator run, and the stamp of when it last succeeded,
// with what to tell the user when the launcher still finds no sources soon
// after one: running it again would only loop.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "plat_dir.h"
#include "vexilcast_codegen_host.h"

namespace vx_codegen {

namespace {

constexpr const char *kGenerateStamp = ".vexilcast_last_generate";
constexpr std::size_t kMaxStampLine = 63;
// Six hours (6 * 3600). The bound is inclusive: a stamp exactly 21600 seconds old still counts as
// recent.
constexpr long long kLoopWindowSeconds = 21600;
constexpr std::size_t kMaxDispatchList = 511;

// Empty when no root is set or the path cannot be joined. The functions that write, clear and read
// the stamp all take that as "no stamp" and do nothing.
std::string stamp_path() {
    std::string path;
    if (g_project_root.empty() || !join_path(&path, g_project_root.text, kGenerateStamp)) path.clear();
    return path;
}

// The "*_dispatch.c" files the generator left in the root's generated folder.
std::string dispatch_file_list() {
    std::string folder;
    if (!join_path(&folder, g_project_root.text, "generated")) return {};
    std::vector<PlatDirEntry> entries;
    std::error_code ec;
    plat_dir_list(folder, entries, ec);
    std::string list;
    for (const PlatDirEntry &entry : entries) {
        const std::string &name = entry.name;
        constexpr std::string_view suffix = "_dispatch.c";
        // The size test comes first because the subtraction after it would wrap around for a name
        // shorter than the suffix.
        if (name.size() < suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        // Counts the separator and the name before adding them, so the list holds whole names
        // only. With 500 characters in the list, a name of 10 would make 500 + 2 + 10 = 512, over
        // 511, and the loop ends there.
        const std::size_t grown = list.size() + (list.empty() ? 0 : 2) + name.size();
        if (grown > kMaxDispatchList) break;
        if (!list.empty()) list += ", ";
        list += name;
    }
    return list;
}

constexpr std::size_t kMaxCommandLine = 4095;
constexpr const char *kDiscSetScript = "tools/new_project_layout/update_disc_set.py";

// Allows three extra characters per argument, enough for two quotes and a space: {"ab", "c"}
// counts as 5 + 4 = 9.
std::size_t quoted_length(const std::vector<std::string> &argv) {
    std::size_t length = 0;
    for (const std::string &arg : argv) length += arg.size() + 3;
    return length;
}

// A multi-disc game records every disc of the wizard before generating; a
// failure here costs only the extra discs.
void record_disc_set(LodrenLauncherProgressFn progress, void *user) {
    // Needs g_python, so it must run after find_python has succeeded. A single disc has no set to
    // record.
    if (g_wizard_disc_count <= 1 || g_python.empty() || g_cli_path.empty() || g_game_toml.empty()) return;
    std::string folder, script;
    // The script is looked for beside the CLI, not in the project root; when it is absent the step
    // is skipped without a message.
    if (!dirname_copy(&folder, kMaxPath + 1, g_cli_path.text) || !join_path(&script, folder, kDiscSetScript) ||
        script.size() > kMaxSidecarPath || !is_existing_file(script))
        return;
    std::vector<std::string> argv = {g_python.text, script, "--game-toml", g_game_toml.text};
    for (int i = 0; i < g_wizard_disc_count; ++i) {
        // A gap in the wizard's list drops the whole step, so a set with a disc missing from the
        // middle is not recorded.
        if (g_wizard_discs[i].empty()) return;
        argv.push_back(g_wizard_discs[i].text);
    }
    if (quoted_length(argv) > kMaxCommandLine) return;
    codegen_report(progress, user, 0.03f, "Recording the disc set…");
    int code = -1;
    // A script that cannot start and one that exits with an error are treated alike: the user is
    // told, and generation goes on.
    if (!run_cmdline_wait(argv, g_project_root.text, codegen_environment(), &code) || code != 0)
        codegen_report(progress, user, 0.03f, "Could not record every disc — continuing with the boot disc.");
}

// The first bios.cfg among the project root, the build folder and the current
// folder that names an existing file.
bool bios_from_cfg(std::string *out) {
    std::error_code ec;
    // If the current folder cannot be read, an empty name takes its place in the list and the loop
    // skips it.
    const std::string current = std::filesystem::current_path(ec).string();
    for (const std::string &dir : {g_project_root.text, g_build_dir.text, ec ? std::string() : current}) {
        std::string cfg, named;
        if (dir.empty() || !join_path(&cfg, dir, "bios.cfg") || !read_line_file(cfg, &named, kMaxPath + 1)) continue;
        // Also stages the file as the wizard's BIOS, so a later generate takes it from there
        // without reading bios.cfg. A path that g_wizard_bios will not take moves the search on to
        // the next folder.
        if (absolutize_existing_file(out, named) && g_wizard_bios.set(*out)) return true;
    }
    out->clear();
    return false;
}

// Accepts either kind of separator: "generated/x_dispatch.c" gives "x_dispatch.c", and a marker
// without a separator comes back whole.
std::string marker_file_name(const char *marker) {
    const char *slash = std::strrchr(marker, '/');
    const char *backslash = std::strrchr(marker, '\\');
    const char *last = std::max(slash, backslash);
    return last ? last + 1 : marker;
}

}  // namespace

// Returns 1 with the disc path in result, or 0 with the reason in message. Refusals that need no
// child process come first; then toolchain and Python, the disc set, the BIOS choice, the saved
// setup, the generator and finally the stamp.
int32_t host_prepare_generate(const char *disc, char *result, std::size_t result_size, char *message,
                              std::size_t message_size, LodrenLauncherProgressFn progress, void *user) {
    if (!g_ready) return codegen_fail(message, message_size, "Local codegen tools are not available.");
    if (!disc || !*disc) return codegen_fail(message, message_size, "No disc selected.");
    if (const std::string problem = plat_path_problem(disc); !problem.empty())
        return codegen_fail(message, message_size, std::string(disc) + ": " + problem);
    std::string text;
    if (!host_preflight_project_root(&text)) return codegen_fail(message, message_size, text);

    std::string bin;
    // Forgets the remembered folder first, so the lookup reflects packs added or removed since the
    // launcher was set up.
    g_toolchain_bin.clear();
    if (resolve_toolchain_bin(&bin, kMaxToolchainPath + 1)) activate_toolchain_path();
    // Python may come with the toolchain pack, so a missing one triggers the ensure step in mode
    // 1, which may download. That step succeeds once cmake is ready, which does not prove Python
    // is there, hence the second search.
    if (!find_python()) {
        if (g_project_root.empty()) return codegen_fail(message, message_size, "Project root is not available.");
        char ensure[2 * LODREN_LAUNCHER_PATH_BYTES] = {};
        if (!host_ensure_toolchain_with_progress(1, nullptr, ensure, sizeof ensure, progress, user))
            return codegen_fail(message, message_size, ensure);
        g_toolchain_bin.clear();
        if (resolve_toolchain_bin(&bin, kMaxToolchainPath + 1)) activate_toolchain_path();
        if (!find_python())
            return codegen_fail(message, message_size,
                        "No usable Python. Install the portable toolchain step (includes CPython under python/), or "
                        "set HADROVA_PYTHON.");
    }
    codegen_report(progress, user, 0.02f, "Starting vexilcast generate…");
    record_disc_set(progress, user);

    std::string bios;
    // A staged BIOS must exist or the run stops. With none staged, bios.cfg is consulted unless
    // the wizard's choice was explicit; in that case the path stays empty and the run goes on
    // without a BIOS file.
    if (!g_wizard_bios.empty()) {
        if (!absolutize_existing_file(&bios, g_wizard_bios.text))
            return codegen_fail(message, message_size, fmt::format("Staged BIOS not found: {}", g_wizard_bios.text));
    } else if (!g_wizard_bios_explicit) {
        bios_from_cfg(&bios);
    }
    // Saved before the generator runs, so the disc and BIOS choices are kept even if generation
    // fails.
    host_persist_setup(nullptr, disc, bios.c_str());
    if (!bios.empty() && !is_existing_file(bios)) bios.clear();
    fmt::print(stderr, "vexilcast-codegen: generate disc={} bios={}\n", disc, bios.empty() ? "(OpenBIOS)" : bios);

    GenerateCommand command;
    command.python = g_python.text;
    command.script = g_cli_path.text;
    command.project_root = g_project_root.text;
    command.config = g_game_toml.text;
    command.disc = disc;
    command.bios = bios;
    command.marker_name = marker_file_name(codegen_cfg(&PsxCodegenConfig::dispatch_marker, kDefaultDispatchMarker));
    CliNotes notes;
    int code = -1;
    // False means the generator could not be run, with the reason in text; a nonzero code means it
    // ran and failed, and the message is then built from the notes gathered from it.
    if (!run_generator(generate_argv(command), g_project_root.text, progress, user, &notes, &code, &text))
        return codegen_fail(message, message_size, text);
    if (code != 0) return codegen_fail(message, message_size, generate_failure_text(code, notes));

    // Written only after exit code 0. The next launch reads it if sources are still missing, so a
    // failed run does not trigger the loop warning.
    host_write_generate_stamp(static_cast<long long>(std::time(nullptr)));
    if (!codegen_copy_result_path(result, result_size, disc, message, message_size)) return 0;
    codegen_report(progress, user, 1.0f, "Generate complete");
    return 1;
}

int host_write_generate_stamp(long long now) {
    const std::string path = stamp_path();
    return path.empty() ? 0 : write_line_file(path, fmt::format("{}", now));
}

void host_clear_generate_stamp() {
    const std::string path = stamp_path();
    if (path.empty()) return;
    std::error_code ec;
    // The error is dropped: a stamp that does not exist is already cleared.
    std::filesystem::remove(path, ec);
}

// Returns null when there is nothing to warn about. Otherwise the pointer leads into
// g_loop_breaker_note, so the next call overwrites the text.
const char *host_loop_breaker_note() {
    g_loop_breaker_note.clear();
    const std::string path = stamp_path();
    std::string line;
    if (path.empty() || !read_line_file(path, &line, kMaxStampLine + 1)) return nullptr;
    long long stamp = 0;
    const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), stamp);
    const long long now = static_cast<long long>(std::time(nullptr));
    // Rejects a line without a leading number, a stamp from the future (the clock was set back)
    // and one past the window. With now at 100000, a stamp of 78400 passes and 78399 is too old.
    if (error != std::errc() || end == line.data() || stamp <= 0 || stamp > now || now - stamp > kLoopWindowSeconds)
        return nullptr;

    const char *marker = codegen_cfg(&PsxCodegenConfig::dispatch_marker, kDefaultDispatchMarker);
    std::string dispatch;
    // A marker path that cannot be joined counts as missing, the same as a file that is not there.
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
    // Cut to the buffer's capacity beforehand, because set can turn a text down and the note would
    // then be lost.
    g_loop_breaker_note.set(std::string_view(note).substr(0, decltype(g_loop_breaker_note)::capacity));
    fmt::print(stderr, "vexilcast-codegen: {}\n", g_loop_breaker_note.text);
    return g_loop_breaker_note.c_str();
}

}  // namespace vx_codegen
