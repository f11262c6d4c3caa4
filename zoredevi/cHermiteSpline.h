// Cubic Hermite tone curves on the unit square: sorted control points with
// incoming and outgoing tangents, evaluated through tables that are
// rebuilt on demand after every change of the points.
#pragma once
#include <cstdint>

#include "zoredevi/cTransfer.h"
#include "zoredevi/cVector.h"

namespace ZoRedevi {

// The mode decides where a segment's tangents come from. Only eSplineUserTangents makes
// CanShowTangents and CanEditTangents return true.
enum eSplineInterpolationMode {
    eSplineAutoTangents = 0,   // cubic, tangents from finite differences
    eSplineUserTangents = 1,   // cubic, tangents as set by the caller
    eSplineLinear = 2,         // straight segments
    eSplineFlatTangents = 3,   // cubic, every tangent (0.2, 0)
};

struct sControlPoint {
    cVector2 fPoint;
    cVector2 fNextTangent;
    cVector2 fPreviousTangent;
    // Takes part in operator==, so two points with equal position and tangents still differ when
    // this index differs.
    int fIndexBeforeSort = 0;
    bool operator==(const sControlPoint &o) const {
        return fPoint == o.fPoint && fNextTangent == o.fNextTangent && fPreviousTangent == o.fPreviousTangent &&
               fIndexBeforeSort == o.fIndexBeforeSort;
    }
    bool operator!=(const sControlPoint &o) const { return !(*this == o); }
};

// Holds the control points and four derived tables behind raw pointers, each table with its own
// valid flag. Points, mode and tables belong together: a table is usable only while its flag is
// set.
class cHermiteSpline : public cTransfer {
public:
    cHermiteSpline();
    cHermiteSpline(float pX0, float pY0, float pX1, float pY1);
    cHermiteSpline(float pX0, float pY0, float pX1, float pY1, float pX2, float pY2);
    cHermiteSpline(float pX0, float pY0, float pX1, float pY1, float pX2, float pY2, float pX3, float pY3);
    cHermiteSpline(const cHermiteSpline &pOther);
    // Memberwise assignment would copy the raw pointers and leave two splines sharing the same
    // arrays, so duplicates are made through the copy constructor or Clone.
    cHermiteSpline &operator=(const cHermiteSpline &) = delete;
    ~cHermiteSpline() override;

    cTransfer *Clone() const override;
    float Function(float pX) override;
    virtual int AddPoint(const cVector2 &pPoint);
    virtual void UpdatePointArray();
    virtual float *GetLUT16f();
    virtual uint16_t *GetLUT16i();
    virtual float *GetLUT8f();
    virtual uint8_t *GetLUT8i();
    virtual void InvalidateLUTs();
    virtual void BuildLUT16f();
    virtual void BuildLUT16i();
    virtual void BuildLUT8f();
    virtual void BuildLUT8i();

    // Forwards to the virtual overload, so an override sees these calls too. A derived class that
    // declares its own AddPoint hides this form unless it adds a using declaration.
    int AddPoint(float pX, float pY) { return AddPoint(cVector2(pX, pY)); }
    void SetControlPoints(eSplineInterpolationMode pMode, int pControlPointCount, const sControlPoint *pCPs);
    void SetInterpolationMode(eSplineInterpolationMode pMode);
    eSplineInterpolationMode GetInterpolationMode() const { return fMode; }
    int GetPointCount() const { return fCount; }
    // Hands out the held array itself, not a copy; GetPointCount gives its length.
    const sControlPoint *GetControlPoints() const { return fPoints; }
    int MovePoint(int pIndex, const cVector2 &pPoint);
    int MovePoint(int pIndex, float pX, float pY) { return MovePoint(pIndex, cVector2(pX, pY)); }
    void RemovePointAt(int pIndex);
    // The result is a plain reference, so a write through it runs no code of this class at that
    // moment and the table flags cannot react to it.
    cVector2 &GetPointAt(int pIndex);
    cVector2 &GetNextTangentAt(int pIndex);
    cVector2 &GetPreviousTangentAt(int pIndex);
    void SetNextTangentAt(int pIndex, const cVector2 &pTangent);
    void SetNextTangentAt(int pIndex, float pX, float pY) { SetNextTangentAt(pIndex, cVector2(pX, pY)); }
    void SetPreviousTangentAt(int pIndex, const cVector2 &pTangent);
    void SetPreviousTangentAt(int pIndex, float pX, float pY) { SetPreviousTangentAt(pIndex, cVector2(pX, pY)); }
    int GetIndexAfterSort(int pIndexBeforeSort) const;
    bool CanShowTangents() const { return fMode == eSplineUserTangents; }
    bool CanEditTangents() const { return fMode == eSplineUserTangents; }
    bool operator==(const cHermiteSpline &pOther) const;
    bool operator!=(const cHermiteSpline &pOther) const { return !(*this == pOther); }

    // Has the signature qsort expects of a comparator: negative, zero or positive for the order of
    // the two elements.
    static int CompareControlPointAbscissa(const void *pA, const void *pB);

protected:
    void Initialize();
    // Rasterises the curve into fLUT16f.
    void Preprocess();
    void CheckIndex(int pIndex, int pLine, const char *pFunc) const;
    void SetPoints(const float *pXY, int pCount);

    eSplineInterpolationMode fMode = eSplineAutoTangents;
    // Null together with a zero fCount until points are set; both must change together.
    sControlPoint *fPoints = nullptr;
    int fCount = 0;
    float *fLUT16f = nullptr;
    uint16_t *fLUT16i = nullptr;
    float *fLUT8f = nullptr;
    uint8_t *fLUT8i = nullptr;
    // The flags start false to match the null table pointers, so no table counts as current before
    // it has been built.
    bool fLUT16fValid = false;
    bool fLUT16iValid = false;
    bool fLUT8fValid = false;
    bool fLUT8iValid = false;
};

}  // namespace ZoRedevi
