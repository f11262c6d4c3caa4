// Sizes of the int records that the readers fill and the writers consume.
#pragma once

// Per-image metadata: 60 ints; ints 0..22 are numbers, then the camera model
// (64 bytes), the capture date (20 bytes) and the lens name (64 bytes).
constexpr int METADATA_INTS = 60;
constexpr int METADATA_CAMERA_OFFSET = 23 * 4;  // byte offset of the model text
constexpr int METADATA_DATE_OFFSET = METADATA_CAMERA_OFFSET + 64;
constexpr int METADATA_LENS_OFFSET = METADATA_DATE_OFFSET + 20;
static_assert(METADATA_LENS_OFFSET + 64 == METADATA_INTS * 4, "metadataBuf layout");

// GPS position, altitude, time and date beside metadataBuf.
constexpr int GPSBUF_INTS = 24;

// A result image's description; the writers receive its first 14 ints.
constexpr int SAVEINFOS_INTS = 16;
