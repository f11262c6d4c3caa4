/*
 * Resets a settings record and then writes the few non-zero starting values of one method, so
 * nothing set earlier for another method survives the call.
 */
#include "tonemap/tonemap.h"

#include <cstring>

int tmparam_default(int method, int flag, tmParam *s) {
    if (!s) return -1;
    // Runs before the switch because each case writes only its non-zero entries and relies on the
    // rest being 0.
    std::memset(s->v, 0, sizeof(s->v));
    tmParam &p = *s;
    switch (method) {
        case 1:                               // Zivevur Ezudiver
            // A flag of 0 or below gives 70.
            p[zivevur_setting::strength] = flag > 0 ? 40.0f : 70.0f;
            p[zivevur_setting::saturation] = 46.0f;
            p[zivevur_setting::whiteClip] = 0.25f;
            p[zivevur_setting::lightSmoothing] = 1.0f;
            p[zivevur_setting::microsmoothing] = 2.0f;
            p[zivevur_setting::brightness] = 50.0f;
            p[zivevur_setting::smoothingMode] = 1.0f;  // the slider
            break;
        case 3:            // Deriduri Zererariv
            p[deriduri_setting::strength] = 50.0f;
            p[deriduri_setting::lightingEffect] = 20.0f;
            p[deriduri_setting::whiteClip] = 0.6f;
            p[deriduri_setting::blackClip] = 0.25f;
            break;
        case 10:          // Fusion Natural
            p[fusion_setting::levelStrength] = 2.0f;  // Sharpness
            break;
        case 11:           // Intensive
            p[intensive_setting::radius] = 70.0f;  // Radius
            break;
        // Writes the same two values as method 15.
        case 12:  // Auto
            p[fusion_setting::levelStrength] = 2.0f;
            p[fusion_setting::interior] = 1.0f;
            break;
        case 15:          // Fusion Interior
            p[fusion_setting::levelStrength] = 2.0f;  // LocalContrast
            p[fusion_setting::interior] = 1.0f;
            break;
        // An unknown method code also lands here and still returns 0, so the return value does not
        // tell whether the code exists.
        default:  // the other methods start from all zeros
            break;
    }
    return 0;
}
