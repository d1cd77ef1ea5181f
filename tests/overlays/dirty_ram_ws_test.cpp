// Widescreen adjustments of interpreted instructions: assembled guest
// fragments run through the interpreter at 16:9 and at 4:3, and the backdrop
// scroll classification over assembled windows.
#include "dirty_ram_ws.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "cpu_state.h"
#include "dirty_ram.h"
#include "gpu.h"
#include "gpu_services.h"
#include "interp_test_util.h"
#include "mips_assembler.h"
#include "test_temp_dir.h"
#include "widescreen.h"

namespace dirty_ram_ws_test {

const std::filesystem::path &scratch() {
    static const std::filesystem::path dir = vx_test_process_dir("dirty_ram_ws_test");
    return dir;
}

void display_320() {
    gpu_write_gp1(0x03000000u);
    gpu_write_gp1(0x08000001u);
    gpu_write_gp1(0x06000000u | 512u | (3072u << 12));
    gpu_write_gp1(0x07000000u | 16u | (256u << 10));
}

void clear_sites() {
    gpu_ws_set_explicit_cull_sites(nullptr, 0, nullptr, 0, nullptr, 0);
    gpu_ws_set_branch_cull_sites(nullptr, 0, nullptr, 0, nullptr, 0);
    gpu_ws_set_signed_x_bound_sites(nullptr, nullptr, 0);
    gpu_ws_set_sxy_cull_sites(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
    gpu_ws_set_cull_keep_sites(nullptr, nullptr, nullptr, 0);
    gpu_ws_set_angle_sites(nullptr, nullptr, 0);
    gpu_ws_set_auto_hooks(0, 0);
}

class DirtyRamWs : public testing::Test {
protected:
    void SetUp() override {
        gpu_set_services(nullptr);
        GpuServices services{};
        ws_fill_gpu_services(&services);
        gpu_set_services(&services);
        gpu_init();
        display_320();
        gpu_ws_set_full_2d(1);  // a gameplay scene: the frame is presented wide
        interp_reset_machine(&ctx);
    }
    void TearDown() override {
        clear_sites();
        gpu_ws_set_full_2d(0);
        gpu_ws_configure(4, 3, 0, 0, 0);
        gpu_set_services(nullptr);
        EXPECT_EQ(g_dirty_ram_ws_live, 0);
    }

    std::vector<u32> place(const std::vector<std::string> &code, u32 at) {
        const auto words = vx_mips_as::assemble(code, scratch());
        if (!words) return {};
        for (size_t i = 0; i < words->size(); ++i) set_ram_word(at + 4 * u32(i), (*words)[i]);
        return *words;
    }
    // Runs the fragment at `at` in both aspects; returns {16:9, 4:3} values of `reg`.
    std::pair<u32, u32> both(u32 at, size_t length, const std::vector<std::pair<u32, u32>> &regs, u32 reg) {
        std::pair<u32, u32> out;
        for (int wide = 1; wide >= 0; --wide) {
            gpu_ws_configure(wide ? 16 : 4, wide ? 9 : 3, 0, 0, 1);
            EXPECT_EQ(psx_ws_x_margin(), wide ? 53 : 0);
            for (u32 r = 1; r < 32; ++r) ctx.gpr[r] = 0;
            for (const auto &[r, v] : regs) ctx.gpr[r] = v;
            const InterpRun run = interp_run(&ctx, at, at + 4 * u32(length), 64);
            EXPECT_FALSE(run.refused);
            (wide ? out.first : out.second) = ctx.gpr[reg];
        }
        return out;
    }

    CPUState ctx{};
};

#define ASSEMBLED(var, code, at)                                               \
    const std::vector<u32> var = place(code, at);                              \
    if (var.empty()) GTEST_SKIP() << "mipsel-linux-gnu-as is not installed"

TEST_F(DirtyRamWs, ListedSitesWidenAt16By9Only) {
    struct Case {
        const char *name;
        std::vector<std::string> code;
        std::function<void(const std::vector<u32> &)> list;
        std::vector<std::pair<u32, u32>> regs;
        u32 reg, wide, narrow;
    };
    const u32 at = TEST_CODE;
    const std::vector<Case> cases = {
        {"slti", {"slti $2, $4, 320"},
         [&](const std::vector<u32> &) {
             const u32 site[] = {at};
             gpu_ws_set_explicit_cull_sites(nullptr, 0, site, 1, nullptr, 0);
         },
         {{4, 340}}, 2, 1, 0},
        {"bltz", {"bltz $4, 1f", "nop", "addiu $2, $0, 1", "1: nop"},
         [&](const std::vector<u32> &) {
             const u32 site[] = {at};
             gpu_ws_set_branch_cull_sites(site, 1, nullptr, 0, nullptr, 0);
         },
         {{4, u32(-20)}}, 2, 1, 0},
        {"lui signed x bound", {"lui $2, 0xFF60"},
         [&](const std::vector<u32> &w) {
             const u32 site[] = {at};
             gpu_ws_set_signed_x_bound_sites(site, w.data(), 1);
         },
         {}, 2, 0xFF2B0000u, 0xFF600000u},  // -160 widened to -213
        {"three-vertex sxy fold",
         {"and $8, $4, $7", "and $9, $5, $7", "and $10, $6, $7", "or $11, $8, $9"},
         [&](const std::vector<u32> &w) {
             const u32 kinds[] = {3}, folds[] = {at, at + 4, at + 8, 0}, words[] = {w[0], w[1], w[2], 0},
                       regs[] = {4, 5, 6, 0}, consumer[] = {at + 12}, consumer_word[] = {w[3]};
             gpu_ws_set_sxy_cull_sites(kinds, folds, words, regs, consumer, consumer_word, 1);
         },
         {{4, 0x0010FFD0u}, {7, 0x8000u}}, 8, 0, 0x8000},
        {"angle", {"addiu $2, $0, 512"},
         [&](const std::vector<u32> &w) {
             const u32 site[] = {at};
             gpu_ws_set_angle_sites(site, w.data(), 1);
         },
         {}, 2, 604, 512},
        {"keep", {"slt $2, $4, $5"},
         [&](const std::vector<u32> &w) {
             const u32 site[] = {at}, keep[] = {0};
             gpu_ws_set_cull_keep_sites(site, w.data(), keep, 1);
         },
         {{4, 1}, {5, 2}}, 2, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSEMBLED(words, c.code, at);
        c.list(words);
        EXPECT_EQ(g_dirty_ram_ws_live, 1);
        const auto [wide, narrow] = both(at, words.size(), c.regs, c.reg);
        EXPECT_EQ(wide, c.wide);
        EXPECT_EQ(narrow, c.narrow);
        clear_sites();
        EXPECT_EQ(both(at, words.size(), c.regs, c.reg).first, c.narrow) << "unlisted";
    }
}

TEST_F(DirtyRamWs, DetectedScreenCullWidensOnlyBesideAHeightCompare) {
    const u32 with_height = TEST_CODE, alone = TEST_CODE + 0x4000;
    ASSEMBLED(a, (std::vector<std::string>{"slti $2, $4, 320", "nop", "sltiu $3, $5, 241"}), with_height);
    ASSEMBLED(b, (std::vector<std::string>{"slti $2, $4, 320"}), alone);
    const std::vector<std::pair<u32, u32>> regs = {{4, 340}};
    EXPECT_EQ(both(with_height, 1, regs, 2).first, 0u) << "automatic hooks off";
    gpu_ws_set_auto_hooks(1, 0);
    EXPECT_EQ(both(with_height, 1, regs, 2), std::make_pair(1u, 0u));
    EXPECT_EQ(both(alone, 1, regs, 2).first, 0u);
    // A listed site takes precedence over detection.
    const u32 site[] = {with_height}, keep[] = {0};
    gpu_ws_set_cull_keep_sites(site, a.data(), keep, 1);
    EXPECT_EQ(both(with_height, 1, regs, 2).first, 0u);
}

TEST_F(DirtyRamWs, DetectedBltzInItsDelaySlotForm) {
    ASSEMBLED(a, (std::vector<std::string>{"bltz $4, 1f", "slti $2, $4, 320", "addiu $3, $0, 1", "1: sltiu $6, $5, 241"}),
              TEST_CODE);
    gpu_ws_set_auto_hooks(1, 0);
    const auto [wide, narrow] = both(TEST_CODE, 4, {{4, u32(-20)}}, 3);
    EXPECT_EQ(wide, 1u);
    EXPECT_EQ(narrow, 0u);
}

TEST_F(DirtyRamWs, RewritingTheWordAtACachedPcRecomputesItsEntry) {
    const u32 at = TEST_CODE + 0x8000;
    ASSEMBLED(a, (std::vector<std::string>{"slti $2, $4, 320", "nop", "nop", "slti $2, $4, 321", "sltiu $3, $5, 241"}),
              at);
    set_ram_word(at + 16, 0);
    gpu_ws_set_auto_hooks(1, 0);
    const std::vector<std::pair<u32, u32>> regs = {{4, 340}};
    EXPECT_EQ(both(at, 1, regs, 2).first, 0u);
    const u32 gen = g_dirty_ram_code_gen;
    set_ram_word(at + 16, a[4]);
    if (g_dirty_ram_code_gen == gen) EXPECT_EQ(both(at, 1, regs, 2).first, 0u) << "same word, same entry";
    set_ram_word(at, a[3]);
    EXPECT_EQ(both(at, 1, regs, 2).first, 1u);
}

TEST(DirtyRamWsBackdrop, ScrollPairsAfterTheReciprocalMultiply) {
    struct Case {
        const char *name;
        const char *constant_lo, *mult, *second;
        int first_kind, second_kind, value;
    };
    const Case cases[] = {
        {"constants 8 and 16", "0x6667", "mult $10, $9", "addiu $14, $12, 16", 1, 2, 8},
        {"operands swapped", "0x6667", "mult $9, $10", "addiu $14, $12, 16", 1, 2, 8},
        {"larger first", "0x6667", "mult $10, $9", "addiu $14, $12, -8", 2, 1, 16},
        {"0x66666668", "0x6668", "mult $10, $9", "addiu $14, $12, 16", 0, 0, 0},
        {"equal constants", "0x6667", "mult $10, $9", "addiu $14, $12, 8", 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto words = vx_mips_as::assemble({"lui $8, 0x1F80", "lh $9, 0x176($8)", "lui $10, 0x6666",
                                                 std::string("ori $10, $10, ") + c.constant_lo, c.mult, "mfhi $11",
                                                 "sra $12, $11, 5", "addiu $13, $12, 8", c.second, "nop"},
                                                scratch());
        if (!words) GTEST_SKIP() << "mipsel-linux-gnu-as is not installed";
        const u32 base = 0x00100000u;
        s16 value = -1;
        EXPECT_EQ(psx_ws_backdrop_kind_at(words->data(), int(words->size()), base, base + 28, &value), c.first_kind);
        if (c.first_kind) EXPECT_EQ(value, c.value);
        EXPECT_EQ(psx_ws_backdrop_kind_at(words->data(), int(words->size()), base, base + 32, &value), c.second_kind);
        EXPECT_EQ(psx_ws_backdrop_kind_at(words->data(), int(words->size()), base, base + 16, &value), 0);
    }
}

TEST(DirtyRamWsBackdrop, FoldWordsReadRamInAnySegmentAndAllOnesBeyond) {
    CPUState ctx{};
    interp_reset_machine(&ctx);
    set_ram_word(0x80001000u, 0x12345678u);
    EXPECT_EQ(sxy_fold_word(0x00001000u), 0x12345678u);
    EXPECT_EQ(sxy_fold_word(0x80001000u), 0x12345678u);
    EXPECT_EQ(sxy_fold_word(0x00800000u), 0xFFFFFFFFu);
}

}  // namespace dirty_ram_ws_test
