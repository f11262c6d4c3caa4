/*
 * Evaluates one-dimensional tone curves, either by formula or by interpolating a table of samples.
 * Callers can hold them through the cTransfer base, and Clone gives a separate object that the
 * caller has to delete. The renderer samples such a curve into its encoding table ahead of the
 * final conversion.
 */
#include "zoredevi/cTransfer.h"

#include <cmath>

#include "zoredevi/zr_internal.h"

#define ZR_UNIT "cTransfer"

namespace ZoRedevi {

cTransfer *cTransfer_sRGBToLinear::Clone() const { return new cTransfer_sRGBToLinear(); }

float cTransfer_sRGBToLinear::Function(float pX) {
    // 0.9478672985781991 is 1 / 1.055. Zero and negative inputs take the linear branch, so pow
    // gets no negative base.
    if (pX > 0.04045f) return static_cast<float>(std::pow((static_cast<double>(pX) + 0.055) * 0.9478672985781991, 2.4));
    return pX * 0.07739938f;
}

cTransfer *cTransferLinearTo_sRGB::Clone() const { return new cTransferLinearTo_sRGB(); }

float cTransferLinearTo_sRGB::Function(float pX) {
    if (pX > 0.0031308f)
        return static_cast<float>(1.055 * std::pow(static_cast<double>(pX), 0.4166666666666667) - 0.055);
    return pX * 12.92f;
}

cTransferGamma::cTransferGamma(float pGamma) : fGamma(pGamma) {}

cTransfer *cTransferGamma::Clone() const { return new cTransferGamma(fGamma); }

float cTransferGamma::Function(float pX) {
    return static_cast<float>(std::pow(static_cast<double>(pX), 1.0 / static_cast<double>(fGamma)));
}

cTransfer_Table::cTransfer_Table() = default;

cTransfer_Table::cTransfer_Table(const uint16_t *pTable, int pTableSize) {
    ZR_REQUIRE_ARGUMENT(pTable);
    if (pTableSize < 2) ZR_THROW(cArgumentException, "Argument pTableSize must be greater than 1.");
    fTable = new float[pTableSize];
    fTableSize = pTableSize;
    const float scale = 1.0f / 65535.0f;
    for (int i = 0; i < pTableSize; ++i) fTable[i] = static_cast<float>(pTable[i]) * scale;
}

cTransfer_Table::~cTransfer_Table() { delete[] fTable; }

cTransfer *cTransfer_Table::Clone() const {
    cTransfer_Table *copy = new cTransfer_Table();
    if (fTableSize > 0) {
        try {
            copy->fTable = new float[fTableSize];
        } catch (...) {
            delete copy;
            throw;
        }
        for (int i = 0; i < fTableSize; ++i) copy->fTable[i] = fTable[i];
        copy->fTableSize = fTableSize;
    }
    return copy;
}

float cTransfer_Table::Function(float pX) {
    const int n = fTableSize;
    if (n < 1) return 0.0f;
    // Negated so that a NaN also returns the first entry.
    if (!(pX > 0.0f)) return fTable[0];
    const float s = pX * static_cast<float>(n - 1);
    // Keeps i + 1 inside the table. With five entries, 0.6 gives s = 2.4, so the result is 0.4 of
    // entry 3 plus 0.6 of entry 2.
    if (!(s < static_cast<float>(n - 1))) return fTable[n - 1];
    const int i = static_cast<int>(s);
    const float f = s - static_cast<float>(i);
    return f * fTable[i + 1] + (1.0f - f) * fTable[i];
}

}  // namespace ZoRedevi
