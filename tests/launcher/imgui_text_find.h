// Finds a text the program drew with Dear ImGui's default font at its own
// size in a picture of its window. The glyphs come from a context of the
// reader's own, baked as the program bakes them (whole pixels, every cell
// fully lit or empty); a text is found where every lit cell has one colour
// and no empty cell of its glyphs' boxes has it, whatever that colour is
// (texts are drawn in several, and blended when disabled). A text found so
// is whole: no pixel of it was cut away or drawn over.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "imgui.h"
#include "picture_text.h"

// A text's cells, from the top-left of its line.
struct ImguiTextCells {
    std::vector<std::pair<int, int>> lit, empty;
    int width = 0, height = 0;
};

class ImguiDefaultFont {
public:
    ImguiDefaultFont() {
        ImGuiContext *caller = ImGui::GetCurrentContext();
        ImGuiContext *own = ImGui::CreateContext();
        ImGui::SetCurrentContext(own);
        ImGuiIO &io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(64, 64);
        io.DeltaTime = 1.0f / 60.0f;
        io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
        ImGui::NewFrame();
        ImFontBaked *baked = ImGui::GetFontBaked();
        for (int c = 32; c < 127; ++c) {
            const ImFontGlyph *g = baked->FindGlyph(ImWchar(c));
            Glyph &glyph = glyphs_[c - 32];
            glyph.advance = int(g->AdvanceX);
            glyph.x0 = int(g->X0);
            glyph.y0 = int(g->Y0);
            glyph.w = int(g->X1 - g->X0);
            glyph.h = int(g->Y1 - g->Y0);
            ImTextureData *texture = io.Fonts->TexData;
            const int u = int(g->U0 * float(texture->Width) + 0.5f), v = int(g->V0 * float(texture->Height) + 0.5f);
            for (int y = 0; y < glyph.h; ++y)
                for (int x = 0; x < glyph.w; ++x) {
                    const auto *p = static_cast<const unsigned char *>(texture->GetPixelsAt(u + x, v + y));
                    glyph.alpha.push_back(texture->BytesPerPixel == 4 ? p[3] : p[0]);
                }
        }
        ImGui::EndFrame();
        ImGui::DestroyContext(own);
        ImGui::SetCurrentContext(caller);
    }

    // The cells of a line of text; a character outside printable ASCII as "?".
    ImguiTextCells cells(const std::string &text) const {
        ImguiTextCells out;
        int pen = 0, top = 1 << 20, bottom = 0;
        for (unsigned char c : text) {
            const Glyph &g = glyph(c);
            top = std::min(top, g.y0), bottom = std::max(bottom, g.y0 + g.h);
        }
        for (unsigned char c : text) {
            const Glyph &g = glyph(c);
            for (int y = 0; y < g.h; ++y)
                for (int x = 0; x < g.w; ++x) {
                    const unsigned char a = g.alpha[std::size_t(y * g.w + x)];
                    const std::pair<int, int> at{pen + g.x0 + x, g.y0 - top + y};
                    if (a == 255)
                        out.lit.push_back(at);
                    else if (a == 0)
                        out.empty.push_back(at);
                }
            pen += g.advance;
        }
        out.width = pen;
        out.height = text.empty() ? 0 : bottom - top;
        return out;
    }

private:
    struct Glyph {
        int advance = 0, x0 = 0, y0 = 0, w = 0, h = 0;
        std::vector<unsigned char> alpha;
    };
    const Glyph &glyph(unsigned char c) const { return glyphs_[c >= 32 && c < 127 ? c - 32 : '?' - 32]; }
    Glyph glyphs_[95];
};

// The top-left corners where the text of `cells` stands whole.
inline std::vector<std::pair<int, int>> imgui_find_text(const TextPicture &picture, const ImguiTextCells &cells,
                                                        int tolerance = 6) {
    std::vector<std::pair<int, int>> found;
    if (cells.lit.empty()) return found;
    const auto [first_x, first_y] = cells.lit.front();
    for (int y = 0; y + cells.height <= picture.height; ++y)
        for (int x = 0; x + cells.width <= picture.width; ++x) {
            const uint32_t colour = picture.at(x + first_x, y + first_y);
            // Lit and empty cells in turn: a plain stretch of picture fails at once.
            bool whole = true;
            for (std::size_t i = 0; whole && (i < cells.lit.size() || i < cells.empty.size()); ++i) {
                if (i < cells.lit.size())
                    whole = vx_rgb_near(picture.at(x + cells.lit[i].first, y + cells.lit[i].second), colour, tolerance);
                if (whole && i < cells.empty.size())
                    whole =
                        !vx_rgb_near(picture.at(x + cells.empty[i].first, y + cells.empty[i].second), colour, tolerance);
            }
            if (whole) found.emplace_back(x, y);
        }
    return found;
}

// The words of `text` (split at spaces) not found whole in the picture.
inline std::vector<std::string> imgui_missing_words(const TextPicture &picture, const ImguiDefaultFont &font,
                                                    const std::string &text, int tolerance = 6) {
    return vx_missing_words(text, [&](const std::string &word) {
        return !imgui_find_text(picture, font.cells(word), tolerance).empty();
    });
}
