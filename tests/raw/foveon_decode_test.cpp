// Foveon decoders, the CAMF container (both encodings, parameter and
// matrix lookups) and the curve helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foveon_camf.h"
#include "raw/decoders.h"
#include "raw/raw_readers.h"
#include "raw_fixture.h"

using namespace vzraw;

TEST(FoveonCurves, ApplyMakeAndAverage) {
    // The first element is the number of entries, and value i is found at element i + 1. Index 9
    // therefore reads the last one, 90, and index 10 is outside and gives 0. A negative index
    // reads the same entry and negates it.
    int16_t curve[11] = {10, 0, 1, 2, 3, 4, 5, 6, 7, 8, 90};
    EXPECT_EQ(foveon_apply_curve(curve, 10), 0);
    EXPECT_EQ(foveon_apply_curve(curve, -10), 0);
    EXPECT_EQ(foveon_apply_curve(curve, 9), 90);
    EXPECT_EQ(foveon_apply_curve(curve, -9), -90);
    // The curve is allocated for the caller, who must free it. Its first element is again the
    // length.
    int16_t *made = foveon_make_curve(1, 1, 0);
    EXPECT_EQ(made[0], 15);
    EXPECT_EQ(made[1], 0);
    std::free(made);
    // Channel values every 4 samples.
    const int16_t row[4 * 5] = {10, 0, 0, 0, 20, 0, 0, 0, 30, 0, 0, 0, 100, 0, 0, 0, 0, 0, 0, 0};
    const int two[2] = {1, 2}, four[2] = {1, 4};
    // The range is inclusive and counts samples of one channel: (20 + 30) / 2 = 25.
    EXPECT_FLOAT_EQ(foveon_avg(row, two, 0), 25);
    // With four values the largest and the smallest are dropped first, so the outlier 100 has no
    // effect and the mean of 20 and 30 remains.
    EXPECT_FLOAT_EQ(foveon_avg(row, four, 0), (20 + 30 + 100 + 0 - 100 - 0) / 2.0f);
}

TEST(FoveonCamf, LookupsAndTheirLimits) {
    reset_state();
    // Reading 16- and 32-bit values depends on this byte order, here little-endian. It is set
    // after reset_state so that the reset can't undo it.
    state.order = 0x4949;
    rawfix::Camf camf;
    camf.param("IncludeBlocks", {{"ColorDQ", "1"}, {"Other", "x"}});
    camf.matrix("Three", {1, 3}, {7, 8, 9});
    // Four dimensions are one more than the three that dim can hold, so the lookup has to refuse
    // this matrix.
    camf.matrix("TooDeep", {1, 1, 1, 1}, {1});
    // Type 0 holds 16-bit elements. In little-endian order the single word 0x00020001 is the pair
    // 1, 2, which must come back widened to 32 bits.
    camf.matrix("Shorts", {2}, {0x00020001u}, 0);
    camf.install();
    EXPECT_STREQ(foveon_camf_param("IncludeBlocks", "Other"), "x");
    EXPECT_EQ(foveon_camf_param("IncludeBlocks", "Missing"), nullptr);
    EXPECT_EQ(foveon_camf_param("NoBlock", "ColorDQ"), nullptr);
    unsigned dim[3];
    uint32_t *m = static_cast<uint32_t *>(foveon_camf_matrix(dim, "Three"));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(dim[0], 1u);
    EXPECT_EQ(dim[1], 3u);
    // A dimension the matrix doesn't have is reported as 1, so the product of all three is still
    // the element count.
    EXPECT_EQ(dim[2], 1u);
    EXPECT_EQ(m[2], 9u);
    std::free(m);
    testing::internal::CaptureStderr();
    EXPECT_EQ(foveon_camf_matrix(dim, "TooDeep"), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("\"TooDeep\" matrix not found!"), std::string::npos);
    uint32_t s[2];
    EXPECT_EQ(foveon_fixed(s, 2, "Shorts"), 1);
    EXPECT_EQ(s[0], 1u);
    EXPECT_EQ(s[1], 2u);
    // The request is for five values but the matrix has three. The marker 77 in the last place
    // shows that the copy stops at the matrix's own size.
    uint32_t more[5] = {0, 0, 0, 0, 77};
    EXPECT_EQ(foveon_fixed(more, 5, "Three"), 1) << "copies what the matrix holds";
    EXPECT_EQ(more[4], 77u);
    EXPECT_EQ(foveon_fixed(more, 1, nullptr), 0);
    // A block length of 0 ends the walk.
    state.meta_data[8] = state.meta_data[9] = state.meta_data[10] = state.meta_data[11] = 0;
    testing::internal::CaptureStderr();
    // The matrix is still in the data, but the walk over the blocks now ends before reaching it.
    EXPECT_EQ(foveon_camf_matrix(dim, "Three"), nullptr);
    // Ends the capture. The text is dropped because the message itself was checked above.
    testing::internal::GetCapturedStderr();
    release_state_buffers();
}

// Decoding combines the bytes with a sequence that depends on the seed and not on the data, so
// doing it twice cancels out. This checks the round trip without a table of expected bytes.
TEST(FoveonCamf, ScrambledBlockDecodedTwiceComesBack) {
    // A header of five 4-byte values, followed by 64 bytes of data. meta_length below counts the
    // data alone.
    std::vector<uint8_t> file(20 + 64);
    file[0] = 2;  // type 2, then two ignored values, wide, high (the seed)
    file[16] = 123;
    for (int i = 0; i < 64; i++) file[size_t(20 + i)] = uint8_t(i * 5);
    const std::vector<uint8_t> original(file.begin() + 20, file.end());
    rawfix::OpenBytes open(file);
    state.meta_offset = 0;
    state.meta_length = 64;
    foveon_load_camf();
    ASSERT_NE(state.meta_data, nullptr);
    std::vector<uint8_t> once(state.meta_data, state.meta_data + 64);
    // Without this check a decoder that changed nothing would pass the round trip as well.
    EXPECT_NE(once, original);
    // Scramble the scrambled bytes with the same seed: the original returns.
    std::memcpy(&file[20], once.data(), 64);
    rawfix::OpenBytes again(file);
    state.meta_offset = 0;
    state.meta_length = 64;
    foveon_load_camf();
    EXPECT_EQ(std::vector<uint8_t>(state.meta_data, state.meta_data + 64), original);
    release_state_buffers();
}

TEST(FoveonDecoders, PlanesAtRoundedOffsets) {
    // Codes: "0" is a difference of 0, "1" one of category 1.
    rawfix::Bytes b(true);
    b.zeros(8);
    b.u8(1).u8(0x00).u8(1).u8(0x80);
    // The remaining eleven categories are never reached, since the two one-bit codes already cover
    // both values of the next bit.
    for (int i = 2; i < 13; i++) b.u8(9).u8(0);
    b.u16(0);
    // The lengths of the planes, each rounded up to a multiple of 16 to find the next one. The
    // first starts at 48, the second at 48 + 112 = 160 and the third at 160 + 32 = 192.
    b.u32(100).u32(30).u32(0);
    // The plane positions written below count on the header being exactly 48 bytes long.
    ASSERT_EQ(b.size(), 48u);
    b.padTo(300);
    // The first bit is the code for category 1 and the second the sign: 11 is +1 and 10 is -1. The
    // zero bits that follow are differences of 0.
    const uint8_t first[3] = {0b11000000, 0b10000000, 0b11000000};  // +1, -1, +1
    b.data()[48] = first[0];
    b.data()[160] = first[1];
    b.data()[192] = first[2];
    rawfix::OpenBytes open(b.data());
    state.width = state.height = 2;
    state.data_offset = 0;
    state.image = static_cast<uint16_t(*)[4]>(std::calloc(4, sizeof *state.image));
    foveon_dp_load_raw();
    // Prediction starts at 512, so the first differences give 513, 511 and 513. The last pixel has
    // met only zero differences and stays at 512.
    EXPECT_EQ(state.image[0][0], 513);
    EXPECT_EQ(state.image[0][1], 511);
    EXPECT_EQ(state.image[0][2], 513);
    EXPECT_EQ(state.image[3][0], 512);
    release_state_buffers();
}

TEST(FoveonDecoders, WordsPerPixelOrATree) {
    {
        SCOPED_TRACE("one word per pixel");
        rawfix::Bytes b(true);
        // The table of differences: index i stands for 3 * i.
        for (int i = 0; i < 1024; i++) b.u16(unsigned(i * 3));
        // Three 10-bit indices share a word, the lowest bits belonging to channel 2 and the
        // highest to channel 0. Indices 1, 2 and 3 thus give 3, 6 and 9.
        b.u32(1u | 2u << 10 | 3u << 20).u32(4u);
        rawfix::OpenBytes open(b.data());
        state.width = 2;
        state.height = 1;
        state.load_flags = 1;
        state.image = static_cast<uint16_t(*)[4]>(std::calloc(2, sizeof *state.image));
        foveon_sd_load_raw();
        EXPECT_EQ(state.image[0][2], 3);
        EXPECT_EQ(state.image[0][1], 6);
        EXPECT_EQ(state.image[0][0], 9);
        // Values add up along the row: index 4 is a difference of 12, on top of the 3 of the pixel
        // before.
        EXPECT_EQ(state.image[1][2], 3 + 12);
        release_state_buffers();
    }
    {
        SCOPED_TRACE("a decoding tree of two codes");
        rawfix::Bytes b(true);
        for (int i = 0; i < 1024; i++) b.u16(i == 1 ? 5 : 0);
        // A code's length is in the top five bits and its bits are at the bottom, so entries 0 and
        // 1 are the one-bit codes 0 and 1. The filler matches neither.
        for (int i = 0; i < 1024; i++) b.u32(i == 0 ? 1u << 27 : i == 1 ? (1u << 27 | 1) : 0xFFFFFFFFu);
        // Six bits per row: 1 0 1 / 1 1 0 (big-endian words).
        b.u8(0b10111000).u8(0).u8(0).u8(0);
        rawfix::OpenBytes open(b.data());
        state.width = 2;
        state.height = 1;
        std::strcpy(state.model, "SD14");
        state.image = static_cast<uint16_t(*)[4]>(std::calloc(2, sizeof *state.image));
        foveon_sd_load_raw();
        EXPECT_EQ(state.image[0][0], 5);
        EXPECT_EQ(state.image[0][1], 0);
        EXPECT_EQ(state.image[0][2], 5);
        // Code 1 adds 5 and code 0 adds nothing, separately for each channel: 5 + 5, 0 + 5 and 5 +
        // 0.
        EXPECT_EQ(state.image[1][0], 10);
        EXPECT_EQ(state.image[1][1], 5);
        EXPECT_EQ(state.image[1][2], 5);
        release_state_buffers();
    }
    {
        SCOPED_TRACE("a tree that does not fit");
        rawfix::Bytes b(true);
        // 2048 zero bytes are the 1024 differences of 16 bits that come before the codes.
        b.zeros(2048);
        for (int i = 0; i < 1024; i++) b.u32(0xFFFFFFFFu);  // no leaf: every prefix grows
        rawfix::OpenBytes open(b.data());
        state.width = state.height = 1;
        state.image = static_cast<uint16_t(*)[4]>(std::calloc(1, sizeof *state.image));
        testing::internal::CaptureStderr();
        // The decoder must give up with an exception when its table is full, and not write past
        // it. The message goes to stderr before that, so the capture has to start first.
        EXPECT_THROW(foveon_sd_load_raw(), RawFailure);
        EXPECT_NE(testing::internal::GetCapturedStderr().find("decoder table overflow"), std::string::npos);
        release_state_buffers();
    }
}
