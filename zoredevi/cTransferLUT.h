// Lookup caches of a transfer: each samples the transfer once into a fixed
// table that the pixel loops read directly. The names give the input kind,
// then the output kind (F32I16: a float in [0, 1] quantised to 65536 steps
// gives a 16-bit value).
#pragma once
#include <cstdint>

#include "zoredevi/cTransfer.h"

namespace ZoRedevi {

class cTransferLUT {
public:
    virtual ~cTransferLUT() = default;
    virtual void BuildCache(cTransfer *pTransfer) = 0;
};

class cTransferLUT_F32I16 : public cTransferLUT {
public:
    explicit cTransferLUT_F32I16(cTransfer *pTransfer);
    void BuildCache(cTransfer *pTransfer) override;
    uint16_t fLUT[65536];
};

class cTransferLUT_F32I8 : public cTransferLUT {
public:
    explicit cTransferLUT_F32I8(cTransfer *pTransfer);
    void BuildCache(cTransfer *pTransfer) override;
    uint8_t fLUT[65536];
};

class cTransferLUT_I16F32 : public cTransferLUT {
public:
    explicit cTransferLUT_I16F32(cTransfer *pTransfer);
    void BuildCache(cTransfer *pTransfer) override;
    float fLUT[65536];
};

class cTransferLUT_I8F32 : public cTransferLUT {
public:
    explicit cTransferLUT_I8F32(cTransfer *pTransfer);
    void BuildCache(cTransfer *pTransfer) override;
    float fLUT[256];
};

}  // namespace ZoRedevi
