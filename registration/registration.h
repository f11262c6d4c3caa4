// Public interface of the image registration subsystem: alignment of the
// exposures of a bracket in place, by matched interest points (affine or
// perspective model) or by whole-pixel translations, followed by a common
// crop.
#pragma once
#include <cstdint>

#include "base/progress.h"

// Feature alignment of the count exposures of the bracket buffer (rows
// packed, exposures back to back, 8 or 16 bits per sample). threads is the
// worker count (clamped to 1..32); maxShiftX, maxShiftY the largest
// displacement in pixels; perspective 1 for the perspective model, 0 for the
// affine model. sizePair[0] on entry: 1 keeps the full frame; on success
// sizePair receives the aligned width and height and the bracket holds the
// aligned exposures back to back at that size. Returns the spread of the
// displacements (x range plus y range, >= 0), -4 out of memory, -5 for
// depths other than 8 and 16 bits, -1000 when the progress callback asked
// to stop (the bracket is then untouched).
int rt_align(int threads, int maxShiftX, int maxShiftY, int perspective, int count, int width, int height,
             int samplesPerPixel, int bitsPerSample, int32_t *sizePair, unsigned char *bracket, progressCb callback);

// Translation alignment by median threshold bitmaps (see translation_align.h):
// maxShift is a fraction of the width; the callback hears how far it has
// come but cannot stop it.
// Returns the sum of the x and y shift ranges, -4 out of memory, -5 for
// depths other than 8 and 16 bits.
int tr_align(int count, int width, int height, int samplesPerPixel, int bitsPerSample, int32_t *sizePair,
             float maxShift, void *bracket, progressCb callback);

// Both alignments for a bracket of count exposures followed in the buffer by
// `followers` images that are no exposures of it (a flash image). The
// exposures are aligned among themselves exactly as they are without the
// followers; each follower is then aligned to the exposure nearest it in
// brightness and brought into the same frame. With the crop, the frame is
// the part that the exposures and the followers all cover (the bracket's
// own crop less the edges a follower misses, unless that would leave less
// than 30 % of the width or height); without it, the frame is the bracket's
// and a follower is white where it does not reach. On success the buffer
// holds the count + followers aligned images back to back, and the result is
// the exposures' own spread.
int tr_align_with_followers(int count, int followers, int width, int height, int samplesPerPixel, int bitsPerSample,
                            int32_t *sizePair, float maxShift, void *bracket, progressCb callback);
int rt_align_with_followers(int threads, int maxShiftX, int maxShiftY, int perspective, int count, int followers,
                            int width, int height, int samplesPerPixel, int bitsPerSample, int32_t *sizePair,
                            unsigned char *bracket, progressCb callback);
