// Shared between the rewind history and its browser image.
#pragma once

// The browser image must be redrawn before it is next handed out.
void rewind_mark_panel_dirty();

struct RbeSnapRing;
// The history's snapshots (null when not configured).
RbeSnapRing *rewind_ring();
