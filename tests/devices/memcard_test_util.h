// Card files for the memory-card tests: a private folder per test and whole-file helpers.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "psx_types.h"

// Gives a test its own directory, deleted with its contents when the object is destroyed, and
// reads or writes card images as whole byte vectors.
struct MemcardTempDir {
    std::filesystem::path path;
    MemcardTempDir() {
        // mkdtemp overwrites the X's in place, so the template has to be a writable string.
        std::string tmpl = (std::filesystem::temp_directory_path() / "vx_memcard_XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
    }
    ~MemcardTempDir() { std::filesystem::remove_all(path); }
    MemcardTempDir(const MemcardTempDir &) = delete;
    MemcardTempDir &operator=(const MemcardTempDir &) = delete;
    std::filesystem::path card(int n) const { return path / ("card" + std::to_string(n) + ".mcd"); }
};

// A file that cannot be opened gives an empty vector, the same as an empty file.
inline std::vector<u8> memcard_test_slurp(const std::filesystem::path &p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline void memcard_test_put(const std::filesystem::path &p, const std::vector<u8> &bytes) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}
