// Slot save and slot load carried out by the safe-point poll in the running
// demo (2 MiB RAM), thumbnail included: milliseconds from the poll that takes
// the request to the outcome, over several rounds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_temp_dir.h"
#include "demo_session.h"
#include "gpu.h"
#include "gpu_render.h"
#include "gpu_services.h"
#include "psx_ports.h"
#include "savestate.h"
#include "scheduler.h"
#include "session_boot.h"
#include "sw_renderer.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int ROUNDS = 8;
constexpr int FIRST_FRAME = 70;

int s_frame = 0;
Clock::time_point s_poll_start;
std::vector<double> s_save_ms, s_load_ms;
void (*s_poll)(u32) = nullptr;

void timed_poll(u32 resume) {
    s_poll_start = Clock::now();
    s_poll(resume);
}

double since_poll() { return std::chrono::duration<double, std::milli>(Clock::now() - s_poll_start).count(); }

void on_notify(int op, int, int ok) {
    if (!ok) return;
    (op ? s_load_ms : s_save_ms).push_back(since_poll());
}

void on_vblank() {
    ++s_frame;
    const int k = s_frame - FIRST_FRAME;
    if (k < 0) return;
    if (k >= ROUNDS * 4) {
        psx_request_return_to_lobby();
        return;
    }
    // Rounds of: save, a frame, load (which rewinds the frame count's meaning only for the guest).
    if (k % 4 == 0) savestate_request_save(0);
    if (k % 4 == 2) savestate_request_load(0);
}

void report(const char *what, std::vector<double> v) {
    if (v.empty()) {
        std::printf("%-28s no result\n", what);
        return;
    }
    std::sort(v.begin(), v.end());
    std::printf("%-28s rounds=%zu min=%.1f ms median=%.1f ms max=%.1f ms\n", what, v.size(), v.front(), v[v.size() / 2],
                v.back());
}

}  // namespace

int main() {
    const std::string folder = bench_temp_dir("slots").string();
    gpu_set_services(nullptr);
    gr_set_backend(GPU_RENDERER_SOFTWARE);
    sw_renderer_set_scale(1);
    gpu_init();
    static CPUState ctx;
    if (!demo_session_prepare(&ctx, VX_DEMO_ROM, VX_DEMO_DISC)) {
        std::fprintf(stderr, "%s: cannot boot the demo\n", VX_DEMO_ROM);
        return 1;
    }
    savestate_configure(folder.c_str(), 0x0DE40DE4u, 0x80010000u, "scph1001", 0);
    savestate_attach_core_hooks(&ctx);
    s_poll = g_psx_hooks.savestate_poll;
    g_psx_hooks.savestate_poll = timed_poll;
    const SavestateFrontend frontend = {nullptr, on_notify, nullptr};
    savestate_set_frontend(&frontend);
    gpu_set_vblank_callback(on_vblank);
    std::fclose(stderr);  // the poll's one line per save and load
    psx_session_run(&ctx);
    report("slot save via poll (+thumb)", s_save_ms);
    report("slot load via poll", s_load_ms);
    std::filesystem::remove_all(folder);
    return 0;
}
