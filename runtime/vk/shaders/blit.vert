#version 450
// Six corners of the destination rectangle from the vertex index.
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

const vec2 corners[6] = vec2[](vec2(0, 0), vec2(1, 0), vec2(0, 1), vec2(1, 0), vec2(0, 1), vec2(1, 1));

void main() {
    const vec2 c = corners[gl_VertexIndex];
    const float x = mix(float(pc.dst_x0), float(pc.dst_x1), c.x);
    const float y = mix(float(pc.dst_y0), float(pc.dst_y1), c.y);
    gl_Position = vec4((x + pc.bias) / 512.0 - 1.0, (y + pc.bias) / 256.0 - 1.0, 0.0, 1.0);
}
