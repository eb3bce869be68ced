#pragma once
#include <cstdint>
#include <cstring>
#include <lua.hpp>
#include <gtest/gtest.h>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIInstance.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/LuaMemory.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "support/AIScriptKit.h"
#include "support/TempDir.h"
#include "PackageLookup.h"

// Runs a package's native entries from Lua, so that one Lua case drives both adapters: the
// global table n<package> holds, under each entry's name, a function that passes its Lua
// arguments as native values to the native entry (with an output array of exactly the room
// the interface gives) and hands its results back as Lua values. A Lua table argument stands
// for a value of a tag the natives do not know.
namespace NativeEntryProbe
{
typedef VekX::AIVariable Value;

// A tag no native value has: the native entries read it as "anything else".
constexpr uint8_t kUnknownTag = 7;

inline AIScriptHost* Host() { return Kernel::GetInstance().GetCurrentGame()->GetScriptHost(); }

// The handle a light userdata carries; 0 for any other value.
inline uint32_t HandleAt(lua_State* lua, int index)
{
    return lua_type(lua, index) == LUA_TLIGHTUSERDATA ? uint32_t(reinterpret_cast<uintptr_t>(lua_touserdata(lua, index))) : 0;
}

// The entry of a handle argument that names something, else null.
inline const AIScriptHost::HandleEntry* EntryAt(lua_State* lua, int index)
{
    const AIScriptHost::HandleEntry* entry = Host()->GetHandleEntry(HandleAt(lua, index));
    return entry && entry->target ? entry : nullptr;
}

// The object an object handle argument names, else null.
inline Object* ObjectAt(lua_State* lua, int index)
{
    const AIScriptHost::HandleEntry* entry = EntryAt(lua, index);
    return entry && entry->kind == AIScriptHost::kHandleObject ? static_cast<Object*>(entry->target) : nullptr;
}

inline int CallNative(lua_State* lua)
{
    const NativeAPIFunction function = reinterpret_cast<NativeAPIFunction>(lua_touserdata(lua, lua_upvalueindex(1)));
    const int               argc     = lua_gettop(lua);
    Value                   in[64], out[AIScriptAPI::Call::kMaxNativeResults];
    for (int i = 0; i < argc && i < 64; ++i)
    {
        switch (lua_type(lua, i + 1))
        {
        case LUA_TNIL: in[i].SetNil(); break;
        case LUA_TBOOLEAN: in[i].SetBoolean(lua_toboolean(lua, i + 1) != 0); break;
        case LUA_TNUMBER: in[i].SetNumber(float(lua_tonumber(lua, i + 1))); break;
        case LUA_TSTRING: in[i].SetString(lua_tostring(lua, i + 1)); break;
        case LUA_TLIGHTUSERDATA: in[i].SetHandle(HandleAt(lua, i + 1)); break;
        default:
            std::memset(static_cast<void*>(&in[i]), 0, sizeof(Value));
            std::memset(static_cast<void*>(&in[i]), kUnknownTag, 1);
            break;
        }
    }
    const int count = function(argc, in, out);
    for (int i = 0; i < count; ++i)
    {
        switch (out[i].GetTag())
        {
        case Value::kTagNumber: lua_pushnumber(lua, out[i].GetNumber()); break;
        case Value::kTagString: lua_pushstring(lua, out[i].GetStringText() ? out[i].GetStringText() : ""); break;
        case Value::kTagBoolean: lua_pushboolean(lua, out[i].GetBoolean()); break;
        case Value::kTagHandle: lua_pushlightuserdata(lua, reinterpret_cast<void*>(uintptr_t(out[i].GetHandle()))); break;
        default: lua_pushnil(lua); break;
        }
    }
    return count;
}

// Sets the global n<package> to the package's native entries; false when one has none.
inline bool Install(lua_State* lua, const char* package, const char* const* entries, size_t entryCount)
{
    lua_newtable(lua);
    for (size_t i = 0; i < entryCount; ++i)
    {
        const NativeAPIFunction function = FindNative(package, entries[i]);
        if (!function)
        {
            lua_pop(lua, 1);
            return false;
        }
        lua_pushlightuserdata(lua, reinterpret_cast<void*>(function));
        lua_pushcclosure(lua, &CallNative, 1);
        lua_setfield(lua, -2, entries[i]);
    }
    lua_setglobal(lua, (std::string("n") + package).c_str());
    return true;
}

// kind(h): the kind of a handle that names something, else nil. same(a, b): whether two
// handles name one target.
inline int Kind(lua_State* lua)
{
    const AIScriptHost::HandleEntry* entry = EntryAt(lua, 1);
    if (entry) lua_pushnumber(lua, entry->kind & 0xFF);
    else lua_pushnil(lua);
    return 1;
}

inline int Same(lua_State* lua)
{
    const AIScriptHost::HandleEntry *a = EntryAt(lua, 1), *b = EntryAt(lua, 2);
    lua_pushboolean(lua, a && b && a->target == b->target);
    return 1;
}

// show(...) gives the values as one text: numbers and booleans as Lua writes them, strings
// quoted, handles as h and the kind of what they name (h? for nothing). count(...) counts
// them; run() stores show(runCase()) in the global result, or the error.
const char* const kShowPrelude = R"(
function show(...)
  local s = ''
  for i = 1, select('#', ...) do
    local v = select(i, ...)
    local x
    if type(v) == 'string' then x = '"' .. v .. '"'
    elseif type(v) == 'userdata' then x = 'h' .. (kind(v) or '?')
    else x = tostring(v) end
    if i > 1 then s = s .. ', ' end
    s = s .. x
  end
  return s
end
function count(...) return select('#', ...) end
function run()
  local ok, r = pcall(function() return show(runCase()) end)
  result = ok and r or ('error: ' .. tostring(r))
end
)";

// beyond(): the handle one above the table's count. walks(): how often the handle table was walked.
inline int Beyond(lua_State* lua)
{
    lua_pushlightuserdata(lua, reinterpret_cast<void*>(uintptr_t(Host()->GetHandleCount() + 1)));
    return 1;
}

inline int Walks(lua_State* lua)
{
    lua_pushnumber(lua, Host()->GetHandleWalkCount());
    return 1;
}

// A kernel with a current game whose script host runs the cases, and a user that runs the AI
// models of handler cases. A package's test installs its natives and probes with Install, and
// names the globals a case sees in SetCaseGlobals.
class Fixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kernel.Init(1));
        kernel.SetDataPath(String((dir.Path() + "/").c_str()));
        game = VEK_NEW(Game, kMemoryTagNone);
        kernel.SetCurrentGame(game);
        host = game->GetScriptHost();
        lua  = host->GetLuaState();
    }

    void TearDown() override
    {
        for (AIModel* m : models) m->Release();
        for (Object* o : objects) o->Release();
        kernel.SetCurrentGame(nullptr);
        game->Release();
        kernel.Shutdown();
    }

    // Opens the packages on the host.
    void Open(std::initializer_list<const char*> packages)
    {
        for (const char* package : packages) ASSERT_TRUE(host->OpenPackage(FindPackage(package))) << package;
    }

    // Adds count runtime objects (ids from 0x80000010 up) to objects.
    void AddObjects(int count)
    {
        for (int i = 0; i < count; ++i)
        {
            objects.push_back(kernel.GetObjectFactory()->CreateObject(0, 0x80000010u + uint32_t(i)));
            ASSERT_TRUE(game->AddRuntimeObject(objects.back()->GetID(), objects.back()));
        }
    }

    void AddUser()
    {
        user = game->CreatePlayer(7, 0, 0);
        ASSERT_NE(user, nullptr);
    }

    // Sets n<package>, the probes kind, same, beyond and walks with the extra ones, show and
    // run, and the package's own prelude.
    void Install(const char* package, const char* const* entries, size_t entryCount,
                 std::initializer_list<std::pair<const char*, lua_CFunction>> extraProbes, const char* prelude)
    {
        ASSERT_TRUE(NativeEntryProbe::Install(lua, package, entries, entryCount));
        const std::pair<const char*, lua_CFunction> probes[] = {{"beyond", &Beyond}, {"kind", &Kind}, {"same", &Same}, {"walks", &Walks}};
        for (const auto& probe : probes) lua_register(lua, probe.first, probe.second);
        for (const auto& probe : extraProbes) lua_register(lua, probe.first, probe.second);
        ASSERT_TRUE(host->RunString(kShowPrelude));
        ASSERT_TRUE(host->RunString(prelude));
    }

    // The package through the adapter under test and the handles a case names.
    virtual void SetCaseGlobals(bool native) = 0;

    void SetHandle(const char* name, uintptr_t handle)
    {
        lua_pushlightuserdata(lua, reinterpret_cast<void*>(handle));
        lua_setglobal(lua, name);
    }

    std::string Result()
    {
        lua_getglobal(lua, "result");
        std::string text = lua_isstring(lua, -1) ? lua_tostring(lua, -1) : "no result";
        lua_pop(lua, 1);
        return text;
    }

    // Makes the code the body of runCase and sets result = nil.
    void SetCase(const std::string& code)
    {
        host->RunString("result = nil");
        EXPECT_TRUE(host->RunString(("function runCase() " + code + "\nend").c_str())) << code;
    }

    // Runs the code and shows its results; the handle table stays as it is.
    std::string Show(const std::string& code)
    {
        SetCase(code);
        EXPECT_TRUE(host->RunString("run()"));
        return Result();
    }

    // Runs the case's code outside any AI call; the handle table is then reset as the end of
    // a call resets it.
    std::string RunDirect(const std::string& code, bool native)
    {
        SetCaseGlobals(native);
        const std::string text = Show(code);
        host->ResetHandles();
        return text;
    }

    // A model of that name whose handler onCase runs the case code set last, added to the user.
    AIInstance* HandlerInstance(const char* modelName)
    {
        std::string shortName = modelName;
        shortName             = shortName.substr(shortName.rfind('/') + 1);
        models.push_back(AIScriptKit::BuildModel(
            dir, AIScriptKit::ModelRecipe(modelName, {}, {}, {}, {{"onCase", "function " + shortName + ".onCase() run() end"}})));
        EXPECT_NE(models.back(), nullptr);
        if (!models.back()) return nullptr;
        EXPECT_TRUE(host->RegisterModel(models.back()));
        return user->GetAIController()->AddInstance(models.back());
    }

    // Runs the case's code from the handler of an AI model that the user runs.
    std::string RunInHandler(const std::string& code, AIInstance* instance)
    {
        if (!instance) return "no instance";
        SetCaseGlobals(false);
        SetCase(code);
        EXPECT_TRUE(instance->CallHandler("onCase", 0, nullptr));
        EXPECT_EQ(host->GetHandleCount(), 0u); // the end of the call emptied the handle table
        return Result();
    }

    // The same from one model, Cases, made at the first call.
    std::string RunInHandler(const std::string& code)
    {
        if (!handlerInstance)
        {
            handlerInstance = HandlerInstance("Cases");
            EXPECT_NE(handlerInstance, nullptr);
        }
        return RunInHandler(code, handlerInstance);
    }

    // Cases: the code of each and the text show gives for its results. Each runs through the
    // Lua adapter, the native one and from a handler of a real model.
    typedef std::vector<std::pair<std::string, std::string>> Cases;
    void RunCases(const Cases& cases, const char* behaviour)
    {
        for (const auto& c : cases)
        {
            EXPECT_EQ(RunDirect(c.first, false), c.second) << behaviour << ", Lua:\n" << c.first;
            EXPECT_EQ(RunDirect(c.first, true), c.second) << behaviour << ", native:\n" << c.first;
            EXPECT_EQ(RunInHandler(c.first), c.second) << behaviour << ", handler:\n" << c.first;
        }
    }

    // Runs the global loop() once to warm up and again with the engine's next allocation armed to
    // fail: neither the engine nor Lua may allocate in the second run, whose results stay on the
    // stack.
    void RunLoopAllocatingNothing(const char* adapter, int results)
    {
        lua_getglobal(lua, "loop");
        lua_pushvalue(lua, -1);
        ASSERT_EQ(lua_pcall(lua, 0, results, 0), 0) << adapter; // warms the stack up
        lua_pop(lua, results);
        const uint32_t blocks = Memory::GetAllocationCount(), luaBlocks = LuaMemory::GetAllocationCount();
        Memory::FailNextAllocations(1);
        const int status = lua_pcall(lua, 0, results, 0);
        void* probe = Memory::Alloc(1, kMemoryTagNone, __FILE__, __LINE__);
        Memory::FailNextAllocations(0);
        ASSERT_EQ(status, 0) << adapter;
        EXPECT_EQ(probe, nullptr) << adapter << ": the loop allocated";
        if (probe) Memory::Free(probe, 1);
        EXPECT_EQ(Memory::GetAllocationCount(), blocks) << adapter;
        EXPECT_EQ(LuaMemory::GetAllocationCount(), luaBlocks) << adapter;
    }

    Kernel&               kernel = Kernel::GetInstance();
    TempDir               dir;
    Game*                 game = nullptr;
    AIScriptHost*         host = nullptr;
    lua_State*            lua  = nullptr;
    GamePlayer*           user = nullptr;
    std::vector<Object*>  objects;
    std::vector<AIModel*> models;
    AIInstance*           handlerInstance = nullptr;
};
} // namespace NativeEntryProbe
