// The program's writers side by side: the kept-file writer (settings, binds,
// remembered paths), the memory-card publish, the mod selection and the
// texture-dump writer. Each says the system's reason when the disk is full
// (a file-size limit stands for it), keeps the mode of the file it replaces,
// and the start of its module removes its own temporaries of runs that are
// gone, and nothing else.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "atomic_file.h"
#include "child_guard.h"
#include "child_run.h"
#include "duck_texture_pack.h"
#include "memcard.h"
#include "mod_packages.h"
#include "mod_runtime.h"
#include "test_temp_dir.h"

namespace fs = std::filesystem;

namespace kept_writers_test {

// What the last card notice said.
std::string &card_reason() {
    static std::string reason;
    return reason;
}
void note_card(int, MemcardNoticeKind kind, const char *, const char *reason) {
    if (kind == MEMCARD_NOTICE_WRITE_FAILED) card_reason() = reason;
}

// The bytes a writer is asked to put in a file of 8 KiB or more.
const std::string kBig(8192, 'x');

bool write_card(const fs::path &file, std::string *why) {
    card_reason().clear();
    memcard_set_notice(note_card);
    const std::string path = file.string();
    const MemcardSlotConfig slots[2] = {{path.c_str(), 1}, {nullptr, 0}};
    memcard_init_slots(nullptr, slots);
    const std::vector<u8> sector(MEMCARD_SECTOR_BYTES, 0x5A);
    memcard_write_sector(0, 64, sector.data());
    memcard_flush(0);
    const bool ok = memcard_last_flush_result(0) == MEMCARD_WRITTEN;
    memcard_init_slots(nullptr, nullptr);
    memcard_set_notice(nullptr);
    *why = card_reason();
    return ok;
}

bool write_selection(const fs::path &file, std::string *why) {
    // A new selection each time: an unchanged one is not written at all.
    static int saves = 0;
    VexilCastV4::ModPackageManager manager(file.parent_path());
    manager.quick_mods[kBig + std::to_string(++saves)] = true;
    return manager.save_state(why);
}

bool write_dump(const fs::path &file, std::string *why) {
    DecodedTextureImage image;
    image.width = image.height = 64;
    image.pixels.assign(64 * 64 * 4, 0x80);
    *why = duck_pack::write_dump(file.string(), image);
    return why->empty();
}

struct Writer {
    const char *name;
    const char *leaf;  // the file, in the writer's folder
    std::function<bool(const fs::path &file, std::string *why)> write;
    const char *full_reason;  // what a full disk is said as (after the path, where the writer gives one)
    bool replaces;            // a write replaces the file there (dumps never do)
    std::function<void(const fs::path &folder)> start;  // the module's start-up in that folder
};

const Writer kWriters[] = {
    {"kept file", "settings.toml",
     [](const fs::path &f, std::string *why) { return psx::atomic_write_file(f, kBig, why); },
     "cannot write it: File too large", true,
     [](const fs::path &folder) { psx::remove_stale_temporaries(folder, {"settings.toml"}); }},
    {"memory card", "card1.mcd", write_card, "File too large", true,
     [](const fs::path &folder) {
         memcard_init_slots(folder.c_str(), nullptr);
         memcard_init_slots(nullptr, nullptr);
     }},
    {"mod selection", "state.toml", write_selection, ": cannot publish state: cannot write it: File too large", true,
     [](const fs::path &folder) { VexilCastV4::mod_runtime_initialize(folder, "SLUS-00001", 0x80010000u, {}); }},
    {"texture dump", "dumps/texupload-P4-0123456789ABCDEF-FEDCBA9876543210-16x64-0-0-64x64-P0-15.png", write_dump,
     "cannot write texture dump PNG: File too large", false,
     [](const fs::path &folder) {
         DuckTexturePack *pack = nullptr;
         char error[256];
         ASSERT_EQ(duck_texture_pack_create(folder.parent_path().c_str(), &pack, error, sizeof error), 1) << error;
         duck_texture_pack_destroy(pack);
     }},
};

fs::path folder_for(const Writer &w) {
    const fs::path root = vx_test_process_dir("vx_kept_writers_") / w.name;
    fs::remove_all(root);
    const fs::path file = root / w.leaf;
    fs::create_directories(file.parent_path());
    return file;
}

TEST(KeptWriters, AFullDiskIsSaidWithTheSystemsReasonAndTheOldFileStays) {
    for (const Writer &w : kWriters) {
        SCOPED_TRACE(w.name);
        const fs::path file = folder_for(w);
        std::string why;
        // A file that is there already, for the writers that replace one.
        if (w.replaces) ASSERT_TRUE(w.write(file, &why)) << why;
        const std::string before = w.replaces ? child_read_file(file) : std::string();
        ChildProcess child = ChildProcess::fork_run([&] {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{4096, 4096};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
            std::string why;
            if (w.write(file, &why)) return 1;
            std::fprintf(stderr, "%s\n", why.c_str());
            return why.find(w.full_reason) != std::string::npos ? 0 : 2;
        });
        int status = 0;
        ASSERT_TRUE(child.wait_status(60, status));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        if (w.replaces) {
            EXPECT_EQ(child_read_file(file), before);
        } else {
            EXPECT_FALSE(fs::exists(file));
        }
        // Nothing half-written is left under the name or beside it.
        std::error_code ec;
        for (const auto &entry : fs::directory_iterator(file.parent_path(), ec))
            EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
    }
}

TEST(KeptWriters, AReplacedFileKeepsItsMode) {
    for (const Writer &w : kWriters) {
        if (!w.replaces) continue;
        SCOPED_TRACE(w.name);
        const fs::path file = folder_for(w);
        std::string why;
        ASSERT_TRUE(w.write(file, &why)) << why;
        ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
        std::ofstream(file, std::ios::app) << "changed";  // so the next write has something to replace
        ASSERT_TRUE(w.write(file, &why)) << why;
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
    }
}

ino_t inode_of(const fs::path &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A file kept as a link stays a link and the write replaces its target; a
// file the user made read-only (by its mode, even for root) is left as it is
// and the writer says so.
TEST(KeptWriters, ALinkStaysALinkAndAReadOnlyFileIsLeftAlone) {
    for (const Writer &w : kWriters) {
        if (!w.replaces) continue;
        SCOPED_TRACE(w.name);
        const fs::path file = folder_for(w);
        const std::string leaf = file.filename().string();
        const fs::path real = file.parent_path() / "kept" / leaf;
        std::string why;
        ASSERT_TRUE(w.write(file, &why)) << why;
        fs::create_directories(real.parent_path());
        fs::rename(file, real);
        fs::create_symlink("kept/" + leaf, file);
        const ino_t before = inode_of(real);
        ASSERT_TRUE(w.write(file, &why)) << why;
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(file)));
        EXPECT_EQ(fs::read_symlink(file), "kept/" + leaf);
        EXPECT_NE(inode_of(real), before) << "the target was replaced by the new file";

        for (const fs::path &read_only : {file, real}) {
            SCOPED_TRACE(read_only == file ? "through the link" : "the file itself");
            ASSERT_EQ(::chmod(real.c_str(), 0444), 0);
            const std::string kept = child_read_file(real);
            const ino_t held = inode_of(real);
            EXPECT_FALSE(w.write(read_only, &why));
            EXPECT_NE(why.find("read-only (mode 0444)"), std::string::npos) << why;
            EXPECT_EQ(inode_of(real), held);
            EXPECT_EQ(child_read_file(real), kept);
            EXPECT_EQ(fs::status(real).permissions(), fs::perms(0444));
            ASSERT_EQ(::chmod(real.c_str(), 0644), 0);
        }
        for (const auto &entry : fs::directory_iterator(real.parent_path()))
            EXPECT_EQ(entry.path().filename(), leaf) << "no temporary is left";
    }
}

TEST(KeptWriters, EachStartRemovesItsOwnStaleTemporariesAndNothingElse) {
    ChildProcess gone = ChildProcess::fork_run([] { std::_Exit(0); });
    const unsigned long dead = static_cast<unsigned long>(gone.pid());
    int status = 0;
    ASSERT_TRUE(gone.wait_status(60, status));
    const unsigned long alive = static_cast<unsigned long>(::getppid());
    for (const Writer &w : kWriters) {
        SCOPED_TRACE(w.name);
        const fs::path file = folder_for(w);
        const fs::path folder = file.parent_path();
        const std::string leaf = file.filename().string();
        const std::string gone_pid = std::to_string(dead);
        const std::vector<std::pair<std::string, bool>> planted = {
            {psx::temporary_name_for(leaf, dead, 7), true},    // a killed run's
            {leaf + ".tmp." + gone_pid + ".7", true},          // an older writer's
            {psx::temporary_name_for(leaf, alive, 7), false},  // a run still going
            {"notes.txt", false},
            {leaf + ".tmp", false},
            {"backup.vx-old.tmp", false},
            // The user's, only looking like a writer's temporary.
            {"notes.tmp." + gone_pid + ".7", false},
            {"photo", false},
            {"photo." + gone_pid + ".tmp", false},
            {psx::temporary_name_for("letter", dead, 3), false},
        };
        for (const auto &[name, removed] : planted) std::ofstream(folder / name) << "t";
        w.start(folder);
        for (const auto &[name, removed] : planted) EXPECT_EQ(fs::exists(folder / name), !removed) << name;
    }
}

}  // namespace kept_writers_test
