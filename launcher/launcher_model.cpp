// The launcher model's record, the console profiles and initialisation from
// the game description and the host's settings.
#include "launcher_model.h"
#include "bounded_file.h"
#include "kept_files.h"
#include "launcher_text_util.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform.h"

namespace {

using launcher_util::clamp;
using launcher_util::copy_cut;
using launcher_util::opens_for_reading;

// The panel lists carry no count and end in nullptr, so a new panel must go before it.
const char *const kPanelsDashboardCommon[] = {"game", "controller", nullptr};
const char *const kPanelsDashboardPsx[] = {"game", "controller", "save", nullptr};
const char *const kPanelsDashboardN64[] = {"game", "controller", "tpak", nullptr};
const char *const kPanelsDashboardNds[] = {"game", "controller", "identity", nullptr};
const char *const kPanelsControllerCommon[] = {"controller_config", nullptr};
const char *const kPanelsSettingsPsx[] = {"video", "audio", "input", "system", "hotkeys", nullptr};
const char *const kPanelsSettingsStub[] = {"video", "audio", "hotkeys", nullptr};
const char *const kPanelsSettingsVideoAudio[] = {"video", "audio", nullptr};
const char *const kPanelsSettingsGba[] = {"video", "audio", "system", "solar", "hotkeys", nullptr};
const char *const kPanelsSettingsSystem[] = {"video", "audio", "system", nullptr};
const char *const kPanelsSettingsNds[] = {"video", "audio", "input", nullptr};

// Mode 1 is the only one listed, so where the pad mode is offered, launcher_model_init turns any
// other saved mode into 1.
const LauncherPadMode kPsxPadModes[] = {{1, "Auto", 24}};
// The last number fits a leading run of kGenesisPadButtons: its first 8 entries end at Start, and
// all 12 add X, Y, Z and Mode. Reordering that table would break the match.
const LauncherPadMode kGenesisPadModes[] = {{0, "3-Button", 8}, {1, "6-Button", 12}};

// In this and the other button tables the number equals the entry's position. The table length is
// repeated by hand in the profile functions below, so a new button means changing both.
const LauncherPadButton kSnesPadButtons[] = {{"Up", 0},    {"Down", 1}, {"Left", 2}, {"Right", 3},
                                             {"A", 4},     {"B", 5},    {"X", 6},    {"Y", 7},
                                             {"L", 8},     {"R", 9},    {"Start", 10}, {"Select", 11}};
const LauncherPadButton kN64PadButtons[] = {
    {"Up", 0},       {"Down", 1},      {"Left", 2},        {"Right", 3},        {"A", 4},         {"B", 5},
    {"Z", 6},        {"L", 7},         {"R", 8},           {"Start", 9},        {"C-Up", 10},     {"C-Down", 11},
    {"C-Left", 12},  {"C-Right", 13},  {"Stick Up", 14},   {"Stick Down", 15},  {"Stick Left", 16}, {"Stick Right", 17}};
const LauncherPadButton kGenesisPadButtons[] = {{"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3},
                                                {"A", 4},  {"B", 5},    {"C", 6},    {"Start", 7},
                                                {"X", 8},  {"Y", 9},    {"Z", 10},   {"Mode", 11}};
const LauncherPadButton kGbaPadButtons[] = {{"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3}, {"A", 4},
                                            {"B", 5},  {"L", 6},    {"R", 7},    {"Start", 8}, {"Select", 9}};
const LauncherPadButton kGbPadButtons[] = {{"Up", 0}, {"Down", 1}, {"Left", 2},  {"Right", 3},
                                           {"A", 4},  {"B", 5},    {"Start", 6}, {"Select", 7}};
const LauncherPadButton kNesPadButtons[] = {{"Up", 0}, {"Down", 1}, {"Left", 2},  {"Right", 3},
                                            {"A", 4},  {"B", 5},    {"Start", 6}, {"Select", 7}};
const LauncherPadButton kNdsPadButtons[] = {{"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3},
                                            {"A", 4},  {"B", 5},    {"X", 6},    {"Y", 7},
                                            {"L", 8},  {"R", 9},    {"Start", 10}, {"Select", 11}};
const LauncherPadButton kVbPadButtons[] = {
    {"L-Up", 0}, {"L-Down", 1}, {"L-Left", 2}, {"L-Right", 3}, {"R-Up", 4},  {"R-Down", 5},  {"R-Left", 6},
    {"R-Right", 7}, {"A", 8},   {"B", 9},      {"L", 10},      {"R", 11},    {"Start", 12}, {"Select", 13}};

// Lists button numbers, here in plain table order, one for each entry of kSnesPadButtons.
const int32_t kSnesGamepadBindOrder[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
const int32_t kN64GamepadBindOrder[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};

// clamp_offered limits the screen kind setting to an index, so reordering names would change what
// an existing setting means. The counts 5 and 7 are written by hand in make_gba and make_gb.
const char *const kGbaScreenKindNames[] = {"Raw", "Unlit", "Frontlit", "Backlit", "Classic"};
const char *const kGbScreenKindNames[] = {"DMG",           "Game Boy Pocket",  "Game Boy Light",
                                          "Black & White", "Amber (Phosphor)", "Super Game Boy",
                                          "Super Game Boy (No Border)"};
const char *const kNesRendererLabels[] = {"Accelerated", "Software"};

// The pattern counts are also passed by hand. "*.bin" appears for several consoles, so an
// extension alone does not identify the system.
const char *const kPsxPatterns[] = {"*.cue", "*.bin", "*.img", "*.iso", "*.car", "*.chd"};
const char *const kSnesPatterns[] = {"*.sfc", "*.smc", "*.fig", "*.swc"};
const char *const kN64Patterns[] = {"*.z64", "*.n64", "*.v64"};
const char *const kGenesisPatterns[] = {"*.bin", "*.md", "*.gen", "*.smd"};
const char *const kGbaPatterns[] = {"*.gba", "*.agb", "*.bin"};
const char *const kGbPatterns[] = {"*.gb", "*.gbc", "*.sgb"};
const char *const kNesPatterns[] = {"*.nes"};
const char *const kNdsPatterns[] = {"*.nds", "*.srl"};
const char *const kVbPatterns[] = {"*.vb", "*.vboy", "*.bin"};

// Twelve names for the first twelve button numbers; fill_labels shows anything beyond them as
// unbound.
const char *const kP1Defaults[] = {"Up", "Down", "Left", "Right", "X", "Z", "S", "A", "D", "C", "Enter", "RShift"};

template <typename T, std::size_t N>
constexpr int32_t count_of(const T (&)[N]) {
    return int32_t(N);
}

// A profile of a cartridge console with the common defaults filled in.
constexpr LauncherSystemProfile cartridge(const char *key, const char *name, const LauncherPadButton *buttons,
                                          int32_t button_count, int32_t max_players, int32_t save_kind,
                                          const char *const *patterns, int32_t pattern_count, const char *label,
                                          const char *const *settings_panels) {
    // Starts from an all-zero profile, so what neither this function nor its caller sets is null
    // or zero, such as pad modes, bind order or screen kinds.
    LauncherSystemProfile p{};
    p.platform_key = key;
    p.display_name = name;
    p.media_noun = "ROM";
    p.buttons = buttons;
    p.button_count = button_count;
    p.pad_image = "pad.tga";
    p.max_players = max_players;
    p.save_kind = save_kind;
    p.dashboard_panels = kPanelsDashboardCommon;
    p.settings_panels = settings_panels;
    p.controller_panels = kPanelsControllerCommon;
    p.media_patterns = patterns;
    p.media_pattern_count = pattern_count;
    p.media_picker_label = label;
    return p;
}

// Sets each field itself instead of starting from cartridge(), so a default added there does not
// reach this profile.
constexpr LauncherSystemProfile make_psx() {
    LauncherSystemProfile p{};
    p.platform_key = "psx";
    p.display_name = "PLAYSTATION";
    p.media_noun = "Disc";
    p.buttons = kPsxPadButtons;
    // Has to equal the length of kPsxPadButtons, and is also the most that fill_labels will label.
    p.button_count = 24;
    p.pad_image = "pad.tga";
    p.pad_image_analog = "pad_analog.tga";
    p.pad_image_digital = "pad_digital.tga";
    p.max_players = 8;
    p.pad_modes = kPsxPadModes;
    p.pad_mode_count = 1;
    p.save_kind = 2;
    p.media_kind = 1;
    p.hotkey_mask = 0xEC391;
    p.dashboard_panels = kPanelsDashboardPsx;
    p.settings_panels = kPanelsSettingsPsx;
    p.controller_panels = kPanelsControllerCommon;
    p.media_patterns = kPsxPatterns;
    p.media_pattern_count = 6;
    p.media_picker_label = "PlayStation disc image (.cue/.bin/.img/.iso/.car/.chd)";
    p.fixed_sample_rate = 1;
    p.brand_image = "brand_psx.tga";
    return p;
}

constexpr LauncherSystemProfile make_snes() {
    LauncherSystemProfile p = cartridge("snes", "SUPER NINTENDO", kSnesPadButtons, 12, 2, 1, kSnesPatterns, 4,
                                        "SNES ROM (.sfc .smc .fig .swc)", kPanelsSettingsStub);
    p.gamepad_bind_order = kSnesGamepadBindOrder;
    p.hotkey_mask = 0xC7FF;
    return p;
}

constexpr LauncherSystemProfile make_n64() {
    LauncherSystemProfile p = cartridge("n64", "NINTENDO 64", kN64PadButtons, 18, 4, 1, kN64Patterns, 3,
                                        "N64 ROM (.z64 .n64 .v64)", kPanelsSettingsVideoAudio);
    // cartridge() builds a complete profile, so these replacements of its defaults have to come
    // after the call.
    p.dashboard_panels = kPanelsDashboardN64;
    p.gamepad_bind_order = kN64GamepadBindOrder;
    p.paks_per_player = 1;
    p.pad_image = "pad_n64.tga";
    p.wordmark_image = "wordmark_n64.tga";
    return p;
}

constexpr LauncherSystemProfile make_genesis() {
    LauncherSystemProfile p = cartridge("genesis", "SEGA GENESIS", kGenesisPadButtons, 12, 4, 1, kGenesisPatterns,
                                        4, "Sega Genesis ROM (.bin/.md/.gen/.smd)", kPanelsSettingsVideoAudio);
    p.pad_modes = kGenesisPadModes;
    p.pad_mode_count = 2;
    // This is the only profile that sets the field; clamp_offered leaves widescreen_cells alone
    // for the others.
    p.has_widescreen_cells = 1;
    p.pad_image = "pad_genesis.tga";
    p.brand_image = "brand_genesis.tga";
    return p;
}

constexpr LauncherSystemProfile make_gba() {
    LauncherSystemProfile p = cartridge("gba", "GAME BOY ADVANCE", kGbaPadButtons, 10, 1, 1, kGbaPatterns, 3,
                                        "Game Boy Advance ROM (.gba)", kPanelsSettingsGba);
    p.screen_kind_names = kGbaScreenKindNames;
    p.screen_kind_count = 5;
    p.hotkey_mask = 0x3F5;
    p.pad_image = "pad_gba.tga";
    return p;
}

// Serves both the Game Boy and the Game Boy Color, which share buttons, file patterns and screen
// kinds and differ in key, name, picker label and images.
constexpr LauncherSystemProfile make_gb(const char *key, const char *name, const char *label, const char *pad,
                                        const char *brand) {
    LauncherSystemProfile p =
        cartridge(key, name, kGbPadButtons, 8, 1, 1, kGbPatterns, 3, label, kPanelsSettingsSystem);
    p.screen_kind_names = kGbScreenKindNames;
    p.screen_kind_count = 7;
    p.pad_image = pad;
    p.brand_image = brand;
    return p;
}

constexpr LauncherSystemProfile make_nes() {
    LauncherSystemProfile p = cartridge("nes", "NINTENDO ENTERTAINMENT SYSTEM", kNesPadButtons, 8, 4, 1,
                                        kNesPatterns, 1, "NES ROM (.nes)", kPanelsSettingsSystem);
    p.renderer_labels = kNesRendererLabels;
    p.fixed_sample_rate = 1;
    p.pad_image = "pad_nes.tga";
    p.brand_image = "brand_nes.tga";
    return p;
}

constexpr LauncherSystemProfile make_nds() {
    LauncherSystemProfile p = cartridge("nds", "NINTENDO DS", kNdsPadButtons, 12, 1, 0, kNdsPatterns, 2,
                                        "Nintendo DS ROM (.nds .srl)", kPanelsSettingsNds);
    p.dashboard_panels = kPanelsDashboardNds;
    p.fixed_sample_rate = 1;
    p.pad_image = "pad_nds.tga";
    p.brand_image = "brand_nds.tga";
    return p;
}

constexpr LauncherSystemProfile make_vb() {
    LauncherSystemProfile p = cartridge("vb", "VIRTUAL BOY", kVbPadButtons, 14, 4, 1, kVbPatterns, 3,
                                        "Virtual Boy ROM (.vb .vboy .bin)", kPanelsSettingsStub);
    p.hotkey_mask = 0x7FF;
    return p;
}

// Uses the SNES button table and brings no file patterns or picker label: the pointers are null
// and the count is 0.
constexpr LauncherSystemProfile make_smsgg() {
    LauncherSystemProfile p =
        cartridge("smsgg", "MASTER SYSTEM", kSnesPadButtons, 12, 2, 0, nullptr, 0, nullptr, kPanelsSettingsStub);
    p.hotkey_mask = 0x7FF;
    return p;
}

// A NaN passes through unchanged, since both comparisons are false for it.
float clampf(float value, float low, float high) { return value < low ? low : value > high ? high : value; }

// The first line of a sidecar file, when it names a file that opens.
bool read_sidecar(const std::string &sidecar, std::string *out) {
    std::FILE *f = psx::open_bounded_file(sidecar.c_str(), SIZE_MAX);
    if (!f) return false;
    // fgets stores at most 1023 bytes, so the rest of a longer line is ignored.
    char line[1024] = {};
    const bool got = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    if (!got) return false;
    // Takes off both characters of a CRLF ending; a path that kept its carriage return would name
    // a different file.
    std::size_t n = std::strlen(line);
    while (n && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
    // A path whose file was moved or deleted counts as no answer, which lets the caller try its
    // next place. `*out` is written only on success.
    if (!opens_for_reading(line)) return false;
    *out = line;
    return true;
}

// The sidecar is looked for as given (the working folder), then beside the
// executable.
bool lm_try_cached_rom_name(const char *sidecar, std::string *out) {
    if (!sidecar || !*sidecar) return false;
    if (read_sidecar(sidecar, out)) return true;
    const std::string dir = plat_exe_dir();
    // Without a usable program folder, only the working folder is searched.
    if (dir.empty() || dir.size() >= 260) return false;
    const char last = dir.back();
    // The separator is added only when missing: "/opt/app" and "/opt/app/" both lead to
    // "/opt/app/rom.cfg".
    const std::string path = dir + (last == '/' ? "" : "/") + sidecar;
    psx::kept_file_claim(std::string("path file ") + sidecar, path);
    return read_sidecar(path, out);
}

bool rewind_depth_valid(int depth) { return depth == 50 || depth == 100 || depth == 150 || depth == 200; }

// 30 is one of the cycle's own values, so it must survive a restart.
bool rewind_interval_valid(int interval) {
    return interval == 1 || interval == 4 || interval == 8 || interval == 12 || interval == 15 || interval == 30;
}

// A value outside the lists becomes the default, not its nearest neighbour: a depth of 120 becomes
// 50 and an interval of 10 becomes 15. Restoring defaults runs this again, because the host's
// defaults are stored as supplied.
void normalise_rewind(LodrenLauncherCSettings &s) {
    if (!rewind_depth_valid(s.rewind_depth)) s.rewind_depth = 50;
    if (!rewind_interval_valid(s.rewind_interval)) s.rewind_interval = 15;
}

// Maps any nonzero word to 1. A plain cast to uint8_t would turn 256 into 0.
uint8_t flag(int32_t word) { return word ? 1 : 0; }

// Takes over pointers, not the strings and tables behind them, so whatever the game description
// points to must stay alive as long as the model uses it. Fields skipped by a condition keep the
// zero that launcher_model_init wrote, so the model must be cleared first.
void copy_game(LauncherModel *m, const LodrenLauncherCGameInfo *g) {
    m->title = g->title ? g->title : "Unknown Game";
    m->subtitle = g->subtitle ? g->subtitle : "";
    m->system_name = g->system_name;
    m->rom_sidecar_name = g->rom_sidecar_name;
    m->widescreen_offered = flag(g->widescreen_offered);
    m->msu1_offered = flag(g->msu1_offered);
    m->msu1_patch_path = g->msu1_patch_path;
    m->msu1_note = g->msu1_note;
    m->sram_path = g->sram_path;
    m->sram_offered = flag(g->sram_path != nullptr);
    m->solar_sensor_offered = flag(g->solar_sensor_offered);
    m->in_game = flag(g->in_game);
    m->extra_hotkey_offered = flag(g->extra_hotkey_offered);
    m->integer_scale_offered = flag(g->integer_scale_offered);
    m->hd_pack_offered = flag(g->hd_pack_offered);
    m->password_text_path = g->password_text_path;
    m->password_save_path = g->password_save_path;
    m->password_label = g->password_label;
    m->password_prompt = g->password_prompt;
    m->password_save_size = g->password_save_size;
    m->password_save_offset = g->password_save_offset;
    m->zapper_offered = flag(g->zapper_offered);
    m->card_service = g->card_service;
    m->memcard_inspect = g->memcard_inspect;
    m->bios_verify = g->bios_verify;
    m->bios_status = g->bios_status;
    m->bios_status_user = g->bios_status_user;
    m->disc_verify = g->disc_verify;

    m->codegen_host_present = flag(g->codegen_host_present);
    // Without a regeneration host this whole group stays zero, so generation, rebuild and setup
    // count as absent even if the description fills them in.
    if (m->codegen_host_present) {
        m->prepare_disc = g->prepare_disc;
        m->setup_action_title = g->setup_action_title;
        m->setup_action_note = g->setup_action_note;
        m->generate_offered = flag(g->generate_offered);
        m->generate_title = g->generate_title;
        m->generate_progress_text = g->generate_progress_text;
        m->generate_done_text = g->generate_done_text;
        m->generate = g->generate;
        m->rebuild = g->rebuild;
        m->rebuild_after_generate = flag(g->rebuild_after_generate);
        m->rebuild_exits = flag(g->rebuild_exits);
        m->rebuild_progress_text = g->rebuild_progress_text;
        m->rebuild_exit_text = g->rebuild_exit_text;
        m->setup_sources_missing = flag(g->setup_sources_missing);
        m->setup_required = flag(g->setup_required);
        m->toolchain_offered = flag(g->toolchain_offered);
        m->toolchain_ready = g->toolchain_ready;
        m->ensure_toolchain = g->ensure_toolchain;
        m->toolchain_repair_note = g->toolchain_repair_note;
        m->host_persists_setup = flag(g->host_persists_setup);
        m->persist_setup = g->persist_setup;
        m->persist_setup_discs = g->persist_setup_discs;
        m->persist_setup_user = g->persist_setup_user;
    }
    m->save_choices = g->save_choices;
    m->save_choices_user = g->save_choices_user;
    // The PlayStation host offers its BIOS preparation exactly when no
    // regeneration host is linked, so it is kept either way.
    m->bios_prepare = g->bios_prepare;
    m->bios_prepare_title = g->bios_prepare_title;
    m->bios_prepare_note = g->bios_prepare_note;
    m->bios_prepare_button = g->bios_prepare_button;
    m->bios_prepare_progress_text = g->bios_prepare_progress_text;
    m->bios_prepare_done_text = g->bios_prepare_done_text;
    m->pgo_optimize = g->pgo_optimize;
    m->pgo_progress_text = g->pgo_progress_text;
    m->pgo_exit_text = g->pgo_exit_text;
    m->fmv_timing_optimize = g->fmv_timing_optimize;
    m->fmv_timing_progress_text = g->fmv_timing_progress_text;
    m->fmv_timing_done_text = g->fmv_timing_done_text;
    m->toolchain_update_check = g->toolchain_update_check;
    // toolchain_offered is set only inside the block for the regeneration host. Without that host,
    // this also takes back toolchain_update_check, which was copied unconditionally just above.
    if (!m->toolchain_offered) {
        m->toolchain_ready = nullptr;
        m->ensure_toolchain = nullptr;
        m->toolchain_update_check = nullptr;
    }

    // Four is also the number of ports that launcher_model_init inspects.
    m->transfer_pak_count = clamp(g->transfer_pak_count, 0, 4);
    m->transfer_pak_inspect = g->transfer_pak_inspect;
    m->renderer_labels = g->renderer_labels;
    m->renderer_count = g->renderer_count;
    m->renderer_ids = g->renderer_ids;
    m->renderer_note = g->renderer_note;
    m->internal_resolution_labels = g->internal_resolution_labels;
    m->internal_resolution_values = g->internal_resolution_values;
    m->internal_resolution_count = g->internal_resolution_count;
    m->internal_resolution_note = g->internal_resolution_note;
    m->render_pipeline_offered = flag(g->render_pipeline_offered);
    m->mouse_source_offered = flag(g->mouse_source_offered);
    m->gyro_offered = flag(g->gyro_offered);
    m->scaling_filter_offered = flag(g->scaling_filter_offered);
    m->affine_filter_offered = flag(g->affine_filter_offered);
    m->frame_blend_offered = flag(g->frame_blend_offered);
    m->run_ahead_offered = flag(g->run_ahead_offered);
    m->shader_offered = flag(g->shader_offered);
    // Availability requires the callback table, so code that has tested netplay_available may use
    // netplay_callbacks without a null check, as start_view and launcher_model_init do.
    m->netplay_available = flag(g->netplay_available && g->netplay_callbacks);
    m->netplay_view_changed = g->netplay_view_changed;
    // Without netplay or a size table the count stays 0, and normalise_settings then resets the
    // chosen size index to 0.
    if (m->netplay_available && g->netplay_room_sizes) {
        m->netplay_room_sizes = g->netplay_room_sizes;
        m->netplay_room_size_count = clamp(g->netplay_room_size_count, 0, 16);
    }
    m->netplay_callbacks = g->netplay_callbacks;
    m->mod_provider = g->mod_provider;
    m->rom_patch_offered = flag(g->rom_patch_offered);
    m->rom_patch_cache_dir = g->rom_patch_cache_dir;
    m->expected_patched_sha1 = g->expected_patched_sha1;
    m->rom_patch_text = g->rom_patch_text;
    m->aspect_labels = g->aspect_labels;
    m->aspect_count = g->aspect_count;
    m->adaptive_view_offered = flag(g->adaptive_view_offered);
    m->display_layout_names = g->display_layout_names;
    m->display_layout_count = g->display_layout_count;
    m->virtual_stylus_offered = flag(g->virtual_stylus_offered);
    m->host_keeps_binds = flag(g->host_shortcuts_offered);
    m->host_shortcut_labels = g->host_shortcut_labels;
    m->host_shortcut_count = clamp(g->host_shortcut_count, 0, 8);
    // The host counts from 1, while the model counts from 0 and uses -1 for none. With two
    // shortcuts, 2 becomes 1 and 3 becomes -1. The clamped count from the line above is needed
    // here.
    m->direct_shortcut_index =
        g->direct_shortcut >= 1 && g->direct_shortcut <= m->host_shortcut_count ? g->direct_shortcut - 1 : -1;
    // All eight slots are filled, but the host's array is read only below host_shortcut_count, so
    // it may be shorter than eight. A hotkey number outside 1 to 20 becomes 0.
    for (int i = 0; i < 8; ++i) {
        const int hotkey = g->host_shortcut_hotkeys && i < m->host_shortcut_count ? g->host_shortcut_hotkeys[i] : 0;
        m->shortcut_hotkey[i] = hotkey >= 1 && hotkey <= 20 ? hotkey : 0;
    }
    // A minimum below 1 becomes 2, and the maximum is then raised to at least the minimum: 0 and 0
    // give 2 and 2, 3 and 1 give 3 and 3. normalise_settings relies on this range not being
    // inverted.
    m->fast_forward_min = g->fast_forward_min < 1 ? 2 : g->fast_forward_min;
    m->fast_forward_max = g->fast_forward_max < m->fast_forward_min ? m->fast_forward_min : g->fast_forward_max;
    // Anything outside 1 to 1000 becomes 1, so the divisor is never zero.
    m->fast_forward_divisor =
        g->fast_forward_divisor >= 1 && g->fast_forward_divisor <= 1000 ? g->fast_forward_divisor : 1;
    // Zero means the game gave no number and stands for 2; a negative count becomes 1 and a large
    // one 8. launcher_model_init lowers it further to the console's maximum.
    m->player_count = g->player_count == 0 ? 2 : clamp(g->player_count, 1, 8);
    m->build_rom_crc32 = g->build_rom_crc32;
    m->build_rom_crc32_valid = flag(g->build_rom_crc32_valid);
    m->build_rom_sha256 = g->build_rom_sha256;
    m->build_rom_sha256_count = g->build_rom_sha256_count;
    m->build_rom_sha1 = g->build_rom_sha1;
    m->build_rom_sha1_count = g->build_rom_sha1_count;
    m->known_dumps = g->known_dumps;
    m->known_dump_count = g->known_dump_count;
    m->rom_mismatch_note = g->rom_mismatch_note;
    m->rom_identify = g->rom_identify;
    m->rom_identify_user = g->rom_identify_user;
    m->input_source_offered = flag(g->input_source_offered);
    m->pad_mode_offered = flag(g->pad_mode_offered);
    m->default_pad_mode = clamp(g->default_pad_mode, 0, 2);
    m->aspect_mask = g->aspect_mask;
    m->window_size_offered = flag(g->window_size_offered);
    m->renderer_offered = flag(g->renderer_offered);
    m->supersampling_offered = flag(g->supersampling_offered);
    m->texture_filter_offered = flag(g->texture_filter_offered);
    // Labels, values and count belong together, so they are taken only when all three are usable
    // and otherwise stay null and 0.
    if (g->texture_filter_labels && g->texture_filter_values && g->texture_filter_count > 0) {
        m->texture_filter_labels = g->texture_filter_labels;
        m->texture_filter_values = g->texture_filter_values;
        m->texture_filter_count = g->texture_filter_count;
    }
    m->fmv_filter_offered = flag(g->fmv_filter_offered);
    m->screen_kind_offered = flag(g->screen_kind_offered);
    m->scanlines_offered = flag(g->scanlines_offered);
    m->frame_interpolation_offered = flag(g->frame_interpolation_offered);
    m->rewind_offered = flag(g->rewind_offered);
    m->vsync_offered = flag(g->vsync_offered);
    m->vsync_vrr_offered = flag(g->vsync_vrr_offered);
    m->deadzone_stepped = flag(g->deadzone_stepped);
    m->identity_offered = flag(g->identity_offered);
    m->media_noun = g->media_noun ? g->media_noun : "ROM";
    m->language_names = g->language_names;
    m->language_count = g->language_count;
    m->boxart_path = g->boxart_path;
    m->audio_device_names = g->audio_device_names;
    m->audio_device_count = g->audio_device_count;
    m->aspect_row_hint = g->aspect_row_hint;
    m->aspect_note = g->aspect_note;
    m->aspect_note_alt = g->aspect_note_alt;
    m->pak_card_offered = flag(g->pak_card_offered);
    m->binding_editor_hidden = flag(g->binding_editor_hidden);
    m->linear_filter_hidden = flag(g->linear_filter_hidden);
    m->frame_generation_hidden = flag(g->frame_generation_hidden);
    m->antialiasing_offered = flag(g->antialiasing_offered);
    m->spu_hq_offered = flag(g->spu_hq_offered);
    m->skip_fmv_offered = flag(g->skip_fmv_offered);
    m->lobby_option_offered = flag(g->lobby_option_offered);
    m->uses_bios = flag(g->uses_bios);
    m->required_bios_name = g->required_bios_name;
    m->bios_patterns = g->bios_patterns;
    m->bios_pattern_count = g->bios_pattern_count;
    m->bios_pattern_label = g->bios_pattern_label;
    m->rom_patterns = g->rom_patterns;
    m->rom_pattern_count = g->rom_pattern_count;
    m->rom_pattern_label = g->rom_pattern_label;
    m->assist_controls = g->assist_controls;
    m->assist_note = g->assist_note;
    m->credits_text = g->credits_text;
    m->identity_note = g->identity_note;

    // The roster ends at the first entry without a path, or after eight. Paths a, b, none, d give
    // a count of 2, and d is not reached. If the first path is missing, disc_count stays 0 and
    // normalise_settings marks no disc as selected.
    if (g->disc_roster && g->disc_roster_count > 0 && g->disc_roster[0].path && g->disc_roster[0].path[0]) {
        int count = 0;
        while (count < 8 && count < g->disc_roster_count && g->disc_roster[count].path &&
               g->disc_roster[count].path[0])
            ++count;
        m->disc_roster = g->disc_roster;
        m->disc_count = count;
    }
}

// Needs the ranges that copy_game stored, or those launcher_model_init sets when there is no game
// description.
void normalise_settings(LauncherModel *m) {
    LodrenLauncherCSettings &s = m->settings;
    if (s.netplay_room_size_index < 0 || s.netplay_room_size_index >= m->netplay_room_size_count)
        s.netplay_room_size_index = 0;
    // disc_index counts from 1 and disc_selected from 0. With two discs, 2 gives 1, 0 gives 0 and
    // 9 gives 1; -1 stands for no roster.
    m->disc_selected = m->disc_count > 0 ? clamp(s.disc_index - 1, 0, m->disc_count - 1) : -1;
    normalise_rewind(s);
    // Patching stays on only when it is offered and a path is set. When it is not offered, the
    // saved path is wiped too.
    if (!m->rom_patch_offered) {
        s.rom_patch_enabled = 0;
        s.rom_patch_path[0] = '\0';
    } else if (!s.rom_patch_path[0]) {
        s.rom_patch_enabled = 0;
    }
    // These three fields never carry over from the host's settings; each start begins with them
    // empty.
    s.patched_source_path[0] = '\0';
    s.patched_sha1[0] = '\0';
    s.patched_crc[0] = '\0';
    s.host_flag = s.host_flag ? 1 : 0;
    // Zero or less means that no speed was chosen and gives the lowest one. With a range of 2 to
    // 8, 0 becomes 2 and 20 becomes 8.
    if (s.fast_forward_speed <= 0)
        s.fast_forward_speed = m->fast_forward_min;
    else
        s.fast_forward_speed = clamp(s.fast_forward_speed, m->fast_forward_min, m->fast_forward_max);
}

void apply_shortcut_defaults(LauncherModel *m, const LodrenLauncherCGameInfo *g) {
    LodrenLauncherCSettings &s = m->settings;
    if (g && g->host_shortcut_key_defaults && g->host_shortcut_pad_defaults) {
        // Copies as many bytes as the model's arrays hold, so the host's two tables must be that
        // long even when it offers fewer shortcuts.
        std::memcpy(m->shortcut_key_defaults, g->host_shortcut_key_defaults, sizeof m->shortcut_key_defaults);
        std::memcpy(m->shortcut_pad_defaults, g->host_shortcut_pad_defaults, sizeof m->shortcut_pad_defaults);
        for (int i = 0; i < m->host_shortcut_count; ++i) {
            // A zero counts as unset and takes the default, so a binding stored as 0 does not stay
            // empty after a start. Key and pad are decided separately.
            if (!s.shortcut_key_binds[i]) s.shortcut_key_binds[i] = m->shortcut_key_defaults[i];
            if (!s.shortcut_pad_binds[i]) s.shortcut_pad_binds[i] = m->shortcut_pad_defaults[i];
        }
    } else {
        // Unless the host supplies both tables, the bindings the launcher started with become the
        // defaults.
        std::memcpy(m->shortcut_key_defaults, s.shortcut_key_binds, sizeof m->shortcut_key_defaults);
        std::memcpy(m->shortcut_pad_defaults, s.shortcut_pad_binds, sizeof m->shortcut_pad_defaults);
    }
}

void fill_lobby(LauncherModel *m) {
    LodrenLauncherCSettings &s = m->settings;
    // A launch request still present in the settings passed in must not be taken for a new one.
    s.netplay_launch = LodrenLauncherCNetplayLaunch{};
    const LodrenLauncherCNetplayCallbacks *np = m->netplay_callbacks;
    // The host's default fills only an empty name. It is written into the settings, so
    // launcher_model_commit hands it back to the host as well.
    if (!s.netplay_name[0] && np && np->default_name) {
        const char *name = np->default_name(np->user);
        if (name) copy_cut(s.netplay_name, name);
    }
    // Has to follow the default name above, and the lobby title below is built from this copy.
    // With no name at all, the title stays empty.
    copy_cut(m->np_player_name, s.netplay_name);
    if (np && np->lobby_server) copy_cut(m->np_lobby_text, np->lobby_server(np->user));
    if (m->np_player_name[0])
        std::snprintf(m->np_lobby_title, sizeof m->np_lobby_title, "%s's Lobby", m->np_player_name);
    copy_cut(m->np_host_port, "7777");
    copy_cut(m->np_join_port, "7777");
    copy_cut(m->np_host_ip, "Detecting...");
    copy_cut(m->np_relay_address, "127.0.0.1");
    m->np_room_option_a = 6;
    m->np_room_option_b = 10;
    m->np_room_flag = 1;
    // Minus one means no lobby is selected, since 0 is a valid index.
    m->np_selected_lobby = -1;
}

// Runs after m->system is set, because the widescreen cells are fitted only for a profile that has
// them.
void clamp_offered(LauncherModel *m) {
    LodrenLauncherCSettings &s = m->settings;
    // Aspect.
    if (m->aspect_labels && m->aspect_count > 0) {
        s.display_aspect = clamp(s.display_aspect, 0, m->aspect_count - 1);
    } else if (s.display_aspect < 1) {
        s.display_aspect = 0;
    } else {
        // Bit n of aspect_mask allows aspect n, and numbers above 2 count as 2. With a mask of 3,
        // a setting of 5 becomes 2, whose bit is clear, so the result is 1. With a mask of 1 the
        // result is 0, which is the last resort and is not checked against the mask.
        const int want = s.display_aspect > 2 ? 2 : s.display_aspect;
        const bool allowed = (m->aspect_mask >> want) & 1;
        if (allowed)
            s.display_aspect = want;
        else
            s.display_aspect = (want != 1 && (m->aspect_mask & 2)) ? 1 : 0;
    }
    if (m->display_layout_names && m->display_layout_count > 0)
        s.display_layout = clamp(s.display_layout, 0, m->display_layout_count - 1);
    else
        s.display_layout = 0;
    // Only these four widths are kept; any other becomes 960 rather than the nearest, so 1900
    // gives 960 too.
    if (m->window_size_offered) {
        const int w = s.window_width;
        if (w != 960 && w != 1280 && w != 1600 && w != 1920) s.window_width = 960;
    }
    if (m->supersampling_offered) {
        // Clamped first, so the internal resolution step that follows starts from a value between
        // 1 and 4.
        s.supersampling = clamp(s.supersampling, 1, 4);
        launcher_model_apply_internal_resolution_settings(m);
    }
    s.screen_kind = clamp(s.screen_kind, 0, launcher_model_screen_kind_count(m) - 1);
    s.texture_filter = launcher_model_normalize_texture_filter(m, s.texture_filter);
    if (s.fmv_filter < 1 || s.fmv_filter > 4) s.fmv_filter = 4;
    launcher_model_apply_renderer_settings(m);
    const int fps = s.interp_fps;
    // A rate outside this list becomes 0, so 100 does not turn into 90 or 120.
    if (fps != 0 && fps != 90 && fps != 120 && fps != 144 && fps != 165 && fps != 240) s.interp_fps = 0;
    // Mode 4 is accepted only where VRR is offered. Otherwise it falls back to 1, not to 3.
    if (s.vsync < 1 || s.vsync > (m->vsync_vrr_offered ? 4 : 3)) s.vsync = 1;
    if (m->language_names && m->language_count > 0)
        s.language = clamp(s.language, 0, m->language_count - 1);
    else
        s.language = 0;
    if (m->deadzone_stepped) {
        // Integer division rounds down to a multiple of 5: 23 / 5 * 5 gives 20, and 70 is first
        // cut to 50. The first value is then written to both entries, so a differing second one is
        // lost.
        const int dz = clamp(s.deadzone_pct[0], 0, 50) / 5 * 5;
        s.deadzone_pct[0] = dz;
        s.deadzone_pct[1] = dz;
    }
    if (m->mouse_source_offered) {
        // A sensitivity of zero or less marks the mouse settings as not yet made, so the whole
        // group gets starting values, including the first player's input source. Once 0.06 is
        // stored, later starts only clamp the sensitivity and keep the user's other choices.
        if (s.mouse_sensitivity <= 0) {
            s.input_source[0] = 1;
            s.mouse_source = 1;
            s.mouse_sensitivity = 0.06f;
            s.mouse_invert_x = 0;
            s.mouse_invert_y = 1;
            s.mouse_binding[0] = 0;
            s.mouse_binding[1] = 2;
            s.mouse_binding[2] = -1;
        } else {
            s.mouse_sensitivity = clampf(s.mouse_sensitivity, 0.01f, 0.5f);
        }
    }
    // Zero or less means unset and gives 1.0; any other value is held between 0.25 and 4.
    if (m->gyro_offered)
        s.gyro_sensitivity = s.gyro_sensitivity <= 0 ? 1.0f : clampf(s.gyro_sensitivity, 0.25f, 4.0f);
    // Zero means unset and gives 8 cells; 20 is cut to 16.
    if (m->system && m->system->has_widescreen_cells)
        s.widescreen_cells = s.widescreen_cells == 0 ? 8 : clamp(s.widescreen_cells, 1, 16);
}

void choose_media(LauncherModel *m, const LodrenLauncherCGameInfo *g, const char *media_path) {
    if (g && g->disc_selection_locked) {
        // A locked selection takes the host's path as it is, without testing that it opens and
        // without asking a sidecar.
        launcher_model_set_rom(m, media_path);
    } else {
        std::string chosen;
        const char *sidecar = m->rom_sidecar_name && *m->rom_sidecar_name ? m->rom_sidecar_name : "rom.cfg";
        // The first hit wins: the host's path, the game's own sidecar, rom.cfg, then disc.cfg. The
        // empty branches have done their work in the condition, which fills `chosen`. The strcmp
        // tests avoid reading a sidecar name a second time.
        if (opens_for_reading(media_path))
            chosen = media_path;
        else if (lm_try_cached_rom_name(sidecar, &chosen)) {
        } else if (std::strcmp(sidecar, "rom.cfg") != 0 && lm_try_cached_rom_name("rom.cfg", &chosen)) {
        } else if (std::strcmp(sidecar, "disc.cfg") != 0 && lm_try_cached_rom_name("disc.cfg", &chosen)) {
        } else {
            // Nothing opened, so the host's path is kept even though it cannot be read. Null has
            // to become an empty string, because std::string must not be assigned a null pointer.
            chosen = media_path ? media_path : "";
        }
        launcher_model_set_rom(m, chosen.c_str());
    }
    m->disc_selection_locked = g ? flag(g->disc_selection_locked) : 0;
    m->regional_artwork = g ? g->regional_artwork : nullptr;
    m->quick_controls = g ? flag(g->quick_controls) : 0;
}

void start_view(LauncherModel *m, const LodrenLauncherCGameInfo *g) {
    m->view = 0;
    m->config_player = 0;
    // Closes the wizard and returns it to step 1, so launcher_model_decide_setup_wizard has to run
    // after this function or its decision would be lost.
    m->wizard_open = 0;
    m->wizard_step = 1;
    launcher_model_refresh_bios_status(m);
    // Opens straight into the lobby when the host asks for it and netplay is available, which also
    // guarantees that `np` below is not null.
    if (g && g->netplay_open_lobby && m->netplay_available) {
        m->netplay_view_active = 1;
        if (m->netplay_view_changed) m->netplay_view_changed(1);
        m->view = 3;
        m->netplay_lobby_started = 1;
        const LodrenLauncherCNetplayCallbacks *np = m->netplay_callbacks;
        // The lobby text is taken only while the host reports that it is in a lobby.
        if (np->in_lobby && np->in_lobby(np->user) && g->netplay_lobby_text)
            copy_cut(m->np_game_lobby_text, g->netplay_lobby_text);
    }
}

void fill_labels(LauncherModel *m) {
    // The cap of 24 bounds the label rows written below, whatever the profile says.
    const int count = m->system ? clamp(m->system->button_count, 0, 24) : 12;
    for (int b = 0; b < count; ++b) {
        // kP1Defaults has twelve entries and must not be read past them. On the Nintendo 64,
        // buttons 12 to 17 therefore start as unbound.
        if (b < 12)
            copy_cut(m->key_label[0][b], kP1Defaults[b]);
        else
            copy_cut(m->key_label[0][b], "(unbound)");
        copy_cut(m->key_label[1][b], "(unbound)");
        copy_cut(m->pad_label[0][b], "(unbound)");
        copy_cut(m->pad_label[1][b], "(unbound)");
    }
    for (auto &label : m->hotkey_label) label[0] = '\0';
}

}  // namespace

// Folds only the letters A to Z, so the result does not depend on the locale. Null on either side,
// or on both, is false, so a game without a system name matches no console name.
bool lps_streq_ci(const char *a, const char *b) {
    if (!a || !b) return false;
    for (; *a && *b; ++a, ++b) {
        char ca = *a, cb = *b;
        if (ca >= 'A' && ca <= 'Z') ca = char(ca - 'A' + 'a');
        if (cb >= 'A' && cb <= 'Z') cb = char(cb - 'A' + 'a');
        if (ca != cb) return false;
    }
    // Equal only if both strings end here; otherwise "GAME BOY" would match "GAME BOY COLOR".
    return *a == *b;
}

// The size is fixed at 24, so a forgotten entry would be left with a null name instead of failing
// to compile.
const LauncherPadButton kPsxPadButtons[24] = {
    {"Up", 0},         {"Down", 1},          {"Left", 2},          {"Right", 3},          {"Triangle", 4},
    {"Circle", 5},     {"Cross", 6},         {"Square", 7},        {"L1", 8},             {"L2", 9},
    {"R1", 10},        {"R2", 11},           {"L3", 12},           {"R3", 13},            {"Start", 14},
    {"Select", 15},    {"L-Stick Up", 16},   {"L-Stick Down", 17}, {"L-Stick Left", 18},  {"L-Stick Right", 19},
    {"R-Stick Up", 20}, {"R-Stick Down", 21}, {"R-Stick Left", 22}, {"R-Stick Right", 23}};

// The profiles are constants handed out by address, so a model only points at one and never owns
// or frees it.
const LauncherSystemProfile kSystemProfilePsx = make_psx();
const LauncherSystemProfile kSystemProfileSnes = make_snes();
const LauncherSystemProfile kSystemProfileN64 = make_n64();
const LauncherSystemProfile kSystemProfileGenesis = make_genesis();
const LauncherSystemProfile kSystemProfileGba = make_gba();
const LauncherSystemProfile kSystemProfileGbc =
    make_gb("gbc", "GAME BOY COLOR", "Game Boy Color ROM (.gbc/.gb)", "pad_gbc.tga", "brand_gbc.tga");
const LauncherSystemProfile kSystemProfileGb =
    make_gb("gb", "GAME BOY", "Game Boy ROM (.gb/.gbc)", "pad_gb.tga", "brand_gb.tga");
const LauncherSystemProfile kSystemProfileNes = make_nes();
const LauncherSystemProfile kSystemProfileNds = make_nds();
const LauncherSystemProfile kSystemProfile_vb = make_vb();
const LauncherSystemProfile kSystemProfile_smsgg = make_smsgg();

const LauncherSystemProfile *launcher_model_select_profile(const LodrenLauncherCGameInfo *game) {
    if (!game) return &kSystemProfileSnes;
    struct Name {
        const char *name;
        const LauncherSystemProfile *profile;
    };
    // Names are compared whole and without regard to case, so the order of entries does not
    // matter, and several names may lead to one profile.
    static const Name kNames[] = {{"PLAYSTATION", &kSystemProfilePsx},
                                  {"SUPER NINTENDO", &kSystemProfileSnes},
                                  {"NINTENDO 64", &kSystemProfileN64},
                                  {"SEGA GENESIS", &kSystemProfileGenesis},
                                  {"genesis", &kSystemProfileGenesis},
                                  {"GAME BOY ADVANCE", &kSystemProfileGba},
                                  {"NINTENDO ENTERTAINMENT SYSTEM", &kSystemProfileNes},
                                  {"nintendo", &kSystemProfileNes},
                                  {"famicom", &kSystemProfileNes},
                                  {"FAMICOM DISK SYSTEM", &kSystemProfileNes},
                                  {"GAME BOY COLOR", &kSystemProfileGbc},
                                  {"GAME BOY", &kSystemProfileGb},
                                  {"NINTENDO DS", &kSystemProfileNds},
                                  {"MASTER SYSTEM", &kSystemProfile_smsgg},
                                  {"VIRTUAL BOY", &kSystemProfile_vb}};
    for (const Name &entry : kNames)
        if (lps_streq_ci(game->system_name, entry.name)) return entry.profile;
    // An unknown or missing name is judged by what the game offers: any one of these five picks
    // the PlayStation profile, none of them the Super Nintendo one. The result is never null, so
    // m.system is set from then on.
    const bool psx_capable = game->input_source_offered || game->window_size_offered || game->renderer_offered ||
                             game->supersampling_offered || game->uses_bios;
    return psx_capable ? &kSystemProfilePsx : &kSystemProfileSnes;
}

// The order of steps matters. The game description sets the ranges, the host's settings are copied
// and fitted to them, and then the profile is chosen; the remaining limits, the media and the view
// build on that. Each of the pointers except the model may be null.
void launcher_model_init(LauncherModel *model, const LodrenLauncherCSettings *settings,
                         const LodrenLauncherCGameInfo *game, const char *media_path) {
    if (!model) return;
    LauncherModel &m = *model;
    // Overwrites whatever the model held without releasing it. The later steps rely on the zeros
    // for the fields they do not set.
    std::memset(model, 0, sizeof *model);
    // File names are bytes here: there is no code page to warn about.
    if (game) {
        copy_game(model, game);
    } else {
        m.title = "Unknown Game";
        m.subtitle = "";
        m.player_count = 2;
        m.media_noun = "ROM";
        // Zero would mean the first shortcut, so having none needs an explicit -1.
        m.direct_shortcut_index = -1;
        // Gives normalise_settings a valid range even without a game; any saved speed then becomes
        // 2.
        m.fast_forward_min = m.fast_forward_max = 2;
        m.fast_forward_divisor = 1;
    }
    // Works on a copy, so the host sees changes only through launcher_model_commit. Without
    // settings the zeros remain, and the steps below replace those that are not valid values.
    if (settings) m.settings = *settings;
    normalise_settings(model);
    apply_shortcut_defaults(model, game);

    LodrenLauncherCSettings &s = m.settings;
    if (m.scaling_filter_offered) {
        s.linear_filtering = s.linear_filtering ? 1 : 0;
        // The two options exclude each other, and linear filtering wins.
        if (s.linear_filtering) s.sharp_fractional = 0;
    }
    if (m.frame_blend_offered) s.frame_blend = s.frame_blend ? 1 : 0;
    if (m.run_ahead_offered) s.run_ahead = clamp(s.run_ahead, 0, 4);

    fill_lobby(model);
    m.np_input_delay = 6;
    m.np_input_prediction = 10;
    m.np_rollback = 1;

    if (game && game->default_settings) {
        // Kept as the host supplied them, without fitting to the ranges. has_defaults is what lets
        // the restore functions act.
        m.defaults = *game->default_settings;
        m.has_defaults = 1;
    }
    for (int32_t &enabled : s.memcard_enabled) enabled = enabled >= 0 ? 1 : 0;
    s.adaptive_view = m.adaptive_view_offered ? (s.adaptive_view ? 1 : 0) : 0;

    m.system = launcher_model_select_profile(game);
    // Takes the smaller of the game's and the console's player count: 4 players on a console with
    // at most 2 gives 2.
    m.player_count = clamp(m.player_count < m.system->max_players ? m.player_count : m.system->max_players, 1, 8);
    // A room needs at least two places, so a single-player game gets 2. The host's answer may
    // raise or lower that, but 1 or less is ignored and more than 8 is cut to 8.
    int room = m.player_count == 1 ? 2 : m.player_count;
    const LodrenLauncherCNetplayCallbacks *np = m.netplay_callbacks;
    if (m.netplay_available && np->room_size_query) {
        const int asked = np->room_size_query(np->user, 0);
        if (asked > 1) room = asked;
    }
    m.netplay_room_max_players = room > 8 ? 8 : room;

    if (m.input_source_offered) {
        for (int p = 0; p < 8; ++p) {
            if (!m.pad_mode_offered) {
                // With no choice offered, the game's default replaces whatever mode was saved for
                // each player.
                s.pad_mode[p] = m.default_pad_mode;
            } else if (m.system->pad_modes && m.system->pad_mode_count > 0) {
                // A saved mode that the console does not list becomes its first one: on the
                // Genesis 2 becomes 0, on the PlayStation 0 becomes 1.
                bool known = false;
                for (int i = 0; i < m.system->pad_mode_count; ++i)
                    if (m.system->pad_modes[i].id == s.pad_mode[p]) known = true;
                if (!known) s.pad_mode[p] = m.system->pad_modes[0].id;
            } else {
                // For a console without a mode list, 0 becomes 1. Input source 1 then forces mode
                // 2 regardless of what was saved, so this test has to come second.
                if (s.pad_mode[p] == 0) s.pad_mode[p] = 1;
                if (s.input_source[p] == 1) s.pad_mode[p] = 2;
            }
        }
    }
    for (int port = 0; port < 4; ++port) launcher_model_inspect_tpak(model, port);

    // Has to follow the choice of m.system, which it reads.
    clamp_offered(model);
    choose_media(model, game, media_path);
    launcher_model_password_reload(model);
    launcher_model_inspect_memcard(model, 0);
    launcher_model_inspect_memcard(model, 1);
    start_view(model, game);
    // Must come after start_view, which closes the wizard.
    if (m.codegen_host_present) launcher_model_decide_setup_wizard(model);
    fill_labels(model);
}

void launcher_model_commit(LauncherModel *model, LodrenLauncherCSettings *out) {
    if (!model) return;
    // The settings are copied out before the ROM choice is recorded, so a change made to them by
    // that call would not reach the host. The choice is recorded even when `out` is null.
    if (out) *out = model->settings;
    launcher_model_record_rom_choice(model);
}

bool launcher_model_can_restore_defaults(const LauncherModel *model) { return model && model->has_defaults; }

// Only raises a flag. The settings change when launcher_model_restore_defaults is called, and
// launcher_model_cancel_restore_defaults drops the request. Without defaults from the host the
// flag stays down.
void launcher_model_request_restore_defaults(LauncherModel *model) {
    if (model && model->has_defaults) model->restore_defaults_pending = 1;
}

void launcher_model_restore_defaults(LauncherModel *model) {
    if (!model || !model->has_defaults) return;
    // Replaces the whole settings record, including values on pages that are not being shown.
    model->settings = model->defaults;
    // The defaults were stored unchecked, so the rewind values and run-ahead have to be brought
    // into range again here. A default run-ahead of 6 becomes 4.
    normalise_rewind(model->settings);
    model->settings.run_ahead = clamp(model->settings.run_ahead, 0, 4);
    model->restore_defaults_pending = 0;
}

void launcher_model_cancel_restore_defaults(LauncherModel *model) {
    if (model) model->restore_defaults_pending = 0;
}
