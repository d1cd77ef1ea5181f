// Guest programs booted from the reset vector read sectors through the
// controller's registers and DMA channel 3; RAM then holds exactly what the
// disc reader gives for those sectors, also across a disc change.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "cd_dma.h"
#include "cd_lid.h"
#include "cd_overlay.h"
#include "cdrom.h"
#include "cdrom_test_util.h"
#include "disc_tray.h"
#include "fntrace.h"
#include "dirty_ram.h"
#include "iso_reader.h"
#include "mkdisc.h"
#include "overlay_capture.h"
#include "test_temp_dir.h"
#include "roster_test_util.h"
#include "dma.h"
#include "guest_abi.h"
#include "psx_cycles.h"
#include "psx_interrupts.h"
#include "psx_memory.h"
#include "psx_ports.h"
#include "scheduler.h"
#include "session_boot.h"
#include "timers.h"

namespace {

// Reads one word of guest RAM. The mask keeps the offset within 2 MiB, so 0x80120000 and
// 0x00120000 name the same word, and memcpy avoids any demand on alignment.
u32 guest_word(u32 address) {
    u32 w;
    std::memcpy(&w, memory_get_ram_ptr() + (address & 0x1FFFFFu), 4);
    return w;
}

bool result_done() { return guest_word(GUEST_RESULT_ADDR) == GUEST_RESULT_DONE; }

// Runs as the debug server hook during the session. Once the guest has written its done mark, it
// asks for the return to the lobby, which ends psx_session_run with PSX_SCHED_LOBBY. A guest that
// never finishes is not stopped here.
void poll() {
    if (result_done()) psx_request_return_to_lobby();
}


TEST(CdromGuestTest, SectorsReachRamByDmaInBothSectorSizes) {
#ifndef VX_GUEST_CD_DMA_ROM
    GTEST_SKIP() << "guest toolchain not available";
#else
    CPUState ctx;
    // Hooks and a lobby request are global and may be left from an earlier test; a request still
    // pending could end this run before the guest has done its work.
    psx_set_core_hooks(nullptr);
    psx_clear_return_to_lobby();
    ASSERT_EQ(psx_session_prepare(&ctx, VX_GUEST_CD_DMA_ROM), 1);
    // Attached after the session is prepared and before it runs, so the guest finds the controller
    // and its disc from its first access.
    cd_attach_guest_controller(cd_test_disc().cue.c_str());
    ASSERT_EQ(cdrom_has_disc(), 1);
    g_psx_hooks.debug_server_poll = poll;
    EXPECT_EQ(psx_session_run(&ctx), u32(PSX_SCHED_LOBBY));
    // Hooks and ports are taken down before the first ASSERT that follows the run, so that a
    // failure there does not leave them to the next test.
    psx_set_core_hooks(nullptr);
    psx_set_device_ports(nullptr);
    ASSERT_TRUE(result_done());
    EXPECT_EQ(guest_word(GUEST_RESULT_ADDR + 4 * GUEST_RESULT_RETURN), 0x600Du);

    const u32 n = guest_word(GUEST_RESULT_ADDR + 4 * GUEST_RESULT_COUNT);
    // Two words for each transfer, the interrupt number and the channel's control word, over two
    // passes of CD_DMA_SECTORS, and one last word that counts as the check for unexpected
    // interrupts.
    ASSERT_EQ(n, 2u * 2 * CD_DMA_SECTORS + 1);
    for (u32 i = 0; i < 2 * CD_DMA_SECTORS; ++i) {
        const u32 irq = guest_word(GUEST_RESULT_ADDR + 4 * (GUEST_RESULT_FIRST + 2 * i));
        const u32 chcr = guest_word(GUEST_RESULT_ADDR + 4 * (GUEST_RESULT_FIRST + 2 * i + 1));
        EXPECT_EQ(irq, 1u) << "sector " << i << " arrived as INT1";
        // Bit 24 of the control word is set while the channel is busy and clears when the transfer
        // ends.
        EXPECT_EQ(chcr & 0x01000000u, 0u) << "transfer " << i << " finished";
    }
    EXPECT_EQ(guest_word(GUEST_RESULT_ADDR + 4 * (GUEST_RESULT_FIRST + n - 1)), 0u) << "no unexpected interrupt";

    const u8 *ram = memory_get_ram_ptr();
    for (u32 i = 0; i < CD_DMA_SECTORS; ++i) {
        SCOPED_TRACE(i);
        const std::vector<u8> user = disc_user_sector(CD_DMA_LBA + i);
        const std::vector<u8> raw = disc_raw_sector(CD_DMA_LBA + i);
        const u8 *got_user = ram + ((CD_DMA_DEST_USER + i * CD_DMA_STRIDE) & 0x1FFFFFu);
        const u8 *got_whole = ram + ((CD_DMA_DEST_WHOLE + i * CD_DMA_STRIDE) & 0x1FFFFFu);
        EXPECT_EQ(std::vector<u8>(got_user, got_user + 2048), user);
        // The large sector size leaves out the 12 sync bytes: 2352 - 12 = 2340, so the comparison
        // starts at byte 12 of the raw sector.
        EXPECT_EQ(std::vector<u8>(got_whole, got_whole + 2340), std::vector<u8>(raw.begin() + 12, raw.end()));
    }
#endif
}

// A negative value means the tray has not been cycled yet; 0 is success.
int g_tray_result = -1;

// Waits until the guest sets its phase word to 1, then changes to disc 2 from inside the running
// session. The negative check makes this happen once, since the phase word may still be 1 at later
// polls; a negative result would lead to another try.
void change_disc_when_asked() {
    if (g_tray_result < 0 && guest_word(GUEST_RESULT_ADDR + 4 * CD_LID_PHASE_INDEX) == 1)
        g_tray_result = psx_disc_tray_cycle(2, PSX_DISC_TRAY_ORIGIN_MENU);
    poll();
}

// Slots count from the first value that the guest program stored, after the fixed words of the
// result block.
u32 result(int slot) { return guest_word(GUEST_RESULT_ADDR + 4 * (GUEST_RESULT_FIRST + slot)); }

TEST(CdromGuestTest, DiscChangeIsSeenThroughTheLidAndTheNewDiscReads) {
#ifndef VX_GUEST_CD_LID_ROM
    GTEST_SKIP() << "guest toolchain not available";
#else
    CPUState ctx;
    psx_set_core_hooks(nullptr);
    psx_clear_return_to_lobby();
    ASSERT_EQ(psx_session_prepare(&ctx, VX_GUEST_CD_LID_ROM), 1);
    cd_attach_guest_controller(roster_disc(1).c_str());
    const char *roster[2] = {roster_disc(1).c_str(), roster_disc(2).c_str()};
    cdrom_disc_roster_set(roster, 2, 1);
    g_tray_result = -1;
    g_psx_hooks.debug_server_poll = change_disc_when_asked;
    EXPECT_EQ(psx_session_run(&ctx), u32(PSX_SCHED_LOBBY));
    psx_set_core_hooks(nullptr);
    psx_set_device_ports(nullptr);
    ASSERT_TRUE(result_done());
    EXPECT_EQ(g_tray_result, 0);
    // 0x02 is the motor bit alone. The open lid gives 0x11, the error bit with the shell bit 0x10.
    // That bit stays for one status read after closing, so 0x12 comes first and 0x02 next.
    EXPECT_EQ(result(CD_LID_STAT_BEFORE), 0x02u);
    EXPECT_EQ(result(CD_LID_INT5_FLAG), 5u) << "the shell-open interrupt";
    EXPECT_EQ(result(CD_LID_INT5_BYTE0), 0x11u);
    EXPECT_EQ(result(CD_LID_INT5_BYTE1), 0x08u);
    EXPECT_GT(result(CD_LID_OPEN_POLLS), 1u) << "the lid stayed open a while";
    EXPECT_EQ(result(CD_LID_STAT_CLOSED), 0x12u) << "closed, with the shell bit once";
    EXPECT_EQ(result(CD_LID_STAT_AFTER), 0x02u);
    EXPECT_EQ(result(CD_LID_SECTOR_IRQ), 1u);

    PS1::ISOReader first, second;
    ASSERT_TRUE(first.Open(roster_disc(1)));
    ASSERT_TRUE(second.Open(roster_disc(2)));
    std::vector<u8> old_sector(2048), new_sector(2048);
    first.ReadSector(CD_LID_LBA, old_sector.data());
    second.ReadSector(CD_LID_LBA, new_sector.data());
    // If both discs had the same data here, the comparison below could not show which one was
    // read.
    ASSERT_NE(old_sector, new_sector);
    const u8 *got = memory_get_ram_ptr() + (CD_LID_DEST & 0x1FFFFFu);
    EXPECT_EQ(std::vector<u8>(got, got + 2048), new_sector) << "the sector came from the new disc";
#endif
}

// A program loads code from the disc by DMA above the overlay floor and calls
// it, then loads other code over it: the capture store preserves the first
// epoch with what ran and where it was entered.
TEST(CdromGuestTest, OverlayReadFromTheDiscIsCapturedWhenReplaced) {
#ifndef VX_GUEST_CD_OVERLAY_ROM
    GTEST_SKIP() << "guest toolchain not available";
#else
    const std::filesystem::path dir = vx_test_process_dir("vx_cd_overlay_");
    // Two sectors, each starting with one two-instruction function and filled up with zeros, which
    // the CPU runs as no-operations.
    std::vector<u8> code(2 * 2048, 0);
    const u32 words[4] = {0x24820001u, 0x03E00008u, 0x24820002u, 0x03E00008u};  // addiu v0, a0, n; jr ra
    std::memcpy(code.data(), &words[0], 8);
    std::memcpy(code.data() + 2048, &words[2], 8);
    const std::filesystem::path cue = dir / "ovl.cue";
    std::string message;
    ASSERT_TRUE(mkdisc::write_disc(cue, "CDOVL", {{"OVL.BIN", code}}, message)) << message;
    PS1::ISOReader iso;
    ASSERT_TRUE(iso.Open(cue.string()));
    PS1::ISOFileEntry entry;
    ASSERT_TRUE(iso.FindFile("OVL.BIN", &entry));
    // The guest program has the sector number built in and does not search the directory, so a
    // different disc layout has to fail here and not as a puzzling wrong result later.
    ASSERT_EQ(entry.lba, u32(CD_OVERLAY_LBA)) << "the file starts at the sector the program reads";

    CPUState ctx;
    psx_set_core_hooks(nullptr);
    psx_clear_return_to_lobby();
    ASSERT_EQ(psx_session_prepare(&ctx, VX_GUEST_CD_OVERLAY_ROM), 1);
    cd_attach_guest_controller(cue.string().c_str());
    // The code is loaded at 0x80120000, which is 0x120000 in RAM and so above this floor.
    g_overlay_region_floor = 0x100000;
    const std::filesystem::path capture = dir / "overlay_captures.json";
    ASSERT_EQ(overlay_capture_set_path(capture.c_str()), 1);
    overlay_capture_configure_history(1, nullptr, "CDOVL");
    overlay_capture_set_enabled(1);
    g_fntrace_game_started = 1;  // the test program is the game
    g_psx_hooks.debug_server_poll = poll;
    EXPECT_EQ(psx_session_run(&ctx), u32(PSX_SCHED_LOBBY));
    // Captures still being written have to finish before the files are read below.
    overlay_capture_wait_pending();
    overlay_capture_set_enabled(0);
    overlay_capture_reset_for_boot();
    g_fntrace_game_started = 0;
    psx_set_core_hooks(nullptr);
    psx_set_device_ports(nullptr);
    ASSERT_TRUE(result_done());
    // The two functions add 1 and 2 to the same argument, so 6 and 7 both stand for an argument of
    // 5. The 7 also shows that the second call ran the new code, not the code it replaced.
    EXPECT_EQ(result(CD_OVERLAY_FIRST), 6u);
    EXPECT_EQ(result(CD_OVERLAY_SECOND), 7u);

    std::ifstream in(capture, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string file = text.str();
    EXPECT_NE(file.find("\"load_addr\": \"0x80120000\",\n    \"size\": 4100,"), std::string::npos) << file.substr(0, 300);
    // The third address is the zero word after jr, which runs in its delay slot. The list belongs
    // to the first code, captured before the second load replaced it.
    EXPECT_NE(file.find("\"executed_pcs\": [\"0x80120000\", \"0x80120004\", \"0x80120008\"]"), std::string::npos);
    // The program calls the overlay from interpreted code, which chains the
    // call itself: no dispatch entry is marked (the dispatcher's own test has one).
    EXPECT_NE(file.find("\"dispatch_entry_pcs\": [],"), std::string::npos);
    std::ifstream add(dir / "overlay_captures.addendum.jsonl");
    std::stringstream lines;
    lines << add.rdbuf();
    EXPECT_NE(lines.str().find("\"reason\":\"preserve-outgoing\""), std::string::npos);
#endif
}

}  // namespace
