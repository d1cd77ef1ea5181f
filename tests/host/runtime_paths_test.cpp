/*
 * Checks how the host turns names and command-line words into file paths, and how it asks for a
 * file it was not given. Several tests build small folder trees with temp_folder and write_file,
 * then compare the exact path a lookup returns, an empty path meaning nothing was found. The
 * prompt test puts prompt_show in place of the system dialog and exchanges answers and questions
 * through s_prompt, which is reset before each case. Scratch trees share one folder per process,
 * deleted by ScratchCleanup after the last test.
 */
#include "runtime_paths.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host_state.h"
#include "launcher_files.h"

namespace fs = std::filesystem;

namespace {

// The process id keeps concurrent runs apart. Within one process the name must be unique, because
// asking for the same name again wipes the earlier tree.
fs::path temp_folder(const std::string &name) {
    const fs::path dir = fs::temp_directory_path() / ("vx_host_test_" + std::to_string(::getpid())) / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Removes this process's scratch folders when the tests end.
class ScratchCleanup : public testing::Environment {
public:
    void TearDown() override {
        // The error_code overload does not throw, so a folder that cannot be removed does not fail
        // a finished run.
        std::error_code ec;
        fs::remove_all(fs::temp_directory_path() / ("vx_host_test_" + std::to_string(::getpid())), ec);
    }
};
// Registration happens during static initialisation, before the tests run. GoogleTest takes
// ownership of the object, so nothing here deletes it.
const testing::Environment *const s_scratch_cleanup = testing::AddGlobalTestEnvironment(new ScratchCleanup);

// The temporary stream closes at the end of the statement, so the text is on disk when the caller
// goes on. The parent folder must already exist: a failed open is silent.
void write_file(const fs::path &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

TEST(RuntimePaths, AbsoluteRuleAndResolve) {
    EXPECT_TRUE(VexilCastV4::host_path_is_absolute("/etc/game.toml"));
    EXPECT_FALSE(VexilCastV4::host_path_is_absolute("game.toml"));
    EXPECT_FALSE(VexilCastV4::host_path_is_absolute("C:game.toml"));
    EXPECT_EQ(VexilCastV4::host_resolve("/base", "/other/x"), fs::path("/other/x"));
    EXPECT_EQ(VexilCastV4::host_resolve("/base", "x"), fs::path("/base/x"));
    EXPECT_EQ(anchor_on_exe_dir(nullptr, ""), fs::path());
    EXPECT_EQ(sidecar_cfg_path(nullptr, "bios.cfg"), exe_dir_from_argv(nullptr) / "bios.cfg");
}

TEST(RuntimePaths, ExecutableFolderIsThisTestsFolder) {
    EXPECT_TRUE(fs::exists(exe_dir_from_argv("ignored") / "host_tests"));
}

TEST(RuntimePaths, RuntimeFilesAreFoundBesideOrAboveTheExecutable) {
    const fs::path two_up = exe_dir_from_argv(nullptr).parent_path().parent_path();
    const std::string name = "vx_probe_" + std::to_string(::getpid()) + ".toml";
    write_file(two_up / name, "x");
    const fs::path found = resolve_existing_runtime_path(name.c_str(), nullptr);
    // The probe lies outside the scratch folder, so ScratchCleanup would miss it. Removing it here
    // also sets up the second lookup, which must come back empty rather than repeat the earlier
    // hit.
    fs::remove(two_up / name);
    EXPECT_EQ(found, two_up / name);
    EXPECT_EQ(resolve_existing_runtime_path(name.c_str(), nullptr), fs::path());
    EXPECT_EQ(resolve_existing_runtime_path("", nullptr), fs::path());
    EXPECT_EQ(resolve_existing_runtime_path("/nonexistent/vx.toml", nullptr), fs::path());
}

TEST(RuntimePaths, FindUpwardStartsFromAFilesFolder) {
    const fs::path root = temp_folder("upward");
    fs::create_directories(root / "a" / "b");
    write_file(root / "marker.txt", "m");
    write_file(root / "a" / "b" / "start.bin", "s");
    // The result is the folder that holds the marker, not the marker's own path. The start is a
    // file, so the climb goes from a/b through a to root.
    EXPECT_EQ(find_upward(root / "a" / "b" / "start.bin", "marker.txt"), root);
    // The starting folder itself is searched, and a directory counts as a match just as a file
    // does.
    EXPECT_EQ(find_upward(root / "a", "b"), root / "a");
    EXPECT_EQ(find_upward(root / "a", "no-such-file-anywhere.vx"), fs::path());
}

TEST(RuntimePaths, ScriptSearchStopsAtTheProjectRoot) {
    const fs::path root = temp_folder("project");
    const fs::path project = root / "project";
    const fs::path exe_dir = project / "build" / "bin";
    fs::create_directories(exe_dir);
    fs::create_directories(root / "tools");
    write_file(root / "tools" / "prepare_disc.py", "planted");
    write_file(project / "game.toml", "[game]\n");
    // The plain search would find the planted script above the project.
    EXPECT_EQ(find_upward(exe_dir, "tools/prepare_disc.py"), root);
    // The climb goes bin, build, project and ends there because project holds game.toml, so
    // root/tools is not reached.
    EXPECT_EQ(find_upward_to_project_root(exe_dir, "tools/prepare_disc.py"), fs::path());

    fs::create_directories(project / "tools");
    write_file(project / "tools" / "prepare_disc.py", "ours");
    EXPECT_EQ(find_upward_to_project_root(exe_dir, "tools/prepare_disc.py"), project);
    write_file(exe_dir / "prepare_disc.py", "beside");
    // Two matches could be in play by now; the one beside the start file wins because the nearest
    // folder is tried first.
    EXPECT_EQ(find_upward_to_project_root(exe_dir / "prepare_disc.py", "prepare_disc.py"), exe_dir);

    // Without a project root only the starting folder counts.
    fs::remove(project / "game.toml");
    // project/tools/prepare_disc.py still exists, but with game.toml gone the climb has no root to
    // stop at and parents are not searched.
    EXPECT_EQ(find_upward_to_project_root(exe_dir, "tools/prepare_disc.py"), fs::path());
    EXPECT_EQ(find_upward_to_project_root(exe_dir, "prepare_disc.py"), exe_dir);
}

TEST(RuntimePaths, SplitPathArgumentsAreJoinedWhenTheyNameAFile) {
    const fs::path root = temp_folder("split");
    const std::string full = (root / "my  disc image.cue").string();  // two spaces
    write_file(full, "cue");
    // The shell split "my  disc image.cue" at its spaces.
    const std::string p0 = (root / "my").string();
    // Two spaces in a row leave an empty word between "my" and "disc". Joining words 2 to 5 with
    // single spaces, the empty one included, restores the double space.
    std::vector<std::string> args = {"vexilcast", "--disc", p0, "", "disc", "image.cue", "--bios", "b.bin"};
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    std::vector<std::string> storage;
    // The index enters on the option itself and leaves on the last word used: 5 is "image.cue", so
    // a caller's loop steps on to "--bios".
    int index = 1;
    EXPECT_EQ(std::string(take_path_argument(int(argv.size()), argv.data(), index, storage)), full);
    EXPECT_EQ(index, 5);

    // With the file gone no joined text names anything, so the first word is returned alone and
    // the index stops at 2.
    fs::remove(full);
    index = 1;
    EXPECT_EQ(std::string(take_path_argument(int(argv.size()), argv.data(), index, storage)), p0);
    EXPECT_EQ(index, 2);
}

// What the prompt's dialog was asked, and how it answers.
struct PromptDialog {
    std::vector<std::string> asked;  // the title, then each filter's pattern
    int answer = 0;                  // 1 a path, 0 cancelled, -1 no dialog
};
PromptDialog s_prompt;

// Answers before returning, unlike a real dialog, which may call back later. SDL's convention is a
// null list for an error and a list starting with null for a cancel; the final -1 means no filter
// is reported. The arrays are locals, so the paths must be copied inside the callback.
void prompt_show(SDL_FileDialogType, SDL_DialogFileCallback done, void *userdata, const char *title,
                 const SDL_DialogFileFilter *filters, int count, const char *) {
    s_prompt.asked.push_back(title ? title : "");
    for (int i = 0; i < count; ++i) s_prompt.asked.push_back(filters[i].pattern);
    const char *picked[] = {"/discs/scph.bin", nullptr};
    const char *none[] = {nullptr};
    done(userdata, s_prompt.answer > 0 ? picked : s_prompt.answer == 0 ? none : nullptr, -1);
}

// A headless run or a hidden window names the option instead; with a window
// the system's dialog opens on the filter's patterns and every file.
TEST(RuntimePaths, ThePromptOpensTheDialogOnlyWhenAWindowCanBeShown) {
    static const char kHint[] = "  Supply it on the command line:  --bios <path>   (or set it in game.toml).\n";
    const std::string headless = std::string("vexilcast: headless \u2014 cannot prompt for 'PlayStation BIOS'.\n") + kHint;
    struct Case {
        const char *name;
        int headless, hidden, answer;
        bool picked;
        std::string err;
    };
    // The first two cases would be handed a path if the dialog were reached, so a false result
    // there shows it was not.
    const Case cases[] = {
        {"headless", 1, 0, 1, false, headless},
        {"hidden window", 0, 1, 1, false, headless},
        {"chosen", 0, 0, 1, true, ""},
        {"cancelled", 0, 0, 0, false, ""},
        {"no dialog", 0, 0, -1, false, "vexilcast: no file dialog could be shown to prompt for 'PlayStation BIOS'"},
    };
    const int was_headless = g_headless, was_hidden = g_hidden_window;
    const bool video_was_up = SDL_WasInit(SDL_INIT_VIDEO) != 0;
    // SDL reads the driver hint when video starts, so it must be set first. The dummy driver lets
    // video start on a machine without a display.
    if (!video_was_up) SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "dummy");
    const LauncherFileDialogs dialogs{prompt_show, [](const char *, const char *) {}};
    launcher_files_set_dialogs(&dialogs);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_headless = c.headless;
        g_hidden_window = c.hidden;
        s_prompt = PromptDialog{{}, c.answer};
        std::string out = "unchanged";
        testing::internal::CaptureStderr();
        // The filter is a label and its patterns, each ended by a null character; the literal's
        // own terminator closes the list. "*.bin;*.rom" reaches the dialog as "bin" and "rom",
        // followed by an added "*".
        EXPECT_EQ(pick_runtime_file("PlayStation BIOS", "PlayStation BIOS\0*.bin;*.rom\0", out, "--bios"), c.picked);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(out, c.picked ? "/discs/scph.bin" : "unchanged");
        // Expected text that is empty or ends in a line break must equal all of stderr; other text
        // only has to begin it.
        if (c.err.empty() || c.err.back() == '\n')
            EXPECT_EQ(err, c.err);
        else
            EXPECT_EQ(err.rfind(c.err, 0), 0u) << err;
        if (c.headless || c.hidden)
            EXPECT_TRUE(s_prompt.asked.empty());
        else
            EXPECT_EQ(s_prompt.asked, (std::vector<std::string>{"PlayStation BIOS", "bin", "rom", "*"}));
    }
    launcher_files_set_dialogs(nullptr);
    g_headless = was_headless;
    g_hidden_window = was_hidden;
    // Video that was already running belongs to other tests and stays up, with its driver hint
    // untouched.
    if (!video_was_up) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        SDL_ResetHint(SDL_HINT_VIDEO_DRIVER);
    }
}

}  // namespace
