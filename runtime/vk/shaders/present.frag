#version 450
// The source rectangle (u0, v0, u1, v1) over the viewport, opaque. Samples
// stay half a texel inside it, so linear filtering takes in nothing beside it.
layout(set = 0, binding = 0) uniform sampler2D source;
layout(push_constant) uniform Rect {
    vec4 uv;
} pc;
layout(location = 0) in vec2 v_t;
layout(location = 0) out vec4 o_colour;

void main() {
    const vec2 half_texel = 0.5 / vec2(textureSize(source, 0));
    const vec2 at = clamp(mix(pc.uv.xy, pc.uv.zw, v_t), pc.uv.xy + half_texel, pc.uv.zw - half_texel);
    o_colour = vec4(texture(source, at).rgb, 1.0);
}
