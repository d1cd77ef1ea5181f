// Runs the compile command as a child on request, reads its output, hands
// each library it publishes to the loader (prepared on a thread of the run,
// committed on the main thread one per frame) and backs off after failures.
#include "autocompile.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "autocompile_internal.h"
#include "overlay_loader.h"
#include "plat_path.h"
#include "plat_proc.h"
#include "plat_thread.h"
#include "psx_ports.h"

// The host's environment as a null-terminated array of strings. child_environment only reads it.
extern char **environ;

namespace {

// One published library on its way to the loader. While it waits in the raw list prepared is null;
// once set, it must be either committed or discarded before the item is deleted.
struct OverlayPublishItem {
    OverlayPublishItem *next = nullptr;
    OverlayPublished *prepared = nullptr;
    char path[AUTOCOMPILE_PUBLISH_PATH_MAX + 1] = {};
};

std::vector<std::string> s_cmd;
std::string s_program;  // argv[0] as found
std::string s_cwd;
std::string s_cache_dir;
std::string s_captures;
bool s_paths_refused = false;  // a path for the child did not fit: no runs

// 0 is idle, 1 is a run in progress, and 2 means that the output has ended and every published
// path has been dealt with. Only the main thread's poll takes 2 back to 0 in normal running.
std::atomic<int> s_state{0};
u32 s_runs = 0, s_fails = 0, s_rescans = 0, s_consecutive_fails = 0;
// Requests before this clock value are turned away; 0 means there is no wait.
u64 s_retry_not_before_ms = 0;
std::atomic<int> s_exit_code{-1};
u32 s_shard_ok = 0, s_shard_fail = 0, s_shard_skipped = 0, s_shard_fail_total = 0;
int s_shard_result_seen = 0;
int s_reported_broken = 0;

// The last bytes of the child's raw output, kept for the failure report, the status text and the
// fallback search for a result line.
char s_out[AUTOCOMPILE_TAIL_BYTES];
std::size_t s_out_len = 0;
// The line being assembled. It outlives a single read, so a line split between two reads is still
// seen whole.
char s_child_line[AUTOCOMPILE_LINE_MAX + 1];
std::size_t s_child_line_len = 0;
bool s_child_line_overflow = false;

// Paths wait in the raw list in the order they were published. The ready slot holds at most one
// prepared library, so its count is 0 or 1.
OverlayPublishItem *s_publish_raw_head = nullptr, *s_publish_raw_tail = nullptr;
OverlayPublishItem *s_publish_ready_head = nullptr;
// The preparing and commit flags cover the times when an item is held by a thread and sits in
// neither list. Without them a run could look finished too early.
int s_publish_ready_count = 0, s_publish_preparing = 0, s_publish_commit_active = 0, s_publish_ready_highwater = 0;
bool s_publish_input_done = false, s_publish_stop = false;
// Any of these three being nonzero makes the whole run count as failed, even if the child exited
// with 0.
u32 s_publish_parse_fail_run = 0, s_publish_load_fail_run = 0, s_publish_drops_run = 0;
u32 s_publish_prepare_count = 0, s_publish_prepare_fail = 0, s_publish_prepare_retry = 0, s_publish_prepare_giveup = 0;
u64 s_publish_prepare_total_us = 0, s_publish_prepare_max_us = 0, s_publish_prepare_last_us = 0;

int s_proc = -1;  // the running child's process id (its group's too)
std::thread s_watch_thread, s_prepare_thread;
// Guards the output buffers, the publish lists and their flags, which the watch thread, the
// prepare thread and the main thread share. It is not recursive and is released around loader
// calls that prepare or commit.
std::mutex s_out_lock;
std::condition_variable s_publish_cv;
// Set by the first accepted configuration. Until then poll and shutdown return at once.
bool s_out_lock_init = false;

u64 (*s_clock)() = nullptr;

u64 retry_clock_ms() {
    if (s_clock) return s_clock();
    return u64(std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
                   .count());
}

// The length of the words joined by single blanks: cc, -o and x give 5 characters plus 2 blanks,
// so 7.
std::size_t joined_length(const std::vector<std::string> &argv) {
    std::size_t n = argv.empty() ? 0 : argv.size() - 1;
    for (const std::string &word : argv) n += word.size();
    return n;
}

bool result_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

void append_tail(const char *bytes, std::size_t n) {
    // A piece at least as large as the buffer replaces everything, and only its end is kept.
    if (n >= sizeof s_out) {
        std::memcpy(s_out, bytes + n - sizeof s_out, sizeof s_out);
        s_out_len = sizeof s_out;
        return;
    }
    // Drops just enough of the oldest bytes: if old and new text together are 30 bytes too long,
    // the first 30 go and the rest moves down.
    if (s_out_len + n > sizeof s_out) {
        const std::size_t drop = s_out_len + n - sizeof s_out;
        std::memmove(s_out, s_out + drop, s_out_len - drop);
        s_out_len -= drop;
    }
    std::memcpy(s_out + s_out_len, bytes, n);
    s_out_len += n;
}

// One finished line of the child's output (lock held).
void take_line() {
    static constexpr char kPublish[] = "PSX_SHARD_PUBLISHED ";
    constexpr std::size_t publish_length = sizeof kPublish - 1;
    // An overlong line counts as a parse failure whatever it said, because its stored text is
    // incomplete.
    if (s_child_line_overflow) {
        ++s_publish_parse_fail_run;
    } else if (autocompile_parse_result_line(s_child_line, s_child_line_len, &s_shard_ok, &s_shard_fail,
                                             &s_shard_skipped)) {
        // A later result line overwrites the counts of an earlier one, so the last valid one
        // stands.
        s_shard_result_seen = 1;
    } else if (s_child_line_len > publish_length && std::memcmp(s_child_line, kPublish, publish_length) == 0) {
        // The condition above requires at least one character after the marker, so an empty path
        // is never queued.
        const std::size_t path_length = s_child_line_len - publish_length;
        if (path_length > AUTOCOMPILE_PUBLISH_PATH_MAX) {
            ++s_publish_parse_fail_run;
        } else if (auto *item = new (std::nothrow) OverlayPublishItem) {
            std::memcpy(item->path, s_child_line + publish_length, path_length);
            item->path[path_length] = 0;
            // Appending at the tail keeps the order in which the child published.
            if (s_publish_raw_tail) s_publish_raw_tail->next = item;
            else s_publish_raw_head = item;
            s_publish_raw_tail = item;
            s_publish_cv.notify_one();
        } else {
            ++s_publish_drops_run;
        }
    }
    s_child_line_len = 0;
    s_child_line_overflow = false;
}

void consume_locked(const char *bytes, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const char c = bytes[i];
        // Carriage returns are dropped from lines, so CRLF output parses like LF output. The tail
        // below still receives them.
        if (c == '\r') continue;
        if (c == '\n') {
            take_line();
        } else if (s_child_line_len < AUTOCOMPILE_LINE_MAX) {
            s_child_line[s_child_line_len++] = c;
        } else {
            s_child_line_overflow = true;
        }
    }
    append_tail(bytes, n);
}

// A prepared library that was never committed has to go back to the loader, or it would leak along
// with its item.
void free_items(OverlayPublishItem *item) {
    while (item) {
        OverlayPublishItem *next = item->next;
        if (item->prepared) overlay_loader_discard_prepared(item->prepared);
        delete item;
        item = next;
    }
}

// Empties only the two lists. An item that the prepare thread is working on is in neither and
// stays with that thread.
void publish_discard_all() {
    std::lock_guard<std::mutex> hold(s_out_lock);
    free_items(s_publish_raw_head);
    free_items(s_publish_ready_head);
    s_publish_raw_head = s_publish_raw_tail = s_publish_ready_head = nullptr;
    s_publish_ready_count = 0;
}

// Reads until end of output or an error, and only then waits for the exit code. The lock is taken
// for each piece and not during the blocking read, so the main thread is not held up by a quiet
// child.
void watch_thread(PlatChild child) {
    char piece[1024];
    for (;;) {
        const long n = plat_child_read(&child, piece, sizeof piece, -1);
        if (n <= 0) break;
        std::lock_guard<std::mutex> hold(s_out_lock);
        consume_locked(piece, std::size_t(n));
    }
    plat_child_close(&child);
    const int pid = child.pid;
    const u64 span = psx_span_begin();
    const int code = plat_child_wait(&child, -1);
    psx_span_end(PSX_SPAN_AC_CHILD, span, u32(code));
    std::lock_guard<std::mutex> hold(s_out_lock);
    // A last line without its line feed still counts: the child ended it by ending.
    if (s_child_line_len > 0 || s_child_line_overflow) take_line();
    if (s_proc == pid) s_proc = -1;
    s_exit_code.store(code < 0 ? -1 : code);
    // Set after the last line has been taken, so the prepare thread cannot see the input as done
    // while a path is still to come.
    s_publish_input_done = true;
    s_publish_cv.notify_all();
}

u64 micros_since(std::chrono::steady_clock::time_point start) {
    return u64(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
}

// Takes one path at a time and prepares it outside the lock. It starts on the next only after the
// main thread has taken and committed the last, so at most one prepared library exists at any
// time.
void publish_prepare_thread_main() {
    std::unique_lock<std::mutex> lock(s_out_lock);
    for (;;) {
        s_publish_cv.wait(lock, [] {
            return s_publish_stop ||
                   ((s_publish_raw_head || s_publish_input_done) && !s_publish_ready_head && !s_publish_commit_active);
        });
        if (s_publish_stop) return;
        if (!s_publish_raw_head) break;  // input done, all prepared
        OverlayPublishItem *item = s_publish_raw_head;
        s_publish_raw_head = item->next;
        if (!s_publish_raw_head) s_publish_raw_tail = nullptr;
        item->next = nullptr;
        // Set before the lock is released, because the item is now in no list and poll must still
        // see that work is pending.
        s_publish_preparing = 1;
        lock.unlock();

        OverlayPublished *prepared = nullptr;
        u64 last_us = 0;
        // Up to three tries, 100 ms apart. A stop noticed between tries leaves prepared null, so
        // the item is deleted below and the loop returns at its next wait.
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (attempt > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                std::lock_guard<std::mutex> hold(s_out_lock);
                if (s_publish_stop) break;
                ++s_publish_prepare_retry;
            }
            const auto start = std::chrono::steady_clock::now();
            const u64 span = psx_span_begin();
            prepared = overlay_loader_prepare_published(item->path);
            psx_span_end(PSX_SPAN_AC_PREPARE_IMAGE, span, prepared ? 1u : 0u);
            // Times the latest attempt only; earlier attempts and the pauses between them are not
            // in the totals.
            last_us = micros_since(start);
            if (prepared) break;
        }
        lock.lock();
        s_publish_preparing = 0;
        ++s_publish_prepare_count;
        s_publish_prepare_total_us += last_us;
        if (last_us > s_publish_prepare_max_us) s_publish_prepare_max_us = last_us;
        s_publish_prepare_last_us = last_us;
        if (!prepared) {
            ++s_publish_prepare_fail;
            ++s_publish_prepare_giveup;
            ++s_publish_load_fail_run;
            delete item;
            s_publish_cv.notify_all();
            continue;
        }
        item->prepared = prepared;
        s_publish_cv.wait(lock, [] { return s_publish_stop || !s_publish_ready_head; });
        // A stop may have arrived while the lock was released. The item is in no list yet, so
        // publish_discard_all would miss it and it has to be freed here.
        if (s_publish_stop) {
            overlay_loader_discard_prepared(prepared);
            delete item;
            return;
        }
        s_publish_ready_head = item;
        s_publish_ready_count = 1;
        if (s_publish_ready_highwater < 1) s_publish_ready_highwater = 1;
    }
    // Reached only through the break above, when the input is done and the ready slot and commit
    // flag are clear. A stopped thread returns earlier and leaves the state to whoever stopped it.
    s_state.store(2);
}

// The wait doubles with each failure in a row and stops at five minutes: 1 s, 2 s, 4 s, up to 256
// s for the ninth, then 300 s. Must be called without s_out_lock, since the report it may print
// takes that lock.
void fail_run() {
    ++s_fails;
    const u32 c = s_consecutive_fails;
    u64 delay = 300000;
    if (c == 0) delay = 1000;
    else if (c <= 18) delay = std::min<u64>(1000ull << c, 300000);
    if (s_consecutive_fails < 31) ++s_consecutive_fails;
    s_retry_not_before_ms = retry_clock_ms() + delay;
    autocompile_report_broken_once();
}

// The child's environment: the host's, the compiler's five variables and a
// private temporary folder. The host's own environment is never changed.
bool child_environment(std::vector<std::string> *env) {
    std::vector<std::pair<std::string, std::string>> set;
    if (!s_cache_dir.empty()) set.emplace_back("PSX_OVERLAY_CACHE_DIR", s_cache_dir);
    if (!s_captures.empty()) set.emplace_back("PSX_OVERLAY_CAPTURES", s_captures);
    set.emplace_back("PSX_OVERLAY_LIVE_AUTOCOMPILE", "1");
    set.emplace_back("PSX_OVERLAY_FLAVOR", std::to_string(OVERLAY_CACHE_FLAVOR));
    set.emplace_back("PSX_OVERLAY_ARCH_ABI", overlay_loader_arch_abi());
    if (!s_cache_dir.empty()) {
        const std::string tmp = s_cache_dir + "/tmp";
        std::error_code ec;
        std::filesystem::create_directories(tmp, ec);
        // The result of creating the folder is not looked at; what counts is that a folder is
        // there afterwards. Returning false makes the request a failed run with its usual wait.
        if (!std::filesystem::is_directory(tmp, ec)) return false;
        for (const char *name : {"TMPDIR", "TEMP", "TMP"}) set.emplace_back(name, tmp);
    }
    for (char **entry = environ; entry && *entry; ++entry) {
        // An entry without an equals sign is treated as a name on its own.
        const char *eq = std::strchr(*entry, '=');
        const std::size_t name_length = eq ? std::size_t(eq - *entry) : std::strlen(*entry);
        bool replaced = false;
        for (const auto &[name, value] : set)
            replaced = replaced || (name.size() == name_length && std::memcmp(name.data(), *entry, name_length) == 0);
        // Host entries with a name from the set are left out, so the child sees each of those
        // names once. Names must match in full: PSX_OVERLAY_ARCH would not be replaced by
        // PSX_OVERLAY_ARCH_ABI.
        if (!replaced) env->emplace_back(*entry);
    }
    for (const auto &[name, value] : set) env->push_back(name + "=" + value);
    return true;
}

// Both threads need s_out_lock to finish, so a caller holding it would deadlock. Threads that were
// never started are skipped.
void join_threads() {
    if (s_prepare_thread.joinable()) s_prepare_thread.join();
    if (s_watch_thread.joinable()) s_watch_thread.join();
}

// Returns 1 only if a child and both threads were started. A call while busy or inside the waiting
// time changes nothing and does not count as a failure.
int autocompile_request_impl(u64 span) {
    if (s_cmd.empty() || s_state.load() != 0) return 0;
    if (s_retry_not_before_ms != 0 && retry_clock_ms() < s_retry_not_before_ms) return 0;
    publish_discard_all();
    {
        std::lock_guard<std::mutex> hold(s_out_lock);
        if (s_publish_preparing || s_publish_commit_active) return 0;
        // Clears what belongs to a single run. The number of runs, the failures in a row and
        // s_shard_fail_total carry on.
        s_publish_drops_run = s_publish_parse_fail_run = s_publish_load_fail_run = 0;
        s_publish_ready_highwater = 0;
        s_publish_prepare_count = s_publish_prepare_fail = s_publish_prepare_retry = s_publish_prepare_giveup = 0;
        s_publish_prepare_total_us = s_publish_prepare_max_us = s_publish_prepare_last_us = 0;
        s_publish_commit_active = 0;
        s_publish_input_done = s_publish_stop = false;
        s_child_line_len = 0;
        s_child_line_overflow = false;
        s_out_len = 0;
        s_exit_code.store(-1);
        s_shard_ok = s_shard_fail = s_shard_skipped = 0;
        s_shard_result_seen = 0;
    }
    std::vector<std::string> environment;
    PlatSpawnOptions options;
    // The options only point at s_cwd and environment, so both must stay alive and unchanged until
    // the spawn call returns.
    options.folder = s_cwd.c_str();
    options.environment = &environment;
    std::string why;
    PlatChild child;
    std::vector<std::string> argv = s_cmd;
    // The program is started by the path found at configuration, while s_cmd keeps the word as it
    // was written.
    if (!s_program.empty()) argv[0] = s_program;
    if (!child_environment(&environment) || !plat_spawn_piped(argv, options, &child, &why)) {
        fail_run();
        return 0;
    }
    {
        std::lock_guard<std::mutex> hold(s_out_lock);
        s_proc = child.pid;
    }
    // Stored before the threads start. A very short run could otherwise reach state 2 first and be
    // set back to 1, and poll would never collect it.
    s_state.store(1);
    ++s_runs;
    try {
        s_prepare_thread = std::thread(publish_prepare_thread_main);
        s_watch_thread = std::thread(watch_thread, child);
    } catch (const std::exception &failure) {
        plat_thread_say_not_started("the overlay autocompile run", plat_thread_start_failure(failure),
                                    "its compiler is stopped and tried again later; the game goes on");
        plat_kill_group(child.pid);
        // Without a watch thread nobody else would close the pipe and reap the child, so it is
        // done here.
        if (!s_watch_thread.joinable()) {
            plat_child_close(&child);
            plat_child_wait(&child, -1);
        }
        {
            std::lock_guard<std::mutex> hold(s_out_lock);
            s_proc = -1;
            // The prepare thread may already be waiting for input that will never come; the stop
            // flag lets it return so that the join can finish.
            s_publish_stop = true;
            s_publish_cv.notify_all();
        }
        join_threads();
        s_state.store(0);
        fail_run();
        return 0;
    }
    // The span covers a request that started a run.
    psx_span_end(PSX_SPAN_AC_REQUEST, span, u32(child.pid));
    return 1;
}

// Fallback for when no complete line parsed as a result, for example when the marker follows other
// text on its line. Only the last marker in the kept tail is tried. The caller holds s_out_lock.
void parse_tail_result() {
    static constexpr char kResult[] = "PSX_SHARD_RESULT";
    const std::string tail(s_out, s_out_len);
    const std::size_t at = tail.rfind(kResult);
    if (at == std::string::npos) return;
    std::size_t end = tail.find('\n', at);
    if (end == std::string::npos) end = tail.size();
    std::string line = tail.substr(at, std::min<std::size_t>(end - at, 255));
    if (autocompile_parse_result_line(line.data(), line.size(), &s_shard_ok, &s_shard_fail, &s_shard_skipped))
        s_shard_result_seen = 1;
}

// Escapes text for a JSON string, byte by byte, so the result is plain ASCII even if the tail was
// cut inside a multibyte character. The limit counts output characters and is tested before each
// byte, so a six-character escape started at 711 of 712 ends at 717.
void append_escaped(std::string &out, const char *text, std::size_t n, std::size_t limit) {
    const std::size_t start = out.size();
    for (std::size_t i = 0; i < n && out.size() - start < limit; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
        } else if (c < 0x20 || c >= 0x80) {
            char code[8];
            std::snprintf(code, sizeof code, "\\u%04x", c);
            out += code;
        } else {
            out += char(c);
        }
    }
}

// A path handed to the child, whole; one that does not fit is refused by
// name and compiling with it, never cut to another folder.
bool child_path(const char *text, const char *what, std::string *out) {
    // Cleared first, so a refused path leaves an empty string. A null or empty text is accepted
    // and means that no path is set.
    out->clear();
    if (!text || !*text) return true;
    if (const std::string problem = plat_path_problem(text, AUTOCOMPILE_PATH_MAX + 1); !problem.empty()) {
        std::fprintf(stderr, "vexilcast: %s: overlay autocompile DISABLED: the %s is %s\n", text, what,
                     problem.c_str());
        return false;
    }
    *out = text;
    return true;
}

void refuse_long_command(std::size_t length, const std::string &folder) {
    std::fprintf(stderr,
                 "vexilcast: overlay autocompile command is %zu chars, over the %zu-char limit; autocompile DISABLED. "
                 "Shorten the command (an @file for long --force-interior lists) instead of relying on truncation.\n",
                 length, AUTOCOMPILE_CMD_MAX);
    // An empty command is what marks autocompile as switched off, so every later request returns
    // 0.
    s_cmd.clear();
    s_program.clear();
    s_cwd = folder;
}

}  // namespace

const std::string &autocompile_program_path() { return s_program; }
const std::string &autocompile_working_dir() { return s_cwd; }
const std::vector<std::string> &autocompile_command() { return s_cmd; }

// Quotes only switch blank splitting off and on and are not kept. The text a "b c"d "" gives three
// words: a, b cd and an empty one. A backslash is an ordinary character, and an unclosed quote
// runs to the end of the text.
std::vector<std::string> autocompile_split_command(const char *text) {
    std::vector<std::string> words;
    if (!text) return words;
    std::string word;
    bool in_word = false, quoted = false;
    for (const char *p = text; *p; ++p) {
        if (*p == '"') {
            quoted = !quoted;
            in_word = true;
        } else if (!quoted && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')) {
            if (in_word) words.push_back(word);
            word.clear();
            in_word = false;
        } else {
            word += *p;
            in_word = true;
        }
    }
    if (in_word) words.push_back(word);
    return words;
}

// Call autocompile_set_cache_paths first: whether those paths were refused is looked at here and
// not again when a run starts.
void autocompile_configure_argv(const std::vector<std::string> &argv, const char *working_dir) {
    std::string folder;
    const bool folder_ok = child_path(working_dir, "working folder", &folder);
    const std::size_t length = joined_length(argv);
    s_program.clear();
    if (length > AUTOCOMPILE_CMD_MAX) {
        refuse_long_command(length, folder);
        return;
    }
    s_cmd = argv;
    s_cwd = folder;
    s_out_lock_init = true;
    if (!folder_ok || s_paths_refused) s_cmd.clear();
    if (s_cmd.empty()) return;
    // The program is looked up against the working folder, so s_cwd must already be set.
    s_program = autocompile_find_program(s_cmd[0], s_cwd);
    autocompile_report_interpreter();
    autocompile_check_path_args();
}

void autocompile_configure(const char *command, const char *working_dir) {
    const std::vector<std::string> words = autocompile_split_command(command);
    if (command && std::strlen(command) > AUTOCOMPILE_CMD_MAX) {
        // Measured as written, so the limit means what the configured text shows.
        std::string folder;
        child_path(working_dir, "working folder", &folder);
        refuse_long_command(std::strlen(command), folder);
        return;
    }
    autocompile_configure_argv(words, working_dir);
}

void autocompile_set_cache_paths(const char *cache_root, const char *captures) {
    const bool cache_ok = child_path(cache_root, "cache folder", &s_cache_dir);
    const bool captures_ok = child_path(captures, "capture file", &s_captures);
    // Both paths are checked before this line, so two bad paths are both reported in one go.
    s_paths_refused = !cache_ok || !captures_ok;
}

int autocompile_configured() { return s_cmd.empty() ? 0 : 1; }
// A finished run stays busy until poll has joined its threads and judged it.
int autocompile_busy() { return s_state.load() != 0 ? 1 : 0; }
int autocompile_request() { return autocompile_request_impl(psx_span_begin()); }

// Meant for the main thread once per frame. It commits at most one library per call, and closes
// the run in the same or a later call once nothing is pending.
void autocompile_poll_main() {
    if (!s_out_lock_init) return;
    OverlayPublishItem *item = nullptr;
    {
        std::lock_guard<std::mutex> hold(s_out_lock);
        if (s_publish_ready_head) {
            item = s_publish_ready_head;
            s_publish_ready_head = nullptr;
            s_publish_ready_count = 0;
            // Set in the same locked step that empties the ready slot, so the prepare thread does
            // not start on the next library while this one is being committed.
            s_publish_commit_active = 1;
        }
    }
    if (item) {
        // Runs without the lock, so the watch thread can go on reading output during a slow
        // commit.
        const int committed = overlay_loader_commit_published(item->prepared);
        std::lock_guard<std::mutex> hold(s_out_lock);
        // A library that the loader does not take fails the run, but the remaining ones are still
        // committed.
        if (committed <= 0) ++s_publish_load_fail_run;
        delete item;
        s_publish_commit_active = 0;
        s_publish_cv.notify_all();
        ++s_rescans;
    }
    if (s_state.load() != 2) return;
    {
        std::lock_guard<std::mutex> hold(s_out_lock);
        if (s_publish_raw_head || s_publish_ready_head || s_publish_preparing || s_publish_commit_active) return;
    }
    const u64 span = psx_span_begin();
    // Both threads are past their last work at state 2, so this join is short. The lock from the
    // check above is already released, as the join requires.
    join_threads();
    psx_span_end(PSX_SPAN_AC_DONE_JOIN, span, 0);
    bool success;
    {
        std::lock_guard<std::mutex> hold(s_out_lock);
        if (!s_shard_result_seen) parse_tail_result();
        s_shard_fail_total += s_shard_fail;
        // Exit code 0 is not enough: a run without a result line, with a failed shard, or with a
        // path lost, unreadable or not loaded also counts as failed and delays the next request.
        success = s_shard_result_seen && s_shard_fail == 0 && s_publish_drops_run == 0 &&
                  s_publish_load_fail_run == 0 && s_publish_parse_fail_run == 0 && s_exit_code.load() == 0;
    }
    // The run is over before its outcome is recorded. fail_run then sets the waiting time on this
    // same thread, before another request can be made from it.
    s_state.store(0);
    overlay_loader_rescan();
    ++s_rescans;
    if (success) {
        s_consecutive_fails = 0;
        s_retry_not_before_ms = 0;
    } else {
        fail_run();
    }
}

// Stops a run at any stage: flag the stop and wake the waiting thread, end the child so that the
// watch thread's read returns, join both, then free what is left.
void autocompile_shutdown() {
    if (!s_out_lock_init) return;
    {
        std::lock_guard<std::mutex> hold(s_out_lock);
        s_publish_stop = true;
        s_publish_cv.notify_all();
        // The whole group: a child's own children die with it, whatever they ignore.
        plat_kill_group(s_proc);
    }
    join_threads();
    // Only after the join, since until then a thread could still add an item to a list.
    publish_discard_all();
    s_state.store(0);
}

// Accepts the three counts in fixed order, then any number of name=number fields. PSX_SHARD_RESULT
// ok=3 failed=0 skipped=1 ms=250 gives 3, 0 and 1, and ms is checked but not kept. Returns 0 for
// anything else.
int autocompile_parse_result_line(const char *line, std::size_t length, u32 *ok, u32 *failed, u32 *skipped) {
    static constexpr char kHead[] = "PSX_SHARD_RESULT ";
    std::size_t at = 0;
    auto literal = [&](const char *text) {
        const std::size_t n = std::strlen(text);
        if (length - at < n || std::memcmp(line + at, text, n) != 0) return false;
        at += n;
        return true;
    };
    auto number = [&](u32 *out) {
        const std::size_t start = at;
        u64 value = 0;
        while (at < length && line[at] >= '0' && line[at] <= '9') {
            value = value * 10 + u64(line[at] - '0');
            // Tested after every digit, so the 64-bit value cannot overflow: 4294967295 passes and
            // 4294967296 is refused.
            if (value > 0xFFFFFFFFull) return false;
            ++at;
        }
        if (at == start) return false;
        if (out) *out = u32(value);
        return true;
    };
    // Collected here first, so a line that turns out malformed leaves the caller's earlier counts
    // untouched.
    u32 counts[3];
    if (!literal(kHead) || !literal("ok=") || !number(&counts[0]) || !literal(" failed=") || !number(&counts[1]) ||
        !literal(" skipped=") || !number(&counts[2]))
        return 0;
    while (at < length) {
        const std::size_t blanks = at;
        while (at < length && result_blank(line[at])) ++at;
        if (at == length) break;
        // Fields must be separated by a blank, so skipped=1x is refused, while blanks at the end
        // of the line are fine.
        if (at == blanks) return 0;
        const std::size_t name = at;
        while (at < length && (std::isalnum(static_cast<unsigned char>(line[at])) || line[at] == '_')) ++at;
        if (at == name || at == length || line[at] != '=') return 0;
        ++at;
        if (!number(nullptr)) return 0;
    }
    *ok = counts[0];
    *failed = counts[1];
    *skipped = counts[2];
    return 1;
}

// Runs bytes through the same line handling as a child's output. Published paths found on the way
// are dropped again instead of being loaded, but the counters they changed stay.
void autocompile_consume_output(const char *bytes, std::size_t size) {
    {
        std::lock_guard<std::mutex> hold(s_out_lock);
        consume_locked(bytes, size);
    }
    publish_discard_all();
}

void autocompile_report_broken_once() {
    // Speaks up at the third failure in a row and then stays quiet until autocompile_reset clears
    // the flag, even if a run succeeds in between.
    if (s_reported_broken || s_consecutive_fails <= 2) return;
    s_reported_broken = 1;
    const int last_exit = s_exit_code.load();
    autocompile_set_degraded("overlay autocompile failed %u consecutive runs (last exit %d); nothing is being "
                             "compiled to native code, so overlay execution stays in the interpreter. Check [runtime] "
                             "overlay_autocompile_cmd in game.toml: every path in it must resolve from the process "
                             "working directory.",
                             s_consecutive_fails, last_exit);
    std::string tail;
    {
        std::lock_guard<std::mutex> hold(s_out_lock);
        // The tail is copied under the lock and printed after it is released, so a slow console
        // cannot block the other threads.
        const std::size_t n = std::min<std::size_t>(s_out_len, 8191);
        tail.assign(s_out + s_out_len - n, n);
    }
    std::printf("vexilcast: WARNING: overlay autocompile has failed %u consecutive runs (last exit %d).\n"
                "  Nothing is being compiled to native code, so overlay execution stays in the interpreter and\n"
                "  frame times will be far worse than this build is capable of.\n"
                "  Check [runtime] overlay_autocompile_cmd in game.toml: every path in it must resolve from the\n"
                "  process working directory, and the recompiler and tools/compile_overlays.py it names must "
                "exist.\n"
                "  Last compiler output:\n%s%s",
                s_consecutive_fails, last_exit, tail.empty() ? "    (no output captured)\n" : tail.c_str(),
                !tail.empty() && tail.back() != '\n' ? "\n" : "");
    std::fflush(stdout);
}

// Builds the whole text first and then copies what fits. The result is always terminated, but a
// buffer that is too small gets JSON that is cut off.
void autocompile_status_json(char *buffer, std::size_t size) {
    if (!buffer || size == 0) return;
    const char *reason = autocompile_degraded_reason();
    const int state = s_state.load();
    const u64 now = retry_clock_ms();
    // Both values are unsigned, so the comparison keeps a waiting time already past from turning
    // into a huge number.
    const u64 retry = s_retry_not_before_ms > now ? s_retry_not_before_ms - now : 0;
    std::string out = "{\"degraded\":";
    out += reason ? "1" : "0";
    out += ",\"degraded_reason\":\"";
    if (reason) append_escaped(out, reason, std::strlen(reason), 712);
    char numbers[512];
    std::snprintf(numbers, sizeof numbers,
                  "\",\"configured\":%d,\"state\":\"%s\",\"runs\":%u,\"fails\":%u,\"rescans\":%u,\"last_exit\":%d,"
                  "\"consecutive_fails\":%u,\"retry_ms\":%llu,\"shard_ok\":%u,\"shard_fail\":%u,\"shard_skipped\":%u,"
                  "\"shard_fail_total\":%u,\"shard_result_seen\":%d",
                  autocompile_configured(), state == 1 ? "running" : state == 2 ? "done" : "idle", s_runs, s_fails,
                  s_rescans, s_exit_code.load(), s_consecutive_fails, static_cast<unsigned long long>(retry),
                  s_shard_ok, s_shard_fail, s_shard_skipped, s_shard_fail_total, s_shard_result_seen);
    out += numbers;
    int ready = 0, highwater = 0, preparing = 0;
    u32 count = 0, fail = 0, retries = 0, giveup = 0;
    u64 total = 0, max = 0, last = 0;
    std::string tail;
    // Before the first configuration the publish figures are reported as zero and the tail as
    // empty.
    if (s_out_lock_init) {
        std::lock_guard<std::mutex> hold(s_out_lock);
        ready = s_publish_ready_count;
        highwater = s_publish_ready_highwater;
        preparing = s_publish_preparing;
        count = s_publish_prepare_count;
        fail = s_publish_prepare_fail;
        retries = s_publish_prepare_retry;
        giveup = s_publish_prepare_giveup;
        total = s_publish_prepare_total_us;
        max = s_publish_prepare_max_us;
        last = s_publish_prepare_last_us;
        // Takes the newest 900 bytes; escaping can make them longer, which is why the call below
        // has a larger limit of its own.
        const std::size_t n = std::min<std::size_t>(s_out_len, 900);
        tail.assign(s_out + s_out_len - n, n);
    }
    std::snprintf(numbers, sizeof numbers,
                  ",\"publish_ready\":%d,\"publish_ready_highwater\":%d,\"publish_preparing\":%d,"
                  "\"publish_prepare_count\":%u,\"publish_prepare_fail\":%u,\"publish_prepare_retry\":%u,"
                  "\"publish_prepare_giveup\":%u,\"publish_prepare_total_us\":%llu,\"publish_prepare_max_us\":%llu,"
                  "\"publish_prepare_last_us\":%llu,\"output_tail\":\"",
                  ready, highwater, preparing, count, fail, retries, giveup, static_cast<unsigned long long>(total),
                  static_cast<unsigned long long>(max), static_cast<unsigned long long>(last));
    out += numbers;
    append_escaped(out, tail.data(), tail.size(), 2040);
    out += "\"}";
    // Passed as an argument and not as the format, since compiler output may contain percent
    // signs.
    std::snprintf(buffer, size, "%s", out.c_str());
}

// A null function goes back to the steady clock. The waiting time is stored as a value of
// whichever clock was in use, so changing clocks in mid-wait changes when it ends.
void autocompile_set_clock(u64 (*now)()) { s_clock = now; }

void autocompile_reset() {
    // Comes first, so no thread is left running when the fields below are cleared.
    autocompile_shutdown();
    s_cmd.clear();
    s_program.clear();
    s_cwd.clear();
    s_cache_dir.clear();
    s_captures.clear();
    s_paths_refused = false;
    s_runs = s_fails = s_rescans = s_consecutive_fails = 0;
    s_retry_not_before_ms = 0;
    s_exit_code.store(-1);
    s_shard_ok = s_shard_fail = s_shard_skipped = s_shard_fail_total = 0;
    s_shard_result_seen = 0;
    s_reported_broken = 0;
    {
        std::lock_guard<std::mutex> hold(s_out_lock);
        s_out_len = 0;
        s_child_line_len = 0;
        s_child_line_overflow = false;
        s_publish_parse_fail_run = s_publish_load_fail_run = s_publish_drops_run = 0;
        // The shutdown above has set the stop flag; it is lowered again only now that both threads
        // are gone.
        s_publish_stop = false;
    }
    s_out_lock_init = false;
    autocompile_checks_reset();
}

AutocompileCounters autocompile_counters() {
    std::lock_guard<std::mutex> hold(s_out_lock);
    // The values are matched to the struct by position, so this order has to follow its
    // declaration.
    return {s_retry_not_before_ms, s_consecutive_fails, s_runs,          s_fails,
            s_rescans,             s_exit_code.load(),  s_shard_ok,      s_shard_fail,
            s_shard_skipped,       s_shard_result_seen, s_publish_parse_fail_run, s_publish_load_fail_run,
            s_publish_drops_run};
}
