// The folder listing when memory runs out (fail_allocation.h). Failing each
// of its allocations in turn, a listing, a walk, a tree's removal and the
// sweep of killed writers' temporaries never throw nor end the program: each
// gives the whole result, or says it had no memory, and a later call with
// memory enough finishes the work.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "atomic_file.h"
#include "fail_allocation.h"
#include "plat_dir.h"
#include "test_temp_dir.h"

namespace plat_dir_alloc_test {

namespace fs = std::filesystem;
using fail_allocation::failing;

constexpr int kFiles = 120;

fs::path scratch(const std::string &name) { return vx_test_fresh_dir("vx_plat_dir_alloc_", name); }

void write_file(const fs::path &path) { std::ofstream(path, std::ios::binary) << "x"; }

// Names longer than a string keeps in place, so that each entry allocates.
std::string long_name(int i) { return "entry_" + std::string(48, 'n') + "_" + std::to_string(1000 + i); }

// root/ with `files` files, sub/ with as many, and sub/deeper/ with one.
fs::path make_tree(const fs::path &root, int files = kFiles) {
    fs::create_directories(root / "sub" / "deeper");
    for (int i = 0; i < files; ++i) {
        write_file(root / long_name(i));
        write_file(root / "sub" / long_name(i));
    }
    write_file(root / "sub" / "deeper" / long_name(0));
    return root;
}

constexpr int tree_entries(int files = kFiles) { return 2 * files + 3; }

TEST(PlatDirAlloc, AListingThatRunsOutOfMemorySaysSoAndNeverThrows) {
    const fs::path folder = make_tree(scratch("list"));
    std::vector<PlatDirEntry> whole;
    std::error_code error;
    ASSERT_TRUE(plat_dir_list(folder, whole, error));
    ASSERT_EQ(whole.size(), std::size_t(kFiles) + 1);
    int said = 0;
    for (long n = 0;; ++n) {
        std::vector<PlatDirEntry> entries;
        bool listed = false;
        if (!failing(n, [&] { listed = plat_dir_list(folder, entries, error); })) break;
        SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
        if (listed) {
            ASSERT_EQ(entries.size(), whole.size());
            for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i].name, whole[i].name);
            continue;
        }
        ++said;
        EXPECT_TRUE(plat_dir_no_memory(error)) << error.message();
        EXPECT_EQ(plat_dir_reason(error), "out of memory");
        EXPECT_TRUE(entries.empty());
    }
    // Every entry's name allocates: the failures reach the listing itself.
    EXPECT_GT(said, kFiles);
}

TEST(PlatDirAlloc, AWalkThatRunsOutOfMemorySaysSo) {
    const fs::path root = make_tree(scratch("walk"));
    int said = 0;
    for (long n = 0;; ++n) {
        int visited = 0;
        bool walked = false;
        std::error_code error;
        // The visit itself allocates nothing: every failure is the walk's own.
        const PlatWalkVisit visit = [&visited](const fs::path &, const PlatDirEntry &, int) {
            ++visited;
            return PlatWalkStep::go_on;
        };
        if (!failing(n, [&] { walked = plat_dir_walk(root, visit, error); })) break;
        SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
        if (walked) {
            EXPECT_EQ(visited, tree_entries());
            continue;
        }
        ++said;
        EXPECT_TRUE(plat_dir_no_memory(error)) << error.message();
        EXPECT_LT(visited, tree_entries());
    }
    EXPECT_GT(said, kFiles);
}

TEST(PlatDirAlloc, ARemovalThatRunsOutOfMemoryStopsAndIsFinishedLater) {
    const fs::path base = scratch("remove");
    // Made again for each failure: a smaller tree.
    constexpr int kRemoved = 16;
    int said = 0;
    for (long n = 0;; ++n) {
        const fs::path root = make_tree(base / "tree", kRemoved);
        long long removed = 0;
        std::error_code error;
        if (!failing(n, [&] { removed = plat_dir_remove_tree(root, error); })) break;
        SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
        if (removed >= 0) {
            EXPECT_EQ(removed, tree_entries(kRemoved) + 1);
            EXPECT_FALSE(fs::exists(root));
            continue;
        }
        ++said;
        EXPECT_TRUE(plat_dir_no_memory(error)) << error.message();
        EXPECT_TRUE(fs::exists(root));
        EXPECT_GT(plat_dir_remove_tree(root, error), 0);
        EXPECT_FALSE(fs::exists(root));
    }
    EXPECT_GT(said, kRemoved);
}

// The sweep at start: temporaries of a writer that is gone, among other files.
TEST(PlatDirAlloc, ASweepThatRunsOutOfMemorySaysSoAndRemovesTheRestLater) {
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ASSERT_GT(gone, 0);
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    const fs::path folder = make_tree(scratch("sweep"));
    constexpr int kStale = 20;
    const auto leave_temporaries = [&] {
        for (int i = 0; i < kStale; ++i)
            write_file(folder /
                       psx::temporary_name_for("settings.toml", static_cast<unsigned long>(gone), unsigned(i)));
    };
    int said = 0;
    for (long n = 0;; ++n) {
        leave_temporaries();
        int removed = 0;
        testing::internal::CaptureStderr();
        const bool failed = failing(n, [&] { removed = psx::remove_stale_temporaries(folder, {"settings.toml"}); });
        const std::string words = testing::internal::GetCapturedStderr();
        if (!failed) {
            EXPECT_EQ(removed, kStale);
            break;
        }
        SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
        if (removed >= 0) {
            EXPECT_EQ(removed, kStale);
            EXPECT_EQ(words, "");
            continue;
        }
        ++said;
        EXPECT_EQ(words, "vexilcast: " + folder.string() + ": temporaries of killed runs not removed: out of memory\n");
        EXPECT_GE(psx::remove_stale_temporaries(folder, {"settings.toml"}), 0);
    }
    EXPECT_GT(said, kFiles);
    // Only the temporaries went.
    std::vector<PlatDirEntry> left;
    std::error_code error;
    ASSERT_TRUE(plat_dir_list(folder, left, error));
    EXPECT_EQ(left.size(), std::size_t(kFiles) + 1);
}

}  // namespace plat_dir_alloc_test
