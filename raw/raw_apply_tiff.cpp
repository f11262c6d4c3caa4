// Choice of the raw image among the parsed TIFF directories, the decoder
// that fits it, and the thumbnail.
#include <climits>
#include <cstring>
#include <strings.h>

#include "raw/raw_colour.h"
#include "raw/raw_ljpeg_header.h"
#include "raw/raw_parsers.h"
#include "raw/raw_readers.h"

namespace vzraw {

namespace {

bool begins_nocase(const char *s, const char *prefix) { return !strncasecmp(s, prefix, std::strlen(prefix)); }

// Tries the needle at each position of hay; an empty hay never matches, whatever the needle.
bool contains_nocase(const char *hay, const char *needle) {
    const size_t n = std::strlen(needle);
    for (const char *p = hay; *p; p++)
        if (!strncasecmp(p, needle, n)) return true;
    return false;
}

} // namespace

// Picks the directory with the most image data, derives a decoder from its compression and byte
// count, then picks a thumbnail from the others. The raw choice comes first because the later
// steps compare against it.
void apply_tiff() {
    RawState &s = state;
    // The count may exceed the table, so each loop below runs over this limited value.
    const unsigned nifds = s.tiff_nifds < unsigned(kTiffIfdCount) ? s.tiff_nifds : unsigned(kTiffIfdCount);

    // Holds the thumbnail's bit depth until the end, where the sample count is added above it. A
    // readable JPEG header replaces the assumed 16.
    s.thumb_misc = 16;
    if (s.thumb_offset) {
        fseek_raw(s.thumb_offset, SEEK_SET);
        ljpeg_header jh;
        if (ljpeg_start(&jh, 1)) {
            s.thumb_misc = static_cast<unsigned>(jh.bits);
            s.thumb_width = static_cast<uint16_t>(jh.wide);
            s.thumb_height = static_cast<uint16_t>(jh.high);
        }
    }

    // Going backwards, a directory without a shutter time takes that of the nearest later one: 0,
    // 1/60, 0 becomes 1/60, 1/60 and, for the last, whatever s.shutter held before.
    for (unsigned i = nifds; i--;) {
        if (s.tiff_ifd[i].shutter) s.shutter = s.tiff_ifd[i].shutter;
        s.tiff_ifd[i].shutter = s.shutter;
    }

    int raw = -1;
    unsigned ties = 0;
    int max_samp = 0;
    for (unsigned i = 0; i < nifds; i++) {
        const TiffIfd &d = s.tiff_ifd[i];
        if (max_samp < d.samples) max_samp = d.samples;
        if (max_samp > 3) max_samp = 3;
        // Sizes outside 16 bits never qualify; the products of those that
        // do stay far inside 64 bits.
        if (d.width < 0 || d.height < 0 || d.width >= 0x10000 || d.height >= 0x10000) continue;
        // Compares with the best choice so far, or with a size set before this function. Once a
        // depth is known, bits count instead of pixels: 3000 x 3000 at 14 bits (126 million) beats
        // 4000 x 3000 at 8 bits (96 million).
        int64_t os = int64_t(s.raw_width) * s.raw_height;
        int64_t ns = int64_t(d.width) * d.height;
        if (s.tiff_bps) {
            os *= s.tiff_bps;
            ns *= d.bps;
        }
        // Compression 6 with three samples is a JPEG picture, not sensor data.
        const bool qualifies = !(d.compression == 6 && d.samples == 3) && ns != 0;
        if (!qualifies) continue;
        bool take = false;
        // A larger image restarts the count of equals at 1, and shot_select then chooses among
        // images of the same size. With shot_select 1 and three equal images, the first is taken
        // as larger, the second replaces it at ties 1, and the third no longer matches.
        if (ns > os) {
            ties = 1;
            take = true;
        } else if (ns == os) {
            take = s.shot_select == ties;
            ties++;
        }
        if (!take) continue;
        s.raw_width = static_cast<uint16_t>(d.width);
        s.raw_height = static_cast<uint16_t>(d.height);
        s.tiff_bps = static_cast<unsigned>(d.bps);
        s.tiff_compress = static_cast<unsigned>(d.compression);
        s.data_offset = d.offset;
        s.tiff_flip = d.flip;
        s.tiff_samples = static_cast<unsigned>(d.samples);
        s.tile_width = static_cast<unsigned>(d.tile_width);
        s.tile_length = static_cast<unsigned>(d.tile_length);
        s.shutter = d.shutter;
        raw = static_cast<int>(i);
    }
    // Without tiles, the whole image acts as one tile larger than any picture.
    if (!s.tile_width) s.tile_width = INT_MAX;
    if (!s.tile_length) s.tile_length = INT_MAX;
    // Going backwards lets the first directory with a non-zero flip win, even over the one chosen
    // as raw.
    for (unsigned i = nifds; i--;)
        if (s.tiff_ifd[i].flip) s.tiff_flip = s.tiff_ifd[i].flip;

    // A decoder set earlier is kept. Otherwise bytes against pixels (b against wh) tell apart the
    // packings that share a compression code.
    if (raw >= 0 && s.load_raw == Decoder::none) {
        const TiffIfd &d = s.tiff_ifd[raw];
        const int64_t b = d.byte_count;
        const int64_t wh = int64_t(s.raw_width) * s.raw_height;
        bool by_depth = false;
        switch (s.tiff_compress) {
        case 32767:
            if (b == wh) {
                s.tiff_bps = 12;
                s.maximum = 4095;
                s.load_raw = Decoder::sony_arw2_load_raw;
                break;
            }
            if (b * 8 == wh * s.tiff_bps) {
                s.load_flags = 80;
                by_depth = true;
                break;
            }
            s.raw_height = static_cast<uint16_t>(s.raw_height + 8);
            s.load_raw = Decoder::sony_arw_load_raw;
            break;
        case 0:
        case 1:
            if (begins_nocase(s.make, "Sony") && b == wh * 2) {
                s.tiff_bps = 14;
                s.load_raw = Decoder::unpacked_load_raw;
                s.is_sony_uncompressed = 1;
                break;
            }
            if (!std::strncmp(s.make, "OLYMPUS", 7) && b * 2 == wh * 3) s.load_flags = 24;
            // 8 bytes for 5 pixels is 1.6 per pixel, more than the 1.5 that tightly packed 12-bit
            // samples take.
            if (b * 5 == wh * 8) {
                s.load_flags = 81;
                s.tiff_bps = 12;
            }
            by_depth = true;
            break;
        case 32769:
            s.load_flags++;
            by_depth = true;
            break;
        case 32770:
        case 32773:
            by_depth = true;
            break;
        case 6:
        case 7:
        case 99:
            s.load_raw = Decoder::lossless_jpeg_load_raw;
            break;
        case 262:
            s.load_raw = Decoder::kodak_262_load_raw;
            break;
        case 34713:
            // Rows of 16-byte groups with 10 pixels each, rounded up: a width of 4001 needs 401
            // groups, or 6416 bytes.
            if (b == (int64_t(s.raw_width) + 9) / 10 * 16 * s.raw_height) {
                s.load_raw = Decoder::packed_load_raw;
                s.load_flags = 1;
            } else if (b * 2 == wh * 3) {
                s.load_raw = Decoder::packed_load_raw;
                if (s.model[0] == 'N') s.load_flags = 80;
            } else if (b == wh * 3) {
                s.load_raw = Decoder::nikon_yuv_load_raw;
                gamma_curve(1 / 2.4, 12.92, 1, 4095);
                std::memset(s.cblack, 0, sizeof s.cblack);
                // Pixels from this decoder are not a filter mosaic, so the pattern is cleared.
                s.filters = 0;
            } else if (b == wh * 2) {
                s.load_raw = Decoder::unpacked_load_raw;
                s.load_flags = 4;
                // 0x4D4D is the TIFF mark for big-endian data.
                s.order = 0x4D4D;
            } else {
                s.load_raw = Decoder::nikon_load_raw;
            }
            break;
        case 65535:
            s.load_raw = Decoder::pentax_load_raw;
            break;
        case 65000:
            // TIFF photometric codes: 2 is RGB, 6 is YCbCr and 32803 a colour filter array, the
            // only one of the three that keeps its filter pattern.
            switch (d.photometric) {
            case 2:
                s.load_raw = Decoder::kodak_rgb_load_raw;
                s.filters = 0;
                break;
            case 6:
                s.load_raw = Decoder::kodak_ycbcr_load_raw;
                s.filters = 0;
                break;
            case 32803:
                s.load_raw = Decoder::kodak_65000_load_raw;
                break;
            default:
                break;
            }
            break;
        // Accepted as raw without choosing a decoder here, unlike unknown codes, which clear
        // is_raw.
        case 32867:
        case 34892:
            break;
        default:
            s.is_raw = 0;
            break;
        }
        if (by_depth) {
            switch (s.tiff_bps) {
            case 8:
                s.load_raw = Decoder::eight_bit_load_raw;
                break;
            case 12:
                if (d.photometric == 2) s.load_flags = 6;
                s.load_raw = Decoder::packed_load_raw;
                break;
            case 14:
                s.load_raw = Decoder::packed_load_raw;
                // Tightly packed 14-bit data take 7 bytes for 4 pixels, for example 1750 for 1000.
                // Any other size is treated as one sample per 16-bit word, hence the fall through.
                if (b * 4 == wh * 7) break;
                s.load_flags = 0;
                // fall through
            case 16:
                s.load_raw = Decoder::unpacked_load_raw;
                if (!std::strncmp(s.make, "OLYMPUS", 7) && b * 7 > wh) s.load_raw = Decoder::olympus_load_raw;
                break;
            default:
                break;
            }
            // Fewer bytes than the samples need at their depth means that the 6 x 6 pattern data
            // are compressed.
            if (s.filters == 9 && b * 8 < int64_t(s.tiff_bps) * wh) s.load_raw = Decoder::fuji_xtrans_load_raw;
        }
    }

    if (!s.dng_version) {
        // Stays 0 when no directory was chosen, which turns off the three-sample test below.
        const int64_t raw_bytes = raw >= 0 ? s.tiff_ifd[raw].byte_count : 0;
        if ((s.tiff_samples == 3 && raw_bytes && s.tiff_bps != 14 &&
             (s.tiff_compress < 32768 || s.tiff_compress > 32783)) ||
            (s.tiff_bps == 8 && std::strncmp(s.make, "Phase", 5) && !contains_nocase(s.make, "Kodak") &&
             !std::strstr(s.model2, "DEBUG RAW")))
            s.is_raw = 0;
    }

    int thm = -1;
    for (unsigned i = 0; i < nifds; i++) {
        const TiffIfd &d = s.tiff_ifd[i];
        if (int(i) == raw || d.samples != max_samp || d.compression == 34892) continue;
        // The score is pixels divided by the squared depth plus 1, which favours 8-bit pictures
        // and avoids a zero divisor: 1600 x 1200 scores 29538 at 8 bits but 7470 at 16.
        const int64_t mine = int64_t(d.width) * d.height / (int64_t(d.bps) * d.bps + 1);
        const int64_t cur =
            int64_t(s.thumb_width) * s.thumb_height / (int64_t(s.thumb_misc) * s.thumb_misc + 1);
        if (mine > cur) {
            s.thumb_width = static_cast<uint16_t>(d.width);
            s.thumb_height = static_cast<uint16_t>(d.height);
            s.thumb_offset = d.offset;
            s.thumb_length = static_cast<uint32_t>(d.byte_count);
            s.thumb_misc = static_cast<unsigned>(d.bps);
            thm = static_cast<int>(i);
        }
    }
    if (thm >= 0) {
        const TiffIfd &d = s.tiff_ifd[thm];
        // The sample count goes above the low five bits only now, since the loop needs the plain
        // depth for its scores. 8 bits and 3 samples give 8 | 96 = 104.
        s.thumb_misc |= static_cast<unsigned>(d.samples) << 5;
        if (d.compression == 1) s.thumb_load_raw = Decoder::kodak_thumb_load_raw;
        if (d.compression == 65000)
            s.thumb_load_raw = d.photometric == 6 ? Decoder::kodak_ycbcr_load_raw : Decoder::kodak_rgb_load_raw;
    }
    s.raw_spp = static_cast<int>(s.tiff_samples);
}

} // namespace vzraw
