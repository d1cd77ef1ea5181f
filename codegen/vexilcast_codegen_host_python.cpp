// The Python interpreter that runs the generator.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "vexilcast_codegen_host.h"

namespace vx_codegen {

namespace {

// Chooses the interpreter for the generator and leaves it in g_python. find_python tries the
// environment, then the folder beside the toolchain, then the search path, and stops at the first
// path that can be stored. Most candidates pass the test here: an existing file that
// python_path_is_store does not match. g_toolchain_bin should be resolved beforehand, or the
// toolchain's own Python is passed over.
bool usable_python(const std::string &path) { return is_existing_file(path) && !python_path_is_store(path); }

bool take_python(const std::string &path) { return g_python.set(path); }

// What the interpreter says its own path is; "" when it says nothing usable.
std::string reported_executable(const std::string &interpreter) {
    // The answer is checked like any other candidate, so stray output on the first line is not
    // mistaken for a path.
    std::string line;
    if (!capture_cmd_first_line({interpreter, "-c", "import sys; print(sys.executable)"}, {}, codegen_environment(),
                                &line))
        return {};
    return usable_python(line) ? line : std::string();
}

}  // namespace

std::string find_on_path(std::string_view name) { return find_on_search_path(name, codegen_env_get("PATH")); }

std::string find_on_user_path(std::string_view name) { return find_on_search_path(name, codegen_env_before("PATH")); }

std::string find_on_search_path(std::string_view name, const std::string &search) {
    // Only bare names are searched for; one with a '/' is already a path.
    if (name.empty() || name.find('/') != std::string_view::npos) return {};
    // A wholly empty search path finds nothing, while an empty entry in a longer one, as in
    // ":/usr/bin", means the current folder.
    if (search.empty()) return {};
    std::string_view folders(search);
    while (true) {
        const std::size_t colon = folders.find(':');
        const std::string_view folder = folders.substr(0, colon);
        std::string candidate;
        // An empty entry is the current folder, as for the shell.
        if (join_path(&candidate, folder.empty() ? "." : folder, name) && is_existing_file(candidate) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (colon == std::string_view::npos) break;
        folders.remove_prefix(colon + 1);
    }
    return {};
}

// size counts a terminating zero, so a candidate must be shorter than size; a longer one is
// skipped and the next name tried.
int python_exe_under_py_root(const std::string &root, std::string *out, std::size_t size) {
    out->clear();
    std::string candidate;
    for (const char *name : {"python", "python3"}) {
        if (join_path(&candidate, root, name) && candidate.size() < size && usable_python(candidate)) {
            out->assign(candidate);
            return 1;
        }
    }
    for (const char *name : {"bin/python3", "bin/python"}) {
        if (join_path(&candidate, root, name) && candidate.size() < size && is_existing_file(candidate)) {
            out->assign(candidate);
            return 1;
        }
    }
    return 0;
}

int find_toolchain_python(std::string *out) {
    out->clear();
    if (g_toolchain_bin.empty()) return 0;
    std::string toolchain, root;
    std::error_code ec;
    // Python is expected beside the bin folder: for "/opt/tc/bin" the folder searched is
    // "/opt/tc/python".
    if (!dirname_copy(&toolchain, kMaxToolchainPath + 1, g_toolchain_bin.text) ||
        !join_path(&root, toolchain, "python") || !std::filesystem::is_directory(root, ec))
        return 0;
    return python_exe_under_py_root(root, out, decltype(g_python)::capacity + 1);
}

int find_python() {
    g_python.clear();
    for (const char *variable : {"HADROVA_PYTHON", "PYTHON"}) {
        const std::string value = codegen_env_get(variable);
        if (!value.empty() && usable_python(value) && take_python(value)) return 1;
    }
    std::string found;
    if (find_toolchain_python(&found) && take_python(found)) return 1;
    // Both names are asked for their own path before the fallback below accepts a silent one, so a
    // "python" that answers is preferred to a "python3" that does not.
    for (const char *name : {"python3", "python"}) {
        const std::string interpreter = find_on_path(name);
        if (interpreter.empty()) continue;
        const std::string reported = reported_executable(interpreter);
        if (!reported.empty() && take_python(reported)) return 1;
    }
    // An interpreter that cannot tell its own path is still one on the search path.
    for (const char *name : {"python3", "python"}) {
        const std::string interpreter = find_on_path(name);
        if (!interpreter.empty() && !python_path_is_store(interpreter) && take_python(interpreter)) return 1;
    }
    return 0;
}

}  // namespace vx_codegen
