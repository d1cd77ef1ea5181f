// Pack folders made at test time, and the pack they give.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "duck_texture_pack.h"

namespace duck_pack_test {

namespace fs = std::filesystem;

struct PackDeleter {
    void operator()(DuckTexturePack *pack) const { duck_texture_pack_destroy(pack); }
};
using Pack = std::unique_ptr<DuckTexturePack, PackDeleter>;

inline void write_file(const fs::path &path, const std::string &text = "img") {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << text;
    ASSERT_TRUE(out) << path;
}

// A C16 upload name whose texture hash is `hash`.
inline std::string c16_name(unsigned hash) {
    char name[64];
    std::snprintf(name, sizeof name, "texupload-C16-%016X-16x8-0-0-16x8", hash);
    return name;
}

// Asserts success; the pack, or null.
inline Pack create(const fs::path &root) {
    DuckTexturePack *made = nullptr;
    char error[256] = "";
    EXPECT_EQ(duck_texture_pack_create(root.c_str(), &made, error, sizeof error), 1) << root << ": " << error;
    return Pack(made);
}

}  // namespace duck_pack_test
