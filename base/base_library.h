// Services of the bottom layer that no run of the program calls: run-time
// library loading, with the Windows-style names the program's callers know.
// They stay built and tested for callers outside a run.
#pragma once

// Opens "<name>.so" with lazy binding; null on failure.
void *LoadLibrary(const char *name);

// Address of a symbol of a library opened by LoadLibrary, or null.
void *GetProcAddress(void *handle, const char *symbol);

// Closes a library handle; null is accepted.
void FreeLibrary(void *handle);
