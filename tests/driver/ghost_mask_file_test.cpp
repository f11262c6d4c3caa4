// User ghost-mask file: layout, loader, conversions and fitting to the image.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "driver/ghost_mask_file.h"
#include "scratch_dir.h"

using vztest::ScratchDir;
using vztest::writeFileBytes;

namespace {
using Bytes = std::vector<unsigned char>;

// File bytes: the indices in host order, then the planes.
Bytes maskFile(const std::vector<int> &indices, const Bytes &planes) {
    Bytes out(indices.size() * 4);
    if (!indices.empty()) std::memcpy(out.data(), indices.data(), out.size());
    out.insert(out.end(), planes.begin(), planes.end());
    return out;
}

Bytes concat(const Bytes &a, const Bytes &b) {
    Bytes out(a.size() + b.size());
    std::copy(a.begin(), a.end(), out.begin());
    std::copy(b.begin(), b.end(), out.begin() + static_cast<long>(a.size()));
    return out;
}

bool bitAt(const Bytes &b, int64_t i) {
    return (b[static_cast<size_t>(i >> 3)] & (0x80 >> (i & 7))) != 0;
}

// A plane of w x h bits packed from a predicate.
template <typename F>
Bytes plane(int w, int h, F on) {
    Bytes bytes(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) bytes[static_cast<size_t>(y) * w + x] = on(x, y) ? 1 : 0;
    Bytes bits((bytes.size() + 7) / 8, 0);
    pack_ghostmask_bytes_to_bits(static_cast<int64_t>(bytes.size()), 1, bytes.data(), bits.data());
    return bits;
}

struct Captured {
    FILE *f = std::tmpfile();
    ~Captured() { std::fclose(f); }
    std::string text() {
        std::fflush(f);
        std::rewind(f);
        std::string s;
        int c;
        while ((c = std::fgetc(f)) != EOF) s.push_back(static_cast<char>(c));
        return s;
    }
};

// Image of 9 pixels: its planes do not end on a byte boundary.
constexpr int W = 3, H = 3;

const char kLoadError[] = "Error loading ghost mask file.  Deghosting will not be done\n";
const char kAspect[] = "Warning: Ignoring ghost mask as it is a different aspect ratio from the source images\n";

}  // namespace

TEST(GhostMaskFile, BitLayoutAndConversions) {
    // 3 x 3 with only the centre set: two bytes, 0x08 0x00.
    const Bytes centre = {0, 0, 0, 0, 255, 0, 0, 0, 0};
    Bytes bits(2, 0);
    pack_ghostmask_bytes_to_bits(9, 1, centre.data(), bits.data());
    EXPECT_EQ((Bytes{0x08, 0x00}), bits);

    // Two planes of 10 pixels take 4 bytes; the second starts in byte 2.
    Bytes two(20, 0);
    two[0] = 1;
    two[10] = 1;
    Bytes bits2(4, 0);
    pack_ghostmask_bytes_to_bits(10, 2, two.data(), bits2.data());
    EXPECT_EQ((Bytes{0x80, 0x00, 0x80, 0x00}), bits2);

    // Packing 1, 0, 200 gives 1, 0, 1; unpacking then packing is lossless.
    const Bytes small = {1, 0, 200};
    Bytes b3(1, 0);
    pack_ghostmask_bytes_to_bits(3, 1, small.data(), b3.data());
    EXPECT_EQ(0xA0, b3[0]);
    // Two planes of 20 pixels, three bytes each.
    const Bytes pattern = {0xA5, 0x3C, 0xF0, 0x0F, 0x81, 0x50};
    Bytes unpacked(2 * 20, 7), repacked(pattern.size(), 0);
    unpack_ghostmask_bits_to_bytes(20, 2, pattern.data(), unpacked.data());
    EXPECT_EQ(255, unpacked[0]);
    EXPECT_EQ(0, unpacked[1]);
    pack_ghostmask_bytes_to_bits(20, 2, unpacked.data(), repacked.data());
    EXPECT_EQ((Bytes{0xA5, 0x3C, 0xF0, 0x0F, 0x81, 0x50}), repacked);
    const Bytes filler = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    Bytes ones(40, 0), back(6, 0);
    unpack_ghostmask_bits_to_bytes(20, 2, filler.data(), ones.data());
    pack_ghostmask_bytes_to_bits(20, 2, ones.data(), back.data());
    EXPECT_EQ((Bytes{0xFF, 0xFF, 0xF0, 0xFF, 0xFF, 0xF0}), back);  // the last 4 bits of a plane are filler

    // Nothing happens for n 0 or count 0.
    Bytes untouched(4, 9);
    pack_ghostmask_bytes_to_bits(0, 1, small.data(), untouched.data());
    unpack_ghostmask_bits_to_bytes(8, 0, pattern.data(), untouched.data());
    EXPECT_EQ(Bytes(4, 9), untouched);
}

TEST(GhostMaskFile, UpscaleCoversTheWholeImage) {
    // Every pixel of a 2 x 2 mask covers its 2 x 2 block of a 4 x 4 image.
    Bytes full = plane(2, 2, [](int, int) { return true; }), dst(2, 0);
    upscale_preview_mask_from_bezier_path(2, 2, 4, 4, full.data(), dst.data());
    EXPECT_EQ((Bytes{0xFF, 0xFF}), dst);

    const Bytes one = plane(2, 2, [](int x, int y) { return x == 1 && y == 0; });
    Bytes d2(2, 0);
    upscale_preview_mask_from_bezier_path(2, 2, 4, 4, one.data(), d2.data());
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(x >= 2 && y < 2, bitAt(d2, y * 4 + x)) << x << "," << y;

    // Each axis keeps its own ratio: 2 x 1 into 6 x 3.
    const Bytes left = plane(2, 1, [](int x, int) { return x == 0; });
    Bytes d3(3, 0);
    upscale_preview_mask_from_bezier_path(2, 1, 6, 3, left.data(), d3.data());
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 6; ++x) EXPECT_EQ(x < 3, bitAt(d3, y * 6 + x)) << x << "," << y;
}

TEST(GhostMaskFile, Loader) {
    ScratchDir dir;
    const std::string path = dir.file("mask.bin");
    const Bytes p0 = {0x08, 0x00}, p1 = {0xFF, 0x80};
    const Bytes planes = concat(p0, p1);
    Bytes file = maskFile({2, 0}, planes);
    file.push_back(0x55);  // bytes after the last plane are ignored
    ASSERT_TRUE(writeFileBytes(path, file));

    int idx[2] = {-1, -1};
    Bytes got(4, 0);
    EXPECT_EQ(1, load_ghost_mask(path.c_str(), 3, 3, 2, idx, got.data()));
    EXPECT_EQ(2, idx[0]);
    EXPECT_EQ(0, idx[1]);
    EXPECT_EQ(planes, got);

    EXPECT_EQ(-1, load_ghost_mask(dir.file("none").c_str(), 3, 3, 2, idx, got.data()));
    // 4 bytes short of the planes, and short inside the indices.
    Bytes shortFile(file.begin(), file.begin() + (8 + 4 - 4));
    ASSERT_TRUE(writeFileBytes(path, shortFile));
    EXPECT_EQ(-2, load_ghost_mask(path.c_str(), 3, 3, 2, idx, got.data()));
    ASSERT_TRUE(writeFileBytes(path, Bytes(6, 0)));
    EXPECT_EQ(-2, load_ghost_mask(path.c_str(), 3, 3, 2, idx, got.data()));
    // Sizes that are not positive or overflow are refused before reading.
    EXPECT_EQ(-3, load_ghost_mask(path.c_str(), 0, 3, 1, idx, got.data()));
    EXPECT_EQ(-3, load_ghost_mask(path.c_str(), 3, -3, 1, idx, got.data()));
    EXPECT_EQ(-3, load_ghost_mask(path.c_str(), 3, 3, 0, idx, got.data()));
    EXPECT_EQ(-3, load_ghost_mask(path.c_str(), INT_MAX, INT_MAX, INT_MAX, idx, got.data()));
}

TEST(GhostMaskFile, FittingToTheImage) {
    ScratchDir dir;
    const std::string path = dir.file("m.bin");

    struct Result {
        int status;
        std::string messages;
        std::vector<int> indices;
        Bytes planes;
    };
    auto fit = [&](int mw, int mh, int count, int sources, const Bytes &file, int w = W, int h = H) {
        writeFileBytes(path, file);
        Captured err;
        Result r;
        r.indices.assign(static_cast<size_t>(count), -7);
        r.planes.assign(static_cast<size_t>(count) * ((w * h + 7) / 8), 0);
        r.status =
                fit_ghost_masks(err.f, path.c_str(), mw, mh, count, sources, w, h, r.indices.data(), r.planes.data());
        r.messages = err.text();
        return r;
    };

    // Same size: two masks become one continuous bit sequence.
    Bytes a = plane(3, 3, [](int x, int y) { return x == 2 && y == 2; });
    Bytes b = plane(3, 3, [](int x, int) { return x == 0; });
    const Bytes planes = concat(a, b);
    Result r = fit(3, 3, 2, 3, maskFile({1, 2}, planes));
    EXPECT_EQ(GHOSTMASK_FIT_READY, r.status);
    EXPECT_EQ("", r.messages);
    EXPECT_EQ((std::vector<int>{1, 2}), r.indices);
    for (int j = 0; j < 9; ++j) {
        EXPECT_EQ(j == 8, bitAt(r.planes, j)) << j;
        EXPECT_EQ(j % 3 == 0, bitAt(r.planes, 9 + j)) << j;
    }
    for (int j = 18; j < 32; ++j) EXPECT_FALSE(bitAt(r.planes, j));
    // Mask size 0 on the command line means the image size.
    EXPECT_EQ(GHOSTMASK_FIT_READY, fit(0, 0, 2, 3, maskFile({1, 2}, planes)).status);

    // Narrower and less tall: enlarged over the whole image.
    Result up = fit(2, 2, 1, 2, maskFile({0}, plane(2, 2, [](int x, int y) { return x == 1 && y == 1; })), 4, 4);
    EXPECT_EQ(GHOSTMASK_FIT_READY, up.status);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(x >= 2 && y >= 2, bitAt(up.planes, y * 4 + x)) << x << "," << y;

    // Wider, same height: shrunk.
    Result down = fit(8, 4, 1, 2, maskFile({1}, plane(8, 4, [](int x, int) { return x < 4; })), 4, 4);
    EXPECT_EQ(GHOSTMASK_FIT_READY, down.status);
    for (int y = 0; y < 4; ++y) {
        EXPECT_TRUE(bitAt(down.planes, y * 4 + 0));
        EXPECT_TRUE(bitAt(down.planes, y * 4 + 1));
        EXPECT_FALSE(bitAt(down.planes, y * 4 + 3));
    }

    // Other shapes are ignored with the warning; the planes stay clear.
    const Bytes any(64, 0xFF);
    for (auto sz : {std::pair<int, int>{3, 4}, {3, 2}, {4, 2}, {2, 4}}) {
        Result bad = fit(sz.first, sz.second, 1, 2, maskFile({0}, any));
        EXPECT_EQ(GHOSTMASK_FIT_UNUSED, bad.status) << sz.first << "x" << sz.second;
        EXPECT_EQ(kAspect, bad.messages);
        EXPECT_EQ(Bytes(2, 0), bad.planes);
    }

    // Unreadable files and indices naming no source are load errors.
    struct Bad {
        std::vector<int> indices;
        size_t planeBytes;
    };
    const Bad bads[] = {{{2}, 2}, {{-1}, 2}, {{0}, 1}, {{}, 0}};
    for (const Bad &c : bads) {
        Bytes file = maskFile(c.indices, Bytes(c.planeBytes, 0xFF));
        Result e = fit(3, 3, 1, 2, file);
        EXPECT_EQ(GHOSTMASK_FIT_UNUSED, e.status);
        EXPECT_EQ(kLoadError, e.messages);
        EXPECT_EQ(Bytes(2, 0), e.planes);
    }
    Result neg = fit(-3, 3, 1, 2, maskFile({0}, Bytes(2, 0xFF)));
    EXPECT_EQ(kLoadError, neg.messages);
    // A mask size from the command line that the file cannot hold is a load
    // error, whatever room those planes would take (here 125 GB each).
    for (auto sz : {std::pair<int, int>{1000000, 1000000}, {46341, 46341}, {6, 6}}) {
        Result huge = fit(sz.first, sz.second, 2, 2, maskFile({0, 1}, Bytes(8, 0xFF)));
        EXPECT_EQ(GHOSTMASK_FIT_UNUSED, huge.status) << sz.first;
        EXPECT_EQ(kLoadError, huge.messages) << sz.first;
        EXPECT_EQ(Bytes(4, 0), huge.planes) << sz.first;
    }
    Captured err;
    int idx = 0;
    unsigned char pl[2] = {0, 0};
    EXPECT_EQ(GHOSTMASK_FIT_UNUSED, fit_ghost_masks(err.f, dir.file("missing").c_str(), 3, 3, 1, 2, 3, 3, &idx, pl));
    EXPECT_EQ(kLoadError, err.text());
}
