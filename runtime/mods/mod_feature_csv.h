// Netplay feature lists: for one package, the features a host's plan turns
// on and the option values they use, as tokens separated by ",". A token is
// a feature id, optionally "=" and option assignments joined by "+", each an
// option id, "~" and the value.
#pragma once

#include <string>

#include "mod_packages.h"

namespace VexilCastV4 {

// Splits at the first "="; without one the whole token is the name.
void feat_token_split(const std::string &token, std::string &name, std::string &value);
// True when some token's name equals `feature_id` byte for byte.
bool feat_csv_wants(const char *list, const char *feature_id);
// Applies the assignments of the first token naming the feature with a
// value; later tokens of the same feature are ignored. A failing assignment
// stops the walk and keeps those before it.
bool feat_csv_apply_options(ModPackageManager &manager, const std::string &package_id,
                            const std::string &feature_id, const char *list, std::string *error = nullptr);

}  // namespace VexilCastV4
