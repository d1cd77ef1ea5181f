// The renderer, timing and capture commands over a recording stand-in of the
// renderer's table and the real rings: the argument rules, the ring walks,
// the scale check's VRAM hash and the capture mark's freezes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "child_guard.h"
#include "cpu_state.h"
#include "debug_frame_rings.h"
#include "debug_gl_host.h"
#include "debug_reply_fields.h"
#include "debug_server_commands.h"
#include "frame_trace.h"
#include "gpu.h"
#include "gpu_render.h"
#include "gpu_timeline.h"
#include "host_span_ring.h"
#include "present_image_ring.h"

namespace debug_video_test {

// Runs debug commands against a DebugGlHost table whose entries are small lambdas, so a test can
// set what the renderer answers and see what a command handed to it. The DebugVideo fixture resets
// g_fake, builds the table and installs it before each test, then withdraws it afterwards. Tests
// that need more entries fill them in on host and install it again. Commands that read the frame
// stamps, fingerprints, frame trace or capture state use the program's own recorders, which
// outlive a test, so those tests reset them or count from the total they find.
bool has(const std::string &reply, const std::string &text) { return reply.find(text) != std::string::npos; }

// A renderer whose scale steps may disturb VRAM, and whose rings hold a few
// records.
struct FakeRenderer {
    // steps is raised before it is compared with corrupt_at, so corrupt_at counts steps from 1 and
    // the default 0 disturbs none.
    int allocated = 4, level = 1, corrupt_at = 0, steps = 0;
    std::vector<DebugGlCoherence> coherence;
    int diag_size = 40;
} g_fake;

// The lambdas capture nothing and reach g_fake directly, so a test changes the renderer's
// behaviour by writing g_fake, without installing the table again.
DebugGlHost fake_host() {
    DebugGlHost host{};
    host.scale_steps = [](int *allocated, int *current, double *ms, u32 *rects) {
        *allocated = g_fake.allocated, *current = g_fake.level, *ms = 1.25, *rects = 3;
    };
    host.step_scale_now = [](int level) {
        g_fake.level = level;
        // Flips one bit of VRAM yet still reports success, so the change can be noticed only by
        // comparing hashes. The flip stays until something rewrites that word.
        if (++g_fake.steps == g_fake.corrupt_at) gpu_get_vram()[5] ^= 1;
        return 1;
    };
    host.coh_total = [] { return u64(g_fake.coherence.size()); };
    host.coh_get = [](u64 seq, DebugGlCoherence *out) {
        // A record's sequence number is its index in the vector; 0 tells the caller that there is
        // none.
        if (seq >= g_fake.coherence.size()) return 0;
        *out = g_fake.coherence[seq];
        return 1;
    };
    host.post_shader_debug = [](char *buffer, int size) {
        // Equality is refused as well, because the terminating zero needs a byte of its own. A
        // refusal leaves an empty text and returns 0.
        if (g_fake.diag_size >= size) return (buffer[0] = '\0', 0);
        // The key, colon and quotes take 9 characters, so padding the number to diag_size - 9
        // makes the text exactly diag_size long: 31 zeros for the default 40.
        return std::snprintf(buffer, std::size_t(size), "\"path\":\"%0*d\"", g_fake.diag_size - 9, 0);
    };
    return host;
}

class DebugVideo : public testing::Test {
protected:
    void SetUp() override {
        g_fake = FakeRenderer{};
        host = fake_host();
        debug_server_set_gl_host(&host);
        gr_init(gpu_get_vram());
    }
    // The installed pointer is to a member of this fixture, so it is withdrawn before the fixture
    // is destroyed.
    void TearDown() override { debug_server_set_gl_host(nullptr); }
    DebugGlHost host{};
};

// The FNV-1a of the fixture, as Python computes it from the same words.
u64 python_fnv1a_of_fixture() {
    // Each word goes in low byte first, and the product is masked to 64 bits because Python
    // integers do not wrap as u64 does.
    const char *script =
        "python3 -c \"h=0x14650FB0739D0383\n"
        "for y in range(512):\n"
        " for x in range(1024):\n"
        "  w=(x*7+y*13)&0xFFFF\n"
        "  for b in (w&255,w>>8): h=((h^b)*0x100000001B3)&0xFFFFFFFFFFFFFFFF\n"
        "print(h)\"";
    unsigned long long value = 0;
    // Zero stands for "no answer", whether python3 is absent or prints something else; the caller
    // asserts against it before using the value.
    if (std::sscanf(guarded_output(script).c_str(), "%llu", &value) != 1) value = 0;
    return value;
}

TEST_F(DebugVideo, ScaleCheckHashesVramAfterEveryStep) {
    u16 *vram = gpu_get_vram();
    // Has to stay the same formula as in the script. The largest word is 1023 * 7 + 511 * 13 =
    // 13804, so both bytes vary and a swapped byte order would change the hash.
    for (u32 y = 0; y < 512; ++y)
        for (u32 x = 0; x < 1024; ++x) vram[y * 1024 + x] = u16((x * 7 + y * 13) & 0xFFFF);
    const u64 expected = python_fnv1a_of_fixture();
    ASSERT_NE(expected, 0u) << "python3 did not answer";
    EXPECT_EQ(debug_vram_hash(), expected);

    // A starting level that is not in the list 2,4,2, so ending on 3 proves that the command
    // stepped back.
    g_fake.level = 3;
    const std::string steps = debug_run(R"({"cmd":"dynres_check","id":1,"seq":"2,4,2"})");
    char hash0[32];
    std::snprintf(hash0, sizeof hash0, "\"hash0\":\"%016llx\"", static_cast<unsigned long long>(expected));
    EXPECT_TRUE(has(steps, hash0)) << steps;
    EXPECT_TRUE(has(steps, R"("mismatches":0,"restored":3,"steps":[{"to":2,"ok":1,"level":2,"same":1,"ms":1.250,"rects":3},)"))
        << steps;
    // The step back to level 3 is reported as restored and is not listed among the steps.
    EXPECT_EQ(reply_values(steps, "to"), "2 4 2 ");
    EXPECT_EQ(g_fake.level, 3) << "stepped back to the level before";

    // A step that disturbs VRAM counts once, and again when the restore does not bring it back.
    g_fake.steps = 0;
    // The first step, to 2, leaves VRAM alone and the second, to 4, flips a bit. The return to 3
    // does not undo it, so one bad step gives two mismatches.
    g_fake.corrupt_at = 2;
    const std::string bad = debug_run(R"({"cmd":"dynres_check","id":2,"seq":"2,4"})");
    EXPECT_EQ(reply_values(bad, "same"), "1 0 ") << bad;
    EXPECT_EQ(reply_values(bad, "mismatches"), "2 ") << bad;
    // An empty list is accepted. The flipped bit is still in VRAM, yet this run counts no
    // mismatch.
    EXPECT_TRUE(has(debug_run(R"({"cmd":"dynres_check","id":3,"seq":""})"), R"("mismatches":0,"restored":3,"steps":[]})"));

    // With just one scale allocated there is nothing to step between, and the command is refused.
    g_fake.allocated = 1;
    EXPECT_EQ(debug_run(R"({"cmd":"dynres_check","id":4,"seq":"2"})"),
              "{\"id\":4,\"ok\":false,\"error\":\"runtime scale steps are not available\"}\n");
    EXPECT_EQ(g_fake.level, 3) << "refused without touching the scale";
}

TEST_F(DebugVideo, ArgumentRulesWithoutARenderer) {
    // Takes away the table that SetUp installed, so the commands below run with no renderer.
    debug_server_set_gl_host(nullptr);
    struct Case {
        const char *request, *reply;
    };
    // Some commands refuse by name, while others answer ok with an idle state: dithering asked for
    // mode 1 reports mode 0. A missing or bad argument is named even with no renderer. The x
    // delimiters are needed where the text itself contains a parenthesis followed by a quote,
    // which would end a plain raw string.
    const Case cases[] = {
        {R"({"cmd":"dynres_force","id":1})", R"x("error":"need scale (0 releases)")x"},
        {R"({"cmd":"dynres_force","id":1,"scale":2})", R"("error":"dynamic resolution is not on")"},
        {R"({"cmd":"gl_vram_diff","id":2})", R"("error":"GL pipeline inactive")"},
        {R"({"cmd":"gl_fbo_peek","id":3})", R"("error":"GL pipeline inactive or rect out of range")"},
        {R"({"cmd":"frame_perf","id":4})",
         R"x("error":"no frame_perf samples (GL timer queries unavailable, or no GL frames yet)")x"},
        {R"({"cmd":"hd_textures","id":5,"reload":1})",
         R"("error":"no texture pack is configured; enable the mod and click Play")"},
        {R"({"cmd":"hd_textures","id":5,"replacements":-2})", R"("error":"replacements and dump must be 0 or 1")"},
        {R"({"cmd":"hd_uploads","id":6,"x":3})", R"({"id":6,"ok":true,"count":0,"uploads":[]})"},
        {R"({"cmd":"frame_gen","id":7})", R"({"id":7,"ok":true,"enabled":0})"},
        {R"({"cmd":"dithering","id":8,"mode":1})", R"({"id":8,"ok":true,"mode":0})"},
    };
    for (const Case &c : cases) EXPECT_TRUE(has(debug_run(c.request), c.reply)) << c.request << " -> " << debug_run(c.request);
}

// The texture pack's folder is shown whole however long, never cut to the
// reply's pieces.
TEST_F(DebugVideo, TheTexturePackFolderIsShownWhole) {
    // Static for two reasons: the lambda below can use it without a capture, and the pointer it
    // hands out stays valid after the call. The folder is 1300 + 1 + 250 + 5 = 1556 characters
    // long.
    static const std::string root = std::string(1300, 'r') + "/" + std::string(250, 's') + "/pack";
    host.hd_diag = [](GpuHdTexturesDiag *out) {
        *out = GpuHdTexturesDiag{};
        out->root = root.c_str();
    };
    debug_server_set_gl_host(&host);
    const std::string reply = debug_run(R"({"cmd":"hd_textures","id":1})");
    // A failure prints just the length, as the reply itself is very long.
    EXPECT_TRUE(has(reply, "{\"id\":1,\"ok\":true,\"root\":\"" + root + "\",\"active\":false,")) << reply.size();
}

TEST_F(DebugVideo, CoherenceRingListsTheNewestFromAFrame) {
    // Sequence numbers 0 to 5 get frames 98 to 103 and kinds 1 to 6, so number 4 is frame 102 with
    // kind 5, shown as "draw".
    for (u32 i = 0; i < 6; ++i) g_fake.coherence.push_back({98 + i, int(i % 12) + 1, 1, 2, 10, 20});
    g_fake.coherence.push_back({200, 42, 0, 0, 0, 0});
    const std::string all = debug_run(R"({"cmd":"gl_coh_ring","id":1,"n":3})");
    // Records hold inclusive corners and the reply gives sizes: 1 to 10 is 10 wide and 2 to 20 is
    // 19 high. By the same rule the all-zero rectangle in the last record is 1 by 1.
    EXPECT_TRUE(has(all, R"({"id":1,"ok":true,"total":7,"events":[[4,102,"draw",1,2,10,19],[5,103,"pack",)")) << all;
    EXPECT_TRUE(has(all, R"([6,200,"?",0,0,1,1]]})")) << "an unknown kind, one pixel: " << all;
    const std::string late = debug_run(R"({"cmd":"gl_coh_ring","id":1,"n":7,"frame_min":100})");
    // reply_values reads up to the first comma, so this shows the first sequence number listed: 2,
    // whose frame is 100.
    EXPECT_EQ(reply_values(late, "events"), "[[2 ") << late;
    EXPECT_FALSE(has(late, ",99,")) << late;
}

TEST_F(DebugVideo, RenderPassRefusalAndDumps) {
    // Static so that the lambdas can use them without captures, as a capturing lambda does not
    // convert to a function pointer.
    static int refused = 0;
    static std::string armed;
    host.pass_force_refuse = [](int on) { return refused = on; };
    host.pass_unavailable = [] { return refused ? 2 : 0; };
    host.pass_dump_arm = [](const char *folder, int count) {
        armed = std::string(folder) + ":" + std::to_string(count);
        return std::strncmp(folder, "dumps/", 6) == 0 || count <= 0 ? 1 : 0;
    };
    debug_server_set_gl_host(&host);
    // Leaving out "on" means 1. The status comes from pass_unavailable, so it shows the state
    // after the switch was applied.
    EXPECT_EQ(debug_run(R"({"cmd":"render_pass_refuse","id":1})"), "{\"id\":1,\"ok\":true,\"on\":1,\"status\":2}\n");
    EXPECT_EQ(debug_run(R"({"cmd":"render_pass_refuse","id":2,"on":0})"), "{\"id\":2,\"ok\":true,\"on\":0,\"status\":0}\n");
    EXPECT_TRUE(has(debug_run(R"({"cmd":"render_pass_dump","id":3})"), R"("error":"missing path")"));
    EXPECT_EQ(debug_run(R"({"cmd":"render_pass_dump","id":4,"count":0,"path":"x"})"), "{\"id\":4,\"ok\":true,\"count\":0}\n");
    EXPECT_EQ(armed, "x:0") << "count 0 disarms";
    EXPECT_TRUE(has(debug_run(R"({"cmd":"render_pass_dump","id":5,"count":3,"path":"/tmp/x\"y"})"),
                    R"(dump folder refused (a relative folder below dumps/): /tmp/x\\"})"));
    const std::string stats = debug_run(R"({"cmd":"render_pass_stats","id":6})");
    EXPECT_TRUE(has(stats, R"("last_failure":null,"last_abort_detail":"","span_fail":{"reason":0,)")) << stats;
}

// Both dump commands hand the renderer their folder whole, at most 399
// bytes; a longer one is refused by name and nothing is armed.
TEST_F(DebugVideo, DumpFoldersAreHandedOverWholeOrRefusedByName) {
    static std::string armed;
    // Accepts whatever it is given, so a refusal in this test must come from the command itself.
    const auto arm = [](const char *folder, int count) {
        armed = std::string(folder) + ":" + std::to_string(count);
        return 1;
    };
    host.pass_dump_arm = arm;
    host.stereo_dump_arm = arm;
    debug_server_set_gl_host(&host);
    // 6 + 130 + 1 + 130 + 1 + 131 = 399 bytes, exactly the limit; the extra "q" further down makes
    // 400.
    const std::string longest = "dumps/" + std::string(130, 'p') + "/" + std::string(130, 'q') + "/" + std::string(131, 'r');
    ASSERT_EQ(longest.size(), 399u);
    for (const char *command : {"render_pass_dump", "stereo_dump"}) {
        SCOPED_TRACE(command);
        // The path value is left open here; the requests below append the folder and then the
        // closing quote and brace.
        const std::string head = std::string(R"({"cmd":")") + command + R"(","id":7,"count":2,"path":")";
        armed.clear();
        EXPECT_EQ(debug_run(head + longest + "\"}"), "{\"id\":7,\"ok\":true,\"count\":2}\n");
        EXPECT_EQ(armed, longest + ":2") << "the whole folder";
        armed.clear();
        EXPECT_EQ(debug_run(head + longest + "q\"}"),
                  "{\"id\":7,\"ok\":false,\"error\":\"" + longest + "q: longer than 399 bytes\"}\n");
        EXPECT_EQ(armed, "") << "nothing armed";
    }
}

TEST_F(DebugVideo, StereoDumpsCapturesAndTheOpenXrReplies) {
    static std::string armed;
    host.stereo_dump_arm = [](const char *folder, int count) {
        armed = std::string(folder) + ":" + std::to_string(count);
        return std::strncmp(folder, "dumps/", 6) == 0 ? 1 : 0;
    };
    host.stereo = [](DebugGlStereo *out) { *out = {7, 99, 3, 1, 3, 1, 640, 480}; };
    // Fills no more than max entries, as the caller's array may be shorter than the two captures
    // on offer.
    host.stereo_captures = [](DebugGlStereoCapture *out, int max) {
        for (int i = 0; i < 2 && i < max; ++i) out[i] = {u64(6 + i), u64(90 + i), 640, 480, {{-3, 0, 0}, {3, 0, 0}}};
        return 2;
    };
    // Stays 0 throughout, so the enable request is refused, while recentring is answered ok.
    static int enable_answer = 0;
    host.openxr_enable = [](int) { return enable_answer; };
    debug_server_set_gl_host(&host);
    // The values just outside the range 1 to 100. Unlike render_pass_dump, where 0 disarms, this
    // command refuses a count of 0.
    for (const char *request : {R"({"cmd":"stereo_dump","id":1,"count":0,"path":"dumps/a"})",
                                R"({"cmd":"stereo_dump","id":1,"count":101,"path":"dumps/a"})"})
        EXPECT_EQ(debug_run(request), "{\"id\":1,\"ok\":false,\"error\":\"count must be 1..100\"}\n") << request;
    EXPECT_TRUE(has(debug_run(R"({"cmd":"stereo_dump","id":2,"count":5})"), R"("error":"missing path")"));
    EXPECT_TRUE(has(debug_run(R"({"cmd":"stereo_dump","id":3,"count":5,"path":"../x"})"), "dump folder refused"));
    EXPECT_EQ(debug_run(R"({"cmd":"stereo_dump","id":4,"count":100,"path":"dumps/p"})"), "{\"id\":4,\"ok\":true,\"count\":100}\n");
    EXPECT_EQ(armed, "dumps/p:100");

    const std::string stats = debug_run(R"({"cmd":"stereo_stats","id":5})");
    EXPECT_TRUE(has(stats, R"("published":{"valid":1,"pair_id":7,"guest_cycle":99,"width":640,"height":480,"staged_mask":3,"mode":1,"presents":3},)"))
        << stats;
    EXPECT_TRUE(has(stats, R"("captures":[{"pair_id":6,"guest_cycle":90,"width":640,"height":480,"left_eye":0,"right_eye":1,"view_offset":[[-3,0,0],[3,0,0]]},{"pair_id":7,)"))
        << stats;
    EXPECT_TRUE(has(stats, R"("last_failure":"",)")) << "no failure is an empty text: " << stats;

    const std::string xr = debug_run(R"({"cmd":"openxr_stats","id":6})");
    EXPECT_TRUE(has(xr, R"({"id":6,"ok":true,"compiled":1,)") && has(xr, R"("runtime":"off",)")) << xr;
    EXPECT_TRUE(has(debug_run(R"({"cmd":"openxr_control","id":7,"enable":1})"),
                    R"x("error":"OpenXR enable refused (not compiled or rendering)")x"));
    EXPECT_TRUE(has(debug_run(R"({"cmd":"openxr_control","id":8,"recenter":1})"), R"({"id":8,"ok":true,"compiled":1,)"));
    const std::string views = debug_run(R"({"cmd":"openxr_views","id":9})");
    // This reply spans several lines, and the line for the second eye starts with the comma that
    // joins it to the first.
    EXPECT_EQ(std::count(views.begin(), views.end(), '\n'), 4) << views;
    EXPECT_TRUE(has(views, "\n,{\"eye\":1,")) << views;
    // The JSON check is left out where python3 cannot be run; the text checks above still apply.
    if (guarded_system("python3 -c 'import json' 2>/dev/null") == 0) {
        std::string joined = views;
        joined.erase(std::remove(joined.begin(), joined.end(), '\n'), joined.end());
        // The reply goes between single quotes in a shell command, so this works as long as it
        // contains no single quote.
        const std::string check = "python3 -c 'import json,sys; json.loads(sys.argv[1])' '" + joined + "'";
        EXPECT_EQ(guarded_system(check), 0) << joined;
    }
    // Hands never sampled: an unknown age; four poses in two lists of two.
    const std::string hands = debug_run(R"({"cmd":"openxr_hands","id":10})");
    EXPECT_TRUE(has(hands, R"("age_ms":4294967295,)")) << hands;
    // Compares lengths, not values: four one-digit numbers with their spaces make 8 characters.
    EXPECT_EQ(reply_values(hands, "active").size(), std::string("0 0 0 0 ").size()) << hands;
    EXPECT_TRUE(has(hands, R"("pose":[[{"active":0,"flags":0,"position_m":[0.000000000,)")) << hands;
    const std::string input = debug_run(R"({"cmd":"openxr_input","id":11})");
    EXPECT_TRUE(has(input, R"("stick":[[0.000000,0.000000],[0.000000,0.000000]],)") && has(input, R"("p1_source":0})"))
        << input;
}

TEST_F(DebugVideo, PostShaderDiagnosticsMustFitTheReply) {
    EXPECT_TRUE(has(debug_run(R"({"cmd":"post_shader","id":1})"), R"({"id":1,"ok":true,"loaded":0,"path":"0)"));
    g_fake.diag_size = DEBUG_POST_SHADER_DIAG_BYTES;
    EXPECT_TRUE(has(debug_run(R"({"cmd":"post_shader","id":2})"), "post shader diagnostics exceed response capacity"));
}

TEST_F(DebugVideo, FingerprintWalkSelectsFrames) {
    // The per-frame recorder, as the frame loop runs it while the server does.
    static CPUState cpu;
    psx_cpu_reset(&cpu);
    // A local whose address is handed to the server, so both pointers are withdrawn once the
    // frames are recorded.
    u64 counter = 0;
    debug_server_set_cpu(&cpu);
    debug_server_set_frame_counter(&counter);
    debug_frame_history_start();
    debug_fingerprint_reset();
    for (int i = 0; i < 20; ++i) debug_server_record_frame();
    debug_server_set_cpu(nullptr);
    debug_server_set_frame_counter(nullptr);
    // Both ends of the range are included.
    const std::string range = debug_run(R"({"cmd":"frame_fingerprint","id":1,"frame_lo":10,"frame_hi":12})");
    EXPECT_EQ(reply_values(range, "frame"), "10 11 12 ") << range;
    // The value is the one the Python script above starts its hash from.
    EXPECT_TRUE(has(range, R"("wr":"0x14650fb0739d0383")")) << range;
    // Two characters are a one-digit frame and its space: a count of 0 acts as 1, and the listing
    // starts at the oldest frame, since the newest would have two digits.
    EXPECT_EQ(reply_values(debug_run(R"({"cmd":"frame_fingerprint","id":2,"count":0})"), "frame").size(), 2u);
    EXPECT_EQ(reply_values(debug_run(R"({"cmd":"frame_fingerprint","id":3,"frame_hi":2,"count":5})"), "frame"), "1 2 ");
    EXPECT_EQ(debug_run(R"({"cmd":"frame_fingerprint","id":4,"reset_on_load":1})"), "{\"id\":4,\"ok\":true,\"armed\":1}\n");
    EXPECT_GE(debug_fingerprint_total(), 20u) << "arming lists and empties nothing";
    // The first load after arming empties the ring and reports it with 1; the second finds the
    // switch already used.
    EXPECT_EQ(debug_server_note_savestate_loaded(), 1);
    EXPECT_EQ(debug_fingerprint_total(), 0u);
    EXPECT_EQ(debug_server_note_savestate_loaded(), 0) << "the switch is one-shot";
}

TEST_F(DebugVideo, FrameStampsAndTraceExports) {
    // The stamp ring keeps what was recorded earlier, so positions are counted from this total.
    // Starting at before + 2 skips 500 and 501 and leaves 502 and 503.
    const u64 before = host_frame_stamp_total();
    for (u32 f = 0; f < 4; ++f) host_frame_stamp(500 + f, f, 2 * f);
    const std::string stamps =
        debug_run("{\"cmd\":\"frame_wall_ring\",\"id\":1,\"from\":" + std::to_string(before + 2) + "}");
    EXPECT_TRUE(has(stamps, "\"from\":" + std::to_string(before + 2) + ",")) << stamps;
    EXPECT_TRUE(has(stamps, R"("stride":6,"f":[502,)")) << stamps;
    const std::string f = stamps.substr(stamps.find("\"f\":[") + 5);
    EXPECT_EQ(std::count(f.begin(), f.end(), ','), 11) << "two stamps of six numbers: " << f;
    EXPECT_TRUE(has(debug_run(R"({"cmd":"frame_wall_ring","id":2,"from":-5,"n":1})"), R"("from":)"));

    // Recording must be on before a frame is opened, and the opened frame is committed before it
    // is exported.
    psx_frame_trace_set_enabled(1);
    psx_frame_trace_reset();
    ASSERT_EQ(psx_frame_trace_open(), 1);
    psx_frame_trace_commit();
    const std::string chrome = debug_run(R"({"cmd":"frame_trace","id":3,"format":"chrome"})");
    EXPECT_TRUE(has(chrome, R"("format":"chrome","max":240,"trace":)")) << chrome;
    EXPECT_TRUE(has(chrome, "traceEvents")) << chrome;
    // An unknown format is echoed and answered in the plain layout, and a negative max becomes 0.
    const std::string plain = debug_run(R"({"cmd":"frame_trace","id":4,"format":"xyz","max":-3})");
    EXPECT_TRUE(has(plain, R"("format":"xyz","max":0,"trace":{"enabled":1,)")) << plain;
    // Leaves the trace empty and switched off for the tests that follow.
    psx_frame_trace_reset();
    psx_frame_trace_set_enabled(0);
}

TEST_F(DebugVideo, CaptureMarkFreezesTheVideoRings) {
    EXPECT_TRUE(has(debug_run(R"({"cmd":"capture_mark","id":1,"op":"mark"})"), R"("frozen":1,)"));
    EXPECT_EQ(present_image_ring_frozen(), 1);
    EXPECT_EQ(gpu_timeline_frozen(), 1);
    const std::string again = debug_run(R"({"cmd":"capture_mark","id":2,"op":"mark"})");
    // Kept from the reply to the second mark and compared after the release, so neither the
    // release nor the status request may change the count.
    const std::string count = reply_values(again, "count");
    debug_run(R"({"cmd":"capture_mark","id":3,"op":"release"})");
    EXPECT_EQ(present_image_ring_frozen(), 0);
    EXPECT_EQ(gpu_timeline_frozen(), 0);
    // Without an op the command just reports the present state.
    const std::string status = debug_run(R"({"cmd":"capture_mark","id":4})");
    EXPECT_EQ(reply_values(status, "count"), count) << "a second mark while frozen takes none";
    EXPECT_TRUE(has(status, R"("frozen":0,)") && has(status, R"("wide_ok":0,"display_ring":[)")) << status;
    EXPECT_TRUE(has(status, R"(_wide.png")")) << status;
    EXPECT_TRUE(has(debug_run(R"({"cmd":"c0_history","id":5})"), R"("reads":[)"));
    EXPECT_TRUE(has(debug_run(R"({"cmd":"a0_history","id":6})"), R"("uploads":[)"));
    EXPECT_TRUE(has(debug_run(R"({"cmd":"perf","id":7})"), R"({"id":7,"ok":true})"));
}

}  // namespace debug_video_test
