// The one door into the engine library from the rest of the program: the
// Doze Dozozara render of an 8/16-bit or planar RGBE image.
#pragma once
#include "base/base.h"

// Renders settings (a 60-float method record) on input into output, both
// laid out as the descriptor says; colorSpace 0 sRGB, 1 Adobe RGB (1998),
// 2 ProPhoto RGB. The pass mode of the run options: 1 full render with the
// output points of settings[17] and [18] when [18] > 0 and [17] <= [18];
// 9 statistics only (written to settings[17] and [18], output untouched);
// any other value a full render whose measured points are written there.
// Returns 1, -2 for input bits other than 8, 16 and 32, -4 when memory
// runs out (or no input is given), -1 for any other failure, printed on
// standard error. Nothing thrown inside the engine leaves it.
int cpp_tm_balancer(int colorSpace, float *settings, const void *input, void *output, dimParam dim,
                    optimParam optim);
