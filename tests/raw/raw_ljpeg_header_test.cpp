// Lossless JPEG header reader and Huffman lookup tables.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "raw/raw_ljpeg_header.h"
#include "raw/raw_stream.h"
#include "raw/raw_state.h"
#include "raw_fixture.h"

using namespace vzraw;

namespace {

struct Stream {
    std::vector<uint8_t> b;
    Stream &soi(uint8_t first = 0xFF) {
        b.push_back(first);
        b.push_back(0xD8);
        return *this;
    }
    Stream &seg(unsigned marker, const std::vector<uint8_t> &payload) {
        b.push_back(marker >> 8);
        b.push_back(marker & 0xFF);
        const unsigned len = static_cast<unsigned>(payload.size()) + 2;
        b.push_back(len >> 8);
        b.push_back(len & 0xFF);
        b.insert(b.end(), payload.begin(), payload.end());
        return *this;
    }
    // Frame: precision, height, width, components with sampling byte.
    Stream &sof(unsigned marker, int bits, int high, int wide, int comps, uint8_t sampling = 0x11) {
        std::vector<uint8_t> p = {uint8_t(bits), uint8_t(high >> 8), uint8_t(high), uint8_t(wide >> 8), uint8_t(wide),
                                  uint8_t(comps)};
        for (int c = 0; c < comps; c++) {
            p.push_back(uint8_t(c + 1));
            p.push_back(c == 0 ? sampling : 0x11);
            p.push_back(0);
        }
        return seg(marker, p);
    }
    Stream &sos(int comps, int psv, int pt) {
        std::vector<uint8_t> p = {uint8_t(comps)};
        for (int c = 0; c < comps; c++) {
            p.push_back(uint8_t(c + 1));
            p.push_back(0);
        }
        p.push_back(uint8_t(psv));
        p.push_back(0);
        p.push_back(uint8_t(pt));
        return seg(0xFFDA, p);
    }
    // One DHT table of class/destination c with the common DC counts.
    Stream &dht(std::vector<uint8_t> dests) {
        std::vector<uint8_t> p;
        for (uint8_t c : dests) {
            p.push_back(c);
            const uint8_t counts[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
            p.insert(p.end(), counts, counts + 16);
            for (int s = 0; s < 12; s++) p.push_back(uint8_t(s));
        }
        return seg(0xFFC4, p);
    }
};

void releaseTables(ljpeg_header &jh) {
    for (auto &t : jh.free) std::free(t);
    std::free(jh.row);
}

}  // namespace

TEST(LjpegHeader, FrameAndScanValues) {
    struct Case {
        const char *label;
        Stream s;
        int ok, bits, clrs, sraw;
    };
    std::vector<Case> cases;
    cases.push_back({"any first byte", Stream().soi(0x12).sof(0xFFC3, 12, 8, 16, 2).sos(2, 1, 0), 1, 12, 2, 0});
    cases.push_back({"sampling 0x21", Stream().soi().sof(0xFFC3, 12, 8, 16, 3, 0x21).sos(3, 1, 0), 1, 12, 4, 1});
    cases.push_back({"sampling 0x11", Stream().soi().sof(0xFFC3, 12, 8, 16, 3, 0x11).sos(3, 1, 0), 1, 12, 3, 0});
    cases.push_back({"point transform", Stream().soi().sof(0xFFC3, 14, 8, 16, 2).sos(2, 1, 2), 1, 12, 2, 0});
    cases.push_back({"precision 17", Stream().soi().sof(0xFFC3, 17, 8, 16, 2).sos(2, 1, 0), 0, 0, 0, 0});
    cases.push_back({"7 components", Stream().soi().sof(0xFFC3, 12, 8, 16, 7).sos(1, 1, 0), 0, 0, 0, 0});
    cases.push_back({"zero width", Stream().soi().sof(0xFFC3, 12, 8, 0, 2).sos(2, 1, 0), 0, 0, 0, 0});
    cases.push_back({"no start of image", Stream{{0xFF, 0xD9}}.sof(0xFFC3, 12, 8, 16, 2).sos(2, 1, 0), 0, 0, 0, 0});
    cases.push_back({"low marker", Stream().soi().seg(0xFF00, {1, 2}).sof(0xFFC3, 12, 8, 16, 2), 0, 0, 0, 0});
    cases.push_back({"cut before the scan", Stream().soi().sof(0xFFC3, 12, 8, 16, 2), 0, 0, 0, 0});
    for (Case &c : cases) {
        rawfix::OpenBytes open(c.s.b);
        ljpeg_header jh;
        EXPECT_EQ(ljpeg_start(&jh, 1), c.ok) << c.label;
        if (!c.ok) continue;
        EXPECT_EQ(jh.bits, c.bits) << c.label;
        EXPECT_EQ(jh.clrs, c.clrs) << c.label;
        EXPECT_EQ(jh.sraw, c.sraw) << c.label;
        EXPECT_EQ(jh.high, 8);
        EXPECT_EQ(jh.wide, 16);
        EXPECT_EQ(jh.algo, 0xC3);
        EXPECT_EQ(jh.psv, 1);
    }
}

TEST(LjpegHeader, ThreeComponentFrameSkipsAByteOutsideDng) {
    for (unsigned dng : {0u, 0x1040000u}) {
        // A stray byte after the 9-byte frame, then the scan header.
        Stream s;
        s.soi().sof(0xFFC3, 12, 8, 16, 1);
        s.b.push_back(0x00);
        s.sos(1, 1, 0);
        rawfix::OpenBytes open(s.b);
        state.dng_version = dng;
        ljpeg_header jh;
        // Without DNG version the stray byte is consumed and the scan is
        // found; in a DNG the stray byte breaks the marker sequence.
        EXPECT_EQ(ljpeg_start(&jh, 1), dng ? 0 : 1) << dng;
    }
}

TEST(LjpegHeader, TablesInFullModeOnly) {
    {
        Stream s;
        s.soi().sof(0xFFC3, 12, 8, 16, 2).sos(2, 1, 0);
        rawfix::OpenBytes open(s.b);
        ljpeg_header jh;
        EXPECT_EQ(ljpeg_start(&jh, 1), 1);
        state.ifp->seek(0, SEEK_SET);
        EXPECT_EQ(ljpeg_start(&jh, 0), 0) << "full mode needs a table";
    }
    {
        Stream s;
        s.soi().sof(0xFFC3, 12, 8, 16, 2).dht({0, 3}).seg(0xFFDD, {0x01, 0x02}).sos(2, 1, 0);
        rawfix::OpenBytes open(s.b);
        ljpeg_header jh;
        ASSERT_EQ(ljpeg_start(&jh, 0), 1);
        EXPECT_EQ(jh.huff[1], jh.huff[0]);
        EXPECT_EQ(jh.huff[2], jh.huff[0]);
        EXPECT_NE(jh.huff[3], jh.huff[0]);
        EXPECT_EQ(jh.huff[19], jh.huff[3]);
        EXPECT_EQ(jh.restart, 0x0102);
        EXPECT_NE(jh.row, nullptr);
        EXPECT_EQ(state.zero_after_ff, 1);
        releaseTables(jh);
    }
    {
        // A table that claims more symbols than its segment holds.
        Stream s;
        std::vector<uint8_t> p = {0};
        for (int i = 0; i < 16; i++) p.push_back(255);
        s.soi().sof(0xFFC3, 12, 8, 16, 2).seg(0xFFC4, p).sos(2, 1, 0);
        rawfix::OpenBytes open(s.b);
        ljpeg_header jh;
        EXPECT_EQ(ljpeg_start(&jh, 0), 1);
        releaseTables(jh);
    }
}

TEST(LjpegHeader, DecoderTableLayout) {
    const uint8_t layout[16 + 12] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    const uint8_t *cur = layout;
    uint16_t *t = make_decoder_ref(&cur);
    EXPECT_EQ(cur, layout + 28);
    EXPECT_EQ(t[0], 9);
    // The 2-bit code fills 128 entries, each 3-bit code 64.
    for (int i = 1; i <= 128; i++) ASSERT_EQ(t[i], 2 << 8 | 0) << i;
    for (int i = 129; i <= 192; i++) ASSERT_EQ(t[i], 3 << 8 | 1) << i;
    for (int i = 1; i <= 511; i++) ASSERT_NE(t[i], 0) << i;
    EXPECT_EQ(t[511], 9 << 8 | 11);
    EXPECT_EQ(t[512], 0);
    std::free(t);

    const uint8_t none[16] = {};
    cur = none;
    t = make_decoder_ref(&cur);
    EXPECT_EQ(t[0], 0);
    EXPECT_EQ(t[1], 0);
    std::free(t);
}

TEST(LjpegHeader, QuantisationTable) {
    std::vector<uint8_t> p = {0};
    for (int i = 0; i < 64; i++) {
        p.push_back(0);
        p.push_back(uint8_t(i + 1));
    }
    Stream s;
    s.soi().seg(0xFFDB, p).sof(0xFFC1, 8, 8, 8, 2).sos(2, 0, 0);
    rawfix::OpenBytes open(s.b);
    ljpeg_header jh;
    ASSERT_EQ(ljpeg_start(&jh, 1), 1);
    EXPECT_EQ(jh.quant[0], 1);
    EXPECT_EQ(jh.quant[63], 64);
    EXPECT_EQ(jh.algo, 0xC1);
}

// A short segment after a longer one reads zeros where its payload ends,
// never the longer one's bytes: a scan header cut after its component
// count takes no point transform from an earlier application segment.
TEST(LjpegHeader, ShortSegmentSeesNoEarlierBytes) {
    Stream s;
    s.soi().seg(0xFFE1, std::vector<uint8_t>(64, 0x0F)).sof(0xFFC3, 12, 8, 8, 2).seg(0xFFDA, {1});
    rawfix::OpenBytes open(s.b);
    ljpeg_header jh;
    ASSERT_EQ(ljpeg_start(&jh, 1), 1);
    EXPECT_EQ(jh.bits, 12);
    EXPECT_EQ(jh.psv, 0);
}
