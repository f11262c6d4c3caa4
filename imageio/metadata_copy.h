// Copy of a source's camera metadata into a written result through the
// external metadata tool. The entry points (wrapMetadata, the tool session)
// are declared in imageio/imageio.h, the queries and the older copy
// procedure in imageio/imageio_library.h.
#pragma once
#include "imageio/imageio.h"

// Wait status of a tool that could not be executed (as from a shell: 127).
constexpr int TOOL_NOT_RUN_STATUS = 127 << 8;

// The copy behind wrapMetadata, with the same arguments and result.
int exiv2WrapperCopyMetadata(const char *srcPath, const char *dstPath, const char *toolPath, const char *thumbPath,
                             const char *sparePath, const char *software, int withThumbnail, int dropWhiteBalance);
