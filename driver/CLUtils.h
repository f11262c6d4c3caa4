// File names, file types, temporary files and the executable's directory.
#pragma once

// File-type code of a path from its extension (EFileType).
int DetermineTypeFichier(const char *path);
// Directory of the running executable, in one static buffer.
const char *getExePath();
