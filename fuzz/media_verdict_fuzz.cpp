// A cartridge file the user picks: headers skipped, fingerprinted, checked
// for archives and judged against known dumps, then reported.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "fuzz_util.h"
#include "launcher_model.h"

namespace {

// Turns each input into game.rom, builds a model with optional fingerprints and a dump table, sets
// the ROM on it, then asks for the headline and the report. The callback declines empty data or an
// odd first byte; otherwise it fills all 256 name bytes and leaves termination to its caller.
int32_t identify(void *, const uint8_t *bytes, std::size_t size, char *name) {
    if (size == 0 || bytes[0] & 1) return 0;
    std::memset(name, 'x', 256);  // unterminated on purpose
    return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string path = fuzz::write_file("game.rom", data, size).string();
    static const LodrenLauncherCKnownDump dumps[] = {
        {"Game (USA)", "", "", "00000000", 1, "A note."},
        {nullptr, nullptr, "da39a3ee5e6b4b0d3255bfef95601890afd80709", nullptr, 0, nullptr},
        {"Beta", "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855", nullptr, nullptr, 0, nullptr},
    };
    static const uint8_t sha256[1][32] = {{1}};
    static const char *const sha1[] = {"0000000000000000000000000000000000000000"};
    // The buffer is shared by all inputs, so the last model's bytes are cleared before a new one
    // is constructed in it.
    alignas(LauncherModel) static unsigned char storage[sizeof(LauncherModel)];
    std::memset(storage, 0, sizeof storage);
    auto *m = new (storage) LauncherModel;
    m->system = &kSystemProfileNes;
    m->title = "Game";
    m->media_noun = "ROM";
    m->rom_mismatch_note = "Try another dump.";
    m->known_dumps = dumps;
    m->known_dump_count = 3;
    m->rom_identify = identify;
    // The first byte picks which fingerprints the game gives.
    const uint8_t pick = size ? data[0] : 0;
    if (pick & 2) m->build_rom_crc32_valid = 1;
    if (pick & 4) m->build_rom_sha256 = sha256, m->build_rom_sha256_count = 1;
    if (pick & 8) m->build_rom_sha1 = sha1, m->build_rom_sha1_count = 1;
    if (pick & 16) m->known_dump_count = 0;
    launcher_model_set_rom(m, path.c_str());
    char text[4096];
    launcher_model_rom_headline(m, text, sizeof text);
    launcher_model_rom_report(m, text, sizeof text);
    launcher_model_rom_report(m, text, 17);
    // The message must end inside its own field, even after an unterminated name.
    if (!std::memchr(m->media_verdict_message, 0, sizeof m->media_verdict_message)) __builtin_trap();
    return 0;
}
