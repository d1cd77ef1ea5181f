// The demo as the README's main command starts it (its ROM, its disc and the
// game.toml the build writes), in a window under X: savestates, rewind and the
// live internal-scale change, driven by real keys and read back through the
// debug server and the window's picture. The executable runs from a copy in a
// temporary folder, so nothing is written beside the build.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_run.h"
// The PNG reader's one definition in this program.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include "debug_png_read.h"
#include "debug_test_client.h"
#include "launcher_platform.h"
#include "osd_text.h"
#include "selfcheck_verdict.h"
#include "x_drawn_text.h"
#include "x_box_fits.h"
#include "x_window.h"

// Last: Xlib defines macros (None, Status) that clash with other headers.
#include "x_input.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t RAM_BASE = 0x80000000u, RAM_BYTES = 2u << 20;
// Where the demo keeps the number of the frame it is drawing.
constexpr uint32_t FRAME_WORD = 0x801FF010u;

std::string debug_request(int port, const std::string &line) { return debug_exchange(port, line + "\n"); }

std::string json_text(const std::string &reply, const std::string &key) {
    const std::string head = "\"" + key + "\":\"";
    const size_t at = reply.find(head);
    if (at == std::string::npos) return {};
    const size_t end = reply.find('"', at + head.size());
    return end == std::string::npos ? std::string() : reply.substr(at + head.size(), end - at - head.size());
}

long json_int(const std::string &reply, const std::string &key, long fallback = -999999) {
    const std::string head = "\"" + key + "\":";
    const size_t at = reply.find(head);
    return at == std::string::npos ? fallback : std::strtol(reply.c_str() + at + head.size(), nullptr, 10);
}

// Guest RAM as the guest sees it, in hexadecimal.
std::string read_ram(int port, uint32_t address, uint32_t length) {
    char line[128];
    std::snprintf(line, sizeof line, "{\"cmd\":\"read_ram\",\"addr\":\"0x%08X\",\"len\":%u}", address, length);
    std::string hex = json_text(debug_request(port, line), "hex");
    return hex.size() == size_t(length) * 2 ? hex : std::string();
}

// What the demo writes: its program with its data, and the top of RAM with its
// stack and the frame word. Both read at one frame (the top twice, the same).
constexpr uint32_t PROGRAM = 0x80010000u, TOP = 0x801F0000u, REGION = 0x10000u;
struct RamSample {
    uint32_t frame = 0;
    size_t hash = 0;
    bool ok = false;
};
RamSample sample_ram(int port) {
    RamSample s;
    const std::string top = read_ram(port, TOP, REGION), program = read_ram(port, PROGRAM, REGION);
    if (top.empty() || program.empty() || read_ram(port, TOP, REGION) != top) return s;
    const size_t at = size_t(FRAME_WORD - TOP) * 2;
    for (int b = 3; b >= 0; --b) s.frame = s.frame << 8 | uint32_t(std::stoul(top.substr(at + size_t(b) * 2, 2), nullptr, 16));
    s.hash = std::hash<std::string>{}(program + top);
    s.ok = true;
    return s;
}

// The rewind browser's position row: "<selected> / <count>   F<tick>", the
// selection counted from 1 and the rewind tick of the selected snapshot.
struct RewindRow {
    int selected = 0, count = 0;
    long tick = -1;
};

// The text of the browser picture's position row (from x 120 on the title
// row, in its colour), read glyph by glyph with the program's own font.
std::string position_text(const std::vector<u8> &rgb, int width, int height) {
    constexpr int X = 120, Y = 8;
    std::string text;
    for (int x = X; x + 8 <= width && Y + 8 <= height; x += 8) {
        const char shown =
            font8_char_at(rgb, width, x, Y, 1, [](const u8 *p) { return p[0] == 0xE8 && p[1] == 0xE8 && p[2] == 0xE8; });
        if (!shown) break;
        text += shown;
    }
    return text;
}

// Bytes (offsets from the start of RAM) that differ between two whole reads
// and lie outside the two regions.
size_t differ_outside_regions(const std::string &a, const std::string &b) {
    size_t count = 0;
    for (size_t i = 0; i + 1 < a.size() && i + 1 < b.size(); i += 2) {
        const uint32_t address = RAM_BASE + uint32_t(i / 2);
        const bool inside = (address >= PROGRAM && address < PROGRAM + REGION) || (address >= TOP && address < TOP + REGION);
        if (!inside && (a[i] != b[i] || a[i + 1] != b[i + 1])) ++count;
    }
    return count;
}

class DemoGame : public testing::Test {
protected:
    void SetUp() override {
        const char *name = std::getenv("DISPLAY");
        if (!name || !*name) GTEST_SKIP() << "no display";
        XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        int event_base = 0, error_base = 0, major = 0, minor = 0;
        if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) GTEST_SKIP() << "no XTest";
        display_name = name;
        root = fs::temp_directory_path() / ("vx_demo_game_" + std::to_string(::getpid()) + "_" +
                                            testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root / "bin");
        fs::create_directories(root / "cards");
        fs::copy_file(VX_VEXILCAST_EXE, root / "bin" / "vexilcast");
        fs::permissions(root / "bin" / "vexilcast", fs::perms::owner_all);
    }
    void TearDown() override {
        stop();
        if (display) XCloseDisplay(display);
        if (!HasFailure() && !root.empty()) fs::remove_all(root);
    }

    // Closes the window as a user does and waits for the run to end.
    void stop() {
        if (!child.started()) return;
        if (window) x_close_window(display, x_current_window(display, title, window));
        window = 0;
        // A loaded machine can take a while to close; a hang still fails.
        int status = 0;
        EXPECT_TRUE(child.wait_status(60, status) && WIFEXITED(status) && WEXITSTATUS(status) == 0) << output();
    }

    // The README's arguments, the window found and the demo seen running
    // (with `running` off, only the window found). Without the cards folder
    // the run keeps its files beside the program.
    void start(const std::string &settings, const std::vector<std::string> &extra_env = {},
               const std::string &game = VX_DEMO_GAME, bool cards_folder = true, bool running = true) {
        std::ofstream(root / "bin" / "settings.toml") << settings;
        title = "vx-demo-game-" + std::to_string(::getpid());
        // A port of an earlier run may still be held by its closed connections.
        port = debug_free_port();
        std::vector<std::string> args = {(root / "bin" / "vexilcast").string(),
                                         "--bios", VX_DEMO_ROM, "--disc", VX_DEMO_DISC, "--game", game,
                                         "--no-launcher", "--window-title", title, "--debug-port", std::to_string(port)};
        if (cards_folder) args.insert(args.end(), {"--memcard-dir", (root / "cards").string()});
        std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + root.string(), "DISPLAY=" + display_name,
                                        "SDL_AUDIO_DRIVER=dummy", "PSX_DEBUG_SERVER=1"};
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        out = root / ("out" + std::to_string(++runs) + ".txt");
        child = ChildProcess(start_child(args, env, root, out));
        x_wait_for([&] { return (window = x_find_shown_window(display, DefaultRootWindow(display), title)) != 0; },
                   40);
        ASSERT_NE(window, 0u) << output();
        if (running) ASSERT_TRUE(x_wait_for([&] { return frame() > 30; }, 40)) << output();
        window = x_current_window(display, title, window);
    }
    std::string output() const { return child_read_file(out); }
    bool has(const std::string &text) const { return output().find(text) != std::string::npos; }
    // The demo started with a folder in its mod selection's place, so that
    // a box is up before the window opens; the box's helper processes, each
    // watched by `strays` (none when no box came up). `path` is the
    // program's PATH.
    std::vector<pid_t> start_with_a_box_up(StrayProcesses &strays, const std::string &path = "/usr/bin:/bin") {
        fs::create_directories(root / "bin" / "mods" / "state.toml");
        std::ofstream(root / "bin" / "settings.toml") << "";
        title = "vx-demo-game-" + std::to_string(::getpid());
        out = root / "out.txt";
        child = ChildProcess(start_child({(root / "bin" / "vexilcast").string(), "--bios", VX_DEMO_ROM, "--disc",
                                          VX_DEMO_DISC, "--game", VX_DEMO_GAME, "--no-launcher", "--window-title",
                                          title, "--memcard-dir", (root / "cards").string()},
                                         {"PATH=" + path, "HOME=" + root.string(), "DISPLAY=" + display_name,
                                          "SDL_AUDIO_DRIVER=dummy"},
                                         root / "bin", out));
        if (!x_wait_for([&] { return x_find_shown_window(display, DefaultRootWindow(display), kBoxUp) != 0; }, 40)) {
            ADD_FAILURE() << "no box came up\n" << output();
            return {};
        }
        const std::vector<pid_t> helpers = StrayProcesses::descendants(child.pid());
        for (const pid_t helper : helpers) strays.watch(helper);
        return helpers;
    }
    static constexpr const char *kBoxUp = "Mod Selection Ignored";
    uint32_t frame() const {
        const std::string reply = debug_request(port, "{\"cmd\":\"mem_words\",\"addr\":\"0x801FF010\",\"count\":1}");
        const size_t at = reply.find("\"words\":[\"");
        return at == std::string::npos ? 0 : uint32_t(std::stoul(reply.substr(at + 10, 10), nullptr, 16));
    }
    void key(KeySym sym, std::vector<KeySym> modifiers = {}, int hold_ms = 60) {
        x_tap(display, window, sym, std::move(modifiers), hold_ms);
    }
    // The notice on screen, its lines joined by blanks, read through the
    // debug server until it is `want`, within `frames` guest frames: a
    // notice stays up for seconds of wall-clock time, so it is read at once
    // and often. What it read last.
    std::string notice_until(const std::string &want, long long frames = 300) {
        std::string text;
        long long until = -1;
        for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
             std::chrono::steady_clock::now() < deadline;) {
            const long long now = debug_guest_frame(port);
            if (until < 0 && now >= 0) until = now + frames;
            const std::string shot = debug_request(port, "{\"cmd\":\"host_osd_shot\",\"id\":3,\"path\":\"osd.png\"}");
            if (shot.find("\"ok\":true") != std::string::npos) {
                text.clear();
                for (const std::string &line : osd_text_lines(root / "osd.png"))
                    text += (text.empty() ? "" : " ") + line;
                if (text == want) break;
            }
            if (until >= 0 && now > until) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return text;
    }
    // The savestate menu as the debug server sees it.
    std::string save_menu() const { return debug_request(port, "{\"cmd\":\"overlay_status\",\"id\":5}"); }
    // Opens the savestate menu with its key, seen open before the next key: a
    // key sent before the menu's loop runs would go to the game's frame. The
    // slot the menu has selected then.
    long open_save_menu() {
        key(XK_F7);
        EXPECT_TRUE(x_wait_for([&] { return save_menu().find("\"save_menu_open\":true") != std::string::npos; }, 30))
            << "F7 opens the savestate menu\n" << output();
        return json_int(save_menu(), "save_slot");
    }
    // Opens it and picks `slot` with the number key, seen picked.
    void pick_save_slot(KeySym number, long slot) {
        open_save_menu();
        key(number);
        EXPECT_TRUE(x_wait_for([&] { return json_int(save_menu(), "save_slot") == slot; }, 30)) << save_menu();
    }
    // The browser as the program shows it: open or not, the snapshots held,
    // and its picture's position row (nothing while the browser is hidden).
    bool rewind_open() const {
        return debug_request(port, "{\"cmd\":\"rewind_status\",\"id\":4}").find("\"open\":true") != std::string::npos;
    }
    long rewind_snaps() const { return json_int(debug_request(port, "{\"cmd\":\"rewind_status\",\"id\":4}"), "snaps", 0); }
    RewindRow rewind_row() const {
        RewindRow row;
        const std::string reply =
            debug_request(port, "{\"cmd\":\"overlay_image\",\"id\":3,\"panel\":\"rewind\",\"path\":\"rewind.png\"}");
        if (reply.find("\"ok\":true") == std::string::npos) return row;
        int width = 0, height = 0;
        const std::vector<u8> rgb = read_png_rgb(root / "rewind.png", &width, &height);
        if (rgb.empty() || std::sscanf(position_text(rgb, width, height).c_str(), "%d / %d F%ld", &row.selected,
                                       &row.count, &row.tick) != 3)
            return {};
        return row;
    }
    // Rewinds `steps` snapshots and returns the demo's frame after the load.
    // First the history is let grow, in guest frames: past guest frame
    // `since` (a load before it leaves older snapshots of another stretch)
    // and past the demo's frame `after` by more than `steps` snapshots. F8
    // opens the browser, seen open by the debug server; each Left is seen to
    // move the selection in the browser's picture before the next; Return
    // loads it. The snapshots lie an interval apart, and the demo's frame
    // goes back by what the steps span: at least `steps` intervals and less
    // than one more (the frames since the newest snapshot), counted with the
    // guest frames run since the load.
    uint32_t rewind_back(int steps, long long since, uint32_t after) {
        constexpr long INTERVAL = 15;  // the default: a snapshot every 15 frames
        const long long span = (steps + 2) * INTERVAL;
        const long long limit = std::max(debug_guest_frame(port), since) + span + 1200;
        EXPECT_TRUE(debug_wait_until_frame(
            port,
            [&] { return debug_guest_frame(port) >= since + span && frame() > after + span && rewind_snaps() > steps; },
            limit))
            << rewind_snaps() << " snapshots\n" << output();
        key(XK_F8);
        // The browser's loop holds the guest: only wall-clock time bounds the waits while it is open.
        EXPECT_TRUE(x_wait_for([&] { return rewind_open(); }, 30)) << "F8 opens the browser\n" << output();
        RewindRow row;
        EXPECT_TRUE(x_wait_for([&] { return (row = rewind_row()).count > 0; }, 30)) << "the browser is pictured";
        const RewindRow newest = row;
        EXPECT_EQ(newest.selected, newest.count) << "the browser opens on the newest snapshot";
        const uint32_t frame_open = frame();
        const long long guest_open = debug_guest_frame(port);
        const int target = newest.selected - steps;
        for (int presses = 0; row.count > 0 && row.selected != target && presses < 3 * steps; ++presses) {
            const int was = row.selected;
            key(row.selected > target ? XK_Left : XK_Right);
            EXPECT_TRUE(x_wait_for([&] { return (row = rewind_row()).selected != was; }, 20))
                << "press " << presses + 1 << " moves the selection from " << was;
        }
        EXPECT_EQ(row.selected, target);
        EXPECT_EQ(row.count, newest.count);
        EXPECT_EQ(newest.tick - row.tick, steps * INTERVAL) << newest.tick << " -> " << row.tick;
        key(XK_Return);
        EXPECT_TRUE(x_wait_for([&] { return !rewind_open(); }, 30)) << "Return loads and closes the browser\n"
                                                                    << output();
        // The guest frames around the read of the demo's frame: the load came
        // at the first safe point after the browser closed, within a frame.
        uint32_t loaded = 0;
        long long ran_before = 0, ran_after = 0;
        EXPECT_TRUE(debug_wait_until_frame(
            port,
            [&] {
                ran_before = debug_guest_frame(port) - guest_open;
                loaded = frame();
                ran_after = debug_guest_frame(port) - guest_open;
                return loaded != 0 && loaded < frame_open;
            },
            guest_open + 600))
            << frame_open << " -> " << loaded << "\n"
            << output();
        std::printf("rewind of %d snapshots (F%ld -> F%ld): frame %u -> %u, %lld to %lld frames run since\n", steps,
                    newest.tick, row.tick, frame_open, loaded, ran_before, ran_after);
        // The demo draws a frame each vblank, as rewind counts its ticks.
        const long long back = (long long)frame_open - loaded;
        EXPECT_GE(back + ran_after, steps * INTERVAL - 2) << frame_open << " -> " << loaded;
        EXPECT_LE(back + ran_before, (steps + 1) * INTERVAL + 2) << frame_open << " -> " << loaded;
        return loaded;
    }
    // Samples of the demo's RAM for about `seconds`, or until a sample lies
    // past frame `last`, keyed by the demo's frame.
    std::map<uint32_t, std::set<size_t>> sample_frames(double seconds, uint32_t last = UINT32_MAX) {
        std::map<uint32_t, std::set<size_t>> by_frame;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(int(seconds * 1000));
        while (std::chrono::steady_clock::now() < until) {
            const RamSample s = sample_ram(port);
            if (!s.ok) continue;
            by_frame[s.frame].insert(s.hash);
            if (s.frame > last) break;
        }
        return by_frame;
    }

    Display *display = nullptr;
    std::string display_name, title;
    fs::path root, out;
    int port = 0, runs = 0;
    ChildProcess child;
    Window window = 0;
};

// Without input the demo's RAM at a point of a frame is a matter of the frame
// number alone. A load that puts the machine back exactly replays the frames
// after the save with the very same RAM: outside the demo's own regions RAM
// stays as it was, inside them the samples of a frame match the first run's.
TEST_F(DemoGame, QuickSaveAndQuickLoadByTheirKeysPutGuestRamBack) {
    start("[video]\nrenderer = \"software\"\n");
    EXPECT_TRUE(has("vexilcast: text image guard armed")) << output();
    const std::string whole_before = read_ram(port, RAM_BASE, RAM_BYTES);
    ASSERT_FALSE(whole_before.empty());

    key(XK_F5);
    auto first = sample_frames(2.5);
    // A busy machine runs the demo slower: sample on until 60 frames have gone by.
    for (int more = 0; more < 8 && !first.empty() && first.rbegin()->first <= first.begin()->first + 60; ++more)
        for (const auto &[f, hashes] : sample_frames(2.5)) first[f].insert(hashes.begin(), hashes.end());
    const fs::path quick = root / "cards" / "openbios" / "state_80010000_quick.pst";
    ASSERT_TRUE(x_wait_for([&] { return fs::exists(quick) && has("savestate: SAVED slot 12"); }, 20)) << output();
    EXPECT_GT(fs::file_size(quick), 10000u);
    ASSERT_FALSE(first.empty());
    const uint32_t before_load = frame();
    ASSERT_GT(before_load, first.begin()->first + 60);

    key(XK_F5, {XK_Shift_L});
    ASSERT_TRUE(x_wait_for([&] { return has("savestate: LOADED slot 12"); }, 20)) << output();
    // The replay is sampled over the whole stretch the first run sampled: on a
    // busy machine the samples are sparse, and only frames sampled twice count.
    const auto again = sample_frames(8.0, first.rbegin()->first);
    ASSERT_FALSE(again.empty());
    EXPECT_LT(again.begin()->first, before_load) << "the frame counter went back";
    EXPECT_LE(again.begin()->first, first.begin()->first + 30);
    int same = 0, compared = 0;
    for (const auto &[f, hashes] : again) {
        const auto it = first.find(f);
        if (it == first.end()) continue;
        ++compared;
        for (size_t h : hashes)
            if (it->second.count(h)) {
                ++same;
                break;
            }
    }
    EXPECT_GE(compared, 10);
    EXPECT_GE(same * 2, compared) << same << " of " << compared << " frames after the load showed the RAM they had before";
    EXPECT_EQ(differ_outside_regions(whole_before, read_ram(port, RAM_BASE, RAM_BYTES)), 0u);
}

// The savestate menu over the frozen demo: a number picks the slot, S saves
// into it and L loads it back.
TEST_F(DemoGame, TheSavestateMenuSavesAndLoadsTheChosenSlot) {
    start("[video]\nrenderer = \"software\"\n");
    pick_save_slot(XK_3, 2);
    key(XK_s);
    const fs::path slot = root / "cards" / "openbios" / "state_80010000_slot02.pst";
    ASSERT_TRUE(x_wait_for([&] { return fs::exists(slot) && has("savestate: SAVED slot 2"); }, 20)) << output();
    const uint32_t saved = frame();
    ASSERT_TRUE(x_wait_for([&] { return frame() > saved + 120; }, 20));
    EXPECT_EQ(open_save_menu(), 2) << "the menu keeps the slot picked";
    key(XK_l);
    ASSERT_TRUE(x_wait_for([&] { return has("savestate: LOADED slot 2"); }, 20)) << output();
    EXPECT_LT(frame(), saved + 60);
}

// A slot file where older versions kept it, beside the program without a BIOS
// folder, is filed under the BIOS that made it at the first start: the menu
// offers it and it loads.
TEST_F(DemoGame, AnOlderSlotFileBesideTheProgramIsOfferedByTheMenuAndLoads) {
    const fs::path bin = root / "bin";
    const fs::path filed = bin / "openbios" / "state_80010000_slot00.pst";
    start("[video]\nrenderer = \"software\"\n", {}, VX_DEMO_GAME, false);
    pick_save_slot(XK_1, 0);
    key(XK_s);
    ASSERT_TRUE(x_wait_for([&] { return fs::exists(filed) && has("savestate: SAVED slot 0"); }, 20)) << output();
    stop();
    const fs::path older = bin / filed.filename();
    fs::rename(filed, older);
    fs::remove_all(bin / "openbios");
    fs::remove(bin / ".pst_bios_isolated");

    start("[video]\nrenderer = \"software\"\n", {}, VX_DEMO_GAME, false);
    EXPECT_TRUE(has("vexilcast: savestate BIOS isolate — migrated 1 legacy .pst (skipped 0) under " + bin.string()))
        << output();
    EXPECT_TRUE(fs::exists(filed));
    EXPECT_FALSE(fs::exists(older));
    pick_save_slot(XK_1, 0);
    key(XK_l);
    EXPECT_TRUE(x_wait_for([&] { return has("savestate: LOADED slot 0"); }, 20)) << output();
    EXPECT_FALSE(has("Slot 1 is empty"));
}

// Slot files that are no saves, met through every way the player asks for a
// slot (PSX_LOAD_SLOT at start, F5, Shift+F5, the menu's load and save): the
// notice names the slot as the request did and says in a few words what the
// file is, never that the slot is empty; standard error names the file and
// the same cause. The game plays on.
TEST_F(DemoGame, ASlotThatIsNoSaveIsNamedWithItsCauseOnScreenAndOnStandardError) {
    const fs::path folder = root / "cards" / "openbios";
    const auto slot_file = [&](const char *name) {
        return (folder / ("state_80010000_" + std::string(name) + ".pst")).string();
    };
    const std::string slot2 = slot_file("slot02"), slot3 = slot_file("slot03"), slot4 = slot_file("slot04"),
                      quick = slot_file("quick");
    fs::create_directories(slot2);
    fs::create_directories(quick);
    std::ofstream(slot3, std::ios::binary).flush();
    std::ofstream(slot4, std::ios::binary) << std::string(64, 'x');
    const struct {
        const char *what;
        KeySym menu_number;  // 0: no menu
        long menu_slot;
        KeySym key;  // 0: the load PSX_LOAD_SLOT asked for at start
        std::vector<KeySym> modifiers;
        std::string screen;
        std::vector<std::string> said;
    } cases[] = {
        {"PSX_LOAD_SLOT=2, a folder", 0, 0, 0, {}, "PSX_LOAD_SLOT=2 failed: the slot is a folder",
         {"boot_state: reject — " + slot2 + ": is a folder\n", "savestate: LOAD FAILED slot 2 " + slot2 + "\n",
          "vexilcast: PSX_LOAD_SLOT=2 did not load; the game starts as without it\n"}},
        {"F5 into a folder", 0, 0, XK_F5, {}, "Quick save failed: the slot is a folder",
         {"boot_state: " + quick + ": save failed — is a folder\n", "savestate: SAVE FAILED slot 12 @ pc="}},
        {"Shift+F5 on a folder", 0, 0, XK_F5, {XK_Shift_L}, "Quick load failed: the slot is a folder",
         {"boot_state: reject — " + quick + ": is a folder\n", "savestate: LOAD FAILED slot 12 " + quick + "\n"}},
        {"the menu's load of an empty file", XK_4, 3, XK_l, {}, "Load failed: slot 4 is empty (0 bytes)",
         {"boot_state: reject — bad size 0 for " + slot3 + "\n", "savestate: LOAD FAILED slot 3 " + slot3 + "\n"}},
        {"the menu's load of a file that is no save", XK_5, 4, XK_l, {}, "Load failed: slot 5 is not a save",
         {"boot_state: reject — magic=", "savestate: LOAD FAILED slot 4 " + slot4 + "\n"}},
        {"the menu's save into a folder", XK_3, 2, XK_s, {}, "Save failed: slot 3 is a folder",
         {"boot_state: " + slot2 + ": save failed — is a folder\n", "savestate: SAVE FAILED slot 2 @ pc="}},
    };
    start("[video]\nrenderer = \"software\"\n", {"PSX_LOAD_SLOT=2"}, VX_DEMO_GAME, true, false);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.menu_number) pick_save_slot(c.menu_number, c.menu_slot);
        if (c.key) key(c.key, c.modifiers);
        EXPECT_EQ(notice_until(c.screen), c.screen) << output();
        for (const std::string &line : c.said)
            EXPECT_TRUE(x_wait_for([&] { return has(line); }, 20)) << line << "\n" << output();
    }
    for (const char *never : {"LOADED slot", "SAVED slot"}) EXPECT_FALSE(has(never)) << never;
    const uint32_t now = frame();
    EXPECT_TRUE(x_wait_for([&] { return frame() > now + 30; }, 30)) << "the game plays on\n" << output();
    EXPECT_TRUE(fs::is_directory(slot2) && fs::is_directory(quick)) << "nothing of the user's is replaced";
}

// Right is held on the keyboard through a whole self-check window: the demo
// turns its cube every frame it sees Right, so replays fed anything but the
// recorded pads would leave RAM unlike the recording's.
TEST_F(DemoGame, TheSelfChecksReplayUsesTheRecordedPadsWhileAKeyIsHeld) {
    start("[video]\nrenderer = \"software\"\n", {"PSX_RB_SELFCHECK=1", "PSX_RB_SELFCHECK_SPAN=8"});
    ASSERT_TRUE(has("vexilcast: selfcheck enabled interval=600 span=8 fault=0 prime=1 mash=0")) << output();
    struct HeldKey {
        Display *display;
        KeyCode code;
        ~HeldKey() {
            XTestFakeKeyEvent(display, code, False, 0);
            XFlush(display);
        }
    };
    x_to_front(display, window);
    const HeldKey right{display, XKeysymToKeycode(display, XK_Right)};
    XTestFakeKeyEvent(display, right.code, True, 0);
    XFlush(display);
    std::string verdict;
    ASSERT_TRUE(debug_wait_until_frame(
        port, [&] { return !(verdict = selfcheck_verdict(output(), 1)).empty(); }, selfcheck_first_verdict_frame(8),
        150))
        << output();
    EXPECT_EQ(verdict, "vexilcast: selfcheck win#1 PASS warm-resim(#2vs#3) 8/8; cold(#1vs#2) mismatched=0/8; "
                       "restore-drift 0/8 (pass=1 fail=0)")
        << output();
}

TEST_F(DemoGame, RewindStepsBackAndTheFrameCounterGoesBack) {
    start("[video]\nrenderer = \"software\"\n", {"PSX_REWIND=1"});
    EXPECT_TRUE(has("vexilcast: rewind on")) << output();
    rewind_back(3, 0, 0);
}

// Pixels that differ from both neighbours along a row: a picture stretched from
// a native 320-pixel surface into 640 pixels has none, one drawn at twice the
// native resolution has many.
long lone_pixels(const XPicture &p) {
    long count = 0;
    for (int y = 0; y < p.height; ++y)
        for (int x = 1; x + 1 < p.width; ++x)
            count += p.at(x, y) != p.at(x - 1, y) && p.at(x, y) != p.at(x + 1, y);
    return count;
}

TEST_F(DemoGame, LiveInternalResolutionFromTheDebugServerDoublesThePicturesDetail) {
    // The build's game.toml with the picture presented without smoothing, so
    // the window shows the pixels as drawn.
    const fs::path game = root / "game.toml";
    fs::copy_file(VX_DEMO_GAME, game);
    std::ofstream(game, std::ios::app) << "\n[video]\nantialiasing = false\n";
    start("[video]\nrenderer = \"opengl\"\nwindow_width = 640\n", {}, game.string());
    const XPicture native = x_grab(display, window);
    ASSERT_EQ(native.width, 640) << output();
    EXPECT_LT(lone_pixels(native), 50) << lone_pixels(native);

    const std::string reply = debug_request(port, "{\"cmd\":\"video_set\",\"id\":7,\"internal_resolution\":480}");
    EXPECT_EQ(json_int(reply, "restart"), 0) << reply;
    EXPECT_EQ(json_int(reply, "applied_internal_resolution"), 480) << reply;
    EXPECT_EQ(json_int(reply, "live_capable"), 1) << reply;
    EXPECT_EQ(json_int(reply, "restart_pending"), 0) << reply;
    EXPECT_TRUE(x_wait_for([&] { return has("vexilcast: internal scale 2x (live)"); }, 5)) << output();
    XPicture doubled;
    EXPECT_TRUE(x_wait_for(
        [&] {
            doubled = x_grab(display, window);
            return lone_pixels(doubled) > 2000;
        },
        10))
        << lone_pixels(doubled);

    const std::string refused = debug_request(port, "{\"cmd\":\"video_set\",\"id\":8,\"internal_resolution\":0}");
    EXPECT_NE(refused.find("invalid internal_resolution"), std::string::npos) << refused;
}

// Problems a new user must act on, found before the window opens: each
// shows a message box with its title (answered here with Return) and its
// line on standard error, and the run goes on to the demo, or ends when the
// game cannot start. Every box lies on the screen, within the smallest
// screen the launcher is laid out for, and its text names the file: the box
// is measured and its text read through the X server.
TEST_F(DemoGame, ProblemsFoundBeforeTheWindowOpenMessageBoxes) {
    struct Case {
        const char *title;
        std::string settings;
        std::string keybinds;  // empty: none, the program writes its own
        std::string line;      // on standard error
        std::string state;     // mods/state.toml beside the program; empty: none; "<folder>": a folder
        std::string package;   // a manifest installed beside the program; empty: none
        std::string named;     // in the box's text; empty: no file to name
        bool card_in_use = false;  // card 1 held by another program
        bool goes_on = true;
        std::string whole = {};  // on standard error exactly once, whole; empty: not checked
        bool cut = false;        // the box shows the text cut, and says where the whole is
    };
    const std::string cards = (root / "cards").string();
    const fs::path mods = root / "bin" / "mods";
    const std::string state_file = (mods / "state.toml").string();
    const std::string card1 = (root / "cards" / "card1.mcd").string();
    const std::string damaged = "format_version = 2\n[[feature\n";
    // Bad lines the TOML reader quotes whole in its diagnostic.
    const std::string long_line = "bad = \"LONG" + std::string(6000, 'a') + "END";
    const std::string megabyte_line = "bad = \"HUGE" + std::string(1 << 20, 'b') + "END";
    // A card path of 511 characters, in folders longer than a line of the box.
    std::string long_card = "/proc/vx_no_such_folder";
    while (long_card.size() < 380) long_card += "/" + std::string(100, 'd');
    long_card += "/" + std::string(511 - long_card.size() - 11, 'e') + "/card1.mcd";
    const Case cases[] = {
        {"Settings file ignored", "[video\nrenderer = \"opengl\"\n", "",
         "Settings file ignored: settings.toml has a TOML syntax error", "", "",
         (root / "bin" / "settings.toml.bad").string()},
        {"Memory Card Not Available", "[memcard]\ncard1 = \"/proc/vx_no_such_folder/card1.mcd\"\n", "",
         "Memory Card Not Available: /proc/vx_no_such_folder/card1.mcd: No such file or directory. Memory card 1 is "
         "not available",
         "", "", "/proc/vx_no_such_folder/card1.mcd"},
        {"Keyboard Binds File Has Errors", "", "[player1]\ncross = Kross\n",
         "Keyboard Binds File Has Errors: " + (root / "bin" / "keybinds.ini").string() +
             ": line 2: \"Kross\" is not a key name; cross of player 1 is unbound there",
         "", "", (root / "bin" / "keybinds.ini").string()},
        {"Mod Selection Ignored", "", "",
         "Mod Selection Ignored: The mod selection in " + state_file +
             " could not be read, so the game runs without mods this time. The file was kept as " +
             (mods / "state.toml.bad").string(),
         damaged, "", state_file},
        {"Mod Selection Ignored", "", "",
         "Mod Selection Ignored: The mod selection in " + state_file +
             " could not be read, so the game runs without mods this time. It was left as it is; put a readable "
             "file there or remove it to choose the mods again.\n\n" + state_file + ": is a folder\n",
         "<folder>", "", state_file},
        {"Mod Selection Ignored", "", "",
         "Mod Selection Ignored: The mod selection in " + state_file +
             " could not be read, so the game runs without mods this time. The file was kept as " +
             (mods / "state.toml.bad").string(),
         "format_version = 2\n" + long_line + "\n", "", state_file, false, true, long_line, true},
        {"Mod Selection Ignored", "", "",
         "Mod Selection Ignored: The mod selection in " + state_file +
             " could not be read, so the game runs without mods this time. The file was kept as " +
             (mods / "state.toml.bad").string(),
         "format_version = 2\n" + megabyte_line + "\n", "", state_file, false, true, megabyte_line, true},
        {"Memory Card Not Available", "[memcard]\ncard1 = \"" + long_card + "\"\n", "",
         "Memory Card Not Available: " + long_card + ": No such file or directory. Memory card 1 is not available",
         "", "",
         long_card, false, true, "Memory Card Not Available: " + long_card},
        {"Memory Card In Use", "", "",
         "Memory Card In Use: " + card1 + ": memory card 1 is in use by another copy of the program.", "", "", card1,
         true},
        {"Save States Cannot Be Kept Apart", "", "",
         "Save States Cannot Be Kept Apart: The game cannot start: the save-state scope of the selected mods cannot "
         "be established (Isolated save states require a verified content plan).",
         "", "format_version = 11\nid = \"test.isolated\"\nversion = \"1.0.0\"\nname = \"Isolated\"\n"
             "save_compatibility = \"isolated\"\n[[target]]\ngame_id = \"*\"\n[[feature]]\nid = \"main\"\n"
             "name = \"Main\"\ndefault_enabled = true\n[[resource]]\nfeature = \"main\"\nid = \"notes\"\n"
             "label = \"Notes\"\ndefault = \"manifest.toml\"\n",
         "", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.title) + " " + c.state);
        fs::remove(root / "bin" / "settings.toml.bad");
        fs::remove(root / "bin" / "keybinds.ini");
        fs::remove_all(mods);
        fs::remove(card1);
        if (!c.keybinds.empty()) std::ofstream(root / "bin" / "keybinds.ini") << c.keybinds;
        const fs::path package = mods / "installed" / "test.isolated" / "1.0.0";
        if (!c.state.empty() || !c.package.empty()) fs::create_directories(package);
        if (c.state == "<folder>") fs::create_directories(mods / "state.toml" / "inside");
        else if (!c.state.empty()) std::ofstream(mods / "state.toml") << c.state;
        if (!c.package.empty()) std::ofstream(package / "manifest.toml") << c.package;
        std::ofstream(root / "bin" / "settings.toml") << c.settings;
        // Another copy of the program holds the card: its lock, held here.
        int held = -1;
        if (c.card_in_use) {
            std::ofstream(card1, std::ios::binary) << std::string(131072, '\0');
            held = ::open(card1.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
        }
        title = "vx-demo-game-" + std::to_string(::getpid());
        port = debug_free_port();
        std::vector<std::string> args = {(root / "bin" / "vexilcast").string(), "--bios", VX_DEMO_ROM, "--disc",
                                         VX_DEMO_DISC, "--game", VX_DEMO_GAME, "--no-launcher", "--window-title", title,
                                         "--debug-port", std::to_string(port), "--memcard-dir", cards};
        // The settings file names the card; --memcard-dir would replace it.
        if (c.settings.find("[memcard]") != std::string::npos) args.resize(args.size() - 2);
        out = root / "out.txt";
        XDrawnText drawn(display_name);
        ASSERT_TRUE(drawn.recording()) << "the X server records drawn text";
        child = ChildProcess(start_child(args, {"PATH=/usr/bin:/bin", "HOME=" + root.string(),
                                                "DISPLAY=" + display_name, "SDL_AUDIO_DRIVER=dummy",
                                                "PSX_DEBUG_SERVER=1"},
                                         root / "bin", out));
        Window box = 0;
        ASSERT_TRUE(x_wait_for([&] { return (box = x_find_shown_window(display, DefaultRootWindow(display), c.title)) != 0; },
                               40))
            << output();
        const std::string said = output();
        EXPECT_NE(said.find(c.line), std::string::npos) << said.substr(0, 4000);
        if (!c.whole.empty()) {
            const std::size_t first = said.find(c.whole);
            EXPECT_NE(first, std::string::npos) << "the text is whole on standard error";
            EXPECT_EQ(said.find(c.whole, first + 1), std::string::npos) << "and there once";
        }

        expect_box_fits_the_smallest_screen(display, box);
        if (!c.named.empty()) {
            // Its lines joined again: a path broken at its separators reads whole.
            std::string text;
            EXPECT_TRUE(x_wait_for(
                [&] {
                    text.clear();
                    for (const std::string &line : drawn.strings_of(box)) text += line;
                    return text.find(c.named) != std::string::npos;
                },
                10))
                << "the box names " << c.named << "; it shows: " << text;
            EXPECT_EQ(text.find("(The whole text is on standard error.)") != std::string::npos, c.cut)
                << "a box whose text was cut says where the whole is; it shows: " << text;
        }
        x_tap(display, box, XK_Return);
        EXPECT_TRUE(x_wait_for([&] { return x_find_shown_window(display, DefaultRootWindow(display), c.title) != box; },
                               20))
            << "the box closes";
        EXPECT_FALSE(has("message box could not be shown")) << output().substr(0, 4000);
        if (!c.goes_on) {
            int status = 0;
            EXPECT_TRUE(child.wait_status(60, status) && WIFEXITED(status) && WEXITSTATUS(status) == 1) << output();
            continue;
        }
        EXPECT_TRUE(x_wait_for([&] { return (window = x_find_shown_window(display, DefaultRootWindow(display), title)) != 0; },
                               40))
            << "the run goes on\n" << output();
        const uint32_t shown = frame();
        EXPECT_TRUE(x_wait_for([&] { return frame() > shown + 30; }, 40)) << "the demo runs\n" << output();
        stop();
        if (held >= 0) ::close(held);
        if (c.state == "<folder>") EXPECT_TRUE(fs::is_directory(mods / "state.toml" / "inside")) << "left as it is";
        else if (!c.state.empty()) EXPECT_EQ(child_read_file(mods / "state.toml.bad"), c.state) << "kept byte for byte";
    }
}

// Shown windows titled `title` below `at`.
int shown_windows_titled(Display *display, Window at, const std::string &title) {
    int count = 0;
    char *name = nullptr;
    if (XFetchName(display, at, &name) && name) {
        XWindowAttributes attributes{};
        if (title == name && XGetWindowAttributes(display, at, &attributes) && attributes.map_state == IsViewable)
            ++count;
        XFree(name);
    }
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(display, at, &root, &parent, &children, &n)) return count;
    for (unsigned i = 0; i < n; ++i) count += shown_windows_titled(display, children[i], title);
    if (children) XFree(children);
    return count;
}

std::size_t times_in(const std::string &text, const std::string &part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// Without the launcher, a disc or BIOS that cannot be used opens exactly one
// box, titled by its cause and answered here; the run then ends with status
// 1 and no other box. Headless, the same text is said once on standard error
// and the run ends the same way.
TEST_F(DemoGame, ARefusedDiscOrBiosWithoutTheLauncherOpensOneBoxTitledByItsCause) {
    const fs::path empty_bios = root / "empty.bin";
    std::ofstream(empty_bios, std::ios::binary).close();
    const std::string missing_disc = (root / "missing.cue").string();
    const std::string many_tracks = (root / "many.cue").string();
    {
        std::ofstream many(many_tracks);
        many << "FILE \"" << VX_DEMO_DISC << "\" BINARY\n";
        for (int track = 1; track <= 100; ++track)
            many << "  TRACK " << (track < 10 ? "0" : "") << track % 100 << " MODE2/2352\n    INDEX 01 00:00:00\n";
    }
    const struct {
        const char *title;
        std::vector<std::string> files;  // --bios, --disc
        std::string text;                // the box's text begins so
    } cases[] = {
        {"Disc Image Not Found", {VX_DEMO_ROM, missing_disc}, missing_disc + ": no such file"},
        {"BIOS File Empty", {empty_bios.string(), VX_DEMO_DISC}, empty_bios.string() + ": is empty (0 bytes)"},
        {"Disc Image Not Usable", {VX_DEMO_ROM, many_tracks}, many_tracks + ": line 200: more than 99 tracks"},
    };
    std::ofstream(root / "bin" / "settings.toml") << "";
    const char *others[] = {"Disc Image Not Found", "Disc Image Not Usable", "BIOS File Empty", "BIOS Not Found",
                            "BIOS Needed", "Bundled BIOS Missing", "BIOS Mismatch"};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        const std::vector<std::string> args = {(root / "bin" / "vexilcast").string(), "--bios", c.files[0], "--disc",
                                               c.files[1], "--game", VX_DEMO_GAME, "--no-launcher", "--memcard-dir",
                                               (root / "cards").string()};
        const std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + root.string(), "SDL_AUDIO_DRIVER=dummy"};
        out = root / "out.txt";
        std::vector<std::string> shown_env = env;
        shown_env.push_back("DISPLAY=" + display_name);
        child = ChildProcess(start_child(args, shown_env, root / "bin", out));
        Window box = 0;
        ASSERT_TRUE(x_wait_for(
            [&] { return (box = x_find_shown_window(display, DefaultRootWindow(display), c.title)) != 0; }, 40))
            << output();
        EXPECT_EQ(shown_windows_titled(display, DefaultRootWindow(display), c.title), 1);
        const std::string line = std::string(c.title) + ": " + c.text;
        EXPECT_EQ(times_in(output(), line), 1u) << output();
        EXPECT_EQ(times_in(output(), c.text), 1u) << "said once\n" << output();
        x_tap(display, box, XK_Return);
        int status = 0;
        EXPECT_TRUE(child.wait_status(60, status) && WIFEXITED(status) && WEXITSTATUS(status) == 1) << output();
        for (const char *other : others)
            EXPECT_EQ(times_in(output(), std::string(other) + ": "), other == std::string(c.title) ? 1u : 0u)
                << "one box in all\n" << output();
        EXPECT_EQ(x_find_shown_window(display, DefaultRootWindow(display), c.title), 0u);
        EXPECT_FALSE(has("loading BIOS from")) << output();

        // Headless, and with no display at all: the same text once, status 1.
        for (const char *mode : {"--headless", ""}) {
            SCOPED_TRACE(*mode ? mode : "no display");
            std::vector<std::string> quiet = args;
            if (*mode) quiet.push_back(mode);
            const std::vector<std::string> quiet_env = *mode ? shown_env : env;
            out = root / "quiet.txt";
            child = ChildProcess(start_child(quiet, quiet_env, root / "bin", out));
            EXPECT_TRUE(child.wait_status(60, status) && WIFEXITED(status) && WEXITSTATUS(status) == 1) << output();
            EXPECT_EQ(times_in(output(), line), 1u) << output();
            EXPECT_EQ(times_in(output(), c.text), 1u) << "said once\n" << output();
            for (const char *other : others)
                EXPECT_EQ(times_in(output(), std::string(other) + ": "), other == std::string(c.title) ? 1u : 0u)
                    << output();
        }
    }
}

// On a display marked as one nobody watches (the run command's virtual
// screen) no box waits for a click that never comes, and the run goes on as
// a headless one does: a second copy on the card folder of a copy that plays
// plays too, its reason said once on standard error; a missing disc ends the
// run within 30 s with status 1 and its reason once; the demo's own run
// plays. No box window appears on the display meanwhile.
TEST_F(DemoGame, OnADisplayNobodyWatchesNoBoxWaitsAndTheRunGoesOnAsHeadless) {
    const std::string unwatched = "PSX_UNWATCHED_DISPLAY=1";
    const auto box_shown = [&] {
        for (const char *box : {"Memory Card In Use", "Disc Image Not Found"})
            if (x_find_shown_window(display, DefaultRootWindow(display), box)) return true;
        return false;
    };
    // The demo's own run, with the variable the run command sets.
    start("", {unwatched});
    EXPECT_FALSE(box_shown());

    // A second copy on the same card folder, while the first plays.
    const std::string card1 = (root / "cards" / "card1.mcd").string();
    const std::string second_title = title + "-second";
    const int second_port = debug_free_port();
    const fs::path second_out = root / "second.txt";
    const std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + root.string(), "DISPLAY=" + display_name,
                                          "SDL_AUDIO_DRIVER=dummy", "PSX_DEBUG_SERVER=1", unwatched};
    ChildProcess second(start_child({(root / "bin" / "vexilcast").string(), "--bios", VX_DEMO_ROM, "--disc",
                                     VX_DEMO_DISC, "--game", VX_DEMO_GAME, "--no-launcher", "--window-title",
                                     second_title, "--debug-port", std::to_string(second_port), "--memcard-dir",
                                     (root / "cards").string()},
                                    env, root, second_out));
    bool boxed = false;
    const auto second_frame = [&] {
        const std::string reply =
            debug_request(second_port, "{\"cmd\":\"mem_words\",\"addr\":\"0x801FF010\",\"count\":1}");
        const size_t at = reply.find("\"words\":[\"");
        return at == std::string::npos ? 0u : uint32_t(std::stoul(reply.substr(at + 10, 10), nullptr, 16));
    };
    EXPECT_TRUE(x_wait_for(
        [&] {
            boxed = boxed || box_shown();
            return second_frame() > 60;
        },
        60))
        << "the second copy plays\n" << child_read_file(second_out);
    EXPECT_FALSE(boxed || box_shown()) << "no box on a display nobody watches";
    const std::string said = child_read_file(second_out);
    EXPECT_EQ(times_in(said, "Memory Card In Use: " + card1 + ": memory card 1 is in use by another copy of the "
                                                                "program."),
              1u)
        << said;
    EXPECT_EQ(said.find("message box"), std::string::npos) << said;
    const Window second_window = x_find_shown_window(display, DefaultRootWindow(display), second_title);
    ASSERT_NE(second_window, 0u) << said;
    x_close_window(display, x_current_window(display, second_title, second_window));
    int status = 0;
    EXPECT_TRUE(second.wait_status(60, status) && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << child_read_file(second_out);
    stop();

    // A disc that is not there: the run ends at once.
    const std::string missing = (root / "missing.cue").string();
    out = root / "missing.txt";
    child = ChildProcess(start_child({(root / "bin" / "vexilcast").string(), "--bios", VX_DEMO_ROM, "--disc", missing,
                                      "--game", VX_DEMO_GAME, "--no-launcher", "--memcard-dir",
                                      (root / "cards").string()},
                                     env, root / "bin", out));
    boxed = false;
    EXPECT_TRUE(x_wait_for(
        [&] {
            boxed = boxed || box_shown();
            return child.ended();
        },
        30))
        << "the run ends within 30 s\n" << output();
    EXPECT_TRUE(child.wait_status(1, status) && WIFEXITED(status) && WEXITSTATUS(status) == 1) << output();
    EXPECT_FALSE(boxed) << "no box on a display nobody watches";
    EXPECT_EQ(times_in(output(), "Disc Image Not Found: " + missing + ": no such file"), 1u) << output();
    EXPECT_EQ(times_in(output(), missing + ": no such file"), 1u) << "said once\n" << output();
}

// "Skip launcher on boot" with the remembered disc deleted: one box says the
// disc is gone, and once it is answered the launcher opens, as it does for a
// gone BIOS; no game starts. With --no-launcher the run ends with status 1
// after the box.
TEST_F(DemoGame, ASkippedLauncherWhoseRememberedDiscIsGoneShowsOneBoxThenTheLauncher) {
    const fs::path mine = root / "mine.cue";
    fs::copy_file(VX_DEMO_DISC, mine);
    std::ofstream(root / "bin" / "disc.cfg") << mine.string() << "\n";
    fs::remove(mine);
    const std::string box_title = "Disc Image Not Found";
    const std::string launcher = "Vexilcast Demo - Launcher";
    for (const bool no_launcher : {false, true}) {
        SCOPED_TRACE(no_launcher ? "--no-launcher" : "the launcher follows");
        std::ofstream(root / "bin" / "settings.toml")
            << "[launcher]\nskip_launcher = true\n[disc]\npath = \"" << mine.string() << "\"\n";
        std::vector<std::string> args = {(root / "bin" / "vexilcast").string(), "--bios", VX_DEMO_ROM, "--game",
                                         VX_DEMO_GAME, "--memcard-dir", (root / "cards").string()};
        if (no_launcher) args.push_back("--no-launcher");
        out = root / "out.txt";
        child = ChildProcess(start_child(args, {"PATH=/usr/bin:/bin", "HOME=" + root.string(),
                                                "DISPLAY=" + display_name, "SDL_AUDIO_DRIVER=dummy"},
                                         root, out));
        Window box = 0;
        ASSERT_TRUE(x_wait_for(
            [&] { return (box = x_find_shown_window(display, DefaultRootWindow(display), box_title)) != 0; }, 40))
            << output();
        EXPECT_EQ(shown_windows_titled(display, DefaultRootWindow(display), box_title), 1);
        EXPECT_EQ(x_find_shown_window(display, DefaultRootWindow(display), launcher), 0u) << "the box comes first";
        EXPECT_EQ(times_in(output(), box_title + ": " + mine.string() + ": no such file"), 1u) << output();
        x_tap(display, box, XK_Return);
        if (no_launcher) {
            int status = 0;
            EXPECT_TRUE(child.wait_status(60, status) && WIFEXITED(status) && WEXITSTATUS(status) == 1) << output();
        } else {
            Window opened = 0;
            EXPECT_TRUE(x_wait_for(
                [&] { return (opened = x_find_shown_window(display, DefaultRootWindow(display), launcher)) != 0; }, 40))
                << "the launcher opens after the box\n" << output();
            EXPECT_EQ(x_find_shown_window(display, DefaultRootWindow(display), box_title), 0u);
            if (opened) x_close_window(display, x_current_window(display, launcher, opened));
            int status = 0;
            EXPECT_TRUE(child.wait_status(60, status) && WIFEXITED(status) && WEXITSTATUS(status) == 0) << output();
        }
        EXPECT_EQ(times_in(output(), box_title + ": "), 1u) << "one box in all\n" << output();
        EXPECT_FALSE(has("loading BIOS from")) << "no game starts without its disc\n" << output();
    }
}

// A box's failure says its own cause: SDL tries other ways of showing a box
// after its X11 helper, and what they failed with is not why this box ended.
// Here no other way can be started (no program on the PATH). A box whose
// helper died, and one ended by Ctrl-C (SIGINT to the program and its
// helper, as a terminal sends it), never says a stale cause.
TEST_F(DemoGame, ABoxEndedUnansweredSaysItsOwnCause) {
    fs::create_directories(root / "no-programs");
    const struct {
        const char *what;
        bool whole_group;  // SIGINT to the program and its helper; else SIGKILL to the helper alone
    } cases[] = {{"its helper died", false}, {"Ctrl-C", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        StrayProcesses strays;
        const std::vector<pid_t> helpers = start_with_a_box_up(strays, (root / "no-programs").string());
        ASSERT_FALSE(helpers.empty()) << "the box runs in a helper process";
        if (c.whole_group) child.signal(SIGINT);
        for (const pid_t helper : helpers) ::kill(helper, c.whole_group ? SIGINT : SIGKILL);
        const std::string failure = "vexilcast: the \"Mod Selection Ignored\" message box could not be shown or was "
                                    "ended unanswered";
        // The helper killed alone, the program goes on and says why the box
        // ended; Ctrl-C ends the program.
        if (c.whole_group) EXPECT_TRUE(x_wait_for([&] { return child.ended(); }, 60)) << output();
        else EXPECT_TRUE(x_wait_for([&] { return has(failure); }, 30)) << output();
        child.signal(SIGTERM);
        int status = 0;
        EXPECT_TRUE(child.wait_status(60, status)) << "the program ends\n" << output();
        const std::string said = output();
        EXPECT_FALSE(has("posix_spawn")) << said;
        const std::string cause = c.whole_group ? "the program was asked to quit" : "its helper process ended without an answer";
        if (has(failure)) EXPECT_EQ(times_in(said, failure + ": " + cause + "\n"), 1u) << said;
    }
}

// SDL's X11 box runs in a helper process the program forks. Told to end
// while a box is up, the program ends, and the helper with it: no process
// of the run is left. Whatever the program fails to end is killed on the way
// out of the test.
TEST_F(DemoGame, NoProcessOfTheRunOutlivesItWhenItEndsWithABoxUp) {
    StrayProcesses strays;
    const std::vector<pid_t> helpers = start_with_a_box_up(strays);
    ASSERT_FALSE(helpers.empty()) << "the box runs in a helper process";

    child.signal(SIGTERM);
    int status = 0;
    EXPECT_TRUE(child.wait_status(30, status)) << "the program ends\n" << output();
    std::vector<pid_t> left = strays.running();
    EXPECT_TRUE(x_wait_for(
        [&] {
            left = strays.running();
            return left.empty();
        },
        10))
        << left.size() << " process(es) of the run left, the first " << left.front();
    EXPECT_TRUE(x_wait_for(
        [&] { return x_find_shown_window(display, DefaultRootWindow(display), "Mod Selection Ignored") == 0; }, 10))
        << "the box is gone with its helper";
}

// CPU seconds the process has used, its threads included.
double process_cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t name_end = text.rfind(')');
    if (name_end == std::string::npos) return -1;
    std::istringstream fields(text.substr(name_end + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i >= 14) ticks += std::stod(field);  // utime, stime
    return ticks / double(::sysconf(_SC_CLK_TCK));
}

// The README's command opens the launcher; left alone it waits for input
// instead of drawing frame after frame, and a key still reaches it at once.
TEST_F(DemoGame, TheLauncherLeftAloneIdlesAndStillAnswersAKey) {
    std::ofstream(root / "bin" / "settings.toml") << "";
    std::vector<std::string> args = {(root / "bin" / "vexilcast").string(), "--bios", VX_DEMO_ROM, "--disc",
                                     VX_DEMO_DISC, "--game", VX_DEMO_GAME, "--memcard-dir", (root / "cards").string()};
    out = root / "out.txt";
    child = ChildProcess(start_child(args, {"PATH=/usr/bin:/bin", "HOME=" + root.string(), "DISPLAY=" + display_name,
                                            "SDL_AUDIO_DRIVER=dummy"},
                                     root, out));
    title = "Vexilcast Demo - Launcher";
    ASSERT_TRUE(x_wait_for([&] { return (window = x_find_shown_window(display, DefaultRootWindow(display), title)) != 0; },
                           40))
        << output();
    // Start-up's frames (fonts, artwork, the first layouts) are over well within this.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const double before = process_cpu_seconds(child.pid());
    const auto wall = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const double used = process_cpu_seconds(child.pid()) - before;
    const double share = used / std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
    std::printf("idle launcher: %.1f %% of a core over 5 s\n", share * 100.0);
    EXPECT_LT(share, 0.10) << output();

    // Tab moves the keyboard focus, which the next frame shows.
    window = x_current_window(display, title, window);
    const XPicture idle = x_grab(display, window);
    ASSERT_GT(idle.width, 0);
    key(XK_Tab);
    XPicture answered;
    EXPECT_TRUE(x_wait_for([&] { return !((answered = x_grab(display, window)) == idle); }, 2))
        << "the focus moved within two seconds";
}

// The launcher's shortcut table (on the controller page and the Assist Tools
// view, which shows it whole in a small window) has the keys the game will
// take: the built-in ones, and none where config.ini unbinds every one of
// them. Before the launcher read the key map both pictures showed
// "(unbound)" alike.
TEST_F(DemoGame, TheLaunchersShortcutTableShowsTheKeysInForce) {
    std::ofstream(root / "bin" / "settings.toml") << "";
    title = "Vexilcast Demo - Launcher";
    const auto assist_view = [&](const std::string &config_ini) {
        fs::remove(root / "bin" / "config.ini");
        fs::remove(root / "assist.png");
        if (!config_ini.empty()) std::ofstream(root / "bin" / "config.ini") << config_ini;
        out = root / ("out" + std::to_string(++runs) + ".txt");
        child =
            ChildProcess(start_child({(root / "bin" / "vexilcast").string(), "--bios", VX_DEMO_ROM, "--disc",
                                      VX_DEMO_DISC, "--game", VX_DEMO_GAME, "--memcard-dir", (root / "cards").string()},
                                     {"PATH=/usr/bin:/bin", "HOME=" + root.string(), "DISPLAY=" + display_name,
                                      "SDL_AUDIO_DRIVER=dummy",
                                      "LNG_SCRIPT=wait:30;view:assist_tools;wait:2;shot:assist.png;wait:1000000"},
                                     root, out));
        XPicture shown;
        EXPECT_TRUE(x_wait_for(
            [&] { return (window = x_find_shown_window(display, DefaultRootWindow(display), title)) != 0; }, 40))
            << output();
        if (!window) return shown;
        // The script has switched to the view once its picture is written;
        // then the window shows it: the same picture twice in a row.
        EXPECT_TRUE(x_wait_for([&] { return fs::exists(root / "assist.png"); }, 60)) << output();
        XPicture last;
        EXPECT_TRUE(x_wait_for(
            [&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                window = x_current_window(display, title, window);
                shown = x_grab(display, window);
                const bool steady = shown.width > 0 && shown == last;
                last = shown;
                return steady;
            },
            40))
            << output();
        stop();
        return shown;
    };
    const XPicture built_in = assist_view("");
    const XPicture unbound =
        assist_view("[KeyMap]\nRewind = None\nSaveStateMenu = None\nTurbo = None\nTurboToggle = None\n");
    ASSERT_GT(built_in.width, 0);
    ASSERT_GT(unbound.width, 0);
    EXPECT_FALSE(built_in == unbound) << "the table shows F8, F7, Tab and F9 where the keys work";
}

// The HD Textures package over the demo, as a pack author uses it: a run
// that dumps the cube's texture, the dump recoloured and placed among the
// replacements, and a run that draws it instead of the texture, also after a
// rewind, a quick-save and quick-load (the slot keeps the residency side
// file) and a second rewind. The demo uploads its texture once, at start.
long magenta_pixels(const XPicture &p) {
    long count = 0;
    for (uint32_t c : p.rgb) count += (c >> 16) > 200 && ((c >> 8) & 0xFF) < 60 && (c & 0xFF) > 200;
    return count;
}

TEST_F(DemoGame, AnHdReplacementIsDrawnAgainAfterRewindsAndAQuickLoad) {
    // The pack is made for the running game, which has no id: its folder is "game".
    const fs::path pack = root / "packs" / "game";
    fs::create_directories(pack);
    fs::create_directories(root / "bin" / "mods" / "bundled");
    fs::copy(fs::path(VX_VEXILCAST_EXE).parent_path() / "mods" / "bundled", root / "bin" / "mods" / "bundled",
             fs::copy_options::recursive);
    const auto use_pack = [&](bool replacements, bool dump) {
        std::ofstream(root / "bin" / "mods" / "state.toml")
            << "format_version = 2\n[[feature]]\npackage_id = \"psx.enhancement.hd-textures\"\nid = \"hd-textures\"\n"
            << "enabled = true\nvalues = { replacements = \"" << (replacements ? "true" : "false") << "\", dump = \""
            << (dump ? "true" : "false") << "\" }\nresources = { pack = \"" << pack.string() << "\" }\n";
    };
    const std::string settings = "[video]\nrenderer = \"opengl\"\n";
    // The cube's 32 x 32 texture of 4-bit texels.
    const auto cube_dump = [&] {
        std::error_code ec;
        for (const auto &entry : fs::directory_iterator(pack / "dumps", ec))
            if (entry.path().filename().string().find("-8x32-0-0-32x32-") != std::string::npos) return entry.path();
        return fs::path();
    };
    use_pack(false, true);
    start(settings);
    fs::path dump;
    ASSERT_TRUE(x_wait_for([&] { return !(dump = cube_dump()).empty(); }, 40)) << output();
    stop();

    const std::string recolour = std::string(VX_PYTHON3) +
                                 " -c \"import sys; from PIL import Image; "
                                 "Image.new('RGBA', Image.open(sys.argv[1]).size, (255, 0, 255, 255)).save(sys.argv[2])\" '" +
                                 dump.string() + "' '" + (pack / "replacements" / dump.filename()).string() + "'";
    ASSERT_EQ(guarded_system(recolour), 0);
    use_pack(true, false);
    start(settings, {"PSX_REWIND=1"});
    EXPECT_TRUE(has("vexilcast: texture pack '" + pack.string() + "': 1 replacements")) << output();
    // The cube turns: the most magenta of the pictures over about two seconds
    // of the guest, looking no further once one shows the replacement.
    const auto most_magenta = [&] {
        long most = 0;
        for (int i = 0; i < 10 && most <= 100; ++i) {
            if (i) debug_wait_frames(port, 12);
            most = std::max(most, magenta_pixels(x_grab(display, window)));
        }
        return most;
    };
    ASSERT_GT(most_magenta(), 100) << "the replacement is drawn\n" << output();
    // Back six snapshots (90 frames), to long after the upload, and after
    // the quick load to a snapshot taken since it.
    const auto rewind = [&](const char *when, long long since, uint32_t after) {
        EXPECT_GT(rewind_back(6, since, after), after) << when;
        EXPECT_GT(most_magenta(), 100) << "the replacement is still drawn after the " << when << "\n" << output();
    };
    rewind("first rewind", 0, 200);

    key(XK_F5);
    const fs::path side = root / "cards" / "openbios" / "state_80010000_quick.hdres";
    ASSERT_TRUE(x_wait_for([&] { return has("savestate: SAVED slot 12") && fs::exists(side); }, 20)) << output();
    EXPECT_GT(fs::file_size(side), 16u);
    const uint32_t saved = frame();
    ASSERT_TRUE(x_wait_for([&] { return frame() > saved + 60; }, 20));
    key(XK_F5, {XK_Shift_L});
    ASSERT_TRUE(x_wait_for([&] { return has("savestate: LOADED slot 12"); }, 20)) << output();
    const uint32_t loaded = frame();
    const long long load_frame = debug_guest_frame(port);
    ASSERT_TRUE(x_wait_for([&] { return frame() > loaded + 30; }, 20));
    EXPECT_FALSE(has("HD texture residency not restored")) << output();
    EXPECT_GT(most_magenta(), 100) << "the replacement is drawn again after the load\n" << output();
    rewind("rewind after the load", load_frame, loaded);
}

}  // namespace
