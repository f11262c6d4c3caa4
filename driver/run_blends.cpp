#include "driver/run_blends.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "driver/file_names.h"
#include "driver/fixed_answers.h"
#include "driver/run.h"
#include "fusion/fusion.h"
#include "tonemap/tonemap.h"

namespace {

using Bytes = ByteBuffer;

// Through the common allocator: a large result buffer then fills in large
// pages, and calloc does not write the zeros of memory fresh from the system.
Bytes allocZeroed(size_t n) {
    if (n > static_cast<size_t>(INT64_MAX)) return nullptr;
    return ::allocZeroed({static_cast<int64_t>(n ? n : 1)});
}

void quietCode(int code, int position) {
    std::printf("%d %d\n", code, position);
    std::fflush(stdout);
}

void noteFailure(int *firstFailure, int status) {
    if (status < 0 && *firstFailure >= 0) *firstFailure = status;
}

dimParam blendDim(const SimpleBlendContext &c) {
    dimParam d;
    init_dim_param(&d);
    d.width = c.width;
    d.height = c.height;
    d.spp = c.spp;
    d.bitsIn = c.bits;
    d.bitsOut = c.blendBits;
    d.rowIn = c.rowSamples;
    d.rowOut = c.outRowSamples;
    return d;
}

// Saves one result through the finishing chain; reports a failure.
void saveResult(const SimpleBlendContext &c, const std::string &name, const char *metaSource, int xmpMethod,
                float *settings, unsigned char *pixels, int *firstFailure) {
    SaveImageParams p = c.save;
    p.xmpMethod = xmpMethod;
    p.tmParams = settings;
    clearSystemError();
    const int r = finishAndSaveResultImage(c.saving, nullptr, isCL, name.c_str(), metaSource, c.listFile, p, pixels);
    if (r < 0) {
        if (isCL) reportFailedSave(r, "Error saving image");
        noteFailure(firstFailure, r);
    } else if (c.savedCount) {
        ++*c.savedCount;
    }
}

// The result buffer: resultBytes, when that holds a whole result.
Bytes resultBuffer(const SimpleBlendContext &c) {
    const uint64_t need = static_cast<uint64_t>(c.height > 0 ? c.height : 0) *
                          static_cast<uint64_t>(c.outRowSamples > 0 ? c.outRowSamples : 0) *
                          (c.blendBits == 16 ? 2u : 1u);
    if (c.resultBytes == 0 || need > c.resultBytes) return nullptr;
    return allocZeroed(c.resultBytes);
}

const ProcessingMethod *firstOf(const ProcessingMethodList &list, int code) {
    for (const ProcessingMethod &m : list.methods)
        if (m.code == code) return &m;
    return nullptr;
}

}  // namespace

int runSimpleBlends(const SimpleBlendContext &c, int *firstFailure) {
    const ProcessingMethodList &list = *c.methods;
    const RunOptions &o = *c.opts;

    // Average (code 14): only the first one listed runs.
    if (const ProcessingMethod *avg = firstOf(list, eAverage)) {
        if (isCL)
            std::printf("Fusing images...\n");
        else
            quietCode(1100, avg->position);
        Bytes out = resultBuffer(c);
        if (!out) {
            std::printf("Could not allocate memory for output image.\n");
            return -42;
        }
        std::vector<float> settings = avg->settings;
        settings.resize(TMPARAM_COUNT, 0.0f);
        const int r = moyenne(o.workerCount, settings.data(), nullptr, c.blendImageCount, c.blendImages, out.get(),
                              blendDim(c));
        if (r >= 1) {
            // A 16-bit average goes through the rebrightening step, which has
            // nothing to do on this system and leaves the image as it is.
            if (c.blendBits == 16) rebrighten(c.width, c.height, c.spp, c.blendBits, out.get());
            float zero[TMPARAM_COUNT] = {};
            saveResult(c, resultName(*c.names, eAverage, avg->name), c.firstSource, 0, zero, out.get(), firstFailure);
        } else {
            reportMethodFailure(r);
            noteFailure(firstFailure, r < 0 ? r : -1);
        }
    }

    // Intensive (code 11): every one, in list order.
    std::vector<const ProcessingMethod *> intensive;
    for (const ProcessingMethod &m : list.methods)
        if (m.code == eIntensive) intensive.push_back(&m);
    if (!intensive.empty()) {
        Bytes out = resultBuffer(c);
        if (!out) {
            std::printf("Could not allocate memory for output image.\n");
            return -42;
        }
        int number = 0;
        for (const ProcessingMethod *m : intensive) {
            ++number;
            if (isCL)
                std::printf("Combining using Intensive (radius: %d  strength: %f  saturation: %f) ...\n",
                            o.intensiveRadius, o.intensiveStrength, o.intensiveSaturation);
            else
                quietCode(1104, m->position);
            // Each method starts from a clean buffer: samples it does not
            // write must not carry the previous result. The first has a
            // fresh one, already zero; clearing it would only fault every
            // page in here, on one thread.
            if (number > 1) row_bands::clearBytes(out.get(), c.resultBytes, o.workerCount);
            std::vector<float> settings = m->settings;
            settings.resize(TMPARAM_COUNT, 0.0f);
            const int r = bm_combi_intensive(o.workerCount, settings.data(), nullptr, c.blendImageCount, nullptr,
                                             c.blendImages, blendDim(c), out.get());
            if (r < 1) {
                reportMethodFailure(r);
                noteFailure(firstFailure, r < 0 ? r : -1);
                continue;
            }
            saveResult(c, resultName(*c.names, eIntensive, m->name, number, static_cast<int>(intensive.size())),
                       c.baseExposureSource, eIntensive, settings.data(), out.get(), firstFailure);
        }
    }

    // Auto (code 12): only the first one listed runs.
    if (const ProcessingMethod *aut = firstOf(list, eAuto)) {
        if (o.fakeExposures) {
            std::fputs(kAutoSkippedWarning, o.errStream);
        } else {
            if (isCL)
                std::printf("Fusing images...\n");
            else
                quietCode(1101, aut->position);
            // Auto borrows the start of the bracket buffer for its mask; it
            // never needs more than the buffer holds.
            size_t keep = static_cast<size_t>(c.width) * c.height * 2;
            if (keep > c.bracketBytes) keep = c.bracketBytes;
            Bytes saved = allocZeroed(keep);
            if (!saved) {
                std::printf("Insufficient memory to process image.\n");
                return -41;
            }
            std::memcpy(saved.get(), c.bracket, keep);
            Bytes out = resultBuffer(c);
            if (!out) {
                std::printf("Insufficient memory to process image.\n");
                return -42;
            }
            const int r = hsauto(c.sourceCount, c.width, c.height, c.outRowSamples, 0, c.bits, c.blendBits, c.spp,
                                 nullptr, c.bracket, out.get(), o.workerCount);
            std::memcpy(c.bracket, saved.get(), keep);
            if (r >= 1) {
                float zero[TMPARAM_COUNT] = {};
                saveResult(c, resultName(*c.names, eAuto, aut->name), c.baseExposureSource, 0, zero, out.get(),
                           firstFailure);
            } else {
                reportMethodFailure(r);
                noteFailure(firstFailure, r < 0 ? r : -1);
            }
        }
    }
    return 0;
}

int endOfRunStatus(int status, int firstFailure) {
    if (status < 0) return status;
    if (firstFailure < 0) return firstFailure;
    return 0;
}

void reportMethodFailure(int r) {
    if (!isCL) return;
    if (r == -4)
        std::printf("Insufficient memory to process image\n");
    else
        std::printf("Error processing image: %d\n", r);
}
