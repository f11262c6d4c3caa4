// The merged HDR image of a run: the merge of each strip, the turn by the
// sources' orientation, the save as Radiance, OpenEXR or floating-point TIFF
// (strip by strip in strip mode) and the final patch of a strip-merged file.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "adjust/adjust.h"
#include "base/run_cleanup.h"
#include "driver/background_copies.h"
#include "driver/file_names.h"
#include "driver/finishing.h"
#include "driver/ordered_console.h"
#include "driver/result_files.h"
#include "driver/rgbe_outlier_patch.h"
#include "driver/run.h"
#include "driver/run_state.h"
#include "hdrmerge/hdrmerge.h"
#include "imageio/imageio.h"
#include "raw/raw.h"
#include "tonemap/tonemap.h"

namespace {

bool fileExists(const std::string &path) {
    struct stat sb;
    return lstat(path.c_str(), &sb) == 0;
}

// A writer that failed leaves its temporary file; it is the run's to
// remove.
void removePartial(const std::string &path) {
    run_cleanup::removeFile(path);
}

// temp: the file being written (removed); path: the name reported.
int saveFailed(RunState &st, int code, const std::string &temp, const std::string &path) {
    // Removing a file that was never created sets its own error number:
    // the report keeps the writer's.
    const int err = errno;
    if (!temp.empty()) removePartial(temp);
    errno = err;
    reportError(code, "Error saving %s", path.c_str());
    (void)st;
    return code;
}

bool replacesHdr(const RunState &st) {
    return st.opts.overwrite != 0;
}

// A new temporary for the HDR file of base + ext; reports a folder that
// takes no file.
int hdrTemp(RunState &st, const std::string &base, const char *ext, std::string *temp) {
    clearSystemError();
    *temp = makeResultTemp(base, ext);
    if (temp->empty()) return saveFailed(st, -2, std::string(), expectedResultName(base, ext, replacesHdr(st)));
    return 0;
}

// Records the HDR file put in place at path (from temp) as the run's.
void recordPlacedHdr(RunState &st, const std::string &temp, const std::string &path) {
    // A file the run deletes at its end goes with an interruption too.
    if (st.opts.hdrRemove) run_cleanup::commitAsTemporary(temp, path);
    st.hdrPath = path;
    st.hdrSaved = 1;
    st.hdrWrittenByRun = 1;
}

// Puts the finished HDR file in place and records it as the run's; the
// list and the console announce it (writeListFile).
int placeHdr(RunState &st, const std::string &temp, const std::string &base, const char *ext) {
    clearSystemError();
    const std::string path = placeResult(temp, base, ext, replacesHdr(st));
    if (path.empty()) return saveFailed(st, -2, std::string(), expectedResultName(base, ext, replacesHdr(st)));
    recordPlacedHdr(st, temp, path);
    return 1;
}

// An out-of-core Zivevur Ezudiver (-md) reads the finished HDR file, so
// that the merged image is not held in memory meanwhile.
bool streamsHdrFile(const RunState &st) {
    return st.opts.outOfCore && !st.methods.GetListOf(eZivevurEzudiver).methods.empty();
}

// The primaries that an HDR file whose pixels are in the space of profile
// `name` states: xy, filled in, or null when that space has none to state.
const float *hdrPrimaries(const char *name, float xy[8]) {
    return chromaticitiesOfProfileName(name, xy) ? xy : nullptr;
}

// The Radiance save can run beside the tone mappers when they take the
// merged image from memory and nothing else comes between: no blending
// method, no out-of-core Zivevur Ezudiver, a file of the whole image, and a
// console that keeps the save's lines in their place meanwhile. The save
// takes one of the workers: with one, it is made before them.
bool savesBeside(const RunState &st) {
    const RunOptions &o = st.opts;
    return st.saving.copies && st.saving.copies->keepsOrder() && st.merged && !o.stripMode && o.workerCount >= 2 &&
           !streamsHdrFile(st) && st.methods.HasToneMappingMethod() && !st.methods.HasBlendingMethod();
}

// Starts writing the merged image into temp on a thread of its own, which
// encodes it alone (engineWorkers leaves it that worker); false (nothing
// started) when no thread can be had.
bool startSaveBeside(RunState &st, const std::string &temp, const std::string &base, const std::string &path,
                     const char *profileName) {
    std::unique_ptr<HdrSaveBeside> job(new (std::nothrow) HdrSaveBeside);
    if (!job) return false;
    job->temp = temp;
    job->base = base;
    job->path = path;
    std::copy(st.mergedMeta, st.mergedMeta + METADATA_INTS, job->metadata);
    const float *primaries = hdrPrimaries(profileName, job->primaries);
    std::snprintf(job->profileName, sizeof job->profileName, "%s", profileName);
    job->copies = st.saving.copies;
    job->slot = job->copies->holdOutput();
    HdrSaveBeside *j = job.get();
    const int w = st.mergedWidth, h = st.mergedHeight;
    const unsigned char *image = st.merged.get();
    if (!j->writer.start([j, w, h, image, primaries] {
            run_cleanup::Writing writing;
            clearSystemError();
            j->result = bm_io_rgbe_write(j->temp.c_str(), w, h, j->metadata, primaries, j->profileName, image, 1);
            j->error = errno;
        })) {
        // Written here instead; the temporary stays the save's.
        job->temp.clear();
        return false;
    }
    st.hdrBeside = std::move(job);
    return true;
}

// The colour space a Radiance file's header names: that of the sources'
// profile, or for raw sources developed without theirs (a missing profile
// file), the space they were developed into, as their profile names it.
void hdrProfileName(const RunState &st, char name[33]) {
    if (st.iccLen >= 1) {
        get_profile_name(st.iccLen, st.icc.data(), name);
    } else if (usesRawReader(st.inputType) && st.opts.rawColorSpace >= 0 && st.opts.rawColorSpace <= 2) {
        std::snprintf(name, 33, "%s", rawColourSpaceName(st.opts.rawColorSpace));
    }
}

// The linear version of the sources' profile for a floating-point TIFF: that
// of the space raw sources were developed into, which the run needs (a
// warning names it when it cannot be read), else that of the first source's
// profile when it is one of the three usual spaces.
std::vector<unsigned char> linearProfile(const RunState &st) {
    std::vector<unsigned char> out;
    static const char *const kLinear[3] = {"sRGBLinear", "AdobeRGBLinear", "ProPhotoRGBLinear"};
    const bool raw = usesRawReader(st.inputType);
    int space = -1;
    if (raw) {
        space = st.opts.rawColorSpace;
    } else if (st.iccLen >= 1) {
        char name[40] = {};
        const int kind = get_profile_name(st.iccLen, st.icc.data(), name);
        space = kind == 9 ? 1 : kind == 12 ? 2 : kind == 4 ? 0 : -1;
    }
    if (space < 0 || space > 2) return out;
    char path[VZ_PATH_BUFFER];
    std::snprintf(path, sizeof path, "%s%s%s.icc", getExePath(), "/ICCProfiles/", kLinear[space]);
    FILE *f = std::fopen(path, "rb");
    if (f != nullptr) {
        if (std::fseek(f, 0, SEEK_END) == 0) {
            long len = std::ftell(f);
            if (len >= 101 && len < (16L << 20) && std::fseek(f, 0, SEEK_SET) == 0) {
                out.resize(static_cast<size_t>(len));
                if (std::fread(out.data(), 1, out.size(), f) != out.size()) out.clear();
            }
        }
        std::fclose(f);
    }
    if (raw && out.empty())
        warnUnreadableProfile(
                st, path,
                std::string("the HDR file is in linear ") + rawColourSpaceName(space) + " and carries no profile");
    return out;
}

int saveFloatTiff(RunState &st, const std::string &base) {
    const RunOptions &o = st.opts;
    const int w = st.mergedWidth, h = st.mergedHeight;
    const bool half = o.hdrTif16 && !o.hdrTif32;
    ByteBuffer floats = allocZeroed({w, h, 3, static_cast<int64_t>(sizeof(float))});
    if (!floats) {
        reportError(-4, "Error saving %s", (base + ".tif").c_str());
        return -4;
    }
    const std::string path = expectedResultName(base, ".tif", replacesHdr(st));
    clearSystemError();
    if (rgbe2fp(w, h, w * 3, o.hdrNormalize, half ? 1 : 0, st.merged.get(), 1.0f, floats.get()) < 1)
        return saveFailed(st, -2, std::string(), path);
    std::string temp;
    if (hdrTemp(st, base, ".tif", &temp) < 0) return -2;
    std::vector<unsigned char> profile = linearProfile(st);
    int desc[16] = {};
    desc[0] = w;
    desc[1] = h;
    desc[2] = 3;
    desc[3] = half ? 3216 : 32;
    desc[4] = resultXResolution(st);
    desc[5] = resultYResolution(st);
    desc[6] = static_cast<int>(profile.size());
    desc[10] = st.orientation;
    clearSystemError();
    int r;
    {
        run_cleanup::Writing writing;
        r = buf2tif(floats.get(), desc, w * (half ? 6 : 12), profile.empty() ? nullptr : profile.data(), st.mergedMeta,
                    st.gps, st.iptcLen, st.iptcLen > 0 ? st.iptc.data() : nullptr, 0, nullptr, 0, nullptr,
                    temp.c_str());
    }
    if (r < 0) return saveFailed(st, r, temp, path);
    // The metadata goes in before the file takes its name: a file that
    // cannot receive them is not saved (a system without the tool saves it
    // as written).
    const int m = saveMeta(st.paths[0].c_str(), temp.c_str(), true,
                           developedSource(st.paths[0].c_str(), st.opts.rawColorSpace, true));
    const int copyErr = errno;
    const MetadataCopy copied = metadataCopyEnd(m, finishing_detail::metadataToolPath, st.paths[0].c_str());
    if (copied == MetadataCopy::failed) {
        const std::string cause = failedCopyCause(m, copyErr, temp, st.paths[0]);
        removePartial(temp);
        std::printf("Error saving %s: %s\n", path.c_str(), cause.c_str());
        return -1;
    }
    const int placed = placeHdr(st, temp, base, ".tif");
    // Kept as written, as every result whose source the tool cannot read.
    if (placed > 0 && copied == MetadataCopy::notMade && isCL)
        std::printf("Warning: could not copy the metadata of %s into %s\n", st.paths[0].c_str(), st.hdrPath.c_str());
    return placed;
}

int saveExr(RunState &st, const std::string &base) {
    const std::string path = expectedResultName(base, ".exr", replacesHdr(st));
    std::string temp;
    if (hdrTemp(st, base, ".exr", &temp) < 0) return -2;
    char name[33] = {};
    hdrProfileName(st, name);
    float xy[8];
    clearSystemError();
    int r;
    {
        run_cleanup::Writing writing;
        r = bmexr_save(temp.c_str(), st.mergedWidth, st.mergedHeight, 3, st.merged.get(),
                       hdrPrimaries(name, xy));
    }
    // A writer that wrote nothing has not saved the image.
    if (r <= 0) return saveFailed(st, r < 0 ? r : -2, temp, path);
    r = placeHdr(st, temp, base, ".exr");
    if (r > 0) st.hdrIsExr = 1;
    return r;
}

int saveRadiance(RunState &st, const std::string &base, int strip, int rows) {
    const RunOptions &o = st.opts;
    const std::string path = expectedResultName(base, ".hdr", replacesHdr(st));
    st.colorDesc[0] = -1;
    if (o.stripMode) {
        // The strips go into one temporary, which takes the file's name
        // after the last one (finishStripModeFile).
        if (strip == 0 && hdrTemp(st, base, ".hdr", &st.hdrTemp) < 0) return -2;
        clearSystemError();
        int r;
        {
            run_cleanup::Writing writing;
            r = bm_write_strip_rgbe(st.hdrTemp.c_str(), strip, st.stripHeight, st.mergedWidth, st.totalHeight,
                                    st.colorDesc, st.merged.get(), o.workerCount);
        }
        if (r < 0) {
            const std::string temp = st.hdrTemp;
            st.hdrTemp.clear();
            return saveFailed(st, r, temp, path);
        }
        st.hdrPath = st.hdrTemp;
        st.hdrWrittenByRun = 1;
        if (isCL) {
            std::printf("Strip # %d processed (%d lines)\n", strip + 1, rows);
        } else {
            std::printf("%d\n", 1501 + strip);
        }
        std::fflush(stdout);
        return 1;
    }
    char name[33] = {};
    hdrProfileName(st, name);
    name[32] = 0;
    std::string temp;
    if (hdrTemp(st, base, ".hdr", &temp) < 0) return -2;
    // The tone mappers need only the image in memory: the file is written
    // beside them and put in place before their first result.
    if (savesBeside(st) && startSaveBeside(st, temp, base, path, name)) return 1;
    float xy[8];
    const float *primaries = hdrPrimaries(name, xy);
    clearSystemError();
    int r;
    {
        run_cleanup::Writing writing;
        r = bm_io_rgbe_write(temp.c_str(), st.mergedWidth, st.mergedHeight, st.mergedMeta, primaries, name,
                             st.merged.get(), o.workerCount);
    }
    if (r < 0) return saveFailed(st, r, temp, path);
    return placeHdr(st, temp, base, ".hdr");
}

const char kGhostNoMemory[] = "Insufficient memory to apply ghost removal.  Please try processing without this option.";

// The merge with ghost removal: the bracket is merged into the tail of a
// work buffer that holds, in front, one 8-bit image per mask (its source);
// inside each mask the ghost-free merge then puts that source in place of
// the merged image, which it writes to st.merged.
int mergeWithGhostMasks(RunState &st, int rows, float spacing, int gammaFlag, float *curve) {
    const RunOptions &o = st.opts;
    const int w = st.width, n = st.ghostCount;
    size_t maskImage = 0, mergedBytes = 0, total = 0;
    if (!checkedSize({rows, static_cast<int64_t>(w) * st.spp}, maskImage) || !checkedSize({w, rows, 4}, mergedBytes) ||
        !checkedSize({static_cast<int64_t>(maskImage), n}, total) || total > SIZE_MAX - mergedBytes) {
        std::printf("%s\n", kGhostNoMemory);
        return -4;
    }
    ByteBuffer work = allocZeroed({static_cast<int64_t>(total + mergedBytes)});
    if (!work) {
        std::printf("%s\n", kGhostNoMemory);
        return -4;
    }
    unsigned char *tail = work.get() + total;
    int r = bm_hdr_merge_threads(st.opts.workerCount, nullptr, 1, st.bracketCount, w, rows, st.spp, spacing, st.bits,
                                 gammaFlag, curve, st.ev.data(), st.bracket.get(), st.lumStats, tail);
    if (debug) std::printf("bm_hdr_merge before deghosting: %d\n", r);
    if (r == -4) {
        std::printf(
                "Insufficient memory to merge the photos with ghost removal.  Please try processing without "
                "this option.\n");
        return -4;
    }
    if (r < 0) return r;
    std::vector<float> e(static_cast<size_t>(n), 1.0f);
    for (int m = 0; m < n; ++m) {
        const int src = st.ghostSources[m];
        const unsigned char *from = st.bracket.get() + static_cast<size_t>(src) * st.imageStride;
        unsigned char *to = work.get() + static_cast<size_t>(m) * maskImage;
        ghostSourceSamples(st.bits, gammaFlag == kGivenResponse ? curve : nullptr, from, to, maskImage);
        e[m] = st.ev[src];
    }
    float settings[18] = {};
    optimParam opt;
    init_optim_param(&opt);
    opt.threads = o.workerCount;
    opt.outOfCore = 0;
    r = bm_deghost(0, settings, n + 1, w, rows, 0, 0.0f, opt, 0, 3, 32, 32, 16, 32, deghostPyramidLength(w, rows), 0,
                   e.data(), work.get(), st.ghostSources.data(), st.ghostPlanes.get(), st.lumStats, st.merged.get());
    if (debug) std::printf("bm_deghost: %d\n", r);
    if (r == -4) {
        std::printf("%s\n", kGhostNoMemory);
        return -4;
    }
    return r < 0 ? r : 0;
}

}  // namespace

std::string freeHdrName(const std::string &base, const char *ext, bool replace) {
    std::string path = base + ext;
    if (replace) return path;
    for (int k = 1; fileExists(path); ++k) path = base + "_" + std::to_string(k) + ext;
    return path;
}

int mergeStrip(RunState &st, int strip, int rows) {
    const RunOptions &o = st.opts;
    if (o.ghostRemoval && st.ghostCount > 0) {
        // The ghost-free merge also uses the merged buffer as work memory for
        // its pyramids.
        const int64_t pyramid = deghostPyramidLength(st.width, rows);
        size_t a = 0, b = 0, c = 0;
        const bool fits = pyramid > 0 && checkedSize({pyram_len(st.width, rows), st.spp, 4}, a) &&
                          checkedSize({pyramid, 3, 2}, b) && checkedSize({st.width, rows, 4}, c);
        if (fits)
            st.merged = allocZeroed({static_cast<int64_t>(std::max(a, std::max(b, c)))});
        else
            st.merged.reset();
    } else {
        // Zeroed on the workers: memory the run has freed before (a raw
        // source's buffers) is cleared by calloc on this thread alone.
        size_t bytes = 0;
        if (checkedSize({st.width, rows, 4}, bytes)) {
            st.merged.reset(static_cast<unsigned char *>(std::malloc(bytes ? bytes : 1)));
            if (st.merged) {
                if (bytes >= kLargePageThreshold) preferLargePages(st.merged.get(), bytes);
                row_bands::clearBytes(st.merged.get(), bytes, o.workerCount);
            }
        } else {
            st.merged.reset();
        }
    }
    if (!st.merged) {
        std::printf("Could not allocate memory for HDR Image.\n");
        return -43;
    }
    st.mergedWidth = st.width;
    st.mergedHeight = rows;
    std::vector<float> curve;
    try {
        curve.assign(st.bits == 16 ? 65536 : 256, 0.0f);
    } catch (const std::bad_alloc &) {
        std::printf("Out of memory when generating HDR image.\n");
        return -44;
    }
    int gammaFlag = 0;
    float gamma = 2.2f;
    if (st.iccLen >= 1 && o.curveMode < 2 && st.inputType < 4 &&
        trc_from_profile(st.icc.data(), st.iccLen, &gamma) > 0) {
        gammaFlag = 1;
        curve[0] = gamma;
    }
    // Camera raw sources went through a known tone table: its exact inverse
    // gives back the developed light, toe and white point included.
    if (st.bits == 16 && st.rawBracketCurve.size() == 65536) {
        raw_tone_response(st.rawBracketCurve.data(), curve.data());
        gammaFlag = kGivenResponse;
    }
    if (strip == 0) {
        if (isCL) {
            if (o.stripMode)
                std::printf("Merging %d image files to HDR - processing %d strips, one at at time...\n",
                            st.bracketCount, st.stripCount);
            else
                std::printf("Merging %d image files to HDR...\n", st.bracketCount);
        } else {
            std::printf("%s\n", o.stripMode ? "1110" : "1103");
        }
        std::fflush(stdout);
    }
    float spacing = (st.allHaveExposure && !o.forceEvSpacing) ? -1.0f : o.evSpacing;
    if (o.ghostRemoval && st.ghostCount > 0) {
        int r = mergeWithGhostMasks(st, rows, spacing, gammaFlag == kGivenResponse ? gammaFlag : 0, curve.data());
        if (r < 0) return r;
    } else {
        int r = bm_hdr_merge_threads(o.workerCount, nullptr, o.stripMode ? 2 : 1, st.bracketCount, st.width, rows,
                                     st.spp, spacing, st.bits, gammaFlag, curve.data(), st.ev.data(), st.bracket.get(),
                                     st.lumStats, st.merged.get());
        if (debug) std::printf("bm_hdr_merge: %d (gamma flag %d)\n", r, gammaFlag);
        if (r == -4) {
            std::printf("Insufficient memory to merge to 32-bit image.\n");
            return -4;
        }
        if (r < 0) return r;
    }
    st.stripMins[strip] = st.lumStats[0] / 256.0f;
    st.stripMaxs[strip] = st.lumStats[1] / 256.0f;
    return 0;
}

bool sourcesUnusedAfterMerge(const RunState &st) {
    const RunOptions &o = st.opts;
    if (o.stripMode || o.keepSources) return false;
    // With no method at all only the merged image is left to save.
    if (st.methods.methods.empty()) return true;
    return !st.oneImageLdr && !st.flashGiven && !st.methods.HasBlendingMethod() &&
           !st.methods.HasToneMappingMethodWithBlendWithOriginal();
}

void fixMergedOrientation(RunState &st) {
    st.saveInfos[save_info::flip] = 0;
    if (st.flip != 5 && st.flip != 6) return;
    // Strips are appended to one file row band by row band: turning each
    // band on its own would scramble the image and swap the size between
    // strips, so a strip-mode file keeps the sources' orientation.
    if (st.opts.stripMode) return;
    const int angle = st.flip == 5 ? 270 : 90;
    if (st.merged) {
        ByteBuffer turned = allocZeroed({st.mergedWidth, st.mergedHeight, 4});
        if (!turned || rot_hdr(angle, st.mergedWidth, st.mergedHeight, st.merged.get(), turned.get()) < 1) return;
        st.merged = std::move(turned);
        std::swap(st.mergedWidth, st.mergedHeight);
    }
    if (st.oneImageLdr && st.bracket) {
        // The flash image after the source is blended into the results as
        // well: it turns with the source, as nothing turns it later.
        const int images = st.flashGiven ? 2 : 1;
        ByteBuffer turned = allocZeroed({static_cast<int64_t>(st.imageStride), 1});
        for (int k = 0; turned && k < images; ++k) {
            unsigned char *image = st.bracket.get() + static_cast<size_t>(k) * st.imageStride;
            if (rot_ldr(angle, st.bits, st.width, st.height, st.width * st.spp, st.spp, st.height * st.spp, image,
                        turned.get()) >= 1)
                std::memcpy(image, turned.get(), st.imageStride);
        }
    }
    std::swap(st.width, st.height);
    std::swap(st.saveInfos[save_info::width], st.saveInfos[save_info::height]);
    st.mergedTurned = 1;
}

namespace {

// The HDR file asked for as DNG cannot be written here. It is a file the run
// was asked for and did not save: the other results are still made, and the
// run ends with the refusal's status unless a failure came before it.
void refuseDngHdrFile(RunState &st) {
    std::fprintf(st.err, "VizivivazeZE doesn't support saving as DNG on a Linux OS.\n");
    if (st.firstFailure >= 0) st.firstFailure = -102;
}

}  // namespace

int saveMergedImage(RunState &st, int strip, int rows) {
    const RunOptions &o = st.opts;
    const std::string &base = st.names.finalName;
    int r = 0;
    if (o.stripMode) {
        // Strips are appended to one Radiance file whatever the format asked.
        if (o.hdrDng16 || o.hdrDng32) {
            if (strip == 0) refuseDngHdrFile(st);
            return 0;
        }
        r = saveRadiance(st, base, strip, rows);
    } else if (o.hdrExr) {
        if (!(o.hdrRemove && st.keepInMemory)) r = saveExr(st, base);
    } else if (o.hdrTif16 || o.hdrTif32) {
        r = saveFloatTiff(st, base);
    } else if (o.hdrDng16 || o.hdrDng32) {
        refuseDngHdrFile(st);
    } else if (!(o.hdrRemove && st.keepInMemory)) {
        r = saveRadiance(st, base, strip, rows);
    }
    if (r < 0) return r;
    // The Radiance file holds the merged image's bytes unchanged. With no
    // blending method between the save and the tone mappers, nothing needs
    // the memory meanwhile: they use the image in memory instead of reading
    // the file back, except for an out-of-core Zivevur Ezudiver.
    const bool radiance = !o.stripMode && !o.hdrExr && !o.hdrTif16 && !o.hdrTif32 && !o.hdrDng16 && !o.hdrDng32;
    if (radiance && !streamsHdrFile(st) && (st.hdrSaved || st.hdrBeside) && st.merged &&
        !st.methods.HasBlendingMethod() && st.methods.HasToneMappingMethod())
        st.keepInMemory = 1;
    // A save beside the tone mappers is still reading the image.
    if (!st.keepInMemory && !st.hdrBeside) st.merged.reset();
    return 0;
}

HdrSaveBeside::~HdrSaveBeside() {
    writer.join();
    if (!temp.empty()) run_cleanup::removeFile(temp);
    if (slot && copies) copies->releaseOutput(slot, std::string(), false);
}

int engineWorkers(const RunState &st) {
    return st.hdrBeside ? std::max(1, st.opts.workerCount - 1) : st.opts.workerCount;
}

int settleHdrSave(RunState &st) {
    if (!st.hdrBeside) return 0;
    HdrSaveBeside &job = *st.hdrBeside;
    job.writer.join();
    // What the run printed on its error stream meanwhile waits behind the
    // save's place too.
    if (st.err) std::fflush(st.err);
    const std::string temp = job.temp, base = job.base, path = job.path;
    const int r = job.result, err = job.error;
    void *slot = job.slot;
    BackgroundCopies *copies = job.copies;
    job.temp.clear();
    job.slot = nullptr;
    st.hdrBeside.reset();
    // The save's own lines, as it would have printed them at once; when it
    // fails, nothing printed after it: the run would have stopped there.
    if (r < 0) {
        if (copies) copies->releaseOutput(slot, std::string(), true);
        errno = err;
        return saveFailed(st, r, temp, path);
    }
    clearSystemError();
    const std::string placed = placeResult(temp, base, ".hdr", replacesHdr(st));
    if (placed.empty()) {
        const int cause = errno;
        if (copies) copies->releaseOutput(slot, std::string(), true);
        errno = cause;
        return saveFailed(st, -2, std::string(), expectedResultName(base, ".hdr", replacesHdr(st)));
    }
    recordPlacedHdr(st, temp, placed);
    std::string message;
    {
        // A list on a stream gets its lines in the save's place, ahead of
        // the file's "Saved" line or code.
        ordered_console::Here here(slot);
        writeListFile(st, &message);
    }
    if (copies) copies->releaseOutput(slot, message, false);
    return 0;
}

namespace {

// The strip-merged file with its outliers replaced, written whole into the
// temporary. 1 when done, 0 when it stays as merged, negative on failure.
int patchStripModeFile(RunState &st) {
    if (isCL) std::printf("Final processing HDR image... ");
    std::fflush(stdout);
    const int w = st.mergedWidth, h = st.totalHeight;
    ByteBuffer whole = allocZeroed({w, h, 4});
    if (!whole) {
        if (isCL) std::printf("Could not allocate memory for final processing.\n");
        return 0;
    }
    int r = replaceOutliersWithMinMax(st.stripCount, st.stripMins.data(), st.stripMaxs.data(), st.hdrTemp.c_str(), w, h,
                                      whole.get());
    if (r < 1) return 0;
    // The patched image goes to a new file first, so that a failed write
    // leaves the strip-merged file as it was.
    const std::string base = st.names.finalName;
    std::string patch;
    if (hdrTemp(st, base, ".hdr", &patch) < 0) return -2;
    char name[33] = {};
    hdrProfileName(st, name);
    name[32] = 0;
    float xy[8];
    clearSystemError();
    {
        run_cleanup::Writing writing;
        r = bm_io_rgbe_write(patch.c_str(), w, h, st.mergedMeta, hdrPrimaries(name, xy), name, whole.get());
    }
    if (r < 0 || std::rename(patch.c_str(), st.hdrTemp.c_str()) != 0)
        return saveFailed(st, r < 0 ? r : -2, patch, expectedResultName(base, ".hdr", replacesHdr(st)));
    run_cleanup::dropFile(patch);
    return 1;
}

}  // namespace

int finishStripModeFile(RunState &st) {
    if (!st.hdrWrittenByRun || st.hdrTemp.empty()) return 0;
    int r = patchStripModeFile(st);
    if (r < 0) return r;
    const bool patched = r == 1;
    const std::string temp = st.hdrTemp;
    st.hdrTemp.clear();
    // Without the final processing the file is complete but not counted
    // as saved.
    r = placeHdr(st, temp, st.names.finalName, ".hdr");
    if (r < 0) return r;
    if (!patched) st.hdrSaved = 0;
    return 0;
}
