// The data window and channel count of an OpenEXR file held in memory, found
// without the library. The fuzz target skips inputs whose lines are wide:
// the library sizes its line buffers and compressors from them when it opens
// a file, and a few bytes can state gigabytes (a tall window is the reader's
// to refuse). The library reads the
// values of known attribute types by their type rather than by the size the
// file states, so the attributes are looked for by name and type wherever
// they are.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

struct ExrShape {
    int64_t width = 0, height = 0;  // largest extent of any window found
    int64_t channels = 0;           // most entries of any channel list found
};

inline ExrShape exrShape(const uint8_t *data, size_t size) {
    ExrShape s;
    static const char kWindow[] = "dataWindow\0box2i";  // both NULs count
    static const char kChannels[] = "channels\0chlist";
    const size_t wl = sizeof kWindow, cl = sizeof kChannels;
    for (size_t at = 0; at + wl + 4 + 16 <= size; ++at) {
        if (std::memcmp(data + at, kWindow, wl) != 0) continue;
        int32_t v[4];
        std::memcpy(v, data + at + wl + 4, 16);  // little-endian, as the host
        int64_t w = int64_t(v[2]) - v[0] + 1, h = int64_t(v[3]) - v[1] + 1;
        w = w < 0 ? -w : w;
        h = h < 0 ? -h : h;
        if (w > s.width) s.width = w;
        if (h > s.height) s.height = h;
    }
    for (size_t at = 0; at + cl + 4 <= size; ++at) {
        if (std::memcmp(data + at, kChannels, cl) != 0) continue;
        // Entries of a name and 16 bytes, ended by an empty name.
        int64_t n = 0;
        size_t p = at + cl + 4;
        while (p < size && data[p] != 0) {
            while (p < size && data[p] != 0) ++p;
            p += 1 + 16;
            ++n;
        }
        if (n > s.channels) s.channels = n;
    }
    return s;
}
