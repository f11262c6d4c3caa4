// Results of a run: how they are named, where the blending and
// tone-mapping methods plug in, the merged image handed to the tone
// mappers, and the end of the run.
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "adjust/adjust.h"
#include "base/run_cleanup.h"
#include "driver/background_copies.h"
#include "driver/file_names.h"
#include "driver/finishing.h"
#include "driver/run.h"
#include "driver/run_blends.h"
#include "driver/run_state.h"
#include "fusion/fusion.h"
#include "hdrmerge/hdrmerge.h"
#include "imageio/imageio.h"
#include "tonemap/tonemap.h"

void describeResultImage(const RunState &st, int samples, int bits, int *saveInfos) {
    saveInfos[save_info::width] = st.width;
    saveInfos[save_info::height] = st.height;
    saveInfos[save_info::samples] = samples;
    saveInfos[save_info::bits] = bits;
    saveInfos[save_info::xResolution] = resultXResolution(st);
    saveInfos[save_info::yResolution] = resultYResolution(st);
    saveInfos[save_info::profileLength] = st.iccLen;
    saveInfos[save_info::orientation] = st.orientation;
    // A result made from the sources as they were loaded is turned by the
    // writer the way the camera was held; a merged image turned on its own
    // takes this back for itself.
    saveInfos[save_info::flip] = st.flip;
}

// ---- What every result is saved with ----

namespace {

// A source's exposure in stops from the base one, as the step a camera
// makes: the nearest third or half of a stop, whichever is nearer. Cameras
// step their exposures by thirds or halves and write rounded values (1/30 s
// for 1/32, 1/125 for 1/128, f/5.6 for f/5.66), up to a tenth of a stop off
// their step, and the exposures computed from the EXIF values are off by up
// to a few thousandths (1/160 and 1/40 s come out 2.00027 stops apart).
// Unrounded, a value half-way between two exposures a whole number of stops
// apart would not be half-way, and the tie rule would never apply.
float cameraStops(double stops) {
    const double thirds = std::round(stops * 3.0) / 3.0, halves = std::round(stops * 2.0) / 2.0;
    return static_cast<float>(std::fabs(thirds - stops) <= std::fabs(halves - stops) ? thirds : halves);
}

// The exposure value of each source of the bracket, in stops from the base
// exposure and in the bracket's order, as the blend with a source exposure
// names them (BlendWithEV -2 is the exposure two stops below the middle
// one), whatever order the files were given in. None (the first source is
// taken) before the exposures are known or when one cannot be told.
float *blendSourceEVs(RunState &st) {
    const int n = st.bracketCount;
    if (!st.blendEVs.empty()) return st.blendEVs.data();
    if (!st.exposuresKnown || n < 2 || static_cast<int>(st.ev.size()) < n || st.baseIndex < 0 ||
        st.baseIndex >= static_cast<int>(st.ev.size()))
        return nullptr;
    const float base = st.ev[st.baseIndex];
    std::vector<float> evs;
    for (int k = 0; k < n; ++k) {
        if (!(st.ev[k] > 0 && base > 0)) return nullptr;
        evs.push_back(cameraStops(std::log2(static_cast<double>(st.ev[k]) / base)));
    }
    st.blendEVs = std::move(evs);
    return st.blendEVs.data();
}

// The finishing record of a result of the run: everything but the method's
// settings packet (xmpMethod, tmParams), which each method sets.
SaveImageParams resultSaveParams(RunState &st, int type, int output16Bits) {
    RunOptions &o = st.opts;
    SaveImageParams p{};
    p.type = type;
    p.jpegQual = o.jpegQuality;
    p.saveInfos = st.saveInfos;
    p.output16Bits = output16Bits;
    p.iccProfile = st.iccLen > 0 ? st.icc.data() : nullptr;
    p.metadataBuf = st.lastMeta;
    p.gpsBuf = st.gps;
    p.iptcLen = st.iptcLen;
    p.iptcData = st.iptcLen > 0 ? st.iptc.data() : nullptr;
    p.xmpMethod = 0;
    p.tmParams = nullptr;
    p.iptcKeyword = o.iptcKeyword.empty() ? nullptr : o.iptcKeyword.c_str();
    // The source of a one-image run turned with the merged image needs no
    // turning to match the result any more.
    p.srcFlip = st.oneImageLdr && st.mergedTurned ? 0 : st.flip;
    p.resizeLong = o.resizeLong;
    p.resizeShort = o.resizeShort;
    p.resizeKeepRatio = o.resizeKeepRatio;
    p.sharpenParams = o.sharpenParams;
    p.contrastParams = o.contrastParams;
    p.srcCount = st.bracketCount;
    p.srcEVs = blendSourceEVs(st);
    p.bpsSrc = st.bits;
    // Strip by strip, or whole images in the bracket buffer.
    p.srcBands = st.sourceBands.get();
    p.srcImgs = p.srcBands ? nullptr : st.bracket.get();
    // The flash image is the last image of the sources; without them
    // (freed, or never loaded) there is nothing to blend with.
    p.flashStrength = (st.flashGiven && (p.srcImgs || p.srcBands)) ? o.flashStrength : 0;
    p.flashBoost = o.flashBoost;
    p.watermarkFile = o.watermarkFile.empty() ? nullptr : o.watermarkFile.c_str();
    p.watermarkX = o.watermarkX;
    p.watermarkY = o.watermarkY;
    p.watermarkOpacity = o.watermarkOpacity;
    p.nbThreads = o.workerCount;
    return p;
}

const char *listFileOf(const RunState &st) {
    return st.opts.listFile.empty() ? nullptr : st.opts.listFile.c_str();
}

// The source whose metadata the results of every method but Average get.
const char *baseExposureSource(const RunState &st) {
    const int i = st.baseIndex >= 0 && st.baseIndex < static_cast<int>(st.paths.size()) ? st.baseIndex : 0;
    return st.paths[i].c_str();
}

void noteFailure(RunState &st, int status) {
    if (status < 0 && st.firstFailure >= 0) st.firstFailure = status;
}

// A curve whose gamma is farther than this from 2.2 is another encoding
// than the tone mappers' (Adobe RGB's own 563/256 is not).
constexpr float kOtherGamma = 0.05f;

// Tone-mapped results are encoded with a 2.2 power, whatever the sources'
// curve was. A source profile whose curve is one other gamma (the linear
// one of a float TIFF HDR file or of a linear 16-bit TIFF, ProPhoto RGB's
// 1.8) would have colour-managed viewers decode them with that gamma: such
// a profile of sRGB, Adobe RGB or ProPhoto RGB gives way to that space's
// usual profile, the one a raw run in that space carries. Any other profile
// is kept, sRGB's own curve (read as 2.2) included.
const std::vector<unsigned char> &toneMappedProfile(RunState &st) {
    if (!st.toneProfileSettled) {
        st.toneProfileSettled = true;
        float gamma = 0.0f;
        if (st.iccLen > 0 && trc_from_profile(st.icc.data(), st.iccLen, &gamma) > 0 &&
            std::fabs(gamma - 2.2f) > kOtherGamma) {
            char name[33] = {};
            const int code = get_profile_name(st.iccLen, st.icc.data(), name);
            const int space = code == 4 ? 0 : code == 9 ? 1 : code == 12 ? 2 : -1;
            if (space >= 0) st.toneIcc = colourSpaceProfile(space);
        }
    }
    return st.toneIcc;
}

// What a tone-mapped result is saved with. infos (the run's record, or a
// copy of it) takes the turn and the profile length of that result.
SaveImageParams toneMappedParams(RunState &st, int code, float *settings, int output16Bits, int *infos) {
    SaveImageParams p = resultSaveParams(st, st.toneResultType, output16Bits);
    p.saveInfos = infos;
    p.xmpMethod = code;
    p.tmParams = settings;
    // The merged image is already turned; a source mapped on its own is
    // turned by the writer unless the merge stage turned it.
    infos[save_info::flip] = st.oneImageLdr && !st.mergedTurned ? st.flip : 0;
    const std::vector<unsigned char> &profile = toneMappedProfile(st);
    if (!profile.empty()) {
        p.iccProfile = profile.data();
        infos[save_info::profileLength] = static_cast<int>(profile.size());
    }
    return p;
}

// The metadata copy of a tone-mapped result, begun before its engine runs
// on the record its save will have.
std::unique_ptr<ResultCopyAhead> toneMappedCopyAhead(RunState &st, const ProcessingMethod &m, int code,
                                                     float *settings, int output16Bits) {
    int infos[SAVEINFOS_INTS];
    std::memcpy(infos, st.saveInfos, sizeof infos);
    const SaveImageParams p = toneMappedParams(st, code, settings, output16Bits, infos);
    const std::string name = resultName(st.names, code, m.name);
    return std::make_unique<ResultCopyAhead>(st.saving, isCL, name.c_str(), baseExposureSource(st), listFileOf(st), p);
}

// Saves one result of a tone-mapping method, taking up the copy begun
// ahead for it; a failed save is reported and the run goes on (it ends
// with the first failure's status).
int saveToneMapped(RunState &st, ResultCopyAhead *ahead, const ProcessingMethod &m, int code, float *settings,
                   int output16Bits, void *pixels) {
    const int sourceProfileLength = st.saveInfos[save_info::profileLength];
    const SaveImageParams p = toneMappedParams(st, code, settings, output16Bits, st.saveInfos);
    const std::string name = resultName(st.names, code, m.name);
    clearSystemError();
    const int r = finishAndSaveResultImage(st.saving, ahead, isCL, name.c_str(), baseExposureSource(st), listFileOf(st),
                                           p, pixels);
    st.saveInfos[save_info::profileLength] = sourceProfileLength;
    st.status = r;
    if (r < 0) {
        if (isCL) reportFailedSave(r, "Error saving image");
        noteFailure(st, r);
        return r;
    }
    ++st.resultsSaved;
    return r;
}

}  // namespace

// ---- Blending methods ----
// Each group receives the run with the bracket buffer loaded (st.bracket, one
// st.imageStride per source, st.bracketCount images, st.blendBits result
// bits, st.blendOutputBytes per result, st.saveInfos filled).

int runSimpleBlendMethods(RunState &st) {
    RunOptions &o = st.opts;
    SimpleBlendContext c;
    c.opts = &o;
    c.methods = &st.methods;
    c.names = &st.names;
    c.width = st.width;
    c.height = st.height;
    c.spp = st.spp;
    c.bits = st.bits;
    c.blendBits = st.blendBits;
    c.rowSamples = st.width * st.spp;
    c.outRowSamples = st.width * st.spp;
    c.sourceCount = st.bracketCount;
    c.bracket = st.bracket.get();
    c.bracketBytes = st.imageStride * static_cast<size_t>(st.sourceCount);
    c.blendImages = st.fakeImages ? st.fakeImages.get() : st.bracket.get();
    c.blendImageCount = st.fakeImages ? st.fakeImageCount : st.bracketCount;
    c.resultBytes = st.blendOutputBytes;
    c.save = resultSaveParams(st, st.blendResultType, st.from16to8);
    c.firstSource = st.paths[0].c_str();
    c.baseExposureSource = baseExposureSource(st);
    c.listFile = listFileOf(st);
    c.saving = st.saving;
    int saved = 0;
    c.savedCount = &saved;
    const int r = runSimpleBlends(c, &st.firstFailure);
    st.resultsSaved += saved;
    if (saved > 0 && st.status < 1) st.status = 1;
    return r;
}

bool fusionWorksInMemory(int width, int height, int count, int bits, int spp, int64_t freeKb) {
    const uint64_t pixel = static_cast<uint64_t>(bits / 8) * static_cast<uint64_t>(spp);
    const uint64_t need = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) *
                          (static_cast<uint64_t>(count) * (pixel + 4) + pixel + 21);
    uint64_t limit = 734003200ull;  // 700 MiB
    if (freeKb >= 0) {
        const uint64_t freeBytes = static_cast<uint64_t>(freeKb) * 1024u;
        if (freeBytes >= 734003200ull) limit = static_cast<uint64_t>(static_cast<double>(freeBytes) * 0.9);
    }
    return limit >= need;
}

namespace {

// The engines' options with the run's worker count.
optimParam engineOptions(const RunOptions &o) {
    optimParam opt;
    init_optim_param(&opt);
    opt.threads = o.workerCount;
    return opt;
}

// Says which tone mapper runs (its name on the command line, its code and
// position in quiet mode) and returns the method's settings padded to a
// full record.
std::vector<float> announceToneMapping(const ProcessingMethod &m, const char *name, int code) {
    if (isCL)
        std::printf("Tone Mapping with %s...\n", name);
    else
        std::printf("%d %d\n", code, m.position);
    std::fflush(stdout);
    std::vector<float> settings = m.settings;
    settings.resize(TMPARAM_COUNT, 0.0f);
    return settings;
}

bool fusionFitsInMemory(const RunState &st) {
    const int images = st.fakeImages ? st.fakeImageCount : st.bracketCount;
    return fusionWorksInMemory(st.width, st.height, images, st.bits, st.spp, getFreeMemory());
}

// The image a tone-mapping group maps: in a one-image LDR run the source
// itself, or with asRgbe the source turned into planar RGBE rows through the
// linearising curve; otherwise the merged image, read back from the saved
// HDR file when it was not kept. Returns 0, or the negative status that ends
// the run.
struct ToneInput {
    const unsigned char *image = nullptr;
    int width = 0, height = 0;
    int bitsIn = 32;       // 8 or 16 for the source of a one-image run
    ByteBuffer converted;  // owns the planar RGBE copy of the source
};

int toneMappingInput(RunState &st, bool asRgbe, ToneInput &in) {
    if (!st.oneImageLdr) {
        const int r = readBackMergedImage(st);
        if (r < 0) return r;
        in.width = st.mergedWidth;
        in.height = st.mergedHeight;
        in.image = st.merged.get();
        return 0;
    }
    if (!st.bracket) {
        reportMethodFailure(-1);
        return -1;
    }
    in.width = st.width;
    in.height = st.height;
    if (!asRgbe) {
        in.bitsIn = st.bits;
        in.image = st.bracket.get();
        return 0;
    }
    const int entries = st.bits == 16 ? 65536 : 256;
    std::vector<float> curve;
    try {
        curve.assign(static_cast<size_t>(entries), 0.0f);
    } catch (const std::bad_alloc &) {
        if (isCL) std::printf("Insufficient memory to process image\n");
        return -4;
    }
    camcurve(0, entries, curve.data());
    in.converted = allocZeroed({in.width, in.height, 4});
    if (!in.converted) {
        if (isCL) std::printf("Insufficient memory to process image\n");
        return -4;
    }
    convert_to_rgbe(st.bits, in.width, in.height, st.spp, in.width * st.spp, 0, curve.data(), st.bracket.get(),
                    in.converted.get());
    in.bitsIn = st.bits;
    in.image = in.converted.get();
    return 0;
}

// Sets the result's size in saveInfos; returns its samples per pixel.
int describeToneMappedResult(RunState &st, int w, int h) {
    const int spp = st.saveInfos[save_info::samples] > 0 ? st.saveInfos[save_info::samples] : 3;
    st.saveInfos[save_info::width] = w;
    st.saveInfos[save_info::height] = h;
    st.saveInfos[save_info::samples] = spp;
    return spp;
}

}  // namespace

int runFusionMethods(RunState &st, const ProcessingMethodList &fusion) {
    const RunOptions &o = st.opts;
    const bool inMemory = fusionFitsInMemory(st) || fusion.GetListOf(eFusionNatural).methods.empty();
    size_t resultBytes = 0;
    if (!checkedSize({pyram_len(st.width, st.height), st.spp, 4}, resultBytes)) resultBytes = 0;
    ByteBuffer result = resultBytes ? allocZeroed({static_cast<int64_t>(resultBytes)}) : nullptr;
    if (!result) {
        std::printf("Insufficient memory to process image.\n");
        return -42;
    }
    // Swap files reserved for a fusion too large for memory; the methods
    // themselves still run in memory.
    std::vector<char> swapPaths;
    char *paths[3] = {};
    int swapCount = 0;
    if (!inMemory) {
        swapPaths.assign(static_cast<size_t>(3) * VZ_PATH_BUFFER, '\0');
        const char *folder = o.swapFolder.empty() ? nullptr : o.swapFolder.c_str();
        if (getTempPathsArray(folder, 3, "temp", swapPaths.data(), paths) > 0) swapCount = 3;
    }
    auto removeSwap = [&]() {
        if (swapCount > 0 && removeTempPaths(swapCount, swapPaths.data()) == 0) st.status = 1;
        swapCount = 0;
    };

    // With -af the pseudo-exposures are the images to fuse.
    const int n = st.fakeImages ? st.fakeImageCount : st.bracketCount;
    unsigned char *images = st.fakeImages ? st.fakeImages.get() : st.bracket.get();
    std::vector<int> ghostIdx(static_cast<size_t>(n > 0 ? n : 1), -1);
    const unsigned char *ghostPlanes = nullptr;
    if (o.ghostRemoval && st.ghostCount > 0 && st.ghostPlanes) {
        for (int j = 0; j < st.ghostCount && j < n; ++j)
            ghostIdx[static_cast<size_t>(j)] = st.ghostSources[static_cast<size_t>(j)];
        ghostPlanes = st.ghostPlanes.get();
    }
    const dimParam dim = packedDimParam(st.width, st.height, st.spp, st.bits, st.blendBits);
    optimParam opt = engineOptions(o);
    opt.outOfCore = 0;
    if (swapCount == 3) {
        // The fusion's swap slots: the first, third and fourth paths.
        opt.sourceFile = paths[0];
        opt.tempPath1 = paths[1];
        opt.tempPath2 = paths[2];
    }

    const size_t count = fusion.methods.size();
    for (size_t idx = 0; idx < count; ++idx) {
        const ProcessingMethod &m = fusion.methods[idx];
        const bool interior = m.code == eFusionInterior;
        if (isCL)
            std::printf("Fusing images using %s...\n", interior ? "Interior" : "Natural");
        else
            std::printf("1102 %d\n", m.position);
        std::fflush(stdout);
        std::vector<float> settings = m.settings;
        settings.resize(TMPARAM_COUNT, 0.0f);
        if (interior) settings[fusion_setting::interior] = 1.0f;
        if (o.fixMoire != 0) settings[fusion_setting::moireFix] = static_cast<float>(o.fixMoire);
        // Interior borrows the start of the bracket buffer; it is kept aside
        // unless nothing reads the sources after the last fusion.
        ByteBuffer scratch;
        const bool last = idx + 1 == count;
        if (interior && !(last && settings[method_setting::blendOpacity] <= 0.0f &&
                          !st.methods.HasToneMappingMethodWithBlendWithOriginal())) {
            scratch = allocZeroed({static_cast<int64_t>(st.imageStride), 2});
            if (!scratch) {
                std::printf("Insufficient memory to process image\n");
                removeSwap();
                return -4;
            }
        }
        SaveImageParams p = resultSaveParams(st, st.blendResultType, st.from16to8);
        p.xmpMethod = m.code;
        p.tmParams = settings.data();
        const std::string name = resultName(st.names, m.code, m.name);
        // The result's metadata copy runs while the engine works.
        ResultCopyAhead copyAhead(st.saving, isCL, name.c_str(), baseExposureSource(st), listFileOf(st), p);
        // A fresh buffer is already zero: clearing it again would only
        // bring every page of it into memory.
        if (idx > 0) row_bands::clearBytes(result.get(), resultBytes, o.workerCount);
        // The engine rewrites entries of the record it is given (the
        // Interior's weights, the per-level sharpness): the result carries
        // the method's settings, so the engine works on a copy.
        std::vector<float> engineSettings = settings;
        const int r = bm_fusion5(nullptr, engineSettings.data(), nullptr, n, 16, 16, 0.0f, opt, dim,
                                 static_cast<int>(settings[fusion_setting::pano360]), nullptr, scratch.get(), images,
                                 ghostIdx.data(), ghostPlanes, 0, result.get());
        if (r < 0) {
            reportMethodFailure(r);
            removeSwap();
            return r;
        }
        clearSystemError();
        const int s = finishAndSaveResultImage(st.saving, &copyAhead, isCL, name.c_str(), baseExposureSource(st),
                                               listFileOf(st), p, result.get());
        st.status = s;
        if (s < 0) {
            if (isCL) reportFailedSave(s, "Error saving image");
            noteFailure(st, s);
        } else {
            ++st.resultsSaved;
        }
    }
    removeSwap();
    return 0;
}

int runBlendingMethods(RunState &st) {
    const ProcessingMethodList &all = st.methods;
    if (!all.HasBlendingMethod()) return 0;
    if (!st.bracket) return 0;  // strip mode: no blending
    int r = runSimpleBlendMethods(st);
    if (r < 0) return r;
    ProcessingMethodList fusion = all.GetListOf(eFusionNatural).AddList(all.GetListOf(eFusionInterior));
    if (!fusion.methods.empty()) {
        r = runFusionMethods(st, fusion);
        if (r < 0) return r;
    }
    return 0;
}

// ---- Tone-mapping methods ----

namespace {

// A one-image Radiance or OpenEXR run leaves its source in its file, which
// the tone mappers read where they would read the saved HDR file.
bool hdrFileIsSource(const RunState &st) {
    return st.oneImageHdr && !st.hdrWrittenByRun;
}

}  // namespace

int readBackMergedImage(RunState &st) {
    if (st.merged) return 0;
    if (!st.hdrSaved || st.hdrPath.empty()) {
        std::fprintf(st.err, "Error reading saved HDR image: no HDR image was saved.\n");
        return -1;
    }
    int w = 0, h = 0;
    int r;
    // The error number is cleared just before the reads, so that a failure
    // is reported with their own system error, or none.
    clearSystemError();
    if (st.hdrIsExr || st.exrInput) {
        int size[2] = {};
        r = bmexr_dim(st.hdrPath.c_str(), size);
        w = size[0];
        h = size[1];
    } else {
        int ii[IMAGEINFOS_INTS] = {};
        float primaries[12] = {};
        r = rgbe_dim(st.hdrPath.c_str(), primaries, ii);
        w = ii[image_info::width];
        h = ii[image_info::height];
    }
    if (r >= 0 && (w < 1 || h < 1)) r = -3;
    ByteBuffer image;
    if (r >= 0) {
        image = allocZeroed({w, h, 4});
        if (!image) {
            if (isCL) std::printf("Insufficient memory to process image\n");
            return -4;
        }
        if (st.hdrIsExr || st.exrInput) {
            r = bmexr_read(st.hdrPath.c_str(), st.lumStats, image.get(), st.opts.workerCount);
            if (r == 0) r = -2;  // the library read no rows
        } else {
            int size[2] = {w, h};
            r = decomp_rle(st.hdrPath.c_str(), size, image.get());
            if (r >= 0 && r < h) r = -1;  // rows missing: never a usable image
        }
    }
    if (r < 0 && hdrFileIsSource(st)) {
        // The file is the run's own source, left in place until now: its
        // damage is a source that cannot be read, whatever the reader's code
        // (memory that cannot be had stays a memory failure).
        reportReadFailure(st, st.hdrPath.c_str(), r);
        return r == -4 ? -4 : -113;
    }
    if (r < 0) {
        // A reader that refuses malformed data says so: its status is no
        // memory failure, and no system error explains it.
        if (isCL) {
            const int err = errno;
            const std::string cause = readFailureCause(st.hdrIsExr || st.exrInput ? 6 : 5, r);
            errno = err;
            reportError(r == -4 ? -4 : r, "Error reading saved HDR image %s (%s)", st.hdrPath.c_str(), cause.c_str());
        }
        return r;
    }
    st.merged = std::move(image);
    st.mergedWidth = w;
    st.mergedHeight = h;
    return 0;
}

// Each tone-mapping group works on the merged image (st.merged, planar RGBE
// rows of st.mergedWidth x st.mergedHeight, read back from st.hdrPath when
// it was not kept) or, in a one-image LDR run, on the source in st.bracket.
// Returns 0 when the run goes on, or the negative status that ends it.
namespace {

// A failed Zivevur Ezudiver ends the run with its own code moved into a
// range of its own, so that the status never reads as one of the driver's
// (-1 and -2 are the driver's temporary-file failures); running out of
// memory stays -4.
constexpr int kEnhancerStatusBase = -2000;
int enhancerStatus(int r) {
    return r == -4 ? -4 : kEnhancerStatusBase + r;
}
// Out of core, the folder of the operator's files failing it (filled up,
// removed) is one status, whichever of the operator's many file steps met
// it first (a removed folder fails the next file it opens, -1, -20 or -201
// among others, a full one the next write, -2): that of a temporary file it
// could not write.
constexpr int kTemporaryFolderStatus = kEnhancerStatusBase - 2;

// Reads the Radiance source of the run once more into a buffer of its own:
// its status when the file cannot be read whole, else 0 (also when the
// memory for it cannot be had: no fault of the file then).
int readSourceAgain(const RunState &st, int w, int h) {
    ByteBuffer image = allocZeroed({w, h, 4});
    if (!image) return 0;
    const int r = bm_io_read_rgbe(w, h, st.hdrPath.c_str(), image.get());
    if (r == -4) return 0;
    return r < 0 ? r : (r < h ? -1 : 0);
}

bool isRadianceFile(const std::string &path) {
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || path.size() - dot - 1 < 3) return false;
    const std::string ext = path.substr(dot + 1, 3);
    return ext == "hdr" || ext == "HDR";
}

// The folder part of a temporary file's path.
std::string folderOf(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// The six files of the out-of-core mode, removed when the group ends.
struct EnhancerFiles {
    std::vector<std::string> paths;
    ~EnhancerFiles() {
        for (const std::string &p : paths) run_cleanup::removeFile(p);
    }
    // Why the operator's failure (its errno in cause) is that of its
    // folder, or empty when it is not: the folder or one of the files has
    // gone or may no longer be written, or a file step met a full or failing
    // file system. The errno alone cannot tell: it may be left over from
    // anything the operator called before it failed for reasons of its own.
    std::string folderFailure(int cause) const {
        if (paths.empty()) return std::string();
        if (::access(folderOf(paths[0]).c_str(), W_OK | X_OK) != 0) return std::strerror(errno);
        for (const std::string &p : paths)
            if (::access(p.c_str(), F_OK) != 0) return std::strerror(errno);
        switch (cause) {
            case ENOSPC:
            case EDQUOT:
            case EFBIG:
            case EIO:
            case EROFS:
                return std::strerror(cause);
            default:
                return std::string();
        }
    }
};

}  // namespace

int runZivevurEzudiverMethods(RunState &st, const ProcessingMethodList &list) {
    const RunOptions &o = st.opts;
    float expTable[256];
    exp_lut(expTable, -8);

    // The image: the source of a one-image LDR run (mode 1 for 16-bit, 2 for
    // 8-bit samples, read through the 2.2 curve), the merged image when it is
    // in memory, the saved Radiance file, which the operator reads itself, or
    // another saved HDR file read back here.
    int mode = 0;
    const unsigned char *image = nullptr;
    int w = 0, h = 0;
    std::vector<float> curve;
    bool fromFile = false;
    if (st.oneImageLdr) {
        if (!st.bracket) {
            reportMethodFailure(-1);
            return -1;
        }
        mode = st.bits == 16 ? 1 : 2;
        w = st.width;
        h = st.height;
        image = st.bracket.get();
        const int entries = st.bits == 16 ? 65536 : 256;
        try {
            curve.assign(static_cast<size_t>(entries), 0.0f);
        } catch (const std::bad_alloc &) {
            if (isCL) std::printf("Insufficient memory to process image\n");
            return -4;
        }
        camcurve(0, entries, curve.data());
    } else if (!st.merged && st.hdrSaved && !st.hdrIsExr && !st.exrInput && isRadianceFile(st.hdrPath)) {
        int ii[IMAGEINFOS_INTS] = {};
        float primaries[12] = {};
        int r = rgbe_dim(st.hdrPath.c_str(), primaries, ii);
        w = ii[image_info::width];
        h = ii[image_info::height];
        if (r >= 0 && (w < 1 || h < 1)) r = -3;
        if (r < 0 && hdrFileIsSource(st)) {
            reportReadFailure(st, st.hdrPath.c_str(), r);
            return -113;
        }
        if (r < 0) {
            if (isCL) std::printf("Error reading saved HDR image\n");
            return r;
        }
        fromFile = true;
    } else {
        const int r = readBackMergedImage(st);
        if (r < 0) return r;
        w = st.mergedWidth;
        h = st.mergedHeight;
        image = st.merged.get();
    }
    const int spp = describeToneMappedResult(st, w, h);

    // Out of core the operator streams the saved Radiance file; it works in
    // 16 bits, and the writer reduces the result to 8 bits when asked.
    const bool ooc = o.outOfCore && fromFile;
    int bitsOut = o.outputBits == 16 ? 16 : 8;
    int output16 = 0;
    if (ooc && bitsOut == 8) {
        bitsOut = 16;
        output16 = 1;
    }
    // Out of core the operator renders RGB rows only: it reads its solved
    // luminance back into the last third of that output. A grey bracket is
    // rendered so, and its grey result taken from the rendered samples.
    const bool greyOutOfCore = ooc && spp == 1;
    const dimParam dim = packedDimParam(w, h, greyOutOfCore ? 3 : spp, mode ? st.bits : 32, bitsOut);
    optimParam opt = engineOptions(o);
    opt.passMode = 1;
    if (fromFile) opt.sourceFile = st.hdrPath.c_str();
    EnhancerFiles files;
    if (ooc) {
        std::string folder = o.swapFolder;
        if (folder.empty()) {
            char buf[VZ_PATH_BUFFER] = {};
            if (GetTempPath(static_cast<int>(sizeof buf), buf) <= 0) {
                std::fprintf(st.err, "Could not find a folder for temporary files.\n");
                return -1;
            }
            folder = buf;
        } else if (folder.size() > 4082) {
            std::fprintf(st.err, "The folder for temporary files is too long a path: %s\n", folder.c_str());
            return -1;
        }
        for (int i = 0; i < 6; ++i) {
            char path[VZ_PATH_BUFFER] = {};
            const std::string prefix = "tm1" + std::to_string(i);
            clearSystemError();
            if (GetTempFileName(folder.c_str(), prefix.c_str(), 0, path) == 0) {
                const int cause = errno;
                std::fprintf(st.err, "Could not create a temporary file in %s: %s\n", folder.c_str(),
                             cause ? std::strerror(cause) : "the path is too long");
                return -2;
            }
            files.paths.push_back(path);
        }
        opt.threads = 1;
        opt.outOfCore = 1;
        opt.tempPath0 = files.paths[0].c_str();
        opt.tempPath1 = files.paths[1].c_str();
        opt.tempPath2 = files.paths[2].c_str();
        opt.tempPath3 = files.paths[3].c_str();
        opt.tempPath4 = files.paths[4].c_str();
        opt.tempPath5 = files.paths[5].c_str();
    }

    for (const ProcessingMethod &m : list.methods) {
        std::vector<float> settings = announceToneMapping(m, "Zivevur Ezudiver", 1201);
        const auto copyAhead = toneMappedCopyAhead(st, m, eZivevurEzudiver, settings.data(), output16);
        int64_t plan[2] = {0, 0}, total = 0;
        mem4enhancer(mode, settings.data(), plan, &total, dim);
        int64_t bytes = total;
        if (ooc) {
            const int64_t six = static_cast<int64_t>(w) * h * 6;
            bytes = plan[0] > six ? plan[0] : six;
        }
        ByteBuffer work = allocZeroed({bytes});
        if (!work) {
            if (isCL) std::printf("Insufficient memory to process image\n");
            return -4;
        }
        float stats[8] = {};
        if (!ooc) opt.threads = engineWorkers(st);
        clearSystemError();
        const int r = bm_tm_enhancer(mode, settings.data(), nullptr, stats, expTable, mode ? curve.data() : nullptr,
                                     dim, opt, nullptr, image, work.get());
        const int cause = errno;
        if (r < 0 && fromFile && hdrFileIsSource(st)) {
            // The operator read the source itself, and its codes do not tell
            // a damaged file from its own failures: a second read of the
            // file, on this failure only, says whether the source is at fault.
            work.reset();
            const int read = readSourceAgain(st, w, h);
            if (read < 0) {
                reportReadFailure(st, st.hdrPath.c_str(), read);
                return -113;
            }
        }
        if (r < 0) {
            // A failure of the folder of the out-of-core files is named with
            // the folder and the reason, in both modes, in place of the code.
            const std::string folderCause = ooc && r != -4 ? files.folderFailure(cause) : std::string();
            if (!folderCause.empty()) {
                std::fprintf(st.err, "Could not use the folder for temporary files %s: %s\n",
                             folderOf(files.paths[0]).c_str(), folderCause.c_str());
                return kTemporaryFolderStatus;
            }
            reportMethodFailure(r);
            return enhancerStatus(r);
        }
        if (greyOutOfCore) lastSampleAsGrey(work.get(), static_cast<size_t>(w) * h, bitsOut / 8, work.get());
        if (const int saved = settleHdrSave(st); saved < 0) return saved;
        saveToneMapped(st, copyAhead.get(), m, eZivevurEzudiver, settings.data(), output16, work.get());
    }
    return 0;
}

int runZeziRevezavaroMethods(RunState &st, const ProcessingMethodList &list) {
    const RunOptions &o = st.opts;
    ToneInput in;
    const int ri = toneMappingInput(st, true, in);
    if (ri < 0) return ri;
    const unsigned char *image = in.image;
    const int w = in.width, h = in.height, bitsIn = in.bitsIn;
    const int spp = describeToneMappedResult(st, w, h);
    const int bitsOut = o.outputBits == 16 ? 16 : 8;

    float expTable[256];
    exp_lut(expTable, -8);
    // [0] = 0 on entry: the image is planar RGBE rows.
    float stats[6] = {};
    if (logMinMaxMoy(w, h, expTable, image, stats, engineWorkers(st)) == -4) {
        if (isCL) std::printf("Insufficient memory to process image\n");
        return -4;
    }
    ByteBuffer result = allocZeroed({bitsOut / 8, static_cast<int64_t>(w) * spp, h});
    size_t resultBytes = 0;
    checkedSize({bitsOut / 8, static_cast<int64_t>(w) * spp, h}, resultBytes);
    if (!result) {
        std::printf("Insufficient memory to process image.\n");
        return -42;
    }
    const dimParam dim = packedDimParam(w, h, spp, bitsIn, bitsOut);
    bool fresh = true;
    for (const ProcessingMethod &m : list.methods) {
        std::vector<float> settings = announceToneMapping(m, "Zezi Revezavaro", 1202);
        const auto copyAhead = toneMappedCopyAhead(st, m, eZeziRevezavaro, settings.data(), 0);
        // The operator leaves columns outside its span alone: each method
        // starts from a clean buffer (a fresh one is already zero, and
        // clearing it would only fault every page in here, on one thread).
        if (!fresh) row_bands::clearBytes(result.get(), resultBytes, o.workerCount);
        fresh = false;
        const int r = tm_simple(settings.data(), nullptr, stats, expTable, image, result.get(), dim, engineWorkers(st));
        if (r < 0) {
            reportMethodFailure(r);
            return r;
        }
        if (const int saved = settleHdrSave(st); saved < 0) return saved;
        saveToneMapped(st, copyAhead.get(), m, eZeziRevezavaro, settings.data(), 0, result.get());
    }
    return 0;
}

int runDeriduriZererarivMethods(RunState &st, const ProcessingMethodList &list) {
    const RunOptions &o = st.opts;
    // The operator reads the 8- or 16-bit source of a one-image LDR run
    // directly; otherwise the merged planar RGBE rows.
    ToneInput in;
    const int ri = toneMappingInput(st, false, in);
    if (ri < 0) return ri;
    const unsigned char *image = in.image;
    const int w = in.width, h = in.height, bitsIn = in.bitsIn;
    const int spp = describeToneMappedResult(st, w, h);
    const int bitsOut = o.outputBits == 16 ? 16 : 8;

    // The operator's pyramid: pyram_len2 floats, or the sum of the level
    // sizes where that is larger (a 5 x 5 image needs one more element).
    ByteBuffer pyramid = allocZeroed({static_cast<int64_t>(deriduri_zererariv_pyramid_length(w, h)), 4});
    if (!pyramid) {
        if (isCL) std::printf("Insufficient memory to process image\n");
        return -4;
    }
    // The result buffer carries the log luminance (4 bytes a pixel) until
    // the rendering overwrites it.
    size_t outBytes = 0, lumBytes = 0;
    const bool okOut = checkedSize({bitsOut / 8, static_cast<int64_t>(w) * spp, h}, outBytes);
    const bool okLum = checkedSize({static_cast<int64_t>(w), h, 4}, lumBytes);
    ByteBuffer result;
    if (okOut && okLum) result = allocZeroed({static_cast<int64_t>(outBytes > lumBytes ? outBytes : lumBytes)});
    if (!result) {
        std::printf("Could not allocate memory for resultImage.\n");
        return -42;
    }
    const size_t resultBytes = outBytes > lumBytes ? outBytes : lumBytes;
    dimParam dim = packedDimParam(w, h, spp, bitsIn, bitsOut);
    if (st.oneImageLdr) dim.rowIn = w * st.spp;
    optimParam opt = engineOptions(o);
    bool fresh = true;
    for (const ProcessingMethod &m : list.methods) {
        std::vector<float> settings = announceToneMapping(m, "Deriduri Zererariv", 1203);
        const auto copyAhead = toneMappedCopyAhead(st, m, eDeriduriZererariv, settings.data(), 0);
        // A fresh buffer is already zero.
        if (!fresh) row_bands::clearBytes(result.get(), resultBytes, o.workerCount);
        fresh = false;
        tmParam rec;
        std::memcpy(rec.v, settings.data(), sizeof rec.v);
        opt.threads = engineWorkers(st);
        const int r = bm_tm_optimizer(nullptr, &rec, nullptr, 0, reinterpret_cast<float *>(pyramid.get()), image, dim,
                                      opt, 0, result.get());
        if (r < 0) {
            reportMethodFailure(r);
            return r;
        }
        if (const int saved = settleHdrSave(st); saved < 0) return saved;
        saveToneMapped(st, copyAhead.get(), m, eDeriduriZererariv, rec.v, 0, result.get());
    }
    return 0;
}

int runDozeDozozaraMethods(RunState &st, const ProcessingMethodList &list) {
    const RunOptions &o = st.opts;
    // The engine reads the 8- or 16-bit source of a one-image LDR run
    // directly (through its own decoding); otherwise the merged planar RGBE
    // rows.
    ToneInput in;
    const int ri = toneMappingInput(st, false, in);
    if (ri < 0) return ri;
    const int w = in.width, h = in.height;
    const int spp = describeToneMappedResult(st, w, h);
    const int bitsOut = o.outputBits == 16 ? 16 : 8;
    // The engine renders three colour samples. A grey run's result has one:
    // a grey source goes in as three equal samples, and the rendered green
    // comes back as the grey sample.
    const bool grey = spp == 1;
    const int engineSpp = grey ? 3 : spp;
    ByteBuffer result = allocZeroed({bitsOut / 8, static_cast<int64_t>(w) * engineSpp, h});
    if (!result) {
        std::printf("Insufficient memory to process image\n");
        return -42;
    }
    dimParam dim = packedDimParam(w, h, engineSpp, in.bitsIn, bitsOut);
    const unsigned char *input = in.image;
    ByteBuffer colour;
    if (st.oneImageLdr) {
        dim.rowIn = w * st.spp;
        if (grey && st.spp == 1) {
            const int bytes = in.bitsIn / 8;
            const int64_t samples = static_cast<int64_t>(w) * h;
            colour = allocZeroed({bytes, samples, 3});
            if (!colour) {
                std::printf("Insufficient memory to process image\n");
                return -42;
            }
            greyAsColour(in.image, static_cast<size_t>(samples), bytes, colour.get());
            input = colour.get();
            dim.rowIn = w * 3;
        }
    }
    optimParam opt = engineOptions(o);
    for (const ProcessingMethod &m : list.methods) {
        std::vector<float> settings = announceToneMapping(m, "Doze Dozozara", 1204);
        const auto copyAhead = toneMappedCopyAhead(st, m, eDozeDozozara, settings.data(), 0);
        // The engine's output points of a statistics pass land in [17] and
        // [18] of this copy only.
        opt.threads = engineWorkers(st);
        const int r = bm_tm_balancer(0, settings.data(), nullptr, nullptr, input, result.get(), dim, opt);
        if (r < 0) {
            reportMethodFailure(r);
            return r;
        }
        if (grey) greenAsGrey(result.get(), static_cast<size_t>(w) * h, bitsOut / 8, result.get());
        if (const int saved = settleHdrSave(st); saved < 0) return saved;
        saveToneMapped(st, copyAhead.get(), m, eDozeDozozara, settings.data(), 0, result.get());
    }
    return 0;
}

namespace {

// Quiet mode's "5000" after a tone-mapping group whose last result was
// saved. A result whose metadata copy runs beside the run is saved only
// once that copy has placed it, so the line waits for it in its place.
void quietGroupSaved(RunState &st) {
    if (st.saving.copies && st.saving.outcomes) {
        SaveOutcomes *outcomes = st.saving.outcomes;
        st.saving.copies->afterQueuedSaves(
                [outcomes] { return outcomes->lastPlaced() ? std::string("5000\n") : std::string(); });
        return;
    }
    std::printf("5000\n");
    std::fflush(stdout);
}

}  // namespace

int runToneMappingMethods(RunState &st) {
    const ProcessingMethodList &all = st.methods;
    if (!all.HasToneMappingMethod()) return 0;
    if (st.opts.outputBits == 16 && st.toneResultType != kOutputDng) st.toneResultType = kOutputTiff;
    const int codes[] = {eZivevurEzudiver, eZeziRevezavaro, eDeriduriZererariv, eDozeDozozara};
    for (int code : codes) {
        ProcessingMethodList group = all.GetListOf(code);
        if (group.methods.empty()) continue;
        // Each group that works on the image in memory reads the saved HDR
        // file back itself when the merged image was not kept.
        st.status = 0;
        int r = 0;
        switch (code) {
            case eZivevurEzudiver:
                r = runZivevurEzudiverMethods(st, group);
                break;
            case eZeziRevezavaro:
                r = runZeziRevezavaroMethods(st, group);
                break;
            case eDeriduriZererariv:
                r = runDeriduriZererarivMethods(st, group);
                break;
            default:
                r = runDozeDozozaraMethods(st, group);
                break;
        }
        if (r < 0) return r;
        if (!isCL && st.status >= 1) quietGroupSaved(st);
        if (!st.keepInMemory) st.merged.reset();
    }
    return 0;
}

int endRun(RunState &st) {
    const RunOptions &o = st.opts;
    // Only a file that this run wrote is ever removed.
    if (o.hdrRemove && st.hdrSaved && st.hdrWrittenByRun) {
        run_cleanup::removeFile(st.hdrPath);
        st.hdrSaved = 0;
    }
    st.bracket.reset();
    st.merged.reset();
    // A method or a save that failed (the HDR file refused as DNG among them)
    // ends the run with the first failure's status, even when other results
    // were saved.
    // (Statuses that end the run early never reach here.)
    return endOfRunStatus(0, st.firstFailure);
}
