// What the guest's BIOS layer leaves behind: its console output.
#include <string>
#include <vector>

#include "debug_server.h"
#include "debug_server_commands.h"
#include "memory.h"

void debug_cmd_guest_tty_dump(int id, const char *request) {
    int tail = json_get_int(request, "tail", 4096);
    if (tail > 65536) tail = 65536;
    if (tail < 0) tail = 0;
    std::vector<u8> bytes(static_cast<std::size_t>(tail));
    u64 total = 0;
    const std::size_t count = psx_guest_tty_snapshot(bytes.data(), bytes.size(), &total);
    std::string line = "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"total\":" + std::to_string(total) +
                       ",\"tail\":" + std::to_string(tail ? count : 0) + ",\"hex\":\"";
    static const char digits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < (tail ? count : 0); ++i) {
        line += digits[bytes[i] >> 4];
        line += digits[bytes[i] & 15];
    }
    // The reply ends in a line feed of its own, so an empty line follows it.
    line += "\"}\n";
    debug_server_send_line(line.c_str());
}
