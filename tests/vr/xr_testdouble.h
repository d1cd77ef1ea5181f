// A scripted OpenXR runtime for tests: a shared library exporting the loader's
// runtime negotiation, selected through its manifest (XR_RUNTIME_JSON), so
// the real loader loads it. Tests link the same library and script it with
// the functions below: extensions, swapchain formats, views and poses, view
// flags, shouldRender, display times, session events and an error on any
// named call. Swapchain images are real GL textures made in the context
// current at session creation.
//
// What it cannot show: real compositor timing, a real runtime's quirks, and
// whether a real runtime accepts the API version the session asks for.
#pragma once

#include <cstdint>

#include <openxr/openxr.h>

#pragma GCC visibility push(default)
extern "C" {

struct XrtdView {
    float orientation[4];  // x, y, z, w
    float position[3];
    float fov[4];  // left, right, up, down
};

// What the last xrEndFrame carried.
struct XrtdEndFrame {
    uint64_t calls;
    int64_t display_time;
    uint32_t layer_count;
    XrStructureType layer_type;  // XR_TYPE_UNKNOWN without a layer
    int space_is_view;           // the layer's space is the VIEW space
    uint32_t view_count;
    int32_t extent[2];           // first view or the quad's sub-image
    float quad_position[3];
    float quad_size[2];
    int views_use_both_swapchains;
};

// Everything back to the defaults: one runtime "xr test double" with
// XR_KHR_opengl_enable, formats {GL_RGBA8, GL_SRGB8_ALPHA8}, two 64 x 32
// views at 6.4 cm, all view flags, shouldRender true, display times from
// 1,000,000,000 ns in steps of the 11,111,111 ns period, three images per
// swapchain, no session events beyond IDLE (READY is the test's to push).
void xrtd_reset();

void xrtd_set_runtime_name(const char *name);
void xrtd_set_opengl_extension(int offered);
void xrtd_set_formats(const int64_t *formats, uint32_t count);
void xrtd_set_view_count(uint32_t count);
void xrtd_set_view(int eye, const XrtdView *view);
void xrtd_set_recommended_size(uint32_t width, uint32_t height);
void xrtd_set_view_flags(XrViewStateFlags flags);
void xrtd_set_should_render(int on);
// The next xrWaitFrame predicts `next`; later ones add `step`.
void xrtd_set_display_times(int64_t next, int64_t step);
void xrtd_set_period(int64_t period_ns);
void xrtd_set_gl_requirements(XrVersion min, XrVersion max);

// Session state changes and other events, delivered in order by xrPollEvent.
// xrBeginSession queues SYNCHRONIZED, VISIBLE and FOCUSED itself.
void xrtd_push_state(XrSessionState state);
void xrtd_push_local_space_change(int64_t change_time);
void xrtd_push_instance_loss(int64_t loss_time);

// The next `times` calls of the named function (its OpenXR name, e.g.
// "xrWaitFrame") return `result` and do nothing else; -1 = every call.
void xrtd_fail(const char *function, XrResult result, int times);

// Action states per action name ("thumbstick", "trigger", "primary", ...)
// and hand (0 left, 1 right): x and y are the stick, x alone a float value,
// x nonzero a pressed button. Unscripted actions read inactive.
void xrtd_set_action(const char *action, int hand, int active, float x, float y);
// What xrLocateSpace answers for a hand's grip (0) or aim (1) action space.
void xrtd_set_hand_pose(int hand, int pose, XrSpaceLocationFlags flags, const float orientation[4],
                        const float position[3]);
// xrSyncActions results come through xrtd_fail("xrSyncActions", ...), which
// takes positive codes such as XR_SESSION_NOT_FOCUSED as well.

// Observations.
uint64_t xrtd_calls(const char *function);
uint64_t xrtd_live_handles();  // every kind, paths excluded
int xrtd_session_live();
XrtdEndFrame xrtd_last_end_frame();
XrVersion xrtd_requested_api_version();
// The binding xrCreateSession was given: display, drawable, context, FBConfig.
int xrtd_binding_complete();
// The GL texture of swapchain `index` (creation order since the last reset)
// last released, 0 before any.
uint32_t xrtd_released_texture(int index);
uint32_t xrtd_swapchain_format(int index);
uint64_t xrtd_acquires(int index);
}
#pragma GCC visibility pop
