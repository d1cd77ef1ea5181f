#version 450
// Texels and palette entries are exact reads of the 16-bit mirror; a texel
// of value 0 is transparent.
layout(set = 0, binding = 0) uniform usampler2D raw_vram;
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
layout(location = 0) noperspective in vec2 v_uv_linear;
layout(location = 1) in vec2 v_uv_perspective;
layout(location = 2) noperspective in vec4 v_colour;
layout(location = 3) flat in ivec2 v_page;
layout(location = 4) flat in ivec2 v_clut;
layout(location = 5) flat in int v_depth;
layout(location = 6) flat in int v_raw;
layout(location = 7) flat in ivec4 v_limits;
layout(location = 8) flat in int v_perspective;
layout(location = 0) out vec4 o_colour;

uint word_at(int x, int y) { return texelFetch(raw_vram, ivec2(x & 1023, y & 511), 0).r; }

ivec2 texel_address(ivec2 c) {
    c &= 255;
    if (pc.window_mask_x != 0 || pc.window_mask_y != 0) {
        c.x = (c.x & ~(pc.window_mask_x * 8)) | ((pc.window_offset_x & pc.window_mask_x) * 8);
        c.y = (c.y & ~(pc.window_mask_y * 8)) | ((pc.window_offset_y & pc.window_mask_y) * 8);
    } else {
        c.x = clamp(c.x, v_limits.x, v_limits.z);
        c.y = clamp(c.y, v_limits.y, v_limits.w);
    }
    return c;
}

uint fetch(ivec2 c) {
    const ivec2 a = texel_address(c);
    if (v_depth == 0) {
        const uint word = word_at(v_page.x + a.x / 4, v_page.y + a.y);
        const uint index = (word >> uint((a.x & 3) * 4)) & 15u;
        return word_at(v_clut.x + int(index), v_clut.y);
    }
    if (v_depth == 1) {
        const uint word = word_at(v_page.x + a.x / 2, v_page.y + a.y);
        const uint index = (word >> uint((a.x & 1) * 8)) & 255u;
        return word_at(v_clut.x + int(index), v_clut.y);
    }
    return word_at(v_page.x + a.x, v_page.y + a.y);
}

vec3 colour_of(uint texel) { return vec3(texel & 31u, (texel >> 5) & 31u, (texel >> 10) & 31u) / 31.0; }
float stp_of(uint texel) { return float((texel >> 15) & 1u); }

void main() {
    const vec2 uv = v_perspective != 0 ? v_uv_perspective : v_uv_linear;
    vec3 colour;
    float stp;
    if (pc.filter_on == 0) {
        const uint texel = fetch(ivec2(floor(uv)));
        if (texel == 0u) discard;
        colour = colour_of(texel);
        stp = stp_of(texel);
    } else {
        const vec2 c = uv + pc.bias;
        const ivec2 main_at = ivec2(floor(c));
        const vec2 f = fract(c) - 0.5;
        const ivec2 toward = ivec2(f.x < 0.0 ? -1 : 1, f.y < 0.0 ? -1 : 1);
        const uint t0 = fetch(main_at);
        if (t0 == 0u) discard;
        const uint t1 = fetch(main_at + ivec2(toward.x, 0));
        const uint t2 = fetch(main_at + ivec2(0, toward.y));
        const uint t3 = fetch(main_at + toward);
        const vec2 a = abs(f);
        const float w0 = (1.0 - a.x) * (1.0 - a.y);
        const float w1 = t1 != 0u ? a.x * (1.0 - a.y) : 0.0;
        const float w2 = t2 != 0u ? (1.0 - a.x) * a.y : 0.0;
        const float w3 = t3 != 0u ? a.x * a.y : 0.0;
        const float sum = w0 + w1 + w2 + w3;
        colour = (colour_of(t0) * w0 + colour_of(t1) * w1 + colour_of(t2) * w2 + colour_of(t3) * w3) / sum;
        const float share = (stp_of(t0) * w0 + stp_of(t1) * w1 + stp_of(t2) * w2 + stp_of(t3) * w3) / sum;
        stp = share >= 0.5 ? 1.0 : 0.0;
    }
    if (pc.pass == 1 && stp == 1.0) discard;
    if (pc.pass == 2 && stp == 0.0) discard;
    if (v_raw == 0) colour = clamp(colour * v_colour.rgb * 2.0, 0.0, 1.0);
    o_colour = vec4(colour, stp == 1.0 || pc.mask_set == 1 ? 1.0 : 0.0);
}
