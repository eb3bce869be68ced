// One AI event with a number argument delivered to a Lua handler: built with the message
// manager's builders, queued with SendMessage and delivered by Flush, against a bare lua_pcall
// of the same handler function with the same argument on the same Lua state. The cases are
// named <case>_Engine and <case>_Anchor so that bench/ratios.py pairs them.
#include <benchmark/benchmark.h>
#include <lua.hpp>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/MessageManager.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Scripting/Script.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceType.h"
#include "EngineCore/LowLevel/Core/Log.h"

namespace
{
struct World
{
    Game*      game   = nullptr;
    Object*    object = nullptr;
    lua_State* lua    = nullptr;
};

// A kernel on a temporary data folder, a current game, and one active object whose Ball
// model's onHit adds its argument to a global.
World& Get()
{
    static World world = [] {
        World w;
        char folder[] = "/tmp/vek-message-bench-XXXXXX";
        if (!mkdtemp(folder)) std::abort();
        const std::string root = std::string(folder) + "/";
        mkdir((root + "Resources").c_str(), 0700);
        mkdir((root + "Resources/Scripts").c_str(), 0700);
        if (FILE* f = std::fopen((root + "Resources/Scripts/Ball_Handler_onHit.lub").c_str(), "wb"))
        {
            std::fputs("function Ball.onHit(n) total = total + n end", f);
            std::fclose(f);
        }
        Kernel& kernel = Kernel::GetInstance();
        if (!kernel.Init(1)) std::abort();
        Log::SetEnabled(false);
        kernel.SetDataPath(String(root.c_str()));
        w.game = VEK_NEW(Game, kMemoryTagNone);
        kernel.SetCurrentGame(w.game);
        ResourceFactory* resources = kernel.GetResourceFactory();
        AIModel* model = static_cast<AIModel*>(resources->CreateResource(kResourceTypeAIModel));
        model->SetName(String("Ball"));
        AIModelHandler handler;
        handler.script = static_cast<Script*>(resources->GetResource(kResourceTypeScript, String("Ball_Handler_onHit")));
        if (!handler.script) std::abort();
        model->GetHandlers().Add(String("onHit"), handler);
        w.object = kernel.GetObjectFactory()->CreateObject(0, 0x80000100u);
        w.object->SetActivityFlag(Object::kActivityActive, true);
        w.game->AddRuntimeObject(w.object->GetID(), w.object);
        if (!w.object->CreateAIController() || !w.object->GetAIController()->AddInstance(model)) std::abort();
        w.lua = w.game->GetScriptHost()->GetLuaState();
        w.game->GetScriptHost()->RunString("total = 0");
        // One delivery loads and initialises the handler; the anchor then calls the very function.
        MessageManager& messages = w.game->GetMessageManager();
        messages.PushStringArgument("onHit");
        messages.PushNumberArgument(1.0f);
        messages.SendMessage(w.object, String("Ball"), MessageManager::kObjectEvent);
        messages.Flush();
        if (!w.game->GetScriptHost()->RunString("benchHandler = Ball.onHit")) std::abort();
        lua_getglobal(w.lua, "total");
        if (lua_tonumber(w.lua, -1) != 1.0) std::abort(); // the handler ran through the manager
        lua_pop(w.lua, 1);
        return w;
    }();
    return world;
}

// Out of line, as the Lua-only work below, so that a profiler can take one event at a time
// (callgrind --toggle-collect).
__attribute__((noinline)) void EngineEvent(MessageManager& messages, Object* object, const String& model)
{
    messages.PushStringArgument("onHit");
    messages.PushNumberArgument(1.0f);
    messages.SendMessage(object, model, MessageManager::kObjectEvent);
    messages.Flush();
}

void DeliverOneEvent_Engine(benchmark::State& state)
{
    World&          w        = Get();
    MessageManager& messages = w.game->GetMessageManager();
    const String    model("Ball");
    for (auto _ : state) EngineEvent(messages, w.object, model);
}

void DeliverOneEvent_Anchor(benchmark::State& state)
{
    World& w = Get();
    for (auto _ : state)
    {
        lua_getglobal(w.lua, "benchHandler");
        lua_pushnumber(w.lua, 1.0);
        if (lua_pcall(w.lua, 1, 0, 0) != 0) lua_pop(w.lua, 1);
    }
}
int PassError(lua_State*) { return 1; }

__attribute__((noinline)) void LuaWork(lua_State* L, int handlerRef, int modelRef, int thisRef, int functionRef)
{
    const int base = lua_gettop(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, handlerRef);
    lua_rawgeti(L, LUA_REGISTRYINDEX, modelRef);
    lua_rawget(L, LUA_GLOBALSINDEX);
    lua_rawgeti(L, LUA_REGISTRYINDEX, thisRef);
    lua_pushvalue(L, -2);
    lua_rawset(L, LUA_GLOBALSINDEX);
    if (!lua_istable(L, -1)) std::abort();
    lua_rawgeti(L, LUA_REGISTRYINDEX, functionRef);
    lua_rawget(L, -2);
    lua_pushnumber(L, 1.0);
    lua_pcall(L, 1, 0, base + 1);
    lua_settop(L, base);
}

// Only the Lua work each delivered event needs, whatever the engine around it costs: an error
// handler under the call, the model's table raw from the globals, the global "this" pointed at
// it, the handler raw from the table, the protected call; every key taken from the registry,
// as the script host does. ratios.py does not pair it: its time beside the anchor's is the
// least that delivery can come to.
void DeliverOneEvent_LuaWorkOnly(benchmark::State& state)
{
    World&     w = Get();
    lua_State* L = w.lua;
    lua_pushcfunction(L, &PassError);
    const int handlerRef = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_pushstring(L, "Ball");
    const int modelRef = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_pushstring(L, "this");
    const int thisRef = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_pushstring(L, "onHit");
    const int functionRef = luaL_ref(L, LUA_REGISTRYINDEX);
    for (auto _ : state) LuaWork(L, handlerRef, modelRef, thisRef, functionRef);
    for (int ref : {handlerRef, modelRef, thisRef, functionRef}) luaL_unref(L, LUA_REGISTRYINDEX, ref);
}
} // namespace

BENCHMARK(DeliverOneEvent_Engine);
BENCHMARK(DeliverOneEvent_Anchor);
BENCHMARK(DeliverOneEvent_LuaWorkOnly);

// One object event with four number arguments sent from Lua code that runs inside the Ball's AI
// call, as a handler's sends do, and delivered by Flush: through object.sendEvent by the
// object's handle, and through the ai package's own send to the running instance. Neither is
// paired by ratios.py: read each against DeliverOneEvent_Anchor, and the object send against
// the ai send.
#include "EngineCore/HighLevel/AI/AIInstanceStack.h"
#include "EngineCore/HighLevel/AI/API/PackageLookup.h"

namespace
{
void SendFourArguments(benchmark::State& state, const char* function)
{
    World&          w        = Get();
    AIScriptHost*   host     = w.game->GetScriptHost();
    MessageManager& messages = w.game->GetMessageManager();
    static const bool opened = host->OpenPackage(FindPackage("object")) &&
                               host->RunString("function benchObjectSend() object.sendEvent(hBall, 'Ball', 'onHit', 1, 2, 3, 4) end "
                                               "function benchAISend() ai.sendEvent('onHit', 1, 2, 3, 4) end");
    if (!opened || !AIInstanceStack::Push(w.object->GetAIController()->GetInstanceAt(0), true)) std::abort();
    const uint32_t handle = host->RegisterHandle(AIScriptHost::kHandleObject, w.object, false);
    lua_pushlightuserdata(w.lua, reinterpret_cast<void*>(uintptr_t(handle)));
    lua_setglobal(w.lua, "hBall");
    host->RunString("total = 0");
    for (auto _ : state)
    {
        lua_getglobal(w.lua, function);
        if (lua_pcall(w.lua, 0, 0, 0) != 0) lua_pop(w.lua, 1);
        messages.Flush();
    }
    lua_getglobal(w.lua, "total");
    // Every event reached the handler.
    if (state.iterations() < (1 << 24) && lua_tonumber(w.lua, -1) != double(state.iterations())) std::abort();
    lua_pop(w.lua, 1);
    AIInstanceStack::Pop();
}

void DeliverOneEvent_ObjectSendFourArguments(benchmark::State& state) { SendFourArguments(state, "benchObjectSend"); }
void DeliverOneEvent_AISendFourArguments(benchmark::State& state) { SendFourArguments(state, "benchAISend"); }
} // namespace

BENCHMARK(DeliverOneEvent_ObjectSendFourArguments);
BENCHMARK(DeliverOneEvent_AISendFourArguments);
