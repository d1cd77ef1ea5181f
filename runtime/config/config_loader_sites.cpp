// [[draw_distance.clamp]] and [[mod_immediate.sites]]: instructions whose
// operands change at run time. Both lists are only read and checked here; the
// geometry layer applies its own caps when the host hands them over.
#include <set>
#include <utility>

#include "config_loader_internal.h"
#include "config_paths.h"

namespace VexilCastV4 {

namespace {

using config_detail::fail;
using config_detail::has_key;

// Clears the top three address bits so that two views of one word compare equal in the duplicate
// checks: 0x80012340 and 0xA0012340 both become 0x00012340.
constexpr word SITE_SEGMENT_MASK = 0x1FFFFFFFu;

// The array `key` of the table `table` of the document, or null when either is absent.
const toml::array *site_array(const toml::value &root, const char *table, const char *key) {
    // Each level is tested first because toml::find throws on a missing key. The result points
    // into `root`, which must outlive it.
    if (!has_key(root, table)) return nullptr;
    const toml::value &outer = toml::find(root, table);
    if (!has_key(outer, key)) return nullptr;
    return &toml::find(outer, key).as_array();
}

}  // namespace

// True when the ALU instruction takes `reg` as a source, so a changed register value can reach its
// result. 0x28620064 is SLTI with rs 3 and rt 2: register 3 gives true, while register 2 is only
// the destination and gives false.
bool draw_distance_clamp_reads(u32 instruction, u32 reg) {
    if (reg < 1 || reg > 31) return false;
    const u32 op = instruction >> 26, rs = (instruction >> 21) & 31, rt = (instruction >> 16) & 31;
    // Opcodes 8 to 14 read rs and write rt. LUI (15) reads no register, so it stays outside the
    // range.
    if (op >= 8 && op <= 14) return rs == reg;
    if (op != 0) return false;
    const u32 fn = instruction & 63;
    // Shifts by a constant take their input from rt alone; the amount sits in the instruction
    // itself.
    if (fn == 0 || fn == 2 || fn == 3) return rt == reg;
    const bool variable_shift = fn == 4 || fn == 6 || fn == 7;
    const bool three_register = fn >= 0x20 && fn <= 0x2B && fn != 0x28 && fn != 0x29;
    return (variable_shift || three_register) && (rs == reg || rt == reg);
}

// Returns the text of the first broken rule, or an empty string for a good site. The caller adds
// the path and address to the message.
std::string mod_immediate_site_error(const ModImmediateSite &site) {
    if (site.address & 3) return "address is not instruction-aligned";
    // Bits 23 to 28 must be clear, which keeps the offset within a segment below 8 MB. 0x80012340
    // passes and 0x1F800000 does not.
    if ((site.address & 0x1F800000u) != 0 || site.address > 0xBFFFFFFFu) return "address is not main RAM";
    const u32 op = site.expected >> 26;
    // These opcodes carry a 16-bit immediate in the low half. Branches (4 to 7) also have one but
    // are left out, and so is 39.
    if (!((op >= 8 && op <= 15) || (op >= 32 && op <= 43 && op != 39)))
        return "expected is not an I-type ALU/load/store instruction (ADDI..LUI or LB..SW)";
    if (site.group > 63) return "group must be 0..63";
    if (site.values.empty()) return "values must list at least one immediate";
    if (site.values.size() > 15) return "at most 15 values";
    return {};
}

std::vector<DrawDistanceClampSite> parse_draw_distance_clamps(const toml::value &root,
                                                              const std::filesystem::path &config_path) {
    std::vector<DrawDistanceClampSite> sites;
    const toml::array *entries = site_array(root, "draw_distance", "clamp");
    if (!entries) return sites;
    const std::string path = path_to_utf8(config_path);
    std::set<word> seen;
    for (const toml::value &entry : *entries) {
        DrawDistanceClampSite site;
        site.address = parse_hex(toml::find<std::string>(entry, "address"), "draw_distance.clamp.address");
        site.expected = parse_hex(toml::find<std::string>(entry, "expected"), "draw_distance.clamp.expected");
        const toml::integer reg = toml::find<toml::integer>(entry, "reg");
        const toml::integer max = toml::find<toml::integer>(entry, "max");
        if (site.address & 3)
            fail("{}: draw-distance clamp address 0x{:08X} is not instruction-aligned", path, site.address);
        // The masked address is the key, so listing a site again through another segment counts as
        // a duplicate.
        if (!seen.insert(site.address & SITE_SEGMENT_MASK).second)
            fail("{}: duplicate draw-distance clamp address 0x{:08X}", path, site.address);
        if (reg < 1 || reg > 31) fail("{}: draw-distance clamp at 0x{:08X}: reg must be 1..31", path, site.address);
        // Tested while still 64 bits wide, because the cast to s32 below would silently drop the
        // high bits.
        if (max < -2147483648ll || max > 2147483647ll)
            fail("{}: draw-distance clamp at 0x{:08X}: max is not a signed 32-bit value", path, site.address);
        site.reg = word(reg);
        site.max = s32(max);
        if (!draw_distance_clamp_reads(site.expected, site.reg))
            fail("{}: draw-distance clamp at 0x{:08X}: expected 0x{:08X} must be an ALU instruction that reads reg {}",
                 path, site.address, site.expected, site.reg);
        sites.push_back(site);
    }
    return sites;
}

std::vector<ModImmediateSite> parse_mod_immediate_sites(const toml::value &root,
                                                        const std::filesystem::path &config_path) {
    std::vector<ModImmediateSite> sites;
    const toml::array *entries = site_array(root, "mod_immediate", "sites");
    if (!entries) return sites;
    const std::string path = path_to_utf8(config_path);
    // Keyed by address and expected word together: one address may appear again as long as its
    // expected word differs.
    std::set<std::pair<word, word>> seen;
    for (const toml::value &entry : *entries) {
        ModImmediateSite site;
        site.address = parse_hex(toml::find<std::string>(entry, "address"), "mod_immediate.sites.address");
        site.expected = parse_hex(toml::find<std::string>(entry, "expected"), "mod_immediate.sites.expected");
        site.group = word(toml::find<toml::integer>(entry, "group"));
        for (const toml::value &value : toml::find(entry, "values").as_array()) {
            const toml::integer number = value.as_integer();
            // Accepts both signed and unsigned spellings of a 16-bit field: -1 and 65535 are both
            // stored as 0xFFFF.
            if (number < -32768 || number > 65535)
                fail("{}: mod_immediate site 0x{:08X}: value {} does not fit 16 bits", path, site.address, number);
            site.values.push_back(u16(number));
        }
        // Runs after the values are collected, since the rule of 1 to 15 values needs the finished
        // list.
        if (const std::string reason = mod_immediate_site_error(site); !reason.empty())
            fail("{}: mod_immediate site 0x{:08X}: {}", path, site.address, reason);
        if (!seen.insert({site.address & SITE_SEGMENT_MASK, site.expected}).second)
            fail("{}: duplicate mod_immediate site 0x{:08X}", path, site.address);
        sites.push_back(std::move(site));
    }
    return sites;
}

}  // namespace VexilCastV4
