// The field-of-view scale of a game configuration file ([video] fov_scale).
#pragma once

// The scale in (0, 8]; 1.0 (faithful) when the key is absent or anything is
// wrong, the latter with one warning line naming the reason.
double psx_projection_scale_load_config(const char *path);
