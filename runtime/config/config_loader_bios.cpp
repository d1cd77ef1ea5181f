// BIOS profiles. A profile describes an image only: run-time options stay in
// game.toml and settings.toml.
#include <cctype>
#include <new>

#include "bios_config.h"
#include "config_loader_internal.h"
#include "config_paths.h"
#include "config_toml.h"
#include "plat_dir.h"

namespace VexilCastV4 {

namespace {

using config_detail::check_config_path;
using config_detail::fail;
using config_detail::find_or_default;
using config_detail::has_key;
namespace fs = std::filesystem;

u32 hex_key(const toml::value &table, const char *key, const std::string &field) {
    return parse_hex(toml::find<std::string>(table, key), field);
}

u32 hex_or(const toml::value &table, const char *key, const std::string &field, u32 fallback) {
    return has_key(table, key) ? hex_key(table, key, field) : fallback;
}

// The upper-cased part of a file stem after its last '-'.
std::string model_token(const fs::path &file) {
    std::string stem = file.stem().string();
    const std::size_t dash = stem.rfind('-');
    if (dash != std::string::npos) stem = stem.substr(dash + 1);
    for (char &c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return stem;
}

// The first regular ".bin" or ".rom" file in `folder` with this model token.
fs::path find_by_token(const fs::path &folder, const std::string &token) {
    std::vector<PlatDirEntry> entries;
    std::error_code ec;
    if (!plat_dir_list(folder, entries, ec) && plat_dir_no_memory(ec)) throw std::bad_alloc();
    // In name order: the same file is picked every time.
    for (const PlatDirEntry &entry : entries) {
        if (!entry.is_file()) continue;
        const fs::path file = folder / entry.name;
        const std::string ext = config_detail::ascii_lower(file.extension().string());
        if ((ext == ".bin" || ext == ".rom") && model_token(file) == token) return file;
    }
    return {};
}

fs::path resolve_rom(const fs::path &root, const std::string &value) {
    const fs::path r = resolve_path(root, path_from_utf8(value));
    if (r.empty()) return r;
    std::error_code ec;
    const fs::file_status st = fs::status(r, ec);
    if (!ec && fs::exists(st) && !fs::is_directory(st)) return r;
    const std::string token = model_token(r);
    for (const fs::path &folder : {r.parent_path(), r.parent_path() / "bios"})
        if (fs::path hit = find_by_token(folder, token); !hit.empty()) return hit;
    return r;
}

BiosInstallResume resume_kind(const std::string &path_text, u32 ram_addr, const std::string &word) {
    if (word == "jalr") return BiosInstallResume::Jalr;
    if (word == "fallthrough") return BiosInstallResume::Fallthrough;
    if (word == "none") return BiosInstallResume::None;
    fail("{}: install_slots 0x{:08X}: resume must be \"jalr\", \"fallthrough\" or \"none\", got '{}'", path_text,
         ram_addr, word);
}

const std::vector<toml::value> *array_of(const toml::value &table, const char *key) {
    if (!has_key(table, key)) return nullptr;
    return &toml::find(table, key).as_array();
}

}  // namespace

BiosConfig load_bios_config(const fs::path &path) {
    BiosConfig cfg;
    cfg.config_path = make_absolute_path(path);
    const std::string p = path_to_utf8(cfg.config_path);
    std::error_code ec;
    if (!fs::exists(cfg.config_path, ec)) fail("config file not found: {}", p);
    cfg.project_root = find_project_root(cfg.config_path);

    toml::value doc;
    try {
        doc = parse_toml_file(cfg.config_path, TOML_SMALL_MAX_BYTES);
    } catch (const toml::syntax_error &e) {
        fail("TOML syntax error in {}: {}", p, e.what());
    }
    if (has_key(doc, "runtime"))
        fail("{}: a BIOS profile has no [runtime] block \u2014 it describes an image, not a preference. Runtime "
             "options belong in game.toml / settings.toml. (The BIOS-dependent HLE gating is expressed by "
             "[recompiler.runtime_exports]: shell_entry_phys enables the boot-skip, deliver_event_ret enables the "
             "kernel-call HLE tier.)",
             p);
    const toml::value *program = has_key(doc, "program") ? &toml::find(doc, "program")
                                 : has_key(doc, "game")  ? &toml::find(doc, "game")
                                                         : nullptr;
    if (!program) fail("{}: missing [program] (or [game]) block", p);
    cfg.name = toml::find<std::string>(*program, "name");
    cfg.id = find_or_default<std::string>(*program, "id", "");
    std::string rom_text;
    if (has_key(*program, "rom"))
        rom_text = toml::find<std::string>(*program, "rom");
    else if (has_key(*program, "exe"))
        rom_text = toml::find<std::string>(*program, "exe");
    else
        fail("{}: [program] missing 'rom' or 'exe' field", p);
    cfg.rom = resolve_rom(cfg.project_root, rom_text);
    check_config_path(p, "[program] rom", cfg.rom);
    cfg.load_address = hex_key(*program, "load_address", "program.load_address");
    cfg.entry_pc = hex_or(*program, "entry_pc", "program.entry_pc", cfg.load_address);
    cfg.text_size = hex_key(*program, "text_size", "program.text_size");
    if (has_key(*program, "image")) {
        const toml::value &image = toml::find(*program, "image");
        cfg.sha256 = find_or_default<std::string>(image, "sha256", "");
        cfg.redistributable = find_or_default<bool>(image, "redistributable", false);
    }

    if (!has_key(doc, "recompiler")) fail("{}: missing [recompiler] block", p);
    const toml::value &rec = toml::find(doc, "recompiler");
    if (!has_key(rec, "seeds")) fail("{}: [recompiler] missing 'seeds' field", p);
    cfg.seeds = resolve_path(cfg.project_root, path_from_utf8(toml::find<std::string>(rec, "seeds")));
    check_config_path(p, "[recompiler] seeds", cfg.seeds);
    cfg.out_dir =
        resolve_path(cfg.project_root, path_from_utf8(find_or_default<std::string>(rec, "out_dir", "generated")));
    check_config_path(p, "[recompiler] out_dir", cfg.out_dir);
    cfg.strict = find_or_default<bool>(rec, "strict", true);
    cfg.out_stem = has_key(rec, "out_stem") ? toml::find<std::string>(rec, "out_stem")
                                            : derive_out_stem(path_from_utf8(rom_text).filename().string());

    if (const auto *vectors = array_of(rec, "bios_vectors"))
        for (const toml::value &v : *vectors)
            cfg.bios_vectors.push_back({hex_key(v, "ram_addr", "bios_vectors.ram_addr"),
                                        static_cast<s32>(toml::find<toml::integer>(v, "index_reg")),
                                        hex_key(v, "table_rom_addr", "bios_vectors.table_rom_addr"),
                                        static_cast<s32>(toml::find<toml::integer>(v, "table_count")),
                                        hex_or(v, "table_ram_addr", "bios_vectors.table_ram_addr", 0)});
    if (const auto *aliases = array_of(rec, "bios_aliases"))
        for (const toml::value &a : *aliases)
            cfg.bios_aliases.push_back(
                {hex_key(a, "ram_addr", "bios_aliases.ram_addr"), hex_key(a, "target_key", "bios_aliases.target_key")});
    if (has_key(rec, "address_model")) {
        const toml::value &model = toml::find(rec, "address_model");
        if (has_key(model, "normalize_mask") &&
            hex_key(model, "normalize_mask", "address_model.normalize_mask") != 0x1FFFFFFFu)
            fail("{}: address_model.normalize_mask must be 0x1FFFFFFF", p);
        if (const auto *copies = array_of(model, "copy"))
            for (const toml::value &c : *copies) {
                BiosAddressCopy copy;
                copy.name = toml::find<std::string>(c, "name");
                copy.rom_lo = hex_key(c, "rom_lo", "address_model.copy.rom_lo");
                copy.rom_hi = hex_key(c, "rom_hi", "address_model.copy.rom_hi");
                copy.ram_lo = hex_key(c, "ram_lo", "address_model.copy.ram_lo");
                copy.runtime_base = hex_key(c, "runtime_base", "address_model.copy.runtime_base");
                const std::string key = toml::find<std::string>(c, "dispatch_key");
                if (key != "ram" && key != "rom")
                    fail("{}: address_model.copy '{}': dispatch_key must be \"ram\" or \"rom\", got '{}'", p,
                         copy.name, key);
                copy.dispatch_from_ram = key == "ram";
                copy.kernel_bless = find_or_default<bool>(c, "kernel_bless", false);
                cfg.copies.push_back(std::move(copy));
            }
    }
    if (const auto *slots = array_of(rec, "install_slots"))
        for (const toml::value &s : *slots) {
            BiosInstallSlot slot;
            slot.ram_addr = hex_key(s, "ram_addr", "install_slots.ram_addr");
            slot.len = hex_or(s, "len", "install_slots.len", 0x10);
            slot.resume = resume_kind(p, slot.ram_addr, find_or_default<std::string>(s, "resume", "jalr"));
            cfg.install_slots.push_back(slot);
        }
    if (has_key(rec, "runtime_exports")) {
        const toml::value &ex = toml::find(rec, "runtime_exports");
        cfg.shell_entry_phys = hex_or(ex, "shell_entry_phys", "runtime_exports.shell_entry_phys", 0);
        cfg.deliver_event_ret = hex_or(ex, "deliver_event_ret", "runtime_exports.deliver_event_ret", 0);
    }
    return cfg;
}

}  // namespace VexilCastV4
