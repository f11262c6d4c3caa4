// Compares an HDR image made from a camera raw file with a linear 16-bit
// development of the same file (for instance `dcraw_emu -w -4 -T`): how the
// HDR values grow with the reference's (the slope of log2 against log2,
// 1 for an image proportional to the reference), the PSNR in linear light
// after one global scale, and the channel ratios of chosen boxes.
//
//   raw_linearity OURS.hdr REFERENCE.tif [name:x0,y0,x1,y1 ...]
//
// OURS may also be a 16-bit RGB TIFF. The PSNR's peak is the reference's
// white (65535); pixels clipped in the reference (a channel above 60000)
// and black ones are left out of slope and PSNR.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/records.h"
#include "imageio/imageio.h"
#include "imageio/radiance.h"

namespace {

struct Image {
    int width = 0, height = 0;
    std::vector<float> rgb;  // interleaved
};

bool endsWith(const std::string &s, const char *ext) {
    const size_t n = std::strlen(ext);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != ext[i]) return false;
    return true;
}

bool readHdr(const char *path, Image &img) {
    int ii[IMAGEINFOS_INTS] = {};
    float prim[12] = {};
    if (rgbe_dim(path, prim, ii) < 0) return false;
    img.width = ii[image_info::width];
    img.height = ii[image_info::height];
    std::vector<unsigned char> rows(static_cast<size_t>(img.width) * img.height * 4);
    if (bm_io_read_rgbe(img.width, img.height, path, rows.data()) != img.height) return false;
    img.rgb.assign(static_cast<size_t>(img.width) * img.height * 3, 0.0f);
    for (int y = 0; y < img.height; ++y) {
        const unsigned char *r = rows.data() + static_cast<size_t>(y) * img.width * 4;
        for (int x = 0; x < img.width; ++x) {
            const int e = r[3 * img.width + x];
            float *p = &img.rgb[(static_cast<size_t>(y) * img.width + x) * 3];
            for (int c = 0; c < 3; ++c) p[c] = e ? std::ldexp(static_cast<float>(r[c * img.width + x]), e - 136) : 0;
        }
    }
    return true;
}

bool readTiff16(const char *path, Image &img) {
    int ii[IMAGEINFOS_INTS] = {};
    if (infotif(path, 0, ii) < 1 || ii[image_info::bits] != 16) return false;
    img.width = ii[image_info::width];
    img.height = ii[image_info::height];
    std::vector<uint16_t> px(static_cast<size_t>(img.width) * img.height * 3);
    if (BMreadtifflat(path, 0, img.width, img.height, 3, 16, px.data()) < img.height) return false;
    img.rgb.assign(px.begin(), px.end());
    return true;
}

bool readImage(const char *path, Image &img) {
    return endsWith(path, ".hdr") ? readHdr(path, img) : readTiff16(path, img);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s OURS.hdr REFERENCE.tif [name:x0,y0,x1,y1 ...]\n", argv[0]);
        return 2;
    }
    Image ours, ref;
    if (!readImage(argv[1], ours)) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 2;
    }
    if (!readImage(argv[2], ref)) {
        std::fprintf(stderr, "cannot read %s\n", argv[2]);
        return 2;
    }
    if (ours.width != ref.width || ours.height != ref.height)
        std::printf("sizes differ: %dx%d against %dx%d; the common top-left part is compared\n", ours.width,
                    ours.height, ref.width, ref.height);
    const int w = std::min(ours.width, ref.width), h = std::min(ours.height, ref.height);
    auto at = [](const Image &im, int x, int y) { return &im.rgb[(static_cast<size_t>(y) * im.width + x) * 3]; };

    // Slope of log2(ours) against log2(reference), per channel sample, over
    // the well-exposed reference values; then one global scale.
    double sx = 0, sy = 0, sxx = 0, sxy = 0, n = 0, so = 0, sr = 0;
    for (int y = 0; y < h; y += 2)
        for (int x = 0; x < w; x += 2) {
            const float *o = at(ours, x, y), *r = at(ref, x, y);
            if (std::max({r[0], r[1], r[2]}) > 60000.0f) continue;
            for (int c = 0; c < 3; ++c) {
                if (r[c] < 256.0f || o[c] <= 0) continue;
                const double lx = std::log2(r[c]), ly = std::log2(o[c]);
                sx += lx, sy += ly, sxx += lx * lx, sxy += lx * ly, n += 1;
                so += o[c] * static_cast<double>(r[c]);
                sr += static_cast<double>(r[c]) * r[c];
            }
        }
    if (n < 2) {
        std::fprintf(stderr, "no well-exposed pixels to compare\n");
        return 1;
    }
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    const double scale = so / sr;  // ours ~ scale * reference
    double se = 0, m = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float *o = at(ours, x, y), *r = at(ref, x, y);
            if (std::max({r[0], r[1], r[2]}) > 60000.0f) continue;
            for (int c = 0; c < 3; ++c) {
                const double d = (o[c] / scale - r[c]) / 65535.0;
                se += d * d, m += 1;
            }
        }
    const double psnr = 10 * std::log10(1.0 / (se / m));
    std::printf("slope %.4f  scale %.6g  PSNR %.2f dB (linear, peak 65535)\n", slope, scale, psnr);

    for (int i = 3; i < argc; ++i) {
        char name[64] = "";
        int x0, y0, x1, y1;
        if (std::sscanf(argv[i], "%63[^:]:%d,%d,%d,%d", name, &x0, &y0, &x1, &y1) != 5) {
            std::fprintf(stderr, "bad box %s\n", argv[i]);
            return 2;
        }
        x0 = std::max(0, x0), y0 = std::max(0, y0), x1 = std::min(w, x1), y1 = std::min(h, y1);
        double so3[3] = {}, sr3[3] = {};
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                for (int c = 0; c < 3; ++c) so3[c] += at(ours, x, y)[c], sr3[c] += at(ref, x, y)[c];
        const double cnt = std::max(1, (x1 - x0) * (y1 - y0));
        std::printf("%-8s ours/ref level %.3f  B/G ours %.3f ref %.3f (%+.1f %%)  R/G ours %.3f ref %.3f (%+.1f %%)\n",
                    name, (so3[1] / cnt / scale) / (sr3[1] / cnt), so3[2] / so3[1], sr3[2] / sr3[1],
                    100 * ((so3[2] / so3[1]) / (sr3[2] / sr3[1]) - 1), so3[0] / so3[1], sr3[0] / sr3[1],
                    100 * ((so3[0] / so3[1]) / (sr3[0] / sr3[1]) - 1));
    }
    return 0;
}
