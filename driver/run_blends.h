// The blending methods that work straight on the bracket buffer (Average,
// Intensive, Auto), run inside the strip loop before the fusion methods,
// and the status that ends a run.
#pragma once
#include <cstddef>

#include "driver/finishing.h"
#include "driver/method_list.h"
#include "driver/options.h"
#include "driver/result_names.h"

// What the blending group needs from the run's stages.
struct SimpleBlendContext {
    const RunOptions *opts = nullptr;
    const ProcessingMethodList *methods = nullptr;  // the whole method list
    const ResultNames *names = nullptr;
    int width = 0, height = 0, spp = 0;
    int bits = 0;                      // sources' bits per sample
    int blendBits = 0;                 // bits of the blending results
    int rowSamples = 0;                // row length of the sources in samples
    int outRowSamples = 0;             // row length of the results in samples
    int sourceCount = 0;               // images in the bracket (without a flash image)
    unsigned char *bracket = nullptr;  // bracket buffer
    size_t bracketBytes = 0;           // its size (Auto borrows its start)
    // Images that Average and Intensive blend: the synthetic exposures with
    // -af, else the bracket buffer.
    unsigned char *blendImages = nullptr;
    int blendImageCount = 0;
    size_t resultBytes = 0;  // blending output size
    // Template of every result's SaveImageParams (type = the blending
    // results' type); xmpMethod and tmParams are set per method.
    SaveImageParams save{};
    const char *firstSource = nullptr;         // metadata source of Average
    const char *baseExposureSource = nullptr;  // metadata source of the others
    const char *listFile = nullptr;            // -ofdf, or null
    ResultSaving saving;                       // how the results are saved
    int *savedCount = nullptr;                 // incremented for every saved result, when given
};

// Runs Average (the first one listed), every Intensive method, then Auto
// (the first one listed). A failing method or save is reported and the next
// method runs; the first such failure's status is kept in *firstFailure
// (left alone when it already holds one). Returns 0, or the negative status
// of a failed result-buffer allocation (also when resultBytes is too small
// for the result), which ends the run.
int runSimpleBlends(const SimpleBlendContext &ctx, int *firstFailure);

// Status that main returns: a negative status as it is; otherwise the first
// failure of a method or a save when there was one; otherwise 0.
int endOfRunStatus(int status, int firstFailure);

// Reports, in verbose mode, a blending, fusion or tone-mapping method whose
// engine failed with status r.
void reportMethodFailure(int r);
