// The check a hash-named texture pack must pass before the user's folder
// choice is kept or a plan that uses it is installed: find the one pack for
// the game below the chosen folder, load its index and decode every
// replacement image once. Synchronous, on the caller's thread; it keeps
// nothing between calls and shares nothing with a running texture session.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

extern "C" {

// 1 when a valid pack for `game_id` lies at or below `folder` (UTF-8), else
// 0. `pack_folder` is emptied at entry and receives the pack's absolute
// folder on success; `status` receives the one-line verdict the launcher
// shows. Either buffer may be null or of size 0.
int gpu_hd_textures_validate_install(const char *folder, const char *game_id, char *pack_folder,
                                     std::size_t pack_folder_size, char *status, std::size_t status_size);
}

namespace texture_pack_install {

// The game id as compared: ASCII letters and digits only, letters upper case.
std::string normalized(std::string_view text);

// Whether a texture-pack.toml text names `game_id` in its `game_ids` array.
// Throws the TOML reader's errors for a bad document, a missing `game_ids`
// or elements that are not strings; `name` stands for the file in them.
bool declares_game(std::string_view text, const std::string &name, const std::string &game_id);

}  // namespace texture_pack_install
