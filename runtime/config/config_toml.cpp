#include "config_toml.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include <fmt/format.h>

#include "config_paths.h"

namespace VexilCastV4 {

std::size_t utf8_invalid_offset(std::string_view text) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
    const std::size_t size = text.size();
    std::size_t i = 0;
    while (i < size) {
        const unsigned char lead = bytes[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;   // overlong
            if (lead == 0xED) high = 0x9F;  // surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;   // overlong
            if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
        } else {
            return i;
        }
        for (std::size_t k = 1; k < length; ++k) {
            if (i + k >= size) return i;  // cut short by the end
            const unsigned char c = bytes[i + k];
            if (k == 1 ? (c < low || c > high) : (c < 0x80 || c > 0xBF)) return i;
        }
        i += length;
    }
    return std::string_view::npos;
}

namespace psx_path {

std::string utf8(const std::filesystem::path &path) {
    const std::string &bytes = path.native();
    if (utf8_invalid_offset(bytes) == std::string_view::npos) return bytes;
    std::string shown;
    std::string_view rest = bytes;
    while (!rest.empty()) {
        const std::size_t bad = utf8_invalid_offset(rest);
        if (bad == std::string_view::npos) {
            shown += rest;
            break;
        }
        shown += rest.substr(0, bad);
        shown += fmt::format("\\x{:02X}", static_cast<unsigned char>(rest[bad]));
        rest.remove_prefix(bad + 1);
    }
    throw Utf8Error(fmt::format("{}: path is not valid UTF-8", shown));
}

}  // namespace psx_path

toml::value parse_toml_file(const std::filesystem::path &path) {
    const std::string name = path_to_utf8(path);
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(fmt::format("{}: cannot be read", name));
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) throw std::runtime_error(fmt::format("{}: cannot be read", name));
    return parse_toml_text(text, name);
}

toml::value parse_toml_text(std::string_view text, const std::string &name) {
    const std::size_t bad = utf8_invalid_offset(text);
    if (bad != std::string_view::npos)
        throw TomlEncodingError(
            fmt::format("{}: invalid UTF-8 at byte offset {} (TOML files must be UTF-8)", name, bad));
    std::istringstream stream{std::string(text)};
    return toml::parse(stream, name);
}

}  // namespace VexilCastV4
