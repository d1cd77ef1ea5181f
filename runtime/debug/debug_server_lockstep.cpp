// Thin commands over instruments that live elsewhere: the interpreter's two
// lockstep checkers, the host's stack profile and the Vulkan timing ring.
#include <algorithm>
#include <cstdio>
#include <string>

#include "debug_server.h"
#include "debug_server_commands.h"
#include "dirty_ram_lockstep.h"

namespace {

// Connects debug commands to reporting functions that write JSON text into a buffer, and wraps
// that text in a reply. The stack and Vulkan reports come through function pointers which stay
// null until the host registers them, so their commands must cope with an absent provider. The
// lockstep commands apply optional settings first and then report. Provider text is inserted
// unescaped, so it has to be valid JSON by itself.
int (*s_stack_profile)(char *buffer, std::size_t size) = nullptr;
int (*s_vk_perf)(char *buffer, int size, int max) = nullptr;
char s_vk_perf_buffer[48 * 1024];

// Reused by every call, so a large report costs no allocation.
char s_stack_profile_buffer[24576];
char s_ce_profile_buffer[49152];

// A value of -1 stands for an argument the client left out.
struct LockstepArgs {
    int lo, hi, record_only;
};

LockstepArgs lockstep_args(const char *request) {
    return {json_get_int(request, "lo", -1), json_get_int(request, "hi", -1), json_get_int(request, "record_only", -1)};
}

}  // namespace

// Registers the provider; passing null makes the profile unavailable again.
void debug_server_set_stack_profile(int (*stack_profile_json)(char *buffer, std::size_t size)) {
    s_stack_profile = stack_profile_json;
}

void debug_server_set_vk_perf(int (*vk_perf_json)(char *buffer, int size, int max)) { s_vk_perf = vk_perf_json; }

// A missing provider, or one returning zero or less, yields an empty array, so the reply stays
// valid JSON. The count is passed on unchecked; the provider also receives the buffer size.
void debug_cmd_vk_perf(int id, const char *request) {
    const int count = json_get_int(request, "count", 60);
    s_vk_perf_buffer[0] = '\0';
    const int n = s_vk_perf ? s_vk_perf(s_vk_perf_buffer, int(sizeof s_vk_perf_buffer), count) : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"vk_perf\":%s}", id, n > 0 ? s_vk_perf_buffer : "[]");
}

// Returns 0 without touching the buffer when no provider is set or the buffer is unusable;
// otherwise the result is the provider's own.
int debug_server_stack_profile_json(char *buffer, std::size_t size) {
    if (!s_stack_profile || !buffer || size == 0) return 0;
    buffer[0] = '\0';
    return s_stack_profile(buffer, size);
}

// Always gives the same fixed report with no frames in it.
int ce_profile_json(char *buffer, std::size_t size) {
    static const char report[] = "{\"cur_frame\":4294967295,\"cur_entries\":0,\"cur_max_kb\":0,\"trip\":{\"frame\":0,"
                                 "\"kb\":0,\"base\":\"0x0\",\"dealloc\":\"0x0\",\"sp\":\"0x0\"},\"frames\":[]}";
    if (!buffer || size == 0) return 0;
    const int n = std::snprintf(buffer, size, "%s", report);
    // snprintf returns the length it wanted to write, so the result is cut to what fits: a size of
    // 10 returns 9.
    return n < 0 ? 0 : std::min(n, static_cast<int>(size) - 1);
}

void debug_cmd_lockstep(int id, const char *request) {
    const LockstepArgs args = lockstep_args(request);
    if (args.record_only >= 0) ls_set_record_only(args.record_only);
    // The window changes only when both ends are given. A request without arguments just reads the
    // report.
    if (args.lo >= 0 && args.hi >= 0) ls_set_window(static_cast<u32>(args.lo), static_cast<u32>(args.hi));
    char report[4096] = {};
    ls_get_diverge_json(report, sizeof report);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lockstep\":%s}", id, report[0] ? report : "null");
}

// Same steps as debug_cmd_lockstep, applied to the function checker's own mode, window and report.
void debug_cmd_lockstep_func(int id, const char *request) {
    const LockstepArgs args = lockstep_args(request);
    if (args.record_only >= 0) ls_func_set_record_only(args.record_only);
    if (args.lo >= 0 && args.hi >= 0) ls_func_set_window(static_cast<u32>(args.lo), static_cast<u32>(args.hi));
    char report[8192] = {};
    ls_get_func_json(report, sizeof report);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lockstep_func\":%s}", id, report[0] ? report : "null");
}

void debug_cmd_stack_profile(int id, const char *) {
    // Answers with an error here, while a provider that writes nothing gives a null report below.
    if (!s_stack_profile) {
        debug_reply_error(id, "stack profile unavailable");
        return;
    }
    s_stack_profile_buffer[0] = '\0';
    s_stack_profile(s_stack_profile_buffer, sizeof s_stack_profile_buffer);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"sp\":%s}", id,
                          s_stack_profile_buffer[0] ? s_stack_profile_buffer : "null");
}

void debug_cmd_ce_profile(int id, const char *) {
    ce_profile_json(s_ce_profile_buffer, sizeof s_ce_profile_buffer);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"ce\":%s}", id, s_ce_profile_buffer);
}

// No instrument stands behind it: the connection closes without a reply.
void debug_cmd_synth_recurse(int, const char *) {}
