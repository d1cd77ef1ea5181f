#include "atomic_file.h"
#include "child_guard.h"
#include "other_user_files.h"
#include "plat_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <new>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

fs::path temp_folder(const std::string &name) {
    const fs::path dir = vx_test_temp_base() / ("vx_atomic_test_" + std::to_string(::getpid())) / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

class ScratchCleanup : public testing::Environment {
public:
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(vx_test_temp_base() / ("vx_atomic_test_" + std::to_string(::getpid())), ec);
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

    fs::create_directories(root / "adir" / "child");
    const struct {
        fs::path destination;
        const char *reason;
    } refusals[] = {
        {root / "missing" / "x.json", "cannot open its folder: No such file or directory"},
        {root / "adir", "is a folder"},
        {root / "", "destination has no filename"},
    };
    for (const auto &refusal : refusals) {
        EXPECT_FALSE(psx::atomic_write_file(refusal.destination, "data", &error)) << refusal.destination;
        EXPECT_EQ(error, refusal.reason) << refusal.destination;
    }
    EXPECT_FALSE(fs::exists(root / "missing"));
    EXPECT_TRUE(fs::is_directory(root / "adir" / "child"));

    // Links planted at the temporary names a writer would take are skipped, never followed.
    const fs::path victim = root / "victim.txt";
    write_file(victim, "keep");
    for (unsigned n = 1; n < 8; ++n)
        fs::create_symlink(victim, root / psx::temporary_name_for("report.json", ::getpid(), n));
    EXPECT_TRUE(psx::atomic_write_file(target, "newer", &error)) << error;
    EXPECT_EQ(read_file(victim), "keep");
    EXPECT_EQ(read_file(target), "newer");
    size_t leftovers = 0;
    for (const auto &entry : fs::directory_iterator(root))
        if (entry.path().extension() == ".tmp" && !fs::is_symlink(entry.symlink_status())) ++leftovers;
    EXPECT_EQ(leftovers, 0u);
}

// A link the user made stays a link: its target takes the new text, and the
// temporary file is made beside the target, not beside the link.
TEST(AtomicWrite, ALinkStaysALinkAndItsTargetTakesTheNewText) {
    const fs::path root = temp_folder("links");
    fs::create_directories(root / "real");
    fs::create_directories(root / "here");
    write_file(root / "real" / "settings.toml", "old");
    fs::create_symlink("../real/settings.toml", root / "here" / "relative.toml");
    fs::create_symlink(root / "here" / "relative.toml", root / "here" / "chain.toml");
    fs::create_symlink(root / "real" / "not-yet.toml", root / "here" / "dangling.toml");
    fs::create_symlink("loop-b.toml", root / "here" / "loop-a.toml");
    fs::create_symlink("loop-a.toml", root / "here" / "loop-b.toml");
    std::string error;
    for (const char *name : {"relative.toml", "chain.toml"}) {
        const std::string text = std::string("via ") + name;
        ASSERT_TRUE(psx::atomic_write_file(root / "here" / name, text, &error)) << name << ": " << error;
        EXPECT_TRUE(fs::is_symlink(root / "here" / name)) << name;
        EXPECT_EQ(read_file(root / "real" / "settings.toml"), text) << name;
    }
    ASSERT_TRUE(psx::atomic_write_file(root / "here" / "dangling.toml", "made", &error)) << error;
    EXPECT_TRUE(fs::is_symlink(root / "here" / "dangling.toml"));
    EXPECT_EQ(read_file(root / "real" / "not-yet.toml"), "made");
    EXPECT_FALSE(psx::atomic_write_file(root / "here" / "loop-a.toml", "x", &error));
    EXPECT_EQ(error, "is a chain of links too long to follow");
    EXPECT_EQ(psx::kept_file_target(root / "here" / "chain.toml"), root / "here" / "../real/settings.toml");
    for (const fs::path &dir : {root / "real", root / "here"})
        for (const auto &entry : fs::directory_iterator(dir)) EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
}

// A file the user made read-only is left as it is, also for root, who could
// write it; an ordinary user is refused a file it may not write.
TEST(AtomicWrite, AReadOnlyFileIsLeftAsItWas) {
    const fs::path root = temp_folder("readonly");
    const fs::path target = root / "game.toml";
    write_file(target, "mine");
    ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
    std::string error;
    EXPECT_FALSE(psx::atomic_write_file(target, "theirs", &error));
    EXPECT_EQ(error, "is read-only (mode 0444)");
    EXPECT_EQ(read_file(target), "mine");

    if (::geteuid() != 0) GTEST_SKIP() << "the other-user case needs root to become another user";
    const fs::path shared = root / "shared";
    fs::create_directories(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
    ASSERT_TRUE(vx_test_open_to_all(shared));
    const fs::path owned = shared / "settings.toml";
    write_file(owned, "root's");
    ASSERT_EQ(::chmod(owned.c_str(), 0644), 0);
    ChildProcess child = ChildProcess::fork_run([&] {
        if (!child_become_user(kOtherUserId, kOtherGroupId)) std::_Exit(3);
        std::string why;
        if (psx::atomic_write_file(owned, "nobody's", &why)) std::_Exit(1);
        std::_Exit(why == "is not writable: Permission denied" ? 0 : 2);
    });
    int status = 0;
    ASSERT_TRUE(child.wait_status(60, status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(read_file(owned), "root's");
}

// A write that cannot finish (here the file-size limit stands for a full
// disk) keeps the old file, leaves no temporary and says the system's reason.
TEST(AtomicWrite, AWriteThatCannotFinishKeepsTheOldFileAndSaysWhy) {
    const fs::path root = temp_folder("full");
    const fs::path target = root / "card1.mcd";
    write_file(target, "old card");
    ChildProcess child = ChildProcess::fork_run([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit = {4096, 4096};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(3);
        std::string why;
        if (psx::atomic_write_file(target, std::string(8192, 'x'), &why)) std::_Exit(1);
        std::_Exit(why == "cannot write it: File too large" ? 0 : 2);
    });
    int status = 0;
    ASSERT_TRUE(child.wait_status(60, status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(read_file(target), "old card");
    EXPECT_EQ(std::distance(fs::directory_iterator(root), {}), 1);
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
    const std::string prefix = "keybinds.ini.vx-" + std::to_string(child.pid()) + "-";
    const auto find_temp = [&] {
        std::error_code ec;
        for (const auto &entry : fs::directory_iterator(root, ec))
            if (entry.path().filename().string().rfind(prefix, 0) == 0) return entry.path();
        return fs::path();
    };
    fs::path temp;
    std::error_code ec;
    // Wait until the temporary holds part of the new text, then kill the writer.
    for (int i = 0; i < 20000 && (temp.empty() || fs::file_size(temp, ec) < (size_t(1) << 20)); ++i) {
        if (temp.empty()) temp = find_temp();
        ::usleep(500);
    }
    child.signal(SIGKILL);
    int status = 0;
    child.wait_status(60, status);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer finished before it could be killed";
    EXPECT_EQ(read_file(target), "old binds\n");
    // The next start sweeps the killed writer's temporary away.
    EXPECT_TRUE(fs::exists(temp));
    EXPECT_EQ(psx::remove_stale_temporaries(root, {"keybinds.ini"}), 1);
    EXPECT_FALSE(fs::exists(temp));
}

// The writers share one policy for what they find at the destination: the
// kept-file writer and the publish (cards, dumps, packs) follow a link to its
// target, the confined writer replaces a link; all three refuse a read-only
// file, a pipe and a folder the same way, keep a replaced file's mode and make
// a new one private to its owner.
TEST(AtomicWrite, TheWritersApplyOnePolicyForLinksModesAndReadOnlyFiles) {
    using Write = std::function<bool(const fs::path &file, std::string *why, int *error)>;
    const struct {
        const char *name;
        Write write;
        bool follows_links;
        bool says_errno;
        unsigned new_mode;  // before the umask
    } writers[] = {
        {"kept file",
         [](const fs::path &file, std::string *why, int *) { return psx::atomic_write_file(file, "new", why); }, true,
         false, 0666},
        {"publish",
         [](const fs::path &file, std::string *, int *error) {
             unsigned sequence = 0;
             const PlatFilePart part{"new", 3};
             const bool ok = plat_publish_file(file.c_str(), &part, 1, &sequence, 1) == 0;
             *error = errno;
             return ok;
         },
         true, true, 0600},
        {"confined",
         [](const fs::path &file, std::string *why, int *) {
             return psx::write_confined_file(file.parent_path(), file.filename().string(), "new", 3, why);
         },
         false, false, 0666},
    };
    enum class Kind { regular, link_to_regular, dangling_link, read_only, link_to_read_only, fifo, folder };
    const struct {
        const char *name;
        Kind kind;
        const char *reason;  // empty: written
        int error;
    } cases[] = {
        {"regular", Kind::regular, "", 0},
        {"link to a regular file", Kind::link_to_regular, "", 0},
        {"dangling link", Kind::dangling_link, "", 0},
        {"read-only by its mode", Kind::read_only, "is read-only (mode 0444)", EACCES},
        {"link to a read-only file", Kind::link_to_read_only, "is read-only (mode 0444)", EACCES},
        {"named pipe", Kind::fifo, "is not a regular file", EINVAL},
        {"folder", Kind::folder, "is a folder", EISDIR},
    };
    for (const auto &w : writers)
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(w.name) + ", " + c.name);
            const fs::path root = temp_folder("policy");
            fs::create_directories(root / "here");
            fs::create_directories(root / "real");
            const fs::path file = root / "here" / "card1.mcd", real = root / "real" / "card1.mcd";
            const bool link =
                c.kind == Kind::link_to_regular || c.kind == Kind::dangling_link || c.kind == Kind::link_to_read_only;
            if (link) fs::create_symlink("../real/card1.mcd", file);
            const fs::path held = link ? real : file;
            int fifo = -1;
            if (c.kind == Kind::fifo) {
                ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
                // Both ends held: a writer that opened the pipe would not wait on it, and what it wrote would show.
                fifo = ::open(file.c_str(), O_RDWR | O_NONBLOCK);
                ASSERT_GE(fifo, 0);
            } else if (c.kind == Kind::folder) {
                fs::create_directories(file / "inside");
            } else if (c.kind != Kind::dangling_link) {
                write_file(held, "old");
                ASSERT_EQ(
                    ::chmod(held.c_str(), c.kind == Kind::read_only || c.kind == Kind::link_to_read_only ? 0444 : 0640),
                    0);
            }
            std::string why;
            int error = 0;
            const bool written = w.write(file, &why, &error);
            // A writer that does not follow links writes in the link's place, whatever it leads to.
            const bool expected = !*c.reason || (link && !w.follows_links);
            EXPECT_EQ(written, expected) << why;
            // The publish says its reason as errno, the others in words.
            if (!written && w.says_errno) EXPECT_EQ(error, c.error);
            if (!written && !w.says_errno) EXPECT_EQ(why, c.reason);
            struct stat st {};
            if (link && !w.follows_links) {
                // The confined writer puts its file in the link's place; the target is untouched.
                EXPECT_FALSE(fs::is_symlink(fs::symlink_status(file)));
                EXPECT_EQ(read_file(file), "new");
                if (c.kind == Kind::dangling_link)
                    EXPECT_FALSE(fs::exists(real));
                else
                    EXPECT_EQ(read_file(real), "old");
                if (c.kind == Kind::link_to_read_only) EXPECT_EQ(fs::status(real).permissions(), fs::perms(0444));
                continue;
            }
            if (link) {
                EXPECT_TRUE(fs::is_symlink(fs::symlink_status(file)));
                EXPECT_EQ(fs::read_symlink(file), "../real/card1.mcd");
            }
            if (c.kind == Kind::fifo) {
                char byte = 0;
                EXPECT_EQ(::read(fifo, &byte, 1), -1) << "nothing went into the pipe";
                ::close(fifo);
                EXPECT_TRUE(fs::is_fifo(file));
            } else if (c.kind == Kind::folder) {
                EXPECT_TRUE(fs::is_directory(file / "inside"));
            } else {
                EXPECT_EQ(read_file(held), expected ? "new" : "old");
                ASSERT_EQ(::stat(held.c_str(), &st), 0);
                const mode_t mask = ::umask(0);
                ::umask(mask);
                const unsigned mode = c.kind == Kind::dangling_link ? w.new_mode & ~mask : expected ? 0640 : 0444;
                EXPECT_EQ(st.st_mode & 07777, mode);
            }
            for (const fs::path &dir : {root / "here", root / "real"})
                for (const auto &entry : fs::directory_iterator(dir))
                    EXPECT_EQ(entry.path().filename().string().find(".vx-"), std::string::npos) << entry.path();
        }
}

// The confined writers take a name whole up to the system's limits or refuse
// it by name before anything is made: a name of about 620 bytes through
// nested folders and a leaf of 255 bytes (its temporary beside it still one
// name of the folder) are written at the whole path, and nothing at a cut
// one; a name of 4,200 bytes and one with a part of 256 bytes are refused
// with the reason, no folder of theirs made.
TEST(AtomicWrite, TheConfinedWritersTakeANameWholeOrRefuseItByName) {
    using Write = std::function<bool(const fs::path &folder, const std::string &name, std::string *why)>;
    const struct {
        const char *name;
        Write write;
    } writers[] = {
        {"file", [](const fs::path &folder, const std::string &name, std::string *why) {
             return psx::write_confined_file(folder, name, "new", 3, why);
         }},
        {"stream", [](const fs::path &folder, const std::string &name, std::string *why) {
             return psx::write_confined_stream(folder, name, [](const psx::ConfinedStreamSink &sink) { sink("new"); }, why);
         }},
        {"debug output", [](const fs::path &folder, const std::string &name, std::string *why) {
             return psx::write_debug_output(folder, name, "new", 3, why);
         }},
        {"folder", [](const fs::path &folder, const std::string &name, std::string *why) {
             return psx::make_confined_folder(folder, name, why);
         }},
    };
    std::string deep;
    for (char c : {'a', 'b', 'c'}) deep += std::string(200, c) + "/";
    std::string far;
    for (int i = 0; i < 21; ++i) far += std::string(200, char('d' + i)) + "/";
    const struct {
        std::string name;
        const char *reason;  // null: written
    } cases[] = {
        {deep + "leaf.out", nullptr},
        {deep + std::string(255, 'l'), nullptr},
        {far + "leaf.out", "longer than 4,095 bytes"},
        {"new/" + std::string(256, 'w') + "/leaf.out", "a name longer than 255 bytes"},
    };
    for (const auto &w : writers)
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(w.name) + ", " + std::to_string(c.name.size()) + " bytes");
            const fs::path root = temp_folder("whole");
            std::string why;
            const bool written = w.write(root, c.name, &why);
            if (!c.reason) {
                EXPECT_TRUE(written) << why;
                EXPECT_TRUE(std::string(w.name) == "folder" ? fs::is_directory(root / c.name)
                                                            : read_file(root / c.name) == "new");
                for (std::size_t cut : {std::size_t(511), std::size_t(255)})
                    EXPECT_FALSE(fs::exists(fs::symlink_status(root / c.name.substr(0, cut)))) << cut;
                for (const auto &entry : fs::recursive_directory_iterator(root))
                    EXPECT_EQ(entry.path().filename().string().find(".vx-"), std::string::npos) << entry.path();
                continue;
            }
            EXPECT_FALSE(written);
            EXPECT_EQ(why, c.reason);
            EXPECT_TRUE(fs::is_empty(root)) << "nothing made";
        }
    const std::string temporary = psx::temporary_name_for(std::string(255, 'l'), 4194303, 4294967295u);
    EXPECT_EQ(temporary.size(), 255u);
    EXPECT_EQ(temporary, std::string(255 - 26, 'l') + ".vx-4194303-4294967295.tmp");
}

// The sweep takes only our writers' temporaries, of files the caller writes
// there, of processes that are gone; a user's file stays whatever its name,
// and so does one whose number no process can have.
TEST(AtomicWrite, TheSweepRemovesOnlyTemporariesOfWritersThatAreGone) {
    const fs::path root = temp_folder("sweep");
    ChildProcess gone = ChildProcess::fork_run([] { std::_Exit(0); });
    const std::string dead = std::to_string(gone.pid());
    int status = 0;
    ASSERT_TRUE(gone.wait_status(60, status));
    const std::string self = std::to_string(::getpid());
    const std::string alive = std::to_string(::getppid());
    unsigned long pid_max = 0;
    std::ifstream("/proc/sys/kernel/pid_max") >> pid_max;
    ASSERT_GT(pid_max, 0ul);
    const std::string beyond = std::to_string(pid_max);  // pids stay below it
    write_file(root / "settings.toml", "kept");
    write_file(root / "photo", "kept");
    const struct {
        std::string name;
        bool removed;
    } files[] = {
        {"settings.toml.vx-" + dead + "-3.tmp", true},
        {"card1.mcd.tmp." + dead + ".4", true},  // the older forms, of files written here
        {"settings.toml." + dead + ".tmp", true},
        {"psx_last_run_report.json.tmp." + dead, true},
        {"notes." + dead + ".tmp", false},  // a name no writer here writes
        {"notes.tmp." + dead + ".7", false},
        {"photo." + dead + ".tmp", false},  // beside a file that is the user's
        {"letter.vx-" + dead + "-3.tmp", false},
        {"xsettings.toml.vx-" + dead + "-3.tmp", false},
        {"settings.toml.bak.vx-" + dead + "-3.tmp", false},
        {"settings.toml.vx-" + self + "-1.tmp", false},
        {"settings.toml.vx-" + alive + "-1.tmp", false},
        {"photo.tmp", false},
        {"settings.toml.vx-x-1.tmp", false},
        {"settings.toml", false},
        // Numbers no process can have: a user's dated or counted copies.
        {"settings.toml.tmp.20241230", false},
        {"card1.mcd.tmp." + beyond, false},
        {"card1.mcd.tmp." + beyond + ".1", false},
        {"settings.toml." + beyond + ".tmp", false},
        {"settings.toml.vx-" + beyond + "-1.tmp", false},
        {"settings.toml.tmp.4294967295", false},
        {"settings.toml.tmp.0" + dead, false},  // no writer pads its pid
    };
    for (const auto &file : files)
        if (file.name != "settings.toml") write_file(root / file.name, "t");
    fs::create_directories(root / ("settings.toml.vx-" + dead + "-1.tmp"));
    fs::create_symlink(root / "photo", root / ("settings.toml.vx-" + dead + "-2.tmp"));
    EXPECT_EQ(psx::remove_stale_temporaries(root, {"settings.toml", "card1.mcd", "psx_last_run_report.json"}), 4);
    for (const auto &file : files) EXPECT_EQ(fs::exists(root / file.name), !file.removed) << file.name;
    EXPECT_TRUE(fs::is_directory(root / ("settings.toml.vx-" + dead + "-1.tmp")));
    EXPECT_TRUE(fs::is_symlink(root / ("settings.toml.vx-" + dead + "-2.tmp")));
    EXPECT_EQ(read_file(root / "photo"), "kept");
    EXPECT_EQ(psx::remove_stale_temporaries(root / "missing", {"settings.toml"}), 0);
}

}  // namespace

// Streamed files: the pieces a producer makes, over several buffers' worth
// and in pieces that straddle the buffer's end, land in order and whole; a
// producer that runs out of memory, an address space with no room for the
// stream's buffer and a folder at the name each refuse the write with the
// reason, the old file kept and no temporary left.
TEST(AtomicWrite, AStreamedFileIsWrittenWholeOrRefusedWithItsReason) {
    const fs::path dir = temp_folder("stream");
    std::string expected;
    const auto lines = [&expected](const psx::ConfinedStreamSink &sink) {
        expected.clear();
        for (int i = 0; i < 200000; ++i) {
            const std::string line = std::to_string(i) + ",0x" + std::to_string(i * 7) + ",row\n";
            expected += line;
            if (!sink(line)) return;
        }
        const std::string big(psx::kConfinedStreamBufferBytes + 3, 'b');
        expected += big;
        sink(big);
    };
    std::string error;
    ASSERT_TRUE(psx::write_confined_stream(dir, "out/rows.csv", lines, &error)) << error;
    EXPECT_GT(expected.size(), 2 * psx::kConfinedStreamBufferBytes);
    EXPECT_TRUE(read_file(dir / "out" / "rows.csv") == expected);

    write_file(dir / "kept.csv", "old rows");
    const auto no_memory = [](const psx::ConfinedStreamSink &sink) {
        sink("a row\n");
        throw std::bad_alloc();
    };
    EXPECT_FALSE(psx::write_confined_stream(dir, "kept.csv", no_memory, &error));
    EXPECT_EQ(error, "cannot write it: " + std::string(std::strerror(ENOMEM)));
    fs::create_directories(dir / "folder");
    EXPECT_FALSE(psx::write_confined_stream(dir, "folder", lines, &error));
    EXPECT_EQ(error, "is a folder");

    // No room left in the address space: the buffer is refused, in a child.
    const std::string refusal = "cannot get memory to write it: " + std::string(std::strerror(ENOMEM));
    ChildProcess child = ChildProcess::fork_run([&] {
        rlimit limit{};
        ::getrlimit(RLIMIT_AS, &limit);
        limit.rlim_cur = 0;
        std::string why;
        why.reserve(256);
        if (::setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(3);
        if (psx::write_confined_stream(
                dir, "kept.csv", [](const psx::ConfinedStreamSink &) {}, &why))
            std::_Exit(1);
        std::_Exit(why == refusal ? 0 : 2);
    });
    int status = 0;
    ASSERT_TRUE(child.wait_status(60, status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(read_file(dir / "kept.csv"), "old rows");
    for (const auto &entry : fs::directory_iterator(dir))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}
