// Defaults of each method's settings record.
#pragma once
#include "base/base.h"

// Zeroes all 60 settings, then writes the defaults of the method code.
// flag > 0 selects the softer strength of method 1. Returns 0 (-1 when the
// record pointer is null).
int tmparam_default(int method, int flag, tmParam *s);
