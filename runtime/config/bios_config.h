// A BIOS profile: one BIOS image described for the code generator.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "psx_types.h"

namespace VexilCastV4 {

struct BiosVectorTable {
    u32 ram_addr = 0;
    s32 index_reg = 0;
    u32 table_rom_addr = 0;
    s32 table_count = 0;
    u32 table_ram_addr = 0;
};

struct BiosAlias {
    u32 ram_addr = 0;
    u32 target_key = 0;
};

struct BiosAddressCopy {
    std::string name;
    u32 rom_lo = 0;
    u32 rom_hi = 0;
    u32 ram_lo = 0;
    u32 runtime_base = 0;
    bool dispatch_from_ram = false;
    bool kernel_bless = false;
};

enum class BiosInstallResume : u32 { Jalr = 0, Fallthrough = 1, None = 2 };

struct BiosInstallSlot {
    u32 ram_addr = 0;
    u32 len = 0x10;
    BiosInstallResume resume = BiosInstallResume::Jalr;
};

struct BiosConfig {
    std::filesystem::path config_path;
    std::filesystem::path project_root;
    std::string name;
    std::string id;
    std::filesystem::path rom;
    u32 load_address = 0;
    u32 entry_pc = 0;
    u32 text_size = 0;
    std::string sha256;
    bool redistributable = false;
    std::filesystem::path seeds;
    std::filesystem::path out_dir;
    bool strict = true;
    std::string out_stem;
    std::vector<BiosVectorTable> bios_vectors;
    std::vector<BiosAlias> bios_aliases;
    std::vector<BiosAddressCopy> copies;
    std::vector<BiosInstallSlot> install_slots;
    u32 shell_entry_phys = 0;
    u32 deliver_event_ret = 0;
};

// Reads a BIOS profile; throws std::runtime_error naming the file on the
// first problem (TOML type and missing-key errors pass through).
BiosConfig load_bios_config(const std::filesystem::path &path);

}  // namespace VexilCastV4
