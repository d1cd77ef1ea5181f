// The launcher's whole state while its window is open: what the game says
// about itself, the working copy of the settings the views edit, the chosen
// media, the view and setup state, and the constant per-console profile.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lodren_launcher.h"

struct LauncherModel;

// A sentence that may name a path whole: the path and room for its reason.
inline constexpr std::size_t LAUNCHER_NOTICE_BYTES = LODREN_LAUNCHER_PATH_BYTES + 512;

// The cards and pages whose edits write a file the user keeps.
enum LauncherFileCard : int32_t {
    LAUNCHER_FILE_HOTKEYS,  // config.ini [KeyMap]
    LAUNCHER_FILE_BINDS,    // keybinds.ini
    LAUNCHER_FILE_BIOS,     // bios.cfg
    LAUNCHER_FILE_SETUP,    // disc.cfg, rom.cfg and bios.cfg when setup finishes
    LAUNCHER_FILE_CARD_COUNT
};

struct LauncherPadButton {
    const char *name;
    int32_t index;  // the binding slot the button writes
};

struct LauncherPadMode {
    int32_t id;  // the value stored in the player's pad mode
    const char *name;
    int32_t button_count;
};

struct LauncherSystemProfile {
    const char *platform_key;
    const char *display_name;
    const char *media_noun;
    const LauncherPadButton *buttons;
    int32_t button_count;
    const char *pad_image;
    const char *pad_image_analog;
    const char *pad_image_digital;
    int32_t max_players;
    const LauncherPadMode *pad_modes;
    int32_t pad_mode_count;
    const int32_t *gamepad_bind_order;
    int32_t paks_per_player;
    int32_t save_kind;  // 2 two memory cards, 1 battery save, 0 none
    int (*memcard_probe)(LauncherModel *model, int slot, int slot_again);
    int32_t has_widescreen_cells;
    int32_t media_kind;  // 1 disc, 0 cartridge
    bool (*media_identify)(LauncherModel *model, LodrenLauncherCDiscVerify *identity);
    int32_t hotkey_mask;
    const char *const *dashboard_panels;
    const char *const *settings_panels;
    const char *const *controller_panels;
    const char *const *screen_kind_names;
    int32_t screen_kind_count;
    const char *const *media_patterns;
    int32_t media_pattern_count;
    const char *media_picker_label;
    const char *const *renderer_labels;
    int32_t fixed_sample_rate;
    const char *brand_image;
    const char *wordmark_image;
};

extern const LauncherPadButton kPsxPadButtons[24];
extern const LauncherSystemProfile kSystemProfilePsx, kSystemProfileSnes, kSystemProfileN64, kSystemProfileGenesis,
    kSystemProfileGba, kSystemProfileGbc, kSystemProfileGb, kSystemProfileNes, kSystemProfileNds, kSystemProfile_vb,
    kSystemProfile_smsgg;

struct LauncherModel {
    // What the game says about itself; borrowed pointers, flags are 0/1.
    const char *title;
    const char *subtitle;
    const char *system_name;
    const char *rom_sidecar_name;
    uint8_t widescreen_offered, msu1_offered;
    const char *msu1_patch_path;
    const char *msu1_note;
    uint8_t msu1_prompt_open, msu1_prompt_dismissed;
    uint8_t sram_offered;
    const char *sram_path;
    uint8_t solar_sensor_offered, in_game, extra_hotkey_offered, integer_scale_offered, hd_pack_offered;
    const char *password_text_path, *password_save_path, *password_label, *password_prompt;
    int32_t password_save_size, password_save_offset;
    char password_text[128];
    uint8_t zapper_offered, zapper_mouse, zapper_crosshair;
    uint16_t memcard_blocks_used[2];
    uint8_t memcard_created[2], memcard_formatted[2], memcard_inspected[2];
    char memcard_notice[2][LAUNCHER_NOTICE_BYTES];  // why the slot's last Browse or New changed nothing, shown in its cell
    const LodrenCardService *card_service;
    int32_t (*memcard_inspect)(const char *path, LodrenLauncherCMemcard *card);
    int32_t (*bios_verify)(const char *path, LodrenLauncherCBiosVerify *verify);
    int32_t (*bios_status)(void *user, const char *bios_path, const char *media_path, LodrenLauncherCBiosVerify *verify);
    void *bios_status_user;
    int32_t (*disc_verify)(const char *path, LodrenLauncherCDiscVerify *verify);

    // Setup actions of the host (most only with the regeneration host).
    int32_t (*prepare_disc)(const char *source, char *output, std::size_t output_size, char *error,
                            std::size_t error_size);
    const char *setup_action_title, *setup_action_note;
    uint8_t generate_offered, rebuild_after_generate, rebuild_exits, setup_sources_missing, setup_required;
    const char *generate_title, *generate_progress_text, *generate_done_text;
    LodrenLauncherSetupJobFn generate, rebuild;
    const char *rebuild_progress_text, *rebuild_exit_text;
    LodrenLauncherSetupJobFn pgo_optimize;
    const char *pgo_progress_text, *pgo_exit_text;
    LodrenLauncherSetupJobFn fmv_timing_optimize;
    const char *fmv_timing_progress_text, *fmv_timing_done_text;
    uint8_t toolchain_offered;
    int32_t (*toolchain_ready)();
    int32_t (*ensure_toolchain)(int32_t mode, const char *archive, char *error, std::size_t error_size,
                                LodrenLauncherProgressFn progress, void *job);
    int32_t (*toolchain_update_check)(char *installed_version, char *latest_version);
    const char *(*toolchain_repair_note)();
    int32_t (*bios_prepare)(const char *bios_path, char *error, std::size_t error_size,
                            LodrenLauncherProgressFn progress, void *job);
    const char *bios_prepare_title, *bios_prepare_note, *bios_prepare_button, *bios_prepare_progress_text,
        *bios_prepare_done_text;
    uint8_t host_persists_setup;
    int32_t (*persist_setup)(void *user, const char *disc_path, const char *bios_path);
    int32_t (*persist_setup_discs)(void *user, const char *const *disc_paths, int32_t count, const char *bios_path);
    void *persist_setup_user;
    // The host's save of what PLAY commits (null: it saves after the window closes).
    int32_t (*save_choices)(void *user, const LodrenLauncherCSettings *settings, const char *disc_path, char *error,
                            std::size_t error_size);
    void *save_choices_user;

    int32_t transfer_pak_count;
    int32_t (*transfer_pak_inspect)(const char *path, LodrenLauncherCTransferPak *pak);
    LodrenLauncherCTransferPak transfer_pak_info[4];
    uint8_t transfer_pak_inspected[4];
    const char *const *renderer_labels;
    int32_t renderer_count;
    const char *const *renderer_ids;
    const char *renderer_note;
    const char *const *internal_resolution_labels;
    const int32_t *internal_resolution_values;
    int32_t internal_resolution_count;
    const char *internal_resolution_note;
    uint8_t render_pipeline_offered, mouse_source_offered, gyro_offered, scaling_filter_offered,
        affine_filter_offered, frame_blend_offered, run_ahead_offered, shader_offered;
    uint8_t netplay_available, netplay_view_active;
    void (*netplay_view_changed)(int32_t entering);
    const int32_t *netplay_room_sizes;
    int32_t netplay_room_size_count;
    uint8_t codegen_host_present;
    const LodrenLauncherCNetplayCallbacks *netplay_callbacks;
    const LodrenLauncherCModProvider *mod_provider;
    uint8_t rom_patch_offered;
    const char *rom_patch_cache_dir, *expected_patched_sha1, *rom_patch_text;
    const char *const *aspect_labels;
    int32_t aspect_count;
    uint8_t adaptive_view_offered;
    const char *const *display_layout_names;
    int32_t display_layout_count;
    uint8_t virtual_stylus_offered;
    uint8_t host_keeps_binds;
    int32_t host_shortcut_count;
    int32_t direct_shortcut_index;  // -1 none
    int32_t shortcut_key_defaults[8], shortcut_pad_defaults[8];
    int32_t shortcut_hotkey[8];  // 1 plus the hotkey whose key a shortcut's is; 0 its own
    const char *const *host_shortcut_labels;
    int32_t fast_forward_min, fast_forward_max, fast_forward_divisor;
    int32_t player_count;
    // Known dumps of the media.
    uint32_t build_rom_crc32;
    uint8_t build_rom_crc32_valid;
    const uint8_t (*build_rom_sha256)[32];
    int64_t build_rom_sha256_count;
    const char *const *build_rom_sha1;
    int64_t build_rom_sha1_count;
    const LodrenLauncherCKnownDump *known_dumps;
    int32_t known_dump_count;
    const char *rom_mismatch_note;
    int32_t (*rom_identify)(void *user, const uint8_t *bytes, std::size_t size, char *name);
    void *rom_identify_user;
    uint8_t input_source_offered, pad_mode_offered;
    int32_t default_pad_mode;  // 1 analog, 2 digital
    int32_t aspect_mask;       // bit 1 16:9, bit 2 21:9
    uint8_t window_size_offered, renderer_offered, supersampling_offered, texture_filter_offered;
    const char *const *texture_filter_labels;
    const int32_t *texture_filter_values;
    int32_t texture_filter_count;
    uint8_t fmv_filter_offered, screen_kind_offered, scanlines_offered, frame_interpolation_offered, rewind_offered,
        vsync_offered, vsync_vrr_offered;
    uint8_t deadzone_stepped, identity_offered;
    const char *media_noun;
    const char *const *language_names;
    int32_t language_count;
    const char *boxart_path;
    const char *const *audio_device_names;
    int32_t audio_device_count;
    int32_t aspect_row_hint;
    const char *aspect_note, *aspect_note_alt;
    uint8_t pak_card_offered, binding_editor_hidden, linear_filter_hidden, frame_generation_hidden,
        antialiasing_offered, spu_hq_offered, skip_fmv_offered, lobby_option_offered, uses_bios;
    const char *required_bios_name;
    const char *const *bios_patterns;
    int32_t bios_pattern_count;
    const char *bios_pattern_label;
    const char *const *rom_patterns;
    int32_t rom_pattern_count;
    const char *rom_pattern_label;
    int32_t assist_controls;
    const char *assist_note, *credits_text, *identity_note;
    const LauncherSystemProfile *system;

    // Job output and mods.
    uint8_t setup_generated;
    char built_output_path[LODREN_LAUNCHER_PATH_BYTES];
    uint8_t mods_locked;  // the disc belongs to a regional profile
    int32_t selected_mod_feature, selected_mod_package;
    // What the two selections named when the page last drew them, and at
    // which index: a change of the table's list (an install, a removal)
    // moves the indexes, and the selections stay on what they named.
    char selected_mod_feature_key[200];
    char selected_mod_package_key[96];
    int32_t selected_mod_feature_seen, selected_mod_package_seen;
    uint8_t mods_tab;
    char mod_search[96];
    char mod_import_status[256];
    char status_text[LAUNCHER_NOTICE_BYTES];
    char patched_rom_path[LODREN_LAUNCHER_PATH_BYTES];
    char patched_rom_sha1[41];

    // Media.
    uint8_t media_selected;
    char media_path[LODREN_LAUNCHER_PATH_BYTES];
    char media_sha1_hex[41];
    char media_display_name[128];
    char media_size_text[48];
    uint8_t crc_match, sha256_match, sha1_match;
    int32_t media_verdict;  // 0 none, 1 verified, 2 not verified, 3 wrong dump, 4 not recognized, 5 archive, 6 unreadable
    char media_sha256_hex[65];
    char media_crc32_hex[9];
    char media_identified_as[128];
    char media_verdict_message[LAUNCHER_NOTICE_BYTES];
    const LodrenLauncherCDiscRosterEntry *disc_roster;
    int32_t disc_count;
    int32_t disc_selected;  // -1 without a set
    char disc_user_paths[8][LODREN_LAUNCHER_PATH_BYTES];
    char disc_label_buffers[8][32];
    char disc_serial[16];
    char disc_region[8];
    uint8_t disc_iso_header_ok;
    uint8_t disc_unread;    // the verifier could not read the image at all
    uint8_t media_missing;  // the chosen file is not there (also when it went after its check)
    uint8_t media_watched;  // the choice was judged here, so a change of its file is watched for
    int32_t disc_verdict, disc_track_count, disc_netplay_ok;
    char disc_fingerprint[65];
    char disc_message[160];
    uint8_t disc_selection_locked;
    const char *regional_artwork;
    uint8_t quick_controls;

    // The settings the views edit and the game's defaults.
    LodrenLauncherCSettings settings;
    LodrenLauncherCSettings defaults;
    uint8_t has_defaults;
    uint8_t snes_layout;  // "SUPER NINTENDO": settings are saved on Play or close

    // View and setup.
    int32_t view;
    int32_t exit_request;
    int32_t config_player;
    uint8_t skip_confirm_pending, pgo_confirm_open, fmv_timing_confirm_open, wizard_open;
    int32_t wizard_step;  // 0 toolchain, 1 BIOS and media
    uint8_t toolchain_auto_download, toolchain_usable, toolchain_update_available, toolchain_update_skipped;
    char toolchain_installed_version[64], toolchain_latest_version[64];
    char toolchain_zip_path[LODREN_LAUNCHER_PATH_BYTES];
    uint8_t bios_usable, bios_flagged, bios_needs_build;
    char bios_status_text[LAUNCHER_NOTICE_BYTES];
    uint8_t openbios_in_force, bios_rejected, bios_confirm_open;
    // The host said the PlayStation's empty BIOS field cannot run: OpenBIOS
    // is not there (known once the empty field has been checked).
    uint8_t openbios_missing, openbios_known;
    char bios_pending_path[LODREN_LAUNCHER_PATH_BYTES];
    uint8_t return_to_wizard, bios_trial;
    char bios_previous_path[LODREN_LAUNCHER_PATH_BYTES];
    uint8_t bios_play_prompt_open;
    uint8_t job_running;
    float job_anim_phase, job_progress;
    char job_title[128];
    char setup_status_text[LAUNCHER_NOTICE_BYTES], setup_error_text[LAUNCHER_NOTICE_BYTES];

    // Netplay lobby.
    int32_t np_mode, np_selected_lobby;
    char np_player_name[64];
    char np_lobby_text[256];
    char np_lobby_title[96];
    char np_host_port[16], np_join_port[8];  // host port: the preferred port
    char np_host_ip[64];
    char np_game_lobby_text[96];
    uint8_t netplay_lobby_started;
    char np_relay_address[64];
    char np_status[160];
    int32_t np_room_option_a, np_room_option_b;
    uint8_t np_room_flag;
    int32_t netplay_room_max_players;
    char np_lobby_url[256];
    uint8_t np_network_settings_open, np_join_lobby_open, np_join_direct_open, np_moderation_open;
    char np_join_password[64];
    char np_direct_host[64];
    char np_direct_port[16];
    uint8_t np_in_lan_lobby;  // the player sits in a LAN / Direct IP room
    char np_lan_lobby_address[96];
    char np_preferred_ip[64];
    int32_t np_host_address_count;
    LodrenLauncherCNetplayAddress np_host_addresses[8];
    // Player-name dialog.
    uint8_t np_name_open, np_name_opened_once;
    char np_name_error[128], np_name_edit[64];
    // Host Lobby dialog; np_lobby_title is its lobby name.
    uint8_t np_host_open, np_lan_host;
    char np_host_error[128], np_host_password[64];
    int32_t np_host_max_players;
    // Report dialog.
    uint8_t np_report_open;
    char np_report_message_id[40], np_report_name[64];
    int32_t np_report_reason;
    char np_report_note[512], np_report_error[160];
    uint8_t np_automatch_open, np_match_shown;
    // Chat inputs of the browser and the lobby room.
    char np_server_chat_input[256], np_lobby_chat_input[256];
    uint32_t np_server_chat_seen, np_lobby_chat_seen;
    bool np_server_chat_refocus, np_lobby_chat_refocus;
    // Match settings the host sends at start: delay 2..20, prediction 2..16.
    int32_t np_input_delay, np_input_prediction;
    uint8_t np_manual_delay, np_manual_prediction, np_rollback;
    // The room's Lobby Settings and Lobby Mods dialogs; the public address
    // is asked for once per launcher run.
    uint8_t np_lobby_settings_open, np_lobby_mods_open;
    char np_public_address[64];
    uint8_t np_public_address_fetched;
    char np_relay_text[200];

    uint8_t restore_defaults_pending;
    int32_t player_pad_instance[8];
    char player_pad_name[8][64];

    // Binding capture.
    uint8_t capturing;
    int32_t capture_index, capture_slot, capture_pad;
    uint8_t map_all;
    int32_t map_all_pad, map_all_step;
    uint8_t capture_mouse, camera_capture;
    int32_t camera_index;
    uint8_t assist_capture, hotkey_capture;
    int32_t hotkey_index;

    // Binding labels.
    char key_label[8][24][32], alt_key_label[8][24][32], pad_label[8][24][32];
    char camera_label[12][32];
    char hotkey_label[20][32];

    // Why a card's last write failed ("<file>: <reason>"), shown on it; empty
    // while its writes succeed.
    char file_notice[LAUNCHER_FILE_CARD_COUNT][LAUNCHER_NOTICE_BYTES];
    // The last path the player gave that the launcher could not take whole
    // ("<path>: <reason>"), shown on the views' status lines until a later
    // path is taken.
    char path_notice[LAUNCHER_NOTICE_BYTES];
    // What PLAY could not save (it plays unsaved when the user goes on), shown over the page.
    char play_notice[2 * LAUNCHER_NOTICE_BYTES];
    uint8_t play_notice_open;
};

// Initialisation, commit and defaults.
void launcher_model_init(LauncherModel *model, const LodrenLauncherCSettings *settings,
                         const LodrenLauncherCGameInfo *game, const char *media_path);
void launcher_model_commit(LauncherModel *model, LodrenLauncherCSettings *out);
bool launcher_model_can_restore_defaults(const LauncherModel *model);
void launcher_model_request_restore_defaults(LauncherModel *model);
void launcher_model_restore_defaults(LauncherModel *model);
void launcher_model_cancel_restore_defaults(LauncherModel *model);
// Equal texts, ASCII letter case ignored.
bool lps_streq_ci(const char *a, const char *b);
// The profile for a console name: the PlayStation's for an unknown name when
// the game has a PlayStation capability, else the SNES's.
const LauncherSystemProfile *launcher_model_select_profile(const LodrenLauncherCGameInfo *game);

// Media (choose and judge the media file).
void launcher_model_set_rom(LauncherModel *model, const char *path);
// Each frame: a chosen disc whose file went away since it was judged (or
// came back) is judged again, so the views show what is there now.
void launcher_model_watch_media(LauncherModel *model);
const char *launcher_model_rom_path(const LauncherModel *model);
const char *launcher_model_effective_rom_path(const LauncherModel *model);
bool launcher_model_rom_verified(const LauncherModel *model);
bool launcher_model_rom_has_fingerprint(const LauncherModel *model);
// The media's verdict headline ("Disc verified" ...); the length written.
int launcher_model_rom_headline(const LauncherModel *model, char *buffer, int size);
// Headline, file, digests, identity, requirement and verdict sentence, one
// per line; the length of the text.
int launcher_model_rom_report(const LauncherModel *model, char *buffer, int size);
// The discs of a multi-disc set; a slot's path is the user's choice, else
// the set's own.
int launcher_model_disc_count(const LauncherModel *model);
int launcher_model_disc_selected(const LauncherModel *model);
int launcher_model_disc_number(const LauncherModel *model, int index);
const char *launcher_model_disc_label(LauncherModel *model, int index);
const char *launcher_model_disc_path(const LauncherModel *model, int index);
const char *launcher_model_disc_suggested_name(const LauncherModel *model, int index);
bool launcher_model_disc_ready(const LauncherModel *model, int index);
int launcher_model_discs_ready_count(const LauncherModel *model);
void launcher_model_select_disc(LauncherModel *model, int index);
void launcher_model_set_disc_path(LauncherModel *model, int index, const char *path);
// Fills the empty slots from the first ready disc's name ("Disc 1" to
// "Disc 2"); the number of slots filled.
int launcher_model_autofill_sibling_discs(LauncherModel *model);
// Memory cards (slot 0 or 1; others are ignored). A slot's card is
// inspected through the host whenever its path changes.
void launcher_model_inspect_memcard(LauncherModel *model, int slot);
void launcher_model_set_memcard_path(LauncherModel *model, int slot, const char *path);
// Creates a blank card at a path that must not exist yet; false changes nothing.
bool launcher_model_new_memcard(LauncherModel *model, int slot, const char *path);
void launcher_model_toggle_memcard(LauncherModel *model, int slot);
// Bit n set when data block n (0..14) holds a save; 0 when nothing can tell.
uint16_t launcher_model_memcard_blocks_used(LauncherModel *model, int slot);
// Multitap, players and the virtual stylus.
bool launcher_model_multitap_available(const LauncherModel *model);
bool launcher_model_multitap_enabled(const LauncherModel *model);
void launcher_model_toggle_multitap(LauncherModel *model);
bool launcher_model_multitap_analog_available(const LauncherModel *model);
bool launcher_model_multitap_analog_enabled(const LauncherModel *model);
void launcher_model_toggle_multitap_analog(LauncherModel *model);
int launcher_model_visible_player_count(const LauncherModel *model);
int launcher_model_netplay_room_max_players(const LauncherModel *model, int lan);
bool launcher_model_virtual_stylus_available(const LauncherModel *model);
bool launcher_model_virtual_stylus_enabled(const LauncherModel *model);
void launcher_model_toggle_virtual_stylus(LauncherModel *model);
// Transfer paks (port 0..3).
void launcher_model_inspect_tpak(LauncherModel *model, int port);
void launcher_model_set_tpak_rom(LauncherModel *model, int port, const char *path);
void launcher_model_set_tpak_save(LauncherModel *model, int port, const char *path);
void launcher_model_clear_tpak(LauncherModel *model, int port);
bool launcher_model_tpak_enabled(const LauncherModel *model, int port);
void launcher_model_toggle_tpak(LauncherModel *model, int port);
// Game passwords: the record in the save file, else the first line of the
// text file. A commit replaces either file whole; false when refused.
void launcher_model_password_reload(LauncherModel *model);
bool launcher_model_password_commit(LauncherModel *model, const char *text);
// The audio output device; empty is the system default.
void launcher_model_set_audio_device(LauncherModel *model, const char *name);
const char *launcher_model_audio_device_label(const LauncherModel *model);
// Battery save: the old save goes to "<save>.bak" first and is replaced or
// deleted only once that copy is complete; false when nothing changed.
bool launcher_model_import_sram(LauncherModel *model, const char *path);
bool launcher_model_clear_sram(LauncherModel *model);
// MSU-1 audio and its patch prompt.
void launcher_model_toggle_msu1(LauncherModel *model);
void launcher_model_set_msu1_dir(LauncherModel *model, const char *folder);
void launcher_model_apply_msu1_patch(LauncherModel *model);
void launcher_model_skip_msu1_patch(LauncherModel *model);
// Solar sensor.
void launcher_model_set_solar_zip(LauncherModel *model, const char *text);
void launcher_model_set_solar_country(LauncherModel *model, const char *text);
void launcher_model_set_solar_source(LauncherModel *model, int value);
void launcher_model_set_solar_manual_step(LauncherModel *model, int step);
void launcher_model_set_solar_full_sun(LauncherModel *model, int level);
// Display extras and the light gun.
void launcher_model_toggle_integer_scale(LauncherModel *model);
void launcher_model_toggle_hdpack(LauncherModel *model);
void launcher_model_set_hdpack_dir(LauncherModel *model, const char *folder);
void launcher_model_toggle_zapper_mouse(LauncherModel *model);
void launcher_model_toggle_zapper_crosshair(LauncherModel *model);
// The patched ROM when a patch is switched on; false when the launch must wait.
bool launcher_model_prepare_rom_patch(LauncherModel *model);
void launcher_model_toggle_rom_patch(LauncherModel *model);
void launcher_model_set_rom_patch(LauncherModel *model, const char *path);
void launcher_model_clear_rom_patch(LauncherModel *model);
// BIOS.
void launcher_model_refresh_bios_status(LauncherModel *model);
// Takes the path without asking and writes the remembered paths.
void launcher_model_set_bios_path(LauncherModel *model, const char *path);
void launcher_model_request_bios_path(LauncherModel *model, const char *path);
void launcher_model_bios_confirm_accept(LauncherModel *model);
void launcher_model_bios_confirm_cancel(LauncherModel *model);
bool launcher_model_bios_applies(const LauncherModel *model);
bool launcher_model_bios_missing(const LauncherModel *model);
// PLAY once the mod selection is committed: the host saves what PLAY commits
// (the selection included), and PLAY goes on (exit request 1) unless a file
// could not take it; that is shown over the page, and the user goes on
// unsaved or back.
void launcher_model_play_committed(LauncherModel *model);
void launcher_model_play_notice_accept(LauncherModel *model);
void launcher_model_play_notice_cancel(LauncherModel *model);
// A chosen retail BIOS that must be built or is refused stops PLAY and asks
// for a decision instead.
bool launcher_model_bios_blocks_play(const LauncherModel *model);
void launcher_model_bios_play_prompt(LauncherModel *model);
void launcher_model_bios_play_cancel(LauncherModel *model);
void launcher_model_bios_play_use_openbios(LauncherModel *model);
void launcher_model_bios_play_generate(LauncherModel *model);
// Setup: the remembered-path files after a setup change (a file that already
// holds its path is left alone), and what follows a BIOS change put on trial
// (prepare, toolchain, regenerate, or undo). The writes that failed in the
// executable's folder, which the next start reads: "<name>" ("bios.cfg"...),
// the file's path and the reason.
struct LauncherSidecarFailure {
    std::string name, path, reason;
};
std::vector<LauncherSidecarFailure> lm_persist_setup_sidecars(LauncherModel *model);
void lm_bios_follow_up(LauncherModel *model);
// Setup: whether the wizard opens at start, and the cartridge choice on launch.
void launcher_model_decide_setup_wizard(LauncherModel *model);
void launcher_model_record_rom_choice(LauncherModel *model);
// Gates: pure reads of the media, verdict, BIOS and job fields.
bool launcher_model_can_launch(const LauncherModel *model);
bool launcher_model_can_open_mods(const LauncherModel *model);
bool launcher_model_netplay_disc_ok(const LauncherModel *model);
bool launcher_model_bios_prepare_available(const LauncherModel *model);
const char *launcher_model_bios_prepare_note(const LauncherModel *model);
const char *launcher_model_bios_prepare_button(const LauncherModel *model);
const char *launcher_model_bios_prepare_title(const LauncherModel *model);
void launcher_model_request_pgo_optimize(LauncherModel *model);
void launcher_model_pgo_confirm_accept(LauncherModel *model);
void launcher_model_pgo_confirm_cancel(LauncherModel *model);
void launcher_model_request_fmv_timing_optimize(LauncherModel *model);
void launcher_model_fmv_timing_confirm_accept(LauncherModel *model);
void launcher_model_fmv_timing_confirm_cancel(LauncherModel *model);
// Setup gates and the BIOS rebuild the wizard offers.
bool launcher_model_can_finish_setup(const LauncherModel *model);
void launcher_model_finish_setup(LauncherModel *model);
bool launcher_model_setup_media_confirm_only(const LauncherModel *model);
bool launcher_model_setup_needs_bios_regen(const LauncherModel *model);
// Why the BIOS rebuild cannot start now; null when it can (or is not needed).
const char *launcher_model_setup_bios_regen_blocker(const LauncherModel *model);
bool launcher_model_can_start_bios_regen(const LauncherModel *model);
void launcher_model_setup_start_bios_regen(LauncherModel *model);
// Preparation jobs: one at a time on a worker; each starter returns at once
// and the frame loop's poll turns the result into texts and follow-ups.
void launcher_model_start_prepare_disc(LauncherModel *model, const char *path);
void launcher_model_start_rebuild(LauncherModel *model);
void launcher_model_begin_rebuild_locked(LauncherModel *model);
void launcher_model_begin_bios_prepare(LauncherModel *model);
void launcher_model_start_ensure_toolchain(LauncherModel *model);
void launcher_model_skip_toolchain_update(LauncherModel *model);
bool launcher_model_can_advance_toolchain(const LauncherModel *model);
void launcher_model_poll_prepare_disc(LauncherModel *model);
// The cartridge ROM's remembered path, for consoles without setup.
void lm_persist_cart_rom(LauncherModel *model);
// Replaces how the worker thread is started (tests make it fail); null
// restores the platform's detached thread.
void launcher_model_set_thread_starter(bool (*starter)(void (*entry)(void *arg), void *arg));

// View.
void launcher_model_set_view(LauncherModel *model, int view);
void launcher_model_open_config(LauncherModel *model, int player);
const char *launcher_view_name(int index);

// Display and video.
int launcher_model_cycle_scale(LauncherModel *model);
void launcher_model_set_scale(LauncherModel *model, int scale);
const char *launcher_model_scale_label(const LauncherModel *model);
void launcher_model_toggle_filter(LauncherModel *model);
void launcher_model_cycle_scaling_filter(LauncherModel *model);
const char *launcher_model_scaling_filter_label(const LauncherModel *model);
void launcher_model_toggle_affine_filter(LauncherModel *model);
void launcher_model_toggle_frame_blend(LauncherModel *model);
void launcher_model_set_run_ahead(LauncherModel *model, int frames);
void launcher_model_toggle_widescreen(LauncherModel *model);
void launcher_model_toggle_adaptive_view(LauncherModel *model);
void launcher_model_cycle_view_mode(LauncherModel *model);
const char *launcher_model_view_mode_label(const LauncherModel *model);
void launcher_model_cycle_display_layout(LauncherModel *model);
const char *launcher_model_display_layout_label(const LauncherModel *model);
int launcher_model_ws_cells_delta(LauncherModel *model, int delta);
const char *launcher_model_ws_cells_label(const LauncherModel *model);
bool launcher_model_aspect_offered(const LauncherModel *model, int kind);
void launcher_model_cycle_aspect(LauncherModel *model);
const char *launcher_model_aspect_label(const LauncherModel *model);
int launcher_model_cycle_window_size(LauncherModel *model);
const char *launcher_model_window_size_label(const LauncherModel *model);
void launcher_model_cycle_supersampling(LauncherModel *model);
const char *launcher_model_supersampling_label(const LauncherModel *model);
void launcher_model_cycle_aa(LauncherModel *model);
const char *launcher_model_aa_label(const LauncherModel *model);
void launcher_model_toggle_texture_filter(LauncherModel *model);
const char *launcher_model_texture_filter_label(const LauncherModel *model);
int launcher_model_normalize_texture_filter(const LauncherModel *model, int value);
void launcher_model_cycle_fmv_filter(LauncherModel *model);
const char *launcher_model_fmv_filter_label(const LauncherModel *model);
void launcher_model_set_shader_path(LauncherModel *model, const char *path);
void launcher_model_clear_shader_path(LauncherModel *model);
void launcher_model_cycle_screen_kind(LauncherModel *model);
int launcher_model_screen_kind_count(const LauncherModel *model);
const char *launcher_model_screen_kind_name(const LauncherModel *model, int index);
const char *launcher_model_screen_kind_label(const LauncherModel *model);
void launcher_model_set_screen_kind(LauncherModel *model, int kind);
void launcher_model_toggle_scanlines(LauncherModel *model);
void launcher_model_set_scanline_strength_pct(LauncherModel *model, int pct);
int launcher_model_scanline_strength_pct(const LauncherModel *model);
int launcher_model_toggle_frame_interp(LauncherModel *model);
void launcher_model_cycle_interp_fps(LauncherModel *model);
const char *launcher_model_interp_fps_label(const LauncherModel *model);
void launcher_model_cycle_fullscreen(LauncherModel *model);
void launcher_model_set_fullscreen(LauncherModel *model, int mode);
void launcher_model_toggle_fullscreen(LauncherModel *model);
const char *launcher_model_fullscreen_label(const LauncherModel *model);
void launcher_model_set_vsync(LauncherModel *model, int mode);
void launcher_model_cycle_vsync(LauncherModel *model);
void launcher_model_toggle_vsync(LauncherModel *model);
const char *launcher_model_vsync_label(const LauncherModel *model);
// The title (else id) of the first enabled mod feature that forces vsync
// off; null when there is none.
const char *launcher_model_vsync_forced_off_by(const LauncherModel *model);

// Audio and system.
int launcher_model_cycle_freq(LauncherModel *model);
const char *launcher_model_freq_label(const LauncherModel *model);
void launcher_model_volume_delta(LauncherModel *model, int delta);
void launcher_model_toggle_spu_hq(LauncherModel *model);
int launcher_model_toggle_skip_fmv(LauncherModel *model);
int launcher_model_toggle_turbo_loads(LauncherModel *model);
void launcher_model_toggle_rewind_enabled(LauncherModel *model);
void launcher_model_cycle_rewind_depth(LauncherModel *model);
const char *launcher_model_rewind_depth_label(const LauncherModel *model);
void launcher_model_cycle_rewind_interval(LauncherModel *model);
const char *launcher_model_rewind_interval_label(const LauncherModel *model);
void launcher_model_cycle_language(LauncherModel *model);
const char *launcher_model_language_label(const LauncherModel *model);
int launcher_model_cycle_deadzone_pct(LauncherModel *model);
const char *launcher_model_deadzone_pct_label(const LauncherModel *model);

// Renderer and internal resolution.
void launcher_model_apply_renderer_settings(LauncherModel *model);
void launcher_model_toggle_renderer(LauncherModel *model);
int launcher_model_renderer_count(const LauncherModel *model);
bool launcher_model_renderer_offered(const LauncherModel *model);
const char *launcher_model_renderer_id(const LauncherModel *model);
void launcher_model_set_renderer_id(LauncherModel *model, const char *id);
const char *launcher_model_renderer_note(const LauncherModel *model);
const char *launcher_model_renderer_label_at(const LauncherModel *model, int index);
void launcher_model_set_renderer(LauncherModel *model, int index);
const char *launcher_model_renderer_label(const LauncherModel *model);
bool launcher_model_render_pipeline_offered(const LauncherModel *model);
bool launcher_model_render_pipeline_children_enabled(const LauncherModel *model);
bool launcher_model_internal_resolution_offered(const LauncherModel *model);
int launcher_model_internal_resolution_count(const LauncherModel *model);
const char *launcher_model_internal_resolution_label_at(const LauncherModel *model, int index);
int launcher_model_internal_resolution_index(const LauncherModel *model);
const char *launcher_model_internal_resolution_label(const LauncherModel *model);
void launcher_model_set_internal_resolution(LauncherModel *model, int index);
const char *launcher_model_internal_resolution_note(const LauncherModel *model);
void launcher_model_apply_internal_resolution_settings(LauncherModel *model);

// Enumeration and text.
typedef void (*LauncherModelCycleFn)(LauncherModel *model);
typedef const char *(*LauncherModelLabelFn)(const LauncherModel *model);
// Reports every label a cycle goes through, from the current value until a
// label repeats (at most 64), without touching the model; one thread only.
int launcher_model_each_cycle_label(const LauncherModel *model, LauncherModelCycleFn cycle,
                                    LauncherModelLabelFn label, void (*callback)(const char *label, void *user),
                                    void *user);
const char *launcher_i18n_language();
const char *launcher_i18n_text(const char *text);
const char *launcher_button_name(int index);

// Skip the launcher on boot: turning it on asks first.
void launcher_model_request_skip_toggle(LauncherModel *model);
void launcher_model_skip_confirm(LauncherModel *model);
void launcher_model_skip_cancel(LauncherModel *model);

// Players: input sources (0 none, 1 keyboard, 2 gamepad), pad types, the
// mouse and the gyro. Player indexes are 0-7; pad modes go to ports 1-2.
void launcher_model_set_pad_mode(LauncherModel *model, int player, int mode);
int launcher_model_active_button_count(const LauncherModel *model, int player);
int launcher_model_cycle_player_src(LauncherModel *model, int player);
// A negative kind clears the player; kind 2 is the gamepad `instance` (its
// SDL instance id, 0 when not connected) with its name and GUID text.
void launcher_model_set_source(LauncherModel *model, int player, int kind, int instance = 0,
                               const char *name = nullptr, const char *id = nullptr);
void launcher_model_set_mouse_source(LauncherModel *model, int on);
const char *launcher_model_player_src_label(const LauncherModel *model, int player);
void launcher_model_deadzone_delta(LauncherModel *model, int player, int delta);
void launcher_model_set_deadzone(LauncherModel *model, int player, int value);
void launcher_model_set_mouse_sensitivity(LauncherModel *model, float value);
void launcher_model_toggle_mouse_invert_x(LauncherModel *model);
void launcher_model_toggle_mouse_invert_y(LauncherModel *model);
void launcher_model_set_mouse_bind(LauncherModel *model, int button, int value);
void launcher_model_set_gyro_sensitivity(LauncherModel *model, float value);

// Binding capture: the views deliver the codes and end the capture.
// The PlayStation map-all walk: button indexes of kPsxPadButtons.
extern const int32_t kPsxGamepadBindOrder[24];
void launcher_model_begin_capture(LauncherModel *model, int button);
void launcher_model_begin_capture_slot(LauncherModel *model, int button, int slot);
void launcher_model_begin_pad_capture(LauncherModel *model, int button);
void launcher_model_begin_map_all(LauncherModel *model);
void launcher_model_map_all_advance(LauncherModel *model);
void launcher_model_begin_assist_capture(LauncherModel *model, int action, int from_pad);
void launcher_model_set_captured_key(LauncherModel *model, int code);
void launcher_model_set_captured_pad(LauncherModel *model, int code);
// 0 for a button of 32 or more; the direct shortcut's column takes a chord
// (1000 plus the button's bit), the others the button plus one.
int launcher_model_assist_pad_button_capture_binding(const LauncherModel *model, int column, int button);
void launcher_model_reset_player_bindings(LauncherModel *model, int player);
void launcher_model_reset_assist_bindings(LauncherModel *model);
// The hotkey (0..19) whose KeyMap key a host shortcut's keyboard column is,
// or -1 when the settings keep the shortcut's key.
int launcher_model_shortcut_hotkey(const LauncherModel *model, int action);
void launcher_model_cancel_capture(LauncherModel *model);
void launcher_model_begin_hk_capture(LauncherModel *model, int hotkey);
void launcher_model_cancel_hk_capture(LauncherModel *model);
void launcher_model_begin_camera_capture(LauncherModel *model, int index);
void launcher_model_cancel_camera_capture(LauncherModel *model);
// "?" beyond the 20 hotkeys.
const char *launcher_hotkey_name(int index);
// The message of a netplay relay error code; null for an unknown code.
const char *launcher_model_relay_error_text(const char *code, bool guest_unreached);
// Accessory-pak ports the console offers.
int launcher_model_pak_ports(const LauncherModel *model);
// Mod content import: queued by the views and the debug script, started by
// the frame loop once no job runs.
void launcher_model_import_mod_resource(LauncherModel *model, const char *package_id, const char *feature_id,
                                        const char *resource_id, const char *files);
void launcher_model_start_pending_mod_import(LauncherModel *model);
