/*
 * Runs the "log" script package by two routes, as Lua functions on the host's Lua state and as
 * native functions fetched by FindNative, and compares what LogCapture records with the expected
 * entries. The fixture starts the kernel, sets a current game and registers three handles, so both
 * routes name the same targets by number. A call is described once as a list of Arg, which RunLua
 * turns into stack pushes and RunNative into AIVariable cells. A final test reaches the package
 * from a model's handler instead. Log's enabled flag is shared by the whole process, so it has to
 * be on again before another test starts.
 */
#include <gtest/gtest.h>
#include <cstdio>
#include <filesystem>
#include <lua.hpp>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIInstance.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogChannel.h"
#include "support/AIScriptKit.h"
#include "support/LogCapture.h"
#include "support/ScriptCallRunner.h"
#include "support/TempDir.h"
#include "PackageLookup.h"

namespace
{
typedef VekX::AIVariable Value;

// One argument of a log entry. Tables and functions exist only on the Lua side.
struct Arg
{
    enum Type { kNil, kNumber, kString, kBoolean, kHandle, kTable, kFunction } type = kNil;
    double      number  = 0.0;
    std::string text;
    bool        boolean = false;
    uint32_t    handle  = 0; // 0 and numbers past the table name nothing

    Arg() {}
    Arg(double v) : type(kNumber), number(v) {}
    // Needed beside the double form: a literal 0 converts equally well to double and to a null
    // const char*, so without an exact int match the 0 in the flag table would be ambiguous.
    Arg(int v) : type(kNumber), number(v) {}
    Arg(const char* s) : type(kString), text(s) {}
    Arg(const std::string& s) : type(kString), text(s) {}
    // A named maker rather than a constructor, because a plain bool would be promoted to int and
    // become a number argument.
    static Arg Bool(bool b) { Arg a; a.type = kBoolean; a.boolean = b; return a; }
    static Arg Handle(uint32_t h) { Arg a; a.type = kHandle; a.handle = h; return a; }
    static Arg Of(Type t) { Arg a; a.type = t; return a; }
};

// A current game whose handle table names an object of identifier 42, a scene named
// "Harbour" and a table, in that order (handles 1, 2 and 3).
class LogPackageTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        ASSERT_TRUE(kernel.Init(1));
        kernel.SetDataPath(String((dir.Path() + "/").c_str()));
        std::filesystem::create_directories(dir.File("Resources/AIModels"));
        game = VEK_NEW(Game, kMemoryTagNone);
        kernel.SetCurrentGame(game);
        host = game->GetScriptHost();
        lua  = host->GetLuaState();
        ASSERT_TRUE(host->OpenPackage(FindPackage("log")));
        object = kernel.GetObjectFactory()->CreateObject(0, 42);
        ASSERT_NE(object, nullptr);
        ASSERT_TRUE(scene.SetName(String("Harbour")));
        Handles();
    }
    void TearDown() override
    {
        // The flag outlives the fixture, so a test that stops early while logging is off would
        // otherwise silence the tests after it.
        Log::SetEnabled(true);
        object->Release();
        kernel.SetCurrentGame(nullptr);
        game->Release();
        kernel.Shutdown();
    }

    // Resetting first makes the numbering start afresh, and the asserts pin each returned number
    // to its constant. The order of registration therefore has to follow kObject, kScene, kTable.
    void Handles()
    {
        host->ResetHandles();
        ASSERT_EQ(host->RegisterHandle(AIScriptHost::kHandleObject, object, false), kObject);
        ASSERT_EQ(host->RegisterHandle(AIScriptHost::kHandleScene, &scene, false), kScene);
        ASSERT_EQ(host->RegisterHandle(AIScriptHost::kHandleTable, &table, false), kTable);
    }

    // Calls one package function through lua_pcall. Asking for LUA_MULTRET keeps whatever the
    // function returns on the stack, so an unexpected result shows up as a top above base. The
    // closing lua_settop restores the stack even after a failure, when the error message is still
    // on it.
    void RunLua(const char* entry, const std::vector<Arg>& args)
    {
        const int base = lua_gettop(lua);
        ASSERT_TRUE(ScriptCallRunner::PushLuaFunction(lua, "log", entry));
        for (const Arg& a : args)
        {
            switch (a.type)
            {
            case Arg::kNil: lua_pushnil(lua); break;
            case Arg::kNumber: lua_pushnumber(lua, a.number); break;
            case Arg::kString: lua_pushlstring(lua, a.text.data(), a.text.size()); break;
            case Arg::kBoolean: lua_pushboolean(lua, a.boolean); break;
            // The pointer value is the handle number itself, so handle 1 travels as address 1 and
            // must not be dereferenced.
            case Arg::kHandle: lua_pushlightuserdata(lua, reinterpret_cast<void*>(uintptr_t(a.handle))); break;
            case Arg::kTable: lua_newtable(lua); break;
            case Arg::kFunction: lua_pushcfunction(lua, [](lua_State*) { return 0; }); break;
            }
        }
        const int status = lua_pcall(lua, int(args.size()), LUA_MULTRET, 0);
        EXPECT_EQ(status, 0) << entry << ": " << (status ? lua_tostring(lua, -1) : "");
        EXPECT_EQ(lua_gettop(lua), base) << entry << " gives no result";
        lua_settop(lua, base);
    }

    // The native counterpart of RunLua. The returned count of results must be 0, as these entries
    // give none.
    void RunNative(const char* entry, const std::vector<Arg>& args)
    {
        const NativeAPIFunction function = FindNative("log", entry);
        ASSERT_NE(function, nullptr) << entry;
        // One spare input cell keeps in.data() pointing at a real element when the call has no
        // arguments.
        std::vector<Value> in(args.size() + 1), out(2);
        for (size_t i = 0; i < args.size(); ++i)
        {
            const Arg& a = args[i];
            switch (a.type)
            {
            case Arg::kNil: in[i].SetNil(); break;
            // Native numbers are floats. The values used here, such as 1.5, 3 and 12, are exact in
            // a float, so both routes can expect the same text.
            case Arg::kNumber: in[i].SetNumber(float(a.number)); break;
            case Arg::kString: in[i].SetString(a.text.c_str()); break;
            case Arg::kBoolean: in[i].SetBoolean(a.boolean); break;
            case Arg::kHandle: in[i].SetHandle(a.handle); break;
            // Tables and functions end up here, so cases that use them have to be marked luaOnly.
            default: ADD_FAILURE() << "no native form"; break;
            }
        }
        EXPECT_EQ(function(int(args.size()), in.data(), out.data()), 0) << entry;
    }

    static constexpr uint32_t kObject = 1, kScene = 2, kTable = 3;

    Kernel&            kernel = Kernel::GetInstance();
    TempDir            dir;
    Game*              game   = nullptr;
    AIScriptHost*      host   = nullptr;
    lua_State*         lua    = nullptr;
    Object*            object = nullptr;
    Scene              scene;
    int                table = 0; // stands for the target of a handle of another kind
};

// Renders entries for failure messages as level letter, channel number, colon and text. Text past
// 40 characters is shortened, so a 3000-character line shows its first 40 and three dots.
std::string Show(const std::vector<LogCapture::Entry>& entries)
{
    std::string out;
    for (const LogCapture::Entry& e : entries)
        out += std::string(1, e.level) + std::to_string(e.channel) + ":" + (e.text.size() > 40 ? e.text.substr(0, 40) + "..." : e.text) + " ";
    return out;
}
} // namespace

TEST_F(LogPackageTest, LinesJoinTheirArgumentsThroughBothAdapters)
{
    const std::string s3000(3000, 'x'), s100(100, 'y');
    std::vector<Arg> forty;
    for (int i = 0; i < 40; ++i) forty.push_back(s100);
    // The handle's own number, as %p prints it: never an address of the engine.
    char tableText[32];
    // Formatting the number at run time lets the expected text follow the platform's own spelling
    // of %p.
    std::snprintf(tableText, sizeof tableText, "%p", reinterpret_cast<void*>(uintptr_t(kTable)));

    struct Case
    {
        const char*      name;
        const char*      entry;
        std::vector<Arg> args;
        char             level; // 0: nothing is written
        std::string      text;
        bool             luaOnly = false;
    };
    // The lengths are picked to cross the limits. Alone, the 3000-character string comes out
    // whole; with a second argument, even an empty one, it is joined and that piece stops at 512.
    // Forty pieces of 100 make 4000 characters, of which 2047 remain. Identifier 42 appears as 2a
    // padded to eight hex digits. Handles 4 and 9 lie past the three registered ones. A line that
    // joins to nothing is not written at all.
    const std::vector<Case> cases = {
        {"strings and a number", "message", {"a", 1.5, "b"}, 'M', "a1.5b"},
        {"nil and booleans", "warning", {Arg(), Arg::Bool(true), Arg::Bool(false)}, 'W', "niltruefalse"},
        // One number alone is formatted, not taken as a string.
        {"one number", "error", {12}, 'E', "12"},
        {"mixed with a trailing nil", "message", {"x=", 3, Arg::Bool(true), Arg()}, 'M', "x=3truenil"},
        {"one long string is whole", "message", {s3000}, 'M', s3000},
        {"a long string among others is cut", "message", {s3000, ""}, 'M', s3000.substr(0, 512)},
        {"the joined text is cut at its room", "warning", forty, 'W', std::string(2047, 'y')},
        {"an object's identifier", "message", {"o:", Arg::Handle(kObject)}, 'M', "o:0x0000002a"},
        {"a scene's name", "message", {Arg::Handle(kScene), "!"}, 'M', "Harbour!"},
        {"another kind's handle number", "message", {Arg::Handle(kTable)}, 'M', tableText},
        {"invalid handles add nothing", "message", {"<", Arg::Handle(0), Arg::Handle(4), ">"}, 'M', "<>"},
        {"no argument", "message", {}, 0, ""},
        {"only the empty string", "error", {""}, 0, ""},
        {"only an invalid handle", "error", {Arg::Handle(9)}, 0, ""},
        {"tables and functions add nothing", "message", {"t", Arg::Of(Arg::kTable), Arg::Of(Arg::kFunction), "f"}, 'M', "tf", true},
    };
    for (bool native : {false, true})
        for (const Case& c : cases)
        {
            if (native && c.luaOnly) continue;
            const std::string where = std::string(native ? "native: " : "Lua: ") + c.name;
            // A fresh capture for each case, so the entries counted below come from this call
            // alone.
            LogCapture log;
            if (native) RunNative(c.entry, c.args);
            else RunLua(c.entry, c.args);
            if (!c.level)
            {
                EXPECT_TRUE(log.Entries().empty()) << where << ": " << Show(log.Entries());
                continue;
            }
            // Stops the test before entry 0 is read from a list that may be empty.
            ASSERT_EQ(log.Entries().size(), 1u) << where << ": " << Show(log.Entries());
            EXPECT_EQ(log.Entries()[0].level, c.level) << where;
            EXPECT_EQ(log.Entries()[0].channel, kLogChannelScripting) << where;
            // Comparing sizes separately makes a wrong cut readable as two numbers, ahead of the
            // very long strings.
            EXPECT_EQ(log.Entries()[0].text.size(), c.text.size()) << where;
            EXPECT_EQ(log.Entries()[0].text, c.text) << where;
        }
}

TEST_F(LogPackageTest, TheSwitchSilencesTheWholeEngine)
{
    for (bool native : {false, true})
    {
        const std::string where = native ? "native" : "Lua";
        // Both routes answer with the same words, so one expectation serves either. The native
        // branch checks the tag before reading the boolean, and reports any other kind as its own
        // text.
        const auto isEnabled = [&]() -> std::string {
            if (!native) return AIScriptKit::Eval(lua, "return log.isEnabled()");
            Value out[1];
            EXPECT_EQ(FindNative("log", "isEnabled")(0, nullptr, out), 1);
            return out[0].GetTag() == Value::kTagBoolean ? (out[0].GetBoolean() ? "true" : "false") : "not a boolean";
        };
        // One capture spans the whole pass. It must still be empty after the silenced calls, which
        // is what proves that the warning found at the end is the second one, since both carry the
        // same text.
        LogCapture log;
        EXPECT_EQ(isEnabled(), "true") << where;
        if (native) RunNative("enable", {Arg::Bool(false)});
        else RunLua("enable", {Arg::Bool(false)});
        EXPECT_FALSE(Log::IsEnabled()) << where;
        EXPECT_EQ(isEnabled(), "false") << where;
        if (native) RunNative("error", {"lost"});
        else RunLua("error", {"lost"});
        // Logged directly and on another channel, to show that the switch reaches beyond script
        // lines.
        Log::Warning(kLogChannelRendering, "an engine warning");
        EXPECT_TRUE(log.Entries().empty()) << where << ": " << Show(log.Entries());

        // Switching back on also prepares the next pass, which begins by expecting "true".
        if (native) RunNative("enable", {Arg::Bool(true)});
        else RunLua("enable", {Arg::Bool(true)});
        EXPECT_EQ(isEnabled(), "true") << where;
        if (native) RunNative("error", {"kept"});
        else RunLua("error", {"kept"});
        Log::Warning(kLogChannelRendering, "an engine warning");
        EXPECT_TRUE(log.Contains("kept")) << where;
        EXPECT_TRUE(log.Contains("an engine warning")) << where;
    }

    // The flag as every native boolean reads it: nil and false are false, anything else true
    // (0 and the empty string among them, and a handle); in Lua too, 0 and "" are true.
    struct Flag { Arg value; bool on; };
    const Flag flags[] = {{Arg(), false}, {Arg::Bool(false), false}, {0, true}, {"", true}, {Arg::Handle(0), true}};
    for (const Flag& f : flags)
        for (bool native : {false, true})
        {
            // Starts from the opposite of the expected state, so a call that changes nothing
            // fails. For nil, logging starts on and has to end off.
            Log::SetEnabled(!f.on);
            if (native) RunNative("enable", {f.value});
            else RunLua("enable", {f.value});
            EXPECT_EQ(Log::IsEnabled(), f.on) << (native ? "native" : "Lua") << " flag of type " << int(f.value.type);
        }
}

TEST_F(LogPackageTest, AModelsHandlerWritesItsLines)
{
    // Of the handler's three log calls only the first leaves an entry: a lone table joins to
    // nothing, and the error comes while logging is off. The state read at that moment is kept in
    // the global "enabled", which the test evaluates afterwards.
    AIModel* model = AIScriptKit::BuildModel(
        dir, AIScriptKit::ModelRecipe("Talker", {}, {}, {},
                                      {{"onTalk", "function Talker.onTalk(n) log.message('n=', n) log.warning({}) "
                                                  "log.enable(false) log.error('hidden') enabled = log.isEnabled() "
                                                  "log.enable(true) end"}}));
    ASSERT_NE(model, nullptr);
    ASSERT_TRUE(model->Save());
    ASSERT_TRUE(host->RegisterModel(model));
    GamePlayer* user = game->CreatePlayer(Game::kAnyUserID, Game::kAnyRuntimeID, Game::kAnyRuntimeID);
    ASSERT_NE(user, nullptr);
    AIInstance* instance = user->GetAIController()->AddInstance(model);
    ASSERT_NE(instance, nullptr);
    AIVariable n;
    n.SetNumber(7.0f);
    LogCapture log;
    ASSERT_TRUE(instance->CallHandler("onTalk", 1, &n));
    ASSERT_EQ(log.Entries().size(), 1u) << Show(log.Entries());
    EXPECT_EQ(log.Entries()[0].level, 'M');
    EXPECT_EQ(log.Entries()[0].channel, kLogChannelScripting);
    // The float 7.0 is joined without a decimal part.
    EXPECT_EQ(log.Entries()[0].text, "n=7");
    EXPECT_EQ(AIScriptKit::Eval(lua, "return enabled"), "false");
    EXPECT_TRUE(Log::IsEnabled());
    // The players, whose controller was given the instance, are destroyed before the test releases
    // the model that instance was made from.
    game->DestroyAllPlayers();
    model->Release();
}
