// Noise profile of a source image and the settings that drive the tiled
// noise reduction.
//
// The 21-float record (nrParam) describes the noise: its strength, how it
// falls off towards white, per-level multipliers, how much of the source is
// kept in the final blend and the sharpening amounts. auto_profile measures
// the strength of an 8-bit image; calcParams turns a record into the
// process-wide settings below, which the per-level passes and the final
// blend read. Only one tiled noise reduction runs at a time, so one block
// of settings is enough.
#pragma once
#include "adjust/adjust.h"

// Fills the settings block below from the record.
void calcParams(const float *nrParam);

// Estimates the noise strength of an 8-bit RGB image (3 bytes a pixel,
// rowLength bytes a row) from its 32 x 32 blocks and writes the strength,
// chroma retention, highlight start and highlight width of the record
// (noise_field). On entry the strength may hold a strength factor:
// from 0.5 to 1.5 it scales the estimate by 2^(2 (factor - 1)).
// scratch must hold 12 B + 320 floats, B = (width / 32) * (height / 32).
// Returns the integer part of the strength; -2 when there is no block or no
// usable block, -3 when the dark or bright half of the blocks is empty, -4
// when memory runs out. The record is written on success only.
int auto_profile(int width, int height, int rowLength, float *nrParam, float *scratch,
                 const unsigned char *image8);

// Dense noise measure of one blockSize x blockSize block whose top-left
// sample is at byte blockOffset: absolute differences across three column
// seams and three row seams, scaled to the count of the first pass. Returns
// -1 when every comparison touches a clipped value (nothing to measure).
// width and height are not used.
float recalcDeviations(int width, int height, int rowLength, int blockSize, int blockOffset,
                       const unsigned char *image8);

// order receives the indices 0 .. count - 1 sorted by ascending value (ties
// by index). Return count (as a float for the second), 0 when count <= 0.
int iclassement2(int count, const int values[], int order[]);
float fClassementCroissant2(int count, const float values[], int order[]);

// Three-way comparisons for the system sort; float_cmp treats a NaN as equal
// to anything.
int int_cmp(const int *a, const int *b);
int float_cmp(const float *a, const float *b);

// Settings block written by calcParams.
extern float NRsimilarityRolloff;
extern float highnoiseLevelReduce;
extern float highlightNRlowThreshold;
extern float highlightNRhighThreshold;
extern float highlightNRslope;
extern float highlightNRintercept;
extern float highlightNRbelowThreshold;
extern float highlightNRaboveThreshold;
extern float lumaMix;
extern float chromaMix;
extern float level0NR, level1NR, level2NR, level3NR;
extern float level0noiseLevel, level1noiseLevel, level2noiseLevel, level3noiseLevel;
extern float sharpeningAmount;
extern float level0SharpAmount, level1SharpAmount, level2SharpAmount, level3SharpAmount;
extern float chromaSharpeningAmount;

// Each level's noise threshold is the rolloff scaled down by the level's
// factor: noise halves with every 2:1 reduction.
constexpr float level0NoiseLevelScaleFactor = 1.0f;
constexpr float level1NoiseLevelScaleFactor = 0.5f;
constexpr float level2NoiseLevelScaleFactor = 0.25f;
constexpr float level3NoiseLevelScaleFactor = 0.125f;
