// Fixture makers for the metadata and JPEG reader tests: TIFF structures with
// EXIF/GPS sub-directories in either byte order, JPEG marker streams around
// them, and real JPEG images with chosen markers.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vztest {

using Bytes = std::vector<uint8_t>;

// Appends src to dst.
void append(Bytes &dst, const Bytes &src);

// One directory entry. Data of at most 4 bytes sit in the value field;
// longer data go to a data area and the field holds their offset. With
// rawValue the field holds `value` verbatim (for offsets that point anywhere).
struct TiffEntry {
    uint16_t tag = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    Bytes data;
    bool rawValue = false;
    uint32_t value = 0;
};

class TiffMaker {
public:
    explicit TiffMaker(bool little) : little_(little) {}
    bool little() const { return little_; }
    Bytes u16(uint32_t v) const;
    Bytes u32(uint32_t v) const;

    TiffEntry shortTag(uint16_t tag, uint32_t v) const;
    TiffEntry longTag(uint16_t tag, uint32_t v) const;
    TiffEntry rationalTag(uint16_t tag, int32_t num, int32_t den, uint16_t type = 5) const;
    TiffEntry rationalsTag(uint16_t tag, const std::vector<std::pair<int32_t, int32_t>> &values) const;
    // ASCII entry; the count is the text length plus its NUL unless given.
    TiffEntry asciiTag(uint16_t tag, const std::string &text, int count = -1) const;
    TiffEntry rawTag(uint16_t tag, uint16_t type, uint32_t count, uint32_t value) const;
    TiffEntry bytesTag(uint16_t tag, uint16_t type, uint32_t count, const Bytes &data) const;

    // Header, the chain of IFDs (IFD 0 first), then the EXIF and GPS
    // sub-directories (pointed to from IFD 0 when given), then the data.
    Bytes build(const std::vector<std::vector<TiffEntry>> &chain, const std::vector<TiffEntry> *exif = nullptr,
                const std::vector<TiffEntry> *gps = nullptr) const;

private:
    bool little_;
};

// A marker segment: 0xFF, code, big-endian length (payload + 2), payload.
Bytes segment(int code, const Bytes &payload);
// "Exif\0\0" followed by the TIFF structure.
Bytes exifPayload(const Bytes &tiff);
// The 29-byte XMP identifier followed by the packet text.
Bytes xmpPayload(const std::string &packet);
// "Photoshop 3.0\0" followed by the resources.
Bytes photoshopPayload(const Bytes &resources);
// One "8BIM" resource with an empty (padded) name, its data padded to even.
Bytes resource8bim(uint16_t id, const Bytes &data, const std::string &name = "");
// SOI, the segments, then a start-of-scan segment and end of image.
Bytes jpegStream(const std::vector<Bytes> &segments);

// A real JPEG image (8-bit samples, rows packed) with extra markers written
// right after the JFIF marker. components: 1 grey, 3 RGB, 4 CMYK. With
// fullChroma the colour is not subsampled, which keeps colours exact enough
// for pixel checks; otherwise libjpeg's default 2x2 subsampling. With
// progressive the scans are the library's simple progression.
bool writeJpegImage(const std::string &path, int width, int height, int components, const Bytes &pixels, int quality,
                    const std::vector<std::pair<int, Bytes>> &markers = {}, bool fullChroma = true,
                    bool progressive = false);

Bytes bytesOf(const std::string &text);

}  // namespace vztest
