// The launcher's digests: CRC-32 and SHA-256 are the runtime's own, so both
// sides agree on every byte; SHA-1 is the launcher's alone.
#pragma once

#include <cstddef>
#include <cstdint>

uint32_t lodrenui_crc32_compute(const void *data, std::size_t size);
void lodrenui_sha256_compute(const void *data, std::size_t size, uint8_t out[32]);
void lodrenui_sha1_compute(const void *data, std::size_t size, uint8_t out[20]);
// 40 lower-case hexadecimal digits and a terminating zero (41 bytes).
void lodrenui_sha1_hex(const uint8_t digest[20], char *text);
