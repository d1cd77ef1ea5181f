// Small helpers the launcher's view files share.
#pragma once

#include <cstddef>
#include <cstring>

#include "imgui.h"
#include "launcher_model.h"

namespace launcher_view {

inline const char *T(const char *text) { return launcher_i18n_text(text); }

inline ImVec4 vec(const float *c, float alpha_scale = 1.0f) { return ImVec4(c[0], c[1], c[2], c[3] * alpha_scale); }

inline void colored(const float *c, const char *text) { ImGui::TextColored(vec(c), "%s", text); }
// Vertical space of h pixels.
inline void gap(float h) { ImGui::Dummy(ImVec2(0, h)); }

// Copies as much of the text as fits, always terminated; a null text is empty.
template <std::size_t N>
void put(char (&out)[N], const char *text) {
    const char *from = text ? text : "";
    std::size_t n = std::strlen(from);
    if (n >= N) n = N - 1;
    std::memmove(out, from, n);
    out[n] = '\0';
}

}  // namespace launcher_view
