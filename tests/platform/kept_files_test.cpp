// The registry of kept files as the confined writer meets it: a claimed
// file, the file a claimed link leads to, and the names a folder's owner
// accepts are refused there (present or not yet) with the owner's words,
// their bytes kept; the same names in another folder, and a claim taken back
// by its owner's next claim, are written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "atomic_file.h"
#include "kept_files.h"
#include "test_temp_dir.h"

namespace kept_files_test {

namespace fs = std::filesystem;

std::string read_bytes(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(KeptFileRegistry, TheConfinedWriterRefusesClaimedFilesAndWritesOthers) {
    const fs::path root = vx_test_process_dir("vx_kept_files_") / "writer";
    fs::remove_all(root);
    const fs::path kept = root / "kept", other = root / "other", elsewhere = root / "elsewhere";
    for (const fs::path &folder : {kept, kept / "states", other, elsewhere}) fs::create_directories(folder);
    std::ofstream(kept / "card1.mcd") << "card";
    std::ofstream(elsewhere / "real.ini") << "binds";
    fs::create_symlink(elsewhere / "real.ini", kept / "binds.ini");
    std::ofstream(kept / "states" / "a.pst") << "state";
    psx::kept_file_claim("memory card 1", kept / "card1.mcd");
    psx::kept_file_claim("key binds", kept / "binds.ini");
    psx::kept_file_claim("settings", kept / "settings.toml");  // not written yet
    psx::kept_files_claim("savestate", kept / "states", [](std::string_view leaf) {
        return leaf.size() > 4 && leaf.substr(leaf.size() - 4) == ".pst";
    });
    psx::kept_file_claim("moved card", kept / "old.mcd");
    psx::kept_file_claim("moved card", kept / "new.mcd");

    struct Case {
        fs::path folder;
        const char *name;
        const char *owner;  // null: written
    };
    const Case cases[] = {
        {kept, "card1.mcd", "memory card 1"}, {kept, "binds.ini", "key binds"},    {elsewhere, "real.ini", "key binds"},
        {kept, "settings.toml", "settings"},  {kept, "states/a.pst", "savestate"}, {kept, "states/b.pst", "savestate"},
        {kept, "new.mcd", "moved card"},      {kept, "old.mcd", nullptr},          {kept, "states/a.thumb", nullptr},
        {kept, "card2.mcd", nullptr},         {other, "card1.mcd", nullptr},       {other, "settings.toml", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.folder.filename().string() + "/" + c.name);
        const fs::path file = c.folder / c.name;
        const bool existed = fs::exists(file);
        const std::string before = existed ? read_bytes(file) : "";
        std::string error;
        const bool written = psx::write_confined_file(c.folder, c.name, "new", 3, &error);
        if (!c.owner) {
            EXPECT_TRUE(written) << error;
            EXPECT_EQ(read_bytes(file), "new");
            continue;
        }
        EXPECT_FALSE(written);
        EXPECT_EQ(error, std::string("is a file the program keeps (") + c.owner + "); not replaced");
        EXPECT_EQ(fs::exists(file), existed);
        if (existed) EXPECT_EQ(read_bytes(file), before);
    }
    EXPECT_TRUE(fs::is_symlink(kept / "binds.ini")) << "the link stays a link";
    fs::remove_all(root);
}

}  // namespace kept_files_test
