// The overlay code configuration hash: every game.toml setting that changes
// the code generated for overlays, in a fixed order. Lists are fed sorted, so
// the order a file lists its sites in never splits the overlay cache; the
// lists that began as optional are fed only when not empty, so adding an
// empty one keeps the value of existing caches.
#include <algorithm>
#include <tuple>

#include "config_loader.h"

namespace VexilCastV4 {

namespace {

// Reduces a GameConfig to one hash by feeding tags, counts and words into a single ConfigHash. The
// feed helpers each cover a group of settings and append to that shared object, so the order of
// their calls, and of the feeds inside them, is part of the result. Moving or dropping an
// unconditional feed changes the hash of existing configurations. Tags and counts mark where one
// list ends and the next begins, so that different settings do not run together into the same byte
// sequence.
constexpr u32 SEGMENT_MASK = 0x1FFFFFFFu;
constexpr u32 FORWARD_OFFSETS_MARK = 0x41584953u;

// The list is taken by value, so the configuration keeps its own order. std::sort leaves entries
// with equal keys in no set order, so a field that should settle a tie belongs in the key.
template <typename T, typename Key>
std::vector<T> sorted_by(std::vector<T> list, Key key) {
    std::sort(list.begin(), list.end(), [&](const T &a, const T &b) { return key(a) < key(b); });
    return list;
}

// Clears the top three bits, so one location reached through different segments hashes alike:
// 0x80012340 and 0xA0012340 both give 0x00012340.
u32 masked(u32 address) { return address & SEGMENT_MASK; }

// A width of 0 means not set. The next choice is the first screen width as the configuration holds
// it, not the smallest: {384, 320} gives 384. With no widths listed the result is 320.
u32 effective_clip_edge_width(const GameConfig &c) {
    if (c.cull_clip_edge_width != 0) return c.cull_clip_edge_width;
    return c.cull_screen_w_imms.empty() ? 320u : c.cull_screen_w_imms.front();
}

void feed_mod_sites(ConfigHash &h, const GameConfig &c) {
    if (!c.cull_packed_x.empty()) {
        h.feed_tag("cull_packed_x");
        const auto sites = sorted_by(c.cull_packed_x, [](const auto &s) { return masked(s.address); });
        h.feed_count(sites.size());
        for (const auto &s : sites) h.feed_word(masked(s.address)), h.feed_word(s.expected);
    }
    if (!c.cull_masked_reject.empty()) {
        h.feed_tag("cull_masked_reject");
        const auto sites = sorted_by(c.cull_masked_reject, [](const auto &s) { return masked(s.address); });
        h.feed_count(sites.size());
        for (const auto &s : sites) h.feed_word(masked(s.address)), h.feed_word(s.expected), h.feed_word(s.reject_mask);
    }
    // These go through words(), so the addresses are fed as they stand, not masked, and repeats
    // are dropped.
    if (!c.mod_instruction_sites.empty()) h.words("mod_instruction_sites", c.mod_instruction_sites);
    if (!c.mod_immediate_sites.empty()) {
        h.feed_tag("mod_immediate_sites");
        const auto sites = sorted_by(c.mod_immediate_sites,
                                     [](const auto &s) { return std::make_tuple(masked(s.address), s.expected); });
        // Sites vary in length, so each one feeds the count of its values as well. Without it, the
        // values of one site could not be told from the address that starts the next. The values
        // stay in their given order, so swapping two of them changes the hash.
        h.feed_count(sites.size());
        for (const auto &s : sites) {
            h.feed_word(masked(s.address));
            h.feed_word(s.expected);
            h.feed_word(s.group);
            h.feed_count(s.values.size());
            for (const u16 value : s.values) h.feed_word(value);
        }
    }
}

void feed_cull_lists(ConfigHash &h, const GameConfig &c) {
    // Fed even when empty, as a tag and a count of 0, unlike the lower list after it.
    h.words("cull_bias", c.cull_bias_sites);
    if (!c.cull_bias_lower_sites.empty()) h.words("cull_bias_lower", c.cull_bias_lower_sites);
    // The rows are fed from top to bottom and an empty list still adds its tag and a zero count. A
    // new row here would therefore change the hash of every configuration; a new list that must
    // not do so needs a guard on empty, like those below the loop.
    const std::pair<const char *, const std::vector<u32> *> lists[] = {
        {"cull_range", &c.cull_range_sites},
        {"cull_a1", &c.cull_a1_sites},
        {"cull_screen_x", &c.cull_screen_x_sites},
        {"cull_slti", &c.cull_slti_sites},
        {"cull_slti_lower", &c.cull_slti_lower_sites},
        {"cull_bltz", &c.cull_bltz_sites},
        {"cull_negsub", &c.cull_negsub_sites},
        {"cull_vxrange", &c.cull_vxrange_sites},
        {"cull_depth", &c.cull_depth_sites},
        {"cull_plane_nx", &c.cull_plane_nx_sites},
        {"cull_xclip_load", &c.cull_xclip_load_sites},
        {"cull_nclip_keep", &c.cull_nclip_keep_sites},
        {"cull_nclip_exact", &c.cull_nclip_exact_sites},
        {"cull_branch_keep", &c.cull_branch_keep_sites},
        {"cull_w_imms", &c.cull_screen_w_imms},
        {"cull_h_imms", &c.cull_screen_h_imms},
        {"backdrop_x", &c.backdrop_x_sites},
        {"backdrop_unsquash", &c.backdrop_unsquash_funcs},
    };
    for (const auto &[tag, list] : lists) h.words(tag, *list);
    if (!c.cull_bgez_sites.empty()) h.words("cull_bgez", c.cull_bgez_sites);
    // The width enters the hash only along with load sites. Without such sites, a change to
    // cull_clip_edge_width leaves the value as it was.
    if (!c.cull_clip_edge_x_load_sites.empty()) {
        h.words("cull_clip_edge_x_load", c.cull_clip_edge_x_load_sites);
        h.feed_word(effective_clip_edge_width(c));
    }
    if (!c.netplay_local_viewport_width_sites.empty())
        h.words("local_viewport_width", c.netplay_local_viewport_width_sites);
    // These scalars have no tags of their own and are told apart by position alone. The casts keep
    // the bit pattern of a negative number, so -1 is fed as 0xFFFFFFFF.
    h.feed_tag("flags");
    h.feed_flag(c.cull_auto_screen_x);
    h.feed_flag(c.cull_auto_backdrop);
    h.feed_word(c.bg2d_init_func);
    h.feed_word(u32(c.cull_guard_pixels));
    h.feed_word(u32(c.cull_activation_guard_pixels));
}

// Addresses in these records are fed unmasked, so the same location written through two segments
// gives two hashes, unlike in feed_mod_sites. The signed bounds, keep and angle records feed their
// tag and count even when empty.
void feed_cull_records(ConfigHash &h, const GameConfig &c) {
    h.feed_tag("signed_x_bounds");
    const auto bounds =
        sorted_by(c.widescreen_signed_x_bound, [](const auto &s) { return std::make_tuple(s.address, s.expected); });
    h.feed_count(bounds.size());
    for (const auto &s : bounds) h.feed_word(s.address), h.feed_word(s.expected);

    h.feed_tag("cull_keep");
    const auto keeps =
        sorted_by(c.cull_keep, [](const auto &s) { return std::make_tuple(s.address, s.expected, u32(s.result)); });
    h.feed_count(keeps.size());
    for (const auto &s : keeps) h.feed_word(s.address), h.feed_word(s.expected), h.feed_word(u32(s.result));

    if (!c.cull_sxy.empty()) {
        h.feed_tag("cull_sxy");
        // A site without fold addresses sorts as address 0, because calling front() on an empty
        // vector is undefined.
        const auto folds = sorted_by(
            c.cull_sxy, [](const auto &s) { return s.fold_addresses.empty() ? 0u : s.fold_addresses.front(); });
        h.feed_count(folds.size());
        for (const auto &s : folds) {
            h.feed_word(s.kind);
            // Both limits hold: at most `kind` folds are fed, and never more than there are
            // addresses. A shorter expected or register list is filled with 0, so the three words
            // per fold stay in step. With kind 3 and two addresses, the loop feeds two groups of
            // three words.
            for (std::size_t i = 0; i < s.kind && i < s.fold_addresses.size(); ++i) {
                h.feed_word(s.fold_addresses[i]);
                h.feed_word(i < s.fold_expected.size() ? s.fold_expected[i] : 0);
                h.feed_word(i < s.vertex_regs.size() ? s.vertex_regs[i] : 0);
            }
            h.feed_word(s.consumer_address);
            h.feed_word(s.consumer_expected);
        }
    }
    if (!c.cull_scale.empty()) {
        h.feed_tag("cull_scale");
        const auto scales = sorted_by(c.cull_scale, [](const auto &s) { return s.address; });
        h.feed_count(scales.size());
        for (const auto &s : scales)
            h.feed_word(s.address), h.feed_word(s.expected), h.feed_word(u32(s.operand)),
                h.feed_word(u32(s.half_extent));
    }
    h.feed_tag("cull_angle");
    const auto angles = sorted_by(c.cull_angle, [](const auto &s) { return std::make_tuple(s.address, s.expected); });
    h.feed_count(angles.size());
    for (const auto &s : angles) h.feed_word(s.address), h.feed_word(s.expected);
}

// This whole group is fed for every configuration, with or without sites. Each site gives seven
// words and a flag, so the site count is enough to mark where the list ends.
void feed_aspect_cone(ConfigHash &h, const GameConfig &c) {
    h.feed_tag("aspect_cone");
    const auto sites =
        sorted_by(c.aspect_cone_sites, [](const auto &s) { return std::make_tuple(s.address, s.expected); });
    h.feed_count(sites.size());
    for (const auto &s : sites) {
        for (const u32 value : {s.address, s.expected, s.cosine_threshold, s.object_reg, s.x_reg, s.z_reg, s.y_reg})
            h.feed_word(value);
        h.feed_flag(s.queue_guard);
    }
    h.feed_word(c.aspect_cone_forward_addr);
    // The default offsets 0, 2, 4 add nothing. Other offsets are fed behind a marker word, which
    // sets them apart from the scalars that follow.
    if (c.aspect_cone_forward_offsets != std::array<u32, 3>{0, 2, 4}) {
        h.feed_word(FORWARD_OFFSETS_MARK);
        for (const u32 offset : c.aspect_cone_forward_offsets) h.feed_word(offset);
    }
    for (const s32 value :
         {c.aspect_cone_object_type_offset, c.aspect_cone_object_reg, c.aspect_cone_x_reg, c.aspect_cone_z_reg,
          c.aspect_cone_y_reg, c.aspect_cone_hysteresis_pixels, c.aspect_cone_queue_reserve})
        h.feed_word(u32(value));
    // The triples have a fixed length, so they need no count.
    for (const auto *triple :
         {&c.aspect_cone_queue_count_addrs, &c.aspect_cone_queue_capacities, &c.aspect_cone_queue_type_masks})
        for (const u32 value : *triple) h.feed_word(value);
}

void feed_patches_and_batches(ConfigHash &h, const GameConfig &c) {
    h.feed_tag("instruction_patches");
    // The key covers the three fields that are fed, so entries that tie are identical and their
    // order cannot matter.
    const auto patches = sorted_by(c.recompiler_patches, [](const RecompilerPatch &p) {
        return std::make_tuple(masked(p.address), p.expected, p.replacement);
    });
    h.feed_count(patches.size());
    for (const auto &p : patches) h.feed_word(masked(p.address)), h.feed_word(p.expected), h.feed_word(p.replacement);

    h.feed_tag("load_charge_batch");
    h.feed_flag(c.load_charge_batch);
    // words() is not used here because it would drop repeats: a list that names one function twice
    // is fed with a count of 2.
    std::vector<u32> funcs = c.load_charge_batch_funcs;
    std::sort(funcs.begin(), funcs.end());  // repeats kept
    h.feed_count(funcs.size());
    for (const u32 func : funcs) h.feed_word(func);
}

}  // namespace

// The closing zero byte marks the end of the tag. Without it, "ab" followed by "c" would feed the
// same bytes as "a" followed by "bc".
void ConfigHash::feed_tag(std::string_view text) {
    for (const char c : text) feed_byte(u8(c));
    feed_byte(0);
}

// Bytes go in from the lowest up, whatever the byte order of the host: 0x80010000 is fed as 00,
// 00, 01, 80.
void ConfigHash::feed_word(u32 value) {
    for (int i = 0; i < 4; ++i) feed_byte(u8(value >> (8 * i)));
}

// Works on its own copy and treats the list as a set. The sort has to come first, since
// std::unique removes only neighbouring repeats: {5, 3, 5} is fed as count 2, then 3 and 5.
void ConfigHash::words(std::string_view tag, std::vector<u32> list) {
    feed_tag(tag);
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    feed_count(list.size());
    for (const u32 value : list) feed_word(value);
}

// The first tag is part of each hash, so changing its text changes the value for all
// configurations at once. The calls below must keep their order for the same reason.
u32 overlay_codegen_config_hash(const GameConfig &config) {
    ConfigHash h;
    h.feed_tag("vexilcast-overlay-config-v1");
    h.words("sprite_tag_funcs", config.widescreen_sprite_tag_funcs);
    h.words("mod_function_entry_funcs", config.mod_function_entry_funcs);
    feed_mod_sites(h, config);
    feed_cull_lists(h, config);
    feed_cull_records(h, config);
    feed_aspect_cone(h, config);
    feed_patches_and_batches(h, config);
    return h.value();
}

}  // namespace VexilCastV4
