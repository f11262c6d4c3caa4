// Vector kernels of the Zivevur Ezudiver's Poisson solvers: the discrete
// Laplacian (in memory over row bands, or in place through a three-row
// window), the dot product, the scaled sum, and runs of floats moved
// between memory and a temporary file. The loops are memory-bound; their
// inner parts are plain float loops the compiler turns into vector code.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "tonemap/zivevur_ezudiver/band_threads.h"
#include "tonemap/zivevur_ezudiver/shared_internals.h"
#include "tonemap/zivevur_ezudiver/zivevur_ezudiver.h"

namespace {

using zivevur_ezudiver_detail::kMaxBands;

// One row of L: neighbours left, right, up, down where present (up replaced
// by the pole pixel on the top row with wrap), then the centre subtracted
// once per neighbour.
void lapRowGeneric(const float *up, const float *cur, const float *dn, int w, int wrap, const float *pole, float *out) {
    const float *u = up ? up : nullptr;
    for (int x = 0; x < w; ++x) {
        float s = 0.0f;
        int n = 0;
        if (x > 0) {
            s += cur[x - 1];
            ++n;
        } else if (wrap) {
            s += cur[w - 1];
            ++n;
        }
        if (x < w - 1) {
            s += cur[x + 1];
            ++n;
        } else if (wrap) {
            s += cur[0];
            ++n;
        }
        if (u) {
            s += u[x];
            ++n;
        } else if (pole) {
            s += *pole;
            ++n;
        }
        if (dn) {
            s += dn[x];
            ++n;
        }
        const float c = cur[x];
        for (int k = 0; k < n; ++k) s -= c;
        out[x] = s;
    }
}

// A row with rows above and below: the interior is one vector loop.
inline void lapRowInner(const float *up, const float *cur, const float *dn, int w, int wrap, float *out) {
    if (w < 3) {
        lapRowGeneric(up, cur, dn, w, wrap, nullptr, out);
        return;
    }
    {
        const float c = cur[0];
        out[0] = wrap ? (cur[w - 1] + cur[1] + up[0] + dn[0]) - c - c - c - c : (cur[1] + up[0] + dn[0]) - c - c - c;
    }
    for (int x = 1; x < w - 1; ++x) {
        const float c = cur[x];
        out[x] = (cur[x - 1] + cur[x + 1] + up[x] + dn[x]) - c - c - c - c;
    }
    {
        const int x = w - 1;
        const float c = cur[x];
        out[x] = wrap ? (cur[x - 1] + cur[0] + up[x] + dn[x]) - c - c - c - c : (cur[x - 1] + up[x] + dn[x]) - c - c - c;
    }
}

using zivevur_ezudiver_detail::elementBand;

struct DotBand {
    const float *a, *b;
    int64_t n, firstBlock, endBlock;
    float *sums;
};

void dotBody(DotBand &d) { zivevur_ezudiver_detail::dotBlocks(d.n, d.a, d.b, d.firstBlock, d.endBlock, d.sums); }

// The blocked dot product on the calling thread: each block's sum added
// to the total as soon as it is known, in block order.
float serialBlockedDot(int64_t n, const float *a, const float *b) {
    const int64_t blocks = zivevur_ezudiver_detail::dotBlockCount(n);
    float total = 0.0f;
    for (int64_t j = 0; j < blocks; ++j) {
        const int64_t begin = j * zivevur_ezudiver_detail::kDotBlock;
        float s = 0.0f;
        tm20d_orig(std::min(zivevur_ezudiver_detail::kDotBlock, n - begin), a + begin, b + begin, &s);
        total += s;
    }
    return total;
}

struct SumBand {
    const float *a, *b;
    float *out;
    float s;
    int64_t begin, end;
};

void sumBody(SumBand &d) {
    if (d.end > d.begin) tm20a_orig(d.end - d.begin, d.a + d.begin, d.b + d.begin, d.out + d.begin, d.s);
}

struct LapBand {
    int width, rows, wrap;
    int64_t start;
    const float *in;
    float *out;
};

void lapBody(LapBand &l) { tm20mi_orig(l.width, l.rows, l.wrap, l.start, l.in, l.out); }

}  // namespace

namespace zivevur_ezudiver_detail {

void elementBand(int64_t n, int T, int k, int64_t *begin, int64_t *end) {
    int64_t c = n / T;
    if (c % 4) c += 4 - c % 4;
    int64_t b = c * k, e = k == T - 1 ? n : b + c;
    if (b > n) b = n;
    if (e > n) e = n;
    *begin = b;
    *end = e;
}

void dotBlocks(int64_t n, const float *a, const float *b, int64_t first, int64_t end, float *sums) {
    for (int64_t j = first; j < end; ++j) {
        const int64_t begin = j * kDotBlock, len = std::min(kDotBlock, n - begin);
        float s = 0.0f;
        if (len > 0) tm20d_orig(len, a + begin, b + begin, &s);
        sums[j] = s;
    }
}

float addBlockSums(const float *sums, int64_t count) {
    float total = 0.0f;
    for (int64_t j = 0; j < count; ++j) total += sums[j];
    return total;
}

void blockBand(int64_t blocks, int T, int k, int64_t *first, int64_t *end) {
    *first = blocks * k / T;
    *end = blocks * (k + 1) / T;
}

void laplacianRows(int width, int height, int wrap, const float *in, float *out, int first, int end) {
    const int64_t w = width;
    for (int y = first; y < end; ++y) {
        const float *cur = in + y * w;
        float *o = out + y * w;
        if (y == 0)
            lapRowGeneric(nullptr, cur, height > 1 ? cur + w : nullptr, width, wrap, wrap ? in + width / 2 : nullptr, o);
        else if (y == height - 1)
            lapRowGeneric(cur - w, cur, nullptr, width, wrap, nullptr, o);
        else
            lapRowInner(cur - w, cur, cur + w, width, wrap, o);
    }
}

}  // namespace zivevur_ezudiver_detail

void tm20mi_orig(int width, int rows, int wrap, int64_t start, const float *in, float *out) {
    const int64_t w = width;
    for (int r = 1; r < rows - 1; ++r) {
        const float *cur = in + start + r * w;
        lapRowInner(cur - w, cur, cur + w, width, wrap, out + start + r * w);
    }
}

void tm20mi(int threads, int width, int height, int wrap, const float *in, float *out) {
    const int T = zivevur_ezudiver_detail::clampWorkers(threads);
    const int R = height / T;
    if (T < 2 || R < 1) {
        tm20mi_orig(width, height, wrap, 0, in, out);
        return;
    }
    const int64_t w = width;
    LapBand bands[kMaxBands];
    for (int k = 0; k < T; ++k) {
        const int first = k * R;
        const int last = k == T - 1 ? height - 1 : first + R - 1;  // inclusive
        const int winStart = first > 0 ? first - 1 : 0;
        const int winEnd = last + 1 < height ? last + 1 : height - 1;  // one row below
        bands[k] = {width, winEnd - winStart + 1, wrap, winStart * w, in, out};
    }
    zivevur_ezudiver_detail::runBands(bands, T, lapBody);
}

void tm20m(int threads, int width, int height, int wrap, const float *in, float *out) {
    const int64_t w = width;
    const float *pole = wrap ? in + width / 2 : nullptr;
    lapRowGeneric(nullptr, in, height > 1 ? in + w : nullptr, width, wrap, pole, out);
    if (height > 1) {
        const float *last = in + (height - 1) * w;
        lapRowGeneric(last - w, last, nullptr, width, wrap, nullptr, out + (height - 1) * w);
    }
    tm20mi(threads, width, height, wrap, in, out);
}

int tm20m_streaming(int width, int height, int wrap, float *v) {
    const size_t w = static_cast<size_t>(width);
    std::vector<float> copy;
    try {
        copy.resize(3 * w);
    } catch (const std::bad_alloc &) {
        return -4;
    }
    // The unchanged row above and the row itself; the row below is still
    // unchanged in v when a row is written.
    float *above = copy.data(), *here = copy.data() + w, *out = copy.data() + 2 * w;
    std::memcpy(here, v, sizeof(float) * w);
    const float pole = here[width / 2];
    for (int y = 0; y < height; ++y) {
        float *row = v + static_cast<int64_t>(y) * width;
        const float *dn = y < height - 1 ? row + w : nullptr;
        if (y == 0)
            lapRowGeneric(nullptr, here, dn, width, wrap, wrap ? &pole : nullptr, out);
        else if (dn)
            lapRowInner(above, here, dn, width, wrap, out);
        else
            lapRowGeneric(above, here, nullptr, width, wrap, nullptr, out);
        std::memcpy(row, out, sizeof(float) * w);
        if (dn) {
            float *t = above;
            above = here;
            here = t;
            std::memcpy(here, dn, sizeof(float) * w);
        }
    }
    return 1;
}

void tm20d_orig(int64_t n, const float *a, const float *b, float *out) {
    // Sixteen running sums: the order inside one band is ours to choose, and
    // independent sums keep the vector units busy.
    float acc[16] = {};
    int64_t i = 0;
    for (; i + 16 <= n; i += 16)
        for (int j = 0; j < 16; ++j) acc[j] += a[i + j] * b[i + j];
    float tail = 0.0f;
    for (; i < n; ++i) tail += a[i] * b[i];
    for (int j = 0; j < 8; ++j) acc[j] += acc[j + 8];
    for (int j = 0; j < 4; ++j) acc[j] += acc[j + 4];
    *out = ((acc[0] + acc[1]) + (acc[2] + acc[3])) + tail;
}

void tm20d(int threads, int64_t n, const float *a, const float *b, float *out) {
    const int T = zivevur_ezudiver_detail::clampWorkers(threads);
    const int64_t blocks = zivevur_ezudiver_detail::dotBlockCount(n);
    std::unique_ptr<float[]> sums;
    if (T >= 2 && blocks >= 2) sums.reset(new (std::nothrow) float[static_cast<size_t>(blocks)]);
    if (!sums) {
        *out = n > 0 ? serialBlockedDot(n, a, b) : 0.0f;
        return;
    }
    const int bandCount = static_cast<int>(std::min<int64_t>(T, blocks));
    DotBand bands[kMaxBands];
    for (int k = 0; k < bandCount; ++k) {
        bands[k] = {a, b, n, 0, 0, sums.get()};
        zivevur_ezudiver_detail::blockBand(blocks, bandCount, k, &bands[k].firstBlock, &bands[k].endBlock);
    }
    // Bands whose thread could not start run here afterwards; the sum is
    // the same.
    zivevur_ezudiver_detail::runBands(bands, bandCount, dotBody);
    *out = zivevur_ezudiver_detail::addBlockSums(sums.get(), blocks);
}

void tm20a_orig(int64_t n, const float *a, const float *b, float *out, float s) {
    for (int64_t i = 0; i < n; ++i) out[i] = b[i] * s + a[i];
}

void tm20a(int threads, int64_t n, const float *a, const float *b, float *out, float s) {
    const int T = zivevur_ezudiver_detail::clampWorkers(threads);
    if (T < 2) {
        tm20a_orig(n, a, b, out, s);
        return;
    }
    SumBand bands[kMaxBands];
    for (int k = 0; k < T; ++k) {
        bands[k] = {a, b, out, s, 0, 0};
        elementBand(n, T, k, &bands[k].begin, &bands[k].end);
    }
    // Bands whose thread could not start run here afterwards, each once
    // only: out may be a or b, so a band must never be applied twice.
    const int err = zivevur_ezudiver_detail::runBands(bands, T, sumBody);
    if (err != 0) std::printf("*************   tm20a  error tm20a_threaded: %d  ***************\n", err);
}

int write_strip(FILE *stream, int64_t offset, int64_t n, const float *data) {
    if (fseeko(stream, static_cast<off_t>(4 * offset), SEEK_SET) != 0) return -20;
    const size_t items = std::fwrite(data, static_cast<size_t>(n), 4, stream);
    if (items != 4) {
        std::printf("could not write to temporary file in tm20 - - returned %d instead of 4 \n", static_cast<int>(items));
        return -22;
    }
    return 4;
}

int read_strip(FILE *stream, int64_t offset, int64_t n, float *data) {
    if (fseeko(stream, static_cast<off_t>(4 * offset), SEEK_SET) != 0) return -20;
    const size_t items = std::fread(data, static_cast<size_t>(n), 4, stream);
    if (items != 4) {
        std::printf("can not read temporary file - returned %d instead of 4 in tm20\n", static_cast<int>(items));
        return -21;
    }
    return 4;
}
