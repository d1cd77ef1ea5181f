// config.yaml in the pack's root: a small line subset of YAML, read by hand
// so that everything outside it becomes a note instead of a failed pack.
#include <algorithm>
#include <fstream>
#include <string>
#include <system_error>

#include "duck_texture_pack.h"

namespace fs = std::filesystem;

namespace duck_pack {

namespace {

// Reads config.yaml line by line and turns it into config fields, cache limits and extra catalogue
// entries. read_config splits each line at its first colon, sends unindented keys to set_option
// and indented lines under Aliases to add_alias, which may take one more line from the same
// stream. Bad lines become notes and reading goes on. The pack's root, replacements folder and
// real root must be set beforehand, and the catalogue filled, because an alias yields to a name
// already present.
constexpr u64 kMaxConfigBytes = 1048576;
constexpr std::size_t kMaxLine = 4096;
constexpr u32 kMaxHashCacheEntries = 4096;
constexpr u32 kMaxBudgetMiB = 64;

// The result is a view into the argument, so it lives only as long as that text; blank text gives
// an empty view.
std::string_view trim(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// Text inside matching quotes comes back as it stands, so a " #" there is kept. Unquoted text ends
// at the first " #": "4 # four" gives "4", while "a#b" stays whole.
std::string_view unquote(std::string_view text) {
    std::string_view t = trim(text);
    if (t.size() >= 2 && (t.front() == '\'' || t.front() == '"') && t.back() == t.front())
        return t.substr(1, t.size() - 2);
    if (const std::size_t comment = t.find(" #"); comment != std::string_view::npos) return trim(t.substr(0, comment));
    return t;
}

// Folds ASCII letters by hand, so the locale plays no part; other words return false and leave
// `value` untouched.
bool boolean(std::string_view text, u8 &value) {
    std::string lower(text);
    for (char &c : lower)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (lower == "true" || lower == "1" || lower == "yes" || lower == "on") {
        value = 1;
        return true;
    }
    if (lower == "false" || lower == "0" || lower == "no" || lower == "off") {
        value = 0;
        return true;
    }
    return false;
}

// Pairs a key with the config field it sets through a member pointer, so set_option can treat the
// options of one type alike.
struct U16Option {
    std::string_view key;
    u16 DuckTexturePackConfig::*field;
};

struct BoolOption {
    std::string_view key;
    u8 DuckTexturePackConfig::*field;
};

constexpr U16Option kU16Options[] = {
    {"MaxVRAMWriteSplits", &DuckTexturePackConfig::MaxVRAMWriteSplits},
    {"MaxVRAMWriteCoalesceWidth", &DuckTexturePackConfig::MaxVRAMWriteCoalesceWidth},
    {"MaxVRAMWriteCoalesceHeight", &DuckTexturePackConfig::MaxVRAMWriteCoalesceHeight},
    {"DumpTextureWidthThreshold", &DuckTexturePackConfig::DumpTextureWidthThreshold},
    {"DumpTextureHeightThreshold", &DuckTexturePackConfig::DumpTextureHeightThreshold},
    {"DumpVRAMWriteWidthThreshold", &DuckTexturePackConfig::DumpVRAMWriteWidthThreshold},
    {"DumpVRAMWriteHeightThreshold", &DuckTexturePackConfig::DumpVRAMWriteHeightThreshold},
};

constexpr BoolOption kBoolOptions[] = {
    {"DumpTexturePages", &DuckTexturePackConfig::DumpTexturePages},
    {"DumpFullTexturePages", &DuckTexturePackConfig::DumpFullTexturePages},
    {"DumpTextureForceAlphaChannel", &DuckTexturePackConfig::DumpTextureForceAlphaChannel},
    {"DumpVRAMWriteForceAlphaChannel", &DuckTexturePackConfig::DumpVRAMWriteForceAlphaChannel},
    {"DumpC16Textures", &DuckTexturePackConfig::DumpC16Textures},
    {"ReducePaletteRange", &DuckTexturePackConfig::ReducePaletteRange},
    {"ConvertCopiesToWrites", &DuckTexturePackConfig::ConvertCopiesToWrites},
    {"ReplacementScaleLinearFilter", &DuckTexturePackConfig::ReplacementScaleLinearFilter},
};

// A top-level option line; false for a key no table holds.
bool set_option(DuckTexturePack &pack, std::string_view key, std::string_view value) {
    for (const U16Option &option : kU16Options) {
        if (key != option.key) continue;
        if (!number(value, pack.config.*option.field))
            note(pack, "invalid config.yaml integer: " + std::string(key));
        // A known key returns true even when its value is bad; otherwise read_config would add a
        // second note calling the option unsupported.
        return true;
    }
    for (const BoolOption &option : kBoolOptions) {
        if (key != option.key) continue;
        if (!boolean(value, pack.config.*option.field))
            note(pack, "invalid config.yaml boolean: " + std::string(key));
        return true;
    }
    // These three limits live in the pack itself, not in DuckTexturePackConfig, so the tables
    // cannot reach them.
    const bool entries = key == "MaxHashCacheEntries", snapshots = key == "MaxHashCacheVRAMUsageMB",
               decodes = key == "MaxReplacementCacheVRAMUsage";
    if (!entries && !snapshots && !decodes) return false;
    u32 limit = 0;
    // Parsed into a local, so a bad number leaves the pack's limit as it was.
    if (!number(value, limit)) {
        note(pack, "invalid config.yaml cache limit: " + std::string(key));
        return true;
    }
    // Larger values are lowered without a note: 5000 entries become 4096, and 200 MiB become 64
    // MiB, stored as 67108864 bytes.
    if (entries)
        pack.hash_cache_entries = std::min(limit, kMaxHashCacheEntries);
    else
        (snapshots ? pack.snapshot_budget_bytes : pack.decode_budget) = u64(std::min(limit, kMaxBudgetMiB)) << 20;
    return true;
}

// On Linux a drive letter or a "\\" share is an ordinary file name to the
// path library, so those are refused by their text.
bool windows_rooted(std::string_view path) {
    if (path.size() >= 2 && path[1] == ':' && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')))
        return true;
    return path.starts_with("//") || path.starts_with("\\\\");
}

// Checks the text and its parts only and follows no links; add_alias does that later through
// inside_pack. The ".." test is per part, so "a..b.png" passes it and "a/../b.png" does not.
bool acceptable_alias_path(std::string_view text, fs::path &path) {
    if (text.empty() || windows_rooted(text)) return false;
    path = fs::path(text);
    if (path.has_root_name() || path.has_root_directory()) return false;
    for (const fs::path &part : path)
        if (part == "..") return false;
    return image_extension(path);
}

bool is_block_marker(std::string_view value) {
    return value == "|" || value == "|-" || value == ">" || value == ">-";
}

void add_alias(DuckTexturePack &pack, std::string_view key, std::string_view value, std::ifstream &in) {
    DuckTextureKey parsed{};
    if (!duck_texture_parse_name(std::string(key).c_str(), &parsed)) {
        note(pack, "invalid alias key");
        return;
    }
    // Declared outside the branch because `value` may become a view into it and is used further
    // down.
    std::string block_line;
    if (is_block_marker(value)) {
        const bool read = static_cast<bool>(std::getline(in, block_line));
        // A blank line gives npos, which passes the indent test and is then refused as an empty
        // path.
        const std::size_t indent = block_line.find_first_not_of(" \t");
        if (!read || indent < 4) {
            note(pack, "unsupported alias block");
            return;
        }
        value = trim(block_line);
    }
    fs::path path;
    if (!acceptable_alias_path(value, path)) {
        note(pack, "unsupported alias path");
        return;
    }
    const fs::path full = pack.replacements_dir / path;
    std::error_code ec;
    if (!fs::is_regular_file(full, ec) || ec) {
        note(pack, "alias target missing");
        return;
    }
    if (!inside_pack(pack, full)) {
        note(pack, "alias link leaves the pack folder");
        return;
    }
    // Compared under the canonical name. An entry already catalogued wins, and the alias is
    // dropped without a note.
    if (pack.stem_index.count(stem(parsed))) return;
    add_entry(pack, parsed, full);
}

}  // namespace

void read_config(DuckTexturePack &pack) {
    const fs::path path = fs::path(pack.root) / "config.yaml";
    std::error_code ec;
    // A pack without config.yaml is normal and keeps its defaults, so there is no note.
    if (!fs::exists(path, ec) || ec) return;
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec || size > kMaxConfigBytes) {
        note(pack, "config.yaml exceeds 1 MiB");
        return;
    }
    std::ifstream in(path);
    bool in_aliases = false;
    std::string line;
    while (std::getline(in, line)) {
        const std::string_view t = trim(line);
        if (t.empty() || t.front() == '#') continue;
        // Tested after blank and comment lines are skipped, so a long comment costs no note.
        if (line.size() > kMaxLine) {
            note(pack, "oversized config.yaml line");
            continue;
        }
        // The first colon splits, so later ones stay in the value: "a: b:c" gives "b:c".
        const std::size_t colon = t.find(':');
        if (colon == std::string_view::npos) {
            note(pack, "unsupported config.yaml syntax");
            continue;
        }
        // Both are views into `line`; add_alias must read its block line into a string of its own
        // or they would dangle.
        const std::string_view key = unquote(t.substr(0, colon)), value = unquote(t.substr(colon + 1));
        // Indentation is read from the raw line, since `t` has lost it.
        if (line.front() == ' ' || line.front() == '\t') {
            if (in_aliases)
                add_alias(pack, key, value, in);
            else
                note(pack, "unsupported nested config.yaml option: " + std::string(key));
            continue;
        }
        // Any unindented key ends the alias section, unless it is Aliases again.
        in_aliases = key == "Aliases";
        if (in_aliases) continue;
        if (!set_option(pack, key, value)) note(pack, "unsupported config.yaml option: " + std::string(key));
    }
}

}  // namespace duck_pack
