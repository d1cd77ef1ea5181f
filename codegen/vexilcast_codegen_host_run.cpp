// The generator as a child process: its command line as an argument vector,
// its output read as it arrives, its exit code turned into the failure text,
// and a cancel that any thread may ask for.
#include <cstdio>
#include <mutex>

#include <fmt/format.h>

#include "plat_proc.h"
#include "vexilcast_codegen_host.h"

namespace vx_codegen {

namespace {

// Builds the generator's command line, runs it in a child process and feeds its output line by
// line to the progress callback and the notes. The running child's pid and a cancel flag sit
// behind one lock, so another thread can ask for an end at any moment. The runner reports whether
// the child ran to its end, and the exit code is worded separately from the notes gathered on the
// way.
constexpr const char *kGenerateName = "vexilcast generate";
constexpr std::size_t kReadBlock = 512;

// The running generator, so that a cancel from another thread can end it.
std::mutex g_run_lock;
// -1 while no child is running; a cancel then only sets the flag.
int g_run_pid = -1;
bool g_run_cancelled = false;

}  // namespace

std::vector<std::string> generate_argv(const GenerateCommand &command) {
    std::vector<std::string> argv = {command.python,      command.script, "generate",   "--project-root",
                                     command.project_root, "--config",    command.config, "--disc",
                                     command.disc};
    // The option is left out altogether without a BIOS, so the generator never gets an empty path.
    if (!command.bios.empty()) {
        argv.emplace_back("--bios");
        argv.push_back(command.bios);
    }
    argv.insert(argv.end(), {"--gen-marker", command.marker_name, "--json-progress"});
    return argv;
}

// Exit code 3 is worded as a failed disc verification. Otherwise code 2 with the note "bad config"
// gives "vexilcast generate failed (exit 2): bad config"; an error note is preferred to the last
// line seen.
std::string generate_failure_text(int exit_code, const CliNotes &notes) {
    const std::string &note = !notes.error.empty() ? notes.error : notes.last;
    if (exit_code == 3)
        return note.empty() ? std::string("Disc verification failed (wrong dump).")
                            : fmt::format("Disc verification failed: {}", note);
    return note.empty() ? fmt::format("{} failed (exit {}).", kGenerateName, exit_code)
                        : fmt::format("{} failed (exit {}): {}", kGenerateName, exit_code, note);
}

int run_generator(const std::vector<std::string> &argv, const std::string &folder, LodrenLauncherProgressFn progress,
                  void *user, CliNotes *notes, int *exit_code, std::string *message) {
    *notes = CliNotes{};
    {
        std::lock_guard<std::mutex> hold(g_run_lock);
        // Cleared before the spawn, so a cancel left from an earlier run does not end this one.
        g_run_cancelled = false;
    }
    const std::vector<std::string> environment = codegen_environment();
    PlatSpawnOptions options;
    options.folder = folder.empty() ? nullptr : folder.c_str();
    options.environment = &environment;
    PlatChild child;
    std::string error;
    std::fflush(stderr);
    if (argv.empty() || !plat_spawn_piped(argv, options, &child, &error)) {
        fmt::print(stderr, "vexilcast-codegen: {}: cannot start: {}\n", argv.empty() ? "" : argv[0], error);
        *message = fmt::format("Failed to spawn {}.", kGenerateName);
        return 0;
    }
    {
        std::lock_guard<std::mutex> hold(g_run_lock);
        g_run_pid = child.pid;
        // A cancel arriving between the reset and this point found no pid to kill, so it is
        // carried out here.
        if (g_run_cancelled) plat_kill_group(child.pid);
    }
    CliLineReader reader;
    const auto on_line = [&](std::string_view line) {
        handle_progress_line(line, progress, user);
        cli_tail_note(notes, line);
    };
    char block[kReadBlock];
    // Blocks end anywhere, even inside a line, so the reader joins the pieces before on_line sees
    // them.
    for (long got; (got = plat_child_read(&child, block, sizeof block, -1)) > 0;)
        reader.feed(std::string_view(block, static_cast<std::size_t>(got)), on_line);
    reader.finish(on_line);
    plat_child_close(&child);
    const int code = plat_child_wait(&child, -1);
    bool cancelled = false;
    {
        std::lock_guard<std::mutex> hold(g_run_lock);
        g_run_pid = -1;
        // Read in the same hold that clears the pid, so a cancel is either seen here or comes too
        // late for this run.
        cancelled = g_run_cancelled;
    }
    // Tested before the exit code, because a killed child would otherwise be reported as a
    // failure.
    if (cancelled) {
        *message = "Generate was cancelled.";
        return 0;
    }
    if (code < 0) {
        *message = fmt::format("Failed to wait for {}.", kGenerateName);
        return 0;
    }
    *exit_code = code;
    // 1 means the child ran to its end, whatever its code; exit_code is set only on this path.
    return 1;
}

void host_cancel_generate() {
    std::lock_guard<std::mutex> hold(g_run_lock);
    g_run_cancelled = true;
    if (g_run_pid > 0) plat_kill_group(g_run_pid);
}

}  // namespace vx_codegen
