// The "pfx 1" preset parser, its loaders and the built-in presets.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "long_path_folders.h"
#include "pfx_chain.h"

namespace {

namespace fs = std::filesystem;

std::string repeat_passes(int n) {
    std::string text = "pfx 1\n";
    for (int i = 0; i < n; ++i) text += "pass p" + std::to_string(i) + "\nshader builtin:blur\n";
    return text;
}

struct ParseCase {
    std::string text;
    const char *message;  // null: parses
};

TEST(PfxParse, TableOfTextsGivesExactMessages) {
    const std::string ok_pass = "pfx 1\npass a\nshader builtin:blur\n";
    // Line numbers count from 1 and include blank lines and comments. Faults that show only once a
    // pass is complete, a missing shader or a blend before the last pass, name the pass in place
    // of a line.
    const ParseCase cases[] = {
        {"", "line 0: empty preset"},
        {"# one\n\n# three\n", "line 3: empty preset"},
        {"pfx 2\npass a\n", "line 1: expected 'pfx 1' first"},
        {"pass a\n", "line 1: expected 'pfx 1' first"},
        {"pfx 1 # the header\npass a\nshader builtin:blur\n", nullptr},
        {"pfx 1\n", "line 1: no passes"},
        {repeat_passes(16), nullptr},
        {repeat_passes(17), "line 34: more than 16 passes"},
        {ok_pass + "pass a\n", "line 4: duplicate pass 'a'"},
        {ok_pass + "input u_tex previous\n", "line 4: the first pass has no previous"},
        {ok_pass + "pass b\nshader builtin:blur\ninput u_tex b\n",
         "line 6: unknown input 'b' (source, mask, depth, history, previous or an earlier pass)"},
        {ok_pass + "pass b\nshader builtin:blur\ninput u_tex a\n", nullptr},
        {ok_pass + "scale 0\n", "line 4: scale must be in (0, 4]"},
        {ok_pass + "scale 4.5\n", "line 4: scale must be in (0, 4]"},
        {ok_pass + "scale\n", "line 4: scale must be in (0, 4]"},
        {ok_pass + "scale 4\npass b\nshader builtin:blur\n", nullptr},
        {ok_pass + "uniform u 1 2 3 4 5\n", nullptr},
        {ok_pass + "uniform u 1 2x\n", "line 4: bad number '2x'"},
        {ok_pass + "uniform u\n", "line 4: uniform 'u' needs 1..4 values"},
        {ok_pass + "uniform\n", "line 4: uniform needs a name"},
        {ok_pass + "input a source\ninput b source\ninput c source\ninput d source\ninput e source\n",
         "line 8: more than 4 inputs"},
        {ok_pass + "input a\n", "line 4: input <sampler> <source>"},
        {ok_pass + "uniform a 1\nuniform b 1\nuniform c 1\nuniform d 1\nuniform e 1\nuniform f 1\nuniform g 1\n"
                   "uniform h 1\nuniform i 1\n",
         "line 12: more than 8 uniforms"},
        {ok_pass + "blend screen\npass b\nshader builtin:blur\n", "pass 'a': only the last pass may blend"},
        {ok_pass + "blend screen\n", nullptr},
        {"pfx 1\npass a\npass b\nshader builtin:blur\n", "pass 'a' has no shader"},
        {"pfx 1\nshader builtin:blur\n", "line 2: 'shader' outside a pass"},
        {ok_pass + "frobnicate 1\n", "line 4: unknown directive 'frobnicate'"},
        {ok_pass + "format rgba32\n", "line 4: format must be rgba8 or rgba16f"},
        {ok_pass + "filter\n", "line 4: filter must be linear or nearest"},
        {ok_pass + "generated sometimes\n", "line 4: generated must be reuse or run"},
        {ok_pass + "blend multiply\n", "line 4: blend must be replace or screen"},
        {"pfx 1\r\npass a\r\nshader builtin:blur\r\nscale 2\r\npass b\r\nshader builtin:blur\r\n", nullptr},
        {"pfx 1\npass a\nshader\n", "line 3: shader needs an argument"},
        {"pfx 1\npass a\nshader builtin:nope\n", "line 3: unknown built-in shader 'nope'"},
        {"pfx 1\npass a\nshader blur.glsl\n", "line 3: built-in presets take built-in shaders only: 'blur.glsl'"},
    };
    for (const ParseCase &c : cases) {
        PfxChain chain;
        // Prefilled so that a failing parse which writes no message is caught by the comparison.
        char err[256] = "unchanged";
        // With null for the two arguments after the name, only builtin: shaders are accepted; the
        // last case of the table relies on that.
        const int ok = pfx_chain_parse(c.text.c_str(), "t", nullptr, nullptr, &chain, err, sizeof err);
        if (c.message) {
            EXPECT_EQ(ok, 0) << c.text;
            EXPECT_STREQ(err, c.message) << c.text;
            EXPECT_EQ(chain.pass_count, 0) << c.text;
        } else {
            EXPECT_EQ(ok, 1) << c.text << " -> " << err;
        }
        // Runs after failures too, so a refused parse has to leave the chain in a state that can
        // be freed.
        pfx_chain_free(&chain);
    }
}

TEST(PfxParse, ValuesAreStoredAsWritten) {
    // Several lines bend the rules on purpose: a scale with a trailing x, five values for one
    // uniform, a comment sign right behind a shader name, and a scale and generated line in the
    // last pass.
    const char *text =
        "pfx 1\n"
        "pass first\nshader builtin:blur\nscale 2x\nformat rgba16f\nfilter nearest\ngenerated reuse\n"
        "uniform u_four 1 2 3 4 5\ninput u_m mask\ninput u_d depth\ninput u_h history\n"
        "pass second\nshader builtin:blur#trailing comment\ninput u_a previous\ninput u_b first\n"
        "scale 3\ngenerated reuse\nblend screen\nuniform u_one -0.5\n";
    PfxChain chain;
    char err[256] = "";
    ASSERT_EQ(pfx_chain_parse(text, "a-name-that-is-longer-than-thirty-one", nullptr, nullptr, &chain, err,
                              sizeof err),
              1)
        << err;
    // The name is cut to 31 characters.
    EXPECT_STREQ(chain.name, "a-name-that-is-longer-than-thir");
    ASSERT_EQ(chain.pass_count, 2);
    EXPECT_EQ(chain.uses_mask, 1);
    EXPECT_EQ(chain.uses_depth, 1);
    const PfxPass &a = chain.passes[0];
    // The trailing x in "scale 2x" is ignored, whereas a uniform value such as 2x is refused as a
    // bad number.
    EXPECT_FLOAT_EQ(a.scale, 2.0f);
    EXPECT_EQ(a.format, 1);
    EXPECT_EQ(a.filter, 1);
    EXPECT_EQ(a.generated, 1);
    ASSERT_EQ(a.uniform_count, 1);
    // The fifth value in the text is dropped without an error.
    EXPECT_EQ(a.uniforms[0].count, 4);
    EXPECT_FLOAT_EQ(a.uniforms[0].values[3], 4.0f);
    ASSERT_EQ(a.input_count, 3);
    EXPECT_EQ(a.inputs[0].source, PFX_SRC_MASK);
    EXPECT_EQ(a.inputs[1].source, PFX_SRC_DEPTH);
    EXPECT_EQ(a.inputs[2].source, PFX_SRC_HISTORY);
    const PfxPass &b = chain.passes[1];
    // An earlier pass is stored as its index. Here both "previous" and the name "first" lead to
    // pass 0.
    EXPECT_EQ(b.inputs[0].source, 0);
    EXPECT_EQ(b.inputs[1].source, 0);
    // The name ends at the comment sign, so "blur#trailing comment" still finds blur.
    EXPECT_STREQ(b.shader, pfx_builtin_shader("blur"));
    // The last pass runs at scale 1 on every frame whatever the text says.
    EXPECT_FLOAT_EQ(b.scale, 1.0f);
    EXPECT_EQ(b.generated, 0);
    EXPECT_EQ(b.blend, 1);
    EXPECT_EQ(b.uniforms[0].count, 1);
    // Values the text does not give read as 0.
    EXPECT_FLOAT_EQ(b.uniforms[0].values[1], 0.0f);

    const float v[4] = {7, 8, 9, 10};
    // The requested count of 6 is cut to 4, which is also the length of v; copying six would read
    // past its end. The return value says whether a uniform of that name was found.
    EXPECT_EQ(pfx_chain_set_uniform(&chain, "u_four", 6, v), 1);
    EXPECT_EQ(a.uniforms[0].count, 4);
    EXPECT_FLOAT_EQ(a.uniforms[0].values[3], 10.0f);
    EXPECT_EQ(pfx_chain_set_uniform(&chain, "missing", 1, v), 0);
    pfx_chain_free(&chain);
    // Freeing also clears the pass count, so a chain that was freed reads as empty.
    EXPECT_EQ(chain.pass_count, 0);
    pfx_chain_free(nullptr);
}

TEST(PfxParse, BuiltinPresetsParseAndEndAtScaleOne) {
    for (const char *name : {"bloom", "fxaa", "fxaa_hq"}) {
        PfxChain chain;
        char err[256] = "";
        ASSERT_EQ(pfx_chain_builtin(name, &chain, err, sizeof err), 1) << name << ": " << err;
        EXPECT_STREQ(chain.name, name);
        // Indexing with pass_count - 1 relies on the parse having succeeded, as asserted above; a
        // successful parse has at least one pass.
        const PfxPass &last = chain.passes[chain.pass_count - 1];
        EXPECT_FLOAT_EQ(last.scale, 1.0f) << name;
        EXPECT_EQ(last.generated, 0) << name;
        for (int i = 0; i < chain.pass_count; ++i) EXPECT_NE(chain.passes[i].shader, nullptr);
        if (std::strcmp(name, "bloom") == 0) {
            EXPECT_EQ(chain.pass_count, 8);
            EXPECT_EQ(chain.uses_mask, 1);
            EXPECT_EQ(chain.passes[0].inputs[0].source, PFX_SRC_SOURCE_DOWN);
            EXPECT_FLOAT_EQ(chain.passes[3].uniforms[0].values[0], 2.0f);
            EXPECT_EQ(last.blend, 1);
        } else {
            EXPECT_EQ(chain.pass_count, 1);
            // Both fxaa presets have a single pass, told apart here by the first uniform: 1 for
            // fxaa_hq and 0 for fxaa.
            EXPECT_FLOAT_EQ(last.uniforms[0].values[0], std::strcmp(name, "fxaa_hq") == 0 ? 1.0f : 0.0f);
        }
        pfx_chain_free(&chain);
    }
    PfxChain chain;
    char err[64] = "";
    EXPECT_EQ(pfx_chain_builtin("sepia", &chain, err, sizeof err), 0);
    EXPECT_STREQ(err, "unknown preset 'sepia'");
    EXPECT_EQ(pfx_builtin_shader("nope"), nullptr);
}

// Gives each test an empty folder tree under the system's temporary folder. The process id in its
// name keeps test processes running side by side from sharing files.
class PfxFiles : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        dir = fs::temp_directory_path() / ("pfx_files_" + std::to_string(::getpid()));
        fs::create_directories(dir / "presets");
    }
    void TearDown() override { fs::remove_all(dir); }
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the next load. The parent folder must exist, since a stream creates none.
    void write(const fs::path &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }
    // Returns the first shader's text on success and the error message on failure, so one
    // comparison serves both; *ok tells which it was.
    std::string load(const fs::path &path, int *ok) {
        PfxChain chain;
        char err[256] = "";
        *ok = pfx_chain_load_file(path.string().c_str(), &chain, err, sizeof err);
        if (*ok) {
            // Copied into a string before the chain is freed, as the pointer belongs to the chain.
            std::string first = chain.passes[0].shader;
            EXPECT_STREQ(chain.name, std::string(path.string()).substr(0, 31).c_str());
            pfx_chain_free(&chain);
            return first;
        }
        return err;
    }
};

TEST_F(PfxFiles, ShaderFilesResolveInsideThePresetFolder) {
    write(dir / "presets" / "tint.glsl", "void main() { o = vec4(1.0); }\n");
    fs::create_directories(dir / "presets" / "sub");
    write(dir / "presets" / "sub" / "deep.glsl", "deep");
    write(dir / "presets" / "a.pfx", "pfx 1\npass a\nshader tint.glsl\n");
    write(dir / "presets" / "b.pfx", "pfx 1\npass a\nshader sub/deep.glsl\n");
    write(dir / "presets" / "c.pfx", "pfx 1\npass a\nshader builtin:fxaa\n");
    int ok = 0;
    EXPECT_EQ(load(dir / "presets" / "a.pfx", &ok), "void main() { o = vec4(1.0); }\n");
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(load(dir / "presets" / "b.pfx", &ok), "deep");
    EXPECT_EQ(load(dir / "presets" / "c.pfx", &ok), pfx_builtin_shader("fxaa"));

    // A preset path without a folder reads shaders from the working folder.
    const fs::path before = fs::current_path();
    // The working folder belongs to the whole process, so it is changed only around this one load,
    // in which the preset path has no folder part.
    fs::current_path(dir / "presets");
    EXPECT_EQ(load("a.pfx", &ok), "void main() { o = vec4(1.0); }\n");
    // Put back before TearDown deletes the folder, or later tests would run in a working folder
    // that no longer exists.
    fs::current_path(before);
}

TEST_F(PfxFiles, ShaderLinesCannotLeaveThePresetFolder) {
    // The file really exists, so a refusal below comes from the path check and not from a failed
    // open.
    write(dir / "secret.glsl", "secret");
    const std::string outside = (dir / "secret.glsl").string();
    const struct {
        // The cases are an absolute path, a leading "..", a ".." that climbs out only after
        // entering sub, a backslash as separator and a drive prefix. The last two must be refused
        // even where the system treats them as ordinary name characters.
        std::string arg;
    } cases[] = {{outside}, {"../secret.glsl"}, {"sub/../../secret.glsl"}, {"..\\secret.glsl"}, {"C:secret.glsl"}};
    for (const auto &c : cases) {
        write(dir / "presets" / "x.pfx", "pfx 1\n\npass a\nshader " + c.arg + "\n");
        int ok = 1;
        const std::string err = load(dir / "presets" / "x.pfx", &ok);
        EXPECT_EQ(ok, 0) << c.arg;
        EXPECT_EQ(err, "line 4: shader '" + c.arg + "' must be a relative path inside the preset's folder")
            << c.arg;
    }
}

TEST_F(PfxFiles, ReadFailuresNameTheFile) {
    int ok = 1;
    const std::string missing = (dir / "missing.pfx").string();
    EXPECT_EQ(load(missing, &ok), "cannot open '" + missing + "'");
    write(dir / "presets" / "m.pfx", "pfx 1\npass a\nshader gone.glsl\n");
    // A shader that cannot be read is reported with the line that names it and the joined path; a
    // preset that cannot be read has no line prefix.
    EXPECT_EQ(load(dir / "presets" / "m.pfx", &ok), "line 3: cannot open '" + (dir / "presets").string() + "/gone.glsl'");

    const fs::path big = dir / "big.pfx";
    std::string text = "pfx 1\npass a\nshader builtin:blur\n";
    // Newlines pad the file to exactly the limit without adding directives, and it must still
    // load. One byte more, below, is refused.
    write(big, text + std::string(PFX_MAX_FILE_BYTES - text.size(), '\n'));
    EXPECT_EQ(load(big, &ok), pfx_builtin_shader("blur"));
    write(big, text + std::string(PFX_MAX_FILE_BYTES - text.size() + 1, '\n'));
    EXPECT_EQ(load(big, &ok), "'" + big.string() + "' too large");
    EXPECT_EQ(ok, 0);
}

// A preset's folder and its shader lines are read whole however long they
// are; past the system's limit they are refused with the reason, never read
// at their first bytes.
TEST_F(PfxFiles, LongPathsAreReadWholeOrRefusedWithTheReason) {
    const std::string folder = vx_long_path(dir / "long", 1200);
    const std::string deep = vx_long_path("sub", 600, 'e');
    LongFolders presets(dir, folder + "/" + deep);
    ASSERT_TRUE(presets.made());
    write(folder + "/tint.glsl", "tint");
    ASSERT_TRUE(vx_long_folder_write(folder + "/" + deep, "t.glsl", "deep"));
    write(folder + "/a.pfx", "pfx 1\npass a\nshader tint.glsl\n");
    write(folder + "/b.pfx", "pfx 1\npass a\nshader " + deep + "/t.glsl\n");
    // No file is made at this path: the refusal must be for its length, not for a failed open. The
    // arguments 1200 and 3000 add up past 4,095 although neither exceeds it alone.
    const std::string beyond = vx_long_path("far", 3000, 'f') + "/t.glsl";
    write(folder + "/c.pfx", "pfx 1\npass a\nshader " + beyond + "\n");
    const std::string too_long = vx_long_path(dir / "long", 4200);
    LongFolders refused(dir, too_long);
    ASSERT_TRUE(refused.made());
    // A valid preset is placed behind the overlong path, so a missing file cannot explain the
    // refusal.
    ASSERT_TRUE(vx_long_folder_write(too_long, "x.pfx", "pfx 1\npass a\nshader builtin:fxaa\n"));
    const struct {
        std::string path, result;  // the first shader's text, or the start of the message
        int ok;
    } cases[] = {
        {folder + "/a.pfx", "tint", 1},
        {folder + "/b.pfx", "deep", 1},
        {folder + "/c.pfx", "line 3: shader path longer than 4,095 bytes: 'far/", 0},
        {too_long + "/x.pfx", "the path is longer than 4,095 bytes", 0},
    };
    for (const auto &c : cases) {
        // Traces the length, since the path itself would flood the output.
        SCOPED_TRACE(c.path.size());
        int ok = -1;
        const std::string got = load(c.path, &ok);
        EXPECT_EQ(ok, c.ok);
        // Only the start is compared, because the refusals go on after the text given in the
        // table.
        EXPECT_EQ(got.substr(0, c.result.size()), c.result) << got;
    }
}

// What is no regular file is refused at once, as a preset and as a shader
// line, and never waited on: a pipe nobody writes would block an open.
TEST_F(PfxFiles, WhatIsNoRegularFileIsRefusedWithWhatItIs) {
    ASSERT_EQ(::mkfifo((dir / "presets" / "pipe.pfx").c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo((dir / "presets" / "pipe.glsl").c_str(), 0644), 0);
    // The names end in .pfx and .glsl, so the refusal has to come from the kind of file and not
    // from its extension.
    fs::create_directories(dir / "presets" / "folder.pfx");
    fs::create_directories(dir / "presets" / "folder.glsl");
    write(dir / "presets" / "pipe_line.pfx", "pfx 1\npass a\nshader pipe.glsl\n");
    write(dir / "presets" / "folder_line.pfx", "pfx 1\npass a\nshader folder.glsl\n");
    const std::string presets = (dir / "presets").string();
    const struct {
        std::string path, message;
    } cases[] = {
        {presets + "/pipe.pfx", "'" + presets + "/pipe.pfx' is a named pipe, not a regular file"},
        {presets + "/folder.pfx", "'" + presets + "/folder.pfx' is a folder"},
        {"/dev/null", "'/dev/null' is a device, not a regular file"},
        {presets + "/pipe_line.pfx", "line 3: '" + presets + "/pipe.glsl' is a named pipe, not a regular file"},
        {presets + "/folder_line.pfx", "line 3: '" + presets + "/folder.glsl' is a folder"},
    };
    for (const auto &c : cases) {
        int ok = 1;
        EXPECT_EQ(load(c.path, &ok), c.message);
        EXPECT_EQ(ok, 0) << c.path;
    }
}

}  // namespace
