/*
 * Evaluates a curve through control points by sampling it into lookup tables. Edits that go
 * through the setters end in UpdatePointArray, which sorts the points, keeps them apart, derives
 * tangents where the mode asks for it and marks the tables stale. A table is rebuilt only when it
 * is next requested: Preprocess fills the 65536-step float table, and the three other tables are
 * sampled from that one. Indices therefore refer to the sorted order and can change with an edit.
 */
#include "zoredevi/cHermiteSpline.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "zoredevi/zr_internal.h"

// CheckIndex passes this as the file of its exceptions.
#define ZR_UNIT "cHermiteSpline"

namespace ZoRedevi {

namespace {

// Smallest distance UpdatePointArray leaves between neighbouring abscissas. It is about 0.07 of a
// table step, so two points may still share a table entry.
const float kMinGap = 1e-6f;

// Table index of a curve coordinate: 0 below 0 or not a number, 65535
// above 1, else trunc(v * 65535).
inline int CurveIndex(float v) {
    if (v > 1.0f) return 65535;
    if (v >= 0.0f) return static_cast<int>(v * 65535.0f);
    return 0;
}

// Not-a-number fails both comparisons and gives 0, so table entries stay inside [0, 1].
inline float Clamp01(float v) { return v > 1.0f ? 1.0f : (v >= 0.0f ? v : 0.0f); }

// The cubic of one segment, per coordinate: value at s by Horner's rule.
struct Segment {
    // The coefficients make the cubic run from pP0 to pP1 with slopes pT0 and pT1 at s = 0 and 1.
    // For 0, 1, 1, 1 both c2 and c3 are 0, which leaves At(s) = s.
    float p0, t0, c2, c3;
    Segment(float pP0, float pP1, float pT0, float pT1)
        : p0(pP0), t0(pT0), c2(3 * pP1 - 3 * pP0 - 2 * pT0 - pT1), c3(2 * pP0 - 2 * pP1 + pT0 + pT1) {}
    float At(float s) const { return ((c3 * s + c2) * s + t0) * s + p0; }
};

}  // namespace

// The destructor does not run when a constructor throws, so the first three arrays are held by
// smart pointers until the last allocation has succeeded. The float table has one entry more than
// the 16-bit one; Preprocess fills it.
void cHermiteSpline::Initialize() {
    fMode = eSplineAutoTangents;
    fPoints = nullptr;
    fCount = 0;
    fLUT16fValid = fLUT16iValid = fLUT8fValid = fLUT8iValid = false;
    std::unique_ptr<float[]> lut16f(new float[65537]());
    std::unique_ptr<uint16_t[]> lut16i(new uint16_t[65536]());
    std::unique_ptr<float[]> lut8f(new float[256]());
    fLUT8i = new uint8_t[256]();
    fLUT8f = lut8f.release();
    fLUT16i = lut16i.release();
    fLUT16f = lut16f.release();
}

// Meant for constructors, right after Initialize: it does not free an earlier fPoints.
void cHermiteSpline::SetPoints(const float *pXY, int pCount) {
    fPoints = new sControlPoint[pCount];
    fCount = pCount;
    for (int i = 0; i < pCount; ++i) fPoints[i].fPoint = cVector2(pXY[2 * i], pXY[2 * i + 1]);
    UpdatePointArray();
}

cHermiteSpline::cHermiteSpline() {
    Initialize();
    const float xy[4] = {0, 0, 1, 1};
    SetPoints(xy, 2);
}

cHermiteSpline::cHermiteSpline(float pX0, float pY0, float pX1, float pY1) {
    Initialize();
    const float xy[4] = {pX0, pY0, pX1, pY1};
    SetPoints(xy, 2);
}

cHermiteSpline::cHermiteSpline(float pX0, float pY0, float pX1, float pY1, float pX2, float pY2) {
    Initialize();
    const float xy[6] = {pX0, pY0, pX1, pY1, pX2, pY2};
    SetPoints(xy, 3);
}

cHermiteSpline::cHermiteSpline(float pX0, float pY0, float pX1, float pY1, float pX2, float pY2, float pX3,
                               float pY3) {
    Initialize();
    const float xy[8] = {pX0, pY0, pX1, pY1, pX2, pY2, pX3, pY3};
    SetPoints(xy, 4);
}

// Tables are not copied; the new curve rebuilds them on demand. Initialize must come first because
// SetControlPoints deletes the old fPoints, which has to be null by then.
cHermiteSpline::cHermiteSpline(const cHermiteSpline &pOther) : cTransfer() {
    Initialize();
    SetControlPoints(pOther.fMode, pOther.fCount, pOther.fPoints);
}

cHermiteSpline::~cHermiteSpline() {
    delete[] fPoints;
    delete[] fLUT16f;
    delete[] fLUT16i;
    delete[] fLUT8f;
    delete[] fLUT8i;
}

cTransfer *cHermiteSpline::Clone() const {
    ZR_THROW(cInvalidOperationException, "Method 'cHermiteSpline::Clone()' is not implemented.");
}

float cHermiteSpline::Function(float pX) {
    // Not interpolated: 0.5 gives index trunc(32767.5) = 32767. The first call after an edit pays
    // for the rebuild.
    const float *lut = GetLUT16f();
    // Callers stay inside [0, 1]; anything else reads the nearest end.
    return lut[CurveIndex(pX)];
}

int cHermiteSpline::CompareControlPointAbscissa(const void *pA, const void *pB) {
    const float a = static_cast<const sControlPoint *>(pA)->fPoint.x;
    const float b = static_cast<const sControlPoint *>(pB)->fPoint.x;
    if (a < b) return -1;
    if (a > b) return 1;
    return 0;
}

void cHermiteSpline::UpdatePointArray() {
    if (fCount <= 1) ZR_THROW(cInvalidOperationException, "The curve must have at least two control points.");
    // Remembers each point's place before sorting, so that GetIndexAfterSort can tell callers
    // where it went.
    for (int i = 0; i < fCount; ++i) fPoints[i].fIndexBeforeSort = i;
    // Not-a-number abscissas sort first so that the order stays strict.
    std::sort(fPoints, fPoints + fCount, [](const sControlPoint &a, const sControlPoint &b) {
        const bool an = std::isnan(a.fPoint.x), bn = std::isnan(b.fPoint.x);
        if (an || bn) return an && !bn;
        return CompareControlPointAbscissa(&a, &b) < 0;
    });
    // Pushes points that are too close to the right, each measured from its already corrected
    // neighbour: 0.5, 0.5, 0.5 becomes about 0.5, 0.500001, 0.500002.
    for (int j = 1; j < fCount; ++j)
        if (!(fPoints[j].fPoint.x - fPoints[j - 1].fPoint.x >= kMinGap))
            fPoints[j].fPoint.x = fPoints[j - 1].fPoint.x + kMinGap;

    const int n = fCount;
    if (fMode == eSplineFlatTangents) {
        for (int j = 0; j < n; ++j) fPoints[j].fNextTangent = fPoints[j].fPreviousTangent = cVector2(0.2f, 0.0f);
    } else if (fMode != eSplineUserTangents) {
        // An end point takes the difference to its only neighbour, an inner point half the
        // difference between its two neighbours. For (0, 0), (0.5, 0.8), (1, 1) the tangents are
        // (0.5, 0.8), (0.5, 0.5) and (0.5, 0.2). User tangents skip this and are kept.
        for (int j = 0; j < n; ++j) {
            cVector2 t;
            if (j == 0) {
                t = cVector2(fPoints[1].fPoint.x - fPoints[0].fPoint.x, fPoints[1].fPoint.y - fPoints[0].fPoint.y);
            } else if (j == n - 1) {
                t = cVector2(fPoints[n - 1].fPoint.x - fPoints[n - 2].fPoint.x,
                             fPoints[n - 1].fPoint.y - fPoints[n - 2].fPoint.y);
            } else {
                t = cVector2((fPoints[j + 1].fPoint.x - fPoints[j - 1].fPoint.x) * 0.5f,
                             (fPoints[j + 1].fPoint.y - fPoints[j - 1].fPoint.y) * 0.5f);
            }
            fPoints[j].fNextTangent = fPoints[j].fPreviousTangent = t;
        }
    }
    InvalidateLUTs();
}

// Clears only the flags. The arrays stay allocated, so pointers handed out earlier remain usable,
// but their contents change at the next build.
void cHermiteSpline::InvalidateLUTs() { fLUT16fValid = fLUT16iValid = fLUT8fValid = fLUT8iValid = false; }

// Walks each segment in 100 chords and fills the table entries each chord crosses. x and y are
// both cubics of s, so y at a given x is read from the chords instead of solving for s.
void cHermiteSpline::Preprocess() {
    float *lut = fLUT16f;
    std::memset(lut, 0, 65537 * sizeof(float));
    for (int j = 0; j + 1 < fCount; ++j) {
        const sControlPoint &a = fPoints[j];
        const sControlPoint &b = fPoints[j + 1];
        const bool linear = fMode == eSplineLinear;
        const Segment sx = linear ? Segment(a.fPoint.x, b.fPoint.x, b.fPoint.x - a.fPoint.x,
                                            b.fPoint.x - a.fPoint.x)
                                  : Segment(a.fPoint.x, b.fPoint.x, a.fNextTangent.x, b.fPreviousTangent.x);
        const Segment sy = linear ? Segment(a.fPoint.y, b.fPoint.y, b.fPoint.y - a.fPoint.y,
                                            b.fPoint.y - a.fPoint.y)
                                  : Segment(a.fPoint.y, b.fPoint.y, a.fNextTangent.y, b.fPreviousTangent.y);
        float px = a.fPoint.x, py = a.fPoint.y;
        for (int k = 1; k <= 100; ++k) {
            float cx, cy;
            // The last step takes the end point itself, so rounding in s cannot separate this
            // segment from the next.
            if (k == 100) {
                cx = b.fPoint.x;
                cy = b.fPoint.y;
            } else {
                const float s = static_cast<float>(k) * 0.01f;
                if (linear) {
                    cx = a.fPoint.x + s * (b.fPoint.x - a.fPoint.x);
                    cy = a.fPoint.y + s * (b.fPoint.y - a.fPoint.y);
                } else {
                    cx = sx.At(s);
                    cy = sy.At(s);
                }
            }
            const int c = CurveIndex(px), d = CurveIndex(cx);
            // A chord that reaches no new entry, or runs backwards in x, is skipped without moving
            // px and py; the next chord then starts from the last accepted point. This also keeps
            // the division below away from zero.
            if (c >= d) continue;
            const float step = 1.0f / static_cast<float>(d - c);
            // Entry d is left to the next chord. On the line from (0, 0) to (1, 1) the first chord
            // ends at x = 0.01, so c = 0 and d = 655, and entry 100 gets 100 / 655 * 0.01, about
            // 0.00153.
            for (int L = c; L < d; ++L) {
                const float u = static_cast<float>(L - c) * step;
                lut[L] = Clamp01((1.0f - u) * py + u * cy);
            }
            px = cx;
            py = cy;
        }
    }
    // Flat ends before the first and after the last point.
    const sControlPoint &first = fPoints[0];
    const sControlPoint &last = fPoints[fCount - 1];
    // With the first point at x = 0.25, fa is 16383.75 and entries 0 to 16383 take its y. A first
    // point left of 0 needs no fill here.
    const float fa = first.fPoint.x * 65535.0f;
    if (fa >= 0.0f) {
        const int a = fa > 65535.0f ? 65535 : static_cast<int>(fa);
        const float y = Clamp01(first.fPoint.y);
        for (int i = 0; i <= a; ++i) lut[i] = y;
    }
    // Chords stop short of their end entry, so this fill also writes the last point's own: at x =
    // 1, b is 65535 and just that entry is set.
    const float fb = last.fPoint.x * 65535.0f;
    if (fb <= 65535.0f) {
        const int b = fb < 0.0f ? 0 : static_cast<int>(fb);
        const float y = Clamp01(last.fPoint.y);
        for (int i = b; i <= 65535; ++i) lut[i] = y;
    }
    // Reading entry i + 1 stays in bounds even for i = 65535.
    lut[65536] = lut[65535];
}

void cHermiteSpline::BuildLUT16f() {
    if (fLUT16fValid) return;
    Preprocess();
    fLUT16fValid = true;
}

void cHermiteSpline::BuildLUT16i() {
    if (fLUT16iValid) return;
    BuildLUT16f();
    // Entries are already clamped to [0, 1], so the product fits 16 bits; the fraction is dropped.
    for (int i = 0; i < 65536; ++i) fLUT16i[i] = static_cast<uint16_t>(fLUT16f[i] * 65535.0f);
    fLUT16iValid = true;
}

void cHermiteSpline::BuildLUT8f() {
    if (fLUT8fValid) return;
    BuildLUT16f();
    // 257 * 255 = 65535, so the 256 samples include both ends of the curve.
    for (int i = 0; i < 256; ++i) fLUT8f[i] = fLUT16f[257 * i];
    fLUT8fValid = true;
}

void cHermiteSpline::BuildLUT8i() {
    if (fLUT8iValid) return;
    BuildLUT16f();
    // Taken from the float table, so the value is truncated only once: 0.5 gives 127.
    for (int i = 0; i < 256; ++i) fLUT8i[i] = static_cast<uint8_t>(fLUT16f[257 * i] * 255.0f);
    fLUT8iValid = true;
}

// The four getters return the curve's own arrays, which the caller must not free and should
// request again after an edit.
float *cHermiteSpline::GetLUT16f() {
    BuildLUT16f();
    return fLUT16f;
}

uint16_t *cHermiteSpline::GetLUT16i() {
    BuildLUT16i();
    return fLUT16i;
}

float *cHermiteSpline::GetLUT8f() {
    BuildLUT8f();
    return fLUT8f;
}

uint8_t *cHermiteSpline::GetLUT8i() {
    BuildLUT8i();
    return fLUT8i;
}

void cHermiteSpline::SetControlPoints(eSplineInterpolationMode pMode, int pControlPointCount,
                                      const sControlPoint *pCPs) {
    if (pControlPointCount < 2)
        ZR_THROW(cArgumentException, "Argument pControlPointCount must be greater or equal than two.");
    ZR_REQUIRE_ARGUMENT(pCPs);
    // The new array is filled before the old one is deleted, so pCPs may point into this curve's
    // own points, and a failed allocation leaves the curve unchanged.
    sControlPoint *points = new sControlPoint[pControlPointCount];
    std::copy(pCPs, pCPs + pControlPointCount, points);
    delete[] fPoints;
    fPoints = points;
    fCount = pControlPointCount;
    fMode = pMode;
    UpdatePointArray();
}

// Switching to user tangents keeps the tangents last computed as the starting values.
void cHermiteSpline::SetInterpolationMode(eSplineInterpolationMode pMode) {
    fMode = pMode;
    UpdatePointArray();
}

// The caller passes its own line and function name, so the exception points to the public method
// and not to this helper.
void cHermiteSpline::CheckIndex(int pIndex, int pLine, const char *pFunc) const {
    if (pIndex < 0)
        throw cArgumentException("Argument pIndex must be greater than or equal to zero.", pLine, ZR_UNIT,
                                 __TIMESTAMP__, pFunc);
    if (pIndex >= fCount)
        throw cArgumentException("Argument pIndex must be less than fCount.", pLine, ZR_UNIT, __TIMESTAMP__, pFunc);
}

// The point is appended behind the sorted ones, and its place after sorting is returned. With user
// tangents, a point between the ends is put on the existing curve near pPoint.x, so pPoint.y has
// no effect there.
int cHermiteSpline::AddPoint(const cVector2 &pPoint) {
    sControlPoint *points = new sControlPoint[fCount + 1];
    std::copy(fPoints, fPoints + fCount, points);
    sControlPoint &added = points[fCount];
    added.fPoint = pPoint;
    if (fMode == eSplineUserTangents) {
        // At or beyond the ends there is no segment to split, so the point keeps its position and
        // gets horizontal tangents.
        if (pPoint.x <= fPoints[0].fPoint.x || pPoint.x >= fPoints[fCount - 1].fPoint.x) {
            added.fNextTangent = added.fPreviousTangent = cVector2(0.25f, 0.0f);
        } else {
            // Split the segment that holds x without changing the curve's
            // shape (de Casteljau on the segment's Bezier form).
            int i = 0;
            while (i + 1 < fCount - 1 && fPoints[i + 1].fPoint.x < pPoint.x) ++i;
            sControlPoint &a = points[i];
            sControlPoint &b = points[i + 1];
            const Segment sx(a.fPoint.x, b.fPoint.x, a.fNextTangent.x, b.fPreviousTangent.x);
            // Finds the first of 300 steps whose x reaches pPoint.x; the split is therefore only
            // as exact as one step of s.
            int k = 1;
            while (k < 300 && !(sx.At(static_cast<float>(k) * 0.0033333334f) >= pPoint.x)) ++k;
            const float s = static_cast<float>(k) * 0.0033333334f, r = 1.0f - s;
            const cVector2 B0 = a.fPoint;
            // A Hermite tangent is three times the adjacent Bezier leg, hence the division here
            // and the factor 3 when converting back.
            const cVector2 B1(a.fPoint.x + a.fNextTangent.x / 3.0f, a.fPoint.y + a.fNextTangent.y / 3.0f);
            const cVector2 B2(b.fPoint.x - b.fPreviousTangent.x / 3.0f, b.fPoint.y - b.fPreviousTangent.y / 3.0f);
            const cVector2 B3 = b.fPoint;
            auto mix = [r, s](const cVector2 &p, const cVector2 &q) {
                return cVector2(r * p.x + s * q.x, r * p.y + s * q.y);
            };
            const cVector2 Q0 = mix(B0, B1), Q1 = mix(B1, B2), Q2 = mix(B2, B3);
            const cVector2 R0 = mix(Q0, Q1), R1 = mix(Q1, Q2);
            const cVector2 S = mix(R0, R1);
            // Each half now runs over its own s from 0 to 1, so the tangents shrink. Splitting (0,
            // 0) to (1, 1) with tangents (1, 1) at s = 0.5 gives S = (0.5, 0.5) and four tangents
            // of (0.5, 0.5). The outer tangents of a and b belong to the neighbouring segments and
            // stay.
            a.fNextTangent = cVector2(3 * (Q0.x - B0.x), 3 * (Q0.y - B0.y));
            added.fPoint = S;
            added.fPreviousTangent = cVector2(3 * (S.x - R0.x), 3 * (S.y - R0.y));
            added.fNextTangent = cVector2(3 * (R1.x - S.x), 3 * (R1.y - S.y));
            b.fPreviousTangent = cVector2(3 * (B3.x - Q2.x), 3 * (B3.y - Q2.y));
        }
    }
    delete[] fPoints;
    fPoints = points;
    ++fCount;
    UpdatePointArray();
    return GetIndexAfterSort(fCount - 1);
}

int cHermiteSpline::MovePoint(int pIndex, const cVector2 &pPoint) {
    CheckIndex(pIndex, __LINE__, __PRETTY_FUNCTION__);
    fPoints[pIndex].fPoint = pPoint;
    UpdatePointArray();
    // The point may have passed its neighbours: with x at 0.2, 0.5, 0.8, moving index 0 to 0.6
    // returns 1.
    return GetIndexAfterSort(pIndex);
}

void cHermiteSpline::RemovePointAt(int pIndex) {
    CheckIndex(pIndex, __LINE__, __PRETTY_FUNCTION__);
    if (fCount <= 2)
        ZR_THROW(cInvalidOperationException,
                 "Cannot remove control point. The curve must have at least two control points.");
    // The last point fills the hole and the sort in UpdatePointArray restores the order. The array
    // keeps its size; fCount alone limits it.
    fPoints[pIndex] = fPoints[fCount - 1];
    --fCount;
    UpdatePointArray();
}

// The reference points into fPoints, which edits reorder or replace, so it should not be kept
// across one.
cVector2 &cHermiteSpline::GetPointAt(int pIndex) {
    CheckIndex(pIndex, __LINE__, __PRETTY_FUNCTION__);
    return fPoints[pIndex].fPoint;
}

cVector2 &cHermiteSpline::GetNextTangentAt(int pIndex) {
    CheckIndex(pIndex, __LINE__, __PRETTY_FUNCTION__);
    return fPoints[pIndex].fNextTangent;
}

cVector2 &cHermiteSpline::GetPreviousTangentAt(int pIndex) {
    CheckIndex(pIndex, __LINE__, __PRETTY_FUNCTION__);
    return fPoints[pIndex].fPreviousTangent;
}

void cHermiteSpline::SetNextTangentAt(int pIndex, const cVector2 &pTangent) {
    CheckIndex(pIndex, __LINE__, __PRETTY_FUNCTION__);
    // In the other modes the tangent is ignored, since UpdatePointArray derives its own.
    if (fMode == eSplineUserTangents) fPoints[pIndex].fNextTangent = pTangent;
    UpdatePointArray();
}

void cHermiteSpline::SetPreviousTangentAt(int pIndex, const cVector2 &pTangent) {
    CheckIndex(pIndex, __LINE__, __PRETTY_FUNCTION__);
    if (fMode == eSplineUserTangents) fPoints[pIndex].fPreviousTangent = pTangent;
    UpdatePointArray();
}

// Valid for the latest sort only, as each UpdatePointArray renumbers the points.
int cHermiteSpline::GetIndexAfterSort(int pIndexBeforeSort) const {
    for (int i = 0; i < fCount; ++i)
        if (fPoints[i].fIndexBeforeSort == pIndexBeforeSort) return i;
    return -1;
}

// Compares the points in sorted order; whether the tables are built plays no part.
bool cHermiteSpline::operator==(const cHermiteSpline &pOther) const {
    if (fMode != pOther.fMode || fCount != pOther.fCount) return false;
    for (int i = 0; i < fCount; ++i)
        if (fPoints[i] != pOther.fPoints[i]) return false;
    return true;
}

}  // namespace ZoRedevi
