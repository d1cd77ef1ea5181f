// Sound end to end on SDL 3: a tone on a CD audio track played with Play, and
// an XA stream read with ReadS, both driven through the controller's
// registers, mixed by the SPU, pumped, resampled by the ring and pulled by
// the stream. The disk driver writes what the device got; sox measures it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>
#include <sstream>

#include "audio_trace.h"
#include "test_temp_dir.h"
#include "cdrom.h"
#include "cdrom_test_util.h"
#include "host_audio.h"
#include "host_devices.h"
#include "host_output.h"
#include "psx_sdl_audio.h"
#include "spu.h"
#include "xa_test_encoder.h"
#include "child_guard.h"

namespace fs = std::filesystem;

namespace {

constexpr double kTone = 1000.0;
constexpr int kXaSectors = 60;  // channel-0 sectors: 3.2 s at 37,800 Hz

struct E2eDisc {
    fs::path cue;
    s32 xa_first = 0;
};

fs::path data_bin() {
    for (const auto &e : fs::directory_iterator(cd_test_disc().cue.parent_path()))
        if (e.path().extension() == ".bin" && e.path().filename() != "audio.bin") return e.path();
    return {};
}

// Track 1: the data disc, then XA sectors interleaved one in four (channel 0
// the tone, channels 1-3 silence); track 2: five seconds of the tone.
const E2eDisc &e2e_disc() {
    static const E2eDisc disc = [] {
        E2eDisc d;
        const fs::path dir = vx_test_process_dir("vx_audio_e2e_");
        std::vector<char> bin((std::istreambuf_iterator<char>(*new std::ifstream(data_bin(), std::ios::binary))), {});
        d.xa_first = s32(bin.size() / 2352);
        for (int k = 0; k < kXaSectors * 4; ++k) {
            XaTestSector s;
            s.channel = u8(k % 4);
            const int unit = k / 4;
            const auto raw = xa_test_sector(s, [&](int, int i) {
                return s.channel ? 0 : int(1700 * std::sin(2 * M_PI * kTone * (unit * 2016 + i) / 37800.0));
            });
            bin.insert(bin.end(), raw.begin(), raw.end());
        }
        std::ofstream(dir / "e2e.bin", std::ios::binary).write(bin.data(), std::streamsize(bin.size()));
        std::vector<u8> audio(size_t(375) * 2352);
        for (size_t f = 0; f < audio.size() / 4; ++f) {
            const s16 v = s16(8000 * std::sin(2 * M_PI * kTone * double(f) / 44100.0));
            for (int c = 0; c < 2; ++c) {
                audio[4 * f + 2 * c] = u8(v);
                audio[4 * f + 2 * c + 1] = u8(u16(v) >> 8);
            }
        }
        std::ofstream(dir / "tone.bin", std::ios::binary)
            .write(reinterpret_cast<const char *>(audio.data()), std::streamsize(audio.size()));
        d.cue = dir / "e2e.cue";
        std::ofstream(d.cue) << "FILE \"e2e.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                             << "FILE \"tone.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n";
        return d;
    }();
    return disc;
}

void command(u8 cmd, const std::vector<u8> &params) {
    cd_command(cmd, params);
    ASSERT_NE(cd_run_to_raise(200000), 0u) << int(cmd);
    cd_response();
    cd_ack();
}

// The machine with the host's devices, the SPU's CD input open, and sound started.
void boot(const char *driver, const fs::path &output) {
    ::setenv("SDL_AUDIO_DRIVER", driver, 1);
    ::setenv("SDL_AUDIO_DISK_OUTPUT_FILE", output.c_str(), 1);
    ::setenv("SDL_AUDIO_DISK_TIMESCALE", "0.5", 1);
    cd_reset(e2e_disc().cue.c_str());
    host_attach_devices();
    ASSERT_TRUE(cdrom_has_disc());
    spu_init();
    for (auto [address, value] :
         {std::pair<u32, u16>{0x1DAA, 0xC001}, {0x1D80, 0x3FFF}, {0x1D82, 0x3FFF}, {0x1DB0, 0x7FFF}, {0x1DB2, 0x7FFF}})
        spu_write(0x1F800000u | address, value);
    host_audio_start(180);
    ASSERT_NE(sdl_audio_device, 0u);
    ASSERT_EQ(s_drc_ready, 1);
}

// Runs guest frames while the ring has room, until `seconds` of audio were pumped.
void play(double seconds) {
    const u64 want = u64(seconds * 44100);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (s_drc.pushed.load() < want && std::chrono::steady_clock::now() < deadline) {
        if (rab_fill_ms(&s_drc) < 220) {
            cd_run(564480);
            host_audio_frame_pump();
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // Let the device drain most of the ring.
    while (rab_fill_ms(&s_drc) > 60 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_GE(s_drc.pushed.load(), want);
}

void shut(SDL_AudioSpec *device_spec) {
    SDL_GetAudioDeviceFormat(sdl_audio_device, device_spec, nullptr);
    host_audio_close();
    SDL_Quit();
}

// sox's rough frequency of the left channel between `from` and `from + length` seconds.
double measured_frequency(const fs::path &raw, const SDL_AudioSpec &spec, double from, double length) {
    const bool is_float = SDL_AUDIO_ISFLOAT(spec.format);
    const std::string cmd = "sox -t raw -r " + std::to_string(spec.freq) + " -e " +
                            (is_float ? "floating-point" : "signed-integer") + " -b " +
                            std::to_string(SDL_AUDIO_BITSIZE(spec.format)) + " -c " + std::to_string(spec.channels) +
                            " '" + raw.string() + "' -n trim " + std::to_string(from) + " " + std::to_string(length) +
                            " remix 1 lowpass 1500 stat 2>&1";
    std::istringstream lines(guarded_output(cmd));
    double frequency = 0;
    for (std::string line; std::getline(lines, line);)
        if (std::sscanf(line.c_str(), "Rough frequency: %lf", &frequency) == 1) break;
    return frequency;
}

fs::path output_file(const char *name) {
    return fs::temp_directory_path() / (std::string(name) + "_" + std::to_string(::getpid()) + ".raw");
}

TEST(AudioEndToEnd, CdAudioToneLandsInTheOutputAtItsFrequency) {
    const fs::path out = output_file("vx_cdda");
    boot("disk", out);
    command(0x03, {0x02});
    play(3.0);
    SDL_AudioSpec spec{};
    shut(&spec);
    ASSERT_GT(fs::file_size(out), 0u);
    EXPECT_NEAR(measured_frequency(out, spec, 1.0, 1.5), kTone, kTone * 0.03) << s_drc.underruns.load() << " underruns";
    fs::remove(out);
}

TEST(AudioEndToEnd, XaStreamLandsInTheOutputAtItsFrequency) {
    const fs::path out = output_file("vx_xa");
    boot("disk", out);
    command(0x0D, {0x01, 0x00});
    command(0x0E, {0x48});
    const s32 abs = e2e_disc().xa_first + 150;
    command(0x02, {to_bcd(u32(abs / 4500)), to_bcd(u32(abs / 75 % 60)), to_bcd(u32(abs % 75))});
    cd_command(0x1B, {});
    play(2.5);
    EXPECT_EQ(cdrom_xa_stream_active(), 1);
    SDL_AudioSpec spec{};
    shut(&spec);
    EXPECT_NEAR(measured_frequency(out, spec, 0.8, 1.2), kTone, kTone * 0.03) << s_drc.underruns.load() << " underruns";
    fs::remove(out);
}

TEST(AudioEndToEnd, DummyDriverRunsThePathWithoutAFile) {
    boot("dummy", output_file("vx_unused"));
    command(0x03, {0x02});
    play(1.0);
    EXPECT_GT(audio_trace_tap_total(2), 0u) << "the device pulled from the ring";
    EXPECT_GT(audio_trace_tap_total(1), 0u);
    SDL_AudioSpec spec{};
    shut(&spec);
    EXPECT_FALSE(fs::exists(output_file("vx_unused")));
}

}  // namespace
