/*
 * Decides when the pointer may be captured for player 1 and which mouse events reach the mod's
 * callbacks. Each update stores the time and host facts that control, motion, wheel and sample are
 * judged by, so it has to run before them. A left click starts a capture; Escape, lost permission
 * or a bad event time ends it through reset, which also tells the mod to drop its state. With both
 * persistence flags set, a passing refusal suspends the capture instead.
 */
#include "local_mouse.h"

#include <algorithm>
#include <cmath>

namespace psx {

namespace {

// Longest accepted age of an event and longest gap between updates: 250 ms in nanoseconds.
constexpr u64 kWindowNs = 250'000'000;
constexpr const char *kHoldBoundNotice = "Mouse hold disabled: control is bound to P1";
constexpr const char *kCaptureFailedNotice = "Mouse capture failed; native controls remain active";

bool finite_within(double v, double limit) { return std::isfinite(v) && std::fabs(v) <= limit; }

}  // namespace

// The right button (3) gives 515; 41 and 226 are SDL's scancodes for Escape and left Alt.
u32 mouse_control_bind_code(MouseControl control) {
    if (control >= MOUSE_CONTROL_LEFT && control <= MOUSE_CONTROL_X2) return 512 + u32(control);
    if (control == MOUSE_CONTROL_ESCAPE) return 41;
    if (control == MOUSE_CONTROL_LEFT_ALT) return 226;
    return 0;
}

LocalMousePolicy::LocalMousePolicy(const LocalMouseHostOps &ops) : ops_(ops) {}

bool LocalMousePolicy::install(const VAVEreMousePolicy *policy) {
    if (!policy || policy->struct_size != sizeof(VAVEreMousePolicy) || policy->hold > 2 || !policy->allowed ||
        !policy->event || !policy->sample || installed())
        return false;
    policy_ = *policy;
    capture_fail_shown_ = false;
    bound_notice_shown_ = false;
    reset();
    return true;
}

void LocalMousePolicy::clear() {
    // The window leaves relative mode and the mod hears its last RESET while ops_ and policy_ are
    // still in place; the assignment below then drops both flags and the button states.
    release_capture();
    dispatch(LOCAL_MOUSE_RESET, 0, 0, 0);
    const LocalMouseHostOps ops = ops_;
    *this = LocalMousePolicy(ops);
}

bool LocalMousePolicy::persistent_capture(bool on) {
    if (!installed()) return false;
    reset();
    persistent_capture_ = on;
    return true;
}

bool LocalMousePolicy::capture_across_transitions(bool on) {
    if (!installed()) return false;
    reset();
    capture_across_transitions_ = on;
    return true;
}

void LocalMousePolicy::release_capture() {
    if (!captured_) return;
    if (ops_.capture) ops_.capture(ops_.context, false);
    captured_ = false;
}

void LocalMousePolicy::reset() {
    release_capture();
    suspended_ = false;
    hold_active_ = false;
    have_event_ = false;
    // Events stamped before the latest update are refused from here on, and a hold control still
    // down is latched until it is released. left_down_ stays, so a button held through the reset
    // can't start a new capture.
    valid_from_ = last_update_;
    hold_latched_ = hold_down_;
    dispatch(LOCAL_MOUSE_RESET, 0, 0, 0);
}

// The relative mode stays on; the mod drops what it derived and waits.
void LocalMousePolicy::suspend() {
    valid_from_ = last_update_;
    have_event_ = false;
    hold_active_ = false;
    hold_latched_ = hold_down_;
    // The mod hears one RESET on entry, while valid_from_ moves up with each repeated call.
    if (!suspended_) dispatch(LOCAL_MOUSE_RESET, 0, 0, 0);
    suspended_ = true;
}

// A capture that may continue waits through the transition; any other ends.
void LocalMousePolicy::suspend_or_reset() {
    if (keep_capture_flags() && capture_allowed())
        suspend();
    else
        reset();
}

void LocalMousePolicy::resume() {
    valid_from_ = last_update_;
    suspended_ = false;
    have_event_ = false;
}

void LocalMousePolicy::dispatch(u32 kind, u64 time_ns, double a, double b) {
    if (!policy_.event) return;
    const LocalMouseEvent event{sizeof(LocalMouseEvent), kind, time_ns, a, b};
    policy_.event(&event);
}

MouseControl LocalMousePolicy::hold_control() const {
    if (policy_.hold == 1) return MOUSE_CONTROL_RIGHT;
    if (policy_.hold == 2) return MOUSE_CONTROL_LEFT_ALT;
    return MOUSE_CONTROL_NONE;
}

bool LocalMousePolicy::capture_allowed() const {
    return installed() && host_.live && host_.focused && host_.pad_valid && host_.analog && !host_.sticks_moved;
}

bool LocalMousePolicy::allowed() const {
    return capture_allowed() && !host_.start_pressed && policy_.allowed(host_.buttons) != 0;
}

bool LocalMousePolicy::valid_time(u64 t, u64 now) {
    // t <= now comes first, as the unsigned subtraction would wrap. With now at 1000 ms, an event
    // at 700 ms is 300 ms old and fails; equal event times pass. A failure ends the capture, not
    // just the event.
    const bool valid =
        t <= now && now - t <= kWindowNs && t >= valid_from_ && (!have_event_ || t >= last_event_);
    if (!valid) {
        reset();
        return false;
    }
    last_event_ = t;
    have_event_ = true;
    return true;
}

void LocalMousePolicy::update(u64 now, const LocalMouseHost &host) {
    // The first update counts as continuous; a clock that runs back or a gap over 250 ms does not.
    const bool continuous = !updated_ || (now >= last_update_ && now - last_update_ <= kWindowNs);
    updated_ = true;
    last_update_ = now;
    host_ = host;

    // With both flags on, losing focus, the pad or host input, or moving the stick, ends the
    // capture, while Start, the mod's refusal or a time gap suspends it.
    if (keep_capture_flags() && captured_) {
        if (!capture_allowed()) {
            reset();
        } else if (!continuous || !allowed()) {
            suspend();
        } else if (suspended_) {
            resume();
        }
    } else if (!continuous || !allowed()) {
        // Repeats on each refused update, so the mod's event callback has to accept several RESETs
        // in a row.
        reset();
    }

    if (host_.hold_bound) {
        if (!bound_notice_shown_ && ops_.notice) ops_.notice(ops_.context, kHoldBoundNotice);
        bound_notice_shown_ = true;
        if (captured_ && !hold_latched_) {
            hold_latched_ = true;
            if (hold_active_) {
                hold_active_ = false;
                dispatch(LOCAL_MOUSE_HOLD_RELEASE, 0, 0, 0);
                last_event_ = std::max(last_event_, now);
            }
        }
    } else {
        bound_notice_shown_ = false;
    }
}

void LocalMousePolicy::left_release(u64 t, u64 now, bool timed) {
    // A release seen twice (the frame's sync, then the queued event) acts once.
    if (!left_down_) return;
    left_down_ = false;
    capture_click_ = false;
    if (!captured_) return;
    // Without the persistent flag the capture lasts no longer than the left button is down.
    if (!persistent_capture_) {
        reset();
        return;
    }
    const bool keep = allowed() || (capture_across_transitions_ && capture_allowed());
    if (!keep) {
        reset();
        return;
    }
    if (timed) valid_time(t, now);
}

void LocalMousePolicy::hold_release(u64 t, u64 now, bool timed) {
    hold_down_ = false;
    hold_latched_ = false;
    if (captured_ && hold_active_) {
        hold_active_ = false;
        dispatch(LOCAL_MOUSE_HOLD_RELEASE, 0, 0, 0);
    }
    if (!timed) return;
    // Unlike in valid_time, a bad timestamp does not reset: a stale release counts as of the last
    // update, and max keeps last_event_ from moving back.
    const bool stale = t > now || now - t > kWindowNs;
    last_event_ = std::max(last_event_, stale ? last_update_ : t);
}

bool LocalMousePolicy::control(u64 t, u64 now, MouseControl control, bool down, bool repeat) {
    if (control == MOUSE_CONTROL_LEFT) {
        if (!down) {
            left_release(t, now, true);
            return false;
        }
        const bool was_down = left_down_;
        left_down_ = true;
        if (captured_ || repeat || was_down) return false;
        if (!allowed() || !valid_time(t, now)) return false;
        // Suppression precedes the capture attempt, so the click does not also act through player
        // 1's binds, even when the capture fails.
        if (ops_.suppress) ops_.suppress(ops_.context, MOUSE_CONTROL_LEFT);
        capture_click_ = true;
        if (ops_.capture && ops_.capture(ops_.context, true)) {
            captured_ = true;
            hold_latched_ = hold_down_;
            dispatch(LOCAL_MOUSE_CAPTURE, t, 0, 0);
        } else {
            // Relative mode is switched off explicitly because captured_ is still false and reset
            // would skip it.
            if (ops_.capture) ops_.capture(ops_.context, false);
            reset();
            if (!capture_fail_shown_ && ops_.notice) ops_.notice(ops_.context, kCaptureFailedNotice);
            capture_fail_shown_ = true;
        }
        return true;
    }
    if (control != MOUSE_CONTROL_NONE && control == hold_control()) {
        if (!down) {
            hold_release(t, now, true);
            return false;
        }
        const bool was_down = hold_down_;
        hold_down_ = true;
        if (captured_ && allowed() && !repeat && !was_down && !hold_latched_ && !host_.hold_bound &&
            valid_time(t, now)) {
            hold_active_ = true;
            dispatch(LOCAL_MOUSE_HOLD_PRESS, t, 0, 0);
        }
        return false;
    }
    if (control == MOUSE_CONTROL_ESCAPE && down && captured_) {
        if (ops_.suppress) ops_.suppress(ops_.context, MOUSE_CONTROL_ESCAPE);
        reset();
        return true;
    }
    return false;
}

void LocalMousePolicy::sync_left(u64 now, bool left_held) {
    if (!left_held && left_down_) left_release(now, now, false);
}

void LocalMousePolicy::sync_hold_released(u64 now) {
    if (hold_down_ || hold_active_) hold_release(0, now, false);
}

void LocalMousePolicy::motion(u64 t, u64 now, double dx, double dy) {
    if (!captured_) return;
    if (!allowed()) {
        suspend_or_reset();
        return;
    }
    // Motion queued before a resume is dropped quietly; valid_time would reset and end the capture
    // that was just resumed.
    if (capture_across_transitions_ && t < valid_from_) return;
    if (!finite_within(dx, 1e9) || !finite_within(dy, 1e9)) {
        reset();
        return;
    }
    if (!valid_time(t, now)) return;
    if (dx != 0 || dy != 0) dispatch(LOCAL_MOUSE_MOTION, t, dx, dy);
}

void LocalMousePolicy::sample(u64 now, u8 &rx, u8 &ry) {
    if (!captured_) return;
    if (!allowed()) {
        suspend_or_reset();
        return;
    }
    LocalMouseSample record{sizeof(LocalMouseSample), 0, 0x80, 0x80};
    policy_.sample(now, &record);
    // The mod has to leave struct_size intact. The fields are unsigned, so a negative coordinate
    // wraps to a large number and fails. On failure, or with active at 0, rx and ry keep the bytes
    // they came with.
    const bool valid = record.struct_size == sizeof(LocalMouseSample) && record.active <= 1 && record.x < 256 &&
                       record.y < 256;
    if (!valid) {
        reset();
        return;
    }
    if (record.active == 1) {
        rx = u8(record.x);
        ry = u8(record.y);
    }
}

bool LocalMousePolicy::wheel(u64 t, u64 now, double x, double y) {
    if (!captured_ || !allowed()) return false;
    // Bad amounts are dropped without ending the capture, in contrast to motion; a bad time still
    // ends it.
    if (!finite_within(x, 1e6) || !finite_within(y, 1e6) || (x == 0 && y == 0)) return false;
    if (!valid_time(t, now)) return false;
    dispatch(LOCAL_MOUSE_WHEEL, t, x, y);
    return true;
}

}  // namespace psx
