// Writing JPEG results through libjpeg-turbo, with the program's markers:
// EXIF (APP1), IPTC (APP13 "Photoshop 3.0"), the XMP settings packet (APP1)
// and the ICC profile (APP2 chunks), in that order after the JFIF marker.
#pragma once
#include "imageio/imageio.h"

// Largest ICC profile the APP2 chunk numbering can carry (255 chunks).
constexpr int JPEG_ICC_CHUNK_BYTES = 65519;
constexpr int JPEG_ICC_MAX_CHUNKS = 255;
// Largest IPTC block that fits one APP13 marker with its Photoshop framing.
constexpr int JPEG_IPTC_MAX_BYTES = 65506;
