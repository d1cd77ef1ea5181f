/*
 * Checks how the launcher probes, searches and binds UDP ports, and how it reads and rewrites the
 * port of an endpoint string. HeldPorts keeps an inclusive range of ports taken until its scope
 * ends, so the blocks and the order of declarations decide which ports are free at each call. The
 * port numbers are fixed, so another program using one of them changes the results. The endpoint
 * tests work on strings alone and need no free port.
 */
#include "launcher_udp_port.h"

#include "net.h"
#include "udp_ports_test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using udp_test::HeldPorts;

TEST(UdpPort, ProbeSeesHeldPortsAndRejectsPortsOutOfRange) {
    EXPECT_EQ(launcher_udp_port_available(0), 0);
    EXPECT_EQ(launcher_udp_port_available(65536), 0);
    EXPECT_EQ(launcher_udp_port_available(-1), 0);
    EXPECT_EQ(launcher_udp_port_available(40111), 1);
    HeldPorts held(40111, 40111);
    EXPECT_EQ(launcher_udp_port_available(40111), 0);
}

TEST(UdpPort, FindFreePortStaysInItsWindow) {
    {
        // A window of 32 from 65530 would run to 65561, but the search ends at 65535, the last
        // valid port.
        HeldPorts held(65530, 65534);
        EXPECT_EQ(launcher_udp_find_free_port(65530, 32), 65535);
    }
    {
        HeldPorts held(65530, 65535);
        EXPECT_EQ(launcher_udp_find_free_port(65530, 32), -1);
    }
    // A window below 1 is 32 ports: the last one is still tried, the next not.
    HeldPorts held(40200, 40230);
    EXPECT_EQ(launcher_udp_find_free_port(40200, 0), 40231);
    EXPECT_EQ(launcher_udp_find_free_port(40200, -4), 40231);
    HeldPorts last(40231, 40231);
    EXPECT_EQ(launcher_udp_find_free_port(40200, 0), -1);
}

TEST(UdpPort, BaseOutOfRangeSearchesFromTheDefaultPort) {
    // A window of 1 tries the default alone, so the answer shows where the search began.
    EXPECT_EQ(launcher_udp_find_free_port(0, 1), 7777);
    EXPECT_EQ(launcher_udp_find_free_port(70000, 1), 7777);
    HeldPorts held(7777, 7777);
    EXPECT_EQ(launcher_udp_find_free_port(0, 1), -1);
    // With 7777 held, a window of 2 leaves 7778.
    EXPECT_EQ(launcher_udp_find_free_port(-3, 2), 7778);
}

TEST(UdpPort, GuestBindTakesTheFirstFreePortAboveTheDefault) {
    char buf[32];
    {
        HeldPorts held(7777, 7778);
        ASSERT_EQ(launcher_udp_prepare_guest_bind(buf, sizeof buf), 0);
        EXPECT_STREQ(buf, "0.0.0.0:7779");
    }
    EXPECT_EQ(launcher_udp_prepare_guest_bind(buf, 15), -1);
    EXPECT_EQ(launcher_udp_prepare_guest_bind(nullptr, 32), -1);
    // The first block has ended and 7777 is free again, yet the answer is 7778, because a guest
    // starts one above the default.
    ASSERT_EQ(launcher_udp_prepare_guest_bind(buf, 16), 0);
    EXPECT_STREQ(buf, "0.0.0.0:7778");

    std::strcpy(buf, "unchanged");
    // 7778 to 7809 are the 32 ports of the guest's window. When they are all taken the buffer is
    // left alone.
    HeldPorts held(7778, 7809);
    EXPECT_EQ(launcher_udp_prepare_guest_bind(buf, sizeof buf), -1);
    EXPECT_STREQ(buf, "unchanged");
}

// Reading stops at the first character that is no digit, so "h:80x" gives 80. No number, zero, or
// one above 65535 gives 7777.
TEST(UdpPort, EndpointPortReadsTheNumberAfterTheLastColon) {
    const struct {
        const char *endpoint;
        int port;
    } cases[] = {
        {"[::1]:7000", 7000}, {"host:", 7777},  {"host:70000", 7777}, {"h:80x", 80},   {"host", 7777},
        {"", 7777},           {nullptr, 7777}, {"a:b:9000", 9000},   {"h:abc", 7777}, {"h:0", 7777},
        {"h:65535", 65535},   {"h:99999999999999999999", 7777},
    };
    for (const auto &c : cases)
        EXPECT_EQ(launcher_endpoint_port(c.endpoint), c.port) << (c.endpoint ? c.endpoint : "(null)");
}

// "host:7777" needs 10 bytes: with 9 the call fails and leaves the shortened "host:777", while
// with 3 the text stays as it was.
TEST(UdpPort, EndpointSetPortRewritesInPlace) {
    const struct {
        const char *before;
        std::size_t size;
        int port;
        int result;
        const char *after;
    } cases[] = {
        {":5000", 32, 6000, 0, "0.0.0.0:6000"},
        {"", 32, 7000, 0, "0.0.0.0:7000"},
        {"example.org:1", 32, 2000, 0, "example.org:2000"},
        {"[::1]:7000", 32, 7001, 0, "[::1]:7001"},
        {"lanhost", 32, 7777, 0, "lanhost:7777"},
        {"host:1", 9, 7777, -1, "host:777"},
        {"host:1", 3, 7777, -1, "host:1"},
        {"host:1", 32, 0, -1, "host:1"},
        {"host:1", 32, 65536, -1, "host:1"},
    };
    for (const auto &c : cases) {
        char buf[32];
        std::strcpy(buf, c.before);
        EXPECT_EQ(launcher_endpoint_set_port(buf, c.size, c.port), c.result) << c.before;
        EXPECT_STREQ(buf, c.after) << c.before;
    }
    // A host longer than 63 characters is cut.
    std::string long_host(80, 'h');
    char buf[128];
    std::strcpy(buf, (long_host + ":1").c_str());
    EXPECT_EQ(launcher_endpoint_set_port(buf, sizeof buf, 5), 0);
    EXPECT_EQ(std::string(buf), std::string(63, 'h') + ":5");
    EXPECT_EQ(launcher_endpoint_set_port(nullptr, 32, 5), -1);
}

}  // namespace
