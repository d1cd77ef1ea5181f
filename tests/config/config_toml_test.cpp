// Every TOML file is checked for UTF-8 before the TOML reader sees it.
#include "config_toml.h"

#include <gtest/gtest.h>

#include <string>

#include "bios_config.h"
#include "config_loader.h"
#include "config_paths.h"
#include "config_test_util.h"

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

}  // namespace
