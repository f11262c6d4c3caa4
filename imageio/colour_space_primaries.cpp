// Chromaticities of the colour spaces that results and HDR files are in.
#include "imageio/imageio.h"

#include <cstring>

bool chromaticitiesOfProfileName(const char *name, float out[8]) {
    // Red, green and blue x, y, then the white point's: sRGB and Adobe RGB
    // (1998) share D65, ProPhoto RGB is defined on D50.
    static const struct {
        const char *name;
        float xy[8];
    } kSpaces[] = {
            {"sRGB", {0.6400f, 0.3300f, 0.3000f, 0.6000f, 0.1500f, 0.0600f, 0.3127f, 0.3290f}},
            {"Adobe RGB", {0.6400f, 0.3300f, 0.2100f, 0.7100f, 0.1500f, 0.0600f, 0.3127f, 0.3290f}},
            {"ProPhoto RGB", {0.7347f, 0.2653f, 0.1596f, 0.8404f, 0.0366f, 0.0001f, 0.3457f, 0.3585f}},
    };
    if (!name || !out) return false;
    for (const auto &space : kSpaces) {
        if (std::strcmp(name, space.name) == 0) {
            std::memcpy(out, space.xy, sizeof space.xy);
            return true;
        }
    }
    return false;
}
