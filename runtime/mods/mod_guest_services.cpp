// Guest calls, DMA and host RAM writes, resident CD reads, image loads and
// the SPU services for plugins: argument checks, the order of device writes
// and the register and timing bracket around guest calls. The devices and
// the core do the work.
#include "mod_guest_services.h"

#include <cstddef>
#include <cstring>

#include "cdrom.h"
#include "cpu_state.h"
#include "dma.h"
#include "gpu.h"
#include "mod_guest_hooks.h"
#include "mod_services.h"
#include "psx_cycles.h"
#include "psx_dispatch.h"
#include "psx_interrupts.h"
#include "psx_memory.h"
#include "spu.h"

namespace {

constexpr u32 kGuestServicePhysicalMask = 0x1FFFFFFFu;
constexpr u32 kGuestServiceLastAddress = 0xBFFFFFFFu;
constexpr u32 kResidentSectorBytes = 2048;
constexpr s32 kMaxResidentSectors = 0x1FFFFF;
constexpr u32 kSpuTransferAddress = 0x1F801DA6u;
constexpr u32 kSpuControl = 0x1F801DAAu;
constexpr u32 kSpuTransferModeBits = 0x30u;
constexpr u32 kSpuDmaWriteMode = 0x20u;

bool guest_services_in_scope() { return psx_mod_host_output_scope() != 0; }

// `length` bytes of RAM from the address, in a segment that maps RAM.
bool guest_ram_range(u32 address, u64 length) {
    if (address > kGuestServiceLastAddress) return false;
    const u32 physical = address & kGuestServicePhysicalMask;
    return physical < g_psx_ram_size && length <= g_psx_ram_size - physical;
}

// Registers and the resume cell as the caller had them; only memory and
// devices keep what the guest did.
struct GuestCallRegisters {
    u32 gpr[32];
    u32 pc, hi, lo;
};

u32 run_guest_call(CPUState *ctx, u32 target, u32 return_address, const u32 (&args)[4]) {
    GuestCallRegisters saved;
    std::memcpy(saved.gpr, ctx->gpr, sizeof saved.gpr);
    saved.pc = ctx->pc;
    saved.hi = ctx->hi;
    saved.lo = ctx->lo;
    for (int i = 0; i < 4; ++i) ctx->gpr[4 + i] = args[i];
    ctx->gpr[31] = return_address;
    psx_snapshot_host_call_begin();
    psx_dispatch_call(ctx, target, return_address);
    const u32 result = ctx->gpr[2];
    std::memcpy(ctx->gpr, saved.gpr, sizeof saved.gpr);
    ctx->pc = saved.pc;
    ctx->hi = saved.hi;
    ctx->lo = saved.lo;
    psx_snapshot_host_call_end();
    return result;
}

// The ready cycles and the load-delay scoreboard: everything after the
// memory callbacks.
constexpr std::size_t kGuestCallTimingOffset = offsetof(CPUState, muldiv_ready_cycle);
constexpr std::size_t kGuestCallTimingBytes = sizeof(CPUState) - kGuestCallTimingOffset;

u32 run_uncharged_guest_call(CPUState *ctx, u32 target, u32 return_address, const u32 (&args)[4], u32 budget,
                             int *time_advanced, u64 *counted) {
    if (time_advanced) *time_advanced = 0;
    if (counted) *counted = 0;
    if (guest_services_in_scope()) return 0;
    unsigned char timing[kGuestCallTimingBytes];
    std::memcpy(timing, reinterpret_cast<const unsigned char *>(ctx) + kGuestCallTimingOffset, kGuestCallTimingBytes);
    PsxCycleWindowSave window{};
    const bool bracket = psx_cycle_uncharged_begin(&window, budget) != 0;
    const u32 result = guest_services_in_scope() ? 0 : run_guest_call(ctx, target, return_address, args);
    if (!bracket) return result;
    if (counted) *counted = psx_cycle_uncharged_counted();
    const bool restored = psx_cycle_uncharged_end(&window) != 0;
    if (restored)
        std::memcpy(reinterpret_cast<unsigned char *>(ctx) + kGuestCallTimingOffset, timing, kGuestCallTimingBytes);
    if (time_advanced) *time_advanced = restored ? 0 : 1;
    return result;
}

struct ResidentCdRead {
    u32 address;
    const u8 *data;
    u32 length;
    s32 first_sector;
};

int copy_resident(void *context) {
    if (guest_services_in_scope()) return 0;
    const ResidentCdRead &read = *static_cast<const ResidentCdRead *>(context);
    return dma_host_cdrom_write(read.address, read.data, read.length, read.first_sector);
}

}  // namespace

u32 psx_mod_call_guest(CPUState *ctx, u32 target, u32 return_address, u32 a0, u32 a1, u32 a2, u32 a3) {
    if (ctx == nullptr || guest_services_in_scope()) return 0;
    return run_guest_call(ctx, target, return_address, {a0, a1, a2, a3});
}

u32 psx_mod_call_guest_uncharged(CPUState *ctx, u32 target, u32 return_address, u32 a0, u32 a1, u32 a2, u32 a3,
                                 u32 budget, int *time_advanced) {
    return psx_mod_call_guest_uncharged_counted(ctx, target, return_address, a0, a1, a2, a3, budget, time_advanced,
                                                nullptr);
}

u32 psx_mod_call_guest_uncharged_counted(CPUState *ctx, u32 target, u32 return_address, u32 a0, u32 a1, u32 a2, u32 a3,
                                         u32 budget, int *time_advanced, u64 *counted_cycles) {
    if (ctx == nullptr) {
        if (time_advanced) *time_advanced = 0;
        if (counted_cycles) *counted_cycles = 0;
        return 0;
    }
    return run_uncharged_guest_call(ctx, target, return_address, {a0, a1, a2, a3}, budget, time_advanced,
                                    counted_cycles);
}

int psx_mod_dma_write_ram(u32 address, const void *bytes, u32 length, s32 sector) {
    if (guest_services_in_scope()) return 0;
    return dma_host_cdrom_write(address, bytes, length, sector);
}

int psx_mod_host_write_ram(u32 address, const void *bytes, u32 length) {
    if (guest_services_in_scope() || (bytes == nullptr && length != 0) || !guest_ram_range(address, length)) return 0;
    const u8 *p = static_cast<const u8 *>(bytes);
    u32 at = address, left = length;
    while (left > 0 && (at & 3u) != 0) {
        psx_host_write_byte(at++, *p++);
        --left;
    }
    for (; left >= 4; left -= 4, at += 4, p += 4)
        psx_host_write_word(at, u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24);
    while (left-- > 0) psx_host_write_byte(at++, *p++);
    return 1;
}

int psx_mod_resident_cd_read(u32 address, const void *data, s32 first_sector, s32 count) {
    if (guest_services_in_scope() || count <= 0 || count > kMaxResidentSectors || data == nullptr ||
        (address & 3u) != 0)
        return 0;
    const u8 *bytes = static_cast<const u8 *>(data);
    ResidentCdRead read{address, bytes, u32(count) * kResidentSectorBytes, first_sector};
    const u8 *last = bytes + size_t(count - 1) * kResidentSectorBytes;
    return cdrom_resident_complete_read(first_sector, count, last, copy_resident, &read);
}

int psx_mod_resident_cd_sector(s32 sector, const void *data) {
    if (guest_services_in_scope()) return 0;
    return cdrom_resident_feed_sector(sector, static_cast<const u8 *>(data));
}

int psx_mod_psyq_load_image(u32 x, u32 y, u32 width, u32 height, u32 source) {
    if (guest_services_in_scope() || width < 1 || width > 1024 || height < 1 || height > 512 || x >= 1024 || y >= 512 ||
        (source & 3u) != 0)
        return 0;
    const u32 words = (width * height + 1) / 2;
    if (!guest_ram_range(source, u64(words) * 4)) return 0;
    gpu_set_gp0_source(source);
    gpu_write_gp1(0x04000000u);
    gpu_write_gp0(0x01000000u);
    gpu_write_gp0(0xA0000000u);
    gpu_write_gp0(y << 16 | x);
    gpu_write_gp0(height << 16 | width);
    for (u32 i = 0; i < words; ++i) {
        const u32 at = source + 4 * i;
        gpu_set_gp0_source(at);
        gpu_write_gp0(psx_mod_read_word(at));
    }
    if (words > 15) gpu_write_gp1(0x04000002u);
    return 1;
}

int psx_mod_spu_upload(u32 spu_address, u32 source, u32 byte_count, int restore_control) {
    if (guest_services_in_scope() || (spu_address & 7u) != 0 || spu_address > 0x7FFFFu || (source & 3u) != 0 ||
        (byte_count & 3u) != 0 || byte_count > 0x80000u || !guest_ram_range(source, byte_count))
        return 0;
    spu_write(kSpuTransferAddress, spu_address / 8);
    const u32 control = spu_ctrl_read() & ~kSpuTransferModeBits;
    spu_write(kSpuControl, control | kSpuDmaWriteMode);
    for (u32 at = 0; at < byte_count; at += 4) spu_dma_write(psx_mod_read_word(source + at));
    if (restore_control) spu_write(kSpuControl, control);
    return 1;
}

int psx_mod_spu_sample_bank(u32 bank, const void *bytes, u32 length) {
    return guest_services_in_scope() ? 0 : spu_register_sample_bank(bank, bytes, length);
}

u32 psx_mod_spu_sample_bank_epoch() { return spu_sample_bank_epoch(); }

int psx_mod_spu_bind_voice_bank(int voice, u32 bank) {
    return guest_services_in_scope() ? 0 : spu_bind_next_voice_bank(voice, bank);
}

int psx_mod_spu_private_voice_play(int voice, u32 bank, const SpuPrivateVoiceParams *params, u32 mode) {
    return guest_services_in_scope() ? 0 : spu_private_voice_play(voice, bank, params, mode);
}

void psx_mod_spu_private_voice_stop(u32 mask) {
    if (!guest_services_in_scope()) spu_private_voice_stop(mask);
}

int psx_mod_spu_private_voice_volume(int voice, u16 left, u16 right) {
    return guest_services_in_scope() ? 0 : spu_private_voice_volume(voice, left, right);
}

u32 psx_mod_spu_private_voice_active() { return spu_private_voice_active(); }
