/*
 * Keeps three settings in plain ints; the target and diagnostics getters honour theirs only while
 * the switch is on, and switching off puts them back to 70 and 0.
 */
#include "audio_sync.h"

namespace {

int s_enabled = 0;
int s_target = 70;
int s_diagnostics = 0;

}  // namespace

void psx_audio_sync_set_enabled(int on) {
    s_enabled = on != 0;
    if (!s_enabled) {
        s_target = 70;
        s_diagnostics = 0;
    }
}

int psx_audio_sync_enabled() { return s_enabled; }

int psx_audio_sync_set_target(int ms) {
    if (ms < 20 || ms > 180 || ms % 5 != 0) return 0;
    s_target = ms;
    return 1;
}

int psx_audio_sync_target(int fallback) { return s_enabled ? s_target : fallback; }

int psx_audio_sync_set_diagnostics(int on) {
    s_diagnostics = on != 0;
    return s_diagnostics;
}

int psx_audio_sync_diagnostics() { return s_enabled && s_diagnostics; }
