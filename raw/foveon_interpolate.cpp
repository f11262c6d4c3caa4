// Development of Foveon data into linear RGB with the camera's calibration:
// dark levels, white balance, polynomial and spatial gain correction, bad
// pixels, sharpening and smoothing of red, hue and chroma, the colour
// transform, and the trim of the black border. Image values are treated as
// signed 16-bit numbers throughout.
#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "raw/decoders.h"
#include "raw/raw_readers.h"

namespace vzraw {

// Mean of one channel over a column range without its smallest and largest value: 10, 12, 50, 11
// gives (83 - 10 - 50) / 2 = 11.5. Samples lie four apart, and cfilt adds a share of the step from
// the left neighbour.
float foveon_avg(const int16_t *pix, const int range[2], float cfilt) {
    float min = FLT_MAX, max = -FLT_MAX, sum = 0;
    for (int i = range[0]; i <= range[1]; i++) {
        // The first column of a row has no left neighbour: no difference.
        const int prev = i > 0 ? pix[(i - 1) * 4] : pix[i * 4];
        const float val = pix[i * 4] + (pix[i * 4] - prev) * cfilt;
        sum += val;
        if (min > val) min = val;
        if (max < val) max = val;
    }
    // Two values would leave nothing after dropping both extremes, so they are averaged. A single
    // column comes out right below: (v - v - v) / -1 is v.
    if (range[1] - range[0] == 1) return sum / 2;
    return (sum - min - max) / (range[1] - range[0] - 1);
}

// Builds a table for foveon_apply_curve(), to be freed by the caller: entry 0 is the count, entry
// i + 1 the value for i. It rises by about filt per step, levels off towards mul, and fades to 0
// at the end. With max = 10 and filt = 0.8 it has 157 values.
int16_t *foveon_make_curve(double max, double mul, double filt) {
    if (!filt) filt = 0.8;
    const double fsize = 4 * M_PI * max / filt;
    // Entry 0 holds the size as a 16-bit number.
    unsigned size = !(fsize > 0) ? 0 : fsize >= 32767 ? 32767 : unsigned(fsize);
    int16_t *curve = static_cast<int16_t *>(std::calloc(size_t(size) + 1, sizeof *curve));
    merror(curve, "foveon_make_curve()");
    curve[0] = int16_t(size);
    for (unsigned i = 0; i < size; i++) {
        const double x = i * filt / max / 4;
        // The cosine argument reaches pi at the full size, which brings the factor to 0 there.
        // With mul at 0 the first entry is 0 / 0, and the finite test stores 0 for it.
        const double v = (std::cos(x) + 1) / 2 * std::tanh(i * filt / mul) * mul + 0.5;
        curve[i + 1] = int16_t(std::isfinite(v) ? int(v) : 0);
    }
    return curve;
}

// The three curves share the largest limit as max and so have the same length. A zero divisor
// gives a limit of 0 instead of a division by zero.
void foveon_make_curves(int16_t **curvep, const float dq[3], const float div[3], float filt) {
    double mul[3], max = 0;
    for (int c = 0; c < 3; c++) mul[c] = div[c] ? dq[c] / div[c] : 0;
    for (int c = 0; c < 3; c++)
        if (max < mul[c]) max = mul[c];
    for (int c = 0; c < 3; c++) curvep[c] = foveon_make_curve(max, mul[c], filt);
}

// The curve is odd: 3 reads curve[4], and -3 gives -curve[4]. Inputs beyond the table return 0, so
// differences that large, such as strong edges, cause no correction.
int foveon_apply_curve(const int16_t *curve, int i) {
    if (std::abs(i) >= curve[0]) return 0;
    return i < 0 ? -curve[1 - i] : curve[1 + i];
}

namespace {

// Entries 0 to 2 serve the colour transform, 3 to 5 the final chroma step, 6 the 5 x 5 chroma
// smoothing and 7 the hue smoothing. The destructor frees them on each way out of the function.
struct Curves {
    int16_t *c[8] = {nullptr};
    ~Curves() {
        for (int16_t *p : c) std::free(p);
    }
};

struct FreeMatrix {
    void *p = nullptr;
    ~FreeMatrix() { std::free(p); }
};

inline int16_t clamp16(int64_t v) {
    return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

}  // namespace

// The container is loaded first because the calibration lookups read it. The early returns all
// come before the first write to the image, so missing white balance or gain data leave the
// samples as decoded. The steps afterwards build on each other's in-place results and depend on
// their order.
void foveon_interpolate() {
    RawState &s = state;
    if (!s.image || s.width < 5 || s.height < 5) return;
    if (s.verbose) std::fprintf(stderr, "Foveon interpolation...\n");
    foveon_load_camf();
    const int width = s.width, height = s.height;
    int16_t(*image)[4] = reinterpret_cast<int16_t(*)[4]>(s.image);

    // Calibration values that are missing keep these defaults.
    int dscr[2][2] = {{0, 0}, {0, 0}}, satlev[3] = {0, 0, 0}, keep[4] = {0, 0, 0, 0}, active[4] = {0, 0, 0, 0};
    float ppm[3][3][3] = {}, chroma_dq[3] = {0, 0, 0}, color_dq[3] = {0, 0, 0}, cfilt = 0;
    foveon_fixed(dscr, 4, "DarkShieldColRange");
    foveon_fixed(ppm, 27, "PostPolyMatrix");
    foveon_fixed(satlev, 3, "SaturationLevel");
    foveon_fixed(keep, 4, "KeepImageArea");
    foveon_fixed(active, 4, "ActiveImageArea");
    foveon_fixed(chroma_dq, 3, "ChromaDQ");
    foveon_fixed(color_dq, 3, foveon_camf_param("IncludeBlocks", "ColorDQ") ? "ColorDQ" : "ColorDQCamRGB");
    if (foveon_camf_param("IncludeBlocks", "ColumnFilter")) foveon_fixed(&cfilt, 1, "ColumnFilter");
    // foveon_avg() indexes the row directly with these ranges, so they are cut to the image here.
    for (auto &r : dscr) {
        if (r[0] < 0) r[0] = 0;
        if (r[1] > width - 1) r[1] = width - 1;
    }

    // Dark drift: rows current, top, bottom; per channel slope and offset.
    float ddft[3][3][2] = {};
    // The twelve values fill the top and bottom entries together. Without them, the mean of each
    // shield area becomes the offset and the slope stays 0.
    if (!foveon_camf_param("IncludeBlocks", "DarkDrift") || !foveon_fixed(ddft[1], 12, "DarkDrift"))
        for (int i = 0; i < 2; i++) {
            int dstb[4] = {0, 0, -1, -1};
            foveon_fixed(dstb, 4, i ? "DarkShieldBottom" : "DarkShieldTop");
            const int c0 = dstb[0] > 0 ? dstb[0] : 0, r0 = dstb[1] > 0 ? dstb[1] : 0;
            const int c1 = dstb[2] < width - 1 ? dstb[2] : width - 1, r1 = dstb[3] < height - 1 ? dstb[3] : height - 1;
            // The default right and bottom of -1 describe an empty area, so a missing shield is
            // skipped and its drift stays 0.
            if (c1 < c0 || r1 < r0) continue;
            for (int row = r0; row <= r1; row++)
                for (int col = c0; col <= c1; col++)
                    for (int c = 0; c < 3; c++) ddft[i + 1][c][1] += image[size_t(row) * width + col][c];
            for (int c = 0; c < 3; c++) ddft[i + 1][c][1] /= float(r1 - r0 + 1) * float(c1 - c0 + 1);
        }

    const char *cp = foveon_camf_param("WhiteBalanceIlluminants", s.model2);
    if (!cp) {
        std::fprintf(stderr, "%s: Invalid white balance \"%s\"\n", s.ifname ? s.ifname : "", s.model2);
        return;
    }
    // The corrections start as the identity and keep it when none are listed: the lookup then
    // yields a null name, for which foveon_fixed() copies nothing.
    float cam_xyz[3][3] = {}, correct[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, last[3][3] = {}, trans[3][3] = {};
    foveon_fixed(cam_xyz, 9, cp);
    foveon_fixed(correct, 9, foveon_camf_param("WhiteBalanceCorrections", s.model2));
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            for (int c = 0; c < 3; c++) last[i][j] += correct[i][c] * cam_xyz[c][j];

    float div[3];
    {
        // These are the cofactors of last, that is, its inverse without the division by the
        // determinant. Applied to the D65 white point they give the camera's neutral; the missing
        // factor does not matter because div is scaled to a maximum of 1 below.
        float diag[3][3];
        for (int i = 0; i < 3; i++)
            for (int c = 0; c < 3; c++)
                diag[c][i] = last[(i + 1) % 3][(c + 1) % 3] * last[(i + 2) % 3][(c + 2) % 3] -
                             last[(i + 1) % 3][(c + 2) % 3] * last[(i + 2) % 3][(c + 1) % 3];
        for (int c = 0; c < 3; c++) div[c] = diag[c][0] * 0.3127f + diag[c][1] * 0.329f + diag[c][2] * 0.3583f;
    }
    char str[sizeof s.model2 + 16];
    std::snprintf(str, sizeof str, "%.63sRGBNeutral", s.model2);
    if (foveon_camf_param("IncludeBlocks", str)) foveon_fixed(div, 3, str);
    float num = 0;
    for (int c = 0; c < 3; c++)
        if (num < div[c]) num = div[c];
    // Divisors that are not positive leave nothing to scale by.
    if (!(num > 0)) return;
    for (int c = 0; c < 3; c++) div[c] /= num;
    if (!(div[0] > 0 && div[1] > 0 && div[2] > 0)) return;

    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            for (int c = 0; c < 3; c++) trans[i][j] += s.rgb_cam[i][c] * last[c][j] * div[j];
    // A row sum is the output for equal channels. Bringing the three sums to one weighted mean
    // makes such input come out neutral; a zero sum could not be scaled and ends the function.
    double trsum[3];
    for (int c = 0; c < 3; c++) trsum[c] = double(trans[c][0]) + trans[c][1] + trans[c][2];
    if (trsum[0] == 0 || trsum[1] == 0 || trsum[2] == 0) return;
    double dsum = (6 * trsum[0] + 11 * trsum[1] + 3 * trsum[2]) / 20;
    for (int i = 0; i < 3; i++)
        for (int c = 0; c < 3; c++) last[i][c] = float(trans[i][c] * dsum / trsum[i]);
    std::memset(trans, 0, sizeof trans);
    // Raises saturation but keeps neutrals: the weights in a row add up to (32 - 1 - 1) / 30 = 1.
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            for (int c = 0; c < 3; c++) trans[i][j] += (i == c ? 32 : -1) * last[c][j] / 30;

    Curves curve;
    foveon_make_curves(curve.c, color_dq, div, cfilt);
    for (int c = 0; c < 3; c++) chroma_dq[c] /= 3;
    foveon_make_curves(curve.c + 3, chroma_dq, div, cfilt);
    // dsum still holds the weighted row sum from above, and the chroma limits are added to it.
    for (int c = 0; c < 3; c++) dsum += chroma_dq[c] / div[c];
    curve.c[6] = foveon_make_curve(dsum, dsum, cfilt);
    curve.c[7] = foveon_make_curve(dsum * 2, dsum * 2, cfilt);

    unsigned dim[3];
    FreeMatrix sgain_m;
    sgain_m.p = foveon_camf_matrix(dim, "SpatialGain");
    if (!sgain_m.p) return;
    const unsigned gx = dim[1], gy = dim[2];
    // Three gains per grid point, at least two points each way.
    if (dim[0] != 3 || gx < 2 || gy < 2) return;
    const float(*sgain)[3] = static_cast<const float(*)[3]>(sgain_m.p);
    std::vector<float> sgrain(size_t(gx) * 3);
    // Columns per grid cell, rounded up so that col / sgx + 1 stays inside the grid: width 101
    // with 5 points gives 26, and the last column, 100, falls into cell 3.
    const int sgx = int((width + gx - 2) / (gx - 1));

    // Interpolates the drift between top and bottom into ddft[0]. It must be called for a row
    // before ddft[0] is used for it.
    auto drift_row = [&](int row) {
        for (int c = 0; c < 3; c++)
            for (int k = 0; k < 2; k++)
                ddft[0][c][k] = float(ddft[1][c][k] + row / (height - 1.0) * (ddft[2][c][k] - ddft[1][c][k]));
    };

    std::vector<float> black(size_t(height) * 3);
    auto B = [&](int row, int c) -> float & { return black[size_t(row) * 3 + c]; };
    // The second range counts three times. If the ranges lie at the left and right edge, the slope
    // contributes -0.5 and +0.5 there, so the mean holds (-0.5 + 3 * 0.5) / 4 = 1/4 of it, which
    // is the share subtracted.
    for (int row = 0; row < height; row++) {
        drift_row(row);
        for (int c = 0; c < 3; c++)
            B(row, c) = (foveon_avg(&image[size_t(row) * width][c], dscr[0], cfilt) +
                         foveon_avg(&image[size_t(row) * width][c], dscr[1], cfilt) * 3 - ddft[0][c][0]) /
                                4 -
                        ddft[0][c][1];
    }
    // Replaces the first 8 rows by the next 8 and the last 11 by the 11 before them, so that the
    // values at the border do not enter the filters. The height test keeps source and target
    // apart.
    if (height > 22) {
        std::memcpy(&black[0], &black[8 * 3], 8 * 3 * sizeof(float));
        std::memcpy(&black[size_t(height - 11) * 3], &black[size_t(height - 22) * 3], 11 * 3 * sizeof(float));
    }
    {
        // Medians of three rows of the values before this filter.
        const std::vector<float> before = black;
        auto O = [&](int row, int c) { return before[size_t(row) * 3 + c]; };
        for (int row = 1; row < height - 1; row++)
            for (int c = 0; c < 3; c++) {
                const float u = O(row - 1, c), v = O(row, c), w = O(row + 1, c);
                B(row, c) = std::max(std::min(u, v), std::min(std::max(u, v), w));
            }
        for (int c = 0; c < 3; c++) B(height - 1, c) = (O(height - 2, c) + O(height - 1, c)) / 2;
        // Uses the filtered rows 1 and 3 and so has to follow the loop.
        for (int c = 0; c < 3; c++) B(0, c) = (B(1, c) + B(3, c)) / 2;
    }

    // About 0.041, the weight of a new row in a running mean with a time constant of 24 rows.
    const float a = float(1 - std::exp(-1 / 24.0));
    float fsum[3];
    for (int c = 0; c < 3; c++) fsum[c] = B(0, c);
    for (int row = 1; row < height; row++)
        for (int c = 0; c < 3; c++) fsum[c] += B(row, c) = (B(row, c) - B(row - 1, c)) * a + B(row - 1, c);
    float lastb[3];
    for (int c = 0; c < 3; c++) lastb[c] = B(height - 1, c);
    for (int c = 0; c < 3; c++) fsum[c] /= height;
    // This pass runs upwards to offset the lag of the first one, and subtracts the first pass's
    // mean as it goes. Half of that mean is added back below.
    for (int row = height; row--;)
        for (int c = 0; c < 3; c++) lastb[c] = B(row, c) = (B(row, c) - fsum[c] - lastb[c]) * a + lastb[c];
    {
        // Samples a pixel in every fourth row and column; one hundredth of their mean is added to
        // the black level. The minimum size of 5 guarantees at least one sample, so the division
        // is defined.
        int64_t total[4] = {0, 0, 0, 0};
        for (int row = 2; row < height; row += 4)
            for (int col = 2; col < width; col += 4) {
                for (int c = 0; c < 3; c++) total[c] += image[size_t(row) * width + col][c];
                total[3]++;
            }
        for (int row = 0; row < height; row++)
            for (int c = 0; c < 3; c++) B(row, c) += float(fsum[c] / 2 + total[c] / (total[3] * 100.0));
    }

    for (int row = 0; row < height; row++) {
        drift_row(row);
        int16_t *pix = image[size_t(row) * width];
        // Starting prev at the first pixel makes its difference 0. Later prev must take the sample
        // before pix is overwritten, since the filter needs the uncorrected left neighbour.
        int16_t prev[3] = {pix[0], pix[1], pix[2]};
        float frow = float(row / (height - 1.0) * (gy - 1));
        int irow = int(frow);
        if (irow == int(gy) - 1) irow--;
        frow -= irow;
        for (unsigned i = 0; i < gx; i++)
            for (int c = 0; c < 3; c++)
                sgrain[i * 3 + c] =
                        sgain[size_t(irow) * gx + i][c] * (1 - frow) + sgain[size_t(irow + 1) * gx + i][c] * frow;
        for (int col = 0; col < width; col++, pix += 4) {
            int64_t ipix[3];
            for (int c = 0; c < 3; c++) {
                const int64_t diff = pix[c] - prev[c];
                prev[c] = pix[c];
                ipix[c] = pix[c] + int64_t(std::floor((diff + (diff * diff >> 14)) * cfilt - ddft[0][c][1] -
                                                      ddft[0][c][0] * (float(col) / width - 0.5f) - B(row, c)));
            }
            // Terms of the correction polynomial: squares in row 0, products of two channels in
            // row 1, cubes in row 2. The shifts by 14 keep them on a scale where 16384 stands for
            // 1.
            int64_t work[3][3];
            for (int c = 0; c < 3; c++) {
                work[0][c] = ipix[c] * ipix[c] >> 14;
                work[2][c] = ipix[c] * work[0][c] >> 14;
                work[1][2 - c] = ipix[(c + 1) % 3] * ipix[(c + 2) % 3] >> 14;
            }
            for (int c = 0; c < 3; c++) {
                float val = 0;
                for (int i = 0; i < 3; i++)
                    for (int j = 0; j < 3; j++) val += ppm[c][i][j] * float(work[i][j]);
                // Linear interpolation between two grid points, with the division by sgx left to
                // the next step. For sgx = 25 and col = 30, points 1 and 2 get the weights 20 and
                // 5.
                const int k = col / sgx, m = col % sgx;
                const double g = (sgrain[size_t(k) * 3 + c] * (sgx - m) + sgrain[size_t(k + 1) * 3 + c] * m);
                double v = std::floor((double(ipix[c]) + std::floor(val)) * g / sgx / div[c]);
                // The cap leaves room below the 16-bit limit for the filters that follow. The
                // lower bound and the finite test come before the integer conversion, which is
                // undefined for values out of range.
                if (v > 32000) v = 32000;
                pix[c] = clamp16(std::isfinite(v) ? int64_t(v < -1e9 ? -1e9 : v) : 0);
            }
        }
    }

    // dim is overwritten here, which is why the grid sizes were copied to gx and gy.
    if (void *bp = foveon_camf_matrix(dim, "BadPixels")) {
        FreeMatrix badpix;
        badpix.p = bp;
        static const int hood[8][2] = {{-1, -1}, {-1, 0}, {-1, 1}, {0, -1}, {0, 1}, {1, -1}, {1, 0}, {1, 1}};
        const uint32_t *list = static_cast<const uint32_t *>(bp);
        for (unsigned i = 0; i < dim[0]; i++) {
            // An entry packs row, column and a mask of neighbours to average. 0x00A01418 means row
            // 10, column 20 and mask 0x18, the left and right neighbours, before the kept area's
            // origin is subtracted.
            const int col = int(list[i] >> 8 & 0xFFF) - keep[0];
            const int row = int(list[i] >> 20) - keep[1];
            // Passes rows 1 to height - 2 and the matching columns, so all eight neighbours exist;
            // smaller values wrap to huge ones and fail.
            if (unsigned(row - 1) > unsigned(height - 3) || unsigned(col - 1) > unsigned(width - 3)) continue;
            float sum[3] = {0, 0, 0};
            int n = 0;
            for (int j = 0; j < 8; j++)
                if (list[i] & (1u << j)) {
                    for (int c = 0; c < 3; c++) sum[c] += image[size_t(row + hood[j][0]) * width + col + hood[j][1]][c];
                    n++;
                }
            if (n)
                for (int c = 0; c < 3; c++) image[size_t(row) * width + col][c] = int16_t(sum[c] / n);
        }
    }

    // Five filtered rows at a time: the window rotates its row pointers.
    int(*rows)[3] = static_cast<int(*)[3]>(std::calloc(size_t(width) * 5, sizeof *rows));
    merror(rows, "foveon_interpolate()");
    std::unique_ptr<int[][3], void (*)(void *)> rows_owner(rows, std::free);
    // Five slots hold the window and the sixth parks a pointer during rotation. A rotation moves
    // the rows up by one and hands the oldest buffer to slot 4 for the next row.
    int(*smrow[6])[3];
    auto reset_window = [&]() {
        for (int i = 0; i < 5; i++) smrow[i] = rows + size_t(i) * width;
    };
    auto rotate = [&]() {
        for (int i = 0; i < 6; i++) smrow[(i + 5) % 6] = smrow[i];
    };

    // Red sharpened against its 5 x 5 average.
    reset_window();
    // The first turn loads rows 0 to 4 and later turns one row each, so smrow[2] belongs to the
    // current row. Rows enter the window before they are changed, so the averages come from
    // unsharpened values.
    for (int smlast = -1, row = 2, smred_p = 0; row < height - 2; row++) {
        while (smlast < row + 2) {
            rotate();
            const int16_t *pix = image[size_t(++smlast) * width + 2];
            for (int col = 2; col < width - 2; col++, pix += 4)
                smrow[4][col][0] = (pix[0] * 6 + (pix[-4] + pix[4]) * 4 + pix[-8] + pix[8] + 8) >> 4;
        }
        int16_t *pix = image[size_t(row) * width + 2];
        for (int col = 2; col < width - 2; col++, pix += 4) {
            const int smred = (6 * smrow[2][col][0] + 4 * (smrow[1][col][0] + smrow[3][col][0]) + smrow[0][col][0] +
                               smrow[4][col][0] + 8) >>
                              4;
            if (col == 2) smred_p = smred;
            // The pixel moves away from its surroundings by an eighth of the difference: 1000
            // against an average of 920 becomes 1010. The average leans slightly on the previous
            // column's.
            int i = pix[0] + ((pix[0] - ((smred * 7 + smred_p) >> 3)) >> 3);
            if (i > 32000) i = 32000;
            pix[0] = clamp16(i);
            smred_p = smred;
        }
    }

    // Brighter pixels pulled towards their largest channel.
    {
        int min = 0xFFFF;
        for (int c = 0; c < 3; c++) {
            const float q = satlev[c] / div[c];
            const int i = q >= float(INT_MAX) ? INT_MAX : q <= float(INT_MIN) ? INT_MIN : int(q);
            if (min > i) min = i;
        }
        // Nine sixteenths of the lowest saturation level: 16000 gives 9000. Without calibration
        // the level is 0 and the step is skipped.
        const int limit = int(int64_t(min) * 9 >> 4);
        if (limit > 0)
            for (size_t p = 0; p < size_t(height) * width; p++) {
                int16_t *pix = image[p];
                if (pix[0] <= limit || pix[1] <= limit || pix[2] <= limit) continue;
                int mn = pix[0], mx = pix[0];
                for (int c = 1; c < 3; c++) {
                    if (mn > pix[c]) mn = pix[c];
                    if (mx < pix[c]) mx = pix[c];
                }
                if (mn >= limit * 2) {
                    pix[0] = pix[1] = pix[2] = int16_t(mx);
                } else {
                    // The pull grows smoothly from nothing at the limit to full at twice the
                    // limit, where the other branch takes over. Halfway between, i goes 8192,
                    // 12288, 9216, so each channel moves 56 percent of the way to the largest.
                    int64_t i = 0x4000 - (int64_t(mn - limit) << 14) / limit;
                    i = 0x4000 - (i * i >> 14);
                    i = i * i >> 14;
                    for (int c = 0; c < 3; c++) pix[c] = clamp16(pix[c] + ((mx - pix[c]) * i >> 14));
                }
            }
    }

    // Hues smoothed without smoothing the sum of the channels.
    reset_window();
    for (int smlast = -1, row = 2; row < height - 2; row++) {
        while (smlast < row + 2) {
            rotate();
            const int16_t *pix = image[size_t(++smlast) * width + 2];
            for (int col = 2; col < width - 2; col++, pix += 4)
                for (int c = 0; c < 3; c++) smrow[4][col][c] = (pix[c - 4] + 2 * pix[c] + pix[c + 4] + 2) >> 2;
        }
        int16_t *pix = image[size_t(row) * width + 2];
        for (int col = 2; col < width - 2; col++, pix += 4) {
            // The pixel is pulled towards its 3 x 3 weighted mean. The curve returns 0 for large
            // differences, so edges are kept.
            int dev[3];
            for (int c = 0; c < 3; c++)
                dev[c] = -foveon_apply_curve(
                        curve.c[7], pix[c] - ((smrow[1][col][c] + 2 * smrow[2][col][c] + smrow[3][col][c]) >> 2));
            // An eighth of the summed change is taken back from each channel: changes of 8, 8, 8
            // end as 5, 5, 5.
            const int sum = (dev[0] + dev[1] + dev[2]) >> 3;
            for (int c = 0; c < 3; c++) pix[c] = clamp16(pix[c] + dev[c] - sum);
        }
    }

    // Chroma smoothed towards the 5 x 5 mean.
    reset_window();
    for (int smlast = -1, row = 2; row < height - 2; row++) {
        while (smlast < row + 2) {
            rotate();
            const int16_t *pix = image[size_t(++smlast) * width + 2];
            for (int col = 2; col < width - 2; col++, pix += 4)
                for (int c = 0; c < 3; c++)
                    smrow[4][col][c] = (pix[c - 8] + pix[c - 4] + pix[c] + pix[c + 4] + pix[c + 8] + 2) >> 2;
        }
        int16_t *pix = image[size_t(row) * width + 2];
        for (int col = 2; col < width - 2; col++, pix += 4) {
            // Five sums of five samples, each divided by 4, make a total 6.25 times the mean. The
            // offset of 375 is 6.25 times the 60 added to the pixel's own sum, so both grow alike.
            int64_t total[4] = {0, 0, 0, 375};
            int64_t sum = 60;
            for (int c = 0; c < 3; c++) {
                for (int i = 0; i < 5; i++) total[c] += smrow[i][col][c];
                total[3] += total[c];
                sum += pix[c];
            }
            if (sum < 0) sum = 0;
            // The pixel's brightness relative to the window, in 1/65536 steps. Multiplied by a
            // channel total it gives that channel's smoothed value at the pixel's brightness. The
            // factor 174 is 65536 / 375, for a window without signal.
            const int64_t j = total[3] > 375 ? (sum << 16) / total[3] : sum * 174;
            for (int c = 0; c < 3; c++)
                pix[c] =
                        clamp16(pix[c] + foveon_apply_curve(curve.c[6], int(((j * total[c] + 0x8000) >> 16) - pix[c])));
        }
    }

    // The colour transform.
    for (size_t p = 0; p < size_t(height) * width; p++) {
        int16_t *pix = image[p];
        // Subtracting the curve of the value itself suppresses small signals near zero. The second
        // pass does the same to the distance from the brightness, in which green counts twice, and
        // so damps faint colour.
        for (int c = 0; c < 3; c++) pix[c] = clamp16(pix[c] - foveon_apply_curve(curve.c[c], pix[c]));
        const int sum = (pix[0] + pix[1] + pix[1] + pix[2]) >> 2;
        for (int c = 0; c < 3; c++) pix[c] = clamp16(pix[c] - foveon_apply_curve(curve.c[c], pix[c] - sum));
        int ipix[3];
        for (int c = 0; c < 3; c++) {
            double d = 0;
            for (int i = 0; i < 3; i++) d += trans[c][i] * pix[i];
            // After this the image holds 0 to 24000.
            if (d < 0) d = 0;
            if (d > 24000) d = 24000;
            ipix[c] = int(d + 0.5);
        }
        for (int c = 0; c < 3; c++) pix[c] = int16_t(ipix[c]);
    }

    // A quarter-scale image smoothed from the bottom up, then across and
    // down, pulls the chroma towards the smooth values.
    const int qw = width / 4, qh = height / 4;
    if (qw > 0 && qh > 0) {
        std::vector<int16_t> quarter(size_t(qw) * qh * 3);
        auto Q = [&](int r, int c, int k) -> int16_t & { return quarter[(size_t(r) * qw + c) * 3 + k]; };
        for (int row = qh; row--;)
            for (int col = 0; col < qw; col++) {
                int q[3] = {0, 0, 0};
                for (int i = 0; i < 4; i++)
                    for (int j = 0; j < 4; j++)
                        for (int c = 0; c < 3; c++) q[c] += image[size_t(row * 4 + i) * width + col * 4 + j][c];
                // The bottom row has nothing below it and takes the plain mean of its 16 pixels.
                // For the others the weights balance: 1840 + 16 * 141 = 4096.
                for (int c = 0; c < 3; c++)
                    Q(row, col, c) = row + 2 > qh ? int16_t(q[c] >> 4)
                                                  : int16_t((Q(row + 1, col, c) * 1840 + q[c] * 141 + 2048) >> 12);
            }
        reset_window();
        // Rounded down to whole quarter pixels so that col / 4 stays inside the small image. Up to
        // three columns and rows at the far edges are not smoothed.
        const int wq = width & ~3;
        for (int row = 0; row < (height & ~3); row++) {
            int ip[3] = {0, 0, 0};
            // Slot 0 is filled once per four rows, running right to left; slot 1 then runs left to
            // right, and slot 2 carries the mean down the image. Both weights add up to 8192.
            // Starting from 0 makes values near the sides too low, but the brightness ratio below
            // cancels a common factor.
            if ((row & 3) == 0)
                for (int col = wq; col--;)
                    for (int c = 0; c < 3; c++)
                        smrow[0][col][c] = ip[c] = (Q(row / 4, col / 4, c) * 1485 + ip[c] * 6707 + 4096) >> 13;
            ip[0] = ip[1] = ip[2] = 0;
            for (int col = 0; col < wq; col++)
                for (int c = 0; c < 3; c++)
                    smrow[1][col][c] = ip[c] = (smrow[0][col][c] * 1485 + ip[c] * 6707 + 4096) >> 13;
            if (row == 0)
                std::memcpy(smrow[2], smrow[1], sizeof(int[3]) * size_t(width));
            else
                for (int col = 0; col < wq; col++)
                    for (int c = 0; c < 3; c++)
                        smrow[2][col][c] = (smrow[2][col][c] * 6707 + smrow[1][col][c] * 1485 + 4096) >> 13;
            for (int col = 0; col < wq; col++) {
                int16_t *pix = image[size_t(row) * width + col];
                int64_t i = 30, j = 30;
                for (int c = 0; c < 3; c++) {
                    i += smrow[2][col][c];
                    j += pix[c];
                }
                if (i == 0) continue;
                // Scales the smooth colour to the brightness of the pixel, so that the differences
                // below concern chroma.
                j = (j << 16) / i;
                int d[3], sum = 0;
                for (int c = 0; c < 3; c++) {
                    d[c] = foveon_apply_curve(curve.c[c + 3], int(((smrow[2][col][c] * j + 0x8000) >> 16) - pix[c]));
                    sum += d[c];
                }
                sum >>= 3;
                for (int c = 0; c < 3; c++) {
                    const int v = pix[c] + d[c] - sum;
                    pix[c] = clamp16(v < 0 ? 0 : v);
                }
            }
        }
    }

    // The black border is trimmed; the kept rows are packed at the new
    // width. An active area that does not fit the image is left alone.
    const int top = active[1] - keep[1], bottom = active[3] - 2;
    // Without calibration all four values are 0, nw is 0, and the image keeps its size.
    const int left = active[0], nw = active[2] - active[0], nh = bottom - top;
    if (top >= 0 && left >= 0 && nw > 0 && nh > 0 && left + nw <= width && top + nh <= height) {
        // Each row moves to the same or a lower address, so going from the top never overwrites a
        // row still to be read. A row can overlap its own target, which memmove allows. The size
        // is updated last, and the buffer itself is kept.
        for (int row = 0; row < nh; row++)
            std::memmove(image[size_t(row) * nw], image[size_t(row + top) * width + left], size_t(nw) * sizeof *image);
        s.width = uint16_t(nw);
        s.height = uint16_t(nh);
    }
}

}  // namespace vzraw
