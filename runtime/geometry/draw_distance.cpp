/*
 * Keeps a sorted table of clamp sites and installs the interpreter hook that looks them up.
 * Loading a table or flipping the mod switch ends in update_clamp_live, which sets the hook only
 * while the switch is on and the table is not empty. The hook then searches by address and hands
 * back the register and its limit.
 */
#include "draw_distance.h"

#include <algorithm>
#include <cstdio>

#include "core_hook_set.h"

int g_psx_draw_distance_clamp = 0;
int g_psx_draw_distance_clamp_live = 0;

namespace {

PsxDrawDistanceClampSite s_clamp_sites[PSX_DRAW_DISTANCE_MAX_SITES];
int s_clamp_site_count = 0;

int clamp_hook(u32 pc, u32 insn, u32 *reg, s32 *limit) {
    const PsxDrawDistanceClampSite *site = psx_draw_distance_clamp_find(pc, insn);
    if (!site) return 0;
    *reg = site->reg;
    *limit = site->max;
    return 1;
}

// The interpreter pays for the lookup only while a clamp can apply.
void update_clamp_live() {
    const int live = g_psx_draw_distance_clamp && s_clamp_site_count > 0;
    g_psx_draw_distance_clamp_live = live;
    psx_core_hook_set(g_psx_hooks.draw_distance_clamp_find, live ? clamp_hook : nullptr);
}

}  // namespace

int psx_draw_distance_set_clamp_sites(const PsxDrawDistanceClampSite *sites, int count) {
    if (!sites || count < 0) count = 0;
    if (count > PSX_DRAW_DISTANCE_MAX_SITES) {
        std::fprintf(stderr, "vexilcast: [[draw_distance.clamp]] lists %d sites; keeping the first %d\n", count,
                     PSX_DRAW_DISTANCE_MAX_SITES);
        count = PSX_DRAW_DISTANCE_MAX_SITES;
    }
    for (int i = 0; i < count; ++i) {
        s_clamp_sites[i] = sites[i];
        // Drops the segment bits, so 0x80012340 and 0xA0012340 both become 0x00012340; the lookup
        // masks pc the same way.
        s_clamp_sites[i].address &= 0x1FFFFFFFu;
    }
    // The binary search needs address order; a stable sort puts the first listed of equal
    // addresses where lower_bound lands.
    std::stable_sort(s_clamp_sites, s_clamp_sites + count,
                     [](const PsxDrawDistanceClampSite &a, const PsxDrawDistanceClampSite &b) {
                         return a.address < b.address;
                     });
    s_clamp_site_count = count;
    update_clamp_live();
    return count;
}

int psx_draw_distance_clamp_site_count() { return s_clamp_site_count; }

const PsxDrawDistanceClampSite *psx_draw_distance_clamp_find(u32 pc, u32 instruction) {
    const u32 address = pc & 0x1FFFFFFFu;
    const PsxDrawDistanceClampSite *end = s_clamp_sites + s_clamp_site_count;
    const PsxDrawDistanceClampSite *site = std::lower_bound(
        static_cast<const PsxDrawDistanceClampSite *>(s_clamp_sites), end, address, [](const PsxDrawDistanceClampSite &s, u32 a) { return s.address < a; });
    // A different instruction word at the address means other code stands there, so the site does
    // not match.
    if (site == end || site->address != address || site->expected != instruction) return nullptr;
    return site;
}

int psx_mod_set_draw_distance_clamp(int on) {
    g_psx_draw_distance_clamp = on ? 1 : 0;
    update_clamp_live();
    // Reports whether sites exist, not the new switch state; a switch turned on early takes effect
    // once a table is set.
    return s_clamp_site_count > 0;
}

int psx_mod_draw_distance_clamp_enabled() { return g_psx_draw_distance_clamp; }
