/*
 * Puts test inputs on disk byte for byte, builds PS-X EXE images in memory, and turns thrown
 * exceptions into strings that tests can compare.
 */
#include "config_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <sstream>

ScratchDir::ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vxcfg-XXXXXX").string();
    // mkdtemp overwrites the X's in place, so it needs a writable, null-terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data())) ADD_FAILURE() << "mkdtemp failed for " << pattern;
    path_ = buffer.data();
}

ScratchDir::~ScratchDir() {
    // With an error_code, remove_all reports filesystem errors there instead of throwing out of
    // the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::filesystem::path &path, const std::string &text) {
    std::filesystem::create_directories(path.parent_path());
    // Binary mode keeps "\r\n" and invalid UTF-8 as given, so offsets counted in the string match
    // the file.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

void write_bytes(const std::filesystem::path &path, const std::vector<u8> &bytes) {
    write_file(path, std::string(bytes.begin(), bytes.end()));
}

std::string read_file(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

void put_word(std::vector<u8> &bytes, std::size_t offset, u32 value) {
    // Lowest byte first: 0x80010000 becomes 00 00 01 80. The vector must already reach offset + 4.
    for (int i = 0; i < 4; ++i) bytes[offset + i] = u8(value >> (8 * i));
}

std::vector<u8> make_exe(const ExeLayout &layout, const std::vector<u8> &payload) {
    // The payload follows a zeroed 2048-byte header, so words not set below read as 0.
    std::vector<u8> bytes(2048 + payload.size(), 0);
    std::memcpy(bytes.data(), "PS-X EXE", 8);
    put_word(bytes, 0x10, layout.entry_pc);
    put_word(bytes, 0x18, layout.load_address);
    put_word(bytes, 0x1C, u32(payload.size()));
    put_word(bytes, 0x28, layout.bss_address);
    put_word(bytes, 0x2C, layout.bss_size);
    put_word(bytes, 0x30, layout.stack_base);
    put_word(bytes, 0x38, layout.word_0x38);
    std::memcpy(bytes.data() + 0x4C, "region marker of the test image", 31);
    std::copy(payload.begin(), payload.end(), bytes.begin() + 2048);
    return bytes;
}

std::string error_text(const std::function<void()> &body) {
    try {
        body();
    } catch (const std::exception &e) {
        // The string is copied out before the exception dies; types outside std::exception pass
        // through to the caller.
        return e.what();
    }
    return "";
}
