// Temporary stand-ins for functions being written on other branches; every
// reader, writer and engine here fails, so a run ends with an error status
// rather than pretending to work. Removed as the real ones arrive.
#include "driver/zz_pending_stubs.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

// The parameters are unnamed, so output buffers stay as the caller left them; only the return
// value carries information.
int infotif(const char *, int, int *) { return 0; }
int tif_profile(const char *, int, unsigned char *) { return 0; }
int BMreadtifflat(const char *, int, int, int, int, int, void *) { return -1; }
int bm_read_strip_tif(const char *, int, int, int, int, int, int, int, void *) { return -1; }
int getTiffInfo(const char *, int *) { return -1; }
int fp2rgbe(const char *, const int *, float *, float *, float *, unsigned char *) { return -1; }
int rgbe2fp(int, int, int, int, int, const unsigned char *, float, void *) { return 0; }
int buf2tif(const void *, const int *, int, const unsigned char *, const int *, const int *, int,
            const unsigned char *, int, const tmParam *, int, const char *, const char *) {
    return -1;
}
int getPsdInfo(const char *, int *) { return -1; }
int psd_profile(const char *, unsigned char *) { return -1; }
int load_psd(int, const char *, const int *, int, void *) { return -1; }
int extract_profile(const char *, unsigned char *) { return -2; }
int reportError(int code, const char *format, ...) {
    // Saved first, because the printing below may itself change errno.
    int saved = errno;
    if (code == -4) std::printf("Insufficient memory to save image\n");
    va_list ap;
    va_start(ap, format);
    std::vprintf(format, ap);
    va_end(ap);
    // The message should carry no newline, since this tail ends the line: the system's text when
    // errno was set on entry, else the code, as in ": -4". The result counts the characters of
    // this tail alone.
    int n = saved != 0 ? std::printf(": %s\n", std::strerror(saved)) : std::printf(": %d\n", code);
    std::fflush(stdout);
    return n;
}
int saveMeta(const char *, const char *, bool) { return -1; }
void calcResizedImageDimensions(int width, int height, int longLimit, int shortLimit,
                                int keepRatio, int *outWidth, int *outHeight) {
    *outWidth = width;
    *outHeight = height;
    // The limits apply to the longer and shorter side, not to width and height, so portrait images
    // swap roles here and swap back at the end.
    const bool landscape = width > height;
    int longer = landscape ? width : height, shorter = landscape ? height : width;
    // An image within both limits keeps the size already stored in the outputs.
    if (longer <= longLimit && shorter <= shortLimit) return;
    int newLong = longer < longLimit ? longer : longLimit;
    int newShort;
    // With the ratio kept, 6000 x 4000 under limits of 3000 and 3000 gives 3000 / 1.5 = 2000,
    // fractions dropped; otherwise each side is capped separately, giving 3000 x 3000.
    if (keepRatio)
        newShort = static_cast<int>(newLong / (static_cast<float>(longer) / static_cast<float>(shorter)));
    else
        newShort = shorter < shortLimit ? shorter : shortLimit;
    *outWidth = landscape ? newLong : newShort;
    *outHeight = landscape ? newShort : newLong;
}
