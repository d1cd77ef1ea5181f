// Acting as the player: host input and pauses through the host's table, and
// the pad overrides the frame loop reads once per vblank (held or timed
// words, sticks, triggers, pad type, connection, the host layer and scripted
// routes). All on the emulation thread, so the state takes no lock.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "debug_reply_text.h"
#include "debug_frame_rings.h"
#include "debug_server.h"
#include "debug_server_commands.h"
#include "debug_server_options.h"
#include "sio_pad.h"

namespace {

// Debug requests become stored state that the frame loop polls. The press, set and route commands
// check a request and then keep a button word, stick bytes, trigger values or a list of timed
// steps, which the getters hand out. Reading a port's button word also advances its timed press or
// route, so a second read in the same frame would shorten it. A playing route outranks the held
// word of its port. Host keys, buttons, mouse moves and pauses are not stored: they go straight to
// the callback table, whose entries may be null.
constexpr int ROUTE_STEPS = 4096;
// Length without the terminator; the buffer that uses it adds one.
constexpr int MENU_HOST_CHARS = 767;

// One step of a route: the word is returned for this many reads. The append command admits only
// positive frames and 16-bit words.
struct RouteStep {
    s32 frames;
    u16 buttons;
};

// Held by value, so the table passed in need not outlive the call that sets it. Null entries mean
// the host lacks that ability.
DebugHostControl s_host_control{};

// Negative means no override. The word is used only while no route is playing on the same port.
s32 s_input_override = -1;
// Reads left for a timed press; 0 holds the word until something replaces or clears it.
s32 s_input_frames = 0;
s32 s_input_override_p2 = -1;
s32 s_input_frames_p2 = 0;
int s_axis_override = 0;
u8 s_axis_st[4] = {0x80, 0x80, 0x80, 0x80};
int s_trigger_override = 0;
s32 s_trigger_lt = 0;
s32 s_trigger_rt = 0;
s32 s_pad_type_override = -1;
// Indexed from 0, while requests count ports from 1; -1 leaves the connection automatic.
s32 s_pad_connected_override[2] = {-1, -1};
// The host layer is a separate set of values with its own getter, so it can be on together with
// the port 1 override.
int s_host_layer = 0;
u16 s_host_buttons = 0xFFFF;
u8 s_host_axes[4] = {0x80, 0x80, 0x80, 0x80};
u8 s_host_lt = 0;
u8 s_host_rt = 0;

RouteStep s_input_route[ROUTE_STEPS];
int s_input_route_count = 0;
int s_input_route_index = 0;
// Reads left in the current step, loaded from the step's frames when the step begins.
s32 s_input_route_remaining = 0;
int s_input_route_active = 0;
// Set while an active route is held back until a savestate load is reported.
int s_input_route_wait_load = 0;
// The first frame on which the route may play; 0 lets it play at once.
u64 s_input_route_start_frame = 0;
int s_input_route_port = 1;

const char *const CONNECTED_ERROR = "connected must be -1 (automatic), 0, or 1";
const char *const PAD_TYPE_ERROR = "pad_type must be -1 (automatic), 0, 1, or 2";

// Caps only the top: 300 becomes 255, but -1 would wrap to 255, so callers must rule out negative
// values first.
u8 clamp_byte(int value) { return static_cast<u8>(std::min(value, 255)); }

// The four sticks of a request: 1 when any was given; absent ones centre.
int read_sticks(const char *request, u8 out[4]) {
    static const char *const keys[4] = {"lx", "ly", "rx", "ry"};
    int given = 0;
    for (int i = 0; i < 4; ++i) {
        const int value = json_get_int(request, keys[i], -1);
        // A negative stick value counts as absent, so out is fully written whatever the request
        // holds. With only lx=300 given, the result is 255, 0x80, 0x80, 0x80.
        out[i] = value >= 0 ? clamp_byte(value) : 0x80;
        given |= value >= 0;
    }
    return given;
}

// A hexadecimal text field ("FFBF", "0xFFBF", or a bare number the lookup
// turns into hex): 1 with its value, 0 when absent.
int read_hex_text(const char *request, const char *key, u32 *value) {
    char text[32];
    if (!json_get_str(request, key, text, sizeof text)) return 0;
    const char *digits = text;
    if (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits += 2;
    *value = static_cast<u32>(std::strtoull(digits, nullptr, 16));
    return 1;
}

// Halts and rewinds the route but keeps its steps and port, so the start command can play the same
// list again.
void stop_route() {
    s_input_route_active = 0;
    s_input_route_wait_load = 0;
    s_input_route_index = 0;
    s_input_route_remaining = 0;
}

void clear_port2() {
    s_pad_connected_override[1] = -1;
    s_input_override_p2 = -1;
    s_input_frames_p2 = 0;
}

void clear_port1() {
    s_input_override = -1;
    s_input_frames = 0;
    s_axis_override = 0;
    s_pad_type_override = -1;
    s_pad_connected_override[0] = -1;
    std::memset(s_axis_st, 0x80, sizeof s_axis_st);
    s_host_layer = 0;
    s_host_buttons = 0xFFFF;
    std::memset(s_host_axes, 0x80, sizeof s_host_axes);
    s_host_lt = s_host_rt = 0;
}

// The word for port (1 or 2) this frame; advances the route or the timed press.
int override_word(int port) {
    // All of these must hold before a step is played; until then the route's counters stand still
    // and a press made meanwhile takes effect.
    if (s_input_route_active && s_input_route_port == port && s_input_route_index < s_input_route_count &&
        !s_input_route_wait_load && debug_server_frame() >= s_input_route_start_frame) {
        // Taken before the counters move, because the last read of a step must still return that
        // step's word.
        const int word = s_input_route[s_input_route_index].buttons;
        if (s_input_route_remaining == 0) return word;
        // A step with 3 frames is returned on three reads as the count goes 3, 2, 1, 0; the third
        // read also loads the next step or ends the route.
        if (--s_input_route_remaining == 0) {
            if (++s_input_route_index < s_input_route_count)
                s_input_route_remaining = s_input_route[s_input_route_index].frames;
            else
                s_input_route_active = 0;
        }
        return word;
    }
    s32 &word = port == 2 ? s_input_override_p2 : s_input_override;
    s32 &frames = port == 2 ? s_input_frames_p2 : s_input_frames;
    // The old word is returned even on the read that expires it. A press with frames=2 gives the
    // word twice, then -1; with frames at 0 the word never expires here.
    const int now = word;
    if (now >= 0 && frames > 0 && --frames == 0) word = -1;
    return now;
}

void reply_bare_false(int id) { debug_server_send_fmt("{\"id\":%d,\"ok\":false}", id); }

// A press and, for a tap (down absent), its release; a failed press sends none.
template <typename Push>
int push_down_up(int down, Push push) {
    if (down >= 0) return push(down > 0 ? 1 : 0);
    return push(1) && push(0);
}

}  // namespace

// ---- Getters for the rest of the system ----

void debug_server_set_host_control(const DebugHostControl *host) { s_host_control = host ? *host : DebugHostControl{}; }

// The frame count is zeroed first so that the caller reads 0 when the host has no such callback.
int debug_server_turbo_loads(int enable, u64 *frames) {
    *frames = 0;
    return s_host_control.turbo_loads ? s_host_control.turbo_loads(enable, frames) : 0;
}

// Applies the pad type chosen at startup; a negative one leaves the pad automatic. The zero frame
// count makes the neutral word last until a command replaces or clears it.
void debug_input_start() {
    const int type = debug_server_startup_options().initial_pad_type;
    if (type < 0) return;
    // From cold boot: that pad type, no buttons held and the sticks centred.
    s_pad_type_override = type;
    s_input_override = 0xFFFF;
    s_input_frames = 0;
    s_axis_override = 1;
    std::memset(s_axis_st, 0x80, sizeof s_axis_st);
}

// Not a plain getter: each call uses up one frame of a timed press or a playing route.
int debug_server_get_input_override() { return override_word(1); }
int debug_server_get_input_override_port2() { return override_word(2); }

// Concerns port 1 and the host layer only, and consumes nothing. A route on port 1 counts even
// while it waits for its start frame or a load.
int debug_server_input_override_active() {
    return s_input_override >= 0 || s_axis_override || s_host_layer || (s_input_route_active && s_input_route_port == 1)
               ? 1
               : 0;
}

int debug_server_get_axis_override(u32 *out) {
    if (!s_axis_override) return 0;
    // Packed with lx in the low byte, then ly, rx and ry: lx=255 with the rest centred gives
    // 0x808080FF.
    if (out) *out = u32(s_axis_st[0]) | u32(s_axis_st[1]) << 8 | u32(s_axis_st[2]) << 16 | u32(s_axis_st[3]) << 24;
    return 1;
}

int debug_server_get_trigger_override(int *lt, int *rt) {
    if (!s_trigger_override) return 0;
    if (lt) *lt = s_trigger_lt;
    if (rt) *rt = s_trigger_rt;
    return 1;
}

// Returns 0 and leaves the outputs untouched while the layer is off. Each pointer may be null;
// axes must have room for four bytes.
int debug_server_get_host_pad(u16 *buttons, u8 *axes, u8 *lt, u8 *rt) {
    if (!s_host_layer) return 0;
    if (buttons) *buttons = s_host_buttons;
    if (axes) std::memcpy(axes, s_host_axes, sizeof s_host_axes);
    if (lt) *lt = s_host_lt;
    if (rt) *rt = s_host_rt;
    return 1;
}

int debug_server_get_pad_type_override() { return s_pad_type_override; }

// Takes a zero-based index; anything outside 0 and 1 reads as automatic instead of running past
// the array.
int debug_server_get_pad_connected_override(int index) {
    return index == 0 || index == 1 ? s_pad_connected_override[index] : -1;
}

// Releases a route that was started with after_load, from its first step, so that playback lines
// up with the loaded state. A route that is not waiting is left alone. The return value comes from
// the fingerprint code and does not depend on the route.
int debug_server_note_savestate_loaded() {
    if (s_input_route_active && s_input_route_wait_load && s_input_route_count > 0) {
        s_input_route_wait_load = 0;
        s_input_route_index = 0;
        s_input_route_remaining = s_input_route[0].frames;
        s_input_route_start_frame = 0;
    }
    return debug_fingerprint_take_reset_on_load();
}

// ---- Host commands ----

void debug_cmd_host_key(int id, const char *request) {
    char name[64];
    const int down = json_get_int(request, "down", -1);
    const int mod = json_get_int(request, "mod", 0);
    // The order matters: the callback is checked first, and name is used only once the lookup has
    // filled it.
    const bool sent = s_host_control.push_key && json_get_str(request, "name", name, sizeof name) &&
                      push_down_up(down, [&](int d) { return s_host_control.push_key(name, d, static_cast<u16>(mod)); });
    sent ? debug_reply_ok(id) : reply_bare_false(id);
}

void debug_cmd_host_button(int id, const char *request) {
    char name[64];
    const int down = json_get_int(request, "down", -1);
    const bool sent = s_host_control.push_button && json_get_str(request, "name", name, sizeof name) &&
                      push_down_up(down, [&](int d) { return s_host_control.push_button(name, d); });
    sent ? debug_reply_ok(id) : reply_bare_false(id);
}

void debug_cmd_host_mouse(int id, const char *request) {
    const float x = static_cast<float>(json_get_int(request, "x", 0));
    const float y = static_cast<float>(json_get_int(request, "y", 0));
    const float wheel = static_cast<float>(json_get_int(request, "wheel", 0));
    // The && binds before the ?:, so a missing callback and a refused move both answer false.
    s_host_control.push_mouse && s_host_control.push_mouse(x, y, wheel) ? debug_reply_ok(id) : reply_bare_false(id);
}

void debug_cmd_host_pause(int id, const char *request) {
    const int on = json_get_int(request, "on", -1);
    bool ok = true;
    // Only 1 and 0 change the pause; any other value, or none, just reports the depth. A push
    // fails without its callback, while a pop without one still answers ok.
    if (on == 1) ok = s_host_control.pause_push && s_host_control.pause_push("debug");
    else if (on == 0 && s_host_control.pause_pop) s_host_control.pause_pop();
    // Read after the push or pop, so the reply shows the resulting depth.
    const int depth = s_host_control.pause_depth ? s_host_control.pause_depth() : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":%s,\"depth\":%d}", id, debug_bool_text(ok), depth);
}

void debug_cmd_menu_host(int id, const char *) {
    char fields[MENU_HOST_CHARS + 1] = {};
    const int length = s_host_control.menu_host_json ? s_host_control.menu_host_json(fields, sizeof fields) : 0;
    // The host's text is spliced in as further members of the object, so the comma is sent only
    // when there is text to follow it.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true%s%s}", id, length > 0 ? "," : "", length > 0 ? fields : "");
}

void debug_cmd_debug_key(int id, const char *request) {
    const int key = json_get_int(request, "key", -1);
    // The debug-key toggle is not part of this program.
    const bool known = (key >= 0 && key <= 9) || (key >= 110 && key <= 112);
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"state\":\"%s\"}", id,
                          known ? "unavailable (debug tools not built)" : "");
}

// ---- Pad overrides ----

void debug_cmd_press(int id, const char *request) {
    const int buttons = json_get_int(request, "buttons", -1);
    const int frames = json_get_int(request, "frames", 2);
    const int pad_type = json_get_int(request, "pad_type", -1);
    const int connected = json_get_int(request, "connected", -1);
    if (connected < -1 || connected > 1) return debug_reply_error(id, CONNECTED_ERROR);
    if (buttons < 0) return debug_reply_error(id, "missing buttons");
    if (pad_type < -1 || pad_type > 2) return debug_reply_error(id, PAD_TYPE_ERROR);
    if (json_get_int(request, "port", 1) == 2) {
        s_pad_connected_override[1] = connected;
        s_input_override_p2 = buttons & 0xFFFF;
        s_input_frames_p2 = frames;
    } else {
        s_pad_connected_override[0] = connected;
        s_pad_type_override = pad_type;
        s_input_override = buttons;
        s_input_frames = frames;
        // A press that names no stick switches the stick override off and recentres the stored
        // bytes.
        s_axis_override = read_sticks(request, s_axis_st);
    }
    debug_reply_ok(id);
}

// Sets a word that holds until changed, unlike a press, which is timed by default. With layer
// "host" it fills the host layer instead and returns before the port and pad type are looked at.
void debug_cmd_set_input(int id, const char *request) {
    const int connected = json_get_int(request, "connected", -1);
    if (connected < -1 || connected > 1) return debug_reply_error(id, CONNECTED_ERROR);
    char layer[16];
    if (json_get_str(request, "layer", layer, sizeof layer) && std::strcmp(layer, "host") == 0) {
        // All bits set means nothing pressed, which stays in force when the request has no
        // buttons.
        u32 buttons = 0xFFFF;
        read_hex_text(request, "buttons", &buttons);
        s_host_buttons = static_cast<u16>(buttons);
        read_sticks(request, s_host_axes);
        // The lower bound is applied here because clamp_byte only caps the top: -5 gives 0 and 300
        // gives 255.
        s_host_lt = clamp_byte(std::max(json_get_int(request, "lt", 0), 0));
        s_host_rt = clamp_byte(std::max(json_get_int(request, "rt", 0), 0));
        s_host_layer = 1;
        return debug_reply_ok(id);
    }
    u32 buttons = 0;
    if (!read_hex_text(request, "buttons", &buttons)) return debug_reply_error(id, "missing buttons");
    const int pad_type = json_get_int(request, "pad_type", -1);
    if (pad_type < -1 || pad_type > 2) return debug_reply_error(id, PAD_TYPE_ERROR);
    if (json_get_int(request, "port", 1) == 2) {
        s_pad_connected_override[1] = connected;
        s_input_override_p2 = static_cast<s32>(buttons & 0xFFFF);
        s_input_frames_p2 = 0;
        return debug_reply_ok(id);
    }
    s_pad_type_override = pad_type;
    s_pad_connected_override[0] = connected;
    s_input_override = static_cast<s32>(buttons);  // top bit set: no override
    s_input_frames = 0;
    s_axis_override = read_sticks(request, s_axis_st);
    const int lt = json_get_int(request, "lt", -1);
    const int rt = json_get_int(request, "rt", -1);
    // Giving either trigger overrides both, with the absent one at 0: lt=200 alone stores 200 and
    // 0. Giving neither turns the trigger override off.
    s_trigger_override = lt >= 0 || rt >= 0;
    s_trigger_lt = lt >= 0 ? clamp_byte(lt) : 0;
    s_trigger_rt = rt >= 0 ? clamp_byte(rt) : 0;
    debug_reply_ok(id);
}

// Port 0 or no port clears both ports and any route. A single port stops the route only if it was
// set up for that port, so clearing one player does not cut off the other's route.
void debug_cmd_clear_input(int id, const char *request) {
    const int port = json_get_int(request, "port", 0);
    if (port == 0) {
        stop_route();
        clear_port2();
        clear_port1();
    } else if (port == 2) {
        if (s_input_route_port == 2) stop_route();
        clear_port2();
    } else {
        if (s_input_route_port == port) stop_route();
        clear_port1();
    }
    debug_reply_ok(id);
}

// ---- Input routes ----

void debug_cmd_input_route_clear(int id, const char *) {
    stop_route();
    s_input_route_count = 0;
    debug_reply_ok(id);
}

// Refused while a route is active, even a waiting one, so the steps cannot change under playback.
// Steps add to the existing list, also after a finished run, until the clear command empties it.
void debug_cmd_input_route_append(int id, const char *request) {
    const int frames = json_get_int(request, "frames", -1);
    const int buttons = json_get_int(request, "buttons", -1);
    if (s_input_route_active) return debug_reply_error(id, "input route is active");
    if (frames <= 0) return debug_reply_error(id, "frames must be positive");
    if (buttons < 0 || buttons > 0xFFFF) return debug_reply_error(id, "buttons must be a 16-bit pad word");
    if (s_input_route_count >= ROUTE_STEPS) return debug_reply_error(id, "input route is full");
    s_input_route[s_input_route_count++] = {frames, static_cast<u16>(buttons)};
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"steps\":%d}\n", id, s_input_route_count);
}

// May be sent while a route is active, which restarts it from the first step. All checks precede
// the stores.
void debug_cmd_input_route_start(int id, const char *request) {
    const int port = json_get_int(request, "port", 1);
    const int at_frame = json_get_int(request, "at_frame", 0);
    const int after_load = json_get_int(request, "after_load", 0);
    if (s_input_route_count == 0) return debug_reply_error(id, "input route is empty");
    if (port != 1 && port != 2) return debug_reply_error(id, "port must be 1 or 2");
    if ((after_load != 0 && after_load != 1) || (after_load == 1 && at_frame > 0))
        return debug_reply_error(id, "after_load must be 0 or 1 and cannot combine with at_frame");
    // The port's held word, pad type and connection are dropped so that no earlier override
    // returns when the route ends.
    s_input_route_port = port;
    if (port == 2) {
        s_input_override_p2 = -1;
        s_input_frames_p2 = 0;
    } else {
        s_input_override = -1;
        s_input_frames = 0;
        s_axis_override = 0;
        s_pad_type_override = -1;
    }
    s_pad_connected_override[port - 1] = -1;
    s_input_route_index = 0;
    s_input_route_remaining = s_input_route[0].frames;
    const u64 now = debug_server_frame();
    u64 reported = 0;
    // At frame 1000, at_frame=1200 waits and reports 1200, while at_frame=900 is already past, so
    // the route starts at once and reports 1000. A wait for a load reports 0, its frame being
    // unknown.
    if (at_frame > 0 && now < static_cast<u64>(at_frame)) {
        s_input_route_start_frame = static_cast<u64>(at_frame);
        s_input_route_wait_load = 0;
        reported = s_input_route_start_frame;
    } else {
        s_input_route_start_frame = 0;
        s_input_route_wait_load = after_load;
        reported = after_load ? 0 : now;
    }
    s_input_route_active = 1;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"steps\":%d,\"port\":%d,\"waiting_for_load\":%s,\"start_frame\":%llu}\n",
                          id, s_input_route_count, port, debug_bool_text(s_input_route_wait_load),
                          static_cast<unsigned long long>(reported));
}

// Leaves the index where it was, so the status command still shows how far the route got; the
// start command rewinds it.
void debug_cmd_input_route_stop(int id, const char *) {
    s_input_route_active = 0;
    s_input_route_wait_load = 0;
    s_input_route_remaining = 0;
    debug_reply_ok(id);
}

void debug_cmd_input_route_status(int id, const char *) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":%s,\"steps\":%d,\"port\":%d,\"waiting_for_load\":%s,"
                          "\"index\":%d,\"remaining\":%d}\n",
                          id, debug_bool_text(s_input_route_active), s_input_route_count, s_input_route_port,
                          debug_bool_text(s_input_route_wait_load), s_input_route_index, s_input_route_remaining);
}

// ---- The pad report: the serial port's slots beside the overrides ----

void debug_cmd_pad_status(int id, const char *) {
    char slots[2][320];
    for (int port = 0; port < 2; ++port) {
        u8 sticks[4] = {};
        u8 negcon[3] = {};
        sio_get_pad_sticks(port, sticks);
        sio_get_pad_negcon(port, negcon);
        // One value serves twice in the reply: nonzero as the analog flag, and the number itself
        // as the type.
        const int analog = sio_get_pad_analog(port);
        std::snprintf(slots[port], sizeof slots[port],
                      "{\"buttons\":\"0x%04X\",\"connected\":%d,\"analog\":%s,\"type\":%d,\"sticks\":[%u,%u,%u,%u],"
                      "\"negcon\":[%u,%u,%u],\"mode_locked\":%s}",
                      static_cast<unsigned>(sio_get_pad_buttons_slot(port) & 0xFFFF), sio_get_pad_connected(port),
                      debug_bool_text(analog), analog, sticks[0], sticks[1], sticks[2], sticks[3], negcon[0], negcon[1],
                      negcon[2], debug_bool_text(sio_get_pad_mode_locked(port)));
    }
    // Reads the stored overrides directly, because the button getters would use up a frame of the
    // press or route being reported. An override of -1 means none.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"pad\":%d,\"slot0\":%s,\"slot1\":%s,\"override\":%d,\"override_frames\":%d,"
        "\"override_pad_type\":%d,\"override_p2\":%d,\"override_p2_frames\":%d,\"override_axes\":[%u,%u,%u,%u],"
        "\"override_axes_valid\":%s,\"host_layer\":%s,\"host_buttons\":\"0x%04X\",\"host_axes\":[%u,%u,%u,%u],"
        "\"host_lt\":%u,\"host_rt\":%u}\n",
        id, sio_get_pad_buttons_slot(0), slots[0], slots[1], s_input_override, s_input_frames, s_pad_type_override,
        s_input_override_p2, s_input_frames_p2, s_axis_st[0], s_axis_st[1], s_axis_st[2], s_axis_st[3],
        debug_bool_text(s_axis_override), debug_bool_text(s_host_layer), s_host_buttons, s_host_axes[0], s_host_axes[1], s_host_axes[2],
        s_host_axes[3], s_host_lt, s_host_rt);
}
