// A tool's way to make the demo change its display width within each frame:
// guest words written over two of its functions through write_bulk, so that
// the flip after the vertical blank sets a 512-wide display (GP1 08h) before
// the frame is drawn, and the vertical-blank wait sets a 320-wide one again.
// The functions are found in the demo's link map.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace demo_width_patch {

// gpu_show(buffer): display start of the buffer, then 512 wide.
inline const std::vector<unsigned> SHOW = {
    0x3c030500,  // lui  v1,0x0500
    0x00042480,  // sll  a0,a0,18
    0x3c021f80,  // lui  v0,0x1f80
    0x00832025,  // or   a0,a0,v1
    0x3c030800,  // lui  v1,0x0800
    0xac441814,  // sw   a0,0x1814(v0)   GP1 05h
    0x34630002,  // ori  v1,v1,2
    0x03e00008,  // jr   ra
    0xac431814,  // sw   v1,0x1814(v0)   GP1 08h: 512 wide
};
// wait_vblank(): 320 wide, then the wait and its acknowledgement.
inline const std::vector<unsigned> WAIT = {
    0x3c031f80,  // lui  v1,0x1f80
    0x3c020800,  // lui  v0,0x0800
    0x34420001,  // ori  v0,v0,1
    0xac621814,  // sw   v0,0x1814(v1)   GP1 08h: 320 wide
    0x8c621070,  // lw   v0,0x1070(v1)   I_STAT
    0x00000000,  // nop
    0x30420001,  // andi v0,v0,1
    0x1040fffc,  // beqz v0,-4
    0x2402fffe,  // li   v0,-2
    0xac621070,  // sw   v0,0x1070(v1)
    0x03e00008,  // jr   ra
    0x00000000,  // nop
};

// Function addresses of the demo's link map by name.
inline std::map<std::string, unsigned> map_symbols(const std::filesystem::path &map) {
    std::map<std::string, unsigned> symbols;
    std::ifstream in(map);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string address, name, more;
        if (!(fields >> address >> name) || (fields >> more) || address.rfind("0x8", 0) != 0) continue;
        symbols[name] = unsigned(std::stoul(address, nullptr, 16));
    }
    return symbols;
}

// The write_bulk request that applies the patch, or empty (with why in *error)
// when the map does not show the two functions back to back with room.
inline std::string request(const std::filesystem::path &map, std::string *error) {
    const std::map<std::string, unsigned> symbols = map_symbols(map);
    const auto show = symbols.find("gpu_show"), wait = symbols.find("wait_vblank");
    if (show == symbols.end() || wait == symbols.end())
        return *error = "no gpu_show or wait_vblank in " + map.string(), "";
    unsigned next = 0xFFFFFFFFu;
    for (const auto &[name, address] : symbols)
        if (address > wait->second && address < next) next = address;
    if (wait->second - show->second != SHOW.size() * 4 || next - wait->second < WAIT.size() * 4)
        return *error = "the demo's gpu_show and wait_vblank moved or shrank", "";
    std::string hex;
    char byte[3];
    for (const std::vector<unsigned> *words : {&SHOW, &WAIT})
        for (const unsigned word : *words)
            for (int i = 0; i < 4; ++i) std::snprintf(byte, sizeof byte, "%02x", (word >> (8 * i)) & 0xFF), hex += byte;
    char head[96];
    std::snprintf(head, sizeof head, "{\"cmd\":\"write_bulk\",\"id\":40,\"addr\":\"0x%08X\",\"hex\":\"", show->second);
    return head + hex + "\"}";
}

}  // namespace demo_width_patch
