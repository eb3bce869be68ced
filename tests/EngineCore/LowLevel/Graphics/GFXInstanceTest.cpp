/*
 * Tests how a graphics instance measures its age on the kernel's frame clock, and how a curve
 * starts out and frees its memory. The fixture starts the kernel before each test and shuts it
 * down afterwards, because the instances take their time stamps from its frame timer. Advance
 * moves that clock; between two calls the time stands still, which allows exact comparisons.
 */
#include <gtest/gtest.h>
#include <new>
#include <thread>
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/Timer.h"
#include "EngineCore/LowLevel/Graphics/GFXCurve.h"
#include "EngineCore/LowLevel/Graphics/GFXInstance.h"

namespace
{
class GFXInstanceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kernel.Init(1));
        ASSERT_NE(kernel.GetFrameTimer(), nullptr);
    }
    void TearDown() override { kernel.Shutdown(); }
    // Sleeping alone changes nothing for the instances: the elapsed time moves only with Update.
    void Advance()
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        kernel.GetFrameTimer()->Update();
    }

    Kernel& kernel = Kernel::GetInstance();
};
}

TEST_F(GFXInstanceTest, AgeFollowsTheFrameClockFromTheLastStamp)
{
    Advance();
    GFXInstance instance;
    EXPECT_EQ(instance.GetTimeStamp(), kernel.GetFrameTimer()->GetElapsed());
    EXPECT_EQ(instance.GetAge(), 0.0f); // the clock has not moved since
    Advance();
    const float age = instance.GetAge();
    // The sleep lasts at least 20 ms, so half of that leaves room for timer rounding.
    EXPECT_GT(age, 0.01f);
    Advance();
    EXPECT_GT(instance.GetAge(), age); // unseen instances keep ageing
    instance.UpdateTimeStamp();
    EXPECT_EQ(instance.GetAge(), 0.0f);
}

TEST_F(GFXInstanceTest, NewCurveIsEmptyAndWhite)
{
    GFXCurve curve;
    EXPECT_EQ(curve.GetCurve().GetPointCount(), 0u);
    EXPECT_EQ(curve.GetStartColor(), 0xFFFFFFFFu);
    EXPECT_EQ(curve.GetEndColor(), 0xFFFFFFFFu);
    EXPECT_EQ(curve.GetAge(), 0.0f);
    curve.SetStartColor(0x12345600);
    curve.SetEndColor(0x00000001);
    EXPECT_EQ(curve.GetStartColor(), 0x12345600u);
    EXPECT_EQ(curve.GetEndColor(), 0x00000001u);
}

TEST_F(GFXInstanceTest, DestroyingACurveFreesItsPointsAndTheirSamples)
{
    // Storage for the curve outside the engine's counters, so only its own blocks count.
    alignas(GFXCurve) unsigned char storage[sizeof(GFXCurve)];
    const uint32_t blocks = Memory::GetAllocationCount(), bytes = Memory::GetUsedBytes();

    GFXCurve* empty = new (storage) GFXCurve();
    EXPECT_EQ(Memory::GetAllocationCount(), blocks);
    // Placement new needs an explicit destructor call; it also leaves the storage free for the
    // second curve.
    empty->~GFXCurve();
    EXPECT_EQ(Memory::GetAllocationCount(), blocks);

    GFXCurve* curve = new (storage) GFXCurve();
    curve->GetCurve().SetType(Curve3D::kTypeCatmullRom);
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(curve->GetCurve().AddPoint(Vector3(float(i), float(i * i), 0.0f)));
    EXPECT_GT(curve->GetCurve().GetLength(), 0.0f); // samples each segment
    ASSERT_FALSE(curve->GetCurve().GetPoint(0).samples.IsEmpty());
    // More than one block, because the point array and the samples of the segments are allocated
    // separately; the destructor must free both levels.
    EXPECT_GT(Memory::GetAllocationCount(), blocks + 1);
    curve->~GFXCurve();
    EXPECT_EQ(Memory::GetAllocationCount(), blocks);
    EXPECT_EQ(Memory::GetUsedBytes(), bytes);
}
