// Raw files that are not TIFF at their start: Canon CIFF heaps, Rollei
// headers, Sinar IA, Phase One, the Fujifilm directory, JPEG marker walks and
// RIFF chunks.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <strings.h>

#include "raw/raw_parsers.h"
#include "raw/raw_readers.h"

namespace vzraw {

namespace {

// The two words with which Canon scrambles its white-balance records.
const uint16_t kCiffKey[2] = {0x410, 0x45F3};

// Reads a decimal number for a calendar field; refuses values with which
// the calendar arithmetic would overflow.
bool calendar_number(const char *&p, long *out) {
    char *end = nullptr;
    const long v = std::strtol(p, &end, 10);
    // Neither the cursor nor the result changes on refusal, so a caller can stop there and keep
    // the fields it already has.
    if (end == p || v > 1000000 || v < -1000000) return false;
    *out = v;
    // Left on the first character after the digits, where the callers look for the '.' or ':' that
    // must precede the next field.
    p = end;
    return true;
}

// Reads the fields as local time and lets the library decide on daylight saving. A failed
// conversion gives -1 and dates up to the epoch give no positive value, so in both cases the
// earlier timestamp survives. mktime also normalises the caller's struct.
void set_timestamp_from(struct tm *t) {
    t->tm_isdst = -1;
    const time_t ts = std::mktime(t);
    if (ts > 0) state.timestamp = ts;
}

} // namespace

// Unpacks 64 values of 10 or 12 bits, highest bits first, from 16-bit words that are XORed in turn
// with the two key words. The file must stand at the start of the record, and any other bit width
// leaves s.white as it was.
void ciff_block_1030() {
    RawState &s = state;
    get2();
    if (get4() != 0x80008 || !get4()) return;
    const int bpp = get2();
    if (bpp != 10 && bpp != 12) return;
    uint64_t bitbuf = 0;
    int vbits = 0;
    int i = 0;
    for (int row = 0; row < 8; row++)
        for (int col = 0; col < 8; col++) {
            // Refills only when too few bits are left. At 12 bits the first word leaves 4 over,
            // the second 8 and the third 12, so four values use three words.
            if (vbits < bpp) {
                bitbuf = bitbuf << 16 | (get2() ^ kCiffKey[i++ & 1]);
                vbits += 16;
            }
            // vbits drops before the shift, so the value is taken from the top of the unread bits;
            // the mask removes bits that were used earlier.
            s.white[row][col] = static_cast<uint16_t>(bitbuf >> (vbits -= bpp) & ((1u << bpp) - 1));
        }
}

// Walks one heap: its last four bytes give the position of the directory relative to the heap's
// start, and each directory entry holds a 2-byte type, a 4-byte length and a 4-byte offset. Nested
// heaps are handled by recursion, with their offsets counted from their own start.
void parse_ciff(int64_t offset, int64_t length, int depth) {
    RawState &s = state;
    DepthGuard guard;
    if (!guard.ok()) return;
    fseek_raw(offset + length - 4, SEEK_SET);
    const int64_t tboff = int64_t(get4()) + offset;
    fseek_raw(tboff, SEEK_SET);
    const unsigned nrecs = get2();
    if (nrecs > 127 || depth > 127) return;
    // Stays -1 until record 0x102A supplies an index. It is local to this call, so the
    // white-balance records that need it must follow 0x102A in the same directory.
    int wbi = -1;
    for (unsigned r = 0; r < nrecs; r++) {
        if (!take_entry()) break;
        const unsigned type = get2();
        const uint32_t len = get4();
        const uint32_t roff = get4();
        const int64_t aoff = offset + roff;
        // Every record moves the file position, so the place of the next entry is kept here and
        // restored at the end of the loop body.
        const int64_t save = ftell_raw();
        fseek_raw(aoff, SEEK_SET);
        if (type >> 8 == 0x28 || type >> 8 == 0x30) parse_ciff(ftell_raw(), len, depth + 1);
        if (type == 0x0810) read_text(s.artist, 64);
        if (type == 0x080A) {
            read_text(s.make, 64);
            s.make[63] = 0;
            // Maker and model lie one behind the other, parted by a zero byte. Counted from 64
            // bytes into the record, "Canon" (5 letters) moves back 58 to byte 6, where the model
            // begins.
            fseek_raw(int64_t(std::strlen(s.make)) - 63, SEEK_CUR);
            read_text(s.model, 64);
        }
        if (type == 0x1810) {
            s.width = static_cast<uint16_t>(get4());
            s.height = static_cast<uint16_t>(get4());
            s.pixel_aspect = int_to_float(static_cast<int>(get4()));
            s.flip = get4();
        }
        if (type == 0x1835) s.tiff_compress = get4();
        if (type == 0x2007) {
            s.thumb_offset = aoff;
            s.thumb_length = len;
        }
        if (type == 0x1818) {
            get4();
            // Both values are exponents of two: 7 gives a shutter time of 1/128 s, and 6 gives an
            // aperture of 8.
            s.shutter = static_cast<float>(std::pow(2.0, -int_to_float(static_cast<int>(get4()))));
            s.aperture = static_cast<float>(std::pow(2.0, int_to_float(static_cast<int>(get4())) / 2));
        }
        if (type == 0x102A) {
            get4();
            // The logarithmic steps are 1/32 for speed and shutter and 1/64 for aperture: 160
            // gives ISO 100, an aperture word of 192 gives 8, and a shutter word of 224 gives
            // 1/128 s.
            s.iso_speed = static_cast<float>(std::pow(2.0, get2() / 32.0 - 4) * 50);
            get2();
            s.aperture = static_cast<float>(std::pow(2.0, static_cast<int16_t>(get2()) / 64.0));
            s.shutter = static_cast<float>(std::pow(2.0, -static_cast<int16_t>(get2()) / 32.0));
            get2();
            wbi = get2();
            // Keeps the index within the 18-character lookup strings used by record 0x0032.
            if (wbi > 17) wbi = 0;
            fseek_raw(32, SEEK_CUR);
            // An exponent this extreme is no real time, so a later word in tenths of a second
            // replaces it: 300 means 30 s.
            if (s.shutter > 1e6) s.shutter = get2() / 10.0f;
        }
        if (type == 0x102C) {
            // The first word tells the two layouts apart. The XOR turns file order into channel
            // order: 2, 3, 0, 1 in the first layout and 1, 0, 2, 3 in the second.
            if (get2() > 512) {
                fseek_raw(118, SEEK_CUR);
                for (int c = 0; c < 4; c++) s.cam_mul[c ^ 2] = get2();
            } else {
                fseek_raw(98, SEEK_CUR);
                for (int c = 0; c < 4; c++) s.cam_mul[c ^ (c >> 1) ^ 1] = get2();
            }
        }
        if (type == 0x0032) {
            if (len == 768) {
                fseek_raw(72, SEEK_CUR);
                // These words are divisors, hence the reciprocal; they arrive in the channel order
                // 0, 1, 3, 2.
                for (int c = 0; c < 4; c++) s.cam_mul[c ^ (c >> 1)] = 1024.0f / get2();
                if (!wbi) s.cam_mul[0] = -1;
            } else if (!s.cam_mul[0] && wbi >= 0 && wbi < 18) {
                // The white-balance index picks the record; before any
                // index is known (-1) there is nothing to pick.
                uint16_t key[2] = {kCiffKey[0], kCiffKey[1]};
                int c;
                // A first word equal to the first key word marks a scrambled record. Otherwise the
                // key is zeroed, and the XOR below leaves the plain values unchanged.
                if (get2() == key[0]) {
                    // Each character is a record number, with ':' standing for 10 because it
                    // follows '9'. Index 5 in the second string therefore gives 10 + 2 = 12, and
                    // the seek below skips 78 + 96 = 174 bytes.
                    c = (std::strstr(s.model, "Pro1") ? "012346000000000000" : "01345:000000006008")[wbi] - '0' + 2;
                } else {
                    c = "023457000000006000"[wbi] - '0';
                    key[0] = key[1] = 0;
                }
                fseek_raw(78 + c * 8, SEEK_CUR);
                for (int k = 0; k < 4; k++) s.cam_mul[k ^ (k >> 1) ^ 1] = static_cast<float>(get2() ^ key[k & 1]);
                if (!wbi) s.cam_mul[0] = -1;
            }
        }
        if (type == 0x10A9 && len > 66 && wbi >= 0 && wbi < 10) {
            // Replaces the index itself, so later records in this directory see the new number.
            // Index 6 becomes 7 and skips 2 + 56 = 58 bytes.
            wbi = "0134567028"[wbi] - '0';
            fseek_raw(2 + wbi * 8, SEEK_CUR);
            for (int c = 0; c < 4; c++) s.cam_mul[c ^ (c >> 1)] = get2();
        }
        // The mask has bits 6, 15 and 16 set, so the block is read for those three indices only;
        // the bound of 32 keeps the shift within the word.
        if (type == 0x1030 && wbi >= 0 && wbi < 32 && (0x18040 >> wbi & 1)) ciff_block_1030();
        if (type == 0x1031) {
            get2();
            s.raw_width = get2();
            s.raw_height = get2();
        }
        // From here to 0x580E the value sits in the entry's length field and no record is read. A
        // high half of 1600 with a low half of 2 means 1600 / 32 = 50 mm.
        if (type == 0x5029) {
            s.focal_len = static_cast<float>(len >> 16);
            if ((len & 0xFFFF) == 2) s.focal_len /= 32;
        }
        if (type == 0x5813) s.flash_used = int_to_float(static_cast<int>(len));
        if (type == 0x5814) s.canon_ev = int_to_float(static_cast<int>(len));
        if (type == 0x5817) s.shot_order = static_cast<int>(len);
        if (type == 0x5834) s.unique_id = len;
        if (type == 0x580E) s.timestamp = len;
        if (type == 0x180E) s.timestamp = get4();
        fseek_raw(save, SEEK_SET);
    }
}

// Reads a text header of "key=value" lines, cutting each line in two at the '='. A line without
// one gets an empty value, which parses as 0. Maker and model are fixed here whatever the header
// says.
void parse_rollei() {
    RawState &s = state;
    fseek_raw(0, SEEK_SET);
    struct tm t {};
    char line[128];
    // The header ends at an "EOHD" line, or at the end of the file.
    while (fgets_raw(line, 128)) {
        char *val = std::strchr(line, '=');
        if (val)
            *val++ = 0;
        else
            val = line + std::strlen(line);
        if (!std::strcmp(line, "DAT")) {
            const char *p = val;
            long d, m, y;
            if (calendar_number(p, &d)) {
                t.tm_mday = static_cast<int>(d);
                if (*p == '.' && calendar_number(++p, &m)) {
                    t.tm_mon = static_cast<int>(m);
                    if (*p == '.' && calendar_number(++p, &y)) t.tm_year = static_cast<int>(y);
                }
            }
        }
        if (!std::strcmp(line, "TIM")) {
            const char *p = val;
            long h, m, sec;
            if (calendar_number(p, &h)) {
                t.tm_hour = static_cast<int>(h);
                if (*p == ':' && calendar_number(++p, &m)) {
                    t.tm_min = static_cast<int>(m);
                    if (*p == ':' && calendar_number(++p, &sec)) t.tm_sec = static_cast<int>(sec);
                }
            }
        }
        const long num = std::strtol(val, nullptr, 10);
        if (!std::strcmp(line, "HDR")) s.thumb_offset = num;
        // Keys are three characters wide, so the short ones are compared with their padding
        // blanks.
        if (!std::strcmp(line, "X  ")) s.raw_width = static_cast<uint16_t>(num);
        if (!std::strcmp(line, "Y  ")) s.raw_height = static_cast<uint16_t>(num);
        if (!std::strcmp(line, "TX ")) s.thumb_width = static_cast<uint16_t>(num);
        if (!std::strcmp(line, "TY ")) s.thumb_height = static_cast<uint16_t>(num);
        if (!std::strncmp(line, "EOHD", 4)) break;
    }
    // The raw data follow a thumbnail of two bytes per pixel: offset 512 and 320 x 240 pixels give
    // 512 + 153600 = 154112. This has to wait until all header lines are read.
    s.data_offset = s.thumb_offset + int64_t(s.thumb_width) * s.thumb_height * 2;
    // struct tm counts years from 1900 and months from 0, so 12.2003 becomes 11 and 103. Without a
    // date the year ends up far before the epoch, and set_timestamp_from then changes nothing.
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    set_timestamp_from(&t);
    set_text(s.make, "Rollei");
    set_text(s.model, "d530flex");
}

void parse_sinar_ia() {
    RawState &s = state;
    s.order = 0x4949;
    fseek_raw(4, SEEK_SET);
    unsigned entries = get4();
    fseek_raw(get4(), SEEK_SET);
    // An entry takes 16 bytes (two 4-byte words and an 8-byte name), so a count beyond what the
    // rest of the file can hold is cut down. With no open file there are no entries.
    const int64_t room = s.ifp ? s.ifp->remaining() / 16 : 0;
    if (int64_t(entries) > room) entries = static_cast<unsigned>(room);
    while (entries--) {
        const uint32_t off = get4();
        get4();
        // One byte longer than the name field and cleared, so a name that fills all eight
        // characters still ends in a zero.
        char str[9] = {};
        read_text(str, 8);
        if (!std::strcmp(str, "META")) s.meta_offset = off;
        if (!std::strcmp(str, "THUMB")) s.thumb_offset = off;
        if (!std::strcmp(str, "RAW0")) s.data_offset = off;
    }
    fseek_raw(s.meta_offset + 20, SEEK_SET);
    read_text(s.make, 64);
    s.make[63] = 0;
    // The text holds maker and model in one string; the first blank parts them.
    if (char *cp = std::strchr(s.make, ' ')) {
        set_text(s.model, cp + 1);
        *cp = 0;
    }
    // The sizes follow the 64-byte name directly, so these reads depend on their order, including
    // the skipped word between them.
    s.raw_width = get2();
    s.raw_height = get2();
    s.load_raw = Decoder::unpacked_load_raw;
    get4();
    s.thumb_width = get2();
    s.thumb_height = get2();
    s.maximum = 0x3FFF;
}

// Returns 0 when the signature is absent, though the ph1 fields and the byte order have been
// changed by then. Returns 1 once the directory has been walked, even if no model name was found.
int parse_phase_one(int64_t base) {
    RawState &s = state;
    std::memset(&s.ph1, 0, sizeof s.ph1);
    fseek_raw(base, SEEK_SET);
    s.order = static_cast<uint16_t>(get4() & 0xFFFF);
    // The upper three bytes must spell "Raw"; the lowest byte is ignored.
    if (get4() >> 8 != 0x526177) return 0;
    fseek_raw(int64_t(get4()) + base, SEEK_SET);
    unsigned entries = get4();
    get4();
    const int64_t room = s.ifp ? s.ifp->remaining() / 16 : 0;
    if (int64_t(entries) > room) entries = static_cast<unsigned>(room);
    float romm_cam[3][3];
    while (entries--) {
        if (!take_entry()) break;
        const uint32_t tag = get4();
        get4(); // type
        const uint32_t len = get4();
        const uint32_t data = get4();
        const int64_t save = ftell_raw();
        // The data word is a value for some tags and an offset from `base` for others. Seeking in
        // both cases does no harm, because the position is restored after the switch.
        fseek_raw(base + data, SEEK_SET);
        switch (tag) {
        case 0x100:
            // The low two bits pick the flip code: 0, 1, 2 and 3 give 0, 6, 5 and 3.
            s.flip = static_cast<unsigned>("0653"[data & 3] - '0');
            break;
        case 0x106:
            for (int i = 0; i < 9; i++) romm_cam[i / 3][i % 3] = static_cast<float>(getreal(11));
            romm_coeff(romm_cam);
            break;
        case 0x107:
            for (int c = 0; c < 3; c++) s.cam_mul[c] = static_cast<float>(getreal(11));
            break;
        case 0x108:
            s.raw_width = static_cast<uint16_t>(data);
            break;
        case 0x109:
            s.raw_height = static_cast<uint16_t>(data);
            break;
        case 0x10A:
            s.left_margin = static_cast<uint16_t>(data);
            break;
        case 0x10B:
            s.top_margin = static_cast<uint16_t>(data);
            break;
        case 0x10C:
            s.width = static_cast<uint16_t>(data);
            break;
        case 0x10D:
            s.height = static_cast<uint16_t>(data);
            break;
        case 0x10E:
            s.ph1.format = static_cast<int>(data);
            break;
        case 0x10F:
            s.data_offset = base + data;
            break;
        case 0x110:
            s.meta_offset = base + data;
            s.meta_length = len;
            break;
        case 0x112:
            // Points at the data word inside the directory entry itself, four bytes before the
            // saved position, not at what that word refers to.
            s.ph1.key_offset = static_cast<int>(save - 4);
            break;
        case 0x210:
            s.ph1.tag_210 = int_to_float(static_cast<int>(data));
            break;
        case 0x21A:
            s.ph1.tag_21a = static_cast<int>(data);
            break;
        case 0x21C:
            s.strip_offset = base + data;
            break;
        case 0x21D:
            s.ph1.black = static_cast<int>(data);
            break;
        case 0x222:
            s.ph1.split_col = static_cast<int>(data);
            break;
        case 0x223:
            s.ph1.black_col_offset = static_cast<int>(base + data);
            break;
        case 0x224:
            s.ph1.split_row = static_cast<int>(data);
            break;
        case 0x225:
            s.ph1.black_row_offset = static_cast<int>(base + data);
            break;
        case 0x301: {
            char m[64] = {};
            read_text(m, 63);
            if (char *cp = std::strstr(m, " camera")) *cp = 0;
            set_text(s.model, m);
            break;
        }
        default:
            break;
        }
        fseek_raw(save, SEEK_SET);
    }
    // Chosen after the loop, because the format tag may stand anywhere in the directory.
    s.load_raw = s.ph1.format < 3 ? Decoder::phase_one_load_raw : Decoder::phase_one_load_raw_c;
    s.maximum = 0xFFFF;
    set_text(s.make, "Phase One");
    // A model name already present wins; the raw height serves only as a fallback, and an unlisted
    // height leaves the name empty.
    if (s.model[0]) return 1;
    switch (s.raw_height) {
    case 2060:
        set_text(s.model, "LightPhase");
        break;
    case 2682:
        set_text(s.model, "H 10");
        break;
    case 4128:
        set_text(s.model, "H 20");
        break;
    case 5488:
        set_text(s.model, "H 25");
        break;
    default:
        break;
    }
    return 1;
}

// Walks entries whose data follow their tag and length in place, so each step goes to save + len.
// A count above 255 is refused before any field is changed.
void parse_fuji(int64_t offset) {
    RawState &s = state;
    fseek_raw(offset, SEEK_SET);
    unsigned entries = get4();
    if (entries > 255) return;
    while (entries--) {
        if (!take_entry()) break;
        const unsigned tag = get2();
        const unsigned len = get2();
        const int64_t save = ftell_raw();
        if (tag == 0x100) {
            s.raw_height = get2();
            s.raw_width = get2();
        } else if (tag == 0x121) {
            s.height = get2();
            s.width = get2();
            if (s.width == 4284) s.width = 4287;
        } else if (tag == 0x130) {
            // The top bit of the first byte becomes the layout, 0 or 1. fuji_width is set when bit
            // 3 of the second byte is clear.
            s.fuji_layout = static_cast<uint8_t>(fgetc_raw()) >> 7;
            s.fuji_width = !(fgetc_raw() & 8);
        } else if (tag == 0x131) {
            s.filters = 9;
            // The 36 cells are stored last to first, so the first byte read lands in the final
            // cell; two bits per cell name the colour.
            for (int c = 0; c < 36; c++) (&s.xtrans_abs[0][0])[35 - c] = static_cast<char>(fgetc_raw() & 3);
        } else if (tag == 0x2FF0) {
            for (int c = 0; c < 4; c++) s.cam_mul[c ^ 1] = get2();
        } else if (tag == 0xC000 && len > 20000) {
            // The first value that is not above the raw width is the width;
            // the scan stays inside the record.
            const uint16_t saved_order = s.order;
            // This record is little-endian whatever the directory uses, so the order is switched
            // for the scan and put back for the entries that follow. The scan compares with
            // raw_width, which tag 0x100 must have set before.
            s.order = 0x4949;
            while (ftell_raw() + 8 <= save + len && !feof_raw()) {
                const uint32_t v = get4();
                if (v <= s.raw_width) {
                    s.width = static_cast<uint16_t>(v);
                    s.height = static_cast<uint16_t>(get4());
                    break;
                }
            }
            s.order = saved_order;
        }
        fseek_raw(save + len, SEEK_SET);
    }
    // Layout 1 doubles the height and halves the width: 1000 x 4000 (height x width) becomes 2000
    // x 2000. Done after the loop, so the order of the size and layout tags does not matter.
    s.height = static_cast<uint16_t>(s.height << s.fuji_layout);
    s.width = static_cast<uint16_t>(s.width >> s.fuji_layout);
}

// Walks the marker segments up to the start of scan (0xDA), after which compressed data follow. A
// result of 1 says only that the stream begins as a JPEG, not that the walk found anything.
int parse_jpeg(int64_t offset) {
    RawState &s = state;
    DepthGuard guard;
    if (!guard.ok()) return 0;
    fseek_raw(offset, SEEK_SET);
    if (fgetc_raw() != 0xFF || fgetc_raw() != 0xD8) return 0;
    int mark;
    while (fgetc_raw() == 0xFF && (mark = fgetc_raw()) != 0xDA) {
        if (!take_entry()) break;
        // Marker lengths are big-endian. This is set anew in every round because the embedded
        // blocks below change the order.
        s.order = 0x4D4D;
        // The stored length counts its own two bytes: 16 leaves 14 bytes of content.
        const int len = get2() - 2;
        // A segment that does not move forward ends the walk.
        if (len < 0) break;
        const int64_t save = ftell_raw();
        // In these frame headers a precision byte comes first, then the height before the width.
        if (mark == 0xC0 || mark == 0xC3 || mark == 0xC9) {
            fgetc_raw();
            s.raw_height = get2();
            s.raw_width = get2();
        }
        s.order = get2();
        const uint32_t hlen = get4();
        // "HEAP" after the order word and header length marks an embedded CIFF heap, which fills
        // the rest of the segment.
        if (get4() == 0x48454150) parse_ciff(save + hlen, int64_t(len) - hlen, 0);
        // An Exif segment has six bytes of identifier before its TIFF header.
        if (parse_tiff(save + 6)) apply_tiff();
        fseek_raw(save + len, SEEK_SET);
    }
    return 1;
}

// Handles one chunk per call, starting at the current position. RIFF and LIST chunks call it again
// for each chunk inside them, so every branch has to move the position forward.
void parse_riff() {
    RawState &s = state;
    DepthGuard guard;
    if (!guard.ok()) return;
    static const char mon[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    s.order = 0x4949;
    char tag[4] = {};
    read_text(tag, 4);
    uint32_t size = get4();
    const int64_t end = ftell_raw() + size;
    if (!std::memcmp(tag, "RIFF", 4) || !std::memcmp(tag, "LIST", 4)) {
        // Skips the four-character form type that stands before the nested chunks. The loop goes
        // on only while at least 8 bytes, a full chunk header, remain.
        get4();
        while (ftell_raw() + 7 < end && !feof_raw() && take_entry()) parse_riff();
    } else if (!std::memcmp(tag, "nctg", 4)) {
        while (ftell_raw() < end && !feof_raw() && take_entry()) {
            const unsigned i = get2();
            size = get2();
            // True for i = 19 and i = 20, since (19 + 1) >> 1 and (20 + 1) >> 1 are both 10.
            if ((i + 1) >> 1 == 10 && size == 20)
                get_timestamp(0);
            else
                fseek_raw(size, SEEK_CUR);
        }
    } else if (!std::memcmp(tag, "IDIT", 4) && size < 64) {
        char date[65] = {};
        read_text(date, 64);
        date[size] = 0;
        char month[16] = {};
        int day, hour, min, sec, year;
        const auto sane = [](int v) { return v > -1000000 && v < 1000000; };
        // Expects text such as "Mon Dec 01 12:30:45 2003". The weekday is skipped, and all six
        // other fields must be present before the date is used; `sane` keeps the calendar
        // arithmetic from overflowing.
        if (std::sscanf(date, "%*s %15s %d %d:%d:%d %d", month, &day, &hour, &min, &sec, &year) == 6 &&
            sane(year) && sane(day) && sane(hour) && sane(min) && sane(sec)) {
            struct tm t {};
            int i = 0;
            while (i < 12 && strcasecmp(mon[i], month)) i++;
            t.tm_mon = i;
            t.tm_mday = day;
            t.tm_hour = hour;
            t.tm_min = min;
            t.tm_sec = sec;
            t.tm_year = year - 1900;
            set_timestamp_from(&t);
        }
    } else {
        fseek_raw(size, SEEK_CUR);
    }
}

} // namespace vzraw
