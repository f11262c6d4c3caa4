// Writing JPEG results through libjpeg-turbo, with the program's markers:
// EXIF (APP1), IPTC (APP13 "Photoshop 3.0"), the XMP settings packet (APP1)
// and the ICC profile (APP2 chunks), in that order after the JFIF marker.
#pragma once
#include "base/base.h"

// Largest ICC profile the APP2 chunk numbering can carry (255 chunks).
constexpr int JPEG_ICC_CHUNK_BYTES = 65519;
constexpr int JPEG_ICC_MAX_CHUNKS = 255;
// Largest IPTC block that fits one APP13 marker with its Photoshop framing.
constexpr int JPEG_IPTC_MAX_BYTES = 65506;

// Writes a JPEG result.
//  saveInfos: [0] width, [1] height, [2] samples per pixel (1 grey, else
//  RGB), [4] and [5] densities in dots per inch, [6] ICC profile length,
//  [7] 1 when the pixels hold 16-bit host-order samples of which the high
//  byte is written (else 8-bit samples), [10] EXIF orientation.
//  rowLength: samples from one row to the next (at least width x samples).
//  metadataBuf and gpsBuf: both or neither; with them an EXIF block is
//  written. iptcLen/iptcData: the IPTC block (left out with a message when it
//  is larger than JPEG_IPTC_MAX_BYTES). xmpMethod: method whose settings
//  packet is embedded (0 or less: none, though the source's lens name alone
//  still gives a packet); tmParams: that method's settings.
// Returns the rows written (the height); -1 when the file cannot be created
// ("can't open %s\n" on standard error); 0 when the image cannot be written
// (bad arguments or a library error). A failed write leaves no file behind.
int BMwritejpg(const char *path, int quality, const int *saveInfos, int rowLength, const unsigned char *iccProfile,
               const int *metadataBuf, const int *gpsBuf, int iptcLen, const unsigned char *iptcData, int xmpMethod,
               const tmParam *tmParams, const void *pixels);
