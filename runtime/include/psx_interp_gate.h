// The switches under which the interpreter leaves its in-line paths, side by
// side so that it tests them all with a few wide reads per instruction. Each
// keeps its own name, a reference into this block declared where its owner
// documents it; the core holds the storage so it links without the owners.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "psx_types.h"

// leaf_off's bits: which of the switches below closes the in-line cases.
inline constexpr u32 PSX_GATE_SCALED = 1u;        // guest cycles scaled
inline constexpr u32 PSX_GATE_ICACHE_OFF = 2u;    // i-cache model off or not yet known
inline constexpr u32 PSX_GATE_FAST_PATHS_OFF = 4u;

// ws_auto's bits: the automatic widescreen hooks that look at every word of a kind.
inline constexpr u32 PSX_GATE_WS_AUTO_CULL = 1u;      // SLTI, SLTIU and BLTZ
inline constexpr u32 PSX_GATE_WS_AUTO_BACKDROP = 2u;  // ADDI, ADDIU, ADDU and OR

struct alignas(64) PsxInterpGate {
    // Any of these non-zero closes the short path.
    uintptr_t hooks_live;
    int ls_mode;
    int ls_replay_active;
    u32 kernel_load_pending;  // the interpreter's kernel load-delay slot armed
    u32 short_unused;
    // The in-line cases also step aside for these.
    int event_step_conservative;
    int in_device_service;
    u32 leaf_off;  // kept by the switches below
    u32 unused;
    // Not switches: the cases whose words the widescreen layer may change ask
    // these, and its own index for the address, before they call it.
    int ws_live;  // a site table holds an entry, or an automatic hook is on
    u32 ws_auto;
};
static_assert(sizeof(PsxInterpGate) == 64 && offsetof(PsxInterpGate, leaf_off) == 32 &&
              offsetof(PsxInterpGate, ws_live) >= 40);

extern PsxInterpGate g_psx_interp_gate;

// A switch that also keeps its bit of leaf_off, set while Rule says its value
// closes the in-line cases. Reads give the value itself.
template <class T, u32 Bit, class Rule>
class PsxGateSwitch {
public:
    explicit constexpr PsxGateSwitch(T v) : value_(v) {}
    PsxGateSwitch &operator=(T v) {
        value_ = v;
        g_psx_interp_gate.leaf_off = (g_psx_interp_gate.leaf_off & ~Bit) | (Rule::closes(v) ? Bit : 0u);
        return *this;
    }
    PsxGateSwitch(const PsxGateSwitch &) = delete;
    PsxGateSwitch &operator=(const PsxGateSwitch &) = delete;
    operator T() const { return value_; }

private:
    T value_;
};

// Offsets 0-23: the short path's switches.
[[gnu::always_inline]] inline bool psx_interp_short_path_shut() {
    u64 w[3];
    std::memcpy(w, &g_psx_interp_gate, sizeof w);
    return (w[0] | w[1] | w[2]) != 0;
}

// All of them: the in-line cases'.
[[gnu::always_inline]] inline bool psx_interp_inline_shut() {
    u64 w[5];
    std::memcpy(w, &g_psx_interp_gate, sizeof w);
    return (w[0] | w[1] | w[2] | w[3] | w[4]) != 0;
}
