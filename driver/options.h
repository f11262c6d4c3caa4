// The command line of VizivivazeZE: option values, usage and version texts,
// and the checks that run before any source is opened.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

class ProcessingMethodList;

// Every value the command line sets, read by the later stages of the run.
// Texts are empty when not given.
struct RunOptions {
    std::string programPath;  // argv[0] as given

    // Workers and output.
    int workerCount = 1;       // -mp, 1..32
    int outputBits = 8;        // -bi, 8 or 16 after validation
    int jpegQuality = 100;     // -j
    std::string outputFormat;  // -s text
    int outputFormatGiven = 0;

    // Noise reduction.
    int noiseStrength = 100;  // -nr, percent
    int noiseLevel = -1;      // -no0/1/2 give 0..2, -no9 gives 10; -1 none
    // Ghost removal.
    int ghostRemoval = 0;
    int ghostStrength = -1;      // -g<n>, -gh 90, -gn 50; -1 when no strength option
    float ghostReferenceEV = 0;  // -go
    int ghostReferenceGiven = 0;
    int ghostMaskWidth = 0, ghostMaskHeight = 0, ghostMaskCount = 0;  // -gmw -gmh -gmn
    std::string ghostMaskFile;                                        // -gmf

    // Alignment: mode 1 translation, 2 feature-based (perspective flag from -a2).
    int alignMode = 0;
    int alignPerspective = 0;
    int alignNoCrop = 0;
    int alignSave = 0;
    float alignMaxShift = 0;  // -am, percent; 1..40 after validation

    // Exposure spacing.
    float evSpacing = 0;     // -e / -ef
    int forceEvSpacing = 0;  // -ef

    // Methods from the command line.
    int averageRequested = 0;                                  // -0
    int autoRequested = 0;                                     // -1
    int fusionRequested = 0;                                   // any -2...
    float fusionSettings[9] = {0, 0, 0, 0, 0, 0, 0, 0, 2.0f};  // [7] is the panorama flag
    // The option that last set each of those settings, as typed (-2a or -2r,
    // -2b or -bl), for the note when a value is brought into its range.
    std::string fusionSettingOptions[9] = {"-2a", "-2b", "-2s", "-2c", "-2w", "-2k", "-2m", "", "-2h"};
    int intensiveRequested = 0;                                // any -4...
    int intensiveRadius = 40;
    float intensiveStrength = 0, intensiveSaturation = 0;
    int fixMoire = 0;                        // -fixmoire<N>
    int hdrMerge = 0;                        // -3
    int toneMap1 = 0, toneMap2 = 0;          // -t1, -t2
    std::string toneMapFile1, toneMapFile2;  // -x1, -x2 (kept only when ending in ".xmp")

    // Inputs and raw conversion.
    int inputType = -1;         // -if, EFileType; -1 = from the extensions
    int rawTiff = 0;            // -tr
    int rawColorSpace = 1;      // -co
    int rawBrightnessMode = 0;  // -rb / -r
    int whiteBalance = 0, whiteBalanceUnder = 0, whiteBalanceNormal = 0, whiteBalanceOver = 0;
    int rawHighlight = 0;   // -hr
    int fakeExposures = 0;  // -af
    int flash = 0;          // -flash, -flashStrength, -flashBoost
    int flashStrength = 0;
    int flashStrengthGiven = 0;  // -flashStrength given, 0 included
    int flashBoost = -1;
    int sharedMemory = 0;  // -sm
    int smWidth = 0, smHeight = 0, smSamples = 0, smBits = 0;

    // Merge and HDR file.
    int curveMode = 0;    // -cu
    int keepSources = 0;  // -ca
    int hdrExr = 0, hdrTif16 = 0, hdrTif32 = 0, hdrDng16 = 0, hdrDng32 = 0;
    int hdrNormalize = 0;    // -hn
    int hdrRemove = 0;       // -h remove
    int keepMerged = 0;      // -mk (also -sm and the float/DNG HDR formats)
    int outOfCore = 0;       // -md
    int stripMode = 0;       // -mh
    std::string swapFolder;  // -sd

    // Result names.
    int naming = -1;         // -n / -ns; -1 unset
    std::string outputName;  // -o
    int outputNameGiven = 0;
    int overwrite = 0;   // -oo
    std::string suffix;  // -ns
    int suffixGiven = 0;
    int setNumber = 0;        // -q
    std::string destination;  // -d
    std::string listFile;     // -ofdf

    // Finishing.
    int resizeLong = 0, resizeShort = 0, resizeKeepRatio = 0;  // -rs
    float sharpenParams[3] = {0, 0, 0};                        // -sa -sr -st
    float contrastParams[4] = {0, 0, 0, 0};                    // -ch -cl -cs -cd
    std::string iptcKeyword;                                   // -k
    std::string watermarkFile;                                 // -watermarkFile
    int watermarkX = -1, watermarkY = -1, watermarkOpacity = -1;

    // Console.
    int lensList = 0;  // -lenslist

    // Sources: every argument from the first that does not begin with "-".
    std::vector<std::string> sources;

    // Settled after the option checks.
    int hdrWanted = 0;    // merged HDR image to be produced
    int methodCount = 0;  // methods counted by the result naming
    // Stream for the driver's own error messages once standard error has
    // been put on /dev/null for the libraries (stderr until then).
    FILE *errStream = stderr;
};

void printUsage(const char *programPath);
void printVersion();

// Scans the options, fills `opts` and appends the -x, -0 and -1 methods.
// Sets `finished` when the run ends here (usage, version, errors); the
// result is then the run's status. "-x list" exits the process with 0.
int parseCommandLine(int argc, char **argv, RunOptions &opts, ProcessingMethodList &methods, bool &finished);

// The checks that follow the scan, up to the naming rules: missing sources,
// output bits, EV range, white balance, alignment shift, naming.
// Returns 0 or the run's negative status.
int validateOptions(RunOptions &opts);

// Appends the methods of -2..., -4..., -t1 and -t2, in that order, with
// their settings (reading the -x1 / -x2 files).
void appendCommandLineMethods(RunOptions &opts, ProcessingMethodList &methods);

// Decides whether the merged HDR image is wanted and the method count used
// by the naming; the float and DNG HDR formats keep the merged image.
void settleHdrRequest(RunOptions &opts, const ProcessingMethodList &methods);

// Strip-mode rules (-mh) once the input type is known: -105, -106 or 0.
int applyStripModeRules(RunOptions &opts, ProcessingMethodList &methods, int inputType);

// The line that says Auto is not run on the pseudo-exposures of one raw
// file (-af), in both modes.
extern const char kAutoSkippedWarning[];

// -102 with its messages when there is nothing to do, else 0; called once
// the sources are known, -af settled. A method that cannot run (the
// two-image fusion of a preset, Auto on the pseudo-exposures of -af) is
// named: in both modes when such methods were all the run had to do; beside
// other work the two-image fusion in verbose mode, Auto where it would run.
int checkSomethingToDo(const RunOptions &opts, const ProcessingMethodList &methods);

// Diagnostic dump of the option values (-dbg).
void printOptionDiagnostics(const RunOptions &opts, const ProcessingMethodList &methods);
