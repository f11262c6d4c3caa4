/*
 * Measures how far a perspective transform distorts the w x h frame, compared with a second
 * transform or with the unmoved frame. The frame corners are mapped first; squared corner
 * distances and edge angles are then taken from the two quadrilaterals. The penalty adds up just
 * the parts beyond the limits, so it starts from 0 at a limit and grows from there.
 */
#include "registration/frame_quadrilateral.h"

#include <cmath>

#include "registration/transform.h"

float angleBetweenVectors(float ax, float ay, float bx, float by, float cx, float cy) {
    const float ux = bx - ax, uy = by - ay;
    const float vx = cx - ax, vy = cy - ay;
    const float p = ux * ux + uy * uy;
    const float q = vx * vx + vy * vy;
    const float wx = ux - vx, wy = uy - vy;
    const float r = wx * wx + wy * wy;
    // Law of cosines on squared lengths: A = (0, 0), B = (3, 0), C = (0, 4) gives p = 9, q = 16, r
    // = 25, hence cosine 0 and 90 degrees.
    const float cosv = (p - r + q) / (2.0f * std::sqrt(p * q));
    return static_cast<float>(static_cast<double>(std::acos(cosv)) * 57.29577951308232);
}

namespace {

struct Quad {
    float tlx, tly, trx, try_, blx, bly, brx, bry;
};

struct EdgeAngles {
    float top, left, right, bottom;
};

// Measures each edge at one of its ends against the direction perpendicular to it in the unmoved
// frame, so an unturned edge gives 90.
EdgeAngles edgeAngles(const Quad &q, float w, float h) {
    EdgeAngles e;
    e.top = angleBetweenVectors(q.tlx, q.tly, q.trx, q.try_, q.tlx, h);
    e.left = angleBetweenVectors(q.blx, q.bly, q.tlx, q.tly, w, q.bly);
    e.right = angleBetweenVectors(q.brx, q.bry, q.trx, q.try_, 0.0f, q.bry);
    e.bottom = angleBetweenVectors(q.blx, q.bly, q.brx, q.bry, q.blx, 0.0f);
    return e;
}

float sq(float v) {
    return v * v;
}

}  // namespace

void getPerspectTransformDiff(int w, int h, const float *T1, const double *T2, float *dTL, float *dTR, float *dBL,
                              float *dBR, float *aTop, float *aBottom, float *aLeft, float *aRight, float *cTL,
                              float *cTR, float *cBR, float *cBL) {
    const float fw = static_cast<float>(w), fh = static_cast<float>(h);
    Quad q1, q2;
    if (T1 != nullptr) {
        transformRectPerspectF(T1, &q1.tlx, &q1.tly, &q1.trx, &q1.try_, &q1.blx, &q1.bly, &q1.brx, &q1.bry, 0.0f, 0.0f,
                               fw, fh);
    } else {
        q1 = Quad{0.0f, 0.0f, fw, 0.0f, 0.0f, fh, fw, fh};
    }
    transformRectPerspectD(T2, &q2.tlx, &q2.tly, &q2.trx, &q2.try_, &q2.blx, &q2.bly, &q2.brx, &q2.bry, 0.0f, 0.0f, fw,
                           fh);
    *dTL = sq(q1.tlx - q2.tlx) + sq(q1.tly - q2.tly);
    *dTR = sq(q1.trx - q2.trx) + sq(q1.try_ - q2.try_);
    *dBL = sq(q1.blx - q2.blx) + sq(q1.bly - q2.bly);
    *dBR = sq(q1.brx - q2.brx) + sq(q1.bry - q2.bry);
    const EdgeAngles e2 = edgeAngles(q2, fw, fh);
    // Without T1 the reference is the upright frame, whose edge angles are known to be 90.
    EdgeAngles e1{90.0f, 90.0f, 90.0f, 90.0f};
    if (T1 != nullptr) e1 = edgeAngles(q1, fw, fh);
    *aTop = std::fabs(e1.top - e2.top);
    *aBottom = std::fabs(e1.bottom - e2.bottom);
    *aLeft = std::fabs(e1.left - e2.left);
    *aRight = std::fabs(e1.right - e2.right);
    // Each corner angle follows from the two edges meeting there, and the four add up to 360. With
    // top 90 and left 80 the top left corner opens to 100.
    if (cTL != nullptr) *cTL = 90.0f + e2.top - e2.left;
    if (cTR != nullptr) *cTR = 270.0f - e2.top - e2.right;
    if (cBR != nullptr) *cBR = e2.right + 90.0f - e2.bottom;
    if (cBL != nullptr) *cBL = e2.bottom + e2.left - 90.0f;
}

float perspectTransformTooDifferentAmount(int w, int h, const float *T1, const double *T2, float cornerLimit,
                                          float angleLimit) {
    float dTL, dTR, dBL, dBR, aTop, aBottom, aLeft, aRight;
    getPerspectTransformDiff(w, h, T1, T2, &dTL, &dTR, &dBL, &dBR, &aTop, &aBottom, &aLeft, &aRight, nullptr, nullptr,
                             nullptr, nullptr);
    // The displacements are squared, so the limit must be too: with cornerLimit 10 a corner moved
    // 20 pixels adds 400 - 100 = 300. One degree beyond angleLimit adds 30000.
    const float L = cornerLimit * cornerLimit;
    float penalty = 0.0f;
    if (dTL > L) penalty += dTL - L;
    if (dBL > L) penalty += dBL - L;
    if (dTR > L) penalty += dTR - L;
    if (dBR > L) penalty += dBR - L;
    const float angles[4] = {aTop, aBottom, aLeft, aRight};
    for (float a : angles)
        if (a > angleLimit) penalty += 30000.0f * (a - angleLimit);
    return penalty;
}
