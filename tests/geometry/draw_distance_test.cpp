// The draw-distance clamp table: caps, order, lookups and the live switch
// that installs the interpreter's hook.
#include "draw_distance.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "psx_ports.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace draw_distance_test {

// Both the switch and the site table outlive a test, so the fixture clears them after each one,
// whether or not it passed.
class DrawDistance : public testing::Test {
protected:
    void TearDown() override {
        psx_mod_set_draw_distance_clamp(0);
        psx_draw_distance_set_clamp_sites(nullptr, 0);
    }
};

// Site i carries i as its limit, so a lookup that hits the wrong row shows up in site->max. The
// cut goes by input order, not by address: the kept sites run from 0x80040000 down to 0x8003FC04,
// and cutting after an ascending sort would lose i = 0 instead.
TEST_F(DrawDistance, OverlongTableKeepsTheFirst256SortedAndSaysSoOnce) {
    // Descending addresses, the last 44 through KSEG1 so that masking matters.
    std::vector<PsxDrawDistanceClampSite> sites;
    for (u32 i = 0; i < 300; ++i) sites.push_back({0x80040000u - 4 * i, 0x24420000u + i, 2, s32(i)});
    CaptureStderr();
    EXPECT_EQ(psx_draw_distance_set_clamp_sites(sites.data(), int(sites.size())), 256);
    // The whole captured text is compared, so a second message, or one for each dropped site,
    // would fail here.
    EXPECT_EQ(GetCapturedStderr(), "vexilcast: [[draw_distance.clamp]] lists 300 sites; keeping the first 256\n");
    EXPECT_EQ(psx_draw_distance_clamp_site_count(), 256);
    // Every kept site is found under any segment; the 257th is gone.
    for (u32 i = 0; i < 256; ++i) {
        // Sites went in through 0x80040000 and are looked up through 0xA0040000. They match only
        // because the segment bits are masked off, and the stored address comes back without them.
        const PsxDrawDistanceClampSite *site = psx_draw_distance_clamp_find(0xA0040000u - 4 * i, 0x24420000u + i);
        ASSERT_NE(site, nullptr) << i;
        EXPECT_EQ(site->address, 0x00040000u - 4 * i);
        EXPECT_EQ(site->max, s32(i));
    }
    EXPECT_EQ(psx_draw_distance_clamp_find(0x80040000u - 4 * 256, 0x24420000u + 256), nullptr);
}

TEST_F(DrawDistance, LookupNeedsTheExpectedWord) {
    const PsxDrawDistanceClampSite sites[] = {{0x80050000u, 0x00021880u, 2, 100}};
    psx_draw_distance_set_clamp_sites(sites, 1);
    // A hit needs both the masked address and the instruction word; the next two lookups each
    // change just one of them.
    EXPECT_NE(psx_draw_distance_clamp_find(0x00050000u, 0x00021880u), nullptr);
    EXPECT_EQ(psx_draw_distance_clamp_find(0x80050000u, 0x00021881u), nullptr);
    EXPECT_EQ(psx_draw_distance_clamp_find(0x80050004u, 0x00021880u), nullptr);
}

TEST_F(DrawDistance, LiveNeedsSwitchAndSitesAndInstallsTheHook) {
    EXPECT_EQ(psx_mod_set_draw_distance_clamp(1), 0);
    EXPECT_EQ(psx_mod_draw_distance_clamp_enabled(), 1);
    EXPECT_EQ(g_psx_draw_distance_clamp_live, 0);
    EXPECT_EQ(g_psx_hooks.draw_distance_clamp_find, nullptr);

    const PsxDrawDistanceClampSite sites[] = {{0x80050000u, 0x00021880u, 2, 100}};
    // The switch is already on, so supplying the sites is enough to go live, with no second switch
    // call.
    psx_draw_distance_set_clamp_sites(sites, 1);
    EXPECT_EQ(g_psx_draw_distance_clamp_live, 1);
    ASSERT_NE(g_psx_hooks.draw_distance_clamp_find, nullptr);
    EXPECT_NE(g_psx_interp_hooks_live, 0u);
    u32 reg = 0;
    s32 limit = 0;
    EXPECT_EQ(g_psx_hooks.draw_distance_clamp_find(0x80050000u, 0x00021880u, &reg, &limit), 1);
    EXPECT_EQ(reg, 2u);
    EXPECT_EQ(limit, 100);

    // The setter returns the previous setting: 0 at the top of the test, 1 here.
    EXPECT_EQ(psx_mod_set_draw_distance_clamp(0), 1);
    EXPECT_EQ(g_psx_draw_distance_clamp_live, 0);
    EXPECT_EQ(g_psx_hooks.draw_distance_clamp_find, nullptr);
    psx_mod_set_draw_distance_clamp(1);
    // A count of -1 stores nothing and returns 0. With the switch on again, the empty table alone
    // keeps the hook out.
    EXPECT_EQ(psx_draw_distance_set_clamp_sites(sites, -1), 0);
    EXPECT_EQ(g_psx_draw_distance_clamp_live, 0);
    EXPECT_EQ(g_psx_hooks.draw_distance_clamp_find, nullptr);
}

}  // namespace draw_distance_test
