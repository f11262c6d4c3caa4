// Names that differ between the LibRaw releases the program builds with.
#pragma once
#include <libraw/libraw.h>

#include <cstdint>

#if !LIBRAW_COMPILE_CHECK_VERSION_NOTLESS(0, 21)
// Releases before 0.21 spell the constructor flag without the T.
constexpr unsigned LIBRAW_OPTIONS_NO_DATAERR_CALLBACK = LIBRAW_OPIONS_NO_DATAERR_CALLBACK;
#endif

namespace vzraw {

// Offset and length of the first thumbnail LibRaw lists for the open file;
// false when it lists none. From 0.21 LibRaw keeps a list of thumbnails;
// before, it keeps the one it chose.
inline bool libraw_first_thumbnail(LibRaw &raw, int64_t *offset, uint32_t *length) {
#if LIBRAW_COMPILE_CHECK_VERSION_NOTLESS(0, 21)
    if (raw.imgdata.thumbs_list.thumbcount <= 0) return false;
    *offset = raw.imgdata.thumbs_list.thumblist[0].toffset;
    *length = raw.imgdata.thumbs_list.thumblist[0].tlength;
    return true;
#else
    if (!raw.imgdata.thumbnail.tlength) return false;
    *offset = raw.get_internal_data_pointer()->internal_data.toffset;
    *length = raw.imgdata.thumbnail.tlength;
    return true;
#endif
}

} // namespace vzraw
