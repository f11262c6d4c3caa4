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
    NamePart from = NamePart::fixed;
    int after = 1;
    int naming = opts.naming;
    // An unset naming option without an output name becomes 1 before any
    // set number is known; without a set number it names the results as
    // the default does, from the sources' base name.
    if (naming == 1 && opts.setNumber < 1) naming = 0;
    switch (naming) {
        case -1:
            b = opts.outputName;
            from = NamePart::outputName;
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
            from = NamePart::sources;
            break;
        case 9:
            b = opts.outputName;
            from = NamePart::outputName;
            break;
        default:  // 0, 6, 7, 8 and anything outside -1..9
            b = baseName;
            from = NamePart::sources;
            break;
    }
    const size_t own = e.size();
    e += opts.suffix;
    cut(&e);
    names->suffixLength = e.size() > own ? e.size() - own : 0;
    names->destinationLength = 0;
    if (opts.destination.size() > 2) {
        b = opts.destination + b;
        names->destinationLength = opts.destination.size();
    }
    cut(&b);
    names->destinationLength = std::min(names->destinationLength, b.size());
    names->beginningFrom = from;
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

namespace {

// One part of a name, in order.
struct Piece {
    NamePart from;
    std::string text;
};

// The pieces of name = beginning + middle + end.
std::vector<Piece> piecesOf(const ResultNames &names, const std::string &middle, NamePart middleFrom) {
    const std::string &b = names.beginning, &e = names.end;
    const size_t d = names.destinationLength, s = std::min(names.suffixLength, e.size());
    return {{NamePart::destination, b.substr(0, d)},
            {names.beginningFrom, b.substr(d)},
            {middleFrom, middle},
            {NamePart::fixed, e.substr(0, e.size() - s)},
            {NamePart::suffix, e.substr(e.size() - s)}};
}

// Whether the pieces make a name whose file part is empty or begins with
// "."; fills *hidden with it and its cause.
bool hiddenName(const std::vector<Piece> &pieces, HiddenName *hidden) {
    std::string name;
    for (const Piece &p : pieces) name += p.text;
    const size_t slash = name.rfind('/');
    const size_t file = slash == std::string::npos ? 0 : slash + 1;
    if (file < name.size() && name[file] != '.') return false;
    hidden->name = name;
    hidden->empty = file == name.size();
    // The piece that holds the file part's first character, or for an
    // empty one the piece that holds the last "/" (none: the beginning).
    const size_t at = hidden->empty ? (slash == std::string::npos ? 0 : slash) : file;
    size_t start = 0;
    const Piece *cause = &pieces[1];
    if (!(hidden->empty && slash == std::string::npos)) {
        for (const Piece &p : pieces) {
            if (at >= start && at < start + p.text.size()) {
                cause = &p;
                break;
            }
            start += p.text.size();
        }
    }
    // A folder that -d ends properly leaves the file's naming to what
    // follows it: the beginning's own part.
    if (hidden->empty && cause->from == NamePart::destination) cause = &pieces[1];
    hidden->cause = cause->from == NamePart::fixed ? NamePart::sources : cause->from;
    hidden->causeText = cause->text;
    return true;
}

}  // namespace

bool namesAHiddenFile(const ResultNames &names, const ProcessingMethodList &methods, bool hdrFile, HiddenName *hidden) {
    if (hdrFile && hiddenName(piecesOf(names, std::string(), NamePart::fixed), hidden)) return true;
    for (const ProcessingMethod &m : methods.methods) {
        const std::string name = resultName(names, m.code, m.name);
        // What stands between beginning and end: the method's word, or the
        // -xn name that took its place.
        std::string middle;
        if (names.perResult && name.size() >= names.beginning.size() + names.end.size())
            middle = name.substr(names.beginning.size(), name.size() - names.beginning.size() - names.end.size());
        const NamePart from = !middle.empty() && middle == m.name ? NamePart::displayName : NamePart::fixed;
        if (hiddenName(piecesOf(names, middle, from), hidden)) return true;
    }
    return false;
}

std::string hiddenNameRefusal(const HiddenName &hidden) {
    std::string cause, change;
    const char *verb = hidden.empty ? " leaves it empty" : " begins it";
    switch (hidden.cause) {
        case NamePart::destination:
            cause = "The -d prefix \"" + hidden.causeText + "\"" + verb;
            change = "please end the -d folder with \"/\".";
            break;
        case NamePart::outputName:
            cause = "The -o name \"" + hidden.causeText + "\"" + verb;
            change = "please give the results another name with the -o option.";
            break;
        case NamePart::displayName:
            cause = "The -xn name \"" + hidden.causeText + "\"" + verb;
            change = "please give that method another name with -xn.";
            break;
        case NamePart::suffix:
            cause = "The -ns suffix \"" + hidden.causeText + "\"" + verb;
            change = "please give another suffix with -ns.";
            break;
        default:
            cause = hidden.empty ? "The sources' names leave it empty" : "The sources' names begin it";
            change = "please give the results a name with the -o option.";
            break;
    }
    return "Cannot name a result \"" + hidden.name + "\": a result's name must not be empty or begin with \".\".  " +
           cause + ": " + change + "\n";
}
