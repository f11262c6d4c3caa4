// Public interface of the image files and metadata subsystem: reading the
// sources (JPEG, 8/16-bit TIFF, float TIFF, PSD, Radiance, OpenEXR) with their
// ICC profiles and camera metadata, writing the results (JPEG, TIFF,
// Radiance, OpenEXR) with their metadata and settings packets, the quarter
// turns of results, and the copy of a source's metadata into a written
// result through the external metadata tool.
//
// Conventions shared by these functions:
//   - Path functions open and close their file themselves; nothing is kept
//     between calls.
//   - Records are the program's int arrays (base/records.h): imageInfos of a
//     source, saveInfos of a result, metadataBuf and gpsBuf of a source's
//     camera metadata.
//   - Every 32-bit HDR image in memory is held as planar RGBE rows: an image
//     of W x H pixels is H rows of 4W bytes, back to back: W red mantissas, W
//     green, W blue, then W shared exponents. A channel is
//     mantissa * 2^(E - 136); E = 0 is black.
//   - Interleaved 16-bit samples are in host order; row lengths are in
//     samples unless stated otherwise.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "base/records.h"

// ---- JPEG (libjpeg-turbo) ----
//
// The path functions keep all their state in locals and may run on several
// threads at once. The library's fatal errors come back as minus the
// library's message code, and so do its warnings about damaged or missing
// data (premature end of file or of a data segment, corrupt or extraneous
// data, a broken progression): a file read that way is refused, never filled
// in.

// Header of a JPEG source into imageInfos: [0] width, [1] height, [2] output
// components, [3] 8, [4] and [5] the JFIF densities, [6] the ICC profile
// length when the file holds a complete one (else left as it was).
// Returns 8; -1 when the file cannot be opened.
int infojpg(const char *path, int *imageInfos);

// Reassembles the ICC profile of the APP2 markers into profile (at least
// imageInfos[6] bytes). Returns its length, 0 when the file has no complete,
// consistent profile, -1 when the file cannot be opened.
int jpg_profile(const char *path, unsigned char *profile);

// Decodes the image into dest, rows packed (width x components bytes each).
// Returns the rows decoded; -1 when the file cannot be opened, -4 when the
// row buffer cannot be allocated.
int BMreadjpgflat(const char *path, unsigned char *dest);

// One of `bands` horizontal bands of the image, decoded into its rows of
// dest (laid out as BMreadjpgflat lays out the whole image), so that the
// bands of one file can be decoded side by side. The bands split the rows
// so that each costs about the same, counting the rows above it that the
// decoder has to pass. A progressive file is decoded whole by band 0, and
// the other bands read nothing. Returns the rows decoded; -3 when the image
// is not width x height pixels of `components` samples; otherwise as
// BMreadjpgflat. A caller that gets less than a whole image from the bands
// together reads the file again with BMreadjpgflat for its exact status.
int BMreadjpgflatBand(const char *path, unsigned char *dest, int band, int bands, int width, int height,
                      int components);
// First row of band `band` of `bands` in an image of `height` rows.
int jpegBandStart(int height, int band, int bands);

// The library's text for a message code (minus the code, as the readers
// return it, is accepted too), cut before its first printf value, into out
// (size bytes, NUL-terminated). Returns its length; 0 and an empty text for
// a code the library does not know.
int jpeg_message_text(int code, char *out, int size);

// Writes a JPEG result, with the program's markers: EXIF (APP1), IPTC (APP13
// "Photoshop 3.0"), the XMP settings packet (APP1) and the ICC profile (APP2
// chunks), in that order after the JFIF marker.
//  saveInfos: [0] width, [1] height, [2] samples per pixel (1 grey, else
//  RGB), [4] and [5] densities in dots per inch, [6] ICC profile length,
//  [7] 1 when the pixels hold 16-bit host-order samples of which the high
//  byte is written (else 8-bit samples), [10] EXIF orientation.
//  rowLength: samples from one row to the next (at least width x samples).
//  metadataBuf and gpsBuf: both or neither; with them an EXIF block is
//  written. iptcLen/iptcData: the IPTC block (left out with a message when it
//  is larger than one APP13 marker can carry). xmpMethod: method whose settings
//  packet is embedded (0 or less: none, though the source's lens name alone
//  still gives a packet); tmParams: that method's settings.
// Returns the rows written (the height); -1 when the file cannot be created
// ("can't open %s\n" on standard error); 0 when the image cannot be written
// (bad arguments or a library error). A failed write leaves no file behind.
int BMwritejpg(const char *path, int quality, const int *saveInfos, int rowLength, const unsigned char *iccProfile,
               const int *metadataBuf, const int *gpsBuf, int iptcLen, const unsigned char *iptcData, int xmpMethod,
               const tmParam *tmParams, const void *pixels);

// The bytes BMwritejpg would write before the pixels' data, from the start
// of the file through the scan header, for the same arguments (no pixels
// needed; the messages about markers left out are not repeated). Returns
// their length, 0 when they cannot be made.
int BMjpgHeader(int quality, const int *saveInfos, const unsigned char *iccProfile, const int *metadataBuf,
                const int *gpsBuf, int iptcLen, const unsigned char *iptcData, int xmpMethod, const tmParam *tmParams,
                std::vector<unsigned char> *header);

// ---- a result's metadata copied before its pixels are encoded ----
//
// The metadata tool rewrites a JPEG's markers and copies what follows the
// scan header as it is. So the copy can run on a stand-in made of the
// result's header alone while the pixels are still being encoded, and the
// copied markers then go in front of the encoded data.

// Writes the stand-in for `header` (a BMjpgHeader) into the existing file
// at path: the header and an end marker. Returns 0, or -1 with errno set.
int writeJpegStandIn(const std::vector<unsigned char> &header, const char *path);

// After the tool has copied metadata into the stand-in at copiedStandIn,
// writes into outPath (an existing, empty file) what the same copy into the
// encoded result at encodedPath would have written: the stand-in's new
// markers, then the result's own bytes from its first marker that is not
// an application marker or a comment. Returns 0; -1 when that cannot be
// shown to hold (the tool changed more than the leading markers, or the
// result does not start with `header`, or its last bytes could pass for a
// trailer the tool treats apart), with outPath left empty; -2 when writing
// outPath failed (errno set).
int spliceCopiedJpegHeader(const std::vector<unsigned char> &header, const char *copiedStandIn, const char *encodedPath,
                           const char *outPath);

// ---- 8- and 16-bit TIFF sources (libtiff) and TIFF results ----

// Fills imageInfos [0..10] from directory `dir`. Returns the bits per sample,
// 0 when the file cannot be opened, -1 when the directory does not exist,
// -2 when the pixels are not interleaved grey or RGB samples of 8 or 16 bits
// (palette, CMYK, YCbCr, separate planes, other depths). Floating-point
// samples, 32-bit or half, are reported as 32 bits ([3] too).
int infotif(const char *path, int dir, int *imageInfos);

// Copies the embedded ICC profile (tag 34675) to `dest` (at least
// imageInfos [6] bytes). Returns its length, 0 without a profile or when the
// file cannot be opened, -1 when the directory does not exist.
int tif_profile(const char *path, int dir, unsigned char *dest);

// Reads the whole image as interleaved samples, sppOut per pixel, 8-bit bytes
// or host-order 16-bit values. Returns the rows read; -1 when the file or the
// directory cannot be opened.
int BMreadtifflat(const char *path, int dir, int width, int height, int sppOut, int bits, void *dest);

// Reads rows band*rowsPerBand .. +rowCount-1 into `dest`. Returns the row index
// after the last row read; -1 open or directory failure; -2 no scanline buffer.
int bm_read_strip_tif(const char *path, int dir, int band, int rowsPerBand, int width, int rowCount, int sppOut,
                      int bits, void *dest);

// The program's own TIFF writer, through which every TIFF result (8- and
// 16-bit images and the float or half-float merged image) goes. Writes a
// little-endian baseline TIFF: one uncompressed strip at offset 8, then one
// directory with the ICC profile, XMP packet, IPTC data and EXIF/GPS
// sub-directories built from the metadata records.
//   saveInfos: [0] width, [1] height, [2] samples per pixel (1 to 4), [3] bits
//   code (8, 16, 32 float, 3216 half float), [4] dpi, [6] ICC length,
//   [7] 16-bit-source flag, [10] orientation.
//   rowBytes: source row length in bytes. xmpMethod: settings packet method
//   (0 or less: none); xmpLength/xmp: a ready packet (0: none).
// Returns the rows of the last block written (the height for images of at most
// one block), 0 for height 0; -1 the file cannot be created (message on
// standard error), the arguments are unusable, or no directory memory; -2 the
// header cannot be written; -3 a short pixel write; -4 no block memory; -12
// the directory cannot be written.
int buf2tif(const void *pixels, const int *saveInfos, int rowBytes, const unsigned char *iccProfile,
            const int *metadataBuf, const int *gpsBuf, int iptcLength, const unsigned char *iptcData, int xmpMethod,
            const tmParam *tmParams, int xmpLength, const char *xmp, const char *path);

// ---- 32-bit float and 16-bit half TIFF (the program's own parser) ----

// Entries of the 13-int record filled by getTiffInfo.
constexpr int FLOATTIFF_INFO_INTS = 13;

// Walks every directory of `path` and fills `info` (zero-filled by the caller;
// the first occurrence of a tag wins). Returns 2 for a little-endian file;
// -1 cannot open; -2 first two bytes neither "II" nor "MM"; -3 magic not 42
// (read little-endian, so big-endian files end here); -4 a directory chain that
// loops or leaves the file, or a directory cut short.
int getTiffInfo(const char *path, int *info);

// Reads the float (bits 32) or half (bits 16) samples described by `info`
// into planar RGBE rows at `dest` (4 * width * height bytes) and writes the
// luminance minimum, maximum and mean, each times 256. Returns 1; -1 when the
// file cannot be opened; -2 when the pixel data lies outside the file or the
// record's sizes are unusable; -3 for compressed or separate-plane data.
int fp2rgbe(const char *path, const int *info, float *minimum, float *maximum, float *mean, unsigned char *dest);

// Planar RGBE rows to interleaved RGB floats (half != 0: 16-bit halves), rows
// `stride` samples apart; with `normalise` the values are mapped to
// [0, scale] between the minimum and the 99.5 % point of the luminance.
// Returns height (0 when height <= 0 or the width or stride are unusable).
int rgbe2fp(int width, int height, int stride, int normalise, int half, const unsigned char *src, float scale,
            void *dest);

// ---- PSD documents and ICC profile files ----

// Fills imageInfos [0] width, [1] height, [2] depth, [3] channels, and from
// the image resources [4]/[5] resolution (1005), [6] ICC length (1039),
// [7] offset of the layer and mask section, [8] file position of the EXIF
// data (1058). Returns [7] on success; -1 cannot open or read the header (or
// its sizes are unusable); -2 not "8BPS"; -3 two channels or fewer, or not RGB;
// -5 damaged: its sections or the image data of all its channels (raw
// planes, or the PackBits row counts and the bytes they count) do not fit in
// the file.
int getPsdInfo(const char *path, int *imageInfos);

// Copies the ICC profile resource (1039) to `dest` and returns its length; 0
// without one; -1, -2, -3 as getPsdInfo.
int psd_profile(const char *path, unsigned char *dest);

// Reads the composite image of a document described by getPsdInfo. 8 and
// 16 bits: channels 0..2 interleaved into `dest` (3 samples per pixel, rows
// `rowLength` samples apart; rgbOrder < 1 gives B, G, R); 32 bits: planar
// RGBE rows. Returns height; -1 bad depth or record, open, seek or read
// failure; -2 compressed 32-bit data (message on standard error); -3
// compressed data that cannot be read or decoded, or a row whose PackBits
// data do not decode from exactly its byte count into exactly one row;
// -4 out of memory; -5 damaged, as for getPsdInfo.
int load_psd(int rgbOrder, const char *path, const int *imageInfos, int rowLength, void *dest);

// Reads a whole ICC profile file into `dest` (room for its declared size).
// Returns the length; -1 null path; -2 cannot open; -3 fewer than 4 bytes;
// -4 declared size <= 0; -5 fewer bytes than declared.
int extract_profile(const char *path, unsigned char *dest);

// ---- Radiance RGBE files ----

// Size and primaries of a Radiance file. imageInfos[0] = width,
// [1] = height, [2] = file size, [6] = 32 when a complete PRIMARIES line was
// found. Returns the number of header lines; -1 cannot open or size the file,
// -2 no resolution line, or a header that is not of an RGBE Radiance file
// (neither the "#?" magic line nor a FORMAT line, or a FORMAT other than
// 32-bit_rle_rgbe), -3 bad width or height, -5 a size that the rest of the
// file is too short to hold even at the tightest run-length coding (damaged).
int rgbe_dim(const char *path, float *primaries, int *imageInfos);

// Camera metadata from the program's own header keys into metadataBuf.
// Returns the number of header lines, -1 when the file cannot be opened or
// its header never ends.
int extract_rgbe_exif(const char *path, int *metadataBuf);

// Reads a whole Radiance file of the expected size into planar RGBE rows
// (dst holds 4 * width * height bytes). Returns height (0 for height <= 0);
// -1 open/short read, -200 size mismatch, -201 bad scanline header (a third
// byte of 128 or more, or a width other than the image's), -202 run or
// literal past the scanline end, -203 a header that is not of an RGBE
// Radiance file (as for rgbe_dim), -4 memory.
int bm_io_read_rgbe(int width, int height, const char *path, unsigned char *dst);

// bm_io_read_rgbe with size[0] as width and size[1] as height, under the name
// the run uses to read a merged HDR back before tone mapping it.
int decomp_rle(const char *path, int *size, unsigned char *dst);

// The chromaticities x, y of red, green, blue and the white point, in that
// order, of the colour space that a profile name from get_profile_name names
// ("sRGB", "Adobe RGB", "ProPhoto RGB"), for the HDR files to state. false,
// with out untouched, for any other name.
bool chromaticitiesOfProfileName(const char *name, float out[8]);

// Writes planar RGBE rows as a Radiance file with the program's header keys
// and, when primaries is given (the eight values of
// chromaticitiesOfProfileName), a standard "PRIMARIES=" line. profileName is
// at most 32 characters (may be empty). Rows 8 to 32767 pixels wide are
// run-length coded, others flat. Returns height; -1 create/header/run-length
// write failure, -2 flat row write failure, -4 memory. workers: threads that
// encode the scanlines (the file's bytes do not depend on it).
int bm_io_rgbe_write(const char *path, int width, int height, const int *metadataBuf, const float *primaries,
                     const char *profileName, const unsigned char *src, int workers = 1);

// Writes one strip of a Radiance file: strip 0 creates the file with a header
// stating the whole image's height, later strips append; primaries are not
// written. Returns the number of rows written; -1 open/write failure, -2 flat
// row failure, -4 memory.
int bm_write_strip_rgbe(const char *path, int strip, int rowsPerStrip, int width, int totalHeight,
                        const float *primaries, const unsigned char *src, int workers = 1);

// ---- OpenEXR files ----

// Size of the file's data window into size[0] (width) and size[1] (height).
// Returns 32, the bit depth recorded for OpenEXR sources; -1 when the file
// cannot be opened, or when a header attribute states a value larger than
// the rest of the file (refused before the library allocates it); -5 when
// the file is damaged: its data window needs more chunks than the file can
// hold (also refused before the library allocates), or an entry of its chunk
// offset table points outside the file, or at a chunk whose leader or
// stated size does not fit.
int bmexr_dim(const char *path, int *size);

// Reads the data window as planar RGBE rows into dst (4 * width * height
// bytes, the size bmexr_dim reports). stats receives the smallest positive,
// largest and mean luminance (0.3 R + 0.6 G + 0.1 B), each times 256.
// Returns 1 when every row was read, 0 when the library failed to read them,
// -1 when the file cannot be opened or a header attribute does not fit in
// the file (as for bmexr_dim), -4 when memory runs out, -5 when the file is
// damaged: its chunks fail the checks of bmexr_dim, or one of them does not
// decompress to the size its lines or tile need.
int bmexr_read(const char *path, float *stats, unsigned char *dst);
// The same on at most `workers` threads (the run's worker count); the form
// above takes one per core, up to four.
int bmexr_read(const char *path, float *stats, unsigned char *dst, int workers);

// Writes planar RGBE rows as a half-float RGB file: PIZ compression when
// compression is 4, ZIP otherwise; with chromaticities (the eight values of
// chromaticitiesOfProfileName) a `chromaticities` attribute. Returns 1 on
// success, 0 when the library fails to write or leaves a file that does not
// hold every chunk (nothing then stays; errno as the failed write left it),
// -1 when the file cannot be created, -4 when memory runs out.
int bmexr_save(const char *path, int width, int height, int compression, const unsigned char *src,
               const float *chromaticities = nullptr);

// ---- Samples and quarter turns ----

// High bytes of rows of 16-bit host-order samples, packed, in place.
// rowBytes is the row length of the 16-bit data in bytes. Returns rows
// (0 when rows <= 0).
int from16to8(int unused1, int rows, int unused2, int rowBytes, unsigned char *buf);

// Quarter turn of an interleaved 8- or 16-bit image (angle 90 clockwise, 270
// counter-clockwise) into a destination of width rows of height pixels. Row
// lengths in samples. Samples 0, 1 and 2 of a pixel move (both of a
// two-sample pixel); a fourth sample keeps what the destination held. Other
// angles or depths leave the destination untouched. Returns width (0 when
// width <= 0).
int rot_ldr(int angle, int bits, int width, int height, int srcRowSamples, int spp, int dstRowSamples, const void *src,
            void *dst);
// Quarter turn of planar RGBE rows (4 * width bytes per source row, 4 * height
// per destination row). Returns width (0 when width <= 0).
int rot_hdr(int angle, int width, int height, const unsigned char *src, unsigned char *dst);

// ---- Camera metadata of sources ----
//
// Every reader checks the offsets and counts taken from a file against the
// file's length before it uses them, so a damaged or hostile file only
// yields zeroed fields or an error status.

// EXIF, GPS, IPTC and Photoshop metadata of a source into metadataBuf and
// gpsBuf. kind: 1 JPEG, 2 PSD, anything else TIFF. Returns metadataBuf[0].
int get_exif_data(const char *path, int kind, int *metadataBuf, int *gpsBuf);
// Clears exposure time (ints 0,1), f-number (2,3) and ISO (5) of merged when
// they differ from other's. Returns 1.
int constant_exif(int *merged, const int *other);
// Reads the IPTC block of length bytes at offset. Returns length, -1 on open,
// size or read failure, -2 when the block does not start with 0x1C, 0 when it
// does not end before the end of the file.
int read_iptc(const char *path, int length, int offset, unsigned char *buffer);
// Names an ICC profile from its description: 4 "sRGB", 9 "Adobe RGB",
// 12 "ProPhoto RGB", 32 another name (first 32 bytes of the text), -1 none.
// name must hold 32 bytes (33 for a terminated text). A version-4 profile is
// named as v4ProfileName names it.
int get_profile_name(int length, const unsigned char *profile, char *name);

// ---- ICC profiles of version 4 ----
//
// Read through Little CMS, which knows their tag types (multi-language
// descriptions, parametric curves). Profiles of earlier versions are left to
// the byte readers (get_profile_name, trc_from_profile), whose answers stay
// as they are.

// Whether the profile's header gives version 4 or later.
bool iccProfileIsV4(int length, const unsigned char *profile);
// v4ProfileName of a profile that is not of version 4, or that the library
// cannot read.
constexpr int kV4ProfileUnreadable = -100;
// The space of a version-4 profile, with the codes and names of
// get_profile_name: a matrix profile by its colorants and adopted white point
// (those of sRGB, Adobe RGB (1998) or ProPhoto RGB), a table profile by the
// name in its description; another space gives 32 and the first 32 bytes of
// its English description, a profile without a description -1.
int v4ProfileName(int length, const unsigned char *profile, char *name);
// The tone curve of a version-4 profile's first channel (red, or grey): 1
// when it is a pure power (gamma, exact), 2 for another curve (gamma 2.2, as
// trc_from_profile reads a curve of an earlier version that is not one
// gamma), 0 when the profile is not of version 4 or has no curve that the
// library can read (gamma untouched).
int v4ToneCurve(int length, const unsigned char *profile, float *gamma);

// ---- IPTC keyword ----

// Most bytes that one IPTC dataset can carry: the length field is 16 bits
// and a set top bit would announce an extended dataset instead.
constexpr int IPTC_DATASET_MAX = 32767;

// add_iptc_keyword statuses besides the insertion offset.
constexpr int IPTC_ERR_INCONSISTENT = -1;      // bad block or negative length
constexpr int IPTC_ERR_INT_RANGE = -2;         // new length beyond the int range
constexpr int IPTC_ERR_KEYWORD_TOO_LONG = -3;  // keyword does not fit one dataset

// Inserts one record-2 Keywords dataset into an IPTC block. dest must hold
// iptcLength + keywordLength + 5 bytes (keywordLength + 12 when iptcLength is
// 0), which is then the new block length. Returns the insertion offset (7 for
// a new block), IPTC_ERR_INCONSISTENT, IPTC_ERR_INT_RANGE, or
// IPTC_ERR_KEYWORD_TOO_LONG when the keyword is longer than IPTC_DATASET_MAX.
int add_iptc_keyword(int iptcLength, const unsigned char *iptc, int keywordLength, const char *keyword,
                     unsigned char *dest);

// Bytes of the datasets 1:00 (EnvelopeRecordVersion) and 1:90
// (CodedCharacterSet) that say the block's text is UTF-8: what
// iptcBlockWithKeyword may need beyond add_iptc_keyword.
constexpr int IPTC_UTF8_MARK_BYTES = 15;

// add_iptc_keyword for a keyword given as text, which readers must show as
// given: a keyword beyond ASCII that is valid UTF-8 also gets the block
// marked as UTF-8 (1:90 ESC % G, after a 1:00 version 4 when the block had
// no record 1) when the block does not say so yet and the rest of its text
// is ASCII or UTF-8 too. A block that names another
// character set, or holds unmarked text that is not UTF-8 (an older
// single-byte encoding), keeps its text as it reads now: the keyword then
// goes in as given, unmarked. dest holds what add_iptc_keyword needs plus
// IPTC_UTF8_MARK_BYTES. Returns the new block's length, or the error of
// add_iptc_keyword.
int iptcBlockWithKeyword(int iptcLength, const unsigned char *iptc, int keywordLength, const char *keyword,
                         unsigned char *dest);

// ---- Settings packets (XMP) of presets and results ----

// A setting that a preset or packet gave outside the range its method can
// take, and what was used instead.
struct XmpOutOfRange {
    std::string key;  // the key without its "bmtm:" prefix
    float value;      // as read
    float lo, hi;     // the range
    float used;       // what was stored instead (before any conversion)
};

// Reads a settings file (a preset, or the packet of a result) whole and
// parses its settings block. mode -1: returns the block's method code (0 for
// an unknown method name or without our namespace declaration, -5 without a
// method name). Any other mode is the expected method code: `settings` is
// reset to that method's defaults and filled with what the block names, and
// a positive number is returned; 0 without our namespace declaration
// (settings untouched), -5 for another method. Numbers outside the range
// their method can take are brought to its nearest end and, when `outside`
// is given, noted there. -1 open or seek failure, -4 no memory (or a file
// too large for an int size), -2 short read.
int read_xmp(const char *path, int mode, tmParam *settings, std::vector<XmpOutOfRange> *outside = nullptr);

// The verbose line for a setting brought into range:
// "<key> <value> is outside <lo>..<hi>; <end> is used."
std::string xmp_out_of_range_message(const XmpOutOfRange &note);

// The ranged settings that the reader looks up for a method code (its own
// keys, then the common ones), with their record index and range in packet
// units. Yes/no settings, smoothing words and the gamma have no range.
struct XmpSettingRange {
    const char *key;  // without the "bmtm:" prefix
    int index;
    float lo, hi;
};
std::vector<XmpSettingRange> xmp_setting_ranges(int code);

// Flash-blend defaults: [53] = 50 and [54] = 0.25 when `on`, else both 0.
int flash_def_param(tmParam *settings, int on);

// ---- Copy of a source's metadata into a result (external tool) ----
//
// The tool always runs as a child process with an argument vector (never
// through a shell) and the caller waits for it. A path operand that begins
// with "-" is passed as "./-..." so that the tool can never read it as an
// option.

// Copies the EXIF, GPS and XMP groups of srcPath into dstPath in place
// (without the source's resolution, pixel dimensions, orientation, EXIF
// thumbnail and Camera Raw state; with dropWhiteBalance also without the XMP
// white balance and colour temperature; no ColorSpace where the source has
// none), sets the Software tag to `software` and, with withThumbnail, embeds
// the bytes of thumbPath as the EXIF thumbnail.
// sparePath is not read. When the result carried a settings packet before
// the copy and the tool dropped or overwrote it, the packet is put back.
// Returns 0 when the tool succeeded, the packet included; otherwise minus
// the absolute wait status of the copy (exit status x 256; 127 x 256 when
// the tool cannot be executed), -1 when no child process can be created, or
// one of the two codes below. On failure a message goes to standard error,
// and the result stays as written unless the copy itself was made
// (METADATA_RESULT_UNFINISHED).
int wrapMetadata(const char *srcPath, const char *dstPath, const char *toolPath, const char *thumbPath,
                 const char *sparePath, const char *software, int withThumbnail, int dropWhiteBalance);

// Failures of a copy that are no tool's wait status (they lie below every
// negated one). A temporary file that the copy needs could not be made in
// the temporary folder: errno says why.
constexpr int METADATA_NO_TEMPORARY_FILE = -0x10001;
// The tool copied the metadata, but the write that puts the result's
// settings packet back failed: the result holds neither what was written
// nor the whole copy.
constexpr int METADATA_RESULT_UNFINISHED = -0x10002;

// The metadata tool as one process that runs command after command, so that
// its start-up (loading its tag tables) is paid once and can happen while
// the program still works on its first result. Not thread-safe: one thread
// uses a session.
class MetadataToolSession {
   public:
    MetadataToolSession() = default;
    MetadataToolSession(const MetadataToolSession &) = delete;
    MetadataToolSession &operator=(const MetadataToolSession &) = delete;
    ~MetadataToolSession();  // ends the tool at once

    // Starts toolPath in its stay-open mode; false when it cannot be started.
    bool start(const char *toolPath);
    bool running() const { return pid_ > 0; }
    int pid() const { return pid_; }
    // True when the argument vector (args[0] the tool path, not sent) can go
    // through the session unchanged.
    bool canPass(const std::vector<std::string> &args) const;
    // Runs one command and returns the wait status its own process would
    // have had (exit status x 256), or -1 when the session broke (it is then
    // stopped).
    int run(const std::vector<std::string> &args);
    // Ends the tool: letFinish lets it finish the command in progress and
    // exit; otherwise it is terminated.
    void stop(bool letFinish);

   private:
    bool send(const std::string &text);
    int pid_ = -1;
    int toTool_ = -1, fromTool_ = -1;
    int commands_ = 0;
};

// copyMetadataInSession's developedSource: the result was not developed
// from its source, or it was, into the space its EXIF states when the result
// carries no ICC profile to say it (a missing profile file).
constexpr int NOT_DEVELOPED = 0;
constexpr int DEVELOPED_SRGB = 1;
constexpr int DEVELOPED_ADOBE_RGB = 2;
constexpr int DEVELOPED_OTHER_SPACE = 3;  // neither sRGB nor Adobe RGB: ProPhoto RGB, linear Adobe RGB

// wrapMetadata with the tool's runs going through session (when it is
// running and can pass the arguments; otherwise as a child process). Same
// arguments and result. With developedSource (the result was developed from
// srcPath, a camera raw file, whose colour tags then do not describe it) the
// result's EXIF states the space of its own ICC profile, or without one the
// space developedSource names: any space but sRGB as ColorSpace Uncalibrated
// (0xFFFF), with the interoperability index R03 for Adobe RGB in a JPEG
// result (TIFF has no place for that index); an sRGB result keeps the
// source's tags.
int copyMetadataInSession(MetadataToolSession *session, const char *srcPath, const char *dstPath,
                          const char *toolPath, const char *thumbPath, const char *sparePath, const char *software,
                          int withThumbnail, int dropWhiteBalance, int developedSource = 0);

// Whether the metadata tool can read srcPath at all, asked after a copy
// from it failed: a copy the tool refused for its source (a file type it
// does not know or support, an empty or vanished file) left the result as
// it was written. Returns 1 when the tool reads it, 0 when the tool ran and
// refused it, -1 when the tool could not be run or was ended by a signal.
// Runs through session when it is running and can take the command; the
// tool's answer goes nowhere (its error line, as a copy's, to standard
// error).
int metadataToolReadsSource(MetadataToolSession *session, const char *srcPath, const char *toolPath);

// Has a started session read srcPath's metadata as a copy from it would,
// into a target that cannot exist, so that the copies that follow find
// the tool ready. Writes nothing. Returns the command's wait status (a
// failure), or -1 when the session cannot take it.
int warmUpMetadataTool(MetadataToolSession *session, const char *srcPath, const char *software);
// The first, source-free part of that warm-up: has the session load what
// writing EXIF, GPS and XMP tags takes (about half of what a copy loads),
// against the same target. Same result as warmUpMetadataTool.
int warmUpMetadataWriter(MetadataToolSession *session, const char *software);
