// The BIOS's sector read, as the job and its continuation entries in the BIOS
// table, against a guest program whose CD routines drive the controller's
// registers and DMA channel 3: sectors of a test disc land in RAM byte for
// byte, and a read past the disc's end fails the way the BIOS reports it.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bios_read_job.h"
#include "cd_job.h"
#include "cdrom.h"
#include "cdrom_test_util.h"
#include "dma.h"
#include "guest_game_run.h"
#include "psx_cycles.h"
#include "psx_interrupts.h"
#include "psx_memory.h"
#include "psx_ports.h"
#include "timers.h"

// Its own namespace: the program's sources also compile as one unit.
namespace bios_read_job_guest_test {

namespace {

// A continuation entry: its resume address into the resume cell, then the job.
template <u32 Resume>
void cont(CPUState *ctx) {
    ctx->pc = Resume;
    OpenBIOS_func_1FC03A78(ctx);
}

const PsxBiosDispatchRecord k_bios[] = {
    {0x1FC03A78u, 0, OpenBIOS_func_1FC03A78}, {0x1FC03B78u, 0, cont<0xBFC03B78u>}, {0x1FC03B90u, 0, cont<0xBFC03B90u>},
    {0x1FC03B9Cu, 0, cont<0xBFC03B9Cu>},      {0x1FC03BC4u, 0, cont<0xBFC03BC4u>}, {0x1FC03BDCu, 0, cont<0xBFC03BDCu>},
    {0x1FC03BE8u, 0, cont<0xBFC03BE8u>},      {0x1FC03BFCu, 0, cont<0xBFC03BFCu>}, {0x1FC03C10u, 0, cont<0xBFC03C10u>},
    {0x1FC03C38u, 0, cont<0xBFC03C38u>},      {0x1FC03C78u, 0, cont<0xBFC03C78u>}, {0x1FC03C90u, 0, cont<0xBFC03C90u>},
    {0x1FC03CB0u, 0, cont<0xBFC03CB0u>},      {0x1FC03CD0u, 0, cont<0xBFC03CD0u>}, {0x1FC03CE4u, 0, cont<0xBFC03CE4u>},
};

void test_dispatch(CPUState *ctx, u32 address) { psx_dispatch_impl(ctx, address, 0); }
void test_dispatch_call(CPUState *ctx, u32 address, u32 stop) { psx_dispatch_impl(ctx, address, stop); }
const PsxBiosImage k_image = {0, 0, 0, 0, 0x80000F00u, 0x80000u, 0, 0, "", "READJOB", 0};
PsxBiosBackend g_backend = {&k_image, test_dispatch, test_dispatch_call, nullptr, 0, nullptr, 0, 0, ""};

void attach_controller() { cd_attach_guest_controller(cd_test_disc().cue.c_str()); }

TEST(ReadJobGuestTest, SectorsReachRamAndAReadPastTheEndFails) {
#ifndef VX_GUEST_CD_JOB_BIN
    GTEST_SKIP() << "guest toolchain not available";
#else
    const std::vector<u32> r =
        guest_game_run(VX_GUEST_CD_JOB_BIN,
                       GuestGameRun{&g_backend, k_bios, sizeof k_bios / sizeof k_bios[0], 1, 0, attach_controller},
                       CD_JOB_R_CODES + CD_JOB_MAX_CODES);
    ASSERT_EQ(r.size(), u32(CD_JOB_R_CODES + CD_JOB_MAX_CODES));
    EXPECT_EQ(r[CD_JOB_R_READ], u32(CD_JOB_SECTORS));
    const u8 *ram = memory_get_ram_ptr();
    for (u32 i = 0; i < CD_JOB_SECTORS; ++i) {
        SCOPED_TRACE(i);
        const std::vector<u8> user = disc_user_sector(CD_JOB_LBA + i);
        const u8 *got = ram + ((CD_JOB_DEST + i * 2048) & 0x1FFFFFu);
        EXPECT_EQ(std::vector<u8>(got, got + 2048), user);
    }
    EXPECT_EQ(r[CD_JOB_R_PAST_END], 0xFFFFFFFFu);
    const u32 errors = r[CD_JOB_R_ERRORS];
    ASSERT_GE(errors, 1u);
    std::vector<u32> codes(r.begin() + CD_JOB_R_CODES, r.begin() + CD_JOB_R_CODES + std::min(errors, 16u));
    EXPECT_EQ(codes, std::vector<u32>{0x0Cu}) << "the error event after the seek";
#endif
}

}  // namespace

}  // namespace bios_read_job_guest_test
