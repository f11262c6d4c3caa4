// The list of requested methods: positions, filters and removal.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "base/record_fields.h"
#include "driver/method_list.h"
#include "preset_fixture.h"
#include "run_program.h"

namespace {

std::vector<int> codes(const ProcessingMethodList &l) {
    std::vector<int> out;
    for (const ProcessingMethod &m : l.methods) out.push_back(m.code);
    return out;
}

// Positions are read separately from codes because filtering and removal keep the stored numbers,
// so a method's position can differ from its index in the vector.
std::vector<int> positions(const ProcessingMethodList &l) {
    std::vector<int> out;
    for (const ProcessingMethod &m : l.methods) out.push_back(m.position);
    return out;
}

// Builds 60 zeroed settings with one value set. The index must lie in 0 to 59, since operator[]
// does no range check. AddMethod gets only the bare pointer from data(), so the buffer has to be
// full length here.
std::vector<float> settingsWith(int index, float value) {
    std::vector<float> s(60, 0.0f);
    s[static_cast<std::size_t>(index)] = value;
    return s;
}

TEST(ProcessingMethodList, NewListIsEmptyWithItsCodeSets) {
    ProcessingMethodList l;
    EXPECT_TRUE(l.methods.empty());
    EXPECT_FALSE(l.HasBlendingMethod());
    EXPECT_FALSE(l.HasToneMappingMethod());
    EXPECT_FALSE(l.HasToneMappingMethodWithBlendWithOriginal());
    EXPECT_EQ((std::vector<int>{3, 1, 2, 4}), l.toneMappingCodes);
    ASSERT_EQ(5u, l.blendingCodes.size());
    // Copying into a vector lets the comparison check iteration order as well as content. Code 13,
    // two-image fusion, is absent from this set and from the tone mapping codes.
    EXPECT_EQ((std::vector<int>{14, 12, 10, 15, 11}), std::vector<int>(l.blendingCodes.begin(), l.blendingCodes.end()));
    // Filtering an empty list must still hand over both code sets, or the Has and Remove calls on
    // the result would have nothing to match against.
    ProcessingMethodList filtered = l.GetListOf(eZivevurEzudiver);
    EXPECT_TRUE(filtered.methods.empty());
    EXPECT_EQ(4u, filtered.toneMappingCodes.size());
    EXPECT_EQ(5u, filtered.blendingCodes.size());
}

TEST(ProcessingMethodList, PositionsTravelWithTheMethods) {
    ProcessingMethodList l;
    std::vector<float> s = settingsWith(1, 70.0f);
    l.AddMethod(eZivevurEzudiver, s.data());
    l.AddMethod(eAverage);
    l.AddMethod(eZivevurEzudiver, s.data());
    EXPECT_EQ((std::vector<int>{1, 14, 1}), codes(l));
    EXPECT_EQ((std::vector<int>{0, 1, 2}), positions(l));
    EXPECT_TRUE(l.methods[0].name.empty());
    EXPECT_EQ(70.0f, l.methods[2].settings[1]);
    EXPECT_EQ(60u, l.methods[1].settings.size());

    ProcessingMethodList enhancers = l.GetListOf(eZivevurEzudiver);
    // The filtered list keeps the source positions 0 and 2 and does not renumber them to 0 and 1.
    EXPECT_EQ((std::vector<int>{0, 2}), positions(enhancers));

    l.RemoveBlendingMethods();
    EXPECT_EQ((std::vector<int>{1, 1}), codes(l));
    // Removing the middle method leaves a gap at 1; the survivors are not renumbered.
    EXPECT_EQ((std::vector<int>{0, 2}), positions(l));
}

TEST(ProcessingMethodList, RemovalTakesAdjacentMethods) {
    ProcessingMethodList l;
    std::vector<float> s(60, 0.0f);
    // Blending methods sit side by side at indexes 0 and 1 and again at 3 and 4. A removal loop
    // that stepped forward after each erase would skip the second of each pair.
    l.AddMethod(eAverage);
    l.AddMethod(eAuto);
    l.AddMethod(eDozeDozozara, s.data());
    l.AddMethod(eFusionNatural, s.data());
    l.AddMethod(eFusionInterior, s.data());
    l.AddMethod(eDeriduriZererariv, s.data());
    l.AddMethod(eIntensive, s.data());
    l.AddMethod(eFusionTwoImages, s.data());

    ProcessingMethodList blends = l.GetListOfBlending();
    EXPECT_EQ((std::vector<int>{14, 12, 10, 15, 11}), codes(blends));
    EXPECT_EQ((std::vector<int>{0, 1, 3, 4, 6}), positions(blends));

    // Removal changes the list in place, so it works on a copy and the full list stays available
    // for the tone mapping removal below.
    ProcessingMethodList copy = l;
    copy.RemoveBlendingMethods();
    // Two-image fusion is no blending method that runs: it stays.
    EXPECT_EQ((std::vector<int>{4, 3, 13}), codes(copy));
    EXPECT_EQ((std::vector<int>{2, 5, 7}), positions(copy));
    EXPECT_TRUE(copy.HasToneMappingMethod());
    EXPECT_FALSE(copy.HasBlendingMethod());

    l.RemoveToneMappingMethods();
    // Only codes 4 and 3 go. Code 13 survives both removals because it belongs to neither set.
    EXPECT_EQ((std::vector<int>{14, 12, 10, 15, 11, 13}), codes(l));
    EXPECT_FALSE(l.HasToneMappingMethod());
    EXPECT_TRUE(l.HasBlendingMethod());
}

TEST(ProcessingMethodList, MethodsWithoutSettingsAreOnlyAverageAndAuto) {
    ProcessingMethodList l;
    for (EBlendingType refused : {eFusionNatural, eIntensive, eFusionTwoImages, eFusionInterior}) {
        try {
            l.AddMethod(refused);
            ADD_FAILURE() << "accepted code " << refused;
        } catch (const std::runtime_error &e) {
            // A find result of 0 means the message starts with this text; more may follow it.
            EXPECT_EQ(0, std::string(e.what()).find("Can't add a processing method without parameters."));
        }
    }
    // A refused method must throw before anything is stored, so four failures leave the list
    // empty.
    EXPECT_TRUE(l.methods.empty());
    l.AddMethod(eAuto);
    l.AddMethod(eAverage);
    EXPECT_EQ((std::vector<int>{12, 14}), codes(l));
    for (float v : l.methods[1].settings) EXPECT_EQ(0.0f, v);
}

// Setting 51 counts only when it is above zero and the method is a tone mapper. The first three
// methods each miss one condition: value 0, a fusion method with 30, and a tone mapper with -5.
// The fourth, a tone mapper with 30, turns the answer true.
TEST(ProcessingMethodList, BlendWithOriginalOnlyCountsToneMappers) {
    ProcessingMethodList l;
    std::vector<float> zero = settingsWith(51, 0.0f);
    std::vector<float> blend = settingsWith(51, 30.0f);
    std::vector<float> negative = settingsWith(51, -5.0f);
    l.AddMethod(eZivevurEzudiver, zero.data());
    l.AddMethod(eFusionNatural, blend.data());
    l.AddMethod(eDozeDozozara, negative.data());
    EXPECT_FALSE(l.HasToneMappingMethodWithBlendWithOriginal());
    l.AddMethod(eZeziRevezavaro, blend.data());
    EXPECT_TRUE(l.HasToneMappingMethodWithBlendWithOriginal());
}

TEST(ProcessingMethodList, AddListWithItselfRepeatsPositions) {
    ProcessingMethodList l;
    std::vector<float> s = settingsWith(3, 2.5f);
    l.AddMethod(eAverage);
    l.AddMethod(eDeriduriZererariv, s.data());
    l.methods[1].name = "Mine";
    ProcessingMethodList doubled = l.AddList(l);
    EXPECT_EQ((std::vector<int>{14, 3, 14, 3}), codes(doubled));
    // Appended methods keep their own positions, giving 0, 1, 0, 1, so positions are not unique in
    // a joined list.
    EXPECT_EQ((std::vector<int>{0, 1, 0, 1}), positions(doubled));
    EXPECT_EQ("Mine", doubled.methods[3].name);
    EXPECT_EQ(2.5f, doubled.methods[3].settings[3]);
    // AddList returns the joined list and leaves the one it was called on at two methods.
    EXPECT_EQ(2u, l.methods.size());

    // The copies own their settings.
    doubled.methods[3].settings[3] = 9.0f;
    EXPECT_EQ(2.5f, l.methods[1].settings[3]);
}

TEST(ProcessingMethodList, PresetFilesAddTheirMethod) {
    vztest::ScratchDir dir;
    std::string natural = dir.file("natural.xmp");
    // ASSERT stops the test if the file can't be written, so a setup failure isn't mistaken for a
    // reader failure.
    ASSERT_TRUE(vztest::writePresetFile(natural, "Fusion/Natural"));
    std::string plain = dir.file("plain.xmp");
    ASSERT_TRUE(vztest::writeFileText(plain, vztest::xmpWithoutSettings()));

    ProcessingMethodList l;
    l.AddMethod(eAuto);
    l.AddMethod(natural);
    EXPECT_EQ((std::vector<int>{12, 10}), codes(l));
    EXPECT_EQ(1, l.methods[1].position);
    // The reader's defaults for Fusion Natural.
    EXPECT_EQ(2.0f, l.methods[1].settings[fusion_setting::levelStrength]);

    // Two ways to fail with the same message: a file that exists but holds no settings, and a path
    // where nothing was written.
    for (const std::string &bad : {plain, dir.file("missing.xmp")}) {
        try {
            l.AddMethod(bad);
            ADD_FAILURE() << bad;
        } catch (const std::runtime_error &e) {
            EXPECT_EQ(0, std::string(e.what()).find(
                                 "Couldn't read the XMP preset file. Please check it is a Zudizozide XMP file."));
        }
    }
    // Failed reads add nothing, so only the two earlier methods remain.
    EXPECT_EQ(2u, l.methods.size());
}

}  // namespace
