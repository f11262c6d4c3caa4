// Tiled 16-bit plane stores.
#include <gtest/gtest.h>

#include "zoredevi/cBitmapU16T.h"
#include "zoredevi/cException.h"

using namespace ZoRedevi;

namespace {

TEST(BitmapU16T, TilesAndScanlines) {
    cBitmapU16T t(1000, 2000, 7);
    EXPECT_EQ(14000, t.GetStride());
    EXPECT_EQ(748, t.fTileHeight);
    EXPECT_EQ(3, t.fTileCount);
    EXPECT_EQ(static_cast<uint16_t *>(t.fTiles[1]), t.GetScanline(748));
    EXPECT_EQ(static_cast<uint16_t *>(t.fTiles[2]) + 503 * 7000, t.GetScanline(1999));
    // Every row is writable across its whole width.
    for (int y : {0, 747, 748, 1999}) t.GetScanline(y)[6999] = static_cast<uint16_t>(y);
    EXPECT_EQ(1999, t.GetScanline(1999)[6999]);
    try {
        cBitmapU16T bad(4, 4, 0);
        FAIL();
    } catch (const cArgumentException &e) {
        EXPECT_STREQ("Argument pPlane must be greater than zero.", e.GetMessage());
    }
    EXPECT_THROW(cBitmapU16T(1 << 20, 2, 7), cInvalidOperationException);  // a row wider than a tile
}

}  // namespace
