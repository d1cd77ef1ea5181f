// A netplay host's feature list for one package, as a peer sends it: the
// feature id before the first line feed, the list after it. Reading never
// fails loudly, and a list that does not name the feature with options
// changes nothing.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mod_netplay.h"
#include "mod_packages.h"
#include "mod_selection_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string input(reinterpret_cast<const char *>(data), size);
    const std::size_t split = input.find('\n');
    const std::string feature = split == std::string::npos ? "a" : input.substr(0, split);
    const std::string list = split == std::string::npos ? input : input.substr(split + 1);
    // The texts cross as NUL-terminated: a NUL ends the list early.
    const char *text = list.c_str();
    VexilCastV4::ModPackageManager manager{std::filesystem::path()};
    mod_selection_util::add(manager.catalog, mod_selection_util::feature_list_package("fz.pkg"));
    const bool wanted = VexilCastV4::feat_csv_wants(text, feature.c_str());
    std::string error;
    const bool applied = VexilCastV4::feat_csv_apply_options(manager, "fz.pkg", feature, text, &error);
    if (!applied && error.empty()) std::abort();
    if (!wanted && (!applied || !manager.selections.empty())) std::abort();
    std::string name, value;
    VexilCastV4::feat_token_split(list, name, value);
    if (name.size() + (list.find('=') == std::string::npos ? 0 : 1 + value.size()) != list.size()) std::abort();
    return 0;
}
