/*
 * Checks how the binding files are found and read. The folder comes from the program path, or from
 * a resolver when one is installed, and the loaders take their files from it. Damaged and overlong
 * texts are written to a scratch folder, loaded, and the resulting binds compared with the
 * expected ones. The binding tables and the resolver are shared by the whole process, so each test
 * puts back what it changed.
 */
#include "bind_files.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "bind_test_util.h"

namespace {

namespace fs = std::filesystem;

TEST(BindFiles, ExecutableFolderWithoutAResolver) {
    bind_files_set_exe_dir(nullptr);
    EXPECT_EQ(bind_files_exe_dir("/opt/game/vexilcast"), fs::path("/opt/game"));
    EXPECT_EQ(bind_files_exe_dir("/vexilcast"), fs::path("/"));
    EXPECT_EQ(bind_files_exe_dir("vexilcast"), fs::path("."));
    EXPECT_EQ(bind_files_exe_dir(nullptr), fs::path("."));
    // An installed resolver wins over the program path, and must be removed again because the
    // later tests find their files through that path.
    bind_files_set_exe_dir([](const char *) { return fs::path("/elsewhere"); });
    EXPECT_EQ(bind_files_exe_dir("/opt/game/vexilcast"), fs::path("/elsewhere"));
    bind_files_set_exe_dir(nullptr);
}

// Damaged files of every kind load without a crash and leave the built-in binds in place.
TEST(BindFiles, CorruptFilesLoad) {
    std::mt19937 random(30);
    std::string junk(4096, '\0');
    for (char &c : junk) c = char(random());
    const std::string long_tail(300, 'x');
    // The NUL case passes its length, 40, because a string built from the literal alone would end
    // at the first NUL; the count also cuts off the final newline.
    const std::string cases[] = {
        junk,
        "[player1]\n" + long_tail + " cross = Z\n",
        "[mapping]\n" + long_tail + " cross = b\n",
        "[KeyMap]\n" + std::string(600, ' ') + "Rewind = F1\n",
        "[player1\ncross = Z\n[mapping\ncross = b\n[KeyMap\nRewind = F1\n",
        "[player1]\r\ncross = X\r\n[mapping]\r\ncross = a\r\n[KeyMap]\r\nRewind = F8\r\n",
        std::string("[player1]\0cross = Z\n[mapping]\ncro\0ss = b\n", 40),
        "[]\n=\n[=]\n==\n,\n[player1]\n=Z\n[mapping]\n=a\n[KeyMap]\n=F1\nRewind=,,,\n",
    };
    const fs::path dir = bind_test_folder("corrupt");
    const std::string argv0 = bind_test_argv0(dir);
    for (const std::string &text : cases) {
        bind_test_reset_tables();
        for (const char *name : {"keybinds.ini", "input.ini", "config.ini"}) bind_test_write(dir / name, text);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        load_input_config(argv0.c_str());
        load_host_keymap(argv0.c_str());
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(psx_keybinds_get_button(1, 4), 27u);  // cross = X
        EXPECT_EQ(controller_map[4].sources, (std::vector<PsxInputSource>{{PSX_SOURCE_BUTTON, 0}}));
        // The two results are added, so 1 means exactly one of the two keys triggers Rewind. Bare
        // commas leave it unbound, hence 0 for that text.
        EXPECT_EQ(host_keymap_match_event(HOST_KEY_REWIND, 0x40000041, 65, 0) +
                      host_keymap_match_event(HOST_KEY_REWIND, 0, 58, 0),
                  text.find("Rewind=,,,") == std::string::npos ? 1 : 0);
        EXPECT_EQ(bind_test_read(dir / "keybinds.ini"), text);
    }
    bind_test_reset_tables();
}

TEST(BindFiles, OverlongLinesAreNamedAndSkipped) {
    const fs::path dir = bind_test_folder("overlong");
    bind_test_write(dir / "keybinds.ini", "[player1]\ncircle = Q\n" + std::string(256, '#') + "\n");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    psx_keybinds_init(bind_test_argv0(dir).c_str());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "kept for the caller to say once";
    EXPECT_STREQ(psx_keybinds_load_problems(),
                 ((dir / "keybinds.ini").string() + ": line 3 is longer than 255 characters; ignored\n").c_str());
    EXPECT_EQ(psx_keybinds_get_button(1, 5), 20u);
    bind_test_reset_tables();
}

}  // namespace
