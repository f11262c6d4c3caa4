// Noise reduction of the sources before the merge, of the merged image
// after it, and the pseudo-exposures that stand in for a bracket when one
// camera raw file is fused (-af).
#include <cstdio>
#include <cstring>
#include <vector>

#include "adjust/adjust.h"
#include "driver/run.h"
#include "driver/run_state.h"
#include "hdrmerge/hdrmerge.h"
#include "imageio/imageio.h"
#include "tonemap/tonemap.h"

namespace {

void announceNoiseReduction() {
    if (isCL)
        std::printf("Reducing noise...\n");
    else
        std::printf("1005\n");
    std::fflush(stdout);
}

}  // namespace

int sourcesToDenoise(int level, int count) {
    switch (level) {
        case 0: return count / 2;
        case 1: return count / 2 + count % 2;
        case 2: return count;
        default: return 0;
    }
}

int reduceSourceNoise(RunState &st) {
    const RunOptions &o = st.opts;
    if (o.noiseLevel < 0 || o.noiseLevel > 2 || !st.bracket) return 0;
    announceNoiseReduction();
    // The under-exposed sources, and the normal ones, by the bracket's
    // exposure order; all of them (-no2) takes the flash image too.
    const int bracket = static_cast<int>(st.order.size());
    std::vector<int> chosen(st.order.begin(), st.order.begin() + sourcesToDenoise(o.noiseLevel, bracket));
    if (o.noiseLevel == 2)
        for (int k = bracket; k < st.sourceCount; ++k) chosen.push_back(k);
    const int workers = o.workerCount;
    const int tile = workers < 2 ? 2048 : 512;
    // The noise reduction works on colour: a grey source goes through it as
    // three equal samples and comes back as its green one.
    const bool grey = st.spp == 1;
    const int spp = grey ? 3 : st.spp;
    const int rowSamples = st.width * spp;
    const int64_t bytes = static_cast<int64_t>(st.imageStride) * (grey ? 3 : 1);
    // A failure leaves the sources as they are and the run goes on; without
    // its own work area denoise2 tries to allocate one itself.
    const int need = mem4denoise(st.width, st.height, tile, workers);
    ByteBuffer work = need > 0 ? allocZeroed({need}) : ByteBuffer();
    ByteBuffer out = allocZeroed({bytes});
    ByteBuffer colour = grey ? allocZeroed({bytes}) : ByteBuffer();
    if (!out || (grey && !colour)) return 0;
    const int sampleBytes = st.bits / 8;
    const size_t pixels = static_cast<size_t>(st.width) * static_cast<size_t>(st.height);
    for (const int source : chosen) {
        unsigned char *image = st.bracket.get() + static_cast<size_t>(source) * st.imageStride;
        if (grey) greyAsColour(image, pixels, sampleBytes, colour.get());
        // Every source gets the strength asked for: the record comes back
        // holding the previous source's profile.
        float nr[kNrParamCount];
        nr_def(nr);
        nr[0] = static_cast<float>(o.noiseStrength) / 100.0f;
        const int r = denoise2(st.width, st.height, spp, rowSamples, st.bits, tile, workers, nr, work.get(),
                               grey ? colour.get() : image, out.get());
        if (debug) std::printf("denoise2 of source %d: %d (strength %g)\n", source + 1, r, nr[0]);
        if (r < 0) continue;
        if (grey)
            greenAsGrey(out.get(), pixels, sampleBytes, image);
        else
            std::memcpy(image, out.get(), st.imageStride);
    }
    return 0;
}

int reduceMergedNoise(RunState &st) {
    const RunOptions &o = st.opts;
    if (o.noiseLevel != 10 || o.stripMode || !st.merged) return 0;
    if (sourcesUnusedAfterMerge(st)) st.bracket.reset();
    announceNoiseReduction();
    const int w = st.mergedWidth, h = st.mergedHeight;
    ByteBuffer out = allocZeroed({w, h, 4});
    if (!out) return 0;
    const int r = denoise1(0, w, h, w * 4, 3, 32, st.merged.get(), out.get());
    if (debug) std::printf("denoise1: %d\n", r);
    if (r >= 1) std::memcpy(st.merged.get(), out.get(), static_cast<size_t>(w) * h * 4);
    return 0;
}

int makeSyntheticExposures(RunState &st) {
    const RunOptions &o = st.opts;
    if (!o.fakeExposures || st.bracketCount != 1 || !st.bracket) return 0;
    const int count = numFakeExposures();
    ByteBuffer area = allocZeroed({static_cast<int64_t>(st.imageStride), count});
    ByteBuffer copy = allocZeroed({static_cast<int64_t>(st.imageStride)});
    if (!area || !copy) {
        std::fprintf(st.err, "Out of memory creating multiple exposures from the source image.\n");
        return -4;
    }
    unsigned char *source = st.bracket.get();
    std::memcpy(copy.get(), source, st.imageStride);
    const int rowSamples = st.width * st.spp;
    enhanceRawConvertedImage(o.workerCount, st.width, st.height, rowSamples, st.bits, copy.get(),
                             st.rawBrightnessScaling, 2.2f);
    const int r = createFakeExposures(o.workerCount, st.width, st.height, st.spp, 0, rowSamples, st.bits, st.bits,
                                      copy.get(), area.get(), nullptr);
    if (debug) std::printf("createFakeExposures: %d\n", r);
    if (r < 0) {
        if (r == -4) std::fprintf(st.err, "Out of memory creating multiple exposures from the source image.\n");
        return r;
    }
    // The bracket image itself takes the raw developer's tone curve.
    if (st.bits == 16 && st.rawToneTable.size() == 65536) {
        uint16_t *s = reinterpret_cast<uint16_t *>(source);
        const size_t samples = st.imageStride / 2;
        for (size_t i = 0; i < samples; ++i) s[i] = st.rawToneTable[s[i]];
        st.rawBracketCurve = st.rawToneTable;
    }
    st.fakeImages = std::move(area);
    st.fakeImageCount = count;
    return 0;
}
