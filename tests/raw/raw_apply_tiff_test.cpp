// Choice of the raw directory, its decoder and the thumbnail.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "raw/raw_parsers.h"
#include "raw/raw_readers.h"
#include "raw_fixture.h"

using namespace vzraw;

namespace {

// Feeds hand-made directory records to apply_tiff and checks which one becomes the raw image,
// which decoder it gets and which one serves as thumbnail. dir builds a zeroed record with the
// fields that steer the choice. select opens a fresh 16-byte file, copies maker, shot number and
// records into the shared state and runs the selection. The tests then read the outcome from that
// state, so it has to be checked before the next select call.
TiffIfd dir(int w, int h, int bps, int comp, int samples, int64_t bytes, int64_t offset = 1000) {
    TiffIfd d{};
    d.width = w;
    d.height = h;
    d.bps = bps;
    d.compression = comp;
    d.samples = samples;
    d.byte_count = bytes;
    d.offset = offset;
    return d;
}

// Runs the selection over the given directories on an empty file.
void select(const std::vector<TiffIfd> &dirs, const char *make = "Zudi", unsigned shot = 0) {
    static std::unique_ptr<rawfix::OpenBytes> open;
    // Destroyed before the next one is built, so that its destructor cannot run after the new
    // constructor has set up the state.
    open.reset();
    open.reset(new rawfix::OpenBytes(std::vector<uint8_t>(16, 0)));
    std::strcpy(state.make, make);
    state.shot_select = shot;
    for (size_t i = 0; i < dirs.size(); i++) state.tiff_ifd[i] = dirs[i];
    state.tiff_nifds = static_cast<unsigned>(dirs.size());
    apply_tiff();
}

}  // namespace

TEST(RawApplyTiff, ChoiceOfTheRawDirectory) {
    // The two records differ in their offset alone, which therefore shows which one was picked.
    const TiffIfd a = dir(100, 80, 12, 1, 1, 12000, 111), b = dir(100, 80, 12, 1, 1, 12000, 222);
    select({a, b}, "Zudi", 1);
    EXPECT_EQ(state.data_offset, 222);
    select({a, b}, "Zudi", 0);
    EXPECT_EQ(state.data_offset, 111);
    // A large 3-sample JPEG preview is never the raw image.
    select({dir(6000, 4000, 8, 6, 3, 100000, 5), dir(3000, 2000, 12, 1, 1, 9000000, 77)});
    // The preview has more pixels but is passed over; size, depth and compression all come from
    // the second record.
    EXPECT_EQ(state.data_offset, 77);
    EXPECT_EQ(state.raw_width, 3000);
    EXPECT_EQ(state.tiff_bps, 12u);
    EXPECT_EQ(state.tiff_compress, 1u);
}

TEST(RawApplyTiff, DecoderByCompressionAndSize) {
    struct Case {
        const char *label, *make;
        // The byte count decides the packing. 100 x 80 samples of 14 bits take 14000 bytes when
        // packed and 16000 when each fills two bytes.
        TiffIfd d;
        Decoder want;
        // Expected depth, which can differ from the stored one: the uncompressed case raises 12 to
        // 14 and compression 32767 raises 8 to 12. A maximum of 0 means that the selection sets
        // none.
        unsigned bps, flags, maximum;
        int sony;
    } cases[] = {
        {"12-bit packed", "Zudi", dir(100, 80, 12, 1, 1, 12000), Decoder::packed_load_raw, 12, 0, 0, 0},
        {"14-bit in 16", "Zudi", dir(100, 80, 14, 1, 1, 16000), Decoder::unpacked_load_raw, 14, 0, 0, 0},
        {"14-bit packed", "Zudi", dir(100, 80, 14, 1, 1, 14000), Decoder::packed_load_raw, 14, 0, 0, 0},
        {"Sony uncompressed", "SONY", dir(100, 80, 12, 1, 1, 16000), Decoder::unpacked_load_raw, 14, 0, 0, 1},
        {"Sony ARW2", "SONY", dir(100, 80, 8, 32767, 1, 8000), Decoder::sony_arw2_load_raw, 12, 0, 4095, 0},
        {"8-bit", "Kodak", dir(100, 80, 8, 1, 1, 8000), Decoder::eight_bit_load_raw, 8, 0, 0, 0},
        {"lossless JPEG", "Canon", dir(100, 80, 12, 6, 1, 500), Decoder::lossless_jpeg_load_raw, 12, 0, 0, 0},
        {"Nikon yuv", "Nikon", dir(100, 80, 12, 34713, 1, 24000), Decoder::nikon_yuv_load_raw, 12, 0, 0, 0},
        {"Nikon 2 bytes", "Nikon", dir(100, 80, 12, 34713, 1, 16000), Decoder::unpacked_load_raw, 12, 4, 0, 0},
        {"Pentax", "Pentax", dir(100, 80, 12, 65535, 1, 500), Decoder::pentax_load_raw, 12, 0, 0, 0},
    };
    for (const Case &c : cases) {
        select({c.d}, c.make);
        EXPECT_EQ(state.load_raw, c.want) << c.label;
        EXPECT_EQ(state.tiff_bps, c.bps) << c.label;
        EXPECT_EQ(state.load_flags, c.flags) << c.label;
        EXPECT_EQ(state.maximum, c.maximum) << c.label;
        EXPECT_EQ(state.is_sony_uncompressed, c.sony) << c.label;
    }
    // An unknown compression is not raw.
    select({dir(100, 80, 12, 12345, 1, 500)});
    EXPECT_EQ(state.is_raw, 0u);
}

TEST(RawApplyTiff, OrdinaryImagesAreNotRaw) {
    select({dir(640, 480, 8, 1, 3, 921600)});
    EXPECT_EQ(state.is_raw, 0u);
    // One byte per pixel, 640 x 480 = 307200. This record and the next are equal, so the maker's
    // name alone decides.
    select({dir(640, 480, 8, 1, 1, 307200)}, "Zudi");
    EXPECT_EQ(state.is_raw, 0u) << "8 bits from an unknown maker";
    select({dir(640, 480, 8, 1, 1, 307200)}, "EASTMAN KODAK");
    EXPECT_EQ(state.is_raw, 1u);
}

TEST(RawApplyTiff, OrientationExposureTilesAndThumbnail) {
    TiffIfd d0 = dir(1600, 1200, 8, 1, 3, 100, 10), d1 = dir(640, 480, 8, 1, 3, 100, 20),
            d2 = dir(2000, 1500, 12, 1, 3, 100, 30), raw = dir(4000, 3000, 14, 1, 1, 24000000, 40);
    d1.flip = 6;
    d2.flip = 3;
    d2.shutter = 0.25f;
    raw.tile_width = 0;
    select({d0, d1, d2, raw});
    EXPECT_EQ(state.tiff_flip, 6) << "the first directory with an orientation";
    // A tile width of 0 means no tiles, and it becomes the largest int so that no column reaches a
    // tile edge.
    EXPECT_EQ(state.tile_width, unsigned(INT_MAX));
    // Directories without their own time take a later one's.
    EXPECT_FLOAT_EQ(state.tiff_ifd[0].shutter, 0.25f);
    // The raw directory is the last one, so there is no later time to take.
    EXPECT_FLOAT_EQ(state.tiff_ifd[3].shutter, 0.0f);
    // 1600 x 1200 / 65 beats 640 x 480 / 65 and 2000 x 1500 / 145.
    EXPECT_EQ(state.thumb_offset, 10);
    // The scores are about 29538 against 4726 and 20690; the divisor is the squared bit depth plus
    // one.
    EXPECT_EQ(state.thumb_width, 1600);
    // The depth sits in the low five bits and the sample count above them: 8 + 3 x 32 = 104.
    EXPECT_EQ(state.thumb_misc, 8u | 3u << 5);
    EXPECT_EQ(state.thumb_load_raw, Decoder::kodak_thumb_load_raw);
    EXPECT_EQ(state.raw_spp, 1);
}
