/*
 * Checks the PS-X EXE parser against images built in memory by make_exe, mostly with one property
 * broken at a time and the resulting message compared. parse_buffer applies the header and layout
 * rules, parse_file first judges the file itself, and validate repeats the payload check on a
 * parsed image. apply_static_analysis_bound then works on a parsed image, shortening header size,
 * payload and guard together. The last fixture compiles a small MIPS program, wraps its flat image
 * and sends it through both the parser and load_game_config; it is skipped where the cross tools
 * are not installed.
 */
#include "psx_exe.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "child_guard.h"
#include "config_loader.h"
#include "config_test_util.h"

using VexilCast::PS1Executable;
using VexilCast::PS1ExeParser;

namespace {

std::vector<u8> zeros(std::size_t n) { return std::vector<u8>(n, 0); }
// Non-zero bytes matter for the BSS rules: a BSS range may lie over zero payload bytes but not
// over these.
std::vector<u8> filled(std::size_t n) { return std::vector<u8>(n, 0x11); }

TEST(PsxExe, SmallestImageParsesWithHeaderAndPayload) {
    std::vector<u8> payload = {0x08, 0x00, 0xE0, 0x03};  // jr ra
    std::vector<u8> bytes = make_exe({}, payload);
    // 2048 header bytes plus one 4-byte instruction make the 2052-byte minimum.
    ASSERT_EQ(bytes.size(), 2052u);
    // A preset text shows that a parse without a warning leaves the caller's string alone.
    std::string message = "untouched";
    auto exe = PS1ExeParser::parse_buffer(bytes, message);
    ASSERT_TRUE(exe) << message;
    EXPECT_EQ(message, "untouched");
    EXPECT_EQ(exe->header.initial_pc(), 0x80010000u);
    EXPECT_EQ(exe->header.load_address(), 0x80010000u);
    EXPECT_EQ(exe->header.payload_size(), 4u);
    EXPECT_EQ(exe->header.stack_base(), 0x801FFFF0u);
    // The raw header is kept byte for byte, so fields the accessors don't decode survive parsing.
    EXPECT_EQ(0, std::memcmp(exe->header.bytes, bytes.data(), 2048));
    EXPECT_EQ(exe->payload, payload);
    EXPECT_EQ(exe->analysis_guard_bytes, 0u);

    ScratchDir dir;
    write_bytes(dir / "game.exe", bytes);
    auto from_file = PS1ExeParser::parse_file(dir / "game.exe", message);
    ASSERT_TRUE(from_file) << message;
    EXPECT_EQ(from_file->payload, payload);
}

struct RefusedImage {
    const char *what;
    std::vector<u8> bytes;
    std::string message;
};

// Takes the image by value, so the change is made to a copy. Writing the size word at 0x1C this
// way leaves the payload length as it was, which is how the size mismatches are made.
std::vector<u8> with_word(std::vector<u8> bytes, std::size_t offset, u32 value) {
    put_word(bytes, offset, value);
    return bytes;
}

TEST(PsxExe, RefusedImagesNameTheirFault) {
    std::vector<u8> bad_magic = make_exe({}, zeros(4));
    // Byte 7 is the last of the eight magic characters, so the comparison has to reach the end of
    // the identifier.
    bad_magic[7] = 'F';
    // The order of checks shows in the messages. 2051 zero bytes fail on length, not on the
    // missing magic, and size words of 0 or 8388612 (8 MiB + 4) are refused before the file length
    // is compared. Loading 0x2000 bytes at 0x807FF000 ends at 0x80801000, past the window. A size
    // word of 8 on a 4-byte payload asks for 2056 bytes where 2052 exist. A BSS that ends before
    // the code without touching it is still refused.
    const RefusedImage cases[] = {
        {"one byte short", std::vector<u8>(2051, 0), "Buffer too small: 2051 bytes (minimum 2052 bytes)"},
        {"bad magic", bad_magic, "Invalid magic identifier. Expected 'PS-X EXE', got 'PS-X EXF'"},
        {"load past 8 MiB",
         make_exe({.entry_pc = 0x80800000u, .load_address = 0x80800000u}, zeros(4)),
         "Invalid load address 0x80800000. Must be in main RAM: KUSEG 0x00000000-0x007FFFFF, KSEG0 "
         "0x80000000-0x807FFFFF or KSEG1 0xA0000000-0xA07FFFFF"},
        {"load in KSEG2",
         make_exe({.entry_pc = 0xC0010000u, .load_address = 0xC0010000u}, zeros(4)),
         "Invalid load address 0xC0010000. Must be in main RAM: KUSEG 0x00000000-0x007FFFFF, KSEG0 "
         "0x80000000-0x807FFFFF or KSEG1 0xA0000000-0xA07FFFFF"},
        {"size word zero", with_word(make_exe({}, zeros(4)), 0x1C, 0), "Invalid file size: 0 bytes"},
        {"size word above 8 MiB", with_word(make_exe({}, zeros(4)), 0x1C, 0x800004u),
         "Suspicious file size: 8388612 bytes (> 8 MiB main-RAM window)"},
        {"load region overflows",
         make_exe({.entry_pc = 0x807FF000u, .load_address = 0x807FF000u}, zeros(0x2000)),
         "Load region overflows RAM: 0x807FF000-0x80801000 (beyond 0x80800000)"},
        {"entry outside RAM", make_exe({.entry_pc = 0x00900000u, .load_address = 0x00010000u}, zeros(4)),
         "Invalid entry point 0x00900000. Must be in main RAM (KUSEG, KSEG0 or KSEG1)"},
        {"entry in another segment", make_exe({.entry_pc = 0x00010000u}, zeros(4)),
         "Entry point 0x00010000 (KUSEG) and load address 0x80010000 (KSEG0) are in different segments; an image "
         "has one link segment"},
        {"size word larger than file", with_word(make_exe({}, zeros(4)), 0x1C, 8),
         "File size mismatch: header specifies 2056 bytes total (2048 + 8), got 2052"},
        {"trailing bytes after payload", [] { auto b = make_exe({}, zeros(8)); b.push_back(0); return b; }(),
         "File size mismatch: header specifies 2056 bytes total (2048 + 8), got 2057"},
        {"BSS before code", make_exe({.bss_address = 0x8000F000u, .bss_size = 0x100}, zeros(0x800)),
         "BSS section [0x8000F000, 0x8000F100) begins before code [0x80010000, 0x80010800)"},
        {"BSS over non-zero data", make_exe({.bss_address = 0x80010400u, .bss_size = 0x100}, filled(0x800)),
         "BSS section [0x80010400, 0x80010500) overlaps non-zero code/data [0x80010000, 0x80010800)"},
    };
    for (const RefusedImage &c : cases) {
        std::string message;
        EXPECT_FALSE(PS1ExeParser::parse_buffer(c.bytes, message)) << c.what;
        EXPECT_EQ(message, c.message) << c.what;
    }
}

TEST(PsxExe, BssInsideCodeMustCoverOnlyZeroes) {
    std::vector<u8> payload = filled(0x800);
    // The first 0x400 bytes are non-zero and the rest zero. The BSS at 0x80010400 starts exactly
    // where the zeroes do.
    std::fill(payload.begin() + 0x400, payload.end(), 0);
    std::string message;
    EXPECT_TRUE(PS1ExeParser::parse_buffer(make_exe({.bss_address = 0x80010400u, .bss_size = 0x100}, payload), message))
        << message;
    // This byte sits at 0x800107FF, beyond the BSS end at 0x80010500, and still gets the image
    // refused.
    payload[0x7FF] = 1;
    EXPECT_FALSE(PS1ExeParser::parse_buffer(make_exe({.bss_address = 0x80010400u, .bss_size = 0x100}, payload), message));
    // After the code, and in another segment's view of the same RAM, BSS is fine.
    EXPECT_TRUE(PS1ExeParser::parse_buffer(make_exe({.bss_address = 0x00010800u, .bss_size = 0x100}, payload), message))
        << message;
}

TEST(PsxExe, EntryOutsideLoadedRangeWarnsButPasses) {
    std::string message;
    // The loaded range ends at 0x80010800, so this entry is outside it yet inside RAM. A message
    // can thus come with a valid result: callers have to test the returned optional, not the text.
    auto exe = PS1ExeParser::parse_buffer(make_exe({.entry_pc = 0x80020000u}, zeros(0x800)), message);
    ASSERT_TRUE(exe);
    EXPECT_EQ(message,
              "Warning: Entry point 0x80020000 is outside loaded range [0x80010000, 0x80010800). This may indicate "
              "overlay-based loading.");
}

TEST(PsxExe, ValidateChecksPayloadLength) {
    std::string message;
    auto exe = PS1ExeParser::parse_buffer(make_exe({}, zeros(16)), message);
    ASSERT_TRUE(exe);
    // The header still says 16 bytes, so validate catches a payload that was changed after
    // parsing.
    exe->payload.resize(12);
    EXPECT_FALSE(exe->validate(message));
    EXPECT_EQ(message, "Code data size mismatch: header specifies 16 bytes, got 12");
}

// Only a regular file that a layout within the RAM window can fill is read:
// a pipe in the executable's place is refused at once, not waited on.
TEST(PsxExe, FileErrorsStopBeforeHeaderChecks) {
    ScratchDir dir;
    // A payload of the full 8 MiB window fits at the very start of RAM and nowhere higher. With
    // the header it makes 8388608 + 2048 = 8390656 bytes, the size limit for a file.
    const std::vector<u8> largest =
        make_exe({.entry_pc = 0x80000000u, .load_address = 0x80000000u}, zeros(VexilCast::PS1_EXE_RAM_WINDOW));
    ASSERT_EQ(largest.size(), VexilCast::PS1_EXE_MAX_FILE_BYTES);
    write_bytes(dir / "largest.exe", largest);
    write_bytes(dir / "over.exe", largest);
    // Just the file grows; its header is unchanged. The expected message is about the file limit,
    // so the size is judged before the header.
    std::filesystem::resize_file(dir / "over.exe", largest.size() + 1);
    write_file(dir / "short.exe", std::string(100, 'x'));
    // Nothing ever writes to this pipe, so a plain blocking open for reading would hang the test.
    ASSERT_EQ(::mkfifo((dir / "pipe.exe").c_str(), 0600), 0);
    const struct {
        std::filesystem::path path;
        std::string message;  // empty: parsed
    } cases[] = {
        {dir / "largest.exe", ""},
        {dir / "absent.exe", "Failed to open file: " + (dir / "absent.exe").string()},
        {dir.path(), "Failed to open file: " + dir.path().string() + ": is a folder"},
        {dir / "pipe.exe", "Failed to open file: " + (dir / "pipe.exe").string() + ": is a named pipe, not a regular file"},
        {dir / "over.exe", "Failed to open file: " + (dir / "over.exe").string() + ": is larger than 8390656 bytes"},
        {dir / "short.exe", "File too small: 100 bytes (minimum 2052 bytes)"},
    };
    for (const auto &c : cases) {
        std::string message;
        const auto exe = PS1ExeParser::parse_file(c.path, message);
        EXPECT_EQ(exe.has_value(), c.message.empty()) << c.path;
        EXPECT_EQ(message, c.message) << c.path;
    }
}

std::vector<u8> guarded_exe(u32 count, std::size_t payload_bytes) {
    std::vector<u8> bytes = make_exe({}, zeros(payload_bytes));
    // Tag and count sit in the last 32 bytes of the 2048-byte header, outside the payload. Copying
    // 8 bytes leaves out the string's terminator.
    std::memcpy(bytes.data() + 0x7E0, "VXCTGRD1", 8);
    put_word(bytes, 0x7E8, count);
    return bytes;
}

TEST(PsxExe, AnalysisGuardNeedsTagValidCountAndRoom) {
    // A count is taken if it is a non-zero multiple of 4, at most 4096 and smaller than the
    // payload. 0x800 on a payload of 0x800 would leave no code and gives 0, while 0x804 leaves one
    // instruction and passes. A bad count just means no guard; the image still parses.
    const struct {
        u32 count;
        std::size_t payload;
        u32 expected;
    } cases[] = {
        {0x800, 0x800, 0}, {0x800, 0x804, 0x800}, {0, 0x800, 0},     {0x1002, 0x2000, 0},
        {4096, 0x2000, 4096}, {4100, 0x2000, 0}, {6, 0x800, 0},
    };
    for (const auto &c : cases) {
        std::string message;
        auto exe = PS1ExeParser::parse_buffer(guarded_exe(c.count, c.payload), message);
        ASSERT_TRUE(exe) << message;
        EXPECT_EQ(exe->analysis_guard_bytes, c.expected) << c.count << " on " << c.payload;
    }
    std::vector<u8> untagged = guarded_exe(0x800, 0x804);
    // Changes the tag's last character, so a tag that matches in seven of eight bytes is not
    // accepted.
    untagged[0x7E7] = '2';
    std::string message;
    EXPECT_EQ(PS1ExeParser::parse_buffer(untagged, message)->analysis_guard_bytes, 0u);
}

TEST(PsxExe, StaticAnalysisBound) {
    // The payload is 0x2800 bytes. A bound of 0x3000 is that size rounded up to a 4 KiB page, so
    // it is accepted and changes nothing, while 0x2C00 is neither the size nor its rounding. Going
    // lower needs whole pages: 0x2000 cuts the image, 0x1800 is refused. From physical 0x10000,
    // 0x7F8000 bytes would end at 0x808000, past 0x800000. The range end is exclusive, so a bound
    // of 0x2000 leaves out an entry at 0x80012000.
    const struct {
        u32 entry_pc;
        u32 bound;
        bool ok;
        std::string message;
        u32 size_after;
    } cases[] = {
        {0x80010000u, 0x3000, true, "", 0x2800},
        {0x80010000u, 0x2800, true, "", 0x2800},
        {0x80010000u, 0x2C00, false,
         "game.text_size 0x2C00 exceeds PS-X EXE size 0x2800 and is not its canonical page-rounded reservation", 0x2800},
        {0x80010000u, 0x2000, true, "", 0x2000},
        {0x80010000u, 0x1800, false, "truncated game.text_size 0x1800 must be 4 KiB page-aligned", 0x2800},
        {0x80010000u, 0, false, "game.text_size must be nonzero", 0x2800},
        {0x80010000u, 0x1002, false, "game.text_size 0x1002 is not instruction-aligned", 0x2800},
        {0x80010000u, 0x7F8000, false, "game.text_size 0x7F8000 extends past PS1 RAM", 0x2800},
        {0x80012000u, 0x2000, false, "game.text_size 0x2000 excludes entry_pc 0x80012000", 0x2800},
    };
    for (const auto &c : cases) {
        std::vector<u8> bytes = guarded_exe(0x800, 0x2800);
        put_word(bytes, 0x10, c.entry_pc);
        std::string message;
        auto exe = PS1ExeParser::parse_buffer(bytes, message);
        ASSERT_TRUE(exe) << message;
        ASSERT_EQ(exe->analysis_guard_bytes, 0x800u);
        message.clear();
        EXPECT_EQ(VexilCast::apply_static_analysis_bound(*exe, c.bound, message), c.ok) << std::hex << c.bound;
        EXPECT_EQ(message, c.message);
        // Header size and payload length have to move together, or validate would refuse the
        // image. A refused bound leaves both as they were.
        EXPECT_EQ(exe->header.payload_size(), c.size_after);
        EXPECT_EQ(exe->payload.size(), c.size_after);
        // Cutting the image drops the guard; a bound that keeps the full size keeps it.
        EXPECT_EQ(exe->analysis_guard_bytes, c.size_after < 0x2800 ? 0u : 0x800u);
    }
}

// A real program built by the MIPS cross compiler, wrapped as a PS-X EXE.
class CrossCompiledExe : public testing::Test {
protected:
    static bool run(const std::string &command) { return guarded_system(command) == 0; }
    // Used for the probes, where failure is expected on some machines. The build steps use run, so
    // compiler errors stay visible.
    static bool run_quiet(const std::string &command) { return run(command + " >/dev/null 2>&1"); }

    void SetUp() override {
        if (!run_quiet("command -v mipsel-linux-gnu-gcc") || !run_quiet("command -v mipsel-linux-gnu-objcopy"))
            GTEST_SKIP() << "mipsel-linux-gnu cross tools not installed";
        // The counters have no initialiser and so land in BSS, while the table goes to .rodata.
        // volatile keeps the stores from being optimised away, and the loop has no end because
        // _start has no caller to return to.
        write_file(dir / "main.c",
                   "static volatile unsigned counters[64];\n"
                   "static const unsigned table[4] = {1, 2, 3, 4};\n"
                   "void _start(void) {\n"
                   "    for (unsigned i = 0;; ++i) counters[i & 63] += table[i & 3];\n"
                   "}\n");
        const std::string elf = (dir / "main.elf").string();
        // The link address matches the load address make_exe uses by default. -N packs the
        // sections without page alignment, and -G0 avoids gp-relative data, as no startup code
        // sets gp.
        ASSERT_TRUE(run("mipsel-linux-gnu-gcc -march=r3000 -msoft-float -mno-abicalls -fno-pic -nostdlib -static "
                        "-O1 -G0 -Wl,-N -Wl,-Ttext=0x80010000 -Wl,-e,_start -Wl,--build-id=none -o " +
                        elf + " " + (dir / "main.c").string()));
        // Naming the sections keeps BSS out of the flat image; its bounds come from linker symbols
        // instead.
        ASSERT_TRUE(run("mipsel-linux-gnu-objcopy -O binary -j .text -j .rodata -j .data " + elf + " " +
                        (dir / "main.bin").string()));
        const std::string text = read_file(dir / "main.bin");
        payload.assign(text.begin(), text.end());
        // Rounds up to whole 4-byte words with zero padding: 421 bytes become 424.
        payload.resize((payload.size() + 3) & ~std::size_t(3), 0);
        bss_address = symbol("__bss_start");
        bss_end = symbol("_end");
    }

    // Returns 0 both when nm fails and when the name is absent, so callers treat 0 as not found.
    u32 symbol(const std::string &name) {
        const std::string out = (dir / (name + ".sym")).string();
        if (!run("mipsel-linux-gnu-nm " + (dir / "main.elf").string() + " > " + out)) return 0;
        std::istringstream lines(read_file(out));
        std::string address, kind, symbol_name;
        // Reads three columns per symbol, the form nm prints for defined symbols.
        while (lines >> address >> kind >> symbol_name)
            if (symbol_name == name) return u32(std::stoul(address, nullptr, 16));
        return 0;
    }

    ScratchDir dir;
    std::vector<u8> payload;
    u32 bss_address = 0, bss_end = 0;
};

TEST_F(CrossCompiledExe, ParsesWithItsBssAfterTheCode) {
    ASSERT_FALSE(payload.empty());
    ASSERT_NE(bss_address, 0u);
    ASSERT_GT(bss_end, bss_address);
    std::vector<u8> bytes = make_exe({.bss_address = bss_address, .bss_size = bss_end - bss_address}, payload);
    write_bytes(dir / "MAIN.EXE", bytes);
    std::string message;
    auto exe = PS1ExeParser::parse_file(dir / "MAIN.EXE", message);
    ASSERT_TRUE(exe) << message;
    EXPECT_EQ(message, "");
    EXPECT_EQ(exe->payload, payload);
    EXPECT_EQ(exe->header.bss_address(), bss_address);

    // game.toml without a load layout takes it from this header.
    write_file(dir / "licenses/vexilcast-LICENSE", "");
    write_file(dir / "game.toml", "[game]\nname = \"cross\"\nexe = \"MAIN.EXE\"\n[recompiler]\nseeds = \"s\"\n");
    const VexilCastV4::GameConfig cfg = VexilCastV4::load_game_config(dir / "game.toml");
    EXPECT_EQ(cfg.load_address, 0x80010000u);
    EXPECT_EQ(cfg.entry_pc, symbol("_start"));
    // The text size is the payload rounded up to a 4 KiB page: 0x90 bytes would give 0x1000.
    EXPECT_EQ(cfg.text_size, (u32(payload.size()) + 0xFFFu) & ~0xFFFu);
    EXPECT_EQ(cfg.stack_base, 0x801FFFF0u);
    EXPECT_EQ(cfg.recompiler_out_stem, "MAIN");

    // Claiming the BSS starts inside the compiled code must be refused.
    bytes = make_exe({.bss_address = 0x80010000u, .bss_size = 0x100}, payload);
    EXPECT_FALSE(PS1ExeParser::parse_buffer(bytes, message));
    // The end address depends on the compiler's code size, so the match stops right after its 0x.
    EXPECT_NE(message.find("overlaps non-zero code/data [0x80010000, 0x"), std::string::npos) << message;
}

}  // namespace
