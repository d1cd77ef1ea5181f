// The scripted runtime behind the real OpenXR loader (see xr_testdouble.h).
#define XR_USE_PLATFORM_XLIB
#define XR_USE_GRAPHICS_API_OPENGL
#include "xr_testdouble.h"

#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <openxr/openxr_platform.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

// The loader's runtime negotiation records (the loader interface, version 1).
enum XrLoaderInterfaceStructs {
    // The numbering runs from 0, so LOADER_INFO is 1 and RUNTIME_REQUEST is 3. The loader writes
    // these numbers into the records it passes in, so the order must match its own.
    XR_LOADER_INTERFACE_STRUCT_UNINTIALIZED = 0,
    XR_LOADER_INTERFACE_STRUCT_LOADER_INFO,
    XR_LOADER_INTERFACE_STRUCT_API_LAYER_REQUEST,
    XR_LOADER_INTERFACE_STRUCT_RUNTIME_REQUEST,
};
// Filled by the loader and read in xrNegotiateLoaderRuntimeInterface. It crosses a library
// boundary as a plain C record, so field order and types are binary layout and cannot be
// rearranged.
struct XrNegotiateLoaderInfo {
    XrLoaderInterfaceStructs structType;
    uint32_t structVersion;
    size_t structSize;
    uint32_t minInterfaceVersion;
    uint32_t maxInterfaceVersion;
    XrVersion minApiVersion;
    XrVersion maxApiVersion;
};
// The loader passes this with its type set; the negotiation fills the last three fields. From then
// on the loader reaches the runtime through getInstanceProcAddr.
struct XrNegotiateRuntimeRequest {
    XrLoaderInterfaceStructs structType;
    uint32_t structVersion;
    size_t structSize;
    uint32_t runtimeInterfaceVersion;
    XrVersion runtimeApiVersion;
    PFN_xrGetInstanceProcAddr getInstanceProcAddr;
};

namespace {

// The tag kept beside a live handle. It lets alive() refuse a handle of another kind, such as a
// space passed where a session is expected.
enum Kind { K_INSTANCE, K_SESSION, K_SPACE, K_ACTION_SET, K_ACTION, K_SWAPCHAIN };

struct Swapchain {
    // Place in creation order, from 0. It is the key of `released` and `acquires` and the number
    // tests pass to the xrtd_ queries. Destroying a chain does not free its number.
    int index;
    int64_t format;
    uint32_t width, height;
    std::vector<GLuint> textures;
    uint32_t next = 0;
    // Slots in `textures`, or -1 while no image is held. A chain hands out one image at a time, so
    // a single slot number is enough.
    int acquired = -1, waited = -1;
};

// What a test may change through the xrtd_ setters, with defaults that describe a working headset.
// The entry points read it when they are called, so a change shows at the next call.
struct Script {
    std::string runtime = "xr test double";
    bool opengl_extension = true;
    // Reported in this order by enumerate_formats; create_swapchain refuses a format that is not
    // in the list.
    std::vector<int64_t> formats = {GL_RGBA8, 0x8C43};
    uint32_t view_count = 2;
    // Orientation is x, y, z, w; position is in metres, so the eyes are 0.064 m apart; the field
    // of view is left, right, up, down in radians. Left -0.8 to right 0.8 spans 1.6 rad, about 92
    // degrees.
    XrtdView views[2] = {{{0, 0, 0, 1}, {-0.032f, 0, 0}, {-0.8f, 0.8f, 0.7f, -0.7f}},
                         {{0, 0, 0, 1}, {0.032f, 0, 0}, {-0.8f, 0.8f, 0.7f, -0.7f}}};
    uint32_t width = 64, height = 32;
    XrViewStateFlags view_flags = XR_VIEW_STATE_ORIENTATION_VALID_BIT | XR_VIEW_STATE_POSITION_VALID_BIT |
                                  XR_VIEW_STATE_ORIENTATION_TRACKED_BIT | XR_VIEW_STATE_POSITION_TRACKED_BIT;
    bool should_render = true;
    // Nanoseconds. wait_frame hands out next_time and then adds step, while period is merely
    // reported. A test can therefore make frames arrive at a pace that differs from the announced
    // period; 11111111 ns is about 90 frames a second.
    int64_t next_time = 1000000000, step = 11111111, period = 11111111;
    XrVersion gl_min = XR_MAKE_VERSION(3, 3, 0), gl_max = XR_MAKE_VERSION(4, 6, 0);
};

// Boolean and float actions read x, vector actions read x and y. While active is 0 the getters
// answer false or zero whatever x and y hold.
struct ActionState {
    int active;
    float x, y;
};

struct HandPose {
    XrSpaceLocationFlags flags;
    XrPosef pose;
};

// A positive `times` counts down to 0, which means spent; a negative one does not run out.
struct Fault {
    XrResult result;
    int times;
};

// Everything the runtime remembers between calls, script included, in one object, so that
// xrtd_reset can restore the starting point with a single assignment.
struct State {
    Script script;
    // Keyed by OpenXR function name, as the entry points pass it to enter(). The lookup of the
    // OpenGL requirements function has a key of its own, see get_proc.
    std::map<std::string, Fault> faults;
    // Holds calls under the function name and lookups through get_proc under "proc:" plus the
    // name.
    std::map<std::string, uint64_t> calls;
    // The authority on which handles are valid. The side maps below may keep entries of destroyed
    // handles; they do no harm because make() does not repeat a number until a reset.
    std::map<uint64_t, Kind> live;
    std::map<uint64_t, Swapchain> swapchains;
    std::vector<uint64_t> swapchain_order;
    // Texture name of the image released last, by swapchain index. It is kept apart from the
    // swapchain so that it can still be read after the chain is destroyed.
    std::map<int, GLuint> released;
    std::map<int, uint64_t> acquires;
    // Filled for reference spaces alone. An action space has no entry here but one in
    // action_spaces, and end_frame and locate_space tell the two apart by that.
    std::map<uint64_t, XrReferenceSpaceType> space_types;
    std::map<std::string, XrPath> paths;
    std::map<uint64_t, std::string> action_names;
    std::map<uint64_t, std::pair<std::string, int>> action_spaces;  // action name, hand
    std::map<std::pair<std::string, int>, ActionState> action_states;
    std::map<std::pair<int, int>, HandPose> hand_poses;  // pose (0 grip, 1 aim), hand
    std::deque<XrEventDataBuffer> events;
    // Starting above 0 keeps a made handle distinct from XR_NULL_HANDLE.
    uint64_t next_handle = 0x1000;
    XrSession session = XR_NULL_HANDLE;
    // The state the application has been told of. It moves when poll_event delivers the event, not
    // when queue_state files it.
    XrSessionState state = XR_SESSION_STATE_UNKNOWN;
    bool requirements_called = false, binding_complete = false;
    // The frame loop's order: wait sets the first flag, begin trades it for the second, end clears
    // the second.
    bool frame_waited = false, frame_begun = false;
    XrVersion api_version = 0;
    XrtdEndFrame end{};
};

// Built at the first call, so no entry point can run before it exists. xrtd_reset assigns into
// this same object, which keeps references to it valid.
State &st() {
    static State s;
    return s;
}

// Counts the call and answers a scripted result for it, XR_SUCCESS when none.
XrResult enter(const char *name) {
    // The count rises before the fault lookup, so failed calls are counted too. With
    // xrtd_fail(name, r, 2) the first two calls return r and the third succeeds, the entry staying
    // at 0; with -1 each call fails.
    State &s = st();
    ++s.calls[name];
    auto it = s.faults.find(name);
    if (it == s.faults.end() || it->second.times == 0) return XR_SUCCESS;
    if (it->second.times > 0) --it->second.times;
    return it->second.result;
}
// A macro because the return has to leave the entry point itself. It stands first in the entry
// points so that a call is counted, and an injected error wins, before arguments are checked. The
// do-while makes it one statement.
#define ENTER(name)                          \
    do {                                     \
        const XrResult injected = enter(name); \
        if (injected != XR_SUCCESS) return injected; \
    } while (0)

// Kinds share one counter, so no two live handles have the same number, even across kinds.
uint64_t make(Kind kind) {
    const uint64_t h = st().next_handle++;
    st().live[h] = kind;
    return h;
}
// Handles are numbers dressed as pointers: raw() and handle() convert between the two, and nothing
// here dereferences them.
template <typename H>
uint64_t raw(H handle) {
    return uint64_t(reinterpret_cast<uintptr_t>(handle));
}
template <typename H>
H handle(uint64_t value) {
    return reinterpret_cast<H>(uintptr_t(value));
}
template <typename H>
bool alive(H h, Kind kind) {
    // A null handle becomes 0, which make() does not hand out, so it fails here without a check of
    // its own. The kind must match as well.
    auto it = st().live.find(raw(h));
    return it != st().live.end() && it->second == kind;
}
template <typename H>
XrResult destroy(H h, Kind kind) {
    // Destroying a handle twice, or as the wrong kind, reports an invalid handle. Callers that
    // keep records beside the handle clean them up after success.
    if (!alive(h, kind)) return XR_ERROR_HANDLE_INVALID;
    st().live.erase(raw(h));
    return XR_SUCCESS;
}

// Files a state change for poll_event to deliver and leaves State::state as it is. The event
// copies the session handle at this moment, so the session must be stored before the first call.
void queue_state(XrSessionState state) {
    XrEventDataBuffer buffer{};
    // XrEventDataBuffer is the standard's container for events of differing type; the type field
    // written next tells the reader which one it holds.
    auto *e = reinterpret_cast<XrEventDataSessionStateChanged *>(&buffer);
    e->type = XR_TYPE_EVENT_DATA_SESSION_STATE_CHANGED;
    e->session = st().session;
    e->state = state;
    e->time = st().script.next_time;
    st().events.push_back(buffer);
}

// Two-call enumeration.
template <typename T, typename Fill>
XrResult enumerate(uint32_t capacity, uint32_t *count, uint32_t total, T *out, Fill fill) {
    // The count is written before the sizes are compared, so a caller whose array is too small
    // still learns the total. For two formats, capacity 0 gives success and 2, capacity 1 gives
    // the size error and 2, capacity 2 fills both.
    if (!count) return XR_ERROR_VALIDATION_FAILURE;
    *count = total;
    if (capacity == 0) return XR_SUCCESS;
    if (capacity < total || !out) return XR_ERROR_SIZE_INSUFFICIENT;
    // Elements are handed to fill by reference and it sets chosen fields, so the type and next
    // members the caller prepared survive.
    for (uint32_t i = 0; i < total; ++i) fill(out[i], i);
    return XR_SUCCESS;
}

XrResult XRAPI_CALL enumerate_extensions(const char *layer, uint32_t capacity, uint32_t *count,
                                         XrExtensionProperties *out) {
    ENTER("xrEnumerateInstanceExtensionProperties");
    // No API layers exist here, see enumerate_layers, so asking for the extensions of a named one
    // is an error.
    if (layer) return XR_ERROR_API_LAYER_NOT_PRESENT;
    std::vector<const char *> names = {"XR_EXT_test_double_marker"};
    // The OpenGL extension goes in front when offered, which makes two entries; otherwise the
    // marker stands alone and an application has to notice the absence.
    if (st().script.opengl_extension) names.insert(names.begin(), XR_KHR_OPENGL_ENABLE_EXTENSION_NAME);
    return enumerate(capacity, count, uint32_t(names.size()), out, [&](XrExtensionProperties &p, uint32_t i) {
        std::snprintf(p.extensionName, sizeof p.extensionName, "%s", names[i]);
        p.extensionVersion = 1;
    });
}

// Has no ENTER, so its calls are neither counted nor open to injected failures.
XrResult XRAPI_CALL enumerate_layers(uint32_t, uint32_t *count, XrApiLayerProperties *) {
    if (count) *count = 0;
    return XR_SUCCESS;
}

XrResult XRAPI_CALL create_instance(const XrInstanceCreateInfo *info, XrInstance *instance) {
    ENTER("xrCreateInstance");
    if (!info || !instance) return XR_ERROR_VALIDATION_FAILURE;
    // Mirrors what enumerate_extensions offers: requesting OpenGL while the script withholds it
    // fails as a real runtime would. Other names are accepted unchecked.
    for (uint32_t i = 0; i < info->enabledExtensionCount; ++i) {
        const std::string name = info->enabledExtensionNames[i];
        if (name == XR_KHR_OPENGL_ENABLE_EXTENSION_NAME && !st().script.opengl_extension)
            return XR_ERROR_EXTENSION_NOT_PRESENT;
    }
    // Recorded before the version is judged, so xrtd_requested_api_version also shows a version
    // that was refused. Any 1.x is accepted.
    st().api_version = info->applicationInfo.apiVersion;
    if (XR_VERSION_MAJOR(st().api_version) != 1) return XR_ERROR_API_VERSION_UNSUPPORTED;
    *instance = handle<XrInstance>(make(K_INSTANCE));
    return XR_SUCCESS;
}

XrResult XRAPI_CALL destroy_instance(XrInstance instance) {
    ENTER("xrDestroyInstance");
    return destroy(instance, K_INSTANCE);
}

XrResult XRAPI_CALL instance_properties(XrInstance instance, XrInstanceProperties *props) {
    ENTER("xrGetInstanceProperties");
    if (!alive(instance, K_INSTANCE) || !props) return XR_ERROR_HANDLE_INVALID;
    props->runtimeVersion = XR_MAKE_VERSION(0, 1, 0);
    std::snprintf(props->runtimeName, sizeof props->runtimeName, "%s", st().script.runtime.c_str());
    return XR_SUCCESS;
}

XrResult XRAPI_CALL poll_event(XrInstance instance, XrEventDataBuffer *buffer) {
    ENTER("xrPollEvent");
    if (!alive(instance, K_INSTANCE) || !buffer) return XR_ERROR_HANDLE_INVALID;
    State &s = st();
    // XR_EVENT_UNAVAILABLE is a success code, not an error; it tells the application's polling
    // loop that the queue is empty.
    if (s.events.empty()) return XR_EVENT_UNAVAILABLE;
    *buffer = s.events.front();
    s.events.pop_front();
    // This is where the session state advances. Until the application has polled READY, for
    // example, begin_session answers that the session is not ready.
    if (buffer->type == XR_TYPE_EVENT_DATA_SESSION_STATE_CHANGED)
        s.state = reinterpret_cast<XrEventDataSessionStateChanged *>(buffer)->state;
    return XR_SUCCESS;
}

XrResult XRAPI_CALL result_to_string(XrInstance, XrResult value, char buffer[XR_MAX_RESULT_STRING_SIZE]) {
    // A numeric form such as XR_RESULT_-12 instead of the symbolic name; snprintf cuts it to the
    // standard's buffer size and terminates it.
    std::snprintf(buffer, XR_MAX_RESULT_STRING_SIZE, "XR_RESULT_%d", int(value));
    return XR_SUCCESS;
}

XrResult XRAPI_CALL structure_to_string(XrInstance, XrStructureType value,
                                        char buffer[XR_MAX_STRUCTURE_NAME_SIZE]) {
    std::snprintf(buffer, XR_MAX_STRUCTURE_NAME_SIZE, "XR_TYPE_%d", int(value));
    return XR_SUCCESS;
}

XrResult XRAPI_CALL get_system(XrInstance instance, const XrSystemGetInfo *info, XrSystemId *system) {
    ENTER("xrGetSystem");
    if (!alive(instance, K_INSTANCE) || !info || !system) return XR_ERROR_HANDLE_INVALID;
    // The one system is a head-mounted display, with the fixed id 1; other form factors are
    // refused.
    if (info->formFactor != XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY) return XR_ERROR_FORM_FACTOR_UNSUPPORTED;
    *system = 1;
    return XR_SUCCESS;
}

XrResult XRAPI_CALL system_properties(XrInstance, XrSystemId, XrSystemProperties *props) {
    if (!props) return XR_ERROR_VALIDATION_FAILURE;
    props->systemId = 1;
    std::snprintf(props->systemName, sizeof props->systemName, "test double headset");
    props->graphicsProperties.maxSwapchainImageWidth = 4096;
    props->graphicsProperties.maxSwapchainImageHeight = 4096;
    props->graphicsProperties.maxLayerCount = 16;
    props->trackingProperties.orientationTracking = XR_TRUE;
    props->trackingProperties.positionTracking = XR_TRUE;
    return XR_SUCCESS;
}

XrResult XRAPI_CALL gl_requirements(XrInstance instance, XrSystemId, XrGraphicsRequirementsOpenGLKHR *req) {
    ENTER("xrGetOpenGLGraphicsRequirementsKHR");
    if (!alive(instance, K_INSTANCE) || !req) return XR_ERROR_HANDLE_INVALID;
    req->minApiVersionSupported = st().script.gl_min;
    req->maxApiVersionSupported = st().script.gl_max;
    // Opens the gate in create_session. It stays set until xrtd_reset, so a second session needs
    // no new query.
    st().requirements_called = true;
    return XR_SUCCESS;
}

XrResult XRAPI_CALL create_session(XrInstance instance, const XrSessionCreateInfo *info, XrSession *session) {
    ENTER("xrCreateSession");
    State &s = st();
    if (!alive(instance, K_INSTANCE) || !info || !session) return XR_ERROR_HANDLE_INVALID;
    // OpenXR demands the graphics requirements query before a session is created, and this catches
    // an application that leaves it out.
    if (!s.requirements_called) return XR_ERROR_GRAPHICS_REQUIREMENTS_CALL_MISSING;
    // The binding is expected as the first record of the next chain; records behind it are not
    // searched.
    const auto *binding = static_cast<const XrGraphicsBindingOpenGLXlibKHR *>(info->next);
    if (!binding || binding->type != XR_TYPE_GRAPHICS_BINDING_OPENGL_XLIB_KHR) return XR_ERROR_GRAPHICS_DEVICE_INVALID;
    // The four X11 and GLX members must be set and the context must be current on the calling
    // thread, which create_swapchain relies on for its GL calls. The verdict is stored before the
    // refusal so that a test can read it either way.
    s.binding_complete = binding->xDisplay && binding->glxDrawable && binding->glxContext && binding->glxFBConfig &&
                         binding->glxContext == glXGetCurrentContext();
    if (!s.binding_complete) return XR_ERROR_GRAPHICS_DEVICE_INVALID;
    // One session at a time; a new one is possible once destroy_session has run.
    if (s.session != XR_NULL_HANDLE && alive(s.session, K_SESSION)) return XR_ERROR_LIMIT_REACHED;
    s.session = handle<XrSession>(make(K_SESSION));
    s.state = XR_SESSION_STATE_UNKNOWN;
    s.frame_waited = s.frame_begun = false;
    *session = s.session;
    // Comes after s.session is set, because the event carries that handle. IDLE is the one state
    // queued here; a test moves the session on to READY with xrtd_push_state.
    queue_state(XR_SESSION_STATE_IDLE);
    return XR_SUCCESS;
}

XrResult XRAPI_CALL destroy_session(XrSession session) {
    ENTER("xrDestroySession");
    const XrResult r = destroy(session, K_SESSION);
    // Undelivered events go with the session, whatever their type. A failed destroy leaves both
    // the queue and the session in place.
    if (r == XR_SUCCESS) {
        st().events.clear();
        st().session = XR_NULL_HANDLE;
    }
    return r;
}

XrResult XRAPI_CALL begin_session(XrSession session, const XrSessionBeginInfo *info) {
    ENTER("xrBeginSession");
    if (!alive(session, K_SESSION) || !info) return XR_ERROR_HANDLE_INVALID;
    // Judged by the polled state: a READY event that is still waiting in the queue does not count.
    if (st().state != XR_SESSION_STATE_READY) return XR_ERROR_SESSION_NOT_READY;
    if (info->primaryViewConfigurationType != XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO)
        return XR_ERROR_VIEW_CONFIGURATION_TYPE_UNSUPPORTED;
    // The application sees one of these per poll, so sync_actions reports an unfocused session
    // until the third has been delivered.
    queue_state(XR_SESSION_STATE_SYNCHRONIZED);
    queue_state(XR_SESSION_STATE_VISIBLE);
    queue_state(XR_SESSION_STATE_FOCUSED);
    return XR_SUCCESS;
}

XrResult XRAPI_CALL end_session(XrSession session) {
    ENTER("xrEndSession");
    if (!alive(session, K_SESSION)) return XR_ERROR_HANDLE_INVALID;
    // The session has to have polled STOPPING, which request_exit or a test queues. The closing
    // IDLE again takes effect when it is polled.
    if (st().state != XR_SESSION_STATE_STOPPING) return XR_ERROR_SESSION_NOT_STOPPING;
    queue_state(XR_SESSION_STATE_IDLE);
    return XR_SUCCESS;
}

XrResult XRAPI_CALL request_exit(XrSession session) {
    ENTER("xrRequestExitSession");
    if (!alive(session, K_SESSION)) return XR_ERROR_HANDLE_INVALID;
    queue_state(XR_SESSION_STATE_STOPPING);
    return XR_SUCCESS;
}

XrResult XRAPI_CALL string_to_path(XrInstance instance, const char *text, XrPath *path) {
    ENTER("xrStringToPath");
    if (!alive(instance, K_INSTANCE) || !text || !path) return XR_ERROR_HANDLE_INVALID;
    if (text[0] != '/') return XR_ERROR_PATH_FORMAT_INVALID;
    auto &paths = st().paths;
    auto it = paths.find(text);
    // Ids follow the order of first use: the first path gets 1, the next 2, and a repeated text
    // gets its earlier id. 0 stays free because it is XR_NULL_PATH.
    if (it == paths.end()) it = paths.emplace(text, XrPath(paths.size() + 1)).first;
    *path = it->second;
    return XR_SUCCESS;
}

XrResult XRAPI_CALL path_to_string(XrInstance, XrPath path, uint32_t capacity, uint32_t *count, char *buffer) {
    for (const auto &entry : st().paths) {
        if (entry.second != path) continue;
        const std::string &text = entry.first;
        // The size includes the terminator, as OpenXR counts it: "/user/hand/left" has 15
        // characters and reports 16. The last index writes the zero byte.
        return enumerate(capacity, count, uint32_t(text.size() + 1), buffer,
                         [&](char &c, uint32_t i) { c = i < text.size() ? text[i] : '\0'; });
    }
    return XR_ERROR_PATH_INVALID;
}

XrResult XRAPI_CALL create_action_set(XrInstance instance, const XrActionSetCreateInfo *info, XrActionSet *set) {
    ENTER("xrCreateActionSet");
    if (!alive(instance, K_INSTANCE) || !info || !set) return XR_ERROR_HANDLE_INVALID;
    *set = handle<XrActionSet>(make(K_ACTION_SET));
    return XR_SUCCESS;
}

XrResult XRAPI_CALL destroy_action_set(XrActionSet set) {
    ENTER("xrDestroyActionSet");
    const XrResult r = destroy(set, K_ACTION_SET);
    // Its actions go with it.
    if (r == XR_SUCCESS)
        for (auto it = st().live.begin(); it != st().live.end();)
            it = it->second == K_ACTION ? st().live.erase(it) : std::next(it);
    return r;
}

XrResult XRAPI_CALL create_action(XrActionSet set, const XrActionCreateInfo *info, XrAction *action) {
    ENTER("xrCreateAction");
    if (!alive(set, K_ACTION_SET) || !info || !action) return XR_ERROR_HANDLE_INVALID;
    *action = handle<XrAction>(make(K_ACTION));
    // The name links the handle to the script, since xrtd_set_action names actions by text. It
    // lets a test script a state before the action exists.
    st().action_names[raw(*action)] = info->actionName;
    return XR_SUCCESS;
}

XrResult XRAPI_CALL destroy_action(XrAction action) {
    ENTER("xrDestroyAction");
    return destroy(action, K_ACTION);
}

XrResult XRAPI_CALL suggest_bindings(XrInstance instance, const XrInteractionProfileSuggestedBinding *info) {
    ENTER("xrSuggestInteractionProfileBindings");
    if (!alive(instance, K_INSTANCE) || !info) return XR_ERROR_HANDLE_INVALID;
    // Checks the action handles of the suggestion; the interaction profile and the binding paths
    // are accepted as given.
    for (uint32_t i = 0; i < info->countSuggestedBindings; ++i)
        if (!alive(info->suggestedBindings[i].action, K_ACTION)) return XR_ERROR_HANDLE_INVALID;
    return XR_SUCCESS;
}

XrResult XRAPI_CALL attach_sets(XrSession session, const XrSessionActionSetsAttachInfo *info) {
    ENTER("xrAttachSessionActionSets");
    if (!alive(session, K_SESSION) || !info) return XR_ERROR_HANDLE_INVALID;
    return XR_SUCCESS;
}

// Turns a subaction path into 0 for left, 1 for right and -1 for the rest. XR_NULL_PATH gives -1
// too, as ids start at 1.
int hand_of(XrPath path) {
    for (const auto &[text, value] : st().paths)
        if (value == path) return text == "/user/hand/left" ? 0 : text == "/user/hand/right" ? 1 : -1;
    return -1;
}

XrResult XRAPI_CALL create_action_space(XrSession session, const XrActionSpaceCreateInfo *info, XrSpace *space) {
    ENTER("xrCreateActionSpace");
    if (!alive(session, K_SESSION) || !info || !alive(info->action, K_ACTION)) return XR_ERROR_HANDLE_INVALID;
    *space = handle<XrSpace>(make(K_SPACE));
    // Name and hand are resolved now, so locate_space needs neither the action nor the path later.
    // A hand of -1 is stored as well; it matches no scripted pose and so locates with no valid
    // flags.
    st().action_spaces[raw(*space)] = {st().action_names[raw(info->action)], hand_of(info->subactionPath)};
    return XR_SUCCESS;
}

XrResult XRAPI_CALL sync_actions(XrSession session, const XrActionsSyncInfo *info) {
    ENTER("xrSyncActions");
    // Exactly one active set is expected, and it must be live.
    if (!alive(session, K_SESSION) || !info || info->countActiveActionSets != 1 ||
        !alive(info->activeActionSets[0].actionSet, K_ACTION_SET))
        return XR_ERROR_HANDLE_INVALID;
    // XR_SESSION_NOT_FOCUSED is a success code: the call worked, but input is not being delivered.
    return st().state == XR_SESSION_STATE_FOCUSED ? XR_SUCCESS : XR_SESSION_NOT_FOCUSED;
}

// The scripted state of the action and hand a get-info names, its activity
// written to `out`; null with the error otherwise.
template <typename Out>
const ActionState *action_state(XrSession session, const XrActionStateGetInfo *info, Out *out, XrResult *error) {
    *error = XR_ERROR_HANDLE_INVALID;
    // `out` is checked here for the four getters, so they need no null test of their own.
    if (!alive(session, K_SESSION) || !out || !info || !alive(info->action, K_ACTION)) return nullptr;
    const int hand = hand_of(info->subactionPath);
    // A state is scripted per hand, so a query without a left or right subaction path has nothing
    // to answer from.
    if (hand < 0) {
        *error = XR_ERROR_PATH_UNSUPPORTED;
        return nullptr;
    }
    // An action the test has not scripted reads as inactive rather than as an error. It is static
    // because its address is returned.
    static const ActionState inactive{};
    auto it = st().action_states.find({st().action_names[raw(info->action)], hand});
    const ActionState *a = it == st().action_states.end() ? &inactive : &it->second;
    out->isActive = a->active ? XR_TRUE : XR_FALSE;
    *error = XR_SUCCESS;
    return a;
}

XrResult XRAPI_CALL get_boolean(XrSession session, const XrActionStateGetInfo *info, XrActionStateBoolean *out) {
    ENTER("xrGetActionStateBoolean");
    XrResult error;
    const ActionState *a = action_state(session, info, out, &error);
    // On an error the pointer is null and the caller's value stays untouched. Any nonzero x of an
    // active action counts as pressed, so 0.5 reads as true.
    if (a) out->currentState = a->active && a->x != 0 ? XR_TRUE : XR_FALSE;
    return error;
}

XrResult XRAPI_CALL get_float(XrSession session, const XrActionStateGetInfo *info, XrActionStateFloat *out) {
    ENTER("xrGetActionStateFloat");
    XrResult error;
    const ActionState *a = action_state(session, info, out, &error);
    if (a) out->currentState = a->active ? a->x : 0.0f;
    return error;
}

XrResult XRAPI_CALL get_vector2f(XrSession session, const XrActionStateGetInfo *info, XrActionStateVector2f *out) {
    ENTER("xrGetActionStateVector2f");
    XrResult error;
    const ActionState *a = action_state(session, info, out, &error);
    if (a) out->currentState = a->active ? XrVector2f{a->x, a->y} : XrVector2f{0, 0};
    return error;
}

XrResult XRAPI_CALL get_pose(XrSession session, const XrActionStateGetInfo *info, XrActionStatePose *out) {
    ENTER("xrGetActionStatePose");
    XrResult error;
    // A pose action has activity but no value here, hence the ignored pointer; the pose itself
    // comes from locate_space.
    action_state(session, info, out, &error);
    return error;
}

XrResult XRAPI_CALL locate_space(XrSpace space, XrSpace base, XrTime, XrSpaceLocation *location) {
    ENTER("xrLocateSpace");
    if (!alive(space, K_SPACE) || !alive(base, K_SPACE) || !location) return XR_ERROR_HANDLE_INVALID;
    // The answer starts as an identity pose with no valid flags, and the early returns below leave
    // it so. That covers reference spaces and hands without a scripted pose: the call succeeds,
    // and the flags tell the caller not to use the pose.
    location->locationFlags = 0;
    location->pose = {{0, 0, 0, 1}, {0, 0, 0}};
    auto owner = st().action_spaces.find(raw(space));
    if (owner == st().action_spaces.end()) return XR_SUCCESS;
    // The action name picks the pose: "aim_pose" is 1, any other name falls to 0, the grip. The
    // number matches the `pose` argument of xrtd_set_hand_pose.
    const int pose = owner->second.first == "aim_pose" ? 1 : 0;
    auto it = st().hand_poses.find({pose, owner->second.second});
    if (it == st().hand_poses.end()) return XR_SUCCESS;
    location->locationFlags = it->second.flags;
    // Returned as scripted, whichever base space was passed; the base is checked for being live
    // but not applied.
    location->pose = it->second.pose;
    return XR_SUCCESS;
}

XrResult XRAPI_CALL create_reference_space(XrSession session, const XrReferenceSpaceCreateInfo *info,
                                           XrSpace *space) {
    ENTER("xrCreateReferenceSpace");
    if (!alive(session, K_SESSION) || !info || !space) return XR_ERROR_HANDLE_INVALID;
    const uint64_t h = make(K_SPACE);
    // Remembered so that end_frame can tell whether a layer was placed in the view space.
    st().space_types[h] = info->referenceSpaceType;
    *space = handle<XrSpace>(h);
    return XR_SUCCESS;
}

XrResult XRAPI_CALL destroy_space(XrSpace space) {
    ENTER("xrDestroySpace");
    return destroy(space, K_SPACE);
}

XrResult XRAPI_CALL enumerate_view_configuration_views(XrInstance instance, XrSystemId,
                                                       XrViewConfigurationType type, uint32_t capacity,
                                                       uint32_t *count, XrViewConfigurationView *views) {
    ENTER("xrEnumerateViewConfigurationViews");
    if (!alive(instance, K_INSTANCE)) return XR_ERROR_HANDLE_INVALID;
    if (type != XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO) return XR_ERROR_VIEW_CONFIGURATION_TYPE_UNSUPPORTED;
    const Script &sc = st().script;
    const uint32_t total = sc.view_count;
    if (capacity && capacity < total && count) {
        *count = total;
        return XR_ERROR_SIZE_INSUFFICIENT;
    }
    return enumerate(capacity, count, total, views, [&](XrViewConfigurationView &v, uint32_t) {
        v.recommendedImageRectWidth = sc.width;
        v.recommendedImageRectHeight = sc.height;
        v.maxImageRectWidth = 4096;
        v.maxImageRectHeight = 4096;
        v.recommendedSwapchainSampleCount = 1;
        v.maxSwapchainSampleCount = 1;
    });
}

XrResult XRAPI_CALL enumerate_formats(XrSession session, uint32_t capacity, uint32_t *count, int64_t *formats) {
    ENTER("xrEnumerateSwapchainFormats");
    if (!alive(session, K_SESSION)) return XR_ERROR_HANDLE_INVALID;
    const auto &list = st().script.formats;
    return enumerate(capacity, count, uint32_t(list.size()), formats,
                     [&](int64_t &f, uint32_t i) { f = list[i]; });
}

XrResult XRAPI_CALL create_swapchain(XrSession session, const XrSwapchainCreateInfo *info, XrSwapchain *out) {
    ENTER("xrCreateSwapchain");
    State &s = st();
    if (!alive(session, K_SESSION) || !info || !out) return XR_ERROR_HANDLE_INVALID;
    const auto &list = s.script.formats;
    // Refuses a format the script does not list, so an application must choose from what
    // enumerate_formats gave it.
    if (std::find(list.begin(), list.end(), info->format) == list.end()) return XR_ERROR_SWAPCHAIN_FORMAT_UNSUPPORTED;
    if (info->width == 0 || info->height == 0 || info->faceCount != 1 || info->arraySize != 1 || info->mipCount != 1)
        return XR_ERROR_VALIDATION_FAILURE;
    const uint64_t h = make(K_SWAPCHAIN);
    // The index is the number of chains made so far, read before this one is added: the first gets
    // 0, the second 1.
    Swapchain chain{int(s.swapchain_order.size()), info->format, info->width, info->height, {}};
    chain.textures.resize(3);
    // Real textures in the current GL context, so the application can render into them and a test
    // can read the pixels back by the name xrtd_released_texture gives.
    glGenTextures(3, chain.textures.data());
    for (GLuint t : chain.textures) {
        glBindTexture(GL_TEXTURE_2D, t);
        glTexImage2D(GL_TEXTURE_2D, 0, GLint(info->format), GLsizei(info->width), GLsizei(info->height), 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, nullptr);
        // GL's default minifying filter needs mipmaps, and with one level the texture would be
        // incomplete when sampled.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    }
    // Leaves the binding at 0, not at what the caller had bound before.
    glBindTexture(GL_TEXTURE_2D, 0);
    s.swapchains[h] = chain;
    s.swapchain_order.push_back(h);
    *out = handle<XrSwapchain>(h);
    return XR_SUCCESS;
}

XrResult XRAPI_CALL destroy_swapchain(XrSwapchain swapchain) {
    ENTER("xrDestroySwapchain");
    const XrResult r = destroy(swapchain, K_SWAPCHAIN);
    // Returning here matters for the lookup below, whose operator[] would add an empty chain for
    // an unknown handle.
    if (r != XR_SUCCESS) return r;
    Swapchain &chain = st().swapchains[raw(swapchain)];
    // The context that made them may already be gone at process end.
    if (glXGetCurrentContext()) glDeleteTextures(GLsizei(chain.textures.size()), chain.textures.data());
    st().swapchains.erase(raw(swapchain));
    return XR_SUCCESS;
}

// Null for a handle that is not a live swapchain. The pointer is into a map, so other chains may
// come and go without moving it; it ends when this chain is destroyed.
Swapchain *chain_of(XrSwapchain swapchain) {
    if (!alive(swapchain, K_SWAPCHAIN)) return nullptr;
    return &st().swapchains[raw(swapchain)];
}

XrResult XRAPI_CALL enumerate_images(XrSwapchain swapchain, uint32_t capacity, uint32_t *count,
                                     XrSwapchainImageBaseHeader *images) {
    ENTER("xrEnumerateSwapchainImages");
    Swapchain *chain = chain_of(swapchain);
    if (!chain) return XR_ERROR_HANDLE_INVALID;
    // The caller's array holds the OpenGL image records. The cast comes before indexing because
    // the base header is smaller and would give the wrong stride.
    auto *gl = reinterpret_cast<XrSwapchainImageOpenGLKHR *>(images);
    return enumerate(capacity, count, uint32_t(chain->textures.size()), gl,
                     [&](XrSwapchainImageOpenGLKHR &img, uint32_t i) { img.image = chain->textures[i]; });
}

XrResult XRAPI_CALL acquire_image(XrSwapchain swapchain, const XrSwapchainImageAcquireInfo *, uint32_t *index) {
    ENTER("xrAcquireSwapchainImage");
    Swapchain *chain = chain_of(swapchain);
    if (!chain || !index) return XR_ERROR_HANDLE_INVALID;
    // A second acquire without a release in between is refused, which keeps `acquired` a single
    // slot.
    if (chain->acquired >= 0) return XR_ERROR_CALL_ORDER_INVALID;
    chain->acquired = int(chain->next);
    // Advances at acquire, so with three textures the indices run 0, 1, 2, 0 over successive
    // acquire and release pairs.
    chain->next = (chain->next + 1) % chain->textures.size();
    *index = uint32_t(chain->acquired);
    ++st().acquires[chain->index];
    return XR_SUCCESS;
}

XrResult XRAPI_CALL wait_image(XrSwapchain swapchain, const XrSwapchainImageWaitInfo *info) {
    ENTER("xrWaitSwapchainImage");
    Swapchain *chain = chain_of(swapchain);
    if (!chain || !info) return XR_ERROR_HANDLE_INVALID;
    if (chain->acquired < 0) return XR_ERROR_CALL_ORDER_INVALID;
    chain->waited = chain->acquired;
    return XR_SUCCESS;
}

XrResult XRAPI_CALL release_image(XrSwapchain swapchain, const XrSwapchainImageReleaseInfo *) {
    ENTER("xrReleaseSwapchainImage");
    Swapchain *chain = chain_of(swapchain);
    if (!chain) return XR_ERROR_HANDLE_INVALID;
    if (chain->acquired < 0) return XR_ERROR_CALL_ORDER_INVALID;
    // Has to come before the reset below, since it indexes by `acquired`.
    st().released[chain->index] = chain->textures[size_t(chain->acquired)];
    chain->acquired = chain->waited = -1;
    return XR_SUCCESS;
}

// Whether the polled state allows frames. STOPPING is included because the application may still
// be finishing a frame before it calls xrEndSession.
bool session_running() {
    const XrSessionState s = st().state;
    return s == XR_SESSION_STATE_READY || s == XR_SESSION_STATE_SYNCHRONIZED || s == XR_SESSION_STATE_VISIBLE ||
           s == XR_SESSION_STATE_FOCUSED || s == XR_SESSION_STATE_STOPPING;
}

XrResult XRAPI_CALL wait_frame(XrSession session, const XrFrameWaitInfo *, XrFrameState *frame) {
    ENTER("xrWaitFrame");
    State &s = st();
    if (!alive(session, K_SESSION) || !frame) return XR_ERROR_HANDLE_INVALID;
    if (!session_running()) return XR_ERROR_SESSION_NOT_RUNNING;
    // The time is handed out before it advances: with the defaults the first frame gets 1000000000
    // and the second 1011111111.
    frame->predictedDisplayTime = s.script.next_time;
    frame->predictedDisplayPeriod = s.script.period;
    frame->shouldRender = s.script.should_render ? XR_TRUE : XR_FALSE;
    s.script.next_time += s.script.step;
    s.frame_waited = true;
    return XR_SUCCESS;
}

XrResult XRAPI_CALL begin_frame(XrSession session, const XrFrameBeginInfo *) {
    ENTER("xrBeginFrame");
    State &s = st();
    if (!alive(session, K_SESSION)) return XR_ERROR_HANDLE_INVALID;
    if (!s.frame_waited) return XR_ERROR_CALL_ORDER_INVALID;
    // A begin while the previous frame is still open drops that frame, which OpenXR reports with
    // XR_FRAME_DISCARDED, a success code. The wait flag is used up, so the next begin needs
    // another wait.
    const bool discarded = s.frame_begun;
    s.frame_waited = false;
    s.frame_begun = true;
    return discarded ? XR_FRAME_DISCARDED : XR_SUCCESS;
}

XrResult XRAPI_CALL end_frame(XrSession session, const XrFrameEndInfo *info) {
    ENTER("xrEndFrame");
    State &s = st();
    if (!alive(session, K_SESSION) || !info) return XR_ERROR_HANDLE_INVALID;
    if (!s.frame_begun) return XR_ERROR_CALL_ORDER_INVALID;
    if (info->environmentBlendMode != XR_ENVIRONMENT_BLEND_MODE_OPAQUE)
        return XR_ERROR_ENVIRONMENT_BLEND_MODE_UNSUPPORTED;
    // The frame closes after the checks have passed; an unsupported blend mode leaves it open for
    // another xrEndFrame.
    s.frame_begun = false;
    XrtdEndFrame e{};
    // The record starts empty, so nothing of the previous frame's layer shows in it; the running
    // count is the one value carried over.
    e.calls = s.end.calls + 1;
    e.display_time = info->displayTime;
    e.layer_count = info->layerCount;
    e.layer_type = XR_TYPE_UNKNOWN;
    // Describes the first layer alone. A frame without layers is legal, as when shouldRender was
    // false, and leaves the type at XR_TYPE_UNKNOWN.
    if (info->layerCount > 0 && info->layers && info->layers[0]) {
        const XrCompositionLayerBaseHeader *layer = info->layers[0];
        e.layer_type = layer->type;
        auto space = s.space_types.find(raw(layer->space));
        // A space without a recorded type, such as an action space, counts as not being the view
        // space.
        e.space_is_view = space != s.space_types.end() && space->second == XR_REFERENCE_SPACE_TYPE_VIEW;
        if (layer->type == XR_TYPE_COMPOSITION_LAYER_PROJECTION) {
            const auto *p = reinterpret_cast<const XrCompositionLayerProjection *>(layer);
            e.view_count = p->viewCount;
            // The first view's rectangle stands for the pair; the second view's size is not
            // recorded.
            if (p->viewCount > 0) {
                e.extent[0] = p->views[0].subImage.imageRect.extent.width;
                e.extent[1] = p->views[0].subImage.imageRect.extent.height;
            }
            // True for two views that name two different, live swapchains; two views sharing one
            // swapchain give false.
            e.views_use_both_swapchains = p->viewCount == 2 && p->views[0].subImage.swapchain != p->views[1].subImage.swapchain &&
                                          chain_of(p->views[0].subImage.swapchain) && chain_of(p->views[1].subImage.swapchain);
        } else if (layer->type == XR_TYPE_COMPOSITION_LAYER_QUAD) {
            const auto *q = reinterpret_cast<const XrCompositionLayerQuad *>(layer);
            e.extent[0] = q->subImage.imageRect.extent.width;
            e.extent[1] = q->subImage.imageRect.extent.height;
            e.quad_position[0] = q->pose.position.x;
            e.quad_position[1] = q->pose.position.y;
            e.quad_position[2] = q->pose.position.z;
            e.quad_size[0] = q->size.width;
            e.quad_size[1] = q->size.height;
        }
    }
    // Stored at the very end, so a refused call leaves the last good record in place.
    s.end = e;
    return XR_SUCCESS;
}

XrResult XRAPI_CALL locate_views(XrSession session, const XrViewLocateInfo *info, XrViewState *state,
                                 uint32_t capacity, uint32_t *count, XrView *views) {
    ENTER("xrLocateViews");
    State &s = st();
    if (!alive(session, K_SESSION) || !info || !state || !count) return XR_ERROR_HANDLE_INVALID;
    // The space must be live, but the views are returned as scripted and not converted into it.
    if (!alive(info->space, K_SPACE)) return XR_ERROR_HANDLE_INVALID;
    const uint32_t total = s.script.view_count;
    *count = total;
    state->viewStateFlags = s.script.view_flags;
    if (capacity == 0) return XR_SUCCESS;
    if (capacity < total || !views) return XR_ERROR_SIZE_INSUFFICIENT;
    for (uint32_t i = 0; i < total; ++i) {
        // The script holds two views, so further ones repeat the second: with a view count of 3,
        // views[2] gets script view 1.
        const XrtdView &v = s.script.views[std::min<uint32_t>(i, 1)];
        views[i].pose.orientation = {v.orientation[0], v.orientation[1], v.orientation[2], v.orientation[3]};
        views[i].pose.position = {v.position[0], v.position[1], v.position[2]};
        views[i].fov = {v.fov[0], v.fov[1], v.fov[2], v.fov[3]};
    }
    return XR_SUCCESS;
}

// Declared ahead because the table lists get_proc itself, and get_proc searches the table.
XrResult XRAPI_CALL get_proc(XrInstance instance, const char *name, PFN_xrVoidFunction *function);

// The functions an application can reach, by exact OpenXR name. A new entry point has to be listed
// here, or get_proc reports it as unsupported.
const std::map<std::string, PFN_xrVoidFunction> &functions() {
    static const std::map<std::string, PFN_xrVoidFunction> table = {
#define FN(name, fn) {name, reinterpret_cast<PFN_xrVoidFunction>(fn)}
        FN("xrGetInstanceProcAddr", get_proc),
        FN("xrEnumerateInstanceExtensionProperties", enumerate_extensions),
        FN("xrEnumerateApiLayerProperties", enumerate_layers),
        FN("xrCreateInstance", create_instance),
        FN("xrDestroyInstance", destroy_instance),
        FN("xrGetInstanceProperties", instance_properties),
        FN("xrPollEvent", poll_event),
        FN("xrResultToString", result_to_string),
        FN("xrStructureTypeToString", structure_to_string),
        FN("xrGetSystem", get_system),
        FN("xrGetSystemProperties", system_properties),
        FN("xrGetOpenGLGraphicsRequirementsKHR", gl_requirements),
        FN("xrCreateSession", create_session),
        FN("xrDestroySession", destroy_session),
        FN("xrBeginSession", begin_session),
        FN("xrEndSession", end_session),
        FN("xrRequestExitSession", request_exit),
        FN("xrStringToPath", string_to_path),
        FN("xrPathToString", path_to_string),
        FN("xrCreateActionSet", create_action_set),
        FN("xrDestroyActionSet", destroy_action_set),
        FN("xrCreateAction", create_action),
        FN("xrDestroyAction", destroy_action),
        FN("xrSuggestInteractionProfileBindings", suggest_bindings),
        FN("xrAttachSessionActionSets", attach_sets),
        FN("xrCreateActionSpace", create_action_space),
        FN("xrSyncActions", sync_actions),
        FN("xrGetActionStateBoolean", get_boolean),
        FN("xrGetActionStateFloat", get_float),
        FN("xrGetActionStateVector2f", get_vector2f),
        FN("xrGetActionStatePose", get_pose),
        FN("xrLocateSpace", locate_space),
        FN("xrCreateReferenceSpace", create_reference_space),
        FN("xrDestroySpace", destroy_space),
        FN("xrEnumerateViewConfigurationViews", enumerate_view_configuration_views),
        FN("xrEnumerateSwapchainFormats", enumerate_formats),
        FN("xrCreateSwapchain", create_swapchain),
        FN("xrDestroySwapchain", destroy_swapchain),
        FN("xrEnumerateSwapchainImages", enumerate_images),
        FN("xrAcquireSwapchainImage", acquire_image),
        FN("xrWaitSwapchainImage", wait_image),
        FN("xrReleaseSwapchainImage", release_image),
        FN("xrWaitFrame", wait_frame),
        FN("xrBeginFrame", begin_frame),
        FN("xrEndFrame", end_frame),
        FN("xrLocateViews", locate_views),
#undef FN
    };
    return table;
}

XrResult XRAPI_CALL get_proc(XrInstance instance, const char *name, PFN_xrVoidFunction *function) {
    if (!name || !function) return XR_ERROR_VALIDATION_FAILURE;
    *function = nullptr;
    // Counted before the checks, so a refused lookup shows too; xrtd_calls("proc:xrCreateSession")
    // reads such a count.
    ++st().calls[std::string("proc:") + name];
    // Without an instance OpenXR allows lookups of the global functions alone. The others need a
    // live instance.
    if (instance == XR_NULL_HANDLE) {
        const std::string n = name;
        if (n != "xrEnumerateInstanceExtensionProperties" && n != "xrEnumerateApiLayerProperties" &&
            n != "xrCreateInstance" && n != "xrGetInstanceProcAddr")
            return XR_ERROR_HANDLE_INVALID;
    } else if (!alive(instance, K_INSTANCE)) {
        return XR_ERROR_HANDLE_INVALID;
    }
    auto it = functions().find(name);
    if (it == functions().end()) return XR_ERROR_FUNCTION_UNSUPPORTED;
    // A fault key separate from the function's own, so a test can make the lookup fail while the
    // call itself, under its plain name, is left alone.
    if (std::string(name) == "xrGetOpenGLGraphicsRequirementsKHR") {
        const XrResult injected = enter("xrGetInstanceProcAddr:xrGetOpenGLGraphicsRequirementsKHR");
        if (injected != XR_SUCCESS) return injected;
    }
    *function = it->second;
    return XR_SUCCESS;
}

}  // namespace

extern "C" {

// The loader finds this by its symbol name in the shared library, so it needs C linkage and
// default visibility even when the build hides symbols.
__attribute__((visibility("default"))) XrResult xrNegotiateLoaderRuntimeInterface(
    const XrNegotiateLoaderInfo *info, XrNegotiateRuntimeRequest *request) {
    // The loader's range must contain version 1: 1 to 1 is accepted, while a minimum of 2 is
    // refused.
    if (!info || !request || info->structType != XR_LOADER_INTERFACE_STRUCT_LOADER_INFO ||
        request->structType != XR_LOADER_INTERFACE_STRUCT_RUNTIME_REQUEST || info->minInterfaceVersion > 1 ||
        info->maxInterfaceVersion < 1)
        return XR_ERROR_INITIALIZATION_FAILED;
    request->runtimeInterfaceVersion = 1;
    request->runtimeApiVersion = XR_CURRENT_API_VERSION;
    request->getInstanceProcAddr = get_proc;
    return XR_SUCCESS;
}

void xrtd_reset() {
    // Clears handles, counts, faults, events and script together. Handle numbers start over at
    // 0x1000, so a handle from before the reset can equal a new one and must not be used again.
    State &s = st();
    // Swapchain textures of an earlier test go with its context.
    s = State{};
}

void xrtd_set_runtime_name(const char *name) { st().script.runtime = name ? name : ""; }
void xrtd_set_opengl_extension(int offered) { st().script.opengl_extension = offered != 0; }
void xrtd_set_formats(const int64_t *formats, uint32_t count) {
    // Copied, so the caller's array may go afterwards. A count of 0 leaves no format that
    // create_swapchain would accept.
    st().script.formats.assign(formats, formats + count);
}
void xrtd_set_view_count(uint32_t count) { st().script.view_count = count; }
void xrtd_set_view(int eye, const XrtdView *view) {
    if (eye >= 0 && eye < 2 && view) st().script.views[eye] = *view;
}
void xrtd_set_recommended_size(uint32_t width, uint32_t height) {
    st().script.width = width;
    st().script.height = height;
}
void xrtd_set_view_flags(XrViewStateFlags flags) { st().script.view_flags = flags; }
void xrtd_set_should_render(int on) { st().script.should_render = on != 0; }
void xrtd_set_display_times(int64_t next, int64_t step) {
    st().script.next_time = next;
    st().script.step = step;
}
void xrtd_set_period(int64_t period_ns) { st().script.period = period_ns; }
void xrtd_set_gl_requirements(XrVersion min, XrVersion max) {
    st().script.gl_min = min;
    st().script.gl_max = max;
}
// The state is not checked against the current one, so a test can send any sequence. It takes
// effect when the application polls it.
void xrtd_push_state(XrSessionState state) { queue_state(state); }
void xrtd_push_local_space_change(int64_t change_time) {
    XrEventDataBuffer buffer{};
    auto *e = reinterpret_cast<XrEventDataReferenceSpaceChangePending *>(&buffer);
    e->type = XR_TYPE_EVENT_DATA_REFERENCE_SPACE_CHANGE_PENDING;
    e->session = st().session;
    e->referenceSpaceType = XR_REFERENCE_SPACE_TYPE_LOCAL;
    e->changeTime = change_time;
    e->poseValid = XR_TRUE;
    // With w at 1 and the rest zero the reported pose is the identity, so the event announces a
    // change without moving the origin.
    e->poseInPreviousSpace.orientation.w = 1;
    st().events.push_back(buffer);
}
// Delivers the warning alone: the instance and its handles stay live, and what follows is up to
// the application.
void xrtd_push_instance_loss(int64_t loss_time) {
    XrEventDataBuffer buffer{};
    auto *e = reinterpret_cast<XrEventDataInstanceLossPending *>(&buffer);
    e->type = XR_TYPE_EVENT_DATA_INSTANCE_LOSS_PENDING;
    e->lossTime = loss_time;
    st().events.push_back(buffer);
}
void xrtd_set_action(const char *action, int hand, int active, float x, float y) {
    // A null name or another hand is ignored. Setting the same name and hand again replaces the
    // whole state.
    if (action && (hand == 0 || hand == 1)) st().action_states[{action, hand}] = {active, x, y};
}
void xrtd_set_hand_pose(int hand, int pose, XrSpaceLocationFlags flags, const float orientation[4],
                        const float position[3]) {
    if ((hand != 0 && hand != 1) || (pose != 0 && pose != 1) || !orientation || !position) return;
    // The key is pose first and hand second, the reverse of the argument order, as locate_space
    // looks it up. operator[] creates the entry at its first use.
    HandPose &p = st().hand_poses[{pose, hand}];
    p.flags = flags;
    p.pose.orientation = {orientation[0], orientation[1], orientation[2], orientation[3]};
    p.pose.position = {position[0], position[1], position[2]};
}
// Replaces an earlier fault for the same name along with what was left of its count; 0 switches
// the fault off.
void xrtd_fail(const char *function, XrResult result, int times) { st().faults[function] = {result, times}; }
uint64_t xrtd_calls(const char *function) {
    // find instead of operator[], so that asking about an uncalled function does not add an entry.
    auto it = st().calls.find(function);
    return it == st().calls.end() ? 0 : it->second;
}
// Counts handles of every kind; 0 after shutdown shows that the application destroyed all it
// created.
uint64_t xrtd_live_handles() { return st().live.size(); }
int xrtd_session_live() { return st().session != XR_NULL_HANDLE && alive(st().session, K_SESSION); }
XrtdEndFrame xrtd_last_end_frame() { return st().end; }
XrVersion xrtd_requested_api_version() { return st().api_version; }
int xrtd_binding_complete() { return st().binding_complete ? 1 : 0; }
uint32_t xrtd_released_texture(int index) {
    auto it = st().released.find(index);
    // 0 means no image of that chain has been released yet, since GL does not use 0 as a texture
    // name.
    return it == st().released.end() ? 0 : it->second;
}
uint32_t xrtd_swapchain_format(int index) {
    // The map is keyed by handle, so the index needs a search. A destroyed chain is gone from it
    // and gives 0, unlike the released texture and the acquire count, which outlast the chain.
    for (const auto &[h, chain] : st().swapchains)
        if (chain.index == index) return uint32_t(chain.format);
    return 0;
}
uint64_t xrtd_acquires(int index) {
    // Successful acquires over the chain's life; calls refused for their order are left out here
    // but still appear in xrtd_calls.
    auto it = st().acquires.find(index);
    return it == st().acquires.end() ? 0 : it->second;
}
}
