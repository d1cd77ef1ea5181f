// Shared set-up of the SPU tests: a clean device at a frame-aligned clock,
// register access by short address, ADPCM blocks made at test time, and
// rendering by moving the guest clock.
#pragma once

#include <string>
#include <vector>

#include "psx_types.h"

namespace spu_test {

constexpr u32 FRAME = 768;
// Voice 0-23 at most, these are the common settings of the sample tests.
constexpr u16 ADSR_HOLD_LO = 0x00FF;  // fastest attack, slowest decay, top sustain
constexpr u16 ADSR_HOLD_HI = 0x1FC0;  // sustain never steps, fastest release

// SPU enabled with its IRQ machinery armed (control 0xC040) and full main volume.
void reset();
// Register access by the low half of the address (0x1D88 = 0x1F801D88).
void w(u32 address, u16 value);
u16 r(u32 address);
// Moves the guest clock by whole frames and catches up.
void run_frames(u32 frames);
// Renders and pops the given number of frames.
std::vector<s16> render(u32 frames);
// Sound RAM through the transfer FIFO.
void upload(u32 byte_address, const std::vector<u8> &bytes);
// One 16-byte ADPCM block: 28 nibbles, filter 0.
std::vector<u8> block(u8 shift, u8 flags, const std::vector<int> &nibbles);
std::vector<u8> constant_block(int nibble, u8 shift, u8 flags);
// 28 samples high then 28 low, looping from the first block.
std::vector<u8> square_wave();
// Voice v plays from byte address with pitch and both volumes; not keyed on.
void voice_setup(u32 v, u32 byte_address, u16 pitch, u16 volume);
void key_on(u32 mask);
void key_off(u32 mask);

// Writes 16-bit stereo WAV data at 44,100 Hz.
std::string write_wav(const std::string &name, const std::vector<s16> &frames);
struct SoxStat {
    double rms = 0;
    double rough_frequency = 0;
    double max_amplitude = 0;
};
// Runs "sox <file> -n stat" on the left channel, optionally low-passed first
// so that the rough frequency is the fundamental's; false when sox failed.
bool sox_stat(const std::string &path, SoxStat *out, double lowpass_hz = 0);

}  // namespace spu_test
