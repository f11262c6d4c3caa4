/*
 * Turns an XMP preset into a method code plus a flat array of settings, and lists the presets
 * found in a folder beside the executable. Reading goes through read_xmp twice, and values brought
 * into range are reported on standard error before the settings are handed over. Listing collects
 * names from the folder, sorts them, lays them out in columns and prints the rows. The default
 * settings need no file.
 */
#include "driver/presets.h"

#include <dirent.h>
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/base.h"
#include "driver/file_names.h"
#include "imageio/imageio.h"

namespace {

constexpr const char *kPresetFolder = "BuiltinPresets";

// The length must exceed 4, so a file called just ".xmp" is refused and no preset gets an empty
// name.
bool endsWithXmpIgnoringCase(const char *name) {
    std::size_t n = std::strlen(name);
    return n > 4 && strcasecmp(name + n - 4, ".xmp") == 0;
}

}  // namespace

void reportOutOfRange(const std::vector<XmpOutOfRange> &outside, FILE *stream) {
    if (!isCL) return;
    for (const XmpOutOfRange &note : outside) std::fprintf(stream, "%s\n", xmp_out_of_range_message(note).c_str());
    std::fflush(stream);
}

// On failure settings is left untouched, since it is written only after both reads succeed.
int readXMPFile(const char *path, float *settings) {
    tmParam record{};
    // First pass only asks which method the preset names.
    int code = read_xmp(path, -1, &record);
    // A file without a settings block (0), without a method (-5) or with a
    // method name we do not know (0) cannot become a method of the run.
    if (code <= 0) return -1;
    // Cleared again so that nothing the first pass stored can mix with the settings read for the
    // known method.
    record = tmParam{};
    std::vector<XmpOutOfRange> outside;
    if (read_xmp(path, code, &record, &outside) < 0) return -1;
    reportOutOfRange(outside, stderr);
    std::memcpy(settings, record.v, sizeof(record.v));
    return code;
}

std::vector<std::string> getBuiltinPresetNames() {
    std::vector<std::string> names;
    std::string folder = std::string(getExePath()) + "/" + kPresetFolder;
    DIR *dir = opendir(folder.c_str());
    if (dir == nullptr) return names;
    while (struct dirent *entry = readdir(dir)) {
        if (endsWithXmpIgnoringCase(entry->d_name)) {
            std::size_t n = std::strlen(entry->d_name);
            // Copied at once, because the next readdir may overwrite the entry.
            names.emplace_back(entry->d_name, n - 4);
        }
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> formatPresetColumns(const std::vector<std::string> &names) {
    std::vector<std::string> rows;
    if (names.empty()) return rows;
    std::size_t longest = 0;
    for (const std::string &s : names) longest = std::max(longest, s.size());
    std::size_t width = std::max<std::size_t>(20, longest + 2);
    std::size_t columns = std::max<std::size_t>(1, 80 / width);
    // Rounds up: 10 names of at most 18 characters give width 20, 4 columns and 3 rows.
    std::size_t rowCount = (names.size() + columns - 1) / columns;
    for (std::size_t r = 0; r < rowCount; ++r) {
        std::string line;
        for (std::size_t c = 0; c < columns; ++c) {
            // Names run down the columns: with 3 rows, row 0 shows names 0, 3, 6 and 9, and row 1
            // ends in a blank cell.
            std::size_t k = r + c * rowCount;
            std::string cell = k < names.size() ? names[k] : std::string();
            cell.resize(std::max(cell.size(), width), ' ');
            line += cell;
        }
        line += '\n';
        rows.push_back(std::move(line));
    }
    return rows;
}

void printBuiltinPresetNames() {
    for (const std::string &row : formatPresetColumns(getBuiltinPresetNames())) std::fputs(row.c_str(), stdout);
}

// Any code other than 1 gets all zeros.
int defSettings(int code, float *settings) {
    std::fill(settings, settings + TMPARAM_COUNT, 0.0f);
    if (code == 1) {
        settings[zivevur_setting::strength] = 70;
        settings[zivevur_setting::saturation] = 46;
        settings[zivevur_setting::whiteClip] = 5000;
        settings[zivevur_setting::lightSmoothing] = 1;
        settings[zivevur_setting::microsmoothing] = 2;
        settings[zivevur_setting::brightness] = 50;
    }
    return TMPARAM_COUNT;
}

int getDefaultFlashStrength() {
    tmParam record{};
    flash_def_param(&record, 1);
    return static_cast<int>(record[method_setting::flashStrength]);
}

int getDefaultFlashBoost() {
    tmParam record{};
    flash_def_param(&record, 1);
    float whole = 0.0f;
    // Only the digits after the point count: 2.25 gives 25.
    float fraction = std::modf(record[method_setting::flashBoost], &whole);
    return static_cast<int>(fraction * 100.0f);
}
