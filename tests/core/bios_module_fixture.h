// Test material for BIOS modules: dumps with a chosen CRC-32 and the source
// of a fake module library that the tests compile (with NEED_RUNTIME its
// init refuses a missing or unfilled native runtime table).
#pragma once

#include <cstddef>
#include <string>

#include "psx_types.h"

namespace bios_fixture {

// Computes one entry of the reflected CRC-32 table on demand: entry 0 is 0 and entry 1 is
// 0x77073096.
inline u32 crc_table(u32 i) {
    for (int k = 0; k < 8; ++k) i = (i & 1) ? 0xEDB88320u ^ (i >> 1) : i >> 1;
    return i;
}

// A dump of `size` bytes whose last four bytes force the CRC-32 to `target`.
inline std::string forced_dump(std::size_t size, u32 target) {
    // size must be at least 4, because the last four bytes are overwritten with the correction.
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + (i >> 9));
    u32 state = 0xFFFFFFFFu;
    for (std::size_t i = 0; i + 4 < size + 0 && i < size - 4; ++i)
        state = crc_table((state ^ static_cast<unsigned char>(bytes[i])) & 0xFF) ^ (state >> 8);
    // Takes off the final inversion of CRC-32, which gives the register value that must stand
    // after the last byte.
    u32 g = target ^ 0xFFFFFFFFu;
    // Runs the register backwards. After a forward step its top byte is that of the table entry
    // used, and those top bytes all differ, so exactly one j fits each time.
    for (int step = 0; step < 4; ++step) {
        u32 j = 0;
        while ((crc_table(j) >> 24) != (g >> 24)) ++j;
        g = ((g ^ crc_table(j)) << 8) | j;
    }
    // g is the register from which four zero bytes would reach the target; its difference from the
    // real state gives the bytes to write, lowest first.
    const u32 w = g ^ state;
    for (int k = 0; k < 4; ++k) bytes[size - 4 + k] = static_cast<char>(w >> (8 * k));
    return bytes;
}

// Both structs must keep the layout of the host's PsxBiosImage and PsxBiosBackend, since the host
// reads the returned pointer as those types. The compile command supplies MARKER, ABI, HASH, INIT
// and DISPATCH_CALL. The CRC in the image is the one write_dump forces by default.
inline const char *kModuleSource = R"(
#include <stdio.h>
typedef unsigned int u32;
struct Image { u32 a, b, c, d, e, size, crc32, sum; const char *sha; const char *id; u32 bundled; };
struct Backend { const struct Image *image; void (*dispatch)(void *, u32); void (*dispatch_call)(void *, u32, u32);
                 const void *bodies; u32 nb; const void *ranges; u32 nr; u32 res; char text[104]; };
static void mark(const char *suffix) { char p[4096]; snprintf(p, sizeof p, "%s.%s", MARKER, suffix);
                                       FILE *f = fopen(p, "w"); if (f) fclose(f); }
__attribute__((constructor)) static void on_load(void) { mark("loaded"); }
__attribute__((destructor)) static void on_unload(void) { mark("unloaded"); }
#ifndef NO_EXPORTS
static void d(void *c, u32 a) { (void)c; (void)a; }
static void dc(void *c, u32 a, u32 s) { (void)c; (void)a; (void)s; }
static const struct Image image = {0, 0, 0, 0, 0, 0x80000u, 0x37157331u, 0, "", "SCPH-1001", 0};
static struct Backend backend = {&image, d, DISPATCH_CALL, 0, 0, 0, 0, 0, {0}};
u32 psx_bios_module_abi(void) { return ABI; }
u32 psx_bios_module_codegen_hash(void) { return HASH; }
int psx_bios_module_init(const void *runtime, const u32 *table) {
#ifdef NEED_RUNTIME
    /* The native runtime table: 55 slots, only slot 7 empty. */
    const void *const *rt = (const void *const *)runtime;
    if (!rt || rt[7]) return 0;
    for (int i = 0; i < 55; ++i) if (i != 7 && !rt[i]) return 0;
#else
    (void)runtime;
#endif
    return INIT && table[0] == 192; }
struct Backend *psx_bios_module_backend(void) { return &backend; }
#endif
)";

}  // namespace bios_fixture
