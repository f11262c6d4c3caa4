// Small value types of the engine: a chromaticity (x, y) and a tristimulus
// value (x, y, z).
#pragma once

namespace ZoRedevi {

struct cVector2 {
    float x = 0.0f;
    float y = 0.0f;
    cVector2() = default;
    cVector2(float pX, float pY) : x(pX), y(pY) {}
    bool operator==(const cVector2 &o) const { return x == o.x && y == o.y; }
    bool operator!=(const cVector2 &o) const { return !(*this == o); }
};

struct cVector3 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    cVector3() = default;
    cVector3(float pX, float pY, float pZ) : x(pX), y(pY), z(pZ) {}
};

}  // namespace ZoRedevi
