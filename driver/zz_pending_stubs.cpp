// Temporary stand-ins for services that other branches provide.
#include <cstdio>
#include <cstring>
#include <string>

#include "imageio/xmp.h"

int read_xmp(const char *path, int mode, tmParam *settings) {
    FILE *f = std::fopen(path, "rb");
    if (f == nullptr) return -1;
    std::string text;
    char chunk[4096];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, got);
    std::fclose(f);
    std::size_t decl = text.find("xmlns:bmtm=");
    if (decl == std::string::npos) return 0;
    std::size_t m = text.find("bmtm:Method", decl);
    if (m == std::string::npos) return mode == 0 ? 1 : -5;
    std::size_t v = m + 11;
    if (v < text.size() && text[v] == '=') v += 2;
    else v += 1;
    struct { const char *name; int code; } names[] = {
        {"Contrast Enhancer", 1}, {"Smooth Adaptation", 2}, {"Zivevur Ezudiver", 1},
        {"Zezi Revezavaro", 2}, {"Deriduri Zererariv", 3}, {"Doze Dozozara", 4},
        {"Fusion/Adjust", 10}, {"Fusion/Natural", 10}, {"Fusion/Intensive", 11},
        {"Fusion/Realistic", 15}, {"Fusion/Real-Estate", 15}, {"Fusion/Interior", 15},
        {"Average", 14}, {"Fusion/2 images", 13}};
    int code = 0;
    for (auto &n : names)
        if (text.compare(v < text.size() ? v : text.size(), std::strlen(n.name), n.name) == 0) {
            code = n.code;
            break;
        }
    if (mode == -1) return code;
    if (mode != code) return -5;
    if (settings != nullptr) {
        *settings = tmParam{};
        if (code == 10) (*settings)[8] = 2;
    }
    return static_cast<int>(m) + 1;
}

int flash_def_param(tmParam *settings, int on) {
    (*settings)[53] = on ? 50.0f : 0.0f;
    (*settings)[54] = on ? 0.25f : 0.0f;
    return 0;
}
