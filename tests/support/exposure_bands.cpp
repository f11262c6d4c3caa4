#include "exposure_bands.h"

#include <cmath>
#include <cstdio>

#include "shared_testdata.h"

namespace vztest {

namespace {

// CIE Lab's companding of a ratio to the white point.
double labF(double t) {
    return t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16.0) / 116.0;
}

}  // namespace

Exposure measureExposure(const std::vector<unsigned char> &rgb) {
    Exposure e;
    const size_t n = rgb.size() / 3;
    if (n == 0) return e;
    double linear[256];
    for (int i = 0; i < 256; ++i) {
        const double c = i / 255.0;
        linear[i] = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    }
    double grey = 0, chroma = 0;
    size_t black = 0, white = 0;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char r = rgb[3 * i], g = rgb[3 * i + 1], b = rgb[3 * i + 2];
        grey += 0.299 * r + 0.587 * g + 0.114 * b;
        if (r == 0 || g == 0 || b == 0) ++black;
        if (r == 255 || g == 255 || b == 255) ++white;
        const double R = linear[r], G = linear[g], B = linear[b];
        const double x = 0.4124564 * R + 0.3575761 * G + 0.1804375 * B;
        const double y = 0.2126729 * R + 0.7151522 * G + 0.0721750 * B;
        const double z = 0.0193339 * R + 0.1191920 * G + 0.9503041 * B;
        const double fx = labF(x / 0.95047), fy = labF(y), fz = labF(z / 1.08883);
        chroma += std::hypot(500.0 * (fx - fy), 200.0 * (fy - fz));
    }
    e.meanGrey = grey / n;
    e.atBlack = 100.0 * black / n;
    e.atWhite = 100.0 * white / n;
    e.meanChroma = chroma / n;
    return e;
}

bool withinExposureBands(const Exposure &e) {
    return e.meanGrey >= 40 && e.meanGrey <= 200 && e.atBlack <= 10 && e.atWhite <= 10;
}

std::string exposureText(const Exposure &e) {
    char text[64];
    std::snprintf(text, sizeof text, "%.0f / %.1f / %.1f%s", e.meanGrey, e.atBlack, e.atWhite,
                  withinExposureBands(e) ? "" : " out");
    return text;
}

bool withinPeerRatios(const Exposure &e, const PeerFigures &peer) {
    const double grey = e.meanGrey / peer.meanGrey, chroma = e.meanChroma / peer.meanChroma;
    return grey >= 0.6 && grey <= 1.5 && chroma <= 1.6;
}

std::string peerRatioText(const Exposure &e, const PeerFigures &peer) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f / %.2f%s", e.meanGrey / peer.meanGrey, e.meanChroma / peer.meanChroma,
                  withinPeerRatios(e, peer) ? "" : " out");
    return text;
}

std::vector<RealScene> realScenes() {
    const std::string exr = sharedTestData() + "/hdr/openexr-samples/";
    const std::string rgbe = sharedTestData() + "/hdr/qtcreator/";
    const std::string world = sharedTestData() + "/hdr/blender-world/";
    const std::string tower = sharedTestData() + "/brackets/cr2-tower-3/tower_";
    const std::string desk = sharedTestData() + "/brackets/exr-desk-5/desk_";
    // StillLife is a night scene whose unlit background is black: the other
    // programs leave it out of the bands too (durand02, fattal02 and
    // reinhard02 with 18 % to 57 % of the pixels at 0 or 255), so it is shown
    // but not held to them, and durand02's picture of it is no yardstick.
    // WideColorGamut, a colour chart rather than a scene, is not among them.
    return {
            {"CandleGlass.exr", {exr + "CandleGlass.exr"}, false, false, {58.8, 8.2}},
            {"Desk.exr", {exr + "Desk.exr"}, false, false, {81.5, 15.2}},
            {"StillLife.exr", {exr + "StillLife.exr"}, false, true, {}},
            {"preview_landscape.hdr", {rgbe + "preview_landscape.hdr"}, false, false, {92.0, 19.7}},
            {"preview_studio.hdr", {rgbe + "preview_studio.hdr"}, false, false, {70.9, 3.3}},
            {"Tigers.hdr", {sharedTestData() + "/formats/vampyre/Tigers.hdr"}, false, false, {182.2, 6.2}},
            {"city.exr", {world + "city.exr"}, false, false, {99.7, 7.2}},
            {"courtyard.exr", {world + "courtyard.exr"}, false, false, {60.9, 9.6}},
            {"forest.exr", {world + "forest.exr"}, false, false, {77.0, 10.1}},
            {"interior.exr", {world + "interior.exr"}, false, false, {132.0, 9.9}},
            {"night.exr", {world + "night.exr"}, false, false, {71.1, 5.0}},
            {"studio.exr", {world + "studio.exr"}, false, false, {79.4, 4.1}},
            {"sunrise.exr", {world + "sunrise.exr"}, false, false, {67.7, 16.3}},
            {"sunset.exr", {world + "sunset.exr"}, false, false, {94.7, 11.2}},
            {"tower bracket", {tower + "1.jpg", tower + "2.jpg", tower + "3.jpg"}, true, false, {127.3, 12.5}},
            {"desk bracket", {desk + "1.jpg", desk + "2.jpg", desk + "3.jpg", desk + "4.jpg", desk + "5.jpg"}, true,
             false, {101.0, 17.9}},
    };
}

}  // namespace vztest
