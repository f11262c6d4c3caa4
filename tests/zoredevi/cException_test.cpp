// The engine's exception family: kinds, copies and the recorded location.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "zoredevi/cBitmap.h"
#include "zoredevi/cBitmapBGR16.h"
#include "zoredevi/cBitmapBGR8.h"
#include "zoredevi/cBitmapXYZ32.h"
#include "zoredevi/cException.h"

using namespace ZoRedevi;

namespace {

// Checks how engine exceptions carry their data, first by building them directly and then by
// provoking real throws from the bitmap classes. The direct tests cover the kind, the description,
// the ownership of the texts and the handling of null fields. The last test reads back what a
// throw site recorded: message, unit, signature, timestamp and line. Everything is read through
// the accessors of the common base, so a handler that catches cException sees the same details as
// one that catches the exact kind.
TEST(EngineException, KindsCarryTheirNameAndDescription) {
    struct Case {
        // Held by value as the base class, so each derived exception is sliced when the table is
        // built. The kind must therefore live in data that the base copies; a virtual override in
        // the derived class would be lost here.
        cException e;
        const char *type;
        const char *description;
    };
    const Case cases[] = {
        {cArgumentException("m", 1, "f", "t", "s"), "cArgumentException", "Invalid Argument Error"},
        {cArgumentNullException("m", 1, "f", "t", "s"), "cArgumentNullException", "Argument Null Error"},
        {cOutOfMemoryException("m", 1, "f", "t", "s"), "cOutOfMemoryException", "Out of Memory"},
        {cInvalidOperationException("m", 1, "f", "t", "s"), "cInvalidOperationException",
         "Invalid Operation Error"},
    };
    for (const Case &c : cases) {
        EXPECT_STREQ(c.type, c.e.GetType());
        EXPECT_STREQ(c.description, c.e.GetDescription());
        EXPECT_STREQ(c.e.what(), c.e.GetMessage());
        EXPECT_STREQ("m", c.e.GetMessage());
    }
}

TEST(EngineException, CopiesOwnTheirTextsAndNullFieldsStayNull) {
    const char *sig = "void f()";
    // The original lives on the heap so that it can be destroyed before the copy is read. A copy
    // that only shared pointers would then read freed memory.
    cOutOfMemoryException *thrown = new cOutOfMemoryException("Cannot alloc bitmap array.", 42, "cBitmapXYZ32",
                                                              "Mon Jan  1 00:00:00 2024", sig);
    cOutOfMemoryException copy(*thrown);
    delete thrown;  // the copy keeps its own texts
    const cException &ref = copy;
    EXPECT_STREQ("Cannot alloc bitmap array.", ref.GetMessage());
    EXPECT_STREQ("cBitmapXYZ32", ref.GetFile());
    EXPECT_STREQ("Mon Jan  1 00:00:00 2024", ref.GetTimeStamp());
    EXPECT_STREQ(sig, ref.GetFuncSig());
    EXPECT_EQ(42, ref.GetLine());

    cArgumentException partial("msg", 7, nullptr, nullptr, nullptr);
    // Null has to come back as null, not as an empty string, so a caller can tell a field that was
    // not given from a blank one.
    EXPECT_EQ(nullptr, partial.GetFile());
    EXPECT_EQ(nullptr, partial.GetTimeStamp());
    EXPECT_EQ(nullptr, partial.GetFuncSig());
    EXPECT_STREQ("msg", partial.GetMessage());
    EXPECT_EQ(7, partial.GetLine());
}

TEST(EngineException, ThrowSitesRecordUnitSignatureAndTimestamp) {
    cBitmapBGR8 bitmap(4, 4, eColorSpace_sRGB);
    try {
        // The call goes to a cBitmapBGR8, but the throw comes from the cBitmap implementation, so
        // both the recorded unit and the signature name the base class.
        bitmap.SwapWidthHeight();
        FAIL() << "SwapWidthHeight must throw";
    } catch (const cInvalidOperationException &e) {
        EXPECT_STREQ("SwapWidthHeight() is not implemented for this class.", e.GetMessage());
        EXPECT_STREQ("cBitmap", e.GetFile());
        EXPECT_STREQ("virtual void ZoRedevi::cBitmap::SwapWidthHeight()", e.GetFuncSig());
        ASSERT_NE(nullptr, e.GetTimeStamp());
        // The same layout as the sample text in the test above: 24 characters, with the day padded
        // to two places and no line break.
        EXPECT_EQ(24u, std::strlen(e.GetTimeStamp()));
        // Only the sign is checked, because the exact number would change with each edit above the
        // throw.
        EXPECT_GT(e.GetLine(), 0);
    }
    // A static member's signature says so.
    int stride = 0;
    try {
        cBitmapBGR16::AllocBitmapData(0, 1, stride);
        FAIL();
    } catch (const cException &e) {
        // The compiler's own text of the signature: clang spells the types
        // its way.
#ifdef __clang__
        EXPECT_STREQ("static unsigned short *ZoRedevi::cBitmapBGR16::AllocBitmapData(int, int, int &)",
                     e.GetFuncSig());
#else
        EXPECT_STREQ("static short unsigned int* ZoRedevi::cBitmapBGR16::AllocBitmapData(int, int, int&)",
                     e.GetFuncSig());
#endif
        EXPECT_STREQ("cArgumentException", e.GetType());
    }
}

}  // namespace
