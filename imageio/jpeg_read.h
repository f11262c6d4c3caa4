// JPEG files through libjpeg-turbo (libjpeg 6.2 interface): header and ICC
// profile of a source, decoding into interleaved 8-bit rows, and decoding of
// an embedded thumbnail held in memory.
//
// The path functions keep all their state in locals and may run on several
// threads at once. The library's fatal errors come back as minus the
// library's message code, and so do its warnings about damaged or missing
// data (premature end of file or of a data segment, corrupt or extraneous
// data, a broken progression): a file read that way is refused, never filled
// in.
#pragma once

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

// As BMreadjpgflat, with the first and third samples of each colour pixel
// exchanged and rows stride bytes apart when stride exceeds the row length.
int BMreadjpg4dib(const char *path, int stride, unsigned char *dest);

// The library's text for a message code (minus the code, as the readers
// return it, is accepted too), cut before its first printf value, into out
// (size bytes, NUL-terminated). Returns its length; 0 and an empty text for
// a code the library does not know.
int jpeg_message_text(int code, char *out, int size);

// Decodes a JPEG image held in memory. mode 1: header only (width, height
// and components are stored, the height returned); mode 2: decode and trim
// dark bands at the top and bottom; other modes: decode. With a stride
// (pointer not null, value above 0) rows are stride bytes apart and each
// pixel has its first and last samples exchanged. Returns the destination
// bytes written; -3 on a library error (including data that end early), -4
// when the row buffer cannot be allocated or the image is too large.
// Uses process-wide state: single-threaded use only.
int bmread_jpg_thumbnail(const unsigned char *data, int length, int mode, int *width, int *height, int *components,
                         const int *stride, unsigned char *dest);
