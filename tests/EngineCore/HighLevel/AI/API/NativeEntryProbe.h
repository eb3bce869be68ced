#pragma once
#include <cstdint>
#include <cstring>
#include <lua.hpp>
#include <string>
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/Kernel/Kernel.h"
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
} // namespace NativeEntryProbe
