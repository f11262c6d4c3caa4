/*
 * Develops an unpacked raw image into 16-bit RGB with LibRaw's steps and reports its data through
 * arrays of ints. bm_raw_process sets the order of the steps and works in place on imgdata;
 * scaling and colour conversion are split over rows when there are at least two workers and
 * otherwise left to LibRaw. The conversion also leaves a histogram, from which auto_gamma_curve
 * picks its white point, so the curve has to be asked for after processing. bm_raw_info only reads
 * imgdata and fills the caller's record.
 */
#include "raw/raw_develop.h"
#include "base/record_fields.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "base/threading.h"

namespace vzraw {

namespace {

// Exposure values times 100000 as ints; values that are not numbers or do
// not fit are reported as unknown (0).
int scaled_or_zero(double v) {
    // A shutter time of 0.25 s becomes 25000. The fraction is cut off, and the range is checked
    // first because converting a double that does not fit an int is undefined.
    v *= 100000.0;
    if (!std::isfinite(v) || v <= -2147483648.0 || v >= 2147483648.0) return 0;
    return static_cast<int>(v);
}

// Stores text as bytes across int slots. The whole field is cleared first, so a short text leaves
// no old bytes behind and a long one, cut to bytes - 1, still ends in a zero. `bytes` must be at
// least 1.
void put_text(int *ints, size_t bytes, const char *text) {
    char *dst = reinterpret_cast<char *>(ints);
    std::memset(dst, 0, bytes);
    if (!text) return;
    size_t n = std::strlen(text);
    if (n > bytes - 1) n = bytes - 1;
    std::memcpy(dst, text, n);
}

}  // namespace

int DOVuzOvu::bm_raw_info(int *ii) {
    const libraw_image_sizes_t &sz = imgdata.sizes;
    const libraw_iparams_t &id = imgdata.idata;
    const libraw_imgother_t &ot = imgdata.other;
    ii[image_info::width] = sz.width;
    ii[image_info::height] = sz.height;
    // Bit 4 of the flip marks a quarter turn, so the displayed width and height trade places.
    // rawWidth and rawHeight below keep the unturned sizes.
    if (sz.flip & 4) {
        ii[image_info::width] = sz.height;
        ii[image_info::height] = sz.width;
    }
    ii[image_info::samples] = id.colors;
    ii[image_info::bits] = 16;
    ii[image_info::rawWidth] = sz.width;
    ii[image_info::rawHeight] = sz.height;
    ii[image_info::profileLength] = 32;
    ii[image_info::rawExposureTime] = scaled_or_zero(ot.shutter);
    ii[image_info::rawFNumber] = scaled_or_zero(ot.aperture);
    const double iso = ot.iso_speed;
    ii[image_info::rawIso] =
            std::isfinite(iso) && iso > -2147483648.0 && iso < 2147483648.0 ? static_cast<int>(iso) : 0;
    ii[image_info::rawColourMatrix] = 0;
    ii[image_info::rawFocalLength] = scaled_or_zero(ot.focal_len);
    ii[image_info::rawFocalLength35] = imgdata.lens.FocalLengthIn35mmFormat;
    ii[image_info::rawFocalPlaneXRes] = 75;
    ii[image_info::rawFocalPlaneUnit] = 0;
    ii[image_info::rawData] = 1;
    int64_t toff = 0;
    uint32_t tlen = 0;
    if (libraw_first_thumbnail(*this, &toff, &tlen)) {
        // Passes through uint32_t, so an offset above 2 GB keeps its bits but shows as a negative
        // int: 3000000000 is stored as -1294967296. A reader has to convert it back to unsigned.
        ii[image_info::rawThumbnailOffset] = static_cast<int>(static_cast<uint32_t>(toff));
        ii[image_info::rawThumbnailLength] = static_cast<int>(tlen);
    } else {
        ii[image_info::rawThumbnailOffset] = ii[image_info::rawThumbnailLength] = 0;
    }
    ii[image_info::flip] = sz.flip;
    char name[160];
    std::snprintf(name, sizeof name, "%s %s", id.normalized_make, id.normalized_model);
    put_text(ii + image_info::rawCameraName, 64, name);
    // Local time with a four-digit year; no date when it cannot be formed.
    char date[20] = "";
    const time_t ts = ot.timestamp;
    struct tm t {};
    if (!localtime_r(&ts, &t) || t.tm_year < 1000 - 1900 || t.tm_year > 9999 - 1900 ||
        std::strftime(date, sizeof date, "%Y:%m:%d %H:%M:%S", &t) != 19)
        date[0] = 0;
    put_text(ii + image_info::rawCaptureDate, 20, date);
    char lens[64];
    // Copies at most 63 characters and ends them by hand, so a name without a zero in that range
    // is still a proper string.
    std::memcpy(lens, imgdata.lens.makernotes.Lens, 63);
    lens[63] = 0;
    put_text(ii + image_info::rawLensName, 64, lens);
    return 16;
}

// Pulls near-white pixels towards a single channel so that clipped areas lose their colour cast.
// Returns how many pixels were partly blended; those replaced completely are not counted. Without
// an image the result is 0.
int DOVuzOvu::highlight_recovery() {
    const int colors = imgdata.idata.colors <= 1 ? 1 : imgdata.idata.colors > 4 ? 4 : imgdata.idata.colors;
    const float *pre_mul = imgdata.color.pre_mul;
    float m = pre_mul[0];
    for (int c = 1; c < colors; c++)
        if (pre_mul[c] < m) m = pre_mul[c];
    // The blend goes towards the brightest of the three samples the pixel
    // carries, so the reference is chosen among the first three colours.
    int k = 0;
    for (int c = 1; c < colors && c < 3; c++)
        if (pre_mul[c] > pre_mul[k]) k = c;
    // Scales samples by the smallest multiplier; a multiplier that is not positive leaves them
    // unscaled.
    const float s = m > 0 ? 1 / m : 1;
    ushort(*img)[4] = imgdata.image;
    if (!img) return 0;
    const size_t n = size_t(imgdata.sizes.height) * imgdata.sizes.width;
    int count = 0;
    for (size_t i = 0; i < n; i++) {
        ushort *p = img[i];
        const float r0 = p[0] * s, g0 = p[1] * s, b0 = p[2] * s;
        float t = r0 < g0 ? r0 : g0;
        if (b0 < t) t = b0;
        // t is the darkest of the three scaled samples, so a pixel is touched only when all of
        // them are bright. The weight falls from 1 at 33535 to 0 at 65535: t = 49535 gives 16000 *
        // 3.125e-5 = 0.5.
        if (t < 33535) continue;
        float w = 65535 - t;
        if (w < 0) w = 0;
        w *= 3.125e-5f;
        // Taken before the loop, because the loop overwrites p[k] while the remaining channels
        // still need it. Channel k blends with itself and keeps its value, apart from rounding.
        const float r = static_cast<float>((1.0 - w) * p[k]);
        for (int c = 0; c < 3; c++) {
            float v = p[c] * w + r;
            if (v < 0) v = 0;
            if (v > 65535) v = 65535;
            p[c] = static_cast<ushort>(v);
        }
        if (w > 0 && w < 1) count++;
    }
    return count;
}

// Builds the 65536-entry tone table. It sets the white point so that only about one pixel in a
// million lies above it, lets LibRaw compute the curve and copies it to `table`. The raised
// brightness and the adjusted maximum stay in imgdata afterwards.
void DOVuzOvu::auto_gamma_curve(int mode, uint16_t *table) {
    libraw_output_params_t &P = imgdata.params;
    if (mode == 2 || mode == 20) P.bright = 1.5f;
    unsigned maximum = imgdata.color.maximum;
    // A white level of 0 carries no range to fill: take the full one.
    if (!maximum) maximum = 65535;
    // Doubles the white level until it reaches the upper half of the 16-bit range: 4095 goes
    // through 8190, 16380 and 32760 to 65520. A second call finds nothing left to double.
    if (maximum <= 32767) {
        do maximum <<= 1;
        while (maximum <= 32767);
    }
    imgdata.color.maximum = maximum;
    // The number of pixels allowed above white: 4000 x 3125 gives 12.
    int perc = static_cast<int>(double(imgdata.sizes.width) * imgdata.sizes.height * 1e-6);
    if (perc < 1) perc = 1;
    if (libraw_internal_data.internal_output_params.fuji_width) perc /= 2;
    int white = 8192;
    if ((P.highlight == 0 || P.highlight == 2) && !P.no_auto_bright) {
        white = 0;
        int(*histogram)[LIBRAW_HISTOGRAM_SIZE] = libraw_internal_data.output_data.histogram;
        // Counts down from the top bin until more than `perc` samples are passed, and keeps the
        // highest such bin of all channels. A channel that never gets there stops at bin 32, which
        // keeps the white point above zero.
        for (int c = 0; c < imgdata.idata.colors && c < 4; c++) {
            int val = 0x2000;
            int total = 0;
            while (--val > 32) {
                if (histogram) total += histogram[c][val];
                if (total > perc) break;
            }
            if (white < val) white = val;
        }
    }
    const float bright = P.bright > 0 ? P.bright : 1.0f;
    // A bin spans 8 sample values, hence the factor. White bin 6000 with brightness 1.5 gives
    // 32000; a lower imax makes a brighter picture. Mode 30 ignores the histogram and maps the
    // full range.
    const int imax = mode == 30 ? 65535 : static_cast<int>(white * 8 / bright);
    // A pure 2.2 power, no linear toe: every reader of the developed samples
    // (the merge, the tone mappers' own 16-bit input, the deghosting) turns
    // them back into light with the 2.2 power, and a toed curve undone that
    // way leaves the shadows and the colours of a raw far from its light.
    gamma_curve(1.0 / 2.2, 0.0, 2, imax);
    std::memcpy(table, imgdata.color.curve, 0x10000 * sizeof(uint16_t));
}

void DOVuzOvu::scale_colors_loop(float scale_mul[4]) {
    const libraw_colordata_t &C = imgdata.color;
    // A black level that varies over a pattern stays with LibRaw.
    if (workers_ < 2 || (C.cblack[4] && C.cblack[5])) {
        LibRaw::scale_colors_loop(scale_mul);
        return;
    }
    const int width = imgdata.sizes.iwidth;
    ushort *img = imgdata.image[0];
    const bool black = C.cblack[0] || C.cblack[1] || C.cblack[2] || C.cblack[3];
    unsigned cb[4];
    float mul[4];
    for (int c = 0; c < 4; c++) cb[c] = C.cblack[c], mul[c] = scale_mul[c];
    // Each sample on its own: black taken off (a zero sample, which marks
    // no data, stays zero), the multiplier applied with truncation, clipped.
    row_bands::run(workers_, 0, imgdata.sizes.iheight, [&](int y0, int y1) {
        // Every pixel has four samples and each band starts on a whole pixel, so i & 3 is the
        // channel. Bands cover separate rows and need no lock.
        for (size_t i = size_t(y0) * width * 4; i < size_t(y1) * width * 4; i++) {
            int val = img[i];
            if (black) {
                if (!val) continue;
                val -= static_cast<int>(cb[i & 3]);
            }
            // With black 128 and multiplier 2.5, a sample of 1000 becomes 872 * 2.5 = 2180.
            val = static_cast<int>(static_cast<float>(val) * mul[i & 3]);
            img[i] = static_cast<ushort>(val < 0 ? 0 : val > 65535 ? 65535 : val);
        }
    });
}

// Applies the camera matrix to each pixel in place and counts the results for the histogram. With
// raw_color set the samples stay as they are but are counted all the same.
void DOVuzOvu::convert_to_rgb_loop(float out_cam[3][4]) {
    if (workers_ < 2) {
        LibRaw::convert_to_rgb_loop(out_cam);
        return;
    }
    int(*histogram)[LIBRAW_HISTOGRAM_SIZE] = libraw_internal_data.output_data.histogram;
    const int colors = imgdata.idata.colors < 0 ? 0 : imgdata.idata.colors > 4 ? 4 : imgdata.idata.colors;
    const bool raw_color = libraw_internal_data.internal_output_params.raw_color != 0;
    const int width = imgdata.sizes.width, height = imgdata.sizes.height;
    float m[3][4];
    std::memcpy(m, out_cam, sizeof m);
    // Every band counts into its own histogram; the sums are the same
    // whatever the division.
    const int bands = std::min(workers_, row_bands::kMaxBands);
    std::vector<int> counts(size_t(bands) * 4 * LIBRAW_HISTOGRAM_SIZE, 0);
    // Runs over band numbers instead of rows, so each number owns one slice of `counts` and no two
    // threads share a counter.
    row_bands::run(bands, 0, bands, [&](int b0, int b1) {
        for (int b = b0; b < b1; b++) {
            // Neighbouring bands meet without gap or overlap: 10 rows in 4 bands split at 0, 2, 5,
            // 7 and 10. The 64-bit product keeps large heights from overflowing.
            const int first = int(int64_t(height) * b / bands), end = int(int64_t(height) * (b + 1) / bands);
            int *hist = counts.data() + size_t(b) * 4 * LIBRAW_HISTOGRAM_SIZE;
            for (int row = first; row < end; row++) {
                ushort(*img)[4] = imgdata.image + size_t(row) * width;
                for (int col = 0; col < width; col++, img++) {
                    if (!raw_color) {
                        // All three sums are finished before anything is written, because the
                        // outputs replace the samples they are computed from.
                        float out[3] = {0, 0, 0};
                        for (int c = 0; c < colors; c++) {
                            out[0] += m[0][c] * img[0][c];
                            out[1] += m[1][c] * img[0][c];
                            out[2] += m[2][c] * img[0][c];
                        }
                        for (int c = 0; c < 3; c++) {
                            const int v = static_cast<int>(out[c]);
                            img[0][c] = static_cast<ushort>(v < 0 ? 0 : v > 65535 ? 65535 : v);
                        }
                    }
                    // Eight sample values share a bin, so 65535 falls into 8191, the last one.
                    for (int c = 0; c < colors; c++) hist[c * LIBRAW_HISTOGRAM_SIZE + (img[0][c] >> 3)]++;
                }
            }
        }
    });
    // Without a histogram the pixels are still converted; only the counts are dropped.
    if (!histogram) return;
    std::memset(histogram, 0, sizeof(int) * LIBRAW_HISTOGRAM_SIZE * 4);
    for (int b = 0; b < bands; b++)
        for (int k = 0; k < 4 * LIBRAW_HISTOGRAM_SIZE; k++)
            histogram[k / LIBRAW_HISTOGRAM_SIZE][k % LIBRAW_HISTOGRAM_SIZE] +=
                    counts[size_t(b) * 4 * LIBRAW_HISTOGRAM_SIZE + k];
}

void DOVuzOvu::release_raw_data() {
    libraw_rawdata_t &rd = imgdata.rawdata;
    // The raw buffer may be the very block that holds the image; freeing it then would take the
    // developed picture with it.
    if (!rd.raw_alloc || rd.raw_alloc == static_cast<void *>(imgdata.image)) return;
    free(rd.raw_alloc);
    // The typed pointers lead into the block just freed, so they are cleared with it. Further
    // processing needs a new unpack.
    rd.raw_alloc = nullptr;
    rd.raw_image = nullptr;
    rd.color4_image = nullptr;
    rd.color3_image = nullptr;
    rd.float_image = nullptr;
    rd.float3_image = nullptr;
    rd.float4_image = nullptr;
}

// Runs the whole development and returns 0, LibRaw's own error code, or the negated number of a
// LibRaw exception. imageInfos is written only in the highlight mode 100, in the slot
// rawBrightness.
int DOVuzOvu::bm_raw_process(int *imageInfos) {
    try {
        // The mask drops the top four bits, which are not processing steps, so that they cannot
        // make an image without loaded raw data look ready.
        if ((imgdata.progress_flags & 0x0FFFFFFF) < LIBRAW_PROGRESS_LOAD_RAW) return LIBRAW_OUT_OF_ORDER_CALL;
        libraw_output_params_t &P = imgdata.params;
        libraw_internal_output_params_t &IO = libraw_internal_data.internal_output_params;
        // An untouched crop box holds 0xFFFFFFFF. Bad-pixel lists and dark frames refer to the
        // full frame, so they are applied only when nothing was cropped.
        const bool no_crop = P.cropbox[2] == 0xFFFFFFFFu || P.cropbox[3] == 0xFFFFFFFFu;
        libraw_decoder_info_t di{};
        get_decoder_info(&di);
        // Black can be taken off while the samples are copied, unless a later step needs the
        // untouched values: bad pixels, a dark frame or the search for zeroes.
        const int subtract_inline = !P.bad_pixels && !P.dark_frame &&
                                    (imgdata.idata.filters || imgdata.idata.colors == 1) && !IO.zero_is_bad;
        const int rc = raw2image_ex(subtract_inline);
        if (rc) return rc;
        const int save_4color = P.four_color_rgb;

        // Has to come before black is subtracted, since afterwards a dark but valid sample may be
        // zero as well.
        if (IO.zero_is_bad) {
            remove_zeroes();
            imgdata.progress_flags |= LIBRAW_PROGRESS_REMOVE_ZEROES;
        }
        if (P.bad_pixels && no_crop) {
            bad_pixels(P.bad_pixels);
            imgdata.progress_flags |= LIBRAW_PROGRESS_BAD_PIXELS;
        }
        if (P.dark_frame && no_crop) {
            subtract(P.dark_frame);
            imgdata.progress_flags |= LIBRAW_PROGRESS_DARK_FRAME;
        }
        // A negative user choice means the default: 2 for rotated Fuji sensors and 3 for the
        // others.
        const int quality = P.user_qual >= 0 ? P.user_qual : (IO.fuji_width ? 2 : 3);

        // Makes up for the subtraction when it was not done during the copy, or when the copy left
        // no data maximum.
        if (!subtract_inline || !imgdata.color.data_maximum) {
            adjust_bl();
            subtract_black_internal();
        }
        if (!(di.decoder_flags & LIBRAW_DECODER_FIXEDMAXC)) adjust_maximum();
        // Set after adjust_maximum, so that the user's saturation level has the last word.
        if (P.user_sat > 0) imgdata.color.maximum = P.user_sat;
        if (imgdata.idata.is_foveon) imgdata.progress_flags |= LIBRAW_PROGRESS_FOVEON_INTERPOLATE;

        if (P.green_matching && !P.half_size) green_matching();
        if (!P.no_auto_scale) {
            scale_colors();
            imgdata.progress_flags |= LIBRAW_PROGRESS_SCALE_COLORS;
        }
        pre_interpolate();
        imgdata.progress_flags |= LIBRAW_PROGRESS_PRE_INTERPOLATE;
        if (P.exp_correc > 0) exp_bef(P.exp_shift, P.exp_preser);

        // Read only now, because pre_interpolate can change the filter pattern, for instance clear
        // it for half-size output.
        const unsigned filters = imgdata.idata.filters;
        if (filters && !P.no_interpolation) {
            if (P.fbdd_noiserd > 0 && imgdata.idata.colors == 3) fbdd(P.fbdd_noiserd);
            // The order of the tests matters. Four-colour images go to VNG unless linear was asked
            // for, and PPG needs a Bayer pattern (filters above 1000). An X-Trans pattern (9) with
            // quality 2 therefore fails the PPG test and gets one pass of its own method, and with
            // higher qualities three.
            if (quality == 0)
                lin_interpolate();
            else if (quality == 1 || imgdata.idata.colors > 3)
                vng_interpolate();
            else if (quality == 2 && filters > 1000)
                ppg_interpolate();
            else if (filters == 9)
                xtrans_interpolate(quality == 2 ? 1 : 3);
            else if (quality == 3)
                ahd_interpolate();
            else if (quality == 4)
                dcb(P.dcb_iterations < 0 ? -1 : P.dcb_iterations, P.dcb_enhance_fl < 0 ? 1 : P.dcb_enhance_fl);
            else if (quality == 11)
                dht_interpolate();
            else if (quality == 12)
                aahd_interpolate();
            else {
                ahd_interpolate();
                // An unknown quality number still yields a picture, and the warning tells the
                // caller that another method was used.
                imgdata.process_warnings |= LIBRAW_WARN_FALLBACK_TO_AHD;
            }
            imgdata.progress_flags |= LIBRAW_PROGRESS_INTERPOLATE;
        }
        // The two greens were interpolated as separate channels 1 and 3; their mean goes into
        // channel 1, so 1000 and 1010 give 1005. The colour count drops to 3 before the median
        // filter and the conversion, which depend on it.
        if (IO.mix_green) {
            imgdata.idata.colors = 3;
            const size_t n = size_t(imgdata.sizes.height) * imgdata.sizes.width;
            for (size_t i = 0; i < n; i++)
                imgdata.image[i][1] = static_cast<ushort>((imgdata.image[i][1] + imgdata.image[i][3]) >> 1);
            imgdata.progress_flags |= LIBRAW_PROGRESS_MIX_GREEN;
        }
        if (!imgdata.idata.is_foveon && imgdata.idata.colors == 3 && P.med_passes > 0) {
            median_filter();
            imgdata.progress_flags |= LIBRAW_PROGRESS_MEDIAN_FILTER;
        }
        // Mode 2 blends, mode 100 uses highlight_recovery, and other modes above 2 rebuild. A
        // Foveon image in mode 100 falls through to that last branch.
        if (P.highlight == 2) {
            blend_highlights();
            imgdata.progress_flags |= LIBRAW_PROGRESS_HIGHLIGHTS;
        } else if (P.highlight == 100 && !imgdata.idata.is_foveon) {
            const int n = highlight_recovery();
            const float *pm = imgdata.color.pre_mul;
            float mx = 0, mn = pm[0];
            for (int c = 0; c < 4; c++) {
                if (pm[c] > mx) mx = pm[c];
                if (pm[c] < mn) mn = pm[c];
            }
            // Stores the spread of the multipliers times 1000: 2.0 against 1.0 gives 2000. All
            // four entries are compared, so a zero in any of them leaves the slot as the caller
            // set it. The limit is the largest float below 2^31.
            if (mx > 0 && mn > 0) {
                const float ratio = mx / mn * 1000.0f;
                imageInfos[image_info::rawBrightness] = ratio < 2147483520.0f ? static_cast<int>(ratio) : 2147483647;
            }
            // The sign carries a second message: negative means that more than 0.1 % of the pixels
            // were partly blended, which is over 24000 in a picture of 24 million.
            const float area = float(imgdata.sizes.width) * float(imgdata.sizes.height);
            if (area > 0 && static_cast<double>(float(n) / area) > 0.001)
                imageInfos[image_info::rawBrightness] = -imageInfos[image_info::rawBrightness];
        } else if (P.highlight > 2) {
            recover_highlights();
            imgdata.progress_flags |= LIBRAW_PROGRESS_HIGHLIGHTS;
        }
        if (P.use_fuji_rotate) {
            fuji_rotate();
            imgdata.progress_flags |= LIBRAW_PROGRESS_FUJI_ROTATE;
        }
        // convert_to_rgb counts into this buffer, so it must exist beforehand. It is kept
        // afterwards for auto_gamma_curve and reused by a later run.
        if (!libraw_internal_data.output_data.histogram) {
            libraw_internal_data.output_data.histogram = static_cast<int(*)[LIBRAW_HISTOGRAM_SIZE]>(
                    malloc(sizeof(*libraw_internal_data.output_data.histogram) * 4));
            if (!libraw_internal_data.output_data.histogram) throw LIBRAW_EXCEPTION_ALLOC;
        }
        convert_to_rgb();
        imgdata.progress_flags |= LIBRAW_PROGRESS_CONVERT_RGB;
        // The second half of the Fuji treatment: the picture was turned before the conversion and
        // is now stretched to its final proportions.
        if (P.use_fuji_rotate) {
            stretch();
            imgdata.progress_flags |= LIBRAW_PROGRESS_STRETCH;
        }
        // Gives the caller's setting back, whatever the steps above did with it.
        P.four_color_rgb = save_4color;
        return 0;
    } catch (LibRaw_exceptions e) {
        return -static_cast<int>(e);
    }
}

}  // namespace vzraw
