// The session's BIOS choice, BIOS CRC texts, the texts a player sees when a
// match is refused, ends or cannot start, connection kinds and the hub's seat map.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "netplay_bios_settle.h"
#include "netplay_exit_reason.h"
#include "netplay_ice_hub.h"

namespace {

constexpr u32 SCPH1001 = 0x37157331u;
constexpr u32 SCPH5501 = 0x8D8CB7E4u;

// present, has_openbios, has_retail, votes_openbios, crc, votes_retail
NetplayBiosOffer offer(u32 has_openbios, u32 crc, u32 votes_openbios = 0, u32 votes_retail = 0) {
    // The retail flag follows from the CRC: 0 stands for "no dump". The present flag is 1 in any
    // case, so offer(0, 0) is a player who reported having neither BIOS. The parameters are
    // ordered for short calls, not as the struct has them.
    return {1, has_openbios, crc ? 1u : 0u, votes_openbios, crc, votes_retail};
}
// Here present is 0 as well: nothing is known about this player. The verdicts below treat it as
// having no dump, but it does not by itself rule out the replacement BIOS.
const NetplayBiosOffer NO_FACTS{};

TEST(NetplayBiosSettle, Verdicts) {
    struct Case {
        const char *what;
        std::vector<NetplayBiosOffer> offers;
        NetplayBiosSettle want;
    };
    // The expected verdict lists kind, CRC and the two players in conflict. Kind 0 is the
    // replacement BIOS, 1 the shared dump and 2 a refusal; -1 means no player is named. A vote for
    // the replacement wins only if all can run it and nobody votes for retail. With different
    // dumps everyone needs the replacement, otherwise the match is refused. In the row with a
    // third, dump-less player the result stays at players 0 and 1, because the first conflict
    // found is kept.
    const Case cases[] = {
        {"no offers", {}, {0, 0, -1, -1}},
        {"same dump, no votes", {offer(1, SCPH1001), offer(1, SCPH1001)}, {1, SCPH1001, -1, -1}},
        {"same dump, no votes, no replacement BIOS", {offer(0, SCPH1001), offer(0, SCPH1001)}, {1, SCPH1001, -1, -1}},
        {"one votes for the replacement BIOS", {offer(1, SCPH1001, 1), offer(1, SCPH1001)}, {0, 0, -1, -1}},
        {"the other backs a retail vote", {offer(1, SCPH1001, 1), offer(1, SCPH1001, 0, 1)}, {1, SCPH1001, -1, -1}},
        {"vote for the replacement BIOS that one cannot run", {offer(1, SCPH1001, 1), offer(0, SCPH1001)},
         {1, SCPH1001, -1, -1}},
        {"no facts, the other lacks the replacement BIOS", {NO_FACTS, offer(0, SCPH1001)}, {2, 0, 0, -1}},
        {"no facts, the other has the replacement BIOS", {NO_FACTS, offer(1, SCPH1001)}, {0, 0, -1, -1}},
        {"different dumps, one without the replacement BIOS", {offer(1, SCPH1001), offer(0, SCPH5501)},
         {2, 0, 0, 1}},
        {"different dumps, both with the replacement BIOS", {offer(1, SCPH1001), offer(1, SCPH5501)}, {0, 0, -1, -1}},
        {"first conflict is kept", {offer(0, SCPH1001), offer(0, SCPH5501), offer(0, 0)}, {2, 0, 0, 1}},
        {"a dump-less player first", {offer(0, 0), offer(0, SCPH1001), offer(0, SCPH5501)}, {2, 0, 0, -1}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // Starting from 9 in all fields reveals one that the call fails to write, including the -1
        // entries.
        NetplayBiosSettle got{9, 9, 9, 9};
        // The function returns its own output pointer. For the empty list a null pointer is passed
        // on purpose, because data() of an empty vector may or may not be null.
        EXPECT_EQ(netplay_bios_settle(&got, k.offers.empty() ? nullptr : k.offers.data(), int(k.offers.size())), &got);
        EXPECT_EQ(got.kind, k.want.kind);
        EXPECT_EQ(got.crc, k.want.crc);
        EXPECT_EQ(got.first, k.want.first);
        EXPECT_EQ(got.second, k.want.second);
    }
}

TEST(NetplayBiosText, CrcParseAndFormat) {
    struct Case {
        const char *text;
        u32 want;
    };
    // Exactly eight hex digits are accepted, in either case, with blanks around them and a line
    // end behind them. A 0x prefix, seven or nine digits, or text after the number give 0, and so
    // does a line feed in front. Since 0 is the answer for failure, it cannot be used as a real
    // CRC.
    const Case cases[] = {
        {"37157331", SCPH1001}, {" 8d8cb7e4\r\n", SCPH5501}, {"\t8D8CB7E4 \t", SCPH5501},
        {"0x37157331", 0},      {"3715733", 0},             {"371573310", 0},
        {"3715733g", 0},        {"37157331 x", 0},          {"", 0},
        {"\n37157331", 0},
    };
    for (const Case &k : cases) EXPECT_EQ(netplay_bios_parse_crc(k.text), k.want) << '"' << k.text << '"';
    EXPECT_EQ(netplay_bios_parse_crc(nullptr), 0u);

    char buf[16] = "x";
    // The counterpart of the parser: 0 means no CRC and gives an empty text, not eight zeros. The
    // 'x' in the buffer shows that it is really overwritten.
    netplay_bios_format_crc(0, buf, sizeof buf);
    EXPECT_STREQ(buf, "");
    netplay_bios_format_crc(0xFF3EEB8Cu, buf, sizeof buf);
    EXPECT_STREQ(buf, "ff3eeb8c");
    // Leading zeros must be kept, because the parser above accepts nothing shorter than eight
    // digits.
    netplay_bios_format_crc(0x0000ABCDu, buf, sizeof buf);
    EXPECT_STREQ(buf, "0000abcd");
    // A null buffer with a nonzero size must be ignored and not written to.
    netplay_bios_format_crc(1, nullptr, 4);

    // A CRC from the table of known images gives the model name; another one falls back to "BIOS "
    // and eight digits. That is 13 characters, which still fit this buffer.
    netplay_bios_describe_crc(0xD786F0B9u, buf, sizeof buf);
    EXPECT_STREQ(buf, "SCPH-5552");
    netplay_bios_describe_crc(0x12AB, buf, sizeof buf);
    EXPECT_STREQ(buf, "BIOS 000012ab");

    EXPECT_STREQ(netplay_bios_token(0), "openbios");
    EXPECT_STREQ(netplay_bios_token(1), "scph1001");
    // A number without a name gives an empty text, not a null pointer.
    EXPECT_STREQ(netplay_bios_token(2), "");
    // Pins positions in the table as well as contents, so inserting an image in front of these
    // entries makes the test fail.
    EXPECT_EQ(psx_known_bios_images[2].crc32, SCPH5501);
    EXPECT_STREQ(psx_known_bios_images[0].id, "SCPH1001");
    // 524288 bytes are 512 KiB, the size required of each image in the table.
    for (const PsxKnownBiosImage &image : psx_known_bios_images) EXPECT_EQ(image.size, 524288u);
}

TEST(NetplayBiosText, Refusals) {
    // The second player has no OpenBIOS and a dump that the table of names does not know. The
    // dumps differ, so the verdict must be a refusal, and its text has to show both ways of naming
    // a dump.
    const NetplayBiosOffer offers[] = {offer(1, SCPH1001), offer(0, 0x00C0FFEE)};
    NetplayBiosSettle verdict{};
    netplay_bios_settle(&verdict, offers, 2);
    // Stops the test here if the verdict is something else, since the texts below make sense only
    // for a refusal.
    ASSERT_EQ(verdict.kind, 2);
    char buf[256] = "x";
    netplay_bios_describe_refusal(&verdict, offers, 2, buf, sizeof buf);
    EXPECT_STREQ(buf, "Players use different BIOS images (SCPH-1001 and BIOS 00c0ffee), and not everyone has OpenBIOS. "
                      "Use the same BIOS dump.");

    const char *no_dump =
        "A player has no usable BIOS dump for this game (or an older build), and not everyone has OpenBIOS.";
    // Without a second player there is no pair of dumps to name, so the general text is used.
    const NetplayBiosSettle single{2, 0, 1, -1};
    netplay_bios_describe_refusal(&single, offers, 2, buf, sizeof buf);
    EXPECT_STREQ(buf, no_dump);
    // Index 2 is one past the two offers. It must lead to the general text and not to a read
    // beyond the array.
    const NetplayBiosSettle out_of_range{2, 0, 0, 2};
    netplay_bios_describe_refusal(&out_of_range, offers, 2, buf, sizeof buf);
    EXPECT_STREQ(buf, no_dump);
    // A verdict that is no refusal empties the buffer, which still holds the previous text at this
    // point.
    const NetplayBiosSettle agreed{1, SCPH1001, -1, -1};
    netplay_bios_describe_refusal(&agreed, offers, 2, buf, sizeof buf);
    EXPECT_STREQ(buf, "");
    // Eight bytes take seven characters and the terminator, so the sentence ends after "Players".
    char small[8];
    netplay_bios_describe_refusal(&verdict, offers, 2, small, sizeof small);
    EXPECT_STREQ(small, "Players");
}

TEST(NetplayBiosText, BootMismatchDeadline) {
    // A start time of 0 means that no mismatch is being timed, so the answer stays 0 however late
    // it is, even with a limit of 0.
    EXPECT_EQ(netplay_boot_mismatch_final(0, 100000, 0), 0);
    // 5999 - 1000 is 4999, one short of the limit. The next line reaches exactly 5000, and that
    // already counts as final.
    EXPECT_EQ(netplay_boot_mismatch_final(1000, 5999, 5000), 0);
    EXPECT_EQ(netplay_boot_mismatch_final(1000, 6000, 5000), 1);
    // In unsigned 32-bit arithmetic 5000 - 0xFFFFFF00 is 5000 + 256 = 5256, which is past the
    // limit. Comparing the two times directly would get this wrong.
    EXPECT_EQ(netplay_boot_mismatch_final(0xFFFFFF00u, 5000, 5000), 1);  // across the wrap
}

TEST(NetplayTexts, ExitReasons) {
    const std::pair<const char *, const char *> reasons[] = {
        {"netplay_boot_mismatch",
         "The match ended: the players' consoles started differently (different BIOS image or boot settings)."},
        {"netplay_peer_disconnect", "The match ended: the other player left or stopped responding."},
        {"netplay_load_failed", "The match ended: a player could not load the shared save state."},
        {"netplay_load_stall", "The match ended: loading the shared save state timed out."},
        {"netplay_link_stall", "The match ended: could not connect to the other player in time."},
        {"netplay_admit_stall", "The match ended: the players' games stopped running in step."},
    };
    for (const auto &[key, text] : reasons) EXPECT_STREQ(netplay_exit_reason_text(key), text) << key;
    // An unknown or missing key gives null, not an empty text, so a caller has to check before
    // printing.
    EXPECT_EQ(netplay_exit_reason_text("netplay_unknown"), nullptr);
    EXPECT_EQ(netplay_exit_reason_text(nullptr), nullptr);
}

TEST(NetplayTexts, StartFailures) {
    // Two lengths on either side of the limit: a system message of 80 characters is shown, one of
    // 81 is left out altogether and not shortened.
    const std::string printable80(80, 'm'), printable81(81, 'm');
    struct Case {
        int code, has_library;
        const char *bind, *peer;
        int stage, sys_error;
        const char *message;
        std::string want;
    };
    // With code -3 the stage picks the sentence: 1 for the port, 2 for the listen address, 3 for
    // the socket, 4 for the other player's address, and a general text for 9. A build without the
    // library comes before all of these. Errors 10013, 98 and 49 bring their own advice, and
    // "denied" is not repeated beside it. Other errors quote the system message if it is
    // printable, so the one with a tab is dropped. The bind text is split at its last colon, and
    // the port keeps five characters: 123456 becomes 12345.
    const Case cases[] = {
        {-3, 0, "0.0.0.0:7777", "", 1, 13, "x", "This build has no netplay: it was built without the netplay library."},
        {-3, 1, "192.168.1.20:7777", "", 1, 10013, "denied",
         "Netplay could not open UDP port 7777 on 192.168.1.20 (system error 10013). The operating system does not "
         "allow this port. Choose another port and start again."},
        {-3, 1, ":7777", "", 1, 98, nullptr,
         "Netplay could not open UDP port 7777 on 0.0.0.0 (system error 98). Another program or the operating system "
         "holds that port. Choose another port and start again."},
        {-3, 1, "10.1.1.1:80", "", 1, 49, "",
         "Netplay could not listen on 10.1.1.1 (system error 49). That address is not one of this computer's "
         "addresses. Check the listen address and start again."},
        {-3, 1, "a:b:c:123456", "", 1, 5, "I/O error", "Netplay could not open UDP port 12345 on a:b:c (system error 5: I/O error)."},
        {-3, 1, "host:1", "", 1, 5, printable80.c_str(),
         "Netplay could not open UDP port 1 on host (system error 5: " + printable80 + ")."},
        {-3, 1, "host:1", "", 1, 5, printable81.c_str(), "Netplay could not open UDP port 1 on host (system error 5)."},
        {-3, 1, "host:1", "", 1, 5, "bad\tmessage", "Netplay could not open UDP port 1 on host (system error 5)."},
        {-3, 1, "nocolon", "", 1, 5, nullptr, "Netplay could not open UDP port  on  (system error 5)."},
        {-3, 1, nullptr, nullptr, 3, 24, "Too many open files",
         "Netplay could not open a network socket (system error 24: Too many open files)."},
        {-3, 1, "nowhere", "", 2, 0, nullptr,
         "Netplay could not start: \"nowhere\" is not an address and a port to listen on."},
        {-3, 1, "", "peer.example:1", 4, 0, nullptr,
         "Netplay could not start: the other player's address \"peer.example:1\" could not be used."},
        {-3, 1, "0.0.0.0:7777", "", 9, 0, nullptr, "Netplay could not start its connection on 0.0.0.0:7777."},
        {-4, 1, "", "", 0, 0, nullptr, "Netplay could not start the online connection."},
        {-1, 1, "", "", 0, 0, nullptr, "Netplay could not start (code -1)."},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.want);
        // The leftover text would show up if a case wrote nothing.
        char buf[512] = "stale";
        netplay_start_failure_text(k.code, k.has_library, k.bind, k.peer, k.stage, k.sys_error, k.message, buf,
                                   sizeof buf);
        EXPECT_EQ(std::string(buf), k.want);
    }
    // A host of 64 characters or more is not one.
    const std::string long_host = std::string(64, 'h') + ":7777";
    char buf[256];
    // Here the host has exactly 64 characters. Host and port are both left empty, even though the
    // port alone was readable, which gives the same sentence as a text without a colon.
    netplay_start_failure_text(-3, 1, long_host.c_str(), "", 1, 5, nullptr, buf, sizeof buf);
    EXPECT_STREQ(buf, "Netplay could not open UDP port  on  (system error 5).");
    const std::string long_bind(100, 'z');
    // A listen address quoted in the message is cut to 60 characters, so 100 of them cannot push
    // out the rest of the sentence.
    netplay_start_failure_text(-3, 1, long_bind.c_str(), "", 2, 0, nullptr, buf, sizeof buf);
    EXPECT_EQ(std::string(buf), "Netplay could not start: \"" + std::string(60, 'z') +
                                    "\" is not an address and a port to listen on.");
    // Ten bytes hold nine characters and the terminator.
    char small[10];
    netplay_start_failure_text(-4, 1, "", "", 0, 0, nullptr, small, sizeof small);
    EXPECT_STREQ(small, "Netplay c");
}

TEST(NetplayConnection, KindRules) {
    // These numbers are used both for the request and for the answer, so a kind can be compared
    // directly with the last column.
    enum { DEF = 0, ICE = 1, LAN = 2 };
    struct Case {
        int transport, f1, f2, f3, f4, f5, f6, want;
    };
    // The last column is the kind to use, or -1 for a request that is refused. Asking for a kind
    // does not guarantee it: ICE with every flag at 0 falls back to 0, and with just the last flag
    // set it is granted as 1.
    const Case cases[] = {
        {DEF, 1, 0, 0, 0, 0, 1, 2},  {LAN, 1, 0, 0, 0, 0, 1, -1}, {ICE, 1, 1, 1, 1, 1, 0, -1},
        {DEF, 0, 1, 1, 0, 0, 1, 0},  {LAN, 0, 0, 1, 0, 0, 1, 0},  {DEF, 0, 0, 1, 0, 1, 1, 0},
        {ICE, 0, 0, 0, 1, 0, 1, -1}, {ICE, 0, 0, 0, 0, 0, 1, 1},  {ICE, 0, 0, 0, 0, 0, 0, 0},
        {DEF, 0, 0, 0, 0, 0, 1, 0},
    };
    // On failure the inputs are printed as seven digits in a row, the transport first. The first
    // case reads 0100001.
    for (const Case &k : cases)
        EXPECT_EQ(psx_transport_decide(k.transport, k.f1, k.f2, k.f3, k.f4, k.f5, k.f6), k.want)
            << k.transport << k.f1 << k.f2 << k.f3 << k.f4 << k.f5 << k.f6;
}

TEST(NetplayConnection, HubSeatMap) {
    // The conns list holds what each connection reports, either a seat or an id, and slots is the
    // session slot expected for each of them in the same order.
    struct Case {
        const char *what;
        int by_id, slot_count, one_based;
        std::vector<int> conns;
        int result, error;
        std::vector<int> slots;
    };
    // The position is the slot and the content its id, so 503 leads to slot 3. Entry 0 belongs to
    // the hub itself, and the rows that map by seat do not use the table.
    const int ids[] = {0, 501, 502, 503};
    // Slot 0 is the hub's, so the connections must fill slots 1 to slot_count - 1, each exactly
    // once, in any order. One-based rows add 1, turning {0, 1} into {1, 2}. Error 2 is an entry
    // without a usable slot, 3 a slot taken twice and 4 a slot left over. Error 1 is about the
    // arguments: no connections, a single slot, or nine connections, although nine would fill ten
    // slots exactly.
    const Case cases[] = {
        {"seats 1 and 2", 0, 3, 0, {1, 2}, 0, 0, {1, 2}},
        {"seats in any order", 0, 3, 0, {2, 1}, 0, 0, {2, 1}},
        {"one-based seats", 0, 3, 1, {0, 1}, 0, 0, {1, 2}},
        {"the same seat twice", 0, 3, 0, {1, 1}, -1, 3, {}},
        {"one connection for three slots", 0, 3, 0, {1}, -1, 4, {}},
        {"the hub's own slot", 0, 3, 0, {0, 1}, -1, 2, {}},
        {"beyond the slots", 0, 3, 0, {1, 3}, -1, 2, {}},
        {"a negative entry", 0, 3, 0, {1, -1}, -1, 2, {}},
        {"by id", 1, 4, 0, {503, 501, 502}, 0, 0, {3, 1, 2}},
        {"unknown id", 1, 3, 0, {501, 777}, -1, 2, {}},
        {"no connections", 0, 3, 0, {}, -1, 1, {}},
        {"too many connections", 0, 10, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9}, -1, 1, {}},
        {"one slot only", 0, 1, 0, {1}, -1, 1, {}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // The error starts at -7, so success must set it to 0 and not just leave it alone.
        int out[16] = {}, error = -7;
        const int result = psx_ice_hub_map_seats(ids, k.by_id, k.slot_count, k.one_based,
                                                 k.conns.empty() ? nullptr : k.conns.data(), int(k.conns.size()), out,
                                                 &error);
        EXPECT_EQ(result, k.result);
        EXPECT_EQ(error, k.error);
        // Rows that fail list no slots, so nothing is claimed about the output array after an
        // error.
        for (std::size_t i = 0; i < k.slots.size(); ++i) EXPECT_EQ(out[i], k.slots[i]) << i;
    }
    const int conns[] = {1};
    int out[1];
    // Mapping by id needs the table, so null is an error here. The next call maps by seat and
    // succeeds without it. Both leave out the error pointer, which is allowed.
    EXPECT_EQ(psx_ice_hub_map_seats(nullptr, 1, 2, 0, conns, 1, out, nullptr), -1);
    EXPECT_EQ(psx_ice_hub_map_seats(nullptr, 0, 2, 0, conns, 1, out, nullptr), 0);

    // The position is the error code of the table above: 3, for example, is the same seat twice.
    // Codes outside 0 to 4 give "unknown", tested on both sides with 5 and -1.
    const char *texts[] = {"ok", "bad arguments", "a connected seat holds no session slot",
                           "two connections for one seat", "a session slot has no connection", "unknown"};
    for (int code = 0; code < 6; ++code) EXPECT_STREQ(psx_ice_hub_map_error_text(code), texts[code]);
    EXPECT_STREQ(psx_ice_hub_map_error_text(-1), "unknown");
}

}  // namespace
