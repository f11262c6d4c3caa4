// PSD documents (RGB, 8/16-bit raw or PackBits, 32-bit raw) and stand-alone
// ICC profile files. The readers are declared in imageio/imageio.h.
#pragma once
#include "imageio/imageio.h"

// IEEE 754 single from four big-endian bytes.
float morder2float(const unsigned char *bytes);
