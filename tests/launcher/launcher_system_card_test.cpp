// The settings page's system card when the BIOS choice cannot be remembered:
// bios.cfg beside the program is read-only, so the new BIOS is used for the
// session, shown on the card with why it was not saved, and the file keeps
// what it held. Drawn in a context without a window; the file dialog answers
// from a queue.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "imgui_headless.h"
#include "launcher_files.h"
#include "launcher_page_window.h"
#include "launcher_panels.h"
#include "launcher_test_util.h"
#include "launcher_theme.h"
#include "platform.h"

namespace {

namespace fs = std::filesystem;
using page_window::DialogQueue;

int32_t usable_bios(const char *, LodrenLauncherCBiosVerify *verify) {
    verify->usable = 1;
    return 1;
}

TEST(SystemCard, ABiosChoiceBiosCfgCannotTakeIsUsedForTheSessionAndTheCardSaysWhy) {
    const fs::path dir = launcher_test::scratch("system_card");
    const std::string old_bios = (dir / "old.bin").string(), new_bios = (dir / "new.bin").string();
    launcher_test::write(old_bios, "BIOS");
    launcher_test::write(new_bios, "BIOS");
    const fs::path bios_cfg = fs::path(plat_exe_dir()) / "bios.cfg";
    launcher_test::write(bios_cfg, old_bios + "\n");
    ASSERT_EQ(::chmod(bios_cfg.c_str(), 0444), 0);

    const LauncherTheme theme = launcher_theme_by_name("psx");
    LauncherModel model{};
    model.system = &kSystemProfilePsx;
    model.uses_bios = 1;
    model.bios_verify = usable_bios;
    std::snprintf(model.settings.bios_path, sizeof model.settings.bios_path, "%s", old_bios.c_str());
    g_th = &theme;
    imgui_headless_context(1000, 600, &theme);
    ImGui::GetCurrentContext()->TestEngineHookItems = true;
    DialogQueue::install();
    DialogQueue::answers().push_back(new_bios);
    const auto frame = [&] {
        return imgui_headless_frame("settings", ImVec2(1000, 600), [&] { panel_system_draw(&model, theme); });
    };
    frame();
    frame();
    const LauncherUiItem *browse = launcher_ui_item("Browse");
    ASSERT_NE(browse, nullptr);
    // The frames of the click rebuild the items.
    const ImVec2 min = browse->min, max = browse->max;
    testing::internal::CaptureStderr();
    imgui_click_rect(min, max, frame);
    frame();
    const std::string shown = frame();
    testing::internal::GetCapturedStderr();
    ::chmod(bios_cfg.c_str(), 0644);
    EXPECT_EQ(DialogQueue::answers().size(), 0u) << "the file dialog was asked";
    EXPECT_STREQ(model.settings.bios_path, new_bios.c_str());
    EXPECT_NE(shown.find(new_bios), std::string::npos) << shown;
    EXPECT_NE(shown.find("Not saved: " + bios_cfg.string() + ": is read-only (mode 0444)"), std::string::npos) << shown;
    EXPECT_EQ(launcher_test::read(bios_cfg), old_bios + "\n");

    launcher_files_set_dialogs(nullptr);
    ImGui::DestroyContext();
    g_th = nullptr;
    launcher_ui_items_clear();
    std::error_code ec;
    for (const char *name : {"rom.cfg", "disc.cfg", "bios.cfg"}) fs::remove(fs::path(plat_exe_dir()) / name, ec);
}

}  // namespace
