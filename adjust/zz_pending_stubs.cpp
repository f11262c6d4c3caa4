// Temporary stand-ins for the colour and finishing adjustments until their
// own module is merged; delete on merge. They leave images unchanged.
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "adjust/Utils_blend.h"
#include "adjust/Utils_color.h"
#include "adjust/Utils_flash.h"
#include "adjust/Utils_hueadjust.h"
#include "adjust/Utils_postadj.h"
#include "adjust/Utils_watermark.h"

int exp_lut(float *table, int bias) {
    for (int e = 0; e < 256; ++e) table[e] = std::ldexp(1.0f, e - 128 + bias);
    return 256;
}

int bm_adjust_colors(int, int, int, float *, const uint8_t *, void *, dimParam) { return 1; }

int bm_blend(int, int, float *, const float *, const uint8_t *, const void *, dimParam, void *) {
    return 1;
}

int blendPhotosLumaChroma(int, const tmParam *records, const void *, const void *, const uint8_t *,
                          void *, dimParam dim) {
    if (dim.spp != 3) return -2;
    return 1;
}

int get_hsl(int, int, int height, int, int, int, int, const void *, uint8_t *) { return height; }

int post_adj(int, int, int height, int, int, int, int, const uint16_t *, const float *,
             const float *, uint8_t *, void *) {
    return height;
}

int get_contrast_lut(const float *, int32_t *table) {
    for (int i = 0; i < 65536; ++i) table[i] = i;
    return 0;
}

int applyWatermarkFile(int, int, int, int, int, int, int, int, const char *path, void *) {
    FILE *f = std::fopen(path, "rb");
    if (!f) return -1;
    std::fclose(f);
    return 0;
}
