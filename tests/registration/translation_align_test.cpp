// Translation alignment with threshold-bitmap pyramids.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "registration/registration.h"
#include "registration/translation_align.h"
#include "registration_fixture.h"

using vztest::exposeScene;
using vztest::shiftScene;
using vztest::texturedScene;

namespace {
constexpr int kW = 320, kH = 240;

std::vector<uint8_t> bracketOf(const std::vector<std::vector<uint8_t>> &exposures) {
    std::vector<uint8_t> b;
    for (const auto &e : exposures) b.insert(b.end(), e.begin(), e.end());
    return b;
}

// An aligned RGB image (w x h) of an input whose content is moved by
// (dx, dy) from where the reference shows it: output pixel (c, r) shows the
// scene point (c + x0, r + y0), as `unmoved` (the input without its move,
// uw x uh, that point at (sx + ux, sy + uy)) shows it, when the input
// reaches that point (its pixel (sx + dx, sy + dy) lies inside the input,
// inW x inH), and is white otherwise. Points beyond `unmoved` are not
// looked at.
struct Unmoved {
    const std::vector<uint8_t> &pixels;
    int uw, uh, ux, uy;
};
bool showsTheScene(const uint8_t *out, int w, int h, int x0, int y0, int dx, int dy, const Unmoved &u, int inW = kW,
                   int inH = kH) {
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            const int sx = c + x0, sy = r + y0, ix = sx + dx, iy = sy + dy, ux = sx + u.ux, uy = sy + u.uy;
            const uint8_t *o = out + (static_cast<size_t>(r) * w + c) * 3;
            if (ix < 0 || ix >= inW || iy < 0 || iy >= inH) {
                if (o[0] != 255 || o[1] != 255 || o[2] != 255) return false;
            } else if (ux >= 0 && ux < u.uw && uy >= 0 && uy < u.uh &&
                       std::memcmp(o, u.pixels.data() + (static_cast<size_t>(uy) * u.uw + ux) * 3, 3) != 0) {
                return false;
            }
        }
    return true;
}
}  // namespace

TEST(TranslationAlignTest, IdenticalExposuresAreLeftUnchanged) {
    const auto scene = texturedScene(kW, kH, 5);
    for (int spp : {3, 4}) {
        for (int bits : {8, 16}) {
            const auto e = exposeScene(scene, spp, bits, 1.0f);
            std::vector<uint8_t> b = bracketOf({e, e});
            if (spp == 4) b[3 * (bits / 8)] = 17;  // an alpha value that must survive
            const std::vector<uint8_t> before = b;
            int32_t size[2] = {0, 0};
            EXPECT_EQ(tr_align(2, kW, kH, spp, bits, size, 0.15f, b.data(), nullptr), 0);
            EXPECT_EQ(size[0], kW);
            EXPECT_EQ(size[1], kH);
            EXPECT_TRUE(b == before) << spp << " samples, " << bits << " bits";
        }
    }
}

TEST(TranslationAlignTest, FindsTheShiftAndCrops) {
    const auto scene = texturedScene(kW, kH, 9);
    // The moving exposure shows the scene 3 pixels further right and 2
    // pixels higher; with equal brightness it comes first in the order.
    const auto moving = exposeScene(shiftScene(scene, kW, kH, 3, -2), 3, 8, 1.0f);
    const auto reference = exposeScene(scene, 3, 8, 1.0f);
    std::vector<uint8_t> b = bracketOf({moving, reference});
    int32_t size[2] = {0, 0};
    ASSERT_EQ(tr_align(2, kW, kH, 3, 8, size, 0.15f, b.data(), nullptr), 5);
    ASSERT_EQ(size[0], kW - 3);
    ASSERT_EQ(size[1], kH - 2);
    const size_t plane = static_cast<size_t>(size[0]) * size[1] * 3;
    // Both show the reference's rows from 2 on, sample for sample.
    EXPECT_EQ(std::memcmp(b.data(), b.data() + plane, plane), 0);
    for (int r = 0; r < size[1]; r += 37)
        EXPECT_EQ(std::memcmp(b.data() + plane + static_cast<size_t>(r) * size[0] * 3,
                              reference.data() + static_cast<size_t>(r + 2) * kW * 3, size[0] * 3),
                  0);
}

TEST(TranslationAlignTest, NoCropKeepsTheSizeWithWhiteBorders) {
    const auto scene = texturedScene(kW, kH, 9);
    const auto moving = exposeScene(shiftScene(scene, kW, kH, 3, -2), 3, 8, 1.0f);
    const auto reference = exposeScene(scene, 3, 8, 1.0f);
    std::vector<uint8_t> b = bracketOf({moving, reference});
    int32_t size[2] = {1, 0};
    ASSERT_EQ(tr_align(2, kW, kH, 3, 8, size, 0.15f, b.data(), nullptr), 5);
    EXPECT_EQ(size[0], kW);
    EXPECT_EQ(size[1], kH);
    const uint8_t *mov = b.data();
    const uint8_t *ref = b.data() + static_cast<size_t>(kW) * kH * 3;
    // The moving exposure: its last 3 columns uncovered; the reference: its
    // last 2 rows.
    for (int r = 0; r < kH; ++r)
        for (int c = kW - 3; c < kW; ++c)
            for (int s = 0; s < 3; ++s) ASSERT_EQ(mov[(r * kW + c) * 3 + s], 255);
    for (int r = kH - 2; r < kH; ++r)
        for (int c = 0; c < kW; ++c) ASSERT_EQ(ref[(r * kW + c) * 3], 255);
    EXPECT_EQ(std::memcmp(ref, reference.data() + 2 * kW * 3, static_cast<size_t>(kW) * (kH - 2) * 3), 0);
}

// An image after the bracket that is no exposure of it (a flash image),
// between two exposures in brightness and shifted beyond the search's reach
// from the darker one, so that a chain through it would misplace that one.
// The bracket keeps its own shifts: every output pixel shows the scene point
// it shows alone. With the crop, the frame loses the columns and rows the
// follower misses and the follower has no white left; without it, the frame
// is the bracket's and the follower is white exactly where it does not
// reach.
TEST(TranslationAlignTest, AFollowerIsAlignedToTheBracketWithoutChangingIt) {
    const auto scene = texturedScene(kW, kH, 9);
    // Content moved by (dx, dy) and exposed with gain: bright, middle, dark,
    // then the follower, nearest the middle one in brightness.
    const struct {
        int dx, dy;
        float gain;
    } images[] = {{4, -3, 1.6f}, {0, 0, 1.0f}, {-6, -4, 0.4f}, {10, 8, 0.8f}};
    std::vector<std::vector<uint8_t>> inputs, unmoved;
    for (const auto &im : images) {
        inputs.push_back(exposeScene(shiftScene(scene, kW, kH, im.dx, im.dy), 3, 8, im.gain));
        unmoved.push_back(exposeScene(scene, 3, 8, im.gain));
    }
    // Scene points beyond the scene itself (edges repeated) are not looked
    // at.
    auto showsTheScene = [&](const uint8_t *out, int k, int w, int h, int x0, int y0) {
        return ::showsTheScene(out, w, h, x0, y0, images[k].dx, images[k].dy, {unmoved[k], kW, kH, 0, 0});
    };
    for (const int noCrop : {0, 1}) {
        SCOPED_TRACE(noCrop ? "no crop" : "cropped");
        std::vector<uint8_t> alone = bracketOf({inputs[0], inputs[1], inputs[2]});
        int32_t aloneSize[2] = {noCrop, 0};
        ASSERT_EQ(tr_align(3, kW, kH, 3, 8, aloneSize, 0.15f, alone.data(), nullptr), 14);
        std::vector<uint8_t> b = bracketOf(inputs);
        int32_t size[2] = {noCrop, 0};
        ASSERT_EQ(tr_align_with_followers(3, 1, kW, kH, 3, 8, size, 0.15f, b.data(), nullptr), 14);
        // Either way the frame starts at the scene point (6, 4), where the
        // darkest exposure's content begins; the follower misses the scene's
        // last 10 columns and 8 rows.
        EXPECT_EQ(aloneSize[0], noCrop ? kW : kW - 10);
        EXPECT_EQ(aloneSize[1], noCrop ? kH : kH - 4);
        ASSERT_EQ(size[0], noCrop ? kW : kW - 16);
        ASSERT_EQ(size[1], noCrop ? kH : kH - 12);
        const size_t alonePlane = static_cast<size_t>(aloneSize[0]) * aloneSize[1] * 3;
        const size_t plane = static_cast<size_t>(size[0]) * size[1] * 3;
        for (int k = 0; k < 3; ++k) {
            EXPECT_TRUE(showsTheScene(alone.data() + k * alonePlane, k, aloneSize[0], aloneSize[1], 6, 4)) << k;
            EXPECT_TRUE(showsTheScene(b.data() + k * plane, k, size[0], size[1], 6, 4)) << k;
        }
        const uint8_t *f = b.data() + 3 * plane;
        EXPECT_TRUE(showsTheScene(f, 3, size[0], size[1], 6, 4));
        size_t white = 0;
        for (size_t i = 0; i < plane; i += 3) white += f[i] == 255 && f[i + 1] == 255 && f[i + 2] == 255;
        // Without the crop: the scene's columns from 310 and rows from 232
        // on.
        EXPECT_EQ(white, noCrop ? static_cast<size_t>(16) * kH + static_cast<size_t>(12) * (kW - 16) : 0u);
    }
}

// A follower is searched against the exposure nearest it in brightness, not
// the brightest one, and takes on that exposure's shift. Beside a bright
// exposure clipped nearly all white, a search against that one finds no
// shift at all; beside a dark exposure that is itself shifted, the follower
// lands that far off unless the two shifts add up. The bracket is bright,
// middle (the reference) and dark, then the follower.
TEST(TranslationAlignTest, AFollowerTakesTheShiftOfTheExposureNearestItInBrightness) {
    const auto scene = texturedScene(kW, kH, 9);
    struct Image {
        int dx, dy;
        float gain;
    };
    const struct {
        const char *name;
        Image images[4];
    } cases[] = {
            {"beside a clipped bright exposure", {{0, 0, 5.0f}, {0, 0, 1.0f}, {-5, 3, 0.4f}, {6, 4, 0.8f}}},
            {"beside a shifted dark exposure", {{4, -3, 1.6f}, {0, 0, 1.0f}, {-6, -4, 0.4f}, {-2, 3, 0.45f}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<uint8_t>> inputs, unmoved;
        for (const Image &im : c.images) {
            inputs.push_back(exposeScene(shiftScene(scene, kW, kH, im.dx, im.dy), 3, 8, im.gain));
            unmoved.push_back(exposeScene(scene, 3, 8, im.gain));
        }
        for (const int noCrop : {0, 1}) {
            SCOPED_TRACE(noCrop ? "no crop" : "cropped");
            // The frame: from the smallest shift on, in each direction, of
            // the exposures and, with the crop, the follower; cropped, it
            // ends where the largest shift leaves it.
            int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
            for (int k = 0; k < (noCrop ? 3 : 4); ++k) {
                x0 = std::min(x0, c.images[k].dx);
                x1 = std::max(x1, c.images[k].dx);
                y0 = std::min(y0, c.images[k].dy);
                y1 = std::max(y1, c.images[k].dy);
            }
            std::vector<uint8_t> b = bracketOf(inputs);
            int32_t size[2] = {noCrop, 0};
            ASSERT_GE(tr_align_with_followers(3, 1, kW, kH, 3, 8, size, 0.15f, b.data(), nullptr), 0);
            EXPECT_EQ(size[0], noCrop ? kW : kW - (x1 - x0));
            EXPECT_EQ(size[1], noCrop ? kH : kH - (y1 - y0));
            const size_t plane = static_cast<size_t>(size[0]) * size[1] * 3;
            for (int k = 0; k < 4; ++k)
                EXPECT_TRUE(showsTheScene(b.data() + k * plane, size[0], size[1], -x0, -y0, c.images[k].dx,
                                          c.images[k].dy, {unmoved[k], kW, kH, 0, 0}))
                        << (k == 3 ? "the follower" : "exposure " + std::to_string(k));
        }
    }
}

// A follower is let narrow the crop only while at least 30 % of the width
// and height stay: beyond that it is taken as misaligned, the crop stays the
// bracket's and the follower is white where it does not reach. Under the
// largest search, a dark exposure 60 rows above the reference and a
// follower 40 or 60 rows above that one (frames of a taller scene, so that
// no edge is repeated into them) leave 80 rows of 240, or 60 (below 72).
TEST(TranslationAlignTest, AFollowerThatWouldLeaveTooLittleOfTheFrameKeepsOutOfTheCrop) {
    constexpr int kMargin = 120;
    const auto scene = texturedScene(kW, kH + 2 * kMargin, 17);
    // The input whose content is moved by dy: scene rows from kMargin - dy.
    auto frame = [&](int dy) {
        return std::vector<uint8_t>(scene.begin() + static_cast<ptrdiff_t>(kMargin - dy) * kW,
                                    scene.begin() + static_cast<ptrdiff_t>(kMargin - dy + kH) * kW);
    };
    const float gains[4] = {1.6f, 1.0f, 0.4f, 0.45f};
    const struct {
        int followerDy, height;
    } cases[] = {{-100, 80}, {-120, kH - 120}};
    for (const auto &c : cases) {
        SCOPED_TRACE("follower moved by " + std::to_string(c.followerDy));
        // Bright, middle (the reference), dark, then the follower.
        const int dys[4] = {60, 0, -60, c.followerDy};
        std::vector<std::vector<uint8_t>> inputs, unmoved;
        for (int k = 0; k < 4; ++k) {
            inputs.push_back(exposeScene(frame(dys[k]), 3, 8, gains[k]));
            unmoved.push_back(exposeScene(scene, 3, 8, gains[k]));
        }
        std::vector<uint8_t> b = bracketOf(inputs);
        int32_t size[2] = {0, 0};
        ASSERT_EQ(tr_align_with_followers(3, 1, kW, kH, 3, 8, size, 0.4f, b.data(), nullptr), 120);
        ASSERT_EQ(size[0], kW);
        ASSERT_EQ(size[1], c.height);
        // The frame starts at the follower's row when it narrows the crop,
        // at the dark exposure's when it does not.
        const int y0 = c.height == kH - 120 ? 60 : -c.followerDy;
        const size_t plane = static_cast<size_t>(kW) * c.height * 3;
        for (int k = 0; k < 4; ++k)
            EXPECT_TRUE(showsTheScene(b.data() + k * plane, kW, c.height, 0, y0, 0, dys[k],
                                      {unmoved[k], kW, kH + 2 * kMargin, 0, kMargin}))
                    << (k == 3 ? "the follower" : "exposure " + std::to_string(k));
    }
}

TEST(TranslationAlignTest, DifferentExposuresAndChains) {
    const auto scene = texturedScene(kW, kH, 21);
    // Three exposures, darkest first; the middle one is the reference.
    const auto dark = exposeScene(shiftScene(scene, kW, kH, -4, 3), 3, 16, 0.5f);
    const auto mid = exposeScene(scene, 3, 16, 1.0f);
    const auto bright = exposeScene(shiftScene(scene, kW, kH, 2, 5), 3, 16, 1.6f);
    std::vector<uint8_t> b = bracketOf({dark, mid, bright});
    int32_t size[2] = {0, 0};
    // Progress moves forward from the first exposure to 1 at the end; a
    // stop request is not honoured.
    static std::vector<float> heard;
    heard.clear();
    auto listener = [](float fraction, int *cancel) {
        heard.push_back(fraction);
        *cancel = 1;
    };
    const int r = tr_align(3, kW, kH, 3, 16, size, 0.15f, b.data(), listener);
    EXPECT_EQ(r, (2 - (-4)) + (5 - 0));
    EXPECT_EQ(size[0], kW - 6);
    EXPECT_EQ(size[1], kH - 5);
    ASSERT_GE(heard.size(), 5u);
    EXPECT_GT(heard.front(), 0.0f);
    EXPECT_FLOAT_EQ(heard.back(), 1.0f);
    for (size_t i = 1; i < heard.size(); ++i) EXPECT_GT(heard[i], heard[i - 1]);
}

TEST(TranslationAlignTest, FindsShiftsUnderABrightTopBand) {
    // A bright band over the top third and a dark one over the bottom
    // quarter, as a sky over a landscape: at the coarse levels the first row
    // is a whole row of set bits and the last one of clear bits, so a search
    // that drops the first row or column of the moving bitmap prefers a
    // shift that keeps them out of the comparison.
    auto scene = texturedScene(kW, kH, 9);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            if (y < kH / 3 || y >= kH - kH / 4) scene[static_cast<size_t>(y) * kW + x] = y < kH / 3 ? 250 : 20;
    struct Case {
        int dx, dy;
        float maxShift;
    };
    for (const Case c : {Case{0, 20, 0.3f}, Case{20, 0, 0.3f}, Case{-20, 0, 0.3f},
                         Case{0, 20, 0.4f}, Case{3, -2, 0.4f}, Case{-3, 2, 0.4f}}) {
        // The darker exposure is the reference; the brighter one moves and
        // shows the scene (dx, dy) from where the reference shows it.
        const auto reference = exposeScene(shiftScene(scene, kW, kH, -c.dx, -c.dy), 3, 8, 0.5f);
        const auto moving = exposeScene(scene, 3, 8, 1.0f);
        std::vector<uint8_t> b = bracketOf({reference, moving});
        int32_t size[2] = {0, 0};
        EXPECT_EQ(tr_align(2, kW, kH, 3, 8, size, c.maxShift, b.data(), nullptr), std::abs(c.dx) + std::abs(c.dy))
                << "shift " << c.dx << ", " << c.dy << " at " << c.maxShift;
        EXPECT_EQ(size[0], kW - std::abs(c.dx));
        EXPECT_EQ(size[1], kH - std::abs(c.dy));
    }
}

TEST(TranslationAlignTest, NothingToSearch) {
    const auto scene = texturedScene(kW, kH, 2);
    const auto moving = exposeScene(shiftScene(scene, kW, kH, 3, -2), 3, 8, 1.0f);
    const auto reference = exposeScene(scene, 3, 8, 1.0f);
    std::vector<uint8_t> b = bracketOf({moving, reference});
    const std::vector<uint8_t> before = b;
    int32_t size[2] = {0, 0};
    // w x maxShift / 2 below 2: no level.
    EXPECT_EQ(tr_align(2, kW, kH, 3, 8, size, 0.01f, b.data(), nullptr), 0);
    EXPECT_TRUE(b == before);
    EXPECT_EQ(size[0], kW);
    // Depths other than 8 and 16 are refused before anything is written.
    size[0] = 0;
    EXPECT_EQ(tr_align(2, kW, kH, 3, 12, size, 0.15f, b.data(), nullptr), -5);
    EXPECT_EQ(size[0], 0);
    EXPECT_TRUE(b == before);
}

TEST(TranslationAlignTest, PyramidDepth) {
    using translation_detail::pyramidDepth;
    EXPECT_EQ(pyramidDepth(1000, 800, 0.15f), 6);   // log2(75) = 6.2
    EXPECT_EQ(pyramidDepth(1000, 800, 0.003f), 0);  // w x maxShift / 2 = 1.5
    EXPECT_EQ(pyramidDepth(4000, 6, 0.4f), 2);      // capped: every level at least 2 x 2
    EXPECT_EQ(pyramidDepth(1, 1, 0.4f), 0);
}

TEST(TranslationAlignTest, ThresholdsAndRankAdjustment) {
    using translation_detail::thresholdBin;
    std::vector<int32_t> h(256, 0);
    h[10] = 50;
    h[100] = 50;
    EXPECT_EQ(thresholdBin(h.data(), 0), 10);
    EXPECT_EQ(thresholdBin(h.data(), 49), 10);
    EXPECT_EQ(thresholdBin(h.data(), 50), 100);
    EXPECT_EQ(thresholdBin(h.data(), 100), 256);
    // Two histograms: one whose rank lands in a dark bin, one in a bright one.
    std::vector<int32_t> hs(512, 0);
    for (int v = 0; v < 256; ++v) hs[v] = v < 20 ? 40 : 1;         // 800 dark pixels, 236 others
    for (int v = 0; v < 256; ++v) hs[256 + v] = v > 240 ? 60 : 1;  // mostly bright
    const int up = verifPercentile2(hs.data(), 0, 0, 500);
    EXPECT_GT(up, 500);
    EXPECT_GE(thresholdBin(hs.data(), up), 15);
    EXPECT_LE(thresholdBin(hs.data(), up), 235);
    const int down = verifPercentile2(hs.data(), 1, 0, 700);
    EXPECT_LT(down, 700);
    EXPECT_LE(thresholdBin(hs.data() + 256, down), 235);
    // At most 40 adjustments counting from `rounds`.
    EXPECT_EQ(verifPercentile2(hs.data(), 0, 40, 500), 500);
    EXPECT_EQ(verifPercentile2(hs.data(), 0, 39, 500), 525);
    // Already inside 15 .. 235: unchanged.
    EXPECT_EQ(verifPercentile2(h.data(), 0, 0, 60), 60);
}

TEST(TranslationAlignTest, PyramidBits) {
    // 13 x 4 pixels: only the first byte of each row is written, the five
    // pixels of the partial byte stay 0; the 6 x 2 level gets no bits.
    const int w = 13, h = 4;
    std::vector<uint8_t> img(w * h * 3, 200);
    std::vector<int32_t> hist(256);
    std::vector<uint8_t> lum(w * h), scratch(w * h);
    std::vector<uint8_t> pyr(2 * 4 + 1 * 2, 0);
    const int thr =
            remplPyram(w, h, 3, 8, 0, hist.data(), lum.data(), scratch.data(), img.data(), pyr.data(), 2, w * h / 2);
    EXPECT_EQ(thr, 200);  // all pixels equal: threshold 200, none above it
    for (uint8_t v : pyr) EXPECT_EQ(v, 0);
    std::fill(img.begin(), img.end(), 0);
    for (int i = 0; i < w * h; i += 2) img[3 * i] = img[3 * i + 1] = img[3 * i + 2] = 255;
    std::fill(pyr.begin(), pyr.end(), 0);
    EXPECT_EQ(remplPyram(w, h, 3, 8, 0, hist.data(), lum.data(), scratch.data(), img.data(), pyr.data(), 2,
                         w * h / 2 - 1),
              0);
    EXPECT_EQ(pyr[0], 0xAA);  // row 0: pixels 0, 2, 4, 6 set
    EXPECT_EQ(pyr[1], 0x00);  // partial byte
    EXPECT_EQ(pyr[2], 0x55);  // row 1 starts at pixel 13 (odd)
    EXPECT_EQ(pyr[8], 0x00);
    EXPECT_EQ(pyr[9], 0x00);
}

TEST(TranslationAlignTest, ShiftedDifferenceCountsEveryBit) {
    // Against a bit-by-bit count, on levels whose rows end in partial bytes
    // (their padding bits 0, as the pyramid leaves them) and on whole ones.
    std::mt19937 rng(5);
    for (int w : {5, 13, 16, 21, 64, 70}) {
        const int h = 9, rowBytes = (w + 7) / 8;
        std::vector<uint8_t> A(rowBytes * h), B(rowBytes * h), buf(rowBytes);
        auto bit = [&](const std::vector<uint8_t> &L, int r, int c) {
            return (L[r * rowBytes + c / 8] >> (7 - c % 8)) & 1;
        };
        for (auto *L : {&A, &B})
            for (int r = 0; r < h; ++r)
                for (int c = 0; c < w; ++c)
                    if (rng() & 1) (*L)[r * rowBytes + c / 8] |= static_cast<uint8_t>(0x80 >> (c % 8));
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -3; dx <= 3; ++dx) {
                int64_t want = 0;
                for (int r = 0; r < h; ++r)
                    for (int c = 0; c < w; ++c) {
                        const int sr = r + dy, sc = c + dx;
                        const int s = (sr >= 0 && sr < h && sc >= 0 && sc < w) ? bit(B, sr, sc) : 0;
                        want += bit(A, r, c) ^ s;
                    }
                ASSERT_EQ(translation_detail::shiftedDifference(A.data(), B.data(), w, h, dx, dy, buf.data()), want)
                        << "w " << w << " shift " << dx << ", " << dy;
            }
    }
}
