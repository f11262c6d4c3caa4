// Patterned Pixel Grouping demosaicing of Bayer-type data: green first, from
// the smoother of the horizontal and vertical gradients, then red and blue
// from colour differences. Several workers split the rows into bands; every
// band fills its greens before any band reads them for red and blue.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "raw/develop_stages.h"

namespace vzraw {

namespace {

inline int bounded(int x, int a, int b) {
    const int lo = a < b ? a : b, hi = a < b ? b : a;
    return x < lo ? lo : x > hi ? hi : x;
}

// Green at red and blue sites of rows [r0, r1).
void ppg_green(int r0, int r1) {
    RawState &s = state;
    const int w = s.width;
    const int dir[2] = {1, w};
    if (r0 < 3) r0 = 3;
    if (r1 > s.height - 3) r1 = s.height - 3;
    for (int row = r0; row < r1; row++) {
        int col = 3 + (FC(row, 3) & 1);
        const int c = FC(row, col);
        for (; col < w - 3; col += 2) {
            uint16_t(*pix)[4] = s.image + size_t(row) * w + col;
            int guess[2], diff[2];
            for (int i = 0; i < 2; i++) {
                const int d = dir[i];
                guess[i] = (pix[-d][1] + pix[0][c] + pix[d][1]) * 2 - pix[-2 * d][c] - pix[2 * d][c];
                diff[i] = (std::abs(pix[-2 * d][c] - pix[0][c]) + std::abs(pix[2 * d][c] - pix[0][c]) +
                           std::abs(pix[-d][1] - pix[d][1])) *
                                  3 +
                          (std::abs(pix[3 * d][1] - pix[d][1]) + std::abs(pix[-3 * d][1] - pix[-d][1])) * 2;
            }
            const int i = diff[0] > diff[1];
            const int d = dir[i];
            pix[0][1] = uint16_t(bounded(guess[i] >> 2, pix[d][1], pix[-d][1]));
        }
    }
}

// Red and blue at green sites, then blue at red and red at blue sites, on
// rows [r0, r1). Both read only raw samples and the greens of pass one.
void ppg_red_blue(int r0, int r1) {
    RawState &s = state;
    const int w = s.width;
    const int dir[3] = {1, w, -1};
    if (r0 < 1) r0 = 1;
    if (r1 > s.height - 1) r1 = s.height - 1;
    for (int row = r0; row < r1; row++) {
        int col = 1 + (FC(row, 2) & 1);
        int c = FC(row, col + 1);
        for (; col < w - 1; col += 2) {
            uint16_t(*pix)[4] = s.image + size_t(row) * w + col;
            int cc = c;
            for (int i = 0; i < 2; i++, cc = 2 - cc) {
                const int d = dir[i];
                pix[0][cc] = clip16((pix[-d][cc] + pix[d][cc] + 2 * pix[0][1] - pix[-d][1] - pix[d][1]) >> 1);
            }
        }
    }
    for (int row = r0; row < r1; row++) {
        int col = 1 + (FC(row, 1) & 1);
        const int c = 2 - FC(row, col);
        for (; col < w - 1; col += 2) {
            uint16_t(*pix)[4] = s.image + size_t(row) * w + col;
            int guess[2], diff[2];
            for (int i = 0; i < 2; i++) {
                const int d = dir[i] + dir[i + 1];
                diff[i] = std::abs(pix[-d][c] - pix[d][c]) + std::abs(pix[-d][1] - pix[0][1]) +
                          std::abs(pix[d][1] - pix[0][1]);
                guess[i] = pix[-d][c] + pix[d][c] + 2 * pix[0][1] - pix[-d][1] - pix[d][1];
            }
            if (diff[0] != diff[1])
                pix[0][c] = clip16(guess[diff[0] > diff[1]] >> 1);
            else
                pix[0][c] = clip16((guess[0] + guess[1]) >> 2);
        }
    }
}

}  // namespace

int ppg_orig(int start, int end) {
    if (!state.image) return start;
    ppg_green(start + 2, end - 2);
    ppg_red_blue(start, end);
    return end > start ? end : start;
}

void *ppg_threaded(void *worker) {
    PpgWorker *w = static_cast<PpgWorker *>(worker);
    const int h = state.height;
    const int n = w->count < 1 ? 1 : w->count;
    const int q = h / n;
    // The rows of this band; the first and last bands reach the image edges.
    const int first = w->band == 0 ? 1 : q * w->band;
    const int end = w->band == n - 1 ? h - 1 : q * (w->band + 1);
    if (w->pass == 1) {
        ppg_green(first, end);
        w->result = end;
    } else if (w->pass == 2) {
        ppg_red_blue(first, end);
        w->result = end;
    } else {
        w->result = ppg_orig(w->band == 0 ? 1 : q * w->band - 2, w->band == n - 1 ? h - 1 : q * (w->band + 1) + 2);
    }
    return nullptr;
}

void ppg_interpolate(int threads) {
    RawState &s = state;
    if (!s.image) return;
    if (s.verbose) std::fprintf(stderr, "PPG interpolation...\n");
    border_interpolate(3);
    const int n = threads < 1 ? 1 : threads > 32 ? 32 : threads;
    if (n < 2 || s.height < 2 * n) {
        ppg_orig(1, s.height - 1);
        return;
    }
    // One round of workers per pass: a band's red and blue read the greens
    // of the rows next to it, which the band below or above fills. A worker
    // that cannot start runs on the calling thread, so every band runs once.
    for (int pass = 1; pass <= 2; pass++) {
        PpgWorker tmpl{};
        tmpl.count = n;
        tmpl.pass = pass;
        DivideWork(
                0, n, n,
                [](void *p) -> void * {
                    PpgWorker *w = static_cast<PpgWorker *>(p);
                    w->band = w->range.first;
                    return ppg_threaded(w);
                },
                &tmpl, sizeof tmpl);
    }
}

}  // namespace vzraw
