// Box and section containers: Canon CR3, QuickTime, SMaL, Phantom Cine, RED
// and Foveon X3F.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "raw/raw_parsers.h"
#include "raw/raw_readers.h"

namespace vzraw {

namespace {

// Reads the leading decimal number with strtol and clamps it to plus or minus 2147483647 before
// the cast, so an oversized property text does not wrap. Text without digits gives 0.
int int_value(const char *text) {
    const long v = std::strtol(text, nullptr, 10);
    return v > 2147483647L ? 2147483647 : v < -2147483647L ? -2147483647 : static_cast<int>(v);
}

} // namespace

// Recurses into container boxes and carries crx_track, the track size and the sample size in the
// shared state from one box to the next. The tkhd and stsz boxes of a track therefore have to come
// before its co64 box, which turns them into the thumbnail or raw description.
void parse_crx(int64_t end) {
    RawState &s = state;
    DepthGuard guard;
    if (!guard.ok()) return;
    s.order = 0x4D4D;
    // Adding 7 demands room for a full eight-byte box header: with end at 100 a box may start at
    // 92 but not at 93. take_entry is asked only when that room exists.
    while (ftell_raw() + 7 < end && take_entry()) {
        const int64_t save = ftell_raw();
        const uint32_t size = get4();
        // The size counts its own eight header bytes. With a smaller one the seek at the foot of
        // the loop would land inside this header, and 0 would visit the same box again.
        if (size < 8) break;
        // A box never reaches beyond the one that holds it.
        const int64_t box_end = save + size < end ? save + size : end;
        char tag[4] = {};
        read_text(tag, 4);
        if (!std::memcmp(tag, "CMT1", 4) || !std::memcmp(tag, "CMT2", 4)) {
            const int64_t header = ftell_raw();
            s.order = get2();
            // Skips the rest of the eight-byte TIFF header after the byte order mark, so the
            // directory is read from right behind it. What gets passed on is the start of that
            // header.
            fseek_raw(6, SEEK_CUR);
            if (tag[3] == '1')
                parse_tiff_ifd(header);
            else
                parse_exif(header);
            // The embedded block has set its own byte order; box sizes are big-endian, and the
            // next get4 would misread them without this.
            s.order = 0x4D4D;
        } else if (!std::memcmp(tag, "PRVW", 4)) {
            fseek_raw(6, SEEK_CUR);
        } else if (!std::memcmp(tag, "tkhd", 4)) {
            fseek_raw(12, SEEK_CUR);
            s.crx_track = get4();
            // Stops two bytes short of the 16.16 fixed-point width, so each of the next two reads
            // ends in the integer half of width and height. The later casts to 16 bits then keep
            // just the pixel counts.
            fseek_raw(58, SEEK_CUR);
            s.crx_track_width = get4();
            s.crx_track_height = get4();
        } else if (!std::memcmp(tag, "stsz", 4)) {
            fseek_raw(4, SEEK_CUR);
            s.crx_sample_size = get4();
        } else if (!std::memcmp(tag, "co64", 4)) {
            // Passes version and flags, the entry count and the upper half of the first 64-bit
            // chunk offset; p is the lower 32 bits of that offset.
            fseek_raw(12, SEEK_CUR);
            const uint32_t p = get4();
            if (s.crx_track == 1) {
                s.thumb_width = static_cast<uint16_t>(s.crx_track_width);
                s.thumb_height = static_cast<uint16_t>(s.crx_track_height);
                s.thumb_length = s.crx_sample_size;
                s.thumb_offset = p;
            } else if (s.crx_track == 3) {
                s.raw_width = static_cast<uint16_t>(s.crx_track_width);
                s.raw_height = static_cast<uint16_t>(s.crx_track_height);
                s.data_offset = p;
                s.load_raw = Decoder::canon_crx_load_raw;
            }
        } else if (!std::memcmp(tag, "uuid", 4)) {
            const uint32_t u = get4();
            bool nested = true;
            if (u == 0x85C0B687)
                fseek_raw(12, SEEK_CUR);
            else if (u == 0xEAF42B5E)
                fseek_raw(8 + 12, SEEK_CUR);
            else
                nested = false;
            if (nested) parse_crx(box_end);
        } else if (!std::memcmp(tag, "moov", 4) || !std::memcmp(tag, "trak", 4) || !std::memcmp(tag, "mdia", 4) ||
                   !std::memcmp(tag, "minf", 4) || !std::memcmp(tag, "stbl", 4)) {
            parse_crx(box_end);
        }
        fseek_raw(save + size, SEEK_SET);
    }
}

// Descends through the three container tags and hands each CNDA payload to parse_jpeg. A size
// below 8 ends this level only; the caller goes on behind its own box.
void parse_qt(int64_t end) {
    DepthGuard guard;
    if (!guard.ok()) return;
    state.order = 0x4D4D;
    while (ftell_raw() + 7 < end && take_entry()) {
        const int64_t save = ftell_raw();
        const uint32_t size = get4();
        if (size < 8) return;
        const int64_t box_end = save + size < end ? save + size : end;
        char tag[4] = {};
        read_text(tag, 4);
        if (!std::memcmp(tag, "moov", 4) || !std::memcmp(tag, "udta", 4) || !std::memcmp(tag, "CNTH", 4))
            parse_qt(box_end);
        if (!std::memcmp(tag, "CNDA", 4)) parse_jpeg(ftell_raw());
        fseek_raw(save + size, SEEK_SET);
    }
}

// The version byte decides the layout: for version 6 the length field lies at offset + 8,
// otherwise at offset + 3. A length that differs from fsize returns before any size, name or
// decoder is changed.
void parse_smal(int64_t offset, int64_t fsize) {
    RawState &s = state;
    fseek_raw(offset + 2, SEEK_SET);
    s.order = 0x4949;
    const int ver = fgetc_raw();
    if (ver == 6) fseek_raw(5, SEEK_CUR);
    if (int64_t(get4()) != fsize) return;
    if (ver > 6) s.data_offset = get4();
    s.raw_height = s.height = get2();
    s.raw_width = s.width = get2();
    set_text(s.make, "SMaL");
    std::snprintf(s.model, sizeof s.model, "v%d %dx%d", ver, s.width, s.height);
    if (ver == 6) s.load_raw = Decoder::smal_v6_load_raw;
    if (ver == 9) s.load_raw = Decoder::smal_v9_load_raw;
}

void parse_cine() {
    RawState &s = state;
    s.order = 0x4949;
    fseek_raw(4, SEEK_SET);
    s.is_raw = get2() == 2;
    fseek_raw(14, SEEK_CUR);
    s.is_raw *= get4();
    const uint32_t off_head = get4();
    const uint32_t off_setup = get4();
    const uint32_t off_image = get4();
    s.timestamp = get4();
    if (const uint32_t i = get4()) s.timestamp = i;
    fseek_raw(int64_t(off_head) + 4, SEEK_SET);
    s.raw_width = static_cast<uint16_t>(get4());
    s.raw_height = static_cast<uint16_t>(get4());
    get2();
    switch (get2()) {
    case 8:
        s.load_raw = Decoder::eight_bit_load_raw;
        break;
    case 16:
        s.load_raw = Decoder::unpacked_load_raw;
        break;
    default:
        break;
    }
    fseek_raw(int64_t(off_setup) + 792, SEEK_SET);
    set_text(s.make, "CINE");
    std::snprintf(s.model, sizeof s.model, "%d", static_cast<int>(get4()));
    fseek_raw(12, SEEK_CUR);
    switch (get4() & 0xFFFFFF) {
    case 3:
        s.filters = 0x94949494;
        break;
    case 4:
        s.filters = 0x49494949;
        break;
    default:
        s.is_raw = 0;
        break;
    }
    fseek_raw(72, SEEK_CUR);
    // The angle is a signed value: -90 is a quarter turn like 270.
    switch ((int64_t(static_cast<int32_t>(get4())) + 3600) % 360) {
    // A stored -90 becomes 3510, and 3510 % 360 is 270. Without the added 3600 the remainder of
    // -90 would stay -90 and match no case.
    case 270:
        s.flip = 4;
        break;
    case 180:
        s.flip = 1;
        break;
    case 90:
        s.flip = 7;
        break;
    case 0:
        s.flip = 2;
        break;
    default:
        break;
    }
    s.cam_mul[0] = static_cast<float>(getreal(11));
    s.cam_mul[2] = static_cast<float>(getreal(11));
    const uint32_t bits = get4();
    // 12 bits give 4095. A shift by 32 or more is undefined for a 32-bit value, so such depths get
    // all ones.
    s.maximum = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
    fseek_raw(668, SEEK_CUR);
    s.shutter = static_cast<float>(get4() / 1000000000.0);
    fseek_raw(off_image, SEEK_SET);
    if (s.shot_select < s.is_raw) fseek_raw(int64_t(s.shot_select) * 8, SEEK_CUR);
    s.data_offset = int64_t(get4()) + 8;
    s.data_offset += int64_t(get4()) << 32;
}

void parse_redcine() {
    RawState &s = state;
    s.order = 0x4D4D;
    s.is_raw = 0;
    fseek_raw(52, SEEK_SET);
    s.width = static_cast<uint16_t>(get4());
    s.height = static_cast<uint16_t>(get4());
    const int64_t fsize = fsize_raw();
    // The tail fills what remains after the last multiple of 512: for 10000 bytes n is 272 and the
    // tail starts at 9728. Its first word has to repeat n.
    const int64_t n = fsize & 511;
    fseek_raw(fsize - n, SEEK_SET);
    if (get4() != uint32_t(n) || get4() != 0x52454F42) {
        std::fprintf(stderr, "%s: Tail is missing, parsing from head...\n", s.ifname ? s.ifname : "");
        fseek_raw(0, SEEK_SET);
        // Records follow one another; one too short to hold its own header
        // or one that runs off the file ends the walk.
        while (!feof_raw() && take_entry()) {
            const int64_t start = ftell_raw();
            const uint32_t len = get4();
            if (len == 0xFFFFFFFFu) break;
            // The old count is compared before it grows, so shot_select 2 picks the third frame
            // record. The walk goes on afterwards to bring is_raw to the total.
            if (get4() == 0x52454456)
                if (s.is_raw++ == s.shot_select) s.data_offset = start;
            if (len < 8) break;
            fseek_raw(start + len, SEEK_SET);
        }
    } else {
        const uint32_t rdvo = get4();
        fseek_raw(12, SEEK_CUR);
        s.is_raw = get4();
        fseek_raw(int64_t(rdvo) + 8 + int64_t(s.shot_select) * 4, SEEK_SET);
        s.data_offset = get4();
    }
}

// Reads 16-bit units in the current byte order and keeps the low byte of each, up to len - 1
// characters or a zero. The result is terminated whenever len is positive; a len of 0 or less
// writes nothing.
char *foveon_gets(int64_t offset, char *str, int len) {
    fseek_raw(offset, SEEK_SET);
    int i = 0;
    for (; i < len - 1; i++)
        if ((str[i] = static_cast<char>(get2())) == 0) break;
    if (len > 0) str[i] = 0;
    return str;
}

void parse_foveon() {
    RawState &s = state;
    s.order = 0x4949;
    fseek_raw(36, SEEK_SET);
    s.flip = get4();
    fseek_raw(-4, SEEK_END);
    fseek_raw(get4(), SEEK_SET);
    if (get4() != 0x64434553) return;
    get4();
    unsigned entries = get4();
    // Each directory entry takes 12 bytes, so 120 bytes left allow at most 10 entries whatever the
    // stored count says. With a null ifp the count is 0.
    const int64_t room = s.ifp ? s.ifp->remaining() / 12 : 0;
    if (int64_t(entries) > room) entries = static_cast<unsigned>(room);
    int img = 0;
    while (entries--) {
        if (!take_entry()) break;
        const uint32_t off = get4();
        const uint32_t len = get4();
        const uint32_t tag = get4();
        const int64_t save = ftell_raw();
        fseek_raw(off, SEEK_SET);
        // The low byte of the directory tag, lower-cased by the 0x20, becomes the top byte of the
        // section mark: for IMAG the expected value is 0x69434553. A mismatch gives up the whole
        // directory, not just this entry.
        if (get4() != (0x20434553u | (tag << 24))) return;
        switch (tag) {
        case 0x47414D49: // "IMAG"
        case 0x32414D49: // "IMA2"
        {
            fseek_raw(8, SEEK_CUR);
            const uint32_t pent = get4();
            const uint32_t wide = get4();
            const uint32_t high = get4();
            // Both sides must exceed what is stored, so a larger image section replaces an earlier
            // one and a smaller preview leaves the raw size alone.
            if (wide > s.raw_width && high > s.raw_height) {
                switch (pent) {
                case 5:
                    s.load_flags = 1;
                    s.load_raw = Decoder::foveon_sd_load_raw;
                    break;
                case 6:
                    s.load_raw = Decoder::foveon_sd_load_raw;
                    break;
                case 30:
                    s.load_raw = Decoder::foveon_dp_load_raw;
                    break;
                default:
                    s.load_raw = Decoder::none;
                    break;
                }
                s.raw_width = static_cast<uint16_t>(wide);
                s.raw_height = static_cast<uint16_t>(high);
                s.data_offset = int64_t(off) + 28;
                s.is_foveon = 1;
            }
            fseek_raw(int64_t(off) + 28, SEEK_SET);
            if (fgetc_raw() == 0xFF && fgetc_raw() == 0xD8 && int64_t(s.thumb_length) < int64_t(len) - 28) {
                s.thumb_offset = int64_t(off) + 28;
                s.thumb_length = len - 28;
            }
            if (++img == 2 && !s.thumb_length) {
                s.thumb_offset = int64_t(off) + 24;
                s.thumb_width = static_cast<uint16_t>(wide);
                s.thumb_height = static_cast<uint16_t>(high);
            }
            break;
        }
        case 0x464D4143: // "CAMF"
            s.meta_offset = int64_t(off) + 8;
            s.meta_length = len - 28;
            break;
        case 0x504F5250: // "PROP"
        {
            get4();
            int pent = static_cast<int>(get4());
            fseek_raw(12, SEEK_CUR);
            // The strings follow the table of eight-byte pairs, so their start is worked out from
            // the stored count before that is clipped: 10 pairs put it at off + 104.
            const int64_t strings = int64_t(off) + int64_t(pent) * 8 + 24;
            if (pent > 256 || pent < 0) pent = 256;
            int64_t poff[256][2];
            // Offsets count 16-bit characters, hence the doubling. The table is read whole first
            // because foveon_gets moves the file position.
            for (int i = 0; i < pent * 2; i++) poff[i / 2][i % 2] = strings + int64_t(get4()) * 2;
            char name[64], value[64];
            for (int i = 0; i < pent; i++) {
                foveon_gets(poff[i][0], name, 64);
                foveon_gets(poff[i][1], value, 64);
                if (!std::strcmp(name, "ISO")) s.iso_speed = static_cast<float>(int_value(value));
                if (!std::strcmp(name, "CAMMANUF")) set_text(s.make, value);
                if (!std::strcmp(name, "CAMMODEL")) set_text(s.model, value);
                if (!std::strcmp(name, "WB_DESC")) set_text(s.model2, value);
                if (!std::strcmp(name, "TIME")) s.timestamp = int_value(value);
                // The text holds microseconds: "8000" becomes 0.008 seconds.
                if (!std::strcmp(name, "EXPTIME")) s.shutter = static_cast<float>(int_value(value) / 1000000.0);
                if (!std::strcmp(name, "APERTURE")) s.aperture = static_cast<float>(std::atof(value));
                if (!std::strcmp(name, "FLENGTH")) s.focal_len = static_cast<float>(std::atof(value));
            }
            break;
        }
        default:
            break;
        }
        fseek_raw(save, SEEK_SET);
    }
}

} // namespace vzraw
