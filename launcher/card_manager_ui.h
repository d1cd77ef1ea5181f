// The memory-card manager the frame loop draws over the views.
#pragma once

#include <cstdint>
#include <filesystem>

#include "lodren_launcher.h"

struct LauncherModel;
struct LauncherTheme;

#include <string>
#include <vector>

// The launcher's copy of a card slot, taken from the service's answer.
namespace cardview {

struct Save {
    std::string file, title, region, game_id, raw_title;
    uint64_t size = 0;
    std::vector<int32_t> blocks;  // only their number is used
    std::vector<std::vector<uint8_t>> icons;  // 1024-byte frames
};

struct Card {
    std::vector<Save> saves;
    std::vector<std::string> problems;
    bool used[15] = {};
    int32_t free_blocks = 0;
    bool valid = false, structure_ok = false;
};

struct View {
    std::filesystem::path path;
    bool read_only = false;
    Card card;
    std::string message;
    int32_t selected = -1;
    uint64_t revision = 0;
    bool loaded = false, dirty = false, writable = false;
};

// The "PS1_CARD_SAVE" drag payload.
struct Drag {
    int32_t card;
    uint64_t index;
    uint64_t revision;
};
static_assert(sizeof(Drag) == 24);

}  // namespace cardview

namespace card_manager_ui {

// Both slot pictures, index = slot.
const cardview::View &card(int slot);

bool is_open();
// Either card draft holds changes not saved to disk.
bool has_unsaved();
// Opens the manager with its unsaved-changes guard armed to close the
// launcher once the user has decided.
void guard_close();
void draw(LauncherModel *model, const LauncherTheme &theme);
// The guard allows the launcher to close.
bool may_exit();
// Drops the service and every card view, notice and flag.
void shutdown();

// Starting the manager from the save panel: after `shutdown`, the table and
// the service it created, one open per card, then `show`.
void attach(const LodrenCardService *api, void *service);
// Sends one request and refreshes both slots; throws std::runtime_error with
// the service's reason. `revision` ~0 stands for the slot's current one.
void command(LodrenCardOp op, int card, uint64_t index, int target_card, const std::filesystem::path &path,
             bool confirmed, uint64_t revision);
// A refused open: the notice, and for a card not loaded its message and path.
void card_open_failed(int card, const std::filesystem::path &path, const char *error);
void set_notice(const char *text);
const char *notice();
void show();
// Clears the window's state: prompts, guard, pending pick.
void window_reset();

}  // namespace card_manager_ui
