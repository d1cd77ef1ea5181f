// On-demand compilation of captured overlays by the external compile command,
// and the checks that find a command that cannot work (the degraded state).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "psx_types.h"

inline constexpr std::size_t AUTOCOMPILE_CMD_MAX = 8191;
inline constexpr std::size_t AUTOCOMPILE_PATH_MAX = 511;
inline constexpr std::size_t AUTOCOMPILE_PUBLISH_PATH_MAX = 767;
inline constexpr std::size_t AUTOCOMPILE_LINE_MAX = 1023;
inline constexpr std::size_t AUTOCOMPILE_TAIL_BYTES = 8192;

// The code provider's four operations.
// A compile command is configured.
int autocompile_configured();
// Starts a compile run if allowed; 1 when one started.
int autocompile_request();
// 1 while a run goes on or waits to be collected.
int autocompile_busy();
// On the main thread each frame: commits one prepared library, collects a finished run.
void autocompile_poll_main();

// The words of a command text: blanks separate, double quotes group (and are
// dropped), nothing else is special. No shell ever sees the command.
std::vector<std::string> autocompile_split_command(const char *text);
// The command as words (argv[0] is searched on PATH) or as a text split by
// autocompile_split_command; null or empty turns compilation off. The
// command's length is that of its words joined by blanks.
void autocompile_configure(const char *command, const char *working_dir);
void autocompile_configure_argv(const std::vector<std::string> &argv, const char *working_dir);
void autocompile_set_cache_paths(const char *cache_root, const char *captures);
// The configured words, argv[0] as found on PATH when it was.
const std::vector<std::string> &autocompile_command();
// Kills the child's process group and stops the run's threads.
void autocompile_shutdown();
// One JSON object of the compiler's state; cut to `size`.
void autocompile_status_json(char *buffer, std::size_t size);

// "PSX_SHARD_RESULT ok=%u failed=%u skipped=%u" [ name=digits ]...; 1 with the counts.
int autocompile_parse_result_line(const char *line, std::size_t length, u32 *ok, u32 *failed, u32 *skipped);
// Feeds the child's output through the line reader as the watch thread does.
void autocompile_consume_output(const char *bytes, std::size_t size);

// ---- checks and the degraded state ----

// The first degraded reason; null while there is none.
const char *autocompile_degraded_reason();
void autocompile_set_degraded(const char *format, ...) __attribute__((format(printf, 1, 2)));
// A C compiler (gcc, cc or clang) on PATH; asked once per process.
int autocompile_toolchain_available();
// 0 when folder/overlay_codegen_hash.h names another codegen hash (degraded).
int autocompile_check_toolchain_hash(const char *folder, u32 expected);
// The number after PSX_OVERLAY_CODEGEN_HASH in a header's first bytes; 1 when one is there.
int autocompile_read_codegen_hash(const char *text, std::size_t size, unsigned long *value);
void autocompile_report_interpreter();
void autocompile_check_path_args();
void autocompile_report_broken_once();

// A program name as the system's search finds it: a word with "/" as a path
// (relative ones against `base`), else the first executable on PATH. Empty when none.
std::string autocompile_find_program(const std::string &name, const std::string &base);

// ---- for tests ----

// The clock of back-off times (ms); null: the steady clock.
void autocompile_set_clock(u64 (*now_ms)());
// Forgets everything, the degraded state and the once-per-process answers too.
void autocompile_reset();
// Retry time, consecutive failures, runs, failures, rescans and the last exit code.
struct AutocompileCounters {
    u64 retry_not_before_ms;
    u32 consecutive_fails, runs, fails, rescans;
    int last_exit;
    u32 shard_ok, shard_fail, shard_skipped;
    int result_seen;
    u32 parse_fail_run, load_fail_run, drops_run;
};
AutocompileCounters autocompile_counters();
