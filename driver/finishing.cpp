#include "driver/finishing.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

void SaveOutcomes::placed() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++placed_;
    lastPlaced_ = true;
}

void SaveOutcomes::failed(int status) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (status < 0 && firstFailure_ == 0) firstFailure_ = status;
    lastPlaced_ = false;
}

int SaveOutcomes::placedCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return placed_;
}

int SaveOutcomes::firstFailure() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return firstFailure_ == 0 && list_.failed() ? -1 : firstFailure_;
}

bool SaveOutcomes::lastPlaced() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastPlaced_;
}

MetadataCopy metadataCopyEnd(int copyStatus, const char *toolPath, const char *source, MetadataToolSession *session) {
    if (copyStatus == 0) return MetadataCopy::done;
    const int saved = errno;
    MetadataCopy end = MetadataCopy::failed;
    if (!toolPath || access(toolPath, X_OK) != 0) {
        end = MetadataCopy::notMade;
    } else if (copyStatus == METADATA_NO_TEMPORARY_FILE || copyStatus == METADATA_RESULT_UNFINISHED) {
        // Not the source's fault: the copy had begun, or its own files
        // could not be made.
    } else if (copyStatus < 0 && WIFEXITED(-copyStatus) && metadataToolReadsSource(session, source, toolPath) == 0) {
        // The tool ended the copy with an error and cannot read the source:
        // it refused the source before touching the result. A tool killed
        // while it wrote, or one that reads the source, failed on the result.
        end = MetadataCopy::notMade;
    }
    errno = saved;
    return end;
}

std::string failedCopyCause(int copyStatus, int err, const std::string &temp, const std::string &source) {
    const int saved = errno;
    std::string cause;
    if (copyStatus == METADATA_NO_TEMPORARY_FILE) {
        char folder[VZ_PATH_BUFFER];
        GetTempPath(VZ_PATH_BUFFER, folder);
        cause = std::string("could not make a temporary file in ") + folder + ": " + std::strerror(err);
    } else {
        // A folder that went away or turned read-only fails the tool's
        // write as well: that is what failed, not the copy.
        struct stat sb;
        const size_t slash = temp.rfind('/');
        const std::string folder = slash == std::string::npos ? std::string(".") : temp.substr(0, slash + 1);
        if (::lstat(temp.c_str(), &sb) != 0 || ::access(folder.c_str(), W_OK) != 0)
            cause = std::strerror(errno);
        else
            cause = "could not copy the metadata of " + source + " into it";
    }
    errno = saved;
    return cause;
}

std::string settleResult(const WrittenResult &result, MetadataCopy copy, SaveOutcomes *outcomes,
                         const std::string &copyFailure) {
    const char *ext = result.ext.c_str();
    if (copy == MetadataCopy::failed) {
        // A result takes its name only with its metadata in it.
        run_cleanup::removeFile(result.temp);
        if (outcomes) outcomes->failed(-1);
        if (!result.verbose) return std::string();
        const std::string cause =
                copyFailure.empty() ? "could not copy the metadata of " + result.metaSource + " into it" : copyFailure;
        return "Error saving image " + expectedResultName(result.base, ext, false) + ": " + cause + "\n";
    }
    const std::string path = placeResult(result.temp, result.base, ext, false);
    if (path.empty()) {
        // The result was complete but cannot be put in place: a name too
        // long for the folder, or a folder that changed under the run.
        const int err = errno;
        if (outcomes) outcomes->failed(-1);
        if (!result.verbose) return std::string();
        return "Error saving image " + expectedResultName(result.base, ext, false) + ": " + std::strerror(err) + "\n";
    }
    // A list that cannot name it is said in both modes; the result stays.
    std::string listed;
    if (result.withList)
        listed = outcomes ? outcomes->list().add(result.listFile, path) : ResultList().add(result.listFile, path);
    if (outcomes) outcomes->placed();
    if (!result.verbose) return "5000\n" + listed;
    std::string message = "Saved output file " + path + "\n";
    if (copy == MetadataCopy::notMade)
        message += "Warning: could not copy the metadata of " + result.metaSource + " into " + path + "\n";
    return message + listed;
}

std::string settleCopiedResult(const WrittenResult &result, int copyStatus, int err, const char *toolPath,
                               MetadataToolSession *session, SaveOutcomes *outcomes) {
    const MetadataCopy end = metadataCopyEnd(copyStatus, toolPath, result.metaSource.c_str(), session);
    const std::string cause = end == MetadataCopy::failed && result.verbose
                                      ? failedCopyCause(copyStatus, err, result.temp, result.metaSource)
                                      : std::string();
    return settleResult(result, end, outcomes, cause);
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

int developedSource(const char *source, int rawColourSpace, bool linear) {
    if (!source || sourceFileKind(source) < 10) return NOT_DEVELOPED;
    // A linear sRGB file is tagged as sRGB, as its profile is.
    if (rawColourSpace == 1) return linear ? DEVELOPED_OTHER_SPACE : DEVELOPED_ADOBE_RGB;
    return rawColourSpace == 2 ? DEVELOPED_OTHER_SPACE : DEVELOPED_SRGB;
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

int finishAndSaveResultImage(int verbose, const char *baseName, const char *metaSource, const char *listFile,
                             SaveImageParams params, void *pixels) {
    return finishAndSaveResultImage(ResultSaving{}, nullptr, verbose, baseName, metaSource, listFile, params, pixels);
}

int finishAndSaveResultImage(const ResultSaving &saving, ResultCopyAhead *ahead, int verbose, const char *baseName,
                             const char *metaSource, const char *listFile, SaveImageParams params, void *pixels) {
    int width = params.saveInfos[save_info::width];
    int height = params.saveInfos[save_info::height];
    const int spp = params.saveInfos[save_info::samples];
    const int bps = params.output16Bits ? 16 : params.saveInfos[save_info::bits];
    const int bytes = bps == 16 ? 2 : 1;
    int info[SAVEINFOS_INTS];
    resultRecord(params, info);

    if (debug)
        std::printf("InSaveImage: type=%d wImage=%d, hImage=%d, bps=%d, spp=%d, flip=%d\n", params.type, width, height,
                    bps, spp, params.saveInfos[save_info::flip]);

    // Named by a failure report, whichever step fails.
    lastTarget = expectedResultName(baseName ? baseName : "", extensionOf(params.type), false);
    lastFailureCause.clear();
    if (width <= 0 || height <= 0 || spp <= 0 || (bps != 8 && bps != 16) || !pixels) return -1;
    const uint64_t imageBytes = static_cast<uint64_t>(width) * height * spp * bytes;
    unsigned char *cur = static_cast<unsigned char *>(pixels);
    Bytes rotated, blended, converted, resized, iptcNew, hsl;

    // 2. Orientation.
    const int flip = params.saveInfos[save_info::flip];
    if (flip == 5 || flip == 6) {
        rotated = allocBytes(static_cast<uint64_t>(width) * height * 2 * spp);
        if (!rotated) {
            if (debug) std::printf("Not enough memory to rotate image!!!!!!!!!!!!\n");
            return -4;
        }
        if (debug) std::printf("Rotating: wImage=%d, hImage=%d, bps=%d, spp=%d\n", width, height, bps, spp);
        const int r =
                rot_ldr(flip == 5 ? 270 : 90, bps, width, height, width * spp, spp, height * spp, cur, rotated.get());
        if (r <= 0) {
            std::fprintf(stderr, "Got Error from rotation: %d\n", r);
            rotated.reset();
        } else {
            cur = rotated.get();
            std::swap(width, height);
            info[save_info::width] = width;
            info[save_info::height] = height;
        }
        if (debug) std::printf("Rotated: wImage=%d, hImage=%d, bps=%d, spp=%d\n\n", width, height, bps, spp);
    }

    // 3. IPTC keyword.
    int iptcLen = params.iptcLen;
    unsigned char *iptc = params.iptcData;
    if (withKeyword(params, &iptcNew, &iptcLen, &iptc) != 0) {
        // One IPTC dataset cannot carry it; refusing beats a corrupt block.
        std::fprintf(stderr, "The IPTC keyword is longer than %d bytes.\n", IPTC_DATASET_MAX);
        return -100;
    }

    // 4. Blend with a source exposure and the flash image.
    if (params.srcImgs) {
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
        if (count > 0) bm_blend(params.nbThreads, count, params.tmParams, params.srcEVs, nullptr, sources, dim, cur);

        if (params.flashStrength > 0) {
            params.tmParams[method_setting::flashStrength] = static_cast<float>(params.flashStrength);
            params.tmParams[method_setting::flashBoost] = static_cast<float>(params.flashBoost) * 0.01f;
            blended = allocBytes(imageBytes);
            if (!blended) return -4;
            const unsigned char *atSrcDepth = cur;
            bool usable = true;
            if (bps != params.bpsSrc) {
                converted = allocBytes(srcImage);
                if (!converted) return -4;
                if (convertBps(width, height, spp, bps, params.bpsSrc, width * spp, width * spp, cur, converted.get()) <
                    0) {
                    // Only 8 and 16 bits exist here; anything else skips the
                    // flash blend rather than ending the program.
                    std::printf("Flash blend skipped: cannot convert %d-bit samples to %d bits\n", bps, params.bpsSrc);
                    usable = false;
                }
                atSrcDepth = converted.get();
            }
            if (usable) {
                if (debug) std::printf("Blending flash with final image bps=%d\n", bps);
                const unsigned char *flashImg = sources + srcImage * params.srcCount;
                const int r =
                        blendPhotosLumaChroma(params.nbThreads, reinterpret_cast<const tmParam *>(params.tmParams),
                                              atSrcDepth, flashImg, nullptr, blended.get(), dim);
                if (r > 0) cur = blended.get();
            }
        }
    }

    // 5. Watermark.
    if (params.watermarkFile) {
        clearSystemError();
        WatermarkFault fault = WatermarkFault::none;
        const int r = applyWatermarkFile(width, height, width * spp, spp, bps, params.watermarkX, params.watermarkY,
                                         params.watermarkOpacity, params.watermarkFile, cur, &fault);
        const int err = errno;
        std::printf("----Applying watermark %s: ret=%d\n", params.watermarkFile, r);
        if (r < 0) {
            if (fault == WatermarkFault::noMask || fault == WatermarkFault::shortHeader) {
                // A file of another kind, an image most often: its code may
                // be that of a mask that cannot be allocated, but the fault
                // is the file.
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
    }

    // 6. Resize.
    if (params.resizeLong > 0 && params.resizeShort > 0) {
        int nw, nh;
        calcResizedImageDimensions(width, height, params.resizeLong, params.resizeShort, params.resizeKeepRatio, &nw,
                                   &nh);
        if (nw != width || nh != height) {
            resized = allocBytes(static_cast<uint64_t>(nw) * nh * spp * bytes);
            if (!resized) return -4;
            // The resize answers with the new height less one: 0 is a
            // success for a box one row high (its arguments are sound here).
            const int r = bm_downsample(width, height, width * spp, nw, nh, nw * spp, spp, bps, cur, resized.get());
            if (r > 0 || (r == 0 && nh == 1)) {
                cur = resized.get();
                width = nw;
                height = nh;
                info[save_info::width] = width;
                info[save_info::height] = height;
            }
        }
    }

    // 7. Sharpening and contrast.
    const bool sharpen = params.sharpenParams && params.sharpenParams[0] >= 1.0f;
    bool contrast = false;
    if (params.contrastParams)
        for (int k = 0; k < 4; ++k) contrast = contrast || params.contrastParams[k] >= 0.01f;
    if (sharpen || contrast) {
        // get_hsl writes three bytes per pixel whatever the sample count.
        hsl = allocBytes(static_cast<uint64_t>(width) * height * (spp > 3 ? spp : 3));
        if (!hsl) return -4;
        if (sharpen) get_hsl(params.nbThreads, width, height, spp, 1, width * spp, bps, cur, hsl.get());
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
                 params.sharpenParams ? params.sharpenParams : noSharpen, hsl.get(), cur);
    }

    // 8. File name. The result is written under a temporary name in its
    // folder and takes the first free one of its names only when it is
    // complete, metadata included.
    const char *ext = extensionOf(params.type);
    if (params.type != 1 && params.type != 2) {
        std::printf("VizivivazeZE doesn't support saving as DNG on a Linux OS.\n");
        lastFailureCause = "DNG output is not supported on Linux";
        clearSystemError();
        return -1;
    }
    clearSystemError();
    const std::string path = makeResultTemp(baseName, ext);
    if (path.empty()) return -1;

    // 9. Write.
    if (debug) {
        for (int k = 0; k <= 12; ++k) std::printf("saveInfos[%d]: %d\n", k, info[k]);
        std::printf("saveResultImage as type: %d  jpegQual: %d  iptcLen: %d - %dx%d  spp: %d  bps: %d  \n", params.type,
                    params.jpegQual, iptcLen, width, height, spp, bps);
    }
    const tmParam *settings = reinterpret_cast<const tmParam *>(params.tmParams);
    WrittenResult written = writtenResult(saving, baseName, ext, metaSource, listFile, verbose);
    BackgroundCopies *copies = besideTheRun(saving);
    // A JPEG's metadata copy needs only the markers in front of its pixels,
    // so it starts now and runs beside the encoding, unless it was begun
    // ahead for this very header.
    std::shared_ptr<CopyBegunAhead> early;
    if (params.type == 2 && !written.metaSource.empty() && copies) {
        std::vector<unsigned char> header;
        if (BMjpgHeader(params.jpegQual, info, params.iccProfile, params.metadataBuf, params.gpsBuf, iptcLen, iptc,
                        params.xmpMethod, settings, &header) > 0) {
            std::shared_ptr<CopyBegunAhead> begun = ahead ? ahead->take() : nullptr;
            if (begun && BackgroundCopies::begunFor(begun, metaSource, header, baseName, listFile, verbose != 0)) {
                early = std::move(begun);
            } else {
                if (begun) copies->encodedResult(begun, "");
                early = copies->copyBeforeEncoding(std::move(header), written, saving.outcomes);
            }
        }
    }
    // The copy waits for the encoded result, whatever happens to it.
    struct HandOver {
        BackgroundCopies *copies;
        std::shared_ptr<CopyBegunAhead> pending;
        std::string temp;
        ~HandOver() {
            if (pending) copies->encodedResult(pending, temp);
        }
    } handOver{copies, early, std::string()};
    int result;
    // The steps above (and the search for a free name) may leave an error
    // number of their own; a failed write is reported with the writer's.
    clearSystemError();
    {
        run_cleanup::Writing writing;
        if (params.type == 1) {
            result = buf2tif(cur, info, spp * width * info[save_info::bits] / 8, params.iccProfile, params.metadataBuf,
                             params.gpsBuf, iptcLen, iptc, params.xmpMethod, settings, 0, nullptr, path.c_str());
            if (result == 0) result = 1;
        } else {
            result = BMwritejpg(path.c_str(), params.jpegQual, info, width * spp, params.iccProfile, params.metadataBuf,
                                params.gpsBuf, iptcLen, iptc, params.xmpMethod, settings, cur);
            // A writer that produced nothing is a failure, whatever its code.
            if (result == 0) result = -1;
        }
    }
    if (result < 0) {
        // Nothing of a failed write stays, keeping the writer's error number.
        const int err = errno;
        run_cleanup::removeFile(path);
        errno = err;
        return result;
    }

    // 10. Metadata copy, then the result goes in place, into the list and
    // is announced; or, when either fails, it goes and the save fails.
    written.temp = path;
    if (early) {
        handOver.temp = path;
    } else if (copies) {
        // The pixels are written: the copy and the rename run beside the
        // next method, and what is printed from here on waits for them on
        // the console.
        copies->copyAndPlace(written, saving.outcomes);
    } else {
        // Ended here. With nobody else to tell, its result tells a
        // failed end (already printed).
        SaveOutcomes own;
        SaveOutcomes *told = saving.outcomes ? saving.outcomes : &own;
        const int m = written.metaSource.empty() ? 0 : saveMeta(metaSource, path.c_str(), false, written.developed);
        const std::string message =
                settleCopiedResult(written, m, errno, finishing_detail::metadataToolPath, nullptr, told);
        std::fputs(message.c_str(), stdout);
        if (!verbose) std::fflush(stdout);
        if (own.firstFailure() < 0) return own.firstFailure();
    }
    return result;
}
