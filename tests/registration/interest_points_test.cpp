// Grey conversion, box sums, the interest-point detector with its
// descriptors, and the small linear solver.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "registration/interest_points.h"
#include "registration_fixture.h"

TEST(InterestPointsTest, GreyscaleFormula) {
    struct Case {
        int spp, bits;
        std::vector<int> samples;
        int want;
    };
    // The weights 54, 183 and 19 add up to 256, so the shift by 8 brings the sum back to the
    // sample range: 5400 + 27450 + 3800 = 36650, and 36650 >> 8 = 143. The 16-bit row has the high
    // bytes 100, 150 and 200 and therefore expects the same 143. A single sample passes through
    // unweighted.
    const Case cases[] = {
            {3, 8, {100, 150, 200}, (54 * 100 + 183 * 150 + 19 * 200) >> 8},
            {4, 8, {100, 150, 7, 200}, (54 * 100 + 183 * 150 + 19 * 200) >> 8},  // first, second and fourth
            {1, 8, {77}, 77},
            {3, 16, {0x6400, 0x96ff, 0xc811}, (54 * 0x64 + 183 * 0x96 + 19 * 0xc8) >> 8},
    };
    for (const Case &c : cases) {
        uint8_t grey = 0;
        int r;
        if (c.bits == 8) {
            std::vector<uint8_t> px(c.samples.begin(), c.samples.end());
            // The padding is zero so that a conversion that ignored the offset would read black
            // and return 0 instead of 143 or 77.
            px.insert(px.begin(), 9, 0);  // an offset of 9 samples
            r = greyscale(1, 1, c.spp, 8, 9, px.data(), &grey);
        } else {
            // The samples must really be stored as 16-bit words here, because greyscale receives a
            // bare pointer and learns the sample width from its bits argument.
            std::vector<uint16_t> px(c.samples.begin(), c.samples.end());
            r = greyscale(1, 1, c.spp, 16, 0, px.data(), &grey);
        }
        EXPECT_EQ(r, 1);
        EXPECT_EQ(grey, c.want) << "spp " << c.spp << " bits " << c.bits;
    }
    // 42 is a sentinel. A depth of 12 bits and a height of 0 both have to return 0 without writing
    // to the output.
    uint8_t out = 42;
    const uint8_t px[3] = {1, 2, 3};
    EXPECT_EQ(greyscale(1, 1, 3, 12, 0, px, &out), 0);
    EXPECT_EQ(greyscale(1, 0, 3, 8, 0, px, &out), 0);
    EXPECT_EQ(out, 42);
}

TEST(InterestPointsTest, BoxSumsFromTheIntegralImage) {
    const int w = 12, h = 9;
    std::vector<uint8_t> g(w * h);
    // 37 and 251 share no factor and there are only 108 pixels, so no two pixels have the same
    // value, and a box that is off by one pixel is very likely to give a different sum.
    for (int i = 0; i < w * h; ++i) g[i] = static_cast<uint8_t>((i * 37) % 251);
    std::vector<int32_t> ii(w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Each table entry is the sum of the rectangle from (0, 0) to (x, y), both ends
            // included. It is added up by brute force so that the table does not depend on any
            // running-sum shortcut.
            int s = 0;
            for (int yy = 0; yy <= y; ++yy)
                for (int xx = 0; xx <= x; ++xx) s += g[yy * w + xx];
            ii[y * w + x] = s;
        }
    // From this centre the boxes cover columns 3 to 9 and rows 2 to 6. That leaves a column to the
    // left and a row above inside the table, which a corner lookup with inclusive edges needs.
    const int cx = 6, cy = 4;
    // The loops build 22 column ranges times 12 row ranges, 264 boxes in all. Some of them do not
    // contain the centre, such as x1 = x2 = -3, so the offsets are tested as plain signed
    // distances.
    for (int x1 = -3; x1 <= 0; ++x1)
        for (int x2 = x1; x2 <= 3; ++x2)
            for (int y1 = -2; y1 <= 0; ++y1)
                for (int y2 = y1; y2 <= 2; ++y2) {
                    int want = 0;
                    for (int y = cy + y1; y <= cy + y2; ++y)
                        for (int x = cx + x1; x <= cx + x2; ++x) want += g[y * w + x];
                    // Both corners are inclusive offsets from the index cy * w + cx = 54. With all
                    // four offsets 0 the box is that one pixel, (54 * 37) % 251 = 241.
                    ASSERT_EQ(bmsubcalc(x1, y1, x2, y2, cy * w + cx, w, ii.data()), want);
                }
}

TEST(InterestPointsTest, GaussElim) {
    // With the identity matrix the solution is the right-hand side itself, so this case checks the
    // plain path without any elimination work.
    double A[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, b[3] = {3, -2, 7}, x[3];
    EXPECT_EQ(gauss_elim(3, A, b, x), 1);
    EXPECT_DOUBLE_EQ(x[0], 3);
    EXPECT_DOUBLE_EQ(x[1], -2);
    EXPECT_DOUBLE_EQ(x[2], 7);
    // Needs a row exchange.
    double B[9] = {0, 2, 1, 1, 1, 1, 2, 0, 3}, c[3] = {5, 6, 13}, y[3];
    // B starts with a 0 on the diagonal, so the first column has no usable pivot until rows are
    // swapped. The solution (2, 1, 3) checks by hand: 2 * 1 + 3 = 5, 2 + 1 + 3 = 6 and 2 * 2 + 3 *
    // 3 = 13.
    EXPECT_EQ(gauss_elim(3, B, c, y), 1);
    EXPECT_NEAR(y[0], 2, 1e-12);
    EXPECT_NEAR(y[1], 1, 1e-12);
    EXPECT_NEAR(y[2], 3, 1e-12);
    // The middle column is all zeros, so no row exchange can supply a pivot and the solver has to
    // report -1.
    double Z[9] = {1, 0, 2, 3, 0, 1, 4, 0, 5}, d[3] = {1, 2, 3}, z[3];
    EXPECT_EQ(gauss_elim(3, Z, d, z), -1);
    // The second row is twice the first, so elimination leaves 4 - 2 * 2 = 0 as the last pivot.
    // The right-hand side is consistent and has infinitely many solutions, yet the answer is still
    // -1.
    double S[4] = {1, 2, 2, 4}, e[2] = {1, 2}, s[2];
    EXPECT_EQ(gauss_elim(2, S, e, s), -1);
}

namespace {
// The arrays have a fixed size given by the limit, and count holds what the detector returned.
// Entries from count onwards keep their fill values and are not points.
struct Detection {
    std::vector<int32_t> x, y, scale;
    std::vector<float> desc;
    int count;
};
Detection detect(const std::vector<uint8_t> &g, int w, int h, int limit = 1309) {
    Detection d;
    // There is one slot more than the limit because the scan may return limit + 1 points. The
    // descriptor array follows the same rule with 64 floats for each point.
    d.x.assign(limit + 1, -1);
    d.y.assign(limit + 1, -1);
    d.scale.assign(limit + 1, 0);
    d.desc.assign(static_cast<size_t>(limit + 1) * 64, -1.0f);
    d.count = bmdetect(w, h, limit, g.data(), d.x.data(), d.y.data(), d.scale.data(), d.desc.data());
    return d;
}
}  // namespace

TEST(InterestPointsTest, NarrowOrFlatWindowsHaveNoPoints) {
    // The first four sizes have a side of 42 or less, which is too small whatever the picture
    // shows. 200 x 200 is large enough, so there the zero count comes from the flat grey alone.
    const std::vector<std::pair<int, int>> sizes = {{40, 200}, {200, 40}, {41, 200}, {42, 42}, {200, 200}};
    for (auto [w, h] : sizes) {
        std::vector<uint8_t> flat(static_cast<size_t>(w) * h, 128);
        EXPECT_EQ(detect(flat, w, h).count, 0) << w << " x " << h;
        // Texture does not help a window that is too narrow to scan.
        if (w <= 42 || h <= 42) {
            EXPECT_EQ(detect(vztest::texturedScene(w, h, 3), w, h).count, 0) << w << " x " << h;
        }
    }
}

TEST(InterestPointsTest, TexturedWindow) {
    const int w = 400, h = 300;
    const std::vector<uint8_t> g = vztest::texturedScene(w, h, 11);
    const Detection d = detect(g, w, h);
    // This has to be an ASSERT: with no points the loops below would pass without checking
    // anything.
    ASSERT_GT(d.count, 20);
    for (int i = 0; i < d.count; ++i) {
        // Points keep 21 pixels away from the borders, so in this window x lies in 21 to 379 and y
        // in 21 to 279.
        ASSERT_GE(d.x[i], 21);
        ASSERT_LE(d.x[i], w - 21);
        ASSERT_GE(d.y[i], 21);
        ASSERT_LE(d.y[i], h - 21);
        ASSERT_GE(d.scale[i], -70);
        ASSERT_LE(d.scale[i], 70);
        // Scan order: a point of row r sits at y = r or r + 1, so y steps
        // back by at most one.
        if (i > 0) {
            ASSERT_GE(d.y[i], d.y[i - 1] - 1);
        }
        // The descriptors are normalised to length 1, so the 64 squares sum to 1 up to float
        // rounding.
        float ss = 0;
        for (int k = 0; k < 64; ++k) ss += d.desc[64 * i + k] * d.desc[64 * i + k];
        ASSERT_NEAR(ss, 1.0f, 1e-4f);
    }
    // The same window moved by whole pixels gives the same points, moved.
    std::vector<uint8_t> moved = vztest::shiftScene(g, w, h, 7, 5);
    const Detection m = detect(moved, w, h);
    int same = 0;
    // Points are paired by position and scale code and not by index, because the shift can bring
    // points in at one border and lose them at another, which renumbers the rest.
    for (int i = 0; i < d.count; ++i)
        for (int j = 0; j < m.count; ++j)
            if (m.x[j] == d.x[i] + 7 && m.y[j] == d.y[i] + 5 && m.scale[j] == d.scale[i]) {
                // The position alone is not enough: the sum of the 64 absolute differences must be
                // almost zero too, since the descriptor should depend on the surrounding pixels
                // and not on where the window lies.
                float diff = 0;
                for (int k = 0; k < 64; ++k) diff += std::fabs(m.desc[64 * j + k] - d.desc[64 * i + k]);
                if (diff < 1e-5f) ++same;
            }
    EXPECT_GT(same, d.count * 8 / 10);
    // A limit stops the scan at limit + 1 points: the first ones found.
    const Detection few = detect(g, w, h, 5);
    // This is the case that makes detect allocate limit + 1 slots: with a limit of 5 the sixth
    // point is still written.
    ASSERT_EQ(few.count, 6);
}

TEST(InterestPointsTest, FlatDescriptorWindowIsZero) {
    const int w = 64, h = 64;
    std::vector<int32_t> ii(w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) ii[y * w + x] = 9 * (x + 1) * (y + 1);  // grey 9 everywhere
    // The point sits in the middle of the 64 x 64 table. The scale code goes in negative so that
    // the check at the end can see the descriptor step rewrite its sign.
    int32_t x = 32, y = 32, scale = -15;
    float desc[64];
    bmdescriptor(1, w, &x, &y, &scale, ii.data(), desc);
    // A flat area has no grey differences, so the vector has length 0. Dividing by that length
    // would give NaN, which this comparison would reject.
    for (float v : desc) EXPECT_EQ(v, 0.0f);
    EXPECT_EQ(scale, 15) << "a zero Laplacian keeps the code non-negative";
}

namespace {
// The struct only points at the caller's image, so that vector has to outlive the detection call
// that uses it.
struct RowsOf {
    const std::vector<uint8_t> *grey;
    int width;
};
// The detector calls this for one grey row at a time. The context is the RowsOf passed along with
// the callback, and dst must have room for width bytes. The index is widened to size_t before the
// multiplication.
void rowOf(void *context, int r, uint8_t *dst) {
    const RowsOf &s = *static_cast<const RowsOf *>(context);
    std::copy_n(s.grey->data() + static_cast<size_t>(r) * s.width, s.width, dst);
}
// Whole arrays are compared, including the unused tail after count, so both sides need the same
// limit and the same fill. The descriptors have to agree bit for bit, without any tolerance.
void expectSamePoints(const Detection &a, const Detection &b) {
    ASSERT_EQ(a.count, b.count);
    EXPECT_EQ(a.x, b.x);
    EXPECT_EQ(a.y, b.y);
    EXPECT_EQ(a.scale, b.scale);
    EXPECT_EQ(0, std::memcmp(a.desc.data(), b.desc.data(), a.desc.size() * sizeof(float)));
}
}  // namespace

// A reused workspace (last used for a larger, different window) and grey
// rows handed over one at a time find exactly the points of a fresh call;
// a workspace too small for the window is refused.
TEST(InterestPointsTest, WorkspaceAndRowSourceFindTheSamePoints) {
    detectWorkspace work;
    // 500 x 420 is at least as wide and as high as each window in the loop below, so one
    // reservation serves them all.
    work.reserve(500, 420);
    const std::vector<uint8_t> other = vztest::texturedScene(500, 420, 5);
    ASSERT_GT(detect(other, 500, 420).count, 0);
    // This call only provides arrays of the right size. The call after it fills the workspace with
    // data of another scene, so that leftovers would show up in the later comparisons.
    Detection warm = detect(other, 500, 420);
    warm.count = bmdetect(500, 420, 1309, other.data(), warm.x.data(), warm.y.data(), warm.scale.data(),
                          warm.desc.data(), work);
    for (auto [w, h] : std::vector<std::pair<int, int>>{{400, 300}, {257, 411}, {45, 45}}) {
        SCOPED_TRACE(testing::Message() << w << " x " << h);
        const std::vector<uint8_t> g = vztest::texturedScene(w, h, 11);
        const Detection fresh = detect(g, w, h);
        // Both copies start as complete detections, so their unused tails already equal those of
        // the fresh result and expectSamePoints can compare entire arrays.
        Detection reused = detect(g, w, h), rows = detect(g, w, h);
        reused.count = bmdetect(w, h, 1309, g.data(), reused.x.data(), reused.y.data(), reused.scale.data(),
                                reused.desc.data(), work);
        expectSamePoints(fresh, reused);
        RowsOf src{&g, w};
        rows.count = bmdetectRows(w, h, 1309, rowOf, &src, rows.x.data(), rows.y.data(), rows.scale.data(),
                                  rows.desc.data(), work);
        expectSamePoints(fresh, rows);
    }
    // The window is 120 wide but only 100 columns are reserved, and the detector answers with the
    // error code -4 instead of a point count.
    detectWorkspace small;
    small.reserve(100, 100);
    const std::vector<uint8_t> g = vztest::texturedScene(120, 100, 3);
    Detection d = detect(g, 120, 100);
    EXPECT_EQ(bmdetect(120, 100, 1309, g.data(), d.x.data(), d.y.data(), d.scale.data(), d.desc.data(), small), -4);
}
