#include "rgbe_fixture.h"

#include <algorithm>
#include <cmath>

namespace vztest {

void rgbeEncode(float r, float g, float b, uint8_t out[4]) {
    const float m = std::max(r, std::max(g, b));
    if (!(m > 1e-32f)) {
        out[0] = out[1] = out[2] = out[3] = 0;
        return;
    }
    int e = 0;
    const double f = std::frexp(static_cast<double>(m), &e);
    const double s = f * 256.0 / m;
    auto mant = [s](float c) -> uint8_t {
        const double v = c * s;
        return v <= 0.0 ? 0 : static_cast<uint8_t>(std::min(255.0, v));
    };
    out[0] = mant(r);
    out[1] = mant(g);
    out[2] = mant(b);
    out[3] = static_cast<uint8_t>(e + 128);
}

std::vector<uint8_t> greyLogRamp(int width, int height, float lo, float hi) {
    return makeRgbe(width, height, [&](int x, int, float *c) {
        const float t = width > 1 ? static_cast<float>(x) / (width - 1) : 0.0f;
        const float v = std::exp2(lo + (hi - lo) * t);
        c[0] = c[1] = c[2] = v;
    });
}

}  // namespace vztest
