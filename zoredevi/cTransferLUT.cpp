/*
 * Samples a transfer curve once at evenly spaced inputs, so that later code replaces a curve
 * evaluation by an array read. Each constructor passes straight to its class's BuildCache, which
 * overwrites the whole table and can be called again with another transfer. Integer tables go
 * through Saturate, while float tables keep the curve's values as they come.
 */
#include "zoredevi/cTransferLUT.h"

#include <cmath>

#include "zoredevi/zr_internal.h"

// The caches belong to the transfer unit.
#define ZR_UNIT "cTransfer"

namespace ZoRedevi {

namespace {

const float kStep16 = 1.0f / 65535.0f;  // 1.5259022e-5
const float kStep8 = 1.0f / 255.0f;     // 0.003921569

// Integer outputs saturate: a transfer that strays outside [0, 1] must not
// wrap around into the other end of the range; not-a-number gives 0.
template <class T>
T Saturate(float pValue, float pScale, float pMax) {
    const float v = pValue * pScale;
    if (!(v > 0.0f)) return 0;
    if (v >= pMax) return static_cast<T>(pMax);
    // The cast truncates instead of rounding: 0.5 scaled by 255 is 127.5 and is stored as 127.
    return static_cast<T>(v);
}

}  // namespace

cTransferLUT_F32I16::cTransferLUT_F32I16(cTransfer *pTransfer) { BuildCache(pTransfer); }

void cTransferLUT_F32I16::BuildCache(cTransfer *pTransfer) {
    ZR_REQUIRE_ARGUMENT(pTransfer);
    for (int i = 0; i < 65536; ++i)
        fLUT[i] = Saturate<uint16_t>(pTransfer->Function(static_cast<float>(i) * kStep16), 65535.0f, 65535.0f);
}

cTransferLUT_F32I8::cTransferLUT_F32I8(cTransfer *pTransfer) { BuildCache(pTransfer); }

void cTransferLUT_F32I8::BuildCache(cTransfer *pTransfer) {
    ZR_REQUIRE_ARGUMENT(pTransfer);
    // The input still has 65536 steps although the entries are bytes, so the dark end of a steep
    // curve is not sampled coarsely.
    for (int i = 0; i < 65536; ++i)
        fLUT[i] = Saturate<uint8_t>(pTransfer->Function(static_cast<float>(i) * kStep16), 255.0f, 255.0f);
}

cTransferLUT_I16F32::cTransferLUT_I16F32(cTransfer *pTransfer) { BuildCache(pTransfer); }

void cTransferLUT_I16F32::BuildCache(cTransfer *pTransfer) {
    ZR_REQUIRE_ARGUMENT(pTransfer);
    for (int i = 0; i < 65536; ++i) fLUT[i] = pTransfer->Function(static_cast<float>(i) * kStep16);
}

cTransferLUT_I8F32::cTransferLUT_I8F32(cTransfer *pTransfer) { BuildCache(pTransfer); }

void cTransferLUT_I8F32::BuildCache(cTransfer *pTransfer) {
    ZR_REQUIRE_ARGUMENT(pTransfer);
    for (int i = 0; i < 256; ++i) fLUT[i] = pTransfer->Function(static_cast<float>(i) * kStep8);
}

}  // namespace ZoRedevi
