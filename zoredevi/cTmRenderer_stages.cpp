// The four rendering stages of the tone-mapping renderer.
#include <cmath>
#include <memory>
#include <new>
#include <vector>

#include "base/base.h"
#include "base/platform.h"
#include "zoredevi/cBilateral.h"
#include "zoredevi/cColorSpace.h"
#include "zoredevi/cTmRenderer.h"
#include "zoredevi/zr_internal.h"

#define ZR_UNIT "cTmRenderer"

namespace ZoRedevi {

namespace {

// Luminance floor before the logarithm: 2^-128, a subnormal float (black
// maps to log10 = -38.53 instead of minus infinity).
const float kLuminanceFloor = 0x1p-128f;

struct PrepareRecord {
    workRange range;
    const cBitmapXYZ32 *input;
    float *logLuminance;
    int width;
    const bool *cancelRequest;
    bool *cancelled;
    float *minima;
    float *maxima;
    float floor;
};

// Looks at the cancel request once, before its first row; a chunk that has started runs to the
// end. Each chunk writes only the extremes slot of its own index, so no lock is needed.
void *PrepareChunk(void *p) {
    const PrepareRecord *r = static_cast<const PrepareRecord *>(p);
    if (detail::CancelRequested(r->cancelRequest)) {
        detail::SetCancelled(r->cancelled);
        return nullptr;
    }
    float mn = r->minima[r->range.index], mx = r->maxima[r->range.index];
    for (int y = r->range.first; y < r->range.end; ++y) {
        // Points at Y, the second of the three interleaved floats, so s[3 * x] is the luminance of
        // pixel x.
        const float *s = r->input->Row(y) + 1;
        float *d = r->logLuminance + static_cast<size_t>(y) * r->width;
        for (int x = 0; x < r->width; ++x) {
            const float Y = s[3 * x];
            // A NaN fails the comparison and takes the floor too. The extremes are taken from
            // these floored linear values, not from the logs.
            const float v = Y > r->floor ? Y : r->floor;
            mn = v < mn ? v : mn;
            mx = v > mx ? v : mx;
            d[x] = std::log10(v);
        }
    }
    r->minima[r->range.index] = mn;
    r->maxima[r->range.index] = mx;
    return nullptr;
}

struct LayerRecord {
    workRange range;
    const float *logLuminance;
    const float *base;
    float *detail;
    int width;
    const bool *cancelRequest;
    bool *cancelled;
    float *extremes;  // per chunk: base min, base max, detail min, detail max
};

// Base plus detail gives the log luminance back: a log of 1.5 over a base of 1.2 leaves 0.3, about
// a factor of 2. After a cancel the slots cover the finished rows only, and phase 1 returns
// without using them.
void *LayerChunk(void *p) {
    const LayerRecord *r = static_cast<const LayerRecord *>(p);
    float *e = r->extremes + 4 * static_cast<size_t>(r->range.index);
    float minB = e[0], maxB = e[1], minD = e[2], maxD = e[3];
    for (int y = r->range.first; y < r->range.end; ++y) {
        if (detail::CancelRequested(r->cancelRequest)) {
            detail::SetCancelled(r->cancelled);
            break;
        }
        const size_t o = static_cast<size_t>(y) * r->width;
        const float *l = r->logLuminance + o;
        const float *b = r->base + o;
        float *d = r->detail + o;
        for (int x = 0; x < r->width; ++x) {
            const float base = b[x];
            const float det = l[x] - base;
            d[x] = det;
            minB = base < minB ? base : minB;
            maxB = base > maxB ? base : maxB;
            minD = det < minD ? det : minD;
            maxD = det > maxD ? det : maxD;
        }
    }
    e[0] = minB;
    e[1] = maxB;
    e[2] = minD;
    e[3] = maxD;
    return nullptr;
}

struct MapRecord {
    workRange range;
    cBitmapU16T *working;
    const float *base;
    const float *detail;
    const float *baseTable;
    const float *detailTable;
    int width;
    float minBase, baseRange, minDetail, detailRange;
    const bool *cancelRequest;
    bool *cancelled;
    float *minima;
    float *maxima;
};

// Clamps before converting, because casting a float outside the range of int is undefined. 70000
// gives 65535, 12.9 gives 12, and a negative value or a NaN gives 0.
inline int TableIndex(float v) {
    if (v > 65535.0f) return 65535;
    if (v >= 0.0f) return static_cast<int>(v);
    return 0;
}

void *MapChunk(void *p) {
    const MapRecord *r = static_cast<const MapRecord *>(p);
    float mn = r->minima[r->range.index], mx = r->maxima[r->range.index];
    for (int y = r->range.first; y < r->range.end; ++y) {
        if (detail::CancelRequested(r->cancelRequest)) {
            detail::SetCancelled(r->cancelled);
            break;
        }
        // Locals: the record stores would otherwise make the compiler reload
        // every field of r for each pixel.
        const int width = r->width;
        const float minDetail = r->minDetail, detailRange = r->detailRange;
        const float minBase = r->minBase, baseRange = r->baseRange;
        const float *detailTable = r->detailTable, *baseTable = r->baseTable;
        const float *b = r->base + static_cast<size_t>(y) * width;
        const float *d = r->detail + static_cast<size_t>(y) * width;
        uint16_t *rec = r->working->GetScanline(y);
        for (int x = 0; x < width; ++x, rec += cYHMVColorSpace::kYHMVPlanes) {
            // Fraction of the range first, then the table size: the largest
            // value lands exactly on the last entry.
            const int di = TableIndex((d[x] - minDetail) / detailRange * 65535.0f);
            const int bi = TableIndex((b[x] - minBase) / baseRange * 65535.0f);
            // Both tables hold powers of ten, so this product is a sum of logs: entries for 2 and
            // -1 give 100 * 0.1 = 10.
            const float mapped = detailTable[di] * baseTable[bi];
            // Overwrites the luminance in the record. The inputs are the base and detail planes,
            // so phase 2 can run again without a new preparation.
            cYHMVColorSpace::SetFloat(rec, mapped);
            mn = mapped < mn ? mapped : mn;
            mx = mapped > mx ? mapped : mx;
        }
    }
    r->minima[r->range.index] = mn;
    r->maxima[r->range.index] = mx;
    return nullptr;
}

struct HistogramRecord {
    workRange range;
    const cBitmapU16T *working;
    int width;
    float minimum, scale;
    uint32_t *bins;  // one 65536-bin histogram per chunk
};

// Takes no cancel flag, so it runs to the end once started. Each chunk counts into its own block
// of bins, which keeps the increments free of races.
void *HistogramChunk(void *p) {
    const HistogramRecord *r = static_cast<const HistogramRecord *>(p);
    uint32_t *bins = r->bins + static_cast<size_t>(r->range.index) * 65536;
    const int width = r->width;
    const float minimum = r->minimum, scale = r->scale;
    for (int y = r->range.first; y < r->range.end; ++y) {
        const uint16_t *rec = r->working->GetScanline(y);
        for (int x = 0; x < width; ++x, rec += cYHMVColorSpace::kYHMVPlanes)
            ++bins[TableIndex((cYHMVColorSpace::GetFloat(rec) - minimum) * scale)];
    }
    return nullptr;
}

// Number of chunks DivideWork makes of rows with workers.
int ChunkCount(int rows, int workers) {
    if (rows <= 0) return 0;
    if (workers <= 1) return 1;
    // With fewer rows than workers each row is a chunk: 3 rows and 8 workers give 3, 100 rows give
    // 8. The per-chunk arrays are sized by this number, so it must match the split DivideWork
    // really makes.
    return rows / workers == 0 ? rows : workers;
}

}  // namespace

// Allocates the working image and the planes, and fills the log luminance; phase 1 fills the other
// two planes. A cancel seen at the top returns before the old buffers are released.
void cTmRenderer::PrepareForRendering(const bool *pCancelRequest, bool *pCancelled) {
    if (detail::CancelRequested(pCancelRequest)) {
        detail::SetCancelled(pCancelled);
        return;
    }
    ReleaseWorkingData();
    const int w = fInput->fWidth, h = fInput->fHeight;
    // Widened before multiplying: 50000 by 50000 pixels is 2.5 billion, more than a 32-bit int
    // holds.
    const size_t count = static_cast<size_t>(w) * static_cast<size_t>(h);
    try {
        fWorkingImage = new cBitmapU16T(w, h, cYHMVColorSpace::kYHMVPlanes);
        fLogLuminance = new float[count];
        fBase = new float[count];
        fDetail = new float[count];
    } catch (...) {
        ReleaseWorkingData();
        throw;
    }
    // The three planes are still untouched: large pages cut the page faults
    // of the chunks' first writes.
    if (count * sizeof(float) >= kLargePageThreshold)
        for (float *plane : {fLogLuminance, fBase, fDetail}) preferLargePages(plane, count * sizeof(float));
    cYHMVColorSpace::XYZToYHMV(pCancelRequest, pCancelled, fInput, fWorkingImage);
    if (detail::CancelRequested(pCancelRequest)) {
        detail::SetCancelled(pCancelled);
        return;
    }
    const int chunks = ChunkCount(h, fNbProc);
    // At least one slot even for zero rows. The starting values lie beyond normal luminances, so
    // real pixels replace them.
    std::vector<float> minima(static_cast<size_t>(chunks > 0 ? chunks : 1), 1e30f);
    std::vector<float> maxima(minima.size(), -1e30f);
    PrepareRecord rec{};
    rec.input = fInput;
    rec.logLuminance = fLogLuminance;
    rec.width = w;
    rec.cancelRequest = pCancelRequest;
    rec.cancelled = pCancelled;
    rec.minima = minima.data();
    rec.maxima = maxima.data();
    rec.floor = kLuminanceFloor;
    DivideWork(0, h, fNbProc, PrepareChunk, &rec, sizeof rec);
    float mn = 1e30f, mx = -1e30f;
    for (size_t i = 0; i < minima.size(); ++i) {
        mn = minima[i] < mn ? minima[i] : mn;
        mx = maxima[i] > mx ? maxima[i] : mx;
    }
    fMinLuminance = mn;
    fMaxLuminance = mx;
    fLogMaxLuminance = std::log10(mx);
    fLogMinLuminance = std::log10(mn);
    if (detail::CancelRequested(pCancelRequest)) detail::SetCancelled(pCancelled);
}

// Filters the log luminance into the base, then derives the detail and the statistics phase 2
// builds its tables from. The preparation must have allocated the planes and set the log extremes.
void cTmRenderer::ToneMappingPhase1(const bool *pCancelRequest, bool *pCancelled) {
    const int w = fInput->fWidth, h = fInput->fHeight;
    float sigmaS, sigmaR;
    GetFilterExtents(&sigmaS, &sigmaR);
    cBilateral::Filter_Fast(pCancelRequest, pCancelled, fNbProc, fLogLuminance, fBase, w, h, sigmaS, sigmaR,
                            fLogMinLuminance, fLogMaxLuminance, 0.01f * fBaseBlur, fWrapAround);
    if (detail::IsCancelled(pCancelled)) return;

    // Detail layer and layer extremes per chunk of rows (any split gives
    // the same extremes); the double sums, whose value depends on their
    // order, on the calling thread afterwards.
    const int chunks = ChunkCount(h, fNbProc);
    std::vector<float> extremes(4 * static_cast<size_t>(chunks > 0 ? chunks : 1));
    for (size_t i = 0; i < extremes.size(); i += 4) {
        extremes[i] = extremes[i + 2] = 1e30f;
        extremes[i + 1] = extremes[i + 3] = -1e30f;
    }
    LayerRecord layers{};
    layers.logLuminance = fLogLuminance;
    layers.base = fBase;
    layers.detail = fDetail;
    layers.width = w;
    layers.cancelRequest = pCancelRequest;
    layers.cancelled = pCancelled;
    layers.extremes = extremes.data();
    DivideWork(0, h, fNbProc, LayerChunk, &layers, sizeof layers);
    if (detail::IsCancelled(pCancelled)) return;
    float minB = 1e30f, maxB = -1e30f, minD = 1e30f, maxD = -1e30f;
    for (size_t i = 0; i < extremes.size(); i += 4) {
        minB = extremes[i] < minB ? extremes[i] : minB;
        maxB = extremes[i + 1] > maxB ? extremes[i + 1] : maxB;
        minD = extremes[i + 2] < minD ? extremes[i + 2] : minD;
        maxD = extremes[i + 3] > maxD ? extremes[i + 3] : maxD;
    }
    double sumB = 0.0, sumD = 0.0;
    for (int y = 0; y < h; ++y) {
        if (detail::CancelRequested(pCancelRequest)) {
            detail::SetCancelled(pCancelled);
            return;
        }
        const size_t o = static_cast<size_t>(y) * w;
        const float *b = fBase + o;
        const float *d = fDetail + o;
        for (int x = 0; x < w; ++x) {
            sumB += b[x];
            // Detail values can lie on both sides of zero and cancel out, so their magnitude is
            // averaged.
            sumD += std::fabs(d[x]);
        }
    }
    // Stored only after the last cancel check, so a cancelled run does not leave a mixture of old
    // and new statistics.
    fMinBase = minB;
    fMaxBase = maxB;
    fMinDetail = minD;
    fMaxDetail = maxD;
    const double n = static_cast<double>(w) * h;
    // An empty image keeps the former means instead of dividing zero by zero.
    if (n > 0) {
        fMeanBase = sumB / n;
        fMeanAbsDetail = sumD / n;
    }
}

// Builds the two lookup tables, derives the exposure factor, maps every pixel through the tables
// and last finds the output points. The final stage picks the results up from members and the
// working image.
void cTmRenderer::ToneMappingPhase2(const bool *pCancelRequest, bool *pCancelled) {
    // Neutral when the stage returns before computing it.
    fExposureFactor = 1.0f;
    const float c = 0.01f * fStrength;
    // k scales the base exponents, and both formulas meet at 1 for strength 0. Without adaptation,
    // strength 50 gives 0.5, which turns a base log of 2 into 10^1 = 10 instead of 100; strength
    // -50 gives 1 + 1.5 = 2.5 and widens the range.
    const float k = c > 0.0f ? 1.0f - c : 1.0f - 3.0f * c;

    const float baseRange = fMaxBase - fMinBase;
    float largestBase = 0.0f;
    for (int i = 0; i < 65536; ++i) {
        const float v = fMinBase + (static_cast<float>(i) / 65535.0f) * baseRange;
        float e = k;
        if (fAdaptation > 0.0f) {
            // Adaptation bends the exponent by the ratio to the mean. With fAdaptation 1 the power
            // is -0.1, so a base log ten times the mean gets 0.79 * k and one at the mean keeps k.
            // A ratio of 0 is left out, since zero to a negative power is infinite.
            const float r = static_cast<float>(std::fabs(v / fMeanBase));
            if (r > 0.0f) e = k * static_cast<float>(std::pow(static_cast<double>(r), -0.05 * (1.0 + fAdaptation)));
        }
        fBaseTable[i] = static_cast<float>(std::pow(10.0, static_cast<double>(e * v)));
        if (fBaseTable[i] > largestBase) largestBase = fBaseTable[i];
    }
    const float detailRange = fMaxDetail - fMinDetail;
    float largestDetail = 0.0f;
    for (int i = 0; i < 65536; ++i) {
        const float v = fMinDetail + (static_cast<float>(i) / 65535.0f) * detailRange;
        // Starts from 1, not k: the strength acts on the base alone, and only the adaptation
        // changes the detail exponents.
        float e = 1.0f;
        if (fAdaptation > 0.0f) {
            const float r = static_cast<float>(std::fabs(v / fMeanAbsDetail));
            if (r > 0.0f) e = static_cast<float>(std::pow(static_cast<double>(r), -0.02 * fAdaptation - 0.01));
        }
        fDetailTable[i] = static_cast<float>(std::pow(10.0, static_cast<double>(e * v)));
        if (fDetailTable[i] > largestDetail) largestDetail = fDetailTable[i];
    }
    if (detail::CancelRequested(pCancelRequest)) {
        detail::SetCancelled(pCancelled);
        return;
    }
    // A layer with a single value would make MapChunk divide by zero. The stage still counts as
    // done, with the exposure factor at 1 and the output points as they were.
    if (!(baseRange > 0.0f) || !(detailRange > 0.0f)) return;

    // Exposure factor.
    const double P = 0.217637640824031 * std::pow(0.217637640824031, -static_cast<double>(k));
    const double Q = std::pow(static_cast<double>(fMaxLuminance), -static_cast<double>(k));
    // k exceeds 1 for negative strength; without the cap the sine could go negative and its square
    // root would be NaN.
    const double t = k < 1.0f ? k : 1.0f;
    const double pi = 3.14159265358979323846;
    const double q = t >= 0.5 ? std::pow(std::sin(t * pi), 0.5) : std::pow(std::cos(t * pi - pi / 2), 4.0);
    const double A = q * Q + (1.0 - q) * P;
    double f = 2.0 * (1.0 - k);
    f = f < 0.0 ? 0.0 : (f > 1.0 ? 1.0 : f);
    fExposureFactor = static_cast<float>(A * (1.0 - 0.21541590210324923 * f));

    // Mapping into the working records, with the mapped extremes per chunk.
    const int w = fInput->fWidth, h = fInput->fHeight;
    const int chunks = ChunkCount(h, fNbProc);
    // The product of the largest entries bounds each mapped value from above, and powers of ten
    // are never negative, so real pixels replace both starting values.
    std::vector<float> minima(static_cast<size_t>(chunks > 0 ? chunks : 1), largestBase * largestDetail);
    std::vector<float> maxima(minima.size(), 0.0f);
    MapRecord map{};
    map.working = fWorkingImage;
    map.base = fBase;
    map.detail = fDetail;
    map.baseTable = fBaseTable;
    map.detailTable = fDetailTable;
    map.width = w;
    map.minBase = fMinBase;
    map.baseRange = baseRange;
    map.minDetail = fMinDetail;
    map.detailRange = detailRange;
    map.cancelRequest = pCancelRequest;
    map.cancelled = pCancelled;
    map.minima = minima.data();
    map.maxima = maxima.data();
    DivideWork(0, h, fNbProc, MapChunk, &map, sizeof map);
    if (detail::IsCancelled(pCancelled)) return;
    float mn = minima[0], mx = maxima[0];
    for (size_t i = 1; i < minima.size(); ++i) {
        mn = minima[i] < mn ? minima[i] : mn;
        mx = maxima[i] > mx ? maxima[i] : mx;
    }
    if (detail::CancelRequested(pCancelRequest)) {
        detail::SetCancelled(pCancelled);
        return;
    }

    // Mode 1 with a positive high point uses the caller's points as they are and skips the
    // histogram.
    if (fMode == 1 && fRequestedHigh > 0.0f) {
        fLow = fRequestedLow;
        fHigh = fRequestedHigh;
        return;
    }

    // Output points from the histogram of the mapped luminance (integer
    // counts: the per-chunk histograms add up to the same bins in any split).
    const size_t binCount = 65536 * static_cast<size_t>(chunks > 0 ? chunks : 1);
    // The trailing parentheses zero the bins. When memory is short the stage ends without an
    // error, and the output points stay as they were.
    std::unique_ptr<uint32_t[]> bins(new (std::nothrow) uint32_t[binCount]());
    if (!bins) return;
    // With equal extremes the scale is 1 instead of a division by zero, and all pixels land in bin
    // 0.
    const float s = mn < mx ? 65535.0f / (mx - mn) : 1.0f;
    HistogramRecord hist{};
    hist.working = fWorkingImage;
    hist.width = w;
    hist.minimum = mn;
    hist.scale = s;
    hist.bins = bins.get();
    DivideWork(0, h, fNbProc, HistogramChunk, &hist, sizeof hist);
    for (int chunk = 1; chunk < chunks; ++chunk) {
        const uint32_t *b = bins.get() + static_cast<size_t>(chunk) * 65536;
        for (int i = 0; i < 65536; ++i) bins[i] += b[i];
    }

    const double N = static_cast<double>(h) * w;
    const double whiteCount = N * (1.0 - 0.01 * fWhiteClip);
    const double blackCount = 0.01 * fBlackClip * N;
    float low = mn;
    // Counts bins from the dark end until the clipped share is reached. With a target of 10 and
    // counts 5, 4, 3 the sums are 5, 9, 12, so three bins are taken and low is mn + 3 / s.
    if (blackCount > 0.0) {
        double total = 0.0;
        int added = 0;
        while (total < blackCount && added < 65535) total += bins[added++];
        low = mn + static_cast<float>(added) / s;
    }
    float high;
    // The same from the bright end. With 1000 pixels and a white clip of 1 the target is 990;
    // counts of 6 and 5 in the top two bins bring the total to 994, then 989, and index stops at
    // 65533. A clip of 0 takes the other branch and cuts nothing off.
    if (N > whiteCount) {
        int index = 65535;
        double total = N;
        while (total > whiteCount && index > 0) {
            --index;
            total -= bins[index + 1];
        }
        high = mn + static_cast<float>(index) / s;
    } else {
        high = mn + 65535.0f / s;
    }
    fLow = low;
    fHigh = high;
    // Written back so that GetRequestedStats reports the measured points.
    fRequestedLow = low;
    fRequestedHigh = high;
}

void cTmRenderer::PreprocessCurvesAndTransforms() {
    const cColorSpace *out = fOutput->GetColorSpace();
    fOutputMatrix = out->GetFromPCSTransform() * fWorkingToPCS;
    if (!fEncodingTableValid) {
        detail::BuildEncodingTable(out->GetFromLinearTransfer(), fEncodingTable);
        fEncodingTableValid = true;
    }
    // A contrast of -100 to 100 becomes 0 to 1. Contrast 0 gives 0.5, and following a strength of
    // 50 makes it 0.5 + 0.175 = 0.675.
    float t = (fContrast + 100.0f) * 0.005f;
    if (fContrastFollowsStrength && fStrength >= 0.0f) t = std::fmin(1.0f, t + 0.0035f * fStrength);
    // The curve and its float table are rebuilt only for a new parameter; the initial -1000 makes
    // the first run build them.
    if (t != fLastContrastParameter) {
        fContrastCurve->InterpolateControlPoints(t);
        fLastContrastParameter = t;
        const uint16_t *lut = fContrastCurve->GetLUT16i();
        for (int i = 0; i < 65536; ++i) fContrastTable[i] = static_cast<float>(lut[i]) * (1.0f / 65535.0f);
    } else {
        fContrastCurve->GetLUT16i();
    }
    fHueToSaturationTable = fHueToSaturation->GetLUT16f();
    fHueToLightnessTable = fHueToLightness->GetLUT16f();
    fHueToHueTable = fHueToHue->GetLUT16i();
    // fExposure counts in stops: 1 doubles the factor, -1 halves it.
    fFinalExposure = (fAutoExposure ? fExposureFactor : 1.0f) * static_cast<float>(std::pow(2.0, fExposure));
}

void cTmRenderer::FinalRendering(const bool *pCancelRequest, bool *pCancelled) {
    // Comes first because it sets the table pointers, matrix and exposure that the calls below
    // pass on.
    PreprocessCurvesAndTransforms();
    fConverter->UpdateHMVToRGBLUT(fHueToSaturationTable, fHueToHueTable);
    if (detail::CancelRequested(pCancelRequest)) {
        detail::SetCancelled(pCancelled);
        return;
    }
    // This call gets no cancel flag, so the check above is the last one in the stage.
    fConverter->YHMVToRGB(fWorkingImage, fOutput, fEncodingTable, fFinalExposure, fLow, fHigh, fOutputMatrix,
                          fContrastTable, fHueToLightnessTable);
}

}  // namespace ZoRedevi
