#include "texture_stb.h"

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// stb_image checks some of a JPEG's Huffman codes only with assertions and
// reads its tables at whatever index a broken code gives once they are
// compiled out. Here a failed assertion ends the decode instead: it jumps
// back to the call, which frees what the decoder had allocated so far.
struct StbScope {
    std::jmp_buf bail;
    std::vector<void *> live;
    bool active = false;
};
thread_local StbScope t_stb;

void stb_track(void *p) {
    if (p && t_stb.active) t_stb.live.push_back(p);
}
void stb_untrack(void *p) {
    if (!p || !t_stb.active) return;
    auto &live = t_stb.live;
    const auto it = std::find(live.begin(), live.end(), p);
    if (it != live.end()) {
        *it = live.back();
        live.pop_back();
    }
}
// Zeroed: a scan may name a Huffman table no segment defined, and the decoder
// then reads that table as it finds it.
void *stb_malloc(std::size_t size) {
    void *p = std::calloc(1, size);
    stb_track(p);
    return p;
}
void *stb_realloc(void *old, std::size_t size) {
    auto &live = t_stb.live;
    const std::size_t at = old ? std::size_t(std::find(live.begin(), live.end(), old) - live.begin()) : live.size();
    void *p = std::realloc(old, size);
    if (p && t_stb.active) {
        if (at < live.size())
            live[at] = p;
        else
            live.push_back(p);
    }
    return p;
}
void stb_free(void *p) {
    stb_untrack(p);
    std::free(p);
}
[[noreturn]] void stb_bail() { std::longjmp(t_stb.bail, 1); }

}  // namespace

// Static: the host and the launcher carry copies of their own. No failure
// strings: stb_image writes them into shared buffers, and the workers decode
// side by side.
#define STBI_MALLOC(size) stb_malloc(size)
#define STBI_REALLOC(p, size) stb_realloc(p, size)
#define STBI_FREE(p) stb_free(p)
#define STBI_ASSERT(x) ((x) ? (void)0 : stb_bail())
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#define STBI_NO_FAILURE_STRINGS
#include <stb_image.h>

namespace {

u32 be32(const u8 *p) { return u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | u32(p[3]); }

// stb_image grows its buffer to a chunk's declared length before it finds the
// bytes missing, up to 1 GiB for a file of a few bytes. Such a file fails to
// decode either way: fail it without the allocation. Chunks run to IEND,
// whose checksum stb_image never reads.
bool png_chunks_fit(const u8 *data, std::size_t size) {
    static constexpr u8 kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    if (size < 8 || std::memcmp(data, kSignature, 8) != 0) return true;
    std::size_t at = 8;
    while (size - at >= 8) {
        const u64 length = be32(data + at);
        if (std::memcmp(data + at + 4, "IEND", 4) == 0) return true;
        if (length + 12 > size - at) return false;
        at += std::size_t(length) + 12;
    }
    return false;
}

// stb_image writes a Huffman table's codes without checking that they are at
// most 256, past the end of its tables. Each table of a DHT segment is read as
// the decoder reads it (bytes beyond the file count as 0); the tables it
// defines are marked in `defined`, bit class * 4 + id.
bool huffman_tables_fit(const u8 *segment, std::size_t size, unsigned &defined) {
    const auto byte = [&](std::size_t at) { return at < size ? segment[at] : u8(0); };
    int remaining = int(u32(byte(0)) << 8 | byte(1)) - 2;
    std::size_t at = 2;
    while (remaining > 0) {
        const u8 kind = byte(at);
        if ((kind >> 4) > 1 || (kind & 15) > 3) return true;  // refused by the decoder
        int codes = 0;
        for (int i = 1; i <= 16; ++i) codes += byte(at + i);
        if (codes > 256) return false;
        defined |= 1u << ((kind >> 4) * 4 + (kind & 15));
        at += 17 + std::size_t(codes);
        remaining -= 17 + codes;
    }
    return true;
}

// The decoder takes a scan's tables as it finds them, defined or not. A
// progressive scan uses only the tables of its kind: DC on a first DC pass,
// AC on AC passes; a baseline scan uses both.
bool scan_tables_defined(const u8 *segment, std::size_t size, bool progressive, unsigned defined) {
    const auto byte = [&](std::size_t at) { return at < size ? segment[at] : u8(0); };
    const int components = byte(2);
    if (components < 1 || components > 4) return true;  // refused by the decoder
    const std::size_t tail = 3 + 2 * std::size_t(components);
    const bool dc_pass = byte(tail) == 0;
    const bool uses_dc = !progressive || (dc_pass && (byte(tail + 2) >> 4) == 0);
    const bool uses_ac = !progressive || !dc_pass;
    for (int i = 0; i < components; ++i) {
        const u8 tables = byte(4 + 2 * std::size_t(i));
        if ((tables >> 4) > 3 || (tables & 15) > 3) return true;  // refused by the decoder
        if (uses_dc && !(defined & (1u << (tables >> 4)))) return false;
        if (uses_ac && !(defined & (1u << (4 + (tables & 15))))) return false;
    }
    return true;
}

// Segments are walked as the decoder walks them, through the entropy-coded
// data of each scan up to its next marker (stuffed bytes and restarts are part
// of the data). Only the header is read when `whole_file` is false. Where a
// broken file makes the decoder lose step with this walk, the tables it reads
// are at worst zero, as allocated.
bool jpeg_tables_fit(const u8 *data, std::size_t size, bool whole_file) {
    if (size < 2 || data[0] != 0xFF || data[1] != 0xD8) return true;
    unsigned defined = 0;
    bool framed = false, progressive = false;
    std::size_t at = 2;
    while (at < size) {
        if (data[at] != 0xFF) {
            ++at;
            continue;
        }
        while (at < size && data[at] == 0xFF) ++at;
        if (at + 2 >= size) return true;
        const u8 marker = data[at++];
        if (marker == 0x00 || (marker >= 0xD0 && marker <= 0xD7)) continue;
        if (marker == 0xD9) return true;
        if (marker >= 0xC0 && marker <= 0xC2) {
            if (framed) return true;  // the decoder stops at a second frame
            framed = true;
            progressive = marker == 0xC2;
        }
        if (marker == 0xC4 && !huffman_tables_fit(data + at, size - at, defined)) return false;
        if (marker == 0xDA) {
            if (!whole_file) return true;
            if (!scan_tables_defined(data + at, size - at, progressive, defined)) return false;
        }
        at += std::size_t(data[at]) << 8 | data[at + 1];
    }
    return true;
}

// Runs one stb_image call; a failed assertion inside gives 0 and frees what
// the call had allocated.
template <typename Call>
auto stb_guarded(Call call) -> decltype(call()) {
    StbScope &scope = t_stb;
    scope.live.clear();
    scope.active = true;
    if (setjmp(scope.bail) != 0) {
        for (void *p : scope.live) std::free(p);
        scope.live.clear();
        scope.active = false;
        return {};
    }
    const auto result = call();
    scope.live.clear();
    scope.active = false;
    return result;
}

}  // namespace

int texture_stb_info(const u8 *data, std::size_t size, int *width, int *height) {
    if (!data || size == 0 || size > std::size_t(INT_MAX) || !jpeg_tables_fit(data, size, false)) return 0;
    return stb_guarded([&] {
        int channels = 0;
        return stbi_info_from_memory(data, int(size), width, height, &channels) ? 1 : 0;
    });
}

u8 *texture_stb_load_rgba(const u8 *data, std::size_t size, int *width, int *height) {
    if (!data || size == 0 || size > std::size_t(INT_MAX) || !png_chunks_fit(data, size) ||
        !jpeg_tables_fit(data, size, true))
        return nullptr;
    return stb_guarded([&] {
        int channels = 0;
        return stbi_load_from_memory(data, int(size), width, height, &channels, 4);
    });
}

void texture_stb_free(u8 *pixels) { stbi_image_free(pixels); }
