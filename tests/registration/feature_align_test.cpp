// Feature alignment of whole brackets: the affine and perspective models,
// crop, warping, progress, stop requests and the tower bracket.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "registration/registration.h"
#include "registration/registration_library.h"
#include "registration_fixture.h"
#include "test_support.h"

using namespace vztest;

namespace {

constexpr int kW = 800, kH = 600;

// The brighter exposure and the darker one: the brighter halved and
// displaced by (+10, -5). Darker first in the bracket.
struct HalvedBracket {
    std::vector<uint8_t> bright, dark, bracket;
};

HalvedBracket halvedBracket(int spp = 3, int bits = 8) {
    HalvedBracket b;
    const auto scene = texturedScene(kW, kH, 31);
    b.bright = exposeScene(scene, spp, bits, 1.0f);
    std::vector<uint8_t> halved = b.bright;
    if (bits == 8) {
        for (size_t i = 0; i < halved.size(); ++i)
            if (spp != 4 || i % 4 != 3) halved[i] >>= 1;
    } else {
        uint16_t *p = reinterpret_cast<uint16_t *>(halved.data());
        for (size_t i = 0; i < halved.size() / 2; ++i)
            if (spp != 4 || i % 4 != 3) p[i] >>= 1;
    }
    // Displace every sample plane by (+10, -5), edges repeated.
    const int bytes = bits / 8, px = spp * bytes;
    b.dark.resize(halved.size());
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const int sx = std::min(kW - 1, std::max(0, x - 10)), sy = std::min(kH - 1, std::max(0, y + 5));
            std::memcpy(&b.dark[(static_cast<size_t>(y) * kW + x) * px],
                        &halved[(static_cast<size_t>(sy) * kW + sx) * px], px);
        }
    b.bracket = b.dark;
    b.bracket.insert(b.bracket.end(), b.bright.begin(), b.bright.end());
    return b;
}

// Share of the samples 0..2 of the aligned darker exposure within one level
// of the aligned brighter one halved.
double matchShare(const std::vector<uint8_t> &out, int w, int h) {
    const size_t plane = static_cast<size_t>(w) * h * 3;
    size_t good = 0;
    for (size_t i = 0; i < plane; ++i) {
        const int d = out[i] - (out[plane + i] >> 1);
        if (d >= -1 && d <= 1) ++good;
    }
    return static_cast<double>(good) / plane;
}

std::vector<float> gFractions;
void recordProgress(float f, int *) {
    gFractions.push_back(f);
}
void stopAtOnce(float f, int *cancel) {
    gFractions.push_back(f);
    *cancel = 1;
}

}  // namespace

TEST(FeatureAlignTest, AffineModelOnTheHalvedBracket) {
    HalvedBracket b = halvedBracket();
    std::vector<uint8_t> first = b.bracket;
    int32_t size[2] = {0, 0};
    ASSERT_EQ(rt_align(1, kW * 15 / 100, kH * 15 / 100, 0, 2, kW, kH, 3, 8, size, first.data(), nullptr), 15);
    ASSERT_EQ(size[0], 790);
    ASSERT_EQ(size[1], 595);
    EXPECT_GE(matchShare(first, size[0], size[1]), 0.995);
    // The reference is the brighter one, moved to the crop: its pixel (0, 0)
    // is the reference position (0, 5).
    const size_t plane = static_cast<size_t>(size[0]) * size[1] * 3;
    EXPECT_EQ(std::memcmp(first.data() + plane, b.bright.data() + 5 * kW * 3, size[0] * 3), 0);
    // Repeated, and on 8 workers: the same bytes.
    for (int workers : {1, 8}) {
        std::vector<uint8_t> again = b.bracket;
        int32_t s2[2] = {0, 0};
        rt_align(workers, kW * 15 / 100, kH * 15 / 100, 0, 2, kW, kH, 3, 8, s2, again.data(), nullptr);
        EXPECT_EQ(std::memcmp(again.data(), first.data(), 2 * plane), 0) << workers;
    }
}

TEST(FeatureAlignTest, PerspectiveModelOnTheHalvedBracket) {
    HalvedBracket b = halvedBracket();
    std::vector<uint8_t> first = b.bracket;
    int32_t size[2] = {0, 0};
    ASSERT_GE(rt_align(1, kW * 15 / 100, kH * 15 / 100, 1, 2, kW, kH, 3, 8, size, first.data(), nullptr), 0);
    EXPECT_NEAR(size[0], 790, 1);
    EXPECT_NEAR(size[1], 595, 1);
    EXPECT_GE(matchShare(first, size[0], size[1]), 0.995);
    const size_t bytes = static_cast<size_t>(size[0]) * size[1] * 3 * 2;
    std::vector<uint8_t> again = b.bracket;
    int32_t s2[2] = {0, 0};
    rt_align(1, kW * 15 / 100, kH * 15 / 100, 1, 2, kW, kH, 3, 8, s2, again.data(), nullptr);
    EXPECT_EQ(std::memcmp(again.data(), first.data(), bytes), 0);
    std::vector<uint8_t> four = b.bracket;
    int32_t s4[2] = {0, 0};
    ASSERT_GE(rt_align(4, kW * 15 / 100, kH * 15 / 100, 1, 2, kW, kH, 3, 8, s4, four.data(), nullptr), 0);
    EXPECT_GE(matchShare(four, s4[0], s4[1]), 0.995);
}

TEST(FeatureAlignTest, SixteenBitsFourSamplesAndNoCrop) {
    HalvedBracket b = halvedBracket(4, 16);
    int32_t size[2] = {1, 0};
    ASSERT_EQ(rt_align(2, kW * 15 / 100, kH * 15 / 100, 0, 2, kW, kH, 4, 16, size, b.bracket.data(), nullptr), 15);
    EXPECT_EQ(size[0], kW);
    EXPECT_EQ(size[1], kH);
    const uint16_t *dark = reinterpret_cast<const uint16_t *>(b.bracket.data());
    const uint16_t *ref = dark + static_cast<size_t>(kW) * kH * 4;
    const uint16_t *bright = reinterpret_cast<const uint16_t *>(b.bright.data());
    // The output is the reference frame moved by (0, 5): its last five rows
    // and the darker exposure's last ten columns are uncovered and white.
    EXPECT_EQ(std::memcmp(ref, bright + 5 * kW * 4, static_cast<size_t>(kW) * (kH - 5) * 8), 0);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(ref[(static_cast<size_t>(kH - 1) * kW) * 4 + k], 65535);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(dark[(static_cast<size_t>(100) * kW + kW - 3) * 4 + k], 65535);
    size_t good = 0, total = 0;
    for (int y = 0; y < kH - 5; ++y)
        for (int x = 0; x < kW - 10; ++x)
            for (int s = 0; s < 3; ++s) {
                const size_t i = (static_cast<size_t>(y) * kW + x) * 4 + s;
                const int d = dark[i] - (ref[i] >> 1);
                ++total;
                if (d >= -257 && d <= 257) ++good;
            }
    EXPECT_GE(static_cast<double>(good) / total, 0.995);
}

TEST(FeatureAlignTest, SingleAndIdenticalExposures) {
    const auto scene = texturedScene(kW, kH, 8);
    const auto e = exposeScene(scene, 3, 8, 1.0f);
    for (int perspective : {0, 1}) {
        std::vector<uint8_t> one = e;
        int32_t size[2] = {0, 0};
        EXPECT_EQ(rt_align(2, 120, 90, perspective, 1, kW, kH, 3, 8, size, one.data(), nullptr), 0);
        EXPECT_EQ(size[0], kW);
        EXPECT_EQ(size[1], kH);
        EXPECT_TRUE(one == e) << "an identity warp leaves the exposure as it was";
        // Already aligned: transforms close to the identity, at most a
        // pixel cut by the crop, and the two outputs alike.
        std::vector<uint8_t> two = e;
        two.insert(two.end(), e.begin(), e.end());
        const int r = rt_align(2, 120, 90, perspective, 2, kW, kH, 3, 8, size, two.data(), nullptr);
        EXPECT_GE(r, 0);
        EXPECT_LE(r, 1);
        EXPECT_GE(size[0], kW - 1);
        EXPECT_GE(size[1], kH - 1);
        const size_t plane = static_cast<size_t>(size[0]) * size[1] * 3;
        size_t same = 0;
        for (size_t i = 0; i < plane; ++i) same += std::abs(two[i] - two[plane + i]) <= 1;
        EXPECT_GE(static_cast<double>(same) / plane, 0.995) << perspective;
    }
}

TEST(FeatureAlignTest, ProgressAndStopRequests) {
    const HalvedBracket b = halvedBracket();
    for (int perspective : {0, 1}) {
        gFractions.clear();
        std::vector<uint8_t> work = b.bracket;
        int32_t size[2] = {0, 0};
        ASSERT_GE(rt_align(4, 120, 90, perspective, 2, kW, kH, 3, 8, size, work.data(), recordProgress), 0);
        ASSERT_FALSE(gFractions.empty());
        for (size_t k = 1; k < gFractions.size(); ++k) EXPECT_GE(gFractions[k], gFractions[k - 1]);
        EXPECT_FLOAT_EQ(gFractions.back(), 1.0f);
        EXPECT_FLOAT_EQ(gFractions.front(), 0.9f);  // one tile, one pair
    }
    // A stop request in the tile pass: -1000, bracket and size untouched.
    gFractions.clear();
    std::vector<uint8_t> work = b.bracket;
    int32_t size[2] = {0, 77};
    EXPECT_EQ(rt_align(2, 120, 90, 0, 2, kW, kH, 3, 8, size, work.data(), stopAtOnce), -1000);
    EXPECT_EQ(gFractions.size(), 1u);
    EXPECT_EQ(size[0], 0);
    EXPECT_EQ(size[1], 77);
    EXPECT_TRUE(work == b.bracket);
    // The kind-2 entry reaches its callback with the context.
    static int seen = 0;
    int ctx = 5;
    seen = 0;
    auto cb2 = [](int *, void *c, float) { seen += *static_cast<int *>(c); };
    work = b.bracket;
    ASSERT_GE(rt_align2(1, 120, 90, 0, 2, kW, kH, 3, 8, size, work.data(),
                        reinterpret_cast<progressCb>(reinterpret_cast<void (*)()>(+cb2)), &ctx),
              0);
    EXPECT_EQ(seen, 5 * 3);  // one tile and two warped exposures
    // Depths other than 8 and 16 bits are refused before anything is written.
    work = b.bracket;
    size[0] = 0;
    EXPECT_EQ(rt_align(1, 120, 90, 0, 2, kW, kH, 3, 12, size, work.data(), nullptr), -5);
    EXPECT_TRUE(work == b.bracket);
}

namespace {
struct TowerCase {
    const char *name;
    bool keystone;
};

// The tower frames moved by a known motion (the brightest stays put), then
// aligned; the residual of each moved frame against its unmoved original
// over the central 80 % of the frame.
void alignTower(bool keystone, int perspective, DisplacementStats *dark, DisplacementStats *middle) {
    std::vector<std::vector<uint8_t>> f;
    int W = 0, H = 0;
    ASSERT_TRUE(readTower(f, &W, &H));
    const Homography dm =
            keystone ? homographyKeystone(W, H, -0.2, -3.1, 2.2, 14.0) : homographyMotion(W, H, -0.25, -4.2, 1.6);
    const Homography mm =
            keystone ? homographyKeystone(W, H, 0.25, 2.6, -1.8, -16.0) : homographyMotion(W, H, 0.3, 3.4, -2.7);
    std::vector<uint8_t> b = warpImage(f[0], W, H, 3, dm);
    const auto m = warpImage(f[1], W, H, 3, mm);
    b.insert(b.end(), m.begin(), m.end());
    b.insert(b.end(), f[2].begin(), f[2].end());
    int32_t size[2] = {0, 0};
    ASSERT_GE(rt_align(8, W * 15 / 100, H * 15 / 100, perspective, 3, W, H, 3, 8, size, b.data(), nullptr), 0);
    const int pw = size[0], ph = size[1];
    const size_t plane = static_cast<size_t>(pw) * ph * 3;
    int ox = 0, oy = 0;
    ASSERT_TRUE(findExactOffset(f[2].data(), W, H, b.data() + 2 * plane, pw, ph, 3, 64, &ox, &oy));
    const size_t at = (static_cast<size_t>(oy) * W + ox) * 3;
    *dark = measureDisplacement(b.data(), pw * 3, f[0].data() + at, W * 3, pw, ph, 3, 0.8);
    *middle = measureDisplacement(b.data() + plane, pw * 3, f[1].data() + at, W * 3, pw, ph, 3, 0.8);
}
}  // namespace

TEST(FeatureAlignTest, TowerMovedByARotationAndShift) {
    VZ_REQUIRE_SHARED_TESTDATA();
    DisplacementStats d, m;
    alignTower(false, 0, &d, &m);
    EXPECT_GT(d.patches, 30);
    EXPECT_GT(m.patches, 300);
    EXPECT_LT(d.max, 0.5);
    EXPECT_LT(m.max, 0.5);
    alignTower(false, 1, &d, &m);
    EXPECT_LT(d.max, 0.5);
    EXPECT_LT(m.max, 0.5);
}

TEST(FeatureAlignTest, TowerWithAPerspectiveChange) {
    VZ_REQUIRE_SHARED_TESTDATA();
    DisplacementStats d, m;
    alignTower(true, 1, &d, &m);
    EXPECT_LT(d.max, 0.5);
    EXPECT_LT(m.max, 0.5);
    // The affine model cannot follow it.
    alignTower(true, 0, &d, &m);
    EXPECT_GT(std::max(d.max, m.max), 0.5);
}

namespace {
// Whether `part` (pw x ph) is `whole` (w x h) from (ox, oy) on, sample for
// sample, and lies inside it.
bool isSubRectangle(const uint8_t *whole, int w, int h, const uint8_t *part, int pw, int ph, int ox, int oy) {
    if (ox < 0 || oy < 0 || ox + pw > w || oy + ph > h) return false;
    for (int y = 0; y < ph; ++y)
        if (std::memcmp(part + static_cast<size_t>(y) * pw * 3, whole + (static_cast<size_t>(y + oy) * w + ox) * 3,
                        static_cast<size_t>(pw) * 3) != 0)
            return false;
    return true;
}

bool isWhite(const uint8_t *image, int w, int x, int y) {
    const uint8_t *q = image + (static_cast<size_t>(y) * w + x) * 3;
    return q[0] == 255 && q[1] == 255 && q[2] == 255;
}
}  // namespace

// An image after the bracket that is no exposure of it (a flash image):
// the bracket's own transforms stay as they are alone, so its exposures come
// out as the same pixels, and with the crop the frame loses exactly the
// edges that the follower's warp does not reach: no white is left in it,
// and one more column or row on any side would show some (or leave the
// bracket's crop). A follower that covers the bracket's crop changes
// nothing.
TEST(FeatureAlignTest, AFollowerNarrowsTheCropToWhatItsWarpCovers) {
    const HalvedBracket b = halvedBracket();
    // A little darker than the brighter exposure: it pairs with that one.
    std::vector<uint8_t> flash = b.bright;
    for (uint8_t &v : flash) v = static_cast<uint8_t>(v * 17 / 20);
    const struct {
        const char *name;
        int perspective;
        Homography motion;
        bool narrows;
    } cases[] = {
            {"affine, in place", 0, homographyIdentity(), false},
            {"perspective, in place", 1, homographyIdentity(), false},
            {"affine, turned and moved", 0, homographyMotion(kW, kH, 0.5, 14.0, 9.0), true},
            {"perspective, turned and moved", 1, homographyMotion(kW, kH, -0.4, -12.0, 11.0), true},
            {"perspective, keystone", 1, homographyKeystone(kW, kH, 0.2, 6.0, -8.0, 9.0), true},
    };
    const size_t in = static_cast<size_t>(kW) * kH * 3;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> alone = b.bracket;
        int32_t aloneSize[2] = {0, 0};
        const int spread = rt_align(2, 120, 90, c.perspective, 2, kW, kH, 3, 8, aloneSize, alone.data(), nullptr);
        ASSERT_GE(spread, 0);
        const auto moved = warpImage(flash, kW, kH, 3, c.motion);
        std::vector<uint8_t> with = b.bracket, full = b.bracket;
        with.insert(with.end(), moved.begin(), moved.end());
        full.insert(full.end(), moved.begin(), moved.end());
        int32_t size[2] = {0, 0}, fullSize[2] = {1, 0};
        ASSERT_EQ(rt_align_with_followers(2, 120, 90, c.perspective, 2, 1, kW, kH, 3, 8, size, with.data(), nullptr),
                  spread);
        ASSERT_EQ(
                rt_align_with_followers(2, 120, 90, c.perspective, 2, 1, kW, kH, 3, 8, fullSize, full.data(), nullptr),
                spread);
        ASSERT_EQ(fullSize[0], kW);
        ASSERT_EQ(fullSize[1], kH);
        const int w = size[0], h = size[1], aw = aloneSize[0], ah = aloneSize[1];
        const size_t plane = static_cast<size_t>(w) * h * 3, alonePlane = static_cast<size_t>(aw) * ah * 3;
        if (!c.narrows) {
            EXPECT_EQ(w, aw);
            EXPECT_EQ(h, ah);
            EXPECT_EQ(std::memcmp(with.data(), alone.data(), 2 * alonePlane), 0);
        } else {
            EXPECT_LT(static_cast<int64_t>(w) * h, static_cast<int64_t>(aw) * ah);
        }
        // Both exposures are the same part of their frames alone, and of the
        // full frame.
        int ox = 0, oy = 0, ax = 0, ay = 0;
        ASSERT_TRUE(findExactOffset(alone.data() + alonePlane, aw, ah, with.data() + plane, w, h, 3, 64, &ox, &oy));
        ASSERT_TRUE(findExactOffset(full.data() + in, kW, kH, alone.data() + alonePlane, aw, ah, 3, 64, &ax, &ay));
        for (int k = 0; k < 2; ++k) {
            EXPECT_TRUE(isSubRectangle(alone.data() + k * alonePlane, aw, ah, with.data() + k * plane, w, h, ox, oy))
                    << k;
            EXPECT_TRUE(isSubRectangle(full.data() + k * in, kW, kH, with.data() + k * plane, w, h, ax + ox, ay + oy))
                    << k;
        }
        // The follower: the same pixels as in the full frame, none of them
        // white, and white on the line beyond each edge that stays inside
        // the bracket's crop.
        const uint8_t *f = with.data() + 2 * plane, *ff = full.data() + 2 * in;
        EXPECT_TRUE(isSubRectangle(ff, kW, kH, f, w, h, ax + ox, ay + oy));
        size_t white = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) white += isWhite(f, w, x, y);
        EXPECT_EQ(white, 0u);
        const int x0 = ax + ox, y0 = ay + oy, x1 = x0 + w - 1, y1 = y0 + h - 1;
        auto columnShowsWhite = [&](int x) {
            for (int y = y0; y <= y1; ++y)
                if (isWhite(ff, kW, x, y)) return true;
            return false;
        };
        auto rowShowsWhite = [&](int y) {
            for (int x = x0; x <= x1; ++x)
                if (isWhite(ff, kW, x, y)) return true;
            return false;
        };
        EXPECT_TRUE(x0 == ax || columnShowsWhite(x0 - 1)) << "left";
        EXPECT_TRUE(x1 == ax + aw - 1 || columnShowsWhite(x1 + 1)) << "right";
        EXPECT_TRUE(y0 == ay || rowShowsWhite(y0 - 1)) << "top";
        EXPECT_TRUE(y1 == ay + ah - 1 || rowShowsWhite(y1 + 1)) << "bottom";
    }
}

// A follower is let narrow the crop only while at least 30 % of the width
// and height stay: beyond that it is taken as misaligned, the crop stays the
// bracket's and the follower is white where it does not reach. Under the
// largest search, a dark exposure 290 columns beside the reference and a
// follower 290 columns to the other side leave 220 of 800 (below 240); 200
// columns leave 310. Frames of a wider scene, so that no edge is repeated
// into them; the perspective model, as the affine one takes moves that large
// between two images for a mismatch.
TEST(FeatureAlignTest, AFollowerThatWouldLeaveTooLittleOfTheFrameKeepsOutOfTheCrop) {
    constexpr int kMargin = 300, kSceneW = kW + 2 * kMargin;
    const auto scene = texturedScene(kSceneW, kH, 17);
    // The input whose content is moved by dx: scene columns from kMargin - dx.
    auto frame = [&](int dx, float gain) {
        std::vector<uint8_t> grey(static_cast<size_t>(kW) * kH);
        for (int y = 0; y < kH; ++y)
            std::memcpy(&grey[static_cast<size_t>(y) * kW], &scene[static_cast<size_t>(y) * kSceneW + kMargin - dx],
                        kW);
        return exposeScene(grey, 3, 8, gain);
    };
    std::vector<uint8_t> bracket = frame(0, 1.0f);
    const auto dark = frame(290, 0.5f);
    bracket.insert(bracket.end(), dark.begin(), dark.end());
    std::vector<uint8_t> alone = bracket;
    int32_t aloneSize[2] = {0, 0};
    const int spread = rt_align(2, kW * 40 / 100, kH * 40 / 100, 1, 2, kW, kH, 3, 8, aloneSize, alone.data(), nullptr);
    ASSERT_GE(spread, 280);
    const int aw = aloneSize[0], ah = aloneSize[1];
    const struct {
        int followerDx;
        bool keptOut;
    } cases[] = {{-290, true}, {-200, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE("follower moved by " + std::to_string(c.followerDx));
        std::vector<uint8_t> with = bracket;
        const auto follower = frame(c.followerDx, 0.9f);
        with.insert(with.end(), follower.begin(), follower.end());
        int32_t size[2] = {0, 0};
        ASSERT_EQ(rt_align_with_followers(2, kW * 40 / 100, kH * 40 / 100, 1, 2, 1, kW, kH, 3, 8, size, with.data(),
                                          nullptr),
                  spread);
        const int w = size[0], h = size[1];
        const size_t plane = static_cast<size_t>(w) * h * 3;
        size_t white = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) white += isWhite(with.data() + 2 * plane, w, x, y);
        if (c.keptOut) {
            ASSERT_EQ(w, aw);
            ASSERT_EQ(h, ah);
            EXPECT_EQ(std::memcmp(with.data(), alone.data(), 2 * plane), 0);
            EXPECT_GT(white, static_cast<size_t>(h) * 200);
        } else {
            EXPECT_LT(w, aw);
            EXPECT_GE(w, kW * 3 / 10);
            EXPECT_EQ(white, 0u);
        }
    }
}

// A follower is matched with the exposure nearest it in brightness, not with
// the brightest one, and takes on that exposure's transform. The bracket is a
// bright exposure clipped nearly all white (the reference), a middle one and
// a dark one moved by (6, -4); the follower, turned and moved, is nearest the
// dark one. Matched with the clipped one, too little is found to place it;
// left without the dark exposure's move, it is that far off.
TEST(FeatureAlignTest, AFollowerTakesTheTransformOfTheExposureNearestItInBrightness) {
    const auto scene = texturedScene(kW, kH, 31);
    const auto dark = exposeScene(scene, 3, 8, 1.0f);
    std::vector<uint8_t> flash = dark;
    for (uint8_t &v : flash) v = static_cast<uint8_t>(v * 17 / 20);
    const std::vector<std::vector<uint8_t>> images = {exposeScene(scene, 3, 8, 12.0f), exposeScene(scene, 3, 8, 3.0f),
                          warpImage(dark, kW, kH, 3, homographyMotion(kW, kH, 0.0, 6.0, -4.0)),
                          warpImage(flash, kW, kH, 3, homographyMotion(kW, kH, 0.5, 14.0, 9.0))};
    for (const int perspective : {0, 1}) {
        SCOPED_TRACE(perspective ? "perspective" : "affine");
        std::vector<uint8_t> b;
        for (const auto &e : images) b.insert(b.end(), e.begin(), e.end());
        int32_t size[2] = {0, 0};
        ASSERT_GE(rt_align_with_followers(2, 120, 90, perspective, 3, 1, kW, kH, 3, 8, size, b.data(), nullptr), 0);
        const int w = size[0], h = size[1];
        const size_t plane = static_cast<size_t>(w) * h * 3;
        // The aligned dark exposure made as dark as the follower.
        std::vector<uint8_t> darker(b.begin() + 2 * plane, b.begin() + 3 * plane);
        for (uint8_t &v : darker) v = static_cast<uint8_t>(v * 17 / 20);
        const DisplacementStats d = measureDisplacement(darker.data(), w * 3, b.data() + 3 * plane, w * 3, w, h, 3, 0.8);
        EXPECT_GT(d.patches, 30);
        // Within a pixel everywhere; a misplaced follower is off by 3 or more.
        EXPECT_LT(d.max, 1.0);
        EXPECT_LT(d.mean, 0.25);
    }
}
