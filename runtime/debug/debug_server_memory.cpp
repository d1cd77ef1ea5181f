// Guest memory as bytes and words, read and written through the guest memory
// map exactly as a guest access would (I/O registers included), the guest
// registers, and the byte watchpoint table.
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "cpu_state.h"
#include "debug_server.h"
#include "debug_server_commands.h"
#include "memory.h"
#include "psx_memory.h"

namespace {

// Parses a request, checks its arguments and then reads or writes guest memory byte by byte or
// word by word. Reads and single-byte writes take any address, while the bulk write has a stricter
// parser of its own and accepts main RAM only. Watch, unwatch and the poll share one small table
// of slots, in which each slot remembers the last byte value seen. The error text for a full table
// repeats this number.
constexpr int WATCH_SLOTS = 8;
// Also the size of the stack buffer in the bulk write, and repeated in its error text.
constexpr std::size_t BULK_MAX_BYTES = 1024;

// A slot is free when active is 0. The last value is the byte read when the watch was set or when
// a change was last reported.
struct Watchpoint {
    u32 addr;
    u8 last;
    int active;
};
Watchpoint s_watchpoints[WATCH_SLOTS];

bool json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// Stops at the terminating zero too, since that is not a space.
const char *skip_space(const char *p) {
    while (json_space(*p)) ++p;
    return p;
}

// The string value starting at the opening quote `p`: its span, or false when
// it holds a backslash or control character or never closes.
bool plain_string(const char *p, const char **begin, std::size_t *length) {
    if (*p != '"') return false;
    const char *q = p + 1;
    while (*q && *q != '"') {
        // The cast matters where char is signed: bytes from 0x80 up would compare as negative and
        // be refused as control characters. Refusing backslashes means the span can be used
        // directly, with no unescaping.
        if (*q == '\\' || static_cast<unsigned char>(*q) < 0x20) return false;
        ++q;
    }
    if (*q != '"') return false;
    *begin = p + 1;
    *length = static_cast<std::size_t>(q - (p + 1));
    return true;
}

// Returns -1 for anything but a hexadecimal digit, so callers must test the sign before using the
// value.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The address as the bulk writer reads it: a quoted hexadecimal text or a
// bare decimal number, nothing looser. Null with the address, or the error.
const char *bulk_address(const char *text, u32 *address) {
    const char *key = std::strstr(text, "\"addr\"");
    const char *quoted = nullptr;
    std::size_t quoted_length = 0;
    if (key) {
        // Six is the length of the key including its two quotes.
        const char *p = skip_space(key + 6);
        if (*p == ':') p = skip_space(p + 1);
        if (!plain_string(p, &quoted, &quoted_length)) quoted = nullptr;
    }
    if (quoted) {
        if (quoted_length >= 2 && quoted[0] == '0' && (quoted[1] == 'x' || quoted[1] == 'X')) {
            quoted += 2;
            quoted_length -= 2;
        }
        // Tested after the prefix is removed, so "0x" alone is refused. Eight digits are the most
        // that fit in 32 bits.
        if (quoted_length < 1 || quoted_length > 8) return "bad addr";
        u32 value = 0;
        for (std::size_t i = 0; i < quoted_length; ++i) {
            const int digit = hex_value(quoted[i]);
            if (digit < 0) return "bad addr";
            value = value << 4 | u32(digit);
        }
        *address = value;
        return nullptr;
    }
    if (!key) return "missing or invalid addr";
    const char *p = skip_space(key + 6);
    if (*p != ':') return "missing or invalid addr";
    p = skip_space(p + 1);
    if (*p < '0' || *p > '9') return "missing or invalid addr";
    const char *digits = p;
    u64 value = 0;
    while (*p >= '0' && *p <= '9') {
        value = value * 10 + u64(*p - '0');
        // Checking after each digit keeps the value small enough that the next multiplication
        // cannot overflow 64 bits. 4294967295 passes and 4294967296 is refused.
        if (value > 0xFFFFFFFFull) return "bad addr";
        ++p;
    }
    // A lone 0 is fine, but 010 is refused, as JSON numbers have no leading zeros.
    if (p - digits > 1 && digits[0] == '0') return "bad addr";
    // The number must end here, which refuses forms such as 12.5 or 1e3 instead of using their
    // first digits.
    if (!json_space(*p) && *p != ',' && *p != '}') return "bad addr";
    *address = static_cast<u32>(value);
    return nullptr;
}

}  // namespace

// Zeroing the table frees all the slots, because active becomes 0.
void debug_watchpoints_clear() { std::memset(s_watchpoints, 0, sizeof s_watchpoints); }

// Writes all of the bytes or none: every check, including decoding the last digit, is done before
// the first write. Returns null on success or the error text.
const char *debug_bulk_write(const char *text) {
    const char *hex_key = std::strstr(text, "\"hex\"");
    const char *hex = nullptr;
    std::size_t hex_length = 0;
    if (!hex_key) return "missing or invalid hex string";
    const char *p = skip_space(hex_key + 5);
    if (*p != ':') return "missing or invalid hex string";
    if (!plain_string(skip_space(p + 1), &hex, &hex_length)) return "missing or invalid hex string";

    u32 address = 0;
    if (const char *error = bulk_address(text, &address)) return error;
    if (hex_length < 2 || hex_length > 2 * BULK_MAX_BYTES || hex_length % 2)
        return "hex must contain 1 to 1024 complete bytes";
    const std::size_t count = hex_length / 2;
    // The mask refuses addresses such as 0x1F801070 but lets 0x80010000 through, because the top
    // three bits are not tested. The second test refuses a run past the end of RAM: with 2 MiB and
    // an offset of 0x1FFFFF one byte is left, so two are refused.
    if ((address & 0x1F800000u) || g_psx_ram_size - (address & g_psx_ram_mask & PSX_PHYS_MASK) < count)
        return "write outside contiguous main RAM";

    u8 bytes[BULK_MAX_BYTES];
    for (std::size_t i = 0; i < count; ++i) {
        const int high = hex_value(hex[2 * i]), low = hex_value(hex[2 * i + 1]);
        if (high < 0 || low < 0) return "bad hex";
        bytes[i] = static_cast<u8>(high << 4 | low);
    }
    for (std::size_t i = 0; i < count; ++i) psx_host_write_byte(address + u32(i), bytes[i]);
    return nullptr;
}

// Nothing calls the poll, and with no persistent client it would return at
// once: watchpoints are kept but never report.
void debug_server_check_watchpoints() {
    if (!debug_server_is_connected()) return;
    for (Watchpoint &slot : s_watchpoints) {
        if (!slot.active) continue;
        const u8 now = static_cast<u8>(psx_read_byte(slot.addr));
        // Only the values at two polls are compared, so a byte that changes and changes back in
        // between goes unnoticed.
        if (now == slot.last) continue;
        debug_server_send_fmt("{\"event\":\"watchpoint\",\"addr\":\"0x%08X\",\"old\":\"0x%02X\",\"new\":\"0x%02X\","
                              "\"frame\":%llu}",
                              slot.addr, slot.last, now, static_cast<unsigned long long>(debug_server_frame()));
        // Makes the new value the baseline, so one change gives one event.
        slot.last = now;
    }
}

void debug_cmd_get_registers(int id, const char *) {
    const CPUState *cpu = debug_cpu_ptr;
    if (!cpu) return debug_reply_error(id, "no cpu");
    std::string line;
    // Each fragment is formatted here and appended. The longest fixed group, the three cop0
    // registers, takes 73 characters; a longer one may need a larger buffer.
    char piece[96];
    std::snprintf(piece, sizeof piece, "{\"id\":%d,\"ok\":true,\"frame\":%llu,\"gpr\":[", id,
                  static_cast<unsigned long long>(debug_server_frame()));
    line += piece;
    for (int r = 0; r < 32; ++r) {
        std::snprintf(piece, sizeof piece, "%s\"0x%08X\"", r ? "," : "", cpu->gpr[r]);
        line += piece;
    }
    std::snprintf(piece, sizeof piece, "],\"hi\":\"0x%08X\",\"lo\":\"0x%08X\"", cpu->hi, cpu->lo);
    line += piece;
    std::snprintf(piece, sizeof piece, ",\"cop0_sr\":\"0x%08X\",\"cop0_cause\":\"0x%08X\",\"cop0_epc\":\"0x%08X\"",
                  cpu->cop0[PSX_COP0_SR], cpu->cop0[PSX_COP0_CAUSE], cpu->cop0[PSX_COP0_EPC]);
    line += piece;
    std::snprintf(piece, sizeof piece, ",\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pc\":\"0x%08X\"}", g_i_stat,
                  g_i_mask, cpu->pc);
    line += piece;
    debug_server_send_line(line.c_str());
}

void debug_cmd_write_ram(int id, const char *request) {
    u32 address = 0, value = 0;
    if (!json_get_hex(request, "addr", &address)) return debug_reply_error(id, "missing addr");
    if (!json_get_hex(request, "val", &value)) return debug_reply_error(id, "missing val");
    // One byte is written; keeping only the low byte of a wider value would
    // write something the client did not ask for.
    if (value > 0xFF) return debug_reply_error(id, "val does not fit in one byte (0 to FF)");
    psx_host_write_byte(address, value);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

void debug_cmd_write_bulk(int id, const char *request) {
    if (const char *error = debug_bulk_write(request)) return debug_reply_error(id, error);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

void debug_cmd_watch(int id, const char *request) {
    u32 address = 0;
    if (!json_get_hex(request, "addr", &address)) return debug_reply_error(id, "missing addr");
    for (int i = 0; i < WATCH_SLOTS; ++i) {
        Watchpoint &slot = s_watchpoints[i];
        if (slot.active) continue;
        // The current byte is the baseline, so setting a watch does not count as a change.
        // Watching the same address twice takes two slots.
        slot = {address, static_cast<u8>(psx_read_byte(address)), 1};
        return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"addr\":\"0x%08X\"}", id, i, address);
    }
    debug_reply_error(id, "all watchpoint slots full (max 8)");
}

void debug_cmd_unwatch(int id, const char *request) {
    u32 address = 0;
    if (!json_get_hex(request, "addr", &address)) return debug_reply_error(id, "missing addr");
    for (Watchpoint &slot : s_watchpoints) {
        // Frees the first matching slot only, so an address watched twice needs two calls.
        if (!slot.active || slot.addr != address) continue;
        slot.active = 0;
        return debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
    }
    debug_reply_error(id, "watchpoint not found");
}

void debug_cmd_read_ram(int id, const char *request) {
    u32 address = 0;
    if (!json_get_hex(request, "addr", &address)) return debug_reply_error(id, "missing addr");
    const int asked = json_get_int(request, "len", 1);
    // Lengths below 1 become 1, and the next line caps the rest at the RAM size. The start address
    // is not checked against RAM.
    u32 length = asked < 1 ? 1u : static_cast<u32>(asked);
    if (length > g_psx_ram_size && g_psx_ram_size) length = g_psx_ram_size;
    std::string line;
    try {
        // Two digits per byte plus 256 for the surrounding text: 16 bytes reserve 288. Reserving
        // first puts the large allocation where its failure can be answered with an error.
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

// Reads 1 to 256 words, 16 by default, at steps of four bytes: from 0x80010000 the second word is
// at 0x80010004. The address is used as given, without aligning it.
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
