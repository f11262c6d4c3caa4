// Writes the ICC profiles that the program installs next to its executable
// in "ICCProfiles": the three output spaces and their linear twins.
//
// The profiles are version 2 so that every reader understands them, with a
// plain 'desc' text description: the program recognises a source's space by
// looking for "sRGB", "Adobe RGB" or "ProPhoto RGB" in that text.
#include <lcms2.h>

#include <cstdio>
#include <string>

namespace {

struct ProfileSpec {
    const char *fileName;
    const char *description;
    cmsCIExyY white;
    cmsCIExyYTRIPLE primaries;
    double gamma;  // pure gamma; 0 selects the sRGB curve
};

cmsToneCurve *makeCurve(double gamma) {
    if (gamma > 0) return cmsBuildGamma(nullptr, gamma);
    // sRGB: linear toe then a 2.4 power segment.
    const cmsFloat64Number p[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    return cmsBuildParametricToneCurve(nullptr, 4, p);
}

bool writeProfile(const std::string &dir, const ProfileSpec &s) {
    cmsToneCurve *curve = makeCurve(s.gamma);
    if (!curve) return false;
    cmsToneCurve *curves[3] = {curve, curve, curve};
    cmsHPROFILE h = cmsCreateRGBProfile(&s.white, &s.primaries, curves);
    cmsFreeToneCurve(curve);
    if (!h) return false;
    cmsSetProfileVersion(h, 2.1);

    cmsMLU *desc = cmsMLUalloc(nullptr, 1);
    cmsMLU *copyright = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(desc, "en", "US", s.description);
    cmsMLUsetASCII(copyright, "en", "US", "No copyright, use freely");
    cmsWriteTag(h, cmsSigProfileDescriptionTag, desc);
    cmsWriteTag(h, cmsSigCopyrightTag, copyright);
    cmsMLUfree(desc);
    cmsMLUfree(copyright);

    const std::string path = dir + "/" + s.fileName;
    const bool ok = cmsSaveProfileToFile(h, path.c_str()) != 0;
    cmsCloseProfile(h);
    if (!ok) std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return ok;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const cmsCIExyY d65 = {0.3127, 0.3290, 1.0};
    const cmsCIExyY d50 = {0.3457, 0.3585, 1.0};
    const cmsCIExyYTRIPLE srgb = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    const cmsCIExyYTRIPLE adobe = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
    const cmsCIExyYTRIPLE prophoto = {{0.7347, 0.2653, 1.0}, {0.1596, 0.8404, 1.0}, {0.0366, 0.0001, 1.0}};
    // Curves are stored in u8.8: take the codes nearest 2.2 (Adobe RGB) and 1.8.
    const double adobeGamma = 563.0 / 256.0;
    const double proPhotoGamma = 461.0 / 256.0;

    const ProfileSpec specs[] = {
            {"sRGB Profile.icc", "sRGB IEC61966-2.1", d65, srgb, 0.0},
            {"AdobeRGB1998.icc", "Adobe RGB (1998)", d65, adobe, adobeGamma},
            {"ProPhoto.icm", "ProPhoto RGB", d50, prophoto, proPhotoGamma},
            {"sRGBLinear.icc", "sRGB Linear", d65, srgb, 1.0},
            {"AdobeRGBLinear.icc", "Adobe RGB (1998) Linear", d65, adobe, 1.0},
            {"ProPhotoRGBLinear.icc", "ProPhoto RGB Linear", d50, prophoto, 1.0},
    };
    bool ok = true;
    for (const ProfileSpec &s : specs) ok = writeProfile(argv[1], s) && ok;
    return ok ? 0 : 1;
}
