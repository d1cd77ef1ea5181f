// Pack folders made at test time, and the tracking-state blob read back so
// that tests see every fragment a pack keeps.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "hd_texture_pack.h"
#include "test_temp_dir.h"

namespace hd_texture_pack_util {

namespace fs = std::filesystem;

// Releases a pack through the library's own destroy call, so a Pack returned by open_pack or
// pack_of is freed once, also when an assertion ends a test early.
struct PackDeleter {
    void operator()(HdTexturePack *pack) const { hd_texture_pack_destroy(pack); }
};
using Pack = std::unique_ptr<HdTexturePack, PackDeleter>;

// A fresh, empty folder of this name in the process's scratch folder.
inline fs::path fresh_dir(const std::string &name) {
    const fs::path dir = vx_test_process_dir("vx_hd_texture_pack_") / name;
    // Leftovers of an earlier call with the same name would otherwise be read as part of the new
    // pack.
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

inline void write_file(const fs::path &path, const std::string &body = "") {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << body;
}

// Returns a null Pack on failure rather than stopping the test, so a refusal can be checked
// through error.
inline Pack open_pack(const fs::path &root, std::string *error = nullptr) {
    HdTexturePack *pack = nullptr;
    char err[256] = "unset";
    const int ok = hd_texture_pack_create(root.c_str(), &pack, err, sizeof err);
    if (error) *error = err;
    EXPECT_EQ(ok == 1, pack != nullptr);
    return Pack(pack);
}

// A flat pack whose PNG files (empty: creation decodes nothing) have these names.
inline Pack pack_of(const std::string &name, const std::vector<std::string> &files) {
    const fs::path dir = fresh_dir(name);
    for (const std::string &file : files) write_file(dir / file);
    std::string error;
    Pack pack = open_pack(dir, &error);
    EXPECT_TRUE(pack) << error;
    return pack;
}

inline std::string key_file(u32 crc, u32 palette) {
    // Eight digits, a dash, eight digits and .png make 21 characters, so 32 leaves room for the
    // terminator.
    char name[32];
    std::snprintf(name, sizeof name, "%08x-%08x.png", crc, palette);
    return name;
}

inline std::string index_file(u32 crc) {
    char name[32];
    std::snprintf(name, sizeof name, "%08x-index.png", crc);
    return name;
}

// Each field takes two bytes in the blob, so values past 65535 do not survive encode. The
// defaulted comparison lets a test compare whole lists of fragments.
struct Frag {
    u32 x, y, w, h, src_x, src_y;
    bool operator==(const Frag &) const = default;
};

struct Tracked {
    u64 serial;
    u32 crc;
    u16 w, h;
    std::vector<Frag> frags;
};

struct Blob {
    u64 next_serial = 1;
    std::vector<Tracked> uploads;
};

inline void put(std::vector<u8> &out, u64 value, int bytes) {
    // Lowest byte first, and bytes beyond the count are dropped: put(out, 0x1234, 2) appends 0x34,
    // 0x12.
    for (int i = 0; i < bytes; ++i) out.push_back(u8(value >> (8 * i)));
}

// Writes the layout that tracking reads: 24 bytes of header, then 20 bytes for each upload and 12
// for each of its fragments. One upload with one fragment takes 24 + 20 + 12 = 56 bytes. A change
// here has to be made there too.
inline std::vector<u8> encode(const Blob &blob) {
    std::vector<u8> out = {'H', 'D', 'T', '1', 1, 0, 0, 0};
    put(out, blob.next_serial, 8);
    put(out, blob.uploads.size(), 4);
    put(out, 0, 4);
    for (const Tracked &t : blob.uploads) {
        put(out, t.serial, 8);
        put(out, t.crc, 4);
        put(out, t.w, 2);
        put(out, t.h, 2);
        put(out, t.frags.size(), 4);
        for (const Frag &f : t.frags)
            for (u32 v : {f.x, f.y, f.w, f.h, f.src_x, f.src_y}) put(out, v, 2);
    }
    return out;
}

// Reverses put and moves the caller's pointer past the bytes read, so successive calls walk the
// blob. It knows no end; the counts in the blob must be right.
inline u64 get(const u8 *&at, int bytes) {
    u64 value = 0;
    for (int i = 0; i < bytes; ++i) value |= u64(*at++) << (8 * i);
    return value;
}

inline std::vector<u8> save(const HdTexturePack *pack) {
    u8 *data = nullptr;
    u64 len = 0;
    EXPECT_EQ(hd_texture_pack_tracking_state_save(pack, &data, &len), 1);
    std::vector<u8> bytes(data, data + len);
    // The caller owns the blob and gives it back with free, once the bytes are copied.
    std::free(data);
    return bytes;
}

// The pack's tracking as its saved blob shows it.
inline Blob tracking(const HdTexturePack *pack) {
    const std::vector<u8> bytes = save(pack);
    Blob blob;
    // Skips the four letters and the four bytes after them without checking either.
    const u8 *at = bytes.data() + 8;
    blob.next_serial = get(at, 8);
    const u64 count = get(at, 4);
    at += 4;
    for (u64 i = 0; i < count; ++i) {
        Tracked t{};
        t.serial = get(at, 8);
        t.crc = u32(get(at, 4));
        t.w = u16(get(at, 2));
        t.h = u16(get(at, 2));
        const u64 frags = get(at, 4);
        for (u64 k = 0; k < frags; ++k) {
            Frag f{};
            for (u32 *v : {&f.x, &f.y, &f.w, &f.h, &f.src_x, &f.src_y}) *v = u32(get(at, 2));
            t.frags.push_back(f);
        }
        blob.uploads.push_back(t);
    }
    return blob;
}

// VRAM with a pattern no two rows or columns share.
inline std::vector<u16> patterned_vram() {
    std::vector<u16> vram(HD_TEXTURE_VRAM_WORDS);
    for (u32 i = 0; i < vram.size(); ++i) vram[i] = u16(i * 2654435761u >> 13);
    return vram;
}

// The rectangle's words out of VRAM, rows and columns wrapped.
inline std::vector<u16> words_at(const std::vector<u16> &vram, u32 x, u32 y, u32 w, u32 h) {
    std::vector<u16> words;
    // With x 1023 the second column comes from column 0 of the same row, not from the next row.
    for (u32 row = 0; row < h; ++row)
        for (u32 col = 0; col < w; ++col) words.push_back(vram[((y + row) % 512) * 1024 + (x + col) % 1024]);
    return words;
}

inline u32 crc_at(const std::vector<u16> &vram, u32 x, u32 y, u32 w, u32 h) {
    const std::vector<u16> words = words_at(vram, x, y, w, h);
    return hd_texture_crc32_words_le(words.data(), words.size());
}

inline u64 track(HdTexturePack *pack, const std::vector<u16> &vram, u32 x, u32 y, u32 w, u32 h) {
    const std::vector<u16> words = words_at(vram, x, y, w, h);
    u32 crc = 0;
    EXPECT_EQ(hd_texture_pack_track_upload(pack, int(x), int(y), w, h, words.data(), words.size(), &crc), 1);
    // Takes the last entry of a freshly saved blob as the upload just made, so tracking must hold
    // at least one.
    return tracking(pack).uploads.back().serial;
}

}  // namespace hd_texture_pack_util
