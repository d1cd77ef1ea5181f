/*
 * Exercises the host's pause stack, its overlay and HUD draw hooks, the input sink, the
 * classification of video setting changes and Windows command-line quoting. The pause, hook, sink
 * and capture state is global and outlives a test, so the tests that install something put null or
 * zero back before they end, and the pause tests drain the stack first. Two of the hook tests draw
 * on a second thread while a setter replaces the callback, to pin down when a callback's record
 * may be freed. The classification and quoting tests are tables of inputs and expected results and
 * touch no shared state.
 */
#include "host_pause.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "host_services.h"

namespace {

// Relies on each pop lowering the depth by one, and on a depth of 0 for an empty stack.
void drain_pauses() {
    while (psx_host_pause_depth() > 0) psx_host_pause_pop();
}

TEST(HostPause, StackHoldsEightAndRecordsNames) {
    psx_host_pause_set_refuse_probe(nullptr);
    drain_pauses();
    // Eight pushes of the same name each take a slot, since names are not merged. The ninth
    // returns 0 and leaves the depth at 8.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(psx_host_pause_push("debug"), 1) << i;
    EXPECT_EQ(psx_host_pause_push("debug"), 0);
    EXPECT_EQ(psx_host_pause_depth(), 8);
    drain_pauses();
    // Popping an empty stack must do nothing: a depth of -1 here would make later pushes and pops
    // miscount.
    psx_host_pause_pop();
    EXPECT_EQ(psx_host_pause_depth(), 0);
    EXPECT_EQ(psx_host_pause_reason(), nullptr);
    // A null name is accepted and recorded as "host". The reason is that of the newest pause, so
    // popping "overlay" uncovers "host" again.
    ASSERT_EQ(psx_host_pause_push(nullptr), 1);
    EXPECT_STREQ(psx_host_pause_reason(), "host");
    ASSERT_EQ(psx_host_pause_push("overlay"), 1);
    EXPECT_STREQ(psx_host_pause_reason(), "overlay");
    psx_host_pause_pop();
    EXPECT_STREQ(psx_host_pause_reason(), "host");
    drain_pauses();
}

TEST(HostPause, NetplayProbeRefusesEveryPush) {
    drain_pauses();
    // Static, so that the captureless lambda below can read it and the test can change the answer
    // while the probe stays installed.
    static int netplay = 1;
    host_services().netplay_active = [] { return netplay; };
    psx_host_pause_set_refuse_probe(host_pause_refuse_netplay);
    // A refused push returns 0, as a full stack does, and leaves nothing to pop.
    EXPECT_EQ(psx_host_pause_push("overlay"), 0);
    EXPECT_EQ(psx_host_pause_push(nullptr), 0);
    EXPECT_EQ(psx_host_pause_depth(), 0);
    // The probe is asked on each push, not once at installation, so the next push succeeds as soon
    // as the answer changes.
    netplay = 0;
    EXPECT_EQ(psx_host_pause_push("overlay"), 1);
    drain_pauses();
    host_services().netplay_active = nullptr;
    psx_host_pause_set_refuse_probe(nullptr);
}

struct DrawCounter {
    std::atomic<int> calls{0};
    int last_w = 0, last_h = 0;
};

void count_draw(int w, int h, void *user) {
    auto *c = static_cast<DrawCounter *>(user);
    c->last_w = w;
    c->last_h = h;
    c->calls.fetch_add(1);
}

TEST(HostPause, DrawSkipsEmptyTargets) {
    DrawCounter c;
    psx_host_overlay_set_draw_cb(count_draw, &c);
    // Both hooks share one counter, so one real draw through each gives 2 calls.
    psx_host_set_hud_draw_cb(count_draw, &c);
    EXPECT_TRUE(psx_host_overlay_has_draw());
    // A zero in either dimension is enough to skip the callback, although has_draw still reports
    // that one is installed.
    psx_host_overlay_draw(0, 600);
    psx_host_overlay_draw(800, 0);
    psx_host_hud_draw(0, 600);
    EXPECT_EQ(c.calls.load(), 0);
    psx_host_overlay_draw(800, 600);
    psx_host_hud_draw(800, 600);
    EXPECT_EQ(c.calls.load(), 2);
    EXPECT_EQ(c.last_w, 800);
    EXPECT_EQ(c.last_h, 600);
    // The counter lives on this test's stack, so both hooks must let go of it before the test
    // returns.
    psx_host_overlay_set_draw_cb(nullptr, nullptr);
    psx_host_set_hud_draw_cb(nullptr, nullptr);
    EXPECT_FALSE(psx_host_overlay_has_draw());
}

// A callback held inside its draw while another thread replaces it: the
// setter must not return (so its caller must not free the record) until that
// draw has finished, and the draw must run to its end on the record it began with.
struct HeldDraw {
    std::atomic<int> entered{0}, finished{0};
    std::atomic<bool> release{false};
    int cells[64] = {};
};
void held_draw(int, int, void *user) {
    auto *held = static_cast<HeldDraw *>(user);
    held->entered.fetch_add(1);
    while (!held->release.load()) std::this_thread::yield();
    // These writes come after the wait, so a record freed too early would be touched here.
    for (int &cell : held->cells) cell += 1;
    held->finished.fetch_add(1);
}
void other_draw(int, int, void *) {}

// Polls for at least two seconds before giving up. The last call to done() catches a condition
// that came true during the final sleep.
bool wait_until(const std::function<bool()> &done) {
    for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
}

TEST(HostPause, SettersNeverFreeARunningCallback) {
    using Setter = void (*)(PsxHostDrawCb, void *);
    using Draw = void (*)(int, int);
    const struct {
        const char *name;
        Setter set;
        Draw draw;
    } hooks[] = {{"overlay", psx_host_overlay_set_draw_cb, psx_host_overlay_draw},
                 {"hud", psx_host_set_hud_draw_cb, psx_host_hud_draw}};
    for (const auto &hook : hooks) {
        auto *held = new HeldDraw;
        hook.set(held_draw, held);
        std::thread drawer([&] { hook.draw(320, 240); });
        // The draw must be inside the callback before the setter starts. Otherwise the setter
        // could swap the hook first and return at once, proving nothing.
        ASSERT_TRUE(wait_until([&] { return held->entered.load() == 1; })) << hook.name;

        std::atomic<bool> replaced{false};
        // Needs its own thread: the setter blocks until the draw ends, and the draw ends only when
        // this thread sets release.
        std::thread setter([&] {
            hook.set(other_draw, nullptr);
            replaced = true;
        });
        // The setter waits for the running draw however long it takes.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(replaced.load()) << hook.name;
        EXPECT_EQ(held->finished.load(), 0) << hook.name;

        held->release = true;
        setter.join();
        drawer.join();
        EXPECT_TRUE(replaced.load()) << hook.name;
        EXPECT_EQ(held->finished.load(), 1) << hook.name;
        // The last cell being 1 shows that the loop ran to its end exactly once.
        EXPECT_EQ(held->cells[63], 1) << hook.name;
        // Once the setter returned the old record is never reached again.
        delete held;
        // Drawn after the delete on purpose: the hook must now reach other_draw, which ignores its
        // null user pointer.
        hook.draw(320, 240);
        hook.set(nullptr, nullptr);
    }
}

// Many replacements racing draws, each record freed once the setter that
// replaced it returned: under ASan a draw in a freed record is reported.
struct Owned {
    int *cells;
};
void write_owned(int, int, void *user) {
    int *cells = static_cast<Owned *>(user)->cells;
    for (int i = 0; i < 64; ++i) cells[i] += 1;
}

TEST(HostPause, SettersRacingDrawsLeaveNoDrawInAFreedRecord) {
    std::atomic<bool> stop{false};
    std::thread drawer([&] {
        while (!stop.load()) {
            psx_host_overlay_draw(320, 240);
            psx_host_hud_draw(320, 240);
        }
    });
    Owned *previous = nullptr;
    for (int i = 0; i < 3000; ++i) {
        auto *owned = new Owned{new int[64]()};
        // Alternates which hook is replaced first, so that each hook in turn is the last one still
        // holding the previous record.
        if (i % 2) {
            psx_host_overlay_set_draw_cb(write_owned, owned);
            psx_host_set_hud_draw_cb(write_owned, owned);
        } else {
            psx_host_set_hud_draw_cb(write_owned, owned);
            psx_host_overlay_set_draw_cb(write_owned, owned);
        }
        // Both setters have returned by now, so neither hook can reach the previous record.
        // Freeing it between the two calls would leave one hook pointing at it.
        if (previous) {
            delete[] previous->cells;
            delete previous;
        }
        previous = owned;
    }
    // The drawer is still running here, so it is the returning setters, not a join, that make the
    // last record free to delete.
    psx_host_overlay_set_draw_cb(nullptr, nullptr);
    psx_host_set_hud_draw_cb(nullptr, nullptr);
    delete[] previous->cells;
    delete previous;
    stop = true;
    drawer.join();
}

int g_hud_self_calls = 0;
void hud_other(int, int, void *) {}
// The setter runs on the drawing thread inside the very draw it would normally wait for, so it has
// to recognise that case and return. The count staying at 1 on the second draw shows that the
// replacement took effect.
void hud_replaces_itself(int, int, void *) {
    ++g_hud_self_calls;
    psx_host_set_hud_draw_cb(hud_other, nullptr);  // would wait for itself forever
}
void overlay_replaces_itself(int, int, void *) { psx_host_overlay_set_draw_cb(hud_other, nullptr); }

TEST(HostPause, CallbackMayReplaceItself) {
    psx_host_set_hud_draw_cb(hud_replaces_itself, nullptr);
    psx_host_hud_draw(10, 10);
    EXPECT_EQ(g_hud_self_calls, 1);
    psx_host_hud_draw(10, 10);
    EXPECT_EQ(g_hud_self_calls, 1);
    psx_host_overlay_set_draw_cb(overlay_replaces_itself, nullptr);
    psx_host_overlay_draw(10, 10);
    EXPECT_TRUE(psx_host_overlay_has_draw());
    psx_host_overlay_set_draw_cb(nullptr, nullptr);
    psx_host_set_hud_draw_cb(nullptr, nullptr);
}

TEST(HostPause, InputSinkAndCapture) {
    EXPECT_EQ(psx_host_input_sink_dispatch(nullptr), 0);
    static int seen = 0;
    static int answer = 1;
    // The sink's return value becomes the result of the dispatch, here the 1 read through the user
    // pointer.
    psx_host_set_input_sink([](const SDL_Event *, void *user) { return ++seen, *static_cast<int *>(user); },
                            &answer);
    // A zeroed, aligned buffer is enough, because the sink ignores the event and only its address
    // matters.
    alignas(8) unsigned char event[128] = {};
    const auto *e = reinterpret_cast<const SDL_Event *>(event);
    EXPECT_EQ(psx_host_input_sink_dispatch(e), 1);
    // A null event is dropped before the sink, which is why seen stays at 1.
    EXPECT_EQ(psx_host_input_sink_dispatch(nullptr), 0);
    EXPECT_EQ(seen, 1);
    psx_host_set_input_sink(nullptr, nullptr);
    EXPECT_EQ(psx_host_input_sink_dispatch(e), 0);
    // Any nonzero value counts as capture and reads back as 1, not as the 5 that was stored.
    psx_host_set_ui_capture(5);
    EXPECT_EQ(psx_host_ui_capture_active(), 1);
    psx_host_set_ui_capture(0);
    EXPECT_EQ(psx_host_ui_capture_active(), 0);
}

TEST(HostPause, VideoChangeClassification) {
    const PsxHostVideoSettings base{0, 0, 1, -101, 2, 0, 0, 1000, 1};
    struct Case {
        const char *what;
        void (*change)(PsxHostVideoSettings &);
        // Expected masks: changes that apply live, changes that need a restart, then the backend
        // variant called with 1 and with 0. Changing two fields combines their bits, as in 0x140 =
        // 0x100 + 0x40.
        int live, restart, backend_live, backend_fixed;
    } cases[] = {
        {"window mode", [](PsxHostVideoSettings &s) { s.window_mode = 1; }, 0x1, 0, 0, 0},
        {"vsync and frame generation", [](PsxHostVideoSettings &s) { s.vsync = 0, s.frame_generation = 1; }, 0x140,
         0, 0, 0},
        {"internal resolution", [](PsxHostVideoSettings &s) { s.internal_resolution = -104; }, 0x80, 0, 0, 0x2},
        {"supersampling", [](PsxHostVideoSettings &s) { s.supersampling = 2000; }, 0x80, 0, 0, 0x2},
        {"renderer", [](PsxHostVideoSettings &s) { s.renderer = 0; }, 0, 0x1, 0x1, 0x1},
        {"scale", [](PsxHostVideoSettings &s) { s.scale = 4; }, 0, 0x2, 0x2, 0x2},
        {"present thread", [](PsxHostVideoSettings &s) { s.present_thread = 1; }, 0, 0x4, 0x4, 0x4},
        {"render thread", [](PsxHostVideoSettings &s) { s.render_thread = 1; }, 0, 0x4, 0x4, 0x4},
    };
    for (const Case &c : cases) {
        PsxHostVideoSettings wanted = base;
        c.change(wanted);
        EXPECT_EQ(psx_host_video_live_changes(&base, &wanted), c.live) << c.what;
        EXPECT_EQ(psx_host_video_restart_bits(&base, &wanted), c.restart) << c.what;
        // The flag matters only for internal resolution and supersampling: with 1 they need no
        // restart, with 0 they raise 0x2, the bit that scale uses. The other rows give the same
        // mask both ways.
        EXPECT_EQ(psx_host_video_restart_bits_backend(&base, &wanted, 1), c.backend_live) << c.what;
        EXPECT_EQ(psx_host_video_restart_bits_backend(&base, &wanted, 0), c.backend_fixed) << c.what;
    }
    EXPECT_EQ(psx_host_video_live_changes(nullptr, &base), 0);
    EXPECT_EQ(psx_host_video_restart_bits(&base, nullptr), 0);
    EXPECT_EQ(psx_host_video_restart_bits_backend(nullptr, &base, 0), 0);
}

TEST(HostPause, CommandLineQuoting) {
    const struct {
        // Quotes are added only for an empty or null argument, whitespace or a quote. Backslashes
        // are doubled only in front of a quote, the closing one included: the single backslash in
        // x\"y becomes two, plus one that escapes the quote, while a\\b stays as it is.
        const char *in, *out;
    } cases[] = {
        {"plain", "plain"},
        {"", "\"\""},
        {nullptr, "\"\""},
        {"two words", "\"two words\""},
        {"tab\there", "\"tab\there\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"C:\\My Games\\", "\"C:\\My Games\\\\\""},
        {"a\\\\b", "a\\\\b"},
        {"x\\\"y", "\"x\\\\\\\"y\""},
    };
    for (const auto &c : cases) {
        char buffer[64];
        const std::size_t n = psx_win_cmdline_quote(c.in, buffer, sizeof buffer);
        EXPECT_STREQ(buffer, c.out) << (c.in ? c.in : "(null)");
        EXPECT_EQ(n, std::strlen(c.out));
        // With no buffer the call just measures, so a caller can size its allocation as the result
        // plus one for the terminator.
        EXPECT_EQ(psx_win_cmdline_quote(c.in, nullptr, 0), n);
    }
    char small[4] = {'x', 'x', 'x', 'x'};
    // The result is the full length, 5, even when only three characters and the terminator fit. A
    // result not below the buffer size therefore means truncation.
    EXPECT_EQ(psx_win_cmdline_quote("abcde", small, sizeof small), 5u);
    EXPECT_STREQ(small, "abc");

    const char *args[] = {"vexilcast", "--disc", "My Disc.cue", ""};
    char *line = psx_win_cmdline_join(4, args);
    ASSERT_NE(line, nullptr);
    EXPECT_STREQ(line, "vexilcast --disc \"My Disc.cue\" \"\"");
    std::free(line);
    // Zero arguments still give an allocated empty string, not null, and the caller frees it like
    // any other.
    line = psx_win_cmdline_join(0, args);
    ASSERT_NE(line, nullptr);
    EXPECT_STREQ(line, "");
    std::free(line);
}

}  // namespace
