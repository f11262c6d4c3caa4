// Camera tables of the identifier: headerless files by size, Canon sensor
// geometry and model identifiers, Sony model identifiers, Panasonic sensor
// geometry and model aliases. Rows are keyed as the cameras identify
// themselves; rows whose values we have not measured on a file carry none
// and are passed over.
#pragma once
#include <cstddef>
#include <cstdint>

namespace vzraw {

struct HeaderlessRow {
    uint32_t fsize;
    uint16_t rw, rh;
    uint8_t lm, tm, rm, bm; // left, top, right, bottom margins
    uint8_t lf;             // load flags
    uint8_t cf;             // filter byte
    uint8_t max;            // white level shortfall in bits
    uint8_t flags;          // 1: external JPEG header, 2: zero is bad, bits 2-7: orientation
    char make[10];
    char model[20];
    uint16_t offset;
};
extern const HeaderlessRow kHeaderless[];
extern const size_t kHeaderlessCount;

struct CanonSensorRow {
    uint16_t raw_width, raw_height, left, top, width_dec, height_dec;
    uint16_t mask[4];
    uint16_t filter;
};
extern const CanonSensorRow kCanonSensors[];
extern const size_t kCanonSensorCount;

struct CanonModelRow {
    uint16_t id; // the camera reports 0x80000000 + id
    char model[20];
};
extern const CanonModelRow kCanonModels[];
extern const size_t kCanonModelCount;

struct SonyModelRow {
    uint16_t id;
    char model[16];
};
extern const SonyModelRow kSonyModels[];
extern const size_t kSonyModelCount;

struct PanasonicSensorRow {
    int16_t raw_width, raw_height, left, top, width_change, height_change;
};
extern const PanasonicSensorRow kPanasonicSensors[];
extern const size_t kPanasonicSensorCount;

// Groups headed by "@model": the models after a head share its colour data.
extern const char kPanasonicAliases[][12];
extern const size_t kPanasonicAliasCount;

} // namespace vzraw
