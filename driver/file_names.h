// File names and file types of the command-line driver. Path buffers are
// 4096 bytes (VZ_PATH_BUFFER): every path builder stops at 4095 characters
// plus the terminating NUL.
#pragma once
#include <string>

#include "base/base.h"

// File kind from a path's extension; see DetermineTypeFichier.
//  -1 extension shorter than three characters, 0 unknown or no ".",
//   1 TIFF, 2 JPEG, 3 PSD, 5 Radiance, 6 OpenEXR, 10 DNG, 11-19 and 21-27
//   camera raw kinds. The driver adds 20 (TIFF or DNG read as raw) and -1000
//   (shared-memory input). Codes of 10 and above are camera raw.
typedef int EFileType;

// Kind of a file from the first three characters of the text after the last
// "." of the whole path, all lower or all upper case.
EFileType DetermineTypeFichier(const char *path);

// Bare name of a path or ftp/http/https URL, without directory (and for a
// URL without query, cut to 128 characters), without extension and without
// leading dots. A URL is named by the last segment of its path that gives a
// name ("http://host/dir/?q=1" by "dir"), else by its host alone, never by
// its user name, password or port. Empty when nothing names it (".jpg").
// out must hold 4096 bytes. Returns 1 when an extension was removed, else 0.
int FicherSeulEtSansExt(const char *path, char *out);
// FicherSeulEtSansExt's bare name as a string.
std::string bareName(const std::string &path);

// Common beginning of a and b into out (4096 bytes); out is left empty when
// the common part is shorter than minLen. Returns the common length.
int DebutCommun(const char *a, const char *b, int minLen, char *out);
