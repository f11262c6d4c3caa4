// Copy of a source's camera metadata into a written result through the
// external metadata tool. The entry points (wrapMetadata, the tool session)
// are declared in imageio/imageio.h, the queries and the older copy
// procedure in imageio/imageio_library.h.
#pragma once
#include "imageio/imageio.h"

#include <string>
#include <vector>

// Wait status of a tool that could not be executed (as from a shell: 127).
constexpr int TOOL_NOT_RUN_STATUS = 127 << 8;

// The copy's arguments that leave out the source's XMP properties describing
// the source file, its identity or its development ("--XMP-group:Tag"): all
// of them when sourceMetadata is null, else those of the namespaces that
// sourceMetadata (every byte of the source that may hold XMP) names.
std::vector<std::string> sourceXmpLeftOut(const std::string *sourceMetadata = nullptr);

// The profile name of an XMP packet (its photoshop:ICCProfile property, which
// the tool calls ICCProfileName), element or attribute; false when it has
// none.
bool xmpProfileName(const std::string &packet, std::string *name);

// An ICC profile's names (its description, in each language it has), as
// UTF-8 without trailing spaces; none when the profile cannot be read.
std::vector<std::string> iccProfileNames(const std::vector<unsigned char> &icc);

// The copy behind wrapMetadata, with the same arguments and result.
int exiv2WrapperCopyMetadata(const char *srcPath, const char *dstPath, const char *toolPath, const char *thumbPath,
                             const char *sparePath, const char *software, int withThumbnail, int dropWhiteBalance);
