// Writes the binary seed corpora (disc images, PS-X EXE images, savestate
// side files) and the long shapes of the TOML targets into the folder given,
// one subfolder per target; the other text seeds are committed.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "boot_state_machine.h"
#include "card_image_util.h"
#include "disc_test_util.h"
#include "duck_texture_pack.h"
#include "hd_textures_session.h"
#include "mod_archive_util.h"
#include "make_toml_seeds.h"
#include "mod_resident.h"
#include "psx_lobby_match_caps.h"

namespace {

// Builds a 2048-byte header followed by the payload. payload_size must be a multiple of 4, because
// the fill loop writes whole words: a size of 6 would write bytes 4 to 7 of a 6-byte payload.
std::vector<u8> exe_image(u32 payload_size, u32 bss_size) {
    std::vector<u8> image(2048 + payload_size, 0);
    std::memcpy(image.data(), "PS-X EXE", 8);
    // Stores a word low byte first whatever the host's byte order, so 0x80010000 becomes 00 00 01
    // 80.
    auto put = [&](u32 offset, u32 value) {
        for (int i = 0; i < 4; ++i) image[offset + i] = u8(value >> (8 * i));
    };
    put(0x10, 0x80010000u);  // entry
    put(0x18, 0x80010000u);  // load address
    put(0x1C, payload_size);
    // For a payload of 2048 bytes this is 0x80010800, the first address past the loaded code.
    put(0x28, 0x80010000u + payload_size);  // BSS right after the code
    put(0x2C, bss_size);
    put(0x30, 0x801FFFF0u);  // stack
    // Each word holds its own offset in the payload, 0, 4, 8 and so on, so the content is the same
    // on each run.
    for (u32 i = 0; i < payload_size; i += 4) put(2048 + i, 0x00000000u + i);  // nops and small words
    return image;
}

// A mod archive as the installer's fuzz target takes it: one leading byte
// that picks the install path, then the ZIP file.
std::vector<u8> mod_archive(mod_archive_util::ZipBuilder zip) {
    std::vector<u8> out = zip.build();
    // The archive seeds carry 0 here; inflate.bin in main puts 1 in the same place, followed by a
    // different layout.
    out.insert(out.begin(), 0);
    return out;
}

// The card target's input: block 0, then the first 512 bytes of each data block.
std::vector<u8> card_seed(const std::string &card) {
    // The card must hold 16 blocks of 8192 bytes, 131072 in all, or these ranges run past its end.
    // The seed comes to 8192 + 15 * 512 = 15872 bytes.
    std::vector<u8> seed(card.begin(), card.begin() + 8192);
    for (int b = 1; b < 16; ++b) seed.insert(seed.end(), card.begin() + b * 8192, card.begin() + b * 8192 + 512);
    return seed;
}

// The strings are borrowed, not copied; main passes literals, which live for the whole run. An
// empty string is a valid value, as lobby_two.bin has for a version and its features.
struct SeedPackage {
    const char *id;
    const char *version;
    const char *features;
};

// A lobby offer as the netplay fuzz target takes it: one byte that picks
// the commit, then the record.
std::vector<u8> lobby_offer(u8 mode, std::vector<SeedPackage> packages) {
    PsxLobbyMatchCaps caps;
    // The record is later copied out as raw bytes, so padding and unused package slots must be
    // zero too; otherwise the seed would hold stray stack contents and differ between runs.
    std::memset(&caps, 0, sizeof caps);
    caps.present = 1;
    std::memset(caps.fingerprint, 'a', 64);
    // The count is not checked against the size of caps.packages, so a caller must pass no more
    // packages than that array holds. An empty list is fine and leaves a count of 0, as in
    // view_only.bin.
    caps.package_count = s32(packages.size());
    for (std::size_t i = 0; i < packages.size(); ++i) {
        // snprintf cuts a text that is too long for its field and still ends it with a NUL.
        std::snprintf(caps.packages[i].id, sizeof caps.packages[i].id, "%s", packages[i].id);
        std::snprintf(caps.packages[i].version, sizeof caps.packages[i].version, "%s", packages[i].version);
        std::snprintf(caps.packages[i].features, sizeof caps.packages[i].features, "%s", packages[i].features);
    }
    // The vector is filled with the mode byte, then the record overwrites everything after the
    // first byte, which leaves the mode alone in front.
    std::vector<u8> out(1 + sizeof caps, mode);
    std::memcpy(out.data() + 1, &caps, sizeof caps);
    return out;
}

// A mod snapshot blob ("MSNP") of (version, name, payload) records.
struct SnapshotRecord {
    u32 version;
    std::string name;
    std::vector<u8> payload;
};

// Writes the records in the order given, without sorting or checking them, so that main can also
// make unusual blobs. The header is 16 bytes and each record adds 12 bytes plus its name and
// payload: two records with 4-byte names and 4-byte payloads give 16 + 20 + 20 = 56 bytes.
std::vector<u8> mod_snapshot_blob(const std::vector<SnapshotRecord> &records, u32 format = 1) {
    std::vector<u8> out;
    const auto word = [&out](u32 value) {
        for (int i = 0; i < 4; ++i) out.push_back(u8(value >> (8 * i)));
    };
    // Written low byte first, this word comes out as the letters M, S, N, P.
    word(0x504E534Du);
    word(format);
    word(u32(records.size()));
    word(0);
    for (const SnapshotRecord &r : records) {
        word(r.version);
        word(u32(r.name.size()));
        word(u32(r.payload.size()));
        out.insert(out.end(), r.name.begin(), r.name.end());
        out.insert(out.end(), r.payload.begin(), r.payload.end());
    }
    return out;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds OUTPUT_FOLDER\n");
        return 2;
    }
    const std::filesystem::path out = argv[1];
    std::string toml_error;
    // The TOML seeds come first and are derived from the committed corpus, so a corpus that yields
    // no usable base stops the program before the binary seeds are made.
    if (!make_toml_seeds(out, VX_FUZZ_CORPUS_DIR, &toml_error)) {
        std::fprintf(stderr, "make_seeds: %s\n", toml_error.c_str());
        return 1;
    }
    std::filesystem::create_directories(out / "disc_image");
    std::filesystem::create_directories(out / "psx_exe");

    // An empty folder name puts a file in the root directory. MAIN.EXE is 2048 bytes of header
    // plus 2048 of payload, so it fills two sectors.
    const std::vector<disc_test::IsoFile> files = {
        {"", "SYSTEM.CNF", {'B', 'O', 'O', 'T', ' ', '=', ' ', 'c', 'd', 'r', 'o', 'm', ':', '\\', 'M', 'A', 'I', 'N'}},
        {"", "MAIN.EXE", exe_image(2048, 0)},
        {"DATA", "LEVEL.BIN", disc_test::pattern_bytes(3000, 7)},
    };
    const std::vector<u8> iso = disc_test::build_iso9660(files, "SEED");
    disc_test::write_file(out / "disc_image" / "cooked.bin", iso);
    disc_test::write_file(out / "disc_image" / "raw.bin", disc_test::wrap_mode2(iso));

    // Disc-file lookups: flags, a path, the root's size and the image from
    // its root directory (LBA 18) on.
    std::filesystem::create_directories(out / "mod_disc_file");
    for (const auto &[name, path, raw] : {std::tuple{"nested.bin", std::string("DATA/LEVEL.BIN"), 0},
                                          std::tuple{"root_raw.bin", std::string("\\system.cnf"), 1}}) {
        // The path length is stored in one byte, so a path here may have at most 255 characters;
        // DATA/LEVEL.BIN takes 14.
        std::vector<u8> seed = {u8(raw), u8(path.size())};
        seed.insert(seed.end(), path.begin(), path.end());
        // The primary volume descriptor is sector 16, its root directory record starts at byte
        // 156, and the record's size field is at byte 10, low byte first. These four bytes are
        // copied as they stand.
        seed.insert(seed.end(), &iso[16 * 2048 + 156 + 10], &iso[16 * 2048 + 156 + 14]);
        seed.insert(seed.end(), iso.begin() + 18 * 2048, iso.end());
        disc_test::write_file(out / "mod_disc_file" / name, seed);
    }

    // Mod donor media: a Mode 2 canonical buffer (bytes 16.. of each raw
    // sector) behind the path to find, and ROMs in two byte orders.
    std::filesystem::create_directories(out / "mod_media");
    const std::vector<u8> donor_iso = disc_test::build_iso9660(
        {{"", "README.TXT", disc_test::pattern_bytes(100, 1)}, {"DATA", "FILE.BIN", disc_test::pattern_bytes(3000, 2)}},
        "DONOR");
    const std::vector<u8> donor_raw = disc_test::wrap_mode2(donor_iso);
    const std::string donor_path = "data/file.bin";
    std::vector<u8> mode2_seed(donor_path.begin(), donor_path.end());
    // The layout is a selector byte, the path, a NUL that ends the path, then the sector data. The
    // ROM seeds below use selector 1 and have no path.
    mode2_seed.insert(mode2_seed.begin(), u8(0));
    mode2_seed.push_back(0);
    // Drops the first 16 bytes of each 2352-byte sector and keeps 2336. The second sector, for
    // example, starts at 2352 and gives bytes 2368 to 4703. The raw image must be a whole number
    // of sectors.
    for (std::size_t at = 0; at < donor_raw.size(); at += 2352)
        mode2_seed.insert(mode2_seed.end(), donor_raw.begin() + long(at + 16), donor_raw.begin() + long(at + 2352));
    disc_test::write_file(out / "mod_media" / "mode2.bin", mode2_seed);
    std::vector<u8> rom = disc_test::pattern_bytes(256, 3);
    const u8 big_endian[4] = {0x80, 0x37, 0x12, 0x40};
    std::memcpy(rom.data(), big_endian, 4);
    rom.insert(rom.begin(), u8(1));
    disc_test::write_file(out / "mod_media" / "rom_z64.bin", rom);
    // The selector byte sits at index 0, so the ROM's byte pairs start at odd indexes. The first
    // four bytes 80 37 12 40 become 37 80 40 12, and the selector stays in place.
    for (std::size_t i = 1; i < rom.size(); i += 2) std::swap(rom[i], rom[i + 1]);
    disc_test::write_file(out / "mod_media" / "rom_v64.bin", rom);

    disc_test::write_file(out / "psx_exe" / "small.exe", exe_image(2048, 0x100));
    disc_test::write_file(out / "psx_exe" / "tiny.exe", exe_image(4, 0));

    // A slot file of a blank machine: small once compressed.
    std::filesystem::create_directories(out / "boot_state");
    CPUState &cpu = fuzz::state_machine();
    u8 *state = nullptr;
    size_t state_len = 0;
    if (!boot_state_save_buffer(&cpu, fuzz::STATE_BIOS_SUM, fuzz::STATE_ENTRY, &state, &state_len)) return 1;
    disc_test::write_file(out / "boot_state" / "blank.pst", std::vector<u8>(state, state + state_len));
    // The saved buffer belongs to the caller and comes from the C heap, so it is released with
    // free once its bytes have been copied into the vector.
    std::free(state);

    // The HD texture session's residency block over the same pack as the
    // fuzz target's: one tracked upload in a zero VRAM.
    std::filesystem::create_directories(out / "hd_textures_residency");
    {
        // Callbacks that do nothing let the session run without a renderer. The table is static
        // because the session is handed its address, which must not go stale when this block ends.
        static const HdTexturesGlCalls no_renderer{[](int) {}, [] {}, [](u64, u64, int *, int *) { return 0; },
                                                   [](const char *) {}};
        gpu_hd_textures_set_gl_calls(&no_renderer);
        std::vector<u16> vram(0x80000, 0);
        gpu_hd_textures_set_vram(vram.data());
        const std::filesystem::path pack = out / "hd_residency_pack";
        std::filesystem::create_directories(pack);
        disc_test::write_file(pack / "Hashes.ini", {});
        disc_test::write_file(pack / "1-index.png", {});
        if (gpu_hd_textures_configure(pack.c_str(), 0, 0, nullptr, 0) != 1) return 1;
        gpu_hd_textures_track_upload(4, 4, 8, 8);
        void *block = nullptr;
        std::size_t block_len = 0;
        if (gpu_hd_textures_residency_save(&block, &block_len) != 1) return 1;
        const u8 *bytes = static_cast<const u8 *>(block);
        disc_test::write_file(out / "hd_textures_residency" / "tracked.bin", std::vector<u8>(bytes, bytes + block_len));
        // The first 16 bytes of the same block, as a cut-off input; the block must be at least
        // that long.
        disc_test::write_file(out / "hd_textures_residency" / "header.bin", std::vector<u8>(bytes, bytes + 16));
        std::free(block);
        gpu_hd_textures_shutdown();
        // vram is a local of this block, so the session must let go of its pointer before the
        // vector is destroyed.
        gpu_hd_textures_set_vram(nullptr);
        // The pack folder was needed just to configure the session; removing it keeps it from
        // being left among the seed folders.
        std::filesystem::remove_all(pack);
    }

    // A hash-named pack's tracking state: one upload cut into bands, and none.
    std::filesystem::create_directories(out / "duck_texture_pack_state");
    {
        const std::filesystem::path pack_root = out / "duck_state_pack";
        std::filesystem::create_directories(pack_root / "replacements");
        DuckTexturePack *pack = nullptr;
        if (duck_texture_pack_create(pack_root.c_str(), &pack, nullptr, 0) != 1) return 1;
        pack->config.MaxVRAMWriteSplits = 2;
        const std::vector<u16> vram(HD_TEXTURE_VRAM_WORDS, 0x1234);
        // Both passes use one pack, so the order matters: the first saves it before anything is
        // tracked, the second after an upload and an invalidation.
        for (int pass = 0; pass < 2; ++pass) {
            if (pass == 1) {
                duck_texture_pack_track_upload(pack, 4, 4, 8, 8, vram.data(), vram.size());
                // The upload covers 4 to 11 on both axes, so this single cell at 6, 6 lies inside
                // it and leaves parts on each side.
                duck_texture_pack_invalidate(pack, 6, 6, 1, 1);
            }
            u8 *blob = nullptr;
            u64 blob_len = 0;
            if (duck_texture_pack_tracking_state_save(pack, &blob, &blob_len) != 1) return 1;
            disc_test::write_file(out / "duck_texture_pack_state" / (pass ? "bands.bin" : "empty.bin"),
                                  std::vector<u8>(blob, blob + blob_len));
            std::free(blob);
        }
        duck_texture_pack_destroy(pack);
        std::filesystem::remove_all(pack_root);
    }

    std::filesystem::create_directories(out / "mod_archive");
    const std::string manifest = "format_version = 6\nid = \"seed.pkg\"\nversion = \"1.0.0\"\nname = \"Seed\"\n"
                                 "[[target]]\ngame_id = \"SLUS-00001\"\n"
                                 "[[feature]]\nid = \"main\"\nname = \"Main\"\n";
    std::string text;
    // The number repeats every 17 lines, which gives deflate long matches to work with. The text
    // comes to 4680 bytes.
    for (int i = 0; i < 200; ++i) text += "line " + std::to_string(i % 17) + " of a mod's text\n";
    mod_archive_util::ZipBuilder stored, deflated;
    stored.add("manifest.toml", manifest).add("data/", "").add("data/a.txt", "abc");
    // Method 8 is deflate. This archive also has a backslash in a member name and a member with no
    // content, where the stored one has a folder entry.
    deflated.add("manifest.toml", manifest, 8).add("data\\text.txt", text, 8).add("empty", "");
    disc_test::write_file(out / "mod_archive" / "stored.bin", mod_archive(stored));
    disc_test::write_file(out / "mod_archive" / "deflated.bin", mod_archive(deflated));
    std::vector<u8> stream = mod_archive_util::zlib_deflate(std::vector<u8>(text.begin(), text.end()), 9);
    // After the selector comes the unpacked size in two bytes, low byte first: 4680 is 0x1248,
    // stored as 48 12. The text must stay below 65536 bytes for this to hold it.
    stream.insert(stream.begin(), {1, u8(text.size()), u8(text.size() >> 8)});
    disc_test::write_file(out / "mod_archive" / "inflate.bin", stream);

    const std::filesystem::path offers = out / "mod_netplay_offer";
    std::filesystem::create_directories(offers);
    disc_test::write_file(offers / "lobby.bin", lobby_offer(0, {{"v.pkg", "1.0.0", "hud=size~3,a,b"}}));
    disc_test::write_file(offers / "lobby_two.bin", lobby_offer(0, {{"w.pkg", "", ""}, {"v.pkg", "1.1.0", "cheat"}}));
    disc_test::write_file(offers / "view_only.bin", lobby_offer(0, {}));
    disc_test::write_file(offers / "settings.bin", lobby_offer(1, {{"t.pkg", "1.0.0", "settings=zoom~2+B~1"}}));
    disc_test::write_file(offers / "loading.bin", lobby_offer(2, {{"l.pkg", "1.0.0", "fast"}}));

    // Resident packs: two files sharing a blob, odd-sized derived blobs with
    // gaps; and one file with no derived record.
    std::filesystem::create_directories(out / "mod_resident_load");
    for (const auto &[name, derived] : {std::pair{"shared.pack", true}, std::pair{"one.pack", false}}) {
        PSXResidentPack pack;
        pack.separate = true;
        PSXResidentSink sink;
        // The sink writes into pack through this pointer, so pack is declared first and outlives
        // it. Files and derived data must be in place before resident_publish writes the pack out.
        sink.pack = &pack;
        sink.file_count = derived ? 3 : 1;
        const std::vector<u8> sectors = disc_test::pattern_bytes(2048, 3);
        for (u32 i = 0; i < sink.file_count; ++i) {
            const u32 blob = VexilCastV4::resident_add_blob(sink, sectors.data(), 2048, nullptr, nullptr);
            pack.files.push_back({20 + i * 2, 2000, 2048, i & 1, blob});
        }
        if (derived) {
            psx_resident_emit(&sink, 0, 1, nullptr, "derived", 7);
            psx_resident_emit(&sink, 2, 2, nullptr, "more", 4);
            psx_resident_emit(&sink, 1, 3, nullptr, nullptr, 0);
        }
        u8 key[32] = {1, 2, 3};
        VexilCastV4::resident_publish(out / "mod_resident_load" / name, pack, key);
    }

    const std::filesystem::path snapshots = out / "mod_snapshot";
    std::filesystem::create_directories(snapshots);
    const SnapshotRecord a{1, "fz.a", {0, 0, 0, 0}}, b{2, "fz.b", {1, 1, 1, 1}}, guard{3, "fz.guard", {7}};
    disc_test::write_file(snapshots / "providers.bin", mod_snapshot_blob({a, b}));
    disc_test::write_file(snapshots / "guarded.bin", mod_snapshot_blob({a, b, guard}));
    // Same records as providers.bin in reverse order; the blob writer keeps the order it is given.
    disc_test::write_file(snapshots / "unordered.bin", mod_snapshot_blob({b, a}));
    disc_test::write_file(snapshots / "inactive.bin", mod_snapshot_blob({a, b, {1, "fz.idle", {}}}));
    // The second record keeps its name and version, but its payload is one byte instead of four.
    disc_test::write_file(snapshots / "refused.bin", mod_snapshot_blob({a, {2, "fz.b", {0xEE}}}));
    disc_test::write_file(snapshots / "format2.bin", mod_snapshot_blob({a, b}, 2));

    // Memory cards: two saves, one over two blocks; then the same card with
    // the long save's chain looping. Single saves of one and two blocks.
    std::filesystem::create_directories(out / "card_service_card");
    std::filesystem::create_directories(out / "card_service_mcs");
    std::string card = card_image_util::blank();
    card_image_util::add_save(card, "BESLES-00001TWO", {0, 2}, "\x82\x60\x82\x61");
    card_image_util::add_save(card, "BISLPS-00002ONE", {4}, "SAVE", 2);
    disc_test::write_file(out / "card_service_card" / "two_saves.bin", card_seed(card));
    const auto bytes = [](const std::string &text) { return std::vector<u8>(text.begin(), text.end()); };
    disc_test::write_file(out / "card_service_mcs" / "one_block.mcs", bytes(card_image_util::mcs(card, 4, {4})));
    disc_test::write_file(out / "card_service_mcs" / "two_blocks.mcs", bytes(card_image_util::mcs(card, 0, {0, 2})));
    // Changes the card in place: block 0 leads to block 2, which now leads back to 0. It must come
    // after two_saves.bin and both single saves are written, since they need the intact chain.
    card_image_util::entry(card, 2, 0x52, 0, 0);
    disc_test::write_file(out / "card_service_card" / "loop.bin", card_seed(card));
    return 0;
}
