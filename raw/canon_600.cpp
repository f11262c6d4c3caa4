// Colour correction of the Canon PowerShot 600: sensor gains per position,
// fixed and automatic white balance, and a colour matrix chosen by the
// balance found.
#include <cstdint>
#include <cstdlib>

#include "raw/decoders.h"
#include "raw/develop_stages.h"

namespace vzraw {

namespace {

// Corrects the image in place, then derives white balance and a colour matrix from the corrected
// samples. The stages share the global state and depend on their order: black and position gains
// first, a fixed balance as fallback, the automatic balance that may replace it, then the matrix
// chosen from the resulting multipliers. Samples are reached by sensor position, with row and
// column shifted by the shrink setting and the filter colour picking the channel.
inline uint16_t &BAYER(int row, int col) {
    const RawState &s = state;
    return s.image[size_t(row >> s.shrink) * s.iwidth + (col >> s.shrink)][FC(row, col)];
}

}  // namespace

// Blends the two rows of gains around temp and stores their reciprocals. For 1311 the rows are
// 1119 and 1399, the fraction is 192 / 280 = 0.686, and the first multiplier is about 1 / 457.
void canon_600_fixed_wb(int temp) {
    static const short mul[4][5] = {{667, 358, 397, 565, 452},
                                    {731, 390, 367, 499, 517},
                                    {1119, 396, 348, 448, 537},
                                    {1399, 485, 431, 508, 688}};
    int lo = 0, hi = 3;
    for (int i = 3; i >= 1; i--)
        if (mul[i][0] <= temp) {
            lo = i;
            break;
        }
    for (int i = 0; i <= 2; i++)
        if (mul[i][0] >= temp) {
            hi = i;
            break;
        }
    // Outside the table or exactly on a row, lo equals hi; the test avoids dividing by zero and
    // uses that row alone.
    const float frac = lo != hi ? float(temp - mul[lo][0]) / (mul[hi][0] - mul[lo][0]) : 0.0f;
    for (int i = 1; i < 5; i++) state.pre_mul[i - 1] = 1 / (frac * mul[hi][i] + (1 - frac) * mul[lo][i]);
}

// Judges two colour ratios, in 1024ths, against an expected line for neutral patches. Returns 0 if
// they fit, 1 if they were moved in place to fit, and 2 if the patch must be dropped.
int canon_600_color(int ratio[2], int mar) {
    const RawState &s = state;
    int clipped = 0;
    if (s.flash_used) {
        if (ratio[1] < -104) {
            ratio[1] = -104;
            clipped = 1;
        }
        if (ratio[1] > 12) {
            ratio[1] = 12;
            clipped = 1;
        }
    } else {
        if (ratio[1] < -264 || ratio[1] > 461) return 2;
        if (ratio[1] < -50) {
            ratio[1] = -50;
            clipped = 1;
        }
        if (ratio[1] > 307) {
            ratio[1] = 307;
            clipped = 1;
        }
    }
    // For ratio[1] of 100 the target is -38 - 38 = -76.
    const int target = (s.flash_used || ratio[1] < 197) ? -38 - (398 * ratio[1] >> 10) : -123 + (48 * ratio[1] >> 10);
    if (target - mar <= ratio[0] && target + 20 >= ratio[0] && !clipped) return 0;
    int miss = target - ratio[0];
    if (std::abs(miss) >= mar * 4) return 2;
    // Moves ratio[0] only as far as the nearest edge of the accepted band. With target -76 and mar
    // 80, a ratio of -200 misses by 124, is limited to 80 and becomes -156.
    if (miss < -20) miss = -20;
    if (miss > mar) miss = mar;
    ratio[0] = target - miss;
    return 1;
}

void canon_600_auto_wb() {
    RawState &s = state;
    int total[2][8] = {{0}}, count[2] = {0, 0};
    const int e = int(s.canon_ev + 0.5f);
    // The tolerance narrows as the rounded exposure value rises: 80 at 10, 60 at 11, 40 at 12.
    int mar = e < 10 ? 150 : e > 12 ? 20 : 280 - 20 * e;
    if (s.flash_used) mar = 80;
    for (int row = 14; row < s.height - 14; row += 4)
        for (int col = 10; col + 1 < s.width; col += 2) {
            int test[8] = {0, 0, 0, 0, 0, 0, 0, 0};
            // Takes two columns by four rows: entries 0 to 3 are the upper 2 x 2 cell by filter
            // colour, 4 to 7 the lower.
            for (int i = 0; i < 8; i++)
                test[(i & 4) + FC(row + (i >> 1), col + (i & 1))] = BAYER(row + (i >> 1), col + (i & 1));
            bool skip = false;
            // The lower limit also keeps the divisions below away from zero. The next check drops
            // patches whose two halves differ by more than 50.
            for (int i = 0; i < 8; i++) skip |= test[i] < 150 || test[i] > 1500;
            for (int i = 0; i < 4; i++) skip |= std::abs(test[i] - test[i + 4]) > 50;
            if (skip) continue;
            int ratio[2][2], stat[2];
            for (int i = 0; i < 2; i++) {
                for (int j = 0; j < 4; j += 2)
                    ratio[i][j >> 1] = ((test[i * 4 + j + 1] - test[i * 4 + j]) * 1024) / test[i * 4 + j];
                stat[i] = canon_600_color(ratio[i], mar);
            }
            // The combined status is 0 if both halves fit, 1 if either was adjusted, and above 1
            // if either was rejected.
            const int st = stat[0] | stat[1];
            if (st > 1) continue;
            // Rebuilds the odd channel from its even partner and the adjusted ratio: 600 with
            // ratio 100 gives 600 * 1124 >> 10 = 658.
            for (int i = 0; i < 2; i++)
                if (stat[i])
                    for (int j = 0; j < 2; j++)
                        test[i * 4 + j * 2 + 1] = test[i * 4 + j * 2] * (0x400 + ratio[i][j]) >> 10;
            for (int i = 0; i < 8; i++) total[st][i] += test[i];
            count[st]++;
        }
    // With no usable patch the fixed balance stays in force.
    if (count[0] | count[1]) {
        // Adjusted patches are used only when they outnumber the fitting ones more than 200 to 1,
        // which also covers having no fitting ones.
        const int st = count[0] * 200 < count[1];
        for (int i = 0; i < 4; i++) s.pre_mul[i] = float(1.0 / (total[st][i] + total[st][i + 4]));
    }
}

void canon_600_coeff() {
    static const short table[6][12] = {{-190, 702, -1878, 2390, 1861, -1349, 905, -393, -432, 944, 2617, -2105},
                                       {-1203, 1715, -1136, 1648, 1388, -876, 267, 245, -1641, 2153, 3921, -3409},
                                       {-615, 1127, -1563, 2075, 1437, -925, 509, 3, -756, 1268, 2519, -2007},
                                       {-190, 702, -1886, 2398, 2153, -1641, 763, -251, -452, 964, 3040, -2528},
                                       {-190, 702, -1878, 2390, 1861, -1349, 905, -393, -432, 944, 2617, -2105},
                                       {-807, 1319, -1785, 2297, 1388, -876, 769, -257, -230, 742, 2067, -1555}};
    RawState &s = state;
    // Only ratios of the multipliers matter here, so the unnormalised reciprocal sums from
    // canon_600_auto_wb serve as well as averages.
    const float mc = s.pre_mul[1] / s.pre_mul[2];
    const float yc = s.pre_mul[3] / s.pre_mul[2];
    int t = 0;
    if (mc > 1 && mc <= 1.28f && yc < 0.8789f) t = 1;
    if (mc > 1.28f && mc <= 2) {
        if (yc < 0.8789f)
            t = 3;
        else if (yc <= 2)
            t = 4;
    }
    // Flash overrides the choice made from the balance.
    if (s.flash_used) t = 5;
    s.raw_color = 0;
    // Coefficients are in 1024ths, and each group of four adds up to 1024, so four equal channels
    // give equal red, green and blue.
    for (int i = 0; i < 3; i++)
        for (int c = 0; c < s.colors && c < 4; c++) s.rgb_cam[i][c] = float(table[t][i * 4 + c] / 1024.0);
}

void canon_600_correct() {
    RawState &s = state;
    if (!s.image) return;
    static const short mul[4][2] = {{1141, 1145}, {1128, 1109}, {1178, 1149}, {1128, 1109}};
    for (int row = 0; row < s.height; row++)
        for (int col = 0; col < s.width; col++) {
            int val = int(BAYER(row, col)) - int(s.black);
            if (val < 0) val = 0;
            // Gains are in 512ths: 100 at a gain of 1141 becomes 222.
            val = val * mul[row & 3][col & 1] >> 9;
            BAYER(row, col) = clip16(val);
        }
    canon_600_fixed_wb(1311);
    canon_600_auto_wb();
    canon_600_coeff();
    // Uses the smallest gain in the table, so a full-scale sample reaches this maximum at every
    // position; with black 0 it is 2215. It needs the old black level, which is cleared last
    // because it has already been subtracted.
    const int top = (0x3FF - int(s.black)) * 1109 >> 9;
    s.maximum = unsigned(top > 0 ? top : 0);
    s.black = 0;
}

}  // namespace vzraw
