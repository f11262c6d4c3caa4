// Internal interface of the raw identifier: the container parsers, the
// directory selection, the camera corrections and their file tests. All of
// them read `state.ifp` and fill `state`.
#pragma once
#include <cstdint>

#include "raw/raw_state.h"

namespace vzraw {

// Identification.
void identify();

// TIFF and EXIF.
int parse_tiff(int64_t base);
int parse_tiff_ifd(int64_t base);
void tiff_get(int64_t base, unsigned *tag, unsigned *type, unsigned *len, int64_t *save);
void parse_exif(int64_t base);
void parse_gps(int64_t base);
void get_timestamp(int reversed);
void linear_table(unsigned len);

// Maker notes.
void parse_makernote(int64_t base, unsigned uptag);
void parse_thumb_note(int64_t base, unsigned toff, unsigned tlen);

// Other containers.
void parse_ciff(int64_t offset, int64_t length, int depth);
void ciff_block_1030();
void parse_rollei();
void parse_sinar_ia();
int parse_phase_one(int64_t base);
void parse_fuji(int64_t offset);
int parse_jpeg(int64_t offset);
void parse_riff();
void parse_crx(int64_t end);
void parse_qt(int64_t end);
void parse_smal(int64_t offset, int64_t fsize);
void parse_cine();
void parse_redcine();
void parse_foveon();
char *foveon_gets(int64_t offset, char *str, int len);

// Private structures.
void parse_kodak_ifd(int64_t base);
void parse_mos(int64_t offset);
void romm_coeff(float romm_cam[3][3]);
void parse_minolta(int64_t base);
void parse_external_jpeg();
void sony_decrypt(uint32_t *data, int len, int start, int key);

// Builds the companion name that parse_external_jpeg looks for; false when
// the name has no companion (wrong shape).
bool external_jpeg_name(const char *raw_name, char *out, size_t out_size);

// Raw directory selection.
void apply_tiff();

// Camera-specific corrections and their file tests.
void generic_size_rules();
void camera_table_rules(int64_t fsize);
void per_model_rules(int64_t fsize, int64_t flen, const uint8_t *head);
int canon_s2is();
int nikon_e995();
int nikon_e2100();
void nikon_3700();
int minolta_z2();
uint16_t guess_byte_order(int words);
int find_green(int bps, int bite, int64_t off0, int64_t off1);

// Helpers shared by the parsers.
// A double from the file as a 16-bit value: NaN and out-of-range values are
// held at the ends instead of being undefined.
uint16_t clamp_u16(double v);
unsigned clamp_u32(double v);
// Sets a fixed-size text field.
void set_text(char *dst, size_t cap, const char *src);
template <size_t N> inline void set_text(char (&dst)[N], const char *src) { set_text(dst, N, src); }

} // namespace vzraw
