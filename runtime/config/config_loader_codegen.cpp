// [recompiler] with its patch table, [video] offer_vulkan, [data_shards] and
// [load_accel.vsync_query]: the generator's choices and the accelerated sites.
#include <set>

#include "config_loader_internal.h"

namespace VexilCastV4::config_detail {

namespace {

constexpr word PHYSICAL_MASK = 0x1FFFFFFFu;
// Set bits: not word aligned, or at or past 8 MiB in its segment.
constexpr word MOD_SITE_BAD_BITS = 0x1F800003u;

std::string last_path_component(const std::string &text) {
    const std::size_t sep = text.find_last_of("/\\");
    return sep == std::string::npos ? text : text.substr(sep + 1);
}

void read_patches(const LoadContext &ctx, const toml::value &recompiler, GameConfig &cfg) {
    if (!has_key(recompiler, "patch")) return;
    std::set<std::string> ids;
    std::set<word> physical_addresses;
    for (const toml::value &entry : toml::find<toml::array>(recompiler, "patch")) {
        RecompilerPatch patch;
        patch.id = toml::find<std::string>(entry, "id");
        patch.address = parse_hex(toml::find<std::string>(entry, "address"), "recompiler.patch.address");
        patch.expected = parse_hex(toml::find<std::string>(entry, "expected"), "recompiler.patch.expected");
        patch.replacement = parse_hex(toml::find<std::string>(entry, "replacement"), "recompiler.patch.replacement");
        patch.note = find_or_default<std::string>(entry, "note", "");
        if (patch.id.empty()) fail("recompiler.patch.id must not be empty");
        if ((patch.address & 3) != 0)
            fail("{}: recompiler patch '{}' address 0x{:08X} is not instruction-aligned", ctx.path_text, patch.id,
                 patch.address);
        if (!ids.insert(patch.id).second) fail("{}: duplicate [[recompiler.patch]] id '{}'", ctx.path_text, patch.id);
        const word physical = patch.address & PHYSICAL_MASK;
        if (!physical_addresses.insert(physical).second)
            fail("{}: duplicate [[recompiler.patch]] physical address 0x{:08X} (KUSEG/KSEG aliases are one site)",
                 ctx.path_text, physical);
        cfg.recompiler_patches.push_back(std::move(patch));
    }
}

void read_vsync_query(const LoadContext &ctx, GameConfig &cfg) {
    if (!has_key(ctx.doc, "load_accel")) return;
    const toml::value &load_accel = toml::find(ctx.doc, "load_accel");
    if (!has_key(load_accel, "vsync_query")) return;
    const toml::value &query = toml::find(load_accel, "vsync_query");

    static const char *const address_keys[] = {"func", "counter_addr", "gpustat_ptr_addr", "timer1_ptr_addr",
                                               "timer1_cache_addr"};
    int present = 0;
    for (const char *key : address_keys) present += has_key(query, key) ? 1 : 0;
    if (present == 0) return;
    if (present != 5)
        fail("{}: [load_accel.vsync_query] func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, and "
             "timer1_cache_addr must be set together",
             ctx.path_text);
    word *const members[] = {&cfg.vsync_query_func, &cfg.vsync_query_counter_addr, &cfg.vsync_query_gpustat_ptr_addr,
                             &cfg.vsync_query_timer1_ptr_addr, &cfg.vsync_query_timer1_cache_addr};
    for (int i = 0; i < 5; ++i) {
        const std::string key = address_keys[i];
        *members[i] = parse_hex(toml::find<std::string>(query, key), "load_accel.vsync_query." + key);
    }
    cfg.vsync_query_event_horizon_sites =
        read_hex_list(query, "event_horizon_sites", "load_accel.vsync_query.event_horizon_sites");
    cfg.vsync_query_event_horizon_extra_sites =
        read_hex_list(query, "event_horizon_extra_sites", "load_accel.vsync_query.event_horizon_extra_sites");
    cfg.vsync_query_event_horizon_any = find_or_default<bool>(query, "event_horizon_any", false);
}

}  // namespace

void read_recompiler_section(LoadContext &ctx, GameConfig &cfg) {
    const toml::value &recompiler = toml::find(ctx.doc, "recompiler");
    cfg.recompiler_seeds = resolve_config_path(ctx, toml::find<std::string>(recompiler, "seeds"), "[recompiler] seeds");
    if (has_key(recompiler, "bios_thunks"))
        cfg.recompiler_bios_thunks = resolve_config_path(ctx, toml::find<std::string>(recompiler, "bios_thunks"),
                                                           "[recompiler] bios_thunks");
    if (has_key(recompiler, "bios_config"))
        cfg.recompiler_bios_config = resolve_config_path(ctx, toml::find<std::string>(recompiler, "bios_config"),
                                                           "[recompiler] bios_config");
    cfg.recompiler_out_dir =
        resolve_config_path(ctx, find_or_default<std::string>(recompiler, "out_dir", "generated"),
                            "[recompiler] out_dir");
    cfg.recompiler_strict = find_or_default<bool>(recompiler, "strict", true);
    cfg.recompiler_discovery = find_or_default<std::string>(recompiler, "discovery", "whole-image");
    if (cfg.recompiler_discovery != "whole-image" && cfg.recompiler_discovery != "reachable")
        fail("{}: [recompiler].discovery must be 'whole-image' or 'reachable'", ctx.path_text);
    if (has_key(recompiler, "out_stem"))
        cfg.recompiler_out_stem = toml::find<std::string>(recompiler, "out_stem");
    else
        cfg.recompiler_out_stem = derive_out_stem(last_path_component(ctx.exe_text));
    read_patches(ctx, recompiler, cfg);
}

void read_codegen_lists(LoadContext &ctx, GameConfig &cfg) {
    if (has_key(ctx.doc, "video"))
        cfg.video_offer_vulkan = find_or_default<bool>(toml::find(ctx.doc, "video"), "offer_vulkan", false);
    if (has_key(ctx.doc, "data_shards"))
        cfg.data_shard_funcs = read_hex_list(toml::find(ctx.doc, "data_shards"), "funcs", "data_shards.funcs");

    const toml::value &recompiler = toml::find(ctx.doc, "recompiler");
    if (has_key(recompiler, "mod_instruction_sites")) {
        for (const std::string &text : toml::find<std::vector<std::string>>(recompiler, "mod_instruction_sites")) {
            const word site = parse_hex(text, "recompiler.mod_instruction_sites");
            if (site > 0xBFFFFFFFu || (site & MOD_SITE_BAD_BITS) != 0)
                fail("mod instruction site must be aligned main RAM");
            cfg.mod_instruction_sites.push_back(site);
        }
    }
    cfg.mod_function_entry_funcs =
        read_hex_list(recompiler, "mod_function_entry_funcs", "recompiler.mod_function_entry_funcs");
    cfg.hot_funcs = read_hex_list(recompiler, "hot_funcs", "recompiler.hot_funcs");
    cfg.load_charge_batch = find_or_default<bool>(recompiler, "load_charge_batch", false);
    cfg.load_charge_batch_funcs =
        read_hex_list(recompiler, "load_charge_batch_funcs", "recompiler.load_charge_batch_funcs");
    if (cfg.load_charge_batch && cfg.load_charge_batch_funcs.empty()) cfg.load_charge_batch_funcs = cfg.hot_funcs;

    read_vsync_query(ctx, cfg);
}

}  // namespace VexilCastV4::config_detail
