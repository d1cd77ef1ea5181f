// Widescreen adjustments of interpreted instructions: assembled guest
// fragments run through the interpreter at 16:9 and at 4:3, and the backdrop
// scroll classification over assembled windows.
#include "dirty_ram_ws.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "cpu_state.h"
#include "dirty_ram.h"
#include "gpu.h"
#include "gpu_services.h"
#include "interp_test_util.h"
#include "mips_asm.h"
#include "mips_assembler.h"
#include "psx_icache.h"
#include "psx_loads.h"
#include "test_temp_dir.h"
#include "widescreen.h"
#include "ws_aspect_cone_math.h"

namespace dirty_ram_ws_test {

// The directory is made on the first call and then shared by the tests that assemble code, since a
// function-local static is initialised once.
const std::filesystem::path &scratch() {
    static const std::filesystem::path dir = vx_test_process_dir("dirty_ram_ws_test");
    return dir;
}

// Sets up the mode the margins in these tests are worked out for. The horizontal range 512 to 3072
// is 2560 GPU clocks, which at 8 clocks per pixel is 320 pixels, and the vertical range 16 to 256
// is 240 lines. With another width the expected margin of 53 would not hold.
void display_320() {
    gpu_write_gp1(0x03000000u);
    gpu_write_gp1(0x08000001u);
    gpu_write_gp1(0x06000000u | 512u | (3072u << 12));
    gpu_write_gp1(0x07000000u | 16u | (256u << 10));
}

// Empties the site tables by passing a count of zero, and turns automatic detection off. The
// tables are global and outlive a test, so a setter left out here would leak its sites into the
// next test and make the live-flag check in TearDown fail.
void clear_sites() {
    gpu_ws_set_cull_screen_x_sites(nullptr, 0);
    gpu_ws_set_explicit_cull_sites(nullptr, 0, nullptr, 0, nullptr, 0);
    gpu_ws_set_bias_lower_cull_sites(nullptr, 0);
    gpu_ws_set_slti_lower_cull_sites(nullptr, 0);
    gpu_ws_set_negsub_cull_sites(nullptr, 0);
    gpu_ws_set_vxrange_cull_sites(nullptr, 0);
    gpu_ws_set_depth_cull_sites(nullptr, 0);
    gpu_ws_set_plane_nx_sites(nullptr, 0);
    gpu_ws_set_xclip_load_sites(nullptr, 0);
    gpu_ws_set_branch_cull_sites(nullptr, 0, nullptr, 0, nullptr, 0);
    gpu_ws_set_clip_edge_x_load_sites(nullptr, 0, 0);
    gpu_ws_set_masked_reject_sites(nullptr, nullptr, nullptr, 0);
    gpu_ws_set_packed_x_sites(nullptr, nullptr, 0);
    gpu_ws_set_cull_scale_sites(nullptr, nullptr, nullptr, nullptr, 0);
    gpu_ws_set_signed_x_bound_sites(nullptr, nullptr, 0);
    gpu_ws_set_sxy_cull_sites(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
    gpu_ws_set_cull_keep_sites(nullptr, nullptr, nullptr, 0);
    gpu_ws_set_angle_sites(nullptr, nullptr, 0);
    gpu_ws_set_aspect_cone(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, 0, 0,
                           0, nullptr, nullptr, nullptr);
    gpu_ws_set_local_viewport_width_sites(nullptr, 0);
    psx_ws_set_backdrop_sites(nullptr, 0);
    psx_mod_set_native_wide_nclip_zero_sites(nullptr, nullptr, 0);
    gpu_ws_set_auto_hooks(0, 0);
}

// Gives a test the GPU set up with the widescreen services, a 320-pixel display and a reset guest
// machine. The tables and the aspect ratio are global state, so TearDown returns them to empty and
// to 4:3.
class DirtyRamWs : public testing::Test {
protected:
    // The order matters: the services are in place before gpu_init runs, and the display registers
    // are written after it so that initialisation cannot undo them. No aspect is chosen here;
    // both() and the seeded test do that themselves.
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
    // The sites go first, because the last check expects the live flag to be 0 once nothing is
    // listed and detection is off.
    void TearDown() override {
        clear_sites();
        gpu_ws_set_full_2d(0);
        gpu_ws_configure(4, 3, 0, 0, 0);
        gpu_set_services(nullptr);
        EXPECT_EQ(g_dirty_ram_ws_live, 0);
    }

    // Assembles the fragment and writes its words to guest RAM from `at` upwards, four bytes
    // apart. An empty result means the assembler gave nothing, and then RAM is untouched;
    // ASSEMBLED turns that into a skipped test. The words are returned so that a test can list
    // them as the expected words of its sites.
    std::vector<u32> place(const std::vector<std::string> &code, u32 at) {
        const auto words = vx_mips_as::assemble(code, scratch());
        if (!words) return {};
        for (size_t i = 0; i < words->size(); ++i) set_ram_word(at + 4 * u32(i), (*words)[i]);
        return *words;
    }
    // Runs the fragment at `at` in both aspects; returns {16:9, 4:3} values of `reg`.
    std::pair<u32, u32> both(u32 at, size_t length, const std::vector<std::pair<u32, u32>> &regs, u32 reg) {
        // The registers are cleared before each of the two runs, so a value left by the 16:9 run
        // cannot pass for a result at 4:3. The length is in words, and the run ends at the address
        // just after them. The 4:3 run comes second, so that aspect stays configured on return.
        std::pair<u32, u32> out;
        for (int wide = 1; wide >= 0; --wide) {
            gpu_ws_configure(wide ? 16 : 4, wide ? 9 : 3, 0, 0, 1);
            // A 320-pixel picture shown at 16:9 instead of 4:3 covers 320 * 4/3 = 426.67 pixels.
            // The extra 106.67 are split between two sides, which gives 53 whole pixels each.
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

// This has to be a macro, as GTEST_SKIP returns from the function it stands in. It expands to two
// statements, so it needs a braced scope, and a braced list of several strings must be put in
// parentheses or its commas would split the macro's arguments.
#define ASSEMBLED(var, code, at)                                               \
    const std::vector<u32> var = place(code, at);                              \
    if (var.empty()) GTEST_SKIP() << "mipsel-linux-gnu-as is not installed"

// Each case lists one site, runs its fragment in both aspects, then empties the tables and runs it
// again at 16:9. The expected narrow value is the guest's own result and serves for the unlisted
// run too, which shows that the change comes from the table and not from the aspect alone.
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
             // At 4:3 the guest compares 340 < 320 and gets 0. A result of 1 at 16:9 needs the
             // bound to have moved beyond 340.
             const u32 site[] = {at};
             gpu_ws_set_explicit_cull_sites(nullptr, 0, site, 1, nullptr, 0);
         },
         {{4, 340}}, 2, 1, 0},
        {"bltz", {"bltz $4, 1f", "nop", "addiu $2, $0, 1", "1: nop"},
         [&](const std::vector<u32> &) {
             // The guest takes this branch for -20 and jumps over the addiu, leaving register 2 at
             // its cleared value of 0. At 16:9, -20 lies within the 53-pixel margin, so the branch
             // falls through and register 2 becomes 1.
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
             // A site has four vertex slots whatever its kind, so a three-vertex site fills the
             // last one with zeros. Register 4 packs y = 16 in the high half and x = 0xFFD0 = -48
             // in the low half, and the AND with 0x8000 keeps the sign of x. At 16:9, -48 + 53 = 5
             // is no longer negative, so the fold gives 0 instead of 0x8000.
             const u32 kinds[] = {3}, folds[] = {at, at + 4, at + 8, 0}, words[] = {w[0], w[1], w[2], 0},
                       regs[] = {4, 5, 6, 0}, consumer[] = {at + 12}, consumer_word[] = {w[3]};
             gpu_ws_set_sxy_cull_sites(kinds, folds, words, regs, consumer, consumer_word, 1);
         },
         {{4, 0x0010FFD0u}, {7, 0x8000u}}, 8, 0, 0x8000},
        {"angle", {"addiu $2, $0, 512"},
         [&](const std::vector<u32> &w) {
             // With 4096 units to a turn, 512 is 45 degrees. Widening its tangent from 1 to about
             // 4/3 gives roughly 53.1 degrees, which is 604 units.
             const u32 site[] = {at};
             gpu_ws_set_angle_sites(site, w.data(), 1);
         },
         {}, 2, 604, 512},
        {"keep", {"slt $2, $4, $5"},
         [&](const std::vector<u32> &w) {
             // The guest's 1 < 2 gives 1, and the kept value 0 replaces it while the picture is
             // wide.
             const u32 site[] = {at}, keep[] = {0};
             gpu_ws_set_cull_keep_sites(site, w.data(), keep, 1);
         },
         {{4, 1}, {5, 2}}, 2, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSEMBLED(words, c.code, at);
        c.list(words);
        // Listing a site is enough to raise the flag, whatever the aspect: from the second case
        // on, the machine still stands at 4:3 here, as both() ends there.
        EXPECT_EQ(g_dirty_ram_ws_live, 1);
        const auto [wide, narrow] = both(at, words.size(), c.regs, c.reg);
        EXPECT_EQ(wide, c.wide);
        EXPECT_EQ(narrow, c.narrow);
        clear_sites();
        // The code in RAM is the same as in the run before and only the tables have changed, so a
        // decision remembered from the listed run would show up here.
        EXPECT_EQ(both(at, words.size(), c.regs, c.reg).first, c.narrow) << "unlisted";
    }
}

// The compare with 320 is taken as a screen test when a compare with 241, one more than 240 lines,
// stands close by. The second fragment is the same compare placed 0x4000 bytes away from that
// neighbour. The runs have a length of one word, so the height compare is read as code but not
// executed.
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
    // Detection alone would give 1 here, as the check above shows, so the 0 can come only from the
    // listed keep value.
    gpu_ws_set_cull_keep_sites(site, a.data(), keep, 1);
    EXPECT_EQ(both(with_height, 1, regs, 2).first, 0u);
}

// The width compare sits in the delay slot and the height compare at the branch target. With -20
// the guest jumps over the addiu and register 3 stays 0; the widened branch falls through and sets
// it to 1. The slot runs either way and writes register 2, so register 3 is what tells the two
// outcomes apart.
TEST_F(DirtyRamWs, DetectedBltzInItsDelaySlotForm) {
    ASSEMBLED(a, (std::vector<std::string>{"bltz $4, 1f", "slti $2, $4, 320", "addiu $3, $0, 1", "1: sltiu $6, $5, 241"}),
              TEST_CODE);
    gpu_ws_set_auto_hooks(1, 0);
    const auto [wide, narrow] = both(TEST_CODE, 4, {{4, u32(-20)}}, 3);
    EXPECT_EQ(wide, 1u);
    EXPECT_EQ(narrow, 0u);
}

// Detection looks at neighbouring words, but its cached answer for a pc is tied to the word at
// that pc. The test first caches a negative answer, then adds the height compare, then changes the
// word at the pc itself, and sees which step brings a new decision.
TEST_F(DirtyRamWs, RewritingTheWordAtACachedPcRecomputesItsEntry) {
    const u32 at = TEST_CODE + 0x8000;
    ASSEMBLED(a, (std::vector<std::string>{"slti $2, $4, 320", "nop", "nop", "slti $2, $4, 321", "sltiu $3, $5, 241"}),
              at);
    // Without the height compare the first run finds no screen test, and that negative answer is
    // what gets cached.
    set_ram_word(at + 16, 0);
    gpu_ws_set_auto_hooks(1, 0);
    const std::vector<std::pair<u32, u32>> regs = {{4, 340}};
    EXPECT_EQ(both(at, 1, regs, 2).first, 0u);
    const u32 gen = g_dirty_ram_code_gen;
    set_ram_word(at + 16, a[4]);
    // Restoring the neighbour leaves the word at the pc unchanged, so the old answer stands. This
    // is checked just when the code generation has not moved, because a new generation may drop
    // the entry as well.
    if (g_dirty_ram_code_gen == gen) EXPECT_EQ(both(at, 1, regs, 2).first, 0u) << "same word, same entry";
    // The new word compares with 321, and 340 < 321 is still false for the guest. A result of 1
    // therefore shows that the entry was worked out again, this time with the height compare in
    // view.
    set_ram_word(at, a[3]);
    EXPECT_EQ(both(at, 1, regs, 2).first, 1u);
}

// ---- Seeded tables and instruction streams against a linear search ----

namespace seeded {

using namespace mips;

// Drops the top three address bits, so the three MIPS segments compare as one: 0x80010000 and
// 0xA0010000 both become 0x00010000.
constexpr u32 kMask = 0x1FFFFFFFu;
// The plain lists in the order of their WS_SITE_* bits.
enum {
    // These values also index the plain_fits array in make_stream, which is written in the same
    // order. A list added or moved here needs the same change there, and kPlainLists must stay
    // last because it is the count.
    kScreenX,
    kBias,
    kSlti,
    kRange,
    kBiasLower,
    kSltiLower,
    kNegsub,
    kVxrange,
    kDepth,
    kPlaneNx,
    kXclipLoad,
    kBltz,
    kBgez,
    kBranchKeep,
    kClipEdgeXLoad,
    kPlainLists
};

// One shape serves several tables. A record counts only where both its address and its expected
// word match. The value is the mask for masked rejects, the forced result for keeps and the
// operand choice for scales; the extent is used by scales alone.
struct Record {
    u32 address, expected, value;
    s32 extent;
};
// The first `vertices` slots, 3 or 4, are in use. The arrays stay four wide because the setter
// takes four slots per site.
struct SxySite {
    u32 folds[4], words[4], regs[4], consumer, consumer_word, vertices;
};

struct Sites {
    std::vector<u32> plain[kPlainLists];
    std::vector<Record> masked_reject, packed_x, keep, scale, angle, signed_bound, cone, nclip_zero;
    std::vector<SxySite> sxy;
    std::vector<u32> backdrop, local_width;
};

bool same(u32 address, u32 pc) { return (address & kMask) == (pc & kMask); }
s32 low16(u32 v) { return s32(s16(u16(v))); }
u32 op_of(u32 word) { return word >> 26; }
bool special_is(u32 word, u32 funct) { return op_of(word) == 0 && (word & 63) == funct; }

// The record setters take parallel arrays, so a list of records is split into one vector per
// field. The same index in each vector belongs to the same record, and the order is kept because
// the first match wins.
struct Columns {
    std::vector<u32> a, e, v;
    std::vector<s32> x;
    explicit Columns(const std::vector<Record> &records) {
        for (const Record &r : records)
            a.push_back(r.address), e.push_back(r.expected), v.push_back(r.value), x.push_back(r.extent);
    }
};

// Installs the whole set at once. Empty lists are passed with a count of zero, so nothing from an
// earlier set remains in those tables.
void apply(const Sites &t) {
    const auto &p = t.plain;
    const auto n = [](const std::vector<u32> &list) { return int(list.size()); };
    gpu_ws_set_cull_screen_x_sites(p[kScreenX].data(), n(p[kScreenX]));
    gpu_ws_set_explicit_cull_sites(p[kBias].data(), n(p[kBias]), p[kSlti].data(), n(p[kSlti]), p[kRange].data(),
                                   n(p[kRange]));
    gpu_ws_set_bias_lower_cull_sites(p[kBiasLower].data(), n(p[kBiasLower]));
    gpu_ws_set_slti_lower_cull_sites(p[kSltiLower].data(), n(p[kSltiLower]));
    gpu_ws_set_negsub_cull_sites(p[kNegsub].data(), n(p[kNegsub]));
    gpu_ws_set_vxrange_cull_sites(p[kVxrange].data(), n(p[kVxrange]));
    gpu_ws_set_depth_cull_sites(p[kDepth].data(), n(p[kDepth]));
    gpu_ws_set_plane_nx_sites(p[kPlaneNx].data(), n(p[kPlaneNx]));
    gpu_ws_set_xclip_load_sites(p[kXclipLoad].data(), n(p[kXclipLoad]));
    gpu_ws_set_branch_cull_sites(p[kBltz].data(), n(p[kBltz]), p[kBgez].data(), n(p[kBgez]), p[kBranchKeep].data(),
                                 n(p[kBranchKeep]));
    // The width 320 must equal the one that Reference::result passes to psx_ws_clip_edge_x, or the
    // two sides would disagree at these sites.
    gpu_ws_set_clip_edge_x_load_sites(p[kClipEdgeXLoad].data(), n(p[kClipEdgeXLoad]), 320);
    const Columns mr(t.masked_reject), px(t.packed_x), kp(t.keep), sc(t.scale), an(t.angle), sb(t.signed_bound),
        cn(t.cone), nz(t.nclip_zero);
    gpu_ws_set_masked_reject_sites(mr.a.data(), mr.e.data(), mr.v.data(), int(mr.a.size()));
    gpu_ws_set_packed_x_sites(px.a.data(), px.e.data(), int(px.a.size()));
    gpu_ws_set_cull_keep_sites(kp.a.data(), kp.e.data(), kp.v.data(), int(kp.a.size()));
    gpu_ws_set_cull_scale_sites(sc.a.data(), sc.e.data(), sc.v.data(), sc.x.data(), int(sc.a.size()));
    gpu_ws_set_angle_sites(an.a.data(), an.e.data(), int(an.a.size()));
    gpu_ws_set_signed_x_bound_sites(sb.a.data(), sb.e.data(), int(sb.a.size()));
    // A cone threshold of 0 tests every object outside: the site gives the guest's own result.
    gpu_ws_set_aspect_cone(cn.a.data(), cn.e.data(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                           int(cn.a.size()), 0, nullptr, 0, 0, 0, nullptr, nullptr, nullptr);
    psx_mod_set_native_wide_nclip_zero_sites(nz.a.data(), nz.e.data(), int(nz.a.size()));
    // Flattens the sites with a stride of four, unused fourth slot included, so that site i has
    // its folds at 4 * i to 4 * i + 3.
    std::vector<u32> kinds, folds, words, regs, consumers, consumer_words;
    for (const SxySite &site : t.sxy) {
        kinds.push_back(site.vertices);
        folds.insert(folds.end(), site.folds, site.folds + 4);
        words.insert(words.end(), site.words, site.words + 4);
        regs.insert(regs.end(), site.regs, site.regs + 4);
        consumers.push_back(site.consumer);
        consumer_words.push_back(site.consumer_word);
    }
    gpu_ws_set_sxy_cull_sites(kinds.data(), folds.data(), words.data(), regs.data(), consumers.data(),
                              consumer_words.data(), int(kinds.size()));
    psx_ws_set_backdrop_sites(t.backdrop.data(), n(t.backdrop));
    gpu_ws_set_local_viewport_width_sites(t.local_width.data(), n(t.local_width));
}

// Part of the interpreter's widescreen adjustments, with every table searched
// from its first entry: what an instruction at pc must give.
struct Reference {
    // Held by reference, so the tables must outlive the Reference built on them.
    const Sites &t;

    bool listed(int list, u32 pc) const {
        return std::any_of(t.plain[list].begin(), t.plain[list].end(), [pc](u32 a) { return same(a, pc); });
    }
    // The first record with both the address and the word wins. A record at the right address with
    // another word does not end the search, and a later duplicate with a different value has no
    // effect.
    static const Record *first(const std::vector<Record> &records, u32 pc, u32 word) {
        for (const Record &r : records)
            if (same(r.address, pc) && r.expected == word) return &r;
        return nullptr;
    }
    // Returns the number of the register holding the vertex for this fold, or 0 if no site
    // applies. Zero is free to mean that because make_stream draws these registers from 2 to 5.
    u32 sxy_vertex(u32 pc, u32 word) const {
        for (const SxySite &site : t.sxy)
            for (u32 j = 0; j < site.vertices; ++j) {
                if (!same(site.folds[j], pc) || site.words[j] != word) continue;
                // A site counts only while RAM still holds the listed word at its consumer and at
                // each fold in use. One overwritten instruction disables the whole site, not just
                // its own fold.
                bool intact = sxy_fold_word(site.consumer) == site.consumer_word;
                for (u32 k = 0; k < site.vertices; ++k)
                    intact = intact && sxy_fold_word(site.folds[k]) == site.words[k];
                if (intact) return site.regs[j];
                // Once a fold has matched in a site that is not intact, the other folds of that
                // site cannot help, so the search moves on to the next site.
                break;
            }
        return 0;
    }

    // Works out whether the branch is taken from the registers as they were before the delay slot.
    // A screen test for the sign branches may first replace the guest's decision, then a keep
    // forces the fall-through, and a masked reject has the last word.
    int branch(const u32 *gpr, u32 pc, u32 insn, int taken) const {
        const u32 op = insn >> 26, rt = (insn >> 16) & 31;
        const s32 v = s32(gpr[(insn >> 21) & 31]), m = psx_ws_x_margin();
        const bool keep = listed(kBranchKeep, pc) && m > 0;
        const auto masked_reject = [&](int decided) {
            // With a matching record and a margin, the decision made so far, keep included, is
            // thrown away: the branch is taken exactly when the register has a bit of the mask
            // set. With no margin, the earlier decision stands.
            const Record *r = first(t.masked_reject, pc, insn);
            return r && m > 0 ? ((u32(v) & r->value) != 0 ? 1 : 0) : decided;
        };
        switch (op) {
            case 0x01:
                if (rt == 0 && listed(kBltz, pc))
                    taken = psx_ws_cull_bltz(v);
                else if (rt == 0 && listed(kScreenX, pc))
                    taken = psx_ws_cull_bltz_hi(v);
                else if (rt == 1 && listed(kBgez, pc))
                    taken = psx_ws_cull_bgez(v);
                return masked_reject(taken && !keep);
            case 0x05: return masked_reject(taken && !keep);
            default: return taken && !keep;
        }
    }

    // Handles x positions held in the high halves of both operands, with widths up to 1024. Take a
    // margin of 53, x = -48 and width 320: the plain unsigned compare of 0xFFD00000 with
    // 0x01400000 gives 0, but -48 + 53 = 5 is below 320 + 106 = 426, so this gives 1. For x = -60
    // the sum is -7, which turns into a huge unsigned number and stays rejected. Other operand
    // shapes get the plain compare.
    u32 packed_x(u32 a, u32 b) const {
        const s32 m = psx_ws_x_margin();
        if (m > 0 && (a & 0xFFFFu) == 0 && (b & 0xFFFFu) == 0 && b <= 0x0400FFFFu)
            return b != 0 && u64(s64(s16(u16(a >> 16))) + m) < u64(s64(b >> 16) + 2 * m) ? 1u : 0u;
        return a < b ? 1u : 0u;
    }

    // The record's value picks which operand is scaled, the second if nonzero and the first
    // otherwise. The operands are copies, so the guest registers keep their values.
    u32 scaled_compare(const Record &r, u32 insn, u32 a, u32 b) const {
        u32 &operand = r.value ? b : a;
        operand = u32(psx_ws_cull_scale(s32(operand), r.extent));
        return (insn & 63) == 0x2A ? (s32(a) < s32(b) ? 1u : 0u) : (a < b ? 1u : 0u);
    }

    // Takes the guest's plain result r and returns what must be written instead. The registers are
    // those from before the instruction. Several tables may list the same address, so the order of
    // the tests within a case is the order of precedence; swapping two of them changes the
    // expected result.
    u32 result(const u32 *gpr, u32 pc, u32 insn, u32 r) const {
        const u32 op = insn >> 26, s = (insn >> 21) & 31, rt = (insn >> 16) & 31;
        const u32 a = gpr[s], b = gpr[rt], uimm = insn & 0xFFFFu, simm = u32(low16(insn));
        const s32 activation = psx_ws_activation_margin();
        const auto kept = [&](const Record *k) { return k ? psx_ws_cull_keep_result(r, k->value) : r; };
        const Record *keep = first(t.keep, pc, insn), *cone = first(t.cone, pc, insn);
        const Record *scale = first(t.scale, pc, insn), *signed_bound = first(t.signed_bound, pc, insn);
        switch (op) {
            case 0x00:
                switch (insn & 63) {
                    case 0x22:
                    // Only the negating form, with register 0 as the first operand, is adjusted:
                    // at a margin of 53, a half width of 160 becomes -213 instead of -160.
                    case 0x23: return s == 0 && listed(kNegsub, pc) ? 0u - (b + u32(psx_ws_x_margin())) : r;
                    case 0x24:
                        // One operand of the AND is the vertex and the other the mask, in either
                        // order. If the vertex is the first operand, the mask is the second;
                        // otherwise the first is taken.
                        if (const u32 v = sxy_vertex(pc, insn)) return psx_ws_cull_sxy_and(v == s ? b : a, gpr[v]);
                        return r;
                    // A scale goes before a cone, and a cone before a keep. The cone yields the
                    // guest's result because apply() sets its threshold to 0, but it still hides a
                    // keep at the same address.
                    case 0x2A: return scale ? scaled_compare(*scale, insn, a, b) : cone ? r : kept(keep);
                    default:
                        // Of the words this case could cover, only the unsigned compare gets here,
                        // as reference_one returns early for a NOP.
                        if (first(t.packed_x, pc, insn)) return packed_x(a, b);
                        if (scale) return scaled_compare(*scale, insn, a, b);
                        if (keep) return kept(keep);
                        return listed(kScreenX, pc) ? psx_ws_cull_sltu_band(a, b) : r;
                }
            case 0x08:
            case 0x09:
                // The widened angle is made from the immediate alone, so it replaces the sum even
                // when the source register is not 0.
                if (first(t.angle, pc, insn)) return u32(psx_ws_widen_angle_q12(low16(insn), psx_ws_x_margin_320()));
                if (op == 0x09 && s == 0 && rt != 0 && signed_bound) return u32(psx_ws_screen_x_bound(s32(simm)));
                // An address in both bias lists is lowered and not raised, since this test comes
                // first.
                if (listed(kBiasLower, pc)) return r - u32(activation);
                return listed(kBias, pc) ? r + u32(activation) : r;
            case 0x0A:
                if (cone || keep) return cone ? r : kept(keep);
                if (listed(kDepth, pc)) return s32(a) < psx_ws_depth_bound(s32(simm)) ? 1u : 0u;
                if (uimm == 0 && listed(kScreenX, pc)) return u32(psx_ws_cull_bltz_hi(s32(a)));
                if (listed(kSltiLower, pc)) return psx_ws_cull_slti_lower(a, uimm);
                return listed(kSlti, pc) ? psx_ws_cull_slti(a, uimm) : r;
            case 0x0B:
                if (keep) return kept(keep);
                if (listed(kDepth, pc)) return a < u32(psx_ws_depth_bound(s32(simm))) ? 1u : 0u;
                if (listed(kVxrange, pc)) return psx_ws_cull_vxrange(a, uimm);
                // Together with a bias site that adds m to x, this turns x < w into x + m < w +
                // 2m, which accepts x from -m up to w + m.
                if (listed(kRange, pc)) return a < simm + 2u * u32(activation) ? 1u : 0u;
                return listed(kScreenX, pc) ? psx_ws_cull_sltiu(a, uimm) : r;
            case 0x0D: return s == 0 && rt != 0 && signed_bound ? u32(psx_ws_screen_x_bound(s32(uimm))) : r;
            case 0x0F:
                if (signed_bound) return u32(psx_ws_player_x_bound(s32(uimm << 16)));
                return listed(kScreenX, pc) ? psx_ws_cull_lui_hi(uimm, 0, 0) : r;
            case 0x23:
                // These three tables apply to whole-word loads only. A word load that none of them
                // lists goes on to the clip-edge test it shares with the halfword loads.
                if (std::any_of(t.local_width.begin(), t.local_width.end(), [pc](u32 w) { return same(w, pc); }))
                    return u32(psx_ws_local_viewport_width(s32(r)));
                if (listed(kPlaneNx, pc)) return u32(psx_ws_plane_nx(s32(r)));
                if (listed(kXclipLoad, pc)) return u32(psx_ws_xclip_bound(s32(r)));
                [[fallthrough]];
            case 0x21:
            case 0x25: return listed(kClipEdgeXLoad, pc) ? u32(psx_ws_clip_edge_x(s32(r), 320)) : r;
            case 0x29:
                // For a store, r is the register's value on its way to memory. The adjusted x goes
                // into the data, and the register itself is not changed.
                if (std::none_of(t.backdrop.begin(), t.backdrop.end(), [pc](u32 w) { return same(w, pc); })) return r;
                return u32(psx_ws_backdrop_x(s32(s16(u16(r)))));
            default: return r;
        }
    }
};

// Registers 2-5 carry the operands, 8-12 take the results, 16 points at the data.
constexpr u32 kBase = 16;
constexpr u32 kDataWords = 32;  // loads read the first 16, stores write the rest

// The state compared after a step: registers, next pc and data words. Copies of one starting
// machine are stepped with and without the tables.
struct Machine {
    u32 gpr[32];
    u32 pc;
    u32 data[kDataWords];
};

// The plain instruction on a machine, its result adjusted by the reference.
void reference_one(const Reference &ref, Machine &m, u32 pc, u32 insn) {
    const u32 op = insn >> 26, s = (insn >> 21) & 31, t = (insn >> 16) & 31, d = (insn >> 11) & 31;
    const u32 a = m.gpr[s], b = m.gpr[t], simm = u32(low16(insn)), uimm = insn & 0xFFFFu;
    // Loads and stores address the data words from register 16.
    const u32 address = a + simm, index = ((address - TEST_DATA) / 4) % kDataWords;
    const u32 half = (m.data[index] >> (8 * (address & 2))) & 0xFFFFu;
    u32 r = 0, rd = t;
    switch (op) {
        case 0x00:
            rd = d;
            switch (insn & 63) {
                case 0x22:
                case 0x23: r = a - b; break;
                case 0x24: r = a & b; break;
                case 0x2A: r = s32(a) < s32(b) ? 1u : 0u; break;
                case 0x2B: r = a < b ? 1u : 0u; break;
                default: return;  // the NOP
            }
            break;
        case 0x08:
        case 0x09: r = a + simm; break;
        case 0x0A: r = s32(a) < s32(simm) ? 1u : 0u; break;
        case 0x0B: r = a < simm ? 1u : 0u; break;
        case 0x0D: r = a | uimm; break;
        case 0x0F: r = uimm << 16; break;
        case 0x21: r = u32(s32(s16(u16(half)))); break;
        case 0x23: r = m.data[index]; break;
        case 0x25: r = half; break;
        case 0x29: {
            // The adjusted value is cut to 16 bits and merged into its half of the word. At offset
            // 66 that is the upper half of word 16, and the lower half keeps its content. The
            // return skips the register write below.
            const u32 v = ref.result(m.gpr, pc, insn, b) & 0xFFFFu, shift = 8 * (address & 2);
            m.data[index] = (m.data[index] & ~(0xFFFFu << shift)) | (v << shift);
            return;
        }
        default: return;
    }
    m.gpr[rd] = ref.result(m.gpr, pc, insn, r);
    m.gpr[0] = 0;
}

// Runs one instruction, or a branch together with its delay slot. For anything but a branch the
// slot word is left alone and the pc moves on by 4.
void reference_step(const Reference &ref, Machine &m, u32 insn, u32 slot) {
    const u32 pc = m.pc, op = insn >> 26;
    if (op < 1 || op > 7) {
        reference_one(ref, m, pc, insn);
        m.pc = pc + 4;
        return;
    }
    const s32 a = s32(m.gpr[(insn >> 21) & 31]), b = s32(m.gpr[(insn >> 16) & 31]);
    int taken = 0;
    switch (op) {
        case 0x01: taken = ((insn >> 16) & 1) ? a >= 0 : a < 0; break;
        case 0x04: taken = a == b; break;
        case 0x05: taken = a != b; break;
        case 0x06: taken = a <= 0; break;
        default: taken = a > 0; break;
    }
    // The decision is made before the slot runs, as on the hardware. The slot then goes through
    // the tables under its own address, pc + 4, so it can be adjusted too.
    taken = ref.branch(m.gpr, pc, insn, taken);
    reference_one(ref, m, pc + 4, slot);
    // The branches in the stream have an offset of 2, counted in words from the delay slot: pc + 4
    // + 8 = pc + 12. Falling through lands on pc + 8.
    m.pc = taken ? pc + 12 : pc + 8;
}

// One seeded stream: cells of {instruction, delay slot or NOP, NOP, NOP}, and
// the same cells again 256 KiB on, where no table lists them.
struct Stream {
    // Words 2c and 2c + 1 belong to cell c, which lies 16 bytes times c into the code; the two
    // trailing NOPs are not stored here.
    std::vector<u32> words;  // two per cell
    Sites sites;
};

// Builds the cells first and the tables second, because the tables are aimed at words that already
// exist. The number of cells must be at least 4, as pick(cells / 4) divides by its argument.
Stream make_stream(u32 seed, u32 cells) {
    std::mt19937 rng(seed);
    const auto pick = [&](u32 n) { return u32(rng() % n); };
    // One source in six is register 0, which brings up the load-immediate and negate forms that
    // some sites require; the others are the seeded registers 2 to 5.
    const auto src = [&] { return pick(6) == 0 ? 0u : 2 + pick(4); };
    const auto dst = [&] { return 8 + pick(5); };
    const s32 imms[] = {0, 1, 160, 241, 320, -160, 512, -0x8000};
    // A third of the immediates are random 16-bit values. The others come from the list of zero,
    // screen sizes and sign limits, where the adjustments are likely to matter.
    const auto imm = [&] { return pick(3) == 0 ? s32(s16(u16(rng()))) : imms[pick(8)]; };
    const auto plain_word = [&]() -> u32 {
        switch (pick(15)) {
            case 0: return addiu(dst(), pick(2) ? 0 : src(), imm());
            case 1: return addi(dst(), src(), imm());
            case 2: return slti(dst(), src(), imm());
            case 3: return sltiu(dst(), src(), imm());
            case 4: return ori(dst(), pick(2) ? 0 : src(), u32(imm()));
            case 5: return lui(dst(), u32(imm()));
            case 6: return subu(dst(), src(), src());
            case 7: return sub(dst(), src(), src());
            case 8: return and_(dst(), src(), src());
            case 9: return slt(dst(), src(), src());
            case 10: return sltu(dst(), src(), src());
            case 11: return lw(dst(), s32(4 * pick(16)), kBase);
            case 12: return lh(dst(), s32(2 * pick(32)), kBase);
            case 13: return lhu(dst(), s32(2 * pick(32)), kBase);
            default: return sh(src(), s32(64 + 2 * pick(32)), kBase);
        }
    };
    Stream out;
    for (u32 c = 0; c < cells; ++c) {
        // Two cells in three are plain instructions outright, and one in six of the others is
        // plain too, so 5 in 18 are branches, about 44 of 160.
        switch (pick(3) == 0 ? pick(6) : 6) {
            case 0: out.words.push_back(bltz(src(), 2)); break;
            case 1: out.words.push_back(bgez(src(), 2)); break;
            case 2: out.words.push_back(beq(src(), src(), 2)); break;
            case 3: out.words.push_back(bne(src(), src(), 2)); break;
            case 4: out.words.push_back(pick(2) ? blez(src(), 2) : bgtz(src(), 2)); break;
            default: out.words.push_back(plain_word()); break;
        }
        // The subtraction is unsigned, so opcode 0 wraps round to a huge number and fails the
        // test, while opcodes 1 to 7 pass.
        const bool branch = (out.words.back() >> 26) - 1 < 7;
        // Only a branch gets a real instruction in its slot. A plain instruction is stepped alone,
        // so anything after it would not be run.
        out.words.push_back(branch && pick(2) ? plain_word() : nop());
    }
    // Tables over the cells' words, in any segment, with records whose word
    // differs, repeated addresses and duplicates that carry other values.
    // Most entries of a table stand at words of the kinds it marks.
    using Fits = bool (*)(u32 word);
    const u32 segments[] = {0x00000000u, 0x80000000u, 0xA0000000u};
    // Returns an index into the words. Three times in four it is one that suits the table;
    // otherwise it may be any word, so that tables also list instructions they must leave alone.
    // If nothing suits, the choice is free.
    const auto word_for = [&](Fits fits) {
        std::vector<u32> fitting;
        for (u32 i = 0; i < out.words.size(); ++i)
            if (fits(out.words[i])) fitting.push_back(i);
        return fitting.empty() || pick(4) == 0 ? pick(u32(out.words.size())) : fitting[pick(u32(fitting.size()))];
    };
    const auto address_of = [&](u32 i) {
        // The index is turned into the cell layout: word 5 is the slot of cell 2, at 16 * 2 + 4 =
        // 36 bytes from the start of the code.
        return ((TEST_CODE & kMask) + 16 * (i / 2) + 4 * (i % 2)) | segments[pick(3)];
    };
    const auto addresses = [&](u32 most, Fits fits) {
        std::vector<u32> list(pick(most + 1));
        for (u32 &a : list) a = address_of(word_for(fits));
        return list;
    };
    const auto records = [&](u32 most, Fits fits) {
        std::vector<Record> list(pick(most + 1));
        for (Record &r : list) {
            const u32 i = word_for(fits);
            // One record in three has a bit of its word flipped, so the instruction in RAM does
            // not match and the record must be ignored. The values are 0xF000, 0xF001 or 0, which
            // covers a mask with and without bits and both operand choices of a scale.
            r = {address_of(i), pick(3) ? out.words[i] : out.words[i] ^ 0x10000u, pick(3) ? 0xF000u | pick(2) : 0u,
                 s32(pick(200))};
        }
        return list;
    };
    const Fits plain_fits[kPlainLists] = {
        [](u32 w) {
            return op_of(w) == 0x01 || op_of(w) == 0x0A || op_of(w) == 0x0B || op_of(w) == 0x0F || special_is(w, 0x2B);
        },
        [](u32 w) { return op_of(w) == 0x08 || op_of(w) == 0x09; },
        [](u32 w) { return op_of(w) == 0x0A; },
        [](u32 w) { return op_of(w) == 0x0B; },
        [](u32 w) { return op_of(w) == 0x08 || op_of(w) == 0x09; },
        [](u32 w) { return op_of(w) == 0x0A; },
        [](u32 w) { return special_is(w, 0x22) || special_is(w, 0x23); },
        [](u32 w) { return op_of(w) == 0x0B; },
        [](u32 w) { return op_of(w) == 0x0A || op_of(w) == 0x0B; },
        [](u32 w) { return op_of(w) == 0x23; },
        [](u32 w) { return op_of(w) == 0x23; },
        [](u32 w) { return op_of(w) == 0x01; },
        [](u32 w) { return op_of(w) == 0x01; },
        [](u32 w) { return op_of(w) - 1 < 7; },
        [](u32 w) { return op_of(w) == 0x21 || op_of(w) == 0x23 || op_of(w) == 0x25; },
    };
    Sites &t = out.sites;
    for (int list = 0; list < kPlainLists; ++list) t.plain[list] = addresses(cells / 4, plain_fits[list]);
    t.masked_reject = records(cells / 4, [](u32 w) { return op_of(w) == 0x01 || op_of(w) == 0x05; });
    t.packed_x = records(cells / 4, [](u32 w) { return special_is(w, 0x2B); });
    t.keep = records(cells / 3, [](u32 w) {
        return op_of(w) == 0x0A || op_of(w) == 0x0B || special_is(w, 0x2A) || special_is(w, 0x2B);
    });
    t.scale = records(cells / 4, [](u32 w) { return special_is(w, 0x2A) || special_is(w, 0x2B); });
    t.angle = records(cells / 4, [](u32 w) { return op_of(w) == 0x08 || op_of(w) == 0x09; });
    t.signed_bound = records(std::min(cells / 3, 64u), [](u32 w) { return op_of(w) == 0x09 || op_of(w) >= 0x0D; });
    t.cone = records(cells / 4, [](u32 w) { return op_of(w) == 0x0A || special_is(w, 0x2A); });
    // The expected word is a branch with an offset of 5, while the stream's branches use 2, so
    // these records match nothing. They check that a filled table leaves other instructions alone,
    // and the reference does not look at it.
    for (u32 i = pick(cells / 4); i > 0; --i)
        t.nclip_zero.push_back({address_of(pick(u32(out.words.size()))), 0x18400005u, 0, 0});
    for (u32 i = pick(8); i > 0; --i) {
        SxySite site{};
        site.vertices = 3 + pick(2);
        for (u32 j = 0; j < 4; ++j) {
            const u32 k = word_for([](u32 w) { return special_is(w, 0x24); });
            site.folds[j] = address_of(k);
            // A zero here stands for a fold whose listed word is wrong, which disables the site
            // unless RAM holds a NOP there. The consumer word 1 below has the same purpose, as the
            // stream contains no such word.
            site.words[j] = pick(6) ? out.words[k] : 0;
            site.regs[j] = 2 + pick(4);
        }
        const u32 k = pick(u32(out.words.size()));
        site.consumer = address_of(k);
        site.consumer_word = pick(6) ? out.words[k] : 1;
        t.sxy.push_back(site);
    }
    t.backdrop = addresses(16, [](u32 w) { return (w >> 26) == 0x29; });
    t.local_width = addresses(16, [](u32 w) { return (w >> 26) == 0x23; });
    return out;
}

}  // namespace seeded

// Every table filled from one seed over a stream of the instructions the
// layer adjusts, each run on a machine with seeded registers and data through
// the in-line cases, the short path, the straight stretch and the plain steps,
// at 16:9 and at 4:3; again 256 KiB on, where the index's filter bits are
// set but no table lists the address. Each path gives what the reference,
// searching every table from its first entry, gives.
TEST_F(DirtyRamWs, SeededTablesAndStreamsMatchALinearSearch) {
    using namespace seeded;
    // Besides small numbers and screen edges, the list has negative positions such as 0xFFFFFFD0 =
    // -48, positions in the high half such as 0x00A00000 for 160 and 0xFFC40000 for -60, a packed
    // vertex with x = -48, and the sign mask 0x8000.
    const u32 values[] = {0,           5,           160,         300,         319,         320,
                          340,         0xFFFFFFD0u, 0xFFFFFFF6u, 0xFFFFFF60u, 0x00A00000u, 0xFFC40000u,
                          0x0010FFD0u, 0x00008000u, 0x01400000u, 0x7FFFFFFFu};
    enum Path { kInline, kShort, kStraight, kPlain };
    const char *path_names[] = {"in-line", "short", "straight", "plain"};
    for (const u32 seed : {11u, 12u, 13u, 14u}) {
        const Stream stream = make_stream(seed, 160);
        // The index goes up by two words per cell, so 8 * i is 16 bytes per cell. The code must be
        // in RAM before the reference is used, since its fold check reads the words back from
        // there.
        for (size_t i = 0; i < stream.words.size(); i += 2)
            for (const u32 base : {TEST_CODE, TEST_CODE + 0x40000u})
                put_words(base + 8 * u32(i), {stream.words[i], stream.words[i + 1], nop(), nop()});
        apply(stream.sites);
        const Reference ref{stream.sites};
        std::mt19937 rng(seed);
        int changed = 0;  // instructions the tables change at 16:9
        for (int wide = 1; wide >= 0; --wide) {
            gpu_ws_configure(wide ? 16 : 4, wide ? 9 : 3, 0, 0, 1);
            ASSERT_EQ(psx_ws_x_margin(), wide ? 53 : 0);
            for (size_t i = 0; i < stream.words.size(); i += 2) {
                Machine start{};
                for (u32 r = 2; r <= 5; ++r) start.gpr[r] = rng() % 4 ? values[rng() % 16] : u32(rng());
                start.gpr[kBase] = TEST_DATA;
                for (u32 &w : start.data) w = rng() % 2 ? values[rng() % 16] : u32(rng());
                for (const u32 base : {TEST_CODE, TEST_CODE + 0x40000u}) {
                    const u32 pc = base + 8 * u32(i);
                    Machine expected = start;
                    expected.pc = pc;
                    // The run with empty tables gives the guest's own outcome. Comparing it with
                    // the expected machine tells whether the tables matter for this cell, which is
                    // what the count further down measures.
                    const Sites none;
                    Machine unlisted = expected;
                    reference_step(Reference{none}, unlisted, stream.words[i], stream.words[i + 1]);
                    // The second copy is expected to behave as if no table existed, because no
                    // listed address reaches it.
                    reference_step(base == TEST_CODE ? ref : Reference{none}, expected, stream.words[i],
                                   stream.words[i + 1]);
                    const bool differs = unlisted.pc != expected.pc ||
                                         !std::equal(unlisted.gpr, unlisted.gpr + 32, expected.gpr) ||
                                         !std::equal(unlisted.data, unlisted.data + kDataWords, expected.data);
                    changed += wide && differs ? 1 : 0;
                    for (const Path path : {kInline, kShort, kStraight, kPlain}) {
                        SCOPED_TRACE(testing::Message() << "seed " << seed << (wide ? ", 16:9, " : ", 4:3, ")
                                                        << path_names[path] << ", pc " << std::hex << pc << ", word "
                                                        << stream.words[i] << ", slot " << stream.words[i + 1]);
                        // The four paths share one CPU state and the same data words, so
                        // registers, data and any pending load are put back before each run.
                        // Otherwise a store made by one path would be read by the next.
                        std::copy(start.gpr, start.gpr + 32, ctx.gpr);
                        for (u32 w = 0; w < kDataWords; ++w) set_ram_word(TEST_DATA + 4 * w, start.data[w]);
                        ctx.load_pending_reg = PSX_LOAD_NO_REG;
                        g_dirty_ram_fast_paths = path == kPlain ? 0 : 1;
                        g_psx_icache_active = 0;
                        if (path == kInline) {
                            // What the in-line cases take as given: cached, marked words and an open batch.
                            psx_icache_reset();
                            g_psx_icache_active = 1;
                            // The branch and its slot are both marked. The tag index is the word
                            // address modulo 1024, and the bitmap has one bit per word, 32 to an
                            // entry: physical 0x10004 is bit 1 of entry 0x200. The marks come
                            // after the reset so that it cannot wipe them.
                            for (const u32 at : {pc, pc + 4}) {
                                g_psx_icache_tv[(at >> 2) & 0x3FFu] = at;
                                const u32 phys = at & PSX_PHYS_MASK;
                                g_dirty_ram_exec_pc_bitmap[phys >> 7] |= 1u << ((phys >> 2) & 31);
                            }
                            // The batch stands at 5 of 40 cycles and the next service is 1000
                            // cycles away, so neither limit is near for a single step.
                            g_psx_cyc_batch = 5;
                            g_psx_cyc_batch_limit = 40;
                            psx_next_service_cycle = psx_cycle_count + 1000;
                        }
                        g_unsupported_seen = 0;
                        u32 next = 0;
                        if (path == kStraight) {
                            u32 at = pc;
                            u64 count = 0;
                            // A negative result means the stretch refused the word, which counts
                            // as a failure here. A positive one means that ctx.pc holds the next
                            // address. With zero, `at` is still the last instruction that ran, so
                            // the next address is four bytes on.
                            const int ran = dirty_ram_run_straight(&ctx, &at, 0, &count, 1);
                            ASSERT_GE(ran, 0) << "the stretch declined the word";
                            next = ran ? ctx.pc : at + 4;
                        } else {
                            next = exec_one_fetched(&ctx, pc, fetch_word(pc), &next) ? ctx.pc : next;
                        }
                        g_dirty_ram_fast_paths = 1;
                        g_psx_icache_active = 0;
                        ASSERT_EQ(g_unsupported_seen, 0u) << g_unsupported_reason;
                        EXPECT_EQ(next, expected.pc);
                        for (u32 r = 1; r < 32; ++r) EXPECT_EQ(ctx.gpr[r], expected.gpr[r]) << "r" << r;
                        // The words that loads read are compared along with the stored ones, so a
                        // store to a wrong address is caught as well.
                        for (u32 w = 0; w < kDataWords; ++w)
                            EXPECT_EQ(ram_word(TEST_DATA + 4 * w), expected.data[w]) << "data word " << w;
                    }
                }
            }
        }
        // If the tables rarely changed a result, the comparison would pass without testing the
        // adjustments. Only differences at 16:9 are counted, and they can come only from the
        // listed copy.
        EXPECT_GE(changed, 30) << "seed " << seed << ": too few instructions stand at sites that change them";
        clear_sites();
    }
}

// The words are classified straight from the host array and are neither run nor put in RAM. The
// sequence is a signed division: multiplying by 0x66666667 and keeping the high word gives x *
// 0.4, and the shift by 5 makes that x / 80. The two additions that follow are the scroll pair.
TEST(DirtyRamWsBackdrop, ScrollPairsAfterTheReciprocalMultiply) {
    struct Case {
        const char *name;
        const char *constant_lo, *mult, *second;
        int first_kind, second_kind, value;
    };
    // The smaller constant is expected to be kind 1 and the larger kind 2, whichever comes first.
    // The value agrees with the distance between them: 16 - 8 = 8, and 8 - (-8) = 16. A multiplier
    // that is off by one, or two equal constants, must give kind 0 for both.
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
        // Offsets 28 and 32 are words 7 and 8, the two additions. The value is compared only when
        // a kind was found, and only for the first addition.
        EXPECT_EQ(psx_ws_backdrop_kind_at(words->data(), int(words->size()), base, base + 28, &value), c.first_kind);
        if (c.first_kind) EXPECT_EQ(value, c.value);
        EXPECT_EQ(psx_ws_backdrop_kind_at(words->data(), int(words->size()), base, base + 32, &value), c.second_kind);
        // Offset 16 is the multiply itself, which belongs to the sequence but must not be
        // classified as a scroll addition.
        EXPECT_EQ(psx_ws_backdrop_kind_at(words->data(), int(words->size()), base, base + 16, &value), 0);
    }
}

// The fold check compares RAM with listed words, so it must see the same word through any segment.
// The word is written through 0x80001000 and read back through both forms of the address.
TEST(DirtyRamWsBackdrop, FoldWordsReadRamInAnySegmentAndAllOnesBeyond) {
    CPUState ctx{};
    interp_reset_machine(&ctx);
    set_ram_word(0x80001000u, 0x12345678u);
    EXPECT_EQ(sxy_fold_word(0x00001000u), 0x12345678u);
    EXPECT_EQ(sxy_fold_word(0x80001000u), 0x12345678u);
    // This address lies 8 MiB up, beyond the RAM. The all-ones answer differs from an ordinary
    // listed instruction, so a fold pointing there does not match it.
    EXPECT_EQ(sxy_fold_word(0x00800000u), 0xFFFFFFFFu);
}

}  // namespace dirty_ram_ws_test
