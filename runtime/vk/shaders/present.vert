#version 450
// One triangle over the viewport from the vertex index.
layout(location = 0) out vec2 v_t;

void main() {
    const vec2 t = vec2(float((gl_VertexIndex << 1) & 2), float(gl_VertexIndex & 2));
    v_t = t;
    gl_Position = vec4(t * 2.0 - 1.0, 0.0, 1.0);
}
