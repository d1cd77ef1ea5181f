// Connection kinds and the connectivity hub's map from its connections to
// session slots (slot 0 is the hub's own).
#pragma once

// The connection kind for the configured transport (0 default, 1 ICE, 2 LAN)
// and six conditions; 2, 1, 0, or -1 when none is possible.
int psx_transport_decide(int transport, int flag1, int flag2, int flag3, int flag4, int flag5, int flag6);

constexpr int ICE_HUB_MAP_OK = 0;
constexpr int ICE_HUB_MAP_BAD_ARGUMENTS = 1;
constexpr int ICE_HUB_MAP_NO_SLOT = 2;
constexpr int ICE_HUB_MAP_REPEATED_SEAT = 3;
constexpr int ICE_HUB_MAP_EMPTY_SLOT = 4;

// Fills out_slots[i] with the slot of connection i: 0 on success, else -1
// with the error code through `out_error`.
int psx_ice_hub_map_seats(const int *slot_ids, int by_id, int slot_count, int one_based, const int *conns,
                          int conn_count, int *out_slots, int *out_error);
const char *psx_ice_hub_map_error_text(int code);
