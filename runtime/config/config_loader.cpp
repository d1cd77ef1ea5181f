/*
 * Turns game.toml into a GameConfig and holds the small value readers for its sections.
 * load_game_config settles the file's path and project root, parses the document once, then runs
 * the section readers in turn, each filling its part of the same result. The first problem throws,
 * so a caller gets a complete configuration or none. Most helpers treat a missing key as a
 * fallback or an empty list, but the cone triples must be present.
 */
#include "config_loader.h"
#include "psx_hex.h"

#include <cctype>
#include <stdexcept>
#include <system_error>

#include "config_loader_internal.h"
#include "config_paths.h"
#include "config_toml.h"
#include "plat_path.h"

namespace VexilCastV4 {

namespace config_detail {

bool has_key(const toml::value &table, const std::string &key) { return table.contains(key); }

// An empty problem text means the path is usable. Without a file name the message starts at the
// key.
void check_config_path(std::string_view file, std::string_view key, const std::filesystem::path &path) {
    const std::string problem = plat_path_problem(path.native());
    if (problem.empty()) return;
    if (file.empty()) fail("{} {}: {}", key, path_to_utf8(path), problem);
    fail("{}: {} {}: {}", file, key, path_to_utf8(path), problem);
}

// The check runs on the resolved path, not on the text as written, so the error shows the path
// that would be used.
std::filesystem::path resolve_config_path(const LoadContext &ctx, const std::string &text, std::string_view key) {
    std::filesystem::path path = resolve_path(ctx.project_root, path_from_utf8(text));
    check_config_path(ctx.path_text, key, path);
    return path;
}

// A missing key gives an empty list, while one bad entry ends the load. The error names the field
// and the text but not the entry's position.
std::vector<word> read_hex_list(const toml::value &table, const std::string &key, const std::string &field) {
    std::vector<word> words;
    if (!has_key(table, key)) return words;
    for (const std::string &text : toml::find<std::vector<std::string>>(table, key)) words.push_back(parse_hex(text, field));
    return words;
}

std::string ascii_lower(std::string text) {
    for (char &c : text)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return text;
}

// Leaving the key out is the only way to ask for no hashes, since an empty list is refused.
std::vector<std::string> read_disc_hash_list(const toml::value &game, const std::string &key) {
    std::vector<std::string> hashes;
    if (!has_key(game, key)) return hashes;
    hashes = toml::find<std::vector<std::string>>(game, key);
    if (hashes.empty()) fail("game.{} must not be empty", key);
    for (std::string &hash : hashes) {
        bool ok = hash.size() == 64;
        // The unsigned char matters: isxdigit is undefined for the negative values a plain char
        // can hold.
        for (unsigned char c : hash) ok = ok && std::isxdigit(c);
        if (!ok) fail("game.{} requires 64 hexadecimal characters per hash", key);
        // Stored in lower case, so hashes that differ only in letter case come out equal.
        hash = ascii_lower(hash);
    }
    return hashes;
}

// Appends rather than replaces, so several keys can feed one list; repeats and order are kept.
void read_cull_hex_list(const toml::value &cull, const std::string &key, std::vector<word> &words) {
    const std::vector<word> read = read_hex_list(cull, key, "widescreen.cull." + key);
    words.insert(words.end(), read.begin(), read.end());
}

// The key is required: toml::find throws when it is missing. The count is tested before anything
// is written to the output.
void read_cone_hex_triple(const LoadContext &ctx, const toml::value &cone, const std::string &key,
                          std::array<word, 3> &words) {
    const auto texts = toml::find<std::vector<std::string>>(cone, key);
    if (texts.size() != 3)
        fail("{}: [widescreen.cull.aspect_cone] {} must contain exactly three values", ctx.path_text, key);
    for (std::size_t i = 0; i < 3; ++i) words[i] = parse_hex(texts[i], "widescreen.cull.aspect_cone." + key);
}

void read_cone_int_triple(const LoadContext &ctx, const toml::value &cone, const std::string &key,
                          std::array<word, 3> &words) {
    const auto values = toml::find<std::vector<toml::integer>>(cone, key);
    if (values.size() != 3)
        fail("{}: [widescreen.cull.aspect_cone] {} must contain exactly three values", ctx.path_text, key);
    for (std::size_t i = 0; i < 3; ++i) {
        // Tested before the cast, which would turn -1 into 4294967295.
        if (values[i] < 0)
            fail("{}: [widescreen.cull.aspect_cone] {} values must be non-negative", ctx.path_text, key);
        words[i] = word(values[i]);
    }
}

// Register 0 is a valid answer. The fallback is returned without the range test.
int read_cone_site_reg(const LoadContext &ctx, const toml::value &site, const std::string &key, int fallback) {
    if (!has_key(site, key)) return fallback;
    const toml::integer reg = toml::find<toml::integer>(site, key);
    if (reg < 0 || reg > 31)
        fail("{}: [[widescreen.cull.aspect_cone.sites]] {} must be in [0, 31]", ctx.path_text, key);
    return int(reg);
}

word read_bg2d_positive(const toml::value &bg2d, const std::string &key, word fallback) {
    if (!has_key(bg2d, key)) return fallback;
    const toml::integer value = toml::find<toml::integer>(bg2d, key);
    // TOML integers have 64 bits, so the range is tested before narrowing; 4294967296 would
    // otherwise become 0.
    if (value < 1 || value > 0xFFFFFFFFll) fail("widescreen.bg2d.{} must be a positive 32-bit integer", key);
    return word(value);
}

// A missing key and a written "0" both give 0, so callers can't tell them apart.
word read_bg2d_hex(const toml::value &bg2d, const std::string &key) {
    if (!has_key(bg2d, key)) return 0;
    return parse_hex(toml::find<std::string>(bg2d, key), "widescreen.bg2d." + key);
}

}  // namespace config_detail

using namespace config_detail;

// Reads base 16 with or without the 0x prefix, so "10" is sixteen. Blanks may surround the number
// and one sign may precede it.
word parse_hex(std::string_view text, std::string_view field) {
    // fail throws, so this never returns; the word return type just lets callers write return
    // bad(...).
    auto bad = [&](std::string_view reason) -> word {
        fail("config field '{}': expected hex string, got '{}' ({})", field, text, reason);
    };
    auto is_blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };

    std::size_t pos = 0;
    while (pos < text.size() && is_blank(text[pos])) ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
    // The prefix is skipped only when a digit follows. A bare "0x" is read as the digit 0 and then
    // refused for its trailing "x". The | 0x20 also accepts "X".
    if (pos + 2 < text.size() && text[pos] == '0' && (text[pos + 1] | 0x20) == 'x' && psx_hex_digit(text[pos + 2]) >= 0)
        pos += 2;
    const std::size_t first_digit = pos;
    u64 value = 0;
    for (; pos < text.size() && psx_hex_digit(text[pos]) >= 0; ++pos) {
        value = value * 16 + u64(psx_hex_digit(text[pos]));
        // Testing after each digit keeps the 64-bit value from overflowing on long input.
        // "100000000" fails at its ninth digit, while extra leading zeros do no harm.
        if (value > 0xFFFFFFFFull) return bad("stoul");
    }
    // Catches empty text, blanks alone and a lone sign.
    if (pos == first_digit) return bad("stoul");
    // A stray character would silently truncate the address; only blanks may follow.
    while (pos < text.size() && is_blank(text[pos])) ++pos;
    if (pos != text.size()) return bad("trailing text");
    const word magnitude = word(value);
    // A minus sign wraps modulo 2^32: "-4" gives 0xFFFFFFFC.
    return negative ? word(0u - magnitude) : magnitude;
}

// TOML keeps 1 and 1.0 as different types, so an integer is converted here; toml::get<double>
// would throw on it.
double toml_number(const toml::value &table, const std::string &key) {
    const toml::value &value = toml::find(table, key);
    if (value.is_integer()) return double(value.as_integer());
    return toml::get<double>(value);
}

GameConfig load_game_config(const std::filesystem::path &path) {
    GameConfig cfg;
    // Made absolute first, since the project root search and the error texts both use this path.
    cfg.config_path = make_absolute_path(path);
    const std::string path_text = path_to_utf8(cfg.config_path);
    if (const std::string problem = plat_path_problem(path_text); !problem.empty()) fail("{}: {}", path_text, problem);
    std::error_code ec;
    // With the error_code form, a lookup that fails is reported as not found instead of throwing a
    // filesystem error.
    if (!std::filesystem::exists(cfg.config_path, ec)) fail("game config not found: {}", path_text);
    cfg.project_root = find_project_root(cfg.config_path);

    toml::value doc;
    // Only syntax errors are reworded to name the file; other exceptions pass through as they are.
    try {
        doc = parse_toml_file(cfg.config_path, TOML_GAME_MAX_BYTES);
    } catch (const toml::syntax_error &e) {
        fail("TOML syntax error in {}: {}", path_text, e.what());
    }

    LoadContext ctx{doc, cfg.config_path, cfg.project_root, path_text, {}};
    read_game_section(ctx, cfg);
    read_netplay_section(ctx, cfg);
    // These two tests precede the section reader so that a missing block or seeds key gives an
    // error naming the file.
    if (!has_key(doc, "recompiler")) fail("{}: missing [recompiler] block", path_text);
    if (!has_key(toml::find(doc, "recompiler"), "seeds")) fail("{}: [recompiler] missing 'seeds' field", path_text);
    read_recompiler_section(ctx, cfg);
    read_codegen_lists(ctx, cfg);
    read_widescreen_section(ctx, cfg);
    cfg.runtime = parse_runtime_block(doc, cfg.project_root);
    cfg.draw_distance_clamps = parse_draw_distance_clamps(doc, cfg.config_path);
    // Presence alone ends the load, even for an empty table.
    if (has_key(doc, "quality"))
        fail("{}: [quality.*] graphics presets are no longer supported; delete the [quality] tables (the title's "
             "[video] keys are its only look, and players adjust it through the built-in CRT Filter and Image "
             "Filtering mods, docs/config_schema.md)",
             path_text);
    cfg.mod_immediate_sites = parse_mod_immediate_sites(doc, cfg.config_path);
    return cfg;
}

}  // namespace VexilCastV4
