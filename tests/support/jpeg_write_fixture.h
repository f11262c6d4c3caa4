// Helpers for the tests of written results: decoding a
// JPEG with libjpeg, walking its markers, and asking exiftool about a file.
#pragma once
#include <string>
#include <vector>

namespace vztest {

bool fileExists(const std::string &path);

struct DecodedJpeg {
    int width = 0, height = 0, components = 0;
    int densityUnit = 0, xDensity = 0, yDensity = 0;
    std::vector<unsigned char> pixels;  // rows packed
};
// Decodes with libjpeg; false on any library error.
bool decodeJpeg(const std::string &path, DecodedJpeg *out);

struct JpegMarker {
    int code;                         // 0xE0 ... 0xEF
    std::vector<unsigned char> data;  // payload without the length field
};
// Marker segments between the start of image and the start of scan, in order.
std::vector<JpegMarker> jpegMarkers(const std::string &path);

// Value of one tag as exiftool prints it with -s -s -s (trailing newline
// removed); extra options such as "-n" go before the tag.
std::string exiftoolTag(const std::string &path, const std::string &tag, const std::string &options = "");
bool haveExiftool();

}  // namespace vztest
