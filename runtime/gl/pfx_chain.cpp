// The "pfx 1" preset parser, the shader loaders and the built-in presets.
#include "pfx_chain.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bounded_file.h"
#include "plat_path.h"

namespace {

// ---- Built-in shaders (fragment bodies after the pipeline's prologue)

const char *const FXAA_FS = R"(
float fx_luma(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }
vec3 fx_at(vec2 uv) { return textureLod(u_tex, uv, 0.0).rgb; }
float fx_l(vec2 uv) { return fx_luma(fx_at(uv)); }
void main() {
    vec2 uv = v_uv;
    vec3 cM = fx_at(uv);
    float lM = fx_luma(cM);
    float lN = fx_l(uv + vec2(0.0, u_rcp.y));
    float lS = fx_l(uv - vec2(0.0, u_rcp.y));
    float lE = fx_l(uv + vec2(u_rcp.x, 0.0));
    float lW = fx_l(uv - vec2(u_rcp.x, 0.0));
    float lMax = max(lM, max(max(lN, lS), max(lE, lW)));
    float lMin = min(lM, min(min(lN, lS), min(lE, lW)));
    float range = lMax - lMin;
    bool hq = u_quality > 0.5;
    if (range < max(hq ? 0.0417 : 0.0625, 0.125 * lMax)) { o = vec4(cM, 1.0); return; }
    float lNW = fx_l(uv + vec2(-u_rcp.x, u_rcp.y));
    float lNE = fx_l(uv + vec2(u_rcp.x, u_rcp.y));
    float lSW = fx_l(uv + vec2(-u_rcp.x, -u_rcp.y));
    float lSE = fx_l(uv + vec2(u_rcp.x, -u_rcp.y));
    float edge_h = abs(lNW + lSW - 2.0 * lW) + 2.0 * abs(lN + lS - 2.0 * lM) + abs(lNE + lSE - 2.0 * lE);
    float edge_v = abs(lNW + lNE - 2.0 * lN) + 2.0 * abs(lW + lE - 2.0 * lM) + abs(lSW + lSE - 2.0 * lS);
    bool horizontal = edge_h >= edge_v;
    float l1 = horizontal ? lS : lW;
    float l2 = horizontal ? lN : lE;
    float g1 = l1 - lM;
    float g2 = l2 - lM;
    bool side1 = abs(g1) >= abs(g2);
    float grad = 0.25 * max(abs(g1), abs(g2));
    float step_len = horizontal ? u_rcp.y : u_rcp.x;
    float avg;
    if (side1) { step_len = -step_len; avg = 0.5 * (l1 + lM); } else { avg = 0.5 * (l2 + lM); }
    vec2 cur = uv;
    if (horizontal) cur.y += step_len * 0.5; else cur.x += step_len * 0.5;
    vec2 along = horizontal ? vec2(u_rcp.x, 0.0) : vec2(0.0, u_rcp.y);
    vec2 p1 = cur - along;
    vec2 p2 = cur + along;
    float e1 = fx_l(p1) - avg;
    float e2 = fx_l(p2) - avg;
    bool done1 = abs(e1) >= grad;
    bool done2 = abs(e2) >= grad;
    int steps = hq ? 11 : 7;
    for (int i = 1; i <= steps && !(done1 && done2); ++i) {
        float m = i == 1 ? 1.0 : (i <= 4 ? 1.5 : (i <= 7 ? 2.0 : 4.0));
        if (!done1) { p1 -= along * m; e1 = fx_l(p1) - avg; done1 = abs(e1) >= grad; }
        if (!done2) { p2 += along * m; e2 = fx_l(p2) - avg; done2 = abs(e2) >= grad; }
    }
    float d1 = horizontal ? uv.x - p1.x : uv.y - p1.y;
    float d2 = horizontal ? p2.x - uv.x : p2.y - uv.y;
    bool near1 = d1 < d2;
    float near_d = min(d1, d2);
    float edge_len = d1 + d2;
    bool centre_smaller = lM < avg;
    bool opposite = ((near1 ? e1 : e2) < 0.0) != centre_smaller;
    float edge_off = opposite ? 0.5 - near_d / edge_len : 0.0;
    float mean = (2.0 * (lN + lS + lE + lW) + lNW + lNE + lSW + lSE) / 12.0;
    float s = clamp(abs(mean - lM) / range, 0.0, 1.0);
    s = (3.0 - 2.0 * s) * s * s;
    float sub_off = s * s * 0.75;
    float off = max(edge_off, sub_off);
    vec2 at = uv;
    if (horizontal) at.y += off * step_len; else at.x += off * step_len;
    o = vec4(fx_at(at), 1.0);
}
)";

const char *const BLOOM_BRIGHT_FS = R"(
void main() {
    vec2 q = 0.25 * u_rcp;
    float m = 0.25 * (texture(u_mask, v_uv + vec2(-q.x, -q.y)).r + texture(u_mask, v_uv + vec2(q.x, -q.y)).r +
                      texture(u_mask, v_uv + vec2(-q.x, q.y)).r + texture(u_mask, v_uv + vec2(q.x, q.y)).r);
    vec3 c = texture(u_tex, v_uv).rgb * m;
    float l = max(c.r, max(c.g, c.b));
    const float k = 0.15;
    float s = clamp(l - u_thr + k, 0.0, 2.0 * k);
    s = s * s / (4.0 * k + 0.00001);
    float w = max(s, l - u_thr) / max(l, 0.0001);
    o = vec4(c * w, 1.0);
}
)";

// One direction of a separable blur in five fetches. The offsets fall between texels, so with
// linear filtering each outer fetch mixes two neighbours. The weights add up to 1 (0.2270 + 2 x
// 0.3162 + 2 x 0.0703), which keeps the overall brightness; a changed weight must keep that sum.
const char *const BLUR_FS = R"(
void main() {
    vec2 d = u_dir * u_rcp;
    vec3 c = texture(u_tex, v_uv).rgb * 0.2270270;
    c += (texture(u_tex, v_uv + d * 1.3846154).rgb + texture(u_tex, v_uv - d * 1.3846154).rgb) * 0.3162162;
    c += (texture(u_tex, v_uv + d * 3.2307692).rgb + texture(u_tex, v_uv - d * 3.2307692).rgb) * 0.0702703;
    o = vec4(c, 1.0);
}
)";

// Reads the mask by whole window pixel less u_org, unfiltered, so glow stops exactly at the mask's
// edge. Discarded pixels leave the target as it was, and the clamp brings the half-float blur
// result back into 0..1.
const char *const BLOOM_COMPOSITE_FS = R"(
void main() {
    if (texelFetch(u_mask, ivec2(gl_FragCoord.xy) - u_org, 0).r < 0.5) discard;
    o = vec4(clamp(texture(u_bloom, v_uv).rgb * u_strength, 0.0, 1.0), 0.0);
}
)";

// Both pointers refer to string literals, so neither is ever freed; a chain gets its own copy of
// the text.
struct BuiltinShader {
    const char *name;
    const char *text;
};

// The names are what a preset writes after "builtin:". The built-in presets below use them too, so
// a renamed row must be renamed there as well.
const BuiltinShader k_shaders[] = {
    {"fxaa", FXAA_FS},
    {"bloom_bright", BLOOM_BRIGHT_FS},
    {"blur", BLUR_FS},
    {"bloom_composite", BLOOM_COMPOSITE_FS},
};

// Uses malloc because a chain releases its shaders with std::free. Null when memory runs out.
char *copy_text(const char *text) {
    const std::size_t n = std::strlen(text);
    char *out = static_cast<char *>(std::malloc(n + 1));
    if (out) std::memcpy(out, text, n + 1);
    return out;
}

// Does nothing without a buffer, so callers can pass a null err. A long message is cut to fit and
// still terminated.
void put(char *err, std::size_t err_size, const char *format, ...) {
    if (!err || err_size == 0) return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(err, err_size, format, args);
    va_end(args);
}

// ---- Lexing

bool word_end(char c) { return c == 0 || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '#'; }

// One line's words; `at` walks the line and stops at its useful end.
struct LineReader {
    // Must point into NUL-terminated text. Newline and '#' end the words, so a reader made at the
    // start of a line cannot run into the next one.
    const char *at;

    // Copies the next word (cut to max_len characters); false when none is left.
    bool next(char *out, int max_len) {
        while (*at == ' ' || *at == '\t') ++at;
        // After the blanks this can only be the end of the line, of the text, or a comment. `at`
        // stays put, so further calls return false too.
        if (word_end(*at)) return false;
        int n = 0;
        // Walks over the whole word even once `out` is full; otherwise the cut tail would come
        // back as the next word.
        for (; !word_end(*at); ++at)
            if (n < max_len) out[n++] = *at;
        // `out` therefore needs max_len + 1 bytes.
        out[n] = 0;
        return true;
    }

    // The next word whole, for the words that name files.
    bool next_whole(std::string &out) {
        while (*at == ' ' || *at == '\t') ++at;
        if (word_end(*at)) return false;
        const char *start = at;
        while (!word_end(*at)) ++at;
        // Nothing is cut here: a shortened path would name a different file.
        out.assign(start, std::size_t(at - start));
        return true;
    }
};

// Buffers are WORD + 1 = 32 bytes, the size of the name and sampler fields in the chain, so a word
// that was read fits them without a second cut.
constexpr int WORD = 31;
// For the version and the two-choice values. The longest accepted value has 7 characters, so a
// word cut to 15 cannot turn into a match.
constexpr int SHORT_WORD = 15;

// Copies at most dst_size - 1 characters and always terminates; dst_size must be at least 1. A
// null src gives an empty string.
void cut_copy(char *dst, std::size_t dst_size, const char *src) {
    std::size_t n = 0;
    for (; src && src[n] && n + 1 < dst_size; ++n) dst[n] = src[n];
    dst[n] = 0;
}

// Accepts a word only if strtof uses it to its end: "0.5" passes, "0.5x" and "x" do not. *out is
// written on success only.
bool whole_number(const char *word, float *out) {
    char *end = nullptr;
    const float v = std::strtof(word, &end);
    if (end == word || *end != 0) return false;
    *out = v;
    return true;
}

// Frees the counted passes and clears the flags, but keeps the chain's name.
void empty_chain(PfxChain *chain) {
    pfx_chain_free(chain);
    chain->uses_mask = chain->uses_depth = 0;
}

// A path inside the preset's folder: relative, without ".." parts or a drive.
bool confined_path(const char *arg) {
    // Either slash counts as a root, whatever the platform.
    if (arg[0] == '/' || arg[0] == '\\') return false;
    // A colon anywhere is refused, which covers "C:x" as well as "C:/x".
    if (std::strchr(arg, ':')) return false;
    const char *part = arg;
    // Checks the path part by part, split at either slash.
    while (true) {
        const char *end = part;
        while (*end && *end != '/' && *end != '\\') ++end;
        // Only a part that is exactly ".." is refused: "fx/../a" fails here, while "fx/a..b" and
        // "..a" pass.
        if (end - part == 2 && part[0] == '.' && part[1] == '.') return false;
        if (!*end) return true;
        part = end + 1;
    }
}

}  // namespace

// The presets are plain text run through the same parser as files. The header's extern
// declarations give these constants external linkage, which a namespace-scope const would not have
// by itself.
const char *const FXAA_PFX =
    "pfx 1\n"
    "pass fxaa\n"
    "shader builtin:fxaa\n"
    "input u_tex source\n"
    "uniform u_quality 0\n";

// Differs from the preset above in u_quality alone. Over 0.5 the shader reacts to weaker contrast
// (0.0417 instead of 0.0625) and follows an edge for up to 11 steps instead of 7.
const char *const FXAA_HQ_PFX =
    "pfx 1\n"
    "pass fxaa\n"
    "shader builtin:fxaa\n"
    "input u_tex source\n"
    "uniform u_quality 1\n";

// Eight passes whose order matters, since "previous" means the pass just above: bright feeds h1,
// each blur feeds the next, and v3 feeds the composite. The u_dir lengths 1, 2 and 3 widen the
// blur on each round without more fetches. Only the composite may blend, being the last pass.
const char *const BLOOM_PFX =
    "pfx 1\n"
    "# Glow from 3D and additive primitives only: every pass reads the mask.\n"
    "# Generated frames of smooth motion reuse the real frame's bright and blur\n"
    "# passes and run only the masked composite. Nothing copies the full-size\n"
    "# image: the bright pass reads the picture already scaled down and the\n"
    "# composite blends onto the window.\n"
    "pass bright\n"
    "shader builtin:bloom_bright\n"
    "input u_tex source_down\n"
    "input u_mask mask\n"
    "scale 0.25\nformat rgba16f\ngenerated reuse\n"
    "uniform u_thr 0.55\n"
    "pass h1\nshader builtin:blur\ninput u_tex previous\nscale 0.25\nformat rgba16f\ngenerated reuse\n"
    "uniform u_dir 1 0\n"
    "pass v1\nshader builtin:blur\ninput u_tex previous\nscale 0.25\nformat rgba16f\ngenerated reuse\n"
    "uniform u_dir 0 1\n"
    "pass h2\nshader builtin:blur\ninput u_tex previous\nscale 0.25\nformat rgba16f\ngenerated reuse\n"
    "uniform u_dir 2 0\n"
    "pass v2\nshader builtin:blur\ninput u_tex previous\nscale 0.25\nformat rgba16f\ngenerated reuse\n"
    "uniform u_dir 0 2\n"
    "pass h3\nshader builtin:blur\ninput u_tex previous\nscale 0.25\nformat rgba16f\ngenerated reuse\n"
    "uniform u_dir 3 0\n"
    "pass v3\nshader builtin:blur\ninput u_tex previous\nscale 0.25\nformat rgba16f\ngenerated reuse\n"
    "uniform u_dir 0 3\n"
    "pass composite\n"
    "shader builtin:bloom_composite\n"
    "input u_bloom previous\n"
    "input u_mask mask\n"
    "scale 1\nformat rgba8\ngenerated run\n"
    "uniform u_strength 1.0\n"
    "blend screen\n";

int pfx_fail(char *err, std::size_t err_size, int line, const char *format, ...) {
    char scratch[200];
    va_list args;
    va_start(args, format);
    std::vsnprintf(scratch, sizeof scratch, format, args);
    va_end(args);
    put(err, err_size, "line %d: %s", line, scratch);
    return 0;
}

// Exact, case-sensitive match. The result is static text that the caller must not free; null when
// the name is null or not in the table.
const char *pfx_builtin_shader(const char *name) {
    if (!name) return nullptr;
    for (const BuiltinShader &s : k_shaders)
        if (std::strcmp(s.name, name) == 0) return s.text;
    return nullptr;
}

// The folder goes unused; the parameter is there so the function fits PfxShaderLoader.
// pfx_chain_parse falls back to this loader when it is given none.
char *pfx_builtin_only(const char *arg, const char *, char *err, std::size_t err_size) {
    static constexpr char prefix[] = "builtin:";
    // sizeof counts the terminating NUL, so the compared length is 8 and arg + 8 is the bare name.
    if (std::strncmp(arg, prefix, sizeof prefix - 1) != 0) {
        put(err, err_size, "built-in presets take built-in shaders only: '%s'", arg);
        return nullptr;
    }
    const char *text = pfx_builtin_shader(arg + sizeof prefix - 1);
    if (!text) {
        put(err, err_size, "unknown built-in shader '%s'", arg + sizeof prefix - 1);
        return nullptr;
    }
    // A copy, because the chain frees every shader it holds and the table's text is a literal.
    char *out = copy_text(text);
    if (!out) put(err, err_size, "out of memory");
    return out;
}

char *pfx_file_loader(const char *arg, const char *folder, char *err, std::size_t err_size) {
    // Has to come before confined_path, which would refuse the colon in "builtin:".
    if (std::strncmp(arg, "builtin:", 8) == 0) return pfx_builtin_only(arg, folder, err, err_size);
    // Presets are shared between users: a shader line may only name a file
    // beside the preset, never one elsewhere on the machine.
    if (!confined_path(arg)) {
        put(err, err_size, "shader '%s' must be a relative path inside the preset's folder", arg);
        return nullptr;
    }
    // With no folder the path is used as it stands, relative to the working directory.
    const std::string path = folder && *folder ? std::string(folder) + "/" + arg : std::string(arg);
    // An empty string from plat_path_problem means the path is fine.
    if (const std::string problem = plat_path_problem(path); !problem.empty()) {
        put(err, err_size, "shader path %s: '%s'", problem.c_str(), arg);
        return nullptr;
    }
    return pfx_read_file(path.c_str(), err, err_size);
}

// Only a regular file is read: a pipe, a device or a folder is refused at
// once, so a preset can never stall the frame that loads it.
char *pfx_read_file(const char *path, char *err, std::size_t err_size) {
    std::string bytes, reason;
    switch (psx::read_bounded_file(path, std::size_t(PFX_MAX_FILE_BYTES), bytes, &reason)) {
        case psx::FileRead::ok: break;
        case psx::FileRead::missing: put(err, err_size, "cannot open '%s'", path); return nullptr;
        // All reasons of the form "is ..." read on from the file's name. "is larger than" begins
        // with "is " too, so it must be tested first to get its shorter message. Other reasons go
        // in brackets.
        case psx::FileRead::refused:
            if (reason.rfind("is larger than", 0) == 0)
                put(err, err_size, "'%s' too large", path);
            else if (reason.rfind("is ", 0) == 0)
                put(err, err_size, "'%s' %s", path, reason.c_str());
            else
                put(err, err_size, "cannot open '%s' (%s)", path, reason.c_str());
            return nullptr;
    }
    // One byte more than the file, for the terminator the parser stops at. An empty file gives an
    // empty string, not null.
    char *text = static_cast<char *>(std::malloc(bytes.size() + 1));
    if (!text) {
        put(err, err_size, "out of memory");
        return nullptr;
    }
    std::memcpy(text, bytes.data(), bytes.size());
    text[bytes.size()] = 0;
    return text;
}

// Frees the shaders, not the chain itself. pass_count drops to 0, so a second call does nothing.
// The count and pointers must be valid on entry, as they are after a parse, successful or not, or
// a memset to zero.
void pfx_chain_free(PfxChain *chain) {
    if (!chain) return;
    for (int i = 0; i < chain->pass_count && i < PFX_MAX_PASSES; ++i) {
        std::free(chain->passes[i].shader);
        chain->passes[i].shader = nullptr;
    }
    chain->pass_count = 0;
}

// Changes each uniform of that name in all passes and adds none. On the bloom chain, setting
// "u_dir" touches the six blur passes and returns 6; a name no pass has returns 0.
int pfx_chain_set_uniform(PfxChain *chain, const char *name, int count, const float *values) {
    if (!chain || !name) return 0;
    if (count > 4) count = 4;
    int changed = 0;
    for (int p = 0; p < chain->pass_count; ++p) {
        PfxPass &pass = chain->passes[p];
        for (int u = 0; u < pass.uniform_count; ++u) {
            PfxUniform &uniform = pass.uniforms[u];
            if (std::strcmp(uniform.name, name) != 0) continue;
            // A count below 1 leaves the uniform as it is.
            if (count < 1 || !values) continue;
            uniform.count = count;
            // Components past the count become 0 so that no old value stays behind: two values 1
            // and 2 give 1, 2, 0, 0.
            for (int k = 0; k < 4; ++k) uniform.values[k] = k < count ? values[k] : 0.0f;
            ++changed;
        }
    }
    return changed;
}

namespace {

// Works line by line, and each directive applies to the pass opened last. The chain must arrive
// zeroed and the loader non-null. On failure it returns with the chain half filled, and
// pfx_chain_parse cleans up.
int parse_body(const char *text, PfxShaderLoader loader, const char *folder, PfxChain *chain, char *err,
               std::size_t err_size) {
    int line = 0;
    bool header = false;
    // Null text is treated as empty and ends in the "empty preset" error.
    const char *at = text ? text : "";
    char word[WORD + 1], arg[WORD + 1];
    std::string shader_arg;
    while (*at) {
        // Counted before anything is skipped, so blank and comment lines keep the numbers in
        // messages true to the file.
        ++line;
        const char *line_end = at;
        while (*line_end && *line_end != '\n') ++line_end;
        LineReader r{at};
        // Moved on before the line is parsed, so every `continue` below goes to the next line.
        // Without a final newline it rests on the NUL and the loop ends.
        at = *line_end ? line_end + 1 : line_end;
        if (!r.next(word, WORD)) continue;

        // The first line with any words must be the header; blank and comment lines may come
        // before it.
        if (!header) {
            char version[SHORT_WORD + 1];
            if (std::strcmp(word, "pfx") != 0 || !r.next(version, SHORT_WORD) || std::strcmp(version, "1") != 0)
                return pfx_fail(err, err_size, line, "expected 'pfx 1' first");
            header = true;
            continue;
        }

        // Checked before the pass test below, so a misspelt word is reported as unknown even
        // outside a pass. The last branch relies on this list: whatever reaches it is one of the
        // four two-choice directives. A new directive needs an entry here and a branch of its own.
        static const char *const known[] = {"pass",   "shader", "input",     "uniform", "scale",
                                            "format", "filter", "generated", "blend"};
        bool is_known = false;
        for (const char *k : known) is_known = is_known || std::strcmp(word, k) == 0;
        if (!is_known) return pfx_fail(err, err_size, line, "unknown directive '%s'", word);

        if (std::strcmp(word, "pass") == 0) {
            // Must precede the increment below, which would otherwise index past the passes array.
            if (chain->pass_count >= PFX_MAX_PASSES)
                return pfx_fail(err, err_size, line, "more than %d passes", PFX_MAX_PASSES);
            if (!r.next(arg, WORD)) return pfx_fail(err, err_size, line, "pass needs a name");
            // Names have to be unique for an input to find its pass by name. They are compared
            // after the cut to 31 characters, so longer names that differ only later count as
            // duplicates.
            for (int i = 0; i < chain->pass_count; ++i)
                if (std::strcmp(chain->passes[i].name, arg) == 0)
                    return pfx_fail(err, err_size, line, "duplicate pass '%s'", arg);
            PfxPass &pass = chain->passes[chain->pass_count++];
            // Zero is the default for the rest: rgba8, linear, run, replace, no shader, no inputs.
            // Only scale needs a value of its own.
            std::memset(&pass, 0, sizeof pass);
            cut_copy(pass.name, sizeof pass.name, arg);
            pass.scale = 1.0f;
            continue;
        }
        // Also keeps index below from becoming -1.
        if (chain->pass_count == 0) return pfx_fail(err, err_size, line, "'%s' outside a pass", word);
        const int index = chain->pass_count - 1;
        PfxPass &pass = chain->passes[index];

        if (std::strcmp(word, "shader") == 0) {
            // A second shader line replaces the first. The pointer is cleared at once because the
            // next lines may fail, and the cleanup would then free the old text again.
            std::free(pass.shader);
            pass.shader = nullptr;
            if (!r.next_whole(shader_arg)) return pfx_fail(err, err_size, line, "shader needs an argument");
            char loader_err[160] = "";
            // The pass owns the returned text from here on.
            pass.shader = loader(shader_arg.c_str(), folder, loader_err, sizeof loader_err);
            // Passed through "%s" because the loader's message can quote a file name with percent
            // signs in it.
            if (!pass.shader) return pfx_fail(err, err_size, line, "%s", loader_err);
        } else if (std::strcmp(word, "input") == 0) {
            char sampler[WORD + 1], source[WORD + 1];
            if (!r.next(sampler, WORD) || !r.next(source, WORD))
                return pfx_fail(err, err_size, line, "input <sampler> <source>");
            if (pass.input_count >= PFX_MAX_INPUTS)
                return pfx_fail(err, err_size, line, "more than %d inputs", PFX_MAX_INPUTS);
            int code = 0;
            bool found = true;
            // The fixed words are tried before pass names, so a pass called "mask" cannot be read
            // by name, only as "previous" by the pass after it.
            if (std::strcmp(source, "source") == 0) code = PFX_SRC_SOURCE;
            else if (std::strcmp(source, "mask") == 0) code = PFX_SRC_MASK;
            else if (std::strcmp(source, "source_down") == 0) code = PFX_SRC_SOURCE_DOWN;
            else if (std::strcmp(source, "depth") == 0) code = PFX_SRC_DEPTH;
            else if (std::strcmp(source, "history") == 0) code = PFX_SRC_HISTORY;
            else if (std::strcmp(source, "previous") == 0) {
                if (index == 0) return pfx_fail(err, err_size, line, "the first pass has no previous");
                code = index - 1;
            } else {
                found = false;
                // Looks at earlier passes only. A pass cannot read itself or a later one, so
                // running the chain in order has every input ready.
                for (int i = 0; i < index && !found; ++i)
                    if (std::strcmp(chain->passes[i].name, source) == 0) {
                        code = i;
                        found = true;
                    }
            }
            if (!found)
                return pfx_fail(err, err_size, line,
                                "unknown input '%s' (source, mask, depth, history, previous or an earlier pass)",
                                source);
            // Gathered over the whole chain: one pass that reads the mask or the depth is enough
            // to set the flag.
            if (code == PFX_SRC_MASK) chain->uses_mask = 1;
            if (code == PFX_SRC_DEPTH) chain->uses_depth = 1;
            PfxInput &input = pass.inputs[pass.input_count++];
            cut_copy(input.sampler, sizeof input.sampler, sampler);
            input.source = code;
        } else if (std::strcmp(word, "uniform") == 0) {
            if (pass.uniform_count >= PFX_MAX_UNIFORMS)
                return pfx_fail(err, err_size, line, "more than %d uniforms", PFX_MAX_UNIFORMS);
            char name[WORD + 1], number[WORD + 1];
            if (!r.next(name, WORD)) return pfx_fail(err, err_size, line, "uniform needs a name");
            // Built aside and stored only once the line has proved good. Zeroed, so the values not
            // given are 0.
            PfxUniform uniform{};
            cut_copy(uniform.name, sizeof uniform.name, name);
            // The count is tested first, so at most four numbers are read from the line.
            while (uniform.count < 4 && r.next(number, WORD)) {
                if (!whole_number(number, &uniform.values[uniform.count]))
                    return pfx_fail(err, err_size, line, "bad number '%s'", number);
                ++uniform.count;
            }
            if (uniform.count == 0) return pfx_fail(err, err_size, line, "uniform '%s' needs 1..4 values", name);
            pass.uniforms[pass.uniform_count++] = uniform;
        } else if (std::strcmp(word, "scale") == 0) {
            // Stays 0 when the value is missing or is no number, and the range check then refuses
            // it.
            float scale = 0.0f;
            char *end = nullptr;
            if (r.next(arg, WORD)) {
                scale = std::strtof(arg, &end);
                if (end == arg) scale = 0.0f;
            }
            // Written as a negated test so that NaN, which fails every comparison, is refused as
            // well.
            if (!(scale > 0.0f && scale <= 4.0f)) return pfx_fail(err, err_size, line, "scale must be in (0, 4]");
            pass.scale = scale;
        } else {
            char value[SHORT_WORD + 1] = "";
            const bool has = r.next(value, SHORT_WORD);
            // One row for each two-choice directive: `a` stores 0 and `b` stores 1, the codes
            // listed in PfxPass. Swapping the two words in a row would swap their meaning. The
            // member pointer lets one loop fill four different fields.
            struct Choice {
                const char *directive, *a, *b, *message;
                int PfxPass::*field;
            };
            static const Choice choices[] = {
                {"format", "rgba8", "rgba16f", "format must be rgba8 or rgba16f", &PfxPass::format},
                {"filter", "linear", "nearest", "filter must be linear or nearest", &PfxPass::filter},
                {"generated", "run", "reuse", "generated must be reuse or run", &PfxPass::generated},
                {"blend", "replace", "screen", "blend must be replace or screen", &PfxPass::blend},
            };
            for (const Choice &c : choices) {
                if (std::strcmp(word, c.directive) != 0) continue;
                // A missing value matches neither word and ends in the row's message.
                if (has && std::strcmp(value, c.a) == 0) pass.*c.field = 0;
                else if (has && std::strcmp(value, c.b) == 0) pass.*c.field = 1;
                else return pfx_fail(err, err_size, line, "%s", c.message);
            }
        }
    }

    if (!header) return pfx_fail(err, err_size, line, "empty preset");
    if (chain->pass_count == 0) return pfx_fail(err, err_size, line, "no passes");
    // Can only be checked at the end, since a shader line may stand anywhere in its pass. The
    // message names the pass instead of a line.
    for (int i = 0; i < chain->pass_count; ++i)
        if (!chain->passes[i].shader) {
            put(err, err_size, "pass '%s' has no shader", chain->passes[i].name);
            return 0;
        }
    // The last pass is set to full scale and to run on generated frames, whatever the preset asked
    // for: "scale 0.5" there is accepted and then replaced by 1.
    PfxPass &last = chain->passes[chain->pass_count - 1];
    last.scale = 1.0f;
    last.generated = 0;
    for (int i = 0; i + 1 < chain->pass_count; ++i)
        if (chain->passes[i].blend != 0) {
            put(err, err_size, "pass '%s': only the last pass may blend", chain->passes[i].name);
            return 0;
        }
    return 1;
}

}  // namespace

// Overwrites the chain without freeing it, so one that still holds shaders must go through
// pfx_chain_free first.
int pfx_chain_parse(const char *text, const char *name, PfxShaderLoader loader, const char *folder, PfxChain *chain,
                    char *err, std::size_t err_size) {
    if (!chain) return 0;
    std::memset(chain, 0, sizeof *chain);
    cut_copy(chain->name, sizeof chain->name, name);
    // Leaves an empty message after success.
    if (err && err_size) err[0] = 0;
    if (!parse_body(text, loader ? loader : pfx_builtin_only, folder, chain, err, err_size)) {
        // The pass being started may hold a shader already; free every one.
        for (int i = 0; i < PFX_MAX_PASSES; ++i) {
            // The memset above made every unused slot null, and freeing null does nothing, so
            // going over all the slots is fine.
            std::free(chain->passes[i].shader);
            chain->passes[i].shader = nullptr;
        }
        empty_chain(chain);
        return 0;
    }
    return 1;
}

int pfx_chain_load_file(const char *path, PfxChain *chain, char *err, std::size_t err_size) {
    if (!chain) return 0;
    // Done before anything can fail, so the caller can free the chain after any outcome.
    std::memset(chain, 0, sizeof *chain);
    // An empty path skips the check below and is left to the file read to refuse.
    if (!path) path = "";
    // The path is named by the caller's message, so the reason alone is said.
    if (const std::string problem = plat_path_problem(path); *path && !problem.empty()) {
        put(err, err_size, "the path is %s", problem.c_str());
        return 0;
    }
    char *text = pfx_read_file(path, err, err_size);
    if (!text) return 0;
    const std::string whole(path);
    // Shader lines are resolved beside the preset: "fx/glow.pfx" gives the folder "fx", and a bare
    // "glow.pfx" gives an empty one.
    const std::size_t last = whole.find_last_of("/\\");
    const std::string folder = last == std::string::npos ? std::string() : whole.substr(0, last);
    const int ok = pfx_chain_parse(text, path, pfx_file_loader, folder.c_str(), chain, err, err_size);
    // Nothing in the chain points into this text: names were copied and shaders have buffers of
    // their own.
    std::free(text);
    return ok;
}

int pfx_chain_builtin(const char *name, PfxChain *chain, char *err, std::size_t err_size) {
    const char *text = nullptr;
    if (name && std::strcmp(name, "bloom") == 0) text = BLOOM_PFX;
    else if (name && std::strcmp(name, "fxaa") == 0) text = FXAA_PFX;
    else if (name && std::strcmp(name, "fxaa_hq") == 0) text = FXAA_HQ_PFX;
    if (!text) {
        // Leaves an empty chain, just as a failed parse would, so freeing it is harmless.
        if (chain) std::memset(chain, 0, sizeof *chain);
        put(err, err_size, "unknown preset '%s'", name ? name : "");
        return 0;
    }
    return pfx_chain_parse(text, name, pfx_builtin_only, nullptr, chain, err, err_size);
}
