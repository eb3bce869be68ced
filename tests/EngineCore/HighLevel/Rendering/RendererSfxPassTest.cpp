/*
 * Checks how the renderer draws particles and polygon trails, by looking at the device state, time
 * stamps and pixels that the draws leave behind. The fixture builds particle systems and trails,
 * attaches instances to sfx objects and steps them until they hold something to draw. Tests then
 * either render a whole view or run the steps by hand: collect, begin the scene, dirty the device,
 * draw a pass, end the scene. A time stamp that changes after the clock has moved on serves as
 * proof that an instance was drawn.
 */
#include <gtest/gtest.h>
#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectSfxAttributes.h"
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Timer.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystem.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystemInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXPolygonTrail.h"
#include "EngineCore/LowLevel/Graphics/GFXPolygonTrailInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"
#include "RendererSceneFixture.h"

namespace
{
typedef ObjectAttributes  OA;
typedef GFXParticleSystem P;

// Compares exactly, with no tolerance, so the expected matrix has to reach the device unchanged.
// Zero and negative zero count as equal, while a NaN makes a matrix differ even from itself.
bool SameMatrix(const Matrix44& a, const Matrix44& b)
{
    for (int k = 0; k < 16; ++k)
        if (a.m[k] != b.m[k]) return false;
    return true;
}
} // namespace

// Sfx objects in front of the camera, each with one emitter of a still, long-lived burst of
// opaque particles, and optionally a trail.
class SfxPass : public RendererSceneFixture
{
protected:
    // Runs even when a test stops at a failed assertion. The scene is cleared first because its
    // objects hold instances made from these systems and trails; the fixture's own references go
    // next, and the base class tears down last.
    void TearDown() override
    {
        if (scene) scene->Clear();
        for (GFXParticleSystem* s : systems) s->Release();
        for (GFXPolygonTrail* s : trails) s->Release();
        RendererSceneFixture::TearDown();
    }
    // The fixture keeps the reference in systems, so callers must not release the result. Speed
    // and gravity of zero keep the particles at the emitter, which lets tests predict where they
    // appear.
    GFXParticleSystem* System(uint32_t flags, uint32_t color = 0xFFFFFFFF, float size = 1.0f)
    {
        GFXParticleSystem* s = nullptr;
        EXPECT_TRUE(GFXParticleSystem::Create(s));
        systems.push_back(s);
        s->SetMaxParticleCount(4);
        s->SetInitialBurst(1.0f);
        s->SetEmissionRate(0.0f);
        s->SetLifeTime(1.0f);
        s->SetInitialSpeed(0.0f);
        s->SetGravity(0.0f);
        // The same colour and size go into all four keys, so the look of a particle does not
        // depend on its age.
        for (uint32_t k = 0; k < 4; ++k)
        {
            s->SetColor(k, color);
            s->SetSize(k, size);
        }
        // Walks the 16 bits from 1 to 0x8000 and sets just those present in flags; with flags 0 no
        // call is made and the system keeps its defaults. Bits above 0x8000 are ignored.
        for (uint32_t f = 1; f <= 0x8000; f <<= 1)
            if (flags & f) s->SetFlag(f, true);
        return s;
    }
    GFXParticleSystemInstance* Emitter(Object* o, GFXParticleSystem* s)
    {
        GFXParticleSystemInstance* emitter = o->GetSfxAttributes()->AddParticleEmitter(s);
        EXPECT_NE(emitter, nullptr);
        if (!emitter) return nullptr;
        // Four steps of 0.05 add up to 0.2, well inside the lifetime of 1.0 set in System(), so
        // the burst is out and still alive when the test draws it.
        for (int i = 0; i < 4; ++i) emitter->Update(0.05f, nullptr);
        EXPECT_GT(emitter->GetLiveCount(), 0);
        return emitter;
    }
    GFXPolygonTrailInstance* Trail(Object* o)
    {
        GFXPolygonTrail* trail = nullptr;
        EXPECT_TRUE(GFXPolygonTrail::Create(trail));
        trails.push_back(trail);
        // Lets the trail begin by itself, so the updates below are enough to give it points
        // without an explicit start.
        trail->SetFlag(GFXPolygonTrail::kFlagStartAutomatically, true);
        GFXPolygonTrailInstance* t = o->GetSfxAttributes()->AddTrail(trail);
        for (int i = 0; i < 20; ++i) t->Update(0.05f);
        EXPECT_GT(t->GetPointCount(), 0);
        return t;
    }
    // Leaves the device in a state the sfx passes must undo.
    void DirtyDevice()
    {
        // Static because the light lists are given its address, which must stay valid after this
        // method returns.
        static const GFXLightRecord light = {};
        d->SetFogOn(1);
        d->SetDepthState(true, true);
        d->SetMaterial(Material(0xFFFFFFFF));
        // Lists are numbered from 1 up to and including kLightListCount. One light goes into each,
        // so lists that were empty before give a LightCount() of kLightListCount.
        for (uint32_t list = 1; list <= GFXDevice::kLightListCount; ++list) d->GetLightList(list).Add(&light);
        d->SetProjectorsPresent(1);
    }
    // Moves the frame clock on, so that a refreshed time stamp differs from an earlier one.
    void AdvanceClock()
    {
        Timer* timer = kernel.GetFrameTimer();
        ASSERT_NE(timer, nullptr);
        const float before = timer->GetElapsed();
        // The loop ends only when the elapsed time really changes, since one short sleep might not
        // show in the timer's value. It therefore needs a running timer.
        while (timer->GetElapsed() == before)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            timer->Update();
        }
    }
    uint32_t LightCount() const
    {
        uint32_t n = 0;
        for (uint32_t list = 1; list <= GFXDevice::kLightListCount; ++list) n += d->GetLightList(list).GetCount();
        return n;
    }

    std::vector<GFXParticleSystem*> systems;
    std::vector<GFXPolygonTrail*>   trails;
};

// Both colours are written as RGBA: 0xFF0000FF is opaque red and 0x0000FFFF opaque blue. The
// particle at z -5 must hide the box at z -20 in the middle, while the corner pixel shows that it
// does not cover the whole view.
TEST_F(SfxPass, OpaqueRedParticleShowsOverABlueQuad)
{
    Box(Vector3(0.0f, 0.0f, -20.0f), 30.0f, Material(0x0000FFFF));
    Object* sfx = Add(OA::kTypeSfx, Vector3(0.0f, 0.0f, -5.0f));
    Emitter(sfx, System(P::kFlagObjectSpace, 0xFF0000FF, 1.0f));
    ASSERT_EQ(View(), 1u);
    const std::vector<int> centre = Pixel(kSize / 2, kSize / 2);
    EXPECT_NEAR(centre[0], 255, 8);
    EXPECT_NEAR(centre[1], 0, 8);
    EXPECT_NEAR(centre[2], 0, 8);
    const std::vector<int> corner = Pixel(0, 0);
    EXPECT_NEAR(corner[0], 0, 8) << "the quad where no particle lies";
    EXPECT_NEAR(corner[2], 255, 8);
}

// An sfx object without emitters or trails is collected first, so both passes have nothing to draw
// and the dirtied fog, material and lights must survive. Afterwards a trail alone and particles
// alone must each be enough to trigger the reset.
TEST_F(SfxPass, ListsSetTheCommonStateOnlyWhenNotEmpty)
{
    Object* sfx = Add(OA::kTypeSfx, Vector3(0.0f, 0.0f, -5.0f));
    Collect();
    ASSERT_TRUE(renderer->GetParticleList().IsEmpty());
    d->BeginScene(true, true, true);
    DirtyDevice();
    GFXMaterial* bound = d->GetMaterial();
    renderer->DrawBehindSurfaceParticlesAndTrails(camera, true);
    renderer->DrawLateParticlesAndTrails(camera, true);
    EXPECT_EQ(d->GetFogOn(), 1) << "empty lists set nothing";
    EXPECT_EQ(d->GetMaterial(), bound);
    EXPECT_EQ(LightCount(), GFXDevice::kLightListCount);
    d->EndScene();

    struct Case
    {
        const char* name;
        bool        trail;
        bool        particles;
    } cases[] = {{"trail only", true, false}, {"particles only", false, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The same object serves both cases, so whatever the previous case attached has to go
        // before the new content is added and collected.
        sfx->GetSfxAttributes()->RemoveAllParticleEmitters();
        sfx->GetSfxAttributes()->RemoveAllTrails();
        if (c.trail) Trail(sfx);
        if (c.particles) Emitter(sfx, System(0));
        Collect();
        d->BeginScene(true, true, true);
        DirtyDevice();
        renderer->DrawLateParticlesAndTrails(camera, true);
        EXPECT_EQ(d->GetFogOn(), 0);
        EXPECT_EQ(d->GetMaterial(), nullptr);
        EXPECT_EQ(LightCount(), 0u);
        EXPECT_EQ(d->GetProjectors().GetCount(), 0u);
        EXPECT_EQ(d->GetProjectorsPresent(), 0);
        d->EndScene();
    }
}

// The object stands away from the origin so that its global matrix differs from the identity;
// otherwise the object-space and world-space checks could not be told apart.
TEST_F(SfxPass, WorldMatricesTrailsFirstAndTimeStamps)
{
    Object* sfx = Add(OA::kTypeSfx, Vector3(1.0f, 2.0f, -8.0f));
    GFXPolygonTrailInstance* trail = Trail(sfx);
    GFXParticleSystem*       local = System(P::kFlagObjectSpace);
    GFXParticleSystemInstance* emitter = Emitter(sfx, local);
    ASSERT_NE(emitter, nullptr);
    // Both stamps are read before the clock moves, so an instance that the view skips would still
    // show its old value.
    const float trailStamp   = trail->GetTimeStamp();
    const float emitterStamp = emitter->GetTimeStamp();
    AdvanceClock();

    // The particles come last, so an object-space system leaves its object's matrix bound.
    ASSERT_EQ(View([&] {
        EXPECT_TRUE(SameMatrix(d->GetWorldMatrix(), sfx->GetTransform().GetGlobalMatrix()));
    }), 1u);
    EXPECT_NE(trail->GetTimeStamp(), trailStamp);
    EXPECT_NE(emitter->GetTimeStamp(), emitterStamp);

    // In world space: the identity.
    local->SetFlag(P::kFlagObjectSpace, false);
    // The flag was changed on the system, not on the instance, so the existing emitter must follow
    // it at the next draw.
    ASSERT_EQ(View([&] { EXPECT_TRUE(SameMatrix(d->GetWorldMatrix(), Matrix44::Identity())); }), 1u);
}

// The object at height -1 lies below the ocean's mean height of -0.5, and the ocean refracts the
// framebuffer, so its particles are collected into the behind-surface list and not the ordinary
// one. Drawing the late pass first shows that it leaves the stamp alone; the behind-surface pass
// must then change it.
TEST_F(SfxPass, BehindSurfaceListsAreTheFirstCallsOnly)
{
    Object* sfx = Add(OA::kTypeSfx, Vector3(0.0f, -1.0f, -5.0f));
    Trail(sfx);
    GFXParticleSystemInstance* emitter = Emitter(sfx, System(0));
    ASSERT_TRUE(scene->CreateOcean(4, 1.0f, 4.0f));
    scene->SetOceanWavesMeanHeight(-0.5f);
    scene->SetOceanUseFramebufferAsRefractionMap(true);
    Collect();
    ASSERT_EQ(renderer->GetBehindSurfaceParticleList().GetCount(), 1u);
    ASSERT_TRUE(renderer->GetParticleList().IsEmpty());

    d->BeginScene(true, true, true);
    const float stamp = emitter->GetTimeStamp();
    AdvanceClock();
    renderer->DrawLateParticlesAndTrails(camera, true);
    EXPECT_EQ(emitter->GetTimeStamp(), stamp) << "the late pass leaves the behind-surface list";
    renderer->DrawBehindSurfaceParticlesAndTrails(camera, true);
    EXPECT_NE(emitter->GetTimeStamp(), stamp);
    d->EndScene();
}

TEST_F(SfxPass, SceneDepthIsAskedForOnlyInMainViewsWithSoftParticles)
{
    Object* sfx = Add(OA::kTypeSfx, Vector3(0.0f, 0.0f, -5.0f));
    Emitter(sfx, System(0));
    GFXRenderMap* map = GFXRenderMap::CreateResource();
    // Starting from the case that asks for depth, the other two change one condition each, so
    // either one alone must be enough to stop the request.
    struct Case
    {
        const char* name;
        uint8_t     soft;
        bool        renderMap;
        uint8_t     asked;
    } cases[] = {{"main, soft", 1, false, 1}, {"main, not soft", 0, false, 0}, {"render map, soft", 1, true, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        renderer->SetSoftParticles(c.soft);
        camera->GetCameraAttributes()->SetRenderMap(c.renderMap ? map : nullptr);
        ASSERT_EQ(View(), 1u);
        EXPECT_EQ(renderer->GetParticleDepthRequested(), c.asked);
    }
    // The low-resolution switch is kept and changes nothing.
    renderer->SetLowResolutionParticles(1);
    // The last case left the render map on the camera, so it is taken off to make this a main view
    // again.
    camera->GetCameraAttributes()->SetRenderMap(nullptr);
    renderer->SetSoftParticles(0);
    ASSERT_EQ(View(), 1u);
    EXPECT_EQ(renderer->GetLowResolutionParticles(), 1);
    camera->GetCameraAttributes()->SetRenderMap(nullptr);
    map->Release();
}

// Fog on and height fog start at the opposite of what is expected, so a call that changed nothing
// would fail. With height 1, for example, the device starts with fog on 1 and height fog 0 and
// must end with 0 and 1.
TEST_F(SfxPass, PrepareOpaqueStateFollowsTheHeightFog)
{
    for (uint8_t height : {uint8_t(0), uint8_t(1)})
    {
        SCOPED_TRACE(height ? "height fog" : "no height fog");
        renderer->SetFogCopies(1, height, 0, 0.0f, 1.0f, 0.0f);
        Matrix44 moved = Matrix44::Identity();
        // One changed element is enough to make the matrix differ from the identity that the call
        // must restore.
        moved.m[12]    = 3.0f;
        d->SetWorldMatrix(moved, &moved);
        d->SetColorWriteEnabled(false);
        d->SetFogOn(height);
        d->SetFogValue(&GFXFogSettings::heightFog, height ? 0 : 1);
        EXPECT_EQ(renderer->PrepareOpaqueState(camera, true), 1u);
        EXPECT_TRUE(SameMatrix(d->GetWorldMatrix(), Matrix44::Identity()));
        ASSERT_NE(GFXDeviceContext::GetCurrent(), nullptr);
        // 15 has the four lowest bits set, one for each of red, green, blue and alpha.
        EXPECT_EQ(GFXDeviceContext::GetCurrent()->GetStateValue(GFXDeviceContext::kStateColorWriteMask), 15u)
            << "colour writes on";
        EXPECT_EQ(d->GetFogOn(), height ? 0 : 1);
        EXPECT_EQ(d->GetFog().heightFog, height);
    }
}

// Compares each view with a baseline taken with both the option and the speed off. Only the case
// with both on may light a different set of pixels.
TEST_F(SfxPass, ParticlesTurnOnlyWithTheRotationOptionAndARotationSpeed)
{
    Object*                    sfx     = Add(OA::kTypeSfx, Vector3(0.0f, 0.0f, -5.0f));
    GFXParticleSystem*         system  = System(P::kFlagObjectSpace, 0xFF0000FF, 2.0f);
    GFXParticleSystemInstance* emitter = Emitter(sfx, system);
    ASSERT_NE(emitter, nullptr);
    const bool saved = GFXParticleSystemInstance::IsRotationEnabled();
    // The lit pixels of a view whose particles all stand turned by an eighth of a turn.
    auto footprint = [&]() {
        // A full turn is 65536 steps, so 8192 is 45 degrees. A square turned by that much covers
        // other pixels, whereas a quarter turn would map it onto itself and hide the difference.
        // The angle is written again before each view so that all footprints start alike.
        for (uint16_t i = 0; i < emitter->GetLiveCount(); ++i) emitter->GetParticles()[i].angle = 8192;
        EXPECT_EQ(View(), 1u);
        std::vector<bool> lit;
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) lit.push_back(Pixel(x, y)[0] > 128);
        return lit;
    };
    struct Case
    {
        const char* name;
        bool        option;
        float       speed;
        bool        turned;
    } cases[] = {
        {"option off", false, 1.0f, false},
        {"option on, no rotation speed", true, 0.0f, false},
        {"option on, rotation speed", true, 1.0f, true},
    };
    GFXParticleSystemInstance::SetRotationEnabled(false);
    system->SetRotationSpeed(0.0f);
    const std::vector<bool> square = footprint();
    // Without lit pixels in the baseline, two black views would compare equal and the unturned
    // cases would prove nothing.
    ASSERT_GT(std::count(square.begin(), square.end(), true), 0);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        GFXParticleSystemInstance::SetRotationEnabled(c.option);
        system->SetRotationSpeed(c.speed);
        EXPECT_EQ(footprint() != square, c.turned);
    }
    // The option is static and shared by all instances, so the earlier value is put back for the
    // tests that follow.
    GFXParticleSystemInstance::SetRotationEnabled(saved);
}
