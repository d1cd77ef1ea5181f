// Dynamic libraries and child processes. A child always gets its arguments
// as a vector (no shell), so no character in a path can add or split words.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// Opens a shared library; null with the loader's text in `error`.
void *plat_dl_open(const char *path, std::string *error);
void *plat_dl_symbol(void *library, const char *name);
void plat_dl_close(void *library);

// Mapping a library runs its code, so the file must be a regular file (not a
// link) that only this user or root could have written, in a folder others
// cannot write, and a shared object for this machine. true with the open
// descriptor (close-on-exec); false with the reason.
bool plat_safe_library_fd(const char *path, int *out_fd, std::string *why);
// Maps the checked descriptor itself (through a /proc/self/fd/N name that no
// loaded library holds), not the file's name, which may change meanwhile.
void *plat_dl_open_fd(int fd, std::string *error);
// The final path of what an open descriptor refers to; false when unknown.
bool plat_fd_path(int fd, std::string *out);

// A started child whose standard output and error both write into one pipe.
struct PlatChild {
    int pid = -1;
    int read_fd = -1;      // the parent's end of the output pipe
    int start_error = 0;   // the system's error number when it could not be started
};

// Where and with what a child starts, in place of the parent's folder,
// environment and output.
struct PlatSpawnOptions {
    const char *folder = nullptr;                           // null or empty: the parent's folder
    const std::vector<std::string> *environment = nullptr;  // "NAME=value" each, all it gets; null: the parent's
    bool pipe_stdout = true;                                // false: the parent's standard output
    bool pipe_stderr = true;                                // false: the parent's standard error
};

// Starts argv[0] (a path, not searched on PATH) in its own process group at
// lowered priority (nice 10), reading /dev/null, with no descriptor of the
// parent but the pipe. With neither stream piped there is no pipe (read_fd
// stays -1). false with a reason when it could not be started.
bool plat_spawn_piped(const std::vector<std::string> &argv, const PlatSpawnOptions &options, PlatChild *child,
                      std::string *error);
// As above with the parent's folder and environment, both streams piped.
bool plat_spawn_piped(const std::vector<std::string> &argv, PlatChild *child, std::string *error);

// Reads up to `size` bytes of the child's output, waiting at most
// `timeout_ms`. >0 bytes read, 0 end of output, -1 error, -2 timed out.
long plat_child_read(PlatChild *child, char *buffer, unsigned long size, int timeout_ms);

// Waits for the child to end within `timeout_ms` (<0: no limit). Returns its
// exit code (128+signal when killed by one), -1 on error, -2 on timeout.
int plat_child_wait(PlatChild *child, int timeout_ms);

// Hands the child's output to `sink` until the pipe ends, closes it, then
// waits for the child, all within `limit_ms`. Its exit code (-1 on error), or
// -2 when it ran past the limit: its process group is then killed and reaped.
int plat_child_finish(PlatChild *child, long long limit_ms,
                      const std::function<void(const char *bytes, std::size_t size)> &sink);

// Kills the child's whole process group and reaps the child.
void plat_child_kill(PlatChild *child);
// Kills the process group led by `pid` without reaping anyone; whoever waits
// for the child still collects it.
void plat_kill_group(int pid);

// Closes the parent's end of the pipe.
void plat_child_close(PlatChild *child);

// Milliseconds of a monotonic clock.
long long plat_monotonic_ms();

// Starts argv[0] in a session of its own with the parent's standard streams,
// folder and environment, and does not wait for it. false with a reason when
// it could not be started.
bool plat_spawn_detached(const std::vector<std::string> &argv, std::string *error);
// As above, reading /dev/null, in `folder` (null or empty: the parent's) with
// `environment` ("NAME=value" each; null: the parent's), and with no
// descriptor of the parent but its standard output and error.
struct PlatDetachedOptions {
    const char *folder = nullptr;
    const std::vector<std::string> *environment = nullptr;
};
bool plat_spawn_detached(const std::vector<std::string> &argv, const PlatDetachedOptions &options,
                         std::string *error);

// The arguments this process was started with (argv[0] first); empty when
// the system cannot tell.
std::vector<std::string> plat_self_arguments();

// Starts a new instance of the running executable with `argv` (argv[0]
// first), the same environment, folder and inherited standard streams. false
// with the system's error number when it could not be started.
bool plat_spawn_self(const std::vector<std::string> &argv, int *error);
