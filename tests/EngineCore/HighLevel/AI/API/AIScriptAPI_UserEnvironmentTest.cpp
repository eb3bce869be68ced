/*
 * Runs small Lua scripts against the entries that read, change, save and load a player's
 * environment, a named set of variables, and compares the printed results with expected text. The
 * fixture builds a game with a local user 7 and a non-local user 9, attaches a client session for
 * storage, and installs the Lua and native forms of the entries. A case is written once against
 * the global E, and the way number decides which of the four forms E leads to. Run sets that
 * number first and starts from a cleared environment, so cases stay independent. The remaining
 * tests cover rejected handles, storage with and without hooks, a missing user or game, and the
 * cost of listing names.
 */
#include <gtest/gtest.h>
#include <cstdio>
#include <filesystem>
#include <lua.hpp>
#include <string>
#include <vector>
#include "ClientCore/Engine/ClientGameSession.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/LogChannel.h"
#include "support/CostRatio.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "NativeEntryProbe.h"
#include "PackageLookup.h"

namespace
{
// This list is used twice: to install the native probes, and in SetCaseGlobals to derive the
// application names. A name added here must contain "Environment", because the renaming there
// searches for that word.
const char* const kUserEntries[] = {
    "clearEnvironment", "saveEnvironment", "loadEnvironment", "getEnvironmentStatus", "getEnvironmentSaveResult",
    "getEnvironmentLoadResult", "setEnvironmentName", "getEnvironmentName", "setEnvironmentTitle", "getEnvironmentTitle",
    "setEnvironmentDescription", "getEnvironmentDescription", "getEnvironmentVariableCount", "getEnvironmentVariableNameAt",
    "setEnvironmentVariable", "getEnvironmentVariable", "unsetEnvironmentVariable", "saveEnvironmentVariable",
    "loadEnvironmentVariable", "getEnvironmentVariableStatus"};
// There are no application getters here for the title, description, status or save and load
// results. Cases that need those carry a null application column or read the value from the player
// object instead.
const char* const kApplicationEntries[] = {
    "getCurrentUserEnvironmentVariableCount", "getCurrentUserEnvironmentVariableNameAt", "setCurrentUserEnvironmentVariable",
    "getCurrentUserEnvironmentVariable", "unsetCurrentUserEnvironmentVariable", "clearCurrentUserEnvironment",
    "saveCurrentUserEnvironment", "setCurrentUserEnvironmentName", "getCurrentUserEnvironmentName",
    "setCurrentUserEnvironmentTitle", "setCurrentUserEnvironmentDescription", "loadCurrentUserEnvironment",
    "getCurrentUserEnvironmentVariableStatus", "saveCurrentUserEnvironmentVariable", "loadCurrentUserEnvironmentVariable",
    "setCurrentUserEnvironmentURL", "getCurrentUserEnvironmentURL", "checkCurrentUserEnvironmentLocalStorageDevice",
    "closeCurrentUserEnvironmentLocalStorageDevice", "checkCurrentUserEnvironmentLocalStorageSpace",
    "checkCurrentUserEnvironmentLocalStorageWriteAccess", "checkCurrentUserEnvironmentLocalStorageExistence",
    "checkCurrentUserEnvironmentLocalStorageValidity"};

class EnvironmentEntriesTest;
// MakeHandle is a plain C function called by Lua and receives no fixture pointer, so it finds the
// running test here. SetUp sets it before any script can run, and TearDown clears it last.
EnvironmentEntriesTest* s_test = nullptr;

// E reaches the environment through one of four ways: the user entries on the user 7 (Lua or
// native) or the application entries on the current user, which is user 7 (Lua or native).
// E.setEnvironmentName(...) is user.setEnvironmentName(h, ...) or
// application.setCurrentUserEnvironmentName(...) (E is filled in SetCaseGlobals).
const char* const kPrelude = R"(
function viaUser(pkg)
  return setmetatable({}, {__index = function(_, k) local f = pkg[k] return f and function(...) return f(H('me'), ...) end end})
end
)";

class EnvironmentEntriesTest : public NativeEntryProbe::Fixture
{
protected:
    // The order matters: the session is attached first, then the host and Lua state are fetched,
    // and then the entries are installed into that state. The ASSERT_NO_FATAL_FAILURE wrappers are
    // needed because a fatal assertion inside a helper returns from the helper alone, and SetUp
    // would carry on with half-built state.
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(Fixture::SetUp());
        s_test = this;
        // The session's hooks store environments under the data folder's Saves; attaching it
        // starts the game again, with a new script host.
        session.AttachGame(game, String(""));
        kernel.SetCurrentGame(game);
        // Attaching replaced the script host, so the pointers taken during the base SetUp no
        // longer belong to this game and must be read again before anything is installed through
        // them.
        host = game->GetScriptHost();
        lua  = host->GetLuaState();
        ASSERT_NO_FATAL_FAILURE(Open({"user", "application"}));
        ASSERT_NO_FATAL_FAILURE(AddUser());
        // Player 9 exists beside user 7 but is marked as not local. The handle tests use it as a
        // valid object that the entries must still refuse.
        remote = game->CreatePlayer(9, 0, 0);
        ASSERT_NE(remote, nullptr);
        remote->SetLocal(false);
        // The application entries take no handle and act on the current user. Making that user 7
        // lets the same case observe the same player through both families of entries.
        game->SetDefaultUserID(7);
        ASSERT_NO_FATAL_FAILURE(Install("user", kUserEntries, sizeof kUserEntries / sizeof *kUserEntries, {{"H", &MakeHandle}}, kPrelude));
        ASSERT_TRUE(NativeEntryProbe::Install(lua, "application", kApplicationEntries, sizeof kApplicationEntries / sizeof *kApplicationEntries));
    }

    void TearDown() override
    {
        // The session is detached while the game and its players still exist; the players go next
        // and the base fixture last.
        session.AttachGame(nullptr, String(""));
        game->DestroyAllPlayers();
        Fixture::TearDown();
        s_test = nullptr;
    }

    // 0 user Lua, 1 user native, 2 application Lua, 3 application native.
    int way = 0;
    // The bool argument is ignored, since way alone selects the target. Ways 0 and 1 wrap a table
    // in viaUser, which puts a new handle for user 7 in front of the arguments on each call. Ways
    // 2 and 3 copy functions into a plain table under the user entries' names, so no handle is
    // passed.
    void SetCaseGlobals(bool) override
    {
        if (way < 2)
        {
            host->RunString(way == 0 ? "E = viaUser(user)" : "E = viaUser(nuser)");
            return;
        }
        lua_newtable(lua);
        lua_getglobal(lua, way == 2 ? "application" : "napplication");
        for (const char* entry : kUserEntries)
        {
            // The 11 is the length of "Environment", so that word is swapped whole:
            // "setEnvironmentName" becomes "setCurrentUserEnvironmentName". If the word were
            // absent, find would give npos and replace would throw std::out_of_range.
            std::string name = entry;
            name.replace(name.find("Environment"), 11, "CurrentUserEnvironment");
            // The stack holds E's table below the source table. After this push the value is at
            // -1, the source at -2 and E's table at -3, which is the index the next call stores
            // into. A name with no application entry reads as nil, and storing nil leaves the
            // field absent from E.
            lua_getfield(lua, -1, name.c_str());
            lua_setfield(lua, -3, entry);
        }
        lua_pop(lua, 1);
        lua_setglobal(lua, "E");
    }

    // Turns a word from the script into a handle passed as light userdata: "me" is the local user,
    // "remote" is player 9, and "wrong" is registered as a hash table. Any other word leaves the
    // handle at 0. Behind "wrong" lies only an int, so an entry must judge the handle by its kind
    // before it touches the object.
    static int MakeHandle(lua_State* lua)
    {
        EnvironmentEntriesTest& t    = *s_test;
        const std::string       name = luaL_checkstring(lua, 1);
        uint32_t                handle = 0;
        if (name == "me") handle = t.host->RegisterHandle(AIScriptHost::kHandleUser, t.user, false);
        else if (name == "remote") handle = t.host->RegisterHandle(AIScriptHost::kHandleUser, t.remote, false);
        else if (name == "wrong") handle = t.host->RegisterHandle(AIScriptHost::kHandleHashTable, &t.hashTable, false);
        lua_pushlightuserdata(lua, reinterpret_cast<void*>(uintptr_t(handle)));
        return 1;
    }

    // A fresh environment on user 7, then the case from the handler of its AI model.
    std::string Run(const std::string& code, int how)
    {
        // way must be set before RunInHandler, because SetCaseGlobals reads it to build E. The
        // name is put back explicitly so that a rename in an earlier case, such as 'Slot', does
        // not show up in the next one.
        way = how;
        user->ClearEnvironment();
        user->SetEnvironmentName(String(GamePlayer::kDefaultEnvironmentName));
        return RunInHandler(code);
    }

    // Mirrors where the session's hooks put a saved environment: "Slot" gives Saves/Slot.dvs under
    // the test's own temporary directory.
    std::string SavePath(const char* name) const { return dir.Path() + "/Saves/" + name + ".dvs"; }

    GamePlayer*       remote = nullptr;
    ClientGameSession session;
    // Gives the "wrong" handle an address to refer to; its value is not used.
    int               hashTable = 0;
    LogCapture        log;
};

// A call that is not the last of a Lua list gives one value: an application setter there
// reads nil. count(...) shows that it gives none.
struct Case
{
    const char* name;
    const char* code;
    // Expected values as printed text, joined by a comma and a space with strings in quotes. That
    // keeps the number 3 and the text "3" distinct.
    const char* user;        // through the user entries
    const char* application; // through the application entries; null: the case has none there
};

// The two expected columns differ mainly where a setter's own result is listed: the user entry
// answers true or false, while the application entry gives no value and so reads as nil. The state
// read afterwards must be the same in both.
TEST_F(EnvironmentEntriesTest, OneTableThroughTheUserAndApplicationEntries)
{
    // Some rows fix less obvious rules. A nil value is refused with false yet still creates the
    // variable, so the count becomes 1, while an unsupported value leaves an old number 4 in
    // place. Names b, a, ab are listed as a, ab, b; index 3 gives an empty text and -1 gives the
    // first name. 'Score*' removes Score, Score2 and ScoreMax by a case-sensitive prefix, leaving
    // highscore and score.
    const Case cases[] = {
        {"new environment", "return E.getEnvironmentName(), E.getEnvironmentVariableCount(), E.getEnvironmentVariableStatus('x')",
         "\"Default\", 0, 1", "\"Default\", 0, 1"},
        {"status and results", "return E.getEnvironmentStatus(), E.getEnvironmentSaveResult(), E.getEnvironmentLoadResult()", "0, 0, 0",
         nullptr},
        {"no name", "return E.setEnvironmentName(nil), E.getEnvironmentName()", "true, \"\"", "nil, \"\""},
        {"title and description", "return E.setEnvironmentTitle('T'), E.setEnvironmentDescription('D'), E.getEnvironmentTitle(), "
                                  "E.getEnvironmentDescription()",
         "true, true, \"T\", \"D\"", nullptr},
        {"number", "return E.setEnvironmentVariable('v', 3), E.getEnvironmentVariable('v')", "true, 3", "nil, 3"},
        {"text", "return E.setEnvironmentVariable('v', '3'), E.getEnvironmentVariable('v')", "true, \"3\"", "nil, \"3\""},
        {"boolean", "return E.setEnvironmentVariable('v', true), E.getEnvironmentVariable('v')", "true, true", "nil, true"},
        {"nil makes a nil variable", "return E.setEnvironmentVariable('v', nil), E.getEnvironmentVariableCount(), E.getEnvironmentVariable('v')",
         "false, 1, nil", "nil, 1, nil"},
        {"a handle", "return E.setEnvironmentVariable('v', H('me')), E.getEnvironmentVariableCount()", "false, 1", "nil, 1"},
        {"a table", "return E.setEnvironmentVariable('v', {}), E.getEnvironmentVariable('v')", "false, nil", "nil, nil"},
        {"an old number stays", "E.setEnvironmentVariable('v', 4) return E.setEnvironmentVariable('v', print), E.getEnvironmentVariable('v')",
         "false, 4", "nil, 4"},
        {"names in order", "E.setEnvironmentVariable('b', 1) E.setEnvironmentVariable('a', 1) E.setEnvironmentVariable('ab', 1) "
                           "return E.getEnvironmentVariableNameAt(0), E.getEnvironmentVariableNameAt(1), E.getEnvironmentVariableNameAt(2), "
                           "E.getEnvironmentVariableNameAt(3), E.getEnvironmentVariableNameAt(-1)",
         "\"a\", \"ab\", \"b\", \"\", \"a\"", "\"a\", \"ab\", \"b\", \"\", \"a\""},
        {"Score*", "for _, n in ipairs({'Score', 'Score2', 'ScoreMax', 'score', 'highscore'}) do E.setEnvironmentVariable(n, 1) end "
                   "local r = count(E.unsetEnvironmentVariable('Score*')) "
                   "return r, E.getEnvironmentVariableCount(), E.getEnvironmentVariableNameAt(0), E.getEnvironmentVariableNameAt(1)",
         "1, 2, \"highscore\", \"score\"", "0, 2, \"highscore\", \"score\""},
        {"* keeps the empty name", "E.setEnvironmentVariable('', 1) E.setEnvironmentVariable('a', 1) E.setEnvironmentVariable('b', 1) "
                                   "E.unsetEnvironmentVariable('*') return E.getEnvironmentVariableCount(), E.getEnvironmentVariableNameAt(0)",
         "1, \"\"", "1, \"\""},
        {"an absent name", "E.setEnvironmentVariable('a', 1) local r = {E.unsetEnvironmentVariable('b')} "
                           "return r[1], E.getEnvironmentVariableCount()",
         "true, 1", "nil, 1"},
        {"clear", "E.setEnvironmentVariable('a', 1) local r = {E.clearEnvironment()} return r[1], E.getEnvironmentVariableCount()",
         "true, 0", "nil, 0"},
        // The copy of a text outlives its variable.
        {"text copy", "E.setEnvironmentVariable('s', 'a long enough text') local s = E.getEnvironmentVariable('s') "
                      "E.unsetEnvironmentVariable('s') E.setEnvironmentVariable('t', 'other bytes to reuse') return s",
         "\"a long enough text\"", "\"a long enough text\""},
    };
    for (int how = 0; how < 4; ++how)
        for (const Case& c : cases)
        {
            const char* wanted = how < 2 ? c.user : c.application;
            if (!wanted) continue;
            // The capture is emptied before each case so that the entry count checked below
            // belongs to this case alone.
            log.Clear();
            EXPECT_EQ(Run(c.code, how), wanted) << c.name << " way " << how;
            // The row is picked by its name, so this text and the one in the table must stay
            // equal. Refusing nil must log exactly one warning, which names the family of entries
            // used; the Lua and native forms share the same wording.
            if (std::string(c.name) == "nil makes a nil variable")
            {
                const char* text = how < 2 ? "user.setEnvironmentVariable : invalid variable type."
                                           : "application.setCurrentUserEnvironmentVariable : invalid variable type.";
                // This is an ASSERT because the next lines index Entries()[0], which must not be
                // read when nothing was logged.
                ASSERT_EQ(log.Entries().size(), 1u) << how;
                EXPECT_EQ(log.Entries()[0].text, text);
                EXPECT_EQ(log.Entries()[0].level, 'W');
                EXPECT_EQ(log.Entries()[0].channel, kLogChannelScripting);
            }
        }
    // The application setters of the texts store them.
    way = 2;
    // RunInHandler is called directly, so the way set above applies and the environment is not
    // reset first. The texts are then read from the player, since the application table offers no
    // getter for them.
    RunInHandler("E.setEnvironmentTitle('T2') E.setEnvironmentDescription('D2') return 1");
    EXPECT_STREQ(user->GetEnvironmentTitle().Chars(), "T2");
    EXPECT_STREQ(user->GetEnvironmentDescription().Chars(), "D2");
    // The hidden remove is the very Lua function of unset.
    lua_getglobal(lua, "application");
    lua_getfield(lua, -1, "removeCurrentUserEnvironmentVariable");
    lua_getfield(lua, -2, "unsetCurrentUserEnvironmentVariable");
    // lua_tocfunction returns null for anything that is not a C function, so two missing entries
    // would compare equal below. This check rules that out first.
    ASSERT_TRUE(lua_iscfunction(lua, -1) && lua_iscfunction(lua, -2));
    EXPECT_EQ(lua_tocfunction(lua, -1), lua_tocfunction(lua, -2));
    lua_pop(lua, 3);
}

// Calls the user entries with handles that must not reach an environment and expects the neutral
// answer of each. The application entries have no part here because they take no handle.
TEST_F(EnvironmentEntriesTest, InvalidWrongKindAndRemoteUsers)
{
    struct Row
    {
        const char* entry;
        // Begins with a comma because it is pasted right after the handle: loadEnvironment with ",
        // 'x'" becomes user.loadEnvironment(H('remote'), 'x').
        const char* args;
        const char* neutral;
    };
    const Row rows[] = {
        {"clearEnvironment", "", "false"},        {"saveEnvironment", "", "false"},
        {"loadEnvironment", ", 'x'", "false"},    {"getEnvironmentStatus", "", "1"},
        {"getEnvironmentSaveResult", "", "0"},    {"getEnvironmentLoadResult", "", "0"},
        {"setEnvironmentName", ", 'x'", "false"}, {"getEnvironmentName", "", "\"\""},
        {"setEnvironmentTitle", ", 'x'", "false"}, {"getEnvironmentTitle", "", "\"\""},
        {"setEnvironmentDescription", ", 'x'", "false"}, {"getEnvironmentDescription", "", "\"\""},
        {"getEnvironmentVariableCount", "", "0"}, {"getEnvironmentVariableNameAt", ", 0", "\"\""},
        {"setEnvironmentVariable", ", 'v', 1", "false"}, {"getEnvironmentVariable", ", 'v'", "nil"},
        {"unsetEnvironmentVariable", ", 'v'", "false"}, {"saveEnvironmentVariable", ", 'v'", "false"},
        {"loadEnvironmentVariable", ", 'v'", "false"}, {"getEnvironmentVariableStatus", ", 'v'", "1"},
        {"deleteEnvironment", ", 'x'", "false"},  {"getEnvironmentDeleteResult", "", "0"},
    };
    AIVariable v;
    v.SetNumber(1.0f);
    // With a real variable on the remote player, an entry that wrongly served it would give itself
    // away: the count would read 1 instead of 0, and 'v' would read 1 instead of nil.
    remote->PutEnvironmentVariable(String("v"), v, 0);
    for (int native = 0; native < 2; ++native)
        for (const Row& row : rows)
        {
            // Matching "elete" catches both deleteEnvironment and getEnvironmentDeleteResult,
            // whatever the case of the D. Neither is in kUserEntries, so no native probe was
            // installed for them.
            const bool  luaOnly = std::string(row.entry).find("elete") != std::string::npos;
            if (native && luaOnly) continue;
            const std::string api = native ? "nuser." : "user.";
            for (const char* handle : {"H('remote')", "H('wrong')", "beyond()", "nil"})
                EXPECT_EQ(Show(std::string("return ") + api + row.entry + "(" + handle + row.args + ")"), row.neutral)
                    << row.entry << " " << handle << (native ? " native" : "");
            // H registers a new handle on each call, so the table is reset between rows instead of
            // growing through the whole test.
            host->ResetHandles();
        }
    // The neutral answers alone would not show a hidden write. Clear, unset and set would disturb
    // the single variable, and both setEnvironmentName and loadEnvironment would have renamed the
    // environment to 'x'.
    EXPECT_EQ(remote->GetEnvironmentVariableCount(), 1u);
    EXPECT_STREQ(remote->GetEnvironmentName().Chars(), "Default");
}

// Goes through the storage hooks that the attached session provides, then repeats the calls with
// those hooks removed.
TEST_F(EnvironmentEntriesTest, SaveAndLoadThroughTheSessionHooks)
{
    for (int how = 0; how < 4; ++how)
    {
        // Deletes the file left by the previous way, so that the existence check below proves this
        // way's own save. Removing a file that is not there is no error.
        std::filesystem::remove(SavePath("Slot"));
        // A save, then a load of what was saved.
        EXPECT_EQ(Run("E.setEnvironmentName('Slot') E.setEnvironmentVariable('n', 2.5) E.setEnvironmentVariable('s', 'x') "
                      "E.setEnvironmentVariable('b', true) return E.saveEnvironment(true)",
                      how),
                  "true")
            << how;
        EXPECT_EQ(user->GetEnvironmentStatus(), 0u);
        EXPECT_EQ(user->GetEnvironmentSaveResult(), 1);
        EXPECT_TRUE(std::filesystem::exists(SavePath("Slot"))) << how;
        // Run has cleared the variables and put the default name back, so the values seen here can
        // only come from the saved file. Number, text and boolean must each return with their own
        // type.
        EXPECT_EQ(Run("local r = E.loadEnvironment('Slot') return r, E.getEnvironmentName(), E.getEnvironmentVariable('n'), "
                      "E.getEnvironmentVariable('s'), E.getEnvironmentVariable('b'), E.getEnvironmentVariableStatus('n')",
                      how),
                  "true, \"Slot\", 2.5, \"x\", true, 0")
            << how;
        EXPECT_EQ(user->GetEnvironmentLoadResult(), 1);
        // A load that fails still takes the name.
        EXPECT_EQ(Run("return E.loadEnvironment('Other'), E.getEnvironmentName()", how), "false, \"Other\"") << how;
        // The results tell three states apart: 0 before any attempt, 1 after a success and -1
        // after a failure.
        EXPECT_EQ(user->GetEnvironmentLoadResult(), -1);
        // One variable: the hook's answer through the user entries, nothing through the others.
        EXPECT_EQ(Run("E.setEnvironmentName('Slot') E.setEnvironmentVariable('n', 4) "
                      "return count(E.saveEnvironmentVariable('n')), E.saveEnvironmentVariable('n'), E.getEnvironmentVariableStatus('n')",
                      how),
                  how < 2 ? "1, true, 0" : "0, nil, 0")
            << how;
        // A name that would leave the save folder: refused before any file is touched.
        EXPECT_EQ(Run("local a = E.loadEnvironment('../x') local b = E.saveEnvironment() return a, b", how), "false, false") << how;
        // The refused load has still renamed the environment to '../x', so the plain save after it
        // tries that same name and fails too. Seen from Saves, the name would lead to x.dvs one
        // folder up, which is the file checked next.
        EXPECT_EQ(user->GetEnvironmentSaveResult(), -1);
        EXPECT_FALSE(std::filesystem::exists(dir.File("x.dvs")));
    }

    // Without the game's hooks: false, status and results as they were, the load's rename kept.
    game->SetEnvironmentSaveHook(nullptr, nullptr);
    // The hooks are removed only after the loop above, which depends on them. The next test is
    // unaffected, as its SetUp attaches a session to its own game.
    game->SetEnvironmentLoadHook(nullptr, nullptr);
    game->SetEnvironmentVariableSaveHook(nullptr, nullptr);
    game->SetEnvironmentVariableLoadHook(nullptr, nullptr);
    for (int how = 0; how < 4; ++how)
    {
        // On the first pass this is the -1 left by the refused save above. Finding it unchanged
        // afterwards shows that a save without a hook reports false without recording a new
        // result.
        const int32_t saved = user->GetEnvironmentSaveResult();
        EXPECT_EQ(Run("local a = E.saveEnvironment() local b = E.loadEnvironment('Else') local c = E.saveEnvironmentVariable('n') "
                      "return a, b, E.getEnvironmentName(), c",
                      how),
                  how < 2 ? "false, false, \"Else\", false" : "false, false, \"Else\", nil")
            << how;
        EXPECT_EQ(user->GetEnvironmentSaveResult(), saved);
        EXPECT_EQ(user->GetEnvironmentStatus(), 0u);
    }
}

// The URL and the storage checks need no current user; the URL needs a game.
TEST_F(EnvironmentEntriesTest, URLAndLocalStorageChecks)
{
    const char* const checks = "local A = %s return A.checkCurrentUserEnvironmentLocalStorageDevice(), "
                               "A.checkCurrentUserEnvironmentLocalStorageSpace(), A.checkCurrentUserEnvironmentLocalStorageWriteAccess(), "
                               "A.checkCurrentUserEnvironmentLocalStorageExistence(), A.checkCurrentUserEnvironmentLocalStorageValidity()";
    for (const char* api : {"application", "napplication"})
    {
        // The format receives the table name as A, so one text serves both the Lua and the native
        // table.
        char code[1024];
        std::snprintf(code, sizeof code, checks, api);
        EXPECT_EQ(Show(code), "true, true, true, true, true") << api;
        // Closing the device first must not change any of the five answers.
        EXPECT_EQ(Show(std::string(api) + ".closeCurrentUserEnvironmentLocalStorageDevice() " + code + ""), "true, true, true, true, true");
        game->SetDefaultUserID(3); // no current user
        EXPECT_EQ(Show(std::string(api) + ".setCurrentUserEnvironmentURL('http://x/env') return " + api + ".getCurrentUserEnvironmentURL(), " +
                       api + ".getCurrentUserEnvironmentVariableStatus('v'), " + api + ".getCurrentUserEnvironmentName()"),
                  "\"http://x/env\", 1, \"\"")
            << api;
        // Restores the current user before the next step, so that the answers there come from the
        // missing game and not from a missing user.
        game->SetDefaultUserID(7);
        // No game at all.
        kernel.SetCurrentGame(nullptr);
        // The game object still exists and still holds the URL set above, but the kernel no longer
        // points to it. The entries must therefore answer with an empty text, status 1 and false.
        EXPECT_EQ(Show(std::string("return ") + api + ".getCurrentUserEnvironmentURL(), " + api +
                       ".getCurrentUserEnvironmentVariableStatus('v'), " + api + ".saveCurrentUserEnvironment()"),
                  "\"\", 1, false")
            << api;
        EXPECT_EQ(Show(code), "true, true, true, true, true") << api;
        kernel.SetCurrentGame(game);
        // Empties the URL so that the second pass can only read back what its own setter stored.
        game->SetEnvironmentURL(String(""));
    }
}
} // namespace

TEST_F(EnvironmentEntriesTest, ANameByIndexCostsTimeLinearInTheCount)
{
    // The same 500 calls on 125 and on 2,000 names; each call may cost time linear in the
    // count, never its square. The names are listed in order, whatever order they were set in.
    auto fill = [this](int count) {
        // Way 0 sends E through the user's Lua entries. Run is bypassed here, so the old variables
        // are cleared by hand. The names are set from the highest number down, so a listing in
        // insertion order would fail the order check.
        way = 0;
        user->ClearEnvironment();
        RunInHandler("for i = " + std::to_string(count) + ", 1, -1 do E.setEnvironmentVariable('n' .. i, i) end return 1");
    };
    // Makes 500 lookups whatever the count: with 125 names the index wraps four times, with 2,000
    // it covers the first 500. Order is checked only while k is below count, because after a wrap
    // the names start again from the smallest. RunInHandler is used because Run would clear the
    // names that fill has just set.
    auto list = [this](int count) {
        return RunInHandler("local last = '' for k = 0, 499 do local n = E.getEnvironmentVariableNameAt(k % " + std::to_string(count) +
                            ") if k < " + std::to_string(count) + " and n <= last then return 'out of order at ' .. k end last = n end "
                            "return E.getEnvironmentVariableNameAt(" + std::to_string(count - 1) + ")");
    };
    std::string small, large;
    fill(125);
    // Only the listing is timed; filling stays outside. The returned text is kept so that a fast
    // but wrong answer still fails below.
    const double smallSeconds = CostRatio::Seconds([&] { small = list(125); });
    fill(2000);
    const double largeSeconds = CostRatio::Seconds([&] { large = list(2000); });
    // The order is by text, not by number, so the last of n1 to n125 is n99, and the last of n1 to
    // n2000 is n999.
    EXPECT_EQ(small, "\"n99\"");
    EXPECT_EQ(large, "\"n999\"");
    // The 16.0 is 2,000 / 125, the growth of a cost linear in the count. A quadratic cost would
    // grow 256 times.
    EXPECT_TRUE(CostRatio::Check("environment names by index, 125 and 2,000 names", smallSeconds, largeSeconds, 16.0));
}
