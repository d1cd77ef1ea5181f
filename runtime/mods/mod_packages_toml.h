// The manifest-side rules that read TOML tables; kept apart so that users of
// the package records do not compile the TOML library.
#pragma once

#include <exception>
#include <string>
#include <vector>

#include <toml.hpp>

#include "mod_packages.h"

namespace VexilCastV4 {

// Reads a record's `when_option`/`when_value` pair and `when` table into
// `conditions` (cleared first), each checked against the options of
// `feature`. Throws std::runtime_error with a message that starts with
// `record_name` (toml11's own type error for a value that is not a string).
void read_conditions(const toml::value &table, const std::vector<ModOption> &options, const std::string &feature,
                     ModConditions &conditions, const std::string &record_name);

// The message of a failed read of the file NAME: NAME, ": " and the failure,
// unless the file reader's own message already starts with the name.
std::string file_failure_text(const std::string &name, const std::exception &failure);

}  // namespace VexilCastV4
