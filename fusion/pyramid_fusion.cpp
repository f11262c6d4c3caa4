// Entry of the pyramid fusion methods, Fusion Natural and Fusion Interior:
// buffers, the weight stage, the per-source pyramid blend, the collapse,
// the Interior style's second stage and the colour adjustment.
//
// Cache buffer: Natural keeps a previous 8-bit result in it (settings [19]
// = 1 reuses it); Interior needs 2 * len bytes, where it parks the start of
// the bracket buffer while the local stage borrows it, and then keeps the
// 8-bit result.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "adjust/adjust.h"
#include "base/platform.h"
#include "fusion/fusion_local.h"
#include "fusion/pyramid_fusion.h"

namespace {

struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};
using Mem = std::unique_ptr<unsigned char[], FreeDeleter>;

struct FileCloser {
    void operator()(FILE *f) const {
        if (f) std::fclose(f);
    }
};
using File = std::unique_ptr<FILE, FileCloser>;

// a * b into out; false on overflow.
bool mul(uint64_t a, uint64_t b, uint64_t &out) {
    if (a != 0 && b > UINT64_MAX / a) return false;
    out = a * b;
    return true;
}

Mem callocBytes(uint64_t bytes) {
    if (bytes > SIZE_MAX) return nullptr;
    Mem block(static_cast<unsigned char *>(std::calloc(static_cast<size_t>(bytes ? bytes : 1), 1)));
    // Untouched yet: large pages cut the page faults of the first writes.
    if (block && bytes >= kLargePageThreshold) preferLargePages(block.get(), static_cast<size_t>(bytes));
    return block;
}

// The i-th of the seven paths of the run options, in their stored order.
const char *pathSlot(const optimParam &o, int i) {
    const char *const slots[7] = {o.sourceFile, o.tempPath0, o.tempPath1, o.tempPath2,
                                  o.tempPath3,  o.tempPath4, o.tempPath5};
    return i >= 0 && i < 7 ? slots[i] : nullptr;
}

// Elements of levels 0 .. levels - 1 of a one-channel pyramid.
uint64_t bandPassPixels(int w, int h, int levels) {
    uint64_t sum = 0;
    for (int k = 0; k < levels; ++k) {
        sum += static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
        w = (w + 1) / 2;
        h = (h + 1) / 2;
    }
    return sum;
}

// The 15-bit working image of one source: 8-bit v as v * 128, 16-bit v as
// v >> 1.
void toWorking(const void *src, int bits, size_t count, uint16_t *dst);

// The same on the runner's threads (each sample on its own).
void toWorking(const void *src, int bits, size_t count, uint16_t *dst, const fusion_detail::LevelRunner &runner) {
    const size_t chunk = 1 << 18;
    const size_t chunks = (count + chunk - 1) / chunk;
    if (runner.workers < 2 || chunks < 2) return toWorking(src, bits, count, dst);
    const size_t B = bits == 16 ? 2 : 1;
    runner.run(static_cast<int64_t>(count), static_cast<int>(chunks), [&](int c0, int c1) {
        const size_t from = static_cast<size_t>(c0) * chunk;
        const size_t to = std::min(count, static_cast<size_t>(c1) * chunk);
        toWorking(static_cast<const unsigned char *>(src) + from * B, bits, to - from, dst + from);
    });
}

void toWorking(const void *src, int bits, size_t count, uint16_t *dst) {
    if (bits == 8) {
        const uint8_t *s = static_cast<const uint8_t *>(src);
        for (size_t i = 0; i < count; ++i) dst[i] = static_cast<uint16_t>(s[i] << 7);
    } else if (bits == 16) {
        const uint16_t *s = static_cast<const uint16_t *>(src);
        for (size_t i = 0; i < count; ++i) dst[i] = static_cast<uint16_t>(s[i] >> 1);
    }
}

// Level 0 of the accumulated pyramid written out as the collapse writes it;
// used when the image is too small for any band-pass level.
void writeLevel0(const uint16_t *acc, int w, int h, int n, int outBits, int rowStrideOut, int rgb2bgr, void *out) {
    if (outBits != 8 && outBits != 16) return;
    const int mid = (n - 1) / 2, last = n - 1;
    const int src[3] = {0, mid, last};
    const int dst[3] = {rgb2bgr ? last : 0, mid, rgb2bgr ? 0 : last};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int64_t p = (static_cast<int64_t>(y) * w + x) * n;
            const int64_t o = static_cast<int64_t>(y) * rowStrideOut + static_cast<int64_t>(x) * n;
            for (int j = 0; j < 3; ++j) {
                const int v = std::min<int>(acc[p + src[j]], 32767);
                if (outBits == 8)
                    static_cast<uint8_t *>(out)[o + dst[j]] = levelTo8(v);
                else
                    static_cast<uint16_t *>(out)[o + dst[j]] = static_cast<uint16_t>(v * 2);
            }
        }
}

// Rewrites the packed 8-bit image at the start of out in the output layout
// (rows of rowStrideOut samples at outBits). Works backwards so that the
// wider result never overwrites samples still to be read.
void relayoutPacked8(int w, int h, int n, int outBits, int rowStrideOut, int rgb2bgr, void *out) {
    const uint8_t *s = static_cast<const uint8_t *>(out);
    const int last = n - 1;
    for (int64_t y = h - 1; y >= 0; --y)
        for (int64_t x = w - 1; x >= 0; --x)
            for (int c = last; c >= 0; --c) {
                const int to = (rgb2bgr && (c == 0 || c == last)) ? last - c : c;
                const uint8_t v = s[(y * w + x) * n + c];
                const int64_t o = y * rowStrideOut + x * n + to;
                if (outBits == 16)
                    static_cast<uint16_t *>(out)[o] = static_cast<uint16_t>(v * 257);
                else
                    static_cast<uint8_t *>(out)[o] = v;
            }
}

}  // namespace

int fusion_depth(int w, int h, int outputBits) {
    const int m = std::min(w, h);
    if (m < 1) return -1;
    const int L = static_cast<int>(static_cast<float>(std::log(static_cast<double>(m)) * 1.4426950408889634));
    int D = L - 1;
    if (D > 5 && outputBits == 32) D = L - 2;
    return D;
}

int mem4fusion(int mode, int fileCount, int bitsWeights, int bitsPyramid, uint64_t *bytes, void *, dimParam dim) {
    if (mode != 1 && mode != 2) return -1;
    const uint64_t lenPyram = pyram_len2(dim.width, dim.height);
    const uint64_t P = static_cast<uint64_t>(std::max(dim.width, 0)) * static_cast<uint64_t>(std::max(dim.height, 0));
    const uint64_t spp = static_cast<uint64_t>(std::max(dim.spp, 0));
    const uint64_t Bp = static_cast<uint64_t>(bitsPyramid / 8), Bw = static_cast<uint64_t>(bitsWeights / 8);
    const uint64_t others = fileCount > 1 ? static_cast<uint64_t>(fileCount - 1) : 0;
    const uint64_t base = spp * lenPyram * Bp + (lenPyram + others * P) * Bw;
    uint64_t need = base;
    if (mode == 2) need = std::max(base, spp * lenPyram * Bp + 4 * lenPyram + 2 * (P * spp + 4 * spp * lenPyram));
    if (bytes) *bytes = need;
    return 1;
}

int bm_fusion(progressCb progressCallback, float *settings, const uint8_t *recordMap, int fileCount, int bitsWeights,
              int bitsPyramid, float unused, optimParam optim, dimParam dim, int isPano, void *unused2,
              void *imagesBuffer, const int *ghostIdx, const uint8_t *ghostPlanes, size_t spareBytes,
              void *resultImage) {
    return bm_fusion5(progressCallback, settings, recordMap, fileCount, bitsWeights, bitsPyramid, unused, optim, dim,
                      isPano, unused2, nullptr, imagesBuffer, ghostIdx, ghostPlanes, spareBytes, resultImage);
}

int bm_fusion5(progressCb cb, float *settings, const uint8_t *recordMap, int fileCount, int bitsWeights,
               int bitsPyramid, float unused, optimParam optim, dimParam dim, int isPano, void *unused2, uint8_t *cache,
               void *imagesBuffer, const int *ghostIdx, const uint8_t *ghostPlanes, size_t spareBytes,
               void *resultImage) {
    const int n = fileCount, w = dim.width, h = dim.height, spp = dim.spp;
    if (!settings || !imagesBuffer || !resultImage || n < 1 || w < 1 || h < 1 || spp < 1) return -1;
    const bool skipPyramid = settings[method_setting::reuseMode] == 1.0f;
    const bool interior = settings[fusion_setting::interior] == 1.0f;
    int workers = optim.threads;
    const int bitsIn = dim.bitsIn;
    // Only 8- and 16-bit sources have weights, and the band-pass blend and
    // the collapse work on 16-bit levels.
    if ((bitsIn != 8 && bitsIn != 16) || bitsPyramid != 16 ||
        (bitsWeights != 8 && bitsWeights != 16 && bitsWeights != 32))
        return -2;

    const uint64_t lenPyram = pyram_len2(w, h);
    const uint64_t P = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
    const uint64_t len = P * static_cast<uint64_t>(spp);
    const uint64_t Bin = static_cast<uint64_t>(bitsIn / 8);
    const uint64_t Bw = static_cast<uint64_t>(bitsWeights / 8);
    uint64_t accBytes = 0, weightBytes = 0, bracketBytes = 0;
    if (!mul(static_cast<uint64_t>(spp) * 2, lenPyram, accBytes) ||
        !mul(lenPyram + static_cast<uint64_t>(n - 1) * P, Bw, weightBytes) ||
        !mul(len * Bin, static_cast<uint64_t>(n), bracketBytes))
        return -4;
    unsigned char *spareStart = spareBytes > 0 ? static_cast<unsigned char *>(resultImage) + accBytes : nullptr;

    float Fw = 0.3f, Fc = 0.2f, Fe = 1.0f;
    float grading = 1.0f;
    float gainOnEntry = settings[fusion_setting::brightnessGain];
    if (!skipPyramid && interior) {
        Fw = 0.12f;
        Fc = 0.08f;
        Fe = 0.4f;
        const float x = settings[fusion_setting::saturationWeights];
        settings[fusion_setting::saturationWeights] = 0.0f;
        settings[fusion_setting::brightnessGain] = x > 0.0f ? x * 0.4f : x * 0.8f;
        settings[fusion_setting::bandStatistics] = 5.625f;
        InterpolationInterval = 85;
        const float y = settings[fusion_setting::exposureBias];
        grading = y > 0.0f ? std::max(0.5f, y * 0.1f + 1.2f) : std::max(0.5f, y * 0.05f + 1.2f);
        settings[fusion_setting::exposureBias] = 0.0f;
        settings[fusion_setting::steeringImage] = 1.0f;
    }

    Mem accOwned, weightsOwned;
    uint16_t *acc = nullptr;
    bool accInSpare = false;
    int darkest = n - 1;
    const int D = std::max(fusion_depth(w, h, dim.bitsOut), 0);
    uint8_t *images = static_cast<uint8_t *>(imagesBuffer);
    uint16_t *working = static_cast<uint16_t *>(resultImage);
    // The second stage takes two 8-bit images from the start of the bracket
    // buffer; a bracket too small for them keeps the pyramid result.
    const bool localStage = interior && bracketBytes >= 2 * len;

    if (!skipPyramid) {
        // Interior's second stage needs the pyramid buffer afterwards, so it
        // always stays in memory.
        const char *pSource = pathSlot(optim, 0), *pPoids = pathSlot(optim, 2), *pPyram = pathSlot(optim, 3);
        // Out of core the bracket buffer first receives the n weight maps,
        // then becomes the accumulated pyramid: it must hold both.
        bool outOfCore = optim.outOfCore != 0 && pSource && pPoids && pPyram && (n > 2 || bitsIn > 15) &&
                         bracketBytes >= accBytes && bracketBytes >= P * static_cast<uint64_t>(n) * Bw && !interior;
        if (outOfCore) {
            File fpSource(std::fopen(pSource, "wb+"));
            File fpPoids(fpSource ? std::fopen(pPoids, "wb+") : nullptr);
            File fpPyram(fpPoids ? std::fopen(pPyram, "wb+") : nullptr);
            if (!fpPyram) outOfCore = false;
            Mem rowBuffer;
            if (outOfCore) {
                const uint64_t rowBytes =
                        std::max<uint64_t>(static_cast<uint64_t>(n) * w * spp * Bin, static_cast<uint64_t>(w) * 4);
                rowBuffer = callocBytes(rowBytes);
                if (!rowBuffer) return -4;
                if (std::fwrite(images, 1, bracketBytes, fpSource.get()) != bracketBytes) {
                    // Nowhere to park the sources: the run goes on in memory
                    // with one worker.
                    outOfCore = false;
                    workers = 1;
                }
            }
            if (outOfCore) {
                workers = 1;
                int r = fusion1(0, settings, n, w, h, spp, unused, bitsIn, bitsWeights, dim.bitsOut == 32, unused2, 1,
                                fpSource.get(), rowBuffer.get(), images, ghostIdx, ghostPlanes, resultImage, &darkest,
                                images);
                if (r < 0) return r;
                progress(1, cb, nullptr, Fw);
                if (std::fwrite(images, Bw, P * static_cast<uint64_t>(n), fpPoids.get()) != P * n) return -2;
                acc = reinterpret_cast<uint16_t *>(images);
                std::memset(acc, 0, accBytes);
                const uint64_t band = bandPassPixels(w, h, D) * static_cast<uint64_t>(spp);
                std::fill(acc, acc + band, static_cast<uint16_t>(0x7FFF));
                std::vector<uint16_t> srcRow;
                for (int i = n - 1, k = 1; i >= 0; --i, ++k) {
                    if (fseeko(fpPoids.get(), static_cast<off_t>(static_cast<uint64_t>(i) * P * Bw), SEEK_SET) != 0)
                        return -3;
                    const size_t got = std::fread(resultImage, Bw, P, fpPoids.get());
                    if (got != P) {
                        std::fprintf(stderr, "could not read fpPoids - returned %d instead of %d\n",
                                     static_cast<int>(got), static_cast<int>(P));
                        return -3;
                    }
                    fusion21(D, w, h, bitsWeights, isPano, resultImage);
                    if (fseeko(fpPyram.get(), 0, SEEK_SET) != 0) return -3;
                    if (std::fwrite(resultImage, Bw, lenPyram, fpPyram.get()) != lenPyram) return -2;
                    std::fflush(fpPyram.get());
                    const size_t rowSamples = static_cast<size_t>(w) * spp;
                    for (int y = 0; y < h; ++y) {
                        const uint64_t at =
                                (static_cast<uint64_t>(i) * len + static_cast<uint64_t>(y) * rowSamples) * Bin;
                        if (fseeko(fpSource.get(), static_cast<off_t>(at), SEEK_SET) != 0) return -3;
                        const size_t rd = std::fread(rowBuffer.get(), Bin, rowSamples, fpSource.get());
                        if (rd != rowSamples) {
                            std::fprintf(stderr, "could not read fpSource - returned %d instead of %d  at  %d\n",
                                         static_cast<int>(rd), static_cast<int>(rowSamples), y);
                            return -3;
                        }
                        toWorking(rowBuffer.get(), bitsIn, rowSamples, working + static_cast<size_t>(y) * rowSamples);
                    }
                    r = fusion22(D, w, h, spp, 16, bitsWeights, isPano, nullptr, fpPyram.get(), rowBuffer.get(),
                                 working, acc);
                    if (r < 0) return r;
                    progress(1, cb, nullptr, Fw + static_cast<float>(k) * (Fe - (Fc + Fw)) / static_cast<float>(n));
                }
            }
        }
        // The in-memory run's steps all go to one team of threads, started
        // once here rather than once per step.
        std::unique_ptr<row_bands::WorkerTeam> team;
        if (!outOfCore && workers > 1) team.reset(new (std::nothrow) row_bands::WorkerTeam(std::min(workers, 32)));
        const fusion_detail::LevelRunner runner{workers, team.get()};
        if (!outOfCore) {
            if (spareBytes >= accBytes && spareStart) {
                acc = reinterpret_cast<uint16_t *>(spareStart);
                std::memset(acc, 0, accBytes);
                accInSpare = true;
            } else {
                accOwned = callocBytes(accBytes);
                if (!accOwned) return -4;
                acc = reinterpret_cast<uint16_t *>(accOwned.get());
            }
            unsigned char *weights = nullptr;
            if (accInSpare && spareBytes - accBytes >= weightBytes) {
                weights = spareStart + accBytes;
                std::memset(weights, 0, weightBytes);
            } else {
                weightsOwned = callocBytes(weightBytes);
                if (!weightsOwned) return -4;
                weights = weightsOwned.get();
            }
            int r = fusion_detail::fusion1(runner, settings, n, w, h, spp, unused, bitsIn, bitsWeights,
                                           dim.bitsOut == 32, unused2, 0, nullptr, nullptr, images, ghostIdx,
                                           ghostPlanes, resultImage, &darkest, weights);
            if (r < 0) return r;
            progress(1, cb, nullptr, Fw);
            const uint64_t band = bandPassPixels(w, h, D) * static_cast<uint64_t>(spp);
            // Filled in pieces on the workers (the fresh pages come in
            // there): the same values, sooner.
            runner.run(band >= (1u << 20) ? static_cast<int64_t>(band) : 0, 64, [&](int a, int b) {
                std::fill(acc + band * static_cast<uint64_t>(a) / 64, acc + band * static_cast<uint64_t>(b) / 64,
                          static_cast<uint16_t>(0x7FFF));
            });
            unsigned char *area = weights + static_cast<uint64_t>(n - 1) * P * Bw;
            for (int i = n - 1, k = 1; i >= 0; --i, ++k) {
                if (i != n - 1) {
                    const unsigned char *from = weights + static_cast<uint64_t>(i) * P * Bw;
                    const uint64_t bytes = P * Bw;
                    runner.run(static_cast<int64_t>(P), 64, [&](int a, int b) {
                        const uint64_t p0 = bytes * static_cast<uint64_t>(a) / 64,
                                       p1 = bytes * static_cast<uint64_t>(b) / 64;
                        std::memcpy(area + p0, from + p0, static_cast<size_t>(p1 - p0));
                    });
                }
                fusion_detail::fusion21(D, w, h, bitsWeights, isPano, area, runner);
                toWorking(images + static_cast<uint64_t>(i) * len * Bin, bitsIn, len, working, runner);
                r = fusion_detail::fusion22(D, w, h, spp, 16, bitsWeights, isPano, area, nullptr, nullptr, working, acc,
                                            runner);
                if (r < 0) return r;
                progress(1, cb, nullptr, Fw + static_cast<float>(k) * (Fe - (Fc + Fw)) / static_cast<float>(n));
            }
            weightsOwned.reset();
        }
        const int rowLen = localStage ? w * spp : dim.rowOut;
        const int flag = localStage ? 0 : dim.bgr;
        if (D == 0) {
            // Too small for any band-pass level: the weighted residual is
            // the whole result.
            writeLevel0(acc, w, h, spp, dim.bitsOut, rowLen, flag, resultImage);
        } else {
            const int r = fusion_detail::fusion3_main(settings, D, w, h, spp, dim.bitsOut, 16, rowLen, flag, isPano,
                                                      acc, resultImage, runner);
            if (r < 0) return r;
        }
    }

    if (!interior) {
        if (cache) {
            if (skipPyramid)
                std::memcpy(resultImage, cache, len);
            else if (dim.bitsOut == 8)
                std::memcpy(cache, resultImage, len);
        }
        bm_adjust_colors(workers, 0, 10, settings, recordMap, resultImage, dim);
        return 1;
    }

    if (skipPyramid) {
        if (cache) std::memcpy(resultImage, cache, len);
        bm_adjust_colors(workers, 0, 15, settings, recordMap, resultImage, dim);
        return 1;
    }
    settings[fusion_setting::brightnessGain] = gainOnEntry;
    settings[fusion_setting::saturationWeights] = 0.0f;

    dimParam local;
    init_dim_param(&local);
    local.width = w;
    local.height = h;
    local.spp = spp;
    local.bitsOut = dim.bitsOut;
    local.rowOut = dim.rowOut;
    local.bgr = dim.bgr;

    if (localStage) {
        unsigned char *work = reinterpret_cast<unsigned char *>(acc);
        size_t spareLeft = spareBytes;
        unsigned char *spareHanded = spareStart;
        if (accInSpare) {
            spareLeft = spareBytes - accBytes;
            spareHanded = spareStart + accBytes;
        }
        if (cache) std::memcpy(cache, images, 2 * len);

        // The darkest source as 8-bit samples, graded. Every sample and every
        // count on its own: pieces of the image on the workers.
        const int pieceWorkers = workers > 1 && len >= (1u << 20) ? std::min(workers, 32) : 1;
        auto pieces = [&](const std::function<void(uint64_t, uint64_t)> &fn) {
            row_bands::run(pieceWorkers, 0, 64, [&](int a, int b) {
                fn(P * static_cast<uint64_t>(a) / 64, P * static_cast<uint64_t>(b) / 64);
            });
        };
        const unsigned char *dark = images + static_cast<uint64_t>(darkest) * len * Bin;
        const uint64_t S = static_cast<uint64_t>(spp);
        pieces([&](uint64_t p0, uint64_t p1) {
            if (bitsIn == 16) {
                const uint16_t *d16 = reinterpret_cast<const uint16_t *>(dark);
                for (uint64_t i = p0 * S; i < p1 * S; ++i) work[i] = static_cast<unsigned char>(d16[i] >> 8);
            } else {
                std::memcpy(work + p0 * S, dark + p0 * S, static_cast<size_t>((p1 - p0) * S));
            }
        });
        uint64_t hist[256] = {};
        const int mid = (spp - 1) / 2, last = spp - 1;
        std::mutex addCounts;
        pieces([&](uint64_t p0, uint64_t p1) {
            uint64_t own[256] = {};
            for (uint64_t p = p0; p < p1; ++p) {
                const unsigned char *px = work + p * spp;
                ++own[(51 * px[0] + 179 * px[mid] + 25 * px[last]) >> 8];
            }
            std::lock_guard<std::mutex> g(addCounts);
            for (int z = 0; z < 256; ++z) hist[z] += own[z];
        });
        const uint64_t N =
                static_cast<uint64_t>(static_cast<double>(static_cast<float>(w) * static_cast<float>(h)) * 0.9999);
        float scale = 1.0f;
        uint64_t run = 0;
        for (int z = 0; z < 256; ++z) {
            run += hist[z];
            if (run > N) {
                // Nearly every pixel black: stretch as far as the scale goes.
                scale = z == 0 ? 255.0f : 255.0f / static_cast<float>(z);
                break;
            }
        }
        unsigned char T[256];
        for (int v = 0; v < 256; ++v) {
            const double base = static_cast<double>(static_cast<float>(v) * scale / 255.0f);
            const float t = static_cast<float>(255.0 * std::pow(base, static_cast<double>(grading)));
            T[v] = static_cast<unsigned char>(std::min(255, static_cast<int>(t + 0.5f)));
        }
        // Bracket image 1 := the graded copy; image 0 := the fused result.
        // The graded copy may be read from the start of the bracket (a
        // 16-bit darkest source 0): it is complete before image 0 is written.
        pieces([&](uint64_t p0, uint64_t p1) {
            for (uint64_t i = p0 * S; i < p1 * S; ++i) images[len + i] = T[work[i]];
        });
        pieces([&](uint64_t p0, uint64_t p1) {
            if (dim.bitsOut == 16) {
                const uint16_t *r16 = static_cast<const uint16_t *>(resultImage);
                for (uint64_t i = p0 * S; i < p1 * S; ++i) images[i] = static_cast<unsigned char>(r16[i] >> 8);
            } else {
                std::memcpy(images + p0 * S, static_cast<const unsigned char *>(resultImage) + p0 * S,
                            static_cast<size_t>((p1 - p0) * S));
            }
        });
        // Where a ghost mask gives a pixel to another source than the
        // darkest, the fused image holds that source's view alone, and the
        // graded darkest would mix its own view of the moving object back
        // in: the second image takes the fused pixel there, so that the
        // local stage has nothing else to bring.
        const fusion_detail::GhostOwners owners(n, w, h, ghostIdx, ghostPlanes);
        if (owners.any())
            pieces([&](uint64_t p0, uint64_t p1) {
                for (uint64_t p = p0; p < p1; ++p) {
                    const int owner = owners.at(p);
                    if (owner >= 0 && owner != darkest)
                        std::memcpy(images + len + p * S, images + p * S, static_cast<size_t>(S));
                }
            });
        int16_t *outPyramid = nullptr;
        if (accOwned) {
            // The local stage makes its output pyramid level by level in
            // less memory than this one: give the memory back first.
            accOwned.reset();
            acc = nullptr;
        } else {
            // Cleared in pieces on the workers: the same zeros, sooner.
            row_bands::run(workers > 1 && accBytes >= (1u << 22) ? std::min(workers, 32) : 1, 0, 64, [&](int a, int b) {
                const uint64_t from = accBytes * static_cast<uint64_t>(a) / 64,
                               to = accBytes * static_cast<uint64_t>(b) / 64;
                std::memset(work + from, 0, static_cast<size_t>(to - from));
            });
            outPyramid = reinterpret_cast<int16_t *>(acc);
        }

        const int r = bm_fusion_local(2, cb, settings, isPano, images, ghostIdx, local, optim, ghostPlanes, outPyramid,
                                      static_cast<int64_t>(spareLeft), spareHanded, resultImage);
        if (cache) std::memcpy(images, cache, 2 * len);
        if (r < 0) return r;
        // No usable band: the output starts with the first image as 8-bit
        // packed samples; give it the result's layout.
        if (r == 1) relayoutPacked8(w, h, spp, dim.bitsOut, dim.rowOut, dim.bgr, resultImage);
        if (cache && dim.bitsOut == 8) std::memcpy(cache, resultImage, len);
    }
    bm_adjust_colors(workers, 0, 15, settings, recordMap, resultImage, local);
    return 1;
}
