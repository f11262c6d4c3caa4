// Results of a run: how they are named, where the blending and
// tone-mapping methods plug in, the merged image handed to the tone
// mappers, and the end of the run.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "driver/CLUtils.h"
#include "driver/VizivivazeZE.h"
#include "driver/run_engines.h"
#include "driver/run_state.h"

namespace {

std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...) {
    char buf[VZ_PATH_BUFFER];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

const char *methodTitle(int code) {
    switch (code) {
    case eAverage: return "Average";
    case eAuto: return "Auto";
    case eIntensive: return "Intensive";
    case eFusionNatural: return "Fusion Natural";
    case eFusionInterior: return "Fusion Interior";
    case eZivevurEzudiver: return "Zivevur Ezudiver";
    case eZeziRevezavaro: return "Zezi Revezavaro";
    case eDeriduriZererariv: return "Deriduri Zererariv";
    case eDozeDozozara: return "Doze Dozozara";
    default: return "This processing method";
    }
}

// A method whose engine this build does not have: it makes no result, and
// the run must not count it as done.
int methodNotAvailable(RunState &st, const ProcessingMethod &m) {
    std::fprintf(st.err, "%s (method %d) is not yet available in this version of VizivivazeZE; no result is made "
                 "for it.\n", methodTitle(m.code), m.position + 1);
    std::fflush(st.err);
    ++st.unavailableMethods;
    return 0;
}

}  // namespace

void setResultNames(RunState &st) {
    const RunOptions &o = st.opts;
    const int n = st.sourceCount;
    std::string begin, end;
    int perMethod = 1;
    int naming = o.naming;
    // Option 1 without a set number is what an unset option becomes: the
    // default naming, from the sources' base name.
    if (naming == 1 && o.setNumber < 1) naming = 0;
    switch (naming) {
    case -1:
        begin = o.outputName;
        perMethod = 0;
        break;
    case 1:
        begin = format("Set%02d", o.setNumber);
        end = format("%dfrom_%s", n, st.firstName.c_str());
        break;
    case 2: begin = format("Set%02d", o.setNumber); break;
    case 3: end = format("%dfrom_%sSet%02d", n, st.firstName.c_str(), o.setNumber); break;
    case 4:
        end = format("Set%02d", o.setNumber);
        perMethod = 0;
        break;
    case 5: begin = format("%sAnd%dmore", st.firstName.c_str(), n - 1); break;
    case 9: begin = o.outputName; break;
    default: begin = st.baseName; break;
    }
    if (o.suffixGiven) end += o.suffix;
    if (o.destination.size() > 2) {
        begin = o.destination + begin;
        if (begin.size() > VZ_PATH_BUFFER - 1) begin.resize(VZ_PATH_BUFFER - 1);
    }
    st.nameBegin = begin;
    st.nameEnd = end;
    st.perMethodNames = perMethod;
    if (perMethod == 0 || o.methodCount == 1) st.finalName = begin + end;
    if (debug) std::printf("Result names: \"%s\" + method + \"%s\"\n", begin.c_str(), end.c_str());
}

std::string resultNameFor(const RunState &st, const ProcessingMethod &m) {
    const std::string &b = st.nameBegin, &e = st.nameEnd;
    if (!st.perMethodNames) return st.finalName;
    const int count = st.opts.methodCount;
    if (m.code == eAverage || m.code == eAuto) {
        if (count < 2) return b + e;
        return b + (m.code == eAverage ? "Average" : "Auto") + e;
    }
    if (m.code == eIntensive) {
        if (count == 1) return b + e;
        int total = 0, number = 0;
        for (const ProcessingMethod &x : st.methods.methods) {
            if (x.code != eIntensive) continue;
            ++total;
            if (x.position == m.position) number = total;
        }
        if (total <= 1) return b + "Intensive" + e;
        return b + format("Intensive%02d", number) + e;
    }
    if (!m.name.empty()) return b + m.name + e;
    if (count == 1) return b + e;
    switch (m.code) {
    case eFusionNatural: return b + "Natural" + e;
    case eFusionInterior: return b + "Interior" + e;
    case eZivevurEzudiver: return b + "Enhancer" + e;
    case eZeziRevezavaro: return b + "Compressor" + e;
    case eDeriduriZererariv: return b + "Optimizer" + e;
    case eDozeDozozara: return b + "Balancer" + e;
    default: return b + e;
    }
}

// ---- Blending methods ----
// Each hook receives the run with the bracket buffer loaded (st.bracket, one
// st.imageStride per source, st.bracketCount images, st.blendBits result
// bits, st.blendOutputBytes per result, st.saveInfos filled) and returns 1
// when it saved a result (st.resultsSaved counts them), 0 when it made none,
// or a negative status that ends the run.

int runAverageMethod(RunState &st, const ProcessingMethod &m) { return methodNotAvailable(st, m); }
int runIntensiveMethod(RunState &st, const ProcessingMethod &m) { return methodNotAvailable(st, m); }
int runAutoMethod(RunState &st, const ProcessingMethod &m) {
    if (st.opts.fakeExposures) {
        std::fprintf(st.err, "Warning: Method 'Auto' is not currently supported with a single RAW image.  Skipping "
                             "processing with 'Auto'.\n");
        return 0;
    }
    return methodNotAvailable(st, m);
}
int runFusionMethods(RunState &st, const ProcessingMethodList &fusion) {
    for (const ProcessingMethod &m : fusion.methods) methodNotAvailable(st, m);
    return 0;
}

int runBlendingMethods(RunState &st) {
    const ProcessingMethodList &all = st.methods;
    if (!all.HasBlendingMethod()) return 0;
    // A list may hold Average or Auto twice (through presets): each runs once,
    // with its first entry.
    ProcessingMethodList average = all.GetListOf(eAverage);
    if (!average.methods.empty()) {
        int r = runAverageMethod(st, average.methods.front());
        if (r < 0) return r;
    }
    for (const ProcessingMethod &m : all.GetListOf(eIntensive).methods) {
        int r = runIntensiveMethod(st, m);
        if (r < 0) return r;
    }
    ProcessingMethodList autoList = all.GetListOf(eAuto);
    if (!autoList.methods.empty()) {
        int r = runAutoMethod(st, autoList.methods.front());
        if (r < 0) return r;
    }
    ProcessingMethodList fusion = all.GetListOf(eFusionNatural).AddList(all.GetListOf(eFusionInterior));
    if (!fusion.methods.empty()) {
        int r = runFusionMethods(st, fusion);
        if (r < 0) return r;
    }
    return 0;
}

// ---- Tone-mapping methods ----

int readBackMergedImage(RunState &st) {
    if (st.merged) return 0;
    if (!st.hdrSaved || st.hdrPath.empty()) {
        std::fprintf(st.err, "Error reading saved HDR image: no HDR image was saved.\n");
        return -1;
    }
    int w = 0, h = 0;
    int r;
    if (st.hdrIsExr || st.exrInput) {
        int size[2] = {};
        r = bmexr_dim(st.hdrPath.c_str(), size);
        w = size[0];
        h = size[1];
    } else {
        int ii[IMAGEINFOS_INTS] = {};
        float primaries[12] = {};
        r = rgbe_dim(st.hdrPath.c_str(), primaries, ii);
        w = ii[0];
        h = ii[1];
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
            r = bmexr_read(st.hdrPath.c_str(), st.lumStats, image.get());
            if (r == 0) r = -2;  // the library read no rows
        } else {
            r = bm_io_read_rgbe(w, h, st.hdrPath.c_str(), image.get());
        }
    }
    if (r < 0) {
        if (isCL) reportError(r, "Error reading saved HDR image");
        return r;
    }
    st.merged = std::move(image);
    st.mergedWidth = w;
    st.mergedHeight = h;
    return 0;
}

// Each hook receives the run with the merged image (st.merged, planar RGBE
// rows of st.mergedWidth x st.mergedHeight, statistics in st.lumStats) or,
// in a one-image LDR run, the source in st.bracket; the HDR file is
// st.hdrPath. Same results as the blending hooks.
int runZivevurEzudiverMethods(RunState &st, const ProcessingMethodList &list) {
    for (const ProcessingMethod &m : list.methods) methodNotAvailable(st, m);
    return 0;
}
int runZeziRevezavaroMethods(RunState &st, const ProcessingMethodList &list) {
    for (const ProcessingMethod &m : list.methods) methodNotAvailable(st, m);
    return 0;
}
int runDeriduriZererarivMethods(RunState &st, const ProcessingMethodList &list) {
    for (const ProcessingMethod &m : list.methods) methodNotAvailable(st, m);
    return 0;
}
int runDozeDozozaraMethods(RunState &st, const ProcessingMethodList &list) {
    for (const ProcessingMethod &m : list.methods) methodNotAvailable(st, m);
    return 0;
}

int runToneMappingMethods(RunState &st) {
    const ProcessingMethodList &all = st.methods;
    if (!all.HasToneMappingMethod()) return 0;
    if (st.opts.outputBits == 16 && st.toneResultType != kOutputDng) st.toneResultType = kOutputTiff;
    const int codes[] = {eZivevurEzudiver, eZeziRevezavaro, eDeriduriZererariv, eDozeDozozara};
    for (int code : codes) {
        ProcessingMethodList group = all.GetListOf(code);
        if (group.methods.empty()) continue;
        // The Zivevur Ezudiver reads the saved file itself; the others work
        // on the image in memory.
        if (code != eZivevurEzudiver && !st.oneImageLdr) {
            int r = readBackMergedImage(st);
            if (r < 0) return r;
        }
        int r = 0;
        switch (code) {
        case eZivevurEzudiver: r = runZivevurEzudiverMethods(st, group); break;
        case eZeziRevezavaro: r = runZeziRevezavaroMethods(st, group); break;
        case eDeriduriZererariv: r = runDeriduriZererarivMethods(st, group); break;
        default: r = runDozeDozozaraMethods(st, group); break;
        }
        if (r < 0) return r;
        if (!isCL && st.status >= 1) {
            std::printf("5000\n");
            std::fflush(stdout);
        }
        if (!st.keepInMemory) st.merged.reset();
    }
    return 0;
}

int endRun(RunState &st) {
    const RunOptions &o = st.opts;
    // Only a file that this run wrote is ever removed.
    if (o.hdrRemove && st.hdrSaved && st.hdrWrittenByRun) {
        std::remove(st.hdrPath.c_str());
        st.hdrSaved = 0;
    }
    st.bracket.reset();
    st.merged.reset();
    const bool hdrKept = st.hdrSaved && st.hdrWrittenByRun && o.hdrMerge;
    if (st.unavailableMethods > 0 && st.resultsSaved == 0 && !hdrKept) {
        std::fprintf(st.err, "No result was made: the processing methods asked for are not available in this "
                             "version of VizivivazeZE.\n");
        return -102;
    }
    // The merged image was the only thing asked for and could not be saved.
    if (st.hdrRefused && st.resultsSaved == 0 && !hdrKept) return -102;
    return st.status > 0 ? 0 : st.status;
}
