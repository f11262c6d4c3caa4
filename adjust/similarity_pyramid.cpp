/*
 * Halves an RGB float level, predicts the full level back from the half one, and trades the level
 * for the detail the prediction misses. similarityLift keeps the pixels at even positions;
 * similarityReconstruct puts them back and fills the gaps with averages weighted by how alike the
 * guide's pixels are. differencePass then stores prediction minus level, and unDifferencePass
 * subtracts that detail from a prediction to get a level again. edgeSmoothInverseSimSum stands
 * apart and measures how strongly opposite neighbours of a pixel differ. Nothing is kept between
 * calls; all buffers belong to the caller.
 */
#include "adjust/similarity_pyramid.h"

#include <cmath>
#include <cstdint>

namespace {

inline float similarity(const float *a, const float *b) {
    return reconDistanceSimilarity(a[0], a[1], a[2], b[0], b[1], b[2]);
}

}  // namespace

// The coarse size must fit the fine level: the last pixel read is (2 * coarseWidth - 2, 2 *
// coarseHeight - 2). A fine height of 5 gives 3 coarse rows, taken from rows 0, 2 and 4.
int similarityLift(int fineWidth, int coarseWidth, int coarseHeight, const float *fine, float *coarse) {
    if (coarseHeight <= 0) return 0;
    for (int y = 0; y < coarseHeight; ++y) {
        const float *src = fine + static_cast<int64_t>(2 * y) * fineWidth * 3;
        float *dst = coarse + static_cast<int64_t>(y) * coarseWidth * 3;
        for (int x = 0; x < coarseWidth; ++x) {
            dst[3 * x] = src[6 * x];
            dst[3 * x + 1] = src[6 * x + 1];
            dst[3 * x + 2] = src[6 * x + 2];
        }
    }
    return coarseHeight;
}

// Adds up the three channel differences and maps them to 1 up to the threshold, 0 beyond threshold
// plus rolloff, and a straight line between. A distance of 35 gives (10 - 35) / 50 + 1 = 0.5, and
// the line meets both ends without a jump.
float reconDistanceSimilarity(float a0, float a1, float a2, float b0, float b1, float b2) {
    const float d = static_cast<float>((std::fabs(static_cast<double>(a1) - b1) + std::fabs(static_cast<double>(a2) - b2)) +
                                       std::fabs(static_cast<double>(a0) - b0));
    if (d <= reconSimilarityThreshold) return 1.0f;
    if (d > reconSimilarityThreshold + reconSimilarityRolloff) return 0.0f;
    return (reconSimilarityThreshold - d) / reconSimilarityRolloff + 1.0f;
}

// Each interior pixel falls into one of four cases by whether its row and column are even or odd.
// Staying off the border keeps every neighbour read inside both levels.
int similarityReconstruct(int width, int height, const float *coarse, const float *fine, float *prediction) {
    const int cw = (width + 1) / 2;
    const int64_t fr = static_cast<int64_t>(width) * 3;  // fine row length in samples
    const int64_t cr = static_cast<int64_t>(cw) * 3;
    for (int y = 1; y <= height - 2; ++y) {
        const float *F = fine + y * fr;
        float *P = prediction + y * fr;
        // Even rows have a coarse row of their own, so only the odd columns need interpolation,
        // from the left and right.
        if ((y & 1) == 0) {
            const float *Q = coarse + (y / 2) * cr;
            for (int x = 1; x <= width - 2; ++x) {
                const float *f = F + 3 * x;
                float *p = P + 3 * x;
                if ((x & 1) == 0) {
                    const float *q = Q + 3 * (x / 2);
                    p[0] = q[0];
                    p[1] = q[1];
                    p[2] = q[2];
                } else {
                    // The floor keeps the sum positive when both sides differ.
                    const float wL = std::fmax(similarity(f, f - 3), 0.01f);
                    const float wR = std::fmax(similarity(f, f + 3), 0.01f);
                    const float sum = wL + wR;
                    const float a = wL / sum, b = wR / sum;
                    const float *q0 = Q + 3 * ((x - 1) / 2);
                    const float *q1 = Q + 3 * ((x + 1) / 2);
                    for (int c = 0; c < 3; ++c) p[c] = q0[c] * a + q1[c] * b;
                }
            }
        } else {
            // An odd row lies between two coarse rows, which sit at fine rows y - 1 and y + 1.
            const float *Qu = coarse + ((y - 1) / 2) * cr;
            const float *Qd = coarse + ((y + 1) / 2) * cr;
            for (int x = 1; x <= width - 2; ++x) {
                const float *f = F + 3 * x;
                float *p = P + 3 * x;
                if ((x & 1) == 0) {
                    const float sU = similarity(f, f - fr), sD = similarity(f, f + fr);
                    float a = 0.5f, b = 0.5f;
                    // Without a floor both similarities can be 0, and the even split avoids
                    // dividing 0 by 0. A single dissimilar side gets no weight at all here.
                    if (sU != 0.0f || sD != 0.0f) {
                        const float sum = sU + sD;
                        a = sU / sum;
                        b = sD / sum;
                    }
                    const float *q0 = Qu + 3 * (x / 2);
                    const float *q1 = Qd + 3 * (x / 2);
                    for (int c = 0; c < 3; ++c) p[c] = q0[c] * a + q1[c] * b;
                } else {
                    // With row and column both odd, the nearest coarse pixels sit on the four
                    // diagonals, so these are the neighbours compared.
                    const float s1 = similarity(f, f - fr - 3), s2 = similarity(f, f - fr + 3);
                    const float s3 = similarity(f, f + fr - 3), s4 = similarity(f, f + fr + 3);
                    float w1 = 0.25f, w2 = 0.25f, w3 = 0.25f, w4 = 0.25f;
                    if (s1 != 0.0f || s2 != 0.0f || s3 != 0.0f || s4 != 0.0f) {
                        const float sum = (s3 + s4) + (s1 + s2);
                        w1 = s1 / sum;
                        w2 = s2 / sum;
                        w3 = s3 / sum;
                        w4 = s4 / sum;
                    }
                    const int l = 3 * ((x - 1) / 2), r = 3 * ((x + 1) / 2);
                    for (int c = 0; c < 3; ++c)
                        p[c] = Qu[l + c] * w1 + Qu[r + c] * w2 + Qd[l + c] * w3 + Qd[r + c] * w4;
                }
            }
        }
    }
    return height;
}

// Covers the outer ring too, which similarityReconstruct leaves unwritten, so the prediction's
// ring must be filled beforehand.
void differencePass(int width, int height, const float *level, const float *prediction, float *detail) {
    const int64_t n = static_cast<int64_t>(width) * height * 3;
    if (width < 1 || height < 1) return;
    for (int64_t i = 0; i < n; ++i) detail[i] = prediction[i] - level[i];
}

// With level 100 and prediction 103 the detail is 3, and 103 - 3 gives 100 back. If the prediction
// has moved to 98 meanwhile, the level becomes 95, which is how a coarse change is carried over.
void unDifferencePass(int width, int height, const float *prediction, const float *detail, float *level) {
    const int64_t n = static_cast<int64_t>(width) * height * 3;
    if (width < 1 || height < 1) return;
    for (int64_t i = 0; i < n; ++i) level[i] = prediction[i] - detail[i];
}

// i and j point at the first sample of each pixel, so they are pixel numbers times three in a
// packed level.
float getDistance(int i, int j, const float *data) {
    const double a = std::fabs(static_cast<double>(data[i]) - data[j]);
    const double b = std::fabs(static_cast<double>(data[i + 1]) - data[j + 1]);
    const double c = std::fabs(static_cast<double>(data[i + 2]) - data[j + 2]);
    return static_cast<float>(a + (b + c));
}

// step, rowStride and centre are all in samples. The eight surrounding pixels are read, the centre
// itself is not, so it must not lie on the border.
float edgeSmoothInverseSimSum(int step, int rowStride, const float *data, int centre, float noiseLevel) {
    const int P = centre;
    const int N = P - rowStride, S = P + rowStride, E = P + step, W = P - step;
    const int NE = N + step, NW = N - step, SE = S + step, SW = S - step;
    // Noise level 0 gives a factor of 1 and 150 gives 2; more noise makes the neighbour
    // differences below count more against a direction.
    const float f = (noiseLevel + 150.0f) * 0.006666667f;
    auto dist = [&](int a, int b) { return getDistance(a, b, data); };
    auto pos = [](float v) { return v < 0.0f ? 0.0f : v; };
    // Each direction takes the distance of two opposite pixels less the distances from each of
    // them to its ring neighbours, held at 0. With f = 1 and a right column 100 away from the
    // other two, ew is 100 and the other three are 0; a flat area gives 0 in all.
    const float nwse = pos(dist(NW, SE) - f * (dist(W, NW) + dist(NW, N) + dist(E, SE) + dist(SE, S)));
    const float ns = pos(dist(N, S) - f * (dist(NW, N) + dist(N, NE) + dist(SW, S) + dist(S, SE)));
    const float nesw = pos(dist(NE, SW) - f * (dist(S, SW) + dist(SW, W) + dist(N, NE) + dist(NE, E)));
    const float ew = pos(dist(E, W) - f * (dist(NE, E) + dist(E, SE) + dist(NW, W) + dist(W, SW)));
    return (nwse + nesw) + (ns + ew);
}
