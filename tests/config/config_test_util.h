// Helpers shared by the configuration tests: scratch folders, files and
// PS-X EXE images built in memory.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "psx_types.h"

// A fresh folder under the system temp folder, removed with everything in it.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
    const std::filesystem::path &path() const { return path_; }
    std::filesystem::path operator/(const std::string &name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

void write_file(const std::filesystem::path &path, const std::string &text);
void write_bytes(const std::filesystem::path &path, const std::vector<u8> &bytes);
std::string read_file(const std::filesystem::path &path);

struct ExeLayout {
    u32 entry_pc = 0x80010000u;
    u32 load_address = 0x80010000u;
    u32 bss_address = 0;
    u32 bss_size = 0;
    u32 stack_base = 0x801FFFF0u;
    u32 word_0x38 = 0;
};

// Header words at their offsets, the size word set from the payload.
std::vector<u8> make_exe(const ExeLayout &layout, const std::vector<u8> &payload);
void put_word(std::vector<u8> &bytes, std::size_t offset, u32 value);

// what() of the exception `body` throws; "" when it throws nothing.
std::string error_text(const std::function<void()> &body);
