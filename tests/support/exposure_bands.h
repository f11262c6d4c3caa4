// How well exposed a picture is, by three figures, and the real scenes of the
// shared test data that the built-in presets are judged on. Used by the
// tests and by the benchmark that sets our presets beside other programs.
#pragma once
#include <string>
#include <vector>

namespace vztest {

// Figures of an 8-bit RGB picture: its mean grey level (Rec. 601 luma,
// 0..255) and the percentages of its pixels with a channel at 0 and at 255.
struct Exposure {
    double meanGrey = 0;
    double atBlack = 0;
    double atWhite = 0;
};
Exposure measureExposure(const std::vector<unsigned char> &rgb);
// A well-exposed picture: mean grey 40 to 200, at most 10 % of the pixels
// with a channel at 0, at most 10 % with a channel at 255.
bool withinExposureBands(const Exposure &e);
// "76 / 0.0 / 1.2", with " out" when outside the bands.
std::string exposureText(const Exposure &e);

// A real scene: an HDR file (one source) or a bracket of JPEGs, merged.
struct RealScene {
    std::string name;
    std::vector<std::string> sources;  // paths below the shared test data
    bool bracket;
    // A scene the presets are not held to the bands on (why is in the .cpp).
    bool exempt;
};
std::vector<RealScene> realScenes();

}  // namespace vztest
