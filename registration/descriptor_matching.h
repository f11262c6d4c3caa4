// Pairing of the interest points of two exposures by descriptor distance
// inside a search window, with a ratio test and one partner per point.
#pragma once
#include <cstdint>

// Sum over k < n of (a[ia + k] - b[ib + k])^2 in single precision, in order;
// 0 when n <= 0.
void descr_diff5(const float *a, int ia, const float *b, int ib, int n, float *out);

// Matches the points of list A (earlier exposure) with those of list B
// (later exposure) lying within tolX, tolY pixels; writes at most maxPairs
// pairs, smallest descriptor distance first. Returns the count, or -4 when
// memory runs out.
int find_paires(int maxPairs, int tolX, int tolY, int countA, const int32_t *xA, const int32_t *yA,
                const int32_t *scaleA, const float *descA, int countB, const int32_t *xB, const int32_t *yB,
                const int32_t *scaleB, const float *descB, int32_t *outX1, int32_t *outY1, int32_t *outX2,
                int32_t *outY2, float *outDistance);
