// The deferred rebuild: the running executable is never rebuilt in place.
// The rebuild and optimisation actions write a script into the build folder;
// relaunch-or-exit starts it, and it waits for this process to end, ensures
// the toolchain, rebuilds through the generator, checks the result and starts
// the new executable in launcher mode.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "atomic_file.h"
#include "vexilcast_codegen_host.h"

namespace vx_codegen {

namespace {

// Prepares a rebuild that runs after the program has ended. host_rebuild_game and
// host_pgo_optimize check their preconditions, and prepare_tools settles the toolchain and Python.
// schedule then has write_deferred_rebuild_helper copy the shared paths into a shell script, and
// sets g_relaunch_is_helper once that script is ready. The two text builders share their variables
// and generator options, so the batch and shell forms ask for the same build.
constexpr const char *kNoEnvironment = "CMake build environment is not available.";
constexpr const char *kNoRoot = "Project root is not available.";
constexpr const char *kNoPython =
    "No usable Python. Install the portable toolchain step (includes CPython under python/), or set HADROVA_PYTHON.";

// A value for `set "NAME=value"`: the interpreter reads "%%" back as "%".
// A double quote or a line break would end the quoted assignment early.
std::optional<std::string> cmd_value(std::string_view value) {
    std::string out;
    for (const char c : value) {
        if (c == '"' || c == '\r' || c == '\n') return std::nullopt;
        out.push_back(c);
        if (c == '%') out.push_back('%');
    }
    return out;
}

// A single-quoted sh word: nothing inside is expanded.
std::string sh_quote(std::string_view value) {
    std::string out = "'";
    // A quote inside closes the word, adds an escaped quote and opens it again: it's becomes
    // 'it'\''s'.
    for (const char c : value) {
        if (c == '\'')
            out += "'\\''";
        else
            out.push_back(c);
    }
    out.push_back('\'');
    return out;
}

struct ScriptVariable {
    const char *name;
    std::string value;
};

// The variables both scripts set, in order; optional ones only when present.
std::vector<ScriptVariable> script_variables(const RebuildScriptValues &v, const char *display_name) {
    // The names must match those used in the script texts. The display name's variable is chosen
    // by the caller, because the shell script cannot use DISPLAY.
    std::vector<ScriptVariable> vars = {
        {"PARENT_PID", fmt::format("{}", v.parent_pid)},
        {"PYTHON", v.python},
        {"CLI", v.cli},
        {"ROOT", v.root},
        {"CONFIG", v.config},
        {"BUILD_DIR", v.build_dir},
        {"TARGET", v.target},
        {"EXE_BASE", v.exe_base},
        {"EXE", v.exe},
        {display_name, v.display},
    };
    // The scripts test GEN_MARKER and TC_BIN before use, so leaving them unset turns those steps
    // off. DISC is named only by the PGO command.
    if (!v.gen_marker.empty()) vars.push_back({"GEN_MARKER", v.gen_marker});
    if (v.pgo && !v.disc.empty()) vars.push_back({"DISC", v.disc});
    if (!v.toolchain_bin.empty()) vars.push_back({"TC_BIN", v.toolchain_bin});
    return vars;
}

// Writes references to the script's variables, not their values. With the quotes "% and %" the
// root becomes "%ROOT%", and with "$ and " it becomes "$ROOT". disc is likewise a variable's name.
// A plain rebuild turns PGO off and prunes the intermediates instead.
std::string rebuild_options(bool pgo, const char *quote_open, const char *quote_close, const char *disc) {
    std::string line = fmt::format(
        "rebuild --project-root {0}ROOT{1} --config {0}CONFIG{1} --build-dir {0}BUILD_DIR{1} --target {0}TARGET{1} "
        "--exe-basename {0}EXE_BASE{1}",
        quote_open, quote_close);
    line += pgo ? fmt::format(" --disc {}{}{} --force-pgo --pgo-video", quote_open, disc, quote_close)
                : std::string(" --no-pgo --prune-after build-intermediates");
    return line;
}

// The start time of a process in clock ticks since boot (field 22 of its
// stat line); with the number it names that one process, not a later one
// that was given the same number.
std::string process_start_ticks(long pid) {
    std::FILE *file = std::fopen(fmt::format("/proc/{}/stat", pid).c_str(), "rb");
    if (!file) return {};
    char buffer[1024];
    const std::size_t got = std::fread(buffer, 1, sizeof buffer - 1, file);
    std::fclose(file);
    const std::string_view line(buffer, got);
    // The command name may hold spaces and parentheses: fields count from the last ')'.
    const std::size_t close = line.rfind(')');
    if (close == std::string_view::npos) return {};
    std::string_view rest = line.substr(close + 1);
    // The first word after the ')' is field 3, the process state, so counting starts there. In "42
    // (a b) S 1 ..." field 3 is S and field 4 is 1. A line that ends too soon gives an empty
    // string.
    for (int field = 3; field <= 22; ++field) {
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
        const std::size_t end = rest.find(' ');
        const std::string_view word = rest.substr(0, end);
        if (field == 22) return std::string(word);
        if (end == std::string_view::npos) return {};
        rest.remove_prefix(end);
    }
    return {};
}

}  // namespace

// Builds the batch form, with CRLF line ends. There is no result when a variable's value cannot be
// quoted.
std::optional<std::string> deferred_rebuild_cmd_text(const RebuildScriptValues &v) {
    std::string text;
    const auto line = [&](std::string_view content) {
        text.append(content);
        text.append("\r\n");
    };
    line("@echo off");
    line("setlocal EnableExtensions");
    line(fmt::format("title {} - {}", v.display, v.pgo ? "PGO optimize" : "rebuilding"));
    for (const ScriptVariable &var : script_variables(v, "DISPLAY")) {
        const std::optional<std::string> value = cmd_value(var.value);
        if (!value) return std::nullopt;
        line(fmt::format("set \"{}={}\"", var.name, *value));
    }
    // findstr succeeds while the process number is still listed, so "if not errorlevel 1" means
    // the program is still running. The two pings serve as a pause of about a second between
    // checks. The toolchain step comes after the wait, and its failure stops the script before
    // anything is built.
    for (const char *content : {
             "echo Waiting for %DISPLAY% to exit...",
             ":waitloop",
             "tasklist /FI \"PID eq %PARENT_PID%\" 2>NUL | findstr /I \"%PARENT_PID%\" >NUL",
             "if not errorlevel 1 (",
             "  ping -n 2 127.0.0.1 >NUL",
             "  goto waitloop",
             ")",
             "echo Ensuring toolchain...",
             "cd /d \"%ROOT%\"",
             "if defined TC_BIN set \"PATH=%TC_BIN%;%PATH%\"",
             "\"%PYTHON%\" \"%CLI%\" ensure-toolchain --project-root \"%ROOT%\"",
             "if errorlevel 1 (",
             "  echo.",
             "  echo Toolchain missing. Download cmake-clang-v1 or set",
             "  echo HADROVA_TOOLCHAIN_DIR / pass --toolchain-zip on rebuild.",
             "  pause",
             "  exit /b 1",
             ")",
         })
        line(content);
    line(v.pgo ? "echo PGO optimize (instrument + train + rebuild)..." : "echo Building...");
    line("\"%PYTHON%\" \"%CLI%\" " + rebuild_options(v.pgo, "\"%", "%\"", "DISC"));
    // EXE_FINAL starts as the path known when the script was written; a name published by the
    // build replaces it if that file exists. PUBLISHED is cleared first so that an inherited value
    // cannot count as published. The marker is checked before the start, since launching without
    // the generated code would only reopen setup. The empty quotes after start are the window
    // title; without them the quoted path would be taken for it.
    for (const char *content : {
             "if errorlevel 1 (",
             "  echo.",
             "  echo Build failed. Fix the errors above, then rebuild manually.",
             "  pause",
             "  exit /b 1",
             ")",
             "set \"EXE_FINAL=%EXE%\"",
             "set \"PUBLISHED=\"",
             "if exist \"%BUILD_DIR%\\vexilcast_exe_name-%TARGET%.txt\" set /p "
             "PUBLISHED=<\"%BUILD_DIR%\\vexilcast_exe_name-%TARGET%.txt\"",
             "if defined PUBLISHED if exist \"%BUILD_DIR%\\%PUBLISHED%.exe\" set "
             "\"EXE_FINAL=%BUILD_DIR%\\%PUBLISHED%.exe\"",
             "if defined GEN_MARKER if not exist \"%GEN_MARKER%\" goto no_gen",
             "if not exist \"%EXE_FINAL%\" goto no_exe",
             "echo Starting %DISPLAY%...",
             "start \"\" /D \"%ROOT%\" \"%EXE_FINAL%\" --launcher",
             "endlocal",
             "exit /b 0",
             ":no_gen",
             "echo.",
             "echo Build finished but the generated game code is missing:",
             "echo   %GEN_MARKER%",
             "echo Launching now would reopen setup in a loop. Please report",
             "echo this to the port maintainer: the boot-EXE name in",
             "echo game.toml disagrees with GEN_MARKER in CMakeLists.txt.",
             "pause",
             "exit /b 1",
             ":no_exe",
             "echo.",
             "echo Build finished but the game executable is missing:",
             "echo   %EXE_FINAL%",
             "pause",
             "exit /b 1",
         })
        line(content);
    return text;
}

std::string deferred_rebuild_sh_text(const RebuildScriptValues &v) {
    std::string text = "#!/bin/sh\n";
    // The display name goes into a variable of its own: DISPLAY would point
    // the relaunched window at another X server.
    text += "# " + fmt::format("{} - {}", v.display, v.pgo ? "PGO optimize" : "rebuilding") + "\n";
    // parent_alive splits the stat line with an unquoted expansion. Without this option, a word
    // holding '*' could turn into file names and shift the fields.
    text += "set -f\n";
    for (const ScriptVariable &var : script_variables(v, "DISPLAY_NAME"))
        text += fmt::format("{}={}\n", var.name, sh_quote(var.value));
    text += "PARENT_START=" + sh_quote(v.parent_start) + "\n";
    // The log goes into BUILD_DIR, so this has to follow the assignments above. In parent_alive
    // the text up to the last ") " is cut off, which makes field 3 the first word; field 22 is
    // then word 20, reached by shifting 19. Process number and start time must both match, so a
    // new process that was given the old number does not keep the script waiting.
    text += R"sh(exec >"$BUILD_DIR/lodren_deferred_rebuild.log" 2>&1 </dev/null

# Alive while the process with that number is the one that wrote this script
# (same start time) and has not ended; a zombie has ended.
parent_alive() {
    stat_line=$(cat "/proc/$PARENT_PID/stat" 2>/dev/null) || return 1
    set -- ${stat_line##*) }
    case "$1" in Z|X|'') return 1 ;; esac
    [ $# -ge 20 ] || return 1
    shift 19
    [ "$1" = "$PARENT_START" ]
}

printf 'Waiting for %s to exit...\n' "$DISPLAY_NAME"
while parent_alive; do
    sleep 1
done
echo "Ensuring toolchain..."
cd "$ROOT" || exit 1
if [ -n "${TC_BIN:-}" ]; then
    PATH="$TC_BIN:$PATH"
    export PATH
fi
if ! "$PYTHON" "$CLI" ensure-toolchain --project-root "$ROOT"; then
    echo
    echo "Toolchain missing. Download cmake-clang-v1 or set"
    echo "HADROVA_TOOLCHAIN_DIR / pass --toolchain-zip on rebuild."
    exit 1
fi
)sh";
    text += v.pgo ? "echo \"PGO optimize (instrument + train + rebuild)...\"\n" : "echo \"Building...\"\n";
    text += "if ! \"$PYTHON\" \"$CLI\" " + rebuild_options(v.pgo, "\"$", "\"", "DISC") + "; then\n";
    // The same checks as in the batch form, with two shell details. read reports failure when the
    // file has no final newline although it has filled the variable, hence the "|| :". A trailing
    // carriage return is cut from the name, or the file test would miss. exec replaces the shell,
    // so no script process stays behind the started program.
    text += R"sh(    echo
    echo "Build failed. Fix the errors above, then rebuild manually."
    exit 1
fi
EXE_FINAL=$EXE
PUBLISHED=
PUBLISHED_FILE="$BUILD_DIR/vexilcast_exe_name-$TARGET.txt"
if [ -f "$PUBLISHED_FILE" ]; then
    IFS= read -r PUBLISHED <"$PUBLISHED_FILE" || :
    PUBLISHED=${PUBLISHED%"$(printf '\r')"}
fi
if [ -n "$PUBLISHED" ] && [ -f "$BUILD_DIR/$PUBLISHED" ] && [ -x "$BUILD_DIR/$PUBLISHED" ]; then
    EXE_FINAL="$BUILD_DIR/$PUBLISHED"
fi
if [ -n "${GEN_MARKER:-}" ] && [ ! -e "$GEN_MARKER" ]; then
    echo
    echo "Build finished but the generated game code is missing:"
    printf '  %s\n' "$GEN_MARKER"
    echo "Launching now would reopen setup in a loop. Please report"
    echo "this to the port maintainer: the boot-EXE name in"
    echo "game.toml disagrees with GEN_MARKER in CMakeLists.txt."
    exit 1
fi
if [ ! -f "$EXE_FINAL" ] || [ ! -x "$EXE_FINAL" ]; then
    echo
    echo "Build finished but the game executable is missing:"
    printf '  %s\n' "$EXE_FINAL"
    exit 1
fi
printf 'Starting %s...\n' "$DISPLAY_NAME"
exec "$EXE_FINAL" --launcher
)sh";
    return text;
}

// Copies the globals into a shell script in the build folder and records its path in
// g_helper_path. The root, build paths, toolchain and Python must be settled before the call,
// since later changes do not reach the script. On failure g_helper_path is empty.
int write_deferred_rebuild_helper(bool pgo, const char *disc, char *message, std::size_t size) {
    g_helper_path.clear();
    std::string path;
    if (g_build_dir.empty() || !join_path(&path, g_build_dir.text, kDeferredRebuildScript) ||
        !g_helper_path.set(path))
        return codegen_fail(message, size, "Failed to form helper path.");
    // resolve_build_paths may have chosen a folder that does not exist yet.
    if (!mkdir_p(g_build_dir.text)) {
        g_helper_path.clear();
        return codegen_fail(message, size, fmt::format("Failed to create build dir: {}", g_build_dir.text));
    }
    RebuildScriptValues values;
    values.pgo = pgo;
    values.parent_pid = static_cast<long>(::getpid());
    // Taken from this running process, for parent_alive to compare with while it waits.
    values.parent_start = process_start_ticks(values.parent_pid);
    values.python = g_python.text;
    values.cli = g_cli_path.text;
    values.root = g_project_root.text;
    values.config = g_game_toml.text;
    values.build_dir = g_build_dir.text;
    values.target = g_cmake_target.text;
    values.exe_base = g_exe_basename.text;
    values.exe = g_exe_path.text;
    values.display = g_display.text;
    std::string marker;
    if (join_path(&marker, g_project_root.text, codegen_cfg(&PsxCodegenConfig::dispatch_marker, kDefaultDispatchMarker)))
        values.gen_marker = marker;
    if (disc) values.disc = disc;
    values.toolchain_bin = g_toolchain_bin.text;
    std::string error;
    // The text is complete before it takes the script's name, and only then made executable. If
    // either step fails, the path is cleared so that it cannot be handed on for launching.
    if (!psx::atomic_write_file(path, deferred_rebuild_sh_text(values), &error) || ::chmod(path.c_str(), 0755) != 0) {
        g_helper_path.clear();
        return codegen_fail(message, size, fmt::format("Failed to write rebuild helper: {}", path));
    }
    return 1;
}

namespace {

// Toolchain and Python, as both actions need them.
int prepare_tools(char *message, std::size_t size, LodrenLauncherProgressFn progress, void *user) {
    char ensure[2 * LODREN_LAUNCHER_PATH_BYTES] = {};
    // On failure the ensure buffer holds the text that becomes the caller's message.
    if (!host_ensure_toolchain_with_progress(1, nullptr, ensure, sizeof ensure, progress, user))
        return codegen_fail(message, size, ensure);
    // Resolved afresh, because the step above may have just installed a toolchain. This comes
    // before find_python, which looks for an interpreter beside g_toolchain_bin. A toolchain
    // folder that is not found does not end the action here; Python may still come from elsewhere.
    g_toolchain_bin.clear();
    std::string bin;
    if (resolve_toolchain_bin(&bin, kMaxToolchainPath + 1)) activate_toolchain_path();
    if (!find_python()) return codegen_fail(message, size, kNoPython);
    return 1;
}

int schedule(bool pgo, const char *disc, char *result, std::size_t result_size, char *message,
             std::size_t message_size, LodrenLauncherProgressFn progress, void *user) {
    codegen_report(progress, user, 0.40f, pgo ? "Scheduling PGO optimize after exit…" : "Scheduling rebuild after exit…");
    if (!write_deferred_rebuild_helper(pgo, disc, message, message_size)) return 0;
    if (!codegen_copy_result_path(result, result_size, g_helper_path.text, message, message_size)) return 0;
    // Set only after the script is written and its path handed back, so a failure above leaves the
    // flag false, as both callers set it.
    g_relaunch_is_helper = true;
    codegen_report(progress, user, 1.0f,
           pgo ? "Exiting so PGO train + rebuild can run…" : "Exiting so the rebuild can run safely…");
    return 1;
}

}  // namespace

int32_t host_rebuild_game(const char *, char *result, std::size_t result_size, char *message,
                          std::size_t message_size, LodrenLauncherProgressFn progress, void *user) {
    // Reset before any check, so that a failed attempt does not leave an earlier request to start
    // the helper.
    g_relaunch_is_helper = false;
    if (!g_ready || g_build_dir.empty()) return codegen_fail(message, message_size, kNoEnvironment);
    if (g_project_root.empty()) return codegen_fail(message, message_size, kNoRoot);
    if (!prepare_tools(message, message_size, progress, user)) return 0;
    return schedule(false, nullptr, result, result_size, message, message_size, progress, user);
}

int32_t host_pgo_optimize(const char *disc, char *result, std::size_t result_size, char *message,
                          std::size_t message_size, LodrenLauncherProgressFn progress, void *user) {
    g_relaunch_is_helper = false;
    if (!g_ready || g_build_dir.empty()) return codegen_fail(message, message_size, kNoEnvironment);
    // Besides testing, this can fill g_project_root through discover_project_root, which the root
    // check further down then relies on. The generated sources are looked for only once a root is
    // known.
    if (codegen_config_usable(g_cfg) && (!g_project_root.empty() || discover_project_root()) &&
        vexilcast_codegen_host_sources_missing(codegen_cfg(&PsxCodegenConfig::dispatch_marker, kDefaultDispatchMarker)))
        return codegen_fail(message, message_size,
                    "Generated game C is missing \xE2\x80\x94 finish Generate & rebuild in the setup wizard first.");
    // A disc is required here because the PGO command always names DISC, while script_variables
    // sets it only for a non-empty path.
    if (!disc || !*disc || !is_existing_file(disc))
        return codegen_fail(message, message_size, "Select a playable disc image before optimizing FMV.");
    if (g_project_root.empty()) return codegen_fail(message, message_size, kNoRoot);
    if (!prepare_tools(message, message_size, progress, user)) return 0;
    return schedule(true, disc, result, result_size, message, message_size, progress, user);
}

}  // namespace vx_codegen
