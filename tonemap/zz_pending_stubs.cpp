// Temporary stand-in for the operators' method defaults until the tone-mapping
// records land; it writes the documented default table.
#include "tonemap/tonemap.h"

// Clears the whole record before setting the method's non-zero values, so a code without a case
// leaves it all zeros. A positive flag matters only for code 1, where p[1] becomes 40 instead of
// 70. The result is 0 on every path, including a null record and an unlisted code.
int tmparam_default(int code, int flag, tmParam *settings) {
    if (!settings) return 0;
    for (float &v : settings->v) v = 0.0f;
    tmParam &p = *settings;
    switch (code) {
        case 1:
            p[1] = flag > 0 ? 40.0f : 70.0f;
            p[2] = 46.0f;
            p[3] = 0.25f;
            p[5] = 1.0f;
            p[7] = 2.0f;
            p[8] = 50.0f;
            p[16] = 1.0f;
            break;
        case 3:
            p[0] = 50.0f;
            p[2] = 20.0f;
            p[3] = 0.6f;
            p[4] = 0.25f;
            break;
        case 10:
            p[8] = 2.0f;
            break;
        case 11:
            p[2] = 70.0f;
            break;
        case 12:
            p[8] = 2.0f;
            p[9] = 1.0f;
            break;
        case 15:
            p[8] = 2.0f;
            p[9] = 1.0f;
            break;
        default:
            break;
    }
    return 0;
}
