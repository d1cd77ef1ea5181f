// Every TOML file is checked for UTF-8, its kind, its size and its nesting
// before the TOML reader sees it.
#include "config_toml.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <alloca.h>
#include <climits>
#include <cstdio>
#include <string>

#include "bios_config.h"
#include "config_loader.h"
#include "config_paths.h"
#include "config_test_util.h"
#include "fresh_process.h"
#include "plat_thread.h"
#include "toml_bounds_cases.h"
#include "plat_sanitizers.h"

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

struct BoundsKind {
    const char *test_name;
    std::string file;
    std::string body;
    std::size_t max_bytes;
    // Empty when the file loaded as its body says, else what was reported.
    std::function<std::string(const std::filesystem::path &)> load;
};

const BoundsKind &bounds_kind(int index) {
    static const BoundsKind kinds[] = {
        {"settings", "settings.toml", "[video]\nrenderer = \"software\"\n", VexilCastV4::TOML_SETTINGS_MAX_BYTES,
         [](const std::filesystem::path &path) {
             testing::internal::CaptureStderr();
             const VexilCastV4::UserSettings s = VexilCastV4::load_user_settings(path);
             const std::string said = testing::internal::GetCapturedStderr();
             if (!s.parse_failed) return s.renderer == 0 ? std::string() : std::string("renderer not read");
             return said + "refusal=" + s.parse_refusal;
         }},
        {"game", "game.toml",
         "[game]\nname = \"Test\"\nexe = \"MAIN.EXE\"\nload_address = \"0x80010000\"\nentry_pc = \"80010000\"\n"
         "text_size = \"0x1000\"\nstack_base = \"0x801FFF00\"\n[recompiler]\nseeds = \"seeds.toml\"\n",
         VexilCastV4::TOML_GAME_MAX_BYTES,
         [](const std::filesystem::path &path) {
             std::string name;
             const std::string error = error_text([&] { name = VexilCastV4::load_game_config(path).name; });
             return error.empty() && name != "Test" ? "name not read" : error;
         }},
        {"game_options", "game_options.toml", "[[option]]\nname = \"level\"\naddr = \"80100000\"\nsize = 1\n",
         VexilCastV4::TOML_SMALL_MAX_BYTES,
         [](const std::filesystem::path &path) {
             std::size_t count = 0;
             const std::string error = error_text([&] { count = VexilCastV4::load_game_options(path).size(); });
             return error.empty() && count != 1 ? "option not read" : error;
         }},
    };
    return kinds[index];
}

class TomlBounds : public testing::TestWithParam<int> {};

// Each configuration file, past a bound or not a regular file, is refused by
// name with what is wrong, as its syntax error is: settings.toml is flagged
// and its values ignored, game.toml and game_options.toml throw. One kind of
// file a test, each its own time.
TEST_P(TomlBounds, EveryConfigurationReaderRefusesWhatIsPastItsBounds) {
    ScratchDir dir;
    write_file(dir / "licenses/vexilcast-LICENSE", "licence\n");
    const BoundsKind &kind = bounds_kind(GetParam());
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

INSTANTIATE_TEST_SUITE_P(Kinds, TomlBounds, testing::Values(0, 1, 2),
                         [](const testing::TestParamInfo<int> &info) { return bounds_kind(info.param).test_name; });

// A thread that tells the reader of its stack's room parses deep texts; one
// that claims less room than a text needs still reads it, on a thread of the
// needed stack (on its own small stack the parse would overflow it).
TEST(TomlThread, AThreadsClaimedStackRoomIsUsedOnlyWhenItHoldsTheParse) {
    run_in_fresh_process([] {
        ::alarm(120);
        std::string deep = "deep = ";
        for (std::size_t i = 1; i < VexilCastV4::TOML_MAX_NESTING; ++i) deep += "{ a = ";
        deep += "{}" + std::string(VexilCastV4::TOML_MAX_NESTING - 1, '}') + "\n";
        struct Run {
            std::size_t stack, claimed;
            const std::string *text;
            std::string error;
        };
        const std::size_t needed = VexilCastV4::toml_parse_stack_bytes(VexilCastV4::TOML_MAX_NESTING);
        Run runs[] = {{needed + (std::size_t(4) << 20), needed + (std::size_t(1) << 20), &deep, "unrun"},
                      {std::size_t(1) << 20, std::size_t(512) << 10, &deep, "unrun"}};
        for (Run &run : runs) {
            pthread_attr_t attr;
            pthread_t thread;
            ASSERT_EQ(pthread_attr_init(&attr), 0);
            ASSERT_EQ(pthread_attr_setstacksize(&attr, run.stack), 0);
            const auto body = [](void *arg) -> void * {
                Run &r = *static_cast<Run *>(arg);
                const VexilCastV4::TomlParseStackScope scope(r.claimed);
                r.error = error_text([&] {
                    const toml::value doc = VexilCastV4::parse_toml_text(*r.text, "deep.toml");
                    if (!doc.contains("deep")) throw std::runtime_error("deep not read");
                });
                return nullptr;
            };
            ASSERT_EQ(pthread_create(&thread, &attr, body, &run), 0);
            pthread_attr_destroy(&attr);
            pthread_join(thread, nullptr);
            EXPECT_EQ(run.error, "") << "stack " << run.stack << ", claimed " << run.claimed;
        }
    });
}

#ifndef PLAT_UNDER_ASAN
// The first thread's stack, mapped down to `bytes` below here while nothing
// limits it.
__attribute__((noinline)) void grow_stack(std::size_t bytes) {
    volatile char *block = static_cast<volatile char *>(alloca(bytes));
    for (std::size_t at = bytes; at >= 4096; at -= 4096) block[at - 1] = 0;
}

// Address space left to map: `slack` bytes above what is mapped now.
bool limit_address_space(std::size_t slack) {
    long pages = 0;
    if (std::FILE *statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
        std::fclose(statm);
    }
    const rlim_t limit = rlim_t(pages) * rlim_t(::sysconf(_SC_PAGESIZE)) + slack;
    const rlimit space{limit, limit};
    return pages > 0 && ::setrlimit(RLIMIT_AS, &space) == 0;
}
#endif

// With the address space so nearly used up that no thread can be made, a
// file of ordinary nesting is read on the calling thread; one whose nesting
// needs more stack than that thread has is not read, and its failure is the
// program's: settings.toml keeps its place and is not written over, game.toml
// is refused with what went wrong.
TEST(TomlThread, AParseWithoutAThreadReadsOnThisThreadOrSaysWhyAndLeavesTheFile) {
#ifdef PLAT_UNDER_ASAN
    GTEST_SKIP() << "the address sanitizer's own mappings need the address space";
#else
    // A process of its own: no stack of an earlier thread is cached in it.
    run_in_fresh_process([] {
        ::alarm(120);
        ScratchDir dir;
        write_file(dir / "licenses/vexilcast-LICENSE", "licence\n");
        const std::string settings = "[video]\nrenderer = \"software\"\n";
        std::string deep = "[video]\nrenderer = \"software\"\n[my_tools]\ndeep = ";
        for (std::size_t i = 2; i < VexilCastV4::TOML_MAX_NESTING; ++i) deep += "{ a = ";
        deep += "{}" + std::string(VexilCastV4::TOML_MAX_NESTING - 2, '}') + "\n";
        const std::string game = "[game]\nname = \"Test\"\nexe = \"MAIN.EXE\"\nload_address = \"0x80010000\"\n"
                                 "entry_pc = \"80010000\"\ntext_size = \"0x1000\"\nstack_base = \"0x801FFF00\"\n"
                                 "[recompiler]\nseeds = \"seeds.toml\"\n";
        write_file(dir / "settings.toml", settings);
        write_file(dir / "deep.toml", deep);
        write_file(dir / "game.toml", game);
        write_file(dir / "deep_game.toml", game + "[my_tools]\n" + deep.substr(deep.find("deep = ")));
        ASSERT_EQ(VexilCastV4::toml_nesting_depth(deep, 2000), VexilCastV4::TOML_MAX_NESTING);

        // The heap and this thread's stack get room first; then the address
        // space left is less than the smallest stack a parse asks for.
        mallopt(M_MMAP_THRESHOLD, 64 << 20);
        mallopt(M_TRIM_THRESHOLD, INT_MAX);
        std::free(std::malloc(32 << 20));
        grow_stack(4 << 20);
        ASSERT_TRUE(limit_address_space(256 << 10));
        ASSERT_FALSE(plat_run_on_stack(
            VexilCastV4::toml_parse_stack_bytes(0), [](void *) {}, nullptr))
            << "a thread was made: the limit does not take them away";

        const VexilCastV4::UserSettings read = VexilCastV4::load_user_settings(dir / "settings.toml");
        EXPECT_FALSE(read.parse_failed);
        EXPECT_EQ(read.read_failure, "");
        EXPECT_TRUE(read.has_renderer && read.renderer == 0);
        std::string name;
        EXPECT_EQ(error_text([&] { name = VexilCastV4::load_game_config(dir / "game.toml").name; }), "");
        EXPECT_EQ(name, "Test");

        const std::string why = (dir / "deep.toml").string() + ": not read: no thread with a " +
                                std::to_string(VexilCastV4::toml_parse_stack_bytes(1000) >> 10) +
                                " KiB stack could be made to read it on, and this thread's stack has less room";
        testing::internal::CaptureStderr();
        const VexilCastV4::UserSettings unread = VexilCastV4::load_user_settings(dir / "deep.toml");
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "vexilcast: " + why + "; its settings are not used this run and the file is left as it is\n");
        EXPECT_FALSE(unread.parse_failed);
        EXPECT_EQ(unread.read_failure, why);
        EXPECT_FALSE(unread.has_renderer);
        VexilCastV4::UserSettings changed;
        changed.has_language = true;
        std::string unsaved;
        EXPECT_FALSE(VexilCastV4::save_user_settings(dir / "deep.toml", changed, &unsaved));
        EXPECT_EQ(unsaved, "the file there could not be read to keep what it holds (" + why + "); it is kept as it is");
        EXPECT_EQ(read_file(dir / "deep.toml"), deep);
        EXPECT_FALSE(std::filesystem::exists(dir / "deep.toml.bad"));
        const std::string refused =
            error_text([&] { VexilCastV4::load_game_config(dir / "deep_game.toml"); });
        EXPECT_NE(refused.find("deep_game.toml: not read: no thread with a "), std::string::npos) << refused;
    });
#endif
}

}  // namespace
