#pragma once
#include <gtest/gtest.h>
#include <cmath>
#include <initializer_list>
#include <lua.hpp>
#include <string>
#include <vector>
#include <ode/ode.h>
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIInstance.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/Dynamics/DYNController.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneDynamicsManager.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshGenerator.h"
#include "support/AIScriptKit.h"
#include "support/ScriptCallRunner.h"
#include "support/TempDir.h"
#include "NativeEntryProbe.h"
#include "PackageLookup.h"

// A started kernel with a current game whose script host has the dynamics package open, and a
// loaded scene of that game (with its physics world) whose objects the cases give bodies.
// Cases run each entry through both adapters with ScriptCallRunner; the scene's dynamics
// manager steps the bodies.
class DynamicsPackageTest : public NativeEntryProbe::Fixture
{
protected:
    typedef ScriptCallRunner::Arg     Arg;
    typedef ScriptCallRunner::Result  Result;
    typedef ScriptCallRunner::Results Results;

    // Two fixed steps of the default 1/120 s.
    static constexpr float kFrame = 1.0f / 60.0f;
    // Shorter than one step: the manager only counts it.
    static constexpr float kShortFrame = 0.001f;

    void SetUp() override
    {
        NativeEntryProbe::Fixture::SetUp();
        Open({"ai", "object", "dynamics"});
        ASSERT_TRUE(game->AddSceneReference(String("Level"), 0));
        scene = game->GetScene(CRC32::ComputeString("Level", 0));
        ASSERT_NE(scene, nullptr);
        scene->SetFlag(Scene::kFlagLoaded, true);
    }
    void TearDown() override
    {
        // The objects hold their own references on the meshes.
        for (Resource* r : resources) r->Release();
        NativeEntryProbe::Fixture::TearDown();
    }
    // The cases call the entries through ScriptCallRunner, not through Lua case text.
    void SetCaseGlobals(bool) override {}

    SceneDynamicsManager& Manager() { return *scene->GetDynamicsManager(); }

    // An object of the scene at the position, with the attribute kinds; the scene holds it.
    Object* Add(const Vector3& at = Vector3::Zero(), uint32_t kinds = 0)
    {
        Object* o = kernel.GetObjectFactory()->CreateObject(kinds, 0);
        EXPECT_NE(o, nullptr);
        if (!o) return nullptr;
        o->GetTransform().SetTranslation(at, Transform::kGlobalSpace);
        o->UpdateGlobalTransform(true);
        EXPECT_TRUE(scene->AddObject(o));
        o->Release();
        return o;
    }
    // A static box collider of 40 x 1 x 40 whose top face lies at y = 0.
    Object* Ground()
    {
        GFXMesh* mesh = static_cast<GFXMesh*>(kernel.GetResourceFactory()->NewResource(kResourceTypeMesh, String("Meshes/ground")));
        EXPECT_NE(mesh, nullptr);
        if (!mesh) return nullptr;
        resources.push_back(mesh);
        EXPECT_TRUE(GFXMeshGenerator::GetInstance().BuildBox(mesh->AddSubset(), Vector3(40, 1, 40), Vector3(0, -0.5f, 0)));
        mesh->UpdateBoundingVolumesFromSubsetBoxes();
        Object* o = kernel.GetObjectFactory()->CreateObject(ObjectAttributes::kTypeShape | ObjectAttributes::kTypeCollider, 0);
        EXPECT_TRUE(o && o->GetShapeAttributes()->SetMesh(mesh));
        if (!o) return nullptr;
        o->UpdateGlobalTransform(true);
        EXPECT_TRUE(scene->AddObject(o));
        o->Release();
        return o;
    }

    Results Run(const char* entry, std::vector<Arg> args, bool native)
    {
        return ScriptCallRunner::Run(*host, "dynamics", ScriptCallRunner::Call{entry, std::move(args)}, native);
    }
    static Arg O(Object* o) { return Arg::Handle(AIScriptHost::kHandleObject, o); }
    Arg        SceneHandle() { return Arg::Handle(AIScriptHost::kHandleScene, scene); }
    // A handle beyond every table the cases fill.
    static Arg Bad() { return Arg::RawHandle(0x7FFFFF); }
    static Results Ns(std::initializer_list<double> values)
    {
        Results r;
        for (double v : values) r.push_back(Result::Number(v));
        return r;
    }
    static Results Bs(bool b) { return Results{Result::Boolean(b)}; }
    static Results Nils(int count) { return Results(size_t(count), Result::Nil()); }
    static const char* How(bool native) { return native ? "native" : "Lua"; }

    // Scene dynamics frames of dt each.
    void Frames(int count, float dt = kFrame)
    {
        for (int i = 0; i < count; ++i) Manager().Update(dt);
    }
    // Whole scene updates (dynamics, then the objects' AI) of 1/60 s.
    void SceneSeconds(float seconds)
    {
        for (int i = 0; i < int(seconds * 60.0f + 0.5f); ++i) scene->Update(kFrame, -1);
    }
    static float Height(Object* o) { return o->GetTransform().GetGlobalTranslation().y; }
    static float BodyMass(dBodyID body)
    {
        dMass m;
        dBodyGetMass(body, &m);
        return float(m.mass);
    }

    // A model whose handlers are given as (name, code); kept until the end of the test.
    AIModel* Model(const char* name, std::vector<AIScriptKit::HandlerRecipe> handlers)
    {
        AIModel* model = AIScriptKit::BuildModel(dir, AIScriptKit::ModelRecipe(name, {}, {}, {}, std::move(handlers)));
        EXPECT_NE(model, nullptr);
        if (model) models.push_back(model);
        return model;
    }
    // The object runs the model; its onInit runs at the object's next scene update.
    AIInstance* Attach(Object* o, AIModel* model)
    {
        if (!o->GetAIController()) { EXPECT_TRUE(o->CreateAIController()); }
        AIInstance* instance = o->GetAIController() ? o->GetAIController()->AddInstance(model) : nullptr;
        EXPECT_NE(instance, nullptr);
        return instance;
    }

    // The Lua global name holds a handle to the object.
    void SetGlobalHandle(const char* name, Object* o)
    {
        const uint32_t h = host->RegisterHandle(AIScriptHost::kHandleObject, o, false);
        lua_pushlightuserdata(lua, reinterpret_cast<void*>(uintptr_t(h)));
        lua_setglobal(lua, name);
    }
    // Runs Lua code in the host's state; the code returns a number. False when it did not run.
    bool RunLua(const std::string& code)
    {
        ScriptCallRunner::LuaChunk chunk(lua, code.c_str());
        return chunk.CallGivesNumber();
    }

    // One entry called with the arguments that follow the handle, and its neutral results.
    struct NeutralRow
    {
        const char*      entry;
        std::vector<Arg> args;
        Results          results;
        bool             luaOnly;
    };
    // Every row through both adapters on a handle that names nothing, a scene handle and an
    // object without dynamics controller: the neutral results, and the object still has no
    // controller.
    void ExpectNeutralResults(const std::vector<NeutralRow>& rows)
    {
        Object* bare = Add();
        for (bool native : {false, true})
        {
            SCOPED_TRACE(How(native));
            const std::pair<const char*, Arg> targets[] = {{"invalid", Bad()}, {"scene", SceneHandle()}, {"no controller", O(bare)}};
            for (const auto& target : targets)
            {
                SCOPED_TRACE(target.first);
                for (const NeutralRow& row : rows)
                {
                    if (native && row.luaOnly) continue;
                    std::vector<Arg> args = {target.second};
                    args.insert(args.end(), row.args.begin(), row.args.end());
                    EXPECT_EQ(Run(row.entry, args, native), row.results) << row.entry;
                }
            }
        }
        EXPECT_EQ(bare->GetDYNController(), nullptr);
    }

    // One entry called again and again on the object the global h names; args follow h.
    struct Repeated
    {
        const char*      entry;
        std::vector<Arg> args;
        bool             luaOnly = false;
    };
    // Each entry 10,000 times through its Lua function and again through its native binding:
    // neither may ask the engine for memory once warmed up.
    void ExpectNoAllocations(Object* o, const std::vector<Repeated>& calls)
    {
        const uint32_t h = host->RegisterHandle(AIScriptHost::kHandleObject, o, false);
        lua_pushlightuserdata(lua, reinterpret_cast<void*>(uintptr_t(h)));
        lua_setglobal(lua, "h");
        std::string code = "for i = 1, 10000 do\n";
        for (const Repeated& c : calls)
        {
            code += "  dynamics." + std::string(c.entry) + "(h";
            for (const Arg& a : c.args)
            {
                if (a.type == Arg::kString) code += ", '" + a.text + "'";
                else if (a.type == Arg::kBoolean) code += a.boolean ? ", true" : ", false";
                else if (a.type == Arg::kNil) code += ", nil";
                else code += ", " + std::to_string(a.number);
            }
            code += ")\n";
        }
        code += "end\nreturn 0";
        ScriptCallRunner::LuaChunk chunk(lua, code.c_str());
        ASSERT_TRUE(chunk.CallGivesNumber()) << code; // warms up
        {
            ScriptCallRunner::NoAllocationWatch watch;
            EXPECT_TRUE(chunk.CallGivesNumber());
            watch.Check();
        }
        for (const Repeated& c : calls)
        {
            if (c.luaOnly) continue;
            const NativeAPIFunction native = FindNative("dynamics", c.entry);
            ASSERT_NE(native, nullptr) << c.entry;
            VekX::AIVariable in[8], out[4];
            in[0].SetHandle(h);
            for (size_t i = 0; i < c.args.size() && i < 7; ++i)
            {
                const Arg& a = c.args[i];
                if (a.type == Arg::kString) in[i + 1].SetString(a.text.c_str());
                else if (a.type == Arg::kBoolean) in[i + 1].SetBoolean(a.boolean);
                else if (a.type == Arg::kNil) in[i + 1].SetNil();
                else in[i + 1].SetNumber(float(a.number));
            }
            native(int(c.args.size()) + 1, in, out); // warms up
            ScriptCallRunner::NoAllocationWatch watch;
            for (int i = 0; i < 10000; ++i) native(int(c.args.size()) + 1, in, out);
            watch.Check();
        }
    }

    Scene*                 scene = nullptr;
    std::vector<Resource*> resources;
};
