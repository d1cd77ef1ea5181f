// Traces of the START button through the input path, so that an offline and
// an online run can be compared sample by sample. Off unless asked for.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "host_time.h"
#include "psx_netplay.h"
#include "psx_netplay_internal.h"

namespace {

// Active low: the bit is clear while START is held.
constexpr u16 BUTTON_START = 0x0008;
constexpr int CONSUMER_SLOTS = 3;

// A switch read once, on first use; on only for the exact value "1".
struct Switch {
    const char *variable;
    const char *announcement;  // written once when found on, or null
    int state = -1;            // -1 not read yet

    bool on() {
        // The answer is cached, so a later change of the variable goes unnoticed until
        // psx_start_diag_forget sets the state back to -1. The announcement is then written again
        // if the switch is still on.
        if (state < 0) {
            const char *value = std::getenv(variable);
            state = value && !std::strcmp(value, "1") ? 1 : 0;
            if (state && announcement) std::fputs(announcement, stderr);
        }
        return state == 1;
    }
};

Switch s_bisect{"PSX_START_BISECT",
                "vexilcast: start-bisect ON (PSX_START_BISECT=1 \xE2\x80\x94 every SDL/cap/stage/sio Start sample; "
                "hold Start 1s offline + online; compare streams)\n"};
Switch s_no_gc_update{"PSX_START_BISECT_NO_GC_UPDATE_IN_ADMIT",
                      "vexilcast: start-bisect NO GameControllerUpdate in admit spin\n"};
Switch s_no_tiphold{"PSX_START_BISECT_NO_TIPHOLD_CAPTURE", "vexilcast: start-bisect NO TipHold capture refresh\n"};
Switch s_no_catchup{"PSX_START_BISECT_NO_CATCHUP", "vexilcast: start-bisect NO catch-up budget\n"};
Switch s_no_replay{"PSX_START_BISECT_NO_REPLAY_PRODUCE", "vexilcast: start-bisect NO Replay tip produce\n"};
// Without an announcement this switch comes on silently.
Switch s_spin{"PSX_START_BISECT_SPIN", nullptr};
Switch s_consumer{"PSX_START_CONSUMER",
                  "vexilcast: start-consumer ON (PSX_START_CONSUMER=1 \xE2\x80\x94 per-sim Start bit at SIO apply; "
                  "hold Start offline + online; compare game-visible timelines)\n"};

u32 s_bisect_samples = 0;
u32 s_consumer_frames = 0;
u32 s_consumer_lines = 0;

struct ConsumerSlot {
    // Tells an unused slot from a real record of tick 0 with START up, which would otherwise look
    // the same.
    bool seen;
    u32 sim;
    int start;
};
ConsumerSlot s_slots[CONSUMER_SLOTS];

const char *sample(int value) { return value < 0 ? "na" : value ? "1" : "0"; }

// Keeps the low 32 bits, which wrap after about 49.7 days.
u32 wall_ms() { return u32(psx_host_mono_ms()); }

}  // namespace

int psx_start_bisect_enabled() { return s_bisect.on(); }
int psx_start_bisect_no_gc_update_in_admit() { return s_no_gc_update.on(); }
int psx_start_bisect_no_tiphold_capture() { return s_no_tiphold.on(); }
int psx_start_bisect_no_catchup() { return s_no_catchup.on(); }
int psx_start_bisect_no_replay_produce() { return s_no_replay.on(); }
int psx_start_bisect_spin_log() { return s_spin.on(); }

void psx_start_bisect_log(const char *path, u32 sim, int sdl, int cap, int deb, int sio, int latch, int tip_hold,
                          int resim) {
    // Checked before counting, so n numbers the written lines without gaps.
    if (!s_bisect.on()) return;
    ++s_bisect_samples;
    std::fprintf(stderr,
                 "vexilcast: start-bisect n=%u mode=%s path=%s wall_ms=%u sim=%u sdl=%s cap=%s deb=%s sio=%s latch=%d "
                 "tip_hold=%d resim=%d\n",
                 s_bisect_samples, "offline", path ? path : "?", wall_ms(), sim, sample(sdl), sample(cap), sample(deb),
                 sample(sio), latch ? 1 : 0, tip_hold ? 1 : 0, resim ? 1 : 0);
}

int psx_start_consumer_enabled() { return s_consumer.on(); }

// Counts from 1 while the switch is on, so 0 means that there is no frame number.
u32 psx_start_consumer_offline_frame() { return s_consumer.on() ? ++s_consumer_frames : 0; }

void psx_start_consumer_note(int slot, u32 sim, u16 buttons) {
    if (!s_consumer.on() || slot < 0 || slot >= CONSUMER_SLOTS) return;
    ConsumerSlot &memory = s_slots[slot];
    // Inverts the active-low bit: 0xFFF7 gives 1, held, and 0xFFFF gives 0.
    const int start = (buttons & BUTTON_START) ? 0 : 1;
    // Drops exact repeats only. Tick 10 noted twice with START held writes one line, and tick 11
    // writes another even though nothing changed.
    if (memory.seen && memory.sim == sim && memory.start == start) return;
    const char *edge = "-";
    // An edge needs an earlier record, so the first note of a slot shows "-" even with START held.
    if (memory.seen && memory.start != start) edge = start ? "\xE2\x86\x93" : "\xE2\x86\x91";
    ++s_consumer_lines;
    std::fprintf(stderr,
                 "vexilcast: start-consumer n=%u mode=%s sim=%u slot=%d start=%d edge=%s buttons=%04x wall_ms=%u "
                 "resim=%d\n",
                 s_consumer_lines, "offline", sim, slot, start, edge, unsigned(buttons), wall_ms(), 0);
    // Stored after the edge is worked out, which needs the previous state.
    memory = {true, sim, start};
}

void psx_start_diag_forget() {
    // A new switch has to be added to this list, or it keeps its cached answer after a reset.
    for (Switch *s : {&s_bisect, &s_no_gc_update, &s_no_tiphold, &s_no_catchup, &s_no_replay, &s_spin, &s_consumer})
        s->state = -1;
    s_bisect_samples = s_consumer_frames = s_consumer_lines = 0;
    // Clears seen in each slot, so the next note is written again and has no edge.
    std::memset(s_slots, 0, sizeof s_slots);
}
