#pragma once
#include <gtest/gtest.h>
#include <cstdint>
#include <lua.hpp>
#include <string>
#include <utility>
#include <vector>
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/MessageManager.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/Resource.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "support/AIScriptKit.h"
#include "support/ScriptCallRunner.h"
#include "support/TempDir.h"
#include "PackageLookup.h"

// A current game with two loaded scenes, "Level" and "Other", the packages a test names open,
// and `rec(...)` recording what handlers are given. Objects live in the scenes; AI models and
// resources stay in the fixture until the game is gone.
class GameSceneFixture : public ::testing::Test
{
protected:
    explicit GameSceneFixture(std::vector<const char*> packages) : m_packages(std::move(packages)) {}

    void SetUp() override
    {
        ASSERT_TRUE(kernel.Init(1));
        kernel.SetDataPath(String((dir.Path() + "/").c_str()));
        game = VEK_NEW(Game, kMemoryTagNone);
        kernel.SetCurrentGame(game);
        host = game->GetScriptHost();
        for (const char* package : m_packages) ASSERT_TRUE(host->OpenPackage(FindPackage(package))) << package;
        ASSERT_TRUE(host->RunString(AIScriptKit::kRecorder));
        scene = LoadedScene("Level");
        other = LoadedScene("Other");
        ASSERT_TRUE(scene && other);
    }
    void TearDown() override
    {
        Memory::FailNextAllocations(0);
        kernel.SetCurrentGame(nullptr);
        game->Release();
        // Held after the game: its objects may name them.
        for (Resource* resource : held) resource->Release();
        for (AIModel* model : models) model->Release();
        kernel.Shutdown();
    }
    Scene* LoadedScene(const char* name)
    {
        EXPECT_TRUE(game->AddSceneReference(String(name), 0));
        Scene* s = game->GetScene(CRC32::ComputeString(name, 0));
        if (s) s->SetFlag(Scene::kFlagLoaded, true);
        return s;
    }
    // Active at that global position, in the scene (which then holds it) or outside every scene
    // (the caller holds it).
    Object* Place(Object* o, const Vector3& at, Scene* into)
    {
        o->GetTransform().SetTranslation(at, Transform::kGlobalSpace);
        o->SetActivityFlag(Object::kActivityActive, true);
        o->UpdateGlobalTransform(true);
        if (into)
        {
            EXPECT_TRUE(into->AddObject(o));
            o->Release();
        }
        return o;
    }
    AIModel* Model(const std::string& name, std::vector<AIScriptKit::HandlerRecipe> handlers)
    {
        AIModel* model = AIScriptKit::BuildModel(dir, AIScriptKit::ModelRecipe(name, {}, {}, {}, std::move(handlers)));
        EXPECT_NE(model, nullptr);
        if (model) models.push_back(model);
        return model;
    }
    static void Attach(Object* o, AIModel* model)
    {
        ASSERT_TRUE(o->CreateAIController());
        ASSERT_NE(o->GetAIController()->AddInstance(model), nullptr);
    }
    // Queues the event for the object's instance of the model and delivers it.
    void SendEvent(Object* o, const char* model, const char* event)
    {
        MessageManager& messages = game->GetMessageManager();
        messages.PushStringArgument(event);
        messages.SendMessage(o, String(model), MessageManager::kObjectEvent);
        messages.Flush();
    }
    // A handle on the target under that Lua global, for chunks that run many calls.
    uint32_t GlobalHandle(const char* global, uint32_t kind, void* target)
    {
        const uint32_t handle = host->RegisterHandle(kind, target, false);
        lua_pushlightuserdata(host->GetLuaState(), reinterpret_cast<void*>(uintptr_t(handle)));
        lua_setglobal(host->GetLuaState(), global);
        return handle;
    }
    ScriptCallRunner::Results Run(const char* package, const char* entry, std::vector<ScriptCallRunner::Arg> args, bool native)
    {
        return ScriptCallRunner::Run(*host, package, ScriptCallRunner::Call{entry, std::move(args)}, native);
    }
    static ScriptCallRunner::Arg O(Object* o) { return ScriptCallRunner::Arg::Handle(AIScriptHost::kHandleObject, o); }
    static ScriptCallRunner::Arg S(Scene* s) { return ScriptCallRunner::Arg::Handle(AIScriptHost::kHandleScene, s); }

    Kernel&               kernel = Kernel::GetInstance();
    TempDir               dir;
    Game*                 game  = nullptr;
    AIScriptHost*         host  = nullptr;
    Scene*                scene = nullptr;
    Scene*                other = nullptr;
    std::vector<AIModel*> models;
    std::vector<Resource*> held;

private:
    std::vector<const char*> m_packages;
};
