// Temporary stand-in for the Radiance reader, used until the Radiance module
// is merged; delete on merge. Reads flat and run-length-encoded scanlines.
#include <cstdio>
#include <cstring>
#include <vector>

#include "imageio/imageio.h"

int bm_io_read_rgbe(int width, int height, const char *path, unsigned char *dst)
{
    if (height <= 0)
        return 0;
    FILE *f = std::fopen(path, "rb");
    if (!f) {
        std::fprintf(stderr, "bm_io_read_rgbe - could not open input Radiance file");
        return -1;
    }
    char line[4096];
    for (;;) {
        if (!std::fgets(line, sizeof line, f)) { std::fclose(f); return -1; }
        if (line[0] == '\n') break;
    }
    int fh = 0, fw = 0;
    if (!std::fgets(line, sizeof line, f) || std::sscanf(line, "-Y %d +X %d", &fh, &fw) != 2) {
        std::fclose(f);
        return -1;
    }
    if (fh != height || fw != width) { std::fclose(f); return -200; }
    std::vector<unsigned char> scan(4 * static_cast<size_t>(width));
    for (int y = 0; y < height; ++y) {
        unsigned char hdr[4];
        if (std::fread(hdr, 1, 4, f) != 4) { std::fclose(f); return -1; }
        if (hdr[0] == 2 && hdr[1] == 2 && !(hdr[2] & 0x80)) {
            if (((hdr[2] << 8) | hdr[3]) != width) { std::fclose(f); return -4; }
            for (int c = 0; c < 4; ++c) {
                int x = 0;
                while (x < width) {
                    int n = std::fgetc(f);
                    if (n == EOF) { std::fclose(f); return -1; }
                    if (n > 128) {
                        n -= 128;
                        int v = std::fgetc(f);
                        if (v == EOF) { std::fclose(f); return -1; }
                        if (x + n > width) { std::fclose(f); return -202; }
                        std::memset(&scan[c * width + x], v, n);
                    } else {
                        if (n == 0 || x + n > width) { std::fclose(f); return -202; }
                        if (std::fread(&scan[c * width + x], 1, n, f) != static_cast<size_t>(n)) {
                            std::fclose(f);
                            return -1;
                        }
                    }
                    x += n;
                }
            }
        } else if (hdr[0] == 2 && hdr[1] == 2) {
            std::fclose(f);
            return -201;
        } else {
            for (int c = 0; c < 4; ++c) scan[c * width] = hdr[c];
            for (int x = 1; x < width; ++x) {
                unsigned char px[4];
                if (std::fread(px, 1, 4, f) != 4) { std::fclose(f); return -1; }
                for (int c = 0; c < 4; ++c) scan[c * width + x] = px[c];
            }
        }
        std::memcpy(dst + 4 * static_cast<size_t>(width) * y, scan.data(), scan.size());
    }
    std::fclose(f);
    return height;
}
