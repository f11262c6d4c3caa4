/*
 * Makes raw test files in three ways: DNG files through libtiff, camera containers assembled with
 * the Bytes builder, and headerless noise. A DNG starts from a layout whose samples come from the
 * caller, a gradient or a synthetic scene; writeRawBracket then has exiftool add the exposure
 * data. Bytes appends values in its chosen byte order and can patch earlier positions, which
 * appendIfd and the containers build on. OpenBytes and identifyBytes feed bytes from memory to the
 * raw module through its global state, so one such input can be open at a time.
 */
#include "raw_fixture.h"

#include <tiffio.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "raw/raw_parsers.h"
#include "raw/raw_state.h"
#include "raw/raw_stream.h"
#include "run_program.h"

namespace rawfix {

namespace {

// A diagonal ramp over black. The factor x + y + c * 7 stays below width + height + 14, so the
// ramp itself stays below half of white, and c * 7 sets the three channels of a non-CFA image
// apart.
std::vector<uint16_t> gradient(const DngLayout &s) {
    const int spp = s.cfa ? 1 : 3;
    std::vector<uint16_t> v(size_t(s.width) * s.height * spp);
    for (int y = 0; y < s.height; y++)
        for (int x = 0; x < s.width; x++)
            for (int c = 0; c < spp; c++)
                v[(size_t(y) * s.width + x) * spp + c] =
                    static_cast<uint16_t>((s.white / 2) * (x + y + c * 7) / (s.width + s.height + 14) + s.black);
    return v;
}

// Sets the tags and writes the scanlines of the raw image, but leaves the directory open: the
// caller has to finish it with TIFFWriteDirectory.
bool writeRawDirectory(TIFF *tif, const DngLayout &s, const std::vector<uint16_t> &px, bool subfile_main) {
    const int spp = s.cfa ? 1 : 3;
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, subfile_main ? 0 : 0);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(s.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(s.height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    // 32803 is the photometric code for a colour filter array, with one sample per pixel; 34892 is
    // the one for linear raw, with three.
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, s.cfa ? 32803 : 34892);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(s.height));
    if (s.cfa) {
        const uint16_t dim[2] = {2, 2};
        TIFFSetField(tif, TIFFTAG_CFAREPEATPATTERNDIM, dim);
        // Row by row this is red, green, green, blue, the arrangement mosaicScene uses to choose
        // its channel.
        const uint8_t pattern[4] = {0, 1, 1, 2};
        TIFFSetField(tif, TIFFTAG_CFAPATTERN, 4, pattern);
    }
    const uint32_t white = s.white;
    TIFFSetField(tif, TIFFTAG_WHITELEVEL, 1, &white);
    // Without the tag a DNG reader assumes a black level of 0, so leaving it out says the same.
    if (s.black > 0) {
        const float black = s.black;
        TIFFSetField(tif, TIFFTAG_BLACKLEVEL, 1, &black);
    }
    // libtiff reads four values from this pointer, so a non-empty activeArea must hold four.
    if (!s.activeArea.empty()) TIFFSetField(tif, TIFFTAG_ACTIVEAREA, s.activeArea.data());
    if (s.defaultScale.size() == 2) TIFFSetField(tif, TIFFTAG_DEFAULTSCALE, s.defaultScale.data());
    const size_t row = size_t(s.width) * spp;
    for (int y = 0; y < s.height; y++) {
        // libtiff may swap the bytes of the buffer it is given, in place, when the file's byte
        // order is not the machine's. The copy keeps px intact.
        std::vector<uint16_t> line(px.begin() + y * row, px.begin() + (y + 1) * row);
        if (TIFFWriteScanline(tif, line.data(), uint32_t(y), 0) < 0) return false;
    }
    return true;
}

// Applies to the directory being built. writeDng calls it for the first one in both layouts, since
// readers look for the camera's identity there.
void writeIdentity(TIFF *tif, const DngLayout &s) {
    TIFFSetField(tif, TIFFTAG_MAKE, s.make.c_str());
    TIFFSetField(tif, TIFFTAG_MODEL, s.model.c_str());
    TIFFSetField(tif, TIFFTAG_UNIQUECAMERAMODEL, s.model.c_str());
    const uint8_t version[4] = {1, 4, 0, 0};
    TIFFSetField(tif, TIFFTAG_DNGVERSION, version);
    TIFFSetField(tif, TIFFTAG_DNGBACKWARDVERSION, version);
    if (s.orientation) TIFFSetField(tif, TIFFTAG_ORIENTATION, uint16_t(s.orientation));
    if (!s.dateTime.empty()) TIFFSetField(tif, TIFFTAG_DATETIME, s.dateTime.c_str());
    if (s.colorMatrix) {
        static const float cm[9] = {0.6347f, -0.0479f, -0.0972f, -0.8297f, 1.5954f, 0.2480f, -0.1968f, 0.2131f, 0.7649f};
        TIFFSetField(tif, TIFFTAG_COLORMATRIX1, 9, cm);
        TIFFSetField(tif, TIFFTAG_CALIBRATIONILLUMINANT1, uint16_t(21));
    }
    if (s.neutral) {
        // The neutral is what the camera records for grey, so white balance multipliers are its
        // inverse: 2, 1 and 1.25.
        static const float asn[3] = {0.5f, 1.0f, 0.8f};
        TIFFSetField(tif, TIFFTAG_ASSHOTNEUTRAL, 3, asn);
    }
}

}  // namespace

// Writes the layout as a DNG, either with the raw image in the first directory or with a small
// preview there and the raw image in a sub-directory. The size check precedes TIFFOpen, so a wrong
// sample count creates no file; a later write error can leave a partial one.
bool writeDng(const std::string &path, const DngLayout &layout) {
    const std::vector<uint16_t> px = layout.pixels.empty() ? gradient(layout) : layout.pixels;
    const size_t want = size_t(layout.width) * layout.height * (layout.cfa ? 1 : 3);
    if (px.size() != want) return false;
    // The letter after w fixes the byte order of the file, big or little endian, independent of
    // the machine.
    TIFF *tif = TIFFOpen(path.c_str(), layout.bigEndian ? "wb" : "wl");
    if (!tif) return false;
    bool ok = true;
    if (layout.previewFirst) {
        // A quarter of each side, but at least 1, so that tiny layouts still get a valid preview.
        const int pw = layout.width / 4 > 0 ? layout.width / 4 : 1, ph = layout.height / 4 > 0 ? layout.height / 4 : 1;
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(pw));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(ph));
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(ph));
        writeIdentity(tif, layout);
        // Announcing one SUBIFD makes libtiff treat the next directory written as a child of this
        // one and fill in its offset, replacing the 0. The raw directory must therefore follow the
        // preview directly.
        toff_t sub = 0;
        TIFFSetField(tif, TIFFTAG_SUBIFD, 1, &sub);
        std::vector<uint8_t> line(size_t(pw) * 3, 128);
        for (int y = 0; y < ph && ok; y++) ok = TIFFWriteScanline(tif, line.data(), uint32_t(y), 0) >= 0;
        ok = ok && TIFFWriteDirectory(tif);
        ok = ok && writeRawDirectory(tif, layout, px, true);
        ok = ok && TIFFWriteDirectory(tif);
    } else {
        writeIdentity(tif, layout);
        ok = writeRawDirectory(tif, layout, px, true);
        ok = ok && TIFFWriteDirectory(tif);
    }
    // Reached after failures as well, so the handle is released in either case.
    TIFFClose(tif);
    return ok;
}

bool exiftoolAvailable() { return access("/usr/bin/exiftool", X_OK) == 0; }

// Adds tags for the fields that are set; a number of zero or an empty date is skipped. False when
// exiftool is absent from its fixed path or exits with an error.
bool addExif(const std::string &path, const ExifFields &f) {
    if (!exiftoolAvailable()) return false;
    // Without -overwrite_original exiftool would leave a backup copy next to the file.
    std::vector<std::string> args = {"-q", "-overwrite_original"};
    char buf[64];
    if (f.exposure > 0) {
        // Ten significant digits keep short times exact enough: 1/400 is passed as 0.0025.
        std::snprintf(buf, sizeof buf, "-ExposureTime=%.10g", f.exposure);
        args.push_back(buf);
    }
    if (f.fnumber > 0) {
        std::snprintf(buf, sizeof buf, "-FNumber=%.10g", f.fnumber);
        args.push_back(buf);
    }
    if (f.iso > 0) args.push_back("-ISO=" + std::to_string(f.iso));
    if (f.focal > 0) {
        std::snprintf(buf, sizeof buf, "-FocalLength=%.10g", f.focal);
        args.push_back(buf);
    }
    if (!f.dateOriginal.empty()) args.push_back("-DateTimeOriginal=" + f.dateOriginal);
    args.push_back(path);
    const vztest::ProgramResult r = vztest::runProgram("/usr/bin/exiftool", args);
    return r.exitStatus == 0;
}

// Renders a scene as linear light, picks one channel per pixel by the filter pattern and scales it
// between black and white. Later shapes override earlier ones, so the lamp goes last.
std::vector<uint16_t> mosaicScene(int width, int height, double exposure, uint32_t white, uint16_t black) {
    std::vector<uint16_t> v(size_t(width) * height);
    // Camera-space multipliers of a warm light, so that the channels differ.
    const double gain[3] = {0.55, 1.0, 0.75};
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            const double fx = double(x) / width, fy = double(y) / height;
            double rgb[3] = {0.05 + 0.20 * fx, 0.04 + 0.18 * fy, 0.06 + 0.12 * (1 - fx)};
            if (x > width / 8 && x < width / 3 && y > height / 4 && y < height * 3 / 4) {
                rgb[0] = 0.30, rgb[1] = 0.12, rgb[2] = 0.05; // a red patch
            }
            if (x > width / 2 && x < width * 2 / 3 && y > height / 6 && y < height / 2) {
                rgb[0] = 0.05, rgb[1] = 0.10, rgb[2] = 0.32; // a blue patch
            }
            const double dx = x - width * 0.8, dy = y - height * 0.75;
            if (dx * dx + dy * dy < (height / 8.0) * (height / 8.0)) rgb[0] = rgb[1] = rgb[2] = 0.95; // a lamp
            // Even rows alternate red and green, odd rows green and blue.
            const int c = (y & 1) ? ((x & 1) ? 2 : 1) : ((x & 1) ? 1 : 0);
            // Light scales with exposure while black stays fixed. With white 4095 and black 64, a
            // green lamp sample is 64 + 0.95 * 4031, cut to 3893, at exposure 1. At exposure 2 it
            // would pass 4095 and is clipped, like a real highlight.
            double val = black + rgb[c] * gain[c] * exposure * (white - black);
            if (val > white) val = white;
            v[size_t(y) * width + x] = static_cast<uint16_t>(val);
        }
    return v;
}

DngLayout sceneLayout(int width, int height, double exposure) {
    DngLayout s;
    s.width = width;
    s.height = height;
    s.white = 4095;
    s.black = 64;
    // The levels must equal the white and black set above, or the tags would not describe the
    // samples.
    s.pixels = mosaicScene(width, height, exposure, 4095, 64);
    return s;
}

// Three shots of one scene, one stop apart. Returns an empty list if a file cannot be written or
// tagged, which includes a machine without exiftool; files already made stay in the directory.
std::vector<std::string> writeRawBracket(const std::string &dir, int width, int height) {
    std::vector<std::string> paths;
    const char *names[3] = {"a.dng", "b.dng", "c.dng"};
    const double times[3] = {1.0 / 400, 1.0 / 200, 1.0 / 100};
    for (int i = 0; i < 3; i++) {
        // The exposure factors 1, 2 and 4 follow the times 1/400, 1/200 and 1/100. Aperture and
        // ISO are the same for the three files, so the time alone accounts for the change in
        // brightness.
        DngLayout s = sceneLayout(width, height, 1 << i);
        s.dateTime = "2021:03:05 10:20:30";
        // A maker both identifiers know, with a model neither has rules for.
        s.make = "Ricoh";
        s.model = "Zudi R1";
        const std::string p = dir + "/" + names[i];
        if (!writeDng(p, s)) return {};
        ExifFields f;
        f.exposure = times[i];
        f.fnumber = 8;
        f.iso = 100;
        f.focal = 35;
        f.dateOriginal = "2021:03:05 10:20:30";
        if (!addExif(p, f)) return {};
        paths.push_back(p);
    }
    return paths;
}

// Returns the file names without the directory. Offsets and sizes in the headers have to agree
// with the padTo calls that place the blocks and set the file length, so change them together.
std::vector<std::string> writeCraftedContainers(const std::string &dir) {
    std::vector<std::string> names;
    auto keep = [&](Bytes &b, const char *name) {
        // A file that cannot be saved is left out of the list, and the others are still made.
        if (b.save(dir + "/" + name)) names.push_back(name);
    };
    {
        Bytes b;
        // The directory starts at 16 with two entries of 16 bytes: offset, size and an
        // eight-character name. They point to 64 and 1024, where the blocks below begin.
        b.text("PWAD").u32(2).u32(16).zeros(4);
        b.u32(64).u32(0).text("META", 8);
        b.u32(1024).u32(0).text("RAW0", 8);
        b.padTo(84);
        b.text("Sinar eMotion 22", 64).u16(640).u16(480).zeros(4).u16(120).u16(90);
        b.padTo(1024 + 640 * 480 * 2);
        keep(b, "sinar.ia");
    }
    {
        Bytes b;
        b.text("IIII").u8(0).text("waR").u32(16).zeros(4);
        // The 8 is the number of entry calls that follow; adding one means raising it.
        b.u32(8).u32(0);
        auto entry = [&](uint32_t tag, uint32_t data) { b.u32(tag).u32(1).u32(0).u32(data); };
        entry(0x108, 648);
        entry(0x109, 488);
        entry(0x10A, 4);
        entry(0x10B, 4);
        entry(0x10C, 640);
        entry(0x10D, 480);
        entry(0x10E, 1);
        entry(0x10F, 4096);
        b.padTo(4096 + 648 * 488 * 2);
        keep(b, "phase.iiq");
    }
    {
        Bytes b;
        b.u8(0x12).u8(0x34).u8(9);
        const size_t at = b.size();
        // The first field is a placeholder for the total file size, known only after padding and
        // patched at position 3.
        b.u32(0).u32(512).u16(480).u16(640);
        b.padTo(512 + 640 * 480);
        b.put32(at, static_cast<uint32_t>(b.size()));
        keep(b, "smal.raw");
    }
    {
        Bytes b;
        // The 64, 128 and 2000 are offsets of the blocks written below; the block at 2000 in turn
        // points to 4096.
        b.text("CI").u16(0).u16(2).zeros(14).u32(1).u32(64).u32(128).u32(2000).u32(1234).u32(0);
        b.padTo(68);
        b.u32(640).u32(480).u16(0).u16(16);
        b.padTo(128 + 792);
        b.u32(4).zeros(12).u32(3).zeros(72).u32(90);
        b.u32(0x3F800000).u32(0x3F800000).u32(12).zeros(668).u32(5000000);
        b.padTo(2000);
        b.u32(4096).u32(0);
        b.padTo(4104 + 640 * 480 * 2);
        keep(b, "cine.cine");
    }
    {
        Bytes b;
        b.text("NOKIARAW");
        b.padTo(300);
        // The second value is the data size for 10-bit packed samples: 640 * 480 * 10 / 8 = 384000
        // bytes, the amount padded on after offset 512.
        b.u32(512).u32(640 * 480 * 10 / 8).u16(640).u16(480);
        b.padTo(512 + 640 * 480 * 10 / 8);
        keep(b, "nokia.raw");
    }
    {
        Bytes b;
        b.text("ARRI");
        b.padTo(20);
        b.u32(640).u32(480);
        b.padTo(668);
        b.text("ALEXA", 64);
        b.padTo(4096 + 640 * 480 * 12 / 8);
        keep(b, "arri.ari");
    }
    return names;
}

// Fills a file of exactly size bytes with reproducible noise, in blocks of 64 KiB. The same size
// and seed give the same bytes, and size 0 gives an empty file.
bool writeHeaderless(const std::string &path, uint32_t size, uint32_t seed) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::vector<uint8_t> buf(1 << 16);
    // The generator below maps zero to zero forever, so the added 1 makes seed 0 start from a
    // usable state.
    uint32_t x = seed * 2654435761u + 1;
    uint32_t left = size;
    bool ok = true;
    while (left && ok) {
        const uint32_t n = left < buf.size() ? left : uint32_t(buf.size());
        for (uint32_t i = 0; i < n; i++) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            // Mostly dark values with some texture, like a dim exposure.
            buf[i] = static_cast<uint8_t>((x & 0x3F) + 16);
        }
        ok = std::fwrite(buf.data(), 1, n, f) == n;
        left -= n;
    }
    // fclose stands first so that it runs even after a failed write; it also reports errors that
    // show up when buffered data are flushed.
    return std::fclose(f) == 0 && ok;
}

Bytes &Bytes::u8(unsigned v) {
    d_.push_back(static_cast<uint8_t>(v));
    return *this;
}

Bytes &Bytes::u16(unsigned v) {
    if (le_) {
        u8(v & 0xFF);
        u8(v >> 8 & 0xFF);
    } else {
        u8(v >> 8 & 0xFF);
        u8(v & 0xFF);
    }
    return *this;
}

// Orders the two halves here and lets u16 order the bytes in each. 0x11223344 becomes 44 33 22 11
// in little endian and 11 22 33 44 in big endian.
Bytes &Bytes::u32(uint32_t v) {
    if (le_) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    } else {
        u16(v >> 16);
        u16(v & 0xFFFF);
    }
    return *this;
}

// Fills up to width with zeros. A longer string is not cut, and no closing zero is added unless
// width leaves room for one.
Bytes &Bytes::text(const std::string &s, size_t width) {
    d_.insert(d_.end(), s.begin(), s.end());
    if (width > s.size()) d_.insert(d_.end(), width - s.size(), 0);
    return *this;
}

Bytes &Bytes::zeros(size_t n) {
    d_.insert(d_.end(), n, 0);
    return *this;
}

// Overwrites in place, after growing the buffer if the position lies past its end, so a field can
// be written before or after its surroundings.
void Bytes::put16(size_t at, unsigned v) {
    padTo(at + 2);
    if (le_) {
        d_[at] = v & 0xFF;
        d_[at + 1] = v >> 8 & 0xFF;
    } else {
        d_[at] = v >> 8 & 0xFF;
        d_[at + 1] = v & 0xFF;
    }
}

void Bytes::put32(size_t at, uint32_t v) {
    if (le_) {
        put16(at, v & 0xFFFF);
        put16(at + 2, v >> 16);
    } else {
        put16(at, v >> 16);
        put16(at + 2, v & 0xFFFF);
    }
}

void Bytes::putText(size_t at, const std::string &s) {
    padTo(at + s.size());
    std::memcpy(&d_[at], s.data(), s.size());
}

// An empty buffer still creates an empty file and counts as success.
bool Bytes::save(const std::string &path) const {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = d_.empty() || std::fwrite(d_.data(), 1, d_.size(), f) == d_.size();
    return std::fclose(f) == 0 && ok;
}

// Writes a directory at an even offset and returns that offset, for the header or for the
// directory before it. It takes 2 + 12 * entries + 4 bytes, so 8 entries need 102. Entries keep
// the order given and no value blocks are written: a value over four bytes must already be placed,
// with its offset in e.value.
uint32_t appendIfd(Bytes &b, const std::vector<IfdEntry> &entries, uint32_t next) {
    if (b.size() & 1) b.u8(0);
    const uint32_t at = static_cast<uint32_t>(b.size());
    b.u16(static_cast<unsigned>(entries.size()));
    for (const IfdEntry &e : entries) {
        b.u16(e.tag).u16(e.type).u32(e.count);
        // TIFF puts short values at the start of the four-byte field. Writing a SHORT as u32 would
        // put its zero half first in big endian, and readers would see 0. The last branch takes a
        // LONG, an offset, or a value the caller has packed.
        if (e.type == 3 && e.count == 1)
            b.u16(e.value).u16(0);
        else if (e.type == 1 && e.count <= 4)
            b.u8(e.value & 0xFF).u8(e.value >> 8 & 0xFF).u8(e.value >> 16 & 0xFF).u8(e.value >> 24);
        else
            b.u32(e.value);
    }
    b.u32(next);
    return at;
}

struct OpenBytes::Impl {
    std::unique_ptr<vzraw::RawStream> stream;
    std::string name;
};

// Resets the module's global state, then points it at a stream that owns the bytes. The name is
// copied, so the caller's pointer need not outlive the call, while Impl keeps both stream and name
// alive for the raw pointers in the state.
OpenBytes::OpenBytes(std::vector<uint8_t> bytes, uint16_t order, const char *name) : impl_(new Impl) {
    vzraw::reset_state();
    impl_->name = name;
    impl_->stream = vzraw::RawStream::owning(std::move(bytes));
    vzraw::state.ifp = impl_->stream.get();
    vzraw::state.ifname = impl_->name.c_str();
    vzraw::state.order = order;
}

OpenBytes::~OpenBytes() {
    // The pointers are cleared before impl_ is deleted, so the global state does not keep
    // addresses of freed memory.
    vzraw::state.ifp = nullptr;
    vzraw::state.ifname = nullptr;
    delete impl_;
}

// The result is left in vzraw::state for the caller to read. The stream is gone by then, and ifp
// and ifname are null. 0x4949 is the TIFF mark II, for little endian.
void identifyBytes(std::vector<uint8_t> bytes, const char *name) {
    OpenBytes open(std::move(bytes), 0x4949, name);
    vzraw::identify();
}

}  // namespace rawfix
