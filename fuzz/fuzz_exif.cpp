// Feeds arbitrary bytes to the metadata readers as a JPEG, a PSD and a TIFF
// file, and to the helpers that take a profile, a TIFF or a description text.
#include "fuzz_input_file.h"
#include "imageio/imageio.h"
#include "imageio/imageio_library.h"
#include "imageio/metadata_read.h"

#include <cstdint>
#include <cstdio>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInputFile file(data, size);
    if (!file.ok()) return 0;
    const char *path = file.path();
    for (int kind : {1, 2, 0}) {
        int m[METADATA_INTS] = {0}, g[GPSBUF_INTS] = {0};
        get_exif_data(path, kind, m, g);
        if (m[19] > 0 && m[19] < (1 << 20)) {
            std::vector<unsigned char> iptc(size_t(m[19]) + 1, 0);
            read_iptc(path, m[19], m[18], iptc.data());
        }
    }

    char name[33] = {0};
    get_profile_name(int(size), data, name);

    if (FILE *f = std::fopen(path, "rb")) {
        int count = 0, value = 0;
        get_tif_tag(f, 34675, &count, &value);
        std::rewind(f);
        exifInfo info;
        init_exifInfo(&info);
        parse_image_description(f, int(size < 4096 ? size : 4096), &info);
        std::rewind(f);
        parse_photoshop_data(f, int(size), &info);
        std::rewind(f);
        parse_exif_data(f, 0, size && (data[0] & 1) ? 0x4949 : 0x4D4D, 0, &info);
        std::rewind(f);
        parse_gps_data(f, 0, 0x4949, 0, &info);
        std::fclose(f);
    }
    return 0;
}
