// A noisy 8-bit RGB test scene of flat patches and step edges, and the
// measures a noise reduction is judged by: patch mean and standard
// deviation, and the 10-90 % width of an edge.
#pragma once
#include <cstdint>
#include <vector>

namespace noisefix {

// 320 x 240: the top half is 45 left of column 160 and 130 right of it,
// the bottom half 85 and 110; channel c adds 5 c. Gaussian noise of the
// given deviation, rounded and clipped. The levels stay below the
// highlights, where the reduction deliberately keeps more of the source.
constexpr int kWidth = 320, kHeight = 240;
std::vector<uint8_t> noisyPatches(float sigma, unsigned seed);

// The four 40 x 40 patches, one inside each quadrant, away from the edges.
struct Patch {
    int x, y;
};
constexpr Patch kPatches[4] = {{40, 40}, {240, 40}, {40, 160}, {240, 160}};

struct Stats {
    double mean, stddev;
};
// Statistics of one channel over a 40 x 40 patch of an image kWidth wide.
Stats patchStats(const std::vector<uint8_t> &img, Patch p, int channel);

// 10-90 % width in pixels of the vertical step at column 160 of the top
// half, on the channel averaged over rows 20 to 99.
double edgeWidth(const std::vector<uint8_t> &img, int channel);

}  // namespace noisefix
