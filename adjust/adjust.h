// Public interface of the noise reduction and finishing adjustments
// subsystem: colour and statistics helpers, colour conversions, resizing,
// colour adjustments by hue band, the finishing chain of every result
// (blend with a source, flash blend, watermark, sharpening and contrast
// curve), levels and raw enhancement, noise reduction of the sources and of
// the merged image, pseudo-exposures, and the pyramid kernels of exposure
// fusion.
//
// Every operation works on caller-owned buffers and returns an int status:
// a count (rows, height) or 1 on success, -2 for an unsupported layout or
// depth, -4 when memory runs out. Interleaved 8/16-bit images hold 16-bit
// samples in host order; row lengths count samples unless a comment says
// bytes. Channel-order flags: 0 means red is sample 0 and blue sample
// spp - 1, any other value blue first; green is sample (spp - 1) / 2.
// Operations that take a worker count start their own workers; unless a
// comment says otherwise, their bytes do not depend on the count.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/base.h"

// ---- Colour and statistics helpers -----------------------------------------
// Their arithmetic (single or double precision, truncation) is part of the
// contract: tables and statistics built here are compared with thresholds
// elsewhere.

// RGBE exponent table: table[e] = 2^(e - 128 + bias). Returns 256.
int exp_lut(float *table, int bias);

// White point (X, 1, Z) of a daylight colour temperature in kelvin; the
// triple is left as it was when the chromaticity y comes out 0.
void kelvin2XYZ(int kelvin, float *xyz);

// Number of elements of a whole image pyramid buffer (about 1.5 x pixels).
uint64_t pyram_len2(int width, int height);

// Bin holding the given fraction of n counted samples; bins when the
// histogram never reaches it.
int percentile(uint64_t n, int bins, const int *histogram, float fraction);

// Adds n values to a histogram of bins over [lo, hi]; -1 when lo >= hi.
int log_histo(uint64_t n, int bins, const float *values, int *histogram, float lo, float hi);

// Log-luminance statistics of an HDR image. stats[0] and stats[1] select the
// layout on entry (32/1: one float per pixel, 32/3: interleaved float RGB,
// anything else: planar RGBE rows); on return stats holds min, max, mean and
// the 50 %, 99.5 % and 33.3 % points of the natural-log luminance.
// Returns height, or -4 when memory runs out.
// workers: threads that take the logs (the statistics do not depend on it).
int logMinMaxMoy(int width, int height, const float *expTable, const void *pixels, float *stats, int workers = 1);

namespace vzadjust {
// Bytes per sample of an 8- or 16-bit interleaved image (1 for anything else).
inline std::size_t bytesPerSample(int bits) {
    return bits == 16 ? 2 : 1;
}
}  // namespace vzadjust

// ---- Conversions of one colour between RGB and HSL or HSV ------------------
// Hue is a fraction of a turn (0 red, 1/3 green, 2/3 blue); an achromatic
// colour has hue and saturation 0. Input and output are separate arrays of
// three floats; every conversion returns 1.
//
// The HSL variants agree on the idea but not on the last bit, and their
// results feed thresholds and stored images, so each keeps its own
// arithmetic where it differs:
// - rgb2hsl_norm / hsl2rgb_norm: channels normalised to 0..1, the
//   saturation of a light colour and the hue offsets in double precision
//   (the finishing adjustments and the tone mappers).
// - frgb2hsl / fhsl2rgb: any channel range (the fusion works in 8-bit
//   sample units); the saturation of a light colour divides by a little
//   more than 2, so a colour whose extremes add up to 2 still divides by a
//   positive number.
int rgb2hsv_norm(const float *rgb, float *hsv);
int rgb2hsl_norm(const float *rgb, float *hsl);
int hsl2rgb_norm(const float *hsl, float *rgb);
int frgb2hsl(const float *rgb, float *hsl);
int fhsl2rgb(const float *hsl, float *rgb);

// One pixel to CIE L*a*b* (Adobe RGB (1998) primaries, D65 white).
// mode != 0: rgb holds linear values in 0..1; mode 0: the linear values are
// table[codes[0..2]] (red, green, blue).
void rgb2Lab(int mode, const float rgb[3], const float table[], const int codes[3], float lab[3]);
// One pixel back from L*a*b*. mode != 0: linear RGB floats, unclamped, into
// rgb; mode 0: codes[c] = table[clamp(trunc(v * maxIndex + 0.5), 0, maxIndex)].
void Lab2rgb(int mode, const float lab[3], float rgb[3], int maxIndex, const int32_t table[], int32_t codes[3]);

// ---- Resizing --------------------------------------------------------------

// Bilinear resize. type 8 / 16: interleaved 8- or 16-bit samples (16-bit into
// 8-bit high bytes when the destination's first byte holds 168 on entry);
// 32: planar RGBE rows to planar RGBE rows; 323: interleaved floats to planar
// RGBE rows; 3232: interleaved floats to interleaved floats. Strides are in
// samples (floats for float input) and are not used for planar rows. The
// grid is anchored at the top-left; the last destination column and row copy
// their neighbours. Returns dstHeight - 1; 0 for dstHeight 1, an empty size
// or any other type; -4 when scratch memory cannot be allocated. workers:
// threads for the destination rows (the bytes are those of one).
int bm_downsample(int srcWidth, int srcHeight, int srcStride, int dstWidth, int dstHeight, int dstStride, int spp,
                  int type, const void *src, void *dst, int workers = 1);

// ---- Colour adjustments by hue band ----------------------------------------
// The colour settings of a method record (saturation, temperature and
// brightness, globally and in eight hue bands) turned into per-hue tables.

// 1: global change, 2: band changes only, 0: neutral record.
int has_color_param(int method, const float *record);

// Per-hue tables of one record for the operators that map pixels
// themselves: n (4096) hue entries of saturation, temperature and
// brightness changes in hueTable (n x 3), the band brightness curve in
// brightnessCurve (zero-filled by the caller), the global values in the
// three outs. Returns 1 when the brightness curve was built, 0 when not, -4
// when memory runs out.
int getColorAdjustmentLUTs(int method, const float *record, int n, int bands, float *saturation, float *temperature,
                           float *brightness, float *hueTable, float *brightnessCurve);

// Applies the colour settings (and the colour temperature) of the method's
// records in place to a finished interleaved 8/16-bit image described by
// dim (output bits, output row length, channel order). recordMap may be
// null (only the first record acts). Returns 1 when no record asks for a
// change (image untouched), else the rows processed; -4 when memory runs
// out, -2 when a worker cannot be started.
int bm_adjust_colors(int workers, int colourSpace, int method, float *records, const uint8_t *recordMap, void *image,
                     dimParam dim);

// ---- Finishing chain of every result ---------------------------------------

// Blends the result with the source exposure that each record's settings
// choose (opacity and exposure value of the source). sourceEVs (sorted
// ascending) and recordMap may be null. Returns 1 when no record blends
// (result untouched), else the rows done; -4 when memory runs out, -2 when
// a worker cannot be started.
int bm_blend(int workers, int sourceCount, float *records, const float *sourceEVs, const uint8_t *recordMap,
             const void *sources, dimParam dim, void *result);

// Flash blend: keeps the lightness of a result and takes the colour of the
// flash exposure (in Oklab), then lays the flash over it in overlay mode.
// Blends result with flash into out. The records' flash strength (percent)
// and flash boost (its fractional part is the overlay weight) drive it.
// Returns height when it blended, 1 when no record asks for a flash blend
// (out untouched), -4 out of memory, -2 for images that are not 3-sample
// 8/16-bit images (out untouched).
int blendPhotosLumaChroma(int workers, const tmParam *records, const void *result, const void *flash,
                          const uint8_t *recordMap, void *out, dimParam dim);

// Stamps the watermark file at path (a grey mask in a small file of the
// program's own that lightens the image towards white) onto the interleaved
// 8/16-bit image in place. Negative xPercent, yPercent or opacityPercent
// take the file's own values; positions and opacity are limited to 0..100.
// Prints the placement line on standard output. Returns the image row below
// the last watermark row; -1 file cannot be opened; -2 short header (or an
// image that is not an 8/16-bit interleaved image); -4 mask size not
// positive or out of memory.
int applyWatermarkFile(int width, int height, int rowStride, int spp, int bps, int xPercent, int yPercent,
                       int opacityPercent, const char *path, void *image);

// What made applyWatermarkFile refuse a file: its codes alone do not tell a
// file that is no watermark file (an image file such as PNG or JPEG, whose
// first bytes read as a negative mask size) from memory running out.
enum class WatermarkFault {
    none,
    cannotOpen,   // -1
    shortHeader,  // -2: shorter than the 20-byte header
    badImage,     // -2: the image is not an 8/16-bit interleaved one
    noMask,       // -4: the header's mask width or height is not above 0
    noMemory,     // -4
};

// The same, also telling why it refused the file (none on success).
int applyWatermarkFile(int width, int height, int rowStride, int spp, int bps, int xPercent, int yPercent,
                       int opacityPercent, const char *path, void *image, WatermarkFault *fault);

// HSL bytes (hue, saturation, lightness; 3 per pixel, rows of width x 3) of an
// interleaved 8/16-bit image. rowStride counts samples.
int get_hsl(int workers, int width, int height, int spp, int bgrFlag, int rowStride, int bps, const void *image,
            uint8_t *hsl);

// Last adjustments of a result in place: unsharp mask of the lightness, a
// saturation change by hue and a contrast curve applied through a table.
// sharpen: amount, radius, threshold. table: 65536 16-bit entries.
// hueTable: 360 relative saturation changes, one per degree.
int post_adj(int workers, int width, int height, int spp, int bgrFlag, int rowStride, int bps, const uint16_t *table,
             const float *hueTable, const float *sharpen, uint8_t *hsl, void *image);

// Contrast table for post_adj. contrast: highlights, lights, shadows, darks
// (0..1). Entries 0..65535.
int get_contrast_lut(const float *contrast, int32_t *table);

// ---- Raw sources -----------------------------------------------------------

// Lifts shadows and mid-tones of a freshly converted raw image in place
// through a lightness curve of the given gamma (red first, 3 samples per
// pixel, bps 8 or 16). scaling is not read. Returns rowStride; -4 when a
// table cannot be allocated, -1 for another bit depth (image unchanged).
int enhanceRawConvertedImage(int workers, int width, int height, int rowStride, int bps, void *image, float scaling,
                             float gamma);

// Number of images createFakeExposures writes.
int numFakeExposures();

// Four pseudo-exposures made from one image, so that the blending methods
// can run on a single developed raw file as on a real bracket. Writes four
// images of bpsOut bits (width x spp samples a row, no gap, red first) back
// to back into dst: mid-tones lifted by an output gamma of 2; a stronger
// brightening with a 20 % black point and 30 % more saturation; and two
// exposures with the CIE lightness times 2^0.5 and 2^0.8 that then get the
// same black point, gamma and saturation. src has srcRowStride samples a
// row, red first when bgrFlag is 0, else blue first. Progress goes to
// callback (kind 1) before the first image and after each of six steps.
// Returns srcRowStride; -1 when the callback asks to stop (images already
// written stay); -2 unless spp is 3 and bpsIn >= bpsOut with both 8 or 16
// (nothing written); -4 when a step's table cannot be allocated.
int createFakeExposures(int workers, int width, int height, int spp, int bgrFlag, int srcRowStride, int bpsIn,
                        int bpsOut, const void *src, void *dst, progressCb callback);

// ---- Noise reduction -------------------------------------------------------

// Number of floats of a noise record (nrParam): the noise strength, how it
// falls off towards white, per-level multipliers, how much of the source is
// kept in the final blend and the sharpening amounts.
constexpr int kNrParamCount = 21;

// Writes the 21 defaults (the profile of a noise strength of 46.4801).
// Returns 1.
int nr_def(float *nrParam);

// Bytes of work memory denoise2 needs for this image, tile size and thread
// count: for every thread, four float buffers (level pyramid, detail
// pyramid, smoothed copy, guide) of the largest tile. Tile sizes below 64
// are taken as 64 and thread counts are limited to 1..32, as in denoise2.
// -4 when the need does not fit an int.
int mem4denoise(int width, int height, int tileSize, int threads);

// Tiled noise reduction of one 8- or 16-bit source image: denoises source
// (width x height, 3 samples a pixel red first, rowLength samples a row, 8
// or 16 bits) into destination (same layout). nrParam is read and
// rewritten: on entry its strength (noise_field::strength) may hold a
// strength factor (0.5 to 1.5 scales the measured strength); on return the
// record holds the profile used. work is null or holds
// mem4denoise(width, height, tileSize, threads) bytes.
// threads (1..32) is the size of the OpenMP team; the result depends on the
// thread count (through the tile layout) and the tile size, never on
// scheduling. The destination also serves as scratch.
// Returns 1; -2 for other sample counts or depths or a bad size (nothing
// written, record unchanged); -4 when memory runs out.
int denoise2(int width, int height, int samplesPerPixel, int rowLength, int bitsPerSample, int tileSize, int threads,
             float *nrParam, void *work, void *source, void *destination);

// Noise reduction of the merged 32-bit image (planar RGBE rows: per row the
// red, green and blue mantissa planes, then the exponent plane; a value is
// mantissa * 2^(exponent - 136), exponent 0 meaning black) into result
// (both 4 x width x height bytes). strength is a percentage: 50..99 smooths
// chroma only, 101..150 both passes with a stronger, blended chroma pass
// and adaptive luminance thresholds, anything else (0 included) the default
// of both passes. The image is overwritten by the chroma result before the
// luminance pass runs. rowLength and samplesPerPixel are not read. Returns
// height; 0 for an image under 32 pixels a side (nothing written); -2 when
// bits is not 32; -3 when the log luminance or log channel sum has no
// spread; -4 when memory runs out.
int denoise1(int strength, int width, int height, int rowLength, int samplesPerPixel, int bits, uint8_t *image,
             uint8_t *result);

// ---- Pyramid reduce and expand kernels -------------------------------------
// Multiresolution pyramids of 8- and 16-bit interleaved images (1 or 3
// samples per pixel, rows packed). A pyramid lives in one buffer, level
// after level; the reduce addresses it by element offsets (samples, not
// bytes). Level k + 1 has the sides of level k halved and rounded up. The
// wrap switch makes the image close on itself horizontally (360-degree
// panoramas); rows never wrap.

// Writes the next coarser level (dstW x dstH = ceil(srcW/2) x ceil(srcH/2))
// of the level at buffer + srcOffset to buffer + dstOffset with the 1-2-1 x
// 1-2-1 kernel. Both source sides must be at least 2 and the levels must not
// overlap. Returns 1 when the source has at most 3 rows, else srcH / 2.
int bm_short_downsample(int srcW, int srcH, int dstW, int dstH, int spp, int wrap, int64_t srcOffset, int64_t dstOffset,
                        int16_t *buffer);

// fine (width x height) -= 2:1 expansion of coarse (coarseW x coarseH), in
// 16-bit two's-complement arithmetic. Returns height, or -1 (nothing
// written) when spp is neither 1 nor 3.
int bm_short_diff(int width, int height, int coarseW, int coarseH, int spp, int wrap, const int16_t *coarse,
                  int16_t *fine);

// out (width x height) = 2:1 expansion of coarse. Results as bm_short_diff.
int bm_short_upsample(int width, int height, int coarseW, int coarseH, int spp, int wrap, const int16_t *coarse,
                      int16_t *out);

// The 8-bit expansion written to out.
int bm_uchar_upsample(int width, int height, int coarseW, int coarseH, int spp, int wrap, const uint8_t *coarse,
                      uint8_t *out);

// Pieces of the steps above for callers that spread rows over workers or
// hold only some rows of a level; every piece gives the bytes of the whole
// step.
//
// Output rows [y0, y1) of bm_short_downsample / of its 8-bit form (which
// rounds to nearest: halves down in the interior, up in the renormalised
// border rows).
void bm_short_downsample_rows(int srcW, int srcH, int dstW, int spp, int wrap, int64_t srcOffset, int64_t dstOffset,
                              int16_t *buffer, int y0, int y1);
void bm_uchar_downsample_rows(int srcW, int srcH, int dstW, int spp, int wrap, int64_t srcOffset, int64_t dstOffset,
                              uint8_t *buffer, int y0, int y1);

// Output row y of bm_short_downsample from source rows 2y - 1 (up), 2y
// (centre) and 2y + 1 (down), wherever they are held; a row that does not
// exist (above row 0, below the last) is given as the centre row.
void bm_short_downsample_row(int srcW, int srcH, int dstW, int spp, int wrap, int y, const int16_t *up,
                             const int16_t *centre, const int16_t *down, int16_t *out);

// Fine row i (width pixels) of bm_short_upsample's expansion of coarse
// (spp 1 or 3).
void bm_short_upsample_row(int width, int coarseW, int coarseH, int spp, int wrap, const int16_t *coarse, int i,
                           int16_t *out);

// ---- Quarter turns (the one rotation of the program) ----
// bm_rotate and the result rotations of the image files subsystem (rot_ldr,
// rot_hdr) all turn images through bm_quarter_turn.

// Quarter turn of an interleaved image whose rows may be padded: height
// source rows of width pixels become width destination rows of height pixels.
// Angle 90 turns clockwise (destination row i holds source column i read from
// the bottom row upwards); 270 and -90 counter-clockwise (destination row
// width - 1 - i holds source column i read from the top down); any other
// angle fills destination row i with the first row's pixel i. Of each pixel
// of spp samples only the channelCount samples whose indices channels lists
// are written; the rest of the destination keeps what it held. bits 8 or 16
// (other depths write nothing); row lengths in samples. A planar RGBE image
// turns plane by plane as a one-sample 8-bit image with rows of 4 * width
// (destination 4 * height) bytes. Returns width (0 when width < 1); nothing
// is written when height or spp is below 1.
int bm_quarter_turn(int angle, int bits, int width, int height, int spp, int64_t srcRowSamples, int64_t dstRowSamples,
                    const int *channels, int channelCount, const void *src, void *dst);

// Quarter turn into a destination of width rows of height pixels (packed),
// through bm_quarter_turn. 90 clockwise, 270 or -90
// counter-clockwise; any other angle repeats the first row's pixel i along
// destination row i. type 8, 16 (channels 0, (spp - 1) / 2 and spp - 1) or 32
// (planar RGBE rows, each plane turned on its own). Returns width (0 when
// width < 1).
int bm_rotate(int angle, int width, int height, int spp, int type, const void *src, void *dst);
