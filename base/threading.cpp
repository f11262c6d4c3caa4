#include "base/threading.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace threading_detail {
threadStarter startThread = pthread_create;
}  // namespace threading_detail

namespace {

constexpr size_t kHeaderBytes = sizeof(workRange);

void fillRecord(unsigned char *rec, const void *tmpl, size_t size, size_t recSize, int index, int first, int end) {
    if (tmpl && size > 0) std::memcpy(rec, tmpl, size);
    if (recSize > size) std::memset(rec + size, 0, recSize - size);
    workRange header{index, 0, first, end};
    std::memcpy(rec, &header, kHeaderBytes);
}

void setOwnThread(unsigned char *rec, int flag) {
    std::memcpy(rec + offsetof(workRange, ownThread), &flag, sizeof flag);
}

// Runs [first, last) as one chunk on the calling thread.
void runInline(int first, int last, workerFn worker, const void *tmpl, size_t size, size_t recSize) {
    void *block = std::malloc(recSize);
    // Small records still run when the heap is exhausted.
    alignas(std::max_align_t) unsigned char local[1024];
    unsigned char *rec = block ? static_cast<unsigned char *>(block) : (recSize <= sizeof local ? local : nullptr);
    if (rec) {
        fillRecord(rec, tmpl, size, recSize, 0, first, last);
        worker(rec);
    }
    std::free(block);
}

}  // namespace

void DivideWork(int first, int last, int workers, workerFn worker, const void *tmpl, size_t size) {
    if (!worker) return;
    const int count = workers < 1 ? 1 : workers;
    // A record always has room for its header, whatever size the caller gave.
    const size_t recSize = size < kHeaderBytes ? kHeaderBytes : size;

    if (count == 1) {
        runInline(first, last, worker, tmpl, size, recSize);
        return;
    }

    const int64_t rows = static_cast<int64_t>(last) - first;
    if (rows <= 0) return;
    int64_t chunk = rows / count;
    int64_t chunks = count;
    if (chunk == 0) {  // fewer rows than workers: one row per chunk
        chunk = 1;
        chunks = rows;
    }
    if (chunks == 1) {  // a single chunk is not worth a thread
        runInline(first, last, worker, tmpl, size, recSize);
        return;
    }

    const size_t n = static_cast<size_t>(chunks);
    unsigned char *records = nullptr;
    if (recSize <= SIZE_MAX / n) records = static_cast<unsigned char *>(std::malloc(n * recSize));
    if (!records) {
        // No room for the private copies: the whole range as one chunk.
        runInline(first, last, worker, tmpl, size, recSize);
        return;
    }
    pthread_t *handles = static_cast<pthread_t *>(std::calloc(n, sizeof(pthread_t)));
    unsigned char *started = static_cast<unsigned char *>(std::calloc(n, 1));

    pthread_attr_t attr;
    const bool haveAttr = pthread_attr_init(&attr) == 0;
    if (haveAttr) pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE);

    for (size_t k = 0; k < n; ++k) {
        const int64_t begin = first + static_cast<int64_t>(k) * chunk;
        const int64_t end = k + 1 == n ? last : begin + chunk;
        unsigned char *rec = records + k * recSize;
        fillRecord(rec, tmpl, size, recSize, static_cast<int>(k), static_cast<int>(begin), static_cast<int>(end));
        bool threaded = false;
        if (handles && started) {
            setOwnThread(rec, 1);
            threaded = threading_detail::startThread(&handles[k], haveAttr ? &attr : nullptr, worker, rec) == 0;
        }
        if (threaded) {
            started[k] = 1;
        } else {
            // No thread for this chunk: it runs here before the next one starts.
            setOwnThread(rec, 0);
            worker(rec);
        }
    }

    for (size_t k = 0; k < n; ++k) {
        if (started && started[k]) pthread_join(handles[k], nullptr);
    }
    if (haveAttr) pthread_attr_destroy(&attr);
    std::free(started);
    std::free(handles);
    std::free(records);
}

namespace row_bands {
namespace {

struct BandRecord {
    workRange range;
    const std::function<void(int, int)> *fn;
};

void *bandWorker(void *p) {
    const BandRecord *rec = static_cast<const BandRecord *>(p);
    if (rec->range.end > rec->range.first) (*rec->fn)(rec->range.first, rec->range.end);
    return nullptr;
}

}  // namespace

void run(int workers, int first, int last, const std::function<void(int, int)> &fn) {
    if (last <= first) return;
    int count = workers < 1 ? 1 : workers;
    if (count > last - first) count = last - first;
    BandRecord tmpl{{0, 0, 0, 0}, &fn};
    DivideWork(first, last, count, bandWorker, &tmpl, sizeof tmpl);
}

bool runBandThreads(int count, void *(*body)(void *), void *records, std::size_t recordSize) {
    pthread_t handles[kMaxBands];
    if (count > kMaxBands) count = kMaxBands;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE);
    int started = 0;
    bool ok = true;
    char *base = static_cast<char *>(records);
    for (int i = 0; i < count; ++i) {
        if (pthread_create(&handles[i], &attr, body, base + i * recordSize) != 0) {
            ok = false;
            break;
        }
        ++started;
    }
    for (int i = 0; i < started; ++i) pthread_join(handles[i], nullptr);
    pthread_attr_destroy(&attr);
    return ok;
}

}  // namespace row_bands
