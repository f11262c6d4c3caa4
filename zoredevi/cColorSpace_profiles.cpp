// ICC profiles of the three built-in spaces, built once by the library
// itself: version 2.1 display profiles with the space's D50-adapted
// colorants, its media white, a description, and one tone curve shared by
// the three channels (a 1024-entry table for sRGB, a single gamma value in
// 8.8 fixed point for the two gamma spaces).
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "zoredevi/cColorSpace.h"

namespace ZoRedevi {
namespace detail {

namespace {

typedef std::vector<unsigned char> Bytes;

// Writes the most significant byte first, the byte order of ICC files, whatever the order of the
// machine. It overwrites in place, so at + 4 must lie within the buffer.
void Put32(Bytes &b, size_t at, uint32_t v) {
    b[at] = static_cast<unsigned char>(v >> 24);
    b[at + 1] = static_cast<unsigned char>(v >> 16);
    b[at + 2] = static_cast<unsigned char>(v >> 8);
    b[at + 3] = static_cast<unsigned char>(v);
}

void Append32(Bytes &b, uint32_t v) {
    b.resize(b.size() + 4);
    Put32(b, b.size() - 4, v);
}

void Append16(Bytes &b, uint16_t v) {
    b.push_back(static_cast<unsigned char>(v >> 8));
    b.push_back(static_cast<unsigned char>(v));
}

// Reads exactly four characters, so shorter signatures carry trailing spaces, as in "XYZ ".
void AppendSig(Bytes &b, const char *sig) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(sig[i]));
}

// Signed fixed point with 16 fraction bits: 1.0 becomes 0x00010000 and 0.9642 becomes 63190, or
// 0xF6D6. The step through int32_t keeps negative values in two's complement, so -1.0 becomes
// 0xFFFF0000.
uint32_t S15Fixed16(double v) { return static_cast<uint32_t>(static_cast<int32_t>(std::lround(v * 65536.0))); }

Bytes XYZTag(double x, double y, double z) {
    Bytes t;
    AppendSig(t, "XYZ ");
    Append32(t, 0);
    Append32(t, S15Fixed16(x));
    Append32(t, S15Fixed16(y));
    Append32(t, S15Fixed16(z));
    return t;
}

Bytes DescTag(const std::string &text) {
    Bytes t;
    AppendSig(t, "desc");
    Append32(t, 0);
    // The count includes the closing zero, so the 16 characters of "Adobe RGB (1998)" are stored
    // as 17.
    Append32(t, static_cast<uint32_t>(text.size() + 1));
    t.insert(t.end(), text.begin(), text.end());
    t.push_back(0);
    Append32(t, 0);  // Unicode language
    Append32(t, 0);  // Unicode count
    Append16(t, 0);  // ScriptCode code
    t.push_back(0);  // ScriptCode count
    // The ScriptCode text has a fixed length of 67 bytes and must be present even when its count
    // is zero.
    t.insert(t.end(), 67, 0);
    return t;
}

Bytes TextTag(const std::string &text) {
    Bytes t;
    AppendSig(t, "text");
    Append32(t, 0);
    t.insert(t.end(), text.begin(), text.end());
    t.push_back(0);
    return t;
}

Bytes CurveTag(const std::vector<uint16_t> &entries) {
    Bytes t;
    AppendSig(t, "curv");
    Append32(t, 0);
    // The count decides how readers take the data: one entry is a gamma in 8.8 fixed point,
    // several are samples spaced evenly over the input range.
    Append32(t, static_cast<uint32_t>(entries.size()));
    for (uint16_t e : entries) Append16(t, e);
    return t;
}

struct Tag {
    const char *sig;
    int data;  // index into the data blocks; equal indices share one block
};

Bytes BuildProfile(const cColorSpace &space, const std::string &description, const std::vector<uint16_t> &curve) {
    const cMatrix33 pcs = space.GetToPCSTransform();
    const cVector2 w = space.GetWhitePoint();
    // The order of the pushes matters, because the tag list below refers to the blocks by
    // position.
    std::vector<Bytes> blocks;
    blocks.push_back(DescTag(description));
    blocks.push_back(TextTag("No copyright, use freely"));
    // The media white goes in unadapted, while the colorants in the next blocks are relative to
    // D50.
    blocks.push_back(XYZTag(w.x / w.y, 1.0, (1.0 - w.x - w.y) / w.y));
    // Column c of the matrix is the XYZ of one primary at full strength.
    for (int c = 0; c < 3; ++c) blocks.push_back(XYZTag(pcs.m[0][c], pcs.m[1][c], pcs.m[2][c]));
    blocks.push_back(CurveTag(curve));
    const Tag tags[] = {{"desc", 0}, {"cprt", 1}, {"wtpt", 2}, {"rXYZ", 3}, {"gXYZ", 4},
                        {"bXYZ", 5}, {"rTRC", 6}, {"gTRC", 6}, {"bTRC", 6}};
    const size_t tagCount = sizeof tags / sizeof tags[0];

    // The header is reserved as zeros and filled in at the end. Fields that are not written later
    // stay zero.
    Bytes p(128, 0);
    Append32(p, static_cast<uint32_t>(tagCount));
    const size_t table = p.size();
    // Room for the table is made before the data, so that offsets count from the start of the
    // profile. With nine tags the table takes 108 bytes from 132 on, and the first block starts at
    // 240.
    p.resize(table + 12 * tagCount);
    std::vector<size_t> offsets(blocks.size());
    for (size_t i = 0; i < blocks.size(); ++i) {
        while (p.size() % 4) p.push_back(0);
        // Taken after the padding, so each block starts on a multiple of four. The table stores
        // the unpadded size.
        offsets[i] = p.size();
        p.insert(p.end(), blocks[i].begin(), blocks[i].end());
    }
    while (p.size() % 4) p.push_back(0);
    for (size_t i = 0; i < tagCount; ++i) {
        std::memcpy(&p[table + 12 * i], tags[i].sig, 4);
        Put32(p, table + 12 * i + 4, static_cast<uint32_t>(offsets[tags[i].data]));
        Put32(p, table + 12 * i + 8, static_cast<uint32_t>(blocks[tags[i].data].size()));
    }

    // Written once the final padding is in, since the size field covers the whole profile.
    Put32(p, 0, static_cast<uint32_t>(p.size()));
    Put32(p, 8, 0x02100000u);
    std::memcpy(&p[12], "mntr", 4);
    std::memcpy(&p[16], "RGB ", 4);
    std::memcpy(&p[20], "XYZ ", 4);
    // A constant creation time keeps the clock out of the profile bytes.
    const uint16_t date[6] = {2024, 1, 1, 0, 0, 0};
    for (int i = 0; i < 6; ++i) {
        p[24 + 2 * i] = static_cast<unsigned char>(date[i] >> 8);
        p[25 + 2 * i] = static_cast<unsigned char>(date[i]);
    }
    std::memcpy(&p[36], "acsp", 4);
    // The illuminant field holds the D50 values the ICC format prescribes, rounded to four
    // decimals, and not the more precise white used for the matrices.
    Put32(p, 68, S15Fixed16(0.9642));
    Put32(p, 72, S15Fixed16(1.0));
    Put32(p, 76, S15Fixed16(0.8249));
    return p;
}

Bytes MakeProfile(int pID) {
    std::vector<uint16_t> curve;
    switch (pID) {
    case 0: {
        cColorSpace_sRGB s;
        curve.resize(1024);
        for (int i = 0; i < 1024; ++i) {
            const float v = s.GetToLinearTransfer()->Function(static_cast<float>(i) / 1023.0f);
            // The clamp keeps the product within 0 to 65535, so the narrowing to 16 bits cannot
            // wrap around.
            curve[i] = static_cast<uint16_t>(std::lround(std::fmin(1.0, std::fmax(0.0, v)) * 65535.0));
        }
        return BuildProfile(s, "sRGB IEC61966-2.1", curve);
    }
    case 1: {
        cColorSpace_AdobeRGB98 s;
        curve.push_back(0x0233);  // 2.19921875
        return BuildProfile(s, "Adobe RGB (1998)", curve);
    }
    default: {
        cColorSpace_ProPhotoRGB s;
        curve.push_back(0x01CD);  // 1.80078125
        return BuildProfile(s, "ProPhoto RGB", curve);
    }
    }
}

}  // namespace

const unsigned char *BuiltInProfile(int pID, unsigned int &pSize) {
    // The first call builds all three profiles, and the language guarantees that this happens once
    // even with several threads. The returned pointer stays valid until the statics are destroyed
    // at program exit.
    static const Bytes profiles[3] = {MakeProfile(0), MakeProfile(1), MakeProfile(2)};
    // An id outside 0 to 2 gets the sRGB profile instead of an error.
    const Bytes &p = profiles[pID < 0 || pID > 2 ? 0 : pID];
    pSize = static_cast<unsigned int>(p.size());
    return p.data();
}

}  // namespace detail
}  // namespace ZoRedevi
