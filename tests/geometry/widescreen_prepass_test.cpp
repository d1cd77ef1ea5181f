// The UI prepass and the squeeze-mode interface transforms over the real DMA
// controller and GPU core: ordering tables are built in guest RAM, channel 2
// walks them into GP0, and the rectangles and triangles the GPU hands to the
// renderer are recorded.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "gpu.h"
#include "gpu_render.h"
#include "gpu_services.h"
#include "gpu_state.h"
#include "psx_memory.h"
#include "psx_ports.h"
#include "widescreen.h"
#include "ws_gpu_packets.h"
#include "ws_ui_group.h"

namespace widescreen_prepass_test {

using namespace ws_gpu_packets;

// The frame hook takes a plain function pointer, which can't carry state, so the number it answers
// with lives at namespace scope. SetUp puts it back to 2000 for the next test.
u32 s_frame = 2000;
u64 frame_counter() { return s_frame; }

// Horizontal span of every primitive the renderer was given, with the rect's top and height.
struct Drawn {
    // The right edge is exclusive for a rectangle, x + w. For a triangle, right is the largest
    // vertex x, and height is the distance from the highest to the lowest vertex.
    s32 left, right, top, height;
};
std::vector<Drawn> s_drawn;

void note(s32 l, s32 r, s32 t, s32 h) { s_drawn.push_back({l, r, t, h}); }

// Starts as a copy of the software table, so the entries not replaced here keep their software
// behaviour. The replaced draw calls record and put no pixels anywhere, which is why a test that
// reads VRAM has to select another backend.
GpuRenderBackend recording_table() {
    GpuRenderBackend b = SW_BACKEND;
    b.name = "recording";
    b.draw_flat_rect = [](int x, int y, int w, int h, u16) { note(x, x + w, y, h); };
    b.draw_textured_rect = [](int x, int y, int w, int h, int, int, u16, u16, u16) { note(x, x + w, y, h); };
    b.draw_textured_rect_scaled = [](int x, int y, int w, int h, int, int, int, int, u16, u16, u16) {
        note(x, x + w, y, h);
    };
    // A triangle is noted as its bounding box. A flat quad arrives as triangles, so one quad
    // packet can leave more than one entry in s_drawn.
    b.draw_flat_triangle = [](int x0, int y0, int x1, int y1, int x2, int y2, u16) {
        const int top = std::min({y0, y1, y2});
        note(std::min({x0, x1, x2}), std::max({x0, x1, x2}), top, std::max({y0, y1, y2}) - top);
    };
    return b;
}

// Three words: the command byte over a 24-bit colour, the position, then the size with the height
// in the upper half. The width must be non-negative and fit in 16 bits, or it would spill into the
// height.
std::vector<u32> flat_rect(s32 x, s32 y, s32 w, s32 h, u32 colour = 0x0000FFu) {
    return {0x60000000u | colour, xy(x, y), (u32(h) << 16) | u32(w)};
}
// The vertices go upper left, upper right, lower left, lower right, the zigzag order the GPU
// expects. Going round the outline instead would fold the quad into a bow tie.
std::vector<u32> flat_quad(s32 x0, s32 x1, s32 y0, s32 y1) {
    return {0x28000000u, xy(x0, y0), xy(x1, y0), xy(x0, y1), xy(x1, y1)};
}
// An 8 x 8 textured sprite with its own CLUT (the CLUT is part of the grouping key).
std::vector<u32> glyph(s32 x, s32 y, u32 clut) { return {0x74808080u, xy(x, y), clut << 16}; }
// A one-pixel rectangle takes just two words, so many of them fit into one node.
std::vector<u32> dot(s32 x, s32 y) { return {0x68FFFFFFu, xy(x, y)}; }

class WsPrepass : public testing::Test {
protected:
    void SetUp() override {
        g_psx_hooks.host_frame_counter = frame_counter;
        s_frame = 2000;
        GpuServices services{};
        ws_fill_gpu_services(&services);
        // The backend is used through this object's address after SetUp has returned, so it needs
        // static storage. That also lets the lambda below name it without a capture and convert to
        // a function pointer.
        static const GpuRenderBackend table = recording_table();
        services.gl_backend_get = [] { return &table; };
        // The OpenGL renderer id is what brings in the table behind gl_backend_get, so that
        // service must be filled in before this call.
        start_squeeze_320(services, GPU_RENDERER_OPENGL);
        std::memset(ws_tags, 0, sizeof ws_tags);
        s_drawn.clear();
    }
    void TearDown() override {
        g_psx_hooks.host_frame_counter = nullptr;
        gpu_ws_set_netplay_local_viewport(0, 0);
        // Undoes the zero ages the split-screen test sets, so that later tests don't start with
        // two live halves.
        split_recent_left_age = split_recent_right_age = 255;
        stop_squeeze_320();
    }

    static std::vector<u32> entry_sources() {
        std::vector<u32> out;
        for (int i = 0; i < ws_ui_prepass_count; ++i) out.push_back(ws_ui_prepass[i].src);
        return out;
    }
    // A packet is known by the RAM address of its first word, which follows the node's header
    // word. The mask drops the segment bits: a node at 0x80040000 has the key 0x040004.
    static u32 key_of(u32 node) { return (node + 4) & 0x1FFFFFu; }
};

// ---- the walk ----

TEST_F(WsPrepass, PacketsBeforeTheFirstEmptyNodeAreNotRecorded) {
    OrderingTable ot;
    ot.add(flat_rect(20, 20, 16, 8));
    ot.add();
    const u32 ranked = ot.add(flat_rect(40, 20, 16, 8));
    send_list(ot.first());
    // The first rectangle comes before the empty node and the second after it, so the second is
    // the one entry expected.
    EXPECT_EQ(entry_sources(), std::vector<u32>{key_of(ranked)});
    EXPECT_EQ(ws_ui_prepass_rank, 0);
    // The node count still covers the whole list, including the node whose packet was not
    // recorded.
    EXPECT_EQ(ws_ui_prepass_node_count, 3);
}

TEST_F(WsPrepass, ListsOfMoreThan8192NodesAbandonThePrepass) {
    // The pair sits on both sides of the limit: 8192 nodes still give a normal prepass, and one
    // more makes the walk give up.
    for (const int nodes : {8192, 8193}) {
        OrderingTable ot;
        ot.add();
        // The rectangle comes early, so it has been met long before the limit is reached. A count
        // of 0 for 8193 nodes therefore means that entries already found are thrown away too.
        ot.add(flat_rect(20, 20, 16, 8));
        while (int(ot.size()) < nodes) ot.add();
        send_list(ot.first());
        const bool abandoned = nodes > 8192;
        EXPECT_EQ(ws_ui_prepass_count, abandoned ? 0 : 1) << nodes;
        EXPECT_EQ(ws_ui_prepass_node_count, abandoned ? 0 : 8192) << nodes;
        EXPECT_EQ(ws_ui_reject[WS_UI_REJECT_CAP], abandoned ? 1u : 0u) << nodes;
    }
}

TEST_F(WsPrepass, The2049thPacketIsNotRecorded) {
    OrderingTable ot;
    ot.add();
    std::vector<u32> node;
    u32 last = 0;
    for (int i = 0; i < 2049; ++i) {
        // The dots run in rows of 300, 20 pixels apart. The last one, i = 2048, lands at x 248, y
        // 130, still on the display.
        const std::vector<u32> d = dot(i % 300, 10 + (i / 300) * 20);
        node.insert(node.end(), d.begin(), d.end());
        // A node's word count is 8 bits wide, so at most 255 words fit. The node is closed at 254
        // words, or 127 dots, because another dot would make 256. The 2049 dots give 16 full nodes
        // and a last one of 17.
        if (node.size() >= 254 || i == 2048) {
            last = ot.add(node);
            node.clear();
        }
    }
    send_list(ot.first());
    // Unlike the node limit, the packet limit keeps what was recorded up to then and refuses the
    // rest.
    ASSERT_EQ(ws_ui_prepass_count, 2048);
    EXPECT_EQ(ws_ui_reject[WS_UI_REJECT_CAP], 1u);
    // Steps over the header and all the words, then back by one dot of 8 bytes. With 34 words in
    // the last node this is last + 132, the start of its 17th dot.
    const u32 last_packet = (last + 4 + 4 * u32(psx_read_word(last) >> 24) - 8) & 0x1FFFFFu;
    const std::vector<u32> sources = entry_sources();
    EXPECT_EQ(std::count(sources.begin(), sources.end(), last_packet), 0);
}

TEST_F(WsPrepass, PanelsOneSlotBelowTheHudAreKeptOnlyWhenTheyBackIt) {
    struct Case {
        const char *name;
        std::vector<u32> panel;
        int kept, backing, dropped;
    };
    // The quad in the first row and the rectangle in the second cover the same area, 10 to 110 by
    // 10 to 40, and both contain the glyph. The packet type alone separates kept from dropped. The
    // third row has the right type in the wrong place.
    const Case cases[] = {
        {"flat quad containing the sprite", flat_quad(10, 110, 10, 40), 2, 1, 0},
        {"wide flat rectangle", flat_rect(10, 10, 100, 30), 1, 0, 1},
        {"flat quad beside the sprite", flat_quad(200, 300, 10, 40), 1, 0, 1},
    };
    for (const Case &c : cases) {
        OrderingTable ot;
        ot.add();
        ot.add(c.panel);
        // This empty node puts the panel one rank below the glyph. Without it both would share a
        // rank and there would be no backing decision to test.
        ot.add();
        ot.add(glyph(20, 20, 0x7F00));
        send_list(ot.first());
        // The glyph is kept in each case, so 2 means that the panel was kept with it.
        EXPECT_EQ(ws_ui_prepass_count, c.kept) << c.name;
        EXPECT_EQ(ws_ui_reject[WS_UI_REJECT_BACKING_PANELS], u32(c.backing)) << c.name;
        EXPECT_EQ(ws_ui_reject[WS_UI_REJECT_RANK], u32(c.dropped)) << c.name;
        EXPECT_EQ(ws_ui_rankdrop_count, c.dropped) << c.name;
    }
}

TEST_F(WsPrepass, SizeGuardsKeepScenerySizedPacketsOut) {
    struct Case {
        const char *name;
        std::vector<u32> packet;
        u32 too_big;
    };
    // On a 320 x 240 display, 80 x 120 is exactly a quarter of the width and half of the height,
    // so that row tests the limit itself. The status bar is nearly twice as wide but low, and
    // passes.
    const Case cases[] = {
        {"full-width letterbox bar", flat_rect(0, 0, 320, 24), 1},
        {"wide and tall panel", flat_rect(40, 40, 170, 70), 1},
        {"quarter wide, half high", flat_rect(40, 40, 80, 120), 1},
        {"status bar", flat_rect(40, 200, 150, 20), 0},
    };
    for (const Case &c : cases) {
        OrderingTable ot;
        ot.add();
        ot.add(c.packet);
        ot.add(glyph(20, 20, 0x7F00));
        send_list(ot.first());
        // The expected values run 1, 1, 1, 0 and not upwards, so the reject counters have to start
        // again from zero with each list.
        EXPECT_EQ(ws_ui_reject[WS_UI_REJECT_TOO_BIG], c.too_big) << c.name;
        EXPECT_EQ(ws_ui_prepass_count, c.too_big ? 1 : 2) << c.name;
    }
}

TEST_F(WsPrepass, ARotatedQuadIsKeptOnlyWhereKeptBoxesCoverIt) {
    // A diamond over the two rectangles, or reaching past them.
    auto diamond = [](s32 left, s32 right) {
        // The vertices go top, left, right, bottom, so the two halves of the quad meet along the
        // horizontal diagonal and no side is parallel to an axis.
        const s32 mid = (left + right) / 2;
        return std::vector<u32>{0x28000000u, xy(mid, 15), xy(left, 25), xy(right, 25), xy(mid, 35)};
    };
    struct Case {
        const char *name;
        s32 right;
        u32 enclosed, dropped;
    };
    // The two rectangles meet at x = 60 and together span 10 to 110. The first diamond, 20 to 100,
    // crosses that seam, so neither box contains it alone and the cover must be worked out from
    // both. The second reaches 150, 40 pixels past them.
    const Case cases[] = {{"inside", 100, 1, 0}, {"half outside", 150, 0, 1}};
    for (const Case &c : cases) {
        OrderingTable ot;
        ot.add();
        ot.add(flat_rect(10, 10, 50, 30));
        ot.add(flat_rect(60, 10, 50, 30));
        ot.add(diamond(20, c.right));
        send_list(ot.first());
        // Both diamonds are counted as not axis-aligned first; whether they are enclosed is
        // decided afterwards and counted separately.
        EXPECT_EQ(ws_ui_reject[WS_UI_REJECT_NOT_AXIS], 1u) << c.name;
        EXPECT_EQ(ws_ui_reject[WS_UI_REJECT_ENCLOSED_PARTS], c.enclosed) << c.name;
        EXPECT_EQ(ws_ui_reject[WS_UI_REJECT_RANK], c.dropped) << c.name;
        EXPECT_EQ(ws_ui_prepass_count, 2 + int(c.enclosed)) << c.name;
        if (c.dropped) {
            ASSERT_EQ(ws_ui_rankdrop_count, 1) << c.name;
            EXPECT_EQ(ws_ui_rankdrop[0].op, 0x28) << c.name;
            EXPECT_EQ(ws_ui_rankdrop[0].w, c.right - 20) << c.name;
        }
    }
}

TEST_F(WsPrepass, NeighbouringGlyphsDrawnInSequenceFormOneGroup) {
    struct Case {
        const char *name;
        bool between;    // a far-away packet drawn between the two glyphs
        u32 second_clut; // the first glyph's CLUT is 0x7F00
        bool grouped;
    };
    // The glyphs are 20 pixels apart: the first ends at x 28, the second starts at 48. A shared
    // key bridges that gap by itself, while different keys need the two packets to follow each
    // other directly in drawing order.
    const Case cases[] = {
        {"different keys, drawn one after the other", false, 0x7F40, true},
        {"different keys, something drawn between", true, 0x7F40, false},
        {"same key, something drawn between", true, 0x7F00, true},
    };
    for (const Case &c : cases) {
        OrderingTable ot;
        ot.add();
        ot.add(glyph(20, 20, 0x7F00));
        if (c.between) ot.add(glyph(250, 150, 0x7F80));
        ot.add(glyph(48, 20, c.second_clut));  // 20 pixels right of the first glyph
        send_list(ot.first());
        ASSERT_EQ(ws_ui_prepass_count, c.between ? 3 : 2) << c.name;
        // The second glyph is the last entry whether or not the far packet was recorded between
        // them, so indexing from the end works for all the rows.
        const WsUiPrepassEntry &second = ws_ui_prepass[ws_ui_prepass_count - 1];
        EXPECT_EQ(second.root == ws_ui_prepass[0].root, c.grouped) << c.name;
        EXPECT_EQ(ws_ui_prepass[0].anchor, 0) << c.name;  // the left third
    }
}

TEST_F(WsPrepass, ThirtyTwoEntriesAreDenseAndAnchoredAtTheCentre) {
    OrderingTable ot;
    ot.add();
    // Thirty glyphs fill the row at y 20 and the other two start a new row at y 50. 32 entries are
    // enough to raise the dense flag, and the anchor is then the display's centre, 160, even for
    // the glyphs at the left edge.
    for (int i = 0; i < 32; ++i) ot.add(glyph(10 * (i % 30), 20 + 30 * (i / 30), 0x7F00));
    send_list(ot.first());
    ASSERT_EQ(ws_ui_prepass_count, 32);
    EXPECT_EQ(ws_auto_ui_dense, 1);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(ws_ui_prepass[i].anchor, 160) << i;
}

TEST_F(WsPrepass, NodeIndexFindsEveryNodeAndOrdersTiesByNodeNumber) {
    OrderingTable ot;
    // Every third node carries a packet and the others are empty. The index has to list both
    // kinds, because an empty node can change between the walk and the transfer as well.
    for (int i = 0; i < 40; ++i) ot.add(i % 3 ? std::vector<u32>{} : flat_rect(i, 20, 8, 8));
    send_list(ot.first());
    ASSERT_EQ(ws_ui_prepass_node_count, 40);
    for (int i = 0; i < 40; ++i) {
        const WsUiPrepassNode *node = ws_ui_prepass_find_node(ws_ui_prepass_nodes[i].key);
        ASSERT_NE(node, nullptr) << i;
        EXPECT_EQ(node, &ws_ui_prepass_nodes[i]) << i;
    }
    EXPECT_EQ(ws_ui_prepass_find_node(0x1FFFF0u), nullptr);
    // Two nodes are given the same key by hand, which leaves the comparison nothing but the node
    // numbers to order them by.
    ws_ui_prepass_nodes[5].key = ws_ui_prepass_nodes[3].key;
    EXPECT_LT(ws_ui_prepass_order_cmp(3, 5), 0);
    EXPECT_GT(ws_ui_prepass_order_cmp(5, 3), 0);
}

// ---- stale lists ----

// What the guest changes between the walk and the transfer.
enum class Change { NONE, PACKET_WORDS, NODE_HEADER };
Change s_change = Change::NONE;
u32 s_changed_node = 0;

// Stands in for the prepass hook: the real walk runs first and sees the old memory, then the
// guest's change is made, and the transfer that follows reads the new words.
void prepass_then_change(u32 address) {
    gpu_ws_prepass_linked_list(address);
    // The first packet word keeps its command byte and gets another colour, so the shape and
    // position are unchanged and any difference in the drawn x comes from the dropped transform.
    if (s_change == Change::PACKET_WORDS) psx_write_word(s_changed_node + 4, 0x6000FF00u);
    // Raises the word count in the top byte of an empty node's header from 0 to 1. The link in the
    // lower 24 bits stays, so the list can still be followed to the rectangles.
    if (s_change == Change::NODE_HEADER) psx_write_word(s_changed_node, psx_read_word(s_changed_node) | 0x01000000u);
}

TEST_F(WsPrepass, AListChangedAfterTheWalkIsDrawnUntransformed) {
    struct Case {
        const char *name;
        Change change;
        int reason;
    };
    const Case cases[] = {
        {"unchanged", Change::NONE, 0},
        {"packet rewritten", Change::PACKET_WORDS, 5},
        {"node header changed", Change::NODE_HEADER, 3},
    };
    for (const Case &c : cases) {
        OrderingTable ot;
        ot.add();
        const u32 slot = ot.add();
        const u32 first = ot.add(flat_rect(300, 200, 16, 8));
        ot.add(flat_rect(280, 212, 16, 8));
        s_change = c.change;
        s_changed_node = c.change == Change::NODE_HEADER ? slot : first;
        // These counters run on from list to list, so each case compares differences with a
        // snapshot.
        const u32 stale_before[6] = {ws_ui_stale_why[0], ws_ui_stale_why[1], ws_ui_stale_why[2], ws_ui_stale_why[3],
                                     ws_ui_stale_why[4], ws_ui_stale_why[5]};
        g_psx_hooks.gpu_ws_prepass_linked_list = prepass_then_change;
        s_drawn.clear();
        send_list(ot.first());
        // The real hook goes back before the first ASSERT, which would leave the function on
        // failure and keep the changing hook installed for later tests.
        g_psx_hooks.gpu_ws_prepass_linked_list = gpu_ws_prepass_linked_list;
        ASSERT_EQ(s_drawn.size(), 2u) << c.name;
        const bool transformed = c.reason == 0;
        // Squeezed about the right edge: 300..316 becomes 305..317, 280..296 becomes 290..302.
        EXPECT_EQ(s_drawn[0].left, transformed ? 305 : 300) << c.name;
        // This rectangle was never altered, yet it loses its transform too: one stale node or
        // packet gives up the whole list.
        EXPECT_EQ(s_drawn[1].left, transformed ? 290 : 280) << c.name;
        for (int r = 1; r <= 5; ++r)
            EXPECT_EQ(ws_ui_stale_why[r] - stale_before[r], r == c.reason ? 1u : 0u) << c.name << " reason " << r;
        if (c.reason) {
            EXPECT_EQ(ws_ui_prepass_count, 0) << c.name;
        }
    }
    s_change = Change::NONE;
}

TEST_F(WsPrepass, APacketChangedAfterItsNodeWasCheckedCountsReasonOne) {
    OrderingTable ot;
    ot.add();
    const u32 node = ot.add(flat_rect(300, 200, 16, 8));
    send_list(ot.first());
    ASSERT_EQ(ws_ui_prepass_count, 1) << "the entries outlive the transfer";
    const u32 before = ws_ui_stale_why[1];
    psx_write_word(node + 4, 0x6000FF00u);
    s_drawn.clear();
    // Sends the node on its own, with no new walk, so the entry from the list above is still there
    // to be compared with the rewritten words.
    draw(node);
    EXPECT_EQ(ws_ui_stale_why[1], before + 1);
    EXPECT_EQ(ws_ui_stale_addr, key_of(node));
    ASSERT_EQ(s_drawn.size(), 1u);
    EXPECT_EQ(s_drawn[0].left, 300);
}

// ---- transforms at 16:9 squeeze (3:4) on a 320-wide display ----

TEST_F(WsPrepass, ExplicitHudAnchorsSqueezeOrShiftAboutTheDisplayEdge) {
    struct Case {
        const char *name;
        bool projected;
        s32 x;  // 16 wide
        s32 left, right;
    };
    EXPECT_EQ(ws_projected_hud_shift(320), 40);  // 80 - 40: the squeeze moves 320 by 80 and the centre by 40
    const Case cases[] = {
        {"squeezed about x = 320", false, 300, 305, 317},
        {"squeezed about x = 320, further in", false, 200, 230, 242},
        {"shifted as projected", true, 200, 240, 256},
    };
    for (const Case &c : cases) {
        // With the automatic UI squash off, the explicit tag is the one thing that can move the
        // quad.
        gpu_ws_set_auto_ui_squash(0);
        OrderingTable ot;
        ot.add();
        // The packet is complete before it is tagged, since a HUD tag also guards the packet's
        // words and would not match a packet written later.
        const u32 node = ot.add(flat_quad(c.x, c.x + 16, 100, 120));
        if (c.projected)
            gpu_ws_tag_hud_prim_projected(node, 1);
        else
            gpu_ws_tag_hud_prim(node, 1);
        s_drawn.clear();
        send_list(ot.first());
        ASSERT_FALSE(s_drawn.empty()) << c.name;
        // The first recorded triangle holds the quad's first three vertices, which already span
        // its full width. For x = 200 the squeeze gives 320 - 120 * 3/4 = 230, while the projected
        // form adds 40 and keeps all 16 pixels.
        EXPECT_EQ(s_drawn[0].left, c.left) << c.name;
        EXPECT_EQ(s_drawn[0].right, c.right) << c.name;
    }
}

TEST_F(WsPrepass, AFullScreenRectangleNeverMoves) {
    OrderingTable ot;
    ot.add();
    ot.add(flat_rect(0, 0, 320, 240));
    ot.add(flat_rect(300, 200, 16, 8));
    send_list(ot.first());
    ASSERT_EQ(s_drawn.size(), 2u);
    EXPECT_EQ(s_drawn[0].left, 0);
    EXPECT_EQ(s_drawn[0].right, 320);
    EXPECT_EQ(s_drawn[1].left, 305);
    // One transform for two rectangles shows that the full-screen one was left out, and not
    // transformed onto itself.
    EXPECT_EQ(ws_auto_ui_transform_count, 1);
}

TEST_F(WsPrepass, ProportionalScalingAppliesOnlyPast16To9) {
    struct Case {
        const char *name;
        int num;
        Drawn expected;
    };
    // At 21:9 the ratio is 4:7 and s = sqrt(16/21): x' = 320 + round((x - 320) * 4/7 * s),
    // y' = 216 + round((y - 216) * s) about the group's bottom.
    const double s = std::sqrt(16.0 / 21.0);
    const s32 left = 320 + s32(std::lround(-20.0 * 4 / 7 * s)), right = 320 + s32(std::lround(-4.0 * 4 / 7 * s));
    const s32 top = 216 + s32(std::lround(-16.0 * s));
    const Case cases[] = {
        {"16:9 squashes", 16, {305, 317, 200, 16}},
        {"21:9 scales", 21, {left, right, top, 216 - top}},
    };
    // Pins the formula to a number worked out by hand: -20 * 4/7 * 0.873 is about -9.98, so left
    // is 310. In the same way right is 318, top 202 and height 14.
    ASSERT_EQ(left, 310);
    for (const Case &c : cases) {
        gpu_ws_configure(c.num, 9, 0, 0, 1);
        // The setting is on in both cases, so the unchanged height at 16:9 comes from the aspect
        // ratio.
        gpu_ws_set_auto_ui_proportional(1);
        OrderingTable ot;
        ot.add();
        ot.add(flat_rect(300, 200, 16, 16));
        s_drawn.clear();
        send_list(ot.first());
        ASSERT_EQ(s_drawn.size(), 1u) << c.name;
        EXPECT_EQ(s_drawn[0].left, c.expected.left) << c.name;
        EXPECT_EQ(s_drawn[0].right, c.expected.right) << c.name;
        EXPECT_EQ(s_drawn[0].top, c.expected.top) << c.name;
        EXPECT_EQ(s_drawn[0].height, c.expected.height) << c.name;
    }
}

TEST_F(WsPrepass, HudSpritesAnchorByTheThirdTheirCentreFallsIn) {
    gpu_ws_set_auto_ui_squash(0);
    gpu_ws_configure(16, 9, 0, 1, 1);
    struct Case {
        s32 x;       // a 16 x 16 sprite: its centre is x + 8
        s32 placed;  // squeezed about 0, 160 or 320
    };
    // 6 * centre against 2W = 640 and 4W = 1280.
    const Case cases[] = {{98, 74}, {99, 114}, {205, 194}, {206, 234}};
    for (const Case &c : cases) {
        s_drawn.clear();
        // The three words go straight to GP0, without a node or a list, so neither a prepass entry
        // nor a tag exists for this sprite.
        gp0(0x7C808080u);
        gp0(xy(c.x, 50));
        gp0(0);
        ASSERT_EQ(s_drawn.size(), 1u) << c.x;
        EXPECT_EQ(s_drawn[0].left, c.placed) << c.x;
        EXPECT_EQ(s_drawn[0].right - s_drawn[0].left, 12) << c.x;
    }
}

TEST_F(WsPrepass, GroupingAssignsRootsAndAnchorsByThirds) {
    struct Case {
        const char *name;
        std::vector<WsUiGroupItem> items;
        int dense, in_place;
        std::vector<u32> roots;
        std::vector<s32> anchors;
    };
    auto item = [](u32 key, s32 x, s32 w, s32 y, s32 h) { return WsUiGroupItem{key, x, w, y, h, 0, 0}; };
    // In the rows for different keys, the vertical gap decides: 18 to 22 joins, 18 to 23 does not.
    // With the same key and a gap of 24 the items join although they are 82 pixels apart
    // vertically. "In place" anchors a group at its own centre, (100 + 210) / 2 = 155, and "dense"
    // leaves overlapping items ungrouped.
    const Case cases[] = {
        {"overlapping, 4 apart", {item(1, 10, 20, 10, 8), item(2, 15, 20, 22, 8)}, 0, 0, {0, 0}, {0, 0}},
        {"overlapping, 5 apart", {item(1, 10, 20, 10, 8), item(2, 15, 20, 23, 8)}, 0, 0, {0, 1}, {0, 0}},
        {"overlapping, same key far apart", {item(1, 10, 20, 10, 8), item(1, 15, 20, 100, 8)}, 0, 0, {0, 0}, {0, 0}},
        {"same key 24 apart", {item(1, 10, 8, 100, 8), item(1, 42, 8, 10, 8)}, 0, 0, {0, 0}, {0, 0}},
        {"same key 25 apart", {item(1, 10, 8, 100, 8), item(1, 43, 8, 10, 8)}, 0, 0, {0, 1}, {0, 0}},
        {"a group across the thirds",
         {item(1, 100, 50, 10, 8), item(1, 160, 50, 10, 8), item(2, 290, 20, 10, 8)},
         0,
         0,
         {0, 0, 2},
         {160, 160, 320}},
        {"in place", {item(1, 100, 50, 10, 8), item(1, 160, 50, 10, 8)}, 0, 1, {0, 0}, {155, 155}},
        {"dense", {item(1, 10, 20, 10, 8), item(1, 15, 20, 10, 8)}, 1, 0, {0, 1}, {160, 160}},
    };
    for (const Case &c : cases) {
        // The call writes root and anchor into the items, so it works on a copy of the constant
        // table.
        std::vector<WsUiGroupItem> items = c.items;
        ws_ui_group_assign(items.data(), int(items.size()), 320, c.dense, c.in_place);
        for (size_t i = 0; i < items.size(); ++i) {
            EXPECT_EQ(items[i].root, c.roots[i]) << c.name << " item " << i;
            EXPECT_EQ(items[i].anchor, c.anchors[i]) << c.name << " item " << i;
        }
    }
    // 6x + 3w against 2W and 4W; the boundaries themselves anchor at the centre.
    EXPECT_EQ(ws_ui_anchor_for_bounds(99, 15, 320), 0);  // 639
    EXPECT_EQ(ws_ui_anchor_for_bounds(100, 14, 320), 160);  // 642
    EXPECT_EQ(ws_ui_anchor_for_bounds(206, 14, 320), 160);  // 1278
    EXPECT_EQ(ws_ui_anchor_for_bounds(206, 16, 320), 320);  // 1284
}

// ---- split screen ----

TEST_F(WsPrepass, ASharedElementIsDrawnOnceInEachHalf) {
    // This test reads pixels, so it needs the software backend; the recording one would leave VRAM
    // untouched.
    gr_set_backend(GPU_RENDERER_SOFTWARE);
    gpu_ws_set_netplay_local_viewport(1, 0);
    split_recent_left_age = split_recent_right_age = 0;
    OrderingTable ot;
    ot.add();
    ot.add(flat_rect(150, 100, 20, 10, 0x0000FFu));  // across the centre line
    send_list(ot.first());
    ASSERT_EQ(ws_ui_prepass_count, 1);
    EXPECT_EQ(ws_ui_prepass[0].shared, 1);
    const u16 *v = gpu_get_vram();
    const u16 red = 0x1F;
    // Row 105 runs through the middle of the rectangle. VRAM lines are 1024 pixels long, and the
    // mask removes bit 15, which is not part of the colour.
    auto pixel = [&](int x) { return v[105 * 1024 + x] & 0x7FFF; };
    // The element is centred on x 160, and its copies are centred on 80 and 240, the middles of
    // the two halves. The original place must stay empty.
    EXPECT_EQ(pixel(80), red);
    EXPECT_EQ(pixel(240), red);
    EXPECT_NE(pixel(160), red);
    EXPECT_EQ(ws_shared_ui_copy, -1);
}

}  // namespace widescreen_prepass_test
