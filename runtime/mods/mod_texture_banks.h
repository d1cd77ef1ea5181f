// Host texture banks: 16-bit texel images a mod defines under a bank id, the
// texture packet arenas whose shaded textured triangles name a bank in their
// colour words' top bytes (optionally followed by precise vertex data), the
// resolver that defines banks on demand and the batching switch. The GPU core
// and the OpenGL backend ask through the tables the host fills.
#pragma once

#include "psx_types.h"

inline constexpr u32 kModTextureBankCount = 65536;
inline constexpr u64 kModTextureBankBudgetBytes = 0x10000000u;  // 256 MiB of texels in all
inline constexpr int kModTexturePacketArenas = 16;
inline constexpr u32 kModTexturePrecisionTag = 0x48545031u;  // "1PTH"

// 1 when defined, or already defined with the same size and texels.
int psx_mod_define_texture_bank(u32 bank_id, u32 width, u32 height, const u16 *texels);
int psx_mod_forget_texture_bank_range(u32 first_bank_id, u32 count);
// The resolver is asked for a bank that is not defined yet; null removes it.
void psx_mod_set_texture_bank_resolver(void (*resolver)(u32 bank_id));
void psx_mod_set_texture_bank_batching(int on);
// Guest address of a new zeroed packet arena, 0 on refusal.
u32 psx_mod_alloc_texture_packet_memory(u32 length, u32 alignment);

namespace VexilCastV4 {

// The bank's texels (row by row, VRAM pixel format) or null.
const u16 *mod_texture_bank_pixels(u32 bank_id, int *width, int *height);
int mod_texture_bank_batchable(int bank_selected, int mask_check, int semi_mode);
// The bank a 9-word shaded textured triangle packet in an arena names, or 0.
u32 mod_texture_packet_bank(u32 packet_address, const u32 *words, int word_count);
// 1 when valid precise data follows the packet; outputs may be written on 0.
int mod_texture_packet_precision(u32 packet_address, float weights[3], float coords[6]);
// Reset off: nothing changes. On (and the reset): everything is forgotten,
// refused (0) while the resolver runs or a render pass is active.
int mod_texture_banks_begin_session(int reset);
int mod_texture_banks_reset_session();

}  // namespace VexilCastV4
