/*
 * Turns tracked controller state into the pad record the guest game reads, and can feed made-up
 * controllers into the OpenXR layer for runs without hardware. vr_controller_source takes one
 * input sample and sends it through the menu mapping or the gameplay mapping. The gameplay mapping
 * needs the guest's own axis tables, because inverse_axis works backwards from the response the
 * game would compute to the raw stick byte that causes it. Both mappings start from a neutral pad,
 * so an early return leaves the untouched fields centred and released.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "brv_vr_input.h"
#include "gpu_gl_renderer.h"
#include "mod_services.h"
#include "psx_openxr.h"
#include "psx_vr_stereo_internal.h"

namespace brv_vr_input_impl {

// A button counts only while its action is also reported active, so a stale pressed bit of an
// inactive action is ignored.
bool held(const PsxOpenXrInput *s, int hand, u32 bit) { return (s->buttons[hand] & s->buttons_active[hand] & bit) != 0; }

bool trigger_pressed(const PsxOpenXrInput *s) {
    // Only hand 1, the right one, fires. The press starts at 0.55 of the travel, and values above
    // 1.0 are rejected instead of clamped.
    const float t = s->trigger[1];
    return s->trigger_active[1] && std::isfinite(t) && t >= 0.55f && t <= 1.0f;
}

bool record_ok(const PsxOpenXrInput *s) { return s && s->size == sizeof(PsxOpenXrInput) && s->focused; }

// z must stay below 1 because brv_vr_input_map divides by (1 - z).
bool dead_zone_ok(double z) { return std::isfinite(z) && z >= 0 && z < 1; }

// NaN has to be caught first, since std::clamp would hand it through unchanged.
double clamp_axis(float v) { return std::isfinite(v) ? std::clamp(static_cast<double>(v), -1.0, 1.0) : 0.0; }

// Response level index of byte b on side `sign`, or -1 when out of the curve.
int level_index(const BrvVrAxisEntry &e, int b, int *sign) {
    // The distance from the centre times the side's scale is fixed point with 8 fraction bits, and
    // the curve has 128 levels, hence the limit 32768. With centre 128 and scale 256, byte 64
    // gives 64 * 256 = 16384, level 64; byte 0 gives 32768 and falls off the curve.
    const int c = static_cast<int>(e.centre);
    if (b < c) {
        *sign = -1;
        const long i = static_cast<long>(c - b) * e.negative_scale;
        return i < 32768 ? static_cast<int>(i >> 8) : -1;
    }
    *sign = 1;
    // -2 differs from the off-curve -1, yet both callers only test for a negative index, so either
    // one means no response.
    if (b <= 165) return -2;  // positive-side dead band
    const long i = static_cast<long>(b - c) * e.positive_scale;
    return i < 32768 ? static_cast<int>(i >> 8) : -1;
}

}  // namespace brv_vr_input_impl
using namespace brv_vr_input_impl;

// Buttons are active low, so 0xFFFF means nothing is pressed, and 128 is the middle of each stick
// axis.
void brv_vr_neutral_pad(VAVEreControllerState *out) {
    *out = VAVEreControllerState{sizeof(VAVEreControllerState), 0xFFFFu, 128, 128, 128, 128, 1};
}

// Missing or unfocused input still returns 1 with the neutral pad; 0 is kept for a null output or
// a dead zone outside [0, 1).
int brv_vr_menu_input_map(const PsxOpenXrInput *s, double z, VAVEreControllerState *out) {
    if (!out) return 0;
    brv_vr_neutral_pad(out);
    if (!record_ok(s)) return 1;
    if (!dead_zone_ok(z)) return 0;
    u32 pressed = 0;
    if (held(s, 1, 1)) pressed |= BRV_PAD_CROSS;
    if (held(s, 1, 2)) pressed |= BRV_PAD_TRIANGLE;
    if (held(s, 0, 4)) pressed |= BRV_PAD_START;
    if (trigger_pressed(s)) pressed |= BRV_PAD_CROSS;
    if (s->active[0]) {
        // The stick acts as a direction pad and needs at least 0.55 even with a small dead zone: z
        // = 0.2 gives a threshold of 0.55, z = 0.7 gives 0.7. A diagonal can press two directions.
        const double t = std::max(z, 0.55);
        if (std::isfinite(s->stick[0][0])) {
            const double x = clamp_axis(s->stick[0][0]);
            if (x > t) pressed |= BRV_PAD_RIGHT;
            if (x < -t) pressed |= BRV_PAD_LEFT;
        }
        if (std::isfinite(s->stick[0][1])) {
            const double y = clamp_axis(s->stick[0][1]);
            if (y > t) pressed |= BRV_PAD_UP;
            if (y < -t) pressed |= BRV_PAD_DOWN;
        }
    }
    // Converts the pressed set to active low; cross alone, bit 14, becomes 0xBFFF.
    out->buttons = 0xFFFFu & ~pressed;
    return 1;
}

int brv_vr_analog_response(const BrvVrAxisTables *tables, int axis, int raw) {
    if (!tables || axis < 0 || axis > 2 || raw < 0 || raw > 255) return 0;
    const BrvVrAxisEntry &e = tables->axis[axis];
    int sign;
    const int i = level_index(e, raw, &sign);
    if (i < 0 || i > 127) return 0;
    return static_cast<int>(tables->curve[i]) * static_cast<int>(e.gain) * sign;
}

// Considers only curve levels that both sides of the axis can reach, so equal deflections left and
// right get equal strength. It picks the level nearest the wanted share of the largest such level,
// then searches for a byte that produces it. Without a match the result is the centre, 128.
int inverse_axis(const BrvVrAxisTables *tables, int axis, double wanted) {
    if (!tables || axis < 0 || axis > 2 || !std::isfinite(wanted)) return 128;
    wanted = std::clamp(wanted, -1.0, 1.0);
    if (wanted == 0) return 128;
    const BrvVrAxisEntry &e = tables->axis[axis];
    bool negative[256] = {}, positive[256] = {};
    for (int b = 0; b < 256; ++b) {
        int sign;
        const int i = level_index(e, b, &sign);
        if (i < 0) continue;
        const int v = tables->curve[i];
        if (v == 0) continue;
        if (sign < 0) {
            if (static_cast<long>(v) * e.gain != 0) negative[v] = true;
        } else if (e.centre <= 255) {
            positive[v] = true;
        }
    }
    int largest = 0;
    for (int v = 1; v < 256; ++v)
        if (negative[v] && positive[v]) largest = v;
    // If both sides reach levels 10, 20 and 40, a wanted 0.5 gives the target 20 and picks 20. On
    // equal distances the lower level stays, because the comparison below is strict.
    const double target = std::fabs(wanted) * largest;
    int chosen = 0;
    double best = 0;
    for (int v = 1; v < 256; ++v) {
        if (!negative[v] || !positive[v]) continue;
        const double distance = std::fabs(v - target);
        if (chosen == 0 || distance < best) {
            chosen = v;
            best = distance;
        }
    }
    if (chosen == 0) return 128;
    const int r = chosen * static_cast<int>(e.gain) * (wanted < 0 ? -1 : 1);
    // Negative side first, then upward: the first byte nearest 128 wins a tie.
    int found = -1;
    for (int b = 0; b < 256; ++b)
        if (brv_vr_analog_response(tables, axis, b) == r && (found < 0 || std::abs(b - 128) < std::abs(found - 128)))
            found = b;
    return found < 0 ? 128 : found;
}

int brv_vr_input_map(const PsxOpenXrInput *s, double z, double turn_gain, const BrvVrAxisTables *tables, int move_flag,
                     VAVEreControllerState *out) {
    if (!out) return 0;
    brv_vr_neutral_pad(out);
    if (!record_ok(s)) return 1;
    u32 pressed = 0;
    if (trigger_pressed(s)) pressed |= BRV_PAD_CROSS;
    if (held(s, 1, 1)) pressed |= BRV_PAD_SQUARE;
    if (held(s, 1, 2)) pressed |= BRV_PAD_CIRCLE;
    if (held(s, 1, 8)) pressed |= BRV_PAD_L2;
    if (held(s, 0, 1)) pressed |= BRV_PAD_SQUARE;
    if (held(s, 0, 8)) pressed |= BRV_PAD_TRIANGLE;
    if (held(s, 0, 4)) pressed |= BRV_PAD_START;
    // Buttons are stored before the analog checks, so a return of 0 from those checks leaves them
    // in *out with the sticks still centred.
    out->buttons = 0xFFFFu & ~pressed;
    if (!dead_zone_ok(z) || !std::isfinite(turn_gain) || turn_gain < 0 || turn_gain > 2 || !tables) return 0;
    // These ranges keep the arithmetic in bounds: a level of at most 255 times a gain of at most
    // 65535 is 16711425, which fits an int.
    for (const BrvVrAxisEntry &e : tables->axis)
        if (e.centre > 128 || e.negative_scale < 1 || e.negative_scale > 65535 || e.positive_scale < 1 ||
            e.positive_scale > 65535 || e.gain < 1 || e.gain > 65535)
            return 0;
    const bool right = s->active[1] != 0;
    double f = 0, m = 0;
    if (s->active[0]) {
        const double x = clamp_axis(s->stick[0][0]), y = clamp_axis(s->stick[0][1]);
        m = std::hypot(x, y);
        if (m > z) {
            // Rescales the length so that motion starts from zero at the dead zone's edge: z = 0.2
            // and m = 0.6 give d = 0.5. Multiplying by d / m keeps the stick's direction.
            const double d = (std::min(m, 1.0) - z) / (1 - z);
            // Negated because pushing the stick up has to produce a byte below the centre.
            f = -y * d / m;
            out->rx = static_cast<u32>(inverse_axis(tables, 2, x * d / m));
            if (!right) {
                out->ly = static_cast<u32>(inverse_axis(tables, 1, f));
                return 1;
            }
        } else if (!right) {
            return 1;
        }
    } else if (!right) {
        return 1;
    }
    const double rx = clamp_axis(s->stick[1][0]);
    // Same rescaling on one axis, with the sign restored: z = 0.2 and rx = -0.6 give -0.5. A gain
    // above 1 can push the product past 1, which inverse_axis clamps.
    const double turn = std::fabs(rx) <= z ? 0.0 : (rx > 0 ? 1 : -1) * (std::fabs(rx) - z) / (1 - z);
    out->lx = static_cast<u32>(inverse_axis(tables, 0, turn * turn_gain));
    if (move_flag) {
        const double ry = clamp_axis(s->stick[1][1]);
        if (std::fabs(ry) > z) {
            const double d = (std::fabs(ry) - z) / (1 - z);
            // The right stick takes over forward motion only when it is pushed further than the
            // left one.
            if (d > std::fabs(f)) {
                out->ly = static_cast<u32>(inverse_axis(tables, 1, -(ry > 0 ? 1 : -1) * d));
                return 1;
            }
        }
    }
    if (m > z) out->ly = static_cast<u32>(inverse_axis(tables, 1, f));
    return 1;
}

// The pad source and the synthetic controllers of the stereo plug-in.
namespace brv_vr_input_source {

u32 s_synthetic_calls = 0;

bool env_flag(const char *name) {
    const char *v = std::getenv(name);
    return v && *v && std::strtol(v, nullptr, 10) != 0;
}

}  // namespace brv_vr_input_source

// Compares the control words and the head of each axis record with fixed expectations before using
// the tables. A mismatch in a later axis returns 0 with earlier axes already written, so *out
// counts only after a 1.
int brv_vr_read_axis_tables(int mp, BrvVrAxisTables *out) {
    static const u32 kControls[9] = {0x40, 0x10, 0x20, 0x01, 0x80, 0x80, 0x800, 0x200, 0x02};
    const u32 controls = mp ? 0x800B6028u : 0x800B7790u;
    const u32 gap = mp ? 76u : 80u;
    for (u32 i = 0; i < 9; ++i)
        if (psx_mod_read_word(controls + 4u * i) != kControls[i] || psx_mod_read_word(controls + 4u * i + gap) != 0)
            return 0;
    const u32 records = mp ? 0x800B5D48u : 0x800B74B0u;
    static const u32 kRecord[3] = {3, 0, 1}, kFirst[3] = {2, 3, 0};
    for (int a = 0; a < 3; ++a) {
        // Records are 40 bytes apart, and kRecord picks record 3 for turn, 0 for forward and 1 for
        // strafe.
        const u32 r = records + 40u * kRecord[a];
        if (psx_mod_read_word(r) != kFirst[a] || psx_mod_read_word(r + 0x24) != 0) return 0;
        out->axis[a] = BrvVrAxisEntry{psx_mod_read_byte(r + 0x0E), psx_mod_read_word(r + 0x14),
                                      psx_mod_read_word(r + 0x18), psx_mod_read_word(r + 0x20) >> 8};
    }
    const u32 curve = mp ? 0x8009A19Cu : 0x8009E3ACu;
    for (u32 i = 0; i < 128; ++i) out->curve[i] = static_cast<u8>(psx_mod_read_byte(curve + i));
    return 1;
}

int vr_controller_source(VAVEreControllerState *out) {
    const VrStereoOptions &o = g_vr.opt;
    PsxOpenXrInput state{};
    state.size = sizeof(state);
    if (!psx_mod_openxr_input(&state)) return 0;
    // Menus are handled before the tables are read, so they work even when the guest's axis
    // records do not match.
    if (g_vr.native_state == 1 || g_vr.menu_flat) return brv_vr_menu_input_map(&state, o.move_deadzone, out);
    BrvVrAxisTables tables;
    if (!brv_vr_read_axis_tables(o.mp_control && psx_vr_mp_resident(), &tables)) return 0;
    int move = 0;
    if (o.one_stick == 2) {
        move = 1;
    } else if (o.one_stick == 1) {
        const u32 camera = psx_vr_active_camera();
        const u32 player = vr_guest_ram(camera) ? psx_mod_read_word(camera + 0x388) : 0;
        // 99 stands for no readable player and matches none of the weapons tested below.
        const u32 weapon = vr_guest_ram(player) ? psx_mod_read_byte(player + 0x55) : 99;
        move = weapon == 1 || weapon == 6 || weapon == 11;
    }
    // Squeezing the left grip past 0.55 turns on right-stick movement whatever the one_stick
    // option says.
    if (!move) move = state.squeeze_active[0] && std::isfinite(state.squeeze[0]) && state.squeeze[0] >= 0.55f;
    return brv_vr_input_map(&state, o.move_deadzone, o.turn_gain, &tables, move, out);
}

int vr_synthetic_controller_tick() {
    using namespace brv_vr_input_source;
    if (!env_flag("PSX_VR_SYNTHETIC_CONTROLLERS")) return 0;
    PsxOpenXrHands hands{};
    hands.size = sizeof(hands);
    hands.focused = 1;
    hands.origin_valid = 1;
    hands.origin_orientation_xyzw[3] = 1.0;
    for (int hand = 0; hand < 2; ++hand)
        for (int pose = 0; pose < 2; ++pose) {
            PsxOpenXrHandPose &p = hands.pose[hand][pose];
            p.active = 1;
            // All four location bits: orientation and position, each both valid and tracked.
            p.flags = 15;
            p.position_m[0] = hand == 0 ? -0.18f : 0.18f;
            p.position_m[1] = -0.18f;
            p.position_m[2] = -0.45f;
            // A quarter turn about z, in opposite directions for the two hands.
            p.orientation_xyzw[2] = hand == 0 ? 0.70710677f : -0.70710677f;
            p.orientation_xyzw[3] = 0.70710677f;
        }
    psx_openxr_hands_override(&hands);
    PsxOpenXrInput input{};
    input.size = sizeof(input);
    input.focused = 1;
    input.active[0] = input.active[1] = 1;
    // Holds the left menu button, bit 4, for four ticks, counted from 30 to 33; both mappings turn
    // it into start.
    if (s_synthetic_calls >= 30 && s_synthetic_calls <= 33) input.buttons[0] = input.buttons_active[0] = 4;
    ++s_synthetic_calls;
    return psx_openxr_input_override(&input);
}

void brv_vr_input_reset_for_test() { brv_vr_input_source::s_synthetic_calls = 0; }
