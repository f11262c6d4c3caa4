/*
 * Builds metadata inputs byte by byte and writes real JPEG images through libjpeg. TiffMaker turns
 * values into directory entries in its byte order, and build lays them out as one TIFF structure.
 * The payload functions put an identifier in front of such data, segment adds the marker and
 * length, and jpegStream strings segments into a stream with a dummy scan. For a decodable
 * picture, writeJpegImage takes bare payloads with their marker codes, since libjpeg writes the
 * marker and length itself.
 */
#include "meta_fixture.h"

#include <cstdio>
#include <cstring>

#include <jpeglib.h>

namespace vztest {

void append(Bytes &dst, const Bytes &src) {
    dst.reserve(dst.size() + src.size());
    for (uint8_t b : src) dst.push_back(b);
}

// Keeps the low 16 bits only: 0x1234 becomes 34 12 in little-endian order and 12 34 in big-endian
// order.
Bytes TiffMaker::u16(uint32_t v) const {
    return little_ ? Bytes{uint8_t(v), uint8_t(v >> 8)} : Bytes{uint8_t(v >> 8), uint8_t(v)};
}

Bytes TiffMaker::u32(uint32_t v) const {
    if (little_) return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

// The two bytes are padded on the right by build, which leaves the value left-justified in its
// field in either byte order.
TiffEntry TiffMaker::shortTag(uint16_t tag, uint32_t v) const {
    return {tag, 3, 1, u16(v)};
}

TiffEntry TiffMaker::longTag(uint16_t tag, uint32_t v) const {
    return {tag, 4, 1, u32(v)};
}

// Negative parts keep their two's complement bits through the cast; pass type 10 to have them read
// as signed. The eight bytes exceed the value field, so build moves them to the data area.
TiffEntry TiffMaker::rationalTag(uint16_t tag, int32_t num, int32_t den, uint16_t type) const {
    Bytes d = u32(uint32_t(num));
    const Bytes b = u32(uint32_t(den));
    d.insert(d.end(), b.begin(), b.end());
    return {tag, type, 1, d};
}

TiffEntry TiffMaker::rationalsTag(uint16_t tag, const std::vector<std::pair<int32_t, int32_t>> &values) const {
    TiffEntry e{tag, 5, uint32_t(values.size()), {}};
    for (const auto &v : values) {
        const Bytes a = u32(uint32_t(v.first)), b = u32(uint32_t(v.second));
        e.data.insert(e.data.end(), a.begin(), a.end());
        e.data.insert(e.data.end(), b.begin(), b.end());
    }
    return e;
}

// A given count changes only the number in the entry, not the stored bytes, so the two can be made
// to disagree.
TiffEntry TiffMaker::asciiTag(uint16_t tag, const std::string &text, int count) const {
    Bytes d(text.begin(), text.end());
    d.push_back(0);
    return {tag, 2, count < 0 ? uint32_t(d.size()) : uint32_t(count), d};
}

TiffEntry TiffMaker::rawTag(uint16_t tag, uint16_t type, uint32_t count, uint32_t value) const {
    TiffEntry e{tag, type, count, {}};
    e.rawValue = true;
    e.value = value;
    return e;
}

TiffEntry TiffMaker::bytesTag(uint16_t tag, uint16_t type, uint32_t count, const Bytes &data) const {
    return {tag, type, count, data};
}

// Works in two passes, as offsets must be known before they are written: the first places every
// directory, the second writes entries and collects long data. With one entry in IFD 0 and one in
// EXIF, IFD 0 grows to two entries and takes 2 + 24 + 4 = 30 bytes from offset 8, EXIF starts at
// 38 and the data area at 56. Entries keep the caller's order; nothing sorts them by tag.
Bytes TiffMaker::build(const std::vector<std::vector<TiffEntry>> &chain, const std::vector<TiffEntry> *exif,
                       const std::vector<TiffEntry> *gps) const {
    std::vector<std::vector<TiffEntry>> dirs = chain;
    // An empty chain still gets one empty IFD, because the header points at offset 8 and the
    // sub-directory pointers go into dirs[0].
    if (dirs.empty()) dirs.emplace_back();
    const size_t ifdCount = dirs.size();
    // The pointers are added with value 0 before the layout, since each lengthens IFD 0 by 12
    // bytes and so moves everything after it.
    if (exif) {
        dirs[0].push_back(rawTag(0x8769, 4, 1, 0));
        dirs.push_back(*exif);
    }
    if (gps) {
        dirs[0].push_back(rawTag(0x8825, 4, 1, 0));
        dirs.push_back(*gps);
    }
    std::vector<uint32_t> dirPos(dirs.size());
    uint32_t pos = 8;
    for (size_t i = 0; i < dirs.size(); ++i) {
        dirPos[i] = pos;
        pos += 2 + 12 * uint32_t(dirs[i].size()) + 4;
    }
    // The pointers are the last entries of IFD 0, EXIF before GPS, so EXIF is second to last when
    // both exist. Their directories follow the chain in the same order.
    if (exif) dirs[0][dirs[0].size() - (gps ? 2 : 1)].value = dirPos[ifdCount];
    if (gps) dirs[0].back().value = dirPos[ifdCount + (exif ? 1 : 0)];

    Bytes out = little_ ? Bytes{'I', 'I'} : Bytes{'M', 'M'};
    auto put = [&out](const Bytes &b) { out.insert(out.end(), b.begin(), b.end()); };
    put(u16(42));
    put(u32(8));
    Bytes dataArea;
    for (size_t i = 0; i < dirs.size(); ++i) {
        put(u16(uint32_t(dirs[i].size())));
        for (const auto &e : dirs[i]) {
            put(u16(e.tag));
            put(u16(e.type));
            put(u32(e.count));
            if (e.rawValue) {
                put(u32(e.value));
            } else if (e.data.size() <= 4) {
                Bytes v = e.data;
                v.resize(4, 0);
                put(v);
            } else {
                // After the layout loop pos is the end of the last directory, where the data area
                // begins.
                put(u32(pos + uint32_t(dataArea.size())));
                dataArea.insert(dataArea.end(), e.data.begin(), e.data.end());
                // Keeps the next value on an even offset, as TIFF requires; the entry's count does
                // not include the pad byte.
                if (dataArea.size() % 2) dataArea.push_back(0);
            }
        }
        // Only the chain links its IFDs; sub-directories end the chain.
        const bool linked = i + 1 < ifdCount;
        put(u32(linked ? dirPos[i + 1] : 0));
    }
    put(dataArea);
    return out;
}

// The length counts its own two bytes and has 16 bits, so it is right for payloads of up to 65533
// bytes.
Bytes segment(int code, const Bytes &payload) {
    const size_t len = payload.size() + 2;
    Bytes s{0xFF, uint8_t(code), uint8_t(len >> 8), uint8_t(len)};
    append(s, payload);
    return s;
}

Bytes exifPayload(const Bytes &tiff) {
    Bytes p{'E', 'x', 'i', 'f', 0, 0};
    append(p, tiff);
    return p;
}

Bytes xmpPayload(const std::string &packet) {
    const char id[] = "http://ns.adobe.com/xap/1.0/";
    Bytes p(id, id + sizeof(id));  // with its zero byte
    p.insert(p.end(), packet.begin(), packet.end());
    return p;
}

Bytes photoshopPayload(const Bytes &resources) {
    const char id[] = "Photoshop 3.0";
    Bytes p(id, id + sizeof(id));
    append(p, resources);
    return p;
}

Bytes resource8bim(uint16_t id, const Bytes &data, const std::string &name) {
    Bytes r{'8', 'B', 'I', 'M', uint8_t(id >> 8), uint8_t(id)};
    // Pascal name padded to an even total.
    r.push_back(uint8_t(name.size()));
    r.insert(r.end(), name.begin(), name.end());
    // The length byte counts too: an empty name takes 2 bytes in all, a four-letter name 1 + 4 + 1
    // = 6. The data size below is likewise written without its padding.
    if ((name.size() + 1) % 2) r.push_back(0);
    const uint32_t n = uint32_t(data.size());
    r.insert(r.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
    r.insert(r.end(), data.begin(), data.end());
    if (n % 2) r.push_back(0);
    return r;
}

Bytes jpegStream(const std::vector<Bytes> &segments) {
    Bytes out{0xFF, 0xD8};
    for (const auto &s : segments) out.insert(out.end(), s.begin(), s.end());
    const Bytes sos = segment(0xDA, Bytes(10, 0));
    out.insert(out.end(), sos.begin(), sos.end());
    // Some entropy-coded bytes, as a reader may look a little past the
    // last marker segment.
    for (int i = 0; i < 64; ++i) out.push_back(uint8_t(0x11 + i));
    out.push_back(0xFF);
    out.push_back(0xD9);
    return out;
}

bool writeJpegImage(const std::string &path, int width, int height, int components, const Bytes &pixels, int quality,
                    const std::vector<std::pair<int, Bytes>> &markers, bool fullChroma, bool progressive) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    // The standard handler ends the process on a fatal libjpeg error, so false is returned only
    // when opening or closing the file fails.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = JDIMENSION(width);
    c.image_height = JDIMENSION(height);
    c.input_components = components;
    c.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 4 ? JCS_CMYK : JCS_RGB;
    // The defaults depend on in_color_space and reset the sampling factors, so the colour space is
    // set before this call and the sampling after it.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    if (fullChroma)
        for (int i = 0; i < c.num_components; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
    if (progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    // libjpeg accepts extra markers only between jpeg_start_compress and the first scanline.
    for (const auto &m : markers) jpeg_write_marker(&c, m.first, m.second.data(), unsigned(m.second.size()));
    const size_t row = size_t(width) * size_t(components);
    // jpeg_write_scanlines advances next_scanline, which is what moves the loop on.
    while (c.next_scanline < c.image_height) {
        JSAMPROW r = const_cast<JSAMPLE *>(pixels.data() + row * c.next_scanline);
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    // Closing flushes the buffered output, so a late write error shows up here.
    return std::fclose(f) == 0;
}

Bytes bytesOf(const std::string &text) {
    return Bytes(text.begin(), text.end());
}

}  // namespace vztest
