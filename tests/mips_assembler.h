// Instruction words from the MIPS cross assembler, so that tests check real
// encodings rather than words worked out by hand.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "child_guard.h"
#include "psx_types.h"

namespace vx_mips_as {

// One word per line of `lines` (noreorder, noat), assembled in one run in
// `scratch`; nothing when the toolchain is missing or refuses a line.
inline std::optional<std::vector<u32>> assemble(const std::vector<std::string> &lines,
                                                const std::filesystem::path &scratch) {
    if (guarded_system("command -v mipsel-linux-gnu-as >/dev/null 2>&1") != 0 ||
        guarded_system("command -v mipsel-linux-gnu-objcopy >/dev/null 2>&1") != 0)
        return std::nullopt;
    const std::filesystem::path source = scratch / "snippet.s", object = scratch / "snippet.o",
                                image = scratch / "snippet.bin";
    {
        std::ofstream out(source);
        out << ".set noreorder\n.set noat\n";
        for (const std::string &line : lines) out << line << "\n";
    }
    const std::string as = "mipsel-linux-gnu-as -march=r3000 -EL -o " + object.string() + " " + source.string();
    const std::string copy = "mipsel-linux-gnu-objcopy -O binary -j .text " + object.string() + " " + image.string();
    if (guarded_system(as) != 0 || guarded_system(copy) != 0) return std::nullopt;
    std::ifstream in(image, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (bytes.size() < lines.size() * 4) return std::nullopt;
    std::vector<u32> words(lines.size());
    for (std::size_t i = 0; i < words.size(); ++i)
        for (int b = 0; b < 4; ++b) words[i] |= u32(u8(bytes[i * 4 + b])) << (8 * b);
    return words;
}

}  // namespace vx_mips_as
