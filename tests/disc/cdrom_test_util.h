// A CD-ROM controller on the cycle model with a disc made by the disc tool,
// driven through its registers as guest code would.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "psx_types.h"

// Writes (once per run) a small disc: a cue/bin with raw Mode 2 sectors and a
// plain 2048-byte image of the same user data.
struct CdTestDisc {
    std::filesystem::path cue;
    std::filesystem::path iso;
    u32 sectors = 0;
};
const CdTestDisc &cd_test_disc();

// The disc's own sectors as the disc reader gives them.
std::vector<u8> disc_raw_sector(u32 lba);
std::vector<u8> disc_user_sector(u32 lba);

// Fresh cycle model with only the controller attached, then the controller
// reset with the image at `path` (null: an empty drive).
void cd_reset(const char *path);

// For a guest program the session prepared: the controller with `disc`, on
// the cycle model beside the interrupts, timers and DMA, and on the port map.
void cd_attach_guest_controller(const char *disc);

void cd_reg_write(u32 reg, u8 value);
u8 cd_reg_read(u32 reg);
// Parameters then the command byte, with index 0.
void cd_command(u8 cmd, const std::vector<u8> &params = {});
// Every unread response byte.
std::vector<u8> cd_response();
u8 cd_irq_flag();
void cd_ack(u8 bits = 0x1F);

// Advances guest time one cycle at a time until the controller raises line 2
// (clearing it again) or `limit` cycles pass; answers the raise cycle, or 0.
u64 cd_run_to_raise(u64 limit);
void cd_run(u64 cycles);
u64 cd_now();

u8 to_bcd(u32 value);
