// Conversion of camera colour to output RGB (in row bands on several
// workers, or serially with a histogram), the orientation index, the output
// tone curve and its application, and two small colour probes.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "raw/develop_stages.h"
#include "raw/raw_readers.h"

namespace vzraw {

namespace {

// The flag is only ever switched on here. Colour is left unconverted for a single channel, in
// document mode, or when output_color is outside 1 to 5.
void settle_raw_color() {
    RawState &s = state;
    s.raw_color |= s.colors == 1 || s.document_mode || s.output_color < 1 || s.output_color > 5;
}

// Converts rows [first, end) in place. The matrix is read once per call.
void convert_rows(int first, int end) {
    RawState &s = state;
    float m[3][4];
    std::memcpy(m, s.rgb_cam, sizeof m);
    // Limited to the four columns of the matrix and the four channels of a pixel.
    const int nc = s.colors < 1 ? 1 : s.colors > 4 ? 4 : s.colors;
    for (int row = first; row < end; row++) {
        uint16_t(*img)[4] = s.image + size_t(row) * s.width;
        for (int col = 0; col < s.width; col++, img++) {
            // Without conversion, document mode moves the pixel's filter colour to channel 0,
            // while mix_green averages the two greens in channels 1 and 3, rounding down: 100 and
            // 103 give 101.
            if (s.raw_color) {
                if (s.document_mode)
                    img[0][0] = img[0][FC(row, col)];
                else if (s.mix_green)
                    img[0][1] = uint16_t((img[0][1] + img[0][3]) >> 1);
                continue;
            }
            float out[3] = {0, 0, 0};
            for (int c = 0; c < nc; c++) {
                out[0] += m[0][c] * img[0][c];
                out[1] += m[1][c] * img[0][c];
                out[2] += m[2][c] * img[0][c];
            }
            for (int i = 0; i < 3; i++) img[0][i] = clip16(int(out[i]));
        }
    }
}

// Has to run after the pixels are converted, because the conversion takes the number of matrix
// columns from colors. The document mode test comes second and overrides the 3 with 1.
void settle_colors() {
    RawState &s = state;
    if (s.colors == 4 && (s.output_color || s.mix_green)) s.colors = 3;
    if (s.document_mode && s.filters) s.colors = 1;
}

}  // namespace

// Clamps the range to the image and returns the number of rows converted, 0 if none. The colour
// count is left to the caller, so further ranges can still be converted with the same matrix
// columns.
int convert_orig(int first, int end) {
    if (!state.image) return 0;
    settle_raw_color();
    if (first < 0) first = 0;
    if (end > state.height) end = state.height;
    if (end <= first) return 0;
    convert_rows(first, end);
    return end - first;
}

// Expects raw_color to be settled and the image to exist. The last band takes the remainder: 1000
// rows in 3 bands give 0 to 333, 333 to 666 and 666 to 1000, ends exclusive.
void *convert_threaded(void *worker) {
    ConvertWorker *w = static_cast<ConvertWorker *>(worker);
    const int h = state.height;
    const int n = w->count < 1 ? 1 : w->count;
    const int q = h / n;
    const int first = q * w->band;
    const int end = w->band == n - 1 ? h : q * (w->band + 1);
    convert_rows(first, end);
    w->result = end - first;
    return nullptr;
}

void convert_to_rgb(int threads) {
    RawState &s = state;
    std::memset(s.histogram, 0, sizeof s.histogram);
    if (!s.image) return;
    const int n = threads < 1 ? 1 : threads > 32 ? 32 : threads;
    // With fewer rows than workers some bands would be empty, so the rows are converted serially.
    if (n < 2 || s.height < n) {
        convert_orig(0, s.height);
    } else {
        // The flag is settled once, before the bands read it.
        settle_raw_color();
        ConvertWorker tmpl{};
        tmpl.count = n;
        // The conversion is not idempotent: DivideWork runs every band
        // exactly once, on the calling thread when its worker cannot start.
        DivideWork(
                0, n, n,
                [](void *p) -> void * {
                    // The divided range counts bands, not rows; convert_threaded turns the band
                    // number into rows.
                    ConvertWorker *w = static_cast<ConvertWorker *>(p);
                    w->band = w->range.first;
                    return convert_threaded(w);
                },
                &tmpl, sizeof tmpl);
    }
    settle_colors();
}

void convert_to_rgb_with_histo() {
    RawState &s = state;
    std::memset(s.histogram, 0, sizeof s.histogram);
    if (!s.image) return;
    settle_raw_color();
    const int nc = s.colors < 1 ? 1 : s.colors > 4 ? 4 : s.colors;
    for (int row = 0; row < s.height; row++) {
        uint16_t(*img)[4] = s.image + size_t(row) * s.width;
        for (int col = 0; col < s.width; col++, img++) {
            if (s.raw_color) {
                if (s.document_mode)
                    img[0][0] = img[0][fcol(row, col)];
                else if (s.mix_green)
                    img[0][1] = uint16_t((img[0][1] + img[0][3]) >> 1);
            } else {
                float out[3] = {0, 0, 0};
                for (int c = 0; c < nc; c++)
                    for (int i = 0; i < 3; i++) out[i] += s.rgb_cam[i][c] * img[0][c];
                for (int i = 0; i < 3; i++) img[0][i] = clip16(int(out[i]));
            }
            // Dropping three bits maps 0 to 65535 onto bins 0 to 8191. The count uses the values
            // after conversion.
            for (int c = 0; c < nc; c++) s.histogram[c][img[0][c] >> 3]++;
        }
    }
    settle_colors();
}

// Maps an output position to an index in the stored image. The swap must come before the
// mirroring, which uses the stored dimensions. With iwidth 6, iheight 4 and flip 5, row 1, column
// 2 becomes row 2, column 1, then column 4, index 16.
int flip_index(int row, int col) {
    const RawState &s = state;
    if (s.flip & 4) {
        const int t = row;
        row = col;
        col = t;
    }
    if (s.flip & 2) row = s.iheight - 1 - row;
    if (s.flip & 1) col = s.iwidth - 1 - col;
    return row * s.iwidth + col;
}

// Besides filling all 65536 entries, this changes bright and maximum in the shared state. Neither
// enters the table, which depends on model and use_gamma.
void srgb_curve(uint16_t *curve, int type) {
    RawState &s = state;
    if (type == 2 || type == 20) s.bright = 1.5f;
    if (s.maximum == 0) {
        // Nothing to double: the level goes straight to the floor.
        s.maximum = 32768;
    } else {
        const unsigned start = s.maximum;
        // Doubles the level until it reaches at least 32768: 4095 gives 32760 after three
        // doublings, so it goes on to 65520. A level already that high stays.
        for (int k = 1; s.maximum < 32768; k++) s.maximum = start << k;
    }
    const float step = std::strcmp(s.model, "D2X") == 0 ? 1.0f / 64000 : 1.0f / 65535;
    for (int i = 0; i < 0x10000; i++) {
        const float x = i * step;
        double v;
        // A straight piece of slope 4.5 up to 0.018 meets the power piece at about 0.081.
        if (s.use_gamma)
            v = x <= 0.018 ? 4.5 * x * 65536 : (1.099 * std::pow(double(x), 0.45) - 0.099) * 65536;
        else
            v = double(x) * 65536;
        // An input of 1 gives 65536, one more than an entry can hold, so the value is limited
        // before it is stored.
        const long iv = long(v);
        curve[i] = uint16_t(iv > 65535 ? 65535 : iv < 0 ? 0 : iv);
    }
}

// Returns the height, 0 for an empty image or -4 when the table can't be allocated. The row length
// counts samples of the given depth, not bytes.
int apply_srgb_curve(int type, int width, int height, int spp, int bits, int row_length, void *pixels) {
    if (height <= 0) return 0;
    uint16_t *curve = static_cast<uint16_t *>(std::malloc(0x10000 * sizeof(uint16_t)));
    if (!curve) return -4;
    srgb_curve(curve, type);
    const size_t n = size_t(width > 0 ? width : 0) * size_t(spp > 0 ? spp : 0);
    for (int row = 0; row < height; row++) {
        if (bits == 16) {
            uint16_t *p = static_cast<uint16_t *>(pixels) + size_t(row) * row_length;
            for (size_t i = 0; i < n; i++) p[i] = curve[p[i]];
        } else if (bits == 8) {
            uint8_t *p = static_cast<uint8_t *>(pixels) + size_t(row) * row_length;
            // An 8-bit sample is scaled to the 16-bit table index, so 128 reads entry 32768, and
            // the top byte of the result is stored.
            for (size_t i = 0; i < n; i++) p[i] = uint8_t(curve[p[i] * 256] >> 8);
        }
    }
    std::free(curve);
    return height;
}

int rgb_moy(int x, int y, int width, int height, const uint8_t *pixels, unsigned out[3]) {
    // The 10 x 10 window covers x - 5 to x + 4, and this test keeps it inside the image. Nearer
    // the edge a single pixel is read, so x and y must themselves be inside. The return value is
    // the number of pixels averaged.
    if (x > 4 && y > 4 && x < width - 4 && y < height - 4) {
        unsigned sum[3] = {0, 0, 0};
        for (int yy = y - 5; yy < y + 5; yy++)
            for (int xx = x - 5; xx < x + 5; xx++) {
                const uint8_t *p = pixels + (size_t(yy) * width + xx) * 3;
                // The bytes are stored in the reverse of the output order, in rows without
                // padding.
                sum[0] += p[2];
                sum[1] += p[1];
                sum[2] += p[0];
            }
        for (int c = 0; c < 3; c++) out[c] = sum[c] / 100;
        return 100;
    }
    const uint8_t *p = pixels + (size_t(y) * width + x) * 3;
    out[0] = p[2];
    out[1] = p[1];
    out[2] = p[0];
    return 1;
}

int rgb2xyz(int r, int g, int b, float out[3]) {
    // Negative inputs become 0 because a fractional power of a negative number is not a number.
    // The divisor is 256, so 255 gives about 0.991 rather than 1.
    const double v[3] = {std::pow((r < 0 ? 0 : r) / 256.0, 2.2), std::pow((g < 0 ? 0 : g) / 256.0, 2.2),
                         std::pow((b < 0 ? 0 : b) / 256.0, 2.2)};
    for (int i = 0; i < 3; i++)
        out[i] = float(state.xyz_rgb[i][0] * v[0] + state.xyz_rgb[i][1] * v[1] + state.xyz_rgb[i][2] * v[2]);
    return 1;
}

}  // namespace vzraw
