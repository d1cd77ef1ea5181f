// The files every TOML reader must refuse, shared by the tests of each kind
// of file: nesting at and past the bound in arrays and in inline tables, a
// file over its size bound, a named pipe, a device and a folder. Each case
// makes the file at a path and says the reason it must be refused with
// (empty: the file loads).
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
