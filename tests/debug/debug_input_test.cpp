// The debug server's pad overrides and input routes, each getter call
// standing for one frame, and its host commands over a lent host table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "debug_reply_fields.h"
#include "debug_server.h"

namespace debug_input_test {

u64 s_frame = 0;
std::vector<std::string> s_pushed;

class DebugInputTest : public testing::Test {
protected:
    void SetUp() override {
        s_frame = 100;
        debug_server_set_frame_counter(&s_frame);
        debug_run("{\"cmd\":\"clear_input\",\"id\":1}");
        debug_run("{\"cmd\":\"input_route_clear\",\"id\":1}");
        s_pushed.clear();
    }
    void TearDown() override {
        debug_server_set_host_control(nullptr);
        debug_server_set_frame_counter(nullptr);
    }

    // The port's words over frames calls of its getter.
    static std::vector<int> frames_of(int frames, int port = 1) {
        std::vector<int> words;
        for (int i = 0; i < frames; ++i) {
            words.push_back(port == 2 ? debug_server_get_input_override_port2() : debug_server_get_input_override());
            ++s_frame;
        }
        return words;
    }
};

TEST_F(DebugInputTest, TimedPressLastsItsFramesThenEnds) {
    EXPECT_EQ(debug_run("{\"cmd\":\"press\",\"id\":4,\"buttons\":\"0xFFBF\"}"), "{\"id\":4,\"ok\":true}\n");
    EXPECT_EQ(debug_server_input_override_active(), 1);
    EXPECT_EQ(frames_of(4), (std::vector<int>{0xFFBF, 0xFFBF, -1, -1}));
    EXPECT_EQ(debug_server_input_override_active(), 0);
    // Frames 0 holds until cleared.
    debug_run("{\"cmd\":\"press\",\"id\":5,\"buttons\":65534,\"frames\":0}");
    EXPECT_EQ(frames_of(3), (std::vector<int>{0xFFFE, 0xFFFE, 0xFFFE}));
    EXPECT_EQ(debug_server_get_axis_override(nullptr), 0);

    debug_run("{\"cmd\":\"press\",\"id\":6,\"buttons\":65535,\"lx\":300}");
    u32 axes = 0;
    ASSERT_EQ(debug_server_get_axis_override(&axes), 1);
    EXPECT_EQ(axes, 0x808080FFu);
    EXPECT_NE(debug_run("{\"cmd\":\"pad_status\",\"id\":7}").find("\"override_axes\":[255,128,128,128],"
                                                                   "\"override_axes_valid\":true"),
              std::string::npos);
}

TEST_F(DebugInputTest, HeldWordsReadAsHexOnEitherPort) {
    for (const char *buttons : {"65471", "\"FFBF\"", "\"0xffbf\""}) {
        debug_run(std::string("{\"cmd\":\"set_input\",\"id\":1,\"buttons\":") + buttons + "}");
        EXPECT_EQ(frames_of(2), (std::vector<int>{0xFFBF, 0xFFBF})) << buttons;
    }
    debug_run("{\"cmd\":\"set_input\",\"id\":2,\"buttons\":\"1FFBF\"}");
    debug_run("{\"cmd\":\"set_input\",\"id\":3,\"buttons\":\"1FFBF\",\"port\":2}");
    EXPECT_EQ(frames_of(1), std::vector<int>{0x1FFBF});
    EXPECT_EQ(frames_of(1, 2), std::vector<int>{0xFFBF});
    // Clearing port 2 keeps port 1's word.
    EXPECT_EQ(debug_run("{\"cmd\":\"clear_input\",\"id\":4,\"port\":2}"), "{\"id\":4,\"ok\":true}\n");
    EXPECT_EQ(frames_of(1, 2), std::vector<int>{-1});
    EXPECT_EQ(frames_of(1), std::vector<int>{0x1FFBF});
    // A word with the top bit set is no override.
    debug_run("{\"cmd\":\"set_input\",\"id\":5,\"buttons\":\"FFFFFFFF\"}");
    EXPECT_EQ(debug_server_input_override_active(), 0);

    debug_run("{\"cmd\":\"set_input\",\"id\":6,\"layer\":\"host\",\"buttons\":\"FFEF\",\"rx\":7,\"lt\":999}");
    u16 host_buttons = 0;
    u8 axes[4] = {}, lt = 0, rt = 9;
    ASSERT_EQ(debug_server_get_host_pad(&host_buttons, axes, &lt, &rt), 1);
    EXPECT_EQ(host_buttons, 0xFFEF);
    EXPECT_EQ(std::vector<u8>(axes, axes + 4), (std::vector<u8>{0x80, 0x80, 7, 0x80}));
    EXPECT_EQ(lt, 255);
    EXPECT_EQ(rt, 0);
    EXPECT_EQ(debug_server_input_override_active(), 1) << "the host layer counts";
    debug_run("{\"cmd\":\"clear_input\",\"id\":7,\"port\":1}");
    EXPECT_EQ(debug_server_get_host_pad(nullptr, nullptr, nullptr, nullptr), 0);
}

TEST_F(DebugInputTest, OverrideArgumentsAreChecked) {
    struct Case {
        const char *request;
        const char *error;
    };
    const Case cases[] = {
        {"{\"cmd\":\"press\",\"id\":1,\"buttons\":1,\"connected\":2}", "connected must be -1 (automatic), 0, or 1"},
        {"{\"cmd\":\"press\",\"id\":1}", "missing buttons"},
        {"{\"cmd\":\"press\",\"id\":1,\"buttons\":1,\"pad_type\":3}", "pad_type must be -1 (automatic), 0, 1, or 2"},
        {"{\"cmd\":\"set_input\",\"id\":1,\"connected\":-2,\"layer\":\"host\"}", "connected must be -1 (automatic), 0, or 1"},
        {"{\"cmd\":\"set_input\",\"id\":1,\"pad_type\":1}", "missing buttons"},
        {"{\"cmd\":\"set_input\",\"id\":1,\"buttons\":\"FFFF\",\"pad_type\":-2}", "pad_type must be -1 (automatic), 0, 1, or 2"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(debug_run(c.request), std::string("{\"id\":1,\"ok\":false,\"error\":\"") + c.error + "\"}\n") << c.request;
    EXPECT_EQ(debug_server_input_override_active(), 0) << "a refused request changes nothing";
    EXPECT_EQ(debug_server_get_pad_type_override(), -1);
    debug_run("{\"cmd\":\"press\",\"id\":2,\"buttons\":1,\"pad_type\":2,\"connected\":0}");
    EXPECT_EQ(debug_server_get_pad_type_override(), 2);
    EXPECT_EQ(debug_server_get_pad_connected_override(0), 0);
    EXPECT_EQ(debug_server_get_pad_connected_override(1), -1);
    EXPECT_EQ(debug_server_get_pad_connected_override(2), -1);
}

TEST_F(DebugInputTest, RoutePlaysItsStepsThenStops) {
    debug_run("{\"cmd\":\"set_input\",\"id\":1,\"buttons\":\"FFFE\"}");
    EXPECT_EQ(debug_run("{\"cmd\":\"input_route_append\",\"id\":2,\"frames\":3,\"buttons\":65519}"),
              "{\"id\":2,\"ok\":true,\"steps\":1}\n\n");
    debug_run("{\"cmd\":\"input_route_append\",\"id\":3,\"frames\":1,\"buttons\":65535}");
    EXPECT_EQ(debug_run("{\"cmd\":\"input_route_start\",\"id\":4}"),
              "{\"id\":4,\"ok\":true,\"steps\":2,\"port\":1,\"waiting_for_load\":false,\"start_frame\":100}\n\n");
    EXPECT_EQ(debug_run("{\"cmd\":\"input_route_append\",\"id\":5,\"frames\":1,\"buttons\":1}"),
              "{\"id\":5,\"ok\":false,\"error\":\"input route is active\"}\n");
    // Starting cleared the held word, so none follows the route.
    EXPECT_EQ(frames_of(6), (std::vector<int>{0xFFEF, 0xFFEF, 0xFFEF, 0xFFFF, -1, -1}));
    EXPECT_EQ(debug_run("{\"cmd\":\"input_route_status\",\"id\":6}"),
              "{\"id\":6,\"ok\":true,\"active\":false,\"steps\":2,\"port\":1,\"waiting_for_load\":false,\"index\":2,"
              "\"remaining\":0}\n\n");

    // Replayed on port 2 from a later frame: nothing before it, port 1 untouched.
    EXPECT_EQ(debug_run("{\"cmd\":\"input_route_start\",\"id\":7,\"port\":2,\"at_frame\":108}"),
              "{\"id\":7,\"ok\":true,\"steps\":2,\"port\":2,\"waiting_for_load\":false,\"start_frame\":108}\n\n");
    EXPECT_EQ(debug_server_input_override_active(), 0);
    EXPECT_EQ(frames_of(3, 2), (std::vector<int>{-1, -1, 0xFFEF}));
    // An at_frame already passed starts at once and reports the current frame.
    EXPECT_EQ(debug_run("{\"cmd\":\"input_route_start\",\"id\":8,\"at_frame\":5}"),
              "{\"id\":8,\"ok\":true,\"steps\":2,\"port\":1,\"waiting_for_load\":false,\"start_frame\":109}\n\n");
    EXPECT_EQ(debug_run("{\"cmd\":\"input_route_stop\",\"id\":9}"), "{\"id\":9,\"ok\":true}\n");
    EXPECT_EQ(frames_of(1), std::vector<int>{-1});
}

TEST_F(DebugInputTest, RouteRequestsAreRefusedInOrder) {
    const auto error = [](const std::string &request) {
        const std::string reply = debug_run(request);
        const std::size_t at = reply.find("\"error\":\"");
        return at == std::string::npos ? reply : reply.substr(at + 9, reply.find('"', at + 9) - at - 9);
    };
    EXPECT_EQ(error("{\"cmd\":\"input_route_start\",\"id\":1}"), "input route is empty");
    EXPECT_EQ(error("{\"cmd\":\"input_route_append\",\"id\":1,\"frames\":0,\"buttons\":70000}"), "frames must be positive");
    EXPECT_EQ(error("{\"cmd\":\"input_route_append\",\"id\":1,\"frames\":1,\"buttons\":65536}"),
              "buttons must be a 16-bit pad word");
    EXPECT_EQ(error("{\"cmd\":\"input_route_append\",\"id\":1,\"frames\":1,\"buttons\":-1}"),
              "buttons must be a 16-bit pad word");
    for (int i = 0; i < 4096; ++i) debug_run("{\"cmd\":\"input_route_append\",\"id\":1,\"frames\":1,\"buttons\":1}");
    EXPECT_EQ(error("{\"cmd\":\"input_route_append\",\"id\":1,\"frames\":1,\"buttons\":1}"), "input route is full");
    EXPECT_EQ(reply_values(debug_run("{\"cmd\":\"input_route_status\",\"id\":1}"), "steps"), "4096 ");
    EXPECT_EQ(error("{\"cmd\":\"input_route_start\",\"id\":1,\"port\":3}"), "port must be 1 or 2");
    for (const char *start : {"\"after_load\":1,\"at_frame\":10", "\"after_load\":2"})
        EXPECT_EQ(error(std::string("{\"cmd\":\"input_route_start\",\"id\":1,") + start + "}"),
                  "after_load must be 0 or 1 and cannot combine with at_frame")
            << start;
    EXPECT_EQ(reply_values(debug_run("{\"cmd\":\"input_route_status\",\"id\":1}"), "active"), "false ");
}

TEST_F(DebugInputTest, AfterLoadRouteWaitsForTheLoadNotice) {
    debug_run("{\"cmd\":\"input_route_append\",\"id\":1,\"frames\":2,\"buttons\":65533}");
    EXPECT_EQ(debug_run("{\"cmd\":\"input_route_start\",\"id\":2,\"after_load\":1}"),
              "{\"id\":2,\"ok\":true,\"steps\":1,\"port\":1,\"waiting_for_load\":true,\"start_frame\":0}\n\n");
    EXPECT_EQ(frames_of(3), (std::vector<int>{-1, -1, -1}));
    EXPECT_EQ(debug_server_note_savestate_loaded(), 0);
    EXPECT_EQ(frames_of(3), (std::vector<int>{0xFFFD, 0xFFFD, -1}));
    EXPECT_EQ(debug_server_note_savestate_loaded(), 0);
    EXPECT_EQ(frames_of(1), std::vector<int>{-1}) << "a finished route does not restart on a later load";
}

TEST_F(DebugInputTest, HostCommandsGoThroughTheLentTable) {
    EXPECT_EQ(debug_run("{\"cmd\":\"host_key\",\"id\":1,\"name\":\"Down\"}"), "{\"id\":1,\"ok\":false}\n")
        << "nothing lent";
    DebugHostControl host{};
    host.push_key = [](const char *name, int down, u16 mod) {
        s_pushed.push_back(std::string(name) + ":" + std::to_string(down) + ":" + std::to_string(mod));
        return std::string(name) == "Down" || (std::string(name) == "Up" && down == 1) ? 1 : 0;
    };
    host.pause_push = [](const char *name) {
        s_pushed.push_back(std::string("push ") + name);
        return s_pushed.size() < 3 ? 1 : 0;
    };
    host.pause_depth = [] { return static_cast<int>(s_pushed.size()); };
    host.menu_host_json = [](char *buffer, std::size_t size) {
        return std::snprintf(buffer, size, "\"provider\":\"builtin\"");
    };
    debug_server_set_host_control(&host);
    EXPECT_EQ(debug_run("{\"cmd\":\"host_key\",\"id\":2,\"name\":\"Down\",\"mod\":1}"), "{\"id\":2,\"ok\":true}\n");
    EXPECT_EQ(debug_run("{\"cmd\":\"host_key\",\"id\":3,\"name\":\"Down\",\"down\":0}"), "{\"id\":3,\"ok\":true}\n");
    EXPECT_EQ(debug_run("{\"cmd\":\"host_key\",\"id\":4,\"name\":\"Nope\"}"), "{\"id\":4,\"ok\":false}\n");
    EXPECT_EQ(debug_run("{\"cmd\":\"host_key\",\"id\":5,\"name\":\"Up\"}"), "{\"id\":5,\"ok\":false}\n")
        << "the release failed";
    EXPECT_EQ(s_pushed, (std::vector<std::string>{"Down:1:1", "Down:0:1", "Down:0:0", "Nope:1:0", "Up:1:0", "Up:0:0"}));
    EXPECT_EQ(debug_run("{\"cmd\":\"host_button\",\"id\":6,\"name\":\"south\"}"), "{\"id\":6,\"ok\":false}\n");

    s_pushed.clear();
    EXPECT_EQ(debug_run("{\"cmd\":\"host_pause\",\"id\":7,\"on\":1}"), "{\"id\":7,\"ok\":true,\"depth\":1}\n");
    EXPECT_EQ(debug_run("{\"cmd\":\"host_pause\",\"id\":8,\"on\":1}"), "{\"id\":8,\"ok\":true,\"depth\":2}\n");
    EXPECT_EQ(debug_run("{\"cmd\":\"host_pause\",\"id\":9,\"on\":1}"), "{\"id\":9,\"ok\":false,\"depth\":3}\n");
    EXPECT_EQ(s_pushed.front(), "push debug");
    EXPECT_EQ(debug_run("{\"cmd\":\"menu_host\",\"id\":10}"), "{\"id\":10,\"ok\":true,\"provider\":\"builtin\"}\n");

    for (const auto &[key, state] : std::vector<std::pair<int, std::string>>{
             {5, "unavailable (debug tools not built)"}, {111, "unavailable (debug tools not built)"}, {50, ""}})
        EXPECT_EQ(debug_run("{\"cmd\":\"debug_key\",\"id\":11,\"key\":" + std::to_string(key) + "}"),
                  "{\"id\":11,\"ok\":false,\"state\":\"" + state + "\"}\n")
            << key;
}

}  // namespace debug_input_test
