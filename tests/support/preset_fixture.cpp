/*
 * Assembles XMP packets as plain text, with or without a settings block, and writes the former to
 * disk for tests that load presets from a file.
 */
#include "preset_fixture.h"

#include "imageio/xmp.h"
#include "run_program.h"

namespace vztest {

std::string presetXmpText(const std::string &methodName, const std::string &elementLines) {
    std::string t;
    t += "<x:xmpmeta xmlns:x='adobe:ns:meta/'>\n";
    t += "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n\n";
    t += "<rdf:Description rdf:about=''\n";
    t += std::string("xmlns:bmtm='") + XMP_SETTINGS_NS_BASE + "zudizozide_settings01'>\n";
    t += "<bmtm:Version>6.0</bmtm:Version>\n";
    // The method name and the element lines go in unescaped, so they must already be valid XML;
    // the lines may use the bmtm prefix declared above.
    t += "<bmtm:Method>" + methodName + "</bmtm:Method>\n";
    t += elementLines;
    t += "</rdf:Description>\n\n";
    t += "</rdf:RDF>\n</x:xmpmeta>\n";
    return t;
}

// Same wrapper as the settings packet, but its description holds only a Dublin Core format
// element.
std::string xmpWithoutSettings() {
    return "<x:xmpmeta xmlns:x='adobe:ns:meta/'>\n"
           "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n\n"
           "<rdf:Description rdf:about=''\n"
           "xmlns:dc='http://purl.org/dc/elements/1.1/'>\n"
           "<dc:format>image/jpeg</dc:format>\n"
           "</rdf:Description>\n\n"
           "</rdf:RDF>\n</x:xmpmeta>\n";
}

bool writePresetFile(const std::string &path, const std::string &methodName, const std::string &elementLines) {
    return writeFileText(path, presetXmpText(methodName, elementLines));
}

}  // namespace vztest
