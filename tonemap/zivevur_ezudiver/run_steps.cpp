// The Zivevur Ezudiver as a whole: plans its one work buffer, optionally
// solves a reduced copy first and expands that solution as the start of the
// full-size solve, runs the three stages in memory or through temporary
// files, and can map again from a luminance kept by an earlier run.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "adjust/adjust.h"
#include "base/base.h"
#include "base/run_cleanup.h"
#include "hdrmerge/hdrmerge.h"
#include "imageio/imageio.h"
#include "tonemap/tonemap.h"
#include "tonemap/zivevur_ezudiver/band_threads.h"
#include "tonemap/zivevur_ezudiver/shared_internals.h"
#include "tonemap/zivevur_ezudiver/zivevur_ezudiver.h"

namespace {

constexpr int kRecordFloats = 60;

// Steps of halving (rounding up) while both sides exceed limit.
int64_t pyramidElements(int w, int h, int steps, int limit, int *lastW, int *lastH) {
    int64_t sum = static_cast<int64_t>(w) * h;
    for (int i = 0; i < steps; ++i) {
        if (w > limit && h > limit) {
            w = (w & 1) + (w >> 1);
            h = (h & 1) + (h >> 1);
        }
        sum += static_cast<int64_t>(w) * h;
    }
    if (lastW) *lastW = w;
    if (lastH) *lastH = h;
    return sum;
}

int levelTerm(int side) {
    const int q = side / 32;
    if (q < 1) return 0;
    return static_cast<int>(std::log2(static_cast<double>(q)) + 0.5);
}

bool isRadianceName(const char *path) {
    const char *dot = std::strrchr(path, '.');
    if (!dot || std::strlen(dot + 1) < 3) return false;
    return std::strncmp(dot + 1, "hdr", 3) == 0 || std::strncmp(dot + 1, "HDR", 3) == 0;
}

float clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Copies bytes between buffers that do not overlap, in parts on workers
// (from 1 MB a part: a copy into fresh memory is mostly page faults, which
// the workers take in side by side).
void copyBytes(void *dst, const void *src, int64_t bytes, int threads) {
    zivevur_ezudiver_detail::forRanges(threads, bytes, 1 << 20, [&](int64_t b0, int64_t b1) {
        std::memcpy(static_cast<uint8_t *>(dst) + b0, static_cast<const uint8_t *>(src) + b0, static_cast<size_t>(b1 - b0));
    });
}

struct FreeBuffer {
    void operator()(void *p) const { std::free(p); }
};

}  // namespace

void sanitizeEnhancerSettings(float *s, int records) {
    tmParam def;
    tmparam_default(1, 0, &def);
    for (int r = 0; r < records; ++r) {
        float *v = s + static_cast<size_t>(r) * kRecordFloats;
        for (int i = 0; i < kRecordFloats; ++i)
            if (!std::isfinite(v[i])) v[i] = def[static_cast<size_t>(i)];
        v[0] = clampf(v[0], -10.0f, 10.0f);     // tone compression
        v[1] = clampf(v[1], 0.0f, 100.0f);      // strength
        v[2] = clampf(v[2], -10.0f, 100.0f);    // saturation
        v[3] = clampf(v[3], 0.0f, 100.0f);      // white clip, a percentage
        v[4] = clampf(v[4], 0.0f, 100.0f);      // black clip, a percentage
        v[5] = clampf(std::trunc(v[5]), 0.0f, 4.0f);  // smoothing level
        v[6] = clampf(v[6], -10.0f, 10.0f);     // detail contrast
        v[7] = clampf(v[7], 0.0f, 100.0f);      // micro-smoothing
        v[8] = clampf(v[8], -100.0f, 100.0f);   // brightness
        v[9] = clampf(v[9], 0.0f, 100.0f);
        v[10] = clampf(v[10], 0.0f, 100.0f);
        v[11] = clampf(v[11], 0.0f, 100.0f);    // shadow clipping, a percentage
        v[12] = clampf(v[12], -20.0f, 20.0f);   // colour temperature
        v[13] = clampf(v[13], -10.0f, 10.0f);
        v[14] = clampf(v[14], -10.0f, 10.0f);
        v[15] = static_cast<int>(v[15]) != 0 ? 1.0f : 0.0f;
        v[16] = static_cast<int>(v[16]) != 0 ? 1.0f : 0.0f;
        v[17] = clampf(v[17], -10.0f, 20.0f);   // slider smoothing, as a preset may set it
        v[18] = clampf(v[18], -10.0f, 10.0f);   // solver accuracy
        for (int i = 21; i < 49; ++i) v[i] = clampf(v[i], -100.0f, 100.0f);
        v[55] = clampf(std::trunc(v[55]), 0.0f, 255.0f);
    }
}

int mem4enhancer(int inType, const float *s, int64_t *out, int64_t *total, dimParam d) {
    const int w = d.width > 0 ? d.width : 1, h = d.height > 0 ? d.height : 1;
    const int L2w = static_cast<int>(std::log(static_cast<double>(w)) / std::log(2.0));
    const int L2h = static_cast<int>(std::log(static_cast<double>(h)) / std::log(2.0));
    const int64_t W = w, H = h, rowIn = d.rowIn > 0 ? d.rowIn : 0;
    int64_t inBytes;
    if (inType == 1)
        inBytes = 2 * rowIn * H;
    else if (inType == 2)
        inBytes = rowIn * H;
    else if (d.inKind == 10)
        inBytes = 4 * rowIn * H;
    else if (d.inKind == 0)
        inBytes = 4 * W * H;
    else
        inBytes = rowIn * H;
    const bool light = static_cast<int>(s[zivevur_setting::smoothingMode]) == 0;
    const int adj = light ? 2 - static_cast<int>(s[zivevur_setting::lightSmoothing]) : 0;
    int levels = (levelTerm(w) + levelTerm(h)) / 2 + adj;
    if (levels < 1) levels = 1;
    const int nA = light ? 4 : levels + 3;
    const int64_t sumA = pyramidElements(w, h, nA, 5, nullptr, nullptr);
    const int64_t nB = pyramidElements(w, h, levels, 9, nullptr, nullptr);
    const int64_t G = 4 * (sumA > nB ? sumA : nB);
    // The result is formed in region B and moved to the start of the buffer,
    // where a luminance kept in region B must not overlap it: region A holds
    // at least the result (room for the larger of the two rows).
    const int64_t row = d.rowOut > d.rowIn ? d.rowOut : rowIn;
    const int64_t outBytes = static_cast<int64_t>(d.bitsOut / 8) * row * H;
    int64_t workBytes = inBytes > G ? inBytes : G;
    if (outBytes > workBytes) workBytes = outBytes;
    // Region B holds float arrays: it starts on a cache line, also when an
    // odd pixel count makes 16-bit rows end two bytes off a float.
    workBytes = (workBytes + 63) / 64 * 64;
    if (out) {
        out[0] = workBytes;
        out[1] = nB;
    }
    if (total) *total = workBytes + (outBytes > G ? outBytes : G);
    if (levels >= L2w) levels = L2w - 1;
    if (levels >= L2h) levels = L2h - 1;
    return levels < 1 ? 1 : levels;
}

namespace {
void expandRows(int fineWidth, int fineHeight, int coarseWidth, int coarseHeight, int wrap, const float *coarse,
                float *fine, int y0, int y1);
}  // namespace

int tm1_init(int fineWidth, int fineHeight, int coarseWidth, int coarseHeight, int wrap, const float *coarse,
             float *fine) {
    return zivevur_ezudiver_detail::expandLevel(fineWidth, fineHeight, coarseWidth, coarseHeight, wrap, coarse, fine, 1);
}

namespace zivevur_ezudiver_detail {

int expandLevel(int fineWidth, int fineHeight, int coarseWidth, int coarseHeight, int wrap, const float *coarse,
                float *fine, int threads) {
    if (fineHeight <= 0) return 0;
    forRanges(threads, fineHeight, 32, [&](int64_t y0, int64_t y1) {
        expandRows(fineWidth, fineHeight, coarseWidth, coarseHeight, wrap, coarse, fine, static_cast<int>(y0),
                   static_cast<int>(y1));
    });
    return fineHeight;
}

}  // namespace zivevur_ezudiver_detail

namespace {

// Fine rows y0 .. y1 - 1 of the expansion; each depends on the coarse level
// alone.
void expandRows(int fineWidth, int fineHeight, int coarseWidth, int coarseHeight, int wrap, const float *coarse,
                float *fine, int y0, int y1) {
    (void)fineHeight;
    const int cw = coarseWidth, ch = coarseHeight;
    const int64_t CW = cw;
    for (int y = y0; y < y1; ++y) {
        const int j = y / 2 < ch ? y / 2 : ch - 1;
        const int ju = j > 0 ? j - 1 : j, jd = j + 1 < ch ? j + 1 : j;
        const float *ru = coarse + ju * CW, *rc = coarse + j * CW, *rd = coarse + jd * CW;
        float *o = fine + static_cast<int64_t>(y) * fineWidth;
        for (int x = 0; x < fineWidth; ++x) {
            const int i = x / 2 < cw ? x / 2 : cw - 1;
            const int il = i > 0 ? i - 1 : (wrap ? cw - 1 : i);
            const int ir = i + 1 < cw ? i + 1 : (wrap ? 0 : i);
            const float c = rc[i], l = rc[il], r = rc[ir], u = ru[i], d = rd[i];
            const bool xo = x & 1, yo = y & 1;
            float v;
            if (!xo && !yo) {
                const float n = l + r + u + d;
                const float dg = ru[il] + ru[ir] + rd[il] + rd[ir];
                v = static_cast<float>(0.5626 * static_cast<double>(c) + 0.09375 * static_cast<double>(n) +
                                       0.0156 * static_cast<double>(dg));
            } else if (xo && yo) {
                v = 0.25f * (c + r + d + rd[ir]);
            } else if (yo) {
                v = 0.375f * (c + d) + 0.0625f * (l + r + rd[il] + rd[ir]);
            } else {
                v = 0.375f * (c + r) + 0.0625f * (u + ru[ir] + d + rd[ir]);
            }
            o[x] = v;
        }
    }
}

}  // namespace

namespace {

// The list of levels from the image down to the reduced copy that is
// solved first; its expanded, logarithmic solution starts the full solve.
struct PreSolve {
    int count = 0;
    int cap = 0;
    std::vector<int> w, h;
};

}  // namespace

namespace zivevur_ezudiver_detail {

void reducedLevels(int W, int H, bool light, std::vector<int> *w, std::vector<int> *h, int *cap) {
    const int m = W > H ? W : 3 * H / 4;
    int k = 0;
    if (m > 1024) {
        const int u = static_cast<int>(std::log2((static_cast<double>(W) + H) * 0.5));
        if (u > 0) {
            int cw = W, ch = H, halvings = 0;
            const bool landscape = W > H;
            while (landscape ? cw > 1024 : 3 * static_cast<int64_t>(ch) > 4099) {
                if (!(cw > 3 && ch > 3)) break;
                cw = (cw & 1) + (cw >> 1);
                ch = (ch & 1) + (ch >> 1);
                ++halvings;
            }
            k = halvings - 1;
            if (k > u) k = u;
            if (k < 0) k = 0;
        }
    }
    const int count = light ? k + 2 : k + 1;
    *cap = light ? k + 3 : k + 1;
    w->assign(1, W);
    h->assign(1, H);
    for (int i = 1; i < count; ++i) {
        w->push_back((w->back() & 1) + (w->back() >> 1));
        h->push_back((h->back() & 1) + (h->back() >> 1));
    }
}

}  // namespace zivevur_ezudiver_detail

namespace {

int readInput(const char *path, int w, int h, void *dst) {
    const int r = bm_io_read_rgbe(w, h, path, static_cast<unsigned char *>(dst));
    return r < 0 ? r - 100 : r;
}

}  // namespace

int bm_tm_enhancer(int inType, const float *sIn, const uint8_t *recordMap, float *lumStats, const float *expLut,
                   const float *lut, dimParam d, optimParam o, progressCb cb, const void *src, void *work) {
    if (!sIn) return -400;
    // One sanitised copy of the settings for the whole run.
    int records = 1;
    if (recordMap && std::isfinite(sIn[55]) && sIn[55] >= 1.0f) records += sIn[55] >= 255.0f ? 255 : static_cast<int>(sIn[55]);
    std::vector<float> settings;
    try {
        settings.assign(sIn, sIn + static_cast<size_t>(records) * kRecordFloats);
    } catch (const std::bad_alloc &) {
        return -4;
    }
    sanitizeEnhancerSettings(settings.data(), records);
    const float *s = settings.data();
    o.threads = zivevur_ezudiver_detail::clampWorkers(o.threads);
    if (d.width < 1 || d.height < 1) return -1;

    const int stage1Type = d.inKind > 0 ? -1 : inType;
    const int stage3Type = d.inKind == 10 ? 10 : inType;
    const int resampleKind = d.inKind == 10 ? 323 : (inType == 0 ? 32 : (inType == 1 ? 16 : 8));
    const int W = d.width, H = d.height;
    const int64_t N = static_cast<int64_t>(W) * H;
    const int64_t inBytes = (inType != 0 || d.inKind != 0)
                                ? static_cast<int64_t>(H) * d.rowIn * (d.bitsIn / 8)
                                : 4 * N;
    const int64_t outBytes = static_cast<int64_t>(H) * d.rowOut * (d.bitsOut / 8);
    const int inRow = inType == 0 ? d.spp * W : d.rowIn;
    const int m = W > H ? W : 3 * H / 4;
    const bool slider = static_cast<int>(s[zivevur_setting::smoothingMode]) != 0;
    const int wrap = static_cast<int>(s[zivevur_setting::pano360]);
    const float resultMode = s[method_setting::reuseMode];
    if (!work) return -400;

    // 2. The previous result, kept for a split preview.
    std::unique_ptr<uint8_t[]> previous;
    const bool split = resultMode == 1.0f && ((s[method_setting::previewColumnStart] > 0.0f &&
                                               s[method_setting::previewColumnStart] < static_cast<float>(W - 1)) ||
                                              (s[method_setting::previewColumnEnd] > 0.0f &&
                                               s[method_setting::previewColumnEnd] < static_cast<float>(W)));
    if (split) {
        previous.reset(new (std::nothrow) uint8_t[static_cast<size_t>(outBytes)]);
        if (!previous) return -4;
        std::memcpy(previous.get(), work, static_cast<size_t>(outBytes));
    }

    // 3. Input from the saved Radiance file when no buffer is given.
    const bool fromFile = src == nullptr;
    int keep = resultMode == 2.0f ? 1 : 0;
    if (fromFile) {
        if (!o.sourceFile) {
            std::printf("Input buffer is null and optimParam.sourceFile null as well\n");
            return -10;
        }
        if (!isRadianceName(o.sourceFile)) {
            std::printf("optimParam.sourceFile is not a Radiance (.hdr) file\n");
            return -11;
        }
        keep = 0;
    }

    // 4. Pass mode.
    int passMode = o.passMode;
    if (slider) passMode = 0;
    if (passMode != 1 && passMode != 9) passMode = 0;

    // 5. The plan of the work buffer.
    int64_t plan[2] = {0, 0}, total = 0;
    int levels = mem4enhancer(inType, s, plan, &total, d);
    const int64_t workBytes = plan[0];
    if (o.outOfCore) {
        total = plan[0];
        // The luminance read back for the mapping and the mapping's own
        // reading of it assume 16-bit RGB rows packed back to back, from
        // the planar RGBE rows of the saved file.
        if (d.bitsOut != 16 || d.rowOut != 3 * W || d.spp != 3 || d.outLayout == 3 || inType != 0 || d.inKind != 0) {
            std::printf("out-of-core mode needs planar RGBE input and interleaved 16-bit RGB output of 3 x width "
                        "samples per row\n");
            return -13;
        }
    }
    uint8_t *wb = static_cast<uint8_t *>(work);
    float *regionB = reinterpret_cast<float *>(wb + workBytes);

    // In memory a file input is decoded once and kept for every stage that
    // needs it (the same rows the file gives each time).
    std::unique_ptr<uint8_t[]> decoded;
    auto decodedInput = [&](int *status) -> const void * {
        *status = 0;
        if (!decoded) {
            decoded.reset(new (std::nothrow) uint8_t[static_cast<size_t>(4 * N)]);
            if (!decoded) {
                *status = -4;
                return nullptr;
            }
            const int r = readInput(o.sourceFile, W, H, decoded.get());
            if (r < 0) {
                decoded.reset();
                *status = r;
                return nullptr;
            }
        }
        return decoded.get();
    };

    optimParam oFinal = o;
    if (resultMode != 1.0f) {
        // 7. A file input in pass mode 1 is read once now for the reduced copy.
        const void *image = src;
        if (fromFile && passMode == 1) {
            int r = 0;
            if (o.outOfCore) {
                // Behind the reduced copy, which goes to the start of work.
                uint8_t *copy = wb + 2 * N;
                r = readInput(o.sourceFile, W, H, copy);
                image = copy;
            } else {
                if (total < 2 * inBytes) {
                    std::printf("work has %zu bytes allocated, which is less than twice the size of the input image %zu\n",
                                static_cast<size_t>(total), static_cast<size_t>(inBytes));
                    return -12;
                }
                image = decodedInput(&r);
            }
            if (r < 0) return r;
        }

        // 8. The reduced pre-solve.
        if (passMode == 1 && m <= 512) passMode = 0;
        PreSolve pre;
        std::unique_ptr<uint8_t, FreeBuffer> second;
        int reducedW = 0, reducedH = 0;
        if (passMode == 1 || passMode == 9) {
            try {
                zivevur_ezudiver_detail::reducedLevels(W, H, !slider, &pre.w, &pre.h, &pre.cap);
                pre.count = static_cast<int>(pre.w.size());
            } catch (const std::bad_alloc &) {
                return -4;
            }
            reducedW = pre.w.back();
            reducedH = pre.h.back();
            if (passMode == 9) {
                reinterpret_cast<int *>(work)[0] = reducedW;
                reinterpret_cast<int *>(work)[1] = reducedH;
                return pre.count;
            }
            dimParam dimR = {reducedW, reducedH, d.spp, 8, 8, 0, d.spp * reducedW, 0, 0, 0};
            int64_t planR[2] = {0, 0}, totalR = 0;
            const int levelsR = mem4enhancer(inType, s, planR, &totalR, dimR);
            second.reset(static_cast<uint8_t *>(std::calloc(static_cast<size_t>(totalR), 1)));
            if (!second) return -4;
            bool ok = image != nullptr;
            if (ok) {
                wb[0] = 0;  // a 168 here would ask the resampler for 8-bit output
                ok = bm_downsample(W, H, inRow, reducedW, reducedH, d.spp * reducedW, d.spp, resampleKind, image, work,
                                   o.threads) >= 0;
            }
            float statsR[8] = {};
            optimParam oR;
            init_optim_param(&oR);
            oR.threads = o.threads;
            float *field = reinterpret_cast<float *>(second.get());
            if (ok) ok = calc_tm1(inType, s, levelsR, statsR, expLut, lut, dimR, oR, nullptr, work, field) >= 0;
            if (ok) {
                int r;
                if (slider) {
                    r = calc_tm2new2(levelsR - 1 > 1 ? levelsR - 1 : 1, s, nullptr, field, dimR, oR);
                } else {
                    int wMin = 0, hMin = 0;
                    const int64_t elements = pyramidElements(reducedW, reducedH, levelsR, 9, &wMin, &hMin);
                    r = calc_tm2old(wMin, hMin, static_cast<size_t>(elements), static_cast<size_t>(planR[0]), levelsR, s,
                                    dimR, oR, nullptr, nullptr, field);
                }
                ok = r >= 0;
            }
            if (ok) {
                // A solution without a finite, positive value everywhere would
                // poison the full solve through its logarithm.
                const int64_t nr = static_cast<int64_t>(reducedW) * reducedH;
                for (int64_t i = 0; i < nr && ok; ++i) ok = field[i] > 0.0f && std::isfinite(field[i]);
            }
            if (!ok) {
                second.reset();
                passMode = 0;
            }
        }
        oFinal.passMode = passMode;

        // 9. Stage 1 at full size.
        float *field = o.outOfCore ? reinterpret_cast<float *>(work) : regionB;
        if (!o.outOfCore && d.inKind == 0) {
            if (!image) {
                int r = 0;
                image = decodedInput(&r);
                if (r < 0) return r;
            }
            copyBytes(work, image, inBytes, o.threads);
        }
        levels = mem4enhancer(inType, s, nullptr, nullptr, d);
        int r = calc_tm1(stage1Type, s, levels, lumStats, expLut, lut, d, oFinal, cb, work, field);
        if (r < 0) return r;
        FILE *stream = nullptr;
        if (o.outOfCore && !slider) {
            stream = o.tempPath1 ? run_cleanup::openFile(o.tempPath1, "wb+") : nullptr;
            if (!stream) {
                std::printf("can not open temporary file iofpTempPath1\n");
                return -150;
            }
            if (std::fwrite(work, static_cast<size_t>(N), 4, stream) != 4) {
                std::printf("could not write to temporary file iofpTempPath1\n");
                std::fclose(stream);
                return -151;
            }
        }

        // 10. The start vector from the reduced solution.
        progress(1, cb, nullptr, 0.4f);
        float *solveIn = field;
        if (passMode == 1) {
            if (levels > pre.cap) levels = pre.cap;
            std::vector<int64_t> off(static_cast<size_t>(pre.count), 0);
            for (int i = 1; i < pre.count; ++i)
                off[static_cast<size_t>(i)] = off[static_cast<size_t>(i - 1)] +
                                              static_cast<int64_t>(pre.w[static_cast<size_t>(i - 1)]) * pre.h[static_cast<size_t>(i - 1)];
            float *levelsBase = reinterpret_cast<float *>(work);
            const size_t last = static_cast<size_t>(pre.count - 1);
            std::memcpy(levelsBase + off[last], second.get(),
                        sizeof(float) * static_cast<size_t>(reducedW) * static_cast<size_t>(reducedH));
            second.reset();
            for (int j = pre.count - 2; j >= 0; --j) {
                const size_t jj = static_cast<size_t>(j);
                zivevur_ezudiver_detail::expandLevel(pre.w[jj], pre.h[jj], pre.w[jj + 1], pre.h[jj + 1], wrap,
                                             levelsBase + off[jj + 1], levelsBase + off[jj], o.threads);
            }
            zivevur_ezudiver_detail::forRanges(o.threads, N, 1 << 16, [&](int64_t i0, int64_t i1) {
                for (int64_t i = i0; i < i1; ++i) levelsBase[i] = std::log(levelsBase[i]);
            });
            solveIn = levelsBase;
        }

        // 11. Stage 2.
        if (slider) {
            r = calc_tm2new2(levels - 1 > 1 ? levels - 1 : 1, s, cb, solveIn, d, oFinal);
        } else {
            int wMin = 0, hMin = 0;
            const int64_t elements = pyramidElements(W, H, levels, 9, &wMin, &hMin);
            r = calc_tm2old(wMin, hMin, static_cast<size_t>(elements), static_cast<size_t>(workBytes), levels, s, d,
                            oFinal, stream, cb, solveIn);
            if (r < 0 && stream) std::fclose(stream);
        }
        if (r < 0) return r;
        progress(1, cb, nullptr, 0.8f);
    }

    // 12. Stage 3.
    int result;
    if (o.outOfCore) {
        FILE *f = o.tempPath1 ? std::fopen(o.tempPath1, "rb") : nullptr;
        if (!f) return -201;
        float *lum = reinterpret_cast<float *>(wb + 2 * N);
        const size_t got = std::fread(lum, static_cast<size_t>(N), 4, f);
        std::fclose(f);
        if (got != 4) {
            std::printf("could not read from temporary file before calc_tm3\n");
            return -202;
        }
        result = calc_tm3(stage3Type, s, recordMap, lumStats, expLut, lut, d, oFinal, cb, 0, nullptr, nullptr, lum, work);
        if (result >= 0 && previous) {
            // The luminance was read over the previous result: the columns
            // outside the preview come back from the copy.
            const int c0 = (s[method_setting::previewColumnStart] > 0.0f &&
                            s[method_setting::previewColumnStart] < static_cast<float>(W - 1))
                                   ? static_cast<int>(s[method_setting::previewColumnStart])
                                   : 0;
            const int c1 = (s[method_setting::previewColumnEnd] > 0.0f &&
                            s[method_setting::previewColumnEnd] < static_cast<float>(W))
                                   ? static_cast<int>(s[method_setting::previewColumnEnd])
                                   : W;
            const size_t px = static_cast<size_t>(d.spp) * (d.bitsOut / 8), rowBytes = static_cast<size_t>(d.rowOut) * (d.bitsOut / 8);
            for (int y = 0; y < H; ++y) {
                uint8_t *dst = wb + static_cast<size_t>(y) * rowBytes;
                const uint8_t *old = previous.get() + static_cast<size_t>(y) * rowBytes;
                std::memcpy(dst, old, px * static_cast<size_t>(c0));
                std::memcpy(dst + px * c1, old + px * c1, rowBytes - px * static_cast<size_t>(c1));
            }
        }
    } else {
        const void *image = src;
        if (d.inKind == 0) {
            // The mapping only reads its input: it reads it where it is.
            if (!image) {
                int r = 0;
                image = decodedInput(&r);
                if (r < 0) return r;
            }
        }
        std::unique_ptr<float[]> lum(new (std::nothrow) float[static_cast<size_t>(N)]);
        if (!lum) return -304;
        copyBytes(lum.get(), regionB, 4 * N, o.threads);
        std::unique_ptr<float[]> kept;
        if (keep) {
            kept.reset(new (std::nothrow) float[static_cast<size_t>(N)]);
            if (!kept) return -305;
        }
        if (previous) std::memcpy(regionB, previous.get(), static_cast<size_t>(outBytes));
        result = calc_tm3(stage3Type, s, recordMap, lumStats, expLut, lut, d, oFinal, d.inKind ? nullptr : cb, keep,
                          kept.get(), image, lum.get(), regionB);
        if (result >= 0) {
            // Region A holds at least the result, so the two do not overlap.
            copyBytes(work, regionB, outBytes, o.threads);
            if (keep)
                std::memcpy(regionB, kept.get(), sizeof(float) * static_cast<size_t>(N));
            else if (resultMode == 1.0f)
                // The kept luminance stays for the next preview.
                std::memcpy(regionB, lum.get(), sizeof(float) * static_cast<size_t>(N));
        }
    }
    if (result < 0) return result;
    progress(1, cb, nullptr, 1.0f);
    return result;
}
