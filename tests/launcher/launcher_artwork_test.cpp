// Cover images found in an artwork folder made here, and the file:
// addresses of folders, the Windows texts beside their Linux twins.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <string>
#include <vector>

#include "launcher_artwork.h"
#include "launcher_test_util.h"

namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// Checks which cover images a scan of an artwork folder returns and in what order, and how folder
// paths become file: addresses. The scan tests build a scratch folder, call scan with a base and a
// folder name, and compare the file names through this helper. The address tests cover the plain
// text conversion first, then the call that also requires the folder to exist. Some steps change
// the current folder or permissions and put them back, since these outlast a single check.
Names names_of(const std::vector<fs::path> &paths) {
    Names names;
    for (const fs::path &path : paths) names.push_back(path.filename().string());
    return names;
}

TEST(Artwork, RankByNameInOrderFrontBackDisc) {
    const struct {
        const char *path;
        // Lower comes first. The words are looked for in the file name only, ignoring case, and
        // front is tried before back and back before disc: "back_front.png" is 0, while
        // "/front/x.png" matches none and is 3.
        int rank;
    } cases[] = {{"/a/Front.PNG", 0}, {"/a/cover_BACK.jpg", 1}, {"/a/Disc.tga", 2}, {"/a/cover.jpeg", 3},
                 {"/a/back_front.png", 0}, {"/a/discback.png", 1}, {"/front/x.png", 3}};
    for (const auto &c : cases) EXPECT_EQ(launcher_artwork::rank(c.path), c.rank) << c.path;
}

TEST(Artwork, FolderNamesThatCannotLeaveTheBase) {
    const fs::path base = launcher_test::scratch("ArtworkNames");
    // Letters, digits, "-", "_" and "." are accepted in a name.
    for (const char *name : {"artwork", "psx-covers", "covers_2.x", "x"}) {
        fs::create_directories(base / name);
        launcher_test::write(base / name / "front.png", "png");
        EXPECT_EQ(launcher_artwork::scan(base, name).size(), 1u) << name;
    }
    // The folders a/b, .hidden and the 65-letter one really hold an image, as does the base itself
    // for the empty name. An empty result for them therefore means that the name was refused, not
    // that nothing was there.
    fs::create_directories(base / "a" / "b");
    launcher_test::write(base / "a" / "b" / "front.png", "png");
    fs::create_directories(base / ".hidden");
    launcher_test::write(base / ".hidden" / "front.png", "png");
    launcher_test::write(base / "front.png", "png");
    // One letter above the longest name allowed, which is 64.
    const std::string long_name(65, 'a');
    fs::create_directories(base / long_name);
    launcher_test::write(base / long_name / "front.png", "png");
    EXPECT_EQ(launcher_artwork::scan(base, std::string(64, 'a')).size(), 0u);  // allowed, but missing
    for (const std::string &name : {std::string(), long_name, std::string(".hidden"), std::string("a/b"),
                                    std::string("..\\x"), std::string(".."), std::string("my covers"),
                                    std::string("caf\xC3\xA9")})
        EXPECT_TRUE(launcher_artwork::scan(base, name).empty()) << name;
    // A base that does not exist gives an empty list, not an exception.
    EXPECT_TRUE(launcher_artwork::scan(base / "missing", "artwork").empty());
}

TEST(Artwork, ImagesOnlyInRankThenPathOrder) {
    const fs::path base = launcher_test::scratch("ArtworkOrder");
    const fs::path dir = base / "SLUS-00001";
    // A folder with an image's name, which must not be listed as an image.
    fs::create_directories(dir / "front_folder.png");
    for (const char *name : {"notes.txt", "cover.jpeg", "Disc.TGA", "back.jpg", "Front.PNG", "front_b.png",
                             "frontA.png", "noext", "z.gif"})
        launcher_test::write(dir / name, "x");
    const std::vector<fs::path> found = launcher_artwork::scan(base, "SLUS-00001");
    // Within one rank the paths sort by their bytes, so capitals come first: "Front.PNG", then
    // "frontA.png", then "front_b.png", because "A" is below "_". The gif, the text file and the
    // name without an extension are left out.
    EXPECT_EQ(names_of(found),
              (Names{"Front.PNG", "frontA.png", "front_b.png", "back.jpg", "Disc.TGA", "cover.jpeg"}));
    for (const fs::path &path : found) EXPECT_TRUE(path.is_absolute()) << path;
    // A relative base is made absolute and normal.
    const std::string cwd = fs::current_path().string();
    ASSERT_EQ(::chdir(base.c_str()), 0);
    // There is no folder x here, so the ".." has to be resolved in the text of the path; asking
    // the file system would fail.
    const std::vector<fs::path> relative = launcher_artwork::scan("./x/..", "SLUS-00001");
    ASSERT_EQ(relative.size(), 6u);
    EXPECT_EQ(relative[0], dir / "Front.PNG");
    // The current folder belongs to the whole process, so it is restored for the tests that
    // follow.
    ASSERT_EQ(::chdir(cwd.c_str()), 0);
}

TEST(Artwork, SizeCapSymlinksAndUnreadableFolders) {
    const fs::path base = launcher_test::scratch("ArtworkSize");
    const fs::path dir = base / "art";
    fs::create_directories(dir);
    launcher_test::write(dir / "front.png", "");
    // 33554432 bytes is 32 MiB, the largest size accepted; back.png below is one byte larger and
    // is left out. Resizing an empty file reaches these sizes without writing the data.
    fs::resize_file(dir / "front.png", 33554432);
    launcher_test::write(dir / "back.png", "");
    fs::resize_file(dir / "back.png", 33554433);
    launcher_test::write(base / "elsewhere.png", "png");
    fs::create_symlink(base / "elsewhere.png", dir / "disc.png");
    EXPECT_EQ(names_of(launcher_artwork::scan(base, "art")), Names{"front.png"});
    // A link as the folder itself is followed; only entries that are links are skipped.
    fs::create_directory_symlink(dir, base / "linked");
    EXPECT_EQ(names_of(launcher_artwork::scan(base, "linked")), Names{"front.png"});
    // Root reads folders whatever their mode, so this check means something only for other users.
    // The mode is put back afterwards so that the folder can be used and removed again.
    if (::geteuid() != 0) {
        ::chmod(dir.c_str(), 0);
        // A folder that cannot be opened counts as empty.
        EXPECT_TRUE(launcher_artwork::scan(base, "art").empty());
        ::chmod(dir.c_str(), 0755);
    }
}

TEST(DirectoryUrl, PathsToAddresses) {
    // Backslashes count as slashes, and two leading ones in either form make the next part the
    // host. A drive needs a slash after it: "C:/" keeps its colon, but "C:" alone is an ordinary
    // name and becomes "C%3A". Other bytes are escaped one by one, so the two bytes of "é" give
    // %C3%A9.
    const struct {
        const char *path, *url;
    } cases[] = {
        {"C:\\Games\\My Game", "file:///C:/Games/My%20Game"},
        {"/games/My Game", "file:///games/My%20Game"},
        {"\\\\server\\share\\covers", "file://server/share/covers"},
        {"//server/share/covers", "file://server/share/covers"},
        {"/\\server/share", "file://server/share"},
        {"C:", "file:///C%3A"},
        {"C:/", "file:///C:/"},
        {"/mods/100% done", "file:///mods/100%25%20done"},
        {"/mods/Caf\xC3\xA9", "file:///mods/Caf%C3%A9"},
        {"/a/./b/../c~d", "file:///a/c~d"},
        {"relative/x", "file:///relative/x"},
        {"", "file:///"},
    };
    for (const auto &c : cases) EXPECT_EQ(launcher_directory_path_url(c.path), c.url) << c.path;
}

TEST(DirectoryUrl, ExistingFoldersOnly) {
    const fs::path dir = launcher_test::scratch("Directory Url");
    launcher_test::write(dir / "file.txt", "x");
    // Filled beforehand so the checks can tell that a failure empties the address and a success
    // empties the error.
    std::string address = "stale", error = "stale";
    EXPECT_FALSE(launcher_directory_url(nullptr, address, error));
    EXPECT_EQ(address, "");
    EXPECT_EQ(error, "No folder selected.");
    EXPECT_FALSE(launcher_directory_url("", address, error));
    EXPECT_EQ(error, "No folder selected.");
    // A plain file gets the same message as a missing path.
    EXPECT_FALSE(launcher_directory_url((dir / "file.txt").c_str(), address, error));
    EXPECT_EQ(address, "");
    EXPECT_EQ(error, "The selected folder does not exist.");
    EXPECT_FALSE(launcher_directory_url((dir / "gone").c_str(), address, error));
    EXPECT_EQ(error, "The selected folder does not exist.");
    // File names here are bytes: text that is not UTF-8 is only a missing folder.
    EXPECT_FALSE(launcher_directory_url((dir / "\xFF\xFE").c_str(), address, error));
    EXPECT_EQ(error, "The selected folder does not exist.");
    ASSERT_TRUE(launcher_directory_url(dir.c_str(), address, error));
    EXPECT_EQ(error, "");
    // Only the last part of the path is expected to need escaping: its space becomes %20.
    EXPECT_EQ(address, "file://" + dir.parent_path().string() + "/Directory%20Url");
    // A folder test that fails says why.
    fs::create_directories(dir / "locked" / "inner");
    if (::geteuid() != 0) {
        ::chmod((dir / "locked").c_str(), 0);
        // The folder inner exists but cannot be reached through its locked parent. The error must
        // then be the system's permission message, not the one for a missing folder.
        EXPECT_FALSE(launcher_directory_url((dir / "locked" / "inner").c_str(), address, error));
        EXPECT_EQ(error, std::error_code(EACCES, std::generic_category()).message());
        ::chmod((dir / "locked").c_str(), 0755);
    }
    // A relative text is taken from the current folder.
    const std::string cwd = fs::current_path().string();
    ASSERT_EQ(::chdir(dir.parent_path().c_str()), 0);
    ASSERT_TRUE(launcher_directory_url("Directory Url", address, error));
    EXPECT_EQ(address, launcher_directory_path_url(dir));
    ASSERT_EQ(::chdir(cwd.c_str()), 0);
}

}  // namespace
