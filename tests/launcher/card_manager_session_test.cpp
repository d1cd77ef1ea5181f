// The memory-card manager in the launcher window over our own card service:
// the save panel opens it on two real card files, a save is dragged from
// card 1 to card 2, a quit waits for the user, card 2 is saved behind
// backups in two file systems, and both files and pane 2's block map are
// read back.
#include <gtest/gtest.h>
#include <stb_image.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "card_manager_ui.h"
#include "card_service.h"
#include "child_guard.h"
#include "launcher_page_window.h"
#include "launcher_panels.h"

namespace card_manager_session_test {

namespace fs = std::filesystem;
using page_window::DialogQueue;
using page_window::Frame;
using page_window::Step;

// The card format's own writer and reader, apart from our C++ code.
std::string ps1_card(const std::string &args) {
    // `args` is spliced in as it stands, so the caller quotes a value with spaces, as the test
    // does with 'RACE DAY'. A failing command fails the test but still returns its output, which
    // the later checks can print.
    const std::string command = std::string(VX_PYTHON3) + " " + VX_PS1_CARD_PY + " " + args;
    int status = -1;
    std::string out = guarded_output(command, &status);
    EXPECT_EQ(status, 0) << command;
    return out;
}

// Every value of `"key": "..."` in the reader's JSON, in order.
std::vector<std::string> values(const std::string &json, const std::string &key) {
    std::vector<std::string> out;
    // For the key "title" the mark is `"title": "`, ten characters. Skipping it puts `at` on the
    // value's first letter, and the value runs to the next quote, so numbers, booleans and other
    // spacing are not matched.
    const std::string mark = "\"" + key + "\": \"";
    for (std::size_t at = json.find(mark); at != std::string::npos; at = json.find(mark, at)) {
        at += mark.size();
        out.push_back(json.substr(at, json.find('"', at) - at));
    }
    return out;
}

class CardManagerSession : public page_window::PageWindow {
protected:
    void TearDown() override {
        // The error code keeps `remove_all` from throwing when the test stopped before the folders
        // were made. The manager is shut down before the base class takes the window away.
        std::error_code ec;
        fs::remove_all(shm, ec);
        fs::remove_all(beside, ec);
        card_manager_ui::shutdown();
        launcher_files_set_dialogs(nullptr);
        PageWindow::TearDown();
    }
    fs::path shm, beside;
};

// The items of the whole last frame, the manager's included: the page
// window keeps only those of the page it draws.
std::vector<LauncherUiItem> g_items;
// Runs at the end of a frame and copies the list, so a step in a later frame can still look up
// where things were drawn.
void keep_items(ImGuiContext *, ImGuiContextHook *) { g_items = launcher_ui_items(); }

// Equal labels are told apart by their place in the list, from 0: with two "Open Card" buttons,
// `nth` 1 gives the second. `nth` counts down on a label match alone, and the pointer lasts until
// `keep_items` next replaces the list.
const LauncherUiItem *find(const std::string &label, int nth) {
    for (const LauncherUiItem &it : g_items)
        if (it.label == label && nth-- == 0) return &it;
    return nullptr;
}
ImVec2 centre(const LauncherUiItem &it) { return ImVec2((it.min.x + it.max.x) / 2, (it.min.y + it.max.y) / 2); }

// A click on the `nth` item of that label: move, press, release, move away.
Step press(const std::string &label, int nth = 0) {
    // Captures by value because the step runs long after `press` has returned. Each mouse event
    // gets a frame of its own, so ImGui sees the pointer over the item before the button goes
    // down, and the button down before it comes up.
    return {[=](int frame, int at, const Frame &) {
                ImGuiIO &io = ImGui::GetIO();
                if (frame == at) {
                    const LauncherUiItem *it = find(label, nth);
                    ASSERT_NE(it, nullptr) << label;
                    EXPECT_FALSE(it->disabled) << label;
                    io.AddMousePosEvent(centre(*it).x, centre(*it).y);
                } else if (frame == at + 1) {
                    io.AddMouseButtonEvent(0, true);
                } else if (frame == at + 2) {
                    io.AddMouseButtonEvent(0, false);
                } else if (frame == at + 3) {
                    // Parks the pointer near the window's corner, so no hover is left over for the
                    // next step.
                    io.AddMousePosEvent(1270, 710);
                }
            },
            5};
}

// Drags the first save row onto pane 2, below its Open Card button.
Step drag_to_pane_two() {
    return {[](int frame, int at, const Frame &) {
                ImGuiIO &io = ImGui::GetIO();
                // Static because the step is called once per frame: the two points are worked out
                // in the first frame and used by the later ones.
                static ImVec2 from, to;
                if (frame == at) {
                    const LauncherUiItem *row = find("##save", 0), *target = find("Open Card", 1);
                    ASSERT_NE(row, nullptr);
                    ASSERT_NE(target, nullptr);
                    from = centre(*row);
                    to = ImVec2(target->min.x + 40, target->max.y + 80);
                    io.AddMousePosEvent(from.x, from.y);
                } else if (frame == at + 1) {
                    io.AddMouseButtonEvent(0, true);
                } else if (frame < at + 6) {
                    // Frames at + 2 to at + 5 give 0.25, 0.5, 0.75 and 1, so the pointer travels
                    // in small moves that ImGui takes for a drag, and rests on the target a frame
                    // before the release.
                    const float t = float(frame - at - 1) / 4;
                    io.AddMousePosEvent(from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t);
                } else if (frame == at + 6) {
                    io.AddMouseButtonEvent(0, false);
                } else if (frame == at + 7) {
                    io.AddMousePosEvent(1270, 710);
                }
            },
            9};
}

Step at_once(std::function<void()> what) {
    return {[what](int frame, int at, const Frame &) {
                if (frame == at) what();
            },
            1};
}

bool popup(const char *name) {
    // Compares window names, which works for modal popups because their window carries the title;
    // ImGui gives ordinary popups a generated name. `Window` is null for a popup that was opened
    // but not yet drawn.
    for (const ImGuiPopupData &p : ImGui::GetCurrentContext()->OpenPopupStack)
        if (p.Window && std::strcmp(p.Window->Name, name) == 0) return true;
    return false;
}

// The first pixel row through pane 2's block map, and the runs of the used
// blocks' colour along it.
int used_squares(const unsigned char *rgb, int w, int h, const ImVec2 &min, const ImVec2 &max, int *lit) {
    const float used[3] = {60 / 255.0f, 160 / 255.0f, 130 / 255.0f};
    *lit = launcher_test::pixels_like(rgb, w, h, min.x, min.y, max.x, max.y, used);
    // Keeps the highest count of any row, so rows that miss the squares don't matter. A run starts
    // where a matching pixel follows one that doesn't match: off, on, on, off, on counts as 2.
    int best = 0;
    for (int y = int(min.y); y < int(max.y) && y < h; ++y) {
        int runs = 0;
        bool inside = false;
        for (int x = int(min.x); x < int(max.x) && x < w; ++x) {
            // A one-pixel area, so a count of 1 means this very pixel has the colour.
            const bool on = launcher_test::pixels_like(rgb, w, h, float(x), float(y), float(x + 1), float(y + 1), used) == 1;
            if (on && !inside) ++runs;
            inside = on;
        }
        best = std::max(best, runs);
    }
    return best;
}

TEST_F(CardManagerSession, ASaveDraggedToCardTwoIsSavedBehindBackups) {
    char exe[4096] = {};
    // `readlink` adds no terminating zero; the zeroed buffer and the byte held back supply it.
    ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    // One folder beside the test program and one in /dev/shm, which is a memory file system, so
    // the two normally lie in different file systems. The process id keeps parallel runs apart.
    beside = fs::path(exe).parent_path() / ("card_backups_" + std::to_string(::getpid()));
    shm = fs::path("/dev/shm") / ("vx_card_backups_" + std::to_string(::getpid()));
    fs::create_directories(beside);
    fs::create_directories(shm);
    const fs::path one = dir / "card1.mcd", two = dir / "card2.mcd";
    ps1_card("make " + one.string() + " --save BESLES-01234RACE 2 'RACE DAY'");
    ps1_card("make " + two.string());
    // Card 1 is kept byte for byte and as the reader sees it. The single hash in the dump belongs
    // to the one save, and card 2 must show the same one at the end.
    const std::string card1 = launcher_test::read(one), before = ps1_card("dump " + one.string());
    ASSERT_EQ(values(before, "sha256").size(), 1u) << before;

    DialogQueue::install();
    // Handed out in order, so the first folder button gets /dev/shm and the second the folder
    // beside the program.
    DialogQueue::answers() = {shm.string(), beside.string()};
    model->card_service = card_service_table();
    std::snprintf(model->settings.memcard_path[0], sizeof model->settings.memcard_path[0], "%s", one.c_str());
    std::snprintf(model->settings.memcard_path[1], sizeof model->settings.memcard_path[1], "%s", two.c_str());

    // The steps write to these by reference, and the checks after `play` read them.
    ImVec2 pane2_min{}, pane2_max{};
    bool quit_asked = false;
    const std::vector<Step> steps = {
        {[](int frame, int at, const Frame &) {
             if (frame != at) return;
             ImGuiContextHook hook{};
             hook.Type = ImGuiContextHookType_EndFramePre;
             // The hook goes in from a step because it needs the running window's ImGui context.
             // The `press` steps depend on it, since `find` searches the list it fills.
             hook.Callback = keep_items;
             ImGui::AddContextHook(ImGui::GetCurrentContext(), &hook);
         },
         2},
        PageWindow::tap("Open Memory Card Manager"),
        at_once([] {
            ASSERT_TRUE(card_manager_ui::is_open());
            ASSERT_EQ(card_manager_ui::card(0).card.saves.size(), 1u) << card_manager_ui::notice();
            EXPECT_EQ(card_manager_ui::card(0).card.saves[0].title, "RACE DAY");
            EXPECT_TRUE(card_manager_ui::card(1).loaded);
        }),
        press("Backup locations (required before Save)"),
        press("Choose backup folder", 0),
        press("Choose backup folder", 1),
        at_once([this] {
            EXPECT_EQ(card_manager_ui::backup_folder(0), shm.string()) << card_manager_ui::notice();
            EXPECT_EQ(card_manager_ui::backup_folder(1), beside.string());
        }),
        drag_to_pane_two(),
        at_once([] {
            EXPECT_STREQ(card_manager_ui::notice(), "Save copied to the other card draft. Use Save Card to write it.");
            EXPECT_TRUE(card_manager_ui::card(1).dirty);
        }),
        // Closing the launcher with card 2 unsaved waits for the user.
        {[this, &quit_asked](int frame, int at, const Frame &) {
             if (frame != at) return;
             SDL_Event e{};
             e.type = SDL_EVENT_WINDOW_CLOSE_REQUESTED;
             // The close request names this window, as a real click on its close button would. The
             // step's three frames give the event time to arrive and the popup time to appear.
             e.window.windowID = window_id;
             SDL_PushEvent(&e);
             quit_asked = true;
         },
         3},
        at_once([] {
            EXPECT_EQ(card_manager_ui::guard().kind, 4);
            // Cards count from 0 here, so 1 is card 2, the one the drag made dirty.
            EXPECT_EQ(card_manager_ui::guard().card, 1);
            EXPECT_TRUE(popup("Unsaved card changes"));
        }),
        press("Keep Editing"),
        at_once([] {
            EXPECT_EQ(card_manager_ui::guard().kind, 0);
            EXPECT_FALSE(popup("Unsaved card changes"));
        }),
        press("Save Card", 1),
        at_once([] { EXPECT_TRUE(popup("Save Card confirmation")); }),
        press("Save"),
        {[&](int frame, int at, const Frame &) {
             // Measures once the save has gone through. Both panes match the name test, and the
             // larger x wins, which leaves the right-hand one; child windows with "card_body" in
             // their name are passed over.
             if (frame != at) return;
             EXPECT_STREQ(card_manager_ui::notice(), "Memory Card 2 saved. Backups verified.");
             for (ImGuiWindow *w : ImGui::GetCurrentContext()->Windows)
                 if (w->WasActive && std::strstr(w->Name, "/card_pane_") && !std::strstr(w->Name, "card_body") &&
                     w->Pos.x > pane2_min.x) {
                     pane2_min = w->Pos;
                     pane2_max = ImVec2(w->Pos.x + w->Size.x, w->Pos.y + w->Size.y);
                 }
         },
         6},
    };
    int total = 2;
    for (const Step &s : steps) total += s.frames;
    // The shot falls three frames before the end, inside the last step's six frames, so the notice
    // has been checked and the pane measured by then.
    script = "wait:" + std::to_string(total - 3) + ";shot:cards.png;wait:1000000";
    play(steps, panel_save_draw);
    // Without this, a close request that was not sent could go unnoticed.
    EXPECT_TRUE(quit_asked);
    EXPECT_FALSE(card_manager_ui::may_exit()) << "Keep Editing kept the launcher";

    // Copying must leave the source file alone, so its bytes are compared and not just its saves.
    EXPECT_EQ(launcher_test::read(one), card1) << "card 1 unchanged";
    EXPECT_EQ(ps1_card("dump " + one.string()), before);
    const std::string after = ps1_card("dump " + two.string());
    EXPECT_NE(after.find("\"header_ok\": true, \"directory_ok\": true"), std::string::npos) << after;
    // The hashes come from the separate reader, so a mistake shared by our own writer and reader
    // would still show.
    EXPECT_EQ(values(after, "sha256"), values(before, "sha256")) << "card 2 holds the same blocks: " << after;
    EXPECT_EQ(values(after, "title"), std::vector<std::string>{"RACE DAY"});
    int backups = 0;
    for (const fs::path &folder : {shm, beside})
        for (const fs::directory_entry &e : fs::directory_iterator(folder)) {
            ++backups;
            // Each backup has to be a whole card of 131072 bytes, not a part of one.
            EXPECT_EQ(fs::file_size(e.path()), 131072u) << e.path();
        }
    EXPECT_GE(backups, 2) << "backups in both folders";

    int w = 0, h = 0, n = 0;
    // Asks for three channels whatever the file holds, because `used_squares` reads packed RGB.
    unsigned char *rgb = stbi_load("cards.png", &w, &h, &n, 3);
    ASSERT_NE(rgb, nullptr) << run_err;
    // Still 0 if no window matched the pane's name, and the search below would then cover nothing.
    ASSERT_GT(pane2_max.x, 0.0f);
    int lit = 0;
    // The save takes two blocks and card 2 started empty, so two squares must be lit. The pixel
    // count after it rules out a match on a few stray pixels.
    EXPECT_EQ(used_squares(rgb, w, h, pane2_min, pane2_max, &lit), 2) << "two used blocks in pane 2's map";
    EXPECT_GT(lit, 2 * 16) << lit;
    stbi_image_free(rgb);
}

}  // namespace card_manager_session_test
