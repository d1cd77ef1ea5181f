// Scratch folders and whole-file helpers for the binding-file tests, and a
// reset of every binding table to its built-in state.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "other_user_files.h"
#include "test_temp_dir.h"
#include "host_keymap.h"
#include "input_config.h"
#include "psx_keybinds.h"

inline std::filesystem::path bind_test_folder(const std::string &name) {
    const std::filesystem::path dir = vx_test_process_dir("vx_bind_test_") / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

inline void bind_test_write(const std::filesystem::path &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string bind_test_read(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void bind_test_reset_tables() {
    for (int player = 1; player <= PSX_KEYBINDS_PLAYERS; ++player) psx_keybinds_reset_player(player);
    psx_keybinds_clear_session_players();
    for (int player = 1; player <= PSX_KEYBINDS_PLAYERS; ++player)
        for (u32 code = 1; code < PSX_KEYBINDS_CODES; ++code) psx_keybinds_release_control(player, code);
    host_keymap_load(nullptr);
}

// The program path whose folder holds the binding files.
inline std::string bind_test_argv0(const std::filesystem::path &dir) { return (dir / "vexilcast").string(); }
