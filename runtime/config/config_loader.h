// game.toml: the game's own configuration, read once at start-up into
// GameConfig. Every problem ends the load with a std::runtime_error (or the
// TOML library's own error for a missing key or a wrong type).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <toml.hpp>

#include "psx_types.h"

namespace VexilCastV4 {

using word = u32;

// One replacement of a guest instruction word.
struct RecompilerPatch {
    std::string id;
    word address = 0;  // as written (KUSEG, KSEG0 or KSEG1 form)
    word expected = 0;
    word replacement = 0;
    std::string note;
};

struct GameConfig {
    std::filesystem::path config_path;
    std::filesystem::path project_root;

    // [game]
    std::string name;
    std::string id;
    std::string region;
    s32 players = 0;
    std::filesystem::path exe_path;
    word load_address = 0;
    word entry_pc = 0;
    word text_size = 0;
    word stack_base = 0;
    std::vector<std::filesystem::path> discs;
    std::vector<std::string> disc_serials;
    bool has_disc_crc = false;
    word disc_crc = 0;
    std::string disc_sha1;
    std::vector<std::string> required_disc_sha256;
    std::vector<std::string> required_disc_fps;

    // [recompiler]
    std::filesystem::path recompiler_seeds;
    std::filesystem::path recompiler_bios_thunks;
    std::filesystem::path recompiler_bios_config;
    std::filesystem::path recompiler_out_dir;
    bool recompiler_strict = false;
    std::string recompiler_discovery;
    std::string recompiler_out_stem;
    std::vector<RecompilerPatch> recompiler_patches;

    // [data_shards] and the function and site lists of [recompiler]
    std::vector<word> data_shard_funcs;
    std::vector<word> mod_function_entry_funcs;
    std::vector<word> mod_instruction_sites;
    std::vector<word> hot_funcs;
    bool load_charge_batch = false;
    std::vector<word> load_charge_batch_funcs;

    // [load_accel.vsync_query]
    word vsync_query_func = 0;
    word vsync_query_counter_addr = 0;
    word vsync_query_gpustat_ptr_addr = 0;
    word vsync_query_timer1_ptr_addr = 0;
    word vsync_query_timer1_cache_addr = 0;
    std::vector<word> vsync_query_event_horizon_sites;
    std::vector<word> vsync_query_event_horizon_extra_sites;
    bool vsync_query_event_horizon_any = false;

    // [video]
    bool video_offer_vulkan = false;
};

GameConfig load_game_config(const std::filesystem::path &path);

// The one conversion of hexadecimal configuration text to a word; `field` is
// the dotted key its error names ("game.load_address").
word parse_hex(std::string_view text, std::string_view field);

// A required key written as an integer or a float.
double toml_number(const toml::value &table, const std::string &key);

// The project folder for a configuration file; falls back to the file's folder.
std::filesystem::path find_project_root(const std::filesystem::path &path);

// Output stem for generated files: a trailing ".bin" or ".exe" dropped.
std::string derive_out_stem(std::string_view name);

// Sets `key = true|false` in the [controller] table of a TOML file by editing
// its text, keeping every other line. The file is replaced through a
// temporary beside it; false (file untouched) when it cannot be read or written.
bool upsert_game_toml_controller_bool(const std::filesystem::path &path, const char *key, bool value);

}  // namespace VexilCastV4
