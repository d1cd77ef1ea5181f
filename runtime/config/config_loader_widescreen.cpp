// [widescreen] and [widescreen.cull]: the guest-code sites the widescreen
// layer widens. Each instruction site carries the word expected there, and
// its shape is proven here so that a wrong address fails at load time rather
// than patching the wrong instruction.
#include <algorithm>
#include <set>

#include "config_loader_internal.h"

namespace VexilCastV4::config_detail::widescreen_reader {

namespace {

constexpr word SEGMENT_MASK = 0x1FFFFFFFu;  // one physical site under every segment view
// Cap for masked_reject and for packed_x, counted separately. Their error messages spell the
// number out, so change both together.
constexpr std::size_t MAX_BRANCH_SITES = 256;
// The message in read_sxy repeats this number as text too.
constexpr std::size_t MAX_SXY_SITES = 64;

// MIPS primary opcodes, bits 26 to 31. SPECIAL is refined by the funct field and REGIMM by rt, so
// neither of those two names a single instruction.
constexpr word OP_SPECIAL = 0, OP_REGIMM = 1, OP_BEQ = 4, OP_BNE = 5, OP_ADDI = 8, OP_ADDIU = 9, OP_SLTI = 10,
               OP_SLTIU = 11, OP_ORI = 13, OP_LUI = 15;
constexpr word FUNCT_AND = 0x24, FUNCT_SLT = 0x2A, FUNCT_SLTU = 0x2B;

// The helpers below only cut out bit fields. Whether a field means anything depends on the opcode,
// so callers test the opcode as well.
constexpr word opcode(word insn) { return insn >> 26; }
constexpr word rs(word insn) { return (insn >> 21) & 31; }
constexpr word rt(word insn) { return (insn >> 16) & 31; }
constexpr word rd(word insn) { return (insn >> 11) & 31; }
constexpr word funct(word insn) { return insn & 63; }
// The raw field without sign extension: an encoded -1 reads as 65535, which is why upper limits on
// it also shut out negative immediates.
constexpr word immediate(word insn) { return insn & 0xFFFF; }
// SPECIAL with shamt 0 and the given funct.
constexpr bool is_special_op(word insn, word fn) { return opcode(insn) == OP_SPECIAL && (insn & 0x7FF) == fn; }
// SPECIAL with the given funct, shamt ignored.
constexpr bool has_funct(word insn, word fn) { return opcode(insn) == OP_SPECIAL && funct(insn) == fn; }
constexpr bool aligned(word address) { return (address & 3) == 0; }

// Each record array keeps its own set; false when the site was already listed.
bool add_site(std::set<word> &seen, word address) { return seen.insert(address & SEGMENT_MASK).second; }

// The aligned-and-new test of the angle and aspect-cone sites; `kind` names them.
void check_new_aligned_site(const LoadContext &ctx, std::set<word> &seen, word address, const char *kind) {
    if (!aligned(address)) fail("{}: {} address 0x{:08X} is not instruction-aligned", ctx.path_text, kind, address);
    if (!add_site(seen, address)) fail("{}: duplicate {} address 0x{:08X}", ctx.path_text, kind, address);
}

// The key is required: toml::find throws when it is missing or not a string. `field` is the dotted
// name passed on to parse_hex.
word hex_key(const toml::value &table, const std::string &key, const std::string &field) {
    return parse_hex(toml::find<std::string>(table, key), field);
}

// An absent key and a written zero both give 0. Callers that must tell them apart ask has_key
// themselves, as read_main_keys does for its paired keys.
word optional_hex(const toml::value &table, const std::string &key, const std::string &field) {
    return has_key(table, key) ? hex_key(table, key, field) : 0;
}

// Both ends are included. It takes the 64-bit TOML integer so that it can run before narrowing:
// 4294967396 cast to 32 bits first would look like 100.
bool in_range(toml::integer value, toml::integer low, toml::integer high) { return value >= low && value <= high; }

// Optional keys that a value of another TOML type leaves at their default.
toml::integer lenient_integer(const toml::value &table, const std::string &key, toml::integer fallback) {
    // The TOML type is tested before conversion because as_integer throws on any other type.
    if (!has_key(table, key)) return fallback;
    const toml::value &value = toml::find(table, key);
    return value.is_integer() ? value.as_integer() : fallback;
}

bool lenient_bool(const toml::value &table, const std::string &key, bool fallback) {
    if (!has_key(table, key)) return fallback;
    const toml::value &value = toml::find(table, key);
    return value.is_boolean() ? value.as_boolean() : fallback;
}

// Lets the readers loop over an optional array without a test of their own, since an absent key
// gives zero rounds. The empty array is static because a reference to it is returned.
const toml::array &table_array(const toml::value &table, const std::string &key) {
    static const toml::array none;
    return has_key(table, key) ? toml::find<toml::array>(table, key) : none;
}

// Accepts two shapes: any LUI, or an ADDIU/ORI that loads a constant. 0x24020140 is ADDIU with rs
// 0, rt 2 and immediate 320, so it passes all four tests below.
void read_signed_x_bound(const LoadContext &ctx, const toml::value &ws, GameConfig &cfg) {
    std::set<word> seen;
    for (const toml::value &entry : table_array(ws, "signed_x_bound")) {
        WidescreenSignedBoundSite site;
        site.address = hex_key(entry, "address", "widescreen.signed_x_bound.address");
        site.expected = hex_key(entry, "expected", "widescreen.signed_x_bound.expected");
        const word op = opcode(site.expected);
        // LUI passes on its opcode alone; the register and immediate tests apply only to the
        // single-instruction load.
        if (op != OP_LUI) {
            if (op != OP_ADDIU && op != OP_ORI)
                fail("{}: [[widescreen.signed_x_bound]] expected must be LUI or ADDIU/ORI", ctx.path_text);
            // With rs as $zero the instruction yields its immediate as a plain constant. With
            // another rs the result would depend on a run-time register.
            if (rs(site.expected) != 0)
                fail("{}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must use rs=$zero", ctx.path_text);
            // A write to $zero is discarded, so such an instruction could not supply a bound.
            if (rt(site.expected) == 0)
                fail("{}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must not write $zero", ctx.path_text);
            if (immediate(site.expected) == 0)
                fail("{}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must have a non-zero signed screen edge",
                     ctx.path_text);
        }
        if (!add_site(seen, site.address))
            fail("{}: duplicate [[widescreen.signed_x_bound]] address 0x{:08X}", ctx.path_text, site.address);
        cfg.widescreen_signed_x_bound.push_back(site);
    }
}

// Reads the keys directly under [widescreen], then the signed_x_bound array. Switches default to
// false when absent, except native_wide and offer, which default to true.
void read_main_keys(const LoadContext &ctx, const toml::value &ws, GameConfig &cfg) {
    cfg.widescreen_sprite_tag_funcs = read_hex_list(ws, "sprite_tag_funcs", "widescreen.sprite_tag_funcs");
    const bool has_anchor = has_key(ws, "sprite_anchor_addr");
    cfg.widescreen_sprite_anchor_addr = optional_hex(ws, "sprite_anchor_addr", "widescreen.sprite_anchor_addr");
    // An address of 0 counts as not set. The rule goes one way only: an anchor address without any
    // tag functions is accepted.
    if (!cfg.widescreen_sprite_tag_funcs.empty() && (!has_anchor || cfg.widescreen_sprite_anchor_addr == 0))
        fail("{}: [widescreen] sprite_tag_funcs requires sprite_anchor_addr", ctx.path_text);
    cfg.widescreen_hud_sprt_squash = find_or_default<bool>(ws, "hud_sprt_squash", false);
    cfg.widescreen_auto_ui_squash = find_or_default<bool>(ws, "auto_ui_squash", false);
    const std::string anchor = find_or_default<std::string>(ws, "auto_ui_anchor", "edges");
    // The word is checked before it shrinks to a flag; otherwise a misspelling would quietly
    // behave like "edges".
    if (anchor != "edges" && anchor != "in_place")
        fail("{}: [widescreen] auto_ui_anchor must be \"edges\" or \"in_place\", got \"{}\"", ctx.path_text, anchor);
    cfg.widescreen_auto_ui_in_place = anchor == "in_place";
    const std::string size = find_or_default<std::string>(ws, "auto_ui_size", "original");
    // Same pattern as the anchor: only the two known words reach the comparison that sets the
    // flag.
    if (size != "original" && size != "proportional")
        fail("{}: [widescreen] auto_ui_size must be \"original\" or \"proportional\", got \"{}\"", ctx.path_text, size);
    cfg.widescreen_auto_ui_proportional = size == "proportional";
    cfg.widescreen_full_2d = find_or_default<bool>(ws, "full_2d", false);
    cfg.widescreen_gte_game_mode = find_or_default<bool>(ws, "gte_game_mode", false);
    cfg.widescreen_precise_nclip = find_or_default<bool>(ws, "precise_nclip", false);

    const bool has_state_values = has_key(ws, "gameplay_state_values");
    // Comparing the two presence flags catches either key standing alone. Both present or both
    // absent goes through.
    if (has_key(ws, "gameplay_state_addr") != has_state_values)
        fail("{}: [widescreen] gameplay_state_addr and gameplay_state_values must be set together", ctx.path_text);
    cfg.widescreen_gameplay_state_addr = optional_hex(ws, "gameplay_state_addr", "widescreen.gameplay_state_addr");
    cfg.widescreen_gameplay_state_values =
        read_hex_list(ws, "gameplay_state_values", "widescreen.gameplay_state_values");
    // Only a list that was written but holds nothing is refused. With neither key present this
    // test is skipped.
    if (has_state_values && cfg.widescreen_gameplay_state_values.empty())
        fail("{}: [widescreen] gameplay_state_values must not be empty", ctx.path_text);

    cfg.widescreen_native_wide = find_or_default<bool>(ws, "native_wide", true);
    cfg.widescreen_nw_hud_corners = find_or_default<bool>(ws, "nw_hud_corners", false);
    const bool has_packet_hi = has_key(ws, "nw_left_hud_packet_hi");
    // The bounds only make sense as a pair, because a lone one would be compared with the 0 that
    // stands for the absent key.
    if (has_key(ws, "nw_left_hud_packet_lo") != has_packet_hi)
        fail("{}: [widescreen] nw_left_hud_packet_lo and nw_left_hud_packet_hi must be set together", ctx.path_text);
    cfg.widescreen_nw_left_hud_packet_lo =
        optional_hex(ws, "nw_left_hud_packet_lo", "widescreen.nw_left_hud_packet_lo");
    cfg.widescreen_nw_left_hud_packet_hi =
        optional_hex(ws, "nw_left_hud_packet_hi", "widescreen.nw_left_hud_packet_hi");
    // The presence test is needed: with both keys absent the bounds are 0 and 0, and `>=` alone
    // would refuse every config that omits them. Equal written bounds are refused as an empty
    // range.
    if (has_packet_hi && cfg.widescreen_nw_left_hud_packet_lo >= cfg.widescreen_nw_left_hud_packet_hi)
        fail("{}: [widescreen] nw_left_hud_packet range is empty or reversed", ctx.path_text);
    cfg.widescreen_nw_backdrop = find_or_default<bool>(ws, "nw_backdrop", false);
    cfg.widescreen_clear_reveal = find_or_default<bool>(ws, "clear_reveal", false);
    cfg.widescreen_nw_flat_backdrop = find_or_default<bool>(ws, "nw_flat_backdrop", false);
    cfg.widescreen_nw_phase_backdrop = find_or_default<bool>(ws, "nw_phase_backdrop", false);
    cfg.widescreen_nw_textured_edges = find_or_default<bool>(ws, "nw_textured_edges", false);
    // Ranges are checked on the value as written, so a huge number never wraps into range.
    const toml::integer edge_scale = find_or_default<toml::integer>(ws, "nw_textured_edge_scale", 0);
    // 0 is the default and is let through on its own; 1 to 99 and negative numbers fail.
    if (edge_scale != 0 && !in_range(edge_scale, 100, 400))
        fail("{}: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]", ctx.path_text);
    cfg.widescreen_nw_textured_edge_scale = s32(edge_scale);
    cfg.widescreen_nw_full_mirror = find_or_default<bool>(ws, "nw_full_mirror", false);
    read_signed_x_bound(ctx, ws, cfg);
    cfg.widescreen_offer = find_or_default<bool>(ws, "offer", true);
    cfg.widescreen_offer_ultrawide = find_or_default<bool>(ws, "offer_ultrawide", false);
    cfg.widescreen_adaptive_view = find_or_default<bool>(ws, "adaptive_view", false);
}

// Collects branches that compare one register with zero, each with a nonzero mask. Segment views
// of one address count as the same site.
void read_masked_reject(const toml::value &cull, GameConfig &cfg) {
    std::set<word> seen;
    for (const toml::value &entry : table_array(cull, "masked_reject")) {
        WidescreenMaskedRejectSite site;
        site.address = hex_key(entry, "address", "widescreen.cull.masked_reject.address");
        site.expected = hex_key(entry, "expected", "widescreen.cull.masked_reject.expected");
        site.reject_mask = hex_key(entry, "reject_mask", "widescreen.cull.masked_reject.reject_mask");
        const word op = opcode(site.expected);
        // One rt test serves both opcodes: in BNE, rt 0 means a comparison with $zero, and in
        // REGIMM, rt 0 selects BLTZ (BGEZ has rt 1). rs 0 is refused because neither branch could
        // then be taken. 0x14400003, a BNE with rs 2 and rt 0, passes.
        if ((op != OP_BNE && op != OP_REGIMM) || rt(site.expected) != 0 || rs(site.expected) == 0 ||
            !aligned(site.address) || site.reject_mask == 0)
            fail("masked_reject needs aligned BNE reg,zero or BLTZ reg and nonzero reject_mask");
        if (!add_site(seen, site.address)) fail("duplicate masked_reject address");
        cfg.cull_masked_reject.push_back(site);
        // Tested after the push, so 256 entries are accepted and the 257th fails.
        if (cfg.cull_masked_reject.size() > MAX_BRANCH_SITES) fail("masked_reject supports at most 256 sites");
    }
}

void read_packed_x(const toml::value &cull, GameConfig &cfg) {
    std::set<word> seen;
    for (const toml::value &entry : table_array(cull, "packed_x")) {
        WidescreenPackedXSite site;
        site.address = hex_key(entry, "address", "widescreen.cull.packed_x.address");
        site.expected = hex_key(entry, "expected", "widescreen.cull.packed_x.expected");
        // The whole low 11 bits must match, so a nonzero shamt fails too. 0x0043102B passes with
        // rs 2, rt 3 and rd 2. An rd of 0 would throw the comparison result away.
        if (!aligned(site.address) || !is_special_op(site.expected, FUNCT_SLTU) || rs(site.expected) == 0 ||
            rt(site.expected) == 0 || rd(site.expected) == 0)
            fail("packed_x needs aligned SLTU rd,rs,rt with nonzero registers");
        if (!add_site(seen, site.address)) fail("duplicate packed_x address");
        cfg.cull_packed_x.push_back(site);
        if (cfg.cull_packed_x.size() > MAX_BRANCH_SITES) fail("packed_x supports at most 256 sites");
    }
}

// Each entry pairs a set-on-less-than instruction with a fixed result. Unlike packed_x, this
// reader takes the immediate forms as well and ignores shamt.
void read_keep(const LoadContext &ctx, const toml::value &cull, GameConfig &cfg) {
    std::set<word> seen;
    for (const toml::value &entry : table_array(cull, "keep")) {
        WidescreenCullKeepSite site;
        site.address = hex_key(entry, "address", "widescreen.cull.keep.address");
        site.expected = hex_key(entry, "expected", "widescreen.cull.keep.expected");
        const toml::integer result = toml::find<toml::integer>(entry, "result");
        const word op = opcode(site.expected);
        if (op != OP_SLTI && op != OP_SLTIU && !has_funct(site.expected, FUNCT_SLT) &&
            !has_funct(site.expected, FUNCT_SLTU))
            fail("{}: [[widescreen.cull.keep]] expected must be SLT/SLTU/SLTI/SLTIU", ctx.path_text);
        // 0 and 1 are the only values these four instructions can produce, so no other result
        // would make sense to the code that reads the register.
        if (result != 0 && result != 1) fail("{}: [[widescreen.cull.keep]] result must be 0 or 1", ctx.path_text);
        site.result = s32(result);
        if (!add_site(seen, site.address))
            fail("{}: duplicate [[widescreen.cull.keep]] address 0x{:08X}", ctx.path_text, site.address);
        cfg.cull_keep.push_back(site);
    }
}

// Reads one site and proves its shape: a chain of ANDs that folds one mask and all vertex
// registers into one register, followed by a branch on that register. The steps build on each
// other: counts first, then addresses, then instruction words. Every address is added to `used`,
// so sites parsed with the same set cannot share one.
WidescreenSxyCullSite sxy_site(const toml::value &table, const std::string &path_text, std::set<word> &used) {
    // Puts the file path and table name before every message. The detail is formatted first and
    // passed on as an argument, so braces in its text are not read as placeholders again. Code
    // after a call to it counts on the call not returning.
    auto bad = [&]<typename... Args>(fmt::format_string<Args...> detail, Args &&...args) {
        fail("{}: [[widescreen.cull.sxy]] {}", path_text, fmt::format(detail, std::forward<Args>(args)...));
    };

    WidescreenSxyCullSite site;
    // The kind is stored as the vertex count, 3 or 4, and later serves as the required length of
    // all three lists.
    const std::string kind = toml::find<std::string>(table, "kind");
    if (kind == "tri")
        site.kind = 3;
    else if (kind == "quad")
        site.kind = 4;
    else
        bad("kind must be \"tri\" or \"quad\"");
    for (const toml::integer reg : toml::find<std::vector<toml::integer>>(table, "vertex_regs")) {
        // Register 0 always reads as zero and cannot hold a vertex, so the range starts at 1.
        if (!in_range(reg, 1, 31)) bad("vertex_regs: {} is not a GPR 1..31", reg);
        site.vertex_regs.push_back(word(reg));
    }
    for (const std::string &text : toml::find<std::vector<std::string>>(table, "fold_addresses"))
        site.fold_addresses.push_back(parse_hex(text, "widescreen.cull.sxy.fold_addresses"));
    for (const std::string &text : toml::find<std::vector<std::string>>(table, "fold_expected"))
        site.fold_expected.push_back(parse_hex(text, "widescreen.cull.sxy.fold_expected"));
    site.consumer_address = hex_key(table, "consumer_address", "widescreen.cull.sxy.consumer_address");
    site.consumer_expected = hex_key(table, "consumer_expected", "widescreen.cull.sxy.consumer_expected");

    const std::size_t n = site.kind;
    // Must come before the checks below, which index all three lists up to n without looking at
    // their sizes again.
    if (site.vertex_regs.size() != n || site.fold_addresses.size() != n || site.fold_expected.size() != n)
        bad("{} needs exactly {} vertex_regs, fold_addresses and fold_expected", kind, n);
    // Kept after the size comparison because the first AND is later tested against this set as
    // well.
    const std::set<word> distinct(site.vertex_regs.begin(), site.vertex_regs.end());
    if (distinct.size() != n) bad("vertex_regs must be distinct");

    // The branch address joins the list as element n, so it gets the same alignment, segment,
    // order and reuse checks as the ANDs.
    std::vector<word> addresses = site.fold_addresses;
    addresses.push_back(site.consumer_address);
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        const word address = addresses[i];
        // XOR leaves a bit above the mask only when the top three bits differ: 0x80012340 ^
        // 0xA0012340 is 0x20000000, which fails. Offsets inside one segment never exceed the mask.
        if (!aligned(address) || (address ^ addresses[0]) > SEGMENT_MASK)
            bad("0x{:08X} must be word-aligned and in the segment of the first AND", address);
        // Strictly rising addresses keep the unsigned subtractions below from wrapping, and also
        // catch a repeat within the same site.
        if (i > 0 && address <= addresses[i - 1]) bad("0x{:08X} must follow 0x{:08X}", address, addresses[i - 1]);
        // Finds addresses taken by sites parsed earlier, since `used` carries over from one entry
        // to the next.
        if (!add_site(used, address)) bad("address 0x{:08X} is already used by another sxy site", address);
    }
    // Sixteen instructions sit at byte offsets 0 to 60, so a distance of 60 passes and 64 fails.
    if (addresses[n - 1] - addresses[0] > 60) bad("the AND fold spans more than 16 instructions");
    // The distance is counted from the last AND: a branch at +16 bytes passes and one at +20
    // fails.
    if (addresses[n] - addresses[n - 1] > 16) bad("consumer_address must be within 4 instructions of the last AND");

    // The destination of the first AND defines the fold register, and the other ANDs and the
    // branch are measured against it.
    const word fold = rd(site.fold_expected[0]);
    if (fold == 0) bad("the AND fold must not write $zero");
    // Each AND must read the vertex register listed at the same position. With vertex registers 8,
    // 9, 10, mask 11 and fold 2, the accepted chain is and 2,8,11, then and 2,2,9, then and
    // 2,2,10.
    for (std::size_t j = 0; j < n; ++j) {
        const word insn = site.fold_expected[j];
        const word vertex = site.vertex_regs[j];
        if (!is_special_op(insn, FUNCT_AND) || rd(insn) != fold)
            bad("fold_expected 0x{:08X} must be `and r, ...` with the same destination as the first AND", insn);
        // If the two were the same, the first AND would overwrite a vertex value, and the operand
        // tests below could not tell vertex from fold.
        if (vertex == fold) bad("vertex register {} is the fold register", vertex);
        word other = 0;
        // AND gives the same result with its sources swapped, so the vertex may sit in rs or rt;
        // `other` becomes the remaining source.
        if (rs(insn) == vertex)
            other = rt(insn);
        else if (rt(insn) == vertex)
            other = rs(insn);
        else
            bad("fold_expected 0x{:08X} does not read vertex register {}", insn, vertex);
        // The first AND starts the chain, so its second source must be a fresh mask. $zero would
        // force the result to 0, the fold register would bring in a stale value, and another
        // vertex register would leave no mask.
        if (j == 0 && (other == 0 || other == fold || distinct.count(other) != 0))
            bad("first AND 0x{:08X} must combine vertex register {} with a separate mask register", insn, vertex);
        // Later ANDs must read the running result, otherwise the earlier vertices would drop out
        // of the chain.
        if (j > 0 && other != fold)
            bad("fold_expected 0x{:08X} must combine vertex register {} with the fold register {}", insn, vertex, fold);
    }
    const word consumer = site.consumer_expected;
    const word op = opcode(consumer);
    // Either operand order is accepted. The fold register is known to be nonzero here, so fold and
    // $zero cannot be confused.
    const bool compares_fold = rs(consumer) == fold ? rt(consumer) == 0 : rs(consumer) == 0 && rt(consumer) == fold;
    if ((op != OP_BEQ && op != OP_BNE) || !compares_fold)
        bad("consumer_expected 0x{:08X} must be beq/bne of the fold register {} against $zero", consumer, fold);
    return site;
}

void read_sxy(const LoadContext &ctx, const toml::value &cull, GameConfig &cfg) {
    // One set for the whole array, which is what stops two entries from claiming the same AND or
    // branch.
    std::set<word> used;
    for (const toml::value &entry : table_array(cull, "sxy")) {
        // Goes through the public function, so entries read here and sites parsed by other callers
        // meet the same rules.
        cfg.cull_sxy.push_back(parse_sxy_cull_site(entry, ctx.path_text, used));
        if (cfg.cull_sxy.size() > MAX_SXY_SITES)
            fail("{}: [[widescreen.cull.sxy]] supports at most 64 sites", ctx.path_text);
    }
}

// Collects register comparisons, noting which source operand is meant and a half extent of 1 to
// 1024.
void read_scale(const LoadContext &ctx, const toml::value &cull, GameConfig &cfg) {
    std::set<word> seen;
    for (const toml::value &entry : table_array(cull, "scale")) {
        WidescreenCullScaleSite site;
        site.address = hex_key(entry, "address", "widescreen.cull.scale.address");
        site.expected = hex_key(entry, "expected", "widescreen.cull.scale.expected");
        const std::string operand = toml::find<std::string>(entry, "operand");
        if (operand != "rs" && operand != "rt")
            fail("{}: [[widescreen.cull.scale]] operand must be rs or rt", ctx.path_text);
        // Stored as a number: 0 for rs and 1 for rt.
        site.operand = operand == "rt" ? 1 : 0;
        const toml::integer half_extent = toml::find<toml::integer>(entry, "half_extent");
        if (!in_range(half_extent, 1, 1024))
            fail("{}: [[widescreen.cull.scale]] half_extent must be 1..1024", ctx.path_text);
        site.half_extent = s32(half_extent);
        // Only the register forms fit, because in SLTI and SLTIU rt is the destination and not a
        // second source to choose.
        if (!has_funct(site.expected, FUNCT_SLT) && !has_funct(site.expected, FUNCT_SLTU))
            fail("{}: [[widescreen.cull.scale]] expected must be SLT/SLTU", ctx.path_text);
        if (!add_site(seen, site.address))
            fail("{}: duplicate [[widescreen.cull.scale]] address 0x{:08X}", ctx.path_text, site.address);
        cfg.cull_scale.push_back(site);
    }
}

void read_angle(const LoadContext &ctx, const toml::value &cull, GameConfig &cfg) {
    std::set<word> seen;
    for (const toml::value &entry : table_array(cull, "angle")) {
        WidescreenAngleSite site;
        site.address = hex_key(entry, "address", "widescreen.cull.angle.address");
        site.expected = hex_key(entry, "expected", "widescreen.cull.angle.expected");
        const word op = opcode(site.expected);
        const word imm = immediate(site.expected);
        // With rs as $zero the instruction simply loads the immediate. 0x24020200 loads 512 and
        // passes; an encoded -1 reads as 65535 and fails the upper limit.
        if ((op != OP_ADDI && op != OP_ADDIU) || rs(site.expected) != 0 || imm < 1 || imm > 1023)
            fail("{}: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]",
                 ctx.path_text);
        check_new_aligned_site(ctx, seen, site.address, "cull-angle");
        cfg.cull_angle.push_back(site);
    }
}

// Reads the per-site list of the aspect cone. The cone-wide register numbers must already be in
// `cfg`, because they are handed to read_cone_site_reg for each site.
void read_cone_sites(const LoadContext &ctx, const toml::value &cone, GameConfig &cfg) {
    const toml::array &sites = table_array(cone, "sites");
    // An absent list and an empty one are treated alike: a cone table without sites is an error.
    if (sites.empty())
        fail("{}: [widescreen.cull.aspect_cone] requires at least one [[...sites]] entry", ctx.path_text);
    std::set<word> seen;
    for (const toml::value &entry : sites) {
        WidescreenAspectConeSite site;
        site.address = hex_key(entry, "address", "widescreen.cull.aspect_cone.sites.address");
        site.expected = hex_key(entry, "expected", "widescreen.cull.aspect_cone.sites.expected");
        toml::integer threshold = 0;  // an SLT site has no immediate to take it from
        // Only signed comparisons are taken. SLT must also have shamt 0, and whatever is not SLT
        // has to be SLTI.
        if (!is_special_op(site.expected, FUNCT_SLT)) {
            if (opcode(site.expected) != OP_SLTI)
                fail("{}: [[widescreen.cull.aspect_cone.sites]] expected must be signed SLTI or SLT", ctx.path_text);
            threshold = immediate(site.expected);
        }
        // A written cosine_threshold replaces the immediate. An SLTI with 0x0380 and no key gives
        // 896. An SLT without the key stays at 0 and is stopped by the range test below. A value
        // that is not an integer counts as no key.
        threshold = lenient_integer(entry, "cosine_threshold", threshold);
        if (!in_range(threshold, 1, 1023))
            fail(
                "{}: [[widescreen.cull.aspect_cone.sites]] cosine_threshold must be in [1, 1023] (and is required "
                "for SLT)",
                ctx.path_text);
        site.cosine_threshold = word(threshold);
        site.object_reg = word(read_cone_site_reg(ctx, entry, "object_reg", cfg.aspect_cone_object_reg));
        site.x_reg = word(read_cone_site_reg(ctx, entry, "x_reg", cfg.aspect_cone_x_reg));
        site.z_reg = word(read_cone_site_reg(ctx, entry, "z_reg", cfg.aspect_cone_z_reg));
        site.y_reg = word(read_cone_site_reg(ctx, entry, "y_reg", cfg.aspect_cone_y_reg));
        // On unless the entry holds a real boolean false; a value of another type leaves it on.
        site.queue_guard = lenient_bool(entry, "queue_guard", true);
        check_new_aligned_site(ctx, seen, site.address, "aspect-cone");
        cfg.aspect_cone_sites.push_back(site);
    }
}

// Reads the cone-wide settings, then the three parallel queue arrays, then the sites. Range checks
// run on 64-bit values before anything is narrowed into `cfg`. The site list comes last because it
// uses the registers stored here.
void read_aspect_cone(const LoadContext &ctx, const toml::value &cone, GameConfig &cfg) {
    cfg.aspect_cone_forward_addr = hex_key(cone, "forward_addr", "widescreen.cull.aspect_cone.forward_addr");
    const toml::integer type_offset = toml::find<toml::integer>(cone, "object_type_offset");
    // The order is object, x, z, y, with z before y. The assignments from regs[0] to regs[3] below
    // depend on it.
    const toml::integer regs[] = {toml::find<toml::integer>(cone, "object_reg"),
                                  toml::find<toml::integer>(cone, "x_reg"), toml::find<toml::integer>(cone, "z_reg"),
                                  toml::find<toml::integer>(cone, "y_reg")};
    const toml::integer hysteresis = lenient_integer(cone, "hysteresis_pixels", 0);
    const toml::integer reserve = lenient_integer(cone, "queue_reserve", 0);
    if (!in_range(type_offset, 0, 65535))
        fail("{}: [widescreen.cull.aspect_cone] object_type_offset must be in [0, 65535]", ctx.path_text);
    // Register 0 is allowed here, unlike in the vertex lists of the sxy sites.
    for (const toml::integer reg : regs)
        if (!in_range(reg, 0, 31))
            fail("{}: [widescreen.cull.aspect_cone] register indices must be in [0, 31]", ctx.path_text);
    if (!in_range(hysteresis, 0, 256) || !in_range(reserve, 0, 256))
        fail("{}: [widescreen.cull.aspect_cone] hysteresis_pixels and queue_reserve must be in [0, 256]",
             ctx.path_text);
    if ((cfg.aspect_cone_forward_addr & 1) != 0)
        fail("{}: [widescreen.cull.aspect_cone] forward_addr must be halfword-aligned", ctx.path_text);
    cfg.aspect_cone_object_type_offset = s32(type_offset);
    cfg.aspect_cone_object_reg = s32(regs[0]);
    cfg.aspect_cone_x_reg = s32(regs[1]);
    cfg.aspect_cone_z_reg = s32(regs[2]);
    cfg.aspect_cone_y_reg = s32(regs[3]);
    cfg.aspect_cone_hysteresis_pixels = s32(hysteresis);
    cfg.aspect_cone_queue_reserve = s32(reserve);

    // Without this key the offsets already in `cfg` stay as they are.
    if (has_key(cone, "forward_offsets")) {
        read_cone_int_triple(ctx, cone, "forward_offsets", cfg.aspect_cone_forward_offsets);
        // A copy is sorted so that the written X, Z, Y order survives in `cfg`. [4, 0, 2] passes;
        // [0, 0, 4] fails because sorting does not hide the repeat.
        std::array<word, 3> sorted = cfg.aspect_cone_forward_offsets;
        std::sort(sorted.begin(), sorted.end());
        if (sorted != std::array<word, 3>{0, 2, 4})
            fail(
                "{}: [widescreen.cull.aspect_cone] forward_offsets must be a permutation of [0, 2, 4] for X, Z, Y "
                "(Y is world vertical)",
                ctx.path_text);
    }

    read_cone_hex_triple(ctx, cone, "queue_count_addrs", cfg.aspect_cone_queue_count_addrs);
    read_cone_int_triple(ctx, cone, "queue_capacities", cfg.aspect_cone_queue_capacities);
    read_cone_hex_triple(ctx, cone, "queue_type_masks", cfg.aspect_cone_queue_type_masks);
    const auto &masks = cfg.aspect_cone_queue_type_masks;
    // Index k refers to the same queue in all three arrays, so their entries must be listed in the
    // same order.
    for (std::size_t k = 0; k < 3; ++k) {
        if ((cfg.aspect_cone_queue_count_addrs[k] & 1) != 0)
            fail("{}: [widescreen.cull.aspect_cone] queue_count_addrs values must be halfword-aligned", ctx.path_text);
        const word capacity = cfg.aspect_cone_queue_capacities[k];
        if (capacity < 1 || capacity > 32767)
            fail("{}: [widescreen.cull.aspect_cone] queue_capacities values must be in [1, 32767]", ctx.path_text);
        // At least one slot must be left beside the reserve: with a capacity of 64, a reserve of
        // 63 passes and 64 fails. The reserve is already known to be 0 to 256, so the cast loses
        // nothing.
        if (word(reserve) >= capacity)
            fail("{}: [widescreen.cull.aspect_cone] queue_reserve must be smaller than every queue capacity",
                 ctx.path_text);
        // Comparing each mask with those before it covers all three pairs. Masks 0x1, 0x6, 0x4
        // fail at k = 2, since 0x4 & (0x1 | 0x6) is 0x4.
        const word earlier = k == 1 ? masks[0] : k == 2 ? (masks[0] | masks[1]) : 0;
        if ((masks[k] & earlier) != 0)
            fail("{}: [widescreen.cull.aspect_cone] queue_type_masks must not overlap", ctx.path_text);
    }
    read_cone_sites(ctx, cone, cfg);
}

// Reads [widescreen.cull]: plain address lists first, then the arrays of checked sites, then the
// scalar settings.
void read_cull(const LoadContext &ctx, const toml::value &cull, GameConfig &cfg) {
    // Ties each key to the vector it fills. The pointers lead into `cfg`, so a further plain list
    // needs only a new row here.
    const std::pair<const char *, std::vector<word> *> lists[] = {
        {"bias_sites", &cfg.cull_bias_sites},
        {"bias_lower_sites", &cfg.cull_bias_lower_sites},
        {"range_sites", &cfg.cull_range_sites},
        {"a1_sites", &cfg.cull_a1_sites},
        {"screen_x_sites", &cfg.cull_screen_x_sites},
        {"slti_sites", &cfg.cull_slti_sites},
        {"slti_lower_sites", &cfg.cull_slti_lower_sites},
        {"bltz_sites", &cfg.cull_bltz_sites},
        {"negsub_sites", &cfg.cull_negsub_sites},
        {"vxrange_sites", &cfg.cull_vxrange_sites},
        {"depth_sites", &cfg.cull_depth_sites},
        {"plane_nx_sites", &cfg.cull_plane_nx_sites},
        {"xclip_load_sites", &cfg.cull_xclip_load_sites},
        {"nclip_keep_sites", &cfg.cull_nclip_keep_sites},
        {"nclip_exact_sites", &cfg.cull_nclip_exact_sites},
        {"branch_keep_sites", &cfg.cull_branch_keep_sites},
        {"bgez_sites", &cfg.cull_bgez_sites},
        {"clip_edge_x_load_sites", &cfg.cull_clip_edge_x_load_sites},
    };
    for (const auto &[key, words] : lists) read_cull_hex_list(cull, key, *words);

    // Stored only when written, and 0 is refused, so an absent key leaves the value already in
    // `cfg`.
    if (has_key(cull, "clip_edge_width")) {
        const toml::integer width = toml::find<toml::integer>(cull, "clip_edge_width");
        if (!in_range(width, 1, 1024)) fail("{}: [widescreen.cull] clip_edge_width must be 1..1024", ctx.path_text);
        cfg.cull_clip_edge_width = word(width);
    }
    read_masked_reject(cull, cfg);
    read_packed_x(cull, cfg);
    read_keep(ctx, cull, cfg);
    read_sxy(ctx, cull, cfg);
    read_scale(ctx, cull, cfg);
    read_angle(ctx, cull, cfg);
    // The table is optional as a whole, but once present it must supply its address, type offset,
    // registers and sites.
    if (has_key(cull, "aspect_cone")) read_aspect_cone(ctx, toml::find(cull, "aspect_cone"), cfg);

    // Unlike clip_edge_width, this is written to `cfg` in either case, as 0 when the key is
    // absent.
    const toml::integer guard = find_or_default<toml::integer>(cull, "guard_pixels", 0);
    if (!in_range(guard, 0, 256)) fail("{}: [widescreen.cull] guard_pixels must be in [0, 256]", ctx.path_text);
    cfg.cull_guard_pixels = s32(guard);
    const toml::integer activation = find_or_default<toml::integer>(cull, "activation_guard_pixels", 0);
    if (!in_range(activation, 0, 256))
        fail("{}: [widescreen.cull] activation_guard_pixels must be in [0, 256]", ctx.path_text);
    cfg.cull_activation_guard_pixels = s32(activation);
    if (has_key(cull, "screen_w_imms")) {
        // Cleared only when the key is present: a written list replaces the existing entries
        // instead of mixing with them, and leaving the key out keeps them.
        cfg.cull_screen_w_imms.clear();
        read_cull_hex_list(cull, "screen_w_imms", cfg.cull_screen_w_imms);
    }
    if (has_key(cull, "screen_h_imms")) {
        cfg.cull_screen_h_imms.clear();
        read_cull_hex_list(cull, "screen_h_imms", cfg.cull_screen_h_imms);
    }
    cfg.cull_auto_screen_x = find_or_default<bool>(cull, "auto_screen_x", false);
    cfg.cull_auto_backdrop = find_or_default<bool>(cull, "auto_backdrop", false);
}

// Reads [widescreen.bg2d]. Site keys go straight to read_bg2d_hex, while table addresses and sizes
// come with fallback values.
void read_bg2d(const toml::value &bg2d, GameConfig &cfg) {
    cfg.bg2d_count_site = read_bg2d_hex(bg2d, "count_site");
    cfg.bg2d_startcol_site = read_bg2d_hex(bg2d, "startcol_site");
    cfg.bg2d_startx_site = read_bg2d_hex(bg2d, "startx_site");
    cfg.bg2d_stream_left_site = read_bg2d_hex(bg2d, "stream_left_site");
    cfg.bg2d_stream_right_site = read_bg2d_hex(bg2d, "stream_right_site");
    cfg.bg2d_bufbase_site = read_bg2d_hex(bg2d, "bufbase_site");
    cfg.bg2d_cap_site = read_bg2d_hex(bg2d, "cap_site");
    // The four guest tables have defaults of their own: absent is not 0 here.
    auto hex_or = [&](const char *key, word fallback) { return has_key(bg2d, key) ? read_bg2d_hex(bg2d, key) : fallback; };
    cfg.bg2d_layer_base = hex_or("layer_base", 0x800971F8u);
    cfg.bg2d_ring_base = hex_or("ring_base", 0x800A21B8u);
    cfg.bg2d_map_size_addr = hex_or("map_size_addr", 0x800CD338u);
    cfg.bg2d_layer_stride_addr = hex_or("layer_stride_addr", 0x8008EC10u);
    cfg.bg2d_ring_cols = read_bg2d_positive(bg2d, "ring_cols", 64);
    cfg.bg2d_layer_count = read_bg2d_positive(bg2d, "layer_count", 3);
    cfg.bg2d_layer_struct_stride = read_bg2d_positive(bg2d, "layer_struct_stride", 84);
    cfg.bg2d_packet_cap = read_bg2d_positive(bg2d, "packet_cap", 1000);
    // The column ring is indexed with a mask.
    if ((cfg.bg2d_ring_cols & (cfg.bg2d_ring_cols - 1)) != 0) fail("widescreen.bg2d.ring_cols must be a power of two");
    cfg.bg2d_init_func = read_bg2d_hex(bg2d, "init_func");
}

}  // namespace

}  // namespace VexilCastV4::config_detail::widescreen_reader

namespace VexilCastV4 {

// Public entry to the sxy checks. The caller owns `used` and should pass the same set for all
// sites that must not overlap. Addresses are added during the checks, so a site that fails may
// already have left some behind.
WidescreenSxyCullSite parse_sxy_cull_site(const toml::value &table, const std::string &path_text,
                                          std::set<word> &used) {
    return config_detail::widescreen_reader::sxy_site(table, path_text, used);
}

}  // namespace VexilCastV4

namespace VexilCastV4::config_detail {

// Without a [widescreen] table nothing in `cfg` is touched, so its own initial values stand, not
// the fallbacks used by the readers. When the table exists the main keys are always read, and each
// subtable only if present.
void read_widescreen_section(LoadContext &ctx, GameConfig &cfg) {
    if (!has_key(ctx.doc, "widescreen")) return;
    const toml::value &ws = toml::find(ctx.doc, "widescreen");
    widescreen_reader::read_main_keys(ctx, ws, cfg);
    if (has_key(ws, "cull")) widescreen_reader::read_cull(ctx, toml::find(ws, "cull"), cfg);
    if (has_key(ws, "bg2d")) widescreen_reader::read_bg2d(toml::find(ws, "bg2d"), cfg);
    // Both lists are assigned whenever the backdrop table exists, even if it holds only one of the
    // keys.
    if (has_key(ws, "backdrop")) {
        const toml::value &backdrop = toml::find(ws, "backdrop");
        cfg.backdrop_x_sites = read_hex_list(backdrop, "x_sites", "widescreen.backdrop.x_sites");
        cfg.backdrop_unsquash_funcs = read_hex_list(backdrop, "unsquash_funcs", "widescreen.backdrop.unsquash_funcs");
    }
    if (has_key(ws, "dome"))
        cfg.dome_call_sites = read_hex_list(toml::find(ws, "dome"), "call_sites", "widescreen.dome.call_sites");
}

}  // namespace VexilCastV4::config_detail
