// Function-entry tracing and the game-started flag.
#pragma once

// Set once when the guest game's own code is first reached after the BIOS boot.
int fntrace_is_game_started();
