// What one run of VizivivazeZE holds from the option checks to its end: the
// sources and what their readers reported, the exposure order, the strip
// plan, the bracket buffer and the merged image, and the names of the
// results. The stage functions below share it.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/base.h"
#include "base/threading.h"
#include "driver/finishing.h"
#include "driver/method_list.h"
#include "driver/options.h"
#include "driver/result_names.h"
#include "driver/url_sources.h"

// A Radiance save of the merged image that runs beside the tone mappers
// (saveMergedImage): the temporary being written, the names it will be put
// in place and reported under, the writer's result and error number, and the
// console place of its messages. settleHdrSave finishes it.
struct HdrSaveBeside {
    row_bands::ThreadGroup writer;
    std::string temp, base, path;
    int metadata[METADATA_INTS] = {};
    float primaries[12] = {};
    char profileName[33] = {};
    int result = 0, error = 0;
    void *slot = nullptr;
    HdrSaveBeside() = default;
    HdrSaveBeside(const HdrSaveBeside &) = delete;
    HdrSaveBeside &operator=(const HdrSaveBeside &) = delete;
    BackgroundCopies *copies = nullptr;  // whose console place `slot` is
    // A save never settled (the run left early) is waited for, its file
    // removed and its console place given up.
    ~HdrSaveBeside();
};

// EOutputType of a result.
enum { kOutputTiff = 1, kOutputJpeg = 2, kOutputDng16 = 3, kOutputDng = 4 };

inline ResultSaving withRawColourSpace(ResultSaving s, int rawColourSpace) {
    s.rawColourSpace = rawColourSpace;
    return s;
}

struct RunState {
    // Without a saving given, every save waits for its copy and a failed
    // end comes back as its result.
    RunState(RunOptions &o, ProcessingMethodList &m, const ResultSaving &s = ResultSaving{})
        : opts(o), methods(m), saving(withRawColourSpace(s, o.rawColorSpace)) {}
    RunOptions &opts;
    ProcessingMethodList &methods;
    // How the results are saved: the metadata copies beside the run, where
    // each save's end is told, and the run's raw colour space (-co).
    const ResultSaving saving;
    FILE *err = stderr;  // the driver's own error stream

    // Sources: paths to read (downloads replaced by their files) and names
    // as given, from which the result names are formed.
    std::vector<std::string> paths;
    UrlSourceState urls;
    int sourceCount = 0;
    int bracketCount = 0;  // sources less the flash image

    int inputType = 0;    // EFileType
    int inputForced = 0;  // -if given
    int outputType = kOutputTiff;
    int blendResultType = kOutputTiff;
    int toneResultType = kOutputTiff;

    int width = 0, height = 0;
    int srcSpp = 0;  // samples per pixel of the sources
    int spp = 0;     // samples per pixel of the run (3 for 4-sample sources)
    int bits = 0;    // bits per sample of the sources
    int blendBits = 8;
    int from16to8 = 0;  // blending results hold 16-bit samples written as 8 bits
    int xres = 300, yres = 300;
    int orientation = 0;
    int flip = 0;

    std::vector<unsigned char> icc;  // ICC profile of the first source
    int iccLen = 0;
    // The profile of the tone-mapped results when the sources' one has a
    // linear curve (empty: the sources' profile), once settled.
    std::vector<unsigned char> toneIcc;
    bool toneProfileSettled = false;
    int mergedMeta[METADATA_INTS] = {};  // metadata common to all sources
    int lastMeta[METADATA_INTS] = {};    // metadata of the last source read
    int gps[GPSBUF_INTS] = {};
    std::vector<unsigned char> iptc;
    int iptcLen = 0;
    float colorDesc[12] = {};
    std::vector<int> psdOffsets;
    std::vector<int> infoCopies;  // IMAGEINFOS_INTS per source (camera raw)

    std::string firstName;  // first source without folder and extension
    std::string baseName;

    // Exposures.
    std::vector<float> evRecords;  // 7 floats per source (+2 spare)
    std::vector<float> ev;         // relative exposure per source
    std::vector<int> order;        // ascending exposure order
    std::vector<int> hasExposure;  // per source
    int allHaveExposure = 0;
    int baseIndex = 0;  // source of the middle exposure
    int exposuresKnown = 0;
    // Each bracket source's exposure in stops from the base one, in the
    // bracket's order, for the blend with a source exposure; empty until
    // the first result asks for it.
    std::vector<float> blendEVs;

    // Kind of run.
    int hdrInput = 0;
    int exrInput = 0;  // a one-image OpenEXR input counts as an OpenEXR save
    int oneImageHdr = 0;
    int oneImageLdr = 0;
    int flashGiven = 0;

    // Strips.
    int stripHeight = 0;
    int stripCount = 1;
    int totalHeight = 0;
    std::vector<float> stripMins, stripMaxs;

    // Pixels.
    ByteBuffer bracket;      // sources back to back
    size_t imageStride = 0;  // bytes of one source (of the current strip)
    int loadedStrip = -1;    // the strip the bracket buffer holds
    // After the strip loop of a run of several strips: the sources read
    // strip by strip again for the blends of the tone-mapped results, or
    // null when none needs them.
    std::unique_ptr<SourceBands> sourceBands;
    ByteBuffer merged;       // planar RGBE rows
    int mergedWidth = 0, mergedHeight = 0;
    int mergedTurned = 0;
    // Pseudo-exposures of a single raw source (-af): the images the
    // blending methods use in place of the bracket.
    ByteBuffer fakeImages;
    int fakeImageCount = 0;
    // Set by the raw developer: the tone curve the bracket image takes once
    // the pseudo-exposures are made (65536 entries), and the brightness
    // scaling handed to the raw enhancement.
    std::vector<uint16_t> rawToneTable;
    float rawBrightnessScaling = 0.0f;
    // The tone table the camera raw sources in the bracket went through (the
    // first source's, for every source, so that one response turns them all
    // back into light), or empty before they are loaded.
    std::vector<uint16_t> rawBracketCurve;
    int sizeSwappedBack = 0;
    float lumStats[3] = {};

    // Ghost masks (ghost removal): one bit plane per mask as one continuous
    // bit sequence, and the source that fills each mask.
    ByteBuffer ghostPlanes;
    std::vector<int> ghostSources;
    int ghostCount = 0;
    int ghostReference = -1;  // the reference source of automatic detection

    // The HDR file.
    int keepInMemory = 0;
    std::string hdrPath;
    int hdrSaved = 0;
    int hdrWrittenByRun = 0;  // the file at hdrPath was created by this run
    int hdrAnnounced = 0;     // its "Saved" line or code has been printed
    // A strip-mode file while its strips are written: the temporary that
    // becomes hdrPath once the last strip is in.
    std::string hdrTemp;
    // The save still being written beside the tone mappers, if any.
    std::unique_ptr<HdrSaveBeside> hdrBeside;
    int hdrIsExr = 0;

    int saveInfos[SAVEINFOS_INTS] = {};
    size_t blendOutputBytes = 1;

    // Result names (the HDR file takes names.finalName).
    ResultNames names;

    // What the run produced and what it could not do.
    int resultsSaved = 0;
    int status = 0;        // the last save's result, or the status that ends the run
    int firstFailure = 0;  // first failed method or save of the results (negative)
};

// ---- Source description (source_description.cpp) ----
// URL downloads, input type, per-source information and checks, HDR input
// and image counts. Returns 0 or the run's negative status.
int resolveSourcesAndInputType(RunState &st);
int settleOutputType(RunState &st);
int readSourceInformation(RunState &st);
int checkHdrInputAndCounts(RunState &st);
int readSourceMetadata(RunState &st);
// Words for the failure status of a source reader (or of the read-back of a
// Radiance or OpenEXR file) of the given input type.
std::string readFailureCause(int inputType, int status);
// The usual profile of a colour space (0 sRGB, 1 Adobe RGB, 2 ProPhoto RGB:
// the raw output spaces), read from beside the executable; empty when it
// cannot be read.
std::vector<unsigned char> colourSpaceProfile(int colourSpace);
// The name of a raw output colour space (-co) in messages.
const char *rawColourSpaceName(int colourSpace);
// "Warning: could not read the ICC profile <path>: <consequence>." on the
// run's error stream, for a profile that results need (printed in quiet
// mode too, as every warning about the sources).
void warnUnreadableProfile(const RunState &st, const std::string &path, const std::string &consequence);
// "Could not read source image <path>: error <status> (<cause>)." on the
// run's error stream; a downloaded source is named by its URL.
void reportReadFailure(const RunState &st, const char *path, int status);
// true when the source's EXIF exposure time is usable (a missing f-number or
// ISO takes the exposure computation's defaults; a negative one is refused).
bool exposureDataUsable(const int *metadataBuf);
// Clears the exposure time, f-number and ISO of a source's record that lie
// outside what cameras record (damaged tags) and names each, with its value,
// as "FNumber 3604502"; empty when every one is sound or missing.
std::vector<std::string> dropImplausibleExposure(int *metadataBuf);
// true for input types that go to the raw reader: everything but JPEG,
// TIFF, PSD, Radiance, OpenEXR and shared memory.
bool usesRawReader(int inputType);
// True for the status with which the PSD, Radiance and OpenEXR readers refuse
// a damaged file (one whose sections, size or chunks do not fit in it).
bool damagedFileStatus(int inputType, int status);

// ---- Source loading (source_loading.cpp) ----
void planStrips(RunState &st);
void orderExposuresBeforeLoading(RunState &st);
int loadOneImageHdrInput(RunState &st);
// Loads strip `strip` (rows from strip * stripHeight, `rows` of them) of
// every source into the bracket buffer; after the first strip the exposure
// order and the base exposure are known.
int loadStrip(RunState &st, int strip, int rows);
// The sources of a run of several strips for the blends of its tone-mapped
// results, read again strip by strip into the bracket buffer (which keeps
// its size: the strip budget).
std::unique_ptr<SourceBands> stripSourceBands(RunState &st);
// After the strip loop of a one-image run of several strips: the source
// (and the flash image) read whole into the bracket buffer, since the tone
// mappers work on the source itself. Returns 0 or the negative status of
// the read (-40 when the memory for it cannot be had).
int loadWholeSources(RunState &st);
// Brightens the brighter half of camera raw sources in place before the
// blending methods (when they or a blend with a source follow).
int enhanceRawSources(RunState &st);

// ---- Alignment (run_align.cpp) ----
// Aligns the sources in the bracket buffer with -a1, -a2 or -a3 (its
// messages, progress and quiet code) and takes over the aligned size; a
// failed alignment leaves the images as they were. Saves the aligned
// sources with the "s" variants. Returns 0, or -42 when the buffer for the
// aligned images to save cannot be allocated.
int alignSources(RunState &st);

// ---- Ghost masks (run_ghost.cpp) ----
// Position in the ascending exposure order of the reference image: the
// first from position 1 on whose relative EV (relEV, in that order) is above
// target, or the one before it when that one is strictly nearer; the last
// position when none is above.
int ghostReferencePosition(const std::vector<float> &relEV, float target);
// Pixels of the pyramids of the ghost-free merge: width x height and, for as
// many halvings as the smaller side has pixels, each halved level (sides
// rounded up). -1 when it does not fit in 64 bits.
int64_t deghostPyramidLength(int width, int height);
// The 8-bit copy of a mask's source (samples values) that the ghost-free
// merge reads, sample v standing for the light (v / 256)^2.2: 8-bit samples
// as they are, 16-bit ones as their high bytes; when the merge turned the
// 16-bit samples into light through a given response (givenResponse, 65536
// floats; camera raw sources), each one as the 8-bit value whose light is
// that response's, so that a masked area keeps the merged image's light.
void ghostSourceSamples(int bits, const float *givenResponse, const void *from, unsigned char *to, size_t samples);
// The ghost masks of the run, from the user's mask file or by automatic
// detection. Leaves ghost removal off (with its message) when the masks
// cannot be used; returns 0, or -4 when memory runs out.
int prepareGhostMasks(RunState &st);

// ---- Noise reduction and pseudo-exposures (run_noise.cpp) ----
// Sources denoised by -no0, -no1, -no2 (level 0, 1, 2) out of count: the
// darkest count / 2, count / 2 + count % 2, or all of them.
int sourcesToDenoise(int level, int count);
// -no0/1/2: denoises the darkest sources in the bracket buffer in place. A
// failure leaves a source as it was. Returns 0.
int reduceSourceNoise(RunState &st);
// -no9: denoises the merged image in place (not in strip mode), after
// freeing the bracket buffer when nothing later reads the sources.
// Returns 0.
int reduceMergedNoise(RunState &st);
// -af with a single raw source: the four pseudo-exposures that the blending
// methods use. Returns 0, or -4 (with its message) when memory runs out.
int makeSyntheticExposures(RunState &st);

// ---- HDR image (run_hdr.cpp) ----
int mergeStrip(RunState &st, int strip, int rows);
// True when nothing after the merge reads the bracket buffer (no strips, no
// -ca, and either no method at all or no blending method, no tone mapping
// blended with the sources, no flash image and more than one source): it can
// then be freed before the merged image is saved.
bool sourcesUnusedAfterMerge(const RunState &st);
void fixMergedOrientation(RunState &st);
int saveMergedImage(RunState &st, int strip, int rows);
// Waits for a save running beside the tone mappers and finishes it as the
// save would have: the file put in place, its list entry and its lines in
// their console place; or, when it failed, its report with what the run
// printed since thrown away. Returns 0 (also with no save pending) or the
// save's negative status, which ends the run.
int settleHdrSave(RunState &st);
// Workers the engines may take now: the worker count, less the one that
// writes the HDR file while a save runs beside them.
int engineWorkers(const RunState &st);
int finishStripModeFile(RunState &st);
// First free name of base + ext, base + "_1" + ext, ... (or base + ext when
// replace is set).
std::string freeHdrName(const std::string &base, const char *ext, bool replace);

// ---- The -ofdf list (run_list_file.cpp) ----
// Opens the run's list when it is a stream that is not one of the program's
// own (a named pipe, a device): called once every check of the run that
// needs no work has passed, just before its first work, so that a run that
// fails them never waits for a reader.
void openListFile(RunState &st);
// Starts the -ofdf list (the results' size, and the HDR file once it has
// its name) and announces the HDR file once, after its lines: "Saved
// 32-bit HDR image file" on the command line, "5000" in quiet mode. What
// the console is to show is printed, or added to *message when given.
void writeListFile(RunState &st, std::string *message);

// ---- Stages of the run (run_stages.cpp) ----
// The strip loop: loading, merge, orientation, HDR save, list file and the
// blending methods of every strip.
int runStripLoop(RunState &st);
// Everything before the strip loop: inputs, checks, metadata, strip plan,
// exposure order and result names; the list is opened at its end, or before
// the first download. Returns 0 or the run's status.
int prepareRun(RunState &st);

// ---- Results (run_results.cpp) ----
// Fills the entries of a result description (saveInfos) that come from the
// run: size, the given samples and bits, resolution (300 dpi for input
// types 4 and above), ICC profile length, orientation and the sources' flip
// code. Other entries are left as they are.
void describeResultImage(const RunState &st, int samples, int bits, int *saveInfos);
// The resolution a result states: the sources' own, or 300 dpi for input
// types 4 and above, whose two resolution entries hold sizes of the raw
// development instead.
inline int resultXResolution(const RunState &st) { return st.inputType >= 4 ? 300 : st.xres; }
inline int resultYResolution(const RunState &st) { return st.inputType >= 4 ? 300 : st.yres; }
// The engines that work on colour only take a grey image as three equal
// samples a pixel (pixels samples of bytes each in grey, three times as many
// in colour), and give it back as the green sample of each pixel. grey may be
// colour for the way back: each sample is read before it is written.
inline void greyAsColour(const unsigned char *grey, size_t pixels, int bytes, unsigned char *colour) {
    for (size_t i = 0; i < pixels; ++i)
        for (int c = 0; c < 3; ++c) std::memcpy(colour + (i * 3 + c) * bytes, grey + i * bytes, bytes);
}
inline void greenAsGrey(const unsigned char *colour, size_t pixels, int bytes, unsigned char *grey) {
    for (size_t i = 0; i < pixels; ++i) std::memmove(grey + i * bytes, colour + (i * 3 + 1) * bytes, bytes);
}
// The Zivevur Ezudiver writes a grey result by storing a pixel's three
// rendered samples in its one place, blue last: from the same pixels
// rendered as RGB, the blue samples are that grey result.
inline void lastSampleAsGrey(const unsigned char *colour, size_t pixels, int bytes, unsigned char *grey) {
    for (size_t i = 0; i < pixels; ++i) std::memmove(grey + i * bytes, colour + (i * 3 + 2) * bytes, bytes);
}
int runBlendingMethods(RunState &st);
int runToneMappingMethods(RunState &st);
// Reads the saved HDR file back into st.merged when it is not in memory.
// Returns 0, or a negative status (never 0 on failure). When that file is
// the run's own Radiance or OpenEXR source, a failure is reported as a
// source that cannot be read (-113).
int readBackMergedImage(RunState &st);

// The groups of result methods. Blending groups receive the loaded bracket;
// tone-mapping groups the merged image (or the source of a one-image LDR
// run). Each returns 0 when the run goes on (failed methods and saves are
// kept in st.firstFailure), or a negative status that ends the run.
// Average, Intensive and Auto, through the blending group of run_blends.h.
int runSimpleBlendMethods(RunState &st);
int runFusionMethods(RunState &st, const ProcessingMethodList &fusion);
// true when a fusion of count images of width x height (bits per sample,
// spp samples) is expected to fit the memory limit: 700 MiB, or 90 % of the
// free memory (freeKb kilobytes; -1 unknown) when that is at least 700 MiB.
bool fusionWorksInMemory(int width, int height, int count, int bits, int spp, int64_t freeKb);
int runZivevurEzudiverMethods(RunState &st, const ProcessingMethodList &list);
int runZeziRevezavaroMethods(RunState &st, const ProcessingMethodList &list);
int runDeriduriZererarivMethods(RunState &st, const ProcessingMethodList &list);
int runDozeDozozaraMethods(RunState &st, const ProcessingMethodList &list);
int endRun(RunState &st);
