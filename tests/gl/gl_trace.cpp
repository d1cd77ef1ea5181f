/*
 * Captures calls made to a GPU render backend, keeps them as text or data, and replays them to
 * check the OpenGL renderer against the software one. A trace comes from the recording backend,
 * from gl_trace_parse or from one of the generators, and gl_trace_replay turns its entries back
 * into backend calls. The compare functions replay one trace on SW_BACKEND and then on GL_BACKEND,
 * read both pictures back and pass them to a diff. The recorder, both backends and the mark hook
 * are global state, so recordings and comparisons have to run one at a time.
 */
#include "gl_trace.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include "gpu_gl_renderer.h"
#include "gpu_services.h"

namespace {

// Argument count of each recorded slot; transfers carry w*h words besides.
struct SlotShape {
    const char *name;
    int args;
};
// Lookup is by name, so the order of rows is free. The parser rejects a line whose argument count
// differs from its row here. A new slot needs a row, a branch in gl_trace_replay and, if it should
// be captured live, a wrapper installed by gl_trace_recorder. The wide_ slots and mark have no
// wrapper and enter a trace only through generators or text.
const SlotShape SLOTS[] = {
    {"init", 0},
    {"set_texture_filter", 1},
    {"set_semi_transparency", 2},
    {"set_mask_bits", 2},
    {"set_texture_window", 1},
    {"set_color_modulation", 4},
    {"set_precise_triangle", 7},
    {"set_perspective_triangle", 4},
    {"set_dither", 1},
    {"fill_rect", 5},
    {"copy_rect", 6},
    {"draw_flat_triangle", 7},
    {"draw_gouraud_triangle", 9},
    {"draw_textured_triangle", 15},
    {"draw_shaded_textured_triangle", 19},
    {"draw_flat_rect", 5},
    {"draw_textured_rect", 9},
    {"draw_textured_rect_scaled", 11},
    {"draw_line", 5},
    {"draw_shaded_line", 6},
    {"vram_write", 3},
    {"vram_transfer_in", 4},
    {"set_draw_area", 4},
    {"set_draw_offset", 2},
    {"set_depth_triangle", 4},
    {"wide_configure", 2},
    {"wide_set_view", 4},
    {"wide_set_target", 1},
    {"wide_disable_target", 0},
    {"wide_clear", 4},
    {"wide_clear_margins", 5},
    {"wide_feedback_rect", 12},
    {"mark", 1},
};

// Returns null for a name that is not in the table, which the parser reports as an unknown slot.
const SlotShape *shape_of(const std::string &name) {
    for (const SlotShape &s : SLOTS)
        if (name == s.name) return &s;
    return nullptr;
}

std::string number(double v) {
    if (v == std::floor(v) && std::fabs(v) < 1e15) return fmt::format("{}", static_cast<long long>(v));
    return fmt::format("{:.9g}", v);
}

// ---- Recorder

const GpuRenderBackend *g_inner = nullptr;
// Borrowed, as is g_inner: both must stay alive for as long as calls go through the recorder.
GlTrace *g_out = nullptr;
GpuRenderBackend g_recorder{};

// Double is the common argument type because it holds int, u16, u32 and float values exactly. The
// third member of the call, the pixel words, stays empty here; r_transfer_in builds its own entry
// to fill it.
void rec(const char *name, std::initializer_list<double> args) {
    g_out->calls.push_back({name, std::vector<double>(args), {}});
}

// Expands to the pointer access alone, so the slot name follows it: INNER init(vram) reads
// g_inner->init(vram). The wrappers record first and forward second, which keeps the trace in call
// order.
#define INNER g_inner->
u16 *g_recorded_vram = nullptr;
// The pointer is not put in the trace, as an address means nothing in another run. gl_trace_replay
// supplies its own VRAM buffer instead.
void r_init(u16 *vram) {
    g_recorded_vram = vram;
    rec("init", {});
    INNER init(vram);
}
int r_set_texture_filter(int mode) {
    rec("set_texture_filter", {double(mode)});
    return INNER set_texture_filter(mode);
}
void r_set_semi(int e, int m) {
    rec("set_semi_transparency", {double(e), double(m)});
    INNER set_semi_transparency(e, m);
}
void r_set_mask(int s, int c) {
    rec("set_mask_bits", {double(s), double(c)});
    INNER set_mask_bits(s, c);
}
void r_set_tw(u32 w) {
    rec("set_texture_window", {double(w)});
    INNER set_texture_window(w);
}
void r_set_mod(int r, int g, int b, int raw) {
    rec("set_color_modulation", {double(r), double(g), double(b), double(raw)});
    INNER set_color_modulation(r, g, b, raw);
}
// Recorded even when the inner backend leaves this slot null, so the trace still carries the data
// for a backend that does implement it. The null test is needed because the recorder's own slot is
// filled regardless. r_set_persp and r_depth follow the same pattern.
void r_set_precise(int v, s32 a, s32 b, s32 c, s32 d, s32 e, s32 f) {
    rec("set_precise_triangle", {double(v), double(a), double(b), double(c), double(d), double(e), double(f)});
    if (INNER set_precise_triangle) INNER set_precise_triangle(v, a, b, c, d, e, f);
}
void r_set_persp(int v, float a, float b, float c) {
    rec("set_perspective_triangle", {double(v), double(a), double(b), double(c)});
    if (INNER set_perspective_triangle) INNER set_perspective_triangle(v, a, b, c);
}
void r_set_dither(int on) {
    rec("set_dither", {double(on)});
    if (INNER set_dither) INNER set_dither(on);
}
void r_fill(int x, int y, int w, int h, u16 v) {
    rec("fill_rect", {double(x), double(y), double(w), double(h), double(v)});
    INNER fill_rect(x, y, w, h, v);
}
void r_copy(int a, int b, int c, int d, int w, int h) {
    rec("copy_rect", {double(a), double(b), double(c), double(d), double(w), double(h)});
    INNER copy_rect(a, b, c, d, w, h);
}
void r_flat_tri(int a, int b, int c, int d, int e, int f, u16 col) {
    rec("draw_flat_triangle", {double(a), double(b), double(c), double(d), double(e), double(f), double(col)});
    INNER draw_flat_triangle(a, b, c, d, e, f, col);
}
void r_gouraud(int x0, int y0, u16 c0, int x1, int y1, u16 c1, int x2, int y2, u16 c2) {
    rec("draw_gouraud_triangle", {double(x0), double(y0), double(c0), double(x1), double(y1), double(c1), double(x2),
                                  double(y2), double(c2)});
    INNER draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
}
void r_tex_tri(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2, int v2,
               u16 cx, u16 cy, u16 tp) {
    rec("draw_textured_triangle", {double(x0), double(y0), double(u0), double(v0), double(x1), double(y1), double(u1),
                                   double(v1), double(x2), double(y2), double(u2), double(v2), double(cx), double(cy),
                                   double(tp)});
    INNER draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, cx, cy, tp);
}
void r_shaded_tex_tri(int x0, int y0, int u0, int v0, u32 c0, int x1, int y1, int u1, int v1, u32 c1, int x2, int y2,
                      int u2, int v2, u32 c2, u16 cx, u16 cy, u16 tp, int raw) {
    rec("draw_shaded_textured_triangle",
        {double(x0), double(y0), double(u0), double(v0), double(c0), double(x1), double(y1), double(u1), double(v1),
         double(c1), double(x2), double(y2), double(u2), double(v2), double(c2), double(cx), double(cy), double(tp),
         double(raw)});
    INNER draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, cx, cy, tp, raw);
}
void r_flat_rect(int x, int y, int w, int h, u16 c) {
    rec("draw_flat_rect", {double(x), double(y), double(w), double(h), double(c)});
    INNER draw_flat_rect(x, y, w, h, c);
}
void r_tex_rect(int x, int y, int w, int h, int u, int v, u16 cx, u16 cy, u16 tp) {
    rec("draw_textured_rect",
        {double(x), double(y), double(w), double(h), double(u), double(v), double(cx), double(cy), double(tp)});
    INNER draw_textured_rect(x, y, w, h, u, v, cx, cy, tp);
}
void r_tex_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, u16 cx, u16 cy, u16 tp) {
    rec("draw_textured_rect_scaled", {double(x), double(y), double(w), double(h), double(u0), double(v0), double(u1),
                                      double(v1), double(cx), double(cy), double(tp)});
    INNER draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, cx, cy, tp);
}
void r_line(int x0, int y0, int x1, int y1, u16 c) {
    rec("draw_line", {double(x0), double(y0), double(x1), double(y1), double(c)});
    INNER draw_line(x0, y0, x1, y1, c);
}
void r_shaded_line(int x0, int y0, u16 c0, int x1, int y1, u16 c1) {
    rec("draw_shaded_line", {double(x0), double(y0), double(c0), double(x1), double(y1), double(c1)});
    INNER draw_shaded_line(x0, y0, c0, x1, y1, c1);
}
void r_vram_write(int x, int y, u16 v) {
    rec("vram_write", {double(x), double(y), double(v)});
    INNER vram_write(x, y, v);
}
// The pixels are copied into the trace, since the caller's buffer may change after the call. An
// empty or negative size copies nothing and never touches the pointer; the size_t casts make the
// product use the wide type.
void r_transfer_in(int x, int y, int w, int h, const u16 *pixels) {
    GlTraceCall call{"vram_transfer_in", {double(x), double(y), double(w), double(h)}, {}};
    if (w > 0 && h > 0) call.words.assign(pixels, pixels + std::size_t(w) * std::size_t(h));
    g_out->calls.push_back(std::move(call));
    INNER vram_transfer_in(x, y, w, h, pixels);
}
void r_draw_area(int a, int b, int c, int d) {
    rec("set_draw_area", {double(a), double(b), double(c), double(d)});
    INNER set_draw_area(a, b, c, d);
}
void r_draw_offset(int x, int y) {
    rec("set_draw_offset", {double(x), double(y)});
    INNER set_draw_offset(x, y);
}
void r_depth(int v, float a, float b, float c) {
    rec("set_depth_triangle", {double(v), double(a), double(b), double(c)});
    if (INNER set_depth_triangle) INNER set_depth_triangle(v, a, b, c);
}
#undef INNER

// Suits values that fit an int. Full 32-bit arguments, such as the texture window or 24-bit
// colours with a command byte, are read in gl_trace_replay straight from args as u32, because a
// double above the int range cannot be converted to int.
int arg(const GlTraceCall &c, int i) { return static_cast<int>(c.args[std::size_t(i)]); }
float farg(const GlTraceCall &c, int i) { return static_cast<float>(c.args[std::size_t(i)]); }

}  // namespace

// Writes one call per line: the name, its arguments, then " :" and four-digit hex words if there
// are any. A 2 by 1 transfer gives "vram_transfer_in 640 0 2 1 : 7fff 0000". The trace's own name
// is not written, so a reader has to set it separately.
std::string gl_trace_format(const GlTrace &trace) {
    std::string text;
    for (const GlTraceCall &call : trace.calls) {
        text += call.name;
        for (double v : call.args) text += " " + number(v);
        if (!call.words.empty()) {
            text += " :";
            for (u16 w : call.words) text += fmt::format(" {:04x}", w);
        }
        text += "\n";
    }
    return text;
}

// Reverses gl_trace_format. The old calls are dropped at once while the trace's name is left
// alone. On failure it returns false with the line number in error, and the trace keeps the calls
// read before the bad line. On success error is not touched.
bool gl_trace_parse(const std::string &text, GlTrace *trace, std::string *error) {
    std::istringstream in(text);
    std::string line;
    int number_of_line = 0;
    trace->calls.clear();
    while (std::getline(in, line)) {
        // Counted before the skip below, so comments and empty lines are included and the number
        // matches what an editor shows.
        ++number_of_line;
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        GlTraceCall call;
        words >> call.name;
        const SlotShape *shape = shape_of(call.name);
        if (!shape) {
            *error = fmt::format("line {}: unknown slot \"{}\"", number_of_line, call.name);
            return false;
        }
        std::string token;
        bool in_words = false;
        while (words >> token) {
            // A lone colon switches the rest of the line from decimal arguments to hex words. It
            // has to stand as its own token, with spaces around it.
            if (token == ":") {
                in_words = true;
                continue;
            }
            char *end = nullptr;
            if (in_words) {
                const unsigned long w = std::strtoul(token.c_str(), &end, 16);
                // Tokens from the stream are never empty, so a zero at end means the whole token
                // was a number. "12g" stops at the g and is refused, and "10000" parses but
                // exceeds sixteen bits.
                if (*end || w > 0xFFFF) {
                    *error = fmt::format("line {}: bad word \"{}\"", number_of_line, token);
                    return false;
                }
                call.words.push_back(u16(w));
            } else {
                const double v = std::strtod(token.c_str(), &end);
                if (*end) {
                    *error = fmt::format("line {}: bad argument \"{}\"", number_of_line, token);
                    return false;
                }
                call.args.push_back(v);
            }
        }
        if (int(call.args.size()) != shape->args) {
            *error = fmt::format("line {}: {} takes {} arguments, got {}", number_of_line, call.name, shape->args,
                                 call.args.size());
            return false;
        }
        if (call.name == "vram_transfer_in") {
            // Negative sizes count as zero, matching r_transfer_in, which stores no words for
            // them. A 64 by 4 transfer must carry exactly 256 words, because replay hands the
            // backend only a pointer and the backend relies on the size arguments.
            const long need = std::max(0, arg(call, 2)) * long(std::max(0, arg(call, 3)));
            if (long(call.words.size()) != need) {
                *error = fmt::format("line {}: transfer of {} words carries {}", number_of_line, need,
                                     call.words.size());
                return false;
            }
        }
        trace->calls.push_back(std::move(call));
    }
    return true;
}

// With holes on, about one word in eight becomes zero. Each word then takes two draws from the
// generator instead of one, so changing the flag shifts each later random value in the trace.
std::vector<u16> gl_trace_random_words(std::mt19937 &rng, int count, bool transparent_holes) {
    std::vector<u16> w(static_cast<std::size_t>(count));
    for (u16 &v : w) {
        v = u16(rng());
        if (transparent_holes && rng() % 8 == 0) v = 0;
    }
    return w;
}

// Textures of every depth with their palettes; the draw area covers the
// lower left of VRAM, away from the pages.
void gl_trace_add_textures(GlTrace &t, std::mt19937 &rng) {
    t.calls.push_back({"vram_transfer_in", {640, 0, 64, 256}, gl_trace_random_words(rng, 64 * 256, true)});
    t.calls.push_back({"vram_transfer_in", {704, 0, 64, 256}, gl_trace_random_words(rng, 64 * 256, false)});
    t.calls.push_back({"vram_transfer_in", {768, 0, 128, 256}, gl_trace_random_words(rng, 128 * 256, false)});
    t.calls.push_back({"vram_transfer_in", {0, 500, 256, 1}, gl_trace_random_words(rng, 256, true)});
    t.calls.push_back({"vram_transfer_in", {256, 500, 256, 1}, gl_trace_random_words(rng, 256, true)});
    t.calls.push_back({"set_draw_area", {0, 0, 639, 479}, {}});
}

double gl_trace_pick_page(std::mt19937 &rng) {
    const u16 pages[3] = {GL_TRACE_PAGE15, GL_TRACE_PAGE4, GL_TRACE_PAGE8};
    return double(pages[rng() % 3]);
}

// Unmodulated nearest sprites: plain, scaled with mirrored axes, under
// texture windows, over every depth and two palettes.
GlTrace gl_trace_sprites(u32 seed) {
    GlTrace t{"sprites", {}};
    std::mt19937 rng(seed);
    gl_trace_add_textures(t, rng);
    t.calls.push_back({"set_color_modulation", {128, 128, 128, 1}, {}});
    // Both ends are included: pick(-20, 600) takes the remainder by 621, giving 0 to 620, and adds
    // -20. The remainder is cast to int before the addition so that a negative lo stays signed.
    // Plain modulo also gives the same values with any standard library.
    auto pick = [&](int lo, int hi) { return double(lo + int(rng() % u32(hi - lo + 1))); };
    for (int i = 0; i < 240; ++i) {
        // The window changes every 40 sprites and alternates between none and random: it is 0 at i
        // = 0, 80 and 160, and a random 20-bit value at 40, 120 and 200.
        if (i % 40 == 0) t.calls.push_back({"set_texture_window", {i % 80 == 0 ? 0.0 : double(rng() & 0xFFFFF)}, {}});
        const double clut_x = (rng() & 1) ? 256 : 0;
        const double x = pick(-20, 600), y = pick(-20, 440), w = pick(1, 64), h = pick(1, 64);
        const double u = pick(0, 255), v = pick(0, 255);
        if (i % 3 == 2) {
            // Mirrored along either axis, one texel per pixel.
            const double ub = (rng() & 1) ? u - w : u + w, vb = (rng() & 1) ? v - h : v + h;
            t.calls.push_back({"draw_textured_rect_scaled", {x, y, w, h, u, v, ub, vb, clut_x, 500, gl_trace_pick_page(rng)}, {}});
        } else {
            t.calls.push_back({"draw_textured_rect", {x, y, w, h, u, v, clut_x, 500, gl_trace_pick_page(rng)}, {}});
        }
    }
    return t;
}

// Builds four setup calls followed by count random ones, since each switch case adds exactly one
// call. State changes are mixed with the draws and stay in force for the draws after them. The
// distribution's algorithm is left to the standard library, so one seed can give different traces
// on different toolchains.
GlTrace gl_trace_random(u32 seed, int count) {
    std::mt19937 rng(seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto colour15 = [&] { return double(pick(0, 0xFFFF)); };
    auto colour24 = [&] { return double(u32(pick(0, 0xFFFFFF))); };
    GlTrace trace{fmt::format("random-{}", seed), {}};
    // Arguments reach this helper in braced lists, whose elements are evaluated left to right.
    // That keeps the random draws inside a list in a fixed order; as ordinary function arguments
    // their order would be unspecified.
    auto add = [&](const char *name, std::vector<double> args, std::vector<u16> words = {}) {
        trace.calls.push_back({name, std::move(args), std::move(words)});
    };
    // A texture to sample: one 15-bit page, one 8-bit page and their CLUT.
    std::vector<u16> page(64 * 64);
    for (u16 &w : page) w = u16(pick(0, 0xFFFF));
    add("vram_transfer_in", {640, 0, 64, 64}, page);
    // A textured rectangle may start at u 63 and be 64 wide, reaching u 126. At 15 bits that is
    // column 766, which this second upload, columns 704 to 767, still covers.
    add("vram_transfer_in", {704, 0, 64, 64}, page);
    std::vector<u16> clut(256);
    for (u16 &w : clut) w = u16(pick(0, 0xFFFF));
    add("vram_transfer_in", {0, 480, 256, 1}, clut);
    add("set_draw_area", {0, 0, 639, 479});
    for (int i = 0; i < count; ++i) {
        // Positions run past the draw area's edges on all four sides, so clipping is exercised as
        // well as plain drawing.
        auto x = [&] { return double(pick(-16, 660)); };
        auto y = [&] { return double(pick(-16, 500)); };
        auto uv = [&] { return double(pick(0, 63)); };
        // Shifts bind tighter than the bitwise or. Picks of 1 and 3 give 10 | 128 | 96 = 234.
        const double tp = double(10 | pick(0, 2) << 7 | pick(0, 3) << 5);  // page x 640, depth 4/8/15
        switch (pick(0, 17)) {
            case 0: add("fill_rect", {double(pick(0, 600)), double(pick(0, 460)), double(pick(1, 64)),
                                      double(pick(1, 64)), colour15()}); break;
            case 1: add("draw_flat_triangle", {x(), y(), x(), y(), x(), y(), colour15()}); break;
            case 2: add("draw_gouraud_triangle", {x(), y(), colour24(), x(), y(), colour24(), x(), y(), colour24()}); break;
            case 3: add("draw_textured_triangle", {x(), y(), uv(), uv(), x(), y(), uv(), uv(), x(), y(), uv(), uv(), 0,
                                                   480, tp}); break;
            case 4: add("draw_shaded_textured_triangle", {x(), y(), uv(), uv(), colour24(), x(), y(), uv(), uv(),
                                                          colour24(), x(), y(), uv(), uv(), colour24(), 0, 480, tp,
                                                          double(pick(0, 1))}); break;
            case 5: add("draw_flat_rect", {x(), y(), double(pick(1, 80)), double(pick(1, 80)), colour15()}); break;
            case 6: add("draw_textured_rect", {x(), y(), double(pick(1, 64)), double(pick(1, 64)), uv(), uv(), 0, 480,
                                               tp}); break;
            case 7: add("draw_line", {x(), y(), x(), y(), colour15()}); break;
            case 8: add("draw_shaded_line", {x(), y(), colour24(), x(), y(), colour24()}); break;
            case 9: add("set_semi_transparency", {double(pick(0, 1)), double(pick(0, 3))}); break;
            case 10: add("set_color_modulation", {double(pick(0, 255)), double(pick(0, 255)), double(pick(0, 255)),
                                                  double(pick(0, 1))}); break;
            case 11: add("set_mask_bits", {double(pick(0, 1)), double(pick(0, 1))}); break;
            case 12: add("copy_rect", {double(pick(0, 600)), double(pick(0, 460)), double(pick(0, 600)),
                                       double(pick(0, 460)), double(pick(1, 40)), double(pick(1, 40))}); break;
            case 13: add("draw_textured_rect_scaled", {x(), y(), double(pick(1, 96)), double(pick(1, 96)), uv(), uv(),
                                                       uv(), uv(), 0, 480, tp}); break;
            case 14: add("set_texture_window", {double(pick(0, 0xFFFFF))}); break;
            case 15: add("set_draw_offset", {double(pick(-32, 32)), double(pick(-32, 32))}); break;
            case 16: add("vram_write", {double(pick(0, 1023)), double(pick(0, 511)), colour15()}); break;
            default: add("set_dither", {double(pick(0, 1))}); break;
        }
    }
    return trace;
}

// Returns a pointer to the one static recorder, so a second call redirects the first recording as
// well. The caller then uses the result in place of inner.
const GpuRenderBackend *gl_trace_recorder(const GpuRenderBackend *inner, GlTrace *out) {
    g_inner = inner;
    g_out = out;
    // The copy must come before the assignments, or it would overwrite the wrappers. Slots not
    // replaced below, such as the wide_ ones, keep pointing at the inner backend and run without
    // being recorded.
    g_recorder = *inner;
    g_recorder.init = r_init;
    g_recorder.set_texture_filter = r_set_texture_filter;
    g_recorder.set_semi_transparency = r_set_semi;
    g_recorder.set_mask_bits = r_set_mask;
    g_recorder.set_texture_window = r_set_tw;
    g_recorder.set_color_modulation = r_set_mod;
    g_recorder.set_precise_triangle = r_set_precise;
    g_recorder.set_perspective_triangle = r_set_persp;
    // Left null when the inner backend has no dither slot, so code that tests the slot sees the
    // same answer through the recorder.
    g_recorder.set_dither = inner->set_dither ? r_set_dither : nullptr;
    g_recorder.fill_rect = r_fill;
    g_recorder.copy_rect = r_copy;
    g_recorder.draw_flat_triangle = r_flat_tri;
    g_recorder.draw_gouraud_triangle = r_gouraud;
    g_recorder.draw_textured_triangle = r_tex_tri;
    g_recorder.draw_shaded_textured_triangle = r_shaded_tex_tri;
    g_recorder.draw_flat_rect = r_flat_rect;
    g_recorder.draw_textured_rect = r_tex_rect;
    g_recorder.draw_textured_rect_scaled = r_tex_rect_scaled;
    g_recorder.draw_line = r_line;
    g_recorder.draw_shaded_line = r_shaded_line;
    g_recorder.vram_write = r_vram_write;
    g_recorder.vram_transfer_in = r_transfer_in;
    g_recorder.set_draw_area = r_draw_area;
    g_recorder.set_draw_offset = r_draw_offset;
    g_recorder.set_depth_triangle = r_depth;
    return &g_recorder;
}

// Replay calls this for each mark entry when it is set. It lets a trace change state outside the
// backend at an exact point between two draws.
void (*g_gl_trace_mark)(int value) = nullptr;

// Expects known slot names with the argument counts listed in SLOTS; the parser checks this, while
// traces built in code must get it right themselves. The backend is initialised first, so a trace
// without an init entry also works. Returns the number of fills, copies and draws, leaving out
// state changes, VRAM writes, transfers and wide_ calls.
long gl_trace_replay(const GlTrace &trace, const GpuRenderBackend &b, u16 *vram) {
    b.init(vram);
    long primitives = 0;
    for (const GlTraceCall &c : trace.calls) {
        const std::string &n = c.name;
        // The fifth argument, used as the colour by several slots. It is fetched ahead of the name
        // tests, so the size check is needed for calls with fewer arguments.
        const u16 w4 = u16(c.args.size() > 4 ? arg(c, 4) : 0);
        if (n == "init") b.init(vram);
        else if (n == "set_texture_filter") b.set_texture_filter(arg(c, 0));
        else if (n == "set_semi_transparency") b.set_semi_transparency(arg(c, 0), arg(c, 1));
        else if (n == "set_mask_bits") b.set_mask_bits(arg(c, 0), arg(c, 1));
        else if (n == "set_texture_window") b.set_texture_window(u32(c.args[0]));
        else if (n == "set_color_modulation") b.set_color_modulation(arg(c, 0), arg(c, 1), arg(c, 2), arg(c, 3));
        else if (n == "set_precise_triangle") {
            // The precise, perspective, dither and depth slots may be null and are then skipped,
            // so one trace runs on backends with different features. The other slots are called
            // without a test and must be present.
            if (b.set_precise_triangle)
                b.set_precise_triangle(arg(c, 0), arg(c, 1), arg(c, 2), arg(c, 3), arg(c, 4), arg(c, 5), arg(c, 6));
        } else if (n == "set_perspective_triangle") {
            if (b.set_perspective_triangle) b.set_perspective_triangle(arg(c, 0), farg(c, 1), farg(c, 2), farg(c, 3));
        } else if (n == "set_dither") {
            if (b.set_dither) b.set_dither(arg(c, 0));
        } else if (n == "set_depth_triangle") {
            if (b.set_depth_triangle) b.set_depth_triangle(arg(c, 0), farg(c, 1), farg(c, 2), farg(c, 3));
        } else if (n == "set_draw_area") b.set_draw_area(arg(c, 0), arg(c, 1), arg(c, 2), arg(c, 3));
        else if (n == "set_draw_offset") b.set_draw_offset(arg(c, 0), arg(c, 1));
        else if (n == "vram_write") b.vram_write(arg(c, 0), arg(c, 1), u16(arg(c, 2)));
        else if (n == "vram_transfer_in") b.vram_transfer_in(arg(c, 0), arg(c, 1), arg(c, 2), arg(c, 3), c.words.data());
        else if (n == "mark") {
            if (g_gl_trace_mark) g_gl_trace_mark(arg(c, 0));
        } else if (n == "wide_configure") b.wide_configure(arg(c, 0), arg(c, 1));
        else if (n == "wide_set_view") b.wide_set_view(arg(c, 0), arg(c, 1), arg(c, 2), arg(c, 3));
        else if (n == "wide_set_target") b.wide_set_target(arg(c, 0));
        else if (n == "wide_disable_target") b.wide_disable_target();
        else if (n == "wide_clear") b.wide_clear(arg(c, 0), arg(c, 1), arg(c, 2), u16(arg(c, 3)));
        else if (n == "wide_clear_margins") b.wide_clear_margins(arg(c, 0), arg(c, 1), arg(c, 2), u16(arg(c, 3)), w4);
        else if (n == "wide_feedback_rect")
            b.wide_feedback_rect(arg(c, 0), arg(c, 1), arg(c, 2), arg(c, 3), arg(c, 4), arg(c, 5), arg(c, 6), arg(c, 7),
                                 arg(c, 8), arg(c, 9), arg(c, 10), arg(c, 11));
        else {
            ++primitives;
            if (n == "fill_rect") b.fill_rect(arg(c, 0), arg(c, 1), arg(c, 2), arg(c, 3), w4);
            else if (n == "copy_rect") b.copy_rect(arg(c, 0), arg(c, 1), arg(c, 2), arg(c, 3), arg(c, 4), arg(c, 5));
            else if (n == "draw_flat_triangle")
                b.draw_flat_triangle(arg(c, 0), arg(c, 1), arg(c, 2), arg(c, 3), arg(c, 4), arg(c, 5), u16(arg(c, 6)));
            else if (n == "draw_gouraud_triangle")
                b.draw_gouraud_triangle(arg(c, 0), arg(c, 1), u16(arg(c, 2)), arg(c, 3), arg(c, 4), u16(arg(c, 5)),
                                        arg(c, 6), arg(c, 7), u16(arg(c, 8)));
            else if (n == "draw_textured_triangle")
                b.draw_textured_triangle(arg(c, 0), arg(c, 1), arg(c, 2), arg(c, 3), arg(c, 4), arg(c, 5), arg(c, 6),
                                         arg(c, 7), arg(c, 8), arg(c, 9), arg(c, 10), arg(c, 11), u16(arg(c, 12)),
                                         u16(arg(c, 13)), u16(arg(c, 14)));
            else if (n == "draw_shaded_textured_triangle")
                b.draw_shaded_textured_triangle(arg(c, 0), arg(c, 1), arg(c, 2), arg(c, 3), u32(c.args[4]), arg(c, 5),
                                                arg(c, 6), arg(c, 7), arg(c, 8), u32(c.args[9]), arg(c, 10), arg(c, 11),
                                                arg(c, 12), arg(c, 13), u32(c.args[14]), u16(arg(c, 15)),
                                                u16(arg(c, 16)), u16(arg(c, 17)), arg(c, 18));
            else if (n == "draw_flat_rect") b.draw_flat_rect(arg(c, 0), arg(c, 1), arg(c, 2), arg(c, 3), w4);
            else if (n == "draw_textured_rect")
                b.draw_textured_rect(arg(c, 0), arg(c, 1), arg(c, 2), arg(c, 3), arg(c, 4), arg(c, 5), u16(arg(c, 6)),
                                     u16(arg(c, 7)), u16(arg(c, 8)));
            else if (n == "draw_textured_rect_scaled")
                b.draw_textured_rect_scaled(arg(c, 0), arg(c, 1), arg(c, 2), arg(c, 3), arg(c, 4), arg(c, 5), arg(c, 6),
                                            arg(c, 7), u16(arg(c, 8)), u16(arg(c, 9)), u16(arg(c, 10)));
            else if (n == "draw_line") b.draw_line(arg(c, 0), arg(c, 1), arg(c, 2), arg(c, 3), w4);
            else if (n == "draw_shaded_line")
                b.draw_shaded_line(arg(c, 0), arg(c, 1), u16(arg(c, 2)), arg(c, 3), arg(c, 4), u16(arg(c, 5)));
        }
    }
    return primitives;
}

// Compares two full VRAM images word by word. The count and bounding box cover each difference,
// while the sample list stops at max_samples. Both pointers must cover GL_VRAM_WORDS words.
GlVramDiff gl_vram_diff(const u16 *expected, const u16 *actual, int max_samples) {
    GlVramDiff d;
    // Starts one past the largest coordinates so that the first difference always lowers them.
    // With no difference they are reset to 0 at the end.
    d.x0 = 1024;
    d.y0 = 512;
    for (int i = 0; i < GL_VRAM_WORDS; ++i) {
        if (expected[i] == actual[i]) continue;
        // Rows are 1024 words long, so the low ten bits are x and the rest is y: index 5130 is x
        // 10, y 5.
        const int x = i & 1023, y = i >> 10;
        ++d.count;
        d.x0 = std::min(d.x0, x);
        d.y0 = std::min(d.y0, y);
        d.x1 = std::max(d.x1, x);
        d.y1 = std::max(d.y1, y);
        if (int(d.samples.size()) < max_samples) d.samples.push_back({x, y, expected[i], actual[i]});
    }
    if (d.count == 0) d.x0 = d.y0 = 0;
    return d;
}

// The software renderer at scale 1 is the reference whatever scale OpenGL uses, because the
// comparison is made on native-size VRAM. The replay goes ahead whether or not the context came
// up, so a caller needs gl_up to know what the numbers describe.
GlVramDiff gl_compare_trace(const GlTrace &trace, int scale, SDL_Window *window, bool *gl_up) {
    std::vector<u16> sw(GL_VRAM_WORDS, 0), gl(GL_VRAM_WORDS, 0), back(GL_VRAM_WORDS, 0);
    SW_BACKEND.set_scale(1);
    gl_trace_replay(trace, SW_BACKEND, sw.data());
    GL_BACKEND.set_scale(scale);
    const int up = gl_renderer_init_context(window);
    if (gl_up) *gl_up = up != 0;
    gl_trace_replay(trace, GL_BACKEND, gl.data());
    // The OpenGL picture is fetched through a transfer into its own buffer, not taken from the gl
    // array given to init. It has to happen before the shutdown below.
    GL_BACKEND.vram_transfer_out(0, 0, 1024, 512, back.data());
    gl_renderer_shutdown();
    return gl_vram_diff(sw.data(), back.data());
}

namespace {

// A dumped pixel as 15-bit colour: both renderers expand 5-bit channels, a
// little apart in their rounding.
u16 dumped_colour(u32 argb) {
    return u16(((argb >> 19) & 31) | (((argb >> 11) & 31) << 5) | (((argb >> 3) & 31) << 10));
}

}  // namespace

// Allocates the largest possible dump, then cuts it to the pixel count the backend returns. A zero
// or negative count gives an empty vector, and a size the backend does not fill in stays 0. Either
// size pointer may be null.
std::vector<u32> gl_wide_dump(const GpuRenderBackend &backend, int base, int *width, int *height) {
    std::vector<u32> out(std::size_t(GL_WIDE_DUMP_MAX), 0);
    int w = 0, h = 0;
    const int n = backend.wide_dump_full(out.data(), GL_WIDE_DUMP_MAX, &w, &h, base);
    out.resize(std::size_t(std::max(n, 0)));
    if (width) *width = w;
    if (height) *height = h;
    return out;
}

GlWideDiff gl_wide_diff(const std::vector<u32> &expected, const std::vector<u32> &actual, int width) {
    GlWideDiff d;
    d.expected_pixels = long(expected.size());
    d.actual_pixels = long(actual.size());
    // A count of -1 means the dumps cannot be compared, as opposed to 0 for equal. The width test
    // also catches two empty dumps of width 0, which would otherwise pass as a match.
    if (expected.size() != actual.size() || width <= 0) {
        d.count = -1;
        return d;
    }
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const u16 e = dumped_colour(expected[i]), a = dumped_colour(actual[i]);
        if (e == a) continue;
        const int x = int(i % std::size_t(width)), y = int(i / std::size_t(width));
        // The first difference sets all four box edges, so this must run before the count goes up.
        if (d.count == 0) d.x0 = d.x1 = x, d.y0 = d.y1 = y;
        ++d.count;
        d.x0 = std::min(d.x0, x), d.y0 = std::min(d.y0, y);
        d.x1 = std::max(d.x1, x), d.y1 = std::max(d.y1, y);
        if (d.samples.size() < 8) d.samples.push_back({x, y, e, a});
    }
    return d;
}

// Here the software renderer runs at the same scale as OpenGL, since the wide dumps are compared
// pixel by pixel and need equal sizes. VRAM contents are not compared. The row width comes from
// the software dump alone; a dump of another length from OpenGL shows up as a count of -1.
GlWideDiff gl_compare_wide_trace(const GlTrace &trace, int scale, SDL_Window *window, int base, bool *gl_up,
                                 std::vector<u32> *gl_dump) {
    std::vector<u16> sw(GL_VRAM_WORDS, 0), gl(GL_VRAM_WORDS, 0);
    SW_BACKEND.set_scale(scale);
    gl_trace_replay(trace, SW_BACKEND, sw.data());
    int width = 0;
    const std::vector<u32> expected = gl_wide_dump(SW_BACKEND, base, &width, nullptr);
    // The software backend is global, so its wide mode and scale are put back once the dump has
    // been copied out.
    SW_BACKEND.wide_configure(0, 0);
    SW_BACKEND.set_scale(1);
    GL_BACKEND.set_scale(scale);
    const int up = gl_renderer_init_context(window);
    if (gl_up) *gl_up = up != 0;
    gl_trace_replay(trace, GL_BACKEND, gl.data());
    const std::vector<u32> actual = gl_wide_dump(GL_BACKEND, base, nullptr, nullptr);
    gl_renderer_shutdown();
    if (gl_dump) *gl_dump = actual;
    return gl_wide_diff(expected, actual, width);
}

// One difference in a trace named sprites reads "gl conformance: trace=sprites scale=2 differing=1
// box=(10,5)-(10,5) [10,5 sw=7fff gl=7ffe]". With none, the line ends after the count.
std::string gl_conformance_line(const std::string &trace, int scale, const GlVramDiff &d) {
    std::string line = fmt::format("gl conformance: trace={} scale={} differing={}", trace, scale, d.count);
    if (d.count > 0) {
        line += fmt::format(" box=({},{})-({},{})", d.x0, d.y0, d.x1, d.y1);
        for (const GlVramSample &s : d.samples)
            line += fmt::format(" [{},{} sw={:04x} gl={:04x}]", s.x, s.y, s.expected, s.actual);
    }
    return line;
}

// A file that cannot be opened gives an empty string, for which gl_conformance_ceiling then finds
// no entry.
std::string gl_read_ceilings(const char *path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each line holds a trace name, a scale and a ceiling, as in "sprites 2 40". The first line
// matching both name and scale wins, and lines that do not parse are passed over. Returns -1 if
// nothing matches, which keeps "not listed" apart from a ceiling of 0.
long gl_conformance_ceiling(const std::string &ceilings_text, const std::string &trace, int scale) {
    std::istringstream in(ceilings_text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::string name;
        int s = 0;
        long ceiling = -1;
        if (words >> name >> s >> ceiling && name == trace && s == scale) return ceiling;
    }
    return -1;
}

namespace {
// Links the two hooks set by gl_trace_wide_arm_backdrop. It sits at namespace scope because a
// lambda used as a plain function pointer cannot capture anything.
int g_backdrop = 0;
}  // namespace

// ---- Widescreen traces

// Flat rectangles and clears into the margins, a feedback rectangle from
// another display buffer and a stretched backdrop: exact in both renderers.
GlTrace gl_trace_wide_rects() {
    GlTrace t{"wide-rects", {}};
    auto add = [&](const char *name, std::vector<double> args) { t.calls.push_back({name, std::move(args), {}}); };
    add("set_draw_area", {0, 0, 1023, 511});
    // 424 is 320 plus 52 on either side, so shapes with negative x or reaching past 320 land in
    // the margins.
    add("wide_configure", {424, 52});
    add("fill_rect", {320, 0, 320, 512, 0x0842});
    add("wide_clear", {320, 0, 512, 0x0842});
    add("wide_set_target", {320});
    // In VRAM this covers columns 250 to 309, which belong to the other buffer. The fill of
    // columns 0 to 319 that follows replaces them there, so the order of the two buffers' setup
    // matters.
    add("draw_flat_rect", {250, 20, 60, 200, 0x01F0});
    add("fill_rect", {0, 0, 320, 512, 0x0421});
    add("wide_clear", {0, 0, 512, 0x0421});
    add("wide_set_target", {0});
    add("draw_flat_rect", {-40, 20, 80, 30, 0x001F});
    add("draw_flat_rect", {300, 60, 60, 40, 0x03E0});
    add("set_semi_transparency", {1, 1});
    add("draw_flat_rect", {-30, 40, 50, 30, 0x7C00});
    // Blending is switched off again so that the later rectangles are drawn opaque.
    add("set_semi_transparency", {0, 0});
    add("wide_clear_margins", {0, 400, 30, 0x7FFF, 2});
    add("wide_feedback_rect", {320, 270, 30, -45, 120, 40, 50, 128, 128, 128, 1, -1});
    // The marks enclose a single rectangle, the backdrop. They have an effect only if
    // gl_trace_wide_arm_backdrop ran before the replay. The closing mark of 0 matters because the
    // flag outlives the trace.
    add("mark", {1});
    add("draw_flat_rect", {0, 300, 280, 40, 0x5294});
    add("mark", {0});
    return t;
}

// Triangles, flat and textured, into the margins, with rectangles between.
GlTrace gl_trace_wide_native() {
    GlTrace t{"wide-native", {}};
    // A fixed seed, so the texture is the same on every run.
    std::mt19937 rng(105);
    // A 15-bit page only: palettes would sit in the displayed rows.
    t.calls.push_back({"vram_transfer_in", {640, 0, 64, 256}, gl_trace_random_words(rng, 64 * 256, true)});
    auto add = [&](const char *name, std::vector<double> args) { t.calls.push_back({name, std::move(args), {}}); };
    add("set_draw_area", {0, 0, 1023, 511});
    add("set_color_modulation", {128, 128, 128, 1});
    add("wide_configure", {424, 52});
    // The same colour goes to VRAM and to the wide picture, giving both a known background before
    // anything is drawn.
    add("fill_rect", {0, 0, 320, 480, 0x0421});
    add("wide_clear", {0, 0, 480, 0x0421});
    add("wide_set_target", {0});
    add("draw_flat_triangle", {-50, 100, 30, 120, -20, 200, 0x7C00});
    add("draw_gouraud_triangle", {330, 10, 0x001F, 370, 40, 0x03E0, 300, 90, 0x7C00});
    add("draw_flat_rect", {-40, 220, 60, 20, 0x03FF});
    add("draw_textured_triangle",
        {-48, 250, 0, 0, 20, 250, 60, 0, -48, 330, 0, 70, 0, 500, double(GL_TRACE_PAGE15)});
    add("draw_textured_triangle",
        {300, 300, 10, 10, 370, 310, 90, 20, 320, 380, 30, 90, 0, 500, double(GL_TRACE_PAGE15)});
    add("draw_textured_rect", {330, 400, 30, 30, 16, 16, 0, 500, double(GL_TRACE_PAGE15)});
    add("draw_line", {-50, 450, 20, 470, 0x7FFF});
    return t;
}

// Call before replaying a trace with marks. A mark entry then stores its value in g_backdrop, and
// the renderer reads it back through the service hook while drawing. Both hooks stay installed
// afterwards and affect later replays too.
void gl_trace_wide_arm_backdrop() {
    g_gl_trace_mark = [](int value) { g_backdrop = value; };
    g_gpu_services.psx_ws_prim_in_backdrop = [] { return g_backdrop; };
}
