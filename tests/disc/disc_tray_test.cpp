// The disc tray's cycle, log and automatic requests, and the game's disc menu,
// over rosters of discs made at test time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cdrom.h"
#include "cdrom_test_util.h"
#include "disc_tray.h"
#include "lodren_runtime_ui.h"
#include "roster_test_util.h"
#include "runtime_menu.h"
#include "runtime_ui_text_find.h"

namespace {

// The service lambdas capture nothing, so what they observe is kept in this one global. The host
// hook also gets its address as context and checks that it arrives unchanged.
struct Seen {
    int netplay = 0;
    int rewind_discards = 0;
    int slot_notes = 0;
    std::vector<std::string> hook_calls;
} g_seen;

PsxDiscTrayServices services() {
    PsxDiscTrayServices s{};
    s.netplay_active = [] { return g_seen.netplay; };
    // The comma counts the call and then returns 7, a recognisable number that must turn up as
    // rewind_dropped in the log entry.
    s.rewind_discard_history = [] { return ++g_seen.rewind_discards, 7; };
    s.savestate_menu_note_slots_changed = [] { ++g_seen.slot_notes; };
    s.savestate_menu_overlay_image = [](const u32 **pixels, int *w, int *h) {
        // The pixel is static because the caller reads it after the lambda has returned. A 1 x 1
        // picture cannot be mistaken for the disc menu's own.
        static const u32 one = 0x12345678u;
        *pixels = &one;
        *w = *h = 1;
        return 1;
    };
    return s;
}

void hook(void *context, int disc, const char *path, int previous) {
    EXPECT_EQ(context, &g_seen);
    // Records the new disc, its path and the previous disc as one string, such as "3 <path> 2".
    g_seen.hook_calls.push_back(std::to_string(disc) + " " + path + " " + std::to_string(previous));
}

class DiscTrayTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Counts from an earlier test, or from an earlier row of a table, must not leak into the
        // next one.
        g_seen = {};
        const PsxDiscTrayServices s = services();
        psx_disc_tray_set_services(&s);
        psx_disc_tray_set_host_hook(hook, &g_seen);
        psx_disc_tray_reset_session();
    }
    void TearDown() override {
        psx_disc_tray_set_services(nullptr);
        psx_disc_tray_set_host_hook(nullptr, nullptr);
        psx_runtime_menu_init();
    }
    // The log returns the number of attempts so far, and the newest entry sits at that number
    // minus one, modulo the ring's size. At least one attempt must have been made: with a total of
    // 0 the subtraction would wrap around.
    static PsxDiscTrayLogEntry last() {
        const PsxDiscTrayLogEntry *ring = nullptr;
        const u64 total = psx_disc_tray_log(&ring);
        return ring[(total - 1) % PSX_DISC_TRAY_LOG_ENTRIES];
    }
};

TEST_F(DiscTrayTest, CyclesFollowTheRosterAndAreAllLogged) {
    // As the rows show, result 0 is an accepted cycle, 1 a numbered request with a single disc, 2
    // a number outside the roster, 3 a refusal in netplay and 4 an image that does not open.
    // Refusals leave from and to equal. The unreadable disc ends with to = 0 and its rewind
    // history already dropped, but without a slot note or a hook call.
    struct Row {
        const char *what;
        std::initializer_list<int> roster;  // 0: an image that does not open
        int mounted, requested, origin, netplay;
        int result, from, to, rewind_discards, slot_notes, hooks;
    } rows[] = {
        {"single disc re-insert", {1}, 1, 0, 2, 0, 0, 0, 0, 0, 0, 0},
        {"single disc by number", {1}, 1, 1, 1, 0, 1, 0, 0, 0, 0, 0},
        {"single disc in netplay", {1}, 1, 0, 2, 1, 3, 0, 0, 0, 0, 0},
        {"past the roster", {1, 2, 3}, 2, 4, 1, 0, 2, 2, 2, 0, 0, 0},
        {"negative", {1, 2, 3}, 2, -1, 1, 0, 2, 2, 2, 0, 0, 0},
        {"the same disc", {1, 2, 3}, 2, 2, 1, 0, 0, 2, 2, 0, 1, 0},
        {"another disc", {1, 2, 3}, 2, 3, 1, 0, 0, 2, 3, 1, 1, 1},
        {"re-insert", {1, 2, 3}, 2, 0, 2, 0, 0, 2, 2, 0, 0, 0},
        {"netplay", {1, 2, 3}, 2, 3, 1, 1, 3, 2, 2, 0, 0, 0},
        {"unreadable", {1, 2, 0}, 2, 3, 1, 0, 4, 2, 0, 1, 0, 0},
    };
    for (const Row &row : rows) {
        // gtest calls SetUp once per test, so it is repeated here to give each row fresh counters
        // and a fresh tray session.
        SetUp();
        roster_mount(row.roster, row.mounted);
        g_seen.netplay = row.netplay;
        // The checks compare against the total before the cycle, so they do not depend on how many
        // attempts came earlier. The new entry's seq must equal this old total.
        const u64 before = psx_disc_tray_log(nullptr);
        EXPECT_EQ(psx_disc_tray_cycle(row.requested, row.origin), row.result) << row.what;
        EXPECT_EQ(psx_disc_tray_log(nullptr), before + 1) << row.what;
        const PsxDiscTrayLogEntry e = last();
        EXPECT_EQ(e.seq, before) << row.what;
        EXPECT_EQ(e.origin, row.origin) << row.what;
        EXPECT_EQ(e.requested, row.requested) << row.what;
        EXPECT_EQ(e.from, row.from) << row.what;
        EXPECT_EQ(e.to, row.to) << row.what;
        EXPECT_EQ(e.result, row.result) << row.what;
        EXPECT_EQ(e.rewind_dropped, row.rewind_discards ? 7 : 0) << row.what;
        EXPECT_EQ(g_seen.rewind_discards, row.rewind_discards) << row.what;
        EXPECT_EQ(g_seen.slot_notes, row.slot_notes) << row.what;
        // This has to be an ASSERT, since the first element is read below.
        ASSERT_EQ(int(g_seen.hook_calls.size()), row.hooks) << row.what;
        if (row.hooks) {
            // The text is fixed because a single row expects a hook call: the change from disc 2
            // to disc 3.
            EXPECT_EQ(g_seen.hook_calls[0], "3 " + roster_disc(3) + " 2");
        }
        if (row.result == 0) {
            // Even a successful cycle leaves the drive reporting no disc at this point, because
            // the lid is open.
            EXPECT_EQ(cdrom_has_disc(), 0) << row.what << ": the lid opened";
        }
    }
    EXPECT_STREQ(psx_disc_tray_result_name(4), "open_failed");
    EXPECT_STREQ(psx_disc_tray_result_name(9), "unknown");
    EXPECT_STREQ(psx_disc_tray_origin_name(6), "auto");
    EXPECT_STREQ(psx_disc_tray_origin_name(0), "unknown");
}

TEST_F(DiscTrayTest, TheLogKeepsTheLast32Attempts) {
    roster_mount({1}, 1);
    const u64 base = psx_disc_tray_log(nullptr);
    // With one disc in the roster these numbered requests are refused, yet they are logged.
    // Requests run from 1 to 33, so an entry can be told apart by its number.
    for (int i = 0; i < 33; ++i) psx_disc_tray_cycle(i + 1, 3);
    const PsxDiscTrayLogEntry *ring = nullptr;
    EXPECT_EQ(psx_disc_tray_log(&ring), base + 33);
    // This is the slot the first attempt was written to. After 33 attempts it must hold seq base +
    // 32 and request 33.
    const PsxDiscTrayLogEntry &slot = ring[base % PSX_DISC_TRAY_LOG_ENTRIES];
    EXPECT_EQ(slot.seq, base + 32) << "the 33rd attempt took the first one's place";
    EXPECT_EQ(slot.requested, 33);
    EXPECT_EQ(psx_disc_tray_disc_count(), 0) << "one disc is no roster";
    EXPECT_EQ(psx_disc_tray_disc_path(1), nullptr);
    EXPECT_EQ(psx_disc_tray_mounted_disc(), 0);
}

TEST_F(DiscTrayTest, AutoPollTriesEachRequestOnce) {
    roster_mount({1, 0, 3}, 1);
    EXPECT_EQ(psx_disc_tray_auto_poll(2, 0), -1) << "disabled";
    EXPECT_EQ(psx_disc_tray_auto_poll(0, 1), -1) << "no request";
    EXPECT_EQ(psx_disc_tray_auto_poll(2, 1), 4) << "disc 2 does not open";
    // The failed request is remembered, so polling with the same number does not open the bad
    // image over and over. A different number is tried at once.
    EXPECT_EQ(psx_disc_tray_auto_poll(2, 1), -1) << "not retried";
    EXPECT_EQ(last().origin, PSX_DISC_TRAY_ORIGIN_AUTO);
    EXPECT_EQ(psx_disc_tray_auto_poll(3, 1), 0) << "a new request";
    EXPECT_EQ(psx_disc_tray_mounted_disc(), 3);
    // The reset forgets the last request, so the -1 that follows can come only from disc 3 being
    // mounted already.
    psx_disc_tray_reset_session();
    EXPECT_EQ(psx_disc_tray_auto_poll(3, 1), -1) << "already in the drive";
}

TEST_F(DiscTrayTest, MenuChoosesAndInsertsDiscs) {
    roster_mount({1}, 1);
    psx_runtime_menu_init();
    // A roster of one disc gives no model at all, so callers must be ready for null.
    EXPECT_EQ(psx_runtime_menu_model(), nullptr) << "one disc has no menu";
    EXPECT_EQ(psx_runtime_menu_open(), 0);

    roster_mount({1, 2, 3}, 2);
    psx_runtime_menu_init();
    LodrenRuntimeUi *ui = psx_runtime_menu_model();
    ASSERT_NE(ui, nullptr);
    EXPECT_STREQ(ui->title, "Game menu");
    EXPECT_STREQ(ui->theme, "psx");
    ASSERT_EQ(ui->item_count, 3u);
    EXPECT_STREQ(ui->items[0].id, "media.disc");
    EXPECT_EQ(ui->items[0].max, 3);
    EXPECT_EQ(psx_runtime_menu_select_disc(1), 0) << "closed";
    ASSERT_EQ(psx_runtime_menu_open(), 1);
    EXPECT_STREQ(ui->subtitle, "Mounted: Disc 2");
    EXPECT_EQ(psx_runtime_menu_selected_disc(), 2);
    // A number past the roster is refused and the earlier choice stays.
    EXPECT_EQ(psx_runtime_menu_select_disc(4), 0);
    EXPECT_EQ(psx_runtime_menu_selected_disc(), 2);

    ASSERT_EQ(psx_runtime_menu_insert(), 1) << "the mounted disc is re-inserted";
    EXPECT_EQ(psx_runtime_menu_is_open(), 0);
    EXPECT_EQ(last().result, 0);

    // The roster changes without a new menu init, and the model pointer obtained earlier stays in
    // use.
    roster_mount({1, 2, 0}, 2);
    ASSERT_EQ(psx_runtime_menu_open(), 1);
    ASSERT_EQ(psx_runtime_menu_select_disc(3), 1);
    // A failed insert keeps the menu open so that its status can be read. The old disc is out by
    // then, which is why the subtitle no longer says Disc 2.
    EXPECT_EQ(psx_runtime_menu_insert(), 0);
    EXPECT_EQ(psx_runtime_menu_is_open(), 1);
    EXPECT_STREQ(ui->status, "Could not open that disc. Check its image files and try again.");
    EXPECT_STREQ(ui->subtitle, "No disc inserted");
    ui->run_action(ui->user_data, &ui->items[2]);
    EXPECT_EQ(psx_runtime_menu_is_open(), 0) << "Resume closes";

    ASSERT_EQ(psx_runtime_menu_open(), 1);
    EXPECT_STREQ(ui->subtitle, "No disc inserted");
    // Disc 3 was chosen before closing, but reopening starts from the mounted disc, or from disc 1
    // when there is none.
    EXPECT_EQ(psx_runtime_menu_selected_disc(), 1);
    ASSERT_EQ(psx_runtime_menu_select_disc(2), 1);
    ui->run_action(ui->user_data, &ui->items[1]);
    EXPECT_EQ(psx_runtime_menu_is_open(), 0);
    EXPECT_EQ(psx_disc_tray_mounted_disc(), 2);

    g_seen.netplay = 1;
    // Netplay disables choosing and inserting, while Resume stays usable.
    EXPECT_EQ(ui->is_enabled(ui->user_data, &ui->items[0]), 0);
    EXPECT_EQ(ui->is_enabled(ui->user_data, &ui->items[1]), 0);
    EXPECT_NE(ui->is_enabled(ui->user_data, &ui->items[2]), 0);
    EXPECT_EQ(psx_runtime_menu_open(), 0) << "refused in netplay";
    // Netplay is cleared first, so the refusal below is due to the fallback switch alone.
    g_seen.netplay = 0;
    psx_runtime_menu_set_fallback_enabled(0);
    EXPECT_EQ(psx_runtime_menu_open(), 0);
}

// Whether any pixel of rows [y0, y1) inside the panel's border has the colour.
bool band_has(const u32 *pixels, int y0, int y1, u32 colour) {
    // Rows are stepped by the default menu width, so this fits only a picture of that width.
    for (int y = y0; y < y1; ++y)
        for (int x = 100; x < 540; ++x)
            if (pixels[y * PSX_RUNTIME_MENU_WIDTH + x] == colour) return true;
    return false;
}

TEST_F(DiscTrayTest, MenuPictureOrTheSavestateMenus) {
    roster_mount({1, 2, 0}, 2);
    psx_runtime_menu_init();
    const u32 *pixels = nullptr;
    int w = 0, h = 0;
    // With the menu closed its own picture is refused, and the host call hands out the one from
    // the savestate service instead.
    EXPECT_EQ(psx_runtime_menu_overlay_image(&pixels, &w, &h), 0);
    EXPECT_EQ(psx_host_menu_overlay_image(&pixels, &w, &h), 1);
    EXPECT_EQ(w, 1) << "closed: the savestate menu's picture";
    EXPECT_EQ(*pixels, 0x12345678u);

    ASSERT_EQ(psx_runtime_menu_open(), 1);
    LodrenRuntimeUi *ui = psx_runtime_menu_model();
    EXPECT_STREQ(ui->subtitle, "Mounted: Disc 2");
    ASSERT_EQ(psx_host_menu_overlay_image(&pixels, &w, &h), 1);
    ASSERT_EQ(w, 640);
    ASSERT_EQ(h, 480);
    // The expected picture is drawn from the same model over a buffer filled with the menu's
    // background. The last argument of the render call is the row length in bytes, hence w * 4.
    std::vector<u32> expected(size_t(w) * h, PSX_RUNTIME_MENU_BACKGROUND);
    lodren_runtime_ui_render_argb8888(ui, expected.data(), w, h, w * 4);
    for (int i = 0; i < w * h; ++i) ASSERT_EQ(pixels[i], expected[size_t(i)]) << i;
    EXPECT_EQ(pixels[0], 0xFF070A0Du) << "the background under the backdrop";
    EXPECT_TRUE(band_has(pixels, 28, 42, 0xFF7D89A2u)) << "the mounted line beside the title";
    EXPECT_FALSE(band_has(pixels, 444, 458, 0xFF2D7CFFu)) << "no status yet";

    ASSERT_EQ(psx_runtime_menu_select_disc(3), 1);
    for (int kind : {6, 3, 6}) psx_runtime_menu_input(kind, 0);  // into Disc, down to Insert, insert
    EXPECT_EQ(psx_runtime_menu_is_open(), 1) << "disc 3 does not open";
    EXPECT_STREQ(ui->status, "Could not open that disc. Check its image files and try again.");
    EXPECT_STREQ(ui->subtitle, "No disc inserted");
    ASSERT_EQ(psx_host_menu_overlay_image(&pixels, &w, &h), 1);
    EXPECT_TRUE(band_has(pixels, 444, 458, 0xFF2D7CFFu)) << "the status line";
    psx_runtime_menu_close();

    psx_disc_tray_set_services(nullptr);
    // pixels starts as a non-null dummy and w still holds 640, so the checks below prove that a
    // failed call clears them.
    pixels = reinterpret_cast<const u32 *>(&w);
    EXPECT_EQ(psx_host_menu_overlay_image(&pixels, &w, &h), 0);
    EXPECT_EQ(pixels, nullptr);
    EXPECT_EQ(w, 0);
}

// Drawn for the output it is shown in: 640 x 480 for one as large or
// larger (stretched there), else at the output's own size up to 2048 on a
// side, so that a small window shows every row of every glyph; the help
// of the selected item wraps whole.
TEST_F(DiscTrayTest, MenuPictureIsDrawnForTheOutput) {
    roster_mount({1, 2, 0}, 2);
    psx_runtime_menu_init();
    ASSERT_EQ(psx_runtime_menu_open(), 1);
    psx_runtime_menu_input(6, 0);  // into Disc
    struct Case {
        int fit_w, fit_h, w, h, scale;  // scale 0: the same picture as a case read before
    };
    // One side below 640 x 480 is enough to leave the default size: 1280 x 300 is drawn as it is,
    // and 639 x 2500 becomes 639 x 2048. Sides are limited separately, so 4000 x 300 becomes 2048
    // x 300.
    const Case cases[] = {
        {0, 0, 640, 480, 2},     {640, 480, 640, 480, 0},   {1920, 1080, 640, 480, 0},
        {320, 160, 320, 160, 1}, {640, 160, 640, 160, 1},   {1280, 300, 1280, 300, 1},
        {480, 900, 480, 900, 1}, {4000, 300, 2048, 300, 0}, {639, 2500, 639, 2048, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.fit_w) + "x" + std::to_string(c.fit_h));
        psx_runtime_menu_fit(c.fit_w, c.fit_h);
        const u32 *pixels = nullptr;
        int w = 0, h = 0;
        ASSERT_EQ(psx_host_menu_overlay_image(&pixels, &w, &h), 1);
        ASSERT_EQ(w, c.w);
        ASSERT_EQ(h, c.h);
        // Cases with scale 0 check the size only.
        if (!c.scale) continue;
        const TextPicture shown{w, h, pixels};
        EXPECT_EQ(runtime_ui_find_text(shown, "GAME MENU", c.scale, 0x2D7CFF).size(), 1u);
        EXPECT_EQ(runtime_ui_find_text(shown, "SELECTED DISC", c.scale, 0xE8EBF5).size(), 1u);
        EXPECT_EQ(runtime_ui_find_text(shown, "INSERT DISC AND RESUME", c.scale, 0x7D89A2).size(), 1u);
        // The help may wrap at a different place in each size, so it is looked up word by word; an
        // empty list means none is missing.
        EXPECT_EQ(
            runtime_ui_missing_words(shown, "Choose a disc, then select Insert disc and resume.", c.scale, 0x7D89A2),
            std::vector<std::string>{});
    }
    // As the first case shows, 0 x 0 brings back the default size, so later tests do not inherit
    // the last fit.
    psx_runtime_menu_fit(0, 0);
    psx_runtime_menu_close();
}

}  // namespace
