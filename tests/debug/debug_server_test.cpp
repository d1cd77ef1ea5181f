// The debug server over a real loopback socket: the test is the emulation
// thread (it polls) while a client thread sends one request per connection.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core_test_util.h"
#include "cpu_state.h"
#include "debug_server.h"
#include "debug_reply_fields.h"
#include "debug_test_client.h"
#include "dirty_ram_lockstep.h"
#include "overlay_loader.h"
#include "test_temp_dir.h"
#include "memory.h"
#include "psx_menu_host.h"
#include "platform.h"
#include "psx_memory.h"
#include "psx_ports.h"

namespace {

// Reads the file whole and in binary mode, so line ends compare byte for byte. A file that can't
// be opened gives an empty string instead of an error.
std::string read_file(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Fixture for tests that need a running server. Each test gets a reset machine and its own server
// start, and the server is stopped even after a failed assertion, because TearDown still runs
// then.
class DebugServer : public testing::Test {
protected:
    void SetUp() override {
        reset_machine();
        port = debug_free_port();
        // Long enough that a slow machine doesn't get the busy line in place of a real reply. Two
        // tests shorten it to provoke that line; setting it here for each test keeps their values
        // from carrying over.
        debug_server_set_reply_timeout_ms(30000);
        debug_server_init(port);
        int running = 0;
        // The start's outcome is read back through the status call. Stopping here on failure gives
        // one clear error instead of a failed connection in each exchange.
        debug_server_get_status(&running, nullptr, nullptr);
        ASSERT_EQ(running, 1);
    }
    void TearDown() override { debug_server_shutdown(); }

    // Sends one request and polls as the emulation thread until the reply is in.
    std::string ask(const std::string &bytes) {
        // The client must run on another thread: commands are served inside debug_server_poll, so
        // a blocking exchange here would leave nobody to answer it. The lambda borrows port and
        // bytes by reference, which holds because this function doesn't return before the future
        // is ready.
        auto reply = std::async(std::launch::async, [&] { return debug_exchange(port, bytes); });
        while (reply.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) debug_server_poll();
        // Also rethrows anything the client thread threw, so a failed exchange shows up in the
        // test that made it.
        return reply.get();
    }

    // Zero until SetUp has picked a free port; tests also use it to connect by hand and to restart
    // the server on the same port.
    int port = 0;
};

// Pins the exact reply bytes for well-formed, broken and bare-word request lines. The expected
// texts include the closing line feed, so a change in framing fails here as well.
TEST_F(DebugServer, RequestLinesAndTheirReplies) {
    // A request without an id is answered with id 0. The io_thread field marks the reply the I/O
    // thread gives by itself, without waiting for a poll.
    const std::string pong = "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n";
    const std::string history = "{\"id\":0,\"ok\":true,\"count\":0,\"oldest\":0,\"newest\":0}\n";
    // A quoted id is accepted too, and its 0x prefix is honoured: "0x10" comes back as 16.
    const std::string history16 = "{\"id\":16,\"ok\":true,\"count\":0,\"oldest\":0,\"newest\":0}\n";
    // Offsets in the parse errors count from 0 at the start of the line. {"cmd":"read_ram" is 17
    // bytes long, so the unexpected end is at byte 17, while an unterminated string is reported at
    // its opening quote, byte 24 in the row below. A broken line still gets its id back where one
    // can be read, as with id 7.
    const struct {
        std::string request;
        std::string reply;
    } cases[] = {
        {"{\"cmd\":\"ping\",\"id\":7}\n", "{\"id\":7,\"ok\":true,\"pong\":true,\"io_thread\":true}\n"},
        {"{\"cmd\" : \"ping\"}\n", pong},
        // Only a request whose command is ping takes the I/O thread's path.
        {"{\"note\":\"ping\",\"id\":8}\n", "{\"id\":8,\"ok\":false,\"error\":\"unknown command\"}\n"},
        {"{\"cmd\":\"ping\",\"id\":7\n",
         "{\"id\":7,\"ok\":false,\"error\":\"request is not JSON: unexpected end at byte 20\"}\n"},
        {"{\"cmd\":\"read_ram\"\n",
         "{\"id\":0,\"ok\":false,\"error\":\"request is not JSON: unexpected end at byte 17\"}\n"},
        {"{\"cmd\":}\n", "{\"id\":0,\"ok\":false,\"error\":\"request is not JSON: unexpected '}' at byte 7\"}\n"},
        {"{\"cmd\":\"history\",\"note\":\"abc\n",
         "{\"id\":0,\"ok\":false,\"error\":\"request is not JSON: unterminated string at byte 24\"}\n"},
        {"{\"cmd\":\"history\"} x\n",
         "{\"id\":0,\"ok\":false,\"error\":\"request is not JSON: text after the object at byte 18\"}\n"},
        {"{\"cmd\":\"history\",\"id\":1e}\n",
         "{\"id\":1,\"ok\":false,\"error\":\"request is not JSON: bad number at byte 22\"}\n"},
        {"hello world\n",
         "{\"id\":0,\"ok\":false,\"error\":\"request is neither JSON nor a command word: unexpected byte 0x20 at byte "
         "5\"}\n"},
        {"history\r\n", history},
        {"history   \n", history},
        {"\r\n", ""},
        {"{\"cmd\":\"nope\",\"id\":3}\n", "{\"id\":3,\"ok\":false,\"error\":\"unknown command\"}\n"},
        {"{\"id\":\"0x10\",\"cmd\":\"history\"}\n", history16},
        {"{\"note\":\"id\",\"id\":5,\"cmd\":\"history\"}\n", history},
        {"{\"cmd\":\"pause\",\"id\":1}\n",
         "{\"id\":1,\"ok\":false,\"error\":\"pause is removed; query a ring buffer (fn_entry_tail, wtrace_dump, "
         "gpu_frame_dump, etc.) instead of synthesizing a snapshot\"}\n"},
        {"{\"cmd\":\"first_failure\",\"id\":2}\n",
         "{\"id\":2,\"ok\":true,\"frame\":-1,\"message\":\"no failures found\"}\n"},
        // No line feed within 8191 bytes: those bytes are the line.
        {"history" + std::string(8993, ' '), history},
    };
    // The message shows only the first 60 characters, since the last request is 9000 bytes long.
    for (const auto &c : cases) EXPECT_EQ(ask(c.request), c.reply) << c.request.substr(0, 60);

    // The bare word gets a different reply from the JSON ping: it carries frame and miss counters
    // in place of the io_thread field. Only the start is compared, so later fields may vary.
    const std::string bare = ask("ping\n");
    // rfind with position 0 can match only at the very start, which makes it a starts-with test.
    EXPECT_EQ(bare.rfind("{\"id\":0,\"ok\":true,\"frame\":0,\"dispatch_miss_total\":0", 0), 0u) << bare;
}

TEST_F(DebugServer, MemoryAndConsoleCommands) {
    // Writes through the RAM pointer directly, so the commands are checked against bytes they
    // didn't store themselves. Address 0x80010000 corresponds to offset 0x10000 here.
    u8 *ram = memory_get_ram_ptr();
    ram[0x10000] = 0xDE, ram[0x10001] = 0xAD, ram[0x10002] = 0xBE, ram[0x10003] = 0xEF;
    // The hex field lists bytes in address order, so it reads deadbeef; mem_words below shows the
    // same four bytes as one little-endian word, 0xEFBEADDE.
    const std::string bytes = "{\"id\":4,\"ok\":true,\"addr\":\"0x80010000\",\"len\":4,\"hex\":\"deadbeef\"}\n";
    EXPECT_EQ(ask("{\"cmd\":\"read_ram\",\"id\":4,\"addr\":\"0x80010000\",\"len\":4}\n"), bytes);
    // Bare decimal addresses are read as their value, quoted ones as hexadecimal.
    EXPECT_EQ(ask("{\"cmd\":\"dump_ram\",\"id\":4,\"addr\":2147549184,\"len\":4}\n"), bytes);
    // A quoted address needs no 0x prefix, and the low address 0x00010000 reaches the same RAM
    // bytes as 0x80010000.
    EXPECT_NE(ask("{\"cmd\":\"read_ram\",\"id\":4,\"addr\":\"00010000\",\"len\":4}\n").find("deadbeef"),
              std::string::npos);
    // A length of 0 is raised to 1, so the reply holds the single byte de.
    EXPECT_NE(ask("{\"cmd\":\"read_ram\",\"addr\":\"0x80010000\",\"len\":0}\n").find("\"len\":1,\"hex\":\"de\""),
              std::string::npos);
    // An oversized length is cut to the 2 MB of RAM, 2097152 bytes, rather than refused.
    const std::string whole = ask("{\"cmd\":\"read_ram\",\"addr\":\"0x80000000\",\"len\":100000000}\n");
    EXPECT_NE(whole.find("\"len\":2097152,"), std::string::npos);
    // Shows that the long reply arrives complete: 7 characters for the hex key with its opening
    // quote, two digits per byte, then 3 for the closing quote, brace and line feed.
    EXPECT_EQ(whole.size(), whole.find("\"hex\":\"") + 7 + 2 * 2097152 + 3);
    EXPECT_EQ(ask("{\"cmd\":\"read_ram\",\"id\":9}\n"), "{\"id\":9,\"ok\":false,\"error\":\"missing addr\"}\n");

    EXPECT_EQ(ask("{\"cmd\":\"mem_words\",\"id\":5,\"addr\":\"0x80010000\",\"count\":1}\n"),
              "{\"id\":5,\"ok\":true,\"addr\":\"0x80010000\",\"words\":[\"0xEFBEADDE\"]}\n");
    // Counts the words in a reply by counting the letter x. This works because the field names
    // contain no x and the hex digits are never x.
    auto words = [&](int count) {
        const std::string reply =
            ask("{\"cmd\":\"mem_words\",\"addr\":\"0x80000000\",\"count\":" + std::to_string(count) + "}\n");
        return std::count(reply.begin(), reply.end(), 'x') - 1;  // one "0x" per word and one in "addr"
    };
    // The word count is held to the range 1 to 256, so 300 gives 256 words and 0 gives one.
    EXPECT_EQ(words(300), 256);
    EXPECT_EQ(words(0), 1);

    // Clears console output left by earlier code in this process, as the totals below are exact.
    psx_guest_tty_reset();
    EXPECT_EQ(ask("{\"cmd\":\"guest_tty_dump\",\"id\":6}\n"), "{\"id\":6,\"ok\":true,\"total\":0,\"tail\":0,\"hex\":\"\"}\n\n");
    // Three characters go in, and they come back as their codes 68 69 0a. The line feed is kept as
    // data, not treated as an end.
    for (const char c : std::string("hi\n")) psx_guest_tty_putchar(c);
    EXPECT_EQ(ask("{\"cmd\":\"guest_tty_dump\",\"id\":6}\n"),
              "{\"id\":6,\"ok\":true,\"total\":3,\"tail\":3,\"hex\":\"68690a\"}\n\n");
    // A tail of 0 is taken literally: the total still says 3, but no bytes are sent.
    EXPECT_EQ(ask("{\"cmd\":\"guest_tty_dump\",\"id\":6,\"tail\":0}\n"),
              "{\"id\":6,\"ok\":true,\"total\":3,\"tail\":0,\"hex\":\"\"}\n\n");
}


// Builds the error reply for a request that carries no id, hence the fixed 0. The text goes in
// without escaping, so it must not contain quotes or backslashes.
std::string error_reply(const char *text) { return std::string("{\"id\":0,\"ok\":false,\"error\":\"") + text + "\"}\n"; }

// Checks that each refusal happens before the first byte is stored. It needs no socket: the
// commands are called directly on this thread.
TEST(DebugBulkWrite, RefusedRequestsLeaveRamUntouched) {
    reset_machine();
    // The range cases depend on where RAM ends. With 2 MB, four bytes from 0x801FFFFE run two
    // bytes past the end at 0x80200000.
    ASSERT_EQ(g_psx_ram_size, PSX_RAM_2MB);
    u8 *ram = memory_get_ram_ptr();
    // Fills RAM with a pattern so that a stray write of 00 is visible. The bytes at offsets 0 and
    // 0x100000, which several requests aim at, both hold 3.
    for (u32 i = 0; i < g_psx_ram_size; ++i) ram[i] = static_cast<u8>(i * 7 + 3);
    const std::vector<u8> before(ram, ram + g_psx_ram_size);
    // 2050 hex digits are 1025 bytes, one more than a single request may carry.
    const std::string kib_and_a_byte(2050, 'a');
    // Two kinds of address error are kept apart: "bad addr" means a value was found but isn't a
    // 32-bit number, while "missing or invalid addr" means no usable value was found after the
    // key. The request with neither field reports the hex string, so that field is looked for
    // first.
    const struct {
        std::string request;
        const char *error;
    } cases[] = {
        {R"({"cmd":"write_bulk","addr":"0x","hex":"00"})", "bad addr"},
        {R"({"cmd":"write_bulk","addr":"","hex":"00"})", "bad addr"},
        {R"({"cmd":"write_bulk","addr":"0x123456789","hex":"00"})", "bad addr"},
        {R"({"cmd":"write_bulk","addr":"8010000g","hex":"00"})", "bad addr"},
        {R"({"cmd":"write_bulk","addr":0123,"hex":"00"})", "bad addr"},
        {R"({"cmd":"write_bulk","addr":4294967296,"hex":"00"})", "bad addr"},
        {R"({"cmd":"write_bulk","addr":12x,"hex":"00"})", "bad addr"},
        {R"({"cmd":"write_bulk","addr":-1,"hex":"00"})", "missing or invalid addr"},
        {R"({"cmd":"write_bulk","hex":"00"})", "missing or invalid addr"},
        {R"({"cmd":"write_bulk","addr" x:1,"hex":"00"})", "missing or invalid addr"},
        {R"({"cmd":"write_bulk","addr":"0x8010\\0000","hex":"00"})", "missing or invalid addr"},
        {R"({"cmd":"write_bulk","addr":"0x80100000"})", "missing or invalid hex string"},
        {R"({"cmd":"write_bulk"})", "missing or invalid hex string"},
        {R"({"cmd":"write_bulk","addr":"0x80100000","hex":00})", "missing or invalid hex string"},
        {R"({"cmd":"write_bulk","addr":"0x80100000","hex" x:"00"})", "missing or invalid hex string"},
        {R"({"cmd":"write_bulk","addr":"0x80100000","hex":"0\\0"})", "missing or invalid hex string"},
        {R"({"cmd":"write_bulk","addr":"0x80100000","hex":"0A0"})", "hex must contain 1 to 1024 complete bytes"},
        {R"({"cmd":"write_bulk","addr":"0x80100000","hex":""})", "hex must contain 1 to 1024 complete bytes"},
        {R"({"cmd":"write_bulk","addr":"0x80100000","hex":")" + kib_and_a_byte + "\"}",
         "hex must contain 1 to 1024 complete bytes"},
        {R"({"cmd":"write_bulk","addr":"0x80100000","hex":"0a0b0g"})", "bad hex"},
        {R"({"cmd":"write_bulk","addr":"0x1F800000","hex":"00"})", "write outside contiguous main RAM"},
        {R"({"cmd":"write_bulk","addr":"0x00800000","hex":"00"})", "write outside contiguous main RAM"},
        {R"({"cmd":"write_bulk","addr":"0x801FFFFE","hex":"01020304"})", "write outside contiguous main RAM"},
    };
    // The strict reader sees the raw line, including ones the request check would refuse.
    for (const auto &c : cases) {
        // A null result means the bytes were written; otherwise it is the reason for the refusal.
        // Null is turned into "(written)" so a failure reads clearly.
        const char *error = debug_bulk_write(c.request.c_str());
        EXPECT_STREQ(error ? error : "(written)", c.error) << c.request.substr(0, 80);
        // Compares all of RAM, not just the target. It stops at the first difference, because one
        // stray write would make each later row fail as well.
        ASSERT_TRUE(std::equal(before.begin(), before.end(), ram)) << c.request.substr(0, 80);
    }
    // The same refusal through the command path: the reason is wrapped in a normal error reply
    // with the request's id.
    EXPECT_EQ(debug_run(R"({"cmd":"write_bulk","id":6,"addr":"0x80100000","hex":"zz"})"),
              "{\"id\":6,\"ok\":false,\"error\":\"bad hex\"}\n");
    EXPECT_TRUE(std::equal(before.begin(), before.end(), ram));
}

// The accepted counterpart to the refusals: hex digits in either case, spaces around the colon,
// fields in either order, and addresses quoted, bare or mirrored.
TEST(DebugBulkWrite, WritesEveryByteInOrderAtAnyAddressForm) {
    // The offset column is where the bytes must land in the 2 MB of RAM. 2148532224 is 0x80100000
    // in decimal, hence offset 0x100000; 0x00600020 is three times 2 MB plus 0x20, hence offset
    // 0x20.
    const struct {
        std::string request;
        u32 offset;
        std::vector<u8> bytes;
    } cases[] = {
        {R"({"cmd":"write_bulk","id":3,"addr":"0x80100000","hex":"0A0b"})", 0x100000, {0x0A, 0x0B}},
        {R"({"cmd":"write_bulk","id":3,"addr":2148532224,"hex":"0A0b"})", 0x100000, {0x0A, 0x0B}},
        {"{\"cmd\":\"write_bulk\",\"id\":3,\"hex\" :\t\"C0DE\", \"addr\" : \"A0100010\"}", 0x100010, {0xC0, 0xDE}},
        {R"({"cmd":"write_bulk","id":3,"addr":"0X00600020","hex":"ff"})", 0x000020, {0xFF}},  // a RAM mirror
        {R"({"cmd":"write_bulk","id":3,"addr":"0x801FFFFE","hex":"1234"})", 0x1FFFFE, {0x12, 0x34}},
        {R"({"cmd":"write_bulk","id":3,"addr":0,"hex":"77"})", 0, {0x77}},
    };
    for (const auto &c : cases) {
        // Starts each row on a reset machine, so bytes from the row before can't satisfy this one.
        // The check just past the last byte also relies on RAM being zero after the reset.
        reset_machine();
        EXPECT_EQ(debug_run(c.request), "{\"id\":3,\"ok\":true}\n") << c.request;
        const u8 *ram = memory_get_ram_ptr() + c.offset;
        EXPECT_EQ(std::vector<u8>(ram, ram + c.bytes.size()), c.bytes) << c.request;
        EXPECT_EQ(ram[c.bytes.size()], 0) << c.request;
    }
    reset_machine();
    // 2048 digits are 1024 bytes, the largest write allowed. Offset 1023 must be the last byte
    // changed and 1024 must still be zero.
    const std::string full(2048, 'e');
    EXPECT_EQ(debug_run(R"({"cmd":"write_bulk","addr":"0x80000000","hex":")" + full + "\"}"), "{\"id\":0,\"ok\":true}\n");
    EXPECT_EQ(memory_get_ram_ptr()[1023], 0xEE);
    EXPECT_EQ(memory_get_ram_ptr()[1024], 0);
}

TEST(DebugMemoryCommands, WriteRamAndRegisters) {
    reset_machine();
    // A quoted value is hexadecimal, so "FF" stores 255; the bare 254 in the next request is
    // decimal and stores 0xFE.
    EXPECT_EQ(debug_run(R"({"cmd":"write_ram","id":2,"addr":"0x80010004","val":"FF"})"), "{\"id\":2,\"ok\":true}\n");
    EXPECT_EQ(memory_get_ram_ptr()[0x10004], 0xFF);
    EXPECT_EQ(debug_run(R"({"cmd":"write_ram","addr":"0x80010005","val":254})"), "{\"id\":0,\"ok\":true}\n");
    EXPECT_EQ(memory_get_ram_ptr()[0x10005], 0xFE) << "a bare number is decimal";
    // A value wider than the byte written is refused, not cut to its low byte.
    for (const char *val : {"\"1FF\"", "\"0x100\"", "256", "\"FFFFFFFFFF\""}) {
        // The value is spliced in with its own quotes, so the rows cover quoted and bare forms.
        // "FFFFFFFFFF" is wider than 32 bits and would look like a valid FF if only its low byte
        // were kept.
        const std::string request = std::string(R"({"cmd":"write_ram","addr":"0x80010006","val":)") + val + "}";
        EXPECT_EQ(debug_run(request), error_reply("val does not fit in one byte (0 to FF)")) << request;
        EXPECT_EQ(memory_get_ram_ptr()[0x10006], 0) << request;
    }
    EXPECT_EQ(debug_run(R"({"cmd":"write_ram","val":"1"})"), error_reply("missing addr"));
    EXPECT_EQ(debug_run(R"({"cmd":"write_ram","addr":"0x80010004"})"), error_reply("missing val"));
    // The request without a value left the earlier 0xFF in place, so absence isn't taken as zero.
    EXPECT_EQ(memory_get_ram_ptr()[0x10004], 0xFF);

    // Detaching the CPU first makes the "no cpu" answer independent of what ran before.
    debug_server_set_cpu(nullptr);
    EXPECT_EQ(debug_run(R"({"cmd":"get_registers","id":4})"), "{\"id\":4,\"ok\":false,\"error\":\"no cpu\"}\n");
    CPUState cpu{};
    // Gives each register its own value, register 5 holding 0x1005 for instance, so a swapped or
    // repeated entry can't pass. Register 0 is filled too and is expected back as stored.
    for (int r = 0; r < 32; ++r) cpu.gpr[r] = 0x1000u + u32(r);
    cpu.hi = 0xAAAA0001u, cpu.lo = 0xBBBB0002u, cpu.pc = 0x80012345u;
    cpu.cop0[PSX_COP0_SR] = 0x401u, cpu.cop0[PSX_COP0_CAUSE] = 0x400u, cpu.cop0[PSX_COP0_EPC] = 0x80010010u;
    g_i_stat = 1, g_i_mask = 0x7FF;
    debug_server_set_cpu(&cpu);
    const std::string reply = debug_run(R"({"cmd":"get_registers","id":4})");
    // The CPU state is a local of this test, so it is detached again before it goes out of scope
    // and before any assertion on the reply.
    debug_server_set_cpu(nullptr);
    std::string gpr;
    // Builds the expected list with a comma before each entry except the first, each value as
    // eight uppercase digits.
    for (int r = 0; r < 32; ++r) gpr += (r ? ",\"0x" : "\"0x") + fmt::format("{:08X}\"", 0x1000 + r);
    EXPECT_EQ(reply, "{\"id\":4,\"ok\":true,\"frame\":0,\"gpr\":[" + gpr +
                         "],\"hi\":\"0xAAAA0001\",\"lo\":\"0xBBBB0002\",\"cop0_sr\":\"0x00000401\",\"cop0_cause\":"
                         "\"0x00000400\",\"cop0_epc\":\"0x80010010\",\"i_stat\":\"0x00000001\",\"i_mask\":\"0x000007FF\","
                         "\"pc\":\"0x80012345\"}\n");
}

// The commands run directly through debug_run, but the fixture's server is needed for the restart
// at the end.
TEST_F(DebugServer, WatchpointSlotsFillAndFreeLowestFirst) {
    // Doubled braces are literal braces in a format string. The loop takes slots 0 to 7 with
    // addresses 0x80010000 to 0x80010007, which uses up the table.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(debug_run(fmt::format(R"({{"cmd":"watch","id":1,"addr":"0x8001{:04X}"}})", i)),
                  fmt::format("{{\"id\":1,\"ok\":true,\"slot\":{},\"addr\":\"0x8001{:04X}\"}}\n", i, i));
    EXPECT_EQ(debug_run(R"({"cmd":"watch","addr":"0x80020000"})"), error_reply("all watchpoint slots full (max 8)"));
    // Watch addresses are compared as given: 0x00010003 names the same RAM byte as the watched
    // 0x80010003 but doesn't match it.
    EXPECT_EQ(debug_run(R"({"cmd":"unwatch","addr":"0x00010003"})"), error_reply("watchpoint not found"));  // no masking
    // Frees slot 3 in the middle of a full table. The second unwatch must then fail, and the next
    // watch must land in slot 3.
    EXPECT_EQ(debug_run(R"({"cmd":"unwatch","id":2,"addr":"0x80010003"})"), "{\"id\":2,\"ok\":true}\n");
    EXPECT_EQ(debug_run(R"({"cmd":"unwatch","addr":"0x80010003"})"), error_reply("watchpoint not found"));
    EXPECT_EQ(debug_run(R"({"cmd":"watch","addr":"0x80020000"})"),
              "{\"id\":0,\"ok\":true,\"slot\":3,\"addr\":\"0x80020000\"}\n");
    EXPECT_EQ(debug_run(R"({"cmd":"watch"})"), error_reply("missing addr"));
    EXPECT_EQ(debug_run(R"({"cmd":"unwatch"})"), error_reply("missing addr"));

    // A restart empties the table.
    debug_server_shutdown();
    // Starts again on the same port, so TearDown has a running server to stop. Slot 0 in the next
    // reply shows that the eight old entries are gone.
    debug_server_init(port);
    EXPECT_EQ(debug_run(R"({"cmd":"watch","addr":"0x80030000"})"),
              "{\"id\":0,\"ok\":true,\"slot\":0,\"addr\":\"0x80030000\"}\n");
}

// video_set over a fake host: what it applies and what it refuses.
PsxHostVideoSettings g_video{};
// Counts calls to the fake host's apply function; a refused request must leave it unchanged.
int g_applies = 0;
TEST_F(DebugServer, VideoSetAppliesThroughTheHostsVideoSettings) {
    // Runs before a host is registered, so the command has to answer with an error instead of
    // calling through a null host.
    EXPECT_NE(ask("{\"cmd\":\"video_set\",\"internal_resolution\":480}\n").find("video settings unavailable"),
              std::string::npos);
    // Static, so the table outlives each call that uses the pointer. The lambdas capture nothing,
    // which lets them convert to plain function pointers; that is why the fake keeps its state in
    // globals.
    static const DebugVideoHost host = {
        [](PsxHostVideoSettings *out) { *out = g_video; },
        [](const PsxHostVideoSettings *wanted) {
            ++g_applies;
            g_video = *wanted;
            // This result comes back as the restart field of the reply: 0 while supersampling is
            // 1000, otherwise 2.
            return wanted->supersampling != 1000 ? 2 : 0;
        },
        [](int *preset, int *ss, int *capable, int *failed) {
            *preset = g_video.internal_resolution, *ss = g_video.supersampling, *capable = 1, *failed = 0;
        }};
    debug_server_set_video_host(&host);
    g_video = PsxHostVideoSettings{};
    // Sets vsync to a value the requests never mention. The command reads the current settings,
    // changes the named ones and hands all of them back, so vsync must still be 1 afterwards.
    g_video.internal_resolution = 1, g_video.supersampling = 1000, g_video.vsync = 1;
    g_applies = 0;
    EXPECT_EQ(ask("{\"cmd\":\"video_set\",\"id\":3,\"internal_resolution\":480}\n"),
              "{\"id\":3,\"ok\":true,\"restart\":0,\"internal_resolution\":480,\"supersample\":1000,"
              "\"applied_internal_resolution\":480,\"applied_supersample\":1000,\"live_capable\":1,"
              "\"restart_pending\":0}\n");
    EXPECT_EQ(g_video.vsync, 1) << "the other settings go back as they were";
    // Only the supersampling: the resolution stays.
    EXPECT_NE(ask("{\"cmd\":\"video_set\",\"supersample\":1500}\n").find("\"restart\":2,\"internal_resolution\":480,"),
              std::string::npos);
    // -1000000 is treated as if the field were absent, while -3 counts as a given but invalid
    // value. The last row pairs a valid resolution with a supersample of 4001, and the whole
    // request is refused, not half applied.
    const struct {
        const char *request, *error;
    } refused[] = {
        {"{\"cmd\":\"video_set\"}", "video_set needs internal_resolution and/or supersample"},
        {"{\"cmd\":\"video_set\",\"internal_resolution\":-1000000}", "video_set needs internal_resolution"},
        {"{\"cmd\":\"video_set\",\"internal_resolution\":0}", "invalid internal_resolution"},
        {"{\"cmd\":\"video_set\",\"internal_resolution\":8641}", "invalid internal_resolution"},
        {"{\"cmd\":\"video_set\",\"internal_resolution\":-3}", "invalid internal_resolution"},
        {"{\"cmd\":\"video_set\",\"supersample\":999}", "invalid supersample (1000..4000 thousandths)"},
        {"{\"cmd\":\"video_set\",\"internal_resolution\":480,\"supersample\":4001}", "invalid supersample"},
    };
    // Searches for the text instead of comparing the whole reply, since some rows give only the
    // start of the message.
    for (const auto &c : refused) EXPECT_NE(ask(std::string(c.request) + "\n").find(c.error), std::string::npos) << c.request;
    // Only the two accepted requests above reached the host.
    EXPECT_EQ(g_applies, 2);
    // The edges of the accepted range: 0 lies between two valid values but is refused, as are -3
    // and 8641 just outside.
    for (const char *accepted : {"-2", "-1", "1", "8640"})
        EXPECT_NE(ask(std::string("{\"cmd\":\"video_set\",\"internal_resolution\":") + accepted + "}\n").find("\"ok\":true"),
                  std::string::npos)
            << accepted;
    // Unregisters the fake, so other tests don't change settings through it. This test itself
    // begins by expecting no host.
    debug_server_set_video_host(nullptr);
}

// A register read that takes a while, so a command outlives the client's wait.
u32 slow_register_read(u32) {
    // Longer than the client's wait, shorter than the next client's.
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    // No client sees this value: the one that asked has already been given the busy line after
    // 2000 ms.
    return 0x12345678;
}

// The timeline is: the first request starts its 3000 ms read, its client gives up at 2000 ms, and
// the second request is then handed over while the read still runs. The late result must be
// dropped at about 3000 ms, leaving the second client roughly 1000 ms of waiting, well within its
// own 2000.
TEST_F(DebugServer, BusyLineAndALateReplyThatNeverReachesTheNextClient) {
    debug_server_set_reply_timeout_ms(2000);
    PsxDevicePorts ports{};
    // Only the CD-ROM read is supplied, and the request for 0x1F801800 is routed to it. That makes
    // the poll on this thread block for the whole sleep.
    ports.cdrom_read = slow_register_read;
    psx_set_device_ports(&ports);

    auto first = std::async(std::launch::async, [&] {
        return debug_exchange(port, "{\"cmd\":\"mem_words\",\"id\":1,\"addr\":\"0x1F801800\",\"count\":1}\n");
    });
    // The second client queues behind the first and is handed over while the slow command still runs.
    auto second = std::async(std::launch::async, [&] {
        // Gives the first client time to connect, so the order of the two is settled.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return debug_exchange(port, "{\"cmd\":\"history\",\"id\":2}\n");
    });
    // Keeps polling after the first client is done, because the second reply also needs a poll.
    // Until then the 1 ms wait on the first future paces the loop.
    while (first.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready ||
           second.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        debug_server_poll();
    // The busy line carries no id and uses the key err, unlike the errors that commands return.
    EXPECT_EQ(first.get(), "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n");
    EXPECT_EQ(second.get(), "{\"id\":2,\"ok\":true,\"count\":0,\"oldest\":0,\"newest\":0}\n");
    // Replaces the slow port with an empty set, so later tests don't meet the 3000 ms read.
    PsxDevicePorts none{};
    psx_set_device_ports(&none);
}

// Covers a request that was handed over but never started, in contrast to the slow command above,
// which was already running when its client gave up.
TEST_F(DebugServer, WithoutPollingARequestIsWithdrawnAndNeverRun) {
    debug_server_set_reply_timeout_ms(1000);
    // Calls the client on this thread, so nothing polls meanwhile and the server has to answer by
    // itself after 1000 ms.
    EXPECT_EQ(debug_exchange(port, "{\"cmd\":\"history\",\"id\":1}\n"), "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n");
    // The withdrawn request is not served now that the emulation thread polls.
    EXPECT_EQ(ask("{\"cmd\":\"history\",\"id\":2}\n"), "{\"id\":2,\"ok\":true,\"count\":0,\"oldest\":0,\"newest\":0}\n");
}

TEST_F(DebugServer, AnIdleClientIsDroppedAndTheNextOneServed) {
    // Connects by hand, because the usual client helper would send a complete line and wait for
    // its reply.
    const int idle = plat_net_connect_loopback(port);
    ASSERT_GE(idle, 0);
    // Sends part of a command word and no line feed, so the server has a client but no request
    // yet.
    plat_net_send_all(idle, "his", 3, 1000);
    const u64 start = plat_mono_ms();
    EXPECT_EQ(ask("{\"cmd\":\"history\",\"id\":2}\n"), "{\"id\":2,\"ok\":true,\"count\":0,\"oldest\":0,\"newest\":0}\n");
    // The limit is half the 30000 ms reply timeout set by the fixture, so a server that held the
    // idle client for that long would fail here.
    EXPECT_LT(plat_mono_ms() - start, 15000u);
    char byte;
    // A receive result of 0 means the other side closed the connection; a stray reply byte would
    // give 1 instead.
    EXPECT_EQ(plat_net_recv(idle, &byte, 1, 1000), 0);  // closed without a reply
    plat_net_close(idle);
}

TEST_F(DebugServer, SecondStartDoesNothingAndStopStartServesAgain) {
    // Asks for a different port on purpose: the status must still name the first one, which shows
    // that the running server was left alone.
    debug_server_init(port + 1);
    int running = 0, bound = 0;
    debug_server_get_status(&running, &bound, nullptr);
    EXPECT_EQ(running, 1);
    EXPECT_EQ(bound, port);
    debug_server_shutdown();
    debug_server_get_status(&running, nullptr, nullptr);
    EXPECT_EQ(running, 0);
    // With port 0 the server comes back on the port it had before, as ask still connects there.
    debug_server_init(0);
    EXPECT_EQ(ask("history\n"), "{\"id\":0,\"ok\":true,\"count\":0,\"oldest\":0,\"newest\":0}\n");
}

// A tool's reads of guest memory while a lockstep recording runs are not the
// guest's own accesses: the recording keeps only the guest's read, and the
// suppression ends with each command.
TEST_F(DebugServer, CommandsReadGuestMemoryOutsideTheLockstepRecording) {
    PsxCoreHooks hooks{};
    // Installs the lockstep hooks on the core, so that memory reads made while a recording is open
    // go into its trace.
    ls_fill_core_hooks(&hooks);
    psx_set_core_hooks(&hooks);
    // A destructor does the clean-up because a failed ASSERT returns early. It ends an open
    // recording before it removes the hooks, and hooks is declared earlier, so it is still alive
    // at that point.
    struct Restore {
        ~Restore() {
            ls_shadow_abort();
            psx_set_core_hooks(nullptr);
        }
    } restore;
    u8 *ram = memory_get_ram_ptr();
    ram[0x10000] = 0xDE, ram[0x10001] = 0xAD, ram[0x10002] = 0xBE, ram[0x10003] = 0xEF;
    ASSERT_TRUE(ls_shadow_record_begin());
    EXPECT_EQ(psx_read_word(0x80010000u), 0xEFBEADDEu);
    // Fixes the baseline at one record. Without it, a trace that records nothing would also pass
    // the later checks.
    ASSERT_EQ(ls_trace_count(), 1u) << "the guest's read is recorded";
    // The command runs inside ask's poll on this same thread with the recording still open, so
    // only the suppression keeps its four word reads out of the trace.
    EXPECT_EQ(ask("{\"cmd\":\"mem_words\",\"id\":1,\"addr\":\"0x80010000\",\"count\":4}\n").rfind(
                  "{\"id\":1,\"ok\":true,\"addr\":\"0x80010000\",\"words\":[\"0xEFBEADDE\",", 0),
              0u);
    // The suppression must be fully undone after each command; a leftover would silently drop the
    // guest's later reads.
    EXPECT_EQ(g_ls_suppress_record, 0);
    EXPECT_EQ(ask("{\"cmd\":\"read_ram\",\"id\":2,\"addr\":\"0x80010000\",\"len\":16}\n").rfind(
                  "{\"id\":2,\"ok\":true,\"addr\":\"0x80010000\",\"len\":16,\"hex\":\"deadbeef", 0),
              0u);
    EXPECT_EQ(g_ls_suppress_record, 0);
    u32 recorded = 0;
    int saw_exception = 1;
    EXPECT_TRUE(ls_shadow_record_end(&recorded, &saw_exception));
    EXPECT_EQ(recorded, 1u) << "the commands' reads left no record";
    // Still counted as the guest's: a read after the commands.
    ASSERT_TRUE(ls_shadow_record_begin());
    psx_read_byte(0x80010000u);
    EXPECT_EQ(ls_trace_count(), 1u) << "no suppression left over";
}

// The fingerprint file goes only to a plain relative name below the working folder.
TEST_F(DebugServer, OverlayShadowCommandsAndTheFingerprintFile) {
    EXPECT_EQ(ask("{\"cmd\":\"overlay_diff_on\",\"id\":3}\n"), "{\"id\":3,\"ok\":true,\"diff_mode\":1}\n\n");
    // Asks the loader itself, so the reply can't merely claim the mode was switched.
    EXPECT_EQ(overlay_loader_diff_mode(), 1);
    EXPECT_EQ(ask("{\"cmd\":\"overlay_diff_off\",\"id\":4}\n"), "{\"id\":4,\"ok\":true,\"diff_mode\":0}\n\n");
    const std::string shadow = ask("{\"cmd\":\"overlay_shadow_dump\",\"id\":5}\n");
    EXPECT_EQ(shadow.rfind("{\"id\":5,\"ok\":true,\"shadow\":{\"diff_mode\":0,\"shadow_calls\":0,", 0), 0u) << shadow;
    // The last 16 characters are the empty record list, two closing braces and two line feeds.
    EXPECT_EQ(shadow.substr(shadow.size() - 16), "\"records\":[]}}\n\n");
    EXPECT_EQ(ask("{\"cmd\":\"overlay_shadow_detail\",\"id\":6}\n").rfind(
                  "{\"id\":6,\"ok\":true,\"detail\":{\"captured\":0,", 0),
              0u);

    const std::filesystem::path dir = vx_test_process_dir("vx_debug_fp_");
    std::filesystem::create_directories(dir / "sub");
    // The command resolves names against the working folder, which is shared by the whole process.
    // It is saved here and put back before the test folder is deleted.
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    // Without a path the file gets a default name. No entries is a success with a count of 0,
    // whereas a refused write below reports -1.
    EXPECT_EQ(ask("{\"cmd\":\"overlay_fp_dump\",\"id\":7}\n"),
              "{\"id\":7,\"ok\":true,\"file\":\"overlay_fp.json\",\"entries\":0}\n\n");
    EXPECT_EQ(ask("{\"cmd\":\"overlay_fp_dump\",\"id\":8,\"path\":\"sub/fp.json\"}\n"),
              "{\"id\":8,\"ok\":true,\"file\":\"sub/fp.json\",\"entries\":0}\n\n");
    EXPECT_EQ(ask("{\"cmd\":\"overlay_fp_dump\",\"id\":9,\"path\":\"new/fp.json\"}\n"),
              "{\"id\":9,\"ok\":true,\"file\":\"new/fp.json\",\"entries\":0}\n\n")
        << "missing folders are made, as for every file a command writes";
    // Links, as for every file a command writes: a folder link on the way is
    // refused, and so is a link at the file's own name (no debug command made
    // it), which stays a link and is never written through.
    const std::filesystem::path outside = vx_test_process_dir("vx_debug_fp_outside_");
    std::filesystem::create_directory_symlink(outside, dir / "away");
    std::filesystem::create_symlink(outside / "victim.json", dir / "leaf.json");
    // Known content in the link's target: if the command wrote through leaf.json, this text would
    // change.
    std::ofstream(outside / "victim.json") << "kept";
    EXPECT_EQ(ask("{\"cmd\":\"overlay_fp_dump\",\"id\":11,\"path\":\"away/fp.json\"}\n"),
              "{\"id\":11,\"ok\":false,\"error\":\"overlay_fp_dump: away/fp.json: link or non-folder on the path "
              "refused\",\"file\":\"away/fp.json\",\"entries\":-1}\n");
    EXPECT_EQ(ask("{\"cmd\":\"overlay_fp_dump\",\"id\":12,\"path\":\"leaf.json\"}\n"),
              "{\"id\":12,\"ok\":false,\"error\":\"overlay_fp_dump: leaf.json: is already there and no debug command "
              "wrote it; not replaced\",\"file\":\"leaf.json\",\"entries\":-1}\n");
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "leaf.json"));
    EXPECT_EQ(read_file(outside / "victim.json"), "kept");
    EXPECT_FALSE(std::filesystem::exists(outside / "fp.json"));
    // Looks through the whole folder for temporary files, so neither finished nor refused writes
    // may leave one behind.
    for (const auto &entry : std::filesystem::recursive_directory_iterator(dir))
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
    // Covers an absolute path, climbing out directly or through an existing folder, a name with no
    // file part, a leading dot and a backslash. The last row is a\\b in the JSON text, which
    // stands for a single backslash.
    for (const char *bad : {"/tmp/fp.json", "../fp.json", "sub/../../fp.json", "sub/", "./fp.json", "a\\\\b"}) {
        EXPECT_EQ(ask(std::string("{\"cmd\":\"overlay_fp_dump\",\"id\":10,\"path\":\"") + bad + "\"}\n"),
                  "{\"id\":10,\"ok\":false,\"error\":\"path must be a plain relative name below the working folder\"}\n")
            << bad;
    }
    EXPECT_TRUE(std::filesystem::exists(dir / "overlay_fp.json"));
    // With no entries the file is still valid JSON, an empty list and a line feed.
    EXPECT_EQ(read_file(dir / "sub" / "fp.json"), "[]\n");
    std::filesystem::current_path(before);
    // Here is where ../fp.json would have landed, so this checks the disk and not just the refusal
    // text.
    EXPECT_FALSE(std::filesystem::exists(dir.parent_path() / "fp.json"));
    std::filesystem::remove_all(dir);
}

// The loader's status names its cache folder and its last message whole, as
// JSON strings, whatever characters they hold: a quote, a backslash, a tab.
TEST_F(DebugServer, OverlayLoaderStatusShowsTheCacheFolderAndTheLastMessageWhole) {
    const std::filesystem::path base = vx_test_process_dir("vx_debug_ovl_status_");
    // About 480 bytes in all, within what the loader holds.
    std::filesystem::path root = base / "q\"b\\s\tt";
    while (root.string().size() < 440) root /= std::string(40, 'r');
    std::filesystem::create_directories(root);
    overlay_loader_init(root.c_str(), "GAME", 0);
    const std::string note = "a note naming " + root.string() + " and then " + std::string(200, 'w') + " \"end\"";
    // The note goes through a %s, so characters in the folder name can't be taken for format
    // directives.
    overlay_loader_note("%s", note.c_str());
    const std::string reply = ask("{\"cmd\":\"overlay_loader_status\",\"id\":3}\n");
    // Points the loader away from the folder before it is deleted. The reply is already held, so
    // the checks can come later.
    overlay_loader_init("", "", 0);
    std::filesystem::remove_all(base);
    // Parses without exceptions: bad JSON gives a discarded value, and the next check then prints
    // the raw reply.
    const nlohmann::json status = nlohmann::json::parse(reply, nullptr, false);
    ASSERT_FALSE(status.is_discarded()) << reply;
    // A key that isn't there yields an empty string and fails the comparison. Comparing after
    // parsing tests that the escaping restores the exact quote, backslash and tab.
    EXPECT_EQ(status.value("cache_dir", std::string()), root.string()) << reply;
    EXPECT_EQ(status.value("last_msg", std::string()), note) << reply;
}

TEST(DebugServerPolicy, EnvironmentSwitchDecidesOverTheRequest) {
    // The rows show the precedence: "0" stops a requested server, "1" starts one nobody asked for,
    // and with the variable unset or set to "yes" the request decides. The child reports its
    // result as exit code 0 or 1, the only thing the parent compares.
    const struct {
        const char *env;
        int requested;
        int running_after;
    } cases[] = {{"0", 1, 0}, {"1", 0, 1}, {nullptr, 1, 1}, {nullptr, 0, 0}, {"yes", 1, 1}};
    for (const auto &c : cases) {
        // The switch is read once per process, so each case runs in a child.
        EXPECT_EXIT(
            {
                if (c.env) setenv("PSX_DEBUG_SERVER", c.env, 1);
                else unsetenv("PSX_DEBUG_SERVER");
                debug_server_request(c.requested);
                debug_server_apply_request(static_cast<u16>(debug_free_port()));
                int running = 0;
                debug_server_get_status(&running, nullptr, nullptr);
                debug_server_shutdown();
                std::_Exit(running == c.running_after ? 0 : 1);
            },
            testing::ExitedWithCode(0), "")
            << (c.env ? c.env : "(unset)") << " requested=" << c.requested;
    }
    // A requested server is stopped at the next application when the switch says 0.
    EXPECT_EXIT(
        {
            unsetenv("PSX_DEBUG_SERVER");
            debug_server_request(1);
            debug_server_apply_request(static_cast<u16>(debug_free_port()));
            debug_server_request(0);
            debug_server_apply_request(0);
            int running = 1;
            debug_server_get_status(&running, nullptr, nullptr);
            std::_Exit(running == 0 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(DebugFields, TextSearchLookups) {
    char out[64];
    // The string lookup turns a bare number into hexadecimal text, so 4096 becomes 0x1000, but it
    // returns quoted text unchanged. Callers can therefore read either form as hexadecimal and get
    // the intended value.
    EXPECT_STREQ(json_get_str("{\"buttons\": 4096}", "buttons", out, sizeof out), "0x1000");
    EXPECT_STREQ(json_get_str("{\"buttons\":\"4096\"}", "buttons", out, sizeof out), "4096");
    // A key with no value gives an empty string, whereas an absent key gives a null pointer, so
    // callers must handle both.
    EXPECT_STREQ(json_get_str("{\"x\":,}", "x", out, sizeof out), "");
    EXPECT_STREQ(json_get_str("{\"x\":abc\tdef}", "x", out, sizeof out), "abc\tdef");
    EXPECT_STREQ(json_get_str("{\"x\":\"a\\\"b\"}", "x", out, sizeof out), "a\\");
    EXPECT_EQ(json_get_str("{\"y\":1}", "x", out, sizeof out), nullptr);
    // The size includes the terminator: a buffer of 4 keeps three characters and is still
    // terminated.
    EXPECT_STREQ(json_get_str("{\"x\":\"abcdefgh\"}", "x", out, 4), "abc");

    EXPECT_EQ(json_get_int("{\"n\":31}", "n", -1), 31);
    EXPECT_EQ(json_get_int("{\"n\":\"31\"}", "n", -1), 31);
    EXPECT_EQ(json_get_int("{\"n\" : : \"0x1F\"}", "n", -1), 31);
    // Integers follow C prefixes: a leading 0 means octal, so 010 is 8, and 0x means hexadecimal.
    // A plain quoted "31" stays decimal, unlike a quoted address.
    EXPECT_EQ(json_get_int("{\"n\":010}", "n", -1), 8);
    // Text that isn't a number returns the caller's default, the same as an absent key.
    EXPECT_EQ(json_get_int("{\"n\":true}", "n", -1), -1);
    // Values beyond the int range are held at its ends instead of wrapping. The lower end is
    // written as a subtraction because 2147483648 doesn't fit in an int.
    EXPECT_EQ(json_get_int("{\"n\":99999999999}", "n", -1), 2147483647);
    EXPECT_EQ(json_get_int("{\"n\":-99999999999}", "n", -1), -2147483647 - 1);
    EXPECT_EQ(json_get_int("{}", "n", 7), 7);

    char escaped[16];
    json_escape_string(escaped, sizeof escaped, "a\"b\\c\n");
    EXPECT_STREQ(escaped, "a\\\"b\\\\c\\u000A");
    // The two letters, a six-character escape and the terminator need 9 bytes, one more than the 8
    // given. Output stops before the escape, and the letters after it aren't added either, so the
    // result is a clean prefix.
    json_escape_string(escaped, 8, "ab\ncd");  // the escape would not fit whole
    EXPECT_STREQ(escaped, "ab");

    char array[64];
    // The caller owns the write position and it moves forward with each append, so pieces can
    // follow one another in one buffer.
    std::size_t position = 0;
    const u32 values[] = {1, 0xDEADBEEF};
    append_word_array(array, sizeof array, &position, values, 2);
    EXPECT_STREQ(array, "[\"0x00000001\",\"0xDEADBEEF\"]");
    // The position ends on the terminator, not past it: two quoted words of 12 characters, a comma
    // and two brackets make 27.
    EXPECT_EQ(position, std::strlen(array));
}

}  // namespace
