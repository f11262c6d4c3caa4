// Identification state of the raw module: everything the identifier, its
// parsers, the pixel decoders and the development stages know about the one
// camera file being handled. There is one instance for the process
// (`vzraw::state`); the module is not reentrant and runs on the driver's
// thread only. Names follow the module's own vocabulary so that every routine
// reads like the description of the file format it handles.
#pragma once
#include <cstdint>
#include <cstdio>

namespace vzraw {

class RawStream;

// The pixel decoders a file can need. Identification only records which one
// fits (`load_raw`); a run never calls through it: pixel data come from
// LibRaw.
enum class Decoder : int {
    none = 0,
    canon_600_load_raw,
    canon_crx_load_raw,
    canon_load_raw,
    canon_rmf_load_raw,
    canon_sraw_load_raw,
    eight_bit_load_raw,
    foveon_dp_load_raw,
    foveon_sd_load_raw,
    fuji_xtrans_load_raw,
    hasselblad_load_raw,
    imacon_full_load_raw,
    kodak_262_load_raw,
    kodak_65000_load_raw,
    kodak_c330_load_raw,
    kodak_c603_load_raw,
    kodak_dc120_load_raw,
    kodak_jpeg_load_raw,
    kodak_radc_load_raw,
    kodak_rgb_load_raw,
    kodak_thumb_load_raw,
    kodak_ycbcr_load_raw,
    leaf_hdr_load_raw,
    lossless_dng_load_raw,
    lossless_jpeg_load_raw,
    lossy_dng_load_raw,
    minolta_rd175_load_raw,
    nikon_load_raw,
    nikon_yuv_load_raw,
    nokia_load_raw,
    olympus_load_raw,
    packed_dng_load_raw,
    packed_load_raw,
    panasonic_load_raw,
    pentax_load_raw,
    phase_one_load_raw,
    phase_one_load_raw_c,
    quicktake_100_load_raw,
    redcine_load_raw,
    rollei_load_raw,
    samsung2_load_raw,
    samsung3_load_raw,
    samsung_load_raw,
    sinar_4shot_load_raw,
    smal_v6_load_raw,
    smal_v9_load_raw,
    sony_arw2_load_raw,
    sony_arw_load_raw,
    sony_load_raw,
    unpacked_load_raw,
    count_
};

// The decoder's name as the module spells it ("" for none).
const char *decoder_name(Decoder d);

// One parsed TIFF directory. Offsets and byte counts come from 32-bit file
// values plus a base, so they are kept in 64 bits.
struct TiffIfd {
    int width, height, bps, compression, photometric;
    int64_t offset;
    int flip, samples;
    int64_t byte_count;
    int tile_width, tile_length;
    float shutter;
};

constexpr int kTiffIfdCount = 10;

// Phase One parameters.
struct Ph1 {
    int format, key_offset, tag_21a, black, split_col, black_col_offset, split_row, black_row_offset;
    float tag_210;
};

// A node of the Foveon decoding tree.
struct FoveonDecodeNode {
    FoveonDecodeNode *branch[2];
    int leaf;
};

struct RawState {
    // File, format and parsing.
    RawStream *ifp;
    const char *ifname;
    uint16_t order;
    int64_t data_offset;
    int64_t meta_offset;
    uint32_t meta_length;
    uint8_t *meta_data; // owned, std::malloc'd
    int64_t strip_offset;
    int64_t profile_offset;
    int profile_length;
    unsigned tiff_nifds;
    TiffIfd tiff_ifd[kTiffIfdCount];
    int tiff_flip; // -1: unknown
    unsigned tiff_bps, tiff_compress, tiff_samples;
    int raw_spp;
    int is_sony_uncompressed;
    unsigned dng_version;
    int dng_opcode13;
    int kodak_cbpp;
    int zero_after_ff;
    int data_error;
    Ph1 ph1;
    unsigned unique_id;
    int shot_order;
    unsigned shot_select;
    unsigned is_raw;
    int is_foveon;
    int fuji_layout;
    unsigned tile_width, tile_length;
    uint16_t cr2_slice[3];
    int16_t sraw_mul[4];
    float canon_ev, flash_used;

    // Identity and exposure metadata.
    char make[64], model[64], model2[64], artist[64];
    char desc[512];
    char lens_info[64];
    int64_t timestamp;
    float shutter, aperture, iso_speed, focal_len;
    int focal35;
    float fpxres;
    int fpunit;
    int orientation_tag;
    uint32_t gpsdata[32];
    unsigned exif_cfa;

    // Geometry.
    uint16_t raw_width, raw_height, width, height, top_margin, left_margin;
    uint16_t iwidth, iheight, shrink, fuji_width;
    double pixel_aspect;
    unsigned flip; // 0xFFFFFFFF: unknown
    int mask[8][4];

    // Pixel data and decoder choice. The buffers are owned by the state and
    // allocated with std::malloc / std::calloc.
    uint16_t *raw_image;
    uint16_t (*image)[4];
    Decoder load_raw;
    unsigned load_flags;
    Decoder thumb_load_raw;
    FoveonDecodeNode first_decode[2048];
    FoveonDecodeNode *free_decode;

    // Colour.
    unsigned filters; // 0xFFFFFFFF: unknown
    char xtrans[6][6], xtrans_abs[6][6];
    int colors;
    char cdesc[5];
    unsigned black, maximum;
    uint16_t cblack[4102];
    uint16_t white[8][8];
    float pre_mul[4], cam_mul[4];
    float user_mul[2];
    int user_temperature;
    float rgb_cam[3][4];
    float cmatrix[3][4];
    int raw_color;
    int has_camera_cm;
    int use_camera_matrix;
    int use_camera_wb, use_auto_wb;
    double xyz_rgb[3][3];
    uint16_t curve[0x10000];
    double gamm[6];
    int use_gamma;
    float bright;
    int histogram[4][0x2000];
    int zero_is_bad;
    int mix_green;

    // Development switches of the module's own development stages.
    int half_size, four_color_rgb, highlight, med_passes, document_mode;
    int output_color;
    unsigned greybox[4];
    int verbose;

    // Thumbnail.
    int64_t thumb_offset;
    uint32_t thumb_length;
    uint16_t thumb_width, thumb_height;
    unsigned thumb_misc;
    FILE *ofp;

    // Sony key stream, kept between calls of sony_decrypt.
    uint32_t sony_pad[128];
    unsigned sony_p;

    // CR3 track values kept from box to box while one file is walked.
    unsigned crx_track, crx_track_width, crx_track_height, crx_sample_size;

    // Guards against hostile files: the nesting depth shared by every
    // recursive parser, and the number of directory entries and boxes that
    // one identification may still read.
    int parse_depth;
    int64_t entry_budget;
};

// Directory entries and boxes one identification may read in all; a crafted
// file that points many directories at the same bytes would otherwise make
// the work grow with the product of the counts.
constexpr int64_t kEntryBudget = int64_t(1) << 20;

// The module's one instance.
extern RawState state;

// Clears the whole state to its initial values (fresh for a new file) and
// frees the buffers it owns. The stream `ifp` is not owned and is dropped.
void reset_state();

// Frees raw_image, image and meta_data.
void release_state_buffers();

} // namespace vzraw
