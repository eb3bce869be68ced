#include "EngineCore/HighLevel/AI/API/AIScriptAPI_String.h"
#include <lua.hpp>
#include "EngineCore/LowLevel/Core/LuaMemory.h"

namespace
{
// The package also publishes nine functions of the Lua string library under their old names,
// unchanged. The library keeps its functions to itself, so they are read once from the table
// it fills in a state of their own; a script state never opens the library, whose table would
// take the package's name. Lua 5.1 calls the old gfind gmatch.
enum LuaStringFunction
{
    kLuaLen,
    kLuaSub,
    kLuaChar,
    kLuaRep,
    kLuaByte,
    kLuaDump,
    kLuaFind,
    kLuaGfind,
    kLuaGsub,
    kLuaStringFunctionCount
};
const char* const kLuaStringLibraryNames[kLuaStringFunctionCount] = {"len", "sub", "char", "rep", "byte", "dump", "find", "gmatch", "gsub"};

lua_CFunction s_luaStringFunctions[kLuaStringFunctionCount];
bool          s_luaStringFunctionsRead = false;

int ReadLuaStringLibrary(lua_State* lua)
{
    lua_pushcfunction(lua, &luaopen_string);
    lua_call(lua, 0, 1);
    for (int i = 0; i < kLuaStringFunctionCount; ++i)
    {
        lua_getfield(lua, -1, kLuaStringLibraryNames[i]);
        s_luaStringFunctions[i] = lua_tocfunction(lua, -1);
        lua_pop(lua, 1);
    }
    return 0;
}

// Scripts run on the frame thread only, which reads the library on the first call.
int RunLuaStringFunction(lua_State* lua, LuaStringFunction which)
{
    if (!s_luaStringFunctionsRead)
    {
        lua_State* scratch = lua_newstate(&LuaMemory::Allocate, nullptr);
        if (!scratch) return 0;
        if (lua_cpcall(scratch, &ReadLuaStringLibrary, nullptr) == 0) s_luaStringFunctionsRead = true;
        lua_close(scratch);
    }
    const lua_CFunction function = s_luaStringFunctions[which];
    return function ? function(lua) : 0;
}

int LuaStringLen(lua_State* lua) { return RunLuaStringFunction(lua, kLuaLen); }
int LuaStringSub(lua_State* lua) { return RunLuaStringFunction(lua, kLuaSub); }
int LuaStringChar(lua_State* lua) { return RunLuaStringFunction(lua, kLuaChar); }
int LuaStringRep(lua_State* lua) { return RunLuaStringFunction(lua, kLuaRep); }
int LuaStringByte(lua_State* lua) { return RunLuaStringFunction(lua, kLuaByte); }
int LuaStringDump(lua_State* lua) { return RunLuaStringFunction(lua, kLuaDump); }
int LuaStringFind(lua_State* lua) { return RunLuaStringFunction(lua, kLuaFind); }
int LuaStringGfind(lua_State* lua) { return RunLuaStringFunction(lua, kLuaGfind); }
int LuaStringGsub(lua_State* lua) { return RunLuaStringFunction(lua, kLuaGsub); }
} // namespace

// Every entry of the package is bound in the generated records; the operations built so far
// come before them.
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_StringRecords.h"
