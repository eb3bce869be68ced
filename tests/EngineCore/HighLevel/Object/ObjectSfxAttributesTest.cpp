/*
 * Exercises the effects attribute of an object: particle emitters, trails, and the attractor and
 * vortex fields that act on the particles. The fixture points the kernel at a temporary data
 * folder and saves one particle system and one trail there, so that the loader can find them by
 * name. The tests then build objects through the factory, add effects, step them with Update and
 * read back counts, positions and bounds. Reference counts run through much of it: attribute,
 * emitters and test may share a field or resource, and the counts show who still holds it. Save
 * and load work on byte blocks written to the same folder.
 */
#include <gtest/gtest.h>
#include <filesystem>
#include <thread>
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectSfxAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ParticleAttractorField.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ParticleVortexField.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceRefList.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/Random.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystem.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystemInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXPolygonTrail.h"
#include "EngineCore/LowLevel/Graphics/GFXPolygonTrailInstance.h"
#include "ObjectTestSupport.h"
#include "RecordBytes.h"

namespace
{
typedef GFXParticleSystemInstance Emitter;
typedef GFXPolygonTrailInstance   Trail;

// A particle system "fire" and a trail "ribbon" saved in the data folder and registered in the
// kernel's factory, so records naming them load.
class ObjectSfxAttributesTest : public KernelObjectsTest
{
protected:
    // The base fixture comes first because the kernel and its factory are used straight after. The
    // data path and both folders have to be in place before the Save calls, which write the two
    // resources there.
    void SetUp() override
    {
        KernelObjectsTest::SetUp();
        Kernel::GetInstance().SetDataPath(String((dir.Path() + "/").c_str()));
        std::filesystem::create_directories(dir.Path() + "/Resources/Particles");
        std::filesystem::create_directories(dir.Path() + "/Resources/Trails");
        ResourceFactory* factory = Kernel::GetInstance().GetResourceFactory();
        fire   = static_cast<GFXParticleSystem*>(factory->NewResource(kResourceTypeParticle, String("fire")));
        ribbon = static_cast<GFXPolygonTrail*>(factory->NewResource(kResourceTypeTrail, String("ribbon")));
        ASSERT_NE(fire, nullptr);
        ASSERT_NE(ribbon, nullptr);
        // A burst of 8 still particles that live long.
        fire->SetMaxParticleCount(8);
        // The burst is a fraction of the maximum count: 1.0 of 8 gives 8 live particles. With an
        // emission rate of zero no more follow, so tests can rely on the exact number.
        fire->SetInitialBurst(1.0f);
        fire->SetEmissionRate(0.0f);
        fire->SetInitialSpeed(0.0f);
        fire->SetInitialSpeedRandomness(0.0f);
        // Ten seconds outlasts the one second or less that these tests step an emitter, so no
        // particle dies of age during a check.
        fire->SetLifeTime(10.0f);
        fire->SetLifeTimeRandomness(0.0f);
        ASSERT_TRUE(fire->Save());
        // The tests never start a trail by hand; with this flag set it gathers points from Update
        // alone.
        ribbon->SetFlag(GFXPolygonTrail::kFlagStartAutomatically, true);
        ASSERT_TRUE(ribbon->Save());
        // A fixed seed makes a run repeatable wherever the particle code draws random numbers.
        Random::SetSeed(7);
    }
    void TearDown() override
    {
        // A fatal assertion in SetUp skips the test body but still runs TearDown, so either
        // pointer may be null here. Both references are dropped before the base fixture shuts
        // down.
        if (fire) fire->Release();
        if (ribbon) ribbon->Release();
        KernelObjectsTest::TearDown();
    }
    // Creates an object that has the effects attribute. The caller owns it and has to hand it back
    // with DestroyObject or Release. The check is an EXPECT because gtest's fatal assertions
    // cannot be used in a function that returns a value.
    Object* Sfx()
    {
        Object* o = Factory().CreateObject(ObjectAttributes::kTypeSfx, 0);
        EXPECT_NE(o->GetSfxAttributes(), nullptr);
        return o;
    }
    // Returns the bytes that Save writes, by way of a file in the temporary folder. The file is
    // closed before it is read back, so buffered output has reached it.
    std::string Saved(ObjectSfxAttributes& sfx)
    {
        File file;
        EXPECT_TRUE(file.OpenForWrite(dir.File("sfx.bin").c_str()));
        EXPECT_TRUE(sfx.Save(file));
        EXPECT_TRUE(file.Close());
        return dir.ReadFile("sfx.bin");
    }
    // Feeds a block to the attribute as if it came from a file of the given version. A fatal
    // failure here only leaves this helper; the calling test carries on.
    void Load(ObjectSfxAttributes& sfx, const std::string& block, uint8_t version)
    {
        File file;
        ASSERT_TRUE(OpenBytes(file, dir, "in.bin", block));
        EXPECT_TRUE(sfx.Load(file, version));
        // Ending exactly at the end shows that the loader consumed the whole block, including
        // records it dropped and no byte beyond.
        EXPECT_TRUE(file.IsAtEnd());
        EXPECT_FALSE(file.HasError());
    }
    // Builds one emitter record: a leading byte, the system's name, the translation (x, 2, 3) and
    // the rotation (0, 0.6, 0, 0.8), which has unit length since 0.36 + 0.64 = 1. Varying x tells
    // records apart after loading.
    static std::string EmitterRecord(const std::string& name, float x)
    {
        return Bytes().Section(Bytes().U8(1).Str(name).F32(x).F32(2).F32(3).F32(0).F32(0.6f).F32(0).F32(0.8f));
    }
    // Builds one trail record: a leading byte, the trail's name, then the two anchors (x, 0, 0)
    // and (0, -1, 0).
    static std::string TrailRecord(const std::string& name, float x)
    {
        return Bytes().Section(Bytes().U8(1).Str(name).F32(x).F32(0).F32(0).F32(0).F32(-1).F32(0));
    }

    TempDir            dir;
    // Each pointer carries the fixture's own reference, so an otherwise unused resource reads a
    // count of 1 in the tests.
    GFXParticleSystem* fire   = nullptr;
    GFXPolygonTrail*   ribbon = nullptr;
};

TEST_F(ObjectSfxAttributesTest, EmittersAndTrailsAreBoundAppendedAndRemovedByIndex)
{
    Object*              o   = Sfx();
    ObjectSfxAttributes& sfx = *o->GetSfxAttributes();
    Emitter* e0 = sfx.AddParticleEmitter(fire);
    Emitter* e1 = sfx.AddParticleEmitter(fire);
    Emitter* e2 = sfx.AddParticleEmitter(fire);
    Trail*   t0 = sfx.AddTrail(ribbon);
    Trail*   t1 = sfx.AddTrail(ribbon);
    ASSERT_TRUE(e0 && e1 && e2 && t0 && t1);
    // The emitter points at the owner's transform itself and not at a copy, so it follows the
    // object when that moves.
    EXPECT_EQ(e0->GetTransform(), &o->GetTransform());
    EXPECT_EQ(e0->GetParticleSystem(), fire);
    EXPECT_EQ(t0->GetTrail(), ribbon);
    EXPECT_TRUE(sfx.HasEffects());

    // Removal closes the gap and keeps the order: taking out index 1 of e0, e1, e2 moves e2 from
    // index 2 to index 1. Indices held from before a removal may therefore name another emitter.
    sfx.RemoveParticleEmitterAt(1);
    ASSERT_EQ(sfx.GetParticleEmitterCount(), 2u);
    EXPECT_EQ(sfx.GetParticleEmitterAt(0), e0);
    EXPECT_EQ(sfx.GetParticleEmitterAt(1), e2);
    sfx.RemoveTrailAt(0);
    ASSERT_EQ(sfx.GetTrailCount(), 1u);
    EXPECT_EQ(sfx.GetTrailAt(0), t1);
    // Past the count: nothing.
    sfx.RemoveParticleEmitterAt(2);
    sfx.RemoveTrailAt(1);
    EXPECT_EQ(sfx.GetParticleEmitterCount(), 2u);
    EXPECT_EQ(sfx.GetTrailCount(), 1u);
    EXPECT_EQ(fire->GetRefCount(), 3u); // the test's and the two emitters'

    sfx.RemoveAllParticleEmitters();
    sfx.RemoveAllTrails();
    EXPECT_EQ(sfx.GetParticleEmitterCount(), 0u);
    EXPECT_EQ(sfx.GetTrailCount(), 0u);
    EXPECT_FALSE(sfx.HasEffects());
    // Back to the fixture's single reference: an emitter or trail gives up its resource when it is
    // removed, before the object itself is destroyed.
    EXPECT_EQ(fire->GetRefCount(), 1u);
    EXPECT_EQ(ribbon->GetRefCount(), 1u);
    Factory().DestroyObject(o);
}

TEST_F(ObjectSfxAttributesTest, FieldsDefaultsSettersAndEmitters)
{
    Object*              o   = Sfx();
    ObjectSfxAttributes& sfx = *o->GetSfxAttributes();
    Emitter* e0 = sfx.AddParticleEmitter(fire);
    Emitter* e1 = sfx.AddParticleEmitter(fire);

    // The add calls return the index of the new field within its own kind, so the first vortex
    // gets 0 although two attractors exist already.
    ASSERT_EQ(sfx.AddParticleAttractorField(3), 0u);
    ASSERT_EQ(sfx.AddParticleAttractorField(ParticleAttractorField::kShapeTypePoint), 1u);
    ASSERT_EQ(sfx.AddParticleVortexField(), 0u);
    ParticleAttractorField* a = sfx.GetParticleAttractorFieldAt(0);
    ParticleVortexField*    v = sfx.GetParticleVortexFieldAt(0);
    // The attribute's reference and one per emitter.
    EXPECT_EQ(a->GetRefCount(), 3u);
    EXPECT_EQ(v->GetRefCount(), 3u);
    // Two attractors and one vortex: a new field is handed to the emitters present at that moment.
    EXPECT_EQ(e0->GetFieldCount(), 3u);
    EXPECT_EQ(e1->GetFieldCount(), 3u);

    EXPECT_EQ(a->GetKind(), ParticleField::kKindAttractor);
    EXPECT_EQ(a->GetFlags(), 1u);
    EXPECT_EQ(a->GetStrength(), 1.0f);
    EXPECT_EQ(a->GetShapeType(), 3u);
    EXPECT_EQ(a->GetPointCount(), 1u);
    EXPECT_EQ(a->GetLocalPoint(0), Vector3(0, 0, 0));
    // No Update has run, so the world-space point still holds its starting value and does not
    // match the local origin. Index 1 is past the single point and yields the same value.
    EXPECT_EQ(a->GetGlobalPoint(0), Vector3(0, 1, 0));
    EXPECT_EQ(a->GetGlobalPoint(1), Vector3(0, 1, 0));
    EXPECT_EQ(v->GetKind(), ParticleField::kKindVortex);
    EXPECT_EQ(v->radialPull, 1.0f);
    EXPECT_EQ(v->axialDrop, 1.0f);
    EXPECT_EQ(v->orbitalSpeed, 1.0f);
    EXPECT_FLOAT_EQ(v->radialPullDamping, 0.05f);
    EXPECT_FLOAT_EQ(v->axialDropDamping, 0.05f);
    EXPECT_FLOAT_EQ(v->orbitalSpeedDamping, 0.05f);
    EXPECT_EQ(v->localAxis, Vector3(0, 1, 0));

    // An emitter added later starts without the fields.
    Emitter* late = sfx.AddParticleEmitter(fire);
    EXPECT_EQ(late->GetFieldCount(), 0u);
    EXPECT_EQ(a->GetRefCount(), 3u);

    // Pairs a setter with the member it writes, so one loop covers the six vortex setters. The
    // damping values are clamped to 0..1 (1.5 is stored as 1, -0.5 as 0, 0.25 unchanged), while
    // the speed, pull and drop values are stored as given, negative ones included.
    struct Case { void (ObjectSfxAttributes::*set)(uint32_t, float); float in, stored; float ParticleVortexField::*field; };
    const Case cases[] = {
        {&ObjectSfxAttributes::SetParticleVortexFieldRadialPullDamping, 1.5f, 1.0f, &ParticleVortexField::radialPullDamping},
        {&ObjectSfxAttributes::SetParticleVortexFieldAxialDropDamping, -0.5f, 0.0f, &ParticleVortexField::axialDropDamping},
        {&ObjectSfxAttributes::SetParticleVortexFieldOrbitalSpeedDamping, 0.25f, 0.25f, &ParticleVortexField::orbitalSpeedDamping},
        {&ObjectSfxAttributes::SetParticleVortexFieldOrbitalSpeed, -2.0f, -2.0f, &ParticleVortexField::orbitalSpeed},
        {&ObjectSfxAttributes::SetParticleVortexFieldRadialPull, 7.0f, 7.0f, &ParticleVortexField::radialPull},
        {&ObjectSfxAttributes::SetParticleVortexFieldAxialDrop, -3.0f, -3.0f, &ParticleVortexField::axialDrop},
    };
    for (const Case& c : cases)
    {
        (sfx.*c.set)(0, c.in);
        // Checked twice per case: once for the stored value, and again after a write to index 1,
        // which does not exist and must leave field 0 alone.
        EXPECT_EQ(v->*c.field, c.stored) << c.in;
        (sfx.*c.set)(1, 99.0f); // past the count
        EXPECT_EQ(v->*c.field, c.stored);
    }
    sfx.SetParticleVortexFieldStrength(0, -4.0f);
    EXPECT_EQ(v->GetStrength(), -4.0f);
    sfx.SetParticleVortexFieldPosition(0, Vector3(1, 2, 3));
    EXPECT_EQ(v->localPosition, Vector3(1, 2, 3));
    sfx.SetParticleAttractorFieldStrength(0, 12.5f);
    sfx.SetParticleAttractorFieldPointPosition(0, Vector3(-1, 4, 2));
    // Two attractors exist, so index 2 is one past the end. The checks below show that neither
    // field took the 3.0.
    sfx.SetParticleAttractorFieldStrength(2, 3.0f);
    sfx.SetParticleAttractorFieldPointPosition(2, Vector3(9, 9, 9));
    EXPECT_EQ(a->GetStrength(), 12.5f);
    EXPECT_EQ(a->GetLocalPoint(0), Vector3(-1, 4, 2));
    EXPECT_EQ(sfx.GetParticleAttractorFieldAt(1)->GetStrength(), 1.0f);
    // None of the setters called above touches the axis.
    EXPECT_EQ(v->localAxis, Vector3(0, 1, 0));

    sfx.RemoveParticleAttractorField(5); // past the count
    EXPECT_EQ(sfx.GetParticleAttractorFieldCount(), 2u);
    Factory().DestroyObject(o);
}

TEST_F(ObjectSfxAttributesTest, RemovingTheOnlyAttractorLeavesBothEmittersWithoutFieldsAndFreesIt)
{
    Object*              o   = Sfx();
    ObjectSfxAttributes& sfx = *o->GetSfxAttributes();
    Emitter* e0 = sfx.AddParticleEmitter(fire);
    Emitter* e1 = sfx.AddParticleEmitter(fire);
    ASSERT_EQ(sfx.AddParticleAttractorField(0), 0u);
    ParticleAttractorField* a = sfx.GetParticleAttractorFieldAt(0);
    a->AddRef(); // the test's witness: the last other holder frees the field
    // Four holders: the attribute, the two emitters and the test. Removing the field drops three
    // of them, which leaves the count of 1 checked below.
    EXPECT_EQ(a->GetRefCount(), 4u);
    sfx.RemoveParticleAttractorField(0);
    EXPECT_EQ(sfx.GetParticleAttractorFieldCount(), 0u);
    EXPECT_EQ(e0->GetFieldCount(), 0u);
    EXPECT_EQ(e1->GetFieldCount(), 0u);
    EXPECT_EQ(a->GetRefCount(), 1u);
    a->Release();
    Factory().DestroyObject(o);
}

TEST_F(ObjectSfxAttributesTest, DestroyingTheAttributeReleasesFieldsAndFreesEverything)
{
    // The baseline is taken after SetUp, so the two resources are already part of it. Whatever the
    // object, its emitters, trail and fields allocate afterwards has to be gone again for both
    // numbers to match.
    const uint32_t blocks = Memory::GetAllocationCount();
    const uint32_t bytes  = Memory::GetUsedBytes();
    Object*              o   = Sfx();
    ObjectSfxAttributes& sfx = *o->GetSfxAttributes();
    sfx.AddParticleEmitter(fire);
    sfx.AddParticleEmitter(fire);
    sfx.AddTrail(ribbon);
    sfx.AddParticleAttractorField(0);
    sfx.AddParticleVortexField();
    for (int i = 0; i < 3; ++i) sfx.Update(0.1f); // particle stores and trail rings allocated
    // Makes sure the emitter really spawned particles; otherwise the comparison below would pass
    // without covering the particle storage.
    ASSERT_GT(sfx.GetParticleEmitterAt(0)->GetLiveCount(), 0);
    Factory().DestroyObject(o);
    EXPECT_EQ(Memory::GetAllocationCount(), blocks);
    EXPECT_EQ(Memory::GetUsedBytes(), bytes);
    EXPECT_EQ(fire->GetRefCount(), 1u);
    EXPECT_EQ(ribbon->GetRefCount(), 1u);
}

TEST_F(ObjectSfxAttributesTest, AFieldStillHeldByAnEmitterOutlivesTheAttribute)
{
    Object*              o   = Sfx();
    ObjectSfxAttributes& sfx = *o->GetSfxAttributes();
    Emitter*             e   = sfx.AddParticleEmitter(fire);
    sfx.AddParticleVortexField();
    ParticleVortexField* v = sfx.GetParticleVortexFieldAt(0);
    v->AddRef(); // as an emitter elsewhere would
    // Three references exist before this call: the attribute's, the emitter's and the test's.
    // Destroying the object drops the first two, so the field lives on through the third, and the
    // reads below depend on it.
    Factory().DestroyObject(o);
    EXPECT_EQ(v->GetRefCount(), 1u);
    EXPECT_EQ(v->radialPull, 1.0f); // still readable
    v->Release();
    (void)e;
}

TEST_F(ObjectSfxAttributesTest, AFieldRemovedDuringAHandedOffStepActsInThatStepOnly)
{
    Object*              o   = Sfx();
    ObjectSfxAttributes& sfx = *o->GetSfxAttributes();
    Emitter*             e   = sfx.AddParticleEmitter(fire);
    // The two updates bring out the burst, so all 8 particles are live before the field is added
    // and a velocity can be noted first.
    sfx.Update(0.0f);
    sfx.Update(0.1f);
    ASSERT_EQ(e->GetLiveCount(), 8);
    ASSERT_EQ(sfx.AddParticleVortexField(), 0u); // lifts particles along +Y
    ParticleVortexField* v  = sfx.GetParticleVortexFieldAt(0);
    const float          vy = e->GetParticles()[0].velocity.y;
    v->AddRef(); // the test's witness

    // From here until the next Update the particles belong to the handed-off step, so the
    // emitter's field list must not change under it.
    ASSERT_TRUE(e->BeginHandOff());
    // The time still pending in the emitter is taken out and added to this frame's 0.1, so the
    // worker steps both together.
    const float step = e->TakePendingStepTime() + 0.1f;
    sfx.RemoveParticleVortexField(0);
    EXPECT_EQ(sfx.GetParticleVortexFieldCount(), 0u);
    ASSERT_EQ(e->GetFieldCount(), 1u); // the emitter keeps it for the running step
    // The attribute has let go; the emitter and the witness remain. Were the emitter's reference
    // dropped here too, the worker could step with a field that nobody keeps alive.
    EXPECT_EQ(v->GetRefCount(), 2u);
    std::thread worker([e, step] { e->Step(step, nullptr); });
    // The join has to come before the Update below, which takes over what the worker produced.
    worker.join();
    sfx.Update(0.0f); // takes the step's particles and lets the field go
    EXPECT_GT(e->GetParticles()[0].velocity.y, vy);
    EXPECT_EQ(e->GetFieldCount(), 0u);
    EXPECT_EQ(v->GetRefCount(), 1u); // only the witness is left
    v->Release();
    const float lifted = e->GetParticles()[0].velocity.y;
    sfx.Update(0.1f);
    // Less or equal is enough: only a further rise in velocity would show that the removed field
    // still acts.
    EXPECT_LE(e->GetParticles()[0].velocity.y, lifted);
    Factory().DestroyObject(o);
}

// Uses a parent and a child with a full transform, so that translation, rotation and scale all
// show up in the world-space results, and so that marking the bounds can be followed up the
// hierarchy.
TEST_F(ObjectSfxAttributesTest, UpdateCarriesFieldsToWorldSpaceAndMarksBounds)
{
    Object* parent = Factory().CreateObject(0, 0);
    Object* o      = Sfx();
    o->SetParent(parent, false);
    ObjectSfxAttributes& sfx = *o->GetSfxAttributes();
    o->GetTransform().SetTranslation(Vector3(10, 0, 0), Transform::kParentSpace);
    o->GetTransform().SetRotation(Quaternion(0.0f, 0.0f, 0.70710678f, 0.70710678f), Transform::kParentSpace); // 90 deg about Z
    o->GetTransform().SetScale(Vector3(2, 2, 2));
    sfx.AddParticleAttractorField(0);
    sfx.AddParticleVortexField();
    sfx.SetParticleAttractorFieldPointPosition(0, Vector3(1, 0, 0));
    sfx.SetParticleVortexFieldPosition(0, Vector3(0, 1, 0));
    // Brings the bounds of both objects up to date first, so a flag found after the Update comes
    // from the Update.
    o->ComputeBoundingVolumes();
    parent->ComputeBoundingVolumes();
    sfx.Update(0.1f);
    // Compares with a tolerance, since the rotation uses a rounded 0.70710678 and the results are
    // not exact.
    auto near = [](const Vector3& a, const Vector3& b) {
        return std::fabs(a.x - b.x) < 1e-4f && std::fabs(a.y - b.y) < 1e-4f && std::fabs(a.z - b.z) < 1e-4f;
    };
    // The transform scales, rotates, then translates. This rotation takes +X to -Y and +Y to +X.
    // The local point (1, 0, 0) becomes (2, 0, 0), then (0, -2, 0), then (10, -2, 0); the vortex
    // position (0, 1, 0) becomes (0, 2, 0), then (2, 0, 0), then (12, 0, 0). The axis skips the
    // translation.
    const Vector3 point = sfx.GetParticleAttractorFieldAt(0)->GetGlobalPoint(0);
    const ParticleVortexField* v = sfx.GetParticleVortexFieldAt(0);
    EXPECT_TRUE(near(point, Vector3(10, -2, 0))) << point.x << " " << point.y;
    EXPECT_TRUE(near(v->globalPosition, Vector3(12, 0, 0))) << v->globalPosition.x << " " << v->globalPosition.y;
    EXPECT_TRUE(near(v->globalAxis, Vector3(2, 0, 0))) << "a direction: rotated and scaled, not normalised";
    // No particles, no points: the bounds stay up to date.
    EXPECT_EQ(o->GetActivityFlags() & Object::kActivityBoundsOutOfDate, 0u);
    EXPECT_EQ(parent->GetActivityFlags() & Object::kActivityBoundsOutOfDate, 0u);

    // A trail with points marks the owner and its parent.
    sfx.AddTrail(ribbon);
    sfx.Update(0.0f);
    // Steps at most four times and stops as soon as the flag appears, so the test does not depend
    // on the exact update in which the trail gets its first points.
    for (int i = 0; i < 4 && !(o->GetActivityFlags() & Object::kActivityBoundsOutOfDate); ++i) sfx.Update(0.2f);
    EXPECT_GT(sfx.GetTrailAt(0)->GetPointCount(), 0);
    EXPECT_NE(o->GetActivityFlags() & Object::kActivityBoundsOutOfDate, 0u);
    EXPECT_NE(parent->GetActivityFlags() & Object::kActivityBoundsOutOfDate, 0u);

    // And so does an emitter with live particles.
    sfx.RemoveAllTrails();
    // The trail has set the flags, so they are brought up to date again; otherwise the checks
    // after the emitter's updates would pass without it.
    o->ComputeBoundingVolumes();
    parent->ComputeBoundingVolumes();
    sfx.AddParticleEmitter(fire);
    sfx.Update(0.0f);
    sfx.Update(0.1f);
    ASSERT_GT(sfx.GetParticleEmitterAt(0)->GetLiveCount(), 0);
    EXPECT_NE(o->GetActivityFlags() & Object::kActivityBoundsOutOfDate, 0u);
    EXPECT_NE(parent->GetActivityFlags() & Object::kActivityBoundsOutOfDate, 0u);
    Factory().DestroyObject(o);
    Factory().DestroyObject(parent);
}

TEST_F(ObjectSfxAttributesTest, TheSceneUpdatesTheObjectAndItsBoxCoversItsParticles)
{
    // Changes the shared system in memory before an emitter is bound to it; the saved copy keeps a
    // speed of zero.
    fire->SetInitialSpeed(1.0f);
    fire->SetShape(GFXParticleSystem::kShapeLine); // along -Z
    Scene   scene;
    Object* camera = Factory().CreateObject(ObjectAttributes::kTypeCamera, 0);
    Object* o      = Sfx();
    ASSERT_TRUE(scene.AddObject(camera));
    ASSERT_TRUE(scene.AddObject(o));
    camera->GetCameraAttributes()->UpdateProjection(1.0f, 0);
    scene.SetActiveCamera(camera);
    o->GetTransform().SetTranslation(Vector3(0, 0, -20), Transform::kGlobalSpace);
    o->GetSfxAttributes()->AddParticleEmitter(fire);
    for (int frame = 0; frame < 6; ++frame) scene.Update(0.1f, frame);
    const Emitter* e = o->GetSfxAttributes()->GetParticleEmitterAt(0);
    ASSERT_GT(e->GetLiveCount(), 0);
    // The scene's updates leave the box marked as stale, so it has to be refreshed before it is
    // read below.
    EXPECT_NE(o->GetActivityFlags() & Object::kActivityBoundsOutOfDate, 0u);
    o->UpdateBoundingVolumes();
    const BoundingBox& box = o->GetBoundingBox();
    for (uint32_t i = 0; i < e->GetLiveCount(); ++i)
        EXPECT_TRUE(box.ContainsPoint(e->GetParticles()[i].position)) << i;
    // The object sits at z = -20, so the box must reach more than one unit beyond it along -Z.
    EXPECT_LT(box.min.z, -21.0f); // the particles moved away from the emitter
    // The scene lets go of the objects first; the test then gives up its own references with
    // Release instead of DestroyObject.
    scene.RemoveAllObjects();
    camera->Release();
    o->Release();
}

TEST_F(ObjectSfxAttributesTest, BoundingBox)
{
    Object*              o   = Sfx();
    ObjectSfxAttributes& sfx = *o->GetSfxAttributes();
    // Starts with recognisable values, so a write by the failing call would show.
    BoundingBox box(Vector3(5, 5, 5), Vector3(6, 6, 6));
    EXPECT_FALSE(sfx.GetBoundingBox(box));
    EXPECT_EQ(box.min, Vector3(5, 5, 5)) << "not written";

    o->GetTransform().SetTranslation(Vector3(10, 0, 0), Transform::kGlobalSpace);
    o->GetTransform().SetScale(Vector3(2, 2, 2));
    sfx.AddParticleEmitter(fire)->translation = Vector3(1, 1, 0);
    Trail* t  = sfx.AddTrail(ribbon);
    t->anchor0 = Vector3(0, -1, 0);
    t->anchor1 = Vector3(0, 0, 3);
    ASSERT_TRUE(sfx.GetBoundingBox(box));
    // Without particles or points the box spans the emitter's position and both trail anchors in
    // world space. Scaled by 2 and moved by 10 along X, the emitter at (1, 1, 0) lands on (12, 2,
    // 0), and the anchors on (10, -2, 0) and (10, 0, 6). Their extremes give min (10, -2, 0) and
    // max (12, 2, 6).
    EXPECT_EQ(box.min, Vector3(10, -2, 0));
    EXPECT_EQ(box.max, Vector3(12, 2, 6));

    // With live particles and points, their bounds extend the box.
    for (int i = 0; i < 5; ++i) sfx.Update(0.2f);
    const Emitter* e = sfx.GetParticleEmitterAt(0);
    ASSERT_GT(e->GetLiveCount(), 0);
    ASSERT_GT(t->GetPointCount(), 0);
    ASSERT_TRUE(sfx.GetBoundingBox(box));
    // Both corners of an axis-aligned box lying inside means that the whole of it is inside.
    for (const Vector3& p : {e->GetBoundingMin(), e->GetBoundingMax(), t->GetBoundingMin(), t->GetBoundingMax()})
        EXPECT_TRUE(box.ContainsPoint(p));
    Factory().DestroyObject(o);
}

TEST_F(ObjectSfxAttributesTest, SceneStartResetsAndResourcesAreCollected)
{
    Object*              o   = Sfx();
    ObjectSfxAttributes& sfx = *o->GetSfxAttributes();
    ResourceRefList      list;
    // The result tells whether something was added to the list, so an attribute without effects
    // returns false.
    EXPECT_FALSE(sfx.CollectResources(kResourceTypeAll, list, false, false));
    Emitter* e = sfx.AddParticleEmitter(fire);
    Trail*   t = sfx.AddTrail(ribbon);
    for (int i = 0; i < 5; ++i) sfx.Update(0.2f);
    ASSERT_GT(e->GetLiveCount(), 0);
    ASSERT_GT(t->GetPointCount(), 0);
    // A scene start clears live particles and trail points but keeps the emitter and the trail
    // bound, as the collection below still finds both resources.
    sfx.OnSceneStart();
    EXPECT_EQ(e->GetLiveCount(), 0);
    EXPECT_EQ(t->GetPointCount(), 0);

    EXPECT_TRUE(sfx.CollectResources(kResourceTypeAll, list, false, false));
    // Emitters are collected before trails, which fixes the order of the two entries. A second
    // pass adds no duplicates and therefore returns false.
    ASSERT_EQ(list.GetCount(), 2u);
    EXPECT_EQ(list.GetAt(0).kind, kResourceTypeParticle);
    EXPECT_STREQ(list.GetAt(0).name.Chars(), "fire");
    EXPECT_EQ(list.GetAt(1).kind, kResourceTypeTrail);
    EXPECT_STREQ(list.GetAt(1).name.Chars(), "ribbon");
    EXPECT_FALSE(sfx.CollectResources(kResourceTypeAll, list, false, false)) << "nothing new";
    list.Free();
    ResourceRefList trails;
    // The type argument filters: with trails requested, the particle system stays out of a fresh
    // list.
    EXPECT_TRUE(sfx.CollectResources(kResourceTypeTrail, trails, false, false));
    EXPECT_EQ(trails.GetCount(), 1u);
    trails.Free();
    Factory().DestroyObject(o);
}

TEST_F(ObjectSfxAttributesTest, CopyReplacesEmittersAndTrailsAndLeavesFields)
{
    Object* source = Sfx();
    Object* target = Sfx();
    ObjectSfxAttributes& from = *source->GetSfxAttributes();
    ObjectSfxAttributes& to   = *target->GetSfxAttributes();
    Emitter* e = from.AddParticleEmitter(fire);
    e->translation = Vector3(1, 2, 3);
    e->rotation    = Quaternion(0.0f, 0.6f, 0.0f, 0.8f);
    Trail* t = from.AddTrail(ribbon);
    t->anchor0 = Vector3(0, 1, 0);
    t->anchor1 = Vector3(0, -1, 0);
    // The source gets a vortex and the target an attractor, so the counts after the copy show both
    // that fields are not copied and that existing ones are not cleared.
    from.AddParticleVortexField();
    to.AddParticleEmitter(fire);
    to.AddParticleEmitter(fire);
    to.AddParticleAttractorField(0);

    EXPECT_TRUE(to.CopyFrom(*source));
    // The target's two emitters are gone and the source's single one took their place; the copy
    // does not append, unlike Load.
    ASSERT_EQ(to.GetParticleEmitterCount(), 1u);
    ASSERT_EQ(to.GetTrailCount(), 1u);
    const Emitter* ce = to.GetParticleEmitterAt(0);
    EXPECT_NE(ce, e);
    EXPECT_EQ(ce->GetParticleSystem(), fire);
    EXPECT_EQ(ce->translation, e->translation);
    EXPECT_EQ(ce->rotation, e->rotation);
    // The copied emitter is tied to the target's own transform; with the source's it would follow
    // the wrong object and dangle once that is destroyed.
    EXPECT_EQ(ce->GetTransform(), &target->GetTransform());
    EXPECT_EQ(ce->GetFieldCount(), 0u);
    EXPECT_EQ(to.GetTrailAt(0)->GetTrail(), ribbon);
    EXPECT_EQ(to.GetTrailAt(0)->anchor0, t->anchor0);
    EXPECT_EQ(to.GetTrailAt(0)->anchor1, t->anchor1);
    EXPECT_EQ(to.GetParticleAttractorFieldCount(), 1u);
    EXPECT_EQ(to.GetParticleVortexFieldCount(), 0u);

    // Copying from an object created with type 0 counts as success and empties the emitters and
    // trails, while the attractor stays.
    Object* plain = Factory().CreateObject(0, 0);
    EXPECT_TRUE(to.CopyFrom(*plain));
    EXPECT_FALSE(to.HasEffects());
    EXPECT_EQ(to.GetParticleAttractorFieldCount(), 1u);
    Factory().DestroyObject(plain);
    Factory().DestroyObject(source);
    Factory().DestroyObject(target);
}

TEST_F(ObjectSfxAttributesTest, RecordVersionsRoundTripAndMissingSystems)
{
    struct Case { uint8_t version; std::string block; uint32_t emitters, trails; };
    const std::string one = EmitterRecord("fire", 1);
    const Case cases[] = {
        // Version 24: no trail count follows the emitters.
        {24, Bytes().Section(Bytes().U8(1).Append(one)), 1, 0},
        {25, Bytes().Section(Bytes().U8(1).Append(one).U8(1).Append(TrailRecord("ribbon", 4))), 1, 1},
        // A missing system drops its emitter, the others and the trails still load.
        {52, Bytes().Section(Bytes().U8(3).Append(EmitterRecord("gone", 5)).Append(one).Append(EmitterRecord("", 6))
                                 .U8(2).Append(TrailRecord("ribbon", 4)).Append(TrailRecord("nothing", 7))), 1, 1},
    };
    for (const Case& c : cases)
    {
        // Load appends to what is there, so each case starts on a new object to get the exact
        // counts.
        Object* o = Sfx();
        ObjectSfxAttributes& sfx = *o->GetSfxAttributes();
        // The cast makes the trace print a number; a uint8_t would be streamed as a character.
        SCOPED_TRACE(int(c.version));
        Load(sfx, c.block, c.version);
        ASSERT_EQ(sfx.GetParticleEmitterCount(), c.emitters);
        ASSERT_EQ(sfx.GetTrailCount(), c.trails);
        EXPECT_EQ(sfx.GetParticleEmitterAt(0)->GetParticleSystem(), fire);
        EXPECT_EQ(sfx.GetParticleEmitterAt(0)->translation, Vector3(1, 2, 3));
        EXPECT_EQ(sfx.GetParticleEmitterAt(0)->GetTransform(), &o->GetTransform());
        if (c.trails) { EXPECT_EQ(sfx.GetTrailAt(0)->anchor0, Vector3(4, 0, 0)); }
        Factory().DestroyObject(o);
    }

    // A round trip at version 52 appends to what is there; fields are not stored.
    Object* o = Sfx();
    ObjectSfxAttributes& sfx = *o->GetSfxAttributes();
    Emitter* e = sfx.AddParticleEmitter(fire);
    e->translation = Vector3(-1, 0.5f, 8);
    e->rotation    = Quaternion(0.0f, 0.6f, 0.0f, 0.8f);
    sfx.AddParticleEmitter(fire)->translation = Vector3(3, 3, 3);
    Trail* t = sfx.AddTrail(ribbon);
    t->anchor0 = Vector3(0, 1, 2);
    t->anchor1 = Vector3(0, -1, -2);
    sfx.AddParticleAttractorField(0);
    const std::string saved = Saved(sfx);
    // The emitter count comes after the section's first four bytes, so it is at offset 4.
    EXPECT_EQ(uint8_t(saved[4]), 2u);
    Load(sfx, saved, 52);
    ASSERT_EQ(sfx.GetParticleEmitterCount(), 4u);
    ASSERT_EQ(sfx.GetTrailCount(), 2u);
    // The originals keep indices 0 and 1 and the loaded ones follow at 2 and 3, so each pair lies
    // two apart. The loaded emitters have no fields even though the attribute still owns an
    // attractor.
    for (uint32_t i = 0; i < 2; ++i)
    {
        const Emitter* a = sfx.GetParticleEmitterAt(i);
        const Emitter* b = sfx.GetParticleEmitterAt(i + 2);
        EXPECT_EQ(b->GetParticleSystem(), a->GetParticleSystem());
        EXPECT_EQ(b->translation, a->translation);
        EXPECT_EQ(b->rotation, a->rotation);
        EXPECT_EQ(b->GetFieldCount(), 0u);
    }
    EXPECT_EQ(sfx.GetTrailAt(1)->GetTrail(), ribbon);
    EXPECT_EQ(sfx.GetTrailAt(1)->anchor0, t->anchor0);
    EXPECT_EQ(sfx.GetTrailAt(1)->anchor1, t->anchor1);
    EXPECT_EQ(sfx.GetParticleAttractorFieldCount(), 1u);
    Factory().DestroyObject(o);
}

// The counts are one byte: more than 255 emitters would wrap the count and have the reader
// take emitter records for the trail count.
TEST_F(ObjectSfxAttributesTest, MoreThan255EmittersSaveTheFirst255AndTheRecordStaysReadable)
{
    Object* o = Sfx();
    ObjectSfxAttributes& sfx = *o->GetSfxAttributes();
    for (uint32_t i = 0; i < 256; ++i) ASSERT_NE(sfx.AddParticleEmitter(fire), nullptr);
    // These two mark the boundary: index 254 is the 255th and last emitter to be saved, index 255
    // the first to be left out.
    sfx.GetParticleEmitterAt(254)->translation = Vector3(254, 0, 0);
    sfx.GetParticleEmitterAt(255)->translation = Vector3(255, 0, 0);
    // Trails follow the emitters in the record, so reading both back with the right anchor shows
    // that the count byte and the number of emitter records written agree.
    sfx.AddTrail(ribbon)->anchor1 = Vector3(0, 0, 9);
    sfx.AddTrail(ribbon);
    // An emitter without a system has no record and is not counted.
    sfx.AddParticleEmitter(nullptr);
    const std::string saved = Saved(sfx);
    // Of 257 emitters the byte holds 255; an uncapped count of the 256 that have a system would
    // wrap to 0.
    EXPECT_EQ(uint8_t(saved[4]), 255u);

    Object* back = Sfx();
    Load(*back->GetSfxAttributes(), saved, 52);
    ObjectSfxAttributes& loaded = *back->GetSfxAttributes();
    ASSERT_EQ(loaded.GetParticleEmitterCount(), 255u);
    EXPECT_EQ(loaded.GetParticleEmitterAt(254)->translation, Vector3(254, 0, 0));
    ASSERT_EQ(loaded.GetTrailCount(), 2u);
    EXPECT_EQ(loaded.GetTrailAt(0)->anchor1, Vector3(0, 0, 9));
    Factory().DestroyObject(back);
    Factory().DestroyObject(o);
}
} // namespace
