// CIELab conversion and Adaptive Homogeneity-Directed demosaicing of
// Bayer-type data. AHD interpolates green along rows and along columns, fills
// red and blue from each candidate, and keeps per pixel the candidate whose
// CIELab neighbourhood is the more homogeneous. It works on overlapping tiles
// of 512 x 512 pixels. A tile reads only the raw samples of the image (the
// channel of each pixel's own colour) and writes only the other channels of
// the pixels it owns, so tiles can run on several workers with the result of
// one.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "raw/develop_stages.h"
#include "raw/raw_readers.h"

namespace vzraw {

float cbrt[0x10000];
float xyz_cam[3][4];

// Has two modes. A null rgb builds the cube root table and the camera-to-XYZ matrix from the
// current state and converts nothing; that call must come before any conversion, and again if
// rgb_cam or colors change. With a pixel given, the function only reads those two globals, so
// several workers can convert at once.
void cielab(const uint16_t rgb[3], int16_t lab[3]) {
    if (!rgb) {
        for (int i = 0; i < 0x10000; i++) {
            const double r = i / 65535.0;
            // The CIELab curve: a cube root, with a straight line for the darkest values, where
            // the root would be too steep.
            cbrt[i] = float(r > 0.008856 ? std::pow(r, 1 / 3.0) : 7.787 * r + 16 / 116.0);
        }
        static const double d65_white[3] = {0.950456, 1, 1.088754};
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < state.colors && j < 4; j++) {
                double v = 0;
                // Dividing by the white point here makes neutral white reach about 1 on all three
                // axes, so the conversion needs no division per pixel.
                for (int k = 0; k < 3; k++) v += state.xyz_rgb[i][k] * state.rgb_cam[k][j] / d65_white[i];
                xyz_cam[i][j] = float(v);
            }
        return;
    }
    // Starting at one half makes the later truncation to int round to nearest.
    float xyz[3] = {0.5f, 0.5f, 0.5f};
    const int nc = state.colors < 4 ? state.colors : 4;
    for (int c = 0; c < nc; c++) {
        xyz[0] += xyz_cam[0][c] * rgb[c];
        xyz[1] += xyz_cam[1][c] * rgb[c];
        xyz[2] += xyz_cam[2][c] * rgb[c];
    }
    float f[3];
    for (int i = 0; i < 3; i++) {
        const int v = xyz[i] >= 65535.0f ? 65535 : xyz[i] <= 0.0f ? 0 : int(xyz[i]);
        f[i] = cbrt[v];
    }
    // The factor 64 keeps fractions in 16-bit integers. White, with f of 1, gives L = 64 * 100 =
    // 6400. As f runs from 16/116 to 1, the second value stays within about 27600 either way and
    // fits int16_t.
    lab[0] = int16_t(64 * (116 * f[1] - 16));
    lab[1] = int16_t(64 * 500 * (f[0] - f[1]));
    lab[2] = int16_t(64 * 200 * (f[1] - f[2]));
}

namespace {

constexpr int TS = 512;

// The work area of one tile: two candidate RGB tiles, their CIELab tiles
// and two homogeneity maps, in one block of 26 x 512 x 512 bytes.
struct AhdTile {
    uint16_t (*rgb)[TS][TS][3];
    int16_t (*lab)[TS][TS][3];
    uint8_t (*homo)[TS][TS];
    // Lays the three arrays over a buffer of kAhdBytes that the caller keeps and frees. Two tiles
    // of three 16-bit channels take 12 bytes per pixel, so lab starts at 12 * TS * TS and homo at
    // 24 * TS * TS.
    void attach(char *buffer) {
        rgb = reinterpret_cast<uint16_t(*)[TS][TS][3]>(buffer);
        lab = reinterpret_cast<int16_t(*)[TS][TS][3]>(buffer + 12 * TS * TS);
        homo = reinterpret_cast<uint8_t(*)[TS][TS]>(buffer + 24 * TS * TS);
    }
};
constexpr size_t kAhdBytes = size_t(26) * TS * TS;

// The limits a and b may come in either order.
inline int bounded(int x, int a, int b) {
    const int lo = a < b ? a : b, hi = a < b ? b : a;
    return x < lo ? lo : x > hi ? hi : x;
}
inline int min_int(int a, int b) {
    return a < b ? a : b;
}
inline unsigned max_u(unsigned a, unsigned b) {
    return a > b ? a : b;
}
inline unsigned min_u(unsigned a, unsigned b) {
    return a < b ? a : b;
}

// Fills green at red and blue sites only, candidate 0 along the row and candidate 1 along the
// column. The mean of the two green neighbours is corrected by the curvature of the pixel's own
// colour, then clamped between those neighbours. Greens 100 and 104 around 60, with 50 and 58 two
// steps away, give (528 - 108) >> 2 = 105, clamped to 104. The reach of two pixels is why tiles
// start at 2 and stop 2 short of the image edge.
void ahd_green(const AhdTile &t, int top, int left) {
    const RawState &s = state;
    const int w = s.width;
    const int rend = min_int(top + TS, s.height - 2), cend = min_int(left + TS, w - 2);
    for (int row = top; row < rend; row++) {
        int col = left + (FC(row, left) & 1);
        const int c = FC(row, col);
        uint16_t(*hrow)[3] = t.rgb[0][row - top];
        uint16_t(*vrow)[3] = t.rgb[1][row - top];
        for (; col < cend; col += 2) {
            const uint16_t(*pix)[4] = s.image + size_t(row) * w + col;
            int val = ((pix[-1][1] + pix[0][c] + pix[1][1]) * 2 - pix[-2][c] - pix[2][c]) >> 2;
            hrow[col - left][1] = uint16_t(bounded(val, pix[-1][1], pix[1][1]));
            val = ((pix[-w][1] + pix[0][c] + pix[w][1]) * 2 - pix[-2 * w][c] - pix[2 * w][c]) >> 2;
            vrow[col - left][1] = uint16_t(bounded(val, pix[-w][1], pix[w][1]));
        }
    }
}

void ahd_red_blue(const AhdTile &t, int top, int left) {
    const RawState &s = state;
    const int w = s.width;
    const int rend = min_int(top + TS - 1, s.height - 3), cend = min_int(left + TS - 1, w - 3);
    for (int d = 0; d < 2; d++)
        for (int row = top + 1; row < rend; row++) {
            // The pattern repeats every two columns, so two lookups per row serve all its columns
            // by parity.
            const int fc0 = FC(row, 0), fc1 = FC(row, 1), below0 = FC(row + 1, 0), below1 = FC(row + 1, 1);
            for (int col = left + 1; col < cend; col++) {
                const uint16_t(*pix)[4] = s.image + size_t(row) * w + col;
                uint16_t(*rix)[3] = &t.rgb[d][row - top][col - left];
                int16_t *lix = t.lab[d][row - top][col - left];
                const int own = (col & 1) ? fc1 : fc0;
                int c = 2 - own, val;
                // At a green site, the row below tells which colour lies above and below; the
                // other one, 2 - c, lies left and right. Each is the raw green plus the mean
                // colour-minus-green of its two neighbours: green 100, reds 80 and 84 with greens
                // 90 and 94 give 100 + (-20 >> 1) = 90.
                if (c == 1) {
                    c = (col & 1) ? below1 : below0;
                    val = pix[0][1] + ((pix[-1][2 - c] + pix[1][2 - c] - rix[-1][1] - rix[1][1]) >> 1);
                    rix[0][2 - c] = clip16(val);
                    val = pix[0][1] + ((pix[-w][c] + pix[w][c] - rix[-TS][1] - rix[TS][1]) >> 1);
                } else {
                    // At a red or blue site the missing colour sits on the four diagonals, whose
                    // greens ahd_green has already interpolated.
                    val = rix[0][1] + ((pix[-w - 1][c] + pix[-w + 1][c] + pix[w - 1][c] + pix[w + 1][c] -
                                        rix[-TS - 1][1] - rix[-TS + 1][1] - rix[TS - 1][1] - rix[TS + 1][1] + 1) >>
                                       2);
                }
                rix[0][c] = clip16(val);
                rix[0][own] = pix[0][own];
                cielab(rix[0], lix);
            }
        }
}

void ahd_homogeneity(const AhdTile &t, int top, int left) {
    const RawState &s = state;
    std::memset(t.homo, 0, size_t(2) * TS * TS);
    const int rend = min_int(top + TS - 2, s.height - 4), cend = min_int(left + TS - 2, s.width - 4);
    static const int dir[4] = {-1, 1, -TS, TS};
    for (int row = top + 2; row < rend; row++)
        for (int col = left + 2; col < cend; col++) {
            unsigned ldiff[2][4], abdiff[2][4];
            for (int d = 0; d < 2; d++) {
                const int16_t *lix = t.lab[d][row - top][col - left];
                for (int i = 0; i < 4; i++) {
                    const int16_t *adj = lix + dir[i] * 3;
                    ldiff[d][i] = unsigned(std::abs(lix[0] - adj[0]));
                    const int da = lix[1] - adj[1], db = lix[2] - adj[2];
                    abdiff[d][i] = unsigned(da * da) + unsigned(db * db);
                }
            }
            // Each candidate is judged along its own direction: the larger left-right difference
            // of the horizontal one and the larger up-down difference of the vertical one. The
            // smaller of the two becomes the limit for both. Horizontal differences 10 and 30 with
            // vertical ones 12 and 20 give a limit of 20.
            const unsigned leps = min_u(max_u(ldiff[0][0], ldiff[0][1]), max_u(ldiff[1][2], ldiff[1][3]));
            const unsigned abeps = min_u(max_u(abdiff[0][0], abdiff[0][1]), max_u(abdiff[1][2], abdiff[1][3]));
            for (int d = 0; d < 2; d++) {
                int n = 0;
                // Counts, from 0 to 4, the neighbours that are close in both lightness and colour.
                for (int i = 0; i < 4; i++) n += ldiff[d][i] <= leps && abdiff[d][i] <= abeps;
                t.homo[d][row - top][col - left] = uint8_t(n);
            }
        }
}

void ahd_result(const AhdTile &t, int top, int left) {
    RawState &s = state;
    const int w = s.width;
    // Each stage loses one pixel at the tile edge, so a tile owns only what lies 3 inside it. The
    // tile at top 2 writes rows 5 to 510 and the next, at 508, starts at 511: no gap and no
    // overlap.
    const int rend = min_int(top + TS - 3, s.height - 5), cend = min_int(left + TS - 3, w - 5);
    for (int row = top + 3; row < rend; row++) {
        const int fc0 = FC(row, 0), fc1 = FC(row, 1);
        for (int col = left + 3; col < cend; col++) {
            const int tr = row - top, tc = col - left;
            int hm[2];
            // Summing the counts over 3 x 3 pixels steadies the choice; an equal score averages
            // both candidates below.
            for (int d = 0; d < 2; d++) {
                int sum = 0;
                for (int i = tr - 1; i <= tr + 1; i++)
                    for (int j = tc - 1; j <= tc + 1; j++) sum += t.homo[d][i][j];
                hm[d] = sum;
            }
            uint16_t *pix = s.image[size_t(row) * w + col];
            const int own = (col & 1) ? fc1 : fc0;
            // The own channel holds the raw sample, which both candidates
            // kept: only the other two are written.
            if (hm[0] != hm[1]) {
                const uint16_t *src = t.rgb[hm[1] > hm[0]][tr][tc];
                for (int c = 0; c < 3; c++)
                    if (c != own) pix[c] = src[c];
            } else {
                for (int c = 0; c < 3; c++)
                    if (c != own) pix[c] = uint16_t((t.rgb[0][tr][tc][c] + t.rgb[1][tr][tc][c]) >> 1);
            }
        }
    }
}

// Owns nothing: the tile list and the buffers belong to ahd_interpolate, which frees the buffers
// after DivideWork.
struct AhdJob {
    workRange range;
    const std::vector<int> *tiles;  // top, left pairs
    char *const *buffers;
};

void *ahd_worker(void *p) {
    const AhdJob *job = static_cast<const AhdJob *>(p);
    AhdTile t;
    // The index picks the work area, so workers running at the same time must have different
    // indices, all below the number of buffers taken. The four steps must keep their order, since
    // each reads what the one before left in the tile.
    t.attach(job->buffers[job->range.index]);
    for (int k = job->range.first; k < job->range.end; k++) {
        const int top = (*job->tiles)[2 * size_t(k)], left = (*job->tiles)[2 * size_t(k) + 1];
        ahd_green(t, top, left);
        ahd_red_blue(t, top, left);
        ahd_homogeneity(t, top, left);
        ahd_result(t, top, left);
    }
    return nullptr;
}

}  // namespace

void ahd_interpolate(int workers) {
    RawState &s = state;
    if (!s.image) return;
    // The tables must be ready before any worker starts, as the workers convert pixels with them.
    cielab(nullptr, nullptr);
    border_interpolate(5);
    std::vector<int> tiles;
    // The step of TS - 6 matches the 3 pixels lost on each side of a tile. An image side of 7 or
    // less gives no tiles, and the border pass alone fills it.
    for (int top = 2; top < s.height - 5; top += TS - 6)
        for (int left = 2; left < s.width - 5; left += TS - 6) {
            tiles.push_back(top);
            tiles.push_back(left);
        }
    const int ntiles = int(tiles.size() / 2);
    int n = workers < 1 ? 1 : workers > 32 ? 32 : workers;
    if (n > ntiles) n = ntiles > 0 ? ntiles : 1;
    // Every work area is taken before any tile changes a pixel.
    char *buffers[32] = {nullptr};
    for (int i = 0; i < n; i++) {
        buffers[i] = static_cast<char *>(std::malloc(kAhdBytes));
        if (!buffers[i]) {
            // The areas already taken are released first, since merror is handed only a null
            // pointer and a name.
            for (int k = 0; k < i; k++) std::free(buffers[k]);
            merror(nullptr, "ahd_interpolate()");
        }
    }
    if (ntiles > 0) {
        AhdJob tmpl{{0, 0, 0, 0}, &tiles, buffers};
        DivideWork(0, ntiles, n, ahd_worker, &tmpl, sizeof tmpl);
    }
    for (int i = 0; i < n; i++) std::free(buffers[i]);
}

}  // namespace vzraw
