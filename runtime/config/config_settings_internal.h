// Pieces shared by the settings.toml loader and writer.
#pragma once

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

// The kept keys sorted by where they stood in the file.
std::vector<UserSettingsKey> in_file_order(const toml::value &doc, std::vector<UserSettingsKey> kept);

}  // namespace VexilCastV4::settings_detail
