// The data window of an OpenEXR file held in memory, read from its first
// header without the library. The fuzz target skips inputs whose window is
// large: the library sizes its line buffers and compressors from the window
// when it opens a file, and a few bytes can state gigabytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

inline bool exrDataWindow(const uint8_t *data, size_t size, int64_t *width, int64_t *height) {
    if (size < 8 || data[0] != 0x76 || data[1] != 0x2f || data[2] != 0x31 || data[3] != 0x01) return false;
    size_t pos = 8;
    auto text = [&](const char **out) {
        const char *start = reinterpret_cast<const char *>(data + pos);
        while (pos < size && data[pos] != 0) ++pos;
        if (pos >= size) return false;
        ++pos;
        *out = start;
        return true;
    };
    for (;;) {
        const char *name = nullptr, *type = nullptr;
        if (!text(&name) || name[0] == '\0' || !text(&type) || size - pos < 4) return false;
        const uint32_t len = uint32_t(data[pos]) | uint32_t(data[pos + 1]) << 8 | uint32_t(data[pos + 2]) << 16 |
                             uint32_t(data[pos + 3]) << 24;
        pos += 4;
        if (len > size - pos) return false;
        if (std::strcmp(name, "dataWindow") == 0 && len == 16) {
            int32_t v[4];
            std::memcpy(v, data + pos, 16);  // little-endian, as the host
            *width = int64_t(v[2]) - v[0] + 1;
            *height = int64_t(v[3]) - v[1] + 1;
            return true;
        }
        pos += len;
    }
}
