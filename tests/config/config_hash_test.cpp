// The overlay code configuration hash: which changes to a configuration move
// it and which do not.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "config_loader.h"

namespace config_hash_test {

using VexilCastV4::ConfigHash;
using VexilCastV4::GameConfig;
using VexilCastV4::overlay_codegen_config_hash;

// The empty text must return the FNV-1a starting value itself, 0x811C9DC5, which shows that
// nothing is mixed in before the first byte or when the value is read.
TEST(ConfigHash, PublishedFnv1aVectors) {
    const struct {
        const char *text;
        u32 hash;
    } cases[] = {{"", 0x811C9DC5u}, {"a", 0xE40C292Cu}, {"foobar", 0xBF9CF968u}};
    for (const auto &c : cases) {
        ConfigHash h;
        // The terminating NUL stops the loop and is not fed; feed_tag, checked below, does feed
        // it.
        for (const char *p = c.text; *p; ++p) h.feed_byte(u8(*p));
        EXPECT_EQ(h.value(), c.hash) << c.text;
    }
    // Fixes the byte layout behind the two larger steps. A tag is its characters plus a NUL, which
    // marks where the name ends, and a word goes in lowest byte first, so 0x04030201 is fed as 1,
    // 2, 3, 4 whatever the host's byte order.
    ConfigHash tagged, bytes;
    tagged.feed_tag("ab");
    tagged.feed_word(0x04030201u);
    for (const int b : {0x61, 0x62, 0, 1, 2, 3, 4}) bytes.feed_byte(u8(b));  // "ab", NUL, the word
    EXPECT_EQ(tagged.value(), bytes.value());
}

TEST(ConfigHash, WordsSortsAndDropsRepeats) {
    ConfigHash fed, by_hand;
    // The count is taken after repeats are dropped: {7, 3, 7} is fed as tag, 2, 3, 7. Feeding a
    // count of 3 would make a repeated site change the hash.
    fed.words("t", {7, 3, 7});
    by_hand.feed_tag("t");
    by_hand.feed_count(2);
    by_hand.feed_word(3);
    by_hand.feed_word(7);
    EXPECT_EQ(fed.value(), by_hand.value());
    ConfigHash a, b;
    a.words("t", {3, 7});
    b.words("t", {7, 3, 3});
    EXPECT_EQ(a.value(), b.value());
}

// Optional lists that are empty are not fed at all, so a configuration without
// them hashes as the scheme did before they existed.
TEST(ConfigHash, DefaultConfigurationFeedsOnlyTheFixedSteps) {
    // Rebuilds the hash by hand, step by step. FNV-1a depends on order, so these calls must follow
    // the sequence used by overlay_codegen_config_hash; moving, adding or renaming a step there
    // changes the value and fails this test.
    ConfigHash h;
    h.feed_tag("vexilcast-overlay-config-v1");
    // Being empty does not make these lists optional. Each one still contributes its tag and a
    // zero count.
    for (const char *tag :
         {"sprite_tag_funcs", "mod_function_entry_funcs", "cull_bias", "cull_range", "cull_a1", "cull_screen_x",
          "cull_slti", "cull_slti_lower", "cull_bltz", "cull_negsub", "cull_vxrange", "cull_depth", "cull_plane_nx",
          "cull_xclip_load", "cull_nclip_keep", "cull_nclip_exact", "cull_branch_keep"})
        h.words(tag, {});
    // These two lists are not empty for a default configuration, so their values are part of the
    // baseline hash.
    h.words("cull_w_imms", {320, 321});
    h.words("cull_h_imms", {224, 241});
    h.words("backdrop_x", {});
    h.words("backdrop_unsquash", {});
    h.feed_tag("flags");
    // The flags share one tag and go in as five words, so their position alone tells them apart.
    for (int i = 0; i < 5; ++i) h.feed_word(0);
    // Record lists have the same outer shape as the word lists, a tag and then a count, and with
    // no records nothing follows the zero.
    for (const char *tag : {"signed_x_bounds", "cull_keep", "cull_angle", "aspect_cone"}) {
        h.feed_tag(tag);
        h.feed_count(0);
    }
    // These words follow the aspect_cone count without a tag of their own, so they are fed even
    // when there are no cone sites.
    h.feed_word(0);                               // forward address; default offsets are not fed
    for (int i = 0; i < 16; ++i) h.feed_word(0);  // the cone's registers, counts, capacities and masks
    h.feed_tag("instruction_patches");
    h.feed_count(0);
    // The batch flag is fed before the function count, and both are present even when the feature
    // is off.
    h.feed_tag("load_charge_batch");
    h.feed_flag(false);
    h.feed_count(0);
    EXPECT_EQ(overlay_codegen_config_hash(GameConfig{}), h.value());
}

// A configuration with something in every list the steps sort.
GameConfig populated() {
    using namespace VexilCastV4;
    // Lists that are reordered below hold at least two different entries, since reversing a single
    // entry would prove nothing. Some addresses carry no segment bits and others are in KSEG0
    // form, so that the cases can add or strip those bits.
    GameConfig c;
    c.widescreen_signed_x_bound = {{0x00040000u, 0x3C08FFFFu}, {0x00040004u, 0x2408FFE0u}};
    c.cull_packed_x = {{0x00070000u, 0x0085182Bu}, {0x00070004u, 0x0085182Bu}};
    c.cull_masked_reject = {{0x00070100u, 0x1500FFFFu, 1}, {0x00070104u, 0x0520FFFFu, 2}};
    c.cull_keep = {{0x80070200u, 0x0064102Au, 1}, {0x80070204u, 0x2C62000Au, 0}};
    c.cull_sxy = {{3, {0x80020000u, 0x80020004u, 0x80020008u}, {1, 2, 3}, {8, 9, 10}, 0x8002000Cu, 0x1440FFFFu},
                  {3, {0x80020100u, 0x80020104u, 0x80020108u}, {1, 2, 3}, {8, 9, 10}, 0x8002010Cu, 0x1440FFFFu}};
    // The values {1, 2, 3} read differently backwards, which lets one case show that their order
    // counts while the order of the sites does not.
    c.mod_immediate_sites = {{0x80090000u, 0x24020001u, 1, {1, 2, 3}}, {0x80090004u, 0x24030001u, 2, {4}}};
    c.recompiler_patches = {{"a", 0x80010100u, 1, 2, "first"}, {"b", 0x80010104u, 3, 4, ""}};
    c.cull_bias_sites = {0x80050000u, 0x80050004u};
    // The clip edge width cases rely on this site being present together with the screen widths
    // below, whose first entry is 320.
    c.cull_clip_edge_x_load_sites = {0x80050100u};
    c.cull_screen_w_imms = {320, 321};
    return c;
}

struct Pair {
    const char *what;
    // Each edit is applied to its own fresh populated() copy, never to the result of the other.
    std::function<void(GameConfig &)> first, second;
    bool equal;
};

TEST(ConfigHash, ChangesThatDoAndDoNotMoveTheHash) {
    // Leaves the first copy as the baseline, so most cases compare one edit against the unedited
    // configuration.
    auto none = [](GameConfig &) {};
    auto reversed = [](auto &list) { std::reverse(list.begin(), list.end()); };
    // Segment bits are ignored for packed_x, masked_reject and patches: 0x00070000 and 0x80070000
    // hash alike, and patch address 0x80010100 matches 0x00010100. For signed_x_bound they count.
    // Patch notes and ids are left out, but replacement words are not. An unset clip edge width
    // hashes as 320, both when 320 is the first screen width and when there are no screen widths,
    // while 256 gives a different hash.
    const Pair cases[] = {
        {"packed_x in KSEG0 form", none, [](GameConfig &c) { c.cull_packed_x[0].address |= 0x80000000u; }, true},
        {"masked_reject in KSEG1 form", none, [](GameConfig &c) { c.cull_masked_reject[1].address |= 0xA0000000u; },
         true},
        {"signed_x_bound in KSEG0 form", none,
         [](GameConfig &c) { c.widescreen_signed_x_bound[0].address |= 0x80000000u; }, false},
        {"patches reordered", none, [&](GameConfig &c) { reversed(c.recompiler_patches); }, true},
        {"patch replacement changed", none, [](GameConfig &c) { c.recompiler_patches[1].replacement = 5; }, false},
        {"patch note and id changed", none,
         [](GameConfig &c) { c.recompiler_patches[0].note = "other", c.recompiler_patches[0].id = "z"; }, true},
        {"patch in KUSEG form", none, [](GameConfig &c) { c.recompiler_patches[0].address &= 0x1FFFFFFFu; }, true},
        {"empty optional lists", none,
         [](GameConfig &c) {
             // populated() leaves these lists empty already. The case that follows puts one
             // address in cull_bgez_sites and expects the hash to move.
             c.cull_bias_lower_sites.clear(), c.cull_bgez_sites.clear(), c.mod_instruction_sites.clear();
             c.netplay_local_viewport_width_sites.clear();
         },
         true},
        {"optional list filled", none, [](GameConfig &c) { c.cull_bgez_sites = {0x80010000u}; }, false},
        {"explicit forward offsets 0, 2, 4", none,
         [](GameConfig &c) {
             // Spelling out the default offsets equals leaving them unset, so a configuration that
             // states them keeps its hash.
             c.aspect_cone_forward_offsets = {0, 2, 4};
         },
         true},
        {"forward offsets 4, 2, 0", none,
         [](GameConfig &c) {
             // The same three offsets in another order give a different hash, so this list must
             // not be sorted before it is fed.
             c.aspect_cone_forward_offsets = {4, 2, 0};
         },
         false},
        {"clip edge width from the first screen width", none, [](GameConfig &c) { c.cull_clip_edge_width = 320; },
         true},
        {"clip edge width 320 without screen widths", [](GameConfig &c) { c.cull_screen_w_imms.clear(); },
         [](GameConfig &c) { c.cull_screen_w_imms.clear(), c.cull_clip_edge_width = 320; }, true},
        {"clip edge width other than the screen width", none, [](GameConfig &c) { c.cull_clip_edge_width = 256; },
         false},
        {"runtime block changed", none, [](GameConfig &c) { c.runtime.renderer = 0, c.video_offer_vulkan = true; },
         true},
        {"identity and paths changed", none,
         [](GameConfig &c) { c.name = "other", c.id = "SLUS-99999", c.discs = {"x.cue"}; }, true},
        {"immediate values reordered", none, [&](GameConfig &c) { reversed(c.mod_immediate_sites[0].values); }, false},
        {"immediate sites reordered", none, [&](GameConfig &c) { reversed(c.mod_immediate_sites); }, true},
        {"plain sites reordered and repeated", none,
         [](GameConfig &c) {
             // Plain sites go through sorting and removal of repeats, so these three entries
             // reduce to the original two. They are compared as full addresses, however: in the
             // next case 0x80050000 becomes 0xA0050000 and the hash moves.
             c.cull_bias_sites = {0x80050004u, 0x80050000u, 0x80050004u};
         },
         true},
        {"same plain site in KSEG1 form", none, [](GameConfig &c) { c.cull_bias_sites[0] |= 0x20000000u; }, false},
        {"records reordered", none,
         [&](GameConfig &c) {
             // Whole records change places while their contents stay the same, so each of these
             // lists has to be fed in an order that does not depend on the source file.
             reversed(c.cull_sxy), reversed(c.cull_keep), reversed(c.cull_packed_x), reversed(c.cull_masked_reject);
             reversed(c.widescreen_signed_x_bound);
         },
         true},
        {"sxy vertex register changed", none, [](GameConfig &c) { c.cull_sxy[1].vertex_regs[2] = 11; }, false},
        {"load-charge functions reordered",
         [](GameConfig &c) {
             c.load_charge_batch_funcs = {2, 1};
         },
         [](GameConfig &c) {
             c.load_charge_batch_funcs = {1, 2};
         },
         true},
        {"load-charge function repeated",
         [](GameConfig &c) {
             c.load_charge_batch_funcs = {1, 2};
         },
         [](GameConfig &c) {
             // This list is sorted but keeps its repeats, unlike the plain site lists: {1, 2, 2}
             // is not the same as {1, 2}.
             c.load_charge_batch_funcs = {1, 2, 2};
         },
         false},
        {"aspect cone site added", none,
         [](GameConfig &c) {
             // populated() has no cone sites, so this takes the count from 0 to 1. The third
             // value, 300, is 0x012C, the low half of the instruction word.
             c.aspect_cone_sites = {{0x80080000u, 0x2862012Cu, 300}};
         },
         false},
    };
    for (const Pair &c : cases) {
        // Both copies are rebuilt for each case, so an edit cannot carry over into the next one.
        GameConfig first = populated(), second = populated();
        c.first(first);
        c.second(second);
        if (c.equal)
            EXPECT_EQ(overlay_codegen_config_hash(first), overlay_codegen_config_hash(second)) << c.what;
        else
            EXPECT_NE(overlay_codegen_config_hash(first), overlay_codegen_config_hash(second)) << c.what;
    }
}

}  // namespace config_hash_test
