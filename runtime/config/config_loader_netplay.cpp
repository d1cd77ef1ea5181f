// [netplay]: what a session requires of the disc, and the two-view split
// screen. Its messages carry no file path.
#include <set>

#include "config_loader_internal.h"

namespace VexilCastV4::config_detail {

namespace {

// Reads the optional [netplay] table into GameConfig and throws on the first setting that breaks a
// rule. Disc requirements are stored first, then the split-screen keys, which are checked against
// one another: an aspect, a renderer or a state address needs local_viewport, and width sites need
// the projection renderer. check_width_sites takes the sites and the renderer from GameConfig, so
// it has to run after both have been stored.
constexpr std::size_t MAX_WIDTH_SITES = 16;
// Set bits: not word aligned, or at or past 8 MiB of main RAM in its segment.
constexpr word WIDTH_SITE_BAD_BITS = 0x1F800003u;

std::string lower_key(const toml::value &netplay, const std::string &key) {
    return ascii_lower(find_or_default<std::string>(netplay, key, ""));
}

void check_width_sites(const GameConfig &cfg) {
    const std::vector<word> &sites = cfg.netplay_local_viewport_width_sites;
    if (sites.empty()) return;
    if (cfg.netplay_local_viewport_renderer != "projection")
        fail("[netplay] local_viewport_width_sites requires projection renderer");
    if (sites.size() > MAX_WIDTH_SITES) fail("[netplay] local_viewport_width_sites supports at most 16 sites");
    // The test ignores the top three bits, so a segment prefix is accepted. 0x80012344 passes,
    // 0x80012346 fails because bit 1 is set, and 0x80800000 fails because it lies exactly 8 MiB
    // in.
    for (const word site : sites)
        if ((site & WIDTH_SITE_BAD_BITS) != 0)
            fail("[netplay] local_viewport_width_sites requires aligned main RAM addresses");
    // Duplicates are found on the address without its segment bits, so 0x80012344 and 0xA0012344
    // count as the same site.
    std::set<word> physical;
    for (const word site : sites)
        if (!physical.insert(site & 0x1FFFFFFFu).second) fail("[netplay] duplicate local_viewport_width_sites address");
}

}  // namespace

void read_netplay_section(LoadContext &ctx, GameConfig &cfg) {
    // Without the table the function returns before it touches any field, so GameConfig keeps the
    // values it came with.
    if (!has_key(ctx.doc, "netplay")) return;
    const toml::value &netplay = toml::find(ctx.doc, "netplay");
    cfg.netplay_content_negotiation = find_or_default<bool>(netplay, "content_negotiation", false);
    cfg.netplay_require_cue = find_or_default<bool>(netplay, "require_cue", false);
    cfg.netplay_required_tracks = word(s32(find_or_default<toml::integer>(netplay, "required_tracks", 0)));
    // Presence is stored apart from the number, because a missing key also reads as 0.
    cfg.netplay_has_required_leadout_lba = has_key(netplay, "required_leadout_lba");
    cfg.netplay_required_leadout_lba = word(find_or_default<toml::integer>(netplay, "required_leadout_lba", 0));
    cfg.netplay_required_disc_fp = lower_key(netplay, "required_disc_fp");
    for (const std::string &fp : find_or_default<std::vector<std::string>>(netplay, "required_disc_fps", {}))
        cfg.netplay_required_disc_fps.push_back(ascii_lower(fp));

    // An empty string counts as no split screen, the same as a missing key. Case does not matter,
    // since the value is lowered before it is compared.
    cfg.netplay_local_viewport = lower_key(netplay, "local_viewport");
    if (!cfg.netplay_local_viewport.empty() && cfg.netplay_local_viewport != "vertical_split")
        fail("[netplay] local_viewport must be \"vertical_split\", got '{}'", cfg.netplay_local_viewport);
    const bool split = !cfg.netplay_local_viewport.empty();
    // The reference names the field just assigned, so the checks below see the lowered text that
    // is stored.
    const std::string &aspect = cfg.netplay_local_viewport_aspect = lower_key(netplay, "local_viewport_aspect");
    if (!aspect.empty()) {
        if (aspect != "16:9" && aspect != "21:9" && aspect != "fixed" && aspect != "adaptive")
            fail("[netplay] local_viewport_aspect must be \"16:9\", \"21:9\", \"fixed\", or \"adaptive\", got '{}'",
                 aspect);
        if (!split) fail("[netplay] local_viewport_aspect requires local_viewport");
    }
    cfg.netplay_local_viewport_width_sites =
        read_hex_list(netplay, "local_viewport_width_sites", "netplay.local_viewport_width_sites");
    // Presence of the key decides here, not its text: an empty renderer fails the next test,
    // whereas an empty aspect is let through as unset.
    if (has_key(netplay, "local_viewport_renderer")) {
        const std::string &renderer = cfg.netplay_local_viewport_renderer =
            lower_key(netplay, "local_viewport_renderer");
        if (renderer != "native_wide" && renderer != "projection")
            fail("[netplay] local_viewport_renderer must be \"native_wide\" or \"projection\", got '{}'", renderer);
        if (!split) fail("[netplay] local_viewport_renderer requires local_viewport");
    }
    check_width_sites(cfg);

    const bool has_state_addr = has_key(netplay, "local_viewport_state_addr");
    // The two booleans differ exactly when one key is present without the other.
    if (has_state_addr != has_key(netplay, "local_viewport_state_values"))
        fail("[netplay] local_viewport_state_addr and local_viewport_state_values must be set together");
    // Past this point both keys are present, so the address and the values can be read as
    // required.
    if (!has_state_addr) return;
    if (!split) fail("[netplay] local_viewport_state_addr requires local_viewport");
    cfg.netplay_local_viewport_state_addr =
        parse_hex(toml::find<std::string>(netplay, "local_viewport_state_addr"), "netplay.local_viewport_state_addr");
    cfg.netplay_local_viewport_state_values =
        read_hex_list(netplay, "local_viewport_state_values", "netplay.local_viewport_state_values");
    if (cfg.netplay_local_viewport_state_values.empty())
        fail("[netplay] local_viewport_state_values must not be empty");
}

}  // namespace VexilCastV4::config_detail
