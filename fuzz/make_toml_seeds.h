// The long shapes the TOML reader was built to read in time, as seeds for
// every target that reads a TOML file, made from each target's committed
// seeds: a line of 4 KB, 2,000 comment lines over the values, and a list
// nested as deep as a file may nest.
#pragma once

#include <filesystem>
#include <string>

// Writes <out>/<target>/long_line.toml, comments.toml and nested.toml for
// each TOML target, from the largest committed seed in <corpus>/<target> that
// is read unrefused. False, with the reason, when a shape could not be made
// as it must be (too large for a fuzz input, refused, not as deep as the bound).
bool make_toml_seeds(const std::filesystem::path &out, const std::filesystem::path &corpus, std::string *error);
