// The rectangle of the reference frame that every aligned exposure covers:
// bounds of the displaced frame corners, and for the perspective model the
// largest such rectangle found by least squares; no alignment at all when
// too little of the frame would remain.
#pragma once
#include <cstdint>
#include <vector>

#include "registration/transform.h"

// Images of the reference frame corners (0, 0), (W, 0), (0, H), (W, H) under
// the total mapping of the exposure at each brightness rank.
struct cornerTables {
    std::vector<float> x00, y00, xW0, yW0, x0H, y0H, xWH, yWH;
    void allocate(int n);  // throws std::bad_alloc
};

// Data of evaluate_resize.
struct resizeData {
    int32_t W, H, n;
    const float *table;  // perspective transform table, by exposure index
    const int32_t *order;
    const cornerTables *corners;
};

// Maps (x, y) of the reference frame into the exposure at `rank` through the
// pair transforms of ranks 1 .. rank in turn (rank 0: through the identity
// of the reference).
void multi_transform_point_perspect(int rank, const float *table, const int32_t *order, float *ox, float *oy, float x,
                                    float y);

// lmmin residuals of the crop rectangle p0..p3: how far its corners stick
// out of each exposure, then one residual that rewards its area once it fits.
void evaluate_resize(const double *par, int m, const void *data, double *fvec, int *userbreak);

struct cropResult {
    float xmin, xmax, ymin, ymax;
    int outWidth, outHeight;
};

// The perspective transform t (eight floats) that takes the frame corners
// (1, 1), (1, H), (W, H) and (W, 1) where `map(x, y, &qx, &qy)` sends them:
// one transform standing for a chain of them. Returns whether its
// coefficients are finite (an estimate at all).
template <class Map>
bool fitThroughFrameCorners(int W, int H, Map map, float *t) {
    const double src[4][2] = {{1.0, 1.0},
                              {1.0, static_cast<double>(H)},
                              {static_cast<double>(W), static_cast<double>(H)},
                              {static_cast<double>(W), 1.0}};
    float P[4][2], Q[4][2];
    for (int j = 0; j < 4; ++j) {
        double qx, qy;
        map(src[j][0], src[j][1], &qx, &qy);
        P[j][0] = static_cast<float>(src[j][0]);
        P[j][1] = static_cast<float>(src[j][1]);
        Q[j][0] = static_cast<float>(qx);
        Q[j][1] = static_cast<float>(qy);
    }
    calc_transform4(t, P[0], Q[0], P[1], Q[1], P[2], Q[2], P[3], Q[3]);
    return transformIsFinite(t, 8);
}

// The common crop after the chaining. For the perspective model the table,
// which holds the pair transforms, is replaced by single total transforms.
// The 30 % fallback sets every exposure but the reference to the identity.
// Returns 0, or -4 when memory runs out.
int commonCrop(int W, int H, int n, int perspective, int noCrop, const int32_t *order, float *table,
               cornerTables &corners, cropResult *result);

// The crop as the warping takes it: output pixel (c, r), c < width and
// r < height, is the reference position (c - offsetX, r - offsetY).
struct cropFrame {
    int offsetX, offsetY, width, height;
};

// The frame of a common crop: its bounds truncated to whole-pixel offsets.
cropFrame frameOf(const cropResult &crop);

// Narrows `frame` to the part of it that the warp of a W x H image through
// the transform t (six affine or, with `perspective`, eight perspective
// floats) reaches everywhere, taking whole columns and rows off its edges
// only, so that what stays keeps its place in the reference frame. Returns
// false, with `frame` unchanged, when no part of it is reached that way.
bool narrowToCoverage(int W, int H, int perspective, const float *t, cropFrame *frame);

// v truncated to an integer, plus 1 when the truncated value is below v.
int roundUp(float v);
