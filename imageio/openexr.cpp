// OpenEXR files through the library's RGBA function interface.
#include "imageio/imageio.h"

#include <OpenEXR/ImfCRgbaFile.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfRgbaFile.h>
#include <OpenEXR/ImfStandardAttributes.h>
#include <OpenEXR/openexr.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/threading.h"
#include "imageio/radiance.h"

namespace {

struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};

struct InputCloser {
    void operator()(ImfInputFile *f) const {
        if (f) ImfCloseInputFile(f);
    }
};
using InputPtr = std::unique_ptr<ImfInputFile, InputCloser>;

// Width and height of a data window in 64 bits: corrupt files can state
// windows whose extent overflows an int.
void windowSize(const ImfHeader *hdr, int *xMin, int *yMin, int64_t *w, int64_t *h) {
    int xMax = 0, yMax = 0;
    *xMin = *yMin = 0;
    ImfHeaderDataWindow(hdr, xMin, yMin, &xMax, &yMax);
    *w = static_cast<int64_t>(xMax) - *xMin + 1;
    *h = static_cast<int64_t>(yMax) - *yMin + 1;
}

// RGBA records for w x h pixels, zero-filled; null on overflow or failure.
ImfRgba *allocPixels(int64_t w, int64_t h) {
    if (w <= 0 || h <= 0) return nullptr;
    if (static_cast<uint64_t>(w) > SIZE_MAX / sizeof(ImfRgba) / static_cast<uint64_t>(h)) {
        return nullptr;
    }
    return static_cast<ImfRgba *>(std::calloc(static_cast<size_t>(w) * static_cast<size_t>(h), sizeof(ImfRgba)));
}

// Bytes the library reads for the value of an attribute of a known type
// whose value has a fixed size, whatever size the file states; 0 for other
// types, whose stated size it reads.
int64_t fixedValueSize(const std::string &type) {
    static const struct {
        const char *name;
        int64_t bytes;
    } kTypes[] = {{"box2i", 16},   {"box2f", 16},         {"chromaticities", 32}, {"compression", 1},
                  {"double", 8},   {"deepImageState", 1}, {"envmap", 1},          {"float", 4},
                  {"int", 4},      {"keycode", 28},       {"lineOrder", 1},       {"m33f", 36},
                  {"m33d", 72},    {"m44f", 64},          {"m44d", 128},          {"rational", 8},
                  {"tiledesc", 9}, {"timecode", 8},       {"v2i", 8},             {"v2f", 8},
                  {"v2d", 16},     {"v3i", 12},           {"v3f", 12},            {"v3d", 24}};
    for (const auto &t : kTypes)
        if (type == t.name) return t.bytes;
    return 0;
}

// Walks the header attributes of an OpenEXR file (name, type name, 32-bit
// little-endian size, value) the way the library reads them, without it:
// true when every header ends and every value lies inside the file. The
// library allocates an attribute's stated size (or a preview's stated
// pixels) before it reads the value, so a damaged file that states
// gigabytes in a few bytes would cost that much memory before the read
// fails.
bool headerFitsFile(const char *path) {
    FILE *f = std::fopen(path, "rb");
    if (!f) return true;  // the library reports the open failure
    struct stat sb;
    const bool sized = fstat(fileno(f), &sb) == 0 && S_ISREG(sb.st_mode);
    const int64_t fileSize = sized ? static_cast<int64_t>(sb.st_size) : INT64_MAX;
    unsigned char head[8];
    bool ok = std::fread(head, 1, 8, f) == 8;
    if (!ok || head[0] != 0x76 || head[1] != 0x2f || head[2] != 0x31 || head[3] != 0x01) {
        std::fclose(f);
        return true;  // not OpenEXR at all: the library says so
    }
    const bool multiPart = (head[5] & 0x10) != 0;
    int64_t pos = 8;
    // Reads a NUL-terminated text of at most 255 characters.
    auto text = [&](std::string &out) {
        out.clear();
        for (;;) {
            const int c = std::fgetc(f);
            if (c == EOF) return false;
            ++pos;
            if (c == 0) return true;
            if (out.size() >= 255) return false;
            out.push_back(static_cast<char>(c));
        }
    };
    auto u32 = [&](uint32_t &v) {
        unsigned char b[4];
        if (std::fread(b, 1, 4, f) != 4) return false;
        pos += 4;
        v = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
            static_cast<uint32_t>(b[3]) << 24;
        return true;
    };
    auto skip = [&](int64_t n) {
        if (n < 0 || n > fileSize - pos || fseeko(f, static_cast<off_t>(n), SEEK_CUR) != 0) return false;
        pos += n;
        return true;
    };
    ok = false;
    std::string name, type;
    for (;;) {
        if (!text(name)) break;
        if (name.empty()) {
            // End of one header; a multi-part file ends its headers with an
            // empty one.
            if (!multiPart) {
                ok = true;
                break;
            }
            const int c = std::fgetc(f);
            if (c == EOF) break;
            if (c == 0) {
                ok = true;
                break;
            }
            if (std::ungetc(c, f) == EOF) break;
            continue;
        }
        uint32_t stated = 0;
        if (!text(type) || !u32(stated) || static_cast<int32_t>(stated) < 0) break;
        if (type == "chlist") {
            // Entries of a name and 16 bytes, up to an empty name.
            std::string channel;
            bool good = true;
            while ((good = text(channel)) && !channel.empty())
                if (!(good = skip(16))) break;
            if (!good) break;
        } else if (type == "preview") {
            uint32_t w = 0, h = 0;
            if (!u32(w) || !u32(h)) break;
            const uint64_t pixels = static_cast<uint64_t>(w) * h;  // at most (2^32 - 1)^2
            if (pixels > static_cast<uint64_t>(INT64_MAX / 4) || !skip(static_cast<int64_t>(pixels * 4))) break;
        } else {
            const int64_t fixed = fixedValueSize(type);
            if (!skip(fixed > 0 ? fixed : static_cast<int64_t>(stated))) break;
        }
    }
    std::fclose(f);
    return ok;
}

struct CoreContext {
    exr_context_t ctx = nullptr;
    ~CoreContext() {
        if (ctx) exr_finish(&ctx);
    }
};

// The caller reports a refused file in its own words.
void quietErrors(exr_const_context_t, exr_result_t, const char *) {}

// Decompresses chunks one after the other without unpacking them anywhere:
// the library's per-chunk reader checks what the whole-image reader lets
// pass (a zeroed block inside a compressed chunk decodes quietly to a band of
// noise there). One pipeline serves every chunk, so its buffers are
// allocated once instead of once per chunk.
class ChunkDecoder {
public:
    explicit ChunkDecoder(exr_context_t ctx) : ctx(ctx) {}
    ~ChunkDecoder() {
        if (started) exr_decoding_destroy(ctx, &dec);
    }
    ChunkDecoder(const ChunkDecoder &) = delete;
    ChunkDecoder &operator=(const ChunkDecoder &) = delete;

    enum Outcome { kDecodes, kDamaged, kNotDecodable };

    // Whether the chunk decompresses to the size its lines or tile need.
    // The per-chunk decoder of some library versions lacks compressions that
    // the whole-image reader has (DWAA and DWAB in 3.1): such a chunk is not
    // damaged, only not checkable here, and the whole-image read decides.
    Outcome decodes(const exr_chunk_info_t &chunk) {
        exr_result_t r;
        if (!started) {
            started = true;
            r = exr_decoding_initialize(ctx, 0, &chunk, &dec);
        } else {
            r = exr_decoding_update(ctx, 0, &chunk, &dec);
        }
        if (r == EXR_ERR_SUCCESS) {
            for (int c = 0; c < dec.channel_count; ++c) dec.channels[c].decode_to_ptr = nullptr;
            r = exr_decoding_choose_default_routines(ctx, 0, &dec);
        }
        if (r == EXR_ERR_SUCCESS) r = exr_decoding_run(ctx, 0, &dec);
        if (r == EXR_ERR_SUCCESS) return kDecodes;
        return r == EXR_ERR_FEATURE_NOT_IMPLEMENTED ? kNotDecodable : kDamaged;
    }

private:
    exr_context_t ctx;
    exr_decode_pipeline_t dec = EXR_DECODE_PIPELINE_INITIALIZER;
    bool started = false;
};

// Refuses a header whose pixels need more chunks than the file can hold:
// each chunk takes at least its 8-byte entry in the offset table, an 8-byte
// leader and a byte of data. The library allocates the offset table and its
// line buffers from the header when it opens the file, so a damaged data
// window would cost gigabytes before any read fails. Returns 0, or -5.
int chunkCountFitsFile(const char *path) {
    struct stat sb;
    if (stat(path, &sb) != 0 || !S_ISREG(sb.st_mode)) return 0;
    exr_context_initializer_t init = EXR_DEFAULT_CONTEXT_INITIALIZER;
    init.error_handler_fn = quietErrors;
    init.flags = EXR_CONTEXT_FLAG_SILENT_HEADER_PARSE;
    CoreContext c;
    if (exr_start_read(&c.ctx, path, &init) != EXR_ERR_SUCCESS) return 0;
    int parts = 0;
    if (exr_get_count(c.ctx, &parts) != EXR_ERR_SUCCESS) return 0;
    int64_t chunks = 0;
    for (int p = 0; p < parts; ++p) {
        exr_attr_box2i_t dw;
        if (exr_get_data_window(c.ctx, p, &dw) != EXR_ERR_SUCCESS) return 0;
        const int64_t h = static_cast<int64_t>(dw.max.y) - dw.min.y + 1;
        int32_t lines = 0, n = 0;
        if (exr_get_scanlines_per_chunk(c.ctx, p, &lines) == EXR_ERR_SUCCESS && lines > 0) {
            // Counted here: the library's own count is an int.
            chunks += h > 0 ? (h + lines - 1) / lines : 0;
        } else if (exr_get_chunk_count(c.ctx, p, &n) == EXR_ERR_SUCCESS) {
            chunks += n;
        } else {
            return -5;  // a tiling the library cannot even count
        }
    }
    return chunks > static_cast<int64_t>(sb.st_size) / 17 ? -5 : 0;
}

// Locates the pixel chunks of the first part (the one the RGBA interface
// reads): every entry of the offset table must point inside the file at a
// chunk whose leader names the lines or tile the entry stands for and whose
// stated size fits in the file. The library would rebuild a damaged offset
// table by scanning, which hides damage. Returns 0 with the chunks in
// `found` (when given), or -5 when the chunks do not add up. Files the
// library cannot open, and deep data, are left to it with no chunks found.
int chunksAddUp(exr_context_t ctx, std::vector<exr_chunk_info_t> *found) {
    auto keep = [found](const exr_chunk_info_t &chunk) {
        if (found) found->push_back(chunk);
    };
    exr_storage_t storage;
    if (exr_get_storage(ctx, 0, &storage) != EXR_ERR_SUCCESS) return 0;
    if (storage == EXR_STORAGE_SCANLINE) {
        exr_attr_box2i_t dw;
        int32_t lines = 0;
        if (exr_get_data_window(ctx, 0, &dw) != EXR_ERR_SUCCESS ||
            exr_get_scanlines_per_chunk(ctx, 0, &lines) != EXR_ERR_SUCCESS || lines < 1)
            return 0;
        for (int64_t y = dw.min.y; y <= dw.max.y; y += lines) {
            exr_chunk_info_t chunk;
            if (exr_read_scanline_chunk_info(ctx, 0, static_cast<int>(y), &chunk) != EXR_ERR_SUCCESS) return -5;
            keep(chunk);
        }
        return 0;
    }
    if (storage != EXR_STORAGE_TILED) return 0;  // deep data: not read here
    exr_tile_level_mode_t mode = EXR_TILE_ONE_LEVEL;
    exr_tile_round_mode_t round = EXR_TILE_ROUND_DOWN;
    uint32_t tw = 0, th = 0;
    if (exr_get_tile_descriptor(ctx, 0, &tw, &th, &mode, &round) != EXR_ERR_SUCCESS) return 0;
    // Only the full-resolution level (0, 0) is read; the reduced levels of a
    // mip- or rip-mapped file are never looked at. The per-chunk reader also
    // looks for the tiles of some rip-map levels in the wrong place, so
    // walking those would refuse sound files as damaged.
    int32_t lw = 0, lh = 0;
    if (exr_get_level_sizes(ctx, 0, 0, 0, &lw, &lh) != EXR_ERR_SUCCESS || tw == 0 || th == 0) return -5;
    const int64_t cx = (static_cast<int64_t>(lw) + tw - 1) / tw, cy = (static_cast<int64_t>(lh) + th - 1) / th;
    for (int ty = 0; ty < cy; ++ty) {
        for (int tx = 0; tx < cx; ++tx) {
            exr_chunk_info_t chunk;
            if (exr_read_tile_chunk_info(ctx, 0, tx, ty, 0, 0, &chunk) != EXR_ERR_SUCCESS) return -5;
            keep(chunk);
        }
    }
    return 0;
}

// Opens the file with the library's per-chunk reader, set to report a
// damaged offset table instead of rebuilding it. False when it cannot open
// the file: the RGBA interface then reports it.
bool startChunkReader(const char *path, CoreContext &c) {
    exr_context_initializer_t init = EXR_DEFAULT_CONTEXT_INITIALIZER;
    init.error_handler_fn = quietErrors;
    init.flags = EXR_CONTEXT_FLAG_SILENT_HEADER_PARSE | EXR_CONTEXT_FLAG_DISABLE_CHUNK_RECONSTRUCTION;
    return exr_start_read(&c.ctx, path, &init) == EXR_ERR_SUCCESS;
}

// Workers for the decompression check and the library's read beside it,
// at most `workers`. The read is one item that no one shares, so it bounds
// the time: beyond three members for the check, more threads only add to the
// machine's load. The outcome does not depend on how the chunks are shared
// out.
int checkWorkers(int workers) {
    return std::max(1, std::min({row_bands::hardwareThreads(), 4, workers}));
}

// The RGBA interface hands every sample over as a half: a float file's
// samples beyond the half range (a sun at 1e5) arrive as infinity, and some
// renderers write infinities or NaNs outright. An infinity is held at the
// largest half, the nearest light the interface can carry, and a NaN is
// black, so that the pixels and the statistics stay finite.
float finiteSample(float v) {
    constexpr float kHalfMax = 65504.0f;
    if (std::isnan(v)) return 0.0f;
    return std::min(std::max(v, -kHalfMax), kHalfMax);
}

// Whether the file the library has written and closed holds all it
// stated: its writer loses a failure of the last writes, those of the
// buffer flushed as the file is closed (a full folder, a file-size limit),
// and leaves a file cut short. It is checked as a read checks it.
bool writtenWhole(const char *path) {
    if (!headerFitsFile(path) || chunkCountFitsFile(path) < 0) return false;
    CoreContext c;
    return startChunkReader(path, c) && chunksAddUp(c.ctx, nullptr) == 0;
}

}  // namespace

int bmexr_dim(const char *path, int *size) {
    if (!headerFitsFile(path)) return -1;
    if (chunkCountFitsFile(path) < 0) return -5;
    InputPtr in(ImfOpenInputFile(path));
    if (!in) return -1;
    CoreContext c;
    if (startChunkReader(path, c) && chunksAddUp(c.ctx, nullptr) < 0) return -5;
    int xMin = 0, yMin = 0;
    int64_t w = 0, h = 0;
    windowSize(ImfInputHeader(in.get()), &xMin, &yMin, &w, &h);
    // The driver keeps sizes in ints; a window that cannot be one is no image.
    if (w > INT32_MAX || h > INT32_MAX || w < INT32_MIN || h < INT32_MIN) return -1;
    size[0] = static_cast<int>(w);
    size[1] = static_cast<int>(h);
    return 32;
}

int bmexr_read(const char *path, float *stats, unsigned char *dst) {
    return bmexr_read(path, stats, dst, row_bands::hardwareThreads());
}

int bmexr_read(const char *path, float *stats, unsigned char *dst, int workers) {
    if (!headerFitsFile(path)) return -1;
    if (chunkCountFitsFile(path) < 0) return -5;
    InputPtr in(ImfOpenInputFile(path));
    if (!in) return -1;
    CoreContext c;
    std::vector<exr_chunk_info_t> chunks;
    if (startChunkReader(path, c) && chunksAddUp(c.ctx, &chunks) < 0) return -5;
    int xMin = 0, yMin = 0;
    int64_t w = 0, h = 0;
    windowSize(ImfInputHeader(in.get()), &xMin, &yMin, &w, &h);

    if (h <= 0 || w <= 0) {
        // No pixels: the smallest luminance keeps its start value, 1e8.
        stats[0] = 1e8f * 256.0f;
        stats[1] = 0.0f;
        return 0;
    }
    std::unique_ptr<ImfRgba, FreeDeleter> pixels(allocPixels(w, h));
    if (!pixels) return -4;

    // The library addresses pixel (x, y) at base + x + y * width, so the base
    // is shifted for the window's first pixel to land at the buffer's start.
    // The shift is done on the address as an integer; the library only ever
    // forms addresses inside the buffer from it.
    const uintptr_t first = reinterpret_cast<uintptr_t>(pixels.get());
    const uintptr_t shift =
            static_cast<uintptr_t>(static_cast<int64_t>(xMin) + static_cast<int64_t>(yMin) * w) * sizeof(ImfRgba);
    ImfRgba *base = reinterpret_cast<ImfRgba *>(first - shift);
    ImfInputSetFrameBuffer(in.get(), base, 1, static_cast<size_t>(w));

    // Every chunk must also decompress to the size its lines or tile need:
    // the RGBA interface fills what it cannot decode with whatever its
    // decoder left (a zeroed block inside a compressed chunk reads quietly as
    // a band of noise). The check decompresses each chunk a second time, so
    // it runs on a worker team alongside the library's read (item 0, handed
    // out first), in runs of neighbouring chunks (items 1 on) that each reuse
    // one decoding pipeline. A compression the per-chunk decoder lacks is
    // the same for every chunk of the part, so the first such chunk ends the
    // check for all of them: the offset table, the leaders and the sizes were
    // checked above, and the library's read decides on the data.
    int result = 0;
    std::atomic<bool> damaged{false}, notCheckable{false};
    const int64_t chunkCount = static_cast<int64_t>(chunks.size());
    const int members = checkWorkers(workers);
    const int64_t runs = std::min<int64_t>(chunkCount, 4 * members);
    row_bands::WorkerTeam team(static_cast<int>(std::min<int64_t>(members, runs + 1)));
    team.run(members, 0, static_cast<int>(runs + 1), 1, [&](int a, int b) {
        for (int k = a; k < b; ++k) {
            if (k == 0) {
                result = ImfInputReadPixels(in.get(), yMin, static_cast<int>(yMin + h - 1));
                continue;
            }
            ChunkDecoder decoder(c.ctx);
            const int64_t end = chunkCount * k / runs;
            for (int64_t i = chunkCount * (k - 1) / runs; i < end; ++i) {
                if (damaged.load(std::memory_order_relaxed) || notCheckable.load(std::memory_order_relaxed)) break;
                const ChunkDecoder::Outcome o = decoder.decodes(chunks[static_cast<size_t>(i)]);
                if (o == ChunkDecoder::kDamaged) damaged.store(true, std::memory_order_relaxed);
                if (o == ChunkDecoder::kNotDecodable) notCheckable.store(true, std::memory_order_relaxed);
            }
        }
    });
    in.reset();
    if (damaged.load()) return -5;

    const size_t width = static_cast<size_t>(w);
    const size_t height = static_cast<size_t>(h);
    float largest = 0.0f;
    float smallest = 1e8f;
    double sum = 0.0;
    const ImfRgba *px = pixels.get();
    for (size_t y = 0; y < height; ++y) {
        unsigned char *row = dst + y * 4 * width;
        for (size_t x = 0; x < width; ++x, ++px) {
            const float r = finiteSample(ImfHalfToFloat(px->r));
            const float g = finiteSample(ImfHalfToFloat(px->g));
            const float b = finiteSample(ImfHalfToFloat(px->b));
            const float lum = 0.3f * r + 0.6f * g + 0.1f * b;
            if (lum > largest) largest = lum;
            if (lum > 0.0f && lum < smallest) smallest = lum;
            sum += lum;
            rgbe_encode(r, g, b, &row[x], &row[width + x], &row[2 * width + x], &row[3 * width + x]);
        }
    }
    const double count = static_cast<double>(width) * static_cast<double>(height);
    stats[0] = smallest * 256.0f;
    stats[1] = largest * 256.0f;
    stats[2] = static_cast<float>(sum * 256.0 / count);
    return result;
}

int bmexr_save(const char *path, int width, int height, int compression, const unsigned char *src,
               const float *chromaticities) {
    if (width < 1 || height < 1) return -1;
    const int64_t w = width, h = height;
    std::unique_ptr<ImfRgba, FreeDeleter> pixels(allocPixels(w, h));
    if (!pixels) return -4;

    float table[256];
    table[0] = std::ldexp(1.0f, -136);
    for (int e = 1; e < 256; ++e) table[e] = std::ldexp(1.0f, e - 136);

    const size_t pw = static_cast<size_t>(width);
    ImfRgba *px = pixels.get();
    for (size_t y = 0; y < static_cast<size_t>(height); ++y) {
        const unsigned char *row = src + y * 4 * pw;
        for (size_t x = 0; x < pw; ++x, ++px) {
            const unsigned char e = row[3 * pw + x];
            if (e == 0) {
                ImfFloatToHalf(0.0f, &px->r);
                ImfFloatToHalf(0.0f, &px->g);
                ImfFloatToHalf(0.0f, &px->b);
                continue;
            }
            const float t = table[e];
            ImfFloatToHalf(row[x] * t, &px->r);
            ImfFloatToHalf(row[pw + x] * t, &px->g);
            ImfFloatToHalf(row[2 * pw + x] * t, &px->b);
        }
    }

    // The library's RGBA file class, as its function interface uses it, so
    // that the header can also state the primaries: without them every
    // reader takes the values for Rec. 709 ones.
    static_assert(sizeof(ImfRgba) == sizeof(Imf::Rgba), "one pixel record for both interfaces");
    bool opened = false;
    int result = 0;
    try {
        Imf::Header header;
        const Imath::Box2i window(Imath::V2i(0, 0), Imath::V2i(width - 1, height - 1));
        header.displayWindow() = window;
        header.dataWindow() = window;
        header.compression() = compression == IMF_PIZ_COMPRESSION ? Imf::PIZ_COMPRESSION : Imf::ZIP_COMPRESSION;
        if (chromaticities) {
            const float *c = chromaticities;
            Imf::addChromaticities(header, Imf::Chromaticities(Imath::V2f(c[0], c[1]), Imath::V2f(c[2], c[3]),
                                                               Imath::V2f(c[4], c[5]), Imath::V2f(c[6], c[7])));
        }
        Imf::RgbaOutputFile out(path, header, Imf::WRITE_RGB);
        opened = true;
        out.setFrameBuffer(reinterpret_cast<const Imf::Rgba *>(pixels.get()), 1, pw);
        out.writePixels(height);
        result = 1;
        // Leaving the scope closes the file and flushes its last line
        // buffer; a failure there throws like one of the writes.
    } catch (const std::exception &) {
        result = 0;
    }
    const int err = errno;
    if (!opened) return -1;
    if (result == 1 && writtenWhole(path)) return 1;
    // A half-written file is no image: leave none (never a special file).
    struct stat sb;
    if (stat(path, &sb) == 0 && S_ISREG(sb.st_mode)) std::remove(path);
    errno = err;
    return 0;
}
