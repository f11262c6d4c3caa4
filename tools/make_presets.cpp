// Build-time generator of the built-in presets: writes one ".xmp" file per
// preset into the folder given on the command line, using the operators'
// default settings and our own XMP writer, so that the shipped presets always
// read back through our reader.
#include <cstdio>
#include <string>

#include "imageio/imageio.h"
#include "imageio/imageio_library.h"
#include "tonemap/tonemap.h"

namespace {

struct Preset {
    const char *name;  // file name without ".xmp"; what "-x" takes
    int code;          // method code
};

// "Detailed" is the preset used when no "-x" is given. The tone mappers take
// the words that name their results; no preset for the two-image fusion.
const Preset kPresets[] = {
        {"Detailed", 1},    // Zivevur Ezudiver
        {"Compressor", 2},  // Zezi Revezavaro
        {"Optimizer", 3},   // Deriduri Zererariv
        {"Balancer", 4},    // Doze Dozozara
        {"Natural", 10},    // Fusion Natural
        {"Intensive", 11},  // Intensive
        {"Interior", 15},   // Fusion Interior
};

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_presets <folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    int failures = 0;
    for (const Preset &p : kPresets) {
        tmParam settings{};
        tmparam_default(p.code, 0, &settings);
        const std::string path = folder + "/" + p.name + ".xmp";
        const int r = write_xmp(path.c_str(), p.code, &settings);
        if (r != 1) {
            std::fprintf(stderr, "make_presets: cannot write %s (%d)\n", path.c_str(), r);
            ++failures;
        }
    }
    return failures ? 1 : 0;
}
