// The laser pointer: a red line from the tracked weapon's muzzle into the
// level, with a square dot where the ray meets the level's boxes or the
// collision objects' triangles. Drawn as GPU commands inside the eye pass.
#pragma once

#include "psx_types.h"
#include "vr_head_frustum.h"

// The weapon view's frame of one eye, recorded by the weapon draw.
struct VrLaserFrame {
    double matrix[9];
    double origin[3];
    s32 ofx, ofy;  // 16.16
    s32 scale_x, scale_y, offset_x, offset_y;
    u32 view_h;
    u32 h;  // the weapon draw's projection distance
    double scale;  // the weapon scale G
    int valid;
};

struct VrLaserOptions {
    int on = 1;
    double range_m = 150.0;
    double gap_m = 0.35;
    int axis = 2;
    double sign = 1.0;
    double muzzle[3] = {0, 0, 0};
    int ray_test = 1;
    int triangle_test = 1;
    double dot = 2.0;
    u32 brightness = 160;
};

inline constexpr u32 kVrGpuPort = 0x1F801810u;
inline constexpr u32 kVrCollisionCount = 0x80098984u;
inline constexpr u32 kVrCollisionSlots = 0x80098D94u;

// Screen pixels of an eye-space point of the weapon view; 1 or 0.
int vr_laser_project(const VrLaserFrame *frame, const double point[3], double *out_x, double *out_y);

// Clips the segment to the ±1023 square; 0 when nothing of positive length remains.
int vr_laser_clip(double x0, double y0, double x1, double y1, double out[4]);

// The nearest hit along the level-space ray within max_t: boxes of the tree
// (leaves count as hit where the ray enters their box). 1 and the distance, or 0.
int vr_laser_ray_boxes(u32 root, const double o[3], const double u[3], double max_t, double *out_t);
// The nearest triangle of the collision objects. 1 and the distance, or 0.
int vr_laser_ray_triangles(const double o[3], const double u[3], double max_t, double *out_t);
// Möller–Trumbore: 1 and t when 0.001 < t <= max_t.
int vr_laser_triangle(const double o[3], const double u[3], const double c0[3], const double c1[3],
                      const double c2[3], double max_t, double *out_t);

// What the draw needs besides the frame.
struct VrLaserScene {
    double units_per_meter;
    double weapon_projection_scale;
    u32 level_root;  // 0 when the culling routine did not run this frame
    const VrCameraCache *camera;
    double eye_rotation[9];
    double eye_translation[3];
    void (*write_word)(u32 address, u32 value);  // the GPU port writer; null: the mod service
};

// Draws into the current eye through the GPU port; 1 when a line was written.
int vr_laser_draw_frame(const VrLaserFrame *frame, const VrLaserOptions *options, const VrLaserScene *scene);
