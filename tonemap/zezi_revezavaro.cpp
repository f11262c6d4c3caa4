// Zezi Revezavaro: each pixel goes through V = c / (c + (b A)^g), where the
// adaptation luminance A mixes the pixel's own luminance with the image's
// median. Everything that depends only on the settings and the statistics is
// prepared once per call; the per-pixel work is one power and one division
// per channel, plus the optional colour steps.
#include "tonemap/zezi_revezavaro.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "adjust/adjust.h"
#include "tonemap/colour_steps.h"
#include "tonemap/operator_input.h"
#include "tonemap/result_layout.h"
#include "tonemap/zezi_revezavaro_detail.h"

namespace {

constexpr int kTable = kHueTableEntries;
constexpr int kMaxWorkers = 32;  // size of the thread and band tables
constexpr int kRecordFloats = 60;
// The map's record byte selects at most extra record 254 (255 means none),
// so records beyond this many extras can never be reached.
constexpr int kMaxExtras = 255;


// Exponent of the brightness setting, used as b = exp(-Q), so a larger Q shrinks b and brightens
// the result. The pieces meet at 0 and at -6, where both lower formulas give -3. Examples: p = 10
// gives 3, p = -10 gives -9. The positive branch peaks at p = 20 and falls beyond it.
float brightnessQ(float p) {
    if (p > 0.0f) return (0.4f - 0.01f * p) * p;
    if (p > -6.0f) return 0.5f * p;
    return p * ((-6.0f - p) * 0.1f + 0.5f);
}

// V(L) of the curve for a grey luminance L.
inline float curveValue(float H, float L, float A, float b, double g) {
    // The tiny addend keeps the denominator above zero when luminance and adaptation are both 0,
    // so black yields 0 instead of 0/0.
    const double d = std::pow(static_cast<double>(b * A), g) + 1e-20;
    return static_cast<float>(H * static_cast<double>(L) / (static_cast<double>(L) + d));
}

// Brightness, black and white points and colour steps of one record.
void deriveRecord(const float *rec, const float *first, const tmSimpleContext &c, float Lmin, float Lmax,
                  bool truncTemperature, tmSimpleRecord *out) {
    // Needs H, K, Am and g of the context already set, because the end points below are found by
    // running the curve itself.
    out->b = static_cast<float>(std::exp(-static_cast<double>(brightnessQ(rec[zezi_setting::brightness]))));

    out->tempOn = 0;
    out->kx = 1.0f;
    out->kz = 1.0f;
    // The first record uses whole steps only, the extra ones keep fractions: 0.5 means no shift in
    // the first record but 6370 K in an extra one.
    const float tset =
            truncTemperature ? std::trunc(rec[zezi_setting::colourTemperature]) : rec[zezi_setting::colourTemperature];
    // The self-comparison is false for NaN, which therefore leaves the shift off.
    if (tset != 0.0f && tset == tset) {
        // Neutral white, kept when the daylight formula gives no answer.
        float xyz[3] = {1.0f / 1.0521265581994328f, 1.0f, 1.0f / 0.9184811261313391f};
        // Each unit moves the temperature by 260 K: a setting of 10 asks for 3900 K, -10 for 9100
        // K.
        kelvin2XYZ(static_cast<int>(6500.0f - 260.0f * tset), xyz);
        out->tempOn = 1;
        // Dividing by the neutral white turns the answer into a ratio, so the preset xyz gives kx
        // = kz = 1 and changes nothing.
        out->kx = static_cast<float>(xyz[0] * 1.0521265581994328);
        out->kz = static_cast<float>(xyz[2] * 0.9184811261313391);
    }

    // Saturation settings strictly between -1 and 1 truncate to 0 and count as off. NaN would pass
    // the first test, hence the second.
    out->satOn = std::trunc(rec[zezi_setting::saturation]) != 0.0f &&
                 rec[zezi_setting::saturation] == rec[zezi_setting::saturation];
    // A setting of 10 doubles the saturation, and -10 brings the factor to 0, which leaves grey.
    out->satFactor = rec[zezi_setting::saturation] * 0.1f + 1.0f;

    // The darkest and brightest luminances go through the same adaptation mix and curve as the
    // pixels, so the output range is known before any pixel is rendered.
    const float vmax = curveValue(c.H, Lmax, c.K * Lmax + c.Am, out->b, c.g);
    const float vmin = curveValue(c.H, Lmin, c.K * Lmin + c.Am, out->b, c.g);
    const float D = vmax - vmin;
    // Clip points come from the first record whatever record is being derived, so that blended
    // records share them. Each unit of first[4] raises black by 2 % of the curve's span, and each
    // unit of first[3] lowers white by 3 %.
    out->black = vmin + 0.02f * first[4] * D;
    const float white = vmax - 0.03f * first[3] * D;
    out->inv = 1.0f / (white - out->black);
}

// The record's mapping of one pixel, before the output scaling.
inline void renderRecord(const tmSimpleContext &c, const tmSimpleRecord &rec, float R, float G, float B, float t,
                         float A, float f, float v[3]) {
    // R, G and B are copies, so the shift stays local and the caller can render the same pixel
    // again through another record. t and A were taken from the unshifted colour and are not
    // recomputed, which keeps the adaptation independent of the temperature.
    if (rec.tempOn) shiftTemperature(rec.kx, rec.kz, t, R, G, B);
    const double d = std::pow(static_cast<double>(rec.b * A), c.g) + 1e-20;
    const float ch[3] = {R, G, B};
    for (int k = 0; k < 3; ++k) {
        // Channels arrive unscaled; f brings them to the scale in which A was computed.
        const double cf = static_cast<double>(ch[k] * f);
        const float V = static_cast<float>(c.H * cf / (cf + d));
        // Puts the black point at 0 and the white point at 1. Values beyond either end are kept
        // here and clamped in outputSample unless a colour step changes them first.
        v[k] = (V - rec.black) * rec.inv;
    }
    if (rec.satOn) {
        float hsl[3];
        rgb2hsl_norm(v, hsl);
        // The cap matters for positive settings: a saturation of 0.7 with factor 2 would otherwise
        // reach 1.4.
        float sat = hsl[1] * rec.satFactor;
        if (sat > 1.0f) sat = 1.0f;
        hsl[1] = sat;
        hsl2rgb_norm(hsl, v);
    }
    if (rec.tablesBuilt || rec.curveOn)
        rebuildThroughHueTables(c.hueTables, c.curves, rec.tableOffset, rec.curveOn != 0, 0.0f, v);
}

// Scales a 0..1 value to the sample range, clamping before the cast so that an overshoot cannot
// wrap around in T. The cast drops the fraction: 0.5 at 8 bits is 127.5 and is stored as 127.
template <typename T>
inline T outputSample(float v, float H) {
    const float s = v * H;
    const float o = s > 0.0f ? (s < H ? s : H) : 0.0f;  // NaN gives 0
    return static_cast<T>(static_cast<int>(o));
}

// The common case, planar RGBE rows through the first record with no colour
// step: the powers of a run of pixels are taken first, so that the channel
// arithmetic that follows runs without a call in the middle. The arithmetic
// is the same as renderRecord's.
template <typename T>
void plainRgbeRow(const tmSimpleContext &c, const tmSimpleRecord &rec, const uint8_t *row, T *orow, ptrdiff_t ro,
                  ptrdiff_t go, ptrdiff_t bo, size_t pixStep) {
    // Bounds the two stack arrays; the last run of a row is shorter. A span of 600 columns is
    // handled as 256, 256 and 88.
    constexpr int kRun = 256;
    const size_t w = static_cast<size_t>(c.width);
    const uint8_t *pr = row, *pg = row + w, *pb = row + 2 * w, *pe = row + 3 * w;
    const float H = c.H, K = c.K, Am = c.Am, f0 = c.f0, b = rec.b, black = rec.black, inv = rec.inv;
    const double g = c.g, Hd = H;
    double d[kRun];
    float fs[kRun];
    for (int x0 = c.c0; x0 < c.c1; x0 += kRun) {
        const int n = c.c1 - x0 < kRun ? c.c1 - x0 : kRun;
        for (int i = 0; i < n; ++i) {
            const int x = x0 + i;
            const uint8_t E = pe[x];
            // The table turns the shared exponent into a factor and f0 adds the exposure; the
            // product is kept because the second loop needs it for the channels.
            const float f = f0 * c.expTable[E];
            fs[i] = f;
            if (E == 0) {
                // Exponent 0 marks a black pixel. The value only fills the slot: the second loop
                // tests the exponent again and writes zeros without reading it.
                d[i] = 1.0;
                continue;
            }
            // Luminance of the raw mantissas; f is applied once, in A, rather than to each
            // channel.
            const float t = 0.2126f * pr[x] + 0.7152f * pg[x] + 0.0722f * pb[x];
            const float A = K * t * f + Am;
            d[i] = std::pow(static_cast<double>(b * A), g) + 1e-20;
        }
        for (int i = 0; i < n; ++i) {
            const int x = x0 + i;
            T *o = orow + static_cast<size_t>(x) * pixStep;
            if (pe[x] == 0) {
                o[ro] = 0;
                o[go] = 0;
                o[bo] = 0;
                continue;
            }
            const float f = fs[i];
            const double dd = d[i];
            const double cr = static_cast<double>(pr[x] * f);
            const double cg = static_cast<double>(pg[x] * f);
            const double cb = static_cast<double>(pb[x] * f);
            const float vr = (static_cast<float>(Hd * cr / (cr + dd)) - black) * inv;
            const float vg = (static_cast<float>(Hd * cg / (cg + dd)) - black) * inv;
            const float vb = (static_cast<float>(Hd * cb / (cb + dd)) - black) * inv;
            o[ro] = outputSample<T>(vr, H);
            o[go] = outputSample<T>(vg, H);
            o[bo] = outputSample<T>(vb, H);
        }
    }
}

// Renders the rows of one band and returns their number. FloatIn fixes the input format and T the
// sample type at compile time. Columns outside c0..c1 are left as the caller had them. Any change
// to the mapping must be made both in renderRecord and in plainRgbeRow, or the result would depend
// on which path a run takes.
template <bool FloatIn, typename T>
int renderRows(const tmSimpleContext &c, int rows, const void *input, const uint8_t *map, T *out, int outLayout) {
    const size_t w = static_cast<size_t>(c.width);
    const int spp = c.spp;
    const ResultLayout lay = resultLayout(outLayout == 3, w, static_cast<size_t>(rows), spp, c.bgr, c.rowOut);
    const ptrdiff_t ro = lay.r, go = lay.g, bo = lay.b;
    const size_t pixStep = lay.pixelStep, outRow = lay.rowStep;
    // Counted in elements of the input type: floats for float input, bytes for the four RGBE
    // planes.
    const size_t inRow = FloatIn ? w * spp : 4 * w;
    // Places green and blue for red-first input: samples 1 and 2 at three per pixel, 1 and 3 at
    // four, and 0 for both at one. The descriptor's bgr affects the output only.
    const int gin = (spp - 1) / 2, bin = spp - 1;
    const tmSimpleRecord &first = c.records[0];
    // With no extra record the map is ignored, which also guarantees that the index computed from
    // it below is never negative.
    const bool useMap = map != nullptr && c.extras > 0;
    const float H = c.H, K = c.K, Am = c.Am, f0 = c.f0;

    // One active colour step, a map in use or float input is enough to need the general loop.
    const bool plain = !FloatIn && !useMap && !first.tempOn && !first.satOn && !first.tablesBuilt && !first.curveOn;
    if (plain) {
        for (int y = 0; y < rows; ++y)
            plainRgbeRow<T>(c, first, static_cast<const uint8_t *>(input) + static_cast<size_t>(y) * inRow,
                            out + static_cast<size_t>(y) * outRow, ro, go, bo, pixStep);
        return rows;
    }

    for (int y = 0; y < rows; ++y) {
        T *orow = out + static_cast<size_t>(y) * outRow;
        const uint8_t *mrow = useMap ? map + static_cast<size_t>(y) * 2 * w : nullptr;
        for (int x = c.c0; x < c.c1; ++x) {
            T *o = orow + static_cast<size_t>(x) * pixStep;
            float R, G, B, f;
            if (FloatIn) {
                const float *p = static_cast<const float *>(input) + static_cast<size_t>(y) * inRow +
                                 static_cast<size_t>(x) * spp;
                R = p[0];
                G = p[gin];
                B = p[bin];
                f = f0;
            } else {
                const uint8_t *row = static_cast<const uint8_t *>(input) + static_cast<size_t>(y) * inRow;
                const uint8_t E = row[3 * w + x];
                // Black pixels skip the curve and the colour steps, so neither the black point nor
                // a blend can lift them.
                if (E == 0) {
                    o[ro] = 0;
                    o[go] = 0;
                    o[bo] = 0;
                    continue;
                }
                R = row[x];
                G = row[w + x];
                B = row[2 * w + x];
                f = f0 * c.expTable[E];
            }
            // Taken before any temperature shift and shared by both renders of a blended pixel.
            const float t = 0.2126f * R + 0.7152f * G + 0.0722f * B;
            const float A = K * t * f + Am;
            float v[3];
            // The first map byte is the strength of the extra record, the second its index.
            // Without a map, 0 and 255 select the first record alone.
            const uint8_t a = useMap ? mrow[2 * x] : 0;
            const uint8_t r = useMap ? mrow[2 * x + 1] : 255;
            if (r == 255 || a == 0) {
                renderRecord(c, first, R, G, B, t, A, f, v);
            } else {
                // An index past the last extra record falls back to the last one: with 3 extras,
                // index 7 uses extra 2, stored at position 3 behind the first record.
                const int j = r < c.extras - 1 ? r : c.extras - 1;
                renderRecord(c, c.records[1 + j], R, G, B, t, A, f, v);
                // Weight of the first record in the blend. Strength 255 leaves 0 and saves the
                // second render; strength 127 gives 128 / 256, an even mix.
                const int wgt = 255 - a;
                if (wgt != 0) {
                    float vf[3];
                    renderRecord(c, first, R, G, B, t, A, f, vf);
                    const float wf = wgt / 256.0f;
                    for (int k = 0; k < 3; ++k) v[k] = v[k] * (1.0f - wf) + vf[k] * wf;
                }
            }
            o[ro] = outputSample<T>(v[0], H);
            o[go] = outputSample<T>(v[1], H);
            o[bo] = outputSample<T>(v[2], H);
        }
    }
    return rows;
}

}  // namespace

namespace zezi_revezavaro_detail {

// Fills the context and the first record from settings and statistics, and hands back the scaled
// luminance extremes that the extra records need. Table pointers, expTable, the record list and
// extras are not set here; the caller must add them before rendering.
void simpleConstants(const float *settings, const float *lumStats, dimParam dim, tmSimpleContext *c,
                     tmSimpleRecord *first, float *Lmin, float *Lmax) {
    const float *s = settings;
    const float m0 = lumStats[0], m1 = lumStats[1], m50 = lumStats[3], m995 = lumStats[4];

    c->width = dim.width;
    c->spp = dim.spp;
    c->bitsOut = dim.bitsOut;
    c->rowOut = dim.rowOut;
    c->bgr = dim.bgr;
    c->inKind = dim.inKind;
    c->H = dim.bitsOut == 16 ? 65535.0f : 255.0f;

    // A start outside the open range 0 to width - 1 means the whole row from column 0; NaN fails
    // the comparisons and ends there too.
    c->c0 = (s[method_setting::previewColumnStart] > 0.0f &&
             s[method_setting::previewColumnStart] < static_cast<float>(dim.width - 1))
                    ? static_cast<int>(s[method_setting::previewColumnStart])
                    : 0;
    // The end is exclusive, and an unset or too large value means the full width. If it does not
    // exceed the start, no column is written.
    c->c1 = (s[method_setting::previewColumnEnd] > 0.0f &&
             s[method_setting::previewColumnEnd] < static_cast<float>(dim.width))
                    ? static_cast<int>(s[method_setting::previewColumnEnd])
                    : dim.width;

    // Target log level of the median. Both cases give -1.5 at a spread of 4, so there is no jump;
    // a spread of 6 gives -2.5, darkening the image to leave room for highlights.
    const float k = (m995 - m50 <= 4.0f) ? -1.5f : (m50 - m995 + 1.0f) * 0.5f;
    // Moves the median luminance to e^k: with k = -1.5 it lands near 0.22.
    c->f0 = static_cast<float>(std::exp(static_cast<double>(k - m50)));

    const float compression = s[zezi_setting::compression], contrast = s[zezi_setting::contrast];
    if (contrast > 0.0f && compression > 0.0f) {
        // Compression weakens the effect of contrast: contrast 10 gives K = 1 without compression
        // but 0.75 with compression 10. Both formulas agree at compression 0.
        const float L = 0.1f * compression + 1.0f;
        c->K = (contrast + 10.0f * L) / (20.0f * L);
    } else {
        c->K = (contrast + 10.0f) * 0.05f;
    }
    // The median's share of the adaptation, on the scale set by f0. At K = 1 it vanishes and only
    // the pixel's own luminance counts; at K = 0 every pixel adapts to the median.
    c->Am = (1.0f - c->K) * static_cast<float>(std::exp(static_cast<double>(m50))) * c->f0;

    // Stays in use when the log range is empty, where the ratio below would divide by zero.
    float g0 = 0.3f;
    if (m0 < m1) {
        const float lnf0 = static_cast<float>(std::log(static_cast<double>(c->f0)));
        const float a995 = m995 + lnf0, a50 = m50 + lnf0, a1 = m1 + lnf0, a0 = m0 + lnf0;
        float ratio = (a995 - a50) / (a1 - a0);
        // A 99.5 % point below the median cannot come from a histogram;
        // keep the power real rather than produce NaN.
        if (!(ratio > 0.0f)) ratio = 0.0f;
        // The larger the part of the log range between the median and the 99.5 % point, the
        // steeper the curve: ratio 0 gives 0.3, 0.5 about 0.53 and 1 gives 0.9.
        g0 = static_cast<float>(0.6 * std::pow(static_cast<double>(ratio), 1.4) + 0.3);
    }
    // Compression slides the exponent from g0 towards 0.01 at -10 or 0.9 at +10, and 0 keeps g0.
    float g = g0;
    if (compression < 0.0f)
        g = 0.1f * (compression + 10.0f) * (g0 - 0.01f) + 0.01f;
    else if (compression > 0.0f)
        g = 0.1f * (10.0f - compression) * (g0 - 0.9f) + 0.9f;
    c->g = g;

    // The extremes are scaled by f0 in the log domain, so they match the t * f of the pixels.
    const double lnf0d = std::log(static_cast<double>(c->f0));
    *Lmax = static_cast<float>(std::exp(static_cast<double>(m1) + lnf0d));
    *Lmin = static_cast<float>(std::exp(static_cast<double>(m0) + lnf0d));

    // Neutral until the caller has its colour tables; deriveRecord leaves these three fields
    // alone.
    first->tablesBuilt = 0;
    first->curveOn = 0;
    first->tableOffset = 0;
    // Must come last, since it evaluates the curve with the H, K, Am and g set above.
    deriveRecord(s, s, *c, *Lmin, *Lmax, true, first);
}

}  // namespace zezi_revezavaro_detail

// Picks the row renderer for the sample width and input kind. Returns the row count even where
// nothing is stored, and 0 for a null context or no rows.
int tm_simple_orig(const tmSimpleContext *ctx, int rows, const void *input, const uint8_t *recordMap, void *output,
                   int outLayout) {
    if (!ctx || rows <= 0) return 0;
    if (ctx->spp < 1 && outLayout != 3) return rows;
    const bool floatIn = ctx->inKind == 10;
    if (ctx->bitsOut == 8) {
        uint8_t *o = static_cast<uint8_t *>(output);
        return floatIn ? renderRows<true>(*ctx, rows, input, recordMap, o, outLayout)
                       : renderRows<false>(*ctx, rows, input, recordMap, o, outLayout);
    }
    if (ctx->bitsOut == 16) {
        uint16_t *o = static_cast<uint16_t *>(output);
        return floatIn ? renderRows<true>(*ctx, rows, input, recordMap, o, outLayout)
                       : renderRows<false>(*ctx, rows, input, recordMap, o, outLayout);
    }
    return rows;  // other widths store nothing
}

// Thread body of one band: the status goes into the band itself, where the caller reads it after
// the run.
void tm_simple_threaded(tmSimpleBand *band) {
    band->result = tm_simple_orig(band->ctx, band->rows, band->input, band->recordMap, band->output, band->outLayout);
}

int tm_simple(const float *settings, const uint8_t *recordMap, const float *lumStats, const float *expTable,
              const void *input, void *output, dimParam dim, int workers) {
    // Written as a negation so that NaN statistics are refused as well.
    if (!(lumStats[1] > lumStats[0])) return -5;

    // Records used: the first alone, or with a map the extra ones as well.
    int extras = 0;
    if (recordMap) {
        const float n55 = settings[method_setting::variantCount];
        // The limit is tested before the cast, so a huge setting cannot overflow the int.
        // Fractions are dropped, and a count below 1 or NaN leaves no extras.
        if (n55 >= 1.0f) extras = n55 >= static_cast<float>(kMaxExtras) ? kMaxExtras : static_cast<int>(n55);
    }
    const int nrec = 1 + extras;

    // Colour tables of every record used, zero-filled.
    const size_t entries = static_cast<size_t>(nrec) * kTable;
    // Three hue tables and one curve per record, laid end to end in record order; tableOffset
    // later locates a record's share.
    std::unique_ptr<float[]> hueTables(new (std::nothrow) float[3 * entries]());
    std::unique_ptr<float[]> curves(new (std::nothrow) float[entries]());
    std::unique_ptr<int[]> built(new (std::nothrow) int[nrec]());
    std::unique_ptr<int[]> curveOn(new (std::nothrow) int[nrec]());
    if (!hueTables || !curves || !built || !curveOn) return -4;
    for (int r = 0; r < nrec; ++r) {
        const float *rec = settings + static_cast<size_t>(r) * kRecordFloats;
        float copy[kRecordFloats];
        // A copy is edited because the settings belong to the caller and must not be written.
        std::memcpy(copy, rec, sizeof copy);
        copy[0] = copy[12] = copy[13] = 0.0f;
        if (has_color_param(2, copy) == 2 || rec[zezi_setting::saturation] != 0.0f) {
            float sat = 0.0f, temp = 0.0f, bright = 0.0f;
            const int res = getColorAdjustmentLUTs(2, copy, kTable, 8, &sat, &temp, &bright,
                                                   hueTables.get() + 3 * static_cast<size_t>(r) * kTable,
                                                   curves.get() + static_cast<size_t>(r) * kTable);
            // A negative answer leaves the record without tables. Zero means tables but no curve,
            // and a positive value switches the curve on too.
            if (res >= 0) {
                built[r] = 1;
                curveOn[r] = res;
            }
        }
    }

    tmSimpleContext ctx;
    tmSimpleRecord firstRec;
    float Lmin = 0.0f, Lmax = 0.0f;
    zezi_revezavaro_detail::simpleConstants(settings, lumStats, dim, &ctx, &firstRec, &Lmin, &Lmax);
    // Completes what simpleConstants left open; the owning arrays live until this function
    // returns, after rendering.
    ctx.expTable = expTable;
    ctx.hueTables = hueTables.get();
    ctx.curves = curves.get();
    firstRec.tablesBuilt = built[0];
    firstRec.curveOn = curveOn[0];

    // Per-record values; without room for them the map is ignored.
    std::vector<tmSimpleRecord> records;
    try {
        records.resize(static_cast<size_t>(nrec));
    } catch (const std::bad_alloc &) {
        try {
            // A single record may still fit where the full list did not. Extras then drop to 0, so
            // the loop below and the renderer stay within the list.
            records.assign(1, firstRec);
        } catch (const std::bad_alloc &) {
            return -4;
        }
        extras = 0;
    }
    records[0] = firstRec;
    for (int i = 1; i <= extras; ++i) {
        const float *rec = settings + static_cast<size_t>(i) * kRecordFloats;
        // Extra records share the first one's curve constants and clip points but have their own
        // brightness, temperature and saturation.
        deriveRecord(rec, settings, ctx, Lmin, Lmax, false, &records[i]);
        records[i].tablesBuilt = built[i];
        records[i].curveOn = curveOn[i];
        records[i].tableOffset = static_cast<size_t>(i) * kTable;
    }
    ctx.records = records.data();
    ctx.extras = extras;
    const uint8_t *map = extras > 0 ? recordMap : nullptr;

    if (dim.height <= 0) return 0;
    // The serial path writes planes directly, because its one band covers the full height.
    if (workers < 2) return tm_simple_orig(&ctx, dim.height, input, map, output, dim.outLayout);

    // One thread per band; the last band takes the remaining rows.
    const int nb = workers > kMaxWorkers ? kMaxWorkers : workers;
    const bool planar = dim.outLayout == 3;
    // The bands render interleaved pixels; before the split into planes they
    // must lie back to back whatever rowOut says.
    tmSimpleContext bandCtx = ctx;
    // A band places its planes by its own row count, so planar bands would scatter the colours
    // over the buffer. They render interleaved instead and are split at the end.
    if (planar) bandCtx.rowOut = dim.spp * dim.width;
    const size_t w = static_cast<size_t>(dim.width > 0 ? dim.width : 0);
    const size_t inRowBytes = dim.inKind == 10 ? static_cast<size_t>(dim.spp) * 4 * w : 4 * w;
    const size_t outBytes = dim.bitsOut == 16 ? 2 : 1;
    const size_t outRowBytes = static_cast<size_t>(bandCtx.rowOut > 0 ? bandCtx.rowOut : 0) * outBytes;
    // Integer division may leave rows over: 10 rows in 4 bands give 2, 2, 2 and 4. With fewer rows
    // than bands, per is 0 and the last band renders everything.
    const int per = dim.height / nb;

    tmSimpleBand bands[kMaxWorkers];
    for (int i = 0; i < nb; ++i) {
        const int firstRow = i * per;
        tmSimpleBand &b = bands[i];
        b.ctx = &bandCtx;
        b.rows = (i == nb - 1) ? dim.height - firstRow : per;
        // Offsets are in bytes for both input kinds; the output offset below follows the sample
        // width in the same way.
        b.input = static_cast<const uint8_t *>(input) + static_cast<size_t>(firstRow) * inRowBytes;
        b.recordMap = map ? map + static_cast<size_t>(firstRow) * 2 * w : nullptr;
        b.output = static_cast<uint8_t *>(output) + static_cast<size_t>(firstRow) * outRowBytes;
        b.outLayout = 0;
        b.result = 0;
    }
    // A band whose thread cannot start fails the call; no later band runs.
    const int started =
            row_bands::runOnThreads(nb, [&](int i) { tm_simple_threaded(&bands[i]); }, row_bands::Unstarted::Skip);
    if (started < nb) return -2;

    // Bands return their own row counts, so this is the last band's share and not the image
    // height.
    if (!planar) return bands[nb - 1].result;

    // Split the interleaved result into planes through a scratch copy of our
    // own: the caller's input is never used as scratch.
    return splitIntoColourPlanes(output, dim);
}
