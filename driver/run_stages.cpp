// The stages of one run after the option checks, in order: inputs, the
// strip loop (loading, merge, orientation, HDR save, result description,
// blending methods), the tone-mapping methods and the end of the run.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/run_cleanup.h"
#include "driver/background_copies.h"
#include "driver/file_names.h"
#include "driver/finishing.h"
#include "driver/method_list.h"
#include "driver/result_files.h"
#include "driver/run.h"
#include "driver/run_state.h"
#include "driver/url_sources.h"
#include "hdrmerge/hdrmerge.h"
#include "imageio/imageio.h"
#include "tonemap/tonemap.h"

namespace {

void describeResults(RunState &st) {
    const RunOptions &o = st.opts;
    describeResultImage(st, st.spp, o.outputBits, st.saveInfos);
    if (o.stripMode || !st.methods.HasBlendingMethod()) {
        st.blendOutputBytes = 1;
    } else {
        // Sized by the blending bits: 8-bit sources blended into 16-bit
        // output take two bytes a sample. A size that does not fit stays 0,
        // which the blending group refuses as a failed allocation.
        size_t bytes = 0;
        if (!checkedSize({st.height, st.width, st.spp, st.blendBits == 16 ? 2 : 1}, bytes)) bytes = 0;
        st.blendOutputBytes = bytes;
    }
    if (o.outputBits == 16 && st.blendResultType != kOutputDng16 && st.blendResultType != kOutputDng)
        st.blendResultType = kOutputTiff;
}

}  // namespace

namespace {

// The results will take the sources' metadata through the metadata tool:
// start it now, so that its start-up overlaps the loading and processing.
void startMetadataTool(const RunState &st) {
    if (!st.saving.copies || st.methods.methods.empty() || st.paths.empty()) return;
    const EFileType type = sourceFileKind(st.paths[0].c_str());
    if (type == 1 || type == 2 || type >= 10) st.saving.copies->prepareTool(st.paths[0].c_str());
}

}  // namespace

namespace {

int stripLoop(RunState &st);

}  // namespace

int runStripLoop(RunState &st) {
    int status = stripLoop(st);
    // A run that stops here still finishes its HDR save first, as it would
    // have before stopping; the save's own failure comes first.
    if (status < 0 && st.hdrBeside) {
        const int saved = settleHdrSave(st);
        if (saved < 0) status = saved;
    }
    // A strip-mode HDR file is written strip by strip: a run that fails on
    // a later strip must not leave the strips before it as a result.
    if (status < 0 && st.opts.stripMode && st.hdrWrittenByRun && !st.hdrPath.empty()) {
        if (!st.hdrTemp.empty()) {
            run_cleanup::removeFile(st.hdrTemp);
            st.hdrTemp.clear();
        } else {
            run_cleanup::removeFile(st.hdrPath);
            run_cleanup::dropResult(st.hdrPath);
        }
        st.hdrWrittenByRun = 0;
    }
    return status;
}

namespace {

int stripLoop(RunState &st) {
    RunOptions &o = st.opts;
    int remaining = st.totalHeight;
    for (int strip = 0; strip < st.stripCount; ++strip) {
        int rows = strip == st.stripCount - 1 ? remaining : st.stripHeight;
        int status = loadStrip(st, strip, rows);
        if (status < 0) return status;
        // A camera raw source can set the run's size when it is developed.
        if (!o.stripMode) rows = remaining = st.height;
        if (strip == 0) {
            reduceSourceNoise(st);
            // Alignment runs only without strips; it may crop the sources.
            status = alignSources(st);
            if (status < 0) return status;
            // The aligned size; a strip keeps its own rows.
            if (!o.stripMode) rows = st.height;
            if (st.stripCount == 1) remaining = rows;
            status = makeSyntheticExposures(st);
            if (status < 0) return status;
            status = prepareGhostMasks(st);
            if (status < 0) return status;
        }
        if (!st.methods.methods.empty() || o.hdrWanted) describeResults(st);
        if (o.hdrWanted) {
            status = mergeStrip(st, strip, rows);
            if (status < 0) return status;
            // The sources are done with once merged: the save then no
            // longer holds them beside the merged image and its encoder.
            if (sourcesUnusedAfterMerge(st)) st.bracket.reset();
            fixMergedOrientation(st);
            reduceMergedNoise(st);
            status = saveMergedImage(st, strip, rows);
            if (status < 0) return status;
            if (o.stripMode && strip == st.stripCount - 1) {
                status = finishStripModeFile(st);
                if (status < 0) return status;
            }
        }
        if (st.methods.HasBlendingMethod() && st.mergedTurned) {
            std::swap(st.width, st.height);
            std::swap(st.saveInfos[save_info::width], st.saveInfos[save_info::height]);
            st.saveInfos[save_info::flip] = st.flip;
            st.sizeSwappedBack = 1;
        }
        // A save still running beside the tone mappers writes the list
        // when it is settled.
        if (!st.hdrBeside) writeListFile(st, nullptr);
        status = enhanceRawSources(st);
        if (status < 0) return status;
        status = runBlendingMethods(st);
        if (status < 0) return status;
        if (!st.oneImageLdr && !st.flashGiven && !st.methods.HasToneMappingMethodWithBlendWithOriginal())
            st.bracket.reset();
        remaining -= rows;
    }
    st.stripMins.clear();
    st.stripMaxs.clear();
    st.ghostPlanes.reset();
    st.ghostSources.clear();
    st.ghostCount = 0;
    if (o.stripMode) st.height = st.totalHeight;
    // In strip mode the merged image in memory is the last strip, as merged
    // before the final processing of the file: kept (-mk) or not, the tone
    // mappers read the finished file. Only a single strip that went to no
    // file (a refused DNG save) is the whole merged image, and stays.
    if (o.stripMode && (st.hdrSaved || st.stripCount > 1)) {
        st.merged.reset();
        st.keepInMemory = 0;
    }
    // The bracket buffer holds the last strip only. A one-image run maps
    // the source itself: it is read whole again. The blends of the other
    // runs' results read the sources strip by strip.
    if (o.stripMode && st.stripCount > 1) {
        if (st.oneImageLdr && st.methods.HasToneMappingMethod()) {
            const int status = loadWholeSources(st);
            if (status < 0) return status;
        } else if (st.bracket) {
            st.sourceBands = stripSourceBands(st);
        }
    }
    if (st.sizeSwappedBack) {
        std::swap(st.width, st.height);
        std::swap(st.saveInfos[save_info::width], st.saveInfos[save_info::height]);
        st.saveInfos[save_info::flip] = 0;
        st.sizeSwappedBack = 0;
    }
    return 0;
}

// The folder the results go to must take new files: a run that cannot
// save finds it out now, not after all its processing. name is the
// results' name before the method and extension are added.
int checkDestinationFolder(const RunState &st, const std::string &name, FILE *stream) {
    if (st.methods.methods.empty() && !st.opts.hdrWanted) return 0;
    const size_t slash = name.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : name.substr(0, slash + 1);
    struct stat sb;
    int err = 0;
    if (::stat(folder.c_str(), &sb) != 0)
        err = errno;
    else if (!S_ISDIR(sb.st_mode))
        err = ENOTDIR;
    if (err == 0) {
        // Permissions alone do not say it (a read-only or special file
        // system): a file is made there and removed.
        const std::string probe = makeResultTemp(slash == std::string::npos ? "x" : folder + "x", ".tmp");
        if (!probe.empty()) {
            run_cleanup::removeFile(probe);
            return 0;
        }
        err = errno;
    }
    std::fprintf(stream, "Cannot save the results in %s: %s\n", folder.c_str(), std::strerror(err));
    return -1;
}

// Names come from the options and the sources; none may hide a file or
// leave it no name but its extension (".jpg"), whatever they hold. Such a
// run stops before any work, saying what to change.
int checkResultNames(const RunState &st, const ResultNames &names, FILE *stream) {
    HiddenName hidden;
    if (!namesAHiddenFile(names, st.methods, st.opts.hdrWanted, &hidden)) return 0;
    std::fputs(hiddenNameRefusal(hidden).c_str(), stream);
    return -100;
}

// The HDR file asked for as DNG cannot be written here: its save says so
// and the run goes on with the rest. A run that would save nothing else
// has nothing to do, and ends before any work.
int checkMoreThanARefusedHdrFile(const RunState &st) {
    const RunOptions &o = st.opts;
    if (!(o.hdrDng16 || o.hdrDng32) || !o.hdrWanted || !st.methods.methods.empty()) return 0;
    if (o.alignMode != 0 && o.alignSave) return 0;
    std::fprintf(st.err, "VizivivazeZE doesn't support saving as DNG on a Linux OS.\n");
    return -102;
}

// A download can take an hour and gigabytes: a run whose results could not
// be saved finds it out before the first. The names come from the sources
// as given, so they are known before any source is read.
int checkDestinationBeforeDownloads(const RunState &st) {
    const std::vector<std::string> &sources = st.opts.sources;
    if (std::none_of(sources.begin(), sources.end(), isUrlSource)) return 0;
    ResultNames names;
    setupResultNames(st.opts, resultBaseName(sources), sources[0], static_cast<int>(sources.size()),
                     st.opts.methodCount, &names);
    const int status = checkResultNames(st, names, st.opts.errStream);
    if (status < 0) return status;
    return checkDestinationFolder(st, names.finalName, st.opts.errStream);
}

}  // namespace

int prepareRun(RunState &st) {
    RunOptions &opts = st.opts;
    ProcessingMethodList &methods = st.methods;
    // The methods come from the command line alone; whether the run saves
    // anything is known before its sources are fetched.
    appendCommandLineMethods(opts, methods);
    settleHdrRequest(opts, methods);
    int status = checkDestinationBeforeDownloads(st);
    if (status < 0) return status;
    // A download is work: a named pipe's reader is waited for before it.
    const std::vector<std::string> &sources = opts.sources;
    if (std::any_of(sources.begin(), sources.end(), isUrlSource)) openListFile(st);
    status = resolveSourcesAndInputType(st);
    if (status < 0) return status;

    settleOutputType(st);
    status = applyStripModeRules(opts, methods, st.inputType);
    if (status < 0) return status;

    opts.errStream = redirectStandardError(st.saving.copies);
    st.err = opts.errStream;

    status = readSourceInformation(st);
    if (status < 0) return status;
    status = checkHdrInputAndCounts(st);
    if (status < 0) return status;
    status = checkSomethingToDo(opts, methods);
    if (status < 0) return status;
    if (!opts.ghostMaskFile.empty()) {
        if (opts.ghostMaskWidth == 0) opts.ghostMaskWidth = st.width;
        if (opts.ghostMaskHeight == 0) opts.ghostMaskHeight = st.height;
    }
    if (debug) printOptionDiagnostics(opts, methods);

    status = readSourceMetadata(st);
    if (status < 0) return status;
    planStrips(st);
    orderExposuresBeforeLoading(st);
    st.keepInMemory = opts.keepMerged;
    setupResultNames(opts, st.baseName, opts.sources.empty() ? std::string() : opts.sources[0], st.sourceCount,
                     opts.methodCount, &st.names);
    if (debug)
        std::printf("Result names: \"%s\" + method + \"%s\"\n", st.names.beginning.c_str(), st.names.end.c_str());
    status = checkResultNames(st, st.names, st.err);
    if (status < 0) return status;
    status = checkDestinationFolder(st, st.names.finalName, st.err);
    if (status < 0) return status;
    status = checkMoreThanARefusedHdrFile(st);
    if (status < 0) return status;
    // Every check that needs no work has passed.
    openListFile(st);
    return 0;
}

namespace {

int runAllStages(RunState &st) {
    RunOptions &opts = st.opts;
    int status = prepareRun(st);
    if (status < 0) return status;
    startMetadataTool(st);
    if (st.oneImageHdr) {
        status = loadOneImageHdrInput(st);
        if (status < 0) return status;
        describeResultImage(st, 3, opts.outputBits, st.saveInfos);
        // The list starts anew here too, before the results are added.
        writeListFile(st, nullptr);
    } else {
        status = runStripLoop(st);
        if (status < 0) return status;
    }
    status = runToneMappingMethods(st);
    // The HDR save was due before any tone mapping: its failure is the run's.
    const int saved = settleHdrSave(st);
    if (saved < 0) return saved;
    if (status < 0) return status;
    return endRun(st);
}

}  // namespace

int runStages(RunOptions &opts, ProcessingMethodList &methods, const ResultSaving &saving) {
    RunState st(opts, methods, saving);
    const int status = runAllStages(st);
    // With "-h remove" the HDR file is only a step towards the results: a
    // run that fails after saving it must not leave it behind either, the
    // less so as it was neither announced nor listed.
    if (status < 0 && opts.hdrRemove && st.hdrSaved && st.hdrWrittenByRun) {
        run_cleanup::removeFile(st.hdrPath);
        st.hdrSaved = 0;
    }
    return status;
}
