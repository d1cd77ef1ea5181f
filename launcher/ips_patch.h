// ROM patches applied in memory: IPS, its 32-bit-offset variant IPS32, and
// BPS. Inputs are never changed; a result is a new buffer the caller releases
// with free(). Every failure returns 0 and leaves *out and *out_len alone.
#pragma once

#include <cstddef>
#include <cstdint>

// The largest result these build; a patch asking for more is refused
// before anything is allocated.
inline constexpr std::size_t IPS_PATCH_MAX_OUTPUT = std::size_t(1) << 30;

// 1 "PATCH" (at least 5 bytes), 2 "IPS32", 3 "BPS1", else 0.
int ips_detect_format(const uint8_t *patch, std::size_t len);
// IPS or IPS32; 1 with the result in out and out_len, else 0.
int ips_apply(const uint8_t *src, std::size_t src_len, const uint8_t *patch, std::size_t patch_len, uint8_t **out,
              std::size_t *out_len);
// BPS with its three CRC-32 checks; 1 or 0 likewise.
int bps_apply(const uint8_t *src, std::size_t src_len, const uint8_t *patch, std::size_t patch_len, uint8_t **out,
              std::size_t *out_len);
// Chooses the format by the patch's first bytes; 1 or 0 likewise.
int rom_patch_apply(const uint8_t *src, std::size_t src_len, const uint8_t *patch, std::size_t patch_len, uint8_t **out,
                    std::size_t *out_len);
