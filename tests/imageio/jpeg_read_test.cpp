// Reading JPEG files: header, ICC profile chunks, pixels and embedded
// thumbnails.
#include "base/records.h"
#include "imageio/imageio.h"
#include "imageio/imageio_library.h"
#include "imageio/xmp.h"
#include "meta_fixture.h"
#include "scratch_dir.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

using vztest::Bytes;

namespace {

std::string shared(const std::string &rel) {
    return vztest::sharedTestData() + "/" + rel;
}

// An APP2 ICC chunk: identifier, sequence number, chunk count, payload.
std::pair<int, Bytes> iccChunk(int seq, int count, const Bytes &payload) {
    const char id[] = "ICC_PROFILE";
    Bytes d(id, id + sizeof(id));
    d.push_back(uint8_t(seq));
    d.push_back(uint8_t(count));
    vztest::append(d, payload);
    return {JPEG_APP0 + 2, d};
}

// A smooth RGB test picture.
Bytes gradient(int w, int h, int c) {
    Bytes p(size_t(w) * h * c);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < c; ++k) p[(size_t(y) * w + x) * c + k] = uint8_t(40 + k * 60 + x + y);
    return p;
}

class JpegFiles : public ::testing::Test {
protected:
    std::string image(const std::string &name, const std::vector<std::pair<int, Bytes>> &markers, int w = 16, int h = 8,
                      int c = 3) {
        const std::string p = dir_ + "/" + name;
        EXPECT_TRUE(vztest::writeJpegImage(p, w, h, c, gradient(w, h, c), 95, markers));
        return p;
    }
    vztest::ScratchDir scratch_;
    const std::string dir_ = scratch_.path();
};

}  // namespace

TEST(JpegRealFiles, TowerHeaderAndProfile) {
    VZ_REQUIRE_SHARED_TESTDATA();
    const std::string p = shared("brackets/cr2-tower-3/tower_1.jpg");
    int infos[IMAGEINFOS_INTS] = {0};
    ASSERT_EQ(infojpg(p.c_str(), infos), 8);
    EXPECT_EQ(infos[0], 3522);
    EXPECT_EQ(infos[1], 2348);
    EXPECT_EQ(infos[2], 3);
    EXPECT_EQ(infos[3], 8);
    EXPECT_EQ(infos[4], 1);  // JFIF densities as stored (unit "none")
    EXPECT_EQ(infos[5], 1);
    // exiftool: one APP2 marker of 6936 bytes, the 6922-byte sRGB profile.
    EXPECT_EQ(infos[6], 6922);
    std::vector<unsigned char> icc(infos[6]);
    ASSERT_EQ(jpg_profile(p.c_str(), icc.data()), 6922);
    const Bytes reference = vztest::readFileBytes(shared("icc/v2/sRGB.icc"));
    EXPECT_TRUE(std::equal(reference.begin(), reference.end(), icc.begin()));
}

TEST(JpegRealFiles, DecodeRealPhoto) {
    VZ_REQUIRE_SHARED_TESTDATA();
    const std::string p = shared("jpeg-meta/npm-exif-parser/starfish.jpg");
    int infos[IMAGEINFOS_INTS] = {0};
    ASSERT_EQ(infojpg(p.c_str(), infos), 8);
    const size_t row = size_t(infos[0]) * infos[2];
    std::vector<unsigned char> pixels(row * infos[1], 0);
    EXPECT_EQ(BMreadjpgflat(p.c_str(), pixels.data()), infos[1]);
    // The photo is not blank.
    size_t nonZero = 0;
    for (unsigned char v : pixels) nonZero += v != 0;
    EXPECT_GT(nonZero, pixels.size() / 2);
}

TEST_F(JpegFiles, IccChunksReassembledInSequenceOrder) {
    const Bytes first(100, 0xA1), second(37, 0xB2);
    const std::string p = image("order.jpg", {iccChunk(2, 2, second), iccChunk(1, 2, first)});
    int infos[IMAGEINFOS_INTS] = {0};
    ASSERT_EQ(infojpg(p.c_str(), infos), 8);
    EXPECT_EQ(infos[6], 137);
    std::vector<unsigned char> icc(137, 0);
    ASSERT_EQ(jpg_profile(p.c_str(), icc.data()), 137);
    EXPECT_TRUE(std::all_of(icc.begin(), icc.begin() + 100, [](unsigned char v) { return v == 0xA1; }));
    EXPECT_TRUE(std::all_of(icc.begin() + 100, icc.end(), [](unsigned char v) { return v == 0xB2; }));
}

TEST_F(JpegFiles, InconsistentIccChunksGiveNoProfile) {
    const Bytes a(20, 1), b(30, 2);
    struct Case {
        const char *name;
        std::vector<std::pair<int, Bytes>> markers;
    };
    const Case cases[] = {
            {"missing middle", {iccChunk(1, 3, a), iccChunk(3, 3, b)}},
            {"sequence zero", {iccChunk(0, 1, a)}},
            {"repeated sequence", {iccChunk(1, 2, a), iccChunk(1, 2, b)}},
            {"count changes", {iccChunk(1, 2, a), iccChunk(2, 3, b)}},
            {"sequence above count", {iccChunk(2, 1, a)}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string p = image("bad.jpg", c.markers);
        int infos[IMAGEINFOS_INTS] = {0};
        infos[6] = -77;  // left as the caller set it
        ASSERT_EQ(infojpg(p.c_str(), infos), 8);
        EXPECT_EQ(infos[6], -77);
        std::vector<unsigned char> icc(64, 0);
        EXPECT_EQ(jpg_profile(p.c_str(), icc.data()), 0);
    }
}

TEST_F(JpegFiles, ShortIccMarkers) {
    // 14 data bytes: an empty chunk; 13 bytes: not a chunk at all.
    const std::string empty = image("e.jpg", {iccChunk(1, 2, {}), iccChunk(2, 2, {9, 9, 9})});
    int infos[IMAGEINFOS_INTS] = {0};
    ASSERT_EQ(infojpg(empty.c_str(), infos), 8);
    EXPECT_EQ(infos[6], 3);

    Bytes thirteen = iccChunk(1, 1, {}).second;
    thirteen.pop_back();
    const std::string ignored = image("i.jpg", {{JPEG_APP0 + 2, thirteen}, iccChunk(1, 1, {4, 5})});
    std::memset(infos, 0, sizeof(infos));
    ASSERT_EQ(infojpg(ignored.c_str(), infos), 8);
    EXPECT_EQ(infos[6], 2);
    // Only empty chunks: a total of 0 is no profile.
    const std::string zero = image("z.jpg", {iccChunk(1, 1, {})});
    std::memset(infos, 0, sizeof(infos));
    ASSERT_EQ(infojpg(zero.c_str(), infos), 8);
    EXPECT_EQ(infos[6], 0);
    unsigned char buf[4];
    EXPECT_EQ(jpg_profile(zero.c_str(), buf), 0);
}

TEST_F(JpegFiles, PixelsGreyAndCmyk) {
    // RGB at high quality decodes close to the source.
    const std::string rgb = image("rgb.jpg", {}, 24, 16, 3);
    std::vector<unsigned char> out(24 * 16 * 3, 0);
    ASSERT_EQ(BMreadjpgflat(rgb.c_str(), out.data()), 16);
    const Bytes src = gradient(24, 16, 3);
    for (size_t i = 0; i < src.size(); ++i) ASSERT_NEAR(int(out[i]), int(src[i]), 6) << i;

    const std::string grey = image("grey.jpg", {}, 16, 8, 1);
    int infos[IMAGEINFOS_INTS] = {0};
    ASSERT_EQ(infojpg(grey.c_str(), infos), 8);
    EXPECT_EQ(infos[2], 1);
    std::vector<unsigned char> g(16 * 8, 0);
    EXPECT_EQ(BMreadjpgflat(grey.c_str(), g.data()), 8);

    const std::string cmyk = image("cmyk.jpg", {}, 16, 8, 4);
    std::memset(infos, 0, sizeof(infos));
    ASSERT_EQ(infojpg(cmyk.c_str(), infos), 8);
    EXPECT_EQ(infos[2], 4);
}

TEST_F(JpegFiles, BlueGreenRedRowsWithStride) {
    const std::string p = image("dib.jpg", {}, 10, 6, 3);
    std::vector<unsigned char> flat(10 * 6 * 3);
    ASSERT_EQ(BMreadjpgflat(p.c_str(), flat.data()), 6);
    const int stride = 40;  // 30 bytes of pixels, 10 untouched
    std::vector<unsigned char> dib(stride * 6, 0xEE);
    ASSERT_EQ(BMreadjpg4dib(p.c_str(), stride, dib.data()), 6);
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 10; ++x) {
            const unsigned char *s = &flat[(y * 10 + x) * 3];
            const unsigned char *d = &dib[y * stride + x * 3];
            EXPECT_EQ(d[0], s[2]);
            EXPECT_EQ(d[1], s[1]);
            EXPECT_EQ(d[2], s[0]);
        }
        for (int k = 30; k < stride; ++k) EXPECT_EQ(dib[y * stride + k], 0xEE);
    }
    // A stride shorter than the row packs the rows.
    std::vector<unsigned char> packed(10 * 6 * 3);
    ASSERT_EQ(BMreadjpg4dib(p.c_str(), 4, packed.data()), 6);
    EXPECT_EQ(packed[30], flat[32]);
}

TEST_F(JpegFiles, UnreadableFilesReportErrors) {
    int infos[IMAGEINFOS_INTS] = {0};
    unsigned char buf[64];
    const std::string missing = dir_ + "/missing.jpg";
    EXPECT_EQ(infojpg(missing.c_str(), infos), -1);
    EXPECT_EQ(jpg_profile(missing.c_str(), buf), -1);
    EXPECT_EQ(BMreadjpgflat(missing.c_str(), buf), -1);
    EXPECT_EQ(BMreadjpg4dib(missing.c_str(), 0, buf), -1);

    // Not a JPEG: the library's message code comes back negated, before any
    // header entry is written.
    const std::string text = dir_ + "/text.jpg";
    ASSERT_TRUE(vztest::writeFileBytes(text, vztest::bytesOf("this is not an image at all")));
    EXPECT_EQ(infojpg(text.c_str(), infos), -JERR_NO_SOI);
    EXPECT_EQ(infos[0], 0);
    EXPECT_EQ(jpg_profile(text.c_str(), buf), -JERR_NO_SOI);
    EXPECT_EQ(BMreadjpgflat(text.c_str(), buf), -JERR_NO_SOI);
    const std::string empty = dir_ + "/empty.jpg";
    ASSERT_TRUE(vztest::writeFileBytes(empty, {}));
    EXPECT_EQ(infojpg(empty.c_str(), infos), -JERR_INPUT_EMPTY);
}

// Data that end early or are damaged are refused with the library's message
// code, never decoded with the missing part filled in.
TEST_F(JpegFiles, TruncatedAndDamagedCopiesAreRefused) {
    const std::string p = image("whole.jpg", {iccChunk(1, 1, Bytes(50, 3))}, 64, 48, 3);
    const Bytes whole = vztest::readFileBytes(p);
    const std::string cut = dir_ + "/cut.jpg";
    std::vector<unsigned char> out(64 * 48 * 3);
    ASSERT_EQ(BMreadjpgflat(p.c_str(), out.data()), 48);
    int refusedAfterHeader = 0;
    for (size_t n = 0; n + 2 < whole.size(); n += 23) {
        ASSERT_TRUE(vztest::writeFileBytes(cut, Bytes(whole.begin(), whole.begin() + n)));
        int infos[IMAGEINFOS_INTS] = {0};
        const int r = infojpg(cut.c_str(), infos);
        if (r != 8) {
            EXPECT_LT(r, 0) << n;
            continue;
        }
        ASSERT_EQ(infos[0], 64);
        const int rows = BMreadjpgflat(cut.c_str(), out.data());
        EXPECT_LT(rows, 0) << n << " " << rows;
        if (rows == -JWRN_JPEG_EOF) ++refusedAfterHeader;
    }
    EXPECT_GT(refusedAfterHeader, 0);
    // Flipped bytes all over the scan: corrupt data.
    Bytes damaged = whole;
    for (size_t i = 200; i < damaged.size() - 2; i += 7) damaged[i] ^= 0x5A;
    ASSERT_TRUE(vztest::writeFileBytes(cut, damaged));
    EXPECT_LT(BMreadjpgflat(cut.c_str(), out.data()), 0);
    EXPECT_LT(BMreadjpg4dib(cut.c_str(), 0, out.data()), 0);

    // The library's words for a code, cut before its first value.
    char text[64];
    EXPECT_GT(jpeg_message_text(-JWRN_JPEG_EOF, text, sizeof text), 0);
    EXPECT_STREQ("Premature end of JPEG file", text);
    jpeg_message_text(JWRN_EXTRANEOUS_DATA, text, sizeof text);
    EXPECT_STREQ("Corrupt JPEG data", text);
    EXPECT_EQ(0, jpeg_message_text(100000, text, sizeof text));
    EXPECT_STREQ("", text);
}

namespace {

// Decodes the file band by band into one image; the rows each band gave
// are summed into *rows (a negative band result is returned at once).
int decodeInBands(const std::string &path, int bands, int w, int h, int c, std::vector<unsigned char> &out) {
    out.assign(size_t(w) * h * c, 0xEE);
    int rows = 0;
    for (int b = 0; b < bands; ++b) {
        const int r = BMreadjpgflatBand(path.c_str(), out.data(), b, bands, w, h, c);
        if (r < 0) return r;
        rows += r;
    }
    return rows;
}

}  // namespace

TEST(JpegBands, StartsCoverTheImageInRowGroups) {
    for (int height : {1, 15, 600, 2348, 65500})
        for (int bands = 1; bands <= 4; ++bands) {
            EXPECT_EQ(0, jpegBandStart(height, 0, bands));
            EXPECT_EQ(height, jpegBandStart(height, bands, bands));
            for (int b = 1; b < bands; ++b) {
                const int s = jpegBandStart(height, b, bands);
                EXPECT_EQ(0, s % 16) << height << " " << b << "/" << bands;
                EXPECT_LE(jpegBandStart(height, b - 1, bands), s);
                EXPECT_LE(s, height);
            }
        }
    // Lower bands are shorter: each also passes over the rows above it.
    const int a = jpegBandStart(2348, 1, 3), b = jpegBandStart(2348, 2, 3);
    EXPECT_GT(a, b - a);
    EXPECT_GT(b - a, 2348 - b);
}

TEST_F(JpegFiles, BandsTogetherGiveTheWholeImage) {
    const int w = 40, h = 600;
    const std::string p = image("tall.jpg", {}, w, h, 3);
    std::vector<unsigned char> flat(size_t(w) * h * 3), banded;
    ASSERT_EQ(h, BMreadjpgflat(p.c_str(), flat.data()));
    for (int bands = 1; bands <= 4; ++bands) {
        EXPECT_EQ(h, decodeInBands(p, bands, w, h, 3, banded)) << bands;
        EXPECT_TRUE(banded == flat) << bands;
    }
    const std::string grey = image("grey.jpg", {}, w, h, 1);
    std::vector<unsigned char> g(size_t(w) * h);
    ASSERT_EQ(h, BMreadjpgflat(grey.c_str(), g.data()));
    EXPECT_EQ(h, decodeInBands(grey, 3, w, h, 1, banded));
    EXPECT_TRUE(banded == g);

    // A progressive file comes whole from its first band.
    const std::string prog = dir_ + "/progressive.jpg";
    ASSERT_TRUE(vztest::writeJpegImage(prog, w, h, 3, gradient(w, h, 3), 95, {}, false, true));
    ASSERT_EQ(h, BMreadjpgflat(prog.c_str(), flat.data()));
    std::vector<unsigned char> one(flat.size(), 0xEE);
    EXPECT_EQ(h, BMreadjpgflatBand(prog.c_str(), one.data(), 0, 3, w, h, 3));
    EXPECT_TRUE(one == flat);
    EXPECT_EQ(0, BMreadjpgflatBand(prog.c_str(), one.data(), 1, 3, w, h, 3));

    // Another size than the run expects, a missing file, a cut file.
    EXPECT_EQ(-3, BMreadjpgflatBand(p.c_str(), banded.data(), 0, 2, w, h + 16, 3));
    EXPECT_EQ(-3, BMreadjpgflatBand(p.c_str(), banded.data(), 0, 2, w, h, 1));
    EXPECT_EQ(-1, BMreadjpgflatBand((dir_ + "/none.jpg").c_str(), banded.data(), 0, 2, w, h, 3));
    const Bytes whole = vztest::readFileBytes(p);
    const std::string cut = dir_ + "/cut.jpg";
    ASSERT_TRUE(vztest::writeFileBytes(cut, Bytes(whole.begin(), whole.end() - 60)));
    const int r = decodeInBands(cut, 3, w, h, 3, banded);
    EXPECT_TRUE(r < 0 || r < h) << r;
}

TEST(JpegRealFiles, TowerInBandsMatchesTheWholeDecode) {
    VZ_REQUIRE_SHARED_TESTDATA();
    const std::string p = shared("brackets/cr2-tower-3/tower_1.jpg");
    std::vector<unsigned char> flat(size_t(3522) * 2348 * 3), banded;
    ASSERT_EQ(2348, BMreadjpgflat(p.c_str(), flat.data()));
    for (int bands : {2, 4}) {
        EXPECT_EQ(2348, decodeInBands(p, bands, 3522, 2348, 3, banded));
        EXPECT_TRUE(banded == flat) << bands;
    }
}

TEST(JpegThumbnail, EmbeddedThumbnailOfARealPhoto) {
    VZ_REQUIRE_SHARED_TESTDATA();
    const std::string p = shared("jpeg-meta/camera/IMG_1054.JPG");
    int m[METADATA_INTS] = {0}, g[GPSBUF_INTS] = {0};
    get_exif_data(p.c_str(), 1, m, g);
    ASSERT_EQ(m[16], 3294);
    ASSERT_EQ(m[17], 11839);
    const Bytes file = vztest::readFileBytes(p);
    const Bytes thumb(file.begin() + m[16], file.begin() + m[16] + m[17]);

    int w = 0, h = 0, c = 0;
    // exiftool: a 256x192 thumbnail.
    EXPECT_EQ(bmread_jpg_thumbnail(thumb.data(), int(thumb.size()), 1, &w, &h, &c, nullptr, nullptr), 192);
    EXPECT_EQ(w, 256);
    EXPECT_EQ(h, 192);
    EXPECT_EQ(c, 3);

    std::vector<unsigned char> rgb(256 * 192 * 3);
    int h2 = 0;
    EXPECT_EQ(bmread_jpg_thumbnail(thumb.data(), int(thumb.size()), 0, &w, &h2, &c, nullptr, rgb.data()),
              256 * 192 * 3);
    EXPECT_EQ(h2, 192);

    // With a stride: padded rows, first and last samples exchanged.
    const int stride = 256 * 3 + 8;
    std::vector<unsigned char> bgr(size_t(stride) * 192, 0x77);
    EXPECT_EQ(bmread_jpg_thumbnail(thumb.data(), int(thumb.size()), 0, &w, &h2, &c, &stride, bgr.data()), stride * 192);
    for (int y = 0; y < 192; y += 17)
        for (int x = 0; x < 256; x += 13) {
            EXPECT_EQ(bgr[size_t(y) * stride + x * 3 + 0], rgb[(size_t(y) * 256 + x) * 3 + 2]);
            EXPECT_EQ(bgr[size_t(y) * stride + x * 3 + 2], rgb[(size_t(y) * 256 + x) * 3 + 0]);
        }
    EXPECT_EQ(bgr[stride - 1], 0);  // the gap comes from the zero-filled row buffer
}

TEST(JpegThumbnail, DarkBandsAreTrimmed) {
    // 32x64 picture: 3 black rows on top, 2 at the bottom, grey between.
    const int w = 32, h = 64;
    Bytes px(size_t(w) * h * 3, 180);
    for (int y = 0; y < h; ++y)
        if (y < 3 || y >= h - 2) std::fill(px.begin() + size_t(y) * w * 3, px.begin() + size_t(y + 1) * w * 3, 0);
    vztest::ScratchDir dir;
    const std::string p = dir.file("dark.jpg");
    ASSERT_TRUE(vztest::writeJpegImage(p, w, h, 3, px, 100));
    const Bytes data = vztest::readFileBytes(p);
    // Bands of a quarter of the height or more are kept.
    std::fill(px.begin(), px.begin() + size_t(20) * w * 3, 0);
    ASSERT_TRUE(vztest::writeJpegImage(p, w, h, 3, px, 100));
    const Bytes wide = vztest::readFileBytes(p);

    std::vector<unsigned char> out(size_t(w) * h * 3, 0);
    int ow = 0, oh = -1, oc = 0;
    EXPECT_EQ(bmread_jpg_thumbnail(data.data(), int(data.size()), 2, &ow, &oh, &oc, nullptr, out.data()), w * h * 3);
    EXPECT_EQ(oh, h - 5);
    // The first row now is the first grey one.
    EXPECT_GT(out[0], 150);
    EXPECT_GT(out[size_t(oh - 1) * w * 3], 150);

    oh = -1;
    EXPECT_EQ(bmread_jpg_thumbnail(wide.data(), int(wide.size()), 2, &ow, &oh, &oc, nullptr, out.data()), w * h * 3);
    EXPECT_EQ(oh, -1);
    EXPECT_LT(out[0], 10);
}

TEST(JpegThumbnail, BrokenDataReturnsAnError) {
    VZ_REQUIRE_SHARED_TESTDATA();
    const std::string p = shared("jpeg-meta/camera/IMG_1054.JPG");
    const Bytes file = vztest::readFileBytes(p);
    ASSERT_GE(file.size(), size_t(3294 + 11839)) << p;
    const Bytes thumb(file.begin() + 3294, file.begin() + 3294 + 11839);
    std::vector<unsigned char> out(256 * 192 * 3);
    int w, h, c;
    // Not JPEG data at all.
    const Bytes junk(100, 0x42);
    EXPECT_EQ(bmread_jpg_thumbnail(junk.data(), int(junk.size()), 0, &w, &h, &c, nullptr, out.data()), -3);
    // Data that end inside the header or inside the scan: an error of this
    // image, never the end of the program.
    for (size_t n : {size_t(0), size_t(10), size_t(300), size_t(600), size_t(5000), thumb.size() - 2}) {
        h = 0;
        const int r = bmread_jpg_thumbnail(thumb.data(), int(n), 0, &w, &h, &c, nullptr, out.data());
        EXPECT_EQ(r, -3) << n;
    }
    // The decoder still works after an error.
    EXPECT_EQ(bmread_jpg_thumbnail(thumb.data(), int(thumb.size()), 1, &w, &h, &c, nullptr, nullptr), 192);
}

// A result written by the JPEG writer from a real source's records reads
// back through the readers with the same metadata, IPTC block and profile.
TEST(JpegRoundTrip, ResultCarriesTheSourceMetadata) {
    VZ_REQUIRE_SHARED_TESTDATA();
    const std::string src = shared("brackets/cr2-tower-3/tower_1.jpg");
    int md[METADATA_INTS] = {0}, gps[GPSBUF_INTS] = {0};
    get_exif_data(src.c_str(), 1, md, gps);
    std::strcpy(reinterpret_cast<char *>(md) + METADATA_LENS_OFFSET, "EF-S 10-22mm");
    std::vector<unsigned char> iptc(md[19] + 1, 0);
    ASSERT_EQ(read_iptc(src.c_str(), md[19], md[18], iptc.data()), md[19]);
    int infos[IMAGEINFOS_INTS] = {0};
    ASSERT_EQ(infojpg(src.c_str(), infos), 8);
    std::vector<unsigned char> icc(infos[6]);
    ASSERT_EQ(jpg_profile(src.c_str(), icc.data()), infos[6]);

    const int w = 40, h = 24;
    const Bytes px = gradient(w, h, 3);
    int saveInfos[SAVEINFOS_INTS] = {w, h, 3, 8, 72, 72, infos[6], 0, 0, 0, 1};
    tmParam settings;
    def_param(11, &settings);
    vztest::ScratchDir dir;
    const std::string out = dir.file("result.jpg");
    ASSERT_EQ(BMwritejpg(out.c_str(), 90, saveInfos, w * 3, icc.data(), md, gps, md[19], iptc.data(), 11, &settings,
                         px.data()),
              h);

    int back[METADATA_INTS] = {0}, backGps[GPSBUF_INTS] = {0};
    get_exif_data(out.c_str(), 1, back, backGps);
    for (int i : {0, 2, 3, 5, 10, 11}) EXPECT_EQ(back[i], md[i]) << "int " << i;
    // Each pass through a single-precision quotient and a truncation may
    // lose one unit of the denominator: 100/63999 comes back as 100/63998.
    EXPECT_NEAR(back[1], md[1], 1);
    const char *b = reinterpret_cast<const char *>(back);
    EXPECT_STREQ(b + METADATA_CAMERA_OFFSET, "Canon EOS 30D");
    EXPECT_STREQ(b + METADATA_DATE_OFFSET, "2009:07:21 13:03:20");
    // The settings packet is this program's own, so it is kept, and its
    // aux:Lens gives the lens name back.
    EXPECT_GT(back[22], 0);
    EXPECT_GT(back[21], 0);
    EXPECT_STREQ(b + METADATA_LENS_OFFSET, "EF-S 10-22mm");

    ASSERT_EQ(back[19], md[19]);
    std::vector<unsigned char> iptcBack(back[19] + 1, 0);
    EXPECT_EQ(read_iptc(out.c_str(), back[19], back[18], iptcBack.data()), md[19]);
    EXPECT_EQ(iptcBack, iptc);

    int outInfos[IMAGEINFOS_INTS] = {0};
    ASSERT_EQ(infojpg(out.c_str(), outInfos), 8);
    EXPECT_EQ(outInfos[0], w);
    EXPECT_EQ(outInfos[4], 72);
    ASSERT_EQ(outInfos[6], infos[6]);
    std::vector<unsigned char> iccBack(outInfos[6]);
    EXPECT_EQ(jpg_profile(out.c_str(), iccBack.data()), infos[6]);
    EXPECT_EQ(iccBack, icc);
}
