/*
 * Checks how progress() passes a fraction to a callback and turns the callback's cancel flag into
 * its own answer: 1 to go on, 0 to stop. The kind argument picks the callback's signature: kind 1
 * takes the fraction and the flag, kind 2 the flag, a context and the fraction. The stub callbacks
 * record what they were given in file-level variables, so a test calls reset() before it counts
 * calls. The last tests cover what the driver's callback and the profile log print.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/progress.h"

namespace {

int calls = 0;
float lastFraction = -1.0f;
void *lastContext = nullptr;

void kind1Go(float f, int *cancel) {
    ++calls;
    lastFraction = f;
    (void)cancel;
}
void kind1Stop(float f, int *cancel) {
    ++calls;
    lastFraction = f;
    *cancel = 1;
}
// Sets 7 where kind1Stop sets 1, so a nonzero flag other than 1 is seen to stop as well.
void kind2Stop(int *cancel, void *context, float f) {
    ++calls;
    lastContext = context;
    lastFraction = f;
    *cancel = 7;
}
void kind2Go(int *cancel, void *context, float f) {
    ++calls;
    lastContext = context;
    lastFraction = f;
    EXPECT_EQ(0, *cancel) << "the flag starts cleared";
}

// The step through void (*)() keeps compilers from warning about mismatched function types. The
// result may only be called after a cast back to progressCb2, so it must go with kind 2.
progressCb asKind1(progressCb2 cb) {
    return reinterpret_cast<progressCb>(reinterpret_cast<void (*)()>(cb));
}

void reset() {
    calls = 0;
    lastFraction = -1.0f;
    lastContext = nullptr;
}

}  // namespace

TEST(Progress, NullCallbackOrUnknownKindCallsNothing) {
    for (int kind : {0, 1, 2, 3, -1}) EXPECT_EQ(1, progress(kind, nullptr, nullptr, 0.5f));
    reset();
    for (int kind : {0, 3, -1, 100}) EXPECT_EQ(1, progress(kind, kind1Stop, nullptr, 0.5f));
    EXPECT_EQ(0, calls);
}

TEST(Progress, KindOneAnswersFromTheCancelFlag) {
    reset();
    EXPECT_EQ(1, progress(1, kind1Go, nullptr, 0.25f));
    EXPECT_EQ(1, calls);
    EXPECT_FLOAT_EQ(0.25f, lastFraction);
    EXPECT_EQ(0, progress(1, kind1Stop, nullptr, 0.75f));
    EXPECT_EQ(2, calls);
    EXPECT_FLOAT_EQ(0.75f, lastFraction);
    // The flag is cleared again for every report.
    EXPECT_EQ(1, progress(1, kind1Go, nullptr, 0.8f));
}

TEST(Progress, KindTwoPassesTheContext) {
    reset();
    int context = 42;
    EXPECT_EQ(0, progress(2, asKind1(kind2Stop), &context, 0.5f));
    EXPECT_EQ(&context, lastContext);
    EXPECT_FLOAT_EQ(0.5f, lastFraction);
    EXPECT_EQ(1, progress(2, asKind1(kind2Go), &context, 0.6f));
    EXPECT_EQ(2, calls);
}

TEST(Progress, DriverCallbackPrintsPercentInVerboseModeOnly) {
    const int saved = isCL;
    isCL = 1;
    int cancel = 0;
    testing::internal::CaptureStdout();
    progressMade(0.999f, &cancel);
    progressMade(0.0f, &cancel);
    progressMade(1.0f, &cancel);
    progressMade(0.07f, &cancel);
    // Four backspaces go back over the previous four-character figure. The percentage is cut, not
    // rounded: 0.999 prints 99.
    EXPECT_EQ("\b\b\b\b 99%\b\b\b\b  0%\b\b\b\b100%\b\b\b\b  7%", testing::internal::GetCapturedStdout());
    EXPECT_EQ(0, cancel);

    isCL = 0;
    testing::internal::CaptureStdout();
    progressMade(0.5f, &cancel);
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    EXPECT_EQ(0, cancel);
    isCL = saved;

    // Through the hook it never asks to stop.
    EXPECT_EQ(1, progress(1, progressMade, nullptr, 0.3f));
    isCL = saved;
}

TEST(Progress, ProfileLogPrintsNothing) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ProfileLog("Time taken after feature matching for %d processors is %f\n", 4, 0.0);
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
}
