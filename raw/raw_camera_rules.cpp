// Corrections the container parsers cannot know: visible areas of
// particular sensors, filter patterns, bit depths, levels, byte orders and
// decoders per camera, and the small file tests that tell look-alike
// cameras apart.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "raw/raw_camera_tables.h"
#include "raw/raw_colour.h"
#include "raw/raw_ljpeg_header.h"
#include "raw/raw_parsers.h"
#include "raw/raw_readers.h"

namespace vzraw {

namespace {

bool is(const char *a, const char *b) { return !std::strcmp(a, b); }
bool begins(const char *a, const char *prefix) { return !std::strncmp(a, prefix, std::strlen(prefix)); }

template <typename T> void swap_values(T &a, T &b) {
    const T t = a;
    a = b;
    b = t;
}

// Floor division of a margin difference by 4, times 2, as a 16-bit value.
uint16_t quarter_pair(int v) {
    const int q = v >= 0 ? v / 4 : -((-v + 3) / 4);
    return static_cast<uint16_t>(q * 2);
}

} // namespace

int canon_s2is() {
    for (int row = 0; row < 100; row++) {
        fseek_raw(int64_t(row) * 3340 + 3284, SEEK_SET);
        if (fgetc_raw() > 15) return 1;
    }
    return 0;
}

int nikon_e995() {
    static const uint8_t often[] = {0x00, 0x55, 0xAA, 0xFF};
    int histo[256] = {};
    fseek_raw(-2000, SEEK_END);
    for (int i = 0; i < 2000; i++) {
        const int c = fgetc_raw();
        if (c >= 0) histo[c]++;
    }
    for (int i = 0; i < 4; i++)
        if (histo[often[i]] < 200) return 0;
    return 1;
}

int nikon_e2100() {
    uint8_t t[12];
    fseek_raw(0, SEEK_SET);
    for (int i = 0; i < 1024; i++) {
        std::memset(t, 0, sizeof t);
        fread_raw(t, 12);
        if (((t[2] & t[4] & t[7] & t[9]) >> 4 & t[1] & t[6] & t[8] & t[11] & 3) != 3) return 0;
    }
    return 1;
}

void nikon_3700() {
    static const struct {
        int bits;
        const char *make, *model;
    } table[] = {{0x00, "Pentax", "Optio 33WR"}, {0x03, "Nikon", "E3200"}, {0x32, "Nikon", "E3700"}, {0x33, "Olympus", "C740UZ"}};
    uint8_t dp[24] = {};
    fseek_raw(3072, SEEK_SET);
    fread_raw(dp, 24);
    const int bits = (dp[8] & 3) << 4 | (dp[20] & 3);
    for (const auto &row : table)
        if (bits == row.bits) {
            set_text(state.make, row.make);
            set_text(state.model, row.model);
        }
}

int minolta_z2() {
    uint8_t tail[424] = {};
    fseek_raw(-int64_t(sizeof tail), SEEK_END);
    fread_raw(tail, sizeof tail);
    int nz = 0;
    for (uint8_t b : tail)
        if (b) nz++;
    return nz > 20;
}

uint16_t guess_byte_order(int words) {
    if (words < 3) return 0x4949;
    uint8_t test[4][2] = {};
    double sum[2] = {0, 0};
    int t = 2;
    fread_raw(test[0], 4);
    for (words -= 2; words--;) {
        test[t][0] = test[t][1] = 0;
        fread_raw(test[t], 2);
        for (int msb = 0; msb < 2; msb++) {
            const double diff = (test[t ^ 2][msb] << 8 | test[t ^ 2][!msb]) - (test[t][msb] << 8 | test[t][!msb]);
            sum[msb] += diff * diff;
        }
        t = (t + 1) & 3;
    }
    return sum[0] < sum[1] ? 0x4D4D : 0x4949;
}

int find_green(int bps, int bite, int64_t off0, int64_t off1) {
    const RawState &s = state;
    // Two rows of at most 2064 samples: a wider sensor is read up to there.
    uint16_t img[2][2064] = {};
    const int width = s.width < 2064 ? s.width : 2064;
    if (bps <= 0 || bps > 32 || bite <= 0 || bite > 32) return 0;
    uint64_t bitbuf = 0;
    for (int c = 0; c < 2; c++) {
        fseek_raw(c ? off1 : off0, SEEK_SET);
        int vbits = 0;
        for (int col = 0; col < width; col++) {
            for (vbits -= bps; vbits < 0; vbits += bite) {
                bitbuf <<= bite;
                for (int i = 0; i < bite; i += 8) bitbuf |= static_cast<uint32_t>(fgetc_raw()) << i;
            }
            img[c][col] = static_cast<uint16_t>(bitbuf << (64 - bps - vbits) >> (64 - bps));
        }
    }
    double sum[2] = {0, 0};
    for (int c = 0; c < width - 1; c++) {
        sum[c & 1] += std::abs(img[0][c] - img[1][c + 1]);
        sum[~c & 1] += std::abs(img[1][c] - img[0][c + 1]);
    }
    const double v = 100 * std::log(sum[0] / sum[1]);
    // Rows without any difference give no answer.
    if (std::isnan(v)) return 0;
    if (v > 1e9) return 1000000000;
    if (v < -1e9) return -1000000000;
    return static_cast<int>(v);
}

void generic_size_rules() {
    RawState &s = state;
    if (!s.height) s.height = s.raw_height;
    if (!s.width) s.width = s.raw_width;
    if (s.height == 2624 && s.width == 3936) {
        s.height = 2616;
        s.width = 3896;
    }
    if (s.height == 3136 && s.width == 4864) {
        s.height = 3124;
        s.width = 4688;
        s.filters = 0x16161616;
    }
    if (s.raw_height == 2868 && (is(s.model, "K-r") || is(s.model, "K-x"))) {
        s.width = 4309;
        s.filters = 0x16161616;
    }
    if (s.raw_height == 3136 && is(s.model, "K-7")) {
        s.height = 3122;
        s.width = 4684;
        s.filters = 0x16161616;
        s.top_margin = 2;
    }
    if (s.raw_height == 3284 && begins(s.model, "K-5")) {
        s.left_margin = 10;
        s.width = 4950;
        s.filters = 0x16161616;
    }
    if (s.raw_height == 3300 && begins(s.model, "K-50")) {
        s.height = 3288;
        s.width = 4952;
        s.left_margin = 0;
        s.top_margin = 12;
    }
    if (s.raw_height == 3664 && begins(s.model, "K-S")) {
        s.width = 5492;
        s.left_margin = 0;
    }
    if (s.raw_height == 4032 && is(s.model, "K-3")) {
        s.height = 4032;
        s.width = 6040;
        s.left_margin = 4;
    }
    if (s.raw_height == 4060 && is(s.model, "KP")) {
        s.height = 4032;
        s.width = 6032;
        s.left_margin = 52;
        s.top_margin = 28;
    }
    if (s.raw_height == 4950 && is(s.model, "K-1")) {
        s.height = 4932;
        s.width = 7380;
        s.left_margin = 4;
        s.top_margin = 18;
    }
    if (s.raw_height == 5552 && is(s.model, "645D")) {
        s.height = 5502;
        s.width = 7328;
        s.left_margin = 48;
        s.top_margin = 29;
        s.filters = 0x61616161;
    }
    if (s.height == 3014 && s.width == 4096) s.width = 4014;
}

void camera_table_rules(int64_t fsize) {
    RawState &s = state;
    if (is(s.make, "Canon") && !fsize && s.tiff_bps != 15) {
        if (s.load_raw == Decoder::none) s.load_raw = Decoder::lossless_jpeg_load_raw;
        for (size_t i = 0; i < kCanonSensorCount; i++) {
            const CanonSensorRow &r = kCanonSensors[i];
            if (r.raw_width != s.raw_width || r.raw_height != s.raw_height) continue;
            if (!(r.left | r.top | r.width_dec | r.height_dec | r.mask[0] | r.mask[1] | r.mask[2] | r.mask[3] | r.filter))
                continue; // not measured
            s.left_margin = r.left;
            s.top_margin = r.top;
            s.width = static_cast<uint16_t>(s.raw_width - s.left_margin - r.width_dec);
            s.height = static_cast<uint16_t>(s.raw_height - s.top_margin - r.height_dec);
            s.mask[0][1] = r.mask[0];
            s.mask[0][3] = -r.mask[1];
            s.mask[1][1] = r.mask[2];
            s.mask[1][3] = -r.mask[3];
            if (r.filter) s.filters = r.filter * 0x01010101u;
        }
        if ((s.unique_id | 0x20000) == 0x2720000) {
            s.left_margin = 8;
            s.top_margin = 16;
        }
    }
    for (size_t i = 0; i < kCanonModelCount; i++) {
        const CanonModelRow &r = kCanonModels[i];
        if (!r.id || s.unique_id != 0x80000000u + r.id) continue;
        adobe_coeff("Canon", r.model);
        if (s.model[4] == 'K' && std::strlen(s.model) == 8) set_text(s.model, r.model);
    }
    for (size_t i = 0; i < kSonyModelCount; i++)
        if (kSonyModels[i].id && s.unique_id == kSonyModels[i].id) set_text(s.model, kSonyModels[i].model);
    const char *head = "";
    for (size_t i = 0; i < kPanasonicAliasCount; i++) {
        if (kPanasonicAliases[i][0] == '@') {
            head = kPanasonicAliases[i] + 1;
            continue;
        }
        if (is(s.model, kPanasonicAliases[i])) adobe_coeff("Panasonic", head);
    }
    if (is(s.make, "Nikon")) {
        if (s.load_raw == Decoder::none) s.load_raw = Decoder::packed_load_raw;
        if (s.model[0] == 'E') s.load_flags |= (!s.data_offset) << 2 | 2;
    }
    if (is(s.model, "KAI-0340") && find_green(16, 16, 3840, 5120) < 25) {
        set_text(s.model, "C603");
        s.height = 480;
        s.top_margin = 0;
        s.filters = 0;
    }
    if (s.is_foveon) {
        if (s.height * 2 < s.width) s.pixel_aspect = 0.5;
        if (s.height > s.width) s.pixel_aspect = 2;
        s.filters = 0;
        simple_coeff(0);
    }
}

void per_model_rules(int64_t fsize, int64_t flen, const uint8_t *head) {
    RawState &s = state;
    auto canon_a5 = [&]() {
        s.colors = 4;
        s.tiff_bps = 10;
        s.load_raw = Decoder::packed_load_raw;
        s.load_flags = 264;
    };
    auto konica_400z = [&]() {
        s.load_raw = Decoder::unpacked_load_raw;
        s.maximum = 0x3DF;
        s.order = 0x4D4D;
    };
    auto konica_510z = [&]() {
        s.height = 1956;
        s.width = 2607;
        s.raw_width = 2624;
    };
    auto dimage_g_tail = [&]() {
        s.data_offset += 14;
        s.filters = 0x61616161;
        konica_400z();
    };
    const bool samsung = is(s.make, "Samsung");
    const bool sony = is(s.make, "Sony");

    if (is(s.make, "Canon") && s.tiff_bps == 15) {
        switch (s.width) {
        case 3344:
            s.width -= 66;
            // fall through
        case 3872:
            s.width -= 6;
            break;
        default:
            break;
        }
        if (s.height > s.width) {
            swap_values(s.height, s.width);
            swap_values(s.raw_height, s.raw_width);
        }
        if (s.width == 7200 && s.height == 3888) {
            s.raw_width = s.width = 6480;
            s.raw_height = s.height = 4320;
        }
        s.filters = 0;
        s.tiff_samples = 3;
        s.colors = 3;
        s.load_raw = Decoder::canon_sraw_load_raw;
    } else if (is(s.model, "PowerShot 600")) {
        s.height = 613;
        s.width = 854;
        s.raw_width = 896;
        s.colors = 4;
        s.filters = 0xE1E4E1E4;
        s.load_raw = Decoder::canon_600_load_raw;
    } else if (is(s.model, "PowerShot A5") || is(s.model, "PowerShot A5 Zoom")) {
        s.height = 773;
        s.width = 960;
        s.raw_width = 992;
        s.pixel_aspect = 1.0893617021276596;
        s.filters = 0x1E4E1E4E;
        canon_a5();
    } else if (is(s.model, "PowerShot A50")) {
        s.height = 968;
        s.width = 1290;
        s.raw_width = 1320;
        s.filters = 0x1B4E4B1E;
        canon_a5();
    } else if (is(s.model, "PowerShot Pro70")) {
        s.height = 1024;
        s.width = 1552;
        s.filters = 0x1E4B4E1B;
        canon_a5();
    } else if (is(s.model, "PowerShot Pro90 IS") || is(s.model, "PowerShot G1")) {
        s.colors = 4;
        s.filters = 0xB4B4B4B4;
    } else if (is(s.model, "PowerShot A610")) {
        if (canon_s2is()) set_text(s.model, "PowerShot S2 IS");
    } else if (is(s.model, "PowerShot SX220 HS")) {
        s.mask[1][3] = -4;
    } else if (is(s.model, "EOS D2000C")) {
        s.filters = 0x61616161;
        s.black = s.curve[200];
    } else if (is(s.model, "EOS 80D")) {
        s.top_margin = static_cast<uint16_t>(s.top_margin - 2);
        s.height = static_cast<uint16_t>(s.height + 2);
    } else if (is(s.model, "D1")) {
        s.cam_mul[0] *= 256 / 527.0f;
        s.cam_mul[2] *= 256 / 317.0f;
    } else if (is(s.model, "D1X")) {
        s.width = static_cast<uint16_t>(s.width - 4);
        s.pixel_aspect = 0.5;
    } else if (is(s.model, "D40X") || is(s.model, "D60") || is(s.model, "D80") || is(s.model, "D3000")) {
        s.height = static_cast<uint16_t>(s.height - 3);
        s.width = static_cast<uint16_t>(s.width - 4);
    } else if (is(s.model, "D3") || is(s.model, "D3S") || is(s.model, "D700")) {
        s.width = static_cast<uint16_t>(s.width - 4);
        s.left_margin = 2;
    } else if (is(s.model, "D3100")) {
        s.width = static_cast<uint16_t>(s.width - 28);
        s.left_margin = 6;
    } else if (is(s.model, "D5000") || is(s.model, "D90")) {
        s.width = static_cast<uint16_t>(s.width - 42);
    } else if (is(s.model, "D5100") || is(s.model, "D7000") || is(s.model, "COOLPIX A")) {
        s.width = static_cast<uint16_t>(s.width - 44);
    } else if (is(s.model, "D3200") || begins(s.model, "D6") || begins(s.model, "D800")) {
        s.width = static_cast<uint16_t>(s.width - 46);
    } else if (is(s.model, "D4") || is(s.model, "Df")) {
        s.width = static_cast<uint16_t>(s.width - 52);
        s.left_margin = 2;
    } else if (begins(s.model, "D40") || begins(s.model, "D50") || begins(s.model, "D70")) {
        s.width = static_cast<uint16_t>(s.width - 1);
    } else if (is(s.model, "D100")) {
        if (s.load_flags) {
            s.width = static_cast<uint16_t>(s.width + 3);
            s.raw_width = static_cast<uint16_t>(s.width + 3);
        }
    } else if (is(s.model, "D200")) {
        s.left_margin = 1;
        s.width = static_cast<uint16_t>(s.width - 4);
        s.filters = 0x94949494;
    } else if (begins(s.model, "D2H")) {
        s.left_margin = 6;
        s.width = static_cast<uint16_t>(s.width - 14);
    } else if (begins(s.model, "D2X")) {
        if (s.width == 3264)
            s.width = 3232;
        else
            s.width = static_cast<uint16_t>(s.width - 8);
    } else if (begins(s.model, "D300")) {
        s.width = static_cast<uint16_t>(s.width - 32);
    } else if (begins(s.model, "COOLPIX B")) {
        s.load_flags = 24;
    } else if (begins(s.model, "COOLPIX P") && s.raw_width != 4032) {
        s.load_flags = 24;
        s.filters = 0x94949494;
        if (s.model[9] == '7' && s.iso_speed >= 400) s.black = 255;
    } else if (begins(s.model, "1 ")) {
        s.height = static_cast<uint16_t>(s.height - 2);
    } else if (fsize == 1581060) {
        simple_coeff(3);
        s.pre_mul[0] = 1.2085f;
        s.pre_mul[1] = 1.0943f;
        s.pre_mul[3] = 1.1103f;
    } else if (fsize == 3178560) {
        s.cam_mul[0] *= 4;
        s.cam_mul[2] *= 4;
    } else if (fsize == 4771840) {
        if (!s.timestamp && nikon_e995()) set_text(s.model, "E995");
        if (!is(s.model, "E995")) {
            s.filters = 0xB4B4B4B4;
            simple_coeff(3);
            s.pre_mul[0] = 1.196f;
            s.pre_mul[1] = 1.246f;
            s.pre_mul[2] = 1.018f;
        }
    } else if (fsize == 2940928) {
        if (!s.timestamp && !nikon_e2100()) set_text(s.model, "E2500");
        if (is(s.model, "E2500")) {
            s.height = static_cast<uint16_t>(s.height - 2);
            s.load_flags = 6;
            s.colors = 4;
            s.filters = 0x4B4B4B4B;
        }
    } else if (fsize == 4775936) {
        if (!s.timestamp) nikon_3700();
        if (s.model[0] == 'E' && std::strtol(s.model + 1, nullptr, 10) < 3700) s.filters = 0x49494949;
        if (is(s.model, "Optio 33WR")) {
            s.flip = 1;
            s.filters = 0x16161616;
        }
        if (s.make[0] == 'O') {
            int i = find_green(12, 32, 1188864, 3576832);
            const int c = find_green(12, 32, 2383920, 2387016);
            if (std::abs(i) < std::abs(c)) {
                i = c;
                s.load_flags = 24;
            }
            if (i < 0) s.filters = 0x61616161;
        }
    } else if (fsize == 5869568) {
        if (!s.timestamp && minolta_z2()) {
            set_text(s.make, "Minolta");
            set_text(s.model, "DiMAGE Z2");
        }
        s.load_flags = s.make[0] == 'M' ? 30 : 6;
    } else if (fsize == 6291456) {
        fseek_raw(0x300000, SEEK_SET);
        if ((s.order = guess_byte_order(0x10000)) == 0x4D4D) {
            s.top_margin = 16;
            s.height = static_cast<uint16_t>(s.height - 16);
            s.left_margin = 28;
            s.width = static_cast<uint16_t>(s.width - 28);
            s.maximum = 0xF5C0;
            set_text(s.make, "ISG");
            s.model[0] = 0;
        }
    } else if (is(s.make, "Fujifilm")) {
        if (is(s.model + 7, "S2Pro")) {
            set_text(s.model, "S2Pro");
            s.height = 2144;
            s.width = 2880;
            s.flip = 6;
        }
        s.top_margin = quarter_pair(int(s.raw_height) - s.height);
        s.left_margin = quarter_pair(int(s.raw_width) - s.width);
        if (s.width == 2848 || s.width == 3664) s.filters = 0x16161616;
        if (s.width == 4032 || s.width == 4952 || s.width == 6032 || s.width == 8280) s.left_margin = 0;
        if (s.width == 3328) {
            s.width = 3262;
            s.left_margin = 34;
        }
        if (s.width == 4936) s.left_margin = 4;
        if (is(s.model, "HS50EXR") || is(s.model, "F900EXR")) {
            s.width = static_cast<uint16_t>(s.width + 2);
            s.left_margin = 0;
            s.filters = 0x16161616;
        }
        if (s.fuji_layout) s.raw_width = static_cast<uint16_t>(s.raw_width * s.is_raw);
        if (s.filters == 9)
            for (int c = 0; c < 36; c++)
                (&s.xtrans[0][0])[c] = s.xtrans_abs[(c / 6 + s.top_margin) % 6][(c + s.left_margin) % 6];
    } else if (is(s.model, "KD-400Z")) {
        s.height = 1712;
        s.width = 2312;
        s.raw_width = 2336;
        konica_400z();
    } else if (is(s.model, "KD-510Z")) {
        konica_510z();
        dimage_g_tail();
    } else if (!strcasecmp(s.make, "Minolta")) {
        if (s.load_raw == Decoder::none) {
            s.maximum = 0xFFF;
            s.load_raw = Decoder::unpacked_load_raw;
        }
        if (begins(s.model, "DiMAGE A")) {
            if (is(s.model, "DiMAGE A200")) s.filters = 0x49494949;
            s.tiff_bps = 12;
            s.load_raw = Decoder::packed_load_raw;
        } else if (begins(s.model, "ALPHA") || begins(s.model, "DYNAX") || begins(s.model, "MAXXUM")) {
            char number[64];
            set_text(number, s.model + 6 + (s.model[0] == 'M'));
            std::snprintf(s.model + 20, sizeof s.model - 20, "DYNAX %-10.37s", number);
            adobe_coeff(s.make, s.model + 20);
            s.load_raw = Decoder::packed_load_raw;
        } else if (begins(s.model, "DiMAGE G")) {
            if (s.model[8] == '4') {
                s.height = 1716;
                s.width = 2304;
            } else if (s.model[8] == '5') {
                konica_510z();
            } else if (s.model[8] == '6') {
                s.height = 2136;
                s.width = 2848;
            }
            dimage_g_tail();
        }
    } else if (is(s.model, "*ist D")) {
        s.load_raw = Decoder::unpacked_load_raw;
        s.data_error = -1;
    } else if (is(s.model, "*ist DS")) {
        s.height = static_cast<uint16_t>(s.height - 2);
    } else if (samsung && s.raw_width == 4704) {
        s.top_margin = 8;
        s.height = static_cast<uint16_t>(s.height - 8);
        s.left_margin = 8;
        s.width = static_cast<uint16_t>(s.width - 16);
        s.load_flags = 256;
    } else if (samsung && s.raw_height == 3714) {
        s.top_margin = 18;
        s.height = static_cast<uint16_t>(s.height - 18);
        s.width = 5536;
        s.left_margin = static_cast<uint16_t>(s.raw_width - 5536);
        if (s.raw_width != 5600) s.left_margin = s.top_margin = 0;
        s.filters = 0x61616161;
        s.colors = 3;
    } else if (samsung && s.raw_width == 5632) {
        s.order = 0x4949;
        s.height = 3694;
        s.top_margin = 2;
        s.left_margin = static_cast<uint16_t>(32 + s.tiff_bps);
        s.width = static_cast<uint16_t>(5574 - s.left_margin);
        if (s.tiff_bps == 12) s.load_flags = 80;
    } else if (samsung && s.raw_width == 5664) {
        s.top_margin = 17;
        s.height = static_cast<uint16_t>(s.height - 17);
        s.left_margin = 96;
        s.width = 5544;
        s.filters = 0x49494949;
    } else if (samsung && s.raw_width == 6496) {
        s.filters = 0x61616161;
        // 2^(bits - 7), for the depths such a level can have.
        s.black = s.tiff_bps >= 7 && s.tiff_bps < 39 ? static_cast<unsigned>(uint64_t(1) << (s.tiff_bps - 7)) : 0;
    } else if (is(s.model, "EX1")) {
        s.order = 0x4949;
        s.height = static_cast<uint16_t>(s.height - 20);
        s.top_margin = 2;
        s.width = static_cast<uint16_t>(s.width - 6);
        if (s.width > 3682) {
            s.height = static_cast<uint16_t>(s.height - 10);
            s.width = static_cast<uint16_t>(s.width - 46);
            s.top_margin = 8;
        }
    } else if (is(s.model, "WB2000")) {
        s.order = 0x4949;
        s.height = static_cast<uint16_t>(s.height - 3);
        s.top_margin = 2;
        s.width = static_cast<uint16_t>(s.width - 10);
        if (s.width > 3718) {
            s.height = static_cast<uint16_t>(s.height - 28);
            s.width = static_cast<uint16_t>(s.width - 56);
            s.top_margin = 8;
        }
    } else if (std::strstr(s.model, "WB550")) {
        set_text(s.model, "WB550");
    } else if (is(s.model, "EX2F")) {
        s.height = 3045;
        s.width = 4070;
        s.top_margin = 3;
        s.order = 0x4949;
        s.filters = 0x49494949;
        s.load_raw = Decoder::unpacked_load_raw;
    } else if (is(s.model, "STV680 VGA")) {
        s.black = 16;
    } else if (is(s.model, "N95")) {
        s.top_margin = 2;
        s.height = static_cast<uint16_t>(s.raw_height - 2);
    } else if (is(s.model, "640x480")) {
        gamma_curve(0.45, 4.5, 1, 255);
    } else if (is(s.make, "Hasselblad")) {
        if (s.load_raw == Decoder::lossless_jpeg_load_raw) s.load_raw = Decoder::hasselblad_load_raw;
        if (s.raw_width == 7262) {
            s.height = 5444;
            s.width = 7248;
            s.top_margin = 4;
            s.left_margin = 7;
            s.filters = 0x61616161;
        } else if (s.raw_width == 7410 || s.raw_width == 8282) {
            s.height = static_cast<uint16_t>(s.height - 84);
            s.width = static_cast<uint16_t>(s.width - 82);
            s.top_margin = 4;
            s.left_margin = 41;
            s.filters = 0x61616161;
        } else if (s.raw_width == 8384) {
            s.height = 6208;
            s.width = 8280;
            s.top_margin = 96;
            s.left_margin = 46;
        } else if (s.raw_width == 9044) {
            s.height = 6716;
            s.width = 8964;
            s.top_margin = 8;
            s.left_margin = 40;
            s.load_flags = 256;
            s.black += 256;
            s.maximum = 0x8101;
        } else if (s.raw_width == 4090) {
            set_text(s.model, "V96C");
            s.top_margin = 6;
            s.height = static_cast<uint16_t>(s.height - 6);
            s.left_margin = 3;
            s.width = static_cast<uint16_t>(s.width - 10);
            s.filters = 0x61616161;
        }
        if (s.tiff_samples > 1) {
            s.is_raw = s.tiff_samples + 1;
            s.filters = 0;
        }
    } else if (is(s.make, "Sinar")) {
        if (s.load_raw == Decoder::none) s.load_raw = Decoder::unpacked_load_raw;
        if (s.is_raw > 1) s.filters = 0;
        s.maximum = 0x3FFF;
    } else if (is(s.make, "Leaf")) {
        s.maximum = 0x3FFF;
        fseek_raw(s.data_offset, SEEK_SET);
        ljpeg_header jh;
        if (ljpeg_start(&jh, 1) && jh.bits == 15) s.maximum = 0x1FFF;
        if (s.tiff_samples > 1) s.filters = 0;
        if (s.tiff_samples > 1 || s.tile_length < s.raw_height) {
            s.load_raw = Decoder::leaf_hdr_load_raw;
            s.raw_width = static_cast<uint16_t>(s.tile_width);
        }
        if ((s.width | s.height) == 2048) {
            if (s.tiff_samples == 1) {
                s.filters = 1;
                set_text(s.cdesc, "RBTG");
                set_text(s.model, "CatchLight");
                s.top_margin = 8;
                s.left_margin = 18;
                s.height = 2032;
                s.width = 2016;
            } else {
                set_text(s.model, "DCB2");
                s.top_margin = 10;
                s.left_margin = 16;
                s.height = 2028;
                s.width = 2022;
            }
        } else if (s.width + s.height == 3144 + 2060) {
            if (!s.model[0]) set_text(s.model, "Cantare");
            if (s.width > s.height) {
                s.top_margin = 6;
                s.left_margin = 32;
                s.height = 2048;
                s.width = 3072;
                s.filters = 0x61616161;
            } else {
                s.left_margin = 6;
                s.top_margin = 32;
                s.width = 2048;
                s.height = 3072;
                s.filters = 0x16161616;
            }
            if (!s.cam_mul[0] || s.model[0] == 'V')
                s.filters = 0;
            else
                s.is_raw = s.tiff_samples;
        } else if (s.width == 2116) {
            set_text(s.model, "Valeo 6");
            s.top_margin = 30;
            s.height = static_cast<uint16_t>(s.height - 60);
            s.left_margin = 55;
            s.width = static_cast<uint16_t>(s.width - 110);
            s.filters = 0x49494949;
        } else if (s.width == 3171) {
            set_text(s.model, "Valeo 6");
            s.top_margin = 24;
            s.height = static_cast<uint16_t>(s.height - 48);
            s.left_margin = 24;
            s.width = static_cast<uint16_t>(s.width - 48);
            s.filters = 0x16161616;
        }
    } else if (is(s.make, "Leica") || is(s.make, "Panasonic")) {
        const int64_t row_bytes = int64_t(s.raw_width) * 8 / 7;
        if (row_bytes && (flen - s.data_offset) / row_bytes == s.raw_height) s.load_raw = Decoder::panasonic_load_raw;
        if (s.load_raw == Decoder::none) {
            s.load_raw = Decoder::unpacked_load_raw;
            s.load_flags = 4;
        }
        s.zero_is_bad = 1;
        s.height = static_cast<uint16_t>(s.height + 12);
        if (s.height > s.raw_height) s.height = s.raw_height;
        for (size_t i = 0; i < kPanasonicSensorCount; i++) {
            const PanasonicSensorRow &r = kPanasonicSensors[i];
            if (!(r.left | r.top | r.width_change | r.height_change)) continue; // not measured
            if (s.raw_width == r.raw_width && s.raw_height == r.raw_height) {
                s.left_margin = static_cast<uint16_t>(r.left);
                s.top_margin = static_cast<uint16_t>(r.top);
                s.width = static_cast<uint16_t>(s.width + r.width_change);
                s.height = static_cast<uint16_t>(s.height + r.height_change);
            }
        }
        s.filters = 0x01010101u *
                    static_cast<uint8_t>("\x94\x61\x49\x16"[((s.filters - 1) ^ (s.left_margin & 1) ^ (s.top_margin << 1)) & 3]);
    } else if (is(s.model, "C770UZ")) {
        s.height = 1718;
        s.width = 2304;
        s.filters = 0x16161616;
        s.load_raw = Decoder::packed_load_raw;
        s.load_flags = 30;
    } else if (is(s.make, "Olympus")) {
        s.height = static_cast<uint16_t>(s.height + (s.height & 1));
        if (s.exif_cfa) s.filters = s.exif_cfa;
        if (s.width == 4100) s.width = 4096;
        if (s.width == 4080) s.width = 4056;
        if (s.width == 9280) {
            s.width = 9274;
            s.height = static_cast<uint16_t>(s.height - 6);
        }
        if (s.load_raw == Decoder::unpacked_load_raw) s.load_flags = 4;
        s.tiff_bps = 12;
        if (is(s.model, "E-300") || is(s.model, "E-500")) {
            s.width = static_cast<uint16_t>(s.width - 20);
            if (s.load_raw == Decoder::unpacked_load_raw) {
                s.maximum = 0xFC3;
                std::memset(s.cblack, 0, sizeof s.cblack);
            }
        } else if (is(s.model, "E-330")) {
            s.width = static_cast<uint16_t>(s.width - 30);
            if (s.load_raw == Decoder::unpacked_load_raw) s.maximum = 0xF79;
        } else if (is(s.model, "SP550UZ")) {
            s.thumb_offset = 0xA39800;
            s.thumb_length = static_cast<uint32_t>(flen - s.thumb_offset);
            s.thumb_height = 480;
            s.thumb_width = 640;
        } else if (is(s.model, "TG-4")) {
            s.width = static_cast<uint16_t>(s.width - 16);
        } else if (is(s.model, "TG-5")) {
            s.width = static_cast<uint16_t>(s.width - 6);
        }
    } else if (is(s.model, "N Digital")) {
        s.height = 2047;
        s.width = 3072;
        s.filters = 0x61616161;
        s.data_offset = 0x1A00;
        s.load_raw = Decoder::packed_load_raw;
    } else if (is(s.model, "DSC-F828")) {
        s.width = 3288;
        s.left_margin = 5;
        s.mask[1][3] = -17;
        s.data_offset = 862144;
        s.load_raw = Decoder::sony_load_raw;
        s.filters = 0x9C9C9C9C;
        s.colors = 4;
        set_text(s.cdesc, "RGBE");
    } else if (is(s.model, "DSC-V3")) {
        s.width = 3109;
        s.left_margin = 59;
        s.mask[0][1] = 9;
        s.data_offset = 787392;
        s.load_raw = Decoder::sony_load_raw;
    } else if (sony && s.raw_width == 3984) {
        s.width = 3925;
        s.order = 0x4D4D;
    } else if (sony && (s.raw_width == 4288 || s.raw_width == 8000)) {
        s.width = static_cast<uint16_t>(s.width - 32);
    } else if (sony && s.raw_width == 4600) {
        if (is(s.model, "DSLR-A350")) s.height = static_cast<uint16_t>(s.height - 4);
    } else if (sony && s.raw_width == 4928) {
        if (s.height < 3280) s.width = static_cast<uint16_t>(s.width - 8);
    } else if (sony && s.raw_width == 5504) {
        s.width = static_cast<uint16_t>(s.width - (s.height > 3664 ? 8 : 32));
    } else if (sony && s.raw_width == 6048) {
        s.width = static_cast<uint16_t>(s.width - 24);
        if (std::strstr(s.model, "RX1") || std::strstr(s.model, "A99")) s.width = static_cast<uint16_t>(s.width - 6);
    } else if (sony && s.raw_width == 7392) {
        s.width = static_cast<uint16_t>(s.width - 30);
    } else if (is(s.model, "DSLR-A100")) {
        if (s.width == 3880) {
            s.height = static_cast<uint16_t>(s.height - 1);
            s.width = ++s.raw_width;
        } else {
            s.height = static_cast<uint16_t>(s.height - 4);
            s.width = static_cast<uint16_t>(s.width - 4);
            s.order = 0x4D4D;
            s.load_flags = 2;
        }
        s.filters = 0x61616161;
    } else if (is(s.model, "PIXL")) {
        s.top_margin = 4;
        s.height = static_cast<uint16_t>(s.height - 4);
        s.left_margin = 32;
        s.width = static_cast<uint16_t>(s.width - 32);
        gamma_curve(0, 7, 1, 255);
    } else if (is(s.model, "C603") || is(s.model, "C330") || is(s.model, "12MP")) {
        s.order = 0x4949;
        if (s.filters && s.data_offset) {
            fseek_raw(s.data_offset < 4096 ? 168 : 5252, SEEK_SET);
            read_shorts(s.curve, 256);
        } else {
            gamma_curve(0, 3.875, 1, 255);
        }
        s.load_raw = s.filters ? Decoder::eight_bit_load_raw
                               : is(s.model, "C330") ? Decoder::kodak_c330_load_raw : Decoder::kodak_c603_load_raw;
        s.load_flags = s.tiff_bps > 16;
        s.tiff_bps = 8;
    } else if (!strncasecmp(s.model, "EasyShare", 9)) {
        s.data_offset = s.data_offset < 0x15000 ? 0x15000 : 0x17000;
        s.load_raw = Decoder::packed_load_raw;
    } else if (!strcasecmp(s.make, "Kodak")) {
        bool bw = false;
        if (s.filters == 0xFFFFFFFFu) s.filters = 0x61616161;
        if (begins(s.model, "NC2000") || begins(s.model, "EOSDCS") || begins(s.model, "DCS4")) {
            s.width = static_cast<uint16_t>(s.width - 4);
            s.left_margin = 2;
            if (s.model[6] == ' ') s.model[6] = 0;
            if (is(s.model, "DCS460A")) bw = true;
        } else if (is(s.model, "DCS660M")) {
            s.black = 214;
            bw = true;
        } else if (is(s.model, "DCS760M")) {
            bw = true;
        }
        if (bw) {
            s.colors = 1;
            s.filters = 0;
        }
        if (is(s.model + 4, "20X")) set_text(s.cdesc, "MYCY");
        if (std::strstr(s.model, "DC25")) {
            set_text(s.model, "DC25");
            s.data_offset = 15424;
        }
        if (begins(s.model, "DC2")) {
            s.height = 242;
            s.raw_height = 244;
            if (flen < 100000) {
                s.raw_width = 256;
                s.width = 249;
                s.pixel_aspect = 1.2958500669344042;
            } else {
                s.raw_width = 512;
                s.width = 501;
                s.pixel_aspect = 0.6384335885869012;
            }
            s.top_margin = s.left_margin = 1;
            s.colors = 4;
            s.filters = 0x8D8D8D8D;
            simple_coeff(1);
            s.pre_mul[1] = 1.179f;
            s.pre_mul[2] = 1.209f;
            s.pre_mul[3] = 1.036f;
            s.load_raw = Decoder::eight_bit_load_raw;
        } else if (is(s.model, "40")) {
            set_text(s.model, "DC40");
            s.height = 512;
            s.width = 768;
            s.data_offset = 1152;
            s.load_raw = Decoder::kodak_radc_load_raw;
            s.tiff_bps = 12;
        } else if (std::strstr(s.model, "DC50")) {
            set_text(s.model, "DC50");
            s.height = 512;
            s.width = 768;
            s.data_offset = 19712;
            s.load_raw = Decoder::kodak_radc_load_raw;
        } else if (std::strstr(s.model, "DC120")) {
            set_text(s.model, "DC120");
            s.height = 976;
            s.width = 848;
            s.pixel_aspect = 1.5345911949685533;
            s.load_raw = s.tiff_compress == 7 ? Decoder::kodak_jpeg_load_raw : Decoder::kodak_dc120_load_raw;
        } else if (is(s.model, "DCS200")) {
            s.thumb_height = 128;
            s.thumb_width = 192;
            s.thumb_offset = 6144;
            s.thumb_misc = 360;
            s.black = 17;
        }
    } else if (is(s.model, "Fotoman Pixtura")) {
        s.height = 512;
        s.width = 768;
        s.data_offset = 3632;
        s.load_raw = Decoder::kodak_radc_load_raw;
        s.filters = 0x61616161;
        simple_coeff(2);
    } else if (begins(s.model, "QuickTake")) {
        if (head[5]) set_text(s.model + 10, sizeof s.model - 10, "200");
        fseek_raw(544, SEEK_SET);
        s.height = get2();
        s.width = get2();
        get4();
        s.data_offset = get2() == 30 ? 738 : 736;
        if (s.height > s.width) {
            swap_values(s.height, s.width);
            fseek_raw(s.data_offset - 6, SEEK_SET);
            s.flip = (~get2() & 3) ? 5 : 6;
        }
        s.filters = 0x61616161;
    } else if (is(s.make, "Rollei") && s.load_raw == Decoder::none) {
        switch (s.raw_width) {
        case 1316:
            s.height = 1030;
            s.width = 1300;
            s.top_margin = 1;
            s.left_margin = 6;
            break;
        case 2568:
            s.height = 1960;
            s.width = 2560;
            s.top_margin = 2;
            s.left_margin = 8;
            break;
        default:
            break;
        }
        s.filters = 0x16161616;
        s.load_raw = Decoder::rollei_load_raw;
    }
}

} // namespace vzraw
