// Temporary stand-in for the XMP settings packet builder until the XMP
// settings module lands; delete on merge.
#include <cstdio>
#include <cstring>
#include <string>

#include "tonemap/records.h"

int embed_xmp(int n, int code, const tmParam *settings, int lensLen, const char *lens, char *out) {
    if (n < 0 || n > 99 || (n > 0 && !out)) return -1;
    const int record = n == 0 ? 1 : n;
    const int method = code > 200 ? code - 200 : code;
    std::string s;
    char line[256];
    if (code <= 200)
        s += "<x:xmpmeta xmlns:x='adobe:ns:meta/'>\n"
             "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n\n";
    if (lensLen > 0) {
        s += "<rdf:Description rdf:about=''\nxmlns:aux='http://ns.adobe.com/exif/1.0/aux/'>\n<aux:Lens>";
        s += std::string(lens ? lens : "", lens ? strnlen(lens, static_cast<size_t>(lensLen)) : 0);
        s += "</aux:Lens>\n</rdf:Description>\n\n";
    }
    if (method > 0) {
        std::snprintf(line, sizeof line,
                      "<rdf:Description rdf:about=''\n"
                      "xmlns:bmtm='http://ns.zudizozide.com/zudizozide_settings%02d'>\n",
                      record);
        s += line;
        s += "<bmtm:Version>6.0</bmtm:Version>\n";
        std::snprintf(line, sizeof line, "<bmtm:Saturation>%1.1f</bmtm:Saturation>\n",
                      settings ? static_cast<double>((*settings)[13]) : 0.0);
        s += line;
        s += "<bmtm:IsPano360>No </bmtm:IsPano360>\n";
        s += "</rdf:Description>\n\n";
    }
    if (code <= 200) s += "</rdf:RDF>\n</x:xmpmeta>\n";
    if (n > 0) std::memcpy(out, s.data(), s.size());
    return static_cast<int>(s.size());
}
