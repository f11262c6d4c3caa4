// PSD documents (header, resources, raw and PackBits planes, 32-bit) and ICC
// profile files, on hand-built documents and the shared real files.
#include "imageio/psd.h"
#include "scratch_dir.h"
#include "test_support.h"
#include "tiff_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

namespace {

// One entry of the image resources section as buildPsd serialises it. The name's length goes into
// a single byte, so a name must stay under 256 characters.
struct Resource {
    uint16_t id;
    std::vector<uint8_t> data;
    std::string name;
    // Writes "8BIX" in place of "8BIM", which lets a test stop the resource walk at a chosen
    // block.
    bool badSignature = false;
};

// Description of a document that buildPsd turns into bytes. The defaults give a 2 x 2, 8-bit,
// three-channel RGB header, but planes starts empty and must be filled by the test. Nothing checks
// the planes against the header, and HeaderErrors relies on that to declare channel counts that
// don't match the data.
struct PsdLayout {
    uint32_t width = 2, height = 2;
    uint16_t channels = 3, depth = 8, mode = 3;
    uint16_t compression = 0;
    std::vector<std::vector<uint8_t>> planes;  // big-endian sample bytes, one per channel
    std::vector<Resource> resources;
    // Several tests add this length of 3 by hand when they compute offsets past info[7], so
    // changing the default breaks them.
    std::vector<uint8_t> layerData = {1, 2, 3};
};

// Keeps just the low 16 bits of x, which lets be32 and the size fields pass wider values without a
// cast.
void be16(std::vector<uint8_t> &v, uint32_t x) {
    v.push_back(static_cast<uint8_t>(x >> 8));
    v.push_back(static_cast<uint8_t>(x));
}
void be32(std::vector<uint8_t> &v, uint32_t x) {
    be16(v, x >> 16);
    be16(v, x & 0xffff);
}

// PackBits of one row: runs of three or more as repeats, the rest literal.
std::vector<uint8_t> packRow(const uint8_t *p, size_t n) {
    std::vector<uint8_t> out;
    size_t i = 0;
    while (i < n) {
        // A run stops at 128 because its header byte is 1 - run: 128 gives -127 (0x81), and one
        // more would give -128, the no-op code.
        size_t run = 1;
        while (i + run < n && run < 128 && p[i + run] == p[i]) ++run;
        if (run >= 3) {
            // Four equal bytes give 1 - 4 = -3, stored as 0xFD, so the row {1, 1, 1, 1} packs to
            // FD 01.
            out.push_back(static_cast<uint8_t>(static_cast<int8_t>(1 - static_cast<int>(run))));
            out.push_back(p[i]);
            i += run;
            continue;
        }
        size_t lit = 0;
        while (i + lit < n && lit < 128) {
            // Ends the literal where three equal bytes begin, so the next outer pass writes them
            // as a repeat. It can't trigger at lit = 0, since the run test above would already
            // have taken that case; a literal therefore holds at least one byte.
            if (i + lit + 2 < n && p[i + lit] == p[i + lit + 1] && p[i + lit] == p[i + lit + 2]) break;
            ++lit;
        }
        // The header of a literal is its length less one: {6, 6, 7, 7} has no run of three and
        // packs to 03 06 06 07 07.
        out.push_back(static_cast<uint8_t>(lit - 1));
        out.insert(out.end(), p + i, p + i + lit);
        i += lit;
    }
    return out;
}

// Writes the sections in file order: 26-byte header, colour mode data, resources, layers, then the
// compression code and the samples. With the fixed four bytes of mode data, the resource length is
// at offset 34 and the first resource at 38; tests that patch bytes depend on these positions.
std::vector<uint8_t> buildPsd(const PsdLayout &s) {
    std::vector<uint8_t> v = {'8', 'B', 'P', 'S'};
    be16(v, 1);
    v.insert(v.end(), 6, 0);
    be16(v, s.channels);
    // Height comes before width in the header, the reverse of the order in the info array.
    be32(v, s.height);
    be32(v, s.width);
    be16(v, s.depth);
    be16(v, s.mode);
    // Non-empty mode data makes the reader honour the section's length; one that assumed an empty
    // section would take 0xDEADBEEF for the resource length.
    be32(v, 4);  // colour mode data, skipped
    be32(v, 0xDEADBEEF);
    std::vector<uint8_t> res;
    for (const Resource &r : s.resources) {
        const char *sig = r.badSignature ? "8BIX" : "8BIM";
        res.insert(res.end(), sig, sig + 4);
        be16(res, r.id);
        res.push_back(static_cast<uint8_t>(r.name.size()));
        res.insert(res.end(), r.name.begin(), r.name.end());
        // The length byte and the name together are padded to an even size: an empty name takes 2
        // bytes, "ex" takes 4.
        if ((r.name.size() + 1) % 2) res.push_back(0);
        // The stored length is the unpadded one. A 101-byte profile is recorded as 101 but
        // occupies 102 bytes, so a reader must skip the pad byte to find the next block.
        be32(res, static_cast<uint32_t>(r.data.size()));
        res.insert(res.end(), r.data.begin(), r.data.end());
        if (r.data.size() % 2) res.push_back(0);
    }
    be32(v, static_cast<uint32_t>(res.size()));
    v.insert(v.end(), res.begin(), res.end());
    be32(v, static_cast<uint32_t>(s.layerData.size()));
    v.insert(v.end(), s.layerData.begin(), s.layerData.end());
    be16(v, s.compression);
    // Any code other than 1 is followed by raw planes, whatever the code says.
    if (s.compression == 1) {
        // Needs a depth that is a multiple of 8; both the packing and the row offsets below count
        // in whole bytes.
        const size_t rowBytes = s.width * (s.depth / 8);
        std::vector<std::vector<uint8_t>> rows;
        for (const auto &plane : s.planes)
            for (uint32_t y = 0; y < s.height; ++y) rows.push_back(packRow(plane.data() + y * rowBytes, rowBytes));
        // The byte counts of the rows of all channels come first, channel by channel, and the
        // packed rows follow in the same order. The table thus takes 2 * channels * height bytes.
        for (const auto &r : rows) be16(v, static_cast<uint32_t>(r.size()));
        for (const auto &r : rows) v.insert(v.end(), r.begin(), r.end());
    } else {
        for (const auto &plane : s.planes) v.insert(v.end(), plane.begin(), plane.end());
    }
    return v;
}

// The first half is constant and the second steps by 29, so PackBits gets repeats as well as
// literals. For example, plane8(4, 1) gives 1, 1, 59, 88.
std::vector<uint8_t> plane8(size_t n, int seed) {
    std::vector<uint8_t> p(n);
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(i < n / 2 ? seed : (i * 29 + seed));
    return p;
}

// Returns an empty string when the file is absent; callers assert on that before using the path.
std::string sharedFile(const std::string &rel) {
    const std::string p = vztest::sharedTestData() + "/" + rel;
    return std::filesystem::exists(p) ? p : std::string();
}

// The file name is fixed, so finish with one document before writing the next in the same test.
std::string writePsd(const PsdLayout &s) {
    const std::string path = vztest::testScratchPath("doc.psd");
    vztest::writeFileBytes(path, buildPsd(s));
    return path;
}

}  // namespace

// Checks what getPsdInfo gathers from the resource walk and that psd_profile, which walks the file
// again by itself, agrees with it.
TEST(Psd, InfoResourcesAndProfile) {
    PsdLayout s;
    s.width = 5;
    s.height = 3;
    // An odd size, so the profile block needs a pad byte after its data.
    std::vector<uint8_t> icc(101);
    for (size_t i = 0; i < icc.size(); ++i) icc[i] = static_cast<uint8_t>(i * 7);
    // Resolutions are 16.16 fixed point: 0x012C8000 is 300.5 and is expected as 300, so the
    // fraction is dropped; 0x00F00000 is 240.
    std::vector<uint8_t> resolution = {0x01, 0x2C, 0x80, 0x00, 0, 1, 0, 1, 0x00, 0xF0, 0, 0, 0, 1, 0, 1};
    s.resources = {{1005, resolution, ""},
                   {1058, {9, 9, 9, 9}, "ex"},  // a named resource does not upset the walk
                   {1039, icc, ""}};
    for (int c = 0; c < 3; ++c) s.planes.push_back(plane8(15, c));
    const std::string path = writePsd(s);
    int info[72] = {};
    const int offset = getPsdInfo(path.c_str(), info);
    ASSERT_GT(offset, 0);
    EXPECT_EQ(info[0], 5);
    EXPECT_EQ(info[1], 3);
    EXPECT_EQ(info[2], 8);
    EXPECT_EQ(info[3], 3);
    EXPECT_EQ(info[4], 300);
    EXPECT_EQ(info[5], 240);
    EXPECT_EQ(info[6], 101);
    // The return value and info[7] are the same position, from which load_psd later finds the
    // layer section and the image data.
    EXPECT_EQ(info[7], offset);
    const std::vector<uint8_t> bytes = vztest::readFileBytes(path);
    // The layer section length (3) sits at [7]; the EXIF data at [8].
    EXPECT_EQ(bytes[offset + 3], 3);
    EXPECT_EQ(bytes[info[8]], 9);
    std::vector<unsigned char> prof(101);
    EXPECT_EQ(psd_profile(path.c_str(), prof.data()), 101);
    EXPECT_EQ(std::vector<uint8_t>(prof.begin(), prof.end()), icc);

    // A block without the signature ends the walk; what came before stands.
    s.resources = {{1005, resolution, ""}, {1234, {1, 2}, "", true}, {1039, icc, ""}};
    const std::string stop = writePsd(s);
    int info2[72] = {};
    // A marker: when the walk ends before a profile is reached, getPsdInfo leaves this entry as it
    // was. A caller that wants to tell "no profile" apart must preset it.
    info2[6] = -9;
    ASSERT_GT(getPsdInfo(stop.c_str(), info2), 0);
    EXPECT_EQ(info2[4], 300);
    EXPECT_EQ(info2[6], -9);
    EXPECT_EQ(psd_profile(stop.c_str(), prof.data()), 0);

    // Two profile blocks: the length reported and the bytes copied both come
    // from the first, so the copy fits the buffer sized from the length.
    s.resources = {{1039, icc, ""}, {1039, {1, 2, 3, 4}, ""}};
    const std::string twice = writePsd(s);
    int info3[72] = {};
    ASSERT_GT(getPsdInfo(twice.c_str(), info3), 0);
    EXPECT_EQ(info3[6], 101);
    // Eight guard bytes behind the 101 expected ones show whether the copy goes past the reported
    // length.
    std::vector<unsigned char> guarded(101 + 8, 0xEE);
    EXPECT_EQ(psd_profile(twice.c_str(), guarded.data()), 101);
    EXPECT_TRUE(std::equal(icc.begin(), icc.end(), guarded.begin()));
    EXPECT_EQ(guarded[101], 0xEE);
}

// Covers the error codes of getPsdInfo for bad headers and sections, and checks that psd_profile
// refuses the same unsupported modes with the same code.
TEST(Psd, HeaderErrors) {
    PsdLayout s;
    for (int c = 0; c < 3; ++c) s.planes.push_back(plane8(4, c));
    struct Case {
        const char *name;
        uint16_t channels, mode;
        // Zero stands for an accepted document: getPsdInfo then returns a positive offset, and
        // psd_profile returns 0 because there is no profile block.
        int expect;
    } cases[] = {{"grey", 1, 1, -3},
                 {"cmyk", 4, 4, -3},
                 {"two channels", 2, 3, -3},
                 {"grey mode", 3, 1, -3},
                 {"rgb", 3, 3, 0}};
    for (const Case &c : cases) {
        // The three planes stay as they are while the declared count changes. The CMYK case is
        // therefore also short of data, yet expects -3, so the mode is judged before the section
        // sizes.
        s.channels = c.channels;
        s.mode = c.mode;
        const std::string path = writePsd(s);
        int info[72] = {};
        const int r = getPsdInfo(path.c_str(), info);
        // Four bytes are enough, as none of these documents holds a profile to copy.
        unsigned char buf[4];
        if (c.expect < 0) {
            EXPECT_EQ(r, c.expect) << c.name;
            EXPECT_EQ(psd_profile(path.c_str(), buf), c.expect) << c.name;
        } else {
            EXPECT_GT(r, 0) << c.name;
            EXPECT_EQ(psd_profile(path.c_str(), buf), 0) << c.name;
        }
    }
    int info[72] = {};
    const std::string path = vztest::testScratchPath("bad.psd");
    // Six bytes can't hold a header, but the wrong signature is reported first, as -2. The
    // two-byte file below is too short even for the signature and gives -1.
    vztest::writeFileBytes(path, {'8', 'B', 'P', 'X', 0, 1});
    EXPECT_EQ(getPsdInfo(path.c_str(), info), -2);
    vztest::writeFileBytes(path, {'8', 'B'});
    EXPECT_EQ(getPsdInfo(path.c_str(), info), -1);
    EXPECT_EQ(getPsdInfo(vztest::testScratchPath("none.psd").c_str(), info), -1);
    // A header cut short, and resources claiming more than the file holds.
    s.channels = 3;
    s.mode = 3;
    std::vector<uint8_t> doc = buildPsd(s);
    // The header is 26 bytes long; 20 bytes end in the middle of the width.
    vztest::writeFileBytes(path, std::vector<uint8_t>(doc.begin(), doc.begin() + 20));
    EXPECT_EQ(getPsdInfo(path.c_str(), info), -1);
    doc[34] = 0x7F;  // resource section length: damaged
    vztest::writeFileBytes(path, doc);
    EXPECT_EQ(getPsdInfo(path.c_str(), info), -5);
}

// Loads each mix of depth and compression in both colour orders and compares the samples with the
// source planes, with a fourth channel that must not reach the output.
TEST(Psd, RawAndPackBitsEightAndSixteenBit) {
    const uint32_t w = 7, h = 5;
    for (uint16_t depth : {8, 16}) {
        for (uint16_t compression : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "depth " << depth << " compression " << compression);
            PsdLayout s;
            s.width = w;
            s.height = h;
            s.depth = depth;
            s.channels = 4;
            s.compression = compression;
            const size_t planeBytes = w * h * depth / 8;
            for (int c = 0; c < 4; ++c) s.planes.push_back(plane8(planeBytes, 10 * c + 1));
            const std::string path = writePsd(s);
            int info[72] = {};
            ASSERT_GT(getPsdInfo(path.c_str(), info), 0);
            // The row length is counted in samples, not bytes, and is the same 23 for both depths.
            const int row = static_cast<int>(3 * w + 2);  // two samples of padding per row
            for (int order : {1, 0}) {
                std::vector<uint16_t> out16(row * h, 0x5A5A);
                std::vector<uint8_t> out8(row * h, 0x5A);
                // Both buffers exist in each pass, but just the one that matches the depth is
                // handed over and checked.
                void *dest = depth == 8 ? static_cast<void *>(out8.data()) : out16.data();
                ASSERT_EQ(load_psd(order, path.c_str(), info, row, dest), static_cast<int>(h));
                for (uint32_t y = 0; y < h; ++y) {
                    for (uint32_t x = 0; x < w; ++x) {
                        for (int c = 0; c < 3; ++c) {
                            // Order 1 gives RGB; order 0 gives BGR, where channel 0 lands at
                            // position 2.
                            const int pos = order ? c : 2 - c;
                            const size_t i = y * w + x;
                            if (depth == 8) {
                                ASSERT_EQ(out8[y * row + 3 * x + pos], s.planes[c][i]);
                            } else {
                                // The file stores the high byte first, while the output holds
                                // native 16-bit values.
                                const uint16_t v =
                                        static_cast<uint16_t>((s.planes[c][2 * i] << 8) | s.planes[c][2 * i + 1]);
                                ASSERT_EQ(out16[y * row + 3 * x + pos], v);
                            }
                        }
                    }
                    // The padding samples at the end of a row must keep their fill value.
                    for (int g = 3 * w; g < row; ++g) {
                        if (depth == 8)
                            EXPECT_EQ(out8[y * row + g], 0x5A);
                        else
                            EXPECT_EQ(out16[y * row + g], 0x5A5A);
                    }
                }
            }
        }
    }
}

// A header byte of -128 adds nothing. Every row must decode from exactly its
// byte count into exactly one row: damaged counts or data are refused, and
// the decoder never writes past the planes.
TEST(Psd, PackBitsNoOpAndDamagedStreams) {
    PsdLayout s;
    s.width = 4;
    s.height = 1;
    s.compression = 1;
    // These rows pack to 2, 5 and 5 bytes, 12 in total. The counts changed below are chosen
    // against these numbers.
    s.planes = {{1, 1, 1, 1}, {2, 3, 4, 5}, {6, 6, 7, 7}};
    std::vector<uint8_t> doc = buildPsd(s);
    int info[72] = {};
    const std::string path = vztest::testScratchPath("pb.psd");
    vztest::writeFileBytes(path, doc);
    ASSERT_GT(getPsdInfo(path.c_str(), info), 0);
    // Past the layer length (4 bytes), the layer data (3) and the compression code (2) lies the
    // table of row counts, with one two-byte entry for each of the three rows.
    const size_t tableStart = static_cast<size_t>(info[7]) + 4 + 3 + 2;
    const size_t dataStart = tableStart + 2 * 3;
    std::vector<uint8_t> out(12 + 8, 0xEE);
    ASSERT_EQ(load_psd(1, path.c_str(), info, 12, out.data()), 1);
    const std::vector<uint8_t> expect = {1, 2, 6, 1, 3, 6, 1, 4, 7, 1, 5, 7};
    EXPECT_TRUE(std::equal(expect.begin(), expect.end(), out.begin()));
    EXPECT_EQ(out[12], 0xEE);

    // A no-op header byte in front of the first row, counted in its length.
    std::vector<uint8_t> withNoop = doc;
    withNoop.insert(withNoop.begin() + dataStart, 0x80);
    // Low byte of the first row's count, which goes from 2 to 3 to cover the added byte.
    withNoop[tableStart + 1] += 1;
    vztest::writeFileBytes(path, withNoop);
    std::fill(out.begin(), out.end(), 0xEE);
    ASSERT_EQ(load_psd(1, path.c_str(), info, 12, out.data()), 1);
    EXPECT_TRUE(std::equal(expect.begin(), expect.end(), out.begin()));

    // Loads a damaged stream with the info array read from the intact document, so the refusal has
    // to come from load_psd itself. The 8 bytes behind the 12-byte image must stay untouched
    // whatever the code.
    auto refused = [&](const std::vector<uint8_t> &bytes, int code, const char *what) {
        SCOPED_TRACE(what);
        vztest::writeFileBytes(path, bytes);
        std::fill(out.begin(), out.end(), 0xEE);
        EXPECT_EQ(load_psd(1, path.c_str(), info, 12, out.data()), code);
        EXPECT_TRUE(std::all_of(out.begin() + 12, out.end(), [](uint8_t v) { return v == 0xEE; }));
    };
    // The same byte without its count: the row and its count disagree.
    withNoop[tableStart + 1] -= 1;
    refused(withNoop, -3, "uncounted byte");
    // A count one byte short or long of the row's data; counting more than
    // the file holds is damage found before any row is decoded.
    for (int delta : {-1, 1}) {
        std::vector<uint8_t> bad = doc;
        // The second row's count of 5 becomes 4 or 6. With 4, the literal of four bytes runs out
        // of input; with 6, the counts add up to 13 while the file holds 12.
        bad[tableStart + 3] = static_cast<uint8_t>(bad[tableStart + 3] + delta);
        refused(bad, delta < 0 ? -3 : -5, "count off by one");
    }
    // Cut inside the compressed data.
    refused(std::vector<uint8_t>(doc.begin(), doc.end() - 3), -5, "cut short");
    // A repeat running past its row.
    std::vector<uint8_t> flood(doc.begin(), doc.begin() + dataStart);
    flood.push_back(0x81);  // repeat 128 times
    flood.push_back(0x33);
    // The count matches the two bytes present, so the size check passes and the decoder itself
    // must stop a repeat of 128 in a row of 4.
    flood[tableStart + 1] = 2;
    for (size_t r = 1; r < 3; ++r) flood[tableStart + 2 * r + 1] = 0;  // the other rows count nothing
    refused(flood, -3, "repeat past the row");
    // Nothing after the row-count table.
    refused(std::vector<uint8_t>(doc.begin(), doc.begin() + dataStart), -5, "no data");
}

// 32-bit samples are stored as RGBE: four planes per row (three mantissas, then the shared
// exponent), with the exponent biased by 128.
TEST(Psd, ThirtyTwoBitDocuments) {
    PsdLayout s;
    s.width = 3;
    s.height = 2;
    s.depth = 32;
    // Turns floats into big-endian bytes by way of their bit patterns, as the file stores them.
    auto floats = [](std::vector<float> f) {
        std::vector<uint8_t> b;
        for (float v : f) {
            uint32_t u;
            std::memcpy(&u, &v, 4);
            be32(b, u);
        }
        return b;
    };
    // Read down the three lists, the pixels are (0, 0, 0), (1, 1, 1), (2, 4, 8) in the first row
    // and (0.5, 0.25, 0.125), (-1, 0, 0), (infinity, 0, 0) in the second.
    s.planes = {floats({0, 1, 2, 0.5f, -1, INFINITY}), floats({0, 1, 4, 0.25f, 0, 0}), floats({0, 1, 8, 0.125f, 0, 0})};
    const std::string path = writePsd(s);
    int info[72] = {};
    ASSERT_GT(getPsdInfo(path.c_str(), info), 0);
    std::vector<uint8_t> out(4 * 3 * 2, 0xEE);
    // The row length is passed as 0, yet the rows come out packed at 4 * 3 = 12 bytes, which is
    // where r1 starts below.
    ASSERT_EQ(load_psd(1, path.c_str(), info, 0, out.data()), 2);
    const uint8_t *r0 = out.data();
    for (int k = 0; k < 4; ++k) EXPECT_EQ(r0[k * 3 + 0], 0) << k;  // black pixel
    // 1.0 is 0.5 * 2^1, so the mantissas are 0.5 * 256 = 128 and the exponent is 1 + 128 = 129.
    EXPECT_EQ(r0[1], 128);
    EXPECT_EQ(r0[3 + 1], 128);
    EXPECT_EQ(r0[6 + 1], 128);
    EXPECT_EQ(r0[9 + 1], 129);
    // (2, 4, 8): largest 8 = 0.5 * 2^4 -> exponent 132, mantissas 32, 64, 128.
    EXPECT_EQ(r0[2], 32);
    EXPECT_EQ(r0[5], 64);
    EXPECT_EQ(r0[8], 128);
    EXPECT_EQ(r0[11], 132);
    const uint8_t *r1 = out.data() + 12;
    EXPECT_EQ(r1[9 + 1], 0);    // a negative sample gives black
    EXPECT_EQ(r1[9 + 2], 255);  // infinity held at the top of the range
    EXPECT_EQ(r1[2], 255);

    // getPsdInfo is not called again: the sections before the image data are unchanged, so the
    // earlier info array still applies.
    s.compression = 1;
    std::vector<uint8_t> doc = buildPsd(s);
    vztest::writeFileBytes(path, doc);
    testing::internal::CaptureStderr();
    EXPECT_EQ(load_psd(1, path.c_str(), info, 0, out.data()), -2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "load_psd rle 1 not supported for 32-bit PSD\n");

    // The bytes are taken high byte first. 0xC0200000 has the sign bit set, exponent 2^1 and
    // mantissa 1.25, which makes -2.5.
    EXPECT_FLOAT_EQ(morder2float(std::vector<uint8_t>{0x3F, 0x80, 0, 0}.data()), 1.0f);
    EXPECT_EQ(morder2float(std::vector<uint8_t>{0, 0, 0, 0}.data()), 0.0f);
    EXPECT_FLOAT_EQ(morder2float(std::vector<uint8_t>{0xC0, 0x20, 0, 0}.data()), -2.5f);
}

// Feeds load_psd altered info arrays, a row length that is too small and damaged files; the base
// document is 2 x 2 RGB, so a packed row is 6 samples.
TEST(Psd, LoadErrors) {
    PsdLayout s;
    for (int c = 0; c < 3; ++c) s.planes.push_back(plane8(4, c));
    std::vector<uint8_t> doc = buildPsd(s);
    const std::string path = vztest::testScratchPath("err.psd");
    vztest::writeFileBytes(path, doc);
    int info[72] = {};
    ASSERT_GT(getPsdInfo(path.c_str(), info), 0);
    std::vector<uint8_t> out(64);

    int bad[72];
    std::memcpy(bad, info, sizeof bad);
    // load_psd goes by the depth in the info array, so the unsupported value takes effect although
    // the file still says 8.
    bad[2] = 1;
    EXPECT_EQ(load_psd(1, path.c_str(), bad, 6, out.data()), -1);
    std::memcpy(bad, info, sizeof bad);
    bad[7] = 1 << 30;
    testing::internal::CaptureStderr();
    EXPECT_EQ(load_psd(1, path.c_str(), bad, 6, out.data()), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "load_psd fseek " + std::to_string(1 << 30) + " failed \n");
    EXPECT_EQ(load_psd(1, path.c_str(), info, 5, out.data()), -1);  // rows overlap
    EXPECT_EQ(load_psd(1, vztest::testScratchPath("none").c_str(), info, 6, out.data()), -1);
    // Third plane cut short: damaged, refused before any plane is read.
    vztest::writeFileBytes(path, std::vector<uint8_t>(doc.begin(), doc.end() - 1));
    std::fill(out.begin(), out.end(), 0);
    EXPECT_EQ(load_psd(1, path.c_str(), info, 6, out.data()), -5);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t v) { return v == 0; }));
    // ZIP-compressed image data is not decoded.
    doc[static_cast<size_t>(info[7]) + 4 + 3 + 1] = 2;
    vztest::writeFileBytes(path, doc);
    EXPECT_EQ(load_psd(1, path.c_str(), info, 6, out.data()), -1);
}

// Decodes a real four-channel document, then feeds damaged copies of it to the same functions. The
// checks compare the two colour orders with each other, as there is no reference image.
TEST(Psd, RealRgbaPackBitsDocument) {
    VZ_REQUIRE_SHARED_TESTDATA();
    const std::string tigers = sharedFile("formats/vampyre/Tigers.psd");
    ASSERT_FALSE(tigers.empty());
    int info[72] = {};
    ASSERT_GT(getPsdInfo(tigers.c_str(), info), 0);
    EXPECT_EQ(info[0], 321);
    EXPECT_EQ(info[1], 236);
    EXPECT_EQ(info[2], 8);
    EXPECT_EQ(info[3], 4);
    const size_t n = 321 * 236 * 3;
    std::vector<uint8_t> rgb(n + 16, 0xEE), bgr(n, 0);
    ASSERT_EQ(load_psd(1, tigers.c_str(), info, 321 * 3, rgb.data()), 236);
    ASSERT_EQ(load_psd(0, tigers.c_str(), info, 321 * 3, bgr.data()), 236);
    for (size_t p = 0; p < n; p += 3) {
        ASSERT_EQ(rgb[p], bgr[p + 2]);
        ASSERT_EQ(rgb[p + 2], bgr[p]);
    }
    EXPECT_EQ(rgb[n], 0xEE);
    // Counting the byte values that occur catches a decoder that reports success but leaves the
    // image blank or nearly uniform.
    long distinct = 0;
    std::vector<bool> seen(256);
    for (size_t i = 0; i < n; ++i)
        if (!seen[rgb[i]]) seen[rgb[i]] = true, ++distinct;
    EXPECT_GT(distinct, 100);

    const std::vector<uint8_t> whole = vztest::readFileBytes(tigers);
    const std::string bad = vztest::testScratchPath("bad.psd");
    // A damaged byte count, and a damaged run header at the start of the
    // data: the rows no longer agree with their counts and the document is
    // refused instead of being decoded into shifted rows.
    {
        // Unlike the hand-built documents, the layer section here has an unknown length, so it is
        // read from the file to find the row-count table.
        uint32_t layerLen = 0;
        for (int k = 0; k < 4; ++k) layerLen = (layerLen << 8) | whole[static_cast<size_t>(info[7]) + k];
        const size_t tableAt = static_cast<size_t>(info[7]) + 4 + layerLen + 2;
        // One two-byte count for each of the 236 rows in each of the 4 channels, 1888 bytes in
        // all.
        const size_t dataAt = tableAt + 2 * 236 * 4;
        ASSERT_LT(dataAt, whole.size());
        std::vector<uint8_t> copy = whole;
        // Alters the count of row 100 in the first channel by 4.
        copy[tableAt + 2 * 100 + 1] ^= 0x04;
        vztest::writeFileBytes(bad, copy);
        EXPECT_EQ(load_psd(1, bad.c_str(), info, 321 * 3, rgb.data()), -3);
        copy = whole;
        copy[dataAt] ^= 0x40;
        vztest::writeFileBytes(bad, copy);
        EXPECT_EQ(load_psd(1, bad.c_str(), info, 321 * 3, rgb.data()), -3);
    }

    // Cut and damaged copies: an error status or a clean read, never a crash.
    for (size_t cut : {size_t{10}, size_t{40}, whole.size() / 4, whole.size() / 2, whole.size() * 2 / 3}) {
        vztest::writeFileBytes(bad, std::vector<uint8_t>(whole.begin(), whole.begin() + cut));
        int i2[72] = {};
        const int r = getPsdInfo(bad.c_str(), i2);
        // A refusal by getPsdInfo is already the wanted outcome; a cut copy that gets through must
        // then be refused by load_psd.
        if (r <= 0) continue;
        EXPECT_LT(load_psd(1, bad.c_str(), i2, 321 * 3, rgb.data()), 0) << cut;
    }
    // The fixed seed makes the damage the same in each run, so a failing round can be repeated.
    std::mt19937 rng(7);
    for (int round = 0; round < 100; ++round) {
        std::vector<uint8_t> copy = whole;
        for (int k = 0; k < 1 + round % 10; ++k) {
            // Odd rounds hit any part of the file; even rounds stay in the first 200 bytes, where
            // the header lies and a changed byte can shift the sections after it.
            const size_t at = rng() % (round % 2 ? copy.size() : std::min<size_t>(copy.size(), 200));
            copy[at] = static_cast<uint8_t>(rng());
        }
        vztest::writeFileBytes(bad, copy);
        int i2[72] = {};
        if (getPsdInfo(bad.c_str(), i2) <= 0) continue;
        // Sized from the length that getPsdInfo reports, as a real caller would do, so this
        // depends on psd_profile copying no more than that. One byte is kept when there is no
        // profile.
        std::vector<unsigned char> prof(i2[6] > 0 ? static_cast<size_t>(i2[6]) : 1);
        psd_profile(bad.c_str(), prof.data());
        // The rgb buffer fits the original dimensions, so a copy whose width or height was changed
        // must not be loaded into it.
        if (i2[0] != 321 || i2[1] != 236) continue;
        load_psd(1, bad.c_str(), i2, 321 * 3, rgb.data());
    }
}

// An ICC profile begins with its own total size, a big-endian 32-bit number that includes those
// four bytes. The cases go through the failures in order: no path, no file, no complete size, a
// size of zero or with the top bit set, and a size larger than the file.
TEST(Psd, ProfileFiles) {
    const std::string path = vztest::testScratchPath("p.icc");
    std::vector<unsigned char> dest(64);
    EXPECT_EQ(extract_profile(nullptr, dest.data()), -1);
    EXPECT_EQ(extract_profile(vztest::testScratchPath("none.icc").c_str(), dest.data()), -2);
    vztest::writeFileBytes(path, {0, 0, 1});
    EXPECT_EQ(extract_profile(path.c_str(), dest.data()), -3);
    vztest::writeFileBytes(path, {0, 0, 0, 0, 1, 2});
    EXPECT_EQ(extract_profile(path.c_str(), dest.data()), -4);
    vztest::writeFileBytes(path, {0x80, 0, 0, 0, 1, 2});
    EXPECT_EQ(extract_profile(path.c_str(), dest.data()), -4);
    vztest::writeFileBytes(path, {0, 0, 0, 40, 1, 2});
    EXPECT_EQ(extract_profile(path.c_str(), dest.data()), -5);
    // Seven bytes that declare six: the copy follows the declared size and leaves the trailing
    // byte out.
    vztest::writeFileBytes(path, {0, 0, 0, 6, 1, 2, 3});
    EXPECT_EQ(extract_profile(path.c_str(), dest.data()), 6);

    VZ_REQUIRE_SHARED_TESTDATA();
    for (const char *rel : {"icc/v2/sRGB.icc", "icc/v2/Gray.icc", "icc/v4/ProPhotoRGB.icc", "icc/v4/sRGB.icc"}) {
        const std::string p = sharedFile(rel);
        ASSERT_FALSE(p.empty()) << rel;
        const std::vector<uint8_t> bytes = vztest::readFileBytes(p);
        std::vector<unsigned char> copy(bytes.size());
        EXPECT_EQ(extract_profile(p.c_str(), copy.data()), static_cast<int>(bytes.size())) << rel;
        EXPECT_TRUE(std::equal(copy.begin(), copy.end(), bytes.begin())) << rel;
        // A cut copy declares more than it holds.
        vztest::writeFileBytes(path, std::vector<uint8_t>(bytes.begin(), bytes.begin() + bytes.size() / 2));
        EXPECT_EQ(extract_profile(path.c_str(), copy.data()), -5) << rel;
    }
}

// Sections and channels that do not fit in the file are damage (-5), found
// by getPsdInfo before anyone allocates for the image and again by
// load_psd: a zeroed resource length that would have resource bytes read as
// pixels, and channel data (all channels, not only the three read) that the
// file is too short for.
TEST(Psd, SectionsAndChannelsThatDoNotFitAreDamaged) {
    struct Case {
        const char *what;
        uint16_t channels, compression;
        // One byte is enough: it comes off the last row of the fourth channel, which load_psd
        // doesn't deliver but still counts in the size check.
        size_t cut;  // bytes removed from the end
    };
    const Case cases[] = {
            {"raw, the unread fourth plane cut", 4, 0, 1},
            {"PackBits, the unread fourth channel's rows cut", 4, 1, 1},
            {"raw, whole", 4, 0, 0},
            {"PackBits, whole", 4, 1, 0},
    };
    const std::string path = vztest::testScratchPath("fit.psd");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PsdLayout s;
        s.width = 4;
        s.height = 3;
        s.channels = c.channels;
        s.compression = c.compression;
        // Constant planes of 10, 11, 12 and so on let the first output pixel show which channels
        // were used. Packed, each 4-byte row becomes a 2-byte repeat.
        for (uint16_t ch = 0; ch < c.channels; ++ch) s.planes.push_back(std::vector<uint8_t>(12, uint8_t(10 + ch)));
        std::vector<uint8_t> doc = buildPsd(s);
        doc.resize(doc.size() - c.cut);
        vztest::writeFileBytes(path, doc);
        int info[72] = {};
        std::vector<uint8_t> out(36, 0xEE);
        if (c.cut) {
            EXPECT_EQ(getPsdInfo(path.c_str(), info), -5);
            // getPsdInfo refuses the cut file, so the info array is taken from the whole document,
            // and the cut one is put back before load_psd runs.
            vztest::writeFileBytes(path, buildPsd(s));
            ASSERT_GT(getPsdInfo(path.c_str(), info), 0);
            vztest::writeFileBytes(path, doc);  // damaged after its header was read
            EXPECT_EQ(load_psd(1, path.c_str(), info, 12, out.data()), -5);
            EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t v) { return v == 0xEE; }));
        } else {
            ASSERT_GT(getPsdInfo(path.c_str(), info), 0);
            EXPECT_EQ(load_psd(1, path.c_str(), info, 12, out.data()), 3);
            EXPECT_EQ(out[0], 10);
            EXPECT_EQ(out[2], 12);
        }
    }
}

TEST(Psd, RealDocumentWithZeroedResourceLengthIsDamaged) {
    VZ_REQUIRE_SHARED_TESTDATA();
    const std::string tigers = sharedFile("formats/vampyre/Tigers.psd");
    ASSERT_FALSE(tigers.empty());
    std::vector<uint8_t> doc = vztest::readFileBytes(tigers);
    // The header ends at byte 26 and the length of the mode data at 30. If that section is empty,
    // the resource length is at 30 to 33, and this wipe clears its low half together with the
    // start of the resources.
    std::fill(doc.begin() + 32, doc.begin() + 96, 0);
    const std::string path = vztest::testScratchPath("tigers.psd");
    vztest::writeFileBytes(path, doc);
    int info[72] = {};
    EXPECT_EQ(getPsdInfo(path.c_str(), info), -5);
}
