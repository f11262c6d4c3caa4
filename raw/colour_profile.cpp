// The ICC profile of developed raw images, its read-back, ICC fixed-point
// numbers and the two colour matrices.
#include "raw/raw_library.h"

#include <cmath>
#include <cstring>
#include <ctime>

namespace vzraw {

// Converts between host numbers and big-endian ICC fixed-point words, writes a matrix profile for
// developed images and reads the colour numbers back out of one. In colorDesc, entries 0 to 8 are
// a 3x3 matrix whose columns are the red, green and blue primaries in XYZ, and 9 to 11 are the
// white point. raw_profile stores those columns as tags, and rgbw_from_profile puts them back into
// the same places. The matrix functions use the same row-by-row layout, so the result of
// rgbw2matrix can go straight into rgb_in2out.
uint32_t swap_long(uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

uint16_t swap16(uint16_t v) {
    return uint16_t((v >> 8) | (v << 8));
}

namespace {

// The host is little-endian: a word becomes big-endian by swapping.
inline uint32_t host_to_be(uint32_t v) {
    return swap_long(v);
}

void put_be32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
void put_be16(uint8_t *p, unsigned v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
uint32_t get_be32(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The s15Fixed16 number of v, most significant byte first.
void put_s15(uint8_t *p, double v) {
    // double2icfixed already returns the word in big-endian memory order, so its bytes are copied
    // as they stand; put_be32 would swap them a second time.
    const uint32_t be = double2icfixed(kIccSf32, v);
    std::memcpy(p, &be, 4);
}

void put_xyz_tag(uint8_t *p, double x, double y, double z) {
    std::memcpy(p, "XYZ ", 4);
    put_s15(p + 8, x);
    put_s15(p + 12, y);
    put_s15(p + 16, z);
}

const char kCopyright[] = "No copyright, use freely.";
const char kDescription[] = "Native color space of source bracketed RAWs";
static_assert(sizeof kCopyright == 26, "the text tag holds 25 characters and a zero");
static_assert(sizeof kDescription == 44, "the description holds 43 characters");

}  // namespace

uint32_t double2icfixed(uint32_t type, double value) {
    if (type == kIccSf32) {
        // Floor rounds towards minus infinity, also for negative values. For example 0.964188 *
        // 65536 is about 63189.02 and becomes 63189, or 00 00 F6 D5 in memory. Values outside the
        // signed 32-bit range stick to its ends.
        const double f = std::floor(value * 65536.0);
        const int32_t i = f >= 2147483647.0 ? INT32_MAX : f <= -2147483648.0 ? INT32_MIN : int32_t(f);
        return host_to_be(uint32_t(i));
    }
    if (type == kIccUf32) {
        if (!(value > 0)) return host_to_be(0);
        if (value >= 65536.0) return host_to_be(0xFFFFFFFFu);
        const uint32_t ip = uint32_t(value);
        const uint32_t frac = uint32_t((value - ip) * 65536.0);
        return host_to_be(ip << 16 | (frac & 0xFFFFu));
    }
    return 0xFFFFFFFFu;
}

double icfixed2double(uint32_t word, uint32_t type) {
    // The word is taken as loaded from the profile's bytes, so it is swapped before the division;
    // the int32_t cast then restores the sign.
    const uint32_t host = swap_long(word);
    if (type == kIccSf32) return int32_t(host) / 65536.0;
    if (type == kIccUf32) return host / 65536.0;
    return -1.0;
}

int raw_profile(const float colorDesc[12], uint8_t *out) {
    // Clearing first gives zeros to the reserved words, the padding between tags and the header
    // fields that are not set below. The caller's buffer must hold kRawProfileSize bytes.
    std::memset(out, 0, kRawProfileSize);
    put_be32(out, kRawProfileSize);
    std::memcpy(out + 4, "none", 4);
    put_be32(out + 8, 0x02100000u);
    std::memcpy(out + 12, "scnr", 4);
    std::memcpy(out + 16, "RGB ", 4);
    std::memcpy(out + 20, "XYZ ", 4);
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    put_be16(out + 24, unsigned(t.tm_year + 1900));
    put_be16(out + 26, unsigned(t.tm_mon + 1));
    put_be16(out + 28, unsigned(t.tm_mday));
    put_be16(out + 30, unsigned(t.tm_hour));
    put_be16(out + 32, unsigned(t.tm_min));
    put_be16(out + 34, unsigned(t.tm_sec));
    std::memcpy(out + 36, "acsp", 4);
    std::memcpy(out + 40, "MSFT", 4);
    put_be32(out + 44, 0x10000000u);
    put_s15(out + 68, 0.964188);
    put_s15(out + 72, 1.0);
    put_s15(out + 76, 0.82489);

    put_be32(out + 128, 9);
    struct Tag {
        const char *sig;
        // The nine 12-byte entries start at 132 and end at 240, where the first tag's data begins.
        // Moving a tag's data means changing both its offset here and its writes below. The three
        // curve entries share the one block at 320.
        uint32_t offset, size;
    } const tags[9] = {{"rXYZ", 240, 20}, {"gXYZ", 260, 20}, {"bXYZ", 280, 20}, {"wtpt", 300, 20}, {"rTRC", 320, 14},
                       {"gTRC", 320, 14}, {"bTRC", 320, 14}, {"cprt", 336, 34}, {"desc", 372, 66}};
    for (int i = 0; i < 9; i++) {
        uint8_t *e = out + 132 + 12 * i;
        std::memcpy(e, tags[i].sig, 4);
        put_be32(e + 4, tags[i].offset);
        put_be32(e + 8, tags[i].size);
    }
    put_xyz_tag(out + 240, colorDesc[0], colorDesc[3], colorDesc[6]);
    put_xyz_tag(out + 260, colorDesc[1], colorDesc[4], colorDesc[7]);
    put_xyz_tag(out + 280, colorDesc[2], colorDesc[5], colorDesc[8]);
    put_xyz_tag(out + 300, colorDesc[9], colorDesc[10], colorDesc[11]);
    std::memcpy(out + 320, "curv", 4);
    put_be32(out + 328, 1);
    // With a count of 1 the curve is a single 8.8 gamma: 0x0233 is 2 + 51/256, about 2.2.
    put_be16(out + 332, 0x0233);
    std::memcpy(out + 336, "text", 4);
    std::memcpy(out + 344, kCopyright, sizeof kCopyright);
    std::memcpy(out + 372, "desc", 4);
    put_be32(out + 380, 43);
    std::memcpy(out + 384, kDescription, 43);
    return kRawProfileSize;
}

int rgbw_from_profile(const uint8_t *profile, float colorDesc[12]) {
    const uint32_t size = get_be32(profile);
    if (size == 0) return -1;
    if (size < 141) return 128;
    static const struct {
        const char *sig;
        int first;
        int step;
    } kTags[4] = {{"wtpt", 9, 1}, {"rXYZ", 0, 3}, {"gXYZ", 1, 3}, {"bXYZ", 2, 3}};
    uint32_t pos = 128;
    int found = 0;
    // The stop at size - 12 leaves room for a signature and its offset; the size check above keeps
    // the subtraction from wrapping.
    while (pos < size - 12 && found < 4) {
        int match = -1;
        for (int t = 0; t < 4; t++)
            if (std::memcmp(profile + pos, kTags[t].sig, 4) == 0) match = t;
        if (match < 0) {
            pos++;
            continue;
        }
        const uint32_t offset = get_be32(profile + pos + 4);
        // The three numbers must lie inside the profile.
        if (offset <= size && size - offset >= 20)
            for (int k = 0; k < 3; k++) {
                const int32_t v = int32_t(get_be32(profile + offset + 8 + 4 * k));
                colorDesc[kTags[match].first + k * kTags[match].step] = float(v / 65536.0);
            }
        found++;
        // Nine bytes go past the signature and offset, and single steps cover the rest of the
        // entry. On a profile from raw_profile the fourth match is wtpt at 168, so 177 is
        // returned.
        pos += 9;
    }
    return int(pos);
}

int rgbw2matrix(const float rgbw[8], float matrix[9]) {
    const float xr = rgbw[0], yr = rgbw[1], xg = rgbw[2], yg = rgbw[3];
    const float xb = rgbw[4], yb = rgbw[5], xw = rgbw[6], yw = rgbw[7];
    if (!(yr > 0) || !(yg > 0) || !(yb > 0) || !(yw > 0)) return -1;
    const float W[3] = {xw / yw, 1.0f, (1 - xw - yw) / yw};
    // Columns of the primaries; the scales solve P s = W by Cramer's rule.
    const float P[3][3] = {{xr, xg, xb}, {yr, yg, yb}, {1 - xr - yr, 1 - xg - yg, 1 - xb - yb}};
    auto det3 = [](const float m[3][3]) {
        return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
               m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    };
    const float det = det3(P);
    if (det == 0) return -1;
    float scale[3];
    // Column j is replaced by the white point, so the scaled primaries add up to W and RGB (1, 1,
    // 1) gives white with Y = 1.
    for (int j = 0; j < 3; j++) {
        float m[3][3];
        std::memcpy(m, P, sizeof m);
        for (int i = 0; i < 3; i++) m[i][j] = W[i];
        scale[j] = det3(m) / det;
    }
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) matrix[i * 3 + j] = P[i][j] * scale[j];
    return 1;
}

int rgb_in2out(const float in[9], float out[9]) {
    static const float kXyzToSrgb[3][3] = {
            {3.24071f, -1.53726f, -0.498571f}, {-0.969258f, 1.87599f, 0.0415557f}, {0.0556352f, -0.203996f, 1.05707f}};
    // in and out must not overlap: out is overwritten here before in is read.
    for (int i = 0; i < 9; i++) out[i] = 1.0f;
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
            float v = 0;
            for (int k = 0; k < 3; k++) v += kXyzToSrgb[i][k] * in[k * 3 + j];
            out[i * 3 + j] = v;
        }
    return 1;
}

int profile4dc() {
    return -1;
}

}  // namespace vzraw
