// A whole "-3" run of the executable on three 24-megapixel JPEG exposures
// with EXIF exposure data: reading, merging and writing the Radiance file.
// The bracket is written once in the benchmark's setup.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bracket_fixture.h"
#include "run_program.h"
#include "test_support.h"

namespace {

constexpr int kWidth = 6000, kHeight = 4000;

struct Bracket {
    vztest::ScratchDir dir;
    std::vector<std::string> paths;
    Bracket() { paths = vztest::writeBracket(dir.path(), "s", vztest::threeShots(), kWidth, kHeight); }
};

void BM_MergeRun(benchmark::State &state) {
    static Bracket bracket;
    if (bracket.paths.size() != 3) {
        state.SkipWithError("could not write the bracket");
        return;
    }
    const std::string exe = vztest::binDir() + "/VizivivazeZE";
    for (auto _ : state) {
        std::vector<std::string> args = {"-z", "-oo", "bench", "-3"};
        args.insert(args.end(), bracket.paths.begin(), bracket.paths.end());
        vztest::ProgramResult r = vztest::runProgram(exe, args, bracket.dir.path());
        if (r.exitStatus != 0) {
            state.SkipWithError(("run failed: " + r.err).c_str());
            return;
        }
    }
    state.counters["megapixels/s"] =
            benchmark::Counter(3.0 * kWidth * kHeight / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_MergeRun)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
