// The OpenGL context current on the calling thread, as a VR runtime is handed
// it: on X11 the GLX display, drawable, context and FBConfig.
#pragma once

struct PlatGlBinding {
    void *display;            // Display *
    unsigned long drawable;   // GLXDrawable
    void *context;            // GLXContext
    void *fbconfig;           // GLXFBConfig
    unsigned visualid;
};

// 1 and all four handles when a GLX context is current; 0 otherwise.
int plat_gl_current_binding(PlatGlBinding *out);
// The current context's version from GL_MAJOR_VERSION / GL_MINOR_VERSION;
// 0 without a current context.
int plat_gl_current_version(int *major, int *minor);
