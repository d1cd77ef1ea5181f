// The memory-card manager the frame loop draws over the views.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <utility>

#include "imgui.h"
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

// Card and single-save files, chosen after the frame that asked for them.
namespace cardpicker {

enum Kind : int { open_card = 0, save_card_as = 1, export_save = 2, import_save = 3 };

struct Request {
    Kind kind = open_card;
    std::filesystem::path start;
};

inline constexpr uint32_t kOpenFlags = 0x00081808;    // file and path must exist
inline constexpr uint32_t kSaveAsFlags = 0x00080808;  // Save As refuses an existing file itself
inline constexpr uint32_t kExportFlags = 0x0008080A;  // asks before overwriting
inline constexpr std::size_t kBufferSize = 32768;

// What the dialog is asked to show; `file` holds the proposed name and
// comes back with the chosen path.
struct Dialog {
    bool save = false;
    std::string title;
    std::vector<std::pair<std::string, std::string>> filters;  // label, "*.a;*.b"
    std::string extension;                                      // added to a bare name
    uint32_t flags = 0;
    std::string folder;      // empty: no initial folder
    std::vector<char> file;  // kBufferSize, NUL-terminated
};

struct Result {
    std::filesystem::path path;  // empty: nothing chosen
    std::string error;
};

// True when a file was chosen; on false, `error_code` says why (0: cancelled).
using DialogFn = bool (*)(Dialog &dialog);
using ErrorCodeFn = uint32_t (*)();

// Null functions stand for the desktop's own dialog.
Result choose(const Request &request, DialogFn dialog, ErrorCodeFn error_code);
// The desktop dialog: the platform's file chooser, the extension added to a
// name typed without one.
bool desktop_dialog(Dialog &dialog);
uint32_t desktop_error();

}  // namespace cardpicker

namespace card_manager_ui {

// Records a pick; throws "A file selection is already pending".
void pick(cardpicker::Kind kind, const std::filesystem::path &start,
          std::function<void(const std::filesystem::path &)> done);
bool pick_pending();
// Run by the shell after presenting a frame: the pending pick, its error or
// a refusal of the completion into the notice.
void run_pick(cardpicker::DialogFn dialog = nullptr, cardpicker::ErrorCodeFn error_code = nullptr);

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
// The service's backup folder (0 primary, 1 secondary), empty when not set.
std::string backup_folder(int index);
void select(int slot, int32_t index);
std::string path_utf8(const std::filesystem::path &path);

// ---- the window and its panes ----

void pane(LauncherModel *model, int slot, ImVec2 size);
// `text` cut to whole UTF-8 characters and "..." to fit `width` pixels.
std::string fit(const std::string &text, float width);
// The icon frame shown `seconds` after the interface started.
std::size_t icon_frame(double seconds, std::size_t frames);
// A dropped "PS1_CARD_SAVE" payload onto `slot`; anything but a whole
// cardview::Drag is ignored (false).
bool drop(int slot, const void *data, int size);

// ---- actions ----

void request_open(int slot, std::function<void()> continuation);
void request_refresh(int slot);
void request_save(int slot);
void request_save_in_place(int slot);
void request_export(int slot);
void request_import(int slot);
void request_delete(int slot);
void request_details(int slot);
void copy_selected(LauncherModel *model, int slot);
void copy_entry(const cardview::Drag &drag, int slot);
void choose_backup_folder(LauncherModel *model, int secondary);
bool save_now(int slot, const std::filesystem::path &target);
void continue_guard();
// Save, delete and unsaved-changes dialogs, inside the manager's window.
void dialogs();

// What waits behind the unsaved-changes check: 0 none, 1 open a chosen
// file, 2 read the slot again, 3 close the window, 4 close and quit.
struct GuardState {
    int32_t kind;
    int32_t card;
};
GuardState guard();
bool details_open();
int details_slot();
void close_details();
// The window's close box: each slot with unsaved changes is asked about first.
void close_window();

}  // namespace card_manager_ui
