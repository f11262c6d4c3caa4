/*
 * Builds ICC profiles in memory with Little CMS, embeds them in image files and decodes pixels
 * back through them. matrixProfile and tableProfile set up a profile handle, tag it through
 * describe and finish in bytesOf, which serialises and closes it. The byte vectors then go to the
 * TIFF and JPEG writers or to luminanceThroughProfile. Failures show as an empty vector or false,
 * so callers have to test for them.
 */
#include "icc_fixture.h"

#include "meta_fixture.h"
#include "tiff_fixture.h"

#include <lcms2.h>

#include <cmath>
#include <cstdio>

namespace vztest {

const float kSrgbXy[8] = {0.64f, 0.33f, 0.30f, 0.60f, 0.15f, 0.06f, 0.3127f, 0.3290f};
const float kAdobeRgbXy[8] = {0.64f, 0.33f, 0.21f, 0.71f, 0.15f, 0.06f, 0.3127f, 0.3290f};
// The white here is D50, while the two spaces above use D65.
const float kProPhotoXy[8] = {0.7347f, 0.2653f, 0.1596f, 0.8404f, 0.0366f, 0.0001f, 0.3457f, 0.3585f};

IccCurve gammaCurve(double gamma) {
    return {1, {gamma}};
}

IccCurve srgbCurve() {
    return {4, {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045}};
}

double srgbToLinear(double v) {
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// The threshold is 0.04045 / 12.92, so both functions change branch at the same point and invert
// each other up to rounding.
double linearToSrgb(double v) {
    return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
}

namespace {

// Takes ownership of h and closes it on every path; a null handle gives an empty vector.
std::vector<uint8_t> bytesOf(cmsHPROFILE h) {
    std::vector<uint8_t> out;
    cmsUInt32Number n = 0;
    // The first call, without a buffer, only reports the size; the second one fills the bytes.
    if (h && cmsSaveProfileToMem(h, nullptr, &n) && n > 0) {
        out.resize(n);
        if (!cmsSaveProfileToMem(h, out.data(), &n)) out.clear();
    }
    if (h) cmsCloseProfile(h);
    return out;
}

void describe(cmsHPROFILE h, const std::string &description) {
    cmsMLU *mlu = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(mlu, "en", "US", description.c_str());
    // Little CMS stores its own copy of the tag data, so the text can be freed right after.
    cmsWriteTag(h, cmsSigProfileDescriptionTag, mlu);
    cmsMLUfree(mlu);
}

}  // namespace

std::vector<uint8_t> matrixProfile(const float xy[8], const IccCurve &curve, double version,
                                   const std::string &description, IccWhite adoption) {
    cmsCIExyY white = {xy[6], xy[7], 1.0};
    cmsCIExyYTRIPLE primaries = {{xy[0], xy[1], 1.0}, {xy[2], xy[3], 1.0}, {xy[4], xy[5], 1.0}};
    cmsToneCurve *c = nullptr;
    // Type 0 is this fixture's own marker for a table; Little CMS gets the other types unchanged.
    if (curve.type == 0) {
        std::vector<float> table(curve.params.begin(), curve.params.end());
        c = cmsBuildTabulatedToneCurveFloat(nullptr, static_cast<cmsUInt32Number>(table.size()), table.data());
    } else {
        c = cmsBuildParametricToneCurve(nullptr, curve.type, curve.params.data());
    }
    if (!c) return {};
    // One curve serves all three channels. The profile keeps copies, so a single free below is
    // enough.
    cmsToneCurve *curves[3] = {c, c, c};
    cmsHPROFILE h = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(c);
    if (!h) return {};
    // Has to precede describe, because Little CMS picks the stored form of the description from
    // the profile's version.
    cmsSetProfileVersion(h, version);
    describe(h, description);
    if (adoption == IccWhite::claimsD50) {
        // The colorants stay as cmsCreateRGBProfile adapted them to D50; only the record of that
        // adaptation is replaced.
        const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};  // a 3 x 3 matrix, row by row
        cmsWriteTag(h, cmsSigChromaticAdaptationTag, identity);
    } else if (adoption == IccWhite::mediaWhiteOnly) {
        cmsCIEXYZ media;
        cmsxyY2XYZ(&media, &white);
        // Writing a null pointer deletes the tag. The white point written next is then the only
        // trace of the original white.
        cmsWriteTag(h, cmsSigChromaticAdaptationTag, nullptr);
        cmsWriteTag(h, cmsSigMediaWhitePointTag, &media);
    }
    return bytesOf(h);
}

std::vector<uint8_t> tableProfile(const std::string &description) {
    cmsHPROFILE h = cmsCreateProfilePlaceholder(nullptr);
    if (!h) return {};
    cmsSetProfileVersion(h, 4.3);
    cmsSetDeviceClass(h, cmsSigDisplayClass);
    cmsSetColorSpace(h, cmsSigRgbData);
    cmsSetPCS(h, cmsSigLabData);
    cmsPipeline *lut = cmsPipelineAlloc(nullptr, 3, 3);
    // Null curves make three identity curves, so RGB passes into Lab unchanged.
    cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    cmsWriteTag(h, cmsSigAToB0Tag, lut);
    cmsPipelineFree(lut);
    cmsWriteTag(h, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    describe(h, description);
    return bytesOf(h);
}

std::vector<double> luminanceThroughProfile(const std::vector<uint8_t> &profile, const std::vector<uint8_t> &rgb) {
    std::vector<double> y;
    cmsHPROFILE in = profile.empty()
                             ? nullptr
                             : cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
    if (!in) return y;
    cmsHPROFILE xyz = cmsCreateXYZProfile();
    // The relative colorimetric intent maps the profile's white to the D50 white, whose Y is 1;
    // that makes the results relative to white.
    cmsHTRANSFORM t =
            cmsCreateTransform(in, TYPE_RGB_8, xyz, TYPE_XYZ_DBL, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
    if (t) {
        // One or two samples left over after the last full triple are ignored.
        const size_t n = rgb.size() / 3;
        std::vector<double> out(3 * n);
        cmsDoTransform(t, rgb.data(), out.data(), static_cast<cmsUInt32Number>(n));
        y.resize(n);
        // Y is the middle value of each X, Y, Z triple; a pixel of 255, 255, 255 comes out near 1.
        for (size_t i = 0; i < n; ++i) y[i] = out[3 * i + 1];
        cmsDeleteTransform(t);
    }
    cmsCloseProfile(xyz);
    cmsCloseProfile(in);
    return y;
}

bool writeBytes(const std::string &path, const std::vector<uint8_t> &bytes) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose stands first so that it runs after a short write too. Its result counts because
    // buffered bytes may reach the disk only there.
    return std::fclose(f) == 0 && ok;
}

bool writeTiff16WithProfile(const std::string &path, int width, int height, const std::vector<uint16_t> &pixels,
                            const std::vector<uint8_t> &profile) {
    // The writer gets a bare pointer and cannot check the length itself.
    if (pixels.size() < static_cast<size_t>(width) * height * 3) return false;
    tifffix::TiffLayout layout;
    layout.width = width;
    layout.height = height;
    layout.bits = 16;
    layout.rowsPerStrip = 1;
    layout.icc = profile;
    return tifffix::writeTiff(path, layout, pixels.data());
}

bool writeJpegWithProfile(const std::string &path, int width, int height, const std::vector<uint8_t> &pixels,
                          const std::vector<uint8_t> &profile) {
    // One APP2 marker: the identifier, marker 1 of 1, the profile.
    const char id[] = "ICC_PROFILE";
    // sizeof counts the closing zero, which belongs to the identifier: 12 bytes, then the two
    // below. A marker segment holds at most 65533 bytes after its length field, which leaves 65519
    // for the profile.
    Bytes icc(id, id + sizeof id);
    icc.push_back(1);
    icc.push_back(1);
    append(icc, profile);
    // 0xE2 is the code of APP2.
    return writeJpegImage(path, width, height, 3, pixels, 100, {{0xE2, icc}});
}

}  // namespace vztest
