// Plausibility measurements on what a perspective transform does to the
// frame rectangle of an exposure: corner displacements, edge angles and
// corner angles of the frame quadrilateral.
#pragma once

// Angle at A between A->B and A->C, in degrees (0 to 180); NaN when a
// vector has zero length.
float angleBetweenVectors(float ax, float ay, float bx, float by, float cx, float cy);

// Compares the frame quadrilateral of T2 (eight doubles a .. h) with that of
// T1 (a float transform) or, when T1 is null, with the unmoved frame w x h.
// Squared corner displacements, absolute differences of the four edge
// angles, and the corner angles of T2's quadrilateral (those four outputs
// may be null).
void getPerspectTransformDiff(int w, int h, const float *T1, const double *T2, float *dTL, float *dTR, float *dBL,
                              float *dBR, float *aTop, float *aBottom, float *aLeft, float *aRight, float *cTL,
                              float *cTR, float *cBR, float *cBL);

// Penalty for T2 straying from T1: corner displacements beyond cornerLimit
// pixels and edge angle differences beyond angleLimit degrees; 0 when T2
// stays within both.
float perspectTransformTooDifferentAmount(int w, int h, const float *T1, const double *T2, float cornerLimit,
                                          float angleLimit);
