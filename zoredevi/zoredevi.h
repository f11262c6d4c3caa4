// Public interface of the tone-mapping engine library (namespace ZoRedevi):
// its one entry for the rest of the program, the Doze Dozozara render.
//
// The engine's classes (bitmaps, colour spaces, transfer curves, splines,
// the renderers) stay inside the library; nothing they throw leaves the
// entry, which turns every engine error into a status code.
#pragma once
#include "base/base.h"

// Renders settings (a 60-float method record) on input into output, both
// laid out as the descriptor says; colorSpace 0 sRGB, 1 Adobe RGB (1998),
// 2 ProPhoto RGB. The pass mode of the run options: 1 full render with the
// low and high output points of the record (balancer_setting::outputLow and
// outputHigh) when high > 0 and low <= high; 9 statistics only (the
// measured points written to those two entries, output untouched); any
// other value a full render whose measured points are written there.
// Returns 1, -2 for input bits other than 8, 16 and 32, -4 when memory
// runs out (or no input is given), -1 for any other failure, printed on
// standard error. Nothing thrown inside the engine leaves it.
int cpp_tm_balancer(int colorSpace, float *settings, const void *input, void *output, dimParam dim, optimParam optim);
