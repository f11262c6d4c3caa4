// Thin system shims with the Windows-style names used across the driver.
#pragma once

// Writes "/tmp" (cut to size - 1 characters) into buf; returns its length.
int GetTempPath(int size, char *buf);

// Builds folder "/" prefix number into out (4096 bytes). With a non-zero
// fixedNumber the number is that one and no file is created. Otherwise the
// number starts at the current time in seconds and counts up while the name
// exists; the file is created empty and exclusively, readable and writable
// by the owner only. Returns 1 on success, 0 on failure.
int GetTempFileName(const char *folder, const char *prefix, int fixedNumber, char *out);

// Opens "<name>.so" with lazy binding; null on failure.
void *LoadLibrary(const char *name);

// Address of a symbol of a library opened by LoadLibrary, or null.
void *GetProcAddress(void *handle, const char *symbol);

// Closes a library handle; null is accepted.
void FreeLibrary(void *handle);
