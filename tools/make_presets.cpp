// Build-time generator of the built-in presets: writes one ".xmp" file per
// preset into the folder given on the command line, using our own XMP writer,
// so that the shipped presets always read back through our reader.
//
// A preset starts from its method's default settings. Where those defaults do
// not make a well-exposed picture of a real scene, the preset states its own
// values, in the units its file holds them (the reader converts some, such as
// the clip amounts of Doze Dozozara): the tool puts them into the file,
// reads the file back with our reader and lets our writer write the record
// that came out, so the file is our writer's text and says those values.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "imageio/imageio.h"
#include "imageio/imageio_library.h"
#include "tonemap/tonemap.h"

namespace {

// One setting as the preset file states it: the element name without the
// "bmtm:" prefix and its value in file units.
struct FileValue {
    const char *key;
    float value;
};

struct Preset {
    const char *name;  // file name without ".xmp"; what "-x" takes
    int code;          // method code
    std::vector<FileValue> values;  // what differs from the method's defaults
};

// "Detailed" is the preset used when no "-x" is given. The tone mappers take
// the words that name their results; no preset for the two-image fusion.
const std::vector<Preset> &presets() {
    static const std::vector<Preset> kPresets = {
            {"Detailed", 1, {}},    // Zivevur Ezudiver
            {"Compressor", 2, {}},  // Zezi Revezavaro
            {"Optimizer", 3, {}},   // Deriduri Zererariv
            // Doze Dozozara's defaults put the white point on the single
            // brightest pixel: a lamp or the sun, 10^4 to 10^5 times the
            // median, leaves the rest of the scene nearly black. Balancer's
            // values were chosen together on the real scenes of the test data
            // (night, dusk, interiors, a sunlit tower, open sky), against a
            // plain tone mapping of each, on lossless 8-bit results: shadows
            // kept out of black, the colours of coloured surfaces kept in
            // strength and hue, a night staying dark, and only a lamp, the sun
            // or a sunlit wall reaching white. WhiteClip 4.96 lets the
            // brightest 0.058 % of the pixels clip to white and BlackClip 0.61
            // only the darkest 0.002 % go to black; Strength 99.9 with a wide
            // base layer (Microcontrast -9.7) and a wide edge range
            // (Lighting -9.7) compress the range without lifting a night to
            // day, Brightness 8.5 lifts the mid-tones to about the plain
            // mapping's level and Saturation 0.5 keeps the hues of the
            // coloured surfaces of a night still life. A narrower base layer
            // or a higher white clip puts more of a sunlit courtyard at
            // white; a higher black clip crushes the shadows of dim
            // interiors.
            {"Balancer",
             4,
             {{"Strength", 99.9f},
              {"Lighting", -9.7f},
              {"Microcontrast", -9.7f},
              {"WhiteClip", 4.96f},
              {"BlackClip", 0.61f},
              {"Brightness", 8.5f},
              {"Saturation", 0.5f}}},
            {"Natural", 10, {}},    // Fusion Natural
            {"Intensive", 11, {}},  // Intensive
            {"Interior", 15, {}},   // Fusion Interior
    };
    return kPresets;
}

bool readText(const std::string &path, std::string *text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    *text = s.str();
    return true;
}

bool writeText(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    return static_cast<bool>(out);
}

// The value text of the element `key` in a packet, or false when the packet
// has no such element.
bool elementValue(const std::string &text, const std::string &key, std::size_t *begin, std::size_t *end) {
    const std::string open = "<bmtm:" + key + ">";
    const std::size_t at = text.find(open);
    if (at == std::string::npos) return false;
    *begin = at + open.size();
    *end = text.find("</bmtm:" + key + ">", *begin);
    return *end != std::string::npos;
}

// Puts the preset's own values into the file that holds its defaults, reads
// it back and writes the record that our reader made of it.
bool applyFileValues(const std::string &path, const Preset &p) {
    std::string text;
    if (!readText(path, &text)) return false;
    for (const FileValue &v : p.values) {
        std::size_t begin = 0, end = 0;
        if (!elementValue(text, v.key, &begin, &end)) {
            std::fprintf(stderr, "make_presets: %s has no %s\n", p.name, v.key);
            return false;
        }
        char number[32];
        std::snprintf(number, sizeof number, "%g", static_cast<double>(v.value));
        text.replace(begin, end - begin, number);
    }
    if (!writeText(path, text)) return false;
    tmParam record{};
    std::vector<XmpOutOfRange> outside;
    if (read_xmp(path.c_str(), p.code, &record, &outside) <= 0 || !outside.empty()) {
        std::fprintf(stderr, "make_presets: %s does not read back within its ranges\n", p.name);
        return false;
    }
    if (write_xmp(path.c_str(), p.code, &record) != 1) return false;
    // The written file must state the values the preset names.
    if (!readText(path, &text)) return false;
    for (const FileValue &v : p.values) {
        std::size_t begin = 0, end = 0;
        if (!elementValue(text, v.key, &begin, &end) ||
            std::fabs(std::stof(text.substr(begin, end - begin)) - v.value) > 1e-3f) {
            std::fprintf(stderr, "make_presets: %s does not keep %s %g\n", p.name, v.key,
                         static_cast<double>(v.value));
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_presets <folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    int failures = 0;
    for (const Preset &p : presets()) {
        tmParam settings{};
        tmparam_default(p.code, 0, &settings);
        const std::string path = folder + "/" + p.name + ".xmp";
        const int r = write_xmp(path.c_str(), p.code, &settings);
        if (r != 1) {
            std::fprintf(stderr, "make_presets: cannot write %s (%d)\n", path.c_str(), r);
            ++failures;
        } else if (!p.values.empty() && !applyFileValues(path, p)) {
            std::fprintf(stderr, "make_presets: cannot make %s\n", path.c_str());
            std::remove(path.c_str());
            ++failures;
        }
    }
    return failures ? 1 : 0;
}
