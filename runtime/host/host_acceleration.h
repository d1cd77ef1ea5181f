// The fast-forward keys of the host frame: the Turbo key and the pad
// shortcuts, held or latched. Main thread only.
#pragma once

// The host service `frame_toggles`: press edges flip the latch (toggle mode,
// and the dedicated toggle shortcut in either mode).
void host_acceleration_toggles();
// The host service `acceleration_tick`: fast-forward held this frame (hold mode).
void host_acceleration_tick();
