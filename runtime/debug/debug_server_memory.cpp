// Guest memory as bytes and words, read through the guest memory map exactly
// as a guest access would (I/O registers included).
#include <new>
#include <string>
#include <vector>

#include "debug_server.h"
#include "debug_server_commands.h"
#include "psx_memory.h"

void debug_cmd_read_ram(int id, const char *request) {
    u32 address = 0;
    if (!json_get_hex(request, "addr", &address)) return debug_reply_error(id, "missing addr");
    const int asked = json_get_int(request, "len", 1);
    u32 length = asked < 1 ? 1u : static_cast<u32>(asked);
    if (length > g_psx_ram_size && g_psx_ram_size) length = g_psx_ram_size;
    std::string line;
    try {
        line.reserve(2 * std::size_t(length) + 256);
    } catch (const std::bad_alloc &) {
        return debug_reply_error(id, "alloc failed");
    }
    char header[256];
    std::snprintf(header, sizeof header, "{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"len\":%u,\"hex\":\"", id, address,
                  length);
    line += header;
    static const char digits[] = "0123456789abcdef";
    for (u32 i = 0; i < length; ++i) {
        const u8 byte = psx_read_byte(address + i);
        line += digits[byte >> 4];
        line += digits[byte & 15];
    }
    line += "\"}";
    debug_server_send_line(line.c_str());
}

void debug_cmd_mem_words(int id, const char *request) {
    u32 address = 0;
    if (!json_get_hex(request, "addr", &address)) return debug_reply_error(id, "missing addr");
    int count = json_get_int(request, "count", 16);
    if (count < 1) count = 1;
    if (count > 256) count = 256;
    std::string line;
    char piece[64];
    std::snprintf(piece, sizeof piece, "{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"words\":[", id, address);
    line += piece;
    for (int i = 0; i < count; ++i) {
        std::snprintf(piece, sizeof piece, "%s\"0x%08X\"", i ? "," : "", psx_read_word(address + 4u * u32(i)));
        line += piece;
    }
    line += "]}";
    debug_server_send_line(line.c_str());
}
