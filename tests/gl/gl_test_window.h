// A hidden window on the test display with a core context request of the
// given version, for tests that need a real OpenGL context.
#pragma once

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>

inline SDL_Window *gl_test_window(int major = 3, int minor = 3, int width = 64, int height = 64) {
    if (!SDL_WasInit(SDL_INIT_VIDEO) && !SDL_Init(SDL_INIT_VIDEO)) return nullptr;
    SDL_GL_ResetAttributes();
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, major);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, minor);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
    return SDL_CreateWindow("vexilcast gl test", width, height, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
}

// The host's screenshot writer as these tests stand it in: the taken name is
// the file's whole path; a folder that does not exist fails the write.
inline bool gl_test_shot_write(const char *name, const void *data, std::size_t size) {
    std::FILE *file = std::fopen(name, "wb");
    if (!file) return false;
    const bool written = std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && written;
}
