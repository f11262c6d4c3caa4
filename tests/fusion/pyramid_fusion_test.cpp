// Pyramid exposure fusion: whole fusions of synthetic brackets.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <vector>

#include "adjust/adjust.h"
#include "fusion/fusion.h"
#include "fusion/fusion_local.h"
#include "fusion/pyramid_fusion.h"
#include "ghost_bracket.h"
#include "plane_fixture.h"
#include "pyramid_fusion_fixture.h"
#include "scratch_dir.h"
#include "tonemap/tonemap.h"

using namespace fusionfix;

TEST(PyramidFusion, SyntheticBracketIsWellExposed) {
    const int w = 96, h = 40;
    std::vector<uint8_t> br = bracketOf(w, h, {0.25f, 1.0f, 4.0f});
    const std::vector<uint8_t> orig = br;
    std::vector<float> settings(TMPARAM_COUNT, 0.0f);
    std::vector<uint8_t> out;
    ASSERT_EQ(1, fuse(settings, br, 3, w, h, 1, out));
    EXPECT_EQ(orig, br);  // Natural leaves the sources alone
    const size_t img = static_cast<size_t>(w) * h * 3;
    const int y = h / 2;
    auto at = [&](const uint8_t *p, int x) { return static_cast<int>(p[(static_cast<size_t>(y) * w + x) * 3 + 1]); };
    const uint8_t *darkImg = orig.data(), *midImg = orig.data() + img;
    int checkedHigh = 0, checkedMid = 0;
    for (int x = 4; x < w - 4; ++x) {
        const int mid = at(midImg, x), dark = at(darkImg, x), res = at(out.data(), x);
        if (mid >= 254 && dark < 200) {
            // Highlights: the clipped middle exposure gives way to the dark one.
            EXPECT_LT(res, 240) << x;
            EXPECT_LT(std::abs(res - dark), std::abs(res - mid)) << x;
            ++checkedHigh;
        }
        if (mid > 100 && mid < 160) {
            // Mid-tones: nearest to the middle exposure.
            const int bright = at(midImg + img, x);
            EXPECT_LT(std::abs(res - mid), std::abs(res - dark)) << x;
            EXPECT_LT(std::abs(res - mid), std::abs(res - bright)) << x;
            EXPECT_LT(std::abs(res - mid), 40) << x;
            ++checkedMid;
        }
    }
    EXPECT_GT(checkedHigh, 3);
    EXPECT_GT(checkedMid, 3);
    // 1 and 8 workers give the same bytes.
    std::vector<float> settings8(TMPARAM_COUNT, 0.0f);
    std::vector<uint8_t> out8;
    ASSERT_EQ(1, fuse(settings8, br, 3, w, h, 8, out8));
    EXPECT_EQ(out, out8);
}

TEST(PyramidFusion, SkippedPyramidLeavesTheOutputAndRefusesFloatSources) {
    const int w = 16, h = 16;
    std::vector<uint8_t> br = bracketOf(w, h, {0.5f, 2.0f});
    std::vector<float> settings(TMPARAM_COUNT, 0.0f);
    settings[19] = 1.0f;
    std::vector<int> ghosts(2, -1);
    std::vector<uint8_t> out(resultBytes(w, h, 3));
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i * 7);
    const std::vector<uint8_t> before = out;
    optimParam opt;
    init_optim_param(&opt);
    opt.threads = 1;
    EXPECT_EQ(1, bm_fusion5(nullptr, settings.data(), nullptr, 2, 16, 16, 0.0f, opt, makeDims(w, h, 3, 8, 8), 0,
                            nullptr, nullptr, br.data(), ghosts.data(), nullptr, 0, out.data()));
    EXPECT_EQ(before, out);
    settings[19] = 0.0f;
    EXPECT_EQ(-2, bm_fusion5(nullptr, settings.data(), nullptr, 2, 16, 16, 0.0f, opt, makeDims(w, h, 3, 32, 8), 0,
                             nullptr, nullptr, br.data(), ghosts.data(), nullptr, 0, out.data()));
    EXPECT_EQ(before, out);
}

TEST(PyramidFusion, TinyImageStillGetsAResult) {
    // Too small for any band-pass level: the weighted blend is the result.
    const int w = 3, h = 3;
    std::vector<uint8_t> br(static_cast<size_t>(2) * w * h * 3, 128);
    std::vector<float> settings(TMPARAM_COUNT, 0.0f);
    std::vector<uint8_t> out;
    ASSERT_EQ(1, fuse(settings, br, 2, w, h, 1, out));
    for (int i = 0; i < w * h * 3; ++i) EXPECT_NEAR(128, out[i], 1) << i;
}

TEST(PyramidFusion, OutOfCoreMatchesInMemory) {
    const int w = 40, h = 28;
    vztest::ScratchDir dir;
    const std::string a = dir.file("src"), b = dir.file("poids"), c = dir.file("pyram");
    optimParam opt;
    init_optim_param(&opt);
    opt.threads = 1;
    opt.outOfCore = 1;
    opt.sourceFile = a.c_str();
    opt.tempPath1 = b.c_str();
    opt.tempPath2 = c.c_str();
    for (int bitsW : {8, 16, 32}) {
        std::vector<uint8_t> br = bracketOf(w, h, {0.25f, 1.0f, 4.0f});
        std::vector<uint8_t> mem, ooc;
        std::vector<float> s1(TMPARAM_COUNT, 0.0f), s2(TMPARAM_COUNT, 0.0f);
        ASSERT_EQ(1, fuse(s1, br, 3, w, h, 4, mem, nullptr, nullptr, bitsW));
        ASSERT_EQ(1, fuse(s2, br, 3, w, h, 1, ooc, &opt, nullptr, bitsW));
        // Float weights of 8-bit RGB sources do not fit in the bracket
        // buffer: that run stays in memory.
        EXPECT_EQ(bitsW != 32, std::filesystem::exists(a)) << bitsW;
        const size_t img = static_cast<size_t>(w) * h * 3;
        EXPECT_TRUE(std::equal(mem.begin(), mem.begin() + img, ooc.begin())) << bitsW;
        std::filesystem::remove(a);
    }
    // Two 8-bit sources: the bracket cannot hold the pyramid, so the run
    // stays in memory and no file is made.
    std::vector<uint8_t> two = bracketOf(w, h, {0.5f, 2.0f});
    std::vector<float> s(TMPARAM_COUNT, 0.0f);
    std::vector<uint8_t> out;
    ASSERT_EQ(1, fuse(s, two, 2, w, h, 1, out, &opt));
    EXPECT_FALSE(std::filesystem::exists(a));
}

TEST(PyramidFusion, InteriorFirstStageRewritesSettingsAndRestoresTheBracket) {
    const int w = 32, h = 24, n = 3;
    std::vector<uint8_t> br = bracketOf(w, h, {0.25f, 1.0f, 4.0f});
    const std::vector<uint8_t> orig = br;
    std::vector<float> settings(TMPARAM_COUNT, 0.0f);
    settings[9] = 1.0f;
    settings[0] = 2.0f;
    settings[1] = 3.0f;
    settings[2] = 1.0f;
    std::vector<uint8_t> cache(static_cast<size_t>(w) * h * 3 * 2, 0);
    std::vector<uint8_t> out;
    fuse(settings, br, n, w, h, 2, out, nullptr, cache.data());
    EXPECT_EQ(85, InterpolationInterval);
    EXPECT_EQ(0.0f, settings[0]);
    EXPECT_EQ(3.0f, settings[1]);  // restored after the pyramid
    EXPECT_EQ(0.0f, settings[2]);
    EXPECT_EQ(5.625f, settings[10]);
    EXPECT_EQ(1.0f, settings[18]);
    EXPECT_EQ(orig, br);  // the cache puts the borrowed images back
}

TEST(PyramidFusion, MemoryEstimate) {
    dimParam d = makeDims(100, 50, 3, 8, 8);
    const uint64_t lp = pyram_len2(100, 50);
    uint64_t bytes = 0;
    EXPECT_EQ(1, mem4fusion(1, 3, 16, 16, &bytes, nullptr, d));
    EXPECT_EQ(3 * lp * 2 + (lp + 2 * 5000) * 2, bytes);
    EXPECT_EQ(1, mem4fusion(2, 3, 16, 16, &bytes, nullptr, d));
    EXPECT_EQ(std::max<uint64_t>(3 * lp * 2 + (lp + 2 * 5000) * 2, 3 * lp * 2 + 4 * lp + 2 * (15000 + 12 * lp)), bytes);
    bytes = 77;
    EXPECT_EQ(-1, mem4fusion(3, 3, 16, 16, &bytes, nullptr, d));
    EXPECT_EQ(77u, bytes);
}

TEST(PyramidFusion, InteriorHandsTheFusedImageAndTheGradedDarkestSource) {
    // Without a cache the two images handed to the local stage stay at the
    // start of the bracket: the pyramid result (here the same as Natural's,
    // the Interior rewrites of zero settings being zero) and the darkest
    // source stretched to its 99.99 % point and graded with gamma 1.2.
    const int w = 40, h = 24, n = 3;
    const size_t len = static_cast<size_t>(w) * h * 3;
    std::vector<uint8_t> natural = bracketOf(w, h, {0.25f, 1.0f, 4.0f});
    const std::vector<uint8_t> orig = natural;
    std::vector<float> s0(TMPARAM_COUNT, 0.0f);
    std::vector<uint8_t> natOut;
    ASSERT_EQ(1, fuse(s0, natural, n, w, h, 1, natOut));

    std::vector<uint8_t> br = orig;
    std::vector<float> settings(TMPARAM_COUNT, 0.0f);
    settings[9] = 1.0f;
    std::vector<uint8_t> out;
    fuse(settings, br, n, w, h, 1, out);
    EXPECT_TRUE(std::equal(natOut.begin(), natOut.begin() + len, br.begin()));

    const uint8_t *dark = orig.data();  // the 0.25 shot
    uint64_t hist[256] = {};
    for (size_t p = 0; p < len; p += 3) ++hist[(51 * dark[p] + 179 * dark[p + 1] + 25 * dark[p + 2]) >> 8];
    const uint64_t N = static_cast<uint64_t>(static_cast<double>(static_cast<float>(w) * h) * 0.9999);
    uint64_t run = 0;
    int z = 256;
    for (int b = 0; b < 256 && z == 256; ++b)
        if ((run += hist[b]) > N) z = b;
    ASSERT_GT(z, 0);
    ASSERT_LT(z, 256);
    const float scale = 255.0f / static_cast<float>(z);
    for (size_t i = 0; i < len; ++i) {
        const double base = static_cast<double>(static_cast<float>(dark[i]) * scale / 255.0f);
        const float t = static_cast<float>(255.0 * std::pow(base, 1.2));
        const int want = std::min(255, static_cast<int>(t + 0.5f));
        ASSERT_EQ(want, br[len + i]) << i;
    }
}

TEST(PyramidFusion, InteriorWithSixteenBitsRestoresTheBracketFromTheCache) {
    const int w = 32, h = 20, n = 3;
    const std::vector<uint8_t> b8 = bracketOf(w, h, {0.25f, 1.0f, 4.0f});
    std::vector<uint16_t> b16(b8.size());
    for (size_t i = 0; i < b8.size(); ++i) b16[i] = static_cast<uint16_t>(b8[i] * 257);
    const std::vector<uint16_t> orig = b16;
    const size_t len = static_cast<size_t>(w) * h * 3;
    std::vector<int> ghosts(n, -1);
    optimParam opt;
    init_optim_param(&opt);
    opt.threads = 3;
    for (bool withCache : {true, false}) {
        std::vector<uint16_t> br = orig;
        std::vector<float> settings(TMPARAM_COUNT, 0.0f);
        settings[9] = 1.0f;
        std::vector<uint8_t> cache(2 * len * 2, 0);
        std::vector<uint8_t> out(resultBytes(w, h, 3));
        bm_fusion5(nullptr, settings.data(), nullptr, n, 16, 16, 0.0f, opt, makeDims(w, h, 3, 16, 16), 0, nullptr,
                   withCache ? cache.data() : nullptr, br.data(), ghosts.data(), nullptr, 0, out.data());
        if (withCache) {
            EXPECT_EQ(orig, br);
        } else {
            // The first 2 * len bytes hold the two 8-bit images; the rest of
            // the bracket is untouched.
            EXPECT_NE(0, std::memcmp(orig.data(), br.data(), 2 * len));
            EXPECT_TRUE(std::equal(orig.begin() + len, orig.end(), br.begin() + len));
        }
    }
}

TEST(PyramidFusion, InteriorIsWellExposedAndTheSameOnAnyWorkerCount) {
    const int w = 96, h = 64, n = 3;
    const std::vector<uint8_t> orig = bracketOf(w, h, {0.25f, 1.0f, 4.0f});
    std::vector<uint8_t> outs[2];
    const int workers[2] = {1, 8};
    for (int k = 0; k < 2; ++k) {
        std::vector<uint8_t> br = orig;
        std::vector<float> settings(TMPARAM_COUNT, 0.0f);
        settings[9] = 1.0f;
        std::vector<uint8_t> cache(static_cast<size_t>(w) * h * 3 * 2, 0);
        ASSERT_EQ(1, fuse(settings, br, n, w, h, workers[k], outs[k], nullptr, cache.data()));
        EXPECT_EQ(orig, br);
    }
    const size_t len = static_cast<size_t>(w) * h * 3;
    EXPECT_TRUE(std::equal(outs[0].begin(), outs[0].begin() + len, outs[1].begin()));
    // Highlights where the middle shot clips are held below white.
    const size_t img = len;
    const int y = h / 2;
    int checked = 0;
    for (int x = 4; x < w - 4; ++x) {
        const size_t i = (static_cast<size_t>(y) * w + x) * 3 + 1;
        if (orig[img + i] >= 254 && orig[i] < 200) {
            EXPECT_LT(outs[0][i], 250) << x;
            ++checked;
        }
    }
    EXPECT_GT(checked, 3);
}

TEST(PyramidFusion, NaturalAndInteriorGiveTheSameBytesOnAnyWorkerCount) {
    // Large enough for every level step above the size where rows are
    // split over workers.
    const int w = 420, h = 310, n = 3;
    const std::vector<uint8_t> orig = bracketOf(w, h, {0.25f, 1.0f, 4.0f});
    const size_t len = static_cast<size_t>(w) * h * 3;
    for (float style : {0.0f, 1.0f}) {
        SCOPED_TRACE(style);
        std::vector<uint8_t> first;
        for (int workers : {1, 4, 32}) {
            std::vector<uint8_t> br = orig, out;
            std::vector<float> settings(TMPARAM_COUNT, 0.0f);
            settings[8] = 10.0f;  // the detail boost of the collapse
            settings[9] = style;
            std::vector<uint8_t> cache(len * 2, 0);
            ASSERT_EQ(1, fuse(settings, br, n, w, h, workers, out, nullptr, style == 1.0f ? cache.data() : nullptr));
            out.resize(len);
            if (first.empty())
                first = out;
            else
                EXPECT_TRUE(first == out) << workers << " workers";
        }
    }
}

// A bracket of identical flat frames fuses to the frame itself in Natural
// (Interior grades its tones, but keeps white white): rounding the levels
// back to 8 bits keeps every level.
TEST(PyramidFusion, FlatBracketFusesToItself) {
    const int w = 40, h = 30;
    const size_t len = static_cast<size_t>(w) * h * 3;
    for (int n : {2, 3}) {
        for (int v : {1, 128, 200, 255}) {
            for (bool interior : {false, true}) {
                if (interior && v != 255) continue;
                std::vector<uint8_t> br(len * n, static_cast<uint8_t>(v));
                std::vector<float> settings(TMPARAM_COUNT, 0.0f);
                if (interior) settings[9] = 1.0f;
                std::vector<uint8_t> cache(len * 2, 0), out;
                ASSERT_EQ(1, fuse(settings, br, n, w, h, 1, out, nullptr, interior ? cache.data() : nullptr));
                int lo = 255, hi = 0;
                for (size_t i = 0; i < len; ++i) {
                    lo = std::min<int>(lo, out[i]);
                    hi = std::max<int>(hi, out[i]);
                }
                EXPECT_EQ(lo, v) << n << " frames, " << (interior ? "Interior" : "Natural");
                EXPECT_EQ(hi, v) << n << " frames, " << (interior ? "Interior" : "Natural");
            }
        }
    }
}

TEST(PyramidFusion, InteriorKeepsTheSourceTheGhostMaskChose) {
    // A red mast that moved: the source `owner` sees it at A, the others at
    // B, and a ghost plane gives both places to `owner`. Natural then shows
    // the owner's mast solid at A and little of it at B. Interior mixes the
    // fused image once more with the darkest source, which sees the mast
    // elsewhere than the owner does: where the plane gives a pixel to
    // another source, the second image must carry the fused pixel, else the
    // mast turns half transparent at A and comes back at B.
    const int w = 128, h = 96, n = 3, mastW = 8, A = 40, B = 84;
    const size_t P = static_cast<size_t>(w) * h, len = P * 3;
    // Where each exposure, darkest first, sits in the bracket: the darkest
    // comes from the pictures, not from its place, so an owner listed
    // before it is as much "another source" as one listed after it.
    const int orders[][3] = {{0, 1, 2}, {2, 1, 0}, {1, 0, 2}};
    for (const auto &at : orders) {
        const int darkest = at[0];
        for (int reference : {0, 1, 2}) {
            const int owner = at[reference];
            SCOPED_TRACE(::testing::Message()
                         << "darkest to brightest at " << at[0] << "," << at[1] << "," << at[2] << ", owner " << owner);
            const vztest::GhostBracket g =
                    vztest::makeMovedMastBracket(w, h, {1.0f, 4.0f, 16.0f}, reference, A, B, mastW);
            std::vector<uint8_t> pixels(g.pixels.size());
            for (int k = 0; k < n; ++k) std::memcpy(pixels.data() + at[k] * len, g.pixels.data() + k * len, len);
            std::vector<uint8_t> plane((P + 7) / 8, 0);
            std::vector<bool> owned(P, false);
            for (int y = g.objY - 4; y < g.objY + g.objH + 4; ++y)
                for (int x = 0; x < w; ++x)
                    if ((x >= A - 6 && x < A + mastW + 6) || (x >= B - 6 && x < B + mastW + 6)) {
                        const size_t i = static_cast<size_t>(y) * w + x;
                        plane[i / 8] |= static_cast<uint8_t>(128 >> (i % 8));
                        owned[i] = true;
                    }
            // Without a cache the two images handed to the local stage stay
            // at the start of the bracket.
            auto run = [&](float style, bool masked, std::vector<uint8_t> &br) {
                br = pixels;
                std::vector<float> settings(TMPARAM_COUNT, 0.0f);
                settings[9] = style;
                std::vector<int> ghosts(n, -1);
                if (masked) ghosts[0] = owner;
                optimParam opt;
                init_optim_param(&opt);
                opt.threads = 1;
                std::vector<uint8_t> out(resultBytes(w, h, 3), 0);
                EXPECT_EQ(1, bm_fusion5(nullptr, settings.data(), nullptr, n, 16, 16, 0.0f, opt,
                                        makeDims(w, h, 3, 8, 8), 0, nullptr, nullptr, br.data(), ghosts.data(),
                                        masked ? plane.data() : nullptr, 0, out.data()));
                return out;
            };
            std::vector<uint8_t> natBr, intBr, plainBr;  // the brackets as the runs left them
            const std::vector<uint8_t> natural = run(0.0f, true, natBr);
            const std::vector<uint8_t> interior = run(1.0f, true, intBr);
            run(1.0f, false, plainBr);

            // The mast stays where, and as solid as, Natural shows it (when
            // the darkest source owns the mast, its grading is Interior's
            // own look and may make it redder still).
            auto red = [&](const std::vector<uint8_t> &img, int x) {
                return vztest::boxRedness(img.data(), w, x + 2, g.objY + 2, mastW - 4, g.objH - 4, 99);
            };
            EXPECT_GT(red(natural, A), 40.0);
            EXPECT_GT(red(interior, A), red(natural, A) - 2.0);
            if (owner != darkest) {
                EXPECT_NEAR(red(natural, A), red(interior, A), 2.0);
                EXPECT_LT(red(interior, B), red(natural, B) + 2.0);
            }

            // For that, the second image is the graded darkest source, as
            // without masks, except on the pixels given to another source,
            // where it is the fused image.
            for (size_t p = 0; p < P; ++p) {
                const bool fused = owned[p] && owner != darkest;
                for (int c = 0; c < 3; ++c) {
                    const size_t i = p * 3 + c;
                    ASSERT_EQ(fused ? intBr[i] : plainBr[len + i], intBr[len + i]) << p;
                }
            }
        }
    }
}
