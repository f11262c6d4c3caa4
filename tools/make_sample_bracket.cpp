// Writes a small synthetic bracket for the README's sample run: three JPEG
// exposures (1/200, 1/50 and 2/25 s at f/8, ISO 100) of one made-up scene
// with a wide dynamic range, each with an EXIF block that carries its
// exposure data, so the program reads the exposure values rather than
// estimating them.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace {

// Little-endian TIFF/EXIF writer: just the entries this bracket needs.
struct ExifBuilder {
    std::vector<uint8_t> b;
    void u16(uint16_t v) {
        b.push_back(v & 0xff);
        b.push_back(v >> 8);
    }
    void u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * i)) & 0xff);
    }
    void put16(size_t at, uint16_t v) {
        b[at] = v & 0xff;
        b[at + 1] = v >> 8;
    }
    void put32(size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = (v >> (8 * i)) & 0xff;
    }
};

std::vector<uint8_t> makeExif(uint32_t timeNum, uint32_t timeDen) {
    ExifBuilder e;
    const char hdr[] = {'E', 'x', 'i', 'f', 0, 0};
    e.b.assign(hdr, hdr + 6);
    const size_t t0 = e.b.size();  // offsets below are relative to the TIFF header
    e.b.insert(e.b.end(), {'I', 'I', 42, 0});
    e.u32(8);
    // IFD0: Make, Model, Orientation, ExifIFD pointer.
    const char make[] = "VizivivazeZE";
    const char model[] = "Synthetic bracket";
    const uint16_t n0 = 4;
    e.u16(n0);
    const size_t ifd0 = e.b.size();
    e.b.resize(e.b.size() + 12 * n0 + 4, 0);
    const size_t makeOff = e.b.size() - t0;
    e.b.insert(e.b.end(), make, make + sizeof make);
    const size_t modelOff = e.b.size() - t0;
    e.b.insert(e.b.end(), model, model + sizeof model);
    if ((e.b.size() - t0) & 1) e.b.push_back(0);
    const size_t exifOff = e.b.size() - t0;
    auto entry = [&](size_t at, uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        e.put16(at, tag);
        e.put16(at + 2, type);
        e.put32(at + 4, count);
        e.put32(at + 8, value);
    };
    entry(ifd0 + 0, 0x010f, 2, sizeof make, uint32_t(makeOff));
    entry(ifd0 + 12, 0x0110, 2, sizeof model, uint32_t(modelOff));
    entry(ifd0 + 24, 0x0112, 3, 1, 1);
    entry(ifd0 + 36, 0x8769, 4, 1, uint32_t(exifOff));
    // Exif IFD: ExposureTime, FNumber, ISO, DateTimeOriginal.
    const uint16_t n1 = 4;
    e.u16(n1);
    const size_t ifd1 = e.b.size();
    e.b.resize(e.b.size() + 12 * n1 + 4, 0);
    const size_t timeOff = e.b.size() - t0;
    e.u32(timeNum);
    e.u32(timeDen);
    const size_t fOff = e.b.size() - t0;
    e.u32(8);
    e.u32(1);
    const char date[] = "2026:01:01 12:00:00";
    const size_t dateOff = e.b.size() - t0;
    e.b.insert(e.b.end(), date, date + sizeof date);
    entry(ifd1 + 0, 0x829a, 5, 1, uint32_t(timeOff));
    entry(ifd1 + 12, 0x829d, 5, 1, uint32_t(fOff));
    entry(ifd1 + 24, 0x8827, 3, 1, 100);
    entry(ifd1 + 36, 0x9003, 2, sizeof date, uint32_t(dateOff));
    return e.b;
}

// A scene spanning about ten stops: a dark room with a bright window and a
// lamp, with smooth gradients so the merge has every level to work with.
double sceneRadiance(int x, int y, int w, int h) {
    const double u = double(x) / w, v = double(y) / h;
    double r = 0.02 + 0.05 * u + 0.03 * v;                                    // dim walls
    if (u > 0.55 && u < 0.9 && v > 0.15 && v < 0.6) r = 2.0 + 4.0 * (1 - v);  // window
    const double dx = u - 0.25, dy = v - 0.7;
    r += 3.0 * std::exp(-(dx * dx + dy * dy) / 0.004);  // lamp
    return r;
}

bool writeJpeg(const std::string &path, int w, int h, double scale, uint32_t tNum, uint32_t tDen) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = w;
    c.image_height = h;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 92, TRUE);
    jpeg_start_compress(&c, TRUE);
    const std::vector<uint8_t> exif = makeExif(tNum, tDen);
    jpeg_write_marker(&c, JPEG_APP0 + 1, exif.data(), unsigned(exif.size()));
    std::vector<JSAMPLE> row(size_t(w) * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const double l = sceneRadiance(x, y, w, h) * scale;
            const double tint[3] = {1.0, 0.92, 0.8};
            for (int k = 0; k < 3; ++k) {
                double s = std::min(1.0, l * tint[k]);
                s = s <= 0.0031308 ? 12.92 * s : 1.055 * std::pow(s, 1 / 2.4) - 0.055;  // sRGB
                row[size_t(x) * 3 + k] = JSAMPLE(std::lround(s * 255));
            }
        }
        JSAMPROW p = row.data();
        jpeg_write_scanlines(&c, &p, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    return std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    const int w = 480, h = 320;
    // Exposure times 1/200, 1/50 and 2/25 s: two stops apart.
    struct {
        const char *name;
        uint32_t num, den;
        double scale;
    } shots[] = {{"sample_1.jpg", 1, 200, 0.25}, {"sample_2.jpg", 1, 50, 1.0}, {"sample_3.jpg", 2, 25, 4.0}};
    for (const auto &s : shots) {
        const std::string path = dir + "/" + s.name;
        if (!writeJpeg(path, w, h, s.scale, s.num, s.den)) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        std::printf("%s\n", path.c_str());
    }
    return 0;
}
