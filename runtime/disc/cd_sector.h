// The error codes of a CD-ROM data sector (ECMA-130): the 32-bit EDC and the
// Reed-Solomon P and Q parity of Mode 2 Form 1. The one encoder for disc
// images we write and for sectors the runtime makes.
#pragma once

#include <cstddef>

#include "psx_types.h"

// Reflected CRC-32 with polynomial 0xD8018001, initial value 0, no final inversion.
u32 cd_sector_edc(const u8 *data, std::size_t size);

// Fills the 276 parity bytes at 2076 of a raw 2352-byte Mode 2 Form 1
// sector from bytes 12 to 2075, with the four header bytes taken as zero,
// as Mode 2 parity is defined. The header itself is left as it is.
void cd_sector_mode2_form1_ecc(u8 *raw);

// A 2336-byte Mode 2 Form 1 body (subheader copies, 2048 user bytes, EDC,
// parity; a raw sector without sync and header): fills its EDC and parity.
void cd_sector_seal_mode2_form1_body(u8 *body);
