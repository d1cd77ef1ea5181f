/*
 * Drives the emulated CD-ROM controller from tests through its registers and builds the disc it
 * reads. The first request for the disc writes a cue image and a flat copy of its user data, and
 * later calls reuse them. A test attaches the controller with one of the two setup calls, sends a
 * command, advances guest time until the interrupt shows, then reads the flag and response and
 * acknowledges.
 */
#include "cdrom_test_util.h"
#include "test_temp_dir.h"

#include <unistd.h>

#include <fstream>
#include <stdexcept>

#include "cdrom.h"
#include "dma.h"
#include "iso_reader.h"
#include "memory.h"
#include "mkdisc.h"
#include "psx_cycles.h"
#include "psx_interrupts.h"
#include "psx_ports.h"
#include "timers.h"

namespace fs = std::filesystem;

namespace {

std::vector<u8> pattern(std::size_t n, u8 seed) {
    std::vector<u8> v(n);
    // The step of 13 repeats every 256 bytes, so only the shifted term makes sectors differ: with
    // seed 3, sector 0 starts with 3 and sector 1 with 10.
    for (std::size_t i = 0; i < n; ++i) v[i] = u8(seed + i * 13 + (i >> 11) * 7);
    return v;
}

PS1::ISOReader &reader() {
    static PS1::ISOReader iso;
    static bool opened = iso.Open(cd_test_disc().cue.string());
    (void)opened;
    return iso;
}

}  // namespace

const CdTestDisc &cd_test_disc() {
    static const CdTestDisc disc = [] {
        CdTestDisc d;
        const fs::path dir = vx_test_process_dir("vx_cdrom_test_");
        d.cue = dir / "cd.cue";
        std::string message;
        // 82,020 bytes fill 40 sectors and 100 bytes of another, so the file ends in a partly used
        // sector.
        if (!mkdisc::write_disc(d.cue, "CDTEST", {{"DATA.BIN", pattern(40 * 2048 + 100, 3)}}, message))
            throw std::runtime_error(message);
        PS1::ISOReader iso;
        iso.Open(d.cue.string());
        d.sectors = iso.GetSectorCount();
        d.iso = dir / "cd.iso";
        std::ofstream out(d.iso, std::ios::binary);
        std::vector<u8> user(2048);
        for (u32 lba = 0; lba < d.sectors; ++lba) {
            iso.ReadSector(lba, user.data());
            out.write(reinterpret_cast<const char *>(user.data()), 2048);
        }
        return d;
    }();
    return disc;
}

std::vector<u8> disc_raw_sector(u32 lba) {
    std::vector<u8> raw(2352);
    reader().ReadRawSector(lba, raw.data());
    return raw;
}

std::vector<u8> disc_user_sector(u32 lba) {
    std::vector<u8> user(2048);
    reader().ReadSector(lba, user.data());
    return user;
}

void cd_reset(const char *path) {
    psx_cycles_reset_for_boot();
    interrupts_init();
    dma_init();
    PsxTimedDevices devices{};
    cdrom_fill_timed_devices(&devices);
    psx_cycles_set_devices(&devices);
    cdrom_set_services(nullptr);
    cdrom_set_speed(1);
    cdrom_set_instant_rate(32);
    cdrom_init(path ? path : "");  // an empty path unmounts
    psx_cycles_compute_deadline();
}

void cd_attach_guest_controller(const char *disc) {
    cdrom_set_services(nullptr);
    cdrom_set_speed(1);
    cdrom_init(disc);
    PsxTimedDevices devices{};
    interrupts_fill_timed_devices(&devices);
    timers_fill_timed_devices(&devices);
    dma_fill_timed_devices(&devices);
    cdrom_fill_timed_devices(&devices);
    psx_cycles_set_devices(&devices);
    // Starts from the current port map so that entries the controller does not fill keep their
    // values.
    PsxDevicePorts ports = g_psx_ports;
    cdrom_fill_ports(&ports);
    psx_set_device_ports(&ports);
}

void cd_reg_write(u32 reg, u8 value) { cdrom_write(0x1F801800u + reg, value); }
u8 cd_reg_read(u32 reg) { return u8(cdrom_read(0x1F801800u + reg)); }

void cd_command(u8 cmd, const std::vector<u8> &params) {
    cd_reg_write(0, 0);
    for (u8 p : params) cd_reg_write(2, p);
    cd_reg_write(1, cmd);
    psx_cycles_compute_deadline();
}

std::vector<u8> cd_response() {
    std::vector<u8> out;
    while (cd_reg_read(0) & 0x20) out.push_back(cd_reg_read(1));
    return out;
}

u8 cd_irq_flag() {
    cd_reg_write(0, 1);
    const u8 flag = cd_reg_read(3) & 0x1F;
    cd_reg_write(0, 0);
    return flag;
}

void cd_ack(u8 bits) {
    cd_reg_write(0, 1);
    cd_reg_write(3, bits);
    cd_reg_write(0, 0);
    psx_cycles_compute_deadline();
}

u64 cd_run_to_raise(u64 limit) {
    for (u64 i = 0; i < limit; ++i) {
        // Single steps make the returned cycle exact. A bit already pending before the call is
        // reported after one cycle.
        psx_advance_cycles(1);
        if (g_i_stat & 4u) {
            g_i_stat &= ~4u;
            return psx_cycle_count;
        }
    }
    return 0;
}

void cd_run(u64 cycles) {
    while (cycles > 0) {
        // Chunks keep each step within u32: 3,000,000 cycles run as two steps of 1,048,576 and one
        // of 902,848.
        const u32 step = cycles > (1u << 20) ? (1u << 20) : u32(cycles);
        psx_advance_cycles(step);
        cycles -= step;
    }
}

u64 cd_now() { return psx_cycle_count; }

// 42 gives 0x42. Hundreds are dropped, so 175 gives 0x75.
u8 to_bcd(u32 value) { return u8(((value / 10) % 10) << 4 | (value % 10)); }
