// The files of a save: results and saved HDR files are written under a
// temporary name in their destination folder and renamed into place once
// complete (metadata included), so that a result's name only ever holds a
// whole file and a file that was there before stays until the new one
// replaces it; the list of saved files is replaced whole the same way.
#pragma once
#include <string>

// Whether anything, a dangling link included, stands at path; errno is
// left as it was.
bool pathTaken(const std::string &path);

// Creates, exclusively and registered for removal on interruption, a
// temporary file in the folder of `base` whose name ends in `ext` (the
// metadata tool goes by the extension). Returns its path, or an empty text
// with errno set when the folder takes no new file.
std::string makeResultTemp(const std::string &base, const char *ext);

// The name a result of base + ext would take now: base + ext when replacing
// or free, else the first free one of base_1 + ext, base_2 + ext, ...
std::string expectedResultName(const std::string &base, const char *ext, bool replace);

// The k-th of a result's names: base + ext for 0, else base_k + ext.
std::string numberedName(const std::string &base, const char *ext, int k);

// Puts `content` under `path` as one whole file: written under a temporary
// name in the folder of the file (of the file it names, for a symbolic
// link) and renamed over it, with the permissions of a file it replaces.
// A path that is there but is no regular file (a device, a pipe) is written
// in place instead. 0 when done, else the system's error number; `path`
// then holds what it held before (a device or pipe, what it took).
int replaceWhole(const std::string &path, const std::string &content);

// Appends "line\n" to the file at path in place: 0, or the system's error
// number.
int appendLine(const std::string &path, const std::string &line);
