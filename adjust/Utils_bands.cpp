/*
 * Passes each thread the address of its own record and waits for them, so records may live on the
 * caller's stack.
 */
#include "adjust/Utils_bands.h"

#include <pthread.h>

namespace vzadjust {

bool runBandThreads(int count, void *(*body)(void *), void *records, std::size_t recordSize)
{
    pthread_t handles[kMaxBands];
    if (count > kMaxBands)
        count = kMaxBands;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE);
    int started = 0;
    bool ok = true;
    // Steps in bytes: with recordSize 48, record 2 starts at base + 96.
    char *base = static_cast<char *>(records);
    for (int i = 0; i < count; ++i) {
        if (pthread_create(&handles[i], &attr, body, base + i * recordSize) != 0) {
            ok = false;
            break;
        }
        ++started;
    }
    // Handles from started onward are unset; after a failure at i = 3, only 0 to 2 are joined.
    for (int i = 0; i < started; ++i)
        pthread_join(handles[i], nullptr);
    pthread_attr_destroy(&attr);
    return ok;
}

}  // namespace vzadjust
