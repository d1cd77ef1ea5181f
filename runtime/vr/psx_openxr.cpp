/*
 * Runs an OpenXR session on the current OpenGL context and turns its poses into render views for
 * the stereo renderer. psx_openxr_enable only records the wish; the first psx_openxr_begin builds
 * the instance, session, actions and swapchains, then waits for, begins and locates a frame. A
 * frame left open by begin must be closed by psx_openxr_end, which copies the eyes and submits one
 * layer or none. Input is sampled between frames and hand poses inside them, and both can be
 * replaced by injected records. Losses are only flagged where they are found, and service_losses
 * tears the session down once no call is using its handles.
 */
#include "psx_openxr.h"

#include <GL/glx.h>
#include <X11/Xlib.h>

#define XR_USE_PLATFORM_XLIB
#define XR_USE_GRAPHICS_API_OPENGL
#include <openxr/openxr.h>
#include <openxr/openxr_platform.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frame_trace.h"
#include "host_time.h"
#include "plat_gl.h"
#include "vr_pose_math.h"

namespace {

constexpr XrViewConfigurationType kStereo = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
constexpr s64 kFormatSrgb = 0x8C43;  // GL_SRGB8_ALPHA8
constexpr s64 kFormatRgba = 0x8058;  // GL_RGBA8
constexpr u64 kRetryMs = 3000;
constexpr XrPosef kIdentityPose = {{0, 0, 0, 1}, {0, 0, 0}};

// A zeroed OpenXR record of the given type.
template <typename T>
T xr_struct(XrStructureType type) {
    T value{};
    value.type = type;
    return value;
}

// One eye's swapchain. images is a heap array that destroy_everything frees, so it may be set even
// if the rest of the set-up failed.
struct Eye {
    XrSwapchain swapchain = XR_NULL_HANDLE;
    u32 image_count = 0;
    XrSwapchainImageOpenGLKHR *images = nullptr;
    int width = 0, height = 0;
};

// Frame-trace stages by name, looked up once.
struct TraceStages {
    int wait_frame, begin_frame, locate, host_prep, acquire, wait_image, copy, release, end_frame, pose_age;
};

PsxOpenXrStats s_stats{};
PsxOpenXrBudgetHooks s_budget{};

// Handles of the running session; null means not created, which lets destroy_everything clean up
// after a bring-up that stopped halfway.
XrInstance s_instance = XR_NULL_HANDLE;
XrSystemId s_system = XR_NULL_SYSTEM_ID;
XrSession s_session = XR_NULL_HANDLE;
XrActionSet s_action_set = XR_NULL_HANDLE;
XrSpace s_space = XR_NULL_HANDLE;
// Created by the first psx_openxr_quad call and kept until the session is destroyed.
XrSpace s_view_space = XR_NULL_HANDLE;
// stick, trigger, squeeze, the four buttons, grip pose, aim pose.
XrAction s_actions[9] = {};
XrPath s_hand_paths[2] = {};
XrSpace s_pose_spaces[4] = {};  // per hand: grip, aim
Eye s_eyes[2];

XrView s_views[2];
VAVEreRenderView s_render[2];

// The origin is the head pose that views are measured from. While this is false, the next located
// frame captures a new one.
bool s_origin_valid = false;
double s_op[3] = {};
double s_oq[4] = {0, 0, 0, 1};
// Time at which a pending change of the local space takes effect; 0 means none is pending.
XrTime s_origin_reset_time = 0;
u32 s_origin_inversion_streak = 0;

XrTime s_time = 0;
XrTime s_prev_time = 0;
bool s_prev_time_valid = false;
u32 s_display_delta_us = 0;
// When the current frame's views were located; 0 means they were not, and then no pose age is
// traced.
u64 s_pose_sample_ticks = 0;

double s_quad_distance = 0, s_quad_width = 0, s_quad_height = 0;
// 1 for a guest image pair, 2 for a native frame, 0 when neither metadata call was made for this
// frame.
u32 s_source = 0;
u64 s_pair_id = 0, s_pair_cycle = 0, s_native_frame = 0;
// One bit per surface slot uploaded since the last psx_openxr_begin.
u32 s_surface_mask = 0;
int s_render_width = 0, s_render_height = 0;

// Earliest time for the next bring-up; 0 allows one at once.
u64 s_retry_ms = 0;
// Set after a loss: a failed bring-up is then tried again later, while a failed first bring-up
// shuts everything down.
bool s_recovering = false;
// Only a request. The teardown waits for service_losses, so code that sets it can still finish
// with its handles.
bool s_reset_pending = false;
const char *s_reset_stage = nullptr;
bool s_exit_pending = false;

double s_us_per_tick = 0;

PsxOpenXrInput s_input{};
PsxOpenXrHands s_hands{};
u64 s_hand_sequence = 0;
u64 s_hand_sample_ms = 0;  // 0 = never sampled
PsxOpenXrInput s_injected{};
PsxOpenXrHands s_injected_hands{};
bool s_input_override = false, s_hands_override = false;
double s_pose_offset[3] = {};
double s_pose_pitch = 0;
bool s_pose_armed = false;

// pixels is owned by the slot and reused between frames; capacity is the allocated size, which may
// exceed what the current record needs.
struct SurfaceSlot {
    PsxOpenXrSurface record;
    u8 *pixels;
    std::size_t capacity;
};
SurfaceSlot s_surfaces[2] = {};

constexpr int kGripAction = 7;
constexpr u32 kAgeUnknown = 0xFFFFFFFFu;

// Takes a new sequence number each time, so a reader that compares numbers can see that the
// earlier poses are gone.
void reset_hands() {
    s_hands = PsxOpenXrHands{};
    s_hands.size = sizeof(PsxOpenXrHands);
    s_hands.age_ms = kAgeUnknown;
    s_hands.sequence = ++s_hand_sequence;
    s_hand_sample_ms = 0;
}

// This also zeroes the sequence, which is why psx_openxr_input computes the next number before
// calling it.
void clear_input() {
    s_input = PsxOpenXrInput{};
    s_input.size = sizeof(PsxOpenXrInput);
}

// The limit is inclusive on both sides, and a NaN or infinity in one element fails the whole set.
template <typename T>
bool finite_within(const T *values, int count, double limit) {
    for (int i = 0; i < count; ++i)
        if (!std::isfinite(values[i]) || std::fabs(double(values[i])) > limit) return false;
    return true;
}

// An analog value: finite in [0, 1].
bool unit_value(float v) { return std::isfinite(v) && v >= 0.0f && v <= 1.0f; }

// The squared length of a quaternion; -1 when a component is not finite.
template <typename T>
double squared_length(const T *q) {
    double length = 0;
    for (int i = 0; i < 4; ++i) {
        if (!std::isfinite(q[i])) return -1;
        length += double(q[i]) * double(q[i]);
    }
    return length;
}

// Orientation finite with a squared length in [0.5, 1.5], position within 100 m.
template <typename T>
bool pose_ok(const T *orientation, const T *position) {
    // The wide length range accepts rounding but not a zero quaternion; a component that is not
    // finite gives -1 and fails too.
    const double length = squared_length(orientation);
    return finite_within(position, 3, 100) && length >= 0.5 && length <= 1.5;
}

const TraceStages &trace_stages() {
    static const TraceStages stages = [] {
        const auto find = [](const char *name) {
            // A name that is not found maps to stage 0, so its time is added there instead of
            // indexing out of range.
            for (int i = 0; i < PSX_FRAME_TRACE_STAGES; ++i)
                if (std::strcmp(psx_frame_trace_stage_name(i), name) == 0) return i;
            return 0;
        };
        return TraceStages{find("xr_wait_frame"), find("xr_begin_frame"), find("xr_locate"),
                           find("host_prep"),     find("xr_acquire"),     find("xr_wait_image"),
                           find("xr_copy"),       find("xr_release"),     find("xr_end_frame"),
                           find("pose_age")};
    }();
    return stages;
}

u64 ticks() { return psx_host_perf_counter(); }

// Gives 0 if the counter did not advance and saturates at 0xFFFFFFFF, because converting a larger
// double to u32 would be undefined. The tick length is computed on first use.
u32 us_since(u64 start) {
    if (s_us_per_tick == 0) {
        const u64 frequency = psx_host_perf_frequency();
        s_us_per_tick = frequency > 0 ? 1e6 / double(frequency) : 1.0;
    }
    const u64 now = ticks();
    const double us = now > start ? double(now - start) * s_us_per_tick : 0.0;
    return us >= 4294967295.0 ? 0xFFFFFFFFu : u32(us);
}

// Records the result of a call under its step name; true when it failed.
bool failed(XrResult result, const char *step) {
    s_stats.result = result;
    if (result >= 0) return false;
    ++s_stats.failures;
    s_stats.last_failure_result = result;
    s_stats.last_failure = step;
    s_stats.stage = step;
    if (result == XR_ERROR_SESSION_LOST || result == XR_ERROR_INSTANCE_LOST) {
        s_reset_pending = true;
        s_reset_stage = result == XR_ERROR_SESSION_LOST ? "session_lost" : "instance_lost";
    }
    return true;
}

void loss_pending(const char *stage) {
    s_reset_pending = true;
    s_reset_stage = stage;
}

void clear_quad() { s_quad_distance = s_quad_width = s_quad_height = 0; }

// Destroys children before their parents: spaces and swapchains, then the session, the action set
// and the instance. Null checks make it usable in any half-built state and harmless when repeated.
// It leaves s_stats.enabled alone, so the caller decides whether a new session may follow.
void destroy_everything() {
    s_prev_time_valid = false;
    for (XrSpace &space : s_pose_spaces) {
        if (space != XR_NULL_HANDLE) xrDestroySpace(space);
        space = XR_NULL_HANDLE;
    }
    for (Eye &eye : s_eyes) {
        if (eye.swapchain != XR_NULL_HANDLE) xrDestroySwapchain(eye.swapchain);
        std::free(eye.images);
        eye = Eye{};
    }
    if (s_space != XR_NULL_HANDLE) xrDestroySpace(s_space);
    if (s_view_space != XR_NULL_HANDLE) xrDestroySpace(s_view_space);
    if (s_session != XR_NULL_HANDLE) xrDestroySession(s_session);
    if (s_action_set != XR_NULL_HANDLE) xrDestroyActionSet(s_action_set);
    if (s_instance != XR_NULL_HANDLE) xrDestroyInstance(s_instance);
    s_space = s_view_space = XR_NULL_HANDLE;
    s_session = XR_NULL_HANDLE;
    s_action_set = XR_NULL_HANDLE;
    s_instance = XR_NULL_HANDLE;
    s_system = XR_NULL_SYSTEM_ID;
    // The actions belong to the action set destroyed above, so only the handles are cleared.
    for (XrAction &action : s_actions) action = XR_NULL_HANDLE;
    s_hand_paths[0] = s_hand_paths[1] = XR_NULL_PATH;
    s_origin_valid = false;
    s_origin_reset_time = 0;
    s_origin_inversion_streak = 0;
    s_stats.origin_inversion_streak = 0;
    s_stats.origin_ambiguous = 0;
    // 1 is the upright value, the same that check_up computes for no tilt.
    s_stats.origin_up_dot = 1.0f;
    s_stats.initialized = s_stats.running = s_stats.state = s_stats.tracking = s_stats.frame_open = 0;
}

// Acts on the flags raised since the last call. A loss keeps the layer enabled and schedules a new
// bring-up after kRetryMs; an exit disables it until psx_openxr_enable is called again. If both
// are set, the loss wins.
void service_losses() {
    if (s_reset_pending) {
        destroy_everything();
        clear_input();
        reset_hands();
        ++s_stats.losses;
        s_stats.stage = s_reset_stage ? s_reset_stage : "lost";
        clear_quad();
        s_recovering = true;
        s_retry_ms = psx_host_mono_ms() + kRetryMs;
    } else if (s_exit_pending) {
        destroy_everything();
        clear_input();
        reset_hands();
        s_stats.stage = "session_exit";
        s_retry_ms = 0;
        clear_quad();
        s_stats.enabled = 0;
        s_recovering = false;
    }
    s_reset_pending = s_exit_pending = false;
    s_reset_stage = nullptr;
}

// 0 on failure (recorded); the name of the last step goes to *step.
bool string_path(const char *text, XrPath *path, const char *step) {
    return !failed(xrStringToPath(s_instance, text, path), step);
}

bool has_opengl_extension() {
    uint32_t count = 0;
    if (failed(xrEnumerateInstanceExtensionProperties(nullptr, 0, &count, nullptr), "extensions")) return false;
    // At least one element is allocated, so a null result can only mean that memory ran out, not
    // that the list is empty.
    auto *list = static_cast<XrExtensionProperties *>(std::calloc(count ? count : 1, sizeof(XrExtensionProperties)));
    if (!list) {
        s_stats.stage = "extensions_memory";
        return false;
    }
    // The runtime expects the type of each element to be set before it fills the array.
    for (uint32_t i = 0; i < count; ++i) list[i].type = XR_TYPE_EXTENSION_PROPERTIES;
    bool found = false;
    const bool ok = !failed(xrEnumerateInstanceExtensionProperties(nullptr, count, &count, list), "extensions");
    if (ok)
        for (uint32_t i = 0; i < count && !found; ++i)
            found = std::strcmp(list[i].extensionName, XR_KHR_OPENGL_ENABLE_EXTENSION_NAME) == 0;
    std::free(list);
    // Separates a runtime without OpenGL support from a failed query, which failed() has already
    // recorded.
    if (ok && !found) s_stats.stage = "opengl_extension_missing";
    return found;
}

bool create_instance() {
    XrInstanceCreateInfo info = xr_struct<XrInstanceCreateInfo>(XR_TYPE_INSTANCE_CREATE_INFO);
    std::snprintf(info.applicationInfo.applicationName, sizeof info.applicationInfo.applicationName, "%s",
                  "VexilCast stereo");
    std::snprintf(info.applicationInfo.engineName, sizeof info.applicationInfo.engineName, "%s", "vexilcast");
    info.applicationInfo.apiVersion = XR_MAKE_VERSION(1, 0, 54);
    const char *extensions[] = {XR_KHR_OPENGL_ENABLE_EXTENSION_NAME};
    info.enabledExtensionCount = 1;
    info.enabledExtensionNames = extensions;
    if (failed(xrCreateInstance(&info, &s_instance), "instance")) return false;
    // Only the runtime's name depends on this call; if it fails, the failure is counted and set-up
    // goes on.
    XrInstanceProperties props = xr_struct<XrInstanceProperties>(XR_TYPE_INSTANCE_PROPERTIES);
    if (!failed(xrGetInstanceProperties(s_instance, &props), "instance_properties")) {
        std::memcpy(s_stats.runtime, props.runtimeName, sizeof s_stats.runtime);
        // The copy is cut to the size of the stats field, so the terminator is written explicitly.
        s_stats.runtime[sizeof s_stats.runtime - 1] = '\0';
    }
    XrSystemGetInfo system = xr_struct<XrSystemGetInfo>(XR_TYPE_SYSTEM_GET_INFO);
    system.formFactor = XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY;
    return !failed(xrGetSystem(s_instance, &system, &s_system), "system");
}

// Fetches the runtime's OpenGL requirements, which OpenXR demands before a session may be created,
// and compares them with the current context.
bool check_opengl() {
    PFN_xrVoidFunction fn = nullptr;
    if (failed(xrGetInstanceProcAddr(s_instance, "xrGetOpenGLGraphicsRequirementsKHR", &fn),
               "graphics_requirements_proc") ||
        !fn)
        return false;
    auto requirements_fn = reinterpret_cast<PFN_xrGetOpenGLGraphicsRequirementsKHR>(fn);
    XrGraphicsRequirementsOpenGLKHR requirements = xr_struct<XrGraphicsRequirementsOpenGLKHR>(XR_TYPE_GRAPHICS_REQUIREMENTS_OPENGL_KHR);
    if (failed(requirements_fn(s_instance, s_system, &requirements), "graphics_requirements")) return false;
    int major = 0, minor = 0;
    // Without a current context there is no version to compare.
    if (!plat_gl_current_version(&major, &minor)) {
        s_stats.stage = "opengl_context";
        return false;
    }
    // Packed like an OpenXR version, major from bit 48 and minor from bit 32, so it compares
    // directly with the runtime's numbers: 4.5 becomes 0x0004000500000000.
    s_stats.gl_version = (u64(u32(major)) << 48) | (u64(u32(minor) & 0xFFFF) << 32);
    s_stats.min_gl_version = requirements.minApiVersionSupported;
    s_stats.max_gl_version = requirements.maxApiVersionSupported;
    // Only the minimum is enforced; the maximum is just reported in the stats.
    if (s_stats.gl_version < s_stats.min_gl_version) {
        ++s_stats.failures;
        s_stats.stage = "opengl_version";
        return false;
    }
    return true;
}

// Binds the session to the GLX context that is current on this thread, so bring-up has to run
// where the renderer's context is current.
bool create_session() {
    PlatGlBinding current{};
    if (!plat_gl_current_binding(&current)) {
        s_stats.stage = "opengl_context";
        return false;
    }
    XrGraphicsBindingOpenGLXlibKHR binding = xr_struct<XrGraphicsBindingOpenGLXlibKHR>(XR_TYPE_GRAPHICS_BINDING_OPENGL_XLIB_KHR);
    binding.xDisplay = static_cast<Display *>(current.display);
    binding.visualid = current.visualid;
    binding.glxFBConfig = static_cast<GLXFBConfig>(current.fbconfig);
    binding.glxDrawable = current.drawable;
    binding.glxContext = static_cast<GLXContext>(current.context);
    XrSessionCreateInfo info = xr_struct<XrSessionCreateInfo>(XR_TYPE_SESSION_CREATE_INFO);
    // binding lives on this stack frame, which is long enough because xrCreateSession reads it
    // during the call.
    info.next = &binding;
    info.systemId = s_system;
    if (failed(xrCreateSession(s_instance, &info, &s_session), "session")) return false;
    // Lets the stats tell which session a submitted frame belonged to after a reconnect.
    s_stats.session_generation = psx_openxr_next_generation(s_stats.session_generation);
    return true;
}

struct ActionRow {
    const char *name, *localized;
    XrActionType type;
    const char *step;
};
// The order is relied on by index: 0 is the stick, 1 and 2 the analog values, 3 to 6 the buttons
// in bit order, and 7 and 8 the poses. Moving a row means changing read_hand, sample_hands and
// kBindings too.
constexpr ActionRow kActions[9] = {
    {"thumbstick", "Thumbstick", XR_ACTION_TYPE_VECTOR2F_INPUT, "stick_action"},
    {"trigger", "Trigger", XR_ACTION_TYPE_FLOAT_INPUT, "trigger_action"},
    {"squeeze", "Grip squeeze", XR_ACTION_TYPE_FLOAT_INPUT, "squeeze_action"},
    {"primary", "Primary button", XR_ACTION_TYPE_BOOLEAN_INPUT, "primary"},
    {"secondary", "Secondary button", XR_ACTION_TYPE_BOOLEAN_INPUT, "secondary"},
    {"menu", "Menu", XR_ACTION_TYPE_BOOLEAN_INPUT, "menu"},
    {"stick_click", "Stick click", XR_ACTION_TYPE_BOOLEAN_INPUT, "stick_click"},
    {"grip_pose", "Grip pose", XR_ACTION_TYPE_POSE_INPUT, "pose_action"},
    {"aim_pose", "Aim pose", XR_ACTION_TYPE_POSE_INPUT, "pose_action"},
};

// Ties an index into kActions to one physical input. The right hand has no menu row, so its menu
// action stays inactive.
struct BindingRow {
    int action;
    const char *path;
};
// Seven left-hand inputs, six right-hand inputs, then the four poses.
constexpr BindingRow kBindings[17] = {
    {0, "/user/hand/left/input/thumbstick"},        {1, "/user/hand/left/input/trigger/value"},
    {2, "/user/hand/left/input/squeeze/value"},     {3, "/user/hand/left/input/x/click"},
    {4, "/user/hand/left/input/y/click"},           {5, "/user/hand/left/input/menu/click"},
    {6, "/user/hand/left/input/thumbstick/click"},  {0, "/user/hand/right/input/thumbstick"},
    {1, "/user/hand/right/input/trigger/value"},    {2, "/user/hand/right/input/squeeze/value"},
    {3, "/user/hand/right/input/a/click"},          {4, "/user/hand/right/input/b/click"},
    {6, "/user/hand/right/input/thumbstick/click"}, {7, "/user/hand/left/input/grip/pose"},
    {8, "/user/hand/left/input/aim/pose"},          {7, "/user/hand/right/input/grip/pose"},
    {8, "/user/hand/right/input/aim/pose"},
};

// Builds the action set in the order OpenXR needs: hand paths, actions, suggested bindings, and
// the attachment last, after which neither actions nor bindings can be changed.
bool create_actions() {
    XrActionSetCreateInfo set = xr_struct<XrActionSetCreateInfo>(XR_TYPE_ACTION_SET_CREATE_INFO);
    std::snprintf(set.actionSetName, sizeof set.actionSetName, "%s", "gameplay");
    std::snprintf(set.localizedActionSetName, sizeof set.localizedActionSetName, "%s", "Gameplay");
    if (failed(xrCreateActionSet(s_instance, &set, &s_action_set), "action_set")) return false;
    if (!string_path("/user/hand/left", &s_hand_paths[0], "left_hand_path")) return false;
    if (!string_path("/user/hand/right", &s_hand_paths[1], "right_hand_path")) return false;
    for (int i = 0; i < 9; ++i) {
        XrActionCreateInfo info = xr_struct<XrActionCreateInfo>(XR_TYPE_ACTION_CREATE_INFO);
        std::snprintf(info.actionName, sizeof info.actionName, "%s", kActions[i].name);
        std::snprintf(info.localizedActionName, sizeof info.localizedActionName, "%s", kActions[i].localized);
        info.actionType = kActions[i].type;
        // Both hands share each action, and state_info later picks one of them through the same
        // paths.
        info.countSubactionPaths = 2;
        info.subactionPaths = s_hand_paths;
        if (failed(xrCreateAction(s_action_set, &info, &s_actions[i]), kActions[i].step)) return false;
        // Only the two pose actions need spaces, one for each hand.
        if (kActions[i].type != XR_ACTION_TYPE_POSE_INPUT) continue;
        // The 7 matches kGripAction, and the slot hand * 2 + pose is the one sample_hands reads:
        // the right hand's aim is slot 3.
        const int pose = i - 7;  // 0 grip, 1 aim
        for (int hand = 0; hand < 2; ++hand) {
            XrActionSpaceCreateInfo space = xr_struct<XrActionSpaceCreateInfo>(XR_TYPE_ACTION_SPACE_CREATE_INFO);
            space.action = s_actions[i];
            space.subactionPath = s_hand_paths[hand];
            space.poseInActionSpace = kIdentityPose;
            if (failed(xrCreateActionSpace(s_session, &space, &s_pose_spaces[hand * 2 + pose]), "pose_space"))
                return false;
        }
    }
    XrPath profile = XR_NULL_PATH;
    if (!string_path("/interaction_profiles/oculus/touch_controller", &profile, "touch_profile")) return false;
    XrActionSuggestedBinding bindings[17];
    for (int i = 0; i < 17; ++i) {
        bindings[i].action = s_actions[kBindings[i].action];
        // The first 13 rows are inputs and the other four poses, which only changes the step name
        // recorded on failure.
        if (!string_path(kBindings[i].path, &bindings[i].binding, i < 13 ? "touch_input_path" : "pose_binding"))
            return false;
    }
    XrInteractionProfileSuggestedBinding suggested = xr_struct<XrInteractionProfileSuggestedBinding>(XR_TYPE_INTERACTION_PROFILE_SUGGESTED_BINDING);
    suggested.interactionProfile = profile;
    suggested.countSuggestedBindings = 17;
    suggested.suggestedBindings = bindings;
    if (failed(xrSuggestInteractionProfileBindings(s_instance, &suggested), "touch_bindings")) return false;
    XrSessionActionSetsAttachInfo attach = xr_struct<XrSessionActionSetsAttachInfo>(XR_TYPE_SESSION_ACTION_SETS_ATTACH_INFO);
    attach.countActionSets = 1;
    attach.actionSets = &s_action_set;
    return !failed(xrAttachSessionActionSets(s_session, &attach), "attach_actions");
}

// Creates the local space, chooses a colour format and builds one swapchain per eye at the size
// the runtime recommends.
bool create_swapchains() {
    XrReferenceSpaceCreateInfo local = xr_struct<XrReferenceSpaceCreateInfo>(XR_TYPE_REFERENCE_SPACE_CREATE_INFO);
    local.referenceSpaceType = XR_REFERENCE_SPACE_TYPE_LOCAL;
    local.poseInReferenceSpace = kIdentityPose;
    if (failed(xrCreateReferenceSpace(s_session, &local, &s_space), "local_space")) return false;

    XrViewConfigurationView views[2] = {xr_struct<XrViewConfigurationView>(XR_TYPE_VIEW_CONFIGURATION_VIEW),
                                         xr_struct<XrViewConfigurationView>(XR_TYPE_VIEW_CONFIGURATION_VIEW)};
    uint32_t view_count = 0;
    // The array has exactly two entries, so one call with capacity 2 is enough for a stereo
    // configuration.
    if (failed(xrEnumerateViewConfigurationViews(s_instance, s_system, kStereo, 2, &view_count, views), "view_config"))
        return false;
    if (view_count != 2) return false;

    uint32_t format_count = 0;
    if (failed(xrEnumerateSwapchainFormats(s_session, 0, &format_count, nullptr), "formats")) return false;
    auto *formats = static_cast<int64_t *>(std::calloc(format_count ? format_count : 1, sizeof(int64_t)));
    if (!formats) {
        s_stats.stage = "formats_memory";
        return false;
    }
    const bool listed = !failed(xrEnumerateSwapchainFormats(s_session, format_count, &format_count, formats), "formats");
    s64 chosen = 0;
    // SRGB wins wherever it stands in the list and ends the search; plain RGBA is remembered as
    // the fallback.
    for (uint32_t i = 0; listed && i < format_count; ++i) {
        if (formats[i] == kFormatSrgb) {
            chosen = kFormatSrgb;
            break;
        }
        if (formats[i] == kFormatRgba) chosen = kFormatRgba;
    }
    std::free(formats);
    if (!listed) return false;
    s_stats.swapchain_format = chosen;
    if (chosen == 0) {
        s_stats.stage = "color_format_missing";
        return false;
    }

    for (int e = 0; e < 2; ++e) {
        Eye &eye = s_eyes[e];
        eye.width = int(views[e].recommendedImageRectWidth);
        eye.height = int(views[e].recommendedImageRectHeight);
        XrSwapchainCreateInfo info = xr_struct<XrSwapchainCreateInfo>(XR_TYPE_SWAPCHAIN_CREATE_INFO);
        info.usageFlags = XR_SWAPCHAIN_USAGE_COLOR_ATTACHMENT_BIT;
        info.format = chosen;
        info.sampleCount = 1;
        info.width = u32(eye.width);
        info.height = u32(eye.height);
        info.faceCount = 1;
        info.arraySize = 1;
        info.mipCount = 1;
        if (failed(xrCreateSwapchain(s_session, &info, &eye.swapchain), "swapchain")) return false;
        uint32_t count = 0;
        if (failed(xrEnumerateSwapchainImages(eye.swapchain, 0, &count, nullptr), "images")) return false;
        // Stored in the eye at once, so that a failure in the next call leaves the array where
        // destroy_everything frees it.
        eye.images = static_cast<XrSwapchainImageOpenGLKHR *>(std::calloc(count ? count : 1, sizeof *eye.images));
        if (!eye.images) {
            s_stats.stage = "images_memory";
            return false;
        }
        for (uint32_t i = 0; i < count; ++i) eye.images[i].type = XR_TYPE_SWAPCHAIN_IMAGE_OPENGL_KHR;
        if (failed(xrEnumerateSwapchainImages(eye.swapchain, count, &count,
                                              reinterpret_cast<XrSwapchainImageBaseHeader *>(eye.images)),
                   "images"))
            return false;
        // Set only after the images were listed; submit_eye checks the acquired index against it.
        eye.image_count = count;
    }
    return true;
}

// 1 when everything came up; otherwise what was built is gone.
bool bring_up() {
    // While a retry is pending, this returns at once, so frames go on without a headset and
    // without paying for a bring-up each time.
    if (s_retry_ms != 0 && psx_host_mono_ms() < s_retry_ms) return false;
    s_retry_ms = 0;
    // Each step uses what the earlier ones created, and the chain stops at the first failure with
    // its name in the stats.
    const bool up = has_opengl_extension() && create_instance() && check_opengl() && create_session() &&
                    create_actions() && create_swapchains();
    if (up) {
        s_stats.initialized = 1;
        s_stats.stage = "waiting_session";
        s_recovering = false;
        return true;
    }
    // After a loss the layer stays enabled and tries again in three seconds. A first bring-up that
    // fails shuts down instead, which also clears enabled, so the next begin does not try again.
    if (s_recovering) {
        destroy_everything();
        s_retry_ms = psx_host_mono_ms() + kRetryMs;
    } else {
        psx_openxr_shutdown();
    }
    return false;
}

// false on a loss, an exit or an error.
bool pump_events() {
    // Drains the queue, so several state changes can be handled in one call. A loss or an exit
    // stops it with events still queued, which is fine because the session is about to be
    // destroyed.
    for (;;) {
        XrEventDataBuffer event = xr_struct<XrEventDataBuffer>(XR_TYPE_EVENT_DATA_BUFFER);
        const XrResult r = xrPollEvent(s_instance, &event);
        if (r == XR_EVENT_UNAVAILABLE) {
            s_stats.result = r;
            return true;
        }
        if (failed(r, "events")) return false;
        switch (event.type) {
            case XR_TYPE_EVENT_DATA_SESSION_STATE_CHANGED: {
                const auto &changed = reinterpret_cast<const XrEventDataSessionStateChanged &>(event);
                s_stats.state = u32(changed.state);
                // The session may begin only from the ready state, and the running test keeps a
                // repeated event from beginning it twice.
                if (changed.state == XR_SESSION_STATE_READY && !s_stats.running) {
                    XrSessionBeginInfo begin = xr_struct<XrSessionBeginInfo>(XR_TYPE_SESSION_BEGIN_INFO);
                    begin.primaryViewConfigurationType = kStereo;
                    if (failed(xrBeginSession(s_session, &begin), "begin_session")) return false;
                    s_stats.running = 1;
                } else if (changed.state == XR_SESSION_STATE_STOPPING) {
                    // A stopping session must be ended by the application; running goes to 0 and
                    // frame_sequence then opens no frames until the next ready state.
                    if (failed(xrEndSession(s_session), "end_session")) return false;
                    s_stats.running = 0;
                } else if (changed.state == XR_SESSION_STATE_LOSS_PENDING) {
                    loss_pending("session_loss");
                    return false;
                } else if (changed.state == XR_SESSION_STATE_EXITING) {
                    s_exit_pending = true;
                    return false;
                }
                break;
            }
            case XR_TYPE_EVENT_DATA_REFERENCE_SPACE_CHANGE_PENDING: {
                const auto &change = reinterpret_cast<const XrEventDataReferenceSpaceChangePending &>(event);
                // Only the time is noted. The origin is captured again by the first located frame
                // shown at or after it, since earlier frames still use the old space.
                if (change.referenceSpaceType == XR_REFERENCE_SPACE_TYPE_LOCAL) s_origin_reset_time = change.changeTime;
                break;
            }
            case XR_TYPE_EVENT_DATA_INSTANCE_LOSS_PENDING:
                loss_pending("instance_loss");
                return false;
            default:
                break;
        }
    }
}

// Clean-up when a frame could not be waited for or begun: there is no open frame to end, but the
// trace record was opened and has to be committed.
void frame_start_failed() {
    if (s_budget.reset_budget) s_budget.reset_budget();
    service_losses();
    psx_frame_trace_commit();
}

// Puts the origin midway between the eyes with the left eye's orientation, so eye offsets come out
// even to both sides.
void capture_origin() {
    s_origin_inversion_streak = 0;
    s_origin_valid = true;
    for (int i = 0; i < 3; ++i) {
        // Reads x, y and z as consecutive floats starting from x.
        const double a = (&s_views[0].pose.position.x)[i], b = (&s_views[1].pose.position.x)[i];
        s_op[i] = (a + b) / 2;
    }
    const XrQuaternionf &q = s_views[0].pose.orientation;
    s_oq[0] = q.x;
    s_oq[1] = q.y;
    s_oq[2] = q.z;
    s_oq[3] = q.w;
}

// The left eye's up axis against the origin's: r = conj(origin) * q.
void check_up() {
    const XrQuaternionf &q = s_views[0].pose.orientation;
    const double ax = -s_oq[0], ay = -s_oq[1], az = -s_oq[2], aw = s_oq[3];
    const double rx = aw * q.x + ax * q.w + ay * q.z - az * q.y;
    const double rz = aw * q.z + ax * q.y - ay * q.x + az * q.w;
    // The y part of the rotated up axis: 1 when level with the origin, 0 after a quarter roll, -1
    // upside down.
    const double up = 1 - 2 * (rx * rx + rz * rz);
    // -0.5 corresponds to a tilt of 120 degrees. Ten such frames in a row mark the origin as
    // ambiguous; a single frame above the limit clears the count.
    if (up >= -0.5) {
        s_origin_inversion_streak = 0;
        s_stats.origin_ambiguous = 0;
    } else if (s_origin_inversion_streak >= 10) {
        s_stats.origin_ambiguous = 1;
    } else {
        ++s_origin_inversion_streak;
        s_stats.origin_ambiguous = s_origin_inversion_streak >= 10 ? 1 : 0;
    }
    s_stats.origin_up_dot = float(up);
    s_stats.origin_inversion_streak = s_origin_inversion_streak;
}

// Closes the open frame without a layer; a begun frame has to be ended even if there is nothing to
// show.
void end_empty() { psx_openxr_end(0, nullptr); }

// Only XR_SUCCESS counts as synced (XR_SESSION_NOT_FOCUSED does not).
bool sync_actions() {
    XrActiveActionSet active{s_action_set, XR_NULL_PATH};
    XrActionsSyncInfo info = xr_struct<XrActionsSyncInfo>(XR_TYPE_ACTIONS_SYNC_INFO);
    info.countActiveActionSets = 1;
    info.activeActionSets = &active;
    const XrResult r = xrSyncActions(s_session, &info);
    failed(r, "sync_actions");
    return r == XR_SUCCESS;
}

XrActionStateGetInfo state_info(int action, int hand) {
    XrActionStateGetInfo info = xr_struct<XrActionStateGetInfo>(XR_TYPE_ACTION_STATE_GET_INFO);
    info.action = s_actions[action];
    info.subactionPath = s_hand_paths[hand];
    return info;
}

// Inside a located frame: grip and aim poses at the frame's display time.
void sample_hands() {
    // psx_openxr_begin has reset s_hands, so a pose skipped by a continue below stays inactive or
    // without valid flags instead of keeping an older position.
    PsxOpenXrHands work = s_hands;
    work.predicted_time = s_time;
    work.origin_valid = s_origin_valid ? 1 : 0;
    std::copy(s_op, s_op + 3, work.origin_position_m);
    std::copy(s_oq, s_oq + 4, work.origin_orientation_xyzw);
    work.focused = 0;
    // Syncing only while focused leaves focused at 0 otherwise, and no pose is then read.
    if (s_stats.state == XR_SESSION_STATE_FOCUSED && sync_actions()) {
        work.focused = 1;
        // Poses are useful only relative to the origin, so without one none is located.
        for (int hand = 0; s_origin_valid && hand < 2; ++hand) {
            for (int pose = 0; pose < 2; ++pose) {
                const XrActionStateGetInfo info = state_info(kGripAction + pose, hand);
                XrActionStatePose state = xr_struct<XrActionStatePose>(XR_TYPE_ACTION_STATE_POSE);
                if (failed(xrGetActionStatePose(s_session, &info, &state), "pose_state")) continue;
                PsxOpenXrHandPose &out = work.pose[hand][pose];
                out.active = state.isActive ? 1 : 0;
                if (!state.isActive) continue;
                XrSpaceLocation location = xr_struct<XrSpaceLocation>(XR_TYPE_SPACE_LOCATION);
                // Uses the display time of this frame, so the hands match the eye poses they are
                // drawn with.
                const XrResult located = xrLocateSpace(s_pose_spaces[hand * 2 + pose], s_space, s_time, &location);
                if (failed(located, "locate_hand") || located != XR_SUCCESS) continue;
                out.flags = u32(location.locationFlags & 0xF);
                // Bits 1 and 2 say that orientation and position are valid; the pose fields are
                // used only when both are set.
                if ((out.flags & 3) != 3) continue;
                const XrPosef &p = location.pose;
                const float position[3] = {p.position.x, p.position.y, p.position.z};
                const float orientation[4] = {p.orientation.x, p.orientation.y, p.orientation.z, p.orientation.w};
                if (!pose_ok(orientation, position)) {
                    // Flags are cleared so that readers testing them do not take the zero position
                    // for a real one.
                    out.flags = 0;
                    continue;
                }
                std::copy(position, position + 3, out.position_m);
                std::copy(orientation, orientation + 4, out.orientation_xyzw);
            }
        }
    }
    s_hands = work;
    // The time is stored even for an unfocused sample; psx_openxr_hands derives the age from it.
    s_hand_sample_ms = psx_host_mono_ms();
}

// One hand's stick, analog and button actions; false when reading ends.
bool read_hand(int hand, PsxOpenXrInput &work, bool &invalid) {
    XrActionStateGetInfo info = state_info(0, hand);
    XrActionStateVector2f stick = xr_struct<XrActionStateVector2f>(XR_TYPE_ACTION_STATE_VECTOR2F);
    // A failed stick or button query ends the reading at once; a bad analog value only marks the
    // sample invalid. Either way the function returns false and psx_openxr_input drops both hands.
    if (failed(xrGetActionStateVector2f(s_session, &info, &stick), "stick_state")) return false;
    work.active[hand] = stick.isActive ? 1 : 0;
    if (stick.isActive) {
        work.stick[hand][0] = stick.currentState.x;
        work.stick[hand][1] = stick.currentState.y;
        if (!finite_within(work.stick[hand], 2, 1.0)) invalid = true;
    }
    // Lets one loop fill trigger and squeeze, whose actions are numbers 1 and 2.
    float *values[2] = {work.trigger, work.squeeze};
    u32 *actives[2] = {work.trigger_active, work.squeeze_active};
    for (int analog = 0; analog < 2; ++analog) {
        info = state_info(1 + analog, hand);
        XrActionStateFloat value = xr_struct<XrActionStateFloat>(XR_TYPE_ACTION_STATE_FLOAT);
        if (failed(xrGetActionStateFloat(s_session, &info, &value), "analog_action_state")) {
            invalid = true;
            break;
        }
        const float v = value.isActive ? value.currentState : 0.0f;
        if (value.isActive && !unit_value(v)) {
            invalid = true;
            break;
        }
        actives[analog][hand] = value.isActive ? 1 : 0;
        values[analog][hand] = v;
    }
    for (int button = 0; button < 4; ++button) {
        info = state_info(3 + button, hand);
        XrActionStateBoolean state = xr_struct<XrActionStateBoolean>(XR_TYPE_ACTION_STATE_BOOLEAN);
        if (failed(xrGetActionStateBoolean(s_session, &info, &state), "click_action_state")) return false;
        if (!state.isActive) continue;
        // Button actions 3 to 6 become bits 1, 2, 4 and 8: primary, secondary, menu and stick
        // click. An inactive action sets neither mask.
        work.buttons_active[hand] |= 1u << button;
        if (state.currentState) work.buttons[hand] |= 1u << button;
    }
    return !invalid;
}

// Checks an injected record as strictly as a sampled one: flags 0 or 1, sticks within -1 to 1,
// analog values within 0 to 1, and no button bits above the four known.
bool input_record_ok(const PsxOpenXrInput &r) {
    if (r.size != sizeof(PsxOpenXrInput) || r.focused > 1) return false;
    for (int hand = 0; hand < 2; ++hand) {
        if (r.active[hand] > 1 || r.trigger_active[hand] > 1 || r.squeeze_active[hand] > 1) return false;
        if (!finite_within(r.stick[hand], 2, 1.0)) return false;
        if (!unit_value(r.trigger[hand]) || !unit_value(r.squeeze[hand])) return false;
        if (r.buttons[hand] > 15 || r.buttons_active[hand] > 15) return false;
    }
    return true;
}

bool hands_record_ok(const PsxOpenXrHands &r) {
    if (r.size != sizeof(PsxOpenXrHands) || r.focused > 1 || r.origin_valid > 1) return false;
    // Even an unused origin must be finite and within 100 m, but a zero quaternion passes here;
    // only a valid origin needs a proper length, tested next.
    if (squared_length(r.origin_orientation_xyzw) < 0 || !finite_within(r.origin_position_m, 3, 100)) return false;
    if (r.origin_valid == 1 && !pose_ok(r.origin_orientation_xyzw, r.origin_position_m)) return false;
    for (const auto &hand : r.pose) {
        for (const PsxOpenXrHandPose &pose : hand) {
            if (pose.active > 1 || pose.flags > 15 || !finite_within(pose.position_m, 3, 100) ||
                squared_length(pose.orientation_xyzw) < 0)
                return false;
            // The same rule for poses: an orientation or position flagged as valid needs a usable
            // quaternion, while an unflagged pose may be all zeros.
            if ((pose.flags & 3) != 0 && !pose_ok(pose.orientation_xyzw, pose.position_m)) return false;
        }
    }
    return true;
}

void free_surfaces() {
    for (SurfaceSlot &slot : s_surfaces) {
        std::free(slot.pixels);
        slot = SurfaceSlot{};
    }
    s_surface_mask = 0;
}

// Takes one frame from event handling to finished views. It returns 1 with the frame open and
// tracked, or 0 with no frame left open, so the caller must pair only a 1 with psx_openxr_end.
int frame_sequence() {
    if (!pump_events() || !s_stats.running) {
        service_losses();
        return 0;
    }
    const TraceStages &stages = trace_stages();
    psx_frame_trace_open();
    s_pose_sample_ticks = 0;

    XrFrameWaitInfo wait = xr_struct<XrFrameWaitInfo>(XR_TYPE_FRAME_WAIT_INFO);
    XrFrameState frame = xr_struct<XrFrameState>(XR_TYPE_FRAME_STATE);
    u64 start = ticks();
    // Blocks until the runtime wants the next frame; this is what paces the loop to the display.
    const XrResult waited = xrWaitFrame(s_session, &wait, &frame);
    psx_frame_trace_add(stages.wait_frame, us_since(start));
    if (failed(waited, "wait_frame")) {
        frame_start_failed();
        return 0;
    }
    ++s_stats.waits;
    s_time = frame.predictedDisplayTime;
    s_stats.predicted_time = s_time;
    s_display_delta_us = 0;
    if (s_prev_time_valid && s_time > s_prev_time) {
        const u64 delta = u64(s_time - s_prev_time);
        // Nanoseconds to microseconds, saturated: 11111111 becomes 11111, and the limit is the
        // largest value whose thousandth still fits a u32.
        s_display_delta_us = delta <= 4294967295999ull ? u32(delta / 1000) : 0xFFFFFFFFu;
    }
    s_prev_time = s_time;
    s_prev_time_valid = true;
    const XrDuration period = frame.predictedDisplayPeriod;
    // The frame budget follows the headset's refresh: a period of 11111111 ns sets about 11.1 ms,
    // and an unknown period passes 0.
    if (s_budget.set_budget_ms) s_budget.set_budget_ms(period > 0 ? double(period) / 1e6 : 0.0);
    psx_frame_trace_session(s_stats.runtime, period > 0 ? u32(period / 1000) : 0);

    XrFrameBeginInfo begin = xr_struct<XrFrameBeginInfo>(XR_TYPE_FRAME_BEGIN_INFO);
    start = ticks();
    const XrResult begun = xrBeginFrame(s_session, &begin);
    psx_frame_trace_add(stages.begin_frame, us_since(start));
    if (failed(begun, "begin_frame")) {
        frame_start_failed();
        return 0;
    }
    s_stats.tracking = 0;
    // From here each failing path has to go through end_empty, or the begun frame would stay open
    // and the next begin would refuse.
    s_stats.frame_open = 1;
    // The runtime does not want an image, for instance while the application is hidden, but the
    // frame still has to be ended.
    if (!frame.shouldRender) {
        end_empty();
        return 0;
    }

    XrViewLocateInfo locate = xr_struct<XrViewLocateInfo>(XR_TYPE_VIEW_LOCATE_INFO);
    locate.viewConfigurationType = kStereo;
    locate.displayTime = s_time;
    locate.space = s_space;
    XrViewState view_state = xr_struct<XrViewState>(XR_TYPE_VIEW_STATE);
    // The type of both views must be set again, since the assignment wipes the previous poses.
    s_views[0] = s_views[1] = xr_struct<XrView>(XR_TYPE_VIEW);
    uint32_t count = 0;
    start = ticks();
    const XrResult located = xrLocateViews(s_session, &locate, &view_state, 2, &count, s_views);
    psx_frame_trace_add(stages.locate, us_since(start));
    const bool locate_failed = failed(located, "locate_views");
    s_stats.view_flags = view_state.viewStateFlags;
    s_pose_sample_ticks = ticks();
    const XrViewStateFlags need = XR_VIEW_STATE_ORIENTATION_VALID_BIT | XR_VIEW_STATE_POSITION_VALID_BIT;
    // Both valid bits are required, because a view built from a missing position or orientation
    // would show a false camera.
    if (locate_failed || count != 2 || (view_state.viewStateFlags & need) != need) {
        s_stats.stage = "tracking_invalid";
        end_empty();
        return 0;
    }

    // The first frame displayed at or after the announced time takes the new origin; until then
    // the old one remains in use.
    if (s_origin_reset_time != 0 && s_origin_reset_time <= s_time) {
        s_origin_reset_time = 0;
        capture_origin();
    } else if (!s_origin_valid) {
        capture_origin();
    }
    check_up();
    const XrVector3f &l = s_views[0].pose.position, &r = s_views[1].pose.position;
    // The eye distance, measured from the located poses instead of taken from a setting.
    s_stats.ipd_m = float(std::sqrt(double(l.x - r.x) * (l.x - r.x) + double(l.y - r.y) * (l.y - r.y) +
                                    double(l.z - r.z) * (l.z - r.z)));
    for (int e = 0; e < 2; ++e) {
        const XrPosef &pose = s_views[e].pose;
        const XrFovf &fov = s_views[e].fov;
        const double q[4] = {pose.orientation.x, pose.orientation.y, pose.orientation.z, pose.orientation.w};
        const double p[3] = {pose.position.x, pose.position.y, pose.position.z};
        const double angles[4] = {fov.angleLeft, fov.angleRight, fov.angleUp, fov.angleDown};
        // Both views are computed before any is published below, so the stats do not show a mix of
        // two frames if the second eye fails.
        if (!vr_pose_to_view(q, p, s_oq, s_op, angles, s_stats.units_per_meter, s_render_width, s_render_height,
                             &s_render[e])) {
            s_stats.stage = "view_math";
            end_empty();
            return 0;
        }
    }
    for (int e = 0; e < 2; ++e) {
        const XrPosef &pose = s_views[e].pose;
        const float values[7] = {pose.position.x,    pose.position.y,    pose.position.z,   pose.orientation.x,
                                 pose.orientation.y, pose.orientation.z, pose.orientation.w};
        std::memcpy(s_stats.eye_pose[e], values, sizeof values);
        const XrFovf &fov = s_views[e].fov;
        const float angles[4] = {fov.angleLeft, fov.angleRight, fov.angleUp, fov.angleDown};
        std::memcpy(s_stats.eye_fov[e], angles, sizeof angles);
        s_stats.eye_view[e] = s_render[e];
    }
    sample_hands();
    psx_frame_trace_add(stages.host_prep, us_since(s_pose_sample_ticks));
    // Set last: psx_openxr_view, the quad and the surface upload use it as the sign that the views
    // are complete.
    s_stats.tracking = 1;
    s_stats.stage = "located";
    return 1;
}

// One eye into its swapchain; false when the frame can carry no layer.
bool submit_eye(int e, PsxOpenXrCopyFn copy, XrCompositionLayerProjectionView *view) {
    const TraceStages &stages = trace_stages();
    Eye &eye = s_eyes[e];
    uint32_t index = 0;
    XrSwapchainImageAcquireInfo acquire = xr_struct<XrSwapchainImageAcquireInfo>(XR_TYPE_SWAPCHAIN_IMAGE_ACQUIRE_INFO);
    u64 start = ticks();
    const XrResult acquired = xrAcquireSwapchainImage(eye.swapchain, &acquire, &index);
    psx_frame_trace_add(stages.acquire, us_since(start));
    if (failed(acquired, "acquire")) return false;

    XrSwapchainImageWaitInfo wait = xr_struct<XrSwapchainImageWaitInfo>(XR_TYPE_SWAPCHAIN_IMAGE_WAIT_INFO);
    wait.timeout = 1000000000;
    start = ticks();
    // Waits one second, then once more for two. A timeout is a positive result, so it must be
    // tested apart from the errors.
    XrResult waited = xrWaitSwapchainImage(eye.swapchain, &wait);
    if (waited == XR_TIMEOUT_EXPIRED) {
        wait.timeout = 2000000000;
        waited = xrWaitSwapchainImage(eye.swapchain, &wait);
    }
    psx_frame_trace_add(stages.wait_image, us_since(start));
    XrSwapchainImageReleaseInfo release = xr_struct<XrSwapchainImageReleaseInfo>(XR_TYPE_SWAPCHAIN_IMAGE_RELEASE_INFO);
    if (waited != XR_SUCCESS) {
        if (waited < 0) {
            // failed() may already have requested a teardown with its own stage name; the pending
            // test below keeps that name.
            failed(waited, "wait_image");
        } else {
            s_stats.result = waited;
            if (waited == XR_TIMEOUT_EXPIRED) {
                ++s_stats.failures;
                s_stats.last_failure_result = waited;
                s_stats.last_failure = s_stats.stage = "wait_image_timeout";
            }
        }
        xrReleaseSwapchainImage(eye.swapchain, &release);
        // Without a successful wait the swapchain's state is not dependable, so the whole session
        // is rebuilt.
        if (!s_reset_pending) loss_pending("swapchain_wait_failed");
        return false;
    }

    bool ok = true;
    start = ticks();
    // The index is checked before the image array is read. A failed copy still goes on to the
    // release, because an acquired image must be given back.
    if (index >= eye.image_count || !copy(e, eye.images[index].image, eye.width, eye.height)) {
        ++s_stats.failures;
        s_stats.stage = "copy_image";
        ok = false;
    }
    psx_frame_trace_add(stages.copy, us_since(start));
    start = ticks();
    const XrResult released = xrReleaseSwapchainImage(eye.swapchain, &release);
    psx_frame_trace_add(stages.release, us_since(start));
    if (failed(released, "release")) ok = false;

    *view = xr_struct<XrCompositionLayerProjectionView>(XR_TYPE_COMPOSITION_LAYER_PROJECTION_VIEW);
    // Submits the pose and field of view the image was rendered with, which the runtime needs to
    // correct for head movement since.
    view->pose = s_views[e].pose;
    view->fov = s_views[e].fov;
    view->subImage.swapchain = eye.swapchain;
    view->subImage.imageRect = {{0, 0}, {eye.width, eye.height}};
    view->subImage.imageArrayIndex = 0;
    return ok;
}

}  // namespace

void psx_openxr_set_budget_hooks(const PsxOpenXrBudgetHooks *hooks) { s_budget = hooks ? *hooks : PsxOpenXrBudgetHooks{}; }

// Shuts down first, while the stats still tell whether a frame is open, and only then clears them.
// Nothing is created here; psx_openxr_begin does that.
int psx_openxr_enable(int on) {
    psx_openxr_shutdown();
    s_stats = PsxOpenXrStats{};
    s_stats.compiled = 1;
    s_stats.enabled = on ? 1 : 0;
    s_stats.stage = on ? "requested" : "off";
    return 1;
}

// Resets what belongs to one frame, brings the session up if needed and opens a frame. It refuses
// while a frame is open, so a missed psx_openxr_end shows as a steady 0.
int psx_openxr_begin(int width, int height, double units_per_meter) {
    if (!s_stats.enabled || s_stats.frame_open) return 0;
    s_surface_mask = 0;
    clear_quad();
    s_native_frame = s_pair_id = s_pair_cycle = 0;
    s_source = 0;
    reset_hands();
    s_stats.units_per_meter = units_per_meter;
    s_render_width = width;
    s_render_height = height;
    if (!s_stats.initialized && !bring_up()) return 0;
    return frame_sequence();
}

// Hands out the view computed for this frame, so it works only between a successful begin and the
// matching end.
int psx_openxr_view(int eye, VAVEreRenderView *out) {
    if (!out || eye < 0 || eye > 1 || !s_stats.frame_open || !s_stats.tracking) return 0;
    *out = s_render[eye];
    return 1;
}

// Switches the current frame from the stereo projection to a flat screen fixed to the head.
// Distance 0 switches back, and psx_openxr_end clears the setting, so it has to be repeated each
// frame.
int psx_openxr_quad(double distance, double width, double height) {
    if (!std::isfinite(distance) || !std::isfinite(width) || !std::isfinite(height)) return 0;
    const bool tracking_frame = s_stats.frame_open && s_stats.tracking;
    if (distance == 0) {
        if (!tracking_frame) return 0;
        clear_quad();
        return 1;
    }
    // Written as negated ranges for the sizes, so zero and negative values fail as well as those
    // above 20 m.
    if (distance < 0.25 || distance > 20 || !(width > 0 && width <= 20) || !(height > 0 && height <= 20)) return 0;
    if (!tracking_frame) return 0;
    if (s_view_space == XR_NULL_HANDLE) {
        XrReferenceSpaceCreateInfo info = xr_struct<XrReferenceSpaceCreateInfo>(XR_TYPE_REFERENCE_SPACE_CREATE_INFO);
        info.referenceSpaceType = XR_REFERENCE_SPACE_TYPE_VIEW;
        info.poseInReferenceSpace = kIdentityPose;
        if (failed(xrCreateReferenceSpace(s_session, &info, &s_view_space), "quad_view_space")) {
            s_view_space = XR_NULL_HANDLE;
            return 0;
        }
    }
    s_quad_distance = distance;
    s_quad_width = width;
    s_quad_height = height;
    return 1;
}

// Closes the frame whatever happened before: with a layer if both the copy and the tracking
// worked, otherwise empty. The result is 1 only if a layer was accepted.
int psx_openxr_end(int submit, PsxOpenXrCopyFn copy) {
    if (!s_stats.frame_open) return 0;
    const TraceStages &stages = trace_stages();
    psx_frame_trace_open();
    XrCompositionLayerProjectionView views[2] = {
        xr_struct<XrCompositionLayerProjectionView>(XR_TYPE_COMPOSITION_LAYER_PROJECTION_VIEW),
        xr_struct<XrCompositionLayerProjectionView>(XR_TYPE_COMPOSITION_LAYER_PROJECTION_VIEW)};
    const bool quad = s_quad_distance > 0;
    bool layer = submit && copy && s_stats.tracking;
    for (int e = 0; layer && e < 2; ++e) {
        layer = submit_eye(e, copy, &views[e]);
        // The flat screen shows one image to both eyes, so only eye 0 is copied.
        if (quad) break;
    }

    XrCompositionLayerProjection projection = xr_struct<XrCompositionLayerProjection>(XR_TYPE_COMPOSITION_LAYER_PROJECTION);
    projection.space = s_space;
    projection.viewCount = 2;
    projection.views = views;
    XrCompositionLayerQuad quad_layer = xr_struct<XrCompositionLayerQuad>(XR_TYPE_COMPOSITION_LAYER_QUAD);
    quad_layer.space = s_view_space;
    quad_layer.eyeVisibility = XR_EYE_VISIBILITY_BOTH;
    quad_layer.subImage = views[0].subImage;
    // In view space the viewer looks along negative z, so a distance of 2 puts the screen at z =
    // -2.
    quad_layer.pose = {{0, 0, 0, 1}, {0, 0, float(-s_quad_distance)}};
    quad_layer.size = {float(s_quad_width), float(s_quad_height)};
    const XrCompositionLayerBaseHeader *layers[1] = {
        quad ? reinterpret_cast<const XrCompositionLayerBaseHeader *>(&quad_layer)
             : reinterpret_cast<const XrCompositionLayerBaseHeader *>(&projection)};

    XrFrameEndInfo end = xr_struct<XrFrameEndInfo>(XR_TYPE_FRAME_END_INFO);
    end.displayTime = s_time;
    end.environmentBlendMode = XR_ENVIRONMENT_BLEND_MODE_OPAQUE;
    // A frame without layers is still a proper end and keeps the runtime's wait, begin, end order
    // intact.
    end.layerCount = layer ? 1 : 0;
    end.layers = layer ? layers : nullptr;
    const u64 start = ticks();
    const XrResult ended = xrEndFrame(s_session, &end);
    psx_frame_trace_add(stages.end_frame, us_since(start));
    if (failed(ended, "end_frame")) layer = false;
    s_stats.frame_open = 0;
    // Taken after xrEndFrame, so the age covers the time from locating the views to handing in the
    // frame.
    if (s_pose_sample_ticks != 0) psx_frame_trace_add(stages.pose_age, us_since(s_pose_sample_ticks));
    psx_frame_trace_xr_cadence(s_display_delta_us, layer ? 1 : 0);

    if (!layer) {
        ++s_stats.empty;
        s_stats.submitted_surfaces = 0;
        psx_frame_trace_flag(PSX_FT_XR_EMPTY | PSX_FT_STALE);
    } else {
        s_stats.submitted_session_generation = s_stats.session_generation;
        ++s_stats.submitted;
        if (!quad) {
            s_stats.submitted_layer = 1;
            // Counts the set bits of the two slots: mask 3 gives 2, mask 2 gives 1.
            s_stats.submitted_surfaces = u32(((s_surface_mask & 1) != 0) + ((s_surface_mask & 2) != 0));
        } else {
            s_stats.submitted_layer = 2;
            s_stats.submitted_surfaces = 0;
            ++s_stats.quad_submitted;
            s_stats.quad_distance_m = s_quad_distance;
            s_stats.quad_width_m = s_quad_width;
            s_stats.quad_height_m = s_quad_height;
        }
        if (s_source == 2) ++s_stats.native_submitted;
        s_stats.submitted_native_frame = s_native_frame;
        s_stats.submitted_source = s_source;
        s_stats.submitted_predicted_time = s_time;
        s_stats.submitted_guest_cycle = s_pair_cycle;
        s_stats.submitted_pair_id = s_pair_id;
        s_stats.stage = "submitted";
    }
    psx_frame_trace_source(2);
    clear_quad();
    psx_frame_trace_commit();
    // Comes after the last use of the session in this call, so a loss seen during submission can
    // now be torn down.
    service_losses();
    return layer ? 1 : 0;
}

// Describes the image as a guest pair. It clears the native number, as the native variant clears
// the pair, so one frame carries one source.
void psx_openxr_pair_metadata(u64 pair_id, u64 guest_cycle) {
    s_source = 1;
    s_pair_id = pair_id;
    s_pair_cycle = guest_cycle;
    s_native_frame = 0;
}

void psx_openxr_native_metadata(u64 frame) {
    s_source = 2;
    s_native_frame = frame;
    s_pair_id = s_pair_cycle = 0;
}

// Only drops the origin; the next located frame captures the current head pose as the new one.
// Hands are reset because their poses belonged to the old origin.
void psx_openxr_recenter() {
    reset_hands();
    s_origin_valid = false;
    s_origin_inversion_streak = 0;
    s_stats.origin_inversion_streak = 0;
    s_stats.origin_ambiguous = 0;
}

void psx_openxr_shutdown() {
    // An open frame is ended before its session goes. That call may itself service a loss and
    // destroy everything, after which the next line finds only null handles.
    if (s_stats.frame_open) end_empty();
    destroy_everything();
    s_recovering = s_reset_pending = s_exit_pending = false;
    s_reset_stage = nullptr;
    s_retry_ms = 0;
    free_surfaces();
    // Makes this final: a later begin returns 0 until psx_openxr_enable is called.
    s_stats.enabled = 0;
    clear_quad();
    clear_input();
    reset_hands();
    s_input_override = s_hands_override = false;
    s_injected_hands = PsxOpenXrHands{};
}

void psx_openxr_stats(PsxOpenXrStats *out) {
    if (!out) return;
    *out = s_stats;
    out->compiled = 1;
}

int psx_openxr_session_active() {
    return s_stats.compiled && s_stats.enabled && s_stats.running && s_stats.initialized ? 1 : 0;
}

int psx_openxr_interp_gate(int a, int b, int c, int d) { return a && b && c && d ? 1 : 0; }

// Skips 0 when the counter wraps, so 0 can keep meaning that there has been no session: 0 gives 1,
// and the largest value gives 1 again.
u64 psx_openxr_next_generation(u64 generation) { return generation == ~u64(0) ? 1 : generation + 1; }

// Delivers one input sample, injected or read from the runtime. It returns 1 even when nothing
// could be read; the record then has focused 0, so callers must test that field.
int psx_openxr_input(PsxOpenXrInput *out) {
    if (!out || out->size != sizeof(PsxOpenXrInput)) return 0;
    // Counted for each accepted call, whether the sample is usable or not.
    const u64 sequence = s_input.sequence + 1;
    clear_input();
    s_input.sequence = sequence;
    if (s_input_override) {
        PsxOpenXrInput snapshot = s_injected;
        snapshot.sequence = sequence;
        snapshot.synthetic = 1;
        for (int hand = 0; hand < 2; ++hand) {
            // Values whose action is inactive are zeroed, and without focus all of them are, so an
            // injected record cannot show input that a real sample would not.
            if (snapshot.focused == 1) {
                if (!snapshot.active[hand]) snapshot.stick[hand][0] = snapshot.stick[hand][1] = 0;
                if (!snapshot.trigger_active[hand]) snapshot.trigger[hand] = 0;
                if (!snapshot.squeeze_active[hand]) snapshot.squeeze[hand] = 0;
                snapshot.buttons[hand] &= snapshot.buttons_active[hand];
            } else {
                snapshot.stick[hand][0] = snapshot.stick[hand][1] = 0;
                snapshot.trigger[hand] = snapshot.squeeze[hand] = 0;
                snapshot.buttons[hand] = 0;
            }
        }
        if (snapshot.focused != 1) reset_hands();
        s_input = snapshot;
        *out = s_input;
        return 1;
    }
    // The tests run in order and stop at the first that fails. Events are pumped only between
    // frames, and the state is tested after pumping so that it is current.
    if (s_stats.enabled && s_stats.initialized && !s_stats.frame_open && pump_events() && s_stats.running &&
        sync_actions() && s_stats.state == XR_SESSION_STATE_FOCUSED) {
        // Works on a copy, so a failure in the second hand does not leave the first hand's half in
        // s_input.
        PsxOpenXrInput work = s_input;
        bool invalid = false, read = true;
        for (int hand = 0; read && hand < 2; ++hand) read = read_hand(hand, work, invalid);
        if (read) {
            work.focused = 1;
            s_input = work;
        }
    }
    // Events pumped above may have requested a teardown; no session call follows in this function.
    service_losses();
    if (!s_input.focused) reset_hands();
    *out = s_input;
    return 1;
}

void psx_openxr_input_snapshot(PsxOpenXrInput *out) {
    if (out) *out = s_input;
}

// Null ends the injection. A record that fails the check returns 0 and leaves a current injection
// in place.
int psx_openxr_input_override(const PsxOpenXrInput *record) {
    if (!record) {
        s_input_override = false;
        s_injected = PsxOpenXrInput{};
        return 1;
    }
    if (!input_record_ok(*record)) return 0;
    s_injected = *record;
    s_input_override = true;
    return 1;
}

int psx_openxr_hands(PsxOpenXrHands *out) {
    if (!out || out->size != sizeof(PsxOpenXrHands)) return 0;
    // An injected record is returned as stored, so its age does not grow with time as that of a
    // sampled one does.
    if (s_hands_override) {
        *out = s_injected_hands;
        return 1;
    }
    *out = s_hands;
    out->size = sizeof(PsxOpenXrHands);
    const u64 now = psx_host_mono_ms();
    // The age is valid only if a sample exists, the clock did not run backwards and the value
    // fits. 0xFFFFFFFF is reserved for unknown, hence the limit one below it.
    out->age_ms = s_hand_sample_ms != 0 && now >= s_hand_sample_ms && now - s_hand_sample_ms <= 0xFFFFFFFEull
                      ? u32(now - s_hand_sample_ms)
                      : kAgeUnknown;
    return 1;
}

int psx_openxr_hands_override(const PsxOpenXrHands *record) {
    if (!record) {
        s_hands_override = false;
        // Drops the poses sampled earlier as well, so readers see unknown hands until the next
        // located frame.
        reset_hands();
        return 1;
    }
    if (!hands_record_ok(*record)) return 0;
    s_injected_hands = *record;
    s_injected_hands.synthetic = 1;
    s_injected_hands.sequence = ++s_hand_sequence;
    // Poses mean nothing without focus and an origin; in that case all four are cleared, otherwise
    // just the inactive ones.
    const bool poses_count = record->focused && record->origin_valid;
    for (auto &hand : s_injected_hands.pose)
        for (PsxOpenXrHandPose &pose : hand)
            if (!poses_count || !pose.active) pose = PsxOpenXrHandPose{};
    s_hands_override = true;
    return 1;
}

// Stores an offset of at most 10 m per axis; it takes effect when psx_openxr_pose_bob is called,
// and a rejected value keeps the previous one.
int psx_openxr_pose_override(double x, double y, double z) {
    const double offset[3] = {x, y, z};
    if (!finite_within(offset, 3, 10)) return 0;
    std::copy(offset, offset + 3, s_pose_offset);
    s_pose_armed = true;
    return 1;
}

int psx_openxr_pose_pitch_override(double degrees) {
    if (!std::isfinite(degrees) || std::fabs(degrees) > 90) return 0;
    s_pose_pitch = degrees;
    s_pose_armed = true;
    return 1;
}

void psx_openxr_pose_clear() {
    s_pose_offset[0] = s_pose_offset[1] = s_pose_offset[2] = 0;
    s_pose_pitch = 0;
    s_pose_armed = false;
}

// Adds the stored offset and pitch to both eyes in place. Nothing changes until one of the
// overrides has armed it.
void psx_openxr_pose_bob(double orientations[2][4], double positions[2][3]) {
    if (!s_pose_armed || !orientations || !positions) return;
    // A quaternion holds half the angle: 90 degrees uses the sine and cosine of 45, so an identity
    // orientation becomes about (0.707, 0, 0, 0.707).
    const double half = s_pose_pitch * M_PI / 180.0 * 0.5;
    const double s = std::sin(half), c = std::cos(half);
    for (int eye = 0; eye < 2; ++eye) {
        for (int i = 0; i < 3; ++i) positions[eye][i] += s_pose_offset[i];
        if (s_pose_pitch == 0) continue;
        double *q = orientations[eye];
        // Copies are needed because each new component uses old ones. The pitch is multiplied from
        // the left, so it turns about the x axis of the space, not that of the head.
        const double x = q[0], y = q[1], z = q[2], w = q[3];
        q[0] = x * c + w * s;
        q[1] = y * c - z * s;
        q[2] = z * c + y * s;
        q[3] = w * c - x * s;
    }
}

// Checks a record without touching any state, so it can be called outside a frame. Sizes are
// limited to 1024 pixels and 2 m, and only flag bit 0 is accepted.
int psx_openxr_surface_valid(const PsxOpenXrSurface *r) {
    if (!r || r->size != sizeof(PsxOpenXrSurface) || r->slot > 1 || !r->pixels) return 0;
    if (r->width < 1 || r->width > 1024 || r->height < 1 || r->height > 1024 || (r->flags & ~1u) != 0) return 0;
    if (!finite_within(r->position, 3, 100)) return 0;
    // Stricter than pose_ok: the squared length has to be within 0.01 of 1.
    if (std::fabs(squared_length(r->orientation) - 1.0) > 0.01) return 0;
    const float sizes[2] = {r->width_m, r->height_m};
    for (float m : sizes)
        if (!(std::isfinite(m) && m >= 0.001f && m <= 2.0f)) return 0;
    return 1;
}

// Copies a small image for the open frame into its slot. It is refused while a flat screen is set,
// since that layer does not show surfaces.
int psx_openxr_surface(const PsxOpenXrSurface *record) {
    if (!psx_openxr_surface_valid(record) || !s_stats.frame_open || !s_stats.tracking || s_quad_distance > 0) return 0;
    SurfaceSlot &slot = s_surfaces[record->slot];
    const std::size_t bytes = std::size_t(record->width) * record->height * 4;
    // The buffer only grows, so a steady size costs no allocation; the largest surface needs 1024
    // * 1024 * 4 bytes, 4 MiB.
    if (slot.capacity < bytes) {
        u8 *grown = static_cast<u8 *>(std::realloc(slot.pixels, bytes));
        // realloc leaves the old block alone when it fails, so the slot keeps its pointer,
        // capacity and earlier contents.
        if (!grown) {
            ++s_stats.surface_failures;
            return 0;
        }
        slot.pixels = grown;
        slot.capacity = bytes;
    }
    std::memcpy(slot.pixels, record->pixels, bytes);
    slot.record = *record;
    // The stored record must point at the copy, as the caller may reuse its own pixels after this
    // returns.
    slot.record.pixels = slot.pixels;
    ++s_stats.surface_uploads;
    s_surface_mask |= 1u << record->slot;
    return 1;
}

// Returns a slot only if it was uploaded in the open frame. The pixels pointer still belongs to
// the slot and may move with the next upload, so it should not be kept.
int psx_openxr_surface_get(int slot, PsxOpenXrSurface *out) {
    if (!out || slot < 0 || slot > 1 || !(s_surface_mask & (1u << slot)) || !s_stats.frame_open || s_quad_distance > 0)
        return 0;
    *out = s_surfaces[slot].record;
    return 1;
}
