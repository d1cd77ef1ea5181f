// Builders for disc images made at test time: Mode 2 raw sectors, a small
// ISO9660 file system, and scratch folders.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "psx_types.h"

namespace disc_test {

// A fresh empty folder under the system temp folder, removed by the destructor.
class ScratchDir {
public:
    explicit ScratchDir(const std::string &tag);
    ~ScratchDir();
    const std::filesystem::path &path() const { return root; }
    std::filesystem::path operator/(const std::string &name) const { return root / name; }

private:
    std::filesystem::path root;
};

void write_file(const std::filesystem::path &path, const std::vector<u8> &bytes);
void write_text(const std::filesystem::path &path, const std::string &text);
std::vector<u8> read_file(const std::filesystem::path &path);

// The ECMA-130 EDC, bit by bit.
u32 cd_edc(const u8 *data, std::size_t size);

// Deterministic filler bytes.
std::vector<u8> pattern_bytes(std::size_t size, u32 seed);

// One Mode 2 Form 1 raw sector: sync, header with the BCD time of lba + 150,
// subheader, the 2048 user bytes and the EDC (ECC left zero).
std::vector<u8> mode2_form1_sector(u32 lba, const u8 *user_data);
// Every 2048-byte sector of `iso` wrapped as a raw sector.
std::vector<u8> wrap_mode2(const std::vector<u8> &iso);

struct IsoFile {
    std::string directory;  // empty: the root
    std::string name;       // stored upper-case with ";1" appended
    std::vector<u8> data;
};

// A minimal ISO9660 image: volume descriptors at 16 and 17, the root
// directory, one level of directories, then file data.
std::vector<u8> build_iso9660(const std::vector<IsoFile> &files, const std::string &volume_id);

// Byte offset within `image` of the directory record whose identifier
// starts with `name`, or npos.
std::size_t find_record(const std::vector<u8> &image, const std::string &name);

bool tool_available(const char *name);
// Runs a shell command; true on exit status 0.
bool run_command(const std::string &command);

}  // namespace disc_test
