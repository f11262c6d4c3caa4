// Decoders of lossless JPEG frames and DNG data: Canon frames cut into
// vertical slices, Canon small raws of luminance and subsampled chroma, DNG
// tiles coded as lossless JPEG or as 8 x 8 DCT blocks, and uncompressed DNG.
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "raw/bit_reader.h"
#include "raw/decoders.h"
#include "raw/develop_stages.h"
#include "raw/raw_readers.h"

namespace vzraw {

namespace {

// Stops a decoder whose geometry is out of its reach.
bool refuse() {
    derror();
    return true;
}

}  // namespace

// Each decoded sample passes through the curve and is stored at a running row and column. With
// slices set, that position is recomputed from the sample's index in the JPEG stream, so JPEG rows
// need not match sensor rows.
void lossless_jpeg_load_raw() {
    RawState &s = state;
    if (!s.raw_image || !s.raw_width || !s.raw_height) {
        refuse();
        return;
    }
    // cr2_slice holds the count of slices before the last one, their width, and the width of the
    // last. Both widths must be nonzero here because they serve as divisors below.
    const bool sliced = s.cr2_slice[0] != 0;
    if (sliced && (!s.cr2_slice[1] || !s.cr2_slice[2])) {
        refuse();
        return;
    }
    ljpeg_header jh;
    if (!ljpeg_start(&jh, 0)) return;
    const int jwide = jh.wide * jh.clrs;
    const int64_t slice_size = int64_t(s.cr2_slice[1]) * s.raw_height;
    int row = 0, col = 0;
    try {
        for (int jrow = 0; jrow < jh.high; jrow++) {
            const uint16_t *rp = ljpeg_row(jrow, &jh);
            // Rows are stored from both ends towards the middle: with a height of 100, JPEG rows
            // 0, 1, 2, 3 go to rows 0, 99, 1, 98.
            if (s.load_flags & 1) row = (jrow & 1) ? s.height - 1 - jrow / 2 : jrow / 2;
            for (int jcol = 0; jcol < jwide; jcol++) {
                const uint16_t val = s.curve[*rp++];
                if (sliced) {
                    // Finds the slice from the sample's index, then the place inside it. With
                    // cr2_slice {2, 100, 60} and raw_height 10 a slice holds 1000 samples, so
                    // index 2005 falls in slice 2, the last: 5 remain, giving row 0 and column 5 +
                    // 200 = 205. The index is 64-bit so that large frames do not overflow it.
                    int64_t jidx = int64_t(jrow) * jwide + jcol;
                    int64_t i = jidx / slice_size;
                    const bool last = i >= s.cr2_slice[0];
                    if (last) i = s.cr2_slice[0];
                    jidx -= i * slice_size;
                    const int swidth = s.cr2_slice[last ? 2 : 1];
                    row = int(jidx / swidth);
                    col = int(jidx % swidth + i * s.cr2_slice[1]);
                }
                // At this width the picture sits two columns to the left: a sample at column 0
                // lands in column 3982 of the row above. From row 0 that gives row -1, which the
                // unsigned comparison below rejects.
                if (s.raw_width == 3984 && (col -= 2) < 0) {
                    row--;
                    col += s.raw_width;
                }
                // Slices whose columns reach past the stored width lose
                // those columns.
                if (unsigned(row) < s.raw_height && unsigned(col) < s.raw_width)
                    s.raw_image[size_t(row) * s.raw_width + col] = val;
                if (++col >= s.raw_width) {
                    col = 0;
                    row++;
                }
            }
        }
    } catch (...) {
        // The header is ended on the thrown path too, then the exception goes on to the caller.
        ljpeg_end(&jh);
        throw;
    }
    ljpeg_end(&jh);
}

// Works in three passes over the image, read as signed 16-bit values: luminance goes to channel 0
// and chroma to channels 1 and 2, missing chroma is interpolated, then each pixel is converted to
// RGB in place.
void canon_sraw_load_raw() {
    RawState &s = state;
    if (!s.image || !s.width || !s.height || !s.raw_width) {
        refuse();
        return;
    }
    ljpeg_header jh;
    if (!ljpeg_start(&jh, 0)) return;
    // A coded group is clrs - 2 luminance samples followed by two chroma samples, so fewer than
    // four components cannot form one.
    if (jh.clrs < 4) {
        ljpeg_end(&jh);
        return;
    }
    const int w = s.width, h = s.height, clrs = jh.clrs;
    jh.wide >>= 1;
    const int jwide = jh.wide * clrs;
    // jwide is the divisor of the wrap of jcol below.
    if (jwide <= 0) {
        ljpeg_end(&jh);
        refuse();
        return;
    }
    int16_t(*img)[4] = reinterpret_cast<int16_t(*)[4]>(s.image);
    const uint16_t *rp = nullptr;
    int jrow = 0, jcol = 0;
    try {
        int ecol = 0;
        for (int slice = 0; slice <= s.cr2_slice[0]; slice++) {
            const int scol = ecol;
            // The slice width counts samples, while a group of clrs samples covers two columns:
            // 1000 samples with clrs 4 are 500 columns. Without slices, or when the end passes the
            // frame, the slice runs to the last even column.
            ecol += s.cr2_slice[1] * 2 / clrs;
            if (!s.cr2_slice[0] || ecol > s.raw_width - 1) ecol = s.raw_width & ~1;
            // One group covers one row with clrs 4 and two rows with clrs 6.
            for (int row = 0; row < h; row += (clrs >> 1) - 1) {
                for (int col = scol; col < ecol; col += 2, jcol += clrs) {
                    // jcol and jrow run on across rows and slices, so a JPEG row may end in the
                    // middle of an image row. The first pass has jcol 0, which sets rp before its
                    // first use.
                    if ((jcol %= jwide) == 0) rp = ljpeg_row(jrow++, &jh);
                    // Skipping here still advances jcol, so samples right of the image are
                    // consumed and later ones keep their place.
                    if (col >= w) continue;
                    // A last row pair or column pair may reach past the
                    // image; those samples are dropped.
                    for (int c = 0; c < clrs - 2; c++) {
                        const int r = row + (c >> 1), k = col + (c & 1);
                        if (r < h && k < w) img[size_t(r) * w + k][0] = int16_t(rp[jcol + c]);
                    }
                    // Chroma is stored around 16384; subtracting it gives signed values around
                    // zero.
                    img[size_t(row) * w + col][1] = int16_t(rp[jcol + clrs - 2] - 16384);
                    img[size_t(row) * w + col][2] = int16_t(rp[jcol + clrs - 1] - 16384);
                }
            }
        }
    } catch (...) {
        ljpeg_end(&jh);
        throw;
    }

    // Chroma of the pixels between the coded ones.
    for (int row = 0; row < h; row++) {
        int16_t(*ip)[4] = img + size_t(row) * w;
        // Rows without coded chroma take the rounded mean of the rows above and below, and the
        // last row copies the one above. This fills the even columns and must come before the
        // horizontal step, which averages them into the odd ones.
        if (row & (jh.sraw >> 1))
            for (int col = 0; col < w; col += 2)
                for (int c = 1; c < 3; c++) {
                    if (row == h - 1)
                        ip[col][c] = ip[col - w][c];
                    else
                        ip[col][c] = int16_t((ip[col - w][c] + ip[col + w][c] + 1) >> 1);
                }
        for (int col = 1; col < w; col += 2)
            for (int c = 1; c < 3; c++) {
                if (col == w - 1)
                    ip[col][c] = ip[col - 1][c];
                else
                    ip[col][c] = int16_t((ip[col - 1][c] + ip[col + 1][c] + 1) >> 1);
            }
    }

    int v[3] = {0, 0, 0};
    // Reads up to three numbers from the first digit on and packs them for comparison: 1.0.7 gives
    // 1000007, just above the limit below. Without a digit the three stay zero.
    const char *cp = s.model2;
    while (*cp && !std::isdigit(static_cast<unsigned char>(*cp))) cp++;
    std::sscanf(cp, "%d.%d.%d", v, v + 1, v + 2);
    const long long ver = (v[0] * 1000LL + v[1]) * 1000 + v[2];
    // The chroma offset depends on the camera id and that number: for sraw 1 it is 8, or 2 in the
    // second case.
    int hue = (jh.sraw + 1) << 2;
    if (s.unique_id >= 0x80000281u || (s.unique_id == 0x80000218u && ver > 1000006)) hue = jh.sraw << 1;
    const bool new_matrix = s.unique_id == 0x80000218u || s.unique_id == 0x80000250u || s.unique_id == 0x80000261u ||
                            s.unique_id == 0x80000281u || s.unique_id == 0x80000287u;
    const size_t n = size_t(w) * h;
    for (size_t p = 0; p < n; p++) {
        int16_t *rq = img[p];
        int pix[3];
        if (new_matrix) {
            // The matrix has 14 fraction bits, applied after chroma is scaled by four and offset:
            // a scaled channel 2 of 100 with channel 1 at zero adds 2292900 >> 14 = 139 to red.
            rq[1] = int16_t((rq[1] << 2) + hue);
            rq[2] = int16_t((rq[2] << 2) + hue);
            pix[0] = rq[0] + ((50 * rq[1] + 22929 * rq[2]) >> 14);
            pix[1] = rq[0] + ((-5640 * rq[1] - 11751 * rq[2]) >> 14);
            pix[2] = rq[0] + ((29040 * rq[1] - 101 * rq[2]) >> 14);
        } else {
            if (s.unique_id < 0x80000218u) rq[0] = int16_t(rq[0] - 512);
            pix[0] = rq[0] + rq[2];
            pix[2] = rq[0] + rq[1];
            pix[1] = rq[0] + ((-778 * rq[1] - (rq[2] * 2048)) >> 12);
        }
        // This overwrites the memory rq points to, so pix must be complete first. A multiplier of
        // 1024 leaves a value unchanged.
        for (int c = 0; c < 3; c++) s.image[p][c] = clip16((pix[c] * s.sraw_mul[c]) >> 10);
    }
    ljpeg_end(&jh);
    s.maximum = 0x3FFF;
}

// Stores one pixel and moves *rp on by tiff_samples, even when the pixel lies outside the frame,
// so callers can pass padding columns and stay aligned.
void adobe_copy_pixel(unsigned row, unsigned col, uint16_t **rp) {
    RawState &s = state;
    const bool second = s.tiff_samples == 2 && s.shot_select;
    if (second) (*rp)++;
    if (s.raw_image) {
        if (row < s.raw_height && col < s.raw_width) s.raw_image[size_t(row) * s.raw_width + col] = s.curve[**rp];
    } else if (s.image && row < s.height && col < s.width) {
        // The image has four channels: further samples are dropped.
        for (unsigned c = 0; c < s.tiff_samples && c < 4; c++)
            s.image[size_t(row) * s.width + col][c] = s.curve[(*rp)[c]];
    }
    *rp += s.tiff_samples;
    if (second) (*rp)--;
}

void packed_dng_load_raw() {
    RawState &s = state;
    if ((!s.raw_image && !s.image) || !s.tiff_samples || s.tiff_samples > 16 || !s.tiff_bps || s.tiff_bps > 16) {
        refuse();
        return;
    }
    const size_t count = size_t(s.raw_width) * s.tiff_samples;
    // A row, counted as 16-bit values, may not exceed the file's size; this bounds the allocation
    // below.
    if (count * 2 > uint64_t(fsize_raw()) + 2) {
        refuse();
        return;
    }
    // The spare element is read when two-sample pixels go to the image with shot_select set:
    // copying then starts one sample late, and the last pixel reaches pixel[count].
    uint16_t *pixel = static_cast<uint16_t *>(std::calloc(count + 1, sizeof *pixel));
    merror(pixel, "packed_dng_load_raw()");
    for (unsigned row = 0; row < s.raw_height; row++) {
        if (s.tiff_bps == 16) {
            read_shorts(pixel, unsigned(count));
        } else {
            getbits(-1);
            for (size_t col = 0; col < count; col++) pixel[col] = uint16_t(getbits(int(s.tiff_bps)));
        }
        uint16_t *rp = pixel;
        for (unsigned col = 0; col < s.raw_width; col++) adobe_copy_pixel(row, col, &rp);
    }
    std::free(pixel);
}

// Walks the tiles from left to right and top to bottom. The file position on entry is in a table
// of 4-byte tile offsets, to which the loop returns after each tile.
void lossless_dng_load_raw() {
    RawState &s = state;
    // Refusing zero here also keeps tiff_samples from being a zero divisor below.
    const unsigned per_pixel = s.is_raw < s.tiff_samples ? s.is_raw : s.tiff_samples;
    if ((!s.raw_image && !s.image) || !per_pixel || !s.tile_width || !s.tile_length) {
        refuse();
        return;
    }
    unsigned trow = 0, tcol = 0;
    while (trow < s.raw_height) {
        const int64_t save = ftell_raw();
        // A tile_length of INT_MAX means no offset table: the JPEG is read from the current
        // position.
        if (s.tile_length < INT_MAX) fseek_raw(get4(), SEEK_SET);
        ljpeg_header jh;
        if (!ljpeg_start(&jh, 0)) break;
        try {
            if (jh.algo == 0xC1) {
                // A DCT block holds 64 single samples.
                if (s.tiff_samples == 1) {
                    jh.vpred[0] = 16384;
                    getbits(-1);
                    for (int jrow = 0; jrow + 7 < jh.high; jrow += 8)
                        for (int jcol = 0; jcol + 7 < jh.wide; jcol += 8) {
                            ljpeg_idct(&jh);
                            uint16_t *rp = jh.idct;
                            // A block fills eight alternate rows. Blocks in the first tile_width
                            // columns of the JPEG go to even rows of the tile, later ones to odd
                            // rows: with tile_width 256, jrow 8 and jcol 264 give tile row 17,
                            // column 8.
                            const unsigned row = trow + unsigned(jcol) / s.tile_width + unsigned(jrow) * 2;
                            const unsigned col = tcol + unsigned(jcol) % s.tile_width;
                            for (unsigned i = 0; i < 16; i += 2)
                                for (unsigned j = 0; j < 8; j++) adobe_copy_pixel(row + i, col + j, &rp);
                        }
                } else {
                    derror();
                }
            } else if (jh.algo == 0xC3) {
                // Converts the JPEG width to pixels: with filters set, 128 columns of two
                // components and one sample per pixel make 256 pixels.
                unsigned jwide = unsigned(jh.wide);
                if (s.filters) jwide *= unsigned(jh.clrs);
                jwide /= per_pixel;
                // Never more pixels than the decoded row holds.
                const unsigned fits = unsigned(jh.wide * jh.clrs) / s.tiff_samples;
                if (jwide > fits) jwide = fits;
                unsigned row = 0, col = 0;
                for (int jrow = 0; jrow < jh.high; jrow++) {
                    uint16_t *rp = ljpeg_row(jrow, &jh);
                    for (unsigned jcol = 0; jcol < jwide; jcol++) {
                        adobe_copy_pixel(trow + row, tcol + col, &rp);
                        // The position wraps at the tile's width, not at the end of a JPEG row, so
                        // the two may differ in length.
                        if (++col >= s.tile_width || col >= s.raw_width) {
                            col = 0;
                            row++;
                        }
                    }
                }
            }
        } catch (...) {
            ljpeg_end(&jh);
            throw;
        }
        fseek_raw(save + 4, SEEK_SET);
        if ((tcol += s.tile_width) >= s.raw_width) {
            tcol = 0;
            trow += s.tile_length;
        }
        ljpeg_end(&jh);
    }
}

}  // namespace vzraw
