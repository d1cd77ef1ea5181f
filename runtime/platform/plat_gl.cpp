/*
 * Reads the calling thread's current GLX state and changes none of it. The binding is assembled in
 * locals and stored last, so a failed call leaves the caller's struct untouched.
 */
#include "plat_gl.h"

#include <GL/gl.h>
#include <GL/glx.h>

#ifndef GL_MAJOR_VERSION
#define GL_MAJOR_VERSION 0x821B
#define GL_MINOR_VERSION 0x821C
#endif

int plat_gl_current_binding(PlatGlBinding *out) {
    if (!out) return 0;
    Display *display = glXGetCurrentDisplay();
    const GLXContext context = glXGetCurrentContext();
    const GLXDrawable drawable = glXGetCurrentDrawable();
    if (!display || !context || !drawable) return 0;
    int id = 0;
    if (glXQueryContext(display, context, GLX_FBCONFIG_ID, &id) != Success || id == 0) return 0;
    // The context reports only its config's id, so the handle is found by searching for that id.
    const int attributes[] = {GLX_FBCONFIG_ID, id, None};
    int count = 0;
    GLXFBConfig *configs = glXChooseFBConfig(display, DefaultScreen(display), attributes, &count);
    if (!configs) return 0;
    GLXFBConfig config = count > 0 ? configs[0] : nullptr;
    // Frees the array alone; the config handle copied from it stays valid.
    XFree(configs);
    if (!config) return 0;
    // Stays 0 for a config without an X visual, which still counts as success.
    unsigned visualid = 0;
    if (XVisualInfo *visual = glXGetVisualFromFBConfig(display, config)) {
        visualid = unsigned(visual->visualid);
        XFree(visual);
    }
    *out = PlatGlBinding{display, drawable, context, config, visualid};
    return 1;
}

int plat_gl_current_version(int *major, int *minor) {
    if (!major || !minor || !glXGetCurrentContext()) return 0;
    // Contexts before OpenGL 3.0 reject these queries and leave the zeros, so 0.0 can come back
    // with result 1.
    GLint a = 0, b = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &a);
    glGetIntegerv(GL_MINOR_VERSION, &b);
    *major = a;
    *minor = b;
    return 1;
}
