// Services the program keeps for its callers that have a fixed answer on
// this system.
#pragma once

// Shared-memory input does not exist on this system: always -1.
int readSharedMemory(const char *name, int width, int height, int spp, int bits, void *dest);

// Kept for the 16-bit Average path; leaves the image unchanged, returns 1.
int rebrighten(int width, int height, int spp, int bits, void *image);

// Always 1: every camera goes through the current raw library.
int useNewRawLib(const char *model);
