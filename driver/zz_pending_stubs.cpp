// Temporary stand-ins for the progress hook and the row division until the
// driver's own versions are merged in.
#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "driver/Threading.h"
#include "driver/progress.h"

int progress(int kind, progressCb callback, void *context, float fraction) {
    int cancel = 0;
    if (callback == nullptr) return 1;
    if (kind == 1)
        callback(fraction, &cancel);
    else if (kind == 2)
        reinterpret_cast<progressCb2>(reinterpret_cast<void (*)()>(callback))(&cancel, context, fraction);
    else
        return 1;
    return cancel == 0 ? 1 : 0;
}

void DivideWork(int first, int last, int workers, workerFn worker, const void *tmpl, size_t size) {
    const int rows = last - first;
    int chunks = 1, chunk = rows;
    if (workers > 1) {
        chunk = rows / workers;
        if (chunk == 0) {
            if (rows <= 0) return;
            chunks = rows;
            chunk = 1;
        } else {
            chunks = workers;
        }
    }
    std::vector<unsigned char> block(static_cast<size_t>(chunks) * size);
    std::vector<pthread_t> threads(static_cast<size_t>(chunks));
    std::vector<char> started(static_cast<size_t>(chunks), 0);
    for (int k = 0; k < chunks; ++k) {
        unsigned char *rec = block.data() + static_cast<size_t>(k) * size;
        std::memcpy(rec, tmpl, size);
        workRange *r = reinterpret_cast<workRange *>(rec);
        r->index = k;
        r->first = first + k * chunk;
        r->end = k == chunks - 1 ? last : first + (k + 1) * chunk;
        if (chunks == 1) {
            r->ownThread = 0;
            worker(rec);
            continue;
        }
        r->ownThread = 1;
        if (pthread_create(&threads[k], nullptr, worker, rec) == 0) {
            started[k] = 1;
        } else {
            r->ownThread = 0;
            worker(rec);
        }
    }
    for (int k = 0; k < chunks; ++k)
        if (started[k]) pthread_join(threads[k], nullptr);
}
