// The Doze Dozozara driver: when the statistics pass runs on a reduced
// copy, what the full pass receives, the result cache and the statuses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "adjust/adjust.h"
#include "hdrmerge/hdrmerge.h"
#include "tonemap/doze_dozozara.h"
#include "tonemap/tonemap.h"
#include "zoredevi/zoredevi.h"

namespace {

// Builds a planar RGBE test image: each row holds w red bytes, then w green, w blue and w exponent
// bytes, so a row is 4 * w bytes long.
std::vector<uint8_t> SceneRGBE(int w, int h) {
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y) {
        uint8_t *row = &px[4 * static_cast<size_t>(w) * y];
        for (int x = 0; x < w; ++x) {
            // The exponent climbs from -6 at the left edge to just under 6 at the right, and
            // alternate 150 x 110 cells are one stop brighter. The power is always positive, so
            // the division by m below cannot hit zero.
            const float lum = std::pow(2.0f, 12.0f * x / w - 6.0f + ((x / 150 + y / 110) % 2 ? 1.0f : 0.0f));
            const float c[3] = {lum * (0.7f + 0.3f * std::sin(0.01f * y)), lum, lum * 0.8f};
            const float m = std::fmax(c[0], std::fmax(c[1], c[2]));
            int e = 0;
            // frexp gives f in [0.5, 1) with m = f * 2^e, so the largest channel fills 128 to 255
            // of its byte. For lum = 1, f is 0.5 and e is 1: green is stored as 128, blue as 102
            // and the exponent byte as 129.
            const float f = std::frexp(m, &e);
            for (int k = 0; k < 3; ++k) row[k * w + x] = static_cast<uint8_t>(c[k] * f * 256.0f / m);
            row[3 * w + x] = static_cast<uint8_t>(e + 128);
        }
    }
    return px;
}

// The record is initialised first so that every field not set here, the file paths among them, has
// its default.
optimParam Opt(int threads, int passMode) {
    optimParam o;
    init_optim_param(&o);
    o.threads = threads;
    o.passMode = passMode;
    return o;
}

TEST(DozeDozozara, ReducedStatisticsSize) {
    // The longer side becomes 1024 and the other keeps the aspect ratio, rounded down: 2000 * 1024
    // / 3000 = 682.67 gives 682.
    const struct {
        int w, h, rw, rh;
    } cases[] = {{3000, 2000, 1024, 682}, {2000, 3000, 682, 1024}, {4096, 4096, 1024, 1024}};
    for (const auto &c : cases) {
        int rw = 0, rh = 0;
        balancer_statistics_size(c.w, c.h, &rw, &rh);
        EXPECT_EQ(c.rw, rw) << c.w << "x" << c.h;
        EXPECT_EQ(c.rh, rh) << c.w << "x" << c.h;
    }
}

// A large image: statistics on the reduced copy, then the full render with
// those points, the same picture as a direct render with the same points.
TEST(DozeDozozara, LargeImageTakesItsPointsFromAReducedCopy) {
    const int w = 3000, h = 2000;
    const std::vector<uint8_t> in = SceneRGBE(w, h);
    const dimParam d = packedDimParam(w, h, 3, 32, 8);
    float s[60] = {};
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 3, 0);
    ASSERT_EQ(1, bm_tm_balancer(0, s, nullptr, nullptr, in.data(), out.data(), d, Opt(8, 0)));

    // The statistics of the 1024 x 682 copy.
    std::vector<uint8_t> reduced(1024 * 682 * 4, 0);
    ASSERT_GE(bm_downsample(w, h, 3 * w, 1024, 682, 3 * 1024, 3, 32, in.data(), reduced.data()), 0);
    float stats[60] = {};
    // Pass mode 9 only measures, so no output buffer is needed.
    ASSERT_EQ(1, cpp_tm_balancer(0, stats, reduced.data(), nullptr, packedDimParam(1024, 682, 3, 32, 8), Opt(2, 9)));
    // Slots 17 and 18 carry the two measured points. They are compared exactly although the thread
    // counts differ, so the statistics must not depend on how the work is split.
    EXPECT_EQ(stats[17], s[17]);
    EXPECT_EQ(stats[18], s[18]);
    EXPECT_LT(s[17], s[18]);

    // Direct full render in pass mode 1 with the same settings.
    std::vector<uint8_t> direct(out.size(), 0);
    // Only the two points are carried over; every other slot stays zero, as it was when the driver
    // was called.
    float same[60] = {};
    same[17] = s[17];
    same[18] = s[18];
    ASSERT_EQ(1, cpp_tm_balancer(0, same, in.data(), direct.data(), d, Opt(1, 1)));
    // The driver adjusts the colours after rendering while the engine call alone does not, so this
    // step is needed before the bytes can be compared.
    bm_adjust_colors(1, 0, 4, same, nullptr, direct.data(), d);
    EXPECT_TRUE(out == direct);
}

TEST(DozeDozozara, ModerateImageRendersOnce) {
    const int w = 2000, h = 1500;
    const std::vector<uint8_t> in = SceneRGBE(w, h);
    const dimParam d = packedDimParam(w, h, 3, 32, 16);
    float s[60] = {};
    // 16-bit output takes 6 bytes per pixel.
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 6, 0);
    ASSERT_EQ(1, bm_tm_balancer(0, s, nullptr, nullptr, in.data(), out.data(), d, Opt(4, 0)));
    // One render in pass mode 0: the points it measured on the full image.
    float direct[60] = {};
    std::vector<uint8_t> again(out.size(), 0);
    ASSERT_EQ(1, cpp_tm_balancer(0, direct, in.data(), again.data(), d, Opt(4, 0)));
    bm_adjust_colors(4, 0, 4, direct, nullptr, again.data(), d);
    EXPECT_EQ(direct[17], s[17]);
    EXPECT_EQ(direct[18], s[18]);
    EXPECT_TRUE(out == again);
}

TEST(DozeDozozara, StatisticsOnlyPass) {
    for (int w : {600, 2600}) {
        const int h = 300;
        const std::vector<uint8_t> in = SceneRGBE(w, h);
        float s[60] = {};
        // The fill value 55 shows any write to the output, which a statistics-only pass must leave
        // alone even though a buffer is supplied.
        std::vector<uint8_t> out(static_cast<size_t>(w) * h * 3, 55);
        EXPECT_EQ(9, bm_tm_balancer(0, s, nullptr, nullptr, in.data(), out.data(), packedDimParam(w, h, 3, 32, 8),
                                    Opt(2, 9)));
        for (uint8_t v : out) ASSERT_EQ(55, v);
        EXPECT_GT(s[18], 0.0f);
        EXPECT_LE(s[17], s[18]);
    }
}

TEST(DozeDozozara, ResultCache) {
    const int w = 64, h = 48;
    const std::vector<uint8_t> in = SceneRGBE(w, h);
    std::vector<uint8_t> cache(static_cast<size_t>(w) * h * 3, 0), out(cache.size(), 0);
    float s[60] = {};
    // Slot 19 selects the cache action: 2 stores the result, 1 reuses it.
    s[19] = 2.0f;  // fill
    ASSERT_EQ(1, bm_tm_balancer(0, s, nullptr, cache.data(), in.data(), out.data(), packedDimParam(w, h, 3, 32, 8),
                                Opt(1, 0)));
    // This copy is taken before the second call, so the expected picture does not depend on what
    // that call does to the cache.
    std::vector<uint8_t> filled = cache;
    int nonZero = 0;
    for (uint8_t v : cache) nonZero += v != 0;
    // An all-zero cache would mean that nothing was stored.
    EXPECT_GT(nonZero, 0);

    // Reuse: the cached result, then the colour adjustments again.
    s[19] = 1.0f;
    s[12] = 30.0f;  // a warmer colour temperature
    std::vector<uint8_t> reused(out.size(), 0);
    // The input is null, so the picture can only come from the cache.
    ASSERT_EQ(1, bm_tm_balancer(0, s, nullptr, cache.data(), nullptr, reused.data(), packedDimParam(w, h, 3, 32, 8),
                                Opt(1, 0)));
    std::vector<uint8_t> expected = filled;
    // Adjusting the saved copy gives the reused picture, which shows that the cache holds the
    // render before colour adjustment. New colour settings can therefore be applied without
    // rendering again.
    bm_adjust_colors(1, 0, 4, s, nullptr, expected.data(), packedDimParam(w, h, 3, 32, 8));
    EXPECT_TRUE(reused == expected);

    // 16-bit output is never cached.
    std::vector<uint8_t> untouched(cache.size(), 7), out16(cache.size() * 2, 0);
    float t[60] = {};
    t[19] = 2.0f;
    ASSERT_EQ(1, bm_tm_balancer(0, t, nullptr, untouched.data(), in.data(), out16.data(),
                                packedDimParam(w, h, 3, 32, 16), Opt(1, 0)));
    for (uint8_t v : untouched) ASSERT_EQ(7, v);
}

TEST(DozeDozozara, EngineFailuresAreReturned) {
    const std::vector<uint8_t> in = SceneRGBE(32, 16);
    std::vector<uint8_t> out(32 * 16 * 3, 0);
    float s[60] = {};
    dimParam d = packedDimParam(32, 16, 3, 12, 8);
    EXPECT_EQ(-2, bm_tm_balancer(0, s, nullptr, nullptr, in.data(), out.data(), d, Opt(1, 0)));
    // A valid input depth is restored so that the next status is caused by the method code 5
    // alone.
    d.bitsIn = 32;
    EXPECT_EQ(-1, bm_tm_balancer(5, s, nullptr, nullptr, in.data(), out.data(), d, Opt(1, 0)));
}

}  // namespace
