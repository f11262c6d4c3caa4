// The data folders next to the executable: the generated ICC profiles must be
// version 2 with a plain 'desc' text and pure-gamma 'curv' curves, since the
// program and other readers rely on that form. The gamma-encoded ones all
// take the 2.2 power that the results of raw sources are encoded with.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

std::vector<unsigned char> readAll(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(f), {});
}

uint32_t be32(const std::vector<unsigned char> &b, size_t off) {
    return (uint32_t(b[off]) << 24) | (uint32_t(b[off + 1]) << 16) | (uint32_t(b[off + 2]) << 8) | b[off + 3];
}

// Returns the offset and size of a tag, or {0, 0}.
std::pair<uint32_t, uint32_t> findTag(const std::vector<unsigned char> &b, const char *sig) {
    const uint32_t count = be32(b, 128);
    for (uint32_t i = 0; i < count && 132 + 12 * (i + 1) <= b.size(); ++i) {
        const size_t e = 132 + 12 * size_t(i);
        if (std::string(b.begin() + e, b.begin() + e + 4) == sig) return {be32(b, e + 4), be32(b, e + 8)};
    }
    return {0, 0};
}

struct ProfileCase {
    const char *file;
    const char *descPrefix;
    int gamma256;  // pure gamma in u8.8
};

}  // namespace

TEST(DataFolders, IccProfilesAreVersion2WithTextDescriptionAndCurves) {
    const ProfileCase cases[] = {
            {"sRGB Profile.icc", "sRGB", 563},        {"AdobeRGB1998.icc", "Adobe RGB", 563},
            {"ProPhoto.icm", "ProPhoto RGB", 563},    {"sRGBLinear.icc", "sRGB", 256},
            {"AdobeRGBLinear.icc", "Adobe RGB", 256}, {"ProPhotoRGBLinear.icc", "ProPhoto RGB", 256},
    };
    for (const ProfileCase &c : cases) {
        SCOPED_TRACE(c.file);
        const std::vector<unsigned char> b = readAll(vztest::binDir() + "/ICCProfiles/" + c.file);
        ASSERT_GT(b.size(), 132u);
        EXPECT_EQ(b.size(), be32(b, 0)) << "header size matches the file";
        EXPECT_EQ(2, b[8]) << "major version";
        EXPECT_EQ("acsp", std::string(b.begin() + 36, b.begin() + 40));

        const auto desc = findTag(b, "desc");
        ASSERT_GT(desc.second, 12u);
        ASSERT_LE(size_t(desc.first) + desc.second, b.size());
        EXPECT_EQ("desc", std::string(b.begin() + desc.first, b.begin() + desc.first + 4));
        const uint32_t n = be32(b, desc.first + 8);
        ASSERT_LT(n, 256u) << "the description fits the short form readers look for";
        const std::string text(b.begin() + desc.first + 12, b.begin() + desc.first + 12 + n);
        EXPECT_EQ(0u, text.find(c.descPrefix)) << text;

        for (const char *trc : {"rTRC", "gTRC", "bTRC"}) {
            const auto t = findTag(b, trc);
            ASSERT_GT(t.second, 12u) << trc;
            EXPECT_EQ("curv", std::string(b.begin() + t.first, b.begin() + t.first + 4));
            const uint32_t entries = be32(b, t.first + 8);
            ASSERT_EQ(1u, entries) << "a pure gamma is one u8.8 value";
            EXPECT_EQ(c.gamma256, (b[t.first + 12] << 8) | b[t.first + 13]);
        }
    }
}
