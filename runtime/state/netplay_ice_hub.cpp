/*
 * Chooses a connection kind by fixed precedence, and separately assigns the hub's connections to
 * session slots. The assignment succeeds only when the connections and the slots from 1 up pair
 * off one to one; the first violation found ends it with an error code, which can be turned into
 * text. Nothing is stored between calls.
 */
#include "netplay_ice_hub.h"

#include "psx_netplay.h"

namespace {

constexpr int MAX_CONNECTIONS = 8;
constexpr int MAX_SLOTS = 32;

int fail(int *out_error, int code) {
    if (out_error) *out_error = code;
    return -1;
}

int slot_of(const int *slot_ids, int by_id, int slot_count, int one_based, int entry) {
    if (by_id) {
        for (int slot = 1; slot < slot_count; ++slot)
            if (slot_ids[slot] == entry) return slot;
        return -1;
    }
    // Widened before the addition so that the largest int does not overflow. With one_based set,
    // entry 0 means slot 1; without it, entry 0 is refused because slot 0 is the hub's own.
    const long long slot = one_based ? static_cast<long long>(entry) + 1 : entry;
    return slot >= 1 && slot < slot_count ? static_cast<int>(slot) : -1;
}

}  // namespace

int psx_transport_decide(int transport, int flag1, int flag2, int flag3, int flag4, int flag5, int flag6) {
    // The first rule that applies wins. flag1 outranks the rest, so with it set the LAN transport
    // gives -1 instead of the 0 it gets below.
    if (flag1) return flag6 && transport != PSX_NET_TRANSPORT_LAN ? 2 : -1;
    if (flag2 || transport == PSX_NET_TRANSPORT_LAN) return 0;
    if (flag3 || flag4) return flag5 ? 0 : -1;
    return transport == PSX_NET_TRANSPORT_ICE && flag6 ? 1 : 0;
}

int psx_ice_hub_map_seats(const int *slot_ids, int by_id, int slot_count, int one_based, const int *conns,
                          int conn_count, int *out_slots, int *out_error) {
    if (!conns || !out_slots || conn_count < 1 || conn_count > MAX_CONNECTIONS || slot_count < 2 ||
        slot_count > MAX_SLOTS || (by_id && !slot_ids))
        return fail(out_error, ICE_HUB_MAP_BAD_ARGUMENTS);
    bool taken[MAX_SLOTS] = {};
    for (int i = 0; i < conn_count; ++i) {
        if (conns[i] < 0) return fail(out_error, ICE_HUB_MAP_NO_SLOT);
        for (int earlier = 0; earlier < i; ++earlier)
            if (conns[earlier] == conns[i]) return fail(out_error, ICE_HUB_MAP_REPEATED_SEAT);
        const int slot = slot_of(slot_ids, by_id, slot_count, one_based, conns[i]);
        if (slot < 0) return fail(out_error, ICE_HUB_MAP_NO_SLOT);
        if (taken[slot]) return fail(out_error, ICE_HUB_MAP_REPEATED_SEAT);
        taken[slot] = true;
        // Written as the loop goes, so a later failure leaves the earlier elements changed. Use
        // the array only after a return of 0.
        out_slots[i] = slot;
    }
    // With slot_count 4, slots 1, 2 and 3 must all be taken; two valid connections end here.
    for (int slot = 1; slot < slot_count; ++slot)
        if (!taken[slot]) return fail(out_error, ICE_HUB_MAP_EMPTY_SLOT);
    if (out_error) *out_error = ICE_HUB_MAP_OK;
    return 0;
}

const char *psx_ice_hub_map_error_text(int code) {
    switch (code) {
        case ICE_HUB_MAP_OK: return "ok";
        case ICE_HUB_MAP_BAD_ARGUMENTS: return "bad arguments";
        case ICE_HUB_MAP_NO_SLOT: return "a connected seat holds no session slot";
        case ICE_HUB_MAP_REPEATED_SEAT: return "two connections for one seat";
        case ICE_HUB_MAP_EMPTY_SLOT: return "a session slot has no connection";
        default: return "unknown";
    }
}
