/*
 * Runs the entries of the script table `user` from Lua code and compares the values they return,
 * printed as text, with the text wanted. Most cases run twice, once on the table `user` and once
 * on `nuser`, where the native bindings are called; the global `U` stands for whichever is being
 * tried. SetUp builds a small world of three users, three scenes, three objects and two AI models,
 * and a case runs inside a handler of the Boss instance. Cases name things through `H(...)`, and
 * the handlers of the Enemy model record their arguments in a Lua log that the event tests read
 * back. Settings are also checked on the C++ objects after the script has run.
 */
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <lua.hpp>
#include <map>
#include <string>
#include <utility>
#include <vector>
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIInstance.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Game/MessageManager.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Core/LogChannel.h"
#include "support/AIScriptKit.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "NativeEntryProbe.h"
#include "PackageLookup.h"

namespace
{
// Every entry that has a native binding; setDisplay, getMainCamera and getMainObject are Lua
// only, setNativeNumber and getNativeNumber native only.
const char* const kNativeEntries[] = {
    "getSceneName", "isLocal", "getID", "sendEvent", "sendEventImmediate", "postEvent", "setLocalSoundSourceObject",
    "getLocalSoundSourceObject", "setLocalSoundSourceRolloffFactor", "getLocalSoundSourceRolloffFactor",
    "setLocalSoundSourceReferenceDistance", "getLocalSoundSourceReferenceDistance", "getAIModelCount", "getAIModelNameAt",
    "hasAIModel", "hasAIEventHandler", "setViewport", "getViewport", "setClearMode", "getClearMode", "enableRendering",
    "isRenderingEnabled", "setRenderPriority", "getRenderPriority", "getActiveCamera", "setActiveCamera", "getScene",
    "setScene", "startScenePreloading", "getScenePreloadingStatus", "getAIVariable", "setAIVariable", "getAIState",
    "addAIModel", "removeAIModel", "setNativeNumber", "getNativeNumber"};

// The game finds a scene by the CRC32 of its name with seed 0, so GetScene and SetSceneID take
// this value and not the text.
uint32_t Key(const char* name) { return CRC32::ComputeString(name, 0); }

class UserPackageTest;
// MakeHandle and Refs are plain C functions called by Lua and get no fixture pointer, so they
// reach the running test through this one. SetUp sets it before Install hands them to Lua, and
// TearDown clears it last.
UserPackageTest* s_test = nullptr;

// H(name) makes a handle at the time of the call: "me" the user 7 (local, runs Levels/Boss),
// "other" the local user 8, "remote" the user 9 of a network player, "box" an object, "cam"
// and "cam2" cameras, "scene" the scene Loaded (a handle of the wrong kind for every entry),
// "hash" a hash table, "t" and "u" the table variables of user 7's Enemy instance.
// beyond() names nothing; refs(name) an object's reference count.
const char* const kPrelude = R"(
function me() return H('me') end
function arr(t) local s = '' for i = 1, #t do if i > 1 then s = s .. ',' end s = s .. tostring(t[i]) end return s end
)";

// Builds the world the cases act on. Run goes through three steps: SetCaseGlobals picks the table
// behind `U` and empties the recorder, SetCase stores the code, and the Boss handler executes it.
class UserPackageTest : public NativeEntryProbe::Fixture
{
protected:
    // The order matters: users, scenes and objects come first, then Enemy is built, typed and
    // saved, then the Boss instance is made, and the tables, helpers and recorder are installed
    // last.
    void SetUp() override
    {
        // An ASSERT inside a called function leaves only that function, so the wrapper is needed
        // to stop SetUp here when the step has failed.
        ASSERT_NO_FATAL_FAILURE(Fixture::SetUp());
        s_test = this;
        ASSERT_NO_FATAL_FAILURE(Open({"user", "application"}));
        ASSERT_NO_FATAL_FAILURE(AddUser());
        other  = game->CreatePlayer(8, 0, 0);
        remote = game->CreatePlayer(9, 0, 0);
        ASSERT_TRUE(other && remote);
        // From here on user 9 counts as a network player. RenderOrderFollowsDisplayAndPriority
        // turns this back, because a remote user ignores a new priority.
        remote->SetLocal(false);
        game->SetDefaultUserID(7);

        // Scenes: Demo and Other wait in files, Loaded is loaded and has a terrain.
        std::filesystem::create_directories(dir.File("Scenes"));
        // A scene must be referenced before GetScene can find it by key. Each one is saved so that
        // it has a file to be loaded from; only Loaded is then loaded here.
        for (const char* name : {"Demo", "Other", "Loaded"})
        {
            ASSERT_TRUE(game->AddSceneReference(String(name), 0));
            ASSERT_TRUE(game->GetScene(Key(name))->Save());
        }
        ASSERT_TRUE(game->GetScene(Key("Loaded"))->Load());
        // The terrain carries the streaming address that the setScene cases read back.
        ASSERT_TRUE(game->GetScene(Key("Loaded"))->CreateTerrain());

        ObjectFactory* objectFactory = kernel.GetObjectFactory();
        // The pointers stay in `named` until TearDown calls Release on each of them once. An
        // object added here under a new name can be used as `H('name')` without further code.
        named["box"]  = objectFactory->CreateObject(0, 0x80000100u);
        named["cam"]  = objectFactory->CreateObject(ObjectAttributes::kTypeCamera, 0x80000101u);
        named["cam2"] = objectFactory->CreateObject(ObjectAttributes::kTypeCamera, 0x80000102u);
        ASSERT_TRUE(game->AddRuntimeObject(0x80000100u, named["box"]));

        // The Enemy model, under the folder Levels, which the factory loads from its file.
        AIModel* enemy = AIScriptKit::BuildModel(
            dir, AIScriptKit::ModelRecipe("Levels/Enemy", {"n", "s", "b", "o", "t", "u"}, {}, {{"Idle"}},
                                          {{"onHit", "function Enemy.onHit(...) rec(...) end"},
                                           {"onCount", "function Enemy.onCount(...) rec(select('#', ...)) end"},
                                           {"onReturn", "function Enemy.onReturn(...) rec(...) return 1, 2, 3 end"},
                                           {"onBoom", "function Enemy.onBoom(...) rec(...) error('boom') end"},
                                           {"onKill", "function Enemy.onKill(...) rec(...) application.destroyUser(H('other')) end"},
                                           {"onIdle", "function Enemy.onIdle() gState = user.getAIState(H('me'), 'Enemy') end"},
                                           {"onRemoveSelf", "function Enemy.onRemoveSelf() user.removeAIModel(H('me'), 'Levels/Enemy') "
                                                            "gCount = user.getAIModelCount(H('me')) end"}}));
        ASSERT_NE(enemy, nullptr);
        // InvalidWrongKindAndRemoteUsers takes models[0] as the Enemy model, so Enemy has to stay
        // the first entry of the list.
        models.push_back(enemy);
        const std::pair<const char*, uint8_t> types[] = {{"s", AIVariable::kTypeString}, {"b", AIVariable::kTypeBoolean},
                                                         {"o", AIVariable::kTypeObject}, {"t", AIVariable::kTypeTable},
                                                         {"u", AIVariable::kTypeTable}};
        // The recipe gives variable names only, so the types are set afterwards, and before Save
        // so that the file holds them. `n` is not in the list because the cases use it as the
        // number it already is.
        for (const auto& t : types) AIVariable::SetType(enemy->GetVariables().Get(String(t.first))->value, t.second);
        std::filesystem::create_directories(dir.File("Resources/AIModels/Levels"));
        ASSERT_TRUE(enemy->Save());
        std::filesystem::create_directories(dir.File("Levels/Resources/AIModels"));
        // Save writes below Resources/AIModels/Levels. The copy puts the same model below the
        // folder Levels itself, so the file can be found under both layouts.
        std::filesystem::copy_file(dir.File("Resources/AIModels/Levels/Enemy.aim"), dir.File("Levels/Resources/AIModels/Enemy.aim"));

        // Gives the variable a real hash table, so that `H('hash')` can name an existing target of
        // a kind the event entries refuse as an argument.
        AIVariable::SetType(hashTable, AIVariable::kTypeHashTable);
        // The cases run inside this instance. Its folder, Levels, is what lets a case write
        // 'Enemy' for the model Levels/Enemy.
        boss = HandlerInstance("Levels/Boss");
        ASSERT_NE(boss, nullptr);
        // The entry count is computed from the array, so a name added to kNativeEntries is
        // installed without another change. `H` and `refs` become Lua globals next to the
        // prelude's functions.
        ASSERT_NO_FATAL_FAILURE(Install("user", kNativeEntries, sizeof kNativeEntries / sizeof *kNativeEntries,
                                        {{"H", &MakeHandle}, {"refs", &Refs}}, kPrelude));
        ASSERT_TRUE(host->RunString(AIScriptKit::kRecorder));
    }

    // The hash table and the users go before the objects are released, since a user may still
    // point at them: the first test leaves cam2 and box as the remote user's main camera and
    // object. The base fixture is torn down after that, while s_test is still set.
    void TearDown() override
    {
        AIVariable::SetType(hashTable, AIVariable::kTypeNil);
        game->DestroyAllPlayers();
        for (auto& o : named) o.second->Release();
        Fixture::TearDown();
        s_test = nullptr;
    }

    // Makes `U` the table under test, so that one case text serves both passes. Running the
    // recorder again starts an empty log, which means that Recorded() after a Run shows only what
    // was delivered since that Run began.
    void SetCaseGlobals(bool native) override
    {
        lua_getglobal(lua, native ? "nuser" : "user");
        lua_setglobal(lua, "U");
        host->RunString(AIScriptKit::kRecorder);
    }

    // Looks the target up at each call, so a case sees the world as it is at that moment. User 8
    // is asked from the game and not taken from `other`, because a case may destroy that user and
    // the test then creates a new one. The test with count before `named[name]` matters too:
    // indexing with an unknown name would insert a null object, which TearDown would then try to
    // release.
    static int MakeHandle(lua_State* lua)
    {
        UserPackageTest& t    = *s_test;
        const std::string name = luaL_checkstring(lua, 1);
        uint32_t          kind = AIScriptHost::kHandleObject;
        void*             target = nullptr;
        if (name == "me") kind = AIScriptHost::kHandleUser, target = t.user;
        else if (name == "other") kind = AIScriptHost::kHandleUser, target = t.game->GetPlayer(8);
        else if (name == "remote") kind = AIScriptHost::kHandleUser, target = t.remote;
        else if (name == "scene") kind = AIScriptHost::kHandleScene, target = t.game->GetScene(Key("Loaded"));
        else if (name == "hash") kind = AIScriptHost::kHandleHashTable, target = t.hashTable.GetHashTable();
        else if (name == "t" || name == "u")
        {
            // The tables exist only while user 7 has an Enemy instance. Before a case has added
            // the model, the result is the zero handle.
            AIInstance* enemy = AIScriptAPI::FindUserInstance(t.user, "Enemy");
            kind              = AIScriptHost::kHandleTable;
            target            = enemy ? enemy->FindVariable(name.c_str())->GetTable() : nullptr;
        }
        else if (t.named.count(name)) target = t.named[name];
        // Scripts hold handles as light userdata, so the number is cast to a pointer that is not
        // meant to be followed. With no target nothing is registered and the handle is 0, which is
        // what `H('nothing')` gives.
        lua_pushlightuserdata(lua, reinterpret_cast<void*>(uintptr_t(target ? Host()->RegisterHandle(kind, target, false) : 0)));
        return 1;
    }

    // Accepts only the names in `named`, since the object found is used without a test for null.
    // Cases compare two readings, as in `held - before`, because the absolute count depends on who
    // else holds the object.
    static int Refs(lua_State* lua)
    {
        lua_pushnumber(lua, s_test->named[luaL_checkstring(lua, 1)]->GetRefCount());
        return 1;
    }

    static AIScriptHost* Host() { return NativeEntryProbe::Host(); }

    // Runs the case from the Boss handler, through the adapter asked for.
    std::string Run(const std::string& code, bool native)
    {
        // The globals are set before the code is stored, so the recorder is already empty when the
        // handler starts.
        SetCaseGlobals(native);
        SetCase(code);
        // An error in the case code would otherwise show up only as an odd result text, so the
        // success of the handler is checked on its own.
        EXPECT_TRUE(boss->CallHandler("onCase", 0, nullptr));
        return Result();
    }

    // Null until a case has added the model, and again after it was removed; callers look it up
    // anew instead of keeping the pointer across cases.
    AIInstance* Enemy() { return AIScriptAPI::FindUserInstance(user, "Enemy"); }

    // The recorded handler calls, each as its values joined by ", ".
    std::vector<std::string> Recorded()
    {
        std::vector<std::string> out;
        for (const auto& entry : AIScriptKit::ReadLog(lua))
        {
            std::string line;
            // The separator goes before each value but the first. ReadLog marks numbers with '#',
            // so a call with 1 and 's' becomes "#1, s", and the text '1' can be told from the
            // number 1.
            for (size_t i = 0; i < entry.size(); ++i) line += (i ? ", " : "") + entry[i];
            out.push_back(line);
        }
        return out;
    }

    // Fetched once in SetUp. After a case that destroys user 8 this pointer no longer names a
    // living player, so code that follows such a case has to use game->GetPlayer(8).
    GamePlayer*                    other  = nullptr;
    GamePlayer*                    remote = nullptr;
    // The AI model test removes the user's other instances between cases but must keep this one,
    // as the next case runs in it.
    AIInstance*                    boss   = nullptr;
    std::map<std::string, Object*> named;
    // Owns the table behind `H('hash')`; TearDown sets it back to nil while the kernel still
    // exists.
    AIVariable                     hashTable;
    // Collects log messages for the whole life of the fixture, so a test that counts messages has
    // to call Clear first.
    LogCapture                     log;
};

// One line of a table test. `wanted` is the printed form of the returned values, joined by ", ":
// texts stand in quotes, and a handle appears as 'h' and its kind, h2 for an object and h4 for a
// scene. Thus `h4, "Demo"` is a scene handle followed by a text. An entry without return values
// gives an empty text.
struct Case
{
    const char* name;
    const char* code;
    const char* wanted;
};

// ---------------------------------------------------------------- invalid, wrong-kind and remote users

// The neutral results of every built entry on a user that is not local, on a handle naming
// nothing and on a handle of another kind, with what the entries that work on remote users
// answer for one.
TEST_F(UserPackageTest, InvalidWrongKindAndRemoteUsers)
{
    // The parts are pasted into one line of Lua: the row for hasAIModel becomes `return
    // U.hasAIModel(H('remote'), 'Enemy')`. That is why `args` starts with its own comma. The order
    // of rows counts, since the sound getters expect what the setter rows just before them stored.
    struct Row
    {
        const char* entry;
        const char* args;   // after the user
        const char* remote; // what the remote user gives
        const char* bad;    // what an invalid or wrong-kind handle gives
        // Such a row is called on `user` even in the native pass, because no native binding exists
        // that `U` could reach.
        bool        lua;    // Lua only
    };
    // Where the column says "works", the remote user answers as a local one would.
    const Row rows[] = {
        {"getSceneName", "", "\"Loaded\"", "\"\"", false},
        {"isLocal", "", "false", "false", false},
        {"getID", "", "9", "0", false},
        {"sendEvent", ", 'Enemy', 'onHit'", "", "", false},
        {"sendEventImmediate", ", 'Enemy', 'onHit'", "", "", false},
        {"postEvent", ", 0, 'Enemy', 'onHit'", "", "", false},
        {"setLocalSoundSourceObject", ", H('box')", "", "", false},
        {"getLocalSoundSourceObject", "", "h2", "nil", false},
        {"setLocalSoundSourceRolloffFactor", ", 2", "", "", false},
        {"getLocalSoundSourceRolloffFactor", "", "2", "0", false},
        {"setLocalSoundSourceReferenceDistance", ", 3", "", "", false},
        {"getLocalSoundSourceReferenceDistance", "", "3", "0", false},
        {"getAIModelCount", "", "0", "0", false},
        {"getAIModelNameAt", ", 0", "\"\"", "\"\"", false},
        {"hasAIModel", ", 'Enemy'", "false", "false", false},
        {"hasAIEventHandler", ", 'Enemy', 'onHit'", "false", "false", false},
        {"setDisplay", ", 3", "", "", true},
        {"setViewport", ", 0, 0, 0.5, 0.5", "false", "false", false},
        {"getViewport", "", "0, 0, 0, 0", "0, 0, 0, 0", false},
        {"setClearMode", ", 1", "", "", false},
        {"getClearMode", "", "0", "0", false},
        {"enableRendering", ", false", "", "", false},
        {"isRenderingEnabled", "", "false", "false", false},
        {"setRenderPriority", ", 3", "", "", false},
        {"getRenderPriority", "", "0", "0", false},
        {"getActiveCamera", "", "nil", "nil", false},
        {"setActiveCamera", ", H('cam')", "false", "false", false},
        {"getScene", "", "nil", "nil", false},
        {"setScene", ", 'Demo'", "h4", "nil", false},
        {"startScenePreloading", ", 'Demo'", "false", "false", false},
        {"getScenePreloadingStatus", "", "-1", "-1", false},
        {"getAIVariable", ", 'Enemy', 'n'", "nil", "nil", false},
        {"setAIVariable", ", 'Enemy', 'n', 4", "false", "false", false},
        {"getAIState", ", 'Enemy'", "\"\"", "\"\"", false},
        {"addAIModel", ", 'Enemy'", "false", "false", false},
        {"removeAIModel", ", 'Levels/Enemy'", "", "", false},
        {"getMainCamera", "", "nil", "nil", true},
        {"getMainObject", "", "nil", "nil", true},
    };
    // The remote user stands in Loaded with an Enemy instance, a main camera and an object.
    remote->SetSceneID(Key("Loaded"));
    // With a real instance in place, the count of 0 and the false from hasAIModel can come only
    // from the user being remote, not from a missing model.
    remote->GetAIController()->AddInstance(models[0]);
    // The same holds for the cameras: there is one to be found, yet getActiveCamera and
    // getMainCamera must answer nil.
    remote->SetMainCamera(named["cam2"]);
    remote->SetMainObject(named["box"]);
    for (bool native : {false, true})
        for (const Row& row : rows)
        {
            const std::string api = row.lua ? "user." : "U.";
            // Cleared for each row, so that the check at the end of the row covers its five calls
            // and names the right entry.
            log.Clear();
            EXPECT_EQ(Run(std::string("return ") + api + row.entry + "(H('remote')" + row.args + ")", native), row.remote)
                << row.entry << (native ? " native" : " Lua") << ": remote";
            // Four ways to be no user: a handle that names nothing, a live handle of another kind,
            // no handle at all, and the zero handle. They must give the same answer.
            for (const char* handle : {"beyond()", "H('scene')", "nil", "H('nothing')"})
                EXPECT_EQ(Run(std::string("return ") + api + row.entry + "(" + handle + row.args + ")", native), row.bad)
                    << row.entry << (native ? " native" : " Lua") << ": " << handle;
            // A refused user is passed over silently: the neutral value is the only sign the
            // script gets.
            EXPECT_TRUE(log.Entries().empty()) << row.entry << ": " << (log.Entries().empty() ? "" : log.Entries()[0].text);
        }
    // The remote user's settings are as they were, and the events queued for it only.
    EXPECT_EQ(remote->GetDisplay(), 0);
    // The rows asked for clear mode 1, priority 3 and rendering off, so these values show that the
    // calls were dropped and not merely answered neutrally.
    EXPECT_EQ(remote->GetClearMode(), 0);
    EXPECT_EQ(remote->GetRenderPriority(), GamePlayer::kDefaultRenderPriority);
    EXPECT_TRUE(remote->IsRenderingEnabled());
    EXPECT_EQ(remote->GetActiveCamera(), nullptr);
    // setScene did answer with a handle to Demo, but the remote user has not moved.
    EXPECT_EQ(remote->GetSceneID(), Key("Loaded"));
    // Still one instance: addAIModel added none, and removeAIModel did not take Enemy away
    // although it was given its resource name.
    EXPECT_EQ(remote->GetAIController()->GetInstanceCount(), 1u);
    // The sound source is the exception among the settings: its object, rolloff and distance are
    // stored for a remote user as well.
    EXPECT_EQ(remote->GetLocalSoundSourceObject(), named["box"]);
    EXPECT_EQ(remote->GetLocalSoundSourceRolloffFactor(), 2.0f);
    EXPECT_EQ(remote->GetLocalSoundSourceReferenceDistance(), 3.0f);
    EXPECT_TRUE(Recorded().empty()); // nothing ran at once
    // The user holds a reference to its sound source object, so it is let go before TearDown
    // releases the box.
    remote->SetLocalSoundSourceObject(nullptr);
}

// ---------------------------------------------------------------- identity, settings, sound, cameras

TEST_F(UserPackageTest, IdentitySettingsSoundSourceAndCameras)
{
    // Clear mode and priority are kept in 8 bits: 300 wraps to 300 - 256 = 44, while -1 becomes 0
    // and 255.9 is cut to 255. A viewport with a negative size or a value that is not finite is
    // refused as a whole, but a negative corner is allowed. For distance and rolloff NaN is stored
    // as 0, and a distance of -5 becomes 0 as well. In enableRendering the Lua rule for truth
    // applies, so the number 0 switches rendering on.
    const Case cases[] = {
        {"identity", "return U.getID(me()), U.isLocal(me()), U.getSceneName(me())", "7, true, \"\""},
        {"new viewport", "return U.getViewport(me())", "0, 0, 1, 1"},
        {"half viewport", "return U.setViewport(me(), 0, 0, 0.5, 1), U.getViewport(me())", "true, 0, 0, 0.5, 1"},
        {"negative width", "U.setViewport(me(), 0, 0, 0.5, 1) return U.setViewport(me(), 0, 0, -1, 1), U.getViewport(me())",
         "false, 0, 0, 0.5, 1"},
        {"negative height", "return U.setViewport(me(), 0, 0, 1, -0.5), U.getViewport(me())", "false, 0, 0, 1, 1"},
        {"negative corner kept", "return U.setViewport(me(), -0.25, -1, 1, 1), U.getViewport(me())", "true, -0.25, -1, 1, 1"},
        // Not finite: refused, the old viewport kept.
        {"NaN", "return U.setViewport(me(), 0/0, 0, 1, 1), U.getViewport(me())", "false, 0, 0, 1, 1"},
        {"infinity", "return U.setViewport(me(), 0, 0, 1/0, 1), U.getViewport(me())", "false, 0, 0, 1, 1"},
        {"minus infinity", "return U.setViewport(me(), -1/0, 0, 1, 1), U.getViewport(me())", "false, 0, 0, 1, 1"},
        {"clear mode 300", "U.setClearMode(me(), 300) return U.getClearMode(me())", "44"},
        {"clear mode -1", "U.setClearMode(me(), -1) return U.getClearMode(me())", "0"},
        {"clear mode 255.9", "U.setClearMode(me(), 255.9) return U.getClearMode(me())", "255"},
        {"priority 300", "U.setRenderPriority(me(), 300) return U.getRenderPriority(me())", "44"},
        {"priority -1", "U.setRenderPriority(me(), -1) return U.getRenderPriority(me())", "0"},
        {"priority 255.9", "U.setRenderPriority(me(), 255.9) return U.getRenderPriority(me())", "255"},
        {"priority numeric text", "U.setRenderPriority(me(), ' 12 ') return U.getRenderPriority(me())", "12"},
        {"rendering off", "U.enableRendering(me(), false) return U.isRenderingEnabled(me())", "false"},
        {"rendering 0 is on", "U.enableRendering(me(), false) U.enableRendering(me(), 0) return U.isRenderingEnabled(me())", "true"},
        {"rendering nil is off", "U.enableRendering(me(), nil) return U.isRenderingEnabled(me())", "false"},
        // The local sound source: the first object's reference released when it is replaced.
        {"sound object", "local before = refs('box') U.setLocalSoundSourceObject(me(), H('box')) local held = refs('box') "
                         "local h = U.getLocalSoundSourceObject(me()) U.setLocalSoundSourceObject(me(), nil) "
                         "return held - before, refs('box') - before, h, U.getLocalSoundSourceObject(me())",
         "1, 0, h2, nil"},
        {"sound object by a wrong kind", "U.setLocalSoundSourceObject(me(), H('box')) U.setLocalSoundSourceObject(me(), H('scene')) "
                                         "return U.getLocalSoundSourceObject(me())",
         "nil"},
        {"reference distance", "U.setLocalSoundSourceReferenceDistance(me(), -5) local a = U.getLocalSoundSourceReferenceDistance(me()) "
                               "U.setLocalSoundSourceReferenceDistance(me(), 0/0) return a, U.getLocalSoundSourceReferenceDistance(me())",
         "0, 0"},
        {"rolloff", "U.setLocalSoundSourceRolloffFactor(me(), 2.5) local a = U.getLocalSoundSourceRolloffFactor(me()) "
                    "U.setLocalSoundSourceRolloffFactor(me(), 0/0) return a, U.getLocalSoundSourceRolloffFactor(me())",
         "2.5, 0"},
        // Cameras: the active one, else the main one (cam2).
        {"active camera", "return same(U.getActiveCamera(me()), H('cam2'))", "true"},
        {"set a camera", "return U.setActiveCamera(me(), H('cam')), same(U.getActiveCamera(me()), H('cam'))", "true, true"},
        {"set an object", "U.setActiveCamera(me(), H('cam')) return U.setActiveCamera(me(), H('box')), same(U.getActiveCamera(me()), H('cam'))",
         "false, true"},
        {"cleared", "U.setActiveCamera(me(), H('cam')) application.resetCurrentUserActiveCamera() "
                    "return same(U.getActiveCamera(me()), H('cam2'))",
         "true"},
        {"main camera and object", "return same(user.getMainCamera(me()), H('cam2')), same(user.getMainObject(me()), H('box'))", "true, true"},
    };
    for (bool native : {false, true})
        for (const Case& c : cases)
        {
            // Puts back the settings that a case may read without writing them first. Clear mode,
            // priority, rolloff and distance are not reset, so a new case has to set them before
            // it reads them.
            float rect[4] = {0, 0, 1, 1};
            user->SetViewport(rect);
            // With no active camera set, getActiveCamera falls back to the main camera, which is
            // why the first camera case expects cam2.
            user->SetActiveCamera(nullptr);
            user->SetMainCamera(named["cam2"]);
            user->SetMainObject(named["box"]);
            user->SetLocalSoundSourceObject(nullptr);
            user->EnableRendering(true);
            EXPECT_EQ(Run(c.code, native), c.wanted) << c.name << (native ? " (native)" : " (Lua)");
        }
    // Takes the user's pointers to the test's objects away before those objects are released.
    user->SetLocalSoundSourceObject(nullptr);
    user->SetMainCamera(nullptr);
    user->SetMainObject(nullptr);
    user->SetActiveCamera(nullptr);
    // Outside a handler too.
    EXPECT_EQ(RunDirect("return U.getID(H('me')), U.setViewport(H('me'), 0, 0, 0.5, 1)", true), "7, true");
}

// Changing the render priority or the display puts the game's users in drawing order again:
// display, then the higher priority, then identifier.
TEST_F(UserPackageTest, RenderOrderFollowsDisplayAndPriority)
{
    // Writes the users of the render list as one text, first drawn first. This is readable only
    // because the identifiers have one digit each: "978" means users 9, 7 and 8.
    auto order = [&] {
        std::string s;
        for (uint32_t i = 0; i < game->GetRenderList().GetCount(); ++i) s += std::to_string(game->GetRenderList()[i]->GetUserID());
        return s;
    };
    // A remote user would ignore setRenderPriority, as the first test shows, so user 9 is made
    // local for this one.
    remote->SetLocal(true);
    EXPECT_EQ(Run("U.setRenderPriority(H('remote'), 200) return 1", false), "1");
    // User 9 leads with priority 200; 7 and 8 still have equal priorities, so the lower identifier
    // comes first.
    EXPECT_EQ(order(), "978");
    EXPECT_EQ(Run("U.setRenderPriority(H('me'), 255) return 1", true), "1");
    // 255 beats 200, so user 7 moves to the front.
    EXPECT_EQ(order(), "798");
    EXPECT_EQ(Run("user.setDisplay(H('me'), 2) return 1", false), "1");
    // The display is compared before the priority: on display 2, user 7 goes behind the others in
    // spite of its 255.
    EXPECT_EQ(order(), "987");
    EXPECT_EQ(user->GetDisplay(), 2);
}

// ---------------------------------------------------------------- the native number

TEST_F(UserPackageTest, NativeNumberIsNativeOnly)
{
    // Text is converted if it is a number apart from spaces, so '3 ' gives 3. Text such as '3x'
    // does not leave the old value: the case stores 2 first and then reads 0. The remote case also
    // counts the setter's return values, of which there are none.
    const Case cases[] = {
        {"new user", "return U.getNativeNumber(me())", "0"},
        {"2.5", "U.setNativeNumber(me(), 2.5) return U.getNativeNumber(me())", "2.5"},
        {"numeric text", "U.setNativeNumber(me(), '3 ') return U.getNativeNumber(me())", "3"},
        {"not numeric", "U.setNativeNumber(me(), 2) U.setNativeNumber(me(), '3x') return U.getNativeNumber(me())", "0"},
        {"own numbers", "U.setNativeNumber(me(), 1) U.setNativeNumber(H('other'), 2) return U.getNativeNumber(me()), U.getNativeNumber(H('other'))",
         "1, 2"},
        {"remote", "U.setNativeNumber(H('remote'), 5) return U.getNativeNumber(H('remote')), count(U.setNativeNumber(me(), 1))", "0, 0"},
        {"invalid", "return U.getNativeNumber(beyond()), U.getNativeNumber(H('scene'))", "0, 0"},
    };
    for (const Case& c : cases)
    {
        // The number stays with the user between cases, so both users start again from 0, the
        // value the first case expects of a new user.
        user->SetNativeNumber(0);
        other->SetNativeNumber(0);
        EXPECT_EQ(Run(c.code, true), c.wanted) << c.name;
    }
    // The case asked for 5; the field itself is read here, since the script getter answers 0 for a
    // remote user in any event.
    EXPECT_EQ(remote->GetNativeNumber(), 0.0f);
    // A missing key of a Lua table reads as nil, so this proves that the two entries are absent
    // from `user`.
    EXPECT_EQ(Run("return user.setNativeNumber, user.getNativeNumber", false), "nil, nil");
}

// ---------------------------------------------------------------- scenes and preloading

TEST_F(UserPackageTest, SceneChangesAndPreloading)
{
    Scene* loaded = game->GetScene(Key("Loaded"));
    // Like Case, with the scene the user starts in and the message that the change must log.
    struct SceneCase
    {
        const char* name;
        const char* start; // the user's scene before the case, null for none
        const char* code;
        const char* wanted;
        const char* message; // logged on the scripting channel, null for no message
    };
    // Asking for the scene the user is already in gives its handle and logs nothing. Other names
    // log the change even if it fails, and then the user has no scene left: after 'Nowhere'
    // getScene answers nil. The loaded scene case calls twice and gets two different handles, a ~=
    // b, that `same` recognizes as one scene.
    const SceneCase cases[] = {
        {"own scene", "Loaded", "return kind(U.setScene(me(), 'Loaded')), U.getSceneName(me())", "4, \"Loaded\"", nullptr},
        {"unknown name", "Loaded", "return U.setScene(me(), 'Nowhere'), U.getScene(me())", "nil, nil", "Changing user 7 scene to : 'Nowhere'"},
        {"loaded scene", nullptr, "local a = U.setScene(me(), 'Loaded') local b = U.setScene(me(), 'Loaded') return kind(a), a ~= b, same(a, b)",
         "4, true, true", "Changing user 7 scene to : 'Loaded'"},
        {"scene from its file", nullptr, "return U.setScene(me(), 'Demo'), U.getSceneName(me())", "h4, \"Demo\"", "Changing user 7 scene to : 'Demo'"},
        {"no name", "Loaded", "return U.setScene(me(), nil), U.getSceneName(me())", "nil, \"\"", "Changing user 7 scene to : ''"},
    };
    for (bool native : {false, true})
        for (const SceneCase& c : cases)
        {
            user->SetScene(c.start ? game->GetScene(Key(c.start)) : nullptr);
            // Cleared after the starting scene was put in place, so that only messages of the case
            // itself are looked at.
            log.Clear();
            EXPECT_EQ(Run(c.code, native), c.wanted) << c.name;
            const bool logged = !log.Entries().empty();
            EXPECT_EQ(logged, c.message != nullptr) << c.name << (logged ? log.Entries()[0].text : "");
            // The first entry is read only if there is one; a missing or unwanted message has
            // already been reported by the check above.
            if (c.message && logged)
            {
                EXPECT_EQ(log.Entries()[0].text, c.message) << c.name;
                EXPECT_EQ(log.Entries()[0].channel, kLogChannelScripting) << c.name;
            }
        }

    // The streaming address: only with exactly three arguments.
    for (bool native : {false, true})
    {
        // The number of arguments decides, not whether an address was passed: the last call has
        // one but also a fourth argument, so the terrain's address stays empty. The address that
        // is taken over comes back with a slash added at its end.
        const std::pair<const char*, const char*> urls[] = {{"U.setScene(me(), 'Loaded')", ""},
                                                            {"U.setScene(me(), 'Loaded', 'http://a')", "http://a/"},
                                                            {"U.setScene(me(), 'Loaded', 'http://b', 1)", ""}};
        for (const auto& u : urls)
        {
            // Starting without a scene makes each call a real change of scene, as asking for the
            // present scene would be answered early.
            user->SetScene(nullptr);
            // Without this, the address set by the second call would still be there when the third
            // expects none.
            loaded->GetTerrain()->SetStreamingURL(String(""));
            Run(std::string(u.first) + " return 1", native);
            EXPECT_STREQ(loaded->GetTerrain()->GetStreamingURL().Chars(), u.second) << u.first;
        }
    }

    // A name with a folder is referenced (run-time reference); a path out of the data is not.
    user->SetScene(nullptr);
    EXPECT_EQ(Run("return U.setScene(me(), 'Maps/Far')", false), "nil");
    // The script gets nil, yet the game now knows the scene: the reference outlasts the failed
    // change.
    EXPECT_NE(game->GetScene(Key("Maps/Far")), nullptr);
    for (const char* bad : {"../x", "/etc/x"})
    {
        EXPECT_EQ(Run(std::string("return U.setScene(me(), '") + bad + "')", true), "nil") << bad;
        // The nil above is the same answer as for 'Maps/Far', so only the missing reference shows
        // that the path was refused.
        EXPECT_EQ(game->GetScene(Key(bad)), nullptr) << bad;
    }

    // Preloading, as the application's form with its own message.
    user->SetScene(loaded);
    // Asking for the user's own scene succeeds but starts nothing, so the status stays at -1. For
    // another scene the status is 0 or more once preloading has begun.
    const Case preload[] = {
        {"unknown", "return U.startScenePreloading(me(), 'Nowhere')", "false"},
        {"own scene", "return U.startScenePreloading(me(), 'Loaded'), U.getScenePreloadingStatus(me())", "true, -1"},
        {"other scene", "return U.startScenePreloading(me(), 'Demo', nil, 0.5), U.getScenePreloadingStatus(me()) >= 0", "true, true"},
    };
    for (bool native : {false, true})
        for (const Case& c : preload)
        {
            // Demo was loaded by earlier cases and is loaded again by the last one here. Unless it
            // is emptied, the next pass would find it present and have nothing to preload.
            game->GetScene(Key("Demo"))->ResetPreloading(true);
            game->GetScene(Key("Demo"))->Clear();
            user->SetScene(nullptr);
            user->SetScene(loaded);
            log.Clear();
            EXPECT_EQ(Run(c.code, native), c.wanted) << c.name;
            // Checks both directions: the message has to appear for the case that preloads Demo
            // and must be absent for the others.
            EXPECT_EQ(log.Contains("Preloading scene: 'Demo'"), std::string(c.name) == "other scene") << c.name;
        }
}

// ---------------------------------------------------------------- AI models, variables and states

TEST_F(UserPackageTest, AIModelsVariablesAndStates)
{
    // A short name is completed with the caller's folder when a model is added, so 'Enemy' becomes
    // Levels/Enemy. Adding it again succeeds without a second instance: Boss and Enemy make 2. The
    // entries differ in the name they take: hasAIModel wants the short one, removeAIModel the full
    // one, and the wrong form finds nothing. In getAIModelNameAt an index past the end gives an
    // empty text, but -1 is treated as 0. A value that cannot be converted, such as '2.5x' for a
    // number, is refused and the old value kept.
    const Case cases[] = {
        {"add by the caller's folder", "return U.addAIModel(me(), 'Enemy'), U.addAIModel(me(), 'Enemy'), U.getAIModelCount(me())", "true, true, 2"},
        {"names", "U.addAIModel(me(), 'Enemy') return U.getAIModelNameAt(me(), 0), U.getAIModelNameAt(me(), 1), "
                  "U.getAIModelNameAt(me(), 2), U.getAIModelNameAt(me(), -1)",
         "\"Levels/Boss\", \"Levels/Enemy\", \"\", \"Levels/Boss\""},
        {"has by short name", "U.addAIModel(me(), 'Enemy') return U.hasAIModel(me(), 'Enemy'), U.hasAIModel(me(), 'Levels/Enemy')", "true, false"},
        {"handler", "U.addAIModel(me(), 'Enemy') return U.hasAIEventHandler(me(), 'Enemy', 'onHit'), U.hasAIEventHandler(me(), 'Enemy', 'onMiss'), "
                    "U.hasAIEventHandler(me(), 'Nobody', 'onHit')",
         "true, false, false"},
        {"remove by resource name", "U.addAIModel(me(), 'Enemy') U.removeAIModel(me(), 'Enemy') local a = U.getAIModelCount(me()) "
                                    "U.removeAIModel(me(), 'Levels/Enemy') return a, U.getAIModelCount(me()), count(U.removeAIModel(me(), 'x'))",
         "2, 1, 0"},
        {"the running model stays", "U.removeAIModel(me(), 'Levels/Boss') return U.getAIModelCount(me())", "1"},
        {"missing model", "return U.addAIModel(me(), 'Ghost'), U.getAIModelCount(me())", "false, 1"},
        // Variables of Enemy: n number, s string, b boolean, o object, t and u tables.
        {"number from text", "U.addAIModel(me(), 'Enemy') return U.setAIVariable(me(), 'Enemy', 'n', '2.5'), U.getAIVariable(me(), 'Enemy', 'n'), "
                             "U.setAIVariable(me(), 'Enemy', 'n', '2.5x'), U.getAIVariable(me(), 'Enemy', 'n')",
         "true, 2.5, false, 2.5"},
        {"string from number", "U.addAIModel(me(), 'Enemy') return U.setAIVariable(me(), 'Enemy', 's', 3), U.getAIVariable(me(), 'Enemy', 's')",
         "true, \"3\""},
        {"boolean from nil", "U.addAIModel(me(), 'Enemy') return U.setAIVariable(me(), 'Enemy', 'b', nil)", "false"},
        {"object from nil", "U.addAIModel(me(), 'Enemy') local a = U.setAIVariable(me(), 'Enemy', 'o', H('box')) "
                            "local b = same(U.getAIVariable(me(), 'Enemy', 'o'), H('box')) "
                            "return a, b, U.setAIVariable(me(), 'Enemy', 'o', nil), U.getAIVariable(me(), 'Enemy', 'o')",
         "true, true, true, nil"},
        {"table reaches the variable", "U.addAIModel(me(), 'Enemy') local t = U.getAIVariable(me(), 'Enemy', 't') "
                                       "return same(t, H('t')), U.setAIVariable(me(), 'Enemy', 'u', t)",
         "true, true"},
        {"unknown variable", "U.addAIModel(me(), 'Enemy') return U.getAIVariable(me(), 'Enemy', 'zz'), U.setAIVariable(me(), 'Enemy', 'zz', 1)",
         "nil, false"},
        {"state", "U.addAIModel(me(), 'Enemy') return U.getAIState(me(), 'Boss')", "\"\""},
    };
    for (bool native : {false, true})
        for (const Case& c : cases)
        {
            // Runs from the last index down, so a removal does not shift the instances still to be
            // visited. The test `i-- > 0` also ends correctly for an unsigned index and for an
            // empty list.
            for (uint32_t i = user->GetAIController()->GetInstanceCount(); i-- > 0;)
                if (user->GetAIController()->GetInstanceAt(i) != boss) user->GetAIController()->RemoveInstanceAt(i);
            log.Clear();
            EXPECT_EQ(Run(c.code, native), c.wanted) << c.name << (native ? " (native)" : " (Lua)");
            // The message names Levels/Ghost, which shows that the caller's folder was put in
            // front of the short name.
            if (std::string(c.name) == "missing model") { EXPECT_TRUE(log.ContainsSubstring("Could not load resource 'Levels/Ghost'")); }
        }

    // The table copied its items from t to u.
    ASSERT_NE(Enemy(), nullptr);
    // Relies on the last case of the loop, which adds Enemy and leaves it there. A case appended
    // to the table has to do the same.
    AIVariable::Table* t = Enemy()->FindVariable("t")->GetTable();
    t->Add(AIVariable());
    (*t)[0].SetNumber(4.0f);
    EXPECT_EQ(Run("return U.setAIVariable(me(), 'Enemy', 'u', U.getAIVariable(me(), 'Enemy', 't'))", false), "true");
    AIVariable::Table* u = Enemy()->FindVariable("u")->GetTable();
    // Has to be an ASSERT, because the next line reads the first item.
    ASSERT_EQ(u->GetCount(), 1u);
    EXPECT_EQ((*u)[0].GetNumber(), 4.0f);
    // The assignment filled u's own table and did not make both variables share one, so a later
    // change to t does not reach u.
    EXPECT_NE(t, u);

    // A state: the one the instance is in.
    Enemy()->ChangeState("Idle"); // Idle has no onEnter script to run
    // Checked before the script asks, so that a failure to enter the state is not mistaken for a
    // wrong answer of getAIState.
    ASSERT_STREQ(Enemy()->GetCurrentStateName(), "Idle");
    // The call comes from Enemy this time, and the handler leaves the answer in the global gState,
    // as CallHandler is not asked for the value.
    Enemy()->CallHandler("onIdle", 0, nullptr);
    EXPECT_EQ(AIScriptKit::Eval(lua, "return gState"), "Idle");

    // A handler of Enemy removing its own model removes nothing.
    EXPECT_TRUE(Enemy()->CallHandler("onRemoveSelf", 0, nullptr));
    // The handler counts after its attempt to remove Levels/Enemy: Boss and Enemy are both still
    // there, since a model is not removed while its own handler runs.
    EXPECT_EQ(AIScriptKit::Eval(lua, "return gCount"), "#2");
}

// ---------------------------------------------------------------- events

TEST_F(UserPackageTest, QueuedEvents)
{
    // Done once for the whole test; the instance stays, so both passes send to the same Enemy.
    ASSERT_EQ(Run("return U.addAIModel(me(), 'Enemy')", false), "true");
    MessageManager& messages = game->GetMessageManager();
    for (bool native : {false, true})
    {
        host->RunString(AIScriptKit::kRecorder);
        log.Clear();
        // Mixes values that an event can carry with two that it cannot: the hash table handle and
        // the plain Lua table.
        EXPECT_EQ(Run("U.sendEvent(me(), 'Enemy', 'onHit', 1, 's', nil, true, H('box'), H('hash'), {}) return 1", native), "1");
        EXPECT_TRUE(Recorded().empty()) << "delivered before the flush";
        // Empties the log after the check, so that the one call counted below can only come from
        // the flush.
        SetCaseGlobals(native); // the recorder again
        messages.Flush();
        const std::vector<std::string> got = Recorded();
        ASSERT_EQ(got.size(), 1u);
        // The nil is an object value naming no object: nil in the handler.
        EXPECT_EQ(got[0].substr(0, 15), "#1, s, nil, tru") << got[0];
        // Four commas mean five values: 1, 's', nil, true and the box. The two unsupported
        // arguments were left out and took no slot.
        EXPECT_EQ(std::count(got[0].begin(), got[0].end(), ','), 4) << got[0];
        EXPECT_TRUE(log.Contains("Unsupported handle argument type : only use object handles"));
        if (!native) { EXPECT_TRUE(log.Contains("Unsupported argument : please contact support (because it should be)")); }
        for (const auto& e : log.Entries())
        {
            // For queued events a refused argument is a warning; sendEventImmediate logs the same
            // two messages as errors.
            EXPECT_EQ(e.level, 'W') << e.text;
            EXPECT_EQ(e.channel, kLogChannelScripting) << e.text;
        }

        // Posted with no delay: at the next update, not in this flush.
        host->RunString(AIScriptKit::kRecorder);
        // The model is named with its folder here and is still found, as the event entries use
        // only the part after the slash.
        Run("U.postEvent(me(), 0, 'Levels/Enemy', 'onHit', 'late') return 1", native);
        messages.Flush();
        EXPECT_TRUE(Recorded().empty());
        messages.Update(0.01f);
        messages.Flush();
        EXPECT_EQ(Recorded(), std::vector<std::string>({"late"}));

        // Half a second: after the frames whose times sum past it.
        host->RunString(AIScriptKit::kRecorder);
        Run("U.postEvent(me(), 0.5, 'Enemy', 'onHit', 'later') return 1", native);
        // 0.3 is less than 0.5, so the event has to stay in the queue; the second update brings
        // the sum to 0.6 and lets it go.
        messages.Update(0.3f);
        messages.Flush();
        EXPECT_TRUE(Recorded().empty());
        messages.Update(0.3f);
        messages.Flush();
        EXPECT_EQ(Recorded(), std::vector<std::string>({"later"}));

        // Past the message's room: the manager's own limit of 255 arguments, the event name
        // among them (the probe carries 64 native values: Lua only).
        if (native) continue;
        host->RunString(AIScriptKit::kRecorder);
        // Of the 300 numbers 254 arrive: the limit of 255 less one for the event name. The rest
        // are dropped and the event is still delivered.
        Run("local a = {} for i = 1, 300 do a[i] = i end U.sendEvent(me(), 'Enemy', 'onCount', unpack(a)) return 1", native);
        messages.Flush();
        EXPECT_EQ(Recorded(), std::vector<std::string>({"#254"}));

    }
    // A model name that is no text reaches no model.
    for (bool native : {false, true})
    {
        host->RunString(AIScriptKit::kRecorder);
        // The value true is not turned into the text 'true' or into some default model; the event
        // simply reaches nobody, even after the flush.
        Run("U.sendEvent(me(), true, 'onHit', 1) return 1", native);
        messages.Flush();
        EXPECT_TRUE(Recorded().empty());
    }
}

// Here the handler runs inside the call, so the cases can look at the recorder's `log` in Lua
// straight after it, with no flush in between.
TEST_F(UserPackageTest, ImmediateEvents)
{
    ASSERT_EQ(Run("return U.addAIModel(me(), 'Enemy')", false), "true");
    // onReturn hands back three values, but the entry passes none of them on, so count gives 0. An
    // error in the called handler does not stop the caller: 'kept' was recorded before the error,
    // and the case goes on to return. When onKill destroys user 8, the text argument is still
    // intact in the log, and two of the three users are left.
    const Case cases[] = {
        {"runs before returning, no value", "local n = count(U.sendEventImmediate(me(), 'Enemy', 'onReturn', 1, 'two')) return n, #log", "0, 1"},
        {"60 arguments", "local a = {} for i = 1, 60 do a[i] = i end U.sendEventImmediate(me(), 'Enemy', 'onCount', unpack(a)) return log[1][1]",
         "60"},
        {"folder cut", "U.sendEventImmediate(me(), 'Levels/Enemy', 'onHit', 'x') return #log", "1"},
        {"remote", "U.sendEventImmediate(H('remote'), 'Enemy', 'onHit', 'x') return #log", "0"},
        {"missing model", "U.sendEventImmediate(me(), 'Ghost', 'onHit', 'x') return #log", "0"},
        {"no model name", "U.sendEventImmediate(me(), true, 'onHit', 'x') return #log", "0"},
        {"a handler that errs", "U.sendEventImmediate(me(), 'Enemy', 'onBoom', 'kept') return #log, log[1][1]", "1, \"kept\""},
        {"a handler that destroys a user", "U.sendEventImmediate(me(), 'Enemy', 'onKill', 'text') return #log, log[1][1], application.getUserCount()",
         "1, \"text\", 2"},
    };
    for (bool native : {false, true})
        for (const Case& c : cases)
        {
            // onKill destroys user 8 in the Lua pass. It has to be there again for the native one,
            // otherwise the count after the kill would not show a removal.
            if (!game->GetPlayer(8)) { ASSERT_NE(game->CreatePlayer(8, 0, 0), nullptr); }
            EXPECT_EQ(Run(c.code, native), c.wanted) << c.name << (native ? " (native)" : " (Lua)");
        }
    // 70 numbers reach the handler as 64, from Lua and from a native caller.
    EXPECT_EQ(Run("local a = {} for i = 1, 70 do a[i] = i end U.sendEventImmediate(me(), 'Enemy', 'onCount', unpack(a)) return log[1][1]", false),
              "64");
    host->RunString(AIScriptKit::kRecorder);
    // Three fixed arguments, namely user, model and event name, and 70 numbers make 73. The limit
    // of 64 therefore applies to the event's own arguments only.
    VekX::AIVariable in[73];
    in[0].SetHandle(host->RegisterHandle(AIScriptHost::kHandleUser, user, false));
    in[1].SetString("Enemy");
    in[2].SetString("onCount");
    for (int i = 3; i < 73; ++i) in[i].SetNumber(float(i));
    // The entry returns the number of its results. As that is 0, no room for results is needed and
    // null can be passed.
    EXPECT_EQ(FindNative("user", "sendEventImmediate")(73, in, nullptr), 0);
    EXPECT_EQ(Recorded(), std::vector<std::string>({"#64"}));
    // This handle was registered by the test itself, outside a script run, so it is given up here
    // before the next case.
    host->ResetHandles();

    // A table argument: logged as an error, no slot taken.
    log.Clear();
    // The refused table comes first on purpose: 'a' must still be argument 1, which shows that the
    // later values move up and no gap is left.
    EXPECT_EQ(Run("U.sendEventImmediate(me(), 'Enemy', 'onHit', {}, 'a', H('hash')) return log[1].n, log[1][1]", false), "1, \"a\"");
    EXPECT_TRUE(log.Contains("user.sendEventImmediate ( ) : Unsupported argument : please contact support (because it should be)"));
    EXPECT_TRUE(log.Contains("user.sendEventImmediate ( ) : Unsupported handle argument type : only use object handles"));
    for (const auto& e : log.Entries()) EXPECT_EQ(e.level, 'E') << e.text;
}
} // namespace
