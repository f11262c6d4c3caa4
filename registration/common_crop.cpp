#include "registration/common_crop.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "registration/lmmin.h"
#include "registration/transform.h"
#include "registration/warping.h"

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
            float *t = table + 8 * static_cast<int64_t>(order[k]);
            const auto chain = [&](double x, double y, double *qx, double *qy) {
                chainPointD(k, pairs.data(), order, x, y, qx, qy);
            };
            // Coefficients that are not finite are no estimate.
            if (!fitThroughFrameCorners(W, H, chain, t)) make_identity(t, 8);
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

cropFrame frameOf(const cropResult &crop) {
    return cropFrame{static_cast<int>(crop.xmin), static_cast<int>(crop.ymin), crop.outWidth, crop.outHeight};
}

bool narrowToCoverage(int W, int H, int perspective, const float *t, cropFrame *frame) {
    const float maxX = static_cast<float>(W - 1), maxY = static_cast<float>(H - 1);
    // Where output pixel (c, r) samples the image; false beyond the line
    // where a perspective denominator turns, or for a position that is not
    // a finite number.
    auto position = [&](int c, int r, float *x, float *y) {
        const float X = static_cast<float>(c - frame->offsetX), Y = static_cast<float>(r - frame->offsetY);
        if (perspective && !((static_cast<double>(t[6]) * X + static_cast<double>(t[7]) * Y) * 0.00001 + 1.0 > 0.0))
            return false;
        warpSourcePosition(t, perspective, X, Y, x, y);
        return std::isfinite(*x) && std::isfinite(*y);
    };
    auto reached = [&](int c, int r) {
        float x, y;
        return position(c, r, &x, &y) && warpReaches(x, y, maxX, maxY);
    };
    // Output columns c0 .. c1 and rows r0 .. r1 of the frame.
    int c0 = 0, c1 = frame->width - 1, r0 = 0, r1 = frame->height - 1;
    // Every condition of reaching (x > -1, x <= W - 1, and y alike) is a
    // half-plane of the reference frame, for the perspective model too while
    // its denominator stays positive: a rectangle whose border is reached is
    // reached inside. Each pass looks at the border and moves in the edges
    // whose side the image misses, by about the shortfall (at least one
    // pixel), until the whole border is reached.
    for (;;) {
        if (c0 > c1 || r0 > r1) return false;
        float left = -1.0f, right = -1.0f, top = -1.0f, bottom = -1.0f;
        bool lost = false;
        auto look = [&](int c, int r) {
            float x, y;
            if (!position(c, r, &x, &y)) {
                lost = true;
                return;
            }
            if (!(x > -1.0f)) left = std::max(left, -1.0f - x);
            if (x > maxX) right = std::max(right, x - maxX);
            if (!(y > -1.0f)) top = std::max(top, -1.0f - y);
            if (y > maxY) bottom = std::max(bottom, y - maxY);
        };
        for (int c = c0; c <= c1; ++c) {
            look(c, r0);
            look(c, r1);
        }
        for (int r = r0 + 1; r < r1; ++r) {
            look(c0, r);
            look(c1, r);
        }
        if (lost) return false;
        if (left < 0.0f && right < 0.0f && top < 0.0f && bottom < 0.0f) break;
        // A shortfall beyond the frame's size cannot be made up: that edge
        // alone takes the whole frame.
        auto step = [](float shortfall, int size) {
            if (shortfall < 0.0f) return 0;
            if (!(shortfall < static_cast<float>(size))) return size;
            return std::max(1, static_cast<int>(shortfall));
        };
        const int width = c1 - c0 + 1, height = r1 - r0 + 1;
        c0 += step(left, width);
        c1 -= step(right, width);
        r0 += step(top, height);
        r1 -= step(bottom, height);
    }
    // Moved in together, an edge may have gone further than the others
    // left it to: each grows back while the line it would add is reached,
    // so that no edge can move out by a pixel.
    auto columnReached = [&](int c) {
        for (int r = r0; r <= r1; ++r)
            if (!reached(c, r)) return false;
        return true;
    };
    auto rowReached = [&](int r) {
        for (int c = c0; c <= c1; ++c)
            if (!reached(c, r)) return false;
        return true;
    };
    while (c0 > 0 && columnReached(c0 - 1)) --c0;
    while (c1 < frame->width - 1 && columnReached(c1 + 1)) ++c1;
    while (r0 > 0 && rowReached(r0 - 1)) --r0;
    while (r1 < frame->height - 1 && rowReached(r1 + 1)) ++r1;
    frame->offsetX -= c0;
    frame->offsetY -= r0;
    frame->width = c1 - c0 + 1;
    frame->height = r1 - r0 + 1;
    return true;
}
