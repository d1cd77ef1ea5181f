/*
 * Copies the netplay callback table into plain seat arrays and counters, which the play blocker,
 * the BIOS note and the second-console check then read without calling the table again. Dropping a
 * member and starting a match go to the table directly and put refusals into the model's status
 * line. Callbacks are optional and tested for null before use. Nothing updates a snapshot in
 * place, so it has to be taken again when the room changes.
 */
#include "launcher_lobby.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "launcher_model.h"
#include "launcher_model_util.h"
#include "launcher_netplay.h"

namespace {

// An absent callback reads as 0, which the callers take as "no" or "none".
int call_or_zero(int32_t (*fn)(void *), void *user) { return fn ? fn(user) : 0; }

// Whether an occupied, non-host player seat holds up the start, and whether
// it still needs files.
void count_readiness(const LodrenLauncherCNetplayMember &m, LobbySnapshot *out) {
    const bool ready = m.ready != 0;
    // While the mod state is unknown, the missing counts mean nothing and the ready flag alone
    // decides.
    if (!m.mod_state_known) {
        out->players_not_ready += !ready;
    } else if (m.is_local || m.missing_mods > 0) {
        // Missing mods override a set ready flag. The local player's missing files are not counted
        // here, as local_missing_files covers them.
        out->players_not_ready += !(ready && m.missing_mods <= 0);
    } else if (m.missing_files > 0) {
        // A remote player who is ready but lacks files raises only this counter, so PLAY's tooltip
        // speaks of files and not of readiness.
        ++out->players_need_files;
        out->players_not_ready += !ready;
    } else {
        out->players_not_ready += !ready;
    }
}

}  // namespace

void np_lobby_snapshot(LauncherModel *model, const LodrenLauncherCNetplayCallbacks *np, LobbySnapshot *out) {
    *out = LobbySnapshot{};
    if (!np) return;
    void *u = np->user;
    out->local_is_host = call_or_zero(np->is_host, u) != 0;
    const int members = std::max(0, call_or_zero(np->member_count, u));

    const int capacity = call_or_zero(np->room_capacity, u);
    if (capacity > 1) {
        // The reported capacity is remembered in the model for frames in which the table gives
        // none. It is stored uncut, while the seats stop at the array size: a capacity of 10
        // stores 10 and shows 8.
        model->netplay_room_max_players = capacity;
        out->player_seats = std::min(capacity, 8);
    } else {
        int size = model->netplay_room_max_players;
        if (size < 1) size = launcher_model_netplay_room_max_players(model, model->np_in_lan_lobby);
        // A size of 1 or less falls back to two seats.
        out->player_seats = size > 1 ? std::min(size, 8) : 2;
    }

    if (call_or_zero(np->spectators_enabled, u)) {
        out->spectator_seats = std::clamp(call_or_zero(np->spectator_capacity, u), 0, 4);
        out->spectator_base = np->spectator_base_slot ? np->spectator_base_slot(u, 0) : 0;
        // Spectator slots count up from the base, and a base below 1 would overlap the player
        // slots, so the spectator table is dropped instead.
        if (out->spectator_base < 1) out->spectator_seats = 0;
    }

    for (int i = 0; i < members && np->member_get; ++i) {
        LodrenLauncherCNetplayMember m{};
        if (!np->member_get(u, i, &m)) continue;
        // The text arrays may come back filled to the last byte; ending them here keeps later
        // string reads inside the array.
        m.name[sizeof m.name - 1] = '\0';
        m.account_id[sizeof m.account_id - 1] = '\0';
        m.country[sizeof m.country - 1] = '\0';
        m.files_needed[sizeof m.files_needed - 1] = '\0';
        if (m.is_spectator) {
            // Slots are numbered across the whole room: with a base of 8, slot 9 is spectator seat
            // 1.
            const int seat = m.slot - out->spectator_base;
            if (seat < 0 || seat >= out->spectator_seats) continue;
            out->spectators[seat] = m;
            // A member without a name leaves the seat unoccupied although its data is copied.
            out->spectator_occupied[seat] = m.name[0] != '\0';
        } else if (m.slot >= 0 && m.slot < 8) {
            // Checked against the array size and not the room size: in a four-seat room a member
            // in slot 5 is stored, but the loops bounded by player_seats pass it over.
            out->players[m.slot] = m;
            out->player_occupied[m.slot] = m.name[0] != '\0';
        }
    }

    for (int s = 0; s < out->player_seats; ++s) {
        if (!out->player_occupied[s]) continue;
        ++out->occupied_players;
        // The host counts as a player but needs no ready flag, since pressing PLAY is the host's
        // own consent.
        if (!out->players[s].is_host) count_readiness(out->players[s], out);
    }

    out->local_missing_files = int(lobby_local_missing_files(model, np).size());
    out->local_not_launchable = !launcher_model_can_launch(model);
    // Needs at least four player seats. The lobby kind decides when the table offers it; otherwise
    // an available console link stands in for it.
    if (out->player_seats > 3) {
        if (np->lobby_kind)
            out->raz_azuz = np->lobby_kind(u) == 1;
        else
            out->raz_azuz = call_or_zero(np->psx_link_available, u) != 0;
    }
}

// The order sets which reason is shown when several hold: too few players first, then what this
// player can mend, then what the others still owe.
const char *lobby_play_blocker(const LobbySnapshot &s) {
    if (s.occupied_players < 2) return "Waiting for another player to join";
    if (s.local_not_launchable) return "Select your copy of the game first";
    if (s.local_missing_files > 0) return "Select the files this lobby's mods need first";
    if (s.players_not_ready > 0)
        return "Waiting for every player to be ready (their copy of the game, or this lobby's mods)";
    if (s.players_need_files > 0) return "Waiting for every player to select the files this lobby's mods need";
    return nullptr;
}

// `d` is the highest latency in milliseconds. Rollback uses fixed steps, each limit belonging to
// the next one: 79 gives 5 and 80 gives 7. An unknown, negative latency falls into the lowest
// step.
int lobby_auto_input_delay(int d, bool rollback) {
    if (rollback) {
        if (d < 50) return 4;
        if (d < 80) return 5;
        if (d < 120) return 7;
        if (d < 160) return 8;
        if (d < 200) return 9;
        return 10;
    }
    if (d <= 0) return 4;
    // Each started 33 ms adds a frame to a base of 3: 50 ms gives 82 / 33 = 2, plus 3, so 5. The
    // cap of 20 is reached at 529 ms.
    return std::min((d + 32) / 33 + 3, 20);
}

// Four frames more than the delay, kept between 6 and 16: a delay of 5 gives 9, 1 gives 6 and 14
// gives 16.
int lobby_auto_input_prediction(int delay) { return std::min(std::max(delay, 2) + 4, 16); }

namespace {

void status_move_failed(LauncherModel *m, const char *name, const LobbySeatView &target, int row) {
    std::snprintf(m->np_status, sizeof m->np_status, "Could not move %s to %s%d.", name, target.prefix, row + 1);
}

}  // namespace

void lobby_drop_member(LauncherModel *m, const LodrenLauncherCNetplayCallbacks *np, const LobbySeatView &target,
                       int row, const LobbySeatView *views, int view_count, bool local_is_host, int source_slot) {
    if (!np || row < 0 || row >= target.seats) return;
    // Both ends of the drag are room-wide slot numbers, so player and spectator rows compare
    // directly.
    const int t = target.first_slot + row;
    if (source_slot == t) return;
    const LodrenLauncherCNetplayMember *source = nullptr;
    const LobbySeatView *source_view = nullptr;
    // Finds the table that holds the dragged slot. A seat that has emptied since the drag began
    // matches nothing, and the drop is ignored.
    for (int v = 0; v < view_count && !source; ++v) {
        const int i = source_slot - views[v].first_slot;
        if (i >= 0 && i < views[v].seats && views[v].occupied[i]) {
            source = &views[v].members[i];
            source_view = &views[v];
        }
    }
    if (!source) return;
    void *u = np->user;
    // A non-zero result means the move was refused.
    const auto move = [&] {
        if (np->move_member(u, source_slot, t) != 0) status_move_failed(m, source->name, target, row);
    };
    // Only the host may move somebody else; a guest's drag of another member does nothing and
    // leaves no message.
    if (!source->is_local) {
        if (local_is_host && np->move_member) move();
        return;
    }
    const bool target_taken = target.occupied[row];
    const LodrenLauncherCNetplayMember &occupant = target.members[row];
    const bool may_spectate = np->host_may_spectate && np->host_may_spectate(u) != 0;
    // The local host going to or from the spectator table is moved directly, without asking for a
    // seat, provided the room allows a spectating host.
    if (local_is_host && (source_view->spectator || target.spectator) && may_spectate && np->move_member) {
        move();
        return;
    }
    // Two drops would leave the host spectating: the host going there, or a local spectator
    // swapping with the seated host. Both are refused before any request is sent.
    if (((local_is_host && target.spectator) || (source_view->spectator && target_taken && occupant.is_host)) &&
        !may_spectate) {
        std::snprintf(m->np_status, sizeof m->np_status, "%s",
                      "This room cannot run the match with the host in the spectator table.");
        return;
    }
    // A taken seat is not overwritten: its occupant is asked to swap, and a zero result only means
    // that the request went out.
    if (target_taken) {
        if (!np->request_swap)
            std::snprintf(m->np_status, sizeof m->np_status, "%s%d is taken.", target.prefix, row + 1);
        else if (np->request_swap(u, t) != 0)
            std::snprintf(m->np_status, sizeof m->np_status, "Could not ask %s to swap seats.", occupant.name);
        return;
    }
    // Without a seat callback the drop reports the same refusal as a host that says no.
    if (!np->request_seat || np->request_seat(u, t) != 0)
        std::snprintf(m->np_status, sizeof m->np_status, "Could not move to %s%d (seat refused by the host).",
                      target.prefix, row + 1);
}

void lobby_start_match(LauncherModel *m, const LodrenLauncherCNetplayCallbacks *np) {
    if (!np) return;
    void *u = np->user;
    const bool rollback = m->np_rollback != 0;
    if (np->set_rollback) np->set_rollback(u, rollback ? 1 : 0);
    // Starting at 0 keeps negative, unknown latencies from winning. If no other member has a known
    // one, the automatic delay becomes 4.
    int highest = 0;
    const int members = call_or_zero(np->member_count, u);
    for (int i = 0; i < members && np->member_get; ++i) {
        LodrenLauncherCNetplayMember member{};
        if (np->member_get(u, i, &member) && !member.is_local) highest = std::max(highest, member.latency_ms);
    }
    // The delay has to be settled before the prediction, which is derived from np_input_delay;
    // that field holds either the value just computed or the one set by hand.
    if (!m->np_manual_delay && np->set_input_delay) {
        m->np_input_delay = lobby_auto_input_delay(highest, rollback);
        np->set_input_delay(u, m->np_input_delay);
    }
    if (rollback && !m->np_manual_prediction && np->set_input_prediction) {
        m->np_input_prediction = lobby_auto_input_prediction(m->np_input_delay);
        np->set_input_prediction(u, m->np_input_prediction);
    }
    // Without a missing-mod count the mods are reported as ready.
    if (np->set_mods_ready) np->set_mods_ready(u, call_or_zero(np->missing_mod_count, u) == 0 ? 1 : 0);
    // Rollback, delay and readiness have already been sent by now, so a refused start leaves them
    // set in the room.
    if (!np->start_match || np->start_match(u, &m->settings) != 0) {
        std::snprintf(m->np_status, sizeof m->np_status, "%s",
                      "Could not start lobby (need at least two players, or server rejected start).");
        return;
    }
    m->np_status[0] = '\0';
    // A launch that is already pending is taken up at once; otherwise the status line tells the
    // user that the start is under way.
    if (call_or_zero(np->launch_pending, u))
        np_try_launch(m);
    else
        std::snprintf(m->np_status, sizeof m->np_status, "%s", "Starting match…");
}

const char *lobby_bios_note(const LobbySnapshot &s, bool *positive) {
    bool all_scph = true, host_seated = false, host_openbios = false;
    for (int i = 0; i < s.player_seats; ++i) {
        if (!s.player_occupied[i]) continue;
        const LodrenLauncherCNetplayMember &p = s.players[i];
        // One seated player with an unknown BIOS state or without the dump is enough to break the
        // agreement; empty seats do not count.
        all_scph = all_scph && p.bios_known && p.has_scph_dump;
        if (p.is_host) {
            host_seated = true;
            // A host whose BIOS is not known yet is treated as using OpenBIOS.
            host_openbios = !p.bios_known || p.uses_openbios;
        }
    }
    // `positive` is left unwritten on this path, so the caller may read it only after a non-null
    // result.
    if (!host_seated) return nullptr;
    *positive = host_openbios || all_scph;
    if (host_openbios)
        return "Host has selected OpenBIOS for this session.\n"
               "Note: Save states are not cross compatible with SCPH1001 and OpenBIOS sessions";
    if (all_scph)
        return "All users agree on proprietary BIOS SCPH1001.bin for this session.\n"
               "Note: Save states are not cross compatible with SCPH1001 and OpenBIOS sessions";
    return "1 or more users lacks proprietary BIOS, using OpenBIOS for this session instead.\n"
           "Note: Save states are not cross compatible with SCPH1001 and OpenBIOS sessions";
}

// The second console owns seats 2 and 3, counted from 0. A three-seat room has only seat 2, and a
// smaller one has none and counts as empty. Whether the room is a RAZ-Azuz room is not checked
// here.
bool lobby_console_b_empty(const LobbySnapshot &s) {
    return s.player_seats < 3 || (!s.player_occupied[2] && (s.player_seats == 3 || !s.player_occupied[3]));
}

// The order ranks the states: the host and spectators never warn, and missing mods hide missing
// files, so a player lacking both shows "Needs mods".
const char *lobby_member_status(const LodrenLauncherCNetplayMember &m, bool spectator_table, bool *warn) {
    *warn = false;
    if (m.is_host) return "Host";
    if (spectator_table) return "Watching";
    if (m.mod_state_known && m.missing_mods > 0) {
        *warn = true;
        return "Needs mods";
    }
    if (m.mod_state_known && m.missing_files > 0) {
        *warn = true;
        return "Needs files";
    }
    *warn = !m.ready;
    return m.ready ? "Connected" : "Not ready";
}

std::string lobby_files_labels(const LauncherModel *m, const char *list) {
    std::vector<std::string> labels;
    const auto add = [&](const std::string &label) {
        if (std::find(labels.begin(), labels.end(), label) == labels.end()) labels.push_back(label);
    };
    const LodrenLauncherCModProvider *mods = m ? m->mod_provider : nullptr;
    const std::string text = list ? list : "";
    std::size_t at = 0;
    while (at <= text.size()) {
        std::size_t end = text.find(';', at);
        if (end == std::string::npos) end = text.size();
        const std::string piece = text.substr(at, end - at);
        // Moved past the separator before the checks below, so a skipped piece cannot stall the
        // loop. Empty pieces, as from "a/b;;c/d" or a trailing ";", are passed over.
        at = end + 1;
        const std::size_t slash = piece.find('/');
        if (piece.empty() || slash == std::string::npos) continue;
        // Only the first slash splits: "a/b/c" is package "a" with feature "b/c".
        const std::string package = piece.substr(0, slash), feature = piece.substr(slash + 1);
        bool any = false;
        const int count = mods && mods->feature_resource_count && mods->feature_resource_get
                              ? mods->feature_resource_count(mods->user_data, package.c_str(), feature.c_str())
                              : 0;
        for (int i = 0; i < count; ++i) {
            LodrenLauncherCModResource r{};
            if (!mods->feature_resource_get(mods->user_data, package.c_str(), feature.c_str(), i, &r) || !r.required)
                continue;
            r.label[sizeof r.label - 1] = '\0';
            add(r.label);
            any = true;
        }
        // Also the way out without a mod table: "pak/hd;pak/hd" then yields "hd" once.
        if (!any) add(feature);
    }
    std::string out;
    for (const std::string &label : labels) out += (out.empty() ? "" : ", ") + label;
    return out;
}

int np_local_memcard_has_card(const LauncherModel *m) {
    if (!launcher_util::is_psx(m)) return -1;
    if (!m->settings.memcard_enabled[0]) return 0;
    // Only a card that was inspected and found unformatted counts as absent. An enabled slot with
    // no path, or one not inspected yet, still gives 1.
    if (m->settings.memcard_path[0][0] && m->memcard_inspected[0] && !m->memcard_formatted[0]) return 0;
    return 1;
}

LobbyP2Card lobby_p2_card(const LodrenLauncherCNetplayMember &p, bool allowed, bool local_is_host) {
    LobbyP2Card c;
    // The card is in only while the host allows it, the launcher supports it, a slot-1 card exists
    // and its owner offers it.
    c.on = allowed && p.can_bring_card && p.has_slot1_card && p.offers_card;
    // The owner may press the button in any state. The host may press it to lift the ban or to
    // turn an offered card off, but cannot offer a card for P2.
    c.clickable = p.is_local || (local_is_host && (!allowed || p.offers_card));
    char text[512];
    // The branches run from the strongest reason down: a launcher without support is named before
    // the host's ban, and the ban before a missing card.
    if (c.on) {
        std::snprintf(text, sizeof text,
                      "P2's memory card is in: %s brings their slot-1 card and it becomes\n"
                      "slot 2 for everyone this match. The host's slot-2 card is not used.%s",
                      p.name, c.clickable ? "\nClick to turn it off." : "");
    } else if (!p.can_bring_card) {
        std::snprintf(text, sizeof text, "%s's launcher cannot bring a memory card (older build).", p.name);
    } else if (!allowed) {
        std::snprintf(text, sizeof text,
                      "Guest memory cards are turned off by the host — the match uses the\n"
                      "host's slot choices only.%s",
                      local_is_host ? "\nClick to allow P2's card." : "");
    } else if (p.has_slot1_card) {
        if (p.is_local)
            std::snprintf(text, sizeof text, "%s",
                          "Bring your memory card: your slot-1 card becomes slot 2 for\n"
                          "everyone this match (needed for games like Korvathel where each\n"
                          "player duels from their own card). Click to turn it on.");
        else
            std::snprintf(text, sizeof text, "%s has a memory card but has not offered it. Only %s can turn\nthat on.",
                          p.name, p.name);
    } else if (p.is_local) {
        std::snprintf(text, sizeof text, "%s",
                      "No memory card enabled in your slot 1. Enable one on the\ndashboard to bring it to the match.");
    } else {
        std::snprintf(text, sizeof text, "%s has no slot-1 memory card to bring.", p.name);
    }
    c.tooltip = text;
    return c;
}
