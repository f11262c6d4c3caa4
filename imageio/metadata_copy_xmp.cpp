// What of a source's XMP a result takes: the properties the copy leaves
// out, and the profile name that only the result's own profile may keep.
#include "imageio/metadata_copy.h"

#include <lcms2.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The XMP properties that describe the source file rather than the scene,
// each a source group and tag as the copy names it to leave it out, by the
// namespace they belong to (its URI and usual prefix).
struct LeftOutNamespace {
    const char *uri;
    const char *prefix;
    std::vector<const char *> tags;
};

const LeftOutNamespace kSourceXmp[] = {
        // The same facts the EXIF copy leaves out, which the tool itself will
        // not copy between EXIF directories (sizes, sample layout,
        // compression, YCbCr layout, components) or which the copy names
        // (resolution, pixel dimensions, orientation, the thumbnail). In XMP
        // they are ordinary properties that the copy would carry over,
        // stating the source's size, resolution and orientation against the
        // result's own header. The digests are sums over the source's TIFF
        // and EXIF values, and the thumbnails and page images pictures of
        // the source.
        {"http://ns.adobe.com/tiff/1.0/",
         "tiff",
         {"XMP-tiff:ImageWidth", "XMP-tiff:ImageHeight", "XMP-tiff:BitsPerSample", "XMP-tiff:Compression",
          "XMP-tiff:PhotometricInterpretation", "XMP-tiff:Orientation", "XMP-tiff:SamplesPerPixel",
          "XMP-tiff:PlanarConfiguration", "XMP-tiff:YCbCrSubSampling", "XMP-tiff:YCbCrPositioning",
          "XMP-tiff:YCbCrCoefficients", "XMP-tiff:TransferFunction", "XMP-tiff:XResolution", "XMP-tiff:YResolution",
          "XMP-tiff:ResolutionUnit", "XMP-tiff:NativeDigest"}},
        {"http://ns.adobe.com/exif/1.0/",
         "exif",
         {"XMP-exif:ExifImageWidth", "XMP-exif:ExifImageHeight", "XMP-exif:ComponentsConfiguration",
          "XMP-exif:CompressedBitsPerPixel", "XMP-exif:NativeDigest"}},
        {"http://ns.adobe.com/xap/1.0/", "xmp", {"XMP-xmp:Thumbnails", "XMP-xmp:PageInfo"}},
        // The source's development by a raw editor: its settings, and the
        // defaults they were made from. The result's pixels have them
        // already (or were developed otherwise); an editor reading them in
        // the result would apply them a second time.
        {"http://ns.adobe.com/camera-raw-settings/1.0/", "crs", {"XMP-crs:all"}},
        {"http://ns.adobe.com/camera-raw-defaults/1.0/", "crd", {"XMP-crd:all"}},
        // The source's file type.
        {"http://purl.org/dc/elements/1.1/", "dc", {"XMP-dc:Format"}},
        // Which document, version and rendition the source file is, what it
        // was made from and where an asset manager keeps it. The result is a
        // document of its own; the original it descends from
        // (OriginalDocumentID) and the history of that descent stay.
        {"http://ns.adobe.com/xap/1.0/mm/",
         "xmpMM",
         {"XMP-xmpMM:DocumentID", "XMP-xmpMM:InstanceID", "XMP-xmpMM:VersionID", "XMP-xmpMM:DerivedFrom",
          "XMP-xmpMM:RenditionClass", "XMP-xmpMM:RenditionParams", "XMP-xmpMM:RenditionOf", "XMP-xmpMM:ManagedFrom",
          "XMP-xmpMM:Manager", "XMP-xmpMM:ManagerVariant", "XMP-xmpMM:ManageTo", "XMP-xmpMM:ManageUI",
          "XMP-xmpMM:LastURL"}},
        // Sizes in other namespaces: a panorama's and its crop's pixel sizes
        // and offsets, a depth map's image size, a video frame's or a page's
        // size. Each is the source's, not the result's (resized, say).
        {"http://ns.google.com/photos/1.0/panorama/",
         "GPano",
         {"XMP-GPano:FullPanoWidthPixels", "XMP-GPano:FullPanoHeightPixels", "XMP-GPano:CroppedAreaImageWidthPixels",
          "XMP-GPano:CroppedAreaImageHeightPixels", "XMP-GPano:CroppedAreaLeftPixels",
          "XMP-GPano:CroppedAreaTopPixels", "XMP-GPano:LargestValidInteriorRectLeft",
          "XMP-GPano:LargestValidInteriorRectTop", "XMP-GPano:LargestValidInteriorRectWidth",
          "XMP-GPano:LargestValidInteriorRectHeight"}},
        {"http://ns.google.com/videos/1.0/spherical/",
         "GSpherical",
         {"XMP-GSpherical:FullPanoWidthPixels", "XMP-GSpherical:FullPanoHeightPixels",
          "XMP-GSpherical:CroppedAreaImageWidthPixels", "XMP-GSpherical:CroppedAreaImageHeightPixels",
          "XMP-GSpherical:CroppedAreaLeftPixels", "XMP-GSpherical:CroppedAreaTopPixels"}},
        {"http://ns.google.com/photos/1.0/depthmap/", "GDepth", {"XMP-GDepth:ImageWidth", "XMP-GDepth:ImageHeight"}},
        {"http://ns.adobe.com/xmp/1.0/DynamicMedia/", "xmpDM", {"XMP-xmpDM:VideoFrameSize"}},
        {"http://ns.adobe.com/xap/1.0/t/pg/", "xmpTPg", {"XMP-xmpTPg:MaxPageSize"}},
        // Files appended to the source after its picture: a phone's motion
        // video (its offset from the file's end) and the container of depth
        // and camera images (each item's length, each camera image's size).
        // The result has none of them.
        {"http://ns.google.com/photos/1.0/camera/",
         "GCamera",
         {"XMP-GCamera:MicroVideo", "XMP-GCamera:MicroVideoVersion", "XMP-GCamera:MicroVideoOffset",
          "XMP-GCamera:MicroVideoPresentationTimestampUs"}},
        {"http://ns.google.com/photos/dd/1.0/device/", "Device", {"XMP-Device:all"}}};

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void appendUtf8(std::string *out, unsigned long c) {
    if (c < 0x80) {
        *out += static_cast<char>(c);
    } else if (c < 0x800) {
        *out += static_cast<char>(0xC0 | (c >> 6));
        *out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *out += static_cast<char>(0xE0 | (c >> 12));
        *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x110000) {
        *out += static_cast<char>(0xF0 | (c >> 18));
        *out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// XML text with its character and entity references replaced.
std::string xmlText(const std::string &s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        const size_t end = s[i] == '&' ? s.find(';', i) : std::string::npos;
        if (end == std::string::npos) {
            out += s[i];
            continue;
        }
        const std::string ref = s.substr(i + 1, end - i - 1);
        unsigned long c = 0;
        bool known = true;
        if (ref == "amp") {
            c = '&';
        } else if (ref == "lt") {
            c = '<';
        } else if (ref == "gt") {
            c = '>';
        } else if (ref == "quot") {
            c = '"';
        } else if (ref == "apos") {
            c = '\'';
        } else if (ref.size() > 1 && ref[0] == '#') {
            const bool hex = ref[1] == 'x';
            const size_t from = hex ? 2 : 1;
            known = ref.size() > from && ref.size() - from <= 8;
            for (size_t k = from; known && k < ref.size(); ++k) {
                const int d = hex ? hexValue(ref[k]) : (ref[k] >= '0' && ref[k] <= '9' ? ref[k] - '0' : -1);
                if (d < 0) known = false;
                c = c * (hex ? 16 : 10) + static_cast<unsigned long>(d);
            }
        } else {
            known = false;
        }
        if (!known) {
            out += s[i];
            continue;
        }
        appendUtf8(&out, c);
        i = end;
    }
    return out;
}

}  // namespace

std::vector<std::string> sourceXmpLeftOut(const std::string *sourceMetadata) {
    std::vector<std::string> out;
    for (const LeftOutNamespace &ns : kSourceXmp) {
        // Each left-out tag costs the tool a search through the source's
        // properties for every result: a namespace that the source's
        // metadata does not name, by its URI or its prefix, has nothing to
        // leave out.
        // (A URI is read with the quote that ends it, since some are the
        // beginning of others.)
        const std::string uri = ns.uri;
        if (sourceMetadata && sourceMetadata->find(uri + "'") == std::string::npos &&
            sourceMetadata->find(uri + "\"") == std::string::npos &&
            sourceMetadata->find(std::string(ns.prefix) + ":") == std::string::npos)
            continue;
        for (const char *tag : ns.tags) out.push_back(std::string("--") + tag);
    }
    return out;
}

bool xmpProfileName(const std::string &packet, std::string *name) {
    static const char kName[] = "photoshop:ICCProfile";
    const size_t length = sizeof kName - 1;
    auto space = [&](size_t i) {
        return packet[i] == ' ' || packet[i] == '\t' || packet[i] == '\n' || packet[i] == '\r';
    };
    for (size_t at = packet.find(kName); at != std::string::npos; at = packet.find(kName, at + length)) {
        const size_t after = at + length;
        if (at == 0 || after >= packet.size()) continue;
        if (packet[at - 1] == '<' && packet[after] == '>') {
            // <photoshop:ICCProfile>text</photoshop:ICCProfile>
            const size_t end = packet.find('<', after + 1);
            if (end == std::string::npos) return false;
            *name = xmlText(packet.substr(after + 1, end - after - 1));
            return true;
        }
        if (!space(at - 1)) continue;
        // photoshop:ICCProfile='text' (or "text") among the attributes
        // of a description
        size_t q = after;
        while (q < packet.size() && space(q)) ++q;
        if (q >= packet.size() || packet[q] != '=') continue;
        ++q;
        while (q < packet.size() && space(q)) ++q;
        if (q >= packet.size() || (packet[q] != '\'' && packet[q] != '"')) continue;
        const size_t end = packet.find(packet[q], q + 1);
        if (end == std::string::npos) return false;
        *name = xmlText(packet.substr(q + 1, end - q - 1));
        return true;
    }
    return false;
}

std::vector<std::string> iccProfileNames(const std::vector<unsigned char> &icc) {
    std::vector<std::string> names;
    if (icc.size() < 132) return names;
    cmsHPROFILE h = cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
    if (!h) return names;
    const cmsMLU *mlu = static_cast<const cmsMLU *>(cmsReadTag(h, cmsSigProfileDescriptionTag));
    const cmsUInt32Number count = mlu ? cmsMLUtranslationsCount(mlu) : 0;
    // A text description holds a single name; a version-4 one a name for
    // each language it was translated into.
    for (cmsUInt32Number i = 0; i < (count > 0 ? count : (mlu ? 1 : 0)); ++i) {
        char language[3] = "en", country[3] = "US";
        if (count > 0 && !cmsMLUtranslationsCodes(mlu, i, language, country)) continue;
        const cmsUInt32Number bytes = cmsMLUgetWide(mlu, language, country, nullptr, 0);
        if (bytes == 0) continue;
        std::vector<wchar_t> text(bytes / sizeof(wchar_t) + 1, L'\0');
        cmsMLUgetWide(mlu, language, country, text.data(), bytes);
        std::string name;
        for (wchar_t c : text) {
            if (c == L'\0') break;
            appendUtf8(&name, static_cast<unsigned long>(c));
        }
        // Text tags are often filled to their length with spaces.
        while (!name.empty() && name.back() == ' ') name.pop_back();
        if (!name.empty()) names.push_back(name);
    }
    cmsCloseProfile(h);
    return names;
}
