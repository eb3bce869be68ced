#include <gtest/gtest.h>
#include <lua.hpp>
#include <string>
#include <vector>
#include "../Object/ObjectTestSupport.h"
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectSensorAttributes.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneDynamicsManager.h"
#include "EngineCore/HighLevel/Scene/SceneMusicPlayer.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "support/AIScriptKit.h"
#include "support/ScopedDataPath.h"
#include "support/TempDir.h"

namespace
{
// What the spy attributes (sfx and collider kinds) heard: "update:<id>", "on:<id>", "off:<id>".
std::vector<std::string> g_heard;

// A note holds the owner's identifier but not the attribute kind, so an object carrying both spied
// kinds writes notes that cannot be told apart.
class SpyAttributes : public ObjectAttributes
{
public:
    // The attribute is built in place in memory from the engine's own allocator, under the objects
    // tag. A derived class needs its own Create, because both the size and the constructed type
    // are fixed here.
    static ObjectAttributes* Create()
    {
        return new (Memory::Alloc(sizeof(SpyAttributes), kMemoryTagObjects, "tests/SceneUpdateSpy", __LINE__)) SpyAttributes();
    }
    bool Load(File&, uint8_t) override { return true; }
    bool Save(File&) override { return true; }
    bool GetBoundingBox(BoundingBox&) override { return false; }
    void Update(float) override { Note("update"); }
    void OnActivate() override { Note("on"); }
    void OnDeactivate() override { Note("off"); }

private:
    void Note(const char* what) { g_heard.push_back(std::string(what) + ":" + std::to_string(GetOwner()->GetID())); }
};

const uint32_t kSpyKinds = ObjectAttributes::kTypeSfx | ObjectAttributes::kTypeCollider;

class SceneUpdateTest : public KernelObjectsTest
{
protected:
    void SetUp() override
    {
        KernelObjectsTest::SetUp();
        for (uint32_t kind : {ObjectAttributes::kTypeSfx, ObjectAttributes::kTypeCollider})
            Object::SetAttributeCreatorForTesting(kind, &SpyAttributes::Create, sizeof(SpyAttributes));
        g_heard.clear();
    }
    // The scene is a fixture member and would be destroyed only after TearDown, so it is emptied
    // by hand while the base fixture's kernel objects still stand. The null creators then end the
    // replacement, so the spies do not reach into the next test.
    void TearDown() override
    {
        scene.Clear();
        for (uint32_t kind : {ObjectAttributes::kTypeSfx, ObjectAttributes::kTypeCollider})
            Object::SetAttributeCreatorForTesting(kind, nullptr, 0);
        KernelObjectsTest::TearDown();
    }
    // Releasing the creation reference leaves the scene as the owner. The returned pointer is
    // therefore borrowed: it is good until the object leaves the scene, unless the caller takes a
    // reference of its own.
    Object* AddNew(uint32_t kinds, const Vector3& at = Vector3(0.0f, 0.0f, 0.0f))
    {
        Object* o = Factory().CreateObject(kinds, 0);
        o->GetTransform().SetTranslation(at, Transform::kGlobalSpace);
        EXPECT_TRUE(scene.AddObject(o));
        o->ComputeBoundingVolumes();
        o->Release();
        return o;
    }
    // A camera at the origin looking down -Z, made active.
    Object* AddCamera(uint32_t extraKinds = 0)
    {
        // Tests call this before adding other objects, which gives the camera the lowest
        // identifier. The order checks further down depend on that.
        Object* camera = AddNew(ObjectAttributes::kTypeCamera | extraKinds);
        camera->GetCameraAttributes()->UpdateProjection(1.0f, 0);
        scene.SetActiveCamera(camera);
        return camera;
    }
    static bool Active(const Object* o) { return (o->GetActivityFlags() & Object::kActivityActive) != 0; }
    // Swapping with an empty vector hands over the notes and clears the log in one step, so a
    // second call returns only what was noted since the first.
    std::vector<std::string> Heard()
    {
        std::vector<std::string> heard;
        heard.swap(g_heard);
        return heard;
    }

    Scene scene;
};

// The expected dynamics count runs through the whole test: 1 after two updates with frame 7, 3
// after two more with -1, still 3 after the paused one, 5 after two running ones, and still 5
// after the stop request.
TEST_F(SceneUpdateTest, FrameGateStopRequestAndPause)
{
    SceneDynamicsManager& dynamics = *scene.GetDynamicsManager();
    SceneMusicPlayer&     music    = *scene.GetMusicPlayer();
    scene.Update(0.1f, 7);
    scene.Update(0.1f, 7);
    EXPECT_EQ(dynamics.GetUpdateCount(), 1u);
    EXPECT_EQ(scene.GetLastUpdatedFrame(), 7);
    // With -1 both calls run, and the number is not remembered: the last updated frame stays 7.
    scene.Update(0.1f, -1);
    scene.Update(0.1f, -1);
    EXPECT_EQ(dynamics.GetUpdateCount(), 3u);
    EXPECT_EQ(scene.GetLastUpdatedFrame(), 7);

    // Paused: the pause step and the music only; the first paused frame ends the pending bit.
    Object* o = AddNew(ObjectAttributes::kTypeSfx);
    // Without an active camera a running update would switch this object on, so finding it still
    // inactive shows that the pause skipped the object walk.
    o->SetActivityFlag(Object::kActivityActive, false);
    scene.SetColorGradingFadeTime(1.0f);
    const float fade = scene.GetColorGradingFadeElapsed();
    scene.SetPaused(true);
    const uint32_t musicBefore = music.GetUpdateCount();
    scene.Update(0.5f, -1);
    EXPECT_EQ(scene.GetFlags() & (Scene::kFlagPaused | Scene::kFlagPausePending), uint32_t(Scene::kFlagPaused));
    EXPECT_EQ(dynamics.GetUpdateCount(), 3u);
    EXPECT_EQ(music.GetUpdateCount(), musicBefore + 1);
    EXPECT_FALSE(Active(o));
    EXPECT_TRUE(Heard().empty());
    EXPECT_EQ(scene.GetColorGradingFadeElapsed(), fade);

    // Running again, the fade moves and stops at its time.
    scene.SetPaused(false);
    // Two steps of 0.6 make 1.2, which is past the fade time of 1.0. The exact comparison below
    // works because the elapsed value is cut to the limit, not left at a sum.
    scene.Update(0.6f, -1);
    scene.Update(0.6f, -1);
    EXPECT_EQ(scene.GetColorGradingFadeElapsed(), 1.0f);

    // After a stop request nothing runs, not even the music.
    Kernel::GetInstance().RequestStop();
    const uint32_t musicNow = music.GetUpdateCount();
    scene.Update(0.1f, -1);
    EXPECT_EQ(music.GetUpdateCount(), musicNow);
    EXPECT_EQ(dynamics.GetUpdateCount(), 5u);
}

// Activation happens below 100 and deactivation beyond 125; in between an object keeps its state.
// So 110 appears twice with opposite outcomes that depend only on the earlier state, while 130
// switches an active object off and 99 switches an inactive one on.
TEST_F(SceneUpdateTest, DistanceActivationHasHysteresis)
{
    AddCamera();
    const struct
    {
        float distance;
        bool  was;
        bool  now;
    } cases[] = {
        {110.0f, false, false}, {110.0f, true, true}, {130.0f, true, false},
        {100.0f, false, false}, // exactly the in-distance does not activate
        {99.0f, false, true},
    };
    for (const auto& c : cases)
    {
        // The camera sits at the origin, so the z offset alone is the distance.
        Object* o = AddNew(0, Vector3(0.0f, 0.0f, -c.distance));
        o->SetStateFlag(Object::kStateDistanceActivation, true);
        o->SetActivationDistances(100.0f, 125.0f);
        o->SetActivityFlag(Object::kActivityActive, c.was);
        scene.Update(0.01f, -1);
        EXPECT_EQ(Active(o), c.now) << "distance " << c.distance << (c.was ? ", active before" : ", inactive before");
        // Taking the object out leaves the next case alone with the camera.
        scene.RemoveObject(o, false);
    }
}

// The camera looks down -Z, so z 50 is behind it and x 500 at depth 10 is far off to the side.
// Depth 900 is seen and 1200 is not, which places the far plane between them.
TEST_F(SceneUpdateTest, FrustumActivationIgnoresDistance)
{
    AddCamera();
    const struct
    {
        Vector3 at;
        bool    active;
    } cases[] = {{Vector3(0, 0, -900), true}, {Vector3(0, 0, 50), false}, {Vector3(0, 0, -1200), false},
                 {Vector3(500, 0, -10), false}};
    for (const auto& c : cases)
    {
        Object* o = AddNew(0, c.at);
        o->SetStateFlag(Object::kStateFrustumActivation, true);
        scene.Update(0.01f, -1);
        EXPECT_EQ(Active(o), c.active) << c.at.x << " " << c.at.z;
        // The static test must give the same answer as the activation flag set by the walk, since
        // callers may use either.
        EXPECT_EQ(Scene::IsObjectInFrustum(o, scene.GetActiveCamera()->GetCameraAttributes()->GetFrustum()), c.active);
        scene.RemoveObject(o, false);
    }
}

// The camera has the lowest identifier and an sfx attribute, yet its update is expected after that
// of the sfx object. The exact log also shows that the collider and light object gets no update
// note.
TEST_F(SceneUpdateTest, WithACameraOnlyObjectsWithFrameWorkAreUpdatedAndTheCameraLast)
{
    Object* camera = AddCamera(ObjectAttributes::kTypeSfx);
    Object* sfx    = AddNew(ObjectAttributes::kTypeSfx);
    Object* forced = AddNew(ObjectAttributes::kTypeCollider | ObjectAttributes::kTypeLight, Vector3(0, 0, -110));
    forced->SetStateFlag(Object::kStateDistanceClipping, true);
    Object* dying = AddNew(ObjectAttributes::kTypeSfx | ObjectAttributes::kTypeSensor);
    dying->GetSensorAttributes()->SetFlags(ObjectSensorAttributes::kFlagAnySensorActive);
    // This object has both an sfx attribute and an active sensor flag, so it would show up in the
    // log and in the sensor list if a pending destruction did not keep it out of both.
    dying->SetActivityFlag(Object::kActivityDestructionPending, true);
    dying->SetActivityFlag(Object::kActivityActive, false);
    Object* sensor = AddNew(ObjectAttributes::kTypeSensor);
    sensor->GetSensorAttributes()->SetFlags(ObjectSensorAttributes::kFlagAnySensorActive);
    Object* quiet = AddNew(ObjectAttributes::kTypeSensor); // flags word 0: not listed
    camera->CreateAttributes(ObjectAttributes::kTypeSensor, false);
    camera->GetSensorAttributes()->SetFlags(ObjectSensorAttributes::kFlagAnySensorActive);

    scene.Update(0.1f, 1);
    const std::string id = std::to_string(sfx->GetID()), cam = std::to_string(camera->GetID());
    EXPECT_EQ(Heard(), std::vector<std::string>({"update:" + id, "update:" + cam}));
    EXPECT_FALSE(Active(dying));
    const Array<Object*>& sensors = scene.GetFrameSensors();
    // In identifier order, the camera (1) included.
    ASSERT_EQ(sensors.GetCount(), 2u);
    EXPECT_EQ(sensors[0], camera);
    EXPECT_EQ(sensors[1], sensor);
    (void)quiet;

    // Forced inactive: one deactivation on the frame it is forced, and the fade still moves.
    forced->SetClippingDistances(100.0f, 125.0f);
    forced->ForceInactive(true, false);
    forced->GetTransform().SetTranslation(Vector3(0, 0, -10), Transform::kGlobalSpace);
    forced->ComputeBoundingVolumes();
    scene.Update(0.1f, 2);
    scene.Update(0.1f, 3);
    const std::string f = std::to_string(forced->GetID());
    const std::vector<std::string> heard = Heard();
    // Other objects write to the log in these two frames too, so only this object's notes are
    // counted. A count of 2 would mean that the deactivation is repeated while the object stays
    // forced.
    EXPECT_EQ(std::count(heard.begin(), heard.end(), "off:" + f), 1);
    EXPECT_FALSE(Active(forced));
    EXPECT_GT(forced->GetClippingLevel(), 0.0f);
    EXPECT_LT(forced->GetClippingLevel(), 1.0f);
}

// At depth 5000, with both activation flags set and the active flag cleared, the far object would
// stay off if distance or view were tested. With no camera there is nothing to test against, so it
// is switched on. Being forced inactive still wins: the second object is neither active nor
// updated.
TEST_F(SceneUpdateTest, WithoutACameraEveryObjectIsActiveAndUpdated)
{
    Object* far = AddNew(ObjectAttributes::kTypeSfx, Vector3(0, 0, -5000));
    far->SetStateFlag(Object::kStateDistanceActivation | Object::kStateFrustumActivation, true);
    far->SetActivityFlag(Object::kActivityActive, false);
    Object* forced = AddNew(ObjectAttributes::kTypeSfx);
    forced->ForceInactive(true, false);
    const std::string id = std::to_string(far->GetID());
    for (int frame = 0; frame < 2; ++frame)
    {
        scene.Update(0.1f, -1);
        EXPECT_EQ(Heard(), std::vector<std::string>({"update:" + id})) << "frame " << frame;
    }
    EXPECT_TRUE(Active(far));
    EXPECT_FALSE(Active(forced));
}

// The objects stand 10 apart from depth 0 to 190, so activation, clipping and sensor listing all
// have work to do. The final count of more than 5 sensors guards against a pass that comes from an
// empty list.
TEST_F(SceneUpdateTest, ASteadyFrameAllocatesNothing)
{
    AddCamera();
    for (int i = 0; i < 20; ++i)
    {
        Object* o = AddNew(ObjectAttributes::kTypeSensor | ObjectAttributes::kTypeLight, Vector3(0, 0, -10.0f * float(i)));
        o->SetStateFlag(Object::kStateDistanceActivation | Object::kStateFrustumActivation | Object::kStateDistanceClipping,
                        true);
        o->GetSensorAttributes()->SetFlags(ObjectSensorAttributes::kFlagAnySensorActive);
    }
    scene.Update(0.02f, -1); // the sensor list takes its room once
    const uint32_t before = Memory::GetAllocationCount();
    for (int frame = 0; frame < 5; ++frame) scene.Update(0.02f, -1);
    EXPECT_EQ(Memory::GetAllocationCount(), before);
    EXPECT_GT(scene.GetFrameSensors().GetCount(), 5u);
}

// A deactivation handler stand-in that switches its object back on.
class ReactivatingAttributes : public SpyAttributes
{
public:
    static ObjectAttributes* Create()
    {
        return new (Memory::Alloc(sizeof(ReactivatingAttributes), kMemoryTagObjects, "tests/Reactivating", __LINE__))
            ReactivatingAttributes();
    }
    // The base class writes its note before the flag is set, so the deactivation is logged ahead
    // of anything that follows from the object being active again.
    void OnDeactivate() override
    {
        SpyAttributes::OnDeactivate();
        GetOwner()->SetActivityFlag(Object::kActivityActive, true);
    }
};

// The walk must look at the active flag again after the deactivation call. If it went by the value
// from before, the log would end after "off" and the update would be missing.
TEST_F(SceneUpdateTest, AnObjectReactivatedByItsDeactivationIsUpdatedThatFrame)
{
    // Replaces the spy that SetUp registered for the collider kind; the sfx kind keeps the plain
    // one. TearDown resets both.
    Object::SetAttributeCreatorForTesting(ObjectAttributes::kTypeCollider, &ReactivatingAttributes::Create,
                                          sizeof(ReactivatingAttributes));
    AddCamera();
    Object* o = AddNew(ObjectAttributes::kTypeSfx | ObjectAttributes::kTypeCollider);
    o->ForceInactive(true, false);
    scene.Update(0.1f, -1);
    const std::string id = std::to_string(o->GetID());
    EXPECT_EQ(Heard(), std::vector<std::string>({"off:" + id, "update:" + id}));
    EXPECT_TRUE(Active(o));
}

// A frame handler stand-in: the sfx update of the first object fills the scene with runtime
// objects, enough to move the object table's storage.
uint32_t g_toMake;

class MakingAttributes : public ObjectAttributes
{
public:
    static ObjectAttributes* Create()
    {
        return new (Memory::Alloc(sizeof(MakingAttributes), kMemoryTagObjects, "tests/Making", __LINE__)) MakingAttributes();
    }
    bool Load(File&, uint8_t) override { return true; }
    bool Save(File&) override { return true; }
    bool GetBoundingBox(BoundingBox&) override { return false; }
    void Update(float) override
    {
        g_heard.push_back("update:" + std::to_string(GetOwner()->GetID()));
        // The counter is shared, so the first object to be updated makes all the new ones and
        // later updates find it at zero. The new objects carry this same class, and without the
        // shared counter they would go on making more.
        for (; g_toMake > 0; --g_toMake) GetOwner()->GetScene()->CreateObject(ObjectAttributes::kTypeSfx);
    }
};

// Two objects are added by hand and 150 are made by the first one's update, which gives 152 notes.
// Identifiers count up from 1, so note 0 must be "update:1" and note 151 "update:152". A walk that
// held on to the old storage or the old count would fail here.
TEST_F(SceneUpdateTest, ObjectsMadeDuringTheWalkAreUpdatedInTheSameFrame)
{
    Object::SetAttributeCreatorForTesting(ObjectAttributes::kTypeSfx, &MakingAttributes::Create, sizeof(MakingAttributes));
    AddNew(ObjectAttributes::kTypeSfx);
    AddNew(ObjectAttributes::kTypeSfx);
    g_toMake = 150;
    scene.Update(0.1f, -1);
    const std::vector<std::string> heard = Heard();
    ASSERT_EQ(heard.size(), 152u);
    for (uint32_t i = 0; i < heard.size(); ++i) EXPECT_EQ(heard[i], "update:" + std::to_string(i + 1));
}
}

namespace
{
// The Lua binding is a plain function with no access to the fixture, so it finds its targets
// through these variables. The test must fill them before the update that runs the handler.
Scene*  s_scene  = nullptr;
Object* s_camera = nullptr;
Object* s_sensor = nullptr;

// takeAway(): a handler takes the active camera's attributes away and the listed sensor object
// out of the scene (its last reference).
int TakeAwayBinding(lua_State*)
{
    s_camera->DestroyAttributes(ObjectAttributes::kTypeCamera, false);
    // Removal frees the sensor object, so the pointer is cleared right after it and a further call
    // would skip this step.
    if (s_sensor) s_scene->RemoveObject(s_sensor, true);
    s_sensor = nullptr;
    return 0;
}
} // namespace

TEST_F(SceneUpdateTest, AHandlerTakingTheCameraOrAListedSensorAwayLeavesNothingDangling)
{
    TempDir        dir;
    ScopedDataPath data(dir.Path() + "/");
    Kernel&        kernel = Kernel::GetInstance();
    Game*          game   = VEK_NEW(Game, kMemoryTagNone);
    kernel.SetCurrentGame(game);
    ASSERT_TRUE(game->GetScriptHost()->RunString(AIScriptKit::kRecorder));
    // The function must be known to Lua before the model's onInit runs, which happens during the
    // first update.
    lua_register(game->GetScriptHost()->GetLuaState(), "takeAway", &TakeAwayBinding);
    AIModel* model = AIScriptKit::BuildModel(
        dir, AIScriptKit::ModelRecipe("Thief", {}, {}, {}, {{"onInit", "function Thief.onInit() rec('takeAway') takeAway() end"}}));
    ASSERT_NE(model, nullptr);

    // In identifier order: the camera, a listed sensor, the object whose handler takes them
    // away, and one whose frustum activation asks for the camera's frustum afterwards.
    Object* camera = AddCamera();
    Object* sensor = AddNew(ObjectAttributes::kTypeSensor);
    sensor->GetSensorAttributes()->SetFlags(ObjectSensorAttributes::kFlagAnySensorActive);
    // It has no attributes at all; its only work in the frame is the AI instance whose onInit
    // calls takeAway().
    Object* thief = AddNew(0);
    ASSERT_TRUE(thief->CreateAIController());
    ASSERT_NE(thief->GetAIController()->AddInstance(model), nullptr);
    Object* watcher = AddNew(ObjectAttributes::kTypeSfx, Vector3(0.0f, 0.0f, -10.0f));
    watcher->SetStateFlag(Object::kStateFrustumActivation, true);
    s_scene  = &scene;
    s_camera = camera;
    s_sensor = sensor;
    // A destroyed object's slot goes back to the factory's pool, which hands out a fresh
    // object there: only the count of live objects tells a held sensor from a freed one.
    const uint32_t live = Factory().GetUsedCount();

    scene.Update(0.1f, -1);
    // One log entry proves that the handler ran; without it the checks below would say nothing
    // about removal during the walk.
    EXPECT_EQ(AIScriptKit::ReadLog(game->GetScriptHost()->GetLuaState()).size(), 1u);
    EXPECT_EQ(camera->GetCameraAttributes(), nullptr);
    // Without a frustum the watcher counts as visible.
    EXPECT_TRUE(Active(watcher));
    // The sensor listed before the handler ran left the list with the scene and is gone; the
    // sensor pass after the walk read no freed object (the address sanitizer watches).
    EXPECT_EQ(scene.GetFrameSensors().GetCount(), 0u);
    // Just one object is gone, the sensor. The camera object lost its attributes but is still in
    // the scene.
    EXPECT_EQ(Factory().GetUsedCount(), live - 1);
    // A second frame starts with an active camera object that has no camera attributes, which the
    // update must also cope with.
    scene.Update(0.1f, -1);
    EXPECT_EQ(scene.GetFrameSensors().GetCount(), 0u);

    // The scene goes first, and with it the object holding an instance of the model, before the
    // game and then the test's reference to the model are released.
    scene.Clear();
    kernel.SetCurrentGame(nullptr);
    game->Release();
    model->Release();
}
