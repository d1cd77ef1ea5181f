// PS-X EXE reader: the 2048-byte header and the payload the BIOS copies to
// RAM, checked strictly against the main-RAM windows of the memory map.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "psx_types.h"

namespace VexilCast {

inline constexpr std::size_t PS1_EXE_HEADER_BYTES = 2048;
// Header plus at least one instruction.
inline constexpr std::size_t PS1_EXE_MIN_FILE_BYTES = PS1_EXE_HEADER_BYTES + 4;
inline constexpr u32 PS1_EXE_RAM_WINDOW = 0x800000u;
// The largest file a layout within the RAM window allows (8 MiB RAM mode).
inline constexpr std::size_t PS1_EXE_MAX_FILE_BYTES = PS1_EXE_HEADER_BYTES + PS1_EXE_RAM_WINDOW;

// The header exactly as stored; little-endian words read through word().
struct PS1ExeHeader {
    u8 bytes[PS1_EXE_HEADER_BYTES];

    static constexpr u32 OFF_INITIAL_PC = 0x010;
    static constexpr u32 OFF_INITIAL_GP = 0x014;
    static constexpr u32 OFF_LOAD_ADDRESS = 0x018;
    static constexpr u32 OFF_PAYLOAD_SIZE = 0x01C;
    static constexpr u32 OFF_BSS_ADDRESS = 0x028;
    static constexpr u32 OFF_BSS_SIZE = 0x02C;
    static constexpr u32 OFF_STACK_BASE = 0x030;
    static constexpr u32 OFF_STACK_SIZE = 0x034;
    static constexpr u32 OFF_GUARD_TAG = 0x7E0;
    static constexpr u32 OFF_GUARD_COUNT = 0x7E8;

    u32 word(u32 offset) const {
        return u32(bytes[offset]) | u32(bytes[offset + 1]) << 8 | u32(bytes[offset + 2]) << 16 |
               u32(bytes[offset + 3]) << 24;
    }
    void set_word(u32 offset, u32 value) {
        for (u32 i = 0; i < 4; ++i) bytes[offset + i] = u8(value >> (8 * i));
    }
    bool has_magic() const;

    u32 initial_pc() const { return word(OFF_INITIAL_PC); }
    u32 load_address() const { return word(OFF_LOAD_ADDRESS); }
    u32 payload_size() const { return word(OFF_PAYLOAD_SIZE); }
    u32 bss_address() const { return word(OFF_BSS_ADDRESS); }
    u32 bss_size() const { return word(OFF_BSS_SIZE); }
    u32 stack_base() const { return word(OFF_STACK_BASE); }
    u32 stack_size() const { return word(OFF_STACK_SIZE); }
};
static_assert(sizeof(PS1ExeHeader) == PS1_EXE_HEADER_BYTES);

struct PS1Executable {
    PS1ExeHeader header{};
    std::vector<u8> payload;
    u32 analysis_guard_bytes = 0;

    // Header and layout checks, BSS placement; `message` is overwritten only
    // when something is reported (also the entry-point warning, which passes).
    bool validate(std::string &message) const;
};

class PS1ExeParser {
public:
    static std::optional<PS1Executable> parse_file(const std::filesystem::path &path, std::string &message);
    static std::optional<PS1Executable> parse_buffer(const std::vector<u8> &bytes, std::string &message);
    static bool validate_header(const PS1ExeHeader &header, std::string &message);
};

// Byte count of the analysis guard the header's trailer declares, 0 when
// there is none or the text is too short to hold it.
u32 decode_analysis_guard_bytes(const PS1ExeHeader &header, u32 text_size);

// Bounds the executable to the configured text size; may shorten it.
bool apply_static_analysis_bound(PS1Executable &executable, u32 text_size, std::string &message);

}  // namespace VexilCast
