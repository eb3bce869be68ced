// The network, server and session packages over the kernel's network session table and its
// networking hooks; the tests write the table as the network layer would.
#include <gtest/gtest.h>
#include <lua.hpp>
#include <cstdint>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/MessageManager.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/NetworkSession.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "support/LogCapture.h"
#include "support/ScriptCallRunner.h"
#include "PackageLookup.h"

namespace
{
using ScriptCallRunner::Arg;
using ScriptCallRunner::Result;
using ScriptCallRunner::Results;

// Both texts are compared whole with the captured log, so rewording a message in the engine fails
// these tests. The first is expected on channel 0 and the second on channel 5.
const char* const kUnavailable  = "Networking system not available...";
const char* const kNotConnected = "You must connect to a server in order to create or connect to a session";

// Servers and sessions share this one key function, so the same text gives the same number for
// both. That is what lets a session handle carry alpha's key in a case below.
uint32_t Key(const char* name) { return CRC32::ComputeString(name, 0); }
// The target of a network handle is the key itself widened to a pointer, not an address, and must
// never be dereferenced. A handle therefore does not depend on the record it names: it can be made
// for a server the table does not hold, and it stays comparable after the table is emptied.
void*    KeyTarget(const char* name) { return reinterpret_cast<void*>(uintptr_t(Key(name))); }
// The Arg helpers build what a call is given and the Result helpers what it should return. Both go
// through KeyTarget, so an expected handle is matched by kind and key rather than by its number.
Arg      ServerHandle(const char* name) { return Arg::Handle(AIScriptHost::kHandleServer, KeyTarget(name)); }
Arg      SessionHandle(const char* name) { return Arg::Handle(AIScriptHost::kHandleSession, KeyTarget(name)); }
Result   ServerResult(const char* name) { return Result::Handle(AIScriptHost::kHandleServer, KeyTarget(name)); }
Result   SessionResult(const char* name) { return Result::Handle(AIScriptHost::kHandleSession, KeyTarget(name)); }

// What the kernel's networking hooks received, each call as one line with the statuses the
// table held when the hook ran.
struct RecordingHooks
{
    // The rows of a test share this list, so it has to be cleared before each call whose line is
    // compared.
    std::vector<std::string> calls;

    // The cast is valid only because Hook registers the address of a RecordingHooks together with
    // these functions. The hooks are static because the kernel takes plain function pointers and
    // hands the object back through user.
    static RecordingHooks& Of(void* user) { return *static_cast<RecordingHooks*>(user); }
    // This reads the table while the hook is still running, which makes the order of steps
    // testable. " net 1 server 0" in a create line proves that the server status was cleared and
    // the network status raised before the hook was called, not after it returned.
    static std::string Statuses()
    {
        const NetworkSession& t = *Kernel::GetInstance().GetNetworkSession();
        return " net " + std::to_string(t.GetStatus()) + " server " + std::to_string(t.GetCurrentServerStatus());
    }
    static void Authenticate(const String& url, const String& login, const String& password, void* user)
    {
        // The brackets keep empty texts visible: a nil address, the number 5 and a value without
        // text give "auth [] [5] []".
        Of(user).calls.push_back(std::string("auth [") + url.Chars() + "] [" + login.Chars() + "] [" + password.Chars() + "]" +
                                 Statuses());
    }
    static void Disconnect(void* user) { Of(user).calls.push_back("disconnect" + Statuses()); }
    static void Create(uint16_t port, void* user) { Of(user).calls.push_back("create " + std::to_string(port) + Statuses()); }
    static void Search(uint16_t port, void* user) { Of(user).calls.push_back("search " + std::to_string(port) + Statuses()); }
};

// The fixture starts a kernel and a game for each test and opens the three packages on the game's
// script host. Tests prepare the session table directly, call an entry through Run and then
// compare results, table and log. Nearly every case runs twice, once through Lua and once through
// the native function, and must give the same answer both ways.
class NetworkPackagesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kernel.Init(1));
        game = VEK_NEW(Game, kMemoryTagNone);
        kernel.SetCurrentGame(game);
        host = game->GetScriptHost();
        for (const char* package : {"network", "server", "session"}) ASSERT_TRUE(host->OpenPackage(FindPackage(package))) << package;
    }
    void TearDown() override
    {
        // The kernel is a single instance that outlives the fixture, while the hooks' user pointer
        // leads to a member of the fixture. Unhooking first keeps the kernel from holding a
        // pointer to a destroyed object.
        Hook(false);
        // The kernel lets go of the game before the game is released, and is itself shut down
        // last, so the game's release still runs with a live kernel.
        kernel.SetCurrentGame(nullptr);
        game->Release();
        kernel.Shutdown();
    }
    // All four hooks are switched together, so a test is either fully hooked or fully unhooked.
    // Off means a null function as well as a null user pointer.
    void Hook(bool on)
    {
        void* u = on ? &hooks : nullptr;
        kernel.SetAuthenticateHook(on ? &RecordingHooks::Authenticate : nullptr, u);
        kernel.SetDisconnectHook(on ? &RecordingHooks::Disconnect : nullptr, u);
        kernel.SetCreateServerHook(on ? &RecordingHooks::Create : nullptr, u);
        kernel.SetSearchServersHook(on ? &RecordingHooks::Search : nullptr, u);
    }
    // The native flag picks the path: false calls the entry from Lua, true calls its native
    // function. The result is the list of returned values, which is empty for an entry that
    // returns nothing.
    Results Run(const char* package, const ScriptCallRunner::Call& call, bool native)
    {
        return ScriptCallRunner::Run(*host, package, call, native);
    }
    NetworkSession& Table() { return *kernel.GetNetworkSession(); }
    // A server as the network layer lists it, with its sessions and user counts.
    ServerEntry& LayerServer(const char* name, std::vector<std::pair<const char*, uint32_t>> sessions = {})
    {
        // The record is added empty under its key and then looked up to be filled, so the Get just
        // below relies on this line having run. The name has to be stored separately because it
        // cannot be recovered from the key.
        Table().GetServerTable().AddEmpty(Key(name));
        ServerEntry& entry = *Table().GetServerTable().Get(Key(name));
        entry.name         = name;
        for (const auto& s : sessions)
        {
            // The order of the list given here is not the order scripts see, since sessions are
            // kept by ascending key. ConnectedToAlpha lists red before blue, yet index 0 answers
            // "blue" and index 1 "red".
            entry.sessions.AddEmpty(Key(s.first));
            entry.sessions.Get(Key(s.first))->name      = s.first;
            entry.sessions.Get(Key(s.first))->userCount = s.second;
        }
        return entry;
    }
    // The table the gate cases start from: "alpha" connected with "red" (3 users) and "blue"
    // (1 user), and the ping delays of its first answers.
    void ConnectedToAlpha()
    {
        // Emptying the table and resetting the statuses are separate steps because the current
        // keys and statuses are kept apart from the records. Doing both lets a row start without
        // servers or choices left by the row before it. No session is chosen here; tests that need
        // one set it afterwards.
        Table().GetServerTable().Empty(true);
        Table().ResetStatuses();
        LayerServer("alpha", {{"red", 3}, {"blue", 1}});
        Table().SetCurrentServer(Key("alpha"));
        Table().SetCurrentServerStatus(2);
        Table().SetPingDelays(0.05f, 0.04f);
    }
    static std::string Where(bool native, const ScriptCallRunner::Call& call, size_t row)
    {
        return std::string(native ? "native " : "Lua ") + call.entry + " (row " + std::to_string(row) + ")";
    }

    Kernel&        kernel = Kernel::GetInstance();
    // The fixture holds the reference made in SetUp and gives it back in TearDown.
    Game*          game   = nullptr;
    // Borrowed from the game, so it must not be used once the game has been released.
    AIScriptHost*  host   = nullptr;
    RecordingHooks hooks;
};
} // namespace

// Each entry runs hooked and unhooked on both paths. Hooked, the kernel must pass the converted
// arguments on and leave the expected network status; unhooked, it must log a single warning
// instead.
TEST_F(NetworkPackagesTest, HookEntriesCallTheKernelWithOrWithoutItsHooks)
{
    struct Case
    {
        ScriptCallRunner::Call call;
        std::string            hooked;    // the hook's line
        int32_t                netHooked; // the network status after the call with hooks
    };
    // The port rows follow one conversion: the fraction is dropped, a negative number becomes 0,
    // and the low 16 bits are kept. So 80.9 gives 80, 70000 gives 70000 - 65536 = 4464, and 65536
    // gives 0. -1 also gives 0 and not 65535, which shows that the negative number is raised to 0
    // before the cut.
    const std::vector<Case> cases = {
        {{"authenticate", {"http://a/", "me", "pw"}}, "auth [http://a/] [me] [pw] net 1 server 2", 1},
        // Values without text are the empty text, a number its text.
        {{"authenticate", {Arg::Nil(), 5, Arg::Other()}}, "auth [] [5] [] net 1 server 2", 1},
        {{"disconnect", {}}, "disconnect net 0 server 2", 0},
        // Ports: the unsigned number's low 16 bits; the server status is cleared first.
        {{"createServer", {5354}}, "create 5354 net 1 server 0", 1},
        {{"createServer", {80.9}}, "create 80 net 1 server 0", 1},
        {{"createServer", {70000}}, "create 4464 net 1 server 0", 1},
        {{"createServer", {-1}}, "create 0 net 1 server 0", 1},
        {{"createServer", {65536}}, "create 0 net 1 server 0", 1},
        {{"searchForServers", {5354}}, "search 5354 net 3 server 2", 3},
        {{"searchForServers", {70000}}, "search 4464 net 3 server 2", 3},
        {{"searchForServers", {-1}}, "search 0 net 3 server 2", 3},
    };
    for (bool hooked : {true, false})
    {
        Hook(hooked);
        for (bool native : {false, true})
            for (size_t row = 0; row < cases.size(); ++row)
            {
                const Case&       c     = cases[row];
                const std::string where = Where(native, c.call, row) + (hooked ? " hooked" : " unhooked");
                // Both statuses are set again for every row because the calls change them. They
                // start at values other than 0 and 1, so a status that was cleared or set to 1
                // cannot be mistaken for one left alone.
                Table().SetStatus(3);
                Table().SetCurrentServerStatus(2);
                hooks.calls.clear();
                // The capture lives for one row only, so the count of entries checked below
                // belongs to this call alone.
                LogCapture log;
                EXPECT_TRUE(Run("network", c.call, native).empty()) << where;
                const bool creates = c.call.entry == "createServer";
                if (hooked)
                {
                    // Comparing the whole list also catches a hook called twice or a different
                    // hook called in addition.
                    EXPECT_EQ(hooks.calls, std::vector<std::string>({c.hooked})) << where;
                    EXPECT_EQ(Table().GetStatus(), c.netHooked) << where;
                    EXPECT_TRUE(log.Entries().empty()) << where;
                }
                else
                {
                    // The kernel warns and changes nothing; only the package's own clearing of
                    // the server status stays.
                    EXPECT_EQ(Table().GetStatus(), 3) << where;
                    // This one is an ASSERT because the next lines index the first entry, which
                    // must exist.
                    ASSERT_EQ(log.Entries().size(), 1u) << where;
                    EXPECT_EQ(log.Entries()[0].text, kUnavailable) << where;
                    EXPECT_EQ(log.Entries()[0].channel, 0u) << where;
                    EXPECT_EQ(log.Entries()[0].level, 'W') << where;
                }
                // This check holds with and without hooks: createServer clears the server status
                // in the package before it reaches the kernel, so even a call the kernel turns
                // down leaves 0. The other entries keep the 2 set above.
                EXPECT_EQ(Table().GetCurrentServerStatus(), creates ? 0u : 2u) << where;
            }
    }
}

// The steps form one sequence: each row builds on the table left by the rows before it, so
// reordering or removing a row changes the counts and names expected later. Choosing an unknown
// server by name adds a record for it, while choosing it again or choosing no server adds none.
TEST_F(NetworkPackagesTest, ChoosingServersAndListingThemInKeyOrder)
{
    struct Step
    {
        ScriptCallRunner::Call call;
        Results                wanted;
        const char*            current; // the current server's name afterwards (null: key 0)
        uint32_t               records;  // servers in the table afterwards
    };
    // The table holds names by the ascending CRC-32 of the name: beta 0x8F910463, gamma
    // 0xC443D071, alpha 0xD0E0396A.
    const std::vector<Step> steps = {
        {{"setCurrentServer", {""}}, {}, nullptr, 0},
        {{"getCurrentServer", {}}, {Result::Nil()}, nullptr, 0},
        {{"setCurrentServer", {"alpha"}}, {}, "alpha", 1},
        {{"setCurrentServer", {"alpha"}}, {}, "alpha", 1},
        {{"getCurrentServer", {}}, {ServerResult("alpha")}, "alpha", 1},
        {{"setCurrentServer", {Arg::Nil()}}, {}, nullptr, 1},
        {{"setCurrentServer", {Arg::Other()}}, {}, nullptr, 1},
        {{"setCurrentServer", {Arg::Bool(true)}}, {}, nullptr, 1},
        {{"setCurrentServer", {"beta"}}, {}, "beta", 2},
        {{"setCurrentServer", {"gamma"}}, {}, "gamma", 3},
        {{"getServerCount", {}}, {Result::Number(3)}, "gamma", 3},
        {{"getServerNameAt", {0}}, {Result::String("beta")}, "gamma", 3},
        {{"getServerNameAt", {1}}, {Result::String("gamma")}, "gamma", 3},
        {{"getServerNameAt", {2}}, {Result::String("alpha")}, "gamma", 3},
        {{"getServerNameAt", {3}}, {Result::String("")}, "gamma", 3},
        {{"getServerNameAt", {-1}}, {Result::String("beta")}, "gamma", 3},
        {{"getServerNameAt", {1.9}}, {Result::String("gamma")}, "gamma", 3},
        {{"getServerNameAt", {"2"}}, {Result::String("alpha")}, "gamma", 3},
        // A number names the server of its text.
        {{"setCurrentServer", {5}}, {}, "5", 4},
        {{"getCurrentServer", {}}, {ServerResult("5")}, "5", 4},
    };
    for (bool native : {false, true})
    {
        // The second path needs the same starting point as the first. Without this reset it would
        // begin with the four records the Lua pass left behind, and the first row's count of 0
        // would fail.
        Table().GetServerTable().Empty(true);
        Table().ResetStatuses();
        // A key without a record is made current, so that the first row proves the empty name
        // really replaces the current key with 0. Starting from 0 would let a call that does
        // nothing pass.
        Table().SetCurrentServer(Key("old"));
        for (size_t row = 0; row < steps.size(); ++row)
        {
            const Step&       s     = steps[row];
            const std::string where = Where(native, s.call, row);
            // Every choice leaves the server pending, the empty name too.
            Table().SetCurrentServerStatus(2);
            const Results got = Run("network", s.call, native);
            EXPECT_TRUE(got == s.wanted) << where << ": " << ScriptCallRunner::Show(got);
            // A null name stands for key 0, meaning no current server. The row that passes the
            // number 5 expects the key of the text "5", not the key value 5.
            EXPECT_EQ(Table().GetCurrentServer(), s.current ? Key(s.current) : 0u) << where;
            // Only setCurrentServer may move the status from 2 to 1; the getters in between must
            // leave the 2 alone.
            EXPECT_EQ(Table().GetCurrentServerStatus(), s.call.entry == "setCurrentServer" ? 1u : 2u) << where;
            EXPECT_EQ(Table().GetServerTable().GetCount(), s.records) << where;
            if (!s.current) continue;
            const ServerEntry* entry = Table().GetServerTable().Get(Key(s.current));
            ASSERT_NE(entry, nullptr) << where;
            // The record added by the script call must carry the name as well as the key, since
            // getServerNameAt answers from the record.
            EXPECT_STREQ(entry->name.Chars(), s.current) << where;
        }
    }

    // Naming a server the network layer listed keeps its record and sessions.
    LayerServer("Arena", {{"Default", 4}});
    // Arena is listed once for both passes, so the second pass chooses a server that is already
    // current. The user count of 4 is the witness: a record that was replaced or added anew would
    // not still hold it.
    for (bool native : {false, true})
    {
        EXPECT_TRUE(Run("network", {"setCurrentServer", {"Arena"}}, native).empty());
        const ServerEntry* arena = Table().GetServerTable().Get(Key("Arena"));
        ASSERT_NE(arena, nullptr);
        ASSERT_EQ(arena->sessions.GetCount(), 1u);
        EXPECT_EQ(arena->sessions.GetValueAt(0).userCount, 4u);
        EXPECT_EQ(Table().GetCurrentServer(), Key("Arena"));
    }
}

// The entries compare the handle's server with the current one and answer from the table only on a
// match. A mismatch gives a neutral value of the same type, such as 0 or the empty text, and no
// log entry.
TEST_F(NetworkPackagesTest, ServerEntriesAnswerOnlyForTheCurrentServer)
{
    struct Case
    {
        ScriptCallRunner::Call call;
        Results                wanted;
    };
    // Sessions in ascending key order: blue 0x9E36CAB4, red 0xFA615F8F.
    const auto current = [](Arg h) {
        // The values come from ConnectedToAlpha: status 2, the two delays, blue with 1 user at
        // index 0 and red with 3 at index 1. Index 2 is one past the end and gives the empty text
        // or 0. The current session is nil because none was chosen.
        return std::vector<Case>{
            {{"getStatus", {h}}, {Result::Number(2)}},
            {{"getName", {h}}, {Result::String("alpha")}},
            {{"getCurrentPingDelay", {h}}, {Result::Number(0.05)}},
            {{"getAveragePingDelay", {h}}, {Result::Number(0.04)}},
            {{"getSessionCount", {h}}, {Result::Number(2)}},
            {{"getSessionNameAt", {h, 0}}, {Result::String("blue")}},
            {{"getSessionNameAt", {h, 1}}, {Result::String("red")}},
            {{"getSessionNameAt", {h, 2}}, {Result::String("")}},
            {{"getSessionUserCountAt", {h, 0}}, {Result::Number(1)}},
            {{"getSessionUserCountAt", {h, 1}}, {Result::Number(3)}},
            {{"getSessionUserCountAt", {h, 2}}, {Result::Number(0)}},
            {{"getCurrentSession", {h}}, {Result::Nil()}},
        };
    };
    // The rows are picked so that a wrongly accepted handle would show. The user count is asked at
    // index 1, where alpha would answer 3, and the name at index 0, where it would answer "blue".
    // Only getCurrentSession gives nil in both lists.
    const auto neutral = [](Arg h) {
        return std::vector<Case>{
            {{"getStatus", {h}}, {Result::Number(0)}},
            {{"getName", {h}}, {Result::String("")}},
            {{"getCurrentPingDelay", {h}}, {Result::Number(0)}},
            {{"getAveragePingDelay", {h}}, {Result::Number(0)}},
            {{"getSessionCount", {h}}, {Result::Number(0)}},
            {{"getSessionNameAt", {h, 0}}, {Result::String("")}},
            {{"getSessionUserCountAt", {h, 1}}, {Result::Number(0)}},
            {{"getCurrentSession", {h}}, {Result::Nil()}},
        };
    };
    struct Group
    {
        const char*       what;
        std::vector<Case> cases;
    };
    // Nil is refused here because alpha is current; the later cases show that it passes once no
    // server is. The last two groups carry alpha's exact key in the wrong kind of value, so
    // matching the number alone is not enough.
    const std::vector<Group> groups = {
        {"alpha's handle", current(ServerHandle("alpha"))},
        {"a handle taken while beta was current", neutral(ServerHandle("beta"))},
        {"nil", neutral(Arg::Nil())},
        // A handle of another kind names nothing, whatever it carries.
        {"a session handle with alpha's key", neutral(SessionHandle("alpha"))},
        {"a number", neutral(Arg(double(Key("alpha"))))},
    };
    for (bool native : {false, true})
        for (const Group& g : groups)
            for (size_t row = 0; row < g.cases.size(); ++row)
            {
                ConnectedToAlpha();
                LogCapture    log;
                const Results got = Run("server", g.cases[row].call, native);
                EXPECT_TRUE(got == g.cases[row].wanted) << Where(native, g.cases[row].call, row) << " " << g.what << ": "
                                                        << ScriptCallRunner::Show(got);
                // A getter that refuses a handle stays silent, unlike setCurrentSession, which
                // warns.
                EXPECT_TRUE(log.Entries().empty());
            }

    // With no server current, nil passes: the statuses and delays come from the table, while
    // the entries that need the current server's record give their neutral results.
    const std::vector<Case> none = {
        {{"getStatus", {Arg::Nil()}}, {Result::Number(1)}},
        {{"getCurrentPingDelay", {Arg::Nil()}}, {Result::Number(0.05)}},
        {{"getAveragePingDelay", {Arg::Nil()}}, {Result::Number(0.04)}},
        {{"getName", {Arg::Nil()}}, {Result::String("")}},
        {{"getSessionCount", {Arg::Nil()}}, {Result::Number(0)}},
        {{"getSessionNameAt", {Arg::Nil(), 0}}, {Result::String("")}},
        {{"getSessionUserCountAt", {Arg::Nil(), 0}}, {Result::Number(0)}},
        {{"getStatus", {ServerHandle("alpha")}}, {Result::Number(0)}},
    };
    for (bool native : {false, true})
        for (size_t row = 0; row < none.size(); ++row)
        {
            ConnectedToAlpha();
            // A record under key 0 (a configured server without a name) is still no server.
            LayerServer("", {{"red", 3}});
            // The server is dropped through the script entry rather than on the table, and that
            // entry leaves the status pending. This is why getStatus expects 1 below although
            // ConnectedToAlpha had set 2. The delays are untouched by it and still read 0.05 and
            // 0.04.
            EXPECT_TRUE(Run("network", {"setCurrentServer", {""}}, native).empty());
            const Results got = Run("server", none[row].call, native);
            EXPECT_TRUE(got == none[row].wanted) << Where(native, none[row].call, row) << ": " << ScriptCallRunner::Show(got);
        }
}

// The steps run in order on one table, as each row lists the state left after it. A session can be
// chosen only with a handle that matches the current server; a new name is then added to that
// server's record, and the session becomes pending.
TEST_F(NetworkPackagesTest, ChoosingASessionOfTheCurrentServer)
{
    struct Step
    {
        ScriptCallRunner::Call call;
        Results                wanted;
        uint32_t               session;  // the current session key afterwards
        uint32_t               status;   // the session status afterwards
        uint32_t               sessions; // alpha's sessions afterwards
        // True where the call must be refused with the not-connected warning; on all other rows
        // the log must stay empty.
        bool                   warns;
    };
    const std::vector<Step> steps = {
        // Another server's handle: the warning, nothing changed.
        {{"setCurrentSession", {ServerHandle("beta"), "room"}}, {}, Key("red"), 2, 2, true},
        {{"setCurrentSession", {Arg::Nil(), "room"}}, {}, Key("red"), 2, 2, true},
        {{"getCurrentSession", {ServerHandle("alpha")}}, {SessionResult("red")}, Key("red"), 2, 2, false},
        {{"setCurrentSession", {ServerHandle("alpha"), "room"}}, {}, Key("room"), 1, 3, false},
        {{"setCurrentSession", {ServerHandle("alpha"), "room"}}, {}, Key("room"), 1, 3, false},
        {{"getCurrentSession", {ServerHandle("alpha")}}, {SessionResult("room")}, Key("room"), 1, 3, false},
        {{"getCurrentSession", {ServerHandle("beta")}}, {Result::Nil()}, Key("room"), 1, 3, false},
        {{"getCurrentSession", {Arg::Nil()}}, {Result::Nil()}, Key("room"), 1, 3, false},
        // room 0x729F519B sorts first, before blue and red.
        {{"getSessionNameAt", {ServerHandle("alpha"), 0}}, {Result::String("room")}, Key("room"), 1, 3, false},
        {{"getSessionUserCountAt", {ServerHandle("alpha"), 0}}, {Result::Number(0)}, Key("room"), 1, 3, false},
        // Choosing a listed session adds nothing.
        {{"setCurrentSession", {ServerHandle("alpha"), "blue"}}, {}, Key("blue"), 1, 3, false},
        // The empty name leaves the session, pending, and adds nothing.
        {{"setCurrentSession", {ServerHandle("alpha"), ""}}, {}, 0, 1, 3, false},
        {{"getCurrentSession", {ServerHandle("alpha")}}, {Result::Nil()}, 0, 1, 3, false},
        {{"setCurrentSession", {ServerHandle("alpha"), Arg::Other()}}, {}, 0, 1, 3, false},
    };
    for (bool native : {false, true})
    {
        ConnectedToAlpha();
        // Red starts as the current session with status 2, so that the two refused calls at the
        // top can be seen to change neither. An accepted choice shows as a new key and status 1.
        Table().SetCurrentSession(Key("red"));
        Table().SetCurrentSessionStatus(2);
        for (size_t row = 0; row < steps.size(); ++row)
        {
            const Step&       s     = steps[row];
            const std::string where = Where(native, s.call, row);
            LogCapture        log;
            const Results     got = Run("server", s.call, native);
            EXPECT_TRUE(got == s.wanted) << where << ": " << ScriptCallRunner::Show(got);
            EXPECT_EQ(Table().GetCurrentSession(), s.session) << where;
            EXPECT_EQ(Table().GetCurrentSessionStatus(), s.status) << where;
            const ServerEntry* alpha = Table().GetServerTable().Get(Key("alpha"));
            ASSERT_NE(alpha, nullptr) << where;
            // Alpha starts with two sessions and gets a third when "room" is first chosen.
            // Choosing "room" again, "blue" or the empty name keeps the count at 3.
            EXPECT_EQ(alpha->sessions.GetCount(), s.sessions) << where;
            if (s.warns)
            {
                ASSERT_EQ(log.Entries().size(), 1u) << where;
                EXPECT_EQ(log.Entries()[0].text, kNotConnected) << where;
                EXPECT_EQ(log.Entries()[0].channel, 5u) << where;
                EXPECT_EQ(log.Entries()[0].level, 'W') << where;
            }
            else
                EXPECT_TRUE(log.Entries().empty()) << where;
        }
        // By now other sessions have been chosen, so this also shows that a session added by a
        // script stays listed after it is left. Its user count is 0 because no network layer has
        // reported one.
        const SessionInfo* room = Table().GetServerTable().Get(Key("alpha"))->sessions.Get(Key("room"));
        ASSERT_NE(room, nullptr);
        EXPECT_STREQ(room->name.Chars(), "room");
        EXPECT_EQ(room->userCount, 0u);
    }

    // With no server current, nil reaches the session: pending, but no server's record to add
    // it to.
    for (bool native : {false, true})
    {
        ConnectedToAlpha();
        // Only the current key is cleared and alpha's record stays in the table. The session count
        // checked below can therefore show that "room" was not added to a server that is listed
        // but not current.
        Table().SetCurrentServer(0);
        EXPECT_TRUE(Run("server", {"setCurrentSession", {Arg::Nil(), "room"}}, native).empty());
        EXPECT_EQ(Table().GetCurrentSession(), Key("room"));
        EXPECT_EQ(Table().GetCurrentSessionStatus(), 1u);
        EXPECT_EQ(Table().GetServerTable().Get(Key("alpha"))->sessions.GetCount(), 2u);
    }
}

// A session handle is answered when its key matches the current session and a server is current.
// The status is then read from the table's own field, while the name needs the records, which is
// why the two differ once the table is emptied.
TEST_F(NetworkPackagesTest, SessionEntriesAnswerForTheCurrentSessionOfACurrentServer)
{
    struct Step
    {
        // Empty for no change; "no server" and "empty table" are matched by text in the loop
        // below, so a new word here does nothing until it is handled there.
        const char*            layer; // what the network layer did before the call
        ScriptCallRunner::Call call;
        Results                wanted;
    };
    const std::vector<Step> steps = {
        {"", {"getStatus", {SessionHandle("room")}}, {Result::Number(2)}},
        {"", {"getName", {SessionHandle("room")}}, {Result::String("room")}},
        {"", {"getStatus", {SessionHandle("red")}}, {Result::Number(0)}},
        {"", {"getName", {SessionHandle("red")}}, {Result::String("")}},
        {"", {"getStatus", {Arg::Nil()}}, {Result::Number(0)}},
        {"", {"getName", {ServerHandle("room")}}, {Result::String("")}},
        // The room's session handle without a current server.
        {"no server", {"getStatus", {SessionHandle("room")}}, {Result::Number(0)}},
        {"no server", {"getName", {SessionHandle("room")}}, {Result::String("")}},
        // A search emptied the table: the names are gone, the status stays.
        {"empty table", {"getName", {SessionHandle("room")}}, {Result::String("")}},
        {"empty table", {"getStatus", {SessionHandle("room")}}, {Result::Number(2)}},
    };
    for (bool native : {false, true})
        for (size_t row = 0; row < steps.size(); ++row)
        {
            const Step& s = steps[row];
            // Unlike the step tests above, every row starts from a fresh state, so these rows do
            // not depend on their order.
            ConnectedToAlpha();
            Table().GetServerTable().Get(Key("alpha"))->sessions.AddEmpty(Key("room"));
            Table().GetServerTable().Get(Key("alpha"))->sessions.Get(Key("room"))->name = "room";
            Table().SetCurrentSession(Key("room"));
            Table().SetCurrentSessionStatus(2);
            // This has to come after the session was made current, because the row asks about a
            // handle that would match if a server were still chosen.
            if (std::string(s.layer) == "no server") Run("network", {"setCurrentServer", {""}}, native);
            // Emptying removes the records but neither the current keys nor the statuses, so
            // getStatus still gives 2 while getName finds no record and gives the empty text.
            if (std::string(s.layer) == "empty table") Table().GetServerTable().Empty(true);
            const Results got = Run("session", s.call, native);
            EXPECT_TRUE(got == s.wanted) << Where(native, s.call, row) << ": " << ScriptCallRunner::Show(got);
        }

    // The server's name goes with the table as well.
    for (bool native : {false, true})
    {
        ConnectedToAlpha();
        Table().GetServerTable().Empty(true);
        EXPECT_TRUE(Run("server", {"getName", {ServerHandle("alpha")}}, native) == Results({Result::String("")}));
        EXPECT_TRUE(Run("server", {"getStatus", {ServerHandle("alpha")}}, native) == Results({Result::Number(2)}));
    }
}

// server.sendEvent's warning comes once a run of the kernel (the player's process runs one):
// each test starts its own kernel, so the test holds when run again in the same process.
TEST_F(NetworkPackagesTest, ServerSendEventSendsNothingAndSaysSoOnce)
{
    ConnectedToAlpha();
    MessageManager& messages = game->GetMessageManager();
    // The sizes are taken before the calls and compared afterwards, so the test does not depend on
    // the queues starting empty.
    const uint32_t  queued   = messages.GetQueue().GetSize();
    const uint32_t  delayed  = messages.GetDelayedQueue().GetSize();
    // One capture spans both paths and all four handles. That is 2 x 4 = 8 calls for a single
    // expected entry, so the once-only state must be shared by Lua and native calls and must not
    // depend on the handle.
    LogCapture      log;
    for (bool native : {false, true})
        for (const Arg& h : {ServerHandle("alpha"), ServerHandle("beta"), Arg::Nil(), Arg::RawHandle(99)})
            EXPECT_TRUE(Run("server", {"sendEvent", {h, "Peer", "onMessage", 1, "a", Arg::Nil()}}, native).empty());
    EXPECT_EQ(messages.GetQueue().GetSize(), queued);
    EXPECT_EQ(messages.GetDelayedQueue().GetSize(), delayed);
    // The event's arguments must not stay behind in the message manager, where a count above 0
    // would show them.
    EXPECT_EQ(messages.GetArgumentCount(), 0u);
    ASSERT_EQ(log.Entries().size(), 1u);
    EXPECT_EQ(log.Entries()[0].text, "server.sendEvent : no recipient, nothing sent");
    EXPECT_EQ(log.Entries()[0].channel, 5u);
    EXPECT_EQ(log.Entries()[0].level, 'W');
}

// Scripts may call these getters very often, so 10000 rounds of them must not allocate on either
// path. The entries that return handles are measured separately, because each call uses up a place
// in the handle table.
TEST_F(NetworkPackagesTest, PolledGettersAllocateNothing)
{
    ConnectedToAlpha();
    Table().SetCurrentSession(Key("red"));
    Table().SetCurrentSessionStatus(2);
    // The handles are registered before any watch starts, so the loops below only use them and
    // never create one.
    const uint32_t hServer  = host->RegisterHandle(AIScriptHost::kHandleServer, KeyTarget("alpha"), false);
    const uint32_t hSession = host->RegisterHandle(AIScriptHost::kHandleSession, KeyTarget("red"), false);
    lua_State*     lua      = host->GetLuaState();
    // Scripts receive a handle as light userdata holding its number, so the number is cast to a
    // pointer here without pointing at anything.
    lua_pushlightuserdata(lua, reinterpret_cast<void*>(uintptr_t(hServer)));
    lua_setglobal(lua, "hServer");
    lua_pushlightuserdata(lua, reinterpret_cast<void*>(uintptr_t(hSession)));
    lua_setglobal(lua, "hSession");
    // A wrong answer anywhere gives nil instead of a number.
    ScriptCallRunner::LuaChunk getters(lua, R"(
        local ok = true
        for i = 1, 10000 do
          ok = ok and network.getStatus() == 0 and network.getServerCount() == 1 and network.getServerNameAt(0) == "alpha"
          ok = ok and server.getStatus(hServer) == 2 and server.getName(hServer) == "alpha"
          ok = ok and server.getCurrentPingDelay(hServer) > 0.049 and server.getAveragePingDelay(hServer) > 0.039
          ok = ok and server.getSessionCount(hServer) == 2 and server.getSessionNameAt(hServer, 0) == "blue"
          ok = ok and server.getSessionUserCountAt(hServer, 1) == 3
          ok = ok and session.getStatus(hSession) == 2 and session.getName(hSession) == "red"
        end
        if ok then return 0 end)");
    ASSERT_TRUE(getters.Loaded());
    // This unwatched run takes whatever a first execution allocates, so the second run measures
    // the steady state alone.
    ASSERT_TRUE(getters.CallGivesNumber()); // warms up
    {
        ScriptCallRunner::NoAllocationWatch watch;
        EXPECT_TRUE(getters.CallGivesNumber());
        watch.Check();
    }

    // The order matters at the end: session.getName has to stay last, because the check after the
    // loop reads the result it leaves in out[0].
    const std::vector<std::pair<const char*, const char*>> entries = {
        {"network", "getStatus"},           {"network", "getServerCount"},      {"network", "getServerNameAt"},
        {"server", "getStatus"},            {"server", "getName"},              {"server", "getCurrentPingDelay"},
        {"server", "getAveragePingDelay"},  {"server", "getSessionCount"},      {"server", "getSessionNameAt"},
        {"server", "getSessionUserCountAt"}, {"session", "getStatus"},          {"session", "getName"},
    };
    // The functions are looked up once, outside the watch. Session entries are paired with the
    // session handle and all others with the server handle, including the network entries, which
    // are run here only for their allocations.
    std::vector<std::pair<NativeAPIFunction, uint32_t>> natives;
    for (const auto& e : entries)
        natives.push_back({FindNative(e.first, e.second), std::string(e.first) == "session" ? hSession : hServer});
    VekX::AIVariable in[2], out[2];
    // The string pool is set up before the watch begins, so that its own setup is not counted
    // against the getters.
    ASSERT_TRUE(VekX::AIVariable::ResetStringPool(AIScriptHost::kDefaultNativeStringPoolSize));
    {
        ScriptCallRunner::NoAllocationWatch watch;
        for (int i = 0; i < 10000; ++i)
            for (const auto& n : natives)
            {
                in[0].SetHandle(n.second);
                in[1].SetNumber(0);
                n.first(2, in, out);
            }
        watch.Check();
    }
    // The text is read before the pool is reset on the next line, as the result may refer to the
    // pool's storage. It also proves that the loop reached a real answer rather than a neutral
    // one.
    EXPECT_STREQ(VekX::AIVariable::ToString(&out[0]), "red");
    VekX::AIVariable::ResetStringPool(AIScriptHost::kDefaultNativeStringPoolSize);

    // The handle entries: one a call, inside the table's reserve, and nothing else.
    ScriptCallRunner::LuaChunk handles(lua, R"(
        for i = 1, pairs do
          local h = network.getCurrentServer()
          local s = server.getCurrentSession(h)
        end
        return 0)");
    ASSERT_TRUE(handles.Loaded());
    lua_pushnumber(lua, 1);
    lua_setglobal(lua, "pairs");
    ASSERT_TRUE(handles.CallGivesNumber()); // warms up
    for (bool native : {false, true})
    {
        // This drops every handle, including hServer and hSession from above, so the count starts
        // at 0 for each path and the getters chunk could not be run again after it.
        host->ResetHandles();
        // Each round registers two handles, one for the server and one for the session. Half the
        // capacity, rounded down, therefore fills the table without outgrowing it: a capacity of 5
        // would give 2 rounds and 4 handles.
        const uint32_t pairs = host->GetHandleCapacity() / 2;
        // Zero rounds would allocate nothing and prove nothing, and the handle number 2 * pairs -
        // 1 checked below would wrap around.
        ASSERT_GT(pairs, 0u);
        // The global hides Lua's own pairs function in this state, so chunks run here afterwards
        // cannot iterate with it. It is set before the watch starts.
        lua_pushnumber(lua, float(pairs));
        lua_setglobal(lua, "pairs");
        {
            ScriptCallRunner::NoAllocationWatch watch;
            if (native)
            {
                for (uint32_t i = 0; i < pairs; ++i)
                {
                    // The lookup runs inside the watch here, so FindNative must not allocate
                    // either.
                    FindNative("network", "getCurrentServer")(0, in, out);
                    // The fresh server handle becomes the argument of the next call, just as the
                    // Lua chunk passes h on; without a handle to the current server,
                    // getCurrentSession would return nil and register nothing.
                    in[0] = out[0];
                    FindNative("server", "getCurrentSession")(1, in, out);
                }
            }
            else
                EXPECT_TRUE(handles.CallGivesNumber());
            watch.Check();
        }
        const std::string where = native ? "native" : "Lua";
        // Every call registers a new handle even though the targets repeat, so the count is
        // exactly two a round. Handle numbers start at 1: after 3 rounds the last server handle is
        // 5 and the last session handle is 6.
        ASSERT_EQ(host->GetHandleCount(), 2 * pairs) << where;
        EXPECT_EQ(host->GetHandleTarget(2 * pairs, AIScriptHost::kHandleSession), KeyTarget("red")) << where;
        EXPECT_EQ(host->GetHandleTarget(2 * pairs - 1, AIScriptHost::kHandleServer), KeyTarget("alpha")) << where;
    }
}
