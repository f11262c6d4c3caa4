// The program's own little-endian TIFF writer for all TIFF results.
#include "imageio/imageio.h"

#include "base/base.h"
#include "imageio/exif_write.h"
#include "imageio/xmp.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <vector>

namespace {

// Field type codes from the TIFF standard. One unit takes 1 byte for kByte, kAscii and kUndefined,
// 2 for kShort, 4 for kLong and 8 for kRational; an entry's count is in these units, not in bytes.
constexpr uint16_t kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kRational = 5, kUndefined = 7;
constexpr char kFloatSoftware[] = "Zudizozide Merge To 32-bit HDR";
constexpr size_t kBlockBytes = 1048576;

// Stores the low byte first on any host, matching the II header. Bits above the 16th are dropped.
void put16(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// One image file directory being assembled: entries in tag order, and the
// data that does not fit in an entry's 4-byte field laid out after the
// directory in the order the items were given (`rank`), offsets counted from
// the start of the file.
class Directory {
public:
    using Fill = std::function<void(uint8_t *dst, uint32_t at)>;

    // Adds an entry whose value sits in the entry itself. Its size of 0 tells write to copy
    // `field` rather than call `fill`. Types other than kShort go through put32, so an ASCII
    // letter such as 'N' (0x4E) becomes 4E 00 00 00, which reads as a one-letter string with its
    // terminator at count 2.
    void value(uint16_t tag, uint16_t type, uint32_t count, uint32_t v) {
        Item it{tag, type, count, {}, 0, Fill()};
        if (type == kShort)
            put16(it.field, v);
        else
            put32(it.field, v);
        items_.push_back(std::move(it));
    }
    // An entry whose value is `size` bytes produced by `fill`; in the entry's
    // field when they fit in 4 bytes, else in the data area.
    void data(uint16_t tag, uint16_t type, uint32_t count, size_t size, Fill fill) {
        // The fill runs only later, inside write, so whatever it refers to must still exist then.
        // It must produce exactly `size` bytes, because the next item's data starts right after
        // them.
        items_.push_back(Item{tag, type, count, {}, size, std::move(fill)});
    }
    void bytes(uint16_t tag, uint16_t type, uint32_t count, std::vector<uint8_t> b) {
        // The length is taken before the vector moves into the lambda, which then owns the bytes
        // until write runs.
        const size_t n = b.size();
        data(tag, type, count, n, [b = std::move(b)](uint8_t *dst, uint32_t) {
            if (!b.empty()) std::memcpy(dst, b.data(), b.size());
        });
    }
    // Takes numerator and denominator alternately, so `v` must have an even length. Six numbers
    // give count 3 and 24 bytes; even a single rational needs 8 bytes and so lands in the data
    // area.
    void rationals(uint16_t tag, const std::vector<uint32_t> &v) {
        std::vector<uint8_t> b(v.size() * 4);
        for (size_t i = 0; i < v.size(); ++i) put32(b.data() + 4 * i, v[i]);
        bytes(tag, kRational, static_cast<uint32_t>(v.size() / 2), std::move(b));
    }

    size_t entryCount() const { return items_.size(); }
    uint64_t size() const {
        // 2 bytes for the entry count, 12 per entry and 4 for the next-directory offset. With one
        // rational and one short value the total is 2 + 24 + 4 + 8 = 38. Callers allocate from
        // this figure, so it must stay in step with how write advances its cursor.
        uint64_t s = 2 + 12 * static_cast<uint64_t>(items_.size()) + 4;
        for (const Item &it : items_)
            if (it.size > 4) s += it.size;
        return s;
    }
    // Writes the directory at out (file offset `at`); `out` is zero-filled.
    void write(uint8_t *out, uint32_t at) const {
        std::vector<size_t> order(items_.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        // Sorts indices rather than items, so the table comes out in ascending tag order, as TIFF
        // requires, while the data area keeps the order of the calls. Entries with equal tags stay
        // in the order given.
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return items_[a].tag < items_[b].tag; });
        put16(out, static_cast<uint32_t>(items_.size()));
        // Data offsets follow the order in which the items were given.
        std::vector<uint32_t> offsets(items_.size(), 0);
        uint64_t cursor = 2 + 12 * static_cast<uint64_t>(items_.size()) + 4;
        for (size_t i = 0; i < items_.size(); ++i) {
            if (items_[i].size <= 4) continue;
            // `cursor` counts from the start of this directory and `at` turns it into a file
            // offset. The fill receives the same offset, so a nested directory can compute its own
            // offsets from the start of the file too.
            offsets[i] = static_cast<uint32_t>(at + cursor);
            items_[i].fill(out + cursor, offsets[i]);
            cursor += items_[i].size;
        }
        for (size_t k = 0; k < order.size(); ++k) {
            const Item &it = items_[order[k]];
            uint8_t *e = out + 2 + 12 * k;
            put16(e, it.tag);
            put16(e + 2, it.type);
            put32(e + 4, it.count);
            // Three cases: larger data is already in place and only its offset is stored; 1 to 4
            // bytes are filled straight into the field, left-justified; size 0 copies the ready
            // field.
            if (it.size > 4)
                put32(e + 8, offsets[order[k]]);
            else if (it.size > 0)
                it.fill(e + 8, 0);
            else
                std::memcpy(e + 8, it.field, 4);
        }
        // The next-directory offset stays 0.
    }

private:
    struct Item {
        uint16_t tag;
        uint16_t type;
        uint32_t count;
        uint8_t field[4];
        size_t size;
        Fill fill;
    };
    std::vector<Item> items_;
};

// A text field of a record as ASCII data of `length` bytes (counting the
// terminator, which is always written as 0).
std::vector<uint8_t> textBytes(const char *src, size_t srcMax, int length) {
    // An empty result for a length of 0 or less. Otherwise at most length - 1 bytes are copied, so
    // length 5 over "ABCDE" gives "ABCD" and a zero. The copy does not stop at a zero in the
    // source, so `src` must be readable for the smaller of length - 1 and srcMax bytes.
    if (length <= 0) return {};
    std::vector<uint8_t> b(static_cast<size_t>(length), 0);
    std::memcpy(b.data(), src, std::min(b.size() - 1, srcMax));
    return b;
}

// Receives the results of get_exif_count. The text lengths decide whether the text entries are
// written and how long they are; the space a directory takes comes from Directory::size instead.
struct ExifSizes {
    int exifCount = 0, exifDataSize = 0, gpsCount = 0, gpsDataSize = 0;
    int modelLength = 0, makeLength = 0, dateLength = 0, gpsDateLength = 0, lensLength = 0;
    char make[64] = {};
};

// Builds the EXIF sub-directory from the metadata record, leaving out each value that is not set.
// With nothing set the directory stays empty, and buf2tif then writes no pointer to it.
Directory exifDirectory(const int *md, const ExifSizes &sz) {
    const char *bytes = reinterpret_cast<const char *>(md);
    Directory d;
    // Both parts must be positive, so a missing value or a zero denominator never reaches the
    // file. 1/250 s is stored as the pair 1, 250.
    if (md[metadata_field::exposureTime] > 0 && md[metadata_field::exposureTimeDen] > 0)
        d.rationals(0x829A, {static_cast<uint32_t>(md[metadata_field::exposureTime]),
                             static_cast<uint32_t>(md[metadata_field::exposureTimeDen])});
    if (md[metadata_field::fNumber] > 0 && md[metadata_field::fNumberDen] > 0)
        d.rationals(0x829D, {static_cast<uint32_t>(md[metadata_field::fNumber]),
                             static_cast<uint32_t>(md[metadata_field::fNumberDen])});
    if (md[metadata_field::iso] > 0)
        d.value(0x8827, kShort, 1, static_cast<uint32_t>(md[metadata_field::iso]) & 0xffffu);
    // A date whose first byte is zero counts as absent even when a length was reported. The 20
    // bytes are the 19 characters of an EXIF date and its terminator.
    if (sz.dateLength > 0 && bytes[METADATA_DATE_OFFSET] != 0)
        d.bytes(0x9003, kAscii, static_cast<uint32_t>(sz.dateLength),
                textBytes(bytes + METADATA_DATE_OFFSET, 20, sz.dateLength));
    if (md[metadata_field::focalLength] > 0 && md[metadata_field::focalLengthDen] > 0)
        d.rationals(0x920A, {static_cast<uint32_t>(md[metadata_field::focalLength]),
                             static_cast<uint32_t>(md[metadata_field::focalLengthDen])});
    return d;
}

// Builds the GPS sub-directory on the same plan as exifDirectory: unset values are skipped, and an
// empty result means no GPS pointer in the file.
Directory gpsDirectory(const int *g, const ExifSizes &sz) {
    const char *bytes = reinterpret_cast<const char *>(g);
    // Gathers three consecutive numerator/denominator pairs, the form in which EXIF holds degrees,
    // minutes and seconds or hours, minutes and seconds.
    auto six = [&](int i) {
        std::vector<uint32_t> v(6);
        for (int k = 0; k < 6; ++k) v[k] = static_cast<uint32_t>(g[i + k]);
        return v;
    };
    // The signed comparison accepts bytes 1 to 127 and treats zero and anything from 0x80 up as
    // not set.
    auto ref = [&](int byte) { return static_cast<signed char>(bytes[byte]) > 0; };
    auto refValue = [&](int byte) { return static_cast<uint32_t>(static_cast<uint8_t>(bytes[byte])); };
    Directory d;
    // Checked before anything is added, because the version entry below is unconditional and would
    // by itself make the directory count as non-empty.
    const bool any =
            ref(gps_field::latitudeRefByte) || (g[gps_field::latitude] > 0 && g[gps_field::latitude + 1] > 0) ||
            ref(gps_field::longitudeRefByte) || (g[gps_field::longitude] > 0 && g[gps_field::longitude + 1] > 0) ||
            ref(gps_field::altitudeRefByte) || (g[gps_field::altitude] > 0 && g[gps_field::altitude + 1] > 0) ||
            (g[gps_field::timeStamp] > 0 && g[gps_field::timeStamp + 1] > 0) || bytes[gps_field::dateByte] != 0;
    if (!any) return d;
    d.bytes(0x0000, kByte, 4, {2, 2, 0, 0});
    if (ref(gps_field::latitudeRefByte)) d.value(0x0001, kAscii, 2, refValue(gps_field::latitudeRefByte));
    if (g[gps_field::latitude] > 0 && g[gps_field::latitude + 1] > 0) d.rationals(0x0002, six(gps_field::latitude));
    if (ref(gps_field::longitudeRefByte)) d.value(0x0003, kAscii, 2, refValue(gps_field::longitudeRefByte));
    if (g[gps_field::longitude] > 0 && g[gps_field::longitude + 1] > 0) d.rationals(0x0004, six(gps_field::longitude));
    if (ref(gps_field::altitudeRefByte)) d.value(0x0005, kAscii, 2, refValue(gps_field::altitudeRefByte));
    if (g[gps_field::altitude] > 0 && g[gps_field::altitude + 1] > 0)
        d.rationals(0x0006,
                    {static_cast<uint32_t>(g[gps_field::altitude]), static_cast<uint32_t>(g[gps_field::altitude + 1])});
    if (g[gps_field::timeStamp] > 0 && g[gps_field::timeStamp + 1] > 0) d.rationals(0x0007, six(gps_field::timeStamp));
    if (bytes[gps_field::dateByte] != 0) {
        // Without a reported length, 11 covers a date of the form YYYY:MM:DD and its terminator.
        const int len = sz.gpsDateLength > 0 ? sz.gpsDateLength : 11;
        d.bytes(0x001D, kAscii, static_cast<uint32_t>(len), textBytes(bytes + gps_field::dateByte, 11, len));
    }
    return d;
}

// Results of get_settings_from_xmp for which chooseXmp keeps the caller's packet although a
// settings method was asked for. Any other result makes it build a new packet.
bool isSettingsMethod(int code) {
    return code == 1 || code == 2 || code == 3 || code == 4 || code == 10 || code == 11 || code == 15;
}

// The XMP bytes stored in the file, or none.
std::vector<uint8_t> chooseXmp(int xmpMethod, const tmParam *tmParams, int xmpLength, const char *xmp, const int *md,
                               int lensLength) {
    // A ready packet comes first. With no settings method it is kept unseen; with one it is kept
    // only if get_settings_from_xmp recognises settings in it. Otherwise control falls through to
    // building a packet.
    if (xmpLength > 0 && xmp) {
        bool keep = xmpMethod <= 0;
        if (!keep) {
            keep = isSettingsMethod(get_settings_from_xmp(-1, xmpLength, xmp, nullptr, nullptr));
        }
        if (keep) {
            // Stored without its terminating zero.
            size_t n = static_cast<size_t>(xmpLength);
            if (xmp[n - 1] == 0) --n;
            return std::vector<uint8_t>(xmp, xmp + n);
        }
    }
    // A lens name alone is enough reason to build a packet, even with no settings method.
    if (xmpMethod <= 0 && lensLength <= 0) return {};
    char lens[64] = {};
    const char *src = reinterpret_cast<const char *>(md) + METADATA_LENS_OFFSET;
    const int lensLen = std::min(lensLength, 64);
    if (lensLen > 0) std::memcpy(lens, src, static_cast<size_t>(lensLen));
    // Zeroed settings stand in for a null tmParams, so embed_xmp gets a valid pointer in both
    // passes.
    tmParam zero{};
    const tmParam *settings = tmParams ? tmParams : &zero;
    // Two passes with the same arguments: the first, without a buffer, yields the length, and the
    // second writes. If the two lengths differ, the packet is dropped and the image is still saved
    // without it.
    const int p = embed_xmp(0, xmpMethod, settings, lensLen, lens, nullptr);
    if (p <= 0) return {};
    std::vector<uint8_t> buf(static_cast<size_t>(p) + 1, 0);
    const int written = embed_xmp(1, xmpMethod, settings, lensLen, lens, reinterpret_cast<char *>(buf.data()));
    if (written != p) return {};
    // The buffer is one byte longer than the packet, and that byte is set to a space whatever the
    // second pass left there. A length of 3000 is therefore stored as 3001 bytes.
    buf[static_cast<size_t>(p)] = ' ';
    return buf;
}

struct FileCloser {
    void operator()(FILE *f) const {
        if (f) std::fclose(f);
    }
};

}  // namespace

int buf2tif(const void *pixels, const int *saveInfos, int rowBytes, const unsigned char *iccProfile,
            const int *metadataBuf, const int *gpsBuf, int iptcLength, const unsigned char *iptcData, int xmpMethod,
            const tmParam *tmParams, int xmpLength, const char *xmp, const char *path) {
    // Arguments are checked and the XMP packet is built before the file is opened, so a failure up
    // to that point leaves an existing file at `path` untouched. After that the order is header,
    // pixels, directory; the header can name the directory's offset in advance because the strip
    // size is already known.
    if (!saveInfos || !path) return -1;
    const int width = saveInfos[save_info::width], height = saveInfos[save_info::height];
    const int sppIn = saveInfos[save_info::samples], code = saveInfos[save_info::bits];
    const bool floatCode = code == 32 || code == 3216;
    const bool from16 = saveInfos[save_info::highBytes] != 0;
    if (width < 0 || height < 0 || sppIn < 1 || sppIn > 4) return -1;
    if (code != 8 && code != 16 && !floatCode) return -1;
    // 16-bit sources are accepted here only for reduction to 8 bits; a 16-bit result uses code 16
    // with this flag clear.
    if (from16 && code != 8) return -1;
    // Bytes per stored sample: 1, 2 or 4 for codes 8, 16 and 32. The half-float code needs its own
    // case, since 3216 / 8 would give 402.
    const size_t b = code == 3216 ? 2 : static_cast<size_t>(code / 8);
    // Samples stored per pixel: 1 or 2 in the source give grey, 3 or 4 give RGB. The second or
    // fourth sample is left out by the copy loops below.
    const size_t S = sppIn <= 2 ? 1 : 3;
    const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
    const size_t R = w * S * b;
    const uint64_t stripBytes = static_cast<uint64_t>(R) * h;

    // Source layout: rows rowBytes apart (in 16-bit samples when the source is
    // 16-bit), each holding at least width pixels of sppIn samples.
    const size_t srcSampleBytes = from16 ? 2 : b;
    // The unit follows rowBytes: a row of 100 RGB pixels needs 300 when a 16-bit source is
    // reduced, but 600 for 16-bit output.
    const uint64_t srcRowNeed = static_cast<uint64_t>(w) * static_cast<size_t>(sppIn) * (from16 ? 1 : b);
    if (w > 0 && h > 0) {
        if (!pixels || rowBytes < 0 || static_cast<uint64_t>(rowBytes) < srcRowNeed) return -1;
    }

    // An all-zero record replaces a missing one, so the tests in exifDirectory and gpsDirectory
    // find nothing set and no null checks are needed there.
    static const int kNoRecord[METADATA_INTS] = {};
    const int *md = metadataBuf ? metadataBuf : kNoRecord;
    const int *gps = gpsBuf ? gpsBuf : kNoRecord;

    ExifSizes sz;
    get_exif_count(md, &sz.exifCount, &sz.exifDataSize, gps, &sz.gpsCount, &sz.gpsDataSize, &sz.modelLength,
                   &sz.makeLength, &sz.dateLength, &sz.gpsDateLength, &sz.lensLength, sz.make);

    // Only an RGB profile describes the samples written.
    int iccLength = saveInfos[save_info::profileLength];
    // Bytes 16 to 19 of an ICC header name the profile's colour space. A grey or CMYK profile gets
    // length 0 here, which leaves out tag 34675.
    if (iccLength <= 0 || !iccProfile || (iccLength > 20 && std::memcmp(iccProfile + 16, "RGB", 3) != 0)) iccLength = 0;

    std::vector<uint8_t> xmpBytes;
    try {
        xmpBytes = chooseXmp(xmpMethod, tmParams, xmpLength, xmp, md, sz.lensLength);
    } catch (const std::bad_alloc &) {
        return -1;
    }

    FILE *raw = fopenFromStart(path);
    if (!raw) {
        std::fprintf(stderr, "Could not open for writing file:  %s\n", path);
        return -1;
    }
    // Closes the stream on every early return. The success path releases it and calls fclose
    // itself, to see the result.
    std::unique_ptr<FILE, FileCloser> file(raw);
    // Every failure from here on leaves a file that is no image: remove it
    // (a regular file only, never a device the path may name).
    struct PartialFile {
        const char *path;
        // Set only after fclose has succeeded. As `partial` is declared after `file`, it is
        // destroyed first: on an early return the name is removed while the stream is still open,
        // then the stream is closed.
        bool keep = false;
        ~PartialFile() {
            struct stat sb;
            if (!keep && stat(path, &sb) == 0 && S_ISREG(sb.st_mode)) std::remove(path);
        }
    } partial{path};

    // The directory, in ascending tag order, then its data, in the order the
    // readers of our own files expect.
    const uint16_t bpsValue = code == 3216 ? 16 : static_cast<uint16_t>(code);
    const uint16_t wType = width > 65535 ? kLong : kShort;
    const uint16_t hType = height > 65535 ? kLong : kShort;
    // Resolution as thousandths: 300 dpi becomes 300000/1000. The product is formed in 64 bits and
    // capped to what a rational's 32-bit numerator can hold; a resolution of 0 or less gives
    // 0/1000.
    const uint32_t dpi1000 =
            saveInfos[save_info::xResolution] > 0
                    ? static_cast<uint32_t>(std::min<int64_t>(
                              static_cast<int64_t>(saveInfos[save_info::xResolution]) * 1000, 0xffffffffLL))
                    : 0;
    const char *mdBytes = reinterpret_cast<const char *>(md);

    Directory ifd;
    try {
        ifd.value(256, wType, 1, static_cast<uint32_t>(width));
        ifd.value(257, hType, 1, static_cast<uint32_t>(height));
        if (S == 1) {
            ifd.value(258, kShort, 1, bpsValue);
        } else {
            // Three shorts take 6 bytes and go to the data area, whereas the single grey value
            // fits in the entry.
            std::vector<uint8_t> v(6);
            for (int i = 0; i < 3; ++i) put16(v.data() + 2 * i, bpsValue);
            ifd.bytes(258, kShort, 3, std::move(v));
        }
        ifd.value(259, kShort, 1, 1);
        // Photometric interpretation: 2 is RGB, 1 is grey with zero as black.
        ifd.value(262, kShort, 1, S == 3 ? 2 : 1);
        if (sz.makeLength > 0)
            ifd.bytes(271, kAscii, static_cast<uint32_t>(sz.makeLength),
                      textBytes(sz.make, sizeof sz.make, std::min(sz.makeLength, 64)));
        if (sz.modelLength > 0)
            ifd.bytes(272, kAscii, static_cast<uint32_t>(std::min(sz.modelLength, 64)),
                      textBytes(mdBytes + METADATA_CAMERA_OFFSET, 64, std::min(sz.modelLength, 64)));
        // The strip starts right after the 8-byte header. This value, the header size and
        // ifdOffset must change together.
        ifd.value(273, kLong, 1, 8);
        const int orientation = saveInfos[save_info::orientation] >= 1 && saveInfos[save_info::orientation] <= 8
                                        ? saveInfos[save_info::orientation]
                                        : 1;
        ifd.value(274, kShort, 1, static_cast<uint32_t>(orientation));
        ifd.value(277, kShort, 1, static_cast<uint32_t>(S));
        ifd.value(278, hType, 1, static_cast<uint32_t>(height));
        // The narrowing is harmless for files that get written: a strip too large for 32 bits is
        // rejected by the size check below, before the first write.
        ifd.value(279, kLong, 1, static_cast<uint32_t>(stripBytes));
        ifd.rationals(282, {dpi1000, 1000});
        ifd.rationals(283, {dpi1000, 1000});
        ifd.value(284, kShort, 1, 1);
        ifd.value(296, kShort, 1, 2);
        if (floatCode) {
            ifd.bytes(305, kAscii, sizeof kFloatSoftware,
                      std::vector<uint8_t>(kFloatSoftware, kFloatSoftware + sizeof kFloatSoftware));
            // Sample format 3 marks IEEE floating point, once per sample. Without it readers would
            // take the samples as unsigned integers, the TIFF default.
            std::vector<uint8_t> v(2 * S);
            for (size_t i = 0; i < S; ++i) put16(v.data() + 2 * i, 3);
            ifd.bytes(339, kShort, static_cast<uint32_t>(S), std::move(v));
        }
        if (iccLength > 0)
            ifd.bytes(34675, kUndefined, static_cast<uint32_t>(iccLength),
                      std::vector<uint8_t>(iccProfile, iccProfile + iccLength));
        if (!xmpBytes.empty()) {
            // Read before the move: inside one call the vector could already be emptied when its
            // size is evaluated.
            const uint32_t xmpCount = static_cast<uint32_t>(xmpBytes.size());
            ifd.bytes(700, kByte, xmpCount, std::move(xmpBytes));
        }
        if (iptcLength > 0 && iptcData) {
            // IPTC data is declared as 4-byte units, so it is padded with zeros: 10 bytes become
            // 12, with count 3.
            const size_t padded = (static_cast<size_t>(iptcLength) + 3) / 4 * 4;
            std::vector<uint8_t> v(padded, 0);
            std::memcpy(v.data(), iptcData, static_cast<size_t>(iptcLength));
            ifd.bytes(33723, kLong, static_cast<uint32_t>(padded / 4), std::move(v));
        }
        // The lambdas hold copies of the sub-directories because these locals are gone by the time
        // ifd.write runs. A directory with an entry takes at least 18 bytes, so it goes to the
        // data area and the entry holds its offset, just what an EXIF or GPS pointer needs.
        const Directory exif = exifDirectory(md, sz);
        if (exif.entryCount() > 0)
            ifd.data(34665, kLong, 1, exif.size(), [exif](uint8_t *dst, uint32_t at) { exif.write(dst, at); });
        const Directory gpsDir = gpsDirectory(gps, sz);
        if (gpsDir.entryCount() > 0)
            ifd.data(34853, kLong, 1, gpsDir.size(), [gpsDir](uint8_t *dst, uint32_t at) { gpsDir.write(dst, at); });
    } catch (const std::bad_alloc &) {
        return -1;
    }

    // Classic TIFF offsets are 32-bit.
    const uint64_t ifdOffset = 8 + stripBytes;
    // The sum is in 64 bits and so cannot wrap. For example, 50000 x 30000 RGB pixels at 8 bits
    // need 4.5 billion bytes and are refused; `partial` then removes the file just opened.
    if (ifdOffset + ifd.size() > 0xffffffffull) return -1;

    uint8_t header[8] = {'I', 'I', 0, 0, 0, 0, 0, 0};
    put16(header + 2, 42);
    put32(header + 4, static_cast<uint32_t>(ifdOffset));
    if (std::fwrite(header, 1, 8, file.get()) != 8) return -2;

    // Pixels in blocks of about 1 MiB, at least one row each.
    int lastRows = 0;
    if (h > 0 && R > 0) {
        // For 4000 RGB pixels at 8 bits R is 12000, giving 87 rows per block. A height of 3000
        // makes 34 full blocks and a last one of 42 rows, and 42 is then the return value. A row
        // longer than a block still gives 1.
        const size_t rowsPerBlock = std::max<size_t>(1, kBlockBytes / R);
        std::vector<uint8_t> block;
        try {
            block.assign(std::min(rowsPerBlock, h) * R, 0);
        } catch (const std::bad_alloc &) {
            return -4;
        }
        const uint8_t *src = static_cast<const uint8_t *>(pixels);
        const size_t srcPixel = static_cast<size_t>(sppIn) * srcSampleBytes;
        for (size_t y0 = 0; y0 < h; y0 += rowsPerBlock) {
            const size_t rows = std::min(rowsPerBlock, h - y0);
            for (size_t r = 0; r < rows; ++r) {
                uint8_t *out = block.data() + r * R;
                if (from16) {
                    // The pointer arithmetic is in 16-bit samples, the unit of rowBytes for this
                    // kind of source.
                    const uint16_t *in =
                            reinterpret_cast<const uint16_t *>(src) + (y0 + r) * static_cast<size_t>(rowBytes);
                    // Keeps the high byte without rounding, so 0xABCD becomes 0xAB and 65535
                    // becomes 255.
                    for (size_t x = 0; x < w; ++x)
                        for (size_t c = 0; c < S; ++c) out[x * S + c] = static_cast<uint8_t>(in[x * sppIn + c] >> 8);
                } else {
                    const uint8_t *in = src + (y0 + r) * static_cast<size_t>(rowBytes);
                    if (S == static_cast<size_t>(sppIn)) {
                        // Copies only the pixels, so padding at the end of a source row is
                        // skipped. Samples keep their byte order in memory, so multi-byte samples
                        // must already be little-endian to match the header.
                        std::memcpy(out, in, R);
                    } else {
                        // Copies the first S samples of each pixel and steps over the extra one.
                        for (size_t x = 0; x < w; ++x) std::memcpy(out + x * S * b, in + x * srcPixel, S * b);
                    }
                }
            }
            if (std::fwrite(block.data(), 1, rows * R, file.get()) != rows * R) return -3;
            lastRows = static_cast<int>(rows);
        }
    } else if (h > 0) {
        // A width of 0 has no pixel data to write but still reports the full height.
        lastRows = height;
    }

    std::vector<uint8_t> dir;
    try {
        // Directory::write relies on the zero fill for the next-directory offset, which it never
        // sets.
        dir.assign(static_cast<size_t>(ifd.size()), 0);
    } catch (const std::bad_alloc &) {
        return -1;
    }
    // The offset must be the one stored in the header, since every data offset in the directory is
    // derived from it.
    ifd.write(dir.data(), static_cast<uint32_t>(ifdOffset));
    if (std::fwrite(dir.data(), 1, dir.size(), file.get()) != dir.size()) return -12;
    // release keeps the deleter from closing the stream a second time. fclose flushes buffered
    // bytes, so a full disk may show up only here.
    if (std::fclose(file.release()) != 0) return -12;
    partial.keep = true;
    return lastRows;
}
