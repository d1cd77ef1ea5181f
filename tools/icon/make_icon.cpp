// Draws the product's window icon and writes it as a PNG: a disc behind a
// waving flag on a rounded dark tile, each pixel averaged over 8 x 8 samples.
// Usage: vx_make_icon OUT.png [SIZE]
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

struct Rgba {
    double r, g, b, a;
};

Rgba mix(const Rgba &a, const Rgba &b, double t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}

// Over `under`, the shape's colour at (x, y), both in 0..1 of the tile.
Rgba over(const Rgba &top, const Rgba &under) {
    const double a = top.a + under.a * (1.0 - top.a);
    if (a <= 0) return {0, 0, 0, 0};
    const auto channel = [&](double t, double u) { return (t * top.a + u * under.a * (1.0 - top.a)) / a; };
    return {channel(top.r, under.r), channel(top.g, under.g), channel(top.b, under.b), a};
}

bool in_rounded_tile(double x, double y) {
    const double radius = 0.18;
    const double cx = std::clamp(x, radius, 1.0 - radius);
    const double cy = std::clamp(y, radius, 1.0 - radius);
    return x >= 0 && x <= 1 && y >= 0 && y <= 1 && std::hypot(x - cx, y - cy) <= radius;
}

// The flag's cloth: from the pole to the right, waving downward as it goes.
double wave(double x) { return 0.035 * std::sin((x - 0.27) * 11.0); }

Rgba sample(double x, double y) {
    Rgba colour{0, 0, 0, 0};
    if (!in_rounded_tile(x, y)) return colour;
    colour = mix({0.11, 0.17, 0.30, 1}, {0.05, 0.08, 0.16, 1}, y);

    // The disc: a silver face with a coloured sheen, its rim and hole.
    const double dx = x - 0.56, dy = y - 0.60;
    const double d = std::hypot(dx, dy);
    if (d <= 0.33 && d >= 0.055) {
        const double angle = std::atan2(dy, dx);
        const double sheen = 0.5 + 0.5 * std::sin(angle * 2.0 + 0.6);
        Rgba face = mix({0.70, 0.74, 0.80, 1}, {0.93, 0.95, 0.98, 1}, sheen);
        face = mix(face, {0.45 + 0.3 * std::sin(angle * 3), 0.55, 0.85 - 0.3 * std::sin(angle * 3), 1}, 0.25);
        if (d > 0.31 || d < 0.09) face = {0.55, 0.58, 0.64, 1};
        colour = over(face, colour);
    }

    // The pole and its cap.
    if (x >= 0.24 && x <= 0.285 && y >= 0.16 && y <= 0.88) colour = over({0.86, 0.82, 0.74, 1}, colour);
    if (std::hypot(x - 0.2625, y - 0.145) <= 0.04) colour = over({0.98, 0.80, 0.30, 1}, colour);

    // The flag: orange with a white band, from the pole out to 0.84.
    if (x > 0.285 && x <= 0.84) {
        const double top = 0.19 + wave(x);
        const double bottom = 0.47 + wave(x);
        if (y >= top && y <= bottom) {
            const double t = (y - top) / (bottom - top);
            const double shade = 0.85 + 0.15 * std::cos((x - 0.27) * 11.0);
            Rgba cloth = t > 0.40 && t < 0.60 ? Rgba{0.97, 0.96, 0.92, 1} : Rgba{0.95, 0.42, 0.13, 1};
            cloth.r *= shade, cloth.g *= shade, cloth.b *= shade;
            colour = over(cloth, colour);
        }
    }
    return colour;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUT.png [SIZE]\n", argv[0]);
        return 2;
    }
    const int size = argc > 2 ? std::atoi(argv[2]) : 128;
    if (size < 16 || size > 1024) {
        std::fprintf(stderr, "%s: size %d is outside 16..1024\n", argv[0], size);
        return 2;
    }
    constexpr int kSamples = 8;
    std::vector<unsigned char> pixels(size_t(size) * size_t(size) * 4);
    for (int py = 0; py < size; ++py)
        for (int px = 0; px < size; ++px) {
            double r = 0, g = 0, b = 0, a = 0;
            for (int sy = 0; sy < kSamples; ++sy)
                for (int sx = 0; sx < kSamples; ++sx) {
                    const Rgba c = sample((px + (sx + 0.5) / kSamples) / size, (py + (sy + 0.5) / kSamples) / size);
                    r += c.r * c.a, g += c.g * c.a, b += c.b * c.a, a += c.a;
                }
            unsigned char *out = &pixels[(size_t(py) * size_t(size) + size_t(px)) * 4];
            const auto byte = [](double v) {
                return static_cast<unsigned char>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
            };
            out[0] = a > 0 ? byte(r / a) : 0;
            out[1] = a > 0 ? byte(g / a) : 0;
            out[2] = a > 0 ? byte(b / a) : 0;
            out[3] = byte(a / (kSamples * kSamples));
        }
    if (!stbi_write_png(argv[1], size, size, 4, pixels.data(), size * 4)) {
        std::fprintf(stderr, "%s: cannot write the icon\n", argv[1]);
        return 1;
    }
    return 0;
}
