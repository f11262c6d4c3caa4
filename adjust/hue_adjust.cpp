// Colour adjustments by hue band: per-hue tables built once per record and
// applied to every pixel with one HSV conversion and a few look-ups.
#include "adjust/hue_adjust.h"

#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "adjust/adjust.h"
#include "adjust/hsl_hsv.h"
#include "base/base.h"
#include "base/record_fields.h"

namespace {

// Rewrites the colours of an image in place. The driver, bm_adjust_colors, tests whether a record
// holds an active setting, builds the gamma tables and one set of hue tables per record, then
// hands bands of rows to worker threads. For each pixel, adjust_colors_orig keeps a hue index and
// the smallest and largest channel; rgb_color_adjust places the table colour between those two,
// and rgb_temperature_adjust shifts the white through XYZ. A map can blend in a second record per
// pixel. The workers share the tables read-only and write separate rows, so the tables must be
// complete before the threads start.
constexpr int kHueTableSize = 4096;
constexpr int kBands = 8;

// Record slot of the overall saturation. Methods 2, 3, 4 and 12 to 14 fall to the default slot,
// and method 4 stores it on a different scale, which get_color_param converts.
int saturationIndex(int method) {
    switch (method) {
        case 1:
            return 2;
        case 10:
        case 15:
            return 3;
        case 11:
            return 1;
        default:
            return 13;
    }
}

int brightnessIndex(int method) {
    switch (method) {
        case 1:
        case 3:
        case 4:
            return 8;
        case 2:
            return 0;
        default:
            return 6;
    }
}

// Methods whose overall settings can make a record active. For other methods only the hue bands
// count in has_color_param, although get_color_param still reads the overall slots.
bool testsGlobals(int method) {
    return (method >= 1 && method <= 4) || (method >= 10 && method <= 15);
}

// A NaN setting counts as no change.
bool isSet(float v) {
    return v != 0.0f && !std::isnan(v);
}

bool anyNonZero(const float *v, int n) {
    for (int i = 0; i < n; ++i)
        if (isSet(v[i])) return true;
    return false;
}

// Matrices of the three output colour spaces (linear RGB to XYZ and back).
const float kSRGB[9] = {0.4124564f, 0.3575761f, 0.1804375f, 0.2126729f, 0.7151522f,
                        0.0721750f, 0.0193339f, 0.1191920f, 0.9503041f};
// Stored row by row like the others: element 3 * i + j is the weight of input j in output i. Each
// inverse must match its forward matrix, or a neutral round trip would tint the image.
const float kSRGBInv[9] = {3.240454f,   -1.537138f,  -0.4985314f, -0.9692660f, 1.876011f,
                           0.04155601f, 0.05564343f, -0.2040259f, 1.057225f};
const float kAdobe[9] = {0.5767309f, 0.1855540f, 0.1881852f, 0.2973769f, 0.6273491f,
                         0.0752741f, 0.0270343f, 0.0706872f, 0.9911085f};
const float kAdobeInv[9] = {2.041369f,   -0.5649464f, -0.3446944f, -0.9692660f, 1.876011f,
                            0.04155601f, 0.01344740f, -0.1183897f, 1.015410f};
const float kProPhoto[9] = {0.7976749f, 0.1351917f, 0.0313534f, 0.2880402f, 0.7118741f,
                            0.0000857f, 0.0f,       0.0f,       0.8252100f};
const float kProPhotoInv[9] = {1.345943f,   -0.2556075f, -0.05111180f, -0.5445989f, 1.508167f,
                               0.02053510f, 0.0f,        0.0f,         1.211813f};

// Limits v to 0..1. A NaN fails both comparisons and comes back unchanged.
template <typename T>
T clamp01(T v) {
    return v < T(0) ? T(0) : (v > T(1) ? T(1) : v);
}

}  // namespace

// Splits a record into three overall values and three sets of eight band values. Only the overall
// saturation is rescaled here; the band values stay in record units until getColorAdjustmentCurve
// converts them.
int get_color_param(int method, const float *record, float *saturation, float *temperature, float *brightness,
                    float *sat, float *temp, float *bright) {
    float s = record[saturationIndex(method)];
    // The two slopes meet at -2 when s is 0, so the scale has no jump: 5/3 becomes 0, 10 stays 10
    // and -10 stays -10.
    if (method == 4)  // its neutral setting is 5/3
        s = static_cast<float>(s > 0.0f ? 1.2 * s - 2.0 : 0.8 * s - 2.0);
    *saturation = s * 0.1f;
    *temperature = record[colour_setting::temperature];
    *brightness = record[brightnessIndex(method)];
    for (int i = 0; i < kBands; ++i) {
        sat[i] = record[21 + i];
        temp[i] = record[31 + i];
        bright[i] = record[41 + i];
    }
    return 9;
}

// Returns 1 when an overall setting is active, 2 when only band slots are, and 0 when the record
// changes nothing. The overall settings are tested first, so 1 does not rule out active bands.
int has_color_param(int method, const float *record) {
    if (testsGlobals(method)) {
        const float s = record[saturationIndex(method)];
        // The Doze Dozozara's neutral saturation is 5/3. A float record can
        // only hold the float nearest to it, so that is what neutral means.
        const bool satSet = (method == 4) ? s != static_cast<float>(5.0 / 3.0) : isSet(s);
        if (satSet || isSet(record[brightnessIndex(method)]) || isSet(record[colour_setting::temperature])) return 1;
    }
    if (anyNonZero(record + 21, 9) || anyNonZero(record + 31, 9) || anyNonZero(record + 41, 9)) return 2;
    return 0;
}

int index_is_color_param(int method, int index) {
    if (index >= 21 && index <= 49) return 1;
    if (testsGlobals(method) && (index == saturationIndex(method) || index == brightnessIndex(method) || index == 12))
        return 1;
    return 0;
}

// Compares only the slots listed for the method: 1 means equal, 0 different. The comparison is
// exact, so a NaN in a listed slot makes even a record compared with itself different.
int has_same_hdr_settings(int method, const float *a, const float *b) {
    static const int list1[] = {0, 3, 4, 5, 6, 7, 16, 15, 17};
    static const int list2[] = {1, 2, 3, 4};
    static const int list3[] = {0, 1, 2, 3, 4, 15};
    static const int list4[] = {0, 1, 2, 3, 4, 5, 15};
    static const int list10[] = {0, 1, 2, 7, 8};
    static const int list11[] = {0, 2};
    const int *list;
    int n;
    switch (method) {
        case 1:
            list = list1;
            n = 9;
            break;
        case 2:
            list = list2;
            n = 4;
            break;
        case 3:
            list = list3;
            n = 6;
            break;
        case 4:
            list = list4;
            n = 7;
            break;
        case 10:
        case 15:
            list = list10;
            n = 5;
            break;
        case 11:
            list = list11;
            n = 2;
            break;
        // Methods without a list, 12 to 14 among them, give -1. That is non-zero, so a caller must
        // not read the result as a plain true or false.
        default:
            return -1;
    }
    for (int i = 0; i < n; ++i)
        if (a[list[i]] != b[list[i]]) return 0;
    return 1;
}

// Turns eight band values into a smooth curve over the hue circle. It first samples positions A
// and values B along the knots, then draws straight lines between neighbouring samples into curve,
// which must hold n floats. Returns the number of steps, 0 when n is below 2, or -4 when memory
// runs out.
int getColorAdjustmentCurve(const float *bandValues, int n, float *curve) {
    if (n < 2) return 0;
    const int m = n < 1000 ? n : 1000;
    // Band centres as fractions of a turn: 0, 30, 60, 120, 180, 240, 270 and 330 degrees, with 360
    // closing the circle. They are unevenly spaced, so each segment needs its own span.
    const float knots[9] = {0.0f,        1.0f / 12.0f, 1.0f / 6.0f,   1.0f / 3.0f, 0.5f,
                            2.0f / 3.0f, 0.75f,        11.0f / 12.0f, 1.0f};
    float v[9];
    // Maps a setting of -10, 0 or 10 to 0, 0.5 or 1. The readers double the curve, which makes 0.5
    // the neutral factor 1.
    for (int j = 0; j < kBands; ++j) v[j] = static_cast<float>((bandValues[j] * 0.1 + 1.0) * 0.5);
    // The end of the circle repeats the first band, so the curve meets itself at hue 0.
    v[8] = v[0];

    std::vector<float> A, B;
    try {
        // One more than m, because the last segment ends at sample m and the drawing loop reads s
        // + 1.
        A.assign(static_cast<size_t>(m) + 1, 0.0f);
        B.assign(static_cast<size_t>(m) + 1, 0.0f);
    } catch (const std::bad_alloc &) {
        return -4;
    }

    const float invM = 1.0f / static_cast<float>(m);
    for (int j = 0; j < kBands; ++j) {
        const float k0 = knots[j], k1 = knots[j + 1];
        const float invSpan = 1.0f / (k1 - k0);
        // Both ends are rounded down and included, so a sample at an inner knot is computed twice
        // and the later segment wins. With m = 1000 the knot at 1/12 falls on sample 83, where t
        // is slightly below 0 in the second segment.
        const int s0 = static_cast<int>(static_cast<float>(m) * k0);
        const int s1 = static_cast<int>(static_cast<float>(m) * k1);
        for (int s = s0; s <= s1 && s <= m; ++s) {
            const float t = (static_cast<float>(s) * invM - k0) * invSpan;
            const float t2 = t * t;
            const float t3 = t2 * t;
            // h0 and h1 are the cubic blend weights; they add up to 1 and are flat at both ends.
            // The curve therefore passes through each band value without overshooting its
            // neighbours.
            const float h1 = static_cast<float>(3.0 * t2 - 2.0 * t3);
            const float h0 = static_cast<float>(2.0 * t3 - 3.0 * t2 + 1.0);
            const float bracket = t - h1;
            // The position uses the same weights plus 0.2 of the bracket, which vanishes at t = 0,
            // 0.5 and 1. Its slope in t is 0.2 + 6t(1 - t)(span - 0.2), at least 0.025 for the
            // shortest span of 1/12. Knots closer than 1/15 would make positions run backwards,
            // and the drawing below skips such steps.
            const float a =
                    static_cast<float>(bracket * 0.2 + (static_cast<double>(k0) * h0 + static_cast<double>(k1) * h1));
            // The clamp keeps A * last inside the curve when rounding goes past either end.
            A[s] = clamp01(a);
            B[s] = h1 * v[j + 1] + h0 * v[j];
        }
    }

    const float last = static_cast<float>(n - 1);
    for (int s = 0; s < m; ++s) {
        const int x0 = static_cast<int>(A[s] * last);
        const int x1 = static_cast<int>(A[s + 1] * last);
        if (x0 == x1) {
            curve[x0] = B[s];
        } else if (x0 < x1) {
            const float inv = 1.0f / static_cast<float>(x1 - x0);
            // x1 is left out, so neighbouring runs do not overlap.
            for (int x = x0; x < x1; ++x) {
                const float f = static_cast<float>(x - x0) * inv;
                const float fb = f * B[s + 1];
                curve[x] = static_cast<float>(fb + (1.0 - f) * static_cast<double>(B[s]));
            }
        }
    }
    return m;
}

// Builds the tables of one record: an RGB colour for each of n hues and, if a brightness band is
// set, a brightness curve. Returns 1 when the curve was filled and 0 when it was left untouched;
// rgb_color_adjust needs that flag to know whether it may read the curve. Returns -4 when memory
// runs out.
int getColorAdjustmentLUTs(int method, const float *record, int n, int bands, float *saturation, float *temperature,
                           float *brightness, float *hueTable, float *brightnessCurve) {
    float sat[kBands], temp[kBands], bright[kBands];
    get_color_param(method, record, saturation, temperature, brightness, sat, temp, bright);
    if (n < 2) return 0;
    const bool satOn = anyNonZero(sat, kBands);
    const bool hueOn = anyNonZero(temp, kBands);
    const bool brightOn = anyNonZero(bright, kBands);

    std::vector<float> satCurve, hueCurve;
    try {
        if (satOn) {
            satCurve.assign(static_cast<size_t>(n), 0.0f);
            if (getColorAdjustmentCurve(sat, n, satCurve.data()) < 0) return -4;
        }
        if (hueOn) {
            hueCurve.assign(static_cast<size_t>(n), 0.0f);
            if (getColorAdjustmentCurve(temp, n, hueCurve.data()) < 0) return -4;
        }
    } catch (const std::bad_alloc &) {
        return -4;
    }
    if (brightOn && getColorAdjustmentCurve(bright, n, brightnessCurve) < 0) return -4;

    const float g = *saturation;
    const float step = 1.0f / static_cast<float>(n - 1);
    float rgb[3] = {0.0f, 0.0f, 0.0f};
    for (int i = 0; i < n; ++i) {
        float u;
        // u is the saturation factor, 1 when nothing is set. An overall 1.0 together with a band
        // at its top gives 2 * 2 = 4, which the limit below cuts to 3.
        if (satOn)
            u = (g != 0.0f) ? (g + 1.0f) * (2.0f * satCurve[i]) : 2.0f * satCurve[i];
        else
            u = (g != 0.0f) ? g + 1.0f : 1.0f;
        if (u > 3.0f) u = 3.0f;

        float shift = 0.0f;
        if (hueOn) {
            const float d = 2.0f * hueCurve[i] - 1.0f;
            // The product is formed in 64 bits so that a large n cannot overflow it. Hues from 91
            // to 219 degrees may turn by up to a sixth of a turn, the others by up to a twelfth.
            const int angle = static_cast<int>(static_cast<int64_t>(i) * 360 / n);
            shift = (angle >= 91 && angle <= 219) ? d * 0.16667f : d * 0.08333f;
        }
        float H = static_cast<float>(i) * step + shift;
        if (H > 1.0f) H -= 1.0f;

        float hsv[3];
        if (u <= 1.0f) {
            hsv[0] = H;
            hsv[1] = u;
            hsv[2] = 1.0f;
        } else {
            // Above 1 the excess is halved and given to saturation and value alike: u = 2 gives
            // 1.5 for both, and the limit u = 3 gives 2.
            const float w = (u - 1.0f) * 0.5f + 1.0f;
            hsv[0] = H;
            hsv[1] = w;
            hsv[2] = w;
        }
        // Where the conversion writes nothing the previous entry repeats.
        hsv2rgb_norm(hsv, rgb);
        hueTable[3 * i + 0] = rgb[0];
        hueTable[3 * i + 1] = rgb[1];
        hueTable[3 * i + 2] = rgb[2];
    }
    return brightOn ? 1 : 0;
}

// Copies nine floats each way. An unknown colour space leaves both outputs as they were and still
// returns 1, so the caller must fill them beforehand.
int getRGB_to_from_XYZ(int colourSpace, float *toXYZ, float *fromXYZ) {
    const float *to = nullptr, *from = nullptr;
    switch (colourSpace) {
        case 0:
            to = kSRGB;
            from = kSRGBInv;
            break;
        case 1:
            to = kAdobe;
            from = kAdobeInv;
            break;
        case 2:
            to = kProPhoto;
            from = kProPhotoInv;
            break;
        default:
            return 1;
    }
    std::memcpy(toXYZ, to, sizeof kSRGB);
    std::memcpy(fromXYZ, from, sizeof kSRGB);
    return 1;
}

// Rebuilds a pixel from its table colour and its channel range low..high. hueIndex must already
// include the record's offset, since it indexes the curves and, times three, the hue tables of all
// records.
int rgb_color_adjust(int bandBrightness, int hueIndex, const float *brightnessCurves, const float *hueTables, int *r,
                     int *g, float low, float high, double power, float boost, float scale, int *b) {
    if (high > 0.0f && (bandBrightness || boost != 0.0f)) {
        float f;
        if (bandBrightness)
            f = (boost != 0.0f) ? 2.0f * brightnessCurves[hueIndex] * (boost + 1.0f)
                                : 2.0f * brightnessCurves[hueIndex];
        else
            f = boost + 1.0f;
        // 1 - low / high is the pixel's saturation, so greys keep their brightness and pure
        // colours get the full factor. With low 0.2, high 0.8 and f = 2, k is 0.75 * 1 + 1 = 1.75.
        // Scaling both ends equally preserves their ratio; the test for high above 0 prevents a
        // division by zero.
        const float k = (1.0f - low / high) * (f - 1.0f) + 1.0f;
        low *= k;
        high *= k;
    }
    const float *entry = hueTables + 3 * static_cast<size_t>(hueIndex);
    int *out[3] = {r, g, b};
    for (int c = 0; c < 3; ++c) {
        // A table value of 0 lands on low and 1 on high; for a grey the two are equal and the hue
        // has no effect. The clamp is needed because brightening can push high above 1, and it
        // also keeps the base of pow from being negative.
        float v = clamp01(entry[c] * (high - low) + low);
        if (power != 1.0) v = static_cast<float>(std::pow(static_cast<double>(v), power));
        *out[c] = static_cast<int>(v * scale);
    }
    return 1;
}

// Converts the codes to linear light, scales X and Z while leaving Y alone, and converts back. The
// inputs are passed by value, so the outputs may be the same variables, as they are in
// adjust_colors_orig.
int rgb_temperature_adjust(int r, int g, int b, int bits, const float *linearTable, const void *encodeTable, float kx,
                           float kz, const float *toXYZ, const float *fromXYZ, int *ro, int *go, int *bo) {
    const int maxCode = bits == 8 ? 255 : 65535;
    auto code = [maxCode](int v) { return v < 0 ? 0 : (v > maxCode ? maxCode : v); };
    const float lin[3] = {linearTable[code(r)], linearTable[code(g)], linearTable[code(b)]};
    float xyz[3];
    for (int i = 0; i < 3; ++i) xyz[i] = toXYZ[3 * i] * lin[0] + toXYZ[3 * i + 1] * lin[1] + toXYZ[3 * i + 2] * lin[2];
    xyz[0] *= kx;
    xyz[2] *= kz;
    const float scale = bits == 8 ? 255.0f : 65535.0f;
    int *out[3] = {ro, go, bo};
    for (int i = 0; i < 3; ++i) {
        const float v = clamp01(fromXYZ[3 * i] * xyz[0] + fromXYZ[3 * i + 1] * xyz[1] + fromXYZ[3 * i + 2] * xyz[2]);
        // The linear result is itself the index into the encoding table. For 8 bits, v = 0.5 gives
        // index 127, which a gamma of 2.2 encodes as 185.
        int k = static_cast<int>(v * scale);
        if (bits == 8)
            k = static_cast<const uint8_t *>(encodeTable)[k];
        else if (bits == 16)
            k = static_cast<const uint16_t *>(encodeTable)[k];
        *out[i] = k;
    }
    return 1;
}

// Processes one band in place and returns its row count, or -4 when memory runs out. The
// per-record arrays need 1 + extraRecords entries, with the main record first. rowLength counts
// samples, not bytes.
int adjust_colors_orig(int width, int rows, int samplesPerPixel, int channelOrder, int rowLength, int bits,
                       float clipScale, float clipBlack, int colourSpace, const float *linearTable,
                       const void *encodeTable, int tableSize, int extraRecords, const float *boost,
                       const float *brightness, const float *temperature, const float *hueTables, const int *bandFlags,
                       const float *brightnessCurves, const uint8_t *recordMap, void *image) {
    if (rows <= 0) return 0;
    if (bits != 8 && bits != 16) return rows;  // nothing can be stored for other sample widths
    const int records = 1 + (extraRecords > 0 ? extraRecords : 0);

    std::vector<double> power;
    std::vector<float> kx, kz;
    try {
        power.resize(records);
        kx.resize(records);
        kz.resize(records);
    } catch (const std::bad_alloc &) {
        return -4;
    }
    for (int k = 0; k < records; ++k) {
        // This is 2 to the power -brightness / 20: a setting of 20 gives 0.5 and lifts 0.25 to
        // 0.5. A setting of 0 gives exactly 1, which lets rgb_color_adjust skip pow.
        power[k] = std::exp(-static_cast<double>(brightness[k]) * 0.6931471805599453 / 20.0);
        float xyz[3] = {0.950456f, 1.0f, 1.088754f};
        // Each unit moves the temperature by 260 K, so 10 asks for 3900 K and -10 for 9100 K.
        if (temperature[k] != 0.0f) kelvin2XYZ(static_cast<int>(6500.0f - 260.0f * temperature[k]), xyz);
        // The constants are the reciprocals of the reference X and Z above, so kx and kz are
        // ratios to that white and stay about 1 without a temperature.
        kx[k] = static_cast<float>(xyz[0] * 1.0521265581994328);
        kz[k] = static_cast<float>(xyz[2] * 0.9184811261313391);
    }
    float toXYZ[9], fromXYZ[9];
    // Loads space 0 first, so that an unknown colourSpace falls back to it.
    getRGB_to_from_XYZ(0, toXYZ, fromXYZ);
    getRGB_to_from_XYZ(colourSpace, toXYZ, fromXYZ);

    const int spp = samplesPerPixel;
    const int rPos = channelOrder == 0 ? 0 : spp - 1;
    const int bPos = channelOrder == 0 ? spp - 1 : 0;
    const int gPos = (spp - 1) / 2;
    const float inv = bits == 8 ? 1.0f / 255.0f : 1.0f / 65535.0f;
    const float scale = bits == 8 ? 255.0f : 65535.0f;
    const size_t n = static_cast<size_t>(tableSize);
    const bool useMap = recordMap && extraRecords >= 1;

    // Computes one record's version of the pixel. The offset rec * n must match the table layout
    // set up in bm_adjust_colors. Temperature comes last because it works on the finished codes.
    auto rebuild = [&](int rec, int hueIdx, float low, float high, int *out) {
        rgb_color_adjust(bandFlags[rec], static_cast<int>(rec * n) + hueIdx, brightnessCurves, hueTables, &out[0],
                         &out[1], low, high, power[rec], boost[rec], scale, &out[2]);
        if (temperature[rec] != 0.0f)
            rgb_temperature_adjust(out[0], out[1], out[2], bits, linearTable, encodeTable, kx[rec], kz[rec], toXYZ,
                                   fromXYZ, &out[0], &out[1], &out[2]);
    };

    for (int y = 0; y < rows; ++y) {
        const size_t rowOff = static_cast<size_t>(y) * static_cast<size_t>(rowLength);
        // The map holds two bytes per pixel, amount then record number, with no padding between
        // rows.
        const uint8_t *mapRow = useMap ? recordMap + static_cast<size_t>(y) * 2 * width : nullptr;
        for (int x = 0; x < width; ++x) {
            const size_t px = rowOff + static_cast<size_t>(x) * spp;
            int in[3];
            if (bits == 8) {
                const uint8_t *p = static_cast<const uint8_t *>(image) + px;
                in[0] = p[rPos];
                in[1] = p[gPos];
                in[2] = p[bPos];
            } else {
                const uint16_t *p = static_cast<const uint16_t *>(image) + px;
                in[0] = p[rPos];
                in[1] = p[gPos];
                in[2] = p[bPos];
            }
            float rgb[3];
            for (int c = 0; c < 3; ++c) {
                rgb[c] = static_cast<float>(in[c]) * inv;
                if (clipScale > 1.0f) rgb[c] = clamp01((rgb[c] - clipBlack) * clipScale);
            }
            float hsv[3];
            rgb2hsv_norm(rgb, hsv);
            int hueIdx = static_cast<int>(static_cast<float>(tableSize - 1) * hsv[0]);
            if (hueIdx < 0) hueIdx = 0;
            if (hueIdx > tableSize - 1) hueIdx = tableSize - 1;
            // V * (1 - S) is the smallest channel; together with V it carries everything about the
            // pixel except its hue.
            const float low = static_cast<float>(clamp01(static_cast<double>(hsv[2]) * (1.0 - hsv[1])));
            const float high = hsv[2];

            int extra = -1, amount = 0;
            if (mapRow) {
                const uint8_t a = mapRow[2 * x], k = mapRow[2 * x + 1];
                // Number 255 or amount 0 means the main record alone. Otherwise number 0 selects
                // record 1, and numbers past the end use the last record.
                if (k != 255 && a != 0) {
                    extra = 1 + (k < extraRecords ? k : extraRecords - 1);
                    amount = a;
                }
            }
            int out[3] = {0, 0, 0};
            // At amount 255 the main record has weight 0, so its work is skipped.
            if (!(extra >= 0 && amount == 255)) rebuild(0, hueIdx, low, high, out);
            if (extra >= 0) {
                int other[3];
                rebuild(extra, hueIdx, low, high, other);
                // The weights add up to 256, so the shift divides exactly and equal inputs stay
                // unchanged. Amount 128 weighs them 127 to 129, and 255 gives the other record in
                // full.
                for (int c = 0; c < 3; ++c) out[c] = (out[c] * (255 - amount) + other[c] * (amount + 1)) >> 8;
            }
            if (bits == 8) {
                uint8_t *p = static_cast<uint8_t *>(image) + px;
                p[rPos] = static_cast<uint8_t>(out[0]);
                p[gPos] = static_cast<uint8_t>(out[1]);
                p[bPos] = static_cast<uint8_t>(out[2]);
            } else {
                uint16_t *p = static_cast<uint16_t *>(image) + px;
                p[rPos] = static_cast<uint16_t>(out[0]);
                p[gPos] = static_cast<uint16_t>(out[1]);
                p[bPos] = static_cast<uint16_t>(out[2]);
            }
        }
    }
    return rows;
}

void adjust_colors_threaded(adjustColorsBand *b) {
    b->result = adjust_colors_orig(b->width, b->rows, b->spp, b->channelOrder, b->rowLength, b->bits, b->clipScale,
                                   b->clipBlack, b->colourSpace, b->linearTable, b->encodeTable, b->tableSize,
                                   b->extraRecords, b->boost, b->brightness, b->temperature, b->hueTables, b->bandFlags,
                                   b->brightnessCurves, b->recordMap, b->image);
}

// Entry point for a whole image. records holds the main record followed by the extra ones,
// TMPARAM_COUNT floats apart, and slot 55 of the main one gives the number of extras. Returns 1
// when there is nothing to do, -4 when memory runs out and -2 when the threads could not be run.
int bm_adjust_colors(int workers, int colourSpace, int method, float *records, const uint8_t *recordMap, void *image,
                     dimParam dim) {
    const float *first = records;
    const bool clipping = (method == 10 || method == 15) && (first[4] > 0.0f || first[5] > 0.0f);
    const bool shortcut = !clipping;
    // Map bytes select at most 255 extra records, so more are never reached.
    int extra = 0;
    if (recordMap && first[55] > 0.0f) extra = first[55] >= 255.0f ? 255 : static_cast<int>(first[55]);
    const int nRec = 1 + extra;

    const int bits = dim.bitsOut;
    const int M = bits == 8 ? 255 : 65535;
    const double gamma = colourSpace == 2 ? 1.8 : 2.2;
    std::vector<float> linear, hueTables, curves, temps, brights, boosts;
    std::vector<int> flags;
    std::vector<uint8_t> enc8;
    std::vector<uint16_t> enc16;
    try {
        linear.resize(static_cast<size_t>(M) + 1);
        if (bits == 8)
            enc8.resize(256);
        else
            enc16.resize(65536);
        hueTables.assign(static_cast<size_t>(nRec) * 3 * kHueTableSize, 0.0f);
        curves.assign(static_cast<size_t>(nRec) * kHueTableSize, 0.0f);
        temps.assign(nRec, 0.0f);
        brights.assign(nRec, 0.0f);
        boosts.assign(nRec, 0.0f);
        flags.assign(nRec, 0);
    } catch (const std::bad_alloc &) {
        return -4;
    }

    bool active = false;
    for (int k = 0; k < nRec && !active; ++k) {
        const float *rec = records + static_cast<size_t>(k) * TMPARAM_COUNT;
        // The boost of method 4 is tested separately because has_color_param does not look at it.
        active = has_color_param(method, rec) >= 1 || (method == 4 && rec[colour_setting::balancerBoost] != 0.0f);
    }
    // Clipping alone still needs the pixel pass, even when no colour setting is active.
    if (!active && shortcut) return 1;

    const double invM = 1.0 / M;
    // Fills one entry per code, M included: decoding with the gamma and encoding with its inverse.
    // The limits stop rounding from pushing the last entry past full scale, where the integer cast
    // would wrap.
    for (int k = 0; k <= M; ++k) {
        const double v = k * invM;
        const double lin = std::pow(v, gamma);
        linear[k] = static_cast<float>(lin < 1.0 ? lin : 1.0);
        double e = std::pow(v, 1.0 / gamma) * M;
        if (e > M) e = M;
        if (bits == 8)
            enc8[k] = static_cast<uint8_t>(e);
        else
            enc16[k] = static_cast<uint16_t>(e);
    }

    float clipScale = 1.0f, clipBlack = 0.0f;
    if (clipping) {
        const float black = 0.015f * first[5];
        const float white = 1.0f - 0.015f * first[4];
        // With both settings at 10, black is 0.15, white 0.85 and the scale about 1.43. If the two
        // points meet or cross, the scale stays 1 and the pixel loop does no clipping.
        if (white > black) {
            clipScale = 1.0f / (white - black);
            clipBlack = black;
        }
    }

    for (int k = 0; k < nRec; ++k) {
        const float *rec = records + static_cast<size_t>(k) * TMPARAM_COUNT;
        float sat, temp, bright;
        const int r = getColorAdjustmentLUTs(method, rec, kHueTableSize, kBands, &sat, &temp, &bright,
                                             hueTables.data() + static_cast<size_t>(k) * 3 * kHueTableSize,
                                             curves.data() + static_cast<size_t>(k) * kHueTableSize);
        if (r < 0) return r;
        flags[k] = r;
        temps[k] = temp;
        brights[k] = bright;
        boosts[k] = method == 4 ? rec[colour_setting::balancerBoost] * 0.1f : 0.0f;
    }

    const void *enc = bits == 8 ? static_cast<const void *>(enc8.data()) : enc16.data();
    // The bands hold plain pointers into the vectors of this function, so the threads must finish
    // before it returns.
    adjustColorsBand proto{};
    proto.width = dim.width;
    proto.spp = dim.spp;
    proto.channelOrder = dim.bgr;
    proto.rowLength = dim.rowOut;
    proto.bits = bits;
    proto.clipScale = clipScale;
    proto.clipBlack = clipBlack;
    proto.colourSpace = colourSpace;
    proto.linearTable = linear.data();
    proto.encodeTable = enc;
    proto.tableSize = kHueTableSize;
    proto.extraRecords = extra;
    proto.boost = boosts.data();
    proto.brightness = brights.data();
    proto.temperature = temps.data();
    proto.hueTables = hueTables.data();
    proto.bandFlags = flags.data();
    proto.brightnessCurves = curves.data();

    if (workers > row_bands::kMaxBands) workers = row_bands::kMaxBands;
    const int height = dim.height;
    // Small images run on the calling thread: each worker must get at least three rows. Testing
    // workers first also keeps the division from seeing zero.
    if (workers <= 1 || height / workers <= 2) {
        proto.rows = height;
        proto.recordMap = recordMap;
        proto.image = image;
        adjust_colors_threaded(&proto);
        return proto.result;
    }
    const int q = height / workers;
    const size_t rowBytes = static_cast<size_t>(dim.rowOut) * vzadjust::bytesPerSample(bits);
    adjustColorsBand bands[row_bands::kMaxBands];
    for (int i = 0; i < workers; ++i) {
        bands[i] = proto;
        const int start = i * q;
        // The last band takes the remainder: 103 rows on 4 workers give 25, 25, 25 and 28.
        bands[i].rows = (i == workers - 1) ? height - start : q;
        bands[i].image = static_cast<uint8_t *>(image) + static_cast<size_t>(start) * rowBytes;
        bands[i].recordMap = recordMap ? recordMap + static_cast<size_t>(start) * 2 * dim.width : nullptr;
    }
    if (!row_bands::runBandThreads(workers, [&](int i) { adjust_colors_threaded(&bands[i]); })) return -2;
    // On success this is the row count of the last band, 28 in that example, not the image height.
    return bands[workers - 1].result;
}
