#include <gtest/gtest.h>
#include <cstring>
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/VekX/VekXAIVariable.h"
#include "support/LogCapture.h"

using VekX::AIVariable;

namespace
{
AIVariable Text(const char* text)
{
    AIVariable v;
    v.SetString(text);
    return v;
}

// The pool is one for the process: each test starts from an empty pool of a known size.
class NativeStringPool : public ::testing::Test
{
protected:
    // The pool is process-wide and never shrinks, so earlier tests (a game sizes it to its
    // option) may have left a larger one: it is given back, then made anew.
    void SetUp() override
    {
        AIVariable::FreeStringPool();
        ASSERT_TRUE(AIVariable::ResetStringPool(0x1000));
        ASSERT_EQ(AIVariable::GetStringPoolCapacity(), 0x1000u);
    }
};
} // namespace

TEST(VekXAIVariable, TextsConvertToNumbersOnlyWhenWhole)
{
    struct Case
    {
        const char* text;
        float       number;
        bool        numeric;
    } cases[] = {
        {"12.5", 12.5f, true},
        {" 3 ", 3.0f, true},
        {"3\t\n", 3.0f, true}, // every blank from 9 to 13 may follow
        {"3x", 0.0f, false},
        {"", 0.0f, false},
        {"abc", 0.0f, false},
        {"-2e3\v\f\r", -2000.0f, true},
    };
    for (const Case& c : cases)
    {
        AIVariable v = Text(c.text);
        EXPECT_EQ(AIVariable::ToNumber(&v), c.number) << '"' << c.text << '"';
        EXPECT_EQ(AIVariable::IsNumeric(&v), c.numeric) << '"' << c.text << '"';
    }
    AIVariable number, nullText, boolean;
    number.SetNumber(4.25f);
    nullText.SetString(nullptr);
    boolean.SetBoolean(true);
    EXPECT_EQ(AIVariable::ToNumber(&number), 4.25f);
    EXPECT_TRUE(AIVariable::IsNumeric(&number));
    EXPECT_EQ(AIVariable::ToNumber(&nullText), 0.0f);
    EXPECT_FALSE(AIVariable::IsNumeric(&nullText));
    EXPECT_EQ(AIVariable::ToNumber(&boolean), 0.0f);
    EXPECT_FALSE(AIVariable::IsNumeric(&boolean));
}

TEST(VekXAIVariable, ArgumentTypeCodes)
{
    AIVariable args[6];
    args[1].SetBoolean(false);
    args[2].SetNumber(1.0f);
    args[3].SetString("s");
    args[4].SetHandle(7);
    // A plug-in may hand any tag byte over.
    const uint8_t odd = 7;
    std::memcpy(static_cast<void*>(&args[5]), &odd, 1);
    const int32_t expected[] = {0, 1, 2, 3, 4, -1};
    for (uint32_t n = 1; n <= 6; ++n) EXPECT_EQ(AIVariable::GetArgumentType(args, n), expected[n - 1]) << n;
}

TEST_F(NativeStringPool, NumbersPrintIntoTheirOwnPoolBlocks)
{
    AIVariable a, b;
    a.SetNumber(0.1f);
    b.SetNumber(1e20f);
    const char* first  = AIVariable::ToString(&a);
    const char* second = AIVariable::ToString(&b);
    EXPECT_STREQ(first, "0.1");
    EXPECT_STREQ(second, "1e+20");
    EXPECT_EQ(second - first, 32);
    EXPECT_EQ(AIVariable::GetStringPoolUsed(), 64u);

    AIVariable text = Text("abc"), nullText = Text(nullptr), boolean, nil, handle;
    boolean.SetBoolean(true);
    handle.SetHandle(3);
    EXPECT_STREQ(AIVariable::ToString(&text), "abc");
    EXPECT_STREQ(AIVariable::ToString(&nullText), "");
    EXPECT_EQ(AIVariable::ToString(&boolean), nullptr);
    EXPECT_EQ(AIVariable::ToString(&nil), nullptr);
    EXPECT_EQ(AIVariable::ToString(&handle), nullptr);

    // An exhausted pool gives the empty text.
    ASSERT_NE(AIVariable::StringPool(AIVariable::GetStringPoolCapacity() - 64), nullptr);
    LogCapture log;
    EXPECT_STREQ(AIVariable::ToString(&a), "");
}

TEST_F(NativeStringPool, OverflowIsRefusedWithItsMessage)
{
    // A fresh process-wide pool of 64 bytes: the fixture's larger one is kept (no shrinking), so
    // it is given back first.
    AIVariable::FreeStringPool();
    ASSERT_TRUE(AIVariable::ResetStringPool(64));
    LogCapture log;
    char* a = AIVariable::StringPool(32);
    char* b = AIVariable::StringPool(32);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(b, a + 32);
    EXPECT_EQ(AIVariable::StringPool(1), nullptr);
    ASSERT_EQ(log.Entries().size(), 1u);
    EXPECT_EQ(log.Entries()[0].level, 'E');
    EXPECT_EQ(log.Entries()[0].channel, 1u);
    EXPECT_EQ(log.Entries()[0].text, "VekX::AIVariable::StringPool overflow: 1 bytes requested, only 0 on 64 available");

    // A request that would wrap used + size is refused too.
    log.Clear();
    ASSERT_TRUE(AIVariable::ResetStringPool(64));
    ASSERT_NE(AIVariable::StringPool(16), nullptr);
    EXPECT_EQ(AIVariable::StringPool(0xFFFFFFF8u), nullptr);
    EXPECT_TRUE(log.Contains("VekX::AIVariable::StringPool overflow: -8 bytes requested, only 48 on 64 available"));
    EXPECT_EQ(AIVariable::GetStringPoolUsed(), 16u);
}

TEST_F(NativeStringPool, ResetGrowsNeverShrinksAndEmpties)
{
    ASSERT_TRUE(AIVariable::ResetStringPool(0x2000));
    ASSERT_NE(AIVariable::StringPool(10), nullptr);
    EXPECT_TRUE(AIVariable::ResetStringPool(16));
    EXPECT_EQ(AIVariable::GetStringPoolCapacity(), 0x2000u);
    EXPECT_EQ(AIVariable::GetStringPoolUsed(), 0u);
    EXPECT_TRUE(AIVariable::ResetStringPool(0x4000));
    EXPECT_EQ(AIVariable::GetStringPoolCapacity(), 0x4000u);
}

TEST_F(NativeStringPool, AFailedGrowthKeepsThePoolThereIs)
{
    AIVariable::FreeStringPool();
    ASSERT_TRUE(AIVariable::ResetStringPool(64));
    ASSERT_NE(AIVariable::StringPool(32), nullptr);

    // Growing to 128 fails: the 64 bytes serve on, emptied, so the calls that need no more go on.
    Memory::FailNextAllocations(1);
    EXPECT_TRUE(AIVariable::ResetStringPool(128));
    Memory::FailNextAllocations(0);
    EXPECT_EQ(AIVariable::GetStringPoolCapacity(), 64u);
    EXPECT_EQ(AIVariable::GetStringPoolUsed(), 0u);
    EXPECT_STREQ(AIVariable::StringPoolDuplicate("kept"), "kept");

    // Without any block a failed reset leaves none, and says so; the next one that succeeds
    // makes it.
    AIVariable::FreeStringPool();
    LogCapture log;
    Memory::FailNextAllocations(1);
    EXPECT_FALSE(AIVariable::ResetStringPool(128));
    Memory::FailNextAllocations(0);
    EXPECT_EQ(AIVariable::GetStringPoolCapacity(), 0u);
    EXPECT_EQ(AIVariable::StringPool(1), nullptr);
    EXPECT_TRUE(log.Contains("VekX::AIVariable::StringPool overflow: 1 bytes requested, only 0 on 0 available"));
    EXPECT_TRUE(AIVariable::ResetStringPool(128));
    EXPECT_NE(AIVariable::StringPool(1), nullptr);
}

TEST_F(NativeStringPool, Duplicates)
{
    const char* abc = AIVariable::StringPoolDuplicateN(4, "abcd");
    EXPECT_STREQ(abc, "abc"); // the last byte becomes the terminator
    EXPECT_EQ(AIVariable::StringPoolDuplicateN(4, nullptr), nullptr);
    EXPECT_EQ(AIVariable::StringPoolDuplicateN(0, "abcd"), nullptr);
    const char* copy = AIVariable::StringPoolDuplicate("hello");
    EXPECT_STREQ(copy, "hello");
    EXPECT_EQ(copy, abc + 4);
    EXPECT_EQ(AIVariable::StringPoolDuplicate(nullptr), nullptr);
    EXPECT_EQ(AIVariable::GetStringPoolUsed(), 10u);
}
