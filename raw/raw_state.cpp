/*
 * Defines the process-wide state and brings it to its starting values, once during static
 * initialisation and again whenever reset_state is called. A reset frees the owned buffers, zeroes
 * all bytes and then sets the fields whose default is not zero. The table of decoder names is kept
 * beside it, indexed by the enum value.
 */
#include "raw/raw_state.h"

#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace vzraw {

// A member such as std::string would break this, because the memset in reset_state would overwrite
// its internals.
static_assert(std::is_trivially_copyable<RawState>::value, "the state is cleared bytewise");

RawState state;

namespace {

// Names must stand in the order of the Decoder enum; the assertion below checks the number of
// entries, not their order.
const char *const kDecoderNames[] = {
    "",
    "canon_600_load_raw",
    "canon_crx_load_raw",
    "canon_load_raw",
    "canon_rmf_load_raw",
    "canon_sraw_load_raw",
    "eight_bit_load_raw",
    "foveon_dp_load_raw",
    "foveon_sd_load_raw",
    "fuji_xtrans_load_raw",
    "hasselblad_load_raw",
    "imacon_full_load_raw",
    "kodak_262_load_raw",
    "kodak_65000_load_raw",
    "kodak_c330_load_raw",
    "kodak_c603_load_raw",
    "kodak_dc120_load_raw",
    "kodak_jpeg_load_raw",
    "kodak_radc_load_raw",
    "kodak_rgb_load_raw",
    "kodak_thumb_load_raw",
    "kodak_ycbcr_load_raw",
    "leaf_hdr_load_raw",
    "lossless_dng_load_raw",
    "lossless_jpeg_load_raw",
    "lossy_dng_load_raw",
    "minolta_rd175_load_raw",
    "nikon_load_raw",
    "nikon_yuv_load_raw",
    "nokia_load_raw",
    "olympus_load_raw",
    "packed_dng_load_raw",
    "packed_load_raw",
    "panasonic_load_raw",
    "pentax_load_raw",
    "phase_one_load_raw",
    "phase_one_load_raw_c",
    "quicktake_100_load_raw",
    "redcine_load_raw",
    "rollei_load_raw",
    "samsung2_load_raw",
    "samsung3_load_raw",
    "samsung_load_raw",
    "sinar_4shot_load_raw",
    "smal_v6_load_raw",
    "smal_v9_load_raw",
    "sony_arw2_load_raw",
    "sony_arw_load_raw",
    "sony_load_raw",
    "unpacked_load_raw",
};
static_assert(sizeof kDecoderNames / sizeof kDecoderNames[0] == static_cast<size_t>(Decoder::count_),
              "one name per decoder");

} // namespace

const char *decoder_name(Decoder d) {
    const int i = static_cast<int>(d);
    if (i < 0 || i >= static_cast<int>(Decoder::count_)) return "";
    return kDecoderNames[i];
}

void release_state_buffers() {
    std::free(state.raw_image);
    state.raw_image = nullptr;
    std::free(state.image);
    state.image = nullptr;
    std::free(state.meta_data);
    state.meta_data = nullptr;
}

void reset_state() {
    // Must come before the memset, which wipes the pointers and would leak the buffers.
    release_state_buffers();
    std::memset(static_cast<void *>(&state), 0, sizeof state);
    RawState &s = state;
    s.tiff_flip = -1;
    s.flip = 0xFFFFFFFFu;
    s.filters = 0xFFFFFFFFu;
    s.is_raw = 1;
    // The largest signed 32-bit value, so it also fits the int tile fields of TiffIfd.
    s.tile_width = s.tile_length = 2147483647u;
    s.pixel_aspect = 1;
    s.colors = 3;
    s.raw_color = 1;
    s.cam_mul[1] = 1;
    s.pre_mul[0] = s.pre_mul[1] = s.pre_mul[2] = 1;
    s.user_mul[0] = s.user_mul[1] = 1;
    // Identity in the first three columns; the fourth stays zero.
    for (int i = 0; i < 3; i++) s.rgb_cam[i][i] = 1;
    s.use_camera_matrix = 1;
    static const double kXyzRgb[3][3] = {
        {0.4361, 0.3851, 0.1431}, {0.2225, 0.7169, 0.0606}, {0.0139, 0.0971, 0.7141}};
    std::memcpy(s.xyz_rgb, kXyzRgb, sizeof kXyzRgb);
    // Identity curve: a lookup returns its input until a parser or stage replaces the table.
    for (int i = 0; i < 0x10000; i++) s.curve[i] = static_cast<uint16_t>(i);
    s.gamm[0] = 0.45;
    s.gamm[1] = 4.5;
    s.use_gamma = 1;
    s.bright = 1;
    s.output_color = 1;
    s.greybox[2] = s.greybox[3] = 0xFFFFFFFFu;
    // Needed after the memset: with a budget of zero, take_entry would refuse the first entry.
    s.entry_budget = kEntryBudget;
}

namespace {
// The state holds its initial values from the start, before any file.
struct InitialState {
    // Static storage starts zeroed, so the buffer pointers freed by this first reset are null.
    InitialState() { reset_state(); }
} initial_state;
} // namespace

} // namespace vzraw
