/*
 * Adapts a callable over row ranges to the plain worker function DivideWork takes: the record
 * template carries the callable's address, and each band calls it with its own half-open range.
 */
#include "hdrmerge/row_bands.h"

#include "driver/Threading.h"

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
    // Three rows on eight workers ask for three.
    if (count > last - first) count = last - first;
    BandRecord tmpl{{0, 0, 0, 0}, &fn};
    DivideWork(first, last, count, bandWorker, &tmpl, sizeof tmpl);
}

}  // namespace row_bands
