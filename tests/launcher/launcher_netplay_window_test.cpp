// The lobby browser in the launcher window under Xvfb, with the real font
// atlas: two lobby rows and a server chat line holding a flag, whose glyph
// the GPU atlas holds with the colour of the flag sheet's cell; the lobby
// room with its footer.
#include <GL/gl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "emoji_test_util.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "launcher_emoji.h"
#include "launcher_env.h"
#include "launcher_imgui.h"
#include "launcher_imgui_items.h"
#include "launcher_model.h"
#include "launcher_netplay.h"
#include "launcher_netplay_fake.h"
#include "launcher_platform.h"
#include "launcher_test_util.h"
#include "launcher_theme.h"
#include "launcher_views2.h"
#include "launcher_views_fake.h"
#include "lodren_emoji.h"
#include "lodren_moderation.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
#undef STB_IMAGE_IMPLEMENTATION

namespace {

using netplay_test::FakeLobbyServer;

// Eight hidden frames of the launcher window drawing through the views hook;
// what went to stderr.
std::string run_window(LauncherModel *model, const char *title, const char *script = "wait:1000000") {
    // The variables go in before the window opens and are taken out at the end, because the
    // environment belongs to the whole process and would otherwise reach the next test.
    launcher_setenv("LNG_TEST_HIDDEN", "1");
    launcher_setenv("LNG_SCRIPT", script);
    launcher_setenv("LNG_SMOKE_FRAMES", "8");
    launcher_platform_set_quit_sdl(1);
    LauncherPlatform platform{};
    std::string err;
    if (launcher_platform_open(&platform, title, 1100, 700) == 1) {
        const LauncherTheme theme = launcher_theme_by_name("psx");
        // Capture starts only once the window is open, so a failed open leaves `err` empty. It has
        // to end before the function returns, since GoogleTest allows one stderr capture at a
        // time.
        testing::internal::CaptureStderr();
        launcher_backend_run(&platform, model, &theme);
        err = testing::internal::GetCapturedStderr();
        launcher_platform_close(&platform);
    } else {
        // A non-fatal failure, so the clean-up below still runs when no window could be opened.
        ADD_FAILURE() << "no window";
    }
    // The hook holds a lambda that captures the calling test's locals by reference. Left
    // installed, it would point into a dead stack frame once the test returns.
    views_draw_hook() = nullptr;
    for (const char *name : {"LNG_TEST_HIDDEN", "LNG_SCRIPT", "LNG_SMOKE_FRAMES"}) launcher_setenv(name, nullptr);
    return err;
}

constexpr emoji_test::Rgba kSweden{20, 90, 200, 255};

// Follows one flag from the chat line to the GPU: the code point pair in the text, the single code
// point it is drawn as, the sprite, and finally a texel of the font atlas. The hook gathers `text`
// and `glyph_texel` while the window runs, and the checks come after it has closed.
TEST(NetplayWindow, BrowserShowsRowsAndAFlagFromTheSheet) {
    netplay_test::NetplayFolder folder("netplay_window");
    // The sheet has a row for the first letter and a column for the second, so SE is row 18,
    // column 4. All other cells are fully transparent, so a lookup that lands on the wrong cell
    // can't yield the expected colour.
    const auto sheet = emoji_test::make_sheet("netplay_window_flags", 520, 520, [](int row, int column, int, int) {
        return row == 'S' - 'A' && column == 'E' - 'A' ? kSweden : emoji_test::Rgba{0, 0, 0, 0};
    });

    FakeLobbyServer server;
    server.connected = 1;
    server.add_lobby("lobby-1", "Ann's Lobby", 1, 4, "se");
    server.add_lobby("lobby-2", "Night owls", 2, 2);
    LodrenLauncherCNetplayChatLine line{};
    std::snprintf(line.author, sizeof line.author, "Bea");
    // The two code points are the regional indicators S and E, which together form one flag and
    // pick the painted cell of the sheet.
    std::snprintf(line.text, sizeof line.text, "hej %s", emoji_test::utf8(U"\U0001F1F8\U0001F1EA").c_str());
    line.sequence = 1;
    server.server_chat.push_back(line);

    auto model = std::make_unique<LauncherModel>();
    netplay_test::netplay_model(model.get(), server);
    model->view = 3;
    std::snprintf(model->np_player_name, sizeof model->np_player_name, "Ann");


    int frames = 0;
    std::string text;
    std::vector<unsigned char> glyph_texel;
    views_draw_hook() = [&](LauncherModel *m, const LauncherTheme &t, int) {
        // The shell loaded its own sheet (or none) before the first frame.
        if (++frames == 1) {
            // A failed ASSERT leaves only this lambda, not the test, so later frames still draw.
            // The load stands before `draw_netplay` so that the first drawing of the chat line
            // already finds this sheet.
            ASSERT_EQ(lodren_emoji_flags_load(sheet.c_str()), 1);
        }
        ImGui::LogToBuffer();
        draw_netplay(m, t);
        // The copy must be taken before `LogFinish`, which empties the buffer. Each frame
        // overwrites `text`, so the checks see what the last frame showed.
        text = ImGui::GetCurrentContext()->LogBuffer.c_str();
        ImGui::LogFinish();
        // `frames` counts from 1, so this is the seventh of eight. The frames before it give the
        // atlas time to bake the glyph and upload it to the texture.
        if (frames != 7) return;
        ImFontBaked *baked = ImGui::GetFontBaked();
        // The lookup without fallback gives null for a missing glyph. The ordinary one would
        // return the replacement glyph, and the texel would be read from the wrong picture.
        const ImFontGlyph *glyph = baked ? baked->FindGlyphNoFallback(ImWchar(kEmojiFirstCodepoint)) : nullptr;
        ImTextureData *tex = ImGui::GetIO().Fonts->TexData;
        // Leaving here keeps `glyph_texel` empty, which the size check after the run reports as a
        // missing glyph.
        if (!glyph || !tex || !tex->TexID) return;
        std::vector<unsigned char> pixels(std::size_t(tex->Width) * std::size_t(tex->Height) * 4);
        glBindTexture(GL_TEXTURE_2D, GLuint(tex->TexID));
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        // The sample is taken in the middle of the glyph, away from edges blended with
        // transparency. With U0 0.25, U1 0.5 and a 512 wide atlas, x is 0.375 * 512 = 192.
        const int x = int((glyph->U0 + glyph->U1) * 0.5f * float(tex->Width));
        const int y = int((glyph->V0 + glyph->V1) * 0.5f * float(tex->Height));
        // Rows are packed without padding at four bytes a texel, so x 192, y 2 in a 512 wide atlas
        // starts at byte (2 * 512 + 192) * 4 = 4864.
        const std::size_t at = (std::size_t(y) * std::size_t(tex->Width) + std::size_t(x)) * 4;
        glyph_texel.assign(pixels.begin() + std::ptrdiff_t(at), pixels.begin() + std::ptrdiff_t(at) + 4);
    };
    const std::string err = run_window(model.get(), "netplay test");

    EXPECT_EQ(frames, 8) << err;
    EXPECT_NE(text.find("Ann's Lobby"), std::string::npos) << text;
    EXPECT_NE(text.find("Night owls"), std::string::npos);
    EXPECT_NE(text.find("SERVER CHAT"), std::string::npos);
    // The log holds the text as ImGui received it, so the two indicators must already have been
    // replaced by one private-use code point.
    EXPECT_NE(text.find("hej " + emoji_test::utf8(U"\U000F0000")), std::string::npos) << text;
    // Fatal, because the next line reads element 0.
    ASSERT_FALSE(g_emoji_sprites.empty());
    EXPECT_TRUE(g_emoji_sprites[0].has_pixels);
    ASSERT_EQ(glyph_texel.size(), 4u) << "the atlas has no glyph for the flag";
    // The colour may shift by up to 2 when the cell is scaled to glyph size; the alpha below has
    // to stay exactly opaque.
    EXPECT_NEAR(glyph_texel[0], kSweden.r, 2);
    EXPECT_NEAR(glyph_texel[1], kSweden.g, 2);
    EXPECT_NEAR(glyph_texel[2], kSweden.b, 2);
    EXPECT_EQ(glyph_texel[3], 255);
}

// The lobby room in the window: host, guest and a spectator, read back from
// ImGui's text log; PLAY waits for the guest, who gets ready at frame 4. The
// guest in P2 offers their memory card: its button is lit in the picture.
std::vector<LodrenLauncherCNetplayMember> g_lobby_members;

TEST(NetplayWindow, LobbyRoomSeatsAndPlayOnceTheGuestIsReady) {
    netplay_test::NetplayFolder folder("netplay_window_lobby");
    FakeLobbyServer server;
    // The members live outside the test because the captureless lambdas in the table below can't
    // reach its locals. `assign` also drops whatever an earlier run left there.
    g_lobby_members.assign(3, LodrenLauncherCNetplayMember{});
    const char *names[] = {"Ann", "Bea", "Cid"};
    for (int i = 0; i < 3; ++i) {
        LodrenLauncherCNetplayMember &m = g_lobby_members[std::size_t(i)];
        std::snprintf(m.name, sizeof m.name, "%s", names[i]);
        // Ann and Bea take player slots 0 and 1. Cid, the spectator, takes 8, the same number
        // `spectator_base_slot` returns below.
        m.slot = i == 2 ? 8 : i;
        m.is_spectator = i == 2;
        m.latency_ms = 30;
    }
    g_lobby_members[0].is_host = g_lobby_members[0].is_local = 1;
    g_lobby_members[1].can_bring_card = g_lobby_members[1].has_slot1_card = g_lobby_members[1].offers_card = 1;
    server.table.set_memcard_offer = [](void *, int32_t, int32_t) {};
    server.table.in_lobby = [](void *) { return int32_t(1); };
    server.table.is_host = [](void *) { return int32_t(1); };
    server.table.room_capacity = [](void *) { return int32_t(2); };
    server.table.spectators_enabled = [](void *) { return int32_t(1); };
    server.table.spectator_capacity = [](void *) { return int32_t(2); };
    server.table.spectator_base_slot = [](void *, int32_t) { return int32_t(8); };
    // Count and members are read from the vector at each call, so a change made between frames
    // shows in the next drawing.
    server.table.member_count = [](void *) { return int32_t(g_lobby_members.size()); };
    server.table.member_get = [](void *, int32_t i, LodrenLauncherCNetplayMember *out) -> int32_t {
        // An index outside 0 to 2 returns 0 and leaves `out` untouched.
        if (i < 0 || i >= int32_t(g_lobby_members.size())) return 0;
        *out = g_lobby_members[std::size_t(i)];
        return 1;
    };
    auto model = std::make_unique<LauncherModel>();
    netplay_test::netplay_model(model.get(), server);
    netplay_test::fit_disc(model.get());
    model->view = 7;


    int frames = 0;
    std::string text;
    std::vector<int> play_disabled;
    // A negative position means the button was never seen; the check before the picture is read
    // relies on it.
    ImVec2 card(-1, -1);
    views_draw_hook() = [&](LauncherModel *m, const LauncherTheme &t, int) {
        // ImGui reports items to the hooks only while this is set, and both `launcher_ui_item`
        // lookups below depend on those reports.
        ImGui::GetCurrentContext()->TestEngineHookItems = true;
        // The change comes before this frame's drawing, so frames 1 to 3 show an unready guest and
        // frames 4 to 8 a ready one. In `play_disabled`, which counts from 0, index 2 is frame 3
        // and index 7 is frame 8.
        if (++frames == 4) g_lobby_members[1].ready = 1;
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1100, 700));
        ImGui::Begin("##lobby_room", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::LogToBuffer();
        ImGui::BeginChild("##room", ImVec2(0, 560));
        draw_lobby(m, t);
        ImGui::EndChild();
        const ImVec2 p = ImGui::GetCursorScreenPos();
        draw_lobby_footer(m, t, p, p.y, 1000);
        text = ImGui::GetCurrentContext()->LogBuffer.c_str();
        ImGui::LogFinish();
        ImGui::End();
        const LauncherUiItem *play = launcher_ui_item("##lobby_play");
        // -1 stands for a button that wasn't drawn, which matches neither expected value.
        play_disabled.push_back(play ? int(play->disabled) : -1);
        if (const LauncherUiItem *button = launcher_ui_item("##p2_memcard")) card = button->min;
    };
    // The picture of frame 7, after the layout has settled.
    const std::string err = run_window(model.get(), "netplay test", "wait:5;shot:lobby.png;wait:1000000");

    EXPECT_EQ(frames, 8) << err;
    for (const char *part : {"Ann", "Bea", "Cid", "Host", "Connected", "Watching", "30 ms", "Spectators"})
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    ASSERT_EQ(play_disabled.size(), 8u);
    EXPECT_EQ(play_disabled[2], 1);  // Bea has not chosen her copy yet
    EXPECT_EQ(play_disabled[7], 0);

    // Inside the card the heading colour lies over the row at 35 % alpha;
    // beside it the row shows bare.
    ASSERT_GE(card.x, 0) << "no card button";
    int w = 0, h = 0, comp = 0;
    // The last argument forces three channels whatever the file holds, which is why `pixel` steps
    // by 3.
    unsigned char *rgb = stbi_load("lobby.png", &w, &h, &comp, 3);
    ASSERT_NE(rgb, nullptr) << err;
    const auto pixel = [&](float x, float y) { return rgb + (std::size_t(y) * std::size_t(w) + std::size_t(x)) * 3; };
    // Both samples lie on the same line, 11 pixels apart, so they share the row's background and
    // differ only by the card.
    const unsigned char *inside = pixel(card.x + 13, card.y + 12);
    const unsigned char *beside = pixel(card.x + 24, card.y + 12);
    const LauncherTheme theme = launcher_theme_by_name("psx");
    const float alpha = 0.35f * theme.accent_alt[3];
    for (int c = 0; c < 3; ++c) {
        // Ordinary alpha blending in 0 to 255 units. A bare value of 20 under a full channel of
        // 1.0 at alpha 0.35 gives 20 * 0.65 + 255 * 0.35 = 102.25.
        const float lit = float(beside[c]) * (1 - alpha) + theme.accent_alt[c] * 255.0f * alpha;
        EXPECT_NEAR(float(inside[c]), lit, 4.0f) << "channel " << c;
    }
    // The blend check alone would pass an unlit card if the heading colour were close to the
    // row's. Four steps on each of three channels make 12, so the total difference has to exceed
    // that.
    EXPECT_GT(std::abs(int(inside[0]) - int(beside[0])) + std::abs(int(inside[1]) - int(beside[1])) +
                  std::abs(int(inside[2]) - int(beside[2])),
              12)
        << "the card is not lit";
    stbi_image_free(rgb);
}

}  // namespace
