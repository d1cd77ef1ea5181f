// Files a tool makes the running demo write or read: present-time shots and
// bursts land only inside the screenshots folder, never through a link and
// never over an old file with a broken one, and each failure names the file
// and the reason; post-effect presets and shader lines that are no regular
// files are refused at once while the game runs on.
#include <gtest/gtest.h>

#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "demo_session.h"
#include "other_user_files.h"
#include "test_temp_dir.h"

namespace debug_session_files_test {

using demo_session::DemoRun;
using demo_session::has_display;
using demo_session::number;
namespace fs = std::filesystem;

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

fs::path case_root(const std::string &name) { return vx_test_fresh_dir("vx_debug_files_", name); }

std::string read_bytes(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The names below `folder`, links included and not followed.
std::vector<std::string> names_below(const fs::path &folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        names.push_back(fs::relative(it->path(), folder).string());
    return names;
}

// Another user than root takes the run over, so that a folder without write
// permission refuses it.
constexpr uid_t kOrdinaryUser = kOtherUserId;

// The ordinary user owns everything below `root` (root ignores file modes).
void hand_over(const fs::path &root) {
    if (::geteuid() != 0) return;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
        ASSERT_EQ(::lchown(it->path().c_str(), kOrdinaryUser, kOrdinaryUser), 0) << it->path();
    ASSERT_EQ(::lchown(root.c_str(), kOrdinaryUser, kOrdinaryUser), 0);
}

// Files larger than this fail to be written by the child (EFBIG): a 640 x 480
// shot fits, a 1280 x 720 one does not.
constexpr rlim_t kFileSizeLimit = 1536 * 1024;

// Asks for a present-time shot of `name` and waits until the presenter has
// taken it; the status reply that says so.
std::string shot(const DemoRun &run, const std::string &name) {
    const long long before = number(run.ask("{\"cmd\":\"present_shot_seq\",\"id\":1}\n"), "seq");
    const std::string staged = run.ask("{\"cmd\":\"present_shot\",\"id\":2,\"path\":\"" + name + "\"}\n");
    if (!has(staged, "\"staged\":true")) return staged;
    return run.ask_until("{\"cmd\":\"present_shot_seq\",\"id\":3}\n", "\"seq\":" + std::to_string(before + 1) + ",");
}

// A window of the size asked for, a few frames after the resize.
bool sized(const DemoRun &run, int w, int h) {
    const std::string reply =
        run.ask("{\"cmd\":\"window_size\",\"id\":4,\"w\":" + std::to_string(w) + ",\"h\":" + std::to_string(h) + "}\n");
    return has(reply, "\"ok\":true") && run.run_frames(10);
}

// Single shots and two-frame bursts, in a window on the OpenGL renderer of a
// run by an ordinary user whose files may not grow past kFileSizeLimit: a
// normal shot is written; a folder link on the way is refused and nothing
// lands where it points; a link at the leaf and a picture of the user's are
// no shots a debug command took, so they are refused and keep their bytes; a
// read-only folder and a write that cannot finish are refused with the
// writer's reason, old shots byte-identical and no new or temporary file left.
TEST(DebugSessionFiles, PresentShotsAndBurstsStayInsideTheFolderAndSayWhyAFileFailed) {
    if (!fs::exists(VX_DEMO_ROM)) GTEST_SKIP() << "demo ROM not built";
    if (!has_display()) GTEST_SKIP() << "no display";
    struct Mode {
        const char *name;
        const char *burst;
        std::vector<std::string> suffixes;  // the files one request writes
    };
    const Mode modes[] = {{"single", "0", {""}}, {"burst", "2", {"_00_r_f0.png", "_01_r_f0.png"}}};
    for (const Mode &mode : modes) {
        SCOPED_TRACE(mode.name);
        const bool single = mode.suffixes.front().empty();
        const auto file = [&](const std::string &stem, std::size_t i) {
            return single ? stem + ".png" : stem + mode.suffixes[i];
        };
        const std::string request_of = single ? ".png" : "";
        const fs::path root = case_root(mode.name);
        const fs::path shots = root / "bin" / "screenshots";
        const fs::path outside = root / "outside";
        fs::create_directories(shots / "ro");
        fs::create_directories(outside);
        std::ofstream(root / "outside.txt") << "outside text";
        fs::create_directory_symlink(outside, shots / "link");
        for (std::size_t i = 0; i < mode.suffixes.size(); ++i)
            fs::create_symlink(root / "outside.txt", shots / file("victim", i));
        const std::string user_bytes(30000, 'u');
        for (std::size_t i = 0; i < mode.suffixes.size(); ++i) std::ofstream(shots / file("user", i)) << user_bytes;
        std::ofstream(shots / "ro" / "kept.png") << "kept";
        // The run reads the demo from the case's folder: the build's may be out of the other user's reach.
        const OtherUserDemo demo = other_user_demo_copies(root / "demo", VX_DEMO_ROM, VX_DEMO_DISC);
        fs::permissions(shots / "ro", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                          fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
        hand_over(root);
        const std::string exe = (root / "bin" / fs::path(VX_VEXILCAST_EXE).filename()).string();
        const bool as_root = ::geteuid() == 0;
        DemoRun run(root, true, {"--disc", demo.disc.string(), "--renderer", "opengl"},
                    {std::string("PSX_PRESENT_SHOT_BURST=") + mode.burst, "PSX_RENDER_THREAD=0"}, 0, demo.rom.c_str(),
                    [&exe, as_root] {
                        ::signal(SIGXFSZ, SIG_IGN);
                        const rlimit limit{kFileSizeLimit, kFileSizeLimit};
                        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
                        if (!as_root) return true;
                        return ::chown(exe.c_str(), kOrdinaryUser, kOrdinaryUser) == 0 &&
                               ::setgroups(0, nullptr) == 0 && child_become_user(kOrdinaryUser, kOrdinaryUser);
                    });
        ASSERT_TRUE(run.answering()) << run.output();
        ASSERT_TRUE(sized(run, 640, 480)) << run.output();

        // A normal shot, and one kept to be the old file below.
        std::string status;
        for (const char *stem : {"ok", "old"}) {
            status = shot(run, stem + request_of);
            EXPECT_TRUE(has(status, "\"wrote\":1")) << status << run.output();
            EXPECT_FALSE(has(status, "\"error\"")) << status;
            for (std::size_t i = 0; i < mode.suffixes.size(); ++i) {
                const std::string png = read_bytes(shots / file(stem, i));
                EXPECT_GT(png.size(), 640u * 480u * 3u) << file(stem, i);
                EXPECT_EQ(png.substr(1, 3), "PNG") << file(stem, i);
            }
        }
        std::vector<std::string> old_bytes;
        for (std::size_t i = 0; i < mode.suffixes.size(); ++i) old_bytes.push_back(read_bytes(shots / file("old", i)));

        // Links: a folder link on the way is refused, and so is one at the leaf.
        status = shot(run, "link/x" + request_of);
        EXPECT_TRUE(has(status, "\"wrote\":0")) << status;
        EXPECT_TRUE(has(status, "\"error\":\"" + (shots / "link" / file("x", 0)).string() +
                                    ": link or non-folder on the path refused\""))
            << status;
        EXPECT_TRUE(names_below(outside).empty()) << "nothing lands where the link points";
        for (const char *stem : {"victim", "user"}) {
            status = shot(run, stem + request_of);
            EXPECT_TRUE(has(status, "\"wrote\":0")) << status;
            EXPECT_TRUE(has(status, "\"error\":\"" + (shots / file(stem, 0)).string() +
                                        ": is already there and no debug command wrote it; not replaced\""))
                << status;
        }
        EXPECT_TRUE(read_bytes(root / "outside.txt") == "outside text") << "the link's target keeps its bytes";
        for (std::size_t i = 0; i < mode.suffixes.size(); ++i) {
            EXPECT_TRUE(fs::is_symlink(shots / file("victim", i))) << "the link stays a link";
            EXPECT_TRUE(read_bytes(shots / file("user", i)) == user_bytes) << "the user's picture keeps its bytes";
        }

        // A folder the run may not write to.
        status = shot(run, "ro/x" + request_of);
        EXPECT_TRUE(has(status, "\"wrote\":0")) << status;
        EXPECT_TRUE(has(status, "\"error\":\"" + (shots / "ro" / file("x", 0)).string() +
                                    ": cannot create a temporary file beside it: Permission denied\""))
            << status;
        EXPECT_EQ(names_below(shots / "ro"), std::vector<std::string>{"kept.png"});
        EXPECT_EQ(read_bytes(shots / "ro" / "kept.png"), "kept");

        // Writes that cannot finish: the window's picture outgrows the size limit.
        ASSERT_TRUE(sized(run, 1280, 720)) << run.output();
        for (const char *stem : {"old", "new"}) {
            status = shot(run, stem + request_of);
            EXPECT_TRUE(has(status, "\"wrote\":0")) << stem << ": " << status;
            EXPECT_TRUE(
                has(status, "\"error\":\"" + (shots / file(stem, 0)).string() + ": cannot write it: File too large\""))
                << status;
        }
        for (std::size_t i = 0; i < mode.suffixes.size(); ++i) {
            EXPECT_TRUE(read_bytes(shots / file("old", i)) == old_bytes[i]) << "the old shot is kept whole";
            EXPECT_FALSE(fs::exists(shots / file("new", i))) << "no broken new file is left";
        }
        for (const std::string &name : names_below(shots)) EXPECT_FALSE(has(name, ".tmp")) << name;

        const std::string log = run.output();
        EXPECT_TRUE(has(log, "vexilcast: screenshot not written: " + (shots / "link" / file("x", 0)).string() +
                                 ": link or non-folder on the path refused\n"))
            << log;
        EXPECT_TRUE(has(log, "vexilcast: screenshot not written: " + (shots / file("old", 0)).string() +
                                 ": cannot write it: File too large\n"))
            << log;
        EXPECT_EQ(run.quit(), 0) << run.output();
    }
}

// The post_shader reply's status text.
std::string preset_status(const std::string &reply) {
    const std::size_t at = reply.find("\"status\":\"");
    if (at == std::string::npos) return reply;
    return reply.substr(at + 10, reply.find('"', at + 10) - at - 10);
}

// A ping's answer within a second: the emulation thread is not stuck.
bool answers_at_once(const DemoRun &run) {
    const auto start = std::chrono::steady_clock::now();
    const bool ok = has(run.ask("ping\n"), "\"ok\":true");
    return ok && std::chrono::steady_clock::now() - start < std::chrono::seconds(1);
}

// Presets and shader lines naming a named pipe or a folder: each is refused
// at once with what it is, live through post_shader and at start through
// PSX_POST_SHADER, and the game runs on.
TEST(DebugSessionFiles, PresetsAndShadersThatAreNoRegularFilesAreRefusedAndTheGameRunsOn) {
    if (!fs::exists(VX_DEMO_ROM)) GTEST_SKIP() << "demo ROM not built";
    if (!has_display()) GTEST_SKIP() << "no display";
    const fs::path root = case_root("presets");
    const fs::path presets = root / "presets";
    fs::create_directories(presets / "folder.pfx");
    ASSERT_EQ(::mkfifo((presets / "pipe.pfx").c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo((presets / "pipe.glsl").c_str(), 0644), 0);
    std::ofstream(presets / "line.pfx") << "pfx 1\npass a\nshader pipe.glsl\n";
    const std::string pipe = (presets / "pipe.pfx").string();
    struct Case {
        fs::path preset;
        std::string status;
    };
    const Case cases[] = {
        {presets / "pipe.pfx", "not loaded: '" + pipe + "' is a named pipe, not a regular file"},
        {presets / "line.pfx",
         "not loaded: line 3: '" + (presets / "pipe.glsl").string() + "' is a named pipe, not a regular file"},
        {presets / "folder.pfx", "not loaded: '" + (presets / "folder.pfx").string() + "' is a folder"},
    };
    {
        DemoRun run(root / "live", true, {"--disc", VX_DEMO_DISC, "--renderer", "opengl"});
        ASSERT_TRUE(run.answering()) << run.output();
        ASSERT_TRUE(run.run_frames(5)) << run.output();
        for (const Case &c : cases) {
            SCOPED_TRACE(c.preset.string());
            const std::string reply =
                run.ask("{\"cmd\":\"post_shader\",\"id\":1,\"path\":\"" + c.preset.string() + "\"}\n");
            EXPECT_TRUE(has(reply, "\"loaded\":0")) << reply;
            EXPECT_EQ(preset_status(reply), c.status) << reply;
            EXPECT_TRUE(answers_at_once(run));
            EXPECT_TRUE(run.run_frames(10)) << "the game runs on";
        }
        // A preset named by a path of about 2,000 bytes: the reply says it whole.
        fs::path deep = presets;
        while (deep.string().size() < 2000) deep /= std::string(200, 'd');
        const std::string missing = (deep / "missing.pfx").string();
        const std::string reply = run.ask("{\"cmd\":\"post_shader\",\"id\":2,\"path\":\"" + missing + "\"}\n");
        EXPECT_TRUE(has(reply, "\"ok\":true,\"loaded\":0,\"path\":\"" + missing + "\",")) << reply;
        EXPECT_EQ(run.quit(), 0) << run.output();
    }
    DemoRun run(root / "start", true, {"--disc", VX_DEMO_DISC, "--renderer", "opengl"}, {"PSX_POST_SHADER=" + pipe});
    ASSERT_TRUE(run.answering()) << run.output();
    ASSERT_TRUE(run.run_frames(10)) << "the window opened and the game runs: " << run.output();
    EXPECT_TRUE(answers_at_once(run));
    const std::string reply = run.ask("{\"cmd\":\"post_shader\",\"id\":1}\n");
    EXPECT_EQ(preset_status(reply), cases[0].status) << reply;
    EXPECT_TRUE(
        has(run.output(), "vexilcast: post effect '" + pipe + "' not loaded: " + cases[0].status.substr(12) + "\n"))
        << run.output();
    EXPECT_EQ(run.quit(), 0) << run.output();
}

}  // namespace debug_session_files_test
