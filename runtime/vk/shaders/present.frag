#version 450
// The source rectangle (u0, v0, u1, v1) over the viewport, opaque.
layout(set = 0, binding = 0) uniform sampler2D source;
layout(push_constant) uniform Rect {
    vec4 uv;
} pc;
layout(location = 0) in vec2 v_t;
layout(location = 0) out vec4 o_colour;

void main() {
    o_colour = vec4(texture(source, mix(pc.uv.xy, pc.uv.zw, v_t)).rgb, 1.0);
}
