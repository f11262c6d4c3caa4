#include "registration/descriptor_matching.h"

#include <algorithm>
#include <new>
#include <vector>

namespace {

constexpr int kMaxCandidates = 100000;
constexpr float kNone = 100000000.0f;

struct Candidate {
    int i, j;
    float d;
};

// The distance of two descriptors when it is below `bound`, else some value
// at least `bound`. The squares are non-negative, so a partial sum that has
// reached the bound can only stay there: stopping early never changes which
// distances are below it, and those are summed in full, in order.
inline float boundedDistance(const float *a, const float *b, float bound) {
    float s = 0.0f;
    for (int blk = 0; blk < 64; blk += 16) {
        for (int k = blk; k < blk + 16; ++k) {
            const float t = a[k] - b[k];
            s += t * t;
        }
        if (!(s < bound)) return s;
    }
    return s;
}

}  // namespace

void descr_diff5(const float *a, int ia, const float *b, int ib, int n, float *out) {
    float s = 0.0f;
    for (int k = 0; k < n; ++k) {
        const float t = a[ia + k] - b[ib + k];
        s += t * t;
    }
    *out = s;
}

int find_paires(int maxPairs, int tolX, int tolY, int countA, const int32_t *xA, const int32_t *yA,
                const int32_t *scaleA, const float *descA, int countB, const int32_t *xB, const int32_t *yB,
                const int32_t *scaleB, const float *descB, int32_t *outX1, int32_t *outY1, int32_t *outX2,
                int32_t *outY2, float *outDistance) {
    std::vector<Candidate> cands;
    std::vector<int> entryOfPartner;  // candidate entry holding each point of B, -1 none
    try {
        cands.reserve(static_cast<size_t>(std::min(std::max(countA, 0), kMaxCandidates)));
        entryOfPartner.assign(static_cast<size_t>(std::max(countB, 0)), -1);
    } catch (const std::bad_alloc &) {
        return -4;
    }
    for (int i = 0; i < countA; ++i) {
        float best = kNone, runnerUp = kNone;
        int partner = 0;
        const float *da = descA + static_cast<int64_t>(64) * i;
        for (int j = 0; j < countB; ++j) {
            if (scaleB[j] < scaleA[i] - 50 || scaleB[j] > scaleA[i] + 50) continue;
            if (yB[j] < yA[i] - tolY) continue;
            // The lists are in scan order: a point refined from row r sits
            // at y = r or r + 1, so y may step back by one within a row but
            // never more. Only a point two rows past the window ends the
            // visit; one row past is skipped.
            if (yB[j] > yA[i] + tolY) {
                if (yB[j] - 1 > yA[i] + tolY) break;
                continue;
            }
            if (xB[j] < xA[i] - tolX || xB[j] > xA[i] + tolX) continue;
            const float d = boundedDistance(da, descB + static_cast<int64_t>(64) * j, best);
            if (d < best) {
                runnerUp = best;
                best = d;
                partner = j;
            }
        }
        if (!(best < 99999999.0f)) continue;
        if (runnerUp < 99999999.0f && best / runnerUp > 0.4f) continue;
        int &entry = entryOfPartner[partner];
        if (entry >= 0) {
            if (best < cands[entry].d) {
                cands[entry].i = i;
                cands[entry].d = best;
            }
        } else {
            entry = static_cast<int>(cands.size());
            cands.push_back(Candidate{i, partner, best});
        }
        if (static_cast<int>(cands.size()) >= kMaxCandidates) break;
    }
    const int k = std::min(std::max(maxPairs, 0), static_cast<int>(cands.size()));
    // Smallest distances first, the earlier entry on ties.
    std::stable_sort(cands.begin(), cands.end(), [](const Candidate &l, const Candidate &r) { return l.d < r.d; });
    for (int t = 0; t < k; ++t) {
        const Candidate &c = cands[t];
        outX1[t] = xA[c.i];
        outY1[t] = yA[c.i];
        outX2[t] = xB[c.j];
        outY2[t] = yB[c.j];
        outDistance[t] = c.d;
    }
    return k;
}
