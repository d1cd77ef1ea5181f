// Text and numbers a peer or the operating system hands the session layer:
// BIOS CRC texts, BIOS offers, listen and peer addresses, system messages and
// hub connections, turned into verdicts and texts for the player.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "netplay_bios_settle.h"
#include "netplay_exit_reason.h"
#include "netplay_ice_hub.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string input(reinterpret_cast<const char *>(data), size);
    netplay_bios_parse_crc(input.c_str());

    // Up to three NUL-separated texts: bind, peer, system message.
    std::string parts[3];
    std::size_t at = 0;
    for (std::string &part : parts) {
        const std::size_t end = input.find('\0', at);
        part = input.substr(std::min(at, input.size()), end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? input.size() : end + 1;
    }
    const int code = size ? int(int8_t(data[0])) : 0;
    const int stage = size > 1 ? data[1] % 6 : 0;
    const int sys_error = size > 2 ? int(data[2]) * 97 : 0;
    char text[320];
    netplay_start_failure_text(code, size % 7 != 0, parts[0].c_str(), parts[1].c_str(), stage, sys_error,
                               parts[2].c_str(), text, sizeof text);
    netplay_start_failure_text(code, 1, parts[0].c_str(), parts[1].c_str(), stage, sys_error, parts[2].c_str(), text,
                               size % 64);

    NetplayBiosOffer offers[8] = {};
    const int count = int(std::min<std::size_t>(size / sizeof(NetplayBiosOffer), 8));
    std::memcpy(offers, data, std::size_t(count) * sizeof(NetplayBiosOffer));
    NetplayBiosSettle verdict{};
    netplay_bios_settle(&verdict, offers, count);
    netplay_bios_describe_refusal(&verdict, offers, count, text, sizeof text);
    netplay_bios_describe_crc(verdict.crc, text, sizeof text);

    int ids[32] = {}, conns[8] = {}, slots[8];
    const int conn_count = int(std::min<std::size_t>(size / 4, 9));
    std::memcpy(conns, data, std::size_t(std::min(conn_count, 8)) * 4);
    std::memcpy(ids, data, std::min<std::size_t>(size, sizeof ids));
    int error = 0;
    psx_ice_hub_map_seats(ids, size & 1, int(size % 40), (size >> 1) & 1, conns, conn_count, slots, &error);
    psx_ice_hub_map_error_text(error);
    return 0;
}
