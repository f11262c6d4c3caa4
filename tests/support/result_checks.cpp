#include "result_checks.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "bracket_fixture.h"
#include "imageio/imageio.h"
#include "test_support.h"

namespace vztest {

std::string mainProgram() {
    return binDir() + "/VizivivazeZE";
}

std::vector<unsigned char> jpegPixels(const std::string &path, int *w, int *h) {
    int ii[IMAGEINFOS_INTS] = {};
    if (infojpg(path.c_str(), ii) < 1) return {};
    std::vector<unsigned char> px(static_cast<size_t>(ii[0]) * ii[1] * ii[2]);
    if (BMreadjpgflat(path.c_str(), px.data()) < 1) return {};
    if (w) *w = ii[0];
    if (h) *h = ii[1];
    return px;
}

void expectPicture(const std::vector<unsigned char> &px) {
    ASSERT_FALSE(px.empty());
    const auto mm = std::minmax_element(px.begin(), px.end());
    double sum = 0;
    for (unsigned char v : px) sum += v;
    const double mean = sum / px.size();
    EXPECT_GT(*mm.second - *mm.first, 60);
    EXPECT_GT(mean, 20);
    EXPECT_LT(mean, 235);
}

void RunInScratch::threeJpegs() {
    ASSERT_EQ(3u, writeBracket(dir.path(), "s", threeShots(), 48, 32).size());
}

}  // namespace vztest
