/*
 * Settles which BIOS the players of a netplay session boot, from one offer per player: a common
 * retail image, OpenBIOS, or a refusal. A refusal keeps the indices of the offers that clashed,
 * and the describing functions turn these into a message for the players. Checksums travel as
 * eight hex digits, with 0 standing for no image in both directions. Nothing here keeps state
 * between calls.
 */
#include "netplay_bios_settle.h"
#include "psx_hex.h"

#include <cstdio>

namespace {

bool usable_retail(const NetplayBiosOffer &offer) { return offer.present && offer.has_retail && offer.crc != 0; }

}  // namespace

// Null or empty offers settle on OpenBIOS. Otherwise the first clash found is kept: checksums A,
// A, B give first 0 and second 2, while a player without a usable retail image gives that index
// and -1.
NetplayBiosSettle *netplay_bios_settle(NetplayBiosSettle *out, const NetplayBiosOffer *offers, int count) {
    if (!out) return out;
    *out = {NETPLAY_BIOS_OPENBIOS, 0, -1, -1};
    if (!offers || count <= 0) return out;
    bool all_openbios = true, some_vote_openbios = false, retail_vote_backed = false, conflict = false;
    int first_retail = -1, conflict_first = -1, conflict_second = -1;
    for (int i = 0; i < count; ++i) {
        const NetplayBiosOffer &offer = offers[i];
        if (offer.present) {
            if (!offer.has_openbios) all_openbios = false;
            if (offer.votes_openbios) some_vote_openbios = true;
            if (!offer.votes_openbios && offer.votes_retail && offer.has_retail) retail_vote_backed = true;
        }
        int first = -1, second = -1;
        if (!usable_retail(offer)) {
            first = i;
        } else if (first_retail < 0) {
            first_retail = i;
        } else if (offer.crc != offers[first_retail].crc) {
            first = first_retail;
            second = i;
        }
        if (first >= 0 && !conflict) {
            conflict = true;
            conflict_first = first;
            conflict_second = second;
        }
    }
    if (!conflict) {
        // With one common retail image, OpenBIOS needs a vote, a copy with each present player,
        // and no retail vote from a player who has the image. Otherwise retail wins, and
        // `first_retail` is set because no offer clashed.
        if (!(some_vote_openbios && !retail_vote_backed && all_openbios)) {
            out->kind = NETPLAY_BIOS_RETAIL;
            out->crc = offers[first_retail].crc;
        }
    } else if (!all_openbios) {
        *out = {NETPLAY_BIOS_REFUSED, 0, conflict_first, conflict_second};
    }
    return out;
}

const char *netplay_bios_token(int kind) {
    if (kind == NETPLAY_BIOS_OPENBIOS) return "openbios";
    if (kind == NETPLAY_BIOS_RETAIL) return "scph1001";
    return "";
}

void netplay_bios_format_crc(u32 crc, char *buf, std::size_t size) {
    if (!buf || !size) return;
    if (crc)
        std::snprintf(buf, size, "%08x", unsigned(crc));
    else
        buf[0] = '\0';
}

u32 netplay_bios_parse_crc(const char *text) {
    if (!text) return 0;
    const char *p = text;
    while (*p == ' ' || *p == '\t') ++p;
    u32 value = 0;
    // Exactly eight digits are needed: "1234" gives 0, as does text after the trailing blanks.
    for (int i = 0; i < 8; ++i, ++p) {
        const int digit = psx_hex_digit(*p);
        if (digit < 0) return 0;
        value = value << 4 | u32(digit);
    }
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
    return *p ? 0 : value;
}

void netplay_bios_describe_crc(u32 crc, char *buf, std::size_t size) {
    if (!buf || !size) return;
    for (const PsxKnownBiosImage &image : psx_known_bios_images) {
        if (image.crc32 == crc) {
            std::snprintf(buf, size, "%s", image.label);
            return;
        }
    }
    std::snprintf(buf, size, "BIOS %08x", unsigned(crc));
}

void netplay_bios_describe_refusal(const NetplayBiosSettle *verdict, const NetplayBiosOffer *offers, int count,
                                   char *buf, std::size_t size) {
    if (!buf || !size) return;
    buf[0] = '\0';
    if (!verdict || verdict->kind != NETPLAY_BIOS_REFUSED) return;
    // With second at -1 there are no two images to name, so the general message is used.
    const bool pair = offers && verdict->first >= 0 && verdict->first < count && verdict->second >= 0 &&
                      verdict->second < count;
    if (!pair) {
        std::snprintf(buf, size, "%s",
                      "A player has no usable BIOS dump for this game (or an older build), and not everyone has "
                      "OpenBIOS.");
        return;
    }
    char first[32], second[32];
    netplay_bios_describe_crc(offers[verdict->first].crc, first, sizeof first);
    netplay_bios_describe_crc(offers[verdict->second].crc, second, sizeof second);
    std::snprintf(buf, size,
                  "Players use different BIOS images (%s and %s), and not everyone has OpenBIOS. Use the same BIOS "
                  "dump.",
                  first, second);
}

// A start of 0 means no mismatch is being timed. Unsigned subtraction survives the clock's wrap:
// from 0xFFFFFFF0 to 0x10 is 32 ms.
int netplay_boot_mismatch_final(u32 since_ms, u32 now_ms, u32 limit_ms) {
    return since_ms != 0 && u32(now_ms - since_ms) >= limit_ms ? 1 : 0;
}
