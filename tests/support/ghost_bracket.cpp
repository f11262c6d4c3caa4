/*
 * Computes exposure brackets from a radiance model instead of photographs. sceneBracket fills a
 * smooth ramp, lets a callback overwrite the radiance of single pixels per source, and turns the
 * result into bytes with exposeSample. The two public makers differ in that callback and in the
 * object box they record afterwards. The ramp is scaled by exposures[0], so the list must not be
 * empty and its first entry must be the darkest. boxRedness works on a finished picture and does
 * not depend on the makers.
 */
#include "ghost_bracket.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "exposure_bands.h"

namespace vztest {

// The result is truncated, not rounded, after clamping to 0..255. Doubling the exposure multiplies
// the value by 2^(1/2.2), about 1.37: a sample of 70 becomes 95 and one of 120 becomes 164.
unsigned char exposeSample(double radiance, double exposure) {
    const double v = 256.0 * std::pow(radiance * exposure, 1.0 / 2.2);
    return static_cast<unsigned char>(std::min(255.0, std::max(0.0, v)));
}

namespace {

// The scene of both makers, every source through `object`, which may
// replace the radiance of a pixel of source k (lo and hi: the scene's
// darkest and brightest radiance).
GhostBracket sceneBracket(int width, int height, const std::vector<float> &exposures, bool grey,
                          const std::function<void(int k, int x, int y, double lo, double hi, double *rad)> &object) {
    GhostBracket b;
    b.width = width;
    b.height = height;
    b.count = static_cast<int>(exposures.size());
    b.exposures = exposures;
    const size_t n = static_cast<size_t>(width) * height;
    b.pixels.assign(n * 3 * exposures.size(), 0);
    // Radiance giving 8-bit values of 70..120 at the darkest exposure.
    const double lo = std::pow(70.0 / 256.0, 2.2) / exposures[0];
    // Dividing by exposures[0] cancels the factor exposeSample applies to the first source, which
    // puts its values in the intended range whatever the scale of the exposures.
    const double hi = std::pow(120.0 / 256.0, 2.2) / exposures[0];
    for (size_t k = 0; k < exposures.size(); ++k) {
        unsigned char *img = b.pixels.data() + k * n * 3;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // Runs from 0 at the top left to 1 at the bottom right. The max keeps an image one
                // pixel wide or high from dividing by zero.
                const double t = (static_cast<double>(x) / std::max(1, width - 1) +
                                  static_cast<double>(y) / std::max(1, height - 1)) *
                                 0.5;
                const double ramp = lo + (hi - lo) * t;
                // Red rises with t, green falls by the same amount and blue stays at the middle,
                // so the sum of the three is constant.
                double rad[3] = {ramp, lo + (hi - lo) * (1 - t), lo + (hi - lo) * 0.5};
                if (grey) rad[1] = rad[2] = ramp;
                // Comes after the grey step, so an object keeps its own colour in a grey scene
                // too.
                object(static_cast<int>(k), x, y, lo, hi, rad);
                unsigned char *p = img + (static_cast<size_t>(y) * width + x) * 3;
                for (int c = 0; c < 3; ++c) p[c] = exposeSample(rad[c], exposures[k]);
            }
    }
    return b;
}

}  // namespace

GhostBracket makeGhostBracket(int width, int height, const std::vector<float> &exposures, int objectSource, int objX,
                              int objY, int objW, int objH, bool grey) {
    GhostBracket b = sceneBracket(width, height, exposures, grey, [&](int k, int x, int y, double lo, double hi,
                                                                      double *rad) {
        // An objectSource of -1 matches no k and leaves the plain scene. At exposures[0] the
        // factor 0.05 brings red and green to about 17, while blue reads about 120.
        if (k == objectSource && x >= objX && x < objX + objW && y >= objY && y < objY + objH) {
            // a dark blue object the other exposures do not see
            rad[0] = lo * 0.05;
            rad[1] = lo * 0.05;
            rad[2] = hi;
        }
    });
    b.objX = objX;
    b.objY = objY;
    b.objW = objW;
    b.objH = objH;
    b.objectSource = objectSource;
    return b;
}

GhostBracket makeMovedMastBracket(int width, int height, const std::vector<float> &exposures, int reference,
                                  int mastX, int otherX, int mastW) {
    // With height 80 the mast covers rows 10 to 69, which makes objH 60.
    const int y0 = height / 8, y1 = height * 7 / 8;
    GhostBracket b = sceneBracket(width, height, exposures, false, [&](int k, int x, int y, double lo, double hi,
                                                                       double *rad) {
        // Only the column depends on the source; size and colour of the mast are the same in all
        // of them.
        const int at = k == reference ? mastX : otherX;
        if (at >= 0 && x >= at && x < at + mastW && y >= y0 && y < y1) {
            rad[0] = hi;
            rad[1] = lo * 0.1;
            rad[2] = lo * 0.1;
        }
    });
    // The box describes the mast of the reference alone; the place at otherX is not recorded.
    b.objX = mastX;
    b.objY = y0;
    b.objW = mastW;
    b.objH = y1 - y0;
    b.objectSource = reference;
    return b;
}

double boxRedness(const unsigned char *rgb, int width, int x0, int y0, int w, int h, double percentile) {
    std::vector<double> a;
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x) {
            const unsigned char *p = rgb + (static_cast<size_t>(y) * width + x) * 3;
            double aStar, bStar;
            srgbToAb(p[0], p[1], p[2], &aStar, &bStar);
            a.push_back(aStar);
        }
    // An empty box has no percentile, and the index below would wrap.
    if (a.empty()) return 0.0;
    std::sort(a.begin(), a.end());
    // Nearest rank without interpolation: of 10 values, percentile 50 takes a[5], and percentile
    // 100 gives 10, which is cut to the last index 9.
    const size_t at = std::min(a.size() - 1, static_cast<size_t>(percentile / 100.0 * static_cast<double>(a.size())));
    return a[at];
}

}  // namespace vztest
