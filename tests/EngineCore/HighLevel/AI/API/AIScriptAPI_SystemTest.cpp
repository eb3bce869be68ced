/*
 * Calls entries of the script package "system" through two adapters, the Lua function and the
 * native binding, and expects matching results. Both adapters flatten what comes back into tagged
 * strings, so one list of wanted texts serves both. RunCases drives the table tests: for each
 * adapter and case it runs Fresh, then the setup, then the calls, and compares the last call's
 * results before an optional check. Callbacks installed in the kernel record what they see in
 * namespace-scope vectors, which Fresh empties between cases. The kernel, the platform layer and
 * SystemInfo hold process-wide state too, so SetUp, Fresh and TearDown put them back.
 */
#include <gtest/gtest.h>
#include <algorithm>
#include <GLES2/gl2.h>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <lua.hpp>
#include <string>
#include <vector>
#include "ClientCore/Network/HTTP/HTTPConnectionManager.h"
#include "ClientCore/Network/NetworkManager.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/HighLevel/AI/API/NativeAPIBindings.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GameFactory.h"
#include "EngineCore/Kernel/INPDevice.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Hash.h"
#include "EngineCore/LowLevel/Core/StorageManager.h"
#include "EngineCore/LowLevel/Core/SystemInfo.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "Platform/PlatformLocale.h"
#include "Platform/PlatformTest.h"
#include "Platform/PlatformWindowSystem.h"
#include "support/GLContext.h"
#include "support/LogCapture.h"
#include "support/ScopedEnv.h"
#include "support/ScriptCallRunner.h"
#include "support/TempDir.h"
#include "support/GLAvailability.h"
#include "PackageLookup.h"

namespace
{
// The element type of the native binding's argument and result arrays, read through GetTag. The
// fixture's table is held in the unqualified AIVariable instead, which is read through GetType and
// GetTable.
typedef VekX::AIVariable         Value;
// One string per result, in order. The prefix carries the type, so the number 1 ("#1") and the
// string "1" ("s:1") never compare equal.
typedef std::vector<std::string> Results;

// One argument: a number, a string, a boolean, nil, the fixture's table "t" as a handle, a
// handle naming nothing, a handle of another kind on the same table, or a Lua table (nil on the native side, which has no such value).
struct Arg
{
    // kTable, kBadHandle and kOtherHandle share the default branch of both adapters, where
    // HandleOf turns them into a handle number. A new kind that is no handle needs its own case in
    // both switches.
    enum Type { kNil, kNumber, kString, kBoolean, kTable, kBadHandle, kOtherHandle, kLuaTable } type = kNil;
    double      number  = 0.0;
    std::string text;
    bool        boolean = false;

    // The constructors are implicit so that a braced list such as {"Empty", 1} becomes a vector of
    // arguments.
    Arg() {}
    Arg(double v) : type(kNumber), number(v) {}
    // With only the double and const char* constructors a literal 0 would be ambiguous, as it
    // converts to either. This overload also takes a plain bool by promotion, so true would arrive
    // as the number 1; booleans have to be built with Bool.
    Arg(int v) : type(kNumber), number(v) {}
    Arg(const char* s) : type(kString), text(s) {}
    Arg(const std::string& s) : type(kString), text(s) {}
    static Arg Of(Type type) { Arg a; a.type = type; return a; }
    static Arg Bool(bool b) { Arg a = Of(kBoolean); a.boolean = b; return a; }
};
const Arg kNilArg;
const Arg kTableArg = Arg::Of(Arg::kTable);

struct Call
{
    // Only the pointer is kept, so the name must outlive the Call; the tests here pass string
    // literals.
    const char*      entry;
    std::vector<Arg> args;
};

std::string ShowNumber(double v)
{
    char text[32];
    // %g keeps six significant digits and drops trailing zeros: 2.5 gives "#2.5" and 3723 gives
    // "#3723". From 1000000 on it switches to exponent form and digits can be lost, so such
    // numbers are unsuited to exact comparison here.
    std::snprintf(text, sizeof text, "#%g", v);
    return text;
}

// Used for failure messages: {"#6", "#5"} reads "[#6, #5]" and an empty list reads "[]".
std::string Show(const Results& r)
{
    std::string out;
    for (const std::string& s : r) out += (out.empty() ? "" : ", ") + s;
    return "[" + out + "]";
}

// ---- a host function for system.callClientFunction

// What the host saw: its argument count, then each argument as text; the results it writes
// (nil, #number, s:text, true/false, h<handle>, "?" a tag no value has) and the count it
// reports.
std::vector<std::string> g_received;
std::vector<std::string> g_hostResults;
// Kept apart from the number of entries in g_hostResults so that a test can report a count that
// does not match what was written, such as 100 or -1.
int32_t                  g_hostReported = 0;

// Owns the characters that the string results of HostFunction point to, until the next call of
// HostFunction clears it.
std::vector<std::string> g_hostTexts;

// Overwrites the characters in place and keeps their storage, so a result that still points into
// the host's memory reads as a row of X instead of the wanted text. Both adapters call it after
// the entry returns and before they read any result.
void ScrambleHostTexts()
{
    for (std::string& text : g_hostTexts) std::fill(text.begin(), text.end(), 'X');
}

// Has to give the same text as RunLua gives for an equal value, since both are compared with one
// wanted list; handles are therefore decimal in both.
std::string ShowValue(const Value& v)
{
    switch (v.GetTag())
    {
    case Value::kTagNil: return "nil";
    case Value::kTagNumber: return ShowNumber(v.GetNumber());
    // A std::string must not be built from a null pointer, so a string value without text gets a
    // visible marker.
    case Value::kTagString: return std::string("s:") + (v.GetStringText() ? v.GetStringText() : "(null)");
    case Value::kTagBoolean: return v.GetBoolean() ? "true" : "false";
    case Value::kTagHandle: return "h" + std::to_string(v.GetHandle());
    default: return "?";
    }
}

uint32_t HostFunction(uint32_t count, const void* arguments, void* results)
{
    const Value* in  = static_cast<const Value*>(arguments);
    Value*       out = static_cast<Value*>(results);
    // Starts the record afresh with the count, so g_received[0] is the count and argument i is
    // found at g_received[i + 1].
    g_received.assign(1, std::to_string(count));
    // All 32 slots are read whatever the count says. The caller must therefore supply 32 readable
    // values, and the tests can see that slots past the count are nil.
    for (uint32_t i = 0; i < 32; ++i) g_received.push_back(ShowValue(in[i]));
    // Texts written by the host live in its own memory: the test overwrites them once the
    // entry has returned (ScrambleHostTexts), before it reads the results.
    std::vector<std::string>& texts = g_hostTexts;
    texts.clear();
    // The vector must not grow while results are written. Short strings keep their characters
    // inside the std::string object, so a reallocation would move them and leave earlier results
    // pointing at freed memory.
    texts.reserve(g_hostResults.size());
    for (size_t i = 0; i < g_hostResults.size() && i < 32; ++i)
    {
        const std::string& r = g_hostResults[i];
        if (r == "nil") out[i].SetNil();
        else if (r == "true" || r == "false") out[i].SetBoolean(r == "true");
        else if (r[0] == '#') out[i].SetNumber(std::stof(r.substr(1)));
        else if (r[0] == 'h') out[i].SetHandle(uint32_t(std::stoul(r.substr(1))));
        else if (r.compare(0, 2, "s:") == 0)
        {
            texts.push_back(r.substr(2));
            out[i].SetString(texts.back().c_str());
        }
        else reinterpret_cast<uint8_t*>(&out[i])[0] = 0x42; // a tag no script value has
    }
    // A reported -1 leaves here as 4294967295. The caller has to take it as a signed number to see
    // it as negative; as an unsigned one it would look like a count beyond the 32 slots.
    return uint32_t(g_hostReported);
}

// The records are registered by address, so they live at namespace scope and outlast each fixture.
Kernel::ClientFunction g_hostFunction = {0, &HostFunction};
// Has a name to look up but nothing to call; calling it must give no results.
Kernel::ClientFunction g_emptyFunction = {0, nullptr};

// ---- hooks of the kernel, as the client and its cache install them

std::vector<std::string> g_hookCalls;
// Fresh does not reset this, so a case whose result depends on it sets the value in its own setup.
float                    g_installStatus = 0.0f;

// Both arguments are appended as C strings, so neither may be null.
void OnURL(const char* url, const char* target) { g_hookCalls.push_back(std::string("url ") + url + " " + target); }
uint32_t OnHostURL(const char* url, const char* target, void*)
{
    OnURL(url, target);
    return 1;
}
bool OnLaunch(const String& pack, const String& configuration, void*)
{
    g_hookCalls.push_back(std::string("launch ") + pack.Chars() + " " + configuration.Chars());
    return true;
}
void OnAddFile(const String& name, const String& uri, const String& header, bool stream, void*)
{
    g_hookCalls.push_back(std::string("add '") + name.Chars() + "' " + uri.Chars() + " '" + header.Chars() + "' " +
                          (stream ? "stream" : "whole"));
}
float OnFileStatus(const String& name, void*)
{
    g_hookCalls.push_back(std::string("status ") + name.Chars());
    return g_installStatus;
}

// A fixed local time: Sunday, 1 January 2023, 01:02:03.
std::time_t FixedTime()
{
    std::tm local = {};
    // The C library counts years from 1900, so 123 is 2023. Months count from 0, which is why the
    // January case expects "#0".
    local.tm_year  = 123;
    local.tm_mon   = 0;
    local.tm_mday  = 1;
    local.tm_hour  = 1;
    local.tm_min   = 2;
    local.tm_sec   = 3;
    // A negative value lets mktime work out whether daylight saving applies instead of being told.
    local.tm_isdst = -1;
    // mktime reads the fields as local time. The seconds it returns depend on the machine's time
    // zone while the fields do not, so the timestamp case computes its wanted text from this
    // function and the other clock cases use constants: 1 * 3600 + 2 * 60 + 3 = 3723 for the time
    // of day.
    return std::mktime(&local);
}

// A running kernel with a current game whose script host has the system package open; HOME
// is a folder of its own and the data path another. The table "t" is a table value of the
// fixture, reached through a handle on it.
class SystemPackageTest : public ::testing::Test
{
public:
    // Passed to Kernel::Init by SetUp, which runs after construction and so reaches an override.
    // With 1 the client type is 0, or 1 once embedded; the editor fixture returns 0 and gets 2.
    virtual int32_t RunMode() const { return 1; }

    void SetUp() override
    {
        // Platform state, cached system values and HOME are settled before the kernel starts, so
        // that Init does not run on what an earlier test left behind.
        PlatformTest::Reset();
        SystemInfo::ClearCachedValues();
        env.Set("HOME", home.Path().c_str());
        ASSERT_TRUE(kernel.Init(RunMode()));
        kernel.SetDataPath(String((data.Path() + "/").c_str()));
        game = VEK_NEW(Game, kMemoryTagNone);
        kernel.SetCurrentGame(game);
        host = game->GetScriptHost();
        lua  = host->GetLuaState();
        ASSERT_TRUE(host->OpenPackage(FindPackage("system")));
        // Gives the value its table. GetTable returns the object behind the handles from here on,
        // and Names, AddName and Fresh rely on it.
        AIVariable::SetType(table, AIVariable::kTypeTable);
    }
    void TearDown() override
    {
        // Undoes SetUp from the inside out: the table, the current game, the game itself, the
        // hooks and then the kernel. The platform, the clock and the properties path belong to no
        // fixture, so they are put back last or they would carry over into the next test.
        AIVariable::SetType(table, AIVariable::kTypeNil);
        kernel.SetCurrentGame(nullptr);
        game->Release();
        ResetHooks();
        kernel.Shutdown();
        PlatformTest::Reset();
        SystemInfo::ClearCachedValues();
        SystemInfo::SetClock(nullptr);
        SystemInfo::SetDevicePropertiesPath(nullptr);
    }

    // Null callbacks remove the hooks. The two names are the ones the tests register; a test that
    // registers another name has to add it here, or the function stays in the kernel for later
    // cases. It runs before every table case, so the names are often not registered at all.
    void ResetHooks()
    {
        kernel.SetOpenURLHook(nullptr, nullptr);
        kernel.SetPackInstallHook(nullptr, nullptr);
        kernel.SetCacheAddFileHook(nullptr, nullptr);
        kernel.SetCacheFileStatusHook(nullptr, nullptr);
        kernel.UnregisterClientFunction(String("Host"));
        kernel.UnregisterClientFunction(String("Empty"));
    }

    // Everything a case may have changed, back to the start.
    void Fresh()
    {
        // Leaves alone the handles registered so far, recorded client options, the game's data
        // folder and the numbers the storage manager keeps. Cases must not depend on those being
        // reset.
        PlatformTest::Reset();
        SystemInfo::ClearCachedValues();
        SystemInfo::SetClock(nullptr);
        SystemInfo::SetDevicePropertiesPath(nullptr);
        // The directory cases replace or remove HOME, and the listing tests need it to name the
        // temporary folder again.
        env.Set("HOME", home.Path().c_str());
        kernel.SetEmbedded(false);
        ResetHooks();
        g_hookCalls.clear();
        g_received.clear();
        g_hostResults.clear();
        g_hostReported = 0;
        // Empties the existing table instead of making a new one, because handles registered by
        // earlier calls still refer to it.
        table.GetTable()->RemoveAll();
    }

    // The names in the table "t", in order.
    std::vector<std::string> Names()
    {
        std::vector<std::string> names;
        // An element that is no string shows as "?", so a wrong type fails the comparison instead
        // of being read as text.
        for (const AIVariable& v : *table.GetTable()) names.push_back(v.GetType() == AIVariable::kTypeString ? v.GetStringText() : "?");
        return names;
    }
    void AddName(const char* name)
    {
        // AddEmpty returns the index of the new last element, which is then filled in place.
        const uint32_t i = table.GetTable()->AddEmpty();
        (*table.GetTable())[i].SetString(name);
    }

    // Makes the handle at the moment the argument is passed. A newly registered handle equals the
    // handle count, so count + 1 names nothing yet: with 5 handles the bad one is 6. A call must
    // not register another handle after taking a bad one, or that number would become valid.
    uint32_t HandleOf(const Arg& a)
    {
        if (a.type == Arg::kBadHandle) return host->GetHandleCount() + 1;
        // Uses the same table pointer as a good handle and differs only in the registered kind, so
        // an entry can refuse it only by checking the kind.
        if (a.type == Arg::kOtherHandle) return host->RegisterHandle(AIScriptHost::kHandleHashTable, table.GetTable(), false);
        return host->RegisterHandle(AIScriptHost::kHandleTable, table.GetTable(), false);
    }

    // Leaves the Lua stack as high as it found it, both after success and after an error, so that
    // calls can follow each other on the one state.
    Results RunLua(const Call& call)
    {
        // Everything the call leaves behind lies above this index, which is how results are
        // counted without knowing their number in advance.
        const int base = lua_gettop(lua);
        if (!ScriptCallRunner::PushLuaFunction(lua, "system", call.entry)) return {};
        for (const Arg& a : call.args)
        {
            switch (a.type)
            {
            case Arg::kNil: lua_pushnil(lua); break;
            case Arg::kNumber: lua_pushnumber(lua, a.number); break;
            case Arg::kString: lua_pushstring(lua, a.text.c_str()); break;
            case Arg::kBoolean: lua_pushboolean(lua, a.boolean); break;
            case Arg::kLuaTable: lua_newtable(lua); break;
            // A handle travels through Lua as light userdata whose pointer value is the handle
            // number itself; it is never dereferenced here.
            default: lua_pushlightuserdata(lua, reinterpret_cast<void*>(uintptr_t(HandleOf(a)))); break;
            }
        }
        Results out;
        // lua_pcall removes the function and its arguments. With LUA_MULTRET it leaves every
        // result above base, or a single error message when it fails.
        const int failed = lua_pcall(lua, int(call.args.size()), LUA_MULTRET, 0);
        ScrambleHostTexts();
        if (failed != 0)
        {
            // The message lives on the Lua stack, so it is read before the stack is cut back.
            ADD_FAILURE() << call.entry << ": " << lua_tostring(lua, -1);
            lua_settop(lua, base);
            return out;
        }
        for (int i = base + 1; i <= lua_gettop(lua); ++i)
        {
            switch (lua_type(lua, i))
            {
            case LUA_TNIL: out.push_back("nil"); break;
            case LUA_TBOOLEAN: out.push_back(lua_toboolean(lua, i) ? "true" : "false"); break;
            case LUA_TNUMBER: out.push_back(ShowNumber(lua_tonumber(lua, i))); break;
            // The length comes from lua_objlen, so a string with an embedded zero is kept whole.
            // Asking for the type first matters too: lua_tostring would turn a number into a
            // string in place.
            case LUA_TSTRING: out.push_back("s:" + std::string(lua_tostring(lua, i), lua_objlen(lua, i))); break;
            case LUA_TLIGHTUSERDATA: out.push_back("h" + std::to_string(uintptr_t(lua_touserdata(lua, i)))); break;
            default: out.push_back("other"); break;
            }
        }
        lua_settop(lua, base);
        return out;
    }

    // Mirrors RunLua for the native binding: arguments and results are plain arrays, and the
    // return value says how many results to read.
    Results RunNative(const Call& call)
    {
        const NativeAPIFunction function = FindNative("system", call.entry);
        if (!function)
        {
            ADD_FAILURE() << "no native binding " << call.entry;
            return {};
        }
        // The longest call here passes a name and 40 arguments, 41 values in all, and the client
        // function gives back at most 32. A longer call needs larger arrays, as nothing below
        // checks the bound.
        Value in[48], out[48];
        for (size_t i = 0; i < call.args.size(); ++i)
        {
            const Arg& a = call.args[i];
            switch (a.type)
            {
            case Arg::kNil:
            case Arg::kLuaTable: in[i].SetNil(); break;
            // Native numbers are single precision. Wanted values are compared after %g rounding,
            // which hides the difference from Lua for the values used here.
            case Arg::kNumber: in[i].SetNumber(float(a.number)); break;
            // The characters belong to the call's own argument, which outlives the function call
            // below.
            case Arg::kString: in[i].SetString(a.text.c_str()); break;
            case Arg::kBoolean: in[i].SetBoolean(a.boolean); break;
            default: in[i].SetHandle(HandleOf(a)); break;
            }
        }
        Results    results;
        const int count = function(int(call.args.size()), in, out);
        ScrambleHostTexts();
        for (int i = 0; i < count; ++i) results.push_back(ShowValue(out[i]));
        return results;
    }

    Results Run(const Call& call, bool native) { return native ? RunNative(call) : RunLua(call); }

    // The kernel is a singleton shared by all tests, which is why each fixture has to shut it down
    // and clear its hooks.
    Kernel&       kernel = Kernel::GetInstance();
    ScopedEnv     env;
    TempDir       data, home;
    // The fixture gives up its game with Release in TearDown. The host and the Lua state are
    // reached through the game and must not be used after that.
    Game*         game = nullptr;
    AIScriptHost* host = nullptr;
    lua_State*    lua  = nullptr;
    AIVariable    table;
};

typedef std::function<void(SystemPackageTest&)> Prepare;
struct Case
{
    const char*       name;
    // Runs after Fresh and before the first call; null when a case needs no preparation.
    Prepare           setup;
    std::vector<Call> calls; // the last one's results are checked
    // Compared for number and order as well as text, so an extra nil is a failure.
    Results           wanted;
    // After the calls, in either adapter: the state they must leave.
    std::function<void(SystemPackageTest&, const std::string&)> check = nullptr;
};

// The whole table runs through Lua first and then natively. Calls within one case share state,
// which allows pairs such as setting the clipboard and then reading it; cases do not, as Fresh
// runs before each.
void RunCases(SystemPackageTest& t, const std::vector<Case>& cases)
{
    for (bool native : {false, true})
        for (const Case& c : cases)
        {
            const std::string where = std::string(native ? "native: " : "Lua: ") + c.name;
            t.Fresh();
            if (c.setup) c.setup(t);
            Results got;
            for (const Call& call : c.calls) got = t.Run(call, native);
            EXPECT_EQ(got, c.wanted) << where << ": got " << Show(got) << ", wanted " << Show(c.wanted);
            if (c.check) c.check(t, where);
        }
}

// Sets the names that uname reports. The first comes back as the system name, "tab-7" as the
// device name, and the release is split into three numbers: "6.5" gives 6, 5, 0 because the
// missing part counts as 0, and "2.1.0.1049" gives 2, 1, 0 because the fourth part is dropped.
Prepare Release(const char* release)
{
    return [release](SystemPackageTest&) { PlatformTest::SetSystemNames("Nucleus", "tab-7", release); };
}
// With uname failing the entries fall back: the version becomes 0, 0, 0, the system name "QNX" and
// the device name an empty string.
const Prepare kNoUname = [](SystemPackageTest&) { PlatformTest::FailNext(kPlatformCallUname, PlatformTest::kAnyProperty, 100); };

// No events are pumped, because Fresh has cleared the cached language and the first read takes the
// new locale. The country matters for some languages only: pt_BR gives 35 but pt gives 23, and
// zh_TW gives 34 but zh gives 6. "EN" is matched without regard to case, and a code that is not
// known gives 0.
Prepare Locale(const char* language, const char* country)
{
    return [language, country](SystemPackageTest&) { PlatformTest::InjectLocaleChange(language, country); };
}

// A null value stands for no HOME at all, and the directory entries then give an empty string. A
// HOME ending in "/data" has that part replaced for documents and pictures:
// /accounts/1000/appdata/app/data leads to /accounts/1000/appdata/app/shared/documents. A home of
// another shape is returned for both as it is.
Prepare Home(const char* value)
{
    return [value](SystemPackageTest& t) { t.env.Set("HOME", value); };
}

// The wanted list is taken by value because the returned check runs long after the argument is
// gone. It compares the whole record, so an additional hook call fails as well.
std::function<void(SystemPackageTest&, const std::string&)> HookCalls(std::vector<std::string> wanted)
{
    return [wanted](SystemPackageTest&, const std::string& where) { EXPECT_EQ(g_hookCalls, wanted) << where; };
}
} // namespace

TEST_F(SystemPackageTest, PlatformLanguageClientClockAndAbsentServicesThroughBothAdapters)
{
    const std::string propertiesFile = home.File("deviceproperties");
    home.WriteFile("deviceproperties", "@deviceproperties\nscreenname::Tab\ndevicepin::2a3Bc\n");
    home.WriteFile("nopin", "@deviceproperties\nscreenname::Tab\n");
    // The path is captured by value and stays alive inside the case table while the cases run.
    const Prepare withPin = [propertiesFile](SystemPackageTest&) { SystemInfo::SetDevicePropertiesPath(propertiesFile.c_str()); };
    const Prepare withoutPin = [this](SystemPackageTest&) { SystemInfo::SetDevicePropertiesPath(home.File("nopin").c_str()); };
    // The PIN in the file is 2a3Bc. The identifier hashes it after a fixed prefix, in lower case
    // and padded with zeros to eight digits, 0002a3bc, so the wanted value checks the padding and
    // the case folding together.
    const std::string identifier = std::string("s:") + Hash::MD5(String("@Qx7#0002a3bc")).Chars();
    const Prepare fixedClock = [](SystemPackageTest&) { SystemInfo::SetClock(&FixedTime); };
    const Prepare option = [](SystemPackageTest& t) {
        // Options are recorded while a game is loaded.
        t.kernel.GetGameFactory()->AddGame(t.game);
        t.kernel.SetClientOption(String("Quality"), String("high"));
        t.kernel.GetGameFactory()->RemoveGame(t.game);
    };
    char timestamp[32];
    std::snprintf(timestamp, sizeof timestamp, "s:%ld", long(FixedTime()));

    const std::vector<Case> cases = {
        // ---- operating system and device, from the platform's names and properties
        {"OS type", nullptr, {{"getOSType", {}}}, {"#23"}},
        {"release 6.5", Release("6.5"), {{"getOSVersion", {}}}, {"#6", "#5", "#0"}},
        {"release 6.5.0", Release("6.5.0"), {{"getOSVersion", {}}}, {"#6", "#5", "#0"}},
        {"release 10.2.1", Release("10.2.1"), {{"getOSVersion", {}}}, {"#10", "#2", "#1"}},
        {"release 2.1.0.1049", Release("2.1.0.1049"), {{"getOSVersion", {}}}, {"#2", "#1", "#0"}},
        {"release unreadable", kNoUname, {{"getOSVersion", {}}}, {"#0", "#0", "#0"}},
        {"system name", Release("6.5"), {{"getOSVersionString", {}}}, {"s:Nucleus"}},
        {"system name unreadable", kNoUname, {{"getOSVersionString", {}}}, {"s:QNX"}},
        {"device model", nullptr, {{"getDeviceModel", {}}}, {"s:PlayBook"}},
        {"device name", Release("6.5"), {{"getDeviceName", {}}}, {"s:tab-7"}},
        {"device name unreadable", kNoUname, {{"getDeviceName", {}}}, {"s:"}},
        {"identifier from the PIN", withPin, {{"getDeviceUniqueIdentifier", {}}}, {identifier}},
        {"no PIN, no identifier", withoutPin, {{"getDeviceUniqueIdentifier", {}}}, {"s:"},
         [propertiesFile](SystemPackageTest& t, const std::string& where) {
             // Asked again on the next call, once the PIN can be read.
             SystemInfo::SetDevicePropertiesPath(propertiesFile.c_str());
             // 34 is the "s:" prefix plus the 32 hexadecimal digits of an MD5. at(0) throws on an
             // empty list, where an index would be undefined. This second request goes through Lua
             // even when the case itself ran natively.
             EXPECT_EQ(t.RunLua({"getDeviceUniqueIdentifier", {}}).at(0).size(), 34u) << where;
         }},
        // ---- language, from the platform's locale
        {"pt_BR", Locale("pt", "BR"), {{"getOSLanguage", {}}}, {"#35"}},
        {"pt", Locale("pt", ""), {{"getOSLanguage", {}}}, {"#23"}},
        {"zh_TW", Locale("zh", "TW"), {{"getOSLanguage", {}}}, {"#34"}},
        {"zh_Hant", Locale("zh_Hant", ""), {{"getOSLanguage", {}}}, {"#34"}},
        {"zh", Locale("zh", ""), {{"getOSLanguage", {}}}, {"#6"}},
        {"EN", Locale("EN", ""), {{"getOSLanguage", {}}}, {"#10"}},
        {"sq", Locale("sq", "AL"), {{"getOSLanguage", {}}}, {"#0"}},
        {"e", Locale("e", ""), {{"getOSLanguage", {}}}, {"#0"}},
        // ---- the client
        {"stand-alone", nullptr, {{"getClientType", {}}}, {"#0"}},
        {"embedded", [](SystemPackageTest& t) { t.kernel.SetEmbedded(true); }, {{"getClientType", {}}}, {"#1"}},
        // Options stay recorded until the kernel shuts down: this name is never recorded.
        {"no option", nullptr, {{"getClientConfigString", {"Volume"}}}, {"nil"}},
        {"option", option, {{"getClientConfigString", {"Quality"}}}, {"s:high"}},
        {"unregistered function", nullptr, {{"callClientFunction", {"Nobody", 1, 2}}}, {}},
        {"function without a callback", [](SystemPackageTest& t) { t.kernel.RegisterClientFunction(String("Empty"), &g_emptyFunction); },
         {{"callClientFunction", {"Empty", 1}}}, {}},
        // ---- clock
        {"year", fixedClock, {{"getYear", {}}}, {"#2023"}},
        {"month of January", fixedClock, {{"getMonth", {}}}, {"#0"}},
        {"day of month", fixedClock, {{"getDayOfMonth", {}}}, {"#1"}},
        {"Sunday", fixedClock, {{"getDayOfWeek", {}}}, {"#0"}},
        {"01:02:03", fixedClock, {{"getTimeOfDay", {}}}, {"#3723"}},
        {"timestamp", fixedClock, {{"getUnixTimestampString", {}}}, {timestamp}},
        // ---- services this platform lacks
        {"location supported", nullptr, {{"areLocationUpdatesSupported", {}}}, {"false"}},
        {"location enabled", nullptr, {{"areLocationUpdatesEnabled", {}}}, {"false"}},
        {"enable location", nullptr, {{"enableLocationUpdates", {Arg::Bool(true)}}}, {"false"}},
        {"location", nullptr, {{"enableLocationUpdates", {Arg::Bool(true)}}, {"getLastKnownLocation", {}}}, {"#0", "#0", "#0"}},
        {"heading supported", nullptr, {{"areHeadingUpdatesSupported", {}}}, {"false"}},
        {"heading enabled", nullptr, {{"areHeadingUpdatesEnabled", {}}}, {"false"}},
        {"enable heading", nullptr, {{"enableHeadingUpdates", {Arg::Bool(true)}}}, {"false"}},
        {"heading", nullptr, {{"enableHeadingUpdates", {Arg::Bool(true)}}, {"getLastKnownHeading", {}}}, {"#-1"}},
        {"true heading", nullptr, {{"getLastKnownTrueHeading", {}}}, {"#-1"}},
        {"clipboard", nullptr, {{"setClipboardText", {"copied"}}, {"getClipboardText", {}}}, {"s:"}},
        {"setting the clipboard gives nothing", nullptr, {{"setClipboardText", {"copied"}}}, {}},
        {"persistent storage", nullptr, {{"hasPersistentStorageManager", {}}}, {"false"}},
        {"open persistent storage", nullptr, {{"openPersistentStorageManager", {1, 2, Arg::Bool(true)}}}, {"false"}},
        {"free space", nullptr, {{"getDirectoryFreeSpace", {home.Path()}}}, {"nil"}},
        // ---- directories
        {"home", Home("/accounts/1000/appdata/app/data"), {{"getHomeDirectory", {}}}, {"s:/accounts/1000/appdata/app/data"}},
        {"documents", Home("/accounts/1000/appdata/app/data"), {{"getDocumentsDirectory", {}}},
         {"s:/accounts/1000/appdata/app/shared/documents"}},
        {"pictures", Home("/accounts/1000/appdata/app/data"), {{"getPicturesDirectory", {}}}, {"s:/accounts/1000/appdata/app/shared/photos"}},
        {"documents in another home", Home("/users/player/"), {{"getDocumentsDirectory", {}}}, {"s:/users/player/"}},
        {"pictures in another home", Home("/users/player/"), {{"getPicturesDirectory", {}}}, {"s:/users/player/"}},
        {"home with backslashes", Home("C:\\Users\\player"), {{"getHomeDirectory", {}}}, {"s:C:/Users/player"}},
        // The shape of HOME is read before its separators are replaced: no '/' before "data".
        {"documents with backslashes", Home("\\accounts\\app\\data"), {{"getDocumentsDirectory", {}}}, {"s:/accounts/app/data"}},
        {"no home", Home(nullptr), {{"getHomeDirectory", {}}}, {"s:"}},
        {"no documents without a home", Home(nullptr), {{"getDocumentsDirectory", {}}}, {"s:"}},
    };
    RunCases(*this, cases);
}

// Opening answers false, and the first two numbers reach the storage manager, which keeps them;
// a call without arguments leaves what it kept.
TEST_F(SystemPackageTest, OpeningPersistentStorageHandsItsNumbersToTheStorageManager)
{
    for (bool native : {false, true})
    {
        // Each adapter uses its own numbers, 13 and 14 for Lua and 103 and 104 for native. The
        // storage manager keeps what it got, so equal numbers would let the native pass succeed on
        // values left by the Lua pass.
        const uint32_t base = native ? 100 : 10;
        EXPECT_EQ(Run({"openPersistentStorageManager", {int(base + 3), int(base + 4), Arg::Bool(true)}}, native), Results{"false"});
        EXPECT_EQ(StorageManager::GetParameter1(), base + 3) << native;
        EXPECT_EQ(StorageManager::GetParameter2(), base + 4) << native;
        EXPECT_EQ(Run({"openPersistentStorageManager", {}}, native), Results{"false"});
        EXPECT_EQ(StorageManager::GetParameter1(), base + 3) << native;
        // With one argument the missing second is stored as 0; only a call with no arguments at
        // all leaves both numbers untouched.
        EXPECT_EQ(Run({"openPersistentStorageManager", {int(base + 7)}}, native), Results{"false"});
        EXPECT_EQ(StorageManager::GetParameter1(), base + 7) << native;
        EXPECT_EQ(StorageManager::GetParameter2(), 0u) << native;
    }
}

TEST_F(SystemPackageTest, LanguageIsKeptUntilTheEventPumpReportsALocaleChange)
{
    INPDevice* input = kernel.GetINPDevice();
    ASSERT_NE(input, nullptr);
    // The locale is set before the language is first read, so the next call is the one that fixes
    // 12 as the kept value.
    PlatformLocale::Set("fr", "FR");
    // getLanguage is the same Lua function, and has no native binding.
    EXPECT_EQ(RunLua({"getLanguage", {}}), Results{"#12"});
    EXPECT_EQ(FindNative("system", "getLanguage"), nullptr);
    PlatformTest::InjectLocaleChange("de", "DE");
    // The change has been reported by the platform but not yet processed, so both adapters still
    // answer with the French value.
    for (bool native : {false, true}) EXPECT_EQ(Run({"getOSLanguage", {}}, native), Results{"#12"}) << native;
    // Processing the pending event drops the kept language, and the next read finds German, 13.
    input->ProcessEvents();
    for (bool native : {false, true}) EXPECT_EQ(Run({"getOSLanguage", {}}, native), Results{"#13"}) << native;
    EXPECT_EQ(RunLua({"getLanguage", {}}), Results{"#13"});
}

TEST_F(SystemPackageTest, ClockFollowsTheCLibrarysLocalTime)
{
    for (bool native : {false, true})
    {
        // The clock is sampled on both sides of the calls, so the script's timestamp can be
        // bounded without knowing the exact second in which it was taken.
        const std::time_t before = std::time(nullptr);
        const Results     year   = Run({"getYear", {}}, native);
        const Results     stamp  = Run({"getUnixTimestampString", {}}, native);
        const std::time_t after  = std::time(nullptr);
        std::tm           local;
        localtime_r(&after, &local);
        ASSERT_EQ(year.size(), 1u);
        EXPECT_EQ(year[0], ShowNumber(local.tm_year + 1900)) << native;
        ASSERT_EQ(stamp.size(), 1u);
        // Skips the "s:" prefix. The timestamp comes as a string, so it is not shortened to six
        // digits as a number would be.
        const long seconds = std::stol(stamp[0].substr(2));
        EXPECT_GE(seconds, long(before)) << native;
        EXPECT_LE(seconds, long(after)) << native;
    }
}

// With the kernel of an editor, scripts are told so.
class SystemPackageEditorTest : public SystemPackageTest
{
public:
    // SetUp hands this to Kernel::Init, so the kernel is already in this mode when the test body
    // starts.
    int32_t RunMode() const override { return 0; }
};

TEST_F(SystemPackageEditorTest, ClientTypeOfAnEditor)
{
    for (bool native : {false, true})
    {
        EXPECT_EQ(Run({"getClientType", {}}, native), Results{"#2"}) << native;
        // The editor takes precedence: the flag that changes the client type from 0 to 1 in the
        // other mode has no effect here. It is cleared again because this loop does not call
        // Fresh.
        kernel.SetEmbedded(true);
        EXPECT_EQ(Run({"getClientType", {}}, native), Results{"#2"}) << native;
        kernel.SetEmbedded(false);
    }
}

TEST_F(SystemPackageTest, HostFunctionsTakeAtMost32ArgumentsAndGiveTheirResultsInOrder)
{
    for (bool native : {false, true})
    {
        const std::string where = native ? "native" : "Lua";
        Fresh();
        ASSERT_TRUE(kernel.RegisterClientFunction(String("Host"), &g_hostFunction));

        // 40 arguments after the name: 32 reach the host.
        std::vector<Arg> args = {"Host", 1.5, "text", Arg::Bool(false), kNilArg, Arg::Of(Arg::kLuaTable), kTableArg};
        // The first six arguments after the name take indices 0 to 5, so each number pushed here
        // equals its own index. Slot 6 must then hold 6 and the last slot that reaches the host,
        // 31, must hold 31; a shifted or dropped argument shows at once.
        for (int i = 6; i < 40; ++i) args.push_back(i);
        g_hostResults  = {"#2.5", "s:3.5", "true", "nil", "h7", "s:last"};
        g_hostReported = 6;
        EXPECT_EQ(Run({"callClientFunction", args}, native), (Results{"#2.5", "s:3.5", "true", "nil", "h7", "s:last"})) << where;
        // One entry for the count and one for each of the 32 slots.
        ASSERT_EQ(g_received.size(), 33u) << where;
        EXPECT_EQ(g_received[0], "32") << where;
        const uint32_t handle = host->GetHandleCount(); // the table's, registered for this call
        EXPECT_EQ(std::vector<std::string>(g_received.begin() + 1, g_received.begin() + 7),
                  (std::vector<std::string>{"#1.5", "s:text", "false", "nil", "nil", "h" + std::to_string(handle)}))
            << where;
        EXPECT_EQ(g_received[7], "#6") << where;
        EXPECT_EQ(g_received[32], "#31") << where;

        // The name alone: no argument; nothing reported, nothing given back.
        g_hostResults.clear();
        // The call before this filled all 32 slots, so the nil expected in the first one also
        // shows that no argument is left over from it.
        g_hostReported = 0;
        EXPECT_EQ(Run({"callClientFunction", {"Host"}}, native), Results{}) << where;
        EXPECT_EQ(g_received[0], "0") << where;
        EXPECT_EQ(g_received[1], "nil") << where;

        // The first result of a tag no value has ends the list.
        g_hostResults  = {"#1", "?", "#3"};
        // Three results are reported, but reading stops at the second slot, so the valid number
        // behind it is not returned either.
        g_hostReported = 3;
        EXPECT_EQ(Run({"callClientFunction", {"Host"}}, native), Results{"#1"}) << where;

        // A count beyond the 32 slots reads 32; a negative one none.
        g_hostResults.assign(32, "#4");
        g_hostReported = 100;
        EXPECT_EQ(Run({"callClientFunction", {"Host"}}, native), Results(32, "#4")) << where;
        g_hostReported = -1;
        EXPECT_EQ(Run({"callClientFunction", {"Host"}}, native), Results{}) << where;
    }
}

TEST_F(SystemPackageTest, URLsAndPacksGoThroughTheHostsHooks)
{
    // The fixture is passed as user data only to fill the parameter; the hooks record into the
    // globals and ignore it.
    const auto hooks = [](SystemPackageTest& t) {
        t.kernel.SetPackInstallHook(&OnLaunch, &t);
        t.kernel.SetCacheAddFileHook(&OnAddFile, &t);
        t.kernel.SetCacheFileStatusHook(&OnFileStatus, &t);
    };
    // Builds a setup that installs the hooks and fixes the status they report. Only a status of 1
    // counts as installed: 0.99 still gives false.
    const auto status = [hooks](float value) {
        return [hooks, value](SystemPackageTest& t) {
            hooks(t);
            g_installStatus = value;
        };
    };
    const std::vector<Case> cases = {
        {"launch", hooks, {{"launch", {"http://x/b.dvk", "none"}}}, {"true"}, HookCalls({"launch http://x/b.dvk none"})},
        {"install", hooks, {{"install", {"http://x/b.dvk"}}}, {}, HookCalls({"add '' http://x/b.dvk '' whole"})},
        {"status", status(0.25f), {{"getInstallationStatus", {"http://x/b.dvk"}}}, {"#0.25"}, HookCalls({"status http://x/b.dvk"})},
        {"installed at 1", status(1.0f), {{"isInstalled", {"http://x/b.dvk"}}}, {"true"}},
        {"not installed below 1", status(0.99f), {{"isInstalled", {"http://x/b.dvk"}}}, {"false"}},
    };
    RunCases(*this, cases);

    // Without hooks: the warnings on channel 0 and the neutral results.
    const std::vector<std::pair<Call, Results>> unhooked = {
        {{"launch", {"http://x/b.dvk", ""}}, {"false"}},
        {{"install", {"http://x/b.dvk"}}, {}},
        {{"getInstallationStatus", {"http://x/b.dvk"}}, {"#0"}},
        {{"isInstalled", {"http://x/b.dvk"}}, {"false"}},
        {{"openURL", {"http://x", ""}}, {}},
    };
    for (bool native : {false, true})
        for (const auto& c : unhooked)
        {
            Fresh();
            // Capturing starts after Fresh, so an entry logged while resetting is not counted
            // against the call under test.
            LogCapture log;
            EXPECT_EQ(Run(c.first, native), c.second) << c.first.entry;
            // One call must log exactly one warning, also for isInstalled, whose answer depends on
            // the same status as getInstallationStatus.
            ASSERT_EQ(log.Entries().size(), 1u) << c.first.entry;
            EXPECT_EQ(log.Entries()[0].level, 'W') << c.first.entry;
            EXPECT_EQ(log.Entries()[0].channel, 0u) << c.first.entry;
            const char* wanted = std::strcmp(c.first.entry, "openURL") ? "Pack install system not available..." : "OpenURL system not available...";
            EXPECT_EQ(log.Entries()[0].text, wanted) << c.first.entry;
        }

    // The network manager's hook hands the page to the host's URL handler, "_self" standing
    // for no target; an empty URL goes nowhere.
    NetworkManager network;
    ASSERT_TRUE(network.Init(&kernel, nullptr));
    // The manager has to be initialised first, since the connection manager that takes the handler
    // is obtained from it.
    network.GetHTTPConnectionManager()->SetOpenURLHookWithUserData(&OnHostURL, nullptr);
    for (bool native : {false, true})
    {
        // Only the record is cleared. Fresh would also remove the kernel's URL hook, on which the
        // rest of this loop depends.
        g_hookCalls.clear();
        EXPECT_EQ(Run({"openURL", {"http://x", ""}}, native), Results{});
        Run({"openURL", {"https://y/page", "_blank"}}, native);
        Run({"openURL", {"", "_blank"}}, native);
        // Three calls leave two entries: the empty target became "_self" and the empty URL was
        // dropped before it reached the handler.
        EXPECT_EQ(g_hookCalls, (std::vector<std::string>{"url http://x _self", "url https://y/page _blank"})) << native;
    }
    network.Shutdown();
}

TEST_F(SystemPackageTest, WakeLockSetsTheWindowsIdleModeWhenThereIsAWindow)
{
    for (bool native : {false, true})
    {
        // No window: nothing to do, nothing given back.
        EXPECT_EQ(Run({"setWakeLock", {Arg::Bool(true)}}, native), Results{});
        EXPECT_FALSE(SystemInfo::IsWakeLockSet());
    }
    PlatformScreenContext* context = nullptr;
    PlatformWindow*        window  = nullptr;
    ASSERT_EQ(PlatformWindowSystem::CreateContext(&context, 0), 0);
    ASSERT_EQ(PlatformWindowSystem::CreateWindow(&window, context), 0);
    kernel.SetPlatformWindow(window);
    for (bool native : {false, true})
        for (bool set : {true, false})
        {
            // Starts at a value that is neither 0 nor 1, so a query that leaves it untouched
            // cannot pass.
            int mode = -1;
            EXPECT_EQ(Run({"setWakeLock", {Arg::Bool(set)}}, native), Results{});
            ASSERT_EQ(PlatformWindowSystem::GetWindowPropertyInt(window, PlatformWindowSystem::kPropertyIdleMode, &mode), 0);
            EXPECT_EQ(mode, set ? 1 : 0) << native;
        }
    // The kernel lets go of the window before it is destroyed, and the window goes before the
    // context it was created in.
    kernel.SetPlatformWindow(nullptr);
    PlatformWindowSystem::DestroyWindow(window);
    PlatformWindowSystem::DestroyContext(context);
}

TEST_F(SystemPackageTest, ListingsAppendNamesInDescendingOrder)
{
    const std::string files = data.File("files"), dirs = data.File("dirs");
    std::filesystem::create_directories(files);
    // The names probe the mask: "*.xml" must skip a.XML, a.xmlx and xml, so the match respects
    // case, needs the dot and covers the full ending. ".hidden" is left out even for "*". In
    // descending byte order a.XML comes after a.xml, because capital letters sort below small
    // ones.
    for (const char* name : {"a.xml", "a.XML", "a.xmlx", "xml", "b.xml", "c.jpeg", ".hidden"}) data.WriteFile(std::string("files/") + name, "");
    for (const char* name : {"c", "a", "b"}) std::filesystem::create_directories(dirs + "/" + name);
    // An entry placed in the table beforehand shows that listings append: it must still be first
    // afterwards, and alone when nothing was found.
    const Prepare earlier = [](SystemPackageTest& t) { t.AddName("first"); };
    const auto names = [](std::vector<std::string> wanted) {
        return [wanted](SystemPackageTest& t, const std::string& where) { EXPECT_EQ(t.Names(), wanted) << where; };
    };
    const std::vector<Case> cases = {
        {"*.xml", earlier, {{"findFiles", {kTableArg, files, "*.xml"}}}, {"true"}, names({"first", "b.xml", "a.xml"})},
        {"*.xml twice", earlier, {{"findFiles", {kTableArg, files, "*.xml"}}, {"findFiles", {kTableArg, files, "*.xml"}}}, {"true"},
         names({"first", "b.xml", "a.xml", "b.xml", "a.xml"})},
        // Only the last three characters count: "peg" after a '.', which x.jpeg does not have.
        {"*.jpeg", earlier, {{"findFiles", {kTableArg, files, "*.jpeg"}}}, {"false"}, names({"first"})},
        {"*", nullptr, {{"findFiles", {kTableArg, files, "*"}}}, {"true"}, names({"xml", "c.jpeg", "b.xml", "a.xmlx", "a.xml", "a.XML"})},
        {"as a file URL", nullptr, {{"findFiles", {kTableArg, "file://" + files + "/", "*.xml"}}}, {"true"}, names({"b.xml", "a.xml"})},
        {"missing directory", nullptr, {{"findFiles", {kTableArg, files + "/none", "*"}}}, {"false"}, names({})},
        {"directories", earlier, {{"findDirectories", {kTableArg, dirs}}}, {"true"}, names({"first", "c", "b", "a"})},
        {"directories of a file URL", nullptr, {{"findDirectories", {kTableArg, "file://" + dirs + "/"}}}, {"true"}, names({"c", "b", "a"})},
        {"no directories", nullptr, {{"findDirectories", {kTableArg, dirs + "/a"}}}, {"false"}, names({})},
        {"files without a table", nullptr, {{"findFiles", {Arg::Of(Arg::kBadHandle), files, "*"}}}, {"false"}, names({})},
        {"directories without a table", nullptr, {{"findDirectories", {7, dirs}}}, {"false"}, names({})},
        {"files into a handle of another kind", nullptr, {{"findFiles", {Arg::Of(Arg::kOtherHandle), files, "*"}}}, {"false"}, names({})},
        {"directories into a handle of another kind", nullptr, {{"findDirectories", {Arg::Of(Arg::kOtherHandle), dirs}}}, {"false"}, names({})},
    };
    RunCases(*this, cases);
}

// Scripts list their own folders, and what lies below them, but nothing else of the file
// system.
TEST_F(SystemPackageTest, ListingsOutsideTheGamesFoldersAreRefused)
{
    std::filesystem::create_directories(home.File("saves/old"));
    home.WriteFile("saves/one.sav", "");
    // Begins with the home's path but climbs out of it through "..", so comparing the beginning of
    // the path alone would let it through.
    const std::string outside = home.Path() + "/../" + std::filesystem::path(data.Path()).filename().string();
    std::filesystem::create_directories(data.File("sub"));
    struct Listing
    {
        Call        call;
        const char* result;
        std::vector<std::string> names;
    };
    // Refusal goes by the shape of the path, not only by where it leads: "/./saves" lies inside
    // the home and is still refused, and so is a mask containing "..". The "-other" path shares
    // the home's characters but has no separator after them. Among the allowed ones, findFiles
    // with "*" also lists the folder "old".
    const std::vector<Listing> listings = {
        {{"findDirectories", {kTableArg, "/"}}, "false", {}},
        {{"findDirectories", {kTableArg, "/etc"}}, "false", {}},
        {{"findFiles", {kTableArg, "/etc", "*"}}, "false", {}},
        {{"findFiles", {kTableArg, home.Path(), "../*"}}, "false", {}},
        {{"findDirectories", {kTableArg, outside}}, "false", {}},
        {{"findDirectories", {kTableArg, home.Path() + "/./saves"}}, "false", {}},
        {{"findDirectories", {kTableArg, ""}}, "false", {}},
        {{"findFiles", {kTableArg, "", "*"}}, "false", {}},
        {{"findDirectories", {kTableArg, home.Path() + "-other"}}, "false", {}},
        // Allowed: the home, a folder below it, the data folder.
        {{"findDirectories", {kTableArg, home.Path()}}, "true", {"saves"}},
        {{"findFiles", {kTableArg, home.Path() + "/saves", "*"}}, "true", {"one.sav", "old"}},
        {{"findDirectories", {kTableArg, data.Path()}}, "true", {"sub"}},
    };
    for (bool native : {false, true})
        for (const Listing& l : listings)
        {
            // Reads the second argument as text, so every listing needs at least two arguments
            // with the path in second place.
            const std::string where = std::string(native ? "native " : "Lua ") + l.call.entry + " " + l.call.args[1].text;
            Fresh();
            LogCapture log;
            EXPECT_EQ(Run(l.call, native), Results{l.result}) << where;
            EXPECT_EQ(Names(), l.names) << where;
            const bool refused = std::string(l.result) == "false";
            // A refusal logs one warning and an allowed listing logs nothing, so the log tells a
            // refused folder from one that was merely empty.
            ASSERT_EQ(log.Entries().size(), refused ? 1u : 0u) << where;
            if (refused)
            {
                EXPECT_EQ(log.Entries()[0].level, 'W') << where;
                EXPECT_EQ(log.Entries()[0].channel, 5u) << where;
            }
        }

    // The game's own data folder, where the client keeps it.
    TempDir folder;
    std::filesystem::create_directories(folder.File("x"));
    // From here on this folder counts as the game's own. The setting is stored with a trailing
    // slash while the script asks without one, and both must match.
    game->SetDataFolder(String((folder.Path() + "/").c_str()));
    for (bool native : {false, true})
    {
        // Clears the table between the adapters but keeps the game's data folder, which it does
        // not touch.
        Fresh();
        EXPECT_EQ(Run({"findDirectories", {kTableArg, folder.Path()}}, native), Results{"true"});
        EXPECT_EQ(Names(), std::vector<std::string>{"x"});
    }
}

// The graphics device and the screen, before the device is initialised and on the test's
// GL context.
class SystemPackageDeviceTest : public SystemPackageTest
{
public:
    // Runs the Lua function first, then requires the native binding to give equal results, and
    // returns them for comparison with the wanted value. Cases where only the native reading of an
    // argument matters call RunNative directly.
    Results Both(const Call& call)
    {
        const Results lua = RunLua(call);
        EXPECT_EQ(RunNative(call), lua) << call.entry;
        return lua;
    }
    static std::string Text(GLenum name)
    {
        const char* text = reinterpret_cast<const char*>(glGetString(name));
        // The entries give at most 63 characters of a driver string, so the wanted text is cut to
        // the same length. glGetString may return null, which counts as empty.
        return "s:" + std::string(text ? text : "").substr(0, 63);
    }
};

TEST_F(SystemPackageDeviceTest, GraphicsDeviceAndScreen)
{
    GFXDevice* device = kernel.GetGFXDevice();
    ASSERT_NE(device, nullptr);
    // Without an initialised device the entries must still answer: empty strings, a count of 0,
    // nil pairs and no capability, including codes just outside the known range.
    EXPECT_EQ(Both({"getGPUModelDescription", {}}), Results{"s:"});
    EXPECT_EQ(Both({"getGPUDriverDescription", {}}), Results{"s:"});
    EXPECT_EQ(Both({"getSupportedScreenResolutionCount", {}}), Results{"#0"});
    EXPECT_EQ(Both({"getSupportedScreenResolutionAt", {0}}), (Results{"nil", "nil"}));
    EXPECT_EQ(Both({"getCurrentScreenResolution", {}}), (Results{"nil", "nil"}));
    for (int code = -1; code <= 21; ++code) EXPECT_EQ(Both({"getGPUCapability", {code}}), Results{"false"}) << code;

    // The screen size comes from the environment and has to be set before Init; the resolution
    // checks below expect the same 320 by 200.
    env.Set("WIDTH", "320").Set("HEIGHT", "200").Unset("ORIENTATION");
    device->Init(0, 0, 320, 200, 0, 0, 0, 0, 0, 0, 0, 0);
    GLContext::PinDriverLibraries();
    // Everything after this line depends on a working GL context, so the checks for an
    // uninitialised device come first.
    VEK_REQUIRE_GL(device->IsInitialized());

    EXPECT_EQ(Both({"getGPUModelDescription", {}}), Results{Text(GL_RENDERER)});
    EXPECT_EQ(Both({"getGPUDriverDescription", {}}), Results{Text(GL_VERSION)});
    EXPECT_EQ(Both({"getSupportedScreenResolutionCount", {}}), Results{"#1"});
    EXPECT_EQ(Both({"getCurrentScreenResolution", {}}), (Results{"#320", "#200"}));
    EXPECT_EQ(Both({"getSupportedScreenResolutionAt", {0}}), (Results{"#320", "#200"}));
    // A negative index is taken as 0 and gives the only resolution, while 1 is past the end and
    // gives a pair of nils.
    EXPECT_EQ(Both({"getSupportedScreenResolutionAt", {-3}}), (Results{"#320", "#200"}));
    EXPECT_EQ(Both({"getSupportedScreenResolutionAt", {1}}), (Results{"nil", "nil"}));
    // The native binding reads a string as the number 0, so this asks for the first resolution.
    EXPECT_EQ(RunNative({"getSupportedScreenResolutionAt", {"x"}}), (Results{"#320", "#200"}));
    EXPECT_EQ(Both({"getCurrentScreenPixelAspectRatio", {}}), Results{"#1"});
    device->SetPixelAspectRatio(1.5f);
    EXPECT_EQ(Both({"getCurrentScreenPixelAspectRatio", {}}), Results{"#1.5"});

    const char* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    // The extension list may be null and is tested first. Code 16 is the one capability whose
    // answer varies with the driver, so it is worked out here instead of being listed below.
    const bool  anisotropy = extensions && std::strstr(extensions, "GL_EXT_texture_filter_anisotropic");
    // This list, the next one and code 16 together cover each code from -1 to 21 exactly once.
    for (int code : {0, 1, 2, 3, 4, 5, 6, 8, 10, 12, 15, 17, 19}) EXPECT_EQ(Both({"getGPUCapability", {code}}), Results{"true"}) << code;
    for (int code : {7, 9, 11, 13, 14, 18, 20, 21, -1}) EXPECT_EQ(Both({"getGPUCapability", {code}}), Results{"false"}) << code;
    EXPECT_EQ(Both({"getGPUCapability", {16}}), Results{anisotropy ? "true" : "false"});
    // The fraction is cut off, so 16.7 asks for 16. Rounding would ask for 17, which is true here
    // whatever the driver supports.
    EXPECT_EQ(Both({"getGPUCapability", {16.7}}), Results{anisotropy ? "true" : "false"});
    // Capability 0 for what is no number.
    EXPECT_EQ(RunNative({"getGPUCapability", {"x"}}), Results{"true"});
}

TEST(SystemPackageRecords, OnlyOpenURLIsDescribed)
{
    const ScriptPackage* system = FindPackage("system");
    ASSERT_NE(system, nullptr);
    for (uint32_t i = 0; i < system->GetFunctionCount(); ++i)
    {
        const ScriptPackageFunction* f = system->GetFunctionAt(i);
        // Comparing with an empty string also fails for a null description, so each function must
        // have one, even if it is blank.
        EXPECT_STREQ(f->description, std::strcmp(f->name, "openURL") ? "" : "Call this function to open an URL.") << f->name;
    }
}
