// The whole ghost-removal path on a synthetic bracket in which an object
// appears in one exposure only: merge, detection, ghost-free merge.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "ghost_bracket.h"
#include "hdrmerge/ghost_free_merge.h"

namespace {

float decode(const std::vector<unsigned char> &rows, int w, int64_t pix, int c) {
    const int64_t y = pix / w, x = pix % w;
    const unsigned char *row = rows.data() + y * w * 4;
    const int E = row[x + 3 * w];
    return E == 0 ? 0.0f : static_cast<float>(row[x + c * w]) * std::ldexp(1.0f, E - 128);
}

bool bitAt(const std::vector<unsigned char> &b, int64_t i) {
    return (b[static_cast<size_t>(i >> 3)] & (0x80 >> (i & 7))) != 0;
}

}  // namespace

TEST(DeghostScene, MovedObjectIsReplacedByTheReferenceExposure) {
    const int W = 256, H = 192, ref = 1;
    const vztest::GhostBracket b = vztest::makeGhostBracket(W, H, {1.0f, 2.0f, 4.0f}, 2, 16, 16, 192, 160, true);
    const int64_t N = int64_t(W) * H;

    // Plain merge.
    std::vector<float> ev = b.exposures, curve(256, 0.0f);
    float stats[3];
    std::vector<unsigned char> merged(static_cast<size_t>(N * 4));
    ASSERT_EQ(H, bm_hdr_merge(nullptr, 1, 3, W, H, 3, -1.0f, 8, 0, curve.data(), ev.data(), b.pixels.data(), stats,
                              merged.data()));

    // Detection.
    std::vector<unsigned char> mask(static_cast<size_t>((N + 7) / 8), 0);
    std::vector<float> e = b.exposures;
    const float threshold[18] = {70.0f};
    bm_ghost_detect(threshold, 3, W, H, 3, 8, -1.0f, 0, e.data(), b.pixels.data(), mask.data());
    int64_t objectPixels = 0, objectMarked = 0, marked = 0;
    for (int64_t p = 0; p < N; ++p) {
        const int x = static_cast<int>(p % W), y = static_cast<int>(p / W);
        const bool in = x >= b.objX && x < b.objX + b.objW && y >= b.objY && y < b.objY + b.objH;
        objectPixels += in;
        objectMarked += in && bitAt(mask, p);
        marked += bitAt(mask, p);
    }
    EXPECT_GT(objectMarked, objectPixels * 95 / 100);
    EXPECT_LT(marked, objectPixels * 2);  // the object and a margin, little else

    // Ghost-free merge from the reference exposure.
    std::vector<unsigned char> stack(static_cast<size_t>(N * 3 + N * 4));
    std::copy(b.pixels.begin() + ref * N * 3, b.pixels.begin() + (ref + 1) * N * 3, stack.begin());
    std::copy(merged.begin(), merged.end(), stack.begin() + N * 3);
    const int64_t plen = pyram_len(W, H);
    std::vector<unsigned char> out(static_cast<size_t>(plen * 3 * 4));
    optimParam opt{};
    opt.threads = 4;
    const float zero[18] = {};
    float dstats[3] = {stats[0], stats[1], stats[2]};
    const float refExposure[1] = {ev[ref]};
    ASSERT_EQ(H, bm_deghost(0, zero, 2, W, H, 0, 0.0f, opt, 0, 3, 32, 32, 16, 32, plen, 0, refExposure, stack.data(),
                            nullptr, mask.data(), dstats, out.data()));

    // Inside the object the reference exposure, linearised and lifted by the
    // minimum of the merged image's statistics (one offset for every
    // sample); far from the mask the plain merge. The blend fades over the
    // coarsest pyramid level (32 pixels here), so the object's core is taken
    // well inside it. Channels that would pass the merged image's maximum
    // luminance (in a grey scene, its largest channel) are clipped there, so
    // only the samples clearly below it are compared.
    const float mn = dstats[0];
    float mergedMax = 0;
    for (int64_t p = 0; p < N; ++p) mergedMax = std::max(mergedMax, decode(merged, W, p, 0));
    std::vector<double> offsets;
    std::vector<std::pair<double, double>> core;  // (wanted, got)
    int64_t farChecked = 0;
    for (int64_t p = 0; p < N; ++p) {
        const int x = static_cast<int>(p % W), y = static_cast<int>(p / W);
        const bool inCore =
                x >= b.objX + 48 && x < b.objX + b.objW - 48 && y >= b.objY + 48 && y < b.objY + b.objH - 48;
        const bool far = x < b.objX - 32 || x >= b.objX + b.objW + 32 || y < b.objY - 32 || y >= b.objY + b.objH + 32;
        for (int c = 0; c < 3; ++c) {
            const float got = decode(out, W, p, c);
            if (inCore) {
                const double v = b.pixels[static_cast<size_t>((ref * N + p) * 3 + c)];
                const double want = 256.0 * std::pow(v / 256.0, 2.2) / ev[ref];
                core.push_back({want, got});
                offsets.push_back(got - want);
            } else if (far) {
                const float want = decode(merged, W, p, c);
                ASSERT_NEAR(want, got, want * 0.03f + mn) << x << "," << y << " channel " << c;
                ++farChecked;
            }
        }
    }
    ASSERT_FALSE(core.empty());
    std::nth_element(offsets.begin(), offsets.begin() + static_cast<long>(offsets.size() / 2), offsets.end());
    const double offset = offsets[offsets.size() / 2];
    EXPECT_GT(offset, 0.0);
    EXPECT_LT(offset, dstats[1]);
    size_t compared = 0;
    for (const auto &wg : core) {
        if (wg.first + offset > 0.95 * mergedMax) continue;
        ASSERT_NEAR(wg.first + offset, wg.second, wg.first * 0.03 + 0.1);
        ++compared;
    }
    EXPECT_GT(compared, core.size() / 2);
    EXPECT_GT(farChecked, N / 8);
}
