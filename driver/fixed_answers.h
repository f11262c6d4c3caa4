// Services the program keeps for its callers that have a fixed answer on
// this system. useNewRawLib, which no run calls, is declared in
// driver/driver_library.h.
#pragma once

// Rebrightening of a 16-bit Average result: nothing to do here, so the
// image is left unchanged; returns 1.
int rebrighten(int width, int height, int spp, int bits, void *image);

// Shared-memory input does not exist on this system: always -1.
int readSharedMemory(const char *name, int width, int height, int spp, int bits, void *dest);
