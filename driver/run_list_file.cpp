// The -ofdf list of a run: opened once the run's checks have passed, then
// started with the results' size and the HDR file, whose announcement on
// the console comes with it. The stages of the run and the HDR save both
// call down here.
#include <algorithm>
#include <cstdio>
#include <string>

#include "adjust/adjust.h"
#include "driver/result_settling.h"
#include "driver/run_state.h"

void openListFile(RunState &st) {
    if (st.opts.listFile.empty() || !st.saving.outcomes) return;
    st.saving.outcomes->list().open(st.opts.listFile);
}

// The -ofdf list: the size of the results as they will be written, the
// size after -rs, then the HDR file when one remains.
void writeListFile(RunState &st, std::string *message) {
    const RunOptions &o = st.opts;
    // Only a file this run wrote: an HDR source mapped on its own is none.
    // The file of "-h remove" is deleted at the end of the run: it is
    // neither listed nor announced.
    const bool hdrListed = st.hdrSaved && st.hdrWrittenByRun && !o.hdrRemove;
    std::string lines;
    if (hdrListed && !st.hdrAnnounced) {
        // Said once, after the file's lines in the list, as a result's
        // "Saved" line or "5000" comes after its line.
        lines = isCL ? "Saved 32-bit HDR image file " + st.hdrPath + "\n" : std::string("5000\n");
        st.hdrAnnounced = 1;
    }
    if (!o.listFile.empty()) {
        int w = st.width, h = st.height;
        // The run's size is the sources' own unless the merged image was
        // turned and the size has not been swapped back for the blending
        // methods; the results are turned either way.
        if ((st.flip == 5 || st.flip == 6) && (!st.mergedTurned || st.sizeSwappedBack)) std::swap(w, h);
        int rw = w, rh = h;
        if (o.resizeLong >= 1 && o.resizeShort >= 1)
            calcResizedImageDimensions(w, h, o.resizeLong, o.resizeShort, o.resizeKeepRatio, &rw, &rh);
        char size[64];
        std::snprintf(size, sizeof size, "%d %d %d %d\n", w, h, rw, rh);
        std::string list = size;
        if (hdrListed) list += st.hdrPath + "\n";
        // Without the run's outcomes (a stage run on its own) the list is
        // still written whole; its failure is the run's.
        ResultList own;
        ResultList &kept = st.saving.outcomes ? st.saving.outcomes->list() : own;
        lines += kept.start(o.listFile, list);
        if (own.failed() && st.firstFailure >= 0) st.firstFailure = -1;
    }
    if (lines.empty()) return;
    if (message) {
        *message += lines;
    } else {
        std::fputs(lines.c_str(), stdout);
        std::fflush(stdout);
    }
}
