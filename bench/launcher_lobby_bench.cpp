// CPU time of one frame (new frame to render) of the lobby room with 8
// players, 4 spectators and 200 chat lines. No window: ImGui alone.
#include <cstdio>
#include <cstring>
#include <memory>

#include "imgui.h"
#include "imgui_headless.h"
#include "launcher_model.h"
#include "launcher_theme.h"
#include "launcher_views2.h"

namespace {

// Measures how long draw_lobby takes on a full room, using a fake netplay host made of small
// callbacks that compute their answers from the index alone. main puts those callbacks in a table,
// hangs it on a LauncherModel, and frame_ms draws that model repeatedly in a headless ImGui
// context. The three constants size the callbacks' answers and the printed line alike.
constexpr int kPlayers = 8, kSpectators = 4, kChat = 200;

int32_t yes(void *) { return 1; }
int32_t room_size(void *) { return kPlayers; }
int32_t spectator_count(void *) { return kSpectators; }
// Equals kPlayers, so spectators take slots 8 to 11, the same slots member_get gives them; change
// the two together.
int32_t spectator_base(void *, int32_t) { return 8; }
int32_t member_count(void *) { return kPlayers + kSpectators; }
// Varies the rows by index: member 0 is host and local, members 0, 3, 6 and 9 are not ready, and
// latency climbs by 20 ms to 220. Index 8 is the first spectator.
int32_t member_get(void *, int32_t i, LodrenLauncherCNetplayMember *m) {
    m->slot = i;
    m->is_spectator = i >= kPlayers;
    std::snprintf(m->name, sizeof m->name, "Player %d", i + 1);
    std::snprintf(m->country, sizeof m->country, "%s", i % 2 ? "FR" : "JP");
    m->is_host = i == 0;
    m->is_local = i == 0;
    m->ready = i % 3 != 0;
    m->latency_ms = 20 * i;
    m->bios_known = 1;
    m->has_scph_dump = 1;
    return 1;
}
int32_t move_member(void *, int32_t, int32_t) { return 0; }
void kick(void *, int32_t) {}
int32_t chat_send(void *, const char *) { return 0; }
int32_t chat_count(void *) { return kChat; }
int32_t chat_get(void *, int32_t i, LodrenLauncherCNetplayChatLine *line) {
    std::memset(line, 0, sizeof *line);
    std::snprintf(line->author, sizeof line->author, "Player %d", i % kPlayers + 1);
    std::snprintf(line->text, sizeof line->text, "Chat line %d about the next race :)", i);
    line->sequence = i + 1;
    return 1;
}

double frame_ms(LauncherModel *model, const LauncherTheme &theme, int frames) {
    return imgui_headless_frame_ms("lobby", ImVec2(1280, 720), [&] { draw_lobby(model, theme); }, frames);
}

}  // namespace

int main() {
    LauncherTheme theme = launcher_theme_by_name("psx");
    // The global keeps a pointer to this local, so theme must stay alive until the last frame is
    // drawn.
    g_th = &theme;
    imgui_headless_context(1280, 720, &theme);
    // Zeroed first, so callbacks not assigned below stay null.
    LodrenLauncherCNetplayCallbacks np{};
    np.in_lobby = yes;
    np.is_host = yes;
    np.room_capacity = room_size;
    np.spectators_enabled = yes;
    np.spectator_capacity = spectator_count;
    np.spectator_base_slot = spectator_base;
    np.member_count = member_count;
    np.member_get = member_get;
    np.move_member = move_member;
    np.kick_member = kick;
    np.chat_send = chat_send;
    np.chat_count = chat_count;
    np.chat_get = chat_get;
    auto model = std::make_unique<LauncherModel>();
    launcher_model_init(model.get(), nullptr, nullptr, nullptr);
    model->netplay_available = 1;
    // The model holds only the address, so np must outlive all drawing.
    model->netplay_callbacks = &np;
    model->view = 7;
    // The host's copy is chosen: no Game ROM needed dialog over the room.
    model->media_selected = 1;
    std::snprintf(model->media_path, sizeof model->media_path, "%s", "/games/game.cue");
    std::snprintf(model->media_size_text, sizeof model->media_size_text, "%s", "650 MB");
    std::printf("lobby room, %d players, %d spectators, %d chat lines: %.3f ms/frame (target under 1 ms)\n", kPlayers,
                kSpectators, kChat, frame_ms(model.get(), theme, 300));
    ImGui::DestroyContext();
    return 0;
}
