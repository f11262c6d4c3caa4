// Public interface of the tone-mapping operators.
#pragma once
#include "tonemap/records.h"

// Zeroes the record and writes the operators' defaults of a method code; the
// flag only changes the Zivevur Ezudiver strength (40 instead of 70 when > 0).
int tmparam_default(int code, int flag, tmParam *settings);
