// The white-balance shift shared by the tone mappers' colour records.
#pragma once

// Moves linear R, G, B (0..1) to another colour temperature: X and Z are
// scaled by kx and kz at the pixel's own luminance Y, and the result is
// converted back with negative channels clipped.
inline void shiftTemperature(float kx, float kz, float Y, float &R, float &G, float &B) {
    const float X = 0.4124f * R + 0.3576f * G + 0.1805f * B;
    const float Z = 0.0193f * R + 0.1192f * G + 0.9505f * B;
    const float Xp = kx * X, Zp = kz * Z;
    R = 3.2406f * Xp - 1.5372f * Y - 0.4986f * Zp;
    G = -0.9689f * Xp + 1.8758f * Y + 0.0415f * Zp;
    B = 0.0557f * Xp - 0.2040f * Y + 1.0570f * Zp;
    if (R < 0.0f) R = 0.0f;
    if (G < 0.0f) G = 0.0f;
    if (B < 0.0f) B = 0.0f;
}
