/*
 * Fills the image descriptor and the run options with defaults, so that a caller sets only the
 * fields that differ; a null pointer is ignored.
 */
#include "base/records.h"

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
    // Rows count samples, not bytes, whatever the bit depth: 100 pixels of 3 samples give 300,
    // with no padding.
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
