// Writes the synthetic bracket of the README's sample run: three JPEG
// exposures (1/200, 1/50 and 2/25 s at f/8, ISO 100) of one made-up interior
// that spans about fourteen stops: a dim room with a textured wooden floor,
// coloured furniture and a lamp, and a bright window onto a blue sky, a sunlit
// wall and a tree. Each file carries EXIF exposure data, so the program reads
// the exposure values rather than estimating them. The files are written by
// the program's own JPEG writer.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "imageio/imageio.h"

namespace {

struct Rgb {
    double r, g, b;
};

Rgb operator*(Rgb c, double k) { return {c.r * k, c.g * k, c.b * k}; }
Rgb operator+(Rgb a, Rgb b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }

// A smooth deterministic texture in [-1, 1]: sums of sines at a few
// incommensurate frequencies (no random numbers, so every build writes the
// same files).
double texture(double u, double v, double scale) {
    const double x = u * scale, y = v * scale;
    return (std::sin(x * 1.7 + std::sin(y * 0.9)) + std::sin(y * 2.3 + 0.7 * std::sin(x * 1.3)) +
            0.5 * std::sin((x + y) * 5.1)) /
           2.5;
}

bool inside(double u, double v, double u0, double v0, double u1, double v1) {
    return u >= u0 && u < u1 && v >= v0 && v < v1;
}

// Linear scene radiance at (u, v) in [0, 1)^2; 1.0 is the middle exposure's
// white point.
Rgb radiance(double u, double v) {
    // The window, on the right half of the back wall.
    if (inside(u, v, 0.52, 0.12, 0.92, 0.58)) {
        const bool mullion = std::fabs(u - 0.72) < 0.006 || std::fabs(v - 0.35) < 0.006;
        if (mullion) return Rgb{0.05, 0.045, 0.04};
        Rgb sky = Rgb{0.5, 0.9, 2.2} * (1.0 + 0.8 * (0.58 - v));
        // Clouds.
        const double cloud = texture(u, v, 18.0);
        if (cloud > 0.35) sky = sky + Rgb{1.6, 1.6, 1.6} * ((cloud - 0.35) * 2.0);
        // A sunlit wall across the street and a tree in front of it.
        if (v > 0.42) sky = Rgb{3.0, 2.4, 1.7} * (1.0 + 0.15 * texture(u, v, 60.0));
        const double du = u - 0.63, dv = v - 0.38;
        if (du * du / 0.004 + dv * dv / 0.012 < 1.0) sky = Rgb{0.35, 0.7, 0.2} * (1.0 + 0.5 * texture(u, v, 90.0));
        if (std::fabs(u - 0.63) < 0.008 && v > 0.45) sky = Rgb{0.25, 0.16, 0.08};
        return sky;
    }
    // Light falling from the window onto the floor.
    const bool floor = v > 0.7;
    Rgb c;
    if (floor) {
        // Wooden boards: stripes with grain.
        const double board = std::fmod(u * 14.0 + 0.3 * std::floor(v * 9.0), 1.0);
        const double grain = 0.15 * texture(u * 3.0, v, 120.0);
        c = Rgb{0.11, 0.06, 0.03} * (1.0 + grain + (board < 0.04 ? -0.5 : 0.0));
        if (inside(u, v, 0.45, 0.72, 0.98, 0.95)) c = c * 6.0;  // the patch of daylight
    } else {
        // Back wall: a faint warm paint with a gradient away from the window.
        c = Rgb{0.05, 0.045, 0.035} * (1.0 + 1.5 * std::max(0.0, 1.0 - std::fabs(u - 0.72) * 2.0));
        c = c * (1.0 + 0.05 * texture(u, v, 40.0));
    }
    // A red sofa, a blue vase and a green plant in the dark part of the room.
    if (inside(u, v, 0.06, 0.55, 0.42, 0.82)) c = Rgb{0.09, 0.012, 0.01} * (1.0 + 0.2 * texture(u, v, 70.0));
    const double vx = u - 0.46, vy = v - 0.62;
    if (vx * vx / 0.0006 + vy * vy / 0.004 < 1.0) c = Rgb{0.01, 0.025, 0.12};
    const double px = u - 0.1, py = v - 0.38;
    if (px * px / 0.004 + py * py / 0.01 < 1.0) c = Rgb{0.015, 0.07, 0.012} * (1.0 + 0.6 * texture(u, v, 150.0));
    // A lamp with a bright shade and its glow on the wall.
    const double lx = u - 0.28, ly = v - 0.3;
    const double glow = std::exp(-(lx * lx + ly * ly) / 0.01);
    c = c + Rgb{0.6, 0.45, 0.25} * glow;
    if (inside(u, v, 0.25, 0.22, 0.31, 0.3)) c = Rgb{12.0, 9.0, 5.5};
    return c;
}

double srgbEncode(double s) {
    s = std::min(1.0, std::max(0.0, s));
    return s <= 0.0031308 ? 12.92 * s : 1.055 * std::pow(s, 1 / 2.4) - 0.055;
}

// One exposure of the scene as 8-bit sRGB rows.
std::vector<unsigned char> exposure(int w, int h, double scale) {
    std::vector<unsigned char> px(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const Rgb c = radiance((x + 0.5) / w, (y + 0.5) / h) * scale;
            unsigned char *p = &px[(static_cast<size_t>(y) * w + x) * 3];
            p[0] = static_cast<unsigned char>(std::lround(255 * srgbEncode(c.r)));
            p[1] = static_cast<unsigned char>(std::lround(255 * srgbEncode(c.g)));
            p[2] = static_cast<unsigned char>(std::lround(255 * srgbEncode(c.b)));
        }
    }
    return px;
}

bool writeShot(const std::string &path, int w, int h, double scale, int timeNum, int timeDen) {
    const std::vector<unsigned char> px = exposure(w, h, scale);
    int meta[METADATA_INTS] = {};
    int gps[GPSBUF_INTS] = {};
    meta[0] = timeNum;  // exposure time, a rational
    meta[1] = timeDen;
    meta[2] = 8;  // f/8
    meta[3] = 1;
    meta[5] = 100;  // ISO
    meta[20] = 1;   // orientation
    auto *bytes = reinterpret_cast<char *>(meta);
    std::strcpy(bytes + METADATA_CAMERA_OFFSET, "Synthetic bracket");
    std::strcpy(bytes + METADATA_DATE_OFFSET, "2026:01:01 12:00:00");
    int saveInfos[SAVEINFOS_INTS] = {};
    saveInfos[save_info::width] = w;
    saveInfos[save_info::height] = h;
    saveInfos[save_info::samples] = 3;
    saveInfos[save_info::bits] = 8;
    saveInfos[save_info::xResolution] = 300;
    saveInfos[save_info::yResolution] = 300;
    saveInfos[save_info::orientation] = 1;
    return BMwritejpg(path.c_str(), 92, saveInfos, w * 3, nullptr, meta, gps, 0, nullptr, 0, nullptr, px.data()) == h;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    const int w = 2400, h = 1600;
    // Exposure times 1/200, 1/50 and 2/25 s: two stops apart.
    struct {
        const char *name;
        int num, den;
        double scale;
    } shots[] = {{"sample_1.jpg", 1, 200, 0.25}, {"sample_2.jpg", 1, 50, 1.0}, {"sample_3.jpg", 2, 25, 4.0}};
    for (const auto &s : shots) {
        const std::string path = dir + "/" + s.name;
        if (!writeShot(path, w, h, s.scale, s.num, s.den)) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        std::printf("%s\n", path.c_str());
    }
    return 0;
}
