// The memory-card manager the frame loop draws over the views.
#pragma once

#include <cstdint>
#include <filesystem>

#include "lodren_launcher.h"

struct LauncherModel;
struct LauncherTheme;

// Card-service requests.
enum LodrenCardOp : int32_t {
    LODREN_CARD_OP_OPEN = 0,
};

namespace card_manager_ui {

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

}  // namespace card_manager_ui
