// The native overlay loader's shadow diff and fingerprint log over the debug
// server: diff mode on and off, the shadow dumps and the fingerprint file.
#include <cstring>
#include <string>

#include "debug_server.h"
#include "debug_server_commands.h"
#include "overlay_loader.h"

namespace {

// Reused by every call, so the large dump costs no allocation.
char s_shadow_buffer[262144];
char s_detail_buffer[8192];

// The client names the file; only a plain relative name below the working
// folder is written, so a request cannot place or replace files elsewhere.
bool plain_relative_name(const char *path) {
    if (!path[0] || path[0] == '/') return false;
    for (const char *p = path; *p;) {
        const char *end = std::strchr(p, '/');
        const std::size_t length = end ? std::size_t(end - p) : std::strlen(p);
        if (length == 0 || (length == 1 && p[0] == '.') || (length == 2 && p[0] == '.' && p[1] == '.')) return false;
        for (std::size_t i = 0; i < length; ++i) {
            const unsigned char c = static_cast<unsigned char>(p[i]);
            if (c < 0x20 || c == '"' || c == '\\' || c >= 0x7F) return false;
        }
        p += length + (end ? 1 : 0);
        if (end && !*p) return false;
    }
    return true;
}

void send_with_empty_line(std::string line) {
    line += '\n';
    debug_server_send_line(line.c_str());
}

void diff_mode(int id, int on) {
    send_with_empty_line("{\"id\":" + std::to_string(id) + ",\"ok\":true,\"diff_mode\":" +
                         std::to_string(overlay_loader_set_diff_mode(on)) + "}");
}

}  // namespace

void debug_cmd_overlay_diff_on(int id, const char *) { diff_mode(id, 1); }
void debug_cmd_overlay_diff_off(int id, const char *) { diff_mode(id, 0); }

void debug_cmd_overlay_shadow_dump(int id, const char *) {
    const int n = overlay_loader_dump_shadow(s_shadow_buffer, sizeof s_shadow_buffer);
    send_with_empty_line("{\"id\":" + std::to_string(id) + ",\"ok\":true,\"shadow\":" +
                         std::string(n > 0 ? s_shadow_buffer : "null") + "}");
}

void debug_cmd_overlay_shadow_detail(int id, const char *) {
    const int n = overlay_loader_dump_shadow_detail(s_detail_buffer, sizeof s_detail_buffer);
    send_with_empty_line("{\"id\":" + std::to_string(id) + ",\"ok\":true,\"detail\":" +
                         std::string(n > 0 ? s_detail_buffer : "null") + "}");
}

void debug_cmd_overlay_fp_dump(int id, const char *request) {
    char given[514] = {};
    char path[512] = "overlay_fp.json";
    if (json_get_str(request, "path", given, sizeof given)) {
        if (std::strlen(given) > 511) {
            debug_reply_error(id, "path is longer than 511 characters");
            return;
        }
        std::memcpy(path, given, sizeof path);
    }
    if (!plain_relative_name(path)) {
        debug_reply_error(id, "path must be a plain relative name below the working folder");
        return;
    }
    const int entries = overlay_loader_write_fp_file(path);
    send_with_empty_line("{\"id\":" + std::to_string(id) + ",\"ok\":true,\"file\":\"" + path +
                         "\",\"entries\":" + std::to_string(entries) + "}");
}
