/*
 * Turns bytes of the open file into numbers, sample arrays and text, and holds the module's error
 * exits and entry budget. File reads go through thin wrappers on `state.ifp`, so a SwapStream
 * redirects them together. `state.order` decides how bytes are assembled and must be set before a
 * multi-byte value is read. With no file open, reads report the end of data and seeks fail.
 */
#include "raw/raw_readers.h"

#include <cstdio>
#include <cstring>

namespace vzraw {

// Any order other than 0x4949 reads as big-endian, including the zero left by a reset: bytes 12 34
// give 0x3412 for 0x4949, else 0x1234.
uint16_t sget2(const uint8_t *s) {
    if (state.order == 0x4949) return static_cast<uint16_t>(s[0] | s[1] << 8);
    return static_cast<uint16_t>(s[0] << 8 | s[1]);
}

uint16_t get2() {
    uint8_t str[2] = {0xFF, 0xFF};
    fread_raw(str, 2);
    return sget2(str);
}

uint32_t sget4(const uint8_t *s) {
    if (state.order == 0x4949)
        return uint32_t(s[0]) | uint32_t(s[1]) << 8 | uint32_t(s[2]) << 16 | uint32_t(s[3]) << 24;
    return uint32_t(s[0]) << 24 | uint32_t(s[1]) << 16 | uint32_t(s[2]) << 8 | uint32_t(s[3]);
}

uint32_t get4() {
    uint8_t str[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    fread_raw(str, 4);
    return sget4(str);
}

unsigned getint(int type) { return type == 3 ? get2() : get4(); }

float int_to_float(int i) {
    float f;
    std::memcpy(&f, &i, sizeof f);
    return f;
}

double getreal(int type) {
    switch (type) {
    case 3:
        return static_cast<unsigned short>(get2());
    case 4:
        return static_cast<unsigned int>(get4());
    case 5: {
        // The numerator needs its own statement, since C++ does not fix the order of two get4
        // calls in one division. 1 and 125 give 0.008; a zero denominator gives infinity or NaN.
        const double num = static_cast<unsigned int>(get4());
        return num / static_cast<unsigned int>(get4());
    }
    case 8:
        return static_cast<signed short>(get2());
    case 9:
        return static_cast<signed int>(get4());
    case 10: {
        const double num = static_cast<signed int>(get4());
        return num / static_cast<signed int>(get4());
    }
    case 11:
        return int_to_float(static_cast<int>(get4()));
    case 12: {
        uint8_t b[8];
        for (int i = 0; i < 8; i++) {
            const int c = fgetc_raw();
            // A missing byte arrives as -1 and becomes 0xFF; eight of them make a NaN.
            const uint8_t v = static_cast<uint8_t>(c);
            // The host is little-endian: "II" keeps the file's byte order.
            b[state.order == 0x4949 ? i : 7 - i] = v;
        }
        double d;
        std::memcpy(&d, b, sizeof d);
        return d;
    }
    default:
        return fgetc_raw();
    }
}

void read_shorts(uint16_t *pixel, unsigned count) {
    if (!pixel || count == 0) return;
    const size_t want = size_t(count) * 2;
    if (fread_raw(pixel, want) < want) derror();
    if (state.order != 0x4949) {
        uint8_t *p = reinterpret_cast<uint8_t *>(pixel);
        // Big-endian samples are swapped in place for the little-endian host: file bytes 12 34
        // become 34 12 and read as 0x1234.
        for (size_t i = 0; i < want; i += 2) {
            const uint8_t t = p[i];
            p[i] = p[i + 1];
            p[i + 1] = t;
        }
    }
}

void derror() {
    if (!state.data_error) {
        if (state.ifp && state.ifp->at_end())
            std::fputs("Unexpected end of file\n", stderr);
        else
            std::fputs("Corrupt data\n", stderr);
    }
    // Set after the message, so later errors stay silent until reset_state clears the flag.
    state.data_error = 1;
}

void merror(const void *ptr, const char *where) {
    if (ptr) return;
    throw RawFailure(RawFailure::kMemory, where);
}

int fgetc_raw() { return state.ifp ? state.ifp->getc() : -1; }

size_t fread_raw(void *dst, size_t n) { return state.ifp ? state.ifp->read(dst, n) : 0; }

int fseek_raw(int64_t offset, int whence) { return state.ifp ? state.ifp->seek(offset, whence) : -1; }

int64_t ftell_raw() { return state.ifp ? state.ifp->tell() : 0; }

int64_t fsize_raw() { return state.ifp ? state.ifp->size() : 0; }

bool feof_raw() { return !state.ifp || state.ifp->at_end(); }

char *fgets_raw(char *buf, int n) {
    if (!state.ifp) {
        if (buf && n > 0) buf[0] = 0;
        return nullptr;
    }
    char *r = state.ifp->gets(buf, n);
    if (!r && buf && n > 0) buf[0] = 0;
    return r;
}

void read_text(char *dst, size_t n) {
    const size_t got = fread_raw(dst, n);
    if (got < n) std::memset(dst + got, 0, n - got);
}

bool take_entry() {
    // A spent budget stays at zero, so later calls fail too until reset_state refills it.
    if (state.entry_budget <= 0) return false;
    --state.entry_budget;
    return true;
}

} // namespace vzraw
