// The finishing chain that every result image leaves through: rotation,
// IPTC keyword, blend with the sources and the flash image, watermark,
// resize, sharpening and contrast, then the TIFF or JPEG writer under a
// temporary name in the result's folder. The save then ends in
// result_settling (the metadata copy from a source image, the first free
// name, the -ofdf list), here or on the metadata copies' thread beside the
// run (background_copies).
#pragma once
#include <memory>
#include <string>

#include "driver/result_settling.h"

class MetadataToolSession;

// The source images of a result read a band of rows at a time, for a run
// that holds only one strip of their rows in memory (strip mode): band k
// holds every source, the flash image last, over the same rows of the
// result, one image after another. A read that fails is reported by the
// reader.
class SourceBands {
public:
    virtual ~SourceBands() = default;
    virtual int count() const = 0;
    // Reads band k (0 <= k < count()): its first row and row count, and the
    // images. 0, or the negative status of a failed read.
    virtual int load(int k, int *firstRow, int *rows, const unsigned char **images) = 0;
};

// Everything the chain needs besides the pixels; passed by value.
struct SaveImageParams {
    int type;  // 1 TIFF, 2 JPEG, 3 and 4 DNG (refused)
    int jpegQual;
    int *saveInfos;                   // 16 ints describing the result
    int output16Bits;                 // pixels hold 16-bit samples, written as high bytes
    const unsigned char *iccProfile;  // length in saveInfos[6], or null
    int *metadataBuf;                 // EXIF record of a source, or null
    int *gpsBuf;                      // its GPS record, or null
    int iptcLen;
    unsigned char *iptcData;  // IPTC block of the first source, or null
    int xmpMethod;            // method code of the settings packet, 0 none
    float *tmParams;          // the method's 60 settings
    const char *iptcKeyword;  // -k, or null
    int srcFlip;              // sources' flip code: 5 turns 270, 6 turns 90
    int resizeLong;           // -rs box; 0 or less: no resize
    int resizeShort;
    int resizeKeepRatio;
    float *sharpenParams;       // amount, radius, threshold
    float *contrastParams;      // four contrast values
    int srcCount;               // sources in srcImgs (without the flash image)
    float *srcEVs;              // exposure value per source, or null
    int bpsSrc;                 // 8 or 16
    unsigned char *srcImgs;     // bracket buffer (flash image last), or null
    int flashStrength;          // 0: none
    int flashBoost;             // percent
    const char *watermarkFile;  // or null
    int watermarkX;             // percent, negative: the file's own
    int watermarkY;
    int watermarkOpacity;
    int nbThreads;
    // With srcImgs null: the sources read band by band, or null.
    SourceBands *srcBands;
};

class BackgroundCopies;
class ResultCopyAhead;
struct CopyBegunAhead;

// How the results of a run are saved, handed to every save: the metadata
// copies that run beside the run (null: each save makes its copy and ends
// before it returns) and where the end of each save is told (may be null).
struct ResultSaving {
    BackgroundCopies *copies = nullptr;
    SaveOutcomes *outcomes = nullptr;
    int rawColourSpace = 1;  // -co: the space camera raw sources are developed into
};

// Finishes and saves one result, waiting for its metadata copy. baseName
// is the path without extension; metaSource the source image whose
// metadata the result receives; listFile the -ofdf list or null. Returns
// the writer's positive result (1 for a TIFF writer result of 0), or a
// negative status: -4 out of memory, -100 a keyword too long for an IPTC
// dataset, -1 DNG, the watermark's or the writer's negative result, and -1
// for a result that could not be copied into or put in place (reported by
// the chain itself). The caller keeps the pixels.
int finishAndSaveResultImage(int verbose, const char *baseName, const char *metaSource, const char *listFile,
                             SaveImageParams params, void *pixels);

// The same within a run. Once the result is written whole the save ends
// through settleResult, told to saving.outcomes: on the copies' thread
// beside the run when saving.copies is set (the result's lines keep their
// place on the console), else before the return. A negative result is a
// failure before that, for the caller to report (or, without outcomes to
// tell, a failed end, reported already); a positive one means the result
// was written and handed on. ahead: a copy begun ahead for this save, or
// null.
int finishAndSaveResultImage(const ResultSaving &saving, ResultCopyAhead *ahead, int verbose, const char *baseName,
                             const char *metaSource, const char *listFile, SaveImageParams params, void *pixels);

// A JPEG result's metadata copy begun before its pixels are made, for the
// save that follows with the same arguments and is handed this object: the
// copy runs on a stand-in made of the header that save will write (the
// sizes after its turn and resize, its IPTC block with the keyword) while
// the engine works. That save takes it up when it writes the same header
// into the same name; otherwise, or when no save takes it before this
// object ends, the copy is dropped and leaves nothing behind. Nothing
// begins when the result is no JPEG, gets no metadata, or the copies do not
// run beside the run.
class ResultCopyAhead {
   public:
    ResultCopyAhead(const ResultSaving &saving, int verbose, const char *baseName, const char *metaSource,
                    const char *listFile, const SaveImageParams &params);
    ~ResultCopyAhead();
    ResultCopyAhead(const ResultCopyAhead &) = delete;
    ResultCopyAhead &operator=(const ResultCopyAhead &) = delete;
    // The copy, for the save that takes it up (null when none was begun or
    // it was taken already).
    std::shared_ptr<CopyBegunAhead> take();

   private:
    // Gives up the copy, if it is still here.
    void drop();
    BackgroundCopies *copies_ = nullptr;
    std::shared_ptr<CopyBegunAhead> pending_;
};

// The file name the last call of the chain meant to write (for a failure
// report).
const char *lastResultPath();

// Reports the failed save `code` of the chain's last call as reportError
// does, "<what> <the name it meant to write>", but says what failed in
// words where errno does not: the cause the chain found (a watermark file
// that is not one, DNG output), else "not enough memory" for -4, the
// keyword's length for -100, "error <code>" for any other. The memory line
// comes for -4 only when memory ran out: a watermark file that is not one
// ends with -4 too.
int reportFailedSave(int code, const char *what);

// Size of an image fitted into the box longer x shorter (keep-ratio: the
// shorter side follows the longer one). Never enlarges, never gives 0.
void calcResizedImageDimensions(int width, int height, int longer, int shorter, int keepRatio, int *outWidth,
                                int *outHeight);

// 8 to 16 bits (v << 8) or 16 to 8 bits (high byte); row lengths in
// samples. Returns the height, or -1 (nothing written) for another pair.
int convertBps(int width, int height, int spp, int bpsIn, int bpsOut, int rowIn, int rowOut, const void *src,
               void *dst);

// Appends "line\n" to the list file. 0 when it cannot be opened, else the
// result of closing it.
int addPathToOutputFile(const char *listFile, const char *line);

// "Insufficient memory to save image" first for code -4; then the message
// on standard output followed by ": <system error text>" when errno was set
// before printing, else ": <code>". Returns the count of the last print.
int reportError(int code, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Copies the metadata of source into output through /usr/bin/exiftool;
// developed: developedSource. 0 on success, negative on failure (as
// wrapMetadata), with METADATA_NO_TEMPORARY_FILE and errno when its
// temporary files cannot be made.
int saveMeta(const char *source, const char *output, bool dropWhiteBalance, int developed);

namespace finishing_detail {
// Path of the metadata tool (the tests point it elsewhere).
extern const char *metadataToolPath;
}  // namespace finishing_detail
