// Pyramid steps of the tiled noise reduction: halving a level, predicting
// a level from its half-size level by interpolation that follows the edges
// of the finer level, and taking and putting back the detail the
// prediction misses. Together they form a lifting scheme: what the coarse
// processing changes reaches the fine level through the same edge-following
// interpolation.
//
// A level is w x h pixels of three floats (R, G, B on the 0..255 scale),
// rows back to back. Its half-size level has (w + 1) / 2 x (h + 1) / 2
// pixels; coarse pixel (x, y) sits at fine position (2x, 2y).
#pragma once
#include "adjust/adjust_library.h"

// Pixels within this L1 distance are fully similar; the similarity falls
// to 0 over the rolloff beyond it.
constexpr float reconSimilarityThreshold = 10.0f;
constexpr float reconSimilarityRolloff = 50.0f;

// coarse(x, y) = fine(2x, 2y); fineWidth is the fine row length in pixels.
// Returns coarseHeight, 0 when it is not positive.
int similarityLift(int fineWidth, int coarseWidth, int coarseHeight, const float *fine, float *coarse);

// Prediction of the width x height level from its half-size level coarse,
// guided by fine (the level itself). The outer ring (row 0, row h - 1,
// column 0, column w - 1) is not written. Returns height.
int similarityReconstruct(int width, int height, const float *coarse, const float *fine, float *prediction);

// Similarity of two pixels in [0, 1].
float reconDistanceSimilarity(float a0, float a1, float a2, float b0, float b1, float b2);

// detail = prediction - level over width x height pixels.
void differencePass(int width, int height, const float *level, const float *prediction, float *detail);
// level = prediction - detail over width x height pixels.
void unDifferencePass(int width, int height, const float *prediction, const float *detail, float *level);

// L1 distance of the pixels at sample indices i and j.
float getDistance(int i, int j, const float *data);
