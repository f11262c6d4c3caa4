// How well exposed a picture is, how it keeps the scene's colours beside
// another program's picture of the same scene, and the real scenes of the
// shared test data that the built-in presets are judged on. Used by the tests
// and by the benchmark that sets our presets beside other programs.
#pragma once
#include <string>
#include <vector>

namespace vztest {

// Figures of an 8-bit RGB picture: its mean grey level (Rec. 601 luma,
// 0..255), the percentages of its pixels with a channel at 0 and at 255,
// its mean chroma (C*ab of CIE Lab, the pixels read as sRGB, D65 white), and
// the percentage of pixels crushed to black: their brightest channel at 3 or
// less, where no detail or colour is left.
struct Exposure {
    double meanGrey = 0;
    double atBlack = 0;
    double atWhite = 0;
    double meanChroma = 0;
    double crushed = 0;
};
Exposure measureExposure(const std::vector<unsigned char> &rgb);
// A well-exposed picture: mean grey 40 to 200, at most 10 % of the pixels
// with a channel at 0, at most 10 % with a channel at 255, or 1.5 times
// `plainAtWhite` where that is more: the share at 255 of a plain rendering
// of the scene (durand02's), for a scene that clips in any rendering.
bool withinExposureBands(const Exposure &e, double plainAtWhite = 0);
// "76 / 0.0 / 1.2", with " out" when outside the bands.
std::string exposureText(const Exposure &e, double plainAtWhite = 0);
// Why a rendering is no picture of the scene and takes no part in a
// comparison: "failed" when it holds no pixels (it could not be read),
// "failed (all N)" when every sample is N, as a peer's that failed to render
// gives; empty for a picture.
std::string renderingFailure(const std::vector<unsigned char> &rgb);

// A picture brought to at most 1024 pixels on its long side for comparisons
// pixel by pixel: each pixel the mean of a square of f x f pixels (f the
// smallest whole factor that fits), the rest of the rows and columns left
// out. Samples stay 0..255, unrounded.
struct ReducedPicture {
    int width = 0;
    int height = 0;
    std::vector<double> rgb;
};
ReducedPicture reducedPicture(const std::vector<unsigned char> &rgb, int width, int height);

// Where a picture is coloured, and in which hue: one byte a pixel of a
// reduced picture, 0 where its chroma is 20 or less, else 1 + its hue angle
// (atan2(b*, a*)) in 64 steps of 5.625 degrees. Kept with the tests for the
// peer's picture of each scene, as a gzip-compressed binary PGM.
struct HueMap {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> code;
};
HueMap hueMap(const ReducedPicture &picture);
bool writeHueMap(const std::string &path, const HueMap &map);
bool readHueMap(const std::string &path, HueMap *map);

// a* and b* of CIE Lab (D65 white) of an sRGB colour with samples 0..255.
void srgbToAb(double r, double g, double b, double *a, double *bStar);

// The median of some values (0 for none).
double medianOf(std::vector<double> values);

// A decoded binary PPM (P6, 8 bits), as pfstools writes it; empty when it
// cannot be read.
std::vector<unsigned char> ppmPixels(const std::string &path, int *w, int *h);

// The picture that pfstools' durand02 tone mapper makes of a scene (for a
// bracket, of our merge of it), as a yardstick of a plain, natural rendering:
// how light it is, how many pixels it crushes or clips, how colourful its
// coloured pixels are and how much fine detail it shows. Kept as figures, with
// its hue map in a file, because the peer is not installed everywhere the
// tests run.
struct PeerFigures {
    double meanGrey = 0;  // 0: no figures for this scene
    double crushed = 0;
    double atWhite = 0;
    double colouredChroma = 0;  // mean C*ab over its hue map's coloured pixels
    double fineDetail = 0;      // spread of the Laplacian of the reduced grey
    double colouredShare = 0;   // % of the reduced pixels that are coloured
};
// With `hues`, also the hue map of the picture the figures were taken from.
PeerFigures peerFigures(const std::vector<unsigned char> &rgb, int width, int height, HueMap *hues = nullptr);

// Spread (standard deviation) of the four-neighbour Laplacian of the grey of
// a reduced picture: how much fine detail and grain it shows.
double fineDetail(const ReducedPicture &picture);

// A picture beside the peer's picture of the same scene.
struct BesidePeer {
    double greyRatio = 0;     // mean grey / the peer's
    double chromaRatio = 0;   // mean chroma over the peer's coloured pixels / the peer's
    double hueShifted = 0;    // % of those pixels whose hue is more than 20 degrees off
    double detailRatio = 0;   // fine detail / the peer's
    bool comparable = false;  // the hue map has the reduced picture's size
};
BesidePeer besidePeer(const Exposure &e, const ReducedPicture &picture, const PeerFigures &peer,
                      const HueMap &peerHues);

// A real scene: an HDR file (one source) or a bracket of JPEGs, merged.
// The share of pixels with a channel at 255 that Balancer may reach on a
// scene, unless the scene sets its own (RealScene::balancerAtWhite).
constexpr double kBalancerAtWhite = 3.0;

struct RealScene {
    std::string name;
    std::vector<std::string> sources;  // paths below the shared test data
    bool bracket;
    // A scene the presets are not held to the bands on (why is in the .cpp).
    bool exempt;
    bool night;  // a night scene, to stay dark
    bool chart;  // a colour chart, not a scene
    // durand02's picture and the file of its hue map below tests/data.
    PeerFigures durand02;
    std::string durand02Hues;
    // The share of pixels with a channel at 255 that Balancer may reach
    // (or 1.5 times durand02's, where that is more); higher than 3 % only
    // where no setting of Balancer keeps to 3 % (why is in the .cpp).
    double balancerAtWhite = kBalancerAtWhite;
};
std::vector<RealScene> realScenes();
// The path of a scene's kept durand02 hue map.
std::string durand02HueFile(const RealScene &scene);

// What Balancer must keep beside durand02 on one scene. Each measure holds
// unless durand02 itself fails it there:
//  - shadows: at most 2 % of the pixels crushed to black;
//  - colours: over durand02's coloured pixels, at least 0.7 times its mean
//    chroma, and at most 8 % of them more than 20 degrees off in hue (where
//    at least 2 % of durand02's pixels are coloured, enough to judge by);
//  - exposure: a mean grey 0.5 to 2 times durand02's, at most 1.5 times for
//    a night scene;
//  - highlights: at most 3 % of the pixels with a channel at 255 (the
//    scene's balancerAtWhite), or 1.5 times durand02's share where that is
//    more.
// A colour chart is held to neither of the last two: no light level is right
// for it, and its colours outside sRGB clip in any rendering.
// Returns what fails, empty when all hold; the median of the chroma ratios
// over the scenes is held apart (at least kMedianChromaRatio).
std::vector<std::string> balancerFailures(const RealScene &scene, const Exposure &e, const BesidePeer &b);
// Whether a scene has enough coloured pixels to judge its colours by.
bool judgesColours(const PeerFigures &peer);
constexpr double kMedianChromaRatio = 0.85;
// "grey x1.12, 0.1 % crushed, 1.2 % at 255, chroma x0.93, 1.0 % hue-shifted,
// detail x1.40".
std::string besidePeerText(const Exposure &e, const BesidePeer &b);

}  // namespace vztest
