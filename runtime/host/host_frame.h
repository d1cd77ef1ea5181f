// The host frame: the host's work at every guest vertical blank.
#pragma once

void sdl_vblank_present();
