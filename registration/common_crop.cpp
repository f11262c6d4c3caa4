#include "registration/common_crop.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "registration/lmmin.h"
#include "registration/transform.h"

void cornerTables::allocate(int n) {
    const size_t s = static_cast<size_t>(std::max(n, 1));
    for (auto *v : {&x00, &y00, &xW0, &yW0, &x0H, &y0H, &xWH, &yWH}) v->assign(s, 0.0f);
}

int roundUp(float v) {
    // Beyond any frame size (or not a number): saturate, the 30 % fallback
    // then takes over.
    if (!(v < 1.0e9f)) return 1000000000;
    if (!(v > -1.0e9f)) return -1000000000;
    const int t = static_cast<int>(v);
    return static_cast<float>(t) < v ? t + 1 : t;
}

void multi_transform_point_perspect(int rank, const float *table, const int32_t *order, float *ox, float *oy, float x,
                                    float y) {
    if (rank == 0) {
        applyPerspectF(table + 8 * static_cast<int64_t>(order[0]), x, y, ox, oy);
        return;
    }
    float px = x, py = y;
    for (int k = 1; k <= rank; ++k) {
        float qx, qy;
        applyPerspectF(table + 8 * static_cast<int64_t>(order[k]), px, py, &qx, &qy);
        px = qx;
        py = qy;
    }
    *ox = px;
    *oy = py;
}

void evaluate_resize(const double *par, int m, const void *data, double *fvec, int * /*userbreak*/) {
    const resizeData *d = static_cast<const resizeData *>(data);
    const float p0 = static_cast<float>(par[0]), p1 = static_cast<float>(par[1]);
    const float p2 = static_cast<float>(par[2]), p3 = static_cast<float>(par[3]);
    const int n = d->n;
    const float W = static_cast<float>(d->W), H = static_cast<float>(d->H);
    for (int i = 0; i < 4 * n && i < m; ++i) fvec[i] = 0.0;
    auto neg = [](float v) { return v < 0.0f ? -v : 0.0f; };
    auto over = [](float v, float limit) { return v > limit ? v - limit : 0.0f; };
    double S = 0.0;
    for (int i = 0; i < n; ++i) {
        float x1, y1, x2, y2, x3, y3, x4, y4;
        multi_transform_point_perspect(i, d->table, d->order, &x1, &y1, -p0, -p1);
        multi_transform_point_perspect(i, d->table, d->order, &x2, &y2, p2 - p0, -p1);
        multi_transform_point_perspect(i, d->table, d->order, &x3, &y3, -p0, p3 - p1);
        multi_transform_point_perspect(i, d->table, d->order, &x4, &y4, p2 - p0, p3 - p1);
        fvec[4 * i] = neg(x1) + neg(y1);
        fvec[4 * i + 1] = over(x2, W) + neg(y2);
        fvec[4 * i + 2] = neg(x3) + over(y3, H);
        fvec[4 * i + 3] = over(x4, W) + over(y4, H);
        S += fvec[4 * i] + fvec[4 * i + 1] + fvec[4 * i + 2] + fvec[4 * i + 3];
    }
    const double area = static_cast<double>(d->W) * d->H;
    if (S >= 0.01)
        fvec[4 * n] = S + area * 0.00001;
    else
        fvec[4 * n] = (area - static_cast<double>(p2 * p3)) * 0.00001;
}

namespace {

// A point mapped through the pair transforms of ranks 1 .. rank, in double.
void chainPointD(int rank, const float *table, const int32_t *order, double x, double y, double *ox, double *oy) {
    for (int k = 1; k <= rank; ++k) {
        const float *t = table + 8 * static_cast<int64_t>(order[k]);
        const double den = (static_cast<double>(t[6]) * x + static_cast<double>(t[7]) * y) * 0.00001 + 1.0;
        const double nx = (t[0] * x + t[1] * y + t[2]) / den;
        const double ny = (t[3] * x + t[4] * y + t[5]) / den;
        x = nx;
        y = ny;
    }
    *ox = x;
    *oy = y;
}

}  // namespace

int commonCrop(int W, int H, int n, int perspective, int noCrop, const int32_t *order, float *table, cornerTables &ct,
               cropResult *res) {
    const int stride = perspective ? 8 : 6;
    float xmin = 0.0f, xmax = 0.0f, ymin = 0.0f, ymax = 0.0f;
    const float fW = static_cast<float>(W), fH = static_cast<float>(H);
    for (int k = 1; k < n; ++k) {
        const float xs[4] = {ct.x00[k], ct.x0H[k], ct.xW0[k] - fW, ct.xWH[k] - fW};
        const float ys[4] = {ct.y00[k], ct.yW0[k], ct.y0H[k] - fH, ct.yWH[k] - fH};
        for (int j = 0; j < 4; ++j) {
            xmin = std::min(xmin, xs[j]);
            xmax = std::max(xmax, xs[j]);
            ymin = std::min(ymin, ys[j]);
            ymax = std::max(ymax, ys[j]);
        }
    }
    int outW = W - roundUp(xmax - xmin);

    if (perspective) {
        ct.x00[0] = 0.0f;
        ct.y00[0] = 0.0f;
        ct.xW0[0] = fW;
        ct.yW0[0] = 0.0f;
        ct.x0H[0] = 0.0f;
        ct.y0H[0] = fH;
        ct.xWH[0] = fW;
        ct.yWH[0] = fH;
        double p[4] = {xmin, ymin, W + xmin - xmax, H + ymin - ymax};
        resizeData data{W, H, n, table, order, &ct};
        lm_control_struct control = lm_control_double;
        control.patience = 150;
        control.printflags = 0;
        lm_status_struct status{};
        lmmin(4, p, 4 * n + 1, &data, evaluate_resize, &control, &status, lm_printout_std);
        const float wB = static_cast<float>(outW);
        const float hB = static_cast<float>(H - roundUp(ymax - ymin));
        const bool finite = std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]) && std::isfinite(p[3]);
        // A rectangle larger than the frame would make the aligned exposures
        // larger than the buffer that holds them; it is not taken.
        if (finite && p[2] <= W && p[3] <= H && p[2] * p[3] > static_cast<double>(wB * hB)) {
            xmin = static_cast<float>(p[0]);
            ymin = static_cast<float>(p[1]);
            xmax = W + xmin - static_cast<float>(p[2]);
            ymax = H + ymin - static_cast<float>(p[3]);
            outW = W - roundUp(xmax - xmin);
        }
        // Single total transforms through the chain of pair transforms.
        std::vector<float> pairs;
        try {
            pairs.assign(table, table + static_cast<size_t>(n) * 8);
        } catch (const std::bad_alloc &) {
            return -4;
        }
        for (int k = 1; k < n; ++k) {
            const double src[4][2] = {{1.0, 1.0},
                                      {1.0, static_cast<double>(H)},
                                      {static_cast<double>(W), H * 1.0},
                                      {static_cast<double>(W), 1.0}};
            float P[4][2], Q[4][2];
            for (int j = 0; j < 4; ++j) {
                double qx, qy;
                chainPointD(k, pairs.data(), order, src[j][0], src[j][1], &qx, &qy);
                P[j][0] = static_cast<float>(src[j][0]);
                P[j][1] = static_cast<float>(src[j][1]);
                Q[j][0] = static_cast<float>(qx);
                Q[j][1] = static_cast<float>(qy);
            }
            float *t = table + 8 * static_cast<int64_t>(order[k]);
            calc_transform4(t, P[0], Q[0], P[1], Q[1], P[2], Q[2], P[3], Q[3]);
            // Coefficients that are not finite are no estimate.
            if (!transformIsFinite(t, 8)) make_identity(t, 8);
        }
    }

    int outH = H - roundUp(ymax - ymin);
    if (static_cast<float>(outW) < 0.3f * fW || static_cast<float>(outH) < 0.3f * fH || !std::isfinite(xmin) ||
        !std::isfinite(xmax) || !std::isfinite(ymin) || !std::isfinite(ymax)) {
        for (int k = 1; k < n; ++k) make_identity(table + stride * static_cast<int64_t>(order[k]), stride);
        xmin = xmax = ymin = ymax = 0.0f;
        outW = W;
        outH = H;
    }
    if (noCrop == 1) {
        outW = W;
        outH = H;
    }
    res->xmin = xmin;
    res->xmax = xmax;
    res->ymin = ymin;
    res->ymax = ymax;
    res->outWidth = outW;
    res->outHeight = outH;
    return 0;
}
