#pragma once
#include <gtest/gtest.h>
#include <filesystem>
#include <lua.hpp>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIInstance.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectSfxAttributes.h"
#include "EngineCore/HighLevel/Rendering/RendererSceneFixture.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystem.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystemInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXPolygonTrail.h"
#include "EngineCore/LowLevel/Graphics/GFXPolygonTrailInstance.h"
#include "support/AIScriptKit.h"
#include "support/ScriptCallRunner.h"
#include "PackageLookup.h"

// A particle system: opaque particles of one colour and size, emitted at the rate (a
// fraction of the maximum count a second) after an initial burst (a fraction of the
// maximum count), from a point or over a shape of that radius, moving at the speed (a
// fraction of the emitter's) and living 32 s.
struct SfxSystemRecipe
{
    uint16_t maxCount  = 16;
    float    burst     = 0.5f;
    float    rate      = 0.0f;
    float    speed     = 0.0f;
    bool     autoStart = true;
    uint32_t color     = 0xFFFFFFFF;
    float    size      = 1.0f;
    uint32_t flags     = 0;
    uint8_t  shape     = GFXParticleSystem::kShapePoint;
    float    radius    = 0.0f;
};

// The Mesa window's renderer and scene with a current game whose script host has the sfx and
// object packages open; sfx objects in the scene with emitters of particle systems and trails
// the test describes, and the arguments and results the sfx tests compare through both
// adapters.
class SfxPackageTest : public RendererSceneFixture
{
protected:
    typedef ScriptCallRunner::Arg     Arg;
    typedef ScriptCallRunner::Result  Result;
    typedef ScriptCallRunner::Results Results;
    typedef GFXParticleSystemInstance Emitter;
    typedef GFXPolygonTrailInstance   Trail;

    static constexpr float kStep = 0.05f;

    void SetUp() override
    {
        RendererSceneFixture::SetUp();
        if (HasFatalFailure()) return;
        game = VEK_NEW(Game, kMemoryTagNone);
        kernel.SetCurrentGame(game);
        host = game->GetScriptHost();
        ASSERT_TRUE(host->OpenPackage(FindPackage("sfx")));
        ASSERT_TRUE(host->OpenPackage(FindPackage("object")));
    }
    void TearDown() override
    {
        if (scene) scene->Clear();
        for (AIModel* m : models) m->Release();
        for (GFXParticleSystem* s : systems) s->Release();
        for (GFXPolygonTrail* t : trailResources) t->Release();
        if (game)
        {
            host->ResetHandles();
            kernel.SetCurrentGame(nullptr);
            game->Release();
        }
        RendererSceneFixture::TearDown();
    }

    typedef SfxSystemRecipe SystemRecipe;
    GFXParticleSystem* System(const SystemRecipe& r)
    {
        GFXParticleSystem* s = nullptr;
        EXPECT_TRUE(GFXParticleSystem::Create(s));
        if (!s) return nullptr;
        systems.push_back(s);
        s->SetMaxParticleCount(r.maxCount);
        s->SetInitialBurst(r.burst);
        s->SetEmissionRate(r.rate);
        s->SetLifeTime(1.0f);
        s->SetInitialSpeed(r.speed);
        s->SetGravity(0.0f);
        // Every particle alike: no randomness in life, speed, size or force.
        s->SetLifeTimeRandomness(0.0f);
        s->SetInitialSpeedRandomness(0.0f);
        s->SetSizeRandomness(0.0f);
        s->SetCustomForceRandomness(0.0f);
        for (uint32_t k = 0; k < 4; ++k)
        {
            s->SetColor(k, r.color);
            s->SetSize(k, r.size);
        }
        s->SetShape(r.shape);
        s->SetShapeParameter(1, r.radius);
        s->SetFlag(GFXParticleSystem::kFlagStartAutomatically, r.autoStart);
        for (uint32_t f = 1; f <= 0x8000; f <<= 1)
            if (r.flags & f) s->SetFlag(f, true);
        return s;
    }
    // An opaque white trail of constant width laying a point every 0.04 s that lives 10 s.
    GFXPolygonTrail* TrailResource()
    {
        GFXPolygonTrail* t = nullptr;
        EXPECT_TRUE(GFXPolygonTrail::Create(t));
        if (!t) return nullptr;
        trailResources.push_back(t);
        t->SetFlag(GFXPolygonTrail::kFlagStartAutomatically, true);
        t->SetHeadColor(0xFFFFFFFF);
        t->SetMiddleColor(0xFFFFFFFF);
        t->SetTailColor(0xFFFFFFFF);
        t->SetEndWidth(1.0f);
        t->SetPointInterval(0.04f);
        t->SetPointLife(10.0f);
        t->SetMaxPointCount(64);
        return t;
    }
    // A visible sfx object at the place with that many emitters of the system and trails.
    Object* Effect(const Vector3& at, uint32_t emitters, uint32_t trails, const SystemRecipe& recipe = SystemRecipe())
    {
        Object*            o      = Add(ObjectAttributes::kTypeSfx, at);
        GFXParticleSystem* system = emitters ? System(recipe) : nullptr;
        for (uint32_t i = 0; i < emitters; ++i) EXPECT_NE(o->GetSfxAttributes()->AddParticleEmitter(system), nullptr);
        for (uint32_t i = 0; i < trails; ++i) EXPECT_NE(o->GetSfxAttributes()->AddTrail(TrailResource()), nullptr);
        return o;
    }
    static Emitter* EmitterOf(Object* o, uint32_t i) { return o->GetSfxAttributes()->GetParticleEmitterAt(i); }
    static Trail*   TrailOf(Object* o, uint32_t i) { return o->GetSfxAttributes()->GetTrailAt(i); }
    // The object's effects advanced by that many frames (its fields placed in world space first).
    static void Advance(Object* o, int frames, float dt = kStep)
    {
        for (int i = 0; i < frames; ++i) o->GetSfxAttributes()->Update(dt);
    }

    // The object runs a model of that name with the handlers, saved under the data path.
    AIInstance* RunModel(Object* object, const char* name, std::vector<AIScriptKit::HandlerRecipe> handlers)
    {
        std::filesystem::create_directories(dir.File("Resources/AIModels"));
        AIModel* model = AIScriptKit::BuildModel(dir, AIScriptKit::ModelRecipe(name, {}, {}, {}, handlers));
        EXPECT_NE(model, nullptr);
        if (!model) return nullptr;
        models.push_back(model);
        EXPECT_TRUE(model->Save());
        EXPECT_TRUE(object->CreateAIController());
        return object->GetAIController()->AddInstance(model);
    }
    // One frame: the scene updated, then drawn.
    void Frame()
    {
        scene->Update(kStep, frame++);
        EXPECT_EQ(View(), 1u);
    }

    Results Run(const std::string& entry, std::vector<Arg> args, bool native)
    {
        return ScriptCallRunner::Run(*host, "sfx", ScriptCallRunner::Call{entry, std::move(args)}, native);
    }
    static Arg O(Object* o) { return Arg::Handle(AIScriptHost::kHandleObject, o); }
    static Results Ns(std::initializer_list<double> values)
    {
        Results r;
        for (double v : values) r.push_back(Result::Number(v));
        return r;
    }
    static Results Bs(bool b) { return Results{Result::Boolean(b)}; }
    static Results Nils(size_t n) { return Results(n, Result::Nil()); }
    static const char* How(bool native) { return native ? "native " : "Lua "; }
    // Three numbers within the tolerance of the vector.
    static bool NearVector(const Results& got, const Vector3& v, double tolerance = 1e-5)
    {
        if (got.size() != 3) return false;
        const float want[3] = {v.x, v.y, v.z};
        for (size_t i = 0; i < 3; ++i)
            if (got[i].type != Result::kNumber || std::fabs(got[i].number - want[i]) > tolerance) return false;
        return true;
    }
    static bool Near(const Vector3& a, const Vector3& b, float tolerance = 1e-5f)
    {
        return std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance && std::fabs(a.z - b.z) <= tolerance;
    }

    // Runs the Lua code, which gives a number, once to warm up and once more watching that
    // nothing asks for memory.
    void ExpectLuaAllocatesNothing(const char* code)
    {
        ScriptCallRunner::LuaChunk chunk(host->GetLuaState(), code);
        ASSERT_TRUE(chunk.CallGivesNumber());
        ScriptCallRunner::NoAllocationWatch watch;
        EXPECT_TRUE(chunk.CallGivesNumber());
        watch.Check();
    }
    void SetGlobalHandle(const char* name, Object* o)
    {
        lua_pushlightuserdata(host->GetLuaState(), reinterpret_cast<void*>(uintptr_t(host->RegisterHandle(AIScriptHost::kHandleObject, o, false))));
        lua_setglobal(host->GetLuaState(), name);
    }

    Game*                           game = nullptr;
    AIScriptHost*                   host = nullptr;
    std::vector<GFXParticleSystem*> systems;
    std::vector<GFXPolygonTrail*>   trailResources;
    std::vector<AIModel*>           models;
    int                             frame = 0;
};
