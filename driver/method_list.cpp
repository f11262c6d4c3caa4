/*
 * Collects processing methods as code-plus-settings records and answers questions about them by
 * sorting codes into two families. The AddMethod overloads all end in append, the one place that
 * numbers a record. The tone mapping and blending tests look codes up in tables filled by the
 * constructor, and the removals and family queries rest on them. Filters and AddList build new
 * lists and leave the source untouched, while the two removals edit the list in place.
 */
#include "driver/method_list.h"
#include "base/record_fields.h"

#include <algorithm>
#include <stdexcept>

#include "driver/presets.h"

// eFusionTwoImages is in neither table, so the family queries pass over it and neither removal
// erases it.
ProcessingMethodList::ProcessingMethodList()
    : toneMappingCodes{eDeriduriZererariv, eZivevurEzudiver, eZeziRevezavaro, eDozeDozozara},
      blendingCodes{eAverage, eAuto, eFusionNatural, eFusionInterior, eIntensive} {}

// With null settings the record keeps its 60 zeros.
void ProcessingMethodList::append(int code, const float *settings) {
    ProcessingMethod m;
    m.code = code;
    if (settings != nullptr) m.settings.assign(settings, settings + PROCESSING_METHOD_SETTINGS);
    methods.push_back(std::move(m));
    // Later removals do not renumber: erasing the first of positions 0, 1, 2 leaves 1, 2.
    methods.back().position = static_cast<int>(methods.size()) - 1;
}

void ProcessingMethodList::AddMethod(const std::string &xmpPresetPath) {
    float settings[PROCESSING_METHOD_SETTINGS] = {};
    int code = readXMPFile(xmpPresetPath.c_str(), settings);
    // Throwing before append leaves the list as it was when the preset fails.
    if (code < 0) {
        throw std::runtime_error(
                "Couldn't read the XMP preset file. Please check it is a Zudizozide XMP file. "
                "If you need help, please contact support@vizivivazeze.example.");
    }
    append(code, settings);
}

void ProcessingMethodList::AddMethod(EBlendingType code) {
    if (code != eAuto && code != eAverage) {
        throw std::runtime_error(
                "Can't add a processing method without parameters. Please contact "
                "support@vizivivazeze.example and provide the command line you used.");
    }
    append(code, nullptr);
}

void ProcessingMethodList::AddMethod(EBlendingType code, const float *settings) {
    append(code, settings);
}

void ProcessingMethodList::AddMethod(EToneMappingMethod code, const float *settings) {
    append(code, settings);
}

bool ProcessingMethodList::isToneMapping(int code) const {
    return std::find(toneMappingCodes.begin(), toneMappingCodes.end(), code) != toneMappingCodes.end();
}

bool ProcessingMethodList::isBlending(int code) const {
    for (EBlendingType b : blendingCodes)
        if (static_cast<int>(b) == code) return true;
    return false;
}

void ProcessingMethodList::RemoveBlendingMethods() {
    std::size_t i = 0;
    // The index stays put after an erase, because the next method slides into the freed slot and
    // would otherwise be skipped.
    while (i < methods.size()) {
        if (isBlending(methods[i].code))
            methods.erase(methods.begin() + static_cast<std::ptrdiff_t>(i));
        else
            ++i;
    }
}

void ProcessingMethodList::RemoveToneMappingMethods() {
    std::size_t i = 0;
    while (i < methods.size()) {
        if (isToneMapping(methods[i].code))
            methods.erase(methods.begin() + static_cast<std::ptrdiff_t>(i));
        else
            ++i;
    }
}

bool ProcessingMethodList::HasBlendingMethod() const {
    for (const ProcessingMethod &m : methods)
        if (isBlending(m.code)) return true;
    return false;
}

bool ProcessingMethodList::HasToneMappingMethod() const {
    for (const ProcessingMethod &m : methods)
        if (isToneMapping(m.code)) return true;
    return false;
}

bool ProcessingMethodList::HasToneMappingMethodWithBlendWithOriginal() const {
    ProcessingMethodList toneMapping;
    for (const ProcessingMethod &m : methods)
        if (isToneMapping(m.code)) toneMapping.methods.push_back(m);
    // One opacity above zero is enough; exactly 0 does not count.
    for (const ProcessingMethod &m : toneMapping.methods)
        if (m.settings[method_setting::blendOpacity] > 0.0f) return true;
    return false;
}

ProcessingMethodList ProcessingMethodList::GetListOf(int code) const {
    ProcessingMethodList out;
    // Records are pushed directly, not through append, which would overwrite their positions.
    for (const ProcessingMethod &m : methods)
        if (m.code == code) out.methods.push_back(m);
    return out;
}

ProcessingMethodList ProcessingMethodList::GetListOfBlending() const {
    ProcessingMethodList out;
    for (const ProcessingMethod &m : methods)
        if (isBlending(m.code)) out.methods.push_back(m);
    return out;
}

ProcessingMethodList ProcessingMethodList::AddList(const ProcessingMethodList &other) const {
    ProcessingMethodList out(*this);
    // Copy first: `other` may be this very list.
    std::vector<ProcessingMethod> extra = other.methods;
    // Positions are kept from both lists, so joining two one-method lists gives 0, 0.
    out.methods.insert(out.methods.end(), extra.begin(), extra.end());
    return out;
}
