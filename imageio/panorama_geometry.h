// Geometry and interpolation weights of the mirror-ball remap (internal to
// imageio; the tests check them directly).
#pragma once

namespace imageio_internal {

// Position (x, y) on a mirror ball of W x H pixels of the direction at
// longitude phi and latitude angle alpha (0 at the top row, pi at the bottom).
void mirrorBallPosition(double phi, double alpha, int W, int H, double *x, double *y);

// Longitude and latitude angle of panorama pixel (j, i) of a 2W x H panorama.
void panoramaAngles(int j, int i, int W, int H, double *phi, double *alpha);

// Weights of the four-by-four cubic for the neighbours -1, 0, +1, +2 at the
// fraction f; they sum to 1 and give the sample itself at f = 0.
void cubicWeights(double f, double w[4]);

}  // namespace imageio_internal
