// Every TOML file is checked for UTF-8, its kind, its size and its nesting
// before the TOML reader sees it.
#include "config_toml.h"

#include <gtest/gtest.h>

#include <string>

#include "bios_config.h"
#include "config_loader.h"
#include "config_paths.h"
#include "config_test_util.h"
#include "toml_bounds_cases.h"

namespace {

using VexilCastV4::utf8_invalid_offset;

TEST(Utf8Check, FirstInvalidByte) {
    constexpr std::size_t OK = std::string_view::npos;
    struct Case {
        std::string text;
        std::size_t offset;
    };
    const Case cases[] = {
        {"plain = 'ascii'\n", OK},
        {"n = '\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF'", OK},  // 2, 3, 4 bytes, U+10FFFF
        {"a\x80", 1},                  // lone continuation byte
        {"ab\xC0\x80", 2},             // overlong two-byte form
        {"\xE0\x80\x80", 0},           // overlong three-byte form
        {"x\xED\xA0\x80", 1},          // surrogate
        {"\xF4\x90\x80\x80", 0},       // above U+10FFFF
        {"\xF5\x80\x80\x80", 0},       // no such lead byte
        {"\xFF", 0},
        {"abc\xE2\x82", 3},            // cut short by the end
        {"\xE2\x82x", 0},              // continuation missing
    };
    for (const Case &c : cases) EXPECT_EQ(utf8_invalid_offset(c.text), c.offset) << c.text;
}

TEST(Utf8Check, PathTextOrError) {
    namespace psx_path = VexilCastV4::psx_path;
    EXPECT_EQ(psx_path::utf8(""), "");
    EXPECT_EQ(psx_path::utf8("/mods/d\xC3\xA9j\xC3\xA0/disc.bin"), "/mods/d\xC3\xA9j\xC3\xA0/disc.bin");
    struct Case {
        std::string path;
        std::string message;
    };
    const Case cases[] = {
        {"/mods/bad\xFF.bin", "/mods/bad\\xFF.bin: path is not valid UTF-8"},
        {"/a\xC3/b\xE2\x82", "/a\\xC3/b\\xE2\\x82: path is not valid UTF-8"},
        {"\xC0\x80ok\xC3\xA9", "\\xC0\\x80ok\xC3\xA9: path is not valid UTF-8"},
    };
    for (const Case &c : cases) {
        try {
            (void)psx_path::utf8(c.path);
            ADD_FAILURE() << c.message;
        } catch (const psx_path::Utf8Error &failure) {
            EXPECT_EQ(std::string(failure.what()), c.message);
        }
    }
}

// Invalid UTF-8 inside literal strings once made the TOML reader read past
// its buffer; each reader now refuses the file by name and offset.
TEST(Utf8Check, EveryTomlReaderRefusesInvalidBytes) {
    ScratchDir dir;
    const std::string bad_literal = "[game]\nname = 'ab\xC3'\n";
    const std::string bad_multiline = "[[option]]\nname = '''x\n\xE0\x80\x80'''\n";
    const std::size_t literal_offset = bad_literal.find('\xC3');
    const std::size_t multiline_offset = bad_multiline.find('\xE0');
    auto expect_message = [](const std::string &message, const std::filesystem::path &path, std::size_t offset) {
        EXPECT_NE(message.find(VexilCastV4::path_to_utf8(path) + ": invalid UTF-8 at byte offset " +
                               std::to_string(offset)),
                  std::string::npos)
            << message;
    };
    for (const std::string &text : {bad_literal, bad_multiline}) {
        const std::size_t offset = text == bad_literal ? literal_offset : multiline_offset;
        write_file(dir / "game.toml", text);
        try {
            VexilCastV4::load_game_config(dir / "game.toml");
            ADD_FAILURE() << "game.toml loaded";
        } catch (const std::runtime_error &error) {
            expect_message(error.what(), VexilCastV4::make_absolute_path(dir / "game.toml"), offset);
        }

        write_file(dir / "game_options.toml", text);
        try {
            VexilCastV4::load_game_options(dir / "game_options.toml");
            ADD_FAILURE() << "game_options.toml loaded";
        } catch (const VexilCastV4::TomlEncodingError &error) {
            expect_message(error.what(), dir / "game_options.toml", offset);
        }

        write_file(dir / "settings.toml", text);
        testing::internal::CaptureStderr();
        EXPECT_TRUE(VexilCastV4::load_user_settings(dir / "settings.toml").parse_failed);
        expect_message(testing::internal::GetCapturedStderr(), dir / "settings.toml", offset);

        write_file(dir / "bios.toml", text);
        try {
            VexilCastV4::load_bios_config(dir / "bios.toml");
            ADD_FAILURE() << "bios.toml loaded";
        } catch (const VexilCastV4::TomlEncodingError &error) {
            expect_message(error.what(), VexilCastV4::make_absolute_path(dir / "bios.toml"), offset);
        }
    }
}

// The depth counted without parsing: brackets and braces of values, the
// parts of dotted keys and headers, nothing inside strings or comments.
TEST(TomlNesting, CountsContainersOutsideStringsAndComments) {
    struct Case {
        std::string text;
        std::size_t depth;
    };
    const Case cases[] = {
        {"a = 1\n", 0},
        {"a = [1]\n", 1},
        {"a = [[1], [2, [3]]]\n", 3},
        {"a = [\n  [1], # [[[[\n  [2],\n]\nb = 2\n", 2},
        {"a = {b = {c = 1}}\n", 2},
        {"a = { b.c = [ {d = 1} ] }\n", 4},
        {"a.b.c = 1\n", 2},
        {"\"a.b.c\" = 1\n'x.y' = 2\n", 0},
        {"[x.y]\na = [1]\n", 3},
        {"[[x]]\na = 1\n", 2},
        {"[\"t[[[\".u]\nv = 1\n", 2},
        {R"(a = "[[[{{{\"[["
b = '{{{'
)",
         0},
        {R"(a = """
[[[
"]]]\"""""
b = '''
{{{'''
)",
         0},
        {"# [[[[[[\na = 1 # {{{{\n", 0},
        {"a = [1, 2]\nb = {}\nc = [{}, {x = 1}]\n", 2},
        {"a = \"unclosed [[[\nb = [1]\n", 1},
    };
    for (const Case &c : cases) EXPECT_EQ(VexilCastV4::toml_nesting_depth(c.text, 1000), c.depth) << c.text;
    EXPECT_EQ(VexilCastV4::toml_nesting_depth("a = " + std::string(5000, '[') + std::string(5000, ']'), 1000), 1001u);
    EXPECT_EQ(VexilCastV4::toml_nesting_depth("x" + std::string(3000, '.') + "y = 1\n", 1000), 1001u);
    EXPECT_EQ(VexilCastV4::toml_nesting_depth("[x" + std::string(3000, '.') + "y]\n", 1000), 1001u);
}

// Each configuration file, past a bound or not a regular file, is refused by
// name with what is wrong, as its syntax error is: settings.toml is flagged
// and its values ignored, game.toml and game_options.toml throw.
TEST(TomlBounds, EveryConfigurationReaderRefusesWhatIsPastItsBounds) {
    ScratchDir dir;
    write_file(dir / "licenses/vexilcast-LICENSE", "licence\n");
    struct Kind {
        std::string file;
        std::string body;
        std::size_t max_bytes;
        // Empty when the file loaded as its body says, else what was reported.
        std::function<std::string(const std::filesystem::path &)> load;
    };
    const Kind kinds[] = {
        {"settings.toml", "[video]\nrenderer = \"software\"\n", VexilCastV4::TOML_SETTINGS_MAX_BYTES,
         [](const std::filesystem::path &path) {
             testing::internal::CaptureStderr();
             const VexilCastV4::UserSettings s = VexilCastV4::load_user_settings(path);
             const std::string said = testing::internal::GetCapturedStderr();
             if (!s.parse_failed) return s.renderer == 0 ? std::string() : std::string("renderer not read");
             return said + "refusal=" + s.parse_refusal;
         }},
        {"game.toml",
         "[game]\nname = \"Test\"\nexe = \"MAIN.EXE\"\nload_address = \"0x80010000\"\nentry_pc = \"80010000\"\n"
         "text_size = \"0x1000\"\nstack_base = \"0x801FFF00\"\n[recompiler]\nseeds = \"seeds.toml\"\n",
         VexilCastV4::TOML_GAME_MAX_BYTES,
         [](const std::filesystem::path &path) {
             std::string name;
             const std::string error = error_text([&] { name = VexilCastV4::load_game_config(path).name; });
             return error.empty() && name != "Test" ? "name not read" : error;
         }},
        {"game_options.toml", "[[option]]\nname = \"level\"\naddr = \"80100000\"\nsize = 1\n",
         VexilCastV4::TOML_SMALL_MAX_BYTES,
         [](const std::filesystem::path &path) {
             std::size_t count = 0;
             const std::string error = error_text([&] { count = VexilCastV4::load_game_options(path).size(); });
             return error.empty() && count != 1 ? "option not read" : error;
         }},
    };
    for (const Kind &kind : kinds) {
        const std::filesystem::path path = dir / kind.file;
        for (const TomlBoundsCase &c : toml_bounds_cases(kind.body, kind.max_bytes)) {
            SCOPED_TRACE(kind.file + ": " + c.what);
            std::filesystem::remove_all(path);
            c.make(path);
            const std::string reported = kind.load(path);
            if (c.reason.empty()) {
                EXPECT_EQ(reported, "");
                continue;
            }
            EXPECT_NE(reported.find(path.string() + ": " + c.reason), std::string::npos) << reported;
            if (kind.file == "settings.toml") EXPECT_NE(reported.find("refusal=" + c.reason), std::string::npos);
        }
        std::filesystem::remove_all(path);
    }
}

}  // namespace
