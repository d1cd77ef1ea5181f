// Shared set-up for the OpenGL benchmarks: one hidden window with a core
// context, and a guard that silences the renderer's lines around a run.
#pragma once

#include <SDL3/SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

inline SDL_Window *bench_gl_window() {
    static SDL_Window *w = nullptr;
    if (w) return w;
    if (!SDL_Init(SDL_INIT_VIDEO)) return nullptr;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
    w = SDL_CreateWindow("vexilcast gl bench", 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    return w;
}

// The renderer's lines would drown the figures.
struct QuietStdout {
    QuietStdout() {
        std::fflush(stdout);
        saved = ::dup(1);
        const int null_fd = ::open("/dev/null", O_WRONLY);
        ::dup2(null_fd, 1);
        ::close(null_fd);
    }
    ~QuietStdout() {
        std::fflush(stdout);
        ::dup2(saved, 1);
        ::close(saved);
    }
    QuietStdout(const QuietStdout &) = delete;
    QuietStdout &operator=(const QuietStdout &) = delete;
    int saved;
};
