/*
 * Builds small XMP packets as text and hands them to the settings reader. Both packet builders
 * share one wrapper and one namespace declaration; they differ in whether the settings become
 * child elements or attributes of the rdf:Description.
 */
#include "xmp_fixture.h"

namespace vztest {

std::string bmtmDeclaration(char quote, const std::string &record) {
    // The same quote opens and closes the value, so either quoting style yields well-formed XML.
    return std::string("xmlns:bmtm=") + quote + XMP_SETTINGS_NS_BASE + XMP_SETTINGS_NS_NAME + record + quote;
}

static std::string wrapperStart() {
    return std::string("<x:xmpmeta xmlns:x='adobe:ns:meta/'>\n<rdf:RDF xmlns:rdf='") + XMP_RDF_NS + "'>\n\n";
}

static const char *wrapperEnd() {
    return "</rdf:RDF>\n</x:xmpmeta>\n";
}

std::string settingsPacket(const std::string &method, const std::string &body) {
    std::string s = wrapperStart();
    s += "<rdf:Description rdf:about=''\n" + bmtmDeclaration() + ">\n";
    s += "<bmtm:Version>6.0</bmtm:Version>\n";
    if (!method.empty()) s += "<bmtm:Method>" + method + "</bmtm:Method>\n";
    s += body;
    s += "</rdf:Description>\n\n";
    s += wrapperEnd();
    return s;
}

std::string attributePacket(const std::string &method, const std::string &attributes) {
    std::string s = wrapperStart();
    s += "<rdf:Description rdf:about='' " + bmtmDeclaration() + "\n bmtm:Version='6.0'";
    // Unlike settingsPacket, this writes the method even when it is empty.
    s += "\n bmtm:Method='" + method + "'";
    s += "\n " + attributes + "/>\n";
    s += wrapperEnd();
    return s;
}

int readPacket(int mode, const std::string &text, tmParam *settings, char *lens) {
    // The extra 1 counts the null that c_str() puts after the text.
    return get_settings_from_xmp(mode, static_cast<int>(text.size()) + 1, text.c_str(), lens, settings);
}

tmParam filledRecord(float value) {
    tmParam p;
    for (float &v : p.v) v = value;
    return p;
}

}  // namespace vztest
