/*
 * Steers the emulated game from mouse state by reading and writing its memory and CPU registers at
 * fixed code addresses. The functions that act on the game first resolve the player and its input
 * block and compare hashes of the game's code with reference values, refusing when a check fails.
 * brv_mkb_guest_camera_update writes the look angles and leaves the player and a prepared result
 * in BrvMkbCameraState, which brv_mkb_guest_prepared_pitch hands over once and
 * brv_mkb_guest_direct_adjust checks. brv_mkb_guest_firearm_hook advances the zoom and sets the
 * reticle token in BrvMkbAim, which the reticle and shot functions then read. A hook that returns
 * 1 has written registers or memory.
 */
#include "brv_mkb_guest.h"

#include <algorithm>
#include <cmath>

#include "brv_mkb_input.h"
#include "cpu_state.h"
#include "gpu_gl_renderer.h"
#include "mod_guest_services.h"
#include "mod_services.h"
#include "psx_gpr_names.h"
#include "psx_ports.h"

namespace {

constexpr u32 kPlayerPointer = 0x8009D654u;
constexpr u32 kCameraPointer = 0x8009D638u;
constexpr u32 kControlWord = 0x8009A61Cu;
constexpr u32 kHandleTable = 0x8009D678u;
constexpr u32 kSlotCount = 0x8009E874u;
constexpr u32 kHandles = 512;

constexpr u32 kCameraUpdate = 0x800473DCu;
constexpr u32 kPlayerUpdate = 0x8007A32Cu;
constexpr u32 kGunUpdate = 0x8005DA24u;
constexpr u32 kPitchPrepare = 0x8007BADCu;
constexpr u32 kPitchPrepareReturn = 0x80080170u;
constexpr u32 kCameraUpdateCaller = 0x8006BDF4u;
constexpr u32 kViewCaller = 0x800491E8u;
constexpr u32 kInputUpdateCaller = 0x8007AF58u;
constexpr u32 kShotSite = 0x80045524u;

// The zoom value that stands for a factor of 1.0; a factor of 1.5 is written as 600.
constexpr s32 kNormalZoom = 400;
// Bit n stands for weapon class n, so this mask holds classes 0, 1, 4, 6, 8, 9, 11 and 12. The aim
// mask adds 3 and 10. Class 5 is in neither and goes through brv_mkb_guest_sniper_hook instead.
constexpr u32 kFirearmClasses = 0x1B53u;
constexpr u32 kAimClasses = kFirearmClasses | 1u << 3 | 1u << 10;
constexpr u32 kSniperClass = 5;

struct Range {
    u32 start, end;
};
// Indexed by the BRV_MKB_RANGE_ constants, so the order must match them. The end address is
// exclusive.
constexpr Range kRanges[BRV_MKB_RANGES] = {
    {0x8007F300u, 0x8008019Cu}, {0x8007A6B0u, 0x8007B350u}, {0x8007A32Cu, 0x8007A6B0u}, {0x8005DA24u, 0x8005E288u},
    {0x800473DCu, 0x800475C4u}, {0x8007BADCu, 0x8007BC0Cu}, {0x80048EECu, 0x8004913Cu}, {0x8004913Cu, 0x800493A0u},
    {0x8007B8F4u, 0x8007BA54u}, {0x8007CAF8u, 0x8007CF20u}, {0x8007E034u, 0x8007F08Cu}, {0x8007BA20u, 0x8007BADCu},
    {0x8004532Cu, 0x800456C8u},
};

// The game's own code over each range gives these; that code is not at hand
// here, so every value is unknown and every check fails until one is known.
struct Reference {
    u32 value;
    // Kept apart from the value because 0 is a possible hash and cannot serve as a marker for
    // unknown.
    bool known;
};
Reference s_references[BRV_MKB_RANGES] = {};

// Order matters: adjustment_store treats the entries from index 14 to the end as the aim
// adjustment stores, so a new site of another sort must go before them and move that index.
constexpr BrvMkbSite kSites[BRV_MKB_SITES] = {
    {0x8007B254u, 0xAE2200A4u}, {0x8007E06Cu, 0x2C420191u}, {0x8007B91Cu, 0x1462001Fu}, {0x8007CB8Cu, 0x104000E3u},
    {0x8007CF14u, 0x0C014EFDu}, {0x8007A864u, 0xAE2201C8u}, {0x8007F34Cu, 0x30420020u}, {0x8007F360u, 0x30420020u},
    {0x8007E1F0u, 0x2484FF00u}, {0x8007E1FCu, 0x00621823u}, {0x8007E218u, 0x00021180u}, {0x8007E87Cu, 0x12570059u},
    {0x80045524u, 0x8E08020Cu}, {0x80080134u, 0x10400005u}, {0x8007E0E0u, 0xAEC20234u}, {0x8007E10Cu, 0xAEC20234u},
    {0x8007E128u, 0xAEC20238u}, {0x8007ECB0u, 0xAEC20238u}, {0x8007ECB8u, 0xAEC20238u}, {0x8007ED04u, 0xAEC20234u},
    {0x8007EE70u, 0xAEC20238u}, {0x8007EFB8u, 0xAEC20234u},
};

u32 word(u32 address) { return psx_mod_read_word(address); }
s32 sword(u32 address) { return s32(psx_mod_read_word(address)); }
u32 byte(u32 address) { return psx_mod_read_byte(address) & 0xFFu; }
s32 shalf(u32 address) { return s16(u16(psx_mod_read_half(address))); }

// The upper limit leaves 0x4000 bytes before the end of the 2 MB main RAM at 0x80200000, so the
// field offsets used in this code stay inside it. link_pointer allows addresses nearer the end, as
// just small offsets are read through it.
bool object_pointer(u32 p) { return (p & 3u) == 0 && p >= 0x800B0000u && p <= 0x801FC000u; }
bool link_pointer(u32 p) { return (p & 3u) == 0 && p >= 0x800B0000u && p <= 0x801FF000u; }

bool signature(int range) { return brv_mkb_guest_signature_matches(range) != 0; }

bool openxr_running() {
    const auto active = gl_services().psx_openxr_session_active;
    return active && active() != 0;
}

// Looks at two words of loaded code; when both hold these values the front end counts as present
// and the mouse layer keeps its hands off.
bool front_end_present() { return word(0x8008CE50u) == 0x27BDFFE0u && word(0x80045908u) == 0x0C019647u; }

bool no_control() { return !psx_mod_game_started() || openxr_running() || g_psx_render_pass_active || front_end_present(); }

u32 player() { return word(kPlayerPointer); }
u32 weapon_class(u32 input) { return byte(input + 0x055); }
bool class_in(u32 weapon, u32 mask) { return weapon <= 12 && (mask >> weapon & 1u); }
bool firearm_for_aim(u32 input) { return class_in(weapon_class(input), kAimClasses); }

// The input block sits inside the player at 0x3CC and is accepted when the player's own pointer
// leads back to it. The two code hashes are checked here, so everything built on this test, from
// eligibility to the shot hook, stays off until both references are known and match.
u32 owned_input(u32 p) {
    const u32 input = p + 0x3CC;
    if (word(p + 0x388) != input || byte(p + 0x51E) != 0) return 0;
    if (!signature(BRV_MKB_RANGE_INPUT_UPDATE) || !signature(BRV_MKB_RANGE_PLAYER_INPUT)) return 0;
    return input;
}

bool player_object(u32 p) { return object_pointer(p) && word(p + 0x008) == 1; }

// The rest of the in-play test once the context is not 0; the input block or 0.
u32 controlled_input(u32 p) {
    if (!player_object(p)) return 0;
    const u32 input = owned_input(p);
    return input && word(kControlWord) == 0 ? input : 0;
}

u32 in_play_input() { return no_control() ? 0 : controlled_input(player()); }

// An input state and weapon that take mouse look.
bool takes_mouse_look(u32 input) {
    const u32 state = word(input + 0x1C8);
    return state >= 7 && state <= 9 && weapon_class(input) <= 12;
}

u32 supported_input(u32 p) {
    const u32 input = controlled_input(p);
    return input && takes_mouse_look(input) ? input : 0;
}

// The in-play test and the look test, each code check run once.
u32 supported_in_play() {
    const u32 input = in_play_input();
    return input && takes_mouse_look(input) ? input : 0;
}

// Handle 0 and handles past the 512-entry table resolve to 0, which callers take as no object.
u32 handle_object(u32 handle) { return handle != 0 && handle < kHandles ? word(kHandleTable + 4 * handle) : 0; }

u32 owned_camera(u32 p) {
    const u32 camera = word(kCameraPointer);
    if (!object_pointer(camera) || word(camera + 0x008) != 2 || word(camera + 0x388) != camera + 0x3CC ||
        word(camera + 0x36C) != kCameraUpdate)
        return 0;
    // An unresolved handle gives 0, which would equal a null player, so p is tested first.
    return p != 0 && handle_object(word(camera + 0x3D8)) == p ? camera : 0;
}

u32 mounted_gun(u32 p, u32 input) {
    // The cheap flag and pointer tests come first, so the two code ranges are hashed just when the
    // player may be at a mounted gun.
    if (!(word(input) & 0x4000u) || word(p + 0x36C) != kPlayerUpdate) return 0;
    if (!signature(BRV_MKB_RANGE_PLAYER_UPDATE) || !signature(BRV_MKB_RANGE_GUN_UPDATE)) return 0;
    const u32 gun = handle_object(word(input + 0x1B0));
    if (!object_pointer(gun) || word(gun + 0x008) != 6002 || word(gun + 0x36C) != kGunUpdate || word(gun + 0x070) == 0)
        return 0;
    return gun;
}

void write_position(u32 address, const s32 position[3]) {
    for (int i = 0; i < 3; ++i) psx_mod_write_word(address + 4 * i, u32(position[i]));
}

void read_position(u32 address, s32 position[3]) {
    for (int i = 0; i < 3; ++i) position[i] = sword(address + 4 * i);
}

struct ReticleOffset {
    s32 x, y;
};
// Vertex offsets from the reticle centre, in pairs that form its four strokes. The wide set is
// what the game must have drawn; the narrow set is where the vertices end up at full zoom.
constexpr ReticleOffset kWide[8] = {{0, -12}, {0, -5}, {0, 12}, {0, 5}, {-18, 0}, {-8, 0}, {18, 0}, {8, 0}};
constexpr ReticleOffset kNarrow[8] = {{0, -8}, {0, -3}, {0, 8}, {0, 3}, {-12, 0}, {-5, 0}, {12, 0}, {5, 0}};

// The stores of the game's own aim adjustment into the player.
bool adjustment_store(u32 site) {
    for (int i = 14; i < BRV_MKB_SITES; ++i)
        if (kSites[i].address == site) return true;
    return false;
}

}  // namespace

const BrvMkbSite *brv_mkb_guest_sites() { return kSites; }

u32 brv_mkb_guest_range_start(int range) { return range >= 0 && range < BRV_MKB_RANGES ? kRanges[range].start : 0; }
u32 brv_mkb_guest_range_end(int range) { return range >= 0 && range < BRV_MKB_RANGES ? kRanges[range].end : 0; }

// An FNV-1a style hash over the range, taking each word's bytes from the lowest up. The multiply
// is skipped after the last byte, so a reference value has to come from this same routine and not
// from a stock FNV-1a.
u32 brv_mkb_guest_signature(int range) {
    u32 hash = 0x811C9DC5u;
    if (range < 0 || range >= BRV_MKB_RANGES) return hash;
    const Range r = kRanges[range];
    for (u32 at = r.start; at < r.end; at += 4) {
        const u32 w = word(at);
        for (int b = 0; b < 4; ++b) {
            hash ^= (w >> (8 * b)) & 0xFFu;
            if (at + 4 < r.end || b < 3) hash *= 0x01000193u;
        }
    }
    return hash;
}

int brv_mkb_guest_signature_matches(int range) {
    // An unknown reference fails before any guest memory is read. Otherwise the whole range is
    // hashed again on each call, so code swapped in later is noticed.
    if (range < 0 || range >= BRV_MKB_RANGES || !s_references[range].known) return 0;
    return brv_mkb_guest_signature(range) == s_references[range].value ? 1 : 0;
}

void brv_mkb_guest_set_reference_for_test(int range, u32 value, int known) {
    if (range >= 0 && range < BRV_MKB_RANGES) s_references[range] = {value, known != 0};
}

int brv_mkb_guest_context() {
    if (no_control()) return 0;
    // 0 means the mouse layer has no say at all, 1 means the player is under control, and 2 means
    // the game is running but some player, input or control-word test failed.
    return controlled_input(player()) ? 1 : 2;
}

int brv_mkb_guest_eligible() { return in_play_input() ? 1 : 0; }

int brv_mkb_guest_mounted() {
    const u32 input = in_play_input();
    return input && mounted_gun(player(), input) ? 1 : 0;
}

int brv_mkb_guest_aim_kind() {
    const u32 input = in_play_input();
    if (!input) return 0;
    // The sniper class is reported whatever the input state is; other classes must also be in a
    // state that takes mouse look.
    if (weapon_class(input) == kSniperClass) return 2;
    return takes_mouse_look(input) && firearm_for_aim(input) ? 1 : 0;
}

int brv_mkb_guest_weapon_slot(int direction) {
    const u32 input = in_play_input();
    if (!input) return -1;
    // Answers -2 rather than -1 here, so a caller can tell this state from having no usable slot
    // list.
    if (word(input + 0x13C) != 0 || word(input + 0x124) != 0) return -2;
    const u32 count = word(kSlotCount);
    const u32 current = byte(input + 0x054);
    // The limit of 8 matches the ids array below, and the current slot must lie inside the list.
    if (count < 1 || count > 8 || current >= count) return -1;
    s32 ids[8];
    for (u32 k = 0; k < count; ++k) ids[k] = shalf(input + 0x056 + 2 * k);
    return brv_mkb_weapon_slot(ids, int(count), int(current), direction, -1);
}

int brv_mkb_guest_camera_update(CPUState *ctx, BrvMkbMouse *mouse, BrvMkbAim *aim, s32 look, s32 aim_sensitivity,
                                BrvMkbCameraState *camera) {
    if (!ctx || !mouse || !aim || !camera) return 0;
    if (look < 1 || look > 10 || aim_sensitivity < 1 || aim_sensitivity > 10) return 0;
    const u32 input = supported_in_play();
    if (!input) return 0;
    const u32 p = player();
    const u32 cam = owned_camera(p);
    // The hook acts on one particular call: this camera in A0, returning to the known caller.
    // These checks and the hashes come before the mouse is read, so a refused call leaves its
    // motion alone.
    if (!cam || ctx->gpr[A0] != cam || ctx->gpr[RA] != kCameraUpdateCaller) return 0;
    if (!signature(BRV_MKB_RANGE_CAMERA_UPDATE) || !signature(BRV_MKB_RANGE_PITCH_PREPARE)) return 0;

    double gain = brv_mkb_look_gain(look, aim_sensitivity, aim->zoom_percent, aim->zoom);
    // Scoped look slows as the game's zoom word grows: sensitivity 5 at zoom 1600 gives 0.5 * 400
    // / 1600 = 0.125. Values under 400 count as 400, which rules out a division by zero and keeps
    // the gain at or below 1.0.
    if (weapon_class(input) == kSniperClass && aim->aiming)
        gain = aim_sensitivity / 10.0 * kNormalZoom / std::max(double(word(input + 0x0A4)), double(kNormalZoom));
    // Written as a negated range so that a NaN gain is refused too.
    if (!(gain > 0.0 && gain <= 8.0)) return 0;

    s32 yaw_delta = 0, pitch_delta = 0;
    if (!brv_mkb_mouse_take_scaled(mouse, gain, &yaw_delta, &pitch_delta)) return 0;
    const s32 old_pitch = sword(p + 0x228);
    // brv_mkb_apply_look works on two pairs; both start from the player's angles here, and the
    // first is the one written back.
    BrvMkbLookPair pairs[2] = {{old_pitch, sword(p + 0x22C)}, {old_pitch, sword(p + 0x22C)}};
    if (!brv_mkb_apply_look(pairs, yaw_delta, pitch_delta)) return 0;

    const u32 gun = mounted_gun(p, input);
    // On a mounted gun the yaw is worked out from the gun's own heading and a base angle found
    // through two links. Both links are checked before any write, and the result replaces the
    // player's yaw so that gun and player turn together.
    if (gun && yaw_delta != 0) {
        const u32 first = word(gun + 0x01C);
        const u32 second = link_pointer(first) ? word(first + 0x004) : 0;
        if (!link_pointer(first) || !link_pointer(second)) return 0;
        // The halfword goes into the upper 16 bits, giving the base the same scale as the 32-bit
        // yaw, with its sign in the top bit.
        const s32 base = s32(u32(u16(psx_mod_read_half(second + 0x01A))) << 16);
        const s32 yaw = brv_mkb_mounted_yaw(sword(gun + 0x22C), base, yaw_delta);
        psx_mod_write_word(gun + 0x22C, u32(yaw));
        pairs[0].yaw = yaw;
    }

    camera->player = p;
    // Drops any earlier prepared result first; the camera is stored again below once a new one
    // exists.
    camera->camera = 0;
    psx_mod_write_word(p + 0x228, u32(pairs[0].pitch));
    psx_mod_write_word(p + 0x22C, u32(pairs[0].yaw));
    psx_mod_write_word(input + 0x178, u32(pairs[0].pitch));
    psx_mod_write_word(input + 0x184, u32(pairs[0].yaw));

    if (pairs[0].pitch != old_pitch) {
        const u32 before = word(cam + 0x3F4);
        // This nested call has the same arguments and return address that
        // brv_mkb_guest_prepared_pitch looks for, so the flag keeps that hook from answering it.
        camera->call_in_progress = 1;
        const u32 result = psx_mod_call_guest(ctx, kPitchPrepare, kPitchPrepareReturn, p, input, cam + 0x3CC, 0);
        camera->call_in_progress = 0;
        camera->prepared_result = result;
        // Moves 0x3E8 by as much as the call moved 0x3F4: if that word went from 100 to 130, 30 is
        // added.
        psx_mod_write_word(cam + 0x3E8, word(cam + 0x3E8) + (word(cam + 0x3F4) - before));
        camera->camera = cam;
    }
    return 1;
}

int brv_mkb_guest_prepared_pitch(CPUState *ctx, BrvMkbCameraState *camera) {
    // Stands in for the game's own pitch preparation when brv_mkb_guest_camera_update has already
    // run it for this player and camera. Clearing the camera below makes the result good for one
    // call, so a repeat is left to the game.
    if (!ctx || !camera || camera->call_in_progress || !camera->player || !camera->camera) return 0;
    if (ctx->gpr[A0] != camera->player || ctx->gpr[A1] != camera->player + 0x3CC ||
        ctx->gpr[A2] != camera->camera + 0x3CC || ctx->gpr[RA] != kPitchPrepareReturn)
        return 0;
    ctx->gpr[V0] = camera->prepared_result;
    camera->camera = 0;
    return 1;
}

int brv_mkb_guest_precise_view(CPUState *ctx, u32 camera_player) {
    if (!ctx || !supported_in_play()) return 0;
    const u32 p = player();
    const u32 cam = owned_camera(p);
    // A camera with either of the 0x1800 flag bits set keeps the game's own view, as does a view
    // built for another player.
    if (!cam || camera_player != p || ctx->gpr[A0] != cam + 0x4B0 || ctx->gpr[A1] != cam ||
        ctx->gpr[RA] != kViewCaller || (word(cam + 0x468) & 0x1800u))
        return 0;
    if (!signature(BRV_MKB_RANGE_VIEW) || !signature(BRV_MKB_RANGE_VIEW_TAIL)) return 0;
    s32 eye[3];
    read_position(cam + 0x20C, eye);
    s16 matrix[9];
    s32 translation[3];
    brv_mkb_view_matrix(sword(p + 0x228), sword(p + 0x22C), eye, matrix, translation);
    // Nine halfwords take up 0x4CC to 0x4DD; the translation starts at 0x4E0 because its words
    // must be aligned. V0 then gets the translation's third component as the call's result.
    for (int i = 0; i < 9; ++i) psx_mod_write_half(cam + 0x4CC + 2 * i, u16(matrix[i]));
    write_position(cam + 0x4E0, translation);
    ctx->gpr[V0] = u32(translation[2]);
    return 1;
}

int brv_mkb_guest_update(CPUState *ctx, BrvMkbMouse *mouse, int captured, s32 look) {
    if (!ctx || !mouse || g_psx_render_pass_active) return 0;
    // Without capture or a running game the gathered motion is thrown away, so that it does not
    // come out as one jump when control returns. A render pass, or a call from elsewhere, returns
    // without touching the mouse.
    if (!captured || look < 1 || look > 10 || !psx_mod_game_started() || openxr_running() ||
        !object_pointer(player())) {
        brv_mkb_mouse_reset(mouse);
        return 0;
    }
    const u32 p = player();
    if (ctx->gpr[A0] != p || ctx->gpr[A1] != 0 || ctx->gpr[RA] != kInputUpdateCaller) return 0;
    const u32 input = supported_input(p);
    if (!input) {
        brv_mkb_mouse_reset(mouse);
        return 0;
    }
    s32 yaw = 0, pitch = 0;
    // The player and the input block each keep their own angles and receive the same turn, unlike
    // brv_mkb_guest_camera_update, which writes one result to both.
    BrvMkbLookPair pairs[2] = {{sword(p + 0x228), sword(p + 0x22C)}, {sword(input + 0x178), sword(input + 0x184)}};
    if (!brv_mkb_mouse_take_scaled(mouse, look / 10.0, &yaw, &pitch) || !brv_mkb_apply_look(pairs, yaw, pitch)) {
        brv_mkb_mouse_reset(mouse);
        return 0;
    }
    if (yaw == 0 && pitch == 0) return 0;
    psx_mod_write_word(p + 0x228, u32(pairs[0].pitch));
    psx_mod_write_word(p + 0x22C, u32(pairs[0].yaw));
    psx_mod_write_word(input + 0x178, u32(pairs[1].pitch));
    psx_mod_write_word(input + 0x184, u32(pairs[1].yaw));
    return 1;
}

int brv_mkb_guest_select_weapon(CPUState *ctx, int slot) {
    if (!ctx || slot < 0) return 0;
    const u32 input = in_play_input();
    if (!input) return 0;
    const u32 count = word(kSlotCount);
    // S2 and S1 must hold the current player and input block, which shows the registers belong to
    // the weapon code for this player before V0 is replaced.
    if (count >= 9 || u32(slot) >= count || ctx->gpr[S2] != player() || ctx->gpr[S1] != input) return 0;
    // An id of -1 marks an empty slot, which cannot be selected.
    if (shalf(input + 0x056 + 2 * u32(slot)) == -1) return 0;
    ctx->gpr[V0] = u32(slot);
    return 1;
}

int brv_mkb_guest_firearm_hook(CPUState *ctx, u32 site, BrvMkbAim *aim) {
    if (!ctx || !aim || aim->zoom_percent < 100 || aim->zoom_percent > 250 || !std::isfinite(aim->zoom) ||
        aim->zoom < 0.0 || aim->zoom > 1.0)
        return 0;
    const u32 input = supported_in_play();
    if (!input || !firearm_for_aim(input)) return 0;
    const u32 p = player();
    u32 *r = ctx->gpr;
    switch (site) {
    case 0x8007B254u:
        if (r[S2] != p || r[S1] != input || r[V0] != u32(kNormalZoom)) return 0;
        // The zoom moves one step each time this site is reached, in or out depending on whether
        // aim is held.
        aim->zoom = brv_mkb_zoom_step(aim->zoom, aim->aiming);
        // At 150 percent, an ease of 0.5 gives (0.5 * 0.5 + 1.0) * 400 = 500 and an ease of 1
        // gives 600. With no ease it stays at 400.
        r[V0] = u32(std::lround((brv_mkb_zoom_ease(aim->zoom) * (aim->zoom_percent / 100.0 - 1.0) + 1.0) * kNormalZoom));
        return 1;
    case 0x8007E06Cu:
        if (r[A0] != p || r[S3] != input || !signature(BRV_MKB_RANGE_AIM)) return 0;
        r[V0] = kNormalZoom;
        return 1;
    case 0x8007B91Cu:
        if (r[S1] != p || r[S0] != input || !signature(BRV_MKB_RANGE_FIREARM_ZOOM)) return 0;
        r[V1] = kNormalZoom;
        return 1;
    case 0x8007CB8Cu:
        if (r[S0] != p || r[A2] != input || !signature(BRV_MKB_RANGE_RETICLE)) return 0;
        // The stack pointer marks this one run of the reticle code; brv_mkb_guest_tighten_reticle
        // accepts the token while SP is the same. Zero means there is nothing to tighten.
        aim->reticle_token = aim->aiming ? r[SP] : 0;
        r[V0] = aim->aiming ? 0x20u : 0u;
        return 1;
    default: return 0;
    }
}

int brv_mkb_guest_tighten_reticle(CPUState *ctx, BrvMkbAim *aim) {
    if (!ctx || !aim || !aim->aiming || aim->reticle_token == 0 || aim->reticle_token != ctx->gpr[SP]) return 0;
    const u32 input = supported_in_play();
    if (!input || !signature(BRV_MKB_RANGE_RETICLE) || !firearm_for_aim(input)) return 0;
    const u32 s6 = ctx->gpr[S6];
    // Masks off the segment bits to test the physical address. The 0x40 bytes from here hold the
    // last vertex exactly, so the limit of 0x1FFFC0 keeps it inside RAM.
    const u32 physical = (s6 - 0x40u) & 0x1FFFFFFFu;
    if ((s6 & 3u) != 0 || physical < 0x0B0000u || physical > 0x1FFFC0u) return 0;
    const u32 base = s6 - 0x38u;
    const s32 cx = s16(u16(ctx->gpr[S3])), cy = s16(u16(ctx->gpr[S4]));
    // Two vertices per 16-byte step, 4 bytes apart: vertex 5 is at base + 32 + 4.
    auto vertex = [base](int v) { return base + 16u * u32(v / 2) + 4u * u32(v % 2); };
    // All eight vertices must match the wide reticle around the centre before one is changed, so
    // other data at this address is left as it was.
    for (int v = 0; v < 8; ++v) {
        const u32 at = vertex(v);
        if (u16(psx_mod_read_half(at)) != u16(cx + kWide[v].x) || u16(psx_mod_read_half(at + 2)) != u16(cy + kWide[v].y))
            return 0;
    }
    const double ease = brv_mkb_zoom_ease(aim->zoom);
    for (int v = 0; v < 8; ++v) {
        const u32 at = vertex(v);
        // Moves from wide to narrow by the ease: at 0.5 the vertex at -18 goes to -18 + 3 = -15.
        const s32 x = cx + kWide[v].x + s32(std::lround(ease * (kNarrow[v].x - kWide[v].x)));
        const s32 y = cy + kWide[v].y + s32(std::lround(ease * (kNarrow[v].y - kWide[v].y)));
        psx_mod_write_half(at, u16(x));
        psx_mod_write_half(at + 2, u16(y));
    }
    aim->reticle_token = 0;
    return 1;
}

int brv_mkb_guest_sniper_hook(CPUState *ctx, u32 site, int scope) {
    if (!ctx) return 0;
    const u32 input = in_play_input();
    if (!input) return 0;
    const u32 p = player();
    u32 *r = ctx->gpr;
    const bool sniper = weapon_class(input) == kSniperClass;
    bool scope_clear = false;  // the step that releases the game's scope bit
    // With another weapon, or with the scope turned off, 0x8007F360 is the one site handled, and
    // just to clear a 0x20 bit that is still set in the input words. With another weapon this also
    // needs the scope option on.
    if (!sniper) {
        if (site != 0x8007F360u || !scope || !((word(input) | word(input + 0x004)) & 0x20u)) return 0;
        scope_clear = true;
    } else if (!scope) {
        if (site != 0x8007F360u || !(word(input + 0x004) & 0x20u)) return 0;
        scope_clear = true;
    } else if (site == 0x8007A864u) {
        if (r[S2] != p || r[S1] != input || r[V0] != 2 || !signature(BRV_MKB_RANGE_SCOPE)) return 0;
        r[V0] = 7;
        return 1;
    } else {
        scope_clear = site == 0x8007F34Cu || site == 0x8007F360u;
    }
    // Needs no BRV_MKB_RANGE_AIM match, so the bit can be released even when that check fails. If
    // the registers differ, the code falls through and ends in a return of 0.
    if (scope_clear && r[S4] == p && r[S0] == input) {
        r[V0] &= ~0x20u;
        return 1;
    }
    if (!signature(BRV_MKB_RANGE_AIM)) return 0;
    if (site == 0x8007E06Cu) {
        if (r[A0] != p || r[S3] != input) return 0;
        r[V0] = kNormalZoom;
        return 1;
    }
    // The remaining sites keep the player in S6, not in A0 as at 0x8007E06C, so they are checked
    // apart.
    if (r[S6] != p || r[S3] != input) return 0;
    switch (site) {
    case 0x8007E1F0u: r[A0] = 256; return 1;
    case 0x8007E1FCu: r[V1] = r[V0]; return 1;
    case 0x8007E218u: r[V0] = kNormalZoom; return 1;
    case 0x8007E87Cu: r[S2] = r[S7]; return 1;
    default: return 0;
    }
}

int brv_mkb_guest_shot_hook(CPUState *ctx, const BrvMkbAim *aim) {
    if (!ctx || !aim) return 0;
    const u32 input = in_play_input();
    u32 *r = ctx->gpr;
    if (!input || r[RA] != kShotSite || !signature(BRV_MKB_RANGE_SHOT)) return 0;
    const u32 p = player();
    const u32 shot = r[S0];
    if (r[S2] != p || !object_pointer(shot)) return 0;
    const u32 kind = word(shot + 0x008);
    // An aimed sniper shot must be of kind 5110. Other firearms need some zoom in progress, so a
    // shot fired without aiming keeps the game's own path.
    if (weapon_class(input) == kSniperClass && aim->aiming) {
        if (kind != 5110) return 0;
    } else {
        if (!(aim->zoom > 0.0 && aim->zoom <= 1.0) || !takes_mouse_look(input) ||
            !class_in(weapon_class(input), kFirearmClasses))
            return 0;
        if (kind != 5110 && kind != 5111 && kind != 5105) return 0;
    }
    const u32 cam = owned_camera(p);
    if (!cam) return 0;
    s32 from[3], to[3];
    // The shot is rebuilt to start at the camera's position and point at the target stored in the
    // input block, so it follows the line of view. Matrix and angles must both succeed before the
    // shot object is written.
    read_position(cam + 0x20C, from);
    read_position(input + 0x1A4, to);
    s16 matrix[9];
    s32 pitch = 0, yaw = 0;
    if (!brv_mkb_shot_matrix(from, to, matrix) || !brv_mkb_shot_angles(from, to, &pitch, &yaw)) return 0;
    write_position(shot + 0x20C, from);
    psx_mod_write_word(shot + 0x228, u32(pitch));
    psx_mod_write_word(shot + 0x22C, u32(yaw));
    for (int i = 0; i < 9; ++i) psx_mod_write_half(shot + 0x340 + 2 * i, u16(matrix[i]));
    // Drops the 16 fraction bits: 0x00028000 becomes 2. The shift rounds down, so minus one half
    // becomes -1.
    const s32 whole[3] = {from[0] >> 16, from[1] >> 16, from[2] >> 16};
    write_position(shot + 0x354, whole);
    return 1;
}

int brv_mkb_guest_direct_adjust(CPUState *ctx, u32 site, const BrvMkbCameraState *camera) {
    if (!ctx || !camera || !camera->player) return 0;
    const u32 input = supported_in_play();
    const u32 p = player();
    // Acts just for the player brv_mkb_guest_camera_update last recorded, so nothing happens
    // before its first successful look or after the player object changes.
    if (!input || p != camera->player) return 0;
    u32 *r = ctx->gpr;
    if (site == 0x80080134u) {
        if (r[S4] != p || r[S0] != input) return 0;
        // Copies the player's angles back into the input block, so both hold the look that was set
        // and not a value the game has since changed.
        psx_mod_write_word(input + 0x178, word(p + 0x228));
        psx_mod_write_word(input + 0x184, word(p + 0x22C));
        return 1;
    }
    if (!adjustment_store(site) || r[S6] != p || r[S3] != input || !signature(BRV_MKB_RANGE_AIM)) return 0;
    // V0 carries the adjustment at these sites, so zeroing it makes the game's aim correction
    // nothing and leaves the mouse in charge.
    r[V0] = 0;
    return 1;
}
