/*
 * Fills the plain records that travel with an operator call, so that a caller starts from known
 * values and overwrites what it needs. Descriptor and run options are set field by field, and the
 * packed variant builds on the descriptor defaults. A method's settings are zeroed first and then
 * receive the few values its code asks for. Nothing is allocated or shared, and the functions that
 * take a record pointer tolerate null.
 */
#include "tonemap/tmparams.h"

#include <cstring>

void init_dim_param(dimParam *d) {
    if (!d) return;
    d->width = 0;
    d->height = 0;
    d->spp = 3;
    d->bitsIn = 8;
    d->bitsOut = 8;
    d->rowIn = 0;
    d->rowOut = 0;
    d->bgr = 0;
    d->outLayout = 0;
    d->inKind = 0;
}

dimParam packedDimParam(int width, int height, int spp, int bitsIn, int bitsOut) {
    dimParam d;
    init_dim_param(&d);
    d.width = width;
    d.height = height;
    d.spp = spp;
    d.bitsIn = bitsIn;
    d.bitsOut = bitsOut;
    // Row lengths count samples, not pixels or bytes, and leave no padding: 100 pixels of 3
    // samples give 300 at either bit depth.
    d.rowIn = width * spp;
    d.rowOut = width * spp;
    return d;
}

void init_optim_param(optimParam *o) {
    if (!o) return;
    o->threads = 0;
    o->outOfCore = 0;
    o->passMode = 0;
    o->sourceFile = nullptr;
    o->tempPath0 = nullptr;
    o->tempPath1 = nullptr;
    o->tempPath2 = nullptr;
    o->tempPath3 = nullptr;
    o->tempPath4 = nullptr;
    o->tempPath5 = nullptr;
}

int tmparam_default(int method, int flag, tmParam *s) {
    if (!s) return -1;
    // Clearing comes before the switch, so an unknown method code still returns 0 with an all-zero
    // record.
    std::memset(s->v, 0, sizeof(s->v));
    tmParam &p = *s;
    switch (method) {
    case 1:  // Zivevur Ezudiver
        p[1] = flag > 0 ? 40.0f : 70.0f;  // Strength
        p[2] = 46.0f;                     // Saturation
        p[3] = 0.25f;                     // WhiteClip
        p[5] = 1.0f;                      // smoothing level of the "Light" mode
        p[7] = 2.0f;                      // Microsmoothing
        p[8] = 50.0f;                     // Brightness
        p[16] = 1.0f;                     // SmoothingMode: slider
        break;
    case 3:  // Deriduri Zererariv
        p[0] = 50.0f;  // Strength
        p[2] = 20.0f;  // LightingEffect
        p[3] = 0.6f;   // WhiteClip
        p[4] = 0.25f;  // BlackClip
        break;
    case 10:  // Fusion Natural
        p[8] = 2.0f;  // Sharpness
        break;
    case 11:  // Intensive
        p[2] = 70.0f;  // Radius
        break;
    case 12:  // Auto
        p[8] = 2.0f;
        p[9] = 1.0f;
        break;
    case 15:  // Fusion Interior
        p[8] = 2.0f;  // LocalContrast
        p[9] = 1.0f;
        break;
    default:  // the other methods start from all zeros
        break;
    }
    return 0;
}
