// SHA-256 (FIPS 180-4) of memory and of whole files, and its text form.
#pragma once

#include <filesystem>
#include <string>

#include "psx_types.h"

// Caller-owned; holds no pointers and needs no clean-up.
struct PsxSha256Ctx {
    u32 state[8];
    u64 total_bytes;
    u8 block[64];
    u64 block_used;  // below 64 between calls
};

void psx_sha256_init(PsxSha256Ctx *ctx);
void psx_sha256_update(PsxSha256Ctx *ctx, const void *data, u64 size);
// Writes the 32-byte digest; the context must be initialised again before reuse.
void psx_sha256_final(PsxSha256Ctx *ctx, u8 out[32]);
void psx_sha256_compute(const void *data, u64 size, u8 out[32]);

enum class PsxFileHashResult : int {
    Ok = 0,
    OpenFailed = 1,  // the file could not be opened for reading
    ReadFailed = 2,  // opened, but not read to its end
};

// SHA-256 of a whole file; `out` is written only on Ok.
PsxFileHashResult psx_sha256_file(const std::filesystem::path &path, u8 out[32]);

namespace VexilCastV4 {

// 64 lower-case hex digits, most significant nibble first.
std::string sha256_hex(const u8 digest[32]);

}  // namespace VexilCastV4
