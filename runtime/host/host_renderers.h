// Registers the renderer backends beside the host: the GPU core's way to the
// OpenGL table and the host's way to its context.
#pragma once

void host_attach_renderers();
// The video switches and their variable overrides, applied to the OpenGL
// renderer at session start (before its context exists).
void host_apply_renderer_switches();
// Render passes at session start: their statistics and state reset, the
// memory map's store and device-read rules, and what the host forbids them.
void host_render_pass_session_start();
