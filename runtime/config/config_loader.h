// The configuration files. game.toml: the game's own configuration, read once
// at start-up into GameConfig; every problem ends the load with a
// std::runtime_error (or the TOML library's own error for a missing key or a
// wrong type). settings.toml: the user's settings. game_options.toml: the
// guest-RAM option fields whose values persist across runs.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "psx_types.h"

namespace VexilCastV4 {

using word = u32;

// One replacement of a guest instruction word.
struct RecompilerPatch {
    std::string id;
    word address = 0;  // as written (KUSEG, KSEG0 or KSEG1 form)
    word expected = 0;
    word replacement = 0;
    std::string note;
};

// The runtime block of game.toml: how the runtime presents and paces the
// game. Every member starts at its default; a has_ flag tells a value the
// game gave from the default where the host needs to know.
struct GuestCycleScaleGate {
    word addr = 0;  // as written; aligned to size, inside main RAM
    word size = 4;
    word mask = 0xFFFFFFFFu;
    word value = 0;
    bool operator==(const GuestCycleScaleGate &) const = default;
};

struct RuntimeConfig {
    struct LanguageOption {
        std::string code;
        std::string label;
        bool operator==(const LanguageOption &) const = default;
    };
    struct WarmCdRoute {
        s32 arm_lba = 0;
        std::vector<u32> lbas;
        u32 instant_max_per_frame = 32;
        bool operator==(const WarmCdRoute &) const = default;
    };

    bool has_debug_port = false;
    u16 debug_port = 0;
    std::string language = "en";
    std::vector<LanguageOption> languages;
    bool has_window_title = false;
    std::string window_title;
    bool has_controller = false;
    std::string controller;
    bool has_memcard_dir = false;
    std::filesystem::path memcard_dir;
    bool has_disc_speed = false;
    std::string disc_speed;
    bool has_instant_max_per_frame = false;
    u32 instant_max_per_frame = 0;
    std::vector<WarmCdRoute> warm_cd_routes;
    bool fast_boot = false;
    bool openbios = true;
    bool bios_hle = true;
    bool bios_hle_keep_intro = false;
    bool hide_hidden_mod_features = false;
    bool hle_scheduler = true;
    bool overlay_cache = false;
    bool overlay_capture_history = false;
    std::string overlay_capture_persist_dir;
    bool turbo_loads = false, has_turbo_loads = false;
    bool offer_turbo_loads = false, has_offer_turbo_loads = false;
    bool turbo_audio_sink = false;
    bool idle_skip = false;
    bool idle_skip_store_counters = false;
    std::vector<u32> idle_skip_store_counter_sites;
    bool has_overlay_autocompile_cmd = false;
    std::string overlay_autocompile_cmd;
    bool has_overlay_autocompile_cmd_tcc = false;
    std::string overlay_autocompile_cmd_tcc;
    std::string overlay_backend;
    bool has_overlay_region_floor = false;
    u32 overlay_region_floor = 0;
    std::vector<u32> overlay_native_block;
    bool has_kelvo_timing = false;
    std::string kelvo_mode = "stock";
    u32 kelvo_extra_early = 0, kelvo_extra_late = 0;
    u32 supersampling = 1;
    u32 depth24_trailing_margin = 8;
    s32 internal_resolution = 0;
    bool dynamic_resolution = false;
    s32 dynamic_resolution_min = 720;
    u32 resolution_reference_lines = 240;
    u32 match_display_max_lines = 0;
    u32 supersample_disable_at_lines = 0;
    u32 window_width = 0;
    bool antialiasing = true;
    u32 antialiasing_mode = 0;
    float bloom = 0.0f;
    std::filesystem::path post_shader;
    u32 supersample_milli = 1000;
    u32 texture_filtering = 0;
    u32 fmv_filter = 0;
    u32 renderer = 1;
    bool geometry_correction = false, perspective_texturing = false, pgxp_cpu_mode = false;
    double pgxp_tolerance = 0.5;
    bool has_pgxp_tolerance = false;
    bool pgxp_position_fallback = true, has_pgxp_position_fallback = false;
    bool pgxp_preserve_projection = false, pgxp_depth_buffer = false, fmv_chroma_smoothing = false;
    u32 texture_lod = 0;
    u32 anisotropic_filtering = 1;
    bool accurate_blending = true;
    u32 dithering = 1;
    bool pgxp_color_correction = false;
    u32 pgxp_seam = 0;
    double pgxp_depth_threshold = 4096.0;
    bool pgxp_mod_only = false;
    bool offer_vulkan = false;
    bool offer_render_pipeline = true;
    bool quick_controls = false;
    bool texture_window_batching = false, render_thread = false, frame_generation = false;
    u32 frame_generation_method = 0;
    u32 guest_cycle_scale = 1;
    bool guest_cycle_scale_gated = false, guest_cycle_scale_batch = false;
    std::vector<GuestCycleScaleGate> guest_cycle_scale_gates;
    bool present_thread = false;
    bool low_latency_input = true;
    s32 vsync = 1;
    bool frame_interpolation = false;
    s32 frame_interpolation_fps = 0;
    bool offer_frame_interpolation = true;
    u32 crt_filter = 0;
    bool scanlines = false;
    double scanline_strength = 0.5;
    bool auto_skip_fmv = false;
    bool offer_skip_fmv = true;
    u32 fmv_skip_total_table = 0, fmv_skip_movie_id = 0, fmv_skip_end_total = 0;
    bool fmv_skip_no_xa = false;
    u32 fmv_skip_no_xa_hold = 4;
    u32 aspect_ratio_w = 4, aspect_ratio_h = 3;
    u32 buffer_ms = 180;
    bool spu_hq = false;
    bool has_pad_modes = false;
    s32 p1_mode = 1, p2_mode = 1;
    bool has_p1_device = false, has_p2_device = false;
    std::string p1_device, p2_device;
    bool lock_mode = false, lock_device = false;
    bool has_deadzone = false;
    u32 deadzone = 0;
    bool has_multitap_port = false;
    u32 multitap_port = 1;
    std::string direct_shortcut;
    std::string direct_shortcut_button;
    bool select_shortcuts = true;
    bool experimental_jogcon_force_feedback = false, experimental_jogcon_force_feedback_invert = false;
    bool has_multitap_analog = false, multitap_analog = true;
    bool has_multitap = false, multitap = true;
    bool legacy_pad_config = false;
    bool has_anti_deadzone = false;
    u32 anti_deadzone = 0;

    bool operator==(const RuntimeConfig &) const = default;
};

// Widescreen sites: a guest instruction (its address as written, the word
// expected there) with the parameters of one site.
struct WidescreenSignedBoundSite {
    word address = 0;
    word expected = 0;  // LUI, or ADDIU/ORI rt,$zero,edge
    bool operator==(const WidescreenSignedBoundSite &) const = default;
};

struct WidescreenMaskedRejectSite {
    word address = 0;
    word expected = 0;  // BNE reg,$zero or BLTZ reg
    word reject_mask = 0;
    bool operator==(const WidescreenMaskedRejectSite &) const = default;
};

struct WidescreenPackedXSite {
    word address = 0;
    word expected = 0;  // SLTU rd,rs,rt
    bool operator==(const WidescreenPackedXSite &) const = default;
};

struct WidescreenCullKeepSite {
    word address = 0;
    word expected = 0;  // SLT, SLTU, SLTI or SLTIU
    s32 result = 0;     // the value the compare is made to give
    bool operator==(const WidescreenCullKeepSite &) const = default;
};

struct WidescreenCullScaleSite {
    word address = 0;
    word expected = 0;  // SLT or SLTU
    s32 operand = 0;    // 0 rs, 1 rt
    s32 half_extent = 0;
    bool operator==(const WidescreenCullScaleSite &) const = default;
};

struct WidescreenAngleSite {
    word address = 0;
    word expected = 0;  // ADDI/ADDIU rt,$zero,imm
    bool operator==(const WidescreenAngleSite &) const = default;
};

// A chain of ANDs folding the packed screen XY of a primitive's vertices into
// one register, and the branch that tests that register against $zero.
struct WidescreenSxyCullSite {
    word kind = 0;  // vertices: 3 triangle, 4 quad
    std::vector<word> fold_addresses;
    std::vector<word> fold_expected;
    std::vector<word> vertex_regs;
    word consumer_address = 0;
    word consumer_expected = 0;
    bool operator==(const WidescreenSxyCullSite &) const = default;
};

// One signed compare of an object's direction against the viewing cone.
struct WidescreenAspectConeSite {
    word address = 0;
    word expected = 0;  // SLTI or SLT
    word cosine_threshold = 0;
    word object_reg = 0;
    word x_reg = 0;
    word z_reg = 0;
    word y_reg = 0;
    bool queue_guard = true;
    bool operator==(const WidescreenAspectConeSite &) const = default;
};

// An ALU instruction whose distance register may be clamped.
struct DrawDistanceClampSite {
    word address = 0;
    word expected = 0;
    word reg = 0;
    s32 max = 0;
    bool operator==(const DrawDistanceClampSite &) const = default;
};

// An instruction whose 16-bit immediate a mod may swap for one of `values`,
// chosen per group.
struct ModImmediateSite {
    word address = 0;
    word expected = 0;
    word group = 0;
    std::vector<u16> values;
    bool operator==(const ModImmediateSite &) const = default;
};

struct GameConfig {
    std::filesystem::path config_path;
    std::filesystem::path project_root;

    // [game]
    std::string name;
    std::string id;
    std::string region;
    s32 players = 0;
    std::filesystem::path exe_path;
    word load_address = 0;
    word entry_pc = 0;
    word text_size = 0;
    word stack_base = 0;
    std::vector<std::filesystem::path> discs;
    std::vector<std::string> disc_serials;
    bool has_disc_crc = false;
    word disc_crc = 0;
    std::string disc_sha1;
    std::vector<std::string> required_disc_sha256;
    std::vector<std::string> required_disc_fps;

    // [netplay]: what a session requires of the disc, and the split screen
    bool netplay_require_cue = false;
    word netplay_required_tracks = 0;
    bool netplay_has_required_leadout_lba = false;
    word netplay_required_leadout_lba = 0;
    std::string netplay_required_disc_fp;
    std::vector<std::string> netplay_required_disc_fps;
    std::string netplay_local_viewport;
    std::string netplay_local_viewport_aspect;
    std::string netplay_local_viewport_renderer;
    std::vector<word> netplay_local_viewport_width_sites;
    word netplay_local_viewport_state_addr = 0;
    std::vector<word> netplay_local_viewport_state_values;
    bool netplay_content_negotiation = false;

    // [recompiler]
    std::filesystem::path recompiler_seeds;
    std::filesystem::path recompiler_bios_thunks;
    std::filesystem::path recompiler_bios_config;
    std::filesystem::path recompiler_out_dir;
    bool recompiler_strict = false;
    std::string recompiler_discovery;
    std::string recompiler_out_stem;
    std::vector<RecompilerPatch> recompiler_patches;

    RuntimeConfig runtime;

    // [widescreen]: sprites and the automatic UI
    std::vector<word> widescreen_sprite_tag_funcs;
    word widescreen_sprite_anchor_addr = 0;
    bool widescreen_hud_sprt_squash = false;
    bool widescreen_auto_ui_squash = false;
    bool widescreen_auto_ui_in_place = false;
    bool widescreen_auto_ui_proportional = false;

    // [data_shards] and the function and site lists of [recompiler]
    std::vector<word> data_shard_funcs;
    std::vector<word> mod_function_entry_funcs;
    std::vector<word> mod_instruction_sites;
    std::vector<word> hot_funcs;
    bool load_charge_batch = false;
    std::vector<word> load_charge_batch_funcs;

    // [load_accel.vsync_query]
    word vsync_query_func = 0;
    word vsync_query_counter_addr = 0;
    word vsync_query_gpustat_ptr_addr = 0;
    word vsync_query_timer1_ptr_addr = 0;
    word vsync_query_timer1_cache_addr = 0;
    std::vector<word> vsync_query_event_horizon_sites;
    std::vector<word> vsync_query_event_horizon_extra_sites;
    bool vsync_query_event_horizon_any = false;

    // [widescreen.cull]: plain site lists, then the checked records
    std::vector<word> cull_bias_sites;
    std::vector<word> cull_bias_lower_sites;
    std::vector<word> cull_range_sites;
    std::vector<word> cull_a1_sites;
    std::vector<word> cull_screen_x_sites;
    std::vector<word> cull_slti_sites;
    std::vector<word> cull_slti_lower_sites;
    std::vector<word> cull_bltz_sites;
    std::vector<word> cull_negsub_sites;
    std::vector<word> cull_vxrange_sites;
    std::vector<word> cull_depth_sites;
    std::vector<word> cull_plane_nx_sites;
    std::vector<word> cull_xclip_load_sites;
    std::vector<word> cull_nclip_keep_sites;
    std::vector<word> cull_nclip_exact_sites;
    std::vector<word> cull_branch_keep_sites;
    std::vector<WidescreenCullKeepSite> cull_keep;
    std::vector<WidescreenSxyCullSite> cull_sxy;
    std::vector<WidescreenCullScaleSite> cull_scale;
    std::vector<WidescreenAngleSite> cull_angle;

    // [widescreen.cull.aspect_cone]; the three-word arrays are per queue,
    // the forward offsets are the byte offsets of X, Z and Y
    std::vector<WidescreenAspectConeSite> aspect_cone_sites;
    word aspect_cone_forward_addr = 0;
    std::array<word, 3> aspect_cone_forward_offsets{0, 2, 4};
    s32 aspect_cone_object_type_offset = 0;
    s32 aspect_cone_object_reg = 0;
    s32 aspect_cone_x_reg = 0;
    s32 aspect_cone_z_reg = 0;
    s32 aspect_cone_y_reg = 0;
    s32 aspect_cone_hysteresis_pixels = 0;
    s32 aspect_cone_queue_reserve = 0;
    std::array<word, 3> aspect_cone_queue_count_addrs{};
    std::array<word, 3> aspect_cone_queue_capacities{};
    std::array<word, 3> aspect_cone_queue_type_masks{};

    s32 cull_guard_pixels = 0;
    s32 cull_activation_guard_pixels = 0;
    std::vector<word> cull_screen_w_imms{0x140, 0x141};
    std::vector<word> cull_screen_h_imms{0xE0, 0xF1};

    // [widescreen.backdrop] and [widescreen.dome]
    std::vector<word> backdrop_x_sites;
    std::vector<word> backdrop_unsquash_funcs;
    std::vector<word> dome_call_sites;

    bool cull_auto_screen_x = false;
    bool cull_auto_backdrop = false;

    // [widescreen]: modes, native-wide features and the signed edge constants
    bool widescreen_full_2d = false;
    bool widescreen_gte_game_mode = false;
    bool widescreen_precise_nclip = false;
    word widescreen_gameplay_state_addr = 0;
    std::vector<word> widescreen_gameplay_state_values;
    bool widescreen_native_wide = true;
    bool widescreen_nw_hud_corners = false;
    word widescreen_nw_left_hud_packet_lo = 0;
    word widescreen_nw_left_hud_packet_hi = 0;
    bool widescreen_nw_backdrop = false;
    bool widescreen_clear_reveal = false;
    bool widescreen_nw_flat_backdrop = false;
    bool widescreen_nw_phase_backdrop = false;
    bool widescreen_nw_textured_edges = false;
    s32 widescreen_nw_textured_edge_scale = 0;
    bool widescreen_nw_full_mirror = false;
    std::vector<WidescreenSignedBoundSite> widescreen_signed_x_bound;
    bool widescreen_offer = true;

    // [video]
    bool video_offer_vulkan = false;

    bool widescreen_adaptive_view = false;
    bool widescreen_offer_ultrawide = false;

    // [widescreen.bg2d]: the streamed background layers
    word bg2d_count_site = 0;
    word bg2d_startcol_site = 0;
    word bg2d_startx_site = 0;
    word bg2d_stream_left_site = 0;
    word bg2d_stream_right_site = 0;
    word bg2d_bufbase_site = 0;
    word bg2d_cap_site = 0;
    word bg2d_layer_base = 0x800971F8u;
    word bg2d_ring_base = 0x800A21B8u;
    word bg2d_map_size_addr = 0x800CD338u;
    word bg2d_layer_stride_addr = 0x8008EC10u;
    word bg2d_ring_cols = 64;
    word bg2d_layer_count = 3;
    word bg2d_layer_struct_stride = 84;
    word bg2d_init_func = 0;
    word bg2d_packet_cap = 1000;

    // [widescreen.cull], later keys
    std::vector<word> cull_bgez_sites;
    std::vector<word> cull_clip_edge_x_load_sites;
    word cull_clip_edge_width = 0;
    std::vector<WidescreenMaskedRejectSite> cull_masked_reject;

    // [[draw_distance.clamp]] and [[mod_immediate.sites]]
    std::vector<DrawDistanceClampSite> draw_distance_clamps;
    std::vector<ModImmediateSite> mod_immediate_sites;

    std::vector<WidescreenPackedXSite> cull_packed_x;
};

GameConfig load_game_config(const std::filesystem::path &path);

// 32-bit FNV-1a over the settings that change generated overlay code.
class ConfigHash {
public:
    void feed_byte(u8 value) { state_ = (state_ ^ value) * 0x01000193u; }
    void feed_tag(std::string_view text);  // its bytes, then a zero byte
    void feed_word(u32 value);             // least significant byte first
    void feed_flag(bool on) { feed_word(on ? 1 : 0); }
    void feed_count(std::size_t count) { feed_word(u32(count)); }
    // The tag, then the list sorted with repeats dropped: its count and its words.
    void words(std::string_view tag, std::vector<u32> list);
    u32 value() const { return state_; }

private:
    u32 state_ = 0x811C9DC5u;
};

// Equal for configurations whose generated overlay code is the same.
u32 overlay_codegen_config_hash(const GameConfig &config);

// The one conversion of hexadecimal configuration text to a word; `field` is
// the dotted key its error names ("game.load_address").
word parse_hex(std::string_view text, std::string_view field);

// True when `instruction` is an ALU instruction that reads general register
// `reg` (1..31): the only kind of site a draw-distance clamp may name.
bool draw_distance_clamp_reads(u32 instruction, u32 reg);

// "" for a usable immediate-patch site, else why it is not.
std::string mod_immediate_site_error(const ModImmediateSite &site);

// The project folder for a configuration file; falls back to the file's folder.
std::filesystem::path find_project_root(const std::filesystem::path &path);

// Output stem for generated files: a trailing ".bin" or ".exe" dropped.
std::string derive_out_stem(std::string_view name);

// Sets `key = true|false` in the [controller] table of a TOML file by editing
// its text, keeping every other line, wherever the table is written (a
// header, an inline table, dotted keys). A file that already says so is left
// alone; else the edit is read back before the file is replaced through the
// kept-file writer; false, with the reason in `error` and the file untouched,
// when it cannot be read, edited so that it still reads, or written.
bool upsert_game_toml_controller_bool(const std::filesystem::path &path, const char *key, bool value,
                                      std::string *error = nullptr);

// settings.toml: the user's own choices, read leniently (a bad key is left at
// its default with its present flag clear) and written back whole.
struct UserSettingsKey {
    std::string section;  // empty for a key above the first table
    std::string key;
    std::string value;  // the value as TOML text

    bool operator==(const UserSettingsKey &) const = default;
};

inline constexpr int USER_SETTINGS_PORTS = 5;

struct UserSettings {
    bool parse_failed = false;
    // With parse_failed: why the file was refused unread ("is a folder", "is
    // nested deeper than 1000 levels", "has invalid UTF-8 at byte offset 27
    // (TOML files must be UTF-8)"); empty for a syntax error.
    std::string parse_refusal;
    // Set, without parse_failed, when the file could not be read for a reason
    // of the program's (no thread to parse it on): the values are the
    // defaults and the file stays as it is.
    std::string read_failure;

    bool has_renderer = false;
    s32 renderer = 1;
    bool has_window_width = false;
    u32 window_width = 1280;
    bool has_fov_scale = false;
    double fov_scale = 1.0;
    bool has_auto_skip_fmv = false;
    bool auto_skip_fmv = false;
    bool has_turbo_loads = false;
    bool turbo_loads = false;
    bool has_fast_boot = false;
    bool fast_boot = false;
    bool has_bios_hle = false;
    bool bios_hle = false;
    bool has_fullscreen = false;
    u32 fullscreen = 0;
    bool has_low_latency_input = false;
    bool low_latency_input = true;
    bool has_render_thread = false;
    bool render_thread = false;
    bool has_present_thread = false;
    bool present_thread = false;
    bool has_frame_generation = false;
    bool frame_generation = false;
    bool has_vsync = false;
    s32 vsync = 1;
    bool has_frame_interpolation = false;
    bool frame_interpolation = false;
    bool has_frame_interpolation_fps = false;
    s32 frame_interpolation_fps = 0;
    bool has_skip_launcher = false;
    bool skip_launcher = false;
    bool has_player_name = false;
    std::string player_name;
    bool has_lobby_url = false;
    std::string lobby_url;
    bool has_aspect_ratio = false;
    u32 aspect_ratio_w = 4;
    u32 aspect_ratio_h = 3;
    bool has_adaptive_view = false;
    bool adaptive_view = false;

    bool has_rewind_pad = false;
    u32 rewind_pad = 1272;
    bool has_save_state_menu_pad = false;
    u32 save_state_menu_pad = 2040;
    bool has_fast_forward_pad = false;
    u32 fast_forward_pad = 1528;
    bool has_fast_forward_speed = false;
    double fast_forward_speed = 4.0;
    bool has_fast_forward_mode = false;
    bool fast_forward_toggle = false;
    bool has_fast_forward_toggle_pad = false;
    u32 fast_forward_toggle_pad = 0;

    bool has_bios_path = false;
    std::filesystem::path bios_path;
    bool has_disc_path = false;
    std::filesystem::path disc_path;
    bool has_disc_selected = false;
    s32 disc_selected = 1;
    bool has_memcard_dir = false;
    std::filesystem::path memcard_dir;
    bool has_card1 = false;
    std::filesystem::path card1;
    bool has_card2 = false;
    std::filesystem::path card2;
    bool has_enable1 = false;
    bool enable1 = true;
    bool has_enable2 = false;
    bool enable2 = true;

    std::array<bool, USER_SETTINGS_PORTS> has_port_device{};
    std::array<std::string, USER_SETTINGS_PORTS> port_device{"keyboard", "none", "none", "none", "none"};
    std::array<bool, USER_SETTINGS_PORTS> has_port_mode{};
    std::array<s32, USER_SETTINGS_PORTS> port_mode{1, 1, 1, 1, 1};
    std::array<bool, USER_SETTINGS_PORTS> has_port_deadzone{};
    std::array<u32, USER_SETTINGS_PORTS> port_deadzone{3277, 3277, 3277, 3277, 3277};
    bool has_deadzone = false;
    u32 deadzone = 3277;
    bool has_multitap = false;
    bool multitap = true;
    bool has_multitap_analog = false;
    bool multitap_analog = true;
    bool has_jogcon_force_feedback = false;
    bool jogcon_force_feedback = false;

    bool has_language = false;
    std::string language = "en";
    bool has_kelvo_mode = false;
    std::string kelvo_mode = "stock";
    bool has_kelvo_extra_early = false;
    u32 kelvo_extra_early = 0;
    bool has_kelvo_extra_late = false;
    u32 kelvo_extra_late = 0;

    // Keys and tables of the file that this version does not read, in file
    // order; the writer puts them back so that a save never loses what the
    // user wrote. A known key whose value failed its test is not kept.
    std::vector<UserSettingsKey> kept_keys;

    bool operator==(const UserSettings &) const = default;
};

extern const char *const kDevKeys[USER_SETTINGS_PORTS];
extern const char *const kAnalogKeys[USER_SETTINGS_PORTS];
extern const char *const kModeKeys[USER_SETTINGS_PORTS];
extern const char *const kDzKeys[USER_SETTINGS_PORTS];

// Never fails: a missing file gives the defaults, one that does not parse
// gives the defaults with parse_failed set.
UserSettings load_user_settings(const std::filesystem::path &path);

// Writes the whole file through a temporary beside it (a file that already
// holds that text is left alone); false leaves the old file as it was, with
// the reason in `error` when given. A live file that no longer parses is set
// aside first.
bool save_user_settings(const std::filesystem::path &path, const UserSettings &settings, std::string *error = nullptr);

// The path relative to the folder when it lies inside it, else unchanged.
std::filesystem::path relative_to_folder(const std::filesystem::path &path, const std::filesystem::path &folder);

inline constexpr const char *SETTINGS_IGNORED_TITLE = "Settings file ignored";

struct SettingsSetAside {
    bool moved = false;
    std::filesystem::path kept_at;  // the ".bad" copy, or the file itself when it could not be moved
    std::string message;            // the text for the user
};

// Moves a settings file that does not parse to "<name>.bad", in place of an
// older ".bad" file. When it cannot be moved the file stays where it is. The
// message tells the refusal when there is one, else the syntax error.
SettingsSetAside set_aside_broken_settings(const std::filesystem::path &path, std::string_view refusal = {});

// Pad modes: 1 analog, 2 digital. The strict form throws on "hybrid".
s32 pad_mode_from_string(std::string_view text, s32 fallback);
s32 pad_mode_from_settings_string(std::string_view text, s32 fallback);
const char *pad_mode_to_string(s32 mode);

// "W:H" with both terms 1..99 and the ratio between 4:3 and 32:9; the outputs
// are written only on success.
bool parse_aspect_ratio(std::string_view text, s32 &width, s32 &height);

// One guest-RAM option field declared in game_options.toml.
struct GameOption {
    std::string name;
    u32 addr = 0;
    s32 size = 1;
    u32 init_store_pc = 0;
    bool has_range = false;
    s64 min = 0;
    s64 max = 0;
};

// Empty for an empty path or a missing file; throws on the first bad entry.
std::vector<GameOption> load_game_options(const std::filesystem::path &path);

}  // namespace VexilCastV4
