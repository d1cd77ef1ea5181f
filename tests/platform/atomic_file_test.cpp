#include "atomic_file.h"
#include "child_guard.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

fs::path temp_folder(const std::string &name) {
    const fs::path dir = fs::temp_directory_path() / ("vx_atomic_test_" + std::to_string(::getpid())) / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

class ScratchCleanup : public testing::Environment {
public:
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(fs::temp_directory_path() / ("vx_atomic_test_" + std::to_string(::getpid())), ec);
    }
};
const testing::Environment *const s_scratch_cleanup = testing::AddGlobalTestEnvironment(new ScratchCleanup);

void write_file(const fs::path &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

std::string read_file(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(AtomicWrite, ReplacesWholeOrLeavesTheOldFile) {
    const fs::path root = temp_folder("atomic");
    const fs::path target = root / "report.json";
    write_file(target, "old");
    std::string error;
    ASSERT_TRUE(psx::atomic_write_file(target, "new contents", &error)) << error;
    EXPECT_EQ(read_file(target), "new contents");

    EXPECT_FALSE(psx::atomic_write_file(root / "missing" / "x.json", "data", &error));
    EXPECT_EQ(error, "temporary write failed");
    EXPECT_FALSE(fs::exists(root / "missing"));

    fs::create_directories(root / "adir" / "child");
    EXPECT_FALSE(psx::atomic_write_file(root / "adir", "data", &error));
    EXPECT_EQ(error, "atomic replace failed");
    EXPECT_TRUE(fs::is_directory(root / "adir"));

    EXPECT_FALSE(psx::atomic_write_file(root / "", "data", &error));
    EXPECT_EQ(error, "destination has no filename");
    EXPECT_FALSE(psx::atomic_write_file(root / "", "data"));

    size_t leftovers = 0;
    for (const auto &entry : fs::directory_iterator(root))
        if (entry.path().extension() == ".tmp") ++leftovers;
    EXPECT_EQ(leftovers, 0u);

    // A link planted at the temporary name is refused, not followed.
    const fs::path victim = root / "victim.txt";
    write_file(victim, "keep");
    fs::create_symlink(victim, fs::path(target.string() + "." + std::to_string(::getpid()) + ".tmp"));
    EXPECT_FALSE(psx::atomic_write_file(target, "evil", &error));
    EXPECT_EQ(read_file(victim), "keep");
    EXPECT_EQ(read_file(target), "new contents");
}

TEST(AtomicWrite, ReplacedFileKeepsItsPermissions) {
    const fs::path root = temp_folder("mode");
    const fs::path target = root / "binds.ini";
    write_file(target, "old");
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    ASSERT_TRUE(psx::atomic_write_file(target, "new"));
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_TRUE(psx::atomic_write_file(root / "fresh.ini", "x"));
    ASSERT_EQ(::stat((root / "fresh.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0600, 0600u);
}

// A writer killed in the middle of a large write leaves the old file whole.
TEST(AtomicWrite, WriterKilledPartWayLeavesTheOldFile) {
    const fs::path root = temp_folder("killed");
    const fs::path target = root / "keybinds.ini";
    write_file(target, "old binds\n");
    ChildProcess child = ChildProcess::fork_run([&] {
        const std::string big(size_t(128) << 20, 'x');
        psx::atomic_write_file(target, big);
    });
    ASSERT_TRUE(child.started());
    const fs::path temp = root / ("keybinds.ini." + std::to_string(child.pid()) + ".tmp");
    std::error_code ec;
    // Wait until the temporary holds part of the new text, then kill the writer.
    for (int i = 0; i < 20000 && fs::file_size(temp, ec) < (size_t(1) << 20); ++i) ::usleep(500);
    child.signal(SIGKILL);
    int status = 0;
    child.wait_status(60, status);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer finished before it could be killed";
    EXPECT_EQ(read_file(target), "old binds\n");
}

}  // namespace
