// Immediate-patch sites: the table's caps and order, the per-group
// selectors, the activation bracket and the online refusal.
#include "mod_immediate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config_loader.h"
#include "psx_ports.h"

using VexilCastV4::ModImmediateSite;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace mod_immediate_test {

// The immediate is the low 16 bits of the word. A patch replaces those and keeps the upper half,
// here 0x2442.
constexpr u32 ADDIU = 0x24420005u;  // addiu $2, $2, 5
constexpr u32 LW = 0x8C620000u;     // lw $2, 0($3)

// Sites, selectors and the hook are process-wide, so the fixture clears them around each test. The
// reset drops selectors only, which is why TearDown also has to empty the table.
class ModImmediate : public testing::Test {
protected:
    void SetUp() override { psx_mod_immediate_reset(); }
    void TearDown() override {
        psx_mod_immediate_reset();
        psx_mod_immediate_set_sites(nullptr, 0);
    }
    // Sets selectors inside an activation, as a mod does.
    static void select(u32 group, u32 selector) {
        // A selector is accepted only between the begin and end calls; outside them the setter
        // returns 0 and changes nothing.
        psx_mod_immediate_begin_activation();
        psx_mod_set_immediate_selector(group, selector);
        psx_mod_immediate_end_activation();
    }
};

TEST_F(ModImmediate, OverlongTableKeepsTheFirst4096AndDropsBadSites) {
    std::vector<ModImmediateSite> sites(4097, ModImmediateSite{0, ADDIU, 0, {1}});
    // Gives 4097 distinct addresses, from 0x80100000 down to 0x800FC000, so the last site is lost
    // to the cap and not for being a duplicate.
    for (u32 i = 0; i < sites.size(); ++i) sites[i].address = 0x80100000u - 4 * i;
    CaptureStderr();
    EXPECT_EQ(psx_mod_immediate_set_sites(sites.data(), int(sites.size())), 4096);
    EXPECT_EQ(GetCapturedStderr(), "vexilcast: [[mod_immediate.sites]] lists 4097 sites; keeping the first 4096\n");

    const std::vector<u16> sixteen(16, 1);
    // The first three sites are dropped: an empty list, a list of 16 alternatives, and group 64
    // where 63 is the last. Only the fourth is kept, and nothing is printed about the others.
    const ModImmediateSite mixed[] = {
        {0x80050000u, ADDIU, 0, {}}, {0x80050004u, ADDIU, 0, sixteen}, {0x80050008u, ADDIU, 64, {1}},
        {0x8005000Cu, ADDIU, 63, {9}},
    };
    CaptureStderr();
    EXPECT_EQ(psx_mod_immediate_set_sites(mixed, 4), 1);
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(psx_mod_immediate_site_count(), 1);
    select(0, 1);
    select(63, 1);
    for (u32 pc : {0x80050000u, 0x80050004u, 0x80050008u}) EXPECT_EQ(psx_mod_immediate_patch(pc, ADDIU), ADDIU);
    // 0xA005000C and 0x8005000C are the same physical address in two segments, so the site
    // matches. Group 63's first alternative turns 0x24420005 into 0x24420009.
    EXPECT_EQ(psx_mod_immediate_patch(0xA005000Cu, ADDIU), (ADDIU & 0xFFFF0000u) | 9u);
}

TEST_F(ModImmediate, SelectorsPickTheirSitesAlternative) {
    const ModImmediateSite sites[] = {
        {0x80050000u, LW, 1, {0x40, 0x80}},
        {0x80050000u, ADDIU, 2, {0xFFFF, 7, 8}},
        {0x80050010u, ADDIU, 1, {0x11}},
    };
    ASSERT_EQ(psx_mod_immediate_set_sites(sites, 3), 3);
    // Installing sites does not set the hook. It stays null until a selector is set.
    EXPECT_EQ(g_psx_hooks.mod_immediate_patch, nullptr) << "no selector yet";
    select(2, 1);
    ASSERT_NE(g_psx_hooks.mod_immediate_patch, nullptr);
    // Selectors count from 1: group 1 with selector 2 picks 0x80 from {0x40, 0x80}, and selector 3
    // runs past that list and leaves the word alone. The row at 0x00050000 shows that an address
    // without segment bits finds the site too.
    const struct {
        u32 group, selector, pc, insn, result;
    } cases[] = {
        // One address, two instructions: each site only for its own word.
        {2, 1, 0x80050000u, ADDIU, 0x2442FFFFu},
        {2, 1, 0x80050000u, LW, LW},
        {1, 2, 0x80050000u, LW, (LW & 0xFFFF0000u) | 0x80u},
        {1, 2, 0x80050000u, ADDIU, ADDIU},
        // Selector past the site's list: unchanged.
        {1, 2, 0x80050010u, ADDIU, ADDIU},
        {1, 3, 0x80050000u, LW, LW},
        {2, 3, 0x00050000u, ADDIU, 0x24420008u},
        {1, 1, 0x80050014u, ADDIU, ADDIU},
    };
    for (const auto &c : cases) {
        // Clears the previous case's selector, which could otherwise patch this case's word
        // through another group. The sites stay installed across the reset.
        psx_mod_immediate_reset();
        select(c.group, c.selector);
        EXPECT_EQ(psx_mod_immediate_patch(c.pc, c.insn), c.result)
            << "group " << c.group << " selector " << c.selector << " pc " << std::hex << c.pc;
    }
}

TEST_F(ModImmediate, SelectionRulesOutsideActivationAndOnline) {
    const ModImmediateSite sites[] = {{0x80050000u, ADDIU, 0, {1, 2}}};
    psx_mod_immediate_set_sites(sites, 1);
    EXPECT_EQ(psx_mod_set_immediate_selector(0, 1), 0) << "outside an activation";
    EXPECT_EQ(psx_mod_immediate_selector(0), 0u);

    psx_mod_immediate_begin_activation();
    // Groups run from 0 to 63 and selectors from 0 to 15. Values just past either limit are
    // refused and leave the state unchanged.
    EXPECT_EQ(psx_mod_set_immediate_selector(64, 1), 0);
    EXPECT_EQ(psx_mod_set_immediate_selector(0, 16), 0);
    EXPECT_EQ(psx_mod_set_immediate_selector(0, 2), 1);
    EXPECT_EQ(psx_mod_immediate_select(0), 2u);
    EXPECT_EQ(psx_mod_immediate_select(64), 0u);
    EXPECT_EQ(g_psx_mod_immediate_live, 1);
    psx_mod_immediate_end_activation();

    // Starting a session clears the selectors, the live flag and the hook together, so a patch
    // chosen before it cannot carry over.
    EXPECT_EQ(psx_mod_immediate_begin_session(1), 1);
    EXPECT_EQ(psx_mod_immediate_select(0), 0u) << "a session starts with no selectors";
    EXPECT_EQ(g_psx_mod_immediate_live, 0);
    EXPECT_EQ(g_psx_hooks.mod_immediate_patch, nullptr);
    psx_mod_immediate_begin_activation();
    EXPECT_EQ(psx_mod_set_immediate_selector(0, 0), 1) << "0 online is accepted";
    EXPECT_EQ(psx_mod_immediate_session_valid(), 1);
    // A nonzero selector is refused online and also marks the session invalid. The mark outlasts
    // the end of the activation and is cleared by the reset below.
    EXPECT_EQ(psx_mod_set_immediate_selector(0, 2), 0);
    psx_mod_immediate_end_activation();
    EXPECT_EQ(psx_mod_immediate_session_valid(), 0);
    EXPECT_EQ(psx_mod_immediate_select(0), 0u);

    psx_mod_immediate_reset();
    EXPECT_EQ(psx_mod_immediate_session_valid(), 1);
}

}  // namespace mod_immediate_test
