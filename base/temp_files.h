// Temporary files: exclusive creation under a counted name, opening a
// reserved file for writing, sets of files packed into one buffer, and the
// list of files removed at exit.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

// Opens path for writing from its start, as O_TRUNC (or fopen's "wb") does,
// with open's flags (O_WRONLY and O_TRUNC added and taken away), but cuts
// the file only when it holds something. Some file systems give a file that
// was cut, even one already empty (a name reserved by creating it), its
// disk blocks as soon as it is closed, and removing it then waits for the
// disk. Returns the descriptor, or -1 with errno.
int openFromStart(const char *path, int flags, int mode = 0666);
// The same as a stream, as fopen(path, "wb") gives it but with a buffer of
// a megabyte (results are written a few kilobytes at a time); null with
// errno.
FILE *fopenFromStart(const char *path);

// Paths of the temporary files removed when the process exits (downloads).
extern std::vector<std::string> tempFiles;

// Writes "/tmp" (cut to size - 1 characters) into buf; returns its length.
int GetTempPath(int size, char *buf);

// Builds folder "/" prefix number into out (4096 bytes). With a non-zero
// fixedNumber the number is that one and no file is created. Otherwise the
// number starts at the current time in seconds and counts up while the name
// exists; the file is created empty and exclusively, readable and writable
// by the owner only. Returns 1 on success, 0 on failure.
int GetTempFileName(const char *folder, const char *prefix, int fixedNumber, char *out);

// Creates `count` temporary files named prefix0, prefix1, ... in folder
// (null: the GetTempPath folder) and packs their paths, each with its NUL,
// into packed, which must hold count * 4096 bytes. When paths is given,
// paths[i] points at the i-th packed path. Returns the bytes used, 0 when
// count <= 0, -2 when a file cannot be created (the files of the set made
// before it are removed again).
int getTempPathsArray(const char *folder, int count, const char *prefix, char *packed, char **paths);

// Removes the first count files of a packed path set. Returns the result of
// the last removal (0 removed, -1 failed), 0 when count <= 0.
int removeTempPaths(int count, const char *packed);
