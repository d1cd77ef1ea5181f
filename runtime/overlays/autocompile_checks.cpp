// The checks made when a compile command is configured or a toolchain looked
// for, and the one degraded reason kept for the life of the process.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "autocompile.h"
#include "autocompile_internal.h"

namespace {

// An empty first byte means no reason is held, so the buffer doubles as its own flag.
char s_degraded[600];
// -1 means not asked yet; 0 and 1 are the remembered answers.
int s_toolchain_cached = -1;

// The regular-file test matters because a directory usually passes X_OK too. stat follows symbolic
// links, so a link to a program counts.
bool check_executable_file(const std::string &path) {
    struct stat st{};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

bool check_path_exists(const std::string &path) {
    struct stat st{};
    return stat(path.c_str(), &st) == 0;
}

}  // namespace

// The pointer leads into the static buffer, so a caller that must keep the text past a reset has
// to copy it.
const char *autocompile_degraded_reason() { return s_degraded[0] ? s_degraded : nullptr; }

void autocompile_set_degraded(const char *format, ...) {
    // The first reason wins: later calls return before formatting, so a follow-on failure can't
    // hide the earlier cause.
    if (s_degraded[0]) return;
    va_list args;
    va_start(args, format);
    // Text beyond 599 characters is cut, and the result is still terminated.
    std::vsnprintf(s_degraded, sizeof s_degraded, format, args);
    va_end(args);
}

void autocompile_checks_reset() {
    s_degraded[0] = 0;
    s_toolchain_cached = -1;
}

std::string autocompile_find_program(const std::string &name, const std::string &base) {
    if (name.empty()) return {};
    if (name.find('/') != std::string::npos) {
        // With base "/opt/app", "bin/cc" becomes "/opt/app/bin/cc". With an empty base the
        // relative name is left for the process's own working folder. PATH is not tried for such
        // names, even when the check fails.
        const std::string path = name[0] == '/' || base.empty() ? name : base + "/" + name;
        return check_executable_file(path) ? path : std::string();
    }
    const char *search = std::getenv("PATH");
    if (!search) return {};
    const char *entry = search;
    // Walks the entries in order: "/usr/bin::/bin" gives lengths 8, 0 and 4. The exit test stands
    // after the lookup so that the last entry, which has no colon, is searched too.
    for (;;) {
        const char *end = std::strchr(entry, ':');
        const std::size_t length = end ? std::size_t(end - entry) : std::strlen(entry);
        // An empty entry would mean the working folder: never searched.
        if (length > 0) {
            const std::string candidate = std::string(entry, length) + "/" + name;
            if (check_executable_file(candidate)) return candidate;
        }
        if (!end) return {};
        entry = end + 1;
    }
}

int autocompile_toolchain_available() {
    if (s_toolchain_cached >= 0) return s_toolchain_cached;
    // Stored before the search, so a missing PATH or a fruitless search is remembered as well. A
    // compiler installed later goes unnoticed until autocompile_checks_reset.
    s_toolchain_cached = 0;
    const char *search = std::getenv("PATH");
    for (const char *entry = search; entry && *entry && !s_toolchain_cached;) {
        const char *end = std::strchr(entry, ':');
        const std::size_t length = end ? std::size_t(end - entry) : std::strlen(entry);
        if (length >= 1 && length <= 479) {
            for (const char *compiler : {"gcc", "cc", "clang"}) {
                const std::string candidate = std::string(entry, length) + "/" + compiler;
                if (std::FILE *f = std::fopen(candidate.c_str(), "rb")) {
                    std::fclose(f);
                    s_toolchain_cached = 1;
                    break;
                }
            }
        }
        if (!end) break;
        entry = end + 1;
    }
    return s_toolchain_cached;
}

int autocompile_read_codegen_hash(const char *text, std::size_t size, unsigned long *value) {
    static constexpr char kWord[] = "PSX_OVERLAY_CODEGEN_HASH";
    // Copying into a string adds the terminating zero that the scan and strtoul below need, since
    // the caller's bytes carry only a size.
    const std::string header(text, size);
    const std::size_t at = header.find(kWord);
    if (at == std::string::npos) return 0;
    // sizeof counts the terminating zero, hence the minus one to land just behind the word.
    const char *start = header.c_str() + at + sizeof kWord - 1;
    while (*start == ' ' || *start == '\t') ++start;
    // strtoul alone would also accept a sign or skip a line break, taking a number from the next
    // line.
    if (*start < '0' || *start > '9') return 0;
    char *end = nullptr;
    // Base 0 follows the C prefixes: "0x1F" reads as 31, "010" as 8. A suffix such as "u" ends the
    // number.
    const unsigned long number = std::strtoul(start, &end, 0);
    if (end == start) return 0;
    *value = number;
    return 1;
}

// Only a proven mismatch gives 0. No folder, an expected hash of 0, an unreadable header or one
// without a number all pass as 1.
int autocompile_check_toolchain_hash(const char *folder, u32 expected) {
    if (!folder || !*folder || expected == 0) return 1;
    const std::string path = std::string(folder) + "/overlay_codegen_hash.h";
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file) return 1;
    char head[1024];
    // The word and its number must lie within the first 1023 bytes to be seen.
    const std::size_t n = std::fread(head, 1, sizeof head - 1, file);
    std::fclose(file);
    unsigned long found = 0;
    if (!autocompile_read_codegen_hash(head, n, &found) || found == expected) return 1;
    autocompile_set_degraded(
        "stale overlay toolchain: %s names codegen hash 0x%08lx but this runtime was built with 0x%08x, so compiled "
        "shards would land in a cache directory the runtime never reads and every overlay would stay interpreted. "
        "Restage overlay_toolchain/ from the framework this runtime was built against (vexilcast_cli.py rebuild, or "
        "tools/release_stage.py).",
        path.c_str(), found, expected);
    return 0;
}

// Needs the command configured first, as it reports the lookup result already stored rather than
// searching again.
void autocompile_report_interpreter() {
    const std::vector<std::string> &argv = autocompile_command();
    if (argv.empty() || argv[0].empty()) return;
    const std::string &token = argv[0];
    const std::string &found = autocompile_program_path();
    if (found.empty()) {
        autocompile_set_degraded("overlay autocompile interpreter \"%s\" does not resolve on PATH; every compile run "
                                 "will fail and overlay execution will stay in the interpreter.",
                                 token.c_str());
        std::printf("vexilcast: overlay autocompile interpreter '%s' does not resolve on PATH \xe2\x80\x94 every "
                    "compile run will fail.\n",
                    token.c_str());
        return;
    }
    std::printf("vexilcast: overlay autocompile interpreter: %s\n", found.c_str());
}

// Takes each flag's first occurrence, as "--flag value" or "--flag=value", and tests that its path
// exists. A flag that is absent or has no value is passed over.
void autocompile_check_path_args() {
    const std::vector<std::string> &argv = autocompile_command();
    const std::string &folder = autocompile_working_dir();
    for (const char *flag : {"--recompiler", "--runtime-include"}) {
        const std::size_t flag_length = std::strlen(flag);
        std::string value;
        bool seen = false;
        for (std::size_t i = 1; i < argv.size() && !seen; ++i) {
            const std::string &word = argv[i];
            if (word == flag) {
                seen = true;
                if (i + 1 < argv.size()) value = argv[i + 1];
            } else if (word.compare(0, flag_length, flag) == 0 && word.size() > flag_length &&
                       word[flag_length] == '=') {
                seen = true;
                // The "=" stays in the value here: "--recompiler=bin/rec" is cut at 12 to
                // "=bin/rec", and the skip loop below removes it.
                value = word.substr(flag_length);
            }
        }
        std::size_t skip = 0;
        while (skip < value.size() && (value[skip] == '=' || value[skip] == ' ')) ++skip;
        value = value.substr(skip);
        if (value.empty()) continue;
        // Relative values are resolved against the configured working folder, not the runtime's
        // own.
        const std::string path = value[0] == '/' || folder.empty() ? value : folder + "/" + value;
        if (check_path_exists(path)) continue;
        // If both paths are missing, both warnings are printed but only the first becomes the
        // degraded reason.
        autocompile_set_degraded("overlay autocompile cannot start: %s \"%s\" does not exist (resolved to \"%s\"). "
                                 "Every compile will fail and overlay execution will stay in the interpreter. Fix the "
                                 "path in [runtime] overlay_autocompile_cmd, or build the recompiler where it points.",
                                 flag, value.c_str(), path.c_str());
        std::printf("vexilcast: WARNING: overlay autocompile %s \"%s\" does not exist (resolved to \"%s\").\n"
                    "  Every overlay compile will fail and execution will stay in the interpreter.\n"
                    "  Query the debug server's autocompile_status (\"degraded_reason\") to see this without a "
                    "console.\n",
                    flag, value.c_str(), path.c_str());
    }
}
