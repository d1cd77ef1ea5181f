#version 450
// Alpha carries the mask bit the vertex brings.
layout(location = 0) noperspective in vec4 v_colour;
layout(location = 0) out vec4 o_colour;

void main() { o_colour = v_colour; }
