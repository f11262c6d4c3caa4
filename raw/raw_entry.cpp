// The doors into the raw module: identification for the driver's records
// and development into its buffers.
#include <omp.h>
#include <strings.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/base.h"
#include "base/threading.h"
#include "raw/raw.h"
#include "raw/raw_library.h"
#include "raw/raw_colour.h"
#include "raw/raw_develop.h"
#include "raw/raw_parsers.h"
#include "raw/raw_readers.h"

using namespace vzraw;

namespace {

// Exposure values times 100000 as ints; values that are not numbers or do
// not fit are reported as unknown (0).
int scaled_or_zero(double v) {
    v *= 100000.0;
    if (!std::isfinite(v) || v <= -2147483648.0 || v >= 2147483648.0) return 0;
    return static_cast<int>(v);
}

int int_or_zero(double v) {
    if (!std::isfinite(v) || v <= -2147483648.0 || v >= 2147483648.0) return 0;
    return static_cast<int>(v);
}

void put_text(int *ints, size_t bytes, const char *text) {
    char *dst = reinterpret_cast<char *>(ints);
    std::memset(dst, 0, bytes);
    if (!text) return;
    size_t n = strnlen(text, bytes - 1);
    std::memcpy(dst, text, n);
}

// Whether the path ends in ext (four characters, any case); paths of four
// characters or fewer count only when whole_when_short is set and they
// equal ext.
bool ends_with(const char *path, const char *ext, bool whole_when_short) {
    const size_t n = std::strlen(path);
    if (n <= 4) return whole_when_short && !strcasecmp(path, ext);
    return !strcasecmp(path + n - 4, ext);
}

const char *const kTiffRawCameras[] = {"Canon EOS-1D",  "Canon EOS-1DS",  "Phase One P45",  "Phase One P25",
                                       "Phase One P30", "Phase One P 15", "Phase One P 30", "Phase One P 45"};

const float kSrgb[12] = {0.412453f, 0.35758f,  0.180423f, 0.212671f, 0.71516f, 0.072169f,
                         0.019334f, 0.119193f, 0.950227f, 0.9504f,   1.0f,     1.08896f};
const float kAdobe[12] = {0.5767f,    0.18556f,   0.188212f, 0.297361f, 0.627355f, 0.0752847f,
                          0.0270328f, 0.0706879f, 0.991248f, 0.9504f,   1.0f,      1.08896f};
const float kProPhoto[12] = {0.797675f, 0.135192f, 0.0313534f, 0.28804f, 0.711874f, 0.000086f,
                             0.0f,      0.0f,      0.82521f,   0.9643f,  1.0f,      0.8251f};

void describe_colour_space(float *colorDesc, int selector, bool input_unset) {
    for (int i = 1; i < 12; i++) colorDesc[i] = kSrgb[i];
    if (input_unset) colorDesc[0] = kSrgb[0];
    const float *m = selector == 1 ? kAdobe : selector == 2 ? kProPhoto : nullptr;
    if (m)
        for (int i = 0; i < 12; i++) colorDesc[i] = m[i];
}

// Sets the per-call inputs of the identifier.
void set_entry_values(const char *path) {
    RawState &s = state;
    s.ifname = path;
    s.verbose = 0;
    s.user_temperature = 0;
    s.user_mul[0] = s.user_mul[1] = 1.0f;
    s.is_sony_uncompressed = 0;
    s.has_camera_cm = 0;
    std::memset(s.lens_info, 0, sizeof s.lens_info);
}

// Runs the identifier on an open file and closes it. 0, or -4 / -1 when
// the file could not be gone through (memory, or refused data).
int identify_open_file(std::unique_ptr<RawStream> file) {
    state.ifp = file.get();
    int status = 0;
    try {
        identify();
    } catch (const RawFailure &e) {
        status = e.kind() == RawFailure::kMemory ? -4 : -1;
    } catch (const std::bad_alloc &) {
        status = -4;
    } catch (...) {
        status = -1;
    }
    state.ifp = nullptr;
    if (status) release_state_buffers();
    return status;
}

}  // namespace

int get_raw_info2(const char *path, float * /*colorDesc*/, int *imageInfos) {
    try {
        std::unique_ptr<DOVuzOvu> raw(new DOVuzOvu(LIBRAW_OPTIONS_NO_DATAERR_CALLBACK));
        const int rc = raw->open_file(path);
        if (rc) {
            std::fprintf(stderr, "Error loading RAW: %s\n", libraw_strerror(rc));
            return rc;
        }
        return raw->bm_raw_info(imageInfos);
    } catch (const std::bad_alloc &) {
        return -4;
    } catch (...) {
        return -1;
    }
}

int get_raw_info(const char *path, float *colorDesc, int *imageInfos) {
    if (!path || !imageInfos) return -1;
    set_entry_values(path);
    const float in0 = colorDesc ? colorDesc[0] : 0.0f;
    int selector = 0;
    if (in0 > 0) selector = in0 < 1e6f ? static_cast<int>(in0) : 1000000;

    std::unique_ptr<RawStream> file = RawStream::open_file(path);
    if (!file) return -1;
    // A new file starts from a fresh state: nothing of the previous one.
    reset_state();
    set_entry_values(path);
    if (const int status = identify_open_file(std::move(file))) return status;

    RawState &s = state;
    int *ii = imageInfos;
    ii[image_info::rawData] =
            static_cast<int>(s.tiff_bps << 8 | static_cast<unsigned>(s.raw_spp) | s.tiff_compress << 16);
    if (!s.is_raw) return get_raw_info2(path, colorDesc, imageInfos);

    // A DNG whose full-size image is linear already holds no raw data.
    if (ends_with(path, ".dng", false) && s.tiff_nifds)
        for (unsigned i = 0; i < s.tiff_nifds && i < unsigned(kTiffIfdCount); i++)
            if (s.tiff_ifd[i].photometric == 34892 && s.tiff_ifd[i].width == s.width &&
                s.tiff_ifd[i].height == s.height)
                ii[image_info::rawData] = 0;

    if (s.load_raw == Decoder::kodak_ycbcr_load_raw) {
        s.height = static_cast<uint16_t>(s.height + (s.height & 1));
        s.width = static_cast<uint16_t>(s.width + (s.width & 1));
    }

    // Developed size.
    s.shrink = 0;
    double iw = s.width, ih = s.height;
    if (s.fuji_width) {
        const int fw = s.fuji_width;
        s.fuji_width = static_cast<uint16_t>(fw - 1);
        iw = std::trunc((fw - 1) * 1.414213562373095);
        ih = std::trunc((double(s.height) - fw + 1) * 1.414213562373095);
    }
    double out_w = iw, out_h = ih;

    unsigned flip = s.flip;
    if (ends_with(path, ".cr3", false) && s.orientation_tag > 4) flip = static_cast<unsigned>(s.orientation_tag);
    const unsigned d = (flip + 3600u) % 360u;
    bool swap = false;
    if (d == 180) {
        flip = 3;
    } else if (d == 270) {
        flip = 5;
        swap = true;
    } else if (d == 90) {
        flip = 6;
        swap = true;
    } else if (flip & 4) {
        swap = true;
    }
    s.flip = flip;
    if (swap) {
        const double t = out_w;
        out_w = out_h;
        out_h = t;
    }

    // Pixel aspect: a value that is not a number or lies outside what a
    // sensor can have counts as square pixels.
    double pa = s.pixel_aspect;
    if (!(pa >= 0.1 && pa <= 10)) pa = 1;
    if (pa != 1) {
        if (pa < 1)
            out_h = std::trunc(s.height / pa + 0.5);
        else
            out_w = std::trunc(s.width * pa + 0.5);
    }

    // A size the driver cannot hold means the identifier got the file
    // wrong: LibRaw decides then.
    if (!(iw >= 1 && iw <= 65535 && ih >= 1 && ih <= 65535 && out_w >= 1 && out_w <= 65535 && out_h >= 1 &&
          out_h <= 65535))
        return get_raw_info2(path, colorDesc, imageInfos);
    s.iwidth = static_cast<uint16_t>(iw);
    s.iheight = static_cast<uint16_t>(ih);
    ii[image_info::rawWidth] = s.width;
    ii[image_info::rawHeight] = s.height;
    ii[image_info::width] = static_cast<int>(out_w);
    ii[image_info::height] = static_cast<int>(out_h);

    ii[image_info::samples] = 3;
    ii[image_info::bits] = 16;
    ii[image_info::profileLength] = 32;
    ii[image_info::rawExposureTime] = scaled_or_zero(static_cast<double>(s.shutter));
    ii[image_info::rawFNumber] = scaled_or_zero(static_cast<double>(s.aperture));
    ii[image_info::rawIso] = int_or_zero(static_cast<double>(s.iso_speed));
    ii[image_info::rawFocalLength] = scaled_or_zero(static_cast<double>(s.focal_len));
    ii[image_info::rawFocalLength35] = s.focal35;
    ii[image_info::rawFocalPlaneXRes] = scaled_or_zero(static_cast<double>(s.fpxres));
    ii[image_info::rawFocalPlaneUnit] = s.fpunit;
    ii[image_info::rawThumbnailOffset] = static_cast<int>(static_cast<uint32_t>(s.thumb_offset));
    ii[image_info::rawThumbnailLength] = static_cast<int>(s.thumb_length);
    ii[image_info::flip] = static_cast<int>(s.flip);

    std::string full = std::string(s.make, strnlen(s.make, sizeof s.make)) + " " +
                       std::string(s.model, strnlen(s.model, sizeof s.model));
    full.resize(std::min<size_t>(full.size(), 63));
    const char *name = full.c_str();
    put_text(ii + image_info::rawCameraName, 64, name);

    char date[20] = "";
    const time_t ts = static_cast<time_t>(s.timestamp);
    struct tm t {};
    // Local time with a four-digit year; no date when it cannot be formed.
    if (!localtime_r(&ts, &t) || t.tm_year < 1000 - 1900 || t.tm_year > 9999 - 1900 ||
        std::strftime(date, sizeof date, "%Y:%m:%d %H:%M:%S", &t) != 19)
        date[0] = 0;
    put_text(ii + image_info::rawCaptureDate, 20, date);

    char lens[64];
    std::memcpy(lens, s.lens_info, 63);
    lens[63] = 0;
    put_text(ii + image_info::rawLensName, 64, lens);

    if (colorDesc) describe_colour_space(colorDesc, selector, !(in0 > 0));
    ii[image_info::rawColourMatrix] = s.has_camera_cm;
    for (const char *camera : kTiffRawCameras)
        if (!std::strncmp(name, camera, std::strlen(camera))) ii[image_info::rawColourMatrix] = 45;
    return 16;
}

static_assert(kRawDataDamaged == LIBRAW_DATA_ERROR, "LibRaw's data error code");

namespace {

// LibRaw's parallel stages (the copy into its image, some demosaicing) run
// on OpenMP teams of the calling thread's default size, one thread per core
// whatever the worker count: held to the worker count while a file is
// developed, and given back afterwards for the engines that keep the
// runtime's default. Their results do not depend on the team's size.
class LibRawTeam {
public:
    explicit LibRawTeam(int workers) : saved(omp_get_max_threads()) { omp_set_num_threads(workers < 1 ? 1 : workers); }
    ~LibRawTeam() { omp_set_num_threads(saved); }
    LibRawTeam(const LibRawTeam &) = delete;
    LibRawTeam &operator=(const LibRawTeam &) = delete;

private:
    int saved;
};

}  // namespace

int raw_convert2(int workers, const char *path, const int *rawParam, int *imageInfos, int minRowLength, int bgr,
                 int curveFlag, uint16_t *curveOut, void *out) {
    if (!path || !rawParam || !imageInfos || !out) return LIBRAW_UNSPECIFIED_ERROR;
    const LibRawTeam libRawTeam(workers);
    try {
        std::unique_ptr<DOVuzOvu> raw(new DOVuzOvu(LIBRAW_OPTIONS_NO_DATAERR_CALLBACK));
        const int mode = rawParam[0];
        // Half size is known before the file is opened, so that LibRaw
        // evens an odd width or height then: a last half-size column or row
        // would otherwise come from an incomplete 2 x 2 cell, one colour
        // missing.
        if (mode == 2 || mode == 22) raw->imgdata.params.half_size = 1;
        int rc = raw->open_file(path);
        if (rc) {
            std::fprintf(stderr, "Error loading RAW: %s\n", libraw_strerror(rc));
            return rc;
        }
        rc = raw->unpack();
        if (rc) {
            std::fprintf(stderr, "Error unpacking RAW: %s\n", libraw_strerror(rc));
            return rc;
        }
        // A decoder that met impossible values in the pixel data has filled
        // the image with garbage from there on: refuse it as damaged.
        if (raw->error_count() > 0) {
            raw->recycle();
            return kRawDataDamaged;
        }
        raw->set_workers(workers);
        libraw_output_params_t &P = raw->imgdata.params;
        const bool highlight = rawParam[3] == 1;
        switch (mode) {
            case 2:
            case 22:
                P.half_size = 1;
                P.user_qual = 0;
                break;
            case 10:
                P.half_size = 0;
                P.user_qual = 0;
                if (highlight) P.highlight = 100;
                break;
            case 12:
                P.half_size = 0;
                P.user_qual = 3;
                if (highlight) P.highlight = 100;
                break;
            default:
                P.half_size = 0;
                P.user_qual = 2;
                if (highlight) P.highlight = 100;
                break;
        }
        switch (rawParam[1]) {
            case 0:
                P.output_color = 1;
                break;
            case 1:
                P.output_color = 2;
                break;
            case 2:
                P.output_color = 4;
                break;
            default:
                break;
        }
        P.use_camera_wb = 1;
        const int wb = rawParam[2];
        if (wb == -1) {
            P.use_auto_wb = 1;
            P.use_camera_wb = 0;
        } else if (wb >= 1 && wb <= 50000) {
            float xyz[3] = {0, 0, 0};
            dclib_kelvin2XYZ(wb, xyz);
            const float(*cam_xyz)[3] = raw->imgdata.color.cam_xyz;
            float c[3];
            for (int i = 0; i < 3; i++) c[i] = cam_xyz[i][0] * xyz[0] + cam_xyz[i][1] * xyz[1] + cam_xyz[i][2] * xyz[2];
            if (c[1] > 0) {
                P.user_mul[1] = P.user_mul[3] = 1;
                if (c[0] > 0) P.user_mul[0] = c[1] / c[0];
                if (c[2] > 0) P.user_mul[2] = c[1] / c[2];
                P.use_camera_wb = 0;
            }
        }
        if (mode == 30) P.adjust_maximum_thr = 0;

        rc = raw->bm_raw_process(imageInfos);
        if (rc) {
            raw->recycle();
            return rc;
        }
        // Development is done: the undeveloped data only adds to the peak
        // while the image is copied out.
        raw->release_raw_data();

        // Fit the developed image into what the caller holds.
        const int64_t W = raw->imgdata.sizes.width, H = raw->imgdata.sizes.height;
        const int stride = raw->imgdata.sizes.width;
        if (W <= 0 || H <= 0 || !raw->imgdata.image) {
            // Nothing developed is a failed file, not an empty success.
            raw->recycle();
            return LIBRAW_UNSPECIFIED_ERROR;
        }
        const int64_t A = imageInfos[image_info::rawWidth], B = imageInfos[image_info::rawHeight];
        const int64_t P0 = int64_t(imageInfos[image_info::width]) * imageInfos[image_info::height];
        const int64_t Pc = P0 > A * B ? P0 : A * B;
        // The bytes the caller guarantees from out onwards.
        const int64_t cap_bytes = std::max<int64_t>(6 * P0, 8 * A * B);
        const bool preview = mode == 2 && imageInfos[image_info::rawPreviewWidth] > 0 &&
                             imageInfos[image_info::rawPreviewHeight] > 0;
        const int64_t px_bytes = preview ? 3 : 6;
        int64_t w, h;
        if (cap_bytes >= px_bytes * W * H && (Pc == W * H || (A >= W && B >= H))) {
            w = W;
            h = H;
        } else if (A > W && B < H) {
            w = W;
            h = H;
            if (Pc < W * H && Pc / W < h) h = Pc / W;
        } else if (A < W && B > H) {
            w = W;
            h = H;
            if (Pc < W * H && Pc / H < w) w = Pc / H;
        } else {
            w = A;
            h = B;
        }
        // Never read past the developed image nor write past the buffer.
        if (w > W) w = W;
        if (h > H) h = H;
        if (w < 0) w = 0;
        if (h < 0) h = 0;
        if (w && px_bytes * w * h > cap_bytes) h = cap_bytes / (px_bytes * w);
        if (w <= 0 || h <= 0) {
            raw->recycle();
            return LIBRAW_UNSPECIFIED_ERROR;
        }
        raw->imgdata.sizes.width = static_cast<ushort>(w);
        raw->imgdata.sizes.height = static_cast<ushort>(h);
        imageInfos[image_info::width] = static_cast<int>(w);
        imageInfos[image_info::height] = static_cast<int>(h);

        std::unique_ptr<uint16_t[]> table(new (std::nothrow) uint16_t[0x10000]);
        if (!table) {
            raw->recycle();
            return -4;
        }
        raw->auto_gamma_curve(mode, table.get());
        if (curveOut) std::memcpy(curveOut, table.get(), 0x10000 * sizeof(uint16_t));
        if (!curveFlag)
            for (int i = 0; i < 0x10000; i++) table[i] = static_cast<uint16_t>(i);

        const ushort(*img)[4] = raw->imgdata.image;
        const int c0 = bgr ? 2 : 0, c2 = bgr ? 0 : 2;
        int result;
        if (preview) {
            int64_t ww = imageInfos[image_info::rawPreviewWidth], wh = imageInfos[image_info::rawPreviewHeight];
            if (ww > w) imageInfos[image_info::rawPreviewWidth] = static_cast<int>(ww = w);
            if (wh > h) imageInfos[image_info::rawPreviewHeight] = static_cast<int>(wh = h);
            const float scale = float(w) / float(ww);
            uint8_t *dst = static_cast<uint8_t *>(out);
            for (int64_t r = 0; r < wh; r++) {
                int64_t sr = static_cast<int64_t>(r * scale);
                if (sr > h - 1) sr = h - 1;
                const ushort(*row)[4] = img + sr * stride;
                for (int64_t c = 0; c < ww; c++) {
                    int64_t sc = static_cast<int64_t>(c * scale);
                    if (sc > w - 1) sc = w - 1;
                    const ushort *p = row[sc];
                    *dst++ = static_cast<uint8_t>(table[p[c0]] >> 8);
                    *dst++ = static_cast<uint8_t>(table[p[1]] >> 8);
                    *dst++ = static_cast<uint8_t>(table[p[c2]] >> 8);
                }
            }
            result = static_cast<int>(wh);
        } else {
            int64_t len = 3 * w;
            if (minRowLength == -4) {
                const int64_t padded = (3 * w + 3) & ~int64_t(3);
                if (2 * padded * h <= cap_bytes) {
                    len = padded;
                    imageInfos[image_info::rawWidth] = static_cast<int>(padded);
                }
            } else if (minRowLength > len && 2 * int64_t(minRowLength) * h <= cap_bytes) {
                len = minRowLength;
            }
            // LibRaw's image holds four samples a pixel and the caller's
            // buffer fills as it is read: handing back the rows already
            // copied keeps the two from being resident whole at once.
            // Each row is copied on its own, so the rows of a band go to the
            // workers and the result is the same for any count of them.
            uint16_t *dst = static_cast<uint16_t *>(out);
            const uint16_t *tab = table.get();
            const int team = workers < 1 ? 1 : workers;
            const int64_t band = 64 * static_cast<int64_t>(team);
            for (int64_t r0 = 0; r0 < h; r0 += band) {
                const int64_t r1 = std::min(h, r0 + band);
                row_bands::run(team, static_cast<int>(r0), static_cast<int>(r1), [&](int a, int b) {
                    for (int64_t r = a; r < b; r++) {
                        const ushort(*row)[4] = img + r * stride;
                        uint16_t *o = dst + r * len;
                        for (int64_t c = 0; c < w; c++) {
                            o[3 * c] = tab[row[c][c0]];
                            o[3 * c + 1] = tab[row[c][1]];
                            o[3 * c + 2] = tab[row[c][c2]];
                        }
                    }
                });
                // From the image's start each time, so that no page across
                // a band boundary is left behind, up to the last pixel read:
                // with a narrower output the image's rows go on past it.
                releaseUsedPages(raw->imgdata.image, static_cast<size_t>((r1 - 1) * stride + w) * sizeof(*img));
            }
            result = static_cast<int>(h);
        }
        raw->recycle();
        return result;
    } catch (const std::bad_alloc &) {
        return -4;
    } catch (...) {
        return LIBRAW_UNSPECIFIED_ERROR;
    }
}

int raw_convert(int workers, const char *path, const int *rawParam, int *imageInfos, int minRowLength, int bgr,
                int curveFlag, void *out) {
    const int r = raw_convert2(workers, path, rawParam, imageInfos, minRowLength, bgr, curveFlag, nullptr, out);
    if (r < 0 && path && ends_with(path, ".dng", true)) return -1;
    return r;
}

void raw_tone_response(const uint16_t *table, float *response) {
    // Smallest and largest linear value giving each sample value.
    std::vector<int32_t> lo(0x10000, -1), hi(0x10000, -1);
    for (int x = 0; x < 0x10000; x++) {
        const int v = table[x];
        if (lo[v] < 0) lo[v] = x;
        hi[v] = x;
    }
    // A produced value stands for the middle of its range, except the top
    // one: all it says is that the light reached the white point.
    std::vector<double> lin(0x10000, -1.0);
    for (int v = 0; v < 0x10000; v++)
        if (lo[v] >= 0) lin[v] = v == 0xFFFF ? lo[v] : 0.5 * (lo[v] + hi[v]);
    int prev = -1;
    for (int v = 0; v < 0x10000; v++) {
        if (lin[v] < 0) continue;
        if (prev < 0) {
            for (int k = 0; k < v; k++) lin[k] = lin[v] * k / (v ? v : 1);
        } else {
            for (int k = prev + 1; k < v; k++) lin[k] = lin[prev] + (lin[v] - lin[prev]) * (k - prev) / (v - prev);
        }
        prev = v;
    }
    for (int k = prev + 1; k < 0x10000; k++) lin[k] = prev >= 0 ? lin[prev] : k;
    for (int v = 0; v < 0x10000; v++) response[v] = static_cast<float>(lin[v] / 65536.0);
}
