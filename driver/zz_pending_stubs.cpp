// Temporary stand-ins for services that other branches provide.
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "driver/CLUtils.h"
#include "imageio/xmp.h"
#include "tonemap/tmparam.h"

int DetermineTypeFichier(const char *path) {
    const char *dot = std::strrchr(path, '.');
    if (dot == nullptr) return 0;
    std::string ext(dot + 1);
    if (ext.size() < 3) return -1;
    ext.resize(3);
    struct { const char *e; int code; } table[] = {
        {"tif", 1}, {"jpg", 2}, {"jpe", 2}, {"psd", 3}, {"hdr", 5}, {"exr", 6}, {"dng", 10},
        {"crw", 11}, {"cr2", 11}, {"nef", 12}, {"nrw", 12}, {"raf", 13}, {"orf", 14},
        {"pef", 15}, {"srf", 16}, {"sr2", 16}, {"arw", 16}, {"raw", 17}, {"rw2", 17},
        {"mrw", 18}, {"dcr", 19}, {"kdc", 19}, {"mos", 21}, {"x3f", 22}, {"srw", 23},
        {"rwl", 24}, {"fff", 25}, {"3fr", 26}, {"cr3", 27}};
    for (auto &t : table) {
        std::string lower = t.e, upper = t.e;
        for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (ext == lower || ext == upper) return t.code;
    }
    return 0;
}

const char *getExePath() {
    static char buf[4097];
    ssize_t n = readlink("/proc/self/exe", buf, 4096);
    if (n < 0) n = 0;
    buf[n] = 0;
    char *slash = std::strrchr(buf, '/');
    if (slash == nullptr) std::strcpy(buf, ".");
    else *slash = 0;
    return buf;
}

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

int tmparam_default(int method, int flag, tmParam *p) {
    *p = tmParam{};
    switch (method) {
    case 1:
        (*p)[1] = flag > 0 ? 40.0f : 70.0f;
        (*p)[2] = 46; (*p)[3] = 0.25f; (*p)[5] = 1; (*p)[7] = 2; (*p)[8] = 50; (*p)[16] = 1;
        break;
    case 3: (*p)[0] = 50; (*p)[2] = 20; (*p)[3] = 0.6f; (*p)[4] = 0.25f; break;
    case 10: (*p)[8] = 2; break;
    case 11: (*p)[2] = 70; break;
    case 12: (*p)[8] = 2; (*p)[9] = 1; break;
    case 15: (*p)[8] = 2; (*p)[9] = 1; break;
    default: break;
    }
    return 0;
}
