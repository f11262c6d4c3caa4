// Padded layout, tiles, the bounds-checked copy and guard bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "zoredevi/cException.h"
#include "zoredevi/cMemUtils.h"

using namespace ZoRedevi;

namespace {

// Tests the memory helpers beneath the bitmaps: padded rows, images split into tiles, a copy that
// refuses to leave its block, and guard bytes. An allocation returns its layout through reference
// arguments, and for tiles the same count and height are handed back when freeing. Running out of
// room yields a null pointer, while a bad argument or an oversized row throws.
TEST(MemUtils, StridesAndPlainBlocks) {
    // Five pixels take up the room of eight: 8 * 3 = 24 bytes.
    EXPECT_EQ(24, cMemUtils::GetBitmapStride(5, 3));
    int stride = 0;
    void *b = cMemUtils::BitmapAlloc(5, 5, 3, stride);
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(24, stride);
    cMemUtils::BitmapFree(b);
    // A stride beyond an int is refused like exhausted memory.
    EXPECT_EQ(nullptr, cMemUtils::BitmapAlloc(0x7FFFFFF0, 1, 12, stride));
}

TEST(MemUtils, TileLayouts) {
    struct Case {
        int w, h, bytes;
        int stride, tileHeight, tileCount;
    };
    // A tile holds as many whole rows as fit into 10485760 bytes: 10485760 / 12000 gives 873, and
    // 2000 rows then need three tiles. A single pixel of 4 bytes still takes a row of 16, hence
    // 655360 rows in a tile.
    const Case cases[] = {
        {1000, 2000, 12, 12000, 873, 3},
        {1, 1, 4, 16, 655360, 1},
        {1000, 2000, 14, 14000, 748, 3},
    };
    for (const Case &c : cases) {
        int stride = 0, count = 0, tileHeight = 0;
        void **tiles = cMemUtils::TiledBitmapAlloc(c.w, c.h, c.bytes, stride, count, tileHeight);
        ASSERT_NE(nullptr, tiles);
        EXPECT_EQ(c.stride, stride);
        EXPECT_EQ(c.tileHeight, tileHeight);
        EXPECT_EQ(c.tileCount, count);
        cMemUtils::TiledBitmapFree(tiles, count, tileHeight);
    }
    // A padded row of exactly 10 MiB is one row a tile; one pixel more is refused.
    int stride = 0, count = 0, tileHeight = 0;
    void **tiles = cMemUtils::TiledBitmapAlloc(10485760 / 4, 3, 4, stride, count, tileHeight);
    ASSERT_NE(nullptr, tiles);
    EXPECT_EQ(1, tileHeight);
    // The count is height / tile height + 1, here 3 / 1 + 1 = 4, so it can exceed the number of
    // tiles that hold rows. Freeing must use this returned count.
    EXPECT_EQ(4, count);
    cMemUtils::TiledBitmapFree(tiles, count, tileHeight);
    try {
        cMemUtils::TiledBitmapAlloc(10485760 / 4 + 1, 3, 4, stride, count, tileHeight);
        FAIL();
    } catch (const cInvalidOperationException &e) {
        EXPECT_STREQ("Scanline width exceeds max tile size.", e.GetMessage());
    }
    const struct {
        int w, h, b;
        const char *message;
    } refused[] = {{0, 1, 1, "Argument 'pWidth' cannot be less or equal to 0."},
                   {1, -1, 1, "Argument 'pHeight' cannot be less or equal to 0."},
                   {1, 1, 0, "Argument 'pPixelByteSize' cannot be less or equal to 0."}};
    for (const auto &r : refused) {
        try {
            cMemUtils::TiledBitmapAlloc(r.w, r.h, r.b, stride, count, tileHeight);
            FAIL() << r.message;
        } catch (const cArgumentException &e) {
            EXPECT_STREQ(r.message, e.GetMessage());
        }
    }
}

TEST(MemUtils, FreeingTilesWithAHoleReleasesTheRestThenThrows) {
    // Calloc clears the array, so tiles[1] stays null and forms the hole between two real blocks.
    void **tiles = static_cast<void **>(cMemUtils::Calloc(3, sizeof(void *)));
    tiles[0] = cMemUtils::Malloc(16);
    tiles[2] = cMemUtils::Malloc(16);
    try {
        // The call takes the array along with its tiles, even when it throws, so the test must not
        // free them again.
        cMemUtils::TiledBitmapFree(tiles, 3, 1);
        FAIL();
    } catch (const cInvalidOperationException &e) {
        EXPECT_STREQ("Tiles array contains one or several null tiles.", e.GetMessage());
    }
}

TEST(MemUtils, SafeMemCopyStaysInsideTheBlock) {
    unsigned char block[16] = {};
    const unsigned char src[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Bytes 12 to 15 end exactly at the block's edge, the furthest a copy may reach. One byte
    // more, as in the first case below, is refused.
    cMemUtils::SafeMemCopy(block + 12, src, 4, block, 16);
    EXPECT_EQ(4, block[15]);
    const struct {
        void *dst;
        const void *s;
        uint32_t n;
        uint32_t len;
        const char *message;
    } cases[] = {
        {block + 12, src, 5, 16, "Cannot copy outside of memory block."},
        {block + 16, src, 1, 16, "Argument 'pDst' cannot be greater than or equal to 'pBlockStart + pBlockLength'."},
        {block, src, 0, 16, "Argument 'pByteCount' must be greater than zero."},
        {block, src, 1, 0, "Argument 'pBlockLength' must be greater than zero."},
        {block, nullptr, 1, 16, "Argument 'pSrc' cannot be null."},
    };
    for (const auto &c : cases) {
        try {
            cMemUtils::SafeMemCopy(c.dst, c.s, c.n, block, c.len);
            // Both argument and operation errors may arrive here, so the base class is caught and
            // the message tells them apart.
            FAIL() << c.message;
        } catch (const cException &e) {
            EXPECT_STREQ(c.message, e.GetMessage());
        }
    }
    try {
        // The block is said to start one byte later than the destination. Both pointers lie in the
        // same array, which keeps their comparison well defined.
        cMemUtils::SafeMemCopy(block, src, 1, block + 1, 8);
        FAIL();
    } catch (const cArgumentException &e) {
        EXPECT_STREQ("Argument 'pDst' cannot be less than 'pBlockStart'.", e.GetMessage());
    }
}

TEST(MemUtils, GuardBytesFollowTheAddress) {
    // The alignment fixes the lowest two bits of the address, so byte i sits at an address with
    // remainder i modulo 4. Without it the four expected guards could appear in a shifted order.
    alignas(4) unsigned char bytes[4] = {};
    const unsigned char expected[4] = {0xBC, 0x15, 0xEF, 0xFA};
    for (int i = 0; i < 4; ++i) {
        cMemUtils::MarkByte(bytes + i);
        EXPECT_EQ(expected[i], bytes[i]);
        cMemUtils::CheckByte(bytes + i);  // returns: the guard is intact
    }
}

}  // namespace
