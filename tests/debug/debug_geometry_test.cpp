// The GTE, precise-geometry and correction commands in process, over the
// geometry layer's real switches and rings.
#include <gtest/gtest.h>

#include <string>

#include "cpu_state.h"
#include "debug_reply_fields.h"
#include "gpu.h"
#include "gpu_services.h"
#include "gte_precision.h"
#include "pgxp.h"

namespace debug_geometry_test {

TEST(DebugGeometry, PgxpSwitchesAndTheTolerancesForms) {
    gte_geometry_correction_set(0);
    gpu_texture_correction_set(1);
    debug_run("{\"cmd\":\"pgxp\",\"id\":1,\"geometry\":1}");
    EXPECT_EQ(gte_geometry_correction_enabled(), 1);
    EXPECT_EQ(gpu_texture_correction_enabled(), 1) << "texture correction stays as it was";
    debug_run("{\"cmd\":\"pgxp\",\"id\":1,\"texture\":0}");
    EXPECT_EQ(gpu_texture_correction_enabled(), 0);
    EXPECT_EQ(gte_geometry_correction_enabled(), 1);

    struct Case {
        const char *fields;
        const char *tolerance;
    };
    const Case cases[] = {
        {"\"tolerance\":\"0.5\"", "0.500"}, {"\"tolerance\":true", "0.500"}, {"\"tolerance\": 0.25", "0.250"},
        {"\"tolerance\":{\"a\":1}", "0.250"}, {"\"tolerance\":-1", "-1.000"}, {"\"tolerance\":\".75\"", "0.750"},
    };
    pgxp_set_tolerance(0.125f);
    for (const Case &c : cases) {
        const std::string reply = debug_run(std::string("{\"cmd\":\"pgxp\",\"id\":2,") + c.fields + "}");
        EXPECT_EQ(reply_values(reply, "tolerance"), std::string(c.tolerance) + " ") << c.fields << " " << reply;
    }
    const std::string culled = debug_run("{\"cmd\":\"pgxp\",\"id\":3,\"culling\":1,\"cpu_mode\":0}");
    EXPECT_EQ(reply_values(culled, "culling"), "1 ") << culled;
    EXPECT_NE(culled.find(",\"depth_buffer\":0,\"depth_tris\":0,\"depth_clears\":0,\"seam_tris\":0,\"depth_clear_reasons\":"
                          "{\"config\":0,\"area\":0,\"fill\":0,\"threshold\":0,\"present\":0}}\n"),
              std::string::npos)
        << "no renderer lent: zeros" << culled;
    debug_run("{\"cmd\":\"pgxp\",\"id\":4,\"culling\":0,\"geometry\":0,\"texture\":0}");
    pgxp_set_tolerance(0.5f);

    const std::string correction = debug_run("{\"cmd\":\"geom_correction\",\"id\":5}");
    EXPECT_EQ(correction.rfind("{\"id\":5,\"ok\":true,\"geometry_correction\":0,\"texture_correction\":0,", 0), 0u)
        << correction;
    EXPECT_NE(correction.find(",\"culling\":0,\"lookups\":"), std::string::npos) << correction;
    EXPECT_NE(correction.find(",\"word\":{\"lookups\":"), std::string::npos) << correction;
}

TEST(DebugGeometry, ShadowSlotsEndAtTheFirstKeyWithoutOne) {
    const std::string gpr = debug_run("{\"cmd\":\"pgxp_shadow\",\"id\":1,\"space\":\"gpr\",\"index\":30,\"count\":10}");
    EXPECT_EQ(reply_values(gpr, "key"), "\"0x0000001E\" \"0x0000001F\" \"0x00000020\" \"0x00000021\" ") << gpr;
    const std::string gte = debug_run("{\"cmd\":\"pgxp_shadow\",\"id\":2,\"space\":\"gte\",\"index\":31,\"count\":5}");
    EXPECT_EQ(reply_values(gte, "key"), "\"0x0000001F\" ") << gte;
    const std::string none = debug_run("{\"cmd\":\"pgxp_shadow\",\"id\":3,\"addr\":\"0x1F900000\",\"count\":3}");
    EXPECT_EQ(none, "{\"id\":3,\"ok\":true,\"slots\":[]}\n") << "no shadow behind an unmapped address";
}

TEST(DebugGeometry, TriangleRingFiltersByFramePassAndBox) {
    GpuPreciseTriangleRecord *ring = nullptr;
    u32 capacity = 0;
    const u64 before = pgxp_tri_ring(&ring, &capacity);
    struct Tri {
        u32 frame;
        s16 x;
    };
    const Tri tris[] = {{7, 10}, {7, 500}, {8, 50}, {7, -300}};
    for (const Tri &t : tris) {
        GpuPreciseTriangleRecord record{};
        record.frame = t.frame;
        record.opcode = 0x20;
        record.source_addr = 0x80100000u;
        for (auto &v : record.vertex) v.raw_x = t.x, v.raw_y = 20, v.word = 0x00140000u | u16(t.x);
        record.vertex[2].raw_x = s16(t.x + 1);
        pgxp_note_triangle_detail(&record);
    }
    const auto seqs = [](const std::string &fields) {
        return reply_values(debug_run("{\"cmd\":\"pgxp_tri_ring\",\"id\":1" + fields + "}"), "seq");
    };
    const auto at = [&](int k) { return std::to_string(before + u64(k)); };
    EXPECT_EQ(seqs(",\"count\":4"), at(0) + " " + at(1) + " " + at(2) + " " + at(3) + " ");
    EXPECT_EQ(seqs(",\"frame\":7,\"x0\":0,\"y0\":0,\"x1\":100,\"y1\":100"), at(0) + " ");
    EXPECT_EQ(seqs(",\"frame\":7,\"count\":2"), at(1) + " " + at(3) + " ") << "newest two, oldest first";
    EXPECT_EQ(seqs(",\"frame\":7,\"pass\":1"), "");
    const std::string one = debug_run("{\"cmd\":\"pgxp_tri_ring\",\"id\":2,\"count\":1}");
    EXPECT_NE(one.find("\"count\":1,\"tris\":[{\"seq\":" + at(3) +
                       ",\"f\":7,\"a\":\"0x80100000\",\"op\":\"0x20\",\"pass\":0,\"v\":[[0,\"0x0014FED4\",-300,20,0,0,0,0],"),
              std::string::npos)
        << one;
}

TEST(DebugGeometry, StoreAndMissRingsSelectTheirWindow) {
    PGXPStoreRecord *stores = nullptr;
    u32 capacity = 0;
    pgxp_store_ring(&stores, &capacity);
    if (capacity == 0)
        EXPECT_EQ(reply_error(debug_run("{\"cmd\":\"pgxp_store_ring\",\"id\":1}")),
                  "pgxp store ring not allocated (engine never armed)");
    pgxp_set_enabled(1);
    const u64 before = pgxp_store_ring(&stores, &capacity);
    for (u32 k = 0; k < 3; ++k) psx_pgxp_store(nullptr, 0x2Bu << 26, 0x80001000u + 4 * k, 0x100 + k);
    pgxp_set_enabled(0);
    EXPECT_EQ(pgxp_store_ring(nullptr, nullptr), before + 3);
    const auto addresses = [](const std::string &fields) {
        return reply_values(debug_run("{\"cmd\":\"pgxp_store_ring\",\"id\":2" + fields + "}"), "a");
    };
    EXPECT_EQ(addresses(",\"addr_lo\":\"0x80001000\",\"addr_hi\":\"0x80001000\""), "");
    EXPECT_EQ(addresses(",\"addr_lo\":\"0x80001004\",\"addr_hi\":\"80001010\""), "\"0x80001004\" \"0x80001008\" ");
    EXPECT_EQ(addresses(",\"addr_lo\":\"0x80001000\",\"addr_hi\":\"0x80001008\""), "\"0x80001000\" \"0x80001004\" ")
        << "the upper bound is exclusive";
    EXPECT_EQ(addresses(",\"addr_lo\":\"0x80001000\",\"addr_hi\":\"0x80001008\",\"count\":1"), "\"0x80001004\" ");

    const std::string none = debug_run("{\"cmd\":\"pgxp_miss_ring\",\"id\":3,\"count\":-1}");
    EXPECT_EQ(none.rfind("{\"id\":3,\"ok\":true,\"total\":", 0), 0u) << none;
    EXPECT_NE(none.find(",\"entries\":[]}"), std::string::npos) << none;
}

TEST(DebugGeometry, NclipStatsAnswerBeforeTheReset) {
    const int was = gte_nclip_exact_enabled();
    gte_nclip_exact_sign(5, 0x80012340u);
    gte_nclip_exact_sign(-5, 0x80012340u);
    const std::string first =
        debug_run("{\"cmd\":\"nclip_stats\",\"id\":1,\"reset\":1,\"exact\":" + std::to_string(!was) + "}");
    EXPECT_EQ(reply_values(first, "exact"), std::to_string(was) + " ") << "the switch is shown as it was";
    EXPECT_NE(first.find(",\"sites\":[[\"0x80012340\",2,0,2,"), std::string::npos) << first;
    const std::string second = debug_run("{\"cmd\":\"nclip_stats\",\"id\":2,\"exact\":" + std::to_string(was) + "}");
    EXPECT_EQ(reply_values(second, "exact"), std::to_string(!was) + " ");
    EXPECT_NE(second.find(",\"funcs\":[],\"sites\":[]}"), std::string::npos) << second;
    EXPECT_EQ(reply_values(first, "hits"), reply_values(second, "hits"));
    EXPECT_EQ(gte_nclip_exact_enabled(), was);
}

TEST(DebugGeometry, GteRegistersNeedAContextAndTheRingsAnswerEmpty) {
    CPUState *saved = debug_cpu_ptr;
    debug_server_set_cpu(nullptr);
    EXPECT_EQ(reply_error(debug_run("{\"cmd\":\"gte_state\",\"id\":1}")), "no cpu");
    CPUState cpu{};
    cpu.cop2_ctrl[31] = 0x80000000u;
    cpu.cop2_data[0] = 0x00100020u;
    debug_cpu_ptr = &cpu;
    const std::string state = debug_run("{\"cmd\":\"gte_state\",\"id\":2}");
    debug_server_set_cpu(saved);
    EXPECT_NE(state.find(",\"0x80000000\"],\"gte_data\":[\"0x00100020\","), std::string::npos) << state;
    EXPECT_EQ(reply_values(state, "gte_exec"), "0 ");

    struct Case {
        const char *request;
        const char *reply;
    };
    const Case cases[] = {
        {"{\"cmd\":\"gte_ring_dump\",\"id\":3,\"count\":99999}", "{\"id\":3,\"ok\":true,\"total\":0,\"emitted\":0,\"entries\":[]}\n"},
        {"{\"cmd\":\"gte_intpl_dump\",\"id\":4,\"offset\":-5}",
         "{\"id\":4,\"ok\":true,\"total\":0,\"emitted\":0,\"offset\":0,\"entries\":[]}\n"},
        {"{\"cmd\":\"gte_latch_dump\",\"id\":5}", "{\"id\":5,\"ok\":true,\"latch_total\":0,\"emitted\":0,\"entries\":[]}\n"},
        {"{\"cmd\":\"gte_frame_stats\",\"id\":6,\"frames\":0}", "{\"id\":6,\"ok\":true,\"emitted\":0,\"frames\":[]}\n"},
    };
    for (const Case &c : cases) EXPECT_EQ(debug_run(c.request), c.reply) << c.request;
}

}  // namespace debug_geometry_test
