/*
 * Drives the emulated SPU the way a guest would, through its registers and the guest clock, and
 * measures the sound that comes out. A test calls reset, puts ADPCM blocks in sound RAM with
 * upload, sets a voice up, keys it on and then calls render. Rendering moves the shared cycle
 * counter and lets the device catch up, so no audio appears unless the clock moves. The samples
 * can then go to a WAV file for sox to measure.
 */
#include "spu_test_util.h"
#include "test_temp_dir.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "child_guard.h"
#include "memory.h"
#include "psx_cycles.h"
#include "spu.h"

namespace spu_test {

void reset() {
    psx_cycle_count = 0;
    g_i_stat = 0;
    spu_set_output_gate(nullptr);
    spu_set_pcm_overlay(nullptr);
    spu_set_diag_hooks(nullptr);
    spu_init();
    // The register counts in units of 8 bytes, so 0x7F000 is written as 0xFE00.
    w(0x1DA4, 0x7F000 / 8);  // an interrupt address no short test reaches
    w(0x1DAA, 0xC040);
    w(0x1D80, 0x3FFF);
    w(0x1D82, 0x3FFF);
}

void w(u32 address, u16 value) { spu_write(0x1F800000u | address, value); }
u16 r(u32 address) { return u16(spu_read(0x1F800000u | address)); }

void run_frames(u32 frames) {
    // Widened to 64 bits before the multiplication, so a large frame count cannot wrap at 32 bits.
    psx_cycle_count += u64(frames) * FRAME;
    spu_catch_up();
}

std::vector<s16> render(u32 frames) {
    std::vector<s16> out;
    while (frames) {
        // Output is popped after each piece, so no more than 8192 new frames wait in the device:
        // 20000 frames run as 8192, 8192 and 3616.
        const u32 n = frames < 8192 ? frames : 8192;
        run_frames(n);
        const size_t at = out.size();
        out.resize(at + size_t(spu_output_available()) * 2);
        spu_output_pop(out.data() + at, spu_output_available());
        frames -= n;
    }
    return out;
}

void upload(u32 byte_address, const std::vector<u8> &bytes) {
    w(0x1DA6, u16(byte_address / 8));
    // Bytes pair up low byte first; an odd last byte is not sent.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) w(0x1DA8, u16(bytes[i] | (bytes[i + 1] << 8)));
}

std::vector<u8> block(u8 shift, u8 flags, const std::vector<int> &nibbles) {
    std::vector<u8> b(16, 0);
    b[0] = shift & 0xF;
    b[1] = flags;
    // The even sample takes the low half of a byte: samples 1, 2 give 0x21, and -4 is masked to
    // 0xC. Missing samples stay 0.
    for (size_t i = 0; i < 28 && i < nibbles.size(); ++i) b[2 + i / 2] |= u8((nibbles[i] & 0xF) << ((i & 1) * 4));
    return b;
}

std::vector<u8> constant_block(int nibble, u8 shift, u8 flags) {
    return block(shift, flags, std::vector<int>(28, nibble));
}

std::vector<u8> square_wave() {
    // Flag 0x04 marks the loop start; 0x03 on the second block ends the loop and repeats it.
    std::vector<u8> out = constant_block(4, 0, 0x04);
    const std::vector<u8> low = constant_block(-4, 0, 0x03);
    out.insert(out.end(), low.begin(), low.end());
    return out;
}

void voice_setup(u32 v, u32 byte_address, u16 pitch, u16 volume) {
    const u32 base = 0x1C00 + v * 16;
    w(base + 0, volume);
    w(base + 2, volume);
    w(base + 4, pitch);
    w(base + 6, u16(byte_address / 8));
    w(base + 8, ADSR_HOLD_LO);
    w(base + 10, ADSR_HOLD_HI);
}

void key_on(u32 mask) {
    // A half without bits is not written; voice 16 (mask 0x10000) writes only 1 to 0x1D8A.
    if (mask & 0xFFFFu) w(0x1D88, u16(mask));
    if (mask >> 16) w(0x1D8A, u16(mask >> 16));
}

void key_off(u32 mask) {
    if (mask & 0xFFFFu) w(0x1D8C, u16(mask));
    if (mask >> 16) w(0x1D8E, u16(mask >> 16));
}

namespace {

void put32(std::ofstream &f, u32 v) { f.write(reinterpret_cast<const char *>(&v), 4); }
void put16(std::ofstream &f, u16 v) { f.write(reinterpret_cast<const char *>(&v), 2); }

}  // namespace

std::string write_wav(const std::string &name, const std::vector<s16> &frames) {
    const auto dir = vx_test_process_dir("vx_spu_tests_");
    const std::string path = (dir / name).string();
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    const u32 bytes = u32(frames.size() * 2);
    f.write("RIFF", 4);
    // The RIFF size leaves out its own 8 bytes: 100 stereo frames are 400 data bytes, giving 436.
    put32(f, 36 + bytes);
    f.write("WAVEfmt ", 8);
    put32(f, 16);
    put16(f, 1);
    put16(f, 2);
    put32(f, 44100);
    put32(f, 44100 * 4);
    put16(f, 4);
    put16(f, 16);
    f.write("data", 4);
    put32(f, bytes);
    f.write(reinterpret_cast<const char *>(frames.data()), bytes);
    return path;
}

bool sox_stat(const std::string &path, SoxStat *out, double lowpass_hz) {
    std::string command = "sox '" + path + "' -n remix 1 ";
    if (lowpass_hz > 0) command += "sinc -" + std::to_string(int(lowpass_hz)) + " ";
    // sox prints its statistics on stderr, hence the redirection.
    command += "stat 2>&1";
    int status = -1;
    std::istringstream lines(guarded_output(command, &status));
    int found = 0;
    for (std::string line; std::getline(lines, line);) {
        double value = 0;
        if (std::sscanf(line.c_str(), "RMS amplitude: %lf", &value) == 1)
            out->rms = value, ++found;
        else if (std::sscanf(line.c_str(), "Rough frequency: %lf", &value) == 1)
            out->rough_frequency = value, ++found;
        else if (std::sscanf(line.c_str(), "Maximum amplitude: %lf", &value) == 1)
            out->max_amplitude = value, ++found;
    }
    return status == 0 && found == 3;
}

}  // namespace spu_test
