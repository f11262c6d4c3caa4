// How well exposed the pictures of our built-in presets are, beside those of
// other programs, on the real scenes of the shared test data. Prints one row
// per scene and, per preset or program, the mean grey level, the % of pixels
// with a channel at 0, the % with a channel at 255 ("out" when outside the
// bands: mean 40 to 200, at most 10 % at 0, at most 10 % at 255 or 1.5 times
// durand02's share where that is more) and the mean
// chroma (C*ab). A second table sets Balancer beside durand02 scene by scene:
// its mean grey as a multiple of durand02's, the % of pixels crushed to black,
// the % at 255, the chroma of durand02's coloured pixels as a multiple of
// durand02's, the % of them more than 20 degrees off in hue, and its fine
// detail as a multiple of durand02's, with what fails the limits the tests
// hold Balancer to. It is measured against durand02's picture made in this
// run or, without pfstmo, against the figures and hue maps the tests keep.
// Run by hand:
//   build/bench/compare_preset_exposure [-e VizivivazeZE] [-k folder] [-w folder]
// Any other argument prints that usage line and ends with status 2.
//
// Our presets run as `-x <preset> -s tif` on each HDR file alone and on each
// bracket merged; the fusion presets only on the brackets. They are measured
// on those lossless 8-bit results: JPEG's rounding would move samples off 0
// and 255 and hide clipped highlights and crushed shadows. The tone-mapping
// peers (Debian's pfstools and pfstmo: pfstmo_durand02, pfstmo_fattal02,
// pfstmo_mantiuk06, pfstmo_reinhard02, with `pfsgamma -g 2.2` where their
// result is linear) take the HDR files, and for a bracket the OpenEXR file
// of our merge (`-3 -h exr`); durand02 takes them clamped at 1e-5 first, since
// many real OpenEXR files hold a few negative pixels that speckle it. enfuse
// (Debian's enfuse) blends the brackets. A missing program gets "—" and a
// note; a picture that is all one value (the peer failed to render it, as
// reinhard02 does on many of these files) counts as failed, in the tables and
// the median. -k keeps every picture in the folder given (for a contact sheet);
// otherwise they go with a scratch folder. -w writes durand02's hue map of
// each scene into the folder given and prints its figures, as the tests keep
// them.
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
    // peers: the shell pipeline, run in the pictures' folder; @IN@ the HDR
    // file, @SOURCES@ the bracket's files, @OUT@ the picture to write (a
    // PPM), @TIF@ a TIFF beside it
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
            {"durand02",
             false,
             false,
             in + "pfsclamp --min 0.00001 --rgb | pfstmo_durand02" + gamma,
             {"pfsin", "pfsclamp", "pfstmo_durand02", "pfsgamma"}},
            // fattal02 applies its own gamma
            {"fattal02", false, false, in + "pfstmo_fattal02 | pfsout @OUT@", {"pfsin", "pfstmo_fattal02"}},
            {"mantiuk06", false, false, in + "pfstmo_mantiuk06" + gamma, {"pfsin", "pfstmo_mantiuk06", "pfsgamma"}},
            {"reinhard02", false, false, in + "pfstmo_reinhard02" + gamma, {"pfsin", "pfstmo_reinhard02", "pfsgamma"}},
            {"enfuse",
             false,
             true,
             "enfuse -o @TIF@ @SOURCES@ && convert @TIF@ @OUT@ && rm -f @TIF@",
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

struct Picture {
    std::vector<unsigned char> rgb;
    int width = 0, height = 0;
};

std::string extensionOf(const std::string &path) {
    const size_t dot = path.rfind('.');
    return dot == std::string::npos ? "" : path.substr(dot);
}

// A PPM of a peer or an 8-bit TIFF of ours.
Picture loaded(const std::string &path) {
    Picture p;
    p.rgb = extensionOf(path) == ".ppm" ? ppmPixels(path, &p.width, &p.height) : tiffPixels(path, &p.width, &p.height);
    return p;
}

// "76 / 0.0 / 1.2 / c 9.7", with " out" when outside the bands.
std::string figuresText(const Exposure &e, double plainAtWhite) {
    char text[80];
    std::snprintf(text, sizeof text, "%.0f / %.1f / %.1f / c %.1f%s", e.meanGrey, e.atBlack, e.atWhite, e.meanChroma,
                  withinExposureBands(e, plainAtWhite) ? "" : " out");
    return text;
}

}  // namespace

int main(int argc, char **argv) {
    std::string exe = mainProgram();
    std::string keep, hueMaps;
    // Every option takes a value; anything else (-h, --help, an option it
    // does not know, one without its value) gets the usage line before any
    // work: a mistyped option must not start a run of minutes.
    for (int k = 1; k < argc; k += 2) {
        const std::string opt = argv[k];
        std::string *value = opt == "-e" ? &exe : opt == "-k" ? &keep : opt == "-w" ? &hueMaps : nullptr;
        if (value == nullptr || k + 1 >= argc) {
            std::fprintf(stderr, "Usage: compare_preset_exposure [-e VizivivazeZE] [-k folder] [-w folder]\n");
            return 2;
        }
        *value = argv[k + 1];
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
    if (!hueMaps.empty()) mkdir(hueMaps.c_str(), 0777);

    std::vector<Column> cols = columns();
    std::map<std::string, bool> available;
    for (const Column &c : cols)
        for (const std::string &p : c.needs)
            if (!available.count(p) && !(available[p] = onPath(p)))
                std::printf("Note: %s is not installed; its column shows \xe2\x80\x94.\n", p.c_str());

    std::printf("| scene |");
    for (const Column &c : cols) std::printf(" %s |", c.title.c_str());
    std::printf("\n|---|");
    for (size_t i = 0; i < cols.size(); ++i) std::printf("---|");
    std::printf("\n");

    std::vector<std::string> besideRows, keptLines;
    std::vector<double> chromaRatios;
    for (const RealScene &scene : realScenes()) {
        const std::string stem = replaced(replaced(scene.name, " ", "_"), ".", "_");
        std::string hdr = scene.sources[0];
        if (scene.bracket) {
            // The tone-mapping peers take our merge of the bracket.
            std::vector<std::string> args = {"-3", "-h", "exr", "-o", stem + "_merged"};
            args.insert(args.end(), scene.sources.begin(), scene.sources.end());
            runProgram(exe, args, out, "", 600);
            hdr = out + "/" + stem + "_merged.exr";
        }
        // The peers read the HDR file under a short name: durand02 of
        // pfstools 2.2 overruns a buffer with a file name of some twenty
        // characters or more.
        const std::string shortName = "in" + extensionOf(hdr);
        unlink((out + "/" + shortName).c_str());
        if (symlink(hdr.c_str(), (out + "/" + shortName).c_str()) != 0) std::perror("symlink");
        std::printf("| %s%s |", scene.name.c_str(), scene.exempt ? " (exempt)" : "");
        std::map<std::string, Picture> pictures;
        std::map<std::string, Exposure> got;
        for (const Column &c : cols) {
            std::string cell = "\xe2\x80\x94";
            const std::string name = stem + "_" + c.title + (c.ours ? ".tif" : ".ppm");
            const std::string picture = out + "/" + name;
            bool ran = false;
            if (c.blendsExposures && !scene.bracket) {
                // a blend needs several exposures
            } else if (c.ours) {
                std::vector<std::string> args = {"-x", c.title, "-s", "tif", "-o", stem + "_" + c.title};
                args.insert(args.end(), scene.sources.begin(), scene.sources.end());
                ran = runProgram(exe, args, out, "", 600).exitStatus == 0;
                if (!ran) cell = "failed";
            } else {
                bool have = true;
                for (const std::string &p : c.needs) have = have && available[p];
                std::string sources;
                for (const std::string &s : scene.sources) sources += " " + shellQuoted(s);
                if (have) {
                    std::string line = replaced(c.pipeline, "@IN@", shellQuoted(shortName));
                    line = replaced(line, "@SOURCES@", sources);
                    line = replaced(line, "@OUT@", shellQuoted(name));
                    line = replaced(line, "@TIF@", shellQuoted(name + ".tif"));
                    ran = runProgram("/bin/sh", {"-c", line + " 2>/dev/null"}, out, "", 600).exitStatus == 0;
                    if (!ran) cell = "failed";
                }
            }
            if (ran) {
                Picture p = loaded(picture);
                const std::string failure = renderingFailure(p.rgb);
                if (!failure.empty()) {
                    cell = failure;
                } else {
                    got[c.title] = measureExposure(p.rgb);
                    cell = figuresText(got[c.title], scene.durand02.atWhite);
                    pictures[c.title] = std::move(p);
                }
            }
            std::printf(" %s |", cell.c_str());
            std::fflush(stdout);
        }
        std::printf("\n");
        unlink((out + "/" + shortName).c_str());

        // Balancer beside durand02's picture of this run when there is one,
        // else beside the figures and hue map kept for the scene.
        PeerFigures peer = scene.durand02;
        HueMap hues;
        const char *kept = " (kept figures)";
        if (pictures.count("durand02")) {
            const Picture &d = pictures["durand02"];
            peer = peerFigures(d.rgb, d.width, d.height, &hues);
            kept = "";
            if (!hueMaps.empty()) {
                const std::string file = hueMaps + "/" + scene.durand02Hues + ".pgm.gz";
                if (!writeHueMap(file, hues)) std::fprintf(stderr, "Could not write %s\n", file.c_str());
                char line[200];
                std::snprintf(line, sizeof line, "%s: {%.1f, %.2f, %.2f, %.1f, %.2f, %.1f}", scene.name.c_str(),
                              peer.meanGrey, peer.crushed, peer.atWhite, peer.colouredChroma, peer.fineDetail,
                              peer.colouredShare);
                keptLines.push_back(line);
            }
        } else if (!readHueMap(durand02HueFile(scene), &hues)) {
            peer = {};
        }
        std::string row = "| " + scene.name + " | ";
        if (pictures.count("Balancer") && peer.meanGrey > 0) {
            const Picture &b = pictures["Balancer"];
            RealScene judged = scene;
            judged.durand02 = peer;
            const BesidePeer beside = besidePeer(got["Balancer"], reducedPicture(b.rgb, b.width, b.height), peer, hues);
            if (judgesColours(peer) && beside.comparable) chromaRatios.push_back(beside.chromaRatio);
            const std::vector<std::string> fails = balancerFailures(judged, got["Balancer"], beside);
            row += besidePeerText(got["Balancer"], beside) + kept + " | ";
            for (size_t i = 0; i < fails.size(); ++i) row += (i ? "; " : "") + fails[i];
            row += fails.empty() ? "\xe2\x80\x94 |" : " |";
        } else {
            row += "\xe2\x80\x94 | |";
        }
        besideRows.push_back(row);
    }
    std::printf(
            "\nmean grey (Rec. 601 luma) / %% of pixels with a channel at 0 / %% with a channel at 255 / "
            "mean chroma; \"out\": outside the bands (mean 40 to 200, at most 10 %% at 0, at most 10 %% at 255 "
            "or 1.5 times durand02's share where that is more)\n\n");

    std::printf("| scene | Balancer beside durand02 | fails |\n|---|---|---|\n");
    for (const std::string &row : besideRows) std::printf("%s\n", row.c_str());
    if (!chromaRatios.empty()) {
        const double median = medianOf(chromaRatios);
        std::printf("\nmedian chroma ratio over the %zu scenes with colours to judge: %.2f%s\n", chromaRatios.size(),
                    median, median < kMedianChromaRatio ? " (below the limit)" : "");
    }
    std::printf(
            "grey: mean grey as a multiple of durand02's; crushed: brightest channel at 3 or less; chroma and "
            "hue over durand02's pixels of chroma above 20, the pictures reduced to at most 1024 pixels on "
            "their long side; detail: spread of the Laplacian of the grey, as a multiple of durand02's\n");
    if (!keptLines.empty()) {
        std::printf(
                "\ndurand02's figures (mean grey, %% crushed, %% at 255, chroma of the coloured pixels, fine "
                "detail, %% coloured), hue maps in %s:\n",
                hueMaps.c_str());
        for (const std::string &line : keptLines) std::printf("%s\n", line.c_str());
    }
    return 0;
}
