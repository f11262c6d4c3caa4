// Raw files for the pixel decoder tests, made at test time: DNG files whose
// CFA data are lossless JPEG tiles or strips, or packed samples of any
// width, and Canon-like TIFF files with a sliced lossless JPEG frame. Also
// LibRaw as the oracle: a class that reaches LibRaw's protected development
// stages, and the state copies between LibRaw and the raw module.
#pragma once
#include <libraw/libraw.h>

#include <cstdint>
#include <string>
#include <vector>

namespace rawfix {

struct CfaDngLayout {
    int width = 64, height = 48;
    std::vector<uint16_t> pixels;  // width * height samples
    int bits = 12;                 // sample precision
    // 7: lossless JPEG tiles (tileWidth x tileLength) or, with tileWidth 0,
    // one strip; 1: uncompressed samples packed most significant bit first.
    int compression = 7;
    int tileWidth = 32, tileLength = 32;
    int psv = 1;
    bool twoColumnFrame = true;  // frames of width / 2 columns of 2 samples
    bool bigEndian = false;
};
bool writeCfaDng(const std::string &path, const CfaDngLayout &table);

struct Cr2LikeLayout {
    int rawWidth = 96, rawHeight = 40;
    std::vector<uint16_t> pixels;                     // rawWidth * rawHeight samples
    int slices = 2, sliceWidth = 32, lastWidth = 32;  // slices full slices, then the last one
    int precision = 12;
};
bool writeCr2Like(const std::string &path, const Cr2LikeLayout &table);

// Deterministic sensor-like samples below 2^bits: smooth gradients with
// noise and a few sharp edges.
std::vector<uint16_t> sensorSamples(int width, int height, int bits, unsigned seed);

// LibRaw with its protected stages and state in reach.
class LibRawStages : public LibRaw {
public:
    using LibRaw::ahd_interpolate;
    using LibRaw::blend_highlights;
    using LibRaw::border_interpolate;
    using LibRaw::convert_to_rgb;
    using LibRaw::fuji_rotate;
    using LibRaw::lin_interpolate;
    using LibRaw::median_filter;
    using LibRaw::ppg_interpolate;
    using LibRaw::pre_interpolate;
    using LibRaw::recover_highlights;
    using LibRaw::scale_colors;
    using LibRaw::stretch;
    using LibRaw::vng_interpolate;
    using LibRaw::xtrans_interpolate;
    libraw_internal_data_t &internal() { return libraw_internal_data; }
    // A zero-filled image of LibRaw's own allocator, for synthetic data.
    void allocImage(int width, int height);
    // The histogram LibRaw's colour conversion fills, from its allocator.
    void allocHistogram();
};

// Opens a raw file and brings LibRaw to the start of its development: the
// raw samples in the four-channel image with the black level taken off and
// the white level adjusted. With crop sizes, keeps only a centred area of
// that size (even offsets, so the filter pattern stays). False when LibRaw
// cannot open or unpack the file.
bool prepareDevelopment(LibRawStages &lr, const std::string &path, int cropWidth = 0, int cropHeight = 0);

// prepareDevelopment, then LibRaw's scale_colors and pre_interpolate: the
// image as the demosaicing stages expect it.
bool prepareDemosaic(LibRawStages &lr, const std::string &path, int cropWidth = 0, int cropHeight = 0);

// Copies LibRaw's developed image and the state its stages read (sizes,
// pattern, levels, multipliers, matrices, switches) into the raw module's
// state, which then owns a copy of the image.
void copyLibRawToState(LibRawStages &lr);

// Peak signal-to-noise ratio in dB of the first `channels` samples of two
// images of 4-sample pixels; 999 when they are equal.
double psnr4(const uint16_t (*a)[4], const uint16_t (*b)[4], size_t pixels, int channels);

}  // namespace rawfix
