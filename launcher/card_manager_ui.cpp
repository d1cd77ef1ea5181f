// The memory-card manager's picture of both cards and its one way into the
// game's card service: every action is a request, then both slots are read
// back.
#include <cstring>
#include <stdexcept>
#include <string>

#include "card_manager_ui.h"
#include "launcher_files.h"

namespace cardpicker {

namespace {
// Outcome of the last desktop_dialog() call, kept for desktop_error(): 0 when a file was chosen or
// the picker returned 0, 1 for any other picker result, 2 when the name with its extension no
// longer fits the buffer.
uint32_t g_desktop_error = 0;
}

// A null dialog or error_code falls back to the desktop pair. On return the path is set after a
// choice, the error after a failure, and both are empty when the dialog gave up with code 0.
Result choose(const Request &request, DialogFn dialog, ErrorCodeFn error_code) {
    if (!dialog) dialog = desktop_dialog;
    if (!error_code) error_code = desktop_error;
    const bool cards = request.kind == open_card || request.kind == save_card_as;
    Dialog d;
    d.save = request.kind == save_card_as || request.kind == export_save;
    // Indexed by request.kind, so the order must follow the Kind enumerators.
    static const char *const titles[] = {"Open Card", "Save Card As", "Export PS1 save", "Import PS1 save"};
    d.title = titles[request.kind];
    d.filters = {{cards ? "PS1 memory cards" : "PS1 single saves", cards ? "*.mcd;*.mcr;*.mc;*.srm" : "*.mcs"},
                 {"All files", "*.*"}};
    d.extension = cards ? "mcd" : "mcs";
    d.flags = !d.save ? kOpenFlags : request.kind == save_card_as ? kSaveAsFlags : kExportFlags;
    // The zero fill also terminates the proposed name, which is copied below without its NUL.
    d.file.assign(kBufferSize, 0);
    std::error_code ec;
    const std::u8string start8 = request.start.u8string();
    const std::string start(start8.begin(), start8.end());
    // The error_code overload doesn't throw, so a start that can't be examined is treated as a
    // file name.
    if (!start.empty() && std::filesystem::is_directory(request.start, ec)) {
        d.folder = start;
    } else {
        const std::u8string parent = request.start.parent_path().u8string();
        d.folder.assign(parent.begin(), parent.end());
        // A name the buffer can't hold whole is not proposed at all.
        if (start.size() < kBufferSize) std::memcpy(d.file.data(), start.data(), start.size());
    }
    Result r;
    if (dialog(d)) {
        d.file.back() = 0;
        r.path = std::filesystem::u8path(std::string(d.file.data()));
        return r;
    }
    const uint32_t code = error_code();
    if (code) r.error = "The file dialog failed (code " + std::to_string(code) + "). No card was changed.";
    return r;
}

bool desktop_dialog(Dialog &d) {
    g_desktop_error = 0;
    std::vector<std::string> patterns;
    const std::string &list = d.filters.front().second;
    // "*.mcd;*.mcr;*.mc;*.srm" yields four patterns; the last one ends at list.size(), which moves
    // `at` past the end and stops the loop.
    for (std::size_t at = 0; at <= list.size();) {
        std::size_t end = list.find(';', at);
        if (end == std::string::npos) end = list.size();
        patterns.push_back(list.substr(at, end - at));
        at = end + 1;
    }
    // Pointers are taken only once `patterns` is complete, since a growing vector would move the
    // strings and leave them dangling.
    std::vector<const char *> ptrs;
    for (const std::string &p : patterns) ptrs.push_back(p.c_str());
    const char *label = d.filters.front().first.c_str();
    const int n = int(ptrs.size());
    const int got = d.save ? launcher_try_pick_save_file(d.title.c_str(), ptrs.data(), n, label, d.file.data(), d.file.size())
                           : launcher_try_pick_file(d.title.c_str(), ptrs.data(), n, label, d.file.data(), d.file.size());
    if (got != 1) {
        g_desktop_error = got == 0 ? 0 : 1;  // no desktop chooser to ask
        return false;
    }
    d.file.back() = 0;
    std::filesystem::path chosen = std::filesystem::u8path(std::string(d.file.data()));
    // A save name typed as "card" becomes "card.mcd" for a card. The size test uses >= because the
    // copy needs one more byte for the NUL.
    if (d.save && !chosen.has_extension()) {
        std::string named = std::string(d.file.data()) + "." + d.extension;
        if (named.size() >= d.file.size()) {
            g_desktop_error = 2;
            return false;
        }
        std::memcpy(d.file.data(), named.c_str(), named.size() + 1);
    }
    return true;
}

uint32_t desktop_error() { return g_desktop_error; }

}  // namespace cardpicker

namespace card_manager_ui {

namespace {
struct Pick {
    bool pending = false;
    cardpicker::Request request;
    std::function<void(const std::filesystem::path &)> done;
} s_picker;

const LodrenCardService *s_api = nullptr;
void *s_service = nullptr;
std::string s_notice;
cardview::View s_cards[2];

std::string text(const char *s) { return s ? s : ""; }

// Copies the service's state into the slot's picture, so nothing here points into the service
// afterwards. It needs s_api set and a slot of 0 or 1, as neither is checked.
void refresh(int slot) {
    const LodrenCardState *st = s_api->view ? s_api->view(s_service, slot) : nullptr;
    if (!st) return;  // the slot keeps its last picture
    cardview::View &v = s_cards[slot];
    v.path = std::filesystem::u8path(text(st->path));
    v.message = text(st->message);
    v.loaded = st->loaded != 0;
    v.writable = st->writable != 0;
    v.read_only = !v.writable;
    v.dirty = st->dirty != 0;
    v.revision = st->revision;
    cardview::Card &c = v.card;
    c.problems.clear();
    if (st->problem && *st->problem) c.problems.emplace_back(st->problem);
    c.valid = st->valid != 0;
    c.structure_ok = st->structure_ok != 0;
    c.free_blocks = st->free_blocks;
    // Bit i of the mask is block i: a mask of 0x5 marks entries 0 and 2 as used.
    for (int i = 0; i < 15; ++i) c.used[i] = (st->used_mask >> i) & 1;
    c.saves.clear();
    for (uint64_t i = 0; i < st->save_count; ++i) {
        const LodrenCardEntry &e = st->saves[i];
        cardview::Save s;
        s.file = text(e.file);
        s.title = text(e.title);
        s.region = text(e.region);
        s.game_id = text(e.game_id);
        s.raw_title = text(e.raw_title);
        s.size = e.size;
        s.blocks.assign(e.block_count, 0);
        // The record holds three frames; a larger count is cut to them.
        const uint32_t frames = e.icon_frames < 3 ? e.icon_frames : 3;
        for (uint32_t f = 0; f < frames; ++f) s.icons.emplace_back(e.icons[f], e.icons[f] + 1024);
        c.saves.push_back(std::move(s));
    }
    // The selection survives a refresh only while its index exists: with three saves left, 2 stays
    // and 3 becomes -1.
    if (v.selected >= 0 && static_cast<uint64_t>(v.selected) >= c.saves.size()) v.selected = -1;
}
}  // namespace

// Only records the request; the dialog opens in run_pick(). A second request before then throws
// and leaves the first in place.
void pick(cardpicker::Kind kind, const std::filesystem::path &start,
          std::function<void(const std::filesystem::path &)> done) {
    if (s_picker.pending) throw std::runtime_error("A file selection is already pending");
    s_picker = {true, {kind, start}, std::move(done)};
}

bool pick_pending() { return s_picker.pending; }

void run_pick(cardpicker::DialogFn dialog, cardpicker::ErrorCodeFn error_code) {
    if (!s_picker.pending) return;
    Pick p = std::move(s_picker);
    // Cleared before `done` runs: otherwise a pick() made inside it would throw as already
    // pending.
    s_picker = {};  // the completion may ask for the next pick
    try {
        const cardpicker::Result r = cardpicker::choose(p.request, dialog, error_code);
        if (!r.error.empty())
            s_notice = r.error;
        else if (!r.path.empty() && p.done)
            p.done(r.path);
    } catch (const std::exception &e) {
        // Covers exceptions from the completion too, so a command() refused inside `done` ends up
        // as the notice.
        s_notice = e.what();
    }
}

// The mask keeps any slot number inside the two-element array.
const cardview::View &card(int slot) { return s_cards[slot & 1]; }

void attach(const LodrenCardService *api, void *service) {
    s_api = api;
    s_service = service;
}

// Throws when no service is attached or the request is refused, with the service's own text in the
// latter case; the pictures are then left as they were.
void command(LodrenCardOp op, int card, uint64_t index, int target_card, const std::filesystem::path &path,
             bool confirmed, uint64_t revision) {
    if (!s_api || !s_service || !s_api->request) throw std::runtime_error("No card service");
    const std::u8string u8 = path.u8string();
    const std::string utf8(u8.begin(), u8.end());
    LodrenCardRequest r{};
    r.op = op;
    r.card = card;
    r.target_card = target_card;
    r.confirmed = confirmed ? 1 : 0;
    r.index = index;
    // All ones means "the revision last read into this card's picture"; any other value is passed
    // on unchanged.
    r.revision = revision == ~uint64_t(0) ? s_cards[card & 1].revision : revision;
    // Borrowed from `utf8`, which must outlive the request call.
    r.path = utf8.c_str();
    char error[1024] = {};
    if (!s_api->request(s_service, &r, error, sizeof error)) {
        error[sizeof error - 1] = 0;
        throw std::runtime_error(error);
    }
    // Both slots are read back because a request can name a second card as its target.
    refresh(0);
    refresh(1);
}

void card_open_failed(int card, const std::filesystem::path &path, const char *error) {
    s_notice = text(error);
    cardview::View &v = s_cards[card & 1];
    // A card that is already loaded keeps its own path and message; only the notice reports the
    // failure.
    if (v.loaded) return;
    v.message = s_notice;
    v.path = path;
}

std::string backup_folder(int index) {
    if (!s_api || !s_service || !s_api->backup_folder) return {};
    return text(s_api->backup_folder(s_service, index));
}

std::string path_utf8(const std::filesystem::path &path) {
    const std::u8string u8 = path.u8string();
    return std::string(u8.begin(), u8.end());
}

void select(int slot, int32_t index) { s_cards[slot & 1].selected = index; }

void set_notice(const char *t) { s_notice = text(t); }
const char *notice() { return s_notice.c_str(); }

void shutdown() {
    // The service is destroyed through its own table, so this must come before the pointers are
    // cleared. A pick still pending is dropped below without calling its completion.
    if (s_api && s_service && s_api->destroy) s_api->destroy(s_service);
    s_api = nullptr;
    s_service = nullptr;
    s_cards[0] = {};
    s_cards[1] = {};
    s_notice.clear();
    s_picker = {};
    window_reset();
}

}  // namespace card_manager_ui
