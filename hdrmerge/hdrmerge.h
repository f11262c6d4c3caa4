// Public interface of the HDR merge and ghost removal subsystem: relative
// exposures of the sources of a bracket, the merge of a bracket into one HDR
// image, automatic ghost detection and the ghost-free merge, and the weight
// planes and pyramid REDUCE step that exposure fusion shares.
//
// Conventions shared by the folder:
//   bracket     the sources back to back, each of height packed rows of
//               width * spp interleaved samples, 8 or 16 bits per sample
//               (16-bit samples in host order);
//   relative    one positive float per source (indexed by source number)
//   exposure    proportional to the light the source collected: values from
//               EXIF are exposure time x 20.64516 x ISO / f-number^2,
//               estimated values are powers of two with the middle source of
//               the brightness order at 1;
//   planar RGBE rows of 4 * width bytes: width red, width green and width
//               blue mantissas, then width shared exponent bytes;
//   mask planes one bit per pixel (j = row x width + column), the bit of
//               plane m for pixel j being bit m x width x height + j counted
//               from the most significant bit of the first byte: one
//               continuous bit sequence with no byte alignment at plane
//               boundaries;
//   weight      width x height unsigned samples of `bits` bits (8 or 16)
//   planes      each, planes back to back in one buffer; full weight is
//               2^bits - 1;
//   pyramids    levels back to back in one buffer, level 0 of W x H pixels,
//               each further level with both sides halved and rounded up; a
//               level of K channels is stored row after row, pixel after
//               pixel, channel after channel, and addressed by an offset
//               counted in samples of the level's type (8 unsigned 8-bit, 16
//               unsigned 16-bit, 32 float).
#pragma once
#include <cstdint>

#include "base/progress.h"
#include "base/records.h"

// ---- Relative exposures ----

// Relative exposures from EXIF data. records holds count evRecords (seven
// floats per source: exposure-time numerator and denominator, f-number
// numerator and denominator, exposure value in thousandths of a stop, ISO
// speed, and one float that is not read) back to back; the exposure of
// source k is written over float k of the array. Returns 1.
int get_ev(int count, float *records);

// Brightness key of every image of the bracket (8- or 16-bit samples, image k
// starting rowSamples * height samples after image k-1, packed rows of
// width * spp samples). Returns (int)(0.5 * width * height).
// workers: threads the images are spread over (the keys do not depend on it).
int mediane_images(int count, int width, int height, int rowSamples, int spp, int bps, const void *stack, int *keys,
                   int workers = 1);

// Relative exposures from the brightness keys. With spacing > 0 the sources,
// ranked by brightness, get 2^((mid - position) * spacing); otherwise the steps
// are estimated from the ratios of neighbouring keys. Mode 0 writes ev by
// source; any other mode writes keys[j] = source at position j and ev[j] =
// rounded exponent at position j. Returns count, or 0 when count < 1.
int guess_ev(int mode, int count, int *keys, float *ev, float spacing);

// Ascending order of values: order[0] is the source with the smallest value.
// Returns count, or 0 when count < 1.
int fClassementCroissant(int count, const float *values, int *order);

// ---- Merge ----

// gammaFlag of bm_hdr_merge: the curve argument already holds the response.
constexpr int kGivenResponse = 2;

// Merges count sources (packed rows of width * spp samples, image after
// image; bps 8 or 16) into planar RGBE rows (height * 4 * width bytes).
// mode 2 is strip mode: pixels exposed usefully by no source keep their
// markers (all four bytes 0: black; all four 255: saturated); any other mode
// replaces them by grey at the minimum or maximum luminance. evSpacing above
// -0.5 estimates the exposures from the pixels (spacing as for guess_ev, 0 =
// from medians) into ev; -0.5 or below uses ev as given. gammaFlag 1 takes
// the response gamma from curve[0], kGivenResponse uses curve (2^bps floats)
// as the response as it stands, any other value a gamma of 2.2; curve
// receives the response curve. stats receives the linear lumStats ([0]
// minimum, [1] maximum and [2] mean luminance, each times 256). The rows are
// divided among all the machine's cores. Returns height, 0 for height 0, -4
// when a work array cannot be allocated, -5 for a depth other than 8 or 16 or
// fewer than one sample per pixel.
int bm_hdr_merge(progressCb callback, int mode, int count, int width, int height, int spp, float evSpacing, int bps,
                 int gammaFlag, float *curve, float *ev, const void *stack, float *stats, unsigned char *out);
// The same merge on nbThreads workers (at least 1); every worker count gives
// the same bytes.
int bm_hdr_merge_threads(int nbThreads, progressCb callback, int mode, int count, int width, int height, int spp,
                         float evSpacing, int bps, int gammaFlag, float *curve, float *ev, const void *stack,
                         float *stats, unsigned char *out);

// Gamma of the first TRC tag of an ICC profile. Returns minus the declared
// size when it differs from length (gamma untouched), 0 for a profile of 12
// bytes or less (gamma 2.2), otherwise a positive value with *gamma set (2.2
// unless the tag is a one-entry curve). A version-4 profile's curve is read
// whatever its type: a pure power (parametric, or a one-entry curve) as
// that power, any other curve (sRGB's with its linear toe, a table) as 2.2,
// as the same curve in an earlier version reads.
int trc_from_profile(const unsigned char *profile, int length, float *gamma);

// ---- Ghost detection ----

// Marks, in one ghostMask bit plane (one bit per pixel, most significant bit
// first, ceil(width x height / 8) bytes, zero-filled by the caller; bits are
// ORed in), the areas of the bracket where something moved between
// exposures. settings[0] is the threshold (only value read); n sources of
// width x height pixels with spp samples of bps (8 or 16) bits, packed one
// after the other in bracket; e holds one relative exposure per source and
// is overwritten with estimated exposures when evSpacing > -0.5; bgr swaps
// red and blue. Works on all the machine's cores. Returns width x height
// rounded up to a multiple of 8 (0 when width x height < 1), -2 when bps is
// neither 8 nor 16 (nothing done), -4 when memory runs out (mask untouched).
int bm_ghost_detect(const float *settings, int n, int width, int height, int spp, int bps, float evSpacing, int bgr,
                    float *e, const void *bracket, unsigned char *mask);
// The same detection on nbThreads workers (at least 1); every worker count
// gives the same bits.
int bm_ghost_detect_threads(int nbThreads, const float *settings, int n, int width, int height, int spp, int bps,
                            float evSpacing, int bgr, float *e, const void *bracket, unsigned char *mask);

// Threshold record value for a ghost strength (0 weakest, 100 strongest):
// 95 - 0.5 s from 50 on, 130 - 1.2 s from 25, else 160 - 2.4 s, truncated.
// The strength is first clamped to 0..100, so the threshold stays within
// 45..160 and the detection's final cut never marks the whole image.
int ghost_threshold_from_strength(int strength);

// ---- Ghost-free merge ----

// Inside each ghost mask the mask's source image replaces the base image
// (the merged HDR image in a run), blended seamlessly through Laplacian
// pyramids of 15-bit gamma-encoded samples.
//
// Blends a stack of n images (n - 1 mask sources, then the base) under the
// n - 1 mask planes and writes the result to out.
//
// Stack layout by depth pair (bpsIn -> bpsOut): 32 -> 32: n - 1 images of
// 8-bit samples, then the base as planar RGBE rows; 8 -> 8: n 8-bit images;
// 16 -> 16: n 16-bit images; 8 -> 16, 8 -> 32, 16 -> 32: n - 1 8-bit images
// then the base with 16-bit samples. Interleaved samples, rows packed.
//
// settings[0] > 0 widens the weight smoothing (radius 30 instead of 10),
// settings[1] > 0 drops one pyramid level. outRowLength is the output row
// length in samples for 8- and 16-bit output; bgr swaps the first and last
// output channel there. opt.outOfCore with opt.sourceFile, opt.tempPath1 and
// opt.tempPath2 keeps the sources and weights of 8- and 16-bit stacks in
// those files; opt.threads workers share the work (every count gives the
// same bytes). weightBits is 8 or 16; mode 16 builds 16-bit pyramids, mode 32
// is required for 32-bit input (which then also uses 16-bit pyramids).
// pyramidLen is the pixel count of one pyramid, at least all levels used.
// e holds the relative exposure of each mask source (32-bit runs). stats is
// the base's linear lumStats (minimum, maximum, mean, in the decoded scale
// mantissa x 2^(E-128)), rewritten for 32-bit output. out is also work
// memory: at least pyramidLen x spp 16-bit samples and width x height x 4
// bytes.
//
// An image whose smaller side is below 4 (no pyramid level), or a 32-bit
// base without a statistics range, is not blended: out receives the base.
//
// Returns height on success; -2 for 32-bit input with another output depth
// or mode, a mode other than 16 and 32, weight bits other than 8 and 16,
// sizes out of range or a short write to a temporary file; -3 for a failed
// read of a temporary file (message on standard error); -4 out of memory; -5
// for an unsupported depth pair (message on standard error).
int bm_deghost(int kind, const float *settings, int n, int width, int height, int outRowLength, float unused,
               optimParam opt, int bgr, int spp, int bpsIn, int bpsOut, int weightBits, int mode, int64_t pyramidLen,
               int wrap, const float *e, unsigned char *stack, const int *maskSource, const unsigned char *masks,
               float *stats, unsigned char *out);

// ---- Weight planes for multi-resolution blending ----

// Writes weight planes 0 .. count-1 from mask planes 0 .. count-1: per pixel
// the first plane in mask order whose bit is set gets full weight, the planes
// before it 0; later planes are not written (the caller zero-fills). Returns
// height (0 when height <= 0); writes nothing for a depth other than 8 or 16.
int adj1_32(int width, int height, int bits, int count, const unsigned char *masks, void *weights);

// Writes plane count-1 as the complement of the sum of planes 0 .. count-2:
// full - min(sum, full). count must be at least 1. Returns width x height, or
// 0 when that is not positive or the depth is neither 8 nor 16.
int final_poids32(int width, int height, int bits, int count, void *weights);

// Box-filters, with radius r, the plane that begins offset samples into
// planes (horizontal pass into scratch, then vertical pass back); pixels
// within r of a border keep their values. scratch holds at least
// width x height samples of the same depth and does not overlap planes.
// Returns width - r; r (nothing changed) when width <= 2r; width - r (nothing
// changed) when height <= 2r; 0 for a depth other than 8 or 16.
int smooth_nosubsample(int r, int width, int height, int bits, int64_t offset, void *scratch, void *planes);

// ---- Pyramid REDUCE step ----

// Low-pass filters the W x H level at srcOffset with a 3x3 kernel and keeps
// every second pixel of every second row, writing the newW x newH level
// (ceil(W / 2) x ceil(H / 2)) at dstOffset of the same buffer. The source and
// destination must not overlap. type is 8, 16 or 32; a non-zero wrap flag
// lets rows wrap around horizontally. reserved is not read. Returns
// newH - (H mod 2); any other type code writes nothing and returns 0.
int fusion21a(int W, int H, int newW, int newH, int channels, int type, int wrap, int srcOffset, int dstOffset,
              void *reserved, void *buffer);

namespace reduce_detail {
// The REDUCE step for destination rows [rowBegin, rowEnd) only, with 64-bit
// offsets, so that large pyramids can be reduced in parallel bands. The
// result of any division into bands equals that of one whole call.
void reduceRows(int W, int H, int newW, int channels, int type, int wrap, int64_t srcOffset, int64_t dstOffset,
                void *buffer, int rowBegin, int rowEnd);
}  // namespace reduce_detail

// Element count of a pyramid: level 0 of width x height, then levels with both
// sides halved and rounded up, floor(log2(min side)) levels in all.
int64_t pyram_len(int width, int height);
