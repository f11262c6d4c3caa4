// Colour space and tone curve of version-4 ICC profiles, read through the
// colour management library.
//
// A version-4 profile describes itself with tag types that version 2 does
// not have: a multi-language description instead of a text description,
// parametric curves instead of a one-entry gamma. The byte readers
// (get_profile_name, trc_from_profile) know only the older forms, so these
// profiles are opened with Little CMS, which reads every tag type, and
// judged by what they do rather than by what they are called: the colour
// space by its colorants and white point. Their curve reads as the older
// forms' does: a pure power as that power, any other curve as 2.2.
#include "imageio/imageio.h"

#include <lcms2.h>

#include <cmath>
#include <cstring>
#include <string>

namespace {

// An open profile, closed on every way out.
class OpenProfile {
public:
    OpenProfile(int length, const unsigned char *profile) {
        if (profile && length >= 132) h_ = cmsOpenProfileFromMem(profile, static_cast<cmsUInt32Number>(length));
    }
    ~OpenProfile() {
        if (h_) cmsCloseProfile(h_);
    }
    OpenProfile(const OpenProfile &) = delete;
    OpenProfile &operator=(const OpenProfile &) = delete;
    cmsHPROFILE get() const { return h_; }

private:
    cmsHPROFILE h_ = nullptr;
};

// The spaces that results and HDR files name, with the codes and names that
// get_profile_name gives them.
struct KnownSpace {
    const char *name;
    int code;
};
const KnownSpace kKnownSpaces[] = {{"sRGB", 4}, {"Adobe RGB", 9}, {"ProPhoto RGB", 12}};

// Colorants that differ by less than this in X, Y or Z are the same: the
// profiles of one space from different makers differ by a few 0.0001 (their
// numbers are rounded to 16 fractional bits and their adaptation to D50 is
// computed in different ways), while the nearest other space in use (PAL's
// against sRGB's) is 0.02 away.
constexpr double kColorantTolerance = 0.005;
// White points closer than this in x and y are the same; the standard
// illuminants in use differ by 0.01 and more.
constexpr double kWhiteTolerance = 0.003;

// The colour of chromaticity x, y at luminance 1.
cmsCIEXYZ fromXy(double x, double y) {
    cmsCIEXYZ c;
    c.X = x / y;
    c.Y = 1.0;
    c.Z = (1.0 - x - y) / y;
    return c;
}

bool invert3(const double m[9], double out[9]) {
    const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                       m[2] * (m[3] * m[7] - m[4] * m[6]);
    if (!(std::fabs(det) > 1e-12)) return false;
    out[0] = (m[4] * m[8] - m[5] * m[7]) / det;
    out[1] = (m[2] * m[7] - m[1] * m[8]) / det;
    out[2] = (m[1] * m[5] - m[2] * m[4]) / det;
    out[3] = (m[5] * m[6] - m[3] * m[8]) / det;
    out[4] = (m[0] * m[8] - m[2] * m[6]) / det;
    out[5] = (m[2] * m[3] - m[0] * m[5]) / det;
    out[6] = (m[3] * m[7] - m[4] * m[6]) / det;
    out[7] = (m[1] * m[6] - m[0] * m[7]) / det;
    out[8] = (m[0] * m[4] - m[1] * m[3]) / det;
    return true;
}

// The colorants (red, green, blue columns) that a matrix profile of the space
// with these chromaticities (red, green, blue and white x, y) holds: its
// RGB-to-XYZ matrix adapted from the space's white to the profiles' D50.
bool expectedColorants(const float xy[8], cmsCIEXYZ out[3]) {
    const cmsCIEXYZ white = fromXy(xy[6], xy[7]);
    double m[9];
    for (int c = 0; c < 3; ++c) {
        const cmsCIEXYZ p = fromXy(xy[2 * c], xy[2 * c + 1]);
        m[c] = p.X;
        m[3 + c] = p.Y;
        m[6 + c] = p.Z;
    }
    double inv[9];
    if (!invert3(m, inv)) return false;
    // Each primary's share of the white.
    const double s[3] = {inv[0] * white.X + inv[1] * white.Y + inv[2] * white.Z,
                         inv[3] * white.X + inv[4] * white.Y + inv[5] * white.Z,
                         inv[6] * white.X + inv[7] * white.Y + inv[8] * white.Z};
    for (int c = 0; c < 3; ++c) {
        cmsCIEXYZ col;
        col.X = m[c] * s[c];
        col.Y = m[3 + c] * s[c];
        col.Z = m[6 + c] * s[c];
        if (!cmsAdaptToIlluminant(&out[c], &white, cmsD50_XYZ(), &col)) return false;
    }
    return true;
}

// The white point the profile's colours are relative to: the one its
// chromatic adaptation maps onto D50, else its media white point, else D50.
cmsCIEXYZ adoptedWhite(cmsHPROFILE h) {
    const cmsCIEXYZ *d50 = cmsD50_XYZ();
    const double *chad = static_cast<const double *>(cmsReadTag(h, cmsSigChromaticAdaptationTag));
    double inv[9];
    if (chad && invert3(chad, inv)) {
        cmsCIEXYZ w;
        w.X = inv[0] * d50->X + inv[1] * d50->Y + inv[2] * d50->Z;
        w.Y = inv[3] * d50->X + inv[4] * d50->Y + inv[5] * d50->Z;
        w.Z = inv[6] * d50->X + inv[7] * d50->Y + inv[8] * d50->Z;
        return w;
    }
    const cmsCIEXYZ *wtpt = static_cast<const cmsCIEXYZ *>(cmsReadTag(h, cmsSigMediaWhitePointTag));
    return wtpt ? *wtpt : *d50;
}

// The known space whose colorants and white point a matrix profile has, or
// null.
const KnownSpace *spaceOfColorants(cmsHPROFILE h) {
    const cmsCIEXYZ *have[3] = {static_cast<const cmsCIEXYZ *>(cmsReadTag(h, cmsSigRedColorantTag)),
                                static_cast<const cmsCIEXYZ *>(cmsReadTag(h, cmsSigGreenColorantTag)),
                                static_cast<const cmsCIEXYZ *>(cmsReadTag(h, cmsSigBlueColorantTag))};
    if (!have[0] || !have[1] || !have[2]) return nullptr;
    const cmsCIEXYZ white = adoptedWhite(h);
    const double sum = white.X + white.Y + white.Z;
    if (!(sum > 0.0)) return nullptr;
    const double wx = white.X / sum, wy = white.Y / sum;
    for (const KnownSpace &space : kKnownSpaces) {
        float xy[8];
        cmsCIEXYZ want[3];
        if (!chromaticitiesOfProfileName(space.name, xy) || !expectedColorants(xy, want)) continue;
        if (std::fabs(wx - xy[6]) > kWhiteTolerance || std::fabs(wy - xy[7]) > kWhiteTolerance) continue;
        bool same = true;
        for (int c = 0; c < 3 && same; ++c)
            same = std::fabs(have[c]->X - want[c].X) <= kColorantTolerance &&
                   std::fabs(have[c]->Y - want[c].Y) <= kColorantTolerance &&
                   std::fabs(have[c]->Z - want[c].Z) <= kColorantTolerance;
        if (same) return &space;
    }
    return nullptr;
}

std::string description(cmsHPROFILE h) {
    char text[256] = {};
    cmsGetProfileInfoASCII(h, cmsInfoDescription, "en", "US", text, sizeof text);
    text[sizeof text - 1] = 0;
    return text;
}

// The tone curve of the first channel: red, or grey for a grey profile.
const cmsToneCurve *firstCurve(cmsHPROFILE h) {
    const cmsToneCurve *c = static_cast<const cmsToneCurve *>(cmsReadTag(h, cmsSigRedTRCTag));
    if (!c) c = static_cast<const cmsToneCurve *>(cmsReadTag(h, cmsSigGrayTRCTag));
    return c;
}

}  // namespace

bool iccProfileIsV4(int length, const unsigned char *profile) {
    return profile && length >= 132 && profile[8] >= 4;
}

int v4ProfileName(int length, const unsigned char *profile, char *name) {
    if (!iccProfileIsV4(length, profile) || !name) return kV4ProfileUnreadable;
    OpenProfile p(length, profile);
    if (!p.get()) return kV4ProfileUnreadable;
    std::memset(name, 0, 32);
    const cmsHPROFILE h = p.get();
    const std::string text = description(h);
    if (cmsGetColorSpace(h) == cmsSigRgbData && cmsIsMatrixShaper(h)) {
        // A matrix profile says what its space is; its name may not (a
        // translated description, or a maker's own wording).
        if (const KnownSpace *space = spaceOfColorants(h)) {
            std::memcpy(name, space->name, std::strlen(space->name));
            return space->code;
        }
    } else {
        // A table profile holds no colorants: its description is all there is.
        for (size_t s = 0; s < text.size(); ++s)
            for (const KnownSpace &space : kKnownSpaces)
                if (text.compare(s, std::strlen(space.name), space.name) == 0) {
                    std::memcpy(name, space.name, std::strlen(space.name));
                    return space.code;
                }
    }
    if (!cmsIsTag(h, cmsSigProfileDescriptionTag)) return -1;
    std::memcpy(name, text.data(), text.size() < 32 ? text.size() : 32);
    return 32;
}

int v4ToneCurve(int length, const unsigned char *profile, float *gamma) {
    if (!iccProfileIsV4(length, profile) || !gamma) return 0;
    OpenProfile p(length, profile);
    if (!p.get()) return 0;
    const cmsToneCurve *curve = firstCurve(p.get());
    if (!curve) return 0;
    // A one-entry or empty curve reads as the power it stands for, as does
    // a parametric curve of the plain power type.
    if (cmsGetToneCurveParametricType(curve) == 1) {
        *gamma = static_cast<float>(cmsGetToneCurveParams(curve)[0]);
        return 1;
    }
    // Any other curve (sRGB's with its toe, a table, even one close to a
    // power) reads as an earlier version's table does: as 2.2. A profile
    // then gives the same light whichever version its maker wrote.
    *gamma = 2.2f;
    return 2;
}
