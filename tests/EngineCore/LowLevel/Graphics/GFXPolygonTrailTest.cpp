/*
 * Checks the settings of a polygon trail and their file, and the instance that turns them into a
 * moving ribbon. The instance reads the trail's settings on each Update, lays points at its two
 * anchors in a ring of fixed capacity, ages them and drops the old ones. The resource tests load
 * textures and need a device; the instance tests need only the kernel. Those drive time by hand
 * through Update, so point counts, ages and boxes follow from the time steps given.
 */
#include <gtest/gtest.h>
#include <filesystem>
#include <memory>
#include <string>
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceRefList.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/ImageUtils.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/Transform.h"
#include "EngineCore/LowLevel/Graphics/GFXPolygonTrail.h"
#include "EngineCore/LowLevel/Graphics/GFXPolygonTrailInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "support/KernelDeviceFixture.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace
{
typedef GFXPolygonTrail         Trail;
typedef GFXPolygonTrailInstance TrailInstance;

// The trail resource and its file; textures need the device.
class GFXPolygonTrailTest : public KernelDeviceFixture
{
protected:
    void SetUp() override
    {
        KernelDeviceFixture::SetUp();
        // A failed ASSERT in the base SetUp returns from that function only, so without this check
        // the code would go on with a fixture that is not ready.
        if (HasFatalFailure()) return;
        std::filesystem::create_directories(dir.Path() + "/Resources/Trails");
        std::filesystem::create_directories(dir.Path() + "/Resources/Textures");
    }
};

TEST_F(GFXPolygonTrailTest, DefaultsFileAndTexture)
{
    Trail* t = static_cast<Trail*>(factory->NewResource(kResourceTypeTrail, String("ribbon")));
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(t->IsSaveable());
    EXPECT_EQ(t->GetFlags(), 0u);
    EXPECT_EQ(t->GetHeadColor(), 0x80808080u);
    EXPECT_EQ(t->GetMiddleColor(), 0x80808040u);
    EXPECT_EQ(t->GetTailColor(), 0x80808000u);
    EXPECT_EQ(t->GetEndWidth(), 0.0f);
    EXPECT_FLOAT_EQ(t->GetPointInterval(), 0.1f);
    EXPECT_EQ(t->GetMaxPointCount(), 32);
    // 0.5 * 255 = 127.5, truncated to 127.
    EXPECT_EQ(t->GetMiddleKey(), 127);
    EXPECT_FLOAT_EQ(t->GetPointLife(), 1.0f);
    // The middle key is stored as truncated value x 255, without clamping.
    t->SetMiddleKey(0.5f);
    EXPECT_EQ(t->GetMiddleKey(), 127);
    // The product is about 257.03, truncated to 257, which a byte keeps as 257 - 256 = 1. The
    // small addition keeps rounding from landing just below 257.
    t->SetMiddleKey(257.0f / 255.0f + 1e-4f);
    EXPECT_EQ(t->GetMiddleKey(), 1);

    const uint8_t pixels[4 * 3] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    ASSERT_TRUE(ImageUtils::WriteTGA((dir.Path() + "/Resources/Textures/streak.tga").c_str(), 2, 2, 3, pixels, false, false));
    GFXTexture* texture = static_cast<GFXTexture*>(factory->GetResource(kResourceTypeTexture, String("streak")));
    ASSERT_NE(texture, nullptr);
    t->SetTexture(texture);
    t->SetFlag(Trail::kFlagStartAutomatically | Trail::kFlagAdditive, true);
    t->SetHeadColor(0x11223344u);
    t->SetMiddleColor(0x55667788u);
    t->SetTailColor(0x99AABBCCu);
    t->SetEndWidth(0.25f);
    t->SetPointInterval(0.05f);
    // 300 does not fit in a byte, so reading it back shows that the count is stored wider than
    // that.
    t->SetMaxPointCount(300);
    t->SetMiddleKey(0.2f);
    t->SetPointLife(2.5f);
    ASSERT_TRUE(t->Save());
    const std::string bytes = dir.ReadFile("Resources/Trails/ribbon.tra");
    // 49 bytes: the 8-byte header ending in the version, 15 bytes of numbers, three 4-byte colours
    // from offset 23, one more 4-byte value, then the texture name as a 4-byte length and 6
    // characters.
    ASSERT_EQ(bytes.size(), 8u + 4 + 2 + 4 + 1 + 4 + 12 + 4 + 4 + 6);
    EXPECT_EQ(uint8_t(bytes[7]), Trail::kFileVersion);
    EXPECT_EQ(bytes.substr(8 + 4 + 2 + 4 + 1 + 4, 4), std::string("\x44\x33\x22\x11", 4)); // alpha first

    // Made directly and named by hand, so that Load fills a second object from the file while t is
    // still there to compare with.
    Trail* r = nullptr;
    ASSERT_TRUE(Trail::Create(r));
    r->SetName(String("ribbon"));
    ASSERT_TRUE(r->Load());
    EXPECT_EQ(r->GetFlags(), t->GetFlags());
    EXPECT_EQ(r->GetHeadColor(), 0x11223344u);
    EXPECT_EQ(r->GetMiddleColor(), 0x55667788u);
    EXPECT_EQ(r->GetTailColor(), 0x99AABBCCu);
    EXPECT_EQ(r->GetEndWidth(), 0.25f);
    EXPECT_EQ(r->GetPointInterval(), 0.05f);
    EXPECT_EQ(r->GetMaxPointCount(), 300);
    EXPECT_EQ(r->GetMiddleKey(), t->GetMiddleKey());
    EXPECT_EQ(r->GetPointLife(), 2.5f);
    EXPECT_EQ(r->GetTexture(), texture);
    // One reference each for the test, t and r.
    EXPECT_EQ(texture->GetRefCount(), 3u);

    // The query for textures adds no second entry, as the trail's single texture is already in the
    // list.
    ResourceRefList list;
    EXPECT_TRUE(r->GetDependencies(kResourceTypeAll, list, false));
    EXPECT_FALSE(r->GetDependencies(kResourceTypeTexture, list, false));
    EXPECT_FALSE(r->GetDependencies(kResourceTypeTrail, list, false));
    ASSERT_EQ(list.GetCount(), 1u);
    EXPECT_EQ(list.GetAt(0).kind, kResourceTypeTexture);
    EXPECT_STREQ(list.GetAt(0).name.Chars(), "streak");
    list.Free();

    // A texture that cannot be loaded: the trail keeps none, with a warning.
    std::string missing = bytes.substr(0, bytes.size() - 10) + std::string("\x04\0\0\0gone", 8);
    // The last 10 bytes, a length and "streak", were replaced by a length of 4 and "gone". The
    // file stays well formed and only the texture is missing.
    dir.WriteFile("Resources/Trails/ribbon.tra", missing);
    LogCapture log;
    ASSERT_TRUE(r->Load());
    EXPECT_EQ(r->GetTexture(), nullptr);
    EXPECT_TRUE(log.Contains("Could not load texture"));
    // Loading again gave up r's old reference, leaving those of the test and of t.
    EXPECT_EQ(texture->GetRefCount(), 2u);
    r->Release();
    texture->Release();
    t->Release();

    Trail* none = nullptr;
    Memory::FailNextAllocations(1);
    EXPECT_FALSE(Trail::Create(none));
    Memory::FailNextAllocations(0);
    EXPECT_TRUE(log.Contains("Not enough memory to allocate polygon trail"));
}

// The record stores the trail by name, so loading has to find the resource again. It is tried once
// while the trail exists and once after it is gone.
TEST_F(GFXPolygonTrailTest, InstanceRecordAndDependencies)
{
    Trail* named = static_cast<Trail*>(factory->NewResource(kResourceTypeTrail, String("swoosh")));
    ASSERT_NE(named, nullptr);
    ASSERT_TRUE(named->Save());
    TrailInstance saved;
    saved.SetTrail(named);
    saved.anchor0 = Vector3(1.0f, 2.0f, 3.0f);
    saved.anchor1 = Vector3(4.0f, 5.0f, 6.0f);
    const std::string path = dir.Path() + "/trail.bin";
    {
        File file;
        ASSERT_TRUE(file.OpenForWrite(path.c_str()));
        ASSERT_TRUE(saved.Save(file));
        // Close is checked here so that the whole record is written before the file is read below.
        ASSERT_TRUE(file.Close());
    }
    const std::string bytes = dir.ReadFile("trail.bin");
    // 39 bytes: 4 before the version, 1 of version, a 4-byte name length, 6 characters and two
    // anchors of three 4-byte floats. The name therefore starts at offset 4 + 1 + 4 = 9.
    ASSERT_EQ(bytes.size(), 4u + 1 + 4 + 6 + 24);
    EXPECT_EQ(uint8_t(bytes[4]), TrailInstance::kRecordVersion);
    EXPECT_EQ(bytes.substr(9, 6), "swoosh");

    TrailInstance loaded;
    {
        File file;
        ASSERT_TRUE(file.OpenForRead(path.c_str()));
        EXPECT_TRUE(loaded.Load(file));
    }
    // The trail is still alive, so the name leads to the same object and not to a second copy.
    EXPECT_EQ(loaded.GetTrail(), named);
    EXPECT_EQ(loaded.anchor0, saved.anchor0);
    EXPECT_EQ(loaded.anchor1, saved.anchor1);
    ResourceRefList list;
    EXPECT_TRUE(loaded.GetDependencies(kResourceTypeAll, list, false));
    EXPECT_FALSE(loaded.GetDependencies(kResourceTypeTrail, list, false));
    ASSERT_EQ(list.GetCount(), 1u);
    EXPECT_EQ(list.GetAt(0).kind, kResourceTypeTrail);
    EXPECT_STREQ(list.GetAt(0).name.Chars(), "swoosh");
    list.Free();

    // The trail is gone: nothing attached, both anchors still read.
    loaded.SetTrail(nullptr);
    // Both instances let go before the test's own reference is released. A trail still alive could
    // be found by its name even with its file deleted.
    saved.SetTrail(nullptr);
    named->Release();
    std::filesystem::remove(dir.Path() + "/Resources/Trails/swoosh.tra");
    TrailInstance orphan;
    File file;
    ASSERT_TRUE(file.OpenForRead(path.c_str()));
    EXPECT_FALSE(orphan.Load(file));
    EXPECT_EQ(orphan.GetTrail(), nullptr);
    EXPECT_EQ(orphan.anchor0, Vector3(1.0f, 2.0f, 3.0f));
    EXPECT_EQ(orphan.anchor1, Vector3(4.0f, 5.0f, 6.0f));
}

// The trail instance needs no device.
class GFXPolygonTrailInstanceTest : public ::testing::Test
{
protected:
    // The kernel has to be up before the trail is created. The flag lets instances lay points
    // without a call to Start.
    void SetUp() override
    {
        ASSERT_TRUE(Kernel::GetInstance().Init(1));
        ASSERT_TRUE(Trail::Create(trail));
        trail->SetFlag(Trail::kFlagStartAutomatically, true);
    }
    void TearDown() override
    {
        // Teardown runs in reverse: the instance before the trail it uses, and both before the
        // kernel. The trail can be null here, because TearDown also runs when SetUp failed.
        instance.reset();
        if (trail) trail->Release();
        Kernel::GetInstance().Shutdown();
    }
    // Destroys the instance of an earlier call, so a reference returned before is no longer valid.
    // Settings changed on the trail before the call are in force from the first update.
    TrailInstance& Make()
    {
        instance.reset(new TrailInstance());
        instance->SetTrail(trail);
        EXPECT_FALSE(instance->Update(0.0f)); // allocates and resets
        return *instance;
    }

    Trail*                         trail = nullptr;
    std::unique_ptr<TrailInstance> instance;
};

TEST_F(GFXPolygonTrailInstanceTest, PointsAreLaidWhenTheTimerExceedsTheInterval)
{
    TrailInstance& t = Make();
    EXPECT_EQ(t.GetCapacity(), 32);
    std::vector<int> laidAt;
    for (int update = 1; update <= 12; ++update)
    {
        // Comparing counts finds a new point only while the ring has room and nothing ages out.
        // The 12 updates last 0.36 s, under the life of 1 s, and fill 3 of 32 places.
        const uint16_t before = t.GetPointCount();
        t.Update(0.03f);
        if (t.GetPointCount() != before) laidAt.push_back(update);
    }
    // 0.03 x 4 = 0.12 exceeds 0.1; the timer restarts at 0, so every 4th update lays one.
    EXPECT_EQ(laidAt, (std::vector<int>{4, 8, 12}));
    // A point ages from the update that lays it: 9 and 5 updates of 0.03 s.
    EXPECT_NEAR(t.GetPoint(0).age, 0.27f, 1e-5f);
    // The point laid in update 8 ages in updates 8 to 12, which is 12 - 8 + 1 = 5 times.
    EXPECT_NEAR(t.GetPoint(1).age, 0.15f, 1e-5f);
}

TEST_F(GFXPolygonTrailInstanceTest, RingOverwritesAndPointsAgeOutFromTheFront)
{
    trail->SetMaxPointCount(3);
    trail->SetPointInterval(0.05f);
    trail->SetPointLife(1.0f); // would hold 20 points
    TrailInstance& t = Make();
    Transform object;
    // The instance keeps the pointer and reads the object on each update, so moving the object is
    // enough to move the head.
    t.SetTransform(&object);
    for (int i = 0; i < 5; ++i)
    {
        object.SetTranslation(Vector3(float(i), 0.0f, 0.0f), 0);
        // 0.06 exceeds the interval of 0.05, so each of these updates lays one point.
        t.Update(0.06f);
    }
    EXPECT_EQ(t.GetPointCount(), 3);
    // The five points went to places 0, 1, 2, 0, 1, so the oldest one left is the third, in place
    // 2. GetPoint counts from there.
    EXPECT_EQ(t.GetFirstPoint(), 2); // five laid in a ring of three
    // Oldest first: the points of updates 3 and 4, and the head, which follows the object.
    EXPECT_EQ(t.GetPoint(0).edgeA.x, 2.0f);
    EXPECT_EQ(t.GetPoint(1).edgeA.x, 3.0f);
    EXPECT_EQ(t.GetPoint(2).edgeA.x, 4.0f);
    EXPECT_EQ(t.GetPoint(2).edgeB, Vector3(4.0f, 0.0f, -1.0f));
    // Between laid points the newest point's edges follow the anchors.
    object.SetTranslation(Vector3(4.5f, 0.0f, 0.0f), 0);
    // 0.01 stays below the interval, so no point is laid and only the head moves.
    t.Update(0.01f);
    EXPECT_EQ(t.GetPointCount(), 3);
    EXPECT_EQ(t.GetPoint(2).edgeA.x, 4.5f);
    EXPECT_EQ(t.GetPoint(1).edgeA.x, 3.0f);

    // Without laying (paused), points older than the life leave from the front.
    t.Pause();
    // The oldest point aged in three laying updates, then by the short one and this one: 0.18 +
    // 0.01 + 0.85 = 1.04, past the life of 1. Dropping it moves the first place from 2 around to
    // 0.
    t.Update(0.85f); // ages 1.04, 0.98, 0.92
    EXPECT_EQ(t.GetPointCount(), 2);
    EXPECT_EQ(t.GetFirstPoint(), 0);
    // The ages are now 1.02 and 0.96, so one more point goes. Update returns true while a point is
    // left.
    EXPECT_TRUE(t.Update(0.04f));
    EXPECT_EQ(t.GetPointCount(), 1);
    EXPECT_FALSE(t.Update(0.2f));
    EXPECT_EQ(t.GetPointCount(), 0);
}

TEST_F(GFXPolygonTrailInstanceTest, PauseBreaksTheRibbonAndStopClearsIt)
{
    TrailInstance& t = Make();
    Transform object;
    t.SetTransform(&object);
    for (int i = 0; i < 8; ++i) t.Update(0.03f);
    ASSERT_EQ(t.GetPointCount(), 2);
    t.Pause();
    EXPECT_EQ(t.GetPoint(1).brk, 1);
    EXPECT_EQ(t.GetPoint(0).brk, 0);
    // Paused: no new points and the head stays where it was.
    object.SetTranslation(Vector3(5.0f, 0.0f, 0.0f), 0);
    for (int i = 0; i < 8; ++i) t.Update(0.03f);
    EXPECT_EQ(t.GetPointCount(), 2);
    EXPECT_EQ(t.GetPoint(1).edgeA.x, 0.0f);
    // Starting again lays new points after the break: the ribbon shows a gap.
    t.Start();
    for (int i = 0; i < 4; ++i) t.Update(0.03f);
    // The 20 updates so far last 0.6 s, under the life of 1 s, so no point has aged out and the
    // indices still name the same points.
    ASSERT_EQ(t.GetPointCount(), 3);
    EXPECT_EQ(t.GetPoint(1).brk, 1);
    EXPECT_EQ(t.GetPoint(2).brk, 0);
    EXPECT_EQ(t.GetPoint(2).edgeA.x, 5.0f);
    // Stop clears at once; the next update resets and stays paused.
    t.Stop();
    EXPECT_EQ(t.GetPointCount(), 0);
    // The trail still has its start-automatically flag, yet the reset after Stop does not start
    // the instance again; that takes a call to Start.
    EXPECT_FALSE(t.Update(0.03f));
    EXPECT_TRUE(t.IsPaused());
    for (int i = 0; i < 8; ++i) EXPECT_FALSE(t.Update(0.03f));
    t.Start();
    for (int i = 0; i < 4; ++i) t.Update(0.03f);
    EXPECT_EQ(t.GetPointCount(), 1);
    EXPECT_EQ(t.GetFirstPoint(), 0);

    // A trail without start-automatically gives a stopped instance.
    trail->SetFlag(Trail::kFlagStartAutomatically, false);
    // This replaces the instance, so t must not be used from here on.
    TrailInstance& stopped = Make();
    EXPECT_TRUE(stopped.IsPaused());
    for (int i = 0; i < 8; ++i) EXPECT_FALSE(stopped.Update(0.03f));
}

TEST_F(GFXPolygonTrailInstanceTest, CapacityChangesAndFailures)
{
    trail->SetMaxPointCount(0);
    TrailInstance& t = Make();
    // The steps add up to 0.5 s, well past the interval of 0.1, but a ring without places takes no
    // points.
    for (int i = 0; i < 10; ++i) EXPECT_FALSE(t.Update(0.05f));
    EXPECT_EQ(t.GetCapacity(), 0);
    EXPECT_EQ(t.GetPointCount(), 0);

    trail->SetMaxPointCount(8);
    Memory::FailNextAllocations(1);
    // The capacity stays 0 after the failed allocation, so it still differs from the trail's count
    // and the next update tries again.
    EXPECT_FALSE(t.Update(0.05f));
    Memory::FailNextAllocations(0);
    EXPECT_EQ(t.GetCapacity(), 0);
    EXPECT_FALSE(t.Update(0.05f)); // retried
    EXPECT_EQ(t.GetCapacity(), 8);
    for (int i = 0; i < 3; ++i) t.Update(0.11f);
    EXPECT_EQ(t.GetPointCount(), 3);
    trail->SetMaxPointCount(4);
    // The step exceeds the interval, but the update that replaces the ring lays nothing, and the
    // three old points are not carried over.
    EXPECT_FALSE(t.Update(0.11f)); // a new ring, reset
    EXPECT_EQ(t.GetCapacity(), 4);
    EXPECT_EQ(t.GetPointCount(), 0);
    t.SetTrail(nullptr);
    // Without a trail the update gives up the ring as well.
    EXPECT_FALSE(t.Update(0.11f));
    EXPECT_EQ(t.GetCapacity(), 0);
}

TEST_F(GFXPolygonTrailInstanceTest, BoundingBox)
{
    TrailInstance& t = Make();
    Transform object;
    object.SetTranslation(Vector3(10.0f, 0.0f, 0.0f), 0);
    t.SetTransform(&object);
    t.anchor0 = Vector3(0.0f, 2.0f, 0.0f);
    t.anchor1 = Vector3(1.0f, -1.0f, -3.0f);
    // Without points the box spans both anchors in world space.
    t.Stop();
    // The anchors were set after Make, so an update is needed to bring them into the box. With the
    // object at x = 10 they lie at (10, 2, 0) and (11, -1, -3).
    t.Update(0.0f);
    EXPECT_EQ(t.GetBoundingMin(), Vector3(10.0f, -1.0f, -3.0f));
    EXPECT_EQ(t.GetBoundingMax(), Vector3(11.0f, 2.0f, 0.0f));
    // One point: every sample is that point, both edges.
    t.Start();
    for (int i = 0; i < 4; ++i) t.Update(0.03f);
    ASSERT_EQ(t.GetPointCount(), 1);
    EXPECT_EQ(t.GetBoundingMin(), Vector3(10.0f, -1.0f, -3.0f));
    EXPECT_EQ(t.GetBoundingMax(), Vector3(11.0f, 2.0f, 0.0f));
    // The object moves towards -X: the max face moves in by w x (new - old), the min face at once.
    object.SetTranslation(Vector3(4.0f, 0.0f, 0.0f), 0);
    t.Update(0.03f);
    // The single point follows the object to x 4 and 5. The min face goes from 10 to 4 at once,
    // while the max face, with w = 0.03, only goes from 11 to 10.82.
    EXPECT_EQ(t.GetBoundingMin().x, 4.0f);
    EXPECT_NEAR(t.GetBoundingMax().x, 11.0f + 0.03f * (5.0f - 11.0f), 1e-5f);
}
} // namespace
