// The toolchain's releases: where they are, what the newest one is called,
// the digest each publishes beside its pack, and the update check, which
// asks on a thread of its own so the launcher never waits for the network.
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include <unistd.h>

#include <fmt/format.h>

#include "plat_dir.h"
#include "plat_proc.h"
#include "vexilcast_codegen_host.h"

namespace vx_codegen {

namespace {

namespace fs = std::filesystem;

// Reads the toolchain's release settings from the environment, checks them, and asks curl for the
// newest release's name, first from the API record and then from the address the release page
// leads to. The background check moves one shared UpdateFetch from idle to pending to finished
// under its lock: the starter prepares everything on the caller's thread, a detached thread runs
// curl and stores the version, and a later update check picks it up. A finished answer stays until
// the reset, because a start does nothing unless the state is idle.
constexpr const char *kDefaultReleaseApi = "https://api.github.com";
constexpr const char *kDefaultDownload = "https://github.com";
constexpr const char *kUserAgent = "vexilcast-codegen";
// Bounds what is read back and parsed, so a tag name lying beyond this many bytes is not found.
constexpr std::size_t kMaxRecordBytes = 8191;

std::string trimmed_address(std::string value) {
    while (!value.empty() && value.back() == '/') value.pop_back();
    return value;
}

// Accepts exactly one slash with text on both sides: "owner/name" passes, while "owner", "/name",
// "owner/" and "a/b/c" do not.
bool repo_path_allowed(std::string_view repo) {
    const std::size_t slash = repo.find('/');
    if (slash == std::string_view::npos || slash == 0 || slash + 1 == repo.size()) return false;
    if (repo.find('/', slash + 1) != std::string_view::npos) return false;
    for (const std::string_view part : {repo.substr(0, slash), repo.substr(slash + 1)}) {
        // Dots are legal inside a part, but a part of only "." or ".." would change which path the
        // joined address means.
        if (part == "." || part == "..") return false;
        for (const char c : part)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.') return false;
    }
    return true;
}

// Gives 0 to 15 for a hex digit of either case and -1 for anything else, which the digest parser
// takes as a malformed digest.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The fetched answer of the update check.
struct UpdateFetch {
    std::mutex lock;
    std::condition_variable done;
    enum class State { idle, pending, finished } state = State::idle;
    std::string version;
};

UpdateFetch &update_fetch() {
    static UpdateFetch *fetch = new UpdateFetch;  // outlives a detached fetch at exit
    return *fetch;
}

// Unset, empty or starting with "0" leaves the check on; a value such as "1" or "yes" turns it
// off.
bool update_check_skipped() {
    const std::string skip = codegen_env_get("HADROVA_TOOLCHAIN_SKIP_UPDATE");
    return !skip.empty() && skip[0] != '0';
}

// Cuts the text to fit and still ends it with a null: "1.12.3" into 4 bytes gives "1.1". A null
// buffer or a size of 0 is left alone, so callers may pass either.
void copy_out(char *out, std::size_t size, std::string_view text) {
    if (!out || size == 0) return;
    const std::size_t length = std::min(text.size(), size - 1);
    text.copy(out, length);
    out[length] = '\0';
}

}  // namespace

// Blanks, control characters and DEL are refused anywhere in the address, since it becomes part of
// a curl argument and of messages.
bool toolchain_address_allowed(std::string_view address) {
    for (const char c : address)
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return false;
    constexpr std::string_view secure = "https://";
    constexpr std::string_view local = "http://127.0.0.1";
    if (address.substr(0, secure.size()) == secure)
        return address.size() > secure.size() && address[secure.size()] != '/';
    if (address.substr(0, local.size()) != local) return false;
    return address.size() == local.size() || address[local.size()] == ':' || address[local.size()] == '/';
}

// Fills out as it goes and returns false with a message at the first setting that fails, so out
// may be partly filled then and should be used only after true.
bool toolchain_release_settings(ToolchainRelease *out, std::string *message) {
    const auto setting = [](const char *name, const char *fallback) {
        const std::string value = codegen_env_get(name);
        return trimmed_address(value.empty() ? fallback : value);
    };
    out->api = setting("HADROVA_TOOLCHAIN_RELEASE_API", kDefaultReleaseApi);
    out->download = setting("HADROVA_TOOLCHAIN_DOWNLOAD_URL", kDefaultDownload);
    // No built-in repository: a name nobody here owns could be taken by
    // anyone, and its packs would be installed and run.
    out->repo = codegen_env_get("HADROVA_TOOLCHAIN_REPO");
    if (out->repo.empty()) {
        *message = "No toolchain repository is set: set HADROVA_TOOLCHAIN_REPO to owner/name.";
        return false;
    }
    if (!toolchain_address_allowed(out->api)) {
        *message = "HADROVA_TOOLCHAIN_RELEASE_API must be an https:// address.";
        return false;
    }
    if (!toolchain_address_allowed(out->download)) {
        *message = "HADROVA_TOOLCHAIN_DOWNLOAD_URL must be an https:// address.";
        return false;
    }
    if (!repo_path_allowed(out->repo)) {
        *message = "HADROVA_TOOLCHAIN_REPO must name a repository as owner/name.";
        return false;
    }
    return true;
}

// Takes either answer the fetch can leave: a JSON record or a plain address. An empty result means
// no version was found.
std::string release_version_from_text(std::string_view text) {
    text = text.substr(0, kMaxRecordBytes);
    const std::size_t tag = text.find("\"tag_name\"");
    if (tag != std::string_view::npos) {
        // The quoted key is 10 characters long, so the search starts just past it and lands on the
        // value's opening quote: "tag_name": "v1.2.0" gives v1.2.0.
        const std::size_t open = text.find('"', tag + 10);
        if (open == std::string_view::npos) return {};
        const std::size_t close = text.find('"', open + 1);
        if (close == std::string_view::npos) return {};
        return std::string(text.substr(open + 1, close - open - 1));
    }
    constexpr std::string_view marker = "/releases/tag/";
    const std::size_t at = text.find(marker);
    if (at == std::string_view::npos) return {};
    const std::string_view rest = text.substr(at + marker.size());
    // For an address ending in /releases/tag/v1.2.0?x=1 the cut falls at the "?", leaving v1.2.0;
    // with no stop character the rest is taken whole.
    return std::string(rest.substr(0, rest.find_first_of("\"\n\r #'?")));
}

// Writes out only after every check has passed, so a false return leaves the caller's 32 bytes as
// they were.
bool published_digest_from_text(std::string_view text, std::string_view pack, unsigned char out[32]) {
    std::size_t at = text.find_first_not_of(" \t");
    // 32 bytes need 64 hex characters; checking the length here keeps the indexing below inside
    // the text.
    if (at == std::string_view::npos || text.size() - at < 64) return false;
    unsigned char digest[32];
    for (int i = 0; i < 32; ++i) {
        // Each pair makes one byte, high digit first: "a7" is 10 * 16 + 7 = 167.
        const int high = hex_value(text[at + 2 * i]), low = hex_value(text[at + 2 * i + 1]);
        if (high < 0 || low < 0) return false;
        digest[i] = static_cast<unsigned char>(high * 16 + low);
    }
    at += 64;
    // The sha256sum form: digest, blanks, an optional "*" and the file name.
    std::string_view rest = text.substr(at);
    // Only the first line counts; anything after the line end is ignored.
    rest = rest.substr(0, rest.find_first_of("\r\n"));
    const std::size_t name = rest.find_first_not_of(" \t");
    // A bare digest with no name is accepted; when a name is present it must equal the pack
    // exactly, so a digest published for another file is refused.
    if (name != std::string_view::npos) {
        if (name == 0) return false;  // more hex digits, or text glued on
        std::string_view file = rest.substr(name);
        if (!file.empty() && file[0] == '*') file.remove_prefix(1);
        while (!file.empty() && (file.back() == ' ' || file.back() == '\t')) file.remove_suffix(1);
        if (file != pack) return false;
    }
    std::copy(digest, digest + 32, out);
    return true;
}

// The caller owns the folder and has to remove it; an empty string means that none was made.
std::string codegen_private_temp_folder(std::string_view stem) {
    const std::string temp = codegen_temp_folder();
    if (temp.empty() || temp.size() > kMaxToolchainTemp) return {};
    // A folder of our own, made afresh: the temporary folder is shared, so a
    // fixed name there could already be someone else's link.
    std::string pattern = fmt::format("{}/{}-{}-XXXXXX", temp == "/" ? "" : temp, stem, (unsigned long)getpid());
    // mkdtemp replaces the six X's inside the string itself and creates the folder for this user
    // only, so pattern then holds the real path.
    if (!::mkdtemp(pattern.data())) return {};
    return pattern;
}

// Without curl on the path the vector is empty, which run_fetch turns into -1 instead of starting
// anything.
std::vector<std::string> curl_command(std::initializer_list<std::string> arguments) {
    const std::string curl = find_on_user_path("curl");
    if (curl.empty()) return {};
    std::vector<std::string> argv = {curl};
    argv.insert(argv.end(), arguments);
    return argv;
}

// Returns the child's exit code, or -1 if it could not be started. With a stdout_file the output
// is captured and written there whatever the exit code; without one, stdout is not piped.
int run_fetch(const std::vector<std::string> &argv, const std::string &stdout_file,
              const std::vector<std::string> &environment) {
    if (argv.empty()) return -1;
    PlatSpawnOptions options;
    options.environment = &environment;
    options.pipe_stdout = !stdout_file.empty();
    options.pipe_stderr = false;
    PlatChild child;
    std::string error;
    if (!plat_spawn_piped(argv, options, &child, &error)) {
        fmt::print(stderr, "vexilcast-codegen: {}: cannot start: {}\n", argv[0], error);
        return -1;
    }
    std::string captured;
    if (child.read_fd >= 0) {
        char buffer[4096];
        while (true) {
            const long got = plat_child_read(&child, buffer, sizeof buffer, 60000);
            // A -2 from the read is no end of output, so the loop asks again; 0 or another
            // negative value ends it.
            if (got == -2) continue;
            if (got <= 0) break;
            // Reading goes on after the limit while the extra is dropped, because a child facing a
            // full pipe would block and never exit. The test precedes the append, so captured may
            // pass the limit by less than one buffer.
            if (captured.size() < kMaxRecordBytes) captured.append(buffer, std::size_t(got));
        }
        plat_child_close(&child);
    }
    const int code = plat_child_wait(&child, -1);
    if (!stdout_file.empty()) {
        std::FILE *file = std::fopen(stdout_file.c_str(), "wb");
        if (file) {
            std::fwrite(captured.data(), 1, captured.size(), file);
            std::fclose(file);
        }
    }
    return code;
}

namespace {

// Everything the released-version fetch needs, formed on the caller's thread:
// the fetch itself then touches no state of the host (it may still run while
// the process ends).
struct RemoteVersionFetch {
    std::string folder, record;
    std::vector<std::string> record_argv, page_argv, environment;
};

// Success leaves a temporary folder on disk that only run_remote_version_fetch removes, so each
// prepared fetch must also be run.
bool prepare_remote_version_fetch(RemoteVersionFetch *fetch) {
    ToolchainRelease release;
    std::string why;
    if (!toolchain_release_settings(&release, &why)) {
        fmt::print(stderr, "vexilcast-codegen: {}\n", why);
        return false;
    }
    fetch->folder = codegen_private_temp_folder("vexilcast-tc-latest");
    if (fetch->folder.empty()) return false;
    fetch->record = fetch->folder + "/record.json";
    const std::string user_agent = std::string("User-Agent: ") + kUserAgent;
    // With -f an HTTP error becomes a nonzero exit, which is what sends the fetch on to the
    // release page.
    fetch->record_argv = curl_command({"-fsSL", "--connect-timeout", "5", "--max-time", "15", "-H", user_agent, "-H",
                                       "Accept: application/json", "-o", fetch->record,
                                       release.api + "/repos/" + release.repo + "/releases/latest"});
    // Asks for headers only, throws them away and prints the address reached after redirects, from
    // which the version is cut. That goes to stdout, so run_fetch has to capture it into the
    // record file.
    fetch->page_argv =
        curl_command({"-fsSIL", "--connect-timeout", "5", "--max-time", "15", "-H", user_agent, "-o", "/dev/null", "-w",
                      "%{url_effective}", release.download + "/" + release.repo + "/releases/latest"});
    fetch->environment = codegen_environment();
    return true;
}

// Tries the record, then the page, each limited to 15 seconds by curl, and removes the folder
// before parsing. If both fail, the text is empty and so is the version.
std::string run_remote_version_fetch(const RemoteVersionFetch &fetch) {
    std::error_code ec;
    if (run_fetch(fetch.record_argv, {}, fetch.environment) != 0 || !is_existing_file(fetch.record)) {
        // A partial record must not be left to be read as the answer if the second attempt writes
        // nothing.
        fs::remove(fetch.record, ec);
        // The address reached says enough even when its page fails.
        run_fetch(fetch.page_argv, fetch.record, fetch.environment);
    }
    std::string text;
    if (std::FILE *file = std::fopen(fetch.record.c_str(), "rb")) {
        text.resize(kMaxRecordBytes);
        // Shrinks the buffer to the bytes really read, so no zero padding reaches the parser.
        text.resize(std::fread(text.data(), 1, text.size(), file));
        std::fclose(file);
    }
    plat_dir_remove_tree(fetch.folder, ec);
    return release_version_from_text(text);
}

}  // namespace

// Blocks the caller for the whole fetch, unlike the background check. Returns 1 with a version in
// out, or 0 with out empty once the buffer is known to hold at least 2 bytes.
int host_remote_toolchain_version(char *out, std::size_t size) {
    if (!out || size < 2) return 0;
    out[0] = '\0';
    RemoteVersionFetch fetch;
    if (!prepare_remote_version_fetch(&fetch)) return 0;
    const std::string version = run_remote_version_fetch(fetch);
    if (version.empty()) return 0;
    copy_out(out, size, version);
    return 1;
}

// Also puts the toolchain found on the path as a side effect, even if its version then proves
// unreadable.
int host_local_toolchain_version(char *out, std::size_t size) {
    copy_out(out, size, "");
    std::string bin;
    if (!resolve_toolchain_bin(&bin, kMaxToolchainPath + 1)) return 0;
    activate_toolchain_path();
    std::string version;
    if (!read_pack_version(toolchain_parent(bin), &version)) return 0;
    copy_out(out, size, version);
    return 1;
}

void host_toolchain_update_fetch_start() {
    if (update_check_skipped() || g_project_root.empty()) return;
    UpdateFetch &fetch = update_fetch();
    {
        std::lock_guard<std::mutex> guard(fetch.lock);
        // Marking it pending under the same lock as this test means two callers cannot both start
        // a fetch.
        if (fetch.state != UpdateFetch::State::idle) return;
        fetch.state = UpdateFetch::State::pending;
    }
    RemoteVersionFetch prepared;
    const bool ready = prepare_remote_version_fetch(&prepared);
    // The thread starts even when preparation failed, since it alone sets finished; without it the
    // state would stay pending and waiters would never wake.
    std::thread([ready, prepared = std::move(prepared)] {
        const std::string version = ready ? run_remote_version_fetch(prepared) : std::string();
        UpdateFetch &fetch = update_fetch();
        std::lock_guard<std::mutex> guard(fetch.lock);
        fetch.version = version.substr(0, 63);
        fetch.state = UpdateFetch::State::finished;
        fetch.done.notify_all();
    }).detach();
}

// Returns at once when nothing was started; otherwise it sleeps until the detached thread has
// stored its answer.
void host_toolchain_update_fetch_wait() {
    UpdateFetch &fetch = update_fetch();
    std::unique_lock<std::mutex> guard(fetch.lock);
    fetch.done.wait(guard, [&] { return fetch.state != UpdateFetch::State::pending; });
}

void host_toolchain_update_fetch_reset() {
    // A fetch still running would store its old answer after the clearing below, so it is waited
    // out first.
    host_toolchain_update_fetch_wait();
    UpdateFetch &fetch = update_fetch();
    std::lock_guard<std::mutex> guard(fetch.lock);
    fetch.state = UpdateFetch::State::idle;
    fetch.version.clear();
}

// Never waits for the network: the first call starts the fetch and returns 0, and a later one
// compares. Both buffers are filled where known, even when the answer is 0.
int host_toolchain_update_available(char *local, std::size_t local_size, char *remote, std::size_t remote_size) {
    copy_out(local, local_size, "");
    copy_out(remote, remote_size, "");
    if (update_check_skipped() || g_project_root.empty()) return 0;
    migrate_legacy_vexilcast_toolchain();
    char installed[64];
    host_local_toolchain_version(installed, sizeof installed);
    copy_out(local, local_size, installed);
    std::string released;
    {
        UpdateFetch &fetch = update_fetch();
        std::lock_guard<std::mutex> guard(fetch.lock);
        // Only a finished fetch has a version to use; while one is pending, released stays empty
        // and the answer is 0.
        if (fetch.state == UpdateFetch::State::finished) released = fetch.version;
    }
    // Not asked yet (setup apply did not run): ask now, answer later.
    host_toolchain_update_fetch_start();
    copy_out(remote, remote_size, released);
    if (released.empty() || !installed[0]) return 0;
    // Only a result of -1, installed older than released, counts as an update; equal or newer
    // gives 0.
    return version_cmp(installed, released.c_str()) == -1 ? 1 : 0;
}

}  // namespace vx_codegen
