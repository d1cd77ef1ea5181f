/*
 * Builds a full emulated machine in a known state, scrambles it from a seed, and turns captures of
 * it into byte containers that tests can take apart, alter and put back together. The reset and
 * stir steps work on the emulator's global devices and on one shared CPU state, which the capture
 * then reads, so a test resets first, stirs next and captures last. The container helpers touch no
 * machine state: parsing yields a header and sections, and building writes them out again without
 * checking that they agree.
 */
#include "state_test_util.h"
#include "test_temp_dir.h"

#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "boot_state_capture_jobs.h"
#include "cdrom.h"
#include "core_test_util.h"
#include "devices.h"
#include "dirty_ram.h"
#include "dma.h"
#include "fntrace.h"
#include "gpu.h"
#include "gpu_render.h"
#include "le_bytes.h"
#include "mdec.h"
#include "memory.h"
#include "psx_cycles.h"
#include "psx_icache.h"
#include "psx_interrupts.h"
#include "psx_memory.h"
#include "psx_ports.h"
#include "sio.h"
#include "spu.h"
#include "timers.h"
#include "vram_dirty.h"

CPUState g_state_cpu;

// The RAM size is set after the base reset, and memory_init then runs again under the new size,
// before the devices are attached.
void state_machine_reset(bool ram_8mb) {
    reset_machine();
    if (ram_8mb) {
        psx_mod_set_main_ram_8mb(1);
        memory_init(test_bios_path().c_str());
    }
    psx_cycles_reset_for_boot();
    dma_init();
    timers_init();
    interrupts_init();
    // The table starts zeroed and several modules each fill in their part, so it is handed over
    // only after the last of them has run.
    PsxTimedDevices timed{};
    interrupts_fill_timed_devices(&timed);
    timers_fill_timed_devices(&timed);
    dma_fill_timed_devices(&timed);
    devices_fill_timed_devices(&timed);
    cdrom_fill_timed_devices(&timed);
    psx_cycles_set_devices(&timed);
    PsxDevicePorts ports{};
    devices_fill_ports(&ports);
    gpu_fill_ports(&ports);
    cdrom_fill_ports(&ports);
    psx_set_device_ports(&ports);
    gpu_init();
    spu_init();
    cdrom_init(nullptr);
    sio_init();
    mdec_init();
    fntrace_restore_game_started(0);
    psx_cpu_reset(&g_state_cpu);
    gpu_vram_dirty_set_tracking(0);
    boot_state_vram_mirror_reset();
}

void state_machine_stir(u32 seed) {
    // A xorshift generator stays at zero once it gets there; the added 1 makes seed 0 start from
    // 1. The same seed gives the same sequence, so a stir can be repeated.
    u32 x = seed * 2654435761u + 1;
    const auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    for (u32 &r : g_state_cpu.gpr) r = next();
    // Register 0 reads as zero on MIPS, so the random value the loop gave it is taken back.
    g_state_cpu.gpr[0] = 0;
    // The mask keeps the address word-aligned, between 0x80010000 and 0x8001FFFC.
    g_state_cpu.pc = 0x80010000u + (next() & 0xFFFCu);
    g_state_cpu.hi = next();
    g_state_cpu.cop2_data[30] = next();
    g_state_cpu.cop2_ctrl[5] = next();
    g_state_cpu.load_absorb[3] = u8(next() & 7);
    u8 *ram = memory_get_ram_ptr();
    for (u32 i = 0; i < 4096; ++i) ram[(next() % memory_get_ram_bytes())] = u8(next());
    memory_get_scratchpad_ptr()[next() & 1023] = u8(next());
    g_i_mask = next() & 0x7FF;
    g_i_stat = next() & 0x7FF;
    timers_write(0x1F801104u, 0x0008u | (next() & 0x0300u));  // counter 0 mode
    timers_write(0x1F801108u, next() & 0xFFFFu);              // counter 0 target
    gr_fill_rect(int(next() & 0x3F0), int(next() & 0x1FF), 64, 8, next() & 0x7FFF);
    gpu_write_gp0(0xE3000000u | (next() & 0xFFFFFu));  // drawing area top left
    spu_write(0x1F801C00u, next() & 0x3FFFu);          // voice 0 volume
    spu_write(0x1F801DAAu, 0xC000u);                   // SPU on, unmuted
    spu_get_ram_ptr()[0x1000 + (next() & 0xFFFF)] = u8(next());
    const s16 frames[8] = {s16(next()), 1, 2, 3, 4, 5, 6, 7};
    spu_cd_audio_push(frames, 4);
    dma_write(0x1F8010F0u, next());  // DPCR
    g_psx_icache_tv[next() & 1023] = next();
    // Comes last, so that time passes with the register values above already in place.
    psx_advance_cycles(1000 + (next() & 0xFFFF));
}

// Returns an empty vector when the capture fails. The buffer belongs to the caller and is freed
// either way.
Bytes state_raw_capture() {
    u8 *buf = nullptr;
    size_t cap = 0, len = 0;
    const int ok = boot_state_capture_raw(&g_state_cpu, TEST_BIOS_CHECKSUM, TEST_ENTRY_PC, &buf, &cap, &len);
    Bytes out;
    if (ok) out.assign(buf, buf + len);
    std::free(buf);
    return out;
}

// Input shorter than the 36-byte header gives a zeroed header and no sections. Word 7 of the
// header is the section count, but the loop also ends once fewer than 16 bytes remain for a
// section head.
TestContainer state_parse(const Bytes &c) {
    TestContainer out{};
    if (c.size() < 36) return out;
    for (int i = 0; i < 9; ++i) out.header[i] = le_get32(c.data() + 4 * i);
    size_t at = 36;
    for (u32 i = 0; i < out.header[7] && at + 16 <= c.size(); ++i) {
        TestSection s;
        s.tag = le_get32(c.data() + at);
        s.flags = le_get32(c.data() + at + 4);
        const size_t len = le_get32(c.data() + at + 8);
        at += 16;
        s.payload.assign(c.begin() + long(at), c.begin() + long(at + len));
        at += len;
        out.sections.push_back(std::move(s));
    }
    return out;
}

// Each length field comes from the payload itself, and the fourth word of a section head is
// written as zero. One section of 10 bytes makes 36 + 16 + 10 = 62 bytes.
Bytes state_build(const TestContainer &c) {
    Bytes out(36);
    for (int i = 0; i < 9; ++i) le_put32(out.data() + 4 * i, c.header[i]);
    for (const TestSection &s : c.sections) {
        u8 head[16] = {};
        le_put32(head, s.tag);
        le_put32(head + 4, s.flags);
        le_put32(head + 8, u32(s.payload.size()));
        out.insert(out.end(), head, head + 16);
        out.insert(out.end(), s.payload.begin(), s.payload.end());
    }
    return out;
}

int state_find(const TestContainer &c, u32 tag) {
    for (size_t i = 0; i < c.sections.size(); ++i)
        if (c.sections[i].tag == tag) return int(i);
    return -1;
}

// The stated length is stored unchecked, so a test can make it disagree with the data. The buffer
// starts at zlib's worst-case size and is trimmed to what compress2 reports.
Bytes state_compress(const Bytes &raw, u32 stated_len) {
    uLongf len = compressBound(uLong(raw.size()));
    Bytes out(4 + len);
    le_put32(out.data(), stated_len);
    compress2(out.data() + 4, &len, raw.data(), uLong(raw.size()), 1);
    out.resize(4 + len);
    return out;
}

// Returns an empty vector if there is no CPU section, it does not inflate, or it is too short to
// hold the address.
Bytes state_with_resume_pc(const Bytes &container, u32 pc) {
    TestContainer c = state_parse(container);
    const int at = state_find(c, BST_CPU);
    if (at < 0) return {};
    TestSection &cpu = c.sections[size_t(at)];
    Bytes raw = cpu.payload;
    if (cpu.flags == BOOT_STATE_FLAG_COMPRESSED) {
        if (raw.size() < 4) return {};
        uLongf len = le_get32(raw.data());
        Bytes inflated(len);
        if (uncompress(inflated.data(), &len, raw.data() + 4, uLong(raw.size() - 4)) != Z_OK) return {};
        raw = inflated;
    }
    if (raw.size() < 4 * 33) return {};
    // The address is word 32, right after the 32 general registers, at byte 128; hence the
    // 132-byte minimum above.
    le_put32(raw.data() + 4 * 32, pc);
    cpu.payload = cpu.flags == BOOT_STATE_FLAG_COMPRESSED ? state_compress(raw, u32(raw.size())) : raw;
    return state_build(c);
}

// Death tests' children that die inside use this process's folder.
std::string state_temp_dir() {
    // Worked out on the first call and kept, so later calls return the same path.
    static const std::string dir = [] {
        return vx_test_process_dir_shared("vx_state_test_").string();
    }();
    return dir;
}

// A file that cannot be opened reads as empty, just like one with no bytes.
Bytes read_whole(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), {});
}

// Replaces any earlier contents. The parent folder must already exist, since opening a stream does
// not create it.
void write_whole(const std::string &path, const Bytes &bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), long(bytes.size()));
}
