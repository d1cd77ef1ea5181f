// The memory-card manager is not built yet: it never opens, holds no drafts,
// keeps only its notice, and answers every card request "not available".
#include <stdexcept>
#include <string>

#include "card_manager_ui.h"

namespace card_manager_ui {

namespace {
std::string s_notice;
const LodrenCardService *s_api = nullptr;
void *s_service = nullptr;
}  // namespace

bool is_open() { return false; }
bool has_unsaved() { return false; }
void guard_close() {}
void draw(LauncherModel *, const LauncherTheme &) {}
bool may_exit() { return false; }
void shutdown() {
    if (s_api && s_service && s_api->destroy) s_api->destroy(s_service);
    s_api = nullptr;
    s_service = nullptr;
    s_notice.clear();
}
void attach(const LodrenCardService *api, void *service) {
    s_api = api;
    s_service = service;
}
void command(LodrenCardOp, int, uint64_t, int, const std::filesystem::path &, bool, uint64_t) {
    throw std::runtime_error("The memory-card manager is not available yet.");
}
void card_open_failed(int, const std::filesystem::path &, const char *error) { s_notice = error ? error : ""; }
void set_notice(const char *text) { s_notice = text ? text : ""; }
const char *notice() { return s_notice.c_str(); }
void show() {}

}  // namespace card_manager_ui
