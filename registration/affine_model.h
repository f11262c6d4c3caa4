// Affine transform between two neighbouring exposures from their match
// list: random three-pair hypotheses scored by consensus, refined by a
// downhill simplex on the summed absolute residuals.
#pragma once
#include <cstdint>

// The affine estimator's own random source (31-bit outputs, like the C
// library's rand but independent of it). One state per thread; the feature
// alignment reseeds it at the start of every run.
void affine_srand(uint32_t seed);
int32_t affine_rand();

// Writes the pair transform (six floats) to out. Returns the number of base
// ranks tried, 0 when fewer than two matches take part (out = identity),
// -4 when memory runs out (out untouched).
int find_at7(int width, int height, int count, const int32_t *x1, const int32_t *y1, const int32_t *x2,
             const int32_t *y2, const float *distance, float *out);

// Affine transform through three point pairs (p -> q, each an x, y pair).
// 1 with a .. f in out, or the negative result of the solver (out untouched).
int calc_transform3(float *out, const float *p1, const float *q1, const float *p2, const float *q2, const float *p3,
                    const float *q3);

// Integer part of the L1 fit error of the affine transform at
// params[offset .. offset + 5] over count pairs.
int calc_diff4trans(int count, const float *params, int offset, const int32_t *x1, const int32_t *y1, const int32_t *x2,
                    const int32_t *y2);

// Downhill simplex over n parameters of calc_diff4trans, from the n + 1
// vertices in simplex; at most 15 iterations. 1 with the result in out, -4
// when memory runs out.
int find_affine(int n, int count, const int32_t *x1, const int32_t *y1, const int32_t *x2, const int32_t *y2,
                const float *simplex, float *out);

// M = A B for n x n row-major float matrices (M distinct from A and B).
int matrix_mult(int n, const float *A, const float *B, float *M);

namespace affine_detail {
// The simplex search with the error function and iteration limit as
// parameters; the perspective simplex shares it.
typedef int (*simplexError)(int count, const float *params, int offset, const int32_t *x1, const int32_t *y1,
                            const int32_t *x2, const int32_t *y2);
int simplexSearch(int n, int count, const int32_t *x1, const int32_t *y1, const int32_t *x2, const int32_t *y2,
                  const float *simplex, float *out, simplexError error, int maxIterations);
}  // namespace affine_detail
