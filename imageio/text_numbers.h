// Whole numbers read from text that comes from files: like scanf's "%d"
// (leading white space, an optional sign, digits) but without its undefined
// behaviour on overflow.
#pragma once
#include <cctype>
#include <climits>

// Reads one number at p and moves p past it. Values beyond the int range
// saturate at INT_MIN or INT_MAX. Returns false, leaving p where it was,
// when no digit follows.
inline bool readBoundedInt(const char *&p, int &out) {
    const char *s = p;
    while (*s && std::isspace(static_cast<unsigned char>(*s))) ++s;
    bool negative = false;
    if (*s == '+' || *s == '-') negative = *s++ == '-';
    if (!std::isdigit(static_cast<unsigned char>(*s))) return false;
    long long v = 0;
    for (; std::isdigit(static_cast<unsigned char>(*s)); ++s)
        if (v <= INT_MAX) v = v * 10 + (*s - '0');  // stops growing once past the range
    if (negative) v = -v;
    out = v > INT_MAX ? INT_MAX : (v < INT_MIN ? INT_MIN : static_cast<int>(v));
    p = s;
    return true;
}

// Reads numbers separated by the characters of seps ("::" reads three numbers
// split by colons; a blank in seps stands for any white space, as in scanf).
// Returns how many numbers were read before the text stopped matching.
inline int readBoundedInts(const char *text, const char *seps, int *values, int count) {
    const char *p = text;
    for (int i = 0; i < count; ++i) {
        if (i > 0) {
            const char sep = seps[i - 1];
            if (sep == ' ') {
                while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
            } else {
                if (*p != sep) return i;
                ++p;
            }
        }
        if (!readBoundedInt(p, values[i])) return i;
    }
    return count;
}
