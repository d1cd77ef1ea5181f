/*
 * Keeps the host's pause reasons and UI callbacks, compares video settings records, and builds or
 * skips command lines for a relaunch. The two draw hooks share one scheme: a draw counts itself in
 * flight before it calls out, and a setter swaps the callback first and then waits for that count
 * to reach zero. A thread-local flag lets a callback replace itself without waiting for its own
 * return. The pause stack, input sink and capture flag are plain variables without locking.
 */
#include "host_pause.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "host_services.h"
#include "plat_proc.h"

namespace {

constexpr int PAUSE_MAX = 8;

int s_pause_depth = 0;
const char *s_pause_reason[PAUSE_MAX] = {};
PsxHostPauseRefuseProbe s_pause_refuse = nullptr;

// Callback and user pointer travel in one heap record, so a single pointer exchange publishes both
// and a draw cannot pair a new callback with an old user pointer.
struct DrawRecord {
    PsxHostDrawCb callback;
    void *user;
    DrawRecord *next_retired;
};
std::atomic<DrawRecord *> s_draw{nullptr};
// Records replaced from inside their own draw: freed by the next setter that
// runs outside any draw, once no draw is in flight.
std::atomic<DrawRecord *> s_retired{nullptr};
// Raised before s_draw is loaded. A setter that has already swapped the pointer and then reads
// zero knows that no draw still holds the old record.
std::atomic<int> s_draw_inflight{0};
thread_local bool s_in_draw = false;

std::atomic<unsigned char> s_hud_lock{0};
PsxHostDrawCb s_hud_fn = nullptr;
void *s_hud_ctx = nullptr;
std::atomic<int> s_hud_inflight{0};
thread_local bool s_in_hud = false;

PsxHostInputSink s_sink_fn = nullptr;
void *s_sink_ctx = nullptr;
int s_ui_capture = 0;

void yield_once() { std::this_thread::sleep_for(std::chrono::nanoseconds(0)); }

void hud_lock() {
    while (s_hud_lock.exchange(1, std::memory_order_acquire)) yield_once();
}
void hud_unlock() { s_hud_lock.store(0, std::memory_order_release); }

// An empty argument needs quotes too, or it would vanish between two blanks of the command line.
bool needs_quotes(const char *a) {
    if (!*a) return true;
    for (; *a; ++a)
        if (*a == ' ' || *a == '\t' || *a == '\n' || *a == '\v' || *a == '"') return true;
    return false;
}

}  // namespace

// Returns 0 when the probe refuses or the stack is full. Nothing was pushed then, so the caller
// must not pop: that would remove another caller's entry.
int psx_host_pause_push(const char *name) {
    if (!name) name = "host";
    if (s_pause_refuse && s_pause_refuse(name)) return 0;
    if (s_pause_depth >= PAUSE_MAX) return 0;
    s_pause_reason[s_pause_depth++] = name;
    return 1;
}

void psx_host_pause_pop() {
    if (s_pause_depth <= 0) return;
    s_pause_reason[--s_pause_depth] = nullptr;
}

int psx_host_pause_depth() { return s_pause_depth; }
const char *psx_host_pause_reason() { return s_pause_depth > 0 ? s_pause_reason[s_pause_depth - 1] : nullptr; }
void psx_host_pause_set_refuse_probe(PsxHostPauseRefuseProbe probe) { s_pause_refuse = probe; }

int host_pause_refuse_netplay(const char *) {
    const auto active = host_services().netplay_active;
    return active && active() ? 1 : 0;
}

void psx_host_overlay_set_draw_cb(PsxHostDrawCb callback, void *user) {
    DrawRecord *record = nullptr;
    if (callback) {
        // Allocated before the exchange, so running out of memory leaves the current callback
        // installed. Clearing with a null callback allocates nothing.
        record = new (std::nothrow) DrawRecord{callback, user, nullptr};
        if (!record) return;
    }
    DrawRecord *old = s_draw.exchange(record);
    // Waiting here would never end, because this thread's own draw is part of s_draw_inflight. The
    // old record goes on the retired list instead.
    if (s_in_draw) {
        // The old one may be the draw running on this thread.
        if (old) {
            old->next_retired = s_retired.load();
            while (!s_retired.compare_exchange_weak(old->next_retired, old)) {
            }
        }
        return;
    }
    while (s_draw_inflight.load() != 0) yield_once();
    // The exchange above already took this record out of reach of new draws, so having seen the
    // count at zero once is enough to free it.
    delete old;
    for (DrawRecord *r = s_retired.exchange(nullptr); r;) {
        DrawRecord *next = r->next_retired;
        delete r;
        r = next;
    }
}

int psx_host_overlay_has_draw() { return s_draw.load() != nullptr; }

void psx_host_overlay_draw(int width, int height) {
    if (width < 1 || height < 1) return;
    s_draw_inflight.fetch_add(1);
    if (const DrawRecord *record = s_draw.load(); record && record->callback) {
        s_in_draw = true;
        record->callback(width, height, record->user);
        s_in_draw = false;
    }
    s_draw_inflight.fetch_sub(1);
}

// Unlike the overlay, the pair sits behind a spin lock. A setter called from inside the HUD draw
// returns at once, and the running call finishes with the context it was given.
void psx_host_set_hud_draw_cb(PsxHostDrawCb callback, void *user) {
    hud_lock();
    s_hud_ctx = user;
    s_hud_fn = callback;
    hud_unlock();
    if (s_in_hud) return;
    while (s_hud_inflight.load() != 0) yield_once();
}

void psx_host_hud_draw(int width, int height) {
    if (width < 1 || height < 1) return;
    hud_lock();
    const PsxHostDrawCb fn = s_hud_fn;
    void *const ctx = s_hud_ctx;
    // Counted before the lock is released: a setter that gets the lock next then sees this draw
    // and waits for it.
    s_hud_inflight.fetch_add(1);
    hud_unlock();
    if (fn) {
        s_in_hud = true;
        fn(width, height, ctx);
        s_in_hud = false;
    }
    s_hud_inflight.fetch_sub(1);
}

void psx_host_set_input_sink(PsxHostInputSink sink, void *user) {
    s_sink_fn = sink;
    s_sink_ctx = sink ? user : nullptr;
}

int psx_host_input_sink_dispatch(const SDL_Event *event) {
    return s_sink_fn && event && s_sink_fn(event, s_sink_ctx) ? 1 : 0;
}

void psx_host_set_ui_capture(int on) { s_ui_capture = on ? 1 : 0; }
int psx_host_ui_capture_active() { return s_ui_capture; }

// Differences add up: a new internal resolution together with a new vsync setting gives 0x80 |
// 0x100 = 0x180. A null record counts as no difference.
int psx_host_video_live_changes(const PsxHostVideoSettings *c, const PsxHostVideoSettings *w) {
    if (!c || !w) return 0;
    int bits = 0;
    if (c->window_mode != w->window_mode) bits |= 0x1;
    if (c->frame_generation != w->frame_generation) bits |= 0x40;
    if (c->internal_resolution != w->internal_resolution || c->supersampling != w->supersampling) bits |= 0x80;
    if (c->vsync != w->vsync) bits |= 0x100;
    return bits;
}

int psx_host_video_restart_bits(const PsxHostVideoSettings *c, const PsxHostVideoSettings *w) {
    if (!c || !w) return 0;
    int bits = 0;
    if (c->renderer != w->renderer) bits |= 0x1;
    if (c->scale != w->scale) bits |= 0x2;
    if (c->render_thread != w->render_thread || c->present_thread != w->present_thread) bits |= 0x4;
    return bits;
}

// A backend that cannot change resolution while running passes resolution_live as 0. A resolution
// or supersampling change is then reported under the scale bit, 0x2.
int psx_host_video_restart_bits_backend(const PsxHostVideoSettings *applied, const PsxHostVideoSettings *wanted,
                                        int resolution_live) {
    if (!applied || !wanted) return 0;
    int bits = psx_host_video_restart_bits(applied, wanted);
    if (!resolution_live && (applied->internal_resolution != wanted->internal_resolution ||
                             applied->supersampling != wanted->supersampling))
        bits |= 0x2;
    return bits;
}

std::size_t psx_win_cmdline_quote(const char *argument, char *buffer, std::size_t capacity) {
    const char *a = argument ? argument : "";
    std::string out;
    if (!needs_quotes(a)) {
        out = a;
    } else {
        out += '"';
        for (const char *p = a;;) {
            std::size_t slashes = 0;
            while (*p == '\\') ++slashes, ++p;
            if (!*p) {
                out.append(2 * slashes, '\\');
                break;
            }
            if (*p == '"') {
                // Each backslash before a quote is doubled and one more escapes the quote itself:
                // \" becomes \\\" inside the quotes.
                out.append(2 * slashes + 1, '\\');
                out += '"';
            } else {
                out.append(slashes, '\\');
                out += *p;
            }
            ++p;
        }
        out += '"';
    }
    // Truncation does not change the result, so a call with a null buffer measures the length for
    // psx_win_cmdline_join.
    if (buffer && capacity > 0) {
        const std::size_t take = out.size() < capacity - 1 ? out.size() : capacity - 1;
        std::memcpy(buffer, out.data(), take);
        buffer[take] = '\0';
    }
    return out.size();
}

char *psx_win_cmdline_join(int count, const char *const *arguments) {
    // One for the terminator, then each argument's length plus a blank. The arguments a and b c
    // reserve 1 + 2 + 6 = 9 bytes; the line uses 8 with its terminator.
    std::size_t total = 1;
    for (int i = 0; i < count; ++i) total += psx_win_cmdline_quote(arguments ? arguments[i] : nullptr, nullptr, 0) + 1;
    char *line = static_cast<char *>(std::malloc(total));
    if (!line) return nullptr;
    std::size_t at = 0;
    line[0] = '\0';
    for (int i = 0; i < count; ++i) {
        if (i) line[at++] = ' ';
        at += psx_win_cmdline_quote(arguments ? arguments[i] : nullptr, line + at, total - at);
    }
    return line;
}

void psx_relaunch_self(int count, const char *const *arguments) {
    // Our own argument vector goes to the new instance as it is: no command
    // line is built, so nothing needs quoting.
    std::vector<std::string> args = plat_self_arguments();
    if (args.empty()) {
        if (!arguments || count <= 0) {
            errno = EINVAL;
            return;
        }
        for (int i = 0; i < count; ++i) args.emplace_back(arguments[i] ? arguments[i] : "");
    }
    // _Exit is not required to flush stdio buffers, so pending output is written out before the
    // process is replaced.
    std::fflush(nullptr);
    int reason = 0;
    if (!plat_spawn_self(args, &reason)) {
        errno = reason;
        return;
    }
    std::_Exit(0);
}
