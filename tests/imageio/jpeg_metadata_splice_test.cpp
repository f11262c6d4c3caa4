// A result's header made without its pixels, and the copied markers of a
// stand-in put in front of the encoded data.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "imageio/imageio.h"
#include "imageio/imageio_library.h"
#include "jpeg_write_fixture.h"
#include "scratch_dir.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<unsigned char>;

// A file that cannot be opened reads as empty, just like one of zero length, so an emptiness check
// on the result does not prove that the file exists.
Bytes readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string &path, const Bytes &b) {
    // The unnamed stream is flushed and closed at the end of this statement, so the bytes are on
    // file before the library opens the path. Old content is truncated, and empty input leaves a
    // file of zero length.
    std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Where the file's first segment that is not an application marker or a
// comment starts, and where its scan header ends.
struct Layout {
    size_t leadingEnd = 0, scanHeaderEnd = 0;
};

// Walks the segments from one length field to the next without looking at their payloads. A field
// stays 0 if its place is not reached, which also happens when the walk meets a byte other than
// 0xFF where a marker should be.
Layout layoutOf(const Bytes &b) {
    Layout l;
    // Skips the two-byte start of image marker, which has no length field.
    size_t pos = 2;
    while (pos + 4 <= b.size() && b[pos] == 0xFF) {
        const unsigned m = b[pos + 1];
        // The length is big-endian and counts its own two bytes but not the marker's two. A
        // segment at 2 with length bytes 00 10 ends at 2 + 2 + 16 = 20.
        const size_t end = pos + 2 + (static_cast<size_t>(b[pos + 2]) << 8 | b[pos + 3]);
        const bool leading = (m >= 0xE0 && m <= 0xEF) || m == 0xFE;
        // Zero can stand for "not found yet" because pos is never below 2. Only the first such
        // segment counts, so an application marker after the tables does not move the boundary.
        if (!leading && l.leadingEnd == 0) l.leadingEnd = pos;
        // The entropy-coded data after the scan header have no length fields, so the walk cannot
        // go past this point.
        if (m == 0xDA) {
            l.scanHeaderEnd = end;
            break;
        }
        pos = end;
    }
    return l;
}

// Builds one complete marker segment. The length field includes itself, so the 9 characters of "a
// comment" give a length of 11 and 13 bytes in all. The payload may be at most 65533 bytes, or the
// length no longer fits its two bytes.
Bytes segment(unsigned marker, const std::string &payload) {
    const size_t length = payload.size() + 2;
    Bytes s(payload.size() + 4);
    s[0] = 0xFF;
    s[1] = static_cast<unsigned char>(marker);
    s[2] = static_cast<unsigned char>(length >> 8);
    s[3] = static_cast<unsigned char>(length & 0xFF);
    // With an empty payload s has only four bytes, and s[4] would be out of range.
    if (!payload.empty()) std::memcpy(&s[4], payload.data(), payload.size());
    return s;
}

// A result with every kind of marker, and what BMjpgHeader gives for it.
struct Result {
    int saveInfos[16] = {};
    Bytes px;
    int md[METADATA_INTS] = {}, gps[GPSBUF_INTS] = {};
    Bytes iptc, icc;
    tmParam settings{};
    int quality = 90;

    Result(int w, int h, int spp, bool sixteen, size_t iccBytes) {
        saveInfos[save_info::width] = w;
        saveInfos[save_info::height] = h;
        saveInfos[save_info::samples] = spp;
        // Stays 8 for sixteen-bit results too; those differ in highBytes and in the doubled size
        // of px.
        saveInfos[3] = 8;
        saveInfos[save_info::xResolution] = 300;
        saveInfos[save_info::yResolution] = 240;
        saveInfos[save_info::highBytes] = sixteen ? 1 : 0;
        saveInfos[save_info::orientation] = 6;
        const size_t bytes = sixteen ? 2 : 1;
        px.resize(static_cast<size_t>(w) * h * spp * bytes);
        // The i / 97 term shifts the pattern, which would otherwise repeat every 256 bytes.
        for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<unsigned char>(i * 13 + i / 97);
        // The offsets count bytes, hence the cast. The 13 characters are copied without a
        // terminator; the zero-filled md supplies it.
        std::memcpy(reinterpret_cast<char *>(md) + METADATA_CAMERA_OFFSET, "Canon EOS 30D", 13);
        std::memcpy(reinterpret_cast<char *>(md) + METADATA_LENS_OFFSET, "EF 24mm", 7);
        md[0] = 1;
        md[1] = 640;
        iptc = {0x1C, 2, 0, 0, 2, 0, 4};
        icc.resize(iccBytes);
        for (size_t i = 0; i < icc.size(); ++i) icc[i] = static_cast<unsigned char>(i * 7);
        // The profile is passed as a bare pointer, so this entry has to agree with icc.size().
        saveInfos[save_info::profileLength] = static_cast<int>(icc.size());
        settings[13] = 1.5f;
    }
    int write(const std::string &path, int q) {
        const int spp = saveInfos[save_info::samples];
        // The row length is given in samples, not bytes: it is width * spp for sixteen-bit pixels
        // as well.
        return BMwritejpg(path.c_str(), q, saveInfos, saveInfos[save_info::width] * spp,
                          icc.empty() ? nullptr : icc.data(), md, gps, static_cast<int>(iptc.size()), iptc.data(), 11,
                          &settings, px.data());
    }
    int write(const std::string &path) { return write(path, quality); }
    // Has to pass the same values as write() does, apart from path, row length and pixels, or the
    // header would not match the start of the written file.
    int header(Bytes *out) {
        return BMjpgHeader(quality, saveInfos, icc.empty() ? nullptr : icc.data(), md, gps,
                           static_cast<int>(iptc.size()), iptc.data(), 11, &settings, out);
    }
};

class JpegSplice : public ::testing::Test {
protected:
    vztest::ScratchDir scratch;
    std::string file(const std::string &name) const { return scratch.file(name); }

    // An encoded result, its header, and a stand-in as the tool would leave
    // it after a copy: new leading markers in front of what it must keep.
    void SetUp() override {
        ASSERT_EQ(40, result.write(file("encoded.jpg")));
        encoded = readFile(file("encoded.jpg"));
        ASSERT_GT(result.header(&header), 0);
        // The header is a prefix of the encoded file, so this offset is valid in both.
        keepFrom = layoutOf(header).leadingEnd;
        ASSERT_GT(keepFrom, 2u);
        copied = {0xFF, 0xD8};
        // The explicit lengths 14 and 16 keep the zero bytes inside the JFIF and Exif payloads.
        for (const Bytes &s : {segment(0xE0, std::string("JFIF\0\1\2\1\0\x48\0\x48\0\0", 14)),
                               segment(0xE1, std::string("Exif\0\0MM\0*\0\0\0\x08\0\0", 16)),
                               segment(0xFE, "a comment"), segment(0xE1, "http://ns.adobe.com/xap/1.0/\0<x/>")})
            copied.insert(copied.end(), s.begin(), s.end());
        // Counts the start of image too, so it is the offset in copied at which the kept part
        // begins, as keepFrom is in header.
        markersLength = copied.size();
        copied.insert(copied.end(), header.begin() + static_cast<std::ptrdiff_t>(keepFrom), header.end());
        copied.push_back(0xFF);
        copied.push_back(0xD9);
    }
    int splice(const Bytes &copiedStandIn, const Bytes &encodedFile) {
        writeFile(file("stand-in.jpg"), copiedStandIn);
        writeFile(file("encoded.jpg"), encodedFile);
        // Emptied before each call, so that output of an earlier splice cannot pass for this one's
        // and a refusal can be seen to have written nothing.
        writeFile(file("out.jpg"), {});
        return spliceCopiedJpegHeader(header, file("stand-in.jpg").c_str(), file("encoded.jpg").c_str(),
                                      file("out.jpg").c_str());
    }

    Result result{40, 40, 3, false, 3000};
    Bytes encoded, header, copied;
    size_t keepFrom = 0, markersLength = 0;
};

}  // namespace

TEST(JpegHeader, IsTheStartOfTheWrittenFileThroughTheScanHeader) {
    vztest::ScratchDir scratch;
    // A marker holds at most 65533 bytes after its length field, so the profile of 70000 bytes
    // needs a second chunk.
    const struct {
        const char *name;
        int w, h, spp;
        bool sixteen;
        size_t icc;
    } cases[] = {
            {"colour", 64, 48, 3, false, 3000},  {"grey", 33, 17, 1, false, 0},
            {"sixteen-bit", 20, 30, 3, true, 0}, {"one row", 50, 1, 3, false, 0},
            {"one column", 1, 40, 1, false, 10}, {"two ICC chunks", 24, 24, 3, false, 70000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Result r(c.w, c.h, c.spp, c.sixteen, c.icc);
        const std::string path = scratch.file(std::string(c.name) + ".jpg");
        ASSERT_EQ(c.h, r.write(path));
        const Bytes file = readFile(path);
        Bytes header;
        const int n = r.header(&header);
        ASSERT_EQ(layoutOf(file).scanHeaderEnd, static_cast<size_t>(n));
        ASSERT_EQ(static_cast<size_t>(n), header.size());
        EXPECT_TRUE(std::equal(header.begin(), header.end(), file.begin()));
    }
    // Nothing to make a header of.
    Result bad(0, 10, 3, false, 0);
    // Filled beforehand to show that a failed call clears the vector instead of leaving old bytes
    // in it.
    Bytes header = {1, 2, 3};
    EXPECT_EQ(0, bad.header(&header));
    EXPECT_TRUE(header.empty());
}

TEST(JpegHeader, LeavesTheMessagesAboutMarkersLeftOutToTheWriter) {
    vztest::ScratchDir scratch;
    Result r(16, 16, 3, false, 0);
    // Too long for a single marker, so the block is left out of header and file alike, and the
    // comparison at the end still holds.
    r.iptc.assign(70000, 0x1C);
    Bytes header;
    ::testing::internal::CaptureStderr();
    ASSERT_GT(r.header(&header), 0);
    EXPECT_EQ("", ::testing::internal::GetCapturedStderr());
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(16, r.write(scratch.file("r.jpg")));
    EXPECT_NE(std::string::npos, ::testing::internal::GetCapturedStderr().find("IPTC"));
    EXPECT_TRUE(std::equal(header.begin(), header.end(), readFile(scratch.file("r.jpg")).begin()));
}

TEST_F(JpegSplice, CopiedMarkersGoInFrontOfTheEncodedData) {
    ASSERT_EQ(0, splice(copied, encoded));
    Bytes want(copied.begin(), copied.begin() + static_cast<std::ptrdiff_t>(markersLength));
    want.insert(want.end(), encoded.begin() + static_cast<std::ptrdiff_t>(keepFrom), encoded.end());
    EXPECT_TRUE(readFile(file("out.jpg")) == want);
    vztest::DecodedJpeg a, b;
    ASSERT_TRUE(vztest::decodeJpeg(file("encoded.jpg"), &a));
    ASSERT_TRUE(vztest::decodeJpeg(file("out.jpg"), &b));
    EXPECT_TRUE(a.pixels == b.pixels);

    // A stand-in written for the header is the header and an end marker.
    writeFile(file("fresh.jpg"), Bytes(5, 1));
    // The five bytes already in the file have to be gone afterwards, since the comparison covers
    // the whole file.
    ASSERT_EQ(0, writeJpegStandIn(header, file("fresh.jpg").c_str()));
    Bytes standIn = header;
    standIn.push_back(0xFF);
    standIn.push_back(0xD9);
    EXPECT_TRUE(readFile(file("fresh.jpg")) == standIn);
}

TEST_F(JpegSplice, RefusesWhatItCannotShowToBeTheCopyOfTheResult) {
    const size_t tableAt = markersLength;  // the kept part starts with the tables
    Bytes extraInKept = copied, trailer = copied, badLength = copied, onlyKept, cut = copied;
    const Bytes app = segment(0xE5, "moved");
    extraInKept.insert(extraInKept.begin() + static_cast<std::ptrdiff_t>(tableAt) + 10, app.begin(), app.end());
    const std::string preview = "\xFF\xD8 a preview after the end \xFF\xD9";
    trailer.insert(trailer.end(), preview.begin(), preview.end());
    // Byte 5 is the low byte of the first marker's length, 16 becoming 17. The next marker is then
    // looked for at 21 instead of 20, where there is no 0xFF.
    badLength[5] = static_cast<unsigned char>(badLength[5] + 1);  // the first marker claims a byte too many
    onlyKept.assign(copied.begin() + static_cast<std::ptrdiff_t>(markersLength), copied.end());
    cut.resize(10);

    Bytes otherQuality;
    // The overload with a quality leaves result.quality alone, so header still describes quality
    // 90 and its quantization tables differ from this file's.
    ASSERT_EQ(40, result.write(file("q70.jpg"), 70));
    otherQuality = readFile(file("q70.jpg"));
    Bytes axsTail = encoded, canonTail = encoded, unended = encoded;
    // Both signatures are written well before the last two bytes, so the end marker stays intact
    // and cannot be the reason for the refusal.
    std::memcpy(&axsTail[axsTail.size() - 12], "AXS!", 4);
    std::memcpy(&canonTail[canonTail.size() - 60], "CANON OPTIONAL DATA", 19);
    unended.resize(unended.size() - 1);

    const struct {
        const char *name;
        // References avoid copying the buffers. The temporary Bytes() of the last case lives as
        // long as the array, because brace initialization of an aggregate binds it directly.
        const Bytes &standIn, &result;
    } cases[] = {
            {"a marker inside what must be kept", extraInKept, encoded},
            {"bytes after the end marker", trailer, encoded},
            {"leading markers that do not add up", badLength, encoded},
            {"no start of image left", onlyKept, encoded},
            {"a stand-in cut short", cut, encoded},
            {"a result of another header", copied, otherQuality},
            {"a result ending like a trailer of one kind", copied, axsTail},
            {"a result ending like a trailer of another", copied, canonTail},
            {"a result without its end marker", copied, unended},
            {"an empty result", copied, Bytes()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(-1, splice(c.standIn, c.result));
        EXPECT_TRUE(readFile(file("out.jpg")).empty());
    }
    // Files that are not there.
    writeFile(file("out.jpg"), {});
    EXPECT_EQ(-1, spliceCopiedJpegHeader(header, file("none.jpg").c_str(), file("encoded.jpg").c_str(),
                                         file("out.jpg").c_str()));
    writeFile(file("stand-in.jpg"), copied);
    EXPECT_EQ(-1, spliceCopiedJpegHeader(header, file("stand-in.jpg").c_str(), file("none.jpg").c_str(),
                                         file("out.jpg").c_str()));
}

TEST_F(JpegSplice, AFailedWriteIsReportedWithItsError) {
    // On Linux this device can be opened, but writing to it fails with ENOSPC, which stands in for
    // a full disk.
    if (!vztest::fileExists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    writeFile(file("stand-in.jpg"), copied);
    writeFile(file("encoded.jpg"), encoded);
    errno = 0;
    // Both inputs are acceptable here, so -2 sets a failed write apart from the -1 of a refusal.
    EXPECT_EQ(-2,
              spliceCopiedJpegHeader(header, file("stand-in.jpg").c_str(), file("encoded.jpg").c_str(), "/dev/full"));
    // The error has to survive whatever the function does between the failed write and its return.
    EXPECT_EQ(ENOSPC, errno);
    errno = 0;
    // Here the folder is missing, so the file cannot even be created, and the result is -1 with
    // the error of the open.
    EXPECT_EQ(-1, writeJpegStandIn(header, file("no folder/x.jpg").c_str()));
    EXPECT_EQ(ENOENT, errno);
}
