// Whole-buffer dumps, file and folder wrappers and small value helpers.
#pragma once
#include <cstddef>

// Creates or truncates the file and writes length bytes. Returns the length
// (INT_MAX for dumps longer than that), -1 when the file cannot be created,
// a write falls short or the data cannot be flushed to it.
int save_buffer(const char *path, const void *data, size_t length);

// Reads the first length bytes of the file into dst. Returns 1 and sets
// *count to length; -1 when the file cannot be opened or is shorter (*count
// is then left as it was).
int load_buffer(const char *path, void *dst, size_t length, size_t *count);

// Removes the file: 0, or -1 on failure.
int bm_deletef(const char *path);

// 0 when the path exists, -1 otherwise.
int bm_checkfolder(const char *path);

// Changes the working directory to parent (the change stays in effect) and
// creates the folder name there with permissions 0777 less the umask.
// Returns 0, or -1 from the failing call.
int bm_makefolder(const char *parent, const char *name);

// Size of a BMP file: size[0] width, size[1] height, size[2] 3 for 24-bit or
// 1 for 8-bit images. Returns 8; -1 cannot open or read, -2 not a BMP file,
// -3 another bit count.
int bmbmp_dim(const char *path, int *size);

// Adjusts a target pixel count until the bin of the histogram (256 ints at
// histograms + index * 256) at which the running sum exceeds it lies in
// 15 .. 235: -5 % when no bin reaches it or the bin is above 235, +5 % when
// the bin is 14 or below. Gives up after 40 adjustments and returns the
// count reached.
int verifPercentile(const int *histograms, int index, int target);

// round((percent / 100)^exponent * 1000), a fraction above 0.5 rounding up.
int clipvar(int percent, double exponent);
int fclipvar(float percent, double exponent);
