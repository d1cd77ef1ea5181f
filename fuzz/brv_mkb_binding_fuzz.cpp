// Mouse-and-keyboard binding option values, user text from state.toml and
// the in-game menu: a value is stored whole or not at all, and what is stored
// stays inside the grammar.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "brv_mkb.h"

namespace {

void expect(bool holds) {
    if (!holds) std::abort();
}

// Checks the first count slots only; later ones may hold anything. An unknown kind aborts.
void expect_valid(const BrvMkbActionBinding &binding, int action) {
    expect(binding.count >= 1 && binding.count <= BRV_MKB_SLOTS);
    for (int i = 0; i < binding.count; ++i) {
        const BrvMkbBinding &slot = binding.slots[i];
        switch (slot.kind) {
        case BRV_MKB_NONE: expect(slot.value == 0); break;
        case BRV_MKB_KEY: expect(slot.value >= 1 && slot.value <= 511); break;
        case BRV_MKB_MOUSE: expect(slot.value >= 1 && slot.value <= 5); break;
        case BRV_MKB_WHEEL:
            expect(slot.value == 1 || slot.value == -1);
            // The wheel may be bound to the two weapon-switching actions and no others.
            expect(action == BRV_MKB_NEXT_WEAPON || action == BRV_MKB_PREV_WEAPON);
            break;
        default: expect(false);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const int action = data[0] % BRV_MKB_ACTIONS;
    // The first input byte picks the action and the rest is the value. It is passed on as a C
    // string, so an embedded NUL ends it early.
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    BrvMkbControls controls;
    brv_mkb_controls_reset(&controls);
    const BrvMkbControls before = controls;
    const int stored = brv_mkb_controls_set(&controls, action, text.c_str());
    // A refused value must leave every byte of the controls as it was.
    if (!stored) expect(std::memcmp(&before, &controls, sizeof controls) == 0);
    for (int i = 0; i < BRV_MKB_ACTIONS; ++i) {
        // Runs after a refusal as well, so the reset defaults must also meet the grammar, and a
        // stored value must not disturb other actions.
        expect_valid(controls.actions[i], i);
        if (i != action) expect(std::memcmp(&before.actions[i], &controls.actions[i], sizeof controls.actions[i]) == 0);
    }
    return 0;
}
