/*
 * Returns constants without reading any argument; destination and image buffers stay untouched.
 */
#include "driver/fixed_answers.h"

#include "driver/driver_library.h"

int readSharedMemory(const char *, int, int, int, int, void *) {
    return -1;
}

int rebrighten(int, int, int, int, void *) {
    return 1;
}

int useNewRawLib(const char *) {
    return 1;
}
