// Host texture banks and texture packet arenas. Main thread only: mods
// define banks from their callbacks, the GPU core and the OpenGL backend ask
// while GP0 commands are decoded.
#include "mod_texture_banks.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "mod_guest_hooks.h"
#include "mod_host_services.h"
#include "mod_memory.h"
#include "mod_services.h"
#include "psx_ports.h"

namespace {

// Drops the top three address bits, so the mirrored guest segments compare as one physical
// address: 0x80100000 and 0xA0100000 both give 0x00100000.
constexpr u32 kBankPhysicalMask = 0x1FFFFFFFu;
constexpr u32 kBankMaxWidth = 1024, kBankMaxHeight = 512;
constexpr u32 kBankPacketWords = 9;
constexpr u32 kBankPacketBytes = 4 * kBankPacketWords;
// 19 words: the 9 of the packet, one tag word, then 9 floats (three weights and six coordinates).
constexpr u32 kBankPreciseBytes = 4 * 19;
constexpr u32 kBankMinArenaBytes = 40;
constexpr u32 kBankPreciseArenaMin = 80;

struct TextureBank {
    u16 *texels = nullptr;
    u32 width = 0;
    u32 height = 0;
};

// `physical` is stored already masked, so a packet address must be masked the same way before it
// is compared.
struct TexturePacketArena {
    u32 physical;
    u32 length;
};

TextureBank s_banks[kModTextureBankCount];
// Sum of width * height * 2 over the defined banks. Defining adds to it and freeing subtracts, and
// the budget test relies on the two staying in step.
u64 s_bank_bytes = 0;
TexturePacketArena s_arenas[kModTexturePacketArenas];
int s_arena_count = 0;
void (*s_resolve_bank)(u32) = nullptr;
// Set while the resolver runs. It keeps a lookup made inside the resolver from calling it again,
// and blocks forgetting banks under the lookup that is waiting.
bool s_resolving = false;
bool s_bank_batching = false;

// The renderer entry is optional; without one there is nothing to tell.
void forget_gl_bank_range(u32 first, u32 count) {
    if (auto forget = mod_host_services().gl_renderer_forget_texture_bank_range) forget(first, count);
}

void free_texture_bank(TextureBank &bank) {
    if (bank.texels == nullptr) return;
    s_bank_bytes -= u64(bank.width) * bank.height * 2;
    std::free(bank.texels);
    bank = TextureBank{};
}

// The first arena holding `need` bytes from the packet on (and at least
// `arena_min` long), or null.
const TexturePacketArena *texture_packet_arena_of(u32 packet_address, u32 need, u32 arena_min) {
    const u32 physical = packet_address & kBankPhysicalMask;
    for (int i = 0; i < s_arena_count; ++i) {
        const TexturePacketArena &arena = s_arenas[i];
        // An address below the arena must be skipped before the unsigned subtraction, which would
        // otherwise wrap to a huge offset.
        if (physical < arena.physical || arena.length < arena_min) continue;
        const u64 offset = physical - arena.physical;
        // Testing the offset first keeps `length - offset` from wrapping. In an 80-byte arena,
        // offset 40 leaves 40 bytes and a 36-byte packet fits; offset 48 leaves 32 and it does
        // not.
        if (offset < arena.length && arena.length - offset >= need) return &arena;
    }
    return nullptr;
}

// Compares the top six bits only, so the command bytes 0x34 to 0x37 all match.
bool bank_packet_command(u32 word0) { return (word0 >> 26) == 0x0Du; }

// Finite, bits as read from guest memory.
bool bank_finite_float(u32 bits, float &out) {
    // An exponent of all ones means infinity or NaN.
    if ((bits & 0x7F800000u) == 0x7F800000u) return false;
    std::memcpy(&out, &bits, sizeof out);
    return true;
}

bool forget_all_texture_banks() {
    if (s_resolving || g_psx_render_pass_active) return false;
    // Bank 0 can never be defined, so the range starts at 1. The renderer is told before the
    // texels are freed.
    forget_gl_bank_range(1, kModTextureBankCount - 1);
    for (TextureBank &bank : s_banks) free_texture_bank(bank);
    s_bank_bytes = 0;
    s_arena_count = 0;
    s_resolve_bank = nullptr;
    s_bank_batching = false;
    return true;
}

}  // namespace

// Copies the texels, so the caller keeps its own buffer. A defined bank is never overwritten:
// other content under the same id is refused until the bank is forgotten.
int psx_mod_define_texture_bank(u32 bank_id, u32 width, u32 height, const u16 *texels) {
    const u32 id = bank_id & 0xFFFFu;
    if (id == 0 || texels == nullptr || width < 1 || width > kBankMaxWidth || height < 1 || height > kBankMaxHeight)
        return 0;
    TextureBank &bank = s_banks[id];
    const size_t bytes = size_t(width) * height * 2;
    // The size comparisons come first, so memcmp reads `bytes` only from a stored image known to
    // be that long.
    if (bank.texels != nullptr)
        return bank.width == width && bank.height == height && std::memcmp(bank.texels, texels, bytes) == 0 ? 1 : 0;
    // The largest bank takes 1024 * 512 * 2 bytes, 1 MiB, so 256 of that size fill the budget.
    if (s_bank_bytes + bytes > kModTextureBankBudgetBytes) return 0;
    u16 *copy = static_cast<u16 *>(std::malloc(bytes));
    if (copy == nullptr) return 0;
    std::memcpy(copy, texels, bytes);
    bank.texels = copy;
    bank.width = width;
    bank.height = height;
    s_bank_bytes += bytes;
    return 1;
}

int psx_mod_forget_texture_bank_range(u32 first_bank_id, u32 count) {
    const u32 first = first_bank_id & 0xFFFFu;
    // The sum is made in 64 bits so a large count cannot wrap past the test. First 65535 with
    // count 1 reaches 65536 and passes; count 2 is refused.
    if (first == 0 || count == 0 || u64(first) + count > kModTextureBankCount || s_resolving) return 0;
    forget_gl_bank_range(first, count);
    for (u32 id = first; id < first + count; ++id) free_texture_bank(s_banks[id]);
    return 1;
}

void psx_mod_set_texture_bank_resolver(void (*resolver)(u32 bank_id)) { s_resolve_bank = resolver; }

void psx_mod_set_texture_bank_batching(int on) { s_bank_batching = on != 0; }

u32 psx_mod_alloc_texture_packet_memory(u32 length, u32 alignment) {
    // A full arena table is refused before allocating, so no guest memory is taken that could not
    // be recorded.
    if (psx_mod_host_output_scope() || s_arena_count >= kModTexturePacketArenas || length < kBankMinArenaBytes)
        return 0;
    const u32 address = psx_mod_gpu_dma_memory_alloc(length, alignment);
    if (address == 0) return 0;
    s_arenas[s_arena_count++] = {address & kBankPhysicalMask, length};
    return address;
}

namespace VexilCastV4 {

// Looks a bank up and, when it is undefined, gives the resolver one chance to define it. The
// pointer stays good only until the bank is forgotten; a bank still undefined gives null and a 0
// by 0 size.
const u16 *mod_texture_bank_pixels(u32 bank_id, int *width, int *height) {
    const u32 id = bank_id & 0xFFFFu;
    if (width == nullptr || height == nullptr || id == 0) return nullptr;
    const TextureBank &bank = s_banks[id];
    if (bank.texels == nullptr && s_resolve_bank != nullptr && !s_resolving) {
        s_resolving = true;
        // The resolver fills the bank through psx_mod_define_texture_bank. `bank` refers to a slot
        // of a fixed array, so it shows the new texels afterwards.
        s_resolve_bank(bank_id);
        s_resolving = false;
    }
    *width = int(bank.width);
    *height = int(bank.height);
    return bank.texels;
}

int mod_texture_bank_batchable(int bank_selected, int mask_check, int semi_mode) {
    return s_bank_batching && bank_selected && !mask_check && (semi_mode == 0 || semi_mode == 1 || semi_mode == 3) ? 1
                                                                                                                   : 0;
}

u32 mod_texture_packet_bank(u32 packet_address, const u32 *words, int word_count) {
    if (words == nullptr || word_count != int(kBankPacketWords) || !bank_packet_command(words[0])) return 0;
    if (texture_packet_arena_of(packet_address, kBankPacketBytes, 0) == nullptr) return 0;
    // Words 3 and 6 are the second and third vertex colours, whose top bytes hold the id's low and
    // high halves. Top bytes 0x12 in word 3 and 0x03 in word 6 name bank 0x0312; two zero bytes
    // give 0, no bank.
    return (words[6] >> 24) << 8 | (words[3] >> 24);
}

// Reads the tag at word 9 and the floats at words 10 to 18. The arena must hold all 76 bytes from
// the packet on, so the reads cannot run into memory behind it.
int mod_texture_packet_precision(u32 packet_address, float weights[3], float coords[6]) {
    if (weights == nullptr || coords == nullptr) return 0;
    if (texture_packet_arena_of(packet_address, kBankPreciseBytes, kBankPreciseArenaMin) == nullptr) return 0;
    if (psx_mod_read_word(packet_address + 4 * kBankPacketWords) != kModTexturePrecisionTag) return 0;
    for (u32 k = 0; k < 9; ++k) {
        float value = 0;
        if (!bank_finite_float(psx_mod_read_word(packet_address + 4 * (10 + k)), value)) return 0;
        if (k < 3) {
            if (!(value > 0.0f && value <= 1.0f)) return 0;
            weights[k] = value;
        } else {
            // The first three floats are weights above 0 and up to 1; the other six are
            // coordinates within 2048 either way.
            if (!(value >= -2048.0f && value <= 2048.0f)) return 0;
            coords[k - 3] = value;
        }
    }
    return 1;
}

int mod_texture_banks_begin_session(int reset) { return reset ? (forget_all_texture_banks() ? 1 : 0) : 1; }

int mod_texture_banks_reset_session() { return forget_all_texture_banks() ? 1 : 0; }

}  // namespace VexilCastV4
