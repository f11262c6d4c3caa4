#include "exposure_bands.h"

#include <cstdio>

#include "shared_testdata.h"

namespace vztest {

Exposure measureExposure(const std::vector<unsigned char> &rgb) {
    Exposure e;
    const size_t n = rgb.size() / 3;
    if (n == 0) return e;
    double grey = 0;
    size_t black = 0, white = 0;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char r = rgb[3 * i], g = rgb[3 * i + 1], b = rgb[3 * i + 2];
        grey += 0.299 * r + 0.587 * g + 0.114 * b;
        if (r == 0 || g == 0 || b == 0) ++black;
        if (r == 255 || g == 255 || b == 255) ++white;
    }
    e.meanGrey = grey / n;
    e.atBlack = 100.0 * black / n;
    e.atWhite = 100.0 * white / n;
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

std::vector<RealScene> realScenes() {
    const std::string exr = sharedTestData() + "/hdr/openexr-samples/";
    const std::string rgbe = sharedTestData() + "/hdr/qtcreator/";
    const std::string tower = sharedTestData() + "/brackets/cr2-tower-3/tower_";
    const std::string desk = sharedTestData() + "/brackets/exr-desk-5/desk_";
    // StillLife is a night scene whose unlit background is black: the other
    // programs leave it out of the bands too (durand02, fattal02 and
    // reinhard02 with 18 % to 57 % of the pixels at 0 or 255), so it is shown
    // but not held to them. WideColorGamut, a colour chart rather than a
    // scene, is not among them.
    return {
            {"CandleGlass.exr", {exr + "CandleGlass.exr"}, false, false},
            {"Desk.exr", {exr + "Desk.exr"}, false, false},
            {"StillLife.exr", {exr + "StillLife.exr"}, false, true},
            {"preview_landscape.hdr", {rgbe + "preview_landscape.hdr"}, false, false},
            {"preview_studio.hdr", {rgbe + "preview_studio.hdr"}, false, false},
            {"tower bracket", {tower + "1.jpg", tower + "2.jpg", tower + "3.jpg"}, true, false},
            {"desk bracket", {desk + "1.jpg", desk + "2.jpg", desk + "3.jpg", desk + "4.jpg", desk + "5.jpg"}, true,
             false},
    };
}

}  // namespace vztest
