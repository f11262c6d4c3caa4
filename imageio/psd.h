// PSD documents (RGB, 8/16-bit raw or PackBits, 32-bit raw) and stand-alone
// ICC profile files.
#pragma once

// Fills imageInfos [0] width, [1] height, [2] depth, [3] channels, and from
// the image resources [4]/[5] resolution (1005), [6] ICC length (1039),
// [7] offset of the layer and mask section, [8] file position of the EXIF
// data (1058). Returns [7] on success; -1 cannot open or read the header (or
// its sizes are unusable); -2 not "8BPS"; -3 two channels or fewer, or not RGB;
// -5 damaged: its sections or the image data of all its channels (raw
// planes, or the PackBits row counts and the bytes they count) do not fit in
// the file.
int getPsdInfo(const char *path, int *imageInfos);

// Copies the ICC profile resource (1039) to `dest` and returns its length; 0
// without one; -1, -2, -3 as getPsdInfo.
int psd_profile(const char *path, unsigned char *dest);

// Reads the composite image of a document described by getPsdInfo. 8 and
// 16 bits: channels 0..2 interleaved into `dest` (3 samples per pixel, rows
// `rowLength` samples apart; rgbOrder < 1 gives B, G, R); 32 bits: planar
// RGBE rows. Returns height; -1 bad depth or record, open, seek or read
// failure; -2 compressed 32-bit data (message on standard error); -3
// compressed data that cannot be read or decoded, or a row whose PackBits
// data do not decode from exactly its byte count into exactly one row;
// -4 out of memory; -5 damaged, as for getPsdInfo.
int load_psd(int rgbOrder, const char *path, const int *imageInfos, int rowLength, void *dest);

// IEEE 754 single from four big-endian bytes.
float morder2float(const unsigned char *bytes);

// Reads a whole ICC profile file into `dest` (room for its declared size).
// Returns the length; -1 null path; -2 cannot open; -3 fewer than 4 bytes;
// -4 declared size <= 0; -5 fewer bytes than declared.
int extract_profile(const char *path, unsigned char *dest);
