// Every path the player gives the launcher model is taken whole, up to what
// the system takes, or refused by name with its reason before anything is
// made; the choice before it stays.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "launcher_file_notice.h"
#include "launcher_model.h"
#include "launcher_test_util.h"
#include "long_path_folders.h"

namespace {

namespace fs = std::filesystem;

struct PathField {
    const char *name;
    std::function<void(LauncherModel *, const char *)> set;
    std::function<const char *(const LauncherModel *)> get;
};

const PathField kFields[] = {
    {"BIOS set", launcher_model_set_bios_path, [](const LauncherModel *m) { return m->settings.bios_path; }},
    {"BIOS chosen", launcher_model_request_bios_path, [](const LauncherModel *m) { return m->settings.bios_path; }},
    {"disc", launcher_model_set_rom, [](const LauncherModel *m) { return m->media_path; }},
    {"memory card 1", [](LauncherModel *m, const char *p) { launcher_model_set_memcard_path(m, 0, p); },
     [](const LauncherModel *m) { return m->settings.memcard_path[0]; }},
    {"HD pack folder", launcher_model_set_hdpack_dir, [](const LauncherModel *m) { return m->settings.hd_pack_dir; }},
    {"MSU-1 folder", launcher_model_set_msu1_dir, [](const LauncherModel *m) { return m->settings.msu1_dir; }},
    {"shader", launcher_model_set_shader_path, [](const LauncherModel *m) { return m->settings.shader_path; }},
    {"ROM patch", launcher_model_set_rom_patch, [](const LauncherModel *m) { return m->settings.rom_patch_path; }},
};

class LauncherPaths : public testing::Test {
protected:
    void SetUp() override {
        dir = launcher_test::scratch(testing::UnitTest::GetInstance()->current_test_info()->name());
        game.title = "Game";
        game.system_name = "PLAYSTATION";
        game.media_noun = "Disc";
        game.uses_bios = 1;
        game.shader_offered = 1;
        game.rom_patch_offered = 1;
        model = std::make_unique<LauncherModel>();
        launcher_model_init(model.get(), nullptr, &game, nullptr);
        // The remembered-path files stay out of the program's folder.
        model->host_persists_setup = 1;
        long_folder = vx_long_path(dir, 600);
        fs::create_directories(long_folder);
        long_file = (long_folder / "chosen.bin").string();
        launcher_test::write(long_file, std::string(16, 'x'));
        before = (dir / "before.bin").string();
        launcher_test::write(before, std::string(16, 'y'));
        too_long = vx_long_path("", 4200, 'z');
        long_name = (dir / (std::string(300, 'n') + ".bin")).string();
    }
    fs::path dir, long_folder;
    std::string long_file, before, too_long, long_name;
    LodrenLauncherCGameInfo game{};
    std::unique_ptr<LauncherModel> model;
};

// A path of 600 bytes in real folders is kept whole; one the system cannot
// take is refused with its reason on the status line, and the choice before
// it stays.
TEST_F(LauncherPaths, EachFieldTakesALongPathWholeAndRefusesWhatTheSystemCannotTake) {
    ASSERT_GE(long_file.size(), 600u);
    for (const PathField &field : kFields) {
        SCOPED_TRACE(field.name);
        LauncherModel *m = model.get();
        field.set(m, before.c_str());
        ASSERT_STREQ(field.get(m), before.c_str());

        field.set(m, long_file.c_str());
        EXPECT_EQ(std::string(field.get(m)), long_file);
        EXPECT_STREQ(launcher_path_notice(m), "");

        field.set(m, before.c_str());
        field.set(m, too_long.c_str());
        EXPECT_STREQ(field.get(m), before.c_str()) << "the earlier choice stays";
        const std::string notice = launcher_path_notice(m);
        EXPECT_EQ(notice.rfind(too_long.substr(0, 100), 0), 0u) << notice.substr(0, 200);
        EXPECT_NE(notice.find(": longer than 4,095 bytes"), std::string::npos) << notice.substr(notice.size() - 80);
        EXPECT_LT(notice.size(), 400u) << "the refusal shows the path's ends, not 4,200 bytes";

        field.set(m, long_name.c_str());
        EXPECT_STREQ(field.get(m), before.c_str());
        EXPECT_EQ(std::string(launcher_path_notice(m)), long_name + ": a name longer than 255 bytes");

        // The next path taken clears the refusal.
        field.set(m, long_file.c_str());
        EXPECT_STREQ(launcher_path_notice(m), "");
    }
}

// A new memory card is made at the whole path, or not at all: nothing is
// created at a path the slot refuses.
TEST_F(LauncherPaths, ANewCardIsMadeAtTheWholePathOrNowhere) {
    LauncherModel *m = model.get();
    const std::string card = (long_folder / "new.mcd").string();
    ASSERT_TRUE(launcher_model_new_memcard(m, 1, card.c_str()));
    EXPECT_EQ(std::string(m->settings.memcard_path[1]), card);
    struct stat info {};
    ASSERT_EQ(::stat(card.c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 131072);

    const std::string named = (long_folder / (std::string(300, 'c') + ".mcd")).string();
    EXPECT_FALSE(launcher_model_new_memcard(m, 0, named.c_str()));
    EXPECT_EQ(std::string(launcher_path_notice(m)), named + ": a name longer than 255 bytes");
    std::size_t entries = 0;
    for (const fs::directory_entry &entry : fs::directory_iterator(long_folder)) entries += entry.exists();
    EXPECT_EQ(entries, 2u) << "only chosen.bin and new.mcd";
    EXPECT_FALSE(launcher_model_new_memcard(m, 0, too_long.c_str()));
    EXPECT_EQ(m->settings.memcard_path[0][0], '\0');
}

// The refusal's own text: whole for a path within the system's limit, the
// ends of one beyond it, never a split character.
TEST(LauncherPathRefusal, ShowsTheWholePathOrItsEnds) {
    EXPECT_EQ(launcher_path_refusal_text("/a/b.bin", "a name longer than 255 bytes"),
              "/a/b.bin: a name longer than 255 bytes");
    std::string wide;
    while (wide.size() < 4300) wide += "/\xC3\xA9t\xC3\xA9";
    const std::string shown = launcher_path_refusal_text(wide.c_str(), "longer than 4,095 bytes");
    EXPECT_NE(shown.find("\xE2\x80\xA6"), std::string::npos);
    EXPECT_EQ(shown.substr(shown.size() - 25), ": longer than 4,095 bytes");
    for (std::size_t at = 0; at + 1 < shown.size(); ++at) {
        const unsigned char c = static_cast<unsigned char>(shown[at]);
        if (c == 0xC3) EXPECT_EQ(static_cast<unsigned char>(shown[at + 1]) & 0xC0, 0x80) << at;
    }
    EXPECT_EQ(launcher_path_problem(""), "");
    EXPECT_EQ(launcher_path_problem(nullptr), "");
    std::string longest;
    while (longest.size() < 4095) longest += longest.size() % 201 == 0 ? '/' : 'p';
    EXPECT_EQ(launcher_path_problem(longest.c_str()), "") << "the system's longest path is taken";
    EXPECT_EQ(launcher_path_problem((longest + "p").c_str()), "longer than 4,095 bytes");
}

}  // namespace
