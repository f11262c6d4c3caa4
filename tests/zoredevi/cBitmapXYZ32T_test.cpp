// Tiled float bitmaps.
#include <gtest/gtest.h>

#include <vector>

#include "zoredevi/cBitmapFloat3.h"
#include "zoredevi/cBitmapXYZ32T.h"
#include "zoredevi/cException.h"

using namespace ZoRedevi;

namespace {

TEST(BitmapXYZ32T, RowsThroughTheTiles) {
    // 873 rows a tile at this width: rows 872 and 873 lie in two tiles.
    cBitmapXYZ32T t(1000, 900);
    EXPECT_EQ(873, t.fTileHeight);
    EXPECT_EQ(2, t.fTileCount);
    std::vector<float> src(3000 * 900);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<float>(i % 977);
    t.CopyFromXYZ32(1000, 900, 12000, src.data());
    for (int y : {0, 872, 873, 899}) EXPECT_EQ(src[3000 * static_cast<size_t>(y) + 2999], t.GetScanline(y)[2999]);
    EXPECT_THROW(t.CopyFromXYZ32(1000, 899, 12000, src.data()), cArgumentException);
    EXPECT_THROW(cBitmapXYZ32T(0, 1), cArgumentException);
}

}  // namespace
