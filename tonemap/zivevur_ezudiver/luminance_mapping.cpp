// Stage 3 of the Zivevur Ezudiver: the solved luminance is normalised
// between black and white points from its histogram, then every input pixel
// is mapped through it: a blend with a global logarithmic curve, shadow
// clipping, white balance, brightness, zone-dependent saturation, highlight
// and shadow smoothing and the per-colour adjustments of the settings.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "adjust/adjust.h"
#include "base/base.h"
#include "tonemap/colour_steps.h"
#include "tonemap/operator_input.h"
#include "tonemap/zivevur_ezudiver/array_log_pow.h"
#include "tonemap/zivevur_ezudiver/band_threads.h"
#include "tonemap/zivevur_ezudiver/shared_internals.h"
#include "tonemap/zivevur_ezudiver/zivevur_ezudiver.h"

namespace {

constexpr int kTable = kHueTableEntries;
// Distance in floats between the settings records packed one after another in s; record 0 is the
// main one, the extras follow.
constexpr int kRecordFloats = 60;
// The record map selects an extra with one byte and keeps 255 for "no extra", which leaves the
// selectors 0 to 254, so 255 extras.
constexpr int kMaxExtras = 255;

// Cubic in powers of x, evaluated by Horner's scheme. With its default coefficients it is zero
// everywhere.
struct Cubic {
    float a3 = 0, a2 = 0, a1 = 0, a0 = 0;
    float at(float x) const { return ((a3 * x + a2) * x + a1) * x + a0; }
};

// The argument order matters: the curve is flat at (x0, y0) but still sloped at (x1, y1).
// buildContext therefore passes the outer end of a transition first and the shared middle second,
// so that two halves join into one smooth S.
Cubic cubic(float x0, float y0, float x1, float y1) {
    Cubic c;
    coeffPoly3(&c.a3, &c.a2, &c.a1, &c.a0, x0, y0, x1, y1);
    return c;
}

// Per-record values of the colour steps.
struct MapRecord {
    // Exponent applied to the mapped luminance. For luminances below 1, a value above 1 darkens
    // and a value below 1 brightens.
    float P = 1.0f;     // luminance power
    float sat = 0.5f;   // saturation exponent base
    int tempOn = 0;
    // Factors on X and Z relative to the reference white; 1 leaves the colour alone. They are used
    // only while tempOn is set.
    float fx = 1.0f, fz = 1.0f;
    // Either one being non-zero sends the colour through the hue tables. recordOf clears both when
    // a table is absent, so finishColour need not test the pointers.
    int flag = 0, curve = 0;
    // Borrowed pointers into the buffers calc_tm3 allocates; they must outlive the record.
    const float *rgb = nullptr;     // 3 x 4096
    const float *bright = nullptr;  // 4096
};

// Everything mapRow needs that is the same for all rows, filled once by buildContext and only read
// afterwards. It owns nothing but the extras vector: the tables belong to the callers, and expLut
// points at an array in the frame of tm31, so a context must not outlive that call.
struct MapContext {
    int inType, width, spp, bgr, bitsOut, rowIn;
    // Half-open column range c0 to c1; mapRow leaves output pixels outside it unwritten.
    int c0, c1;
    float outScale;
    float smoothGamma;
    float w;              // weight of the global curve
    bool curveBlend;
    float k1, k2, rel, curveExp;
    bool clipOn;
    // Limits of the shadow clipping in natural-log luminance: full clipping below Tlow, half at
    // Tmid, none from Tc upwards.
    float Tc, Tlow, Tmid;
    Cubic clipLow, clipHigh;
    bool zonesOn, hiOn, loOn;
    // Set when the zones or the clipping are on. While it is false the Rl buffer in mapRow is not
    // filled and must not be read.
    bool needLog;
    // st3 divides shadows from highlights in log luminance, st4 and st5 are where the offsets
    // reach their full values os and oh, and m1 and m2 are the midpoints where the two cubics of
    // each side meet.
    float m1, m2, oh, os, st3, st4, st5;
    Cubic h1, h2, s1, s2;
    bool smoothOn;
    float s9, s10, Y2;
    bool boostOn;
    float boost;
    const float *expLut;   // the exponent table, times rel for RGBE input
    const float *rawExp;   // the plain exponent table
    const float *lut;
    MapRecord first;
    std::vector<MapRecord> extras;
};

// Saturation exponent of a pixel: the record's base, for the first record
// with the offset of the pixel's luminance zone, clamped to 0..1 (times 2.2
// for float input).
inline float exponentOf(const MapContext &c, const MapRecord &rec, bool firstRecord, float Rl) {
    float e = rec.sat;
    if (!firstRecord) return e;
    if (c.zonesOn) {
        if (Rl >= c.st3) {
            if (c.hiOn) e += Rl < c.m1 ? c.h1.at(Rl) : (Rl < c.st5 ? c.h2.at(Rl) : c.oh);
        } else if (c.loOn) {
            e += Rl > c.m2 ? c.s2.at(Rl) : (Rl > c.st4 ? c.s1.at(Rl) : c.os);
        }
    }
    // The clamp comes before the factor 2.2, so float input can end with an exponent of up to 2.2.
    e = clamp01(e);
    if (c.inType == 10) e *= 2.2f;
    return e;
}

// Steps 9 and 10 on a colour out of luminance Q made from the linear
// channels ch: the highlight and shadow smoothing, then the record's
// per-colour tables.
inline void finishColour(const MapContext &c, const MapRecord &rec, const float ch[3], float Q, float expScale,
                         float out[3]) {
    if (c.smoothOn) {
        float sm[3];
        const float f = c.Y2 * expScale;
        // Brings the linear colour into the same encoding as out, so that its weighted sum can be
        // compared with Q and the two colours can be blended.
        for (int k = 0; k < 3; ++k) sm[k] = c.smoothGamma == 1.0f ? ch[k] * f : std::pow(ch[k] * f, c.smoothGamma);
        const float Ws = 0.2f * sm[0] + 0.7f * sm[1] + 0.1f * sm[2];
        const float dd = Ws - Q;
        float x = 0.0f;
        bool mix = false;
        // The share of the linear colour grows with its distance from Q and stops growing at a
        // distance of 0.1. With s9 = 10 and dd = 0.05 it is 10 * 0.1 * 0.05 = 0.05, and at most
        // 0.1. The shadow side uses half that factor.
        if (c.s9 > 0.0f && Ws > Q) {
            x = c.s9 * 0.1f * (dd < 0.1f ? dd : 0.1f);
            mix = true;
        } else if (c.s10 > 0.0f && Ws < Q) {
            x = c.s10 * 0.05f * (-dd < 0.1f ? -dd : 0.1f);
            mix = true;
        }
        if (mix) {
            // The mixed-in colour has not passed through the saturation exponent, so the
            // saturation setting is applied to it here in HSL, capped at 1.
            if (c.boostOn) {
                float hsl[3];
                rgb2hsl_norm(sm, hsl);
                const float sv = hsl[1] * c.boost;
                hsl[1] = sv < 1.0f ? sv : 1.0f;
                hsl2rgb_norm(hsl, sm);
            }
            for (int k = 0; k < 3; ++k) out[k] = x * sm[k] + (1.0f - x) * out[k];
        }
    }
    // Runs last, so the tables act on the smoothed colour.
    if (rec.flag || rec.curve) rebuildThroughHueTables(rec.rgb, rec.bright, 0, rec.curve != 0, 0.0f, out);
}

// Colour of one pixel through one record: steps 5 to 10.
inline void colourOf(const MapContext &c, const MapRecord &rec, bool firstRecord, float R, float G, float B, float U,
                     float Rl, float Lp, float expScale, float out[3]) {
    // R, G and B are by-value copies, so the caller's channels stay unshifted. U is deliberately
    // still the luminance from before the shift.
    if (rec.tempOn) shiftTemperature(rec.fx, rec.fz, U, R, G, B);
    const float Q = rec.P != 1.0f ? std::pow(Lp, rec.P) : Lp;
    const float e = exponentOf(c, rec, firstRecord, Rl);
    const float invU = 1.0f / U;
    const float ch[3] = {R, G, B};
    // Dividing by the luminance leaves pure colour ratios, which e compresses: e = 0 gives a grey
    // of value Q, e = 1 keeps the input's ratios. Any common scale of channels and U cancels out,
    // so RGBE mantissas work without their exponent.
    for (int k = 0; k < 3; ++k) out[k] = std::pow(ch[k] * invU, e) * Q;
    finishColour(c, rec, ch, Q, expScale, out);
}

// Scales to the sample range and cuts off the fraction instead of rounding: 0.5 at scale 255 is
// 127.5 and becomes 127. A NaN fails the first comparison and becomes 0. scale must be the largest
// value T can hold.
template <typename T>
inline T sampleOf(float v, float scale) {
    const float s = v * scale;
    const float o = s > 0.0f ? (s < scale ? s : scale) : 0.0f;
    return static_cast<T>(static_cast<int>(o));
}

// One row of the mapping. in: the row's input; lum: its solved luminance.
// The pixels go in runs: their logarithms and powers are taken a run at a
// time, four at once, between passes of plain per-pixel arithmetic.
template <typename T>
void mapRow(const MapContext &c, const void *in, const float *lum, const uint8_t *map, T *out, int64_t planeStep,
            int outLayout) {
    const int w = c.width;
    const bool planar = outLayout == 3;
    const int64_t pix = planar ? 1 : c.spp;
    // Channel positions for output pixels: with 3 samples and bgr 0 they are 0, 1, 2, otherwise 2,
    // 1, 0. In the planar layout the step is one sample and the channels lie planeStep apart,
    // always in the order R, G, B.
    const int64_t ro = planar ? 0 : (c.bgr == 0 ? 0 : c.spp - 1);
    const int64_t go = planar ? planeStep : (c.spp - 1) / 2;
    const int64_t bo = planar ? 2 * planeStep : (c.bgr == 0 ? c.spp - 1 : 0);
    const int gi = (c.spp - 1) / 2, bi = c.spp - 1;
    // The same positions for reading; input pixels are interleaved for every type except 0.
    const int ri = c.bgr == 0 ? 0 : bi, bri = c.bgr == 0 ? bi : 0;
    const MapRecord &first = c.first;
    const bool useMap = map && !c.extras.empty();

    // The work arrays live on the stack and are reused by each run, so anything a later pass needs
    // from a pixel has to be stored in one of them.
    constexpr int kRun = 64;
    float R[kRun], G[kRun], B[kRun], U[kRun], lin[kRun], rel[kRun], es[kRun];
    float Rl[kRun], Lp[kRun], Q[kRun], ex[kRun], t0[kRun], t1[kRun];
    float sh[3][kRun], ch[3][kRun];
    bool valid[kRun];
    for (int x0 = c.c0; x0 < c.c1; x0 += kRun) {
        const int n = c.c1 - x0 < kRun ? c.c1 - x0 : kRun;
        for (int i = 0; i < n; ++i) {
            const int x = x0 + i;
            float r, g, b, u, li, re, e = 1.0f;
            // An RGBE row is stored as four planes of w bytes: all R, all G, all B, then all
            // exponents.
            if (c.inType == 0) {
                const uint8_t *row = static_cast<const uint8_t *>(in);
                const uint8_t E = row[3 * w + x];
                r = row[x];
                g = row[w + x];
                b = row[2 * w + x];
                u = 0.2126f * r + 0.7152f * g + 0.0722f * b;
                // Three scales are kept apart: r, g, b and u stay bare mantissas, li is the linear
                // luminance for the zones and the clipping, and re is that luminance divided by
                // stats[0] for the global curve.
                li = u * c.rawExp[E];
                re = u * c.expLut[E];
                e = c.rawExp[E];
                // An exponent byte of 0 means black in RGBE, whatever the mantissas hold.
                valid[i] = E != 0 && u > 0.0f;
            } else {
                if (c.inType == 1) {
                    const uint16_t *p = static_cast<const uint16_t *>(in) + static_cast<int64_t>(x) * c.spp;
                    r = c.lut[p[ri]];
                    g = c.lut[p[gi]];
                    b = c.lut[p[bri]];
                } else if (c.inType == 2) {
                    const uint8_t *p = static_cast<const uint8_t *>(in) + static_cast<int64_t>(x) * c.spp;
                    r = c.lut[p[ri]];
                    g = c.lut[p[gi]];
                    b = c.lut[p[bri]];
                } else {
                    const float *p = static_cast<const float *>(in) + static_cast<int64_t>(x) * c.spp;
                    r = p[ri];
                    g = p[gi];
                    b = p[bri];
                }
                u = 0.2126f * r + 0.7152f * g + 0.0722f * b;
                li = u;
                re = u * c.rel;
                // The comparison also rejects a NaN luminance, so logarithms and divisions further
                // down see only positive values.
                valid[i] = u > 0.0f;
            }
            if (!valid[i]) {
                // A black pixel: harmless values through the run, zeros out.
                r = g = b = u = li = re = e = 1.0f;
            }
            R[i] = r;
            G[i] = g;
            B[i] = b;
            U[i] = u;
            lin[i] = li;
            rel[i] = re;
            es[i] = e;
            // Takes the value already normalised between black and white point; black pixels get 1
            // so that the array powers stay defined.
            Lp[i] = valid[i] ? lum[x] : 1.0f;
        }
        // The log of the input luminance serves only the shadow clipping and
        // the saturation zones.
        if (c.needLog) vecmath::logArray(lin, Rl, n);
        // The global curve is ln(1 + rel) divided by the log of a base that runs from 2 in the
        // dark to 10 at the maximum. At rel = stats[1] the power term is 1, the base is 8 + 2 =
        // 10, and k1 makes the quotient exactly 1 before the exponent is applied.
        if (c.curveBlend) {
            for (int i = 0; i < n; ++i) {
                t0[i] = rel[i] + 1.0f;
                t1[i] = rel[i] * c.k2;
            }
            vecmath::logArray(t0, t0, n);
            vecmath::powArray(t1, 0.23f, t1, n);
            for (int i = 0; i < n; ++i) t1[i] = 8.0f * t1[i] + 2.0f;
            vecmath::logArray(t1, t1, n);
            for (int i = 0; i < n; ++i) t0[i] = c.k1 * t0[i] / t1[i];
            vecmath::powArray(t0, c.curveExp, t0, n);
            // Blends with weight w for the global curve. This has to precede the shadow clipping,
            // which works on the blended luminance.
            for (int i = 0; i < n; ++i) Lp[i] = c.w * t0[i] + (1.0f - c.w) * Lp[i];
        }
        if (c.clipOn)
            for (int i = 0; i < n; ++i) {
                const float rl = Rl[i];
                // Written as a negation so that a NaN logarithm also skips the clipping.
                if (!(rl < c.Tc)) continue;
                if (rl < c.Tlow) {
                    Lp[i] = 0.02f;
                } else {
                    // Z is the share of the dark floor 0.02: 1 at Tlow, 0.5 at Tmid, 0 at Tc. With
                    // Z = 0.5 a luminance of 0.3 becomes 0.15 + 0.01 = 0.16.
                    const float Z = clamp01(rl < c.Tmid ? c.clipLow.at(rl) : c.clipHigh.at(rl));
                    Lp[i] = Lp[i] * (1.0f - Z) + 0.02f * Z;
                }
            }
        // The first record: white balance, luminance power, exponent, and
        // the three channel powers.
        for (int i = 0; i < n; ++i) {
            // Works on copies, because an extra record applies its own white balance to the
            // unshifted R, G and B later on.
            float r = R[i], g = G[i], b = B[i];
            if (first.tempOn) shiftTemperature(first.fx, first.fz, U[i], r, g, b);
            sh[0][i] = r;
            sh[1][i] = g;
            sh[2][i] = b;
            // Uses the luminance from before the white balance, as colourOf does, so both paths
            // treat a shift alike.
            const float inv = 1.0f / U[i];
            ch[0][i] = r * inv;
            ch[1][i] = g * inv;
            ch[2][i] = b * inv;
            ex[i] = exponentOf(c, first, true, c.needLog ? Rl[i] : 0.0f);
        }
        // The power goes to Q and leaves Lp untouched, since colourOf raises Lp to the power of
        // its own record.
        if (first.P != 1.0f)
            vecmath::powArray(Lp, first.P, Q, n);
        else
            for (int i = 0; i < n; ++i) Q[i] = Lp[i];
        for (int k = 0; k < 3; ++k) vecmath::powArray(ch[k], ex, ch[k], n);

        for (int i = 0; i < n; ++i) {
            const int x = x0 + i;
            T *o = out + x * pix;
            // Black pixels are written here and skip the record map, so the placeholder values put
            // in above do not reach the output.
            if (!valid[i]) {
                o[ro] = o[go] = o[bo] = 0;
                continue;
            }
            float v[3] = {ch[0][i] * Q[i], ch[1][i] * Q[i], ch[2][i] * Q[i]};
            const float shifted[3] = {sh[0][i], sh[1][i], sh[2][i]};
            finishColour(c, first, shifted, Q[i], es[i], v);
            // The map holds two bytes per pixel: the weight, then the selector of the extra
            // record. Weight 0 or selector 255 leaves the first record's colour as it is.
            if (useMap && map[2 * x + 1] != 255 && map[2 * x] != 0) {
                const int sel = map[2 * x + 1];
                const int nx = static_cast<int>(c.extras.size());
                // Selector 0 means extras[0], which is settings record 1. A selector beyond the
                // last extra falls back to the last one instead of reading outside the vector.
                const MapRecord &rec = c.extras[static_cast<size_t>(sel < nx - 1 ? sel : nx - 1)];
                float vr[3];
                colourOf(c, rec, false, R[i], G[i], B[i], U[i], c.needLog ? Rl[i] : 0.0f, Lp[i], es[i], vr);
                const int a = map[2 * x];
                if (a == 255) {
                    v[0] = vr[0];
                    v[1] = vr[1];
                    v[2] = vr[2];
                } else {
                    // The two weights add up to 1 for every a: a = 127 gives 128 / 256 on both
                    // sides.
                    const float wr = (a + 1) / 256.0f, wf = (255 - a) / 256.0f;
                    for (int k = 0; k < 3; ++k) v[k] = wr * vr[k] + wf * v[k];
                }
            }
            o[ro] = sampleOf<T>(v[0], c.outScale);
            o[go] = sampleOf<T>(v[1], c.outScale);
            o[bo] = sampleOf<T>(v[2], c.outScale);
        }
    }
}

// Turns the settings record at s into per-pixel constants. s already points at the record itself,
// whereas index picks its place in flags, curves and the tables, which hold all records together.
MapRecord recordOf(const float *s, int inType, int index, const int *flags, const int *curves, const float *rgb,
                   const float *bright, bool first) {
    MapRecord r;
    // Exponential scale for the luminance power: brightness -10 gives about 2, 0 gives 1 and +10
    // gives about 0.354. The two slopes differ, so equal steps up and down are not exact inverses.
    const double br = s[zivevur_setting::brightness] < 0.0f
                              ? std::exp(static_cast<double>(s[zivevur_setting::brightness]) * -0.0693147181)
                              : std::exp(static_cast<double>(s[zivevur_setting::brightness]) * -0.103972077);
    const float g = static_cast<float>(br);
    // Just wide enough for settings from -10 to 10; a power outside it is dropped in favour of 1.
    const bool inRange = g > 0.34f && g < 2.01f;
    if (first)
        r.P = (inType == 10 ? 2.2f : 1.0f) * (inRange ? g : 1.0f);
    else
        r.P = inRange ? g : 1.0f;
    // Only the first record accepts the second saturation scale of mappingSaturation, for settings
    // above 10; the extras use the linear formula alone.
    if (first)
        r.sat = zivevur_ezudiver_detail::mappingSaturation(s[zivevur_setting::saturation]);
    else
        r.sat = (s[zivevur_setting::saturation] + 10.0f) * 0.05f;
    if (s[zivevur_setting::colourTemperature] != 0.0f) {
        // Starts at the reference white, for which both factors below come out as 1.
        float xyz[3] = {1.0f / 1.0521265581994328f, 1.0f, 1.0f / 0.9184811261313391f};
        // Positive settings lower the temperature: +10 gives 3900 K, -10 gives 9100 K.
        kelvin2XYZ(static_cast<int>(6500.0f - 260.0f * s[zivevur_setting::colourTemperature]), xyz);
        r.tempOn = 1;
        r.fx = static_cast<float>(1.0521265581994328 * xyz[0]);
        r.fz = static_cast<float>(0.9184811261313391 * xyz[2]);
    }
    r.flag = flags ? flags[index] : 0;
    r.curve = curves ? curves[index] : 0;
    // Each record owns three consecutive tables in rgb and one in bright, the layout calc_tm3
    // fills.
    r.rgb = rgb ? rgb + static_cast<size_t>(index) * 3 * kTable : nullptr;
    r.bright = bright ? bright + static_cast<size_t>(index) * kTable : nullptr;
    if (!r.rgb || !r.bright) r.flag = r.curve = 0;
    return r;
}

// relExp must have room for 256 floats and outlive c, which keeps a pointer to it. The extras
// vector may throw std::bad_alloc, which tm31 turns into -4.
void buildContext(MapContext &c, int inType, const float *s, const uint8_t *recordMap, const float *stats,
                  const float *expLut, const float *lut, dimParam d, const int *flags, const int *curves,
                  const float *rgbTables, const float *brightTables, float *relExp) {
    c.inType = inType;
    c.width = d.width;
    c.spp = d.spp;
    c.bgr = d.bgr;
    c.bitsOut = d.bitsOut;
    c.rowIn = d.rowIn;
    zivevur_ezudiver_detail::mappingColumns(s, d.width, &c.c0, &c.c1);
    c.outScale = d.bitsOut == 16 ? 65535.0f : 255.0f;
    // Float input is smoothed in linear values; the other types get the power 0.45.
    c.smoothGamma = inType == 10 ? 1.0f : 0.45f;
    const float wc = s[zivevur_setting::whiteClip] < 0.0f
                             ? 0.0f
                             : (s[zivevur_setting::whiteClip] > 10.0f ? 10.0f : s[zivevur_setting::whiteClip]);
    (void)wc;

    const float lnMin = std::log(stats[2]);
    // stats[1] is a maximum relative to stats[0], so their product is the maximum on the scale of
    // the input luminance.
    const float lnMax = std::log(stats[0] * stats[1]);
    const float a = 0.4f * (lnMax - stats[3]);
    // The setting moves the threshold as a percentage of the way from the darkest log luminance to
    // stats[3]. With lnMin = -4, stats[3] = 0 and lnMax = 5, a setting of 25 gives Tc = -3, a = 2,
    // Tlow = -5 and Tmid = -4.
    c.Tc = lnMin + 0.01f * s[zivevur_setting::shadowsClipping] * (stats[3] - lnMin);
    c.Tlow = c.Tc - a;
    c.Tmid = (c.Tlow + c.Tc) * 0.5f;
    c.clipOn = s[zivevur_setting::shadowsClipping] > 0.0f;
    // Both halves end at (Tmid, 0.5) with the same slope and are flat at their outer ends, so
    // clipping sets in and saturates without a visible edge.
    c.clipLow = cubic(c.Tlow, 1.0f, c.Tmid, 0.5f);
    c.clipHigh = cubic(c.Tc, 0.0f, c.Tmid, 0.5f);

    c.w = zivevur_ezudiver_detail::mappingCurveWeight(inType, s[zivevur_setting::strength]);
    c.curveBlend = s[zivevur_setting::shadowsClipping] > 0.0f || c.w > 0.0f;
    if (stats[1] > 0.0f) {
        // Chosen so that the curve reaches 1 at the largest relative luminance: for stats[1] = 9
        // it is ln 10 / ln 10 = 1.
        c.k1 = static_cast<float>(std::log(10.0) / std::log(1.0 + static_cast<double>(stats[1])));
        c.k2 = 1.0f / stats[1];
    } else {
        c.k1 = c.k2 = 1.0f;
    }
    c.rel = stats[0] > 0.0f ? 1.0f / stats[0] : 1.0f;
    c.curveExp = zivevur_ezudiver_detail::mappingCurveExponent(s[zivevur_setting::saturation]);

    if (s[zivevur_setting::highlightsSmoothing] > 0.0f) {
        const float wcp = (s[zivevur_setting::whiteClip] < 0.0f || s[zivevur_setting::whiteClip] > 10.0f)
                                  ? 0.251f
                                  : s[zivevur_setting::whiteClip] + 0.001f;
        c.Y2 = static_cast<float>(std::exp(-static_cast<double>(stats[6])) * 0.01 * (100.0 - static_cast<double>(wcp)));
    } else {
        c.Y2 = 1.0f;
    }
    c.s9 = s[zivevur_setting::highlightsSmoothing];
    c.s10 = s[zivevur_setting::shadowsSmoothing];
    c.smoothOn = s[zivevur_setting::highlightsSmoothing] > 0.0f || s[zivevur_setting::shadowsSmoothing] > 0.0f;
    c.boostOn = false;
    c.boost = 1.0f;
    // Settings from -2 to 0 leave the smoothing colour alone, and so does any that truncates to 0,
    // such as 0.5. A setting of 5 gives a boost of 1.5, one of -5 gives 0.5.
    if (s[zivevur_setting::saturation] < -2.0f || s[zivevur_setting::saturation] > 0.0f) {
        const int k = static_cast<int>(s[zivevur_setting::saturation]);
        if (k != 0) {
            c.boostOn = true;
            c.boost = 1.0f + 0.1f * static_cast<float>(k);
        }
    }

    c.first = recordOf(s, inType, 0, flags, curves, rgbTables, brightTables, true);
    const float sat = c.first.sat;
    c.st3 = stats[3];
    c.st4 = stats[4];
    c.st5 = stats[5];
    c.m1 = (stats[3] + stats[5]) * 0.5f;
    c.m2 = (stats[3] + stats[4]) * 0.5f;
    // A positive setting is scaled by the room above the base and a negative one by the base
    // itself, so for a base within 0 to 1 settings of +10 and -10 land on 1 and 0.
    c.oh = s[zivevur_setting::saturationHighlights] > 0.0f
                   ? 0.1f * s[zivevur_setting::saturationHighlights] * (1.0f - sat)
                   : 0.1f * s[zivevur_setting::saturationHighlights] * sat;
    c.os = s[zivevur_setting::saturationShadows] > 0.0f ? 0.1f * s[zivevur_setting::saturationShadows] * (1.0f - sat)
                                                        : 0.1f * s[zivevur_setting::saturationShadows] * sat;
    // Each side is built from two cubics that share a midpoint at half the offset. The flat ends
    // lie at stats[3] and at the outer limit, where they meet the constant parts.
    c.h1 = cubic(stats[3], 0.0f, c.m1, c.oh * 0.5f);
    c.h2 = cubic(stats[5], c.oh, c.m1, c.oh * 0.5f);
    c.s1 = cubic(stats[4], c.os, c.m2, c.os * 0.5f);
    c.s2 = cubic(stats[3], 0.0f, c.m2, c.os * 0.5f);
    c.hiOn = s[zivevur_setting::saturationHighlights] != 0.0f;
    c.loOn = s[zivevur_setting::saturationShadows] != 0.0f;
    c.zonesOn = c.hiOn || c.loOn;
    // Any new use of Rl in mapRow has to be added to this condition.
    c.needLog = c.zonesOn || c.clipOn;

    if (recordMap && s[method_setting::variantCount] >= 1.0f) {
        const int extras = s[method_setting::variantCount] >= static_cast<float>(kMaxExtras)
                                   ? kMaxExtras
                                   : static_cast<int>(s[method_setting::variantCount]);
        // Starts at 1 because record 0 is already in c.first.
        for (int r = 1; r <= extras; ++r)
            c.extras.push_back(recordOf(s + static_cast<size_t>(r) * kRecordFloats, inType, r, flags, curves,
                                        rgbTables, brightTables, false));
    }
    // RGBE input: the relative scale is folded into a copy of the table.
    for (int e = 0; e < 256; ++e) relExp[e] = expLut[e] * c.rel;
    c.expLut = relExp;
    c.rawExp = expLut;
    c.lut = lut;
}

// Bytes from one input row to the next. rowIn counts samples, hence the factors 2 and 4 for 16-bit
// and float input; type 0 ignores it, since its four byte planes make a row of 4 * w.
size_t inputRowBytes(int inType, dimParam d) {
    const size_t w = static_cast<size_t>(d.width > 0 ? d.width : 0);
    const size_t row = static_cast<size_t>(d.rowIn > 0 ? d.rowIn : 0);
    switch (inType) {
    case 0: return 4 * w;
    case 1: return 2 * row;
    case 10: return 4 * row;
    default: return row;
    }
}

}  // namespace

namespace zivevur_ezudiver_detail {

// Two scales share one setting: up to 10 it runs from -10 (0) through 0 (0.5) to 10 (1), above
// that it is a percentage, so 50 gives 0.5 again.
float mappingSaturation(float v) { return v > 10.0f ? v * 0.01f : (v + 10.0f) * 0.05f; }

// Constant 0.45 up to a setting of 50. Above that it restarts near 0.35 and rises to 0.9 at 100.
float mappingCurveExponent(float v) { return v > 50.0f ? 0.35f + 0.011f * (v - 50.0f) : 0.45f; }

// The weight falls as strength grows, so a strong setting relies more on the solved luminance. For
// types 0 and 10 it runs from 0.891 at 1 to 0 at 100. For 1 and 2 the two lines meet at 40, with
// about 0.456 on either side, and 100 still leaves about 0.15.
float mappingCurveWeight(int inType, float strength) {
    const float p = strength > 1.0f ? strength : 1.0f;
    if (inType == 0 || inType == 10) return 0.009f * (100.0f - p);
    if (inType == 1 || inType == 2) return p > 40.0f ? (129.4f - p) * 0.0051f : (100.0f - p) * 0.0076f;
    return 0.0f;
}

// Yields the half-open column range to map. A start or end that is zero, negative or outside the
// row is replaced by the row's own limit, so zeros select the full width.
void mappingColumns(const float *s, int width, int *c0, int *c1) {
    *c0 = (s[method_setting::previewColumnStart] > 0.0f &&
           s[method_setting::previewColumnStart] < static_cast<float>(width - 1))
                  ? static_cast<int>(s[method_setting::previewColumnStart])
                  : 0;
    *c1 = (s[method_setting::previewColumnEnd] > 0.0f &&
           s[method_setting::previewColumnEnd] < static_cast<float>(width))
                  ? static_cast<int>(s[method_setting::previewColumnEnd])
                  : width;
}

}  // namespace zivevur_ezudiver_detail

// Solves for a cubic through both points with slope 0 at x0 and 1.5 times the mean slope at x1.
// From (0, 0) to (1, 0.5) m is 2 and the result is -0.25 x^3 + 0.75 x^2, whose slope at 1 is 0.75.
void coeffPoly3(float *a3, float *a2, float *a1, float *a0, float x0, float y0, float x1, float y1) {
    const float m = 2.0f * (x1 * x1 * x1 - x0 * x0 * x0) + 6.0f * x0 * x1 * (x0 - x1);
    // Equals 2 * (x1 - x0)^3, so it vanishes when the points share one x. The cubic is then zero
    // everywhere, not y0.
    if (m == 0.0f) {
        *a3 = *a2 = *a1 = *a0 = 0.0f;
        return;
    }
    *a3 = (y0 - y1) / m;
    *a2 = -3.0f * x1 * *a3;
    *a1 = (6.0f * x1 * x0 - 3.0f * x0 * x0) * *a3;
    *a0 = y0 - (*a3 * x0 * x0 * x0 + *a2 * x0 * x0 + *a1 * x0);
}

// Single-threaded form, which tm31 uses for the luminance it finds inside the output buffer.
int tm30(const float *s, const float *stats, float *lum, dimParam d) {
    return zivevur_ezudiver_detail::normaliseLuminance(s, stats, lum, d, 1);
}

namespace zivevur_ezudiver_detail {

// Rewrites lum in place so that the black point becomes 0 and the white point 1. Three passes do
// it: cap and find the extremes, fill the histogram, then rescale. Returns the height, -4 when
// memory runs out, or -5 when the points leave no range; in that last case lum has already been
// capped.
int normaliseLuminance(const float *s, const float *stats, float *lum, dimParam d, int threads) {
    (void)stats;
    constexpr int kBins = 65536;
    const int64_t N = static_cast<int64_t>(d.width) * d.height;
    if (N <= 0) return d.height;
    const float wc = s[zivevur_setting::whiteClip] < 0.0f
                             ? 0.0f
                             : (s[zivevur_setting::whiteClip] > 10.0f ? 10.0f : s[zivevur_setting::whiteClip]);
    const float bc = s[zivevur_setting::blackClip] < 0.0f
                             ? 0.0f
                             : (s[zivevur_setting::blackClip] > 10.0f ? 10.0f : s[zivevur_setting::blackClip]);
    threads = clampWorkers(threads);
    // Threads are used only if each gets at least 65536 pixels.
    if (N / threads < (1 << 16)) threads = 1;
    std::vector<int64_t> hist;
    std::vector<std::vector<int64_t>> parts;
    try {
        hist.assign(kBins, 0);
        // Every band counts into a histogram of its own, so no two threads increment the same bin.
        if (threads > 1) parts.assign(static_cast<size_t>(threads), std::vector<int64_t>(kBins, 0));
    } catch (const std::bad_alloc &) {
        return -4;
    }
    // Extremes and counts add up the same way in any order, so the bands
    // give the one result of a single pass.
    const int64_t q = N / threads;
    // Recovers the band number from the start of its range, which relies on ranges starting at
    // multiples of q. For N = 10 and 3 threads q is 3 and the starts 0, 3 and 6 give 0, 1 and 2;
    // the minimum keeps the remainder in the last band.
    auto bandOf = [&](int64_t i0) { return static_cast<int>(i0 / q < threads ? i0 / q : threads - 1); };
    float los[kMaxBands], his[kMaxBands];
    // Infinities are neutral for the merge below, so a band that gets no pixels does not affect
    // the extremes.
    for (int k = 0; k < kMaxBands; ++k) {
        los[k] = INFINITY;
        his[k] = -INFINITY;
    }
    forRanges(threads, N, 1 << 16, [&](int64_t i0, int64_t i1) {
        const int k = bandOf(i0);
        float mn = INFINITY, mx = -INFINITY;
        for (int64_t i = i0; i < i1; ++i) {
            float v = lum[i];
            // The capped value is written back, so the later passes see the same data as the
            // extremes.
            if (v > 5.0f) v = 5.0f;
            lum[i] = v;
            if (v < mn) mn = v;
            if (v > mx) mx = v;
        }
        los[k] = mn;
        his[k] = mx;
    });
    float lo = INFINITY, hi = -INFINITY;
    for (int k = 0; k < threads; ++k) {
        if (los[k] < lo) lo = los[k];
        if (his[k] > hi) hi = his[k];
    }
    double scale;
    // A flat image has no range to divide by. It is measured from 0 instead, which puts its value
    // in the middle bin; the fixed scale avoids dividing by a value near zero.
    if (hi > lo) {
        scale = 65535.0 / static_cast<double>(hi - lo);
    } else {
        lo = 0.0f;
        scale = hi < 1e-30f ? 3.27675e8 : 32767.5 / static_cast<double>(hi);
    }
    forRanges(threads, N, 1 << 16, [&](int64_t i0, int64_t i1) {
        int64_t *h = threads > 1 ? parts[static_cast<size_t>(bandOf(i0))].data() : hist.data();
        for (int64_t i = i0; i < i1; ++i) {
            // Rounds to the nearest bin, so bin b stands for the luminance b / scale + lo, the
            // formula used backwards for the two points below.
            const double t = static_cast<double>(lum[i] - lo) * scale + 0.5;
            const int b = t > 0.0 ? (t < 65535.0 ? static_cast<int>(t) : 65535) : 0;
            ++h[b];
        }
    });
    // parts is empty for a single thread, whose counts went straight into hist.
    for (const auto &h : parts)
        for (int b = 0; b < kBins; ++b) hist[static_cast<size_t>(b)] += h[static_cast<size_t>(b)];
    // Half of the setting is the percentage: black clip 1 on 1000 x 1000 pixels asks for 5000
    // pixels at or below the black point. With 0 the very first bin satisfies the test.
    const float blackCount = static_cast<float>(bc * 0.005) * static_cast<float>(d.width) * static_cast<float>(d.height);
    int black = kBins;
    int64_t run = 0;
    for (int b = 0; b < kBins; ++b) {
        run += hist[static_cast<size_t>(b)];
        if (static_cast<float>(run) >= blackCount) {
            black = b;
            break;
        }
    }
    // Number of pixels that may stay below the white clipping; the 0.0001 keeps it slightly under
    // the full count even with a setting of 0.
    const float t = static_cast<float>((100.0 - (static_cast<double>(wc) + 0.0001)) * 0.01) * static_cast<float>(d.width) *
                    static_cast<float>(d.height);
    int white;
    if (t >= static_cast<float>(N)) {
        white = 65534;
    } else {
        int64_t remaining = N - hist[65534];
        int j = 65533;
        // Takes bins off from the top until no more than t pixels remain; j then stands one below
        // the last bin taken off. It can reach -1, which the range check below rejects.
        while (t < static_cast<float>(remaining) && j >= 0) {
            remaining -= hist[static_cast<size_t>(j)];
            --j;
        }
        white = j;
    }
    const float Bp = static_cast<float>(black / scale + lo);
    const float Wp = static_cast<float>(white / scale + lo);
    // The negated form also catches NaN, and it guards the division by range.
    if (!(Bp < Wp)) return -5;
    const float range = Wp - Bp;
    forRanges(threads, N, 1 << 16, [&](int64_t i0, int64_t i1) {
        for (int64_t i = i0; i < i1; ++i) {
            const float v = (lum[i] - Bp) / range;
            // Only the lower side is clamped. Values above the white point stay above 1 and are
            // cut off by sampleOf on output.
            lum[i] = v > 0.0f ? v : 0.0f;
        }
    });
    return d.height;
}

}  // namespace zivevur_ezudiver_detail

// Maps d.height rows. lum must already be normalised, except out of core, where this function does
// that itself. Returns the number of rows or a negative code: -4 for memory, -1 if the temporary
// file does not open, -312 for a short read, or the error of tm30.
int tm31(int inType, const float *s, const uint8_t *recordMap, const float *stats, const float *expLut,
         const float *lut, dimParam d, optimParam o, progressCb cb, const void *input, float *lum, void *output,
         const int *flags, const int *curves, const float *rgbTables, const float *brightTables) {
    MapContext c;
    float relExp[256];
    try {
        buildContext(c, inType, s, recordMap, stats, expLut, lut, d, flags, curves, rgbTables, brightTables, relExp);
    } catch (const std::bad_alloc &) {
        return -4;
    }
    const int h = d.height;
    if (h <= 0) return 0;
    const size_t w = static_cast<size_t>(d.width);
    // About ten progress reports for tall images, at least one row apart: 100 rows give a step of
    // 10 and take prog from 0.8 to about 1.
    const int step = std::max(1, static_cast<int>(h * 0.1 + 0.5));
    float prog = 0.8f;
    const bool planar = d.outLayout == 3;
    // rowOut counts samples, not bytes; the typed pointers below do the scaling. Planes are packed
    // without padding.
    const size_t outRowSamples = planar ? w : static_cast<size_t>(d.rowOut);
    const int64_t plane = static_cast<int64_t>(w) * h;

    // The offset places the luminance at the very end of a 16-bit output: its 4 * w * h bytes
    // start at (rowOut - 2 * w) * h * 2. With rowOut = 3 * w, output row y ends at 6 * w * (y + 1)
    // bytes, which does not pass the start of luminance row y + 1.
    if (o.outOfCore) {
        // The solved luminance lies inside the output buffer, behind the
        // rows still to be written; each row of it is taken out before the
        // row's output overwrites it.
        uint8_t *at = static_cast<uint8_t *>(output) +
                      (static_cast<size_t>(d.rowOut) - 2 * w) * static_cast<size_t>(h) * 2;
        // With an odd pixel count the luminance starts two bytes off the
        // alignment of a float: it is moved down to the aligned address
        // below, which still lies behind every row still to be written.
        const size_t off = reinterpret_cast<uintptr_t>(at) % alignof(float);
        if (off != 0) {
            std::memmove(at - off, at, sizeof(float) * w * static_cast<size_t>(h));
            at -= off;
        }
        float *inside = reinterpret_cast<float *>(at);
        // The whole plane is normalised before the first output row is written, because its
        // histogram needs every pixel.
        const int r30 = tm30(s, stats, inside, d);
        if (r30 < 0) return r30;
        FILE *f = o.tempPath0 ? std::fopen(o.tempPath0, "rb") : nullptr;
        if (!f) return -1;
        std::vector<uint8_t> row;
        std::vector<float> lrow;
        try {
            row.resize(4 * w);
            lrow.resize(w);
        } catch (const std::bad_alloc &) {
            std::fclose(f);
            return -4;
        }
        for (int y = 0; y < h; ++y) {
            // Reads four items of w bytes, one per plane of the RGBE row, so a result of 4 means
            // the complete row arrived.
            const size_t got = std::fread(row.data(), w, 4, f);
            if (got != 4) {
                std::printf("tm3 could not read from input file at %zu  - returned  %d  instead of 4\n",
                            static_cast<size_t>(y), static_cast<int>(got));
                std::fclose(f);
                return -312;
            }
            std::memcpy(lrow.data(), inside + static_cast<size_t>(y) * w, sizeof(float) * w);
            // No record map is passed here, so out of core only the first record applies.
            if (d.bitsOut == 16)
                mapRow(c, row.data(), lrow.data(), nullptr,
                       static_cast<uint16_t *>(output) + static_cast<size_t>(y) * outRowSamples, plane, d.outLayout);
            else
                mapRow(c, row.data(), lrow.data(), nullptr,
                       static_cast<uint8_t *>(output) + static_cast<size_t>(y) * outRowSamples, plane, d.outLayout);
            if (cb && y % step == 0) {
                prog += 0.02f;
                progress(1, cb, nullptr, prog);
            }
        }
        std::fclose(f);
        return h;
    }

    const size_t inRow = inputRowBytes(inType, d);
    for (int y = 0; y < h; ++y) {
        const void *in = static_cast<const uint8_t *>(input) + static_cast<size_t>(y) * inRow;
        const float *l = lum + static_cast<size_t>(y) * w;
        // Two bytes per pixel without row padding, the layout mapRow indexes.
        const uint8_t *m = recordMap ? recordMap + static_cast<size_t>(y) * 2 * w : nullptr;
        if (d.bitsOut == 16)
            mapRow(c, in, l, m, static_cast<uint16_t *>(output) + static_cast<size_t>(y) * outRowSamples, plane,
                   d.outLayout);
        else
            mapRow(c, in, l, m, static_cast<uint8_t *>(output) + static_cast<size_t>(y) * outRowSamples, plane, d.outLayout);
        if (cb && y % step == 0) {
            prog += 0.02f;
            progress(1, cb, nullptr, prog);
        }
    }
    return h;
}

// Adapter that runs one band and leaves the return value in the band for calc_tm3 to read.
void tm3_threaded(tm3Band *b) {
    b->result = tm31(b->inType, b->s, b->recordMap, b->stats, b->expLut, b->lut, b->d, b->o, b->cb, b->input, b->lum,
                     b->output, b->flags, b->curves, b->rgbTables, b->brightTables);
}

// Prepares the colour tables of all records, normalises the luminance once over the whole image,
// then maps it in one go or in bands. The normalising must stay ahead of the split: black and
// white points taken per band would show as steps between bands.
int calc_tm3(int inType, const float *s, const uint8_t *recordMap, const float *stats, const float *expLut,
             const float *lut, dimParam d, optimParam o, progressCb cb, int keep, float *keepBuffer,
             const void *input, float *lum, void *output) {
    int records = 1;
    // Applies the same limit as buildContext, so every record created there has its slot in the
    // arrays below.
    if (recordMap && s[method_setting::variantCount] >= 1.0f)
        records += s[method_setting::variantCount] >= static_cast<float>(kMaxExtras)
                           ? kMaxExtras
                           : static_cast<int>(s[method_setting::variantCount]);
    const size_t nrec = static_cast<size_t>(records);
    // The parentheses zero the memory, so a record without colour adjustments keeps flag 0 and its
    // tables go unused.
    std::unique_ptr<float[]> rgb(new (std::nothrow) float[3 * nrec * kTable]());
    std::unique_ptr<float[]> bright(new (std::nothrow) float[nrec * kTable]());
    std::unique_ptr<int[]> flags(new (std::nothrow) int[nrec]());
    std::unique_ptr<int[]> curves(new (std::nothrow) int[nrec]());
    if (!rgb || !bright || !flags || !curves) return -4;
    for (int r = 0; r < records; ++r) {
        float copy[kRecordFloats];
        std::memcpy(copy, s + static_cast<size_t>(r) * kRecordFloats, sizeof copy);
        // Cleared in a local copy, so the tables are built without these three entries while s
        // still carries them to buildContext.
        copy[2] = copy[8] = copy[12] = 0.0f;
        if (has_color_param(1, copy) == 2) {
            float sat = 0.0f, temp = 0.0f, br = 0.0f;
            const int res = getColorAdjustmentLUTs(1, copy, kTable, 8, &sat, &temp, &br,
                                                   rgb.get() + 3 * static_cast<size_t>(r) * kTable,
                                                   bright.get() + static_cast<size_t>(r) * kTable);
            // A negative result leaves the flag at 0 and the record is mapped without tables.
            if (res >= 0) {
                flags[static_cast<size_t>(r)] = 1;
                curves[static_cast<size_t>(r)] = res;
            }
        }
    }

    // With reuse mode 1 the normalising is skipped, so lum must then come in already normalised.
    if (s[method_setting::reuseMode] != 1.0f) {
        if (o.outOfCore)
            return tm31(inType, s, recordMap, stats, expLut, lut, d, o, cb, input, lum, output, flags.get(), curves.get(),
                        rgb.get(), bright.get());
        const int r = zivevur_ezudiver_detail::normaliseLuminance(s, stats, lum, d, o.threads);
        if (r < 0) return r;
        // The copy is taken between the two steps and thus holds the normalised luminance; the
        // buffer needs width * height floats.
        if (keep && keepBuffer)
            std::memcpy(keepBuffer, lum, sizeof(float) * static_cast<size_t>(d.width) * static_cast<size_t>(d.height));
    }

    const int T = o.outOfCore ? 0 : o.threads;
    if (T <= 1 || d.height < 2)
        return tm31(inType, s, recordMap, stats, expLut, lut, d, o, cb, input, lum, output, flags.get(), curves.get(),
                    rgb.get(), bright.get());

    // At most one band per row, which keeps per at 1 or more.
    const int n = zivevur_ezudiver_detail::clampWorkers(T) > d.height ? d.height : zivevur_ezudiver_detail::clampWorkers(T);
    const bool planar = d.outLayout == 3;
    dimParam bd = d;
    // tm31 derives the plane distance from the height it is given, which for a band is not the
    // image height. Bands therefore write interleaved, and splitIntoColourPlanes separates the
    // whole image at the end.
    bd.outLayout = 0;
    // Bands render interleaved pixels; before a split into planes they must
    // lie back to back whatever rowOut says.
    if (planar) bd.rowOut = d.spp * d.width;
    const size_t w = static_cast<size_t>(d.width);
    const size_t inRow = inputRowBytes(inType, d);
    // In bytes, because the band outputs are placed with a byte pointer.
    const size_t outRow = static_cast<size_t>(bd.rowOut) * (d.bitsOut == 16 ? 2 : 1);
    const int per = d.height / n;
    tm3Band bands[zivevur_ezudiver_detail::kMaxBands];
    for (int k = 0; k < n; ++k) {
        const size_t first = static_cast<size_t>(k) * static_cast<size_t>(per);
        tm3Band &b = bands[k];
        b.inType = inType;
        b.s = s;
        b.recordMap = recordMap ? recordMap + first * 2 * w : nullptr;
        b.stats = stats;
        b.expLut = expLut;
        b.lut = lut;
        b.d = bd;
        // The last band takes the remainder: 100 rows in 8 bands give seven of 12 and a last one
        // of 16.
        b.d.height = k == n - 1 ? d.height - static_cast<int>(first) : per;
        b.o = o;
        // Only the first band reports progress, so the callback is not called from several bands
        // at once.
        b.cb = k == 0 ? cb : nullptr;
        b.input = static_cast<const uint8_t *>(input) + first * inRow;
        b.lum = lum + first * w;
        b.output = static_cast<uint8_t *>(output) + first * outRow;
        // All bands share these tables and only read them; this function keeps ownership until it
        // returns.
        b.flags = flags.get();
        b.curves = curves.get();
        b.rgbTables = rgb.get();
        b.brightTables = bright.get();
        b.result = 0;
    }
    int err = 0;
    if (zivevur_ezudiver_detail::runStartedBands(bands, n, [](tm3Band &b) { tm3_threaded(&b); }, &err) < n) return -2;
    const int result = bands[n - 1].result;
    if (result < 0) return result;
    // Uses the original d, which still asks for planes, not the altered copy given to the bands.
    if (planar) return splitIntoColourPlanes(output, d);
    return result;
}
