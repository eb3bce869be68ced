// The base library functions the script host replaces: the chunk loaders refuse binary chunks
// (the Lua 5.1 loader does not verify bytecode, so a crafted chunk could escape the script
// sandbox; only the engine's own script dumps load as binary, through the C interface), the
// file loaders read only the game's own script files, and collectgarbage keeps the numeric
// form older scripts use.
#include <lua.hpp>
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/Scripting/Script.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"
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

// Game scripts come from downloaded packs: a script file is read only from the game's data
// folder (a relative name that stays inside it, links followed), only when it is a regular
// file and only up to the largest script a game ships. A refusal names the reason, never
// anything of the file; no name never reads standard input.
constexpr uint32_t kMaxScriptFileSize = 16 * 1024 * 1024;
const char kNoFileNameMessage[] = "a file name is required";

const char* RefusalReason(FileUtils::InsideRead result)
{
    switch (result)
    {
    case FileUtils::kInsideReadOutside: return "it leads outside the data folder";
    case FileUtils::kInsideReadNotRegular: return "it is not a regular file";
    case FileUtils::kInsideReadTooLarge: return "it is larger than 16 MB";
    case FileUtils::kInsideReadFailed: return "it could not be read";
    default: return "it cannot be opened";
    }
}

// Reads a script file of the data folder and compiles it as luaL_loadfile does (a first line
// starting with '#' is skipped, its line break kept); a binary chunk is refused (false,
// nothing pushed). Otherwise pushes the function or the error message and gives the status
// through `status`.
bool LoadFileChunk(lua_State* lua, const char* fileName, int& status)
{
    status = LUA_ERRFILE;
    if (!fileName)
    {
        Log::Warning(kLogChannelScripting, "Refused to load a script file without a name");
        lua_pushstring(lua, kNoFileNameMessage);
        return true;
    }
    // The chunk's name is pushed before the file is read: nothing may raise while the
    // file's bytes are held.
    lua_pushfstring(lua, "@%s", fileName);
    Buffer                      file;
    const FileUtils::InsideRead read =
        FileUtils::ReadFileInside(Kernel::GetInstance().GetDataPath(), String(fileName), kMaxScriptFileSize, file);
    if (read != FileUtils::kInsideReadDone)
    {
        lua_pop(lua, 1);
        Log::WarningF(kLogChannelScripting, "Refused to load script file '%s': %s", fileName, RefusalReason(read));
        lua_pushfstring(lua, "cannot read %s: %s", fileName, RefusalReason(read));
        return true;
    }
    const char* bytes = reinterpret_cast<const char*>(file.GetData());
    size_t      size  = file.GetSize();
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
    status = luaL_loadbuffer(lua, size > skip ? bytes + skip : "", size - skip, lua_tostring(lua, -1));
    // Keep only the function or the message.
    lua_remove(lua, -2);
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
