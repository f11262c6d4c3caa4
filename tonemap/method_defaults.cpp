#include "tonemap/method_defaults.h"

#include <cstring>

int tmparam_default(int method, int flag, tmParam *s) {
    if (!s) return -1;
    std::memset(s->v, 0, sizeof(s->v));
    tmParam &p = *s;
    switch (method) {
        case 1:                               // Zivevur Ezudiver
            p[1] = flag > 0 ? 40.0f : 70.0f;  // Strength
            p[2] = 46.0f;                     // Saturation
            p[3] = 0.25f;                     // WhiteClip
            p[5] = 1.0f;                      // smoothing level of the "Light" mode
            p[7] = 2.0f;                      // Microsmoothing
            p[8] = 50.0f;                     // Brightness
            p[16] = 1.0f;                     // SmoothingMode: slider
            break;
        case 3:            // Deriduri Zererariv
            p[0] = 50.0f;  // Strength
            p[2] = 20.0f;  // LightingEffect
            p[3] = 0.6f;   // WhiteClip
            p[4] = 0.25f;  // BlackClip
            break;
        case 10:          // Fusion Natural
            p[8] = 2.0f;  // Sharpness
            break;
        case 11:           // Intensive
            p[2] = 70.0f;  // Radius
            break;
        case 12:  // Auto
            p[8] = 2.0f;
            p[9] = 1.0f;
            break;
        case 15:          // Fusion Interior
            p[8] = 2.0f;  // LocalContrast
            p[9] = 1.0f;
            break;
        default:  // the other methods start from all zeros
            break;
    }
    return 0;
}
