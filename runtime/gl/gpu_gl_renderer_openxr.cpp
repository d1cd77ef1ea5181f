// The renderer's side of VR output: the mod OpenXR functions, the copies of
// the published stereo pair (with up to two world-locked surfaces drawn into
// each eye) or of the presented picture into the acquired swapchain images,
// native-surface frames at the buffer swap, and the desktop mirror choice.
// The session itself is reached through the service table.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "gl_internal.h"
#include "psx_openxr_records.h"

// Pictures reach the headset by two routes. For stereo, psx_mod_openxr_begin notes the pair
// published at that moment and psx_mod_openxr_end passes openxr_copy_eye to the session, which
// draws the surfaces into the eye image and then copies it. For the plain picture,
// gl_xr_note_present records its rectangle and gl_xr_native_surface_frame runs its own begin, quad
// and end with openxr_copy_native. The stereo begin is refused while the native route is on, so
// their frames do not interleave. The drawing helpers save the GL state they change and put it
// back.
int s_native_surface_enabled = 0, s_native_surface_pending = 0;
int s_native_surface_rect[4] = {};  // x, y, width, height in window pixels, rows bottom-up
double s_native_surface_distance = 0, s_native_surface_width = 0, s_native_surface_units = 0;

namespace {

constexpr s64 kFormatSrgb = 0x8C43;  // GL_SRGB8_ALPHA8

// Id of the pair published when the frame began, 0 for none. psx_mod_openxr_end compares against
// it to tell whether a new pair has come since.
u64 s_xr_begin_pair = 0;
int s_xr_mirror = -2;  // unread

GLuint s_xr_color_prog = 0;
GLint s_xr_color_tex = -1, s_xr_color_gamma = -1, s_xr_color_linear = -1, s_xr_color_uv = -1;
GLuint s_xr_surface_program = 0, s_xr_surface_vao = 0, s_xr_surface_vbo = 0;
GLuint s_xr_surface_tex[2] = {};
GLint s_xr_surface_utex = -1;
GLuint s_xr_native_tex = 0;

// Gamma is applied first, while the colour is still encoded; u_linear then undoes the sRGB curve
// for targets that hold linear values, so 0.5 becomes about 0.214. The comparison yields 0 or 1
// per channel, which makes mix choose the straight segment up to 0.04045 and the power curve above
// it. Negative input is clamped because pow is undefined for it.
const char *const kColorFs =
    "#version 330 core\n"
    "uniform sampler2D u_tex;\n"
    "uniform float u_gamma;\n"
    "uniform int u_linear;\n"
    "in vec2 v_uv;\n"
    "out vec4 frag;\n"
    "void main() {\n"
    "    vec4 c = texture(u_tex, v_uv);\n"
    "    if (u_gamma != 1.0) c.rgb = pow(max(c.rgb, vec3(0.0)), vec3(1.0 / u_gamma));\n"
    "    if (u_linear != 0) {\n"
    "        vec3 lo = c.rgb / 12.92;\n"
    "        vec3 hi = pow((c.rgb + 0.055) / 1.055, vec3(2.4));\n"
    "        c.rgb = mix(hi, lo, vec3(lessThanEqual(c.rgb, vec3(0.04045))));\n"
    "    }\n"
    "    frag = c;\n"
    "}\n";

// Negates y because the eye images keep the top row first. w is passed through undivided, so the
// texture is interpolated with correct perspective.
const char *const kSurfaceVs =
    "#version 330 core\n"
    "layout(location = 0) in vec4 a_pos;\n"
    "layout(location = 1) in vec2 a_uv;\n"
    "out vec2 v_uv;\n"
    "void main() {\n"
    "    gl_Position = vec4(a_pos.x, -a_pos.y, a_pos.z, a_pos.w);\n"
    "    v_uv = a_uv;\n"
    "}\n";

const char *const kSurfaceFs =
    "#version 330 core\n"
    "uniform sampler2D u_tex;\n"
    "in vec2 v_uv;\n"
    "out vec4 frag;\n"
    "void main() { frag = texture(u_tex, v_uv); }\n";

// Built on first use. A failed build leaves the program at 0, so the next call tries again.
bool color_program() {
    if (s_xr_color_prog) return true;
    s_xr_color_prog = build_program_ex(gl_present_vs_text(), kColorFs, 0);
    if (!s_xr_color_prog) return false;
    s_xr_color_tex = p_glGetUniformLocation(s_xr_color_prog, "u_tex");
    s_xr_color_gamma = p_glGetUniformLocation(s_xr_color_prog, "u_gamma");
    s_xr_color_linear = p_glGetUniformLocation(s_xr_color_prog, "u_linear");
    s_xr_color_uv = p_glGetUniformLocation(s_xr_color_prog, "u_uv_rect");
    return true;
}

const GlStereoPair *published_pair() { return s_stereo_valid ? &s_stereo_pair[s_stereo_current] : nullptr; }

// Without the service the record stays zeroed, so it reads as not running, with no open frame and
// a format other than sRGB.
GlXrStatus xr_status() {
    GlXrStatus status{};
    if (gl_services().psx_openxr_status) gl_services().psx_openxr_status(&status);
    return status;
}

// Draws `source` over (0, 0, width, height) of the bound draw framebuffer;
// flip puts texture row 0 at the top of the target.
bool color_draw(GLuint source, int width, int height, int flip, float gamma, int linear) {
    // Scissor and framebuffer sRGB conversion are left to the caller; both copy functions turn
    // them off before they draw.
    if (!color_program() || !s_present_vao) return false;
    GLint program = 0, vao = 0, viewport[4] = {}, active = 0, texture = 0, min_filter = 0, mag_filter = 0;
    GLboolean mask[4] = {};
    p_glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    p_glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
    p_glGetIntegerv(GL_VIEWPORT, viewport);
    p_glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    p_glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    // The active unit has been saved already, so the binding read next is the one of unit 0, which
    // this draw replaces.
    p_glActiveTexture(GL_TEXTURE0);
    p_glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
    const GLenum tests[4] = {GL_BLEND, GL_DEPTH_TEST, GL_STENCIL_TEST, GL_CULL_FACE};
    GLboolean enabled[4];
    for (int i = 0; i < 4; ++i) enabled[i] = p_glIsEnabled(tests[i]);
    p_glBindTexture(GL_TEXTURE_2D, source);
    // Filters belong to the texture object and not to the unit, so the source's own values are
    // kept and put back after the draw.
    p_glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &min_filter);
    p_glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &mag_filter);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    for (GLenum test : tests) p_glDisable(test);
    p_glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    p_glViewport(0, 0, width, height);
    p_glUseProgram(s_xr_color_prog);
    p_glUniform1i(s_xr_color_tex, 0);
    p_glUniform1i(s_xr_color_linear, linear);
    p_glUniform1f(s_xr_color_gamma, gamma);
    if (flip)
        p_glUniform4f(s_xr_color_uv, 0, 0, 1, 1);
    else
        p_glUniform4f(s_xr_color_uv, 0, 1, 1, 0);
    p_glBindVertexArray(s_present_vao);
    p_glDrawArrays(GL_TRIANGLES, 0, 3);
    // Order matters: the filters go back while the source is still bound, then the binding of unit
    // 0, and last the active unit.
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min_filter);
    p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, mag_filter);
    p_glBindTexture(GL_TEXTURE_2D, GLuint(texture));
    p_glActiveTexture(GLenum(active));
    p_glBindVertexArray(GLuint(vao));
    p_glUseProgram(GLuint(program));
    p_glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    p_glColorMask(mask[0], mask[1], mask[2], mask[3]);
    for (int i = 0; i < 4; ++i)
        if (enabled[i]) p_glEnable(tests[i]);
    return true;
}

// A temporary draw framebuffer over a swapchain image, the scissor test off,
// with what it changes; a failed open has put everything back.
struct SwapchainTarget {
    // The sRGB switch is only recorded by open; the copy functions turn it off themselves, and
    // close turns it on again if it was on.
    GLboolean scissor = GL_FALSE, srgb = GL_FALSE;
    GLint read_fbo = 0, draw_fbo = 0, read_buffer = 0;
    GLuint fbo = 0;
    bool open(u32 texture) {
        scissor = p_glIsEnabled(GL_SCISSOR_TEST);
        srgb = p_glIsEnabled(GL_FRAMEBUFFER_SRGB);
        p_glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_fbo);
        p_glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_fbo);
        p_glGetIntegerv(GL_READ_BUFFER, &read_buffer);
        p_glGenFramebuffers(1, &fbo);
        p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
        p_glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        // The scissor test is still untouched here, so close can undo everything that was done so
        // far, including the new framebuffer.
        if (p_glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
            close();
            return false;
        }
        p_glDisable(GL_SCISSOR_TEST);
        return true;
    }
    void close() const {
        // The read buffer is state of the bound framebuffer, so the earlier read framebuffer has
        // to be bound before its read buffer is set.
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(read_fbo));
        p_glReadBuffer(GLenum(read_buffer));
        p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(draw_fbo));
        if (scissor) p_glEnable(GL_SCISSOR_TEST);
        if (srgb) p_glEnable(GL_FRAMEBUFFER_SRGB);
        GLuint name = fbo;
        p_glDeleteFramebuffers(1, &name);
    }
};

// Quaternion (x, y, z, w) applied to a vector.
void rotate(const double q[4], const double v[3], double out[3]) {
    // Computes t = 2 * cross(q.xyz, v) and then v + w * t + cross(q.xyz, t), which holds for unit
    // quaternions. A quarter turn about z, (0, 0, 0.7071, 0.7071), takes (1, 0, 0) to (0, 1, 0).
    const double x = q[0], y = q[1], z = q[2], w = q[3];
    const double tx = 2 * (y * v[2] - z * v[1]), ty = 2 * (z * v[0] - x * v[2]), tz = 2 * (x * v[1] - y * v[0]);
    out[0] = v[0] + w * tx + (y * tz - z * ty);
    out[1] = v[1] + w * ty + (z * tx - x * tz);
    out[2] = v[2] + w * tz + (x * ty - y * tx);
}

// The six vertices (clip x, y, z, w, u, v) of a surface seen by the eye; false
// when it is skipped for this eye.
bool surface_vertices(const PsxOpenXrSurface &s, const GlXrStatus &status, int eye, float out[6][6]) {
    const float *fov = status.eye_fov[eye];
    const double tl = std::tan(double(fov[0])), tr = std::tan(double(fov[1]));
    const double tu = std::tan(double(fov[2])), td = std::tan(double(fov[3]));
    // Rejects an empty, inverted or NaN field of view before its extents are used as divisors. A
    // zeroed status record ends here too, since all its tangents are 0.
    if (!(tl < tr) || !(td < tu)) return false;
    const double centre[3] = {s.position[0], s.position[1], s.position[2]};
    double q[4] = {s.orientation[0], s.orientation[1], s.orientation[2], s.orientation[3]};
    double right[3] = {1, 0, 0}, up[3] = {0, 1, 0};
    // A billboard ignores its orientation and turns towards the midpoint between the eyes. Both
    // eyes therefore see the same quad in space, which keeps its depth consistent.
    const bool billboard = (s.flags & 1) != 0;
    if (billboard) {
        double d[3];
        for (int i = 0; i < 3; ++i)
            d[i] = (double(status.eye_pose[0][i]) + double(status.eye_pose[1][i])) / 2 - centre[i];
        const double length2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
        // 0.0004 is 0.02 squared: nearer to the midpoint than that, no usable facing direction is
        // left.
        if (!std::isfinite(length2) || length2 < 0.0004) return false;
        const double length = std::sqrt(length2);
        for (double &c : d) c /= length;
        const double h = std::sqrt(d[0] * d[0] + d[2] * d[2]);
        // Seen from straight above or below, the horizontal part of d vanishes and cannot be
        // normalized, so right keeps its default of (1, 0, 0). Otherwise right is horizontal,
        // which keeps the surface from rolling; d = (0, 0, 1) gives right (1, 0, 0) and up (0, 1,
        // 0).
        if (h > 0.0001) {
            right[0] = d[2] / h;
            right[1] = 0;
            right[2] = -d[0] / h;
        }
        up[0] = d[1] * right[2] - d[2] * right[1];
        up[1] = d[2] * right[0] - d[0] * right[2];
        up[2] = d[0] * right[1] - d[1] * right[0];
    }
    const float *pose = status.eye_pose[eye];
    // For a unit quaternion the conjugate is the inverse, so this turns world directions into the
    // eye's own axes.
    const double eye_conj[4] = {-double(pose[3]), -double(pose[4]), -double(pose[5]), double(pose[6])};
    // Two triangles that share a diagonal. The same 0 or 1 serves as corner and as texture
    // coordinate, so the first pixel row lands on the bottom edge of the surface.
    static const int corners[6][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}};
    for (int k = 0; k < 6; ++k) {
        const int i = corners[k][0], j = corners[k][1];
        const double local[3] = {(i - 0.5) * s.width_m, (j - 0.5) * s.height_m, 0};
        double world[3];
        if (billboard) {
            for (int c = 0; c < 3; ++c) world[c] = centre[c] + right[c] * local[0] + up[c] * local[1];
        } else {
            rotate(q, local, world);
            for (int c = 0; c < 3; ++c) world[c] += centre[c];
        }
        const double rel[3] = {world[0] - pose[0], world[1] - pose[1], world[2] - pose[2]};
        double v[3];
        rotate(eye_conj, rel, v);
        // The eye looks along negative z. If one corner is not more than 0.02 in front of it, the
        // whole surface is skipped, which keeps w positive without any clipping.
        if (!std::isfinite(v[2]) || v[2] >= -0.02) return false;
        // Off-centre projection, left multiplied by w = -z. With tl = -1, tr = 0.5 and a point at
        // x = 1, z = -2, the sum is 1.333 + 0.667 = 2; divided by w = 2 that is 1, the right edge
        // of the view.
        out[k][0] = float(2 * v[0] / (tr - tl) + (tl + tr) * v[2] / (tr - tl));
        out[k][1] = float(2 * v[1] / (tu - td) + (tu + td) * v[2] / (tu - td));
        // Depth testing is off for this draw, and 0 always lies inside the clip range because w is
        // positive.
        out[k][2] = 0;
        out[k][3] = float(-v[2]);
        out[k][4] = float(i);
        out[k][5] = float(j);
    }
    return true;
}

// Everything the surface draw changes, put back afterwards.
struct SurfaceState {
    GLint program, vao, buffer, active, texture, draw_fbo, viewport[4], blend[6], unpack[5];
    GLboolean mask[4], enabled[6];
    static constexpr GLenum kEnables[6] = {GL_BLEND,     GL_DEPTH_TEST,   GL_STENCIL_TEST,
                                           GL_CULL_FACE, GL_SCISSOR_TEST, GL_FRAMEBUFFER_SRGB};
    static constexpr GLenum kUnpack[5] = {GL_UNPACK_ALIGNMENT, GL_UNPACK_ROW_LENGTH, GL_UNPACK_SKIP_ROWS,
                                          GL_UNPACK_SKIP_PIXELS, GL_PIXEL_UNPACK_BUFFER_BINDING};
    // Besides recording the state, this leaves texture unit 0 active and all six switches off, and
    // the draw starts from there.
    void save() {
        p_glGetIntegerv(GL_CURRENT_PROGRAM, &program);
        p_glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
        p_glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &buffer);
        p_glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
        p_glActiveTexture(GL_TEXTURE0);
        p_glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
        p_glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_fbo);
        p_glGetIntegerv(GL_VIEWPORT, viewport);
        p_glGetBooleanv(GL_COLOR_WRITEMASK, mask);
        const GLenum blend_names[6] = {GL_BLEND_SRC_RGB,       GL_BLEND_SRC_ALPHA,      GL_BLEND_DST_RGB,
                                       GL_BLEND_DST_ALPHA,     GL_BLEND_EQUATION_RGB, GL_BLEND_EQUATION_ALPHA};
        for (int i = 0; i < 6; ++i) p_glGetIntegerv(blend_names[i], &blend[i]);
        for (int i = 0; i < 5; ++i) p_glGetIntegerv(kUnpack[i], &unpack[i]);
        for (int i = 0; i < 6; ++i) {
            enabled[i] = p_glIsEnabled(kEnables[i]);
            p_glDisable(kEnables[i]);
        }
    }
    void load() const {
        p_glUseProgram(GLuint(program));
        p_glBindVertexArray(GLuint(vao));
        p_glBindBuffer(GL_ARRAY_BUFFER, GLuint(buffer));
        // Unit 0 is still the active one at this point. The binding has to go back before the next
        // call selects the saved unit.
        p_glBindTexture(GL_TEXTURE_2D, GLuint(texture));
        p_glActiveTexture(GLenum(active));
        p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(draw_fbo));
        p_glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
        p_glColorMask(mask[0], mask[1], mask[2], mask[3]);
        // The values were saved as source RGB, source alpha, destination RGB, destination alpha,
        // but the call wants both RGB factors first, hence the order 0, 2, 1, 3.
        p_glBlendFuncSeparate(GLenum(blend[0]), GLenum(blend[2]), GLenum(blend[1]), GLenum(blend[3]));
        p_glBlendEquationSeparate(GLenum(blend[4]), GLenum(blend[5]));
        // Only the first four entries are pixel-store parameters; the fifth is a buffer binding
        // and goes back through glBindBuffer.
        for (int i = 0; i < 4; ++i) p_glPixelStorei(kUnpack[i], unpack[i]);
        p_glBindBuffer(GL_PIXEL_UNPACK_BUFFER, GLuint(unpack[4]));
        for (int i = 0; i < 6; ++i)
            if (enabled[i]) p_glEnable(kEnables[i]);
    }
};

// Creates only what is missing, so a call after a failed program build picks up where the last one
// stopped.
bool surface_objects() {
    if (!s_xr_surface_program) {
        s_xr_surface_program = build_program_ex(kSurfaceVs, kSurfaceFs, 0);
        if (!s_xr_surface_program) return false;
        s_xr_surface_utex = p_glGetUniformLocation(s_xr_surface_program, "u_tex");
    }
    if (!s_xr_surface_vao) p_glGenVertexArrays(1, &s_xr_surface_vao);
    if (!s_xr_surface_vbo) p_glGenBuffers(1, &s_xr_surface_vbo);
    for (GLuint &texture : s_xr_surface_tex)
        if (!texture) p_glGenTextures(1, &texture);
    return true;
}

}  // namespace

// ---- Copies into swapchain images

int openxr_surface_draw(int eye) {
    const GlServices &services = gl_services();
    const GlStereoPair *pair = published_pair();
    PsxOpenXrSurface surfaces[2];
    int count = 0;
    // Found surfaces are packed to the front: with slot 0 empty, slot 1 lands in surfaces[0]. The
    // record's own slot number later chooses the texture.
    for (int slot = 0; slot < 2; ++slot)
        if (services.psx_openxr_surface_get && services.psx_openxr_surface_get(slot, &surfaces[count])) ++count;
    // Having nothing to draw counts as success, even without a pair, so the eye copy can go on.
    if (count == 0) return 1;
    if (!pair || eye < 0 || eye > 1) return 0;
    const GlXrStatus status = xr_status();
    SurfaceState saved{};
    // Saved before the objects are set up, so the failure path below can restore the same state as
    // the normal one.
    saved.save();
    if (!surface_objects()) {
        saved.load();
        return 0;
    }
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, pair->fbo[eye]);
    p_glViewport(0, 0, pair->width[eye], pair->height[eye]);
    p_glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    p_glEnable(GL_BLEND);
    p_glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    p_glUseProgram(s_xr_surface_program);
    p_glUniform1i(s_xr_surface_utex, 0);
    p_glBindVertexArray(s_xr_surface_vao);
    p_glBindBuffer(GL_ARRAY_BUFFER, s_xr_surface_vbo);
    p_glEnableVertexAttribArray(0);
    p_glEnableVertexAttribArray(1);
    // Each vertex is six floats, 24 bytes: four for the clip position, then two texture
    // coordinates from byte 16. This must match the rows written by surface_vertices.
    p_glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 24, nullptr);
    p_glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 24, reinterpret_cast<const void *>(16));
    // With an unpack buffer bound, the pixel pointer passed to glTexImage2D would be read as an
    // offset into that buffer.
    p_glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    p_glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    p_glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    p_glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    p_glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    for (int i = 0; i < count; ++i) {
        const PsxOpenXrSurface &s = surfaces[i];
        float vertices[6][6];
        // A surface this eye cannot show is left out without failing the whole draw.
        if (!surface_vertices(s, status, eye, vertices)) continue;
        p_glBindTexture(GL_TEXTURE_2D, s_xr_surface_tex[s.slot & 1]);
        p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, GLsizei(s.width), GLsizei(s.height), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                       s.pixels);
        p_glBufferData(GL_ARRAY_BUFFER, sizeof vertices, vertices, GL_STREAM_DRAW);
        p_glDrawArrays(GL_TRIANGLES, 0, 6);
    }
    saved.load();
    return 1;
}

int openxr_copy_eye(int eye, u32 texture, int width, int height) {
    // Comes first because the surfaces are blended into the eye framebuffer itself, and the copy
    // below then takes them along.
    if (!openxr_surface_draw(eye)) return 0;
    const GlStereoPair *pair = published_pair();
    if (!pair || eye < 0 || eye > 1 || !pair->fbo[eye]) return 0;
    const s64 format = xr_status().swapchain_format;
    SwapchainTarget target;
    if (!target.open(texture)) return 0;
    // Off so that GL stores the colours exactly as written; any conversion a format needs is done
    // in the shader.
    p_glDisable(GL_FRAMEBUFFER_SRGB);
    bool ok = true;
    // Eye images hold the picture's top row first; swapchain rows run bottom-up.
    if (format == kFormatSrgb && s_present_gamma == 1.0f) {
        // The eye image is already encoded for an sRGB target and gamma 1 changes nothing, so a
        // scaling blit is enough. Giving the source rows from height down to 0 turns the picture
        // over.
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, pair->fbo[eye]);
        p_glBlitFramebuffer(0, pair->height[eye], pair->width[eye], 0, 0, 0, width, height, GL_COLOR_BUFFER_BIT,
                            GL_LINEAR);
    } else {
        // Reached for a gamma other than 1 or for another format; only the latter asks the shader
        // to decode to linear.
        ok = color_draw(pair->tex[eye], width, height, 1, s_present_gamma, format != kFormatSrgb ? 1 : 0);
    }
    p_glFlush();
    target.close();
    return ok ? 1 : 0;
}

int openxr_copy_native(int, u32 texture, int width, int height) {
    const s64 format = xr_status().swapchain_format;
    SwapchainTarget target;
    if (!target.open(texture)) return 0;
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    // With the present thread on the picture is in the slot's first attachment.
    p_glReadBuffer(s_pt_on ? GL_COLOR_ATTACHMENT0 : GL_BACK);
    p_glDisable(GL_FRAMEBUFFER_SRGB);
    // Drops errors left by earlier calls, so the check at the end reports only what this copy
    // caused.
    gl_discard_errors();
    const int *r = s_native_surface_rect;
    bool ok = true;
    if (format == kFormatSrgb) {
        p_glBlitFramebuffer(r[0], r[1], r[0] + r[2], r[1] + r[3], 0, 0, width, height, GL_COLOR_BUFFER_BIT,
                            GL_LINEAR);
    } else {
        GLint bound = 0;
        p_glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        if (!s_xr_native_tex) p_glGenTextures(1, &s_xr_native_tex);
        p_glBindTexture(GL_TEXTURE_2D, s_xr_native_tex);
        p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        // The window's framebuffer cannot be sampled by a shader, so the rectangle is first copied
        // into a texture of its own.
        p_glCopyTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, r[0], r[1], r[2], r[3], 0);
        p_glBindTexture(GL_TEXTURE_2D, GLuint(bound));
        // Unlike the eye copy this passes gamma 1, so s_present_gamma is not applied here.
        ok = color_draw(s_xr_native_tex, width, height, 0, 1.0f, 1);
    }
    p_glFlush();
    // glGetError stands first in the condition so that it is called even when the draw has already
    // failed.
    ok = p_glGetError() == GL_NO_ERROR && ok;
    gl_discard_errors();
    target.close();
    return ok ? 1 : 0;
}

// ---- Native-surface frames

// Every present passes here: off the native-surface mode it asks nothing of the window.
void gl_xr_note_present(int kind, int x, int y, int w, int h) {
    // Cleared before the tests, so a present of another kind also cancels a rectangle noted
    // earlier.
    s_native_surface_pending = 0;
    if (!s_native_surface_enabled || kind < 0 || kind > 3) return;
    int window_h = 0, window_w = 0;
    if (s_win) SDL_GetWindowSizeInPixels(s_win, &window_w, &window_h);
    s_native_surface_rect[0] = x;
    // Turns a row counted from the top into one counted from the bottom: in a window 720 high, y
    // 20 and h 600 give 100.
    s_native_surface_rect[1] = window_h - y - h;
    s_native_surface_rect[2] = w;
    s_native_surface_rect[3] = h;
    s_native_surface_pending = 1;
}

void gl_xr_native_surface_frame() {
    // During a pass the pending flag is left set, so the frame can still go out at a later swap.
    if (!s_native_surface_enabled || !s_native_surface_pending || s_pass_active) return;
    // Cleared before the remaining checks, so a frame that fails one of them is dropped and not
    // tried again.
    s_native_surface_pending = 0;
    const GlServices &sv = gl_services();
    if (!sv.psx_openxr_begin || !sv.psx_openxr_quad || !sv.psx_openxr_end || !sv.psx_openxr_native_metadata) return;
    int window_w = 0, window_h = 0;
    if (s_win) SDL_GetWindowSizeInPixels(s_win, &window_w, &window_h);
    const int *r = s_native_surface_rect;
    // The window may have changed size since the rectangle was noted. Requiring it to lie fully
    // inside keeps the copy from reading outside the picture, and the positive width makes the
    // division below valid.
    if (r[0] < 0 || r[1] < 0 || r[2] <= 0 || r[3] <= 0 || r[0] + r[2] > window_w || r[1] + r[3] > window_h) return;
    if (!sv.psx_openxr_begin(512, 240, s_native_surface_units)) return;
    // Keeps the picture's proportions: a width of 2 with a rectangle of 1280 by 960 gives a height
    // of 1.5.
    const double height = s_native_surface_width * double(r[3]) / double(r[2]);
    if (sv.psx_openxr_quad(s_native_surface_distance, s_native_surface_width, height)) {
        sv.psx_openxr_native_metadata(gl_renderer_pres_total());
        sv.psx_openxr_end(1, openxr_copy_native);
    } else {
        // A frame that has begun must also be ended, so a refused quad still closes it, with
        // nothing submitted.
        sv.psx_openxr_end(0, nullptr);
    }
}

// ---- Desktop mirror

int gl_xr_mirror_mode(const char *value) {
    // Unset, empty and unrecognized text all give 1. For 0 only the first character counts, while
    // the other names must match exactly, so "SBS" gives 1 and "sbs" gives 2.
    if (!value || !value[0]) return 1;
    if (value[0] == '0') return 0;
    if (!std::strcmp(value, "sbs") || !std::strcmp(value, "both") || !std::strcmp(value, "2")) return 2;
    if (!std::strcmp(value, "right") || !std::strcmp(value, "r") || !std::strcmp(value, "3")) return 3;
    return 1;
}

int gl_xr_mirror() {
    // The environment is read once and the result kept until gl_xr_mirror_reread. -2 can mark the
    // unread state because gl_xr_mirror_mode returns only 0 to 3.
    if (s_xr_mirror == -2) s_xr_mirror = gl_xr_mirror_mode(std::getenv("PSX_VR_DESKTOP_MIRROR"));
    return s_xr_mirror;
}

void gl_xr_mirror_reread() { s_xr_mirror = -2; }

// The mirror choice is tested first, so the session status is not queried when the mirror is off.
int xr_mirror_active() { return gl_xr_mirror() != 0 && xr_status().running ? 1 : 0; }

void gl_xr_release() {
    s_native_surface_pending = s_native_surface_enabled = 0;
    // Deletion needs a live context, but the names are zeroed in any case, so the objects are
    // created anew on their next use.
    if (s_ctx) {
        for (GLuint *program : {&s_xr_color_prog, &s_xr_surface_program})
            if (*program) p_glDeleteProgram(*program);
        if (s_xr_surface_vao) p_glDeleteVertexArrays(1, &s_xr_surface_vao);
        if (s_xr_surface_vbo) p_glDeleteBuffers(1, &s_xr_surface_vbo);
        for (GLuint *texture : {&s_xr_surface_tex[0], &s_xr_surface_tex[1], &s_xr_native_tex})
            if (*texture) p_glDeleteTextures(1, texture);
    }
    s_xr_color_prog = s_xr_surface_program = s_xr_surface_vao = s_xr_surface_vbo = 0;
    s_xr_surface_tex[0] = s_xr_surface_tex[1] = s_xr_native_tex = 0;
}

// ---- The mod OpenXR interface

int psx_mod_openxr_enable(int on) {
    gl_direct_access("openxr_enable");
    const GlServices &sv = gl_services();
    // Switching the session is refused while a frame is open or a pass runs, so it cannot change
    // under a begun frame.
    if (!sv.psx_openxr_enable || s_pass_active || xr_status().frame_open) return 0;
    return sv.psx_openxr_enable(on) ? 1 : 0;
}

void psx_mod_openxr_recenter() {
    gl_direct_access("openxr_recenter");
    if (gl_services().psx_openxr_recenter) gl_services().psx_openxr_recenter();
}

int psx_mod_openxr_quad(double distance, double width, double height) {
    gl_direct_access("openxr_quad");
    const GlServices &sv = gl_services();
    if (!sv.psx_openxr_quad || s_pass_active) return 0;
    return sv.psx_openxr_quad(distance, width, height);
}

int psx_mod_openxr_surface(const PsxOpenXrSurface *record) {
    gl_direct_access("openxr_surface");
    const GlServices &sv = gl_services();
    if (!sv.psx_openxr_surface || s_pass_active) return 0;
    return sv.psx_openxr_surface(record);
}

int psx_mod_openxr_native_surface(double distance, double width_m, double units) {
    gl_direct_access("openxr_native_surface");
    if (s_pass_active || xr_status().frame_open) return 0;
    if (!std::isfinite(distance) || !std::isfinite(width_m) || !std::isfinite(units)) return 0;
    // Distance 0 turns the mode off and skips the range checks, though the values must still be
    // finite. A call with (2, 1.5, 256) is accepted; 0.1 as distance is refused and leaves the
    // former settings in force.
    if (distance != 0 && (distance < 0.25 || distance > 20 || !(width_m > 0 && width_m <= 10) || units < 1 ||
                          units > 65536))
        return 0;
    s_native_surface_distance = distance;
    s_native_surface_width = width_m;
    s_native_surface_units = units;
    // A rectangle noted under the old settings must not be shown with the new ones.
    s_native_surface_pending = 0;
    s_native_surface_enabled = distance != 0 ? 1 : 0;
    return 1;
}

int psx_mod_openxr_begin(int width, int height, double units_per_meter) {
    gl_direct_access("openxr_begin");
    const GlServices &sv = gl_services();
    // Native mode begins and ends its own frames at the swap, so a stereo frame is refused while
    // it is on.
    if (!sv.psx_openxr_begin || s_native_surface_enabled || s_pass_active || gl_renderer_stereo_unavailable() ||
        width < 1 || width > 1024 || height < 1 || height > 512)
        return 0;
    const GlStereoPair *pair = published_pair();
    s_xr_begin_pair = pair ? pair->pair_id : 0;
    return sv.psx_openxr_begin(width, height, units_per_meter);
}

// Unlike input, quad and surface, this and the hands query are also answered while a pass is
// active.
int psx_mod_openxr_view(int eye, VAVEreRenderView *out) {
    gl_direct_access("openxr_view");
    return gl_services().psx_openxr_view ? gl_services().psx_openxr_view(eye, out) : 0;
}

int psx_mod_openxr_input(PsxOpenXrInput *record) {
    gl_direct_access("openxr_input");
    const GlServices &sv = gl_services();
    if (!sv.psx_openxr_input || s_pass_active) return 0;
    return sv.psx_openxr_input(record);
}

int psx_mod_openxr_hands(PsxOpenXrHands *record) {
    gl_direct_access("openxr_hands");
    return gl_services().psx_openxr_hands ? gl_services().psx_openxr_hands(record) : 0;
}

int psx_mod_openxr_end(int submit) {
    gl_direct_access("openxr_end");
    const GlServices &sv = gl_services();
    if (!sv.psx_openxr_end) return 0;
    const GlStereoPair *pair = published_pair();
    // Submission needs a published pair and no running pass. Without them the frame is still
    // ended, only with nothing submitted.
    const bool submitted = submit && pair && !s_pass_active;
    // Metadata goes out only for a pair published since begin: with 7 noted there and 8 current it
    // is sent, with 7 still current it is not.
    if (submitted && pair->pair_id != s_xr_begin_pair && sv.psx_openxr_pair_metadata)
        sv.psx_openxr_pair_metadata(pair->pair_id, pair->guest_cycle);
    return sv.psx_openxr_end(submitted ? 1 : 0, openxr_copy_eye);
}
