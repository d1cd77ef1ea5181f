// The launcher's debug script and its PNG captures.
#include <GL/gl.h>
#include <SDL3/SDL.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "atomic_file.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "launcher_debug.h"
#include "launcher_model.h"
#include "launcher_platform.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

namespace {

constexpr int kMaxCommands = 64;
constexpr int kScriptPad = 42;  // the gamepad instance scripted pad events name

// Whole: a path in it (a shot, a log, a typed text) is never cut.
std::string g_script;
// These point into g_script's own buffer, so that string must not change while the script runs.
const char *g_cmds[kMaxCommands];
int g_cmd_count = 0;
int g_cmd_index = 0;
// Steps still to sit out. launcher_debug_step and launcher_debug_step_pending both count it down,
// so a wait carries over from one to the other.
int g_wait_frames = 0;
bool g_active = false;
std::string s_text;  // the pushed event points into it
std::string g_log_path;  // the next frame's text goes there
// True only between launcher_debug_log_begin and launcher_debug_log_end, so the end does nothing
// without a matching begin.
bool g_logging = false;

// On a match arg points just past the prefix inside the command, without a copy: "wait:30" leaves
// "30". On a mismatch arg is not touched.
bool starts(const char *command, const char *prefix, const char **arg) {
    const std::size_t n = std::strlen(prefix);
    if (std::strncmp(command, prefix, n) != 0) return false;
    *arg = command + n;
    return true;
}

// Text without a leading number gives 0, and anything after the digits is ignored, so "12x" is 12.
int number(const char *text) { return int(std::strtol(text, nullptr, 10)); }

struct View {
    const char *name;
    int view;
};

const View kViews[] = {{"dashboard", 0}, {"settings", 1}, {"controller", 2}, {"netplay", 3},     {"mods", 4},
                       {"assist_tools", 5}, {"credits", 6}, {"lobby", 7},     {"netplay_mode", 8}};

SDL_WindowID window_id(LauncherPlatform *platform) {
    return platform && platform->window ? SDL_GetWindowID(platform->window) : 0;
}

// Commands that may run before there is a model. run_next dereferences the model freely for the
// rest, so a new command that uses it must stay off this list. An unknown command is not listed
// either, and is reported only once a model exists.
bool needs_no_model(const char *command) {
    const char *arg = nullptr;
    return starts(command, "size:", &arg) || starts(command, "click:", &arg) || starts(command, "key:", &arg) ||
           starts(command, "text:", &arg) || starts(command, "wait:", &arg) || starts(command, "shot:", &arg) ||
           starts(command, "log:", &arg) || starts(command, "wait-file:", &arg) || std::strcmp(command, "quit") == 0;
}

void push_pad_button(int button, bool down) {
    SDL_Event event{};
    event.type = down ? SDL_EVENT_GAMEPAD_BUTTON_DOWN : SDL_EVENT_GAMEPAD_BUTTON_UP;
    event.gbutton.which = kScriptPad;
    event.gbutton.button = Uint8(button);
    event.gbutton.down = down;
    SDL_PushEvent(&event);
}

void click(LauncherPlatform *platform, float x, float y) {
    const SDL_WindowID id = window_id(platform);
    // Moves the real pointer as well, so that it agrees with the position in the events pushed
    // next.
    if (platform && platform->window) SDL_WarpMouseInWindow(platform->window, x, y);
    SDL_Event event{};
    // The motion goes ahead of the button events, so the interface has the pointer over its target
    // when the press arrives.
    event.type = SDL_EVENT_MOUSE_MOTION;
    event.motion.windowID = id;
    event.motion.x = x;
    event.motion.y = y;
    SDL_PushEvent(&event);
    for (const bool down : {true, false}) {
        event = SDL_Event{};
        event.type = down ? SDL_EVENT_MOUSE_BUTTON_DOWN : SDL_EVENT_MOUSE_BUTTON_UP;
        event.button.windowID = id;
        event.button.button = SDL_BUTTON_LEFT;
        event.button.down = down;
        event.button.clicks = 1;
        event.button.x = x;
        event.button.y = y;
        SDL_PushEvent(&event);
    }
}

void key(LauncherPlatform *platform, const char *name) {
    const SDL_Keycode keycode = std::strcmp(name, "escape") == 0 ? SDLK_ESCAPE : SDL_GetKeyFromName(name);
    // An unknown name is reported and the script carries on with the next command.
    if (keycode == SDLK_UNKNOWN) {
        std::fprintf(stderr, "[dbg] unknown key: %s\n", name);
        return;
    }
    const SDL_Scancode scancode = SDL_GetScancodeFromKey(keycode, nullptr);
    for (const bool down : {true, false}) {
        SDL_Event event{};
        event.type = down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
        event.key.windowID = window_id(platform);
        event.key.key = keycode;
        event.key.scancode = scancode;
        event.key.down = down;
        SDL_PushEvent(&event);
    }
}

void text(LauncherPlatform *platform, const char *value) {
    // SDL copies the event but not the text behind its pointer, so the string has to outlive this
    // call. One command runs per step, so a later text: replaces it in another step at the
    // earliest.
    s_text = value;
    SDL_Event event{};
    event.type = SDL_EVENT_TEXT_INPUT;
    event.text.windowID = window_id(platform);
    event.text.text = s_text.c_str();
    SDL_PushEvent(&event);
}

void shot(LauncherPlatform *platform, const char *path) {
    if (!platform || platform->pixel_width <= 0 || platform->pixel_height <= 0) return;
    if (!launcher_debug_shot_path_allowed(path)) {
        std::fprintf(stderr, "[dbg] shot FAILED -> %s\n", path);
        return;
    }
    // The size is in framebuffer pixels, which is what glReadPixels counts in; the window's own
    // units can differ on a scaled display.
    launcher_capture_png(path, platform->pixel_width, platform->pixel_height);
}

void import_resource(LauncherModel *model, const char *arg) {
    // Splits at the first colon, so the path after it may hold further colons: "music:a:b" gives
    // the resource "music" and the path "a:b".
    const char *colon = std::strchr(arg, ':');
    if (!colon) return;
    char resource[96];
    // At most 95 characters are taken, leaving room for the terminator in the 96-byte buffer.
    std::snprintf(resource, sizeof resource, "%.*s", int(colon - arg < 95 ? colon - arg : 95), arg);
    const LodrenLauncherCModProvider *mods = model->mod_provider;
    if (!mods || !mods->feature_get) return;
    LodrenLauncherCModFeature feature{};
    // The import goes to the feature selected in the model, so a script has to run mod-select:
    // first. Without a provider or a matching feature nothing happens.
    if (!mods->feature_get(mods->user_data, model->selected_mod_feature, &feature)) return;
    launcher_model_import_mod_resource(model, feature.package_id, feature.id, resource, colon + 1);
}

// Runs the next command; true when the script is over.
bool run_next(LauncherPlatform *platform, LauncherModel *model) {
    // Running out of commands ends the script just as quit does.
    if (g_cmd_index >= g_cmd_count) return true;
    const char *command = g_cmds[g_cmd_index];
    // The index is not advanced, so the same command is tried again at the next step until a model
    // is there.
    if (!model && !needs_no_model(command)) return false;
    const char *arg = nullptr;
    if (std::strcmp(command, "wait-ready") == 0) {
        // The command is used up only once no job is running; until then each step comes back to
        // it.
        if (!model->job_running) ++g_cmd_index;
        return false;
    }
    if (starts(command, "wait-file:", &arg)) {
        struct stat info {};
        // A refused path is skipped rather than waited for, otherwise the script would stay on
        // this command for good.
        if (!launcher_debug_shot_path_allowed(arg)) {
            std::fprintf(stderr, "[dbg] wait-file refused: %s\n", arg);
            ++g_cmd_index;
        } else if (::stat(arg, &info) == 0) {
            ++g_cmd_index;
        }
        return false;
    }
    // From here on a command is used up whatever its outcome, so bad arguments cannot stall the
    // script.
    ++g_cmd_index;
    if (starts(command, "view:", &arg)) {
        for (const View &view : kViews)
            if (std::strcmp(arg, view.name) == 0) launcher_model_set_view(model, view.view);
    } else if (starts(command, "mod-select:", &arg)) {
        model->selected_mod_feature = number(arg);
    } else if (starts(command, "resource-import:", &arg)) {
        import_resource(model, arg);
    } else if (starts(command, "player:", &arg)) {
        const int player = number(arg);
        // Out-of-range players are pulled to the nearest end: 9 becomes 7 and -1 becomes 0.
        model->config_player = player < 0 ? 0 : player > 7 ? 7 : player;
    } else if (starts(command, "capbtn:", &arg)) {
        launcher_model_begin_capture(model, number(arg));
    } else if (starts(command, "cappad:", &arg)) {
        launcher_model_begin_pad_capture(model, number(arg));
    } else if (starts(command, "caphk:", &arg)) {
        launcher_model_begin_hk_capture(model, number(arg));
    } else if (starts(command, "padbutton:", &arg)) {
        const int button = number(arg);
        // Checked before push_pad_button narrows the number to eight bits, where 256 would turn
        // into button 0.
        if (button >= 0 && button <= 31) {
            push_pad_button(button, true);
            push_pad_button(button, false);
        }
    } else if (starts(command, "padaxis:", &arg)) {
        int axis = 0, value = 0;
        // Both numbers must parse and fit their fields, because the value is stored as a signed
        // 16-bit number.
        if (std::sscanf(arg, "%d,%d", &axis, &value) == 2 && axis >= 0 && axis <= 5 && value >= -32768 &&
            value <= 32767) {
            SDL_Event event{};
            event.type = SDL_EVENT_GAMEPAD_AXIS_MOTION;
            event.gaxis.which = kScriptPad;
            event.gaxis.axis = Uint8(axis);
            event.gaxis.value = Sint16(value);
            SDL_PushEvent(&event);
        }
    } else if (starts(command, "size:", &arg)) {
        int w = 0, h = 0;
        if (std::sscanf(arg, "%dx%d", &w, &h) == 2 && w > 0 && h > 0 && platform && platform->window) {
            SDL_SetWindowSize(platform->window, w, h);
            // SDL may apply a resize later. Waiting for it and then refreshing the metrics lets a
            // following shot: use the new pixel size.
            SDL_SyncWindow(platform->window);
            launcher_platform_refresh_metrics(platform);
        }
    } else if (starts(command, "click:", &arg)) {
        float x = 0, y = 0;
        if (std::sscanf(arg, "%f,%f", &x, &y) == 2) click(platform, x, y);
    } else if (starts(command, "key:", &arg)) {
        key(platform, arg);
    } else if (starts(command, "text:", &arg)) {
        text(platform, arg);
    } else if (starts(command, "wait:", &arg)) {
        // After "wait:3" the next three steps only count down and the fourth runs the next
        // command. Zero or a negative number does not wait.
        g_wait_frames = number(arg);
    } else if (starts(command, "shot:", &arg)) {
        shot(platform, arg);
    } else if (starts(command, "log:", &arg)) {
        // Only notes the path. The text is collected between the next log_begin and log_end pair,
        // so it shows the interface as drawn after this command.
        if (launcher_debug_shot_path_allowed(arg)) g_log_path = arg;
        else std::fprintf(stderr, "[dbg] log FAILED -> %s\n", arg);
    } else if (std::strcmp(command, "quit") == 0) {
        return true;
    } else {
        std::fprintf(stderr, "[dbg] unknown command: %s\n", command);
    }
    return false;
}

}  // namespace

void launcher_debug_init() {
    // Resets the script's state first, so that a run without a script leaves the debug steps
    // inactive.
    g_cmd_count = g_cmd_index = g_wait_frames = 0;
    g_active = false;
    g_log_path.clear();
    g_logging = false;
    const char *script = SDL_getenv("LNG_SCRIPT");
    if (!script || !*script) return;
    // A copy, because the split below writes terminators into the text.
    g_script = script;
    int dropped = 0;
    // Cuts the copy in place at each semicolon. " view:mods; ;shot:a.png" yields "view:mods" and
    // "shot:a.png": leading blanks are skipped and blank pieces are not counted. Blanks at the end
    // of a command stay part of it.
    for (char *at = g_script.data(); *at;) {
        char *end = std::strchr(at, ';');
        if (end) *end = '\0';
        while (*at == ' ' || *at == '\t') ++at;
        if (*at && g_cmd_count < kMaxCommands) g_cmds[g_cmd_count++] = at;
        else if (*at) ++dropped;
        if (!end) break;
        at = end + 1;
    }
    if (dropped) std::fprintf(stderr, "[dbg] script: %d commands past the first %d ignored\n", dropped, kMaxCommands);
    if (g_cmd_count == 0) return;
    g_active = true;
    std::fprintf(stderr, "[dbg] script: %d commands\n", g_cmd_count);
}

int launcher_debug_active() { return g_active ? 1 : 0; }

void launcher_debug_log_begin() {
    if (g_log_path.empty() || g_logging) return;
    ImGui::LogToBuffer();
    g_logging = true;
}

void launcher_debug_log_end() {
    if (!g_logging) return;
    // Copied before LogFinish, which empties ImGui's log buffer.
    const std::string text = ImGui::GetCurrentContext()->LogBuffer.c_str();
    ImGui::LogFinish();
    g_logging = false;
    std::string error;
    if (psx::write_debug_output(".", g_log_path, text.data(), text.size(), &error))
        std::fprintf(stderr, "[dbg] log -> %s\n", g_log_path.c_str());
    else std::fprintf(stderr, "[dbg] log FAILED -> %s: %s\n", g_log_path.c_str(), error.c_str());
    // Cleared after a failed write too, so one log: command covers one frame and is not retried.
    g_log_path.clear();
}

// Runs at most one command per call, which lets the interface react between commands. It stops
// once an exit has been requested, and the script's end requests one itself.
void launcher_debug_step(LauncherPlatform *platform, LauncherModel *model) {
    if (!g_active || !model || model->exit_request) return;
    if (g_wait_frames > 0) {
        --g_wait_frames;
        return;
    }
    if (run_next(platform, model)) model->exit_request = 2;
}

// The counterpart for the time before a model exists. With no model to carry an exit request, the
// script's end is returned as 1. The position in the script is shared, so launcher_debug_step
// continues where this left off.
int launcher_debug_step_pending(LauncherPlatform *platform) {
    if (!g_active) return 0;
    if (g_wait_frames > 0) {
        --g_wait_frames;
        return 0;
    }
    return run_next(platform, nullptr) ? 1 : 0;
}

// Accepts relative paths only, with no ".." part and no symbolic link along the way. Parts that do
// not exist yet pass, since lstat fails on them.
bool launcher_debug_shot_path_allowed(const char *path) {
    if (!path || !*path || path[0] == '/' || path[0] == '\\') return false;
    std::string prefix;
    for (const char *at = path;;) {
        const char *end = at + std::strcspn(at, "/\\");
        const std::string part(at, end);
        if (part == "..") return false;
        if (!part.empty()) {
            // Grows the path one part at a time so that each directory is checked as well as the
            // file: "shots/a//b.png" tests "shots", "shots/a" and "shots/a/b.png". Empty parts
            // from doubled separators are dropped.
            prefix += prefix.empty() ? part : "/" + part;
            struct stat info {};
            if (::lstat(prefix.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) return false;
        }
        if (!*end) break;
        at = end + 1;
    }
    return !prefix.empty();
}

// Reads the framebuffer bound at the time of the call, so the GL context must be current and the
// frame already drawn. Returns 1 once the file is written and 0 on any failure.
int launcher_capture_png(const char *path, int width, int height) {
    if (!path || width <= 0 || height <= 0) return 0;
    const auto failed = [path] {
        std::fprintf(stderr, "[dbg] shot FAILED -> %s\n", path);
        return 0;
    };
    // The factors are widened before multiplying, so a large picture does not overflow int.
    std::vector<unsigned char> rgba(std::size_t(width) * std::size_t(height) * 4);
    // Rules out padding at the end of rows whatever was set before; the arithmetic below counts on
    // exactly width * 4 bytes per row.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    // OpenGL's rows run bottom-up; the PNG's first row is the top.
    std::vector<unsigned char> rgb(std::size_t(width) * std::size_t(height) * 3);
    for (int y = 0; y < height; ++y) {
        // With a height of 3, output row 0 takes source row 2 and output row 2 takes source row 0.
        const unsigned char *src = rgba.data() + std::size_t(height - 1 - y) * std::size_t(width) * 4;
        unsigned char *dst = rgb.data() + std::size_t(y) * std::size_t(width) * 3;
        // Copies three of every four bytes, dropping alpha, so the picture is opaque whatever the
        // framebuffer held there.
        for (int x = 0; x < width; ++x) std::memcpy(dst + x * 3, src + x * 4, 3);
    }
    std::string png;
    // The encoder may deliver the PNG in pieces. They are gathered in memory, so a failed encoding
    // leaves no partial file behind.
    const auto sink = [](void *context, void *data, int size) {
        static_cast<std::string *>(context)->append(static_cast<const char *>(data), std::size_t(size));
    };
    if (!stbi_write_png_to_func(sink, &png, width, height, 3, rgb.data(), width * 3) || png.empty()) return failed();
    // A script's picture is a debug output: it never replaces a file no debug output wrote.
    std::string error;
    if (!psx::write_debug_output(".", path, png.data(), png.size(), &error)) {
        std::fprintf(stderr, "[dbg] shot FAILED -> %s: %s\n", path, error.c_str());
        return 0;
    }
    std::fprintf(stderr, "[dbg] shot -> %s (%dx%d)\n", path, width, height);
    return 1;
}
