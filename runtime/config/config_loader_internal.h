// Shared pieces of the game.toml section readers.
#pragma once

#include <array>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <toml.hpp>

#include "config_loader.h"

namespace VexilCastV4 {

// The runtime block of a parsed game.toml; relative paths join `project_root`.
// Throws on the first bad value; messages carry no file path.
RuntimeConfig parse_runtime_block(const toml::value &document, const std::filesystem::path &project_root);

// A required key written as an integer or a float.
double toml_number(const toml::value &table, const std::string &key);

// One [[widescreen.cull.sxy]] table; `used` holds the masked addresses of the
// file's earlier sxy entries and gains this entry's. Messages start with
// `path_text`.
WidescreenSxyCullSite parse_sxy_cull_site(const toml::value &table, const std::string &path_text,
                                          std::set<word> &used);

// [[draw_distance.clamp]] and [[mod_immediate.sites]] of a parsed game.toml,
// in file order; messages start with `config_path`. Throw on the first bad entry.
std::vector<DrawDistanceClampSite> parse_draw_distance_clamps(const toml::value &root,
                                                              const std::filesystem::path &config_path);
std::vector<ModImmediateSite> parse_mod_immediate_sites(const toml::value &root,
                                                        const std::filesystem::path &config_path);

}  // namespace VexilCastV4

namespace VexilCastV4::config_detail {

struct LoadContext {
    const toml::value &doc;
    std::filesystem::path config_path;
    std::filesystem::path project_root;
    std::string path_text;  // config_path for messages
    std::string exe_text;   // [game] exe (or rom) as written
};

template <typename... Args>
[[noreturn]] void fail(fmt::format_string<Args...> format, Args &&...args) {
    throw std::runtime_error(fmt::format(format, std::forward<Args>(args)...));
}

// Throws the TOML library's type error when `table` is not a table.
bool has_key(const toml::value &table, const std::string &key);

// Optional keys: a missing key yields the default, a present one must have the
// right TOML type.
template <typename T>
T find_or_default(const toml::value &table, const std::string &key, T fallback) {
    if (!has_key(table, key)) return fallback;
    return toml::find<T>(table, key);
}

// A path the file gives under `key`, resolved against the project root and
// used whole; one the system cannot take whole is refused with its key and
// reason (a configuration error).
std::filesystem::path resolve_config_path(const LoadContext &ctx, const std::string &text, std::string_view key);
// The same refusal for a path already resolved; `file` may be empty.
void check_config_path(std::string_view file, std::string_view key, const std::filesystem::path &path);

// An optional array of hex strings, each through parse_hex with `field`.
std::vector<word> read_hex_list(const toml::value &table, const std::string &key, const std::string &field);

// The `required_disc_*` lists of [game].
std::vector<std::string> read_disc_hash_list(const toml::value &game, const std::string &key);

std::string ascii_lower(std::string text);

// Readers bound to the widescreen tables; messages as the sections quote them.
void read_cull_hex_list(const toml::value &cull, const std::string &key, std::vector<word> &words);
void read_cone_hex_triple(const LoadContext &ctx, const toml::value &cone, const std::string &key,
                          std::array<word, 3> &words);
void read_cone_int_triple(const LoadContext &ctx, const toml::value &cone, const std::string &key,
                          std::array<word, 3> &words);
int read_cone_site_reg(const LoadContext &ctx, const toml::value &site, const std::string &key, int fallback);
word read_bg2d_positive(const toml::value &bg2d, const std::string &key, word fallback);
word read_bg2d_hex(const toml::value &bg2d, const std::string &key);

void read_game_section(LoadContext &ctx, GameConfig &cfg);
void read_netplay_section(LoadContext &ctx, GameConfig &cfg);
void read_recompiler_section(LoadContext &ctx, GameConfig &cfg);
void read_codegen_lists(LoadContext &ctx, GameConfig &cfg);
// [widescreen] with [widescreen.cull] and its aspect cone.
void read_widescreen_section(LoadContext &ctx, GameConfig &cfg);

}  // namespace VexilCastV4::config_detail
