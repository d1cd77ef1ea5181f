#include "host_debug.h"

#include <cstdio>
#include <cstdlib>

#include "debug_server.h"
#include "host_frame.h"
#include "host_resolution.h"
#include "host_video.h"
#include "host_output.h"
#include "host_services.h"
#include "host_span_ring.h"
#include "psx_ports.h"
#include "session_control.h"

namespace {

void stamp_frame(u32 frame, u64 dirty_insns, int) { host_frame_stamp(frame, static_cast<u32>(dirty_insns), 0); }

// A tool's quit ends the run like closing the window: cards and options are saved.
void exit_after_shutdown(int code) {
    shutdown_runtime();
    host_output_shutdown();
    std::fflush(nullptr);
    std::exit(code);
}

}  // namespace

void host_attach_debug_server() {
    HostServices &services = host_services();
    services.debug_server_apply_request = debug_server_apply_request;
    services.debug_server_shutdown = debug_server_shutdown;
    services.debug_server_poll = debug_server_poll;
    services.host_frame_stamp = stamp_frame;
    g_psx_hooks.debug_server_poll = debug_server_poll;
    debug_server_set_frame_counter(&s_frame_count);
    debug_server_set_exit_handler(exit_after_shutdown);
    static const DebugVideoHost video = {psx_video_current, psx_video_apply_live, psx_video_resolution_applied};
    debug_server_set_video_host(&video);
}
