// What the tests of whole runs share: the built program, the pixels of a
// JPEG or 8-bit TIFF result, and the check that a result is a picture.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_program.h"
#include "scratch_dir.h"

namespace vztest {

// The built VizivivazeZE executable.
std::string mainProgram();

// The decoded pixels of a JPEG file (rows packed), with its size; empty when
// it cannot be read.
std::vector<unsigned char> jpegPixels(const std::string &path, int *w = nullptr, int *h = nullptr);
// The same for an 8-bit RGB TIFF (any extra channels left out), read with
// libtiff; empty for any other TIFF. A lossless result shows the samples at
// 0 and 255 that JPEG's rounding moves off the ends.
std::vector<unsigned char> tiffPixels(const std::string &path, int *w = nullptr, int *h = nullptr);

// A tone-mapped or blended result is a picture: a range of tones of more
// than 60 levels, its mean neither near black nor near white.
void expectPicture(const std::vector<unsigned char> &px);

// A test that runs the program in a scratch folder of its own.
class RunInScratch : public ::testing::Test {
protected:
    ScratchDir dir;
    std::string p(const std::string &name) const { return dir.file(name); }
    ProgramResult run(const std::vector<std::string> &args) { return runProgram(mainProgram(), args, dir.path()); }
    // s1.jpg, s2.jpg, s3.jpg: a 48 x 32 bracket of three exposures.
    void threeJpegs();
};

}  // namespace vztest
