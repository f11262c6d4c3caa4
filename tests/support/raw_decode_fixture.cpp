/*
 * Builds small raw files byte by byte, then drives LibRaw over files and hands its state to the
 * raw module for comparison. The two writers check the layout, encode the samples and lay them
 * down first, add the value blocks, append the directories, and last patch the header with the
 * first directory's offset. The later helpers run in the order prepareDevelopment or
 * prepareDemosaic, then copyLibRawToState, with psnr4 to measure two images. That copy lands in
 * the global vzraw::state, so a second call replaces the image of the first.
 */
#include "raw_decode_fixture.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>

#include "ljpeg_encoder.h"
#include "raw/raw_state.h"
#include "raw_fixture.h"

namespace rawfix {

namespace {

// TIFF value types.
constexpr uint16_t kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kRational = 5, kSRational = 10;

// Appends the string with its closing zero and returns its offset. A directory entry that points
// here must count the zero too: "Zudicam" has 7 letters, so its entry says 8. The pad byte keeps
// the offset even, as TIFF asks of values outside the directory.
uint32_t placeText(Bytes &b, const std::string &s) {
    if (b.size() & 1) b.u8(0);
    const uint32_t at = uint32_t(b.size());
    b.text(s).u8(0);
    return at;
}

// For lists of two or more values. A single LONG fits in the entry itself, so callers must then
// store the value in place of an offset.
uint32_t placeLongs(Bytes &b, const std::vector<uint32_t> &v) {
    if (b.size() & 1) b.u8(0);
    const uint32_t at = uint32_t(b.size());
    for (uint32_t x : v) b.u32(x);
    return at;
}

uint32_t placeShorts(Bytes &b, const std::vector<unsigned> &v) {
    if (b.size() & 1) b.u8(0);
    const uint32_t at = uint32_t(b.size());
    for (unsigned x : v) b.u16(x);
    return at;
}

// Adds no pad byte, so a caller that needs an even offset has to pad before it reads b.size().
uint32_t placeBytes(Bytes &b, const std::vector<uint8_t> &v) {
    const uint32_t at = uint32_t(b.size());
    for (uint8_t x : v) b.u8(x);
    return at;
}

// Samples of a sub-rectangle, repeating the last row and column where the
// rectangle passes the image (DNG tiles are always whole).
std::vector<uint16_t> tileSamples(const CfaDngLayout &s, int top, int left, int w, int h) {
    std::vector<uint16_t> v(size_t(w) * h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            // With a 64 x 48 image and 32 x 32 tiles, the second tile row starts at 32. Its rows 0
            // to 15 are image rows 32 to 47, and rows 16 to 31 repeat row 47.
            const int r = std::min(top + y, s.height - 1), c = std::min(left + x, s.width - 1);
            v[size_t(y) * w + x] = s.pixels[size_t(r) * s.width + c];
        }
    return v;
}

std::vector<uint8_t> encodeTile(const CfaDngLayout &s, const std::vector<uint16_t> &px, int w, int h) {
    LjpegFrame j;
    j.precision = s.bits;
    j.psv = s.psv;
    // Two components side by side hold the same samples in the same order as one component of
    // double width, so px needs no rearranging. An odd width cannot be split in pairs and falls
    // back to one component.
    if (s.twoColumnFrame && w % 2 == 0) {
        j.width = w / 2;
        j.components = 2;
    } else {
        j.width = w;
        j.components = 1;
    }
    j.height = h;
    return encodeLjpeg(j, px);
}

std::vector<uint8_t> packBits(const std::vector<uint16_t> &px, int width, int height, int bits) {
    std::vector<uint8_t> out;
    for (int y = 0; y < height; y++) {
        // A new writer for each row makes the row start on a byte boundary, as TIFF requires of
        // uncompressed data. At 12 bits, 64 samples take 96 bytes.
        BitWriter bw(false);
        for (int x = 0; x < width; x++) bw.put(px[size_t(y) * width + x], bits);
        bw.flush(false);
        out.insert(out.end(), bw.bytes().begin(), bw.bytes().end());
    }
    return out;
}

}  // namespace

std::vector<uint16_t> sensorSamples(int width, int height, int bits, unsigned seed) {
    // The engine's sequence is fixed by the C++ standard, but that of normal_distribution is not.
    // Equal seeds therefore give equal samples with the same standard library, not necessarily
    // across libraries, so tests should not rely on stored values.
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 0.01);
    const double top = double((1u << bits) - 1);
    std::vector<uint16_t> v(size_t(width) * height);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            // A diagonal ramp from 0.25 at the top left corner to just under 0.75 at the bottom
            // right.
            double f = 0.25 + 0.5 * (x + 2.0 * y) / (width + 2.0 * height);
            f += 0.15 * std::sin(x * 0.37) * std::cos(y * 0.23);
            if ((x / 7 + y / 5) % 5 == 0) f *= 0.3;  // sharp edges
            if (x % 11 == 3) f = 0.02;               // a dark column
            // The second term lifts the samples whose row and column parity differ, which are the
            // two green places of the 0, 1, 1, 2 pattern written by writeCfaDng. It also applies
            // to the dark column, which thus is not constant.
            f += noise(rng) + ((x & 1) ^ (y & 1)) * 0.05;
            // Clamping comes before scaling because noise can push the dark column below 0, and a
            // negative number would wrap to a large one in uint16_t. For 12 bits the result lies
            // in 0 to 4095.
            v[size_t(y) * width + x] = uint16_t(std::lround(std::min(1.0, std::max(0.0, f)) * top));
        }
    return v;
}

// Writes one directory that describes the image either as tiles or as a single strip. Returns
// false when the sample count does not match the dimensions, before anything is written, or when
// saving fails.
bool writeCfaDng(const std::string &path, const CfaDngLayout &s) {
    if (s.pixels.size() != size_t(s.width) * s.height) return false;
    Bytes b(!s.bigEndian);
    if (s.bigEndian)
        b.text("MM").u16(42).u32(8);
    else
        b.text("II").u16(42).u32(8);
    // Image data first, then the directory and its value blocks.
    std::vector<uint32_t> offsets, counts;
    // The tile sizes count only for compression 7; packed samples go into one strip whatever
    // tileWidth says.
    const bool tiled = s.compression == 7 && s.tileWidth > 0;
    if (s.compression == 7) {
        if (tiled) {
            // Tiles go row by row from left to right, the order in which TIFF indexes them.
            // tileLength must be above zero, since the loop advances by it.
            for (int top = 0; top < s.height; top += s.tileLength)
                for (int left = 0; left < s.width; left += s.tileWidth) {
                    const std::vector<uint8_t> t = encodeTile(s, tileSamples(s, top, left, s.tileWidth, s.tileLength),
                                                              s.tileWidth, s.tileLength);
                    // The pad byte comes before the offset is taken and is not part of the tile's
                    // byte count.
                    if (b.size() & 1) b.u8(0);
                    offsets.push_back(uint32_t(b.size()));
                    counts.push_back(uint32_t(t.size()));
                    placeBytes(b, t);
                }
        } else {
            const std::vector<uint8_t> t = encodeTile(s, s.pixels, s.width, s.height);
            offsets.push_back(uint32_t(b.size()));
            counts.push_back(uint32_t(t.size()));
            placeBytes(b, t);
        }
    } else {
        const std::vector<uint8_t> t = packBits(s.pixels, s.width, s.height, s.bits);
        offsets.push_back(uint32_t(b.size()));
        counts.push_back(uint32_t(t.size()));
        placeBytes(b, t);
    }
    const uint32_t make = placeText(b, "Zudicam");
    const uint32_t model = placeText(b, "Zudicam L1");
    const uint32_t unique = placeText(b, "Zudicam L1");
    // TIFF keeps a single LONG inside the entry and a longer list elsewhere. So offs is the data
    // offset itself for one tile or strip, and the offset of a list of offsets for more; cnts
    // works the same way.
    const uint32_t offs = offsets.size() > 1 ? placeLongs(b, offsets) : offsets[0];
    const uint32_t cnts = counts.size() > 1 ? placeLongs(b, counts) : counts[0];
    if (b.size() & 1) b.u8(0);
    const uint32_t cm = uint32_t(b.size());
    static const int kMatrix[9] = {6347, -479, -972, -8297, 15954, 2480, -1968, 2131, 7649};
    // Signed rationals over 10000, so 6347 stands for 0.6347. The cast keeps the two's complement
    // bits of negative numerators, which a reader of SRATIONAL turns back into the sign.
    for (int v : kMatrix) b.u32(uint32_t(v)).u32(10000);
    const uint32_t neutral = uint32_t(b.size());
    // Three numerator and denominator pairs: 1/2, 1/1 and 4/5.
    b.u32(1).u32(2).u32(1).u32(1).u32(4).u32(5);

    // TIFF wants entries in ascending tag order and appendIfd writes them as given, so a new tag
    // must go in at its sorted place, here or among the pushes below.
    std::vector<IfdEntry> e = {{254, kLong, 1, 0},
                               {256, kLong, 1, uint32_t(s.width)},
                               {257, kLong, 1, uint32_t(s.height)},
                               {258, kShort, 1, uint32_t(s.bits)},
                               {259, kShort, 1, uint32_t(s.compression)},
                               {262, kShort, 1, 32803},
                               {271, kAscii, 8, make},
                               {272, kAscii, 11, model}};
    if (!tiled) {
        e.push_back({273, kLong, 1, offs});
        e.push_back({277, kShort, 1, 1});
        e.push_back({278, kLong, 1, uint32_t(s.height)});
        e.push_back({279, kLong, 1, cnts});
    } else {
        e.push_back({277, kShort, 1, 1});
        e.push_back({322, kLong, 1, uint32_t(s.tileWidth)});
        e.push_back({323, kLong, 1, uint32_t(s.tileLength)});
        e.push_back({324, kLong, uint32_t(offsets.size()), offs});
        e.push_back({325, kLong, uint32_t(counts.size()), cnts});
    }
    e.push_back({33421, kShort, 2, 0x00020002u});  // 2 x 2, in either byte order
    // appendIfd writes BYTE values from the low byte up in both byte orders, so this becomes 0, 1,
    // 1, 2, and the next entry becomes 1, 4, 0, 0.
    e.push_back({33422, kByte, 4, 0x02010100u});
    e.push_back({50706, kByte, 4, 0x00000401u});
    e.push_back({50708, kAscii, 11, unique});
    e.push_back({50717, kLong, 1, (1u << s.bits) - 1});
    e.push_back({50721, kSRational, 9, cm});
    e.push_back({50728, kRational, 3, neutral});
    e.push_back({50778, kShort, 1, 21});
    const uint32_t ifd = appendIfd(b, e);
    // Bytes 4 to 7 of the header held a provisional 8. The directory's place is known only now,
    // after the data and value blocks.
    b.put32(4, ifd);
    return b.save(path);
}

// Writes a chain of four directories behind a 16-byte header. The width must be even, because each
// frame column carries two samples, and the slice widths must add up to it exactly: 2 * 32 + 32 =
// 96 for the defaults.
bool writeCr2Like(const std::string &path, const Cr2LikeLayout &s) {
    const size_t n = size_t(s.rawWidth) * s.rawHeight;
    if (s.pixels.size() != n || s.rawWidth % 2) return false;
    if (s.slices * s.sliceWidth + s.lastWidth != s.rawWidth) return false;
    // The frame holds the slices one after the other, row by row within a
    // slice, in frame rows of rawWidth samples (two per column).
    std::vector<uint16_t> stream;
    stream.reserve(n);
    // The loop runs once more than slices, for the last slice. With the defaults, slice 0 gives 40
    // rows of 32 samples, so the first frame row of 96 samples holds image rows 0, 1 and 2 of that
    // slice.
    for (int i = 0; i <= s.slices; i++) {
        const int sw = i < s.slices ? s.sliceWidth : s.lastWidth;
        const int c0 = i * s.sliceWidth;
        for (int r = 0; r < s.rawHeight; r++)
            for (int c = 0; c < sw; c++) stream.push_back(s.pixels[size_t(r) * s.rawWidth + c0 + c]);
    }
    LjpegFrame j;
    j.width = s.rawWidth / 2;
    j.components = 2;
    j.height = s.rawHeight;
    j.precision = s.precision;
    j.tablePerComponent = true;
    const std::vector<uint8_t> frame = encodeLjpeg(j, stream);

    Bytes b(true);
    // These fields add up to 16 bytes, so the frame lands at offset 16. The 16 written as
    // directory offset is replaced at the end.
    b.text("II").u16(42).u32(16).text("CR").u8(2).u8(0).u32(0);
    const uint32_t data = uint32_t(b.size());
    placeBytes(b, frame);
    const uint32_t make = placeText(b, "Canon");
    const uint32_t model = placeText(b, "Canon EOS Zudi");
    const uint32_t slices = placeShorts(b, {unsigned(s.slices), unsigned(s.sliceWidth), unsigned(s.lastWidth)});
    // The first directory names the camera and points to the raw frame of
    // the fourth, as cameras of this family write it.
    const uint32_t ifd3 = appendIfd(b, {{259, kShort, 1, 6},
                                        {273, kLong, 1, data},
                                        {279, kLong, 1, uint32_t(frame.size())},
                                        {50752, kShort, 3, slices}});
    const uint32_t ifd2 = appendIfd(b, {{256, kLong, 1, 8}, {257, kLong, 1, 8}, {259, kShort, 1, 1}}, ifd3);
    const uint32_t ifd1 = appendIfd(b, {{256, kLong, 1, 8}, {257, kLong, 1, 8}, {259, kShort, 1, 1}}, ifd2);
    const uint32_t ifd0 = appendIfd(b,
                                    {{256, kLong, 1, 8},
                                     {257, kLong, 1, 8},
                                     {259, kShort, 1, 6},
                                     {271, kAscii, 6, make},
                                     {272, kAscii, 15, model},
                                     {274, kShort, 1, 1}},
                                    ifd1);
    b.put32(4, ifd0);
    return b.save(path);
}

// The unqualified calloc and free resolve to LibRaw's own members, so LibRaw tracks the block and
// can release it. The old pixels are gone after the call, and the raw sizes and margins stay as
// they were. Both dimensions must fit in a ushort.
void LibRawStages::allocImage(int width, int height) {
    if (imgdata.image) free(imgdata.image);
    imgdata.image = static_cast<ushort(*)[4]>(calloc(size_t(width) * height, sizeof *imgdata.image));
    imgdata.sizes.width = imgdata.sizes.iwidth = ushort(width);
    imgdata.sizes.height = imgdata.sizes.iheight = ushort(height);
}

bool prepareDevelopment(LibRawStages &lr, const std::string &path, int cropWidth, int cropHeight) {
    if (lr.open_file(path.c_str()) != 0 || lr.unpack() != 0) return false;
    if (lr.raw2image_ex(1) != 0) return false;
    lr.adjust_maximum();
    libraw_image_sizes_t &sz = lr.imgdata.sizes;
    // A crop that is not positive or does not fit is ignored: the full image stays and the result
    // is still true. Callers should read the size from lr.imgdata.sizes.
    if (cropWidth > 0 && cropHeight > 0 && cropWidth <= sz.width && cropHeight <= sz.height) {
        // Clearing the low bit rounds down to even: a width of 102 cropped to 64 gives 19, then
        // 18.
        const int top = ((sz.height - cropHeight) / 2) & ~1, left = ((sz.width - cropWidth) / 2) & ~1;
        const int w = sz.width;
        // The area is copied out first because allocImage frees the source and, through sz,
        // changes the width that serves as row stride.
        std::vector<ushort> keep(size_t(cropWidth) * cropHeight * 4);
        for (int r = 0; r < cropHeight; r++)
            std::memcpy(&keep[size_t(r) * cropWidth * 4], lr.imgdata.image[size_t(r + top) * w + left],
                        size_t(cropWidth) * 8);
        lr.allocImage(cropWidth, cropHeight);
        std::memcpy(lr.imgdata.image, keep.data(), keep.size() * 2);
    }
    return true;
}

// scale_colors must come before pre_interpolate, which prepares the scaled samples for
// demosaicing. On failure neither stage runs.
bool prepareDemosaic(LibRawStages &lr, const std::string &path, int cropWidth, int cropHeight) {
    if (!prepareDevelopment(lr, path, cropWidth, cropHeight)) return false;
    lr.scale_colors();
    lr.pre_interpolate();
    return true;
}

// Keeps a histogram that is already there. A new one has four rows of LIBRAW_HISTOGRAM_SIZE
// counters with undefined contents, so it must be filled before it is read.
void LibRawStages::allocHistogram() {
    if (!libraw_internal_data.output_data.histogram)
        libraw_internal_data.output_data.histogram = static_cast<int(*)[LIBRAW_HISTOGRAM_SIZE]>(
                malloc(sizeof(*libraw_internal_data.output_data.histogram) * 4));
}

void copyLibRawToState(LibRawStages &lr) {
    vzraw::RawState &s = vzraw::state;
    const libraw_data_t &d = lr.imgdata;
    const libraw_internal_output_params_t &io = lr.internal().internal_output_params;
    // The old image must be null or come from malloc, which the allocation at the end of this
    // function guarantees for the next call.
    std::free(s.image);
    s.image = nullptr;
    s.raw_width = d.sizes.raw_width;
    s.raw_height = d.sizes.raw_height;
    s.width = d.sizes.width;
    s.height = d.sizes.height;
    s.iwidth = d.sizes.iwidth;
    s.iheight = d.sizes.iheight;
    s.top_margin = d.sizes.top_margin;
    s.left_margin = d.sizes.left_margin;
    s.pixel_aspect = d.sizes.pixel_aspect;
    s.flip = unsigned(d.sizes.flip);
    s.shrink = io.shrink;
    s.fuji_width = io.fuji_width;
    s.mix_green = int(io.mix_green);
    s.raw_color = int(io.raw_color);
    s.zero_is_bad = int(io.zero_is_bad);
    s.filters = d.idata.filters;
    s.colors = d.idata.colors;
    std::memcpy(s.xtrans, d.idata.xtrans, sizeof s.xtrans);
    std::memcpy(s.cdesc, d.idata.cdesc, sizeof s.cdesc);
    s.black = d.color.black;
    s.maximum = d.color.maximum;
    // Copied one by one because the element types differ in size; values are narrowed to 16 bits.
    for (int i = 0; i < 4102; i++) s.cblack[i] = uint16_t(d.color.cblack[i]);
    std::memcpy(s.white, d.color.white, sizeof s.white);
    std::memcpy(s.pre_mul, d.color.pre_mul, sizeof s.pre_mul);
    std::memcpy(s.cam_mul, d.color.cam_mul, sizeof s.cam_mul);
    std::memcpy(s.rgb_cam, d.color.rgb_cam, sizeof s.rgb_cam);
    s.half_size = d.params.half_size;
    s.four_color_rgb = d.params.four_color_rgb;
    s.highlight = d.params.highlight;
    s.med_passes = d.params.med_passes;
    s.use_auto_wb = d.params.use_auto_wb;
    s.use_camera_wb = d.params.use_camera_wb;
    std::memcpy(s.greybox, d.params.greybox, sizeof s.greybox);
    s.output_color = d.params.output_color;
    s.document_mode = 0;
    s.verbose = 0;
    // The image is sized by iwidth and iheight, which are smaller than width and height when
    // LibRaw shrinks the image.
    const size_t pixels = size_t(d.sizes.iheight) * d.sizes.iwidth;
    s.image = static_cast<uint16_t(*)[4]>(std::malloc(pixels * sizeof *s.image));
    if (s.image && d.image) std::memcpy(s.image, d.image, pixels * sizeof *s.image);
}

double psnr4(const uint16_t (*a)[4], const uint16_t (*b)[4], size_t pixels, int channels) {
    double se = 0;
    for (size_t p = 0; p < pixels; p++)
        for (int c = 0; c < channels; c++) {
            const double d = double(a[p][c]) - double(b[p][c]);
            se += d * d;
        }
    // Avoids dividing by zero, and also covers an empty image or zero channels.
    if (se == 0) return 999;
    const double mse = se / (double(pixels) * channels);
    // The peak is 65535 whatever the real white level. If every sample is off by 1, the mean
    // square error is 1 and the result about 96.3 dB.
    return 10 * std::log10(65535.0 * 65535.0 / mse);
}

}  // namespace rawfix
