// The sampling's generator: a fixed start and untempered twist outputs.
#include <gtest/gtest.h>

#include "registration/MtRandom.h"

TEST(MtRandomTest, KnownOutputs) {
    uint32_t s[MT_STATE_WORDS];
    mt_init(s);
    EXPECT_EQ(s[0], 2496u);
    const uint32_t first[10] = {2567483730u, 399u,        2567483729u, 402u,        2567483724u,
                                401u,        2567483727u, 400u,        2567483726u, 403u};
    for (uint32_t w : first) EXPECT_EQ(mt_random(s), w);
    for (int k = 11; k < 624; ++k) mt_random(s);
    EXPECT_EQ(mt_random(s), 2509040339u);  // output 624
    EXPECT_EQ(s[0], 2496u);
    EXPECT_EQ(mt_random(s), 1073742434u);  // 625, first of the second twist
    EXPECT_EQ(mt_random(s), 210000385u);   // 626
}

TEST(MtRandomTest, StatesAreIndependentAndRestartable) {
    uint32_t a[MT_STATE_WORDS], b[MT_STATE_WORDS];
    mt_init(a);
    mt_init(b);
    uint32_t seqA[1500], seqB[1500];
    // Interleaved unevenly, the two states still give one sequence each.
    int ia = 0, ib = 0;
    while (ia < 1500 || ib < 1500) {
        for (int k = 0; k < 3 && ia < 1500; ++k) seqA[ia++] = mt_random(a);
        if (ib < 1500) seqB[ib++] = mt_random(b);
    }
    for (int k = 0; k < 1500; ++k) ASSERT_EQ(seqA[k], seqB[k]) << k;
    mt_init(a);
    for (int k = 0; k < 700; ++k) ASSERT_EQ(mt_random(a), seqB[k]);
}
