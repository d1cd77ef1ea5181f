// The PNG encoder, the confined client files and the start-up options.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

#include "debug_output.h"
#include "debug_png.h"
#include "debug_server_options.h"

namespace fs = std::filesystem;

namespace {

// PNG stores its numbers with the highest byte first. The casts come before the shifts because a
// plain u8 becomes a signed int, where a shift by 24 can reach the sign bit. The caller must leave
// four bytes after the position.
u32 be32(const std::vector<u8> &bytes, std::size_t at) {
    return u32(bytes[at]) << 24 | u32(bytes[at + 1]) << 16 | u32(bytes[at + 2]) << 8 | bytes[at + 3];
}

// Writes a picture of a known pattern, decodes it with stb_image and compares every byte, so each
// call is a round-trip check by itself. The returned file bytes let the caller look at the block
// layout.
std::vector<u8> write_png(u32 width, u32 height) {
    std::vector<u8> rgb(std::size_t(width) * height * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = u8(i * 7);
    // A temporary file has no name to clean up and vanishes on fclose.
    std::FILE *file = std::tmpfile();
    EXPECT_EQ(png_write_channels(file, rgb.data(), width, height, 3), 1);
    std::fseek(file, 0, SEEK_END);
    std::vector<u8> bytes(std::size_t(std::ftell(file)));
    std::rewind(file);
    EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), file), bytes.size());
    std::fclose(file);
    int w = 0, h = 0, channels = 0;
    u8 *decoded = stbi_load_from_memory(bytes.data(), int(bytes.size()), &w, &h, &channels, 3);
    EXPECT_NE(decoded, nullptr) << stbi_failure_reason();
    if (decoded) {
        EXPECT_EQ(std::vector<u8>(decoded, decoded + rgb.size()), rgb);
        stbi_image_free(decoded);
    }
    return bytes;
}

// The offsets follow the PNG layout. The signature takes 8 bytes and the IHDR chunk 4 + 4 + 13 + 4
// = 25, so the IDAT length is at 33 and its data at 41. Two zlib bytes come first, which puts the
// first block's header at 43, written here as 41 + 2.
TEST(DebugPng, StoredBlocksAtTheirLimits) {
    // 1x1: 4 raw bytes, IDAT 2 + 4 + 5 + 4.
    EXPECT_EQ(be32(write_png(1, 1), 33), 15u);
    // A row is one filter byte plus 28 * 3 = 84 colour bytes, and 771 * 85 = 65,535 is the most
    // one stored block can hold.
    const std::vector<u8> one_block = write_png(28, 771);  // 771 rows of 85 bytes: 65,535 raw bytes
    // The sum is the zlib header, the raw bytes, one block header and the checksum.
    EXPECT_EQ(be32(one_block, 33), 2u + 65535 + 5 + 4);
    EXPECT_EQ(one_block[41 + 2], 1);  // the only block is final
    // One byte over the limit forces a second block, so the length below counts two headers of 5
    // bytes.
    const std::vector<u8> two_blocks = write_png(1, 16384);  // 16,384 rows of 4 bytes: 65,536 raw bytes
    EXPECT_EQ(be32(two_blocks, 33), 2u + 65536 + 10 + 4);
    EXPECT_EQ(two_blocks[41 + 2], 0);  // first block not final
    // A stored block's length has its low byte first, unlike the numbers of the PNG itself. The
    // first block must be filled to the limit before another begins.
    EXPECT_EQ(two_blocks[41 + 3] | two_blocks[41 + 4] << 8, 65535);
    write_png(640, 480);
}

// The file writer streams the rows; the bytes are those of the in-memory
// encoding, for both channel counts and across block and row boundaries.
TEST(DebugPng, StreamedFileEqualsTheEncodingInMemory) {
    // Repeats the limit sizes from above, which are exact for 3 channels. With 4 channels their
    // rows are 113 and 5 bytes long, so the block boundaries fall elsewhere.
    const u32 sizes[][2] = {{1, 1}, {28, 771}, {1, 16384}, {97, 313}, {1024, 64}};
    for (int channels : {3, 4})
        for (const auto &size : sizes) {
            SCOPED_TRACE(testing::Message() << channels << " " << size[0] << "x" << size[1]);
            std::vector<u8> pixels(std::size_t(size[0]) * size[1] * channels);
            // i * 13 alone would repeat every 256 bytes; the slow second term shifts the pattern,
            // so misplaced rows or blocks show up.
            for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = u8(i * 13 + i / 251);
            std::vector<u8> memory;
            ASSERT_EQ(png_encode_channels(pixels.data(), int(size[0]), int(size[1]), channels, &memory), 1);
            std::FILE *file = std::tmpfile();
            ASSERT_EQ(png_write_channels(file, pixels.data(), size[0], size[1], channels), 1);
            // Taken without a seek, so the writer must leave the file position at the end of what
            // it wrote.
            std::vector<u8> written(std::size_t(std::ftell(file)));
            std::rewind(file);
            EXPECT_EQ(std::fread(written.data(), 1, written.size(), file), written.size());
            std::fclose(file);
            EXPECT_TRUE(written == memory);
            // Byte 25 is the colour type: 8 for the signature, 8 for the chunk's length and name,
            // 4 + 4 for the sizes and 1 for the depth come before it. 6 means colour with alpha
            // and 2 means colour alone.
            EXPECT_EQ(memory[25], channels == 4 ? 6 : 2);
        }
    std::vector<u8> png;
    const u8 pixel[4] = {};
    // Channel counts other than 3 and 4 are refused with 0, by the encoder and by the file writer
    // alike.
    EXPECT_EQ(png_encode_channels(pixel, 1, 1, 2, &png), 0);
    std::FILE *file = std::tmpfile();
    EXPECT_EQ(png_write_channels(file, pixel, 1, 1, 5), 0);
    std::fclose(file);
}

class ClientFiles : public testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs running at the same time apart. Any folder left under
        // the same name is removed first.
        root = fs::temp_directory_path() / ("vx_debug_out_" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "out");
        // Lies beside the output folder, as the place a write would land if it followed a link
        // out.
        fs::create_directories(root / "elsewhere");
    }
    void TearDown() override { fs::remove_all(root); }
    // A missing file and an empty one both read as an empty string, so existence is tested
    // separately where it matters.
    std::string read(const fs::path &path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    fs::path root;
};

TEST_F(ClientFiles, NamesStayInsideTheOutputFolder) {
    std::string error;
    // SetUp makes no "shots" folder, so this also shows that the writer creates the folders a name
    // needs.
    ASSERT_EQ(debug_write_client_file(root / "out", "shots/a.png", "data", 4, &error), 1) << error;
    EXPECT_EQ(read(root / "out/shots/a.png"), "data");
    // The shorter text must replace the file whole; written over the old bytes, it would read
    // "newa".
    ASSERT_EQ(debug_write_client_file(root / "out", "shots/a.png", "new", 3, &error), 1) << error;
    EXPECT_EQ(read(root / "out/shots/a.png"), "new");

    fs::create_directory_symlink(root / "elsewhere", root / "out" / "link");
    // The target does not exist, so a write that followed this link would create it, which the
    // check on "target" would notice.
    fs::create_symlink(root / "elsewhere" / "target", root / "out" / "leaf");
    // In order: an absolute name, a parent folder, a climb hidden behind a subfolder, a path
    // through a linked folder, an empty name and a backslash.
    for (const char *name : {"/tmp/x.png", "../x.png", "a/../../x.png", "link/x.png", "", "a\\b"}) {
        EXPECT_EQ(debug_write_client_file(root / "out", name, "x", 1, &error), 0) << name;
        EXPECT_FALSE(error.empty()) << name;
    }
    EXPECT_TRUE(fs::is_empty(root / "elsewhere"));
    // A link at the final name is no file a debug command wrote: refused,
    // kept as a link and never written through.
    EXPECT_EQ(debug_write_client_file(root / "out", "leaf", "x", 1, &error), 0);
    EXPECT_EQ(error, "leaf: is already there and no debug command wrote it; not replaced");
    EXPECT_TRUE(fs::is_symlink(root / "out" / "leaf"));
    EXPECT_FALSE(fs::exists(root / "elsewhere" / "target"));
    // Refused and finished writes alike must leave no temporary file behind.
    for (const auto &entry : fs::recursive_directory_iterator(root / "out"))
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
}

// A shared library this process runs from (mapped executable), other than
// the program itself; empty when none is found.
std::string a_loaded_library() {
    std::ifstream maps("/proc/self/maps");
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    for (std::string line; std::getline(maps, line);) {
        const std::size_t perms = line.find(' '), path = line.find('/');
        // In a maps line the permissions follow the first space and the path begins at the first
        // slash. Mappings with no file behind them have no slash and are passed over.
        if (perms == std::string::npos || path == std::string::npos || line.compare(perms + 1, 4, "r-xp") != 0) continue;
        const std::string name = line.substr(path);
        if (name != self && name.find(".so") != std::string::npos) return name;
    }
    return {};
}

// The program's own files are known by identity, not by name: a hard link
// to the running executable or to a library it has loaded is refused with
// the reason and keeps every byte, while a copy of the executable that a
// debug output made (another file) is replaced as any debug output is.
TEST_F(ClientFiles, TheRunningProgramAndItsLibrariesAreNeverReplaced) {
    struct Case {
        std::string source, name, reason;  // empty reason: replaced
        bool hard_link;
    };
    const std::string exe = fs::read_symlink("/proc/self/exe").string(), library = a_loaded_library();
    // The library's name goes into the table's expected reason, so the test can't go on without
    // one.
    ASSERT_FALSE(library.empty()) << "no shared library is mapped";
    const Case cases[] = {
        {exe, "program", "program: is the running program; not replaced", true},
        {library, "sub/library.so", "sub/library.so: is a library the running program has loaded (" + library + "); not replaced", true},
        {exe, "copy", "", false},
    };
    int linked = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path target = root / "out" / c.name;
        // The hard link is made directly and not by the writer, so its folder "sub" has to exist
        // beforehand.
        fs::create_directories(target.parent_path());
        std::error_code ec;
        if (c.hard_link) {
            // The error-code form doesn't throw. A hard link fails across file systems or where
            // the system forbids it, and such a case is reported and passed over.
            fs::create_hard_link(c.source, target, ec);
        } else {
            // The copy is made through the debug writer itself, which is what makes it replaceable
            // later: the same bytes in another file, known as debug output.
            std::ifstream in(c.source, std::ios::binary);
            const std::string bytes(std::istreambuf_iterator<char>(in), {});
            std::string why;
            ASSERT_EQ(debug_write_client_file(root / "out", c.name, bytes.data(), bytes.size(), &why), 1) << why;
        }
        if (ec) {
            std::printf("not checked (%s): %s\n", c.name.c_str(), ec.message().c_str());
            continue;
        }
        // Adds 1 for a hard link and 0 for the copy, so the skip at the end depends on the link
        // cases alone.
        linked += c.hard_link;
        struct stat before {};
        ASSERT_EQ(::stat(target.c_str(), &before), 0);
        std::string error;
        const int written = debug_write_client_file(root / "out", c.name, "x", 1, &error);
        struct stat after {};
        ASSERT_EQ(::stat(target.c_str(), &after), 0);
        if (c.reason.empty()) {
            EXPECT_EQ(written, 1) << error;
            EXPECT_EQ(after.st_size, 1);
            continue;
        }
        EXPECT_EQ(written, 0);
        EXPECT_EQ(error, c.reason);
        // An unchanged inode shows that the entry wasn't swapped for a new file, and the size
        // below that the program's file wasn't cut or written through.
        EXPECT_EQ(after.st_ino, before.st_ino) << "the entry still names the program's file";
        EXPECT_EQ(after.st_size, before.st_size);
    }
    if (linked == 0) GTEST_SKIP() << "no hard link could be made to the program's files here";
}

TEST(DebugOptions, BootRangeRefusalsAndCounts) {
    char error[96] = "";
    // Spaces around the dash and the comma are accepted, and the result is the number of ranges.
    EXPECT_EQ(debug_parse_wtrace_boot_ranges("1000-2000, 80003000 - 80004000", error, sizeof error), 2);
    // One bad range refuses the whole list, even after a good one. The message counts ranges from
    // 1.
    EXPECT_EQ(debug_parse_wtrace_boot_ranges("1000-2000,5000-4000", error, sizeof error), -1);
    EXPECT_STREQ(error, "range 2: hi must exceed lo (physical)");
    EXPECT_EQ(debug_parse_wtrace_boot_ranges("1000-", error, sizeof error), -1);
    EXPECT_STREQ(error, "range 1: expected hex lo-hi");
    // Nine valid ranges, one over the limit, are refused rather than cut to eight.
    EXPECT_EQ(debug_parse_wtrace_boot_ranges("1-2,1-2,1-2,1-2,1-2,1-2,1-2,1-2,1-2", error, sizeof error), -1);
    EXPECT_STREQ(error, "more than 8 ranges");
}

TEST(DebugOptions, StartUpOptionsInOrderWithTheirLines) {
    // The block runs in a child process, so the environment and the options it changes don't reach
    // the other tests. A refused pad type leaves -1, 5000 hits are lowered to 1024, and the
    // reversed second boot range leaves no ranges at all. The invalid setting's message must come
    // before the printed options.
    EXPECT_EXIT(
        {
            setenv("PSX_DEBUG_INITIAL_PAD_TYPE", "3", 1);
            setenv("PSX_CYC_WATCH", "0x80010000-0x80010100", 1);
            setenv("PSX_CYC_WATCH_N", "5000", 1);
            setenv("PSX_ND_INTRO_PROBE", "2", 1);
            setenv("PSX_PC_PROBE", "0x80044580, 0x80099990", 1);
            setenv("PSX_WTRACE_BOOT_RANGES", "1000-2000,5000-4000", 1);
            setenv("PSX_FN_FILTER", "0x100 - 0x200", 1);
            debug_server_apply_startup_options();
            const DebugStartupOptions &o = debug_server_startup_options();
            std::fprintf(stderr, "pad=%d hits=%u probes=%d filter=%d:%x-%x ranges=%d\n", o.initial_pad_type,
                         o.cyc_watch_max_hits, o.pc_probe_count, o.fn_filter_on, o.fn_filter_lo, o.fn_filter_hi,
                         o.wtrace_env_ranges);
            std::fflush(nullptr);
            std::_Exit(0);
        },
        testing::ExitedWithCode(0),
        "invalid PSX_DEBUG_INITIAL_PAD_TYPE='3' \\(expected 0, 1, or 2\\)\n"
        "pad=-1 hits=1024 probes=9 filter=1:100-200 ranges=0");
    // The other end of the hit limit: 0 is raised to 1. The pad type is valid here, so no message
    // is expected.
    EXPECT_EXIT(
        {
            setenv("PSX_DEBUG_INITIAL_PAD_TYPE", "1", 1);
            setenv("PSX_CYC_WATCH", "0x80010000", 1);
            setenv("PSX_CYC_WATCH_N", "0", 1);
            debug_server_apply_startup_options();
            std::fprintf(stderr, "hits=%u\n", debug_server_startup_options().cyc_watch_max_hits);
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "hits=1");
}

}  // namespace
