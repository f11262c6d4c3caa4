// Transfers: one-dimensional tone functions on normalised values (a colour
// space's decoding and encoding curves, gamma curves, sampled tables).
#pragma once
#include <cstdint>

namespace ZoRedevi {

class cTransfer {
public:
    virtual ~cTransfer() = default;
    virtual cTransfer *Clone() const = 0;
    virtual float Function(float pX) = 0;
};

// sRGB decoding curve.
class cTransfer_sRGBToLinear : public cTransfer {
public:
    cTransfer *Clone() const override;
    float Function(float pX) override;
};

// sRGB encoding curve.
class cTransferLinearTo_sRGB : public cTransfer {
public:
    cTransfer *Clone() const override;
    float Function(float pX) override;
};

// x raised to 1/fGamma: a space of display gamma g decodes with fGamma =
// 1/g and encodes with fGamma = g.
class cTransferGamma : public cTransfer {
public:
    explicit cTransferGamma(float pGamma);
    cTransfer *Clone() const override;
    float Function(float pX) override;
    float GetGamma() const { return fGamma; }

private:
    float fGamma;
};

// Piecewise-linear curve through a table of 16-bit samples (an ICC tone
// curve), stored as floats in [0, 1].
class cTransfer_Table : public cTransfer {
public:
    cTransfer_Table(const uint16_t *pTable, int pTableSize);
    ~cTransfer_Table() override;
    cTransfer_Table(const cTransfer_Table &) = delete;
    cTransfer_Table &operator=(const cTransfer_Table &) = delete;
    cTransfer *Clone() const override;
    float Function(float pX) override;
    int GetTableSize() const { return fTableSize; }

private:
    cTransfer_Table();
    float *fTable = nullptr;
    int fTableSize = 0;
};

}  // namespace ZoRedevi
