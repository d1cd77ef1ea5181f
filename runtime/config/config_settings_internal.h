// Pieces shared by the settings.toml loader and writer.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <toml.hpp>

#include "config_loader.h"

namespace VexilCastV4::settings_detail {

// A TOML basic string: quotes, backslashes and control characters escaped.
std::string toml_quoted(std::string_view text);

// A value as TOML text for a `key = value` line; tables become inline tables.
std::string toml_value_text(const toml::value &value);

// How a read of a settings file ended. Only the file's content (its kind,
// size, encoding, nesting or syntax) makes it refused; a failure of the
// program's own (no memory, no thread, a read the system could not finish)
// leaves it unread, to be kept as it is.
struct SettingsFileRead {
    enum class Outcome { read, refused, unread };
    Outcome outcome = Outcome::read;
    toml::value doc;      // read: the document (an empty table for no file)
    std::string refusal;  // refused: the reason as the user is told it, empty for a syntax error
    std::string said;     // refused: the reader's own line, "<file>: <reason>", when it has one
    std::string failure;  // unread: "<file>: <what failed>"
};
SettingsFileRead read_settings_file(const std::filesystem::path &path);

// The kept keys sorted by where they stood in the file.
std::vector<UserSettingsKey> in_file_order(const toml::value &doc, std::vector<UserSettingsKey> kept);

}  // namespace VexilCastV4::settings_detail
