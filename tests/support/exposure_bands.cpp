/*
 * Measures 8-bit RGB pictures and judges them beside kept figures of a reference rendering. Pixels
 * take two routes: measureExposure counts over the full-size picture, while reducedPicture
 * averages it down for hueMap, fineDetail and overColoured. peerFigures runs both routes on the
 * reference picture; besidePeer sets another picture against such figures and a hue map, and
 * balancerFailures turns the resulting ratios into messages. A hue map and the picture beside it
 * are matched by pixel index alone, so both must come from the same reduction.
 */
#include "exposure_bands.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <utility>

#include "test_support.h"

namespace vztest {

namespace {

const double kPi = 3.14159265358979323846;

// CIE Lab's companding of a ratio to the white point.
double labF(double t) {
    // A cube root grows infinitely steep towards 0, so a straight line takes over for dark ratios.
    // Both branches give 6/29 at the joint, 216/24389 (about 0.0089), which leaves no jump there.
    return t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16.0) / 116.0;
}

// Undoes the sRGB encoding. It takes a double because reduced pictures hold fractional samples;
// 8-bit levels 0 to 10 fall on the straight part (0.04045 * 255 is about 10.3).
double linearOf(double v) {
    const double c = v / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// a* and b* of a linear sRGB colour.
void abOf(double R, double G, double B, double *a, double *b) {
    const double x = 0.4124564 * R + 0.3575761 * G + 0.1804375 * B;
    const double y = 0.2126729 * R + 0.7151522 * G + 0.0721750 * B;
    const double z = 0.0193339 * R + 0.1191920 * G + 0.9503041 * B;
    // Dividing by the white point, which is the sum of each matrix row, brings the three ratios of
    // any grey to the same value, so its a* and b* come out at practically 0. The row of y already
    // sums to 1.
    const double fx = labF(x / 0.95047), fy = labF(y), fz = labF(z / 1.08883);
    *a = 500.0 * (fx - fy);
    *b = 200.0 * (fy - fz);
}

void abOfPixel(const ReducedPicture &p, size_t i, double *a, double *b) {
    abOf(linearOf(p.rgb[3 * i]), linearOf(p.rgb[3 * i + 1]), linearOf(p.rgb[3 * i + 2]), a, b);
}

const double kColoured = 20.0;  // C*ab above which a pixel counts as coloured
// The codes in kept hue map files depend on this and on kColoured, so changing either makes those
// files stale. Codes run up to 1 + (kHueSteps - 1) and must fit a byte.
const int kHueSteps = 64;

double hueDegrees(double a, double b) {
    // atan2 gives -180 to 180 degrees, and the negative half is moved up: a = 10, b = -10 gives
    // -45, hence 315.
    double h = std::atan2(b, a) * 180.0 / kPi;
    return h < 0 ? h + 360.0 : h;
}

}  // namespace

void srgbToAb(double r, double g, double b, double *a, double *bStar) {
    abOf(linearOf(r), linearOf(g), linearOf(b), a, bStar);
}

// Taken by value, so that sorting leaves the caller's order alone. An even count gives the mean of
// the two middle values: 1, 2, 4, 8 gives 3.
double medianOf(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

Exposure measureExposure(const std::vector<unsigned char> &rgb) {
    Exposure e;
    const size_t n = rgb.size() / 3;
    if (n == 0) return e;
    // Samples are bytes, so 256 entries cover them and the loop needs no power function per
    // channel.
    double linear[256];
    for (int i = 0; i < 256; ++i) linear[i] = linearOf(i);
    double grey = 0, chroma = 0;
    size_t black = 0, white = 0, crushed = 0;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char r = rgb[3 * i], g = rgb[3 * i + 1], b = rgb[3 * i + 2];
        grey += 0.299 * r + 0.587 * g + 0.114 * b;
        // One channel is enough here, so pure red (255, 0, 0) counts both at black and at white.
        // It does not count as crushed, since that test looks at the brightest channel.
        if (r == 0 || g == 0 || b == 0) ++black;
        if (r == 255 || g == 255 || b == 255) ++white;
        if (std::max({r, g, b}) <= 3) ++crushed;
        double a, bb;
        abOf(linear[r], linear[g], linear[b], &a, &bb);
        chroma += std::hypot(a, bb);
    }
    e.meanGrey = grey / n;
    e.atBlack = 100.0 * black / n;
    e.atWhite = 100.0 * white / n;
    e.meanChroma = chroma / n;
    e.crushed = 100.0 * crushed / n;
    return e;
}

bool withinExposureBands(const Exposure &e, double plainAtWhite) {
    // The plain rendering's share widens the last limit once it passes about 6.7 %: 10.34 gives
    // 15.51 %, while 4 leaves it at 10 %.
    return e.meanGrey >= 40 && e.meanGrey <= 200 && e.atBlack <= 10 && e.atWhite <= std::max(10.0, 1.5 * plainAtWhite);
}

std::string exposureText(const Exposure &e, double plainAtWhite) {
    char text[64];
    std::snprintf(text, sizeof text, "%.0f / %.1f / %.1f%s", e.meanGrey, e.atBlack, e.atWhite,
                  withinExposureBands(e, plainAtWhite) ? "" : " out");
    return text;
}

std::string renderingFailure(const std::vector<unsigned char> &rgb) {
    if (rgb.empty()) return "failed";
    // Samples are compared, not pixels: a flat picture of (10, 20, 30) differs at its second
    // sample and passes as a picture.
    for (unsigned char v : rgb)
        if (v != rgb[0]) return "";
    return "failed (all " + std::to_string(rgb[0]) + ")";
}

ReducedPicture reducedPicture(const std::vector<unsigned char> &rgb, int width, int height) {
    ReducedPicture p;
    // A buffer too short for the stated size gives a 0 x 0 picture, from which hueMap makes an
    // empty map and fineDetail 0. Samples beyond the stated size are ignored.
    if (width <= 0 || height <= 0 || rgb.size() < 3 * static_cast<size_t>(width) * height) return p;
    const int longSide = std::max(width, height);
    // Division rounded up: a long side of 1024 gives f = 1, 1025 gives 2, and 4000 gives 4, so
    // 1000 pixels. A side shorter than f reduces to 0 and leaves no pixels.
    const int f = (longSide + 1023) / 1024;
    p.width = width / f;
    p.height = height / f;
    p.rgb.assign(3 * static_cast<size_t>(p.width) * p.height, 0.0);
    const double area = static_cast<double>(f) * f;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            double s[3] = {0, 0, 0};
            for (int dy = 0; dy < f; ++dy) {
                // Steps by the full source width, so the columns left over at the right are passed
                // by. With f = 4, output pixel (2, 1) starts at source column 8, row 4.
                const unsigned char *row = rgb.data() + 3 * (static_cast<size_t>(y * f + dy) * width + x * f);
                for (int dx = 0; dx < f; ++dx)
                    for (int c = 0; c < 3; ++c) s[c] += row[3 * dx + c];
            }
            double *out = p.rgb.data() + 3 * (static_cast<size_t>(y) * p.width + x);
            // The mean is of the encoded samples, not of linear light; with f = 1 they pass
            // through unchanged.
            for (int c = 0; c < 3; ++c) out[c] = s[c] / area;
        }
    return p;
}

HueMap hueMap(const ReducedPicture &picture) {
    HueMap m;
    m.width = picture.width;
    m.height = picture.height;
    const size_t n = static_cast<size_t>(m.width) * m.height;
    m.code.assign(n, 0);
    for (size_t i = 0; i < n; ++i) {
        double a, b;
        abOfPixel(picture, i, &a, &b);
        if (std::hypot(a, b) <= kColoured) continue;
        // A hue of 90 degrees falls in step 16 and gets code 17, as 0 is kept for uncoloured
        // pixels. The remainder is needed because a tiny negative angle plus 360 can round to 360
        // itself, which would give step 64.
        const int step = static_cast<int>(hueDegrees(a, b) / 360.0 * kHueSteps) % kHueSteps;
        m.code[i] = static_cast<unsigned char>(1 + step);
    }
    return m;
}

bool writeHueMap(const std::string &path, const HueMap &map) {
    gzFile f = gzopen(path.c_str(), "wb9");
    if (!f) return false;
    const std::string head = "P5\n" + std::to_string(map.width) + " " + std::to_string(map.height) + "\n255\n";
    bool ok = gzwrite(f, head.data(), static_cast<unsigned>(head.size())) == static_cast<int>(head.size());
    ok = ok && (map.code.empty() || gzwrite(f, map.code.data(), static_cast<unsigned>(map.code.size())) ==
                                            static_cast<int>(map.code.size()));
    // gzclose comes first so that the file is closed even after a failed write. It also flushes
    // what zlib still holds, so its result can report a write error that the calls above did not
    // see.
    return gzclose(f) == Z_OK && ok;
}

bool readHueMap(const std::string &path, HueMap *map) {
    gzFile f = gzopen(path.c_str(), "rb");
    if (!f) return false;
    std::string data;
    char buf[65536];
    int got;
    while ((got = gzread(f, buf, sizeof buf)) > 0) data.append(buf, static_cast<size_t>(got));
    // The loop ends both at the end of the data (0) and on an error (-1), and this tells them
    // apart.
    const bool read = got == 0;
    gzclose(f);
    if (!read) return false;
    std::istringstream in(data);
    std::string magic;
    int w = 0, h = 0, maxval = 0;
    if (!(in >> magic >> w >> h >> maxval) || magic != "P5" || maxval != 255 || w <= 0 || h <= 0) return false;
    // Exactly one whitespace byte separates the header from the pixels. Skipping more would
    // swallow codes such as 10 or 32, which look like whitespace.
    in.get();
    const size_t n = static_cast<size_t>(w) * h;
    const size_t at = static_cast<size_t>(in.tellg());
    // The pixel data must match the size exactly, neither short nor long. The caller's map is
    // written after this check and so keeps its contents on failure.
    if (data.size() - at != n) return false;
    map->width = w;
    map->height = h;
    map->code.assign(data.begin() + static_cast<std::ptrdiff_t>(at), data.end());
    return true;
}

std::vector<unsigned char> ppmPixels(const std::string &path, int *w, int *h) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int width = 0, height = 0, maxval = 0;
    // A file that did not open fails here too, at the first extraction. So does a header with a
    // comment line, since a number is expected there.
    if (!(in >> magic >> width >> height >> maxval) || magic != "P6" || maxval != 255 || width <= 0 || height <= 0)
        return {};
    in.get();
    std::vector<unsigned char> px(3 * static_cast<size_t>(width) * height);
    // A short file gives an empty result and leaves the caller's width and height untouched; bytes
    // after the pixels are not looked at.
    if (!in.read(reinterpret_cast<char *>(px.data()), static_cast<std::streamsize>(px.size()))) return {};
    if (w) *w = width;
    if (h) *h = height;
    return px;
}

double fineDetail(const ReducedPicture &p) {
    // Without an inner pixel there would be nothing to average, and the mean below would divide by
    // 0.
    if (p.width < 3 || p.height < 3) return 0;
    std::vector<double> grey(static_cast<size_t>(p.width) * p.height);
    for (size_t i = 0; i < grey.size(); ++i)
        grey[i] = 0.299 * p.rgb[3 * i] + 0.587 * p.rgb[3 * i + 1] + 0.114 * p.rgb[3 * i + 2];
    double sum = 0, squares = 0;
    size_t n = 0;
    for (int y = 1; y + 1 < p.height; ++y)
        for (int x = 1; x + 1 < p.width; ++x) {
            const size_t i = static_cast<size_t>(y) * p.width + x;
            // Flat areas and even ramps give 0. A single pixel 10 levels above a flat surround
            // gives -40 at itself and 10 at each of its four neighbours.
            const double l = grey[i - 1] + grey[i + 1] + grey[i - p.width] + grey[i + p.width] - 4.0 * grey[i];
            sum += l;
            squares += l * l;
            ++n;
        }
    const double mean = sum / n;
    // Rounding can bring the variance slightly below 0, where the square root would give NaN.
    return std::sqrt(std::max(0.0, squares / n - mean * mean));
}

namespace {

// A picture over the coloured pixels of a hue map: its mean chroma there,
// and the percentage of them whose hue lies more than 20 degrees from the
// map's wherever in its step of 5.625 degrees that is (from the middle of
// the step, 20 and half a step).
struct OverColoured {
    double meanChroma = 0;
    double hueShifted = 0;
    size_t count = 0;
};

// The map picks the pixels, not the picture's own chroma, so a picture that has lost its colour
// shows a low mean here instead of dropping out. The picture must have a pixel for each code;
// besidePeer checks this first, and peerFigures passes a map made from the same picture.
OverColoured overColoured(const ReducedPicture &picture, const HueMap &map) {
    OverColoured o;
    double chroma = 0;
    size_t shifted = 0;
    for (size_t i = 0; i < map.code.size(); ++i) {
        if (!map.code[i]) continue;
        double a, b;
        abOfPixel(picture, i, &a, &b);
        chroma += std::hypot(a, b);
        ++o.count;
        // The middle of the coded step: code 17 gives 16.5 * 5.625 = 92.8 degrees.
        const double theirs = (map.code[i] - 0.5) * 360.0 / kHueSteps;
        double d = std::fabs(hueDegrees(a, b) - theirs);
        // Goes the short way round the circle: 357 against 3 degrees is 6 apart, not 354.
        if (d > 180.0) d = 360.0 - d;
        if (d > 20.0 + 180.0 / kHueSteps) ++shifted;
    }
    if (o.count) {
        o.meanChroma = chroma / o.count;
        o.hueShifted = 100.0 * shifted / o.count;
    }
    return o;
}

}  // namespace

PeerFigures peerFigures(const std::vector<unsigned char> &rgb, int width, int height, HueMap *hues) {
    PeerFigures f;
    const Exposure e = measureExposure(rgb);
    f.meanGrey = e.meanGrey;
    f.crushed = e.crushed;
    f.atWhite = e.atWhite;
    const ReducedPicture p = reducedPicture(rgb, width, height);
    const HueMap m = hueMap(p);
    // Setting the picture over its own map gives the chroma and count of its coloured pixels by
    // the same route as besidePeer, which keeps the two chroma figures comparable.
    const OverColoured own = overColoured(p, m);
    f.colouredChroma = own.meanChroma;
    f.colouredShare = m.code.empty() ? 0 : 100.0 * own.count / m.code.size();
    f.fineDetail = fineDetail(p);
    if (hues) *hues = m;
    return f;
}

BesidePeer besidePeer(const Exposure &e, const ReducedPicture &picture, const PeerFigures &peer,
                      const HueMap &peerHues) {
    BesidePeer b;
    // A peer figure of 0 leaves the ratio at 0 instead of dividing. balancerFailures then reports
    // the grey as too dark, unless the scene is a chart.
    b.greyRatio = peer.meanGrey > 0 ? e.meanGrey / peer.meanGrey : 0;
    b.detailRatio = peer.fineDetail > 0 ? fineDetail(picture) / peer.fineDetail : 0;
    b.comparable = picture.width == peerHues.width && picture.height == peerHues.height &&
                   peerHues.code.size() == static_cast<size_t>(picture.width) * picture.height;
    // The grey and detail ratios are set by now, as they need no hue map; the colour figures stay
    // 0.
    if (!b.comparable) return b;
    const OverColoured o = overColoured(picture, peerHues);
    if (o.count && peer.colouredChroma > 0) {
        b.chromaRatio = o.meanChroma / peer.colouredChroma;
        b.hueShifted = o.hueShifted;
    }
    return b;
}

bool judgesColours(const PeerFigures &peer) {
    // Among the scenes below, preview_studio.hdr (0.1 %), night.exr (1.2 %) and studio.exr (0.2 %)
    // fall short of this, so their colours are not judged.
    return peer.colouredShare >= 2.0;
}

std::vector<std::string> balancerFailures(const RealScene &scene, const Exposure &e, const BesidePeer &b) {
    std::vector<std::string> fails;
    const PeerFigures &d = scene.durand02;
    char text[120];
    if (e.crushed > 2.0 && d.crushed <= 2.0) {
        std::snprintf(text, sizeof text, "%.1f %% of the pixels crushed to black", e.crushed);
        fails.push_back(text);
    }
    if (judgesColours(d)) {
        // A missing or wrongly sized hue map counts as a failure, so that the colour limits are
        // not skipped silently.
        if (!b.comparable) {
            fails.push_back("a picture of another size than durand02's hue map");
        } else {
            if (b.chromaRatio < 0.7) {
                std::snprintf(text, sizeof text, "coloured pixels at %.2f times durand02's chroma", b.chromaRatio);
                fails.push_back(text);
            }
            if (b.hueShifted > 8.0) {
                std::snprintf(text, sizeof text, "%.1f %% of the coloured pixels off in hue", b.hueShifted);
                fails.push_back(text);
            }
        }
    }
    // For night.exr, with a kept mean grey of 71.2, this allows about 35.6 to 106.8.
    const double highest = scene.night ? 1.5 : 2.0;
    if (!scene.chart && (b.greyRatio < 0.5 || b.greyRatio > highest)) {
        std::snprintf(text, sizeof text, "mean grey %.2f times durand02's", b.greyRatio);
        fails.push_back(text);
    }
    // The larger limit holds: the desk bracket gets 1.5 * 10.34 = 15.51 %, while the tower bracket
    // keeps its own 3.5 %, as 1.5 * 0.91 is less.
    if (!scene.chart && e.atWhite > std::max(scene.balancerAtWhite, 1.5 * d.atWhite)) {
        std::snprintf(text, sizeof text, "%.1f %% of the pixels with a channel at 255", e.atWhite);
        fails.push_back(text);
    }
    return fails;
}

// Chroma x0.00 can also mean that colours were not compared, since besidePeer leaves the ratio at
// 0 then.
std::string besidePeerText(const Exposure &e, const BesidePeer &b) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "grey x%.2f, %.1f %% crushed, %.1f %% at 255, chroma x%.2f, %.1f %% hue-shifted, detail x%.2f",
                  b.greyRatio, e.crushed, e.atWhite, b.chromaRatio, b.hueShifted, b.detailRatio);
    return text;
}

std::string durand02HueFile(const RealScene &scene) {
    return testDataDir() + "/durand02/" + scene.durand02Hues + ".pgm.gz";
}

std::vector<RealScene> realScenes() {
    const std::string exr = sharedTestData() + "/hdr/openexr-samples/";
    const std::string rgbe = sharedTestData() + "/hdr/qtcreator/";
    const std::string world = sharedTestData() + "/hdr/blender-world/";
    const std::string tower = sharedTestData() + "/brackets/cr2-tower-3/tower_";
    const std::string desk = sharedTestData() + "/brackets/exr-desk-5/desk_";
    // StillLife is a night scene whose unlit background is black: the other
    // programs leave it out of the bands too (durand02, fattal02 and
    // reinhard02 with 18 % to 57 % of the pixels at 0 or 255), so it is not
    // held to them; beside durand02 it is, since durand02 neither crushes
    // nor clips it. WideColorGamut is a colour chart on a grey ground, held to
    // keep its colours and shadows but not to any light level, nor to a share
    // at 255: its colours lie outside sRGB, so any rendering clips them.
    // The tower bracket's sunlit red wall along the bottom comes out with its
    // red at 255 in every rendering of Balancer that keeps the other scenes'
    // shadows and colours: Balancer compresses the range fully, which brings
    // the wall up to the sky's lightness, and its red lies outside sRGB there.
    // Of the settings tried, none that holds every other limit on every scene
    // brings the tower under 3.1 % at 255 (3.04 % at the least, with the
    // colour chart's hues past their limit), so it is held to 3.5 %.
    // The kept figures: durand02's mean grey, % crushed, % at 255, mean chroma
    // of its coloured pixels, fine detail and % of coloured pixels.
    enum : unsigned { kBracket = 1, kExempt = 2, kNight = 4, kChart = 8 };
    auto scene = [](const char *name, std::vector<std::string> sources, unsigned kind, PeerFigures durand02,
                    const char *hues, double balancerAtWhite = kBalancerAtWhite) {
        // The fields are filled by position. The four flags are neighbouring bools and the six
        // peer figures are all doubles, so a changed order in either struct would still compile
        // and mix them up.
        return RealScene{name,
                         std::move(sources),
                         (kind & kBracket) != 0,
                         (kind & kExempt) != 0,
                         (kind & kNight) != 0,
                         (kind & kChart) != 0,
                         durand02,
                         hues,
                         balancerAtWhite};
    };
    return {
            scene("CandleGlass.exr", {exr + "CandleGlass.exr"}, 0, {48.2, 0.00, 0.96, 37.9, 9.03, 8.7}, "CandleGlass"),
            scene("Desk.exr", {exr + "Desk.exr"}, 0, {77.5, 0.00, 2.79, 36.2, 19.71, 23.8}, "Desk"),
            scene("StillLife.exr", {exr + "StillLife.exr"}, kExempt, {55.6, 0.00, 0.89, 31.4, 16.80, 53.1},
                  "StillLife"),
            scene("WideColorGamut.exr", {exr + "WideColorGamut.exr"}, kExempt | kChart,
                  {50.3, 0.00, 4.03, 50.3, 2.61, 28.1}, "WideColorGamut"),
            scene("preview_landscape.hdr", {rgbe + "preview_landscape.hdr"}, 0, {92.0, 0.00, 4.88, 23.2, 23.05, 52.5},
                  "preview_landscape"),
            scene("preview_studio.hdr", {rgbe + "preview_studio.hdr"}, 0, {70.9, 0.00, 0.54, 23.7, 16.63, 0.1},
                  "preview_studio"),
            scene("Tigers.hdr", {sharedTestData() + "/formats/vampyre/Tigers.hdr"}, 0,
                  {182.2, 0.00, 0.98, 22.9, 16.64, 6.7}, "Tigers"),
            scene("city.exr", {world + "city.exr"}, 0, {99.7, 0.07, 1.55, 21.1, 18.20, 5.8}, "city"),
            scene("courtyard.exr", {world + "courtyard.exr"}, 0, {60.9, 0.00, 0.95, 25.0, 19.50, 12.8}, "courtyard"),
            scene("forest.exr", {world + "forest.exr"}, 0, {77.0, 0.00, 0.66, 26.1, 36.25, 12.1}, "forest"),
            scene("interior.exr", {world + "interior.exr"}, 0, {125.8, 0.00, 2.65, 27.4, 30.98, 7.9}, "interior"),
            scene("night.exr", {world + "night.exr"}, kNight, {71.2, 0.00, 1.00, 33.6, 24.46, 1.2}, "night"),
            scene("studio.exr", {world + "studio.exr"}, 0, {79.4, 0.00, 0.51, 26.5, 11.39, 0.2}, "studio"),
            scene("sunrise.exr", {world + "sunrise.exr"}, 0, {67.8, 0.00, 0.58, 23.3, 14.31, 24.9}, "sunrise"),
            scene("sunset.exr", {world + "sunset.exr"}, 0, {94.7, 0.00, 1.20, 22.9, 9.55, 34.7}, "sunset"),
            scene("tower bracket", {tower + "1.jpg", tower + "2.jpg", tower + "3.jpg"}, kBracket,
                  {127.3, 0.00, 0.91, 23.6, 14.42, 15.4}, "tower", 3.5),
            scene("desk bracket", {desk + "1.jpg", desk + "2.jpg", desk + "3.jpg", desk + "4.jpg", desk + "5.jpg"},
                  kBracket, {101.8, 0.00, 10.34, 41.8, 30.43, 27.2}, "desk"),
    };
}

}  // namespace vztest
