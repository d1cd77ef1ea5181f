// Post-effect presets: the "pfx 1" text format, its parser and the built-in
// presets and shaders. Pure data handling; nothing here touches GL.
#pragma once

#include <cstddef>

inline constexpr int PFX_MAX_PASSES = 16;
inline constexpr int PFX_MAX_INPUTS = 4;
inline constexpr int PFX_MAX_UNIFORMS = 8;
inline constexpr long PFX_MAX_FILE_BYTES = 1048576;

// Input source codes; a non-negative code is the index of an earlier pass.
enum PfxSource {
    PFX_SRC_SOURCE = -1,
    PFX_SRC_MASK = -2,
    PFX_SRC_SOURCE_DOWN = -3,
    PFX_SRC_DEPTH = -4,
    PFX_SRC_HISTORY = -5,
};

struct PfxInput {
    char sampler[32];
    int source;
};

struct PfxUniform {
    char name[32];
    int count;
    float values[4];
};

struct PfxPass {
    char name[32];
    char *shader;     // owned; null until a shader line is accepted
    float scale;      // (0, 4]
    int format;       // 0 rgba8, 1 rgba16f
    int filter;       // 0 linear, 1 nearest
    int generated;    // 0 run, 1 reuse
    int blend;        // 0 replace, 1 screen
    int input_count;
    PfxInput inputs[PFX_MAX_INPUTS];
    int uniform_count;
    PfxUniform uniforms[PFX_MAX_UNIFORMS];
};

struct PfxChain {
    char name[32];
    int pass_count;
    int uses_mask;
    int uses_depth;
    PfxPass passes[PFX_MAX_PASSES];
};

// Resolves a shader argument to newly allocated text (freed with std::free),
// or null after writing a message into err.
using PfxShaderLoader = char *(*)(const char *arg, const char *folder, char *err, std::size_t err_size);

// 1 on success; 0 with one message in err and an empty chain.
int pfx_chain_parse(const char *text, const char *name, PfxShaderLoader loader, const char *folder, PfxChain *chain,
                    char *err, std::size_t err_size);
int pfx_chain_load_file(const char *path, PfxChain *chain, char *err, std::size_t err_size);
// "bloom", "fxaa" or "fxaa_hq".
int pfx_chain_builtin(const char *name, PfxChain *chain, char *err, std::size_t err_size);
void pfx_chain_free(PfxChain *chain);
// Uniforms changed across all passes.
int pfx_chain_set_uniform(PfxChain *chain, const char *name, int count, const float *values);

const char *pfx_builtin_shader(const char *name);
char *pfx_builtin_only(const char *arg, const char *folder, char *err, std::size_t err_size);
// Preset files: "builtin:" names, or files inside the preset's folder.
char *pfx_file_loader(const char *arg, const char *folder, char *err, std::size_t err_size);
// A new NUL-terminated buffer (std::free) with the whole file, or null.
char *pfx_read_file(const char *path, char *err, std::size_t err_size);
int pfx_fail(char *err, std::size_t err_size, int line, const char *format, ...);

extern const char *const BLOOM_PFX;
extern const char *const FXAA_PFX;
extern const char *const FXAA_HQ_PFX;
