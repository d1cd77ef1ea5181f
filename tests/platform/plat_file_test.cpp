/*
 * Publishes small files into a folder made for each test, then checks the target's bytes and mode
 * and what else is left in the folder. The publishing tests go through one helper that joins two
 * strings and passes on a counter owned by the test. The counter moves on with each temporary name
 * tried, so its value tells how many were used up. Where a call should fail, errno is read before
 * anything else can change it.
 */
#include "plat_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

struct TempDir {
    fs::path path;
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "vx_plat_file_XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
    }
    ~TempDir() { fs::remove_all(path); }
};

// A file that cannot be opened reads as an empty string, so a match with non-empty text also
// proves that the file is there.
std::string slurp(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void put(const fs::path &p, const std::string &bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// Has to spell the names just as plat_publish_file does, process id included; otherwise the files
// planted under them would block nothing.
fs::path temp_name(const fs::path &target, unsigned n) {
    return target.string() + ".vx-" + std::to_string(::getpid()) + "-" + std::to_string(n) + ".tmp";
}

int publish(const fs::path &target, const std::string &a, const std::string &b, unsigned *seq, int replace = 1) {
    const PlatFilePart parts[2] = {{a.data(), a.size()}, {b.data(), b.size()}};
    return plat_publish_file(target.c_str(), parts, 2, seq, replace);
}

// Counts the folder's direct entries, so a temporary left beside the target shows up as one too
// many.
size_t entries(const fs::path &dir) { return size_t(std::distance(fs::directory_iterator(dir), {})); }

}  // namespace

TEST(PlatFile, PublishReplacesTheFileWithTheJoinedPartsAndLeavesNoTemporary) {
    TempDir dir;
    const fs::path target = dir.path / "card.mcd";
    put(target, "old contents");
    unsigned seq = 0;
    ASSERT_EQ(publish(target, "new ", "bytes", &seq), 0);
    EXPECT_EQ(slurp(target), "new bytes");
    EXPECT_EQ(seq, 1u);
    EXPECT_EQ(entries(dir.path), 1u);
}

TEST(PlatFile, APublishedFileKeepsTheModeItHad) {
    TempDir dir;
    const fs::path target = dir.path / "card1.mcd";
    put(target, "old");
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    unsigned seq = 0;
    ASSERT_EQ(publish(target, "new", "", &seq), 0);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The mask keeps the permission bits and drops the file type that st_mode also holds.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(PlatFile, TakenTemporaryNamesAreSkippedUpToThirtyTwo) {
    TempDir dir;
    const fs::path target = dir.path / "card.mcd";
    put(target, "old");
    // Left behind by an earlier crash.
    put(temp_name(target, 1), "stale");
    unsigned seq = 0;
    ASSERT_EQ(publish(target, "new", "", &seq), 0);
    EXPECT_EQ(seq, 2u);
    EXPECT_EQ(slurp(target), "new");
    EXPECT_EQ(slurp(temp_name(target, 1)), "stale");

    // The counter stands at 2, so the next publish tries 3 to 34, which is 32 names, and finds
    // each one taken. It gives up with EEXIST although 35 is free, and the target keeps its
    // contents.
    for (unsigned n = 3; n <= 34; ++n) put(temp_name(target, n), "stale");
    EXPECT_EQ(publish(target, "newer", "", &seq), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(seq, 34u);
    EXPECT_EQ(slurp(target), "new");
}

TEST(PlatFile, FailedPublishRemovesTheTemporaryAndKeepsTheTarget) {
    TempDir dir;
    // A non-empty folder cannot be renamed over.
    const fs::path target = dir.path / "card.mcd";
    fs::create_directory(target);
    put(target / "keep", "x");
    unsigned seq = 0;
    EXPECT_EQ(publish(target, "new", "", &seq), -1);
    // The one entry is the target folder itself, so the temporary is gone.
    EXPECT_EQ(entries(dir.path), 1u);
    EXPECT_EQ(slurp(target / "keep"), "x");

    // Without replace an existing file is never touched.
    const fs::path card = dir.path / "card2.mcd";
    put(card, "saved");
    EXPECT_EQ(publish(card, "blank", "", &seq, 0), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(slurp(card), "saved");
    EXPECT_EQ(entries(dir.path), 2u);
    ASSERT_EQ(publish(dir.path / "card3.mcd", "blank", "", &seq, 0), 0);
    EXPECT_EQ(slurp(dir.path / "card3.mcd"), "blank");
    EXPECT_EQ(entries(dir.path), 3u);

    // A missing folder fails at the first name.
    EXPECT_EQ(publish(dir.path / "gone" / "card.mcd", "x", "", &seq), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST(PlatFile, MakeDirAcceptsAnExistingFolderOnly) {
    TempDir dir;
    const fs::path sub = dir.path / "cards";
    EXPECT_EQ(plat_make_dir(sub.c_str()), 0);
    // The folder now exists, which counts as success. A file of that name does not, and is
    // reported below as ENOTDIR, not EEXIST.
    EXPECT_EQ(plat_make_dir(sub.c_str()), 0);
    put(dir.path / "file", "x");
    EXPECT_EQ(plat_make_dir((dir.path / "file").c_str()), -1);
    EXPECT_EQ(errno, ENOTDIR);
}
