// Temporary stand-ins for the driver's progress and row-division services,
// used until the driver's own Threading module is merged; delete on merge.
#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

typedef void (*progressCbKind1)(float, int *);
typedef void (*progressCbKind2)(int *, void *, float);

int progress(int kind, void *callback, void *context, float fraction)
{
    int cancel = 0;
    if (!callback || (kind != 1 && kind != 2))
        return 1;
    if (kind == 1)
        reinterpret_cast<progressCbKind1>(callback)(fraction, &cancel);
    else
        reinterpret_cast<progressCbKind2>(callback)(&cancel, context, fraction);
    return cancel == 0 ? 1 : 0;
}

void DivideWork(int first, int last, int workers, void *(*body)(void *), const void *tmpl, size_t size)
{
    if (workers < 1)
        workers = 1;
    const int rows = last - first;
    const int q = rows / workers;
    int chunks;
    if (workers == 1)
        chunks = 1;
    else if (rows <= 0)
        return;
    else
        chunks = q == 0 ? rows : workers;
    const int step = (workers != 1 && q == 0) ? 1 : q;

    char *block = static_cast<char *>(std::malloc(static_cast<size_t>(chunks) * size));
    if (!block) {
        // No room for per-chunk copies: run the whole range as one chunk.
        std::vector<char> one(static_cast<const char *>(tmpl), static_cast<const char *>(tmpl) + size);
        int *h = reinterpret_cast<int *>(one.data());
        h[0] = 0; h[1] = 0; h[2] = first; h[3] = last;
        body(one.data());
        return;
    }
    std::vector<pthread_t> handles(chunks);
    std::vector<char> started(chunks, 0);
    for (int k = 0; k < chunks; ++k) {
        char *rec = block + static_cast<size_t>(k) * size;
        std::memcpy(rec, tmpl, size);
        int *h = reinterpret_cast<int *>(rec);
        h[0] = k;
        h[2] = first + k * step;
        h[3] = (k == chunks - 1) ? last : first + (k + 1) * step;
    }
    if (chunks == 1) {
        reinterpret_cast<int *>(block)[1] = 0;
        body(block);
    } else {
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE);
        for (int k = 0; k < chunks; ++k) {
            char *rec = block + static_cast<size_t>(k) * size;
            reinterpret_cast<int *>(rec)[1] = 1;
            if (pthread_create(&handles[k], &attr, body, rec) == 0) {
                started[k] = 1;
            } else {
                reinterpret_cast<int *>(rec)[1] = 0;
                body(rec);
            }
        }
        for (int k = 0; k < chunks; ++k)
            if (started[k])
                pthread_join(handles[k], nullptr);
        pthread_attr_destroy(&attr);
    }
    std::free(block);
}
