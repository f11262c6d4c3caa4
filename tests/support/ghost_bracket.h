// Synthetic brackets for the ghost-removal tests and benchmark: a smooth
// scene photographed at several exposures through a 2.2 gamma, optionally
// with an object that appears in one exposure only.
#pragma once
#include <cstdint>
#include <vector>

namespace vztest {

struct GhostBracket {
    int width = 0, height = 0, count = 0, spp = 3;
    std::vector<float> exposures;       // relative exposure per source
    std::vector<unsigned char> pixels;  // count 8-bit images, interleaved RGB
    // Box of the moving object (empty when none): present only in source
    // objectSource.
    int objX = 0, objY = 0, objW = 0, objH = 0, objectSource = -1;
};

// Scene radiance rises smoothly across the image so that the darkest
// exposure reads about 70..120 and every pair of exposures is comparable;
// coloured (red and green ramps running opposite ways) or grey.
GhostBracket makeGhostBracket(int width, int height, const std::vector<float> &exposures, int objectSource = -1,
                              int objX = 0, int objY = 0, int objW = 0, int objH = 0, bool grey = false);

// The same smooth scene (coloured) with a bright red mast, columns
// mastX .. mastX + mastW - 1 from row height / 8 down to row height * 7 / 8,
// that moved between the shots: source `reference` sees it at mastX, every
// other source at otherX (none when otherX is negative). objX .. objH give
// the reference's mast, objectSource the reference.
GhostBracket makeMovedMastBracket(int width, int height, const std::vector<float> &exposures, int reference,
                                  int mastX, int otherX, int mastW);

// How solid a red object shows in an 8-bit RGB picture (rows of width * 3
// samples): the given percentile (0..100) of the CIE a* (sRGB, D65) of the
// pixels of the box.
double boxRedness(const unsigned char *rgb, int width, int x0, int y0, int w, int h, double percentile);

// 8-bit value of a radiance seen at an exposure.
unsigned char exposeSample(double radiance, double exposure);

}  // namespace vztest
