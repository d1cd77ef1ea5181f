/*
 * Finds a picture for an SDL window's icon, decodes it and hands it to SDL. The search starts from
 * the executable's folder and its outcome is kept in file-level state, so the disk is searched
 * once until that state is reset. Decoding is a separate step that takes a path and reports
 * failures as text, which the icon path drops.
 */
#include "window_icon.h"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#include <stb_image.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "bounded_file.h"
#include "config_paths.h"
#include "runtime_paths.h"

namespace fs = std::filesystem;

namespace {

std::string s_window_icon_path;
bool s_icon_resolved = false;

// A result of "." is taken as no answer, so SDL's base path is tried before falling back to the
// working directory.
fs::path icon_folder(const char *argv0) {
    fs::path folder = exe_dir_from_argv(argv0);
    if (folder != ".") return folder;
    if (const char *base = SDL_GetBasePath(); base && *base) return fs::path(base);
    return ".";
}

// An icon or a bezel is a picture file of modest size; anything larger, or
// anything but a regular file, is refused without blocking on it.
constexpr std::size_t IMAGE_FILE_MAX = std::size_t(64) << 20;

}  // namespace

std::string psx_window_icon_find(const std::string &folder_text) {
    const fs::path folder = VexilCastV4::path_from_utf8(folder_text);
    const fs::path candidates[] = {folder / "assets" / HOST_WINDOW_ICON_FILE, folder / HOST_WINDOW_ICON_FILE,
                                   folder / ".." / "assets" / HOST_WINDOW_ICON_FILE};
    for (const fs::path &candidate : candidates) {
        // With an error code, a candidate that can't be examined counts as absent instead of
        // throwing.
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec)) return VexilCastV4::path_to_utf8(candidate);
    }
    return {};
}

const char *psx_window_icon_path(const char *argv0) {
    // A separate flag, because an empty path is also a valid outcome: a failed search is not
    // repeated, and later calls ignore argv0.
    if (!s_icon_resolved) {
        s_window_icon_path = psx_window_icon_find(VexilCastV4::path_to_utf8(icon_folder(argv0)));
        s_icon_resolved = true;
    }
    return s_window_icon_path.c_str();
}

void psx_window_icon_reset_for_test() {
    s_window_icon_path.clear();
    s_icon_resolved = false;
}

bool psx_image_load_rgba(const std::string &path, std::vector<unsigned char> &rgba, int &width, int &height,
                         std::string &error) {
    std::string bytes;
    switch (psx::read_bounded_file(VexilCastV4::path_from_utf8(path), IMAGE_FILE_MAX, bytes, &error)) {
        case psx::FileRead::ok: break;
        case psx::FileRead::missing: error = "does not exist"; return false;
        case psx::FileRead::refused: return false;
    }
    if (bytes.empty()) {
        error = "is empty";
        return false;
    }
    int channels = 0;
    // The final 4 forces four channels whatever the file holds, so channels is not used
    // afterwards.
    stbi_uc *pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc *>(bytes.data()),
                                            static_cast<int>(bytes.size()), &width, &height, &channels, 4);
    if (!pixels || width <= 0 || height <= 0) {
        error = std::string("not a PNG or JPEG image (") + (stbi_failure_reason() ? stbi_failure_reason() : "?") + ")";
        if (pixels) stbi_image_free(pixels);
        return false;
    }
    // Widened before multiplying so the product isn't computed in int; 256 by 256 gives 262144
    // bytes.
    rgba.assign(pixels, pixels + static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    stbi_image_free(pixels);
    return true;
}

void psx_apply_window_icon(SDL_Window *window, const char *argv0) {
    if (!window) return;
    const char *path = psx_window_icon_path(argv0);
    if (!*path) return;
    std::vector<unsigned char> rgba;
    int width = 0;
    int height = 0;
    std::string error;
    if (!psx_image_load_rgba(path, rgba, width, height, error)) return;
    // The surface borrows rgba's memory, so the vector must outlive it. ABGR8888 names a packed
    // value, which on a little-endian machine lies in memory as R, G, B, A.
    if (SDL_Surface *surface = SDL_CreateSurfaceFrom(width, height, SDL_PIXELFORMAT_ABGR8888, rgba.data(), width * 4)) {
        SDL_SetWindowIcon(window, surface);
        SDL_DestroySurface(surface);
    }
}
