// Where the tone mappers write a result pixel's red, green and blue samples:
// three colour planes one after the other, or interleaved samples in the
// descriptor's channel order.
#pragma once
#include <cstddef>

struct ResultLayout {
    ptrdiff_t r, g, b;   // offsets of the three samples from the pixel's first
    size_t pixelStep;    // samples from one pixel to the next
    size_t rowStep;      // samples from one row to the next
};

// planar: outLayout 3 of the descriptor; rows: the rows of this band (one
// plane holds width x rows samples); bgr: blue first; rowOut: the
// descriptor's output row length in samples.
inline ResultLayout resultLayout(bool planar, size_t width, size_t rows, int spp, int bgr, int rowOut) {
    ResultLayout l;
    if (planar) {
        const ptrdiff_t plane = static_cast<ptrdiff_t>(width * rows);
        l.r = 0;
        l.g = plane;
        l.b = 2 * plane;
        l.pixelStep = 1;
        l.rowStep = width;
    } else {
        l.r = bgr == 0 ? 0 : spp - 1;
        l.g = (spp - 1) / 2;
        l.b = bgr == 0 ? spp - 1 : 0;
        l.pixelStep = static_cast<size_t>(spp);
        l.rowStep = static_cast<size_t>(rowOut);
    }
    return l;
}
