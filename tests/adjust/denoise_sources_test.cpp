// Tiled noise reduction of a source image.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "adjust/adjust.h"
#include "noisy_patches.h"

namespace {

using noisefix::kHeight;
using noisefix::kWidth;

struct Denoised {
    int rc;
    float rec[21];
    std::vector<uint8_t> out;
};

Denoised denoise8(const std::vector<uint8_t> &src, int threads, int tile, float factor = 1.0f, bool ownWork = false,
             int w = kWidth, int h = kHeight) {
    Denoised r{};
    nr_def(r.rec);
    r.rec[0] = factor;
    r.out.assign(src.size(), 0);
    std::vector<char> work;
    if (ownWork) work.resize(static_cast<size_t>(mem4denoise(w, h, tile, threads)));
    r.rc = denoise2(w, h, 3, w * 3, 8, tile, threads, r.rec, ownWork ? work.data() : nullptr,
                    const_cast<uint8_t *>(src.data()), r.out.data());
    return r;
}

}  // namespace

TEST(DenoiseSources, FlatPatchesGetQuieterAndEdgesStaySharp) {
    // Deviation 3 measures as a strength of about 120. Much stronger noise
    // pushes the chroma retention to its floor of -0.5, which puts half of
    // the source's chroma noise back by design.
    const auto src = noisefix::noisyPatches(3.0f, 1);
    for (int threads : {1, 4}) {
        const Denoised r = denoise8(src, threads, threads < 2 ? 2048 : 512);
        ASSERT_EQ(r.rc, 1);
        for (const auto &p : noisefix::kPatches)
            for (int c = 0; c < 3; ++c) {
                const auto before = noisefix::patchStats(src, p, c), after = noisefix::patchStats(r.out, p, c);
                EXPECT_LE(after.stddev, 0.7 * before.stddev) << p.x << "," << p.y << " channel " << c;
                EXPECT_LE(std::fabs(after.mean - before.mean), 2.0) << p.x << "," << p.y << " channel " << c;
            }
        for (int c = 0; c < 3; ++c) EXPECT_LE(noisefix::edgeWidth(r.out, c), noisefix::edgeWidth(src, c) + 1.0);
    }
}

TEST(DenoiseSources, SixteenBitSamplesFollowTheEightBitPath) {
    const auto src8 = noisefix::noisyPatches(6.0f, 2);
    std::vector<uint16_t> src16(src8.size()), out16(src8.size());
    for (size_t i = 0; i < src8.size(); ++i) src16[i] = static_cast<uint16_t>(src8[i] * 256 + 128);
    const Denoised r8 = denoise8(src8, 1, 2048);
    float rec[21];
    nr_def(rec);
    rec[0] = 1.0f;
    ASSERT_EQ(denoise2(kWidth, kHeight, 3, kWidth * 3, 16, 2048, 1, rec, nullptr, src16.data(), out16.data()), 1);
    // The profile reads the high bytes: the same strength.
    EXPECT_FLOAT_EQ(rec[0], r8.rec[0]);
    int worst = 0;
    for (size_t i = 0; i < src8.size(); ++i) worst = std::max(worst, std::abs(out16[i] / 256 - r8.out[i]));
    EXPECT_LE(worst, 2);
    // Bright samples clamp at 65535 rather than wrap.
    std::vector<uint16_t> white(static_cast<size_t>(64) * 64 * 3, 65535), out(white.size());
    nr_def(rec);
    ASSERT_EQ(denoise2(64, 64, 3, 64 * 3, 16, 2048, 1, rec, nullptr, white.data(), out.data()), 1);
    for (size_t i = 0; i < out.size(); i += 97) EXPECT_GE(out[i], 65000) << i;
}

TEST(DenoiseSources, RefusedInputsChangeNothing) {
    const auto src = noisefix::noisyPatches(6.0f, 3);
    const struct {
        const char *what;
        int spp, bits, rowLength;
    } cases[] = {
        {"four samples", 4, 8, kWidth * 4}, {"12 bits", 3, 12, kWidth * 3}, {"short rows", 3, 8, kWidth * 3 - 1}};
    for (const auto &c : cases) {
        float rec[21];
        nr_def(rec);
        rec[0] = 0.8f;
        std::vector<uint8_t> out(src.size() + kWidth * kHeight, 7);
        EXPECT_EQ(denoise2(kWidth, kHeight, c.spp, c.rowLength, c.bits, 512, 2, rec, nullptr,
                           const_cast<uint8_t *>(src.data()), out.data()),
                  -2)
            << c.what;
        EXPECT_FLOAT_EQ(rec[0], 0.8f) << c.what;
        for (uint8_t v : out) ASSERT_EQ(v, 7) << c.what;
    }
}

TEST(DenoiseSources, StrengthFactorWithAndWithoutAProfile) {
    // Under 32 pixels a side there is no block to measure: the defaults,
    // scaled by a factor from 0.5 to 1.5.
    std::vector<uint8_t> small(static_cast<size_t>(20) * 30 * 3, 90);
    const struct {
        float factor, strength;
    } cases[] = {{1.2f, 46.4801f * 1.2f}, {1.0f, 46.4801f}, {50.0f, 46.4801f}, {0.4f, 46.4801f}};
    for (const auto &c : cases) {
        const Denoised r = denoise8(small, 1, 2048, c.factor, false, 20, 30);
        EXPECT_EQ(r.rc, 1);
        EXPECT_FLOAT_EQ(r.rec[0], c.strength) << c.factor;
        EXPECT_FLOAT_EQ(r.rec[7], -0.204229f);
    }
    // A factor outside 0.5..1.5 (a profile left from an earlier call) does
    // not scale the measured strength.
    const auto src = noisefix::noisyPatches(6.0f, 4);
    EXPECT_FLOAT_EQ(denoise8(src, 1, 2048, 60.0f).rec[0], denoise8(src, 1, 2048, 1.0f).rec[0]);
    EXPECT_FLOAT_EQ(denoise8(src, 1, 2048, 1.5f).rec[0], 2.0f * denoise8(src, 1, 2048, 1.0f).rec[0]);
}

TEST(DenoiseSources, TilesCoverTheImage) {
    // 300 x 200 with 64-pixel tiles on 4 threads: 5 x 3 tiles whose cores
    // must meet exactly; a misplaced core shows as a gross difference from
    // the one-tile result.
    const auto full = noisefix::noisyPatches(6.0f, 5);
    const int w = 300, h = 200;
    std::vector<uint8_t> src(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y) std::memcpy(&src[static_cast<size_t>(y) * w * 3], &full[static_cast<size_t>(y) * kWidth * 3], w * 3);
    const Denoised one = denoise8(src, 1, 2048, 1.0f, false, w, h);
    const Denoised tiled = denoise8(src, 4, 64, 1.0f, false, w, h);
    ASSERT_EQ(tiled.rc, 1);
    double sum = 0;
    int worst = 0;
    for (size_t i = 0; i < src.size(); ++i) {
        const int d = std::abs(one.out[i] - tiled.out[i]);
        sum += d;
        worst = std::max(worst, d);
    }
    EXPECT_LT(sum / src.size(), 1.0);
    EXPECT_LE(worst, 16);
}

TEST(DenoiseSources, SameThreadCountSameBytes) {
    const auto src = noisefix::noisyPatches(6.0f, 6);
    for (int threads : {1, 3, 8}) {
        const int tile = threads < 2 ? 2048 : 128;
        const Denoised a = denoise8(src, threads, tile);
        const Denoised b = denoise8(src, threads, tile, 1.0f, true);  // caller's work area
        const Denoised c = denoise8(src, threads, tile);
        EXPECT_EQ(a.out, b.out) << threads;
        EXPECT_EQ(a.out, c.out) << threads;
    }
}

TEST(DenoiseSources, CleanFlatImagesComeBackUnchanged) {
    // Nothing to remove: every sample keeps its level, in 8 and 16 bits, on
    // one tile or several. (The float arithmetic lands a hair below the
    // integer; cutting it off made almost every sample one level darker.)
    const int w = 200, h = 150;
    const size_t n = static_cast<size_t>(w) * h * 3;
    struct Layout {
        int threads, tile;
    };
    // Output minus level over the samples at least 16 pixels from the edges,
    // which are bordered by black; empty when the call fails.
    auto interiorChange = [&](auto level, int bits, Layout l) {
        using Sample = decltype(level);
        std::vector<Sample> src(n, level), out(n, 0);
        float rec[21];
        nr_def(rec);
        rec[0] = 1.0f;
        std::vector<int> change;
        if (denoise2(w, h, 3, w * 3, bits, l.tile, l.threads, rec, nullptr, src.data(), out.data()) != 1) return change;
        for (int y = 16; y < h - 16; ++y)
            for (int x = 16; x < w - 16; ++x)
                for (int c = 0; c < 3; ++c)
                    change.push_back(static_cast<int>(out[(static_cast<size_t>(y) * w + x) * 3 + c]) - level);
        return change;
    };
    for (const Layout l : {Layout{1, 2048}, Layout{3, 64}}) {
        for (int v : {10, 50, 128, 200, 250}) {
            const std::vector<int> change = interiorChange(static_cast<uint8_t>(v), 8, l);
            ASSERT_FALSE(change.empty());
            int worst = 0;
            for (int d : change) worst = std::max(worst, std::abs(d));
            EXPECT_EQ(worst, 0) << "8-bit level " << v << ", " << l.threads << " threads";
        }
        for (int v : {100 * 256, 128 * 256 + 77}) {
            const std::vector<int> change = interiorChange(static_cast<uint16_t>(v), 16, l);
            ASSERT_FALSE(change.empty());
            double sum = 0;
            for (int d : change) sum += d;
            EXPECT_NEAR(sum / static_cast<double>(change.size()), 0.0, 0.5)
                    << "16-bit level " << v << ", " << l.threads << " threads";
        }
    }
}
