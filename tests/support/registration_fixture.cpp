/*
 * Makes grey scenes from a seed, turns them into exposures, moves them by whole pixels or through
 * a homography, and measures how far apart two images are. The homographies run from an output
 * position to the source position it shows, so warpImage can walk the output and look up its
 * source, and a product applies its right-hand factor first. measureDisplacement matches patches
 * of grey values from greyOf, while findExactOffset compares raw bytes. Images are passed with
 * packed rows, except that measureDisplacement takes strides in bytes.
 */
#include "registration_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

#include "imageio/imageio.h"
#include "test_support.h"

namespace vztest {

// Paints squares and discs over the gradient, later shapes covering earlier ones. The picture
// depends on the order and number of draws from rng, so an added or moved draw changes the scene
// that a seed gives.
std::vector<uint8_t> texturedScene(int width, int height, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<float> v(static_cast<size_t>(width) * height);
    // A slow gradient under everything, so that flat areas are not constant.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            v[static_cast<size_t>(y) * width + x] = 60.0f + 40.0f * x / width + 20.0f * y / height;
    std::uniform_real_distribution<float> U(0.0f, 1.0f);
    // One shape per 900 pixels but at least 50; 640 x 480 gives 341.
    const int shapes = std::max(50, width * height / 900);
    for (int s = 0; s < shapes; ++s) {
        const float cx = U(rng) * width, cy = U(rng) * height;
        // Half the side of a square or the radius of a disc, 3 to 43 pixels. The product of two
        // draws favours small shapes.
        const float size = 3.0f + U(rng) * U(rng) * 40.0f;
        const float level = 20.0f + U(rng) * 200.0f;
        const bool disc = U(rng) < 0.5f;
        // The box is cut to the image, so a shape near an edge is painted in part and the writes
        // stay inside v.
        const int x0 = std::max(0, static_cast<int>(cx - size)), x1 = std::min(width - 1, static_cast<int>(cx + size));
        const int y0 = std::max(0, static_cast<int>(cy - size)), y1 = std::min(height - 1, static_cast<int>(cy + size));
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                const float dx = x - cx, dy = y - cy;
                if (disc && dx * dx + dy * dy > size * size) continue;
                v[static_cast<size_t>(y) * width + x] = level;
            }
    }
    std::vector<uint8_t> out(v.size());
    for (size_t i = 0; i < v.size(); ++i) out[i] = static_cast<uint8_t>(std::min(255.0f, std::max(0.0f, v[i])));
    return out;
}

// The first sample gets the full value, the second 0.95 and the third 0.9 of it, and clipping
// comes after these factors. A scene value of 130 at gain 2 becomes 255, 247, 234 in 8 bits: the
// first sample clips alone.
std::vector<uint8_t> exposeScene(const std::vector<uint8_t> &scene, int spp, int bits, float gain) {
    const size_t n = scene.size();
    const int bytes = bits / 8;
    std::vector<uint8_t> out(n * spp * bytes);
    for (size_t i = 0; i < n; ++i) {
        float v = scene[i] * gain;
        for (int s = 0; s < spp; ++s) {
            float sv = v * (s == 0 ? 1.0f : (s == 1 ? 0.95f : 0.9f));
            // The fourth sample is set to full scale whatever the scene value and gain are.
            if (spp == 4 && s == 3) sv = 255.0f;
            sv = std::min(255.0f, std::max(0.0f, sv));
            if (bits == 8) {
                out[i * spp + s] = static_cast<uint8_t>(sv + 0.5f);
            } else {
                // 257 is 65535 / 255, so full scale in 8 bits stays full scale in 16. The samples
                // are stored in the byte order of the machine.
                const uint16_t w = static_cast<uint16_t>(sv * 257.0f + 0.5f);
                reinterpret_cast<uint16_t *>(out.data())[i * spp + s] = w;
            }
        }
    }
    return out;
}

// With dx = 3, output column 10 shows scene column 7, and columns 0 to 3 all show scene column 0
// because the lookup is clamped.
std::vector<uint8_t> shiftScene(const std::vector<uint8_t> &scene, int width, int height, int dx, int dy) {
    std::vector<uint8_t> out(scene.size());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int sx = std::min(width - 1, std::max(0, x - dx));
            const int sy = std::min(height - 1, std::max(0, y - dy));
            out[static_cast<size_t>(y) * width + x] = scene[static_cast<size_t>(sy) * width + sx];
        }
    return out;
}

Homography homographyIdentity() {
    return Homography{{1, 0, 0, 0, 1, 0, 0, 0, 1}};
}

namespace {
// Matrix product a * b: a position goes through b first and then through a.
Homography multiply(const Homography &a, const Homography &b) {
    Homography r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double s = 0;
            for (int k = 0; k < 3; ++k) s += a.m[3 * i + k] * b.m[3 * k + j];
            r.m[3 * i + j] = s;
        }
    return r;
}

// The homography that maps the unit-square corners' images: solved through
// four point pairs with a small Gaussian elimination.
Homography fourPoint(const double src[4][2], const double dst[4][2]) {
    // Eight unknowns, m[0] to m[7], with m[8] fixed at 1; column 8 holds the right-hand side. Each
    // point pair gives two rows, from u * (m[6] x + m[7] y + 1) = m[0] x + m[1] y + m[2] and the
    // same for v with m[3] to m[5].
    double A[8][9] = {};
    for (int k = 0; k < 4; ++k) {
        const double x = src[k][0], y = src[k][1], u = dst[k][0], v = dst[k][1];
        double *r0 = A[2 * k], *r1 = A[2 * k + 1];
        r0[0] = x;
        r0[1] = y;
        r0[2] = 1;
        r0[6] = -u * x;
        r0[7] = -u * y;
        r0[8] = u;
        r1[3] = x;
        r1[4] = y;
        r1[5] = 1;
        r1[6] = -v * x;
        r1[7] = -v * y;
        r1[8] = v;
    }
    // Clears each column above and below its pivot, so no back substitution is needed. The row
    // swap matters even for plain input: a first source point with x = 0 puts a zero at A[0][0],
    // which could not be divided by.
    for (int c = 0; c < 8; ++c) {
        int p = c;
        for (int r = c + 1; r < 8; ++r)
            if (std::fabs(A[r][c]) > std::fabs(A[p][c])) p = r;
        for (int j = 0; j < 9; ++j) std::swap(A[c][j], A[p][j]);
        for (int r = 0; r < 8; ++r) {
            if (r == c) continue;
            // Taken before the row changes, because the loop below overwrites A[r][c] on its first
            // step.
            const double f = A[r][c] / A[c][c];
            for (int j = 0; j < 9; ++j) A[r][j] -= f * A[c][j];
        }
    }
    Homography h{};
    for (int k = 0; k < 8; ++k) h.m[k] = A[k][8] / A[k][k];
    h.m[8] = 1.0;
    return h;
}

// The division by d makes the mapping projective; for a homographyMotion result d is 1. The
// position must not be one where d is 0.
void apply(const Homography &h, double x, double y, double *u, double *v) {
    const double d = h.m[6] * x + h.m[7] * y + h.m[8];
    *u = (h.m[0] * x + h.m[1] * y + h.m[2]) / d;
    *v = (h.m[3] * x + h.m[4] * y + h.m[5]) / d;
}
}  // namespace

// Read the product from right to left: subtract the centre and the shift, turn back, add the
// centre again. With 0 degrees, dx = 5 and width 100, output x = 10 goes to -45 and then to source
// x = 5. Since y runs downwards, positive degrees turn the content clockwise.
Homography homographyMotion(int width, int height, double degrees, double dx, double dy) {
    const double a = degrees * M_PI / 180.0, c = std::cos(a), s = std::sin(a);
    const double cx = width / 2.0, cy = height / 2.0;
    // Forward: p' = R (p - centre) + centre + d. Inverse mapping wanted.
    const Homography toOrigin{{1, 0, -cx - dx, 0, 1, -cy - dy, 0, 0, 1}};
    // The inverse of a rotation is its transpose, hence the plus sign on s in the first row.
    const Homography rotInv{{c, s, 0, -s, c, 0, 0, 0, 1}};
    const Homography back{{1, 0, cx, 0, 1, cy, 0, 0, 1}};
    return multiply(back, multiply(rotInv, toOrigin));
}

Homography homographyKeystone(int width, int height, double degrees, double dx, double dy, double cornerPixels) {
    // Forward keystone: the top corners move inwards, the bottom ones outwards.
    const double src[4][2] = {{0, 0}, {double(width), 0}, {0, double(height)}, {double(width), double(height)}};
    // The corners must stand in the same order as in src. With cornerPixels 10 on a 100 x 80 image
    // they are (10, 0), (90, 3), (-5, 80) and (105, 77).
    const double dst[4][2] = {{cornerPixels, 0},
                              {width - cornerPixels, cornerPixels * 0.3},
                              {-cornerPixels * 0.5, double(height)},
                              {width + cornerPixels * 0.5, height - cornerPixels * 0.3}};
    // Passing dst as the source solves for the inverse directly, without inverting a matrix. In
    // the product below an output position first leaves the keystone and then the rigid motion.
    const Homography keyInv = fourPoint(dst, src);  // output position -> position before the keystone
    return multiply(homographyMotion(width, height, degrees, dx, dy), keyInv);
}

// Looks up a source position for each output pixel and weighs the 4 x 4 source pixels around it,
// with the same weights for all samples of the pixel.
std::vector<uint8_t> warpImage(const std::vector<uint8_t> &src, int width, int height, int spp, const Homography &h) {
    std::vector<uint8_t> out(src.size());
    auto cubic = [](double t, double *w) {
        // Catmull-Rom weights for the four taps around t in [0, 1).
        const double t2 = t * t, t3 = t2 * t;
        // The weights sum to 1, so flat areas keep their value. At t = 0 they are 0, 1, 0, 0,
        // which copies the source pixel; at t = 0.5 they are -0.0625, 0.5625, 0.5625, -0.0625.
        w[0] = -0.5 * t3 + t2 - 0.5 * t;
        w[1] = 1.5 * t3 - 2.5 * t2 + 1.0;
        w[2] = -1.5 * t3 + 2.0 * t2 + 0.5 * t;
        w[3] = 0.5 * t3 - 0.5 * t2;
    };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            double u, v;
            apply(h, x, y, &u, &v);
            // A plain cast would round towards zero: -0.3 must give -1 with a fraction of 0.7, not
            // 0 with -0.3.
            const int iu = static_cast<int>(std::floor(u)), iv = static_cast<int>(std::floor(v));
            double wx[4], wy[4];
            cubic(u - iu, wx);
            cubic(v - iv, wy);
            for (int s = 0; s < spp; ++s) {
                double acc = 0;
                for (int j = 0; j < 4; ++j) {
                    const int sy = std::min(height - 1, std::max(0, iv - 1 + j));
                    for (int i = 0; i < 4; ++i) {
                        const int sx = std::min(width - 1, std::max(0, iu - 1 + i));
                        acc += wx[i] * wy[j] * src[(static_cast<size_t>(sy) * width + sx) * spp + s];
                    }
                }
                // Negative weights can push the sum below 0 or above 255 beside strong edges, so
                // it is clamped before the cast.
                out[(static_cast<size_t>(y) * width + x) * spp + s] =
                        static_cast<uint8_t>(std::min(255.0, std::max(0.0, acc + 0.5)));
            }
        }
    return out;
}

// When infojpg fails the outputs stay untouched; when decoding fails, the size and a buffer have
// already been set. Success means that BMreadjpgflat returned the image height.
bool readJpeg(const std::string &path, std::vector<uint8_t> &pixels, int *width, int *height, int *spp) {
    int info[16] = {0};
    if (infojpg(path.c_str(), info) < 0) return false;
    *width = info[0];
    *height = info[1];
    *spp = info[2];
    pixels.assign(static_cast<size_t>(info[0]) * info[1] * info[2], 0);
    return BMreadjpgflat(path.c_str(), pixels.data()) == info[1];
}

// Builds the path without checking that the folder exists; readTower finds that out when it opens
// the first frame.
std::string towerDir() {
    return sharedTestData() + "/brackets/cr2-tower-3";
}

bool readTower(std::vector<std::vector<uint8_t>> &frames, int *width, int *height) {
    frames.clear();
    for (int k = 1; k <= 3; ++k) {
        std::vector<uint8_t> px;
        int w, h, spp;
        // spp is set only when readJpeg succeeds, so its test has to come second. A failure
        // returns at once and leaves the frames read so far in the vector.
        if (!readJpeg(towerDir() + "/tower_" + std::to_string(k) + ".jpg", px, &w, &h, &spp) || spp != 3) return false;
        *width = w;
        *height = h;
        frames.push_back(std::move(px));
    }
    return true;
}

namespace {
// Averages up to three samples per pixel, so a fourth one is ignored, and drops the stride. A
// pixel counts as clipped as soon as one sample is near an end: (252, 240, 230) is marked although
// its mean is about 241.
std::vector<float> greyOf(const uint8_t *p, int stride, int width, int height, int spp, std::vector<char> &clipped) {
    std::vector<float> g(static_cast<size_t>(width) * height);
    clipped.assign(g.size(), 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint8_t *q = p + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * spp;
            int sum = 0, hi = 0, lo = 255;
            const int n = std::min(spp, 3);
            for (int s = 0; s < n; ++s) {
                sum += q[s];
                hi = std::max(hi, static_cast<int>(q[s]));
                lo = std::min(lo, static_cast<int>(q[s]));
            }
            g[static_cast<size_t>(y) * width + x] = static_cast<float>(sum) / n;
            clipped[static_cast<size_t>(y) * width + x] = hi >= 250 || lo <= 4;
        }
    return g;
}
}  // namespace

// Finds the whole-pixel shift with the smallest sum of squared differences for each usable patch,
// then refines it to a fraction of a pixel.
DisplacementStats measureDisplacement(const uint8_t *a, int aStride, const uint8_t *b, int bStride, int width,
                                      int height, int spp, double fraction) {
    std::vector<char> ca, cb;
    const std::vector<float> ga = greyOf(a, aStride, width, height, spp, ca);
    const std::vector<float> gb = greyOf(b, bStride, width, height, spp, cb);
    DisplacementStats st;
    const int patch = 48, search = 3;
    // The margin of search + 1 keeps shifted patches and the gradient's next pixel inside the
    // image. For width 640 and fraction 0.5, x0 is 164 and x1 is 428, giving six patches across. A
    // region too small for a patch gives none.
    const int x0 = static_cast<int>(width * (1 - fraction) / 2) + search + 1;
    const int y0 = static_cast<int>(height * (1 - fraction) / 2) + search + 1;
    const int x1 = static_cast<int>(width * (1 + fraction) / 2) - patch - search - 1;
    const int y1 = static_cast<int>(height * (1 + fraction) / 2) - patch - search - 1;
    double sum = 0;
    for (int py = y0; py <= y1; py += patch) {
        for (int px = x0; px <= x1; px += patch) {
            // Texture and clipping of the patch of a.
            double gx2 = 0, gy2 = 0;
            bool clip = false;
            for (int y = py; y < py + patch && !clip; ++y)
                for (int x = px; x < px + patch; ++x) {
                    const size_t i = static_cast<size_t>(y) * width + x;
                    if (ca[i] || cb[i]) {
                        clip = true;
                        break;
                    }
                    const double dx = ga[i + 1] - ga[i], dy = ga[i + width] - ga[i];
                    gx2 += dx * dx;
                    gy2 += dy * dy;
                }
            const double area = static_cast<double>(patch) * patch;
            // Texture is required in both directions, since a patch with edges in one direction
            // could slide along them unnoticed. The limit is a mean squared step of 4, or 2 grey
            // levels.
            if (clip || gx2 / area < 4.0 || gy2 / area < 4.0) continue;
            auto ssd = [&](int sx, int sy) {
                double s = 0;
                for (int y = py; y < py + patch; ++y)
                    for (int x = px; x < px + patch; ++x) {
                        const double d = ga[static_cast<size_t>(y) * width + x] -
                                         gb[static_cast<size_t>(y + sy) * width + (x + sx)];
                        s += d * d;
                    }
                return s;
            };
            int bx = 0, by = 0;
            // Starting at no shift with a strict comparison below lets a tie keep the zero shift.
            double best = ssd(0, 0);
            for (int sy = -search; sy <= search; ++sy)
                for (int sx = -search; sx <= search; ++sx) {
                    const double v = ssd(sx, sy);
                    if (v < best) {
                        best = v;
                        bx = sx;
                        by = sy;
                    }
                }
            // The true minimum may lie beyond the search, so no fraction is fitted and the
            // whole-pixel length counts: (3, 1) adds about 3.16.
            if (std::abs(bx) == search || std::abs(by) == search) {
                // At the edge of the search: a displacement of 3 or more.
                ++st.patches;
                sum += std::hypot(bx, by);
                st.max = std::max(st.max, std::hypot(bx, by));
                continue;
            }
            auto refine = [](double m, double c, double p) {
                // Lowest point of the parabola through three neighbouring errors. For 30, 10, 20
                // it is 0.5 * 10 / 30, about 0.17 towards the smaller neighbour. As c is the
                // smallest, the result stays within half a pixel; three equal errors give 0.
                const double den = m - 2 * c + p;
                return den > 0 ? 0.5 * (m - p) / den : 0.0;
            };
            const double fx = bx + refine(ssd(bx - 1, by), best, ssd(bx + 1, by));
            const double fy = by + refine(ssd(bx, by - 1), best, ssd(bx, by + 1));
            const double len = std::hypot(fx, fy);
            ++st.patches;
            sum += len;
            st.max = std::max(st.max, len);
        }
    }
    // Without a usable patch mean and max stay 0, which looks like perfect alignment, so callers
    // need to check patches too.
    if (st.patches > 0) st.mean = sum / st.patches;
    return st;
}

// Tries offsets row by row from (-range, -range) and returns the first match, which need not be
// the smallest one in repeating content. Rows are compared from the top, and a difference ends the
// attempt. ox and oy are written only on success.
bool findExactOffset(const uint8_t *whole, int w, int h, const uint8_t *part, int pw, int ph, int spp, int range,
                     int *ox, int *oy) {
    for (int dy = -range; dy <= range; ++dy)
        for (int dx = -range; dx <= range; ++dx) {
            // Compare a sparse grid of rows first, then every row.
            bool same = true;
            for (int y = 0; y < ph && same; ++y) {
                const int sy = y + dy;
                // Each row of part needs a partner in whole, so dy can match only from 0 to h -
                // ph.
                if (sy < 0 || sy >= h) {
                    same = false;
                    break;
                }
                // Columns may stick out at the sides by up to a tenth of pw. With pw and w both
                // 100, dx = 5 leaves columns 0 to 94 and is tried, while dx = 12 leaves 88 and is
                // rejected.
                const int xb = std::max(0, -dx), xe = std::min(pw, w - dx);
                if (xe - xb < pw * 9 / 10) {
                    same = false;
                    break;
                }
                const uint8_t *p = part + (static_cast<size_t>(y) * pw + xb) * spp;
                const uint8_t *q = whole + (static_cast<size_t>(sy) * w + xb + dx) * spp;
                if (std::memcmp(p, q, static_cast<size_t>(xe - xb - 1) * spp) != 0) same = false;
            }
            if (same) {
                *ox = dx;
                *oy = dy;
                return true;
            }
        }
    return false;
}

}  // namespace vztest
