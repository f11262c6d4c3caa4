// Writes the ICC profiles that the program installs next to its executable
// in "ICCProfiles": the three output spaces and their linear twins.
//
// The profiles are version 2 so that every reader understands them, with a
// plain 'desc' text description: the program recognises a source's space by
// looking for "sRGB", "Adobe RGB" or "ProPhoto RGB" in that text.
//
// The gamma-encoded profiles are the ones the results of camera raw sources
// carry, and those results are encoded with a pure 2.2 power in every output
// space: the developed samples carry that power up to the development's
// white point, the blends keep it, and the tone mappers write for it. So the
// sRGB and ProPhoto RGB profiles keep their space's primaries and white point
// but take the 2.2 curve, not the sRGB curve or ProPhoto's 1.8, which would
// have colour-managed viewers decode the results too light; their
// descriptions say so.
#include <lcms2.h>

#include <cstdio>
#include <string>

namespace {

struct ProfileSpec {
    const char *fileName;
    const char *description;
    cmsCIExyY white;
    cmsCIExyYTRIPLE primaries;
    double gamma;  // a pure power
};

bool writeProfile(const std::string &dir, const ProfileSpec &s) {
    cmsToneCurve *curve = cmsBuildGamma(nullptr, s.gamma);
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
    // Curves are stored in u8.8: take the code nearest 2.2, Adobe RGB's own.
    const double gamma22 = 563.0 / 256.0;

    const ProfileSpec specs[] = {
            {"sRGB Profile.icc", "sRGB gamma 2.2", d65, srgb, gamma22},
            {"AdobeRGB1998.icc", "Adobe RGB (1998)", d65, adobe, gamma22},
            {"ProPhoto.icm", "ProPhoto RGB gamma 2.2", d50, prophoto, gamma22},
            {"sRGBLinear.icc", "sRGB Linear", d65, srgb, 1.0},
            {"AdobeRGBLinear.icc", "Adobe RGB (1998) Linear", d65, adobe, 1.0},
            {"ProPhotoRGBLinear.icc", "ProPhoto RGB Linear", d50, prophoto, 1.0},
    };
    bool ok = true;
    for (const ProfileSpec &s : specs) ok = writeProfile(argv[1], s) && ok;
    return ok ? 0 : 1;
}
