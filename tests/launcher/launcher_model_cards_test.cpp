// Memory-card slots, the multitap, accessory paks, passwords, battery saves,
// MSU-1 and patched ROMs on the model.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "child_guard.h"
#include "launcher_model.h"
#include "launcher_test_util.h"
#include "lodrenui_hash.h"

// Its own namespace: the program's sources also compile as one unit.
namespace launcher_model_cards_test {

namespace {

namespace fs = std::filesystem;
using launcher_test::read;
using launcher_test::scratch;
using launcher_test::write;

// Null settings start the model from its defaults. Strings that `game` points to should outlive
// the model, so the tests below keep them in named variables.
std::unique_ptr<LauncherModel> make_model(const LodrenLauncherCGameInfo &game,
                                          const LodrenLauncherCSettings *settings = nullptr) {
    auto model = std::make_unique<LauncherModel>();
    launcher_model_init(model.get(), settings, &game, nullptr);
    return model;
}

// All offers stay zero, so each test switches on just the feature it looks at.
LodrenLauncherCGameInfo psx_game(int players = 2) {
    LodrenLauncherCGameInfo game{};
    game.system_name = "PLAYSTATION";
    game.player_count = players;
    return game;
}

std::string sha1_of(const std::string &bytes) {
    uint8_t digest[20];
    // Twenty bytes give forty hex digits, plus the terminator.
    char text[41];
    lodrenui_sha1_compute(bytes.data(), bytes.size(), digest);
    lodrenui_sha1_hex(digest, text);
    return text;
}

// The host's inspector, answering from a table of paths.
LodrenLauncherCMemcard g_card{};
// Shows that setting a card path runs the inspector exactly once.
int g_inspections = 0;
// Any path containing "bad" counts as an unreadable card. It returns before `card` is filled, as a
// host that failed to read would.
int32_t inspect_ok(const char *path, LodrenLauncherCMemcard *card) {
    ++g_inspections;
    if (std::strstr(path, "bad")) return 0;
    *card = g_card;
    return 1;
}

TEST(LauncherModelCards, BlocksUsed) {
    // Nothing can read the cards: no block is shown as used.
    auto plain = make_model(psx_game());
    EXPECT_EQ(launcher_model_memcard_blocks_used(plain.get(), 0), 0);
    EXPECT_EQ(launcher_model_memcard_blocks_used(plain.get(), 1), 0);
    // Slots are 0 and 1; an index past them yields no blocks instead of reading outside the
    // arrays.
    EXPECT_EQ(launcher_model_memcard_blocks_used(plain.get(), 2), 0);
    EXPECT_EQ(launcher_model_memcard_blocks_used(nullptr, 0), 0);

    LodrenLauncherCGameInfo game = psx_game();
    game.memcard_inspect = inspect_ok;
    auto model = make_model(game);
    // The card is a global, so flags left by an earlier use are cleared before new ones are set.
    g_card = {};
    g_card.formatted = 1;
    g_card.block_used[0] = g_card.block_used[2] = g_card.block_used[14] = 1;
    g_inspections = 0;
    launcher_model_set_memcard_path(model.get(), 1, "/cards/two.mcd");
    EXPECT_EQ(g_inspections, 1);
    EXPECT_STREQ(model->settings.memcard_path[1], "/cards/two.mcd");
    EXPECT_EQ(model->memcard_inspected[1], 1);
    EXPECT_EQ(model->memcard_formatted[1], 1);
    // One bit per block, bit 0 for block 0: blocks 0, 2 and 14 give 0x1 + 0x4 + 0x4000 = 0x4005.
    EXPECT_EQ(launcher_model_memcard_blocks_used(model.get(), 1), 0x4005);
    EXPECT_EQ(launcher_model_memcard_blocks_used(model.get(), 0), 0);  // uninspected, but an inspector exists

    launcher_model_set_memcard_path(model.get(), 1, "/cards/bad.mcd");
    // A failed inspection must also wipe the result of the card before it, or the slot would go on
    // showing 0x4005 for a file nobody could read.
    EXPECT_EQ(model->memcard_inspected[1], 0);
    EXPECT_EQ(model->memcard_formatted[1], 0);
    EXPECT_EQ(launcher_model_memcard_blocks_used(model.get(), 1), 0);
    launcher_model_set_memcard_path(model.get(), 1, nullptr);
    EXPECT_STREQ(model->settings.memcard_path[1], "");
    launcher_model_set_memcard_path(model.get(), 2, "/cards/three.mcd");  // no third slot

    const int before = model->settings.memcard_enabled[0];
    launcher_model_toggle_memcard(model.get(), 0);
    EXPECT_EQ(model->settings.memcard_enabled[0], before ? 0 : 1);
    // Any nonzero value counts as on, so 5 switches to 0 and not to some other nonzero number.
    model->settings.memcard_enabled[0] = 5;
    launcher_model_toggle_memcard(model.get(), 0);
    EXPECT_EQ(model->settings.memcard_enabled[0], 0);
}

TEST(LauncherModelCards, NewCard) {
    const fs::path dir = scratch("model_new_card");
    auto model = make_model(psx_game());
    const std::string path = (dir / "new.mcd").string();
    ASSERT_TRUE(launcher_model_new_memcard(model.get(), 0, path.c_str()));
    // 131072 bytes are 128 KiB, the size of a raw PlayStation card image.
    EXPECT_EQ(fs::file_size(path), 131072u);
    EXPECT_STREQ(model->settings.memcard_path[0], path.c_str());
    EXPECT_EQ(model->memcard_created[0], 1);
    EXPECT_EQ(launcher_model_memcard_blocks_used(model.get(), 0), 0);

    // An existing file is never replaced, and the slot keeps what it had.
    write(dir / "taken.mcd", "save");
    // The slot's path is set only after the file has been made. A failure therefore leaves slot 1
    // empty and its created flag at 0.
    EXPECT_FALSE(launcher_model_new_memcard(model.get(), 1, (dir / "taken.mcd").c_str()));
    EXPECT_EQ(read(dir / "taken.mcd"), "save");
    EXPECT_STREQ(model->settings.memcard_path[1], "");
    EXPECT_EQ(model->memcard_created[1], 0);
    EXPECT_FALSE(launcher_model_new_memcard(model.get(), 1, ""));
    // The slot number is judged before the disk is touched; otherwise a stray card file would be
    // left behind with no slot to hold it.
    EXPECT_FALSE(launcher_model_new_memcard(model.get(), 2, (dir / "third.mcd").c_str()));
    EXPECT_FALSE(fs::exists(dir / "third.mcd"));
}

// Offering four players is not enough to show them: the PlayStation model shows two until the
// multitap is switched on.
TEST(LauncherModelCards, MultitapAndPlayers) {
    auto four = make_model(psx_game(4));
    EXPECT_TRUE(launcher_model_multitap_available(four.get()));
    EXPECT_FALSE(launcher_model_multitap_enabled(four.get()));
    EXPECT_EQ(launcher_model_visible_player_count(four.get()), 2);
    launcher_model_toggle_multitap(four.get());
    EXPECT_TRUE(launcher_model_multitap_enabled(four.get()));
    EXPECT_EQ(launcher_model_visible_player_count(four.get()), 4);
    // The index counts from 0. Switching the tap off hides players 3 and 4, so the player being
    // configured has to move to the last visible one, or the screen would edit a hidden player.
    four->config_player = 3;  // player 4
    launcher_model_toggle_multitap(four.get());
    EXPECT_EQ(four->config_player, 1);  // player 2
    EXPECT_EQ(launcher_model_visible_player_count(four.get()), 2);

    auto two = make_model(psx_game(2));
    EXPECT_FALSE(launcher_model_multitap_available(two.get()));
    // Toggling does nothing where the multitap is not available, so the setting cannot be switched
    // on for a two-player game.
    launcher_model_toggle_multitap(two.get());
    EXPECT_EQ(two->settings.multitap, 0);
    EXPECT_FALSE(launcher_model_multitap_analog_available(two.get()));

    // Analog is refused only where the default pad mode is 2 and the player cannot change it.
    // Being able to choose the mode is enough, and so is a default of 1.
    struct Case {
        int pad_mode_offered, default_pad_mode;
        bool want;
    } const analog[] = {{0, 2, false}, {1, 2, true}, {0, 1, true}};
    for (const Case &c : analog) {
        LodrenLauncherCGameInfo game = psx_game(4);
        game.input_source_offered = 1;
        game.pad_mode_offered = c.pad_mode_offered;
        game.default_pad_mode = c.default_pad_mode;
        auto model = make_model(game);
        EXPECT_EQ(launcher_model_multitap_analog_available(model.get()), c.want) << c.pad_mode_offered;
        launcher_model_toggle_multitap_analog(model.get());
        // The toggle follows availability: it turns analog on in the last two cases and leaves it
        // off in the first.
        EXPECT_EQ(launcher_model_multitap_analog_enabled(model.get()), c.want);
    }

    LodrenLauncherCGameInfo n64{};
    n64.system_name = "NINTENDO 64";
    n64.player_count = 4;
    auto other = make_model(n64);
    EXPECT_FALSE(launcher_model_multitap_available(other.get()));
    // A console without a multitap shows every player the game supports.
    EXPECT_EQ(launcher_model_visible_player_count(other.get()), 4);
    EXPECT_EQ(launcher_model_visible_player_count(nullptr), 1);
    // A room holds at least two: no model gives 2, and so does a one-player game. The four-player
    // game gives 4 although its multitap was switched off again above.
    EXPECT_EQ(launcher_model_netplay_room_max_players(nullptr, 0), 2);
    EXPECT_EQ(launcher_model_netplay_room_max_players(four.get(), 0), 4);
    auto one = make_model(psx_game(1));
    EXPECT_EQ(launcher_model_netplay_room_max_players(one.get(), 0), 2);

    LodrenLauncherCGameInfo stylus = psx_game();
    stylus.virtual_stylus_offered = 1;
    auto s = make_model(stylus);
    EXPECT_TRUE(launcher_model_virtual_stylus_enabled(s.get()));  // 0, the zero default, is on
    launcher_model_toggle_virtual_stylus(s.get());
    // Three values are in play: 0 is untouched and counts as on, -1 is off, 1 is on. Toggling goes
    // from 0 to -1 and then to 1, so an explicit choice can be told from the default.
    EXPECT_EQ(s->settings.virtual_stylus, -1);
    launcher_model_toggle_virtual_stylus(s.get());
    EXPECT_EQ(s->settings.virtual_stylus, 1);
    EXPECT_FALSE(launcher_model_virtual_stylus_available(two.get()));
}

// The pak state has three values: -1 off, 1 on, and 0, which follows the ROM, so the pak counts as
// on once one is set.
TEST(LauncherModelCards, TransferPaks) {
    LodrenLauncherCGameInfo game{};
    game.system_name = "NINTENDO 64";
    game.player_count = 4;
    auto model = make_model(game);
    EXPECT_EQ(launcher_model_pak_ports(model.get()), 4);
    EXPECT_FALSE(launcher_model_tpak_enabled(model.get(), 0));  // state 0, no ROM
    launcher_model_set_tpak_rom(model.get(), 0, "/roms/cart.gb");
    EXPECT_EQ(model->settings.transfer_pak_state[0], 1);
    // Choosing a ROM stores 1, so the undecided state is put back by hand to test it together with
    // a ROM.
    model->settings.transfer_pak_state[0] = 0;
    EXPECT_TRUE(launcher_model_tpak_enabled(model.get(), 0));  // state 0 with a ROM
    launcher_model_toggle_tpak(model.get(), 0);
    // State 0 with a ROM already counts as on, so the toggle goes to off and not to 1.
    EXPECT_EQ(model->settings.transfer_pak_state[0], -1);
    EXPECT_FALSE(launcher_model_tpak_enabled(model.get(), 0));
    launcher_model_toggle_tpak(model.get(), 0);
    EXPECT_EQ(model->settings.transfer_pak_state[0], 1);
    launcher_model_set_tpak_save(model.get(), 0, "/roms/cart.sav");
    EXPECT_STREQ(model->settings.transfer_pak_save[0], "/roms/cart.sav");
    launcher_model_clear_tpak(model.get(), 0);
    EXPECT_STREQ(model->settings.transfer_pak_rom[0], "");
    EXPECT_STREQ(model->settings.transfer_pak_save[0], "");
    // Clearing goes back to undecided and not to off. A ROM chosen later is therefore not held
    // back by an old -1.
    EXPECT_EQ(model->settings.transfer_pak_state[0], 0);
    // Four ports are numbered 0 to 3, so 4 is out of range and reads as off.
    EXPECT_FALSE(launcher_model_tpak_enabled(model.get(), 4));

    // Without a pak per player, the game's own count limits the ports.
    LodrenLauncherCGameInfo snes{};
    snes.system_name = "SUPER NINTENDO";
    snes.player_count = 4;
    snes.transfer_pak_count = 1;
    auto limited = make_model(snes);
    // Four players but one pak: the pak count wins, and port index 1 is already out of range.
    // Setting a ROM there is ignored.
    EXPECT_EQ(launcher_model_pak_ports(limited.get()), 1);
    launcher_model_set_tpak_rom(limited.get(), 1, "/roms/cart.gb");
    EXPECT_STREQ(limited->settings.transfer_pak_rom[1], "");
}

// A password is kept as a 22-byte record inside the save file: a lead-in that ends at index 8,
// twelve digits as plain values at 9 to 20, and a last byte at 21 that must fit the rest.
TEST(LauncherModelCards, Passwords) {
    const fs::path dir = scratch("model_password");
    const std::string save = (dir / "game.sav").string();
    LodrenLauncherCGameInfo game{};
    game.system_name = "SUPER NINTENDO";
    game.password_save_path = save.c_str();
    game.password_save_offset = 0x100;
    auto model = make_model(game);
    EXPECT_STREQ(model->password_text, "");

    ASSERT_TRUE(launcher_model_password_commit(model.get(), "1234-5678-1234"));
    EXPECT_STREQ(model->password_text, "1234-5678-1234");
    const std::string bytes = read(save);
    // The save did not exist, so the commit creates it at full size. The record ends at 256 + 22 =
    // 278, well inside.
    ASSERT_EQ(bytes.size(), 2048u);
    const std::string record = bytes.substr(0x100, 22);
    EXPECT_EQ(record[7], '\0');
    EXPECT_EQ(record[8], '\x01');
    // The length is given so that all twelve bytes are compared. The digits are stored as values 1
    // to 8, not as characters.
    EXPECT_EQ(record.substr(9, 12), std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x01\x02\x03\x04", 12));
    // Read back from the 22-byte record by a fresh model.
    auto again = make_model(game);
    EXPECT_STREQ(again->password_text, "1234-5678-1234");

    // In turn: a digit 9, eleven digits, thirteen digits, a letter as separator, and nothing at
    // all. A refused password must leave the save file byte for byte as it was.
    for (const char *refused : {"1234-5678-1239", "1234-5678-123", "1234-5678-12345", "1234x5678-1234", ""}) {
        EXPECT_FALSE(launcher_model_password_commit(model.get(), refused)) << refused;
        EXPECT_EQ(read(save), bytes) << refused;
    }
    // Blanks and tabs may separate or surround the digits; what the model shows is always put into
    // the dashed form.
    EXPECT_TRUE(launcher_model_password_commit(model.get(), " 8888 1111\t2222 "));
    EXPECT_STREQ(model->password_text, "8888-1111-2222");

    // A damaged record shows no password.
    std::string damaged = read(save);
    // Flips one bit of the record's last byte while the digits stay intact, so only the
    // consistency check can notice it.
    damaged[0x100 + 21] ^= 0x01;
    write(save, damaged);
    // The file was changed behind the model's back, so the old text would remain without a reload.
    launcher_model_password_reload(model.get());
    EXPECT_STREQ(model->password_text, "");

    // A record beyond the save size extends the file to its end.
    game.password_save_offset = 4000;
    game.password_save_path = (dir / "far.sav").c_str();
    const std::string far = (dir / "far.sav").string();
    game.password_save_path = far.c_str();
    auto beyond = make_model(game);
    ASSERT_TRUE(launcher_model_password_commit(beyond.get(), "111122223333"));
    // 4000 + 22 = 4022: the file grows to the end of the record and not only to the usual 2048
    // bytes. The password was also accepted without any separators.
    EXPECT_EQ(fs::file_size(far), 4022u);

    // Without a save file, the first line of the text file.
    LodrenLauncherCGameInfo text_game{};
    text_game.system_name = "SUPER NINTENDO";
    const std::string text = (dir / "password.txt").string();
    text_game.password_text_path = text.c_str();
    write(text, "ABCD\r\nsecond\n");
    auto by_text = make_model(text_game);
    // The line ends before the carriage return, so neither "\r" nor the second line gets into the
    // password.
    EXPECT_STREQ(by_text->password_text, "ABCD");
    // The digit rules apply to the save record only; here letters are accepted. The whole file is
    // rewritten, so its old second line is gone.
    launcher_model_password_commit(by_text.get(), "WXYZ");
    EXPECT_EQ(read(text), "WXYZ\n");
    EXPECT_STREQ(by_text->password_text, "WXYZ");
}

TEST(LauncherModelCards, BatterySave) {
    const fs::path dir = scratch("model_sram");
    const std::string save = (dir / "game.srm").string();
    LodrenLauncherCGameInfo game{};
    game.system_name = "SUPER NINTENDO";
    game.sram_path = save.c_str();
    auto model = make_model(game);

    write(dir / "other.srm", "imported");
    ASSERT_TRUE(launcher_model_import_sram(model.get(), (dir / "other.srm").c_str()));  // no save yet
    EXPECT_EQ(read(save), "imported");
    // There was nothing to keep aside on a first import, so no empty backup appears.
    EXPECT_FALSE(fs::exists(save + ".bak"));
    write(dir / "newer.srm", "newer");
    ASSERT_TRUE(launcher_model_import_sram(model.get(), (dir / "newer.srm").c_str()));
    EXPECT_EQ(read(save), "newer");
    EXPECT_EQ(read(save + ".bak"), "imported");
    // A source that cannot be read must not cost the player the present save.
    EXPECT_FALSE(launcher_model_import_sram(model.get(), (dir / "missing.srm").c_str()));
    EXPECT_EQ(read(save), "newer");

    ASSERT_TRUE(launcher_model_clear_sram(model.get()));
    EXPECT_FALSE(fs::exists(save));
    // Clearing moves the save to the backup name instead of deleting it, so a mistaken clear can
    // be undone.
    EXPECT_EQ(read(save + ".bak"), "newer");
    EXPECT_EQ(read(save + ".bak.1"), "imported") << "the older backup is kept under a number";
    // A second clear finds no save and says so. The backups do not count as one.
    EXPECT_FALSE(launcher_model_clear_sram(model.get()));

    // An import cut short by the file-size limit keeps the save and its backup.
    write(save, std::string(4096, 's'));
    write(dir / "big.srm", std::string(65536, 'b'));
    // Run in a child because the file-size limit holds for a whole process, and a lowered hard
    // limit cannot normally be raised again. The other tests keep theirs.
    ChildProcess child = ChildProcess::fork_run([&] {
        // By default the signal sent at the limit would kill the child. Ignored, it lets the write
        // itself fail with an error, which is the path under test.
        std::signal(SIGXFSZ, SIG_IGN);
        // Chosen between the two sizes: the 4096-byte save can still be backed up, while the
        // 65536-byte import breaks off partway.
        const rlimit limit{16384, 16384};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // The value becomes the child's exit code, so 0 means that the import reported failure, as
        // it should.
        return launcher_model_import_sram(model.get(), (dir / "big.srm").c_str()) ? 1 : 0;
    });
    ASSERT_TRUE(child.started());
    EXPECT_EQ(child.wait_exit(60), 0) << "the cut import was reported as success";
    EXPECT_EQ(read(save), std::string(4096, 's'));
    // The backup held "newer" before. Finding the present save in it shows that the backup is made
    // before the import is written.
    EXPECT_EQ(read(save + ".bak"), std::string(4096, 's'));
    // The half-written copy must be removed on failure, not just left unused beside the save.
    for (const auto &entry : fs::directory_iterator(dir))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

TEST(LauncherModelCards, Msu1Patch) {
    const fs::path dir = scratch("model_msu1");
    const std::string rom = (dir / "game.sfc").string();
    write(rom, "ROMDATA!");
    const std::string patch = (dir / "msu1.ips").string();
    // An IPS patch with one record: offset 3, length 1, data "Z". The length 14 is given because
    // the zero bytes would otherwise end the string: 5 + 3 + 2 + 1 + 3.
    write(patch, std::string("PATCH\x00\x00\x03\x00\x01Z"
                             "EOF",
                             14));
    LodrenLauncherCGameInfo game{};
    game.system_name = "SUPER NINTENDO";
    game.msu1_offered = 1;
    game.msu1_patch_path = patch.c_str();
    // The prompt is offered for the ROM this build knows, so the checksum is taken from the very
    // bytes written above.
    game.build_rom_crc32 = lodrenui_crc32_compute("ROMDATA!", 8);
    game.build_rom_crc32_valid = 1;
    auto model = make_model(game);
    launcher_model_set_rom(model.get(), rom.c_str());
    ASSERT_EQ(model->msu1_prompt_open, 1);
    launcher_model_apply_msu1_patch(model.get());
    const fs::path written = dir / "game.msu1.sfc";
    // The record replaces the "D" at index 3. The result goes to a new file beside the ROM, with
    // ".msu1" before the extension, and that file becomes the selected media.
    EXPECT_EQ(read(written), "ROMZATA!");
    EXPECT_STREQ(model->media_path, written.c_str());
    EXPECT_EQ(model->msu1_prompt_dismissed, 1);
    EXPECT_EQ(model->msu1_prompt_open, 0);

    launcher_model_toggle_msu1(model.get());
    EXPECT_EQ(model->settings.msu1_enabled, 1);
    launcher_model_set_msu1_dir(model.get(), "/music");
    EXPECT_STREQ(model->settings.msu1_dir, "/music");
}

TEST(LauncherModelCards, SmallSettings) {
    LodrenLauncherCGameInfo game{};
    game.system_name = "GAME BOY";
    game.solar_sensor_offered = 1;
    auto model = make_model(game);
    EXPECT_STREQ(launcher_model_audio_device_label(model.get()), "(system default)");
    launcher_model_set_audio_device(model.get(), "Speakers");
    EXPECT_STREQ(launcher_model_audio_device_label(model.get()), "Speakers");
    launcher_model_set_audio_device(model.get(), nullptr);
    EXPECT_STREQ(launcher_model_audio_device_label(model.get()), "(system default)");

    launcher_model_set_solar_zip(model.get(), " \t12345-67890123456 ");
    // Blanks around the text are trimmed first and the rest is then cut to 15 characters:
    // "12345-67890123456" loses its last two.
    EXPECT_STREQ(model->settings.solar_zip, "12345-678901234");
    launcher_model_set_solar_country(model.get(), "\tUS  ");
    EXPECT_STREQ(model->settings.solar_country, "US");
    launcher_model_set_solar_manual_step(model.get(), 12);
    // A number out of range is brought into it instead of being refused: step 12 ends as 8, a full
    // sun of 100 as 300, and source 7 as 1.
    EXPECT_EQ(model->settings.solar_manual_step, 8);
    launcher_model_set_solar_full_sun(model.get(), 100);
    EXPECT_EQ(model->settings.solar_full_sun, 300);
    launcher_model_set_solar_source(model.get(), 7);
    EXPECT_EQ(model->settings.solar_source, 1);
}

// Patched ROMs: a cartridge whose dump the game knows, a BPS-free IPS patch.
class LauncherModelPatch : public testing::Test {
public:
    // Public because the lambdas in Refusals reach these members through a LauncherModelPatch
    // reference, which protected access from a derived test class would not allow.
    fs::path dir;
    std::string rom, patch, cache;
    LodrenLauncherCGameInfo game{};
    std::unique_ptr<LauncherModel> model;
    const std::string rom_bytes = "0123456789ABCDEF";
    // One IPS record: offset 2, length 2, data "zz". It turns "0123..." into "01zz...". The length
    // 15 keeps the zero bytes: 5 + 3 + 2 + 2 + 3.
    const std::string patch_bytes = std::string(
        "PATCH\x00\x00\x02\x00\x02zz"
        "EOF",
        15);

    // Also called by hand to start over within a test, so it resets `game` as well as the files.
    // The game info points into `cache`, which must not be reassigned afterwards without setting
    // the pointer again.
    void SetUp() override {
        game = {};
        dir = scratch("model_patch");
        rom = (dir / "game.sfc").string();
        patch = (dir / "fix.ips").string();
        cache = (dir / "cache").string();
        fs::create_directories(cache);
        write(rom, rom_bytes);
        write(patch, patch_bytes);
        game.system_name = "SUPER NINTENDO";
        game.rom_patch_offered = 1;
        game.rom_patch_cache_dir = cache.c_str();
        game.build_rom_crc32 = lodrenui_crc32_compute(rom_bytes.data(), rom_bytes.size());
        game.build_rom_crc32_valid = 1;
    }
    // A new model each time, so a test changes `game` or the files first and opens afterwards. The
    // ROM is chosen before the patch that belongs to it.
    void open(const std::string &media) {
        model = make_model(game);
        launcher_model_set_rom(model.get(), media.c_str());
        launcher_model_set_rom_patch(model.get(), patch.c_str());
    }
};

TEST_F(LauncherModelPatch, Prepared) {
    open(rom);
    // Preparing depends on this verdict, so a failure here is told apart from one in the patching.
    ASSERT_EQ(model->media_verdict, 1);
    ASSERT_TRUE(launcher_model_prepare_rom_patch(model.get()));
    EXPECT_STREQ(model->status_text, "Patch prepared and checksum-verified.");
    // The name joins the hashes of ROM and patch, so another ROM or another patch release gets a
    // cache file of its own. The extension is the ROM's.
    const std::string want_path = cache + "/" + sha1_of(rom_bytes) + "-" + sha1_of(patch_bytes) + ".sfc";
    EXPECT_STREQ(model->patched_rom_path, want_path.c_str());
    const std::string patched = "01zz456789ABCDEF";
    EXPECT_EQ(read(want_path), patched);
    // The data goes through a temporary file first, and a successful run must not leave it behind.
    EXPECT_FALSE(fs::exists(want_path + ".tmp"));
    EXPECT_STREQ(model->patched_rom_sha1, sha1_of(patched).c_str());
    EXPECT_STREQ(model->settings.patched_sha1, sha1_of(patched).c_str());
    EXPECT_STREQ(model->settings.patched_source_path, rom.c_str());
    // Eight hex digits and the terminator. The width of 8 keeps leading zeros, so the text has the
    // same length for any checksum.
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08x", unsigned(lodrenui_crc32_compute(patched.data(), patched.size())));
    EXPECT_STREQ(model->settings.patched_crc, crc);
    // From here on the game is started with the cache file, while the settings still remember
    // which ROM it came from.
    EXPECT_STREQ(launcher_model_effective_rom_path(model.get()), want_path.c_str());
    // Prepared again over the old cache file.
    ASSERT_TRUE(launcher_model_prepare_rom_patch(model.get()));
    EXPECT_EQ(read(want_path), patched);
}

// Two edges of the name: a cache folder already ending in a slash gets no second one, and a ROM
// without an extension yields ".rom".
TEST_F(LauncherModelPatch, CacheNameWithoutExtension) {
    const std::string bare = (dir / "game").string();
    write(bare, rom_bytes);
    const std::string slashed = cache + "/";
    game.rom_patch_cache_dir = slashed.c_str();
    open(bare);
    ASSERT_TRUE(launcher_model_prepare_rom_patch(model.get()));
    EXPECT_EQ(std::string(model->patched_rom_path),
              cache + "/" + sha1_of(rom_bytes) + "-" + sha1_of(patch_bytes) + ".rom");
}

TEST_F(LauncherModelPatch, Refusals) {
    // 500 characters in a single folder name, beyond the 255 bytes a name may have.
    const std::string long_dir = cache + "/" + std::string(500, 'd');
    struct Case {
        const char *name;
        // A plain function pointer, so the lambdas capture nothing and are handed the fixture as
        // an argument.
        void (*arrange)(LauncherModelPatch &t);
        const char *status;
    } const cases[] = {
        {"unverified", [](LauncherModelPatch &t) { t.game.build_rom_crc32 ^= 1; },
         "The source ROM must verify before applying a patch."},
        {"no cache folder", [](LauncherModelPatch &t) { t.game.rom_patch_cache_dir = nullptr; },
         "Patch file or cache directory is unavailable."},
        {"patch gone", [](LauncherModelPatch &t) { fs::remove(t.patch); },
         "Could not read the source ROM or patch file."},
        {"bad patch", [](LauncherModelPatch &t) { write(t.patch, "BPS1 not really a patch"); },
         "Patch rejected: wrong source, invalid data, or checksum failure."},
        {"other release",
         [](LauncherModelPatch &t) { t.game.expected_patched_sha1 = "0000000000000000000000000000000000000000"; },
         "This executable was built for a different patch release."},
        {"cache folder missing", [](LauncherModelPatch &t) { fs::remove_all(t.cache); },
         "Could not write the patched-ROM cache."},
    };
    for (const Case &c : cases) {
        // Each case damages the files or the game info, so everything is rebuilt first. The damage
        // is then done before open(), so that the model starts out with it.
        SetUp();
        c.arrange(*this);
        open(rom);
        EXPECT_FALSE(launcher_model_prepare_rom_patch(model.get())) << c.name;
        EXPECT_STREQ(model->status_text, c.status) << c.name;
        // After a refusal no patched path may remain, or a later start could pick up a file that
        // was not prepared.
        EXPECT_STREQ(model->patched_rom_path, "") << c.name;
    }

    SetUp();
    game.rom_patch_cache_dir = long_dir.c_str();
    open(rom);
    EXPECT_FALSE(launcher_model_prepare_rom_patch(model.get()));
    // Refused by name before anything is written: the cache file's path and why.
    const std::string refused = model->status_text;
    // rfind with position 0 tests only the start of the text, so this asks whether the message
    // begins with the folder.
    EXPECT_EQ(refused.rfind(long_dir + "/", 0), 0u) << refused;
    EXPECT_EQ(refused.substr(refused.size() - 30), ": a name longer than 255 bytes") << refused;

    // A folder in the cache file's place cannot be replaced: nothing partial stays.
    SetUp();
    open(rom);
    // Built by the same rule as the name in Prepared, so the folder sits exactly where the
    // finished file has to go.
    const std::string blocked = cache + "/" + sha1_of(rom_bytes) + "-" + sha1_of(patch_bytes) + ".sfc";
    fs::create_directories(fs::path(blocked) / "inside");
    EXPECT_FALSE(launcher_model_prepare_rom_patch(model.get()));
    // The text differs from the failed write above: here the temporary file could be written, and
    // only moving it into place failed.
    EXPECT_STREQ(model->status_text, "Could not publish the patched-ROM cache.");
    EXPECT_FALSE(fs::exists(blocked + ".tmp"));
    EXPECT_TRUE(fs::is_directory(blocked));
}

TEST_F(LauncherModelPatch, SwitchingPatches) {
    open(rom);
    // Choosing a patch also switches patching on.
    EXPECT_EQ(model->settings.rom_patch_enabled, 1);
    launcher_model_toggle_rom_patch(model.get());
    EXPECT_EQ(model->settings.rom_patch_enabled, 0);
    // Patching off: true, and the selected ROM is the source.
    EXPECT_TRUE(launcher_model_prepare_rom_patch(model.get()));
    // With patching off, preparing still records which ROM is used, and leaves the patched hash
    // and path empty so that no earlier result is mistaken for a current one.
    EXPECT_STREQ(model->settings.patched_source_path, rom.c_str());
    EXPECT_STREQ(model->settings.patched_sha1, "");
    EXPECT_STREQ(model->patched_rom_path, "");

    launcher_model_clear_rom_patch(model.get());
    EXPECT_STREQ(model->settings.rom_patch_path, "");
    launcher_model_toggle_rom_patch(model.get());
    // Without a patch file the toggle refuses to switch on and says why.
    EXPECT_EQ(model->settings.rom_patch_enabled, 0);
    EXPECT_STREQ(model->status_text, "Select a patch file first.");
    // No model means nothing to patch, which counts as success and not as a failure.
    EXPECT_TRUE(launcher_model_prepare_rom_patch(nullptr));

    game.rom_patch_offered = 0;
    // Opened again because the changed offer has to reach a new model. Where patches are not
    // offered, the chosen path is ignored and preparing succeeds with nothing to do.
    open(rom);
    EXPECT_STREQ(model->settings.rom_patch_path, "");
    EXPECT_TRUE(launcher_model_prepare_rom_patch(model.get()));
}

}  // namespace

}  // namespace launcher_model_cards_test
