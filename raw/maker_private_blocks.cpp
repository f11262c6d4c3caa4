// Makers' private structures inside TIFF-family raws: the Kodak directory,
// the Leaf record tree, the Minolta block, the companion JPEG of headerless
// raws and the Sony key stream.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "raw/raw_parsers.h"
#include "raw/raw_readers.h"

namespace vzraw {

namespace {

// Indexed by the back number in the ShootObj_back_type record. The length must agree with the i <
// 39 test in parse_mos, and a new name must keep the position of its number.
const char *const kLeafBacks[39] = {
    "",          "DCB2",        "Volare",     "Cantare",    "CMost",       "Valeo 6",    "Valeo 11",   "Valeo 22",
    "Valeo 11p", "Valeo 17",    "",           "Aptus 17",   "Aptus 22",    "Aptus 75",   "Aptus 65",   "Aptus 54S",
    "Aptus 65S", "Aptus 75S",   "AFi 5",      "AFi 6",      "AFi 7",       "AFi-II 7",   "Aptus-II 7", "",
    "Aptus-II 6", "",           "",           "Aptus-II 10", "Aptus-II 5", "",           "",           "",
    "",          "Aptus-II 10R", "Aptus-II 8", "",          "Aptus-II 12", "",           "AFi-II 12"};

} // namespace

// Reads a directory from the current stream position; base is only handed on to tiff_get. White
// balance can come from several tags, and a later match overwrites cam_mul.
void parse_kodak_ifd(int64_t base) {
    RawState &s = state;
    DepthGuard guard;
    if (!guard.ok()) return;
    static const int wbtag[7] = {64037, 64040, 64039, 64041, -1, -1, 64042};
    unsigned entries = get2();
    if (entries > 1024) return;
    // An entry takes 12 bytes, so the count is cut to what the rest of the stream can hold.
    const int64_t room = s.ifp ? s.ifp->remaining() / 12 : 0;
    if (int64_t(entries) > room) entries = static_cast<unsigned>(room);
    // -2 means no white balance index yet. Once tag 1020 or 64013 sets it, it selects later tags:
    // index 3 picks 2123, 2133 and 2143. The directory is read once, so the index has to come
    // before the tags that depend on it.
    int64_t wbi = -2;
    double wbtemp = 6500;
    double mul[3] = {1, 1, 1};
    while (entries--) {
        if (!take_entry()) break;
        unsigned tag, type, len;
        int64_t save;
        tiff_get(base, &tag, &type, &len, &save);
        if (tag == 1020) wbi = getint(type);
        // The multipliers sit 40 bytes into this block. Resetting wbi afterwards keeps the indexed
        // multiplier tags that follow from replacing them. A stored 1024 becomes 2.0.
        if (tag == 1021 && len == 72) {
            fseek_raw(40, SEEK_CUR);
            for (int c = 0; c < 3; c++) s.cam_mul[c] = 2048.0f / get2();
            wbi = -2;
        }
        if (tag == 2118) wbtemp = getint(type);
        if (int64_t(tag) == 2120 + wbi && wbi >= 0)
            for (int c = 0; c < 3; c++) s.cam_mul[c] = static_cast<float>(2048.0 / getreal(type));
        if (int64_t(tag) == 2130 + wbi)
            for (int c = 0; c < 3; c++) mul[c] = getreal(type);
        if (int64_t(tag) == 2140 + wbi && wbi >= 0)
            for (int c = 0; c < 3; c++) {
                // Each channel has four coefficients of a cubic in wbtemp / 100. The default 6500
                // gives 65, so they are weighted by 1, 65, 4225 and 274625. Both wbtemp and mul
                // must have been read by now to count.
                double num = 0;
                for (int i = 0; i < 4; i++) num += getreal(type) * std::pow(wbtemp / 100.0, i);
                s.cam_mul[c] = static_cast<float>(2048 / (num * mul[c]));
            }
        if (tag == 2317) linear_table(len);
        if (tag == 6020) s.iso_speed = static_cast<float>(getint(type));
        if (tag == 64013) wbi = fgetc_raw();
        if (wbi >= 0 && wbi < 7 && int(tag) == wbtag[wbi])
            for (int c = 0; c < 3; c++) s.cam_mul[c] = static_cast<float>(get4());
        if (tag == 64019) s.width = static_cast<uint16_t>(getint(type));
        // Rounds an odd height up to the next even number: 1231 becomes 1232.
        if (tag == 64020) s.height = static_cast<uint16_t>((getint(type) + 1) & ~1u);
        // The handlers above leave the stream at different places, so the position is set anew
        // from save before the next entry.
        fseek_raw(save, SEEK_SET);
    }
}

// Stores the product rgb_romm * romm_cam in state.cmatrix, replacing what was there. Each row of
// rgb_romm adds up to about 1, so equal inputs stay equal.
void romm_coeff(float romm_cam[3][3]) {
    static const float rgb_romm[3][3] = {{2.034193f, -0.727420f, -0.306766f},
                                         {-0.228811f, 1.231729f, -0.002922f},
                                         {-0.008565f, -0.153273f, 1.161839f}};
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
            state.cmatrix[i][j] = 0;
            for (int k = 0; k < 3; k++) state.cmatrix[i][j] += rgb_romm[i][k] * romm_cam[k][j];
        }
}

// Walks a chain of records, each made of a marker, four skipped bytes, a 40-byte name, a payload
// length and the payload. The chain ends at the first word that isn't the marker or when
// take_entry refuses.
void parse_mos(int64_t offset) {
    RawState &s = state;
    DepthGuard guard;
    if (!guard.ok()) return;
    // Local to each nesting level: the CFA pattern is worked out by the call that reads the plane
    // count, with the rotation found at that same level.
    int planes = 0, frot = 0;
    fseek_raw(offset, SEEK_SET);
    while (get4() == 0x504B5453 && take_entry()) {
        get4();
        char data[41] = {};
        read_text(data, 40);
        const uint32_t skip = get4();
        const int64_t from = ftell_raw();
        int i = 0;
        if (!std::strcmp(data, "JPEG_preview_data")) {
            s.thumb_offset = from;
            s.thumb_length = skip;
        }
        if (!std::strcmp(data, "icc_camera_profile")) {
            s.profile_offset = from;
            s.profile_length = static_cast<int>(skip);
        }
        if (!std::strcmp(data, "ShootObj_back_type")) {
            if (s.ifp->scan_int(&i) && i >= 0 && i < 39) set_text(s.model, kLeafBacks[i]);
        }
        if (!std::strcmp(data, "icc_camera_to_tone_matrix")) {
            float romm_cam[3][3];
            // This record holds the matrix as the bit patterns of nine floats, whereas
            // CaptProf_color_matrix below is scanned as numbers.
            for (int k = 0; k < 9; k++) romm_cam[k / 3][k % 3] = int_to_float(static_cast<int>(get4()));
            romm_coeff(romm_cam);
        }
        if (!std::strcmp(data, "CaptProf_color_matrix")) {
            float romm_cam[3][3] = {};
            for (int k = 0; k < 9; k++) s.ifp->scan_float(&romm_cam[k / 3][k % 3]);
            romm_coeff(romm_cam);
        }
        if (!std::strcmp(data, "CaptProf_number_of_planes")) s.ifp->scan_int(&planes);
        if (!std::strcmp(data, "CaptProf_raw_data_rotation")) {
            if (s.ifp->scan_int(&i)) s.flip = static_cast<unsigned>(i);
        }
        if (!std::strcmp(data, "CaptProf_mosaic_pattern"))
            for (int c = 0; c < 4; c++) {
                i = 0;
                s.ifp->scan_int(&i);
                // Turns the position of the entry equal to 1 into a rotation step: positions 0, 1,
                // 2, 3 give 0, 1, 3, 2.
                if (i == 1) frot = c ^ (c >> 1);
            }
        if (!std::strcmp(data, "ImgProf_rotation_angle")) {
            // Relative to the rotation already stored, so record order matters: a flip of 90 and
            // an angle of 270 leave 180.
            if (s.ifp->scan_int(&i)) s.flip = static_cast<unsigned>(i) - s.flip;
        }
        // Used only while no multiplier is set. The first number is the reference for the other
        // three: 400 200 400 800 gives 2, 1 and 0.5.
        if (!std::strcmp(data, "NeutObj_neutrals") && !s.cam_mul[0]) {
            int neut[4] = {0, 0, 0, 0};
            for (int c = 0; c < 4; c++) s.ifp->scan_int(&neut[c]);
            for (int c = 0; c < 3; c++) s.cam_mul[c] = static_cast<float>(neut[0]) / neut[c + 1];
        }
        if (!std::strcmp(data, "Rows_data")) s.load_flags = get4();
        // A payload may itself be a chain of records. If it isn't, the nested call stops at its
        // first word, and the seek below moves past the payload either way.
        parse_mos(from);
        fseek_raw(from + skip, SEEK_SET);
    }
    // One plane means a mosaic: the pattern byte is repeated four times, so flip 90 with frot 1
    // picks index 2 and gives 0x16161616. Any other nonzero count sets filters to 0, and no count
    // leaves it alone. The uint8_t cast stops 0x94 from being sign-extended where char is signed.
    if (planes)
        s.filters = (planes == 1) * 0x01010101u *
                    static_cast<uint8_t>("\x94\x61\x16\x49"[(s.flip / 90 + static_cast<unsigned>(frot)) & 3]);
}

void parse_minolta(int64_t base) {
    RawState &s = state;
    DepthGuard guard;
    if (!guard.ok()) return;
    const uint16_t sorder = s.order;
    fseek_raw(base, SEEK_SET);
    if (fgetc_raw() || fgetc_raw() - 'M' || fgetc_raw() - 'R') return;
    // The byte is doubled into a two-byte order mark, 0x4D giving 0x4D4D. It must be set before
    // get4 reads the block length; the returns above happen before order is changed.
    s.order = static_cast<uint16_t>(fgetc_raw() * 0x101);
    // The length doesn't count the 8 header bytes. The result is both the end of the tag loop and
    // the start of the image data.
    const int64_t offset = base + int64_t(get4()) + 8;
    unsigned high = 0, wide = 0;
    int64_t save;
    while ((save = ftell_raw()) < offset && take_entry()) {
        uint32_t tag = 0;
        // Tags are put together byte by byte, high byte first, so the case values match whatever
        // s.order is.
        for (int i = 0; i < 4; i++) tag = tag << 8 | (static_cast<unsigned>(fgetc_raw()) & 0xFF);
        const uint32_t len = get4();
        switch (tag) {
        case 0x505244: // PRD
            fseek_raw(8, SEEK_CUR);
            high = get2();
            wide = get2();
            break;
        case 0x574247: { // WBG
            get4();
            const int i = std::strcmp(s.model, "DiMAGE A200") ? 0 : 3;
            // Maps stored positions 0, 1, 2, 3 to channels 0, 1, 3, 2, or to 3, 2, 0, 1 for the
            // DiMAGE A200.
            for (int c = 0; c < 4; c++) s.cam_mul[c ^ (c >> 1) ^ i] = get2();
            break;
        }
        case 0x545457: // TTW
            parse_tiff(ftell_raw());
            // Set after parse_tiff so that the end of this block wins over any offset found in the
            // embedded TIFF.
            s.data_offset = offset;
            break;
        default:
            break;
        }
        // The length excludes the 8 bytes of tag and length. Seeking from save makes the step
        // independent of how much a case read.
        fseek_raw(save + len + 8, SEEK_SET);
    }
    // Stored after the loop, so the PRD sizes win over anything set while the TTW block was
    // parsed.
    s.raw_height = static_cast<uint16_t>(high);
    s.raw_width = static_cast<uint16_t>(wide);
    s.order = sorder;
}

// Accepts only names with eight characters before a three-letter extension. Every change keeps the
// length, so a buffer of the input's size plus the terminator is enough. On false, out isn't
// written.
bool external_jpeg_name(const char *raw_name, char *out, size_t out_size) {
    if (!raw_name || !out || !out_size) return false;
    const char *file = std::strrchr(raw_name, '/');
    if (!file) file = std::strrchr(raw_name, '\\');
    file = file ? file + 1 : raw_name;
    const char *ext = std::strrchr(file, '.');
    if (!ext || std::strlen(ext) != 4 || ext - file != 8) return false;
    std::string jname(raw_name);
    if (jname.size() + 1 > out_size) return false;
    const size_t jfile = static_cast<size_t>(file - raw_name);
    size_t jext = static_cast<size_t>(ext - raw_name);
    if (strcasecmp(ext, ".jpg")) {
        jname.replace(jext, 4, std::isupper(static_cast<unsigned char>(ext[1])) ? ".JPG" : ".jpg");
        // A name starting with a digit has its halves swapped: 1234ABCD.RAW becomes ABCD1234.JPG.
        // Copying from raw_name rather than from jname means the first copy can't spoil the
        // second.
        if (std::isdigit(static_cast<unsigned char>(*file))) {
            std::memcpy(&jname[jfile], file + 4, 4);
            std::memcpy(&jname[jfile + 4], file, 4);
        }
    } else {
        // Add one to the number that ends the base name; the carry never
        // leaves the base name.
        while (jext > jfile && std::isdigit(static_cast<unsigned char>(jname[jext - 1]))) {
            --jext;
            // A 9 turns to 0 and the carry moves left; any other digit absorbs it and ends the
            // loop. IMG_0199.jpg becomes IMG_0200.jpg.
            if (jname[jext] != '9') {
                jname[jext]++;
                break;
            }
            jname[jext] = '0';
        }
    }
    std::memcpy(out, jname.c_str(), jname.size() + 1);
    return true;
}

void parse_external_jpeg() {
    RawState &s = state;
    if (!s.ifname) return;
    const size_t cap = std::strlen(s.ifname) + 1;
    std::string jname(cap, '\0');
    if (!external_jpeg_name(s.ifname, &jname[0], cap)) return;
    jname.resize(std::strlen(jname.c_str()));
    if (jname != s.ifname) {
        // The companion lies in the raw file's own folder: only the base
        // name changes.
        if (std::unique_ptr<RawStream> companion = RawStream::open_file(jname.c_str())) {
            // Declared after companion, so it is destroyed first, while the stream it refers to
            // still exists.
            SwapStream swap(companion.get());
            if (s.verbose) std::fprintf(stderr, "Reading metadata from %s ...\n", jname.c_str());
            // In an Exif JPEG the TIFF header follows the 2-byte start marker, 4 bytes of segment
            // marker and length, and the 6-byte Exif signature.
            parse_tiff(12);
            // An offset found here would refer to the companion, not to the raw file.
            s.thumb_offset = 0;
            s.is_raw = 1;
        }
    }
    if (!s.timestamp) std::fprintf(stderr, "Failed to read metadata from %s\n", jname.c_str());
}

// XORs len 32-bit words with a key stream, so the same call both encodes and decodes. A nonzero
// start seeds the pad from key; with 0 the stream goes on from sony_pad and sony_p, which lets a
// long block be handled in consecutive pieces.
void sony_decrypt(uint32_t *data, int len, int start, int key) {
    RawState &s = state;
    uint32_t *pad = s.sony_pad;
    if (start) {
        uint32_t k = static_cast<uint32_t>(key);
        // Relies on unsigned arithmetic wrapping at 32 bits. These four words seed the recurrence
        // that fills the pad up to index 126.
        for (int p = 0; p < 4; p++) pad[p] = k = k * 48828125u + 1u;
        pad[3] = pad[3] << 1 | (pad[0] ^ pad[2]) >> 31;
        for (int p = 4; p < 127; p++) pad[p] = (pad[p - 4] ^ pad[p - 2]) << 1 | (pad[p - 3] ^ pad[p - 1]) >> 31;
        // The stream is combined with the data as big-endian words.
        for (int p = 0; p < 127; p++) {
            // The value is copied first because b points into the same word and overwrites it.
            const uint32_t v = pad[p];
            uint8_t *b = reinterpret_cast<uint8_t *>(&pad[p]);
            b[0] = static_cast<uint8_t>(v >> 24);
            b[1] = static_cast<uint8_t>(v >> 16);
            b[2] = static_cast<uint8_t>(v >> 8);
            b[3] = static_cast<uint8_t>(v);
        }
        s.sony_p = 127;
    }
    // The pad is a ring of 128 words. Seeding leaves slot 127 empty, and the first step fills it
    // from slots 0 and 64 (128 and 192 masked by 127). Each new word is stored as well as used,
    // since later steps read it.
    while (len-- > 0) {
        const unsigned p = s.sony_p;
        *data++ ^= pad[p & 127] = pad[(p + 1) & 127] ^ pad[(p + 65) & 127];
        s.sony_p = p + 1;
    }
}

} // namespace vzraw
