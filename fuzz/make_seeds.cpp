// Writes the binary seed corpora (disc images and PS-X EXE images) into the
// folder given, one subfolder per target; the text seeds are committed.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <zlib.h>

#include "boot_state_machine.h"
#include "crc32.h"
#include "disc_test_util.h"

namespace {

std::vector<u8> exe_image(u32 payload_size, u32 bss_size) {
    std::vector<u8> image(2048 + payload_size, 0);
    std::memcpy(image.data(), "PS-X EXE", 8);
    auto put = [&](u32 offset, u32 value) {
        for (int i = 0; i < 4; ++i) image[offset + i] = u8(value >> (8 * i));
    };
    put(0x10, 0x80010000u);  // entry
    put(0x18, 0x80010000u);  // load address
    put(0x1C, payload_size);
    put(0x28, 0x80010000u + payload_size);  // BSS right after the code
    put(0x2C, bss_size);
    put(0x30, 0x801FFFF0u);  // stack
    for (u32 i = 0; i < payload_size; i += 4) put(2048 + i, 0x00000000u + i);  // nops and small words
    return image;
}

std::vector<u8> raw_deflate(const std::vector<u8> &data) {
    uLongf size = compressBound(uLong(data.size())) + 16;
    std::vector<u8> out(size);
    z_stream stream{};
    deflateInit2(&stream, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    stream.next_in = const_cast<Bytef *>(data.data());
    stream.avail_in = uInt(data.size());
    stream.next_out = out.data();
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

struct SeedEntry {
    std::string name;
    std::string text;
    u16 method;
};

// A mod archive as the installer's fuzz target takes it: one leading byte
// that picks the install path, then the ZIP file.
std::vector<u8> mod_archive(const std::vector<SeedEntry> &entries) {
    std::vector<u8> out{0}, directory;
    auto put = [](std::vector<u8> &b, u32 v, int n) {
        for (int i = 0; i < n; ++i) b.push_back(u8(v >> (8 * i)));
    };
    for (const SeedEntry &entry : entries) {
        const std::vector<u8> data(entry.text.begin(), entry.text.end());
        const std::vector<u8> stored = entry.method == 8 ? raw_deflate(data) : data;
        const u32 crc = crc32_compute(data.data(), data.size()), offset = u32(out.size() - 1);
        put(out, 0x04034B50, 4), put(out, 20, 2), put(out, 0, 2), put(out, entry.method, 2), put(out, 0, 4);
        put(out, crc, 4), put(out, u32(stored.size()), 4), put(out, u32(data.size()), 4);
        put(out, u32(entry.name.size()), 2), put(out, 0, 2);
        out.insert(out.end(), entry.name.begin(), entry.name.end());
        out.insert(out.end(), stored.begin(), stored.end());
        put(directory, 0x02014B50, 4), put(directory, 20, 2), put(directory, 20, 2), put(directory, 0, 2);
        put(directory, entry.method, 2), put(directory, 0, 4), put(directory, crc, 4);
        put(directory, u32(stored.size()), 4), put(directory, u32(data.size()), 4);
        put(directory, u32(entry.name.size()), 2), put(directory, 0, 4), put(directory, 0, 4), put(directory, 0, 4);
        put(directory, offset, 4);
        directory.insert(directory.end(), entry.name.begin(), entry.name.end());
    }
    const u32 directory_offset = u32(out.size() - 1);
    out.insert(out.end(), directory.begin(), directory.end());
    put(out, 0x06054B50, 4), put(out, 0, 4), put(out, u32(entries.size()), 2), put(out, u32(entries.size()), 2);
    put(out, u32(directory.size()), 4), put(out, directory_offset, 4), put(out, 0, 2);
    return out;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds OUTPUT_FOLDER\n");
        return 2;
    }
    const std::filesystem::path out = argv[1];
    std::filesystem::create_directories(out / "disc_image");
    std::filesystem::create_directories(out / "psx_exe");

    const std::vector<disc_test::IsoFile> files = {
        {"", "SYSTEM.CNF", {'B', 'O', 'O', 'T', ' ', '=', ' ', 'c', 'd', 'r', 'o', 'm', ':', '\\', 'M', 'A', 'I', 'N'}},
        {"", "MAIN.EXE", exe_image(2048, 0)},
        {"DATA", "LEVEL.BIN", disc_test::pattern_bytes(3000, 7)},
    };
    const std::vector<u8> iso = disc_test::build_iso9660(files, "SEED");
    disc_test::write_file(out / "disc_image" / "cooked.bin", iso);
    disc_test::write_file(out / "disc_image" / "raw.bin", disc_test::wrap_mode2(iso));

    disc_test::write_file(out / "psx_exe" / "small.exe", exe_image(2048, 0x100));
    disc_test::write_file(out / "psx_exe" / "tiny.exe", exe_image(4, 0));

    // A slot file of a blank machine: small once compressed.
    std::filesystem::create_directories(out / "boot_state");
    CPUState &cpu = fuzz::state_machine();
    u8 *state = nullptr;
    size_t state_len = 0;
    if (!boot_state_save_buffer(&cpu, fuzz::STATE_BIOS_SUM, fuzz::STATE_ENTRY, &state, &state_len)) return 1;
    disc_test::write_file(out / "boot_state" / "blank.pst", std::vector<u8>(state, state + state_len));
    std::free(state);

    std::filesystem::create_directories(out / "mod_archive");
    const std::string manifest = "format_version = 6\nid = \"seed.pkg\"\nversion = \"1.0.0\"\nname = \"Seed\"\n"
                                 "[[target]]\ngame_id = \"SLUS-00001\"\n"
                                 "[[feature]]\nid = \"main\"\nname = \"Main\"\n";
    std::string text;
    for (int i = 0; i < 200; ++i) text += "line " + std::to_string(i % 17) + " of a mod's text\n";
    disc_test::write_file(out / "mod_archive" / "stored.bin",
                          mod_archive({{"manifest.toml", manifest, 0}, {"data/", "", 0}, {"data/a.txt", "abc", 0}}));
    disc_test::write_file(out / "mod_archive" / "deflated.bin",
                          mod_archive({{"manifest.toml", manifest, 8}, {"data\\text.txt", text, 8}, {"empty", "", 0}}));
    std::vector<u8> stream = raw_deflate(std::vector<u8>(text.begin(), text.end()));
    stream.insert(stream.begin(), {1, u8(text.size()), u8(text.size() >> 8)});
    disc_test::write_file(out / "mod_archive" / "inflate.bin", stream);
    return 0;
}
