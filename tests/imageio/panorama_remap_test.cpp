// Mirror-ball to latitude-longitude remap: the geometry, the cubic weights,
// the exponent byte of the re-encoded HDR pixels, the three modes, and a round
// trip of a real HDR panorama through a mirror ball.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "imageio/imageio.h"
#include "imageio/imageio_library.h"
#include "imageio/panorama_geometry.h"
#include "rgbe_fixture.h"
#include "test_support.h"

using imageio_internal::cubicWeights;
using imageio_internal::mirrorBallPosition;
using imageio_internal::panoramaAngles;

namespace {

using Bytes = std::vector<unsigned char>;
const double kPi = 3.14159265358979323846;

// Inverse of the remap geometry: the panorama position (j, i) of the
// direction that ball pixel centre (x, y) reflects; false outside the ball.
bool ballToPanorama(double x, double y, int W, int H, double &j, double &i) {
    const double u = 2.0 * x / W - 1.0, v = 1.0 - 2.0 * y / H;
    const double r = std::sqrt(u * u + v * v);
    if (r >= 1.0) return false;
    const double theta = 2.0 * std::asin(r), beta = std::atan2(v, u);
    const double dx = std::sin(theta) * std::cos(beta), dy = std::sin(theta) * std::sin(beta), dz = std::cos(theta);
    const double alpha = std::acos(std::clamp(dy, -1.0, 1.0));
    double phi = std::atan2(dz, -dx);
    if (phi < -kPi / 2) phi += 2 * kPi;
    j = phi * (2.0 * W - 1.0) / (2 * kPi) + W / 2.0;
    i = alpha * (H - 1.0) / kPi;
    return true;
}

// Linear colour of a planar RGBE panorama at (j, i), bilinear, wrapping in j.
void samplePanorama(const std::vector<uint8_t> &pano, int pw, int ph, double j, double i, float *rgb) {
    const auto at = [&](int x, int y, int c) {
        x = ((x % pw) + pw) % pw;
        y = std::clamp(y, 0, ph - 1);
        const uint8_t *row = pano.data() + 4 * static_cast<size_t>(pw) * y;
        return vztest::rgbeValue(row[c * pw + x], row[3 * pw + x]);
    };
    const int x0 = static_cast<int>(std::floor(j)), y0 = static_cast<int>(std::floor(i));
    const double fx = j - x0, fy = i - y0;
    for (int c = 0; c < 3; ++c)
        rgb[c] = static_cast<float>((at(x0, y0, c) * (1 - fx) + at(x0 + 1, y0, c) * fx) * (1 - fy) +
                                    (at(x0, y0 + 1, c) * (1 - fx) + at(x0 + 1, y0 + 1, c) * fx) * fy);
}

double lumAt(const std::vector<uint8_t> &img, int w, int x, int y) {
    const uint8_t *row = img.data() + 4 * static_cast<size_t>(w) * y;
    const uint8_t e = row[3 * w + x];
    return 0.2 * vztest::rgbeValue(row[x], e) + 0.7 * vztest::rgbeValue(row[w + x], e) +
           0.1 * vztest::rgbeValue(row[2 * w + x], e);
}

}  // namespace

TEST(PanoramaRemap, Geometry) {
    struct Case {
        double phi, alpha;
        double x, y;  // for a 1024 x 1024 ball
    } cases[] = {
            {kPi / 2, kPi / 2, 512, 512},                        // straight ahead: the ball's centre
            {0.0, 0.0, 512, 512 * (1 - std::sin(kPi / 4))},      // straight up: halfway to the top rim
            {kPi / 2, kPi, 512, 512 * (1 + std::sin(kPi / 4))},  // straight down
            {0.0, kPi / 2, 512 * (1 - std::sin(kPi / 4)), 512},  // to the side at phi 0
            {kPi / 6, kPi / 2, 256, 512},                        // 60 degrees aside: half the radius
    };
    for (const Case &c : cases) {
        double x, y;
        mirrorBallPosition(c.phi, c.alpha, 1024, 1024, &x, &y);
        EXPECT_NEAR(x, c.x, 1e-9) << c.phi << " " << c.alpha;
        EXPECT_NEAR(y, c.y, 1e-9) << c.phi << " " << c.alpha;
    }
    // Panorama columns span 2 pi over 2W - 1 steps from -pi / 2; rows span pi.
    double phi, alpha;
    panoramaAngles(0, 0, 1024, 1024, &phi, &alpha);
    EXPECT_NEAR(phi, -512 * 2 * kPi / 2047, 1e-12);
    EXPECT_EQ(alpha, 0.0);
    panoramaAngles(2047, 1023, 1024, 1024, &phi, &alpha);
    EXPECT_NEAR(phi - (-512 * 2 * kPi / 2047), 2 * kPi, 1e-12);
    EXPECT_NEAR(alpha, kPi, 1e-12);
    panoramaAngles(5, 0, 8, 1, &phi, &alpha);
    EXPECT_EQ(alpha, 0.0) << "a one-row panorama";
}

TEST(PanoramaRemap, CubicWeights) {
    struct Case {
        double f;
        double w[4];
    } cases[] = {
            {0.0, {0, 1, 0, 0}},
            {1.0, {0, 0, 1, 0}},
            {0.5, {-0.075, 0.575, 0.575, -0.075}},
            {0.25,
             {0.25 * ((-1.0 / 12 + 0.8) * 0.25 - 7.0 / 15), ((0.25 - 1.8) * 0.25 - 0.2) * 0.25 + 1,
              ((1.2 - 0.25) * 0.25 + 0.8) * 0.25, ((1.0 / 12 - 0.2) * 0.25 - 2.0 / 15) * 0.25}},
    };
    for (const Case &c : cases) {
        double w[4];
        cubicWeights(c.f, w);
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(w[k], c.w[k], 1e-12) << c.f << " tap " << k;
    }
    // Every fraction: the weights sum to 1 and reproduce a straight line.
    for (double f = 0; f <= 1.0; f += 1.0 / 64) {
        double w[4];
        cubicWeights(f, w);
        EXPECT_NEAR(w[0] + w[1] + w[2] + w[3], 1.0, 1e-12);
        EXPECT_NEAR(-w[0] + w[2] + 2 * w[3], f, 1e-12);
    }
}

TEST(PanoramaRemap, HdrExponentByteAndModes) {
    // A uniform ball: every mode gives the ball's colour with its own
    // exponent byte (re-encoding from values 256 times the file scale takes
    // the frexp exponent plus 120).
    const int W = 32, H = 32;
    for (unsigned char e : {100, 140, 200}) {
        const Bytes ball = [&] {
            Bytes b(4 * W * H);
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    unsigned char *row = b.data() + 4 * W * y;
                    row[x] = 200;
                    row[W + x] = 100;
                    row[2 * W + x] = 50;
                    row[3 * W + x] = e;
                }
            return b;
        }();
        for (int mode : {0, 1, 2}) {
            Bytes pano(4 * 2 * W * H + 1, 0xEE);
            ASSERT_EQ(remap_hdr(mode, W, H, ball.data(), pano.data()), H);
            EXPECT_EQ(pano.back(), 0xEE) << "nothing past 2W x H";
            for (int i = 0; i < H; ++i)
                for (int j = 0; j < 2 * W; ++j) {
                    const unsigned char *row = pano.data() + 4 * 2 * W * i;
                    ASSERT_EQ(row[3 * 2 * W + j], e) << "mode " << mode;
                    // Interpolation may lose the last bit to rounding.
                    ASSERT_NEAR(row[j], 200, 1);
                    ASSERT_NEAR(row[2 * W + j], 100, 1);
                    ASSERT_NEAR(row[4 * W + j], 50, 1);
                }
        }
    }
    // Mode 3 leaves the panorama untouched; H < 1 returns 0.
    const Bytes ball(4 * W * H, 77);
    Bytes pano(4 * 2 * W * H, 0xEE);
    EXPECT_EQ(remap_hdr(3, W, H, ball.data(), pano.data()), H);
    EXPECT_TRUE(std::all_of(pano.begin(), pano.end(), [](unsigned char b) { return b == 0xEE; }));
    EXPECT_EQ(remap_hdr(0, W, 0, ball.data(), pano.data()), 0);

    // A black neighbour contributes nothing: half the ball black, half
    // (128, 128, 128) at exponent 140; every panorama pixel is either
    // black, that colour, or a darker mix of the same colour.
    Bytes half(4 * W * H, 0);
    for (int y = 0; y < H; ++y)
        for (int x = W / 2; x < W; ++x)
            for (int p = 0; p < 4; ++p) half[4 * W * y + p * W + x] = p < 3 ? 128 : 140;
    Bytes mix(4 * 2 * W * H);
    remap_hdr(1, W, H, half.data(), mix.data());
    for (int i = 0; i < H; ++i)
        for (int j = 0; j < 2 * W; ++j) {
            const unsigned char *row = mix.data() + 4 * 2 * W * i;
            const double v = vztest::rgbeValue(row[j], row[6 * W + j]);
            ASSERT_LE(v, vztest::rgbeValue(128, 140) * 1.0001);
            ASSERT_EQ(row[j], row[2 * W + j]);
        }
}

TEST(PanoramaRemap, CubicHdrRemapHasNoHolesNextToALightSource) {
    // A sky of 1.0 with a sun 2^17 times brighter: the cubic's negative
    // lobes would push its neighbours below zero; they stay at the sky.
    const int W = 64, H = 64;
    const std::vector<uint8_t> ball = vztest::makeRgbe(W, H, [](int x, int y, float *c) {
        const bool sun = std::abs(x - 40) <= 1 && std::abs(y - 20) <= 1;
        c[0] = c[1] = c[2] = sun ? 131072.0f : 1.0f;
    });
    for (int mode : {1, 2}) {
        std::vector<uint8_t> pano(4 * 2 * static_cast<size_t>(W) * H);
        remap_hdr(mode, W, H, ball.data(), pano.data());
        int bright = 0;
        for (int i = 0; i < H; ++i)
            for (int j = 0; j < 2 * W; ++j) {
                const uint8_t *row = pano.data() + 4 * 2 * static_cast<size_t>(W) * i;
                const double v = vztest::rgbeValue(row[j], row[6 * W + j]);  // the ball's scale again
                ASSERT_GE(v, 0.99) << "mode " << mode << " at " << j << "," << i;
                ASSERT_LE(v, 131072.0 * 1.001);
                bright += v > 2.0;
            }
        EXPECT_GT(bright, 0) << "the sun is in the panorama";
    }
}

TEST(PanoramaRemap, LdrModesReproduceARamp) {
    // Samples 2x along the ball's width: bilinear and cubic reproduce a
    // straight line, nearest rounds the position; 16-bit the same scaled.
    const int W = 100, H = 80, spp = 4, rl = W * spp + 8;
    Bytes ball8(static_cast<size_t>(rl) * H, 0);
    std::vector<unsigned short> ball16(static_cast<size_t>(rl) * H, 0);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            for (int c = 0; c < spp; ++c) {
                ball8[static_cast<size_t>(y) * rl + x * spp + c] = static_cast<unsigned char>(2 * x + (c == 3));
                ball16[static_cast<size_t>(y) * rl + x * spp + c] = static_cast<unsigned short>(600 * x);
            }
    const int drl = 2 * W * spp + 5;
    for (int mode : {0, 1, 2}) {
        Bytes pano8(static_cast<size_t>(drl) * H, 0xEE);
        std::vector<unsigned short> pano16(static_cast<size_t>(drl) * H, 0xEEEE);
        ASSERT_EQ(remap_ldr(mode, 8, W, H, rl, drl, spp, ball8.data(), pano8.data()), H);
        ASSERT_EQ(remap_ldr(mode, 16, W, H, rl, drl, spp, ball16.data(), pano16.data()), H);
        int checked = 0;
        for (int i = 0; i < H; ++i) {
            double phi, alpha;
            panoramaAngles(0, i, W, H, &phi, &alpha);
            for (int j = 0; j < 2 * W; ++j) {
                panoramaAngles(j, i, W, H, &phi, &alpha);
                double x, y;
                mirrorBallPosition(phi, alpha, W, H, &x, &y);
                const unsigned char *p = pano8.data() + static_cast<size_t>(i) * drl + j * spp;
                const unsigned short *q = pano16.data() + static_cast<size_t>(i) * drl + j * spp;
                // Samples 0, (spp - 1) / 2 and spp - 1 are written.
                ASSERT_EQ(p[2], 0xEE) << "sample 2 of 4 is not written";
                ASSERT_EQ(p[0], p[1]);
                if (x < 3 || x > W - 4 || y < 3 || y > H - 4) continue;
                const double expect8 = mode == 0 ? 2 * std::floor(x + 0.5) : 2 * x;
                const double expect16 = mode == 0 ? 600 * std::floor(x + 0.5) : 600 * x;
                ASSERT_NEAR(p[0], expect8, 1.0) << mode << " " << j << "," << i;
                ASSERT_NEAR(p[3], expect8 + 1, 1.0);
                ASSERT_NEAR(q[0], expect16, 1.0);
                ++checked;
            }
            ASSERT_EQ(pano8[static_cast<size_t>(i) * drl + 2 * W * spp], 0xEE) << "row gap untouched";
        }
        EXPECT_GT(checked, W * H / 2);
    }
    Bytes pano(static_cast<size_t>(drl) * H, 0xEE);
    EXPECT_EQ(remap_ldr(3, 8, W, H, rl, drl, spp, ball8.data(), pano.data()), H);
    EXPECT_TRUE(std::all_of(pano.begin(), pano.end(), [](unsigned char b) { return b == 0xEE; }));
    EXPECT_EQ(remap_ldr(1, 12, W, H, rl, drl, spp, ball8.data(), pano.data()), H);
    EXPECT_TRUE(std::all_of(pano.begin(), pano.end(), [](unsigned char b) { return b == 0xEE; }));
    EXPECT_EQ(remap_ldr(1, 8, W, 0, rl, drl, spp, ball8.data(), pano.data()), 0);
}

TEST(PanoramaRemap, LargeBallGivesTwiceItsWidth) {
    const int W = 1024, H = 1024;
    const std::vector<uint8_t> ball = vztest::makeRgbe(W, H, [](int x, int y, float *c) {
        c[0] = 0.1f + x / 1024.0f;
        c[1] = 0.1f + y / 1024.0f;
        c[2] = 0.5f;
    });
    std::vector<uint8_t> pano(4 * 2 * static_cast<size_t>(W) * H + 4, 0xEE);
    ASSERT_EQ(remap_hdr(0, W, H, ball.data(), pano.data()), H);
    EXPECT_EQ(pano[pano.size() - 4], 0xEE);
    // The panorama pixel looking straight ahead holds the ball's centre.
    // phi = pi/2 at j = W/2 + (2W - 1)/4, alpha = pi/2 at i = (H - 1)/2.
    const int j = static_cast<int>(std::lround(W / 2.0 + (2.0 * W - 1) / 4)), i = (H - 1) / 2;
    const uint8_t *row = pano.data() + 4 * 2 * static_cast<size_t>(W) * i;
    const uint8_t *centre = ball.data() + 4 * static_cast<size_t>(W) * (H / 2);
    EXPECT_NEAR(row[j], centre[W / 2], 2);
    EXPECT_NEAR(row[2 * W + j], centre[W + W / 2], 2);
}

TEST(PanoramaRemapRealFiles, RoundTripOfARealPanoramaThroughAMirrorBall) {
    VZ_REQUIRE_SHARED_TESTDATA();
    const std::string path = vztest::sharedTestData() + "/hdr/qtcreator/preview_landscape.hdr";
    int pw = 0, ph = 0;
    std::vector<uint8_t> pano;
    ASSERT_TRUE(vztest::loadHdrFile(path, pw, ph, pano)) << path;
    ASSERT_EQ(pw, 2 * ph) << "a latitude-longitude panorama";
    // A mirror ball of four times the panorama's height, made by looking up
    // each ball pixel's direction in the panorama.
    const int W = 4 * ph, H = 4 * ph;
    const int sw = 2 * W;  // the panorama at the ball's scale
    const std::vector<uint8_t> ball = vztest::makeRgbe(W, H, [&](int x, int y, float *c) {
        double j, i;
        c[0] = c[1] = c[2] = 0.0f;
        if (!ballToPanorama(x + 0.5, y + 0.5, W, H, j, i)) return;
        samplePanorama(pano, pw, ph, j * pw / sw, i * (ph - 1) / (H - 1.0), c);
    });
    std::vector<uint8_t> back(4 * static_cast<size_t>(sw) * H);
    ASSERT_EQ(remap_hdr(2, W, H, ball.data(), back.data()), H);

    // Compare with the panorama at the same scale over the directions that
    // the ball shows well (away from the rim, where one ball pixel covers a
    // wide band of the panorama).
    std::vector<double> errors;
    for (int i = 0; i < H; i += 2)
        for (int j = 0; j < sw; j += 2) {
            double phi, alpha, x, y;
            panoramaAngles(j, i, W, H, &phi, &alpha);
            mirrorBallPosition(phi, alpha, W, H, &x, &y);
            const double u = 2 * x / W - 1, v = 1 - 2 * y / H;
            if (u * u + v * v > 0.6 * 0.6) continue;
            float ref[3];
            samplePanorama(pano, pw, ph, static_cast<double>(j) * pw / sw, i * (ph - 1) / (H - 1.0), ref);
            const double a = lumAt(back, sw, j, i) + 1e-6;
            const double b = 0.2 * ref[0] + 0.7 * ref[1] + 0.1 * ref[2] + 1e-6;
            errors.push_back(std::fabs(std::log(a / b)));
        }
    ASSERT_GT(errors.size(), 1000u);
    std::sort(errors.begin(), errors.end());
    EXPECT_LT(errors[errors.size() / 2], 0.05) << "median log error";
    EXPECT_LT(errors[errors.size() * 9 / 10], 0.25) << "90th percentile";

    // To look at: the ball and the panorama back from it.
    std::vector<float> t(256);
    exp_lut_old(t.data());
    Bytes shownBall(3 * static_cast<size_t>(W) * H), shownBack(3 * static_cast<size_t>(sw) * H);
    float mn, mx, mean;
    hdrMinMaxNew(pw, ph, pano.data(), &mn, &mx, &mean);
    rgbe_rep(W, H, 3 * W, ball.data(), shownBall.data(), mean * 128 / 40);
    rgbe_rep(sw, H, 3 * sw, back.data(), shownBack.data(), mean * 128 / 40);
    vztest::writePreviewPpm("ball_landscape", W, H, 3 * W, shownBall.data(), true);
    vztest::writePreviewPpm("remap_landscape", sw, H, 3 * sw, shownBack.data(), true);
}
