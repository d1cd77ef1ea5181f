// game_options.toml: the guest-RAM option fields of the game.
#include <cstdint>
#include <system_error>

#include "config_loader.h"
#include "config_loader_internal.h"
#include "config_paths.h"
#include "config_toml.h"

namespace VexilCastV4 {

using namespace config_detail;

// Reads each [[option]] table into a GameOption, in file order, and checks its size and range on
// the way. An empty path or a file that is not there gives an empty list, so a game without
// options needs no file. A bad entry throws, and no partial list is returned.
std::vector<GameOption> load_game_options(const std::filesystem::path &path) {
    std::vector<GameOption> options;
    if (path.empty()) return options;
    std::error_code ec;
    // A failed existence check, such as one for a folder that may not be read, is treated like a
    // missing file.
    if (!std::filesystem::exists(path, ec) || ec) return options;

    const toml::value doc = parse_toml_file(path, TOML_SMALL_MAX_BYTES);
    if (!has_key(doc, "option")) return options;
    for (const toml::value &entry : toml::find<toml::array>(doc, "option")) {
        GameOption option;
        option.name = toml::find<std::string>(entry, "name");
        option.addr = parse_hex(toml::find<std::string>(entry, "addr"),
                                fmt::format("game_options [[option]] '{}' addr", option.name));
        const toml::integer size = toml::find<toml::integer>(entry, "size");
        if (s32(size) != 1 && s32(size) != 2)
            fail("game_options [[option]] '{}' size must be 1 or 2: {}", option.name, size);
        option.size = s32(size);
        if (has_key(entry, "init_store_pc"))
            option.init_store_pc = parse_hex(toml::find<std::string>(entry, "init_store_pc"),
                                             fmt::format("game_options '{}' init_store_pc", option.name));
        // The presence of max is what gives an option a range; min is read only beside it and
        // defaults to 0. So max = 3 alone means 0 to 3, and max = -1 alone is refused because it
        // lies below that default.
        if (has_key(entry, "max")) {
            option.has_range = true;
            option.max = toml::find<toml::integer>(entry, "max");
            option.min = find_or_default<toml::integer>(entry, "min", 0);
            if (option.max < option.min)
                fail("game_options '{}' max ({}) < min ({})", option.name, option.max, option.min);
            // The values file holds 32-bit values; a wider bound would be cut
            // into a different range without a word.
            for (const s64 bound : {option.min, option.max})
                if (bound < INT32_MIN || bound > INT32_MAX)
                    fail("game_options '{}' range bound {} does not fit in 32 bits", option.name, bound);
        }
        options.push_back(std::move(option));
    }
    return options;
}

}  // namespace VexilCastV4
