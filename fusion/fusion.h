// Public interface of the exposure fusion subsystem: the pyramid fusion
// (Fusion Natural, method code 10, and Fusion Interior, 15) and the blends
// that work straight on the bracket buffer (Average 14, Auto 12, Intensive
// 11).
//
// Sources: n images of width x height pixels with spp interleaved 8- or
// 16-bit samples, rows packed, back to back in one bracket buffer. Output:
// height rows of dim.rowOut samples; only the first, middle and last samples
// of a pixel (positions 0, (spp - 1) / 2 and spp - 1) are written, and with
// dim.bgr set the value made from the first source samples goes to position
// spp - 1. settings is the method's tmParam record (60 floats); a recordMap
// (two bytes per pixel choosing an extra record) may be null, as the
// program always passes it. Every function returns an int status (negative
// = failure).
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/base.h"

// ---- Pyramid fusion ----

// Blends the n sources of imagesBuffer (8 or 16 bits, rows packed) into
// resultImage. settings: the method's 60-float record, rewritten in place
// ([9] = 1 selects the Interior style). bitsWeights: 8, 16 or 32;
// bitsPyramid: 16. cache: optional (see the notes in the source). ghostIdx:
// n ints, the source owning each packed bit plane of ghostPlanes (-1: no
// plane; a negative first entry disables the mask). spareBytes of scratch
// start at byte 2 * spp * pyram_len2(w, h) of resultImage when non-zero.
// resultImage must hold 2 * spp * pyram_len2(w, h) bytes and the result.
// Returns 1, or a negative status (-2, -3, -4 or a stage's status).
int bm_fusion5(progressCb progressCallback, float *settings, const uint8_t *recordMap, int fileCount, int bitsWeights,
               int bitsPyramid, float unused, optimParam optim, dimParam dim, int isPano, void *unused2, uint8_t *cache,
               void *imagesBuffer, const int *ghostIdx, const uint8_t *ghostPlanes, size_t spareBytes,
               void *resultImage);

// ---- Blends on the bracket buffer ----

// Per-pixel mean of the n sources, then the method's colour adjustment.
// Output depth dim.bitsOut (8 or 16; other depths store nothing). Returns
// the height, 0 when it is not positive.
int moyenne(int workers, float *settings, const uint8_t *recordMap, int n, const void *bracket, void *out,
            dimParam dim);

// Mean of the sources lifted in dark surroundings and deepened in bright
// ones by a blurred inverted-luminance mask. scratch holds 2 x w x h bytes;
// without it the first 2 x w x h bytes of the bracket buffer are used (and
// overwritten). 16-bit sources always give 16-bit output. Returns h, or 0
// when h is not positive. workers: threads for the mask's blur and the
// blend (the means, whose mask may overwrite the bracket buffer as it is
// read, stay on the calling thread); the bytes are those of one.
int hsauto(int n, int w, int h, int rowStrideOut, int rgb2bgr, int bitsIn, int bitsOut, int spp, uint8_t *scratch,
           void *bracket, void *out, int workers = 1);

// Well-exposedness blend with weights from each source's smoothed luma.
// settings: [0] strength, [2] smoothing radius, [19] = 1 reuses the result
// kept in the cache. cache (optional) holds max(n x w x h, h x rowOut)
// bytes. The output must hold at least w x h bytes (it lends them as the
// luma plane). Returns h, -4 out of memory, or the smoothing's negative
// status.
int bm_combi_intensive(int workers, float *settings, const uint8_t *recordMap, int n, uint8_t *cache,
                       const void *bracket, dimParam dim, void *out);
