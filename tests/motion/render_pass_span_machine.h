// A whole machine for the guest program render_pass_span: every device
// attached, a test BIOS backend that dispatches guest addresses to the
// interpreter, the render-pass store and read rules in the memory map, the
// program in RAM and the addresses of its span table.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "dirty_ram_dispatch.h"
#include "memory.h"
#include "psx_bios.h"
#include "psx_dispatch.h"
#include "psx_memory.h"
#include "psx_ports.h"
#include "render_pass.h"
#include "render_pass_plan.h"
#include "state_test_util.h"

namespace render_pass_span_machine {

inline void dispatch(CPUState *c, u32 address) { psx_dispatch_impl(c, address, 0); }
inline void dispatch_call(CPUState *c, u32 address, u32 stop) { psx_dispatch_impl(c, address, stop); }

inline PsxBiosBackend &backend() {
    static PsxBiosImage image{};
    static PsxBiosBackend backend{&image, dispatch, dispatch_call, nullptr, 0, nullptr, 0, 0, "TEST"};
    image.size = PSX_BIOS_BYTES;
    image.image_id = "TEST";
    return backend;
}

// The machine with the program at its load address; the first `count` span
// addresses go to `spans`. g_state_cpu runs them, with the stack set and COP2 usable.
inline void set_up(const char *program, u32 *spans, int count) {
    state_machine_reset();
    ASSERT_EQ(psx_bios_activate(&backend()), 1);
    dirty_ram_dispatch_reset_for_boot();
    dirty_ram_dispatch_fill_core_hooks(&g_psx_hooks);
    g_psx_hooks.render_pass_store_to = render_pass_store_to;
    g_psx_hooks.render_pass_mmio_read_allowed = render_pass_mmio_read_allowed;
    std::ifstream in(program, std::ios::binary);
    const std::vector<char> image((std::istreambuf_iterator<char>(in)), {});
    ASSERT_FALSE(image.empty()) << program;
    std::memcpy(memory_get_ram_ptr() + 0x10000u, image.data(), image.size());
    static const char kMagic[] = "RPSPAN!!";
    const auto at = std::search(image.begin(), image.end(), kMagic, kMagic + 8);
    ASSERT_NE(at, image.end()) << "no span table in " << program;
    std::memcpy(spans, &*(at + 8), sizeof(u32) * std::size_t(count));
    g_state_cpu.gpr[29] = 0x801FEF00u;
    g_state_cpu.cop0[12] |= 0x40000000u;  // COP2 usable
}

inline void tear_down() {
    psx_bios_activate(psx_bios_bundled());
    dirty_ram_dispatch_reset_for_boot();
    psx_set_core_hooks(nullptr);
}

}  // namespace render_pass_span_machine
