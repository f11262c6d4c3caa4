// How well exposed a picture is, by three figures, how colourful it is, and
// the real scenes of the shared test data that the built-in presets are
// judged on. Used by the tests and by the benchmark that sets our presets
// beside other programs.
#pragma once
#include <string>
#include <vector>

namespace vztest {

// Figures of an 8-bit RGB picture: its mean grey level (Rec. 601 luma,
// 0..255), the percentages of its pixels with a channel at 0 and at 255, and
// its mean chroma (C*ab of CIE Lab, the pixels read as sRGB, D65 white).
struct Exposure {
    double meanGrey = 0;
    double atBlack = 0;
    double atWhite = 0;
    double meanChroma = 0;
};
Exposure measureExposure(const std::vector<unsigned char> &rgb);
// A well-exposed picture: mean grey 40 to 200, at most 10 % of the pixels
// with a channel at 0, at most 10 % with a channel at 255.
bool withinExposureBands(const Exposure &e);
// "76 / 0.0 / 1.2", with " out" when outside the bands.
std::string exposureText(const Exposure &e);

// The picture that pfstools' durand02 tone mapper makes of a scene
// (`pfsin | pfstmo_durand02 | pfsgamma -g 2.2 | pfsout`, for a bracket of our
// merge of it), as a yardstick of how light and how colourful a plain,
// natural rendering of that scene is. Kept as figures because the peer is
// not installed everywhere the tests run.
struct PeerFigures {
    double meanGrey = 0;  // 0: no figures for this scene
    double meanChroma = 0;
};
// Balancer's picture beside the peer's: a mean grey 0.6 to 1.5 times the
// peer's and a mean chroma at most 1.6 times the peer's.
bool withinPeerRatios(const Exposure &e, const PeerFigures &peer);
// "1.12 / 1.40" (mean grey ratio / mean chroma ratio), with " out" when
// outside the ratios.
std::string peerRatioText(const Exposure &e, const PeerFigures &peer);

// A real scene: an HDR file (one source) or a bracket of JPEGs, merged.
struct RealScene {
    std::string name;
    std::vector<std::string> sources;  // paths below the shared test data
    bool bracket;
    // A scene the presets are not held to the bands on (why is in the .cpp).
    bool exempt;
    // durand02's picture, for a scene on which it is itself well exposed.
    PeerFigures durand02;
};
std::vector<RealScene> realScenes();

}  // namespace vztest
