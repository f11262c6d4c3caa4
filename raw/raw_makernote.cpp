// EXIF maker notes: each maker's header, byte order and offset base, and the
// tags that carry white balance, levels, exposure, orientation, thumbnail,
// lens and further raw geometry.
#include <cctype>
#include <cmath>
#include <cstring>

#include "raw/raw_parsers.h"
#include "raw/raw_readers.h"

namespace vzraw {

namespace {

void two_value_wb() {
    state.order = 0x4D4D;
    state.cam_mul[0] = get2() / 256.0f;
    state.cam_mul[2] = get2() / 256.0f;
}

// Restores the caller's byte order on every way out of a note.
class OrderKeeper {
  public:
    OrderKeeper() : saved_(state.order) {}
    ~OrderKeeper() { state.order = saved_; }
    OrderKeeper(const OrderKeeper &) = delete;
    OrderKeeper &operator=(const OrderKeeper &) = delete;

  private:
    uint16_t saved_;
};

} // namespace

void parse_thumb_note(int64_t base, unsigned toff, unsigned tlen) {
    DepthGuard guard;
    if (!guard.ok()) return;
    unsigned entries = get2();
    const int64_t room = state.ifp ? state.ifp->remaining() / 12 : 0;
    if (int64_t(entries) > room) entries = static_cast<unsigned>(room);
    while (entries--) {
        if (!take_entry()) break;
        unsigned tag, type, len;
        int64_t save;
        tiff_get(base, &tag, &type, &len, &save);
        if (tag == toff) state.thumb_offset = int64_t(get4()) + base;
        if (tag == tlen) state.thumb_length = get4();
        fseek_raw(save, SEEK_SET);
    }
}

void parse_makernote(int64_t base, unsigned uptag) {
    RawState &s = state;
    if (!std::strcmp(s.make, "Nokia")) return;
    DepthGuard guard;
    if (!guard.ok()) return;
    OrderKeeper keep;

    char buf[11] = {};
    read_text(buf, 10);
    if (!std::strncmp(buf, "KDK", 3) || !std::strncmp(buf, "VER", 3) || !std::strncmp(buf, "IIII", 4) ||
        !std::strncmp(buf, "MMMM", 4))
        return;
    if (!std::strncmp(buf, "KC", 2) || !std::strncmp(buf, "MLY", 3)) {
        s.order = 0x4D4D;
        unsigned wb[4] = {0, 0, 0, 0};
        for (int64_t i; (i = ftell_raw()) < s.data_offset && i < 16384 && !feof_raw() && take_entry();) {
            wb[0] = wb[2];
            wb[2] = wb[1];
            wb[1] = wb[3];
            wb[3] = get2();
            if (wb[1] == 256 && wb[3] == 256 && wb[0] > 256 && wb[0] < 640 && wb[2] > 256 && wb[2] < 640)
                for (int c = 0; c < 4; c++) s.cam_mul[c] = static_cast<float>(wb[c]);
        }
        return;
    }
    if (!std::strcmp(buf, "Nikon")) {
        base = ftell_raw();
        s.order = get2();
        if (get2() != 42) return;
        const uint32_t offset = get4();
        fseek_raw(base + offset, SEEK_SET);
    } else if (!std::strcmp(buf, "OLYMPUS") || !std::strcmp(buf, "PENTAX ")) {
        base = ftell_raw() - 10;
        fseek_raw(-2, SEEK_CUR);
        s.order = get2();
        if (buf[0] == 'O') get2();
    } else if (!std::strncmp(buf, "SONY", 4) || !std::strcmp(buf, "Panasonic")) {
        s.order = 0x4949;
        fseek_raw(2, SEEK_CUR);
    } else if (!std::strncmp(buf, "FUJIFILM", 8)) {
        base = ftell_raw() - 10;
        s.order = 0x4949;
        fseek_raw(2, SEEK_CUR);
    } else if (!std::strcmp(buf, "OLYMP") || !std::strcmp(buf, "LEICA") || !std::strcmp(buf, "Ricoh") ||
               !std::strcmp(buf, "EPSON")) {
        fseek_raw(-2, SEEK_CUR);
    } else if (!std::strcmp(buf, "AOC") || !std::strcmp(buf, "QVC")) {
        fseek_raw(-4, SEEK_CUR);
    } else {
        fseek_raw(-10, SEEK_CUR);
        if (!std::strncmp(s.make, "SAMSUNG", 7)) base = ftell_raw();
    }

    unsigned entries = get2();
    if (entries > 1000 || entries == 0) return;
    const int64_t room = s.ifp ? s.ifp->remaining() / 12 : 0;
    if (int64_t(entries) > room) entries = static_cast<unsigned>(room);
    const uint16_t morder = s.order;

    int wbi = 0;
    unsigned ver97 = 0;

    while (entries--) {
        if (!take_entry()) break;
        s.order = morder;
        unsigned tag, type, len;
        int64_t save;
        tiff_get(base, &tag, &type, &len, &save);
        tag |= uptag << 16;

        if (tag == 2 && std::strstr(s.make, "NIKON") && !s.iso_speed) {
            get2();
            s.iso_speed = get2();
        }
        if (tag == 4 && len > 26 && len < 35) {
            get4();
            unsigned i = get2();
            if (i != 0x7FFF && !s.iso_speed) s.iso_speed = static_cast<float>(50 * std::pow(2.0, i / 32.0 - 4));
            get2();
            i = get2();
            if (i != 0x7FFF && !s.aperture) s.aperture = static_cast<float>(std::pow(2.0, i / 64.0));
            const int16_t ev = static_cast<int16_t>(get2());
            if (ev != -1 && !s.shutter) s.shutter = static_cast<float>(std::pow(2.0, ev / -32.0));
            get2();
            wbi = get2();
            get2();
            s.shot_order = get2();
        }
        if ((tag == 4 || tag == 0x114) && !std::strncmp(s.make, "KONICA", 6)) {
            fseek_raw(tag == 4 ? 140 : 160, SEEK_CUR);
            switch (get2()) {
            case 72:
                s.flip = 0;
                break;
            case 76:
                s.flip = 6;
                break;
            case 82:
                s.flip = 5;
                break;
            default:
                break;
            }
        }
        if (tag == 7 && type == 2 && len > 20) fgets_raw(s.model2, 64);
        if (tag == 8 && type == 4) s.shot_order = static_cast<int>(get4());
        if (tag == 9 && !std::strcmp(s.make, "Canon")) read_text(s.artist, 64);
        if (tag == 0xC && len == 4)
            for (int c = 0; c < 3; c++) s.cam_mul[(c << 1 | c >> 1) & 3] = static_cast<float>(getreal(type));
        if (tag == 0xD && type == 7 && get2() == 0xAAAA) {
            // Bytes up to the 0xBBBB mark, then words up to the record's end.
            // Each value read is charged to the file's entry budget: notes
            // that many entries point at cannot rescan the file without end.
            int64_t i = 2;
            unsigned c = 2;
            for (; (c & 0xFFFF) != 0xBBBB && i < int64_t(len) && !feof_raw() && take_entry(); i++)
                c = c << 8 | (static_cast<unsigned>(fgetc_raw()) & 0xFF);
            while ((i += 4) < int64_t(len) - 5 && !feof_raw() && take_entry())
                if (get4() == 257) {
                    i = len;
                    get4();
                    const int b = fgetc_raw();
                    if (b >= 0 && b < 3) s.flip = static_cast<unsigned>("065"[b] - '0');
                }
        }
        if (tag == 0x10 && type == 4) s.unique_id = get4();
        if (tag == 0x11 && s.is_raw && !std::strncmp(s.make, "NIKON", 6)) {
            fseek_raw(int64_t(get4()) + base, SEEK_SET);
            parse_tiff_ifd(base);
        }
        if (tag == 0x14 && type == 7) {
            if (len == 2560) {
                fseek_raw(1248, SEEK_CUR);
                two_value_wb();
            } else {
                char nb[11] = {};
                read_text(nb, 10);
                if (!std::strncmp(nb, "NRW ", 4)) {
                    fseek_raw(std::strncmp(nb + 4, "0100", 4) ? 46 : 1546, SEEK_CUR);
                    s.cam_mul[0] = static_cast<float>(get4() << 2);
                    const uint32_t a = get4();
                    s.cam_mul[1] = static_cast<float>(a + get4());
                    s.cam_mul[2] = static_cast<float>(get4() << 2);
                }
            }
        }
        if (tag == 0x15 && type == 2 && s.is_raw) read_text(s.model, 64);
        if (std::strstr(s.make, "PENTAX")) {
            if (tag == 0x1B) tag = 0x1018;
            if (tag == 0x1C) tag = 0x1017;
        }
        if (tag == 0x29 && type == 1) {
            const int c = wbi >= 0 && wbi < 18 ? "012347800000005896"[wbi] - '0' : 0;
            fseek_raw(8 + c * 32, SEEK_CUR);
            for (int k = 0; k < 4; k++) s.cam_mul[k ^ (k >> 1) ^ 1] = static_cast<float>(get4());
        }
        if (tag == 0x3D && type == 3 && len == 4) {
            // A bit depth above 14 would make the shift negative: keep the
            // values as they are then.
            const int shift = s.tiff_bps <= 14 ? 14 - static_cast<int>(s.tiff_bps) : 0;
            for (int c = 0; c < 4; c++) s.cblack[c ^ c >> 1] = static_cast<uint16_t>(get2() >> shift);
        }
        if (tag == 0x81 && type == 4) {
            s.data_offset = get4();
            fseek_raw(s.data_offset + 41, SEEK_SET);
            s.raw_height = static_cast<uint16_t>(get2() * 2);
            s.raw_width = get2();
            s.filters = 0x61616161;
        }
        if ((tag == 0x81 && type == 7) || (tag == 0x100 && type == 7) || (tag == 0x280 && type == 1)) {
            s.thumb_offset = ftell_raw();
            s.thumb_length = len;
        }
        if (tag == 0x88 && type == 4) {
            s.thumb_offset = get4();
            if (s.thumb_offset) s.thumb_offset += base;
        }
        if (tag == 0x89 && type == 4) s.thumb_length = get4();
        if (tag == 0x8C || tag == 0x96) s.meta_offset = ftell_raw();
        if (tag == 0x95 && type == 2 && !std::strcmp(s.make, "Canon")) read_text(s.lens_info, 64);
        if (tag == 0x97) {
            for (int i = 0; i < 4; i++) ver97 = ver97 * 10 + static_cast<unsigned>(fgetc_raw() - '0');
            switch (ver97) {
            case 100:
                fseek_raw(68, SEEK_CUR);
                for (int c = 0; c < 4; c++) s.cam_mul[(c >> 1) | ((c & 1) << 1)] = get2();
                break;
            case 102:
                fseek_raw(6, SEEK_CUR);
                for (int c = 0; c < 4; c++) s.cam_mul[c ^ (c >> 1)] = get2();
                break;
            case 103:
                fseek_raw(16, SEEK_CUR);
                for (int c = 0; c < 4; c++) s.cam_mul[c] = get2();
                break;
            default:
                break;
            }
            // Versions 200 and up hold the white balance encrypted with the
            // maker's substitution tables, which no library we use offers:
            // it is skipped, and the camera's balance stays unread.
        }
        if (tag == 0xA1 && type == 7) {
            s.order = 0x4949;
            fseek_raw(140, SEEK_CUR);
            for (int c = 0; c < 3; c++) s.cam_mul[c] = static_cast<float>(get4());
        }
        if (tag == 0xA4 && type == 3) {
            fseek_raw(int64_t(wbi) * 48, SEEK_CUR);
            for (int c = 0; c < 3; c++) s.cam_mul[c] = get2();
        }
        if (tag == 0x200 && len == 3) {
            get4();
            s.shot_order = static_cast<int>(get4());
        }
        if (tag == 0x200 && len == 4)
            for (int c = 0; c < 4; c++) s.cblack[c ^ c >> 1] = get2();
        if (tag == 0x201 && len == 4)
            for (int c = 0; c < 4; c++) s.cam_mul[c ^ (c >> 1)] = get2();
        if (tag == 0x220 && type == 7) s.meta_offset = ftell_raw();
        if (tag == 0x401 && type == 4 && len == 4)
            for (int c = 0; c < 4; c++) s.cblack[c ^ c >> 1] = static_cast<uint16_t>(get4());
        if (tag == 0xE01) {
            // Nikon capture note: a chain of records, one of them the angle.
            s.order = 0x4949;
            fseek_raw(22, SEEK_CUR);
            for (int64_t offset = 22; offset + 22 < int64_t(len) && !feof_raw() && take_entry();) {
                const uint32_t rtag = get4();
                fseek_raw(14, SEEK_CUR);
                const int64_t n = get4();
                offset += n + 18;
                if (rtag == 0x76A43207)
                    s.flip = get2();
                else
                    fseek_raw(n - 4, SEEK_CUR);
            }
        }
        if (tag == 0xE80 && len == 256 && type == 7) {
            fseek_raw(48, SEEK_CUR);
            s.cam_mul[0] = get2() * 508 * 1.078f / 0x10000;
            s.cam_mul[2] = get2() * 382 * 1.173f / 0x10000;
        }
        if (tag == 0xF00 && type == 7) {
            bool known = true;
            if (len == 614)
                fseek_raw(176, SEEK_CUR);
            else if (len == 734 || len == 1502)
                fseek_raw(148, SEEK_CUR);
            else
                known = false;
            if (known) two_value_wb();
        }
        if ((tag == 0x1011 && len == 9) || tag == 0x20400200)
            for (int i = 0; i < 3; i++)
                for (int c = 0; c < 3; c++) s.cmatrix[i][c] = static_cast<int16_t>(get2()) / 256.0f;
        if ((tag == 0x1012 || tag == 0x20400600) && len == 4)
            for (int c = 0; c < 4; c++) s.cblack[c ^ c >> 1] = get2();
        if (tag == 0x1017 || tag == 0x20400100) s.cam_mul[0] = get2() / 256.0f;
        if (tag == 0x1018 || tag == 0x20400100) s.cam_mul[2] = get2() / 256.0f;
        if (tag == 0x2011 && len == 2) two_value_wb();
        if ((tag | 0x70) == 0x2070 && type == 4) fseek_raw(int64_t(get4()) + base, SEEK_SET);
        if (tag == 0x2020 && !std::strncmp(buf, "OLYMP", 5)) parse_thumb_note(base, 257, 258);
        if (tag == 0x2040) parse_makernote(base, 0x2040);
        if (tag == 0xB028) {
            fseek_raw(int64_t(get4()) + base, SEEK_SET);
            parse_thumb_note(base, 136, 137);
        }
        if (tag == 0x4001 && len > 500) {
            int64_t i = len == 582 ? 50 : len == 653 ? 68 : len == 5120 ? 142 : 126;
            fseek_raw(i, SEEK_CUR);
            for (int c = 0; c < 4; c++) s.cam_mul[c ^ (c >> 1)] = get2();
            for (i += 18; i <= int64_t(len) && !feof_raw() && take_entry(); i += 10) {
                get2();
                for (int c = 0; c < 4; c++) s.sraw_mul[c ^ (c >> 1)] = static_cast<int16_t>(get2());
                if (s.sraw_mul[1] == 1170) break;
            }
        }
        if (tag == 0x4021) {
            const uint32_t a = get4();
            if (a && get4())
                for (int c = 0; c < 4; c++) s.cam_mul[c] = 1024;
        }
        if (tag == 0xA021)
            for (int c = 0; c < 4; c++) s.cam_mul[c ^ (c >> 1)] = static_cast<float>(get4());
        if (tag == 0xA028)
            for (int c = 0; c < 4; c++) s.cam_mul[c ^ (c >> 1)] -= static_cast<float>(get4());
        if (tag == 0xB001) s.unique_id = get2();
        fseek_raw(save, SEEK_SET);
    }
}

} // namespace vzraw
