#version 450
// An exact source texel per fragment; alpha is the mask bit.
layout(set = 0, binding = 0) uniform sampler2D source;
layout(push_constant) uniform Blit {
    float bias;
    int pass;
    int force_mask;
    int src_divisor;
    int src_offset_x;
    int src_offset_y;
    int dst_x0;
    int dst_y0;
    int dst_x1;
    int dst_y1;
} pc;
layout(location = 0) out vec4 o_colour;

void main() {
    const ivec2 at = ivec2(gl_FragCoord.xy) / max(pc.src_divisor, 1) + ivec2(pc.src_offset_x, pc.src_offset_y);
    const vec4 texel = texelFetch(source, at, 0);
    const bool mask = texel.a >= 0.5;
    if (pc.pass == 1 && mask) discard;
    if (pc.pass == 2 && !mask) discard;
    o_colour = vec4(texel.rgb, mask || pc.force_mask != 0 ? 1.0 : 0.0);
}
