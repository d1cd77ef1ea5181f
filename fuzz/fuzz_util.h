// Shared by the fuzz targets: a private scratch folder per process and a
// whole-file writer, for parsers that take a path.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace fuzz {

inline const std::filesystem::path &scratch_dir() {
    static const std::filesystem::path dir = [] {
        // VX_FUZZ_SCRATCH (run.sh removes it afterwards), else memory-backed when
        // there is one: rewriting a file on disk thousands of times a second
        // costs more than the parsers themselves.
        std::error_code ec;
        const char *chosen = std::getenv("VX_FUZZ_SCRATCH");
        const std::filesystem::path base =
            chosen && *chosen                             ? std::filesystem::path(chosen)
            : std::filesystem::is_directory("/dev/shm", ec) ? std::filesystem::path("/dev/shm")
                                                          : std::filesystem::temp_directory_path();
        std::string pattern = (base / "vxfuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        const std::filesystem::path made(pattern);
        return made;
    }();
    return dir;
}

inline std::filesystem::path write_file(const std::string &name, const uint8_t *data, size_t size) {
    const std::filesystem::path path = scratch_dir() / name;
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (!file) std::abort();
    if (size && std::fwrite(data, 1, size, file) != size) std::abort();
    std::fclose(file);
    return path;
}

}  // namespace fuzz
