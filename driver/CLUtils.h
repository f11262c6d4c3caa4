// File names, file types, temporary files, free memory and a few shims of
// the command-line driver. Path buffers are 4096 bytes: every path builder
// stops at 4095 characters plus the terminating NUL.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// File kind from a path's extension; see DetermineTypeFichier.
//  -1 extension shorter than three characters, 0 unknown or no ".",
//   1 TIFF, 2 JPEG, 3 PSD, 5 Radiance, 6 OpenEXR, 10 DNG, 11-19 and 21-27
//   camera raw kinds. The driver adds 20 (TIFF or DNG read as raw) and -1000
//   (shared-memory input). Codes of 10 and above are camera raw.
typedef int EFileType;

// Size of every path buffer handed to the functions below.
constexpr int VZ_PATH_BUFFER = 4096;

// Paths of the temporary files removed when the process exits (downloads).
extern std::vector<std::string> tempFiles;

// Kind of a file from the first three characters of the text after the last
// "." of the whole path, all lower or all upper case.
EFileType DetermineTypeFichier(const char *path);

// Bare name of a path or ftp/http/https URL, without directory (and for a
// URL without query, cut to 128 characters) and without extension.
// out must hold 4096 bytes. Returns 1 when an extension was removed, else 0.
int FicherSeulEtSansExt(const char *path, char *out);

// Common beginning of a and b into out (4096 bytes); out is left empty when
// the common part is shorter than minLen. Returns the common length.
int DebutCommun(const char *a, const char *b, int minLen, char *out);

// Directory of the running executable ("." when unknown), in a static
// buffer that every call rewrites.
const char *getExePath();

// Creates `count` temporary files named prefix0, prefix1, ... in folder
// (null: the GetTempPath folder) and packs their paths, each with its NUL,
// into packed, which must hold count * 4096 bytes. When paths is given,
// paths[i] points at the i-th packed path. Returns the bytes used, 0 when
// count <= 0, -2 when a file cannot be created.
int getTempPathsArray(const char *folder, int count, const char *prefix, char *packed,
                      char **paths);

// Removes the first count files of a packed path set. Returns the result of
// the last removal (0 removed, -1 failed), 0 when count <= 0.
int removeTempPaths(int count, const char *packed);

// MemFree + Buffers + Cached of /proc/meminfo in kilobytes, or -1.
int64_t getFreeMemory();

// "VizivivazeZE 8.0.2 (Build 2)".
const char *getVizivivazeZEApplicationNameWithFullVersion();

// Sets errno to 0 before an operation whose failure is reported with it.
void clearSystemError();

// Shared-memory input does not exist on this system: always -1.
int readSharedMemory(const char *name, int width, int height, int spp, int bits, void *dest);

// Kept for the 16-bit Average path; leaves the image unchanged, returns 1.
int rebrighten(int width, int height, int spp, int bits, void *image);

// Always 1: every camera goes through the current raw library.
int useNewRawLib(const char *model);

namespace clutils_detail {
// getFreeMemory over any file in the /proc/meminfo format.
int64_t freeMemoryFromFile(const char *path);
}  // namespace clutils_detail
