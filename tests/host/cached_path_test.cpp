/*
 * Checks the small text file beside the program that remembers one path: how its first line is
 * read, how a path is stored, and that a failed write does no damage. The tests pass a null argv,
 * so reader, writer and fixture agree on the same folder, and raw bytes are compared in binary
 * mode.
 */
#include "cached_path.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <iterator>

#include "child_guard.h"
#include "runtime_paths.h"

namespace {

namespace fs = std::filesystem;

// Each test uses its own file name beside the test program.
class CachedPathTest : public testing::Test {
protected:
    void SetUp() override {
        // Test name and process id keep parallel runs from sharing a file.
        name = std::string("vx_cached_") + testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
               std::to_string(::getpid()) + ".cfg";
        file = sidecar_cfg_path(nullptr, name);
    }
    void TearDown() override { fs::remove(file); }

    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // next read.
    void put(const std::string &text) { std::ofstream(file, std::ios::binary) << text; }
    std::string contents() const {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path exe_dir = exe_dir_from_argv(nullptr);
    std::string name;
    fs::path file;
};

TEST_F(CachedPathTest, ReadsTheFirstLineOnly) {
    EXPECT_TRUE(read_cached_path(nullptr, name).empty());
    // A carriage return before the newline is dropped, but spaces and backslashes stay. A relative
    // entry is joined to the program's folder, and an empty first line means no path.
    const struct {
        const char *text;
        fs::path expected;
    } cases[] = {
        {"\r\n", {}},
        {"", {}},
        {"/games/Game.cue\r\n/games/Disc 2.cue\r\n", "/games/Game.cue"},
        {"discs\\Game.cue\n", exe_dir / "discs\\Game.cue"},
        {"discs/Game.cue", exe_dir / "discs/Game.cue"},
        {" spaced.cue \n", exe_dir / " spaced.cue "},
    };
    for (const auto &c : cases) {
        put(c.text);
        EXPECT_EQ(read_cached_path(nullptr, name), c.expected) << c.text;
    }
}

// The relative form lets the folder be moved as a whole; reading joins it to the folder again.
TEST_F(CachedPathTest, StoresPathsInsideTheFolderRelative) {
    const struct {
        fs::path written;
        std::string stored;
        fs::path read_back;
    } cases[] = {
        {exe_dir / "discs" / "Game.cue", "discs/Game.cue\n", exe_dir / "discs/Game.cue"},
        {"/elsewhere/Game.cue", "/elsewhere/Game.cue\n", "/elsewhere/Game.cue"},
        {"/elsewhere/Spiel \xC3\xBC/Disc \xE2\x80\x94 1.cue", "/elsewhere/Spiel \xC3\xBC/Disc \xE2\x80\x94 1.cue\n",
         "/elsewhere/Spiel \xC3\xBC/Disc \xE2\x80\x94 1.cue"},
        {"", "\n", {}},
    };
    for (const auto &c : cases) {
        write_cached_path(nullptr, name, c.written);
        EXPECT_EQ(contents(), c.stored);
        EXPECT_EQ(read_cached_path(nullptr, name), c.read_back);
    }
}

// A write that fails part-way (here at a file-size limit) keeps the old file.
TEST_F(CachedPathTest, FailedWriteKeepsTheOldContents) {
    put("/old/Game.cue\n");
    // The limit is set in a child because it would otherwise stay on the test program.
    ChildProcess child = ChildProcess::fork_run([&] {
        // By default this signal would kill the child at the limit; ignored, the write fails with
        // an error that write_cached_path has to handle.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{8, 8};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        write_cached_path(nullptr, name, "/a/much/longer/path/than/eight/bytes.cue");
    });
    ASSERT_TRUE(child.started());
    int status = 0;
    ASSERT_TRUE(child.wait_status(60, status));
    EXPECT_EQ(contents(), "/old/Game.cue\n");
    // No partial file may stay behind under the name plus a dot and a suffix; the file itself does
    // not match that pattern.
    for (const auto &entry : fs::directory_iterator(exe_dir))
        EXPECT_EQ(entry.path().filename().string().find(name + "."), std::string::npos) << entry.path();
}

}  // namespace
