// Shared set-up for the GPU tests: a freshly initialised GPU on the software
// backend, helpers that play words through the ports, and a backend that
// records the calls it receives.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "gpu.h"
#include "gpu_render.h"
#include "gpu_services.h"
#include "gpu_state.h"
#include "sw_renderer.h"

void gpu_test_reset();
void gp0(std::initializer_list<u32> words);
void gp0_words(const std::vector<u32> &words);
inline u16 vram_at(int x, int y) { return vram[size_t(y & 0x1FF) * 1024 + (x & 0x3FF)]; }

// Calls seen by the recording backend, one text line each.
extern std::vector<std::string> g_backend_calls;
// SW_BACKEND with the drawing, upload and HD slots recording their calls
// before running the software operation.
const GpuRenderBackend *recording_backend(bool with_hd_note, bool with_upload_open);

// Every operation of the backend below, one text line each.
extern std::vector<std::string> g_gpu_log;
void gpu_log(std::string line);
// Installs a backend (as the OpenGL kind) that logs every drawing and state
// operation and draws nothing, together with the given services.
void attach_logging_backend(GpuServices services);

class GpuTest : public ::testing::Test {
protected:
    void SetUp() override { gpu_test_reset(); }
    void TearDown() override { gpu_test_reset(); }
};
