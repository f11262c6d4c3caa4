// JPEG result writer. Compression is the library's; this file decides which
// markers go into the file, in which order and with which payloads.
#include "imageio/jpeg_write.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include <jpeglib.h>
#include <sys/stat.h>

#include "base/base.h"
#include "imageio/exif_write.h"
#include "imageio/xmp.h"

namespace {

// Most data bytes one marker can carry (its length field counts itself).
constexpr int kMaxMarkerData = 65533;
constexpr int kLensOffset = 176;  // lens name inside metadataBuf

const unsigned char kXmpId[29] = "http://ns.adobe.com/xap/1.0/";  // 28 chars and a zero
const unsigned char kIccId[12] = "ICC_PROFILE";                   // 11 chars and a zero

// The library's fatal errors leave through this hook as the message code, so
// that the writer can clean up instead of the process exiting.
[[noreturn]] void writerError(j_common_ptr cinfo) {
    throw static_cast<int>(cinfo->err->msg_code);
}

void writeExifMarker(j_compress_ptr cinfo, const int *md, const int *gps, int orientation, int &lensLength) {
    int exifCount, exifData, gpsCount, gpsData, modelLen, makeLen, dateLen, gpsDateLen;
    char make[64];
    if (get_exif_count(md, &exifCount, &exifData, gps, &gpsCount, &gpsData, &modelLen, &makeLen, &dateLen, &gpsDateLen,
                       &lensLength, make) < 0) {
        lensLength = 0;
        return;
    }
    if (makeLen == 0 && modelLen == 0 && exifCount == 0 && gpsCount == 0 && !exifOrientationTurns(orientation)) return;

    const int n = 1 + (makeLen > 0) + (modelLen > 0) + (exifCount > 0) + (gpsCount > 0);
    const int length = 14 + 12 * n + makeLen + modelLen + (exifCount > 0 ? 12 * exifCount + 6 + exifData : 0) +
                       (gpsCount > 0 ? 12 * gpsCount + 6 + gpsData : 0);
    if (length + 6 > kMaxMarkerData) return;
    std::vector<unsigned char> block;
    try {
        block.assign(static_cast<size_t>(length) + 6 + 1, 0);
    } catch (const std::bad_alloc &) {
        return;  // no room for the block: the result goes without it
    }
    std::memcpy(block.data(), "Exif\0\0", 6);
    const int written = write_exif_buf(exifCount, exifData, gpsCount, gpsData, modelLen, makeLen, dateLen, gpsDateLen,
                                       orientation, md, gps, make, block.data() + 6);
    if (written != length) return;
    jpeg_write_marker(cinfo, JPEG_APP0 + 1, block.data(), static_cast<unsigned>(length + 6));
}

void writeIptcMarker(j_compress_ptr cinfo, const char *path, int n, const unsigned char *iptc) {
    if (static_cast<int64_t>(n) + n % 2 + 26 > kMaxMarkerData) {
        if (path) std::fprintf(stderr, "IPTC data of %d bytes does not fit one JPEG marker: left out of %s\n", n, path);
        return;
    }
    const int total = n + (n % 2) + 26;
    std::vector<unsigned char> seg(static_cast<size_t>(total), 0);
    unsigned char *p = seg.data();
    std::memcpy(p, "Photoshop 3.0", 14);  // with its zero
    std::memcpy(p + 14, "8BIM", 4);
    p[18] = 0x04;
    p[19] = 0x04;
    // 20, 21: empty resource name, padded to an even size
    p[22] = static_cast<unsigned char>(n >> 24);
    p[23] = static_cast<unsigned char>(n >> 16);
    p[24] = static_cast<unsigned char>(n >> 8);
    p[25] = static_cast<unsigned char>(n);
    std::memcpy(p + 26, iptc, static_cast<size_t>(n));
    jpeg_write_marker(cinfo, JPEG_APP0 + 13, seg.data(), static_cast<unsigned>(total));
}

void writeXmpMarker(j_compress_ptr cinfo, const char *path, int method, const tmParam *settings, const int *md,
                    int lensLength) {
    char lens[64] = {};
    if (lensLength > 0)
        std::memcpy(lens, reinterpret_cast<const unsigned char *>(md) + kLensOffset, static_cast<size_t>(lensLength));
    const int len = embed_xmp(0, method, settings, lensLength, lens, nullptr);
    if (len <= 0) return;
    if (len + 29 > kMaxMarkerData) {
        if (path)
            std::fprintf(stderr, "XMP settings of %d bytes do not fit one JPEG marker: left out of %s\n", len, path);
        return;
    }
    std::vector<unsigned char> seg;
    try {
        seg.assign(static_cast<size_t>(len) + 29 + 1, 0);
    } catch (const std::bad_alloc &) {
        return;
    }
    std::memcpy(seg.data(), kXmpId, 29);
    if (embed_xmp(1, method, settings, lensLength, lens, reinterpret_cast<char *>(seg.data() + 29)) != len) return;
    jpeg_write_marker(cinfo, JPEG_APP0 + 1, seg.data(), static_cast<unsigned>(len + 29));
}

void writeIccMarkers(j_compress_ptr cinfo, const char *path, int m, const unsigned char *icc) {
    const int chunks = (m + JPEG_ICC_CHUNK_BYTES - 1) / JPEG_ICC_CHUNK_BYTES;
    if (chunks > JPEG_ICC_MAX_CHUNKS) {
        // The chunk numbers are single bytes; such a profile cannot be stored.
        if (path)
            std::fprintf(stderr, "ICC profile of %d bytes is too large for JPEG markers: left out of %s\n", m, path);
        return;
    }
    std::vector<unsigned char> seg(static_cast<size_t>(JPEG_ICC_CHUNK_BYTES) + 14);
    std::memcpy(seg.data(), kIccId, 12);
    seg[13] = static_cast<unsigned char>(chunks);
    for (int k = 1; k <= chunks; ++k) {
        const int start = (k - 1) * JPEG_ICC_CHUNK_BYTES;
        const int size = k < chunks ? JPEG_ICC_CHUNK_BYTES : m - start;
        seg[12] = static_cast<unsigned char>(k);
        std::memcpy(seg.data() + 14, icc + start, static_cast<size_t>(size));
        jpeg_write_marker(cinfo, JPEG_APP0 + 2, seg.data(), static_cast<unsigned>(size + 14));
    }
}

// What goes into a result file besides its pixels.
struct ResultMarkers {
    int quality;
    const int *saveInfos;
    const unsigned char *iccProfile;
    const int *metadataBuf, *gpsBuf;
    int iptcLen;
    const unsigned char *iptcData;
    int xmpMethod;
    const tmParam *tmParams;
};

// Sets up the compression of a result and writes its markers, up to the
// first row. path names the file in the messages about markers left out;
// null keeps them quiet.
void startResult(j_compress_ptr cinfo, const ResultMarkers &m, const char *path) {
    const int *si = m.saveInfos;
    cinfo->image_width = static_cast<JDIMENSION>(si[save_info::width]);
    cinfo->image_height = static_cast<JDIMENSION>(si[save_info::height]);
    cinfo->input_components = si[save_info::samples];
    cinfo->in_color_space = si[save_info::samples] == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(cinfo);
    cinfo->density_unit = 1;
    cinfo->X_density = static_cast<UINT16>(si[save_info::xResolution]);
    cinfo->Y_density = static_cast<UINT16>(si[save_info::yResolution]);
    jpeg_set_quality(cinfo, m.quality, TRUE);
    jpeg_start_compress(cinfo, TRUE);

    const bool records = m.metadataBuf && m.gpsBuf;
    int lensLength = 0;
    if (records) writeExifMarker(cinfo, m.metadataBuf, m.gpsBuf, si[save_info::orientation], lensLength);
    if (m.iptcLen > 0 && m.iptcData) writeIptcMarker(cinfo, path, m.iptcLen, m.iptcData);
    const tmParam zeroSettings{};
    const int method = m.tmParams ? m.xmpMethod : 0;  // no settings record, no settings block
    if (method > 0 || lensLength > 0)
        writeXmpMarker(cinfo, path, method, m.tmParams ? m.tmParams : &zeroSettings, m.metadataBuf, lensLength);
    if (si[save_info::profileLength] > 0 && m.iccProfile)
        writeIccMarkers(cinfo, path, si[save_info::profileLength], m.iccProfile);
}

// A destination that keeps the compressed bytes in memory. (The library's
// own frees its buffer when the compression is abandoned after the scan
// header, as the header's is.)
struct MemoryDestination {
    jpeg_destination_mgr pub;
    std::vector<unsigned char> *out;
    unsigned char buffer[4096];

    static void init(j_compress_ptr cinfo) {
        MemoryDestination *d = reinterpret_cast<MemoryDestination *>(cinfo->dest);
        d->pub.next_output_byte = d->buffer;
        d->pub.free_in_buffer = sizeof d->buffer;
    }
    static boolean empty(j_compress_ptr cinfo) {
        MemoryDestination *d = reinterpret_cast<MemoryDestination *>(cinfo->dest);
        d->out->insert(d->out->end(), d->buffer, d->buffer + sizeof d->buffer);
        init(cinfo);
        return TRUE;
    }
    static void term(j_compress_ptr cinfo) {
        MemoryDestination *d = reinterpret_cast<MemoryDestination *>(cinfo->dest);
        d->flush();
    }
    void flush() {
        out->insert(out->end(), buffer, buffer + (sizeof buffer - pub.free_in_buffer));
        pub.next_output_byte = buffer;
        pub.free_in_buffer = sizeof buffer;
    }
};

// Length of the markers at the start of a JPEG stream up to the end of its
// first scan header, or 0 when the bytes do not get that far.
size_t throughScanHeader(const std::vector<unsigned char> &b) {
    if (b.size() < 2 || b[0] != 0xFF || b[1] != 0xD8) return 0;
    size_t pos = 2;
    while (pos + 4 <= b.size() && b[pos] == 0xFF) {
        const unsigned marker = b[pos + 1];
        const size_t end = pos + 2 + (static_cast<size_t>(b[pos + 2]) << 8 | b[pos + 3]);
        if (end > b.size()) return 0;
        if (marker == 0xDA) return end;
        pos = end;
    }
    return 0;
}

}  // namespace

int BMwritejpg(const char *path, int quality, const int *saveInfos, int rowLength, const unsigned char *iccProfile,
               const int *metadataBuf, const int *gpsBuf, int iptcLen, const unsigned char *iptcData, int xmpMethod,
               const tmParam *tmParams, const void *pixels) {
    if (!path) return -1;
    if (!saveInfos || !pixels) return 0;
    const int width = saveInfos[save_info::width], height = saveInfos[save_info::height],
              comps = saveInfos[save_info::samples];
    const bool sixteen = saveInfos[save_info::highBytes] == 1;
    // Rows are read rowLength samples apart; a row shorter than the image's
    // would make the library read past the caller's buffer.
    if (width <= 0 || height <= 0 || comps <= 0 ||
        static_cast<int64_t>(rowLength) < static_cast<int64_t>(width) * comps) {
        std::fprintf(stderr, "can't write %s: bad image description\n", path);
        return 0;
    }

    FILE *f = fopenFromStart(path);
    if (!f) {
        std::fprintf(stderr, "can't open %s\n", path);
        return -1;
    }
    // Only a regular file is ever taken away after a failure (never a
    // device or pipe given as the path).
    struct stat st;
    const bool regular = fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode);

    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jerr.error_exit = writerError;
    bool created = false, failed = false;
    int rows = 0;
    try {
        jpeg_create_compress(&cinfo);
        created = true;
        jpeg_stdio_dest(&cinfo, f);
        startResult(&cinfo,
                    {quality, saveInfos, iccProfile, metadataBuf, gpsBuf, iptcLen, iptcData, xmpMethod, tmParams},
                    path);

        const size_t rowSamples = static_cast<size_t>(width) * static_cast<size_t>(comps);
        if (!sixteen) {
            const unsigned char *base = static_cast<const unsigned char *>(pixels);
            while (cinfo.next_scanline < cinfo.image_height) {
                JSAMPROW row = const_cast<JSAMPROW>(base + static_cast<size_t>(cinfo.next_scanline) *
                                                                   static_cast<size_t>(rowLength));
                jpeg_write_scanlines(&cinfo, &row, 1);
            }
        } else {
            const uint16_t *base = static_cast<const uint16_t *>(pixels);
            std::vector<JSAMPLE> buf(static_cast<size_t>(rowLength));
            while (cinfo.next_scanline < cinfo.image_height) {
                const uint16_t *src = base + static_cast<size_t>(cinfo.next_scanline) * static_cast<size_t>(rowLength);
                for (size_t i = 0; i < rowSamples; ++i) buf[i] = static_cast<JSAMPLE>(src[i] >> 8);
                JSAMPROW row = buf.data();
                jpeg_write_scanlines(&cinfo, &row, 1);
            }
        }
        jpeg_finish_compress(&cinfo);
        rows = static_cast<int>(cinfo.next_scanline);
    } catch (int) {
        failed = true;
    } catch (const std::bad_alloc &) {
        failed = true;
    }
    if (created) jpeg_destroy_compress(&cinfo);
    if (std::fclose(f) != 0) failed = true;
    if (failed) {
        // A half-written JPEG would pass for a result; take it away.
        if (regular) std::remove(path);
        return 0;
    }
    return rows;
}

int BMjpgHeader(int quality, const int *saveInfos, const unsigned char *iccProfile, const int *metadataBuf,
                const int *gpsBuf, int iptcLen, const unsigned char *iptcData, int xmpMethod, const tmParam *tmParams,
                std::vector<unsigned char> *header) {
    if (!saveInfos || !header) return 0;
    header->clear();
    const int width = saveInfos[save_info::width], height = saveInfos[save_info::height],
              comps = saveInfos[save_info::samples];
    if (width <= 0 || height <= 0 || comps <= 0) return 0;

    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jerr.error_exit = writerError;
    MemoryDestination dest;
    dest.out = header;
    dest.pub.init_destination = MemoryDestination::init;
    dest.pub.empty_output_buffer = MemoryDestination::empty;
    dest.pub.term_destination = MemoryDestination::term;
    bool created = false;
    size_t length = 0;
    try {
        jpeg_create_compress(&cinfo);
        created = true;
        cinfo.dest = &dest.pub;
        startResult(&cinfo,
                    {quality, saveInfos, iccProfile, metadataBuf, gpsBuf, iptcLen, iptcData, xmpMethod, tmParams},
                    nullptr);
        // The frame and scan headers go out with the first row.
        std::vector<JSAMPLE> row(static_cast<size_t>(width) * static_cast<size_t>(comps), 0);
        JSAMPROW rows = row.data();
        jpeg_write_scanlines(&cinfo, &rows, 1);
        dest.flush();
        length = throughScanHeader(*header);
    } catch (int) {
        length = 0;
    } catch (const std::bad_alloc &) {
        length = 0;
    }
    if (created) jpeg_destroy_compress(&cinfo);
    header->resize(length);
    return static_cast<int>(length);
}
