// The decoder behind each name identification records.
#include "raw/decoders.h"

namespace vzraw {

// Turns a recorded Decoder value into a pointer to the function of the same name, one case per
// value. Nothing is called or changed here: identification can record a choice early, and the
// caller looks up and runs the function later. The functions take no arguments and work on the
// global state, so the file, the geometry and the output buffer must be ready there before the
// pointer is called. A value with no case gives null, so the result has to be tested first.
DecoderFn decoder_fn(Decoder d) {
    switch (d) {
        case Decoder::canon_600_load_raw:
            return canon_600_load_raw;
        // A non-null result does not mean that pixels will come out: this function, like those for
        // fuji_xtrans, kodak_jpeg, lossy_dng and redcine, only sets the data-error flag.
        case Decoder::canon_crx_load_raw:
            return canon_crx_load_raw;
        case Decoder::canon_load_raw:
            return canon_load_raw;
        case Decoder::canon_rmf_load_raw:
            return canon_rmf_load_raw;
        case Decoder::canon_sraw_load_raw:
            return canon_sraw_load_raw;
        case Decoder::eight_bit_load_raw:
            return eight_bit_load_raw;
        case Decoder::foveon_dp_load_raw:
            return foveon_dp_load_raw;
        case Decoder::foveon_sd_load_raw:
            return foveon_sd_load_raw;
        case Decoder::fuji_xtrans_load_raw:
            return fuji_xtrans_load_raw;
        case Decoder::hasselblad_load_raw:
            return hasselblad_load_raw;
        case Decoder::imacon_full_load_raw:
            return imacon_full_load_raw;
        case Decoder::kodak_262_load_raw:
            return kodak_262_load_raw;
        case Decoder::kodak_65000_load_raw:
            return kodak_65000_load_raw;
        case Decoder::kodak_c330_load_raw:
            return kodak_c330_load_raw;
        case Decoder::kodak_c603_load_raw:
            return kodak_c603_load_raw;
        case Decoder::kodak_dc120_load_raw:
            return kodak_dc120_load_raw;
        case Decoder::kodak_jpeg_load_raw:
            return kodak_jpeg_load_raw;
        case Decoder::kodak_radc_load_raw:
            return kodak_radc_load_raw;
        case Decoder::kodak_rgb_load_raw:
            return kodak_rgb_load_raw;
        case Decoder::kodak_thumb_load_raw:
            return kodak_thumb_load_raw;
        case Decoder::kodak_ycbcr_load_raw:
            return kodak_ycbcr_load_raw;
        case Decoder::leaf_hdr_load_raw:
            return leaf_hdr_load_raw;
        case Decoder::lossless_dng_load_raw:
            return lossless_dng_load_raw;
        case Decoder::lossless_jpeg_load_raw:
            return lossless_jpeg_load_raw;
        case Decoder::lossy_dng_load_raw:
            return lossy_dng_load_raw;
        case Decoder::minolta_rd175_load_raw:
            return minolta_rd175_load_raw;
        case Decoder::nikon_load_raw:
            return nikon_load_raw;
        case Decoder::nikon_yuv_load_raw:
            return nikon_yuv_load_raw;
        case Decoder::nokia_load_raw:
            return nokia_load_raw;
        case Decoder::olympus_load_raw:
            return olympus_load_raw;
        case Decoder::packed_dng_load_raw:
            return packed_dng_load_raw;
        case Decoder::packed_load_raw:
            return packed_load_raw;
        case Decoder::panasonic_load_raw:
            return panasonic_load_raw;
        case Decoder::pentax_load_raw:
            return pentax_load_raw;
        case Decoder::phase_one_load_raw:
            return phase_one_load_raw;
        case Decoder::phase_one_load_raw_c:
            return phase_one_load_raw_c;
        case Decoder::quicktake_100_load_raw:
            return quicktake_100_load_raw;
        case Decoder::redcine_load_raw:
            return redcine_load_raw;
        case Decoder::rollei_load_raw:
            return rollei_load_raw;
        case Decoder::samsung2_load_raw:
            return samsung2_load_raw;
        case Decoder::samsung3_load_raw:
            return samsung3_load_raw;
        case Decoder::samsung_load_raw:
            return samsung_load_raw;
        case Decoder::sinar_4shot_load_raw:
            return sinar_4shot_load_raw;
        case Decoder::smal_v6_load_raw:
            return smal_v6_load_raw;
        case Decoder::smal_v9_load_raw:
            return smal_v9_load_raw;
        // The similar names stand for different storage: sony_arw2 is declared among the
        // fixed-width formats, while sony_arw reads Huffman-coded differences column by column.
        // Swapping two cases would still compile, since all the functions share one signature.
        case Decoder::sony_arw2_load_raw:
            return sony_arw2_load_raw;
        case Decoder::sony_arw_load_raw:
            return sony_arw_load_raw;
        case Decoder::sony_load_raw:
            return sony_load_raw;
        case Decoder::unpacked_load_raw:
            return unpacked_load_raw;
        // The default serves a value that stands for no decoder as well as an enumerator added
        // without a case. Because it is present, the compilers' usual switch warning stays silent
        // about such a gap, so a new decoder needs its declaration, its enumerator and its case
        // added together.
        default:
            return nullptr;
    }
}

}  // namespace vzraw
