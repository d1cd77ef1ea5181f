// [game] (or [program]): identity, executable, load layout and discs.
#include <optional>

#include "config_loader_internal.h"
#include "psx_exe.h"

namespace VexilCastV4::config_detail {

namespace {

// Copies one table of the parsed document into GameConfig and throws on the first required value
// that is absent. The executable path is resolved before the load layout, because a layout value
// the table does not give may have to come from that executable's header. A layout value is taken
// from its key if written, then from the header, and last from a fallback or a failure. The text
// of the executable key is also kept in the LoadContext.
constexpr word DEFAULT_STACK_BASE = 0x801FFFF0u;
// The header word after stack base and size; standard executables leave it 0.
constexpr u32 HEADER_STACK_BASE_WORD = 0x38;

// Only a missing key gives nullopt and lets the caller fall back. A key that is present but not a
// string makes toml::find throw, so an unquoted number is an error and not a missing value.
std::optional<word> find_hex(const toml::value &game, const char *key, const char *field) {
    if (!has_key(game, key)) return std::nullopt;
    return parse_hex(toml::find<std::string>(game, key), field);
}

}  // namespace

void read_game_section(LoadContext &ctx, GameConfig &cfg) {
    const toml::value *game_table = nullptr;
    if (has_key(ctx.doc, "game"))
        game_table = &toml::find(ctx.doc, "game");
    else if (has_key(ctx.doc, "program"))
        game_table = &toml::find(ctx.doc, "program");
    else
        fail("{}: missing [game] (or [program]) block", ctx.path_text);
    const toml::value &game = *game_table;

    cfg.name = toml::find<std::string>(game, "name");
    cfg.id = find_or_default<std::string>(game, "id", "");
    cfg.region = find_or_default<std::string>(game, "region", "");
    cfg.players = s32(find_or_default<toml::integer>(game, "players", 1));

    if (has_key(game, "exe"))
        ctx.exe_text = toml::find<std::string>(game, "exe");
    else if (has_key(game, "rom"))
        ctx.exe_text = toml::find<std::string>(game, "rom");
    else
        fail("{}: [game] missing 'exe' or 'rom' field", ctx.path_text);
    cfg.exe_path = resolve_config_path(ctx, ctx.exe_text, has_key(game, "exe") ? "[game] exe" : "[game] rom");

    // The header is read as soon as one of the four keys is missing, stack_base included, although
    // that one also has a built-in default.
    const bool all_layout_keys = has_key(game, "load_address") && has_key(game, "entry_pc") &&
                                 has_key(game, "text_size") && has_key(game, "stack_base");
    std::optional<VexilCast::PS1ExeHeader> header;
    if (!all_layout_keys) {
        // An unreadable executable only matters when a value it would give is missing.
        std::string ignored;
        if (auto exe = VexilCast::PS1ExeParser::parse_file(cfg.exe_path, ignored)) header = exe->header;
    }

    if (auto written = find_hex(game, "load_address", "game.load_address"))
        cfg.load_address = *written;
    else if (header)
        cfg.load_address = header->load_address();
    else
        fail("game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header");

    // The last branch is reached only when load_address was written in the table, since without it
    // and without a header the step above has already thrown.
    if (auto written = find_hex(game, "entry_pc", "game.entry_pc"))
        cfg.entry_pc = *written;
    else if (header)
        cfg.entry_pc = header->initial_pc();
    else
        cfg.entry_pc = cfg.load_address;

    // A header size is rounded up to a multiple of 4 KiB: 0x1234 becomes 0x2000, and 0x2000 stays.
    // The sum is done in 64 bits so that a size near 4 GiB cannot wrap before the mask. A written
    // size is used unrounded.
    if (auto written = find_hex(game, "text_size", "game.text_size"))
        cfg.text_size = *written;
    else if (header)
        cfg.text_size = word((u64(header->payload_size()) + 0xFFFu) & ~u64(0xFFFu));
    else
        fail("game.toml: missing 'text_size' in [game] and could not auto-detect from EXE header");

    if (auto written = find_hex(game, "stack_base", "game.stack_base"))
        cfg.stack_base = *written;
    else if (header && header->word(HEADER_STACK_BASE_WORD) != 0)
        cfg.stack_base = header->word(HEADER_STACK_BASE_WORD);
    else
        cfg.stack_base = DEFAULT_STACK_BASE;

    // The list wins over the single key: if 'discs' is present, even empty, 'disc' is not read.
    if (has_key(game, "discs")) {
        for (const std::string &disc : toml::find<std::vector<std::string>>(game, "discs"))
            cfg.discs.push_back(resolve_config_path(ctx, disc, "[game] discs"));
    } else if (has_key(game, "disc")) {
        cfg.discs.push_back(resolve_config_path(ctx, toml::find<std::string>(game, "disc"), "[game] disc"));
    }

    cfg.disc_serials = find_or_default<std::vector<std::string>>(game, "disc_serials", {});
    // The flag tells a written checksum of 0 from no checksum.
    if (const std::optional<word> crc = find_hex(game, "disc_crc", "game.disc_crc")) {
        cfg.has_disc_crc = true;
        cfg.disc_crc = *crc;
    }
    cfg.disc_sha1 = ascii_lower(find_or_default<std::string>(game, "disc_sha1", ""));
    cfg.required_disc_sha256 = read_disc_hash_list(game, "required_disc_sha256");
    cfg.required_disc_fps = read_disc_hash_list(game, "required_disc_fps");
}

}  // namespace VexilCastV4::config_detail
