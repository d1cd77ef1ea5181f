// The files every TOML reader must refuse, shared by the tests of each kind
// of file: nesting at and past the bound in arrays and in inline tables, a
// file over its size bound, a named pipe, a device and a folder; and long
// lists, comment blocks, many tables and long strings, which load, and one
// inline table and values deep in lists, which load up to their bounds and
// past them are refused before the parse. Each case makes the file at a path and says the reason it must be
// refused with, or how that reason starts (empty: the file loads).
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "config_toml.h"

struct TomlBoundsCase {
    std::string what;
    std::function<void(const std::filesystem::path &)> make;
    std::string reason;
};

// `body` is a file of the kind that loads; the deep value stands above it,
// in the root table, so that its own levels are the whole nesting.
inline std::vector<TomlBoundsCase> toml_bounds_cases(const std::string &body, std::size_t max_bytes) {
    namespace fs = std::filesystem;
    const auto text_file = [](std::string text) {
        return [text = std::move(text)](const fs::path &path) { std::ofstream(path, std::ios::binary) << text; };
    };
    const auto nested = [&](const char *what, std::size_t levels, bool inline_tables) {
        std::string deep = "deep = ";
        if (inline_tables) {
            for (std::size_t i = 1; i < levels; ++i) deep += "{ a = ";
            deep += "{}" + std::string(levels - 1, '}');
        } else {
            deep += std::string(levels, '[') + std::string(levels, ']');
        }
        std::string text = deep + "\n" + body;
        std::string reason;
        if (text.size() > max_bytes)
            reason = "is larger than " + std::to_string(max_bytes) + " bytes";
        else if (levels > VexilCastV4::TOML_MAX_NESTING)
            reason = "is nested deeper than " + std::to_string(VexilCastV4::TOML_MAX_NESTING) + " levels";
        return TomlBoundsCase{std::string(what) + " " + std::to_string(levels), text_file(std::move(text)), reason};
    };
    std::vector<TomlBoundsCase> cases;
    for (const std::size_t levels : {std::size_t(1000), std::size_t(10000), std::size_t(1000000)}) {
        cases.push_back(nested("arrays", levels, false));
        cases.push_back(nested("inline tables", levels, true));
    }
    // Shapes the reader once took the square of their size on, which load;
    // and the two no text can make short, which load up to their bound and
    // past it are refused before the parse with what was too large.
    const auto shaped = [&](std::string what, std::string text, bool loads, std::string too_large) {
        std::string reason;
        if (text.size() > max_bytes)
            reason = "is larger than " + std::to_string(max_bytes) + " bytes";
        else if (!loads)
            reason = "is too large for the TOML reader to read at once: " + too_large;
        return TomlBoundsCase{std::move(what), text_file(std::move(text)), reason};
    };
    const auto list = [](std::size_t count, const std::string &open, const std::string &close,
                         const char *between) {
        std::string text = "deep = [";
        for (std::size_t i = 0; i < count; ++i) text += (i ? between : "") + open + std::to_string(i) + close;
        return text + "]\n";
    };
    for (const std::size_t count : {std::size_t(4000), std::size_t(32000)})
        cases.push_back(
            shaped(std::to_string(count) + " numbers on a line", list(count, "", "", ", ") + body, true, ""));
    for (const std::size_t count : {std::size_t(2000), std::size_t(16000)})
        cases.push_back(shaped(std::to_string(count) + " inline tables on a line",
                               list(count, "{ a = ", " }", ", ") + body, true, ""));
    for (const std::size_t count : {std::size_t(1000), std::size_t(16000)})
        cases.push_back(shaped(std::to_string(count) + " nested arrays on a line",
                               list(count, "[", ", 1]", ", ") + body, true, ""));
    cases.push_back(shaped("32000 numbers a line each", list(32000, "", "", ",\n") + body, true, ""));
    std::string comments = "deep = [\n";
    for (int i = 0; i < 20000; ++i) comments += "# a comment line above the values\n";
    cases.push_back(shaped("20000 comment lines over 20000 values",
                           comments + list(20000, "", "", ", ").substr(8) + body, true, ""));
    for (const std::size_t count : {std::size_t(1000), std::size_t(100000)}) {
        std::string keys = "deep = { ";
        for (std::size_t i = 0; i < count; ++i) keys += "k" + std::to_string(i) + " = " + std::to_string(i) + ", ";
        cases.push_back(shaped("one inline table of " + std::to_string(count) + " keys", keys + "end = 0 }\n" + body,
                               count == 1000, "line 1 holds "));
    }
    for (const std::size_t count : {std::size_t(200), std::size_t(20000)}) {
        const std::string levels(VexilCastV4::TOML_MAX_NESTING - 1, '[');
        std::string deep = list(count, "", "", ",\n");
        deep = "deep = " + levels + deep.substr(7, deep.size() - 8) + std::string(levels.size(), ']') + "\n";
        cases.push_back(shaped(std::to_string(count) + " numbers inside 1000 levels of arrays", deep + body,
                               count == 200, "it holds "));
    }
    for (const std::size_t count : {std::size_t(2000), std::size_t(20000)}) {
        std::string tables = body;
        for (std::size_t i = 0; i < count; ++i) tables += "[[deep]]\nk = " + std::to_string(i) + "\n";
        cases.push_back(shaped(std::to_string(count) + " tables of an array", tables, true, ""));
    }
    for (const std::size_t bytes : {std::size_t(1) << 20, std::size_t(5) << 20})
        cases.push_back(shaped("a string of " + std::to_string(bytes) + " bytes",
                               "deep = \"" + std::string(bytes, 'x') + "\"\n" + body, true, ""));
    cases.push_back({"one byte over the size bound",
                     [body, max_bytes](const fs::path &path) {
                         std::ofstream(path, std::ios::binary) << body;
                         fs::resize_file(path, max_bytes + 1);  // a blank tail, sparse on disk
                     },
                     "is larger than " + std::to_string(max_bytes) + " bytes"});
    cases.push_back({"a named pipe", [](const fs::path &path) { ::mkfifo(path.c_str(), 0600); },
                     "is a named pipe, not a regular file"});
    cases.push_back({"a link to /dev/zero", [](const fs::path &path) { fs::create_symlink("/dev/zero", path); },
                     "is a device, not a regular file"});
    cases.push_back({"a folder", [](const fs::path &path) { fs::create_directory(path); }, "is a folder"});
    return cases;
}
