#version 450
// The VRAM image back into the 16-bit mirror: the top-left sample of each
// pixel's block.
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 0) uniform sampler2D vram;
layout(set = 0, binding = 1, r16ui) uniform writeonly uimage2D raw_vram;
layout(push_constant) uniform Pack {
    int scale;
    int x0;
    int y0;
} pc;

void main() {
    const ivec2 p = ivec2(gl_GlobalInvocationID.xy) + ivec2(pc.x0, pc.y0);
    if (p.x >= 1024 || p.y >= 512) return;
    const vec4 c = texelFetch(vram, p * pc.scale, 0);
    const uvec3 q = uvec3(c.rgb * 255.0 + 0.5) >> 3;
    uint word = q.r | (q.g << 5) | (q.b << 10);
    if (c.a >= 0.5) word |= 0x8000u;
    imageStore(raw_vram, p, uvec4(word));
}
