// The identifier: decides from its first bytes and size which container a
// camera file is, runs the parsers, normalises maker and model names, applies
// the camera corrections and completes the description of the raw data.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "raw/raw_camera_tables.h"
#include "raw/raw_colour.h"
#include "raw/raw_ljpeg_header.h"
#include "raw/raw_parsers.h"
#include "raw/raw_readers.h"

namespace vzraw {

namespace {

const char *const kMakers[] = {"AgfaPhoto", "Canon", "Casio", "Epson",  "Fujifilm", "Mamiya", "Minolta", "Motorola",
                               "Kodak",     "Konica", "Leica", "Nikon",  "Nokia",    "Olympus", "Ricoh",  "Pentax",
                               "Phase One", "Samsung", "Sigma", "Sinar", "Sony",     "YI"};

const void *find_bytes(const uint8_t *hay, size_t n, const char *needle, size_t m) {
    for (size_t i = 0; i + m <= n; i++)
        if (!std::memcmp(hay + i, needle, m)) return hay + i;
    return nullptr;
}

bool contains_nocase(const char *hay, const char *needle) {
    const size_t n = std::strlen(needle);
    for (const char *p = hay; *p; p++)
        if (!strncasecmp(p, needle, n)) return true;
    return false;
}

char *find_nocase(char *hay, const char *needle) {
    const size_t n = std::strlen(needle);
    for (char *p = hay; *p; p++)
        if (!strncasecmp(p, needle, n)) return p;
    return nullptr;
}

void trim_trailing_blanks(char *s) {
    size_t n = std::strlen(s);
    while (n && s[n - 1] == ' ') s[--n] = 0;
}

void drop_prefix(char *s, size_t n) { std::memmove(s, s + n, std::strlen(s + n) + 1); }

// 2^bits - 2^shortfall, for the depths a white level can have.
unsigned white_level(unsigned bits, unsigned shortfall) {
    const uint64_t top = bits < 64 ? uint64_t(1) << bits : 0;
    const uint64_t low = shortfall < 64 ? uint64_t(1) << shortfall : 0;
    return static_cast<unsigned>(top - low);
}

void reset_for_identify() {
    RawState &s = state;
    s.tiff_flip = -1;
    s.flip = s.filters = 0xFFFFFFFFu;
    s.raw_height = s.raw_width = s.fuji_width = 0;
    s.fuji_layout = 0;
    s.width = s.height = 0;
    s.top_margin = s.left_margin = 0;
    s.maximum = s.black = 0;
    s.orientation_tag = 0;
    s.cr2_slice[0] = 0;
    s.unique_id = 0;
    s.shutter = s.aperture = s.iso_speed = s.focal_len = 0;
    s.focal35 = 0;
    s.fpxres = 0;
    s.fpunit = 0;
    s.tiff_nifds = 0;
    s.thumb_offset = 0;
    s.thumb_length = 0;
    s.thumb_width = s.thumb_height = 0;
    s.thumb_misc = 0;
    s.load_raw = s.thumb_load_raw = Decoder::none;
    s.tiff_compress = s.tiff_bps = s.tiff_samples = 0;
    s.data_offset = s.meta_offset = s.strip_offset = s.profile_offset = 0;
    s.meta_length = 0;
    s.load_flags = 0;
    s.dng_version = 0;
    s.zero_after_ff = 0;
    s.kodak_cbpp = 0;
    s.is_foveon = 0;
    s.shot_order = 0;
    s.timestamp = 0;
    s.zero_is_bad = 0;
    s.data_error = 0;
    s.profile_length = 0;
    s.mix_green = 0;
    s.dng_opcode13 = 0;
    s.make[0] = s.model[0] = s.model2[0] = s.artist[0] = s.desc[0] = s.cdesc[0] = 0;
    std::memset(s.make, 0, sizeof s.make);
    std::memset(s.model, 0, sizeof s.model);
    std::memset(s.model2, 0, sizeof s.model2);
    std::memset(s.artist, 0, sizeof s.artist);
    std::memset(s.desc, 0, sizeof s.desc);
    std::memset(s.cdesc, 0, sizeof s.cdesc);
    std::memset(s.tiff_ifd, 0, sizeof s.tiff_ifd);
    std::memset(s.gpsdata, 0, sizeof s.gpsdata);
    std::memset(s.cblack, 0, sizeof s.cblack);
    std::memset(s.white, 0, sizeof s.white);
    std::memset(s.mask, 0, sizeof s.mask);
    std::memset(s.cmatrix, 0, sizeof s.cmatrix);
    s.raw_color = 1;
    s.is_raw = 1;
    s.use_gamma = 1;
    s.pixel_aspect = 1;
    s.tile_width = s.tile_length = 2147483647u;
    s.cam_mul[0] = 0, s.cam_mul[1] = 1, s.cam_mul[2] = 0, s.cam_mul[3] = 0;
    s.pre_mul[0] = s.pre_mul[1] = s.pre_mul[2] = 1, s.pre_mul[3] = 0;
    for (int i = 0; i < 3; i++)
        for (int c = 0; c < 3; c++) s.rgb_cam[i][c] = c == i;
    s.colors = 3;
    for (int i = 0; i < 0x10000; i++) s.curve[i] = static_cast<uint16_t>(i);
    s.exif_cfa = 0;
    s.crx_track = s.crx_track_width = s.crx_track_height = s.crx_sample_size = 0;
    s.parse_depth = 0;
    s.entry_budget = kEntryBudget;
}

} // namespace

void identify() {
    RawState &s = state;
    reset_for_identify();

    // Header.
    fseek_raw(0, SEEK_SET);
    s.order = get2();
    const uint32_t hlen = get4();
    fseek_raw(0, SEEK_SET);
    uint8_t head[33] = {};
    fread_raw(head, 32);
    const int64_t flen = fsize_raw();
    const char *h = reinterpret_cast<const char *>(head);

    // Probes; the first that matches decides the parser.
    const uint8_t *cp;
    if ((cp = static_cast<const uint8_t *>(find_bytes(head, 32, "MMMM", 4))) ||
        (cp = static_cast<const uint8_t *>(find_bytes(head, 32, "IIII", 4)))) {
        const int64_t at = cp - head;
        parse_phase_one(at);
        if (at && parse_tiff(0)) apply_tiff();
    } else if (s.order == 0x4949 || s.order == 0x4D4D) {
        if (!std::memcmp(head + 6, "HEAPCCDR", 8)) {
            s.data_offset = hlen;
            parse_ciff(hlen, flen - hlen, 0);
            s.load_raw = Decoder::canon_load_raw;
        } else if (parse_tiff(0)) {
            apply_tiff();
        }
    } else if (!std::memcmp(head, "\xff\xd8\xff\xe1", 4) && !std::memcmp(head + 6, "Exif", 4)) {
        fseek_raw(4, SEEK_SET);
        s.data_offset = 4 + get2();
        fseek_raw(s.data_offset, SEEK_SET);
        if (fgetc_raw() != 0xFF) parse_tiff(12);
        s.thumb_offset = 0;
    } else if (!std::memcmp(head + 25, "ARECOYK", 7)) {
        set_text(s.make, "Contax");
        set_text(s.model, "N Digital");
        fseek_raw(33, SEEK_SET);
        get_timestamp(1);
        fseek_raw(60, SEEK_SET);
        for (int c = 0; c < 4; c++) s.cam_mul[c ^ (c >> 1)] = static_cast<float>(get4());
    } else if (!std::strcmp(h, "PXN")) {
        set_text(s.make, "Logitech");
        set_text(s.model, "Fotoman Pixtura");
    } else if (!std::strcmp(h, "qktk")) {
        set_text(s.make, "Apple");
        set_text(s.model, "QuickTake 100");
        s.load_raw = Decoder::quicktake_100_load_raw;
    } else if (!std::strcmp(h, "qktn")) {
        set_text(s.make, "Apple");
        set_text(s.model, "QuickTake 150");
        s.load_raw = Decoder::kodak_radc_load_raw;
    } else if (!std::memcmp(head, "FUJIFILM", 8)) {
        fseek_raw(84, SEEK_SET);
        s.thumb_offset = get4();
        s.thumb_length = get4();
        fseek_raw(92, SEEK_SET);
        parse_fuji(get4());
        if (s.thumb_offset > 120) {
            fseek_raw(120, SEEK_SET);
            if (get4()) s.is_raw++;
        }
        fseek_raw(100 + 28 * (s.shot_select > 0), SEEK_SET);
        s.data_offset = get4();
        parse_tiff(s.data_offset);
        parse_tiff(s.thumb_offset + 12);
        apply_tiff();
        if (s.load_raw == Decoder::none) {
            s.load_raw = Decoder::unpacked_load_raw;
            s.tiff_bps = 14;
        }
    } else if (!std::memcmp(head, "RIFF", 4)) {
        fseek_raw(0, SEEK_SET);
        parse_riff();
    } else if (!std::memcmp(head + 4, "ftypcrx ", 8)) {
        fseek_raw(0, SEEK_SET);
        parse_crx(flen);
    } else if (!std::memcmp(head + 4, "ftypqt   ", 9)) {
        fseek_raw(0, SEEK_SET);
        parse_qt(flen);
        s.is_raw = 0;
    } else if (!std::memcmp(head, "\0\001\0\001\0@", 6)) {
        fseek_raw(6, SEEK_SET);
        read_text(s.make, 8);
        read_text(s.model, 8);
        read_text(s.model2, 16);
        s.data_offset = get2();
        get2();
        s.raw_width = get2();
        s.raw_height = get2();
        s.load_raw = Decoder::nokia_load_raw;
        s.filters = 0x61616161;
    } else if (!std::memcmp(head, "NOKIARAW", 8)) {
        set_text(s.make, "NOKIA");
        s.order = 0x4949;
        fseek_raw(300, SEEK_SET);
        s.data_offset = get4();
        const uint32_t n = get4();
        s.width = get2();
        s.height = get2();
        const int64_t area = int64_t(s.width) * s.height;
        if (area) {
            s.tiff_bps = static_cast<unsigned>(int64_t(n) * 8 / area);
            if (s.tiff_bps == 8) s.load_raw = Decoder::eight_bit_load_raw;
            if (s.tiff_bps == 10) s.load_raw = Decoder::nokia_load_raw;
            const int64_t row = int64_t(s.width) * s.tiff_bps / 8;
            if (row) {
                s.raw_height = static_cast<uint16_t>(n / row);
                s.top_margin = static_cast<uint16_t>(s.raw_height - s.height);
            }
        }
        s.mask[0][3] = 1;
        s.filters = 0x61616161;
    } else if (!std::memcmp(head, "ARRI", 4)) {
        s.order = 0x4949;
        fseek_raw(20, SEEK_SET);
        s.width = static_cast<uint16_t>(get4());
        s.height = static_cast<uint16_t>(get4());
        set_text(s.make, "ARRI");
        fseek_raw(668, SEEK_SET);
        read_text(s.model, 64);
        s.data_offset = 4096;
        s.load_raw = Decoder::packed_load_raw;
        s.load_flags = 88;
        s.filters = 0x61616161;
    } else if (!std::memcmp(head, "XPDS", 4)) {
        s.order = 0x4949;
        fseek_raw(0x800, SEEK_SET);
        read_text(s.make, 41);
        s.raw_height = get2();
        s.raw_width = get2();
        fseek_raw(56, SEEK_CUR);
        read_text(s.model, 30);
        s.data_offset = 0x10000;
        s.load_raw = Decoder::canon_rmf_load_raw;
        gamma_curve(0, 12.25, 1, 1023);
    } else if (!std::memcmp(head + 4, "RED1", 4)) {
        set_text(s.make, "Red");
        set_text(s.model, "One");
        parse_redcine();
        s.load_raw = Decoder::redcine_load_raw;
        gamma_curve(1 / 2.4, 12.92, 1, 4095);
        s.filters = 0x49494949;
    } else if (!std::memcmp(head, "DSC-Image", 9)) {
        parse_rollei();
    } else if (!std::memcmp(head, "PWAD", 4)) {
        parse_sinar_ia();
    } else if (!std::memcmp(head, "\0MRM", 4)) {
        parse_minolta(0);
    } else if (!std::memcmp(head, "FOVb", 4)) {
        parse_foveon();
    } else if (!std::memcmp(head, "CI", 2)) {
        parse_cine();
    }

    // Files without a header, known by their size alone.
    bool table_consulted = false;
    if (!s.make[0]) {
        table_consulted = true;
        for (size_t i = 0; i < kHeaderlessCount; i++) {
            const HeaderlessRow &r = kHeaderless[i];
            if (flen != int64_t(r.fsize)) continue;
            set_text(s.make, r.make);
            set_text(s.model, r.model);
            s.flip = r.flags >> 2;
            s.zero_is_bad = r.flags & 2;
            if (r.flags & 1) parse_external_jpeg();
            s.data_offset = r.offset;
            s.raw_width = r.rw;
            s.raw_height = r.rh;
            s.left_margin = r.lm;
            s.top_margin = r.tm;
            s.width = static_cast<uint16_t>(s.raw_width - s.left_margin - r.rm);
            s.height = static_cast<uint16_t>(s.raw_height - s.top_margin - r.bm);
            s.filters = 0x01010101u * r.cf;
            s.colors = ((s.filters >> 1) & s.filters & 0x5555) ? 4 : 3;
            s.load_flags = r.lf;
            const int64_t area = int64_t(s.raw_width) * s.raw_height;
            // Rows without measured geometry leave the bit depth unknown.
            if (!area) continue;
            s.tiff_bps = static_cast<unsigned>((flen - s.data_offset) * 8 / area);
            switch (s.tiff_bps) {
            case 6:
                s.load_raw = Decoder::minolta_rd175_load_raw;
                break;
            case 8:
                s.load_raw = Decoder::eight_bit_load_raw;
                break;
            case 10:
            case 12:
                s.load_flags |= 512;
                if (!std::strcmp(s.make, "Canon")) s.load_flags |= 256;
                s.load_raw = Decoder::packed_load_raw;
                break;
            case 16:
                s.order = 0x4949 | 0x404 * (s.load_flags & 1);
                s.tiff_bps -= s.load_flags >> 4;
                s.load_flags = s.load_flags >> 1 & 7;
                s.tiff_bps -= s.load_flags;
                s.load_raw = Decoder::unpacked_load_raw;
                break;
            default:
                break;
            }
            s.maximum = white_level(s.tiff_bps, r.max);
        }
    }

    // Last resorts.
    if (!s.make[0]) parse_smal(0, flen);
    if (!s.make[0]) {
        parse_jpeg(0);
        uint8_t tail[33] = {};
        if (!(std::strncmp(s.model, "ov", 2) && std::strncmp(s.model, "RP_OV", 5)) && !fseek_raw(-6404096, SEEK_END) &&
            fread_raw(tail, 32) && !std::strcmp(reinterpret_cast<char *>(tail), "BRCMn")) {
            set_text(s.make, "OmniVision");
            s.data_offset = ftell_raw() + 0x8000 - 32;
            s.width = s.raw_width;
            s.raw_width = 2611;
            s.load_raw = Decoder::nokia_load_raw;
            s.filters = 0x16161616;
        } else {
            s.is_raw = 0;
        }
    }

    // Maker and model names.
    s.desc[511] = s.artist[63] = s.make[63] = s.model[63] = s.model2[63] = 0;
    for (const char *maker : kMakers)
        if (contains_nocase(s.make, maker)) set_text(s.make, maker);
    if (!std::strcmp(s.make, "Kodak") || !std::strcmp(s.make, "Leica")) {
        char *cut = find_nocase(s.model, " DIGITAL CAMERA");
        if (!cut) cut = std::strstr(s.model, "FILE VERSION");
        if (cut) *cut = 0;
    }
    if (!strncasecmp(s.model, "PENTAX", 6)) set_text(s.make, "Pentax");
    trim_trailing_blanks(s.make);
    trim_trailing_blanks(s.model);
    const size_t mlen = std::strlen(s.make);
    if (!strncasecmp(s.model, s.make, mlen) && s.model[mlen] == ' ') drop_prefix(s.model, mlen + 1);
    if (!std::strncmp(s.model, "FinePix ", 8)) drop_prefix(s.model, 8);
    if (!std::strncmp(s.model, "Digital Camera ", 15)) drop_prefix(s.model, 15);
    s.desc[511] = s.artist[63] = s.make[63] = s.model[63] = s.model2[63] = 0;

    if (s.is_raw) {
        generic_size_rules();
        if (s.dng_version) {
            if (s.filters == 0xFFFFFFFFu) s.filters = 0;
            if (s.filters)
                s.is_raw *= s.tiff_samples;
            else
                s.colors = static_cast<int>(s.tiff_samples);
            switch (s.tiff_compress) {
            case 0:
            case 1:
                s.load_raw = Decoder::packed_dng_load_raw;
                break;
            case 7:
                s.load_raw = Decoder::lossless_dng_load_raw;
                break;
            case 34892:
                s.load_raw = Decoder::lossy_dng_load_raw;
                break;
            default:
                s.load_raw = Decoder::none;
                break;
            }
        } else {
            const int64_t fsize = table_consulted ? flen : 0;
            camera_table_rules(fsize);
            if (!s.is_foveon) per_model_rules(fsize, flen, head);
            if (!s.model[0]) std::snprintf(s.model, sizeof s.model, "%dx%d", s.width, s.height);
            if (s.filters == 0xFFFFFFFFu) s.filters = 0x94949494;
            if (s.thumb_offset && !s.thumb_height) {
                fseek_raw(s.thumb_offset, SEEK_SET);
                ljpeg_header jh;
                if (ljpeg_start(&jh, 1)) {
                    s.thumb_width = static_cast<uint16_t>(jh.wide);
                    s.thumb_height = static_cast<uint16_t>(jh.high);
                }
            }
        }

        // Colour.
        if (s.use_camera_matrix && (s.use_camera_wb || s.dng_version) && s.cmatrix[0][0] > 0.125) {
            std::memcpy(s.rgb_cam, s.cmatrix, sizeof s.cmatrix);
            s.raw_color = 0;
        }
        if (s.raw_color) adobe_coeff(s.make, s.model);
        if (s.load_raw == Decoder::kodak_radc_load_raw && s.raw_color) adobe_coeff("Apple", "QuickTake");

        // Completion.
        if (s.fuji_width) {
            s.fuji_width = static_cast<uint16_t>(s.width >> !s.fuji_layout);
            s.filters = s.fuji_width & 1 ? 0x94949494 : 0x49494949;
            s.width = static_cast<uint16_t>((s.height >> s.fuji_layout) + s.fuji_width);
            s.height = static_cast<uint16_t>(s.width - 1);
            s.pixel_aspect = 1;
        } else {
            if (s.raw_height < s.height) s.raw_height = s.height;
            if (s.raw_width < s.width) s.raw_width = s.width;
        }
        if (!s.tiff_bps) s.tiff_bps = 12;
        if (!s.maximum) s.maximum = white_level(s.tiff_bps, 0);
        if (s.load_raw == Decoder::none || s.height < 22 || s.width < 22 || s.tiff_bps > 16 || s.tiff_samples > 6 ||
            s.colors > 4)
            s.is_raw = 0;
        if (s.load_raw == Decoder::kodak_jpeg_load_raw || s.load_raw == Decoder::lossy_dng_load_raw) {
            std::fprintf(stderr, "%s: cannot not load jpeg encoded Raw file\n", s.ifname ? s.ifname : "");
            s.is_raw = 0;
        }
        if (!s.cdesc[0]) set_text(s.cdesc, s.colors == 3 ? "RGBG" : "GMCY");
        if (!s.raw_height) s.raw_height = s.height;
        if (!s.raw_width) s.raw_width = s.width;
        if (s.filters > 999 && s.colors == 3)
            s.filters |= ((s.filters >> 2 & 0x22222222) | (s.filters << 2 & 0x88888888)) & s.filters << 1;
    }

    // Orientation, for every file.
    if (s.flip == 0xFFFFFFFFu) s.flip = static_cast<unsigned>(s.tiff_flip);
    if (s.flip == 0xFFFFFFFFu) s.flip = 0;
}

} // namespace vzraw
