/*
 * Checks how guest addresses are decoded to RAM, scratchpad, ROM, interrupt registers, device
 * ports and unmapped space, and how access width changes the result. Most tests store through one
 * address or width and read back through another, or through a raw pointer. Others boot again with
 * memory_init to check what is cleared and how RAM size requests take effect. Device tests install
 * a table of recording callbacks and compare the whole call list, so an extra, missing or
 * reordered call fails. The ROM holds the words 0xB0000000 + index, which lets the expected values
 * be worked out from the address.
 */
#include "memory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core_test_util.h"
#include "cpu_state.h"
#include "mod_memory.h"
#include "psx_ports.h"

namespace {

// RAM, registers and counters are process-wide, so each test starts and ends with a reset.
// Counters are still compared with a value taken beforehand.
class MemoryTest : public testing::Test {
protected:
    void SetUp() override { reset_machine(); }
    void TearDown() override { reset_machine(); }
};

// With 2 MiB of RAM the views repeat every 0x200000 bytes, so 0x00200010 and 0xA0600010 both mean
// offset 0x10.
TEST_F(MemoryTest, RamViewsAndMirrorsReachOneStore) {
    psx_write_word(0x80000010u, 0xCAFEBABEu);
    for (u32 view : {0x00200010u, 0xA0600010u, 0x80000010u, 0x00000010u, 0xA0000010u})
        EXPECT_EQ(psx_read_word(view), 0xCAFEBABEu) << std::hex << view;
    EXPECT_EQ(psx_read_half(0xA0000012u), 0xCAFEu);
    EXPECT_EQ(psx_read_byte(0x00000013u), 0xCAu);
    EXPECT_EQ(memory_get_ram_ptr()[0x10], 0xBE);  // little-endian

    // Narrow stores keep only their low bits: 0x5678 goes to offset 0x22 and 0xFF to 0x21, which
    // makes the word at 0x20 equal 0x5678FF00.
    psx_write_half(0x00400022u, 0x12345678u);
    psx_write_byte(0xA0000021u, 0x1FFu);
    EXPECT_EQ(psx_read_word(0x80000020u), 0x5678FF00u);
}

TEST_F(MemoryTest, EightMegabyteRamHasNoMirrorAtTwoMegabytes) {
    // This only places a request; the size changes at the next memory_init. The same holds for the
    // reset of the request below.
    psx_mod_set_main_ram_8mb(1);
    memory_init(test_bios_path().c_str());
    EXPECT_EQ(memory_get_ram_bytes(), 0x800000u);
    EXPECT_EQ(psx_ram_8mb_active(), 1);
    EXPECT_EQ(g_psx_ram_mask, 0x7FFFFFu);
    psx_write_word(0x80000010u, 1);
    psx_write_word(0x80200010u, 2);
    EXPECT_EQ(psx_read_word(0x00000010u), 1u);
    EXPECT_EQ(psx_read_word(0xA0200010u), 2u);
    psx_ram_reset_size_request();
    memory_init(test_bios_path().c_str());
    EXPECT_EQ(memory_get_ram_bytes(), 0x200000u);
}

// The boot has to clear more than the window it is about to use, because an earlier session may
// have had a larger one. The second half checks the opposite change, from 2 MiB to 8 MiB.
TEST_F(MemoryTest, ABootClearsWhatEveryEarlierSessionCouldReach) {
    // Fetched once and used across later boots, as the RAM buffer stays in place.
    u8 *ram = memory_get_ram_ptr();
    psx_mod_set_main_ram_8mb(1);
    memory_init(test_bios_path().c_str());
    psx_write_word(0x80700010u, 5);
    psx_write_word(0x80100010u, 6);
    psx_ram_reset_size_request();
    memory_init(test_bios_path().c_str());
    // This has to go through the raw pointer: with 2 MiB, guest address 0x80700010 folds to offset
    // 0x100010 and would test the other word.
    EXPECT_EQ(ram[0x700010], 0) << "above the new window, written by the 8 MiB session";
    EXPECT_EQ(ram[0x100010], 0);
    psx_write_word(0x801FFFFCu, 7);
    psx_mod_set_main_ram_8mb(1);
    memory_init(test_bios_path().c_str());
    EXPECT_EQ(psx_read_word(0x801FFFFCu), 0u);
    EXPECT_EQ(psx_read_word(0x80700010u), 0u);
    // Returns to the 2 MiB size before the test ends.
    psx_ram_reset_size_request();
    memory_init(test_bios_path().c_str());
}

// Scratchpad and ROM are reachable through the cached and uncached views as well.
TEST_F(MemoryTest, ScratchpadAndRomDecode) {
    psx_write_word(0x1F800100u, 0x11223344u);
    EXPECT_EQ(psx_read_word(0x9F800100u), 0x11223344u);
    EXPECT_EQ(psx_read_byte(0xBF800103u), 0x11u);
    EXPECT_EQ(memory_get_scratchpad_ptr()[0x100], 0x44);

    EXPECT_EQ(psx_read_word(0xBFC00000u), 0xB0000000u);
    EXPECT_EQ(psx_read_word(0x9FC00004u), 0xB0000001u);
    // The last ROM word has index 0x1FFFF and so holds 0xB001FFFF; its upper half is 0xB001.
    EXPECT_EQ(psx_read_half(0x1FC7FFFEu), 0xB001u);
    // ROM ignores stores, so the word read next is unchanged.
    psx_write_word(0xBFC00000u, 0);
    EXPECT_EQ(psx_read_word(0xBFC00000u), 0xB0000000u);
}

// The range from 0x1F000000 to 0x1F7FFFFF reads as all ones and the other holes as 0. The table
// takes addresses at the edges, such as 0x1F800400 right after the 1 KiB scratchpad and 0x1FC80000
// right after the 512 KiB ROM.
TEST_F(MemoryTest, UnmappedSpaceReadsIdleValuesAndDropsWrites) {
    const struct {
        u32 address;
        u32 word;
    } cases[] = {
        {0x00800000u, 0},           {0x01000000u, 0},           {0x1EFFFFFCu, 0},
        {0x1F000000u, 0xFFFFFFFFu}, {0x1F7FFFFCu, 0xFFFFFFFFu}, {0x1F800400u, 0},
        {0x1F804000u, 0},           {0x1FC80000u, 0},           {0xBFFFFFFCu, 0},
    };
    for (const auto &c : cases) {
        // Storing first makes the read prove that the write was dropped, not just that the address
        // starts out idle.
        psx_write_word(c.address, 0x5A5A5A5Au);
        EXPECT_EQ(psx_read_word(c.address), c.word) << std::hex << c.address;
    }
    EXPECT_EQ(psx_read_byte(0x1F000001u), 0xFFu);
    EXPECT_EQ(psx_read_half(0x1F000002u), 0xFFFFu);

    // Accesses to KSEG2 are dropped too, but these are counted.
    const u64 reads = g_kseg2_ignored_reads, writes = g_kseg2_ignored_writes;
    EXPECT_EQ(psx_read_word(0xC0000000u), 0u);
    psx_write_byte(0xFFFFFFFFu, 1);
    EXPECT_EQ(g_kseg2_ignored_reads, reads + 1);
    EXPECT_EQ(g_kseg2_ignored_writes, writes + 1);
}

// A halfword read of the register's address falls through to ignored KSEG2 space: it returns 0 and
// raises that counter.
TEST_F(MemoryTest, CacheControlIsWordOnly) {
    psx_write_word(0xFFFE0130u, 0x0001E988u);
    EXPECT_EQ(psx_read_word(0xFFFE0130u), 0x0001E988u);
    const u64 reads = g_kseg2_ignored_reads;
    EXPECT_EQ(psx_read_half(0xFFFE0130u), 0u);
    EXPECT_EQ(g_kseg2_ignored_reads, reads + 1);
}

TEST_F(MemoryTest, InterruptStatusAcknowledgeAndMask) {
    g_i_stat = 0x9;
    const u64 acks = g_vblank_ack_count;
    // Status bits are acknowledged by writing 0; ones leave them alone. 0x9 & 0xFFFFFFFE leaves
    // 0x8, and clearing bit 0 counts as a vblank acknowledge.
    psx_write_word(0x1F801070u, 0xFFFFFFFEu);
    EXPECT_EQ(g_i_stat, 0x8u);
    EXPECT_EQ(g_vblank_ack_count, acks + 1);

    g_i_stat = 0x7FF;
    // Only bits 0 to 10 exist, so a zero written to the upper halfword has nothing to clear.
    psx_write_half(0x1F801072u, 0);
    EXPECT_EQ(g_i_stat, 0x7FFu);
    psx_write_byte(0x1F801071u, 0xFE);  // clears bit 8 only
    EXPECT_EQ(g_i_stat, 0x6FFu);
    EXPECT_EQ(psx_read_byte(0x1F801071u), 0x06u);
    EXPECT_EQ(psx_read_half(0x1F801070u), 0x06FFu);

    // Unlike the status register, the mask takes the written value directly, cut to 11 bits. A
    // byte store replaces only its own lane, so 0x7FF becomes 0x700.
    psx_write_word(0x1F801074u, 0xFFFFFFFFu);
    EXPECT_EQ(g_i_mask, 0x7FFu);
    psx_write_byte(0x1F801074u, 0x00);
    EXPECT_EQ(g_i_mask, 0x700u);
    psx_write_half(0x1F801076u, 0xFFFF);  // lane above bit 10
    EXPECT_EQ(g_i_mask, 0x700u);
    EXPECT_EQ(psx_read_word(0x1F801074u), 0x700u);
}

// Both stores are traced, with their width and the pc of the store. Setting bit 7 and clearing it
// are counted separately.
TEST_F(MemoryTest, MaskTraceRecordsWritesAndSerialBit) {
    int index0 = 0, count0 = 0;
    memory_get_imask_trace(&index0, &count0);
    const u32 set0 = memory_get_imask_bit7_set_count(), clear0 = memory_get_imask_bit7_clear_count();
    g_debug_last_store_pc = 0x80001234u;
    psx_write_half(0x1F801074u, 0x80);
    psx_write_word(0x1F801074u, 0);
    int index = 0, count = 0;
    const MemoryImaskTraceEntry *ring = memory_get_imask_trace(&index, &count);
    EXPECT_EQ(count, count0 + 2);
    // The index returned before the stores is the slot the first of them fills; the modulo covers
    // a ring that is about to wrap.
    const MemoryImaskTraceEntry &first = ring[(index0) % MEMORY_IMASK_TRACE_ENTRIES];
    EXPECT_EQ(first.new_mask, 0x80u);
    EXPECT_EQ(first.width_bits, 16);
    EXPECT_EQ(first.store_pc, 0x80001234u);
    EXPECT_EQ(first.bit7_set, 1);
    EXPECT_EQ(memory_get_imask_bit7_set_count(), set0 + 1);
    EXPECT_EQ(memory_get_imask_bit7_clear_count(), clear0 + 1);
}

// Narrow stores merge into the 32-bit register: 0xAA in byte 1 turns 0x13243546 into 0x1324AA46,
// and a halfword at offset 2 fills the upper half.
TEST_F(MemoryTest, RegistersWithoutDevicesStoreAndMerge) {
    psx_write_word(0x1F801008u, 0x13243546u);
    psx_write_byte(0x1F801009u, 0xAA);
    EXPECT_EQ(psx_read_word(0x1F801008u), 0x1324AA46u);
    psx_write_half(0x1F801062u, 0xBEEF);
    EXPECT_EQ(psx_read_word(0x1F801060u), 0xBEEF0000u);
    EXPECT_EQ(psx_read_half(0x1F80100Au), 0x1324u);
}

// Accesses of a width the device does not take count as open bus, as does the word read at
// 0x1F801130. The accesses at 0x1F802041 are dropped without being counted.
TEST_F(MemoryTest, OpenBusIsCountedExceptTheExpansionWindow) {
    const u64 writes = g_io_openbus_writes, reads = g_io_openbus_reads;
    psx_write_byte(0x1F801C00u, 1);  // SPU takes no bytes
    psx_write_byte(0x1F801810u, 1);  // GPU takes no bytes
    EXPECT_EQ(g_io_openbus_writes, writes + 2);
    psx_write_byte(0x1F802041u, 1);
    EXPECT_EQ(psx_read_byte(0x1F802041u), 0u);
    EXPECT_EQ(g_io_openbus_writes, writes + 2);
    EXPECT_EQ(psx_read_word(0x1F801130u), 0u);
    EXPECT_EQ(psx_read_half(0x1F801810u), 0u);
    EXPECT_EQ(g_io_openbus_reads, reads + 2);
}

// A device table that records what reached it.
struct PortLog {
    std::vector<std::string> calls;
    // The bytes differ, so a result shows which lane was picked.
    u32 sio_status = 0xABCD1234u;
    u32 mdec_reg = 0x11223344u;
};
// The port callbacks capture nothing and write through this pointer, so it must be set before a
// device register is touched.
PortLog *g_log;

std::string hex(u32 v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%X", v);
    return buf;
}

// Every read callback returns a recognisable value, and every entry holds the address or value
// exactly as the port received it.
PsxDevicePorts recording_ports() {
    PsxDevicePorts p{};
    p.sio_read = [](u32 a) { g_log->calls.push_back("sio_read " + hex(a)); return g_log->sio_status; };
    p.sio_write = [](u32 a, u32 v) { g_log->calls.push_back("sio_write " + hex(a) + " " + hex(v)); };
    p.sio_tick = [](u32 c) { g_log->calls.push_back("sio_tick " + hex(c)); };
    p.sio_card_handoff_on_imask = [](u32 o, u32 n) { g_log->calls.push_back("handoff " + hex(o) + " " + hex(n)); };
    p.cdrom_read = [](u32 a) { g_log->calls.push_back("cdrom_read " + hex(a)); return 0x5Au; };
    p.cdrom_write = [](u32 a, u32 v) { g_log->calls.push_back("cdrom_write " + hex(a) + " " + hex(v)); };
    p.gpu_read_gpuread = [] { g_log->calls.push_back("gpuread"); return 0x600DF00Du; };
    p.gpu_read_gpustat = [] { g_log->calls.push_back("gpustat"); return 0x1C000000u; };
    p.gpu_write_gp0 = [](u32 v) { g_log->calls.push_back("gp0 " + hex(v)); };
    p.gpu_write_gp1 = [](u32 v) { g_log->calls.push_back("gp1 " + hex(v)); };
    p.gpu_set_gp0_source = [](u32 a) { g_log->calls.push_back("gp0_source " + hex(a)); };
    p.mdec_read = [](u32 a) { g_log->calls.push_back("mdec_read " + hex(a)); return g_log->mdec_reg; };
    p.mdec_write = [](u32 a, u32 v) { g_log->calls.push_back("mdec_write " + hex(a) + " " + hex(v)); };
    p.spu_read = [](u32 a) { g_log->calls.push_back("spu_read " + hex(a)); return 0x7777u; };
    p.spu_write = [](u32 a, u32 v) { g_log->calls.push_back("spu_write " + hex(a) + " " + hex(v)); };
    return p;
}

TEST_F(MemoryTest, DeviceRegistersRouteByWidth) {
    PortLog log;
    g_log = &log;
    const PsxDevicePorts ports = recording_ports();
    psx_set_device_ports(&ports);

    EXPECT_EQ(psx_read_byte(0x1F801044u), 0x34u);  // low byte of the serial status word
    // The halfword read passes its address on unrounded and takes the low half of the word the
    // port returns.
    EXPECT_EQ(psx_read_half(0x1F80104Au), 0x1234u);
    // The byte store arrives as a write of 0xFF to 0x1F801058: the address is rounded down to the
    // register and the value cut to 8 bits.
    psx_write_byte(0x1F80105Au, 0x1FF);
    // The port sees the physical address 0x1F801801, whichever view the guest used.
    EXPECT_EQ(psx_read_byte(0xBF801801u), 0x5Au);
    psx_write_byte(0x1F801802u, 0x1F);
    // A GP0 store makes two calls: the source address first, then the value.
    psx_write_word(0x1F801810u, 0xE1000000u);
    psx_write_word(0x1F801814u, 0x03000001u);
    EXPECT_EQ(psx_read_word(0x1F801810u), 0x600DF00Du);
    EXPECT_EQ(psx_read_word(0x1F801814u), 0x1C000000u);
    // The MDEC port takes whole words, so a byte store reads the register, replaces byte 2 and
    // writes back: 0x11223344 becomes 0x11EE3344.
    psx_write_byte(0x1F801826u, 0xEE);  // merged into the MDEC status word
    EXPECT_EQ(psx_read_half(0x1F801C10u), 0x7777u);
    psx_write_half(0x1F801C10u, 0x8888u);
    // The port is told the old and the new mask, here 0 and 1.
    psx_write_word(0x1F801074u, 0x1);
    EXPECT_EQ(psx_read_word(0x1F801070u), 0u);
    EXPECT_EQ(psx_read_byte(0x1F801C00u), 0u);  // SPU takes no byte reads

    const std::vector<std::string> expected = {
        "sio_read 1F801044",
        "sio_read 1F80104A",
        "sio_write 1F801058 FF",
        "cdrom_read 1F801801",
        "cdrom_write 1F801802 1F",
        "gp0_source 1F801810",
        "gp0 E1000000",
        "gp1 3000001",
        "gpuread",
        "gpustat",
        "mdec_read 1F801824",
        "mdec_write 1F801824 11EE3344",
        "spu_read 1F801C10",
        "spu_write 1F801C10 8888",
        "handoff 0 1",
        "sio_tick 0",
    };
    EXPECT_EQ(log.calls, expected);
    g_log = nullptr;
}

// With the test image, the GP0 source passed on is the register address and not the value in
// gpr[4], even with the store pc set to 0x80050B1C.
TEST_F(MemoryTest, ShellGp0LoopIsKeyedByItsPacketOnlyForThatBios) {
    PortLog log;
    g_log = &log;
    const PsxDevicePorts ports = recording_ports();
    psx_set_device_ports(&ports);
    CPUState cpu{};
    cpu.gpr[4] = 0x80123458u;
    g_psx_debug_cpu = &cpu;
    g_debug_last_store_pc = 0x80050B1Cu;
    psx_write_word(0x1F801810u, 1);  // not the SCPH-1001 image: no special case
    EXPECT_EQ(log.calls.at(0), "gp0_source 1F801810");
    g_log = nullptr;
}

// Peek is stricter than a guest read: it refuses RAM mirrors such as 0x00200000, unaligned
// addresses and hardware registers. A refusal is the return value 0, so the value is checked only
// when the call succeeds.
TEST_F(MemoryTest, PeekServesRamScratchpadAndRomOnly) {
    psx_write_word(0x80000100u, 0x0BADF00Du);
    psx_write_word(0x1F8003FCu, 0x12345678u);
    const struct {
        u32 address;
        int ok;
        u32 value;
    } cases[] = {
        {0x80000100u, 1, 0x0BADF00Du}, {0x001FFFFCu, 1, 0},           {0x00200000u, 0, 0},
        {0x1F8003FCu, 1, 0x12345678u}, {0x1F800400u, 0, 0},           {0xBFC7FFFCu, 1, 0xB001FFFFu},
        {0x80000102u, 0, 0},           {0xC0000000u, 0, 0},           {0x1F801070u, 0, 0},
        {0x1F000000u, 0, 0},
    };
    for (const auto &c : cases) {
        u32 v = 0xEEEEEEEEu;
        EXPECT_EQ(psx_peek_word(c.address, &v), c.ok) << std::hex << c.address;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << std::hex << c.address;
        }
    }
    // The output pointer may be null when the caller only wants to know whether an address can be
    // peeked.
    EXPECT_EQ(psx_peek_word(0x80000100u, nullptr), 1);
}

TEST_F(MemoryTest, BiosChecksumAndLongFiles) {
    u32 expected = 0;
    // The checksum is the sum of all ROM words in 32 bits, with overflow wrapping.
    for (u32 i = 0; i < PSX_BIOS_BYTES / 4; ++i) expected += 0xB0000000u + i;
    EXPECT_EQ(memory_get_bios_checksum(), expected);

    // Bytes past the first 524288 are ignored: the checksum and the last ROM word match those of
    // the normal image.
    const std::string long_bios = write_temp_file("long.bin", 600000);
    memory_init(long_bios.c_str());
    EXPECT_EQ(memory_get_bios_checksum(), expected);
    EXPECT_EQ(psx_read_word(0xBFC7FFFCu), 0xB001FFFFu);
}

// Puts a non-zero value in each kind of storage first, so that anything surviving the boot shows
// up.
TEST_F(MemoryTest, InitClearsRamScratchpadAndRegisters) {
    psx_write_word(0x80000000u, 1);
    psx_write_word(0x1F800000u, 2);
    psx_write_word(0x1F801074u, 0x7FF);
    psx_write_word(0x1F801000u, 3);
    memory_init(test_bios_path().c_str());
    EXPECT_EQ(psx_read_word(0x80000000u), 0u);
    EXPECT_EQ(psx_read_word(0x1F800000u), 0u);
    EXPECT_EQ(g_i_mask, 0u);
    EXPECT_EQ(psx_read_word(0x1F801000u), 0u);
}

using MemoryDeathTest = MemoryTest;

// memory_init ends the process on a bad file, so each call runs in a child whose exit code and
// stderr are matched. A file one byte short is already refused.
TEST_F(MemoryDeathTest, BadBiosFilesStopWithAMessage) {
    const std::string shorter = write_temp_file("short.bin", 524287);
    EXPECT_EXIT(memory_init(shorter.c_str()), testing::ExitedWithCode(1),
                "FATAL: BIOS file .*short.bin is 524287 bytes \\(expected 524288\\)");
    EXPECT_EXIT(memory_init("/nonexistent/bios.bin"), testing::ExitedWithCode(1),
                "FATAL: cannot open BIOS file: /nonexistent/bios.bin");
    // A folder gets past the open and fails at the read, which reaches a different message from
    // that of a missing path.
    const std::string folder = std::filesystem::path(test_bios_path()).parent_path().string();
    EXPECT_EXIT(memory_init(folder.c_str()), testing::ExitedWithCode(1), "FATAL: cannot read BIOS file: .*\\(.+\\)");
}

TEST_F(MemoryTest, RamAndScratchpadSectionsCheckTheirSize) {
    std::vector<u8> ram(0x200000, 0x42);
    ASSERT_EQ(memory_ram_section_load(ram.data(), ram.size()), 1);
    EXPECT_EQ(psx_read_word(0x80100000u), 0x42424242u);
    // The size must match exactly. The fill of 0x17 differs from the loaded 0x42, so the check
    // below shows that a refused section left RAM alone.
    std::vector<u8> other(0x200000 - 4, 0x17);
    testing::internal::CaptureStderr();
    EXPECT_EQ(memory_ram_section_load(other.data(), other.size()), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("RAM section"), std::string::npos);
    EXPECT_EQ(psx_read_word(0x80000000u), 0x42424242u);

    std::vector<u8> pad(1024, 0x99);
    ASSERT_EQ(memory_scratchpad_section_load(pad.data(), pad.size()), 1);
    EXPECT_EQ(psx_read_byte(0x1F8003FFu), 0x99u);
    // Captured only to keep the expected message out of the test output.
    testing::internal::CaptureStderr();
    EXPECT_EQ(memory_scratchpad_section_load(pad.data(), 1023), 0);
    testing::internal::GetCapturedStderr();
}

TEST_F(MemoryTest, GuestTtyRingAndLines) {
    psx_guest_tty_reset();
    testing::internal::CaptureStderr();
    for (char c : std::string("hi\r\nthere")) psx_guest_tty_putchar(c);
    // Only finished lines are printed, without the carriage return. "there" has no newline yet and
    // stays buffered.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "tty: hi\n");
    u8 buf[16];
    u64 total = 0;
    const size_t n = psx_guest_tty_snapshot(buf, sizeof buf, &total);
    // The ring keeps the raw bytes, control characters included: 2 + 2 + 5 = 9.
    EXPECT_EQ(total, 9u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), n), "hi\r\nthere");
    // A buffer smaller than the contents gets the newest bytes, so 3 bytes give "ere". A null
    // buffer of size 0 just asks how many are held.
    EXPECT_EQ(psx_guest_tty_snapshot(buf, 3, nullptr), 3u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 3), "ere");
    EXPECT_EQ(psx_guest_tty_snapshot(nullptr, 0, nullptr), 9u);

    psx_guest_tty_reset();
    testing::internal::CaptureStderr();
    // A line without a newline is printed once it reaches 256 characters, so 257 give one full
    // line and leave one character waiting.
    for (int i = 0; i < 257; ++i) psx_guest_tty_putchar('x');
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "tty: " + std::string(256, 'x') + "\n");
    psx_guest_tty_reset();
    EXPECT_EQ(psx_guest_tty_snapshot(nullptr, 0, &total), 0u);
}

}  // namespace
