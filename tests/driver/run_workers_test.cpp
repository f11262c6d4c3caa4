// The worker count of a whole run: every method and option group gives the
// same bytes with -mp 1, 3 and 8.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <omp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/threading.h"
#include "bracket_fixture.h"
#include "driver/driver.h"
#include "preset_fixture.h"
#include "registration_fixture.h"
#include "result_checks.h"
#include "run_program.h"
#include "scratch_dir.h"
#include "test_support.h"
#include "tiff_fixture.h"

namespace {

using vztest::ProgramResult;

// Every regular file of a folder, by name, with its bytes.
std::vector<std::pair<std::string, std::vector<unsigned char>>> folderFiles(const std::string &folder) {
    std::vector<std::pair<std::string, std::vector<unsigned char>>> files;
    for (const auto &e : std::filesystem::directory_iterator(folder))
        if (e.is_regular_file())
            files.emplace_back(e.path().filename().string(), vztest::readFileBytes(e.path().string()));
    std::sort(files.begin(), files.end());
    return files;
}

// Three exposures of a textured scene, turned and displaced by a few pixels
// (the last one with a keystone as well), and
// two presets of the Zivevur Ezudiver's smoothing modes. 720 rows keep 90
// rows per worker at -mp 8, enough for the solvers to split their levels;
// 320 + 720 pixels give the perspective sampling more seeds than one of its
// tasks takes.
void writeShiftedBracket(const vztest::ScratchDir &dir) {
    const int w = 320, h = 720;
    const auto scene = vztest::texturedScene(w, h, 7);
    const vztest::Homography motion[3] = {vztest::homographyIdentity(), vztest::homographyMotion(w, h, 0.3, 3, -2),
                                          vztest::homographyKeystone(w, h, -0.2, -2, 4, 1.5)};
    const float gains[3] = {0.4f, 1.0f, 2.5f};
    for (int k = 0; k < 3; ++k) {
        const auto px = vztest::exposeScene(vztest::warpImage(scene, w, h, 1, motion[k]), 3, 8, gains[k]);
        tifffix::TiffLayout lay;
        lay.width = w;
        lay.height = h;
        lay.spp = 3;
        ASSERT_TRUE(tifffix::writeTiff(dir.file("s" + std::to_string(k + 1) + ".tif"), lay, px.data()));
    }
    ASSERT_TRUE(vztest::writePresetFile(dir.file("light.xmp"), "Zivevur Ezudiver",
                                        "<bmtm:SmoothingMode>Light</bmtm:SmoothingMode>\n"
                                        "<bmtm:Smoothing>Medium</bmtm:Smoothing>\n"));
    ASSERT_TRUE(vztest::writePresetFile(dir.file("slider.xmp"), "Zivevur Ezudiver",
                                        "<bmtm:SmoothingMode>Slider</bmtm:SmoothingMode>\n"
                                        "<bmtm:Smoothing>3.0</bmtm:Smoothing>\n"));
}

class RunWorkers : public ::testing::TestWithParam<std::vector<std::string>> {};

}  // namespace

// Each method and option group run with -mp 1, 3 and 8 writes the same
// files with the same bytes.
TEST_P(RunWorkers, SameBytesOnAnyWorkerCount) {
    vztest::ScratchDir dir;
    ASSERT_NO_FATAL_FAILURE(writeShiftedBracket(dir));
    std::vector<std::pair<std::string, std::vector<unsigned char>>> first;
    for (const char *workers : {"1", "3", "8"}) {
        const std::string folder = std::string("mp") + workers;
        std::filesystem::create_directory(dir.file(folder));
        std::vector<std::string> args = {"-z", "-mp", workers, "-e", "2", "-d", folder + "/"};
        args.insert(args.end(), GetParam().begin(), GetParam().end());
        for (const char *s : {"s1.tif", "s2.tif", "s3.tif"}) args.push_back(s);
        ProgramResult r = vztest::runProgram(vztest::mainProgram(), args, dir.path());
        ASSERT_EQ(0, r.exitStatus) << "-mp " << workers << "\n" << r.out << r.err;
        const auto files = folderFiles(dir.file(folder));
        ASSERT_FALSE(files.empty());
        if (first.empty()) {
            first = files;
            continue;
        }
        ASSERT_EQ(first.size(), files.size()) << "-mp " << workers;
        for (size_t i = 0; i < files.size(); ++i) {
            EXPECT_EQ(first[i].first, files[i].first);
            EXPECT_TRUE(first[i].second == files[i].second)
                    << "-mp " << workers << ": " << files[i].first << " differs from -mp 1";
        }
    }
}

// The noise reduction of -no0, -no1 and -no2 is the one exception: its tile
// size follows the worker count (its own test covers the counts from 2 up).
INSTANTIATE_TEST_SUITE_P(
        Methods, RunWorkers,
        ::testing::Values(std::vector<std::string>{"-3"}, std::vector<std::string>{"-3", "-t1"},
                          std::vector<std::string>{"-3", "-t2"}, std::vector<std::string>{"-x", "Detailed"},
                          std::vector<std::string>{"-x", "slider.xmp"}, std::vector<std::string>{"-x", "light.xmp"},
                          std::vector<std::string>{"-x", "Compressor"}, std::vector<std::string>{"-x", "Optimizer"},
                          std::vector<std::string>{"-x", "Balancer"}, std::vector<std::string>{"-0"},
                          std::vector<std::string>{"-1"}, std::vector<std::string>{"-x", "Intensive"},
                          std::vector<std::string>{"-x", "Natural"}, std::vector<std::string>{"-x", "Interior"},
                          std::vector<std::string>{"-a1", "-0"}, std::vector<std::string>{"-a2", "-t1"},
                          std::vector<std::string>{"-a2", "-0"}, std::vector<std::string>{"-a2n", "-x", "Natural"},
                          std::vector<std::string>{"-a3", "-0"},
                          std::vector<std::string>{"-no9", "-0"},
                          std::vector<std::string>{"-3", "-g", "50", "-t2"},
                          std::vector<std::string>{"-a2", "-3", "-g", "50", "-x", "Optimizer"}));

namespace {

// Runs the program in this process (its standard output on /dev/null) with
// the OpenMP runtime's default team size set to `team`, removes `folder`,
// and ends the process with 10 plus the most threads that were at work at
// once during the run (a sanitizer that stops the process ends it with 1),
// or with 100 when the run failed.
[[noreturn]] void runThenExitWithPeak(const std::vector<std::string> &args, int team, const std::string &folder) {
    omp_set_num_threads(team);
    const int devNull = open("/dev/null", O_WRONLY);
    if (devNull >= 0) dup2(devNull, STDOUT_FILENO);
    vztest::ExecArgs argv("VizivivazeZE", args);
    threading_detail::resetBusyPeak();
    const int status = VizivivazeZE_run(argv.argc(), argv.argv());
    const int peak = threading_detail::busyPeak();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    _exit(status != 0 ? 100 : 10 + peak);
}

// A run that had from low to high threads at work at once.
std::function<bool(int)> peakWithin(int low, int high) {
    return [low, high](int status) {
        return WIFEXITED(status) && WEXITSTATUS(status) >= 10 + low && WEXITSTATUS(status) <= 10 + high;
    };
}

}  // namespace

// -mp bounds every thread that forms pixels: the decoders of the sources,
// the helpers taking in the bracket's pages, the engines' bands and teams,
// the encoders, and the HDR file's writer beside the tone mappers; the
// metadata copies' thread does not count. Each run goes in a fresh process
// of this program (a death test of the kind that starts the program anew),
// whose own thread is the only one at work when the run begins. The engine
// library behind Doze Dozozara takes the OpenMP runtime's default team size
// instead of -mp: that default is set to the count here, as OMP_NUM_THREADS
// would set it.
TEST(WorkerCount, ThreadsAtWorkNeverExceedIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    vztest::ScratchDir dir;
    const std::vector<std::string> sources = vztest::writeBracket(dir.path(), "s", vztest::threeShots(), 480, 360);
    ASSERT_EQ(3u, sources.size());
    const std::vector<std::vector<std::string>> methods = {
            {"-3", "-t1", "-t2"},                        // the HDR file written beside the tone mappers
            {"-x", "Natural", "-x", "Intensive", "-0"},  // the blends, with the JPEG encoder
            {"-h", "exr", "-t2"},                        // an OpenEXR file written and read back
            {"-3", "-x", "Optimizer", "-x", "Balancer"},
    };
    for (int workers : {1, 2, 3})
        for (const std::vector<std::string> &m : methods) {
            std::vector<std::string> args = {"-mp", std::to_string(workers), "-d", dir.path() + "/"};
            args.insert(args.end(), m.begin(), m.end());
            args.insert(args.end(), sources.begin(), sources.end());
            // With three workers the first run has some of them at work
            // together: the count sees them.
            const int least = workers == 3 && &m == &methods.front() ? 2 : 1;
            EXPECT_EXIT(runThenExitWithPeak(args, workers, dir.path()), peakWithin(least, workers), "")
                    << "-mp " << workers << " " << m.front() << " " << m[1];
        }
}
