/*
 * Replaces the 16-bit immediate of listed instructions as they execute, steered by one selector
 * per group of sites. psx_mod_immediate_set_sites fills a table sorted by address, and
 * psx_mod_immediate_patch searches it with the fetched pc and word. Table and selectors both feed
 * update_immediate_live, which keeps the patch hook installed only while a site exists and some
 * selector is non-zero. Starting a session clears the selectors, and they can be set only between
 * the begin and end activation calls.
 */
#include "mod_immediate.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "config_loader.h"
#include "core_hook_set.h"

int g_psx_mod_immediate_live = 0;

namespace {

struct ImmSite {
    u32 address;
    u32 expected;
    u32 group;
    u32 count;
    u16 values[15];
};

ImmSite s_imm_sites[PSX_MOD_IMMEDIATE_MAX_SITES];
int s_imm_site_count = 0;
u8 s_selector[PSX_MOD_IMMEDIATE_GROUPS];
int s_online = 0;
int s_rejected_online = 0;
int s_activating = 0;

void update_immediate_live() {
    bool any = false;
    for (u8 s : s_selector) any |= s != 0;
    const int live = s_imm_site_count > 0 && any;
    g_psx_mod_immediate_live = live;
    psx_core_hook_set(g_psx_hooks.mod_immediate_patch, live ? psx_mod_immediate_patch : nullptr);
}

}  // namespace

int psx_mod_immediate_set_sites(const VexilCastV4::ModImmediateSite *sites, int count) {
    if (!sites || count < 0) count = 0;
    if (count > PSX_MOD_IMMEDIATE_MAX_SITES) {
        std::fprintf(stderr, "vexilcast: [[mod_immediate.sites]] lists %d sites; keeping the first %d\n", count,
                     PSX_MOD_IMMEDIATE_MAX_SITES);
        count = PSX_MOD_IMMEDIATE_MAX_SITES;
    }
    int kept = 0;
    for (int i = 0; i < count; ++i) {
        const VexilCastV4::ModImmediateSite &in = sites[i];
        if (in.group >= PSX_MOD_IMMEDIATE_GROUPS || in.values.empty() || in.values.size() > 15) continue;
        ImmSite &out = s_imm_sites[kept++];
        // The mask folds the mirrored views of an address together, so a site listed at 0x80010000
        // also matches a pc of 0xA0010000 or 0x00010000.
        out = {in.address & 0x1FFFFFFFu, in.expected, in.group, u32(in.values.size()), {}};
        std::copy(in.values.begin(), in.values.end(), out.values);
    }
    // The binary search in psx_mod_immediate_patch needs address order. Stability keeps the listed
    // order among sites with equal address and word, so the first one listed wins.
    std::stable_sort(s_imm_sites, s_imm_sites + kept, [](const ImmSite &a, const ImmSite &b) {
        return a.address != b.address ? a.address < b.address : a.expected < b.expected;
    });
    s_imm_site_count = kept;
    update_immediate_live();
    return kept;
}

int psx_mod_immediate_site_count() { return s_imm_site_count; }

u32 psx_mod_immediate_select(u32 group) { return group < PSX_MOD_IMMEDIATE_GROUPS ? s_selector[group] : 0; }

u32 psx_mod_immediate_selector(u32 group) { return psx_mod_immediate_select(group); }

int psx_mod_set_immediate_selector(u32 group, u32 selector) {
    if (group >= PSX_MOD_IMMEDIATE_GROUPS || selector > 15 || !s_activating) return 0;
    // Online peers would run different code: only the game's own immediates are allowed.
    if (s_online && selector != 0) {
        s_rejected_online = 1;
        return 0;
    }
    s_selector[group] = u8(selector);
    update_immediate_live();
    return s_imm_site_count > 0;
}

void psx_mod_immediate_begin_activation() { s_activating = 1; }

void psx_mod_immediate_end_activation() { s_activating = 0; }

int psx_mod_immediate_begin_session(int online) {
    std::memset(s_selector, 0, sizeof s_selector);
    s_rejected_online = 0;
    s_activating = 0;
    s_online = online ? 1 : 0;
    update_immediate_live();
    return s_online;
}

void psx_mod_immediate_reset() { psx_mod_immediate_begin_session(0); }

int psx_mod_immediate_session_valid() { return s_rejected_online ? 0 : 1; }

u32 psx_mod_immediate_patch(u32 pc, u32 instruction) {
    const u32 address = pc & 0x1FFFFFFFu;
    const ImmSite *end = s_imm_sites + s_imm_site_count;
    const ImmSite *site =
        std::lower_bound(static_cast<const ImmSite *>(s_imm_sites), end, address, [](const ImmSite &s, u32 a) { return s.address < a; });
    for (; site != end && site->address == address; ++site) {
        // Another word at this address is not the instruction the site was listed for; a later
        // site may still match it.
        if (site->expected != instruction) continue;
        const u32 s = s_selector[site->group];
        // Selector 0 means the game's own immediate and the values count from 1, so selector 2
        // picks values[1]. A selector above this site's count leaves the word alone, since sites
        // of one group may differ in count.
        if (s == 0 || s > site->count) return instruction;
        return (instruction & 0xFFFF0000u) | site->values[s - 1];
    }
    return instruction;
}
