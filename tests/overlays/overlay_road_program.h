// The test overlay of the compile road: two guest functions of the subset the
// test toolchain translates (ALU, shifts, loads, stores, branches, MULT/DIV),
// what they compute, and the command the start-up worker builds for the
// staged toolchain. Shared by the road test and its benchmark.
#pragma once

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "memory.h"
#include "mips_asm.h"
#include "psx_memory.h"
#include "psx_types.h"

namespace overlay_road {

inline constexpr u32 OVL = 0x80120000u;
inline constexpr u32 MIX = OVL, MULDIV = OVL + 0x80;
inline constexpr u32 DATA = 0x80140000u, OUT = 0x80141000u;
inline constexpr u32 OVL_BYTES = 0x200;
inline constexpr u32 V0 = 2, V1 = 3, A0 = 4, A1 = 5, A2 = 6, T0 = 8, T1 = 9, RA = 31;

inline void put(u32 address, const std::vector<u32> &words) {
    std::memcpy(memory_get_ram_ptr() + (address & g_psx_ram_mask), words.data(), words.size() * 4);
}

inline u32 data_word(u32 i) { return 0x9E3779B9u * (i + 1); }

// mix(words, n, out): v = 0; each word: v += w, v ^= v << 3; *out = v.
// muldiv(a, b): v = lo(a * b); r = b ? v % b : 0; v - (v >> 5) + r.
// The other code at the same entries subtracts in mix and adds in muldiv.
inline std::vector<u32> mix_code(bool other = false) {
    using namespace mips;
    return {or_(V0, 0, 0), beq(A1, 0, 8), nop(), lw(T0, 0, A0), other ? subu(V0, V0, T0) : addu(V0, V0, T0),
            sll(T1, V0, 3), xor_(V0, V0, T1), addiu(A1, A1, -1), bne(A1, 0, -6), addiu(A0, A0, 4), sw(V0, 0, A2),
            jr(RA), nop()};
}

inline std::vector<u32> muldiv_code(bool other = false) {
    using namespace mips;
    return {mult(A0, A1), mflo(V0), beq(A1, 0, 3), addu(V1, 0, 0), divu(V0, A1), mfhi(V1), srl(T0, V0, 5),
            other ? addu(V0, V0, T0) : subu(V0, V0, T0), addu(V0, V0, V1), jr(RA), nop()};
}

inline void load_overlay() {
    put(MIX, mix_code());
    put(MULDIV, muldiv_code());
    std::vector<u32> data(16);
    for (u32 i = 0; i < 16; ++i) data[i] = data_word(i);
    put(DATA, data);
}

inline u32 mix_expected(u32 n, bool other = false) {
    u32 v = 0;
    for (u32 i = 0; i < n; ++i) {
        v = other ? v - data_word(i) : v + data_word(i);
        v ^= v << 3;
    }
    return v;
}

inline u32 muldiv_expected(u32 a, u32 b, bool other = false) {
    const u32 v = u32(s64(s32(a)) * s64(s32(b)));
    const u32 r = b ? v % b : 0;
    return (other ? v + (v >> 5) : v - (v >> 5)) + r;
}

// The worker's built command for the gcc tier, as an argument vector.
inline std::vector<std::string> toolchain_command(const std::filesystem::path &toolchain, const std::string &captures,
                                                  const std::filesystem::path &game_toml,
                                                  const std::filesystem::path &cache) {
    std::string cc;
    std::ifstream in(toolchain / "compiler.txt");
    std::getline(in, cc);
    return {(toolchain / "python" / "python").string(), (toolchain / "compile_overlays.py").string(),
            "--captures", captures, "--game-toml", game_toml.string(), "--recompiler",
            (toolchain / "vexilcast-game").string(), "--runtime-include", (toolchain / "include").string(),
            "--project-root", toolchain.string(), "--out-dir", cache.string(), "--compiler", "gcc", "--gcc", cc};
}

}  // namespace overlay_road
