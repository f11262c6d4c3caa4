// Defaults of the operator records and of each method's settings record.
#pragma once
#include "tonemap/records.h"

// Writes the descriptor defaults {0, 0, 3, 8, 8, 0, 0, 0, 0, 0}.
void init_dim_param(dimParam *d);

// The descriptor of a packed interleaved image as the driver hands it to
// the engines: the defaults, then the size, depths and rows of
// width * spp samples.
dimParam packedDimParam(int width, int height, int spp, int bitsIn, int bitsOut);

// Clears the three run options and leaves every path unset (null).
void init_optim_param(optimParam *o);

// Zeroes all 60 settings, then writes the defaults of the method code.
// flag > 0 selects the softer strength of method 1. Returns 0 (-1 when the
// record pointer is null).
int tmparam_default(int method, int flag, tmParam *s);
