// Relative exposures of the sources of a bracket and their ordering.
//
// A relative exposure is one positive float per source (indexed by source
// number) proportional to the light the source collected: values from EXIF
// are exposure time x 20.64516 x ISO / f-number^2, estimated values are
// powers of two with the middle source of the brightness order at 1.
#pragma once

// Record of seven floats per source read by get_ev: exposure-time numerator
// and denominator, f-number numerator and denominator, exposure value in
// thousandths of a stop, ISO speed, and one float that is not read.
constexpr int EVRECORD_FLOATS = 7;

// Size of a slope table (one float per brightness key).
constexpr int EXPOSURE_SLOPE_TABLE_SIZE = 65536;

// Relative exposures from EXIF data. records holds count evRecords back to
// back; the exposure of source k is written over float k of the array.
// Returns 1.
int get_ev(int count, float *records);

// Brightness key of every image of the bracket (8- or 16-bit samples, image k
// starting rowSamples * height samples after image k-1, packed rows of
// width * spp samples). Returns (int)(0.5 * width * height).
// workers: threads the images are spread over (the keys do not depend on it).
int mediane_images(int count, int width, int height, int rowSamples, int spp, int bps, const void *stack, int *keys,
                   int workers = 1);

// Relative exposures from the brightness keys. With spacing > 0 the sources,
// ranked by brightness, get 2^((mid - position) * spacing); otherwise the steps
// are estimated from the ratios of neighbouring keys. Mode 0 writes ev by
// source; any other mode writes keys[j] = source at position j and ev[j] =
// rounded exponent at position j. Returns count, or 0 when count < 1.
int guess_ev(int mode, int count, int *keys, float *ev, float spacing);

// Tracing variant of guess_ev (prints its steps on standard output; keys are
// neither raised to 1 nor capped; unrounded exponents in modes other than 0).
int new_bad_guess_ev(int mode, int count, int *keys, float *ev, float spacing);

// Ascending order of values: order[0] is the source with the smallest value.
// Returns count, or 0 when count < 1.
int fClassementCroissant(int count, const float *values, int *order);

// Fills the alternative slope table (65536 floats). Returns 13.
int rempliPenteExposition(float *table);
