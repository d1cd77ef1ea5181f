// Registers the renderer backends beside the host: the GPU core's way to the
// OpenGL table and the host's way to its context.
#pragma once

void host_attach_renderers();
