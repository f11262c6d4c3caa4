// TIFF directories, EXIF and GPS sub-directories of camera raw files.
#include <bitset>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <vector>

#include "raw/raw_colour.h"
#include "raw/raw_ljpeg_header.h"
#include "raw/raw_parsers.h"
#include "raw/raw_readers.h"

namespace vzraw {

// The negated test also catches NaN, for which every comparison is false. Converting NaN or an
// out-of-range double to an integer is undefined in C++, so both ends are handled before the cast,
// which truncates: 3.9 becomes 3.
uint16_t clamp_u16(double v) {
    if (!(v > 0)) return 0;
    if (v >= 65535) return 65535;
    return static_cast<uint16_t>(v);
}

// The same guards as clamp_u16 for 32 bits. The cast truncates, so a caller that wants rounding
// adds 0.5 first, as the black level average does.
unsigned clamp_u32(double v) {
    if (!(v > 0)) return 0;
    if (v >= 4294967295.0) return 4294967295u;
    return static_cast<unsigned>(v);
}

// Copies at most cap - 1 characters and then writes the terminator, so a long text is cut rather
// than refused. A null source gives an empty string, and memmove allows the two ranges to overlap.
void set_text(char *dst, size_t cap, const char *src) {
    if (!cap) return;
    size_t n = src ? std::strlen(src) : 0;
    if (n >= cap) n = cap - 1;
    if (n) std::memmove(dst, src, n);
    dst[n] = 0;
}

// Reads one 12-byte entry and leaves the stream at its value. *save is the start of the next
// entry, taken before any jump, and callers seek back to it when done. Values of up to 4 bytes sit
// in the entry itself; larger ones are reached through an offset counted from base. One value of
// type 3 takes 2 bytes and stays inline, one of type 5 takes 8 and is followed.
void tiff_get(int64_t base, unsigned *tag, unsigned *type, unsigned *len, int64_t *save) {
    *tag = get2();
    *type = get2();
    *len = get4();
    *save = ftell_raw() + 4;
    // Type 13 (IFD) is a 4-byte offset like LONG; counting it as 8 bytes
    // would read a single sub-directory offset as a pointer to offsets.
    static const char kUnit[] = "11124811248484";
    // Types beyond the table count as one byte each, which keeps the index inside the string.
    const unsigned unit = *type < 14 ? static_cast<unsigned>(kUnit[*type] - '0') : 1u;
    // The product is formed in 64 bits because a large count times 8 would wrap in 32 and could
    // pass for an inline value.
    if (uint64_t(*len) * unit > 4) fseek_raw(int64_t(get4()) + base, SEEK_SET);
}

namespace {

// The focal-plane resolution (41486), its unit (41488) and the 35 mm focal
// length (41989): a main directory may hold them, and cameras write them in
// their EXIF directory.
void readFocalTag(unsigned tag, unsigned type) {
    RawState &s = state;
    // Callers pass just the three tags named above, so the last branch stands for 41989. The type
    // matters for the resolution alone; the other two are read as 16-bit values.
    if (tag == 41486)
        s.fpxres = static_cast<float>(getreal(type));
    else if (tag == 41488)
        s.fpunit = get2();
    else
        s.focal35 = get2();
}

// Entries a directory can hold in what is left of the file.
unsigned bound_entries(unsigned entries, unsigned entry_size) {
    // The directory's count has been read by the time this runs, so the remaining bytes start at
    // the first entry. With 100 bytes left and 12-byte entries, at most 8 are accepted; without a
    // stream the result is 0.
    const int64_t room = state.ifp ? state.ifp->remaining() / entry_size : 0;
    return int64_t(entries) > room ? static_cast<unsigned>(room) : entries;
}

// Sony keeps part of its metadata in an encrypted area; it is decrypted in
// memory and parsed from there, with its own offsets mapped into the copy.
void parse_sony_private_area(int64_t offset, uint32_t length, uint32_t key) {
    const int64_t fsize = fsize_raw();
    // A start outside the file leaves nothing to decrypt. The length is then cut to the file's end
    // and to 64 MiB, so a damaged length cannot demand a huge buffer.
    if (offset < 0 || offset >= fsize) return;
    int64_t n = length;
    if (n > fsize - offset) n = fsize - offset;
    if (n > (int64_t(64) << 20)) n = int64_t(64) << 20;
    if (n <= 0) return;
    std::vector<uint8_t> bytes;
    try {
        // Rounded up to whole 32-bit words and zero-filled: n = 10 gives 12 bytes, or 3 words. The
        // zeros also stand in for bytes that a short read doesn't deliver.
        bytes.assign(static_cast<size_t>((n + 3) & ~int64_t(3)), 0);
    } catch (const std::bad_alloc &) {
        return; // skipped like any area that cannot be held
    }
    fseek_raw(offset, SEEK_SET);
    fread_raw(bytes.data(), static_cast<size_t>(n));
    std::vector<uint32_t> words(bytes.size() / 4);
    // Decryption works on 32-bit words, so the bytes pass through a word vector instead of being
    // reinterpreted in place.
    std::memcpy(words.data(), bytes.data(), bytes.size());
    // Just the n / 4 complete words are decrypted. With n = 10 that is two words, and the last two
    // bytes stay as they were read.
    sony_decrypt(words.data(), static_cast<int>(n / 4), 1, static_cast<int>(key));
    std::memcpy(bytes.data(), words.data(), bytes.size());
    // Drops the padding again, so that the memory stream ends exactly where the area does.
    bytes.resize(static_cast<size_t>(n));
    std::unique_ptr<RawStream> area = RawStream::owning(std::move(bytes));
    // Declared after area and therefore destroyed before it, so the swap ends while the memory
    // stream still exists.
    SwapStream swap(area.get());
    fseek_raw(0, SEEK_SET);
    // Offsets inside the area count from the start of the file, while the copy starts at 0.
    // Passing -offset as the base corrects this: with the area at 1000, a stored offset of 1200
    // lands at 200 in the copy.
    parse_tiff_ifd(-offset);
}

} // namespace

// Loads up to 4096 curve entries and repeats the last one through index 4095. With 256 entries,
// curve[255] fills the rest and also becomes the maximum, so inputs past the table's end map to
// its top value.
void linear_table(unsigned len) {
    // A table without entries has no last value to repeat: keep the curve.
    if (len == 0) return;
    if (len > 0x1000) len = 0x1000;
    read_shorts(state.curve, len);
    for (unsigned i = len; i < 0x1000; i++) state.curve[i] = state.curve[i - 1];
    state.maximum = state.curve[0xFFF];
}

// Parses 19 characters such as "2015:03:07 10:20:30" into state.timestamp. A nonzero reversed
// means that the text is stored back to front, so it is filled in from the last index down. Text
// that doesn't parse returns early and leaves the earlier timestamp in place.
void get_timestamp(int reversed) {
    // One byte longer than the text and zeroed, so strtol meets a terminator even after a short
    // read.
    char str[20] = {};
    if (reversed)
        for (int i = 19; i--;) str[i] = static_cast<char>(fgetc_raw());
    else
        fread_raw(str, 19);
    // Six numbers separated as in "%d:%d:%d %d:%d:%d"; values too large to
    // compute a calendar time with are refused like a short text.
    long v[6];
    const char *p = str;
    const char seps[6] = {':', ':', ' ', ':', ':', 0};
    for (int i = 0; i < 6; i++) {
        while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') p++;
        char *end = nullptr;
        v[i] = std::strtol(p, &end, 10);
        // end == p means that no digits were found. The limit keeps the later conversions to int
        // in range, and it also refuses the extreme values that strtol returns on overflow.
        if (end == p || v[i] > 1000000 || v[i] < -1000000) return;
        p = end;
        if (i < 5) {
            if (seps[i] == ' ') {
                // "%d %d": white space between the numbers is optional.
                continue;
            }
            if (*p != seps[i]) return;
            p++;
        }
    }
    struct tm t {};
    // struct tm counts years from 1900 and months from 0, so 2015:03 becomes 115 and 2.
    t.tm_year = static_cast<int>(v[0] - 1900);
    t.tm_mon = static_cast<int>(v[1] - 1);
    t.tm_mday = static_cast<int>(v[2]);
    t.tm_hour = static_cast<int>(v[3]);
    t.tm_min = static_cast<int>(v[4]);
    t.tm_sec = static_cast<int>(v[5]);
    // A negative value lets mktime work out whether daylight saving time applied; the text is
    // taken as local time.
    t.tm_isdst = -1;
    const time_t ts = std::mktime(&t);
    // mktime returns -1 for a time that it cannot represent, so such a result does not replace the
    // timestamp.
    if (ts > 0) state.timestamp = ts;
}

// Stores the GPS values in gpsdata as they were read, without evaluating the fractions. Each
// handler may stop anywhere in its value, because the seek to save at the end of the loop finds
// the next entry.
void parse_gps(int64_t base) {
    DepthGuard guard;
    if (!guard.ok()) return;
    RawState &s = state;
    const unsigned entries = bound_entries(get2(), 12);
    for (unsigned e = 0; e < entries; e++) {
        if (!take_entry()) break;
        unsigned tag, type, len;
        int64_t save;
        tiff_get(base, &tag, &type, &len, &save);
        switch (tag) {
        case 1:
        case 3:
        case 5:
            // Tags 1, 3 and 5 land at indices 29, 30 and 31, as the integer division gives 0, 1
            // and 2. Each keeps the first character of its text.
            s.gpsdata[29 + tag / 2] = static_cast<uint32_t>(fgetc_raw());
            break;
        case 2:
        case 4:
        case 7:
            // Three fractions are six 32-bit words. tag / 3 * 6 gives start 0 for tag 2, 6 for tag
            // 4 and 12 for tag 7, so the three groups fill indices 0 to 17 without overlap.
            for (int c = 0; c < 6; c++) s.gpsdata[tag / 3 * 6 + c] = get4();
            break;
        case 6:
            // A single fraction, numerator and denominator, placed at 18 and 19 directly after the
            // three groups.
            for (int c = 0; c < 2; c++) s.gpsdata[18 + c] = get4();
            break;
        case 18:
        case 29:
            // The texts start at index 20 for tag 18 and 23 for tag 29. The limit of 12 bytes,
            // terminator included, keeps the first from running into the second.
            fgets_raw(reinterpret_cast<char *>(s.gpsdata + 14 + tag / 3), len < 12 ? static_cast<int>(len) : 12);
            break;
        default:
            break;
        }
        fseek_raw(save, SEEK_SET);
    }
}

// Reads exposure data from the directory at the current position; the caller has already seeked
// there. base is the origin for the offsets in its entries and is handed on to parse_makernote.
void parse_exif(int64_t base) {
    DepthGuard guard;
    if (!guard.ok()) return;
    RawState &s = state;
    // Decided once, before the entries are read. Tags 40962 and 40963 set the raw size just for
    // this maker and while fewer than three directories are recorded; otherwise they are ignored.
    const bool kodak = !std::strncmp(s.make, "EASTMAN", 7) && s.tiff_nifds < 3;
    const unsigned entries = bound_entries(get2(), 12);
    for (unsigned e = 0; e < entries; e++) {
        if (!take_entry()) break;
        unsigned tag, type, len;
        int64_t save;
        tiff_get(base, &tag, &type, &len, &save);
        switch (tag) {
        case 33434:
            s.shutter = static_cast<float>(getreal(type));
            // The exposure also goes to the latest directory record, tiff_nifds - 1. The test
            // prevents an index below 0 when no directory has been recorded yet.
            if (s.tiff_nifds) s.tiff_ifd[s.tiff_nifds - 1].shutter = s.shutter;
            break;
        case 33437:
            s.aperture = static_cast<float>(getreal(type));
            break;
        case 34855:
            s.iso_speed = get2();
            break;
        case 36867:
        case 36868:
            get_timestamp(0);
            break;
        case 37377: {
            const double v = getreal(type);
            // The tag holds a base-2 logarithm: v = 5 means 2^-5, or 1/32 second. At v = -128 the
            // result would reach 2^128, which no longer fits a float; NaN fails the test too.
            if (v > -128) {
                s.shutter = static_cast<float>(std::pow(2.0, -v));
                if (s.tiff_nifds) s.tiff_ifd[s.tiff_nifds - 1].shutter = s.shutter;
            }
            break;
        }
        case 37378:
            // The aperture is the square root of 2 to the power of the stored value, so 6 gives
            // 2^3, or f/8.
            s.aperture = static_cast<float>(std::pow(2.0, getreal(type) / 2));
            break;
        case 37386:
            s.focal_len = static_cast<float>(getreal(type));
            break;
        case 37500:
            parse_makernote(base, 0);
            break;
        case 41486:
        case 41488:
        case 41989:
            readFocalTag(tag, type);
            break;
        case 40962:
            if (kodak) s.raw_width = static_cast<uint16_t>(get4());
            break;
        case 40963:
            if (kodak) s.raw_height = static_cast<uint16_t>(get4());
            break;
        case 41730:
            // Two 16-bit values of 2, a pattern of 2 by 2, read together as one word. Both halves
            // are equal, so the constant holds for either byte order.
            if (get4() == 0x20002) {
                // The multiplication repeats each colour in all four bytes, and the shift places
                // it at bit 0, 2, 4 or 6 of each byte. Colours 0, 1, 1, 2 give 0x04040404,
                // 0x10101010 and 0x80808080, together 0x94949494.
                s.exif_cfa = 0;
                for (unsigned c = 0; c < 8; c += 2)
                    s.exif_cfa |= static_cast<unsigned>(fgetc_raw()) * 0x01010101u << c;
            }
            break;
        default:
            break;
        }
        fseek_raw(save, SEEK_SET);
    }
}

// Reads a TIFF header at base and follows its chain of directories. Returns 0 when no byte order
// mark stands there, though state.order has been overwritten by then, so a caller in the middle of
// another directory must save and restore it.
int parse_tiff(int64_t base) {
    fseek_raw(base, SEEK_SET);
    // Both marks consist of two equal bytes, so they read the same whatever order was set before.
    state.order = get2();
    if (state.order != 0x4949 && state.order != 0x4D4D) return 0;
    // Steps over the version number, which is not checked; this leaves the stream at the first
    // directory offset.
    get2();
    // After a directory's last entry the stream stands at the offset of the next one, which is why
    // parse_tiff_ifd must end there. A zero offset ends the chain, as does a nonzero return. A
    // chain that loops back also ends, because each directory takes a record and the table is
    // finite.
    while (uint32_t doff = get4()) {
        fseek_raw(int64_t(doff) + base, SEEK_SET);
        if (parse_tiff_ifd(base)) break;
    }
    return 1;
}

// Parses the directory at the current position into a new record of tiff_ifd and into the shared
// state, where later entries and directories overwrite earlier ones. Returns 0 when it was
// processed and 1 when the caller should stop following its chain or offset list. Colour matrices
// and the Sony area are collected during the loop and applied after it, when all their parts have
// been seen.
int parse_tiff_ifd(int64_t base) {
    RawState &s = state;
    DepthGuard guard;
    // Sub-directories are reached by recursion through offsets from the file, so the nesting is
    // checked before a record is taken.
    if (!guard.ok()) return 1;
    if (s.tiff_nifds >= kTiffIfdCount) return 1;
    unsigned ifd = s.tiff_nifds++;

    // Per-directory working values.
    uint8_t cfa_pat[16] = {};
    // The default meaning of the pattern bytes: plane number n is colour n. Tag 50710 or a pattern
    // with other plane numbers replaces it.
    uint8_t cfa_pc[4] = {0, 1, 2, 3};
    unsigned plen = 16;
    double cc[4][4], cm[4][3] = {}, cam_xyz[4][3] = {};
    // Neutral starting values: ones leave the matrix products unchanged, and a zero in asn[0]
    // later means that no neutral colour was given.
    double ab[4] = {1, 1, 1, 1}, asn[4] = {0, 0, 0, 0}, xyz[3] = {1, 1, 1};
    // Starts as the identity matrix, so a directory without calibration entries leaves the later
    // products alone.
    for (int j = 0; j < 4; j++)
        for (int i = 0; i < 4; i++) cc[j][i] = i == j;
    int use_cm = 0;
    // The ends 0 and 4095 are fixed; tag 28688 supplies the four points between them.
    unsigned sony_curve[6] = {0, 0, 0, 0, 0, 4095};
    uint32_t sony_offset = 0, sony_length = 0, sony_key = 0;
    unsigned ima_len = 0;
    char software[64];

    const unsigned raw_entries = get2();
    // An implausible count suggests that the offset didn't lead to a directory, so the chain is
    // given up.
    if (raw_entries > 512) return 1;
    const unsigned entries = bound_entries(raw_entries, 12);

    // CFA conversion: from the plane colours of the pattern to `filters`.
    auto guess_cfa_pc = [&]() {
        // Maps a plane number from the pattern to its colour index. Numbers that cfa_pc doesn't
        // list fall back to 0.
        uint8_t tab[256] = {};
        const int colors = s.colors < 0 ? 0 : s.colors > 4 ? 4 : s.colors;
        for (int c = 0; c < colors; c++) tab[cfa_pc[c]] = static_cast<uint8_t>(c);
        s.cdesc[colors] = 0;
        // The pattern is indexed modulo plen, so a length of 0 would divide by zero.
        if (!plen) return; // no pattern to build from
        s.filters = 0;
        // Packs 16 positions of two bits each, the last one first, so position 0 ends in the
        // lowest bits. The pattern 0, 1, 1, 2 repeats four times and gives 0x94949494.
        for (int i = 16; i--;) s.filters = s.filters << 2 | tab[cfa_pat[i % plen]];
        // A zero filters value is treated as no mosaic, as in the Imacon case below, so a pattern
        // that packs to zero gets a nonzero value instead.
        if (!s.filters) s.filters = 0xFFFFFFFFu;
    };
    auto cfa_pattern = [&](unsigned len) {
        // cfa_pat holds 16 bytes; a longer pattern is cut to that.
        plen = len > 16 ? 16 : len;
        read_text(reinterpret_cast<char *>(cfa_pat), plen);
        std::bitset<256> seen;
        s.colors = 0;
        // The number of colours is the number of distinct bytes, and counting stops at four.
        for (unsigned i = 0; i < plen && s.colors < 4; i++) {
            if (!seen[cfa_pat[i]]) s.colors++;
            seen[cfa_pat[i]] = true;
        }
        // The masks are the sets {3, 4, 5} and {1, 3, 4, 5}, in TIFF/EP coding the complementary
        // colours without and with green. They need their own cfa_pc order, since the default
        // lists just planes 0 to 3.
        const std::bitset<256> set345(0x38), set1345(0x3A);
        if (seen == set345) {
            cfa_pc[0] = 3, cfa_pc[1] = 4, cfa_pc[2] = 5;
        }
        if (seen == set1345) {
            cfa_pc[0] = 5, cfa_pc[1] = 3, cfa_pc[2] = 4, cfa_pc[3] = 1;
        }
        guess_cfa_pc();
    };
    // The local matrices have room for four colours, so loops over them use this clamped count
    // rather than s.colors.
    const auto ncolors = [&]() { return s.colors < 0 ? 0 : s.colors > 4 ? 4 : s.colors; };

    for (unsigned e = 0; e < entries; e++) {
        if (!take_entry()) break;
        unsigned tag, type, len;
        int64_t save;
        tiff_get(base, &tag, &type, &len, &save);
        // Bound anew for each entry, because tag 330 can move ifd to the next record partway
        // through the directory.
        TiffIfd &rec = s.tiff_ifd[ifd];
        switch (tag) {
        case 5:
            s.width = get2();
            break;
        case 6:
            s.height = get2();
            break;
        case 7:
            // Adds to the width that tag 5 stored, so it relies on tag 5 coming first.
            s.width = static_cast<uint16_t>(s.width + get2());
            break;
        case 9:
            if (unsigned i = get2()) s.filters = i;
            break;
        case 17:
        case 18:
            // Tags 17 and 18 fill channels 0 and 2. The values are fixed point with 8 fraction
            // bits: 512 means 2.0.
            if (type == 3 && len == 1) s.cam_mul[(tag - 17) * 2] = get2() / 256.0f;
            break;
        case 23:
            if (type == 3) s.iso_speed = get2();
            break;
        case 28:
        case 29:
        case 30:
            // Tags 28 to 30 give channels 0 to 2. The fourth level is copied from channel 1 each
            // time, so it is right once tag 29 has been read.
            s.cblack[tag - 28] = get2();
            s.cblack[3] = s.cblack[1];
            break;
        case 36:
        case 37:
        case 38:
            s.cam_mul[tag - 36] = get2();
            break;
        case 39:
            // Skipped when a first multiplier is already known, for example from tag 36.
            if (len < 50 || s.cam_mul[0]) break;
            fseek_raw(12, SEEK_CUR);
            for (int c = 0; c < 3; c++) s.cam_mul[c] = get2();
            break;
        case 46:
            // The entry counts as a preview if its data begins with the JPEG marker FF D8. Testing
            // it consumes two bytes, hence the - 2 in the offset.
            if (type != 7 || fgetc_raw() != 0xFF || fgetc_raw() != 0xD8) break;
            s.thumb_offset = ftell_raw() - 2;
            s.thumb_length = len;
            break;
        case 61440:
            parse_tiff_ifd(base);
            break;
        case 2:
        case 256:
        case 61441:
            rec.width = static_cast<int>(getint(type));
            break;
        case 3:
        case 257:
        case 61442:
            rec.height = static_cast<int>(getint(type));
            break;
        case 258:
        case 61443: {
            // This entry has one value per sample, so its count is the number of samples. A depth
            // above 32 is replaced by 8, and s.tiff_bps keeps the largest depth met so far.
            rec.samples = len & 7;
            unsigned bps = getint(type);
            if (bps > 32) bps = 8;
            rec.bps = static_cast<int>(bps);
            if (s.tiff_bps < bps) s.tiff_bps = bps;
            break;
        }
        case 61446:
            s.raw_height = 0;
            s.load_flags = get4() ? 24 : 80;
            break;
        case 259:
            rec.compression = static_cast<int>(getint(type));
            break;
        case 262:
            rec.photometric = get2();
            break;
        case 270:
            read_text(s.desc, 512);
            break;
        case 271:
            fgets_raw(s.make, 64);
            break;
        case 272:
            fgets_raw(s.model, 64);
            break;
        case 280:
            // With type 4 the value is a data offset, so after choosing the decoder the case goes
            // on to the offset handling below.
            if (type != 4) break;
            s.load_raw = Decoder::panasonic_load_raw;
            s.load_flags = 0x2008;
            // fall through
        case 273:
        case 513:
        case 61447: {
            rec.offset = int64_t(get4()) + base;
            // No bit depth has been seen for this record, so the data itself is probed for a
            // lossless JPEG header, which supplies the size, depth and compression.
            if (!rec.bps && rec.offset > 0) {
                fseek_raw(rec.offset, SEEK_SET);
                ljpeg_header jh;
                if (ljpeg_start(&jh, 1)) {
                    rec.compression = 6;
                    rec.width = jh.wide;
                    rec.height = jh.high;
                    rec.bps = jh.bits;
                    rec.samples = jh.clrs;
                    // With an even number of components the samples of neighbouring columns are
                    // interleaved: 2000 columns of 2 components are 4000 pixels wide.
                    if (!(jh.sraw || (jh.clrs & 1))) rec.width *= jh.clrs;
                    // An image this wide holds two sensor rows in each JPEG row: 8000 by 1500
                    // becomes 4000 by 3000.
                    if (rec.width > 4 * rec.height && !(jh.clrs & 1)) {
                        rec.width /= 2;
                        rec.height *= 2;
                    }
                    // JPEG data may carry EXIF data whose TIFF header starts 12 bytes in, after
                    // the markers, the length and the "Exif" tag. parse_tiff sets state.order even
                    // when it finds no header, while the remaining entries here still need the
                    // outer order.
                    const uint16_t saved_order = s.order;
                    parse_tiff(rec.offset + 12);
                    s.order = saved_order;
                }
            }
            break;
        }
        case 274: {
            // Orientations run from 1 to 8 and the mask turns 8 into 0, so 8 picks the first
            // digit, 5, and 1 picks the second, 0.
            const int digit = "50132467"[get2() & 7] - '0';
            s.orientation_tag = digit;
            rec.flip = digit;
            break;
        }
        case 277:
            rec.samples = static_cast<int>(getint(type) & 7);
            break;
        case 279:
        case 514:
        case 61448:
            rec.byte_count = get4();
            break;
        case 61454:
            // The stored order is channel 1, 0, 2: (4 - c) % 3 gives 1, 0, 2 for c = 0, 1, 2.
            for (int c = 0; c < 3; c++) s.cam_mul[(4 - c) % 3] = static_cast<float>(getint(type));
            break;
        case 305:
        case 11:
            fgets_raw(software, 64);
            break;
        case 291:
        case 50712:
            linear_table(len);
            break;
        case 306:
            get_timestamp(0);
            break;
        case 315:
            read_text(s.artist, 64);
            break;
        case 322:
            rec.tile_width = static_cast<int>(getint(type));
            break;
        case 323:
            rec.tile_length = static_cast<int>(getint(type));
            break;
        case 324:
            // With several tiles the record points at the table of offsets; with one it points
            // straight at the data, and the tile size is cleared because the image isn't divided.
            rec.offset = len > 1 ? ftell_raw() : int64_t(get4());
            if (len == 1) rec.tile_width = rec.tile_length = 0;
            if (len == 4) {
                s.load_raw = Decoder::sinar_4shot_load_raw;
                s.is_raw = 5;
            }
            break;
        case 330:
            if (!std::strcmp(s.model, "DSLR-A100") && rec.width == 3872) {
                s.load_raw = Decoder::sony_arw_load_raw;
                s.data_offset = int64_t(get4()) + base;
                // The rest of this directory describes the raw image; with
                // the table full it stays in the current record.
                if (ifd + 1 < kTiffIfdCount) ifd++;
                break;
            }
            // The value is a list of directory offsets. The place in the list is saved before each
            // jump, since the nested parse moves the stream, and a nonzero return abandons the
            // rest.
            while (len--) {
                const int64_t i = ftell_raw();
                fseek_raw(int64_t(get4()) + base, SEEK_SET);
                if (parse_tiff_ifd(base)) break;
                fseek_raw(i + 4, SEEK_SET);
            }
            break;
        case 400:
            set_text(s.make, "Sarnoff");
            s.maximum = 0xFFF;
            break;
        case 28688:
            // The shift and mask bring each point into 0 to 4095. Segment i of the curve then
            // climbs by 1 << i per step: with the first points at 1000 and 2000, the curve rises
            // by 1000 over the first segment and by 2000 over the second. Each entry builds on the
            // one before it.
            for (int c = 0; c < 4; c++) sony_curve[c + 1] = get2() >> 2 & 0xFFF;
            for (int i = 0; i < 5; i++)
                for (unsigned j = sony_curve[i] + 1; j <= sony_curve[i + 1]; j++)
                    s.curve[j] = static_cast<uint16_t>(s.curve[j - 1] + (1 << i));
            break;
        case 29184:
            // Offset, length and key arrive in separate entries, so they are kept here and used
            // after the loop.
            sony_offset = get4();
            break;
        case 29185:
            sony_length = get4();
            break;
        case 29217:
            sony_key = get4();
            break;
        case 29264:
            parse_minolta(ftell_raw());
            s.raw_width = 0;
            break;
        case 29443:
            // The first two values are stored swapped: c ^ (c < 2) gives 1, 0, 2, 3.
            for (int c = 0; c < 4; c++) s.cam_mul[c ^ (c < 2)] = get2();
            break;
        case 29459: {
            for (int c = 0; c < 4; c++) s.cam_mul[c] = get2();
            // Two middle values of 1024 mark the order red, green, green, blue, and the last pair
            // is swapped; otherwise the first pair is. So 2000, 1024, 1024, 1500 becomes 2000,
            // 1024, 1500, 1024, with the second green last.
            const int i = (s.cam_mul[1] == 1024 && s.cam_mul[2] == 1024) << 1;
            const float t = s.cam_mul[i];
            s.cam_mul[i] = s.cam_mul[i + 1];
            s.cam_mul[i + 1] = t;
            break;
        }
        case 33405:
            fgets_raw(s.model2, 64);
            break;
        case 33421:
            // The value 9 marks a 6 by 6 pattern. Tag 33422 checks it to decide between 36
            // separate cells and the packed 16-position form, so this entry has to come first.
            if (get2() == 6 && get2() == 6) s.filters = 9;
            break;
        case 33422:
            if (s.filters == 9) {
                for (int c = 0; c < 36; c++) (&s.xtrans[0][0])[c] = static_cast<char>(fgetc_raw() & 3);
                break;
            }
            // fall through
        case 64777:
            cfa_pattern(len);
            break;
        case 33424:
        case 65024:
            fseek_raw(int64_t(get4()) + base, SEEK_SET);
            parse_kodak_ifd(base);
            break;
        case 33434:
            s.shutter = static_cast<float>(getreal(type));
            rec.shutter = s.shutter;
            break;
        case 33437:
            s.aperture = static_cast<float>(getreal(type));
            break;
        case 34306:
            // The file holds divisors: 2048 gives a multiplier of 2.0. c ^ 1 swaps the channels
            // within each pair.
            for (int c = 0; c < 4; c++) s.cam_mul[c ^ 1] = 4096.0f / get2();
            break;
        case 34307:
            read_text(software, 7);
            if (std::strncmp(software, "MATRIX", 6)) break;
            s.colors = 4;
            s.raw_color = 0;
            for (int i = 0; i < 3; i++) {
                for (int c = 0; c < 4; c++) {
                    float v;
                    // A position where no number can be read keeps its earlier coefficient.
                    if (state.ifp && state.ifp->scan_float(&v)) s.rgb_cam[i][c ^ 1] = v;
                }
                if (!s.use_camera_wb) continue;
                // With camera white balance each row is scaled to a sum of 1, so equal inputs give
                // the same value in all three outputs.
                float num = 0;
                for (int c = 0; c < 4; c++) num += s.rgb_cam[i][c];
                for (int c = 0; c < 4; c++) s.rgb_cam[i][c] /= num;
            }
            break;
        case 34310:
            parse_mos(ftell_raw());
            // fall through
        case 34303:
            set_text(s.make, "Leaf");
            break;
        case 34665:
            fseek_raw(int64_t(get4()) + base, SEEK_SET);
            parse_exif(base);
            break;
        case 34853:
            fseek_raw(int64_t(get4()) + base, SEEK_SET);
            parse_gps(base);
            break;
        case 34675:
        case 50831:
            s.profile_offset = ftell_raw();
            s.profile_length = static_cast<int>(len);
            break;
        case 37122:
            s.kodak_cbpp = static_cast<int>(get4());
            break;
        case 37386:
            s.focal_len = static_cast<float>(getreal(type));
            break;
        case 37393:
            s.shot_order = static_cast<int>(getint(type));
            break;
        case 37400:
            s.raw_color = 0;
            for (int i = 0; i < 3; i++) {
                // Each row starts with a value that isn't part of the matrix; it is read to move
                // past it.
                getreal(type);
                for (int c = 0; c < 3; c++) s.rgb_cam[i][c] = static_cast<float>(getreal(type));
            }
            break;
        case 40976:
            s.strip_offset = get4();
            // Depends on tag 259 having filled in the compression of this record; other codes
            // leave the decoder as it was.
            switch (rec.compression) {
            case 32770:
                s.load_raw = Decoder::samsung_load_raw;
                break;
            case 32772:
                s.load_raw = Decoder::samsung2_load_raw;
                break;
            case 32773:
                s.load_raw = Decoder::samsung3_load_raw;
                break;
            default:
                break;
            }
            break;
        case 41486:
        case 41488:
        case 41989:
            readFocalTag(tag, type);
            break;
        case 46275:
            set_text(s.make, "Imacon");
            s.data_offset = ftell_raw();
            ima_len = len;
            break;
        case 46279:
            // Needs the length from tag 46275, and its block has 38 more leading bytes than that
            // of tag 46274.
            if (!ima_len) break;
            fseek_raw(38, SEEK_CUR);
            // fall through
        case 46274: {
            fseek_raw(40, SEEK_CUR);
            s.raw_width = static_cast<uint16_t>(get4());
            s.raw_height = static_cast<uint16_t>(get4());
            // Margins use the low three bits. The reads follow the file's order, left then right
            // and top then bottom: a raw width of 7000 with margins of 4 and 2 leaves 6994.
            s.left_margin = static_cast<uint16_t>(get4() & 7);
            s.width = static_cast<uint16_t>(s.raw_width - s.left_margin - (get4() & 7));
            s.top_margin = static_cast<uint16_t>(get4() & 7);
            s.height = static_cast<uint16_t>(s.raw_height - s.top_margin - (get4() & 7));
            if (s.raw_width == 7262) {
                s.height = 5444;
                s.width = 7244;
                s.left_margin = 7;
            }
            fseek_raw(52, SEEK_CUR);
            for (int c = 0; c < 3; c++) s.cam_mul[c] = static_cast<float>(getreal(11));
            fseek_raw(114, SEEK_CUR);
            s.flip = (get2() >> 7) * 90u;
            // Six bytes per pixel means three 16-bit samples, so the data is full colour. It then
            // has no mosaic or margins, and a quarter turn is expressed by swapping the sides
            // before flip is cleared.
            if (unsigned(s.width) * s.height * 6u == ima_len) {
                if (s.flip % 180 == 90) {
                    const uint16_t t = s.width;
                    s.width = s.height;
                    s.height = t;
                }
                s.raw_width = s.width;
                s.raw_height = s.height;
                s.left_margin = s.top_margin = 0;
                s.filters = s.flip = 0;
            }
            std::snprintf(s.model, sizeof s.model, "Ixpress %d-Mp", static_cast<int>(int64_t(s.height) * s.width / 1000000));
            s.load_raw = Decoder::imacon_full_load_raw;
            if (s.filters) {
                // An odd left margin starts the visible area one column later in the pattern,
                // which calls for a different filters value.
                if (s.left_margin & 1) s.filters = 0x61616161;
                s.load_raw = Decoder::unpacked_load_raw;
            }
            s.maximum = 0xFFFF;
            break;
        }
        case 50454:
        case 50455: {
            // Sinar keeps its white balance in a text block; it is read up
            // to a sane size and always terminated.
            const size_t n = len > (1u << 20) ? (1u << 20) : len;
            char *buf = static_cast<char *>(std::malloc(n + 1));
            if (!buf) break;
            const size_t got = fread_raw(buf, n);
            buf[got] = 0;
            // Line by line; a text that ends in a line break stops at it
            // rather than searching past the terminator.
            for (char *cp = buf; cp && cp < buf + got;) {
                if (!std::strncmp(cp, "Neutral ", 8))
                    std::sscanf(cp + 8, "%f %f %f", s.cam_mul, s.cam_mul + 1, s.cam_mul + 2);
                // strchr stops at the first zero byte, so a text with an embedded zero ends there,
                // and the null result ends the loop.
                char *nl = std::strchr(cp, '\n');
                cp = nl ? nl + 1 : nullptr;
            }
            std::free(buf);
            break;
        }
        case 50458:
            if (!s.make[0]) set_text(s.make, "Hasselblad");
            break;
        case 50459: {
            const uint16_t saved_order = s.order;
            const int64_t j = ftell_raw();
            // The block at j has its own byte order and counts offsets from j. The record count is
            // put back afterwards, so the records used by the nested directories are free for
            // later ones, and the outer byte order is restored for the remaining entries.
            const unsigned c = s.tiff_nifds;
            s.order = get2();
            get2();
            fseek_raw(j + int64_t(get4()), SEEK_SET);
            parse_tiff_ifd(j);
            s.maximum = 0xFFFF;
            s.tiff_nifds = c;
            s.order = saved_order;
            break;
        }
        case 50706:
            s.dng_version = 0;
            // Packs four bytes with the first one highest: 1, 4, 0, 0 becomes 0x01040000. A
            // nonzero result also makes tag 50740 be skipped.
            for (int c = 0; c < 4; c++) s.dng_version = (s.dng_version << 8) + static_cast<uint8_t>(fgetc_raw());
            if (!s.make[0]) set_text(s.make, "DNG");
            s.is_raw = 1;
            break;
        case 50708:
            if (s.model[0]) break;
            fgets_raw(s.make, 64);
            // Splits at the first space: the first word stays as the make and the rest becomes the
            // model. A name without a space leaves the model empty.
            if (char *cp = std::strchr(s.make, ' ')) {
                set_text(s.model, cp + 1);
                *cp = 0;
            }
            break;
        case 50710: {
            if (s.filters == 9) break;
            if (len > 4) len = 4;
            s.colors = static_cast<int>(len);
            read_text(reinterpret_cast<char *>(cfa_pc), len);
            // The pattern may have been read before its plane colours, so filters is built again
            // from the stored cfa_pat.
            guess_cfa_pc();
            break;
        }
        case 50711:
            if (get2() == 2) s.fuji_width = 1;
            break;
        case 50713:
            s.cblack[4] = get2();
            s.cblack[5] = get2();
            // The levels of a repeating black pattern are stored from cblack[6] on, with at most
            // 4096 of them; a larger pattern is reduced to a single cell.
            if (int64_t(s.cblack[4]) * s.cblack[5] > 4096) s.cblack[4] = s.cblack[5] = 1;
            break;
        case 61450:
            // No dimensions are given here, so the pattern is taken as square: 16 values mean 4 by
            // 4. The side is capped at 64, which matches the 4096 limit.
            s.cblack[4] = s.cblack[5] =
                static_cast<uint16_t>(len < 4096 ? static_cast<unsigned>(std::sqrt(double(len))) : 64u);
            // fall through
        case 50714: {
            if (!s.cblack[4] || !s.cblack[5]) s.cblack[4] = s.cblack[5] = 1;
            int64_t n = int64_t(s.cblack[4]) * s.cblack[5];
            if (n > 4096) n = 4096;
            for (int64_t c = 0; c < n; c++) s.cblack[6 + c] = clamp_u16(getreal(type));
            // The new levels replace the common one. Tags 50715 and 50716 add to black afterwards,
            // so their corrections start from zero.
            s.black = 0;
            break;
        }
        case 50715:
        case 50716: {
            if (!len) break;
            double num = 0;
            for (unsigned i = 0; i < (len & 0xFFFF); i++) num += getreal(type);
            // Adds the average correction to the common level; 0.5 makes the truncating clamp
            // round. A black of 100 with corrections 1 and 2 becomes 102.
            s.black = clamp_u32(s.black + num / len + 0.5);
            break;
        }
        case 50717:
            s.maximum = getint(type);
            break;
        case 50718: {
            s.pixel_aspect = getreal(type);
            s.pixel_aspect /= getreal(type);
            break;
        }
        case 50721:
        case 50722:
            // Three values per colour, so the colour count must already be set by the pattern
            // entries. Both tags fill the same matrix, and the one read last is kept.
            for (int c = 0; c < ncolors(); c++)
                for (int j = 0; j < 3; j++) cm[c][j] = getreal(type);
            use_cm = 1;
            break;
        case 50723:
        case 50724:
            for (int i = 0; i < ncolors(); i++)
                for (int c = 0; c < ncolors(); c++) cc[i][c] = getreal(type);
            break;
        case 50727:
            for (int c = 0; c < ncolors(); c++) ab[c] = getreal(type);
            break;
        case 50728:
            for (int c = 0; c < ncolors(); c++) asn[c] = getreal(type);
            break;
        case 50729: {
            const float d65_white[3] = {0.950456f, 1, 1.088754f};
            xyz[0] = getreal(type);
            xyz[1] = getreal(type);
            // The entry gives x and y; the third coordinate follows because the three sum to 1.
            // Dividing by the D65 white yields the factors that scale the columns of the colour
            // matrix after the loop.
            xyz[2] = 1 - xyz[0] - xyz[1];
            for (int c = 0; c < 3; c++) xyz[c] /= d65_white[c];
            break;
        }
        case 50740: {
            // Skipped for a DNG, whose version tag has the lower number and so comes first in a
            // sorted directory. Otherwise the same place is read twice, in two ways, with a seek
            // between because the first pass moves the stream.
            if (s.dng_version) break;
            const int64_t j = int64_t(get4()) + base;
            parse_minolta(j);
            fseek_raw(j, SEEK_SET);
            parse_tiff_ifd(base);
            break;
        }
        case 50752:
            read_shorts(s.cr2_slice, 3);
            break;
        case 50829:
            // The order is top, left, bottom, right, and the last two are edges rather than sizes:
            // 10, 20, 3010, 4020 gives 3000 rows and 4000 columns.
            s.top_margin = static_cast<uint16_t>(getint(type));
            s.left_margin = static_cast<uint16_t>(getint(type));
            s.height = static_cast<uint16_t>(getint(type) - s.top_margin);
            s.width = static_cast<uint16_t>(getint(type) - s.left_margin);
            break;
        case 50830:
            // Up to eight rectangles of four edges each; further values are ignored.
            for (unsigned i = 0; i < len && i < 32; i++) s.mask[i / 4][i % 4] = static_cast<int>(getint(type));
            s.black = 0;
            break;
        case 51009:
            s.meta_offset = ftell_raw();
            break;
        case 64772:
            if (len < 13) break;
            fseek_raw(16, SEEK_CUR);
            s.data_offset = get4();
            fseek_raw(28, SEEK_CUR);
            s.data_offset += get4();
            s.load_raw = Decoder::packed_load_raw;
            break;
        case 65026:
            if (type == 2) fgets_raw(s.model2, 64);
            break;
        default:
            break;
        }
        // Handlers stop at different places and some jump across the file; this returns to the
        // next entry and, after the last one, to the offset of the next directory.
        fseek_raw(save, SEEK_SET);
    }

    if (sony_length) {
        // The area is read elsewhere in the file; the chain of directories
        // goes on from the end of this one.
        const int64_t end_of_entries = ftell_raw();
        parse_sony_private_area(sony_offset, sony_length, sony_key);
        fseek_raw(end_of_entries, SEEK_SET);
    }

    const int colors = ncolors();
    // Row i of the calibration is scaled by the analog balance of colour i. This waits until after
    // the loop because the two come from separate entries.
    for (int i = 0; i < colors; i++)
        for (int c = 0; c < colors; c++) cc[i][c] *= ab[i];
    if (use_cm) {
        for (int c = 0; c < colors; c++)
            for (int i = 0; i < 3; i++) {
                // Computes the calibration times the colour matrix, with each column scaled by the
                // white factors in xyz. The result maps XYZ to camera colours.
                cam_xyz[c][i] = 0;
                for (int j = 0; j < colors; j++) cam_xyz[c][i] += cc[c][j] * cm[j][i] * xyz[i];
            }
        cam_xyz_coeff(s.cmatrix, cam_xyz);
    }
    // The neutral colour is what the camera records for grey, so the multipliers are its
    // reciprocals: 0.5 becomes 2.0. Channel 3 is cleared first and is set again just for four
    // colours.
    if (asn[0]) {
        s.cam_mul[3] = 0;
        for (int c = 0; c < colors; c++) s.cam_mul[c] = static_cast<float>(1 / asn[c]);
    }
    // Without a colour matrix the calibration acts through its diagonal alone. If no calibration
    // or balance was read, the divisors are 1 and nothing changes.
    if (!use_cm)
        for (int c = 0; c < colors; c++) s.pre_mul[c] = static_cast<float>(s.pre_mul[c] / cc[c][c]);
    return 0;
}

} // namespace vzraw
