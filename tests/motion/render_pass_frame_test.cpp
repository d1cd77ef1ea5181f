// The render-pass frame rate: what activation asks of the host, which frame
// requests run passes, and how the blend follows the pass status. Passes run
// as real transactions over a reset machine against a renderer fake.
#include "render_pass_frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mod_host_services.h"
#include "psx_ports.h"
#include "state_test_util.h"

namespace render_pass_frame_test {

// Holds what the renderer and host callbacks record together with the answers they give. SetUp
// replaces the whole object, so no call leaks from one test into the next.
struct Fake {
    int unavailable = 0;
    // -1 means that pass_set_flip_shown was not called, which keeps it apart from a call with flag
    // 0.
    int flip = -1;
    u32 plan_count = 0, plan_offset = 0;
    std::vector<int> ended_phases;
    std::vector<std::string> host;  // the host setters' calls in order
    std::vector<int> drawn_alphas;
    int rate_ok = 1;
};
// The callbacks capture nothing, so they can reach their state only through a global.
Fake g_fake;

const RenderPassRenderer kRenderer = [] {
    RenderPassRenderer r{};
    r.pass_unavailable = [] { return g_fake.unavailable; };
    r.pass_begin = [](int, int, int, int, int, int, int) { return 1; };
    r.pass_end = [](int phase, int) { g_fake.ended_phases.push_back(phase); };
    // Plans the same quarter steps of 65536 whatever the count: 16384, 32768 and 49152, cut to the
    // capacity. A request with period 2 therefore still runs three passes, because the plan and
    // not the period sets the number.
    r.pass_plan = [](int count, int offset, s32 *phases, int capacity, u32 *candidates) {
        g_fake.plan_count = u32(count);
        g_fake.plan_offset = u32(offset);
        const int n = std::min(3, capacity);
        for (int i = 0; i < n; ++i) phases[i] = 16384 * (i + 1);
        *candidates = u32(n);
        return n;
    };
    r.pass_set_flip_shown = [](int flag) {
        g_fake.flip = flag;
        return 1;
    };
    return r;
}();

int record_draw(CPUState *, void *, int alpha) {
    g_fake.drawn_alphas.push_back(alpha);
    return 1;
}

class RenderPassFrameTest : public testing::Test {
protected:
    void SetUp() override {
        state_machine_reset();
        g_fake = Fake{};
        // This is a copy, taken before the reference below starts to overwrite the shared table.
        // TearDown needs it to put the table back.
        saved = mod_host_services();
        ModHostServices &s = mod_host_services();
        // The call is logged before it is judged, so a refused rate still shows up in the log. 0
        // and 60 to 1000 are accepted, while 30 is answered with 0.
        s.psx_mod_set_frame_interpolation = [](u32 rate) {
            g_fake.host.push_back("rate " + std::to_string(rate));
            return g_fake.rate_ok && (rate == 0 || (rate >= 60 && rate <= 1000)) ? 1 : 0;
        };
        s.psx_mod_set_frame_interpolation_blend = [](u32 blend) {
            g_fake.host.push_back("blend " + std::to_string(blend));
            return 1;
        };
        s.psx_mod_set_frame_interpolation_source = [](u32 source) {
            g_fake.host.push_back("source " + std::to_string(source));
            return 1;
        };
        render_pass_set_renderer(&kRenderer);
        render_pass_set_host_sources(nullptr);
        render_pass_reset_session();
        // Passes need an activated session. The log and the flip are cleared afterwards, so that a
        // test sees only the calls it causes itself.
        ASSERT_EQ(psx_mod_activate_render_pass_rate(nullptr, nullptr, nullptr, 0), 1);
        g_fake.host.clear();
        g_fake.flip = -1;
    }
    void TearDown() override {
        render_pass_set_renderer(nullptr);
        mod_host_services() = saved;
    }
    ModHostServices saved{};
};

TEST_F(RenderPassFrameTest, ActivationFollowsFlipsHoldsAndSetsTheRate) {
    EXPECT_EQ(psx_mod_activate_render_pass_rate(nullptr, "feature", "rate", 1), 1) << "no package: the display refresh";
    // The order is part of the check: source and blend are set before the rate.
    EXPECT_EQ(g_fake.host, (std::vector<std::string>{"source 1", "blend 2", "rate 0"}));
    EXPECT_EQ(g_fake.flip, 1);

    // A refused flip, or a refusal of the rate by the host, changes nothing before it.
    g_fake.host.clear();
    g_fake.flip = -1;
    // 2 is refused before the host or the renderer is called, so the log stays empty and the flip
    // keeps its -1.
    EXPECT_EQ(psx_mod_activate_render_pass_rate(nullptr, nullptr, nullptr, 2), 0);
    EXPECT_TRUE(g_fake.host.empty());
    EXPECT_EQ(g_fake.flip, -1);
}

// The number has to reach the end of the text: " 144" and "+90" are read, but "60 " and "12a" give
// 0. A value too large for u32 saturates instead of wrapping. No range is applied here, so 30
// comes back unchanged.
TEST(RenderPassRate, OptionValuesReadAsPresentRates) {
    const struct {
        const char *value;
        u32 rate;
    } cases[] = {
        {"display", 0},  {"x", 0},     {"12a", 0},   {"", 0},     {"120", 120},      {"30", 30},
        {" 144", 144},   {"+90", 90},  {"0", 0},     {"60 ", 0},  {"displayx", 0},   {"0x80", 0},
        {"99999999999999999999", 0xFFFFFFFFu},
    };
    for (const auto &c : cases) EXPECT_EQ(render_pass_rate_from_option(c.value), c.rate) << '"' << c.value << '"';
    EXPECT_EQ(render_pass_rate_from_option(nullptr), 0u);
}

TEST_F(RenderPassFrameTest, OnlyCompleteRequestsRunThePlannedPasses) {
    // The request starts with its own size, 20, and then the period and the offset that reach
    // pass_plan. The last two numbers are the width and height, and each refused row spoils one
    // condition of the complete one.
    struct Case {
        const char *name;
        VAVEreRenderPassFrame request;
        bool null_draw;
        int passes;
    } const cases[] = {
        {"complete", {20, 2, 1, 0, 0, 320, 240}, false, 3},
        {"struct_size 19", {19, 2, 1, 0, 0, 320, 240}, false, 0},
        {"period 0", {20, 0, 1, 0, 0, 320, 240}, false, 0},
        {"w 0", {20, 2, 1, 0, 0, 0, 240}, false, 0},
        {"h 0", {20, 2, 1, 0, 0, 320, 0}, false, 0},
        {"no draw", {20, 2, 1, 0, 0, 320, 240}, true, 0},
        {"plan refuses period 9", {20, 9, 0, 0, 0, 320, 240}, false, 0},
    };
    for (const Case &c : cases) {
        g_fake.drawn_alphas.clear();
        g_fake.ended_phases.clear();
        EXPECT_EQ(psx_mod_render_pass_frame(&g_state_cpu, &c.request, c.null_draw ? nullptr : record_draw, nullptr),
                  c.passes)
            << c.name;
        EXPECT_EQ(g_fake.drawn_alphas.size(), size_t(c.passes)) << c.name;
    }
    EXPECT_EQ(psx_mod_render_pass_frame(nullptr, &cases[0].request, record_draw, nullptr), 0);
    EXPECT_EQ(psx_mod_render_pass_frame(&g_state_cpu, nullptr, record_draw, nullptr), 0);

    // The vectors are still empty here, since the last case cleared them and drew nothing.
    psx_mod_render_pass_frame(&g_state_cpu, &cases[0].request, record_draw, nullptr);
    EXPECT_EQ(g_fake.plan_count, 2u);
    EXPECT_EQ(g_fake.plan_offset, 1u);
    EXPECT_EQ(g_fake.drawn_alphas, (std::vector<int>{16384, 32768, 49152})) << "each phase is the pass's alpha";
    // Each pass has to be ended with the phase it was drawn at, in the same order.
    EXPECT_EQ(g_fake.ended_phases, g_fake.drawn_alphas);
}

TEST_F(RenderPassFrameTest, BlendingCrossfadesWhilePassesAreRefusedOrDisabled) {
    // A size of 19 is refused, so no pass runs, yet the call still reads the pass status and
    // updates the blend.
    const VAVEreRenderPassFrame bad{19, 1, 0, 0, 0, 320, 240};
    struct Step {
        int status;
        std::vector<std::string> host;
    } const steps[] = {
        {0, {}},
        {2, {"blend 1"}},
        {3, {}},
        {6, {"blend 2"}},  // busy is no lasting reason
        {6, {}},
        {3, {"blend 1"}},
        {0, {"blend 2"}},
    };
    // The steps share one session and must stay in order, starting from the hold (blend 2) set by
    // SetUp. The host hears only of changes: 2 switches to blend 1, and 3 after it sends nothing.
    for (const Step &step : steps) {
        g_fake.unavailable = step.status;
        g_fake.host.clear();
        EXPECT_EQ(psx_mod_render_pass_frame(&g_state_cpu, &bad, record_draw, nullptr), 0);
        EXPECT_EQ(g_fake.host, step.host) << "status " << step.status;
    }
    // A new activation starts from hold again.
    g_fake.unavailable = 2;
    psx_mod_render_pass_frame(&g_state_cpu, &bad, record_draw, nullptr);
    ASSERT_EQ(psx_mod_activate_render_pass_rate(nullptr, nullptr, nullptr, 0), 1);
    g_fake.host.clear();
    // Status 2 was already in force before the activation. If activation kept the remembered
    // blend, this call would see no change and the host would stay on hold.
    psx_mod_render_pass_frame(&g_state_cpu, &bad, record_draw, nullptr);
    EXPECT_EQ(g_fake.host, (std::vector<std::string>{"blend 1"}));
}

}  // namespace render_pass_frame_test
