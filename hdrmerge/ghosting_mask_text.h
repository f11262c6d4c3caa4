// The ghosting-mask text file: a list of selections, each an outline of
// points and the index of the source image that is to fill it. (The user
// ghost-mask file of the command line is a different, binary format.)
//
// The file is one line:
//   "ZudizozideGhostingMask W<width> H<height> N<n> T<total points>"
// then for each selection i: " S<i> E<exposure> P<points> C" and each point
// as "<x>,<y> ". Readers accept any white space between the fields.
//
// A file is outside input: readers hold it to GHOSTING_MASK_MAX_BYTES, check
// every count against the bytes present, and store nothing on a bad file.
#pragma once

// Size limits of a ghosting-mask file that get_mask_info accepts.
constexpr int GHOSTING_MASK_MIN_BYTES = 60;
constexpr int GHOSTING_MASK_MAX_BYTES = 1000000;

// Writes n selections: exposure[i] and points[i] for selection i, its points
// taken from coords one after another (x, y). Returns the points written
// (the sum of the positive counts); 0 after the header and " T0" for n of 0 or
// less; -1 when the file cannot be opened or a write fails, or the total does
// not fit an int. The file is closed in every case.
int write_ghost_mask(const char *path, int width, int height, int n, const int *exposure, const int *points,
                     const int *coords);

// Reads the header of a file of 60 to 1000000 bytes: stores width, height and
// n and returns the total point count T. Errors (messages on standard error,
// nothing stored): -1 cannot open, measure or read the file; -2 too short,
// too long, not a ghosting-mask file, or counts the file cannot hold; -4 no
// memory.
int get_mask_info(const char *path, int *width, int *height, int *n);

// Reads the selections of a file of at most 1000000 bytes into exposure and
// points (n entries each, sized from get_mask_info) and coords (2 * T ints),
// storing selection i at index i. Returns the points read; 0 when n is 0 or
// less. Errors (messages on standard error, nothing stored): -1 cannot open or
// read the file, or a point does not scan; -2 not a ghosting-mask file, too
// long, counts the file cannot hold, or a selection head does not scan;
// -3 the selections hold more points than the header's total.
int get_mask_data(const char *path, int *exposure, int *points, int *coords);
