// Three small discs made with the disc tool, one per region, for the roster,
// tray and menu tests; and a roster path that names no image.
#pragma once

#include <initializer_list>
#include <string>

// Disc n (1..3): regions NTSC-U, PAL and NTSC-J.
const std::string &roster_disc(int n);
const std::string &missing_disc();
// Sets the roster to the given discs (0 = the missing one) and mounts `mounted` (1-based, 0 none).
void roster_mount(std::initializer_list<int> discs, int mounted);
