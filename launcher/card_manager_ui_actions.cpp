// The manager's actions: file choices first where needed, confirmations
// bound to the revision the user decided on, and the unsaved-changes guard
// in front of anything that would replace or abandon a draft.
#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include "card_manager_ui.h"
#include "imgui.h"
#include "launcher_pickers.h"

namespace card_manager_ui {

namespace {

namespace fs = std::filesystem;

// The pending Save Card question. `requested` keeps the dialog alive, `shown` records that its
// popup has been opened, and `revision` is the draft's revision when the question was raised,
// compared again when the user presses Save.
struct SavePrompt {
    bool requested = false, shown = false;
    int32_t card = 0;
    uint64_t revision = 0;
    fs::path target;  // empty: in place
} s_save_prompt;

// The pending delete question. File name and title are copies, so the dialog keeps naming the save
// the user picked even if the card's list is refreshed while it is open.
struct DeletePrompt {
    bool requested = false, shown = false;
    int32_t card = 0;
    uint64_t index = 0, revision = 0;
    std::string file, title;
} s_delete_prompt;

// The action held back by unsaved changes; `kind` uses the numbers documented at GuardState.
// `path` and `continuation` matter only to kinds 1 and 2, while `card` is the slot being asked
// about.
struct Guard {
    int32_t kind = 0;
    int32_t card = 0;
    fs::path path;
    std::function<void()> continuation;
    bool shown = false;
} s_guard;

// `s_exit_ready` is raised in one place, when a kind 4 guard finds both slots without unsaved
// changes, and stays up until window_reset.
bool s_open = false, s_details = false, s_exit_ready = false;
int32_t s_details_slot = 0;

// Passed to `command` where the request is meant for the draft as it is now, not for a revision
// the user saw earlier.
constexpr uint64_t kCurrent = ~uint64_t(0);

void notify(const std::string &text) { set_notice(text.c_str()); }

// `selected` is -1 for no selection and can also point past the end once the list has become
// shorter, so both ends are checked before the index is used.
bool has_selection(const cardview::View &v) {
    return v.selected >= 0 && std::size_t(v.selected) < v.card.saves.size();
}

// A pick that cannot be recorded says why in the notice.
void try_pick(cardpicker::Kind kind, const fs::path &start, std::function<void(const fs::path &)> done) {
    // Only recording the pick is covered here. `done` runs later from run_pick, so an exception it
    // throws does not reach this handler.
    try {
        pick(kind, start, std::move(done));
    } catch (const std::exception &e) {
        notify(e.what());
    }
}

// Save As writes new files only; the dialog no longer asks about an
// existing one, so say which file stood in the way.
bool target_taken(const fs::path &target) {
    // symlink_status looks at the link itself, so a link whose target is gone still counts as an
    // existing file. An empty target means saving in place and is not a conflict.
    std::error_code ec;
    if (target.empty() || !fs::exists(fs::symlink_status(target, ec))) return false;
    notify(path_utf8(target) + ": the file exists, and Save Card As never overwrites one. No card was changed.");
    return true;
}

void save_as_and_continue(int slot) {
    // The guard stays set while the file is chosen. A refused save skips continue_guard, so the
    // unsaved-changes dialog remains and the user can pick another way out.
    try_pick(cardpicker::save_card_as, card(slot).path, [slot](const fs::path &target) {
        if (save_now(slot, target)) continue_guard();
    });
}

void text_lines(const char *first, const std::string &path, const char *question) {
    ImGui::TextUnformatted(first);
    ImGui::TextWrapped("%s", path.c_str());
    ImGui::TextWrapped("%s", question);
}

void open_once(bool &shown, const char *name, float width) {
    // OpenPopup must run once per request, not on each frame; `shown` becomes false again when the
    // owner resets its prompt.
    if (shown) return;
    // A width of 0 leaves the size to the popup's own flags. Otherwise 32 pixels of the display
    // stay free: on a 500 pixel wide display a 600 pixel dialog opens at 468. The height of 0 lets
    // ImGui fit the content.
    if (width > 0)
        ImGui::SetNextWindowSize(ImVec2(std::min(ImGui::GetIO().DisplaySize.x - 32, width), 0), ImGuiCond_Appearing);
    ImGui::OpenPopup(name);
    shown = true;
}

void save_dialog() {
    SavePrompt &p = s_save_prompt;
    if (p.requested) open_once(p.shown, "Save Card confirmation", 600);
    // EndPopup may be called only when BeginPopupModal returned true, hence the early return.
    if (!ImGui::BeginPopupModal("Save Card confirmation", nullptr, ImGuiWindowFlags_NoSavedSettings)) return;
    char first[64];
    std::snprintf(first, sizeof first, "Save Memory Card %d?", p.card + 1);
    text_lines(first, path_utf8(p.target.empty() ? card(p.card).path : p.target),
               "Write this complete card draft after validation and verified backups? Existing Save As targets are "
               "never overwritten.");
    // The buttons only lower `requested`; closing the popup and clearing the prompt happen once,
    // below, for both answers.
    if (ImGui::Button("Cancel")) p.requested = false;
    ImGui::SameLine();
    if (ImGui::Button("Save")) {
        // This comparison ties the answer to the draft the user was asked about, because save_now
        // itself sends the current revision.
        if (p.revision == card(p.card).revision) save_now(p.card, p.target);
        else notify("Draft changed after confirmation was opened; review and save again.");
        p.requested = false;
    }
    if (!p.requested) {
        ImGui::CloseCurrentPopup();
        // Clearing the whole prompt also lowers `shown`, without which the next request would not
        // open its popup.
        p = {};
    }
    ImGui::EndPopup();
}

void delete_dialog() {
    DeletePrompt &p = s_delete_prompt;
    if (p.requested) open_once(p.shown, "Delete save from draft", 0);
    if (!ImGui::BeginPopupModal("Delete save from draft", nullptr,
                                ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings))
        return;
    ImGui::Text("Delete from Memory Card %d draft?", p.card + 1);
    ImGui::Text("%s\n%s", p.title.c_str(), p.file.c_str());
    ImGui::TextUnformatted("The disk file stays unchanged until Save Card.");
    if (ImGui::Button("Cancel")) p.requested = false;
    ImGui::SameLine();
    if (ImGui::Button("Delete")) {
        // Lowered before the command runs, so the dialog closes whether the delete succeeds or is
        // refused; the notice tells which.
        p.requested = false;
        if (p.revision != card(p.card).revision) {
            notify("Save selection changed; select it again");
        } else {
            try {
                // The revision stored with the index goes along, since an index has meaning only
                // for the list it was taken from.
                command(LODREN_CARD_OP_DELETE, p.card, p.index, 0, {}, true, p.revision);
                notify("Save removed from the draft. Use Save Card to write changes.");
            } catch (const std::exception &e) {
                notify(e.what());
            }
        }
    }
    if (!p.requested) {
        ImGui::CloseCurrentPopup();
        p = {};
    }
    ImGui::EndPopup();
}

void guard_dialog() {
    if (s_guard.kind != 0) open_once(s_guard.shown, "Unsaved card changes", 650);
    if (!ImGui::BeginPopupModal("Unsaved card changes", nullptr, ImGuiWindowFlags_NoSavedSettings)) return;
    // Tested again because the guard may have been settled between frames by a Save As pick while
    // the popup was still open; the check at the end then closes it.
    if (s_guard.kind != 0) {
        // Kept in a local because the buttons below can reset or advance `s_guard` while the rest
        // of the dialog is still being drawn.
        const int slot = s_guard.card;
        const cardview::View &v = card(slot);
        char first[64];
        std::snprintf(first, sizeof first, "Memory Card %d has unsaved changes.", slot + 1);
        text_lines(first, path_utf8(v.path), "Save the draft before closing or opening another card?");
        if (ImGui::Button("Keep Editing")) {
            // Drops the held action entirely, including a pending close or quit.
            s_guard = {};
        }
        ImGui::SameLine();
        if (ImGui::Button("Discard Changes")) {
            try {
                command(LODREN_CARD_OP_DISCARD, slot, 0, 0, {}, true, kCurrent);
                select(slot, -1);
                // For a closing window this looks at both slots again, so the same popup may go on
                // to ask about the other card.
                continue_guard();
            } catch (const std::exception &e) {
                notify(e.what());
            }
        }
        ImGui::SameLine();
        // Saving in place needs a loaded card with a sound structure and a writable file. Save As
        // stays available when that fails.
        ImGui::BeginDisabled(!(v.loaded && v.card.structure_ok && v.writable));
        if (ImGui::Button("Save and Continue") && save_now(slot, {})) continue_guard();
        ImGui::EndDisabled();
        if (ImGui::Button("Save As and Continue")) save_as_and_continue(slot);
    }
    if (s_guard.kind == 0) {
        ImGui::CloseCurrentPopup();
        s_guard.shown = false;
    }
    ImGui::EndPopup();
}

}  // namespace

bool is_open() { return s_open; }
void show() { s_open = true; }

bool has_unsaved() { return card(0).dirty || card(1).dirty; }

// The window is opened as well, since the guard's dialog is drawn inside it. With no unsaved
// changes, continue_guard closes it again at once and allows the exit.
void guard_close() {
    s_guard = {};
    s_guard.kind = 4;
    s_open = true;
    continue_guard();
}

void close_window() {
    s_guard = {};
    s_guard.kind = 3;
    continue_guard();
}

bool may_exit() { return s_exit_ready; }

GuardState guard() { return {s_guard.kind, s_guard.card}; }
bool details_open() { return s_details; }
int details_slot() { return s_details_slot; }
void close_details() { s_details = false; }

void window_reset() {
    s_save_prompt = {};
    s_delete_prompt = {};
    s_guard = {};
    s_open = s_details = s_exit_ready = false;
    s_details_slot = 0;
}

// Carries out the held action or stops at the next slot that needs an answer. With both cards
// dirty and kind 3, the first call stops at slot 0, the call after that answer stops at slot 1,
// and the third closes the window.
void continue_guard() {
    switch (s_guard.kind) {
    case 3:
    case 4: {
        for (int slot = 0; slot < 2; ++slot)
            if (card(slot).dirty) {
                // `kind` stays set, which is what makes guard_dialog ask about this slot.
                s_guard.card = slot;
                return;
            }
        const bool quit = s_guard.kind == 4;
        s_open = s_details = false;
        s_guard = {};
        if (quit) s_exit_ready = true;
        return;
    }
    case 1:
    case 2: {
        // Copied out because the guard is cleared before the open and the continuation use them.
        const int slot = s_guard.card;
        const fs::path path = s_guard.path;
        const std::function<void()> continuation = s_guard.continuation;
        // Cleared before the open: a failed one must not leave the dialog
        // asking about a slot that may have nothing unsaved.
        s_guard = {};
        try {
            // Refresh takes this path too: kind 2 carries the slot's own path, so reading again is
            // an open of the same file.
            command(LODREN_CARD_OP_OPEN, slot, 0, 0, path, false, kCurrent);
        } catch (const std::exception &e) {
            card_open_failed(slot, path, e.what());
            return;
        }
        // The old index belonged to the previous list. The continuation follows only a successful
        // open.
        select(slot, -1);
        if (continuation) continuation();
        return;
    }
    default:
        return;
    }
}

void request_open(int slot, std::function<void()> continuation) {
    try_pick(cardpicker::open_card, card(slot).path, [slot, continuation](const fs::path &path) {
        // The guard is filled in first in either case: a clean slot goes straight on, a dirty one
        // waits for guard_dialog.
        s_guard = {1, slot, path, continuation, false};
        if (!card(slot).dirty) continue_guard();
    });
}

void request_refresh(int slot) {
    s_guard = {2, slot, card(slot).path, {}, false};
    if (!card(slot).dirty) continue_guard();
}

void request_save_in_place(int slot) { s_save_prompt = {true, false, slot, card(slot).revision, {}}; }

void request_save(int slot) {
    try_pick(cardpicker::save_card_as, card(slot).path, [slot](const fs::path &target) {
        // Refused before the question is asked; save_now checks again because the file may appear
        // while the dialog is open.
        if (target_taken(target)) return;
        s_save_prompt = {true, false, slot, card(slot).revision, target};
    });
}

bool save_now(int slot, const fs::path &target) {
    if (target_taken(target)) return false;
    try {
        command(target.empty() ? LODREN_CARD_OP_SAVE : LODREN_CARD_OP_SAVE_AS, slot, 0, 0, target, true, kCurrent);
    } catch (const std::exception &e) {
        notify(e.what());
        return false;
    }
    notify("Memory Card " + std::to_string(slot + 1) + " saved. Backups verified.");
    return true;
}

void request_export(int slot) {
    const cardview::View &v = card(slot);
    if (!has_selection(v)) return;
    // Taken at the click, so the file chosen later receives the save that was selected then,
    // together with the revision its index belongs to.
    const uint64_t index = uint64_t(v.selected), revision = v.revision;
    // Proposes the save's own name beside the card: a save file named SAVE on /cards/a.mcr starts
    // at /cards/SAVE.mcs.
    const fs::path start = v.path.parent_path() / fs::u8path(v.card.saves[index].file + ".mcs");
    try_pick(cardpicker::export_save, start, [slot, index, revision](const fs::path &target) {
        // A refusal is thrown out of the completion, skipping the success notice, and run_pick
        // puts the reason into the notice.
        command(LODREN_CARD_OP_EXPORT, slot, index, 0, target, false, revision);
        notify("MCS exported. No card changed and no backup created.");
    });
}

void request_import(int slot) {
    try_pick(cardpicker::import_save, card(slot).path.parent_path(), [slot](const fs::path &file) {
        command(LODREN_CARD_OP_IMPORT, slot, 0, 0, file, false, kCurrent);
        notify("Save imported into the draft. Use Save Card to write changes.");
    });
}

void request_delete(int slot) {
    const cardview::View &v = card(slot);
    if (!has_selection(v)) return;
    const cardview::Save &s = v.card.saves[std::size_t(v.selected)];
    s_delete_prompt = {true, false, slot, uint64_t(v.selected), v.revision, s.file, s.title};
}

void request_details(int slot) {
    s_details = true;
    s_details_slot = slot;
}

void copy_entry(const cardview::Drag &drag, int slot) {
    try {
        // `drag.card` is the source and `slot` the target; the revision is that of the source
        // draft when the entry was picked.
        command(LODREN_CARD_OP_COPY, drag.card, drag.index, slot, {}, false, drag.revision);
        notify("Save copied to the other card draft. Use Save Card to write it.");
    } catch (const std::exception &e) {
        notify(e.what());
    }
}

void copy_selected(LauncherModel *, int slot) {
    const cardview::View &v = card(slot);
    if (!has_selection(v)) return;
    cardview::Drag drag{};
    drag.card = slot;
    drag.index = uint64_t(v.selected);
    drag.revision = v.revision;
    const int other = 1 - slot;
    if (card(other).loaded) copy_entry(drag, other);
    else request_open(other, [drag, other] { copy_entry(drag, other); });
}

void choose_backup_folder(LauncherModel *model, int secondary) {
    ui_pick_folder(model, "Memory card backup folder", [secondary](const char *folder) {
        // A null or empty folder leaves the setting as it is.
        if (!folder || !*folder) return;
        try {
            command(secondary ? LODREN_CARD_OP_SET_BACKUP_SECONDARY : LODREN_CARD_OP_SET_BACKUP_PRIMARY, 0, 0, 0,
                    fs::u8path(std::string(folder)), false, kCurrent);
        } catch (const std::exception &e) {
            notify(e.what());
        }
    });
}

void dialogs() {
    save_dialog();
    delete_dialog();
    guard_dialog();
}

}  // namespace card_manager_ui
