#version 450
// Textured primitives: a screen-linear and a perspective-correct coordinate.
layout(location = 0) in vec2 in_pos;
layout(location = 1) in vec2 in_uv;
layout(location = 2) in vec4 in_colour;
layout(location = 3) in vec2 in_page;
layout(location = 4) in vec2 in_clut;
layout(location = 5) in float in_depth;
layout(location = 6) in float in_raw;
layout(location = 7) in vec4 in_limits;
layout(location = 8) in float in_w;
layout(push_constant) uniform Tex {
    float bias;
    float x_shift;
    float half_width;
    int pass;
    int mask_set;
    int filter_on;
    int window_mask_x;
    int window_mask_y;
    int window_offset_x;
    int window_offset_y;
} pc;
layout(location = 0) noperspective out vec2 v_uv_linear;
layout(location = 1) out vec2 v_uv_perspective;
layout(location = 2) noperspective out vec4 v_colour;
layout(location = 3) flat out ivec2 v_page;
layout(location = 4) flat out ivec2 v_clut;
layout(location = 5) flat out int v_depth;
layout(location = 6) flat out int v_raw;
layout(location = 7) flat out ivec4 v_limits;
layout(location = 8) flat out int v_perspective;

void main() {
    const float inv_w = in_w > 0.0 ? 1.0 / in_w : 1.0;
    const vec4 position = vec4((in_pos.x + pc.bias + pc.x_shift) / pc.half_width - 1.0,
                               (in_pos.y + pc.bias) / 256.0 - 1.0, 0.0, 1.0);
    gl_Position = position * inv_w;
    v_uv_linear = in_uv;
    v_uv_perspective = in_uv;
    v_colour = in_colour;
    v_page = ivec2(in_page + 0.5);
    v_clut = ivec2(in_clut + 0.5);
    v_depth = int(in_depth + 0.5);
    v_raw = int(in_raw + 0.5);
    v_limits = ivec4(floor(in_limits + 0.5));
    v_perspective = in_w > 0.0 ? 1 : 0;
}
