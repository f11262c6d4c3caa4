// Camera metadata of source images: EXIF, GPS, IPTC and Photoshop resources
// read from JPEG, TIFF and PSD files into the program's per-image records
// (metadataBuf and gpsBuf, see imageio/records.h), plus a few related helpers.
//
// Every reader opens and closes its own file; nothing is kept between calls.
// All offsets and counts taken from a file are checked against the file's
// length before they are used, so a damaged or hostile file only yields
// zeroed fields or an error status.
#pragma once
#include <cstdio>
#include <ctime>

// The reader's working record, filled by getExifData and converted into
// metadataBuf/gpsBuf by metadataBufFromExifInfo.
struct exifInfo {
    int descriptionFlag;  // 2 when time and ISO came from an image description
    float exposureTime;   // seconds
    float fNumber;
    int iso;
    float focalLength;             // millimetres
    int focalLength35mm;           // millimetres
    float focalPlaneXResolution;   // pixels per unit
    int focalPlaneResolutionUnit;  // EXIF unit code
    char model[64];
    char captureDate[20];  // YYYY:MM:DD HH:MM:SS
    int thumbnailWidth;    // from a Photoshop thumbnail resource
    int thumbnailHeight;
    int thumbnailRowBytes;
    int thumbnailLength;  // bytes
    int thumbnailOffset;  // absolute byte position in the file
    int orientation;      // EXIF code
    int iptcLength;
    int iptcOffset;
    char latitudeRef;
    int latitude[6];  // three rationals: degrees, minutes, seconds
    char longitudeRef;
    int longitude[6];
    char altitudeRef;  // 0 above, 1 below sea level
    int altitude[2];
    int timeStamp[6];    // hours, minutes, seconds
    char dateStamp[11];  // YYYY:MM:DD
    int xmpLength;
    int xmpOffset;
    char lensName[64];
};

// The larger form of the record: 256 bytes follow xmpOffset, the first 64 of
// them being the lens name.
struct exifInfoExt {
    exifInfo info;
    char extension[192];
};
static_assert(sizeof(exifInfoExt) == sizeof(exifInfo) + 192, "exifInfoExt layout");

// kind: 1 JPEG, 2 PSD, anything else TIFF. Returns metadataBuf[0].
int get_exif_data(const char *path, int kind, int *metadataBuf, int *gpsBuf);
// 1 on success or a negative status (-1 open/marker/PSD walk, -2 no EXIF
// before the image data or bad byte order, -3 bad TIFF magic or PSD mode,
// -10 broken marker chain while looking for IPTC).
int getExifData(const char *path, int kind, exifInfo *info);
int metadataBufFromExifInfo(const exifInfo *info, int *metadataBuf, int *gpsBuf);
void init_exifInfo(exifInfo *info);
void init_exifInfoExt(exifInfoExt *info);
int metadataBufFromExifInfoExt(const exifInfoExt *info, int *metadataBuf, int *gpsBuf);

// Sub-directory parsers; the file stands at the directory. order is the TIFF
// byte-order word, base the position that the directory's offsets are
// relative to; count is not used.
int parse_exif_data(FILE *file, int count, int order, int base, exifInfo *info);
int parse_gps_data(FILE *file, int count, int order, int base, exifInfo *info);
// Scans length bytes from the current position for Photoshop IPTC and
// thumbnail resources. Returns the last thumbnail length found, 1 when none,
// -4 when its buffer cannot be allocated.
int parse_photoshop_data(FILE *file, int length, exifInfo *info);
// Exposure data written into an image-description text.
int parse_image_description(FILE *file, int length, exifInfo *info);

// Clears exposure time (ints 0,1), f-number (2,3) and ISO (5) of merged when
// they differ from other's. Returns 1.
int constant_exif(int *merged, const int *other);
// Reads the IPTC block of length bytes at offset. Returns length, -1 on open,
// size or read failure, -2 when the block does not start with 0x1C, 0 when it
// does not end before the end of the file.
int read_iptc(const char *path, int length, int offset, unsigned char *buffer);
// Names an ICC profile from its description: 4 "sRGB", 9 "Adobe RGB",
// 12 "ProPhoto RGB", 32 another name (first 32 bytes of the text), -1 none.
// name must hold 32 bytes (33 for a terminated text).
int get_profile_name(int length, const unsigned char *profile, char *name);

// Little-endian TIFF helpers.
int get_tif_tag(FILE *file, int tag, int *count, int *value);
int update_tif_profile(int length, const unsigned char *profile, const char *path);
// seconds = reference - time of the "YYYY:MM:DD HH:MM:SS" text (local time).
int time_from_datetime(const char *text, time_t reference, float *seconds);

// Byte-order readers. Bytes past the end of the file read as 0.
int fgetm2(FILE *file);
int fgetm4(FILE *file);
int fgetmi2(FILE *file, int order);
int fgetmi4(FILE *file, int order);
