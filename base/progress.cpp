#include "base/progress.h"

#include <cstdio>

int isCL = 1;

int progress(int kind, progressCb callback, void *context, float fraction) {
    int cancel = 0;
    if (!callback) return 1;
    if (kind == 1) {
        callback(fraction, &cancel);
    } else if (kind == 2) {
        // Kind-2 callbacks travel as progressCb; the generic function type in
        // between tells the compiler the round trip is intended.
        auto generic = reinterpret_cast<void (*)()>(callback);
        reinterpret_cast<progressCb2>(generic)(&cancel, context, fraction);
    } else {
        return 1;
    }
    return cancel == 0 ? 1 : 0;
}

void progressMade(float fraction, int * /*cancel*/) {
    if (isCL) {
        const float percent = fraction * 100.0f;
        std::printf("\b\b\b\b%3d%%", static_cast<int>(percent));
    }
    std::fflush(stdout);
}

void ProfileLog(const char * /*format*/, ...) {}
