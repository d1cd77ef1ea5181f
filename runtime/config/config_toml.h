// Every TOML file we read goes through here: the bytes are checked for valid
// UTF-8 first, because the TOML reader reads past its buffer on some invalid
// sequences inside literal strings.
#pragma once

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include <toml.hpp>

namespace VexilCastV4 {

// Offset of the first byte that does not start a valid UTF-8 sequence
// (overlong forms, surrogates, code points above U+10FFFF, stray or missing
// continuation bytes), or npos when the whole text is valid.
std::size_t utf8_invalid_offset(std::string_view text);

namespace psx_path {

// Thrown for a path whose bytes are not UTF-8; the message shows the path
// with each byte that breaks the check as \xNN.
struct Utf8Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A path's text as stored in state.toml and shown in messages: its bytes,
// which must be UTF-8 (the empty path gives the empty text).
std::string utf8(const std::filesystem::path &path);

}  // namespace psx_path

// Thrown for a file that is not UTF-8; the message names the file and offset.
struct TomlEncodingError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Reads and parses a whole TOML file. Throws TomlEncodingError for invalid
// UTF-8, std::runtime_error when the file cannot be read, and the TOML
// reader's own errors for bad syntax.
toml::value parse_toml_file(const std::filesystem::path &path);

// The same for text already in memory; NAME stands for the file in messages.
// Only this library's own source instantiates the TOML reader's parser, the
// costliest template of all to compile.
toml::value parse_toml_text(std::string_view text, const std::string &name);

}  // namespace VexilCastV4
