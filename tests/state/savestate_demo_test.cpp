// The demo booted headless with savestates in a temporary folder: a save
// requested at one frame and carried out at the next safe point, a load
// requested later, and the picture and RAM some frames after the load equal
// to those the same number of frames after the save, byte for byte. The same
// holds for a load into a freshly booted demo, from the slot or from a blob.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cpu_state.h"
#include "demo_session.h"
#include "gpu.h"
#include "psx_memory.h"
#include "psx_ports.h"
#include "savestate.h"
#include "scheduler.h"
#include "session_boot.h"
#include "machine_picture.h"
#include "test_temp_dir.h"

namespace {

constexpr u32 BIOS_CHECKSUM = 0x0DE40DE4u;
// After the disc has been read: a load speeds the drive up for a while, so
// frames that wait on the disc would not replay byte for byte.
constexpr int SAVE_AT = 70;
constexpr int LOAD_AT = 80;
constexpr int SPAN = LOAD_AT - SAVE_AT;

// What a run does at a given frame; the frame count goes on across loads.
int g_frame = 0;
void (*g_at_frame)(int frame) = nullptr;
void on_vblank() {
    ++g_frame;
    if (g_at_frame) g_at_frame(g_frame);
}

Kept g_reference, g_after_load;
int g_loaded_at = -1;
std::vector<u8> g_blob;

class SavestateDemo : public testing::Test {
protected:
    void SetUp() override {
#ifndef VX_DEMO_OUT
        GTEST_SKIP() << "guest toolchain not available";
#endif
    }
    void TearDown() override {
        gpu_set_vblank_callback(nullptr);
        psx_set_core_hooks(nullptr);
        psx_clear_return_to_lobby();
        savestate_reset();
    }
    u32 boot_and_run(void (*at_frame)(int)) {
        demo_session_reset_headless();
#ifdef VX_DEMO_OUT
        if (!demo_session_prepare(&ctx, VX_DEMO_OUT "/demo.rom", VX_DEMO_OUT "/vexilcast_demo.cue")) return 0;
#endif
        savestate_reset();
        savestate_configure(folder().c_str(), BIOS_CHECKSUM, 0x80010000u, "scph1001", 0);
        savestate_attach_core_hooks(&ctx);
        g_frame = 0;
        g_at_frame = at_frame;
        gpu_set_vblank_callback(on_vblank);
        return psx_session_run(&ctx);
    }
    static std::string folder() { return (vx_test_process_dir("vx_savestate_demo_") / "savestate_demo").string(); }
    static void expect_equal(const Kept &a, const Kept &b) {
        ASSERT_FALSE(a.picture.empty());
        EXPECT_TRUE(a.picture == b.picture) << "picture differs";
        ASSERT_EQ(a.ram.size(), b.ram.size());
        size_t first = a.ram.size();
        for (size_t i = 0; i < a.ram.size() && first == a.ram.size(); ++i)
            if (a.ram[i] != b.ram[i]) first = i;
        EXPECT_EQ(first, a.ram.size()) << "RAM differs first at 0x" << std::hex << first;
    }
    CPUState ctx;
};

TEST_F(SavestateDemo, LoadReplaysTheFramesAfterTheSave) {
    std::filesystem::remove_all(folder());
    g_loaded_at = -1;
    const u32 end = boot_and_run([](int frame) {
        if (frame == SAVE_AT) ASSERT_EQ(savestate_request_save(0), 1);
        if (frame == SAVE_AT + 1) EXPECT_EQ(savestate_slot_exists(0), 1);
        if (frame == LOAD_AT) {
            g_reference = keep();
            ASSERT_EQ(savestate_request_load(0), 1);
        }
        if (frame == LOAD_AT + 1) g_loaded_at = savestate_take_load_completed() ? frame : -2;
        if (frame == LOAD_AT + SPAN) {
            g_after_load = keep();
            psx_request_return_to_lobby();
        }
    });
    EXPECT_EQ(end, u32(PSX_SCHED_LOBBY));
    EXPECT_EQ(g_loaded_at, LOAD_AT + 1);
    expect_equal(g_reference, g_after_load);

    // A freshly booted demo, loaded from the slot file and from a blob of it.
    u8 *bytes = nullptr;
    size_t len = 0;
    ASSERT_EQ(savestate_read_slot(0, &bytes, &len), 1);
    g_blob.assign(bytes, bytes + len);
    std::free(bytes);
    for (int blob = 0; blob < 2; ++blob) {
        g_after_load = {};
        testing::internal::CaptureStderr();
        boot_and_run(blob ? [](int frame) {
            if (frame == 3) ASSERT_EQ(savestate_request_load_blob_protocol(g_blob.data(), g_blob.size()), 1);
            if (frame == 3 + SPAN) {
                g_after_load = keep();
                psx_request_return_to_lobby();
            }
        } : [](int frame) {
            if (frame == 3) ASSERT_EQ(savestate_request_load(0), 1);
            if (frame == 3 + SPAN) {
                g_after_load = keep();
                psx_request_return_to_lobby();
            }
        });
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("savestate: LOADED slot 0 -> resuming pc="), std::string::npos) << err;
        EXPECT_EQ(err.find(" [blob]") != std::string::npos, blob == 1) << err;
        expect_equal(g_reference, g_after_load);
    }
}

}  // namespace
