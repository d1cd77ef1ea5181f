// The demo run headless with the debug server on: a tool reads a RAM word the
// demo changes every frame, then ends the run with quit.
#include <gtest/gtest.h>

// The screenshot is read back with the image reader this program carries.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb_image.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "debug_reply_fields.h"
#include "debug_test_client.h"
#include "guest_abi.h"
#include "host/child_run.h"
#include "launcher/x_window_grab.h"
#include "psx_types.h"
#include "test_temp_dir.h"

namespace {

// The program runs from a copy in a scratch folder, so its cards and binds stay there.
const std::string &program() {
    static const std::string copy = copy_program(VX_VEXILCAST_EXE, vx_test_process_dir("vx_debug_demo_")).string();
    return copy;
}

u32 first_word(const std::string &reply) {
    const std::size_t at = reply.find("\"words\":[\"0x");
    return at == std::string::npos ? 0xFFFFFFFFu : static_cast<u32>(std::stoul(reply.substr(at + 12, 8), nullptr, 16));
}

// Waits until the guest counts in its first result word (the demo: frames);
// the loader hands over within a few dozen frames.
void wait_until_counting(int port, u32 at_least = 1) {
    char words[96];
    std::snprintf(words, sizeof words, "{\"cmd\":\"mem_words\",\"id\":3,\"addr\":\"0x%08X\",\"count\":1}\n",
                  GUEST_RESULT_ADDR + 4 * GUEST_RESULT_FIRST);
    debug_ask_until(
        port, words,
        [&](const std::string &reply) {
            const u32 counted = first_word(reply);
            return counted >= at_least && counted != 0xFFFFFFFFu;
        },
        600 + at_least);
}

unsigned long long number_of(const std::string &reply, const std::string &key) {
    const std::size_t at = reply.find("\"" + key + "\":");
    return at == std::string::npos ? ~0ull : std::stoull(reply.substr(at + key.size() + 3));
}

// Ends a run the test started by quit, killing it if it does not end; a run
// the test leaves early (a failed ASSERT) gets the same end from its guard.
void quit_and_reap(int port, ChildProcess &child) {
    child.set_polite_end(nullptr);
    EXPECT_EQ(debug_exchange(port, "{\"cmd\":\"quit\",\"id\":99}\n"), "{\"id\":99,\"ok\":true}\n");
    EXPECT_GE(child.wait_exit(kDebugWaitSeconds), 0) << "the run ended by itself";
}

// The demo headless from its disc, with the debug server on the port and
// the read watch over read_watch when given ("lo,hi" RAM offsets).
ChildProcess start_demo_with_server(int port, const char *read_watch = nullptr,
                                    const std::vector<std::pair<const char *, std::string>> &env = {},
                                    const std::string &game = {}) {
    const std::string port_text = std::to_string(port);
    const std::string exe = program();
    ChildProcess child = ChildProcess::fork_run([&] {
        ::setenv("PSX_DEBUG_SERVER", "1", 1);
        if (read_watch) ::setenv("PSX_READ_WATCH", read_watch, 1);
        for (const auto &[name, value] : env) ::setenv(name, value.c_str(), 1);
        if (::chdir(std::filesystem::path(exe).parent_path().c_str()) != 0) ::_exit(127);
        if (!game.empty())
            ::execl(exe.c_str(), exe.c_str(), "--bios", VX_DEMO_ROM, "--game", game.c_str(), "--headless",
                    "--debug-port", port_text.c_str(), static_cast<char *>(nullptr));
        ::execl(exe.c_str(), exe.c_str(), "--bios", VX_DEMO_ROM, "--disc", VX_DEMO_DISC, "--headless",
                "--debug-port", port_text.c_str(), static_cast<char *>(nullptr));
        return 127;
    });
    debug_quit_on_end(child, port);
    return child;
}

TEST(DebugDemo, ToolReadsTheFrameWordAndQuits) {
    if (!std::filesystem::exists(VX_DEMO_ROM)) GTEST_SKIP() << "demo ROM not built";
    const int port = debug_free_port();
    ChildProcess child = start_demo_with_server(port);
    // Start-up until the server listens; no guest frames count before it does.
    const std::string pong = debug_ask_until(port, "{\"cmd\":\"ping\",\"id\":11}\n", "\"pong\":true", 600);
    ASSERT_EQ(pong, "{\"id\":11,\"ok\":true,\"pong\":true,\"io_thread\":true}\n");

    const std::string address = "0x" + [] {
        char text[16];
        std::snprintf(text, sizeof text, "%08X", GUEST_RESULT_ADDR + 4 * GUEST_RESULT_FIRST);
        return std::string(text);
    }();
    const std::string words = "{\"cmd\":\"mem_words\",\"id\":2,\"addr\":\"" + address + "\",\"count\":1}\n";
    // The loader reads the demo from the disc first; wait until it counts frames.
    wait_until_counting(port);
    const u32 before = first_word(debug_exchange(port, words));
    const std::string bytes = debug_exchange(port, "{\"cmd\":\"read_ram\",\"id\":3,\"addr\":\"" + address + "\",\"len\":4}\n");
    EXPECT_TRUE(debug_wait_frames(port, 5));
    const u32 after = first_word(debug_exchange(port, words));
    EXPECT_NE(before, 0xFFFFFFFFu);
    EXPECT_GT(after, before);
    // read_ram gives the same word as bytes, lowest first, between the two reads.
    const std::size_t hex = bytes.find("\"hex\":\"");
    ASSERT_NE(hex, std::string::npos) << bytes;
    const std::string digits = bytes.substr(hex + 7, 8);
    const u32 value = static_cast<u32>(std::stoul(digits.substr(6, 2) + digits.substr(4, 2) + digits.substr(2, 2) +
                                                  digits.substr(0, 2), nullptr, 16));
    EXPECT_GE(value, before);
    EXPECT_LE(value, after);

    EXPECT_EQ(debug_exchange(port, "{\"cmd\":\"guest_tty_dump\",\"id\":4}\n"),
              "{\"id\":4,\"ok\":true,\"total\":0,\"tail\":0,\"hex\":\"\"}\n\n");
    // The BIOS identity is the ROM passed with --bios, as Python's hashlib sees it.
    const std::string bios = debug_exchange(port, "{\"cmd\":\"bios_info\",\"id\":5}\n");
    const std::string check = "python3 -c 'import hashlib,json,sys; d=json.loads(sys.argv[1]); r=open(sys.argv[2],\"rb\").read(); "
                              "assert d[\"sha256\"]==hashlib.sha256(r).hexdigest() and d[\"size\"]==len(r) and "
                              "d[\"match\"]==1, d' '" + bios.substr(0, bios.find('\n')) + "' '" VX_DEMO_ROM "'";
    EXPECT_EQ(guarded_system(check), 0) << bios;
    // The statistics agree with the two logs they summarise.
    const std::string stats = debug_exchange(port, "{\"cmd\":\"dispatch_stats\",\"id\":6}\n");
    const std::string unknown = debug_exchange(port, "{\"cmd\":\"unknown_dispatch_log\",\"id\":7}\n");
    const std::string segments = debug_exchange(port, "{\"cmd\":\"segment_misses\",\"id\":8}\n");
    const auto number = [](const std::string &reply, const std::string &key) {
        const std::size_t at = reply.find("\"" + key + "\":");
        return at == std::string::npos ? std::string("?") : reply.substr(at + key.size() + 3, reply.find_first_of(",}", at) - at - key.size() - 3);
    };
    EXPECT_NE(number(stats, "miss_total"), "?") << stats;
    EXPECT_GE(std::stoull(number(unknown, "total")), std::stoull(number(stats, "miss_total"))) << unknown;
    EXPECT_EQ(number(stats, "segment_miss_total"), number(segments, "total")) << segments;
    EXPECT_EQ(number(stats, "segment_miss_unique"), number(segments, "unique")) << segments;
    child.set_polite_end(nullptr);
    EXPECT_EQ(debug_exchange(port, "{\"cmd\":\"quit\",\"id\":9}\n"), "{\"id\":9,\"ok\":true}\n");
    EXPECT_EQ(child.wait_exit(kDebugWaitSeconds), 0);
}

// Record-all on the running demo: every dispatched function lies in the loaded
// program (its text is 0x3000 bytes at 0x80010000), and no record carries a
// frame later than the one a ping sees afterwards.
TEST(DebugDemo, RecordAllTracesOnlyTheProgramsFunctions) {
    if (!std::filesystem::exists(VX_DEMO_ROM)) GTEST_SKIP() << "demo ROM not built";
    const int port = debug_free_port();
    ChildProcess child = start_demo_with_server(port);
    // Armed once the loader has handed over and the demo counts frames.
    wait_until_counting(port);
    const std::string armed = debug_exchange(port, "{\"cmd\":\"fntrace_arm\",\"id\":1,\"target\":\"0xFFFFFFFF\"}\n");
    ASSERT_EQ(armed, "{\"id\":1,\"ok\":true,\"target\":\"0xFFFFFFFF\",\"armed\":0}\n");
    const std::string dump = debug_ask_until(port, "{\"cmd\":\"fntrace_dump\",\"id\":2,\"count\":4096}\n", "\"target\":", 300);
    const std::string ping = debug_exchange(port, "ping\n");
    const std::size_t at = ping.find("\"frame\":");
    ASSERT_NE(at, std::string::npos) << ping;
    const unsigned long ping_frame = std::stoul(ping.substr(at + 8));
    int records = 0;
    for (std::size_t pos = dump.find("\"target\":\""); pos != std::string::npos; pos = dump.find("\"target\":\"", pos + 1)) {
        const u32 target = static_cast<u32>(std::stoul(dump.substr(pos + 12, 8), nullptr, 16));
        EXPECT_GE(target, 0x80010000u) << std::hex << target;
        EXPECT_LT(target, 0x80013000u) << std::hex << target;
        const std::size_t frame = dump.find("\"frame\":", pos);
        EXPECT_LE(std::stoul(dump.substr(frame + 8)), ping_frame);
        ++records;
    }
    EXPECT_GT(records, 0) << dump.substr(0, 400);
    quit_and_reap(port, child);
}

// The interpreter's table on the running demo: every interpreted entry lies in
// an image that was loaded (the ROM, the boot loader at 0x801C0000, the
// program at 0x80010000), and the instruction count grows.
TEST(DebugDemo, InterpretedEntriesLieInTheLoadedImages) {
    if (!std::filesystem::exists(VX_DEMO_ROM)) GTEST_SKIP() << "demo ROM not built";
    const std::filesystem::path built = std::filesystem::path(VX_DEMO_ROM).parent_path();
    const u32 loader_end = 0x1C0000u + static_cast<u32>(std::filesystem::file_size(built / "boot_loader.bin"));
    const u32 program_end = 0x10000u + static_cast<u32>(std::filesystem::file_size(built / "demo_program.bin"));
    const int port = debug_free_port();
    ChildProcess child = start_demo_with_server(port);
    wait_until_counting(port);
    const std::string first = debug_exchange(port, "{\"cmd\":\"dirty_ram_stats\",\"id\":5}\n");
    EXPECT_TRUE(debug_wait_frames(port, 3));
    const std::string second = debug_exchange(port, "{\"cmd\":\"dirty_ram_stats\",\"id\":6}\n");
    EXPECT_GT(number_of(second, "insns_run"), number_of(first, "insns_run"));
    EXPECT_NE(second.find("\"dirty_bitmap\":\"0x00000000\","), std::string::npos);
    int in_program = 0;
    for (std::size_t at = second.find("{\"pc\":\""); at != std::string::npos; at = second.find("{\"pc\":\"", at + 1)) {
        const u32 pc = static_cast<u32>(std::stoul(second.substr(at + 9, 8), nullptr, 16)) & 0x1FFFFFFFu;
        const bool rom = pc >= 0x1FC00000u && pc < 0x1FC80000u;
        const bool loader = pc >= 0x1C0000u && pc < loader_end;
        const bool program = pc >= 0x10000u && pc < program_end;
        EXPECT_TRUE(rom || loader || program) << std::hex << pc;
        in_program += program ? 1 : 0;
    }
    EXPECT_GT(in_program, 0) << second.substr(0, 400);
    quit_and_reap(port, child);
}

#ifdef VX_GUEST_VBLANK_COUNT_ROM
// A guest that takes every vblank as an interrupt: between two requests the
// vblank deliveries grow with the frame a bare ping reports.
// The vblank-counting guest headless, with the debug server on the port.
ChildProcess start_vblank_guest(int port, const std::vector<std::pair<const char *, const char *>> &env = {}) {
    const std::string exe = program();
    const std::string port_text = std::to_string(port);
    ChildProcess child = ChildProcess::fork_run([&] {
        ::setenv("PSX_DEBUG_SERVER", "1", 1);
        for (const auto &[name, value] : env) ::setenv(name, value, 1);
        if (::chdir(std::filesystem::path(exe).parent_path().c_str()) != 0) ::_exit(127);
        ::execl(exe.c_str(), exe.c_str(), "--bios", VX_GUEST_VBLANK_COUNT_ROM, "--headless", "--debug-port",
                port_text.c_str(), static_cast<char *>(nullptr));
        return 127;
    });
    debug_quit_on_end(child, port);
    return child;
}

TEST(DebugDemo, VblankDeliveriesFollowTheFrames) {
    const int port = debug_free_port();
    ChildProcess child = start_vblank_guest(port);
    wait_until_counting(port);
    const auto vblanks = [](const std::string &stats) { return number_of(stats.substr(stats.find("\"vblank\":")), "n"); };
    const std::string stats1 = debug_exchange(port, "{\"cmd\":\"irq_exc_stats\",\"id\":4}\n");
    const std::string ping1 = debug_exchange(port, "ping\n");
    EXPECT_TRUE(debug_wait_frames(port, 10));
    const std::string stats2 = debug_exchange(port, "{\"cmd\":\"irq_exc_stats\",\"id\":6}\n");
    const std::string ping2 = debug_exchange(port, "ping\n");
    ASSERT_NE(stats1.find("\"src\":{\"vblank\":{\"n\":"), std::string::npos) << stats1;
    const long long frames = static_cast<long long>(number_of(ping2, "frame") - number_of(ping1, "frame"));
    const long long delivered = static_cast<long long>(vblanks(stats2) - vblanks(stats1));
    EXPECT_GT(frames, 5) << ping1 << ping2;
    EXPECT_LE(std::llabs(delivered - frames), 1) << stats1 << stats2 << ping1 << ping2;
    // The delivery ring holds them, each a vblank taken with the guest's mask.
    const std::string ring = debug_exchange(port, "{\"cmd\":\"irqctx_ring\",\"id\":7,\"count\":4}\n");
    EXPECT_NE(ring.find("\"emitted\":4}"), std::string::npos) << ring;
    EXPECT_NE(ring.find("\"vblank\":1,"), std::string::npos) << ring;
    EXPECT_NE(ring.find("\"imask\":\"0x00000001\""), std::string::npos) << ring;
    quit_and_reap(port, child);
}
#endif

// The device trace armed from the environment: between two bare pings it
// holds one vblank request per frame, and the loader's disc reads left cdrom
// requests behind.
TEST(DebugDemo, DeviceTraceHoldsAVblankPerFrameAndTheLoadersDiscReads) {
    if (!std::filesystem::exists(VX_DEMO_ROM)) GTEST_SKIP() << "demo ROM not built";
    const int port = debug_free_port();
    ChildProcess child = start_demo_with_server(port, nullptr, {{"PSX_DEVTRACE", "1"}});
    wait_until_counting(port);
    const unsigned long long first = number_of(debug_exchange(port, "ping\n"), "frame");
    EXPECT_TRUE(debug_wait_frames(port, 10));
    const unsigned long long last = number_of(debug_exchange(port, "ping\n"), "frame");
    const std::string vblanks = debug_exchange(port, "{\"cmd\":\"devtrace_dump\",\"id\":1,\"src\":0}\n");
    long long between = 0;
    for (std::size_t at = vblanks.find("\"frame\":"); at != std::string::npos; at = vblanks.find("\"frame\":", at + 1)) {
        const unsigned long long frame = std::stoull(vblanks.substr(at + 8));
        between += frame >= first && frame < last;
    }
    EXPECT_GT(last - first, 5u);
    EXPECT_LE(std::llabs(between - static_cast<long long>(last - first)), 1) << first << ".." << last;
    EXPECT_EQ(vblanks.find("\"src\":\"cdrom\""), std::string::npos);
    const std::string cdrom = debug_exchange(port, "{\"cmd\":\"devtrace_dump\",\"id\":2,\"src\":2}\n");
    unsigned long long listed = 0;
    for (std::size_t at = cdrom.find("\"src\":\"cdrom\""); at != std::string::npos; at = cdrom.find("\"src\":\"cdrom\"", at + 1))
        ++listed;
    EXPECT_GT(listed, 0u) << cdrom.substr(0, 300);
    EXPECT_EQ(number_of(cdrom, "emitted"), listed) << "only cdrom requests are listed";
    const std::string control = debug_exchange(port, "{\"cmd\":\"devtrace_ctl\",\"id\":3}\n");
    EXPECT_EQ(control.rfind("{\"id\":3,\"ok\":true,\"armed\":1,\"total\":", 0), 0u) << control;
    quit_and_reap(port, child);
}

#ifdef VX_GUEST_VBLANK_COUNT_ROM
// The parity trace armed from the environment on the frame word of a guest
// that takes every vblank as an interrupt (the demo runs without interrupts,
// so after its start nothing is dispatched): the word a handler entry saw
// never runs ahead of the word read afterwards, and its last writer is the
// handler's own store.
TEST(DebugDemo, ParityTraceFollowsTheFrameWordAndItsWriter) {
    char word[16];
    std::snprintf(word, sizeof word, "0x%08X", GUEST_RESULT_ADDR + 4 * GUEST_RESULT_FIRST);
    const int port = debug_free_port();
    // No guest threads: every event is kept.
    ChildProcess child = start_vblank_guest(
        port, {{"PSX_PARITY_TRACE", "1"}, {"PSX_PARITY_TCB", "0"}, {"PSX_PARITY_TRIGGER", "0"}, {"PSX_PARITY_WATCH", word}});
    wait_until_counting(port);
    EXPECT_TRUE(debug_wait_frames(port, 10));
    const std::string dump = debug_exchange(port, "{\"cmd\":\"parity_dump\",\"id\":1,\"count\":64}\n");
    const u32 now = first_word(debug_exchange(port, std::string("{\"cmd\":\"mem_words\",\"id\":2,\"addr\":\"") + word +
                                                        "\",\"count\":1}\n"));
    EXPECT_GT(number_of(dump, "emitted"), 5u) << dump.substr(0, 300);
    std::set<std::string> writers;
    u32 highest = 0;
    for (std::size_t at = dump.find("\"w\":[\""); at != std::string::npos; at = dump.find("\"w\":[\"", at + 1)) {
        const u32 seen = static_cast<u32>(std::stoul(dump.substr(at + 8, 8), nullptr, 16));
        highest = std::max(highest, seen);
        const std::size_t pc = dump.find("\"wwpc\":[\"", at);
        if (seen) writers.insert(dump.substr(pc + 11, 8));
    }
    EXPECT_GT(highest, 0u);
    EXPECT_LE(highest, now);
    ASSERT_EQ(writers.size(), 1u) << "one store writes the frame word";
    const u32 store_pc = static_cast<u32>(std::stoul(*writers.begin(), nullptr, 16));
    char at_pc[96];
    std::snprintf(at_pc, sizeof at_pc, "{\"cmd\":\"mem_words\",\"id\":3,\"addr\":\"0x%08X\",\"count\":1}\n", store_pc);
    EXPECT_EQ(first_word(debug_exchange(port, at_pc)), 0xAF7A0000u) << "sw $k0, 0($k1) at " << std::hex << store_pc;
    quit_and_reap(port, child);
}
#endif

// A tool writes into the running demo's RAM and reads it back, and sees the
// bound CPU's registers.
TEST(DebugDemo, BulkAndByteWritesReadBackThroughTheServer) {
    if (!std::filesystem::exists(VX_DEMO_ROM)) GTEST_SKIP() << "demo ROM not built";
    const int port = debug_free_port();
    ChildProcess child = start_demo_with_server(port);
    wait_until_counting(port);
    // Above the program and below the boot loader: nothing of the demo lives there.
    EXPECT_EQ(debug_exchange(port, "{\"cmd\":\"write_bulk\",\"id\":1,\"addr\":\"0x80100000\",\"hex\":\"0A0b0C0d5566\"}\n"),
              "{\"id\":1,\"ok\":true}\n");
    EXPECT_EQ(debug_exchange(port, "{\"cmd\":\"write_ram\",\"id\":2,\"addr\":\"0xA0100005\",\"val\":\"FF\"}\n"),
              "{\"id\":2,\"ok\":true}\n");
    // A value wider than the byte it writes is refused and writes nothing.
    EXPECT_EQ(debug_exchange(port, "{\"cmd\":\"write_ram\",\"id\":6,\"addr\":\"0xA0100004\",\"val\":\"1AB\"}\n"),
              "{\"id\":6,\"ok\":false,\"error\":\"val does not fit in one byte (0 to FF)\"}\n");
    EXPECT_EQ(debug_exchange(port, "{\"cmd\":\"mem_words\",\"id\":3,\"addr\":\"0x00100000\",\"count\":2}\n"),
              "{\"id\":3,\"ok\":true,\"addr\":\"0x00100000\",\"words\":[\"0x0D0C0B0A\",\"0x0000FF55\"]}\n");
    EXPECT_EQ(debug_exchange(port, "{\"cmd\":\"write_bulk\",\"id\":4,\"addr\":\"0x1F800000\",\"hex\":\"00\"}\n"),
              "{\"id\":4,\"ok\":false,\"error\":\"write outside contiguous main RAM\"}\n");
    const std::string registers = debug_exchange(port, "{\"cmd\":\"get_registers\",\"id\":5}\n");
    EXPECT_EQ(registers.rfind("{\"id\":5,\"ok\":true,\"frame\":", 0), 0u) << registers;
    EXPECT_NE(registers.find("\"gpr\":[\"0x00000000\","), std::string::npos) << registers;  // r0 stays zero
    quit_and_reap(port, child);
}

// The demo's code over the real executable's server: dirty page runs dumped to
// files named by their CRC-32 (as Python's zlib sees them), the dump of the
// code region equal to read_ram over it, and the dispatch hook feeding the
// dirty-break latch and the cycle watch with the demo's own targets.
TEST(DebugDemo, OverlayDumpAndDispatchWatchesOverTheDemosCode) {
    if (!std::filesystem::exists(VX_DEMO_ROM)) GTEST_SKIP() << "demo ROM not built";
    const int port = debug_free_port();
    ChildProcess child = start_demo_with_server(port);
    wait_until_counting(port);
    const std::filesystem::path folder = std::filesystem::path(program()).parent_path() / "dump/a";
    std::filesystem::remove_all(folder.parent_path());
    const std::string dump = debug_exchange(port, "{\"cmd\":\"overlay_dump\",\"id\":1,\"lo\":65536,\"dir\":\"dump/a\"}\n");
    const std::string code = debug_exchange(port, "{\"cmd\":\"read_ram\",\"id\":2,\"addr\":\"0x80010000\",\"len\":4096}\n");
    const std::string check =
        "python3 -c 'import json,sys,zlib,os; d=json.loads(sys.argv[1]); c=json.loads(sys.argv[3]); r=d[\"regions\"]; "
        "assert r and all(zlib.crc32(open(os.path.join(sys.argv[2],e[\"file\"]),\"rb\").read())==int(e[\"crc32\"],16) "
        "and e[\"file\"]==\"%08X.bin\"%int(e[\"crc32\"],16) and int(e[\"addr\"],16)>=0x10000 for e in r),r; "
        "h=[e for e in r if int(e[\"addr\"],16)<=0x10000<int(e[\"addr\"],16)+e[\"size\"]]; assert h,r; "
        "b=open(os.path.join(sys.argv[2],h[0][\"file\"]),\"rb\").read(); o=0x10000-int(h[0][\"addr\"],16); "
        "assert b[o:o+4096].hex()==c[\"hex\"]' '" +
        dump.substr(0, dump.find('\n')) + "' '" + folder.string() + "' '" + code.substr(0, code.find('\n')) + "'";
    EXPECT_EQ(guarded_system(check), 0) << dump;

    EXPECT_EQ(debug_exchange(port, "{\"cmd\":\"dirty_break_range\",\"id\":3,\"lo\":\"0x80010000\",\"hi\":\"0x80013000\"}\n"),
              "{\"id\":3,\"ok\":true,\"active\":true,\"lo\":\"0x80010000\",\"hi\":\"0x80013000\"}\n");
    // The demo enters its code every frame.
    const std::string latched = debug_ask_until(port, "{\"cmd\":\"dirty_break_state\",\"id\":4}\n", "\"active\":false", 300);
    const std::size_t at = latched.find("\"target\":\"0x");
    ASSERT_NE(at, std::string::npos) << latched;
    const std::string target = latched.substr(at + 10, 10);
    const u32 hit = static_cast<u32>(std::stoul(target, nullptr, 16));
    EXPECT_GE(hit, 0x80010000u);
    EXPECT_LT(hit, 0x80013000u);
    EXPECT_NE(latched.find("\"hits\":1,"), std::string::npos) << latched;

    // The latched target is entered again and again, some targets only every
    // 4 to 12 frames: three hits come within a few dozen frames.
    debug_exchange(port, "{\"cmd\":\"cyc_watch\",\"id\":5,\"pc\":\"" + target + "\",\"n\":3}\n");
    const std::string watch = debug_ask_until(port, "{\"cmd\":\"cyc_watch_dump\",\"id\":6}\n", "\"armed\":0", 600);
    EXPECT_EQ(reply_values(watch, "hit_index"), "0 1 2 ") << watch;
    const std::string cycles = reply_values(watch, "cycles");
    unsigned long long first = 0, second = 0, third = 0;
    ASSERT_EQ(std::sscanf(cycles.c_str(), "%llu %llu %llu", &first, &second, &third), 3) << watch;
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
    quit_and_reap(port, child);
}

// The frame history of the running demo: its frame word in a snapshot
// window counts from one retained frame to the next, each record holds the
// registers and display of its own frame, and the demo's read of the word
// in an armed frame is the value the window kept.
TEST(DebugDemo, FrameRecordsFollowTheDemosFrameWord) {
    if (!std::filesystem::exists(VX_DEMO_ROM)) GTEST_SKIP() << "demo ROM not built";
    constexpr u32 word = GUEST_RESULT_ADDR + 4 * GUEST_RESULT_FIRST;
    char watch[32], addr[16];
    std::snprintf(watch, sizeof watch, "0x%X,0x%X", word & 0x1FFFFFu, (word & 0x1FFFFFu) + 4);
    std::snprintf(addr, sizeof addr, "0x%08X", word);
    const int port = debug_free_port();
    ChildProcess child = start_demo_with_server(port, watch);
    wait_until_counting(port);
    EXPECT_EQ(debug_exchange(port, std::string("{\"cmd\":\"set_snapshot\",\"id\":1,\"slot\":0,\"addr\":\"") + addr + "\"}\n"),
              std::string("{\"id\":1,\"ok\":true,\"slot\":0,\"addr\":\"") + addr + "\"}\n");
    const unsigned long long armed = number_of(debug_exchange(port, "{\"cmd\":\"frame\",\"id\":2}\n"), "frame") + 5;
    debug_exchange(port, "{\"cmd\":\"record_frame\",\"id\":3,\"frame\":" + std::to_string(armed) + "}\n");
    EXPECT_TRUE(debug_wait_frame(port, static_cast<long long>(armed) + 2));

    const auto word_at = [&](unsigned long long frame) {
        const std::string reply = debug_exchange(port, "{\"cmd\":\"read_frame_ram\",\"id\":4,\"frame\":" +
                                                           std::to_string(frame) + ",\"addr\":\"" + addr + "\",\"len\":4}\n");
        const std::size_t at = reply.find("\"hex\":\"");
        if (at == std::string::npos) return ~0ull;
        const std::string d = reply.substr(at + 7, 8);  // lowest byte first
        return std::stoull(d.substr(6, 2) + d.substr(4, 2) + d.substr(2, 2) + d.substr(0, 2), nullptr, 16);
    };
    const unsigned long long counted = word_at(armed), next = word_at(armed + 1);
    ASSERT_NE(counted, ~0ull);
    EXPECT_EQ(next, counted + 1);  // one demo frame per vblank

    const std::string record = debug_exchange(port, "{\"cmd\":\"get_frame\",\"id\":5,\"frame\":" + std::to_string(armed) + "}\n");
    const std::string following = debug_exchange(port, "{\"cmd\":\"get_frame\",\"id\":6,\"frame\":" + std::to_string(armed + 1) + "}\n");
    EXPECT_EQ(record.rfind("{\"id\":5,\"ok\":true,\"frame\":" + std::to_string(armed) + ",\"verify_pass\":-1,", 0), 0u) << record;
    // Recorded at the vblank the demo waits for: its interrupt is pending, the
    // demo's 320 x 240 picture is shown, and the two buffers alternate.
    EXPECT_EQ(std::stoul(reply_values(record, "i_stat").substr(1, 10), nullptr, 16) & 1u, 1u) << record;
    EXPECT_NE(record.find(",\"w\":320,\"h\":240,\"disabled\":0}"), std::string::npos) << record;
    EXPECT_NE(reply_values(record, "y"), reply_values(following, "y"));
    EXPECT_EQ(record.find("\"gpr\":[\"0x00000000\","), record.find("\"gpr\":[")) << record;
    const u32 sp = static_cast<u32>(std::stoul(record.substr(record.find("\"gpr\":[") + 8 + 29 * 13, 10), nullptr, 16));
    EXPECT_EQ(sp & 0xFFE00000u, 0x80000000u) << record;  // the stack lies in main RAM

    const std::string reads = debug_exchange(port, "{\"cmd\":\"record_frame_dump\",\"id\":7,\"kind\":4}\n");
    char kept[64];
    std::snprintf(kept, sizeof kept, "\"val\":\"0x%08llX\"", counted);
    int seen = 0;
    for (std::size_t at = reads.find("\"kind\":\"ramr\""); at != std::string::npos; at = reads.find("\"kind\":\"ramr\"", at + 1)) {
        EXPECT_EQ(reads.compare(reads.find("\"val\":", at), std::strlen(kept), kept), 0) << reads.substr(at, 80);
        ++seen;
    }
    EXPECT_GT(seen, 0) << reads;
    quit_and_reap(port, child);
}

// A game description of the demo (so that savestates are configured) with
// further tables after it.
void write_demo_game(const std::filesystem::path &path, const std::string &more) {
    std::ofstream(path) << "[game]\nname = \"Demo\"\nid = \"VXDEMO01\"\nexe = \"DEMO.EXE\"\n"
                        << "load_address = \"0x80010000\"\ntext_size = \"0x10000\"\nentry_pc = \"0x80010000\"\n"
                        << "discs = [\"" << VX_DEMO_DISC << "\"]\n[recompiler]\nseeds = \"seeds.toml\"\n"
                        << more;
}

// The title of the window a windowed demo on `port` opens.
std::string windowed_demo_title(int port) {
    return "vx-debug-demo-" + std::to_string(::getpid()) + "-" + std::to_string(port);
}

// The demo in a window on DISPLAY with the server on the port, its cards in
// root/cards, its output in root/out.txt; once it counts frames, the run
// (none started when it never answered).
ChildProcess start_windowed_demo(const std::filesystem::path &root, const std::filesystem::path &exe, int port,
                          const std::vector<std::string> &arguments) {
    std::vector<std::string> command = {exe.string(), "--no-launcher", "--window-title", windowed_demo_title(port)};
    command.insert(command.end(), arguments.begin(), arguments.end());
    for (const std::string &more : {std::string("--debug-port"), std::to_string(port), std::string("--memcard-dir"),
                                    (root / "cards").string()})
        command.push_back(more);
    ChildProcess child(start_child(command,
                                   {"PATH=/usr/bin:/bin", "HOME=" + root.string(), std::string("DISPLAY=") + std::getenv("DISPLAY"),
                                    "SDL_AUDIO_DRIVER=dummy", "PSX_DEBUG_SERVER=1"},
                                   root / "bin", root / "out.txt"));
    debug_quit_on_end(child, port);
    if (debug_ask_until(port, "ping\n", "\"ok\":true", 600).find("\"ok\":true") == std::string::npos) {
        child.kill_and_reap();
        return child;
    }
    wait_until_counting(port);
    return child;
}

// The demo as a configured game with these [video] lines, copied into root
// and started in a window on the OpenGL renderer.
ChildProcess start_gl_demo(const std::filesystem::path &root, const std::string &video, int port) {
    const std::filesystem::path exe = copy_program(VX_VEXILCAST_EXE, root / "bin"), game = root / "game.toml";
    write_demo_game(game, "[video]\n" + video);
    return start_windowed_demo(root, exe, port, {"--renderer", "opengl", "--bios", VX_DEMO_ROM, "--game", game.string()});
}

// The newest pad exchange in a byte trace (0x01 0x42 then the two button
// bytes as the third and fourth replies): the word the guest read, or -1.
long pad_word_read(const std::string &trace) {
    std::vector<std::string> tx, rx;
    for (std::size_t at = trace.find("\"tx\":\""); at != std::string::npos; at = trace.find("\"tx\":\"", at + 1)) {
        tx.push_back(trace.substr(at + 6, 4));
        rx.push_back(trace.substr(trace.find("\"rx\":\"", at) + 6, 4));
    }
    for (std::size_t i = tx.size(); i-- > 0;)
        if (i + 4 < tx.size() && tx[i] == "0x01" && tx[i + 1] == "0x42")
            return std::stol(rx[i + 3], nullptr, 16) | std::stol(rx[i + 4], nullptr, 16) << 8;
    return -1;
}

// The demo in a window with the server on: a tool's key press goes through
// SDL's queue and the default key binds into the pad, a held override is the
// word the demo reads, and the card image in memory is the file on disk.
TEST(DebugDemo, ToolDrivesThePadAndReadsTheCardInAWindow) {
    if (!std::filesystem::exists(VX_DEMO_ROM)) GTEST_SKIP() << "demo ROM not built";
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no display";
    const std::filesystem::path root = vx_test_process_dir("vx_debug_window_");
    const std::filesystem::path exe = copy_program(VX_VEXILCAST_EXE, root / "bin");
    std::ofstream(root / "bin" / "settings.toml") << "[video]\nrenderer = \"software\"\n";
    const std::filesystem::path cards = root / "cards";
    const int port = debug_free_port();
    ChildProcess child = start_windowed_demo(root, exe, port, {"--bios", VX_DEMO_ROM, "--disc", VX_DEMO_DISC});
    ASSERT_TRUE(child.started()) << child_read_file(root / "out.txt");

    const std::string state = "{\"cmd\":\"sio_state\",\"id\":2}\n";
    EXPECT_EQ(debug_exchange(port, "{\"cmd\":\"host_key\",\"id\":1,\"name\":\"Down\",\"down\":1}\n"),
              "{\"id\":1,\"ok\":true}\n");
    EXPECT_NE(debug_ask_until(port, state, "\"pad_buttons\":\"0xFFBF\"", 300).find("\"pad_buttons\":\"0xFFBF\""), std::string::npos);
    EXPECT_EQ(debug_exchange(port, "{\"cmd\":\"host_key\",\"id\":3,\"name\":\"Down\",\"down\":0}\n"),
              "{\"id\":3,\"ok\":true}\n");
    EXPECT_NE(debug_ask_until(port, state, "\"pad_buttons\":\"0xFFFF\"", 300).find("\"pad_buttons\":\"0xFFFF\""), std::string::npos);
    EXPECT_EQ(debug_exchange(port, "{\"cmd\":\"host_key\",\"id\":4,\"name\":\"NoSuchKey\",\"down\":1}\n"),
              "{\"id\":4,\"ok\":false}\n");

    EXPECT_EQ(debug_exchange(port, "{\"cmd\":\"set_input\",\"id\":5,\"buttons\":\"FFEF\"}\n"), "{\"id\":5,\"ok\":true}\n");
    const std::string status = debug_ask_until(port, "{\"cmd\":\"pad_status\",\"id\":6}\n", "\"slot0\":{\"buttons\":\"0xFFEF\"", 300);
    EXPECT_NE(status.find("\"slot0\":{\"buttons\":\"0xFFEF\""), std::string::npos) << status;
    EXPECT_NE(status.find("\"override\":65519,\"override_frames\":0,"), std::string::npos) << status;
    const std::string trace = debug_ask_until(
        port, "{\"cmd\":\"sio_trace\",\"id\":7,\"count\":400}\n",
        [](const std::string &reply) { return pad_word_read(reply) == 0xFFEF; }, 300);
    EXPECT_EQ(pad_word_read(trace), 0xFFEF);
    EXPECT_EQ(debug_exchange(port, "{\"cmd\":\"clear_input\",\"id\":8}\n"), "{\"id\":8,\"ok\":true}\n");

    // A host pause holds the frames, and the pause loop still serves the tool that pops it.
    EXPECT_EQ(debug_exchange(port, "{\"cmd\":\"host_pause\",\"id\":11,\"on\":1}\n"), "{\"id\":11,\"ok\":true,\"depth\":1}\n");
    // Pushed between guest instructions, the pause holds from the next vblank on.
    const long long paused = debug_wait_held(port);
    EXPECT_GE(paused, 0) << "the pause holds the frames";
    EXPECT_EQ(debug_exchange(port, "{\"cmd\":\"host_pause\",\"id\":12,\"on\":0}\n"), "{\"id\":12,\"ok\":true,\"depth\":0}\n");
    EXPECT_TRUE(debug_wait_frame(port, paused + 1)) << "the frames go on after the pause";

    const std::string cards_status = debug_exchange(port, "{\"cmd\":\"mc_status\",\"id\":9}\n");
    EXPECT_NE(cards_status.find("\"magic\":\"MC\",\"magic_hex\":\"4D43\""), std::string::npos) << cards_status;
    const std::string dump = debug_exchange(port, "{\"cmd\":\"card_buffer_dump\",\"id\":10,\"slot\":0,\"offset\":0,\"len\":128}\n");
    const std::string check = "python3 -c 'import json,sys; d=json.loads(sys.argv[1]); "
                              "assert d[\"len\"]==128 and bytes.fromhex(d[\"hex\"])==open(sys.argv[2],\"rb\").read(128), d' '" +
                              dump.substr(0, dump.find('\n')) + "' '" + (cards / "card1.mcd").string() + "'";
    EXPECT_EQ(guarded_system(check), 0) << dump;
    quit_and_reap(port, child);
}

// The demo in a window on the OpenGL renderer, held by a host pause: the VRAM
// picture that dump_buffer writes is the VRAM words vram_peek reads through
// the 5-bit colour widening, as Python's zlib and struct decode it.
TEST(DebugDemo, VramPictureOverTheOpenGlRenderer) {
    if (!std::filesystem::exists(VX_DEMO_ROM)) GTEST_SKIP() << "demo ROM not built";
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no display";
    namespace fs = std::filesystem;
    const fs::path root = vx_test_process_dir("vx_debug_gl_");
    // The demo as a configured game drawn at four times its resolution.
    const int port = debug_free_port();
    ChildProcess child = start_gl_demo(root, "internal_resolution = \"4x\"\n", port);
    ASSERT_TRUE(child.started()) << child_read_file(root / "out.txt");
    // The pause loop shows the last presented frame, the one before the held
    // vblank's: paused at the demo's second frame, that is still the boot's
    // black screen while VRAM already displays the demo.
    wait_until_counting(port, 4);
    EXPECT_EQ(debug_exchange(port, "{\"cmd\":\"host_pause\",\"id\":1,\"on\":1}\n"), "{\"id\":1,\"ok\":true,\"depth\":1}\n");
    EXPECT_GE(debug_wait_held(port), 0) << "the pause holds the frames";

    fs::create_directories(root / "bin" / "shots");
    std::ofstream(root / "bin" / "shots" / "a.png") << "keep";
    EXPECT_EQ(debug_exchange(port, "{\"cmd\":\"dump_buffer\",\"id\":2,\"path\":\"shots/buf.png\"}\n"),
              "{\"id\":2,\"ok\":true,\"path\":\"shots/buf.png\",\"y\":0}\n");
    EXPECT_NE(debug_exchange(port, "{\"cmd\":\"dump_buffer\",\"id\":3,\"path\":\"../x.png\"}\n")
                  .find("../x.png: \\\"..\\\" refused"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(root / "x.png"));
    std::ifstream kept(root / "bin" / "shots" / "a.png");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep");
    std::ofstream words(root / "vram.txt");
    for (int y = 0; y < 240; y += 120)
        for (int x = 0; x < 512; x += 128) {
            const std::string peek = debug_exchange(port, "{\"cmd\":\"vram_peek\",\"id\":4,\"x\":" + std::to_string(x) +
                                                              ",\"y\":" + std::to_string(y) + ",\"w\":128,\"h\":120}\n");
            const std::size_t at = peek.find("\"hex\":\"");
            ASSERT_NE(at, std::string::npos) << peek;
            words << x << ' ' << y << ' ' << peek.substr(at + 7, 128 * 120 * 4) << '\n';
        }
    words.close();
    std::ofstream(root / "check.py")
        << "import struct, sys, zlib\n"
           "data = open(sys.argv[1], 'rb').read()\n"
           "assert data[:8] == b'\\x89PNG\\r\\n\\x1a\\n'\n"
           "at, idat, ihdr = 8, b'', None\n"
           "while at < len(data):\n"
           "    n, kind = struct.unpack('>I4s', data[at:at + 8])\n"
           "    body = data[at + 8:at + 8 + n]\n"
           "    assert zlib.crc32(kind + body) == struct.unpack('>I', data[at + 8 + n:at + 12 + n])[0], kind\n"
           "    if kind == b'IHDR': ihdr = struct.unpack('>IIBBBBB', body)\n"
           "    if kind == b'IDAT': idat += body\n"
           "    at += 12 + n\n"
           "assert ihdr[:4] == (512, 240, 8, 2), ihdr\n"
           "raw = zlib.decompress(idat)\n"
           "assert len(raw) == 240 * (1 + 512 * 3)\n"
           "widen = lambda v: (v << 3) | (v >> 2)\n"
           "lit = 0\n"
           "for line in open(sys.argv[2]):\n"
           "    x0, y0, hexes = line.split()\n"
           "    x0, y0 = int(x0), int(y0)\n"
           "    for k in range(len(hexes) // 4):\n"
           "        v = int(hexes[4 * k:4 * k + 4], 16)\n"
           "        x, y = x0 + k % 128, y0 + k // 128\n"
           "        row = 1 + y * (1 + 512 * 3)\n"
           "        assert raw[row - 1] == 0\n"
           "        got = tuple(raw[row + 3 * x:row + 3 * x + 3])\n"
           "        want = (widen(v & 31), widen((v >> 5) & 31), widen((v >> 10) & 31))\n"
           "        assert got == want, (x, y, got, want)\n"
           "        lit += v != 0\n"
           "assert lit > 1000, lit\n";
    const std::string check = "python3 '" + (root / "check.py").string() + "' '" + (root / "bin" / "shots" / "buf.png").string() +
                              "' '" + (root / "vram.txt").string() + "'";
    EXPECT_EQ(guarded_system(check), 0) << check;

    // The screenshots of the held frame: at VRAM resolution and at the internal scale.
    EXPECT_EQ(debug_exchange(port, "{\"cmd\":\"screenshot_file\",\"id\":6,\"path\":\"shots/file.png\"}\n"),
              "{\"id\":6,\"ok\":true,\"path\":\"shots/file.png\",\"width\":320,\"height\":240}\n");
    EXPECT_EQ(debug_exchange(port, "{\"cmd\":\"screenshot_hires\",\"id\":7,\"path\":\"shots/hires.png\"}\n"),
              "{\"id\":7,\"ok\":true,\"path\":\"shots/hires.png\",\"width\":1280,\"height\":960,\"scale\":4}\n");
    const std::string size_check =
        "python3 -c 'import struct,sys; f=lambda p: struct.unpack(\">II\", open(p,\"rb\").read()[16:24]); "
        "assert f(sys.argv[1])==(320,240) and f(sys.argv[2])==(1280,960), (f(sys.argv[1]), f(sys.argv[2]))' '" +
        (root / "bin" / "shots" / "file.png").string() + "' '" + (root / "bin" / "shots" / "hires.png").string() + "'";
    EXPECT_EQ(guarded_system(size_check), 0) << size_check;
    // The held frame as the X server shows the window: the 4:3 picture fills
    // its middle; sampled at the middle of each VRAM pixel it is the
    // screenshot, apart from the edges the 4x scene draws finer.
    const Picture window = grab_window_titled(windowed_demo_title(port));
    int shot_w = 0, shot_h = 0, channels = 0;
    stbi_uc *shot = stbi_load((root / "bin" / "shots" / "file.png").string().c_str(), &shot_w, &shot_h, &channels, 3);
    ASSERT_NE(shot, nullptr);
    ASSERT_GT(window.width, 0) << "no window on the display";
    const double scale = std::min(window.width / 320.0, window.height / 240.0);
    const double left = (window.width - 320 * scale) / 2, top = (window.height - 240 * scale) / 2;
    int same = 0, lit = 0;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) {
            const int wx = int(left + (x + 0.5) * scale), wy = int(top + (y + 0.5) * scale);
            const unsigned char *w = &window.rgb[(std::size_t(wy) * window.width + wx) * 3];
            const stbi_uc *p = &shot[(std::size_t(y) * 320 + x) * 3];
            int gap = 0;
            for (int c = 0; c < 3; ++c) gap = std::max(gap, std::abs(int(w[c]) - int(p[c])));
            same += gap <= 24;
            lit += p[0] + p[1] + p[2] > 0;
        }
    stbi_image_free(shot);
    EXPECT_GT(lit, 320 * 240 / 2) << "the screenshot shows the demo";
    EXPECT_GT(same, 320 * 240 * 9 / 10) << "the window and the screenshot differ in " << 320 * 240 - same << " pixels";

    // The display ring holds the frames the recorder kept; the newest decodes as the displayed picture.
    const unsigned long long newest = number_of(debug_exchange(port, "{\"cmd\":\"display_ring_stats\",\"id\":8}\n"), "newest_frame");
    EXPECT_EQ(debug_exchange(port, "{\"cmd\":\"display_ring_get\",\"id\":9,\"frame\":" + std::to_string(newest) +
                                       ",\"path\":\"shots/ring.png\"}\n"),
              "{\"id\":9,\"ok\":true,\"frame\":" + std::to_string(newest) +
                  ",\"path\":\"shots/ring.png\",\"width\":320,\"height\":240,\"depth24\":0}\n");
    const std::string ring_check =
        "python3 -c 'import struct,sys,zlib; d=open(sys.argv[1],\"rb\").read(); w,h=struct.unpack(\">II\", d[16:24]); "
        "raw=zlib.decompress(d[41:d.index(b\"IEND\")-8]); assert (w,h)==(320,240) and len(raw)==240*(1+320*3) and any(raw), (w,h)' '" +
        (root / "bin" / "shots" / "ring.png").string() + "'";
    EXPECT_EQ(guarded_system(ring_check), 0) << ring_check;
    const std::string video = debug_exchange(port, "{\"cmd\":\"video_info\",\"id\":10}\n");
    EXPECT_NE(video.find("\"backend\":\"opengl\","), std::string::npos) << video;
    EXPECT_NE(video.find("\"effective_scale\":4,"), std::string::npos) << video;
    EXPECT_NE(video.find("\"internal_lines\":960,\"gl\":1,"), std::string::npos) << video;
    EXPECT_EQ(debug_exchange(port, "{\"cmd\":\"host_pause\",\"id\":5,\"on\":0}\n"), "{\"id\":5,\"ok\":true,\"depth\":0}\n");
    quit_and_reap(port, child);
    EXPECT_NE(child_read_file(root / "out.txt").find("GL GPU pipeline ready"), std::string::npos) << "drawn by OpenGL";
}

// The renderer commands over the executable's port on the OpenGL renderer at
// four times the resolution with dynamic resolution on: the GPU copy of VRAM
// agrees with the CPU's, scale steps leave VRAM as it was, the timing rings
// fill, a capture mark freezes the picture rings and an armed fingerprint
// reset empties the ring at a real savestate load.
TEST(DebugDemo, RendererCommandsOverTheOpenGlRenderer) {
    if (!std::filesystem::exists(VX_DEMO_ROM)) GTEST_SKIP() << "demo ROM not built";
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no display";
    namespace fs = std::filesystem;
    const fs::path root = vx_test_process_dir("vx_debug_gl_tools_");
    const int port = debug_free_port();
    ChildProcess child = start_gl_demo(root, "internal_resolution = \"4x\"\ndynamic_resolution = true\n", port);
    ASSERT_TRUE(child.started()) << child_read_file(root / "out.txt");
    const auto ask = [&](const std::string &request) { return debug_exchange(port, request + "\n"); };
    const auto hex_of = [](const std::string &reply) {
        const std::size_t at = reply.find("\"hex\":\"");
        return at == std::string::npos ? reply : reply.substr(at + 7, reply.find('"', at + 7) - at - 7);
    };
    // Frames go on until the timing rings hold some, then the guest is held.
    const std::string latency = debug_ask_until(
        port, "{\"cmd\":\"latency\",\"id\":1,\"window\":240}\n",
        [](const std::string &reply) { const auto n = number_of(reply, "n"); return n != 0 && n != ~0ull; }, 600);
    EXPECT_GE(number_of(latency, "n"), 1u) << latency;
    const std::string perf = ask(R"({"cmd":"frame_perf","id":2})");
    EXPECT_TRUE(perf.find("\"samples\":") != std::string::npos ||
                perf.find("no frame_perf samples (GL timer queries unavailable, or no GL frames yet)") != std::string::npos)
        << perf;
    EXPECT_EQ(ask(R"({"cmd":"host_pause","id":3,"on":1})"), "{\"id\":3,\"ok\":true,\"depth\":1}\n");

    const std::string gpu = ask(R"({"cmd":"gl_fbo_peek","id":4,"x":96,"y":100,"w":128,"h":8})");
    const std::string cpu = ask(R"({"cmd":"vram_peek","id":5,"x":96,"y":100,"w":128,"h":8})");
    EXPECT_EQ(hex_of(gpu).size(), 128u * 8 * 4) << gpu;
    EXPECT_EQ(hex_of(gpu), hex_of(cpu));
    EXPECT_NE(hex_of(cpu).find_first_not_of('0'), std::string::npos) << "the rectangle holds the demo's picture";
    EXPECT_NE(ask(R"({"cmd":"gl_vram_diff","id":6})").find("\"mismatches\":0,"), std::string::npos);

    const std::string before = ask(R"({"cmd":"dynres","id":7})");
    const std::string steps = ask(R"({"cmd":"dynres_check","id":8,"seq":"2,4,2"})");
    EXPECT_EQ(reply_values(steps, "to"), "2 4 2 ") << steps;
    EXPECT_EQ(reply_values(steps, "same"), "1 1 1 ") << steps;
    EXPECT_NE(steps.find("\"mismatches\":0,"), std::string::npos) << steps;
    EXPECT_EQ(reply_values(steps, "restored"), reply_values(before, "level")) << before << steps;

    // A mark freezes the presented-image ring and the GPU timeline while the game runs on.
    EXPECT_NE(ask(R"({"cmd":"capture_mark","id":9,"op":"mark"})").find("\"frozen\":1,"), std::string::npos);
    EXPECT_EQ(ask(R"({"cmd":"host_pause","id":10,"on":0})"), "{\"id\":10,\"ok\":true,\"depth\":0}\n");
    const std::string images = ask(R"({"cmd":"present_image_ring_stats","id":11})");
    const unsigned long long timeline = number_of(ask(R"({"cmd":"gpu_timeline","id":12})"), "total");
    EXPECT_TRUE(debug_wait_frames(port, 30)) << "the game runs on";
    EXPECT_NE(images.find("\"frozen\":1,"), std::string::npos) << images;
    EXPECT_EQ(ask(R"({"cmd":"present_image_ring_stats","id":13})"), images.substr(0, images.size()).replace(6, 2, "13"));
    EXPECT_EQ(number_of(ask(R"({"cmd":"gpu_timeline","id":14})"), "total"), timeline);
    ask(R"({"cmd":"capture_mark","id":15,"op":"release"})");

    // The fingerprint ring, armed, is emptied by a real savestate load.
    EXPECT_NE(ask(R"({"cmd":"savestate","id":16,"slot":1,"op":"save"})").find("\"ok\":true"), std::string::npos);
    // A save or a load is taken at the next frame.
    std::string status = debug_ask_until(port, "{\"cmd\":\"savestate_status\",\"id\":17}\n",
                                         "\"pending\":0,\"last_ok\":1,\"last_op\":\"save\"", 600);
    const unsigned long long recorded = number_of(ask(R"({"cmd":"frame_fingerprint","id":18,"count":1})"), "total");
    EXPECT_GT(recorded, 20u) << "the recorder runs while the server does";
    EXPECT_EQ(ask(R"({"cmd":"frame_fingerprint","id":19,"reset_on_load":1})"), "{\"id\":19,\"ok\":true,\"armed\":1}\n");
    EXPECT_NE(ask(R"({"cmd":"savestate","id":20,"slot":1,"op":"load"})").find("\"ok\":true"), std::string::npos);
    status = debug_ask_until(port, "{\"cmd\":\"savestate_status\",\"id\":21}\n", "\"last_op\":\"load\"", 600);
    EXPECT_NE(status.find("\"last_ok\":1,\"last_op\":\"load\""), std::string::npos) << status;
    EXPECT_LT(number_of(ask(R"({"cmd":"frame_fingerprint","id":22,"count":1})"), "total"), recorded)
        << "the load emptied the ring";
    quit_and_reap(port, child);
    EXPECT_NE(child_read_file(root / "out.txt").find("GL GPU pipeline ready"), std::string::npos) << "drawn by OpenGL";
}

// The state and pacing commands over the running demo: a save through the
// server leaves a slot file, the event ring lands in the working folder.
TEST(DebugDemo, SavestateAndPacingCommandsThroughTheExecutable) {
    if (!std::filesystem::exists(VX_DEMO_ROM)) GTEST_SKIP() << "demo ROM not built";
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(program()).parent_path();
    const auto slot_files = [&] {
        int found = 0;
        for (const auto &entry : fs::recursive_directory_iterator(folder))
            found += entry.path().extension() == ".pst";
        return found;
    };
    const int slots_before = slot_files();
    fs::remove(folder / "event_ring.json");
    // A game description, so that savestates are configured.
    const fs::path game = folder / "game.toml";
    write_demo_game(game, "");
    const int port = debug_free_port();
    const auto started = std::chrono::steady_clock::now();
    ChildProcess child = start_demo_with_server(port, nullptr, {}, game.string());
    wait_until_counting(port);
    ASSERT_NE(debug_exchange(port, "ping\n"), "<no connection>");
    EXPECT_EQ(debug_exchange(port, "{\"cmd\":\"savestate\",\"id\":1,\"slot\":1,\"op\":\"save\"}\n"),
              "{\"id\":1,\"ok\":true,\"op\":\"save\",\"slot\":1}\n");
    const std::string status = debug_ask_until(port, "{\"cmd\":\"savestate_status\",\"id\":2}\n",
                                               "\"pending\":0,\"last_ok\":1,\"last_op\":\"save\",\"last_slot\":1", 600);
    EXPECT_NE(status.find("\"pending\":0,\"last_ok\":1,\"last_op\":\"save\",\"last_slot\":1"), std::string::npos)
        << status;
    EXPECT_EQ(slot_files(), slots_before + 1);

    const std::string timers = debug_exchange(port, "{\"cmd\":\"timers_state\",\"id\":3}\n");
    // A line is asserted exactly while a toggling counter (mode bit 7) holds
    // its bit 10 clear.
    for (std::size_t at = timers.find("\"mode\":\"0x"); at != std::string::npos; at = timers.find("\"mode\":\"0x", at + 1)) {
        const unsigned mode = static_cast<unsigned>(std::stoul(timers.substr(at + 10, 4), nullptr, 16));
        const unsigned asserted = (mode >> 7 & 1u) && !(mode >> 10 & 1u) ? 1u : 0u;
        EXPECT_EQ(timers.substr(timers.find("\"irq_line\":", at) + 11, 1), std::to_string(asserted)) << timers;
    }
    const std::string ring = debug_exchange(port, "{\"cmd\":\"event_ring_dump\",\"id\":4}\n");
    EXPECT_EQ(ring.rfind("{\"id\":4,\"ok\":true,\"file\":\"event_ring.json\",\"entries\":", 0), 0u) << ring;
    EXPECT_TRUE(fs::exists(folder / "event_ring.json"));
    EXPECT_NE(debug_exchange(port, "{\"cmd\":\"event_ring_dump\",\"id\":5,\"path\":\"../x\"}\n")
                  .find("event_ring file open failed"),
              std::string::npos);
    const std::string loads = debug_exchange(port, "{\"cmd\":\"turbo_loads\",\"id\":6,\"n\":1}\n");
    EXPECT_EQ(loads.rfind("{\"id\":6,\"ok\":true,\"enabled\":1,", 0), 0u) << loads;
    debug_exchange(port, "{\"cmd\":\"turbo_loads\",\"id\":6,\"n\":0}\n");
    EXPECT_EQ(debug_exchange(port, "{\"cmd\":\"mod_cmd\",\"id\":7,\"name\":\"none\"}\n"),
              "{\"id\":7,\"ok\":false,\"error\":\"unknown mod command\"}\n");
    EXPECT_EQ(debug_exchange(port, "{\"cmd\":\"resident_status\",\"id\":8}\n"), "{\"id\":8,\"ok\":true,\"packs\":[]}\n");
    const std::string counters = debug_exchange(port, "{\"cmd\":\"mod_counters\",\"id\":9}\n");
    EXPECT_EQ(counters.rfind("{\"id\":9,\"ok\":true,\"frame\":", 0), 0u) << counters;

    const std::string audio = debug_exchange(port, "{\"cmd\":\"audio_stats\",\"id\":11}\n");
    EXPECT_EQ(reply_values(audio, "name"), "\"spu_out\" \"cd_in\" \"host\" ") << audio;
    EXPECT_NE(audio.find(",\"out\":{\"active\":"), std::string::npos) << audio;
    // Headless, the trace counts the SPU's output and no device takes any.
    unsigned long long spu_out = 0, cd_in = 0, host = ~0ull;
    std::istringstream(reply_values(audio, "frames")) >> spu_out >> cd_in >> host;
    EXPECT_GT(spu_out, 0u) << audio;
    EXPECT_EQ(host, 0u) << audio;
    EXPECT_EQ(reply_values(debug_exchange(port, "{\"cmd\":\"turbo_audio_sink\",\"id\":12,\"n\":2}\n"), "enabled"), "0 ");

    // The loader read the volume descriptor: the bytes of sector 16 as the image holds them past its headers.
    std::ifstream image(std::string(VX_DEMO_DISC).substr(0, std::string(VX_DEMO_DISC).size() - 4) + ".bin", std::ios::binary);
    std::string raw(2352, '\0');
    image.seekg(16 * 2352);
    image.read(raw.data(), raw.size());
    char expected[13];
    for (int i = 0; i < 6; ++i) std::snprintf(expected + 2 * i, 3, "%02x", static_cast<unsigned char>(raw[24 + i]));
    ASSERT_STREQ(expected, "014344303031");
    for (const char *lba : {"16", "\"10\"", "\"0x10\""}) {
        const std::string sectors =
            debug_exchange(port, std::string("{\"cmd\":\"cdrom_sector_history\",\"id\":13,\"lba\":") + lba + "}\n");
        EXPECT_NE(sectors.find(std::string("\"hex\":\"") + expected), std::string::npos) << lba << " " << sectors.substr(0, 400);
        EXPECT_EQ(sectors.find("\"lba\":17,"), std::string::npos) << lba;
    }
    const std::string hex16 = debug_exchange(port, "{\"cmd\":\"cdrom_sector_history\",\"id\":14,\"lba\":\"16\"}\n");
    std::string lbas = reply_values(hex16, "lba");
    EXPECT_FALSE(lbas.empty()) << hex16.substr(0, 300);
    while (lbas.rfind("22 ", 0) == 0) lbas.erase(0, 3);
    EXPECT_EQ(lbas, "") << "text is hexadecimal: 0x16 is sector 22";
    const std::string dump = debug_exchange(port, "{\"cmd\":\"cdrom_sector_dump\",\"id\":15,\"len\":5000}\n");
    EXPECT_LE(number_of(dump, "len"), 2340u) << dump.substr(0, 300);
    EXPECT_GT(number_of(debug_exchange(port, "{\"cmd\":\"cdrom_state\",\"id\":16}\n"), "seq"), 0u);

    const std::string cd_dma = debug_exchange(port, "{\"cmd\":\"dma_cdrom_history\",\"id\":17,\"count\":2,\"newest\":1}\n");
    EXPECT_GT(number_of(cd_dma, "emitted"), 0u) << cd_dma.substr(0, 300);
    EXPECT_NE(cd_dma.find("\"completed\":1,"), std::string::npos) << cd_dma.substr(0, 300);
    const std::string dma = debug_exchange(port, "{\"cmd\":\"dma_trace_dump\",\"id\":18,\"count\":64}\n");
    EXPECT_NE(dma.find("\"kind\":\"start\",\"ch\":"), std::string::npos) << dma.substr(0, 300);

    const std::string netplay = debug_exchange(port, "{\"cmd\":\"netplay_status\",\"id\":22}\n");
    EXPECT_EQ(netplay.rfind("{\"id\":22,\"ok\":true,\"active\":0,\"host\":0,", 0), 0u) << netplay;
    EXPECT_NE(netplay.find("\"stall\":\"off\""), std::string::npos) << netplay;
    EXPECT_NE(debug_exchange(port, "{\"cmd\":\"rewind_status\",\"id\":23}\n").find("\"enabled\":false,"), std::string::npos);
    const std::string vblank = debug_exchange(port, "{\"cmd\":\"vblank_rate\",\"id\":20}\n");
    EXPECT_GT(number_of(vblank, "cycle_paced_raise"), 0u) << vblank;
    EXPECT_GT(number_of(debug_exchange(port, "{\"cmd\":\"cycles_to_next_event\",\"id\":21}\n"), "cycles_to_next_event"), 0u);

    // The guest cycle profile's CSV below the working folder, its frames within the range asked.
    const std::string gcp =
        debug_exchange(port, "{\"cmd\":\"gcp_ring\",\"id\":19,\"path\":\"prof/gcp.csv\",\"frame_lo\":2,\"frame_hi\":1000}\n");
    EXPECT_GT(number_of(gcp, "rows"), 0u) << gcp;
    std::ifstream csv(folder / "prof" / "gcp.csv");
    std::string row;
    std::getline(csv, row);
    EXPECT_EQ(row, "seq,cycle,frame,weight,phase,flags,block,fn,ra,native,disp");
    unsigned long long rows = 0;
    while (std::getline(csv, row)) {
        const std::size_t a = row.find(','), b = row.find(',', a + 1);
        const unsigned long frame = std::stoul(row.substr(b + 1));
        EXPECT_TRUE(frame >= 2 && frame <= 1000) << row;
        ++rows;
    }
    EXPECT_EQ(rows, number_of(gcp, "rows"));
    const std::string csv_check =
        "python3 -c 'import csv,sys; r=list(csv.DictReader(open(sys.argv[1], newline=\"\"))); "
        "assert len(r)==int(sys.argv[2]) and r, len(r); "
        "assert all(2<=int(x[\"frame\"])<=1000 and int(x[\"weight\"])>0 and int(x[\"fn\"],16)>=0 for x in r)' '" +
        (folder / "prof" / "gcp.csv").string() + "' " + std::to_string(number_of(gcp, "rows"));
    EXPECT_EQ(guarded_system(csv_check), 0) << csv_check;

    // The movie settings come from the game description, the counters from the drive that read the disc.
    const std::string fmv = debug_exchange(port, "{\"cmd\":\"fmv_state\",\"id\":24}\n");
    EXPECT_NE(fmv.find("\"config_path\":\"" + game.string() + "\",\"auto_skip_fmv\":0,"), std::string::npos) << fmv;
    EXPECT_GT(number_of(fmv, "cd_dataready_fires"), 0u) << fmv;
    EXPECT_GE(number_of(fmv, "cd_irq_delivered"), number_of(fmv, "cd_dataready_fires")) << fmv;
    EXPECT_EQ(debug_exchange(port, "{\"cmd\":\"runtime_menu\",\"id\":25,\"op\":\"open\"}\n"),
              "{\"id\":25,\"ok\":false,\"open\":false,\"selected\":0,\"mounted\":0,\"tray_events\":0,\"last_result\":0}\n")
        << "one disc: no menu";
    const std::string snapshot = debug_exchange(port, "{\"cmd\":\"snapshot_status\",\"id\":26}\n");
    EXPECT_EQ(snapshot.rfind("{\"id\":26,\"ok\":true,\"callback_active\":false,\"host_call_depth\":0,", 0), 0u) << snapshot;
    EXPECT_EQ(debug_exchange(port, "{\"cmd\":\"game_options\",\"id\":27}\n").rfind("{\"id\":27,\"ok\":true,\"go\":{\"count\":0,", 0), 0u);
    const std::string xlate = debug_exchange(port, "{\"cmd\":\"xlate\",\"id\":28}\n");
    EXPECT_EQ(xlate.rfind("{\"id\":28,\"ok\":true,\"xlate\":{", 0), 0u) << xlate;
    // The demo's cube turns through the GTE: its rotation matrix and translation sit in the control registers.
    const std::string gte = debug_exchange(port, "{\"cmd\":\"gte_state\",\"id\":30}\n");
    const std::string gte_check = "python3 -c 'import json,sys; d=json.loads(sys.argv[1]); c=[int(x,16) for x in d[\"gte_ctrl\"]]; "
                                  "assert len(c)==32 and len(d[\"gte_data\"])==32 and any(c[0:5]) and any(c[24:27]), c' '" +
                                  gte.substr(0, gte.find('\n')) + "'";
    EXPECT_EQ(guarded_system(gte_check), 0) << gte;
    // The host's native-wide switch (on by default) is switched and read back through the server.
    const std::string nw = debug_exchange(port, "{\"cmd\":\"ws_nw\",\"id\":31}\n");
    EXPECT_EQ(nw.rfind("{\"id\":31,\"ok\":true,\"native_wide\":1,", 0), 0u) << nw;
    const std::string off = debug_exchange(port, "{\"cmd\":\"ws_nw\",\"id\":33,\"on\":0}\n");
    EXPECT_EQ(off.rfind("{\"id\":33,\"ok\":true,\"native_wide\":0,", 0), 0u) << off;
    debug_exchange(port, "{\"cmd\":\"ws_nw\",\"id\":34,\"on\":1}\n");
    EXPECT_EQ(debug_exchange(port, "{\"cmd\":\"ws_aspect\",\"id\":32,\"num\":4,\"den\":3}\n"),
              "{\"id\":32,\"ok\":true,\"num\":4,\"den\":3}\n");
    EXPECT_EQ(debug_exchange(port, "{\"cmd\":\"starv_ring\",\"id\":29}\n"),
              "{\"id\":29,\"ok\":true,\"total\":0,\"returned\":0,\"entries\":[]}\n");

    // The phase sampler has run for two complete seconds: the demo runs in the interpreter.
    std::this_thread::sleep_until(started + std::chrono::seconds(3));
    const std::string phases = debug_exchange(port, "{\"cmd\":\"phase_profile\",\"id\":10,\"window\":2}\n");
    const std::string interp = reply_values(phases, "interp_share");
    EXPECT_GT(interp.empty() ? 0.0 : std::stod(interp), 0.5) << phases;
    // Every millisecond is 2,000 samples; a loaded machine wakes the sampler
    // late (800 seen on 13 busy cores), but no period of 4 ms or more gets 500.
    const u64 samples = number_of(phases, "samples"), total = number_of(phases, "samples_total");
    EXPECT_GT(samples, 500u) << phases;
    EXPECT_LT(samples, total) << "the run is longer than the window: " << phases;
    quit_and_reap(port, child);
}

TEST(DebugDemo, DebugPortOutsideTheRangeEndsStartUp) {
    const std::string exe = program();
    // The run report goes to the working folder: one of this test's own.
    const std::string folder = vx_test_fresh_dir("vx_debug_demo_", "bad_port").string();
    for (const char *port : {"65536", "-1", "80x"}) {
        ChildProcess child = ChildProcess::fork_run([&] {
            if (::chdir(folder.c_str()) != 0) return 126;
            ::execl(exe.c_str(), exe.c_str(), "--bios", VX_DEMO_ROM, "--headless", "--debug-port", port,
                    static_cast<char *>(nullptr));
            return 127;
        });
        EXPECT_EQ(child.wait_exit(kDebugWaitSeconds), 1) << port;
    }
}

}  // namespace
