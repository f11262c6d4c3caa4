// Services the program keeps for its callers that have a fixed answer on
// this system. rebrighten and useNewRawLib, which no run calls, are declared
// in driver/driver_library.h.
#pragma once

// Shared-memory input does not exist on this system: always -1.
int readSharedMemory(const char *name, int width, int height, int spp, int bits, void *dest);
