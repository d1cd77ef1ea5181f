// The memory-card manager's picture of both cards and its one way into the
// game's card service: every action is a request, then both slots are read
// back.
#include <cstring>
#include <stdexcept>
#include <string>

#include "card_manager_ui.h"

namespace card_manager_ui {

namespace {
const LodrenCardService *s_api = nullptr;
void *s_service = nullptr;
std::string s_notice;
cardview::View s_cards[2];

std::string text(const char *s) { return s ? s : ""; }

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
    if (v.selected >= 0 && static_cast<uint64_t>(v.selected) >= c.saves.size()) v.selected = -1;
}
}  // namespace

const cardview::View &card(int slot) { return s_cards[slot & 1]; }

void attach(const LodrenCardService *api, void *service) {
    s_api = api;
    s_service = service;
}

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
    r.revision = revision == ~uint64_t(0) ? s_cards[card & 1].revision : revision;
    r.path = utf8.c_str();
    char error[1024] = {};
    if (!s_api->request(s_service, &r, error, sizeof error)) {
        error[sizeof error - 1] = 0;
        throw std::runtime_error(error);
    }
    refresh(0);
    refresh(1);
}

void card_open_failed(int card, const std::filesystem::path &path, const char *error) {
    s_notice = text(error);
    cardview::View &v = s_cards[card & 1];
    if (v.loaded) return;
    v.message = s_notice;
    v.path = path;
}

void set_notice(const char *t) { s_notice = text(t); }
const char *notice() { return s_notice.c_str(); }

void shutdown() {
    if (s_api && s_service && s_api->destroy) s_api->destroy(s_service);
    s_api = nullptr;
    s_service = nullptr;
    s_cards[0] = {};
    s_cards[1] = {};
    s_notice.clear();
    window_reset();
}

}  // namespace card_manager_ui
