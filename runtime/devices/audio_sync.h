// Audio-sync settings that mods set and the host reads at game start: a
// switch, a target buffer in milliseconds and a diagnostics switch.
#pragma once

void psx_audio_sync_set_enabled(int on);
int psx_audio_sync_enabled();
// 1 for 20..180 in steps of 5; anything else is refused with 0.
int psx_audio_sync_set_target(int ms);
int psx_audio_sync_target(int fallback);
int psx_audio_sync_set_diagnostics(int on);
int psx_audio_sync_diagnostics();
