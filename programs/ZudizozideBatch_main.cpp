#include "base/standard_streams.h"
#include "batch/batch.h"

int main(int argc, char **argv) {
    // The runs inherit them, and the runner's own pipes must not take them.
    openStandardStreams();
    return batchMain(argc, argv);
}
