/*
 * Casts rays into one small scene through the functions of the scene script package and compares
 * each whole result list with a worked one. The fixture builds the boxes, sensors and terrain;
 * Cast lays out the scene handle and the ray as arguments, Run passes them to ScriptCallRunner,
 * and ExpectResults compares with a small tolerance. A boolean chooses the way of the call, Lua or
 * native, and many cases run both ways in turn. The later tests also run Lua source of their own,
 * where a cast must share one script call with other work or run inside an object's frame handler.
 * All expected distances follow from the places set in SetUp, so moving an object there changes
 * numbers throughout.
 */
#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include <lua.hpp>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectColliderAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectSensorAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneDynamicsManager.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/HighLevel/Terrain/TerrainSectionWriter.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceType.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/Quaternion.h"
#include "EngineCore/LowLevel/Core/Ray.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshGenerator.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "support/AIScriptKit.h"
#include "support/ScriptCallRunner.h"
#include "support/TempDir.h"
#include "PackageLookup.h"

using ScriptCallRunner::Arg;
using ScriptCallRunner::Result;
using ScriptCallRunner::Results;

namespace
{
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();
// The trailing space matters: the text is put straight in front of a case's name in failure
// messages.
const char* How(bool native) { return native ? "native " : "Lua "; }

// One scene to cast into, with a current game and the scene and object packages open:
// - on the z axis, boxes of 2 x 2 x 1 whose front faces lie at z = 5 (`nearBox`, its subset
//   material of surface 1), z = 10 (`farBox`, surface 2) and z = 15 (`bare`, no material);
// - a sphere sensor of radius 1, identifier 3, on `ball` at (-10, 0, 0);
// - a box sensor of size 1 centred at local (0, 0, 1), identifier 7, on `crate` at
//   (10, 0, 0) turned 45 degrees about Y and scaled (1, 1, 3);
// - a terrain of 2 x 2 chunks of side 10 over x and z from 20 to 40, with collision, chunk i
//   flat at height 0.1 (i + 1).
class SceneRaysTest : public ::testing::Test
{
protected:
    // A failed ASSERT here leaves SetUp early and skips the test's body, but googletest still runs
    // TearDown. The members therefore start as null pointers, and TearDown tests the scene before
    // touching it.
    void SetUp() override
    {
        ASSERT_TRUE(kernel.Init(1));
        kernel.SetDataPath(String((dir.Path() + "/").c_str()));
        game = VEK_NEW(Game, kMemoryTagNone);
        kernel.SetCurrentGame(game);
        host = game->GetScriptHost();
        ASSERT_TRUE(host->OpenPackage(FindPackage("scene")));
        ASSERT_TRUE(host->OpenPackage(FindPackage("object")));
        scene = kernel.GetSceneFactory()->NewScene(String("Rays"));
        ASSERT_NE(scene, nullptr);

        // Each box is built around its own origin and is 1 deep, so its centre goes half a unit
        // behind the wanted front face: 5.5 - 0.5 = 5. Its back face is then at z = 6, and that of
        // the far box at z = 11, which the backward casts rely on.
        nearBox = Collider(Vector3(0, 0, 5.5f), Material("Materials/near", 1));
        farBox  = Collider(Vector3(0, 0, 10.5f), Material("Materials/far", 2));
        bare    = Collider(Vector3(0, 0, 15.5f), nullptr);
        ball    = SensorObject(Vector3(-10, 0, 0), 3, ObjectSensorAttributes::kShapeTypeSphere);
        ball->GetSensorAttributes()->SetSphereAt(0, Vector3(0, 0, 0), 1.0f);
        crate = SensorObject(Vector3(10, 0, 0), 7, ObjectSensorAttributes::kShapeTypeBox);
        // The two corners span 0.5 to 1.5 on local z. The scale of 3 set below stretches that to
        // 1.5 to 4.5 along the turned Z axis, so the sensor lies well away from the object's own
        // position.
        crate->GetSensorAttributes()->SetBoxAt(0, Vector3(-0.5f, -0.5f, 0.5f), Vector3(0.5f, 0.5f, 1.5f));
        // A quaternion holds half the turning angle, hence the division by 360 rather than 180: 45
        // degrees gives h = pi / 8, about 0.393, with the sine on the Y component.
        const float h = 45.0f * 3.14159265f / 360.0f;
        crate->GetTransform().SetRotation(Quaternion(0.0f, std::sin(h), 0.0f, std::cos(h)), Transform::kGlobalSpace);
        crate->GetTransform().SetScale(Vector3(1, 1, 3));
        // SensorObject brought the global transform up to date for the translation only; the
        // rotation and scale set since then need a second update.
        crate->UpdateGlobalTransform(true);

        TestSection s;
        // The section's box is its least corner followed by its greatest: (20, -1, 20) to (40, 1,
        // 40). The chunk heights, 0.1 to 0.4, lie inside its y range.
        s.box[0] = s.box[2] = 20.0f;
        s.box[1]            = -1.0f;
        s.box[3] = s.box[5] = 40.0f;
        s.box[4]            = 1.0f;
        s.columns = s.rows = 2;
        s.flags            = Terrain::kFlagCollision;
        for (int i = 0; i < 4; ++i)
        {
            TestChunk c{};
            // The remainder steps along x and the quotient along z, so chunk 1 starts at (30, 20),
            // chunk 2 at (20, 30) and chunk 3 at (30, 30). The terrain test takes its expected
            // indices from this order.
            c.x0   = 20.0f + 10.0f * float(i % 2);
            c.z0   = 20.0f + 10.0f * float(i / 2);
            c.size = 10.0f;
            // The height ignores the grid position and depends on the chunk alone, so the distance
            // of a vertical cast also tells which chunk was met: 0.1 for chunk 0, 0.4 for chunk 3.
            c.grid = GridRecord(3, [i](int, int) { return 0.1f * float(i + 1); });
            s.chunks.push_back(c);
        }
        ASSERT_TRUE(scene->CreateTerrain());
        TerrainRecordBytes io;
        ASSERT_TRUE(scene->GetTerrain()->Load(io.Reading(SectionBody(s))));
        scene->Start();
        // These counts prove that the four chunks and the three boxes reached the dynamics manager
        // before any test casts. The ball and the crate carry sensors and no collider, so they do
        // not count here.
        ASSERT_EQ(scene->GetDynamicsManager()->GetTerrainMeshCount(), 4u);
        ASSERT_EQ(scene->GetDynamicsManager()->GetColliderMeshCount(), 3u);
    }
    void TearDown() override
    {
        // The scene gives up its objects first, and only then are the fixture's own references to
        // their meshes and materials released. The game goes after it has stopped being the
        // current one, and the kernel shuts down last, since everything else was made through it.
        if (scene)
        {
            scene->Clear();
            scene->Release();
        }
        for (Resource* r : owned) r->Release();
        kernel.SetCurrentGame(nullptr);
        game->Release();
        kernel.Shutdown();
    }

    // The extra byte is what the collider casts report as the surface and what their identifier
    // argument is matched against. The reference stays in `owned` until TearDown.
    GFXMaterial* Material(const char* name, uint8_t surface)
    {
        GFXMaterial* m = static_cast<GFXMaterial*>(kernel.GetResourceFactory()->NewResource(kResourceTypeMaterial, String(name)));
        m->SetExtraByte(surface);
        owned.push_back(m);
        return m;
    }
    // A visible shape and collider showing a box (2 x 2 x 1 unless given) at the place, in the
    // scene.
    Object* Collider(const Vector3& at, GFXMaterial* material, const Vector3& size = Vector3(2, 2, 1))
    {
        GFXMesh* mesh = static_cast<GFXMesh*>(kernel.GetResourceFactory()->CreateTemporaryResource(kResourceTypeMesh));
        owned.push_back(mesh);
        // Centring the box on the local origin makes `at` the centre of the placed box. The
        // bounding volumes are derived from the subset's box, so they are updated after the box is
        // built.
        EXPECT_TRUE(GFXMeshGenerator::GetInstance().BuildBox(mesh->AddSubset(), size, Vector3(0, 0, 0)));
        mesh->UpdateBoundingVolumesFromSubsetBoxes();
        Object* o = kernel.GetObjectFactory()->CreateObject(ObjectAttributes::kTypeShape | ObjectAttributes::kTypeCollider, 0);
        EXPECT_TRUE(o->GetShapeAttributes()->SetMesh(mesh));
        // With a null material the subset is left without one, which is how `bare` and the floor
        // of the last test come to have no surface of their own.
        if (material) o->GetShapeAttributes()->GetMeshInstance()->SetSubsetMaterial(0, material);
        return Enter(o, at);
    }
    // Adds a single shape and leaves its geometry to the caller, who addresses it as shape 0. The
    // type is set here, before the caller gives the matching sphere or box.
    Object* SensorObject(const Vector3& at, uint8_t id, uint8_t type)
    {
        Object*                 o = kernel.GetObjectFactory()->CreateObject(ObjectAttributes::kTypeSensor, 0);
        ObjectSensorAttributes* s = o->GetSensorAttributes();
        uint32_t                index;
        EXPECT_TRUE(s->AddShape(index));
        s->SetShapeTypeAt(index, type);
        s->SetIDAt(index, id);
        return Enter(o, at);
    }
    // The common last step for objects built by the fixture: the transform is final and up to date
    // before the scene takes the object. The creator's reference is then released, so the returned
    // pointer is borrowed and holds only while the scene keeps the object.
    Object* Enter(Object* o, const Vector3& at)
    {
        o->SetStateFlag(Object::kStateVisible, true);
        o->GetTransform().SetTranslation(at, Transform::kGlobalSpace);
        o->UpdateGlobalTransform(true);
        EXPECT_TRUE(scene->AddObject(o));
        o->Release();
        return o;
    }

    Results Run(const char* entry, std::vector<Arg> args, bool native, const char* package = "scene")
    {
        return ScriptCallRunner::Run(*host, package, ScriptCallRunner::Call{entry, std::move(args)}, native);
    }
    Arg S() { return Arg::Handle(AIScriptHost::kHandleScene, scene); }
    // The scene handle, the ray and the extra arguments.
    std::vector<Arg> Cast(const Vector3& from, const Vector3& along, float length, std::vector<Arg> extra = {})
    {
        // The scene is argument 0, the ray takes 1 to 7 with the length last, and identifiers
        // follow from 8.
        std::vector<Arg> args = {S(), from.x, from.y, from.z, along.x, along.y, along.z, length};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }

    // The kernel is one instance shared by the whole process, so each test's Init must be paired
    // with the Shutdown in TearDown.
    Kernel&                kernel = Kernel::GetInstance();
    TempDir                dir;
    Game*                  game  = nullptr;
    AIScriptHost*          host  = nullptr;
    Scene*                 scene = nullptr;
    Object*                nearBox = nullptr;
    Object*                farBox  = nullptr;
    Object*                bare    = nullptr;
    Object*                ball    = nullptr;
    Object*                crate   = nullptr;
    // References to the meshes and materials made by Collider and Material, one entry for each,
    // released in TearDown once the scene is cleared.
    std::vector<Resource*> owned;
};

Result N(double v) { return Result::Number(v); }
// Names the object rather than a handle number, because each cast makes a new handle and its
// number cannot be written down beforehand.
Result H(Object* o) { return Result::Handle(AIScriptHost::kHandleObject, o); }
Results Zeros(size_t n) { return Results(n, N(0)); }
// The first list is taken by value, so appending changes only the local copy and constants such as
// the miss lists can be passed freely.
Results Cat(Results a, const Results& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Handles, nil and booleans as they are; numbers within 1e-4 (the collision library measures
// in double precision).
void ExpectResults(const Results& got, const Results& want, const std::string& what)
{
    // The size check must be fatal, because the loop runs over `got` and uses the same index in
    // `want`.
    ASSERT_EQ(got.size(), want.size()) << what << ": " << ScriptCallRunner::Show(got);
    for (size_t i = 0; i < got.size(); ++i)
    {
        // The tolerance applies only where both sides are numbers. A number against nil or a
        // handle goes to the exact comparison and fails there, so a missed hit cannot pass as a
        // distance near 0.
        if (want[i].type == Result::kNumber && got[i].type == Result::kNumber)
            EXPECT_NEAR(got[i].number, want[i].number, 1e-4) << what << " result " << i << ": " << ScriptCallRunner::Show(got);
        else
            EXPECT_EQ(got[i], want[i]) << what << " result " << i << ": " << ScriptCallRunner::Show(got);
    }
}

// One cast through an entry and what it gives.
struct RayCase
{
    // Joined to the text from How, so that a failure tells both the case and the way it was
    // called.
    const char*      what;
    const char*      entry;
    std::vector<Arg> args;
    Results          want;
};

// The no-hit results of every entry, in the records' order of results.
struct Entry
{
    const char* name;
    size_t      extra; // identifier arguments after the ray
    // Holds the full result list, so its size also fixes how many values the entry must give when
    // it finds nothing.
    Results     miss;
    // False for an entry that is run through Lua only; the loops skip its native pass.
    bool        native;
};
// The zeros follow from the results on a hit. A collider cast gives object, distance and surface,
// and the extended form adds a point and a normal: 1 + 8 = 9 values. The forms filtered by
// identifier leave the surface out, giving 2 and 8. launchRay has a flag in place of the object,
// then point, normal and distance.
const Entry kEntries[] = {
    {"getFirstHitCollider", 0, Cat({Result::Nil()}, Zeros(2)), true},
    {"getFirstHitColliderEx", 0, Cat({Result::Nil()}, Zeros(8)), true},
    {"getFirstHitColliderWithID", 1, Cat({Result::Nil()}, Zeros(1)), true},
    {"getFirstHitColliderWithIDEx", 1, Cat({Result::Nil()}, Zeros(7)), true},
    {"getFirstHitSensor", 0, Cat({Result::Nil()}, Zeros(2)), true},
    {"getFirstHitSensorWithID", 1, Cat({Result::Nil()}, Zeros(1)), true},
    {"getFirstHitSensorWithIDInRange", 2, Cat({Result::Nil()}, Zeros(2)), true},
    {"getFirstHitTerrainChunk", 0, Cat({Result::Nil()}, Zeros(2)), true},
    {"launchRay", 0, Cat({Result::Boolean(false)}, Zeros(7)), false},
};
} // namespace

TEST_F(SceneRaysTest, ColliderCastsFindTheNearestEnabledColliderAndItsSurface)
{
    // `behind` stands in the gap between the far box, which ends at z = 11, and the bare one,
    // which begins at z = 15. Forwards it meets a face after 3 units, backwards after 1, and the
    // near box's back face at z = 6 after 6.
    const Vector3 o(0, 0, 0), z(0, 0, 1), behind(0, 0, 12);
    // Identifiers count by their low 8 bits, so 257 - 256 = 1 finds the near box. The cast of
    // length 0 starts exactly on the near box's face and still must give no hit. Filtering happens
    // during the search and not on the nearest hit alone, or surface 2 would be hidden by the near
    // box.
    const std::vector<RayCase> cases = {
        {"nearest of three, the direction's length ignored", "getFirstHitCollider", Cast(o, Vector3(0, 0, 5), 20),
         {H(nearBox), N(5), N(1)}},
        {"filtered by surface 2: the nearer one does not hide it", "getFirstHitColliderWithID", Cast(o, z, 20, {2}),
         {H(farBox), N(10)}},
        {"surface 257 is surface 1", "getFirstHitColliderWithID", Cast(o, z, 20, {257}), {H(nearBox), N(5)}},
        {"surface 0: a subset without material is never taken for it", "getFirstHitColliderWithID", Cast(o, z, 20, {0}),
         {Result::Nil(), N(0)}},
        {"a subset without material has surface 0", "getFirstHitCollider", Cast(behind, z, 20), {H(bare), N(3), N(0)}},
        {"a zero direction", "getFirstHitCollider", Cast(o, Vector3(0, 0, 0), 20), {Result::Nil(), N(0), N(0)}},
        {"the face lies beyond the length", "getFirstHitCollider", Cast(o, z, 4), {Result::Nil(), N(0), N(0)}},
        {"a length of 0", "getFirstHitCollider", Cast(Vector3(0, 0, 5), z, 0), {Result::Nil(), N(0), N(0)}},
        {"a negative length casts backwards", "getFirstHitCollider", Cast(behind, z, -10), {H(farBox), N(1), N(2)}},
        {"the filtered cast backwards", "getFirstHitColliderWithID", Cast(behind, z, -10, {1}), {H(nearBox), N(6)}},
        {"launchRay: flag, point, normal, distance", "launchRay", Cast(Vector3(0.5f, 0.25f, 0), z, 20),
         {Result::Boolean(true), N(0.5), N(0.25), N(5), N(0), N(0), N(-1), N(5)}},
        {"launchRay missing", "launchRay", Cast(o, z, 4), Cat({Result::Boolean(false)}, Zeros(7))},
    };
    for (bool native : {false, true})
        for (const RayCase& c : cases)
        {
            if (native && std::string(c.entry) == "launchRay") continue; // Lua only
            ExpectResults(Run(c.entry, c.args, native), c.want, std::string(How(native)) + c.what);
        }

    // The extended forms add the point and a unit normal across the hit face.
    for (bool native : {false, true})
        for (const char* entry : {"getFirstHitColliderEx", "getFirstHitColliderWithIDEx"})
        {
            const bool    filtered = std::string(entry) == "getFirstHitColliderWithIDEx";
            // Both entries receive the identifier 1. The unfiltered one is expected to give its
            // usual nine results in spite of the extra argument.
            const Results got      = Run(entry, Cast(Vector3(0.5f, -0.5f, 0), Vector3(0, 0, 2), 20, {1}), native);
            ASSERT_EQ(got.size(), filtered ? 8u : 9u) << How(native) << entry;
            // Index of the point's first coordinate: after object and distance in the filtered
            // form, after object, distance and surface in the other. The normal follows three
            // places later.
            const size_t at = filtered ? 2 : 3;
            ExpectResults(Results(got.begin(), got.begin() + at + 3), Cat({H(nearBox), N(5)}, filtered ? Results{N(0.5), N(-0.5), N(5)} : Results{N(1), N(0.5), N(-0.5), N(5)}),
                          std::string(How(native)) + entry);
            // The normal is checked apart from the rest because only its axis is fixed: x and y
            // must vanish and z must have size 1, with either sign accepted. The launchRay case
            // above, by contrast, expects exactly -1.
            EXPECT_NEAR(got[at + 3].number, 0.0, 1e-5) << How(native) << entry;
            EXPECT_NEAR(got[at + 4].number, 0.0, 1e-5) << How(native) << entry;
            EXPECT_NEAR(std::fabs(got[at + 5].number), 1.0, 1e-5) << How(native) << entry;
        }

    // Each cast makes its own handle on the object; the object package sees one object.
    const uint32_t before = host->GetHandleCount();
    Run("getFirstHitCollider", Cast(o, z, 20), false);
    Run("getFirstHitCollider", Cast(o, z, 20), true);
    EXPECT_EQ(host->GetHandleCount(), before + 2 + 2); // the two scene arguments, the two results
    EXPECT_EQ(Run("isEqualTo", {Arg::Handle(AIScriptHost::kHandleObject, nearBox), Arg::Handle(AIScriptHost::kHandleObject, nearBox)},
                  false, "object"),
              Results{Result::Boolean(true)});
}

TEST_F(SceneRaysTest, TheCollidersSwitchesDecideWhatIsHit)
{
    ObjectColliderAttributes& collider = *nearBox->GetColliderAttributes();
    auto first = [&](bool native) { return Run("getFirstHitCollider", Cast(Vector3(0, 0, 0), Vector3(0, 0, 1), 20), native); };
    // Every switch is put back before the pass ends, so the native pass starts from the same state
    // as the Lua one.
    for (bool native : {false, true})
    {
        collider.SetAlwaysDisabled(true);
        ExpectResults(first(native), {H(farBox), N(10), N(2)}, std::string(How(native)) + "always disabled");
        collider.SetAlwaysDisabled(false);

        // Visibility has no say in casting: the near box must still be found at 5 while it is
        // hidden.
        nearBox->SetStateFlag(Object::kStateVisible, false);
        ExpectResults(first(native), {H(nearBox), N(5), N(1)}, std::string(How(native)) + "invisible");
        nearBox->SetStateFlag(Object::kStateVisible, true);

        // Deactivated by the scene's update.
        nearBox->ForceInactive(true, false);
        // The request to become inactive shows in the activity flag only after this update, so the
        // flag is asserted before casting. Otherwise the next expectation could pass on an object
        // that was still active.
        scene->Update(0.016f, -1);
        ASSERT_FALSE(nearBox->GetActivityFlags() & Object::kActivityActive);
        ExpectResults(first(native), {H(nearBox), N(5), N(1)}, std::string(How(native)) + "inactive");
        // Inactivity alone leaves the collider hit; it takes this switch as well to pass on to the
        // far box. No update comes between the switch and the cast, so the change must count at
        // once.
        collider.SetDisabledWhenObjectInactive(true);
        ExpectResults(first(native), {H(farBox), N(10), N(2)}, std::string(How(native)) + "disabled when inactive");
        nearBox->ForceInactive(false, false);
        scene->Update(0.016f, -1);
        ASSERT_TRUE(nearBox->GetActivityFlags() & Object::kActivityActive);
        ExpectResults(first(native), {H(nearBox), N(5), N(1)}, std::string(How(native)) + "active again");
        collider.SetDisabledWhenObjectInactive(false);
    }

    // An object flagged for destruction earlier in the same call stays in its scene until the
    // game's deferred step, and is hit like the others.
    Object* doomed = game->CreateRuntimeObject(nullptr, Game::kAnyRuntimeID);
    ASSERT_NE(doomed, nullptr);
    ASSERT_TRUE(doomed->CreateAttributes(ObjectAttributes::kTypeShape | ObjectAttributes::kTypeCollider, true));
    ASSERT_TRUE(doomed->GetShapeAttributes()->SetMesh(nearBox->GetShapeAttributes()->GetMeshInstance()->GetMesh()));
    // The object shares the near box's mesh, 1 deep, so a centre at 2.5 puts its face at z = 2.
    // That is nearer than the near box at 5, and a distance of 2 can only come from this object.
    doomed->GetTransform().SetTranslation(Vector3(0, 0, 2.5f), Transform::kGlobalSpace);
    doomed->UpdateGlobalTransform(true);
    ASSERT_TRUE(scene->AddObject(doomed));
    lua_State* lua = host->GetLuaState();
    // Scripts see a handle as a light userdata whose pointer value is the handle number. Going
    // through uintptr_t widens the 32-bit number to the size of a pointer before the cast.
    lua_pushlightuserdata(lua, reinterpret_cast<void*>(uintptr_t(host->RegisterHandle(AIScriptHost::kHandleScene, scene, false))));
    lua_setglobal(lua, "theScene");
    lua_pushlightuserdata(lua, reinterpret_cast<void*>(uintptr_t(host->RegisterHandle(AIScriptHost::kHandleObject, doomed, false))));
    lua_setglobal(lua, "doomed");
    // Destruction and cast sit in one chunk so that the game's deferred step cannot run between
    // them. Split over two calls with a game step between, the object could already be gone.
    ASSERT_TRUE(host->RunString("scene.destroyRuntimeObject(theScene, doomed)\n"
                                "local h, d = scene.getFirstHitCollider(theScene, 0, 0, 0, 0, 0, 1, 20)\n"
                                "hitDoomed, doomedDistance = object.isEqualTo(h, doomed), d"));
    lua_getglobal(lua, "hitDoomed");
    lua_getglobal(lua, "doomedDistance");
    // The flag was pushed first and therefore lies below the distance, at -2.
    EXPECT_TRUE(lua_toboolean(lua, -2));
    EXPECT_NEAR(lua_tonumber(lua, -1), 2.0, 1e-4);
    lua_pop(lua, 2);
}

// From x = -14 the ball's surface is met at x = -11, a distance of 3, which happens to equal its
// identifier. A start inside the sphere counts as a hit at distance 0, even for a cast of length
// 0.
TEST_F(SceneRaysTest, SensorCastsFindActiveSensorsWithinTheLength)
{
    const Vector3 inBall(-10, 0.5f, 0), down(0, -1, 0), x(1, 0, 0);
    const Results none3 = {Result::Nil(), N(0), N(0)}, none2 = {Result::Nil(), N(0)};
    // Identifiers again wrap at 256, so 259 is 3. Ranges include both ends, and one whose first
    // end is above the second matches nothing. In the last case the ray runs on to x = 16 through
    // the crate's position, yet identifier 7 is not found, because that sensor only begins 1.5
    // units out along the crate's turned Z axis.
    const std::vector<RayCase> cases = {
        {"from inside the sphere", "getFirstHitSensor", Cast(inBall, down, 5), {H(ball), N(0), N(3)}},
        {"from inside with length 0", "getFirstHitSensor", Cast(inBall, down, 0), {H(ball), N(0), N(3)}},
        {"from outside, entering", "getFirstHitSensor", Cast(Vector3(-14, 0, 0), x, 10), {H(ball), N(3), N(3)}},
        {"the entry point beyond the length", "getFirstHitSensor", Cast(Vector3(-14, 0, 0), x, 2.5f), none3},
        {"a negative length finds nothing, even from inside", "getFirstHitSensor", Cast(inBall, down, -10), none3},
        {"by identifier", "getFirstHitSensorWithID", Cast(Vector3(-14, 0, 0), x, 10, {3}), {H(ball), N(3)}},
        {"identifier 259 is 3", "getFirstHitSensorWithID", Cast(Vector3(-14, 0, 0), x, 10, {259}), {H(ball), N(3)}},
        {"another identifier", "getFirstHitSensorWithID", Cast(Vector3(-14, 0, 0), x, 10, {4}), none2},
        {"range 3 to 3", "getFirstHitSensorWithIDInRange", Cast(Vector3(-14, 0, 0), x, 10, {3, 3}), {H(ball), N(3), N(3)}},
        {"range 0 to 255", "getFirstHitSensorWithIDInRange", Cast(Vector3(-14, 0, 0), x, 10, {0, 255}), {H(ball), N(3), N(3)}},
        {"range 8 to 3", "getFirstHitSensorWithIDInRange", Cast(Vector3(-14, 0, 0), x, 10, {8, 3}), none3},
        {"range 4 to 7 passes the ball over", "getFirstHitSensorWithIDInRange", Cast(Vector3(-14, 0, 0), x, 30, {4, 7}), none3},
    };
    for (bool native : {false, true})
        for (const RayCase& c : cases) ExpectResults(Run(c.entry, c.args, native), c.want, std::string(How(native)) + c.what);

    // A sensor that is not active, or one of an inactive object, is never hit.
    for (bool native : {false, true})
    {
        ball->GetSensorAttributes()->SetActiveAt(0, false);
        ExpectResults(Run("getFirstHitSensor", Cast(inBall, down, 5), native), none3, std::string(How(native)) + "sensor off");
        ball->GetSensorAttributes()->SetActiveAt(0, true);
        // The flag is written directly, so it holds at once and no scene update is needed, unlike
        // the change through ForceInactive in the collider test.
        ball->SetActivityFlag(Object::kActivityActive, false);
        ExpectResults(Run("getFirstHitSensor", Cast(inBall, down, 5), native), none3, std::string(How(native)) + "object inactive");
        ball->SetActivityFlag(Object::kActivityActive, true);
    }
}

TEST_F(SceneRaysTest, ATurnedScaledBoxSensorIsHitWhereItsObjectPlacesIt)
{
    // The box's centre: the object's position plus 3 times its Z axis as the object package
    // reads it (local (0, 0, 1) through the scale (1, 1, 3)).
    const Results zAxis = Run("getZAxis", {Arg::Handle(AIScriptHost::kHandleObject, crate), 0}, false, "object");
    ASSERT_EQ(zAxis.size(), 3u);
    const Vector3 centre   = Vector3(10, 0, 0) + Vector3(float(zAxis[0].number), float(zAxis[1].number), float(zAxis[2].number)) * 3.0f;
    // Where the sensor would lie if the turn about Y were applied the opposite way. Casting there
    // as well catches a wrong sign, which the cast through the centre alone would not explain.
    const Vector3 mirrored = Vector3(10, 0, 0) + Vector3(-float(zAxis[0].number), float(zAxis[1].number), float(zAxis[2].number)) * 3.0f;
    // Guards the test itself: a 45 degree turn moves the centre by 3 * 0.707 = 2.12 along x, so
    // the two places are about 4.24 apart. Without a turn they would coincide and the expected
    // miss could not hold.
    ASSERT_GT(std::fabs(centre.x - mirrored.x), 2.0f);
    const Vector3 down(0, -1, 0);
    for (bool native : {false, true})
    {
        // The cast starts 5 above the centre and the box reaches 0.5 above it, which the scale
        // leaves alone on y, so the distance is 5 - 0.5 = 4.5.
        ExpectResults(Run("getFirstHitSensor", Cast(centre + Vector3(0, 5, 0), down, 10), native), {H(crate), N(4.5), N(7)},
                      std::string(How(native)) + "through the centre");
        ExpectResults(Run("getFirstHitSensor", Cast(mirrored + Vector3(0, 5, 0), down, 10), native), {Result::Nil(), N(0), N(0)},
                      std::string(How(native)) + "through the mirrored centre");
        ExpectResults(Run("getFirstHitSensor", Cast(Vector3(10, 5, 3), down, 10), native), {Result::Nil(), N(0), N(0)},
                      std::string(How(native)) + "where the unturned box would lie");
    }
}

// A finite length is cast in full however long it is, and a direction of huge length keeps its
// direction: the near box's face 5 units ahead and the ball 3 units ahead are found as with a
// length of 100.
TEST_F(SceneRaysTest, LongCastsFindWhatLiesNearTheirOrigin)
{
    const Vector3 boxFrom(0.5f, 0.25f, 0), boxAlong(0, 0, 1), ballFrom(-14, 0, 0), ballAlong(1, 0, 0);
    // Above the crate's turned box sensor, whose centre lies 3 times the object's Z axis away.
    const Results zAxis = Run("getZAxis", {Arg::Handle(AIScriptHost::kHandleObject, crate), 0}, false, "object");
    ASSERT_EQ(zAxis.size(), 3u);
    const Vector3 aboveCrate = Vector3(10, 5, 0) + Vector3(float(zAxis[0].number), float(zAxis[1].number), float(zAxis[2].number)) * 3.0f;
    // A float ends near 3.4e38, so 3e38 is still finite, while the square of 1e20 or 1e30 is not.
    // Normalising a direction or working out an end point by plain float squares would overflow
    // here and lose the hit. Each direction has one component other than 0, so scaling it stays
    // finite.
    for (float length : {100.0f, 1e20f, 1e30f, 3e38f})
        for (float scale : {1.0f, 1e30f, 3e38f})
        {
            const std::string what = "length " + std::to_string(length) + ", direction of length " + std::to_string(scale);
            ExpectResults(Run("getFirstHitCollider", Cast(Vector3(0, 0, 0), boxAlong * scale, length), false),
                          {H(nearBox), N(5), N(1)}, "getFirstHitCollider, " + what);
            ExpectResults(Run("launchRay", Cast(boxFrom, boxAlong * scale, length), false),
                          {Result::Boolean(true), N(0.5), N(0.25), N(5), N(0), N(0), N(-1), N(5)}, "launchRay, " + what);
            ExpectResults(Run("getFirstHitSensor", Cast(ballFrom, ballAlong * scale, length), false), {H(ball), N(3), N(3)},
                          "getFirstHitSensor, " + what);
            ExpectResults(Run("getFirstHitSensorWithIDInRange", Cast(ballFrom, ballAlong * scale, length, {0, 255}), false),
                          {H(ball), N(3), N(3)}, "getFirstHitSensorWithIDInRange, " + what);
            // The turned and scaled box sensor, tested in its object's axes.
            ExpectResults(Run("getFirstHitSensor", Cast(aboveCrate, Vector3(0, -1, 0) * scale, length), false),
                          {H(crate), N(4.5), N(7)}, "box sensor, " + what);
        }
    // Cast backwards from behind the far box, as far as a float goes.
    ExpectResults(Run("getFirstHitCollider", Cast(Vector3(0, 0, 12), boxAlong, -3e38f), false), {H(farBox), N(1), N(2)},
                  "backwards");
}

TEST_F(SceneRaysTest, TerrainCastsGiveTheChunkIndex)
{
    const Vector3 down(0, -1, 0);
    const Results none = {Result::Nil(), N(0), N(0)};
    for (bool native : {false, true})
    {
        // Chunk i is flat at 0.1 (i + 1), so a start at y = 10 gives 10 - 0.4 = 9.6 over chunk 3
        // and 10 - 0.3 = 9.7 over chunk 2. The length of 9 further down stops just above the
        // ground for the same reason.
        ExpectResults(Run("getFirstHitTerrainChunk", Cast(Vector3(35, 10, 35), down, 20), native), {N(3), N(9.6), N(0)},
                      std::string(How(native)) + "down onto chunk 3");
        ExpectResults(Run("getFirstHitTerrainChunk", Cast(Vector3(22, 10, 37), Vector3(0, -4, 0), 20), native), {N(2), N(9.7), N(0)},
                      std::string(How(native)) + "down onto chunk 2");
        ExpectResults(Run("getFirstHitTerrainChunk", Cast(Vector3(45, 10, 35), down, 20), native), none,
                      std::string(How(native)) + "beside the terrain");
        ExpectResults(Run("getFirstHitTerrainChunk", Cast(Vector3(35, 10, 35), down, 9), native), none,
                      std::string(How(native)) + "short of the ground");
        ExpectResults(Run("getFirstHitTerrainChunk", Cast(Vector3(35, 10, 35), down, 0), native), none,
                      std::string(How(native)) + "length 0");
    }
}

TEST_F(SceneRaysTest, InvalidScenesAndNumbersThatAreNotFiniteGiveTheNoHitResults)
{
    // A kind-4 handle without a scene, as the object package gives for an object outside
    // every scene.
    const uint32_t sceneHandle = host->RegisterHandle(AIScriptHost::kHandleScene, nullptr, false);
    // In order: nil, the zero handle, a registered handle that holds no scene, a number far past
    // that handle, a handle of the wrong kind, and a plain number. The position in the list is
    // what a failure message reports.
    const std::vector<Arg> invalid = {Arg::Nil(), Arg::RawHandle(0), Arg::RawHandle(sceneHandle), Arg::RawHandle(sceneHandle + 1000),
                                      Arg::Handle(AIScriptHost::kHandleObject, nearBox), 5};
    // Rays that hit something with a valid scene (the ball, the near box, chunk 3).
    auto ray = [](const Entry& e) -> std::vector<float> {
        const std::string n = e.name;
        if (n.find("Sensor") != std::string::npos) return {-14, 0, 0, 1, 0, 0, 10};
        if (n.find("Terrain") != std::string::npos) return {35, 10, 35, 0, -1, 0, 20};
        return {0, 0, 0, 0, 0, 1, 20};
    };
    // Identifiers that match what the chosen ray meets: the whole range, the ball's 3, or the near
    // box's surface 1.
    auto ids = [](const Entry& e) -> std::vector<Arg> {
        const std::string n = e.name;
        if (e.extra == 2) return {0, 255};
        if (e.extra == 1) return {n.find("Sensor") != std::string::npos ? 3 : 1};
        return {};
    };
    for (bool native : {false, true})
        for (const Entry& e : kEntries)
        {
            if (native && !e.native) continue;
            const std::vector<float> r = ray(e);
            std::vector<Arg>         args = {S()};
            for (float v : r) args.push_back(v);
            const std::vector<Arg> extra = ids(e);
            args.insert(args.end(), extra.begin(), extra.end());
            // Without this check the rest would prove little: a ray that found nothing anyway
            // would give the miss results for each bad argument too.
            ASSERT_NE(Run(e.name, args, native), e.miss) << How(native) << e.name << " must hit with a valid scene";
            for (size_t k = 0; k < invalid.size(); ++k)
            {
                // Only the scene is exchanged and the ray stays one that hits, so a miss can be
                // put down to the scene argument. It is restored before the ray components are
                // tried.
                args[0] = invalid[k];
                ExpectResults(Run(e.name, args, native), e.miss, std::string(How(native)) + e.name + " scene argument " + std::to_string(k));
            }
            args[0] = S();
            // NaN or an infinity in any ray component.
            for (size_t k = 1; k <= 7; ++k)
                for (float bad : {kNaN, kInf, -kInf})
                {
                    // A fresh copy for each value, so exactly one component is bad at a time;
                    // index 7 is the length.
                    std::vector<Arg> broken = args;
                    broken[k]               = double(bad);
                    ExpectResults(Run(e.name, broken, native), e.miss,
                                  std::string(How(native)) + e.name + " component " + std::to_string(k) + " = " + std::to_string(bad));
                }
        }

    // The scene handle the object package gives for an object outside every scene.
    Object*    outside = kernel.GetObjectFactory()->CreateObject(0, 0);
    lua_State* lua     = host->GetLuaState();
    lua_pushlightuserdata(lua, reinterpret_cast<void*>(uintptr_t(host->RegisterHandle(AIScriptHost::kHandleObject, outside, false))));
    lua_setglobal(lua, "outside");
    // The last part counts the results with select, since a nil in first place would otherwise
    // hide a result list that is too short or too long. Three values with no hit give "nil 0 0 3".
    ASSERT_TRUE(host->RunString("local s = object.getScene(outside)\n"
                                "local h, d, id = scene.getFirstHitCollider(s, 0, 0, 0, 0, 0, 1, 20)\n"
                                "outsideHit = tostring(h) .. ' ' .. d .. ' ' .. id .. ' ' ..\n"
                                "             select('#', scene.getFirstHitCollider(s, 0, 0, 0, 0, 0, 1, 20))"));
    EXPECT_EQ(AIScriptKit::Eval(lua, "return outsideHit"), "nil 0 0 3");
    outside->Release();
}

TEST_F(SceneRaysTest, CastsAllocateNothingOnceTheHandleTableHasRoom)
{
    lua_State*     lua = host->GetLuaState();
    const uint32_t h   = host->RegisterHandle(AIScriptHost::kHandleScene, scene, false);
    lua_pushlightuserdata(lua, reinterpret_cast<void*>(uintptr_t(h)));
    lua_setglobal(lua, "theScene");
    ScriptCallRunner::LuaChunk chunk(lua, "local n = 0\n"
                                          "for i = 1, 10000 do\n"
                                          "  local o, d = scene.getFirstHitCollider(theScene, 0, 0, 0, 0, 0, 1, 20)\n"
                                          "  if o then n = n + d end\n"
                                          "end\n"
                                          "return n");
    ASSERT_TRUE(chunk.Loaded());
    // The native function is called directly here, because Run builds vectors for arguments and
    // results and those would allocate inside the watched block.
    const NativeAPIFunction cast = FindNative("scene", "getFirstHitCollider");
    ASSERT_NE(cast, nullptr);
    VekX::AIVariable in[8], out[3];
    in[0].SetHandle(h);
    const float ray[7] = {0, 0, 0, 0, 0, 1, 20};
    for (int i = 0; i < 7; ++i) in[i + 1].SetNumber(ray[i]);
    // The first casts make the collision library's caches and grow the handle table; the
    // outermost call's end empties the table, keeping its memory, as each frame does.
    ASSERT_TRUE(chunk.CallGivesNumber());
    // As many casts as the watched loop makes, each leaving a handle, so the table has already
    // grown to the size needed there. Fewer would let it grow again under the watch.
    for (int i = 0; i < 10000; ++i) cast(8, in, out);
    host->ResetHandles();
    // The chunk's global and in[0] both keep the old number h. Registering the scene first after a
    // reset must give that number again, or the casts that follow would carry a handle to
    // something else.
    ASSERT_EQ(host->RegisterHandle(AIScriptHost::kHandleScene, scene, false), h);
    int good = 0;
    {
        ScriptCallRunner::NoAllocationWatch watch;
        EXPECT_TRUE(chunk.CallGivesNumber());
        // Clears the handles made by the Lua loop, so the native loop starts from an empty table
        // as well; the scene goes back in first to take number h again.
        host->ResetHandles();
        host->RegisterHandle(AIScriptHost::kHandleScene, scene, false);
        // Hits are only counted inside the loop and compared after the watch has ended, which
        // keeps assertion work out of the measured part. The face at z = 5 must give exactly 5 as
        // a float.
        for (int i = 0; i < 10000; ++i) good += cast(8, in, out) == 3 && out[1].GetNumber() == 5.0f ? 1 : 0;
        watch.Check();
    }
    EXPECT_EQ(good, 10000);
}

TEST_F(SceneRaysTest, AHandlerStandsItsObjectOnTheFloorItCastsOnto)
{
    // A floor whose top lies at y = -19.5, away from the other colliders, and a dummy above it.
    Object* floor = Collider(Vector3(0, -20, -20), nullptr, Vector3(4, 1, 4));
    // Created with no attributes, so it has no collider that its own downward cast could meet. It
    // stands within the floor's 4 by 4 area, which runs from -2 to 2 on x and from -22 to -18 on
    // z.
    Object* dummy = Enter(kernel.GetObjectFactory()->CreateObject(0, 0), Vector3(0.5f, -15, -20.5f));
    // The handler uses this package to switch the floor off, and SetUp opens only the scene and
    // object packages.
    ASSERT_TRUE(host->OpenPackage(FindPackage("collider")));
    ASSERT_TRUE(host->RunString(AIScriptKit::kRecorder));
    // After standing on it for three frames, the handler switches the floor it found off.
    const std::string code = "function Dropper.onEnterFrame()\n"
                             "  local o = this.getObject()\n"
                             "  local x, y, z = object.getTranslation(o, object.kGlobalSpace)\n"
                             "  local h, d = scene.getFirstHitCollider(object.getScene(o), x, y + 10, z, 0, -1, 0, 100)\n"
                             "  if h then object.setTranslation(o, x, y + 10 - d, z, object.kGlobalSpace) end\n"
                             "  rec(h ~= nil)\n"
                             "  dropperFrames = (dropperFrames or 0) + 1\n"
                             "  if h and dropperFrames == 3 then collider.setAlwaysDisabled(h, true) end\n"
                             "end";
    // The handler casts from 10 above its object and subtracts the distance. In the first frame
    // -15 + 10 = -5 lies 14.5 above the floor, so y becomes -5 - 14.5 = -19.5. From there the
    // distance is 10 and the height no longer changes.
    AIModel* model = AIScriptKit::BuildModel(dir, AIScriptKit::ModelRecipe("Dropper", {}, {}, {}, {{"onEnterFrame", code}}));
    ASSERT_NE(model, nullptr);
    ASSERT_TRUE(dummy->CreateAIController());
    ASSERT_NE(dummy->GetAIController()->AddInstance(model), nullptr);
    // The local reference is given up once the controller has its instance; the model is still
    // needed by the updates below.
    model->Release();
    auto height = [&] { return dummy->GetTransform().GetGlobalTranslation().y; };
    scene->Update(0.016f, -1); // the model starts
    // Starting the model must not run the frame handler yet, so the log is empty and the loop
    // below covers the handler's first three runs.
    ASSERT_TRUE(AIScriptKit::ReadLog(host->GetLuaState()).empty());
    for (int frame = 0; frame < 3; ++frame)
    {
        // Checked before the update, so in the last pass the floor is still on. The handler's
        // third run casts and moves the object first and switches the floor off afterwards, which
        // is why the height holds in that frame too.
        EXPECT_FALSE(floor->GetColliderAttributes()->IsAlwaysDisabled()) << "frame " << frame;
        scene->Update(0.016f, -1);
        EXPECT_NEAR(height(), -19.5f, 1e-4f) << "frame " << frame;
    }
    // The floor switched off by the handler: the next cast finds nothing below and the object
    // stays.
    EXPECT_TRUE(floor->GetColliderAttributes()->IsAlwaysDisabled());
    scene->Update(0.016f, -1);
    EXPECT_NEAR(height(), -19.5f, 1e-4f);
    const auto log = AIScriptKit::ReadLog(host->GetLuaState());
    // One entry for each run of the handler: three that found the floor and a fourth that found
    // nothing. In that fourth run `h` is nil, so the handler skips the move.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0], std::vector<std::string>({"true"}));
    EXPECT_EQ(log[2], std::vector<std::string>({"true"}));
    EXPECT_EQ(log[3], std::vector<std::string>({"false"}));
}
