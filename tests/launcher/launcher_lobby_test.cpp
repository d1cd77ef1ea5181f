// The lobby room's snapshot against a small scripted table, and the footer's
// start rules.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "imgui.h"
#include "imgui_headless.h"
#include "imgui_internal.h"
#include "launcher_files.h"
#include "launcher_imgui_items.h"
#include "launcher_lobby.h"
#include "launcher_model.h"
#include "launcher_test_util.h"
#include "launcher_theme.h"
#include "launcher_views2.h"
#include "lodren_launcher.h"

namespace launcher_lobby_test {

struct Room {
    std::vector<LodrenLauncherCNetplayMember> members;
    std::vector<int> refused;  // member indexes the table refuses
    int capacity = 0, spectators_on = 0, spectator_capacity = 0, spectator_base = 0, host = 0;
    int kind = -1, link = 0;  // kind -1: no lobby_kind slot
    int move_result = 0, seat_result = 0, swap_result = 0, may_spectate = 0, start_result = 0, missing_mods = 0;
    std::vector<std::string> calls;  // "name:arguments"
    LodrenLauncherCNetplayCallbacks table{};

    static Room &of(void *u) { return *static_cast<Room *>(u); }
    // Lambdas without captures turn into the plain function pointers the table holds, so every
    // answer goes through of(u). The fields are read when a slot is called, not when the Room is
    // built. Setting capacity after construction therefore still changes what room_capacity
    // answers.
    Room() {
        table.user = this;
        table.is_host = [](void *u) { return int32_t(of(u).host); };
        table.member_count = [](void *u) { return int32_t(of(u).members.size()); };
        // A refused index returns 0 and leaves the output record untouched, which lets a test
        // check that the snapshot skips it. The index itself is not checked against the list, so
        // callers must stay below member_count.
        table.member_get = [](void *u, int32_t i, LodrenLauncherCNetplayMember *out) -> int32_t {
            Room &r = of(u);
            for (int x : r.refused)
                if (x == i) return 0;
            *out = r.members[std::size_t(i)];
            return 1;
        };
        table.room_capacity = [](void *u) { return int32_t(of(u).capacity); };
        table.spectators_enabled = [](void *u) { return int32_t(of(u).spectators_on); };
        table.spectator_capacity = [](void *u) { return int32_t(of(u).spectator_capacity); };
        table.spectator_base_slot = [](void *u, int32_t) { return int32_t(of(u).spectator_base); };
        table.psx_link_available = [](void *u) { return int32_t(of(u).link); };
        // The three seat slots note the call before giving the scripted result, so a refused
        // request still shows up in calls. A result of 0 means accepted. The drop tests script 1,
        // 3 and 5 as refusals.
        table.move_member = [](void *u, int32_t from, int32_t to) {
            of(u).note("move_member:" + std::to_string(from) + ">" + std::to_string(to));
            return int32_t(of(u).move_result);
        };
        table.request_seat = [](void *u, int32_t slot) {
            of(u).note("request_seat:" + std::to_string(slot));
            return int32_t(of(u).seat_result);
        };
        table.request_swap = [](void *u, int32_t slot) {
            of(u).note("request_swap:" + std::to_string(slot));
            return int32_t(of(u).swap_result);
        };
        table.host_may_spectate = [](void *u) { return int32_t(of(u).may_spectate); };
        table.set_rollback = [](void *u, int32_t on) { of(u).note("set_rollback:" + std::to_string(on)); };
        table.set_input_delay = [](void *u, int32_t f) { of(u).note("set_input_delay:" + std::to_string(f)); };
        table.set_input_prediction = [](void *u, int32_t f) {
            of(u).note("set_input_prediction:" + std::to_string(f));
        };
        table.missing_mod_count = [](void *u) { return int32_t(of(u).missing_mods); };
        table.set_mods_ready = [](void *u, int32_t r) { of(u).note("set_mods_ready:" + std::to_string(r)); };
        table.start_match = [](void *u, const LodrenLauncherCSettings *) {
            of(u).note("start_match");
            return int32_t(of(u).start_result);
        };
    }
    // The host's mod plan and its downloads.
    std::vector<LodrenLauncherCNetplayModPlan> plan;
    std::vector<int> download_state;  // per entry; missing: idle
    int missing_plan = 0, can_download = 0, download_result = 0, all_result = 0, progress = -1;
    std::string transfer_error;
    // These slots stay null until this is called, which lets a test compare a table without a mod
    // plan to one that has it. It also replaces missing_mod_count: after this call the count comes
    // from missing_plan, and missing_mods is no longer read.
    void with_plan() {
        table.mod_plan_count = [](void *u) { return int32_t(of(u).plan.size()); };
        table.mod_plan_get = [](void *u, int32_t i, LodrenLauncherCNetplayModPlan *out) -> int32_t {
            if (i < 0 || std::size_t(i) >= of(u).plan.size()) return 0;
            *out = of(u).plan[std::size_t(i)];
            return 1;
        };
        table.missing_mod_count = [](void *u) { return int32_t(of(u).missing_plan); };
        table.can_download_mods = [](void *u) { return int32_t(of(u).can_download); };
        table.mod_download_progress = [](void *u) { return int32_t(of(u).progress); };
        // An index beyond download_state answers 100, the value the guest's plan test treats as a
        // finished download. A negative index becomes a huge number when cast to size_t, so it
        // takes the same branch and never reads the vector.
        table.mod_download_state = [](void *u, int32_t i) {
            const std::vector<int> &states = of(u).download_state;
            return int32_t(std::size_t(i) < states.size() ? states[std::size_t(i)] : 100);
        };
        table.download_mod = [](void *u, int32_t i) {
            of(u).note("download_mod:" + std::to_string(i));
            return int32_t(of(u).download_result);
        };
        table.download_all_mods = [](void *u) {
            of(u).note("download_all");
            return int32_t(of(u).all_result);
        };
        // The text is written even when it is empty, so the caller's buffer is always terminated.
        // The return value tells whether there is an error to show.
        table.mod_transfer_error = [](void *u, char *out, int32_t size) -> int32_t {
            std::snprintf(out, std::size_t(size), "%s", of(u).transfer_error.c_str());
            return !of(u).transfer_error.empty();
        };
        table.lobby_mods_changed = [](void *u) { of(u).note("mods_changed"); };
    }
    // The returned reference points into the plan vector and lasts only until the next add_plan,
    // so callers change a field in the same statement. The record starts zeroed and snprintf cuts
    // long text to the field's size. Feature ids are one comma-separated string, such as
    // "music,music2".
    LodrenLauncherCNetplayModPlan &add_plan(const char *package, const char *title, bool installed,
                                            const char *features = "") {
        LodrenLauncherCNetplayModPlan e{};
        std::snprintf(e.package_id, sizeof e.package_id, "%s", package);
        std::snprintf(e.title, sizeof e.title, "%s", title);
        std::snprintf(e.version, sizeof e.version, "%s", "1.0");
        std::snprintf(e.feature_ids, sizeof e.feature_ids, "%s", features);
        e.installed = installed;
        plan.push_back(e);
        return plan.back();
    }
    void note(const std::string &call) { calls.push_back(call); }
    // Joins the calls in order with one space between them, so a test can compare a whole sequence
    // at once. Two calls give "set_rollback:1 start_match", and no calls give an empty string,
    // which is how tests state that nothing was sent.
    std::string joined() const {
        std::string out;
        for (const std::string &c : calls) out += (out.empty() ? "" : " ") + c;
        return out;
    }
    // The slot is installed only here because a null lobby_kind and one that answers 0 lead to
    // different results: without the slot the link decides the room's type, with it the kind does.
    void with_kind(int k) {
        kind = k;
        table.lobby_kind = [](void *u) { return int32_t(of(u).kind); };
    }
    // Valid until the next add.
    LodrenLauncherCNetplayMember &add(int slot, const char *name) {
        LodrenLauncherCNetplayMember m{};
        m.slot = slot;
        std::snprintf(m.name, sizeof m.name, "%s", name);
        // -1 stands for a latency that is not known. A zeroed record would claim 0 ms instead.
        m.latency_ms = -1;
        members.push_back(m);
        return members.back();
    }
};

// Takes a fresh snapshot and returns it by value. A snapshot does not follow later changes to the
// Room, so a test that edits a field has to call this again.
LobbySnapshot snap(LauncherModel *m, Room &r) {
    LobbySnapshot s;
    np_lobby_snapshot(m, &r.table, &s);
    return s;
}

TEST(LobbySnapshot, SeatCountsFollowTheTableThenTheModel) {
    struct Case {
        int capacity, model_max, player_count, seats, stored;
    } cases[] = {
        {6, 0, 2, 6, 6},   // the table's size wins and is remembered
        {12, 0, 2, 8, 12}, // more than 8 shows 8
        {1, 3, 2, 3, 3},   // 1 falls back to the model's room size
        {0, 0, 4, 4, 0},   // then to the game's player count
        {0, 0, 0, 2, 0},   // no size at all: two seats
    };
    for (const Case &c : cases) {
        // make_unique value-initialises the model, so whatever a case does not set starts at zero
        // or at its own initialiser, and nothing carries over from the case before.
        auto m = std::make_unique<LauncherModel>();
        m->netplay_room_max_players = c.model_max;
        m->player_count = c.player_count;
        Room r;
        r.capacity = c.capacity;
        const LobbySnapshot s = snap(m.get(), r);
        EXPECT_EQ(s.player_seats, c.seats) << c.capacity << "/" << c.model_max;
        // A stored value of 0 marks the cases where the model's own number must stay. For a
        // capacity of 12 the snapshot shows 8 seats while the model keeps 12, so the limit applies
        // to what is shown and not to what is remembered.
        EXPECT_EQ(m->netplay_room_max_players, c.stored ? c.stored : c.model_max);
    }
}

// Spectator slots count from the base: slot 8 with base 8 is index 0, and slot 13 is index 5,
// outside the four seats shown although the table claims six. Such members are dropped from the
// snapshot instead of being moved to another seat.
TEST(LobbySnapshot, SpectatorTableAndMembersOutsideTheirTables) {
    auto m = std::make_unique<LauncherModel>();
    Room r;
    r.capacity = 4;
    r.spectators_on = 1;
    r.spectator_capacity = 6;
    r.spectator_base = 8;
    r.add(0, "Host").is_host = 1;
    r.add(9, "Stray");             // neither a player seat nor a spectator
    r.add(8, "Watcher").is_spectator = 1;
    r.add(13, "Far").is_spectator = 1;  // past the four spectator seats
    r.add(2, "Refused");
    // This is an index into members, not a slot. The fifth member added has index 4 and would have
    // sat in slot 2, so player_occupied[2] has to stay false.
    r.refused = {4};
    r.add(1, "");  // a record with no name leaves the seat open
    LobbySnapshot s = snap(m.get(), r);
    EXPECT_EQ(s.spectator_seats, 4);
    EXPECT_TRUE(s.spectator_occupied[0]);
    EXPECT_STREQ(s.spectators[0].name, "Watcher");
    for (int i = 1; i < 4; ++i) EXPECT_FALSE(s.spectator_occupied[i]);
    EXPECT_TRUE(s.player_occupied[0]);
    EXPECT_FALSE(s.player_occupied[1]);
    EXPECT_FALSE(s.player_occupied[2]);
    EXPECT_EQ(s.occupied_players, 1);

    r.spectator_base = 0;  // a base of 0 hides the table even when enabled
    s = snap(m.get(), r);
    EXPECT_EQ(s.spectator_seats, 0);
    EXPECT_FALSE(s.spectator_occupied[0]);
}

// Unknown mod state leaves only the ready flag to count, so five missing files change nothing.
// With known state, a player who lacks mods is not ready and their files are not counted yet. The
// local player's files are left out of players_need_files too. A guest can count in both totals,
// as "guest not ready missing files" does.
TEST(LobbySnapshot, ReadinessOverModStateMissingModsAndFiles) {
    struct Case {
        const char *what;
        int known, local, ready, missing_mods, missing_files;
        int not_ready, need_files;
    } cases[] = {
        {"unknown, ready", 0, 0, 1, 0, 0, 0, 0},
        {"unknown, not ready", 0, 0, 0, 0, 5, 1, 0},
        {"local ready without mods", 1, 1, 1, 0, 3, 0, 0},
        {"local missing mods", 1, 1, 1, 2, 0, 1, 0},
        {"guest missing mods", 1, 0, 1, 1, 4, 1, 0},
        {"guest ready missing files", 1, 0, 1, 0, 2, 0, 1},
        {"guest not ready missing files", 1, 0, 0, 0, 2, 1, 1},
        {"guest all set", 1, 0, 1, 0, 0, 0, 0},
        {"guest not ready", 1, 0, 0, 0, 0, 1, 0},
    };
    for (const Case &c : cases) {
        auto m = std::make_unique<LauncherModel>();
        Room r;
        r.capacity = 2;
        r.add(0, "Host").is_host = 1;  // never counted, ready or not
        // The reference stays valid because no further member is added in this round.
        auto &g = r.add(1, "Guest");
        g.mod_state_known = c.known;
        g.is_local = c.local;
        g.ready = c.ready;
        g.missing_mods = c.missing_mods;
        g.missing_files = c.missing_files;
        const LobbySnapshot s = snap(m.get(), r);
        EXPECT_EQ(s.players_not_ready, c.not_ready) << c.what;
        EXPECT_EQ(s.players_need_files, c.need_files) << c.what;
        EXPECT_EQ(s.occupied_players, 2) << c.what;
    }
}

TEST(LobbySnapshot, HostFlagLaunchabilityAndRazAzuzRoom) {
    auto m = std::make_unique<LauncherModel>();
    Room r;
    r.host = 1;
    r.capacity = 4;
    r.link = 1;
    LobbySnapshot s = snap(m.get(), r);
    EXPECT_TRUE(s.local_is_host);
    EXPECT_TRUE(s.local_not_launchable);  // no game copy chosen
    EXPECT_TRUE(s.raz_azuz);              // no kind slot: the link decides
    // Without a lobby_kind slot the available link made the room a linked one. Once the slot
    // exists its answer is used even when it is 0, so link staying at 1 no longer matters.
    r.with_kind(0);
    EXPECT_FALSE(snap(m.get(), r).raz_azuz);  // the kind wins over the link
    r.with_kind(1);
    EXPECT_TRUE(snap(m.get(), r).raz_azuz);
    r.capacity = 3;  // three seats are never a linked room
    EXPECT_FALSE(snap(m.get(), r).raz_azuz);

    // A snapshot taken with a null table must clear what the caller's struct held before. The 5 is
    // there so that the reset to 0 can be seen.
    LobbySnapshot none;
    none.player_seats = 5;
    np_lobby_snapshot(m.get(), nullptr, &none);
    EXPECT_EQ(none.player_seats, 0);
}

TEST(LobbyStart, PlayRulesInOrder) {
    // All five conditions start out broken and are cleared one at a time from the top. Each step
    // would still pass on a later rule's text if the order were wrong, so comparing the exact text
    // pins the order. A null result at the end means the match may start.
    LobbySnapshot s{};
    s.occupied_players = 1;
    s.local_not_launchable = true;
    s.local_missing_files = 1;
    s.players_not_ready = 1;
    s.players_need_files = 1;
    // Each rule shows while it and the later ones hold.
    const char *texts[] = {
        "Waiting for another player to join",
        "Select your copy of the game first",
        "Select the files this lobby's mods need first",
        "Waiting for every player to be ready (their copy of the game, or this lobby's mods)",
        "Waiting for every player to select the files this lobby's mods need",
    };
    EXPECT_STREQ(lobby_play_blocker(s), texts[0]);
    s.occupied_players = 2;
    EXPECT_STREQ(lobby_play_blocker(s), texts[1]);
    s.local_not_launchable = false;
    EXPECT_STREQ(lobby_play_blocker(s), texts[2]);
    s.local_missing_files = 0;
    EXPECT_STREQ(lobby_play_blocker(s), texts[3]);
    s.players_not_ready = 0;
    EXPECT_STREQ(lobby_play_blocker(s), texts[4]);
    s.players_need_files = 0;
    EXPECT_EQ(lobby_play_blocker(s), nullptr);
}

// With rollback the delay goes up in steps at 50, 80, 120, 160 and 200 ms. Without it the delay is
// the latency divided by 33, rounded up, plus 3, kept within 4 and 20: 34 ms gives 2 + 3 = 5, 67
// ms gives 3 + 3 = 6, and 600 ms gives 22, cut to 20. An unknown latency gets 4 in both modes.
TEST(LobbyStart, AutomaticDelayAndPrediction) {
    struct Case {
        int latency;
        bool rollback;
        int delay;
    } cases[] = {
        {-1, true, 4}, {49, true, 4},  {50, true, 5},  {79, true, 5},   {80, true, 7},    {119, true, 7},
        {120, true, 8}, {160, true, 9}, {199, true, 9}, {200, true, 10}, {0, false, 4},   {-5, false, 4},
        {33, false, 4}, {34, false, 5}, {66, false, 5}, {67, false, 6},  {600, false, 20},
    };
    for (const Case &c : cases)
        EXPECT_EQ(lobby_auto_input_delay(c.latency, c.rollback), c.delay) << c.latency << " " << c.rollback;
    // Prediction is the delay plus 4 with an upper limit of 16, so 10 gives 14 while 12 and 20
    // both give 16.
    EXPECT_EQ(lobby_auto_input_prediction(10), 14);
    EXPECT_EQ(lobby_auto_input_prediction(12), 16);
    EXPECT_EQ(lobby_auto_input_prediction(20), 16);
    EXPECT_EQ(lobby_auto_input_prediction(0), 6);  // delay floors at 2
}

// A room of a host in P1, a guest in P2, P3 open and a spectator table of
// two seats from slot 8 holding a watcher in S1.
struct DropRoom {
    Room r;
    // The seat views built in drop refer to the arrays in this snapshot, so it is a member that
    // lives as long as they do, and not a local variable.
    LobbySnapshot s{};
    LobbySeatView views[2];
    explicit DropRoom(bool local_is_host) {
        r.add(0, "Hana").is_host = 1;
        r.add(1, "Gil");
        r.add(8, "Watt").is_spectator = 1;
        // Members are stored in the order they were added: index 0 is the host in slot 0 and index
        // 1 is the guest in slot 1. The spectator is index 2 although its slot is 8.
        r.members[local_is_host ? 0 : 1].is_local = 1;
        r.capacity = 3;
        r.spectators_on = 1;
        r.spectator_capacity = 2;
        r.spectator_base = 8;
        r.host = local_is_host;
    }
    // The two numbers use different scales: row is a position within the chosen view, while source
    // is the slot of the dragged member. Row 1 of the spectator view is slot 8 + 1 = 9. Each call
    // takes a new snapshot, so changes to the Room between drops are seen.
    void drop(LauncherModel *m, int view, int row, int source) {
        np_lobby_snapshot(m, &r.table, &s);
        views[0] = {s.players, s.player_occupied, s.player_seats, 0, false, "P"};
        views[1] = {s.spectators, s.spectator_occupied, s.spectator_seats, s.spectator_base, true, "S"};
        // The status is cleared first, so whatever is found there afterwards was written by this
        // drop, and an empty string means the drop said nothing.
        m->np_status[0] = '\0';
        lobby_drop_member(m, &r.table, views[view], row, views, 2, s.local_is_host, source);
    }
};

// The host moves others with move_member, while a player's own move between player seats goes
// through request_seat, for the host as well. A guest dropped on the occupied host seat asks for a
// swap. The empty calls strings matter as much as the others: own row, an empty source and a guest
// dragging somebody else must send nothing.
TEST(LobbySeats, DropsMoveRequestOrRefuse) {
    struct Case {
        const char *what;
        bool host;
        int view, row, source;
        int move_result, seat_result, swap_result, may_spectate;
        bool no_swap_slot;
        const char *calls, *status;
    } cases[] = {
        {"own row", false, 0, 1, 1, 0, 0, 0, 0, false, "", ""},
        {"empty source", true, 0, 1, 2, 0, 0, 0, 0, false, "", ""},
        {"guest onto the host asks a swap", false, 0, 0, 1, 0, 0, 0, 0, false, "request_swap:0", ""},
        {"swap refused", false, 0, 0, 1, 0, 0, 1, 0, false, "request_swap:0", "Could not ask Hana to swap seats."},
        {"no swap slot", false, 0, 0, 1, 0, 0, 0, 0, true, "", "P1 is taken."},
        {"guest to an open seat", false, 0, 2, 1, 0, 0, 0, 0, false, "request_seat:2", ""},
        {"seat refused", false, 0, 2, 1, 0, 5, 0, 0, false, "request_seat:2",
         "Could not move to P3 (seat refused by the host)."},
        {"guest cannot move others", false, 0, 2, 8, 0, 0, 0, 0, false, "", ""},
        {"host moves a guest", true, 0, 2, 1, 0, 0, 0, 0, false, "move_member:1>2", ""},
        {"host move refused", true, 1, 1, 1, 3, 0, 0, 0, false, "move_member:1>9", "Could not move Gil to S2."},
        {"host moves the watcher in", true, 0, 2, 8, 0, 0, 0, 0, false, "move_member:8>2", ""},
        {"host to spectators allowed", true, 1, 1, 0, 0, 0, 0, 1, false, "move_member:0>9", ""},
        {"host to spectators refused", true, 1, 1, 0, 0, 0, 0, 0, false, "",
         "This room cannot run the match with the host in the spectator table."},
        {"host between player seats asks", true, 0, 2, 0, 0, 0, 0, 1, false, "request_seat:2", ""},
    };
    for (const Case &c : cases) {
        auto m = std::make_unique<LauncherModel>();
        DropRoom room(c.host);
        room.r.move_result = c.move_result;
        room.r.seat_result = c.seat_result;
        room.r.swap_result = c.swap_result;
        room.r.may_spectate = c.may_spectate;
        // A null slot is how a table says it has no seat swaps. The drop then has to report the
        // seat as taken and must not call through the null pointer.
        if (c.no_swap_slot) room.r.table.request_swap = nullptr;
        room.drop(m.get(), c.view, c.row, c.source);
        EXPECT_EQ(room.r.joined(), c.calls) << c.what;
        EXPECT_STREQ(m->np_status, c.status) << c.what;
    }
}

TEST(LobbySeats, SpectatingGuestOntoTheHostNeedsTheRoomToAllowIt) {
    auto m = std::make_unique<LauncherModel>();
    DropRoom room(false);
    // The spectator becomes the local player, so a swap with the host would put the host in the
    // spectator table. That is why may_spectate decides here, although the drop lands on a player
    // seat.
    room.r.members[1].is_local = 0;
    room.r.members[2].is_local = 1;  // the local player watches
    room.drop(m.get(), 0, 0, 8);
    EXPECT_EQ(room.r.joined(), "");
    EXPECT_STREQ(m->np_status, "This room cannot run the match with the host in the spectator table.");
    room.r.may_spectate = 1;
    room.drop(m.get(), 0, 0, 8);
    // The first drop sent nothing, so the joined calls hold just the request made after the room
    // allowed it.
    EXPECT_EQ(room.r.joined(), "request_swap:0");
}

// The order of the calls is part of the check: the settings and the mods-ready flag go out before
// start_match. At 130 ms with rollback the delay is 8 and the prediction 8 + 4 = 12. At 100 ms
// without rollback the delay is 4 + 3 = 7 and no prediction is sent. Missing mods change the flag
// to 0 but do not stop the start call.
TEST(LobbyStart, PlaySendsSettingsThenStarts) {
    struct Case {
        const char *what;
        bool rollback, manual_delay, manual_prediction;
        int latency, missing_mods, start_result;
        const char *calls, *status;
        int delay, prediction;
    } cases[] = {
        {"rollback, automatic", true, false, false, 130, 0, 0,
         "set_rollback:1 set_input_delay:8 set_input_prediction:12 set_mods_ready:1 start_match", "Starting match…",
         8, 12},
        {"delay-sync sends no prediction", false, false, false, 100, 2, 0,
         "set_rollback:0 set_input_delay:7 set_mods_ready:0 start_match", "Starting match…", 7, 10},
        {"manual values are kept", true, true, true, 300, 0, 0, "set_rollback:1 set_mods_ready:1 start_match",
         "Starting match…", 6, 10},
        {"refused start", true, false, false, 10, 0, 1,
         "set_rollback:1 set_input_delay:4 set_input_prediction:8 set_mods_ready:1 start_match",
         "Could not start lobby (need at least two players, or server rejected start).", 4, 8},
    };
    for (const Case &c : cases) {
        auto m = std::make_unique<LauncherModel>();
        // The model's starting values matter here: 6 for the delay and 10 for the prediction are
        // what the rows with manual or unsent values expect to find unchanged.
        launcher_model_init(m.get(), nullptr, nullptr, nullptr);
        m->np_rollback = c.rollback;
        m->np_manual_delay = c.manual_delay;
        m->np_manual_prediction = c.manual_prediction;
        Room r;
        r.add(0, "Me").is_local = 1;
        r.members[0].latency_ms = 900;  // the local player's own latency never counts
        r.add(1, "Far").latency_ms = c.latency;
        r.add(2, "Unknown");  // latency -1
        r.missing_mods = c.missing_mods;
        r.start_result = c.start_result;
        lobby_start_match(m.get(), &r.table);
        EXPECT_EQ(r.joined(), c.calls) << c.what;
        EXPECT_STREQ(m->np_status, c.status) << c.what;
        EXPECT_EQ(m->np_input_delay, c.delay) << c.what;
        EXPECT_EQ(m->np_input_prediction, c.prediction) << c.what;
    }
}

// The note depends on the seated host first. With no host among the seats there is no note at all.
// An unknown host BIOS reads the same as OpenBIOS, and only when the host uses the proprietary one
// do the guests' dumps count. A guest whose BIOS is unknown is treated like one without a dump.
TEST(LobbyNotes, BiosAgreementConsoleBAndStatus) {
    const char *lacks = "1 or more users lacks proprietary BIOS";
    const char *host_open = "Host has selected OpenBIOS";
    const char *agree = "All users agree on proprietary BIOS";
    struct Case {
        const char *what;
        int host_known, host_scph, host_open, guest_known, guest_scph;
        bool host_seated;
        const char *note;
        bool positive;
    } cases[] = {
        {"guest without BIOS information", 1, 1, 0, 0, 0, true, lacks, false},
        {"guest without a dump", 1, 1, 0, 1, 0, true, lacks, false},
        {"host BIOS unknown", 0, 0, 0, 1, 1, true, host_open, true},
        {"host runs OpenBIOS", 1, 1, 1, 1, 1, true, host_open, true},
        {"everyone has the dump", 1, 1, 0, 1, 1, true, agree, true},
        {"host not seated", 1, 1, 0, 0, 0, false, nullptr, false},
    };
    for (const Case &c : cases) {
        LobbySnapshot s{};
        s.player_seats = 2;
        s.player_occupied[0] = s.player_occupied[1] = true;
        s.players[0] = {};
        s.players[0].is_host = c.host_seated;
        s.players[0].bios_known = c.host_known;
        s.players[0].has_scph_dump = c.host_scph;
        s.players[0].uses_openbios = c.host_open;
        s.players[1].bios_known = c.guest_known;
        s.players[1].has_scph_dump = c.guest_scph;
        bool positive = false;
        const char *note = lobby_bios_note(s, &positive);
        if (!c.note) {
            EXPECT_EQ(note, nullptr) << c.what;
            continue;
        }
        ASSERT_NE(note, nullptr) << c.what;
        // rfind with position 0 can only match at the very start, so this checks the beginning of
        // the note and leaves the rest of its wording free.
        EXPECT_EQ(std::string(note).rfind(c.note, 0), 0u) << c.what;
        EXPECT_EQ(positive, c.positive) << c.what;
    }

    // The second console holds the seats from index 2 up. With three seats only index 2 can fill
    // it, and with four a player at index 3 alone is enough to make it not empty.
    LobbySnapshot raz{};
    raz.player_seats = 3;
    EXPECT_TRUE(lobby_console_b_empty(raz));
    raz.player_occupied[2] = true;
    EXPECT_FALSE(lobby_console_b_empty(raz));
    raz.player_seats = 4;
    raz.player_occupied[2] = false;
    raz.player_occupied[3] = true;
    EXPECT_FALSE(lobby_console_b_empty(raz));

    // The rows follow the order in which a status wins: host, then spectator, then the ready flag,
    // then mods before files. With unknown mod state the missing counts are ignored, so a ready
    // member lacking three of each still reads "Connected".
    struct StatusCase {
        int host, known, ready, mods, files;
        bool spectator;
        const char *text;
        bool warn;
    } statuses[] = {
        {1, 0, 0, 0, 0, false, "Host", false},      {0, 0, 0, 0, 0, true, "Watching", false},
        {0, 0, 1, 3, 3, false, "Connected", false}, {0, 0, 0, 0, 0, false, "Not ready", true},
        {0, 1, 1, 1, 1, false, "Needs mods", true}, {0, 1, 1, 0, 2, false, "Needs files", true},
    };
    for (const StatusCase &c : statuses) {
        LodrenLauncherCNetplayMember m{};
        m.is_host = c.host;
        m.mod_state_known = c.known;
        m.ready = c.ready;
        m.missing_mods = c.mods;
        m.missing_files = c.files;
        // The flag starts as the opposite of the expected value, so the check passes only if the
        // function really writes it in every case.
        bool warn = !c.warn;
        EXPECT_STREQ(lobby_member_status(m, c.spectator, &warn), c.text);
        EXPECT_EQ(warn, c.warn) << c.text;
    }
}

namespace files {
// The feature name picks the behaviour. "bare" has no files, "refused" has two that cannot be
// read, and the others have two of which just the first is required, except "both", where the
// second is required as well.
int32_t count(void *, const char *, const char *feature) { return std::string(feature) == "bare" ? 0 : 2; }
int32_t get(void *, const char *, const char *feature, int32_t i, LodrenLauncherCModResource *r) {
    if (std::string(feature) == "refused") return 0;
    r->required = i == 0 || std::string(feature) == "both";
    std::snprintf(r->label, sizeof r->label, "%s", i == 0 ? "Music disc" : "Voice pack");
    return 1;
}
}  // namespace files

// Labels come from the required files only, and a label already listed is not repeated. A feature
// that yields no label falls back to its own id, as "bare" and "refused" show. Empty pieces and
// pieces without a slash are skipped, so ";pkg/bare;;noslash" leaves just "bare".
TEST(LobbyFiles, LabelsOfTheFilesAMemberNeeds) {
    LodrenLauncherCModProvider mods{};
    mods.feature_resource_count = files::count;
    mods.feature_resource_get = files::get;
    auto m = std::make_unique<LauncherModel>();
    m->mod_provider = &mods;
    struct Case {
        const char *list, *labels;
    } cases[] = {
        {"", ""},
        {"pkg/music", "Music disc"},
        {"pkg/music;other/music2", "Music disc"},  // one label from two features
        {"pkg/both", "Music disc, Voice pack"},
        {";pkg/bare;;noslash", "bare"},
        {"pkg/refused", "refused"},
        {"pkg/a/b", "Music disc"},  // split at the first "/"
    };
    for (const Case &c : cases) EXPECT_EQ(lobby_files_labels(m.get(), c.list), c.labels) << c.list;
    // Without a mod table there is nobody to ask for labels, so the feature id after the slash
    // stands in for them.
    m->mod_provider = nullptr;
    EXPECT_EQ(lobby_files_labels(m.get(), "pkg/music"), "music");
}

// The result has three values: -1 when the system has no such card, 0 for no usable card and 1 for
// a card. A chosen file counts as a card until it has been inspected, and after that only if it
// was found formatted.
TEST(LobbyCards, LocalCardAndPlayerTwosButton) {
    auto m = std::make_unique<LauncherModel>();
    EXPECT_EQ(np_local_memcard_has_card(m.get()), -1);  // not a PS1 game
    m->system = &kSystemProfilePsx;
    EXPECT_EQ(np_local_memcard_has_card(m.get()), 0);  // slot 1 off
    m->settings.memcard_enabled[0] = 1;
    EXPECT_EQ(np_local_memcard_has_card(m.get()), 1);  // the default card
    std::snprintf(m->settings.memcard_path[0], sizeof m->settings.memcard_path[0], "%s", "/cards/a.mcd");
    EXPECT_EQ(np_local_memcard_has_card(m.get()), 1);  // not inspected yet
    m->memcard_inspected[0] = 1;
    EXPECT_EQ(np_local_memcard_has_card(m.get()), 0);
    m->memcard_formatted[0] = 1;
    EXPECT_EQ(np_local_memcard_has_card(m.get()), 1);

    // The card is on when the member can bring one, offers it and the host allows it. In these
    // rows the button reacts for the member it belongs to, and for the host once a card is
    // offered. The host cannot make an offer on the member's behalf, so the rows without one are
    // not clickable for the host.
    struct Case {
        int local, can, has, offers;
        bool allowed, host, on, clickable;
        const char *tip;
    } cases[] = {
        {0, 1, 1, 1, true, true, true, true, "P2's memory card is in: Gil brings"},
        {1, 1, 1, 1, true, false, true, true, "P2's memory card is in: Gil brings"},
        {0, 1, 1, 1, true, false, true, false, "P2's memory card is in: Gil brings"},
        {0, 0, 1, 1, true, true, false, true, "Gil's launcher cannot bring a memory card (older build)."},
        {0, 0, 1, 1, false, true, false, true, "Gil's launcher cannot bring a memory card (older build)."},
        {1, 1, 1, 0, true, false, false, true, "Bring your memory card"},
        {0, 1, 1, 0, true, true, false, false, "Gil has a memory card but has not offered it. Only Gil can turn"},
        {1, 1, 0, 0, true, false, false, true, "No memory card enabled in your slot 1."},
        {0, 1, 0, 0, true, true, false, false, "Gil has no slot-1 memory card to bring."},
        {0, 1, 1, 1, false, true, false, true, "Guest memory cards are turned off by the host"},
    };
    for (const Case &c : cases) {
        LodrenLauncherCNetplayMember p{};
        std::snprintf(p.name, sizeof p.name, "%s", "Gil");
        p.is_local = c.local;
        p.can_bring_card = c.can;
        p.has_slot1_card = c.has;
        p.offers_card = c.offers;
        const LobbyP2Card card = lobby_p2_card(p, c.allowed, c.host);
        EXPECT_EQ(card.on, c.on) << c.tip;
        EXPECT_EQ(card.clickable, c.clickable) << c.tip;
        EXPECT_EQ(card.tooltip.rfind(c.tip, 0), 0u) << card.tooltip;
    }
    // The tooltip's last line depends on who looks. The host gets an instruction to turn the card
    // off or to allow it, while a viewer who is neither the host nor the card's owner gets no
    // "Click" line.
    LodrenLauncherCNetplayMember p{};
    p.can_bring_card = p.has_slot1_card = p.offers_card = 1;
    EXPECT_NE(lobby_p2_card(p, true, true).tooltip.find("\nClick to turn it off."), std::string::npos);
    EXPECT_EQ(lobby_p2_card(p, true, false).tooltip.find("Click"), std::string::npos);
    EXPECT_NE(lobby_p2_card(p, false, true).tooltip.find("\nClick to allow P2's card."), std::string::npos);
}

// The footer strip in a windowless ImGui frame against the scripted room.
class LobbyFooter : public testing::Test {
protected:
    void SetUp() override {
        theme = launcher_theme_by_name("psx");
        // g_th points at the fixture's own theme, so the theme is a member that lasts for the
        // whole test. It is filled before the context is created because the context takes it as
        // input.
        g_th = &theme;
        imgui_headless_context(1100, 700, &theme);
        // ImGui reports the items it lays out to its test hooks only while this is on. The helpers
        // below find buttons by label and rectangle among the recorded items.
        ImGui::GetCurrentContext()->TestEngineHookItems = true;
        m = std::make_unique<LauncherModel>();
        launcher_model_init(m.get(), nullptr, nullptr, nullptr);
        m->netplay_available = 1;
        m->netplay_callbacks = &room.table;
        m->view = 7;
        room.table.leave_lobby = [](void *u, int32_t reason) { Room::of(u).note("leave:" + std::to_string(reason)); };
        room.capacity = 2;
        room.add(0, "Hana").is_host = 1;
        room.members[0].is_local = 1;
        room.host = 1;
    }
    // The recorded items are global and would outlast this test, so they are cleared. Otherwise
    // the next test could find a rectangle from a frame that is gone.
    void TearDown() override {
        ImGui::DestroyContext();
        launcher_ui_items_clear();
    }
    // Sets the fields that make the local copy count as launchable. They belong together:
    // media_selected alone is not enough, since a size text of "--" marks a file that could not be
    // read, as the Game ROM dialog test shows.
    void playable() {
        m->media_selected = 1;
        std::snprintf(m->media_path, sizeof m->media_path, "%s", "/games/game.cue");
        std::snprintf(m->media_size_text, sizeof m->media_size_text, "%s", "650 MB");
        m->disc_verdict = 1;
    }
    // Draws one frame and returns its text, which the tests search. With body set it draws the
    // complete room, otherwise just the footer strip at the cursor. Dialogs often need two frames,
    // one to open or be placed and one to show, so many tests call this twice.
    std::string frame() {
        return imgui_headless_frame("lobby", ImVec2(1100, 700), [&] {
            const ImVec2 p = ImGui::GetCursorScreenPos();
            if (body)
                draw_lobby(m.get(), theme);
            else
                draw_lobby_footer(m.get(), theme, p, p.y, 1000);
        });
    }
    // The first frame gives the item a rectangle to aim at, and the second lets ImGui notice the
    // mouse over it. Tooltips wait for a hover delay, so the timer is pushed to 10 seconds instead
    // of drawing frames until it runs out. The text returned is that of the third frame.
    std::string hover(const char *label) {
        frame();
        const LauncherUiItem *it = launcher_ui_item(label);
        EXPECT_NE(it, nullptr) << label;
        // EXPECT_NE does not stop the function, so a missing item has to return here before its
        // rectangle is read.
        if (!it) return {};
        ImGui::GetIO().AddMousePosEvent((it->min.x + it->max.x) / 2, (it->min.y + it->max.y) / 2);
        frame();
        ImGui::GetCurrentContext()->HoverItemDelayTimer = 10.0f;
        return frame();
    }
    void click(const char *label) {
        frame();
        const LauncherUiItem *it = launcher_ui_item(label);
        ASSERT_NE(it, nullptr) << label;
        imgui_click_rect(it->min, it->max, [&] { frame(); });
        // The mouse is parked in the corner, so no tooltip or highlight from this item shows in
        // the frames that follow. A failed ASSERT above leaves only this helper, and the calling
        // test goes on.
        ImGui::GetIO().AddMousePosEvent(1, 1);
    }
    // The n-th recorded item with that label.
    const LauncherUiItem *nth(const char *label, int n) {
        // The count goes down only when the label matches, because the second half of the
        // condition is not evaluated otherwise. n starts at 0, so 1 means the second match. The
        // pointer refers to the recorded list and should be copied before another frame is drawn.
        for (const LauncherUiItem &it : launcher_ui_items())
            if (it.label == label && n-- == 0) return &it;
        return nullptr;
    }
    // Presses on one item, moves in steps onto another and releases there.
    void drag(const LauncherUiItem from, const LauncherUiItem to) {
        // Both items are taken by value because every frame records its items again. Each mouse
        // event gets its own frame, so ImGui sees the press, the movement and the release as
        // separate steps. It starts a drag only after the held mouse has moved some distance,
        // hence the four small moves.
        ImGuiIO &io = ImGui::GetIO();
        const ImVec2 a((from.min.x + from.max.x) / 2, (from.min.y + from.max.y) / 2);
        // Only the height of the target matters: the release point is 40 pixels to the right of
        // the press, at the middle of the target's row.
        const ImVec2 b(a.x + 40, (to.min.y + to.max.y) / 2);
        io.AddMousePosEvent(a.x, a.y);
        frame();
        io.AddMouseButtonEvent(0, true);
        frame();
        for (int i = 1; i <= 4; ++i) {
            io.AddMousePosEvent(a.x + (b.x - a.x) * float(i) / 4, a.y + (b.y - a.y) * float(i) / 4);
            frame();
        }
        io.AddMouseButtonEvent(0, false);
        frame();
        io.AddMousePosEvent(1, 1);
        frame();
    }
    LauncherTheme theme{};
    // The model holds a pointer to room.table. Members are destroyed in reverse order, so with
    // room declared before m the model goes first.
    Room room;
    std::unique_ptr<LauncherModel> m;
    // Selects what frame draws. Tests switch it within one test to click a footer button without
    // the room and its dialogs around it.
    bool body = false;
};

// The room body in a 1100-pixel frame: host Hana (local) in P1, with her
// copy of the game chosen.
class LobbyRoom : public LobbyFooter {
protected:
    void SetUp() override {
        // The base sets up the context, the model and the host in slot 0. The members added here
        // get index 1 for the guest in P2 and index 2 for the spectator, and the tests below use
        // those indexes.
        LobbyFooter::SetUp();
        body = true;
        room.table.in_lobby = [](void *) { return int32_t(1); };
        room.capacity = 3;
        room.add(1, "Gil{%s}%n").latency_ms = 42;  // peer text is shown as it is
        room.add(8, "Watt").is_spectator = 1;
        room.spectators_on = 1;
        room.spectator_capacity = 2;
        room.spectator_base = 8;
        playable();  // else Game ROM needed covers the room
    }
};

TEST_F(LobbyRoom, SeatsAndSpectatorsAreReadBack) {
    const std::string text = frame();
    // The spectator is not part of "2 / 3 seated", which counts player seats only. An empty player
    // seat reads "Open slot" and an empty spectator seat "Open seat". The guest's name holds
    // format characters and has to come through unchanged.
    for (const char *part : {"PLAYERS", "2 / 3 seated", "Hana", "Gil{%s}%n", "42 ms", "Open slot", "Spectators",
                             "Watt", "Watching", "Open seat", "Host", "Not ready",
                             "Drag a row to move a player; drag between the tables"})
        EXPECT_NE(text.find(part), std::string::npos) << part;
    room.table.in_lobby = [](void *) { return int32_t(0); };
    EXPECT_NE(frame().find("Leaving lobby…"), std::string::npos);
}

TEST_F(LobbyRoom, HostDragsAGuestToAnOpenSeatAndRefusalsShow) {
    frame();
    // Handle 1 is the second one drawn, the guest's in P2, and drop row 2 is the open seat P3.
    // Both items are copied below because drag draws more frames.
    const LauncherUiItem *handle = nth("##member_drag_handle", 1);
    const LauncherUiItem *target = nth("##member_row_drop", 2);
    ASSERT_TRUE(handle && target);
    const LauncherUiItem from = *handle, to = *target;
    drag(from, to);
    EXPECT_EQ(room.joined(), "move_member:1>2");
    room.calls.clear();
    // The scripted table never moves anybody, so the guest is still in slot 1 and the same drag
    // can be repeated, this time with a refusal.
    room.move_result = 1;
    drag(from, to);
    EXPECT_EQ(room.joined(), "move_member:1>2");
    EXPECT_NE(frame().find("Could not move Gil{%s}%n to P3."), std::string::npos);
    room.calls.clear();
    drag(from, from);  // onto its own row
    EXPECT_EQ(room.joined(), "");
}

TEST_F(LobbyRoom, PlayerTwoOffersTheirCardAndTheHostAllowsIt) {
    // The lambdas cannot capture, so the value they read has to be static. A static keeps its
    // value when the test is run again, which is why it is set once more on the next line.
    static int allowed = 1;
    allowed = 1;
    m->system = &kSystemProfilePsx;
    room.table.set_memcard_offer = [](void *u, int32_t has, int32_t offer) {
        Room::of(u).note("offer:" + std::to_string(has) + "," + std::to_string(offer));
    };
    room.table.guest_memcards_allowed = [](void *) { return int32_t(allowed); };
    room.table.set_guest_memcards_allowed = [](void *u, int32_t a) { Room::of(u).note("allow:" + std::to_string(a)); };
    room.members[1].can_bring_card = room.members[1].has_slot1_card = room.members[1].offers_card = 1;
    m->settings.memcard_enabled[0] = 0;
    const std::string text = frame();
    EXPECT_NE(text.find("P2 (Gil{%s}%n) brings their memory card"), std::string::npos) << text;
    // The card button is filled in the heading colour at 35 % alpha.
    ImVec4 fill(theme.accent_alt[0], theme.accent_alt[1], theme.accent_alt[2], theme.accent_alt[3] * 0.35f);
    // ImGui multiplies its colours by the style's overall alpha when drawing, so the expected
    // colour needs the same step before it is packed to 32 bits for the comparison.
    fill.w *= ImGui::GetStyle().Alpha;
    const ImU32 lit = ImGui::ColorConvertFloat4ToU32(fill);
    // A filled rectangle has at least four vertices of its colour, so finding four of the packed
    // value in the draw lists shows that the button is lit. The text alone could not tell.
    int lit_vertices = 0;
    for (const ImDrawList *list : ImGui::GetDrawData()->CmdLists)
        for (const ImDrawVert &v : list->VtxBuffer) lit_vertices += v.col == lit;
    EXPECT_GE(lit_vertices, 4);
    // The first number is 0 because slot 1 was switched off above. The -1 is what a frame without
    // a click sends; a click by the card's owner sends 0 or an offer in that place.
    EXPECT_EQ(room.calls.back(), "offer:0,-1");  // the host's own slot 1 is off
    room.calls.clear();
    click("##p2_memcard");
    bool allow_sent = false;
    // The whole list is searched because drawing frames also notes card offers, so the wanted call
    // need not be the last one.
    for (const std::string &c : room.calls) allow_sent = allow_sent || c == "allow:0";
    EXPECT_TRUE(allow_sent) << room.joined();

    // The guest's own view: a click takes the offer back.
    room.host = 0;
    room.members[0].is_local = 0;
    room.members[1].is_local = 1;
    room.calls.clear();
    click("##p2_memcard");
    bool offer_sent = false;
    for (const std::string &c : room.calls) offer_sent = offer_sent || c == "offer:0,0";
    EXPECT_TRUE(offer_sent) << room.joined();
}

TEST_F(LobbyRoom, KeepMySeatDeclinesFurtherRequestsQuietly) {
    static int requests = 0;
    requests = 1;
    // One request is handed out and then used up, so the room sees it in a single frame and must
    // remember it to keep the dialog open. Slot 1 is shown to the user as P2.
    room.table.incoming_swap = [](void *, char *name, int32_t size, int32_t *slot) -> int32_t {
        if (!requests) return 0;
        --requests;
        std::snprintf(name, std::size_t(size), "%s", "Gil");
        *slot = 1;
        return 1;
    };
    room.table.answer_swap = [](void *u, int32_t a) { Room::of(u).note("answer_swap:" + std::to_string(a)); };
    // The dialog opens in the first frame, and the text is read from the second.
    frame();
    const std::string shown = frame();
    EXPECT_NE(shown.find("Gil wants to swap seats with you."), std::string::npos);
    EXPECT_NE(shown.find("They are in P2; you would move there."), std::string::npos);
    frame();
    const LauncherUiItem *keep = launcher_ui_item("Keep my seat");
    ASSERT_NE(keep, nullptr);
    imgui_click_rect(keep->min, keep->max, [&] { frame(); });
    EXPECT_EQ(room.joined(), "answer_swap:0");
    // A second request arrives right after the refusal. It must be answered with 0 at once,
    // without the dialog, so the joined calls now hold two answers and the text only mentions the
    // waiting time.
    requests = 1;
    const std::string after = frame();
    EXPECT_EQ(room.joined(), "answer_swap:0 answer_swap:0");
    EXPECT_NE(after.find("Declining seat requests for another 30 s."), std::string::npos);
    EXPECT_EQ(after.find("wants to swap seats"), std::string::npos);
}

// Each step removes the blocker that was just shown, so the next reason in the list appears. The
// guest's mod state is unknown here, so the ready flag alone decides whether they hold up the
// start.
TEST_F(LobbyFooter, PlayStaysDisabledWithItsReasonUntilTheGuestIsReady) {
    EXPECT_NE(hover("##lobby_play").find("Waiting for another player to join"), std::string::npos);
    EXPECT_TRUE(launcher_ui_item("##lobby_play")->disabled);
    room.add(1, "Gil");
    EXPECT_NE(hover("##lobby_play").find("Select your copy of the game first"), std::string::npos);
    playable();
    EXPECT_NE(hover("##lobby_play").find("Waiting for every player to be ready"), std::string::npos);
    room.members[1].ready = 1;
    frame();
    ASSERT_FALSE(launcher_ui_item("##lobby_play")->disabled);
    click("##lobby_play");
    EXPECT_NE(room.joined().find("start_match"), std::string::npos);
    EXPECT_STREQ(m->np_status, "Starting match…");
}

TEST_F(LobbyFooter, GuestWaitsForTheHostAndLeavingReturnsToTheBrowser) {
    room.host = 0;
    room.members[0].is_local = 0;
    room.add(1, "Gil").is_local = 1;
    EXPECT_EQ(frame().find("Waiting for the host to start"), std::string::npos);  // no copy chosen yet
    playable();
    EXPECT_NE(frame().find("Waiting for the host to start…"), std::string::npos);
    // A guest gets no Play item at all, not a disabled one.
    EXPECT_EQ(launcher_ui_item("##lobby_play"), nullptr);
    m->np_in_lan_lobby = 1;
    m->netplay_room_max_players = 4;
    // Leaving does more than call the table: the view goes back from 7 to 3, and both the
    // direct-room flag and the remembered room size are cleared. Without that the next room could
    // start with this room's size.
    click("Leave Lobby");
    EXPECT_EQ(room.joined(), "leave:0");
    EXPECT_EQ(m->view, 3);
    EXPECT_EQ(m->np_in_lan_lobby, 0);
    EXPECT_EQ(m->netplay_room_max_players, 0);
}

// A mod table of features with their files, as the lobby asks it.
struct Mods {
    // Keeps a feature's record next to its files. The table hands out the two through separate
    // slots, and the file slots look the feature up by package and id.
    struct Feature {
        LodrenLauncherCModFeature record;
        std::vector<LodrenLauncherCModResource> files;
    };
    std::vector<Feature> features;
    std::vector<std::string> calls;
    // Makes feature_enable fail. The attempt is still added to calls, but the feature's enabled
    // state stays as it was.
    bool refuse = false;
    LodrenLauncherCModProvider table{};

    static Mods &of(void *u) { return *static_cast<Mods *>(u); }
    Mods() {
        // As with Room, the table finds its owner through this pointer, so a Mods object must stay
        // where it was built.
        table.user_data = this;
        table.feature_count = [](void *u) { return int32_t(of(u).features.size()); };
        table.feature_get = [](void *u, int32_t i, LodrenLauncherCModFeature *out) -> int32_t {
            if (i < 0 || std::size_t(i) >= of(u).features.size()) return 0;
            *out = of(u).features[std::size_t(i)].record;
            return 1;
        };
        table.feature_enable = [](void *u, const char *package, const char *id, int32_t on) -> int32_t {
            Mods &mods = of(u);
            mods.calls.push_back(std::string("enable ") + package + "/" + id + (on ? " on" : " off"));
            if (mods.refuse) return 0;
            if (Feature *f = mods.find(package, id)) f->record.enabled = on;
            return 1;
        };
        table.error = [](void *) { return "the table said no"; };
        table.feature_resource_count = [](void *u, const char *package, const char *id) {
            const Feature *f = of(u).find(package, id);
            return int32_t(f ? f->files.size() : 0);
        };
        table.feature_resource_get = [](void *u, const char *package, const char *id, int32_t i,
                                        LodrenLauncherCModResource *out) -> int32_t {
            const Feature *f = of(u).find(package, id);
            if (!f || i < 0 || std::size_t(i) >= f->files.size()) return 0;
            *out = f->files[std::size_t(i)];
            return 1;
        };
        // Choosing a file is only noted. The file's ready flag does not change, so it still counts
        // as missing afterwards.
        table.feature_resource_set_path = [](void *u, const char *, const char *, const char *resource,
                                             const char *path) -> int32_t {
            of(u).calls.push_back(std::string("path ") + resource + "=" + path);
            return 1;
        };
    }
    // Returns the first feature for which both the package and the id match, or null. The file
    // slots turn null into no files, so an unknown feature looks like one that needs nothing. The
    // pointer is valid only until the next add.
    Feature *find(const char *package, const char *id) {
        for (Feature &f : features)
            if (std::string(f.record.package_id) == package && std::string(f.record.id) == id) return &f;
        return nullptr;
    }
    Feature &add(const char *package, const char *id, const char *title, bool enabled = false) {
        Feature f{};
        std::snprintf(f.record.package_id, sizeof f.record.package_id, "%s", package);
        std::snprintf(f.record.id, sizeof f.record.id, "%s", id);
        std::snprintf(f.record.title, sizeof f.record.title, "%s", title);
        f.record.enabled = enabled;
        features.push_back(f);
        return features.back();
    }
    // Builds a file record. A file is missing only when it is required and not ready, so the two
    // flags together decide how a test's file counts.
    static LodrenLauncherCModResource file(const char *id, const char *label, bool required, bool ready = false) {
        LodrenLauncherCModResource r{};
        std::snprintf(r.id, sizeof r.id, "%s", id);
        std::snprintf(r.label, sizeof r.label, "%s", label);
        r.required = required;
        r.ready = ready;
        return r;
    }
};

// The files are found by going through the plan: each installed entry, then each id in its
// comma-separated list, then that feature's files. The order follows the list and not the mod
// table, so ",voice,,music," gives the voice file first. Two features that need the same label
// give one entry.
TEST(LobbyFiles, MissingFilesOfThePlansInstalledEntries) {
    struct Case {
        const char *what;
        bool installed;
        const char *features;
        std::vector<std::string> labels;
    } cases[] = {
        {"not installed: its files are not checked yet", false, "music", {}},
        {"one missing file", true, "music", {"Music disc"}},
        {"two features needing one label give one file", true, "music,music2", {"Music disc"}},
        {"ready, optional and refused files are not missing", true, "done,optional,unknown", {}},
        {"empty pieces are skipped", true, ",voice,,music,", {"Voice pack", "Music disc"}},
    };
    for (const Case &c : cases) {
        Mods mods;
        mods.add("pkg", "music", "Music").files = {Mods::file("disc", "Music disc", true)};
        mods.add("pkg", "music2", "Music 2").files = {Mods::file("disc2", "Music disc", true)};
        mods.add("pkg", "voice", "Voice").files = {Mods::file("voice", "Voice pack", true)};
        mods.add("pkg", "done", "Done").files = {Mods::file("a", "Ready file", true, true)};
        mods.add("pkg", "optional", "Optional").files = {Mods::file("b", "Extra file", false)};
        auto m = std::make_unique<LauncherModel>();
        m->mod_provider = &mods.table;
        Room r;
        r.with_plan();
        r.add_plan("pkg", "Big Pack", c.installed, c.features);
        const std::vector<LobbyMissingFile> missing = lobby_local_missing_files(m.get(), &r.table);
        std::vector<std::string> labels;
        for (const LobbyMissingFile &f : missing) labels.emplace_back(f.resource.label);
        EXPECT_EQ(labels, c.labels) << c.what;
        // The snapshot's count comes from the same rules as the list, so both have to agree for
        // each case.
        EXPECT_EQ(snap(m.get(), r).local_missing_files, int(c.labels.size())) << c.what;
        if (!missing.empty()) {
            EXPECT_EQ(missing[0].package_id, "pkg");
            EXPECT_EQ(missing[0].plan_title, "Big Pack");
        }
    }
    // Without the plan slots or the table's file slots nothing is missing.
    Mods mods;
    mods.add("pkg", "music", "Music").files = {Mods::file("disc", "Music disc", true)};
    auto m = std::make_unique<LauncherModel>();
    m->mod_provider = &mods.table;
    Room r;
    // The plan has an entry, but the table's plan slots are still null, so the entry cannot be
    // seen. with_plan makes it visible, and the same call then finds one file.
    r.add_plan("pkg", "Big Pack", true, "music");
    EXPECT_TRUE(lobby_local_missing_files(m.get(), &r.table).empty());
    r.with_plan();
    EXPECT_EQ(lobby_local_missing_files(m.get(), &r.table).size(), 1u);
    mods.table.feature_resource_get = nullptr;
    EXPECT_TRUE(lobby_local_missing_files(m.get(), &r.table).empty());
}

TEST(LobbySettings, RoomAddressSplitsAtTheLastColon) {
    struct Case {
        const char *address, *host, *port;
    } cases[] = {
        {"192.168.1.4:7790", "192.168.1.4", "7790"},
        {"192.168.1.4", "192.168.1.4", "7777"},
        {"", "", "7777"},
        {"fe80::1:7001", "fe80::1", "7001"},
    };
    // Text without a colon is taken whole as the host, and the port becomes 7777. Splitting at the
    // last colon keeps the colons inside a host such as "fe80::1".
    for (const Case &c : cases) {
        std::string host, port;
        lobby_split_room_address(c.address, &host, &port);
        EXPECT_EQ(host, c.host) << c.address;
        EXPECT_EQ(port, c.port) << c.address;
    }
}

// Picker titles asked for; every pick is cancelled.
std::vector<std::string> g_picker_titles;
// Takes the place of the system's file dialog: it records the title and answers at once, before
// returning, so no test has to wait for a window. In SDL a list whose first entry is null means
// that the user cancelled.
void record_picker(SDL_FileDialogType, SDL_DialogFileCallback done, void *userdata, const char *title,
                   const SDL_DialogFileFilter *, int, const char *) {
    g_picker_titles.emplace_back(title ? title : "");
    const char *none[] = {nullptr};
    done(userdata, none, 0);
}
void no_warning(const char *, const char *) {}

// The room's dialogs over a table with a mod plan and a mod table.
class LobbyDialogs : public LobbyRoom {
protected:
    void SetUp() override {
        LobbyRoom::SetUp();
        // The launcher gets a pointer to this pair and uses it after SetUp has returned, so it has
        // to be static.
        static const LauncherFileDialogs dialogs{record_picker, no_warning};
        g_picker_titles.clear();
        launcher_files_set_dialogs(&dialogs);
        room.with_plan();
    }
    void TearDown() override {
        // The replacement is taken out before the base class destroys the ImGui context, in the
        // reverse order of SetUp.
        launcher_files_set_dialogs(nullptr);
        LobbyRoom::TearDown();
    }
    // Turns the fixture's room into the guest's view: the table no longer answers as host, and the
    // local mark moves from member 0 to member 1.
    void as_guest() {
        room.host = 0;
        room.members[0].is_local = 0;
        room.members[1].is_local = 1;
    }
    bool shows(const std::string &text, const char *part) { return text.find(part) != std::string::npos; }
    Mods mods;
};

TEST_F(LobbyDialogs, RoomPanelOfADirectOrAServerRoom) {
    static int public_calls = 0;
    static const char *public_answer = nullptr;
    public_calls = 0;
    // Counts how often it is asked. A null answer reports failure and an empty one reports success
    // with no text; the cases expect "Unavailable" for both.
    room.table.public_address = [](void *, char *out, int32_t size) -> int32_t {
        ++public_calls;
        if (!public_answer) return 0;
        std::snprintf(out, std::size_t(size), "%s", public_answer);
        return 1;
    };
    struct Case {
        const char *what;
        bool direct;
        const char *address, *public_ip, *server, *relay;
        std::vector<const char *> parts;
    } cases[] = {
        {"direct room without a port", true, "192.168.1.4", "203.0.113.9", nullptr, nullptr,
         {"LAN IP Address", "{ 192.168.1.4 }", "{ 7777 }", "Public IP Address", "{ 203.0.113.9 }"}},
        {"direct room with a port", true, "10.0.0.2:7790", "", nullptr, nullptr, {"{ 10.0.0.2 }", "{ 7790 }", "{ Unavailable }"}},
        {"direct room, no address", true, "", nullptr, nullptr, nullptr, {"{ 7777 }", "{ Unavailable }"}},
        {"server room", false, "", nullptr, "lobby.example:9000", "relay eu-1 (UDP)",
         {"Lobby Server", "{ lobby.example:9000 }", "Match Relay", "relay eu-1 (UDP)"}},
        {"server room without a name", false, "", nullptr, "", nullptr, {"{ lobby server }"}},
    };
    static const char *server = nullptr, *relay = nullptr;
    room.table.lobby_server = [](void *) { return server; };
    room.table.relay_info = [](void *, char *out, int32_t size) -> int32_t {
        if (!relay) return 0;
        std::snprintf(out, std::size_t(size), "%s", relay);
        return 1;
    };
    for (const Case &c : cases) {
        public_calls = 0;
        public_answer = c.public_ip;
        server = c.server;
        relay = c.relay;
        // The model remembers that the address was already asked for. Resetting the flag lets each
        // case ask again, and since two frames are drawn, a count of 1 shows that the flag works
        // within a case.
        m->np_public_address_fetched = 0;
        m->np_lobby_text[0] = '\0';
        m->np_in_lan_lobby = c.direct;
        std::snprintf(m->np_lan_lobby_address, sizeof m->np_lan_lobby_address, "%s", c.address);
        m->np_lobby_settings_open = 1;
        frame();
        const std::string text = frame();
        for (const char *part : c.parts) EXPECT_TRUE(shows(text, part)) << c.what << ": " << part << "\n" << text;
        EXPECT_EQ(public_calls, c.direct ? 1 : 0) << c.what << ": asked once per run";
        EXPECT_EQ(shows(text, "Match Relay"), c.relay != nullptr) << c.what;
    }
}

TEST_F(LobbyDialogs, HostReadsTheRoomOncePerOpeningAGuestEveryFrame) {
    static int delay = 30, prediction = 1;
    room.table.input_delay = [](void *) { return int32_t(delay); };
    room.table.input_prediction = [](void *) { return int32_t(prediction); };
    room.table.rollback_enabled = [](void *) { return int32_t(0); };
    delay = 30;
    prediction = 1;
    // This flag tells whether the dialog has already copied the room's values. Clearing it makes
    // the next opening read them, whatever an earlier test left behind.
    g_lobby_settings_synced = false;
    body = false;
    click("Settings");
    EXPECT_EQ(m->np_lobby_settings_open, 1);
    body = true;
    frame();
    // The room answers 30 and 1, outside both ranges, so the model must end up with 20 and 2
    // rather than the raw numbers.
    EXPECT_EQ(m->np_input_delay, 20);  // kept within 2..20 and 2..16
    EXPECT_EQ(m->np_input_prediction, 2);
    EXPECT_EQ(m->np_rollback, 0);
    delay = 12;
    frame();
    EXPECT_EQ(m->np_input_delay, 20) << "the host's dialog read the room once";
    body = false;
    click("Settings");
    body = true;
    frame();
    EXPECT_EQ(m->np_input_delay, 12) << "reopening reads it again";

    as_guest();
    delay = 9;
    frame();
    EXPECT_EQ(m->np_input_delay, 9);
    delay = 7;
    const std::string text = frame();
    EXPECT_EQ(m->np_input_delay, 7) << "a guest follows every frame";
    EXPECT_TRUE(shows(text, "(set by the host)"));
    // A guest can read these controls but not change them. Close has to stay usable, or the guest
    // could not leave the dialog.
    for (const char *id : {"##manual_input_delay", "##manual_input_prediction", "##lobby_input_delay"}) {
        const LauncherUiItem *it = launcher_ui_item(id);
        ASSERT_NE(it, nullptr) << id;
        EXPECT_TRUE(it->disabled) << id;
    }
    EXPECT_FALSE(launcher_ui_item("Close")->disabled);
}

TEST_F(LobbyDialogs, DelayFieldClampsAndSendsWhenEditingEnds) {
    room.table.set_input_delay = [](void *u, int32_t f) { Room::of(u).note("delay:" + std::to_string(f)); };
    // The field accepts input only with manual delay on. With automatic delay it is locked, as the
    // end of this test checks.
    m->np_manual_delay = 1;
    m->np_lobby_settings_open = 1;
    g_lobby_settings_synced = true;  // keep the model's values
    struct Case {
        const char *typed;
        int stored;
    } cases[] = {{"25", 20}, {"1", 2}, {"0", 2}, {"12", 12}, {"20", 20}};
    ImGuiIO &io = ImGui::GetIO();
    for (const Case &c : cases) {
        // Each case starts from 6, which none of them ends with, so a stored value must come from
        // the typed text.
        m->np_input_delay = 6;
        frame();
        frame();
        const LauncherUiItem *field = launcher_ui_item("##lobby_input_delay");
        ASSERT_NE(field, nullptr);
        ASSERT_FALSE(field->disabled);
        // Clicks 20 pixels in from the left edge to put the cursor in the text. Ctrl+A then
        // selects the old number, so the typed digits replace it and are not added to it.
        const ImVec2 at(field->min.x + 20, (field->min.y + field->max.y) / 2);
        imgui_click_rect(at, at, [&] { frame(); });
        io.AddKeyEvent(ImGuiMod_Ctrl, true);
        io.AddKeyEvent(ImGuiKey_A, true);
        frame();
        io.AddKeyEvent(ImGuiKey_A, false);
        io.AddKeyEvent(ImGuiMod_Ctrl, false);
        frame();
        io.AddInputCharactersUTF8(c.typed);
        frame();
        // Cleared right before Enter, so the value checked below must have been sent when editing
        // ended and not while typing. Typing 25 has to send 20, the same number the model keeps.
        room.calls.clear();
        io.AddKeyEvent(ImGuiKey_Enter, true);
        frame();
        io.AddKeyEvent(ImGuiKey_Enter, false);
        frame();
        EXPECT_EQ(m->np_input_delay, c.stored) << c.typed;
        ASSERT_FALSE(room.calls.empty()) << c.typed << ": nothing sent when editing ended";
        EXPECT_EQ(room.calls.back(), "delay:" + std::to_string(c.stored)) << c.typed;
    }
    m->np_manual_delay = 0;
    frame();
    EXPECT_TRUE(launcher_ui_item("##lobby_input_delay")->disabled) << "automatic delay locks the field";
}

TEST_F(LobbyDialogs, HelpTooltipsSayWhatTheStartComputes) {
    m->np_lobby_settings_open = 1;
    frame();  // the dialog finds its place
    // ImGui shows only the part of a label before "##", here a question mark. The lookup needs the
    // full label, which tells the two help marks apart.
    const std::string delay = hover("?##input_delay_help");
    // The text has to agree with the values lobby_auto_input_delay gives without rollback: 34 ms
    // is 2 + 3 = 5. At 0 ms the sum would be 3, so the text names the minimum of 4 separately.
    EXPECT_TRUE(shows(delay, "D = ceil(RTT_ms / 33) + 3  (4 at 0 ms, max 20)")) << delay;
    EXPECT_FALSE(shows(delay, "TURN"));
    EXPECT_FALSE(shows(delay, "33.3"));
    const std::string prediction = hover("?##input_prediction_help");
    EXPECT_TRUE(shows(prediction, "Auto (checkbox off): P = min(max(D, 2) + 4, 16).")) << prediction;
    EXPECT_FALSE(shows(prediction, "6..16"));
}

TEST_F(LobbyDialogs, FooterButtonsOfTheHostAndTheGuest) {
    body = false;
    std::string text = frame();
    EXPECT_NE(launcher_ui_item("Settings"), nullptr);
    EXPECT_EQ(launcher_ui_item("Mods"), nullptr) << "no mod table, no Mods button";
    m->mod_provider = &mods.table;
    frame();
    EXPECT_NE(launcher_ui_item("Mods"), nullptr);
    EXPECT_TRUE(shows(hover("Mods"), "Pick the mods everyone in this lobby will run"));
    click("Mods");
    EXPECT_EQ(m->np_lobby_mods_open, 1);
    // The click left the mods dialog marked as open. It is closed by hand because the checks that
    // follow are about the footer.
    m->np_lobby_mods_open = 0;

    as_guest();
    frame();
    EXPECT_NE(launcher_ui_item("Room Info"), nullptr);
    EXPECT_NE(launcher_ui_item("View Mods"), nullptr);
    EXPECT_TRUE(shows(hover("Room Info"), "Room address and the settings the host chose"));
    EXPECT_TRUE(shows(frame(), "Waiting for the host to start…"));
    EXPECT_EQ(launcher_ui_item("##lobby_select_rom"), nullptr);

    // The button to choose a file returns as soon as the copy is no longer selected. Its picker
    // title uses the model's noun, so "Disc" gives "Select Disc".
    m->media_selected = 0;  // the guest's copy is gone
    m->media_noun = "Disc";
    EXPECT_TRUE(shows(hover("##lobby_select_rom"), "The match cannot start until you select your copy of the game."));
    click("##lobby_select_rom");
    ASSERT_EQ(g_picker_titles.size(), 1u);
    EXPECT_EQ(g_picker_titles[0], "Select Disc");
}

TEST_F(LobbyDialogs, GameRomNeededUntilTheCopyIsLaunchableOrLater) {
    m->title = nullptr;
    m->media_selected = 0;
    std::string text = frame();
    text = frame();
    EXPECT_TRUE(shows(text, "Every player runs the match from their own copy of this game. Select your ROM so the "
                            "match can start."))
        << text;
    click("Select ROM…");
    ASSERT_EQ(g_picker_titles.size(), 1u);
    EXPECT_EQ(g_picker_titles[0], "Select ROM");
    // Later hides the dialog although the copy is still missing. Two things bring it back: leaving
    // the lobby, and a copy that was launchable in between and then went away.
    click("Later");
    frame();
    EXPECT_FALSE(shows(frame(), "Every player runs the match")) << "Later holds";
    body = false;
    click("Leave Lobby");
    body = true;
    frame();
    EXPECT_TRUE(shows(frame(), "Every player runs the match")) << "leaving forgets Later";
    click("Later");
    // The frame drawn while the copy is launchable is what clears the earlier Later. Taking the
    // selection away in the same frame would leave nothing to notice.
    playable();
    frame();
    m->media_selected = 0;
    frame();
    EXPECT_TRUE(shows(frame(), "Every player runs the match")) << "a launchable copy forgets Later";

    // A chosen file that is not the game is named.
    m->title = "Cart Racers";
    // A file is selected here but cannot be used, so the dialog names that file and the game
    // instead of just asking for a copy.
    m->media_selected = 1;
    std::snprintf(m->media_size_text, sizeof m->media_size_text, "%s", "--");  // could not be read
    std::snprintf(m->media_display_name, sizeof m->media_display_name, "%s", "other.cue");
    frame();
    const std::string named = frame();
    EXPECT_TRUE(shows(named, "other.cue is not a recognized copy of Cart Racers.")) << named;
}

TEST_F(LobbyDialogs, ModFilesNeededOpensForEveryNewFileAndLaterHolds) {
    m->mod_provider = &mods.table;
    // The ids "disc-a" and "disc-b" and their labels have the same length on purpose. A comparison
    // by size or count would take one file for the other, and the dialog would stay closed for the
    // new one.
    mods.add("pkg", "music", "Music").files = {Mods::file("disc-a", "Music disc", true)};
    mods.add("pkg", "voice", "Voice").files = {Mods::file("disc-b", "Voice disc", true)};
    mods.add("pkg", "long", "Long").files = {Mods::file("disc-long", "Long disc", true)};
    room.add_plan("pkg", "Big Pack", true, "music");
    const char *title = "Mods enabled for this lobby use files from your own copy of other games.";
    // Later covers the set of files missing at that moment. The same or a smaller set stays
    // closed, and a new file opens the dialog again. An empty set also forgets the earlier choice,
    // so "voice" opens it a second time after having been put off.
    struct Step {
        const char *what, *features;
        bool later_first, shown;
    } steps[] = {
        {"a missing file opens it", "music", false, true},
        {"the same set after Later stays closed", "music", true, false},
        {"another file of the same length opens it again", "voice", false, true},
        {"after Later a smaller set stays closed", "", true, false},
        {"a file again after an empty set opens it", "voice", false, true},
        {"a longer set opens it", "voice,long", true, true},
    };
    for (const Step &step : steps) {
        // Later is clicked while the previous step's files are still in the plan, so it applies to
        // that set and not to the one written just below.
        if (step.later_first) {
            frame();
            click("Later");
        }
        std::snprintf(room.plan[0].feature_ids, sizeof room.plan[0].feature_ids, "%s", step.features);
        frame();
        const std::string text = frame();
        EXPECT_EQ(shows(text, title), step.shown) << step.what << "\n" << text;
    }
    const std::string text = frame();
    EXPECT_TRUE(shows(text, "Voice disc"));
    EXPECT_TRUE(shows(text, "(Big Pack)"));
    EXPECT_TRUE(shows(text, "Not selected"));
    click("Select file");
    ASSERT_EQ(g_picker_titles.size(), 1u) << "the file's picker";

    // Lobby Mods open holds it back.
    m->np_lobby_mods_open = 1;
    EXPECT_FALSE(shows(frame(), title));
}

TEST_F(LobbyDialogs, GuestSeesThePlanWithItsDownloads) {
    m->mod_provider = &mods.table;
    m->np_lobby_mods_open = 1;
    as_guest();
    room.add_plan("pkg.a", "Alpha", true).host_runs[0] = '\0';
    std::snprintf(room.add_plan("pkg.b", "Beta", false).host_runs, 192, "%s", "Turbo\nBig heads");
    room.missing_plan = 1;
    room.can_download = 1;
    struct Case {
        const char *what;
        int state;
        bool arrow, bar;
        const char *part;
    } cases[] = {
        {"idle", -1, true, false, "not installed"},
        {"finished download shows the arrow again", 100, true, false, "not installed"},
        {"downloading", 40, false, true, "not installed"},
        {"failed", -2, true, false, "download failed"},
    };
    for (const Case &c : cases) {
        // The first entry is the installed mod and the second the missing one. The installed row
        // keeps its own arrow, so the total is 2, or 1 while the second entry shows a progress bar
        // in its place.
        room.download_state = {-1, c.state};
        frame();
        const std::string text = frame();
        int arrows = 0;
        for (const LauncherUiItem &it : launcher_ui_items()) arrows += it.label == "##get";
        EXPECT_EQ(arrows, c.arrow ? 2 : 1) << c.what;
        EXPECT_TRUE(shows(text, c.part)) << c.what << "\n" << text;
    }
    // The host's text for the second mod has two lines, and each must appear as its own "host
    // runs:" line.
    const std::string text = frame();
    for (const char *part : {"OK", "Alpha", "--", "Beta", "host runs: Turbo", "host runs: Big heads",
                             "1 mod(s) unavailable. The match cannot start until they are.",
                             "only accept mods from a host you trust."})
        EXPECT_TRUE(shows(text, part)) << part << "\n" << text;

    struct Press {
        int result;
        const char *status;
    } presses[] = {
        {-2, "Already downloading — let it finish, then get Beta."},
        {1, "Could not start the download for Beta."},
        {0, ""},
    };
    room.download_state = {-1, -1};
    // The accepted press comes last, so it also shows that a successful download clears the
    // message left by the two refused ones. A result of -2 means another download is running, and
    // the other nonzero result is a plain failure.
    for (const Press &p : presses) {
        room.download_result = p.result;
        room.calls.clear();
        frame();
        const LauncherUiItem *arrow = nth("##get", 1);
        ASSERT_NE(arrow, nullptr);
        const LauncherUiItem at = *arrow;
        imgui_click_rect(at.min, at.max, [&] { frame(); });
        EXPECT_NE(room.joined().find("download_mod:1"), std::string::npos) << room.joined();
        EXPECT_STREQ(m->mod_import_status, p.status);
        if (p.status[0]) {
            EXPECT_TRUE(shows(frame(), p.status));
        }
    }
    click("Download");
    EXPECT_NE(room.joined().find("download_all"), std::string::npos);

    room.transfer_error = "hash mismatch";
    EXPECT_TRUE(shows(frame(), "Transfer failed: hash mismatch"));
    // Without download support the arrows are still drawn but disabled, and a sentence explains
    // why.
    room.can_download = 0;  // as every table this system builds answers
    const std::string cannot = frame();
    EXPECT_TRUE(shows(cannot, "This build cannot download mods from the host yet."));
    EXPECT_TRUE(nth("##get", 1)->disabled);
    room.missing_plan = 0;
    EXPECT_TRUE(shows(frame(), "You have every mod this lobby needs."));
    click("Close");
    EXPECT_EQ(m->np_lobby_mods_open, 0);
}

TEST_F(LobbyDialogs, HostPicksTheLobbysMods) {
    m->mod_provider = &mods.table;
    m->np_lobby_mods_open = 1;
    EXPECT_TRUE(shows(frame(), "No mod features installed."));
    mods.add("pkg", "turbo", "Turbo boost").files = {Mods::file("rom", "Other game", true)};
    std::string text = frame();
    EXPECT_TRUE(shows(text, "Everyone in this lobby runs the mods you pick here."));
    EXPECT_TRUE(shows(text, "Turbo boost"));
    // Switching a feature on has three effects: the mod table is told, the room is told that the
    // mods changed, and the picker opens for the feature's required file. The picker is cancelled,
    // so the file stays missing.
    click("##en");
    EXPECT_EQ(mods.calls.at(0), "enable pkg/turbo on");
    EXPECT_NE(room.joined().find("mods_changed"), std::string::npos);
    EXPECT_EQ(g_picker_titles.size(), 1u) << "its missing file is asked for";
    // When the mod table refuses, the room must not be told of a change that did not happen. The
    // table's own error text goes to the status and is shown in the dialog.
    mods.refuse = true;
    room.calls.clear();
    click("##en");
    EXPECT_EQ(room.joined().find("mods_changed"), std::string::npos);
    EXPECT_STREQ(m->mod_import_status, "the table said no");
    EXPECT_TRUE(shows(frame(), "the table said no"));
}

TEST_F(LobbyDialogs, YourDisplayAboveTheRoom) {
    // The section appears only when the model has layouts to choose from. The names are static
    // because the model keeps just a pointer to them.
    EXPECT_FALSE(shows(frame(), "Your display"));
    static const char *const layouts[] = {"Full screen", "Split"};
    m->display_layout_names = layouts;
    m->display_layout_count = 2;
    EXPECT_TRUE(shows(frame(), "Your display"));
}

TEST_F(LobbyRoom, KickBoxesSayWhyNobodyCanBeKicked) {
    room.table.kick_member = [](void *u, int32_t slot) { Room::of(u).note("kick:" + std::to_string(slot)); };
    // A viewer who is not the host gets the same reason on every row tried, open seats included,
    // so that rule comes before the ones about the seat. For the host the reason depends on what
    // the row holds.
    struct Case {
        bool host;
        int row;  // P1 P2 P3 S1 S2
        const char *tip;
    } cases[] = {
        {true, 0, "Cannot kick the host"},    {true, 2, "Open slot"},
        {true, 4, "Open seat"},               {false, 2, "Only the host can kick"},
        {false, 4, "Only the host can kick"}, {false, 1, "Only the host can kick"},
    };
    for (const Case &c : cases) {
        room.host = c.host;
        room.members[0].is_local = c.host;
        room.members[1].is_local = !c.host;
        frame();
        frame();
        // The box lies centred in the row's last column, 4 pixels down.
        const LauncherUiItem *row = nth("##member_row_drop", c.row);
        ASSERT_NE(row, nullptr);
        ImGui::GetIO().AddMousePosEvent(row->max.x - 28, row->min.y + 21);
        frame();
        const std::string text = frame();
        EXPECT_NE(text.find(c.tip), std::string::npos) << c.tip << "\n" << text;
        ImGui::GetIO().AddMousePosEvent(1, 1);
    }
    room.host = 1;
    room.members[0].is_local = 1;
    room.members[1].is_local = 0;
    frame();
    // The first "##kick" item belongs to the guest, since the host's own row records none under
    // that label. That is why index 0 leads to a kick of slot 1.
    const LauncherUiItem gil = *nth("##kick", 0);
    imgui_click_rect(gil.min, gil.max, [&] { frame(); });
    EXPECT_EQ(room.calls.back(), "kick:1");
}

TEST_F(LobbyDialogs, ConnectionTypeMultitapAndThePredictionLock) {
    // The current type is 5, but the entries only offer the ids 3 and 7, so the combo has to show
    // that the type is not supported. The middle entry has no label, and it shares id 7 with
    // "Relay".
    static int current = 5, rollback = 1, multitap = 1;
    current = 5;
    rollback = 1;
    multitap = 1;
    room.table.connection_type_count = [](void *) { return int32_t(3); };
    room.table.connection_type_get = [](void *, int32_t i, int32_t *id) -> const char * {
        static const char *const labels[] = {"Direct", nullptr, "Relay"};
        *id = i == 0 ? 3 : 7;
        return labels[i];
    };
    room.table.connection_type = [](void *) { return int32_t(current); };
    room.table.set_connection_type = [](void *u, int32_t id) {
        current = id;
        Room::of(u).note("connection:" + std::to_string(id));
    };
    room.table.rollback_enabled = [](void *) { return int32_t(rollback); };
    room.table.multitap_analog = [](void *) { return int32_t(multitap); };
    room.table.set_multitap_analog = [](void *u, int32_t on) {
        multitap = on;
        Room::of(u).note("multitap:" + std::to_string(on));
    };
    m->system = &kSystemProfilePsx;
    m->player_count = 4;
    m->pad_mode_offered = 1;
    m->np_lobby_settings_open = 1;
    frame();
    EXPECT_TRUE(shows(frame(), "Unsupported connection type"));
    // The combo carries no label of its own: it follows the server field.
    const std::vector<LauncherUiItem> &items = launcher_ui_items();
    std::size_t at = 0;
    while (at < items.size() && items[at].label != "##lobby_server") ++at;
    ASSERT_LT(at + 1, items.size());
    // The item is copied because items refers to the live list, which is recorded again by the
    // frames the click draws.
    const LauncherUiItem combo = items[at + 1];
    imgui_click_rect(combo.min, combo.max, [&] { frame(); });
    frame();
    click("Relay");
    EXPECT_NE(room.joined().find("connection:7"), std::string::npos) << room.joined();
    EXPECT_TRUE(shows(frame(), "Relay"));

    // The model says off while the table says on. A click that sends 0 proves that the box was
    // drawn from the table's value, because starting from the model's it would have sent 1. The
    // model then takes over the new value.
    m->settings.multitap_analog = 0;
    click("Multitap analog (hack)");
    EXPECT_NE(room.joined().find("multitap:0"), std::string::npos) << "the table's value is what the box shows";
    EXPECT_EQ(m->settings.multitap_analog, 0);

    // Prediction matters only with rollback, so without it both controls are locked even when
    // manual is set. With rollback the box is free, and the number field additionally needs manual
    // to be on.
    struct Lock {
        int rollback;
        bool manual, box_enabled, field_enabled;
    } locks[] = {{0, true, false, false}, {1, false, true, false}, {1, true, true, true}};
    for (const Lock &l : locks) {
        rollback = l.rollback;
        m->np_manual_prediction = l.manual;
        g_lobby_settings_synced = false;  // read the room's rollback again
        frame();
        EXPECT_EQ(!launcher_ui_item("##manual_input_prediction")->disabled, l.box_enabled) << l.rollback << l.manual;
        EXPECT_EQ(!launcher_ui_item("##lobby_input_prediction")->disabled, l.field_enabled) << l.rollback << l.manual;
    }
}

}  // namespace launcher_lobby_test
