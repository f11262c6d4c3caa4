// How well exposed the pictures of our built-in presets are, beside those of
// other programs, on the real scenes of the shared test data. Prints one row
// per scene and, per preset or program, the mean grey level, the % of pixels
// with a channel at 0, the % with a channel at 255 ("out" when outside the
// bands: mean 40 to 200, at most 10 % at 0, at most 10 % at 255) and the mean
// chroma (C*ab). A last column sets Balancer beside durand02: its mean grey
// and mean chroma as multiples of durand02's ("out" outside 0.6 to 1.5 and
// above 1.6), against durand02's picture made in this run or, without
// pfstmo, against the figures the tests keep. Run by hand:
//   build/bench/compare_preset_exposure [-e VizivivazeZE] [-k folder]
//
// Our presets run as `-x <preset> -s jpg` on each HDR file alone and on each
// bracket merged; the fusion presets only on the brackets. The tone-mapping
// peers (Debian's pfstools and pfstmo: pfstmo_durand02, pfstmo_fattal02,
// pfstmo_mantiuk06, pfstmo_reinhard02, with `pfsgamma -g 2.2` where their
// result is linear) take the HDR files, and for a bracket the Radiance file
// of our merge; enfuse (Debian's enfuse) blends the brackets. A missing
// program gets "—" and a note. -k keeps every picture in the folder given
// (for a contact sheet); otherwise they go with a scratch folder.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "exposure_bands.h"
#include "result_checks.h"
#include "run_program.h"
#include "scratch_dir.h"
#include "shared_testdata.h"
#include "test_support.h"

using namespace vztest;

namespace {

struct Column {
    std::string title;
    bool ours;
    bool blendsExposures;  // takes a bracket only
    // peers: the shell pipeline; @IN@ the HDR file, @SOURCES@ the bracket's
    // files, @OUT@ the picture to write, @TIF@ a TIFF beside it
    std::string pipeline;
    std::vector<std::string> needs;  // programs the pipeline runs
};

std::vector<Column> columns() {
    const std::string in = "pfsin @IN@ | ";
    const std::string gamma = " | pfsgamma -g 2.2 | pfsout @OUT@";
    return {
            {"Detailed", true, false, "", {}},
            {"Compressor", true, false, "", {}},
            {"Optimizer", true, false, "", {}},
            {"Balancer", true, false, "", {}},
            {"Natural", true, true, "", {}},
            {"Intensive", true, true, "", {}},
            {"Interior", true, true, "", {}},
            {"durand02", false, false, in + "pfstmo_durand02" + gamma, {"pfsin", "pfstmo_durand02", "pfsgamma"}},
            // fattal02 applies its own gamma
            {"fattal02", false, false, in + "pfstmo_fattal02 | pfsout @OUT@", {"pfsin", "pfstmo_fattal02"}},
            {"mantiuk06", false, false, in + "pfstmo_mantiuk06" + gamma, {"pfsin", "pfstmo_mantiuk06", "pfsgamma"}},
            {"reinhard02", false, false, in + "pfstmo_reinhard02" + gamma, {"pfsin", "pfstmo_reinhard02", "pfsgamma"}},
            {"enfuse", false, true, "enfuse -o @TIF@ @SOURCES@ && convert @TIF@ @OUT@ && rm -f @TIF@",
             {"enfuse", "convert"}},
    };
}

bool onPath(const std::string &program) {
    const char *path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string candidate = dirs.substr(start, end - start) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

std::string shellQuoted(const std::string &s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string replaced(std::string text, const std::string &what, const std::string &with) {
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

// The figures of a picture, or false when it cannot be read.
bool measured(const std::string &picture, Exposure *e) {
    const std::vector<unsigned char> px = jpegPixels(picture);
    if (px.empty()) return false;
    *e = measureExposure(px);
    return true;
}

// "76 / 0.0 / 1.2 / c 9.7", with " out" when outside the bands.
std::string figuresText(const Exposure &e) {
    char text[80];
    std::snprintf(text, sizeof text, "%.0f / %.1f / %.1f / c %.1f%s", e.meanGrey, e.atBlack, e.atWhite, e.meanChroma,
                  withinExposureBands(e) ? "" : " out");
    return text;
}

}  // namespace

int main(int argc, char **argv) {
    std::string exe = mainProgram();
    std::string keep;
    for (int k = 1; k + 1 < argc; k += 2) {
        const std::string opt = argv[k];
        if (opt == "-e")
            exe = argv[k + 1];
        else if (opt == "-k")
            keep = argv[k + 1];
    }
    if (!haveSharedTestData()) {
        std::printf("Skipped: %s\n", sharedTestDataAbsent().c_str());
        return 0;
    }
    if (access(exe.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "No VizivivazeZE at %s: build it first (or give -e).\n", exe.c_str());
        return 2;
    }
    ScratchDir scratch;
    const std::string out = keep.empty() ? scratch.path() : keep;
    mkdir(out.c_str(), 0777);

    std::vector<Column> cols = columns();
    std::map<std::string, bool> available;
    for (const Column &c : cols)
        for (const std::string &p : c.needs)
            if (!available.count(p) && !(available[p] = onPath(p)))
                std::printf("Note: %s is not installed; its column shows \xe2\x80\x94.\n", p.c_str());

    std::printf("| scene |");
    for (const Column &c : cols) std::printf(" %s |", c.title.c_str());
    std::printf(" Balancer \xc3\xb7 durand02 |\n|---|");
    for (size_t i = 0; i <= cols.size(); ++i) std::printf("---|");
    std::printf("\n");

    for (const RealScene &scene : realScenes()) {
        std::string stem = replaced(replaced(scene.name, " ", "_"), ".", "_");
        std::string hdr = scene.sources[0];
        if (scene.bracket) {
            // The tone-mapping peers take our merge of the bracket.
            std::vector<std::string> args = {"-3", "-o", stem + "_merged"};
            args.insert(args.end(), scene.sources.begin(), scene.sources.end());
            runProgram(exe, args, out, "", 600);
            hdr = out + "/" + stem + "_merged.hdr";
        }
        std::printf("| %s%s |", scene.name.c_str(), scene.exempt ? " (exempt)" : "");
        std::map<std::string, Exposure> got;
        for (const Column &c : cols) {
            std::string cell = "\xe2\x80\x94";
            const std::string picture = out + "/" + stem + "_" + c.title + ".jpg";
            bool ran = false;
            if (c.blendsExposures && !scene.bracket) {
                // a blend needs several exposures
            } else if (c.ours) {
                std::vector<std::string> args = {"-x", c.title, "-s", "jpg", "-o", stem + "_" + c.title};
                args.insert(args.end(), scene.sources.begin(), scene.sources.end());
                ran = runProgram(exe, args, out, "", 600).exitStatus == 0;
                if (!ran) cell = "failed";
            } else {
                bool have = true;
                for (const std::string &p : c.needs) have = have && available[p];
                std::string sources;
                for (const std::string &s : scene.sources) sources += " " + shellQuoted(s);
                if (have) {
                    std::string line = replaced(c.pipeline, "@IN@", shellQuoted(hdr));
                    line = replaced(line, "@SOURCES@", sources);
                    line = replaced(line, "@OUT@", shellQuoted(picture));
                    line = replaced(line, "@TIF@", shellQuoted(picture + ".tif"));
                    ran = runProgram("/bin/sh", {"-c", line + " 2>/dev/null"}, out, "", 600).exitStatus == 0;
                    if (!ran) cell = "failed";
                }
            }
            Exposure e;
            if (ran && measured(picture, &e)) {
                cell = figuresText(e);
                got[c.title] = e;
            } else if (ran) {
                cell = "failed";
            }
            std::printf(" %s |", cell.c_str());
            std::fflush(stdout);
        }
        // durand02's picture of this run when there is one, else the
        // figures kept for the scene.
        PeerFigures peer = scene.durand02;
        const char *kept = " (kept figures)";
        if (got.count("durand02") && withinExposureBands(got["durand02"])) {
            peer = {got["durand02"].meanGrey, got["durand02"].meanChroma};
            kept = "";
        } else if (got.count("durand02")) {
            peer = {};
        }
        if (got.count("Balancer") && peer.meanGrey > 0)
            std::printf(" %s%s |\n", peerRatioText(got["Balancer"], peer).c_str(), kept);
        else
            std::printf(" \xe2\x80\x94 |\n");
    }
    std::printf("\nmean grey (Rec. 601 luma) / %% of pixels with a channel at 0 / %% with a channel at 255 / "
                "mean chroma; \"out\": outside the bands (mean 40 to 200, at most 10 %% at 0 and at 255); "
                "Balancer \xc3\xb7 durand02: mean grey / mean chroma as multiples of durand02's, \"out\" "
                "outside 0.6 to 1.5 or above 1.6; \xe2\x80\x94 where durand02 itself is outside the bands\n");
    return 0;
}
