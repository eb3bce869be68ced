#pragma once
#include <string>
#include <utility>
#include <vector>

struct lua_State;
class AIModel;
class TempDir;

// Builds AI models in memory whose scripts come from Lua text written as "lub" files under
// the data path, and reads values back out of a Lua state.
namespace AIScriptKit
{
struct StateRecipe
{
    StateRecipe(std::string n, std::string enter = "", std::string loop = "", std::string leave = "", unsigned f = 0)
        : name(std::move(n)), onEnter(std::move(enter)), onLoop(std::move(loop)), onLeave(std::move(leave)), flags(f) {}
    std::string name, onEnter, onLoop, onLeave; // empty text: no script
    unsigned    flags = 0;
};
struct HandlerRecipe
{
    HandlerRecipe(std::string n, std::string c, unsigned f = 0) : name(std::move(n)), code(std::move(c)), flags(f) {}
    std::string name, code;
    unsigned    flags = 0;
};
struct ModelRecipe
{
    ModelRecipe(std::string n, std::vector<std::string> v = {}, std::vector<std::pair<std::string, std::string>> f = {},
              std::vector<StateRecipe> s = {}, std::vector<HandlerRecipe> h = {}, std::string initial = "")
        : name(std::move(n)), variables(std::move(v)), functions(std::move(f)), states(std::move(s)), handlers(std::move(h)),
          initialState(std::move(initial)) {}
    std::string                                      name;
    std::vector<std::string>                         variables; // numbers, default 0
    std::vector<std::pair<std::string, std::string>> functions; // name, code
    std::vector<StateRecipe>                           states;
    std::vector<HandlerRecipe>                         handlers;
    std::string                                      initialState;
};

// The model holds one reference on each of its scripts; the caller owns the model's first
// reference. Script files are written as "<model>_Function_<name>.lub" and so on.
AIModel* BuildModel(const TempDir& dir, const ModelRecipe& recipe);
// A model of the name whose handlers (name, body) each run their body with the instance's
// object in the local o.
AIModel* BuildObjectHandlerModel(const TempDir& dir, const std::string& name,
                                 const std::vector<std::pair<std::string, std::string>>& handlers);
// Writes one script file under its resource name.
void WriteScript(const TempDir& dir, const std::string& name, const std::string& code);

// The Lua text that makes the global `log` a list and `rec(...)` append its arguments to it.
extern const char* const kRecorder;
// The entries of a global list of argument lists made by rec: each value as text (nil, true,
// false, #<number>, h<handle>, or the string itself), in order, trailing nils included.
std::vector<std::vector<std::string>> ReadLog(lua_State* lua, const char* global = "log");
// Runs text on the state (outside the host) and gives the first result as ReadLog's text, or
// "error: <message>".
std::string Eval(lua_State* lua, const std::string& text);
} // namespace AIScriptKit
