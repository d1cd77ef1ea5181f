// The phase sampler's ring and hot tables, fed samples directly under a
// clock of the test's own; its seconds lie half a ring away from the wall
// clock's, so a sampler thread running beside would not touch them.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "debug_reply_fields.h"
#include "debug_server_commands.h"

namespace debug_phase_test {

u64 g_now_ms = 0;

class DebugPhaseTest : public testing::Test {
protected:
    void SetUp() override {
        const u64 wall = static_cast<u64>(std::chrono::duration_cast<std::chrono::seconds>(
                                              std::chrono::system_clock::now().time_since_epoch())
                                              .count());
        g_now_ms = (wall + 32) * 1000 + 500;
        debug_phase_set_clock([] { return g_now_ms; });
    }
    void TearDown() override { debug_phase_set_clock(nullptr); }
    u64 second(int back) const { return g_now_ms / 1000 - static_cast<u64>(back); }
};

unsigned long long number(const std::string &reply, const std::string &key) {
    return std::stoull(reply_values(reply, key));
}

TEST_F(DebugPhaseTest, ProfileAddsCompleteSecondsOfTheWindow) {
    for (int i = 0; i < 3; ++i) debug_phase_sample(1, 0, 0, i == 0, second(1));
    debug_phase_sample(2, 0, 0, 0, second(1));
    debug_phase_sample(7, 0, 0, 0, second(1));
    debug_phase_sample(4, 0, 0, 0, second(2));
    debug_phase_sample(4, 0, 0, 0, second(2));
    for (int i = 0; i < 5; ++i) debug_phase_sample(1, 0, 0, 0, second(0));  // still filling: left out
    debug_phase_sample(1, 0, 0, 0, second(64 + 3));  // overwritten since: its slot holds another second
    const std::string one = debug_run("{\"cmd\":\"phase_profile\",\"id\":1,\"window\":1}");
    EXPECT_EQ(one.rfind("{\"id\":1,\"ok\":true,\"window_s\":1,\"samples\":5,\"interp_samples\":3,\"interp_share\":0.6000,"
                        "\"native_samples\":1,\"native_share\":0.2000,\"static_samples\":0,\"static_share\":0.0000,"
                        "\"gpu_samples\":0,\"gpu_share\":0.0000,\"other_samples\":1,\"other_share\":0.2000,"
                        "\"exc_samples\":1,\"exc_share\":0.2000,",
                        0),
              0u)
        << one;
    const std::string three = debug_run("{\"cmd\":\"phase_profile\",\"id\":2,\"window\":3}");
    EXPECT_EQ(number(three, "samples"), 7u) << three;
    EXPECT_EQ(number(three, "gpu_samples"), 2u);
    EXPECT_GE(number(three, "samples_total"), 13u);
    struct Case {
        int window;
        const char *shown;
    };
    for (const Case c : {Case{100, "62 "}, Case{0, "1 "}, Case{-4, "1 "}, Case{62, "62 "}})
        EXPECT_EQ(reply_values(debug_run("{\"cmd\":\"phase_profile\",\"id\":3,\"window\":" + std::to_string(c.window) + "}"),
                               "window_s"),
                  c.shown)
            << c.window;
    g_now_ms += 1000 * 4;  // the seconds above are still in the ring's window
    EXPECT_EQ(number(debug_run("{\"cmd\":\"phase_profile\",\"id\":4,\"window\":6}"), "samples"), 12u);
}

TEST_F(DebugPhaseTest, HotTableProbesSixteenSlotsThenDrops) {
    const auto drops = [] { return number(debug_run("{\"cmd\":\"phase_hot\",\"id\":1,\"set\":\"static\"}"), "hash_drops"); };
    const unsigned long long before = drops();
    // Addresses 0x4000 apart start their probe at the same slot.
    for (u32 k = 0; k < 17; ++k)
        for (u32 n = 0; n <= k; ++n) debug_phase_sample(3, 0, 0x80400000u + k * 0x4000u, 0, second(1));
    EXPECT_EQ(drops(), before + 17) << "the 17th address's 17 samples find no slot";
    const std::string hot = debug_run("{\"cmd\":\"phase_hot\",\"id\":2,\"set\":\"s\",\"top\":2}");
    EXPECT_NE(hot.find("\"top\":[{\"addr\":\"0x8043C000\",\"samples\":16,"), std::string::npos) << hot;
    EXPECT_NE(hot.find("{\"addr\":\"0x80438000\",\"samples\":15,"), std::string::npos) << hot;
    const std::string native = debug_run("{\"cmd\":\"phase_hot\",\"id\":3}");
    EXPECT_EQ(native.rfind("{\"id\":3,\"ok\":true,\"set\":\"native\",", 0), 0u) << native;
    EXPECT_EQ(native.find("0x8043C000"), std::string::npos) << "the sets are apart";
}

}  // namespace debug_phase_test
