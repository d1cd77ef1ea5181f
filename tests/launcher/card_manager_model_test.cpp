// The manager's card pictures over a recording card service: what each
// request carries, what a refusal keeps, and how the pictures follow the
// service's answer.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "card_manager_ui.h"
#include "launcher_files.h"
#include "launcher_test_util.h"

namespace card_manager_model_test {

// Stands in for a real card service: the callbacks below read and write the one global `g`, so a
// test sets it up, calls the manager, then reads back what reached the service. SetUp replaces `g`
// whole, which keeps one test's requests and refusals out of the next.
struct Fake {
    std::vector<LodrenCardRequest> requests;
    // The text behind each request's `path`, copied because `requests` keeps the bare pointer and
    // the caller's string may be gone by the time a test looks.
    std::vector<std::string> paths;
    const char *refuse = nullptr;  // the next requests fail with this
    // A slot set here gets a null view, as from a service that has no answer for that card.
    bool null_view[2] = {};
    LodrenCardState state[2] = {};
    std::vector<LodrenCardEntry> entries[2];
    int destroyed = 0;
} g;

// Points the state at the current `entries` on each call, so a test can change the vectors between
// requests without touching `saves` or `save_count`. The pointers hold until that vector is next
// changed.
const LodrenCardState *view(void *, int32_t card) {
    if (g.null_view[card]) return nullptr;
    g.state[card].saves = g.entries[card].data();
    g.state[card].save_count = g.entries[card].size();
    return &g.state[card];
}
int32_t request(void *, const LodrenCardRequest *r, char *error, size_t size) {
    // Recorded before the refusal is decided, so refused requests show up in the lists too.
    g.requests.push_back(*r);
    g.paths.emplace_back(r->path);
    if (!g.refuse) return 1;
    EXPECT_EQ(size, 1024u);
    EXPECT_EQ(error[0], 0) << "the buffer comes zeroed";
    std::snprintf(error, size, "%s", g.refuse);
    return 0;
}
void destroy(void *) { ++g.destroyed; }

// The strings are kept as pointers, so pass literals or text that outlives the entry.
LodrenCardEntry entry(const char *title, uint32_t blocks, uint32_t frames) {
    LodrenCardEntry e{};
    e.file = "BESLES-00000GAME";
    e.title = title;
    e.region = "Europe";
    e.game_id = "SLES-00000";
    e.raw_title = "\x82\x60";
    e.size = blocks * 8192ull;
    e.block_count = blocks;
    e.icon_frames = frames;
    // Three icon frames are filled whatever `frames` says, the third with 0x12. A count of 5
    // therefore describes more frames than the record holds, which a test below relies on.
    for (uint32_t f = 0; f < 3; ++f) std::memset(e.icons[f], int(0x10 + f), sizeof e.icons[f]);
    return e;
}

// Just an address to hand to `attach` as the service's context; the callbacks here ignore their
// first argument.
int g_token;
const LodrenCardService kTable = {1, nullptr, destroy, view, request, nullptr};

class CardModel : public ::testing::Test {
protected:
    void SetUp() override {
        g = Fake{};
        // Nothing should be attached at this point, since TearDown has shut the manager down. The
        // tests that expect `destroyed` to be exactly 1 count on this call not adding to it.
        card_manager_ui::shutdown();
        card_manager_ui::attach(&kTable, &g_token);
    }
    void TearDown() override { card_manager_ui::shutdown(); }
    static void open(int card, const char *path) {
        // All ones leaves the revision to the manager, which fills in the one it holds for the
        // slot.
        card_manager_ui::command(LODREN_CARD_OP_OPEN, card, 0, 0, path, false, ~uint64_t(0));
    }
};

TEST_F(CardModel, WithoutAServiceEveryRequestIsRefused) {
    card_manager_ui::shutdown();
    EXPECT_EQ(g.destroyed, 1);
    try {
        open(0, "a.mcd");
        // `FAIL` records the failure and returns from the test, so the catch below sees just what
        // `command` throws.
        FAIL() << "no service";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "No card service");
    }
    // The refusal comes from the manager itself, before any service call.
    EXPECT_TRUE(g.requests.empty());
}

TEST_F(CardModel, RequestsCarryTheActionAndTheSlotsRevision) {
    g.state[0].revision = 7;
    g.state[1].revision = 42;
    // The manager reads the views after a request is accepted, so the commands below know
    // revisions 7 and 42. This open is itself request 0, which is why four are expected and the
    // copy is at index 1.
    open(0, "x");  // takes the revisions in
    card_manager_ui::command(LODREN_CARD_OP_COPY, 1, 3, 0, "", false, ~uint64_t(0));
    card_manager_ui::command(LODREN_CARD_OP_DELETE, 1, 2, 0, "", true, 5);
    card_manager_ui::command(LODREN_CARD_OP_SET_BACKUP_SECONDARY, 0, 0, 0, "/dev/shm/b\xc3\xa4", false,
                             ~uint64_t(0));
    ASSERT_EQ(g.requests.size(), 4u);
    const LodrenCardRequest &copy = g.requests[1];
    EXPECT_EQ(copy.op, LODREN_CARD_OP_COPY);
    EXPECT_EQ(copy.card, 1);
    EXPECT_EQ(copy.index, 3u);
    EXPECT_EQ(copy.revision, 42u) << "all ones stands for the slot's revision";
    EXPECT_EQ(g.paths[1], "");
    EXPECT_EQ(g.requests[2].revision, 5u) << "a decided revision goes as it is";
    EXPECT_EQ(g.requests[2].confirmed, 1);
    EXPECT_EQ(g.requests[3].revision, 7u) << "backup folders go with slot 0's";
    EXPECT_EQ(g.paths[3], "/dev/shm/b\xc3\xa4") << "the path as UTF-8";
}

TEST_F(CardModel, PicturesFollowTheServiceAndARefusalKeepsThem) {
    // A problem on a card that is otherwise valid: the picture must show it as loaded but
    // read-only. The mask 0x8005 has bits 0, 2 and 15 set; with 15 blocks numbered from 0, the
    // first two mark blocks and the last falls outside.
    g.state[0] = {.path = "/cards/one.mcd", .problem = "Block 3 is linked twice", .loaded = 1, .valid = 1, .dirty = 1,
                  .free_blocks = 12, .used_mask = 0x8005, .revision = 9};
    g.entries[0] = {entry("First", 2, 0), entry("Second", 1, 5)};
    // Nothing but a message, so this slot has no path, no card and revision 0.
    g.state[1] = {.message = "Not a memory card: two.mcd"};
    open(0, "/cards/one.mcd");

    const cardview::View &a = card_manager_ui::card(0);
    EXPECT_EQ(a.path, "/cards/one.mcd");
    EXPECT_TRUE(a.loaded && a.dirty && a.read_only && !a.writable);
    EXPECT_TRUE(a.card.valid);
    EXPECT_FALSE(a.card.structure_ok);
    EXPECT_EQ(a.card.problems, std::vector<std::string>{"Block 3 is linked twice"});
    EXPECT_EQ(a.card.free_blocks, 12);
    EXPECT_EQ(a.revision, 9u);
    // The entries not listed are false, so the comparison also proves that no other block is
    // marked.
    bool used[15] = {true, false, true};
    EXPECT_EQ(0, std::memcmp(a.card.used, used, sizeof used)) << "bit 15 reaches no block";
    ASSERT_EQ(a.card.saves.size(), 2u);
    EXPECT_EQ(a.card.saves[0].title, "First");
    EXPECT_EQ(a.card.saves[0].raw_title, "\x82\x60");
    EXPECT_EQ(a.card.saves[0].blocks.size(), 2u);
    EXPECT_TRUE(a.card.saves[0].icons.empty()) << "no frames, no icons";
    ASSERT_EQ(a.card.saves[1].icons.size(), 3u) << "the record holds three frames at most";
    EXPECT_EQ(a.card.saves[1].icons[2], std::vector<uint8_t>(1024, 0x12));
    const cardview::View &b = card_manager_ui::card(1);
    EXPECT_EQ(b.message, "Not a memory card: two.mcd");
    EXPECT_TRUE(b.path.empty());
    EXPECT_TRUE(b.read_only && !b.loaded);

    // A refusal changes neither picture, even when the service's moved on.
    g.refuse = "The card changed on disk";
    // The service's answer now differs for both slots. Had the refused save refreshed the
    // pictures, slot 0 would lose its two saves and slot 1 its message.
    g.entries[0].clear();
    g.state[1].message = nullptr;
    try {
        card_manager_ui::command(LODREN_CARD_OP_SAVE, 0, 0, 0, "", true, ~uint64_t(0));
        FAIL() << "refused";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "The card changed on disk");
    }
    EXPECT_EQ(card_manager_ui::card(0).card.saves.size(), 2u);
    EXPECT_EQ(card_manager_ui::card(1).message, "Not a memory card: two.mcd");

    // A slot the service doesn't answer for keeps its picture.
    g.refuse = nullptr;
    g.null_view[1] = true;
    open(0, "/cards/one.mcd");
    // Slot 0 emptying proves the refresh did run, so slot 1's old message below survives because
    // its view was null and not because nothing was read.
    EXPECT_TRUE(card_manager_ui::card(0).card.saves.empty());
    EXPECT_EQ(card_manager_ui::card(1).message, "Not a memory card: two.mcd");
}

TEST_F(CardModel, ASelectionPastTheListIsDropped) {
    g.state[1].loaded = 1;
    g.entries[1] = {entry("Only", 1, 1)};
    open(1, "b.mcd");
    // `card` gives a const view, so the cast lets the test select a row without drawing the
    // window.
    const_cast<cardview::View &>(card_manager_ui::card(1)).selected = 0;
    open(1, "b.mcd");
    EXPECT_EQ(card_manager_ui::card(1).selected, 0) << "a row still there stays selected";
    // With no rows left, index 0 is past the end and must fall back to -1, or the manager would
    // point at a save that is gone.
    g.entries[1].clear();  // the last save deleted
    card_manager_ui::command(LODREN_CARD_OP_DELETE, 1, 0, 0, "", true, ~uint64_t(0));
    EXPECT_EQ(card_manager_ui::card(1).selected, -1);
}

TEST_F(CardModel, AFailedOpenMarksOnlyASlotWithoutACard) {
    g.state[0] = {.path = "/cards/kept.mcd", .loaded = 1};
    open(0, "/cards/kept.mcd");
    // Both slots get a failure, but slot 0 holds a card: its path and empty message must stay,
    // while slot 1 takes the path and the message. The notice shows the later of the two.
    card_manager_ui::card_open_failed(0, "/cards/other.mcd", "Cannot read other.mcd");
    card_manager_ui::card_open_failed(1, "/cards/gone.mcd", "Cannot read gone.mcd");
    EXPECT_STREQ(card_manager_ui::notice(), "Cannot read gone.mcd");
    EXPECT_EQ(card_manager_ui::card(0).path, "/cards/kept.mcd") << "a loaded card stays";
    EXPECT_TRUE(card_manager_ui::card(0).message.empty());
    EXPECT_EQ(card_manager_ui::card(1).path, "/cards/gone.mcd");
    EXPECT_EQ(card_manager_ui::card(1).message, "Cannot read gone.mcd");

    // Shutdown releases the service once and also clears the notice and both pictures, so nothing
    // carries over to the next session.
    card_manager_ui::shutdown();
    EXPECT_EQ(g.destroyed, 1);
    EXPECT_STREQ(card_manager_ui::notice(), "");
    EXPECT_TRUE(card_manager_ui::card(0).path.empty());
    EXPECT_FALSE(card_manager_ui::card(0).loaded);
    EXPECT_TRUE(card_manager_ui::card(1).message.empty());
}


// The picker: what each kind asks of the dialog, where it starts, and the
// one pending pick the shell runs after a frame.
cardpicker::Dialog g_seen;
const char *g_answer = nullptr;  // null: the dialog fails
uint32_t g_code = 0;
// Takes the place of the system dialog: true with a file name when `g_answer` is set, false when
// it is null. After a false, `code` tells a cancel (0) from a failure (any other value).
bool record(cardpicker::Dialog &d) {
    // Copied before the answer overwrites `d.file`, so `proposed` gives the name the dialog was
    // opened with.
    g_seen = d;
    if (!g_answer) return false;
    std::snprintf(d.file.data(), d.file.size(), "%s", g_answer);
    return true;
}
uint32_t code() { return g_code; }

std::string proposed() { return g_seen.file.data(); }

TEST_F(CardModel, PickerKindsAndStarts) {
    namespace fs = std::filesystem;
    const fs::path dir = launcher_test::scratch("card_picker");
    g_answer = "/x.mcd";
    struct Case {
        cardpicker::Kind kind;
        const char *title, *extension;
        uint32_t flags;
        bool save;
    } cases[] = {{cardpicker::open_card, "Open Card", "mcd", 0x00081808, false},
                 {cardpicker::save_card_as, "Save Card As", "mcd", 0x00080808, true},
                 {cardpicker::export_save, "Export PS1 save", "mcs", 0x0008080A, true},
                 {cardpicker::import_save, "Import PS1 save", "mcs", 0x00081808, false}};
    for (const Case &c : cases) {
        const cardpicker::Result r = cardpicker::choose({c.kind, dir / "card1.mcd"}, record, code);
        EXPECT_EQ(r.path, "/x.mcd");
        EXPECT_EQ(g_seen.title, c.title);
        EXPECT_EQ(g_seen.extension, c.extension);
        EXPECT_EQ(g_seen.flags, c.flags) << c.title;
        EXPECT_EQ(g_seen.save, c.save);
        EXPECT_EQ(g_seen.file.size(), 32768u);
        EXPECT_EQ(g_seen.filters.size(), 2u);
        // The third letter tells "mcd" from "mcs": card files list four patterns, single saves
        // one.
        EXPECT_EQ(g_seen.filters.front().second, c.extension[2] == 'd' ? "*.mcd;*.mcr;*.mc;*.srm" : "*.mcs");
        EXPECT_EQ(proposed(), (dir / "card1.mcd").string());
        EXPECT_EQ(g_seen.folder, dir.string());
    }
    cardpicker::choose({cardpicker::import_save, dir}, record, code);
    EXPECT_EQ(g_seen.folder, dir.string()) << "a folder opens inside it";
    EXPECT_EQ(proposed(), "");
    cardpicker::choose({cardpicker::open_card, ""}, record, code);
    EXPECT_EQ(g_seen.folder, "");
    EXPECT_EQ(proposed(), "");
    // The folder, one separator and the run of n's add up to exactly 32768 characters, the size of
    // the dialog's buffer. That is one too many, because the terminating zero needs a place.
    const fs::path huge = dir / std::string(32768 - dir.string().size() - 1, 'n');
    ASSERT_EQ(huge.string().size(), 32768u);
    cardpicker::choose({cardpicker::open_card, huge}, record, code);
    EXPECT_EQ(proposed(), "") << "a name the buffer can't hold is not proposed";
    EXPECT_EQ(g_seen.folder, dir.string()) << "its parent still is";

    g_answer = nullptr;
    g_code = 0;
    EXPECT_EQ(cardpicker::choose({cardpicker::open_card, ""}, record, code).error, "") << "cancelled";
    g_code = 12290;
    const cardpicker::Result failed = cardpicker::choose({cardpicker::open_card, ""}, record, code);
    EXPECT_TRUE(failed.path.empty());
    EXPECT_EQ(failed.error, "The file dialog failed (code 12290). No card was changed.");
}

TEST_F(CardModel, OnePickPendingAndItsOutcomes) {
    std::vector<std::filesystem::path> got;
    g_answer = "/cards/a.mcd";
    card_manager_ui::pick(cardpicker::open_card, "", [&](const std::filesystem::path &p) {
        got.push_back(p);
        // Asks for a second pick from inside the first one's completion. This works if `run_pick`
        // clears the pending pick before it calls the completion; otherwise the inner call would
        // throw like the one below.
        card_manager_ui::pick(cardpicker::import_save, "", [&](const std::filesystem::path &q) { got.push_back(q); });
    });
    try {
        card_manager_ui::pick(cardpicker::open_card, "", nullptr);
        FAIL() << "a second pick";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "A file selection is already pending");
    }
    card_manager_ui::run_pick(record, code);
    EXPECT_EQ(got, std::vector<std::filesystem::path>{"/cards/a.mcd"});
    EXPECT_TRUE(card_manager_ui::pick_pending()) << "the completion's own pick is taken";
    // Now runs the import pick left by the completion. Its dialog fails, so `got` stays at one
    // path and the code goes into the notice.
    g_answer = nullptr;
    g_code = 3;
    card_manager_ui::run_pick(record, code);
    EXPECT_EQ(got.size(), 1u) << "a failed dialog runs no completion";
    EXPECT_STREQ(card_manager_ui::notice(), "The file dialog failed (code 3). No card was changed.");

    // A refused request in the completion becomes the notice.
    g_answer = "/cards/b.mcd";
    g.refuse = "Not a memory card: b.mcd";
    card_manager_ui::pick(cardpicker::open_card, "", [](const std::filesystem::path &p) {
        // The refusal makes `command` throw; `run_pick` has to catch that and turn it into the
        // notice, or it would escape into the frame loop.
        card_manager_ui::command(LODREN_CARD_OP_OPEN, 0, 0, 0, p, false, ~uint64_t(0));
    });
    card_manager_ui::run_pick(record, code);
    EXPECT_STREQ(card_manager_ui::notice(), "Not a memory card: b.mcd");
    EXPECT_EQ(g.paths.back(), "/cards/b.mcd");

    // The empty completion is harmless here because shutdown drops the pick before it can run.
    card_manager_ui::pick(cardpicker::open_card, "", nullptr);
    card_manager_ui::shutdown();
    EXPECT_FALSE(card_manager_ui::pick_pending()) << "shutdown drops a pending pick";
}

// The desktop chooser adds the kind's extension to a name typed bare.
const char *g_typed = "";
// Answers at once, inside the show call, with a null-terminated list of one path as SDL's dialogs
// give it.
void answer_show(SDL_FileDialogType, SDL_DialogFileCallback done, void *user, const char *, const SDL_DialogFileFilter *,
                 int, const char *) {
    const char *list[] = {g_typed, nullptr};
    done(user, list, 0);
}
void no_warn(const char *, const char *) {}

TEST_F(CardModel, TheDesktopDialogNamesTheExtension) {
    static const LauncherFileDialogs fake{answer_show, no_warn};
    launcher_files_set_dialogs(&fake);
    struct Case {
        cardpicker::Kind kind;
        // The third case already ends in another card extension, so it must come back unchanged
        // rather than as "new.mcr.mcd".
        const char *typed, *chosen;
    } cases[] = {{cardpicker::export_save, "/saves/RACE", "/saves/RACE.mcs"},
                 {cardpicker::save_card_as, "/cards/new", "/cards/new.mcd"},
                 {cardpicker::save_card_as, "/cards/new.mcr", "/cards/new.mcr"}};
    for (const Case &c : cases) {
        g_typed = c.typed;
        // Null callbacks send `choose` to the dialogs set above instead of `record`.
        const cardpicker::Result r = cardpicker::choose({c.kind, ""}, nullptr, nullptr);
        EXPECT_EQ(r.path, c.chosen);
        EXPECT_EQ(r.error, "");
    }
    // Takes the fake out again so later tests in the same process don't get its answers.
    launcher_files_set_dialogs(nullptr);
}

}  // namespace card_manager_model_test
