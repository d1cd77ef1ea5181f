// After the launcher closed asking for a relaunch: the remembered disc and
// BIOS written where the next process looks, then the rebuild script this
// run wrote, or a program of the build, started detached.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "plat_proc.h"
#include "platform.h"
#include "vexilcast_codegen_host.h"

namespace vx_codegen {

namespace {

// Leaves remembered settings for the next process, then starts it detached. The relaunch first
// writes disc.cfg and bios.cfg into the folder beside the program, the current folder and the
// project root, so they are in place before the child can read them. It then chooses between the
// rebuild script, run through the shell, and a program whose folder passes the check here. A
// failed path lookup yields an empty string, which the writers skip, so one unknown folder does
// not stop the others.
std::string current_folder() {
    std::error_code ec;
    const std::string folder = std::filesystem::current_path(ec).string();
    return ec ? std::string() : folder;
}

// Needs a path that exists, because links are resolved on disk; a failure gives an empty string,
// which callers must not take for a match.
std::string canonical_text(const std::string &path) {
    std::error_code ec;
    const std::filesystem::path made = std::filesystem::canonical(path, ec);
    return ec ? std::string() : made.string();
}

void write_in(const std::string &folder, const char *name, std::string_view text) {
    std::string target;
    if (!folder.empty() && join_path(&target, folder, name)) write_line_file(target, text);
}

// A program the build made or one beside this one; never any path at all.
bool program_we_may_start(const std::string &path) {
    // The file must exist and be executable by this user before its folder is looked at.
    if (!is_existing_file(path) || ::access(path.c_str(), X_OK) != 0) return false;
    std::string parent;
    if (!dirname_copy(&parent, kMaxPath + 1, path)) return false;
    const std::string folder = canonical_text(parent);
    // Two failed lookups would both be empty and compare equal below, so an empty folder is
    // refused first.
    if (folder.empty()) return false;
    return (!g_build_dir.empty() && folder == canonical_text(g_build_dir.text)) ||
           folder == canonical_text(plat_exe_dir());
}

// The BIOS the next process should boot, written beside it; a stated "no
// BIOS" removes every remembered one instead.
void carry_bios(const std::string &sidecar, const std::string &current) {
    std::string bios;
    // Three cases: a chosen BIOS that exists is used, a stated "no BIOS" clears and returns, and
    // otherwise the remembered files are consulted.
    if (!g_wizard_bios.empty() && absolutize_existing_file(&bios, g_wizard_bios.text)) {
    } else if (g_wizard_bios_explicit) {
        for (const std::string &folder : {sidecar, current, g_project_root.text, g_build_dir.text})
            write_in(folder, "bios.cfg", {});
        return;
    } else {
        std::string cfg, named;
        for (const std::string &folder : {current, g_project_root.text}) {
            // The current folder comes before the project root, and the first bios.cfg that can be
            // read ends the search, even if the file it names is gone.
            if (folder.empty() || !join_path(&cfg, folder, "bios.cfg") || !read_line_file(cfg, &named, kMaxPath + 1))
                continue;
            absolutize_existing_file(&bios, named);
            break;
        }
    }
    if (bios.empty() || !g_wizard_bios.set(bios)) return;
    for (const std::string &folder : {sidecar, current, g_project_root.text}) write_in(folder, "bios.cfg", bios);
}

}  // namespace

int vexilcast_codegen_host_relaunch(const char *relaunch_path, const char *disc) {
    if (!relaunch_path || !*relaunch_path) {
        fmt::print(stderr, "vexilcast-codegen: relaunch requested but no path\n");
        return 1;
    }
    const std::string target = relaunch_path;
    std::string sidecar;
    // With no known program path, the folder of the relaunch target stands in as the place beside
    // the program.
    dirname_copy(&sidecar, kMaxPath + 1, !g_exe_path.empty() ? g_exe_path.text : target);
    const std::string current = current_folder();
    if (disc && *disc)
        for (const std::string &folder : {sidecar, current, g_project_root.text}) write_in(folder, "disc.cfg", disc);
    carry_bios(sidecar, current);

    std::vector<std::string> argv;
    // The script runs only if this run flagged it and the target equals its recorded path exactly;
    // going through /bin/sh, it needs no execute permission.
    if (g_relaunch_is_helper && !g_helper_path.empty() && target == g_helper_path.text) {
        fmt::print(stderr, "vexilcast-codegen: starting deferred rebuild helper\n");
        argv = {"/bin/sh", g_helper_path.text};
    } else if (program_we_may_start(target)) {
        fmt::print(stderr, "vexilcast-codegen: relaunching {}\n", target);
        argv = {target, "--launcher"};
    } else {
        fmt::print(stderr,
                   "vexilcast-codegen: {}: not started: neither the rebuild script this run wrote nor a program in "
                   "the build folder or beside this one\n",
                   target);
        return 1;
    }
    std::string folder = g_project_root.text;
    if (folder.empty()) dirname_copy(&folder, kMaxPath + 1, target);
    const std::vector<std::string> environment = codegen_environment();
    PlatDetachedOptions options;
    // The options hold pointers to these locals, so both must outlive the spawn call.
    options.folder = folder.c_str();
    options.environment = &environment;
    std::fflush(stdout);
    std::fflush(stderr);
    std::string error;
    if (!plat_spawn_detached(argv, options, &error)) {
        fmt::print(stderr, "vexilcast-codegen: {}: cannot start: {}\n", argv[0], error);
        return 1;
    }
    return 0;
}

}  // namespace vx_codegen
