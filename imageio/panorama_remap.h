// Remapping of a mirror-ball (light probe) photograph into a
// latitude-longitude panorama of twice its width and the same height.
//
// Modes: 0 nearest, 1 bilinear, 2 four-by-four cubic; any other mode writes
// nothing. Free functions on caller buffers; sizes are computed in 64 bits.
#pragma once

// Interleaved 8- or 16-bit ball of W x H pixels (rows srcRowLength samples
// apart) into a panorama of 2W x H pixels (rows dstRowLength samples apart;
// the gap after each row is left as it was). The samples 0, (spp - 1) / 2 and
// spp - 1 are written, clamped to the sample range and truncated. Returns H,
// or 0 when H < 1; other bit depths write nothing.
int remap_ldr(int mode, int bits, int W, int H, int srcRowLength, int dstRowLength, int spp, const void *src,
              void *dst);

// Planar RGBE ball of W x H pixels into a panorama of planar RGBE rows of 2W
// pixels, re-encoded from values 256 times the file scale (the frexp exponent
// plus 120 as exponent byte). The cubic mode holds each channel to the range
// of the 16 pixels it mixes. Returns H, or 0 when H < 1.
int remap_hdr(int mode, int W, int H, const unsigned char *src, unsigned char *dst);
