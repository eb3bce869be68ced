/*
 * Turns recipes into a live AIModel: each Lua text goes to disk under a resource name and comes
 * back through the kernel's resource factory, so scripts take the loading path of real ones.
 * BuildObjectHandlerModel only wraps its bodies and hands them to BuildModel. ReadLog and Eval
 * share ValueText, so logged and evaluated values compare as the same text, and both leave the Lua
 * stack as they found it. The kernel must have its resource factory before a model is built.
 */
#include "support/AIScriptKit.h"
#include <cstdio>
#include <filesystem>
#include <lua.hpp>
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/Scripting/Script.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "support/TempDir.h"

namespace AIScriptKit
{
// select('#',...) counts nil arguments, which the length of the table may not: rec(1,nil) stores
// n=2 with slot 2 absent.
const char* const kRecorder = "log={} function rec(...) log[#log+1]={n=select('#',...),...} end";

void WriteScript(const TempDir& dir, const std::string& name, const std::string& code)
{
    // The name's folders come before the resources folder.
    const size_t      slash = name.rfind('/');
    // "b" becomes "Resources/Scripts/b.lub" and "a/b" becomes "a/Resources/Scripts/b.lub".
    const std::string file  = slash == std::string::npos ? "Resources/Scripts/" + name + ".lub"
                                                         : name.substr(0, slash + 1) + "Resources/Scripts/" + name.substr(slash + 1) + ".lub";
    std::filesystem::create_directories(std::filesystem::path(dir.File(file)).parent_path());
    dir.WriteFile(file, code);
}

namespace
{
Script* MakeScript(const TempDir& dir, const std::string& name, const std::string& code)
{
    // Empty text writes no file, and the null goes into the model in place of a script.
    if (code.empty()) return nullptr;
    WriteScript(dir, name, code);
    ResourceFactory* factory = Kernel::GetInstance().GetResourceFactory();
    // The file must exist by now. The factory gets the resource name, without the scripts folder
    // or the .lub ending.
    return static_cast<Script*>(factory->GetResource(kResourceTypeScript, String(name.c_str())));
}

// Switches on the real type instead of converting: lua_tostring would turn a number on the stack
// into a string in place.
std::string ValueText(lua_State* lua, int index)
{
    char number[64];
    switch (lua_type(lua, index))
    {
    case LUA_TNIL: return "nil";
    case LUA_TBOOLEAN: return lua_toboolean(lua, index) ? "true" : "false";
    case LUA_TNUMBER:
        // The # keeps the number 5 ("#5") apart from the string "5". %g keeps six significant
        // digits, so 1234567 reads "#1.23457e+06".
        std::snprintf(number, sizeof(number), "#%g", lua_tonumber(lua, index));
        return number;
    // The explicit length keeps zero bytes inside the string.
    case LUA_TSTRING: return std::string(lua_tostring(lua, index), lua_objlen(lua, index));
    case LUA_TLIGHTUSERDATA:
        // The pointer value is cut to an unsigned int and printed in decimal.
        std::snprintf(number, sizeof(number), "h%u", unsigned(reinterpret_cast<uintptr_t>(lua_touserdata(lua, index))));
        return number;
    case LUA_TTABLE: return "table";
    case LUA_TFUNCTION: return "function";
    default: return "other";
    }
}
} // namespace

AIModel* BuildModel(const TempDir& dir, const ModelRecipe& recipe)
{
    ResourceFactory* factory = Kernel::GetInstance().GetResourceFactory();
    AIModel*         model   = static_cast<AIModel*>(factory->CreateResource(kResourceTypeAIModel));
    if (!model) return nullptr;
    model->SetName(String(recipe.name.c_str()));
    for (const std::string& v : recipe.variables) model->GetVariables().Add(String(v.c_str()), AIModelVariable());
    for (const auto& f : recipe.functions)
        model->GetFunctions().Add(String(f.first.c_str()), MakeScript(dir, recipe.name + "_Function_" + f.first, f.second));
    for (const StateRecipe& s : recipe.states)
    {
        AIModelState state;
        // State "Idle" of model "M" gets scripts named "M_State_Idle_onEnter", "_onLoop" and
        // "_onLeave".
        const std::string base = recipe.name + "_State_" + s.name;
        state.onEnter = MakeScript(dir, base + "_onEnter", s.onEnter);
        state.onLoop  = MakeScript(dir, base + "_onLoop", s.onLoop);
        state.onLeave = MakeScript(dir, base + "_onLeave", s.onLeave);
        // Only the low eight bits of the recipe's flags are kept: 0x101 is stored as 1.
        state.flags   = uint8_t(s.flags);
        model->GetStates().Add(String(s.name.c_str()), state);
    }
    for (const HandlerRecipe& h : recipe.handlers)
    {
        AIModelHandler handler;
        handler.script = MakeScript(dir, recipe.name + "_Handler_" + h.name, h.code);
        handler.flags  = uint8_t(h.flags);
        model->GetHandlers().Add(String(h.name.c_str()), handler);
    }
    model->SetInitialState(String(recipe.initialState.c_str()));
    return model;
}

AIModel* BuildObjectHandlerModel(const TempDir& dir, const std::string& name,
                                 const std::vector<std::pair<std::string, std::string>>& handlers)
{
    std::vector<HandlerRecipe> recipes;
    // The newline before "end" keeps a body that finishes with a line comment from swallowing it.
    for (const auto& h : handlers)
        recipes.emplace_back(h.first, "function " + name + "." + h.first + "()\n  local o = this.getObject()\n  " + h.second + "\nend");
    return BuildModel(dir, ModelRecipe(name, {}, {}, {}, recipes));
}

std::vector<std::vector<std::string>> ReadLog(lua_State* lua, const char* global)
{
    std::vector<std::vector<std::string>> out;
    lua_getglobal(lua, global);
    // A global that is missing or no table gives the same empty result as an empty log.
    if (!lua_istable(lua, -1))
    {
        lua_pop(lua, 1);
        return out;
    }
    // An absolute index, because the pushes in the loop shift relative ones.
    const int list = lua_gettop(lua);
    for (int i = 1; i <= int(lua_objlen(lua, list)); ++i)
    {
        lua_rawgeti(lua, list, i);
        std::vector<std::string> entry;
        lua_getfield(lua, -1, "n");
        const int n = int(lua_tonumber(lua, -1));
        lua_pop(lua, 1);
        for (int a = 1; a <= n; ++a)
        {
            lua_rawgeti(lua, -1, a);
            entry.push_back(ValueText(lua, -1));
            lua_pop(lua, 1);
        }
        out.push_back(entry);
        lua_pop(lua, 1);
    }
    lua_pop(lua, 1);
    return out;
}

std::string Eval(lua_State* lua, const std::string& text)
{
    const int base = lua_gettop(lua);
    std::string result;
    // A failed load and a failed call both leave their message on top, so one branch serves both.
    // An error value that is neither string nor number gives "error: " alone. One result is asked
    // for, so text that returns nothing gives "nil".
    if (luaL_loadstring(lua, text.c_str()) != 0 || lua_pcall(lua, 0, 1, 0) != 0)
        result = std::string("error: ") + (lua_tostring(lua, -1) ? lua_tostring(lua, -1) : "");
    else
        result = ValueText(lua, -1);
    lua_settop(lua, base);
    return result;
}
} // namespace AIScriptKit
