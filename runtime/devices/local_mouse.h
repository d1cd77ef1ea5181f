// The host side of a mod's mouse-and-keyboard layer: while player 1 is in
// control the pointer is captured in relative mode on the game window, motion,
// wheel and hold events go to the mod, and the mod's sample becomes player 1's
// right stick. `psx::LocalMousePolicy` holds the rules (when the mouse may be
// captured, which events may flow) over host operations given as function
// pointers; the SDL binding owns one static policy, the game window and the
// host facts. Only player 1 is served. Main thread only.
#pragma once

#include "psx_types.h"

union SDL_Event;
struct SDL_Window;

struct LocalMouseEvent {
    u32 struct_size;  // 32
    u32 kind;         // LOCAL_MOUSE_*
    u64 time_ns;      // SDL event time, 0 where not given
    double a, b;
};
static_assert(sizeof(LocalMouseEvent) == 32);

struct LocalMouseSample {
    u32 struct_size;  // 16
    u32 active;       // 0 or 1
    u32 x, y;         // right-stick bytes 0..255
};
static_assert(sizeof(LocalMouseSample) == 16);

struct VAVEreMousePolicy {
    u32 struct_size;  // 32
    u32 hold;         // 0 none, 1 the right mouse button, 2 the left Alt key
    int (*allowed)(u32 buttons);
    void (*event)(const LocalMouseEvent *event);
    void (*sample)(u64 time_ns, LocalMouseSample *sample);
};
static_assert(sizeof(VAVEreMousePolicy) == 32);

inline constexpr u32 LOCAL_MOUSE_RESET = 0;
inline constexpr u32 LOCAL_MOUSE_CAPTURE = 1;
inline constexpr u32 LOCAL_MOUSE_MOTION = 2;
inline constexpr u32 LOCAL_MOUSE_HOLD_PRESS = 3;
inline constexpr u32 LOCAL_MOUSE_HOLD_RELEASE = 4;
inline constexpr u32 LOCAL_MOUSE_WHEEL = 5;

namespace psx {

enum MouseControl : u32 {
    MOUSE_CONTROL_NONE = 0,
    MOUSE_CONTROL_LEFT = 1,
    MOUSE_CONTROL_MIDDLE = 2,
    MOUSE_CONTROL_RIGHT = 3,
    MOUSE_CONTROL_X1 = 4,
    MOUSE_CONTROL_X2 = 5,
    MOUSE_CONTROL_ESCAPE = 6,
    MOUSE_CONTROL_LEFT_ALT = 7,
};

// The key-bind code of a control: 512 + n for mouse button n, else its scancode.
u32 mouse_control_bind_code(MouseControl control);

// Facts about the host, refreshed every frame.
struct LocalMouseHost {
    u32 buttons = 0xFFFF;  // player 1's pad word, 0 = pressed
    bool live = false;     // host input may reach the guest
    bool focused = false;  // the game window has keyboard focus and is shown
    bool pad_valid = false;
    bool analog = false;
    bool sticks_moved = false;  // player 1's right stick is already off centre
    bool start_pressed = false;
    bool hold_bound = false;  // the hold control also drives a player-1 pad button
};

struct LocalMouseHostOps {
    void *context;
    // Relative mode on the game window; without a window off succeeds and on fails.
    bool (*capture)(void *context, bool on);
    // Player 1's bind of the control reads as released until it is physically released.
    void (*suppress)(void *context, MouseControl control);
    void (*notice)(void *context, const char *text);  // a 2000 ms on-screen message
};

class LocalMousePolicy {
public:
    explicit LocalMousePolicy(const LocalMouseHostOps &ops);

    bool install(const VAVEreMousePolicy *policy);
    void clear();
    bool persistent_capture(bool on);
    bool capture_across_transitions(bool on);
    void reset();
    void suspend();
    void dispatch(u32 kind, u64 time_ns, double a, double b);

    MouseControl hold_control() const;
    bool allowed() const;
    bool capture_allowed() const;
    bool valid_time(u64 t, u64 now);

    void update(u64 now, const LocalMouseHost &host);
    bool control(u64 t, u64 now, MouseControl control, bool down, bool repeat);
    // The left button as the host sees it now; a missed release is handled here.
    void sync_left(u64 now, bool left_held);
    // The hold control seen released now while it was down (its release event was missed).
    void sync_hold_released(u64 now);
    void motion(u64 t, u64 now, double dx, double dy);
    void sample(u64 now, u8 &rx, u8 &ry);
    bool wheel(u64 t, u64 now, double x, double y);

    bool installed() const { return policy_.event != nullptr; }
    bool captured() const { return captured_; }
    bool suspended() const { return suspended_; }

private:
    bool keep_capture_flags() const { return persistent_capture_ && capture_across_transitions_; }
    void resume();
    void suspend_or_reset();
    void left_release(u64 t, u64 now, bool timed);
    void hold_release(u64 t, u64 now, bool timed);
    void release_capture();

    LocalMouseHostOps ops_;
    VAVEreMousePolicy policy_{};
    LocalMouseHost host_{};
    u64 last_update_ = 0;
    u64 last_event_ = 0;
    u64 valid_from_ = 0;
    bool updated_ = false;
    bool have_event_ = false;
    bool captured_ = false;
    bool hold_down_ = false;
    bool hold_latched_ = false;
    bool left_down_ = false;
    bool capture_click_ = false;
    bool hold_active_ = false;
    bool bound_notice_shown_ = false;
    bool capture_fail_shown_ = false;
    bool persistent_capture_ = false;
    bool capture_across_transitions_ = false;
    bool suspended_ = false;
};

}  // namespace psx

// Mod services: 1 on success, 0 on refusal.
int psx_mod_set_local_mouse_policy(const VAVEreMousePolicy *policy);
int psx_mod_set_local_mouse_persistent_capture(u32 on);
int psx_mod_set_local_mouse_capture_across_transitions(u32 on);

// Host entry points.
// Once per frame before the event pump.
void psx_local_mouse_begin(SDL_Window *window, bool live);
// First stop of every host event; true when the event is consumed.
bool psx_local_mouse_event(const SDL_Event *event);
// Player 1's resolved frame: the mod's sample may replace the right-stick bytes.
void psx_local_mouse_pad(bool valid, bool analog, u16 buttons, u8 *rx, u8 *ry);
// Input is redirected (overrides, state loads, pause loops, device refresh).
void psx_local_mouse_reset();
// Session start and shutdown: the policy and all state are forgotten.
void psx_local_mouse_clear();
bool psx_local_mouse_installed();
