// Lossless JPEG and DNG decoders against LibRaw's unpacked samples and the
// samples the test files were made from.
#include <gtest/gtest.h>
#include <libraw/libraw.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ljpeg_encoder.h"
#include "raw/bit_reader.h"
#include "raw/decoders.h"
#include "raw/raw_parsers.h"
#include "raw/raw_readers.h"
#include "raw_decode_fixture.h"
#include "raw_fixture.h"
#include "scratch_dir.h"
#include "test_support.h"

using namespace vzraw;

namespace {

const std::string kCr2 = std::string(VZ_TESTDATA_DIR) + "/raw/IMG_5952.CR2";

// The whole file in memory, identified by the module; raw_image allocated.
class Decoded {
public:
    // A file that cannot be opened leaves ok_ false with the state already reset, so callers check
    // ok() before they call run().
    explicit Decoded(const std::string &path) {
        reset_state();
        FILE *f = std::fopen(path.c_str(), "rb");
        if (!f) return;
        std::vector<uint8_t> bytes;
        uint8_t buf[1 << 16];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
        std::fclose(f);
        name_ = path;
        // The state gets bare pointers to the stream and to the characters of name_, so both are
        // members that live as long as the state refers to them.
        stream_ = RawStream::owning(std::move(bytes));
        state.ifp = stream_.get();
        state.ifname = name_.c_str();
        identify();
        ok_ = state.raw_width && state.raw_height && state.load_raw != Decoder::none;
    }
    ~Decoded() {
        // The destructor body runs before the members are destroyed, so clearing both pointers
        // here means the state never refers to a stream or a name that is gone.
        state.ifp = nullptr;
        state.ifname = nullptr;
        release_state_buffers();
    }
    bool ok() const { return ok_; }
    // Runs a decoder from the data offset into a fresh raw_image.
    void run(void (*decoder)()) {
        // Freeing the previous buffer lets run() be called again on the same object. The new one
        // is zeroed, so a sample the decoder never writes compares as 0.
        std::free(state.raw_image);
        state.raw_image = static_cast<uint16_t *>(std::calloc(size_t(state.raw_width) * state.raw_height, 2));
        // Identification has used the same stream, so the position is set explicitly before the
        // decoder starts reading.
        fseek_raw(state.data_offset, SEEK_SET);
        decoder();
    }

private:
    std::string name_;
    std::unique_ptr<RawStream> stream_;
    bool ok_ = false;
};

// LibRaw's unpacked samples, row by row.
std::vector<uint16_t> libraw_samples(const std::string &path, int *w, int *h) {
    LibRaw lr;
    std::vector<uint16_t> v;
    // An empty vector is the failure signal, and w and h then keep the caller's values. The last
    // test covers files that LibRaw unpacks into something other than one sample per pixel.
    if (lr.open_file(path.c_str()) != 0 || lr.unpack() != 0 || !lr.imgdata.rawdata.raw_image) return v;
    *w = lr.imgdata.sizes.raw_width;
    *h = lr.imgdata.sizes.raw_height;
    // raw_pitch counts bytes and raw_image 16-bit samples, hence the halving. A row in memory may
    // be longer than raw_width, so rows are copied one at a time.
    const unsigned pitch = lr.imgdata.sizes.raw_pitch / 2;
    v.resize(size_t(*w) * *h);
    for (int r = 0; r < *h; r++)
        std::memcpy(&v[size_t(r) * *w], lr.imgdata.rawdata.raw_image + size_t(r) * pitch, size_t(*w) * 2);
    return v;
}

// The length comes from a alone, so b must hold at least a.size() samples.
size_t count_differences(const std::vector<uint16_t> &a, const uint16_t *b) {
    size_t n = 0;
    for (size_t i = 0; i < a.size(); i++) n += a[i] != b[i];
    return n;
}

}  // namespace

TEST(LosslessJpegDecoders, RealCanonFrameMatchesLibRaw) {
    VZ_REQUIRE_SHARED_TESTDATA();
    int w = 0, h = 0;
    const std::vector<uint16_t> ref = libraw_samples(kCr2, &w, &h);
    ASSERT_FALSE(ref.empty());
    Decoded d(kCr2);
    ASSERT_TRUE(d.ok());
    ASSERT_EQ(state.load_raw, Decoder::lossless_jpeg_load_raw);
    // Equal dimensions make the module's buffer as long as ref, which count_differences relies on
    // below.
    ASSERT_EQ(state.raw_width, w);
    ASSERT_EQ(state.raw_height, h);
    d.run(lossless_jpeg_load_raw);
    EXPECT_EQ(state.data_error, 0);
    EXPECT_EQ(count_differences(ref, state.raw_image), 0u);
}

namespace {

// Decodes a made file with the module and with LibRaw: both must give the
// samples the file was made from.
void expect_made_file_decodes(const std::string &path, const std::vector<uint16_t> &truth, Decoder expected,
                              void (*decoder)()) {
    int w = 0, h = 0;
    const std::vector<uint16_t> ref = libraw_samples(path, &w, &h);
    // The sizes must agree before ref.data() is read over the length of truth. A failed ASSERT
    // leaves only this helper, so a calling loop goes on with its next case.
    ASSERT_EQ(ref.size(), truth.size()) << path;
    EXPECT_EQ(count_differences(truth, ref.data()), 0u) << "LibRaw on " << path;
    Decoded d(path);
    ASSERT_TRUE(d.ok()) << path;
    ASSERT_EQ(state.load_raw, expected) << path;
    d.run(decoder);
    EXPECT_EQ(state.data_error, 0) << path;
    EXPECT_EQ(count_differences(truth, state.raw_image), 0u) << path;
}

}  // namespace

TEST(LosslessJpegDecoders, MadeDngFilesMatchTheirSamples) {
    vztest::ScratchDir dir;
    struct Case {
        const char *label;
        // A tile size of 0 stands for the single strip. In the ragged case, 100 x 70 needs three
        // 48 x 32 tiles each way, and the last ones hold just 100 - 96 = 4 columns and 70 - 64 = 6
        // rows of picture.
        int width, height, bits, tileWidth, tileLength, psv;
        bool twoColumns, bigEndian;
    } cases[] = {
            {"tiles 12-bit", 96, 64, 12, 32, 32, 1, true, false},
            {"ragged tiles", 100, 70, 14, 48, 32, 6, true, false},
            {"one strip", 64, 40, 16, 0, 0, 4, false, false},
            {"big-endian tiles", 64, 64, 12, 64, 16, 7, true, true},
    };
    for (const Case &c : cases) {
        rawfix::CfaDngLayout s;
        s.width = c.width;
        s.height = c.height;
        s.bits = c.bits;
        s.tileWidth = c.tileWidth;
        s.tileLength = c.tileLength;
        s.psv = c.psv;
        s.twoColumnFrame = c.twoColumns;
        s.bigEndian = c.bigEndian;
        s.pixels = rawfix::sensorSamples(c.width, c.height, c.bits, 7);
        const std::string path = dir.file(std::string(c.label) + ".dng");
        ASSERT_TRUE(rawfix::writeCfaDng(path, s)) << c.label;
        SCOPED_TRACE(c.label);
        expect_made_file_decodes(path, s.pixels, Decoder::lossless_dng_load_raw, lossless_dng_load_raw);
    }
}

TEST(LosslessJpegDecoders, PackedDngRowsMatchTheirSamples) {
    vztest::ScratchDir dir;
    for (int bits : {10, 12, 14}) {
        rawfix::CfaDngLayout s;
        // At 70 samples, a row takes 87.5 bytes for 10 bits, 105 for 12 and 122.5 for 14, so two
        // of the three depths end a row in the middle of a byte.
        s.width = 70;
        s.height = 30;
        s.bits = bits;
        // 1 is TIFF's code for uncompressed data, which is why the packed decoder is expected here
        // and not the lossless one.
        s.compression = 1;
        s.pixels = rawfix::sensorSamples(s.width, s.height, bits, 3);
        const std::string path = dir.file("packed" + std::to_string(bits) + ".dng");
        ASSERT_TRUE(rawfix::writeCfaDng(path, s));
        SCOPED_TRACE(bits);
        expect_made_file_decodes(path, s.pixels, Decoder::packed_dng_load_raw, packed_dng_load_raw);
    }
}

TEST(LosslessJpegDecoders, MadeCanonSlicesMatchTheirSamples) {
    vztest::ScratchDir dir;
    rawfix::Cr2LikeLayout s;
    // The layout's own default size and precision shape the samples, so the two cannot disagree.
    s.pixels = rawfix::sensorSamples(s.rawWidth, s.rawHeight, s.precision, 11);
    const std::string path = dir.file("slices.cr2");
    ASSERT_TRUE(rawfix::writeCr2Like(path, s));
    expect_made_file_decodes(path, s.pixels, Decoder::lossless_jpeg_load_raw, lossless_jpeg_load_raw);
}
