// The chosen media and its verdict: cartridge ROMs fingerprinted against the
// game's known dumps, discs judged by a fake host verifier, multi-disc sets.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "launcher_model.h"
#include "launcher_test_util.h"
#include "lodrenui_hash.h"

namespace {

namespace fs = std::filesystem;

// Repeatable filler, so a digest computed in a test equals the one for the file written from it.
// The term i >> 7 shifts the pattern every 128 bytes, since i * 131 alone would repeat every 256:
// with seed 1, byte 0 is 7 and byte 256 is 9. The seed changes the content between tests.
std::string bytes_of(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = char((i * 131 + seed * 7 + (i >> 7)) & 0xFF);
    return bytes;
}

struct Digests {
    std::string crc32, sha256, sha1;
};

// Computes expected digests in the text forms the model shows: CRC32 as eight upper-case hex
// digits with leading zeros, SHA-256 as lower-case hex. The values come from the launcher's own
// hash functions, so the tests check which bytes are hashed and how the result is written, not the
// hash algorithms themselves.
Digests digests_of(const std::string &data) {
    Digests d;
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08X", unsigned(lodrenui_crc32_compute(data.data(), data.size())));
    d.crc32 = crc;
    uint8_t sha256[32];
    lodrenui_sha256_compute(data.data(), data.size(), sha256);
    static const char kDigits[] = "0123456789abcdef";
    for (uint8_t b : sha256) {
        // High nibble first, so 0xAB becomes "ab".
        d.sha256.push_back(kDigits[b >> 4]);
        d.sha256.push_back(kDigits[b & 15]);
    }
    uint8_t sha1[20];
    // Forty hex digits for twenty bytes, plus the terminator.
    char text[41];
    lodrenui_sha1_compute(data.data(), data.size(), sha1);
    lodrenui_sha1_hex(sha1, text);
    d.sha1 = text;
    return d;
}

std::string upper(std::string text) {
    // The cast matters because std::toupper is undefined for negative values, which a plain char
    // may hold.
    for (char &c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Tests edit the game record and then call choose, which builds a new model, so each choose sees
// the record as it stands at that moment. The model is declared last and so is destroyed first,
// while the game record that init passed to it still exists.
class Media : public testing::Test {
protected:
    void SetUp() override {
        // The running test's name keys the directory, so tests with different names don't meet
        // each other's files.
        dir = launcher_test::scratch(testing::UnitTest::GetInstance()->current_test_info()->name());
        game.title = "Star Game";
        game.system_name = "SUPER NINTENDO";
        game.media_noun = "ROM";
    }
    LauncherModel *init() {
        // Replaces the previous model, so a pointer returned by an earlier init or choose dangles
        // from here on. Tests reassign their m for that reason.
        model = std::make_unique<LauncherModel>();
        launcher_model_init(model.get(), nullptr, &game, nullptr);
        return model.get();
    }
    std::string file(const std::string &name, const std::string &bytes) {
        const fs::path path = dir / name;
        launcher_test::write(path, bytes);
        return path.string();
    }
    // Chooses a file and returns the model.
    LauncherModel *choose(const std::string &path) {
        // State set on an earlier model is lost here. A test that needs such state to last calls
        // launcher_model_set_rom on the model it already has.
        LauncherModel *m = init();
        launcher_model_set_rom(m, path.c_str());
        return m;
    }
    fs::path dir;
    // Value-initialized, so fingerprints, dumps and callbacks are null or zero until a test sets
    // them.
    LodrenLauncherCGameInfo game{};
    std::unique_ptr<LauncherModel> model;
};

TEST_F(Media, CopierAndFileHeadersAreNotHashed) {
    const std::string body = bytes_of(1024, 1);
    // With the 1024-byte body this gives 1536 bytes, 512 more than a multiple of 1024. The
    // ines_remainder file has the same length, 16 + 496 + 1024, but must lose only its first 16
    // bytes.
    const std::string copier = std::string(512, '\x55');
    // Four magic bytes and twelve more make the 16-byte iNES header.
    const std::string ines = std::string("NES\x1A", 4) + std::string(12, '\x01');
    struct Case {
        const char *name;
        std::string file, hashed;
    } const cases[] = {
        {"plain", body, body},
        {"copier", copier + body, body},
        {"ines", ines + body, body},
        // The iNES header wins over the 512-byte remainder.
        {"ines_remainder", ines + std::string(496, '\x02') + body, std::string(496, '\x02') + body},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LauncherModel *m = choose(file(std::string(c.name) + ".sfc", c.file));
        const Digests want = digests_of(c.hashed);
        EXPECT_EQ(m->media_crc32_hex, want.crc32);
        EXPECT_EQ(m->media_sha256_hex, want.sha256);
        EXPECT_EQ(m->media_sha1_hex, want.sha1);
        // Verdicts as these tests use them: 0 nothing judged, 1 verified, 2 nothing to compare
        // with, 3 a known dump but not an accepted one, 4 not recognized, 5 an archive, 6
        // unreadable. The game has no fingerprints here, hence 2.
        EXPECT_EQ(m->media_verdict, 2);
        EXPECT_STREQ(m->media_display_name, (std::string(c.name) + ".sfc").c_str());
    }
    // 393221 bytes are 0.375 MB, shown as 0.38. One Mbit is 131072 bytes, so the five extra bytes
    // don't add to the 3.
    LauncherModel *m = choose(file("big.sfc", bytes_of(3 * 131072 + 5, 2)));
    EXPECT_STREQ(m->media_size_text, "0.38 MB (3 Mbit)");
}

TEST_F(Media, TopLevelFingerprintsAndKnownDumps) {
    const std::string rom = bytes_of(2048, 3);
    const Digests d = digests_of(rom);
    const std::string path = file("game.sfc", rom);

    // Each top-level fingerprint alone verifies; SHA-1 texts match in any case.
    game.build_rom_crc32 = lodrenui_crc32_compute(rom.data(), rom.size());
    // The CRC has a separate valid flag, as any 32-bit value, zero included, can be a real CRC.
    // Clearing the flag further down switches the check off although the number stays in place.
    game.build_rom_crc32_valid = 1;
    LauncherModel *m = choose(path);
    EXPECT_EQ(m->media_verdict, 1);
    EXPECT_TRUE(m->crc_match);
    EXPECT_TRUE(launcher_model_rom_verified(m));
    EXPECT_FALSE(m->msu1_prompt_open);
    // The MSU-1 offer shows for the dump it was made for, unless declined.
    game.msu1_offered = 1;
    game.msu1_patch_path = "msu1.bps";
    m = choose(path);
    EXPECT_TRUE(m->msu1_prompt_open);
    // The refusal lives in the model, so the file is set again on this same model. Calling choose
    // would start a new one that knows nothing of the refusal.
    m->msu1_prompt_dismissed = 1;
    launcher_model_set_rom(m, path.c_str());
    EXPECT_FALSE(m->msu1_prompt_open);
    game.msu1_offered = 0;
    game.build_rom_crc32_valid = 0;
    const std::string upper_sha1 = upper(d.sha1);
    // The match is in second place and in upper case, so the test fails if only the first entry is
    // compared or if case counts. The list holds a pointer into upper_sha1, which must therefore
    // stay alive.
    const char *sha1_list[] = {"0000000000000000000000000000000000000000", upper_sha1.c_str()};
    game.build_rom_sha1 = sha1_list;
    game.build_rom_sha1_count = 2;
    m = choose(path);
    EXPECT_EQ(m->media_verdict, 1);
    EXPECT_TRUE(m->sha1_match);
    EXPECT_FALSE(m->sha256_match);
    // Drops the last top-level fingerprint, so from here on only the known dumps can verify the
    // file.
    game.build_rom_sha1_count = 0;

    // Two dumps match; the later accepted one wins over the earlier one.
    const std::string sha256_upper = upper(d.sha256);
    // Each entry gives a name, SHA-256, SHA-1, CRC32, an accepted flag and a note. A null digest
    // is simply not compared. Both entries fit this ROM, the first by SHA-1, the second by SHA-256
    // and CRC32 together.
    LodrenLauncherCKnownDump pinned[] = {
        {"Beta (USA)", nullptr, d.sha1.c_str(), nullptr, 0, nullptr},
        {"Star Game (USA)", sha256_upper.c_str(), "", d.crc32.c_str(), 1, nullptr},
    };
    game.known_dumps = pinned;
    game.known_dump_count = 2;
    m = choose(path);
    EXPECT_EQ(m->media_verdict, 1);
    EXPECT_STREQ(m->media_identified_as, "Star Game (USA)");
    EXPECT_STREQ(m->media_verdict_message, "");

    // A dump whose given digests disagree in one place does not match.
    pinned[1].crc32 = "00000000";
    pinned[0].accepted = 0;
    // The edits went into the array that game.known_dumps still points to, so the new model sees
    // them. The second entry's SHA-256 still fits but its CRC32 no longer does, which leaves the
    // refused first entry as the only match.
    m = choose(path);
    EXPECT_STREQ(m->media_identified_as, "Beta (USA)");
    EXPECT_EQ(m->media_verdict, 3);  // an accepted dump exists, this is not it
}

TEST_F(Media, WithoutFingerprintsOnlyArchivesAreTold) {
    // A null kind means that no message is expected. The byte strings are given with explicit
    // lengths, as the RAR signature ends in a zero byte that a plain literal conversion would
    // drop. Signatures cut short by a byte, such as "PK\x03" or a lone 0x1F, must count as
    // ordinary ROM data.
    struct Case {
        const char *name;
        std::string bytes;
        int verdict;
        const char *kind;
    } const cases[] = {
        {"rom.sfc", bytes_of(700, 4), 2, nullptr},
        {"zip.sfc", std::string("PK\x03\x04", 4) + bytes_of(60, 5), 5, "ZIP"},
        {"zip_end.sfc", std::string("PK\x05\x06", 4), 5, "ZIP"},
        {"pk3.sfc", std::string("PK\x03", 3), 2, nullptr},
        {"seven.sfc", std::string("7z\xBC\xAF\x27\x1C", 6), 5, "7-Zip"},
        {"seven5.sfc", std::string("7z\xBC\xAF\x27", 5), 2, nullptr},
        {"rar.sfc", std::string("Rar!\x1A\x07\x00", 7), 5, "RAR"},
        {"gz.sfc", std::string("\x1F\x8B", 2), 5, "gzip"},
        {"gz1.sfc", std::string("\x1F", 1), 2, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LauncherModel *m = choose(file(c.name, c.bytes));
        EXPECT_EQ(m->media_verdict, c.verdict);
        const std::string want = c.kind ? std::string("This is a ") + c.kind +
                                              " archive, not a ROM. Extract it first, then select the ROM file that "
                                              "was inside."
                                        : std::string();
        EXPECT_EQ(m->media_verdict_message, want);
    }
}

// Stands in for a game's identify operation. The user pointer carries the caller's size variable,
// so a test can see how many bytes were handed over. It reads three bytes without looking at the
// size, so it needs a ROM of at least that length.
int32_t identify_as(void *user, const uint8_t *bytes, std::size_t size, char *name) {
    auto *seen = static_cast<std::size_t *>(user);
    *seen = size;
    // The name buffer must arrive empty. EXPECT is used because a failed ASSERT returns without a
    // value, which doesn't compile in a function that returns one.
    EXPECT_EQ(name[0], '\0');
    // The text is a full sentence with its own period, because the verdict message takes it in
    // unchanged.
    std::snprintf(name, 256, "Looks like a %c%c%c hack.", bytes[0], bytes[1], bytes[2]);
    return 1;
}

TEST_F(Media, VerdictSentences) {
    // The leading ABC gives identify_as something readable to report. The total is 1024 bytes with
    // no header to strip, so the digests of the whole file are the right ones.
    const std::string rom = std::string("ABC") + bytes_of(1021, 6);
    const std::string path = file("other.sfc", rom);
    const Digests d = digests_of(rom);
    // Has the length of a SHA-1 text but isn't this ROM's. It serves both as the top-level
    // requirement and as the accepted USA dump, so the message can name that dump together with
    // its digest.
    const char *other_sha1 = "1111111111111111111111111111111111111111";
    const char *sha1_list[] = {other_sha1};
    game.build_rom_sha1 = sha1_list;
    game.build_rom_sha1_count = 1;
    game.rom_mismatch_note = "Dumps from cartridge readers work.";

    // Wrong dump: a known, refused dump with its note.
    const LodrenLauncherCKnownDump dumps[] = {
        {"Star Game (Japan)", nullptr, d.sha1.c_str(), nullptr, 0, "The Japanese release differs."},
        {"Star Game (USA)", nullptr, other_sha1, nullptr, 1, nullptr},
    };
    game.known_dumps = dumps;
    game.known_dump_count = 2;
    LauncherModel *m = choose(path);
    EXPECT_EQ(m->media_verdict, 3);
    // The sentence order is fixed: what the file is, what the game needs, the matched dump's own
    // note, then the game's general note.
    EXPECT_STREQ(m->media_verdict_message,
                 "This is Star Game (Japan). Star Game needs Star Game (USA) (SHA-1 "
                 "1111111111111111111111111111111111111111). The Japanese release differs. Dumps from cartridge "
                 "readers work.");
    char text[256];
    // The headline is built from the media noun, and the return value is its length without the
    // terminator.
    EXPECT_EQ(launcher_model_rom_headline(m, text, sizeof text), 9);
    EXPECT_STREQ(text, "Wrong ROM");

    // Not recognized, with and without the game's identify operation.
    game.known_dump_count = 0;
    game.title = "";
    m = choose(path);
    EXPECT_EQ(m->media_verdict, 4);
    // With no dumps listed there is no name to give, so the requirement is described as the ROM
    // the game was built from, with the top-level SHA-1.
    EXPECT_STREQ(m->media_verdict_message,
                 "This file matches no known dump: it may be another revision or region, a hack, a translation or a "
                 "bad dump. This game needs the ROM it was built from (SHA-1 1111111111111111111111111111111111111111). "
                 "Dumps from cartridge readers work.");
    std::size_t seen = 0;
    game.rom_identify = identify_as;
    game.rom_identify_user = &seen;
    game.rom_mismatch_note = nullptr;
    m = choose(path);
    // The callback got the whole file. Its sentence replaces the general guess about revisions and
    // hacks, and with the mismatch note gone the message ends after the requirement.
    EXPECT_EQ(seen, rom.size());
    EXPECT_STREQ(m->media_verdict_message,
                 "This file matches no known dump. Looks like a ABC hack. This game needs the ROM it was built from "
                 "(SHA-1 1111111111111111111111111111111111111111).");

    // Unreadable media.
    game.media_noun = "Cartridge";
    m = choose((dir / "gone.sfc").string());
    EXPECT_EQ(m->media_verdict, 6);
    EXPECT_STREQ(m->media_verdict_message, "This file could not be opened. It may have been moved or deleted.");
    EXPECT_STREQ(m->media_size_text, "--");
    launcher_model_rom_headline(m, text, sizeof text);
    EXPECT_STREQ(text, "Cartridge unreadable");
    // An empty file can be opened, so it gets its own sentence instead of the one for a missing
    // file.
    m = choose(file("empty.sfc", ""));
    EXPECT_EQ(m->media_verdict, 6);
    EXPECT_STREQ(m->media_verdict_message, "This file is empty.");
    // A directory is treated like a file that can't be opened.
    m = choose(dir.string());
    EXPECT_EQ(m->media_verdict, 6);
    EXPECT_STREQ(m->media_verdict_message, "This file could not be opened. It may have been moved or deleted.");
    // Null clears the choice on the existing model, which takes back the verdict and the name.
    launcher_model_set_rom(m, nullptr);
    EXPECT_EQ(m->media_verdict, 0);
    EXPECT_STREQ(m->media_display_name, "(none)");
    launcher_model_rom_headline(m, text, sizeof text);
    EXPECT_STREQ(text, "No Cartridge loaded");
}

TEST_F(Media, RequirementAndReport) {
    // Top-level SHA-256 values are raw bytes, unlike the SHA-1 texts. The remaining 30 bytes are
    // zero, so the text form is ab01 followed by 60 zeros.
    const uint8_t sha256[1][32] = {{0xAB, 0x01}};
    game.build_rom_sha256 = sha256;
    game.build_rom_sha256_count = 1;
    const std::string rom = bytes_of(64, 7);
    LauncherModel *m = choose(file("r.sfc", rom));
    const Digests d = digests_of(rom);
    char report[2048];
    const int length = launcher_model_rom_report(m, report, sizeof report);
    // The report has the headline, the path, the three digests, the requirement and the verdict
    // message, each on its own line and with a final newline.
    const std::string want = "Star Game: ROM not recognized\nFile: " + (dir / "r.sfc").string() +
                             "\nSHA-256: " + d.sha256 + "\nSHA-1: " + d.sha1 + "\nCRC32: " + d.crc32 +
                             "\nRequired: the ROM it was built from (SHA-256 ab01" + std::string(60, '0') +
                             ")\nThis file matches no known dump: it may be another revision or region, a hack, a "
                             "translation or a bad dump. Star Game needs the ROM it was built from (SHA-256 ab01" +
                             std::string(60, '0') + ").\n";
    EXPECT_EQ(report, want);
    EXPECT_EQ(length, int(want.size()));
    // A short buffer holds what fits, terminated.
    char small[12];
    // Twelve bytes hold eleven characters and the terminator. The result counts what was written,
    // not the full length as snprintf would.
    EXPECT_EQ(launcher_model_rom_report(m, small, sizeof small), 11);
    EXPECT_STREQ(small, "Star Game: ");
    // A null buffer writes nothing and gives 0, whatever size is claimed.
    EXPECT_EQ(launcher_model_rom_report(m, nullptr, 10), 0);
    // This asks whether the game has something to compare with, not whether the file matched, so
    // it holds even for this unrecognized ROM.
    EXPECT_TRUE(launcher_model_rom_has_fingerprint(m));
}

// A host verifier that records its calls and answers from a table.
struct FakeVerifier {
    int calls = 0;
    std::string last_path;
    // Returned as the callback's result. Zero means the verifier failed, and the model must then
    // ignore the answer even though it was filled in.
    int result = 1;
    LodrenLauncherCDiscVerify answer{};
};
// Global because the verify callback receives no user pointer. It outlives a single test, so
// Disc::SetUp has to reset it.
FakeVerifier g_verifier;

int32_t fake_disc_verify(const char *path, LodrenLauncherCDiscVerify *verify) {
    ++g_verifier.calls;
    g_verifier.last_path = path;
    // The record must arrive with every byte zero, so a verifier may fill only the fields it
    // knows. This is checked before the answer overwrites it.
    for (std::size_t i = 0; i < sizeof *verify; ++i) EXPECT_EQ(reinterpret_cast<const char *>(verify)[i], 0);
    *verify = g_verifier.answer;
    return g_verifier.result;
}

class Disc : public Media {
protected:
    void SetUp() override {
        // The base goes first, as it sets the system and noun that are replaced below.
        Media::SetUp();
        g_verifier = FakeVerifier{};
        game.system_name = "PLAYSTATION";
        game.media_noun = "Disc";
        // Serves as the disc's region when there is no verifier to name one.
        game.subtitle = "PAL";
        game.disc_verify = fake_disc_verify;
    }
};

TEST_F(Disc, TheHostJudgesAndTheLauncherOnlyTakesTheSize) {
    LodrenLauncherCDiscVerify &a = g_verifier.answer;
    std::memset(a.serial, 'S', sizeof a.serial);  // unterminated: cut to 15
    // Eight bytes, which includes the terminator.
    std::memcpy(a.region, "NTSC-JX", 8);
    // The answer reaches the model under other names: identified becomes disc_iso_header_ok,
    // detail becomes disc_track_count and note becomes disc_message.
    a.identified = 1;
    a.verdict = 2;
    a.detail = 3;
    a.netplay_ok = 1;
    std::memset(a.fingerprint, 'f', sizeof a.fingerprint);
    std::memset(a.note, 'n', sizeof a.note);
    // The ZIP signature would give verdict 5 on a cartridge, so it shows that a disc's content
    // isn't examined. The size is 2097156 bytes, which rounds to 2.00 MB and 16 Mbit.
    const std::string path = file("game.cue", std::string("PK\x03\x04", 4) + bytes_of(2 * 1048576, 8));
    LauncherModel *m = choose(path);
    EXPECT_EQ(g_verifier.last_path, path);
    EXPECT_STREQ(m->media_size_text, "2.00 MB (16 Mbit)");
    EXPECT_STREQ(m->media_sha256_hex, "");
    EXPECT_STREQ(m->media_crc32_hex, "");
    EXPECT_EQ(m->media_verdict, 0);  // not an archive: discs are never read
    EXPECT_EQ(std::string(m->disc_serial), std::string(15, 'S'));
    EXPECT_STREQ(m->disc_region, "NTSC-JX");
    EXPECT_TRUE(m->disc_iso_header_ok);
    EXPECT_EQ(m->disc_verdict, 2);
    EXPECT_EQ(m->disc_track_count, 3);
    EXPECT_EQ(m->disc_netplay_ok, 1);
    // The fingerprint and the note were filled to the end without a terminator, so they are cut to
    // 64 and 159 characters, as the serial was to 15.
    EXPECT_EQ(std::string(m->disc_fingerprint), std::string(64, 'f'));
    EXPECT_EQ(std::string(m->disc_message), std::string(159, 'n'));
    EXPECT_FALSE(m->mods_locked);
    EXPECT_EQ(m->exit_request, 0);

    // A missing or empty disc has no size; the verifier still speaks.
    m = choose((dir / "none.cue").string());
    EXPECT_STREQ(m->media_size_text, "--");
    EXPECT_EQ(m->media_verdict, 0);
    EXPECT_EQ(m->disc_verdict, 2);
    EXPECT_FALSE(launcher_model_can_launch(m));
}

TEST_F(Disc, FailingVerifierLeavesTheDiscUnjudged) {
    const std::string path = file("game.cue", "FILE");
    g_verifier.result = 0;
    // The fake still writes this passing verdict into the record, so the test shows that the
    // return value decides and not the content.
    g_verifier.answer.verdict = 1;
    LauncherModel *m = choose(path);
    EXPECT_EQ(m->disc_verdict, 0);
    EXPECT_STREQ(m->disc_serial, "");
    EXPECT_FALSE(launcher_model_can_launch(m));

    // Without a verifier at all the disc stands on its own name.
    game.disc_verify = nullptr;
    m = choose(path);
    EXPECT_EQ(m->disc_verdict, 1);
    EXPECT_EQ(std::strlen(m->disc_serial), 10u);
    // The region is the game's subtitle here, as nobody has read one from the disc.
    EXPECT_STREQ(m->disc_region, "PAL");
    EXPECT_TRUE(m->disc_iso_header_ok);
    launcher_model_set_rom(m, "");
    EXPECT_EQ(m->disc_verdict, 0);
    // Clearing the choice removes the region too, although the game still has its subtitle.
    EXPECT_STREQ(m->disc_region, "");
}

TEST_F(Disc, RegionalDiscClosesTheLauncher) {
    g_verifier.answer.verdict = 1;
    g_verifier.answer.regional = 1;
    // The disc passes with verdict 1, so the lock and the exit request come from the regional flag
    // alone.
    LauncherModel *m = choose(file("europe.cue", "FILE"));
    EXPECT_TRUE(m->mods_locked);
    EXPECT_EQ(m->exit_request, 2);
    EXPECT_FALSE(launcher_model_can_open_mods(m));
}

TEST_F(Disc, LockedChoiceIsOnlyJudgedAgain) {
    const std::string path = file("locked.cue", "FILE");
    game.disc_selection_locked = 1;
    model = std::make_unique<LauncherModel>();
    // The path goes in at init, because with the selection locked launcher_model_set_rom would
    // refuse it.
    launcher_model_init(model.get(), nullptr, &game, path.c_str());
    LauncherModel *m = model.get();
    EXPECT_STREQ(m->media_path, path.c_str());
    // Counted after init, so the checks below don't depend on how often init asks the verifier.
    const int calls = g_verifier.calls;
    launcher_model_set_rom(m, file("other.cue", "FILE").c_str());
    launcher_model_set_rom(m, nullptr);
    EXPECT_STREQ(m->media_path, path.c_str());
    EXPECT_EQ(g_verifier.calls, calls);
    // Giving the current path again is the one call that gets through. The argument points into
    // the model's own buffer, so the function has to cope with a source that is also its
    // destination.
    launcher_model_set_rom(m, m->media_path);
    EXPECT_EQ(g_verifier.calls, calls + 1);
    EXPECT_STREQ(m->media_path, path.c_str());
}

// The frame loop's watch: a judged disc whose file goes is judged again at
// once, and again when it comes back; a disc that stays is never asked about
// twice, and nothing is watched while a job runs.
TEST_F(Disc, ADiscThatGoesOrComesBackIsJudgedAgain) {
    const std::string path = file("game.cue", "FILE");
    g_verifier.answer.verdict = 1;
    LauncherModel *m = choose(path);
    // The baseline for every count below, taken after the first judgement.
    const int calls = g_verifier.calls;
    for (int frame = 0; frame < 3; ++frame) launcher_model_watch_media(m);
    EXPECT_EQ(g_verifier.calls, calls) << "a disc that stays is not judged again";
    EXPECT_FALSE(m->media_missing);

    fs::rename(path, path + ".away");
    // The new answer is in place before the watch runs, so a judgement made too early would show
    // up in the model as well as in the count.
    g_verifier.answer.verdict = 3;
    g_verifier.answer.unread = 1;
    m->job_running = 1;
    launcher_model_watch_media(m);
    EXPECT_EQ(g_verifier.calls, calls) << "not while a job runs";
    m->job_running = 0;
    // What the model shows after the watch judged the change, once.
    const auto judged = [&](int times, bool missing, int verdict, const char *size) {
        // The second call stands for the next frame. It must find the change already dealt with,
        // or the verifier would be asked on every frame.
        launcher_model_watch_media(m);
        launcher_model_watch_media(m);
        // The count runs from the baseline: 1 after the file has gone, 2 after it is back.
        EXPECT_EQ(g_verifier.calls, calls + times) << "once for the change";
        EXPECT_EQ(m->media_missing != 0, missing);
        EXPECT_EQ(m->disc_unread != 0, missing);
        EXPECT_EQ(m->disc_verdict, verdict);
        EXPECT_STREQ(m->media_size_text, size);
        EXPECT_EQ(launcher_model_can_launch(m), !missing);
    };
    judged(1, true, 3, "--");

    fs::rename(path + ".away", path);
    // A fresh answer also clears the unread flag left from the missing disc.
    g_verifier.answer = LodrenLauncherCDiscVerify{};
    g_verifier.answer.verdict = 1;
    // The file holds four bytes, so the size is known again but rounds to zero.
    judged(2, false, 1, "0.00 MB (0 Mbit)");
}

class DiscSet : public Disc {
protected:
    LauncherModel *init_set(std::vector<LodrenLauncherCDiscRosterEntry> entries, int disc_index = 0) {
        // The game record points into this vector, so it is a member that outlives the call. The
        // entries' paths are bare pointers too, so a test must keep its path strings in named
        // variables.
        roster = std::move(entries);
        game.disc_roster = roster.data();
        game.disc_roster_count = int(roster.size());
        LodrenLauncherCSettings settings{};
        settings.disc_index = disc_index;
        model = std::make_unique<LauncherModel>();
        launcher_model_init(model.get(), &settings, &game, nullptr);
        return model.get();
    }
    std::vector<LodrenLauncherCDiscRosterEntry> roster;
};

TEST_F(DiscSet, SelectionFollowsTheChosenFileByStem) {
    // An entry is a disc number, a label and a path. Number 0 means the position counted from 1,
    // and a null label becomes "Disc" with that number, as the first slot shows.
    LauncherModel *m = init_set({{0, nullptr, "/set/Game (Disc 1).cue"}, {7, "Bonus", "/set/Game (Disc 2).cue"}});
    EXPECT_EQ(launcher_model_disc_count(m), 2);
    EXPECT_EQ(launcher_model_disc_number(m, 1), 7);
    EXPECT_STREQ(launcher_model_disc_label(m, 0), "Disc 1");
    EXPECT_STREQ(launcher_model_disc_label(m, 1), "Bonus");
    EXPECT_STREQ(launcher_model_disc_label(m, 2), "");
    EXPECT_STREQ(launcher_model_disc_suggested_name(m, 1), "Game (Disc 2).cue");

    // Another folder and extension, the same stem in another case: that slot.
    const std::string moved = file("game (disc 2).chd", "FILE");
    launcher_model_set_rom(m, moved.c_str());
    EXPECT_EQ(launcher_model_disc_selected(m), 1);
    // The settings keep the disc's number, 7, and not its slot, 1.
    EXPECT_EQ(m->settings.disc_index, 7);
    // A match by stem only moves the selection. The slot keeps its roster path and gets no path of
    // the user's own.
    EXPECT_STREQ(m->disc_user_paths[1], "");
    EXPECT_STREQ(launcher_model_disc_path(m, 1), "/set/Game (Disc 2).cue");

    // No slot fits: the choice becomes the selected slot's own file.
    const std::string other = file("Other.cue", "FILE");
    launcher_model_set_rom(m, other.c_str());
    EXPECT_EQ(launcher_model_disc_selected(m), 1);
    EXPECT_STREQ(launcher_model_disc_path(m, 1), other.c_str());

    // Selecting a slot chooses its file.
    launcher_model_select_disc(m, 0);
    EXPECT_STREQ(m->media_path, "/set/Game (Disc 1).cue");
    EXPECT_EQ(m->settings.disc_index, 1);
    // The stem of this file fits slot 1, but a path set for a given slot stays with that slot.
    // Slot 0 is the selected one, so the chosen media changes with it.
    launcher_model_set_disc_path(m, 0, moved.c_str());
    EXPECT_STREQ(m->media_path, moved.c_str());
    EXPECT_EQ(launcher_model_disc_selected(m), 0);
    // Both slots now point to files that were really written, unlike the roster paths they started
    // with.
    EXPECT_EQ(launcher_model_discs_ready_count(m), 2);
    // A slot outside the set is ignored and the selection stays.
    launcher_model_select_disc(m, 5);
    EXPECT_EQ(launcher_model_disc_selected(m), 0);
}

TEST_F(DiscSet, SiblingDiscsAreFoundByName) {
    const std::string first = file("Game (Disc 1).cue", "FILE");
    file("Game (Disc 2).cue", "FILE");
    file("rpg_CD2.bin", "FILE");
    // The second slot's path doesn't exist, which is what lets it be filled. Its sibling's name
    // comes from the first disc's, with the 1 after "Disc" turned into 2.
    LauncherModel *m = init_set({{0, nullptr, first.c_str()}, {0, nullptr, "/gone/b.cue"}});
    // The result is the number of slots filled.
    EXPECT_EQ(launcher_model_autofill_sibling_discs(m), 1);
    EXPECT_EQ(launcher_model_disc_path(m, 1), (dir / "Game (Disc 2).cue").string());

    // "cd1" without a space; a slot already ready is left alone.
    const std::string cd = file("rpg_CD1.bin", "FILE");
    const std::string ready = file("keep.bin", "FILE");
    m = init_set({{0, nullptr, cd.c_str()}, {0, nullptr, "/gone/2.bin"}, {0, nullptr, ready.c_str()}});
    EXPECT_EQ(launcher_model_autofill_sibling_discs(m), 1);
    EXPECT_EQ(launcher_model_disc_path(m, 1), (dir / "rpg_CD2.bin").string());
    EXPECT_EQ(launcher_model_disc_path(m, 2), ready);

    // Disc 1's file says "Disc 12": the 1 there is not its number.
    const std::string twelve = file("Game (Disc 12).cue", "FILE");
    // A trap: replacing only the 1 in "Disc 12" would give this existing name, so the search has
    // to treat 12 as one number.
    file("Game (Disc 22).cue", "FILE");
    m = init_set({{0, nullptr, twelve.c_str()}, {0, nullptr, "/gone/2.cue"}});
    EXPECT_EQ(launcher_model_autofill_sibling_discs(m), 0);
    EXPECT_STREQ(launcher_model_disc_path(m, 1), "/gone/2.cue");

    // One disc is no set.
    m = init_set({{0, nullptr, first.c_str()}});
    EXPECT_EQ(launcher_model_autofill_sibling_discs(m), 0);
}

}  // namespace
