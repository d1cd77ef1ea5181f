// The lobby's match offer: the host's display aspect and the mod plan it
// plays with. Shared by the lobby client, which fills it, and the mod
// runtime, which reads it through the host. Every text is NUL-terminated
// within its field when the offer is well formed; the record comes from a
// peer, so readers check that first.
#pragma once

#include <cstddef>

#include "psx_types.h"

inline constexpr int PSX_LOBBY_MATCH_PACKAGES = 12;

struct PsxLobbyMatchPackage {
    char id[96];
    char version[96];
    char features[392];
};

struct PsxLobbyMatchCaps {
    u32 caps;
    u32 present;  // non-zero: an offer is held
    s32 aspect_width;
    s32 aspect_height;
    char fingerprint[72];
    s32 package_count;
    PsxLobbyMatchPackage packages[PSX_LOBBY_MATCH_PACKAGES];
};

static_assert(sizeof(PsxLobbyMatchPackage) == 584);
static_assert(offsetof(PsxLobbyMatchCaps, fingerprint) == 16);
static_assert(offsetof(PsxLobbyMatchCaps, package_count) == 88);
static_assert(offsetof(PsxLobbyMatchCaps, packages) == 92);
static_assert(sizeof(PsxLobbyMatchCaps) == 92 + 12 * 584);
