// The base library functions the script host replaces: the chunk loaders refuse binary chunks
// (the Lua 5.1 loader does not verify bytecode, so a crafted chunk could escape the script
// sandbox; only the engine's own script dumps load as binary, through the C interface), and
// collectgarbage keeps the numeric form older scripts use.
#include <cstdio>
#include <lua.hpp>
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/Scripting/Script.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogChannel.h"

namespace
{
const char kRefusedMessage[] = "binary chunks are refused";

bool IsBinary(const char* bytes, size_t size) { return size && uint8_t(bytes[0]) == Script::kBinaryChunkSignature; }

int Refuse(lua_State* lua)
{
    Log::Warning(kLogChannelScripting, "Refused to load a binary Lua chunk");
    lua_pushnil(lua);
    lua_pushstring(lua, kRefusedMessage);
    return 2;
}

// Lua's failure result of the loaders: nil and the message, or the function.
int LoadResult(lua_State* lua, int status)
{
    if (status == 0) return 1;
    lua_pushnil(lua);
    lua_insert(lua, -2);
    return 2;
}

int SafeLoadString(lua_State* lua)
{
    size_t      size  = 0;
    const char* chunk = luaL_checklstring(lua, 1, &size);
    const char* name  = luaL_optstring(lua, 2, chunk);
    if (IsBinary(chunk, size)) return Refuse(lua);
    return LoadResult(lua, luaL_loadbuffer(lua, chunk, size, name));
}

// The reader of load: the function at index 1 gives the pieces, index 3 keeps the last one
// alive. A first piece that starts a binary chunk ends the load with an error.
struct PieceReader
{
    bool first;
    bool refused;
};
const char* ReadPiece(lua_State* lua, void* data, size_t* size)
{
    PieceReader* reader = static_cast<PieceReader*>(data);
    luaL_checkstack(lua, 2, "too many nested functions");
    lua_pushvalue(lua, 1);
    lua_call(lua, 0, 1);
    if (lua_isnil(lua, -1))
    {
        lua_pop(lua, 1);
        *size = 0;
        return nullptr;
    }
    if (!lua_isstring(lua, -1)) luaL_error(lua, "reader function must return a string");
    lua_replace(lua, 3);
    const char* piece = lua_tolstring(lua, 3, size);
    if (reader->first && *size)
    {
        reader->first = false;
        if (IsBinary(piece, *size))
        {
            reader->refused = true;
            luaL_error(lua, kRefusedMessage);
        }
    }
    return piece;
}

int SafeLoad(lua_State* lua)
{
    luaL_checktype(lua, 1, LUA_TFUNCTION);
    const char* name = luaL_optstring(lua, 2, "=(load)");
    lua_settop(lua, 3);
    PieceReader reader = {true, false};
    const int   status = lua_load(lua, &ReadPiece, &reader, name);
    if (reader.refused)
    {
        lua_pop(lua, 1);
        return Refuse(lua);
    }
    return LoadResult(lua, status);
}

// Reads a whole file (standard input without a name) and compiles it as luaL_loadfile does
// (a first line starting with '#' is skipped, its line break kept); a binary chunk is refused
// (false, nothing pushed). Otherwise pushes the function or the error message and gives the
// status through `status`.
bool LoadFileChunk(lua_State* lua, const char* fileName, int& status)
{
    FILE* file = fileName ? std::fopen(fileName, "rb") : stdin;
    if (!file)
    {
        lua_pushfstring(lua, "cannot open %s", fileName);
        status = LUA_ERRFILE;
        return true;
    }
    luaL_Buffer buffer;
    luaL_buffinit(lua, &buffer);
    char   block[4096];
    size_t got = 0;
    while ((got = std::fread(block, 1, sizeof(block), file)) > 0) luaL_addlstring(&buffer, block, got);
    const bool failed = std::ferror(file) != 0;
    if (fileName) std::fclose(file);
    luaL_pushresult(&buffer);
    if (failed)
    {
        lua_pop(lua, 1);
        lua_pushfstring(lua, "cannot read %s", fileName ? fileName : "stdin");
        status = LUA_ERRFILE;
        return true;
    }
    size_t      size  = 0;
    const char* bytes = lua_tolstring(lua, -1, &size);
    size_t      skip  = 0;
    if (size && bytes[0] == '#')
    {
        while (skip < size && bytes[skip] != '\n') ++skip;
    }
    if (IsBinary(bytes + skip, size - skip))
    {
        lua_pop(lua, 1);
        return false;
    }
    if (fileName) lua_pushfstring(lua, "@%s", fileName);
    else lua_pushliteral(lua, "=stdin");
    status = luaL_loadbuffer(lua, bytes + skip, size - skip, lua_tostring(lua, -1));
    // Keep only the function or the message.
    lua_replace(lua, -3);
    lua_pop(lua, 1);
    return true;
}

int SafeLoadFile(lua_State* lua)
{
    const char* fileName = luaL_optstring(lua, 1, nullptr);
    int         status   = 0;
    if (!LoadFileChunk(lua, fileName, status)) return Refuse(lua);
    return LoadResult(lua, status);
}

int SafeDoFile(lua_State* lua)
{
    const char* fileName = luaL_optstring(lua, 1, nullptr);
    int         status   = 0;
    if (!LoadFileChunk(lua, fileName, status))
    {
        Refuse(lua);
        lua_error(lua);
    }
    if (status != 0) lua_error(lua);
    const int base = lua_gettop(lua) - 1;
    lua_call(lua, 0, LUA_MULTRET);
    return lua_gettop(lua) - base;
}

// collectgarbage(limit): a full collection when the limit is at or below the kilobytes in use
// (there is no threshold to set otherwise). The string options go to Lua's own function.
int CompatCollectGarbage(lua_State* lua)
{
    if (lua_type(lua, 1) == LUA_TNUMBER)
    {
        if (lua_tonumber(lua, 1) <= lua_Number(lua_gc(lua, LUA_GCCOUNT, 0))) lua_gc(lua, LUA_GCCOLLECT, 0);
        return 0;
    }
    const int count = lua_gettop(lua);
    lua_pushvalue(lua, lua_upvalueindex(1));
    lua_insert(lua, 1);
    lua_call(lua, count, LUA_MULTRET);
    return lua_gettop(lua);
}

void SetGlobal(lua_State* lua, const char* name, lua_CFunction function, bool withOriginal)
{
    lua_pushstring(lua, name);
    if (withOriginal)
    {
        lua_pushstring(lua, name);
        lua_rawget(lua, LUA_GLOBALSINDEX);
        lua_pushcclosure(lua, function, 1);
    }
    else
    {
        lua_pushcfunction(lua, function);
    }
    lua_rawset(lua, LUA_GLOBALSINDEX);
}
} // namespace

void AIScriptHost::InstallBaseLibraryGuards(lua_State* lua)
{
    SetGlobal(lua, "loadstring", &SafeLoadString, false);
    SetGlobal(lua, "load", &SafeLoad, false);
    SetGlobal(lua, "loadfile", &SafeLoadFile, false);
    SetGlobal(lua, "dofile", &SafeDoFile, false);
    SetGlobal(lua, "collectgarbage", &CompatCollectGarbage, true);
    // Userdata with a finaliser would let a script raise errors from inside a collection,
    // where no protected call catches them; the older base library had no such function.
    lua_pushstring(lua, "newproxy");
    lua_pushnil(lua);
    lua_rawset(lua, LUA_GLOBALSINDEX);
}
