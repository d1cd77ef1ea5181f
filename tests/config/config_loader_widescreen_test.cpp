// The [widescreen] and [widescreen.cull] tables of game.toml. Instruction
// words come from the MIPS assembler at test time, so the shape checks are
// tried against real encodings rather than words worked out by hand.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstdlib>
#include <map>
#include <stdexcept>

#include "config_loader.h"
#include "config_loader_internal.h"
#include "config_test_util.h"
#include "config_toml.h"
#include "mips_assembler.h"

namespace widescreen_tables_test {

using VexilCastV4::GameConfig;

// Each name is one instruction; assembled together in one run.
const std::pair<const char *, const char *> INSTRUCTIONS[] = {
    {"lui_zero", "lui $0, 0"},
    {"lui_edge", "lui $8, 0x8001"},
    {"addiu_edge", "addiu $8, $0, -32"},
    {"ori_edge", "ori $9, $0, 352"},
    {"addiu_rs", "addiu $8, $9, 32"},
    {"addiu_to_zero", "addiu $0, $0, 32"},
    {"addiu_no_edge", "addiu $8, $0, 0"},
    {"addu", "addu $8, $9, $10"},
    {"bne_zero", "bne $8, $0, ."},
    {"bne_reg", "bne $8, $9, ."},
    {"beq_zero", "beq $8, $0, ."},
    {"bltz", "bltz $9, ."},
    {"bltz_zero", "bltz $0, ."},
    {"bgez", "bgez $8, ."},
    {"sltu", "sltu $3, $4, $5"},
    {"sltu_rd_zero", "sltu $0, $4, $5"},
    {"slt", "slt $2, $3, $4"},
    {"slti", "slti $2, $3, 10"},
    {"sltiu", "sltiu $2, $3, 10"},
    {"addiu_1023", "addiu $2, $0, 1023"},
    {"addi_1", "addi $7, $0, 1"},
    {"addiu_0", "addiu $2, $0, 0"},
    {"addiu_1024", "addiu $2, $0, 1024"},
    {"addiu_from_reg", "addiu $2, $3, 5"},
    // A triangle fold: $2 = $8 & $1 (mask), then $9, $10 and, for a quad, $11.
    {"and_first", "and $2, $8, $1"},
    {"and_v1", "and $2, $9, $2"},
    {"and_v2", "and $2, $2, $10"},
    {"and_v3", "and $2, $11, $2"},
    {"and_first_vertex", "and $2, $8, $9"},
    {"and_first_zero", "and $2, $8, $0"},
    {"and_first_fold", "and $2, $8, $2"},
    {"and_first_to_zero", "and $0, $8, $1"},
    {"and_v1_other", "and $2, $9, $3"},
    {"and_v1_elsewhere", "and $3, $9, $2"},
    {"or_v1", "or $2, $9, $2"},
    {"and_v1_wrong_vertex", "and $2, $12, $2"},
    {"bne_fold", "bne $2, $0, ."},
    {"beq_zero_fold", "beq $0, $2, ."},
    {"bne_fold_reg", "bne $2, $3, ."},
    {"bgtz_fold", "bgtz $2, ."},
    {"slti_300", "slti $2, $3, 300"},
    {"slti_0", "slti $2, $3, 0"},
    {"sltiu_300", "sltiu $2, $3, 300"},
    {"lw", "lw $2, 0($3)"},
    {"mult", "mult $2, $3"},
    {"jr", "jr $2"},
    {"sll", "sll $4, $2, 3"},
    {"sllv", "sllv $4, $5, $2"},
    {"nor", "nor $4, $5, $2"},
    {"sw", "sw $2, 4($3)"},
    {"j", "j ."},
};

// Shares one set of assembled words among the tests of the suite and gives each test its own
// project folder. Tests name an instruction and take its word from the shared map, so one
// assembler run serves them all.
class WidescreenTables : public testing::Test {
protected:
    // GoogleTest calls this once before the first test of the suite. It reports no failure itself:
    // when the assembler cannot be used the map stays empty, and SetUp turns that into a skip.
    static void SetUpTestSuite() {
        // The map outlives the suite, so a repeated run in one process must not start with the
        // words of the run before.
        words().clear();
        ScratchDir scratch;
        std::vector<std::string> lines;
        // Only the source text is passed on. The results are matched by position further down, so
        // the order of the table must be kept here.
        for (const auto &[name, line] : INSTRUCTIONS) lines.push_back(line);
        const auto assembled = vx_mips_as::assemble(lines, scratch.path());
        // Leaves the map empty, a size that SetUp recognises.
        if (!assembled) return;
        // Word i belongs to line i. Names must be unique, since a repeated name would overwrite
        // the earlier word and leave the map smaller than the table.
        for (std::size_t i = 0; i < lines.size(); ++i) words()[INSTRUCTIONS[i].first] = (*assembled)[i];
    }
    // A local static is built on first use, so it is ready whenever the suite setup asks for it,
    // whatever the order in which other statics are initialised.
    static std::map<std::string, u32> &words() {
        static std::map<std::string, u32> assembled;
        return assembled;
    }

    void SetUp() override {
        // A size below that of the table means that the assembler did not deliver, or that two
        // entries share a name. Either way the tests are skipped and not failed, so a repeated
        // name shows up as a fully skipped suite.
        if (words().size() != std::size(INSTRUCTIONS)) GTEST_SKIP() << "mipsel-linux-gnu assembler not usable";
        write_file(dir / "licenses/vexilcast-LICENSE", "licence\n");
    }

    // Uses at and not the index operator, so a misspelt name throws instead of quietly adding a
    // zero word, which would then be tested as an instruction.
    static u32 w(const std::string &name) { return words().at(name); }
    // The quotes are part of the result because addresses and instruction words are TOML strings
    // in game.toml. A value of 0x1F comes out as "0x0000001F" with its quotes.
    static std::string hex(u32 value) { return fmt::format("\"0x{:08X}\"", value); }
    // Takes the instruction by name, for entries that use an assembled word unchanged.
    static std::string hex(const std::string &name) { return hex(w(name)); }

    // The text goes behind the [recompiler] table of BASE, so it has to open with a header of its
    // own; a bare key would become a [recompiler] key.
    GameConfig load(const std::string &tables) {
        write_file(config, BASE + tables + "\n");
        return VexilCastV4::load_game_config(config);
    }
    // Same file as load builds, but the result is the message. Only the load runs inside the
    // callback, so trouble with writing is not mistaken for a refusal.
    std::string load_error(const std::string &tables) {
        write_file(config, BASE + tables + "\n");
        return error_text([&] { VexilCastV4::load_game_config(config); });
    }
    // "@" in an expected message stands for the path of game.toml.
    std::string with_path(std::string text) const {
        // The search restarts at the front after each replacement, which ends because the scratch
        // path holds no "@". Messages that carry no path pass through unchanged.
        for (std::size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, config.string());
        return text;
    }

    // Loads without MAIN.EXE being there, because the four layout keys are written. A refusal in
    // these tests therefore comes from the tables added behind it.
    static inline const std::string BASE =
        "[game]\nname = \"T\"\nexe = \"MAIN.EXE\"\nload_address = \"0x80010000\"\nentry_pc = \"0x80010000\"\n"
        "text_size = \"0x1000\"\nstack_base = \"0x801FFF00\"\n[recompiler]\nseeds = \"s.toml\"\n";

    // Declared before config, which is built from it.
    ScratchDir dir;
    std::filesystem::path config = dir / "game.toml";
};

// The values are inserted raw, so a string needs its own quotes and a number none. The map sorts
// the fields by key, which TOML does not mind: {address, expected} gives the [[array]] header
// followed by one "key = value" line for each.
std::string table_entry(const std::string &array, const std::map<std::string, std::string> &fields) {
    std::string text = "[[" + array + "]]\n";
    for (const auto &[key, value] : fields) text += key + " = " + value + "\n";
    return text;
}

// Joins the items as they are, so strings must arrive quoted. An empty vector gives "[]".
std::string list(const std::vector<std::string> &items) { return fmt::format("[{}]", fmt::join(items, ", ")); }

// One [[widescreen.cull.sxy]] entry.
struct Sxy {
    // The defaults form one valid triangle entry. Cases for refused entries start from it and
    // change what they need, so the changed field is what the message must be about.
    std::string kind = "tri";
    // These numbers have to agree with the assembled folds: and_first reads $8, and_v1 reads $9
    // and and_v2 reads $10, with $2 collecting the result.
    std::vector<int> regs = {8, 9, 10};
    // Three words in a row in KSEG0; the consumer takes the next word, 0x8002000C.
    std::vector<u32> addresses = {0x80020000u, 0x80020004u, 0x80020008u};
    // Names and not words, because the words are known only after the suite setup has run. They
    // are looked up when the entry is written out.
    std::vector<std::string> expected = {"and_first", "and_v1", "and_v2"};
    u32 consumer_address = 0x8002000Cu;
    // Tests $2, the register that the fold leaves its result in, against $zero.
    std::string consumer = "bne_fold";
};

// Called for several texts that must all mean "nothing configured", so a change of a default has
// to be made in this one place.
void check_widescreen_defaults(const GameConfig &cfg, const char *what) {
    // Adds the case's name to each failure inside this function, which would otherwise not tell
    // which text was loaded.
    SCOPED_TRACE(what);
    EXPECT_TRUE(cfg.widescreen_sprite_tag_funcs.empty());
    EXPECT_EQ(cfg.widescreen_sprite_anchor_addr, 0u);
    // One check for the whole group of switches that are off by default. It fails if a single one
    // is on, without saying which.
    EXPECT_FALSE(cfg.widescreen_hud_sprt_squash || cfg.widescreen_auto_ui_squash || cfg.widescreen_auto_ui_in_place ||
                 cfg.widescreen_auto_ui_proportional || cfg.widescreen_full_2d || cfg.widescreen_gte_game_mode ||
                 cfg.widescreen_precise_nclip || cfg.widescreen_nw_hud_corners || cfg.widescreen_nw_backdrop ||
                 cfg.widescreen_clear_reveal || cfg.widescreen_nw_flat_backdrop || cfg.widescreen_nw_phase_backdrop ||
                 cfg.widescreen_nw_textured_edges || cfg.widescreen_nw_full_mirror || cfg.widescreen_adaptive_view ||
                 cfg.widescreen_offer_ultrawide || cfg.cull_auto_screen_x || cfg.cull_auto_backdrop);
    // These two are the switches that are on by default, hence the separate checks.
    EXPECT_TRUE(cfg.widescreen_native_wide);
    EXPECT_TRUE(cfg.widescreen_offer);
    EXPECT_EQ(cfg.widescreen_gameplay_state_addr, 0u);
    EXPECT_TRUE(cfg.widescreen_gameplay_state_values.empty());
    // A bitwise OR of unsigned values is zero only if each of them is zero, so one comparison
    // covers both ends of the range.
    EXPECT_EQ(cfg.widescreen_nw_left_hud_packet_lo | cfg.widescreen_nw_left_hud_packet_hi, 0u);
    EXPECT_EQ(cfg.widescreen_nw_textured_edge_scale, 0);
    EXPECT_TRUE(cfg.widescreen_signed_x_bound.empty());
    // Covers the plain address lists through pointers, so a new list of that kind is one more
    // entry here. Lists of records have different element types and are checked after the loop.
    for (const auto *sites :
         {&cfg.cull_bias_sites, &cfg.cull_bias_lower_sites, &cfg.cull_range_sites, &cfg.cull_a1_sites,
          &cfg.cull_screen_x_sites, &cfg.cull_slti_sites, &cfg.cull_slti_lower_sites, &cfg.cull_bltz_sites,
          &cfg.cull_negsub_sites, &cfg.cull_vxrange_sites, &cfg.cull_depth_sites, &cfg.cull_plane_nx_sites,
          &cfg.cull_xclip_load_sites, &cfg.cull_nclip_keep_sites, &cfg.cull_nclip_exact_sites,
          &cfg.cull_branch_keep_sites, &cfg.cull_bgez_sites, &cfg.cull_clip_edge_x_load_sites})
        EXPECT_TRUE(sites->empty());
    EXPECT_TRUE(cfg.cull_keep.empty() && cfg.cull_sxy.empty() && cfg.cull_scale.empty() && cfg.cull_angle.empty() &&
                cfg.cull_masked_reject.empty() && cfg.cull_packed_x.empty() && cfg.aspect_cone_sites.empty());
    EXPECT_EQ(cfg.cull_clip_edge_width, 0u);
    EXPECT_EQ(cfg.cull_guard_pixels | cfg.cull_activation_guard_pixels, 0);
    // These two lists are not empty by default. A file replaces each of them as a whole.
    EXPECT_EQ(cfg.cull_screen_w_imms, (std::vector<u32>{320, 321}));
    EXPECT_EQ(cfg.cull_screen_h_imms, (std::vector<u32>{224, 241}));
    EXPECT_EQ(cfg.aspect_cone_forward_addr, 0u);
    EXPECT_EQ(cfg.aspect_cone_forward_offsets, (std::array<u32, 3>{0, 2, 4}));
    // The same OR trick for signed fields: a negative value has bits set as well and so would be
    // noticed.
    EXPECT_EQ(cfg.aspect_cone_object_type_offset | cfg.aspect_cone_object_reg | cfg.aspect_cone_x_reg |
                  cfg.aspect_cone_z_reg | cfg.aspect_cone_y_reg | cfg.aspect_cone_hysteresis_pixels |
                  cfg.aspect_cone_queue_reserve,
              0);
    const std::array<u32, 3> zeros{};
    EXPECT_EQ(cfg.aspect_cone_queue_count_addrs, zeros);
    EXPECT_EQ(cfg.aspect_cone_queue_capacities, zeros);
    EXPECT_EQ(cfg.aspect_cone_queue_type_masks, zeros);
}

// A table that is absent, present but empty, or present with an empty sub-table must give the same
// result.
TEST_F(WidescreenTables, AbsentOrEmptyTablesKeepTheDefaults) {
    const struct {
        const char *what;
        const char *text;
    } cases[] = {
        {"no [widescreen]", ""},
        {"empty [widescreen]", "[widescreen]"},
        {"empty [widescreen.cull]", "[widescreen.cull]"},
    };
    for (const auto &c : cases) check_widescreen_defaults(load(c.text), c.what);

    // An empty list is a value of its own: it removes the defaults 320 and 321 instead of asking
    // for them, and the height list keeps its defaults.
    GameConfig cfg = load("[widescreen.cull]\nscreen_w_imms = []");
    EXPECT_TRUE(cfg.cull_screen_w_imms.empty());
    EXPECT_EQ(cfg.cull_screen_h_imms, (std::vector<u32>{224, 241}));
    // 0xF0 is 240. Setting the height list leaves the width list alone, so the two keys are
    // independent in this direction too.
    cfg = load("[widescreen.cull]\nscreen_h_imms = [\"0xF0\"]");
    EXPECT_EQ(cfg.cull_screen_h_imms, std::vector<u32>{240});
    EXPECT_EQ(cfg.cull_screen_w_imms, (std::vector<u32>{320, 321}));
}

// Gives each key a value other than its default, which shows that it is read and that it reaches
// the right field.
TEST_F(WidescreenTables, MainKeysAreStoredAsWritten) {
    // The four signed_x_bound entries cover the accepted shapes: LUI, ADDIU and ORI. LUI goes
    // through even as "lui $0, 0", while the tests for a zero edge and for writing $zero apply to
    // ADDIU and ORI.
    const GameConfig cfg = load(
        "[widescreen]\nsprite_tag_funcs = [\"0x80030000\", \"0x00030000\"]\nsprite_anchor_addr = \"0xA0070000\"\n"
        "hud_sprt_squash = true\nauto_ui_squash = true\nauto_ui_anchor = \"in_place\"\n"
        "auto_ui_size = \"proportional\"\nfull_2d = true\ngte_game_mode = true\nprecise_nclip = true\n"
        "gameplay_state_addr = \"0x800F0000\"\ngameplay_state_values = [\"3\", \"0x10\"]\nnative_wide = false\n"
        "nw_hud_corners = true\nnw_left_hud_packet_lo = \"0x800A0000\"\nnw_left_hud_packet_hi = \"0x800A0100\"\n"
        "nw_backdrop = true\nclear_reveal = true\nnw_flat_backdrop = true\nnw_phase_backdrop = true\n"
        "nw_textured_edges = true\nnw_textured_edge_scale = 250\nnw_full_mirror = true\noffer = false\n"
        "offer_ultrawide = true\nadaptive_view = true\n" +
        table_entry("widescreen.signed_x_bound", {{"address", "\"0x80040000\""}, {"expected", hex("lui_zero")}}) +
        table_entry("widescreen.signed_x_bound", {{"address", "\"80040004\""}, {"expected", hex("addiu_edge")}}) +
        table_entry("widescreen.signed_x_bound", {{"address", "\"0x00040006\""}, {"expected", hex("ori_edge")}}) +
        table_entry("widescreen.signed_x_bound", {{"address", "\"0x80040008\""}, {"expected", hex("lui_edge")}}));
    // The two addresses name one physical function under two segment views. Both stay in the list,
    // in the spelling of the file.
    EXPECT_EQ(cfg.widescreen_sprite_tag_funcs, (std::vector<u32>{0x80030000u, 0x00030000u}));
    EXPECT_EQ(cfg.widescreen_sprite_anchor_addr, 0xA0070000u);
    EXPECT_TRUE(cfg.widescreen_hud_sprt_squash && cfg.widescreen_auto_ui_squash && cfg.widescreen_auto_ui_in_place &&
                cfg.widescreen_auto_ui_proportional && cfg.widescreen_full_2d && cfg.widescreen_gte_game_mode &&
                cfg.widescreen_precise_nclip && cfg.widescreen_nw_hud_corners && cfg.widescreen_nw_backdrop &&
                cfg.widescreen_clear_reveal && cfg.widescreen_nw_flat_backdrop && cfg.widescreen_nw_phase_backdrop &&
                cfg.widescreen_nw_textured_edges && cfg.widescreen_nw_full_mirror && cfg.widescreen_offer_ultrawide &&
                cfg.widescreen_adaptive_view);
    // Both default to on, so here false is the value that proves the key was read.
    EXPECT_FALSE(cfg.widescreen_native_wide);
    EXPECT_FALSE(cfg.widescreen_offer);
    EXPECT_EQ(cfg.widescreen_gameplay_state_addr, 0x800F0000u);
    EXPECT_EQ(cfg.widescreen_gameplay_state_values, (std::vector<u32>{3, 0x10}));
    EXPECT_EQ(cfg.widescreen_nw_left_hud_packet_lo, 0x800A0000u);
    EXPECT_EQ(cfg.widescreen_nw_left_hud_packet_hi, 0x800A0100u);
    EXPECT_EQ(cfg.widescreen_nw_textured_edge_scale, 250);
    // No alignment test, and the words kept exactly as written.
    EXPECT_EQ(cfg.widescreen_signed_x_bound, (std::vector<VexilCastV4::WidescreenSignedBoundSite>{
                                                 {0x80040000u, w("lui_zero")},
                                                 {0x80040004u, w("addiu_edge")},
                                                 {0x00040006u, w("ori_edge")},
                                                 {0x80040008u, w("lui_edge")},
                                             }));

    // Zero is allowed apart from the range, and 100 and 400 are its inclusive ends. 99 and 401 are
    // refused in the table of bad files.
    const struct {
        const char *text;
        s32 scale;
    } scales[] = {{"0", 0}, {"100", 100}, {"400", 400}};
    for (const auto &c : scales)
        EXPECT_EQ(
            load(std::string("[widescreen]\nnw_textured_edge_scale = ") + c.text).widescreen_nw_textured_edge_scale,
            c.scale);
    // An empty function list does not need an anchor; only a list with entries does.
    EXPECT_EQ(load("[widescreen]\nsprite_tag_funcs = []").widescreen_sprite_anchor_addr, 0u);
}

// Fills the eighteen address lists through one pair of parallel tables, so a key stored in a
// neighbour's field is noticed.
TEST_F(WidescreenTables, CullListsAndScalarsAreStoredAsWritten) {
    // The order must match that of lists further down, since index i ties a key to its field.
    const char *const keys[] = {"bias_sites",        "bias_lower_sites", "range_sites",
                                "a1_sites",          "screen_x_sites",   "slti_sites",
                                "slti_lower_sites",  "bltz_sites",       "negsub_sites",
                                "vxrange_sites",     "depth_sites",      "plane_nx_sites",
                                "xclip_load_sites",  "nclip_keep_sites", "nclip_exact_sites",
                                "branch_keep_sites", "bgez_sites",       "clip_edge_x_load_sites"};
    // The same site twice in one list, and again in the other lists, is no duplicate.
    std::string text = "[widescreen.cull]\nbias_sites = [\"0x80060000\", \"0x80060000\"]\n";
    // Starts at 1 because bias_sites is already written. The second address differs for each key:
    // i = 1 gives 0x00050006, i = 2 gives 0x0005000A. None of them is a multiple of 4, so the test
    // also shows that these lists have no alignment check.
    for (std::size_t i = 1; i < std::size(keys); ++i)
        text += fmt::format("{} = [\"0x80060000\", \"0x{:08X}\"]\n", keys[i], 0x00050002u + i * 4);
    text +=
        "clip_edge_width = 1024\nguard_pixels = 256\nactivation_guard_pixels = 3\n"
        "screen_w_imms = [\"0x100\"]\nscreen_h_imms = [\"0xF0\", \"0xE0\"]\nauto_screen_x = true\n"
        "auto_backdrop = true\n";
    // The parent table [widescreen] comes after its child [widescreen.cull], which TOML allows,
    // and must not wipe what the child held.
    GameConfig cfg = load(text + "[widescreen]\n");
    // Same order as keys. The pointers refer to cfg, which therefore must not be reassigned or go
    // out of scope before the loop is done.
    const std::vector<u32> *const lists[] = {
        &cfg.cull_bias_sites,        &cfg.cull_bias_lower_sites, &cfg.cull_range_sites,
        &cfg.cull_a1_sites,          &cfg.cull_screen_x_sites,   &cfg.cull_slti_sites,
        &cfg.cull_slti_lower_sites,  &cfg.cull_bltz_sites,       &cfg.cull_negsub_sites,
        &cfg.cull_vxrange_sites,     &cfg.cull_depth_sites,      &cfg.cull_plane_nx_sites,
        &cfg.cull_xclip_load_sites,  &cfg.cull_nclip_keep_sites, &cfg.cull_nclip_exact_sites,
        &cfg.cull_branch_keep_sites, &cfg.cull_bgez_sites,       &cfg.cull_clip_edge_x_load_sites};
    EXPECT_EQ(cfg.cull_bias_sites, (std::vector<u32>{0x80060000u, 0x80060000u}));
    // Rebuilds the address from the index with the formula used for writing, so each list is
    // compared with its own value and not just with a common one.
    for (std::size_t i = 1; i < std::size(keys); ++i)
        EXPECT_EQ(*lists[i], (std::vector<u32>{0x80060000u, 0x00050002u + u32(i) * 4})) << keys[i];
    // 1024 and, below, 256 are the largest accepted values; one more is refused in the table of
    // bad files.
    EXPECT_EQ(cfg.cull_clip_edge_width, 1024u);
    EXPECT_EQ(cfg.cull_guard_pixels, 256);
    EXPECT_EQ(cfg.cull_activation_guard_pixels, 3);
    EXPECT_EQ(cfg.cull_screen_w_imms, std::vector<u32>{0x100});
    EXPECT_EQ(cfg.cull_screen_h_imms, (std::vector<u32>{0xF0, 0xE0}));
    EXPECT_TRUE(cfg.cull_auto_screen_x && cfg.cull_auto_backdrop);
    // The lower end of the accepted range 1..1024.
    EXPECT_EQ(load("[widescreen.cull]\nclip_edge_width = 1").cull_clip_edge_width, 1u);
}

// Loads accepted records of five kinds and compares them whole. The address 0x80070000 appears in
// several of the arrays, which is no clash: duplicates are looked for within one kind.
TEST_F(WidescreenTables, CullRecordsAreCheckedAndStored) {
    // Some entries show what is not checked. The second keep entry has bit 6 set, which lies in
    // the shift-amount field, and is still taken as SLT; packed_x refuses the same bit. The first
    // scale entry sits at 0x80070002, so scale has no alignment check, while masked_reject,
    // packed_x and angle do.
    const GameConfig cfg = load(
        "[widescreen.cull]\n" +
        table_entry("widescreen.cull.masked_reject",
                    {{"address", "\"0x80070000\""}, {"expected", hex("bne_zero")}, {"reject_mask", "\"0x8000\""}}) +
        table_entry("widescreen.cull.masked_reject",
                    {{"address", "\"0xA0070004\""}, {"expected", hex("bltz")}, {"reject_mask", "\"1\""}}) +
        table_entry("widescreen.cull.packed_x", {{"address", "\"0x80070000\""}, {"expected", hex("sltu")}}) +
        table_entry("widescreen.cull.keep",
                    {{"address", "\"0x80070000\""}, {"expected", hex("slt")}, {"result", "1"}}) +
        table_entry("widescreen.cull.keep", {{"address", "\"0x80070004\""},
                                             {"expected", hex(w("slt") | 1u << 6)},  // shamt is not looked at
                                             {"result", "0"}}) +
        table_entry("widescreen.cull.keep",
                    {{"address", "\"0x80070008\""}, {"expected", hex("sltiu")}, {"result", "0"}}) +
        table_entry("widescreen.cull.scale", {{"address", "\"0x80070002\""},
                                              {"expected", hex("sltu")},
                                              {"operand", "\"rt\""},
                                              {"half_extent", "1024"}}) +
        table_entry(
            "widescreen.cull.scale",
            {{"address", "\"0x80070010\""}, {"expected", hex("slt")}, {"operand", "\"rs\""}, {"half_extent", "1"}}) +
        table_entry("widescreen.cull.angle", {{"address", "\"0x80070000\""}, {"expected", hex("addiu_1023")}}) +
        table_entry("widescreen.cull.angle", {{"address", "\"0x80070004\""}, {"expected", hex("addi_1")}}));
    using namespace VexilCastV4;
    // The view of the second address, 0xA0070004, is kept although duplicates are compared without
    // the segment.
    EXPECT_EQ(cfg.cull_masked_reject, (std::vector<WidescreenMaskedRejectSite>{{0x80070000u, w("bne_zero"), 0x8000u},
                                                                               {0xA0070004u, w("bltz"), 1u}}));
    EXPECT_EQ(cfg.cull_packed_x, (std::vector<WidescreenPackedXSite>{{0x80070000u, w("sltu")}}));
    EXPECT_EQ(cfg.cull_keep,
              (std::vector<WidescreenCullKeepSite>{
                  {0x80070000u, w("slt"), 1}, {0x80070004u, w("slt") | 1u << 6, 0}, {0x80070008u, w("sltiu"), 0}}));
    // The operand is stored as a number: "rt" becomes 1 and "rs" becomes 0. The half extents 1024
    // and 1 are the two ends of the accepted range.
    EXPECT_EQ(cfg.cull_scale,
              (std::vector<WidescreenCullScaleSite>{{0x80070002u, w("sltu"), 1, 1024}, {0x80070010u, w("slt"), 0, 1}}));
    // ADDIU and ADDI are both accepted, here with the largest and the smallest permitted
    // immediate.
    EXPECT_EQ(cfg.cull_angle,
              (std::vector<WidescreenAngleSite>{{0x80070000u, w("addiu_1023")}, {0x80070004u, w("addi_1")}}));
}

// Stands outside the fixture and so cannot reach its protected lookup; the caller passes that in
// as word_of. The words are fetched at this point, after the suite setup has filled the map.
std::string sxy_entry(const Sxy &s, const std::function<u32(const std::string &)> &word_of) {
    std::vector<std::string> regs, addresses, expected;
    for (int reg : s.regs) regs.push_back(std::to_string(reg));
    for (u32 address : s.addresses) addresses.push_back(fmt::format("\"0x{:08X}\"", address));
    // An unknown name throws from the lookup before any file is written.
    for (const std::string &name : s.expected) expected.push_back(fmt::format("\"0x{:08X}\"", word_of(name)));
    return table_entry("widescreen.cull.sxy",
                       {{"kind", "\"" + s.kind + "\""},
                        {"vertex_regs", list(regs)},
                        {"fold_addresses", list(addresses)},
                        {"fold_expected", list(expected)},
                        {"consumer_address", fmt::format("\"0x{:08X}\"", s.consumer_address)},
                        {"consumer_expected", fmt::format("\"0x{:08X}\"", word_of(s.consumer))}});
}

// Loads one triangle and one quad. The quad is stretched to the limits of the layout checks, so a
// check that is one step too strict fails here.
TEST_F(WidescreenTables, SxyFoldsFillEveryField) {
    Sxy quad;
    quad.kind = "quad";
    quad.regs = {8, 9, 10, 11};
    // From the first AND at 0x00030000 to the last at 0x0003003C are 60 bytes, which is 16
    // instructions counting both ends, the longest fold allowed. The gaps show that the ANDs need
    // not follow one another directly.
    quad.addresses = {0x00030000u, 0x00030008u, 0x00030010u, 0x0003003Cu};
    quad.expected = {"and_first", "and_v1", "and_v2", "and_v3"};
    // 0x4C - 0x3C is 16 bytes, so the consumer stands 4 instructions after the last AND, the
    // greatest distance allowed.
    quad.consumer_address = 0x0003004Cu;
    // Has $zero as its first operand and the fold register as its second, the reverse of bne_fold.
    // Both orders must be accepted, and so must both BEQ and BNE.
    quad.consumer = "beq_zero_fold";
    // The two entries use different physical addresses; sharing a single one would make the second
    // entry fail.
    const GameConfig cfg = load("[widescreen.cull]\n" + sxy_entry(Sxy{}, w) + sxy_entry(quad, w));
    // Stops the test here if the count is off, since the next lines index the vector.
    ASSERT_EQ(cfg.cull_sxy.size(), 2u);
    EXPECT_EQ(cfg.cull_sxy[0], (VexilCastV4::WidescreenSxyCullSite{
                                   3,
                                   {0x80020000u, 0x80020004u, 0x80020008u},
                                   {w("and_first"), w("and_v1"), w("and_v2")},
                                   {8, 9, 10},
                                   0x8002000Cu,
                                   w("bne_fold"),
                               }));
    EXPECT_EQ(cfg.cull_sxy[1], (VexilCastV4::WidescreenSxyCullSite{
                                   4,
                                   quad.addresses,
                                   {w("and_first"), w("and_v1"), w("and_v2"), w("and_v3")},
                                   {8, 9, 10, 11},
                                   0x0003004Cu,
                                   w("beq_zero_fold"),
                               }));
}

// Calls the parser for one entry directly, because the set it works on cannot be seen from the
// loaded configuration.
TEST_F(WidescreenTables, SxySharesOneUsedSetAcrossEntries) {
    // Through the library's reader: a parse instantiated here, unoptimised,
    // would stand in for the library's own in every test of this program.
    const toml::value doc = VexilCastV4::parse_toml_text(sxy_entry(Sxy{}, w), "sxy.toml");
    // entry is a reference into doc, so doc has to stay alive as long as it is used.
    const toml::value &entry = toml::find(doc, "widescreen", "cull", "sxy").as_array().at(0);
    std::set<u32> used = {0x0002000Cu};  // the consumer, already taken under its KUSEG view
    // The default consumer is at 0x8002000C, which is 0x0002000C once the segment bits are gone.
    // The message names the address as the file spells it, although the comparison uses the
    // physical one.
    EXPECT_EQ(error_text([&] { VexilCastV4::parse_sxy_cull_site(entry, "/g/game.toml", used); }),
              "/g/game.toml: [[widescreen.cull.sxy]] address 0x8002000C is already used by another sxy site");
    // Starts afresh, so the set checked below holds what the successful call put there and nothing
    // from the refused one.
    used.clear();
    VexilCastV4::parse_sxy_cull_site(entry, "/g/game.toml", used);
    // The entry claims its three ANDs and its consumer, each as a physical address. A later entry
    // can therefore clash with any of the four.
    EXPECT_EQ(used, (std::set<u32>{0x00020000u, 0x00020004u, 0x00020008u, 0x0002000Cu}));
}

// Holds the keys of a valid aspect-cone table as raw TOML text. The optional keys forward_offsets,
// hysteresis_pixels and queue_reserve are left out, so a test sees their defaults unless it sets
// them.
struct ConeKeys {
    std::map<std::string, std::string> keys = {
        {"forward_addr", "\"0x800B0000\""},
        {"object_type_offset", "12"},
        {"object_reg", "4"},
        {"x_reg", "5"},
        {"z_reg", "6"},
        {"y_reg", "7"},
        {"queue_count_addrs", "[\"0x800C0000\", \"0x800C0002\", \"0x800C0004\"]"},
        {"queue_capacities", "[8, 16, 32767]"},
        {"queue_type_masks", "[\"1\", \"2\", \"4\"]"},
    };
    // An empty value deletes the key, so one method can change, add or remove. The value is raw
    // TOML, which means that a string needs its quotes. Returning the object allows chained calls
    // on a temporary within one expression.
    ConeKeys &set(const std::string &key, const std::string &value) {
        if (value.empty())
            keys.erase(key);
        else
            keys[key] = value;
        return *this;
    }
    // The table's own keys come first because the [[...sites]] headers in sites open new tables; a
    // key written behind them would belong to the last site. An empty argument gives a cone
    // without sites.
    std::string text(const std::string &sites) const {
        std::string out = "[widescreen.cull.aspect_cone]\n";
        for (const auto &[key, value] : keys) out += key + " = " + value + "\n";
        return out + sites;
    }
};

// Checks that the cone's values reach their fields and how each site fills in what it leaves out.
TEST_F(WidescreenTables, AspectConeIsReadWithItsSites) {
    // Three sites for three ways to get a threshold. The first takes 300 from the immediate of its
    // SLTI. The second is an SLT, which has no immediate and so must write one; 1023 is the
    // largest allowed. The third writes a string, which is treated like an absent key, so 300 is
    // taken from the instruction again.
    const std::string sites = table_entry("widescreen.cull.aspect_cone.sites",
                                          {{"address", "\"0x80080000\""}, {"expected", hex("slti_300")}}) +
                              table_entry("widescreen.cull.aspect_cone.sites", {{"address", "\"0x00080004\""},
                                                                                {"expected", hex("slt")},
                                                                                {"cosine_threshold", "1023"},
                                                                                {"object_reg", "31"},
                                                                                {"y_reg", "0"},
                                                                                {"queue_guard", "false"}}) +
                              table_entry("widescreen.cull.aspect_cone.sites", {{"address", "\"0x80080008\""},
                                                                                {"expected", hex("slti_300")},
                                                                                {"cosine_threshold", "\"high\""},
                                                                                {"queue_guard", "1"}});
    // The temporary lives until the end of the full expression, so text can safely read what the
    // chained calls set.
    const GameConfig cfg = load(ConeKeys{}
                                    .set("forward_offsets", "[4, 2, 0]")
                                    .set("hysteresis_pixels", "\"wide\"")
                                    .set("queue_reserve", "7")
                                    .text(sites));
    EXPECT_EQ(cfg.aspect_cone_forward_addr, 0x800B0000u);
    // Any order of 0, 2 and 4 is accepted and is kept as X, Z, Y.
    EXPECT_EQ(cfg.aspect_cone_forward_offsets, (std::array<u32, 3>{4, 2, 0}));
    EXPECT_EQ(cfg.aspect_cone_object_type_offset, 12);
    EXPECT_EQ(cfg.aspect_cone_object_reg, 4);
    EXPECT_EQ(cfg.aspect_cone_x_reg, 5);
    EXPECT_EQ(cfg.aspect_cone_z_reg, 6);
    EXPECT_EQ(cfg.aspect_cone_y_reg, 7);
    EXPECT_EQ(cfg.aspect_cone_hysteresis_pixels, 0);  // a string counts as absent
    EXPECT_EQ(cfg.aspect_cone_queue_reserve, 7);
    EXPECT_EQ(cfg.aspect_cone_queue_count_addrs, (std::array<u32, 3>{0x800C0000u, 0x800C0002u, 0x800C0004u}));
    // 32767 is the largest capacity; 32768 is refused in the table of bad files.
    EXPECT_EQ(cfg.aspect_cone_queue_capacities, (std::array<u32, 3>{8, 16, 32767}));
    // Each mask is a single, different bit, which satisfies the rule that no two queues may share
    // a type.
    EXPECT_EQ(cfg.aspect_cone_queue_type_masks, (std::array<u32, 3>{1, 2, 4}));
    // Per-site registers default to the cone's; a threshold or guard of another type counts as absent.
    EXPECT_EQ(cfg.aspect_cone_sites, (std::vector<VexilCastV4::WidescreenAspectConeSite>{
                                         {0x80080000u, w("slti_300"), 300, 4, 5, 6, 7, true},
                                         {0x00080004u, w("slt"), 1023, 31, 5, 6, 0, false},
                                         {0x80080008u, w("slti_300"), 300, 4, 5, 6, 7, true},
                                     }));
    // Without forward_offsets the X, Z, Y order is 0, 2, 4.
    EXPECT_EQ(load(ConeKeys{}.text(sites)).aspect_cone_forward_offsets, (std::array<u32, 3>{0, 2, 4}));
}

// One refused set of tables. The texts contain assembled words, so the cases are built inside the
// test and not as constants.
struct BadTables {
    std::string what;
    std::string text;
    std::string message;  // "@" = path of game.toml
};

// Works through the refusals of [widescreen] and [widescreen.cull] one by one. The helpers write
// entries that are valid in form, so a case states just the values it is about. They take
// addresses as bare text and instruction words as numbers.
TEST_F(WidescreenTables, BadTablesGiveTheirMessage) {
    // Takes expected as raw TOML, unlike the helpers below, so that a case can also write
    // something that is not hexadecimal.
    auto bound = [&](const std::string &address, const std::string &expected) {
        return table_entry("widescreen.signed_x_bound", {{"address", "\"" + address + "\""}, {"expected", expected}});
    };
    // mask is raw TOML with its quotes. An entry passes if it is aligned, is a BNE against $zero
    // or a BLTZ of another register, and has a mask other than zero; the cases break one of these
    // conditions at a time.
    auto masked = [&](const std::string &address, u32 expected, const std::string &mask) {
        return table_entry("widescreen.cull.masked_reject",
                           {{"address", "\"" + address + "\""}, {"expected", hex(expected)}, {"reject_mask", mask}});
    };
    // Takes the word as a number, so a case can alter single bits of an assembled one: SLTU with
    // bit 6 set is refused although its registers are fine.
    auto packed = [&](const std::string &address, u32 expected) {
        return table_entry("widescreen.cull.packed_x",
                           {{"address", "\"" + address + "\""}, {"expected", hex(expected)}});
    };
    // No alignment is asked for in this kind: its duplicate case uses 0x80070001 and 0xA0070001
    // and is told about the repeat.
    auto keep = [&](const std::string &address, u32 expected, const std::string &result) {
        return table_entry("widescreen.cull.keep",
                           {{"address", "\"" + address + "\""}, {"expected", hex(expected)}, {"result", result}});
    };
    // An empty operand or half leaves the key out. The case with operand "rd" and no half_extent
    // depends on that: it is told about the operand, so that check must come before the other key
    // is read.
    auto scale = [&](const std::string &address, u32 expected, const std::string &operand, const std::string &half) {
        std::map<std::string, std::string> fields = {{"address", "\"" + address + "\""}, {"expected", hex(expected)}};
        if (!operand.empty()) fields["operand"] = operand;
        if (!half.empty()) fields["half_extent"] = half;
        return table_entry("widescreen.cull.scale", fields);
    };
    // The shape of the instruction is checked before the alignment and the alignment before the
    // duplicate, which the cases with address 0x80070002 pin down.
    auto angle = [&](const std::string &address, u32 expected) {
        return table_entry("widescreen.cull.angle", {{"address", "\"" + address + "\""}, {"expected", hex(expected)}});
    };
    // Supplies the word lookup, since sxy_entry stands outside the fixture.
    auto sxy = [&](const Sxy &s) { return sxy_entry(s, w); };
    // Starts from the valid triangle and applies a single change, so the message can be put down
    // to that change.
    auto sxy_with = [&](const std::function<void(Sxy &)> &change) {
        Sxy s;
        change(s);
        return "[widescreen.cull]\n" + sxy(s);
    };
    // extra is one more raw line for this entry, such as an own threshold or register. It must
    // come last, while the entry's table is still open.
    auto site = [&](const std::string &address, u32 expected, const std::string &extra = "") {
        return table_entry("widescreen.cull.aspect_cone.sites",
                           {{"address", "\"" + address + "\""}, {"expected", hex(expected)}}) +
               extra + "\n";
    };
    // Valid without a threshold, because its SLTI carries 300 in the immediate.
    const std::string good_site = site("0x80080000", w("slti_300"));
    // For faults in the cone's own keys: one key replaced, with a valid site so that the list of
    // sites is not what fails.
    auto cone = [&](const std::string &key, const std::string &value) {
        return ConeKeys{}.set(key, value).text(good_site);
    };
    const std::string ws = "[widescreen]\n", cull = "[widescreen.cull]\n";
    // The prefix that the sxy messages share; "@" is replaced later together with the rest.
    const std::string sxy_fail = "@: [[widescreen.cull.sxy]] ";

    // Several numbers are chosen to reveal a particular slip. Edge scale 4294967396 is 2^32 + 100,
    // which would pass as 100 if it were cut to 32 bits before the range check. Queue reserve 16
    // meets the capacities 17, 16 and 20 and fails on the middle one, as it must be smaller and
    // not equal. Masks 3, 1, 4 clash in the first pair and 1, 2, 3 with the last, so the pairs are
    // compared both ways. The consumer at 0x8002001C is 20 bytes, five instructions, behind the
    // last AND.
    const BadTables cases[] = {
        // [widescreen]
        {"tag funcs, anchor zero", ws + "sprite_tag_funcs = [\"0x80030000\"]\nsprite_anchor_addr = \"0\"",
         "@: [widescreen] sprite_tag_funcs requires sprite_anchor_addr"},
        {"tag funcs, no anchor", ws + "sprite_tag_funcs = [\"0x80030000\"]",
         "@: [widescreen] sprite_tag_funcs requires sprite_anchor_addr"},
        {"bad tag func hex", ws + "sprite_tag_funcs = [\"0x8003000g\"]",
         "config field 'widescreen.sprite_tag_funcs': expected hex string, got '0x8003000g' (trailing text)"},
        {"anchor in other letter case", ws + "auto_ui_anchor = \"In_Place\"",
         "@: [widescreen] auto_ui_anchor must be \"edges\" or \"in_place\", got \"In_Place\""},
        {"unknown ui size", ws + "auto_ui_size = \"big\"",
         "@: [widescreen] auto_ui_size must be \"original\" or \"proportional\", got \"big\""},
        {"empty state values with addr", ws + "gameplay_state_addr = \"0x800F0000\"\ngameplay_state_values = []",
         "@: [widescreen] gameplay_state_values must not be empty"},
        {"empty state values alone", ws + "gameplay_state_values = []",
         "@: [widescreen] gameplay_state_addr and gameplay_state_values must be set together"},
        {"pair test before parsing the addr", ws + "gameplay_state_addr = \"zz\"",
         "@: [widescreen] gameplay_state_addr and gameplay_state_values must be set together"},
        {"bad state addr hex", ws + "gameplay_state_addr = \"zz\"\ngameplay_state_values = [\"1\"]",
         "config field 'widescreen.gameplay_state_addr': expected hex string, got 'zz' (stoul)"},
        {"packet lo alone", ws + "nw_left_hud_packet_lo = \"0x800A0000\"",
         "@: [widescreen] nw_left_hud_packet_lo and nw_left_hud_packet_hi must be set together"},
        {"packet range empty", ws + "nw_left_hud_packet_lo = \"0x800A0000\"\nnw_left_hud_packet_hi = \"800A0000\"",
         "@: [widescreen] nw_left_hud_packet range is empty or reversed"},
        {"packet range reversed", ws + "nw_left_hud_packet_lo = \"0x800A0004\"\nnw_left_hud_packet_hi = \"800A0000\"",
         "@: [widescreen] nw_left_hud_packet range is empty or reversed"},
        {"edge scale 99", ws + "nw_textured_edge_scale = 99", "@: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]"},
        {"edge scale 401", ws + "nw_textured_edge_scale = 401",
         "@: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]"},
        {"edge scale wrapping into range", ws + "nw_textured_edge_scale = 4294967396",
         "@: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]"},
        {"bound not LUI/ADDIU/ORI", ws + bound("0x80040000", hex("addu")),
         "@: [[widescreen.signed_x_bound]] expected must be LUI or ADDIU/ORI"},
        {"bound from a register", ws + bound("0x80040000", hex("addiu_rs")),
         "@: [[widescreen.signed_x_bound]] ADDIU/ORI expected must use rs=$zero"},
        {"bound writes $zero", ws + bound("0x80040000", hex("addiu_to_zero")),
         "@: [[widescreen.signed_x_bound]] ADDIU/ORI expected must not write $zero"},
        {"bound edge zero", ws + bound("0x80040000", hex("addiu_no_edge")),
         "@: [[widescreen.signed_x_bound]] ADDIU/ORI expected must have a non-zero signed screen edge"},
        {"bound KSEG0 then KSEG1", ws + bound("0x80040000", hex("lui_zero")) + bound("0xA0040000", hex("addiu_edge")),
         "@: duplicate [[widescreen.signed_x_bound]] address 0xA0040000"},
        {"bound bad hex", ws + bound("0x80040000", "\"LUI\""),
         "config field 'widescreen.signed_x_bound.expected': expected hex string, got 'LUI' (stoul)"},

        // [widescreen.cull] scalars and lists
        {"bad list hex", cull + "depth_sites = [\"0x80010000\", \"nope\"]",
         "config field 'widescreen.cull.depth_sites': expected hex string, got 'nope' (stoul)"},
        {"clip edge 0", cull + "clip_edge_width = 0", "@: [widescreen.cull] clip_edge_width must be 1..1024"},
        {"clip edge -1", cull + "clip_edge_width = -1", "@: [widescreen.cull] clip_edge_width must be 1..1024"},
        {"clip edge 1025", cull + "clip_edge_width = 1025", "@: [widescreen.cull] clip_edge_width must be 1..1024"},
        {"guard 257", cull + "guard_pixels = 257", "@: [widescreen.cull] guard_pixels must be in [0, 256]"},
        {"activation guard -1", cull + "activation_guard_pixels = -1",
         "@: [widescreen.cull] activation_guard_pixels must be in [0, 256]"},
        {"bad imm hex", cull + "screen_w_imms = [\"140h\"]",
         "config field 'widescreen.cull.screen_w_imms': expected hex string, got '140h' (trailing text)"},

        // masked_reject and packed_x carry no path
        {"masked BEQ", cull + masked("0x80070000", w("beq_zero"), "\"1\""),
         "masked_reject needs aligned BNE reg,zero or BLTZ reg and nonzero reject_mask"},
        {"masked BNE against a register", cull + masked("0x80070000", w("bne_reg"), "\"1\""),
         "masked_reject needs aligned BNE reg,zero or BLTZ reg and nonzero reject_mask"},
        {"masked BGEZ", cull + masked("0x80070000", w("bgez"), "\"1\""),
         "masked_reject needs aligned BNE reg,zero or BLTZ reg and nonzero reject_mask"},
        {"masked BLTZ on $zero", cull + masked("0x80070000", w("bltz_zero"), "\"1\""),
         "masked_reject needs aligned BNE reg,zero or BLTZ reg and nonzero reject_mask"},
        {"masked mask 0", cull + masked("0x80070000", w("bne_zero"), "\"0\""),
         "masked_reject needs aligned BNE reg,zero or BLTZ reg and nonzero reject_mask"},
        {"masked unaligned", cull + masked("0x80070002", w("bne_zero"), "\"1\""),
         "masked_reject needs aligned BNE reg,zero or BLTZ reg and nonzero reject_mask"},
        {"masked shape before duplicate",
         cull + masked("0x80070000", w("bne_zero"), "\"1\"") + masked("0x00070000", w("beq_zero"), "\"1\""),
         "masked_reject needs aligned BNE reg,zero or BLTZ reg and nonzero reject_mask"},
        {"masked duplicate", cull + masked("0x80070000", w("bne_zero"), "\"1\"") + masked("0x00070000", w("bltz"), "\"2\""),
         "duplicate masked_reject address"},
        {"packed SLTU with shamt", cull + packed("0x80070000", w("sltu") | 1u << 6),
         "packed_x needs aligned SLTU rd,rs,rt with nonzero registers"},
        {"packed SLTU to $zero", cull + packed("0x80070000", w("sltu_rd_zero")),
         "packed_x needs aligned SLTU rd,rs,rt with nonzero registers"},
        {"packed SLT", cull + packed("0x80070000", w("slt")), "packed_x needs aligned SLTU rd,rs,rt with nonzero registers"},
        {"packed unaligned", cull + packed("0x80070001", w("sltu")),
         "packed_x needs aligned SLTU rd,rs,rt with nonzero registers"},
        {"packed duplicate", cull + packed("0x80070000", w("sltu")) + packed("0xA0070000", w("sltu")),
         "duplicate packed_x address"},
        {"packed bad hex", cull + packed("0x80070000", w("sltu")) + "[[widescreen.cull.packed_x]]\naddress = \"-\"\n"
                                                                      "expected = \"0\"",
         "config field 'widescreen.cull.packed_x.address': expected hex string, got '-' (stoul)"},

        // keep, scale, angle
        {"keep ADDIU", cull + keep("0x80070000", w("addiu_1023"), "1"),
         "@: [[widescreen.cull.keep]] expected must be SLT/SLTU/SLTI/SLTIU"},
        {"keep result 2", cull + keep("0x80070000", w("slti"), "2"), "@: [[widescreen.cull.keep]] result must be 0 or 1"},
        {"keep result -1", cull + keep("0x80070000", w("slti"), "-1"), "@: [[widescreen.cull.keep]] result must be 0 or 1"},
        {"keep duplicate", cull + keep("0x80070001", w("slti"), "0") + keep("0xA0070001", w("slt"), "1"),
         "@: duplicate [[widescreen.cull.keep]] address 0xA0070001"},
        {"scale operand in capitals", cull + scale("0x80070000", w("slt"), "\"RS\"", "4"),
         "@: [[widescreen.cull.scale]] operand must be rs or rt"},
        {"scale operand before half extent", cull + scale("0x80070000", w("slt"), "\"rd\"", ""),
         "@: [[widescreen.cull.scale]] operand must be rs or rt"},
        {"scale half extent 0", cull + scale("0x80070000", w("slt"), "\"rs\"", "0"),
         "@: [[widescreen.cull.scale]] half_extent must be 1..1024"},
        {"scale half extent 1025", cull + scale("0x80070000", w("slt"), "\"rs\"", "1025"),
         "@: [[widescreen.cull.scale]] half_extent must be 1..1024"},
        {"scale SLTI", cull + scale("0x80070000", w("slti"), "\"rs\"", "4"),
         "@: [[widescreen.cull.scale]] expected must be SLT/SLTU"},
        {"scale duplicate", cull + scale("0x80070000", w("slt"), "\"rs\"", "4") + scale("0x00070000", w("sltu"), "\"rt\"", "8"),
         "@: duplicate [[widescreen.cull.scale]] address 0x00070000"},
        {"angle immediate 0", cull + angle("0x80070000", w("addiu_0")),
         "@: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]"},
        {"angle immediate 1024", cull + angle("0x80070000", w("addiu_1024")),
         "@: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]"},
        {"angle from a register", cull + angle("0x80070000", w("addiu_from_reg")),
         "@: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]"},
        {"angle shape before alignment", cull + angle("0x80070002", w("addiu_0")),
         "@: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]"},
        {"angle unaligned", cull + angle("0x80070002", w("addiu_1023")),
         "@: cull-angle address 0x80070002 is not instruction-aligned"},
        {"angle duplicate", cull + angle("0x80070000", w("addiu_1023")) + angle("0xA0070000", w("addi_1")),
         "@: duplicate cull-angle address 0xA0070000"},

        // sxy
        {"sxy kind", sxy_with([](Sxy &s) { s.kind = "Tri"; }), sxy_fail + "kind must be \"tri\" or \"quad\""},
        {"sxy register 32", sxy_with([](Sxy &s) { s.regs = {8, 32, 10}; }), sxy_fail + "vertex_regs: 32 is not a GPR 1..31"},
        {"sxy register 0", sxy_with([](Sxy &s) { s.regs = {0, 9, 10}; }), sxy_fail + "vertex_regs: 0 is not a GPR 1..31"},
        {"sxy four fold addresses for tri", sxy_with([](Sxy &s) { s.addresses.push_back(0x80020009u); }),
         sxy_fail + "tri needs exactly 3 vertex_regs, fold_addresses and fold_expected"},
        {"sxy three registers for quad", sxy_with([](Sxy &s) { s.kind = "quad"; }),
         sxy_fail + "quad needs exactly 4 vertex_regs, fold_addresses and fold_expected"},
        {"sxy repeated register", sxy_with([](Sxy &s) { s.regs = {8, 9, 8}; }), sxy_fail + "vertex_regs must be distinct"},
        {"sxy unaligned fold", sxy_with([](Sxy &s) { s.addresses[1] = 0x80020006u; }),
         sxy_fail + "0x80020006 must be word-aligned and in the segment of the first AND"},
        {"sxy consumer in KSEG1", sxy_with([](Sxy &s) { s.consumer_address = 0xA002000Cu; }),
         sxy_fail + "0xA002000C must be word-aligned and in the segment of the first AND"},
        {"sxy descending", sxy_with([](Sxy &s) { s.addresses[2] = 0x80020004u; }),
         sxy_fail + "0x80020004 must follow 0x80020004"},
        {"sxy consumer 20 bytes after the last AND", sxy_with([](Sxy &s) { s.consumer_address = 0x8002001Cu; }),
         sxy_fail + "consumer_address must be within 4 instructions of the last AND"},
        {"sxy fold spanning 64 bytes",
         sxy_with([](Sxy &s) {
             // 0x40 bytes after the first AND makes 17 instructions counting both ends, one more
             // than allowed. The quad that loads in the test above stops at 0x3C.
             s.addresses[2] = 0x80020040u;
             // Moved along with the last AND; left at 0x8002000C it would stand before that AND
             // and break the ascending order as well.
             s.consumer_address = 0x80020044u;
         }),
         sxy_fail + "the AND fold spans more than 16 instructions"},
        {"sxy fold writes $zero", sxy_with([](Sxy &s) { s.expected[0] = "and_first_to_zero"; }),
         sxy_fail + "the AND fold must not write $zero"},
        {"sxy later OR", sxy_with([](Sxy &s) { s.expected[1] = "or_v1"; }),
         sxy_fail + fmt::format("fold_expected 0x{:08X} must be `and r, ...` with the same destination as the first AND",
                                w("or_v1"))},
        {"sxy later AND elsewhere", sxy_with([](Sxy &s) { s.expected[1] = "and_v1_elsewhere"; }),
         sxy_fail + fmt::format("fold_expected 0x{:08X} must be `and r, ...` with the same destination as the first AND",
                                w("and_v1_elsewhere"))},
        {"sxy vertex is the fold register", sxy_with([](Sxy &s) { s.regs = {8, 2, 10}; }),
         sxy_fail + "vertex register 2 is the fold register"},
        {"sxy AND skips its vertex", sxy_with([](Sxy &s) { s.expected[1] = "and_v1_wrong_vertex"; }),
         sxy_fail + fmt::format("fold_expected 0x{:08X} does not read vertex register 9", w("and_v1_wrong_vertex"))},
        {"sxy first AND with a vertex register", sxy_with([](Sxy &s) { s.expected[0] = "and_first_vertex"; }),
         sxy_fail + fmt::format("first AND 0x{:08X} must combine vertex register 8 with a separate mask register",
                                w("and_first_vertex"))},
        {"sxy first AND with $zero", sxy_with([](Sxy &s) { s.expected[0] = "and_first_zero"; }),
         sxy_fail + fmt::format("first AND 0x{:08X} must combine vertex register 8 with a separate mask register",
                                w("and_first_zero"))},
        {"sxy first AND with the fold register", sxy_with([](Sxy &s) { s.expected[0] = "and_first_fold"; }),
         sxy_fail + fmt::format("first AND 0x{:08X} must combine vertex register 8 with a separate mask register",
                                w("and_first_fold"))},
        {"sxy later AND without the fold register", sxy_with([](Sxy &s) { s.expected[1] = "and_v1_other"; }),
         sxy_fail + fmt::format("fold_expected 0x{:08X} must combine vertex register 9 with the fold register 2",
                                w("and_v1_other"))},
        {"sxy consumer against a register", sxy_with([](Sxy &s) { s.consumer = "bne_fold_reg"; }),
         sxy_fail + fmt::format("consumer_expected 0x{:08X} must be beq/bne of the fold register 2 against $zero",
                                w("bne_fold_reg"))},
        {"sxy consumer BGTZ", sxy_with([](Sxy &s) { s.consumer = "bgtz_fold"; }),
         sxy_fail + fmt::format("consumer_expected 0x{:08X} must be beq/bne of the fold register 2 against $zero",
                                w("bgtz_fold"))},
        {"sxy shares an address under another segment",
         [&] {
             // Built in a lambda that is called on the spot, since an entry with several changes
             // does not fit in one expression.
             Sxy second;
             // 0x00020008 is the physical address of 0x80020008, the third AND of the default
             // entry. This entry lies wholly in KUSEG, so the rule of one segment for each entry
             // holds and the shared address is the fault that is left.
             second.addresses = {0x00020008u, 0x00020010u, 0x00020014u};
             // Placed directly behind the last AND and at an address the first entry does not use.
             second.consumer_address = 0x00020018u;
             // The default entry goes first, so the second one finds the address taken and is the
             // one named in the message.
             return cull + sxy(Sxy{}) + sxy(second);
         }(),
         sxy_fail + "address 0x00020008 is already used by another sxy site"},
        {"sxy bad hex",
         cull + "[[widescreen.cull.sxy]]\nkind = \"tri\"\nvertex_regs = [1, 2, 3]\nfold_addresses = [\"q\"]",
         "config field 'widescreen.cull.sxy.fold_addresses': expected hex string, got 'q' (stoul)"},

        // aspect cone
        {"cone bad forward hex", cone("forward_addr", "\"x\""),
         "config field 'widescreen.cull.aspect_cone.forward_addr': expected hex string, got 'x' (stoul)"},
        {"cone type offset", cone("object_type_offset", "65536"),
         "@: [widescreen.cull.aspect_cone] object_type_offset must be in [0, 65535]"},
        {"cone register 32", cone("z_reg", "32"), "@: [widescreen.cull.aspect_cone] register indices must be in [0, 31]"},
        {"cone hysteresis 257", cone("hysteresis_pixels", "257"),
         "@: [widescreen.cull.aspect_cone] hysteresis_pixels and queue_reserve must be in [0, 256]"},
        {"cone reserve -1", cone("queue_reserve", "-1"),
         "@: [widescreen.cull.aspect_cone] hysteresis_pixels and queue_reserve must be in [0, 256]"},
        {"cone odd forward address", cone("forward_addr", "\"0x800B0001\""),
         "@: [widescreen.cull.aspect_cone] forward_addr must be halfword-aligned"},
        {"cone offsets 0, 0, 4", cone("forward_offsets", "[0, 0, 4]"),
         "@: [widescreen.cull.aspect_cone] forward_offsets must be a permutation of [0, 2, 4] for X, Z, Y (Y is world "
         "vertical)"},
        {"cone two offsets", cone("forward_offsets", "[0, 2]"),
         "@: [widescreen.cull.aspect_cone] forward_offsets must contain exactly three values"},
        {"cone negative offset", cone("forward_offsets", "[-2, 2, 4]"),
         "@: [widescreen.cull.aspect_cone] forward_offsets values must be non-negative"},
        {"cone two count addresses", cone("queue_count_addrs", "[\"0\", \"2\"]"),
         "@: [widescreen.cull.aspect_cone] queue_count_addrs must contain exactly three values"},
        {"cone odd count address", cone("queue_count_addrs", "[\"0\", \"2\", \"5\"]"),
         "@: [widescreen.cull.aspect_cone] queue_count_addrs values must be halfword-aligned"},
        {"cone capacity 0", cone("queue_capacities", "[8, 0, 8]"),
         "@: [widescreen.cull.aspect_cone] queue_capacities values must be in [1, 32767]"},
        {"cone capacity 32768", cone("queue_capacities", "[8, 8, 32768]"),
         "@: [widescreen.cull.aspect_cone] queue_capacities values must be in [1, 32767]"},
        {"cone reserve equal to a capacity",
         ConeKeys{}.set("queue_reserve", "16").set("queue_capacities", "[17, 16, 20]").text(good_site),
         "@: [widescreen.cull.aspect_cone] queue_reserve must be smaller than every queue capacity"},
        {"cone masks 1, 2, 3", cone("queue_type_masks", "[\"1\", \"2\", \"3\"]"),
         "@: [widescreen.cull.aspect_cone] queue_type_masks must not overlap"},
        {"cone masks 3, 1, 4", cone("queue_type_masks", "[\"3\", \"1\", \"4\"]"),
         "@: [widescreen.cull.aspect_cone] queue_type_masks must not overlap"},
        {"cone without sites", ConeKeys{}.text(""),
         "@: [widescreen.cull.aspect_cone] requires at least one [[...sites]] entry"},
        {"cone with empty sites", ConeKeys{}.set("sites", "[]").text(""),
         "@: [widescreen.cull.aspect_cone] requires at least one [[...sites]] entry"},
        {"cone SLTIU site", ConeKeys{}.text(site("0x80080000", w("sltiu_300"))),
         "@: [[widescreen.cull.aspect_cone.sites]] expected must be signed SLTI or SLT"},
        {"cone SLT site without threshold", ConeKeys{}.text(site("0x80080000", w("slt"))),
         "@: [[widescreen.cull.aspect_cone.sites]] cosine_threshold must be in [1, 1023] (and is required for SLT)"},
        {"cone SLTI 0 without threshold", ConeKeys{}.text(site("0x80080000", w("slti_0"))),
         "@: [[widescreen.cull.aspect_cone.sites]] cosine_threshold must be in [1, 1023] (and is required for SLT)"},
        {"cone threshold 1024", ConeKeys{}.text(site("0x80080000", w("slti_300"), "cosine_threshold = 1024")),
         "@: [[widescreen.cull.aspect_cone.sites]] cosine_threshold must be in [1, 1023] (and is required for SLT)"},
        {"cone site register", ConeKeys{}.text(site("0x80080000", w("slti_300"), "x_reg = 40")),
         "@: [[widescreen.cull.aspect_cone.sites]] x_reg must be in [0, 31]"},
        {"cone site unaligned", ConeKeys{}.text(site("0x80080002", w("slti_300"))),
         "@: aspect-cone address 0x80080002 is not instruction-aligned"},
        {"cone site duplicate", ConeKeys{}.text(good_site + site("0x00080000", w("slt"), "cosine_threshold = 5")),
         "@: duplicate aspect-cone address 0x00080000"},
    };
    // Each case writes the file anew. The loop goes on after a mismatch and prints the case's
    // name, so one run lists each message that differs.
    for (const BadTables &c : cases) EXPECT_EQ(load_error(c.text), with_path(c.message)) << c.what;
}

// Checks each limit from both sides: the full number loads and one more is refused. A second
// question is the order of the checks, answered by making the surplus entry faulty.
TEST_F(WidescreenTables, SiteCountLimits) {
    // Entries differ by address alone, and the last one gets its own instruction word. With 256
    // entries that last word is another valid one, so the full list also mixes BNE and BLTZ.
    auto masked_list = [&](int count, u32 last_expected) {
        std::string text = "[widescreen.cull]\n";
        // Steps of 4 keep the addresses aligned and distinct; 256 entries run from 0x80070000 to
        // 0x800703FC. A repeated address would be refused as a duplicate before the limit is
        // reached.
        for (int i = 0; i < count; ++i)
            text += table_entry("widescreen.cull.masked_reject",
                                {{"address", fmt::format("\"0x{:08X}\"", 0x80070000u + 4u * i)},
                                 {"expected", hex(i + 1 == count ? last_expected : w("bne_zero"))},
                                 {"reject_mask", "\"1\""}});
        return text;
    };
    // The same scheme for packed_x, without a special last entry.
    auto packed_list = [&](int count) {
        std::string text = "[widescreen.cull]\n";
        for (int i = 0; i < count; ++i)
            text += table_entry(
                "widescreen.cull.packed_x",
                {{"address", fmt::format("\"0x{:08X}\"", 0x80070000u + 4u * i)}, {"expected", hex("sltu")}});
        return text;
    };
    // Needs four addresses for each entry, three ANDs and a consumer, since an address may belong
    // to one sxy entry only.
    auto sxy_list = [&](int count, bool last_bad) {
        std::string text = "[widescreen.cull]\n";
        for (int i = 0; i < count; ++i) {
            Sxy s;
            // 0x10 bytes is exactly four instructions, so neighbouring entries touch without
            // overlapping. Entry 1 uses 0x80020010 to 0x8002001C.
            const u32 base = 0x80020000u + 0x10u * i;
            s.addresses = {base, base + 4, base + 8};
            s.consumer_address = base + 12;
            // Just the last entry gets a branch that is neither BEQ nor BNE, so the entries before
            // it are accepted and counted.
            if (last_bad && i + 1 == count) s.consumer = "bgtz_fold";
            text += sxy_entry(s, w);
        }
        return text;
    };
    // The full number must load. These three lines would catch a limit that is one too low, the
    // cases below one that is one too high.
    EXPECT_EQ(load(masked_list(256, w("bltz"))).cull_masked_reject.size(), 256u);
    EXPECT_EQ(load(packed_list(256)).cull_packed_x.size(), 256u);
    EXPECT_EQ(load(sxy_list(64, false)).cull_sxy.size(), 64u);
    // Where the surplus entry is also faulty, the message is about the fault: an entry is checked
    // first and counted afterwards. The masked_reject and packed_x messages carry no path, so
    // with_path leaves them as they are.
    const struct {
        const char *what;
        std::string text;
        std::string message;
    } cases[] = {
        {"257th masked_reject", masked_list(257, w("bltz")), "masked_reject supports at most 256 sites"},
        {"257th masked_reject checks its shape first", masked_list(257, w("beq_zero")),
         "masked_reject needs aligned BNE reg,zero or BLTZ reg and nonzero reject_mask"},
        {"257th packed_x", packed_list(257), "packed_x supports at most 256 sites"},
        {"65th sxy", sxy_list(65, false), "@: [[widescreen.cull.sxy]] supports at most 64 sites"},
        {"65th sxy checks itself first", sxy_list(65, true),
         fmt::format("@: [[widescreen.cull.sxy]] consumer_expected 0x{:08X} must be beq/bne of the fold register 2 "
                     "against $zero",
                     w("bgtz_fold"))},
    };
    for (const auto &c : cases) EXPECT_EQ(load_error(c.text), with_path(c.message)) << c.what;
}

// These faults are not worded by the loader. The TOML library's exceptions must come through with
// their types, so that a caller can tell a wrong kind of value from an absent key.
TEST_F(WidescreenTables, LibraryErrorsForWrongTypesAndMissingKeys) {
    const struct {
        const char *what;
        std::string text;
        bool type_error;  // else a missing key
    } cases[] = {
        {"[widescreen] not a table", "widescreen = 1", true},
        {"anchor as a number", "[widescreen]\nauto_ui_anchor = 3", true},
        {"native_wide as a string", "[widescreen]\nnative_wide = \"yes\"", true},
        {"edge scale as a float", "[widescreen]\nnw_textured_edge_scale = 1.5", true},
        {"bound without expected", "[[widescreen.signed_x_bound]]\naddress = \"0x80040000\"", false},
        {"cull not a table", "[widescreen]\ncull = []", true},
        {"cull list as a string", "[widescreen.cull]\nbias_sites = \"0x80010000\"", true},
        {"keep without result", "[[widescreen.cull.keep]]\naddress = \"0\"\nexpected = \"0x28620000\"", false},
        {"sxy without kind", "[[widescreen.cull.sxy]]\nvertex_regs = [1, 2, 3]", false},
        {"sxy regs as strings", "[[widescreen.cull.sxy]]\nkind = \"tri\"\nvertex_regs = [\"1\"]", true},
        {"cone without y_reg", ConeKeys{}.set("y_reg", "").text(""), false},
        {"cone register as a string", ConeKeys{}.set("x_reg", "\"5\"").text(""), true},
        {"cone without capacities", ConeKeys{}.set("queue_capacities", "").text(""), false},
    };
    // The tables go first so that a top-level key stays top-level.
    for (const auto &c : cases) {
        // Reversed order compared with load, which puts BASE first. The newline ends the last key
        // of the case before the [game] header.
        write_file(config, c.text + "\n" + BASE);
        // Written as try and catch and not with EXPECT_THROW, because the expected type changes
        // from case to case.
        try {
            VexilCastV4::load_game_config(config);
            // A load that returns normally is a failure too; without this line such a case would
            // pass unnoticed.
            ADD_FAILURE() << c.what << ": loaded";
        } catch (const toml::type_error &) {
            // Runs when the library found a value of the wrong kind, and fails if the case
            // expected an absent key.
            EXPECT_TRUE(c.type_error) << c.what;
        } catch (const std::out_of_range &) {
            EXPECT_FALSE(c.type_error) << c.what;
        }
    }
}

}  // namespace widescreen_tables_test

namespace widescreen_tables_test {

// The address and size defaults of [widescreen.bg2d] apply whether the table is absent or written
// in part, while the site keys stay 0 until they are written.
TEST_F(WidescreenTables, Bg2dDefaultsFillWhatIsNotWritten) {
    // The last text writes a single key, which shows that one written key does not turn the
    // defaults of the others off.
    for (const char *text : {"", "[widescreen]", "[widescreen.bg2d]\ncount_site = \"0x80050000\""}) {
        const GameConfig cfg = load(text);
        const std::string what = text;
        // The expected value is derived from the text itself: 0x80050000 if count_site is written
        // in it, else 0.
        EXPECT_EQ(cfg.bg2d_count_site, what.find("count_site") != std::string::npos ? 0x80050000u : 0u) << what;
        // OR of the seven remaining keys without a default; a single one that is set makes the
        // result differ from zero.
        EXPECT_EQ(cfg.bg2d_startcol_site | cfg.bg2d_startx_site | cfg.bg2d_stream_left_site |
                      cfg.bg2d_stream_right_site | cfg.bg2d_bufbase_site | cfg.bg2d_cap_site | cfg.bg2d_init_func,
                  0u)
            << what;
        EXPECT_EQ(cfg.bg2d_layer_base, 0x800971F8u) << what;
        EXPECT_EQ(cfg.bg2d_ring_base, 0x800A21B8u) << what;
        EXPECT_EQ(cfg.bg2d_map_size_addr, 0x800CD338u) << what;
        EXPECT_EQ(cfg.bg2d_layer_stride_addr, 0x8008EC10u) << what;
        // 64 is a power of two, as the check on ring_cols demands of a written value.
        EXPECT_EQ(cfg.bg2d_ring_cols, 64u) << what;
        EXPECT_EQ(cfg.bg2d_layer_count, 3u) << what;
        EXPECT_EQ(cfg.bg2d_layer_struct_stride, 84u) << what;
        EXPECT_EQ(cfg.bg2d_packet_cap, 1000u) << what;
    }
}

// Writes each key of three tables with a value unlike its default, so that a value stored in the
// wrong field cannot stay hidden.
TEST_F(WidescreenTables, Bg2dBackdropAndDomeAreStoredAsWritten) {
    // The site keys are the small numbers 1 to 7, which are mostly unaligned; the loader stores
    // them without an address check. ring_cols is 128 because it must be a power of two, and
    // packet_cap is 2^32 - 1, the largest value that passes.
    const GameConfig cfg = load(
        "[widescreen.bg2d]\ncount_site = \"1\"\nstartcol_site = \"2\"\nstartx_site = \"3\"\nstream_left_site = \"4\"\n"
        "stream_right_site = \"5\"\nbufbase_site = \"6\"\ncap_site = \"7\"\nlayer_base = \"0x80100000\"\n"
        "ring_base = \"0x80110000\"\nmap_size_addr = \"0x80120000\"\nlayer_stride_addr = \"0x80130000\"\n"
        "ring_cols = 128\nlayer_count = 5\nlayer_struct_stride = 96\npacket_cap = 4294967295\ninit_func = \"0x80140000\"\n"
        "[widescreen.backdrop]\nx_sites = [\"0x80060000\", \"0x80060000\"]\nunsquash_funcs = [\"0x80061000\"]\n"
        "[widescreen.dome]\ncall_sites = [\"0x80062000\", \"0x00062004\"]");
    // The seven fields are compared as one list, so two fields that were swapped show up directly
    // as two numbers in the wrong order.
    EXPECT_EQ((std::vector<u32>{cfg.bg2d_count_site, cfg.bg2d_startcol_site, cfg.bg2d_startx_site,
                                cfg.bg2d_stream_left_site, cfg.bg2d_stream_right_site, cfg.bg2d_bufbase_site,
                                cfg.bg2d_cap_site}),
              (std::vector<u32>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ((std::vector<u32>{cfg.bg2d_layer_base, cfg.bg2d_ring_base, cfg.bg2d_map_size_addr,
                                cfg.bg2d_layer_stride_addr, cfg.bg2d_init_func}),
              (std::vector<u32>{0x80100000u, 0x80110000u, 0x80120000u, 0x80130000u, 0x80140000u}));
    EXPECT_EQ((std::vector<u32>{cfg.bg2d_ring_cols, cfg.bg2d_layer_count, cfg.bg2d_layer_struct_stride,
                                cfg.bg2d_packet_cap}),
              (std::vector<u32>{128, 5, 96, 0xFFFFFFFFu}));
    // The same address twice stays twice; this list is not searched for duplicates.
    EXPECT_EQ(cfg.backdrop_x_sites, (std::vector<u32>{0x80060000u, 0x80060000u}));
    EXPECT_EQ(cfg.backdrop_unsquash_funcs, std::vector<u32>{0x80061000u});
    // One address per segment view, kept as written and not brought to a common form.
    EXPECT_EQ(cfg.dome_call_sites, (std::vector<u32>{0x80062000u, 0x00062004u}));
}

// The messages of these tables give the full key but no path, in contrast to most of those above.
TEST_F(WidescreenTables, Bg2dBadValuesGiveTheirMessage) {
    // The pattern is a run-time string, so fmt::runtime has to wrap it at each use; fmt otherwise
    // wants to check the format at compile time.
    const std::string positive = "widescreen.bg2d.{} must be a positive 32-bit integer";
    // 48 is 32 + 16 and so no power of two. 4294967296 is 2^32: cut to 32 bits it would be 0, and
    // it is refused as out of range. The case with packet_cap = 0 holds two faults and must report
    // the later key, because the sizes are all read before ring_cols is tested.
    const struct {
        const char *text;
        std::string message;
    } cases[] = {
        {"ring_cols = 48", "widescreen.bg2d.ring_cols must be a power of two"},
        {"ring_cols = 0", fmt::format(fmt::runtime(positive), "ring_cols")},
        {"ring_cols = -64", fmt::format(fmt::runtime(positive), "ring_cols")},
        {"ring_cols = 4294967296", fmt::format(fmt::runtime(positive), "ring_cols")},
        // The power-of-two test waits for packet_cap.
        {"ring_cols = 48\npacket_cap = 0", fmt::format(fmt::runtime(positive), "packet_cap")},
        {"layer_count = 0", fmt::format(fmt::runtime(positive), "layer_count")},
        {"layer_struct_stride = -1", fmt::format(fmt::runtime(positive), "layer_struct_stride")},
        {"init_func = \"0xZZ\"",
         "config field 'widescreen.bg2d.init_func': expected hex string, got '0xZZ' (trailing text)"},
    };
    // Compared without with_path, since no "@" appears in the expected texts.
    for (const auto &c : cases) EXPECT_EQ(load_error(std::string("[widescreen.bg2d]\n") + c.text), c.message) << c.text;
    EXPECT_EQ(load_error("[widescreen.dome]\ncall_sites = [\"x\"]"),
              "config field 'widescreen.dome.call_sites': expected hex string, got 'x' (stoul)");
}

// reg and max are passed as text so that a case can write numbers that do not fit the field, such
// as 2147483648 for max. The expected word is a number, which allows altered bits.
std::string clamp(u32 address, u32 expected, const std::string &reg, const std::string &max) {
    return table_entry("draw_distance.clamp", {{"address", fmt::format("\"0x{:08X}\"", address)},
                                                {"expected", fmt::format("\"0x{:08X}\"", expected)},
                                                {"reg", reg},
                                                {"max", max}});
}

// group and values are raw TOML as well, which leaves room for a group of -1, an empty list or a
// float.
std::string imm_site(u32 address, u32 expected, const std::string &group, const std::string &values) {
    return table_entry("mod_immediate.sites", {{"address", fmt::format("\"0x{:08X}\"", address)},
                                                {"expected", fmt::format("\"0x{:08X}\"", expected)},
                                                {"group", group},
                                                {"values", values}});
}

// Tests the records of [[draw_distance.clamp]]: the instruction must be an ALU operation that
// reads the named register, and max must fit a signed 32-bit value.
TEST_F(WidescreenTables, DrawDistanceClampsAreCheckedAndStored) {
    const u32 at = 0x80050000u;
    // max takes both ends of the signed range. The registers name sources in different places: $9
    // in the addiu, the shifted $2 in the sll, $2 as the shift amount in the sllv and $5 in the
    // nor.
    const GameConfig cfg =
        load(clamp(at, w("addiu_rs"), "9", "-2147483648") + clamp(0x00050004u, w("sll"), "2", "2147483647") +
             clamp(at + 8, w("sllv"), "2", "100") + clamp(at + 12, w("nor"), "5", "0"));
    using Site = VexilCastV4::DrawDistanceClampSite;
    // The second address keeps its KUSEG spelling, although its physical form is what the
    // duplicate check compares.
    EXPECT_EQ(cfg.draw_distance_clamps,
              (std::vector<Site>{{at, w("addiu_rs"), 9, INT32_MIN},
                                 {0x00050004u, w("sll"), 2, INT32_MAX},
                                 {at + 8, w("sllv"), 2, 100},
                                 {at + 12, w("nor"), 5, 0}}));

    // Builds the one message shared by the refused instructions. It assumes that the case sits at
    // the address held in at.
    const auto alu = [&](u32 expected, int reg) {
        return fmt::format("@: draw-distance clamp at 0x{:08X}: expected 0x{:08X} must be an ALU instruction that "
                           "reads reg {}",
                           at, expected, reg);
    };
    // An SLL whose rs field (ignored by the shift) names the register does not read it.
    const u32 sll_rs_only = (w("sll") & ~(31u << 21)) | (7u << 21);
    // 2147483648 is one more than the largest signed 32-bit value. The lui case names the register
    // that the instruction writes, which is not enough. The load, mult and jr do read the register
    // named, but they are not accepted as ALU operations.
    const struct {
        const char *what;
        std::string text;
        std::string message;
    } cases[] = {
        {"reg 0", clamp(at, w("addiu_rs"), "0", "1"), fmt::format("@: draw-distance clamp at 0x{:08X}: reg must be 1..31", at)},
        {"reg 32", clamp(at, w("addiu_rs"), "32", "1"), fmt::format("@: draw-distance clamp at 0x{:08X}: reg must be 1..31", at)},
        {"max 2^31", clamp(at, w("addiu_rs"), "9", "2147483648"),
         fmt::format("@: draw-distance clamp at 0x{:08X}: max is not a signed 32-bit value", at)},
        {"lui", clamp(at, w("lui_edge"), "8", "1"), alu(w("lui_edge"), 8)},
        {"load", clamp(at, w("lw"), "3", "1"), alu(w("lw"), 3)},
        {"mult", clamp(at, w("mult"), "2", "1"), alu(w("mult"), 2)},
        {"jr", clamp(at, w("jr"), "2", "1"), alu(w("jr"), 2)},
        {"sll reading only rs", clamp(at, sll_rs_only, "7", "1"), alu(sll_rs_only, 7)},
        {"unaligned repeat", clamp(at, w("addiu_rs"), "9", "1") + clamp(0x00050002u, w("addiu_rs"), "9", "1"),
         "@: draw-distance clamp address 0x00050002 is not instruction-aligned"},
        {"same site through another segment", clamp(at, w("addiu_rs"), "9", "1") + clamp(0xA0050000u, w("addiu_rs"), "9", "1"),
         "@: duplicate draw-distance clamp address 0xA0050000"},
        {"bad hex", "[[draw_distance.clamp]]\naddress = \"0x8005000G\"\nexpected = \"0\"\nreg = 1\nmax = 1",
         "config field 'draw_distance.clamp.address': expected hex string, got '0x8005000G' (trailing text)"},
    };
    for (const auto &c : cases) EXPECT_EQ(load_error(c.text), with_path(c.message)) << c.what;
}

// Asks the decision function directly, without a file, so that registers can be tried which the
// loader would refuse earlier, such as 0 and 32.
TEST_F(WidescreenTables, ClampReadsFollowTheOperandFields) {
    // "addu $8, $9, $10" shows the rule: $10 is a source and counts, $8 is the destination and
    // does not. For the sllv both the shifted register and the shift amount count. Register 0 and
    // register 32 give false whatever the instruction.
    const struct {
        const char *name;
        u32 reg;
        bool reads;
    } cases[] = {
        {"addiu_rs", 9, true}, {"addiu_rs", 8, false}, {"sll", 2, true},  {"sll", 4, false},
        {"sllv", 5, true},     {"sllv", 2, true},      {"nor", 5, true},  {"addu", 10, true},
        {"addu", 8, false},    {"lw", 3, false},       {"mult", 2, false}, {"jr", 2, false},
        {"lui_edge", 8, false}, {"addiu_rs", 0, false}, {"addiu_rs", 32, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(VexilCastV4::draw_distance_clamp_reads(w(c.name), c.reg), c.reads) << c.name << " reg " << c.reg;
}

// Tests the records of [[mod_immediate.sites]]: the kind of instruction, the group, the number and
// size of the values, and the address.
TEST_F(WidescreenTables, ImmediateSitesAreCheckedAndStored) {
    const u32 at = 0x80050000u;
    // The accepted ends of each range. Values 65535 and -1 are two spellings of the same 16 bits.
    // 0x807FFFFC is the last word below 8 MiB and 0xA0000000 the first word of RAM through KSEG1.
    // Groups are 0 to 63, and 15 values is the most. The second entry names the same physical word
    // as the first but expects another instruction, so it is not a duplicate.
    const GameConfig cfg = load(imm_site(at, w("addiu_from_reg"), "63", "[65535, -1, 7]") +
                                imm_site(0x00050000u, w("sw"), "0", "[1]") +
                                imm_site(0x807FFFFCu, w("lui_edge"), "1", "[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15]") +
                                imm_site(0xA0000000u, w("lw"), "2", "[0]"));
    // The following lines index the vector, so a wrong count has to stop the test here.
    ASSERT_EQ(cfg.mod_immediate_sites.size(), 4u);
    // Both 65535 and -1 are stored as 0xFFFF.
    EXPECT_EQ(cfg.mod_immediate_sites[0],
              (VexilCastV4::ModImmediateSite{at, w("addiu_from_reg"), 63, {0xFFFF, 0xFFFF, 7}}));
    // The KUSEG spelling is kept, so the stored address is not the physical form used for
    // comparing.
    EXPECT_EQ(cfg.mod_immediate_sites[1].address, 0x00050000u);
    EXPECT_EQ(cfg.mod_immediate_sites[2].values.size(), 15u);

    // The part of the message after the address is a fixed text here; the two range errors name
    // the value and are written out in full.
    const auto reason = [&](u32 address, const char *why) {
        return fmt::format("@: mod_immediate site 0x{:08X}: {}", address, why);
    };
    // Replaces the top six bits, the opcode, and keeps the rest of the store. Opcode 39 lies
    // between those of LB (32) and SW (43) but must still be refused, so testing just the two ends
    // of that range would not do.
    const u32 op39 = (w("sw") & 0x03FFFFFFu) | (39u << 26);
    const char *not_itype = "expected is not an I-type ALU/load/store instruction (ADDI..LUI or LB..SW)";
    // 65536 and -32769 are each one step outside what 16 bits can hold, counting both the unsigned
    // and the signed reading. 0x80800000 is 8 MiB into KSEG0, the first address past the RAM
    // range. In the duplicate case segment, group and values differ, but the physical address and
    // the instruction are the same, and that decides.
    const struct {
        const char *what;
        std::string text;
        std::string message;
    } cases[] = {
        {"65536", imm_site(at, w("sw"), "0", "[65536]"),
         fmt::format("@: mod_immediate site 0x{:08X}: value 65536 does not fit 16 bits", at)},
        {"-32769", imm_site(at, w("sw"), "0", "[-32769]"),
         fmt::format("@: mod_immediate site 0x{:08X}: value -32769 does not fit 16 bits", at)},
        {"opcode 39", imm_site(at, op39, "0", "[1]"), reason(at, not_itype)},
        {"j", imm_site(at, w("j"), "0", "[1]"), reason(at, not_itype)},
        {"group 64", imm_site(at, w("sw"), "64", "[1]"), reason(at, "group must be 0..63")},
        {"group -1", imm_site(at, w("sw"), "-1", "[1]"), reason(at, "group must be 0..63")},
        {"16 values", imm_site(at, w("sw"), "0", "[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16]"),
         reason(at, "at most 15 values")},
        {"no values", imm_site(at, w("sw"), "0", "[]"), reason(at, "values must list at least one immediate")},
        {"unaligned", imm_site(at + 2, w("sw"), "0", "[1]"), reason(at + 2, "address is not instruction-aligned")},
        {"scratchpad", imm_site(0x1F800000u, w("sw"), "0", "[1]"), reason(0x1F800000u, "address is not main RAM")},
        {"kseg2", imm_site(0xC0000000u, w("sw"), "0", "[1]"), reason(0xC0000000u, "address is not main RAM")},
        {"8 MiB in kseg0", imm_site(0x80800000u, w("sw"), "0", "[1]"), reason(0x80800000u, "address is not main RAM")},
        {"same site twice", imm_site(at, w("sw"), "0", "[1]") + imm_site(0x00050000u, w("sw"), "1", "[2]"),
         fmt::format("@: duplicate mod_immediate site 0x{:08X}", 0x00050000u)},
    };
    // Unlike the two size messages, which name the value, these name the address as it was
    // written, so the duplicate case expects 0x00050000 and not the 0x80050000 of the entry before
    // it.
    for (const auto &c : cases) EXPECT_EQ(load_error(c.text), with_path(c.message)) << c.what;

    // One address, two instructions: both kept.
    EXPECT_EQ(load(imm_site(at, w("sw"), "0", "[1]") + imm_site(at, w("lw"), "0", "[2]")).mod_immediate_sites.size(),
              2u);
    // A float value is the TOML library's type error.
    write_file(config, BASE + imm_site(at, w("sw"), "0", "[1.5]"));
    // The file was written by hand above because the exception type is of interest here, which
    // load_error would turn into text.
    EXPECT_THROW(VexilCastV4::load_game_config(config), toml::type_error);
}

// Both arrays are optional. A header for the parent table alone must not make the loader ask for
// the array below it.
TEST_F(WidescreenTables, SiteArraysMayBeAbsent) {
    // The first text leaves out both tables and the last has both, so neither depends on the other
    // being there.
    for (const char *text : {"", "[draw_distance]", "[mod_immediate]", "[draw_distance]\n[mod_immediate]"}) {
        const GameConfig cfg = load(text);
        EXPECT_TRUE(cfg.draw_distance_clamps.empty()) << text;
        EXPECT_TRUE(cfg.mod_immediate_sites.empty()) << text;
    }
}

}  // namespace widescreen_tables_test
