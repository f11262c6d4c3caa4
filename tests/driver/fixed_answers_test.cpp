/*
 * Pins rebrighten and readSharedMemory to fixed return codes, and checks that rebrighten leaves
 * the image bytes alone.
 */
#include <gtest/gtest.h>

#include <vector>

#include "driver/driver_library.h"
#include "driver/fixed_answers.h"

TEST(FixedAnswers, SharedMemoryIsRefusedAndRebrightenKeepsTheImage) {
    unsigned char image[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // Copied before the call, so any in-place change to image would show.
    const std::vector<unsigned char> before(image, image + 12);
    EXPECT_EQ(1, rebrighten(2, 2, 3, 8, image));
    EXPECT_EQ(before, std::vector<unsigned char>(image, image + 12));
    EXPECT_EQ(-1, readSharedMemory("source", 2, 2, 3, 8, image));
}
