// Loading a run's sources: the strip plan, the exposure order, the one-image
// HDR input, and the readers and raw developer that put the pixels of every
// source into the bracket buffer, on the worker count.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <strings.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "adjust/adjust.h"
#include "base/base.h"
#include "base/threading.h"
#include "driver/file_names.h"
#include "driver/fixed_answers.h"
#include "driver/run.h"
#include "driver/run_state.h"
#include "hdrmerge/hdrmerge.h"
#include "imageio/imageio.h"
#include "raw/raw.h"
#include "tonemap/tonemap.h"

namespace {

// A DNG source whose image holds no raw data (already developed pixels).
bool isDngPath(const std::string &p) {
    return p.size() > 4 ? strcasecmp(p.c_str() + p.size() - 4, ".dng") == 0 : strcasecmp(p.c_str(), ".dng") == 0;
}

bool dngWithoutRawData(const RunState &st, int i) {
    const std::string &p = st.paths[i];
    const bool dng = p.size() > 4 && strcasecmp(p.c_str() + p.size() - 4, ".dng") == 0;
    return dng && st.infoCopies[static_cast<size_t>(i) * IMAGEINFOS_INTS + image_info::rawData] == 0;
}

// The white balance of source i: the under-, normal- or overexposed
// setting by its place in the exposure order when that one is given. The
// flash image has no place in it and takes the normal setting.
int whiteBalanceFor(const RunState &st, int i) {
    const RunOptions &o = st.opts;
    const int n = st.bracketCount > 0 ? st.bracketCount : st.sourceCount;
    int position = -1;
    if (st.exposuresKnown) {
        for (int k = 0; k < static_cast<int>(st.order.size()); ++k)
            if (st.order[k] == i) position = k;
    } else if (i < n) {
        // Before the order is known the first source counts as the darkest
        // and the others as the brightest.
        position = i == 0 ? 0 : n;
    }
    if (position >= 0 && position < n / 2 && o.whiteBalanceUnder != 0) return o.whiteBalanceUnder;
    if (position > n / 2 && o.whiteBalanceOver != 0) return o.whiteBalanceOver;
    if (o.whiteBalanceNormal != 0) return o.whiteBalanceNormal;
    return o.whiteBalance;
}

}  // namespace

void planStrips(RunState &st) {
    const RunOptions &o = st.opts;
    st.totalHeight = st.height;
    if (!o.stripMode) {
        st.stripHeight = st.height;
        st.stripCount = 1;
    } else {
        int64_t per = (static_cast<int64_t>(st.spp) * (st.bits / 8) * st.sourceCount + 4) * st.width;
        int64_t h = per > 0 ? 256000000LL / per : st.height;
        if (h < 1) h = 1;
        if (h >= st.height) {
            st.stripHeight = st.height;
            st.stripCount = 1;
        } else {
            st.stripHeight = static_cast<int>(h);
            // No empty last strip when the height is a multiple of the strip height.
            st.stripCount = static_cast<int>((st.height + h - 1) / h);
        }
    }
    st.stripMins.assign(st.stripCount, 0.0f);
    st.stripMaxs.assign(st.stripCount, 0.0f);
    if (debug) std::printf("Strips: %d of %d rows\n", st.stripCount, st.stripHeight);
}

// The exposure order holds the bracket only: the flash image that follows it
// is no exposure of the bracket.
void orderExposuresBeforeLoading(RunState &st) {
    const int n = static_cast<int>(st.order.size());
    if (st.allHaveExposure && !st.opts.forceEvSpacing) {
        std::vector<float> records(st.evRecords);
        get_ev(n, records.data());
        for (int k = 0; k < n; ++k) st.ev[k] = records[k];
        fClassementCroissant(n, st.ev.data(), st.order.data());
        st.baseIndex = st.order[n / 2];
        st.exposuresKnown = 1;
        if (debug)
            for (int k = 0; k < n; ++k) std::printf("Exposure of source %d: %g\n", k + 1, st.ev[k]);
    } else {
        std::fill(st.order.begin(), st.order.end(), 0);
    }
}

namespace {

// The merged image of a one-image HDR run; false, with the message, when
// it cannot be had.
bool allocateMerged(RunState &st, const char *failure) {
    st.merged = allocZeroed({st.width, st.height, 4});
    if (st.merged) return true;
    std::printf("%s\n", failure);
    return false;
}

// The source read into the merged image stays there for the tone mappers.
void keepLoaded(RunState &st) {
    st.mergedWidth = st.width;
    st.mergedHeight = st.height;
    st.keepInMemory = 1;
}

}  // namespace

int loadOneImageHdrInput(RunState &st) {
    RunOptions &o = st.opts;
    const std::string &path = st.paths[0];
    if (st.inputType == 5 || st.inputType == 6) {
        st.hdrIsExr = st.inputType == 6;
        st.hdrSaved = 1;
        st.keepInMemory = o.keepMerged;
        if (!o.keepMerged) return 0;
        if (!allocateMerged(st, "Could not allocate memory to load HDR image.")) return -40;
        int r;
        if (st.inputType == 6) {
            r = bmexr_read(path.c_str(), st.lumStats, st.merged.get(), o.workerCount);
            if (r == 0) r = -2;
        } else {
            r = bm_io_read_rgbe(st.width, st.height, path.c_str(), st.merged.get());
        }
        if (r < 0) {
            reportReadFailure(st, path.c_str(), r);
            return -113;
        }
        st.mergedWidth = st.width;
        st.mergedHeight = st.height;
        return 0;
    }
    if (st.inputType == 1) {
        // A file that cannot be read ends the run as a read error (-113);
        // -40 stays for memory that cannot be had.
        int info[FLOATTIFF_INFO_INTS] = {};
        if (getTiffInfo(path.c_str(), info) < 1 || info[0] != st.width || info[1] != st.height) {
            std::printf("Could not load TIFF HDR image.\n");
            return -113;
        }
        if (info[3] < 1 || info[3] > 4) {
            std::printf("Unsupported TIFF format: number of channels must be between 1 and 4.\n");
            return -113;
        }
        if (!allocateMerged(st, "Could not allocate memory for HDR RAW image.")) return -40;
        if (fp2rgbe(path.c_str(), info, &st.lumStats[0], &st.lumStats[1], &st.lumStats[2], st.merged.get()) < 1) {
            std::printf("Could not load 32-bit TIFF HDR image.\n");
            return -113;
        }
        keepLoaded(st);
        return 0;
    }
    if (st.inputType == 3) {
        // The reader has no HDR file of its own to read back later: the
        // image stays in memory.
        if (!allocateMerged(st, "Could not allocate memory to load HDR image.")) return -40;
        const int r = load_psd(1, path.c_str(), st.infoCopies.data(), 3 * st.width, st.merged.get());
        if (r < 1) {
            reportReadFailure(st, path.c_str(), r);
            return -113;
        }
        keepLoaded(st);
        return 0;
    }
    if (st.inputType == -1000) {
        if (!allocateMerged(st, "Could not allocate memory to load HDR image.")) return -40;
        o.outputBits = 16;
        st.keepInMemory = 1;
        if (readSharedMemory(path.c_str(), st.width, st.height, 3, 32, st.merged.get()) < 0) {
            reportReadFailure(st, path.c_str(), -1);
            return -113;
        }
        return 0;
    }
    if (usesRawReader(st.inputType)) {
        if (!allocateMerged(st, "Could not allocate memory to create HDR image from RAW file.")) return -40;
        int *ii = &st.infoCopies[0];
        const int param[4] = {o.rawBrightnessMode, o.rawColorSpace, whiteBalanceFor(st, 0), o.rawHighlight};
        const int r = raw_convert(o.workerCount, path.c_str(), param, ii, 0, 0, 1, st.merged.get());
        if (r < 0) {
            reportReadFailure(st, path.c_str(), r);
            return -113;
        }
        keepLoaded(st);
        return 0;
    }
    reportReadFailure(st, path.c_str(), -1);
    return -113;
}

namespace {

struct LoadResult {
    int status = -1;   // reader result: the image row after the last whole strip read, or negative
    int expected = 0;  // the image row the reader must reach: the end of the strip
};

// Marks a source whose private scratch image could not be allocated.
constexpr int kNoScratchMemory = -1000000;

struct LoadJob {
    workRange range;  // filled per chunk by DivideWork
    RunState *st;
    int strip;
    int rows;
    size_t stride;
    LoadResult *results;
    int bands;         // JPEG bands per source, for loadBandsWorker
    int *bandResults;  // per source and band: rows decoded, or negative
};

int readOneSource(const RunState &st, int i, int strip, int rows, unsigned char *dest, int &expected) {
    const char *path = st.paths[i].c_str();
    expected = rows;
    switch (st.inputType) {
        case 1:
            if (st.opts.stripMode) {
                expected = strip * st.stripHeight + rows;
                return bm_read_strip_tif(path, 0, strip, st.stripHeight, st.width, rows, st.spp, st.bits, dest);
            }
            return BMreadtifflat(path, 0, st.width, st.height, st.spp, st.bits, dest);
        case 2: {
            // The decoder writes the size it finds now: check it is still the
            // one the header reported.
            int ii[IMAGEINFOS_INTS] = {};
            if (infojpg(path, ii) < 1 || ii[image_info::width] != st.width || ii[image_info::height] != st.height ||
                ii[image_info::samples] != st.srcSpp)
                return -3;
            return BMreadjpgflat(path, dest);
        }
        case 3: {
            const int *ii = &st.infoCopies[static_cast<size_t>(i) * IMAGEINFOS_INTS];
            return load_psd(1, path, ii, st.spp * st.width, dest);
        }
        case -1000:
            return readSharedMemory(path, st.width, rows, st.spp, st.bits, dest);
        default:
            return -1;
    }
}

void *loadSourcesWorker(void *arg) {
    LoadJob &job = *static_cast<LoadJob *>(arg);
    const RunState &st = *job.st;
    // The JPEG reader writes the file's own components per pixel; a file
    // with more of them than the run keeps needs a scratch image.
    const bool direct = st.inputType != 2 || st.srcSpp <= st.spp;
    ByteBuffer scratch;
    if (!direct) {
        size_t bytes = 0;
        if (checkedSize({st.width, job.rows, std::max(st.srcSpp, st.spp), st.bits / 8}, bytes))
            scratch.reset(static_cast<unsigned char *>(std::calloc(bytes, 1)));
    }
    for (int i = job.range.first; i < job.range.end; ++i) {
        LoadResult &res = job.results[i];
        unsigned char *slot = st.bracket.get() + static_cast<size_t>(i) * job.stride;
        if (!direct && !scratch) {
            res.status = kNoScratchMemory;
            continue;
        }
        res.status = readOneSource(st, i, job.strip, job.rows, direct ? slot : scratch.get(), res.expected);
        if (!direct && res.status >= 0) std::memcpy(slot, scratch.get(), job.stride);
    }
    return nullptr;
}

// Decodes bands of JPEG sources: task t is band t % bands of source
// t / bands, straight into its rows of the source's place.
void *loadBandsWorker(void *arg) {
    LoadJob &job = *static_cast<LoadJob *>(arg);
    const RunState &st = *job.st;
    for (int t = job.range.first; t < job.range.end; ++t) {
        const int i = t / job.bands, band = t % job.bands;
        unsigned char *slot = st.bracket.get() + static_cast<size_t>(i) * job.stride;
        job.bandResults[t] = BMreadjpgflatBand(st.paths[i].c_str(), slot, band, job.bands, st.width, st.height,
                                               st.srcSpp);
    }
    return nullptr;
}

// Bands each JPEG source is decoded in: the sources share the cores the run
// may use, and a band should keep a few hundred rows.
int jpegBandsPerSource(const RunState &st, int sources, unsigned cores) {
    if (st.inputType != 2 || st.srcSpp > st.spp || st.opts.stripMode || sources < 1) return 1;
    const unsigned workers = static_cast<unsigned>(std::max(1, st.opts.workerCount));
    const int budget = static_cast<int>(std::min<unsigned>({cores, workers, 32u}));
    return std::max(1, std::min({budget / sources, 4, st.height / 256}));
}

// Turns a developed 16-bit RGB image of width x rows pixels by 180 degrees
// in place.
void turnHalf(uint16_t *img, int width, int rows) {
    if (width <= 0 || rows <= 0) return;
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(rows);
    for (size_t a = 0, b = n - 1; a < b; ++a, --b)
        for (int c = 0; c < 3; ++c) std::swap(img[3 * a + c], img[3 * b + c]);
}

// Develops every camera raw source, one after another, straight into its
// place in the bracket buffer. The merge turns the samples back into light
// through the inverse of one tone table: the first source's curve is the
// one every source takes (a later source is developed linearly and then put
// through it), since each file's automatic white point would otherwise
// scale its light differently. With pseudo-exposures the source stays
// linear until they are made.
int loadRawSources(RunState &st) {
    const RunOptions &o = st.opts;
    const int n = st.sourceCount;
    if (st.rawToneTable.size() != 65536) st.rawToneTable.assign(65536, 0);
    uint16_t *table = st.rawToneTable.data();
    std::vector<uint16_t> ownTable(65536);
    st.rawBracketCurve.clear();
    for (int i = 0; i < n; ++i) {
        if (isCL) {
            std::printf("Converting RAW file # %d ...\n", i + 1);
            std::fflush(stdout);
        }
        const char *path = st.paths[i].c_str();
        int *ii = &st.infoCopies[static_cast<size_t>(i) * IMAGEINFOS_INTS];
        const int param[4] = {o.rawBrightnessMode, o.rawColorSpace, whiteBalanceFor(st, i), o.rawHighlight};
        unsigned char *slot = st.bracket.get() + static_cast<size_t>(i) * st.imageStride;
        const bool curved = i == 0 && !o.fakeExposures;
        int r = raw_convert2(o.workerCount, path, param, ii, 0, 0, curved ? 1 : 0, i == 0 ? table : ownTable.data(),
                             slot);
        // Every failure of a DNG reads as one status, but damaged data.
        if (r < 0 && r != kRawDataDamaged && isDngPath(st.paths[i])) r = -1;
        if (r < 0) {
            st.bracket.reset();
            reportReadFailure(st, path, r);
            return -113;
        }
        // LibRaw leaves the pixels as the sensor read them; a camera held
        // upside down (flip code 3) is turned here, since the later stages
        // turn only by a quarter turn (flip codes 5 and 6).
        if (ii[image_info::flip] == 3) turnHalf(reinterpret_cast<uint16_t *>(slot), ii[image_info::width], r);
        if (i == 0) {
            // Developed pixels take no tone curve of their own before the
            // pseudo-exposures; otherwise the bracket carries the table
            // just applied.
            if (o.fakeExposures && dngWithoutRawData(st, i))
                for (int k = 0; k < 65536; ++k) table[k] = static_cast<uint16_t>(k);
            if (o.fakeExposures) {
                st.rawBracketCurve.resize(65536);
                for (int k = 0; k < 65536; ++k) st.rawBracketCurve[k] = static_cast<uint16_t>(k);
            } else {
                st.rawBracketCurve = st.rawToneTable;
            }
        } else if (!o.fakeExposures) {
            // The first source's curve, over the rows this source filled.
            uint16_t *s16 = reinterpret_cast<uint16_t *>(slot);
            const size_t rowSamples = static_cast<size_t>(ii[image_info::width]) * 3;
            row_bands::run(o.workerCount, 0, r, [&](int y0, int y1) {
                for (size_t k = y0 * rowSamples; k < y1 * rowSamples; ++k) s16[k] = table[s16[k]];
            });
        }
        if (i == 0) st.rawBrightnessScaling = ii[image_info::rawBrightness] * 0.001f;
        if (ii[image_info::width] < st.width || ii[image_info::height] < st.height) {
            if (i > 0) {
                st.bracket.reset();
                std::fprintf(st.err, "Could not read source image %s: it develops smaller than the first source.\n",
                             path);
                return -113;
            }
            // The developed image sets the run's size (a turned camera
            // reports its size turned; the developer does not turn it).
            st.width = ii[image_info::width];
            st.height = ii[image_info::height];
            st.totalHeight = st.stripHeight = st.height;
            size_t stride = 0;
            if (!checkedSize({st.width, st.height, st.spp, st.bits / 8}, stride)) return -40;
            st.imageStride = stride;
        }
    }
    return 0;
}

}  // namespace

int enhanceRawSources(RunState &st) {
    const RunOptions &o = st.opts;
    if (st.inputType < 4 || !st.bracket || dngWithoutRawData(st, 0)) return 0;
    bool blendsWithSource = false;
    for (const ProcessingMethod &m : st.methods.methods)
        if (m.settings[method_setting::blendOpacity] > 0) blendsWithSource = true;
    if (!((st.methods.HasBlendingMethod() && !o.fakeExposures) || blendsWithSource)) return 0;
    const int n = st.bracketCount;
    if (n < 2 || static_cast<int>(st.order.size()) < n) return 0;
    // The brighter half, from the middle exposure up.
    for (int k = n / 2; k < n; ++k) {
        const int src = st.order[k];
        if (src < 0 || src >= n) continue;
        unsigned char *image = st.bracket.get() + static_cast<size_t>(src) * st.imageStride;
        const int r = enhanceRawConvertedImage(o.workerCount, st.width, st.height, st.width * st.spp, st.bits, image,
                                               st.rawBrightnessScaling, 2.0f);
        if (r < 0) {
            std::fprintf(st.err, "Error enhancing RAW image: %d\n", r);
            return r;
        }
    }
    st.rawBrightnessScaling = 0;
    return 0;
}

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

// Takes in the pages of a fresh bracket buffer on the workers the decoders
// leave idle, top rows of every source first as the decoders write them, so
// that the decoders find them in place instead of stopping at a page fault
// (a fault costs far more than the decoding of the rows on its page). The
// kernel maps the pages without writing into them: the bytes stay the
// decoders' own. Returns when every page is in or the kernel cannot do it.
class BracketPrefault {
public:
    BracketPrefault(int helpers, unsigned char *base, size_t stride, int images)
        : base_(base), stride_(stride), images_(images) {
        const size_t per = (stride + kChunk - 1) / kChunk;
        chunks_ = per * static_cast<size_t>(images);
        for (int t = 0; t < helpers && chunks_ > 0; ++t)
            if (!threads_.start([this] { work(); })) break;
    }
    ~BracketPrefault() {
        stop_ = true;
        threads_.join();
    }

private:
    static constexpr size_t kChunk = size_t(2) << 20;
    void work() {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        for (;;) {
            if (stop_) return;
            const size_t k = next_.fetch_add(1);
            if (k >= chunks_) return;
            const size_t image = k % static_cast<size_t>(images_), row = k / static_cast<size_t>(images_);
            const size_t start = row * kChunk;
            if (start >= stride_) continue;
            size_t a = image * stride_ + start;
            size_t b = image * stride_ + std::min(stride_, start + kChunk);
            // madvise wants page-aligned starts: the partial page is left
            // to the decoder.
            const uintptr_t p = reinterpret_cast<uintptr_t>(base_) + a;
            const uintptr_t aligned = (p + page - 1) & ~(static_cast<uintptr_t>(page) - 1);
            a += aligned - p;
            if (a >= b) continue;
            if (madvise(base_ + a, b - a, MADV_POPULATE_WRITE) != 0) {
                stop_ = true;
                return;
            }
        }
    }
    unsigned char *base_;
    size_t stride_;
    int images_;
    size_t chunks_ = 0;
    std::atomic<size_t> next_{0};
    std::atomic<bool> stop_{false};
    row_bands::ThreadGroup threads_{true};
};

// Reads the sources of strip `strip` with their image readers.
static int loadPixelSources(RunState &st, int strip, int rows, size_t stride, bool freshBracket) {
    const int n = st.sourceCount;
    // Every source decodes on its own: spread them over the workers, each
    // straight into its place in the bracket buffer, or through a private
    // scratch image when the file has more components than the run keeps.
    std::vector<LoadResult> results(static_cast<size_t>(n));
    LoadJob job{};
    job.st = &st;
    job.strip = strip;
    job.rows = rows;
    job.stride = stride;
    job.results = results.data();
    const unsigned cores = static_cast<unsigned>(row_bands::hardwareThreads());
    const int bands = jpegBandsPerSource(st, n, cores);
    const int tasks = n * bands;
    // The decoders are workers like those of any other step: together with
    // the helpers taking in the pages below, no more of them than -mp asks.
    const unsigned allowed = static_cast<unsigned>(std::max(1, st.opts.workerCount));
    const int workers = static_cast<int>(std::min<unsigned>({cores, allowed, static_cast<unsigned>(tasks), 32u}));
    std::vector<int> bandResults(bands > 1 ? static_cast<size_t>(tasks) : 0);
    job.bands = bands;
    job.bandResults = bandResults.data();
    {
        const int idle = freshBracket ? st.opts.workerCount - workers : 0;
        row_bands::keepThreadsReady(workers + std::max(0, idle));
        BracketPrefault prefault(idle, st.bracket.get(), stride, n);
        DivideWork(0, tasks, std::max(1, workers), bands > 1 ? loadBandsWorker : loadSourcesWorker, &job,
                   sizeof job);
    }
    if (bands > 1) {
        // A source whose bands do not add up to the whole image is read
        // again in one piece, which gives the reader's own status for it.
        for (int i = 0; i < n; ++i) {
            int total = 0;
            bool whole = true;
            for (int b = 0; b < bands && whole; ++b) {
                const int r = bandResults[static_cast<size_t>(i) * bands + b];
                whole = r >= 0;
                total += whole ? r : 0;
            }
            LoadResult &res = results[static_cast<size_t>(i)];
            if (whole && total == rows) {
                res.status = rows;
                res.expected = rows;
            } else {
                unsigned char *slot = st.bracket.get() + static_cast<size_t>(i) * stride;
                res.status = readOneSource(st, i, strip, rows, slot, res.expected);
            }
        }
    }
    // Report the first failing source in source order, as a one-by-one
    // load would have.
    for (int i = 0; i < n; ++i) {
        const LoadResult &res = results[static_cast<size_t>(i)];
        if (res.status == kNoScratchMemory) {
            st.bracket.reset();
            std::printf("Could not allocate memory to load images.\n");
            return -41;
        }
        // Fewer rows than the image has would leave the rest of the source
        // black in the merge: that is a read error too.
        if (res.status < 0) {
            st.bracket.reset();
            reportReadFailure(st, st.paths[i].c_str(), res.status);
            return -113;
        }
        // The readers give the image row after the last whole strip (or
        // piece of a single-strip file) they read, in strip mode too: a
        // strip cut short is not read at all. The message names the image's
        // height, not the end of the strip mode's band being read.
        if (res.status < res.expected) {
            st.bracket.reset();
            std::fprintf(st.err, "Could not read source image %s: its image data end after row %d of %d.\n",
                         st.paths[i].c_str(), res.status, st.totalHeight);
            return -113;
        }
    }
    return 0;
}

int loadStrip(RunState &st, int strip, int rows) {
    const int n = st.sourceCount;
    size_t stride = 0;
    if (!checkedSize({st.width, rows, st.spp, st.bits / 8}, stride)) {
        std::printf("Could not allocate memory to store loaded images.\n");
        return -40;
    }
    st.imageStride = stride;
    st.loadedStrip = -1;
    const bool freshBracket = !st.bracket;
    if (!st.bracket) {
        // Sized for the first (largest) strip; later strips reuse it. The
        // raw developer works in place and needs room beyond the images.
        int64_t extra = 0;
        if (st.inputType >= 4 && !st.infoCopies.empty()) {
            const int *ii = &st.infoCopies[st.infoCopies.size() - IMAGEINFOS_INTS];
            extra = 8 * static_cast<int64_t>(ii[image_info::rawWidth]) * ii[image_info::rawHeight] -
                    6 * static_cast<int64_t>(ii[image_info::width]) * ii[image_info::height];
            if (extra < 0) extra = 0;
        }
        size_t images = 0;
        if (checkedSize({static_cast<int64_t>(stride), n}, images) && extra <= INT64_MAX - static_cast<int64_t>(images))
            st.bracket = allocZeroed({static_cast<int64_t>(images) + extra});
        if (!st.bracket) {
            std::printf("Could not allocate memory to store loaded images.\n");
            return -40;
        }
    }
    if (usesRawReader(st.inputType)) {
        const int status = loadRawSources(st);
        if (status < 0) return status;
        rows = st.height;
    } else {
        const int status = loadPixelSources(st, strip, rows, stride, freshBracket);
        if (status < 0) return status;
    }
    // The bracket's exposures, without the flash image that follows them.
    const int exposures = static_cast<int>(st.order.size());
    if (strip == 0 && !st.exposuresKnown) {
        std::vector<int> keys(exposures, 0);
        mediane_images(exposures, st.width, rows, st.width * st.spp, st.spp, st.bits, st.bracket.get(), keys.data(),
                       st.opts.workerCount);
        guess_ev(0, exposures, keys.data(), st.ev.data(), st.opts.evSpacing);
        if (debug)
            for (int k = 0; k < exposures; ++k) std::printf("Estimated exposure of source %d: %g\n", k + 1, st.ev[k]);
    }
    if (strip == 0) {
        fClassementCroissant(exposures, st.ev.data(), st.order.data());
        st.baseIndex = st.order[exposures / 2];
        st.exposuresKnown = 1;
    }
    st.loadedStrip = strip;
    return 0;
}

namespace {

// Reads the rows of strip `strip` (rows of them) of every source into the
// bracket buffer once more, after the strip loop; the buffer is allocated
// anew at the size of a whole strip when a failed read took it.
int reloadStrip(RunState &st, int strip, int rows) {
    size_t stride = 0, whole = 0, images = 0;
    if (!checkedSize({st.width, rows, st.spp, st.bits / 8}, stride) ||
        !checkedSize({st.width, st.stripHeight, st.spp, st.bits / 8}, whole) ||
        !checkedSize({static_cast<int64_t>(whole), st.sourceCount}, images) || stride > whole) {
        std::printf("Could not allocate memory to store loaded images.\n");
        return -40;
    }
    st.loadedStrip = -1;
    if (!st.bracket) st.bracket = allocZeroed({static_cast<int64_t>(images)});
    if (!st.bracket) {
        std::printf("Could not allocate memory to store loaded images.\n");
        return -40;
    }
    st.imageStride = stride;
    const int r = loadPixelSources(st, strip, rows, stride, false);
    if (r < 0) return r;
    st.loadedStrip = strip;
    return 0;
}

class StripSourceBands : public SourceBands {
public:
    explicit StripSourceBands(RunState &st) : st_(st) {}
    int count() const override { return st_.stripCount; }
    // Band 0 is the strip in memory, if any, so that a result reads one
    // strip less; the others follow it round the image.
    int load(int k, int *firstRow, int *rows, const unsigned char **images) override {
        RunState &st = st_;
        if (k == 0) start_ = st.bracket && st.loadedStrip >= 0 ? st.loadedStrip : 0;
        const int strip = (start_ + k) % st.stripCount;
        const int first = strip * st.stripHeight;
        const int n = strip == st.stripCount - 1 ? st.totalHeight - first : st.stripHeight;
        if (!st.bracket || st.loadedStrip != strip) {
            const int r = reloadStrip(st, strip, n);
            if (r < 0) return r;
        }
        *firstRow = first;
        *rows = n;
        *images = st.bracket.get();
        return 0;
    }

private:
    RunState &st_;
    int start_ = 0;
};

}  // namespace

std::unique_ptr<SourceBands> stripSourceBands(RunState &st) {
    return std::make_unique<StripSourceBands>(st);
}

int loadWholeSources(RunState &st) {
    size_t stride = 0, images = 0;
    st.bracket.reset();
    st.loadedStrip = -1;
    if (checkedSize({st.width, st.totalHeight, st.spp, st.bits / 8}, stride) &&
        checkedSize({static_cast<int64_t>(stride), st.sourceCount}, images))
        st.bracket = allocZeroed({static_cast<int64_t>(images)});
    if (!st.bracket) {
        std::printf("Could not allocate memory to store loaded images.\n");
        return -40;
    }
    st.imageStride = stride;
    // Read as a first strip as tall as the image.
    return loadPixelSources(st, 0, st.totalHeight, stride, true);
}
