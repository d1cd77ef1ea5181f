// A reply line built in a caller's buffer by formatted appends; text that
// would pass the end is cut there, so the buffer never overflows.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "debug_server.h"
#include "debug_server_commands.h"
#include "gpu.h"

// The MIPS names of the 32 general registers, as register dumps key them.
inline constexpr const char *DEBUG_REGISTER_NAMES[32] = {
    "zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7",
    "s0",   "s1", "s2", "s3", "s4", "s5", "s6", "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};

// The bare acknowledgement {"id":N,"ok":true}.
inline void debug_reply_ok(int id) { debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id); }

// The opening of a successful reply, '{"id":N,"ok":true', for fields to follow.
inline std::string debug_reply_head(int id) { return "{\"id\":" + std::to_string(id) + ",\"ok\":true"; }

// False, with the error reply, while the GPU is not set up: its VRAM and
// display state are read only once a reset bound them to the renderer.
inline bool debug_gpu_answerable(int id) {
    if (gpu_is_up()) return true;
    debug_reply_error(id, "GPU not set up");
    return false;
}

// A 64-bit figure for a %llu conversion.
inline unsigned long long debug_ull(u64 value) { return static_cast<unsigned long long>(value); }

// JSON's words for a flag.
inline const char *debug_bool_text(int value) { return value ? "true" : "false"; }

// A text escaped for a JSON string (a path a client named).
inline std::string debug_json_escaped(const std::string &text) {
    std::string out(text.size() * 6 + 8, '\0');
    json_escape_string(out.data(), out.size(), text.c_str());
    out.resize(std::char_traits<char>::length(out.c_str()));
    return out;
}

// One formatted piece of a reply (at most 1023 characters) as a string.
inline std::string debug_format(const char *format, ...) __attribute__((format(printf, 1, 2)));
inline std::string debug_format(const char *format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

struct DebugText {
    char *data;
    std::size_t capacity;
    std::size_t length = 0;

    DebugText(char *buffer, std::size_t size) : data(buffer), capacity(size) {
        if (capacity) data[0] = '\0';
    }

    void put(const char *format, ...) __attribute__((format(printf, 2, 3))) {
        if (length + 1 >= capacity) return;
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(data + length, capacity - length, format, args);
        va_end(args);
        if (n < 0) return;
        length = static_cast<std::size_t>(n) < capacity - length ? length + static_cast<std::size_t>(n) : capacity - 1;
    }
};

// A reply buffer of size bytes on the heap, freed with the object; buffer is
// null when it cannot be had.
struct DebugHeapText {
    char *buffer;
    DebugText text;
    DebugHeapText(std::size_t size) : buffer(static_cast<char *>(std::malloc(size ? size : 1))), text(buffer, buffer ? size : 0) {}
    ~DebugHeapText() { std::free(buffer); }
    DebugHeapText(const DebugHeapText &) = delete;
    DebugHeapText &operator=(const DebugHeapText &) = delete;
};

// True when the reply buffer was had; false after answering "oom".
inline bool debug_reply_ready(int id, const DebugHeapText &reply) {
    if (reply.buffer) return true;
    debug_reply_error(id, "oom");
    return false;
}
