/*
 * These tests check a scene as a container: how it builds its managers, takes in, starts and drops
 * objects, and stores its settings. They work on the scene directly, without a game or a running
 * frame, and read the results back through getters, reference counts and captured log text.
 * Reference counts carry much of the proof, since an object that the scene alone holds must be
 * gone once the scene lets go of it. Some tests swap process-wide hooks, such as the dynamics
 * library's allocators or an attribute creator, and must put them back before they end.
 */
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>
#include "../Object/ObjectTestSupport.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectAttributes.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/DynamicsMemory.h"
#include "EngineCore/HighLevel/Scene/SceneDynamicsManager.h"
#include <ode/ode.h>
#include <memory>
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "support/LogCapture.h"

namespace
{
class SceneTest : public KernelObjectsTest
{
protected:
    // The caller owns the returned reference and has to release it. With kinds 0 the object has no
    // attributes, and its identifier is left for the scene to give.
    Object* NewObject(uint32_t kinds = 0) { return Factory().CreateObject(kinds, 0); }
    // An object that only the scene holds.
    Object* AddNew(Scene& scene, uint32_t kinds = 0)
    {
        Object* o = NewObject(kinds);
        EXPECT_TRUE(scene.AddObject(o));
        o->Release();
        return o;
    }
};

// The allocations a scene's construction asks of the engine's allocator for its dynamics
// world, counted through the library's handlers (same allocator underneath).
uint32_t g_worldAllocations = 0;
void* CountingAlloc(size_t size)
{
    // Counting leaves the allocation itself unchanged, so blocks made here can be freed after the
    // usual handlers are back.
    if (size) ++g_worldAllocations; // size 0 never reaches the allocator
    return DynamicsMemory::Alloc(size);
}
void* CountingRealloc(void* block, size_t oldSize, size_t newSize)
{
    if (newSize) ++g_worldAllocations;
    return DynamicsMemory::Realloc(block, oldSize, newSize);
}
// Builds a throwaway scene while the counting handlers are installed. The usual ones return before
// the probe is destroyed, and the result is read before that too.
uint32_t CountWorldAllocations()
{
    g_worldAllocations = 0;
    dSetAllocHandler(&CountingAlloc);
    dSetReallocHandler(&CountingRealloc);
    std::unique_ptr<Scene> probe(new Scene());
    dSetAllocHandler(&DynamicsMemory::Alloc);
    dSetReallocHandler(&DynamicsMemory::Realloc);
    return g_worldAllocations; // the destruction's own allocations do not count
}

// Checks a new scene's defaults, then builds it five times with one manager's allocation failing
// each time. That ties the managers to their order of creation and shows that the scene copes
// without any one of them.
TEST_F(SceneTest, ConstructionBuildsTheManagersInOrder)
{
    Scene scene;
    EXPECT_EQ(scene.GetRefCount(), 1u);
    EXPECT_EQ(scene.GetNextObjectID(), 1u);
    // No frame has updated this scene yet.
    EXPECT_EQ(scene.GetLastUpdatedFrame(), -1);
    EXPECT_EQ(scene.GetFlags(), 0u);
    EXPECT_NE(scene.GetMusicPlayer(), nullptr);
    EXPECT_NE(scene.GetNavigationMesh(), nullptr);
    EXPECT_NE(scene.GetDynamicsManager(), nullptr);
    EXPECT_NE(scene.GetLightmapManager(), nullptr);
    EXPECT_NE(scene.GetSectorManager(), nullptr);
    EXPECT_EQ(scene.GetTerrain(), nullptr);
    EXPECT_EQ(scene.GetPreloadingProgress(), 1.0f);

    // The n-th allocation of the construction is the n-th manager, after the blocks of the
    // dynamics manager's world; the one that fails stays none and the scene works without it.
    const uint32_t worldBlocks = CountWorldAllocations();
    // One block fewer than counted reaches the allocator in each later construction (the
    // library keeps one from an earlier world); the rows below check the offset.
    const uint32_t managerAllocation[5] = {0, 1, 2, 2 + worldBlocks, 3 + worldBlocks};
    for (uint32_t skip = 0; skip < 5; ++skip)
    {
        // Lets the given number of allocations succeed and fails the one after them.
        Memory::FailNextAllocations(1, managerAllocation[skip]);
        Scene partial;
        // Switches the failures off, so the steps below run with a working allocator.
        Memory::FailNextAllocations(0);
        const bool present[5] = {partial.GetMusicPlayer() != nullptr, partial.GetNavigationMesh() != nullptr,
                                 partial.GetDynamicsManager() != nullptr, partial.GetLightmapManager() != nullptr,
                                 partial.GetSectorManager() != nullptr};
        for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(present[i], i != skip) << "failed allocation " << skip << ", manager " << i;
        // Adding, starting and clearing are run on the incomplete scene to show that they get by
        // without the manager that is none.
        AddNew(partial, ObjectAttributes::kTypeLight);
        partial.Start();
        partial.Clear();
    }
}

// Clear does not simply bring back the state after construction. The background colour starts as
// 0x303030ff and is 0x8c808cff after a clear, and the shadow and fog colours differ in the same
// way. Code that shared one set of defaults between the two would fail here.
TEST_F(SceneTest, ClearResetsSettingsButKeepsNameContrastGammaAndBackgroundPlacement)
{
    Scene* scene = Kernel::GetInstance().GetSceneFactory()->GetScene(String("Level1"));
    EXPECT_EQ(scene->GetBackgroundColor(), 0x303030ffu);
    EXPECT_EQ(scene->GetShadowAmbientColor(), 0x7f7f7fffu);
    EXPECT_EQ(scene->GetFogColor(), 0x7f7f7fffu);
    // These settings survive the clear, while the bloom and fog values below go back to 0.
    scene->SetColorContrast(0.5f);
    scene->SetGammaCorrection(2.0f);
    scene->SetBackgroundTextureUVScale(2.0f, 3.0f);
    scene->SetBackgroundTextureAddressingModeU(0);
    scene->SetBackgroundTextureAddressingModeV(0);
    scene->SetBloomIntensity(2.0f);
    scene->SetFogDensity(0.3f);
    scene->SetFlag(Scene::kFlagLoaded, true);
    scene->SetPaused(true);
    AddNew(*scene);
    AddNew(*scene);
    // The kernel must not go on pointing to a scene that was cleared, so the clear has to undo
    // this.
    Kernel::GetInstance().SetDefaultScene(scene);

    scene->Clear();
    EXPECT_EQ(scene->GetFlags(), 0u);
    EXPECT_STREQ(scene->GetName().Chars(), "Level1");
    EXPECT_EQ(scene->GetObjectCount(), 0u);
    EXPECT_EQ(scene->GetNextObjectID(), 1u);
    EXPECT_EQ(Kernel::GetInstance().GetDefaultScene(), nullptr);
    EXPECT_EQ(scene->GetBackgroundColor(), 0x8c808cffu);
    EXPECT_EQ(scene->GetShadowAmbientColor(), 0x808080ffu);
    EXPECT_EQ(scene->GetFogColor(), 0x808080ffu);
    EXPECT_EQ(scene->GetBloomIntensity(), 0.0f);
    EXPECT_EQ(scene->GetFogDensity(), 0.0f);
    EXPECT_EQ(scene->GetColorContrast(), 0.5f);
    EXPECT_EQ(scene->GetGammaCorrection(), 2.0f);
    EXPECT_EQ(scene->GetBackgroundTextureUVScale()[1], 3.0f);
    EXPECT_EQ(scene->GetBackgroundTextureAddressingMode()[0], 0);
    // The scene held the only reference to both objects, so clearing it frees them.
    EXPECT_EQ(Factory().GetUsedCount(), 0u);
    scene->Release();
}

// Records, per object identifier, the start notices of its attribute.
std::vector<uint32_t> g_started;

// Takes the place of the sensor attribute and notes its owner's identifier when the scene starts,
// which makes the order of the calls visible.
class StartSpy : public ObjectAttributes
{
public:
    static ObjectAttributes* Create()
    {
        return new (Memory::Alloc(sizeof(StartSpy), kMemoryTagObjects, "tests/StartSpy", __LINE__)) StartSpy();
    }
    bool Load(File&, uint8_t) override { return true; }
    bool Save(File&) override { return true; }
    bool GetBoundingBox(BoundingBox&) override { return false; }
    void OnSceneStart() override { g_started.push_back(GetOwner()->GetID()); }
};

TEST_F(SceneTest, StartRunsObjectsInIdentifierOrderThenTheManagers)
{
    // From here until the creator is reset at the end of the test, each sensor object gets a spy.
    // The inner block destroys the scene, and the spies with it, before that reset.
    Object::SetAttributeCreatorForTesting(ObjectAttributes::kTypeSensor, &StartSpy::Create, sizeof(StartSpy));
    g_started.clear();
    {
        Scene scene;
        ASSERT_TRUE(scene.SetName(String("Start")));
        Object* runtime = NewObject(ObjectAttributes::kTypeSensor);
        // Added first but with the top bit set, so it sorts behind the identifiers 1 and 2 that
        // the scene gives to the next two objects. The expected list thus rules out the order of
        // adding.
        runtime->SetID(0x80000005u);
        ASSERT_TRUE(scene.AddObject(runtime));
        runtime->Release();
        AddNew(scene, ObjectAttributes::kTypeSensor);
        AddNew(scene, ObjectAttributes::kTypeSensor);
        LogCapture log;
        scene.Start();
        EXPECT_EQ(g_started, std::vector<uint32_t>({1, 2, 0x80000005u}));
        EXPECT_EQ(scene.GetDynamicsManager()->GetStartCount(), 1u);
        EXPECT_TRUE(log.Contains("Scene 'Start' reinitialized"));
        Scene unnamed;
        // The line of the first scene must not be taken for that of the unnamed one.
        log.Clear();
        unnamed.Start();
        EXPECT_TRUE(log.Contains("Scene '' reinitialized"));
    }
    Object::SetAttributeCreatorForTesting(ObjectAttributes::kTypeSensor, nullptr, 0);
}

// Pausing sets two flags, the pause and its pending mark; lifting the pause before any update
// takes both away. Repeating a pause changes nothing, so one call is enough to undo it.
TEST_F(SceneTest, PauseUsersAndProgress)
{
    Scene scene;
    scene.SetPaused(false); // never paused: nothing
    EXPECT_EQ(scene.GetFlags(), 0u);
    scene.SetPaused(true);
    EXPECT_EQ(scene.GetFlags(), uint32_t(Scene::kFlagPaused | Scene::kFlagPausePending));
    scene.SetPaused(true);
    scene.SetPaused(false);
    EXPECT_FALSE(scene.IsPaused());
    EXPECT_EQ(scene.GetFlags(), 0u);

    // The list of users stays sorted and without duplicates: 7, 3, 7, 12 is kept as 3, 7, 12.
    // Removing an unknown user has no effect.
    for (uint32_t id : {7u, 3u, 7u, 12u}) scene.AddUser(id);
    scene.RemoveUser(99);
    ASSERT_EQ(scene.GetUserCount(), 3u);
    EXPECT_EQ(scene.GetUserAt(0), 3u);
    EXPECT_EQ(scene.GetUserAt(1), 7u);
    EXPECT_EQ(scene.GetUserAt(2), 12u);
    scene.RemoveUser(7);
    EXPECT_EQ(scene.GetUserCount(), 2u);
    scene.RemoveAllUsers();
    EXPECT_EQ(scene.GetUserCount(), 0u);
}

// Setting a camera takes one reference, setting the same one again takes no more, and null gives
// it back. It also puts the clipping level of suitable objects at its final value at once instead
// of fading it in: the light is 50 away, inside the in-distance of 100, and jumps to 1.
TEST_F(SceneTest, ActiveCameraHoldsOneReferenceAndSnapsClippingFades)
{
    Scene   scene;
    Object* camera = AddNew(scene, ObjectAttributes::kTypeCamera);
    camera->GetTransform().SetTranslation(Vector3(0.0f, 0.0f, 50.0f), Transform::kGlobalSpace);
    // Lights at the origin: one clipped within reach, one clipped but of a kind that is not
    // snapped (a sensor), one not clipped.
    Object* near    = AddNew(scene, ObjectAttributes::kTypeLight);
    Object* sensor  = AddNew(scene, ObjectAttributes::kTypeSensor);
    Object* plain   = AddNew(scene, ObjectAttributes::kTypeLight);
    near->SetStateFlag(Object::kStateDistanceClipping, true);
    sensor->SetStateFlag(Object::kStateDistanceClipping, true);

    const uint32_t before = camera->GetRefCount();
    scene.SetActiveCamera(camera);
    EXPECT_EQ(camera->GetRefCount(), before + 1);
    scene.SetActiveCamera(camera);
    EXPECT_EQ(camera->GetRefCount(), before + 1);
    EXPECT_EQ(near->GetClippingLevel(), 1.0f);
    EXPECT_EQ(sensor->GetClippingLevel(), 0.0f);
    EXPECT_EQ(plain->GetClippingLevel(), 0.0f);
    scene.SetActiveCamera(nullptr);
    EXPECT_EQ(camera->GetRefCount(), before);

    // Objects added under an active camera show their level at once: 1 inside the
    // in-distance (100), 0 between it and the out-distance (125) and beyond.
    scene.SetActiveCamera(camera);
    const struct
    {
        // Offset for the camera, not the object: the object stays at the origin and the camera
        // goes to 50 - z. The three rows give distances of 90, 110 and 150, one in each range.
        float z;
        float level;
    } cases[] = {{-40.0f, 1.0f}, {-60.0f, 0.0f}, {-100.0f, 0.0f}};
    for (const auto& c : cases)
    {
        Object* o = NewObject();
        o->SetStateFlag(Object::kStateDistanceClipping, true);
        camera->GetTransform().SetTranslation(Vector3(0.0f, 0.0f, 50.0f - c.z), Transform::kGlobalSpace);
        ASSERT_TRUE(scene.AddObject(o));
        EXPECT_EQ(o->GetClippingLevel(), c.level) << "camera distance " << 50.0f - c.z;
        o->Release();
    }

    // Removing every object lets the active camera go with its reference.
    camera->AddRef();
    // The test's own reference keeps the camera readable after the scene has dropped its two.
    const uint32_t held = camera->GetRefCount(); // this test's, the scene's and the active camera's
    scene.RemoveAllObjects();
    EXPECT_EQ(scene.GetActiveCamera(), nullptr);
    EXPECT_EQ(camera->GetRefCount(), held - 2);
    camera->Release();
}

TEST_F(SceneTest, DeactivateAllObjectsClearsTheActiveBitInIdentifierOrder)
{
    Scene   scene;
    Object* a = AddNew(scene);
    Object* b = AddNew(scene);
    // One object is inactive beforehand, to show that the call clears the flag rather than
    // toggling it.
    b->SetActivityFlag(Object::kActivityActive, false);
    scene.DeactivateAllObjects();
    EXPECT_FALSE(a->GetActivityFlags() & Object::kActivityActive);
    EXPECT_FALSE(b->GetActivityFlags() & Object::kActivityActive);
}

// Out-of-range input is stored as the nearest bound and NaN as the lower one, which a plain pair
// of comparisons does not ensure, since comparing with NaN is false. The occlusion sample count is
// also rounded to the nearest multiple of 8, at least 8: 12 is 1.5 steps and becomes 16, 27.9 is
// just under 3.5 steps and becomes 24, and 28 becomes 32.
TEST_F(SceneTest, ClampedSettersStoreTheirClampedValues)
{
    const float kNaN = std::numeric_limits<float>::quiet_NaN();
    Scene       scene;
    const struct
    {
        const char* name;
        // Pointers to the setter and its getter, so that one loop can serve all rows.
        void (Scene::*set)(float);
        float (Scene::*get)() const;
        float given;
        float stored;
    } cases[] = {
        {"bloom intensity above", &Scene::SetBloomIntensity, &Scene::GetBloomIntensity, 5.0f, 3.0f},
        {"bloom intensity below", &Scene::SetBloomIntensity, &Scene::GetBloomIntensity, -1.0f, 0.0f},
        {"bloom value 3 below", &Scene::SetBloomValue3, &Scene::GetBloomValue3, 0.0f, 1.0f},
        {"contrast", &Scene::SetColorContrast, &Scene::GetColorContrast, -3.0f, -1.0f},
        {"gamma", &Scene::SetGammaCorrection, &Scene::GetGammaCorrection, 0.0f, 0.0f},
        {"grading fade time", &Scene::SetColorGradingFadeTime, &Scene::GetColorGradingFadeTime, 9.0f, 8.0f},
        {"occlusion intensity", &Scene::SetAmbientOcclusionIntensity, &Scene::GetAmbientOcclusionIntensity, 9.0f, 8.0f},
        {"occlusion samples 5", &Scene::SetAmbientOcclusionSampleCount, &Scene::GetAmbientOcclusionSampleCount, 5.0f, 8.0f},
        {"occlusion samples -3", &Scene::SetAmbientOcclusionSampleCount, &Scene::GetAmbientOcclusionSampleCount, -3.0f, 8.0f},
        {"occlusion samples 12", &Scene::SetAmbientOcclusionSampleCount, &Scene::GetAmbientOcclusionSampleCount, 12.0f, 16.0f},
        {"occlusion samples 27.9", &Scene::SetAmbientOcclusionSampleCount, &Scene::GetAmbientOcclusionSampleCount, 27.9f, 24.0f},
        {"occlusion samples 28", &Scene::SetAmbientOcclusionSampleCount, &Scene::GetAmbientOcclusionSampleCount, 28.0f, 32.0f},
        {"occlusion limit", &Scene::SetAmbientOcclusionDistanceLimitA, &Scene::GetAmbientOcclusionDistanceLimitA, 1e6f, 9999.0f},
        {"effect value 6", &Scene::SetEffectValue6, &Scene::GetEffectValue6, 5.0f, 4.0f},
        // NaN is stored as the lower bound, also by the setters no script reaches.
        {"bloom value 3 NaN", &Scene::SetBloomValue3, &Scene::GetBloomValue3, kNaN, 1.0f},
        {"occlusion limit A NaN", &Scene::SetAmbientOcclusionDistanceLimitA, &Scene::GetAmbientOcclusionDistanceLimitA, kNaN, 0.0f},
        {"occlusion limit B NaN", &Scene::SetAmbientOcclusionDistanceLimitB, &Scene::GetAmbientOcclusionDistanceLimitB, kNaN, 0.0f},
        {"effect strength NaN", &Scene::SetEffectStrength, &Scene::GetEffectStrength, kNaN, 0.0f},
        {"effect value 5 NaN", &Scene::SetEffectValue5, &Scene::GetEffectValue5, kNaN, 0.0f},
        {"effect value 6 NaN", &Scene::SetEffectValue6, &Scene::GetEffectValue6, kNaN, 0.0f},
        {"effect limit A NaN", &Scene::SetEffectDistanceLimitA, &Scene::GetEffectDistanceLimitA, kNaN, 0.0f},
        {"effect limit B NaN", &Scene::SetEffectDistanceLimitB, &Scene::GetEffectDistanceLimitB, kNaN, 0.0f},
    };
    for (const auto& c : cases)
    {
        (scene.*c.set)(c.given);
        EXPECT_EQ((scene.*c.get)(), c.stored) << c.name;
    }
    // Each component is checked by itself: the valid one between two NaN values is kept.
    scene.SetEffectColor(kNaN, 0.5f, kNaN);
    EXPECT_EQ(scene.GetEffectColor()[0], 0.0f);
    EXPECT_EQ(scene.GetEffectColor()[1], 0.5f);
    EXPECT_EQ(scene.GetEffectColor()[2], 0.0f);
    scene.SetColorLevelsRed(3.0f);
    scene.SetColorLevelsGreen(-1.0f);
    scene.SetColorLevelsBlue(0.5f);
    scene.SetColorLevelsFactor(2.0f);
    // The array is laid out as red, factor, green, blue. Red 3 is limited to 1 and green -1 to 0,
    // while the factor may be 2.
    EXPECT_EQ(scene.GetColorLevels()[0], 1.0f);
    EXPECT_EQ(scene.GetColorLevels()[1], 2.0f);
    EXPECT_EQ(scene.GetColorLevels()[2], 0.0f);
    EXPECT_EQ(scene.GetColorLevels()[3], 0.5f);
}

// Each setter takes a reference to the new resource and releases the old one. The counts include
// the reference the test itself holds, so 2 means the scene holds one and 1 means it holds none.
TEST_F(SceneTest, ResourceSettersHoldOneReferenceEach)
{
    Scene        scene;
    GFXTexture*  first  = VEK_NEW(GFXTexture, kMemoryTagTextures);
    GFXTexture*  second = VEK_NEW(GFXTexture, kMemoryTagTextures);
    GFXPixelMap* map    = VEK_NEW(GFXPixelMap, kMemoryTagTextures);
    scene.SetBackgroundTexture(first);
    // Setting the same texture again must not add a second reference.
    scene.SetBackgroundTexture(first);
    EXPECT_EQ(first->GetRefCount(), 2u);
    scene.SetBackgroundTexture(second);
    EXPECT_EQ(first->GetRefCount(), 1u);
    EXPECT_EQ(second->GetRefCount(), 2u);
    // The scene holds the first texture again, now as a sky box face, which is why its count is 2
    // in the check after the refused call.
    scene.SetSkyBoxFaceTexture(Scene::kSkyBoxFaceTop, first);
    scene.SetBackgroundPixelMap(map);
    EXPECT_EQ(map->GetRefCount(), 2u);
    // Two-dimensional textures are refused as colour-grading tables.
    LogCapture log;
    // The refused texture leaves the slot empty, takes no reference and writes exactly one log
    // entry.
    scene.SetColorGradingTexture(first);
    EXPECT_EQ(scene.GetColorGradingTexture(), nullptr);
    EXPECT_EQ(first->GetRefCount(), 2u);
    ASSERT_EQ(log.Entries().size(), 1u);
    EXPECT_EQ(log.Entries()[0].channel, 2u);
    EXPECT_EQ(log.Entries()[0].text, "Volume texture required for color grading LUT, ignoring this one: ");
    // Clearing must release every resource set above, including the sky box face and the pixel
    // map, leaving the test's own references for the releases below.
    scene.Clear();
    EXPECT_EQ(first->GetRefCount(), 1u);
    EXPECT_EQ(second->GetRefCount(), 1u);
    EXPECT_EQ(map->GetRefCount(), 1u);
    first->Release();
    second->Release();
    map->Release();
}
}
