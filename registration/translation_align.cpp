#include "registration/translation_align.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "registration/brightness_order.h"
#include "registration/registration.h"

namespace translation_detail {

int thresholdBin(const int32_t *histogram, int64_t rank) {
    int64_t cumulative = 0;
    for (int v = 0; v < 256; ++v) {
        cumulative += histogram[v];
        if (cumulative > rank) return v;
    }
    return 256;
}

int pyramidDepth(int w, int h, float maxShift) {
    const float span = 2.0f * (static_cast<float>(w) * (maxShift * 0.25f));
    if (!(span > 1.0f)) return 0;
    int L = static_cast<int>(std::log2(span));
    // Keep the smallest level at two rows and two columns at least.
    while (L > 0 && ((w >> (L - 1)) < 2 || (h >> (L - 1)) < 2)) --L;
    return std::max(L, 0);
}

}  // namespace translation_detail

using translation_detail::thresholdBin;

namespace {

template <typename T, int Shift>
void luminanceOf(const T *p, int64_t pixels, int spp, uint8_t *lum, int32_t *hist) {
    int ri, gi, bi;
    lumaSampleIndices(spp, &ri, &gi, &bi);
    for (int64_t i = 0; i < pixels; ++i, p += spp) {
        const int r = p[ri] >> Shift, g = p[gi] >> Shift, b = p[bi] >> Shift;
        const uint8_t v = static_cast<uint8_t>((54 * r + 183 * g + 19 * b) >> 8);
        lum[i] = v;
        ++hist[v];
    }
}

void luminanceImage(int w, int h, int spp, int bits, int64_t offset, const void *bracket, uint8_t *lum, int32_t *hist) {
    std::memset(hist, 0, 256 * sizeof(int32_t));
    const int64_t pixels = static_cast<int64_t>(w) * h;
    if (bits == 8)
        luminanceOf<uint8_t, 0>(static_cast<const uint8_t *>(bracket) + offset, pixels, spp, lum, hist);
    else
        luminanceOf<uint16_t, 8>(static_cast<const uint16_t *>(bracket) + offset, pixels, spp, lum, hist);
}

// Bits of one level: set where the luminance exceeds thr; only whole bytes
// of a row are written, so the columns of a row's last partial byte stay 0.
void thresholdLevel(const uint8_t *lum, int w, int h, int thr, uint8_t *bits) {
    const int rowBytes = (w + 7) / 8;
    const int whole = w / 8;
    for (int r = 0; r < h; ++r) {
        const uint8_t *l = lum + static_cast<int64_t>(r) * w;
        uint8_t *b = bits + static_cast<int64_t>(r) * rowBytes;
        for (int k = 0; k < whole; ++k) {
            uint8_t v = 0;
            for (int j = 0; j < 8; ++j) v = static_cast<uint8_t>((v << 1) | (l[8 * k + j] > thr ? 1 : 0));
            b[k] = v;
        }
    }
}

// Level k + 1 from level k (sizes w x h and w / 2 x h / 2).
void downsample(const uint8_t *in, int w, int h, uint8_t *out) {
    const int nw = w / 2, nh = h / 2;
    auto at = [&](int x, int y) { return static_cast<int>(in[static_cast<int64_t>(y) * w + x]); };
    for (int Y = 0; Y < nh; ++Y) {
        const int cy = 2 * Y + 1;
        for (int X = 0; X < nw; ++X) {
            const int cx = 2 * X + 1;
            const int C = at(cx, cy);
            int v;
            const bool lastCol = X == nw - 1, lastRow = Y == nh - 1;
            if (!lastCol && !lastRow) {
                const int E = at(cx - 1, cy) + at(cx + 1, cy) + at(cx, cy - 1) + at(cx, cy + 1);
                const int K = at(cx - 1, cy - 1) + at(cx + 1, cy - 1) + at(cx - 1, cy + 1) + at(cx + 1, cy + 1);
                v = (K + 2 * E + 4 * C) >> 4;
            } else if (lastCol && !lastRow) {
                v = (85 * C + 43 * (at(cx - 1, cy) + at(cx, cy - 1) + at(cx, cy + 1)) +
                     21 * (at(cx - 1, cy - 1) + at(cx - 1, cy + 1))) >>
                    8;
            } else if (!lastCol && lastRow) {
                v = (83 * C + 43 * (at(cx - 1, cy) + at(cx + 1, cy) + at(cx, cy - 1)) +
                     21 * (at(cx - 1, cy - 1) + at(cx + 1, cy - 1))) >>
                    8;
            } else {
                v = (113 * C + 57 * (at(cx - 1, cy) + at(cx, cy - 1)) + 16 * at(cx - 1, cy - 1)) >> 8;
            }
            out[static_cast<int64_t>(Y) * nw + X] = static_cast<uint8_t>(v);
        }
    }
}

int64_t levelBytes(int w, int h) {
    return static_cast<int64_t>((w + 7) / 8) * h;
}

int64_t pyramidBytes(int w, int h, int levels) {
    int64_t total = 0;
    for (int k = 0; k < levels; ++k) {
        total += levelBytes(w, h);
        w /= 2;
        h /= 2;
    }
    return total;
}

// Shifted row of B: bit c = bit (c + dx) of src for 0 <= c + dx < w and
// c < w, else 0; whole bytes at a time.
void shiftedRow(const uint8_t *src, int w, int dx, uint8_t *dst, int rowBytes) {
    auto at = [&](int64_t q) -> unsigned { return q < 0 || q >= rowBytes ? 0u : src[q]; };
    for (int j = 0; j < rowBytes; ++j) {
        const int64_t p = 8 * static_cast<int64_t>(j) + dx;
        const int64_t q = p >= 0 ? p >> 3 : -((-p + 7) >> 3);
        const int sh = static_cast<int>(p - 8 * q);
        const unsigned v = sh == 0 ? at(q) : ((at(q) << sh) | (at(q + 1) >> (8 - sh)));
        dst[j] = static_cast<uint8_t>(v);
    }
    // Columns past the width: B's bits beyond it are 0, but a shift to the
    // right would bring its last columns there.
    const int tail = w & 7;
    if (tail) dst[rowBytes - 1] &= static_cast<uint8_t>(0xffu << (8 - tail));
}

int64_t popcountXor(const uint8_t *a, const uint8_t *b, int n) {
    int64_t count = 0;
    int j = 0;
    for (; j + 8 <= n; j += 8) {
        uint64_t x, y;
        std::memcpy(&x, a + j, 8);
        std::memcpy(&y, b + j, 8);
        count += __builtin_popcountll(x ^ y);
    }
    for (; j < n; ++j) count += __builtin_popcount(static_cast<unsigned>(a[j] ^ b[j]));
    return count;
}

}  // namespace

namespace translation_detail {

int64_t shiftedDifference(const uint8_t *A, const uint8_t *B, int w, int h, int dx, int dy, uint8_t *rowBuf) {
    const int rowBytes = (w + 7) / 8;
    int64_t count = 0;
    for (int r = 0; r < h; ++r) {
        const uint8_t *a = A + static_cast<int64_t>(r) * rowBytes;
        const int sr = r + dy;
        if (sr >= 0 && sr < h) {
            shiftedRow(B + static_cast<int64_t>(sr) * rowBytes, w, dx, rowBuf, rowBytes);
        } else {
            std::memset(rowBuf, 0, rowBytes);
        }
        count += popcountXor(a, rowBuf, rowBytes);
    }
    return count;
}

}  // namespace translation_detail

using translation_detail::shiftedDifference;

int verifPercentile2(const int32_t *histograms, int exposure, int rounds, int rank) {
    const int32_t *hist = histograms + static_cast<int64_t>(exposure) * 256;
    int made = rounds;
    for (;;) {
        const int v = thresholdBin(hist, rank);
        if (made >= 40) return rank;
        if (v == 256 || v > 235)
            rank = static_cast<int>(rank * 0.95);
        else if (v < 15)
            rank = static_cast<int>(rank * 1.05);
        else
            return rank;
        ++made;
    }
}

int remplPyram(int w, int h, int spp, int bits, int64_t offset, int32_t *histogram, uint8_t *luminance,
               uint8_t *scratch, const void *bracket, uint8_t *pyramid, int levels, int rank) {
    luminanceImage(w, h, spp, bits, offset, bracket, luminance, histogram);
    const int thr = thresholdBin(histogram, rank);
    uint8_t *level = pyramid;
    int lw = w, lh = h;
    uint8_t *cur = luminance, *next = scratch;
    for (int k = 0; k < levels; ++k) {
        if (k > 0) {
            downsample(cur, lw, lh, next);
            std::swap(cur, next);
            lw /= 2;
            lh /= 2;
        }
        thresholdLevel(cur, lw, lh, thr, level);
        level += levelBytes(lw, lh);
    }
    return thr;
}

int tr_align(int count, int width, int height, int samplesPerPixel, int bitsPerSample, int32_t *sizePair,
             float maxShift, void *bracket, progressCb callback) {
    int32_t lastDifference = 0;
    return tr_align_impl(count, 0, width, height, samplesPerPixel, bitsPerSample, sizePair, maxShift, &lastDifference,
                         bracket, callback);
}

int tr_align_with_followers(int count, int followers, int width, int height, int samplesPerPixel, int bitsPerSample,
                            int32_t *sizePair, float maxShift, void *bracket, progressCb callback) {
    int32_t lastDifference = 0;
    return tr_align_impl(count, followers, width, height, samplesPerPixel, bitsPerSample, sizePair, maxShift,
                         &lastDifference, bracket, callback);
}

int tr_align_impl(int count, int followers, int width, int height, int samplesPerPixel, int bitsPerSample,
                  int32_t *sizePair, float maxShift, int32_t *lastDifference, void *bracket, progressCb callback) {
    // Progress only informs: this alignment cannot be stopped, so what the
    // callback answers is not looked at.
    auto report = [callback](float fraction) { (void)progress(1, callback, nullptr, fraction); };
    if (bitsPerSample != 8 && bitsPerSample != 16) return -5;
    if (count < 1 || followers < 0 || width < 1 || height < 1 || samplesPerPixel < 1) return -5;
    // n exposures of the bracket, then f images that follow it (all the
    // images: all = n + f).
    const int w = width, h = height, n = count, f = followers, all = count + followers, spp = samplesPerPixel;
    const int64_t pixels = static_cast<int64_t>(w) * h;
    const int64_t exposureSamples = pixels * spp;
    const int64_t R50 = static_cast<int64_t>(0.5 * static_cast<double>(pixels));
    const int64_t R17 = static_cast<int64_t>(0.17 * static_cast<double>(pixels));
    const int64_t R90 = static_cast<int64_t>(0.9 * static_cast<double>(pixels));
    const int64_t R95 = static_cast<int64_t>(0.95 * static_cast<double>(pixels));
    const int L = translation_detail::pyramidDepth(w, h, maxShift);

    std::vector<int32_t> hist, target, key, order, dx, dy;
    std::vector<uint8_t> lum, scratch, pyrA, pyrB, rowBuf, follower;
    const bool searched = L > 0 && (n >= 2 || f > 0);
    try {
        hist.assign(static_cast<size_t>(all) * 256, 0);
        target.assign(all, 0);
        key.assign(all, 0);
        order.resize(n);
        dx.assign(all, 0);
        dy.assign(all, 0);
        lum.resize(static_cast<size_t>(pixels));
        scratch.resize(static_cast<size_t>(pixels));
        // A follower may move further than the bracket's crop allows: it is
        // rewritten from a copy, not in place.
        if (f > 0) follower.resize(static_cast<size_t>(exposureSamples * (bitsPerSample / 8)));
        if (searched) {
            const size_t pb = static_cast<size_t>(pyramidBytes(w, h, L));
            pyrA.assign(pb, 0);
            pyrB.assign(pb, 0);
            rowBuf.assign(static_cast<size_t>((w + 7) / 8), 0);
        }
    } catch (const std::bad_alloc &) {
        return -4;
    }

    // 1. Histograms, target ranks and ordering keys.
    for (int k = 0; k < all; ++k) {
        int32_t *hk = hist.data() + static_cast<int64_t>(k) * 256;
        luminanceImage(w, h, spp, bitsPerSample, k * exposureSamples, bracket, lum.data(), hk);
        const int j = thresholdBin(hk, R50);
        target[k] = static_cast<int32_t>(j > 235 ? R17 : (j >= 15 ? R50 : R90));
        key[k] = j >= 5 ? j * 256 : thresholdBin(hk, R95);
        report(0.2f * static_cast<float>(k + 1) / static_cast<float>(all));
    }
    // 2. Brightest first, the lower index on equal keys: the bracket's
    // exposures only.
    for (int k = 0; k < n; ++k) order[k] = k;
    std::stable_sort(order.begin(), order.end(), [&key](int32_t l, int32_t r) { return key[l] > key[r]; });

    // 4. Pairs and their search: the bracket's chain, then each follower
    // against the bracket.
    int64_t smallest = 0;
    const int pairs = n - 1 + f;
    if (searched) {
        auto build = [&](std::vector<uint8_t> &pyr, int exposure, int rank) {
            std::fill(pyr.begin(), pyr.end(), 0);
            remplPyram(w, h, spp, bitsPerSample, exposure * exposureSamples, hist.data() + 256LL * exposure, lum.data(),
                       scratch.data(), bracket, pyr.data(), L, rank);
            // remplPyram recounts the histogram of the exposure it reads;
            // the counts are the same as those of step 1.
        };
        auto search = [&](int *sx, int *sy) {
            int cx = 0, cy = 0;
            for (int lev = L - 1; lev >= 0; --lev) {
                int64_t offset = 0;
                int lw = w, lh = h;
                for (int k = 0; k < lev; ++k) {
                    offset += levelBytes(lw, lh);
                    lw /= 2;
                    lh /= 2;
                }
                const uint8_t *A = pyrA.data() + offset;
                const uint8_t *B = pyrB.data() + offset;
                int64_t best = static_cast<int64_t>(lw) * lh;
                int t = 0, chosenX = cx, chosenY = cy;
                for (int ddy = cy - 1; ddy <= cy + 1; ++ddy) {
                    for (int ddx = cx - 1; ddx <= cx + 1; ++ddx) {
                        const int64_t c = shiftedDifference(A, B, lw, lh, ddx, ddy, rowBuf.data());
                        if (c <= best) ++t;
                        if (c < best) {
                            best = c;
                            chosenX = ddx;
                            chosenY = ddy;
                        }
                    }
                }
                if (t <= 8) {
                    cx = chosenX;
                    cy = chosenY;
                }
                cx *= 2;
                cy *= 2;
                smallest = best;
            }
            *sx = cx / 2;
            *sy = cy / 2;
        };
        auto rankOfPair = [&](int refExposure, int movingExposure) {
            const int32_t tr = target[refExposure];
            return static_cast<int>(tr == R50 ? target[movingExposure] : tr);
        };
        int sx, sy;
        int firstRank = 0;
        if (n >= 2) {
            firstRank = target[order[0]] == R17 ? static_cast<int>(R17) : rankOfPair(order[1], order[0]);
            firstRank = verifPercentile2(hist.data(), order[1], 0, firstRank);
            build(pyrA, order[1], firstRank);
            build(pyrB, order[0], firstRank);
            search(&sx, &sy);
            dx[order[0]] = sx;
            dy[order[0]] = sy;
            report(0.2f + 0.6f / static_cast<float>(pairs));
        }
        for (int k = 2; k < n; ++k) {
            int rank = rankOfPair(order[k - 1], order[k]);
            if (k == 2 && rank == firstRank) {
                build(pyrB, order[2], rank);
            } else {
                rank = verifPercentile2(hist.data(), order[k - 1], 0, rank);
                build(pyrA, order[k - 1], rank);
                build(pyrB, order[k], rank);
            }
            search(&sx, &sy);
            dx[order[k]] = sx + dx[order[k - 1]];
            dy[order[k]] = sy + dy[order[k - 1]];
            report(0.2f + 0.6f * static_cast<float>(k) / static_cast<float>(pairs));
        }
        // A follower (a flash image) is no link of the chain: it is searched
        // against the exposure nearest it in brightness, whose shift it then
        // takes on, so the bracket's own shifts stay what they are alone.
        for (int e = n; e < all; ++e) {
            int q = order[0];
            for (int k = 1; k < n; ++k)
                if (std::abs(key[order[k]] - key[e]) < std::abs(key[q] - key[e])) q = order[k];
            const int rank = verifPercentile2(hist.data(), q, 0, rankOfPair(q, e));
            build(pyrA, q, rank);
            build(pyrB, e, rank);
            search(&sx, &sy);
            dx[e] = sx + dx[q];
            dy[e] = sy + dy[q];
            report(0.2f + 0.6f * static_cast<float>(e) / static_cast<float>(pairs));
        }
    }
    *lastDifference = static_cast<int32_t>(std::min<int64_t>(smallest, INT32_MAX));

    // Output, in place: every output pixel lies at or before the input pixel
    // it copies, and exposures are rewritten in bracket order, so nothing is
    // overwritten before it is read. The followers, packed after the
    // bracket, are rewritten from a copy, white where they do not reach.
    int minx = 0, maxx = 0, miny = 0, maxy = 0;
    for (int k = 0; k < n; ++k) {
        minx = std::min(minx, dx[k]);
        maxx = std::max(maxx, dx[k]);
        miny = std::min(miny, dy[k]);
        maxy = std::max(maxy, dy[k]);
    }
    // The result is the bracket's own spread, whatever the followers add.
    const int spread = (maxx - minx) + (maxy - miny);
    int W2 = w, H2 = h;
    if (sizePair[0] != 1) {
        // The crop keeps only what every image covers, the followers too, so
        // that no white band of theirs reaches what is blended with them.
        // The shifts stay the bracket's: a narrower crop only takes columns
        // and rows off its edges. A follower that would leave less than 30 %
        // of the width or height is taken as misaligned and keeps out of
        // the crop.
        for (int e = n; e < all; ++e) {
            const int x0 = std::min(minx, dx[e]), x1 = std::max(maxx, dx[e]);
            const int y0 = std::min(miny, dy[e]), y1 = std::max(maxy, dy[e]);
            if (static_cast<float>(w - (x1 - x0)) < 0.3f * static_cast<float>(w) ||
                static_cast<float>(h - (y1 - y0)) < 0.3f * static_cast<float>(h))
                continue;
            minx = x0;
            maxx = x1;
            miny = y0;
            maxy = y1;
        }
        W2 = w - (maxx - minx);
        H2 = h - (maxy - miny);
    }
    const int bytes = bitsPerSample / 8;
    const int64_t pixelBytes = static_cast<int64_t>(spp) * bytes;
    uint8_t *base = static_cast<uint8_t *>(bracket);
    std::vector<uint8_t> whitePixel(static_cast<size_t>(pixelBytes), 0xff);
    for (int k = 0; k < all; ++k) {
        const int ox = dx[k] - minx, oy = dy[k] - miny;
        const uint8_t *in = base + k * exposureSamples * bytes;
        if (k >= n) {
            std::memcpy(follower.data(), in, follower.size());
            in = follower.data();
        }
        uint8_t *out = base + static_cast<int64_t>(k) * W2 * H2 * pixelBytes;
        // Columns of an output row whose input column lies inside.
        const int cBegin = std::max(0, -ox), cEnd = std::min(W2, w - ox);
        for (int r = 0; r < H2; ++r) {
            uint8_t *o = out + static_cast<int64_t>(r) * W2 * pixelBytes;
            const int iy = r + oy;
            if (iy < 0 || iy >= h || cBegin >= cEnd) {
                for (int c = 0; c < W2; ++c) std::memcpy(o + c * pixelBytes, whitePixel.data(), pixelBytes);
                continue;
            }
            const uint8_t *i = in + (static_cast<int64_t>(iy) * w + (cBegin + ox)) * pixelBytes;
            std::memmove(o + cBegin * pixelBytes, i, static_cast<size_t>((cEnd - cBegin) * pixelBytes));
            for (int c = 0; c < cBegin; ++c) std::memcpy(o + c * pixelBytes, whitePixel.data(), pixelBytes);
            for (int c = cEnd; c < W2; ++c) std::memcpy(o + c * pixelBytes, whitePixel.data(), pixelBytes);
        }
        report(0.8f + 0.2f * static_cast<float>(k + 1) / static_cast<float>(all));
    }
    sizePair[0] = W2;
    sizePair[1] = H2;
    return spread;
}
