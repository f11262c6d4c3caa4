/*
 * Examines written JPEG files in three independent ways: a full decode with libjpeg, a walk over
 * the raw segment headers that stops before the image data, and a shell call to exiftool. Each
 * starts from the path and keeps no state between calls. Failures show as false, as a shorter list
 * or as a text in place of the value.
 */
#include "jpeg_write_fixture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <jpeglib.h>

#include "scratch_dir.h"

namespace vztest {

bool fileExists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

namespace {
// mgr has to stay the first member, because jumpBack casts libjpeg's pointer to it back to the
// whole struct.
struct JumpError {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};
// libjpeg requires that error_exit does not return, and its default handler ends the process; the
// jump hands control back to decodeJpeg.
void jumpBack(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<JumpError *>(cinfo->err)->jump, 1);
}
}  // namespace

bool decodeJpeg(const std::string &path, DecodedJpeg *out) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    jpeg_decompress_struct cinfo;
    JumpError err;
    cinfo.err = jpeg_std_error(&err.mgr);
    // Set after jpeg_std_error, which fills in every handler and would overwrite it.
    err.mgr.error_exit = jumpBack;
    // A library error in the calls below comes back here with 1, and the decoder and the file are
    // released.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        std::fclose(f);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, f);
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    // The output sizes are final only once jpeg_start_decompress has run.
    out->width = static_cast<int>(cinfo.output_width);
    out->height = static_cast<int>(cinfo.output_height);
    out->components = cinfo.output_components;
    out->densityUnit = cinfo.density_unit;
    out->xDensity = cinfo.X_density;
    out->yDensity = cinfo.Y_density;
    const size_t row = static_cast<size_t>(out->width) * static_cast<size_t>(out->components);
    out->pixels.assign(row * static_cast<size_t>(out->height), 0);
    while (cinfo.output_scanline < cinfo.output_height) {
        // The library advances output_scanline as it reads, so the row address is computed anew
        // each time.
        JSAMPROW r = out->pixels.data() + row * cinfo.output_scanline;
        jpeg_read_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::fclose(f);
    return true;
}

std::vector<JpegMarker> jpegMarkers(const std::string &path) {
    std::vector<unsigned char> b = readFileBytes(path);
    std::vector<JpegMarker> out;
    if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8) return out;
    size_t p = 2;
    while (p + 4 <= b.size() && b[p] == 0xFF) {
        const int code = b[p + 1];
        // Start of scan or end of image: entropy-coded data has no length fields to walk by.
        if (code == 0xDA || code == 0xD9) break;
        // Big-endian, and it counts its own two bytes: 00 10 means 16, so 14 payload bytes, with
        // the next marker 18 bytes after this one.
        const size_t len = (static_cast<size_t>(b[p + 2]) << 8) | b[p + 3];
        // A length that runs past the end stops the walk; the markers found before it are still
        // returned.
        if (len < 2 || p + 2 + len > b.size()) break;
        if (code >= 0xE0 && code <= 0xEF)
            out.push_back({code, std::vector<unsigned char>(b.begin() + static_cast<long>(p + 4),
                                                            b.begin() + static_cast<long>(p + 2 + len))});
        p += 2 + len;
    }
    return out;
}

bool haveExiftool() {
    return access("/usr/bin/exiftool", X_OK) == 0;
}

std::string exiftoolTag(const std::string &path, const std::string &tag, const std::string &options) {
    // The path is quoted for the shell, so it may hold spaces but no single quote. The options are
    // not, so they can be several words. Error output is dropped, and a tag the file lacks gives
    // an empty string.
    const std::string cmd = "/usr/bin/exiftool -s -s -s " + options + " -" + tag + " '" + path + "' 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return "<popen failed>";
    std::string out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

}  // namespace vztest
