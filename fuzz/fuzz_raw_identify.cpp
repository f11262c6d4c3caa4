// The raw identifier on arbitrary bytes, in memory: every container parser,
// maker note and camera rule it reaches must stay inside the input and end.
#include <cstddef>
#include <cstdint>

#include "raw/raw_parsers.h"
#include "raw/raw_readers.h"
#include "raw/raw_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    vzraw::reset_state();
    std::unique_ptr<vzraw::RawStream> stream = vzraw::RawStream::over_memory(data, size);
    vzraw::state.ifp = stream.get();
    // A name without a companion file, so that nothing is read from disk.
    vzraw::state.ifname = "fuzz.raw";
    try {
        vzraw::identify();
    } catch (const vzraw::RawFailure &) {
    }
    vzraw::state.ifp = nullptr;
    vzraw::state.ifname = nullptr;
    return 0;
}
