/*
 * Runs one disc menu per session, in which the player picks a disc, inserts it and resumes, and
 * draws it into a pixel buffer. Init builds the UI model only when the tray lists at least two
 * discs; without a model the menu does not open. The UI library calls back into get_value,
 * set_value, action and enabled, which share s_disc, the pending choice, with the public
 * functions. Picking a disc changes that number alone. The tray is asked to change discs only on
 * the insert path, which closes the menu on success.
 */
#include "runtime_menu.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "disc_tray.h"
#include "lodren_runtime_ui.h"

namespace {

// Entry 0 must stay the disc range: init writes its maximum and select_disc passes it to
// set_value. The "media." prefix of an id is what puts an item under the disc rules in enabled.
LodrenRuntimeUiItem s_items[3] = {
    {"media.disc", "Disc", "Selected disc", "Choose a disc, then select Insert disc and resume.",
     LODREN_RUNTIME_UI_RANGE, 1, 1, 1, nullptr, 0, nullptr},
    {"media.insert", "Disc", "Insert disc and resume", "Change the disc while keeping your game running.",
     LODREN_RUNTIME_UI_ACTION, 0, 0, 0, nullptr, 0, nullptr},
    {"system.resume", "Game", "Resume", "Return to your game without changing discs.", LODREN_RUNTIME_UI_ACTION, 0, 0,
     0, nullptr, 0, nullptr},
};

LodrenRuntimeUi *s_ui = nullptr;
int s_disc = 0;
char s_mounted[64] = "";
char s_status[128] = "";
bool s_fallback_enabled = true;
// A picture for a smaller output is drawn at most this wide and high and stretched beyond.
constexpr int MENU_COMPACT_MAX = 2048;
std::vector<u32> s_image;
int s_image_w = PSX_RUNTIME_MENU_WIDTH, s_image_h = PSX_RUNTIME_MENU_HEIGHT;

bool is_media(const LodrenRuntimeUiItem *item) { return item && item->id && std::strncmp(item->id, "media.", 6) == 0; }

void write_mounted(int disc) {
    // format_to_n adds no terminator; the limit of 63 characters leaves the last byte free for the
    // one written at its end pointer.
    if (disc > 0)
        fmt::format_to_n(s_mounted, sizeof s_mounted - 1, "Mounted: Disc {}", disc).out[0] = '\0';
    else
        std::strcpy(s_mounted, "No disc inserted");
}

int get_value(void *, const LodrenRuntimeUiItem *, int32_t *value) {
    if (value) *value = s_disc;
    return 1;
}

int set_value(void *, const LodrenRuntimeUiItem *, int32_t value) {
    // With three discs, 0 and 4 are refused and the earlier choice stands; so is every change
    // while the menu is closed or in netplay.
    if (!psx_runtime_menu_is_open() || value < 1 || value > psx_disc_tray_disc_count() || psx_disc_tray_netplay())
        return 0;
    s_disc = value;
    return 1;
}

int action(void *, const LodrenRuntimeUiItem *item) {
    if (item && item->id && std::strcmp(item->id, "media.insert") == 0) return psx_runtime_menu_insert();
    psx_runtime_menu_close();
    return 1;
}

int enabled(void *, const LodrenRuntimeUiItem *item) {
    if (!is_media(item)) return 1;
    return psx_disc_tray_disc_count() >= 2 && !psx_disc_tray_netplay();
}

}  // namespace

void psx_runtime_menu_init() {
    if (s_ui) lodren_runtime_ui_destroy(s_ui);
    s_ui = nullptr;
    s_disc = 0;
    s_fallback_enabled = true;
    const int count = psx_disc_tray_disc_count();
    if (count < 2) return;
    s_items[0].max = count;
    LodrenRuntimeUiDesc desc{};
    desc.title = "Game menu";
    desc.subtitle = s_mounted;
    desc.items = s_items;
    desc.item_count = 3;
    desc.get_value = get_value;
    desc.set_value = set_value;
    desc.run_action = action;
    desc.is_enabled = enabled;
    desc.theme = "psx";
    desc.accept_label = "Enter / Cross";
    desc.back_label = "Esc / Circle";
    s_ui = lodren_runtime_ui_create(&desc);
}

int psx_runtime_menu_open() {
    if (!s_ui || !s_fallback_enabled || psx_disc_tray_netplay()) return 0;
    // The subtitle is written before the fallback to disc 1, so an empty tray reads "No disc
    // inserted" while disc 1 is preselected.
    s_disc = psx_disc_tray_mounted_disc();
    write_mounted(s_disc);
    if (s_disc <= 0) s_disc = 1;
    lodren_runtime_ui_open(s_ui);
    s_status[0] = '\0';
    lodren_runtime_ui_set_status(s_ui, nullptr);
    return 1;
}

void psx_runtime_menu_close() {
    if (s_ui) lodren_runtime_ui_close(s_ui);
}

int psx_runtime_menu_is_open() { return lodren_runtime_ui_is_open(s_ui) ? 1 : 0; }

void psx_runtime_menu_input(int kind, int flag) {
    if (kind < 0 || kind > 6 || !s_ui) return;
    lodren_runtime_ui_handle_input(s_ui, kind, 1, flag);
}

int psx_runtime_menu_selected_disc() { return s_disc; }

int psx_runtime_menu_select_disc(int disc) { return set_value(nullptr, &s_items[0], disc) ? 1 : 0; }

int psx_runtime_menu_insert() {
    if (!psx_runtime_menu_is_open()) return 0;
    const int result = psx_disc_tray_cycle(s_disc, PSX_DISC_TRAY_ORIGIN_MENU);
    if (result != PSX_DISC_TRAY_OK) {
        // If the tray is empty after a failed change, the subtitle must stop naming the old disc.
        if (psx_disc_tray_mounted_disc() <= 0) write_mounted(0);
        std::strcpy(s_status, result == PSX_DISC_TRAY_OPEN_FAILED
                                  ? "Could not open that disc. Check its image files and try again."
                                  : "Disc changes are unavailable in this game mode.");
        lodren_runtime_ui_set_status(s_ui, s_status);
        return 0;
    }
    psx_runtime_menu_close();
    return 1;
}

LodrenRuntimeUi *psx_runtime_menu_model() { return s_ui; }

void psx_runtime_menu_set_fallback_enabled(int on) {
    s_fallback_enabled = on != 0;
    if (!on) psx_runtime_menu_close();
}

// A 320 x 240 output gets a 320 x 240 picture, 4000 x 300 gets 2048 x 300, and 0 x 0 keeps 640 x
// 480.
void psx_runtime_menu_fit(int width, int height) {
    s_image_w = PSX_RUNTIME_MENU_WIDTH;
    s_image_h = PSX_RUNTIME_MENU_HEIGHT;
    if (width > 0 && height > 0 && (width < PSX_RUNTIME_MENU_WIDTH || height < PSX_RUNTIME_MENU_HEIGHT)) {
        s_image_w = std::min(width, MENU_COMPACT_MAX);
        s_image_h = std::min(height, MENU_COMPACT_MAX);
    }
}

int psx_runtime_menu_overlay_image(const u32 **pixels, int *width, int *height) {
    if (!psx_runtime_menu_is_open()) return 0;
    // assign wipes the previous picture and may move the storage when the size grows, which ends
    // earlier pointers. The last render argument is the row length in bytes, 2560 for a width of
    // 640.
    s_image.assign(std::size_t(s_image_w) * std::size_t(s_image_h), PSX_RUNTIME_MENU_BACKGROUND);
    lodren_runtime_ui_render_argb8888(s_ui, s_image.data(), s_image_w, s_image_h, s_image_w * 4);
    if (pixels) *pixels = s_image.data();
    if (width) *width = s_image_w;
    if (height) *height = s_image_h;
    return 1;
}

int psx_host_menu_overlay_image(const u32 **pixels, int *width, int *height) {
    if (psx_runtime_menu_overlay_image(pixels, width, height)) return 1;
    // The savestate service may be absent; the outputs are then cleared so that a caller is not
    // left with an old pointer.
    if (const auto savestate = psx_disc_tray_services().savestate_menu_overlay_image)
        return savestate(pixels, width, height);
    if (pixels) *pixels = nullptr;
    if (width) *width = 0;
    if (height) *height = 0;
    return 0;
}
