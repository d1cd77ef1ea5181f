// The debug server's replies from the running demo: a tool that opens a menu
// can see it and close it again, the recorders hold what the devices and the
// overlay machinery did, the histories carry the guest's registers, and the
// port binds again right after a quit.
#include <gtest/gtest.h>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb_image.h>

#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "demo_session.h"
#include "test_temp_dir.h"

namespace debug_session_test {

using demo_session::DemoRun;
using demo_session::has_display;
using demo_session::number;
namespace fs = std::filesystem;

// The error text of a failed reply, else the whole reply.
std::string reply_error(const std::string &reply) {
    const std::size_t at = reply.find("\"error\":\"");
    return at == std::string::npos ? reply : reply.substr(at + 9, reply.find('"', at + 9) - at - 9);
}

fs::path case_root(const std::string &name) { return demo_session::case_root("vx_debug_session_", name); }

// The demo's own frame number (its word at 0x801FF010), -1 without an answer.
long long demo_frame_word(const DemoRun &run) {
    const std::string words = run.ask("{\"cmd\":\"mem_words\",\"id\":5,\"addr\":\"0x801FF010\",\"count\":1}\n");
    const std::size_t at = words.find("\"words\":[\"0x");
    return at == std::string::npos ? -1 : std::stoll(words.substr(at + 12, 8), nullptr, 16);
}

// The same request with its "op" or "name" filled in.
std::string menu(const char *op) { return std::string("{\"cmd\":\"runtime_menu\",\"id\":1,\"op\":\"") + op + "\"}\n"; }
std::string key(const char *name) { return std::string("{\"cmd\":\"host_key\",\"id\":2,\"name\":\"") + name + "\"}\n"; }
std::string picture(const char *panel, const char *path) {
    return std::string("{\"cmd\":\"overlay_image\",\"id\":3,\"panel\":\"") + panel + "\",\"path\":\"" + path + "\"}\n";
}

// The in-game disc menu of a two-disc roster, opened and closed by the tool:
// its loop freezes the guest inside the vblank and keeps serving requests,
// so the tool sees it open, closes it, and a quit sent while it is open ends
// the run at once.
TEST(DebugSession, TheDiscMenuLoopServesTheToolThatOpensAndClosesIt) {
    if (!fs::exists(VX_DEMO_ROM)) GTEST_SKIP() << "demo ROM not built";
    struct Case {
        const char *name;
        bool windowed;
        const char *renderer;
        std::vector<std::string> env;
    };
    const Case cases[] = {
        {"headless", false, "software", {}},
        // With OpenGL the in-game menu provider takes this menu's place.
        {"software_window", true, "software", {}},
        {"vulkan_window", true, "vulkan", {"VK_DRIVER_FILES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json"}},
    };
    for (const Case &c : cases) {
        if (c.windowed && !has_display()) continue;
        SCOPED_TRACE(c.name);
        const fs::path root = case_root(c.name);
        const fs::path game = demo_session::write_game(root, 2);
        DemoRun run(root, c.windowed, {"--game", game.string(), "--renderer", c.renderer}, c.env);
        ASSERT_TRUE(run.answering()) << run.output();
        ASSERT_TRUE(run.run_frames(20)) << run.output();
        if (c.windowed)
            ASSERT_NE(run.ask("{\"cmd\":\"video_info\",\"id\":5}\n").find(std::string("\"backend\":\"") + c.renderer + "\""),
                      std::string::npos)
                << run.output();

        EXPECT_EQ(run.ask(menu("open")).rfind("{\"id\":1,\"ok\":true,\"open\":true,", 0), 0u);
        EXPECT_TRUE(run.holds_frame()) << "the menu's loop holds the guest";
        EXPECT_NE(run.ask(menu("status")).find("\"open\":true"), std::string::npos);
        EXPECT_NE(run.ask(menu("close")).find("\"open\":false"), std::string::npos);
        EXPECT_TRUE(run.run_frames(10)) << "the guest runs again once the tool closed the menu";

        EXPECT_NE(run.ask(menu("open")).find("\"open\":true"), std::string::npos);
        EXPECT_TRUE(run.holds_frame());
        EXPECT_EQ(run.quit(), 0) << run.output();
    }
}

// Bytes of a PNG the run wrote, with its size; empty when it does not decode.
std::vector<unsigned char> read_png(const fs::path &path, int *width, int *height) {
    int channels = 0;
    unsigned char *data = stbi_load(path.string().c_str(), width, height, &channels, 3);
    if (!data) return {};
    std::vector<unsigned char> rgb(data, data + std::size_t(*width) * std::size_t(*height) * 3);
    stbi_image_free(data);
    return rgb;
}

std::size_t distinct_colours(const std::vector<unsigned char> &rgb) {
    std::set<unsigned> colours;
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) colours.insert(rgb[i] << 16 | rgb[i + 1] << 8 | rgb[i + 2]);
    return colours.size();
}

// The savestate menu and the rewind browser, opened by the tool's keys: while
// each loop holds the guest the tool pictures the open overlay, and the
// tool's key closes it again.
TEST(DebugSession, TheSavestateMenuAndTheRewindBrowserArePicturedWhileOpen) {
    if (!fs::exists(VX_DEMO_ROM)) GTEST_SKIP() << "demo ROM not built";
    if (!has_display()) GTEST_SKIP() << "no display";
    const fs::path root = case_root("overlays");
    const fs::path game = demo_session::write_game(root, 1);
    DemoRun run(root, true, {"--game", game.string(), "--renderer", "software"}, {"PSX_REWIND=1"});
    ASSERT_TRUE(run.answering()) << run.output();
    // Rewind keeps moments of the last seconds: run a few.
    ASSERT_TRUE(run.run_frames(240)) << run.output();

    struct Case {
        const char *panel, *open_key, *close_key, *file;
    };
    for (const Case &c : {Case{"save_states", "F7", "Escape", "menu.png"}, Case{"rewind", "F8", "F8", "rewind.png"}}) {
        SCOPED_TRACE(c.panel);
        EXPECT_NE(run.ask(picture(c.panel, c.file)).find("overlay is not open"), std::string::npos);
        EXPECT_EQ(run.ask(key(c.open_key)), "{\"id\":2,\"ok\":true}\n");
        const std::string shot = run.ask_until(picture(c.panel, c.file), "\"ok\":true");
        ASSERT_EQ(shot.rfind("{\"id\":3,\"ok\":true,\"width\":", 0), 0u) << shot << run.output();
        EXPECT_TRUE(run.holds_frame()) << "the loop holds the guest while the overlay is open";
        int width = 0, height = 0;
        const std::vector<unsigned char> rgb = read_png(run.folder() / c.file, &width, &height);
        EXPECT_EQ(width, number(shot, "width"));
        EXPECT_EQ(height, number(shot, "height"));
        EXPECT_GT(distinct_colours(rgb), 2u) << "the overlay's text and panel, not a blank picture";
        EXPECT_EQ(run.ask(key(c.close_key)), "{\"id\":2,\"ok\":true}\n");
        EXPECT_TRUE(run.run_frames(10)) << "closed by the tool, the guest runs again";
        EXPECT_NE(run.ask(picture(c.panel, c.file)).find("overlay is not open"), std::string::npos);
    }

    // The tool's keys drive the rewind browser too: F8 opens it, Left picks
    // earlier moments (three, each its own press: a request between them
    // lets the browser see the key up), Return loads it at the next frame,
    // and the demo's frame word goes back.
    ASSERT_TRUE(run.run_frames(120)) << run.output();
    EXPECT_EQ(run.ask(key("F8")), "{\"id\":2,\"ok\":true}\n");
    ASSERT_NE(run.ask_until("{\"cmd\":\"rewind_status\",\"id\":4}\n", "\"open\":true").find("\"open\":true"),
              std::string::npos);
    const long long word = demo_frame_word(run);
    EXPECT_TRUE(run.holds_frame());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(run.ask(key("Left")), "{\"id\":2,\"ok\":true}\n");
        EXPECT_GE(run.frame(), 0);
    }
    EXPECT_EQ(run.ask(key("Return")), "{\"id\":2,\"ok\":true}\n");
    EXPECT_NE(run.ask_until("{\"cmd\":\"rewind_status\",\"id\":4}\n", "\"open\":false").find("\"open\":false"),
              std::string::npos)
        << "Return loads the moment and closes the browser";
    ASSERT_TRUE(run.run_frames(3)) << run.output();
    const long long rewound = demo_frame_word(run);
    EXPECT_GE(rewound, 0);
    EXPECT_LT(rewound, word) << "the frame word went back";
    EXPECT_EQ(run.quit(), 0) << run.output();
}

struct RingRecord {
    std::string kind;
    unsigned detail = 0;
    unsigned aux = 0;
};

// The records of an event_ring_dump file, oldest first.
std::vector<RingRecord> ring_records(const std::string &text) {
    static const std::regex record("\"kind\":\"([A-Z_]+)\"[^}]*\"detail\":([0-9]+),\"aux\":\"0x([0-9A-F]+)\"");
    std::vector<RingRecord> records;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), record); it != std::sregex_iterator(); ++it)
        records.push_back({(*it)[1], unsigned(std::stoul((*it)[2])), unsigned(std::stoul((*it)[3], nullptr, 16))});
    return records;
}

// The device event ring as event_ring_dump writes it in the run's folder:
// each (kind, detail) counted, and the word counts of the DMA starts by channel.
struct RingDump {
    std::map<std::pair<std::string, unsigned>, int> seen;
    std::map<unsigned, std::set<unsigned>> words;
    int count(const char *kind, unsigned detail) { return seen[{kind, detail}]; }
};

RingDump dump_ring(const DemoRun &run) {
    RingDump dump;
    const std::string dumped = run.ask("{\"cmd\":\"event_ring_dump\",\"id\":1,\"path\":\"ring.json\"}\n");
    EXPECT_EQ(dumped.rfind("{\"id\":1,\"ok\":true,\"file\":\"ring.json\",\"entries\":", 0), 0u) << dumped;
    const std::vector<RingRecord> records = ring_records(child_read_file(run.folder() / "ring.json"));
    EXPECT_EQ(long(records.size()), number(dumped, "entries"));
    for (const RingRecord &r : records) {
        ++dump.seen[{r.kind, r.detail}];
        if (r.kind == "DMA_KICK") dump.words[r.detail].insert(r.aux);
    }
    return dump;
}

// The demo polls with interrupts off and loads by DMA: the event ring holds
// the CD-ROM and SPU channels' starts with their word counts and their
// completions, and the vblank raises; the GPU upload history and the serial
// trace carry the guest's registers.
TEST(DebugSession, TheDemosDmaAndRegistersReachTheRecorders) {
    if (!fs::exists(VX_DEMO_ROM)) GTEST_SKIP() << "demo ROM not built";
    const fs::path root = case_root("demo_recorders");
    DemoRun run(root, false, {"--disc", VX_DEMO_DISC});
    ASSERT_TRUE(run.answering()) << run.output();
    ASSERT_TRUE(run.run_frames(60)) << run.output();

    RingDump ring = dump_ring(run);
    for (unsigned channel : {3u, 4u}) {
        EXPECT_GT(ring.count("DMA_KICK", channel), 0) << "channel " << channel;
        EXPECT_GT(ring.count("DMA_DONE", channel), 0) << "channel " << channel;
        EXPECT_FALSE(ring.words[channel].count(0)) << "every start carries its word count, channel " << channel;
    }
    EXPECT_EQ(ring.words[3], (std::set<unsigned>{512})) << "CD-ROM sectors of 512 words";
    EXPECT_GT(ring.count("ISTAT_RAISE", 0), 50) << "a vblank raise per frame";

    // The registers come from the guest's context, not zeros.
    const std::string uploads = run.ask("{\"cmd\":\"a0_history\",\"id\":4}\n");
    EXPECT_GT(number(uploads, "count"), 0) << uploads;
    std::smatch sp;
    ASSERT_TRUE(std::regex_search(uploads, sp, std::regex("\"sp\":\"0x([0-9A-F]{8})\""))) << uploads;
    const unsigned long stack = std::stoul(sp[1], nullptr, 16);
    EXPECT_NE(stack, 0u) << uploads;
    EXPECT_LT(stack & 0x1FFFFFFFu, 0x200000u) << "a stack in guest RAM: " << uploads;
    const std::string trace = run.ask("{\"cmd\":\"sio_trace\",\"id\":5,\"count\":8}\n");
    EXPECT_NE(trace.find("\"sr\":\"0x00400000\""), std::string::npos) << "the demo's status register: " << trace.substr(0, 600);
    EXPECT_EQ(reply_error(run.ask("{\"cmd\":\"present_shot\",\"id\":6}\n")),
              "present_shot unavailable (headless, or the Vulkan backend which has no present readback)");
    EXPECT_EQ(run.quit(), 0);
}

#ifdef VX_GUEST_DEVICE_EVENTS_ROM
// A guest that takes vblank, DMA and root-counter interrupts and walks a
// linked list every frame: the event ring holds the counter's mode write and
// firings, the ordering-table clear and the linked-list walk with their
// completions, the raises and deliveries of the three sources, and the
// delivery decisions count as many deliveries as the guest took.
TEST(DebugSession, AGuestsTimersListsAndInterruptsReachTheEventRing) {
    const fs::path root = case_root("guest_recorders");
    DemoRun run(root, false, {}, {}, 0, VX_GUEST_DEVICE_EVENTS_ROM);
    ASSERT_TRUE(run.answering()) << run.output();
    ASSERT_TRUE(run.run_frames(60)) << run.output();

    RingDump ring = dump_ring(run);
    EXPECT_GT(ring.count("MODE", 6), 0) << "counter 2's mode write";
    for (unsigned line : {0u, 3u, 6u}) {
        EXPECT_GT(ring.count("ISTAT_RAISE", line), 0) << "line " << line;
        EXPECT_GT(ring.count("IRQ_DELIVER", line), 0) << "line " << line;
    }
    for (unsigned channel : {2u, 6u}) {
        EXPECT_GT(ring.count("DMA_KICK", channel), 10) << "channel " << channel;
        EXPECT_GT(ring.count("DMA_DONE", channel), 10) << "channel " << channel;
    }
    EXPECT_EQ(ring.words[6], (std::set<unsigned>{8})) << "the eight-entry table";
    EXPECT_GT(ring.count("ISTAT_CHANGE", 0), 0);

    const std::string words = run.ask("{\"cmd\":\"mem_words\",\"id\":2,\"addr\":\"0x801FF010\",\"count\":4}\n");
    std::smatch counted;
    ASSERT_TRUE(std::regex_search(words, counted, std::regex("\"words\":\\[\"0x([0-9A-F]{8})\",\"0x([0-9A-F]{8})\""))) << words;
    const std::string status = run.ask("{\"cmd\":\"overlay_loader_status\",\"id\":3}\n");
    // Read after the guest's counts, the decisions include at least as many deliveries.
    EXPECT_GE(number(status, "irq_need_delivery"),
              (long long)(std::stoul(counted[1], nullptr, 16) + std::stoul(counted[2], nullptr, 16))) << status << words;
    EXPECT_GT(number(status, "irq_skip_none") + number(status, "irq_skip_cooldown") + number(status, "irq_skip_sr"), 0)
        << status;
    EXPECT_EQ(run.quit(), 0);
}
#endif

// A run with the overlay cache on and a compile command that closes its
// output and takes its time: the compiler's spans land in the host span ring,
// the request that started the child on the emulation thread and the wait
// for the child on the watch thread, with its exit code.
TEST(DebugSession, TheHostSpanRingHoldsTheOverlayCompilersSpans) {
    if (!fs::exists(VX_DEMO_ROM)) GTEST_SKIP() << "demo ROM not built";
    const fs::path root = case_root("spans");
    const fs::path game = demo_session::write_game(root, 1, "[runtime]\noverlay_cache = true\n");
    DemoRun run(root, false, {"--game", game.string()},
                {"PSX_OVERLAY_AUTOCOMPILE_CMD=/bin/sh -c \"exec >&- 2>&-; sleep 0.3\""});
    ASSERT_TRUE(run.answering()) << run.output();
    ASSERT_TRUE(run.run_frames(10)) << run.output();
    const std::string started = run.ask("{\"cmd\":\"autocompile_run\",\"id\":1}\n");
    EXPECT_NE(started.find("\"backend\":\"gcc\""), std::string::npos) << started << run.output();
    const std::string spans = run.ask_until("{\"cmd\":\"host_span_ring\",\"id\":2}\n", "\"ac_child\"");
    std::smatch child;
    ASSERT_TRUE(std::regex_search(spans, child, std::regex("\\[[0-9]+,\"ac_child\",[0-9]+,([0-9]+),[0-9]+,([01]),([0-9]+)\\]")))
        << spans.substr(0, 800) << run.output();
    EXPECT_GE(std::stoul(child[1]), 250000u) << "the child's 0.3 s after its output ended";
    EXPECT_EQ(child[2], "0") << "recorded on the watch thread";
    EXPECT_EQ(child[3], "0") << "the child's exit code";
    // The request that started the child, on the emulation thread, with the child's process id.
    EXPECT_TRUE(std::regex_search(spans, std::regex("\\[[0-9]+,\"ac_request\",[0-9]+,[0-9]+,[0-9]+,1,[1-9][0-9]*\\]")))
        << spans.substr(0, 800);
    const std::string status = run.ask_until("{\"cmd\":\"autocompile_status\",\"id\":3}\n", "\"state\":\"idle\"");
    EXPECT_GE(number(status, "runs"), 1) << status;
    EXPECT_EQ(run.quit(), 0);
}

// A present-time screenshot in a window on the OpenGL renderer: a name that
// leaves the screenshots folder is refused as such, and an accepted one
// answers with the file the shot lands in, which is there once the next
// presented frame was taken.
TEST(DebugSession, ThePresentShotReplySaysWhereTheShotLandsOrWhyNot) {
    if (!fs::exists(VX_DEMO_ROM)) GTEST_SKIP() << "demo ROM not built";
    if (!has_display()) GTEST_SKIP() << "no display";
    const fs::path root = case_root("present_shot");
    DemoRun run(root, true, {"--disc", VX_DEMO_DISC, "--renderer", "opengl"});
    ASSERT_TRUE(run.answering()) << run.output();
    ASSERT_TRUE(run.run_frames(10)) << run.output();
    const fs::path folder = run.folder() / "screenshots";
    for (const char *outside : {"../outside.png", "/tmp/outside.png"}) {
        const std::string refused =
            run.ask(std::string("{\"cmd\":\"present_shot\",\"id\":1,\"path\":\"") + outside + "\"}\n");
        EXPECT_EQ(reply_error(refused).rfind(std::string("present_shot path refused: ") + outside + " is not a name inside " +
                                                 folder.string(), 0),
                  0u)
            << refused;
    }
    const long long before = number(run.ask("{\"cmd\":\"present_shot_seq\",\"id\":2}\n"), "seq");
    const std::string staged = run.ask("{\"cmd\":\"present_shot\",\"id\":3,\"path\":\"shots/a.png\"}\n");
    const fs::path file = folder / "shots" / "a.png";
    EXPECT_EQ(staged, "{\"id\":3,\"ok\":true,\"path\":\"" + file.string() + "\",\"staged\":true,\"seq\":" +
                          std::to_string(before) + "}\n");
    const std::string taken = run.ask_until("{\"cmd\":\"present_shot_seq\",\"id\":4}\n",
                                            "\"seq\":" + std::to_string(before + 1) + ",");
    EXPECT_NE(taken.find("\"wrote\":1"), std::string::npos) << taken;
    int width = 0, height = 0;
    EXPECT_FALSE(read_png(file, &width, &height).empty()) << file;
    EXPECT_EQ(run.quit(), 0);
}

// Frame generation forced on a 240 Hz panel with FXAA and a preset whose
// first pass is reused on generated frames: the post effects take each
// generated frame as one, so FXAA runs on the real presents only and the
// reused pass is skipped once per generated frame. A machine whose real
// presents take longer than the guest's frame leaves no time to generate in
// (PresentSession.GeneratedFramesSkipFxaaAndReuseTheirPasses covers it with
// a slowed render-thread clock); there this run says so and stops.
TEST(DebugSession, GeneratedFramesSkipFxaaAndReuseTheirPasses) {
    if (!fs::exists(VX_DEMO_ROM)) GTEST_SKIP() << "demo ROM not built";
    if (!has_display()) GTEST_SKIP() << "no display";
    const fs::path root = case_root("generated_effects");
    std::ofstream(root / "reuse.pfx") << "pfx 1\npass small\nscale 0.5\ngenerated reuse\nshader copy.glsl\n"
                                         "input u_in source_down\npass out\nshader copy.glsl\ninput u_in small\n";
    std::ofstream(root / "copy.glsl") << "void main() { o = texture(u_in, v_uv); }\n";
    DemoRun run(root, true, {"--disc", VX_DEMO_DISC, "--renderer", "opengl"},
                {"PSX_RENDER_THREAD=1", "PSX_FRAME_GEN=1", "PSX_FRAME_GEN_FORCE=1", "PSX_HOST_REFRESH_HZ=240",
                 "PSX_AA_MODE=fxaa", "PSX_POST_SHADER=" + (root / "reuse.pfx").string()});
    ASSERT_TRUE(run.answering()) << run.output();
    ASSERT_TRUE(run.run_frames(20)) << run.output();
    struct Counts {
        long long generated, fxaa, presents, reused;
    };
    const auto counts = [&] {
        Counts c{};
        c.generated = number(run.ask("{\"cmd\":\"frame_gen\",\"id\":1}\n"), "generated");
        c.fxaa = number(run.ask("{\"cmd\":\"post_aa\",\"id\":2}\n"), "passes");
        c.presents = number(run.ask("{\"cmd\":\"gl_present_ring\",\"id\":3,\"n\":1}\n"), "total");
        c.reused = number(run.ask("{\"cmd\":\"bloom\",\"id\":4}\n"), "reused");
        return c;
    };
    EXPECT_NE(run.ask("{\"cmd\":\"post_shader\",\"id\":5}\n").find("\"loaded\":1"), std::string::npos) << run.output();
    const Counts start = counts();
    ASSERT_GE(start.generated, 0) << run.output();
    // Enough generated frames that taking them as real would stand far out of
    // the few presents that pass between the four requests.
    constexpr long long kGenerated = 100, kSlack = 24;
    Counts end = start;
    for (int pass = 0; pass < 120 && end.generated - start.generated < kGenerated; ++pass) {
        ASSERT_TRUE(run.run_frames(5)) << run.output();
        end = counts();
    }
    const long long generated = end.generated - start.generated;
    if (generated < kGenerated) {
        const std::string reply = run.ask("{\"cmd\":\"frame_gen\",\"id\":6}\n");
        const std::size_t at = reply.find("\"real_ms\":");
        const double real_ms = at == std::string::npos ? 0.0 : std::atof(reply.c_str() + at + 10);
        if (real_ms > 1000.0 / 60.0)
            GTEST_SKIP() << "real presents take " << real_ms << " ms, longer than a guest frame: " << reply;
        FAIL() << reply;
    }
    const long long real = end.presents - start.presents - generated;
    EXPECT_GT(real, 0);
    EXPECT_NEAR(double(end.fxaa - start.fxaa), double(real), double(kSlack)) << "FXAA runs on real frames only";
    EXPECT_NEAR(double(end.reused - start.reused), double(generated), double(kSlack))
        << "each generated frame keeps the reused pass of the last real one";
    EXPECT_EQ(run.quit(), 0) << run.output();
}


// The port of a run that ended by quit binds again at once for the next run,
// though the quit's own connection still waits out its close on that port.
TEST(DebugSession, TheDebugPortBindsAgainRightAfterAQuit) {
    if (!fs::exists(VX_DEMO_ROM)) GTEST_SKIP() << "demo ROM not built";
    const fs::path root = case_root("rebind");
    int port = 0;
    {
        DemoRun first(root / "first", false, {"--disc", VX_DEMO_DISC});
        ASSERT_TRUE(first.answering()) << first.output();
        port = first.port();
        EXPECT_EQ(first.quit(), 0);
    }
    DemoRun second(root / "second", false, {"--disc", VX_DEMO_DISC}, {}, port);
    ASSERT_TRUE(second.answering()) << second.output();
    EXPECT_NE(second.output().find("debug server LISTENING on 127.0.0.1:" + std::to_string(port)), std::string::npos)
        << second.output();
    EXPECT_EQ(second.quit(), 0);
}

// One server per port: a second run on a port whose server still listens
// fails to bind and says so, and the first run goes on answering.
TEST(DebugSession, ASecondRunOnAHeldPortFailsToBindAndTheFirstStillAnswers) {
    if (!fs::exists(VX_DEMO_ROM)) GTEST_SKIP() << "demo ROM not built";
    const fs::path root = case_root("held_port");
    DemoRun first(root / "first", false, {"--disc", VX_DEMO_DISC});
    ASSERT_TRUE(first.answering()) << first.output();
    const int port = first.port();
    DemoRun second(root / "second", false, {"--disc", VX_DEMO_DISC}, {}, port);
    const std::string failed = "vexilcast: debug server bind(" + std::to_string(port) +
                               ") FAILED: Address already in use; the game goes on without it\n";
    // The second run's start-up line; it has no server whose frames could be counted.
    std::string told;
    for (int pass = 0; pass < 3000 && told.find(failed) == std::string::npos &&
                       told.find("debug server LISTENING") == std::string::npos;
         ++pass) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        told = second.output();
    }
    EXPECT_NE(told.find(failed), std::string::npos) << told;
    EXPECT_EQ(told.find("debug server LISTENING"), std::string::npos) << told;
    EXPECT_TRUE(first.run_frames(5)) << "the first run still serves its port: " << first.output();
    EXPECT_EQ(first.quit(), 0);
}

}  // namespace debug_session_test
