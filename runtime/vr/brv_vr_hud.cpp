/*
 * Recovers two HUD panels from a capture over black and one over white, and submits them as small
 * surfaces at the tracked hands. All state sits in s_hud. A frame runs in order: brv_vr_hud_frame
 * clears the per-frame bits, brv_vr_hud_set_native fills the images and the ready bits, and
 * brv_vr_hud_prepare places the ready panels and sets the replacement mask. A test mode, chosen by
 * environment variable, shows drawn patterns instead and never sets the mask.
 */
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "atomic_file.h"
#include "brv_vr_hud.h"
#include "gpu_gl_renderer.h"

// Extraction does no bounds checks, so a region must lie inside the 512 x 240 capture and hold no
// more pixels than a 256 x 128 image. The right one ends at column 502 and row 44.
const BrvVrHudRegion brv_vr_hud_regions[2] = {{16, 12, 96, 96}, {374, 8, 128, 36}};

namespace brv_vr_hud_impl {

// The image buffers have a fixed size; width and height tell how much of each is in use, with rows
// packed at that width. In mask and ready, bit 0 is the left slot and bit 1 the right.
struct HudState {
    u8 image[2][kBrvHudImageW * kBrvHudImageH * 4];
    int width[2] = {kBrvHudImageW, kBrvHudImageW};
    u64 handoffs = 0;
    bool last_handoff_had_images = false;
    int height[2] = {kBrvHudImageH, kBrvHudImageH};
    float aspect = 1.0f;
    u32 mask = 0;
    u32 ready = 0;
    bool initialised = false, enabled = false, test_mode = false, dumped = false;
};
HudState s_hud;

// Only a value that parses to a nonzero decimal number counts as on; "0", "yes" and an empty value
// are off.
bool env_on(const char *name) {
    const char *v = std::getenv(name);
    return v && *v && std::strtol(v, nullptr, 10) != 0;
}

// H U D T E S L R P A M O I V G N 0-9 - /
const u8 kFont[28][8] = {
    {'H', 0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}, {'U', 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E},
    {'D', 0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E}, {'T', 0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04},
    {'E', 0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}, {'S', 0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E},
    {'L', 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}, {'R', 0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11},
    {'P', 0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}, {'A', 0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11},
    {'M', 0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}, {'O', 0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E},
    {'I', 0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}, {'V', 0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04},
    {'G', 0x0F, 0x10, 0x10, 0x17, 0x11, 0x11, 0x0F}, {'N', 0x11, 0x19, 0x15, 0x13, 0x11, 0x11, 0x11},
    {'0', 0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, {'1', 0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {'2', 0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, {'3', 0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},
    {'4', 0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, {'5', 0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
    {'6', 0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, {'7', 0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {'8', 0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, {'9', 0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},
    {'-', 0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}, {'/', 0x01, 0x01, 0x02, 0x04, 0x08, 0x10, 0x10},
};

void put(u8 *image, int x, int y, const u8 rgba[4]) {
    if (x < 0 || x >= kBrvHudImageW || y < 0 || y >= kBrvHudImageH) return;
    std::memcpy(image + 4 * (y * kBrvHudImageW + x), rgba, 4);
}

// A character without a glyph, such as the space in "L HUD", draws nothing but still advances. The
// step of 6 blocks is five columns and one blank, so five characters at block 4 take 120 pixels.
void draw_text(u8 *image, int x, int y, const char *text, int block) {
    static const u8 kInk[4] = {240, 245, 255, 255};
    for (; *text; ++text, x += 6 * block) {
        for (const auto &glyph : kFont) {
            if (glyph[0] != static_cast<u8>(*text)) continue;
            // Bit 0x10 is the leftmost of the five columns, and each set bit becomes a square of
            // block x block pixels.
            for (int row = 0; row < 7; ++row)
                for (int col = 0; col < 5; ++col)
                    if (glyph[1 + row] & (0x10 >> col))
                        for (int by = 0; by < block; ++by)
                            for (int bx = 0; bx < block; ++bx)
                                put(image, x + col * block + bx, y + row * block + by, kInk);
        }
    }
}

void fill_test_pattern() {
    static const u8 kFill[2][4] = {{0, 205, 220, 255}, {230, 20, 205, 255}};
    static const u8 kBand[4] = {12, 20, 28, 255};
    for (int slot = 0; slot < 2; ++slot) {
        u8 *image = s_hud.image[slot];
        for (int y = 0; y < kBrvHudImageH; ++y)
            for (int x = 0; x < kBrvHudImageW; ++x) put(image, x, y, (y >= 48 && y < 80) ? kBand : kFill[slot]);
        draw_text(image, 8, 8, slot == 0 ? "L HUD" : "R HUD", 4);
        draw_text(image, 8, 84, "TEST", 5);
        s_hud.width[slot] = kBrvHudImageW;
        s_hud.height[slot] = kBrvHudImageH;
    }
}

void write_dump(const char *folder, const char *name, const u8 *data, std::size_t size) {
    std::string why;
    if (!psx::write_confined_file(folder, name, data, size, &why))
        std::fprintf(stderr, "vexilcast: %s/%s: %s\n", folder, name, why.c_str());
}

void dump_once(const u8 *black, const u8 *white) {
    if (s_hud.dumped) return;
    const char *dir = std::getenv("PSX_VR_WRIST_DUMP_DIRECTORY");
    if (!dir || !*dir) return;
    // Set before the folder is checked, so a refused folder is not tried again on every frame.
    // While the variable is unset the flag stays clear.
    s_hud.dumped = true;
    // Files land only in a relative folder below dumps/.
    std::string folder;
    if (!gl_dump_folder_accept(dir, 1000, "wrist HUD dumps", &folder)) return;
    const std::size_t capture = static_cast<std::size_t>(kBrvHudCaptureW) * kBrvHudCaptureH * 4;
    write_dump(folder.c_str(), "hud-black.rgba", black, capture);
    write_dump(folder.c_str(), "hud-white.rgba", white, capture);
    for (int slot = 0; slot < 2; ++slot)
        write_dump(folder.c_str(), slot == 0 ? "hud-left.rgba" : "hud-right.rgba", s_hud.image[slot],
                   static_cast<std::size_t>(s_hud.width[slot]) * s_hud.height[slot] * 4);
}

}  // namespace brv_vr_hud_impl
using namespace brv_vr_hud_impl;

// Coverage comes from the difference of the captures: a pixel that hides the background is equal
// in both, an empty one differs by 255 per channel. On -1 the rows already written stay in out, so
// the caller must not use the image.
int brv_vr_hud_extract_region(const u8 *black, const u8 *white, const BrvVrHudRegion &region, u8 *out) {
    int solid = 0;
    for (int row = 0; row < region.h; ++row) {
        // The capture's first row goes to the last output line, which turns the image over.
        u8 *line = out + 4 * static_cast<std::size_t>(region.h - 1 - row) * region.w;
        for (int col = 0; col < region.w; ++col) {
            const std::size_t at = 4 * (static_cast<std::size_t>(region.y + row) * kBrvHudCaptureW + region.x + col);
            const int d[3] = {white[at] - black[at], white[at + 1] - black[at + 1], white[at + 2] - black[at + 2]};
            // The background may only add the same amount to all three channels, give or take a
            // little noise. Anything else means the HUD itself changed between the captures.
            if (d[0] < -2 || d[1] < -2 || d[2] < -2 || std::abs(d[1] - d[0]) > 3 || std::abs(d[2] - d[1]) > 3)
                return -1;
            const int s = d[0] + d[1] + d[2];
            // The mean difference, rounded to nearest. Black 60 and white 187 in each channel give
            // s = 381, q = 127 and alpha 128.
            const int q = (s + 1) / 3;
            const int alpha = q > 0 ? 255 - q : 255;
            u8 *px = line + 4 * col;
            // From 764 up q is 255 and alpha 0, so these pixels must leave before the division
            // below; 763 still gives alpha 1.
            if (s > 763) {
                std::memset(px, 0, 4);
                continue;
            }
            // Colour over black is already multiplied by coverage, so it is divided out again,
            // with alpha / 2 for rounding: 60 at alpha 128 becomes (64 + 15300) / 128 = 120.
            for (int c = 0; c < 3; ++c) px[c] = static_cast<u8>(std::min(255, (alpha / 2 + black[at + c] * 255) / alpha));
            px[3] = static_cast<u8>(alpha);
            // Solid means alpha 129 or more: a sum of 379 gives q = 126.
            if (s <= 379) ++solid;
        }
    }
    return solid;
}

void brv_vr_hud_frame(float aspect) {
    s_hud.mask = 0;
    s_hud.ready = 0;
    // NaN, infinite and out-of-range ratios fall back to square pixels, so the panel height cannot
    // collapse or blow up.
    s_hud.aspect = (std::isfinite(aspect) && aspect > 0.1f && aspect < 8.0f) ? aspect : 1.0f;
}

float brv_vr_hud_pixel_aspect() { return s_hud.aspect; }
u32 brv_vr_hud_replacement_mask() { return s_hud.mask; }
u32 brv_vr_hud_native_ready() { return s_hud.ready; }
int brv_vr_hud_wants_native() { return env_on("PSX_VR_WRIST_HUD") ? 1 : 0; }

int brv_vr_hud_set_native(const u8 *black, const u8 *white) {
    ++s_hud.handoffs;
    s_hud.last_handoff_had_images = black && white;
    // Cleared before any work, so null captures or a failed extraction leave no panel ready, even
    // if the other one was recovered.
    s_hud.ready = 0;
    if (!black || !white) return 0;
    int solid[2];
    for (int slot = 0; slot < 2; ++slot) {
        const BrvVrHudRegion &r = brv_vr_hud_regions[slot];
        s_hud.width[slot] = r.w;
        s_hud.height[slot] = r.h;
        solid[slot] = brv_vr_hud_extract_region(black, white, r, s_hud.image[slot]);
        if (solid[slot] < 0) return 0;
    }
    // The right panel needs 5 solid pixels, the left 50. Counts of 60 left and 3 right give ready
    // 1, 20 and 12 give 2, 60 and 12 give 3, and 20 and 3 are refused.
    if (solid[1] < 5) {
        if (solid[0] <= 49) return 0;
        s_hud.ready = 1;
    } else {
        s_hud.ready = 2u | (solid[0] > 49 ? 1u : 0u);
    }
    dump_once(black, white);
    return 1;
}

void brv_vr_hud_prepare() {
    // The mode is read once, on the first call, and kept until the test reset. The test variable
    // wins over the normal one and needs no capture.
    if (!s_hud.initialised) {
        s_hud.initialised = true;
        if (env_on("PSX_VR_WRIST_HUD_TEST")) {
            s_hud.test_mode = s_hud.enabled = true;
            fill_test_pattern();
        } else {
            s_hud.enabled = env_on("PSX_VR_WRIST_HUD");
        }
    }
    if (!s_hud.enabled || (!s_hud.test_mode && s_hud.ready == 0)) return;
    PsxOpenXrHands hands{};
    hands.size = sizeof(hands);
    if (!psx_mod_openxr_hands(&hands) || !hands.focused || !hands.origin_valid || hands.age_ms > 100) return;
    for (int slot = 0; slot < 2; ++slot) {
        if (!s_hud.test_mode && !(s_hud.ready & (1u << slot))) continue;
        const PsxOpenXrHandPose &grip = hands.pose[slot][0];
        // All four low flag bits are required, stricter than the two that brv_vr_hands_usable asks
        // for. A hand that fails is skipped and its mask bit stays 0.
        if (!grip.active || (grip.flags & 15u) != 15u) continue;
        PsxOpenXrSurface surface{};
        surface.size = sizeof(surface);
        surface.slot = static_cast<u32>(slot);
        surface.width = static_cast<u32>(s_hud.width[slot]);
        surface.height = static_cast<u32>(s_hud.height[slot]);
        surface.pixels = s_hud.image[slot];
        surface.width_m = 0.12f;
        // Height follows the image's shape: the right panel's 128 x 36 gives 0.12 · 36 / 128 =
        // 0.03375 m, before the pixel aspect is applied.
        surface.height_m = 0.12f * static_cast<float>(s_hud.height[slot]) / static_cast<float>(s_hud.width[slot]);
        const float *p = grip.position_m;
        if (!s_hud.test_mode) {
            surface.height_m *= s_hud.aspect;
            surface.flags = 1;
            surface.position[0] = p[0];
            // Native panels sit 6 cm above the grip along the tracking space's y axis and keep an
            // identity rotation, so turning the wrist does not tilt them.
            surface.position[1] = p[1] + 0.06f;
            surface.position[2] = p[2];
            surface.orientation[3] = 1.0f;
        } else {
            const float *q = grip.orientation_xyzw;
            // v' = v + 2w(u×v) + 2u×(u×v), with v the offset in the hand frame.
            const float v[3] = {0.0f, 0.045f, 0.06f};
            const float c1[3] = {q[1] * v[2] - q[2] * v[1], q[2] * v[0] - q[0] * v[2], q[0] * v[1] - q[1] * v[0]};
            const float c2[3] = {q[1] * c1[2] - q[2] * c1[1], q[2] * c1[0] - q[0] * c1[2], q[0] * c1[1] - q[1] * c1[0]};
            for (int i = 0; i < 3; ++i) surface.position[i] = p[i] + v[i] + 2 * q[3] * c1[i] + 2 * c2[i];
            // A turn of -35 degrees about x. The product q·t applies it in the hand frame first
            // and then the hand's own rotation, so the test panel follows the wrist.
            const float t[4] = {-0.30070582f, 0.0f, 0.0f, 0.95371693f};
            surface.orientation[0] = q[3] * t[0] + q[0] * t[3] + q[1] * t[2] - q[2] * t[1];
            surface.orientation[1] = q[3] * t[1] - q[0] * t[2] + q[1] * t[3] + q[2] * t[0];
            surface.orientation[2] = q[3] * t[2] + q[0] * t[1] - q[1] * t[0] + q[2] * t[3];
            surface.orientation[3] = q[3] * t[3] - q[0] * t[0] - q[1] * t[1] - q[2] * t[2];
        }
        // A panel is marked as replaced only once its surface was accepted, so the scene draw does
        // not drop a HUD part that has no wrist panel.
        if (psx_mod_openxr_surface(&surface) && !s_hud.test_mode && env_on("PSX_VR_WRIST_REPLACE"))
            s_hud.mask |= 1u << slot;
    }
}

// The pointer leads into the static state, and a later hand-over or reset overwrites the pixels.
// For a bad slot width and height are left unset.
const u8 *brv_vr_hud_image(int slot, int *width, int *height) {
    if (slot < 0 || slot > 1) return nullptr;
    if (width) *width = s_hud.width[slot];
    if (height) *height = s_hud.height[slot];
    return s_hud.image[slot];
}

void brv_vr_hud_reset_for_test() { s_hud = HudState{}; }

// Clearing calls with null captures count too; the flag tells them apart from real ones.
u64 brv_vr_hud_handoffs(int *last_had_images) {
    if (last_had_images) *last_had_images = s_hud.last_handoff_had_images ? 1 : 0;
    return s_hud.handoffs;
}
