// One BIOS for every player of a session (consoles that boot different images
// diverge from the first instruction), BIOS CRC-32 values as text, and the
// names of the known retail images.
#pragma once

#include <cstddef>

#include "psx_bios_module.h"  // psx_known_bios_images
#include "psx_types.h"

// One player's BIOS facts.
struct NetplayBiosOffer {
    u32 present;  // the player sent BIOS facts at all
    u32 has_openbios;
    u32 has_retail;
    u32 votes_openbios;
    u32 crc;  // of the retail dump, 0 when unknown
    u32 votes_retail;
};
static_assert(sizeof(NetplayBiosOffer) == 24);

constexpr s32 NETPLAY_BIOS_OPENBIOS = 0;
constexpr s32 NETPLAY_BIOS_RETAIL = 1;
constexpr s32 NETPLAY_BIOS_REFUSED = 2;

struct NetplayBiosSettle {
    s32 kind;
    u32 crc;     // the common retail CRC for NETPLAY_BIOS_RETAIL, else 0
    s32 first;   // players that explain a refusal, -1 when not applicable
    s32 second;
};

NetplayBiosSettle *netplay_bios_settle(NetplayBiosSettle *out, const NetplayBiosOffer *offers, int count);
const char *netplay_bios_token(int kind);
void netplay_bios_format_crc(u32 crc, char *buf, std::size_t size);
// 0 for anything but exactly eight hexadecimal digits, blanks around them allowed.
u32 netplay_bios_parse_crc(const char *text);
void netplay_bios_describe_crc(u32 crc, char *buf, std::size_t size);
void netplay_bios_describe_refusal(const NetplayBiosSettle *verdict, const NetplayBiosOffer *offers, int count,
                                   char *buf, std::size_t size);
// 1 once a boot-digest mismatch seen at `since_ms` (0: none) has lasted `limit_ms`.
int netplay_boot_mismatch_final(u32 since_ms, u32 now_ms, u32 limit_ms);
