// Display bitmaps: unscaled copies of 8-bit, 16-bit and HDR images, the ICC
// transform against Little CMS's own, and the bottom-up bitmaps.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "imageio/imageio.h"
#include "imageio/imageio_library.h"
#include "jpeg_write_fixture.h"
#include "rgbe_fixture.h"
#include "scratch_dir.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<unsigned char>;
using Words = std::vector<unsigned short>;

std::string shared(const std::string &rel) {
    return vztest::sharedTestData() + "/" + rel;
}

// Little CMS's own transform of 8-bit BGR pixels between two profiles, with
// the settings the viewer uses (relative colorimetric, no flags).
Bytes referenceTransform(const Bytes &profile, const std::string &displayProfile, const Bytes &bgr,
                         cmsUInt32Number format = TYPE_BGR_8) {
    cmsHPROFILE in = cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
    cmsHPROFILE out = cmsOpenProfileFromFile(displayProfile.c_str(), "r");
    EXPECT_TRUE(in && out);
    cmsHTRANSFORM xf = cmsCreateTransform(in, format, out, format, INTENT_RELATIVE_COLORIMETRIC, 0);
    EXPECT_TRUE(xf);
    Bytes result(bgr.size());
    const cmsUInt32Number bytesPerPixel = format == TYPE_BGR_16 ? 6 : 3;
    cmsDoTransform(xf, bgr.data(), result.data(), static_cast<cmsUInt32Number>(bgr.size() / bytesPerPixel));
    cmsDeleteTransform(xf);
    cmsCloseProfile(in);
    cmsCloseProfile(out);
    return result;
}

// Captures what a call prints on standard output.
template <typename F>
std::string stdoutOf(F f) {
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

}  // namespace

TEST(DisplayBitmap, UnscaledCopiesAndBackground) {
    // 4 x 3 RGB image, pixel (x, y) = (x, y, 50).
    const int iw = 4, ih = 3, rl = 12;
    Bytes img(rl * ih);
    for (int y = 0; y < ih; ++y)
        for (int x = 0; x < iw; ++x) {
            img[y * rl + x * 3] = static_cast<unsigned char>(x);
            img[y * rl + x * 3 + 1] = static_cast<unsigned char>(y);
            img[y * rl + x * 3 + 2] = 50;
        }
    // A 5 x 4 view at (1, 1): 3 x 2 pixels covered, the rest background.
    const int bm = 16;
    Bytes bitmap(bm * 4, 0);
    EXPECT_EQ(copyBitmapParts8Bits(5, 4, iw, ih, 1, 1, bm, rl, 3, bitmap.data(), img.data()), 1 * rl + 1 * 3);
    for (int v = 0; v < 4; ++v)
        for (int u = 0; u < 5; ++u) {
            const unsigned char *p = bitmap.data() + v * bm + u * 3;
            if (u < 3 && v < 2) {
                EXPECT_EQ(p[0], 1 + u);
                EXPECT_EQ(p[1], 1 + v);
                EXPECT_EQ(p[2], 50);
            } else {
                EXPECT_EQ(p[0], DISPLAY_BACKGROUND);
                EXPECT_EQ(p[2], DISPLAY_BACKGROUND);
            }
        }
    EXPECT_EQ(bitmap[15], DISPLAY_BACKGROUND) << "the whole row length is cleared";

    // Grey 16-bit: three equal bytes, each the high byte; offset in bytes.
    const Words grey = {0x1234, 0xABCD, 0x0101, 0xFFEE};
    Bytes gbm(6 * 2, 0);
    EXPECT_EQ(copyBitmapParts(2, 2, 2, 2, 1, 1, 6, 2, 1, 16, gbm.data(), grey.data()), (1 + 1 * 2) * 2);
    EXPECT_EQ(gbm[0], 0xFF);
    EXPECT_EQ(gbm[1], 0xFF);
    EXPECT_EQ(gbm[2], 0xFF);
    EXPECT_EQ(gbm[3], DISPLAY_BACKGROUND);
    // Grey 8-bit: offset x + y * row length.
    const Bytes g8 = {1, 2, 3, 4, 5, 6};
    Bytes g8bm(9, 0);
    EXPECT_EQ(copyBitmapParts(3, 1, 3, 2, 0, 1, 9, 3, 1, 8, g8bm.data(), g8.data()), 3);
    EXPECT_EQ(g8bm, (Bytes{4, 4, 4, 5, 5, 5, 6, 6, 6}));
    // Four samples: the first three of each pixel.
    const Bytes rgba = {1, 2, 3, 4, 5, 6, 7, 8};
    Bytes abm(6, 0);
    copyBitmapParts(2, 1, 2, 1, 0, 0, 6, 8, 4, 8, abm.data(), rgba.data());
    EXPECT_EQ(abm, (Bytes{1, 2, 3, 5, 6, 7}));
    // An offset past the image leaves only the background.
    Bytes none(bm * 2, 0);
    copyBitmapParts8Bits(5, 2, iw, ih, 9, 0, bm, rl, 3, none.data(), img.data());
    EXPECT_TRUE(std::all_of(none.begin(), none.end(), [](unsigned char b) { return b == DISPLAY_BACKGROUND; }));
}

TEST(DisplayBitmap, UnscaledHdrCopy) {
    // channel = mantissa * table[E] * (exposure > 0 ? 128 / exposure : 1),
    // B, G, R; E = 0 black.
    std::vector<float> table(256);
    exp_lut_old(table.data());  // 2^(E - 136)
    const int w = 3;
    Bytes rgbe(4 * w);
    const unsigned char px[3][4] = {{200, 100, 50, 136}, {0, 0, 0, 0}, {255, 200, 100, 138}};
    for (int x = 0; x < w; ++x)
        for (int p = 0; p < 4; ++p) rgbe[p * w + x] = px[x][p];
    struct Case {
        float exposure;
        Bytes expect;
    } cases[] = {
            {0.0f, {50, 100, 200, 0, 0, 0, 255, 255, 255}},    // factor 1; 4x the third clamps
            {128.0f, {50, 100, 200, 0, 0, 0, 255, 255, 255}},  // 128 / 128
            {512.0f, {12, 25, 50, 0, 0, 0, 100, 200, 255}},    // a quarter
    };
    for (const Case &c : cases) {
        Bytes bm(3 * w + 2, 0);
        EXPECT_EQ(copyBitmapPartsHdr(w, 1, w, 1, 0, 0, c.exposure, 3 * w + 2, 0, bm.data(), rgbe.data(), table.data()),
                  1);
        EXPECT_EQ(Bytes(bm.begin(), bm.begin() + 3 * w), c.expect) << c.exposure;
        EXPECT_EQ(bm[3 * w], DISPLAY_BACKGROUND);
    }
}

TEST(DisplayBitmap, TransformOnlyWhenItsConditionsHold) {
    VZ_REQUIRE_SHARED_TESTDATA();
    const std::string srgb = shared("icc/v4/sRGB.icc"), wide = shared("icc/v4/WideGamutRGB.icc");
    const Bytes profile = vztest::readFileBytes(srgb);
    ASSERT_FALSE(profile.empty() || !vztest::fileExists(wide)) << shared("icc");
    const Bytes img = {10, 200, 90, 250, 30, 120};  // two BGR pixels
    const auto copy = [&](const unsigned char *prof, int len, const char *path, Bytes &bm) {
        bm.assign(6, 0);
        return stdoutOf([&] {
            copyBitmapPartsColorManaged(2, 1, 2, 1, 0, 0, 6, 6, 3, 8, bm.data(), img.data(), prof, len, path);
        });
    };
    Bytes bm;
    EXPECT_EQ(copy(profile.data(), int(profile.size()), wide.c_str(), bm), "In profile auth for");
    EXPECT_EQ(bm, referenceTransform(profile, wide, img));
    EXPECT_NE(bm, img);
    // No display profile, no profile bytes, a zero length: the pixels as copied, nothing printed.
    EXPECT_EQ(copy(profile.data(), int(profile.size()), "", bm), "");
    EXPECT_EQ(bm, img);
    EXPECT_EQ(copy(nullptr, int(profile.size()), wide.c_str(), bm), "");
    EXPECT_EQ(bm, img);
    EXPECT_EQ(copy(profile.data(), 0, wide.c_str(), bm), "");
    EXPECT_EQ(bm, img);
    // Profiles the library cannot use: attempted, the pixels stay.
    const Bytes junk(300, 7);
    EXPECT_EQ(copy(junk.data(), int(junk.size()), wide.c_str(), bm), "In profile auth for");
    EXPECT_EQ(bm, img);
    EXPECT_EQ(copy(profile.data(), int(profile.size()), (wide + ".missing").c_str(), bm), "In profile auth for");
    EXPECT_EQ(bm, img);
    // A grey display profile cannot take RGB pixels.
    EXPECT_EQ(copy(profile.data(), int(profile.size()), shared("icc/v2/Gray.icc").c_str(), bm), "In profile auth for");
    EXPECT_EQ(bm, img);
}

TEST(DisplayBitmapRealFiles, ColourManagedBitmapMatchesLittleCms) {
    VZ_REQUIRE_SHARED_TESTDATA();
    const std::string jpg = shared("brackets/exr-desk-5/desk_3.jpg");
    const std::string srgb = shared("icc/v4/sRGB.icc"), wide = shared("icc/v4/WideGamutRGB.icc");
    const std::string srgb2 = shared("icc/v2/sRGB.icc");
    int info[72] = {0};
    ASSERT_EQ(infojpg(jpg.c_str(), info), 8) << jpg;
    ASSERT_TRUE(vztest::fileExists(wide)) << wide;
    const int w = info[0], h = info[1];
    Bytes img(static_cast<size_t>(w) * h * 3);
    ASSERT_EQ(BMreadjpg4dib(jpg.c_str(), 0, img.data()), h);  // blue-green-red, as the viewer holds it

    struct Case {
        std::string from, to;
    } cases[] = {{srgb, wide}, {wide, srgb}, {srgb2, wide}};
    for (const Case &c : cases) {
        const Bytes profile = vztest::readFileBytes(c.from);
        ASSERT_FALSE(profile.empty());
        // A view of 300 x 200 at (100, 500) in a bitmap with padded rows.
        const int vw = 300, vh = 200, bm = 3 * vw + 4;
        Bytes bitmap(static_cast<size_t>(bm) * vh);
        const std::string said = stdoutOf([&] {
            copyBitmapPartsColorManaged(vw, vh, w, h, 100, 500, bm, 3 * w, 3, 8, bitmap.data(), img.data(),
                                        profile.data(), int(profile.size()), c.to.c_str());
        });
        EXPECT_EQ(said, "In profile auth for");
        Bytes region;
        for (int v = 0; v < vh; ++v)
            region.insert(region.end(), img.begin() + (static_cast<size_t>(500 + v) * w + 100) * 3,
                          img.begin() + (static_cast<size_t>(500 + v) * w + 100 + vw) * 3);
        const Bytes expect = referenceTransform(profile, c.to, region);
        size_t differing = 0;
        for (int v = 0; v < vh; ++v)
            differing += std::memcmp(bitmap.data() + static_cast<size_t>(v) * bm,
                                     expect.data() + static_cast<size_t>(v) * 3 * vw, 3 * vw) != 0;
        EXPECT_EQ(differing, 0u) << c.from << " -> " << c.to;
        // The wide-gamut space holds the same colours with smaller numbers:
        // a saturated source looks duller when its values are read as sRGB.
        vztest::writePreviewPpm("icc_" + std::to_string(&c - cases), vw, vh, bm, bitmap.data(), true);
    }
}

TEST(DisplayBitmap, BottomUpBitmaps) {
    // createDibDrawableBitmap: an unscaled copy with its rows reversed.
    const int w = 3, h = 5, bm = 12;
    Bytes img(static_cast<size_t>(w) * h * 3);
    for (size_t k = 0; k < img.size(); ++k) img[k] = static_cast<unsigned char>(k);
    Bytes dib(bm * h, 0);
    EXPECT_EQ(createDibDrawableBitmap(w, h, 3 * w, bm, 3, 8, 0.0f, nullptr, nullptr, nullptr, 0, "", img.data(),
                                      dib.data()),
              2);
    for (int r = 0; r < h; ++r)
        EXPECT_EQ(0, std::memcmp(dib.data() + r * bm, img.data() + (h - 1 - r) * 3 * w, 3 * w)) << r;
    EXPECT_EQ(dib[9], DISPLAY_BACKGROUND);

    // HDR through the same path.
    std::vector<float> table(256);
    exp_lut_old(table.data());
    const std::vector<uint8_t> rgbe = vztest::makeRgbe(2, 2, [](int x, int y, float *c) {
        c[0] = 0.25f * (x + 1);
        c[1] = 0.5f * (y + 1);
        c[2] = 0.0f;
    });
    Bytes hdib(6 * 2, 0), plain(6 * 2, 0);
    createDibDrawableBitmap(2, 2, 6, 6, 3, 32, 0.0f, nullptr, table.data(), nullptr, 0, "", rgbe.data(), hdib.data());
    copyBitmapPartsHdr(2, 2, 2, 2, 0, 0, 0.0f, 6, 0, plain.data(), rgbe.data(), table.data());
    EXPECT_EQ(0, std::memcmp(hdib.data(), plain.data() + 6, 6));
    EXPECT_EQ(0, std::memcmp(hdib.data() + 6, plain.data(), 6));

    // updateDibDrawableBitmap: image row y to bitmap row H - 1 - y at column x.
    const int H = 6, bmw = 4 * 4;
    Bytes rgba(static_cast<size_t>(4) * 3 * 4);
    for (size_t k = 0; k < rgba.size(); ++k) rgba[k] = static_cast<unsigned char>(100 + k);
    Bytes up(bmw * H, 0);
    // Rows 1 and 2, pixels 1 and 2, of a 4-sample image: copied as they are
    // (no transform with 4 samples, whatever the profiles).
    const Bytes profile = vztest::readFileBytes(shared("icc/v4/sRGB.icc"));
    const std::string wide = shared("icc/v4/WideGamutRGB.icc");
    EXPECT_EQ(stdoutOf([&] {
                  EXPECT_EQ(updateDibDrawableBitmap(0, H, 16, bmw, 4, 8, 1, 2, 1, 2, profile.data(),
                                                    int(profile.size()), wide.c_str(), rgba.data(), up.data()),
                            2);
              }),
              "");
    EXPECT_EQ(0, std::memcmp(up.data() + (H - 2) * bmw + 4, rgba.data() + 16 + 4, 8));
    EXPECT_EQ(0, std::memcmp(up.data() + (H - 3) * bmw + 4, rgba.data() + 32 + 4, 8));
    EXPECT_EQ(up[(H - 2) * bmw], 0) << "column 0 untouched";
    EXPECT_EQ(up[(H - 1) * bmw + 4], 0) << "image row 0 not asked for";

    // 16-bit rows as they are.
    const Words w16 = {0x1111, 0x2222, 0x3333, 0x4444, 0x5555, 0x6666};
    Bytes up16(12 * 2, 0);
    EXPECT_EQ(updateDibDrawableBitmap(0, 2, 6, 12, 3, 16, 0, 2, 0, 1, nullptr, 0, "", w16.data(), up16.data()), 1);
    EXPECT_EQ(0, std::memcmp(up16.data() + 12, w16.data(), 12));

    EXPECT_EQ(updateDibDrawableBitmap(0, 2, 6, 12, 3, 12, 0, 2, 0, 1, nullptr, 0, "", w16.data(), up16.data()), -1);
    EXPECT_EQ(updateDibDrawableBitmap(0, 2, 6, 12, 3, 8, 0, 2, 0, 0, nullptr, 0, "", w16.data(), up16.data()), 0);
    // Rows past the bitmap and pixels past the image row are left out.
    Bytes small(6 * 2, 0);
    EXPECT_EQ(updateDibDrawableBitmap(0, 2, 6, 6, 3, 8, 1, 5, 1, 4, nullptr, 0, "", rgba.data(), small.data()), 4);
    EXPECT_EQ(0, std::memcmp(small.data() + 3, rgba.data() + 6 + 3, 3));
}

TEST(DisplayBitmapRealFiles, BottomUpRowsThroughTheTransform) {
    VZ_REQUIRE_SHARED_TESTDATA();
    const Bytes profile = vztest::readFileBytes(shared("icc/v4/sRGB.icc"));
    const std::string wide = shared("icc/v4/WideGamutRGB.icc");
    const std::string tif = shared("brackets/exr-desk-5/desk_2.tif");
    int info[72] = {0};
    ASSERT_FALSE(profile.empty());
    ASSERT_EQ(infotif(tif.c_str(), 0, info), 16) << tif;
    const int w = info[0], h = info[1];
    // 16-bit rows, blue-green-red, through a 16-bit transform.
    Words img(static_cast<size_t>(w) * h * 3);
    ASSERT_EQ(BMreadtif4dib(tif.c_str(), 0, w, h, 3 * w, 3, 16, img.data()), h);
    const int rows = 40, x = 20, n = 200, y = 300, bm = 6 * w;
    Bytes dib(static_cast<size_t>(bm) * h, 0);
    EXPECT_EQ(stdoutOf([&] {
                  updateDibDrawableBitmap(0, h, 3 * w, bm, 3, 16, x, n, y, rows, profile.data(), int(profile.size()),
                                          wide.c_str(), img.data(), dib.data());
              }),
              "In profile auth for");
    for (int k = 0; k < rows; ++k) {
        const unsigned short *s = img.data() + (static_cast<size_t>(y + k) * w + x) * 3;
        const Bytes row(reinterpret_cast<const unsigned char *>(s), reinterpret_cast<const unsigned char *>(s + 3 * n));
        const Bytes expect = referenceTransform(profile, wide, row, TYPE_BGR_16);
        ASSERT_EQ(0, std::memcmp(dib.data() + static_cast<size_t>(h - 1 - y - k) * bm + x * 6, expect.data(),
                                 expect.size()))
                << k;
    }
}
