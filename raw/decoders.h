// Pixel decoders of the raw module: one per way cameras store their sensor
// data. A decoder takes no arguments: it reads the open file `state.ifp` and
// the identification state, and writes `state.raw_image` (raw_height rows of
// raw_width samples) or `state.image` (width x height pixels of four
// channels), buffers the caller has allocated. Bad or short data are reported
// once per file through derror() and decoding goes on; geometry that exceeds
// a decoder's own limits stops it at once with the data-error flag set. A
// failed allocation throws RawFailure through merror(). Identification only
// records in `state.load_raw` which decoder fits; no run calls them.
#pragma once
#include <cstdint>

#include "raw/raw_state.h"

namespace vzraw {

using DecoderFn = void (*)();
// The function of a recorded decoder, null for none.
DecoderFn decoder_fn(Decoder d);

// Fixed-width, bit-packed and byte-coded samples.
void packed_load_raw();
void unpacked_load_raw();
void eight_bit_load_raw();
void canon_600_load_raw();
void nokia_load_raw();
void rollei_load_raw();
void minolta_rd175_load_raw();
void kodak_dc120_load_raw();
void canon_rmf_load_raw();
void phase_one_load_raw();
void sony_arw2_load_raw();
void leaf_hdr_load_raw();
void sinar_4shot_load_raw();
void imacon_full_load_raw();
void kodak_thumb_load_raw();
void nikon_yuv_load_raw();
void kodak_c330_load_raw();
void kodak_c603_load_raw();
// Formats this module does not decode: they only set the data-error flag.
void canon_crx_load_raw();
void fuji_xtrans_load_raw();
void kodak_jpeg_load_raw();
void lossy_dng_load_raw();
void redcine_load_raw();

// Natural cubic spline through len knots (0..65535 on both axes) into curve.
void cubic_spline(const int *x, const int *y, int len);

// Canon PowerShot 600 colour correction of `image`.
void canon_600_correct();
void canon_600_fixed_wb(int temp);
void canon_600_auto_wb();
int canon_600_color(int ratio[2], int mar);
void canon_600_coeff();

// Entropy-coded formats.
void olympus_load_raw();
void nikon_load_raw();
void canon_load_raw();
void crw_init_tables(unsigned table, uint16_t *huff[2]);
int canon_has_lowbits();
void pentax_load_raw();
void samsung2_load_raw();
void sony_arw_load_raw();
void kodak_262_load_raw();
void kodak_radc_load_raw();
void quicktake_100_load_raw();

// Lossless JPEG and DNG data.
void lossless_jpeg_load_raw();
void canon_sraw_load_raw();
void adobe_copy_pixel(unsigned row, unsigned col, uint16_t **rp);
void lossless_dng_load_raw();
void packed_dng_load_raw();

// Second family: Phase One, Hasselblad, Samsung, Panasonic, Kodak, Sony SRF,
// SMaL, and the thumbnail writers.
unsigned ph1_bithuff(int n, const uint16_t *huff);
void phase_one_load_raw_c();
void hasselblad_load_raw();
void samsung_load_raw();
void samsung3_load_raw();
unsigned pana_bits(int nbits);
void panasonic_load_raw();
int kodak_65000_decode(int16_t *out, int bsize);
void kodak_65000_load_raw();
void kodak_ycbcr_load_raw();
void kodak_rgb_load_raw();
void sony_load_raw();
struct SmalSegment {
    unsigned pixel;    // first pixel index
    int64_t position;  // file position; the data start one byte after it
};
void smal_decode_segment(SmalSegment seg[2], int holes);
void smal_v6_load_raw();
void smal_v9_load_raw();
void fill_holes(int holes);
int median4(int *p);
void ppm_thumb();
void layer_thumb();
void rollei_thumb();

// Foveon data and development.
void foveon_decoder(unsigned size, unsigned code);
void foveon_sd_load_raw();
void foveon_huff(uint16_t *huff);
void foveon_dp_load_raw();
void foveon_load_camf();
const char *foveon_camf_param(const char *block, const char *param);
void *foveon_camf_matrix(unsigned dim[3], const char *name);
int foveon_fixed(void *ptr, int size, const char *name);
float foveon_avg(const int16_t *pix, const int range[2], float cfilt);
int16_t *foveon_make_curve(double max, double mul, double filt);
void foveon_make_curves(int16_t **curvep, const float dq[3], const float div[3], float filt);
int foveon_apply_curve(const int16_t *curve, int i);
void foveon_interpolate();

}  // namespace vzraw
