/*
 * Exercises the scripting entries of the "application" package on a real kernel and game, and
 * checks that Lua and the native bindings give the same answers and leave the same state.
 * Table-driven tests describe a call as an entry name with arguments. The fixture turns the
 * arguments into Lua values or native variables, runs the entry and renders the results as short
 * texts, so that one expectation serves both adapters. The game, its scenes and its objects live
 * for one whole test, and Fresh() puts users, scenes, listener and frame timing back between
 * cases. A second fixture adds a graphics device for the viewport entries. Tests that take away
 * the current game have to set it again before they go on.
 */
#include <gtest/gtest.h>
#include "EngineCore/LowLevel/Core/FileManager.h"
#include <chrono>
#include <thread>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <lua.hpp>
#include <map>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIInstance.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Application.h"
#include "EngineCore/HighLevel/AI/API/NativeAPIBindings.h"
#include "EngineCore/HighLevel/AI/ScriptPackage.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Game/MessageManager.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/NativeFunctionIds.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/PakFile.h"
#include "EngineCore/HighLevel/Game/NativePlugin.h"
#include "EngineCore/HighLevel/Model/ObjectModel.h"
#include "EngineCore/HighLevel/Model/ObjectModelFactory.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"
#include "EngineCore/VekX/NativePluginRegistry.h"
#include "support/TestPack.h"
#include <cmath>
#include "EngineCore/LowLevel/Core/ImageUtils.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "Platform/PlatformTest.h"
#include "support/AIScriptKit.h"
#include "support/GLContext.h"
#include "support/LogCapture.h"
#include "support/ScopedEnv.h"
#include "support/ScriptCallRunner.h"
#include "support/TempDir.h"
#include "support/GLAvailability.h"
#include "PackageLookup.h"

namespace
{
typedef VekX::AIVariable Value;
// One text per returned value, in the format of ShowHandle and ShowNumber. An empty list means the
// entry returned nothing, which differs from a list holding "nil".
typedef std::vector<std::string> Results;

// Scenes are looked up by the checksum of their name: GetScene(Key("Demo")) finds the scene that
// AddSceneReference added under "Demo". A user's GetSceneID() gives the same key.
uint32_t Key(const char* name) { return CRC32::ComputeString(name, 0); }

const ScriptPackage* ApplicationPackage() { return FindPackage("application"); }

// Gives null for an entry without a native binding. The tests use that to prove that an entry
// exists for Lua only, so check the result before calling it when the entry name is not fixed.
NativeAPIFunction NativeOf(const char* entry) { return FindNative("application", entry); }

// One argument: a number, a string, a boolean, nil, or a handle on one of the fixture's
// targets (a user by identifier, an object or a variable's table by name; "bad" names none).
struct Arg
{
    // The default is nil, so a default-built Arg is the nil argument.
    enum Type { kNil, kNumber, kString, kBoolean, kHandle } type = kNil;
    double      number  = 0.0;
    std::string text;
    bool        boolean = false;
    // Read only when type is kHandle; it then decides how TargetOf interprets the text.
    uint32_t    kind    = 0;

    // The constructors are implicit so that case tables can write {"Hero", "n", 1} directly.
    Arg() {}
    Arg(double v) : type(kNumber), number(v) {}
    // Needed beside the double constructor: a literal 0 converts equally well to a double and to a
    // null const char*, so {0} would be ambiguous without an exact match for int.
    Arg(int v) : type(kNumber), number(v) {}
    Arg(const char* s) : type(kString), text(s) {}
    // A factory instead of a constructor, because Arg(true) would quietly pick the int constructor
    // and pass the number 1. The cases "boolean refuses 1" and "use average with 0" depend on the
    // two being different.
    static Arg Bool(bool b) { Arg a; a.type = kBoolean; a.boolean = b; return a; }
    // Stores only the target's name. The handle itself is made by HandleOf when the call runs,
    // because Fresh() recreates the users and the variables' tables after the case tables have
    // been built.
    static Arg Handle(uint32_t kind, const char* target) { Arg a; a.type = kHandle; a.kind = kind; a.text = target; return a; }
};
const Arg kNilArg;
Arg User(const char* id) { return Arg::Handle(AIScriptHost::kHandleUser, id); }
// The name is a key of the fixture's objects map, such as "cam" or "box". A name that is not in
// the map gives the same null target as "bad".
Arg Obj(const char* name) { return Arg::Handle(AIScriptHost::kHandleObject, name); }
Arg VariableTable(const char* variable) { return Arg::Handle(AIScriptHost::kHandleTable, variable); }

struct Call
{
    // The same name serves the Lua function in the package and the native binding.
    const char*      entry;
    std::vector<Arg> args;
};

// A current game with the local user 0, which runs the AI model Levels/Hero. Its variables:
// n (number), s (string), b (boolean), t and u (tables), o (object) and h (hash table); its
// states Idle and Run. Scenes "Demo" (a camera tagged "Cam") and "Other" wait in files,
// referenced by the game and not loaded; "Loaded" is loaded and has a terrain. Objects: the
// cameras cam and cam2 and the box.
class ApplicationPackageTest : public ::testing::Test
{
public:
    // Order matters here: the data path and directories come before anything is written, the
    // current game before any entry runs, and the model's variable types before the first instance
    // is made by Fresh() at the end.
    void SetUp() override
    {
        ASSERT_TRUE(kernel.Init(1));
        kernel.SetDataPath(String((dir.Path() + "/").c_str()));
        std::filesystem::create_directories(dir.File("Scenes"));
        std::filesystem::create_directories(dir.File("Resources/AIModels"));
        game = VEK_NEW(Game, kMemoryTagNone);
        kernel.SetCurrentGame(game);
        // The host and its Lua state belong to the game, so both pointers are good only until
        // TearDown releases the game.
        host = game->GetScriptHost();
        lua  = host->GetLuaState();
        ASSERT_TRUE(host->OpenPackage(ApplicationPackage()));

        model = AIScriptKit::BuildModel(dir, AIScriptKit::ModelRecipe("Levels/Hero", {"n", "s", "b", "t", "u", "o", "h"}, {},
                                                                      {{"Idle"}, {"Run"}}));
        ASSERT_NE(model, nullptr);
        const std::pair<const char*, uint8_t> types[] = {{"s", AIVariable::kTypeString}, {"b", AIVariable::kTypeBoolean},
                                                         {"t", AIVariable::kTypeTable},  {"u", AIVariable::kTypeTable},
                                                         {"o", AIVariable::kTypeObject}, {"h", AIVariable::kTypeHashTable}};
        // The recipe gives only names, so the types are set on the model itself. The instances
        // Fresh() adds later start from them. The variable n is not in the list and stays a
        // number.
        for (const auto& t : types) AIVariable::SetType(model->GetVariables().Get(String(t.first))->value, t.second);

        for (const char* name : {"Demo", "Other", "Loaded"})
        {
            ASSERT_TRUE(game->AddSceneReference(String(name), 0));
            Scene*  scene  = game->GetScene(Key(name));
            Object* camera = kernel.GetObjectFactory()->CreateObject(ObjectAttributes::kTypeCamera, 5);
            // The camera keeps identifier 5 in each scene. Tests rely on it: a tagged object shows
            // as "object:5", and a loaded scene is asked for GetObjectByID(5).
            ASSERT_TRUE(scene->AddObjectKeepingID(camera));
            ASSERT_TRUE(scene->SetObjectTag(String("Cam"), 5));
            // Gives back the reference from creation; from here the camera is held by the scene
            // alone and goes when the scene is cleared.
            camera->Release();
            ASSERT_TRUE(scene->Save());
            // Emptied after saving, so that objects found in the scene later can only have come
            // from its file.
            scene->Clear();
        }
        // Done after the loop, since the loop clears each scene it has saved. The terrain made
        // next gives the streaming address tests something to write to.
        ASSERT_TRUE(SceneNamed("Loaded")->Load());
        ASSERT_TRUE(SceneNamed("Loaded")->CreateTerrain());

        // The fixture keeps the creation reference of these objects until TearDown. Results print
        // identifiers in hexadecimal, so this camera shows as "object:80000100".
        objects["cam"]  = kernel.GetObjectFactory()->CreateObject(ObjectAttributes::kTypeCamera, 0x80000100u);
        objects["cam2"] = kernel.GetObjectFactory()->CreateObject(ObjectAttributes::kTypeCamera, 0x80000101u);
        // Created with type 0 instead of the camera type, so the box can show that an object that
        // is no camera is refused as the active camera.
        objects["box"]  = kernel.GetObjectFactory()->CreateObject(0, 0x80000102u);
        objects["hat"]  = kernel.GetObjectFactory()->CreateObject(0, 0x80000103u);
        // A runtime object of the game, so that an object variable finds it again.
        ASSERT_TRUE(game->AddRuntimeObject(0x80000102u, objects["box"]));
        Fresh({0});
    }
    void TearDown() override
    {
        // A test may end with no current game, so the game is made current again before its
        // players are destroyed.
        kernel.SetCurrentGame(game);
        game->DestroyAllPlayers();
        // The objects are released after the players and before the game. The kernel goes last,
        // because the objects came from its factory.
        for (auto& o : objects) o.second->Release();
        kernel.SetCurrentGame(nullptr);
        game->Release();
        model->Release();
        kernel.Shutdown();
    }

    Scene* SceneNamed(const char* name) { return game->GetScene(Key(name)); }

    // The game again with these users (the first one current), the current user with its
    // Hero instance and in no scene, the unloaded scenes empty.
    void Fresh(const std::vector<uint32_t>& users)
    {
        // The previous case may have removed the current game; everything below, and the next
        // entry call, needs it back.
        kernel.SetCurrentGame(game);
        game->DestroyAllPlayers();
        // A failed assertion only leaves this function, not the calling test. The users are
        // created in the order given, which lets a case use identifiers that are out of order.
        for (uint32_t id : users) ASSERT_NE(game->CreatePlayer(id, Game::kAnyRuntimeID, Game::kAnyRuntimeID), nullptr);
        // This decides who the current user is: GetLocalPlayer() follows it. Cases without a
        // current user set an identifier that no player has.
        game->SetDefaultUserID(users.empty() ? 0 : users[0]);
        for (const char* name : {"Demo", "Other"})
        {
            // A case may have loaded one of these scenes or left a preloading behind. Both are
            // undone so that the next case finds the scene only in its file.
            SceneNamed(name)->ResetPreloading(true);
            SceneNamed(name)->Clear();
        }
        // The new instance has its variables at their start values and no state. The pointer hero
        // changes with each call, so nothing obtained through Variable() may be kept across
        // Fresh().
        if (GamePlayer* user = game->GetLocalPlayer()) hero = user->GetAIController()->AddInstance(model);
        // The scene "Loaded" is not cleared above, so an address set by an earlier case would stay
        // without this line.
        SceneNamed("Loaded")->GetTerrain()->SetStreamingURL(String(""));
        // Drops the listener, and with it the reference the game holds on that object; the
        // reference counting test takes its baseline after this.
        game->SetAudioListenerObject(nullptr);
        // Puts the frame limits and samples back too: after this the minimum frame time is 0.0001
        // again, which the cases without a game check.
        game->ResetFrameTiming();
    }
    GamePlayer* Current() { return game->GetLocalPlayer(); }
    AIVariable* Variable(const char* name) { return hero->FindVariable(name); }

    // ---- running an entry

    void* TargetOf(const Arg& a)
    {
        // A null target never reaches the host: HandleOf turns it into handle 0.
        if (a.text == "bad") return nullptr;
        // The text of a user argument is its decimal identifier, so User("3") is player 3. An
        // identifier no player has also ends as handle 0.
        if (a.kind == AIScriptHost::kHandleUser) return game->GetPlayer(uint32_t(std::stoul(a.text)));
        // The count comes first because operator[] on a map would insert a null object under an
        // unknown name, and TearDown would then release it.
        if (a.kind == AIScriptHost::kHandleObject) return objects.count(a.text) ? objects[a.text] : nullptr;
        if (a.kind == AIScriptHost::kHandleTable) return Variable(a.text.c_str())->GetTable();
        return nullptr;
    }
    // Registers a handle for the target at each call, just as a script would have received one
    // earlier. Handle 0 stands for one that names nothing.
    uint32_t HandleOf(const Arg& a)
    {
        void* target = TargetOf(a);
        return target ? host->RegisterHandle(a.kind, target, false) : 0;
    }

    // A result as text: nil, true, false, #<number>, s:<text>, or the handle's kind and
    // target (user:<id>, scene:<name>, object:<id>, table, hashtable, xml); "bad" for a
    // handle that names nothing.
    std::string ShowHandle(uint32_t handle)
    {
        const AIScriptHost::HandleEntry* e = host->GetHandleEntry(handle);
        // Checked before the kind, because the branches below cast the target and use it.
        if (!e || !e->target) return "bad";
        char text[64];
        // Only the low byte of the kind tells what the target is; the cast in each branch is right
        // only for that kind.
        switch (e->kind & 0xFF)
        {
        case AIScriptHost::kHandleUser: std::snprintf(text, sizeof text, "user:%u", static_cast<GamePlayer*>(e->target)->GetUserID()); return text;
        case AIScriptHost::kHandleScene: return std::string("scene:") + static_cast<Scene*>(e->target)->GetName().Chars();
        case AIScriptHost::kHandleObject: std::snprintf(text, sizeof text, "object:%x", static_cast<Object*>(e->target)->GetID()); return text;
        // Tables are compared by address, so "table:t" proves that the entry returned the
        // variable's own table. A copy with equal content would show as plain "table".
        case AIScriptHost::kHandleTable: return e->target == Variable("t")->GetTable() ? "table:t" : "table";
        case AIScriptHost::kHandleHashTable: return "hashtable";
        default: return "kind:" + std::to_string(e->kind);
        }
    }
    // Six significant digits hide the difference between a float and a double: 0.05f widened to
    // double still prints as "#0.05". Large values switch to an exponent, so 4e9 prints as
    // "#4e+09".
    static std::string ShowNumber(double v)
    {
        char text[32];
        std::snprintf(text, sizeof text, "#%g", v);
        return text;
    }

    // Calls the entry in protected mode. An error raised by the script side becomes a test failure
    // naming the entry, and the result is then empty.
    Results RunLua(const Call& call)
    {
        // The stack height before the function is pushed. After the call the results lie from base
        // + 1 up to the top, and resetting to base removes them all, or the error message.
        const int base = lua_gettop(lua);
        if (!ScriptCallRunner::PushLuaFunction(lua, "application", call.entry)) return {};
        for (const Arg& a : call.args)
        {
            switch (a.type)
            {
            case Arg::kNil: lua_pushnil(lua); break;
            case Arg::kNumber: lua_pushnumber(lua, a.number); break;
            case Arg::kString: lua_pushstring(lua, a.text.c_str()); break;
            case Arg::kBoolean: lua_pushboolean(lua, a.boolean); break;
            // A handle travels in Lua as light userdata whose pointer value is the 32-bit handle
            // number itself. It points to no memory and must never be dereferenced.
            case Arg::kHandle: lua_pushlightuserdata(lua, reinterpret_cast<void*>(uintptr_t(HandleOf(a)))); break;
            }
        }
        Results out;
        // LUA_MULTRET keeps every returned value. A fixed count would pad with nil or cut, and an
        // entry that returns nothing could not be told from one that returns nil.
        if (lua_pcall(lua, int(call.args.size()), LUA_MULTRET, 0) != 0)
        {
            ADD_FAILURE() << call.entry << ": " << lua_tostring(lua, -1);
            lua_settop(lua, base);
            return out;
        }
        for (int i = base + 1; i <= lua_gettop(lua); ++i)
        {
            // The exact type is asked for, since lua_isnumber would also accept a string such as
            // "12" and hide an entry that returns the wrong type.
            switch (lua_type(lua, i))
            {
            case LUA_TNIL: out.push_back("nil"); break;
            case LUA_TBOOLEAN: out.push_back(lua_toboolean(lua, i) ? "true" : "false"); break;
            case LUA_TNUMBER: out.push_back(ShowNumber(lua_tonumber(lua, i))); break;
            // The length is taken from Lua, so a string with a zero byte inside is not cut short.
            case LUA_TSTRING: out.push_back("s:" + std::string(lua_tostring(lua, i), lua_objlen(lua, i))); break;
            case LUA_TLIGHTUSERDATA: out.push_back(ShowHandle(uint32_t(reinterpret_cast<uintptr_t>(lua_touserdata(lua, i))))); break;
            default: out.push_back("other"); break;
            }
        }
        lua_settop(lua, base);
        return out;
    }

    // The counterpart of RunLua: same call, same text format. An entry without a binding is a test
    // failure here, so cases for Lua only must not reach it.
    Results RunNative(const Call& call)
    {
        const NativeAPIFunction function = NativeOf(call.entry);
        if (!function)
        {
            ADD_FAILURE() << "no native binding " << call.entry;
            return {};
        }
        // Eight slots each for arguments and results, with no check on the count. An entry called
        // through this helper may take and return at most eight values.
        Value in[8], out[8];
        for (size_t i = 0; i < call.args.size(); ++i)
        {
            const Arg& a = call.args[i];
            switch (a.type)
            {
            case Arg::kNil: in[i].SetNil(); break;
            // Native values hold floats, so a double of a case is narrowed here. The larger
            // numbers used survive it exactly: 4e9 is 1953125 times 2048 and fits a float's 24-bit
            // mantissa.
            case Arg::kNumber: in[i].SetNumber(float(a.number)); break;
            case Arg::kString: in[i].SetString(a.text.c_str()); break;
            case Arg::kBoolean: in[i].SetBoolean(a.boolean); break;
            case Arg::kHandle: in[i].SetHandle(HandleOf(a)); break;
            }
        }
        Results results;
        // The function answers how many result slots it has filled; only those are read, so a
        // count of 0 gives an empty list.
        const int count = function(int(call.args.size()), in, out);
        for (int i = 0; i < count; ++i)
        {
            switch (out[i].GetTag())
            {
            case Value::kTagNil: results.push_back("nil"); break;
            case Value::kTagBoolean: results.push_back(out[i].GetBoolean() ? "true" : "false"); break;
            case Value::kTagNumber: results.push_back(ShowNumber(out[i].GetNumber())); break;
            // A string value may have no text at all. It is shown as "s:", the same as an empty
            // string from Lua.
            case Value::kTagString: results.push_back("s:" + std::string(out[i].GetStringText() ? out[i].GetStringText() : "")); break;
            case Value::kTagHandle: results.push_back(ShowHandle(out[i].GetHandle())); break;
            default: results.push_back("other"); break;
            }
        }
        return results;
    }

    Results Run(const Call& call, bool native) { return native ? RunNative(call) : RunLua(call); }

    // The kernel is one object for the whole process, so state left in it would reach the next
    // test. SetUp and TearDown therefore enclose each test in Init and Shutdown.
    Kernel&                        kernel = Kernel::GetInstance();
    TempDir                        dir;
    Game*                          game  = nullptr;
    AIScriptHost*                  host  = nullptr;
    lua_State*                     lua   = nullptr;
    AIModel*                       model = nullptr;
    // The current user's instance of the model. It belongs to that user and is replaced by each
    // Fresh().
    AIInstance*                    hero  = nullptr;
    // Each entry carries one reference owned by the fixture and given back in TearDown.
    std::map<std::string, Object*> objects;
};

std::string Show(const Results& r)
{
    std::string out;
    for (const std::string& s : r) out += (out.empty() ? "" : ", ") + s;
    return "[" + out + "]";
}

// Runs after Fresh({0}) and before the calls, and may call Fresh() again to choose other users.
typedef std::function<void(ApplicationPackageTest&)> Prepare;
struct Case
{
    const char*       name;
    Prepare             setup;
    // Several calls let a case set something and read it back. Results of the earlier calls are
    // dropped without a check, so an earlier call that fails shows only through the last one.
    std::vector<Call> calls; // the last one's results are checked
    Results           wanted;
    // After the calls, in either adapter: the state they must leave.
    std::function<void(ApplicationPackageTest&, const std::string&)> check = nullptr;
    // Marks an entry without a native binding. The native pass then checks that the binding is
    // really absent instead of running the calls, so adding one makes the case fail until the flag
    // is removed.
    bool luaOnly = false;
};

// Runs the whole table through Lua first and then through the native bindings, each case on a
// fresh state. The expectations do not stop the loop, so one failing case does not hide the
// others.
void RunCases(ApplicationPackageTest& t, const std::vector<Case>& cases)
{
    for (bool native : {false, true})
        for (const Case& c : cases)
        {
            if (native && c.luaOnly)
            {
                // The last call is the one under test, so its entry is the one that must have no
                // binding.
                EXPECT_EQ(NativeOf(c.calls.back().entry), nullptr) << c.name;
                continue;
            }
            const std::string where = std::string(native ? "native: " : "Lua: ") + c.name;
            t.Fresh({0});
            // The setup may remove the current game. It stays removed during the calls and the
            // check, and comes back with the next case's Fresh().
            if (c.setup) c.setup(t);
            Results got;
            for (const Call& call : c.calls) got = t.Run(call, native);
            EXPECT_EQ(got, c.wanted) << where << ": got " << Show(got) << ", wanted " << Show(c.wanted);
            // The check sees the state before anything is put back. It uses the fixture's own game
            // pointer and so works even in cases that have no current game.
            if (c.check) c.check(t, where);
        }
}
} // namespace

TEST_F(ApplicationPackageTest, GameUsersCamerasAndAIThroughBothAdapters)
{
    // The game object goes on living here and only stops being the kernel's current one. A check
    // can therefore prove that an entry did not touch it, for example that createUser left one
    // user.
    const Prepare noGame = [](ApplicationPackageTest& t) { t.kernel.SetCurrentGame(nullptr); };
    // Player 0 still exists, but no player has identifier 9, so the game has no current user. This
    // separates "no game" from "no user".
    const Prepare noUser = [](ApplicationPackageTest& t) { t.game->SetDefaultUserID(9); };
    // Leaves a gap at 1. A new user takes the smallest free identifier: 1 here, and 2 when users 0
    // and 1 exist.
    const Prepare users02 = [](ApplicationPackageTest& t) { t.Fresh({0, 2}); };
    const Prepare users01 = [](ApplicationPackageTest& t) { t.Fresh({0, 1}); };
    // Created out of order on purpose. Positions follow the sorted identifiers 0, 3, 5, 7:
    // position 2 is user 5, position -1 gives user 0 and position 4 gives nil. The current user is
    // 5, the first in the list.
    const Prepare users5037 = [](ApplicationPackageTest& t) { t.Fresh({5, 0, 3, 7}); };
    const Prepare remote3 = [](ApplicationPackageTest& t) {
        t.Fresh({0, 3});
        // Turned remote after creation. The case that uses it expects destroyUser to leave such a
        // user alone, so the count stays 2.
        t.game->GetPlayer(3)->SetLocal(false);
    };
    // Only a main camera and no active one, which shows that the reader of the active camera falls
    // back to the main camera.
    const Prepare cameras = [](ApplicationPackageTest& t) { t.Current()->SetMainCamera(t.objects["cam"]); };
    // With two different cameras, each reader must give its own. Resetting the active camera must
    // bring the main one back, so the answer moves from 80000101 to 80000100.
    const Prepare twoCameras = [](ApplicationPackageTest& t) {
        t.Current()->SetMainCamera(t.objects["cam"]);
        t.Current()->SetActiveCamera(t.objects["cam2"]);
    };
    const Prepare running = [](ApplicationPackageTest& t) { t.hero->ChangeState("Run"); };
    const Prepare pack = [](ApplicationPackageTest& t) { t.game->SetPackPath(String("Demo.dvk")); };
    const Prepare windowsPack = [](ApplicationPackageTest& t) { t.game->SetPackPath(String("C:\\Games\\Demo\\Demo.dvk")); };
    const Prepare named = [](ApplicationPackageTest& t) {
        t.game->SetName(String("Demo"));
        // Set before the identifier is read; the expected text below belongs to the number 258.
        // Reading it twice must give the same text.
        t.game->SetPresetIdentifier(258);
    };
    const Prepare tableT = [](ApplicationPackageTest& t) {
        AIVariable item;
        item.SetNumber(4.0f);
        // The item is reused for the second entry. That works because the table keeps its own
        // value: the copy test later still finds 4 in first place and "x" in second.
        t.Variable("t")->GetTable()->Add(item);
        item.SetString("x");
        t.Variable("t")->GetTable()->Add(item);
    };
    // Asks the game directly and not through getUserCount, so the check holds without a current
    // game and does not rest on the entry under test.
    const auto userCount = [](size_t n) {
        return [n](ApplicationPackageTest& t, const std::string& where) { EXPECT_EQ(t.game->GetUsers().GetCount(), n) << where; };
    };
    const char* const kMD5of258 = "s:502e4a16930e414107ee22b6198c578f";

    // The AI rows show how values are matched to a variable's type. A number takes "12" and " 2.5
    // " but refuses "2.5x" and booleans, and a refused value leaves the old one in place. A string
    // takes the number 3 as "3". A boolean refuses both nil and 1. An object is cleared by nil but
    // refuses a bad handle. The model answers to "Hero", the last part of its name, with exact
    // case: "Levels/Hero" and "hero" find nothing.
    const std::vector<Case> cases = {
        // ---- without a game, and without a current user
        {"no game: name", noGame, {{"getName", {}}}, {"s:"}},
        {"no game: identifier", noGame, {{"getUniqueIdentifier", {}}}, {"s:"}},
        {"no game: pack directory", noGame, {{"getPackDirectory", {}}}, {"s:"}},
        {"no game: user count", noGame, {{"getUserCount", {}}}, {"#0"}},
        {"no game: user at", noGame, {{"getUserAt", {0}}}, {"nil"}},
        {"no game: create", noGame, {{"createUser", {}}}, {"nil"}, userCount(1)},
        {"no game: current user", noGame, {{"getCurrentUser", {}}}, {"nil"}},
        {"no game: scene name", noGame, {{"getCurrentUserSceneName", {}}}, {"s:"}},
        {"no game: set scene", noGame, {{"setCurrentUserScene", {"Demo"}}}, {"false"}},
        {"no game: AI variable", noGame, {{"getCurrentUserAIVariable", {"Hero", "n"}}}, {"nil"}},
        {"no game: set AI variable", noGame, {{"setCurrentUserAIVariable", {"Hero", "n", 1}}}, {"false"}},
        {"no game: AI state", noGame, {{"getCurrentUserAIState", {"Hero"}}}, {"s:"}},
        {"no game: main camera", noGame, {{"getCurrentUserMainCamera", {}}}, {"nil"}},
        {"no game: last frame time", noGame, {{"getLastFrameTime", {}}}, {"#0"}},
        {"no user: current user", noUser, {{"getCurrentUser", {}}}, {"nil"}},
        {"no user: set scene", noUser, {{"setCurrentUserScene", {"Demo"}}}, {"false"}},
        {"no user: AI variable", noUser, {{"getCurrentUserAIVariable", {"Hero", "n"}}}, {"nil"}},
        {"no user: active camera", noUser, {{"getCurrentUserActiveCamera", {}}}, {"nil"}},
        // ---- the game
        {"name", named, {{"getName", {}}}, {"s:Demo"}},
        {"identifier", named, {{"getUniqueIdentifier", {}}}, {kMD5of258}},
        {"identifier again", named, {{"getUniqueIdentifier", {}}, {"getUniqueIdentifier", {}}}, {kMD5of258}},
        {"pack without a directory", pack, {{"getPackDirectory", {}}}, {"s:."}},
        {"pack under backslashes", windowsPack, {{"getPackDirectory", {}}}, {"s:C:/Games/Demo"}},
        // ---- users
        {"count", users5037, {{"getUserCount", {}}}, {"#4"}},
        {"at -1 is the smallest", users5037, {{"getUserAt", {-1}}}, {"user:0"}},
        {"at 2 by identifier", users5037, {{"getUserAt", {2}}}, {"user:5"}},
        {"at the count", users5037, {{"getUserAt", {4}}}, {"nil"}},
        {"by identifier", users5037, {{"getUser", {7}}}, {"user:7"}},
        {"by unknown identifier", users5037, {{"getUser", {4}}}, {"nil"}},
        {"current", users5037, {{"getCurrentUser", {}}}, {"user:5"}},
        {"create into the gap", users02, {{"createUser", {}}}, {"user:1"}, userCount(3)},
        {"create after the last", users01, {{"createUser", {}}}, {"user:2"}, userCount(3)},
        {"destroy the current user", users01, {{"destroyUser", {User("0")}}, {"getUserCount", {}}}, {"#2"}},
        {"destroy a remote user", remote3, {{"destroyUser", {User("3")}}, {"getUserCount", {}}}, {"#2"}},
        {"destroy nothing", users01, {{"destroyUser", {User("bad")}}, {"getUserCount", {}}}, {"#2"}},
        {"destroy a created user", users01, {{"createUser", {}}, {"destroyUser", {User("2")}}, {"getUser", {2}}}, {"nil"}, userCount(2)},
        // ---- cameras and main object
        {"no camera", nullptr, {{"getCurrentUserActiveCamera", {}}}, {"nil"}},
        {"main camera stands in", cameras, {{"getCurrentUserActiveCamera", {}}}, {"object:80000100"}},
        {"active camera", twoCameras, {{"getCurrentUserActiveCamera", {}}}, {"object:80000101"}},
        {"main camera", twoCameras, {{"getCurrentUserMainCamera", {}}}, {"object:80000100"}},
        {"set a camera", cameras, {{"setCurrentUserActiveCamera", {Obj("cam2")}}, {"getCurrentUserActiveCamera", {}}}, {"object:80000101"}},
        {"set a box", twoCameras, {{"setCurrentUserActiveCamera", {Obj("box")}}, {"getCurrentUserActiveCamera", {}}}, {"object:80000101"}},
        {"set nothing", twoCameras, {{"setCurrentUserActiveCamera", {Obj("bad")}}, {"getCurrentUserActiveCamera", {}}}, {"object:80000101"}},
        {"reset", twoCameras, {{"resetCurrentUserActiveCamera", {}}, {"getCurrentUserActiveCamera", {}}}, {"object:80000100"}},
        {"no main object", nullptr, {{"getCurrentUserMainObject", {}}}, {"nil"}, nullptr, true},
        {"main object", [](ApplicationPackageTest& t) { t.Current()->SetMainObject(t.objects["hat"]); },
         {{"getCurrentUserMainObject", {}}}, {"object:80000103"}, nullptr, true},
        // ---- AI variables and state
        {"number from a numeric string", nullptr, {{"setCurrentUserAIVariable", {"Hero", "n", "12"}}, {"getCurrentUserAIVariable", {"Hero", "n"}}}, {"#12"}},
        {"number set answers true", nullptr, {{"setCurrentUserAIVariable", {"Hero", "n", " 2.5 "}}}, {"true"}},
        {"number refuses 2.5x", nullptr, {{"setCurrentUserAIVariable", {"Hero", "n", "2.5x"}}}, {"false"}},
        {"number kept after a refusal", nullptr,
         {{"setCurrentUserAIVariable", {"Hero", "n", 3}}, {"setCurrentUserAIVariable", {"Hero", "n", Arg::Bool(true)}}, {"getCurrentUserAIVariable", {"Hero", "n"}}}, {"#3"}},
        {"string from a number", nullptr, {{"setCurrentUserAIVariable", {"Hero", "s", 3}}, {"getCurrentUserAIVariable", {"Hero", "s"}}}, {"s:3"}},
        {"string refuses a boolean", nullptr, {{"setCurrentUserAIVariable", {"Hero", "s", Arg::Bool(true)}}}, {"false"}},
        {"boolean refuses nil", nullptr, {{"setCurrentUserAIVariable", {"Hero", "b", kNilArg}}}, {"false"}},
        {"boolean refuses 1", nullptr, {{"setCurrentUserAIVariable", {"Hero", "b", 1}}}, {"false"}},
        {"boolean", nullptr, {{"setCurrentUserAIVariable", {"Hero", "b", Arg::Bool(true)}}, {"getCurrentUserAIVariable", {"Hero", "b"}}}, {"true"}},
        {"object", nullptr, {{"setCurrentUserAIVariable", {"Hero", "o", Obj("box")}}, {"getCurrentUserAIVariable", {"Hero", "o"}}}, {"object:80000102"}},
        {"object cleared by nil", nullptr,
         {{"setCurrentUserAIVariable", {"Hero", "o", Obj("box")}}, {"setCurrentUserAIVariable", {"Hero", "o", kNilArg}}}, {"true"},
         [](ApplicationPackageTest& t, const std::string& where) { EXPECT_EQ(AIVariable::GetObject(*t.Variable("o")), nullptr) << where; }},
        {"object refuses a bad handle", nullptr, {{"setCurrentUserAIVariable", {"Hero", "o", Obj("bad")}}}, {"false"}},
        {"table reads back as itself", tableT, {{"getCurrentUserAIVariable", {"Hero", "t"}}}, {"table:t"}},
        {"table copied from another", tableT, {{"setCurrentUserAIVariable", {"Hero", "u", VariableTable("t")}}}, {"true"},
         [](ApplicationPackageTest& t, const std::string& where) {
             const AIVariable::Table* u = t.Variable("u")->GetTable();
             // An assertion, because the lines below would otherwise index a null or short table.
             ASSERT_TRUE(u && u->GetCount() == 2) << where;
             // Setting a table variable copies the content: u must have its own table, so that
             // later changes to one do not show in the other.
             EXPECT_NE(u, t.Variable("t")->GetTable()) << where;
             EXPECT_EQ((*u)[0].GetNumber(), 4.0f) << where;
             EXPECT_STREQ((*u)[1].GetStringText(), "x") << where;
         }},
        {"table refuses a number", nullptr, {{"setCurrentUserAIVariable", {"Hero", "t", 1}}}, {"false"}},
        {"hash table", nullptr, {{"getCurrentUserAIVariable", {"Hero", "h"}}}, {"hashtable"}},
        {"unknown model", nullptr, {{"getCurrentUserAIVariable", {"Levels/Hero", "n"}}}, {"nil"}},
        {"unknown variable", nullptr, {{"setCurrentUserAIVariable", {"Hero", "z", 1}}}, {"false"}},
        {"no state", nullptr, {{"getCurrentUserAIState", {"Hero"}}}, {"s:"}},
        {"state", running, {{"getCurrentUserAIState", {"Hero"}}}, {"s:Run"}},
        {"state of an unknown model", running, {{"getCurrentUserAIState", {"hero"}}}, {"s:"}},
        // ---- frame times
        {"last frame time",
         [](ApplicationPackageTest& t) {
             // The plus sign turns each captureless lambda into the plain function pointer the
             // hook takes. The clock reports 0.05 seconds each time and its sleep returns at once,
             // so the result does not depend on real time.
             t.game->SetFrameClock(+[](void*) { return 0.05f; }, +[](uint32_t, void*) {}, nullptr);
             // The clock is read when a frame is regulated, so one frame must pass before there is
             // a last frame time to read.
             t.game->RegulateFrameTime();
         },
         {{"getLastFrameTime", {}}}, {"#0.05"}},
        {"total frame time", [](ApplicationPackageTest& t) { t.game->ResetTotalFrameTime(1.5f); }, {{"getTotalFrameTime", {}}}, {"#1.5"}},
    };
    RunCases(*this, cases);
}

// Follows the current user into, between and out of scenes, then checks what these changes log,
// when the scene left behind is emptied, and when a terrain address is taken over.
TEST_F(ApplicationPackageTest, TheCurrentUserChangesScenes)
{
    const Prepare inDemo = [](ApplicationPackageTest& t) {
        // Setting the scene directly on the user bypasses the entry under test, so the scene has
        // to be loaded by hand first.
        ASSERT_TRUE(t.SceneNamed("Demo")->Load());
        t.Current()->SetScene(t.SceneNamed("Demo"));
    };
    // Builds a check on the user's scene; a null name means the user must be in none. The pointer
    // is kept as it is, so it has to be a literal or something else that outlives the cases.
    const auto inScene = [](const char* name) {
        return [name](ApplicationPackageTest& t, const std::string& where) {
            Scene* scene = t.Current()->GetScene();
            if (!name)
            {
                EXPECT_EQ(scene, nullptr) << where;
                return;
            }
            ASSERT_NE(scene, nullptr) << where;
            EXPECT_STREQ(scene->GetName().Chars(), name) << where;
            EXPECT_TRUE(scene->IsLoaded()) << where;
            // The user's scene identifier must agree with the scene pointer, so both views of the
            // current scene are compared.
            EXPECT_EQ(t.Current()->GetSceneID(), Key(name)) << where;
        };
    };
    // A null name expects no preloading. The scene is looked up when the check runs, because the
    // game's scenes are reached through the fixture.
    const auto preloading = [](const char* name) {
        return [name](ApplicationPackageTest& t, const std::string& where) {
            EXPECT_EQ(t.Current()->GetPreloadingScene(), name ? t.SceneNamed(name) : nullptr) << where;
        };
    };
    // For an unknown name the answer depends on where the user was. From no scene, "Nowhere"
    // changes nothing and gives true; from Demo it takes the user out and gives false. Preloading
    // the user's own scene gives true without starting anything, and the status is -1 when there
    // is no preloading or no user.
    const std::vector<Case> cases = {
        {"no scene", nullptr, {{"getCurrentUserScene", {}}}, {"nil"}},
        {"no scene name", nullptr, {{"getCurrentUserSceneName", {}}}, {"s:"}},
        {"no tagged object without a scene", nullptr, {{"getCurrentUserSceneTaggedObject", {"Cam"}}}, {"nil"}},
        {"scene", inDemo, {{"getCurrentUserScene", {}}}, {"scene:Demo"}},
        {"scene name", inDemo, {{"getCurrentUserSceneName", {}}}, {"s:Demo"}},
        {"tagged object", inDemo, {{"getCurrentUserSceneTaggedObject", {"Cam"}}}, {"object:5"}},
        {"unknown tag", inDemo, {{"getCurrentUserSceneTaggedObject", {"cam"}}}, {"nil"}},
        {"into a scene in its file", nullptr, {{"setCurrentUserScene", {"Demo"}}}, {"true"}, inScene("Demo")},
        {"into a loaded scene", nullptr, {{"setCurrentUserScene", {"Loaded"}}}, {"true"}, inScene("Loaded")},
        {"from one to another", inDemo, {{"setCurrentUserScene", {"Other"}}, {"getCurrentUserSceneName", {}}}, {"s:Other"}, inScene("Other")},
        {"nowhere to nowhere", nullptr, {{"setCurrentUserScene", {"Nowhere"}}}, {"true"}, inScene(nullptr)},
        {"out to nowhere", inDemo, {{"setCurrentUserScene", {"Nowhere"}}}, {"false"}, inScene(nullptr)},
        {"a number names no scene", inDemo, {{"setCurrentUserScene", {3}}}, {"false"}, inScene(nullptr)},
        // ---- preloading: the scene is found, and the user's own scene is no preloading
        {"preload an unknown scene", inDemo, {{"startCurrentUserScenePreloading", {"Nowhere"}}}, {"false"}, preloading(nullptr)},
        {"preload its own scene", inDemo, {{"startCurrentUserScenePreloading", {"Demo", VariableTable("t"), 3}}}, {"true"}, preloading(nullptr)},
        {"preload another scene", inDemo, {{"startCurrentUserScenePreloading", {"Other", VariableTable("t"), 3}}}, {"true"}, preloading("Other")},
        {"no preloading status", nullptr, {{"getCurrentUserScenePreloadingStatus", {}}}, {"#-1"}},
        {"no user: preloading", [](ApplicationPackageTest& t) { t.game->SetDefaultUserID(9); },
         {{"startCurrentUserScenePreloading", {"Other"}}, {"getCurrentUserScenePreloadingStatus", {}}}, {"#-1"}},
    };
    RunCases(*this, cases);

    // What is logged and queued, and the terrain's address, through both adapters.
    for (bool native : {false, true})
    {
        const char* how = native ? "native" : "Lua";
        // A preloading started is logged and its progress read back.
        {
            // The block limits this log capture, so its messages do not count in the one opened
            // for the scene change below.
            Fresh({0});
            LogCapture log;
            EXPECT_EQ(Run({"startCurrentUserScenePreloading", {"Other"}}, native), Results{"true"}) << how;
            EXPECT_TRUE(log.Contains("Preloading current user scene : 'Other'")) << how;
            // Read directly from the user just before the entry is asked. No update runs in
            // between, so both must report the same progress, whatever it is.
            const float progress = Current()->GetScenePreloadingStatus();
            EXPECT_GE(progress, 0.0f) << how;
            EXPECT_EQ(Run({"getCurrentUserScenePreloadingStatus", {}}, native), Results{ShowNumber(progress)}) << how;
        }
        Fresh({0});
        ASSERT_TRUE(SceneNamed("Demo")->Load());
        Current()->SetScene(SceneNamed("Demo"));
        LogCapture log;
        EXPECT_EQ(Run({"setCurrentUserScene", {"Demo"}}, native), Results{"true"}) << how;
        // Moving to the scene the user is already in succeeds without being treated as a change,
        // so nothing is logged.
        EXPECT_TRUE(log.Entries().empty()) << how;

        // Out of a scene to nowhere: the change is logged on the scripting channel, and the
        // scene left is released at the end of the game's update.
        EXPECT_EQ(Run({"setCurrentUserScene", {"Nowhere"}}, native), Results{"false"}) << how;
        // An assertion, since the entry at index 0 is read next. Exactly one is expected: the move
        // to Demo above was silent, and this move logs once.
        ASSERT_EQ(log.Entries().size(), 1u) << how;
        EXPECT_EQ(log.Entries()[0].text, "Changing current user scene to : 'Nowhere'") << how;
        EXPECT_EQ(log.Entries()[0].channel, 5u) << how;
        EXPECT_EQ(log.Entries()[0].level, 'M') << how;
        EXPECT_EQ(Current()->GetScene(), nullptr) << how;
        // The scene just left still has its objects here. A script that holds handles on them can
        // finish its handler before they go.
        EXPECT_GT(SceneNamed("Demo")->GetObjectCount(), 0u) << how;
        game->Update();
        EXPECT_EQ(SceneNamed("Demo")->GetObjectCount(), 0u) << how;

        // Nowhere to nowhere logs nothing.
        Fresh({0});
        // The same capture is used again, so the line about the first move must be removed before
        // checking that nothing more is logged.
        log.Clear();
        EXPECT_EQ(Run({"setCurrentUserScene", {"Nowhere"}}, native), Results{"true"}) << how;
        EXPECT_TRUE(log.Entries().empty()) << how;

        // Exactly two arguments set the terrain's address; three do not.
        Terrain* terrain = SceneNamed("Loaded")->GetTerrain();
        // The third argument alone makes the difference to the next call: the move succeeds, but
        // the address stays the empty one Fresh() has set.
        EXPECT_EQ(Run({"setCurrentUserScene", {"Loaded", "http://host/tiles", 1}}, native), Results{"true"}) << how;
        EXPECT_STREQ(terrain->GetStreamingURL().Chars(), "") << how;
        Fresh({0});
        EXPECT_EQ(Run({"setCurrentUserScene", {"Loaded", "http://host/tiles"}}, native), Results{"true"}) << how;
        // The stored address ends in a slash that the argument did not have, so paths can be
        // appended to it.
        EXPECT_STREQ(terrain->GetStreamingURL().Chars(), "http://host/tiles/") << how;
        Fresh({0});
        // With the scene name alone the address is not touched. Fresh() has emptied it just
        // before, so any text here would come from this call.
        EXPECT_EQ(Run({"setCurrentUserScene", {"Loaded"}}, native), Results{"true"}) << how;
        EXPECT_STREQ(terrain->GetStreamingURL().Chars(), "") << how;
    }
}

// A scene that exists as a file but is not known to the game is referenced on demand when a script
// moves the user into it. A name that is absolute or climbs out of the data directory must never
// get that far.
TEST_F(ApplicationPackageTest, SceneNamesWithAFolderAreReferencedOnlyInsideTheData)
{
    // A scene of a folder is saved into, and read from, the folder's own scenes.
    std::filesystem::create_directories(dir.File("Levels/Scenes"));
    // Made through the factory and not through the game, so the game has no reference to it when
    // the script first asks.
    Scene* level = kernel.GetSceneFactory()->GetScene(String("Levels/One"));
    ASSERT_NE(level, nullptr);
    ASSERT_TRUE(level->Save());
    level->Release();
    for (bool native : {false, true})
    {
        Fresh({0});
        // An unsafe name is looked up, never referenced.
        for (const char* unsafe : {"../Outside/Scene", "/etc/Scene", "Levels/../../Scene"})
        {
            // The answer is true because the user is in no scene and stays in none. The next line
            // therefore carries the proof: the name must not have become a reference.
            EXPECT_EQ(Run({"setCurrentUserScene", {unsafe}}, native), Results{"true"}) << unsafe;
            EXPECT_EQ(game->GetScene(Key(unsafe)), nullptr) << unsafe;
        }
        // The first pass adds the reference. Fresh() takes no scene reference away, so the second
        // pass finds it already there and must give the same result.
        EXPECT_EQ(Run({"setCurrentUserScene", {"Levels/One"}}, native), Results{"true"});
        // Asserted before the reference is read, because the line below follows its pointer.
        ASSERT_NE(game->GetScene(Key("Levels/One")), nullptr);
        EXPECT_EQ(game->GetSceneReferences().Get(Key("Levels/One"))->flags, 3u);
        EXPECT_EQ(Current()->GetScene(), game->GetScene(Key("Levels/One")));
    }
}

// Destroying a user takes its AI instances with it, so it must not happen while one of them is
// running. The same handler is called on both users to show the refusal and the normal case.
TEST_F(ApplicationPackageTest, DestroyUserKeepsAUserWhoseHandlerRuns)
{
    // User 1's own model destroys its user from a handler: the instance runs, so the user
    // stays; from user 0's handler the same call destroys it.
    AIModel* selfish = AIScriptKit::BuildModel(
        dir, AIScriptKit::ModelRecipe("Quitter", {}, {}, {},
                                      {{"onQuit", "function Quitter.onQuit(id) application.destroyUser(application.getUser(id)) "
                                                  "q = application.getUser(id) ~= nil end"}}));
    ASSERT_NE(selfish, nullptr);
    ASSERT_TRUE(selfish->Save());
    // Registered with the host directly, since this model is not added to the game, so that its
    // handler can be called in the game's Lua state.
    ASSERT_TRUE(host->RegisterModel(selfish));
    // User 0 is current and user 1 is the one to be destroyed. Fresh() must run before the two
    // instances are added, because it destroys the users that own them.
    Fresh({0, 1});
    AIInstance* own   = game->GetPlayer(1)->GetAIController()->AddInstance(selfish);
    AIInstance* other = Current()->GetAIController()->AddInstance(selfish);
    ASSERT_TRUE(own && other);
    AIVariable id;
    // Both calls pass 1, so the target is the same and only the user running the handler differs.
    id.SetNumber(1.0f);
    LogCapture log;
    // Called on user 1's own instance. The global q is set after the destroy call, so "true" also
    // shows that the handler went on to its last statement.
    ASSERT_TRUE(own->CallHandler("onQuit", 1, &id));
    EXPECT_EQ(AIScriptKit::Eval(lua, "return q"), "true");
    EXPECT_NE(game->GetPlayer(1), nullptr);
    // Called on user 0's instance, so no instance of user 1 is running and the user goes. From
    // here on the pointer own must not be used.
    ASSERT_TRUE(other->CallHandler("onQuit", 1, &id));
    EXPECT_EQ(AIScriptKit::Eval(lua, "return q"), "false");
    EXPECT_EQ(game->GetPlayer(1), nullptr);
    EXPECT_TRUE(log.Contains("Destroyed player 1"));
    selfish->Release();

    // A handle on a destroyed user names nothing afterwards.
    GamePlayer* created = game->CreatePlayer(Game::kAnyUserID, Game::kAnyRuntimeID, Game::kAnyRuntimeID);
    ASSERT_NE(created, nullptr);
    // The extra reference keeps the object in memory after the game has let it go. A null target
    // below then shows that the handle was invalidated, not just that the memory was freed.
    created->AddRef(); // as the frame holds a user while it runs
    const uint32_t handle = host->RegisterHandle(AIScriptHost::kHandleUser, created, false);
    Value in, out;
    in.SetHandle(handle);
    NativeOf("destroyUser")(1, &in, &out);
    EXPECT_EQ(host->GetHandleTarget(handle, AIScriptHost::kHandleUser), nullptr);
    // Gives back the extra reference taken above.
    created->Release();
}

// A message sent to a user waits in the game's queue until it is delivered. flushAIEvents delivers
// it at once, inside the running handler, so the script sees the effect in its next statement.
TEST_F(ApplicationPackageTest, FlushAIEventsDeliversBeforeTheHandlerReturns)
{
    AIModel* listener = AIScriptKit::BuildModel(
        dir, AIScriptKit::ModelRecipe("Listener", {}, {}, {},
                                      {{"onPing", "function Listener.onPing() pinged = (pinged or 0) + 1 end"},
                                       {"onAsk", "function Listener.onAsk() before = pinged application.flushAIEvents() seen = pinged end"}}));
    ASSERT_NE(listener, nullptr);
    ASSERT_TRUE(listener->Save());
    ASSERT_TRUE(host->RegisterModel(listener));
    AIInstance* instance = Current()->GetAIController()->AddInstance(listener);
    ASSERT_NE(instance, nullptr);
    MessageManager& messages = game->GetMessageManager();
    // The argument goes in before the message that carries it. For a user event it is the name of
    // the handler to call on the model named in SendMessage.
    messages.PushStringArgument("onPing");
    messages.SendMessage(Current(), String("Listener"), MessageManager::kUserEvent);
    // The script copies the counter before and after its flush. It goes from nil to 1 within this
    // one call, so the delivery cannot have come from a later update.
    ASSERT_TRUE(instance->CallHandler("onAsk", 0, nullptr));
    EXPECT_EQ(AIScriptKit::Eval(lua, "return before"), "nil");
    EXPECT_EQ(AIScriptKit::Eval(lua, "return seen"), "#1");
    // Natively too; without a game nothing is delivered.
    messages.PushStringArgument("onPing");
    messages.SendMessage(Current(), String("Listener"), MessageManager::kUserEvent);
    kernel.SetCurrentGame(nullptr);
    // The message stays in the queue and the counter stays 1, so an entry without a current game
    // must not drop what is waiting.
    NativeOf("flushAIEvents")(0, nullptr, nullptr);
    EXPECT_EQ(AIScriptKit::Eval(lua, "return pinged"), "#1");
    kernel.SetCurrentGame(game);
    // With the game back, the same message is delivered and the counter reaches 2. This also shows
    // that the flush without a game had not consumed it.
    NativeOf("flushAIEvents")(0, nullptr, nullptr);
    EXPECT_EQ(AIScriptKit::Eval(lua, "return pinged"), "#2");
    listener->Release();
}

// Checks how the optional arguments of a preloading are read: a table of names and a number of
// files per frame. The reader is called directly, once with native values and once from Lua.
TEST_F(ApplicationPackageTest, PreloadingRequestsGatherNamesAndFilesPerFrame)
{
    // The table ends up holding "A", "A", "B" and the number 3. The reader must drop the repeated
    // name and the entry that is no string, which leaves "A" and "B".
    AIVariable::Table* names = Variable("t")->GetTable();
    for (const char* text : {"A", "A", "B"})
    {
        AIVariable item;
        item.SetString(text);
        names->Add(item);
    }
    AIVariable three;
    three.SetNumber(3.0f);
    names->Add(three);
    const uint32_t table = host->RegisterHandle(AIScriptHost::kHandleTable, names, false);

    struct CountCase
    {
        float    given;
        uint32_t wanted;
    };
    // The count is cut to a whole number and held between 1 and 255: 7.9 gives 7, 0.5 would give 0
    // and becomes 1, -3 becomes 1 and 1000 becomes 255.
    for (const CountCase& c : std::vector<CountCase>{{0.5f, 1}, {1000.0f, 255}, {7.9f, 7}, {255.0f, 255}, {-3.0f, 1}, {2.0f, 2}})
    {
        Value in[3];
        in[0].SetString("Demo");
        in[1].SetHandle(table);
        in[2].SetNumber(c.given);
        // No result slots are passed, because the reader only reads arguments and answers through
        // its last two parameters.
        AIScriptAPI::Call call(3, in, nullptr);
        Array<String> gathered;
        uint32_t      files = 0;
        // The 1 is the index of the first optional argument: the table is at 1 and the count at 2,
        // after the scene name at 0.
        AIScriptAPI_Application::ReadPreloadingRequest(call, 1, gathered, files);
        EXPECT_EQ(files, c.wanted) << c.given;
        ASSERT_EQ(gathered.GetCount(), 2u);
        EXPECT_STREQ(gathered[0].Chars(), "A");
        EXPECT_STREQ(gathered[1].Chars(), "B");
    }
    // Fewer arguments: no names, one file; a table argument that is no table: no names.
    Value in[3];
    in[0].SetString("Demo");
    in[1].SetHandle(table);
    in[2].SetNumber(9.0f);
    Array<String> gathered;
    uint32_t      files = 0;
    // Only two of the three values are declared, so the 9 already in the third slot must not be
    // read and the count falls back to 1. The names are still taken from the table.
    AIScriptAPI::Call two(2, in, nullptr);
    AIScriptAPI_Application::ReadPreloadingRequest(two, 1, gathered, files);
    EXPECT_EQ(files, 1u);
    EXPECT_EQ(gathered.GetCount(), 2u);
    AIScriptAPI::Call one(1, in, nullptr);
    // The array still holds two names from the call before. An empty result shows that the reader
    // clears its output and does not append to it.
    AIScriptAPI_Application::ReadPreloadingRequest(one, 1, gathered, files);
    EXPECT_EQ(gathered.GetCount(), 0u);
    in[1].SetNumber(1.0f);
    AIScriptAPI::Call notTable(3, in, nullptr);
    // A wrong value in the table's place costs only the names. The count after it is still read as
    // 9, so one bad argument does not spoil the next.
    AIScriptAPI_Application::ReadPreloadingRequest(notTable, 1, gathered, files);
    EXPECT_EQ(gathered.GetCount(), 0u);
    EXPECT_EQ(files, 9u);

    // From Lua the table is the light userdata of the handle.
    lua_pushlightuserdata(lua, reinterpret_cast<void*>(uintptr_t(table)));
    lua_setglobal(lua, "names");
    // Wraps the reader in a plain C function so that it sees a real Lua stack. The lambda captures
    // nothing, as a Lua C function must, and returns 2 for the two numbers it pushes.
    lua_pushcfunction(lua, [](lua_State* l) -> int {
        AIScriptAPI::Call call(l);
        Array<String> got;
        uint32_t      count = 0;
        AIScriptAPI_Application::ReadPreloadingRequest(call, 1, got, count);
        // The file count is pushed first, so it is f in the script below and the number of names
        // is n.
        lua_pushnumber(l, count);
        lua_pushnumber(l, got.GetCount());
        return 2;
    });
    lua_setglobal(lua, "request");
    // Packs both answers in one number: 7.9 is cut to 7 files and two names remain, so 7 * 10 + 2
    // is 72.
    EXPECT_EQ(AIScriptKit::Eval(lua, "local f, n = request('Demo', names, 7.9) return f * 10 + n"), "#72");
}

// A preloading a script starts runs with the game's updates to its end; the scene then loads
// from the file the preloading holds.
TEST_F(ApplicationPackageTest, AScriptPreloadingRunsWithTheGameAndTheLoadUsesIt)
{
    Fresh({0});
    EXPECT_EQ(Run({"startCurrentUserScenePreloading", {"Other"}}, false), Results{"true"});
    Scene* other  = SceneNamed("Other");
    float  status = 0.0f;
    // The loop is bounded so that a preloading that never ends fails the test instead of hanging
    // it. With the pause below, 1000 passes leave it at least two seconds.
    for (int i = 0; i < 1000 && status < 1.0f; ++i)
    {
        kernel.GetFileManager()->Update(); // the engine's frame does it before the game's update
        game->Update();
        status = Current()->GetScenePreloadingStatus();
        // The pause is skipped once the progress is complete, so the test ends as soon as it can.
        if (status < 1.0f) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(status, 1.0f);
    // The finished preloading keeps the file open for the load to use. It is checked again after
    // the load, when it must have been closed.
    EXPECT_TRUE(other->IsPreloadedFileOpen());
    kernel.SetCurrentGame(game); // the game's update leaves no current game behind
    EXPECT_EQ(Run({"setCurrentUserScene", {"Other"}}, false), Results{"true"});
    EXPECT_TRUE(other->IsLoaded());
    EXPECT_FALSE(other->IsPreloadedFileOpen());
    // The camera saved in SetUp is back, so the scene's content was really read.
    EXPECT_NE(other->GetObjectByID(5), nullptr);
}

// The demo's start: the user AI model's onInit puts the local user into the game's scene.
TEST_F(ApplicationPackageTest, AUserModelPutsTheUserIntoTheSceneOnItsFirstUpdate)
{
    AIModel* demoUser = AIScriptKit::BuildModel(
        dir, AIScriptKit::ModelRecipe("DemoUser", {}, {}, {}, {{"onInit", "function DemoUser.onInit() application.setCurrentUserScene(\"Demo\") end"}}));
    ASSERT_NE(demoUser, nullptr);
    ASSERT_TRUE(demoUser->Save());
    // Added before the game starts, so that the local user created for the start gets an instance
    // of this model.
    ASSERT_TRUE(game->AddAIModel(demoUser));
    demoUser->Release();

    LogCapture log;
    ASSERT_TRUE(game->Start());
    // Fetched after the start and not taken from before it, because the start may have replaced
    // the player that Fresh() made.
    GamePlayer* user = game->GetLocalPlayer();
    ASSERT_NE(user, nullptr);
    // Starting the game does not run onInit yet. The next check after the first update shows that
    // the update does.
    EXPECT_EQ(user->GetScene(), nullptr);
    game->Update();
    ASSERT_NE(user->GetScene(), nullptr);
    EXPECT_EQ(user->GetScene(), SceneNamed("Demo"));
    EXPECT_TRUE(user->GetScene()->IsLoaded());
    EXPECT_NE(user->GetScene()->GetObjectByTag(String("Cam")), nullptr);
    // Two more updates give onInit the chance to run again; the count below must still be 1.
    game->Update();
    game->Update();
    int changes = 0;
    // Compares the whole message and counts it, since a mere search would not notice a second
    // scene change.
    for (const LogCapture::Entry& e : log.Entries()) changes += e.text == "Changing current user scene to : 'Demo'" ? 1 : 0;
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(user->GetScene(), SceneNamed("Demo"));
    game->Stop();
    // The updates have left no current game, so it is set again for the teardown.
    kernel.SetCurrentGame(game);
}

namespace
{
// A picture the game hands over, to the host or to the cache.
struct Picture
{
    std::string name;
    std::string bytes;
    // Counts the deliveries, so a test can tell "not called" and "called twice" from a single
    // picture.
    int         calls = 0;
};

// The user pointer must be a Picture. The content is copied, because the buffer is only lent for
// the call. Returning true reports the picture as taken.
bool OnScreenshot(uint32_t, const String& name, const Buffer& bytes, void* user)
{
    Picture* p = static_cast<Picture*>(user);
    p->name    = name.Chars();
    // Copied with its length, since picture data may contain zero bytes that would end a C string
    // early.
    p->bytes.assign(reinterpret_cast<const char*>(bytes.GetData()), bytes.GetSize());
    ++p->calls;
    return true;
}

// Shares the code with the screenshot hook. The test tells the two ways apart by registering a
// different Picture for each.
bool OnCacheWrite(const String& name, const Buffer& bytes, void* user) { return OnScreenshot(0, name, bytes, user); }

// The kernel's device on Mesa, its window target the main render target, and a game whose
// current user is 0.
class ApplicationViewportTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // Start can fail before the game exists, and the teardown runs even then.
        if (game)
        {
            kernel.SetCurrentGame(nullptr);
            game->Release();
        }
        // The hook holds the address of a member of this fixture, while the kernel outlives it. It
        // has to be removed before the fixture goes.
        kernel.SetCacheWriteContentHook(nullptr, nullptr);
        kernel.SetMainRenderTarget(nullptr);
        kernel.Shutdown();
        PlatformTest::Reset();
    }

    // Brings everything up and gives false at the first step that fails. The device, the target,
    // the game and the Lua state are null until it has run, so a test calls it through
    // REQUIRE_DEVICE first.
    bool Start(int width, int height)
    {
        PlatformTest::Reset();
        const std::string w = std::to_string(width), h = std::to_string(height);
        // Set before the device is initialised. Removing the orientation keeps a value from the
        // machine's own environment from turning the display.
        env.Set("WIDTH", w.c_str()).Set("HEIGHT", h.c_str()).Unset("ORIENTATION");
        if (!kernel.Init(1)) return false;
        kernel.SetDataPath(String((dir.Path() + "/").c_str()));
        device = kernel.GetGFXDevice();
        device->Init(0, 0, uint16_t(width), uint16_t(height), 0, 0, 0, 0, 0, 0, 0, 0);
        GLContext::PinDriverLibraries();
        if (!device->IsInitialized()) return false;
        target = device->GetDefaultRenderTarget();
        kernel.SetMainRenderTarget(target);
        game = VEK_NEW(Game, kMemoryTagNone);
        kernel.SetCurrentGame(game);
        game->CreatePlayer(0, Game::kAnyRuntimeID, Game::kAnyRuntimeID);
        // The two hooks separate the two ways a picture can leave the game: to the host, recorded
        // in shot, or to the cache, recorded in cached.
        game->SetScreenshotHook(&OnScreenshot, &shot);
        kernel.SetCacheWriteContentHook(&OnCacheWrite, &cached);
        lua = game->GetScriptHost()->GetLuaState();
        return game->GetScriptHost()->OpenPackage(ApplicationPackage());
    }

    // The number an entry without arguments gives, the same through both adapters.
    float Number(const char* entry)
    {
        // The local string hides the Lua state member of the same name, which is why the state is
        // reached through this.
        const std::string lua = AIScriptKit::Eval(this->lua, std::string("return application.") + entry + "()");
        Value out[2];
        const int count = NativeOf(entry)(0, nullptr, out);
        EXPECT_EQ(count, 1) << entry;
        EXPECT_EQ(out[0].GetTag(), Value::kTagNumber) << entry;
        char native[32];
        // Must print exactly as the script helper prints numbers, because the two texts are
        // compared.
        std::snprintf(native, sizeof native, "#%g", double(out[0].GetNumber()));
        EXPECT_EQ(lua, native) << entry;
        return out[0].GetNumber();
    }

    // The width and height of the TGA picture.
    static std::pair<uint32_t, uint32_t> SizeOf(const std::string& bytes)
    {
        // Stays 0 by 0 if the bytes are no TGA picture, so a caller's size check fails as well.
        uint32_t w = 0, h = 0, bpp = 0;
        EXPECT_TRUE(ImageUtils::GetTGAInfo(bytes.data(), uint32_t(bytes.size()), &w, &h, &bpp));
        return {w, h};
    }

    Kernel&          kernel = Kernel::GetInstance();
    ScopedEnv        env;
    TempDir          dir;
    GFXDevice*       device = nullptr;
    GFXRenderTarget* target = nullptr;
    Game*            game   = nullptr;
    lua_State*       lua    = nullptr;
    Picture          shot, cached;
};

// Passes the outcome of Start to the check for graphics support, with the window size the test
// wants. Use it as the first statement of a test.
#define REQUIRE_DEVICE(w, h) \
    VEK_REQUIRE_GL(Start(w, h))
} // namespace

// The viewport is a fraction of the render surface. Width and height must follow the display as
// the player sees it, and the ratio must also take the shape of a pixel into account.
TEST_F(ApplicationViewportTest, ViewportReadersFollowTheSurfaceTheRotationAndThePixelShape)
{
    REQUIRE_DEVICE(640, 480);
    // Elements 2 and 3 are the viewport's width and height as fractions: half of 640 is 320 and a
    // quarter of 480 is 120.
    target->m_viewport[2] = 0.5f;
    target->m_viewport[3] = 0.25f;
    struct Case
    {
        int16_t rotation;
        float   pixelShape;
        float   width, height, ratio;
    };
    // A quarter turn either way exchanges width and height, and a half turn changes nothing. The
    // pixel shape stretches only the ratio: with 2.0 the upright ratio is 320 * 2 / 120, or 640 /
    // 120. Turned by a quarter it is the inverse, 120 / 640, not 120 / 320 times 2.
    const Case cases[] = {
        {0, 1.0f, 320.0f, 120.0f, 320.0f / 120.0f},
        {180, 1.0f, 320.0f, 120.0f, 320.0f / 120.0f},
        {90, 1.0f, 120.0f, 320.0f, 120.0f / 320.0f},
        {-90, 1.0f, 120.0f, 320.0f, 120.0f / 320.0f},
        {0, 2.0f, 320.0f, 120.0f, 640.0f / 120.0f},
        {90, 2.0f, 120.0f, 320.0f, 120.0f / 640.0f},
    };
    for (const Case& c : cases)
    {
        device->SetViewportRotation(c.rotation);
        device->SetPixelAspectRatio(c.pixelShape);
        EXPECT_FLOAT_EQ(Number("getCurrentUserViewportWidth"), c.width) << c.rotation << " " << c.pixelShape;
        EXPECT_FLOAT_EQ(Number("getCurrentUserViewportHeight"), c.height) << c.rotation << " " << c.pixelShape;
        EXPECT_FLOAT_EQ(Number("getCurrentUserViewportAspectRatio"), c.ratio) << c.rotation << " " << c.pixelShape;
    }
    // Both settings go back to neutral so that the edge cases below differ from the first row only
    // in what they change.
    device->SetPixelAspectRatio(1.0f);
    device->SetViewportRotation(0);

    // A viewport without height: 1; rotated, 1 too.
    target->m_viewport[3] = 0.0f;
    EXPECT_EQ(Number("getCurrentUserViewportAspectRatio"), 1.0f);
    // A surface of no size: 1, whatever the rest.
    target->m_viewport[3] = 0.25f;
    // A render target that was never given a size. It replaces the main one only for these
    // readings and is released after the real one is back.
    GFXRenderTarget* empty = VEK_NEW(GFXRenderTarget, kMemoryTagNone);
    kernel.SetMainRenderTarget(empty);
    EXPECT_EQ(Number("getCurrentUserViewportAspectRatio"), 1.0f);
    // Unlike the ratio, the width has no neutral value to fall back to: half of a surface of size
    // 0 is 0.
    EXPECT_EQ(Number("getCurrentUserViewportWidth"), 0.0f);
    kernel.SetMainRenderTarget(target);
    empty->Release();
    // A ratio that is 0 on a rotated display stays 0.
    device->SetViewportRotation(90);
    // Width 0 gives ratio 0, and the quarter turn would invert it, which would be a division by
    // zero. The reader must leave the 0 as it is.
    target->m_viewport[2] = 0.0f;
    EXPECT_EQ(Number("getCurrentUserViewportAspectRatio"), 0.0f);
    device->SetViewportRotation(0);
    // Without a current user, or without a game, the readers give 0.
    game->SetDefaultUserID(4);
    // A default user no player has gives 0, not the neutral ratio 1 used above for an empty
    // viewport or surface.
    EXPECT_EQ(Number("getCurrentUserViewportAspectRatio"), 0.0f);
    kernel.SetCurrentGame(nullptr);
    EXPECT_EQ(Number("getCurrentUserViewportHeight"), 0.0f);
    kernel.SetCurrentGame(game);
}

TEST_F(ApplicationViewportTest, ViewportPicturesTakeTheSizeAskedInTheDisplaysOrientation)
{
    REQUIRE_DEVICE(8, 4);
    // 70000 keeps its low 16 bits, 4464; on a display turned a quarter the sides are passed
    // exchanged, so that the upright picture has the size asked all the same.
    for (int16_t rotation : {0, 90, -90})
    {
        device->SetViewportRotation(rotation);
        // Emptied before each save, so that the call count of 1 and the name belong to this save
        // alone.
        cached = Picture();
        // Both sides exceed 16 bits: 70000 - 65536 is 4464 and 65538 - 65536 is 2, the size
        // expected in each rotation.
        EXPECT_EQ(AIScriptKit::Eval(lua, "return application.saveCurrentUserViewportToTexture('Shot', 70000, 65538)"), "true") << rotation;
        ASSERT_EQ(cached.calls, 1) << rotation;
        EXPECT_EQ(cached.name, "Resources/Textures/Shot.tga");
        EXPECT_EQ(SizeOf(cached.bytes), (std::pair<uint32_t, uint32_t>(4464, 2))) << rotation;

        cached = Picture();
        Value in[3], out[1];
        in[0].SetString("Native");
        // The native value is a float, and 70000 is exact in one, so the same 4464 comes out as
        // through Lua.
        in[1].SetNumber(70000.0f);
        in[2].SetNumber(2.0f);
        ASSERT_EQ(NativeOf("saveCurrentUserViewportToTexture")(3, in, out), 1);
        EXPECT_TRUE(out[0].GetBoolean());
        EXPECT_EQ(cached.name, "Resources/Textures/Native.tga");
        EXPECT_EQ(SizeOf(cached.bytes), (std::pair<uint32_t, uint32_t>(4464, 2))) << rotation;
    }
    device->SetViewportRotation(0);
    // Saving to a texture goes through the cache hook only; the host's screenshot hook must have
    // heard nothing.
    EXPECT_EQ(shot.calls, 0);

    // The hidden screen save hands the encoded picture to the host, and answers nothing.
    EXPECT_EQ(AIScriptKit::Eval(lua, "return select('#', application.saveCurrentUserScreen('screen.tga', 0, 0))"), "#0");
    ASSERT_EQ(shot.calls, 1);
    EXPECT_EQ(shot.name, "screen.tga");
    // A size of 0 by 0 stands for the surface's own size, here 8 by 4.
    EXPECT_EQ(SizeOf(shot.bytes), (std::pair<uint32_t, uint32_t>(8, 4)));
    EXPECT_EQ(NativeOf("saveCurrentUserScreen"), nullptr);

    // Without a game: false, and nothing is saved.
    kernel.SetCurrentGame(nullptr);
    cached = Picture();
    EXPECT_EQ(AIScriptKit::Eval(lua, "return application.saveCurrentUserViewportToTexture('Shot', 8, 4)"), "false");
    Value in[3], out[1];
    in[0].SetString("Shot");
    // Still returns one result, so a caller can always read the answer, even without a game.
    EXPECT_EQ(NativeOf("saveCurrentUserViewportToTexture")(3, in, out), 1);
    EXPECT_FALSE(out[0].GetBoolean());
    EXPECT_EQ(cached.calls, 0);
    kernel.SetCurrentGame(game);
}

namespace
{
// A plug-in linked into the test, registered statically under "Linked".
class LinkedPlugin : public NativePlugin
{
public:
    uint32_t GetSDKVersion() override { return 0x01090009; }
    // The callbacks do nothing and keep nothing of what the engine hands them; this plug-in only
    // has to be found by its name.
    void     SetContentsDirectory(const char*) override {}
    void     SetPlatformValueA(uint32_t) override {}
    void     SetGraphicsContext(void*) override {}
    void     SetSoundContext(void*) override {}
    void     OnEngineEvent(uint32_t, void*, void*) override {}
    void     SetPlatformValueB(uint32_t) override {}
};

// One call of the option hook: the option's number and the raw 32-bit word stored for it, before
// it is read as any type.
struct OptionChange
{
    uint32_t option, word;
    // Lets the test compare whole vectors of changes, which checks their number, order and content
    // at once.
    bool     operator==(const OptionChange& o) const { return option == o.option && word == o.word; }
};
// Shared state for the hook below, which is a plain function and is registered without a user
// pointer. The setup that installs the hook clears it first.
std::vector<OptionChange> s_optionChanges;
void OnOptionChanged(Game*, uint32_t option, uint32_t word, void*) { s_optionChanges.push_back({option, word}); }

// A frame clock that hands out the given frame times in turn and records the waits asked.
struct FakeClock
{
    // The game keeps a pointer to the clock while it is installed, so the clock must outlive that;
    // the test removes the hooks before it goes out of scope.
    std::vector<float>    times;
    size_t                next = 0;
    std::vector<uint32_t> sleeps;
    static float Elapsed(void* user)
    {
        FakeClock* c = static_cast<FakeClock*>(user);
        // Once the list is used up each further frame takes no time, so additional frames do not
        // read past the end.
        return c->next < c->times.size() ? c->times[c->next++] : 0.0f;
    }
    // Records the milliseconds and returns at once, so a test can ask for waits of a second
    // without taking that long.
    static void Sleep(uint32_t ms, void* user) { static_cast<FakeClock*>(user)->sleeps.push_back(ms); }
};

// Used to check limits: each ordered comparison with NaN is false, so a clamp written with plain
// comparisons can let it through.
const double kNaN = std::nan("");
} // namespace

// Covers the entries whose effect lies in the game's settings, and looks at the stored value as
// well as at the answer. Many setters return nothing, so there the check function is the only
// evidence.
TEST_F(ApplicationPackageTest, ListenerFrameTimesOptionsAndPluginsThroughBothAdapters)
{
    const Prepare noGame = [](ApplicationPackageTest& t) { t.kernel.SetCurrentGame(nullptr); };
    const Prepare boxListens = [](ApplicationPackageTest& t) { t.game->SetAudioListenerObject(t.objects["box"]); };
    const Prepare filledRing = [](ApplicationPackageTest& t) {
        // Two samples are taken so that the following reset has something to discard. Without them
        // a sample count of 0 afterwards would prove nothing.
        t.game->ResetAverageFrameTime(16);
        t.game->RegulateFrameTime();
        t.game->RegulateFrameTime();
        ASSERT_EQ(t.game->GetFrameTimeSampleCount(), 2u);
    };
    const Prepare soundOpen = [](ApplicationPackageTest& t)
    {
        ASSERT_TRUE(t.kernel.GetSNDDevice());
        // The volume is read back from the sound device, so the device must be running before the
        // option is set.
        t.kernel.GetSNDDevice()->Init();
        ASSERT_TRUE(t.kernel.GetSNDDevice()->IsInitialized());
    };
    const Prepare hooked = [](ApplicationPackageTest& t) {
        s_optionChanges.clear();
        t.game->SetOptionChangedHook(&OnOptionChanged, nullptr);
    };
    typedef std::function<void(ApplicationPackageTest&, const std::string&)> Check;
    const auto minTime = [](float v) -> Check {
        return [v](ApplicationPackageTest& t, const std::string& w) { EXPECT_EQ(t.game->GetMinFrameTime(), v) << w; };
    };
    const auto maxTime = [](float v) -> Check {
        return [v](ApplicationPackageTest& t, const std::string& w) { EXPECT_EQ(t.game->GetMaxFrameTime(), v) << w; };
    };
    // Checks the capacity after limits and that resizing has dropped the old samples. Requests are
    // held between 3 and 64: 1 becomes 3 and 100 becomes 64.
    const auto ring = [](uint32_t capacity) -> Check {
        return [capacity](ApplicationPackageTest& t, const std::string& w) {
            EXPECT_EQ(t.game->GetFrameTimeSampleCapacity(), capacity) << w;
            EXPECT_EQ(t.game->GetFrameTimeSampleCount(), 0u) << w;
        };
    };
    // Reads the stored words directly, to see options that a call changes beside the one it names.
    // Shadow quality 4, set through option 2, must also show in options 16 to 19.
    const auto options = [](std::vector<std::pair<uint32_t, uint32_t>> words) -> Check {
        return [words](ApplicationPackageTest& t, const std::string& w) {
            for (const auto& o : words) EXPECT_EQ(t.game->GetOption(o.first), o.second) << w << ": option " << o.first;
        };
    };
    const auto gain = [](float v) -> Check {
        return [v](ApplicationPackageTest& t, const std::string& w) { EXPECT_FLOAT_EQ(t.kernel.GetSNDDevice()->GetMasterVolume(), v) << w; };
    };
    const Check listenerCleared = [](ApplicationPackageTest& t, const std::string& w) {
        EXPECT_EQ(t.game->GetAudioListenerObject(), nullptr) << w;
    };
    const Check boxListening = [](ApplicationPackageTest& t, const std::string& w) {
        EXPECT_EQ(t.game->GetAudioListenerObject(), t.objects["box"]) << w;
    };
    // The number -1 is stored as a word with all bits set, and the hook must hear it once, not
    // again for the same change. The hook is removed here because Fresh() does not do so.
    const Check heardOnce = [](ApplicationPackageTest& t, const std::string& w) {
        EXPECT_EQ(s_optionChanges, (std::vector<OptionChange>{{10, 0xFFFFFFFFu}})) << w;
        t.game->SetOptionChangedHook(nullptr, nullptr);
    };

    // A local object known to the registry and the game only by address. Both have to forget it
    // before the test ends, which the last two lines do.
    LinkedPlugin plugin;
    NativePluginRegistry::Reset();
    ASSERT_TRUE(NativePluginRegistry::Register(&plugin, "Linked"));
    ASSERT_TRUE(game->RegisterStaticNativePlugin(0));

    // The rows probe limits. The minimum frame time stays between 0.0001 and 1 even for infinity
    // and NaN. The maximum is cut at 1 but keeps -2. Volume 50 gives gain 0.5 and 150 stops at 1.
    // Option 10 reads back -1, while option 33 turns it into 0. Option 64 is out of range and
    // reads 0; -1, a boolean and a word all count as option 0. Options persist from case to case,
    // since Fresh() leaves them alone.
    const std::vector<Case> cases = {
        // ---- without a game: the neutral results, and the setters store nothing
        {"no game: set listener", noGame, {{"setAudioListenerObject", {Obj("box")}}}, {"false"}, listenerCleared},
        {"no game: listener", noGame, {{"getAudioListenerObject", {}}}, {"nil"}},
        {"no game: model loaded", noGame, {{"isModelLoaded", {"M"}}}, {"false"}},
        {"no game: resource loaded", noGame, {{"isResourceLoaded", {"T", 1}}}, {"false"}},
        {"no game: model referenced", noGame, {{"isModelReferenced", {"M"}}}, {"false"}},
        {"no game: resource referenced", noGame, {{"isResourceReferenced", {"T", 1}}}, {"false"}},
        {"no game: property", noGame, {{"getResourceProperty", {"T", 1, 1}}}, {"nil"}},
        {"no game: resource count", noGame, {{"getLoadedResourceCount", {1}}}, {"#0"}},
        {"no game: model count", noGame, {{"getLoadedModelCount", {}}}, {"#0"}},
        {"no game: average", noGame, {{"getAverageFrameTime", {}}}, {"#0"}},
        {"no game: factor", noGame, {{"getFrameTimeFactor", {}}}, {"#1"}},
        {"no game: use average", noGame, {{"getUseAverageFrameTime", {}}}, {"false"}},
        {"no game: option", noGame, {{"getOption", {1}}}, {"#0"}},
        {"no game: plug-in", noGame, {{"isPluginRegistered", {"Linked"}}}, {"false"}},
        {"no game: min frame time", noGame, {{"setMinFrameTime", {0.5}}}, {}, minTime(0.0001f)},
        {"no game: set option", noGame, {{"setOption", {33, 7}}}, {},
         [](ApplicationPackageTest& t, const std::string& w) { EXPECT_NE(t.game->GetOption(33), 7u) << w; }},
        // ---- the audio listener
        {"listener set", nullptr, {{"setAudioListenerObject", {Obj("box")}}}, {"true"}, boxListening},
        {"listener read", nullptr, {{"setAudioListenerObject", {Obj("box")}}, {"getAudioListenerObject", {}}}, {"object:80000102"}},
        {"listener cleared by nil", boxListens, {{"setAudioListenerObject", {kNilArg}}}, {"true"}, listenerCleared},
        {"listener cleared by a bad handle", boxListens, {{"setAudioListenerObject", {Obj("bad")}}, {"getAudioListenerObject", {}}}, {"nil"}, listenerCleared},
        // ---- frame times
        {"min 0", nullptr, {{"setMinFrameTime", {0}}}, {}, minTime(0.0001f)},
        {"min 0.05", nullptr, {{"setMinFrameTime", {0.05}}}, {}, minTime(0.05f)},
        {"min 1e7 is a second", nullptr, {{"setMinFrameTime", {1e7}}}, {}, minTime(1.0f)},
        {"min infinity is a second", nullptr, {{"setMinFrameTime", {HUGE_VAL}}}, {}, minTime(1.0f)},
        {"min NaN is the smallest", nullptr, {{"setMinFrameTime", {kNaN}}}, {}, minTime(0.0001f)},
        {"max 5", nullptr, {{"setMaxFrameTime", {5}}}, {}, maxTime(1.0f)},
        {"max -2", nullptr, {{"setMaxFrameTime", {-2}}}, {}, maxTime(-2.0f)},
        {"factor -1", nullptr, {{"setFrameTimeFactor", {-1}}, {"getFrameTimeFactor", {}}}, {"#0"}},
        {"factor 2", nullptr, {{"setFrameTimeFactor", {2}}, {"getFrameTimeFactor", {}}}, {"#2"}},
        {"total -3", nullptr, {{"resetTotalFrameTime", {-3}}, {"getTotalFrameTime", {}}}, {"#0"}},
        {"total 2.5", nullptr, {{"resetTotalFrameTime", {2.5}}, {"getTotalFrameTime", {}}}, {"#2.5"}},
        {"ring of 1 is 3", filledRing, {{"resetAverageFrameTime", {1}}}, {}, ring(3)},
        {"ring of 100 is 64", filledRing, {{"resetAverageFrameTime", {100}}}, {}, ring(64)},
        {"use average", nullptr, {{"setUseAverageFrameTime", {Arg::Bool(true)}}, {"getUseAverageFrameTime", {}}}, {"true"}},
        {"use average with 0", nullptr, {{"setUseAverageFrameTime", {0}}, {"getUseAverageFrameTime", {}}}, {"true"}},
        {"no average", nullptr, {{"setUseAverageFrameTime", {Arg::Bool(true)}}, {"setUseAverageFrameTime", {Arg::Bool(false)}}, {"getUseAverageFrameTime", {}}}, {"false"}},
        // ---- options
        {"mipmap bias", nullptr, {{"setOption", {24, -0.5}}, {"getOption", {24}}}, {"#-0.5"}},
        {"network streams -1", nullptr, {{"setOption", {10, -1}}, {"getOption", {10}}}, {"#-1"}},
        {"lightmap size -1", nullptr, {{"setOption", {33, -1}}, {"getOption", {33}}}, {"#0"}},
        {"shadow quality 4", nullptr, {{"setOption", {2, 4}}, {"getOption", {16}}}, {"#4"}, options({{17, 1024}, {18, 1}, {19, 4}})},
        {"textures quality 2", nullptr, {{"setOption", {1, 2}}, {"getOption", {23}}}, {"#4"}},
        {"shadow buffer size 300", nullptr, {{"setOption", {17, 300}}, {"getOption", {17}}}, {"#300"}},
        {"master volume 50", soundOpen, {{"setOption", {22, 50}}}, {}, gain(0.5f)},
        {"master volume 150", soundOpen, {{"setOption", {22, 150}}}, {}, gain(1.0f)},
        {"option 64", nullptr, {{"setOption", {64, 1}}, {"getOption", {64}}}, {"#0"}},
        {"option -1 is option 0", nullptr, {{"setOption", {0, 1}}, {"getOption", {-1}}}, {"#1"}, options({{0, 1}})},
        {"option by a boolean is option 0", nullptr, {{"setOption", {0, 1}}, {"getOption", {Arg::Bool(true)}}}, {"#1"}},
        {"option by a word is option 0", nullptr, {{"setOption", {0, 1}}, {"getOption", {"fog"}}}, {"#1"}},
        {"string pool word kept, size bounded", nullptr, {{"setOption", {54, 4e9}}, {"getOption", {54}}}, {"#4e+09"},
         [](ApplicationPackageTest& t, const std::string& w) {
             // The option keeps the word the script gave, 4000000000, while the host holds the
             // real pool size at 16777216.
             EXPECT_EQ(t.host->GetNativeStringPoolSize(), 16777216u) << w;
             // Puts the default back by hand, so that later cases do not run with a pool request
             // of this size.
             t.game->SetOption(Game::kOptionNativeStringPoolSize, AIScriptHost::kDefaultNativeStringPoolSize, true);
         }},
        {"hook hears the option once", hooked, {{"setOption", {10, -1}}}, {}, heardOnce},
        // ---- plug-ins
        {"plug-in registered", nullptr, {{"isPluginRegistered", {"Linked"}}}, {"true"}},
        {"plug-in not registered", nullptr, {{"isPluginRegistered", {"Other"}}}, {"false"}},
        {"plug-in by a number", nullptr, {{"isPluginRegistered", {3}}}, {"false"}},
        {"plug-in path refused", nullptr, {{"registerNativePlugin", {"../x"}}}, {"false"}, nullptr, true},
        {"plug-in registered again", nullptr, {{"registerNativePlugin", {"Linked"}}}, {"true"}, nullptr, true},
    };
    RunCases(*this, cases);

    // The listener holds one reference, given back when it is cleared.
    Fresh({0});
    Object*        box  = objects["box"];
    // Taken after Fresh() has cleared the listener, so this count is the box without the
    // listener's reference.
    const uint32_t refs = box->GetRefCount();
    // Clearing an empty listener is a success and must not release anything; the count taken above
    // still has to be right for the next check.
    EXPECT_EQ(AIScriptKit::Eval(lua, "return application.setAudioListenerObject(nil)"), "true");
    RunLua({"setAudioListenerObject", {Obj("box")}});
    EXPECT_EQ(box->GetRefCount(), refs + 1);
    // The bad handle clears the listener instead of being ignored, so the count falls back to the
    // baseline.
    RunNative({"setAudioListenerObject", {Obj("bad")}});
    EXPECT_EQ(box->GetRefCount(), refs);

    // A shadow buffer size off the list warns on channel 0, through either adapter.
    for (bool native : {false, true})
    {
        LogCapture log;
        Run({"setOption", {17, 300}}, native);
        // Exactly one warning is expected, and the assertion protects the reads at index 0. The
        // value is stored despite the warning, as the case for size 300 shows.
        ASSERT_EQ(log.Entries().size(), 1u) << native;
        EXPECT_EQ(log.Entries()[0].text, "kOptionDynamicShadowsBufferSize : invalid parameter (use 128, 256, 512, 1024, 2048 or 4096)");
        EXPECT_EQ(log.Entries()[0].channel, 0u);
    }
    {
        LogCapture log;
        EXPECT_EQ(AIScriptKit::Eval(lua, "return application.registerNativePlugin('../x')"), "false");
        EXPECT_TRUE(log.Contains("Refused native plugin name : ../x"));
    }
    // Unregistered from the game first and then removed from the registry, both while the plug-in
    // object still exists.
    game->UnregisterNativePlugins();
    NativePluginRegistry::Reset();
}

// Uses a fake clock to trace the frame time arithmetic exactly: first the average, last and total
// times, then how long a frame waits to reach the minimum.
TEST_F(ApplicationPackageTest, FrameTimesFollowTheClockAndNoWaitPassesASecond)
{
    for (bool native : {false, true})
    {
        Fresh({0});
        FakeClock clock;
        clock.times = {0.01f, 0.02f, 0.03f, 0.5f};
        game->SetFrameClock(&FakeClock::Elapsed, &FakeClock::Sleep, &clock);
        // Raised to the largest value allowed, so that the frame of 0.5 seconds is recorded as it
        // is.
        Run({"setMaxFrameTime", {1}}, native);
        for (int i = 0; i < 4; ++i) game->RegulateFrameTime();
        // The ring without its largest and smallest sample: 0.02 and 0.03.
        EXPECT_EQ(Run({"getAverageFrameTime", {}}, native), (Results{ShowNumber(float(0.02f + 0.03f) / 2.0f)})) << native;
        EXPECT_EQ(Run({"getLastFrameTime", {}}, native), (Results{ShowNumber(0.5f)})) << native;
        EXPECT_EQ(Run({"getTotalFrameTime", {}}, native), (Results{ShowNumber(0.01f + 0.02f + 0.03f + 0.5f)})) << native;
        // Fresh() has put the minimum back to 0.0001, and each of the four frames took longer, so
        // none had to wait. This holds in the native pass too, although the Lua pass ended with a
        // minimum of a second.
        EXPECT_TRUE(clock.sleeps.empty());

        // Whatever the script asks for, a frame waits at most a second; a clock that runs
        // backwards does not make it longer.
        struct Wait
        {
            double   minimum;
            float    elapsed;
            // The wait in milliseconds, compared for equality. 0 means that no sleep is asked for
            // or one of no length.
            uint32_t longest;
        };
        // The wait is the limited minimum less the time already spent: 0.5 - 0.25 gives 250 ms,
        // and 1e7 is held at one second, giving 1000. NaN becomes 0.0001 s, a tenth of a
        // millisecond, which is 0 in whole ones. An elapsed time of -5 counts as no time, so the
        // wait stays 1000 and does not grow to 6000.
        const Wait waits[] = {{1e7, 0.0f, 1000}, {HUGE_VAL, 0.0f, 1000}, {kNaN, 0.0f, 0}, {0.5, 0.25f, 250}, {1e7, -5.0f, 1000}};
        for (const Wait& w : waits)
        {
            clock.sleeps.clear();
            clock.times = {w.elapsed};
            // The clock has one new time, so its reading position must go back to the start;
            // otherwise it would report 0 for each row.
            clock.next  = 0;
            Run({"setMinFrameTime", {w.minimum}}, native);
            game->RegulateFrameTime();
            const uint32_t slept = clock.sleeps.empty() ? 0 : clock.sleeps[0];
            // Checked as well as the length, because several shorter sleeps in one frame could add
            // up to more than the limit.
            EXPECT_LE(clock.sleeps.size(), 1u);
            EXPECT_EQ(slept, w.longest) << w.minimum << " " << w.elapsed << " native " << native;
        }
        // The game must forget the clock before it goes out of scope at the end of this pass.
        game->SetFrameClock(nullptr, nullptr, nullptr);
    }
}

// Separates three questions: is a resource referenced, is it loaded, and is it kept loaded by a
// script. The data lies in a pack only, so a reference can exist without any load and without a
// loose file.
TEST_F(ApplicationPackageTest, KeptAndReferencedResourcesAndModelsFromAPack)
{
    // Textures need the device: the kernel's, on Mesa.
    ScopedEnv env;
    env.Set("WIDTH", "8").Set("HEIGHT", "8").Unset("ORIENTATION");
    GFXDevice* device = kernel.GetGFXDevice();
    device->Init(0, 0, 8, 8, 0, 0, 0, 0, 0, 0, 0, 0);
    GLContext::PinDriverLibraries();
    // Placed before any resource work, since the texture cannot be created without a running
    // device.
    VEK_REQUIRE_GL(device->IsInitialized());

    // A pack holding the texture T and the model M, and nothing else.
    ObjectModelFactory& models    = *kernel.GetObjectModelFactory();
    ResourceFactory&    resources = *kernel.GetResourceFactory();
    std::filesystem::create_directories(dir.File("Models"));
    ObjectModel* written = models.NewModel(0);
    written->SetName(String("M"));
    const bool saved = written->SaveFile();
    // Released before the result is asserted, so that a failed save does not leave the model in
    // the factory.
    written->Release();
    ASSERT_TRUE(saved);
    const std::string modelBytes = dir.ReadFile("Models/M.mdo");
    // The loose file is deleted once its bytes are in memory, so that what the game finds later
    // can only come from the pack. The texture is treated in the same way below.
    std::filesystem::remove(dir.File("Models/M.mdo"));
    const uint8_t pixels[2 * 2 * 4] = {};
    ASSERT_TRUE(ImageUtils::WriteTGA(dir.File("t.tga").c_str(), 2, 2, 4, pixels, false, false));
    const std::string textureBytes = dir.ReadFile("t.tga");
    std::filesystem::remove(dir.File("t.tga"));
    ASSERT_TRUE(WriteTestPack(dir.File("assets.dvk"), {{"Models/M.mdo", modelBytes}, {"Resources/Textures/T.tga", textureBytes}}));
    PakFile* pack = VEK_NEW(PakFile, kMemoryTagCache);
    ASSERT_TRUE(pack->Open(String(dir.File("assets.dvk").c_str()), false, nullptr, String("gam"), 0, nullptr, false));
    pack->SetEnabled(true);
    // From here the file manager can answer for names in the pack.
    kernel.GetFileManager()->AddPakFile(pack);
    // The model counts below are absolute, so the factory has to be empty at this point.
    ASSERT_EQ(models.GetModelCount(), 0u);
    // The count of textures is compared with this baseline, because some may exist already without
    // the test having loaded them.
    const uint32_t texturesBefore = resources.CountNamed(kResourceTypeTexture);

    for (bool native : {false, true})
    {
        SCOPED_TRACE(native ? "native" : "Lua");
        Fresh({0});
        // Binds the current adapter, so the steps below read the same for both passes.
        const auto ask = [&](const Call& c) { return Run(c, native); };
        const Results yes{"true"}, no{"false"};

        // Referenced from the pack although nothing loaded it; not loaded yet.
        EXPECT_EQ(ask({"isResourceReferenced", {"T", 1}}), yes);
        EXPECT_EQ(ask({"isResourceLoaded", {"T", 1}}), no);
        EXPECT_EQ(ask({"isModelReferenced", {"M"}}), yes);
        EXPECT_EQ(ask({"isModelLoaded", {"M"}}), no);
        // The number 257 has the low byte 1, so a kind cut to 8 bits would be taken for a texture.
        // The number 2 is another kind that has no resource of this name. The kind must be
        // compared as a whole.
        for (int kind : {0, 25, 257, 2}) EXPECT_EQ(ask({"isResourceReferenced", {"T", kind}}), no) << kind;
        for (int kind : {0, 25, 257}) EXPECT_EQ(ask({"getLoadedResourceCount", {kind}}), (Results{"#0"})) << kind;
        EXPECT_EQ(ask({"isResourceReferenced", {"Other", 1}}), no);
        EXPECT_EQ(ask({"isModelReferenced", {"Other"}}), no);
        EXPECT_EQ(ask({"getLoadedResourceCount", {99}}), (Results{"#0"}));

        // Kept twice: one reference; while kept it is loaded; let go, it is gone.
        ask({"forceResourceToStayLoaded", {"T", 1, Arg::Bool(true)}});
        ask({"forceResourceToStayLoaded", {"T", 1, Arg::Bool(true)}});
        // Finding the texture adds no reference, as the count of 1 shows: it is the one held by
        // the request to keep it.
        Resource* texture = resources.FindResource(kResourceTypeTexture, String("T"));
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(texture->GetRefCount(), 1u);
        EXPECT_EQ(ask({"isResourceLoaded", {"T", 1}}), yes);
        EXPECT_EQ(ask({"getLoadedResourceCount", {1}}), (Results{ShowNumber(texturesBefore + 1)}));
        // 257 is not kind 1: nothing is found, kept or let go through it.
        EXPECT_EQ(ask({"isResourceLoaded", {"T", 257}}), no);
        // Letting go through the wrong kind must have no effect, so the texture is still loaded in
        // the next line.
        ask({"forceResourceToStayLoaded", {"T", 257, Arg::Bool(false)}});
        EXPECT_EQ(ask({"isResourceLoaded", {"T", 1}}), yes);
        EXPECT_EQ(ask({"getResourceProperty", {"T", 1, 1}}), (Results{"nil"}));
        EXPECT_EQ(texture->GetRefCount(), 1u);
        // One release undoes both requests, since keeping twice took one reference. The texture
        // pointer must not be used after this.
        ask({"forceResourceToStayLoaded", {"T", 1, Arg::Bool(false)}});
        EXPECT_EQ(ask({"isResourceLoaded", {"T", 1}}), no);
        EXPECT_EQ(ask({"getLoadedResourceCount", {1}}), (Results{ShowNumber(texturesBefore)}));

        // The same for the model.
        ask({"forceModelToStayLoaded", {"M", Arg::Bool(true)}});
        ask({"forceModelToStayLoaded", {"M", Arg::Bool(true)}});
        // As with the texture, the lookup takes no reference, and the pointer is good only until
        // the model is let go below.
        ObjectModel* m = models.FindModel(String("M"));
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->GetRefCount(), 1u);
        EXPECT_EQ(ask({"isModelLoaded", {"M"}}), yes);
        EXPECT_EQ(ask({"getLoadedModelCount", {}}), (Results{"#1"}));
        ask({"forceModelToStayLoaded", {"M", Arg::Bool(false)}});
        EXPECT_EQ(ask({"isModelLoaded", {"M"}}), no);
        EXPECT_EQ(ask({"getLoadedModelCount", {}}), (Results{"#0"}));

        // A texture's property loads it and lets it go at once.
        EXPECT_EQ(ask({"getResourceProperty", {"T", 1, 1}}), (Results{"nil"}));
        // The query had to load the texture to answer and must not leave it behind, otherwise
        // asking would fill memory.
        EXPECT_EQ(resources.FindResource(kResourceTypeTexture, String("T")), nullptr);

        // Missing resources and unsafe model names keep nothing.
        {
            LogCapture log;
            ask({"forceResourceToStayLoaded", {"Missing", 1, Arg::Bool(true)}});
            // The failed load is reported in the log only; the entry has no answer that would tell
            // the script.
            EXPECT_TRUE(log.Contains("Could not load resource 'Missing'"));
            ask({"forceModelToStayLoaded", {"../M", Arg::Bool(true)}});
            ask({"forceModelToStayLoaded", {"/etc/M", Arg::Bool(true)}});
            EXPECT_TRUE(log.Contains("Refused resource name '../M': it leads outside the data directory"));
            // Both refused names must have created no model, not even an empty one under that
            // name.
            EXPECT_EQ(models.GetModelCount(), 0u);
            EXPECT_EQ(ask({"isResourceLoaded", {"Missing", 1}}), no);
        }

        // Names the game file references are referenced without the pack.
        game->AddResourceReference(kResourceTypeTexture, String("Listed"));
        game->AddModelReference(String("Hero/Listed"));
        EXPECT_EQ(ask({"isResourceReferenced", {"Listed", 1}}), yes);
        // A reference counts for its own kind only: the name listed as a texture is not found as
        // kind 2.
        EXPECT_EQ(ask({"isResourceReferenced", {"Listed", 2}}), no);
        EXPECT_EQ(ask({"isModelReferenced", {"Hero/Listed"}}), yes);
    }
}

// Restart and quit tear down the users and instances that may be running the very handler that
// asks for them. The entries therefore only set a request, and the game's update carries it out.
TEST_F(ApplicationPackageTest, RestartAndQuitFromAHandlerWaitForTheNextUpdate)
{
    AIModel* asking = AIScriptKit::BuildModel(
        dir, AIScriptKit::ModelRecipe("Asking", {}, {}, {},
                                      {{"onAsk", "function Asking.onAsk() application.restart() application.quit() "
                                                 "asked = application.getName() end"}}));
    ASSERT_NE(asking, nullptr);
    ASSERT_TRUE(asking->Save());
    ASSERT_TRUE(host->RegisterModel(asking));
    AIInstance* instance = Current()->GetAIController()->AddInstance(asking);
    ASSERT_NE(instance, nullptr);
    game->SetName(String("Demo"));
    // Counts the calls of the quit hook. The hook gets its address, so the hook is removed before
    // the variable goes out of scope.
    int  stops = 0;
    auto hook  = [](Game*, void* user) { ++*static_cast<int*>(user); };
    game->SetQuitHook(hook, &stops);

    // The handler runs to its end with the game as it was; the next update restarts it, then
    // stops it and tells the hook.
    const bool called = instance->CallHandler("onAsk", 0, nullptr);
    EXPECT_TRUE(called);
    // The name was read after both requests within the handler, so the game was still whole and
    // current at that point.
    EXPECT_EQ(AIScriptKit::Eval(lua, "return asked"), "Demo");
    EXPECT_TRUE(game->IsRestartRequested());
    EXPECT_TRUE(game->IsQuitRequested());
    EXPECT_EQ(stops, 0);
    // The update answers 1 here and must clear both requests, so that the following update does
    // not stop the game again.
    EXPECT_EQ(game->Update(), 1u);
    EXPECT_EQ(stops, 1);
    EXPECT_FALSE(game->IsRestartRequested());
    EXPECT_FALSE(game->IsQuitRequested());

    // A restart alone (natively) goes on after the restart and tells the hook nothing.
    game->Start();
    // The update above has left no current game, and the native entry acts on the current one.
    kernel.SetCurrentGame(game);
    NativeOf("restart")(0, nullptr, nullptr);
    EXPECT_TRUE(game->IsRestartRequested());
    game->Update();
    EXPECT_FALSE(game->IsRestartRequested());
    // Still 1 from the first part: a restart without a quit request does not reach the hook.
    EXPECT_EQ(stops, 1);
    game->SetQuitHook(nullptr, nullptr);

    // Without a game nothing is asked.
    kernel.SetCurrentGame(nullptr);
    // The requests are read from the fixture's own game afterwards. It is not current here, so it
    // must not have been asked.
    NativeOf("restart")(0, nullptr, nullptr);
    NativeOf("quit")(0, nullptr, nullptr);
    kernel.SetCurrentGame(game);
    EXPECT_FALSE(game->IsRestartRequested());
    EXPECT_FALSE(game->IsQuitRequested());
    asking->Release();
}

// A script may ask for a bigger string pool while it is running on the present one. The new size
// only takes effect with a later call, and if the memory cannot be had, the old pool has to go on
// serving.
TEST_F(ApplicationPackageTest, ABiggerStringPoolThatCannotBeHadLeavesTheOldOne)
{
    AIModel* texts = AIScriptKit::BuildModel(
        dir, AIScriptKit::ModelRecipe("Texts", {}, {}, {},
                                      {{"onGrow", "function Texts.onGrow() application.setOption(54, 4e9) grown = true end"},
                                       {"onRun", "function Texts.onRun() ran = (ran or 0) + 1 end"}}));
    ASSERT_NE(texts, nullptr);
    ASSERT_TRUE(texts->Save());
    ASSERT_TRUE(host->RegisterModel(texts));
    AIInstance* instance = Current()->GetAIController()->AddInstance(texts);
    ASSERT_NE(instance, nullptr);
    // The call that changes the option must itself end normally, although strings may be in use at
    // that moment.
    ASSERT_TRUE(instance->CallHandler("onGrow", 0, nullptr));
    // The word is kept as asked, while the size the host will really request is limited to
    // 16777216 on the next line.
    EXPECT_EQ(game->GetOption(Game::kOptionNativeStringPoolSize), 4000000000u);
    EXPECT_EQ(host->GetNativeStringPoolSize(), 16777216u);

    // The next outermost call asks for the bigger pool; it cannot be had, and calls go on.
    const uint32_t capacity = VekX::AIVariable::GetStringPoolCapacity();
    if (capacity < 16777216u)
    {
        // The growth is the first allocation of the next call, so failing one allocation hits the
        // growth and not the handler.
        Memory::FailNextAllocations(1);
        const bool ran = instance->CallHandler("onRun", 0, nullptr);
        // Cancels what is left of the request, in case the call did not use it up, so that the
        // checks below are not affected.
        Memory::FailNextAllocations(0);
        EXPECT_TRUE(ran);
        // After the failed growth the old capacity must be unchanged, not zero, and the handler
        // must have run on it.
        EXPECT_EQ(VekX::AIVariable::GetStringPoolCapacity(), capacity);
    }
    // Allocation works again here, so this call runs whether or not it grows the pool.
    EXPECT_TRUE(instance->CallHandler("onRun", 0, nullptr));
    // The handler ran twice if the failing call was made and once if it was left out, so the
    // expected count depends on the capacity read at the start.
    EXPECT_EQ(AIScriptKit::Eval(lua, "return ran"), capacity < 16777216u ? "#2" : "#1");
    // Puts the default back so that the large request does not outlast this test.
    game->SetOption(Game::kOptionNativeStringPoolSize, AIScriptHost::kDefaultNativeStringPoolSize, true);
    texts->Release();
}

// A size a script asks for is checked before any memory is taken. The direct call proves that
// through the allocation counter, and both adapters must then answer false for the same size.
TEST_F(ApplicationViewportTest, OversizedViewportPicturesAreRefusedBeforeAnythingIsAllocated)
{
    REQUIRE_DEVICE(8, 4);
    struct Case
    {
        const char* lua;
        double      w, h;
    };
    // The two sizes fail for different reasons: 32767 x 32767 is over a thousand million pixels,
    // while 65535 x 2 has only 131070 but one side is far too long.
    const Case refused[] = {{"return application.saveCurrentUserViewportToTexture('Big', 32767, 32767)", 32767, 32767},
                            {"return application.saveCurrentUserViewportToTexture('Big', 65535, 2)", 65535, 2}};
    for (const Case& c : refused)
    {
        cached = Picture();
        // Compared right after the direct call and before the script is run, since running a
        // script allocates memory of its own.
        const uint32_t before = Memory::GetAllocationCount();
        EXPECT_FALSE(game->SaveViewportToTexture(String("Big"), true, uint16_t(c.w), uint16_t(c.h))) << c.w;
        EXPECT_EQ(Memory::GetAllocationCount(), before) << c.w;
        EXPECT_EQ(AIScriptKit::Eval(lua, c.lua), "false") << c.w;
        Value in[3], out[1];
        in[0].SetString("Big");
        in[1].SetNumber(float(c.w));
        in[2].SetNumber(float(c.h));
        ASSERT_EQ(NativeOf("saveCurrentUserViewportToTexture")(3, in, out), 1);
        EXPECT_FALSE(out[0].GetBoolean()) << c.w;
        // One check after all three attempts: no refused picture may have reached the cache.
        EXPECT_EQ(cached.calls, 0) << c.w;
    }
    // More pixels than 4096 x 4096 even with sides the device could hold.
    EXPECT_FALSE(game->SaveViewportToTexture(String("Big"), true, 4097, 4096));
    // An ordinary size still works after the refusals, so they have left nothing behind that
    // blocks later saves. 4097 x 4096, just refused, is only 4096 pixels over the limit of
    // 16777216.
    EXPECT_EQ(AIScriptKit::Eval(lua, "return application.saveCurrentUserViewportToTexture('Fine', 256, 128)"), "true");
    EXPECT_EQ(SizeOf(cached.bytes), (std::pair<uint32_t, uint32_t>(256, 128)));
}
