// Internals of the Zezi Revezavaro shared with its tests.
#pragma once
#include "tonemap/zezi_revezavaro.h"

namespace zezi_revezavaro_detail {
// Image constants of one call, computed from the first settings record and
// the log-luminance statistics: fills the context's scalar fields and the
// first record's brightness factor, black point, inverse range and colour
// step flags; Lmin and Lmax receive the scaled extreme luminances.
void simpleConstants(const float *settings, const float *lumStats, dimParam dim, tmSimpleContext *c,
                     tmSimpleRecord *first, float *Lmin, float *Lmax);
}  // namespace zezi_revezavaro_detail
