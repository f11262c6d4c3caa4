#include "ghost_bracket.h"

#include <algorithm>
#include <cmath>

namespace vztest {

unsigned char exposeSample(double radiance, double exposure) {
    const double v = 256.0 * std::pow(radiance * exposure, 1.0 / 2.2);
    return static_cast<unsigned char>(std::min(255.0, std::max(0.0, v)));
}

GhostBracket makeGhostBracket(int width, int height, const std::vector<float> &exposures, int objectSource, int objX,
                              int objY, int objW, int objH, bool grey) {
    GhostBracket b;
    b.width = width;
    b.height = height;
    b.count = static_cast<int>(exposures.size());
    b.exposures = exposures;
    b.objX = objX;
    b.objY = objY;
    b.objW = objW;
    b.objH = objH;
    b.objectSource = objectSource;
    const size_t n = static_cast<size_t>(width) * height;
    b.pixels.assign(n * 3 * exposures.size(), 0);
    // Radiance giving 8-bit values of 70..120 at the darkest exposure.
    const double lo = std::pow(70.0 / 256.0, 2.2) / exposures[0];
    const double hi = std::pow(120.0 / 256.0, 2.2) / exposures[0];
    for (size_t k = 0; k < exposures.size(); ++k) {
        unsigned char *img = b.pixels.data() + k * n * 3;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const double t = (static_cast<double>(x) / std::max(1, width - 1) +
                                  static_cast<double>(y) / std::max(1, height - 1)) *
                                 0.5;
                const double ramp = lo + (hi - lo) * t;
                double rad[3] = {ramp, lo + (hi - lo) * (1 - t), lo + (hi - lo) * 0.5};
                if (grey) rad[1] = rad[2] = ramp;
                const bool inObject = static_cast<int>(k) == objectSource && x >= objX && x < objX + objW &&
                                      y >= objY && y < objY + objH;
                if (inObject) {  // a dark blue object the other exposures do not see
                    rad[0] = lo * 0.05;
                    rad[1] = lo * 0.05;
                    rad[2] = hi;
                }
                unsigned char *p = img + (static_cast<size_t>(y) * width + x) * 3;
                for (int c = 0; c < 3; ++c) p[c] = exposeSample(rad[c], exposures[k]);
            }
    }
    return b;
}

}  // namespace vztest
