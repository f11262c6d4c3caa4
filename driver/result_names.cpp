#include "driver/result_names.h"

#include <algorithm>
#include <cstdio>

#include "driver/file_names.h"
#include "driver/method_list.h"

namespace {

// Texts are kept within the driver's 4096-byte name buffers.
void cut(std::string *s) {
    if (s->size() > static_cast<size_t>(VZ_PATH_BUFFER - 1)) s->resize(VZ_PATH_BUFFER - 1);
}

std::string setText(int set) {
    char buf[32];
    std::snprintf(buf, sizeof(buf), "Set%02d", set);
    return buf;
}

const char *methodWord(int code) {
    switch (code) {
        case eAverage:
            return "Average";
        case eAuto:
            return "Auto";
        case eFusionNatural:
            return "Natural";
        case eFusionInterior:
            return "Interior";
        case eZivevurEzudiver:
            return "Enhancer";
        case eZeziRevezavaro:
            return "Compressor";
        case eDeriduriZererariv:
            return "Optimizer";
        case eDozeDozozara:
            return "Balancer";
        default:
            return "";
    }
}

}  // namespace

std::string resultBaseName(const std::vector<std::string> &sources) {
    const size_t n = sources.size();
    if (n == 0) return std::string();
    std::vector<std::string> names;
    for (const std::string &s : sources) names.push_back(bareName(s));
    char out[VZ_PATH_BUFFER];
    // The common beginning of all names (at least one character), and the
    // longest name.
    std::string common;
    size_t longest = names[0].size();
    for (size_t i = 1; i < n; ++i) {
        if (i == 1) {
            DebutCommun(names[0].c_str(), names[1].c_str(), 1, out);
            common = out;
        } else if (!common.empty()) {
            DebutCommun(common.c_str(), names[i].c_str(), 1, out);
            common = out;
        }
        longest = std::max(longest, names[i].size());
    }
    if (n >= 2 && n <= 7 && !common.empty() && longest - common.size() <= 8) {
        std::string base = names[0];
        for (size_t i = 1; i < n; ++i) base += "_" + names[i].substr(common.size());
        return base;
    }
    if (n >= 2) {
        char buf[VZ_PATH_BUFFER];
        std::snprintf(buf, sizeof buf, "%sAnd%dmore", names[0].c_str(), static_cast<int>(n - 1));
        return buf;
    }
    return names[0];
}

int setupResultNames(const RunOptions &opts, const std::string &baseName, const std::string &firstSource,
                     int sourceCount, int methodCount, ResultNames *names) {
    char first[VZ_PATH_BUFFER] = {};
    FicherSeulEtSansExt(firstSource.c_str(), first);
    const std::string firstName = first;
    std::string b, e;
    int after = 1;
    int naming = opts.naming;
    // An unset naming option without an output name becomes 1 before any
    // set number is known; without a set number it names the results as
    // the default does, from the sources' base name.
    if (naming == 1 && opts.setNumber < 1) naming = 0;
    switch (naming) {
        case -1:
            b = opts.outputName;
            after = 0;
            break;
        case 1:
            b = setText(opts.setNumber);
            e = std::to_string(sourceCount) + "from_" + firstName;
            break;
        case 2:
            b = setText(opts.setNumber);
            break;
        case 3:
            e = std::to_string(sourceCount) + "from_" + firstName + setText(opts.setNumber);
            break;
        case 4:
            e = setText(opts.setNumber);
            after = 0;
            break;
        case 5:
            b = firstName + "And" + std::to_string(sourceCount - 1) + "more";
            break;
        case 9:
            b = opts.outputName;
            break;
        default:  // 0, 6, 7, 8 and anything outside -1..9
            b = baseName;
            break;
    }
    e += opts.suffix;
    cut(&e);
    if (opts.destination.size() > 2) b = opts.destination + b;
    cut(&b);
    names->beginning = b;
    names->end = e;
    names->finalName = b + e;
    names->methodCount = methodCount;
    // With option 1 every result forms its own name, even in a one-method
    // run (a display name then shows); option 0 fixes every name now.
    names->perResult = after == 1 ? 1 : 0;
    return after;
}

std::string resultName(const ResultNames &names, int code, const std::string &displayName, int intensiveNumber,
                       int intensiveCount) {
    if (!names.perResult) return names.finalName;
    const std::string &b = names.beginning, &e = names.end;
    const bool single = names.methodCount == 1;
    if (code == eIntensive) {
        if (single) return b + e;
        if (intensiveCount > 1) {
            char num[16];
            std::snprintf(num, sizeof(num), "%02d", intensiveNumber);
            return b + "Intensive" + num + e;
        }
        return b + "Intensive" + e;
    }
    if (code == eAverage || code == eAuto) {
        if (names.methodCount >= 2) return b + methodWord(code) + e;
        return b + e;
    }
    if (!displayName.empty()) return b + displayName + e;
    if (single) return b + e;
    return b + methodWord(code) + e;
}

bool namesAHiddenFile(const ResultNames &names, const ProcessingMethodList &methods, bool hdrFile, std::string *name) {
    auto hidden = [name](const std::string &n) {
        const size_t slash = n.rfind('/');
        const size_t file = slash == std::string::npos ? 0 : slash + 1;
        if (file < n.size() && n[file] != '.') return false;
        *name = n;
        return true;
    };
    if (hdrFile && hidden(names.finalName)) return true;
    for (const ProcessingMethod &m : methods.methods)
        if (hidden(resultName(names, m.code, m.name))) return true;
    return false;
}
