// JPEG files through the libjpeg 6.2 interface of libjpeg-turbo.
//
// The library reports fatal errors through its error manager's exit hook;
// here that hook (bm_error) throws the message code as an int, and the
// function that created the compressor or decompressor catches it around all
// its library calls, cleans up and returns its error result. The in-memory
// thumbnail decoder instead jumps back to its entry, as it keeps its state in
// process-wide statics for the library's source-manager callbacks.
#include "base/record_fields.h"
#include "imageio/imageio.h"
#include "imageio/imageio_library.h"

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

// jpeglib.h first: its configuration decides which messages jerror.h has.
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

namespace {

// ---------------------------------------------------------------------------
// Error handling.

[[noreturn]] void bm_error(j_common_ptr cinfo) {
    throw static_cast<int>(cinfo->err->msg_code);
}

// The library only warns about data that are damaged or missing and goes on,
// filling what it could not decode. A source decoded that way would pass a
// flat grey band or a wrong size into the merge as if it were an exposure, so
// these warnings end the read like a fatal error. Harmless ones (an unknown
// JFIF revision, a broken ICC marker, which the profile reader checks on its
// own) keep the library's handling.
bool damagedData(int code) {
    switch (code) {
        case JWRN_JPEG_EOF:
        case JWRN_HIT_MARKER:
        case JWRN_MUST_RESYNC:
        case JWRN_HUFF_BAD_CODE:
        case JWRN_ARITH_BAD_CODE:
        case JWRN_EXTRANEOUS_DATA:
        case JWRN_BOGUS_PROGRESSION:
        case JWRN_NOT_SEQUENTIAL:
            return true;
        default:
            return false;
    }
}

void bm_message(j_common_ptr cinfo, int level) {
    if (level < 0 && damagedData(cinfo->err->msg_code)) throw static_cast<int>(cinfo->err->msg_code);
}

struct FileCloser {
    void operator()(FILE *f) const {
        if (f) std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// A decompressor with the throwing error exit, destroyed with its owner.
struct Decompressor {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr jerr;
    bool created = false;

    Decompressor() {
        std::memset(&cinfo, 0, sizeof(cinfo));
        cinfo.err = jpeg_std_error(&jerr);
        jerr.error_exit = bm_error;
        jerr.emit_message = bm_message;
    }
    // May throw the library's message code.
    void create() {
        jpeg_create_decompress(&cinfo);
        created = true;
    }
    ~Decompressor() {
        if (created) jpeg_destroy_decompress(&cinfo);
    }
    Decompressor(const Decompressor &) = delete;
    Decompressor &operator=(const Decompressor &) = delete;
};

// ---------------------------------------------------------------------------
// ICC profile chunks in APP2 markers.

constexpr int kIccMarker = JPEG_APP0 + 2;
constexpr unsigned kIccHeaderLength = 14;  // "ICC_PROFILE\0", sequence number, chunk count

bool isIccChunk(const jpeg_saved_marker_ptr m) {
    return m->marker == kIccMarker && m->data_length > 13 && std::memcmp(m->data, "ICC_PROFILE\0", 12) == 0;
}

// Checks the ICC chunks of the saved markers. On a complete, consistent set
// returns true with the chunk count and each chunk's payload length; the
// total is left to the caller.
bool collectIccChunks(j_decompress_ptr cinfo, int &count, unsigned lengths[256]) {
    bool seen[256] = {false};
    for (int i = 0; i < 256; ++i) lengths[i] = 0;
    count = 0;
    for (jpeg_saved_marker_ptr m = cinfo->marker_list; m; m = m->next) {
        if (!isIccChunk(m)) continue;
        const int seq = m->data[12];
        const int n = m->data[13];
        if (count == 0) count = n;
        if (n != count || seq == 0 || seq > count || seen[seq]) {
            count = 0;
            return false;
        }
        seen[seq] = true;
        lengths[seq] = m->data_length - kIccHeaderLength;
    }
    if (count == 0) return false;
    for (int s = 1; s <= count; ++s)
        if (!seen[s]) return false;
    return true;
}

// Opens a decompressor on the file with the APP2 markers kept.
void startHeader(Decompressor &d, FILE *f) {
    d.create();
    jpeg_save_markers(&d.cinfo, kIccMarker, 0xFFFF);
    jpeg_stdio_src(&d.cinfo, f);
    jpeg_read_header(&d.cinfo, TRUE);
}

// Row length of the decoded image in bytes, or 0 when it does not fit.
size_t outputRowBytes(const jpeg_decompress_struct &cinfo) {
    const uint64_t row = uint64_t(cinfo.output_width) * uint64_t(cinfo.output_components);
    return row > SIZE_MAX / 2 ? 0 : static_cast<size_t>(row);
}

// A band of the image to decode instead of the whole (see
// BMreadjpgflatBand), with the size the caller expects.
struct BandRequest {
    int band, bands, width, height, components;
};

// Decodes the file row by row, handing each row to store(rowIndex, row);
// with a band request only that band's rows. Returns the rows decoded, -1
// when the file cannot be opened, -3 when a band request's size is not the
// file's, -4 when the row buffer cannot be allocated, or minus the library's
// message code.
template <typename Store>
int decodeFile(const char *path, Store store, const BandRequest *band = nullptr) {
    FilePtr f(std::fopen(path, "rb"));
    if (!f) {
        if (!band) std::fprintf(stderr, "can't open %s\n", path);
        return -1;
    }
    Decompressor d;
    try {
        d.create();
        jpeg_stdio_src(&d.cinfo, f.get());
        jpeg_read_header(&d.cinfo, TRUE);
        jpeg_start_decompress(&d.cinfo);
        const int height = static_cast<int>(d.cinfo.output_height);
        int first = 0, end = height;
        if (band) {
            if (static_cast<int>(d.cinfo.output_width) != band->width || height != band->height ||
                d.cinfo.output_components != band->components)
                return -3;
            // A progressive file is decoded whole when decoding starts: it
            // is not worth splitting, and its first band takes all of it.
            if (!jpeg_has_multiple_scans(&d.cinfo)) {
                first = jpegBandStart(height, band->band, band->bands);
                end = jpegBandStart(height, band->band + 1, band->bands);
            } else if (band->band > 0) {
                end = 0;
            }
            if (first >= end) return 0;
        }
        const size_t rowBytes = outputRowBytes(d.cinfo);
        std::unique_ptr<JSAMPLE[]> row(rowBytes ? new (std::nothrow) JSAMPLE[rowBytes] : nullptr);
        if (!row) return -4;
        const JDIMENSION skip = static_cast<JDIMENSION>(first);
        if (skip > 0 && jpeg_skip_scanlines(&d.cinfo, skip) != skip) return 0;
        while (static_cast<int>(d.cinfo.output_scanline) < end) {
            JSAMPROW rows[1] = {row.get()};
            const JDIMENSION y = d.cinfo.output_scanline;
            if (jpeg_read_scanlines(&d.cinfo, rows, 1) != 1) break;
            store(static_cast<size_t>(y), row.get(), rowBytes, d.cinfo.output_components);
        }
        row.reset();
        const int rows = static_cast<int>(d.cinfo.output_scanline) - first;
        // A band above the last leaves the rest of the file unread.
        if (end < height)
            jpeg_abort_decompress(&d.cinfo);
        else
            jpeg_finish_decompress(&d.cinfo);
        return rows;
    } catch (int code) {
        return -code;
    }
}

// ---------------------------------------------------------------------------
// Thumbnail decoding from memory.

jpeg_source_mgr thumbnail_mgr;
const unsigned char *thumb_compdata = nullptr;
size_t thumb_datalen = 0;
std::jmp_buf jpeglib_erreur;

void gere_jpeglib_erreur(j_common_ptr cinfo) {
    std::longjmp(jpeglib_erreur, 1);
}

void thumbnail_src_init(j_decompress_ptr cinfo) {
    cinfo->src->next_input_byte = thumb_compdata;
    cinfo->src->bytes_in_buffer = thumb_datalen;
}

// The data are all in memory from the start: asking for more means they end
// early, which is an error of this image rather than of the whole program.
boolean thumbnail_src_fill(j_decompress_ptr cinfo) {
    ERREXIT(cinfo, JERR_INPUT_EOF);
    return FALSE;
}

void thumbnail_src_skip(j_decompress_ptr cinfo, long n) {
    if (n <= 0) return;
    jpeg_source_mgr *src = cinfo->src;
    if (static_cast<size_t>(n) > src->bytes_in_buffer) {
        src->next_input_byte += src->bytes_in_buffer;
        src->bytes_in_buffer = 0;
        src->fill_input_buffer(cinfo);
        return;
    }
    src->next_input_byte += n;
    src->bytes_in_buffer -= static_cast<size_t>(n);
}

void thumbnail_src_term(j_decompress_ptr) {}

bool darkRow(const unsigned char *row, size_t width, int c) {
    for (size_t x = 0; x < width; ++x) {
        const unsigned char *p = row + x * c;
        if (int(p[0]) + p[c / 2] + p[c - 1] > 30) return false;
    }
    return true;
}

// The part of the thumbnail decoder that runs under the jump buffer. Only
// plain data live here, so a long jump out of the library skips no
// destructor; the caller frees the row buffer and the decompressor.
struct ThumbState {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr jerr;
    unsigned char *row;
};

}  // namespace

int jpeg_message_text(int code, char *out, int size) {
    if (!out || size < 1) return 0;
    out[0] = '\0';
    if (code < 0) code = -code;
    // The library's own table of message texts, indexed by message code.
    jpeg_error_mgr err;
    jpeg_std_error(&err);
    if (code < 1 || code > err.last_jpeg_message || !err.jpeg_message_table[code]) return 0;
    // The texts are printf formats whose values are lost once the read has
    // ended: keep the words before the first value.
    const char *text = err.jpeg_message_table[code];
    size_t n = 0;
    while (text[n] != '\0' && text[n] != '%') ++n;
    while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == ':' || text[n - 1] == ',')) --n;
    if (n >= static_cast<size_t>(size)) n = static_cast<size_t>(size) - 1;
    std::memcpy(out, text, n);
    out[n] = '\0';
    return static_cast<int>(n);
}

int infojpg(const char *path, int *imageInfos) {
    FilePtr f(std::fopen(path, "rb"));
    if (!f) return -1;
    Decompressor d;
    try {
        startHeader(d, f.get());
        jpeg_calc_output_dimensions(&d.cinfo);
        imageInfos[image_info::width] = static_cast<int>(d.cinfo.image_width);
        imageInfos[image_info::height] = static_cast<int>(d.cinfo.image_height);
        imageInfos[image_info::samples] = d.cinfo.output_components;
        imageInfos[image_info::bits] = 8;
        imageInfos[image_info::xResolution] = d.cinfo.X_density;
        imageInfos[image_info::yResolution] = d.cinfo.Y_density;
        int count = 0;
        unsigned lengths[256];
        if (collectIccChunks(&d.cinfo, count, lengths)) {
            unsigned total = 0;
            for (int s = 1; s <= count; ++s) total += lengths[s];
            if (total > 0) imageInfos[image_info::profileLength] = static_cast<int>(total);
        }
        return 8;
    } catch (int code) {
        return -code;
    }
}

int jpg_profile(const char *path, unsigned char *profile) {
    FilePtr f(std::fopen(path, "rb"));
    if (!f) return -1;
    Decompressor d;
    try {
        startHeader(d, f.get());
        int count = 0;
        unsigned lengths[256];
        if (!collectIccChunks(&d.cinfo, count, lengths)) return 0;
        // Each chunk lands after all chunks of lower sequence numbers,
        // whatever the order of the markers in the file.
        unsigned offsets[256] = {0};
        unsigned total = 0;
        for (int s = 1; s <= count; ++s) {
            offsets[s] = total;
            total += lengths[s];
        }
        if (total == 0) return 0;
        for (jpeg_saved_marker_ptr m = d.cinfo.marker_list; m; m = m->next) {
            if (!isIccChunk(m)) continue;
            const int seq = m->data[12];
            std::memcpy(profile + offsets[seq], m->data + kIccHeaderLength, lengths[seq]);
        }
        return static_cast<int>(total);
    } catch (int code) {
        return -code;
    }
}

int BMreadjpgflat(const char *path, unsigned char *dest) {
    return decodeFile(path, [dest](size_t y, const unsigned char *row, size_t rowBytes, int) {
        std::memcpy(dest + y * rowBytes, row, rowBytes);
    });
}

int jpegBandStart(int height, int band, int bands) {
    if (band <= 0) return 0;
    if (band >= bands) return height;
    // A band pays for the entropy decoding of every row above it, about
    // three tenths of what decoding a row costs, so the bands grow smaller
    // going down: each start is s(k+1) = c + 0.7 s(k), with c chosen so
    // that the last band ends at the bottom. Starts fall on 16-row steps,
    // the tallest row group a file can have.
    double unit = 0.0, share = 1.0;
    for (int k = 0; k < bands; ++k, share *= 0.7) unit += share;
    double start = 0.0;
    share = 1.0;
    for (int k = 0; k < band; ++k, share *= 0.7) start += share;
    const int row = static_cast<int>(height * (start / unit)) / 16 * 16;
    return row < height ? row : height;
}

int BMreadjpgflatBand(const char *path, unsigned char *dest, int band, int bands, int width, int height,
                      int components) {
    const BandRequest request{band, bands, width, height, components};
    return decodeFile(
            path,
            [dest](size_t y, const unsigned char *row, size_t rowBytes, int) {
                std::memcpy(dest + y * rowBytes, row, rowBytes);
            },
            &request);
}

int BMreadjpg4dib(const char *path, int stride, unsigned char *dest) {
    return decodeFile(path, [dest, stride](size_t y, const unsigned char *row, size_t rowBytes, int c) {
        const size_t pitch =
                stride > 0 && static_cast<size_t>(stride) > rowBytes ? static_cast<size_t>(stride) : rowBytes;
        unsigned char *out = dest + y * pitch;
        if (c == 1) {
            std::memcpy(out, row, rowBytes);
            return;
        }
        for (size_t x = 0; x + c <= rowBytes; x += c) {
            std::memcpy(out + x, row + x, c);
            out[x] = row[x + 2];
            out[x + 2] = row[x];
        }
    });
}

int bmread_jpg_thumbnail(const unsigned char *data, int length, int mode, int *width, int *height, int *components,
                         const int *stride, unsigned char *dest) {
    // Kept in a static so that its value survives the long jump.
    static ThumbState st;
    std::memset(&st, 0, sizeof(st));
    if (setjmp(jpeglib_erreur)) {
        std::fputs("jpeglib call from bmread_jpg_thumbnail returned an error\n", stderr);
        std::free(st.row);
        st.row = nullptr;
        jpeg_destroy_decompress(&st.cinfo);
        return -3;
    }
    st.cinfo.err = jpeg_std_error(&st.jerr);
    st.jerr.error_exit = gere_jpeglib_erreur;
    jpeg_create_decompress(&st.cinfo);
    thumb_compdata = data;
    thumb_datalen = length > 0 ? static_cast<size_t>(length) : 0;
    thumbnail_mgr.init_source = thumbnail_src_init;
    thumbnail_mgr.fill_input_buffer = thumbnail_src_fill;
    thumbnail_mgr.skip_input_data = thumbnail_src_skip;
    thumbnail_mgr.resync_to_restart = jpeg_resync_to_restart;
    thumbnail_mgr.term_source = thumbnail_src_term;
    thumbnail_mgr.next_input_byte = nullptr;
    thumbnail_mgr.bytes_in_buffer = 0;
    st.cinfo.src = &thumbnail_mgr;
    jpeg_read_header(&st.cinfo, TRUE);
    jpeg_calc_output_dimensions(&st.cinfo);
    const int c = st.cinfo.output_components;
    const int h = static_cast<int>(st.cinfo.output_height);
    if (mode == 1) {
        *width = static_cast<int>(st.cinfo.output_width);
        *height = h;
        *components = c;
        jpeg_destroy_decompress(&st.cinfo);
        return h;
    }
    jpeg_start_decompress(&st.cinfo);
    const int64_t rowLength = int64_t(st.cinfo.output_width) * c;
    const bool swapped = stride && *stride > 0;
    const int64_t pitch = swapped && *stride > rowLength ? *stride : rowLength;
    // The result counts the bytes written in an int.
    if (pitch <= 0 || pitch * h > INT32_MAX) {
        jpeg_destroy_decompress(&st.cinfo);
        return -4;
    }
    st.row = static_cast<unsigned char *>(std::calloc(static_cast<size_t>(pitch), 1));
    if (!st.row) {
        jpeg_destroy_decompress(&st.cinfo);
        return -4;
    }
    int leading = 0, trailing = 0;
    bool inLeadingBand = true;
    int rows = 0;
    while (st.cinfo.output_scanline < st.cinfo.output_height) {
        JSAMPROW rp[1] = {st.row};
        if (jpeg_read_scanlines(&st.cinfo, rp, 1) != 1) break;
        unsigned char *out = dest + int64_t(rows) * pitch;
        if (swapped) {
            std::memcpy(out, st.row, static_cast<size_t>(pitch));
            for (int64_t x = 0; x + c <= rowLength; x += c) {
                out[x] = st.row[x + c - 1];
                out[x + c - 1] = st.row[x];
            }
        } else {
            std::memcpy(out, st.row, static_cast<size_t>(pitch));
        }
        if (mode == 2) {
            const bool dark = darkRow(st.row, st.cinfo.output_width, c);
            if (inLeadingBand) {
                if (dark)
                    ++leading;
                else
                    inLeadingBand = false;
            }
            if (leading > 0 && rows >= h - 2 - leading) trailing = dark ? trailing + 1 : 0;
        }
        ++rows;
    }
    std::free(st.row);
    st.row = nullptr;
    jpeg_finish_decompress(&st.cinfo);
    jpeg_destroy_decompress(&st.cinfo);
    if (mode != 2) {
        *height = h;
    } else if (leading + trailing > 0 && leading + trailing < h / 4) {
        std::memmove(dest, dest + int64_t(leading) * pitch,
                     static_cast<size_t>(int64_t(h - leading - trailing) * pitch));
        *height = h - leading - trailing;
    }
    return static_cast<int>(int64_t(rows) * pitch);
}
