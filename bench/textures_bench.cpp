// HD movie lookups per present (a tracking hit; a full-pass miss over 16
// movies of 2,000 frames each), texture image decodes at 1920 x 1080,
// 1024 x 1024 and 4096 x 4096 per format, and a replacement-folder pack's
// upload tracking and draw matching with 1,000 to 8,000 live uploads.
#include <benchmark/benchmark.h>
#include <webp/encode.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include "bench_temp_dir.h"
#include "gpu_fmv_hd.h"
#include "hd_texture_pack.h"
#include "texture_image.h"

namespace {

namespace fs = std::filesystem;

// With the 16 x 12 grid below, each fingerprint cell covers 20 x 20 pixels of the frame.
constexpr int kFrameW = 320, kFrameH = 240;
constexpr int kGridW = 16, kGridH = 12;

// Writes the lowest byte first whatever the host's byte order: 2000 (0x7D0) becomes D0 07 00 00.
void put32(std::vector<u8> &out, u32 value) {
    for (int i = 0; i < 4; ++i) out.push_back(u8(value >> (8 * i)));
}

// A legacy index (no sector table, so every frame is a candidate) whose
// fingerprints all hold `cell`; the picture leaves room for every offset.
void write_movie(const fs::path &folder, u32 frames, u8 cell) {
    fs::create_directories(folder);
    std::vector<u8> index(8);
    std::memcpy(index.data(), "FMVHD002", 8);
    // Twelve 32-bit fields after the 8-byte tag make a 56-byte header, and their order is the file
    // layout.
    for (u32 value : {frames, u32(kGridW), u32(kGridH), 1u, 15u, 1u, 0u, 200u, 0u, u32(kFrameH), 0u, 20u})
        put32(index, value);
    // One byte per cell, 192 per frame: 2,000 frames add 384,000 bytes, each equal to cell.
    index.resize(index.size() + std::size_t(frames) * kGridW * kGridH, cell);
    std::FILE *file = std::fopen((folder / "index.bin").c_str(), "wb");
    std::fwrite(index.data(), 1, index.size(), file);
    std::fclose(file);
}

// Builds the folders once per pair of movie count and cell value and finds them again on later
// calls, as the library may run a benchmark function several times. The returned reference points
// into the static vector, so use it before a call with a new pair can grow that vector.
const fs::path &movie_root(int movies, u8 cell) {
    static std::vector<std::pair<std::string, fs::path>> made;
    const std::string key = std::to_string(movies) + "/" + std::to_string(cell);
    for (const auto &entry : made)
        if (entry.first == key) return entry.second;
    const fs::path root = bench_temp_path("fmv_" + std::to_string(movies) + "_" + std::to_string(cell));
    std::string list;
    for (int m = 0; m < movies; ++m) {
        write_movie(root / ("m" + std::to_string(m)), 2000, cell);
        list += "m" + std::to_string(m) + "\n";
    }
    // The list names one movie folder per line, m0, m1 and so on, relative to the root.
    std::FILE *file = std::fopen((root / "liste.txt").c_str(), "wb");
    std::fwrite(list.data(), 1, list.size(), file);
    std::fclose(file);
    made.emplace_back(key, root);
    return made.back().second;
}

void use_movies(int movies, u8 cell) {
    // Closes what an earlier benchmark left open before the variables point to another set of
    // movies. Nothing is opened here, so that work falls to the first lookup.
    gpu_fmv_hd_shutdown();
    ::setenv("PSX_FMV_HD_DIR", movie_root(movies, cell).c_str(), 1);
    ::setenv("PSX_FMV_HD_LEGACY", "1", 1);
}

// A grey frame: every cell's luminance is the grey value.
const std::vector<u32> &grey_frame() {
    // 0x64 is 100 in all three colour channels, so the channel order does not matter. A movie
    // written with cell value 100 matches this frame exactly.
    static const std::vector<u32> frame(std::size_t(kFrameW) * kFrameH, 0x00646464);
    return frame;
}

void BM_FmvLookupTrackingHit(benchmark::State &state) {
    use_movies(1, 100);
    GlHdMovieFrame out{};
    GlMoviePosition at{1000, 1, 0, 0, 0, 0, 0};
    // This untimed lookup finds the movie first, so that the loop measures only the lookups that
    // follow a hit.
    gpu_fmv_hd_lookup(grey_frame().data(), kFrameW, kFrameH, 0, at, &out);
    for (auto _ : state) {
        // Guest time moves on at each lookup, as it would between presents, while the picture
        // stays the same.
        at.guest_cycles += 1000;
        benchmark::DoNotOptimize(gpu_fmv_hd_lookup(grey_frame().data(), kFrameW, kFrameH, 0, at, &out));
    }
    gpu_fmv_hd_shutdown();
}
BENCHMARK(BM_FmvLookupTrackingHit)->Unit(benchmark::kMicrosecond);

// Every frame of every movie 20 away: close enough to try all offsets,
// too far to accept.
void BM_FmvLookupFullPassMiss(benchmark::State &state) {
    // Cell value 120 against the frame's 100 gives the distance of 20, over 16 x 2,000 = 32,000
    // candidate frames.
    use_movies(16, 120);
    GlHdMovieFrame out{};
    GlMoviePosition at{1000, 1, 0, 0, 0, 0, 0};
    for (auto _ : state) {
        at.guest_cycles += 1000;
        benchmark::DoNotOptimize(gpu_fmv_hd_lookup(grey_frame().data(), kFrameW, kFrameH, 0, at, &out));
    }
    gpu_fmv_hd_shutdown();
}
BENCHMARK(BM_FmvLookupFullPassMiss)->Unit(benchmark::kMillisecond);

// Smooth gradients with some noise, as photographs and painted textures hold.
std::vector<u8> picture(int width, int height) {
    std::vector<u8> rgba(std::size_t(width) * height * 4);
    // A fixed seed gives the same picture on each run, so decode times can be compared.
    u32 noise = 12345;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            noise = noise * 1103515245u + 12345u;
            u8 *p = &rgba[(std::size_t(y) * width + x) * 4];
            // The shift leaves 4 bits of noise, 0 to 15. Near the right edge the sum can pass 255
            // and wrap: 254 + 15 is stored as 13. Green can wrap too, but blue stays at or below
            // 126 + 31 = 157.
            p[0] = u8(x * 255 / width + (noise >> 28));
            p[1] = u8(y * 255 / height + (noise >> 29));
            p[2] = u8((x + y) * 127 / (width + height) + (noise >> 27));
            p[3] = 255;
        }
    return rgba;
}

// stb_image_write may hand over the file in several pieces, so each one is added at the end of the
// vector passed as context.
void append_bytes(void *context, void *data, int size) {
    auto *out = static_cast<std::vector<u8> *>(context);
    out->insert(out->end(), static_cast<u8 *>(data), static_cast<u8 *>(data) + size);
}

std::vector<u8> encode(int width, int height, u32 format) {
    const std::vector<u8> rgba = picture(width, height);
    std::vector<u8> out;
    if (format == TEXTURE_IMAGE_PNG) {
        stbi_write_png_to_func(append_bytes, &out, width, height, 4, rgba.data(), width * 4);
    } else if (format == TEXTURE_IMAGE_JPEG) {
        stbi_write_jpg_to_func(append_bytes, &out, width, height, 4, rgba.data(), 90);
    } else {
        // WebPEncodeRGBA allocates the output itself, so the bytes are copied out and the buffer
        // goes back through WebPFree.
        u8 *webp = nullptr;
        const std::size_t size = WebPEncodeRGBA(rgba.data(), width, height, width * 4, 90.0f, &webp);
        out.assign(webp, webp + size);
        WebPFree(webp);
    }
    return out;
}

void BM_TextureDecode(benchmark::State &state) {
    const int width = int(state.range(0)), height = int(state.range(1));
    const u32 format = u32(state.range(2));
    // Encoding happens once before the loop, so only decoding is timed.
    const std::vector<u8> file = encode(width, height, format);
    DecodedTextureImage image;
    std::string error;
    for (auto _ : state) {
        if (!texture_image_decode(file.data(), file.size(), TEXTURE_IMAGE_MAX_BYTES, image, error)) {
            state.SkipWithError(error.c_str());
            // SkipWithError does not leave the loop by itself, so the break is needed to stop
            // decoding after a failure.
            break;
        }
        benchmark::DoNotOptimize(image.pixels.data());
    }
    // Indexed by the format value, so the order of the names must follow the TEXTURE_IMAGE
    // constants.
    static const char *const names[] = {"png", "jpeg", "webp"};
    state.SetLabel(names[format]);
}
BENCHMARK(BM_TextureDecode)
    ->ArgsProduct({{1920}, {1080}, {TEXTURE_IMAGE_PNG, TEXTURE_IMAGE_JPEG}})
    ->Args({1024, 1024, TEXTURE_IMAGE_PNG})
    ->Args({1024, 1024, TEXTURE_IMAGE_JPEG})
    ->Args({1024, 1024, TEXTURE_IMAGE_WEBP})
    ->Args({4096, 4096, TEXTURE_IMAGE_PNG})
    ->Args({4096, 4096, TEXTURE_IMAGE_JPEG})
    ->Args({4096, 4096, TEXTURE_IMAGE_WEBP})
    ->Unit(benchmark::kMillisecond);

// ---- replacement-folder packs -------------------------------------------

// VRAM as 128 x 64 tiles of 8 x 8 words: up to 8,192 uploads live at once.
constexpr u32 kTile = 8, kTilesPerRow = 1024 / kTile;

// Owns both the pack and its folder on disk. Pass it by reference, as make_tracked_pack does: a
// copy would hold the same pointer and destroy the pack a second time.
struct TrackedPack {
    HdTexturePack *pack = nullptr;
    fs::path root;
    // Every tile is uploaded with these same 64 words, so a single replacement name fits them all.
    std::vector<u16> words = std::vector<u16>(kTile * kTile, 0x1234);
    ~TrackedPack() {
        hd_texture_pack_destroy(pack);
        // The error_code form of remove_all does not report a failed removal by throwing, which
        // would end the program from inside a destructor.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

// A pack whose one replacement is the tile's 15-bit texture, with `live`
// tiles uploaded.
void make_tracked_pack(TrackedPack &tracked, u32 live) {
    tracked.root = bench_temp_path("hd_pack");
    fs::create_directories(tracked.root);
    char name[32];
    // The name starts with the checksum of the tile's words as eight hex digits, which ties the
    // file to the uploads made below.
    std::snprintf(name, sizeof name, "%08x-0.png",
                  hd_texture_crc32_words_le(tracked.words.data(), tracked.words.size()));
    // The file stays empty: the pack can know it by name, but there is no image in it to decode.
    std::fclose(std::fopen((tracked.root / name).c_str(), "wb"));
    char err[128];
    if (!hd_texture_pack_create(tracked.root.c_str(), &tracked.pack, err, sizeof err)) std::abort();
    // Tiles fill VRAM row by row. Upload 129 goes to (8, 8), and upload 7,999 to (504, 496), still
    // inside the 512 lines.
    for (u32 i = 0; i < live; ++i)
        hd_texture_pack_track_upload(tracked.pack, int(i % kTilesPerRow * kTile), int(i / kTilesPerRow * kTile), kTile,
                                     kTile, tracked.words.data(), tracked.words.size(), nullptr);
}

// What the session does per guest upload: cut the destination, then track
// the new words there. The live count stays the same.
void BM_HdPackTrackUpload(benchmark::State &state) {
    TrackedPack tracked;
    // Must not be above 8,192, the number of tiles in VRAM; beyond that the positions would run
    // past the last line.
    const u32 live = u32(state.range(0));
    make_tracked_pack(tracked, live);
    u32 next = 0;
    for (auto _ : state) {
        const u32 x = next % kTilesPerRow * kTile, y = next / kTilesPerRow * kTile;
        hd_texture_pack_invalidate(tracked.pack, x, y, kTile, kTile);
        hd_texture_pack_track_upload(tracked.pack, int(x), int(y), kTile, kTile, tracked.words.data(),
                                     tracked.words.size(), nullptr);
        // 97 shares no factor with 1,000, 4,000 or 8,000, so the walk visits every tile before it
        // repeats and neighbouring steps land far apart.
        next = (next + 97) % live;
    }
    if (hd_texture_pack_tracking_upload_count(tracked.pack) != live) state.SkipWithError("live uploads changed");
}
BENCHMARK(BM_HdPackTrackUpload)->Arg(1000)->Arg(4000)->Arg(8000)->Unit(benchmark::kMicrosecond);

// One 15-bit draw over one tile: found, with its offset.
void BM_HdPackMatchDraw(benchmark::State &state) {
    TrackedPack tracked;
    const u32 live = u32(state.range(0));
    make_tracked_pack(tracked, live);
    // These words are zero while the tiles were uploaded as 0x1234, so the match has to come from
    // the tracked uploads and not from this array.
    const std::vector<u16> vram(HD_TEXTURE_VRAM_WORDS, 0);
    HdTextureMatch match;
    u32 next = 0;
    for (auto _ : state) {
        const u32 x = next % kTilesPerRow * kTile, y = next / kTilesPerRow * kTile;
        // Bits 7 and 8 hold the colour depth, the low four bits the page column in steps of 64
        // words, and bit 4 the lower half of VRAM. Tile 7,999 at (504, 496) gives 0x117, with u =
        // 56 and v = 240 inside that page.
        const u32 texpage = (2u << 7) | (x / 64) | (y >= 256 ? 0x10 : 0);
        const u32 u = x % 64, v = y % 256;
        // The range starts one texel in from the tile's left edge and stops one line short of its
        // bottom: u 57 to 63 and v 240 to 246 for tile 7,999. It stays inside one upload, but its
        // corner is not the upload's corner.
        if (hd_texture_pack_match_draw(tracked.pack, texpage, 0, 0, u + 1, u + kTile - 1, v, v + kTile - 2, vram.data(),
                                       vram.size(), &match) != 1) {
            state.SkipWithError("draw not matched");
            break;
        }
        next = (next + 97) % live;
    }
}
BENCHMARK(BM_HdPackMatchDraw)->Arg(8000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
