// Development of raw data through LibRaw, in the program's own order of
// LibRaw's stages, with the program's highlight recovery and tone curve.
#pragma once
#include <cstdint>

#include "raw/libraw_compat.h"

namespace vzraw {

class DOVuzOvu : public LibRaw {
  public:
    explicit DOVuzOvu(unsigned flags) : LibRaw(flags) {}
    ~DOVuzOvu() override {}

    // Fills imageInfos from LibRaw's identification after open_file; 16.
    int bm_raw_info(int *imageInfos);
    // Runs the development stages after unpack; 0, -4 before unpack, or
    // the negated LibRaw exception of a failing stage. Writes the
    // highlight ratio into imageInfos[19] when its own recovery runs.
    int bm_raw_process(int *imageInfos);
    // Frees the unpacked raw data once bm_raw_process has developed it into
    // imgdata.image (which never shares it); a later development would
    // need another unpack.
    void release_raw_data();
    // Blends the brightest pixels towards neutral; returns how many pixels
    // were partly blended.
    int highlight_recovery();
    // Builds the output tone curve (65536 entries) for a quality mode.
    void auto_gamma_curve(int mode, uint16_t *table);

    // Threads for the stages LibRaw runs on one core (the white-balance
    // scaling and the colour conversion); the results are the same bytes
    // for any count, and 1 leaves those stages to LibRaw.
    void set_workers(int workers) { workers_ = workers < 1 ? 1 : workers; }

  protected:
    void scale_colors_loop(float scale_mul[4]) override;
    void convert_to_rgb_loop(float out_cam[3][4]) override;

  private:
    int workers_ = 1;
};

} // namespace vzraw
