// The one folder listing: what each kind of entry is, the order, the walk's
// steps, and removing and copying a tree, links left as links.
#include "plat_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "other_user_files.h"
#include "test_temp_dir.h"

namespace plat_dir_test {

namespace fs = std::filesystem;

fs::path scratch(const std::string &name) { return vx_test_fresh_dir("vx_plat_dir_test_", name); }

// The temporary stream is destroyed at the end of the statement, which flushes the bytes and
// closes the file before the caller goes on. The default single byte serves callers that only need
// the file to exist.
void write_file(const fs::path &path, const std::string &text = "x") { std::ofstream(path, std::ios::binary) << text; }

std::vector<std::string> names_of(const std::vector<PlatDirEntry> &entries) {
    std::vector<std::string> names;
    for (const PlatDirEntry &entry : entries) names.push_back(entry.name);
    return names;
}

// Turns the type into a word, so that a failed comparison prints "link" or "folder". The switch
// has no default, so a compiler that warns of unhandled enumerators points here when one is added.
const char *type_name(PlatDirType type) {
    switch (type) {
        case PlatDirType::none: return "none";
        case PlatDirType::file: return "file";
        case PlatDirType::folder: return "folder";
        case PlatDirType::link: return "link";
        case PlatDirType::other: return "other";
    }
    return "?";
}

// The entries are made out of order, b and c before a, so the expected order cannot simply be that
// of their making. outside/ lies beside listed/, so the links lead out of the folder and their
// targets add nothing to the count.
TEST(PlatDir, ListsEachKindOfEntryInNameOrder) {
    const fs::path dir = scratch("kinds");
    fs::create_directories(dir / "outside");
    write_file(dir / "outside" / "target.txt");
    const fs::path folder = dir / "listed";
    fs::create_directories(folder / "b_folder");
    write_file(folder / "c_file.bin");
    fs::create_symlink(dir / "outside" / "target.txt", folder / "d_link_to_file");
    fs::create_directory_symlink(dir / "outside", folder / "a_link_to_folder");
    // Nothing is ever made at this path, so the entry's own type is link while its target is none.
    fs::create_symlink(dir / "nowhere", folder / "e_dangling_link");
    ASSERT_EQ(::mkfifo((folder / "f_pipe").c_str(), 0600), 0);
    // More names than one buffer of the system's holds, longer than a short string keeps in place.
    for (int i = 0; i < 300; ++i) write_file(folder / ("g_many_" + std::string(40, 'n') + std::to_string(1000 + i)));

    std::vector<PlatDirEntry> entries;
    std::error_code error;
    ASSERT_TRUE(plat_dir_list(folder, entries, error)) << error.message();
    EXPECT_FALSE(error);
    // Six named entries and 300 g_many_ files make 306. The g_ prefix sorts after a_ to f_, so the
    // named ones hold indices 0 to 5. A wrong count has to end the test here, as indices up to 305
    // are read below.
    ASSERT_EQ(entries.size(), 306u);
    std::vector<std::string> sorted = names_of(entries);
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(names_of(entries), sorted);
    const struct {
        const char *name;
        PlatDirType type, target;
    } expected[] = {
        {"a_link_to_folder", PlatDirType::link, PlatDirType::folder},
        {"b_folder", PlatDirType::folder, PlatDirType::folder},
        {"c_file.bin", PlatDirType::file, PlatDirType::file},
        {"d_link_to_file", PlatDirType::link, PlatDirType::file},
        {"e_dangling_link", PlatDirType::link, PlatDirType::none},
        {"f_pipe", PlatDirType::other, PlatDirType::other},
    };
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(entries[i].name, expected[i].name);
        EXPECT_STREQ(type_name(entries[i].type), type_name(expected[i].type));
        EXPECT_STREQ(type_name(entries[i].target), type_name(expected[i].target));
    }
    // is_link() tells of the entry itself, is_folder() and is_file() of what it leads to. Code
    // that must not follow links therefore has to ask is_link() too, since is_folder() alone is
    // also true of a link to a folder.
    EXPECT_TRUE(entries[0].is_link() && entries[0].is_folder());
    EXPECT_TRUE(entries[3].is_link() && entries[3].is_file());
    EXPECT_TRUE(entries[305].is_file() && !entries[305].is_link());

    // An empty folder lists nothing, "." and ".." left out.
    fs::create_directories(dir / "empty");
    // The vector still holds the 306 entries listed above, so this also shows that a listing
    // replaces what it is given instead of adding to it.
    ASSERT_TRUE(plat_dir_list(dir / "empty", entries, error));
    EXPECT_TRUE(entries.empty());
}

TEST(PlatDir, WhatCannotBeListedIsTheSystemsError) {
    const fs::path dir = scratch("unlisted");
    write_file(dir / "file");
    const struct {
        const char *what;
        fs::path folder;
        std::errc expected;
    } cases[] = {
        {"nothing there", dir / "missing", std::errc::no_such_file_or_directory},
        {"a file", dir / "file", std::errc::not_a_directory},
        {"no name", fs::path(), std::errc::no_such_file_or_directory},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Starts with one entry so that the check for an empty vector below proves that a failed
        // listing clears it.
        std::vector<PlatDirEntry> entries = {PlatDirEntry{"left over"}};
        std::error_code error;
        EXPECT_FALSE(plat_dir_list(c.folder, entries, error));
        EXPECT_EQ(error, c.expected) << error.message();
        EXPECT_TRUE(entries.empty());
        EXPECT_FALSE(plat_dir_no_memory(error));
        // For these errors the reason is the system's own message. Running out of memory gets
        // fixed words instead, checked after the loop.
        EXPECT_EQ(plat_dir_reason(error), std::make_error_code(c.expected).message());
    }
    EXPECT_EQ(plat_dir_reason(std::make_error_code(std::errc::not_enough_memory)), "out of memory");
}

// a/ (a1, deep/ (d1), skipped/ (s1)), b -> a (a link, never entered), c
fs::path walk_tree(const std::string &name) {
    const fs::path root = scratch(name);
    fs::create_directories(root / "a" / "deep");
    fs::create_directories(root / "a" / "skipped");
    write_file(root / "a" / "a1");
    write_file(root / "a" / "deep" / "d1");
    write_file(root / "a" / "skipped" / "s1");
    // The link stores root / "a" as written, not a path relative to its own folder, so a copy of
    // the link placed deeper in the tree is still expected to reach a/.
    fs::create_directory_symlink(root / "a", root / "b");
    write_file(root / "c");
    return root;
}

// A folder is visited before its contents, and the depth counts the folders between the root and
// the entry: a is 0, a/deep is 1, a/deep/d1 is 2. The visit answers skip_folder for a/skipped, so
// that folder is recorded but its s1 is not. For b it answers go_on, yet no b/a1 follows.
TEST(PlatDir, WalksDepthFirstInNameOrderAndNeverEntersALink) {
    const fs::path root = walk_tree("walk");
    struct Case {
        const char *what;
        const char *stop_at;  // the entry whose visit stops the walk
        std::vector<std::string> visited;
    };
    const Case cases[] = {
        {"whole", nullptr, {"0 a", "1 a/a1", "1 a/deep", "2 a/deep/d1", "1 a/skipped", "0 b", "0 c"}},
        {"stopped", "a/deep/d1", {"0 a", "1 a/a1", "1 a/deep", "2 a/deep/d1"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> visited;
        std::error_code error;
        // Stopping is a normal end: both cases expect true and a clear error. A caller that needs
        // to know whether its visit stopped the walk has to remember that itself.
        EXPECT_TRUE(plat_dir_walk(
            root,
            [&](const fs::path &path, const PlatDirEntry &entry, int depth) {
                // Works on the text of the paths alone, so the link is recorded as b; resolving it
                // would give a.
                const std::string relative = path.lexically_relative(root).string();
                visited.push_back(std::to_string(depth) + " " + relative);
                EXPECT_EQ(path.filename().string(), entry.name);
                // stop_at is null for the whole walk, so it is tested before the comparison, which
                // must not be given a null pointer.
                if (c.stop_at && relative == c.stop_at) return PlatWalkStep::stop;
                return entry.name == "skipped" ? PlatWalkStep::skip_folder : PlatWalkStep::go_on;
            },
            error))
            << error.message();
        EXPECT_FALSE(error);
        EXPECT_EQ(visited, c.visited);
    }
    std::error_code error;
    // A root that is not there is a failure, unlike a stopped walk: the result is false, with the
    // cause in error.
    EXPECT_FALSE(plat_dir_walk(
        root / "missing", [](auto &, auto &, int) { return PlatWalkStep::go_on; }, error));
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
}

// Run as another user: whether the walk of `root`, whose a/deep may not be
// read, ends at it or passes it over as asked.
bool walks_as_asked(const fs::path &root, bool skip) {
    // The outcome goes back as a bool, which the caller turns into an exit status, because this
    // runs in a child process whose failed expectations the parent would not count.
    std::vector<std::string> visited;
    std::error_code error;
    const bool walked = plat_dir_walk(
        root,
        [&](const fs::path &path, const PlatDirEntry &, int) {
            visited.push_back(path.lexically_relative(root).string());
            return PlatWalkStep::go_on;
        },
        error, skip);
    // a/deep is in both lists, since visiting it takes only the listing of a/; the refusal comes
    // when the walk tries to read a/deep itself. Passed over, it costs only a/deep/d1 and the walk
    // goes on to a/skipped. Otherwise a/deep is the last entry visited.
    const std::vector<std::string> whole = {"a", "a/a1", "a/deep", "a/skipped", "a/skipped/s1", "b", "c"};
    const std::vector<std::string> broken = {"a", "a/a1", "a/deep"};
    return skip ? walked && !error && visited == whole
                : !walked && error == std::errc::permission_denied && visited == broken;
}

// A folder that may not be read ends the walk with its error, or is passed
// over when asked; only without root's rights, so the child gives them up.
TEST(PlatDir, AnUnreadableFolderEndsTheWalkOrIsPassedOver) {
    const fs::path root = walk_tree("unreadable");
    ASSERT_EQ(::chmod((root / "a" / "deep").c_str(), 0), 0);
    vx_test_open_to_all(root);
    for (const bool skip : {false, true}) {
        SCOPED_TRACE(skip ? "passed over" : "ends the walk");
        // Each round runs in its own child, so giving up root there leaves the test process with
        // the rights it had. Status 3 means the user could not be changed and 1 that the walk went
        // wrong; only 0 passes.
        EXPECT_EXIT(
            {
                if (::geteuid() == 0 && ::setuid(kOtherUserId) != 0) std::_Exit(3);
                std::_Exit(walks_as_asked(root, skip) ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
    ::chmod((root / "a" / "deep").c_str(), 0755);
}

TEST(PlatDir, RemovesATreeButNotWhatItsLinksLeadTo) {
    const fs::path root = walk_tree("remove");
    fs::create_directories(root / "kept");
    write_file(root / "kept" / "mine");
    // Leads from inside a/ to a folder outside it. The removal has to count this link as one entry
    // and leave kept/mine alone.
    fs::create_directory_symlink(root / "kept", root / "a" / "deep" / "to_kept");
    std::error_code error;
    // a, a1, deep, d1, to_kept, skipped, s1
    EXPECT_EQ(plat_dir_remove_tree(root / "a", error), 7) << error.message();
    EXPECT_FALSE(error);
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "a")));
    EXPECT_TRUE(fs::exists(root / "kept" / "mine"));
    // A link is removed itself; nothing there is nothing removed; a file alone is one.
    EXPECT_EQ(plat_dir_remove_tree(root / "b", error), 1);
    // a/ is already gone, so b was dangling when it was removed. A plain fs::exists(root / "b")
    // would follow the link and say false even if it were still there; symlink_status looks at the
    // link itself.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "b")));
    // Zero is not a failure: the error stays clear, so a caller need not ask first whether the
    // tree is there.
    EXPECT_EQ(plat_dir_remove_tree(root / "missing", error), 0);
    EXPECT_FALSE(error);
    EXPECT_EQ(plat_dir_remove_tree(root / "c", error), 1);
    EXPECT_TRUE(fs::exists(root / "kept" / "mine"));
}

TEST(PlatDir, CopiesATreeWithLinksAsLinksOrFollowed) {
    const fs::path root = walk_tree("copy");
    for (const bool as_links : {true, false}) {
        SCOPED_TRACE(as_links ? "links copied as links" : "links followed");
        // The destinations lie under root but beside a/, so copying a/ never meets its own output.
        const fs::path to = root / (as_links ? "to_links" : "to_followed");
        fs::create_directories(to);
        std::error_code error;
        const fs::copy_options options = as_links ? fs::copy_options::copy_symlinks : fs::copy_options::none;
        ASSERT_TRUE(plat_dir_copy_tree(root / "a", to / "a", options, error)) << error.message();
        ASSERT_TRUE(plat_dir_copy_tree(root / "b", to / "b", options, error)) << error.message();
        EXPECT_TRUE(fs::is_regular_file(to / "a" / "deep" / "d1"));
        EXPECT_TRUE(fs::is_regular_file(to / "a" / "skipped" / "s1"));
        // The source b is itself a link to a folder. With copy_symlinks the result is another
        // link; without it, a real folder with the contents of a/. The a1 checked next is
        // reachable either way.
        EXPECT_EQ(fs::is_symlink(to / "b"), as_links);
        EXPECT_TRUE(fs::is_regular_file(to / "b" / "a1"));
        // A second copy over the first replaces its files only where asked.
        EXPECT_EQ(plat_dir_copy_tree(root / "a", to / "a", options | fs::copy_options::overwrite_existing, error), true)
            << error.message();
        // a1 is already at the destination, so without overwrite_existing the copy is refused. The
        // folders being there is no obstacle, as the call above succeeds over the same ones.
        EXPECT_FALSE(plat_dir_copy_tree(root / "a", to / "a", options, error));
        EXPECT_EQ(error, std::errc::file_exists) << error.message();
    }
    std::error_code error;
    EXPECT_FALSE(plat_dir_copy_tree(root / "missing", root / "nowhere", fs::copy_options::none, error));
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
}

}  // namespace plat_dir_test
