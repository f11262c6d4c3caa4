// Alignment of the loaded sources (-a1 translation, -a2 perspective, -a3
// affine; "n" keeps the full frame, "s" also saves every aligned source).
#include <cstdio>
#include <cstring>
#include <string>

#include "adjust/adjust.h"
#include "driver/file_names.h"
#include "driver/finishing.h"
#include "driver/run.h"
#include "driver/run_state.h"
#include "hdrmerge/hdrmerge.h"
#include "imageio/imageio.h"
#include "registration/registration.h"
#include "tonemap/tonemap.h"

namespace {

// Saves every aligned source through the finishing chain as
// "<destination><source name>Aligned<suffix>". Returns 0, or -42 when the
// result buffer cannot be allocated. A save that fails is reported and the
// run goes on; it ends with the first failure's status.
int saveAlignedSources(RunState &st) {
    const RunOptions &o = st.opts;
    ByteBuffer image = allocZeroed({static_cast<int64_t>(st.imageStride)});
    if (!image) {
        std::printf("Could not allocate memory for output image.");
        std::fflush(stdout);
        return -42;
    }
    int saveInfos[SAVEINFOS_INTS] = {};
    describeResultImage(st, st.spp, st.bits, saveInfos);
    float noSettings[60] = {};
    for (int k = 0; k < st.sourceCount; ++k) {
        std::memcpy(image.get(), st.bracket.get() + static_cast<size_t>(k) * st.imageStride, st.imageStride);
        const std::string &given = k < static_cast<int>(o.sources.size()) ? o.sources[k] : st.paths[k];
        char stem[VZ_PATH_BUFFER] = {};
        FicherSeulEtSansExt(given.c_str(), stem);
        std::string name = o.destination.size() > 3 ? o.destination + stem : std::string(stem);
        name += "Aligned" + o.suffix;

        int meta[METADATA_INTS] = {};
        int gps[GPSBUF_INTS] = {};
        if (st.inputType == 1 || st.inputType == 2)
            get_exif_data(st.paths[k].c_str(), st.inputType == 2 ? 1 : 0, meta, gps);

        SaveImageParams p{};
        p.type = st.inputType == 2 ? kOutputJpeg : kOutputTiff;
        p.jpegQual = o.jpegQuality;
        p.saveInfos = saveInfos;
        p.output16Bits = 0;
        p.iccProfile = st.iccLen > 0 ? st.icc.data() : nullptr;
        p.metadataBuf = meta;
        p.gpsBuf = gps;
        p.iptcLen = st.iptcLen;
        p.iptcData = st.iptcLen > 0 ? st.iptc.data() : nullptr;
        p.xmpMethod = 0;
        p.tmParams = noSettings;
        p.iptcKeyword = o.iptcKeyword.empty() ? nullptr : o.iptcKeyword.c_str();
        p.srcFlip = 0;
        p.resizeLong = o.resizeLong;
        p.resizeShort = o.resizeShort;
        p.resizeKeepRatio = o.resizeKeepRatio;
        p.sharpenParams = const_cast<float *>(o.sharpenParams);
        p.contrastParams = const_cast<float *>(o.contrastParams);
        p.srcCount = 0;
        p.srcEVs = nullptr;
        p.bpsSrc = st.bits;
        p.srcImgs = nullptr;
        p.flashStrength = 0;
        p.flashBoost = o.flashBoost;
        p.watermarkFile = nullptr;
        p.watermarkX = o.watermarkX;
        p.watermarkY = o.watermarkY;
        p.watermarkOpacity = o.watermarkOpacity;
        p.nbThreads = o.workerCount;
        clearSystemError();
        // The tool copies the camera data from the image this one was
        // aligned from: the first source's would give every aligned
        // exposure the first one's shutter time, date and the rest.
        const int r = finishAndSaveResultImage(st.saving, nullptr, isCL, name.c_str(), st.paths[k].c_str(), nullptr, p,
                                               image.get());
        if (r < 0 && st.firstFailure >= 0) st.firstFailure = r;
        if (r < 0 && isCL) {
            if (r == -4) {
                std::printf("Insufficient memory to save aligned image");
                std::fflush(stdout);
            } else {
                reportFailedSave(r, "Error saving aligned image");
            }
        }
    }
    return 0;
}

}  // namespace

int alignSources(RunState &st) {
    const RunOptions &o = st.opts;
    if (o.alignMode == 0 || !st.bracket) return 0;
    if (isCL)
        std::printf("Aligning...  0%%");
    else
        std::printf("1010\n");
    std::fflush(stdout);
    const float fraction = o.alignMaxShift / 100.0f;
    int32_t size[2] = {o.alignNoCrop, 0};
    int r;
    // The alignment's working buffers are large and short-lived: kept in the
    // heap they would stay under the merge's buffers and raise the run's
    // peak memory, so they go back to the system when freed.
    const bool kept = keepFreedMemory(false);
    // The flash image after the bracket is no exposure of it: the bracket
    // aligns as it does alone, and the flash image is aligned to it.
    const int bracket = st.bracketCount > 0 && st.bracketCount <= st.sourceCount ? st.bracketCount : st.sourceCount;
    const int flash = st.sourceCount - bracket;
    if (o.alignMode == 1) {
        r = tr_align_with_followers(bracket, flash, st.width, st.height, st.spp, st.bits, size, fraction,
                                    st.bracket.get(), progressMade);
    } else {
        r = rt_align_with_followers(o.workerCount, static_cast<int>(st.width * fraction),
                                    static_cast<int>(st.height * fraction), o.alignPerspective, bracket, flash,
                                    st.width, st.height, st.spp, st.bits, size, st.bracket.get(), progressMade);
    }
    keepFreedMemory(kept);
    if (isCL) {
        std::printf("\n");
        std::fflush(stdout);
    }
    if (debug) std::printf("Alignment result %d, aligned size %d x %d\n", r, size[0], size[1]);
    // A failed alignment leaves the images as they were; the run goes on.
    if (r < 0) return 0;
    size_t stride = 0;
    if (!checkedSize({size[0], size[1], st.spp, st.bits / 8}, stride)) return 0;
    st.width = size[0];
    st.height = size[1];
    st.totalHeight = st.height;
    st.stripHeight = st.height;
    st.imageStride = stride;
    if (o.alignSave && !o.sharedMemory) return saveAlignedSources(st);
    return 0;
}
