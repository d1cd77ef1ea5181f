/*
 * Prepares overlay caching at start-up: it settles where captures are stored, sets up history,
 * loader and blocklist, then picks a compiler tier and its command. Start runs the services'
 * worker function on a thread; join waits for it and turns whatever it threw into text. Inside the
 * worker the numbered steps feed later ones: the capture file goes into the compile command, and
 * the toolchain check decides which commands are possible. On-demand compilation and automatic
 * capture come on only if a command remains.
 */
#include "host_overlay_worker.h"

#include <fmt/core.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "autocompile.h"
#include "bounded_file.h"
#include "code_provider.h"
#include "config_paths.h"
#include "host_launch_timing.h"
#include "overlay_backend.h"
#include "overlay_capture.h"
#include "overlay_loader.h"
#include "plat_thread.h"
#include "psx_dispatch.h"
#include "runtime_paths.h"

namespace fs = std::filesystem;

namespace {

// Environment files and the toolchain's compiler line are a few lines each.
constexpr std::size_t kEnvFileMaxBytes = 1 << 20;

// Never destroyed: a process that exits from inside the launcher must not
// meet a joinable thread among the static destructors.
std::thread *s_worker_thread = nullptr;
// Written by the worker's run and read after the join, or on the same thread when the worker ran
// inline, so it needs no lock.
std::exception_ptr s_worker_error;

std::string env_text(const char *name) {
    const char *value = std::getenv(name);
    return value ? value : "";
}

// Only the first character decides: 1, yes and even off switch it on, while 0, 0x1 and empty text
// leave it off.
bool env_switch(const char *name) {
    const std::string value = env_text(name);
    return !value.empty() && value[0] != '0';
}

std::string narrow(const fs::path &path) { return VexilCastV4::path_to_utf8(path); }

// The capture variables from the environment files, each resolved against
// the folder of the file that gave it.
void read_env_files(const fs::path &project, const fs::path &exe_dir, std::string *captures, fs::path *captures_base,
                    std::string *root, fs::path *root_base) {
    // Order is priority, since the first file that parses ends the search: the project's two
    // files, then .vexilcast.env in the executable's folder and in up to six folders above it.
    std::vector<fs::path> files = {project / ".vexilcast.env", project / ".env"};
    fs::path folder = exe_dir;
    for (int i = 0; i < 7 && !folder.empty(); ++i) {
        files.push_back(folder / ".vexilcast.env");
        // At the root parent_path returns the path itself, so without this stop the same file
        // would be listed again until the count ran out.
        if (folder == folder.root_path() || folder.parent_path() == folder) break;
        folder = folder.parent_path();
    }
    for (const fs::path &file : files) {
        // A pipe or a huge file in an environment file's place is said and passed over.
        std::string text, why;
        const psx::FileRead read = psx::read_bounded_file(file, kEnvFileMaxBytes, text, &why);
        if (read == psx::FileRead::refused) std::fprintf(stderr, "vexilcast: %s: %s; not read\n", file.c_str(), why.c_str());
        if (read != psx::FileRead::ok) continue;
        OverlayCaptureEnvValues values;
        // Both values come from one file, because the first that parses returns below. Each base
        // is set only along with its value.
        if (!overlay_capture_env_parse(text, &values)) continue;
        if (!values.captures.empty()) {
            *captures = values.captures;
            *captures_base = file.parent_path();
        }
        if (!values.capture_root.empty()) {
            *root = values.capture_root;
            *root_base = file.parent_path();
        }
        return;
    }
}

bool path_present(const fs::path &path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// The history folder must stay inside the project folder, links resolved.
bool inside(const fs::path &folder, const fs::path &project) {
    std::error_code ec;
    const fs::path real_folder = fs::weakly_canonical(folder, ec);
    if (ec) return false;
    const fs::path real_project = fs::weakly_canonical(project, ec);
    if (ec) return false;
    // Compares whole path components, not text: /g/game2 is outside /g/game although the strings
    // share a prefix. The project folder itself counts as inside.
    auto f = real_folder.begin();
    for (auto p = real_project.begin(); p != real_project.end(); ++p, ++f)
        if (p->empty()) continue;
        else if (f == real_folder.end() || *f != *p) return false;
    return true;
}

}  // namespace

std::vector<std::string> host_overlay_built_command(const HostOverlayWorkerArgs &args, const std::string &tier,
                                                    const fs::path &capture_file, const std::string &compiler_name) {
    const fs::path exe_dir = args.exe_dir.empty() ? exe_dir_from_argv(args.argv ? args.argv[0] : nullptr) : args.exe_dir;
    const fs::path toolchain = exe_dir / "overlay_toolchain";
    // Kept as separate words so that spaces in a path need no quoting. The --out-dir folder must
    // stay the one the worker gives the loader as its cache root.
    std::vector<std::string> words = {narrow(toolchain / "python" / "python"),
                                      narrow(toolchain / "compile_overlays.py"),
                                      "--captures",
                                      narrow(capture_file),
                                      "--game-toml",
                                      args.config_path.empty() ? std::string("game.toml") : narrow(args.config_path),
                                      "--recompiler",
                                      narrow(toolchain / "vexilcast-game"),
                                      "--runtime-include",
                                      narrow(toolchain / "include"),
                                      "--project-root",
                                      narrow(toolchain),
                                      "--out-dir",
                                      narrow(exe_dir / "cache")};
    if (g_psx_cps_mode) words.push_back("--cps");
    words.push_back("--compiler");
    words.push_back(tier);
    // Without a compiler name the gcc tier gets no --gcc word; the tcc tier ignores the name and
    // takes the tcc inside the toolchain.
    if (tier == "gcc" && !compiler_name.empty()) {
        words.push_back("--gcc");
        words.push_back(compiler_name);
    } else if (tier == "tcc") {
        words.push_back("--tcc");
        words.push_back(narrow(toolchain / "tcc" / "tcc"));
    }
    return words;
}

// Runs the steps in order on the calling thread. A throw over the capture path leaves before the
// loader and code provider are set up and before the timing stage is marked as good.
void host_overlay_worker(const HostOverlayWorkerArgs &args) {
    VexilCastV4::HostLaunchTimingScope scope(VexilCastV4::HostLaunchStage::overlay_worker);
    const fs::path exe_dir = args.exe_dir.empty() ? exe_dir_from_argv(args.argv ? args.argv[0] : nullptr) : args.exe_dir;
    const fs::path project = args.project_root;
    const fs::path cache_root = exe_dir / "cache";
    const fs::path default_capture = exe_dir / "overlay_captures.json";
    const fs::path toolchain = exe_dir / "overlay_toolchain";

    // 1. The capture file.
    std::string captures = env_text("PSX_OVERLAY_CAPTURES");
    std::string root = env_text("PSX_OVERLAY_CAPTURE_ROOT");
    fs::path captures_base = project, root_base = project;
    // Setting either variable in the environment hides the files completely; values from the two
    // sources are not combined.
    if (captures.empty() && root.empty()) read_env_files(project, exe_dir, &captures, &captures_base, &root, &root_base);
    fs::path capture_file = default_capture;
    // A relative text is joined to the base of its source: the project for the environment, the
    // file's own folder for an environment file, the toolchain for compiler.txt.
    auto resolve = [](const fs::path &base, const std::string &text) {
        const fs::path path = VexilCastV4::path_from_utf8(text);
        return VexilCastV4::host_path_is_absolute(path) ? path : base / path;
    };
    // captures names the file itself and wins over root, which names a folder: root caps in
    // /p/.env with game id G gives /p/caps/G/overlay_captures.json.
    if (!captures.empty()) capture_file = resolve(captures_base, captures);
    else if (!root.empty()) capture_file = resolve(root_base, root) / args.game_id / "overlay_captures.json";
    std::error_code ec;
    fs::create_directories(capture_file.parent_path(), ec);
    if (ec) {
        fmt::print(stderr, "vexilcast: cannot create overlay capture store {}: {}\n", narrow(capture_file.parent_path()),
                   ec.message());
        capture_file = default_capture;
    } else {
        capture_file = capture_file.lexically_normal();
    }
    if (!overlay_capture_set_path(narrow(capture_file).c_str())) {
        // A path the capture module will not take falls back to the default as well; only when
        // that is refused too does the worker throw, and join later returns the message.
        capture_file = default_capture;
        if (!overlay_capture_set_path(narrow(capture_file).c_str()))
            throw std::runtime_error("overlay capture path exceeds runtime limit");
    }
    overlay_capture_set_enabled(1);
    fmt::print("vexilcast: additive overlay capture store = {} (+ .d history)\n", narrow(capture_file));

    // 2. History, whose immutable copies stay inside the project folder.
    std::string immutable;
    if (args.capture_history && !args.capture_persist_dir.empty()) {
        // Joining with an absolute capture_persist_dir replaces the project path altogether, and
        // dots or links can lead out of it too, so inside() has to judge the result.
        const fs::path folder = project / VexilCastV4::path_from_utf8(args.capture_persist_dir);
        std::error_code made;
        fs::create_directories(folder, made);
        if (!made && !inside(folder, project)) made = std::make_error_code(std::errc::permission_denied);
        if (made)
            fmt::print(stderr, "vexilcast: cannot create overlay capture history {}: {}\n", narrow(folder),
                       made == std::errc::permission_denied ? std::string("outside the project folder")
                                                            : made.message());
        else
            immutable = narrow(folder);
    }
    // When the folder could not be used, history itself stays as configured and only the folder is
    // passed as null.
    overlay_capture_configure_history(args.capture_history ? 1 : 0, immutable.empty() ? nullptr : immutable.c_str(),
                                      args.game_id.c_str());

    // 3. The loader and its blocklist.
    overlay_loader_init(narrow(cache_root).c_str(), args.game_id.c_str(), args.codegen_config_hash);
    for (u32 address : args.native_block) overlay_loader_native_block_add(address);
    if (!args.native_block.empty())
        fmt::print("vexilcast: overlay native blocklist seeded with {} entr{}\n", args.native_block.size(),
                   args.native_block.size() == 1 ? "y" : "ies");

    // 4.-5. Automatic capture waits for a compiler; the toolchain beside the executable.
    overlay_autocapture_set_enabled(0);
    bool usable = false;
    if (path_present(toolchain / "python" / "python")) {
        // The toolchain's headers must match the codegen hash the loader reports. The environment
        // switch skips this comparison, not the need for python.
        usable = env_switch("PSX_OVERLAY_ALLOW_STALE_TOOLCHAIN") ||
                 autocompile_check_toolchain_hash(narrow(toolchain / "include").c_str(), overlay_loader_codegen_hash());
    }
    std::string compiler_name;
    {
        std::string text, why, line;
        const fs::path named_in = toolchain / "compiler.txt";
        const psx::FileRead read = psx::read_bounded_file(named_in, kEnvFileMaxBytes, text, &why);
        if (read == psx::FileRead::refused) std::fprintf(stderr, "vexilcast: %s: %s; not read\n", named_in.c_str(), why.c_str());
        std::istringstream in(text);
        if (read == psx::FileRead::ok && std::getline(in, line)) {
            // getline removes the line feed but leaves the carriage return of a CRLF file, which
            // would make the path name a file that does not exist.
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ' ||
                                     line.back() == '\t'))
                line.pop_back();
            // A relative name means a compiler inside the toolchain, never one in the working folder.
            const fs::path named = line.empty() ? fs::path() : resolve(toolchain, line);
            // A named compiler that is missing leaves compiler_name empty, the same as having no
            // compiler.txt.
            if (!line.empty() && path_present(named)) compiler_name = narrow(named);
        }
    }

    // 6.-8. The tier and its command.
    const bool has_gcc_cmd = args.has_autocompile_cmd && !args.autocompile_cmd.empty();
    const bool has_tcc_cmd = args.has_autocompile_cmd_tcc && !args.autocompile_cmd_tcc.empty();
    bool gcc_available = false;
    // gcc is looked for only if some gcc command could use it. The answer also goes to the code
    // provider at the end, whichever tier is chosen.
    if (has_gcc_cmd || usable) gcc_available = autocompile_toolchain_available() || !compiler_name.empty();
    const char *backend = args.backend.empty() ? nullptr : args.backend.c_str();
    const int tier = overlay_backend_resolve(backend, gcc_available ? 1 : 0);
    // At most one of these two ends up filled: command holds ready words, command_text a line
    // still to be split. With both empty, step 10 is skipped.
    std::vector<std::string> command;
    std::string command_text;  // a configured text, split by the compiler module
    if (tier == OVERLAY_BACKEND_TCC) {
        if (has_tcc_cmd) {
            command_text = args.autocompile_cmd_tcc;
        } else if (usable) {
            command = host_overlay_built_command(args, "tcc", capture_file, compiler_name);
            fmt::print("vexilcast: tcc tier using bundled toolchain ({})\n", narrow(toolchain));
        } else {
            fmt::print("vexilcast: tcc tier active but no bundled toolchain at {} (overlay gaps -> interpreter)\n",
                       narrow(toolchain));
        }
    } else {
        if (has_gcc_cmd) {
            command_text = args.autocompile_cmd;
        } else if (usable) {
            command = host_overlay_built_command(args, "gcc", capture_file, compiler_name);
            fmt::print("vexilcast: gcc tier using bundled toolchain ({}) with {}\n", narrow(toolchain),
                       compiler_name.empty() ? std::string("gcc from PATH") : compiler_name);
        }
    }

    // 9. Overrides from the environment.
    const std::string override_text = env_text("PSX_OVERLAY_AUTOCOMPILE_CMD");
    // Replaces the command of either tier and also supplies one where none was found, whatever
    // state the toolchain is in.
    if (!override_text.empty()) {
        command.clear();
        command_text = override_text;
        fmt::print("vexilcast: overlay autocompile command overridden by environment\n");
    }
    // Tested after the override so that switching off wins when both variables are set.
    if (env_switch("PSX_OVERLAY_AUTOCOMPILE_OFF")) {
        fmt::print("vexilcast: overlay autocompile disabled by environment\n");
        command.clear();
        command_text.clear();
    }

    // 10. On-demand compilation and automatic capture, on together.
    if (!command.empty() || !command_text.empty()) {
        autocompile_set_cache_paths(narrow(cache_root).c_str(), narrow(capture_file).c_str());
        const std::string cwd_override = env_text("PSX_OVERLAY_AUTOCOMPILE_CWD");
        const std::string cwd = cwd_override.empty() ? narrow(project) : cwd_override;
        if (!command_text.empty()) autocompile_configure(command_text.c_str(), cwd.c_str());
        else autocompile_configure_argv(command, cwd.c_str());
        // Capture was switched off above and comes back only here, so captures do not collect
        // automatically when nothing can compile them.
        overlay_autocapture_set_enabled(1);
        fmt::print("vexilcast: overlay autocompile enabled ({}); cache={}; captures={}\n", overlay_backend_name(tier),
                   narrow(cache_root), narrow(capture_file));
    }

    // 11. The code provider, always.
    code_provider_init(backend, gcc_available ? 1 : 0);
    std::fflush(stdout);
    scope.set_ok(true);
}

void host_overlay_worker_start(const HostOverlayWorkerArgs &args) {
    const auto worker = host_services().overlay_worker;
    if (!args.overlay_cache || !worker || s_worker_thread) return;
    s_worker_error = nullptr;
    // Copies worker and args, because the thread may outlive the caller's objects.
    const auto run = [worker, args] {
        try {
            worker(args);
        } catch (...) {
            // An exception leaving a thread function would end the process through std::terminate,
            // so it is kept for join to report.
            s_worker_error = std::current_exception();
        }
    };
    try {
        s_worker_thread = new std::thread(run);
    } catch (const std::exception &failure) {
        plat_thread_say_not_started("the overlay cache worker", plat_thread_start_failure(failure),
                                    "the cache is prepared before the game starts; the game goes on");
        // s_worker_thread is still null here, as the throw came before the assignment, so join
        // skips the waiting part and still reports what this inline run stored.
        run();
    }
}

std::string host_overlay_worker_join() {
    if (s_worker_thread) {
        VexilCastV4::HostLaunchTimingScope scope(VexilCastV4::HostLaunchStage::overlay_join);
        s_worker_thread->join();
        scope.set_ok(!s_worker_error);
        delete s_worker_thread;
        s_worker_thread = nullptr;
    }
    if (!s_worker_error) return {};
    // Taken out and cleared first, so that a second join reports nothing.
    std::exception_ptr error = s_worker_error;
    s_worker_error = nullptr;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        // Empty text means success to the caller, so an exception with an empty message must get
        // words of its own.
        return e.what()[0] ? e.what() : "unknown error";
    } catch (...) {
        return "unknown error";
    }
}
