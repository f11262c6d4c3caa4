#include "driver/finishing.h"

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "adjust/adjust.h"
#include "base/base.h"
#include "base/run_cleanup.h"
#include "base/threading.h"
#include "driver/background_copies.h"
#include "driver/file_names.h"
#include "driver/result_files.h"
#include "driver/run.h"
#include "driver/url_sources.h"
#include "driver/version.h"
#include "hdrmerge/hdrmerge.h"
#include "imageio/imageio.h"
#include "tonemap/tonemap.h"

namespace finishing_detail {
const char *metadataToolPath = "/usr/bin/exiftool";
}  // namespace finishing_detail

namespace {
std::string lastTarget;
// The cause of the chain's last failure in words, when the chain found it
// out itself (that cause is then not a lack of memory even where the code
// is -4); empty otherwise.
std::string lastFailureCause;

// The body of reportError, with the memory line chosen by the caller and,
// when errno is not set, `cause` in place of the code when given.
int vreport(bool memoryLine, int code, const char *cause, const char *format, va_list ap) {
    const int err = errno;
    if (memoryLine) std::printf("Insufficient memory to save image\n");
    std::vprintf(format, ap);
    if (err != 0) return std::printf(": %s\n", std::strerror(err));
    if (cause) return std::printf(": %s\n", cause);
    return std::printf(": %d\n", code);
}

int report(bool memoryLine, int code, const char *cause, const char *format, ...) __attribute__((format(printf, 4, 5)));
int report(bool memoryLine, int code, const char *cause, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    const int r = vreport(memoryLine, code, cause, format, ap);
    va_end(ap);
    return r;
}
}  // namespace

const char *lastResultPath() {
    return lastTarget.c_str();
}

int reportFailedSave(int code, const char *what) {
    const bool named = !lastFailureCause.empty();
    std::string cause = lastFailureCause;
    if (!named) {
        if (code == -4)
            cause = "not enough memory";
        else if (code == -100)
            cause = "the keyword is longer than an IPTC dataset takes";
        else
            cause = "error " + std::to_string(code);
    }
    return report(code == -4 && !named, code, cause.c_str(), "%s %s", what, lastTarget.c_str());
}

namespace {

using Bytes = ByteBuffer;

// Zero-filled buffer, or null when the size overflows or memory is short.
Bytes allocBytes(uint64_t n) {
    if (n == 0 || n > static_cast<uint64_t>(SIZE_MAX / 2)) return nullptr;
    return allocZeroed({static_cast<int64_t>(n)});
}

const char *extensionOf(int type) {
    switch (type) {
        case 1:
            return ".tif";
        case 2:
            return ".jpg";
        default:
            return ".dng";
    }
}

// The IPTC block with the -k keyword added (into *made), or left as it is
// when there is no keyword or no memory for the new block. -100 for a
// keyword longer than one dataset takes.
int withKeyword(const SaveImageParams &params, Bytes *made, int *iptcLen, unsigned char **iptc) {
    if (!params.iptcKeyword) return 0;
    const size_t kwLen = std::strlen(params.iptcKeyword);
    if (kwLen > static_cast<size_t>(IPTC_DATASET_MAX)) return -100;
    const int64_t len = static_cast<int64_t>(params.iptcLen > 0 ? params.iptcLen : 0) + static_cast<int64_t>(kwLen) +
                        5 + (params.iptcLen == 0 ? 7 : 0) + IPTC_UTF8_MARK_BYTES;
    if (len <= INT32_MAX) *made = allocBytes(static_cast<uint64_t>(len));
    if (!*made) return 0;
    const int r = iptcBlockWithKeyword(params.iptcLen, params.iptcData, static_cast<int>(kwLen), params.iptcKeyword,
                                       made->get());
    if (r == IPTC_ERR_KEYWORD_TOO_LONG) return -100;
    if (r > 0) {
        *iptcLen = r;
        *iptc = made->get();
    }
    return 0;
}

// The header record of a result before its turn and resize: the first
// fields of the run's record, and the sample depth the result is written at.
void resultRecord(const SaveImageParams &params, int info[SAVEINFOS_INTS]) {
    std::memset(info, 0, SAVEINFOS_INTS * sizeof(int));
    std::memcpy(info, params.saveInfos, 14 * sizeof(int));
    info[save_info::highBytes] = params.output16Bits ? 1 : 0;
}

bool copiesMetadataOf(const char *metaSource) {
    const EFileType kind = metaSource ? sourceFileKind(metaSource) : 0;
    return metaSource && (kind == 1 || kind == 2 || kind >= 10);
}

// What a result written whole under temp still needs: its copy and name.
WrittenResult writtenResult(const ResultSaving &saving, const char *baseName, const char *ext, const char *metaSource,
                            const char *listFile, int verbose) {
    WrittenResult w;
    w.base = baseName ? baseName : "";
    w.ext = ext;
    w.withList = listFile != nullptr;
    if (listFile) w.listFile = listFile;
    w.verbose = verbose != 0;
    if (copiesMetadataOf(metaSource)) {
        w.metaSource = metaSource;
        w.developed = developedSource(metaSource, saving.rawColourSpace, false);
    }
    return w;
}

// The copies that run beside the run, when they keep the console in order.
BackgroundCopies *besideTheRun(const ResultSaving &saving) {
    return saving.copies && saving.copies->keepsOrder() ? saving.copies : nullptr;
}

}  // namespace

ResultCopyAhead::ResultCopyAhead(const ResultSaving &saving, int verbose, const char *baseName, const char *metaSource,
                                 const char *listFile, const SaveImageParams &params) {
    BackgroundCopies *copies = besideTheRun(saving);
    if (params.type != 2 || !copies || !baseName || !copiesMetadataOf(metaSource)) return;
    // The header the chain will write: its size after the turn and the
    // resize, and its IPTC block with the keyword.
    int info[SAVEINFOS_INTS];
    resultRecord(params, info);
    int width = info[save_info::width], height = info[save_info::height];
    const int flip = params.saveInfos[save_info::flip];
    if (flip == 5 || flip == 6) std::swap(width, height);
    if (params.resizeLong > 0 && params.resizeShort > 0)
        calcResizedImageDimensions(width, height, params.resizeLong, params.resizeShort, params.resizeKeepRatio, &width,
                                   &height);
    info[save_info::width] = width;
    info[save_info::height] = height;
    Bytes made;
    int iptcLen = params.iptcLen;
    unsigned char *iptc = params.iptcData;
    if (withKeyword(params, &made, &iptcLen, &iptc) != 0) return;
    // The header is made on a thread of its own: the compressor's blocks,
    // taken and given back on the run's thread just before the engine's
    // large buffers, would shift those buffers against the large pages
    // that back them, and the run's peak memory grows by megabytes.
    std::vector<unsigned char> header;
    int length = 0;
    auto make = [&] {
        length = BMjpgHeader(params.jpegQual, info, params.iccProfile, params.metadataBuf, params.gpsBuf, iptcLen,
                             iptc, params.xmpMethod, reinterpret_cast<const tmParam *>(params.tmParams), &header);
    };
    {
        row_bands::Waiting waiting;  // for the maker
        row_bands::ThreadGroup maker;
        if (!maker.start(make)) return;
    }
    if (length <= 0) return;
    copies_ = copies;
    pending_ = copies->copyBeforeEncoding(
            std::move(header), writtenResult(saving, baseName, extensionOf(params.type), metaSource, listFile, verbose),
            saving.outcomes);
}

ResultCopyAhead::~ResultCopyAhead() {
    drop();
}

std::shared_ptr<CopyBegunAhead> ResultCopyAhead::take() {
    return std::move(pending_);
}

void ResultCopyAhead::drop() {
    if (pending_ && copies_) copies_->encodedResult(pending_, "");
    pending_.reset();
}

void calcResizedImageDimensions(int width, int height, int longer, int shorter, int keepRatio, int *outWidth,
                                int *outHeight) {
    *outWidth = width;
    *outHeight = height;
    if (width <= 0 || height <= 0 || longer <= 0 || shorter <= 0) return;
    const bool landscape = width > height;
    const int L = landscape ? width : height;
    const int S = landscape ? height : width;
    if (L <= longer && S <= shorter) return;
    const int newL = L < longer ? L : longer;
    int newS;
    if (!keepRatio) {
        newS = S < shorter ? S : shorter;
    } else {
        const float ratio = static_cast<float>(L) / static_cast<float>(S);
        const float s = static_cast<float>(newL) / ratio;
        newS = s >= static_cast<float>(S) ? S : static_cast<int>(s);
        // A very long strip would otherwise lose its shorter side entirely.
        if (newS < 1) newS = 1;
    }
    *outWidth = landscape ? newL : newS;
    *outHeight = landscape ? newS : newL;
}

int convertBps(int width, int height, int spp, int bpsIn, int bpsOut, int rowIn, int rowOut, const void *src,
               void *dst) {
    const bool up = bpsIn == 8 && bpsOut == 16;
    const bool down = bpsIn == 16 && bpsOut == 8;
    if (!up && !down) return -1;
    const size_t n = static_cast<size_t>(width > 0 ? width : 0) * (spp > 0 ? spp : 0);
    for (int y = 0; y < height; ++y) {
        if (up) {
            const uint8_t *s = static_cast<const uint8_t *>(src) + static_cast<size_t>(y) * rowIn;
            uint16_t *d = static_cast<uint16_t *>(dst) + static_cast<size_t>(y) * rowOut;
            for (size_t i = 0; i < n; ++i) d[i] = static_cast<uint16_t>(s[i] << 8);
        } else {
            const uint16_t *s = static_cast<const uint16_t *>(src) + static_cast<size_t>(y) * rowIn;
            uint8_t *d = static_cast<uint8_t *>(dst) + static_cast<size_t>(y) * rowOut;
            for (size_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(s[i] >> 8);
        }
    }
    return height;
}

int addPathToOutputFile(const char *listFile, const char *line) {
    FILE *f = std::fopen(listFile, "a");
    if (!f) return 0;
    std::fprintf(f, "%s\n", line);
    return std::fclose(f);
}

int reportError(int code, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    const int r = vreport(code == -4, code, nullptr, format, ap);
    va_end(ap);
    return r;
}

int saveMeta(const char *source, const char *output, bool dropWhiteBalance, int developed) {
    char software[200];
    std::snprintf(software, sizeof(software), "%s (%d-bit)", getVizivivazeZEApplicationNameWithFullVersion(), 64);
    char folder[VZ_PATH_BUFFER];
    GetTempPath(VZ_PATH_BUFFER, folder);
    char cl1[VZ_PATH_BUFFER], cl2[VZ_PATH_BUFFER];
    if (!GetTempFileName(folder, "cl1", 0, cl1)) return METADATA_NO_TEMPORARY_FILE;
    if (!GetTempFileName(folder, "cl2", 0, cl2)) {
        const int err = errno;
        run_cleanup::removeFile(cl1);
        errno = err;
        return METADATA_NO_TEMPORARY_FILE;
    }
    const int r = copyMetadataInSession(nullptr, source, output, finishing_detail::metadataToolPath, cl1, cl2, software,
                                        0, dropWhiteBalance ? 1 : 0, developed);
    const int err = errno;
    run_cleanup::removeFile(cl1);
    run_cleanup::removeFile(cl2);
    errno = err;
    return r;
}

namespace {

// A result as the chain's steps leave it: its pixels (the caller's, or the
// buffer of the last step that made new ones), their size and depth, the
// header record the writers get and the IPTC block they write. The steps'
// buffers go with it.
struct ChainImage {
    unsigned char *pixels = nullptr;
    int width = 0, height = 0, spp = 0, bps = 0;
    int info[SAVEINFOS_INTS] = {};
    int iptcLen = 0;
    unsigned char *iptc = nullptr;
    Bytes rotated, blended, converted, resized, iptcNew, hsl;

    int sampleBytes() const { return bps == 16 ? 2 : 1; }
    uint64_t imageBytes() const { return static_cast<uint64_t>(width) * height * spp * sampleBytes(); }
    // The pixels of a step that made new ones, of the given size.
    void replace(unsigned char *made, int w, int h) {
        pixels = made;
        width = w;
        height = h;
        info[save_info::width] = w;
        info[save_info::height] = h;
    }
};

// 1. Set up: the size and depth of the result, its header record, and the
// name a failure report gives it. -1 for a result that is no image.
int setUp(const SaveImageParams &params, const char *baseName, void *pixels, ChainImage *img) {
    img->width = params.saveInfos[save_info::width];
    img->height = params.saveInfos[save_info::height];
    img->spp = params.saveInfos[save_info::samples];
    img->bps = params.output16Bits ? 16 : params.saveInfos[save_info::bits];
    resultRecord(params, img->info);
    img->iptcLen = params.iptcLen;
    img->iptc = params.iptcData;
    if (debug)
        std::printf("InSaveImage: type=%d wImage=%d, hImage=%d, bps=%d, spp=%d, flip=%d\n", params.type, img->width,
                    img->height, img->bps, img->spp, params.saveInfos[save_info::flip]);
    // Named by a failure report, whichever step fails.
    lastTarget = expectedResultName(baseName ? baseName : "", extensionOf(params.type), false);
    lastFailureCause.clear();
    if (img->width <= 0 || img->height <= 0 || img->spp <= 0 || (img->bps != 8 && img->bps != 16) || !pixels)
        return -1;
    img->pixels = static_cast<unsigned char *>(pixels);
    return 0;
}

// 2. Orientation: turned by the result's flip code. A turn that fails
// leaves the result unturned.
int turnUpright(const SaveImageParams &params, ChainImage *img) {
    const int flip = params.saveInfos[save_info::flip];
    if (flip != 5 && flip != 6) return 0;
    const int width = img->width, height = img->height, spp = img->spp, bps = img->bps;
    img->rotated = allocBytes(static_cast<uint64_t>(width) * height * 2 * spp);
    if (!img->rotated) {
        if (debug) std::printf("Not enough memory to rotate image!!!!!!!!!!!!\n");
        return -4;
    }
    if (debug) std::printf("Rotating: wImage=%d, hImage=%d, bps=%d, spp=%d\n", width, height, bps, spp);
    const int r = rot_ldr(flip == 5 ? 270 : 90, bps, width, height, width * spp, spp, height * spp, img->pixels,
                          img->rotated.get());
    if (r <= 0) {
        std::fprintf(stderr, "Got Error from rotation: %d\n", r);
        img->rotated.reset();
    } else {
        img->replace(img->rotated.get(), height, width);
    }
    if (debug)
        std::printf("Rotated: wImage=%d, hImage=%d, bps=%d, spp=%d\n\n", img->width, img->height, bps, spp);
    return 0;
}

// 3. IPTC keyword. -100 for one that one dataset cannot carry: refusing
// beats a corrupt block.
int addKeyword(const SaveImageParams &params, ChainImage *img) {
    if (withKeyword(params, &img->iptcNew, &img->iptcLen, &img->iptc) == 0) return 0;
    std::fprintf(stderr, "The IPTC keyword is longer than %d bytes.\n", IPTC_DATASET_MAX);
    return -100;
}

// 4. Blend with a source exposure and the flash image. Stores the flash
// settings in the caller's settings record.

// The flash settings of the blend go into the method's record; the blended
// image gets its buffer. -4 when it cannot be had.
int prepareFlashBlend(const SaveImageParams &params, ChainImage *img) {
    params.tmParams[method_setting::flashStrength] = static_cast<float>(params.flashStrength);
    params.tmParams[method_setting::flashBoost] = static_cast<float>(params.flashBoost) * 0.01f;
    img->blended = allocBytes(img->imageBytes());
    return img->blended ? 0 : -4;
}

// The flash blend of `rows` rows of the result from firstRow with the same
// rows of the flash image (flash: its first row), into those rows of the
// blended image. 1 when they were blended, 0 when not (the result keeps
// its pixels), -4 when memory runs out.
int blendFlashRows(const SaveImageParams &params, ChainImage *img, const unsigned char *flash, int firstRow,
                   int rows) {
    const int width = img->width, spp = img->spp, bps = img->bps;
    const size_t resultRow = static_cast<size_t>(width) * spp * img->sampleBytes();
    const dimParam dim = packedDimParam(width, rows, spp, params.bpsSrc, bps);
    const unsigned char *atSrcDepth = img->pixels + resultRow * firstRow;
    if (bps != params.bpsSrc) {
        img->converted = allocBytes(static_cast<uint64_t>(width) * rows * spp * (params.bpsSrc == 16 ? 2 : 1));
        if (!img->converted) return -4;
        if (convertBps(width, rows, spp, bps, params.bpsSrc, width * spp, width * spp, atSrcDepth,
                       img->converted.get()) < 0) {
            // Only 8 and 16 bits exist here; anything else skips the flash
            // blend rather than ending the program.
            std::printf("Flash blend skipped: cannot convert %d-bit samples to %d bits\n", bps, params.bpsSrc);
            return 0;
        }
        atSrcDepth = img->converted.get();
    }
    if (debug) std::printf("Blending flash with final image bps=%d\n", bps);
    const int r = blendPhotosLumaChroma(params.nbThreads, reinterpret_cast<const tmParam *>(params.tmParams),
                                        atSrcDepth, flash, nullptr, img->blended.get() + resultRow * firstRow, dim);
    return r > 0 ? 1 : 0;
}

// The sources in memory, whole images back to back (srcImgs).
int blendWithWholeSources(const SaveImageParams &params, ChainImage *img) {
    const int width = img->width, height = img->height, spp = img->spp, bps = img->bps;
    // The flash image is turned with the sources, but only the bracket's
    // exposures (srcCount of them, as many as srcEVs holds) are blended
    // with: the flash image is never the source exposure.
    const int count = params.srcCount + (params.flashStrength > 0 ? 1 : 0);
    const int srcBytes = params.bpsSrc == 16 ? 2 : 1;
    const uint64_t srcImage = static_cast<uint64_t>(width) * height * spp * srcBytes;
    const dimParam dim = packedDimParam(width, height, spp, params.bpsSrc, bps);
    unsigned char *sources = params.srcImgs;
    Bytes turned;
    if ((params.srcFlip == 5 || params.srcFlip == 6) && count > 0) {
        turned = allocBytes(srcImage * count);
        if (!turned) return -4;
        // The sources still have the unturned size: height x width.
        for (int j = 0; j < count; ++j)
            rot_ldr(params.srcFlip == 5 ? 270 : 90, params.bpsSrc, height, width, height * spp, spp, width * spp,
                    params.srcImgs + srcImage * j, turned.get() + srcImage * j);
        sources = turned.get();
    }
    if (params.srcCount > 0)
        bm_blend(params.nbThreads, params.srcCount, params.tmParams, params.srcEVs, nullptr, sources, dim, img->pixels);
    if (params.flashStrength <= 0) return 0;
    int r = prepareFlashBlend(params, img);
    if (r < 0) return r;
    r = blendFlashRows(params, img, sources + srcImage * params.srcCount, 0, height);
    if (r < 0) return r;
    if (r > 0) img->pixels = img->blended.get();
    return 0;
}

// A failure of the blend found by the chain itself.
int blendFailure(int status, const char *cause) {
    lastFailureCause = cause;
    clearSystemError();
    return status;
}

// The sources read band by band (srcBands): each band of the result is
// blended with the same rows of the sources, as the whole image would be,
// since both blends work pixel by pixel. Nothing is read when nothing
// blends. A band that cannot be read ends the save: a result blended with
// only some of its rows must not pass for the whole.
int blendWithSourceBands(const SaveImageParams &params, ChainImage *img) {
    const bool withSource =
            params.srcCount > 0 && params.tmParams && params.tmParams[method_setting::blendOpacity] > 0.0f;
    const bool withFlash = params.flashStrength > 0;
    if (!withSource && !withFlash) return 0;
    if (params.srcFlip == 5 || params.srcFlip == 6) {
        std::printf("Cannot blend with sources read strip by strip that need turning\n");
        return blendFailure(-1, "its sources would need turning strip by strip");
    }
    const int width = img->width, height = img->height, spp = img->spp, bps = img->bps;
    const size_t resultRow = static_cast<size_t>(width) * spp * img->sampleBytes();
    int flashBlended = 0;
    if (withFlash) {
        const int r = prepareFlashBlend(params, img);
        if (r < 0) return r;
        flashBlended = 1;
    }
    int64_t covered = 0;
    const int bands = params.srcBands->count();
    for (int k = 0; k < bands; ++k) {
        int first = 0, rows = 0;
        const unsigned char *images = nullptr;
        const int r = params.srcBands->load(k, &first, &rows, &images);
        if (r < 0) return blendFailure(r, "its sources could not be read again");
        if (!images || first < 0 || rows < 1 || first > height - rows)
            return blendFailure(-1, "its sources do not have its size");
        covered += rows;
        const dimParam dim = packedDimParam(width, rows, spp, params.bpsSrc, bps);
        if (withSource)
            bm_blend(params.nbThreads, params.srcCount, params.tmParams, params.srcEVs, nullptr, images, dim,
                     img->pixels + resultRow * first);
        if (flashBlended > 0) {
            const uint64_t bandImage = static_cast<uint64_t>(width) * rows * spp * (params.bpsSrc == 16 ? 2 : 1);
            flashBlended = blendFlashRows(params, img, images + bandImage * params.srcCount, first, rows);
            if (flashBlended < 0) return flashBlended;
        }
    }
    if (covered != height) return blendFailure(-1, "its sources do not have its size");
    if (flashBlended > 0) img->pixels = img->blended.get();
    return 0;
}

int blendWithSources(const SaveImageParams &params, ChainImage *img) {
    if (params.srcImgs) return blendWithWholeSources(params, img);
    if (params.srcBands) return blendWithSourceBands(params, img);
    return 0;
}

// 5. Watermark. Its failure ends the chain with its result.
int applyWatermark(const SaveImageParams &params, ChainImage *img) {
    if (!params.watermarkFile) return 0;
    clearSystemError();
    WatermarkFault fault = WatermarkFault::none;
    const int r = applyWatermarkFile(img->width, img->height, img->width * img->spp, img->spp, img->bps,
                                     params.watermarkX, params.watermarkY, params.watermarkOpacity,
                                     params.watermarkFile, img->pixels, &fault);
    const int err = errno;
    std::printf("----Applying watermark %s: ret=%d\n", params.watermarkFile, r);
    if (r >= 0) return r;
    if (fault == WatermarkFault::noMask || fault == WatermarkFault::shortHeader) {
        // A file of another kind, an image most often: its code may be that
        // of a mask that cannot be allocated, but the fault is the file.
        std::printf("Error applying custom watermark file %s: it is not a watermark file (%s)\n",
                    params.watermarkFile,
                    fault == WatermarkFault::noMask ? "its header gives no mask size above 0"
                                                    : "shorter than the 20-byte header");
        lastFailureCause = "it is not a watermark file";
        clearSystemError();
    } else {
        errno = err;
        reportError(err, "Error applying custom watermark file %s", params.watermarkFile);
    }
    return r;
}

// 6. Resize into the -rs box. A resize that fails leaves the size.
int resizeIntoBox(const SaveImageParams &params, ChainImage *img) {
    if (params.resizeLong <= 0 || params.resizeShort <= 0) return 0;
    int nw, nh;
    calcResizedImageDimensions(img->width, img->height, params.resizeLong, params.resizeShort, params.resizeKeepRatio,
                               &nw, &nh);
    if (nw == img->width && nh == img->height) return 0;
    img->resized = allocBytes(static_cast<uint64_t>(nw) * nh * img->spp * img->sampleBytes());
    if (!img->resized) return -4;
    // The resize answers with the new height less one: 0 is a success for a
    // box one row high (its arguments are sound here).
    const int r = bm_downsample(img->width, img->height, img->width * img->spp, nw, nh, nw * img->spp, img->spp,
                                img->bps, img->pixels, img->resized.get());
    if (r > 0 || (r == 0 && nh == 1)) img->replace(img->resized.get(), nw, nh);
    return 0;
}

// 7. Sharpening and contrast.
int sharpenAndContrast(const SaveImageParams &params, ChainImage *img) {
    const bool sharpen = params.sharpenParams && params.sharpenParams[0] >= 1.0f;
    bool contrast = false;
    if (params.contrastParams)
        for (int k = 0; k < 4; ++k) contrast = contrast || params.contrastParams[k] >= 0.01f;
    if (!sharpen && !contrast) return 0;
    const int width = img->width, height = img->height, spp = img->spp, bps = img->bps;
    // get_hsl writes three bytes per pixel whatever the sample count.
    img->hsl = allocBytes(static_cast<uint64_t>(width) * height * (spp > 3 ? spp : 3));
    if (!img->hsl) return -4;
    if (sharpen) get_hsl(params.nbThreads, width, height, spp, 1, width * spp, bps, img->pixels, img->hsl.get());
    std::unique_ptr<uint16_t[]> table(new (std::nothrow) uint16_t[65536]);
    std::unique_ptr<int32_t[]> lut(new (std::nothrow) int32_t[65536]);
    if (!table || !lut) return -4;
    if (contrast) {
        get_contrast_lut(params.contrastParams, lut.get());
        for (int i = 0; i < 65536; ++i)
            table[i] = static_cast<uint16_t>(lut[i] < 0 ? 0 : lut[i] > 65535 ? 65535 : lut[i]);
    } else {
        for (int i = 0; i < 65536; ++i) table[i] = static_cast<uint16_t>(i);
    }
    float hue[360] = {};
    float noSharpen[3] = {0, 0, 0};
    post_adj(params.nbThreads, width, height, spp, 1, width * spp, bps, table.get(), hue,
             params.sharpenParams ? params.sharpenParams : noSharpen, img->hsl.get(), img->pixels);
    return 0;
}

// 8. The file the result is written into: a temporary in its folder, which
// takes the first free one of its names only once complete, metadata
// included. DNG output is refused.
int resultTemp(int type, const char *baseName, std::string *temp) {
    if (type != 1 && type != 2) {
        std::printf("VizivivazeZE doesn't support saving as DNG on a Linux OS.\n");
        lastFailureCause = "DNG output is not supported on Linux";
        clearSystemError();
        return -1;
    }
    clearSystemError();
    *temp = makeResultTemp(baseName, extensionOf(type));
    return temp->empty() ? -1 : 0;
}

// A JPEG's metadata copy needs only the markers in front of its pixels, so
// it starts before the encoding and runs beside it, unless it was begun
// ahead for this very header. Null when none begins.
std::shared_ptr<CopyBegunAhead> copyBeforeEncoding(BackgroundCopies *copies, ResultCopyAhead *ahead,
                                                   const SaveImageParams &params, const ChainImage &img,
                                                   const WrittenResult &written, SaveOutcomes *outcomes) {
    if (params.type != 2 || written.metaSource.empty() || !copies) return nullptr;
    std::vector<unsigned char> header;
    if (BMjpgHeader(params.jpegQual, img.info, params.iccProfile, params.metadataBuf, params.gpsBuf, img.iptcLen,
                    img.iptc, params.xmpMethod, reinterpret_cast<const tmParam *>(params.tmParams), &header) <= 0)
        return nullptr;
    std::shared_ptr<CopyBegunAhead> begun = ahead ? ahead->take() : nullptr;
    if (begun && BackgroundCopies::begunFor(begun, written.metaSource.c_str(), header, written.base.c_str(),
                                            written.withList ? written.listFile.c_str() : nullptr, written.verbose))
        return begun;
    if (begun) copies->encodedResult(begun, "");
    return copies->copyBeforeEncoding(std::move(header), written, outcomes);
}

// A copy begun before the encoding waits for the encoded result, whatever
// happens to it: handed over when this ends (nothing, unless the write
// gave it the temporary).
struct EncodingHandOver {
    BackgroundCopies *copies;
    std::shared_ptr<CopyBegunAhead> pending;
    std::string temp;
    ~EncodingHandOver() {
        if (pending) copies->encodedResult(pending, temp);
    }
};

// 9. Write into temp: the writer's positive result (1 for a TIFF writer's
// 0), or its negative one with nothing of the file left, and the writer's
// error number kept.
int writeResult(const SaveImageParams &params, const ChainImage &img, const std::string &temp) {
    if (debug) {
        for (int k = 0; k <= 12; ++k) std::printf("saveInfos[%d]: %d\n", k, img.info[k]);
        std::printf("saveResultImage as type: %d  jpegQual: %d  iptcLen: %d - %dx%d  spp: %d  bps: %d  \n", params.type,
                    params.jpegQual, img.iptcLen, img.width, img.height, img.spp, img.bps);
    }
    const tmParam *settings = reinterpret_cast<const tmParam *>(params.tmParams);
    int info[SAVEINFOS_INTS];
    std::memcpy(info, img.info, sizeof info);
    int result;
    // The steps before (and the search for a free name) may leave an error
    // number of their own; a failed write is reported with the writer's.
    clearSystemError();
    {
        run_cleanup::Writing writing;
        if (params.type == 1) {
            result = buf2tif(img.pixels, info, img.spp * img.width * info[save_info::bits] / 8, params.iccProfile,
                             params.metadataBuf, params.gpsBuf, img.iptcLen, img.iptc, params.xmpMethod, settings, 0,
                             nullptr, temp.c_str());
            if (result == 0) result = 1;
        } else {
            result = BMwritejpg(temp.c_str(), params.jpegQual, info, img.width * img.spp, params.iccProfile,
                                params.metadataBuf, params.gpsBuf, img.iptcLen, img.iptc, params.xmpMethod, settings,
                                img.pixels);
            // A writer that produced nothing is a failure, whatever its code.
            if (result == 0) result = -1;
        }
    }
    if (result < 0) {
        const int err = errno;
        run_cleanup::removeFile(temp);
        errno = err;
    }
    return result;
}

// 10. The end of a save written whole: its metadata copy, its name, its
// line in the list and its announcement, or its failure. Beside the run
// when the copies run there (a copy begun before the encoding takes the
// result at its hand-over), else here: with nobody else to tell, a failed
// end comes back as the result (its line printed already).
int endSave(const ResultSaving &saving, BackgroundCopies *copies, EncodingHandOver *early,
            const WrittenResult &written, int result) {
    if (early->pending) {
        early->temp = written.temp;
        return result;
    }
    if (copies) {
        // What is printed from here on waits for the copy on the console.
        copies->copyAndPlace(written, saving.outcomes);
        return result;
    }
    SaveOutcomes own;
    SaveOutcomes *told = saving.outcomes ? saving.outcomes : &own;
    const int m = written.metaSource.empty()
                          ? 0
                          : saveMeta(written.metaSource.c_str(), written.temp.c_str(), false, written.developed);
    const std::string message = settleCopiedResult(written, m, errno, finishing_detail::metadataToolPath, nullptr, told);
    std::fputs(message.c_str(), stdout);
    if (!written.verbose) std::fflush(stdout);
    return own.firstFailure() < 0 ? own.firstFailure() : result;
}

}  // namespace

int finishAndSaveResultImage(int verbose, const char *baseName, const char *metaSource, const char *listFile,
                             SaveImageParams params, void *pixels) {
    return finishAndSaveResultImage(ResultSaving{}, nullptr, verbose, baseName, metaSource, listFile, params, pixels);
}

int finishAndSaveResultImage(const ResultSaving &saving, ResultCopyAhead *ahead, int verbose, const char *baseName,
                             const char *metaSource, const char *listFile, SaveImageParams params, void *pixels) {
    ChainImage img;
    int status;
    if ((status = setUp(params, baseName, pixels, &img)) < 0) return status;
    if ((status = turnUpright(params, &img)) < 0) return status;
    if ((status = addKeyword(params, &img)) < 0) return status;
    if ((status = blendWithSources(params, &img)) < 0) return status;
    if ((status = applyWatermark(params, &img)) < 0) return status;
    if ((status = resizeIntoBox(params, &img)) < 0) return status;
    if ((status = sharpenAndContrast(params, &img)) < 0) return status;
    std::string temp;
    if ((status = resultTemp(params.type, baseName, &temp)) < 0) return status;
    WrittenResult written = writtenResult(saving, baseName, extensionOf(params.type), metaSource, listFile, verbose);
    BackgroundCopies *copies = besideTheRun(saving);
    EncodingHandOver early{copies, copyBeforeEncoding(copies, ahead, params, img, written, saving.outcomes), {}};
    const int result = writeResult(params, img, temp);
    if (result < 0) return result;
    written.temp = temp;
    return endSave(saving, copies, &early, written, result);
}
