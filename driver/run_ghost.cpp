// Ghost masks of a run: the reference exposure, the user's painted masks or
// the automatic detection of what moved between the exposures.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "adjust/adjust.h"
#include "driver/file_names.h"
#include "driver/ghost_mask_file.h"
#include "driver/run.h"
#include "driver/run_state.h"
#include "hdrmerge/hdrmerge.h"
#include "imageio/imageio.h"
#include "tonemap/tonemap.h"

namespace {

const char kGhostNoMemory[] =
        "Insufficient memory to apply ghost removal.  Please try processing without this option.\n";

// Bytes of count planes of one bit per pixel.
bool planeBytes(int width, int height, int count, size_t &bytes) {
    // Bits are packed over the whole image, not row by row, and each plane is rounded up to a full
    // byte: 5 x 3 pixels are 15 bits, so 2 bytes per plane.
    size_t pixels = 0;
    if (!checkedSize({width, height}, pixels)) return false;
    return checkedSize({static_cast<int64_t>((pixels + 7) / 8), count}, bytes);
}

// Loads the painted masks, one plane and one source index per mask, through fit_ghost_masks. Only
// a lack of memory gives a negative status; masks that cannot be used switch ghost removal off and
// return 0, so the merge goes on without them.
int userMasks(RunState &st) {
    RunOptions &o = st.opts;
    const int count = o.ghostMaskCount > 0 ? o.ghostMaskCount : st.bracketCount;
    if (count > st.bracketCount) {
        std::fprintf(st.err,
                     "Cannot use ghost mask: it contains %d images but there are only %d %ssource files.  "
                     "Deghosting will not be done.\n",
                     count, st.bracketCount, st.flashGiven ? " non flash" : "");
        o.ghostRemoval = 0;
        return 0;
    }
    size_t bytes = 0;
    if (!planeBytes(st.width, st.height, count, bytes)) {
        std::fputs(kGhostNoMemory, st.err);
        return -4;
    }
    st.ghostPlanes = allocZeroed({static_cast<int64_t>(bytes)});
    st.ghostSources.assign(static_cast<size_t>(count), 0);
    if (!st.ghostPlanes) {
        std::fputs(kGhostNoMemory, st.err);
        return -4;
    }
    const int r = fit_ghost_masks(st.err, o.ghostMaskFile.c_str(), o.ghostMaskWidth, o.ghostMaskHeight, count,
                                  st.bracketCount, st.width, st.height, st.ghostSources.data(), st.ghostPlanes.get());
    if (r == GHOSTMASK_FIT_NO_MEMORY) return -4;
    if (r != GHOSTMASK_FIT_READY) {
        st.ghostPlanes.reset();
        st.ghostSources.clear();
        o.ghostRemoval = 0;
        return 0;
    }
    // Set only once the planes and sources are filled: mergeStrip takes the ghost-free path when
    // this count is above zero.
    st.ghostCount = count;
    return 0;
}

// Fills a single plane by automatic detection. prepareGhostMasks must have chosen ghostReference
// first, as that image becomes the mask's only source.
int detectedMask(RunState &st) {
    const RunOptions &o = st.opts;
    size_t bytes = 0;
    if (!planeBytes(st.width, st.height, 1, bytes)) {
        std::fputs(kGhostNoMemory, st.err);
        return -4;
    }
    st.ghostPlanes = allocZeroed({static_cast<int64_t>(bytes)});
    if (!st.ghostPlanes) {
        std::fputs(kGhostNoMemory, st.err);
        return -4;
    }
    float settings[18] = {};
    settings[0] = static_cast<float>(ghost_threshold_from_strength(o.ghostStrength));
    // The detector may replace the exposures by its own estimates: it gets
    // a copy.
    std::vector<float> e(st.ev.begin(), st.ev.begin() + st.bracketCount);
    // A spacing of -1 is passed when every source has its exposure and no spacing is forced;
    // mergeStrip makes the same choice for the merge.
    const float spacing = (st.allHaveExposure && !o.forceEvSpacing) ? -1.0f : o.evSpacing;
    if (debug) std::printf("Ghost detection: threshold %g, reference source %d\n", settings[0], st.ghostReference + 1);
    const int r = bm_ghost_detect_threads(o.workerCount, settings, st.bracketCount, st.width, st.height, st.spp,
                                          st.bits, spacing, 0, e.data(), st.bracket.get(), st.ghostPlanes.get());
    if (r == -4) {
        std::fputs(kGhostNoMemory, st.err);
        return -4;
    }
    if (r < 0) {
        // The detector refused the images: the merge runs without masks.
        st.ghostPlanes.reset();
        st.opts.ghostRemoval = 0;
        return 0;
    }
    st.ghostSources.assign(1, st.ghostReference);
    st.ghostCount = 1;
    return 0;
}

}  // namespace

int ghostReferencePosition(const std::vector<float> &relEV, float target) {
    const int n = static_cast<int>(relEV.size());
    if (n < 2) return 0;
    for (int pos = 1; pos < n; ++pos) {
        if (relEV[pos] > target) {
            if (std::fabs(relEV[pos - 1] - target) < std::fabs(relEV[pos] - target)) return pos - 1;
            return pos;
        }
    }
    // No later value exceeds the target, so the last position is the nearest.
    return n - 1;
}

// Adds up the pixels of all levels, each side halved and rounded up. The number of halvings is the
// shorter side, so 1 x 1 levels repeat: 4 x 3 gives 12 + 4 + 1 + 1 = 18. mergeStrip sizes the
// merged buffer from this length and mergeWithGhostMasks hands the same one to bm_deghost, so both
// must keep using it.
int64_t deghostPyramidLength(int width, int height) {
    if (width < 1 || height < 1) return -1;
    int64_t w = width, h = height;
    int64_t len = w * h;
    const int halvings = std::min(width, height);
    for (int k = 0; k < halvings; ++k) {
        w = (w + 1) / 2;
        h = (h + 1) / 2;
        len += w * h;
    }
    return len;
}

// Converts one source image to the 8-bit form that mergeWithGhostMasks puts in front of its work
// buffer. A givenResponse must hold 65536 entries, as it is indexed by the 16-bit sample value.
void ghostSourceSamples(int bits, const float *givenResponse, const void *from, unsigned char *to, size_t samples) {
    if (bits == 8) {
        std::memcpy(to, from, samples);
        return;
    }
    const uint16_t *s16 = static_cast<const uint16_t *>(from);
    if (!givenResponse) {
        for (size_t i = 0; i < samples; ++i) to[i] = static_cast<unsigned char>(s16[i] >> 8);
        return;
    }
    std::vector<unsigned char> table(65536);
    for (size_t v = 0; v < table.size(); ++v) {
        const double light = givenResponse[v] > 0.0f ? static_cast<double>(givenResponse[v]) : 0.0;
        // Light 0.5 becomes 187; light 1.0 gives 256, which the next line caps at 255 so that it
        // does not wrap to 0.
        const double code = std::floor(256.0 * std::pow(light, 1.0 / 2.2) + 0.5);
        table[v] = static_cast<unsigned char>(code > 255.0 ? 255.0 : code);
    }
    for (size_t i = 0; i < samples; ++i) to[i] = table[s16[i]];
}

int prepareGhostMasks(RunState &st) {
    RunOptions &o = st.opts;
    if (!o.ghostRemoval) return 0;
    const int n = st.bracketCount;
    if (n < 2 || st.spp != 3 || (st.bits != 8 && st.bits != 16)) {
        // Nothing can move in one image, and the ghost-free merge works on
        // colour images of 8 or 16 bits only.
        std::fprintf(st.err,
                     "Ghost removal needs at least two colour images of 8 or 16 bits.  Deghosting will not "
                     "be done.\n");
        o.ghostRemoval = 0;
        return 0;
    }
    // Reference image: by relative EV in ascending exposure order.
    std::vector<int> order;
    // Indexes beyond the bracket are left out, so the reference is always one of the merged
    // exposures.
    for (int k : st.order)
        if (k < n) order.push_back(k);
    const float base = st.ev[st.baseIndex];
    std::vector<float> rel;
    // Four times the base exposure gives +2. An exposure that is not positive counts as 0, which
    // keeps log2 and the division off invalid values.
    for (int k : order) rel.push_back(st.ev[k] > 0 && base > 0 ? std::log2(st.ev[k] / base) : 0.0f);
    // The position found is one in the sorted order; order[] turns it back into a source index.
    st.ghostReference = order.empty() ? 0 : order[ghostReferencePosition(rel, o.ghostReferenceEV)];

    if (!o.ghostMaskFile.empty()) return userMasks(st);
    return detectedMask(st);
}
