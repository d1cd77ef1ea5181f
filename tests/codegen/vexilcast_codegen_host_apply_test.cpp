/*
 * Runs vexilcast_codegen_host_apply against a scratch project and checks which callbacks, flags
 * and texts it puts into the launcher's record. The fixture writes the project and points
 * environment variables at it; a table case then changes files or variables before the call, so
 * the arrangement has to come first. Besides the record, the tests look at two side effects: the
 * host's global g_ready and the stamp file in the project root. The remaining tests cover an
 * unusable target, a null record and a project with two discs.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "codegen_test_util.h"
#include "vexilcast_codegen_host.h"

namespace vexilcast_codegen_host_apply_test {

using namespace vx_codegen;
using namespace codegen_test_util;

// The initialisers are positional and must keep the field order of PsxCodegenConfig. The three
// VX_APPLY_TEST_ names are variables the cases set, and the last two texts come back in
// setup_action_note, which shows which of them was chosen.
const PsxCodegenConfig kRecord = {
    "Brevonne", "VX_APPLY_TEST_ROOT", "VX_APPLY_TEST_BUILD", "VX_APPLY_TEST_FORCE", nullptr, nullptr, nullptr,
    nullptr, "build-release", "psx-runtime", "Brevonne__Port", nullptr, "deferred words", "manual words",
};

// A project in a folder of its own, found through the record's variable; no
// toolchain anywhere and no update check.
class SetupApply : public ::testing::Test {
protected:
    // Also called from inside the table test, so it builds the whole project anew: case_dir
    // empties the folder first, which brings back sources or a game.toml that an earlier case
    // removed.
    void SetUp() override {
        base_ = case_dir("apply");
        root_ = base_ / "project";
        write_text(root_ / "game.toml", "[game]\nname = \"Brevonne\"\n");
        write_text(root_ / "vexilcast/vexilcast_cli.py", "# generator\n");
        write_text(root_ / "generated/SLUS_000.00_dispatch.c", "// game\n");
        write_text(root_ / "vexilcast/generated/OpenBIOS_full.c", "// bios\n");
        write_text(root_ / "vexilcast/generated/OpenBIOS_dispatch.c", "const void *OpenBIOS_psx_bios_backend;\n");
        fs::create_directories(base_ / "cwd");
        cwd_.emplace(base_ / "cwd");
        isolate_toolchain_scene(&env_, base_);
        for (const char *name : {"VX_APPLY_TEST_BUILD", "VX_APPLY_TEST_FORCE"}) env_.emplace_back(name, std::nullopt);
        env_.emplace_back("HADROVA_TOOLCHAIN_SKIP_UPDATE", "1");
        env_.emplace_back("VX_APPLY_TEST_ROOT", root_.string());
    }
    // The working folder is left before the next SetUp deletes it. The variables stay set until
    // env_ is cleared or destroyed.
    void TearDown() override {
        cwd_.reset();
        codegen_env_forget();
    }

    // Growing the vector moves its entries; a moved-from ScopedEnv has a null name, so its
    // destructor leaves the variable alone.
    std::vector<ScopedEnv> env_;
    std::optional<ScopedCwd> cwd_;
    fs::path base_, root_;
};

TEST_F(SetupApply, WhatTheLauncherIsHanded) {
    const std::string stamp_name = ".vexilcast_last_generate";
    // The stamp holds a time in seconds as text; one minute ago counts as recent.
    const auto recent_stamp = [&] { write_text(root_ / stamp_name, std::to_string(std::time(nullptr) - 60) + "\n"); };
    const auto sources_gone = [&] { fs::remove(root_ / "generated/SLUS_000.00_dispatch.c"); };
    // The note is only the start of the expected text and, like stamp_kept, is checked just when
    // generation is offered. A stamp is removed when the sources are there and setup is not
    // forced; it stays when setup is required. A force value starting with 0, such as 0x, does not
    // force. A build folder path longer than kMaxPath costs the rebuild entries but not the
    // generate action.
    struct Case {
        const char *name;
        std::function<void()> arrange;
        bool setup;      // setup and generation required
        bool generate;   // the generate action offered
        bool rebuild;    // rebuild, optimisation and toolchain entries
        std::string note;
        bool stamp_kept;
    } cases[] = {
        {"sources present", recent_stamp, false, true, true, "deferred words", false},
        {"sources present, forced", [&] { recent_stamp(); setenv("VX_APPLY_TEST_FORCE", "yes", 1); }, true, true,
         true, "deferred words", true},
        {"forced off by a leading 0", [&] { setenv("VX_APPLY_TEST_FORCE", "0x", 1); }, false, true, true,
         "deferred words", false},
        {"sources missing after a recent generate", [&] { recent_stamp(); sources_gone(); }, true, true, true,
         "A Generate completed here recently", true},
        {"sources missing, forced: no note", [&] { recent_stamp(); sources_gone(); setenv("VX_APPLY_TEST_FORCE", "1", 1); },
         true, true, true, "deferred words", true},
        {"no build folder",
         [&] { setenv("VX_APPLY_TEST_BUILD", ("/" + std::string(kMaxPath + 10, 'b')).c_str(), 1); }, false, true,
         false, "manual words", false},
        {"no root", [&] { setenv("VX_APPLY_TEST_ROOT", "/nonexistent", 1); }, false, false, false, "", false},
        {"no root, forced", [&] { setenv("VX_APPLY_TEST_ROOT", "/nonexistent", 1); setenv("VX_APPLY_TEST_FORCE", "1", 1); },
         true, false, false, "", false},
        {"no configuration", [&] { fs::remove(root_ / "game.toml"); write_text(root_ / "other.toml", ""); }, false,
         false, false, "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Cases call setenv on variables that env_ already holds, so clearing env_ undoes those
        // changes too. SetUp then saves the outer values again and writes a fresh project.
        TearDown();
        env_.clear();
        SetUp();
        c.arrange();
        // The fields start at zero, so a callback that apply leaves out stays null; the note is
        // set beforehand to show whether apply replaced it.
        LodrenLauncherCGameInfo info{};
        info.setup_action_note = "host note";
        vexilcast_codegen_host_apply(&info, &kRecord);

        EXPECT_EQ(info.codegen_host_present, 1);
        EXPECT_EQ(info.setup_required, c.setup ? 1 : 0) << "else as the host set it";
        EXPECT_EQ(info.setup_sources_missing, c.setup ? 1 : 0);
        EXPECT_EQ(info.generate_offered, c.generate ? 1 : 0);
        EXPECT_EQ(info.generate == host_prepare_generate, c.generate);
        EXPECT_EQ(g_ready, c.generate);
        EXPECT_EQ(info.persist_setup == host_persist_setup, c.generate);
        EXPECT_EQ(info.rebuild == host_rebuild_game, c.rebuild);
        EXPECT_EQ(info.pgo_optimize == host_pgo_optimize, c.rebuild);
        EXPECT_EQ(info.rebuild_after_generate && info.rebuild_exits, c.rebuild);
        EXPECT_EQ(info.toolchain_offered, c.rebuild ? 1 : 0);
        EXPECT_EQ(info.toolchain_ready == host_toolchain_is_ready, c.rebuild);
        EXPECT_EQ(info.ensure_toolchain == host_ensure_toolchain_with_progress, c.rebuild);
        EXPECT_EQ(info.toolchain_update_check != nullptr && info.toolchain_repair_note != nullptr, c.rebuild);
        EXPECT_EQ(info.disc_roster, nullptr) << "one disc: no roster";
        EXPECT_EQ(info.persist_setup_discs, nullptr);
        if (c.generate) {
            EXPECT_STREQ(info.generate_title, "Generate BIOS + game C & rebuild");
            EXPECT_STREQ(info.generate_progress_text, "Generating BIOS + game sources\xE2\x80\xA6");
            EXPECT_STREQ(info.generate_done_text, c.rebuild ? "Sources ready \xE2\x80\x94 building\xE2\x80\xA6"
                                                            : "Sources generated. Rebuild manually, then relaunch.");
            EXPECT_STREQ(info.setup_action_title, c.rebuild ? "Generate & rebuild\xE2\x80\xA6" : "Generate sources\xE2\x80\xA6");
            EXPECT_EQ(std::string(info.setup_action_note).rfind(c.note, 0), 0u) << info.setup_action_note;
        } else {
            EXPECT_STREQ(info.setup_action_note, "host note");
        }
        if (c.rebuild) {
            EXPECT_STREQ(info.rebuild_progress_text, "Scheduling rebuild\xE2\x80\xA6");
            EXPECT_STREQ(info.pgo_progress_text, "Scheduling FMV PGO optimize\xE2\x80\xA6");
            for (const char *text : {info.rebuild_exit_text, info.pgo_exit_text})
                EXPECT_EQ(std::string(text).find("console"), std::string::npos) << text;
        }
        if (c.generate) {
            EXPECT_EQ(fs::exists(root_ / stamp_name), c.stamp_kept);
        }
    }
}

TEST_F(SetupApply, AnEmptyTargetLeavesTheRecordUntouched) {
    PsxCodegenConfig record = kRecord;
    for (const char *target : {static_cast<const char *>(nullptr), ""}) {
        record.cmake_target = target;
        LodrenLauncherCGameInfo info;
        // A non-zero fill makes even a write of zero visible, and copying the bytes carries the
        // padding along for memcmp.
        std::memset(&info, 0x5A, sizeof info);
        LodrenLauncherCGameInfo before;
        std::memcpy(&before, &info, sizeof info);
        vexilcast_codegen_host_apply(&info, &record);
        EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0);
    }
    vexilcast_codegen_host_apply(nullptr, &kRecord);
}

TEST_F(SetupApply, ADiscSetGetsTheRosterAndItsPersistCallback) {
    write_text(root_ / "game.toml", "[game]\ndiscs = [\"discs/one.cue\", \"/abs/two.cue\"]\n");
    LodrenLauncherCGameInfo info{};
    vexilcast_codegen_host_apply(&info, &kRecord);
    // Asserted rather than expected, because the entries are read below.
    ASSERT_EQ(info.disc_roster_count, 2);
    ASSERT_NE(info.disc_roster, nullptr);
    EXPECT_EQ(info.persist_setup_discs, host_persist_setup_discs);
    EXPECT_EQ(info.disc_roster[0].disc_number, 1);
    // A relative disc path is joined to the project root, while the absolute path of the second
    // disc comes through as written. Numbers count from 1 in list order.
    EXPECT_STREQ(info.disc_roster[0].path, (root_ / "discs/one.cue").c_str());
    EXPECT_EQ(info.disc_roster[1].disc_number, 2);
    EXPECT_STREQ(info.disc_roster[1].path, "/abs/two.cue");
    EXPECT_EQ(info.disc_roster[1].label, nullptr);
}

}  // namespace vexilcast_codegen_host_apply_test
