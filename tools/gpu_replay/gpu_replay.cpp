/*
 * Turns a text listing of GPU port words into GPU writes and dumps the resulting VRAM as an image.
 * Reading is kept apart from feeding, so a listing is parsed in full before a word reaches the
 * GPU. The picture is made from a plain VRAM pointer, so the caller initialises the GPU, feeds the
 * words and then fetches that pointer. Reading and writing report failure by returning false with
 * a message filled in.
 */
#include "gpu_replay.h"

#include <fmt/format.h>

#include <cctype>
#include <fstream>

#include "gpu.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

namespace {

std::string trim(const std::string &text) {
    // The two ends close in on each other, so text made only of blanks ends with first equal to
    // last and gives an empty string.
    size_t first = 0, last = text.size();
    while (first < last && std::isspace(static_cast<unsigned char>(text[first]))) ++first;
    while (last > first && std::isspace(static_cast<unsigned char>(text[last - 1]))) --last;
    return text.substr(first, last - first);
}

bool parse_hex_word(const std::string &text, u32 *value) {
    // Eight digits fill 32 bits exactly, so the shift below cannot lose a digit. "1F" gives 1,
    // then 1 << 4 | 15 = 31; a "0x" prefix fails on the x.
    if (text.empty() || text.size() > 8) return false;
    u32 result = 0;
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
        result =
            result << 4 | u32(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10));
    }
    *value = result;
    return true;
}

}  // namespace

bool gpu_replay_read(const std::string &path, std::vector<GpuReplayWord> *words, std::string *message) {
    std::ifstream in(path);
    if (!in) {
        *message = fmt::format("vexilcast: {}: cannot open the replay file", path);
        return false;
    }
    std::string line;
    int line_number = 0;
    while (std::getline(in, line)) {
        ++line_number;
        // The comment is cut before trimming, so a line holding only a comment becomes empty and
        // is skipped, yet still counts in line_number.
        if (const size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        const std::string text = trim(line);
        if (text.empty()) continue;
        const size_t space = text.find_first_of(" \t");
        const std::string port = text.substr(0, space);
        // A port with no operand gives an empty string, which parse_hex_word rejects. Trailing
        // words stay in the operand and fail on the blank between them.
        const std::string operand = space == std::string::npos ? std::string() : trim(text.substr(space));
        GpuReplayWord word{};
        if (port == "GP0")
            word.port = 0;
        else if (port == "GP1")
            word.port = 1;
        else {
            *message = fmt::format("vexilcast: {}:{}: expected GP0 or GP1, got '{}'", path, line_number, port);
            return false;
        }
        if (!parse_hex_word(operand, &word.value)) {
            *message = fmt::format("vexilcast: {}:{}: expected a hexadecimal word of up to 8 digits, got '{}'", path,
                                   line_number, operand);
            return false;
        }
        // Words are appended as they parse, so after a failure the vector still holds those from
        // earlier lines.
        words->push_back(word);
    }
    // getline also stops at the normal end of file; only a real read error sets bad.
    if (in.bad()) {
        *message = fmt::format("vexilcast: {}: read error", path);
        return false;
    }
    return true;
}

void gpu_replay_feed(const std::vector<GpuReplayWord> &words) {
    for (const GpuReplayWord &word : words) {
        if (word.port == 1) {
            gpu_write_gp1(word.value);
        } else {
            gpu_set_gp0_source(0xFFFFFFFFu);
            gpu_write_gp0(word.value);
        }
    }
}

bool gpu_replay_write_png(const std::string &path, const u16 *vram, std::string *message) {
    std::vector<u8> rgb(size_t(GPU_VRAM_WIDTH) * GPU_VRAM_HEIGHT * 3);
    for (size_t i = 0; i < size_t(GPU_VRAM_WIDTH) * GPU_VRAM_HEIGHT; ++i) {
        const u32 p = vram[i];
        const u32 channels[3] = {p & 0x1F, (p >> 5) & 0x1F, (p >> 10) & 0x1F};
        // Copying the top three bits into the low end makes full scale reach 255: 31 gives 248 | 7
        // = 255, and 16 gives 128 | 4 = 132.
        for (int c = 0; c < 3; ++c) rgb[i * 3 + c] = u8((channels[c] << 3) | (channels[c] >> 2));
    }
    if (!stbi_write_png(path.c_str(), GPU_VRAM_WIDTH, GPU_VRAM_HEIGHT, 3, rgb.data(), GPU_VRAM_WIDTH * 3)) {
        *message = fmt::format("vexilcast: {}: cannot write the PNG", path);
        return false;
    }
    return true;
}
