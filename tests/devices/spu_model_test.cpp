// The SPU against the reference model in spu_model.py: the same inputs go to
// both, and every decoded sample, envelope level, noise value, output frame
// and work-area sample must agree exactly.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "child_guard.h"
#include "psx_cycles.h"
#include "spu.h"
#include "spu_internal.h"
#include "spu_test_util.h"
#include "test_temp_dir.h"

using namespace spu_test;

namespace {

using Values = std::vector<long long>;

// Runs the model over one family's cases (one line each); one row of values per case.
std::vector<Values> model(const std::string &family, const std::vector<std::string> &cases) {
    const auto dir = vx_test_process_dir("vx_spu_model_");
    const std::string in = (dir / (family + ".in")).string(), out = (dir / (family + ".out")).string();
    {
        std::ofstream f(in, std::ios::trunc);
        for (const std::string &c : cases) f << c << '\n';
    }
    const std::string command = std::string(VX_PYTHON3) + " " + VX_SPU_MODEL + " " + family + " " + in + " " + out;
    std::vector<Values> rows;
    if (guarded_system(command) != 0) {
        ADD_FAILURE() << "the model failed: " << command;
        return rows;
    }
    std::ifstream f(out);
    for (std::string line; std::getline(f, line);) {
        std::istringstream words(line);
        Values row;
        for (long long v; words >> v;) row.push_back(v);
        rows.push_back(row);
    }
    EXPECT_EQ(rows.size(), cases.size()) << command;
    return rows;
}

// Compares one case's values, naming the first difference.
void expect_same(const Values &spu, const Values &expected, const std::string &what) {
    ASSERT_EQ(spu.size(), expected.size()) << what;
    for (size_t i = 0; i < spu.size(); ++i)
        ASSERT_EQ(spu[i], expected[i]) << what << ", value " << i;
}

// Deterministic test data.
struct Random {
    u32 state;
    u32 next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    s16 sample(int limit) { return s16(int(next() % u32(2 * limit + 1)) - limit); }
};

std::string hex16(u32 value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", value & 0xFFFFu);
    return text;
}

std::string hex(const std::vector<u8> &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (u8 b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

constexpr u32 SAMPLE_AT = 0x1000;  // above the capture buffers

TEST(SpuModelTest, AdpcmBlocksDecodeLikeTheModel) {
    // Every filter (5-15 predict nothing) over a run of blocks with every
    // header shift 0-15 (13-15 decode like 12), the history carried from
    // block to block; then blocks that saturate both ways.
    std::vector<std::vector<u8>> cases;
    Random random{0x2468ACE1u};
    for (u8 filter : {0, 1, 2, 3, 4, 5, 15}) {
        std::vector<u8> blocks;
        for (u8 shift = 0; shift < 16; ++shift) {
            blocks.push_back(u8(filter << 4 | shift));
            blocks.push_back(0);
            for (int i = 0; i < 14; ++i) blocks.push_back(u8(random.next()));
        }
        cases.push_back(blocks);
    }
    std::vector<u8> saturating;
    for (u8 fill : {0x77, 0x77, 0x88, 0x88, 0x88}) {
        saturating.push_back(0x40);
        saturating.push_back(0);
        saturating.insert(saturating.end(), 14, fill);
    }
    cases.push_back(saturating);

    std::vector<std::string> lines;
    for (const auto &c : cases) lines.push_back(hex(c));
    const std::vector<Values> expected = model("adpcm", lines);
    ASSERT_EQ(expected.size(), cases.size());
    for (size_t n = 0; n < cases.size(); ++n) {
        reset();
        upload(SAMPLE_AT, cases[n]);
        voice_setup(0, SAMPLE_AT, 0x4000, 0x3FFF);
        spu_test::key_on(1);
        // Four samples a frame: each block is decoded within seven frames.
        const spu_internal::SpuVoice &voice = spu_internal::s_spu.voices[0];
        Values decoded;
        u32 seen = SAMPLE_AT;
        while (decoded.size() < cases[n].size() / 16 * 28) {
            run_frames(1);
            if (voice.cur_addr == seen) continue;
            seen = voice.cur_addr;
            decoded.insert(decoded.end(), voice.samples, voice.samples + 28);
        }
        expect_same(decoded, expected[n], "case " + std::to_string(n));
    }
}

TEST(SpuModelTest, EnvelopesRunEveryPhaseLikeTheModel) {
    struct Case {
        u16 lo, hi;
        u32 key_off_frame;
        u32 frames;
    };
    // Each case runs attack, decay and sustain whole, then release to the
    // end; together they cover linear and exponential attack, sustain in
    // all four modes and both release modes at rates below, at and above
    // the classes' edges (shift 10 and 11).
    const Case cases[] = {
        {0x000F, 0x0000, 26, 36},           // fastest everything; sustain level 15 leaves decay at once
        {0x2759, 0x46A6, 2131, 2773},       // linear attack shift 9, linear decreasing sustain, exp. release 6
        {0x2A94, 0x8A4A, 8378, 10434},      // attack shift 10, exp. increasing sustain shift 10
        {0x34AC, 0xCBEB, 26001, 31648},     // attack shift 13, exp. decreasing sustain shift 11
        {0x9FB2, 0x0D8C, 28229, 36429},     // exp. attack shift 7, linear increasing sustain shift 13
        {0xA887, 0x4B68, 5614, 7351},       // exp. attack shift 10, linear decreasing sustain shift 11
        {0xAEC0, 0xC884, 30263, 30272},     // exp. attack shift 11, decay to sustain level 0
        {0xB53E, 0x846B, 38272, 49412},     // exp. attack shift 13, exp. increasing sustain shift 4
        {0x7F0F, 0x1FC0, 100, 200},         // attack rate 127 never steps
        {0x7C0F, 0x0000, 0xFFFFFFFF, 33000},  // attack rate 124: its increment of 0 becomes 1
        {0x000F, 0x1FDF, 50, 200},          // sustain rate 127 and release shift 31 never step
    };
    std::vector<std::string> lines;
    for (const Case &c : cases)
        lines.push_back(std::to_string(c.lo) + " " + std::to_string(c.hi) + " " + std::to_string(c.key_off_frame) +
                        " " + std::to_string(c.frames));
    const std::vector<Values> expected = model("envelope", lines);
    ASSERT_EQ(expected.size(), std::size(cases));
    for (size_t n = 0; n < std::size(cases); ++n) {
        const Case &c = cases[n];
        reset();
        upload(SAMPLE_AT, constant_block(3, 4, 0));
        voice_setup(0, SAMPLE_AT, 0, 0x3FFF);  // pitch 0: one block, held
        w(0x1C08, c.lo);
        w(0x1C0A, c.hi);
        spu_test::key_on(1);
        Values trace;
        for (u32 frame = 0; frame < c.frames; ++frame) {
            if (frame == c.key_off_frame) spu_test::key_off(1);
            run_frames(1);
            SpuVoiceInfo info;
            spu_get_voice_state(0, &info);
            trace.push_back(r(0x1C0C));
            trace.push_back(info.env_phase);
        }
        expect_same(trace, expected[n], "envelope " + hex16(c.lo) + "/" + hex16(c.hi));
    }
}

TEST(SpuModelTest, VolumeSweepsStepLikeTheModel) {
    struct Case {
        u16 fixed;  // written first: the level the sweep starts from, halved
        u16 sweep;
        u32 frames;
    };
    const Case cases[] = {
        {0x0000, 0x8020, 650},   // linear increase
        {0x0000, 0x802B, 4200},  // linear increase, shift 10
        {0x0000, 0xC01D, 700},   // exponential increase, slower from 0x6000
        {0x0000, 0xC02C, 8300},  // exponential increase, shift 11
        {0x3FFF, 0xA024, 1100},  // linear decrease
        {0x3FFF, 0xE018, 1000},  // exponential decrease
        {0x0000, 0x9020, 650},   // negative phase, increasing away from 0
        {0x4001, 0xB024, 1100},  // negative phase, decreasing towards 0
        {0x4000, 0xB024, 1100},  // negative phase from -0x8000 (taken as 0x7FFF)
        {0x2000, 0xD01D, 700},   // negative phase from a positive level (taken as 0)
        {0x1234, 0x807F, 50},    // rate 127 never steps
    };
    std::vector<std::string> lines;
    for (const Case &c : cases)
        lines.push_back(std::to_string(c.fixed) + " " + std::to_string(c.sweep) + " " + std::to_string(c.frames));
    const std::vector<Values> expected = model("sweep", lines);
    ASSERT_EQ(expected.size(), std::size(cases));
    for (size_t n = 0; n < std::size(cases); ++n) {
        reset();
        w(0x1D80, cases[n].fixed);
        w(0x1D80, cases[n].sweep);
        Values levels;
        for (u32 frame = 0; frame < cases[n].frames; ++frame) {
            run_frames(1);
            levels.push_back(s16(r(0x1DB8)));
        }
        expect_same(levels, expected[n], "sweep " + hex16(cases[n].sweep));
    }
}

TEST(SpuModelTest, NoiseSequenceFollowsTheModelAtEachClock) {
    // 1,000 generator steps at each clock: noise shift and step from the
    // control word; the fastest one takes the period twice in a frame.
    const u16 controls[] = {0xBF00, 0xB500, 0xAA00};
    std::vector<std::string> lines;
    for (u16 control : controls) lines.push_back(std::to_string(control) + " 1000");
    const std::vector<Values> expected = model("noise", lines);
    ASSERT_EQ(expected.size(), std::size(controls));
    for (size_t n = 0; n < std::size(controls); ++n) {
        reset();
        w(0x1DAA, controls[n]);
        Values values;
        for (size_t frame = 0; frame < expected[n].size(); ++frame) {
            run_frames(1);
            SpuGlobalInfo info;
            spu_get_global_state(&info);
            values.push_back(info.noise_lfsr);
        }
        expect_same(values, expected[n], "noise control " + hex16(controls[n]));
    }
}

TEST(SpuModelTest, ReverbRunsLikeTheModelWithEveryRegisterSet) {
    // Every reverb register non-zero and left unlike right, so that a swapped
    // side or register shows; CD audio feeds dry mix and reverb alike. Each
    // writer's address (reflections, all-passes) has a reader (comb, source,
    // all-pass tap) less than one run (0x100 units) below it and above the
    // next writer, so every write comes back through the output before the
    // next writer walks over it.
    const std::pair<u32, u16> registers[] = {
        {0x1D80, 0x3FFF}, {0x1D82, 0x3A5C}, {0x1DB0, 0x5F00}, {0x1DB2, 0x47A0},  // main and CD volumes
        {0x1D84, 0x5A21}, {0x1D86, 0xC3B2}, {0x1DFC, 0x6A2D}, {0x1DFE, 0x4B98},  // output and input volumes
        {0x1DC0, 0x0030}, {0x1DC2, 0x0020},                                      // all-pass offsets
        {0x1DC4, 0x6C15}, {0x1DCE, 0x9E44},                                      // reflection and wall volumes
        {0x1DC6, 0x4F3A}, {0x1DC8, 0xC6D9}, {0x1DCA, 0x3A87}, {0x1DCC, 0xD512},  // comb volumes
        {0x1DD0, 0x5C60}, {0x1DD2, 0xAD3B},                                      // all-pass volumes
        {0x1DD4, 0x03E0}, {0x1DD8, 0x03C8}, {0x1DE0, 0x03D0},  // same side left: reflection, comb 1, source
        {0x1DD6, 0x03B0}, {0x1DDA, 0x0398}, {0x1DE2, 0x03A0},  // same side right
        {0x1DE4, 0x0380}, {0x1DDC, 0x0368}, {0x1DF0, 0x0370},  // cross side left: reflection, comb 2, source
        {0x1DE6, 0x0350}, {0x1DDE, 0x0338}, {0x1DF2, 0x0344},  // cross side right
        {0x1DE8, 0x0320}, {0x1DEA, 0x0308}, {0x1DEC, 0x02F0}, {0x1DEE, 0x02D8},  // combs 3 and 4
        {0x1DF4, 0x02A0}, {0x1DF6, 0x0260}, {0x1DF8, 0x0200}, {0x1DFA, 0x01C0},  // all-passes 1 and 2
    };
    struct Case {
        const char *name;
        u32 work_start;
        u16 control;
    };
    const Case cases[] = {
        {"16 KiB work area", 0x7C000, 0x8085},
        // Smaller than the register offsets, which wrap in it; the current address passes its end.
        {"1.5 KiB work area", 0x7FA00, 0x8085},
        {"master enable clear", 0x7C000, 0x8005},
    };
    constexpr u32 FRAMES = 2048;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Random random{0x13579BDFu ^ c.work_start ^ c.control};
        std::vector<u8> area(SPU_RAM_BYTES - c.work_start);
        for (size_t i = 0; i < area.size(); i += 2) {
            const u16 v = u16(random.sample(0x3000));
            area[i] = u8(v);
            area[i + 1] = u8(v >> 8);
        }
        std::vector<s16> cd(FRAMES * 2);
        for (s16 &s : cd) s = random.sample(0x4000);

        std::ostringstream line;
        for (const auto &[address, value] : registers) line << (address - 0x1C00) / 2 << '=' << value << ' ';
        line << (0x1DA2 - 0x1C00) / 2 << '=' << c.work_start / 8 << ' ' << (0x1DAA - 0x1C00) / 2 << '=' << c.control;
        line << " | " << c.work_start << ' ' << hex(area) << " |";
        for (u32 i = 0; i < FRAMES; ++i) line << ' ' << cd[i * 2] << ',' << cd[i * 2 + 1];
        const std::vector<Values> expected = model("reverb", {line.str()});
        ASSERT_EQ(expected.size(), 1u);

        reset();
        w(0x1DAA, c.control);
        for (const auto &[address, value] : registers) w(address, value);
        w(0x1DA2, u16(c.work_start / 8));
        upload(c.work_start, area);
        spu_cd_audio_push(cd.data(), int(FRAMES));
        const std::vector<s16> out = render(FRAMES);
        const Values frames(out.begin(), out.end());
        Values work_area;
        std::vector<u8> after(area.size());
        spu_ram_peek(c.work_start, after.data(), u32(after.size()));
        for (size_t i = 0; i < after.size(); i += 2) work_area.push_back(s16(u16(after[i] | (after[i + 1] << 8))));
        ASSERT_EQ(expected[0].size(), FRAMES * 2 + work_area.size());
        const auto split = expected[0].begin() + FRAMES * 2;
        expect_same(frames, Values(expected[0].begin(), split), std::string(c.name) + ", output L,R");
        expect_same(work_area, Values(split, expected[0].end()), std::string(c.name) + ", work area");
    }
}

}  // namespace
