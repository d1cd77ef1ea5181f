// Registration, options, presentation fallback and the activation of the
// "brv.vr.stereo" plug-in; the stereo frame is in psx_vr_stereo_frame.cpp and
// the probes in psx_vr_stereo_probe.cpp.
#include "psx_vr_stereo.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "brv_vr_aim.h"
#include "brv_vr_input.h"
#include "gpu.h"
#include "gpu_gl_renderer.h"
#include "mod_host_services.h"
#include "mod_pad_input.h"
#include "mod_plugins.h"
#include "pad_sampling.h"
#include "psx_vr_stereo_internal.h"
#include "render_pass.h"

// Must stay defined above the static initialiser further down: objects in one source file are
// initialised in order of definition, and that initialiser writes g_vr.opt.
VrStereoState g_vr;

namespace {

const char *env(const char *name) { return std::getenv(name); }

// On when set and the first character is neither "0" nor the end.
int opt_flag(const char *name) {
    // Only the first character counts, so "01" reads as off and "no" reads as on.
    const char *v = env(name);
    return v && v[0] && v[0] != '0';
}

long opt_int(const char *name, long fallback) {
    const char *v = env(name);
    if (!v || !*v) return fallback;
    char *end = nullptr;
    // Base 10 with trailing text ignored: "12abc" gives 12, and "0x10" gives 0 because parsing
    // stops at the x. The fallback is for text with no leading number at all.
    const long n = std::strtol(v, &end, 10);
    return end == v ? fallback : n;
}

int opt_int_nonzero(const char *name, int fallback) {
    const char *v = env(name);
    if (!v || !*v) return fallback;
    // Unlike opt_flag this parses a number, so "01" is on, while a word such as "yes" parses as 0
    // and turns the option off instead of taking the fallback.
    return std::strtol(v, nullptr, 10) != 0;
}

double opt_num(const char *name, double fallback) {
    const char *v = env(name);
    if (!v || !*v) return fallback;
    char *end = nullptr;
    const double n = std::strtod(v, &end);
    return end == v ? fallback : n;
}

long long opt_hex(const char *name, long long fallback, int *was_set = nullptr) {
    const char *v = env(name);
    if (!v || !*v) return fallback;
    char *end = nullptr;
    // Base 0 lets the prefix choose the radix: "0x800" and "2048" are the same value, while "010"
    // is octal 8. was_set is written only after a successful parse, so the caller can tell an
    // explicit 0 from an unset or unreadable option.
    const long long n = std::strtoll(v, &end, 0);
    if (end == v) return fallback;
    if (was_set) *was_set = 1;
    return n;
}

// Three finite numbers below 32767 in magnitude, else the fallback stays.
void opt_triple(const char *name, double out[3], bool limited) {
    // All or nothing: the numbers are parsed into a temporary and copied out only when all three
    // pass, so out keeps the caller's defaults otherwise. The magnitude limit applies only when
    // limited is true; finiteness is always required.
    const char *v = env(name);
    double t[3] = {};
    if (!v || std::sscanf(v, "%lf,%lf,%lf", &t[0], &t[1], &t[2]) != 3) return;
    for (double d : t)
        if (!std::isfinite(d) || (limited && std::fabs(d) >= 32767.0)) return;
    std::memcpy(out, t, sizeof(t));
}

// A value within [low, high], else the fallback (also when unset or unreadable).
double opt_num_in(const char *name, double fallback, double low, double high) {
    const double n = opt_num(name, fallback);
    // Written as a positive range test so that a NaN, which fails both comparisons, ends in the
    // fallback.
    return n >= low && n <= high ? n : fallback;
}

long opt_int_in(const char *name, long fallback, long low, long high) {
    const long n = opt_int(name, fallback);
    // Out-of-range values are replaced, not clamped: a laser brightness of 300 gives the default
    // 160, not 255.
    return n >= low && n <= high ? n : fallback;
}

u32 vr_controller_mode(const ModPresentationQuery *) { return 1; }

}  // namespace

// Reads the raw options first, then applies the derived settings. Some defaults come from options
// read earlier (laser from weapon_pose, movement from openxr), so the order of the reads matters
// too.
VrStereoOptions vr_stereo_read_options() {
    VrStereoOptions o{};
    o.projective = opt_int_nonzero("PSX_VR_PROJECTIVE", 1);
    o.probe = opt_flag("PSX_VR_PROBE");
    o.frame_trace = opt_flag("PSX_FRAME_TRACE");
    o.target = u32(opt_hex("PSX_VR_TARGET", 0));
    o.axis = int(opt_int("PSX_VR_AXIS", 0));
    o.offset = s32(opt_hex("PSX_VR_OFFSET", 0));
    o.interp = opt_flag("PSX_VR_INTERP");
    o.interp_hz = u32(opt_hex("PSX_VR_INTERP_HZ", 0));
    o.pass_probe = opt_flag("PSX_VR_PASS_PROBE");
    o.pass_watchdog = int(opt_int_in("PSX_VR_PASS_WATCHDOG", 0, 0, 2));
    o.pass_draw = int(opt_int_in("PSX_VR_PASS_DRAW", 0, 0, 3));
    o.stereo = opt_flag("PSX_VR_STEREO");
    o.openxr = opt_int_nonzero("PSX_VR_OPENXR", 0);
    o.head_frustum = int(opt_int("PSX_VR_HEAD_FRUSTUM", 0));
    o.weapon_pose = opt_int_nonzero("PSX_VR_WEAPON_POSE", 0);
    o.laser = opt_int_nonzero("PSX_VR_LASER", o.weapon_pose);
    o.laser_range_m = opt_num_in("PSX_VR_LASER_RANGE_M", 150.0, 1.0, 500.0);
    o.laser_origin_m = opt_num_in("PSX_VR_LASER_ORIGIN_M", 0.35, 0.0, 10.0);
    o.laser_axis = int(opt_int_in("PSX_VR_LASER_AXIS", 2, 0, 2));
    {
        const double sign = opt_num("PSX_VR_LASER_SIGN", 1);
        // Only the sign survives: -0.5 becomes -1.0, while zero, positive and non-finite values
        // become 1.0.
        o.laser_sign = std::isfinite(sign) && sign < 0 ? -1.0 : 1.0;
    }
    opt_triple("PSX_VR_LASER_MUZZLE", o.laser_muzzle, true);
    o.laser_ray = opt_int_nonzero("PSX_VR_LASER_RAY", 1);
    o.laser_tri = opt_int_nonzero("PSX_VR_LASER_TRI", 1);
    o.laser_dot = opt_num_in("PSX_VR_LASER_DOT", 2.0, 0.0, 32.0);
    o.laser_bright = int(opt_int_in("PSX_VR_LASER_BRIGHT", 160, 1, 255));
    {
        const char *v = env("PSX_VR_WEAPON_MP_CONTROL");
        o.mp_control = v && std::strcmp(v, "1") == 0;
    }
    o.menu_surface = opt_int_nonzero("PSX_VR_MENU_SURFACE", 1);
    o.menu_distance = opt_num_in("PSX_VR_MENU_DISTANCE", 2.0, 0.25, 20.0);
    o.menu_width = opt_num_in("PSX_VR_MENU_WIDTH", 2.0, 0.25, 10.0);
    o.weapon_model_units_per_meter = opt_num_in("PSX_VR_WEAPON_MODEL_UNITS_PER_METER", 850.0, 1.0, 65536.0);
    o.weapon_projection_scale = opt_num_in("PSX_VR_WEAPON_PROJECTION_SCALE", 16.0, 1.0, 32.0);
    // The default pivot has to be in place before opt_triple runs, since that call leaves it alone
    // when the variable is missing or rejected.
    o.weapon_pivot[0] = 80;
    o.weapon_pivot[1] = 150;
    o.weapon_pivot[2] = 100;
    opt_triple("PSX_VR_WEAPON_PIVOT", o.weapon_pivot, true);
    o.weapon_aim = opt_int_nonzero("PSX_VR_WEAPON_AIM", 0);
    o.movement = opt_int_nonzero("PSX_VR_MOVEMENT", o.openxr);
    o.move_deadzone = opt_num_in("PSX_VR_MOVE_DEADZONE", 0.2, 0.0, 0.9);
    o.turn_gain = opt_num_in("PSX_VR_TURN_GAIN", 0.78, 0.0, 2.0);
    o.one_stick = int(opt_int_in("PSX_VR_ONE_STICK", 0, 0, 2));
    o.head_yaw_deg = opt_num_in("PSX_VR_HEAD_YAW", 0.0, -180.0, 180.0);
    opt_triple("PSX_VR_HEAD_POSITION", o.head_position, false);
    o.authored_focal = opt_int_nonzero("PSX_VR_AUTHORED_FOCAL", 1);
    // Presence alone counts here: even an empty value or "0" switches authored_focal off, whatever
    // PSX_VR_AUTHORED_FOCAL said.
    if (env("PSX_VR_NO_AUTHORED_FOCAL")) o.authored_focal = 0;
    o.eye_scale = opt_num_in("PSX_VR_EYE_SCALE", 1.0, 0.0, 2.0);
    {
        const char *v = env("PSX_VR_EYE_PROFILE");
        o.eye_profile_quest3 = v && std::strcmp(v, "quest3") == 0;
    }
    o.desktop_fov = opt_int_nonzero("PSX_VR_DESKTOP_FOV", 0);
    o.ipd_mm = opt_num_in("PSX_VR_IPD_MM", 67.0, 0.0, 100.0);
    o.units_per_meter = opt_num_in("PSX_VR_UNITS_PER_METER", kVrDefaultUnitsPerMeter, 1.0, 65536.0);
    o.world_scale = opt_num("PSX_VR_WORLD_SCALE", 1);
    int eye_offset_set = 0;
    const long long eye_offset = opt_hex("PSX_VR_EYE_OFFSET", 0, &eye_offset_set);
    // Masked to the low four bits; unset means all four are on.
    o.draw_mask = u32(opt_hex("PSX_VR_DRAW_MASK", 15)) & 15u;
    o.hud_icon = opt_int_nonzero("PSX_VR_HUD_ICON", 1);
    o.text = opt_int_nonzero("PSX_VR_TEXT", 1);
    o.stereo_fault = int(opt_int_in("PSX_VR_STEREO_FAULT", 0, 0, 3));
    o.stereo_fault_hold = opt_int_nonzero("PSX_VR_STEREO_FAULT_HOLD", 0);
    o.rect[0] = 0;
    o.rect[1] = 0;
    o.rect[2] = 512;
    o.rect[3] = 240;
    if (const char *v = env("PSX_VR_RECT")) {
        int r[4] = {};
        // The rectangle changes only when all four numbers parse, so a partial value cannot mix
        // with the defaults.
        if (std::sscanf(v, "%d,%d,%d,%d", &r[0], &r[1], &r[2], &r[3]) == 4)
            for (int i = 0; i < 4; ++i) o.rect[i] = r[i];
    }
    o.rect_alt = opt_flag("PSX_VR_RECT_ALT");

    // Derived settings, in this order.
    if (o.openxr) o.stereo = 1;
    // The negated test also catches NaN, which opt_num lets through.
    if (!(o.world_scale >= 0.05 && o.world_scale <= 20.0)) o.world_scale = 1.0;
    // A larger world scale means fewer guest units per metre: 1000 units at scale 2 become 500.
    // The quotient can leave the range each input was checked against, for example 1 unit at scale
    // 2 gives 0.5, and then both values go back to their defaults together so that they still
    // agree.
    o.units_per_meter /= o.world_scale;
    if (!(o.units_per_meter >= 1.0 && o.units_per_meter <= 65536.0)) {
        o.world_scale = 1.0;
        o.units_per_meter = kVrDefaultUnitsPerMeter;
    }
    // Without an explicit offset, each eye moves half the eye distance, and 0.0005 turns
    // millimetres into half that length in metres: 64 mm at 1000 units per metre gives 32. This
    // has to follow the world-scale division, because it uses the final units_per_meter. An
    // explicit offset outside 0 to 4096 becomes 24.
    o.eye_offset = eye_offset_set ? (eye_offset >= 0 && eye_offset <= 4096 ? s32(eye_offset) : 24)
                                  : s32(std::lround(0.0005 * o.ipd_mm * o.units_per_meter));
    if (o.eye_offset > 4096 || o.eye_offset < 0) o.eye_offset = 24;
    // Stereo overrides the probe settings that were read above. openxr has already forced stereo
    // on by this point, so a headset run gets these values as well.
    if (o.stereo) {
        o.pass_draw = 1;
        o.offset = 0;
        o.pass_watchdog = 0;
    }
    if (o.axis > 2 || o.axis < 0) o.axis = 0;
    return o;
}

const VrStereoOptions &psx_vr_stereo_options() { return g_vr.opt; }

// The options are read before any hook is registered because mp_control decides which hooks exist.
// Later changes to the environment have no effect on the stored options.
void psx_register_brv_vr_stereo_plugin() {
    g_vr.opt = vr_stereo_read_options();
    // Quiet unless a stereo or probe switch is on: the line would otherwise
    // lead the program's machine-read outputs (the self-check's JSON, the audit).
    if (g_vr.opt.stereo || g_vr.opt.probe || g_vr.opt.pass_probe) {
        std::printf("vr-probe: registering brv.vr.stereo for %08X\n", 0x80084718u);
        std::fflush(stdout);
    }
    const char *id = PSX_VR_STEREO_PLUGIN_ID;
    psx_mod_register_function_filter_plugin(id, 0x80084718u, vr_probe_vertices_filter);
    psx_mod_register_function_entry_plugin(id, 0x800814C4u, vr_geo_entry);
    psx_mod_register_function_filter_plugin(id, 0x80080DD4u, vr_probe_geometry_filter);
    psx_mod_register_function_entry_plugin(id, 0x800824D0u, [](CPUState *ctx, u32) { vr_render_entry(ctx); });
    psx_mod_register_function_filter_plugin(id, 0x8008B3E8u, vr_probe_frustum_filter);
    psx_mod_register_function_entry_plugin(id, 0x80016E38u, [](CPUState *ctx, u32) { vr_vsync_entry(ctx); });
    psx_mod_register_function_entry_plugin(id, kVrWaitAddress, vr_wait_entry);
    psx_mod_register_function_entry_plugin(id, 0x8006A76Cu, vr_shot_basis_entry);
    // The multiplayer hooks add further addresses, mostly served by the same handlers as the hooks
    // above, so a change to one of those handlers affects both sets.
    if (g_vr.opt.mp_control) {
        psx_mod_register_function_entry_plugin(id, kVrMpWaitAddress, vr_wait_entry);
        psx_mod_register_function_entry_plugin(id, 0x8008A440u, vr_probe_mp_level_entry);
        psx_mod_register_function_filter_plugin(id, 0x8007E414u, vr_probe_geometry_filter);
        psx_mod_register_function_filter_plugin(id, 0x800836C0u, vr_probe_vertices_filter);
        psx_mod_register_function_entry_plugin(id, 0x8006591Cu, vr_shot_basis_entry);
    }
    psx_mod_register_activation_plugin(id, vr_entity_activate);
    psx_mod_register_vblank_plugin(id, vr_surface_vblank);
}

namespace {
// The comma expression runs the registration during static initialisation and yields true only to
// give the constant a value.
[[maybe_unused]] const bool s_vr_stereo_registered = (psx_register_brv_vr_stereo_plugin(), true);
}

// State 1 is the native picture and turns stereo presentation off; any other value turns it on.
// Changing native_state here keeps the flag and the host's presentation in step.
void vr_set_native_state(int state) {
    g_vr.native_state = state;
    psx_mod_set_stereo_presentation(state == 1 ? 0 : 1);
}

void vr_entity_activate() {
    const VrStereoOptions &o = g_vr.opt;
    if (o.stereo) {
        psx_mod_set_stereo_presentation(1);
        if (o.projective) psx_mod_set_render_projective(1);
    }
    if (o.openxr) psx_mod_openxr_enable(1);
    // The age starts at its limit and the state at a value other than 1, so if the headset refuses
    // the surface below, the first eligible vblank can retry without waiting.
    g_vr.scene_age = 4;
    g_vr.native_state = -1;
    if (o.stereo) {
        // The desktop needs no surface, so it goes native at once; with OpenXR the state changes
        // only after the surface is accepted.
        if (!o.openxr || psx_mod_openxr_native_surface(o.menu_distance, o.menu_width, o.units_per_meter))
            vr_set_native_state(1);
    }
    if (o.movement) {
        psx_mod_set_controller_mode_override(0, 1);
        psx_mod_set_controller_presentation_policy(0, vr_controller_mode, 1, 1);
        psx_mod_set_controller_source(0, vr_controller_source);
    }
    std::printf("vr-probe: brv.vr.stereo ACTIVATED (probe=%d target=%08X axis=%d offset=%d)\n", o.probe, o.target,
                o.axis, o.offset);
    std::fflush(stdout);
    // Frame interpolation is set up only when stereo is off. A host service that is null counts as
    // 0 in the log line.
    if (o.interp && !o.stereo) {
        const ModHostServices &host = mod_host_services();
        const int source =
            host.psx_mod_set_frame_interpolation_source ? host.psx_mod_set_frame_interpolation_source(1) : 0;
        const int blend =
            host.psx_mod_set_frame_interpolation_blend ? host.psx_mod_set_frame_interpolation_blend(2) : 0;
        const int rate = host.psx_mod_set_frame_interpolation ? host.psx_mod_set_frame_interpolation(o.interp_hz) : 0;
        std::printf("vr-interp: source(FLIP)=%d blend(HOLD)=%d rate(%u)=%d\n", source, blend, o.interp_hz, rate);
        std::fflush(stdout);
    }
}

// Falls back to the native picture once scene_age has run out. The controller tick comes first so
// that it runs on every vblank, even with stereo off or during a pass.
void vr_surface_vblank() {
    vr_synthetic_controller_tick();
    const VrStereoOptions &o = g_vr.opt;
    if (!o.stereo || g_vr.in_pass) return;
    // Starting from age 0, three vblanks return here and the fourth raises the age to 4 and
    // carries on in the same call.
    if (g_vr.scene_age < 4) {
        ++g_vr.scene_age;
        if (g_vr.scene_age < 4) return;
    }
    // Once native, nothing more is requested, so the surface call is not repeated each vblank.
    if (g_vr.native_state == 1) return;
    // A refused surface keeps the stereo presentation; the next vblank retries.
    if (o.openxr && !psx_mod_openxr_native_surface(o.menu_distance, o.menu_width, o.units_per_meter)) return;
    vr_set_native_state(1);
}

int psx_vr_stereo_in_pass() { return g_vr.in_pass; }
int psx_vr_stereo_current_eye() { return g_vr.current_eye; }
// The pointer refers to the live state, not a copy, so its contents change when the views are next
// written. Any eye other than 0 or 1 gives null.
const VAVEreRenderView *psx_vr_stereo_eye_view(int eye) { return eye == 0 || eye == 1 ? &g_vr.views[eye] : nullptr; }
u32 psx_vr_stereo_success_count() { return g_vr.stereo_successes; }
int psx_vr_stereo_menu_flat() { return g_vr.menu_flat; }
int psx_vr_stereo_mp_scene() { return g_vr.mp_scene; }

int psx_vr_mp_resident() {
    // Both guest words must match, and they are read again on each call, so the answer follows
    // what guest memory holds now.
    return psx_mod_read_word(0x8008CE50u) == 0x27BDFFE0u && psx_mod_read_word(0x80045908u) == 0x0C019647u;
}

u32 psx_vr_active_camera() {
    // The multiplayer slot is used only when the option is on and that code is resident; the
    // option is tested first, which skips the residency reads when it is off. The result is the
    // word stored in the slot, not the slot's address.
    return psx_mod_read_word(g_vr.opt.mp_control && psx_vr_mp_resident() ? 0x8009943Cu : 0x8009D654u);
}

void vr_stereo_reset_for_test(const VrStereoOptions &options) {
    // Clears all the state before installing the options, so nothing carries over from an earlier
    // test and the environment is not consulted.
    g_vr = VrStereoState{};
    g_vr.opt = options;
}

VrStereoState &vr_stereo_state_for_test() { return g_vr; }
