// Results and saved HDR files are written under a temporary name in their
// destination folder and renamed into place once complete (metadata
// included), so that a result's name only ever holds a whole file and a
// file that was there before stays until the new one replaces it.
#pragma once
#include <string>

// Creates, exclusively and registered for removal on interruption, a
// temporary file in the folder of `base` whose name ends in `ext` (the
// metadata tool goes by the extension). Returns its path, or an empty text
// with errno set when the folder takes no new file.
std::string makeResultTemp(const std::string &base, const char *ext);

// The name a result of base + ext would take now: base + ext when replacing
// or free, else the first free one of base_1 + ext, base_2 + ext, ...
std::string expectedResultName(const std::string &base, const char *ext, bool replace);

// Moves a finished temporary to base + ext, replacing a file of that name
// when `replace`, else to the first name of base + ext, base_1 + ext, ...
// that is free at that very moment (two runs never take the same name).
// On success the final path counts as a complete result of the run and is
// returned; on failure the temporary is removed, errno is kept and an empty
// text is returned.
std::string placeResult(const std::string &temp, const std::string &base, const char *ext, bool replace);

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
