/*
 * Notes addresses through the psx_nd functions and reads back which one they keep. The hint holds
 * the last accepted address, while the wood batch value is chosen by tag rank before recency. Both
 * values outlive a test, so the steps inside a test build on one another and their order matters.
 */
#include <gtest/gtest.h>

#include "nd_intro_ot.h"

namespace {

// The words are never cleared, so each test keeps to words of its own.
TEST(NdIntroOt, AcceptsOnlyAlignedAddressesInTheIntroWindow) {
    struct Row {
        u32 address;
        bool accepted;
    } rows[] = {
        {0x800F0000, true},  {0x800F7FFC, true},  {0x800EFFFC, false}, {0x800F8000, false},
        {0x800F0002, false}, {0x000F0000, false}, {0x800F4000, true},  {0x00000000, false},
    };
    for (const Row &r : rows) {
        // A rejected row must leave the earlier value in place: 0x800EFFFC is refused, so the hint
        // stays at 0x800F7FFC.
        const u32 before = psx_nd_sibling_ot_hint();
        psx_nd_note_sibling_ot_hint(r.address);
        EXPECT_EQ(psx_nd_sibling_ot_hint(), r.accepted ? r.address : before) << std::hex << r.address;
    }
}

TEST(NdIntroOt, TaggedTablesWinOverTheLastUntaggedOne) {
    EXPECT_EQ(psx_nd_wood_batch_ot(), 0u);
    psx_nd_note_wood_batch_ot(0x800F0100);
    psx_nd_note_wood_batch_ot_tagged(0x800F0200, 0x41424344);  // an unknown tag counts as untagged
    psx_nd_note_wood_batch_ot(0x800F0301);                     // rejected
    EXPECT_EQ(psx_nd_wood_batch_ot(), 0x800F0200u) << "the last of the untagged notes";

    // Tags are noted from the lowest rank up, because a CODE note made first would hide the other
    // two.
    psx_nd_note_wood_batch_ot_tagged(0x800F1000, ND_OT_TAG_BOX);
    EXPECT_EQ(psx_nd_wood_batch_ot(), 0x800F1000u);
    psx_nd_note_wood_batch_ot_tagged(0x800F2000, ND_OT_TAG_GLOW);
    EXPECT_EQ(psx_nd_wood_batch_ot(), 0x800F2000u) << "GLOW before BOX_";
    psx_nd_note_wood_batch_ot_tagged(0x800F3000, ND_OT_TAG_CODE);
    psx_nd_note_wood_batch_ot(0x800F4000);
    EXPECT_EQ(psx_nd_wood_batch_ot(), 0x800F3000u) << "CODE wins over a later untagged note";
    psx_nd_note_wood_batch_ot_tagged(0x800F9000, ND_OT_TAG_CODE);  // rejected: changes nothing
    EXPECT_EQ(psx_nd_wood_batch_ot(), 0x800F3000u);
}

}  // namespace
