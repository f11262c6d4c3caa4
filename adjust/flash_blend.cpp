// Flash blend in Oklab through 2.2-exponent decoding and encoding tables,
// rows divided over the workers by the driver's row division.
#include "adjust/flash_blend.h"
#include "base/record_fields.h"

#include <cmath>
#include <cstring>
#include <new>
#include <vector>

// Both matrices are stored row by row for apply_matrix, and each is the inverse of the other up to
// rounding.
const double bradford_d65_to_d50[9] = {1.0478112,  0.0228866,  -0.0501270, 0.0295424, 0.9904844,
                                       -0.0170491, -0.0092345, 0.0150436,  0.7521316};
const double bradford_d50_to_d65[9] = {0.9555766, -0.0230393, 0.0631636,  -0.0282895, 1.0099416,
                                       0.0210077, 0.0122982,  -0.0204830, 1.3299098};

namespace {

// Beyond this strength the mapping (S x (1.7 - 0.008 S) + 10) % would fall
// towards zero and then below it; larger settings act as this one.
constexpr float kMaxFlashStrength = 200.0f;

// Cube root to full double precision: a bit-level first guess refined by
// Halley steps (each triples the correct digits), then one Newton step.
// The library call dominated the blend's time.
double cubeRoot(double x) {
    // Zero, tiny values and NaN go to the library call, because the bit-level guess below needs a
    // positive number of normal size. Negative input is mirrored.
    if (!(x > 1e-300)) return x < -1e-300 ? -cubeRoot(-x) : std::cbrt(x);
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    // Dividing the bit pattern by three roughly divides the exponent by three, and the constant
    // restores the exponent bias lost by that. For x = 1 the guess is about 0.983, close enough
    // for two rounds.
    bits = bits / 3 + 0x2A9F7893782DA1CEull;
    double y;
    std::memcpy(&y, &bits, sizeof y);
    for (int i = 0; i < 2; ++i) {
        const double y3 = y * y * y;
        y = y * (y3 + 2.0 * x) / (2.0 * y3 + x);
    }
    return y - (y * y * y - x) / (3.0 * y * y);
}

// Takes linear channels. Each row of the first matrix sums to 1, so a grey has l = m = s and ends
// with no colour: linear 0.125 in all three channels gives L = 0.5 and a = b = 0.
void linearToOklab(double r, double g, double b, float *lab) {
    const double l = 0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b;
    const double m = 0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b;
    const double s = 0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b;
    const double l_ = cubeRoot(l), m_ = cubeRoot(m), s_ = cubeRoot(s);
    lab[0] = static_cast<float>(0.2104542553 * l_ + 0.7936177850 * m_ - 0.0040720468 * s_);
    lab[1] = static_cast<float>(1.9779984951 * l_ - 2.4285922050 * m_ + 0.4505937099 * s_);
    lab[2] = static_cast<float>(0.0259040371 * l_ + 0.7827717662 * m_ - 0.8086757660 * s_);
}

// Undoes linearToOklab by cubing instead of taking roots. Colours outside the RGB range come out
// below 0 or above 1, and limiting them is left to the caller.
void oklabToLinear(const float *lab, double *rgb) {
    const double L = lab[0], a = lab[1], b = lab[2];
    const double l_ = L + 0.3963377774 * a + 0.2158037573 * b;
    const double m_ = L - 0.1055613458 * a - 0.0638541728 * b;
    const double s_ = L - 0.0894841775 * a - 1.2914855480 * b;
    const double l = l_ * l_ * l_, m = m_ * m_ * m_, s = s_ * s_ * s_;
    rgb[0] = 4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s;
    rgb[1] = -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s;
    rgb[2] = -0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * s;
}

// The test is written so that NaN fails it and becomes 0. The blend uses the result as a table
// index, so no other value may get through.
float clampUnit(double v) {
    return v >= 0.0 ? (v > 1.0 ? 1.0f : static_cast<float>(v)) : 0.0f;
}

// Overlay weight of a record: the fractional part of its boost setting,
// limited to 0..1 (a negative or undefined boost lays nothing over).
float overlayWeight(float boost) {
    // Whole settings therefore give 0, and 2.25 gives 0.25.
    double ip;
    const double f = std::modf(static_cast<double>(boost), &ip);
    if (!(f > 0.0)) return 0.0f;
    return static_cast<float>(f);
}

// Maps a positive setting to a mixing weight: 50 gives 50 * (1.7 - 0.4) + 10 = 75 %, and 100 gives
// 100 %. The curve peaks a little above 106 and then falls, down to 30 % at the limit of 200.
// Values near 0 still give about 10 %.
float flashStrength(float S) {
    if (S > kMaxFlashStrength) S = kMaxFlashStrength;
    const float v = static_cast<float>(S * (1.7 - 0.008 * S) + 10.0);
    const float s = static_cast<float>(v * 0.01);
    return s < 1.0f ? s : 1.0f;
}

}  // namespace

void rgb_to_oklab(const float *rgb, float *lab) {
    linearToOklab(rgb[0], rgb[1], rgb[2], lab);
}

void oklab_to_rgb(const float *lab, float *rgb) {
    double v[3];
    oklabToLinear(lab, v);
    for (int c = 0; c < 3; ++c) rgb[c] = clampUnit(v[c]);
}

// The input is copied to locals first, so in and out may be the same array.
void apply_matrix(const double *m, const float *in, float *out) {
    const double x = in[0], y = in[1], z = in[2];
    for (int i = 0; i < 3; ++i) out[i] = static_cast<float>(m[3 * i] * x + m[3 * i + 1] * y + m[3 * i + 2] * z);
}

void xyz_d65_to_xyz_d50(const float *in, float *out) {
    apply_matrix(bradford_d65_to_d50, in, out);
}
void xyz_d50_to_xyz_d65(const float *in, float *out) {
    apply_matrix(bradford_d50_to_d65, in, out);
}

void rgb_to_oklab_adobe(const float *rgb, float *lab) {
    static const double toXYZ[9] = {0.7976749, 0.1351917, 0.0313534, 0.2880402, 0.7118741,
                                    0.0000857, 0.0,       0.0,       0.8252114};
    float xyz[3];
    apply_matrix(toXYZ, rgb, xyz);
    rgb_to_oklab(xyz, lab);
}

void oklab_to_rgb_adobe(const float *lab, float *rgb) {
    static const double fromXYZ[9] = {2.041369, -0.5649464, -0.3446944, -0.969266, 1.8760108,
                                      0.041556, 0.0134474,  -0.1183897, 1.0154096};
    double v[3];
    oklabToLinear(lab, v);
    const float lin[3] = {static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])};
    apply_matrix(fromXYZ, lin, rgb);
}

void compress_oklab_chroma(float *lab, float f) {
    const float c2 = lab[1] * lab[1] + lab[2] * lab[2];
    if (c2 > 16384.0f) {
        const float k = f * 128.0f / std::sqrt(c2);
        lab[1] *= k;
        lab[2] *= k;
    }
}

// Pushes lightness away from the middle with 0 and 1 fixed: 0.4 becomes 0.392 and 0.6 becomes
// 0.608.
void adjust_luminance_contrast(float *L) {
    *L = *L < 0.5f ? 0.98f * *L : 1.0f + 0.98f * (*L - 1.0f);
}

// Takes over the other pixel's colour where the two lightnesses differ by more than 5; the
// target's own lightness stays.
void preserve_edge_contrast(float *target, const float *other) {
    if (std::fabs(target[0] - other[0]) > 5.0f) {
        target[1] = other[1];
        target[2] = other[2];
    }
}

// The gradual form of preserve_edge_contrast: w = 0 keeps the target's colour, w = 1 takes the
// other's.
void blend_edge_chroma(float *target, const float *other, double w) {
    if (std::fabs(target[0] - other[0]) > 5.0f) {
        target[1] = static_cast<float>(target[1] + (other[1] - target[1]) * w);
        target[2] = static_cast<float>(target[2] + (other[2] - target[2]) * w);
    }
}

// Reduces positive a and b in darker colours, then adjusts lightness. Every factor is derived from
// the values on entry, so the colour changes do not feed into the lightness gain.
void adaptive_chroma_luminance2(float *lab) {
    const float L0 = lab[0], a0 = lab[1], b0 = lab[2];
    const float c0sq = a0 * a0 + b0 * b0;
    const float c0 = std::sqrt(c0sq);
    double e = 1.0;
    // The factor reaches log10(10) = 1 exactly at lightness 0.7, so there is no step there. At
    // 0.35 it is about 0.74: b is scaled by 0.74, a by only 0.87.
    if (L0 < 0.7f) e = std::log10(1.0 + 12.857142857142858 * L0);
    if (a0 > 0.0f) lab[1] = static_cast<float>(a0 * (1.0 + (e - 1.0) * 0.5));
    if (b0 > 0.0f) lab[2] = static_cast<float>(b0 * e);
    float L = L0;
    // Fades from half the lightness at black to the full value at 0.2: 0.1 becomes 0.075.
    if (L0 < 0.2f) L = (1.0f - 5.0f * L0) * 0.5f * L0 + 5.0f * L0 * L0;
    // The threshold is 0.125 squared, so the gain starts from 1 without a jump. A chroma of 0.225
    // gives 1.13, and the cap holds from about 0.356 on.
    if (c0sq > 0.015625f) {
        float g = 1.0f + 1.3f * (c0 - 0.125f);
        if (g > 1.3f) g = 1.3f;
        L *= g;
    }
    lab[0] = L;
}

// Blends rows firstRow up to but not including endRow and returns their number. It writes only
// those rows of the output and keeps no state between pixels, so separate bands can run side by
// side.
int blendPhotosLumaChroma_tile(const flashBlendBand *band, int firstRow, int endRow) {
    const flashBlendBand &b = *band;
    // The same positions serve both inputs and the output. In between, the arrays run red, green,
    // blue, and the channel order of the pixels is kept.
    const int rPos = b.bgr == 0 ? 0 : 2, gPos = 1, bPos = b.bgr == 0 ? 2 : 0;
    const int pos[3] = {rPos, gPos, bPos};
    const float omax = b.bitsOut == 8 ? 255.0f : 65535.0f;
    const float imax = b.bitsIn == 8 ? 255.0f : 65535.0f;
    const float sf = b.strength[0], ff = b.overlay[0];
    int rows = 0;
    for (int y = firstRow; y < endRow; ++y, ++rows) {
        const size_t inRow = static_cast<size_t>(y) * static_cast<size_t>(b.rowIn);
        const size_t outRow = static_cast<size_t>(y) * static_cast<size_t>(b.rowOut);
        // The map holds two bytes a pixel without row padding: first the amount, then the variant
        // index.
        const uint8_t *mapRow = b.recordMap ? b.recordMap + static_cast<size_t>(y) * 2 * b.width : nullptr;
        for (int x = 0; x < b.width; ++x) {
            const size_t ip = inRow + static_cast<size_t>(x) * 3;
            int res[3], fl[3];
            for (int c = 0; c < 3; ++c) {
                if (b.bitsIn == 8) {
                    res[c] = static_cast<const uint8_t *>(b.result)[ip + pos[c]];
                    fl[c] = static_cast<const uint8_t *>(b.flash)[ip + pos[c]];
                } else {
                    res[c] = static_cast<const uint16_t *>(b.result)[ip + pos[c]];
                    fl[c] = static_cast<const uint16_t *>(b.flash)[ip + pos[c]];
                }
            }
            const float rl[3] = {b.decodeResult[res[0]], b.decodeResult[res[1]], b.decodeResult[res[2]]};
            const float fli[3] = {b.decodeFlash[fl[0]], b.decodeFlash[fl[1]], b.decodeFlash[fl[2]]};
            float I[3], F[3];
            rgb_to_oklab(rl, I);
            rgb_to_oklab(fli, F);

            // The working colour has the result's lightness and the flash's colour. The colour is
            // raised by 10 %, plus 1 % for each unit of lightness difference.
            float M[3] = {I[0], F[1], F[2]};
            if (M[1] * M[1] + M[2] * M[2] > 0.0f) {
                const float k = 1.1f + 0.01f * std::fabs(I[0] - F[0]);
                M[1] *= k;
                M[2] *= k;
            }
            if (M[0] >= 0.9f) {
                // Colour fades out linearly over lightness 0.9 to 1: at 0.95 about half is left.
                // Past 1 the factor would turn negative and flip the hue, so colour is set to zero
                // instead.
                const double k = 1.0 - 9.999997615814777 * static_cast<double>(M[0] - 0.9f);
                if (k < 0.0) {
                    M[1] = 0.0f;
                    M[2] = 0.0f;
                } else {
                    M[1] = static_cast<float>(M[1] * k);
                    M[2] = static_cast<float>(M[2] * k);
                }
            }
            // This may change M[0], so the lightness tests further down see the adjusted value.
            adaptive_chroma_luminance2(M);

            const float cI = std::sqrt(I[1] * I[1] + I[2] * I[2]);
            const float cF2 = F[1] * F[1] + F[2] * F[2];
            const float cF = std::sqrt(cF2);
            // P is the result's chroma excess relative to the flash: 0.12 against 0.10 gives 0.2
            // and, in the darker half, a gain of 1.2. An almost grey flash would make the quotient
            // explode, so it counts as no excess.
            const float P = cF2 < 1e-6f ? 0.0f : (cI - cF) / cF;
            if (M[0] <= 0.5f) {
                const float k = 1.0f + (P < 0.0f ? 0.0f : (P > 0.3f ? 0.3f : P));
                M[1] *= k;
                M[2] *= k;
            }
            if (F[0] != 0.0f) {
                const float d = M[0] - 0.3f;
                const float w = std::exp(-80.0f * d * d);
                // R equals 1 + 0.6 * w * (I[0] / F[0] - 1), with w strongest at lightness 0.3. A
                // result at 0.3 under a flash at 0.6 gives 0.7. Where the result is brighter than
                // the flash R exceeds 1 and is ignored, so this step only takes colour away.
                const float R = 0.4f + 0.6f * (1.0f + w * (I[0] / F[0] - 1.0f));
                if (R < 1.0f) {
                    M[1] *= R;
                    M[2] *= R;
                }
            }

            float s = sf, f = ff;
            // Index 255 marks a pixel without a variant, which keeps the settings of record 0.
            if (mapRow && b.variants > 0 && mapRow[2 * x + 1] != 255) {
                int k = mapRow[2 * x + 1];
                if (k > b.variants - 1) k = b.variants - 1;
                const int amount = mapRow[2 * x];
                // The amount moves from the base settings to the variant's: 0 keeps the base
                // exactly, 127 gives about 0.5 and 254 reaches the variant in full.
                const float u = amount == 0 ? 0.0f : (amount + 1) / 255.0f;
                s = sf * (1.0f - u) + u * b.strength[1 + k];
                f = ff * (1.0f - u) + u * b.overlay[1 + k];
            }
            // The mix happens in Oklab against the untouched result colour, so a strength of 0
            // gives back the result's own colour.
            if (s < 1.0f)
                for (int c = 0; c < 3; ++c) M[c] = s * M[c] + (1.0f - s) * I[c];

            float rgb[3];
            oklab_to_rgb(M, rgb);
            float val[3];
            for (int c = 0; c < 3; ++c) {
                // oklab_to_rgb has limited rgb to 0..1, which keeps this index within the table.
                const int e = b.encode[static_cast<int>(rgb[c] * omax)];
                float v = static_cast<float>(e);
                if (f > 0.0f) {
                    const float r = v / omax;
                    const float xl = static_cast<float>(fl[c]) / imax;
                    // Overlay works on encoded values, not linear ones. A flash sample of 0.5
                    // changes nothing; one of 0.8 lifts 0.25 to 0.4 and 0.75 to 0.9.
                    const float o = r < 0.5f ? 2.0f * r * xl : 1.0f - 2.0f * (1.0f - r) * (1.0f - xl);
                    v = (f * o + (1.0f - f) * r) * omax;
                    v = v < 0.0f ? 0.0f : (v > omax ? omax : v);
                }
                val[c] = v;
            }
            const size_t op = outRow + static_cast<size_t>(x) * 3;
            for (int c = 0; c < 3; ++c) {
                if (b.bitsOut == 8)
                    static_cast<uint8_t *>(b.out)[op + pos[c]] = static_cast<uint8_t>(static_cast<int>(val[c]));
                else
                    static_cast<uint16_t *>(b.out)[op + pos[c]] = static_cast<uint16_t>(static_cast<int>(val[c]));
            }
        }
    }
    return rows;
}

// Entry point for the row division: the range at the head of the record tells which rows this call
// handles.
void *blendPhotosLumaChroma_tile_threaded(void *band) {
    const flashBlendBand *b = static_cast<const flashBlendBand *>(band);
    blendPhotosLumaChroma_tile(b, b->range.first, b->range.end);
    return nullptr;
}

// Builds the depth-dependent tables, turns the records into weights and hands the rows to the
// workers. Returns the height after a blend, 1 when no record asks for one, -2 for an unsupported
// format and -4 when memory runs out. In the last three cases out is not written.
int blendPhotosLumaChroma(int workers, const tmParam *records, const void *result, const void *flash,
                          const uint8_t *recordMap, void *out, dimParam dim) {
    // The blend works on red, green and blue of 3-sample 8/16-bit pixels;
    // anything else is refused and the result keeps its pixels.
    if (dim.spp != 3 || (dim.bitsIn != 8 && dim.bitsIn != 16) || (dim.bitsOut != 8 && dim.bitsOut != 16)) return -2;
    int variants = 0;
    // Variant records count only when there is a map to select them, and records must then hold
    // one more entry than this number. The limit of 255 keeps indexes at 254 or below, clear of
    // the map's marker.
    if (recordMap && records[0][method_setting::variantCount] > 0.0f)
        variants = records[0][method_setting::variantCount] >= 255.0f
                           ? 255
                           : static_cast<int>(records[0][method_setting::variantCount]);
    const int nRec = 1 + variants;
    const int inSize = dim.bitsIn == 8 ? 256 : 65536;
    const int outSize = dim.bitsOut == 8 ? 256 : 65536;

    std::vector<float> strength, overlay, decFlash, decResult;
    std::vector<int> encode;
    try {
        strength.assign(nRec, 0.0f);
        overlay.assign(nRec, 0.0f);
        decFlash.resize(inSize);
        decResult.resize(inSize);
        encode.resize(outSize);
    } catch (const std::bad_alloc &) {
        return -4;
    }

    const float invIn = 1.0f / static_cast<float>(inSize - 1);
    // A linear toe is followed by a power curve: the 8-bit sample 128 decodes to about 0.245.
    for (int i = 0; i < inSize; ++i) {
        const float v = static_cast<float>(i) * invIn;
        float d;
        if (v <= 0.04045f)
            d = static_cast<float>(v * 0.07739938080495357);
        else
            d = static_cast<float>(std::pow((v + 0.055) * 0.9478672985781991, 2.2));
        decFlash[i] = d;
        decResult[i] = d;
    }
    const double omax = outSize - 1;
    // The index is a linear value scaled to the output range and the entry is the truncated code:
    // for 8 bits, index 64 holds 129.
    for (int i = 0; i < outSize; ++i) {
        const double v = i / omax;
        float e;
        if (v <= 0.0031308)
            e = static_cast<float>(12.92 * v);
        else
            e = static_cast<float>(1.055 * std::pow(v, 0.45454545454545453) - 0.055);
        encode[i] = static_cast<int>(e * static_cast<float>(omax));
    }

    bool any = false;
    for (int k = 0; k < nRec; ++k) {
        // Field 53 is the strength setting and field 54 the boost. A record without positive
        // strength keeps weight 0 for both, so its boost is ignored and pixels mapped to it move
        // towards the plain result.
        const float S = records[k][53];
        if (S > 0.0f) {
            strength[k] = flashStrength(S);
            overlay[k] = overlayWeight(records[k][54]);
            any = true;
        }
    }
    if (!any) return 1;

    flashBlendBand rec{};
    rec.width = dim.width;
    rec.height = dim.height;
    rec.spp = dim.spp;
    rec.bitsIn = dim.bitsIn;
    rec.bitsOut = dim.bitsOut;
    rec.rowIn = dim.rowIn;
    rec.rowOut = dim.rowOut;
    rec.bgr = dim.bgr;
    // The record only borrows these tables. The vectors live in this function, so they must not be
    // resized or released until DivideWork has returned.
    rec.strength = strength.data();
    rec.overlay = overlay.data();
    rec.decodeFlash = decFlash.data();
    rec.decodeResult = decResult.data();
    rec.encode = encode.data();
    rec.variants = variants;
    rec.recordMap = variants > 0 ? recordMap : nullptr;
    rec.result = result;
    rec.flash = flash;
    rec.out = out;
    DivideWork(0, dim.height, workers < 1 ? 1 : workers, blendPhotosLumaChroma_tile_threaded, &rec, sizeof rec);
    return dim.height;
}
