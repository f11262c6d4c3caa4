// PSD documents and stand-alone ICC profile files. Every size and offset read
// from the file is checked against the file's length before it is used.
#include "imageio/psd.h"
#include "base/record_fields.h"

#include "imageio/rgbe_pack.h"

#include <sys/types.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

struct FileCloser {
    void operator()(FILE *f) const {
        if (f) std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Largest side a PSD or PSB document may have.
constexpr uint32_t kMaxSide = 300000;

// Big-endian reads of an open file with its length known.
class Reader {
public:
    explicit Reader(FILE *f) : f_(f) {
        if (fseeko(f_, 0, SEEK_END) == 0) size_ = ftello(f_);
        if (size_ < 0 || fseeko(f_, 0, SEEK_SET) != 0) size_ = -1;
    }
    bool ok() const { return size_ >= 0; }
    int64_t size() const { return size_; }
    int64_t pos() const { return ftello(f_); }
    bool seek(int64_t p) {
        if (p < 0 || p > size_) return false;
        return fseeko(f_, static_cast<off_t>(p), SEEK_SET) == 0;
    }
    bool read(void *out, size_t n) { return std::fread(out, 1, n, f_) == n; }
    bool u16(uint32_t &v) {
        uint8_t b[2];
        if (!read(b, 2)) return false;
        v = (static_cast<uint32_t>(b[0]) << 8) | b[1];
        return true;
    }
    bool u32(uint32_t &v) {
        uint8_t b[4];
        if (!read(b, 4)) return false;
        v = (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
            (static_cast<uint32_t>(b[2]) << 8) | b[3];
        return true;
    }

private:
    FILE *f_;
    int64_t size_ = -1;
};

// A document whose layer section, compression code or image data do not
// fit in the file: a damaged header or resource length would otherwise have
// resource or layer bytes read as pixels.
constexpr int kDamaged = -5;

// Checks that the layer section starting at `layerOffset` and the image data
// after it fit in the file: every channel's plane when raw, the row-count
// table and the bytes it counts when PackBits. Returns 0 when they fit (or
// for a compression that is not decoded here), kDamaged when they do not, -1
// on a read failure.
int checkImageData(Reader &in, int64_t layerOffset, uint32_t channels, uint32_t width, uint32_t height,
                   uint32_t depth) {
    uint32_t layerLen, compression;
    if (!in.seek(layerOffset)) return kDamaged;
    if (!in.u32(layerLen)) return kDamaged;
    const int64_t dataStart = layerOffset + 4 + static_cast<int64_t>(layerLen) + 2;
    if (dataStart > in.size()) return kDamaged;
    if (!in.seek(dataStart - 2) || !in.u16(compression)) return -1;
    if (depth != 8 && depth != 16 && depth != 32) return 0;
    const int64_t left = in.size() - dataStart;
    const int64_t plane = static_cast<int64_t>(width) * height * (depth / 8);  // below 2^40
    if (compression == 0) return plane * channels > left ? kDamaged : 0;
    if (compression != 1) return 0;
    // One 16-bit byte count per row and channel, then the counted bytes.
    const int64_t rows = static_cast<int64_t>(height) * channels;
    if (2 * rows > left) return kDamaged;
    int64_t counted = 0;
    uint8_t buf[8192];
    for (int64_t done = 0; done < rows;) {
        const size_t n = static_cast<size_t>(std::min<int64_t>(rows - done, sizeof buf / 2));
        if (!in.read(buf, 2 * n)) return -1;
        for (size_t k = 0; k < n; ++k) counted += (static_cast<int64_t>(buf[2 * k]) << 8) | buf[2 * k + 1];
        done += static_cast<int64_t>(n);
    }
    return counted > left - 2 * rows ? kDamaged : 0;
}

// Header checks and the image-resource walk shared by getPsdInfo and
// psd_profile. Fills `info` (may be null) and copies the ICC profile to
// `profile` when given. Returns the layer-section offset or an error code.
int walkPsd(const char *path, int *info, unsigned char *profile, int *profileLength) {
    if (!path) return -1;
    FilePtr file(std::fopen(path, "rb"));
    if (!file) return -1;
    Reader in(file.get());
    if (!in.ok()) return -1;
    char sig[4];
    if (!in.read(sig, 4)) return -1;
    if (std::memcmp(sig, "8BPS", 4) != 0) return -2;
    uint32_t channels, height, width, depth, mode;
    if (!in.seek(12) || !in.u16(channels)) return -1;
    if (channels <= 2) return -3;
    if (!in.u32(height) || !in.u32(width) || !in.u16(depth) || !in.u16(mode)) return -1;
    if (mode != 3) return -3;
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return -1;
    int local[16] = {};
    int *rec = info ? info : local;
    rec[3] = static_cast<int>(channels);
    rec[1] = static_cast<int>(height);
    rec[0] = static_cast<int>(width);
    rec[2] = static_cast<int>(depth);

    uint32_t colourLen, resLen;
    if (!in.u32(colourLen)) return -1;
    if (in.pos() + colourLen + 4 > in.size()) return kDamaged;
    if (!in.seek(in.pos() + colourLen) || !in.u32(resLen)) return -1;
    const int64_t resStart = in.pos();
    const int64_t layerOffset = resStart + resLen;
    if (layerOffset > in.size()) return kDamaged;
    if (layerOffset > INT_MAX) return -1;
    rec[7] = static_cast<int>(layerOffset);

    int64_t p = resStart;
    bool profileSeen = false;
    while (p - resStart < static_cast<int64_t>(resLen)) {
        if (!in.seek(p)) break;
        char bim[4];
        uint32_t id, size;
        uint8_t nameLen;
        if (!in.read(bim, 4) || std::memcmp(bim, "8BIM", 4) != 0) break;
        if (!in.u16(id) || !in.read(&nameLen, 1)) break;
        // Pascal name padded to an even total (2 bytes for the empty name).
        const int64_t namePad = (static_cast<int64_t>(nameLen) + 2) & ~int64_t{1};
        if (!in.seek(p + 6 + namePad) || !in.u32(size)) break;
        const int64_t dataPos = in.pos();
        const int64_t next = dataPos + size + (size & 1);
        if (dataPos + static_cast<int64_t>(size) > layerOffset) break;
        // Only the first profile counts, so that the length reported and the
        // bytes copied always come from the same block.
        if (id == 1039 && !profileSeen && size <= static_cast<uint32_t>(INT_MAX)) {
            profileSeen = true;
            rec[6] = static_cast<int>(size);
            if (profile && profileLength) {
                *profileLength = 0;
                if (size >= 1 && in.read(profile, size)) *profileLength = static_cast<int>(size);
            }
        } else if (id == 1058) {
            rec[8] = static_cast<int>(dataPos);
        } else if (id == 1005 && size >= 10) {
            uint32_t h, skip, v;
            if (in.u16(h) && in.u16(skip) && in.u32(skip) && in.u16(v)) {
                rec[4] = static_cast<int>(h);
                rec[5] = static_cast<int>(v);
            }
        }
        p = next;
    }
    const int fits = checkImageData(in, layerOffset, channels, width, height, depth);
    if (fits < 0) return fits;
    return rec[7];
}

// Receives the decoded bytes of channel planes 0..2 (in file order: plane by
// plane, row by row, big-endian samples) and stores them interleaved.
class PlaneSink {
public:
    PlaneSink(void *dest, int bytesPerSample, size_t width, size_t height, size_t rowLength, bool rgb)
        : d8_(static_cast<uint8_t *>(dest)),
          d16_(static_cast<uint16_t *>(dest)),
          bps_(bytesPerSample),
          w_(width),
          h_(height),
          row_(rowLength),
          rgb_(rgb) {
        idx_ = pos();
    }
    void put(uint8_t v) {
        if (bps_ == 1) {
            d8_[idx_] = v;
        } else if (byte_ == 0) {
            d16_[idx_] = static_cast<uint16_t>((v << 8) | (d16_[idx_] & 0xff));
        } else {
            d16_[idx_] = static_cast<uint16_t>((d16_[idx_] & 0xff00) | v);
        }
        if (++byte_ < bps_) return;
        byte_ = 0;
        idx_ += 3;
        if (++x_ < w_) return;
        x_ = 0;
        if (++y_ == h_) {
            y_ = 0;
            ++plane_;
        }
        idx_ = y_ * row_ + pos();
    }

private:
    // Sample position of the current plane inside a pixel.
    size_t pos() const {
        const size_t p = static_cast<size_t>(plane_ < 3 ? plane_ : 2);
        return rgb_ ? p : 2 - p;
    }
    uint8_t *d8_;
    uint16_t *d16_;
    int bps_;
    size_t w_, h_, row_;
    bool rgb_;
    int plane_ = 0;
    size_t y_ = 0, x_ = 0, idx_ = 0;
    int byte_ = 0;
};

}  // namespace

int getPsdInfo(const char *path, int *imageInfos) {
    return walkPsd(path, imageInfos, nullptr, nullptr);
}

int psd_profile(const char *path, unsigned char *dest) {
    int length = 0;
    const int r = walkPsd(path, nullptr, dest, dest ? &length : nullptr);
    if (r < 0) return r;
    return length;
}

float morder2float(const unsigned char *b) {
    const uint32_t u = (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
                       (static_cast<uint32_t>(b[2]) << 8) | b[3];
    float v;
    std::memcpy(&v, &u, sizeof v);
    return v;
}

int load_psd(int rgbOrder, const char *path, const int *imageInfos, int rowLength, void *dest) {
    const int width = imageInfos[image_info::width], height = imageInfos[image_info::height],
              depth = imageInfos[image_info::psdBits];
    const int channels = imageInfos[image_info::psdChannels];
    if (depth != 8 && depth != 16 && depth != 32) return -1;
    if (width <= 0 || height <= 0 || channels < 3 || !dest || !path) return -1;
    FilePtr file(std::fopen(path, "rb"));
    if (!file) return -1;
    Reader in(file.get());
    if (!in.ok()) return -1;
    if (!in.seek(imageInfos[image_info::psdDataOffset])) {
        std::fprintf(stderr, "load_psd fseek %d failed \n", imageInfos[image_info::psdDataOffset]);
        return -1;
    }
    // The file may have changed since its header was read.
    const int fits =
            checkImageData(in, imageInfos[image_info::psdDataOffset], static_cast<uint32_t>(channels),
                           static_cast<uint32_t>(width), static_cast<uint32_t>(height), static_cast<uint32_t>(depth));
    if (fits < 0) return fits;
    if (!in.seek(imageInfos[image_info::psdDataOffset])) return -1;
    uint32_t layerLen, compression;
    if (!in.u32(layerLen)) return -1;
    if (!in.seek(in.pos() + layerLen) || !in.u16(compression)) return -1;
    const int64_t dataStart = in.pos();
    const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);

    if (depth == 32) {
        if (compression != 0) {
            std::fprintf(stderr, "load_psd rle %d not supported for 32-bit PSD\n", static_cast<int>(compression));
            return -2;
        }
        const int64_t rowBytes = 4 * static_cast<int64_t>(w);
        const int64_t plane = rowBytes * static_cast<int64_t>(h);
        if (dataStart + 3 * plane > in.size()) return -1;
        std::vector<uint8_t> rows;
        try {
            rows.resize(3 * static_cast<size_t>(rowBytes));
        } catch (const std::bad_alloc &) {
            return -4;
        }
        uint8_t *out = static_cast<uint8_t *>(dest);
        for (size_t y = 0; y < h; ++y) {
            for (int c = 0; c < 3; ++c) {
                if (!in.seek(dataStart + c * plane + static_cast<int64_t>(y) * rowBytes) ||
                    !in.read(rows.data() + c * rowBytes, static_cast<size_t>(rowBytes)))
                    return -1;
            }
            for (size_t x = 0; x < w; ++x) {
                imageio_internal::packRgbe(morder2float(&rows[4 * x]), morder2float(&rows[rowBytes + 4 * x]),
                                           morder2float(&rows[2 * rowBytes + 4 * x]), out + y * 4 * w, w, x);
            }
        }
        return height;
    }

    // 8 and 16 bits: the three colour planes go into interleaved rows.
    if (static_cast<int64_t>(rowLength) < 3 * static_cast<int64_t>(w)) return -1;
    const int bps = depth / 8;
    PlaneSink sink(dest, bps, w, h, static_cast<size_t>(rowLength), rgbOrder >= 1);

    if (compression == 1) {
        // The byte-count table gives every row's packed length (rows of
        // channel 0 first). Each row of the three colour channels must
        // decode from exactly its count of bytes into exactly one row of
        // samples: a row whose data disagree with its count is damaged, and
        // decoding on would shift every later row and plane.
        const size_t rows = 3 * h;
        const int64_t table = 2 * static_cast<int64_t>(h) * channels;
        const int64_t start = dataStart + table;
        if (start >= in.size() || !in.seek(dataStart)) return -1;
        std::vector<uint8_t> counts;
        std::vector<int8_t> packed;
        try {
            counts.resize(2 * rows);
            packed.resize(static_cast<size_t>(in.size() - start));
        } catch (const std::bad_alloc &) {
            return -4;
        }
        if (!in.read(counts.data(), counts.size())) return -3;
        if (!in.seek(start) || !in.read(packed.data(), packed.size())) return -3;
        const size_t rowBytes = w * static_cast<size_t>(bps);
        size_t i = 0;
        const size_t n = packed.size();
        for (size_t r = 0; r < rows; ++r) {
            const size_t count = (static_cast<size_t>(counts[2 * r]) << 8) | counts[2 * r + 1];
            if (count > n - i) return -3;
            const size_t end = i + count;
            size_t produced = 0;
            while (i < end) {
                const int hdr = packed[i++];
                if (hdr >= 0) {
                    const size_t lit = static_cast<size_t>(hdr) + 1;
                    if (lit > end - i || lit > rowBytes - produced) return -3;
                    for (size_t k = 0; k < lit; ++k) sink.put(static_cast<uint8_t>(packed[i + k]));
                    i += lit;
                    produced += lit;
                } else if (hdr != -128) {
                    const size_t rep = static_cast<size_t>(1 - hdr);
                    if (i >= end || rep > rowBytes - produced) return -3;
                    const uint8_t v = static_cast<uint8_t>(packed[i++]);
                    for (size_t k = 0; k < rep; ++k) sink.put(v);
                    produced += rep;
                }
            }
            if (produced != rowBytes) return -3;
        }
        return height;
    }
    // Other compressions (ZIP) are not decoded.
    if (compression != 0) return -1;

    // Raw planes, one after the other; a short plane ends the read.
    const uint64_t planeBytes = static_cast<uint64_t>(w) * h * static_cast<uint64_t>(bps);
    std::vector<uint8_t> chunk;
    try {
        chunk.resize(static_cast<size_t>(std::min<uint64_t>(planeBytes, 1u << 20)));
    } catch (const std::bad_alloc &) {
        return -4;
    }
    if (!in.seek(dataStart)) return -1;
    for (int c = 0; c < 3; ++c) {
        uint64_t left = planeBytes;
        while (left > 0) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(left, chunk.size()));
            if (!in.read(chunk.data(), n)) return -1;
            for (size_t k = 0; k < n; ++k) sink.put(chunk[k]);
            left -= n;
        }
    }
    return height;
}

int extract_profile(const char *path, unsigned char *dest) {
    if (!path) return -1;
    FilePtr file(std::fopen(path, "rb"));
    if (!file) return -2;
    Reader in(file.get());
    if (!in.ok()) return -2;
    uint32_t declared;
    if (!in.u32(declared)) return -3;
    const int32_t size = static_cast<int32_t>(declared);
    if (size <= 0) return -4;
    if (static_cast<int64_t>(size) > in.size()) return -5;
    if (!in.seek(0) || !dest || !in.read(dest, static_cast<size_t>(size))) return -5;
    return size;
}
