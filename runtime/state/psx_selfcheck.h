// The determinism self-check: every few hundred frames it snapshots the
// machine at a safe point, records the next frames (pads and digests), then
// reloads and replays them several times, comparing the digests frame by
// frame. One line per window reports PASS or FAIL on standard error. Off
// unless PSX_RB_SELFCHECK is set. Main thread only.
#pragma once

#include <cstddef>

#include "cpu_state.h"
#include "psx_types.h"
#include "sio_pad.h"

// One recorded frame: the 8 ports' pads, then the sixteen digests cpu, clk,
// tim, ram, dirty, mod, core, av, aux, cd, spad, dma, sioR, sioP, sioM, sioT.
struct SelfCheckFrame {
    PsxNetPad pads[8];
    u32 digests[16];
    u32 reserved;
};
static_assert(sizeof(SelfCheckFrame) == 132);

// What the host does around a reload; empty entries do nothing.
struct SelfCheckFrontend {
    void (*on_rb_snap_loaded)();
    void (*set_host_frame)(u64 frame);  // the host frame counter back to the snapshot's
};
void psx_selfcheck_set_frontend(const SelfCheckFrontend *frontend);
const SelfCheckFrontend &psx_selfcheck_frontend();

void psx_selfcheck_init(CPUState *cpu, u32 bios_checksum, u32 entry_pc);
// Once per host frame after input handling; while hold is set no window starts.
void psx_selfcheck_finish_frame(int hold);
// At present time: a reload that is due (does not return when it happens).
void psx_selfcheck_flush_load();
// The guest machine's safe point: snapshot, or a reload not left to the present.
void psx_selfcheck_poll(CPUState *cpu, u32 hint);
void psx_selfcheck_note_pad(int port, u16 buttons, u8 stick0, u8 stick1, u8 stick2, u8 stick3, u8 type);
// 1 with the masher's button word (0 = pressed) in place of live input.
int psx_selfcheck_mash_override(u32 *buttons);

int psx_selfcheck_enabled();
int psx_selfcheck_defer_present();
int psx_selfcheck_resim_active();
int psx_selfcheck_input_locked();
int psx_selfcheck_replay_input();
// Back to off with every window forgotten (session end, tests).
void psx_selfcheck_reset();
